// The file-tree builder of HFS and HFS+ volumes. It never walks a catalog
// B-tree from its header: it takes the catalog and extents leaf nodes the
// scan found on the drive item, reads every one of them that lies in a
// selected volume, turns each record into a small temporary record, drops
// duplicates (the same node found twice, older copies of a file), completes
// fragmented forks with the extents-overflow records and makes up missing
// files and folders from thread records. The records are then linked into a
// folder tree and become the volume's nodes.
//
// The temporary records come from block storages and their names from
// wide-string storages, so that millions of catalog records cost no heap
// call each. A nullptr slot in a record array is a record already disposed.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/QnFilesProcessingRoot.h"
#include "engine/base/QnEngineProgress.h"
#include "engine/base/QnStreams64.h"
#include "engine/base/QnUtilsStorage.h"
#include "engine/hfs/QnHFS.h"
#include "engine/hfs/QnHFSBTreeNodes.h"
#include "engine/hfsadapter/QnHFSAdapter.h"
#include "engine/hfsadapter/QnHFSFiles.h"
#include "engine/hfsadapter/QnHFSPartitions.h"
#include "engine/ntfs/QnNTfsRunList.h"
#include "platform/Types.h"

class TScanResult;
class TPartitions;
class TSR_Nodes;
class TSR_HFSPartition;

// The catalog node IDs of the two B-tree files. Runs at BAD_LCN are blocks
// that could not be found; the fFlags and dFlags bits are those of the nodes.
constexpr uint32_t HFS_EXTENTS_FILE_ID = 3;
constexpr uint32_t HFS_CATALOG_FILE_ID = 4;

// The progress maximum of one build and the shares of its steps.
constexpr int64_t HFS_FILES_PROGRESS_MAX = 2000000;
constexpr double PART_READ_EXT = 0.1;
constexpr double PART_SORT_EXT = 0.05;
constexpr double PART_READ_CAT = 0.3;
constexpr double PART_SORT_CAT = 0.05;
constexpr double PART_ATTACH_EXT = 0.025;
constexpr double PART_EXT_THD = 0.05;
constexpr double PART_RUNLISTS = 0.025;
constexpr double PART_BUILD_TREE = 0.05;
constexpr double PART_CROSSLINKS = 0.05;
constexpr double PART_RAW_FILES = 0.25;
constexpr double PART_TREE = 0.05;

// The read buffer of the node walks: at least 131,072 bytes, and always room
// for the largest item read (255 + 1 sectors) plus the bytes a node
// recogniser may look at past the last offset it is handed.
uint32_t HFSFilesReadBufferSize(uint32_t BytesPerSector);

struct THFSDirRecord;

struct THFSFileRecord {
    uint32_t fSector = 0;  // drive-item sector of the node the record came from
    uint32_t fFlags = 0;   // HFS file flags of the file nodes
    WideChar* fKeyName = nullptr;  // in the adapter's names storage
    uint32_t fParentID = 0;
    uint32_t fFileID = 0;
    uint32_t fCreateDate = 0;
    uint32_t fContentModDate = 0;
    uint32_t fAccessDate = 0;
    uint32_t fBackupDate = 0;
    TForkStream fDataFork;
    TForkStream fResFork;
    bool fUnknown = false;  // found outside the catalog file, or rebuilt
    uint32_t ffileType = 0;
    uint32_t ffileCreator = 0;
    uint16_t ffinderFlags = 0;
    uint16_t ffinderExFlags = 0;
    uint16_t fBSDFileMode = 0;
    TBSDExtraUnion fBSDExtraUnion = {};
    THFSFileRecord* fNextInFolder = nullptr;
    // While the tree is built: the folder holding the file; while the nodes
    // are made: the array slot holding this record.
    union {
        THFSDirRecord* fParentFolder;
        THFSFileRecord** fPThisItem;
    };
    THFSFileRecord() : fParentFolder(nullptr) {}
};

struct THFSDirRecord {
    uint32_t dSector = 0;
    uint32_t dFlags = 0;  // HFS folder flags of the folder nodes
    WideChar* dKeyName = nullptr;
    uint32_t dParentID = 0;
    uint32_t dDirID = 0;
    uint32_t dCreateDate = 0;
    uint32_t dContentModDate = 0;
    uint32_t dAccessDate = 0;
    uint32_t dBackupDate = 0;
    bool dUnknown = false;
    uint16_t dfinderFlags = 0;
    uint16_t dfinderExFlags = 0;
    uint16_t dBSDFileMode = 0;
    TBSDExtraUnion dBSDExtraUnion = {};
    THFSFileRecord* dFiles = nullptr;        // first file of the folder
    THFSDirRecord* dFolders = nullptr;       // first sub-folder
    THFSDirRecord* dNextInFolder = nullptr;  // next sub-folder of the same parent
    union {
        THFSDirRecord* dParentFolder;
        THFSDirRecord** dPThisItem;
    };
    THFSDirRecord() : dParentFolder(nullptr) {}
};

struct THFSThdRecord {
    uint32_t tSector = 0;
    bool tIsFolder = false;  // a folder thread
    uint32_t tItemId = 0;    // CNID of the item the thread belongs to
    uint32_t tParentId = 0;  // CNID of that item's parent
    WideChar* tItemName = nullptr;  // in the adapter's thread-names storage
    bool tUnknown = false;
    bool tRemoved = false;  // from a catalog node that is no longer in the tree
};

// An extents-overflow record; it comes from the general heap.
struct THFSExtRecord {
    uint32_t extSector = 0;
    uint32_t extFileId = 0;
    TForkType extForkType = fkData;
    uint32_t extStartCluster = 0;  // first file-relative block the record covers
    TRunList extRunList;
};

// The record storages: zero-initialised records from TRecordsStorage blocks.
class THFSThdRecordsStorage : public TRecordsStorage {
public:
    explicit THFSThdRecordsStorage(int32_t RecordsPerBlock)
        : TRecordsStorage(RecordsPerBlock, int32_t(sizeof(THFSThdRecord))) {}
    THFSThdRecord* NewThd();
    void DisposeThd(THFSThdRecord* R);
};

class THFSDirRecordsStorage : public TRecordsStorage {
public:
    explicit THFSDirRecordsStorage(int32_t RecordsPerBlock)
        : TRecordsStorage(RecordsPerBlock, int32_t(sizeof(THFSDirRecord))) {}
    THFSDirRecord* NewDir();
    void DisposeDir(THFSDirRecord* R);
};

class THFSFileRecordsStorage : public TRecordsStorage {
public:
    explicit THFSFileRecordsStorage(int32_t RecordsPerBlock)
        : TRecordsStorage(RecordsPerBlock, int32_t(sizeof(THFSFileRecord))) {}
    THFSFileRecord* NewFile();
    // Frees the run lists of both forks, then the record.
    void DisposeFile(THFSFileRecord* R);
};

using THFSFileRecords = std::vector<THFSFileRecord*>;
using THFSDirRecords = std::vector<THFSDirRecord*>;
using THFSExtRecords = std::vector<THFSExtRecord*>;
using THFSThdRecords = std::vector<THFSThdRecord*>;

// One selected HFS or HFS+ candidate and its records.
struct THFSFilesPartition {
    THFSPartitionType fsType = ptHFS;
    WideString fsName;  // "HFS" or "HFS+"
    int32_t PrtNo = 0;
    uint32_t ZeroLCN = 0;  // drive-item sector of allocation block 0
    uint32_t SPC = 0;      // sectors per allocation block
    uint32_t TotalClusters = 0;
    WideString VolumeLabel;
    uint32_t VolumeStart = 0;
    uint32_t VolumeSize = 0;
    bool FilesFromCatOnly = false;
    int64_t CatFileSize = 0;
    TRunList CatFileRunList;  // in allocation blocks
    int64_t ExtFileSize = 0;
    TRunList ExtFileRunList;
    THFSDirRecord* RootDir = nullptr;
    THFSDirRecords DirRecords;
    THFSFileRecords FileRecords;
    THFSExtRecords ExtRecords;
    THFSThdRecords ThdRecords;
    THFSDirRecords ExtraDirs;
    THFSFileRecords RawFiles;
    int32_t Tag = 0;
    TSR_HFSPartition* SrcPrt = nullptr;  // not owned
};
using THFSFilesPartitions = std::vector<THFSFilesPartition>;

// ---- orderings (each answers -1, 0 or 1, in the TOnCompareItems form) ----

// Names compared code unit by code unit in code-point order (surrogates
// after all other characters); nullptr is the empty name.
int32_t HFSCompareNames(const WideChar* A, const WideChar* B);
int32_t CompareFileRecords(void* Item1, void* Item2);
int32_t CompareDirRecords(void* Item1, void* Item2);
int32_t CompareDirRecordsForTreeBuilding(void* Item1, void* Item2);
int32_t CompareThdRecords(void* Item1, void* Item2);
int32_t CompareExtRecords(void* Item1, void* Item2);
int32_t BinarySearch_CompareDirs(void* Item1, void* Item2);
int32_t BinarySearch_CompareFiles(void* Item1, void* Item2);
int32_t BinarySearch_FileRecordsIdOnly(void* Item1, void* Item2);
int32_t BinarySearch_DirRecordsIdOnly(void* Item1, void* Item2);
int32_t BinarySearch_ThdRecordsIdOnly(void* Item1, void* Item2);
int32_t CompareFileRecords_ParentIdOnly(void* Item1, void* Item2);
int32_t CompareDirRecords_ParentIdOnly(void* Item1, void* Item2);
// The start block of the data fork's first run (an empty fork counts 0).
int32_t CompareFileRecordsByStartCluster(void* Item1, void* Item2);
// Two TRunListRecord pointers: the run's LCN.
int32_t CompareRLRecordsByLCN(void* Item1, void* Item2);

// Sorts a typed record array with one of the orderings above.
template <class T>
void SortHFSRecords(std::vector<T*>& Records, int32_t (*Compare)(void*, void*));
// The first index of the records equal to Value by Compare (Value in the
// first place), or -1. The array must be sorted so that Compare agrees.
template <class T>
int32_t FindFirstHFSRecord(const std::vector<T*>& Records, const void* Value, int32_t (*Compare)(void*, void*));

// Offers an extents record to a file record. False when the fork already
// has all its blocks or the record overlaps the blocks known; otherwise a
// gap before the record becomes a run at BAD_LCN (the file is marked
// corrupted) and the record's runs are appended.
bool TryAttachExtRecord(THFSFileRecord& FR, const THFSExtRecord& ER, uint32_t BytesPerSector, uint32_t SPC);
// Chains ER after Dst (same file and fork, ER not before Dst's end).
bool TryMergeExtRecords(THFSExtRecord& Dst, const THFSExtRecord& ER);

class THFSFilesFSAdapter : public TCustomFilesProcessingAdapter {
public:
    explicit THFSFilesFSAdapter(TFiles* AOwner);
    ~THFSFilesFSAdapter() override;
    // The class reference the HFS file-system adapter hands out.
    static std::unique_ptr<TCustomFilesProcessingAdapter> Make(TFiles* AOwner);

    uint32_t AdapterId() const override { return ADAPTER_ID_HFS; }
    void ExtractFiles(TStream64& Stream, TScanResult* ScanResult, TPartitions* Partitions,
                      const TEngineProgress& OnProgress, bool& Cancel) override;

    // ---- the steps, in the order ExtractFiles runs them ----
    // Each reports with its code at CurPos plus its own progress and adds its
    // share of Max to CurPos when it ends; a set Cancel ends it early.

    void GetSelectedPartitions(TPartitions& Partitions);
    void ReadExtBTreeItems(TStream64& DiskStream, TScanResult& ScanResult, int64_t& CurPos, int64_t Max);
    void SortAndRemoveDuplicatesExtRecords(int64_t& CurPos, int64_t Max);
    void BuildCatAndExtRunLists(uint32_t BytesPerSector);
    void ReadCatBTreeItems(TStream64& DiskStream, TScanResult& ScanResult, int64_t& CurPos, int64_t Max);
    void SortAndRemoveDuplicates(int64_t& CurPos, int64_t Max);
    void AttachExtents(uint32_t BytesPerSector, int64_t& CurPos, int64_t Max);
    void FilesAndDirsFromExtentsAndThdRecords(uint32_t BytesPerSector, int64_t& CurPos, int64_t Max);
    void CustomizeRunLists(uint32_t BytesPerSector, int64_t& CurPos, int64_t Max);
    // Steps 1 to 8 over the selected partitions; false when cancelled.
    bool ProcessRecords(TStream64& Stream, TScanResult& ScanResult, int64_t& CurPos, int64_t Max);
    // What ExtractFiles does before the tree is built: the selected
    // partitions and steps 1 to 8. True with the records in Partitions() and
    // the progress position in CurPos(); false with nothing kept when there
    // is nothing to build or the build was cancelled.
    bool CollectRecords(TStream64& Stream, TScanResult* ScanResult, TPartitions* Partitions,
                        const TEngineProgress& OnProgress, bool& Cancel);
    int64_t CurPos() const { return FCurPos; }
    // Steps 9 to 12: the folder tree, cross-links, raw files and the volume
    // nodes under the owner, from the records ProcessRecords left.
    void BuildVolumes(TStream64& Stream, TScanResult& ScanResult, int64_t& CurPos, int64_t Max);

    // Disposes every record still held and empties the partitions.
    void Clear();
    void DisposeFileRecord(THFSFileRecord*& FR);
    void DisposeDirRecord(THFSDirRecord*& DR);
    void DisposeThdRecord(THFSThdRecord*& TR);
    static void DisposeExtRecord(THFSExtRecord*& ER);

    THFSFilesPartitions& Partitions() { return FPartitions; }
    const THFSFilesPartitions& Partitions() const { return FPartitions; }
    THFSFileRecordsStorage& FileStorage() { return *FFileStorage; }
    THFSDirRecordsStorage& DirStorage() { return *FDirStorage; }
    THFSThdRecordsStorage& ThdStorage() { return *FThdStorage; }
    TWideStringStorage& NamesStorage() { return *FNamesStorage; }
    TWideStringStorage& ThdNamesStorage() { return *FThdNamesStorage; }
    // The scan result's bytes per sector and sectors while a build runs.
    uint32_t BytesPerSector() const { return FBytesPerSector; }
    uint32_t DiskSectors() const { return FDiskSectors; }
    // Set for the steps run outside ExtractFiles (tests).
    void SetProgress(const TEngineProgress& OnProgress, bool* Cancel) {
        FOnProgress = OnProgress;
        FCancel = Cancel;
    }

protected:
    // Reports Position with Code when a handler is set; true when the step
    // is to stop (Cancel set).
    bool Report(int32_t Code, int64_t Position, int64_t Max);
    bool Cancelled() const { return FCancel != nullptr && *FCancel; }

    THFSFilesPartitions FPartitions;
    THFSFileRecords FFileClusters;  // the tree building's work list
    // The progress state the tree building keeps.
    uint32_t FSNMax = 0;
    uint32_t FSNCur = 0;
    uint32_t FSNBaseCur = 0;
    float FSNProgressK = 0;
    TEngineProgress FSNOnProgress;
    bool* FSNCancel = nullptr;
    std::unique_ptr<THFSThdRecordsStorage> FThdStorage;
    std::unique_ptr<THFSDirRecordsStorage> FDirStorage;
    std::unique_ptr<THFSFileRecordsStorage> FFileStorage;
    std::unique_ptr<TWideStringStorage> FNamesStorage;     // file and folder names
    std::unique_ptr<TWideStringStorage> FThdNamesStorage;  // thread names

    TEngineProgress FOnProgress;
    bool* FCancel = nullptr;
    uint32_t FBytesPerSector = 512;
    uint32_t FDiskSectors = 0;
    int64_t FCurPos = 0;

private:
    struct TNodeWalk;
    // Reads the items of one node list of the scan result that lie in P.
    // IsRemoved: the node is no longer part of the catalog tree.
    void GetCatItems(THFSFilesPartition& P, const THFSBTCatCmmnLeafNode& Node, bool IsUnknown, bool IsRemoved,
                     uint32_t Sector);
};

// ---- template bodies ----

template <class T>
void SortHFSRecords(std::vector<T*>& Records, int32_t (*Compare)(void*, void*)) {
    std::sort(Records.begin(), Records.end(), [Compare](T* A, T* B) { return Compare(A, B) < 0; });
}

template <class T>
int32_t FindFirstHFSRecord(const std::vector<T*>& Records, const void* Value, int32_t (*Compare)(void*, void*)) {
    auto it = std::lower_bound(Records.begin(), Records.end(), Value, [Compare](T* Item, const void* V) {
        return Compare(const_cast<void*>(V), Item) > 0;
    });
    if (it == Records.end() || Compare(const_cast<void*>(Value), *it) != 0) return -1;
    return int32_t(it - Records.begin());
}
