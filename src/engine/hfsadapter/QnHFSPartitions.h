// The HFS and HFS+ part of the partition search: the candidate volumes built
// from the master directory blocks, volume headers, journal headers, B-tree
// header nodes and catalog file records the scan recorded, their merge and
// weights, and the partition node a kept candidate becomes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/hfsadapter/QnHFSScanResult.h"
#include "engine/partitions/QnPartitionCandidates.h"
#include "engine/partitions/QnPartitionsTypes.h"

class TPartitions;

// ---- candidate flags (the low bits of a candidate's flags word) ----

constexpr uint32_t HFS_PRT_FROM_MDB = 0x001;
constexpr uint32_t HFS_PRT_HAS_TWO_MDB = 0x002;
constexpr uint32_t HFS_PRT_FROM_FIRST_VH = 0x004;
constexpr uint32_t HFS_PRT_FROM_SECOND_VH = 0x008;
constexpr uint32_t HFS_PRT_FROM_JOURNAL = 0x010;
constexpr uint32_t HFS_PRT_FROM_HEADERS = 0x020;
constexpr uint32_t HFS_PRT_FROM_RAW_FILES = 0x040;
constexpr uint32_t HFS_PRT_HAS_HFS_WRAPPER = 0x080;
constexpr uint32_t HFS_PRT_HAS_PARTITION_RECORD = 0x100;
constexpr uint32_t HFS_PRT_FILES_FROM_BTREE_ONLY = 0x200;

// Progress positions one raw file type is worth.
constexpr int64_t ProgressPrtMult = 50;
// The most allocation blocks an HFS volume has.
constexpr uint32_t HFS_MAX_CLUSTERS = 65535;

enum THFSPartitionType : uint8_t { ptHFS = 0, ptHFSPlus = 1 };

// One candidate volume. The record pointers point into the scan result's
// records and are valid only while it lives.
struct THFSTempPartition {
    uint32_t flags = 0;
    THFSPartitionType fsType = ptHFS;
    uint32_t creationDate = 0;
    uint32_t startSector = 0;
    uint32_t zeroLCN = 0;  // sector of allocation block 0
    uint32_t SPC = 0;      // sectors per allocation block
    uint32_t totalClusters = 0;
    int32_t journalCount = 0;
    int32_t btreeCount = 0;
    uint32_t maxFileLCN = 0;
    uint32_t filesMatch = 0;
    const THFSMDBRecord* wrapperMDB = nullptr;
    const TApplePartitionSRRecord* PartitionRecord = nullptr;
    uint32_t minVolumeSize = 0;
    uint32_t VolumeSize_Boot = 0;
    uint32_t VolumeSize_PrtTab = 0;
    uint32_t VolumeSize_WrapperMDB = 0;
    double DWeight = 0;
    uint32_t VWeight = 0;
    int32_t BitmapIndex = -1;
    // The first MDB (HFS) or first volume header (HFS+), and the alternate.
    const void* firstHdr = nullptr;
    const void* lastHdr = nullptr;
    const THFSMDBRecord* FirstMDB() const { return static_cast<const THFSMDBRecord*>(firstHdr); }
    const THFSMDBRecord* LastMDB() const { return static_cast<const THFSMDBRecord*>(lastHdr); }
    const THFSPlusVHRecord* FirstVH() const { return static_cast<const THFSPlusVHRecord*>(firstHdr); }
    const THFSPlusVHRecord* LastVH() const { return static_cast<const THFSPlusVHRecord*>(lastHdr); }
};
using THFSTempPartitions = std::vector<std::unique_ptr<THFSTempPartition>>;

// The evidence weight W of a flags word and the detection weight of a
// candidate from it and the candidate's counts.
uint32_t HFSFlagsWeight(uint32_t Flags);
double HFSDetectionWeight(uint32_t Flags, uint32_t FilesMatch, int32_t JournalCount, int32_t BTreeCount);
// Fills the four volume sizes and the detection weight of P.
void HFSCalcSizesAndWeight(THFSTempPartition& P, bool UseBootRecords, uint32_t DiskSectors);

// ---- placing volumes by catalog file records against signature hits ----

struct TMatchPartition {
    uint32_t ZeroLCN = 0;
    uint8_t SectPerClust = 0;
    int32_t Weight = 0;
    // Whether the catalog records that placed it are HFS+ ones.
    bool HFSPlus = true;
};
using TMatchPartitions = std::vector<TMatchPartition>;
using TMatchPartitionsPoll = std::vector<TMatchPartitions>;

struct TMatch_Context {
    TMatchPartitionsPoll Partitions;
    int32_t CurRow = 0;
    int32_t MaxRows = 0;
    int32_t MaxPartitions = 0;
    int32_t Threshold = 0;
};

void Match_Initialize(TMatch_Context& Context);
// Hits: the first sectors of a type's signature hits, ascending.
void Match_ProcessFile(uint32_t Sector, uint32_t FirstLCN, uint32_t ClustSize, bool HFSPlus, TMatch_Context& Context,
                       const std::vector<uint32_t>& Hits);
void Match_MergeAndCleanupPartitions(TMatch_Context& Context, int32_t Threshold);
// At most 12 positions, heaviest first.
TMatchPartitions Match_Finalize(TMatch_Context& Context);

// ---- the partition node ----

enum THFSPrtValidItem : uint8_t {
    viWrapperMDB = 0,
    viPrtRecord = 1,
    viFirstMDB = 2,
    viLastMDB = 3,
    viFirstVH = 4,
    viLastVH = 5
};
// A set of THFSPrtValidItem, bit n for item n.
using THFSPrtValidItems = uint8_t;

class TSR_HFSPartition : public TSR_Partition {
    QN_STATIC_CLASS(TSR_HFSPartition, TSR_Partition, CLSCD_HFSPartition, 0, "HFS(+) Partition")
    uint32_t GetDataAreaStartSector() const override { return FZeroLCN; }
    bool CalcParameters(TPartitions* Partitions, int64_t& Limit, bool Force) override;
    void SaveToStream(TStream& Stream) override;
    void LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) override;

    void InitializeFromTempPrt(const THFSTempPartition& PT, int32_t PartitionNo);

    THFSPartitionType FSType() const { return FFSType; }
    std::string GetFSTypeStr() const { return FFSType == ptHFSPlus ? "HFS+" : "HFS"; }
    THFSPrtValidItems GetValidItems() const;
    bool GetFilesFromBTreeOnly() const { return (FFlags & HFS_PRT_FILES_FROM_BTREE_ONLY) != 0; }
    void SetFilesFromBTreeOnly(bool Value);
    uint32_t TotalClusters() const { return FTotalClusters; }
    // Resizes the volume to Value allocation blocks when that still gives a
    // volume; otherwise the parameters stay as they were.
    void SetTotalClusters(uint32_t Value);

    THFSPartitionType FFSType = ptHFS;
    uint32_t FCreationDate = 0;
    uint32_t FZeroLCN = 0;
    uint32_t FSPC = 0;
    uint32_t FTotalClusters = 0;
    int32_t FJournalCount = 0;
    int32_t FBtreeCount = 0;
    uint32_t FMaxFileLCN = 0;
    uint32_t FFilesMatch = 0;
    THFSMDBRecord FWrapperMDB;
    TApplePartitionSRRecord FPartitionRecord;
    uint32_t FMinVolumeSize = 0;
    uint32_t FVolumeSize_Boot = 0;
    uint32_t FVolumeSize_PrtTab = 0;
    uint32_t FVolumeSize_WrapperMDB = 0;
    THFSMDBRecord FFirstMDB, FLastMDB;
    THFSPlusVHRecord FFirstVH, FLastVH;
};

// ---- the partitions adapter ----

class THFSPartitionsAdapter : public TCustomPartitionsAdapter {
public:
    explicit THFSPartitionsAdapter(TPartitions* Owner) : TCustomPartitionsAdapter(Owner) {}
    // The class reference the HFS file-system adapter hands out.
    static std::unique_ptr<TCustomPartitionsAdapter> Make(TPartitions* Owner);

    int32_t GetPartitionsCount() const override { return int32_t(FPrts.size()); }
    double GetMaxDWeight() const override;
    double GetDWeight(int32_t Index) const override { return FPrts[size_t(Index)]->DWeight; }
    uint32_t GetVisibleWeight(int32_t Index) const override { return FPrts[size_t(Index)]->VWeight; }
    void SetVisibleWeight(int32_t Index, uint32_t Value) override { FPrts[size_t(Index)]->VWeight = Value; }
    uint32_t GetZeroCluster(int32_t Index) const override { return FPrts[size_t(Index)]->zeroLCN; }
    uint32_t GetFlags(int32_t Index) const override { return FPrts[size_t(Index)]->flags; }
    void SetFlags(int32_t Index, uint32_t Value) override { FPrts[size_t(Index)]->flags = Value; }
    uint32_t AdapterId() const override { return HFS_SCAN_ADAPTER_ID; }
    void SearchPartitions(TScanResult& ScanResult, bool& Cancel, const TEngineProgress& OnProgress) override;
    int64_t CalcCriterion(TCriterionsRecord& CR, int32_t Partition, int64_t Limit, int32_t PrtGroup) override;
    void SetPrtBitmapIndex(int32_t Index, int32_t Value) override { FPrts[size_t(Index)]->BitmapIndex = Value; }
    void CreatePartitionNode(TSR_PartitionsList& Owner, int32_t PrtIndex, int32_t PartitionNo) override;
    bool InitializePrtFromQuickScan(TSR_PartitionsList& Owner, TScanResult& Info) override;

    const THFSTempPartitions& Partitions() const { return FPrts; }
    THFSTempPartitions& Partitions() { return FPrts; }
    void ClearArray() { FPrts.clear(); }

private:
    THFSTempPartitions FPrts;
};

// Registers TSR_HFSPartition; a second call does nothing.
void RegisterHFSPartitionsClasses();
