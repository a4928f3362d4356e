// The HFS and HFS+ part of the disk scan: the scan-result roots that keep
// the Apple partition map entries, master directory blocks, volume headers,
// journal headers, B-tree nodes and catalog records a scan finds, and the
// scan adapter that recognises them in the sectors the built-in
// classification leaves, tests an item for a live HFS or HFS+ volume and
// walks its extents and catalog files in a quick scan.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/hfs/QnHFS.h"
#include "engine/hfs/QnHFSBTreeNodes.h"
#include "engine/scan/QnScanResult.h"
#include "engine/scan/QnScanResultNodes.h"
#include "engine/scan/QnScanSpace.h"

// The identity under which the engine stores and finds the results and
// counters of this adapter.
constexpr uint32_t HFS_SCAN_ADAPTER_ID = 0x2CA858CB;  // 749230283

// ---- item records ----

struct TApplePartitionSRRecord {
    uint32_t Sector = 0;
    uint32_t PrtMapSectorsCnt = 0;
    uint32_t PrtStart = 0;
    uint32_t PrtSectorsCnt = 0;
    std::string PrtName;
    std::string PrtType;
    uint32_t PrtLgStart = 0;
    uint32_t PrtLgSize = 0;
    bool operator==(const TApplePartitionSRRecord&) const = default;
};

// Values in host order, except EmbedSigWord, which keeps the two signature
// bytes as stored ("H+" reads 0x2B48).
struct THFSMDBRecord {
    uint32_t Sector = 0;
    uint32_t CreationDate = 0;
    uint32_t SectPerCluster = 0;
    uint32_t TotalClusters = 0;
    uint32_t ExtentsFileSize = 0;
    THFSExtentRecord16 ExtentsRunList[3] = {};
    uint32_t CatalogFileSize = 0;
    THFSExtentRecord16 CatalogRunList[3] = {};
    uint16_t ZeroCluster = 0;
    uint16_t EmbedSigWord = 0;
    THFSExtentRecord16 EmbedExtent = {};
    std::string VolumeLabel;  // the Mac Roman name as UTF-8
    bool operator==(const THFSMDBRecord& O) const;
};

// Values in host order, except Signature (as stored).
struct THFSPlusVHRecord {
    uint32_t Sector = 0;
    uint32_t CreationDate = 0;
    uint32_t Attributes = 0;
    uint32_t FilesCount = 0;
    uint32_t FoldersCount = 0;
    uint32_t TotalClusters = 0;
    THFSPlusForkData ExtentsFile = {};
    THFSPlusForkData CatalogFile = {};
    uint16_t Signature = 0;
    uint16_t Version = 0;
    uint8_t SectPerCluster = 0;
    bool operator==(const THFSPlusVHRecord& O) const;
};

struct THFSBTreeNodeRecord {
    uint32_t Sector = 0;
    uint8_t SectorsCount = 0;  // sectors of the node
    uint16_t SPC = 0;          // estimate of the volume's sectors per block; 0 unknown
    uint32_t MaxLCN = 0;       // the last allocation block the node's files use
    template <class F> void Fields(F&& f) { f(Sector), f(SectorsCount), f(SPC), f(MaxLCN); }
    bool operator==(const THFSBTreeNodeRecord&) const = default;
};

struct TRAWFileHFSFileRecord {
    uint32_t Sector = 0;     // the sector of the catalog record's node (or sector)
    uint16_t ClustSize = 0;  // estimate of sectors per block; 0 unknown
    uint32_t FirstLCN = 0;   // first allocation block of the data fork
    uint32_t MaxLCN = 0;     // last allocation block of the data fork
    template <class F> void Fields(F&& f) { f(Sector), f(ClustSize), f(FirstLCN), f(MaxLCN); }
    bool operator==(const TRAWFileHFSFileRecord&) const = default;
};

// ---- unit routines shared with the HFS volume and partition nodes ----

void StreamWrite_ApplePartition(TStream& Stream, const TApplePartitionSRRecord& R);
void StreamRead_ApplePartition(TStream& Stream, TApplePartitionSRRecord& R);
void StreamWrite_MDB(TStream& Stream, const THFSMDBRecord& R);
void StreamRead_MDB(TStream& Stream, THFSMDBRecord& R);
void StreamWrite_VH(TStream& Stream, const THFSPlusVHRecord& R);
void StreamRead_VH(TStream& Stream, THFSPlusVHRecord& R);
void WriteReport_ApplePartition(TStaticReport& Report, const TApplePartitionSRRecord& R);
void WriteReport_HFSMDB(TStaticReport& Report, const THFSMDBRecord& R);
void WriteReport_HFSPlusVolumeHeader(TStaticReport& Report, const THFSPlusVHRecord& R);
// Src in disk byte order (at least 162 bytes for an MDB, 512 for a header).
void AssignMDB(uint32_t Sector, uint32_t BytesPerSector, THFSMDBRecord& DestMDB, const void* SrcMDB);
void AssignVH(uint32_t Sector, uint32_t BytesPerSector, THFSPlusVHRecord& DestVH, const void* SrcVH);
// An HFS date (seconds since 1904, local time) as "yyyy-mm-dd hh:nn:ss".
std::string HFSDateToReportText(uint32_t Date);

// Registers the classes of the HFS scan result in their order; a second
// call does nothing.
void RegisterHFSScanResultClasses();

// ---- arrays ----
//
// Data of Add: the sector buffer (disk order) for partition entries, MDBs
// and volume headers; a THFSBTreeNode for B-tree nodes; a
// TRAWFileHFSFileRecord for files.

class TSL_ApplePartitionsArray : public TSL_ItemsArray<TApplePartitionSRRecord> {
    QN_STATIC_CLASS(TSL_ApplePartitionsArray, TSL_ItemsArray<TApplePartitionSRRecord>, CLSCD_ApplePartitionsArray, 0,
                    "Apple Partitions Array")
    void Add(uint32_t Sector, uint32_t BytesPerSector, const void* Data) override;
    void SaveToStream(TStream& Stream) override;
    void LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) override;
    void WriteReportItem(TStaticReport& Report, int32_t Index, const TSR_Nodes& Root) override;
};

class TSL_HFSMDBsArray : public TSL_ItemsArray<THFSMDBRecord> {
    QN_STATIC_CLASS(TSL_HFSMDBsArray, TSL_ItemsArray<THFSMDBRecord>, CLSCD_HFSMDBsArray, 0,
                    "HFS Master Directory Blocks Array")
    void Add(uint32_t Sector, uint32_t BytesPerSector, const void* Data) override;
    void SaveToStream(TStream& Stream) override;
    void LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) override;
    void WriteReportItem(TStaticReport& Report, int32_t Index, const TSR_Nodes& Root) override;
};

class TSL_HFSPlusVHsArray : public TSL_ItemsArray<THFSPlusVHRecord> {
    QN_STATIC_CLASS(TSL_HFSPlusVHsArray, TSL_ItemsArray<THFSPlusVHRecord>, CLSCD_HFSPlusVolumeHeadersArray, 0,
                    "HFS+ Volume Headers Array")
    void Add(uint32_t Sector, uint32_t BytesPerSector, const void* Data) override;
    void SaveToStream(TStream& Stream) override;
    void LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) override;
    void WriteReportItem(TStaticReport& Report, int32_t Index, const TSR_Nodes& Root) override;
};

class TSL_HFSBTreeNodesArray : public TSL_FieldsArray<THFSBTreeNodeRecord> {
    QN_STATIC_CLASS(TSL_HFSBTreeNodesArray, TSL_FieldsArray<THFSBTreeNodeRecord>, CLSCD_HFSBTreeNodesArray, 0,
                    "HFS(+) B-Tree Nodes Array")
    void Add(uint32_t Sector, uint32_t BytesPerSector, const void* Data) override;
    void WriteReportItem(TStaticReport& Report, int32_t Index, const TSR_Nodes& Root) override;
};

class TSL_RAWFilesHFSFilesArray : public TSL_FieldsArray<TRAWFileHFSFileRecord> {
    QN_STATIC_CLASS(TSL_RAWFilesHFSFilesArray, TSL_FieldsArray<TRAWFileHFSFileRecord>,
                    CLSCD_HFSRawFilesClustersArray, 0, "HFS(+) Files Array")
    void Add(uint32_t Sector, uint32_t BytesPerSector, const void* Data) override;
    void WriteReportItem(TStaticReport& Report, int32_t Index, const TSR_Nodes& Root) override;
};

// ---- roots ----

QN_SCAN_ROOT(TSR_AppleDriversDescriptors, TSR_DPSectors, CLSCD_AppleDriversDescriptors, "Apple Drivers Descriptors",
             TSL_DiskPointersArray)
QN_SCAN_ROOT(TSR_ApplePartitions, TSR_Nodes, CLSCD_ApplePartitions, "Apple Partitions", TSL_ApplePartitionsArray)
QN_SCAN_ROOT(TSR_HFSMDBs, TSR_Nodes, CLSCD_HFSMDBs, "HFS Master Directory Blocks", TSL_HFSMDBsArray)
QN_SCAN_ROOT(TSR_HFSPlusVHs, TSR_Nodes, CLSCD_HFSPlusVolumeHeaders, "HFS+ Volume Headers", TSL_HFSPlusVHsArray)
QN_SCAN_ROOT(TSR_HFSPlusJournalHeaders, TSR_DPSectors, CLSCD_HFSPlusJournalHeaders, "HFS+ Journal Headers",
             TSL_DiskPointersArray)
QN_SCAN_ROOT(TSR_RawFileHFSFiles, TSR_Nodes, CLSCD_HFSRawFilesClusters, "HFS(+) Files", TSL_RAWFilesHFSFilesArray)
QN_SCAN_ROOT(TSR_HFSPlusJournalClusters, TSR_RawFileHFSFiles, CLSCD_HFSPlusJournalClusters,
             "HFS+ Journal Start Clusters", TSL_RAWFilesHFSFilesArray)

// The common base of the eleven B-tree roots; it has no class code.
class TSR_CommonHFSBTreeNodes : public TSR_Nodes {
    QN_STATIC_CLASS(TSR_CommonHFSBTreeNodes, TSR_Nodes, 0, 0, "HFS(+) B-Tree Nodes")
    const TStaticClass* GetSubNodesClass() const override { return &TSL_HFSBTreeNodesArray::StaticClass(); }
};
#define QN_HFS_BTREE_ROOT(Name_, Code_, Description_) \
    class Name_ : public TSR_CommonHFSBTreeNodes {     \
        QN_STATIC_CLASS(Name_, TSR_CommonHFSBTreeNodes, Code_, 0, Description_) \
    };
QN_HFS_BTREE_ROOT(TSR_HFSBTHeaderNodes, CLSCD_HFSBTHeaderNodes, "HFS(+) B-Tree Header Nodes")
QN_HFS_BTREE_ROOT(TSR_HFSBTMapNodes, CLSCD_HFSBTMapNodes, "HFS(+) B-Tree Map Nodes")
QN_HFS_BTREE_ROOT(TSR_HFSBTCatalogNodes, CLSCD_HFSBTCatalogNodes, "HFS B-Tree Catalog Nodes")
QN_HFS_BTREE_ROOT(TSR_HFSBTCatalogIndexNodes, CLSCD_HFSBTCatalogIndexNodes, "HFS B-Tree Catalog Index Nodes")
QN_HFS_BTREE_ROOT(TSR_HFSBTExtentsNodes, CLSCD_HFSBTExtentsNodes, "HFS B-Tree Extents Nodes")
QN_HFS_BTREE_ROOT(TSR_HFSBTExtentsIndexNodes, CLSCD_HFSBTExtentsIndexNodes, "HFS B-Tree Extents Index Nodes")
QN_HFS_BTREE_ROOT(TSR_HFSPlusBTCatalogNodes, CLSCD_HFSPlusBTCatalogNodes, "HFS+ B-Tree Catalog Nodes")
QN_HFS_BTREE_ROOT(TSR_HFSPlusBTCatalogIndexNodes, CLSCD_HFSPlusBTCatalogIndexNodes,
                  "HFS+ B-Tree Catalog Index Nodes")
QN_HFS_BTREE_ROOT(TSR_HFSPlusBTCatalogRecords, CLSCD_HFSPlusBTCatalogRecords,
                  "HFS+ B-Tree Additional Recognized Catalog Items")
QN_HFS_BTREE_ROOT(TSR_HFSPlusBTExtentsNodes, CLSCD_HFSPlusBTExtentsNodes, "HFS+ B-Tree Extents Nodes")
QN_HFS_BTREE_ROOT(TSR_HFSPlusBTExtentsIndexNodes, CLSCD_HFSPlusBTExtentsIndexNodes,
                  "HFS+ B-Tree Extents Index Nodes")
#undef QN_HFS_BTREE_ROOT

// What the quick scan found of the live volume; a child of the scan result.
class TSL_HFSQuickScanInfo : public TSL_AdapterQuickScanInfo {
    QN_STATIC_CLASS(TSL_HFSQuickScanInfo, TSL_AdapterQuickScanInfo, CLSCD_HFSQuickScanInfo, 0,
                    "HFS(+) Partition information")
    uint32_t GetZeroLCN() const override { return ZeroLCN; }
    uint32_t GetSectorsPerCluster() const override { return SectorsPerCluster; }
    void SaveToStream(TStream& Stream) override;
    void LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) override;
    void WriteReport(TStaticReport& Report) override;

    uint32_t ZeroLCN = 0;            // sector of allocation block 0
    uint32_t SectorsPerCluster = 0;  // sectors per allocation block
    bool HFSPlus = false;
    bool HasWrapper = false;  // an HFS wrapper holds the HFS+ volume
    uint32_t CreationDate = 0;
    uint32_t TotalClusters = 0;
    THFSMDBRecord WrapperMDB;
    THFSMDBRecord FirstMDB;
    THFSPlusVHRecord FirstVH;
};

// ---- the adapter ----

enum THFSScanCounter : int32_t {
    hfsCntFiles = 0,
    hfsCntMDB = 1,
    hfsCntVolumeHeaders = 2,
    hfsCntPartitionStructs = 3,
    hfsCntBTreeNodes = 4
};

// The catalog file's records of the extents-overflow file.
struct TCatRL {
    uint32_t StartCluster = 0;
    TRunList RunList;  // in allocation blocks
};
using TCatRLs = std::vector<TCatRL>;

class THFSScanFSAdapter : public TCustomScanAdapter {
public:
    explicit THFSScanFSAdapter(TScanResult& Owner) : TCustomScanAdapter(Owner) {}
    // The class reference the file-system adapter hands out.
    static std::unique_ptr<TCustomScanAdapter> Make(TScanResult* Owner);

    std::string GetCounterName(int32_t Index) const override;
    int32_t GetCountersCount() const override { return 5; }
    int32_t GetCounterValue(int32_t Index) const override;
    std::string GetCounterXMLTag(int32_t Index) const override;
    uint32_t AdapterId() const override { return HFS_SCAN_ADAPTER_ID; }
    void CreateScanResultSubnodes() override;
    bool RecognizeSector(uint32_t Sector, uint32_t BytesPerSector, TRecognitionContextData& Context) override;
    // The scan core's form: the whole item, no volume label.
    bool IsYourPartition(TStream64& DiskStream, uint32_t BytesPerSector, int64_t Sectors, uint32_t Reserved,
                         std::string& Text1, std::string& Text2) override;
    // The volume PrtSize sectors long at PrtStart; with NeedExtraInfo the
    // label (from the catalog's root folder) and "HFS" or "HFS+" are given
    // in the texts that are not nullptr.
    bool IsYourPartition(TStream64& DiskStream, uint32_t BytesPerSector, uint32_t PrtStart, uint32_t PrtSize,
                         bool NeedExtraInfo, std::string* ExtraVolumeLabel, std::string* ExtraFSType);
    // The quick scan of the live volume. A cancelled walk answers false with
    // UsedSpace empty, so that the scan core does not take the item as free.
    bool FileSystemScan(TStream64& DiskStream, uint32_t BytesPerSector, int64_t SectorsCount, uint8_t* Buffer,
                        uint32_t BufferSize, const TEngineProgress& OnProgress, const TOnGotRunListEvent& OnRunList,
                        bool* pCancel, TRunList& UsedSpace) override;

    // The roots, for the partition search and the tests.
    TSR_AppleDriversDescriptors* AppleDriversDescriptors() const { return FAppleDriversDescriptors; }
    TSR_ApplePartitions* ApplePartitions() const { return FApplePartitions; }
    TSR_HFSMDBs* MDBs() const { return FMDBs; }
    TSR_HFSPlusVHs* VHs() const { return FVHs; }
    TSR_HFSPlusJournalHeaders* JournalHeaders() const { return FJournalHeaders; }
    TSR_HFSPlusJournalClusters* JournalClusters() const { return FJournalClusters; }
    TSR_HFSBTHeaderNodes* HeaderNodes() const { return FHeaderNodes; }
    TSR_HFSBTMapNodes* MapNodes() const { return FMapNodes; }
    TSR_HFSBTCatalogNodes* CatalogNodes() const { return FCatalogNodes; }
    TSR_HFSBTCatalogIndexNodes* CatalogIndexNodes() const { return FCatalogIndexNodes; }
    TSR_HFSBTExtentsNodes* ExtentsNodes() const { return FExtentsNodes; }
    TSR_HFSBTExtentsIndexNodes* ExtentsIndexNodes() const { return FExtentsIndexNodes; }
    TSR_HFSPlusBTCatalogNodes* PlusCatalogNodes() const { return FPlusCatalogNodes; }
    TSR_HFSPlusBTCatalogIndexNodes* PlusCatalogIndexNodes() const { return FPlusCatalogIndexNodes; }
    TSR_HFSPlusBTCatalogRecords* PlusCatalogRecords() const { return FPlusCatalogRecords; }
    TSR_HFSPlusBTExtentsNodes* PlusExtentsNodes() const { return FPlusExtentsNodes; }
    TSR_HFSPlusBTExtentsIndexNodes* PlusExtentsIndexNodes() const { return FPlusExtentsIndexNodes; }
    int32_t ToSkipSectors() const { return FToSkipSectors; }
    int32_t GetLastNodeSize() const { return LastNodeSize; }

private:
    struct TFilePass;
    bool RecognizeHeaders(uint32_t Sector, uint32_t BytesPerSector, const uint8_t* Data, int64_t S, bool AllKinds);
    // The root a node of this class goes to; nullptr when it is not taken.
    TSR_CommonHFSBTreeNodes* RootOf(THFSBTNodeClass Class) const;
    void ProcessFurtherNodes(uint32_t Sector, uint32_t BytesPerSector, const uint8_t* Data, int64_t S,
                             uint32_t FirstSize);
    bool SearchCatalogRecords(uint32_t Sector, uint32_t BytesPerSector, const TRecognitionContextData& Context);
    void ProcessFileNames(uint32_t Sector, uint32_t BytesPerSector, const THFSBTCatCmmnLeafNode& Node);
    void ProcessFileRunList(TRunList& RunList);
    void QuickScanProcessNode(const THFSBTreeNode& Node);
    bool ScanFile(TFilePass& Pass, const TRunList& Runs);

    TSR_AppleDriversDescriptors* FAppleDriversDescriptors = nullptr;
    TSR_ApplePartitions* FApplePartitions = nullptr;
    TSR_HFSMDBs* FMDBs = nullptr;
    TSR_HFSPlusVHs* FVHs = nullptr;
    TSR_HFSPlusJournalHeaders* FJournalHeaders = nullptr;
    TSR_HFSPlusJournalClusters* FJournalClusters = nullptr;
    TSR_HFSBTHeaderNodes* FHeaderNodes = nullptr;
    TSR_HFSBTMapNodes* FMapNodes = nullptr;
    TSR_HFSBTCatalogNodes* FCatalogNodes = nullptr;
    TSR_HFSBTCatalogIndexNodes* FCatalogIndexNodes = nullptr;
    TSR_HFSBTExtentsNodes* FExtentsNodes = nullptr;
    TSR_HFSBTExtentsIndexNodes* FExtentsIndexNodes = nullptr;
    TSR_HFSPlusBTCatalogNodes* FPlusCatalogNodes = nullptr;
    TSR_HFSPlusBTCatalogIndexNodes* FPlusCatalogIndexNodes = nullptr;
    TSR_HFSPlusBTCatalogRecords* FPlusCatalogRecords = nullptr;
    TSR_HFSPlusBTExtentsNodes* FPlusExtentsNodes = nullptr;
    TSR_HFSPlusBTExtentsIndexNodes* FPlusExtentsIndexNodes = nullptr;
    int32_t FToSkipSectors = 0;
    // Read by the user interface while the scan runs.
    std::atomic<int32_t> FFilesCount{0};
    std::atomic<int32_t> FMDBSCount{0};
    std::atomic<int32_t> FVHCount{0};
    std::atomic<int32_t> FPrtsCount{0};
    std::atomic<int32_t> FBtreeCount{0};
    bool FQuickScan = false;
    TOnGotRunListEvent FOnRunList;
    uint32_t FZC = 0;
    uint32_t FSPC = 1;
    int64_t FQuickScanSectors = 0;  // the item's sectors, the bound of every run
    TCatRLs FCatRLs;
    std::unique_ptr<TSpaceCollector> FSpaceCollector;
    int32_t LastNodeSize = 0;
};
