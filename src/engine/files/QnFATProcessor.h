// The FAT processor: every chosen FAT volume candidate becomes a FAT volume
// of the file tree. Folders are read wherever the scan saw folder sectors,
// linked to their parents by their ".." entries, by the entries that name
// them and by the disk FAT copies; files are then placed cluster by cluster
// in a virtual FAT, deleted ones included.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/base/QnEngineProgress.h"
#include "engine/base/QnStreams64.h"
#include "engine/fat/QnFATfsFolderReader.h"
#include "engine/fat/QnVirtualFAT.h"
#include "engine/files/QnFilesFSNodes.h"
#include "engine/files/QnFilesProcessing.h"

class TRawFileChecker;
class TScanResult;
class TStaticTree;

// What the processor reads of one FAT volume candidate of the partition
// search. The candidate class fills one of these; the fields keep the
// candidate's names so that TSR_FATVolume::InitializeFromFATPartition takes
// the record as it takes the candidate.
struct TFATPartitionInfo {
    bool Selected = true;
    int32_t FPartitionNumber = 0;
    uint32_t FFlags = 0;  // FAT_PRT_* bits
    TPartitionTable FPartTab;
    uint32_t FVolumeStart = 0, FVolumeSize = 0;  // drive-item sectors
    uint32_t FFirstFat = 0, FSecondFat = 0;      // sectors of the copies, 0 when not found
    uint32_t FFatSize = 0;                       // sectors of one copy
    uint32_t FSectPerClust = 0, FSectPerClust_Log2 = 0;
    uint32_t FSecondClust = 0;   // sector of cluster 2
    uint32_t FTotalClusters = 0;  // entries of one FAT
    TFATBootRecord FBoot;         // Root is the FAT32 root cluster
    uint32_t FFoldersWeight = 0, FFilesWeight = 0;
    double FRank = 0;

    double GetRank() const { return FRank; }
    bool GetUseFirstFAT() const { return (FFlags & FAT_PRT_USE_FAT1) != 0 && FFirstFat != 0; }
    bool GetUseSecondFAT() const { return (FFlags & FAT_PRT_USE_FAT2) != 0 && FSecondFat != 0; }
    bool GetHaveBootRecord() const { return (FFlags & FAT_PRT_HAVE_BOOT_MASK) != 0; }
    bool IsFAT32() const { return (FFlags & FAT_PRT_FAT32) != 0; }
    bool IsFAT16() const { return (FFlags & FAT_PRT_FAT16) != 0; }
    // The geometry a virtual FAT and the cluster arithmetic can be built on:
    // a power-of-two cluster, a data area inside the volume and inside
    // 32-bit sectors, at least one data cluster.
    bool GeometryUsable(uint32_t BytesPerSector) const;
};

using TFATFoldersArray = std::vector<TFATFolderReader*>;

// The options of one build.
struct TFATProcessorOptions {
    int64_t MaxRAWFileSize = 0;
    bool CheckDate = true, CheckTime = true;
    bool ReadWholeCluster = false;
    bool XPCase = false;       // a deleted entry's cluster may have lost its high 16 bits
    bool UseBootRecords = true;  // the candidate list's choice
};

class TFATProcessor : public TBASEProcessor {
public:
    // Every reader and virtual FAT of one candidate, owned by the processor
    // until the tree is made.
    struct TFATPrtData {
        const TFATPartitionInfo* Prt = nullptr;
        TFATFolderReader* Root = nullptr;
        TFATFoldersArray Meat;     // folder clusters not starting with "." and ".."
        TFATFoldersArray Folders;  // folder first clusters, then artefacts and leftover meat; may hold nullptr
        std::unique_ptr<TVirtualFAT> VFAT;
        uint32_t FAT1_Errors = 0, FAT2_Errors = 0;
        TFATFolderReader* UnknownFolder = nullptr;  // "Lost Folders"
        TFATFoldersArray AdditionalFolders;
        TFATFolderReader* RawRoot = nullptr;
        TFATFoldersArray RawFolders;
        uint32_t Tag = 0;
    };

    TFATProcessor() = default;
    ~TFATProcessor() override;

    // Builds one FAT volume per selected candidate under Files. Nothing is
    // done when Files, ScanResult or DiskStream is missing or Cancel is set.
    // On return the volumes are children of Files; after a cancel the
    // processor has cleared itself and added none.
    void ProcessFATPartitions(TStaticTree* Files, TStream64* DiskStream, TScanResult* ScanResult,
                              const std::vector<TFATPartitionInfo>& Partitions, const TFATProcessorOptions& Options,
                              const TEngineProgress& OnProgress, bool& Cancel);

    void Clear() override;

    // The steps, public so that the tests can look between them.
    void SelectFATPartitions(const std::vector<TFATPartitionInfo>& Partitions, uint32_t BytesPerSector);
    void ReadFoldersAndMeat(TStream64* DiskStream, TScanResult* ScanResult);
    void BuildFoldersTree();
    void PrepareVirtualFATs(TStream64* DiskStream);
    // Reads the clusters that live folder entries name and that live folders'
    // chains reach, where the scan did not take them for folder sectors.
    void ReadNamedFolderClusters(TStream64* DiskStream);
    void LinkMeatToFoldersUsingFAT();
    void LinkFolders();
    void FinalizeMeat();
    void BreakCirclesInTree();
    void CustomizeTree();
    void BuildFilesLayout(TStream64* DiskStream, TScanResult* ScanResult);
    void CreateStaticTree(TStaticTree* Files);

    std::vector<TFATPrtData>& Partitions() { return FPartitions; }
    // The options the steps use; ProcessFATPartitions sets them itself.
    void SetOptions(const TFATProcessorOptions& Options) { FOptions = Options; }

    // A raw file descriptor of the layout step and the item it came from.
    // The step owns the descriptor until a raw folder takes it.
    struct TFATRawFile {
        std::unique_ptr<TFATFileDescriptor> D;
        TSR_RawFileType* Type = nullptr;
        TRawFileChecker* Checker = nullptr;
        uint8_t Kind = 0;     // the item's TRawItemKind
        TRunOffsets Offsets;  // a run-list item: each mapped run's cluster offset in the file
        TRunList Mapped;      // a run-list item: its runs as volume clusters
    };
    using TFATRawFiles = std::vector<TFATRawFile>;

    // Completes the mapped runs of a fragmented raw item: the clusters its
    // offsets say are missing between two runs are taken from the space
    // between them, free clusters and those of deleted or raw files first.
    // Answers the clusters of Result. A gap of more than Budget clusters is
    // not searched but filled with the clusters just before the next run;
    // Budget goes down by the clusters searched.
    static uint32_t BuildRAWFileRunList(const TRunList& RunList, const TRunOffsets& Offsets, const TVirtualFAT& VFAT,
                                        TRunList& Result, uint64_t& Budget);

    static void MergeFATFoldersArrays(TFATFoldersArray& A, TFATFoldersArray& B);
    static void MarkDeletedAndUnknownNodes(TFATFolderReader* Folder, bool Deleted, bool Unknown);

private:
    bool Report(int32_t Code, int64_t Max, int64_t Position);
    // One folder cluster of P read from Sector; nullptr when it holds nothing.
    TFATFolderReader* ReadFolderCluster(TStream64* DiskStream, const TFATPartitionInfo& P, uint32_t Sector,
                                        uint32_t Cluster);
    // The clusters a directory entry may name: its own and, with XPCase for
    // a deleted one below 0x10000, those with the lost high words.
    void ClusterCandidates(const TFATFileDescriptor& D, uint32_t TotalClusters, std::vector<uint32_t>& Out) const;
    void SearchAndLinkFoldersByDescriptors(uint32_t TotalClusters, TFATFoldersArray& Orphans,
                                           TFATFolderReader* Folder);
    void SearchAndLinkLostFolders(TFATPrtData& E, TFATFoldersArray& Orphans, TFATFolderReader* Folder);
    void BuildEntryLayout(TFATPrtData& E, TStream64* DiskStream, TScanResult* ScanResult, int64_t& Cur,
                          int64_t Max);
    // The raw items at cluster starts of E's data area with a checker.
    uint32_t CountRawItems(const TFATPrtData& E, TScanResult* ScanResult) const;
    // Brings the raw items of E's data area into the layout: raw file
    // descriptors where no directory entry covers the item, reserved and
    // cross-linked marks where one may. Types: the file types met, in the
    // order of the walk. Answers true on cancel.
    bool BringInRawItems(TFATPrtData& E, TScanResult* ScanResult, TFATFileDescriptorsArray& Files,
                         TFATRawFiles& Raw, std::vector<TSR_RawFileType*>& Types, int64_t& Cur, int64_t Max);
    // A raw file's mapped runs completed from the free space around them.
    uint32_t CompleteRawRunList(const TFATRawFile& R, const TVirtualFAT& VFAT, TRunList& Result);
    // The last layout pass for a raw file without clusters yet.
    void PlaceRawFile(TFATRawFile& R, TVirtualFAT& VFAT, uint32_t MaxClusters);
    // "Raw Files" with its type, sub-type and range folders. Answers true on cancel.
    bool BuildRawFolders(TFATPrtData& E, TStream64* DiskStream, TFATRawFiles& Raw,
                         const std::vector<TSR_RawFileType*>& Types, int64_t& Cur, int64_t Max);

    std::vector<TFATPrtData> FPartitions;
    TFATProcessorOptions FOptions;
    uint32_t FBytesPerSector = 512;
    const TEngineProgress* FOnProgress = nullptr;
    bool* FCancel = nullptr;
    bool FLocalCancel = false;
    // Clusters the gap searches of one volume's raw files may still look at.
    uint64_t FGapBudget = 0;
};
