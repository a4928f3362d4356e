#include "engine/partitions/QnPartitionCandidates.h"

#include <algorithm>
#include <cmath>

#include "engine/base/QnStreams64.h"
#include "engine/base/QnUtils.h"
#include "engine/partitions/QnPartitions.h"

namespace {

int32_t RoundBitmapIndex(double V) {
    if (!(V > -2147483648.0 && V < 2147483647.0)) return -1;
    return int32_t(std::lround(V));
}

}  // namespace

// ---- TSR_PartitionsList ----

TSR_Partition* TSR_PartitionsList::GetPartitions(int32_t Index) const {
    return dynamic_cast<TSR_Partition*>(GetChildren(Index));
}

// ---- TSR_Partition ----

bool TSR_Partition::CalcParameters(TPartitions*, int64_t& Limit, bool) {
    if (GetParamsLocked()) {
        Limit = FVolumeStart;
        return true;
    }
    return false;
}

void TSR_Partition::SaveToStream(TStream& Stream) {
    TStaticRoot::SaveToStream(Stream);
    StreamWriteInteger(Stream, FPartitionNumber);
    StreamWriteInteger(Stream, FFlags);
    FPartTab.Fields([&](uint32_t& V) { StreamWriteInteger(Stream, V); });
    StreamWriteInteger(Stream, FVolumeStart);
    StreamWriteInteger(Stream, FVolumeSize);
    StreamWriteInteger(Stream, FVisibleWeight);
    StreamWriteInteger(Stream, FBitmapIndex);
}

void TSR_Partition::LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) {
    TStaticRoot::LoadFromStream(Stream, OnGetVersion);
    FPartitionNumber = StreamReadInteger(Stream);
    FFlags = StreamReadCardinal(Stream);
    FPartTab.Fields([&](uint32_t& V) { V = StreamReadCardinal(Stream); });
    FVolumeStart = StreamReadCardinal(Stream);
    FVolumeSize = StreamReadCardinal(Stream);
    FVisibleWeight = StreamReadCardinal(Stream);
    FBitmapIndex = StreamReadInteger(Stream);
}

void TSR_Partition::InitValues(int32_t PartitionNumber, uint32_t Flags, const TPartitionTable& PartTab,
                               uint32_t VolumeStart, uint32_t VolumeSize, uint32_t VisibleWeight, int32_t BitmapIndex) {
    FPartitionNumber = PartitionNumber;
    FFlags = Flags;
    FPartTab = PartTab;
    FVolumeStart = VolumeStart;
    FVolumeSize = VolumeSize;
    FVisibleWeight = VisibleWeight;
    FBitmapIndex = BitmapIndex;
}

TPartitions* TSR_Partition::GetPartitions() const {
    for (TStaticTree* o = GetOwner(); o != nullptr; o = o->GetOwner())
        if (auto* p = dynamic_cast<TPartitions*>(o)) return p;
    return nullptr;
}

void TSR_Partition::SetParamsLocked(bool Value) {
    if (Value)
        FFlags |= PRT_PARAMS_LOCKED;
    else
        FFlags &= ~PRT_PARAMS_LOCKED;
}

void TSR_Partition::SetSelectedByTech(bool Value) {
    if (Value != GetSelectedByTech()) FFlags ^= PRT_SELECTED_BY_TECH;
}

void TSR_Partition::SetSelected(bool Value) {
    if (Value == GetSelected()) return;
    FFlags ^= PRT_SELECTED;
    if (TPartitions* p = GetPartitions()) p->CalcPrtParams();
}

void TSR_Partition::RecalcForTotalClusters(int64_t Limit) {
    TPartitions* owner = GetPartitions();
    const uint32_t locked = FFlags & PRT_PARAMS_LOCKED;
    TMemoryStream64 saved;
    SaveToStream(saved);
    FFlags &= ~PRT_PARAMS_LOCKED;
    bool done = false;
    try {
        done = CalcParameters(owner, Limit, true);
    } catch (...) {
        done = false;
    }
    if (!done) {
        saved.SetPosition(0);
        const uint16_t version = ClassType().GetVersion();
        LoadFromStream(saved, [version](const TStaticClass&) { return version; });
    }
    FFlags = (FFlags & ~PRT_PARAMS_LOCKED) | locked;
}

// ---- TSR_FATPartition ----

bool TSR_FATPartition::CalcParameters(TPartitions* Partitions, int64_t& Limit, bool Force) {
    if (TSR_Partition::CalcParameters(Partitions, Limit, Force)) return true;
    // The sizing of a FAT volume from its evidence is not built yet; until it
    // is, only candidates whose parameters are locked have them.
    FTotalClusters = 0;
    return false;
}

void TSR_FATPartition::SaveToStream(TStream& Stream) {
    TSR_Partition::SaveToStream(Stream);
    for (uint32_t v : {FFirstFat, FSecondFat, FFatSize, FSectPerClust, FSecondClust, FTotalClusters, FFoldersWeight,
                       FFilesWeight})
        StreamWriteInteger(Stream, v);
    StreamWriteInteger(Stream, FBoot.Sector);
    StreamWriteByte(Stream, FBoot.SectPerCluster);
    StreamWriteWord(Stream, FBoot.ReservedSectors);
    StreamWriteInteger(Stream, FBoot.Root);
    StreamWriteInteger(Stream, FBoot.SectorsPerFAT);
    StreamWriteByte(Stream, FBoot.NofFAT);
    StreamWriteInteger(Stream, FBoot.SectorsCnt);
    StreamWriteInteger(Stream, FBoot.SerialNumber);
    StreamWriteInteger(Stream, FMaxClustersFromFATs);
}

void TSR_FATPartition::LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) {
    TSR_Partition::LoadFromStream(Stream, OnGetVersion);
    for (uint32_t* v : {&FFirstFat, &FSecondFat, &FFatSize, &FSectPerClust, &FSecondClust, &FTotalClusters,
                        &FFoldersWeight, &FFilesWeight})
        *v = StreamReadCardinal(Stream);
    FBoot.Sector = StreamReadCardinal(Stream);
    FBoot.SectPerCluster = StreamReadByte(Stream);
    FBoot.ReservedSectors = StreamReadWord(Stream);
    FBoot.Root = StreamReadCardinal(Stream);
    FBoot.SectorsPerFAT = StreamReadCardinal(Stream);
    FBoot.NofFAT = StreamReadByte(Stream);
    FBoot.SectorsCnt = StreamReadCardinal(Stream);
    FBoot.SerialNumber = StreamReadCardinal(Stream);
    FMaxClustersFromFATs = OnGetVersion(StaticClass()) >= 1 ? StreamReadCardinal(Stream) : 0;
    FSectPerClust_Log2 = Log2Int(FSectPerClust);
}

void TSR_FATPartition::InitializeFromPossiblePartition(const TFATPossiblePartition& P, int32_t Number) {
    InitValues(Number, P.Flags, P.PartTab, 0, 0, P.VisibleWeight, RoundBitmapIndex(P.DWeight));
    FFirstFat = P.FAT1;
    FSecondFat = P.FAT2;
    FFatSize = 0;
    FSectPerClust = P.SPC;
    FSectPerClust_Log2 = Log2Int(P.SPC);
    FSecondClust = P.SC;
    FTotalClusters = 0;
    FBoot = P.Boot;
    FFoldersWeight = P.FoldersWeight;
    FFilesWeight = P.FilesWeight;
    FMaxClustersFromFATs = P.MaxClustersFromFATs;
}

void TSR_FATPartition::SetUseFirstFAT(bool Value) {
    FFlags = Value ? FFlags | FAT_PRT_USE_FAT1 : FFlags & ~FAT_PRT_USE_FAT1;
}

void TSR_FATPartition::SetUseSecondFAT(bool Value) {
    FFlags = Value ? FFlags | FAT_PRT_USE_FAT2 : FFlags & ~FAT_PRT_USE_FAT2;
}

void TSR_FATPartition::SetTotalClusters(uint32_t Value) {
    TPartitions* owner = GetPartitions();
    if (Value == FTotalClusters || Value < 3 || owner == nullptr || FSectPerClust == 0) return;
    const int64_t item = owner->DiskSectors();
    const int64_t limit = (item - int64_t(FSecondClust)) / FSectPerClust < Value
                              ? item
                              : (int64_t(Value) - 2) * FSectPerClust + FSecondClust;
    RecalcForTotalClusters(limit);
}

// ---- TSR_NTFSPartition ----

bool TSR_NTFSPartition::CalcParameters(TPartitions* Partitions, int64_t& Limit, bool Force) {
    if (GetParamsLocked()) {
        Limit = FZeroLCN;
        return true;
    }
    FTotalClusters = 0;
    if (Partitions == nullptr || !(Force || GetSelected()) || FZeroLCN >= Limit || FSectPerClust == 0) return false;
    const int64_t start = FZeroLCN;
    int64_t size;
    if ((FFlags & NTFS_PRT_FROM_BOOT_MASK) != 0 && Partitions->GetUseBootRecords()) {
        size = FBoot.TotalSectors;
    } else if (GetHavePartitionTable() && Partitions->GetUsePartTabsForVolumeSizeDetection()) {
        size = Limit - start;
        const std::pair<uint32_t, uint32_t> entries[] = {
            {FPartTab.S1, FPartTab.E1}, {FPartTab.S2, FPartTab.E2}, {FPartTab.S3, FPartTab.E3}, {FPartTab.S4, FPartTab.E4}};
        for (const auto& [s, e] : entries)
            if (s < e && s == FZeroLCN) {
                size = int64_t(e) - s;
                break;
            }
    } else if (FVolumeSizeFromFiles == 0 || !Partitions->GetUseNTFilesForVolumeSizeDetection()) {
        size = Limit - start;
    } else {
        size = FVolumeSizeFromFiles;
    }
    size = std::clamp<int64_t>(size, 0, std::max<int64_t>(int64_t(Partitions->DiskSectors()) - start, 0));
    const int64_t clusters = size / FSectPerClust;
    FTotalClusters = uint32_t(std::min<int64_t>(clusters, UINT32_MAX));
    const uint32_t bps = Partitions->BytesPerSector() != 0 ? Partitions->BytesPerSector() : 512;
    if (clusters == 0 || clusters * FSectPerClust <= 7000000 / bps) return false;
    FVolumeStart = FZeroLCN;
    FVolumeSize = uint32_t(std::min<int64_t>(clusters * FSectPerClust, UINT32_MAX));
    Limit = FZeroLCN;
    return true;
}

void TSR_NTFSPartition::SaveToStream(TStream& Stream) {
    TSR_Partition::SaveToStream(Stream);
    for (uint32_t v : {FZeroLCN, FSectPerClust, FTotalClusters, FSectPerFile, FMFT, FLogFile, FLogWeight, FAttrDef,
                       FAttrDefWeight, FUpCase, FUpCaseWeight, FVolumeSizeFromFiles, FFoldersWeight, FFilesWeight})
        StreamWriteInteger(Stream, v);
    StreamWriteInteger(Stream, FBoot.Sector);
    StreamWriteByte(Stream, FBoot.SectPerCluster);
    StreamWriteInt64(Stream, FBoot.TotalSectors);
    StreamWriteInt64(Stream, FBoot.MFT_LCN);
    StreamWriteInt64(Stream, FBoot.MFTMirr_LCN);
    StreamWriteInteger(Stream, FBoot.ClustPerFileRec);
    StreamWriteInteger(Stream, FBoot.ClustPerIndxBlock);
    StreamWriteInt64(Stream, FBoot.SerialNumber);
}

void TSR_NTFSPartition::LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) {
    TSR_Partition::LoadFromStream(Stream, OnGetVersion);
    for (uint32_t* v : {&FZeroLCN, &FSectPerClust, &FTotalClusters, &FSectPerFile, &FMFT, &FLogFile, &FLogWeight,
                        &FAttrDef, &FAttrDefWeight, &FUpCase, &FUpCaseWeight, &FVolumeSizeFromFiles,
                        &FFoldersWeight, &FFilesWeight})
        *v = StreamReadCardinal(Stream);
    FBoot.Sector = StreamReadCardinal(Stream);
    FBoot.SectPerCluster = StreamReadByte(Stream);
    FBoot.TotalSectors = StreamReadInt64(Stream);
    FBoot.MFT_LCN = StreamReadInt64(Stream);
    FBoot.MFTMirr_LCN = StreamReadInt64(Stream);
    FBoot.ClustPerFileRec = StreamReadCardinal(Stream);
    FBoot.ClustPerIndxBlock = StreamReadCardinal(Stream);
    FBoot.SerialNumber = StreamReadInt64(Stream);
    FSectPerClust_Log2 = Log2Int(FSectPerClust);
}

void TSR_NTFSPartition::InitializeFromPossiblePartition(const TNTFSPossiblePartition& P, int32_t Number) {
    InitValues(Number, P.Flags, P.PartTab, 0, 0, P.VisibleWeight, RoundBitmapIndex(P.DWeight));
    FZeroLCN = P.ZC;
    FSectPerClust = P.SPC;
    FSectPerClust_Log2 = Log2Int(P.SPC);
    FTotalClusters = 0;
    FBoot = P.Boot;
    FLogWeight = P.LogWeight;
    FAttrDefWeight = P.AttrDefWeight;
    FUpCaseWeight = P.UpCaseWeight;
    FVolumeSizeFromFiles = P.VolumeSizeFromFiles;
    FFoldersWeight = P.IndexWeight;
    FFilesWeight = P.FilesWeight;
    FLogFile = P.LogFile != nullptr ? P.LogFile->Sector : 0;
    FAttrDef = P.AttrDef != nullptr ? P.AttrDef->Sector : 0;
    FUpCase = P.UpCase != nullptr ? P.UpCase->Sector : 0;
    if (P.MFT != nullptr) {
        FMFT = P.MFT->Sector;
        FSectPerFile = P.MFT->SectPerFile;
        FFlags |= NTFS_PRT_USE_MFT;
    } else {
        FMFT = 0;
        FSectPerFile = 0;
    }
}

void TSR_NTFSPartition::SetUseMFT(bool Value) {
    FFlags = Value && FMFT != 0 ? FFlags | NTFS_PRT_USE_MFT : FFlags & ~NTFS_PRT_USE_MFT;
}

void TSR_NTFSPartition::SetUseMFTasFilesFilter(bool Value) {
    FFlags = Value && FMFT != 0 ? FFlags | NTFS_PRT_USE_MFT_FILTER : FFlags & ~NTFS_PRT_USE_MFT_FILTER;
}

void TSR_NTFSPartition::SetTotalClusters(uint32_t Value) {
    TPartitions* owner = GetPartitions();
    if (Value == FTotalClusters || Value < 3 || owner == nullptr || FSectPerClust == 0) return;
    const int64_t item = owner->DiskSectors();
    const int64_t limit = (item - int64_t(FZeroLCN)) / FSectPerClust < Value
                              ? item
                              : int64_t(FZeroLCN) + int64_t(Value) * FSectPerClust;
    RecalcForTotalClusters(limit);
}

// ---- TSL_LayerCriterions ----

void TSL_LayerCriterions::SaveToStream(TStream& Stream) {
    TStaticLeaf::SaveToStream(Stream);
    StreamWriteInteger(Stream, int32_t(FCriterions.size()));
    for (const TCriterionsRecord& r : FCriterions) {
        for (double v : {r.A, r.B, r.C, r.D, r.E, r.F, r.J}) StreamWriteDouble(Stream, v);
        StreamWriteInteger(Stream, r.Bitmap);
    }
}

void TSL_LayerCriterions::LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) {
    TStaticLeaf::LoadFromStream(Stream, OnGetVersion);
    FCriterions.clear();
    const int32_t count = StreamReadInteger(Stream);
    // Records are read one by one: a stored count beyond the stream's bytes
    // ends in a read error, never in an allocation of its size.
    for (int32_t i = 0; i < count; ++i) {
        TCriterionsRecord r;
        for (double* v : {&r.A, &r.B, &r.C, &r.D, &r.E, &r.F, &r.J}) *v = StreamReadDouble(Stream);
        r.Bitmap = StreamReadCardinal(Stream);
        FCriterions.push_back(r);
    }
}
