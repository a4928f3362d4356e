// The NTFS processor: turns the NTFS and raw volume candidates the user kept
// into recovered volumes. It works only from what the sector scan stored (the
// FILE records, extension records, folder records, system files and index
// buffers with their sectors) and from the drive item read through the disk
// stream; it never walks a live file system. Per candidate it reads the
// records, checks their size, finds their own record numbers, joins the
// extension records to their base records, finishes the data streams, links
// the readers into a folder tree, marks cross-links and fills the cluster
// layouts, and finally turns the reader trees into file-tree nodes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/base/QnEngineProgress.h"
#include "engine/base/QnStreams64.h"
#include "engine/files/QnFilesFSNodes.h"
#include "engine/files/QnFilesProcessing.h"
#include "engine/files/QnRawFilesProcessing.h"
#include "engine/ntfs/QnNTfsFileReader.h"
#include "engine/scan/QnScanResultFind.h"
#include "engine/scan/QnScanResultNodes.h"
#include "platform/Types.h"

class TScanResult;
class TStaticTree;

// The user's choice of a candidate.
constexpr uint32_t PRT_SELECTED = 0x08000000;

// What the processor reads of one NTFS (or raw) volume candidate: the
// generic candidate fields, the NTFS geometry and the candidate's options.
// The partition search's candidate classes fill one per candidate; the
// volume node copies it as it copies a candidate (InitializeFromNTFSPartition).
struct TNTFSPartitionInfo {
    int32_t FPartitionNumber = 0;
    uint32_t FFlags = 0;  // PRT_* and NTFS_PRT_* bits
    TPartitionTable FPartTab;
    uint32_t FVolumeStart = 0;  // drive-item sectors
    uint32_t FVolumeSize = 0;
    double FRank = 0;
    uint32_t FZeroLCN = 0;  // drive-item sector of cluster 0
    uint32_t FSectPerClust = 0;
    uint32_t FSectPerClust_Log2 = 0;
    uint32_t FTotalClusters = 0;
    uint32_t FMFT = 0;  // drive-item sector where the $MFT starts
    TNTFSBootRecord_ FBoot;
    uint32_t FLogWeight = 0, FAttrDefWeight = 0, FUpCaseWeight = 0, FFoldersWeight = 0, FFilesWeight = 0;
    bool Raw = false;  // a candidate of a raw-only recovery

    double GetRank() const { return FRank; }
    bool GetSelected() const { return (FFlags & PRT_SELECTED) != 0; }
    bool GetHaveBootRecord() const { return (FFlags & NTFS_PRT_FROM_BOOT_MASK) != 0; }
    bool GetUseMFT() const { return (FFlags & NTFS_PRT_USE_MFT) != 0; }
    bool GetUseMFTasFilesFilter() const { return (FFlags & NTFS_PRT_USE_MFT_FILTER) != 0; }
};
using TNTFSPartitionInfos = std::vector<TNTFSPartitionInfo*>;

// Everything the processor builds for one candidate. The readers in the
// arrays and under Root belong to the processor until the output step hands
// them to the file-tree nodes; MFT and Prt are not owned.
struct TNTFSPrtData {
    TNTFSPartitionInfo* Prt = nullptr;
    TRunList MFTLayout;     // drive-item sectors of FILE records: runs of adjacent records of one size
    TRunList NFilesLayout;  // clusters of existing files and folders
    TRunList DFilesLayout;  // clusters of deleted files and folders
    TRunList SFilesLayout;  // clusters of the system files' data and index buffers
    WideString VolumeLabel;
    const TNTFSSysFile* MFT = nullptr;
    uint32_t SPF = 0;  // sectors per FILE record, 0 when unknown
    // Sectors of the volume by its own boot record (the candidate's, else
    // the boot sector at its cluster 0 if it fits the candidate); 0 when
    // there is none.
    int64_t BootSectors = 0;
    TNTFSFileReader* Root = nullptr;
    TNTFSFileReader* RawRoot = nullptr;
    TNTFSFileReaderArray RawFiles;
    // The file-type checker of each raw file, at the file's place in RawFiles.
    std::vector<TRawFileChecker*> RawFileCheckers;
    TNTFSFileReaderArray FoldersInRawRoot;
    TNTFSFileReader* UnknownFolder = nullptr;
    TNTFSFileReaderArray UnknownSubNodes;
    TNTFSFileReaderArray Files;
    TNTFSFileReaderArray Folders;
    TNTFSFileReaderArray ExtRecs;
    int64_t Tag = 0;
};

// A walk over the items of one scan-result list that lie inside a run list
// of clusters. Each item is returned once, in sector order, whatever the
// runs' order or overlaps.
struct TFindSectStruct {
    TRunList RunList;  // sorted by LCN
    size_t Indx = 0;   // the current run
    uint64_t LCN = 0, Size = 0;  // the current run in drive-item sectors
    uint64_t Next = 0;           // the lowest sector still to return
    const TNTFSPartitionInfo* Prt = nullptr;
    TSR_Nodes* Root = nullptr;
    TScanResultFindItem fi;
};
// The sector of the walk's current item.
uint32_t FindSectSector(const TFindSectStruct& F);
// The first item of Root inside RunList (clusters of Prt); nullptr when none.
void* FindFirstSector(TFindSectStruct& F, TSR_Nodes* Root, const TRunList& RunList, const TNTFSPartitionInfo& Prt);
void* FindNextSector(TFindSectStruct& F);

// The runs of the first piece of SysFile that is neither resident nor
// corrupted and whose upper-cased name equals StreamName upper-cased.
void GetStreamRunList(const TNTFSSysFile& SysFile, const WideString& StreamName, TRunList& RL);
// Sector's distance from the start of Runs (drive-item sectors), counting
// the runs in order; -1 when it lies in none.
int64_t SectorPosInSectorsRuns(uint64_t Sector, const std::vector<std::pair<uint64_t, uint64_t>>& Runs);
// Sectors per FILE record from a boot record's ClustPerFileRec value: V
// below 128 is V clusters; 128..247 is 2^(256 - V) bytes, counted in sectors
// of BytesPerSector (at least one); anything else, or a record larger than
// a FILE record can be, is 0 (unknown).
uint32_t BootRecordSectorsPerFileRecord(uint32_t V, uint32_t SectPerClust, uint32_t BytesPerSector);

class TNTFSProcessor : public TBASEProcessor {
public:
    TNTFSProcessor() = default;
    ~TNTFSProcessor() override;

    // Frees every reader of every candidate and forgets the candidates.
    void Clear() override;

    // The whole build: one volume per selected candidate, created as a child
    // of Files. Nothing happens without a scan result, a volume parent or
    // with Cancel set; a cancel leaves no reader behind (volumes already
    // made stay with Files, whose owner clears them).
    void ProcessNTFSPartitions(TStaticTree* Files, TStream64& Stream, bool& Cancel, const TEngineProgress& OnProgress,
                               int64_t MaxRAWFileSize, const TNTFSPartitionInfos& Partitions, bool UseBootRecords,
                               TScanResult* ScanResult);

    // ---- the steps, in calling order ----
    void SelectNTFSandRAWPartitions(const TNTFSPartitionInfos& Partitions);
    void ReadFileRecords(TStream64& Stream, TScanResult& ScanResult, bool& Cancel, const TEngineProgress& OnProgress);
    // BytesPerSector turns a boot record's record size into sectors. The
    // later steps trust the boot records as UseBootRecords says.
    void FindFileRecordSize(bool UseBootRecords, uint32_t BytesPerSector);
    void FindMFTFileRecordNumbers(TStream64& Stream, TScanResult& ScanResult, bool& Cancel,
                                  const TEngineProgress& OnProgress);
    void LinkExtFileRecordsToOwners(bool& Cancel, const TEngineProgress& OnProgress);
    // Drops the readers with runs past the volume's end (VolumeClusters) or
    // resident data past their record; a kept reader with runs past the
    // candidate's clusters (the drive item ends inside the volume) has
    // those streams marked corrupted.
    void CustomizeDataStreams(uint32_t BytesPerSector, bool& Cancel, const TEngineProgress& OnProgress);
    void BuildTree(bool& Cancel, const TEngineProgress& OnProgress);
    void SearchCrosslinks(bool& Cancel, const TEngineProgress& OnProgress);
    // Turns the raw items inside each candidate into raw files placed in
    // clusters no file of the volume uses, grouped under "Raw Files".
    void ProcessRAWFiles(TStream64& Stream, TScanResult& ScanResult, bool& Cancel, const TEngineProgress& OnProgress,
                         int64_t MaxRAWFileSize);
    void CreateStaticTree(TStaticTree& Files, bool& Cancel, const TEngineProgress& OnProgress);

    // The candidates' data, in candidate order.
    std::vector<TNTFSPrtData>& Partitions() { return FPartitions; }

    // The folder of Folders (sorted by SelfNo) whose SelfNo is ParentFile:
    // the one with the sequence number ParentSeq, else the closest one
    // (the first on a tie); -1 when there is none.
    // The clusters of the candidate's volume: its FTotalClusters, which
    // stop at the end of the drive item, or, when UseBootRecords and the
    // volume's boot record gives more, those of the boot record, as far as
    // 32-bit drive-item sectors reach.
    static uint32_t VolumeClusters(const TNTFSPrtData& D, bool UseBootRecords);

    static int32_t FindParent(const TNTFSFileReaderArray& Folders, uint32_t ParentFile, uint16_t ParentSeq);

    // Lays a raw file out from its mapped runs (Runs, Offsets in clusters):
    // holes between runs of known offset are filled with clusters neither
    // Used nor Deleted holds, then with clusters Used leaves free; what
    // cannot be filled stays sparse, so no file of the volume loses a
    // cluster. Then the file is continued after its last run up to Need
    // clusters (NextRAWFileCluster: limit, 0 none). Answers the clusters.
    static uint32_t BuildRunList(const TRunList& Runs, const TRunOffsets& Offsets, bool& Sparse, TRunList& Result,
                                 uint32_t NextRAWFileCluster, uint32_t TotalClusters, uint32_t Need,
                                 const TBusyClusters& DeletedLayout, const TBusyClusters& UsedLayout);

private:
    std::vector<TNTFSPrtData> FPartitions;
    bool FUseBootRecords = false;  // as FindFileRecordSize was told
};
