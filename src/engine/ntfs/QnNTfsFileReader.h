// TNTFSFileReader: one FILE record (with its extension records merged in)
// turned into what the file tree needs: identity, chosen name and parent,
// DOS-form times, flags, and the pieces of its data streams with their run
// lists. The reader knows nothing of the volume beyond what it is given;
// cluster-level checks happen in CustomizeDataStreams.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/ntfs/QnNTfsRunList.h"
#include "engine/ntfs/QnNTfsStructs.h"
#include "platform/Types.h"

class TStream;
class TStream64;

// Reader flags. The record's DOS attribute bits 0..5 sit in bits 24..29.
constexpr uint32_t NTFS_FILE_INUSE = 1;
constexpr uint32_t NTFS_FILE_FOLDER = 2;
constexpr uint32_t NTFS_FILE_HAS_ATTRLIST = 4;
constexpr uint32_t NTFS_FILE_NONRESIDENT_ATTRLIST = 8;
constexpr uint32_t NTFS_FILE_HAS_CORRUPTED_STREAM = 16;
constexpr uint32_t NTFS_FILE_COMPRESSED = 32;
constexpr uint32_t NTFS_FILE_ENCRYPTED = 64;
constexpr uint32_t NTFS_FILE_UNKNOWN = 128;
constexpr uint32_t NTFS_FILE_RAW_FILE = 256;
constexpr uint32_t NTFS_FILE_SPARSE = 512;
constexpr uint32_t NTFS_FILE_MARKED = 1024;
constexpr uint32_t NTFS_FILE_UNNAMED = 2048;
constexpr uint32_t NTFS_FILE_CROSSLINK = 4096;
constexpr uint32_t NTFS_FILE_CROSSLINK_WITH_UNKNOWN = 8192;
constexpr uint32_t NTFS_FILE_CROSSLINK_WITH_DELETED = 16384;
constexpr uint32_t NTFS_FILE_SELECTED = 32768;
constexpr uint32_t NTFS_FILE_DOS_ATTR_SHIFT = 24;

// Stream piece flags.
constexpr uint8_t NTFS_DATA_STREAM_COMPRESSED = 1;
constexpr uint8_t NTFS_DATA_STREAM_RESIDENT = 2;
constexpr uint8_t NTFS_DATA_STREAM_ENCRYPTED = 4;
constexpr uint8_t NTFS_DATA_STREAM_CORRUPTED = 8;
constexpr uint8_t NTFS_DATA_STREAM_EFS_KEY = 16;
constexpr uint8_t NTFS_DATA_STREAM_ATTRLIST = 32;
constexpr uint8_t NTFS_DATA_STREAM_INDEX_ALLOCATION = 64;
constexpr uint8_t NTFS_DATA_STREAM_SPARSE = 128;

// The most bytes of a non-resident attribute list read to find a record's
// own number.
constexpr uint32_t NTFS_MAX_ATTRLIST_READ = 262144;

// One piece of a data stream. The last eight bytes hold one of three shapes,
// chosen by Flags (RESIDENT, else ATTRLIST, else non-resident), packed in
// this order:
//   resident:        ResOffs 2, Sector 4, ResSize 2
//   non-resident:    CompressBase 2, RealSize 6
//   attribute list:  InwardAttrs 4, AttrSize 4
// They overlay each other as stored, so that a piece read in another shape
// gives the bytes it holds.
struct TNTFSReaderDataStream {
    WideString Name;  // empty for the unnamed $DATA
    uint8_t Flags = 0;
    uint32_t StartVCN = 0;
    uint32_t LastVCN = 0;
    TRunList RunList;
    uint8_t Shape[8] = {};

    uint16_t GetResOffs() const { return LE16(Shape); }
    void SetResOffs(uint16_t V) { PutLE16(Shape, V); }
    uint32_t GetSector() const { return LE32(Shape + 2); }
    void SetSector(uint32_t V);
    uint16_t GetResSize() const { return LE16(Shape + 6); }
    void SetResSize(uint16_t V) { PutLE16(Shape + 6, V); }

    uint16_t GetCompressBase() const { return LE16(Shape); }
    void SetCompressBase(uint16_t V) { PutLE16(Shape, V); }
    // 48-bit; a larger value keeps its low 48 bits.
    int64_t GetRealSize() const;
    void SetRealSize(int64_t V);

    uint32_t GetInwardAttrs() const { return LE32(Shape); }
    void SetInwardAttrs(uint32_t V);
    uint32_t GetAttrSize() const { return LE32(Shape + 4); }
    void SetAttrSize(uint32_t V);

    bool IsResident() const { return (Flags & NTFS_DATA_STREAM_RESIDENT) != 0; }
    bool operator==(const TNTFSReaderDataStream&) const = default;
};

// An entry of a resident $ATTRIBUTE_LIST: the type and the low 32 bits of the
// number of the record holding it.
struct TNTFSFileAttr {
    uint32_t AttrType = 0;
    uint32_t FileRef = 0;
    bool operator==(const TNTFSFileAttr&) const = default;
};
using TNTFSAttrList = std::vector<TNTFSFileAttr>;

class TNTFSFileReader;
using TNTFSFileReaderArray = std::vector<TNTFSFileReader*>;

struct TNTFSFileReaderData {
    uint32_t Sector = 0;
    uint8_t ClustSize = 0;    // sectors per cluster learnt from the record, 0: unknown
    uint8_t FileRecSize = 0;  // record size in device sectors
    uint16_t SeqNumber = 0;
    WideChar* Name = nullptr;  // owned, zero-terminated; nil when there is none
    uint8_t NameSpace = 0;
    uint32_t Flags = 0;
    uint16_t MTime = 0, MDate = 0, CTime = 0, CDate = 0, ATime = 0, ADate = 0;
    uint32_t SelfNo = 0;
    uint32_t BASE_File = 0;
    uint16_t BASE_Seq = 0;
    uint32_t ParentFile = 0;
    uint16_t ParentSeq = 0;
    std::vector<TNTFSReaderDataStream> DataStreams;
    TNTFSFileReader* Parent = nullptr;  // not owned
    TNTFSFileReaderArray SubNodes;      // not owned
};

// How the reader reads sectors of a drive item: Count sectors of
// BytesPerSector bytes from Sector into pBuffer, BadSectReadRepeat tries per
// unreadable sector, which is then zero-filled; pCancel stops the reads. The
// drive layer installs its own sector read at start-up; until then one plain
// read of the stream is made and a failed one gives zeros.
using TNTFSReadSectorsProc = void (*)(TStream64& DiskStream, uint32_t Sector, int32_t BytesPerSector,
                                      int32_t Count, void* pBuffer, int32_t BadSectReadRepeat, bool* pCancel);
void SetNTFSReadSectorsProc(TNTFSReadSectorsProc Proc);

// The record number named most often, ties going to the smaller one; 0 when
// there is none.
uint32_t NTFSMostFrequentRecord(std::vector<uint32_t> Candidates);

class TNTFSFileReader {
public:
    TNTFSFileReader();
    // Releases the name and the pieces; linked readers are not touched.
    virtual ~TNTFSFileReader();
    TNTFSFileReader(const TNTFSFileReader&) = delete;
    TNTFSFileReader& operator=(const TNTFSFileReader&) = delete;

    // Reads and parses the FILE record at Sector. False for a memory
    // shortage, a cancelled read, a wrong signature, an allocated size
    // outside BytesPerSector .. 128 x BytesPerSector or a record that fails
    // the record check; the reader is unchanged then.
    bool InitFromStream(uint32_t Sector, uint32_t BytesPerSector, TStream64& DiskStream, TNTFSAttrList* AttrList,
                        bool UseAllocatedSize, bool* Cancel, bool VolumeLabel);
    // Parses a record the record check accepted, BufferSize bytes at Buffer
    // (nothing beyond them, nor beyond the record's allocated size, is
    // read). False when an attribute lies about its bounds; the reader then
    // holds what came before it.
    bool InitFromValidNTFSFileRecord(uint32_t Sector, uint32_t BytesPerSector, const uint8_t* Buffer,
                                     uint32_t BufferSize, TNTFSAttrList* AttrList, bool UseAllocatedSize,
                                     bool VolumeLabel);
    // A reader for a file without a record (a raw file): one unnamed piece.
    void InitFromData(uint32_t Sector, uint32_t Flags, int64_t RealSize, const TRunList& RunList,
                      uint8_t StreamFlags);
    // For a record with a non-resident attribute list and no SelfNo: votes
    // the record's own number from the list's entries that name this
    // record's attribute types, reading at most NTFS_MAX_ATTRLIST_READ bytes.
    void SearchSelfNoInNonResidentAttrList(uint32_t ZeroSector, uint32_t SectPerClust, TStream64& DiskStream,
                                           bool* Cancel, uint32_t BytesPerSector);
    // Merges an extension record's reader into this base record's reader.
    void AddExtendedRecord(const TNTFSFileReader& Ext);
    // Joins the pieces of each stream and checks them against the volume:
    // false for a run beyond TotalClusters or resident data beyond the
    // record; the pieces are kept either way.
    bool CustomizeDataStreams(uint32_t TotalClusters, uint32_t SectPerClust, uint32_t BytesPerSector);
    // Marks every kept non-resident piece with a run reaching cluster
    // Clusters or beyond corrupted (sparse runs aside), for a volume whose
    // drive item ends there; answers whether any was.
    bool MarkStreamsPastCluster(uint32_t Clusters);

    // Stored form; short transfers raise the stream's "Read Error" or
    // "Write Error". Parent and SubNodes are not stored.
    void SaveToStream(TStream& Stream) const;
    void LoadFromStream(TStream& Stream);

    // Tree links.
    void AddSubNode(TNTFSFileReader* Node);
    void RemoveSubNode(TNTFSFileReader* Node);
    void SetParent(TNTFSFileReader* P) { FClassData.Parent = P; }
    TNTFSFileReader* GetParent() const { return FClassData.Parent; }
    TNTFSFileReader* GetSubNodes(int32_t i) const { return FClassData.SubNodes.at(size_t(i)); }
    int32_t GetSubNodesCount() const { return int32_t(FClassData.SubNodes.size()); }

    uint32_t GetSector() const { return FClassData.Sector; }
    uint8_t GetClustSize() const { return FClassData.ClustSize; }
    uint8_t GetFileRecSize() const { return FClassData.FileRecSize; }
    uint16_t GetSeqNumber() const { return FClassData.SeqNumber; }
    WideString GetName() const;
    const WideChar* GetPWCName() const { return FClassData.Name; }
    void SetName(const WideString& S);
    uint8_t GetNameSpace() const { return FClassData.NameSpace; }
    uint32_t GetFlags() const { return FClassData.Flags; }
    uint16_t GetMTime() const { return FClassData.MTime; }
    uint16_t GetMDate() const { return FClassData.MDate; }
    uint16_t GetCTime() const { return FClassData.CTime; }
    uint16_t GetCDate() const { return FClassData.CDate; }
    uint16_t GetATime() const { return FClassData.ATime; }
    uint16_t GetADate() const { return FClassData.ADate; }
    uint32_t GetSelfNo() const { return FClassData.SelfNo; }
    void SetSelfNo(uint32_t V) { FClassData.SelfNo = V; }
    uint32_t GetBASE_File() const { return FClassData.BASE_File; }
    uint16_t GetBASE_Seq() const { return FClassData.BASE_Seq; }
    uint32_t GetParentFile() const { return FClassData.ParentFile; }
    uint16_t GetParentSeq() const { return FClassData.ParentSeq; }
    int32_t GetDataStreamsCount() const { return int32_t(FClassData.DataStreams.size()); }
    TNTFSReaderDataStream GetDataStreams(int32_t i) const { return FClassData.DataStreams.at(size_t(i)); }

    bool GetFolder() const { return HasFlag(NTFS_FILE_FOLDER); }
    void SetFolder(bool V) { PutFlag(NTFS_FILE_FOLDER, V); }
    bool GetDeleted() const { return !HasFlag(NTFS_FILE_INUSE); }
    void SetDeleted(bool V) { PutFlag(NTFS_FILE_INUSE, !V); }
    bool GetUnknown() const { return HasFlag(NTFS_FILE_UNKNOWN); }
    void SetUnknown(bool V) { PutFlag(NTFS_FILE_UNKNOWN, V); }
    bool GetMarked() const { return HasFlag(NTFS_FILE_MARKED); }
    void SetMarked(bool V) { PutFlag(NTFS_FILE_MARKED, V); }
    bool GetRawFile() const { return HasFlag(NTFS_FILE_RAW_FILE); }
    void SetRawFile(bool V) { PutFlag(NTFS_FILE_RAW_FILE, V); }
    bool GetUnnamed() const { return HasFlag(NTFS_FILE_UNNAMED); }
    void SetUnnamed(bool V) { PutFlag(NTFS_FILE_UNNAMED, V); }
    bool GetCrosslink() const { return HasFlag(NTFS_FILE_CROSSLINK); }
    void SetCrosslink(bool V) { PutFlag(NTFS_FILE_CROSSLINK, V); }
    bool GetCrosslinkWithUnknown() const { return HasFlag(NTFS_FILE_CROSSLINK_WITH_UNKNOWN); }
    void SetCrosslinkWithUnknown(bool V) { PutFlag(NTFS_FILE_CROSSLINK_WITH_UNKNOWN, V); }
    bool GetCrosslinkWithDeleted() const { return HasFlag(NTFS_FILE_CROSSLINK_WITH_DELETED); }
    void SetCrosslinkWithDeleted(bool V) { PutFlag(NTFS_FILE_CROSSLINK_WITH_DELETED, V); }

    // The sum over all pieces of ResSize, AttrSize or RealSize by shape.
    int64_t GetTotalSize() const;
    // The runs of the first "$I30" index-allocation piece starting at VCN 0;
    // empty when there is none.
    void GetIndexBuffersRunList(TRunList& RL) const;

private:
    bool HasFlag(uint32_t F) const { return (FClassData.Flags & F) != 0; }
    void PutFlag(uint32_t F, bool V) { FClassData.Flags = V ? (FClassData.Flags | F) : (FClassData.Flags & ~F); }
    void Swap(TNTFSFileReader& Other);

    TNTFSFileReaderData FClassData;
};

// The single-piece stored form of the scan result's system-file records: the
// name, flags, both VCNs, the run list, then the shape's eight bytes as two
// 32-bit integers whatever the shape.
void StreamWriteReaderDataStream(TStream& Stream, const TNTFSReaderDataStream& Piece);
void StreamReadReaderDataStream(TStream& Stream, TNTFSReaderDataStream& Piece);
