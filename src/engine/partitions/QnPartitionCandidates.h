// The candidate partitions a search ends with, as nodes under TPartitions:
// the list that holds them in rank order, the FAT, NTFS and RAW candidates,
// and the criteria vectors of the best layout.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/QnBaseClasses.h"
#include "engine/partitions/QnPartitionsTypes.h"

class TPartitions;
class TSR_Partition;

enum TPartitionsLayerType : uint8_t { plTech = 0, plLayer1 = 1, plLayer2 = 2, plLayer3 = 3 };
// A set of layer types: bit (1 << type) for each member.
using TPartitionsLayerTypes = uint8_t;

class TSR_PartitionsList : public TStaticRoot {
    QN_STATIC_CLASS(TSR_PartitionsList, TStaticRoot, CLSCD_PartitionsList, 0, "Partitions List")
    int32_t PartitionsCount() const { return GetChildrensCount(); }
    // Child Index as a candidate; nullptr when it is another node.
    TSR_Partition* GetPartitions(int32_t Index) const;
};

class TSR_Partition : public TStaticRoot {
    QN_STATIC_CLASS(TSR_Partition, TStaticRoot, CLSCD_Partition, 0, "Partition")
    // The first sector of the data area.
    virtual uint32_t GetDataAreaStartSector() const { return 0; }
    // Computes the volume's start and size below Limit; true when it has
    // them, Limit then being the volume's start.
    virtual bool CalcParameters(TPartitions* Partitions, int64_t& Limit, bool Force);

    void SaveToStream(TStream& Stream) override;
    void LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) override;

    void InitValues(int32_t PartitionNumber, uint32_t Flags, const TPartitionTable& PartTab, uint32_t VolumeStart,
                    uint32_t VolumeSize, uint32_t VisibleWeight, int32_t BitmapIndex);
    // The nearest owner that is a TPartitions; nullptr when there is none.
    TPartitions* GetPartitions() const;

    uint32_t Flags() const { return FFlags; }
    int32_t PartitionNumber() const { return FPartitionNumber; }
    uint32_t VolumeStart() const { return FVolumeStart; }
    uint32_t VolumeSize() const { return FVolumeSize; }
    uint32_t VisibleWeight() const { return FVisibleWeight; }
    int32_t CriterionsBitmapIndex() const { return FBitmapIndex; }
    const TPartitionTable& PartTab() const { return FPartTab; }
    uint32_t DataAreaStartSector() const { return GetDataAreaStartSector(); }
    // 0 (visible weight 1) to 100 (MAX_VISIBLE_WEIGHT).
    double GetRank() const;
    TPartitionsLayerTypes Layer() const;

    bool GetSelected() const { return (FFlags & PRT_SELECTED) != 0; }
    bool GetSelectedByTech() const { return (FFlags & PRT_SELECTED_BY_TECH) != 0; }
    bool GetParamsLocked() const { return (FFlags & PRT_PARAMS_LOCKED) != 0; }
    bool GetHavePartitionTable() const { return (FFlags & PRT_HAVE_PART_TAB) != 0; }
    void AddFlags(uint32_t Bits) { FFlags |= Bits; }
    void SetParamsLocked(bool Value);
    void SetSelectedByTech(bool Value);
    // A change of the selection recomputes the selected candidates of the
    // owning TPartitions.
    void SetSelected(bool Value);

protected:
    // Recomputes the candidate for Value clusters: the saved state comes back
    // when that fails, and the lock stays as it was in every case.
    void RecalcForTotalClusters(int64_t Limit);

    int32_t FPartitionNumber = 0;
    uint32_t FFlags = 0;
    TPartitionTable FPartTab;
    uint32_t FVolumeStart = 0;
    uint32_t FVolumeSize = 0;
    uint32_t FVisibleWeight = 0;
    int32_t FBitmapIndex = -1;
};

class TSR_FATPartition : public TSR_Partition {
    QN_STATIC_CLASS(TSR_FATPartition, TSR_Partition, CLSCD_FATPartition, 1, "FAT Partition")
    uint32_t GetDataAreaStartSector() const override { return FSecondClust; }
    bool CalcParameters(TPartitions* Partitions, int64_t& Limit, bool Force) override;
    void SaveToStream(TStream& Stream) override;
    void LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) override;

    void InitializeFromPossiblePartition(const TFATPossiblePartition& Possible, int32_t Number);
    std::string GetFileSystemStr() const;
    bool GetFoundFAT1() const { return (FFlags & FAT_PRT_FOUND_FAT1) != 0; }
    bool GetFoundFAT2() const { return (FFlags & FAT_PRT_FOUND_FAT2) != 0; }
    bool GetHaveBootRecord() const { return (FFlags & FAT_PRT_HAVE_BOOT_MASK) != 0; }
    // Places a FAT copy, lowered so that it ends inside the item; nothing
    // without an owning TPartitions.
    void SetFirstFAT(uint32_t Value);
    void SetSecondFat(uint32_t Value);
    bool GetUseFirstFAT() const { return (FFlags & FAT_PRT_USE_FAT1) != 0 && FFirstFat != 0; }
    bool GetUseSecondFAT() const { return (FFlags & FAT_PRT_USE_FAT2) != 0 && FSecondFat != 0; }
    void SetUseFirstFAT(bool Value);
    void SetUseSecondFAT(bool Value);
    void SetTotalClusters(uint32_t Value);

    uint32_t FFirstFat = 0, FSecondFat = 0;
    uint32_t FFatSize = 0;

    uint32_t FSectPerClust = 0;
    uint32_t FSecondClust = 0;
    uint32_t FTotalClusters = 0;
    TFATBootRecord FBoot;
    uint32_t FFoldersWeight = 0, FFilesWeight = 0;
    uint32_t FSectPerClust_Log2 = 0;
    uint32_t FMaxClustersFromFATs = 0;
};

class TSR_NTFSPartition : public TSR_Partition {
    QN_STATIC_CLASS(TSR_NTFSPartition, TSR_Partition, CLSCD_NTFSPartition, 0, "NTFS Partition")
    uint32_t GetDataAreaStartSector() const override { return FZeroLCN; }
    bool CalcParameters(TPartitions* Partitions, int64_t& Limit, bool Force) override;
    void SaveToStream(TStream& Stream) override;
    void LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) override;

    void InitializeFromPossiblePartition(const TNTFSPossiblePartition& Possible, int32_t Number);
    bool GetHaveBootRecord() const { return (FFlags & NTFS_PRT_FROM_BOOT_MASK) != 0; }
    bool GetUseMFT() const { return (FFlags & NTFS_PRT_USE_MFT) != 0; }
    bool GetUseMFTasFilesFilter() const { return (FFlags & NTFS_PRT_USE_MFT_FILTER) != 0; }
    void SetUseMFT(bool Value);
    void SetUseMFTasFilesFilter(bool Value);
    void SetTotalClusters(uint32_t Value);

    uint32_t FZeroLCN = 0;
    uint32_t FSectPerClust = 0, FSectPerClust_Log2 = 0;
    uint32_t FTotalClusters = 0;
    uint32_t FSectPerFile = 0;
    uint32_t FMFT = 0;
    TNTFSBootRecord_ FBoot;
    uint32_t FLogFile = 0, FLogWeight = 0;
    uint32_t FAttrDef = 0, FAttrDefWeight = 0;
    uint32_t FUpCase = 0, FUpCaseWeight = 0;
    uint32_t FVolumeSizeFromFiles = 0;
    uint32_t FFoldersWeight = 0, FFilesWeight = 0;
};

// Raw-file recovery over an area without a usable file system.
class TSR_RAWPartition : public TSR_NTFSPartition {
    QN_STATIC_CLASS(TSR_RAWPartition, TSR_NTFSPartition, CLSCD_RawPartition, 0, "RAW Partition")
};

class TSL_LayerCriterions : public TStaticLeaf {
    QN_STATIC_CLASS(TSL_LayerCriterions, TStaticLeaf, CLSCD_LayerCriterions, 0, "Layer Criterions")
    void SaveToStream(TStream& Stream) override;
    void LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) override;
    void Initialize(const std::vector<TCriterionsRecord>& Criterions) { FCriterions = Criterions; }
    int32_t CriterionsCount() const { return int32_t(FCriterions.size()); }
    const TCriterionsRecord& Criterions(int32_t Index) const { return FCriterions[size_t(Index)]; }

    std::vector<TCriterionsRecord> FCriterions;
};
