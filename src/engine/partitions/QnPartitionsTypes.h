// What travels between the stages of the partition search: the evidence
// records of possible FAT and NTFS partitions with their flag bits, the
// criteria vector of a layout, and the interface through which the file
// systems of the registered adapters contribute their own candidates.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/base/QnEngineProgress.h"
#include "engine/files/QnFilesFSNodes.h"
#include "engine/scan/QnScanResultNodes.h"

class TPartitions;
class TScanResult;
class TSR_PartitionsList;

// ---- flag bits (a candidate node keeps them in its Flags) ----
// The bits the volumes of the file trees read too (the use-FAT and use-$MFT
// bits, FAT16/FAT32, the boot-record masks, PRT_HAVE_PART_TAB) come with them.

constexpr uint32_t FAT_PRT_FROM_FOLDERS = 0x1;
constexpr uint32_t FAT_PRT_FROM_BOOT32 = 0x2;
constexpr uint32_t FAT_PRT_FROM_BOOT16 = 0x4;
constexpr uint32_t FAT_PRT_FROM_BOOT12 = 0x8;
constexpr uint32_t FAT_PRT_FROM_BOOT32_COPY = 0x10;
constexpr uint32_t FAT_PRT_FROM_FILES = 0x20;
constexpr uint32_t FAT_PRT_FOUND_FAT1 = 0x40;
constexpr uint32_t FAT_PRT_FOUND_FAT2 = 0x80;

constexpr uint32_t NTFS_PRT_FROM_FIRST_BOOT = 0x1;
constexpr uint32_t NTFS_PRT_FROM_LAST_BOOT = 0x2;
constexpr uint32_t NTFS_PRT_FROM_MFT_PAIR = 0x4;
constexpr uint32_t NTFS_PRT_FROM_MFT_SINGLE = 0x8;
constexpr uint32_t NTFS_PRT_FROM_MFT_MIRR = 0x10;
constexpr uint32_t NTFS_PRT_FROM_INDX = 0x20;
constexpr uint32_t NTFS_PRT_FROM_FIRST_RSTR = 0x40;
constexpr uint32_t NTFS_PRT_FROM_SECOND_RSTR = 0x80;
constexpr uint32_t NTFS_PRT_FROM_FILES = 0x100;

constexpr uint32_t PRT_RAW_PARTITION = 0x800000;
constexpr uint32_t PRT_PARAMS_LOCKED = 0x2000000;
constexpr uint32_t PRT_SELECTED_BY_TECH = 0x4000000;
constexpr uint32_t PRT_SELECTED = 0x8000000;
constexpr uint32_t PRT_LAYER3 = 0x10000000;
constexpr uint32_t PRT_LAYER2 = 0x20000000;
constexpr uint32_t PRT_LAYER1 = 0x40000000;
constexpr uint32_t PRT_EXCLUDE_FROM_ANALYSIS = 0x80000000;

// The weight the heaviest candidate is shown with.
constexpr uint32_t MAX_VISIBLE_WEIGHT = 1u << 30;

// ---- possible partitions ----

struct TFATPossiblePartition {
    uint32_t Flags = 0;
    uint32_t SC = 0;   // sector of cluster 2, the first sector of the data area
    uint32_t SPC = 0;  // sectors per cluster
    uint32_t FAT1 = 0, FAT2 = 0;  // first sector of each FAT copy, 0 when not found
    TFATBootRecord Boot;
    TPartitionTable PartTab;
    uint32_t VolumeSize = 0;
    uint32_t FilesWeight = 0;
    uint32_t FoldersWeight = 0;
    double DWeight = 0;
    uint32_t VisibleWeight = 0;
    uint32_t MaxClustersFromFATs = 0;
};
using PFATPossiblePartition = TFATPossiblePartition*;

struct TNTFSPossiblePartition {
    uint32_t Flags = 0;
    uint32_t ZC = 0;   // sector of logical cluster 0, the volume start
    uint32_t SPC = 0;
    const TNTFSSysFile* MFT = nullptr;
    const TNTFSSysFile* LogFile = nullptr;
    uint32_t LogWeight = 0;
    const TNTFSSysFile* AttrDef = nullptr;
    uint32_t AttrDefWeight = 0;
    const TNTFSSysFile* UpCase = nullptr;
    uint32_t UpCaseWeight = 0;
    TNTFSBootRecord_ Boot;
    TPartitionTable PartTab;
    uint32_t VolumeSize = 0;
    uint32_t VolumeSizeFromFiles = 0;
    uint32_t IndexWeight = 0;
    uint32_t FilesWeight = 0;
    double DWeight = 0;
    uint32_t VisibleWeight = 0;
};
using PNTFSPossiblePartition = TNTFSPossiblePartition*;

// The lists own their records: a record is freed with the list or when it
// is taken out of it.
using TFATPossiblePartitions = std::vector<std::unique_ptr<TFATPossiblePartition>>;
using TNTFSPossiblePartitions = std::vector<std::unique_ptr<TNTFSPossiblePartition>>;

// Candidate order of both kinds: ascending data start (SC or ZC), then SPC.
inline bool FATCandidateLess(const std::unique_ptr<TFATPossiblePartition>& A,
                             const std::unique_ptr<TFATPossiblePartition>& B) {
    return A->SC != B->SC ? A->SC < B->SC : A->SPC < B->SPC;
}
inline bool NTFSCandidateLess(const std::unique_ptr<TNTFSPossiblePartition>& A,
                              const std::unique_ptr<TNTFSPossiblePartition>& B) {
    return A->ZC != B->ZC ? A->ZC < B->ZC : A->SPC < B->SPC;
}

// Runs Stage, which fills List; when it raises, List is emptied (its records
// freed) before the exception passes on.
template <class TList, class TStage>
void RunPartitionsStage(TList& List, TStage&& Stage) {
    try {
        Stage();
    } catch (...) {
        List.clear();
        throw;
    }
}

// The criteria vector of one layout of candidates.
struct TCriterionsRecord {
    double A = 0, B = 0, C = 0, D = 0, E = 0, F = 0, J = 0;
    uint32_t Bitmap = 0;
    bool operator==(const TCriterionsRecord&) const = default;
};

// ---- partitions adapters ----

// A file system's partition candidates. The partition search makes one per
// registered file-system adapter for each search and frees it at its end.
class TCustomPartitionsAdapter {
public:
    explicit TCustomPartitionsAdapter(TPartitions* Owner) : FOwner(Owner) {}
    virtual ~TCustomPartitionsAdapter() = default;
    TCustomPartitionsAdapter(const TCustomPartitionsAdapter&) = delete;
    TCustomPartitionsAdapter& operator=(const TCustomPartitionsAdapter&) = delete;

    virtual int32_t GetPartitionsCount() const = 0;
    // The largest raw weight of its candidates; 0 when it has none.
    virtual double GetMaxDWeight() const = 0;
    virtual double GetDWeight(int32_t Index) const = 0;
    virtual uint32_t GetVisibleWeight(int32_t Index) const = 0;
    virtual void SetVisibleWeight(int32_t Index, uint32_t Value) = 0;
    // The candidate's start sector.
    virtual uint32_t GetZeroCluster(int32_t Index) const = 0;
    virtual uint32_t GetFlags(int32_t Index) const = 0;
    virtual void SetFlags(int32_t Index, uint32_t Value) = 0;
    virtual uint32_t AdapterId() const = 0;
    // Builds its candidates from the scan result; may set Cancel.
    virtual void SearchPartitions(TScanResult& ScanResult, bool& Cancel, const TEngineProgress& OnProgress) = 0;
    // Adds candidate Index to a layout's criteria vector when it fits below
    // Limit and answers its start sector as the new limit, else -1.
    virtual int64_t CalcCriterion(TCriterionsRecord& Record, int32_t Index, int64_t Limit, int32_t RankClass) = 0;
    virtual void SetPrtBitmapIndex(int32_t Index, int32_t Value) = 0;
    // Adds the node of candidate Index, numbered Number, to List.
    virtual void CreatePartitionNode(TSR_PartitionsList& List, int32_t Index, int32_t Number) = 0;
    // True after making, in List, the one candidate a quick scan of its own
    // file system implies; false when the quick scan was not of it.
    virtual bool InitializePrtFromQuickScan(TSR_PartitionsList& List, TScanResult& ScanResult) = 0;

    int32_t PartitionsCount() const { return GetPartitionsCount(); }
    double MaxDWeight() const { return GetMaxDWeight(); }
    TPartitions* Owner() const { return FOwner; }

protected:
    TPartitions* FOwner;
};

using TPartitionsAdapters = std::vector<std::unique_ptr<TCustomPartitionsAdapter>>;
