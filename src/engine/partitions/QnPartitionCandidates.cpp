/*
 * Turns the guesses of a partition search into candidate nodes and works out where each volume
 * starts and how large it is. InitializeFromPossiblePartition copies a guess with the volume
 * bounds still zero; CalcParameters fills them in and moves Limit down to the volume's start,
 * ready for a candidate below it. SetTotalClusters turns a cluster count into such a limit and
 * goes through RecalcForTotalClusters, which rolls back on failure by means of the stream methods.
 * Saving and loading must therefore walk the same fields in the same order, base class first.
 */
#include "engine/partitions/QnPartitionCandidates.h"

#include <algorithm>
#include <cmath>

#include "engine/base/QnStreams64.h"
#include "engine/base/QnUtils.h"
#include "engine/partitions/QnPartitions.h"

namespace {

// Rounds up for A >= 0 and B > 0: 513 bytes in sectors of 512 give 2.
int64_t CeilDiv(int64_t A, int64_t B) { return (A + B - 1) / B; }

int32_t RoundBitmapIndex(double V) {
    // Written as a negated range test so that NaN, which fails both comparisons, also answers -1,
    // the value FBitmapIndex has by default. Inside the range the rounded result fits 32 bits.
    if (!(V > -2147483648.0 && V < 2147483647.0)) return -1;
    return int32_t(std::lround(V));
}

}  // namespace

// ---- TSR_PartitionsList ----

TSR_Partition* TSR_PartitionsList::GetPartitions(int32_t Index) const {
    return dynamic_cast<TSR_Partition*>(GetChildren(Index));
}

// ---- TSR_Partition ----

double TSR_Partition::GetRank() const {
    // The logarithm of 0 is minus infinity, so a candidate without weight is given rank 0 here,
    // the same as weight 1.
    if (FVisibleWeight == 0) return 0;
    return 100.0 * std::log10(double(FVisibleWeight)) / std::log10(double(MAX_VISIBLE_WEIGHT));
}

// Each flag becomes the bit of its layer type: layer 1 and layer 3 together give 2 + 8 = 10.
TPartitionsLayerTypes TSR_Partition::Layer() const {
    TPartitionsLayerTypes set = 0;
    if ((FFlags & PRT_SELECTED_BY_TECH) != 0) set |= 1u << plTech;
    if ((FFlags & PRT_LAYER1) != 0) set |= 1u << plLayer1;
    if ((FFlags & PRT_LAYER2) != 0) set |= 1u << plLayer2;
    if ((FFlags & PRT_LAYER3) != 0) set |= 1u << plLayer3;
    return set;
}

// The base class has no geometry to compute from, so it succeeds only when locked, with the stored
// start as the new limit.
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
    // The same Fields visitor drives writing here and reading in LoadFromStream, which keeps the
    // table's order identical on both sides.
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
    // The search begins at the owner and climbs, so the list node between a candidate and its
    // TPartitions is passed over.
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
    // The XOR sets or clears the bit correctly only because the values are known to differ.
    if (Value != GetSelectedByTech()) FFlags ^= PRT_SELECTED_BY_TECH;
}

void TSR_Partition::SetSelected(bool Value) {
    if (Value == GetSelected()) return;
    // The flag flips before the recalculation is asked for, so that the new selection is already
    // in place. Without an owning TPartitions only the flag changes.
    FFlags ^= PRT_SELECTED;
    if (TPartitions* p = GetPartitions()) p->CalcPrtParams();
}

void TSR_Partition::RecalcForTotalClusters(int64_t Limit) {
    TPartitions* owner = GetPartitions();
    const uint32_t locked = FFlags & PRT_PARAMS_LOCKED;
    TMemoryStream64 saved;
    // The call is virtual, so the snapshot also holds the fields of the FAT or NTFS class.
    // CalcParameters overwrites some of them before it can tell that it will fail.
    SaveToStream(saved);
    // A locked candidate would return from CalcParameters at once with its old values, so the lock
    // is lifted for the calculation. Force is passed as true to compute an unselected candidate as
    // well.
    FFlags &= ~PRT_PARAMS_LOCKED;
    bool done = false;
    try {
        done = CalcParameters(owner, Limit, true);
    } catch (...) {
        // An exception counts as a failure, so the snapshot is restored in that case too.
        done = false;
    }
    if (!done) {
        saved.SetPosition(0);
        const uint16_t version = ClassType().GetVersion();
        // The snapshot was written a moment ago in the current layout, so the class's own version
        // is answered. For a FAT candidate that is 1, without which the loader would put 0 in
        // FMaxClustersFromFATs.
        LoadFromStream(saved, [version](const TStaticClass&) { return version; });
    }
    FFlags = (FFlags & ~PRT_PARAMS_LOCKED) | locked;
}

// ---- TSR_FATPartition ----

bool TSR_FATPartition::CalcParameters(TPartitions* Partitions, int64_t& Limit, bool Force) {
    if (GetParamsLocked()) {
        Limit = FVolumeStart;
        return true;
    }
    // Cleared before the tests below, so a candidate that is refused or not selected shows no
    // clusters from an earlier run.
    FTotalClusters = 0;
    if (Partitions == nullptr || !(Force || GetSelected())) return false;
    // The data area starts past the boot sector, the FATs and the root: at
    // least this many 512-byte units in, whatever the drive's sector size.
    const int64_t bps = Partitions->BytesPerSector() != 0 ? Partitions->BytesPerSector() : 512;
    // With media byte 0xF8 the bound is 7680 bytes, otherwise 3072. At 512 bytes per sector the
    // data area must then start at sector 16 or 7 at the earliest; the zero test on FSectPerClust
    // protects the divisions below.
    const int64_t lowestBytes = (Partitions->MediaByte() == 0xF8 ? 15 : 6) * int64_t(512);
    if (int64_t(FSecondClust) >= Limit || int64_t(FSecondClust) * bps <= lowestBytes || FSectPerClust == 0)
        return false;
    FFirstFat = FSecondFat = FFatSize = 0;
    FFlags &= ~0xFC0u;  // found FATs, FAT16/FAT32, use FAT1/FAT2

    const int64_t item = Partitions->DiskSectors();
    // Carries the candidate's data into the owner's search for the volume and brings back the
    // volume size and the places of the two FATs.
    TFATPossiblePartition p;
    p.Flags = FFlags;
    p.SC = FSecondClust;
    p.SPC = FSectPerClust;
    p.Boot = FBoot;
    p.PartTab = FPartTab;
    p.MaxClustersFromFATs = FMaxClustersFromFATs;
    const int64_t s = Partitions->InitVolumeSizeFATandFATTables(p, Partitions->DiskSectors(), Partitions->FATTables(),
                                                                true, Limit);
    const int64_t v = p.VolumeSize;
    int64_t n = 0;
    if (v > 0 && s >= 0) {
        // Whole clusters between the start of the data area and the end of the volume. A volume at
        // sector 0 with 2880 sectors, data from sector 33 and 1 sector per cluster has 2847. The
        // next line cuts the count at the end of the disk.
        n = (s + v - FSecondClust) / FSectPerClust;
        n = std::min<int64_t>(n, std::max<int64_t>((item - FSecondClust) / FSectPerClust, 0));
        FFirstFat = p.FAT1;
        FSecondFat = p.FAT2;
        if (FFirstFat != 0) FFlags |= FAT_PRT_FOUND_FAT1;
        if (FSecondFat != 0) FFlags |= FAT_PRT_FOUND_FAT2;
    }
    FTotalClusters = uint32_t(n);

    // The boot record's layout is a fallback for when neither FAT was found. Places taken from it
    // do not set the found flags, which stand for FATs met in the search.
    if (Partitions->GetUseBootRecords() && GetHaveBootRecord() && FFirstFat == 0 && FSecondFat == 0) {
        const int64_t fat = int64_t(FBoot.Sector) + FBoot.ReservedSectors;
        // The sector just after the last FAT as the boot record describes it. The layout is
        // believed only when this meets the known start of the data area.
        const int64_t w = fat + int64_t(FBoot.NofFAT) * FBoot.SectorsPerFAT;
        int64_t fat1 = 0;
        if (n > 65525) {
            if (w == FSecondClust) fat1 = fat;
            // The FAT32 backup boot record lies 6 sectors after the main one, so every place
            // counted from it is 6 too high: a copy at sector 69 with 32 reserved sectors gives
            // 101, and the FAT is at 95.
            if (w == int64_t(FSecondClust) + 6) fat1 = fat - 6;  // the boot record is the backup copy
        } else if (w + CeilDiv(int64_t(FBoot.Root & 0x7FFFFFFF) * 32, bps) == FSecondClust) {
            // On FAT12 and FAT16 the root folder lies between the FATs and the data area at 32
            // bytes an entry, so 512 entries take 32 sectors of 512 bytes.
            fat1 = fat;
        }
        if (fat1 != 0) {
            // A copy that would start before the boot record or inside the data area becomes 0,
            // which means no FAT.
            const auto placed = [&](int64_t F) { return F >= FBoot.Sector && F < FSecondClust ? uint32_t(F) : 0u; };
            FFirstFat = placed(fat1);
            FSecondFat = placed(fat1 + FBoot.SectorsPerFAT);
        }
    }

    // The FAT size, estimated places and the clusters the FAT can describe.
    const bool fat32 = n > 65525, fat16 = !fat32 && n > 4085;
    // The two copies follow each other, so their distance is the size of one. Otherwise the size
    // comes from n + 2 entries, as entries 0 and 1 are reserved, at 4, 2 or 1.5 bytes each: 2847
    // clusters on FAT12 need 8547 / 1024, rounded up to 9 sectors.
    if (FFirstFat != 0 && FSecondFat != 0 && FSecondFat > FFirstFat)
        FFatSize = FSecondFat - FFirstFat;
    else
        FFatSize = uint32_t(fat32 ? CeilDiv((n + 2) * 4, bps) : fat16 ? CeilDiv((n + 2) * 2, bps) : CeilDiv((n + 2) * 3, 2 * bps));
    if (FFirstFat == 0 && FSecondFat == 0 && Partitions->GetCalcEstimatedFATPlaces()) {
        int64_t room = 0;  // the root folder's sectors between FAT 2 and the data area
        if (fat16) {
            room = 32;
        } else if (!fat32) {
            // The cases are total sector counts of floppy formats. A root folder of 7 sectors of
            // 512 bytes holds 112 entries, one of 14 sectors 224.
            switch (item) {
                case 320: case 360: room = 4; break;
                case 640: case 720: case 1440: room = 7; break;
                case 2400: case 2880: room = 14; break;
                case 5760: room = 15; break;
                default: room = 32; break;
            }
        }
        // Works backwards from the data area: with 2880 sectors, data at 33 and FATs of 9, the
        // second FAT is put at 33 - 9 - 14 = 10 and the first at 1. If there is no room, the
        // second stays 0 and the next test then leaves the first at 0 too.
        if (int64_t(FFatSize) + room < FSecondClust) FSecondFat = uint32_t(FSecondClust - FFatSize - room);
        if (FFatSize < FSecondFat) FFirstFat = FSecondFat - FFatSize;
    }
    const int64_t entries = fat32 ? int64_t(FFatSize) * (bps / 4) : fat16 ? int64_t(FFatSize) * bps / 2
                                                                            : int64_t(FFatSize) * bps * 2 / 3;
    // Clusters without a FAT entry cannot be described, so the count is cut to the entries less
    // the two reserved ones.
    if (entries < n + 2) n = std::max<int64_t>(entries - 2, 0);

    // Any known place qualifies, whether found, taken from the boot record or estimated.
    if (FFirstFat != 0 && Partitions->GetDefaultUseFAT1()) FFlags |= FAT_PRT_USE_FAT1;
    if (FSecondFat != 0 && Partitions->GetDefaultUseFAT2()) FFlags |= FAT_PRT_USE_FAT2;
    if (n > 65525)
        FFlags |= FAT_PRT_FAT32;
    else if (n > 4085)
        FFlags |= FAT_PRT_FAT16;
    // Too few clusters for a volume: Limit and the volume bounds stay untouched, and the count is
    // stored without the 2 added below.
    if (n <= 353) {
        FTotalClusters = uint32_t(n);
        return false;
    }
    // Cluster numbers start at 2, so the stored total is one past the highest number: 2847
    // clusters are stored as 2849. SetTotalClusters takes the 2 off again.
    FTotalClusters = uint32_t(n + 2);
    FVolumeStart = uint32_t(s);
    FVolumeSize = uint32_t(v);
    Limit = s;
    return true;
}

// FAT 12 is the answer whenever neither type flag is set; CalcParameters sets those flags from the
// cluster count.
std::string TSR_FATPartition::GetFileSystemStr() const {
    if ((FFlags & FAT_PRT_FAT32) != 0) return "FAT 32";
    if ((FFlags & FAT_PRT_FAT16) != 0) return "FAT 16";
    return "FAT 12";
}

namespace {

// Stores a FAT copy's place, lowered so that the copy ends inside the item
// and inside 32 bits; nothing without an owning TPartitions.
void SetFATPlace(TPartitions* Owner, uint32_t FatSize, uint32_t& Field, uint32_t Value) {
    if (Value == Field || Owner == nullptr) return;
    const int64_t last = int64_t(Owner->DiskSectors()) - 1;
    // On a disk of 1000 sectors with FATs of 9, the highest place is 999 - 9 = 990, so a request
    // for 995 is stored as 990. A FAT larger than the disk ends up at 0.
    const int64_t highest = std::min<int64_t>(last, UINT32_MAX) - int64_t(FatSize);
    Field = highest < 0 ? 0 : uint32_t(std::min<int64_t>(Value, highest));
}

}  // namespace

void TSR_FATPartition::SetFirstFAT(uint32_t Value) { SetFATPlace(GetPartitions(), FFatSize, FFirstFat, Value); }
void TSR_FATPartition::SetSecondFat(uint32_t Value) { SetFATPlace(GetPartitions(), FFatSize, FSecondFat, Value); }

void TSR_FATPartition::SaveToStream(TStream& Stream) {
    TSR_Partition::SaveToStream(Stream);
    // LoadFromStream lists the same fields in the same order; a change to one list needs the same
    // change in the other.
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
    // This field is in the stream from class version 1 on. It is read last, so older data simply
    // ends before it.
    FMaxClustersFromFATs = OnGetVersion(StaticClass()) >= 1 ? StreamReadCardinal(Stream) : 0;
    // The logarithm is not stored, so it has to be derived again from the cluster size.
    FSectPerClust_Log2 = Log2Int(FSectPerClust);
}

void TSR_FATPartition::InitializeFromPossiblePartition(const TFATPossiblePartition& P, int32_t Number) {
    // Volume start and size are 0 until CalcParameters finds them.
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
    // The flag is kept even while no FAT is placed; GetUseFirstFAT answers true only when the
    // place is known as well.
    FFlags = Value ? FFlags | FAT_PRT_USE_FAT1 : FFlags & ~FAT_PRT_USE_FAT1;
}

void TSR_FATPartition::SetUseSecondFAT(bool Value) {
    FFlags = Value ? FFlags | FAT_PRT_USE_FAT2 : FFlags & ~FAT_PRT_USE_FAT2;
}

void TSR_FATPartition::SetTotalClusters(uint32_t Value) {
    TPartitions* owner = GetPartitions();
    // Value counts the two reserved numbers, so 3 is the least that leaves a cluster.
    if (Value == FTotalClusters || Value < 3 || owner == nullptr || FSectPerClust == 0) return;
    const int64_t item = owner->DiskSectors();
    // The limit is where the volume has to end. With data at sector 33 and 1 sector per cluster,
    // 2849 becomes 2847 + 33 = 2880; a count the disk cannot hold is limited to the end of the
    // disk.
    const int64_t limit = (item - int64_t(FSecondClust)) / FSectPerClust < Value
                              ? item
                              : (int64_t(Value) - 2) * FSectPerClust + FSecondClust;
    RecalcForTotalClusters(limit);
}

// ---- TSR_NTFSPartition ----

bool TSR_NTFSPartition::CalcParameters(TPartitions* Partitions, int64_t& Limit, bool Force) {
    if (GetParamsLocked()) {
        // An NTFS volume begins at its cluster 0, so FZeroLCN serves as the volume's start here
        // and below.
        Limit = FZeroLCN;
        return true;
    }
    FTotalClusters = 0;
    if (Partitions == nullptr || !(Force || GetSelected()) || FZeroLCN >= Limit || FSectPerClust == 0) return false;
    const int64_t start = FZeroLCN;
    int64_t size;
    // Sources for the size, in order of preference: the boot record, the partition table, the size
    // derived from files. Without a usable one the volume runs up to Limit.
    if ((FFlags & NTFS_PRT_FROM_BOOT_MASK) != 0 && Partitions->GetUseBootRecords()) {
        size = FBoot.TotalSectors;
    } else if (GetHavePartitionTable() && Partitions->GetUsePartTabsForVolumeSizeDetection()) {
        size = Limit - start;
        const std::pair<uint32_t, uint32_t> entries[] = {
            {FPartTab.S1, FPartTab.E1}, {FPartTab.S2, FPartTab.E2}, {FPartTab.S3, FPartTab.E3}, {FPartTab.S4, FPartTab.E4}};
        // Only an entry that starts exactly at this volume gives its size; if none does, the size
        // up to Limit stays.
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
    // Whatever the source said, the size is kept from going negative or past the end of the disk.
    size = std::clamp<int64_t>(size, 0, std::max<int64_t>(int64_t(Partitions->DiskSectors()) - start, 0));
    const int64_t clusters = size / FSectPerClust;
    FTotalClusters = uint32_t(std::min<int64_t>(clusters, UINT32_MAX));
    const uint32_t bps = Partitions->BytesPerSector() != 0 ? Partitions->BytesPerSector() : 512;
    // The floor keeps small search guesses out; a volume that a partition
    // map or the drive tree lists, or whose boot sector and backup agree,
    // is a volume whatever its size.
    const bool listed = GetHavePartitionTable() || (Partitions->VolumeScan() && FZeroLCN == 0) ||
                        (FFlags & NTFS_PRT_FROM_BOOT_MASK) == NTFS_PRT_FROM_BOOT_MASK;
    // At 512 bytes per sector the floor is 13671 sectors. With 8 sectors per cluster, 1708
    // clusters (13664 sectors) are refused and 1709 (13672) pass. Limit is not moved on refusal,
    // but FTotalClusters keeps the count.
    if (clusters == 0 || (!listed && clusters * FSectPerClust <= 7000000 / bps)) return false;
    FVolumeStart = FZeroLCN;
    // Counted in whole clusters, so a remainder smaller than a cluster is left out of the volume.
    FVolumeSize = uint32_t(std::min<int64_t>(clusters * FSectPerClust, UINT32_MAX));
    Limit = FZeroLCN;
    return true;
}

void TSR_NTFSPartition::SaveToStream(TStream& Stream) {
    TSR_Partition::SaveToStream(Stream);
    // The order must match the list in LoadFromStream. FSectPerClust_Log2 is left out because
    // loading derives it from FSectPerClust.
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
    // A system file that the search did not find has a null pointer and is recorded as sector 0.
    FLogFile = P.LogFile != nullptr ? P.LogFile->Sector : 0;
    FAttrDef = P.AttrDef != nullptr ? P.AttrDef->Sector : 0;
    FUpCase = P.UpCase != nullptr ? P.UpCase->Sector : 0;
    if (P.MFT != nullptr) {
        FMFT = P.MFT->Sector;
        FSectPerFile = P.MFT->SectPerFile;
        // The MFT is used from the start when one was found. Otherwise FMFT is 0, and the two
        // setters below refuse to turn its use on.
        FFlags |= NTFS_PRT_USE_MFT;
    } else {
        FMFT = 0;
        FSectPerFile = 0;
    }
}

void TSR_NTFSPartition::SetUseMFT(bool Value) {
    // Asking for the MFT when none is known clears the flag instead of leaving it as it was.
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
    // The count goes first because loading relies on it to know how many records follow.
    StreamWriteInteger(Stream, int32_t(FCriterions.size()));
    for (const TCriterionsRecord& r : FCriterions) {
        for (double v : {r.A, r.B, r.C, r.D, r.E, r.F, r.J}) StreamWriteDouble(Stream, v);
        StreamWriteInteger(Stream, r.Bitmap);
    }
}

void TSL_LayerCriterions::LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) {
    TStaticLeaf::LoadFromStream(Stream, OnGetVersion);
    // Loading replaces the old records. A count of zero or less leaves the list empty, as the loop
    // does not run.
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
