// The scan-result tree: result roots (TSR_) holding the items found for one
// kind of structure in a chain of intermediate nodes, each holding one array
// (TSL_) of at most 1000 fixed item records keyed by sector. Items are
// appended, sorted by sector once after a scan, and the roots cleaned up.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/base/QnBaseClasses.h"
#include "engine/base/QnStreams64.h"
#include "engine/ntfs/QnNTfsFileReader.h"
#include "engine/ntfs/QnNTfsRunList.h"
#include "platform/Exceptions.h"

// Registers the persistent classes of the scan-result tree with the class
// registry; a second call does nothing.
void RegisterScanClasses();

// The items an array holds before Add starts another one.
constexpr int32_t SCAN_RESULT_ARRAY_ITEMS = 1000;

class TSR_Nodes;

// ---- what Add is given ----
//
// Add(Sector, BytesPerSector, Data) receives the structure found at Sector,
// already accepted by the classification's check for its kind, whole: a
// boot sector, table sector or $LogFile page of one sector at least; an
// index block of its allocated size + 24 bytes; a FILE record of its
// allocated size. Each array reads only inside those bytes.

// What a scan knows of an extension record it has read: the base record it
// names (BaseFile 0xFFFFFFFF: unreadable) and whether that base has taken
// it. A record is read at most twice: once by the first list naming it, and
// once more by its own base where that list was another's.
struct TNTFSExtensionRead {
    uint32_t BaseFile = 0xFFFFFFFF;
    uint16_t BaseSeq = 0;
    bool Taken = false;
};
using TNTFSExtensionsRead = std::unordered_map<uint32_t, TNTFSExtensionRead>;

// The Data of the NTFS metadata-file root.
struct TNTFSSysFileAddRecord {
    TStream64* DiskStream = nullptr;  // the scanned item, read for extension records
    const uint8_t* Buffer = nullptr;  // the FILE record, fixed up
    bool* pCancel = nullptr;          // the scan's cancel flag, may be nullptr
    // The extension records this scan has read already, by sector; nullptr:
    // no record.
    TNTFSExtensionsRead* ExtensionsRead = nullptr;
};

// A new block of whole sectors holding Size bytes read from Sector with the
// retrying sector read (one try per sector after a failed block, unreadable
// sectors as zeros). Empty for BytesPerSector 0 or a block past what a
// sector count holds.
std::vector<uint8_t> ReadSectorsToNewBuffer(TStream64& DiskStream, uint32_t Sector, uint32_t BytesPerSector,
                                            uint32_t Size);

// ---- item records ----

struct TPartitionTable {
    uint32_t Sector = 0, S1 = 0, E1 = 0, S2 = 0, E2 = 0, S3 = 0, E3 = 0, S4 = 0, E4 = 0;
    template <class F> void Fields(F&& f) { f(Sector), f(S1), f(E1), f(S2), f(E2), f(S3), f(E3), f(S4), f(E4); }
    bool operator==(const TPartitionTable&) const = default;
};

struct TFATBootRecord {
    uint32_t Sector = 0;
    uint8_t SectPerCluster = 0;
    uint16_t ReservedSectors = 0;
    uint32_t Root = 0;  // bit 31: root entries of FAT12/16 in the low bits; clear: FAT32 root cluster
    uint32_t SectorsPerFAT = 0;
    uint8_t NofFAT = 0;
    uint32_t SectorsCnt = 0;
    uint32_t SerialNumber = 0;
    template <class F> void Fields(F&& f) {
        f(Sector), f(SectPerCluster), f(ReservedSectors), f(Root), f(SectorsPerFAT), f(NofFAT), f(SectorsCnt),
            f(SerialNumber);
    }
    bool operator==(const TFATBootRecord&) const = default;
};

struct TNTFSBootRecord_ {
    uint32_t Sector = 0;
    uint8_t SectPerCluster = 0;
    int64_t TotalSectors = 0;
    int64_t MFT_LCN = 0;
    int64_t MFTMirr_LCN = 0;
    uint32_t ClustPerFileRec = 0;
    uint32_t ClustPerIndxBlock = 0;
    int64_t SerialNumber = 0;
    template <class F> void Fields(F&& f) {
        f(Sector), f(SectPerCluster), f(TotalSectors), f(MFT_LCN), f(MFTMirr_LCN), f(ClustPerFileRec),
            f(ClustPerIndxBlock), f(SerialNumber);
    }
    bool operator==(const TNTFSBootRecord_&) const = default;
};

struct TFATFolder {
    uint32_t Sector = 0;
    uint32_t Cluster = 0;  // the folder's own first cluster
    bool operator==(const TFATFolder&) const = default;
};

struct TUpCaseSector {
    uint32_t Sector = 0;
    uint16_t Table = 0;  // which 512-byte piece of $UpCase
    template <class F> void Fields(F&& f) { f(Sector), f(Table); }
    bool operator==(const TUpCaseSector&) const = default;
};

struct TLogFileSector {
    uint32_t Sector = 0;
    uint8_t SectorsCnt = 0;
    uint32_t AllocSize = 0;
    template <class F> void Fields(F&& f) { f(Sector), f(SectorsCnt), f(AllocSize); }
    bool operator==(const TLogFileSector&) const = default;
};

struct TINDXPointer {
    uint32_t Sector = 0, Size = 0, Prior = 0, vcn = 0;
    template <class F> void Fields(F&& f) { f(Sector), f(Size), f(Prior), f(vcn); }
    bool operator==(const TINDXPointer&) const = default;
};

// Owning records: they move with their contents, never by a byte copy.
struct TNTFSFolder {
    uint32_t Sector = 0;
    uint32_t ClustSize = 0;
    uint32_t Self_number = 0;
    TRunList INDX_buffers;
    bool operator==(const TNTFSFolder&) const = default;
};

struct TNTFSSysFile {
    uint32_t Sector = 0;
    std::string FileName;
    uint16_t SequenceNumber = 0;
    uint8_t SectPerFile = 0;
    uint16_t Flags = 0;
    uint32_t ClustSize = 0;
    uint32_t Self_number = 0xFFFFFFFF;
    TNTFSAttrList AttrList;
    std::vector<TNTFSReaderDataStream> DataStreams;
    TRunList INDX_buffers;
    bool operator==(const TNTFSSysFile&) const = default;
};

// ---- arrays ----

class TSL_Array : public TStaticLeaf {
    QN_STATIC_CLASS(TSL_Array, TStaticLeaf, CLSCD_Array, 0, "Static Leaf")
    virtual int32_t GetCount() const = 0;
    // Sector keys of the first and last item; 0 for an empty array.
    virtual uint32_t GetFirstSector() const = 0;
    virtual uint32_t GetLastSector() const = 0;
    // The record at Index, valid until the array is next appended to.
    virtual void* GetItems(int32_t Index) = 0;
    virtual uint32_t GetSector(int32_t Index) const = 0;
    virtual int32_t ItemRecordSize() const = 0;
    // Appends the item built from the found structure at Data (see above).
    // An array that cannot build one from what it is given adds nothing.
    virtual void Add(uint32_t Sector, uint32_t BytesPerSector, const void* Data) = 0;
    // Exchanges the contents of two records of this array's item type.
    virtual void SwapItems(void* A, void* B) const = 0;
    // Sorts the items of Arrays (all of this class, in walk order) by sector
    // across them, keeping each array's count; false leaves it to the
    // exchange of records.
    virtual bool SortArrays(const std::vector<TSL_Array*>& /*Arrays*/) const { return false; }
    // The report element of item Index; Root is the root being reported.
    virtual void WriteReportItem(TStaticReport& Report, int32_t Index, const TSR_Nodes& Root);
};

// The records of one item type in one block.
template <class TItem>
class TSL_ItemsArray : public TSL_Array {
public:
    int32_t GetCount() const override { return int32_t(FItems.size()); }
    uint32_t GetFirstSector() const override { return FItems.empty() ? 0 : KeyOf(FItems.front()); }
    uint32_t GetLastSector() const override { return FItems.empty() ? 0 : KeyOf(FItems.back()); }
    void* GetItems(int32_t Index) override { return &FItems[size_t(Index)]; }
    uint32_t GetSector(int32_t Index) const override { return KeyOf(FItems[size_t(Index)]); }
    int32_t ItemRecordSize() const override { return int32_t(sizeof(TItem)); }
    void SwapItems(void* A, void* B) const override {
        using std::swap;
        swap(*static_cast<TItem*>(A), *static_cast<TItem*>(B));
    }

    void AddItem(TItem Item) { FItems.push_back(std::move(Item)); }
    const std::vector<TItem>& Items() const { return FItems; }

protected:
    static uint32_t KeyOf(const TItem& I) {
        if constexpr (std::is_same_v<TItem, uint32_t>)
            return I;
        else if constexpr (requires { I.Sector; })
            return I.Sector;
        else
            return 0;  // an array whose key is not a field answers its own
    }
    // The stored item count; raises "Write Error" past what a Word holds.
    void WriteCount(TStream& Stream) const {
        if (FItems.size() > 0xFFFF) throw EWriteError("Write Error");
        StreamWriteWord(Stream, uint16_t(FItems.size()));
    }

    std::vector<TItem> FItems;
};

namespace scanresult_detail {
inline void WriteField(TStream& S, uint8_t V) { StreamWriteByte(S, V); }
inline void WriteField(TStream& S, uint16_t V) { StreamWriteWord(S, V); }
inline void WriteField(TStream& S, uint32_t V) { StreamWriteInteger(S, V); }
inline void WriteField(TStream& S, int64_t V) { StreamWriteInt64(S, V); }
inline void ReadField(TStream& S, uint8_t& V) { V = StreamReadByte(S); }
inline void ReadField(TStream& S, uint16_t& V) { V = StreamReadWord(S); }
inline void ReadField(TStream& S, uint32_t& V) { V = StreamReadCardinal(S); }
inline void ReadField(TStream& S, int64_t& V) { V = StreamReadInt64(S); }
}  // namespace scanresult_detail

// Arrays whose records are made of numbers only, stored field by field.
// Defined here so that the file systems' own arrays of such records (HFS)
// are stored the same way.
template <class TItem>
class TSL_FieldsArray : public TSL_ItemsArray<TItem> {
public:
    void SaveToStream(TStream& Stream) override {
        this->WriteCount(Stream);
        for (TItem item : this->FItems) item.Fields([&](auto& f) { scanresult_detail::WriteField(Stream, f); });
    }
    // Items are read one by one, so a count larger than the stream ends in
    // "Read Error" without a large allocation first.
    void LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) override {
        TSL_Array::LoadFromStream(Stream, OnGetVersion);
        const uint16_t count = StreamReadWord(Stream);
        std::vector<TItem> items;
        for (uint16_t i = 0; i < count; ++i) {
            TItem item;
            item.Fields([&](auto& f) { scanresult_detail::ReadField(Stream, f); });
            items.push_back(item);
        }
        this->FItems = std::move(items);
    }
};

class TSL_DiskPointersArray : public TSL_ItemsArray<uint32_t> {
    QN_STATIC_CLASS(TSL_DiskPointersArray, TSL_ItemsArray<uint32_t>, CLSCD_DiskPointersArray, 0, "Sectors")
    void SaveToStream(TStream& Stream) override;
    void LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) override;
    void Add(uint32_t Sector, uint32_t BytesPerSector, const void* Data) override;
};

class TSL_PartitionTablesArray : public TSL_FieldsArray<TPartitionTable> {
    QN_STATIC_CLASS(TSL_PartitionTablesArray, TSL_FieldsArray<TPartitionTable>, CLSCD_PartitionTablesArray, 0,
                    "Partition Tables array")
    void Add(uint32_t Sector, uint32_t BytesPerSector, const void* Data) override;
    void WriteReportItem(TStaticReport& Report, int32_t Index, const TSR_Nodes& Root) override;
};
class TSL_FATBootRecordsArray : public TSL_FieldsArray<TFATBootRecord> {
    QN_STATIC_CLASS(TSL_FATBootRecordsArray, TSL_FieldsArray<TFATBootRecord>, CLSCD_FATBootRecordsArray, 0,
                    "FAT boot records array")
    void Add(uint32_t Sector, uint32_t BytesPerSector, const void* Data) override;
    void WriteReportItem(TStaticReport& Report, int32_t Index, const TSR_Nodes& Root) override;
};
class TSL_NTFSBootRecordsArray : public TSL_FieldsArray<TNTFSBootRecord_> {
    QN_STATIC_CLASS(TSL_NTFSBootRecordsArray, TSL_FieldsArray<TNTFSBootRecord_>, CLSCD_NTFSBootRecordsArray, 0,
                    "NTFS boot records array")
    void Add(uint32_t Sector, uint32_t BytesPerSector, const void* Data) override;
    void WriteReportItem(TStaticReport& Report, int32_t Index, const TSR_Nodes& Root) override;
};
class TSL_FATFoldersArray : public TSL_ItemsArray<TFATFolder> {
    QN_STATIC_CLASS(TSL_FATFoldersArray, TSL_ItemsArray<TFATFolder>, CLSCD_FATFoldersArray, 0, "FAT Folders array")
    void SaveToStream(TStream& Stream) override;
    void LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) override;
    void Add(uint32_t Sector, uint32_t BytesPerSector, const void* Data) override;
    void WriteReportItem(TStaticReport& Report, int32_t Index, const TSR_Nodes& Root) override;
};
class TSL_UpCaseTablesArray : public TSL_FieldsArray<TUpCaseSector> {
    QN_STATIC_CLASS(TSL_UpCaseTablesArray, TSL_FieldsArray<TUpCaseSector>, CLSCD_UpCaseTablesArray, 0,
                    "$UpCase Tables array")
    void Add(uint32_t Sector, uint32_t BytesPerSector, const void* Data) override;
    void WriteReportItem(TStaticReport& Report, int32_t Index, const TSR_Nodes& Root) override;
};
class TSL_LogRecordsArray : public TSL_FieldsArray<TLogFileSector> {
    QN_STATIC_CLASS(TSL_LogRecordsArray, TSL_FieldsArray<TLogFileSector>, CLSCD_LogRecordsArray, 0,
                    "$LogFile Records array")
    void Add(uint32_t Sector, uint32_t BytesPerSector, const void* Data) override;
    void WriteReportItem(TStaticReport& Report, int32_t Index, const TSR_Nodes& Root) override;
};
class TSL_INDXArray : public TSL_FieldsArray<TINDXPointer> {
    QN_STATIC_CLASS(TSL_INDXArray, TSL_FieldsArray<TINDXPointer>, CLSCD_INDXArray, 0, "$INDX array")
    void Add(uint32_t Sector, uint32_t BytesPerSector, const void* Data) override;
    void WriteReportItem(TStaticReport& Report, int32_t Index, const TSR_Nodes& Root) override;
};
class TSL_NTFSFoldersArray : public TSL_ItemsArray<TNTFSFolder> {
    QN_STATIC_CLASS(TSL_NTFSFoldersArray, TSL_ItemsArray<TNTFSFolder>, CLSCD_NTFSFoldersArray, 0,
                    "NTFS Folders array")
    void SaveToStream(TStream& Stream) override;
    void LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) override;
    void Add(uint32_t Sector, uint32_t BytesPerSector, const void* Data) override;
    void WriteReportItem(TStaticReport& Report, int32_t Index, const TSR_Nodes& Root) override;
};
class TSL_NTFSSysFilesArray : public TSL_ItemsArray<TNTFSSysFile> {
    QN_STATIC_CLASS(TSL_NTFSSysFilesArray, TSL_ItemsArray<TNTFSSysFile>, CLSCD_NTFSSysFilesArray, 0,
                    "NTFS System Files array")
    void SaveToStream(TStream& Stream) override;
    void LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) override;
    void Add(uint32_t Sector, uint32_t BytesPerSector, const void* Data) override;
    void WriteReportItem(TStaticReport& Report, int32_t Index, const TSR_Nodes& Root) override;
};

// ---- intermediate node ----

class TST_IntermediateNode : public TStaticTree {
    QN_STATIC_CLASS(TST_IntermediateNode, TStaticTree, CLSCD_IntermediateNode, 0, "Intermediate Node")
    // Its first child as an array; nullptr when it is none.
    TSL_Array* GetArray() const;
    int32_t GetCount() const;
    uint32_t GetFirstSector() const;
    uint32_t GetLastSector() const;
    void SaveToStream(TStream& Stream) override;
    void LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) override;
};

// ---- roots ----

class TSR_Nodes : public TStaticRoot {
    QN_STATIC_CLASS(TSR_Nodes, TStaticRoot, CLSCD_Nodes, 0, "Static Root")
    // The array a child of a root stands for: an intermediate node's first
    // child when that is an array, a direct array (trees of older versions),
    // else nullptr.
    static TSL_Array* ChildArray(TStaticLeaf* Child);

    int32_t GetTotalItemsCount() const;
    // The array class of the root; nullptr (cannot be appended to) in the base.
    virtual const TStaticClass* GetSubNodesClass() const { return nullptr; }
    // Appends one item at the end of the last array, starting a new
    // intermediate node and array after 1000 items. Raises for a root without
    // an array class or one whose last child is not an intermediate node.
    void Add(uint32_t Sector, uint32_t BytesPerSector, const void* Data);
    // Puts the items in ascending sector order across the arrays, exchanging
    // record contents; every array keeps its count. A root whose arrays are
    // not all of one class (only a damaged stored tree has one) is left as it is.
    void SortBySector();

    void SaveToStream(TStream& Stream) override;
    void LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) override;
    // The frame: the opening line, the item total, the first 10 items in walk
    // order, the histogram, the closing line.
    void WriteReport(TStaticReport& Report) override;
    // Ten rows over the sectors of the first to the last item and how many
    // items each holds; nothing for a root of 10 items or fewer.
    void WriteHistogram(TStaticReport& Report);
};

// Cleans one root after the sort; answers whether Owner's child at the
// root's index must be looked at again (the root was freed or reshaped).
bool CleanupScanResultRoot(TSR_Nodes& Root);

#define QN_SCAN_ROOT(Name_, Base_, Code_, Description_, Array_)                                     \
    class Name_ : public Base_ {                                                                    \
        QN_STATIC_CLASS(Name_, Base_, Code_, 0, Description_)                                       \
        const TStaticClass* GetSubNodesClass() const override { return &Array_::StaticClass(); }    \
    };

QN_SCAN_ROOT(TSR_DPSectors, TSR_Nodes, CLSCD_DPSectors, "Sectors", TSL_DiskPointersArray)
QN_SCAN_ROOT(TSR_FSInfo, TSR_DPSectors, CLSCD_FSInfo, "FS Info Sectors", TSL_DiskPointersArray)
QN_SCAN_ROOT(TSR_PartitionTables, TSR_Nodes, CLSCD_PartitionTables, "Partition Tables", TSL_PartitionTablesArray)
QN_SCAN_ROOT(TSR_NTFSBootRecords, TSR_Nodes, CLSCD_NTFSBootRecords, "NTFS Boot Records", TSL_NTFSBootRecordsArray)
QN_SCAN_ROOT(TSR_NTFSFiles, TSR_DPSectors, CLSCD_NTFSFiles, "NTFS Files", TSL_DiskPointersArray)
QN_SCAN_ROOT(TSR_NTFSExtendedRecords, TSR_DPSectors, CLSCD_NTFSExtendedRecords, "NTFS Extended File Records",
             TSL_DiskPointersArray)
QN_SCAN_ROOT(TSR_FATFolders, TSR_Nodes, CLSCD_FATFolders, "FAT Folders", TSL_FATFoldersArray)
QN_SCAN_ROOT(TSR_FATTables, TSR_DPSectors, CLSCD_FATTables, "FAT Tables", TSL_DiskPointersArray)
QN_SCAN_ROOT(TSR_FATFoldersMeat, TSR_DPSectors, CLSCD_FATFoldersMeat, "FAT Folders Parts", TSL_DiskPointersArray)
QN_SCAN_ROOT(TSR_AttrDefParts, TSR_DPSectors, CLSCD_AttrDefParts, "$AttrDef file parts", TSL_DiskPointersArray)
QN_SCAN_ROOT(TSR_UpCaseTables, TSR_Nodes, CLSCD_UpCaseTables, "$UpCase Tables", TSL_UpCaseTablesArray)
QN_SCAN_ROOT(TSR_RCRDRecords, TSR_Nodes, CLSCD_RCRDRecords, "$RCRD Records", TSL_LogRecordsArray)
QN_SCAN_ROOT(TSR_RSTRRecords, TSR_RCRDRecords, CLSCD_RSTRRecords, "$RSTR Records", TSL_LogRecordsArray)
QN_SCAN_ROOT(TSR_INDXRecords, TSR_Nodes, CLSCD_INDXRecords, "$INDX Buffers", TSL_INDXArray)
QN_SCAN_ROOT(TSR_NTFSFolders, TSR_Nodes, CLSCD_NTFSFolders, "NTFS Folders", TSL_NTFSFoldersArray)
QN_SCAN_ROOT(TSR_NTFSSysFiles, TSR_Nodes, CLSCD_NTFSSysFiles, "NTFS Sytem Files", TSL_NTFSSysFilesArray)

// The FAT boot-record roots; GetIsFAT32 decides the end of their report.
class TSR_FATBootRecords : public TSR_Nodes {
    QN_STATIC_CLASS(TSR_FATBootRecords, TSR_Nodes, CLSCD_FATBootRecords, 0, "FAT Boot Records")
    const TStaticClass* GetSubNodesClass() const override { return &TSL_FATBootRecordsArray::StaticClass(); }
    virtual bool GetIsFAT32() const = 0;
};
#define QN_FAT_BOOT_ROOT(Name_, Code_, Description_, Is32_)                \
    class Name_ : public TSR_FATBootRecords {                              \
        QN_STATIC_CLASS(Name_, TSR_FATBootRecords, Code_, 0, Description_) \
        bool GetIsFAT32() const override { return Is32_; }                 \
    };
QN_FAT_BOOT_ROOT(TSR_FAT12BootRecords, CLSCD_FAT12BootRecords, "FAT12 Boot Records", false)
QN_FAT_BOOT_ROOT(TSR_FAT16BootRecords, CLSCD_FAT16BootRecords, "FAT16 Boot Records", false)
QN_FAT_BOOT_ROOT(TSR_FAT32BootRecords, CLSCD_FAT32BootRecords, "FAT32 Boot Records", true)
