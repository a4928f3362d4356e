// TVirtualFAT: creation, the cached disk FAT copies, their link lists, the
// chain queries on them, and the owner records.
#include "engine/fat/QnVirtualFAT.h"

#include <algorithm>
#include <string>

#include "engine/base/QnByteOrder.h"
#include "platform/Exceptions.h"

namespace {

// Keeps decoded copies of one or both on-disk FATs and, beside them, a virtual table giving each
// cluster a next link and an owner. CacheDiskFATs fills the copies; CreateFATLinksLists then turns
// them into sorted lists of link targets and counts the duplicates. Following a chain reads the
// copies and uses those counts to choose where the two disagree, while the test for incoming links
// searches the lists, so both steps come before the chain queries. The owner records stand apart
// from the disk copies: table entries hold small integer tags that index a shared list of object
// pointers, and ClearVFAT resets both together.
constexpr uint32_t FolderOwnerTag = 0x80000000u;
// The low 31 bits hold the object's position in FOwners plus one, the top bit says folder. The
// third object registered, if a folder, gets 0x80000003; tag 0 means no owner.
constexpr uint32_t OwnerIndexMask = 0x7FFFFFFFu;

// Rounds up, so 1025 bytes in 512-byte sectors give 3. B must not be zero; the sum is made in 64
// bits so that a 32-bit count cannot wrap.
uint32_t CeilDiv(uint64_t A, uint64_t B) { return uint32_t((A + B - 1) / B); }

}  // namespace

// FBytesPerCluster is multiplied in 32 bits before the body runs; the check there repeats the
// product in 64 bits and throws if it did not fit. With NoVirtualFAT the virtual table is not
// allocated, and writes to it are ignored.
TVirtualFAT::TVirtualFAT(TFATKind Kind, bool NoVirtualFAT, bool UseFAT2, bool UseFAT1, uint32_t BytesPerSector,
                         uint32_t SectorsPerCluster, uint32_t TotalClusters, uint32_t FAT2Sector,
                         uint32_t FAT1Sector)
    : FFATKind(Kind),
      FFirstFAT(FAT1Sector),
      FSecondFAT(FAT2Sector),
      FTotalClusters(TotalClusters),
      FHaveDiskFAT(UseFAT1 || UseFAT2),
      FBytesPerCluster(BytesPerSector * SectorsPerCluster),
      FBytesPerSector(BytesPerSector) {
    // Every sizing below divides by these; a boot sector that got this far
    // with zeros in them cannot describe a volume.
    if (BytesPerSector < 4 || SectorsPerCluster == 0 || uint64_t(BytesPerSector) * SectorsPerCluster > 0xFFFFFFFFu)
        throw Exception("Invalid FAT volume geometry");
    if (Kind == fkFAT32) {
        const uint32_t perSector = BytesPerSector / 4;
        // Rounded up to whole sectors, because ReadDiskFAT stores every entry of the last sector
        // it reads. With 512-byte sectors, 1000 clusters need 8 sectors of 128 entries, hence 1024
        // elements.
        const size_t length = size_t(perSector) * CeilDiv(TotalClusters, perSector);
        if (UseFAT1) FFirstDiskFAT32.Allocate(length);
        if (UseFAT2) FSecondDiskFAT32.Allocate(length);
        if (!NoVirtualFAT) FVirtualFAT32.Allocate(TotalClusters);
    } else {
        // FAT12 shares the 16-bit arrays: its packed entries are unpacked to one element each.
        const uint32_t perSector = BytesPerSector / 2;
        const size_t length = size_t(perSector) * CeilDiv(TotalClusters, perSector);
        if (UseFAT1) FFirstDiskFAT16.Allocate(length);
        if (UseFAT2) FSecondDiskFAT16.Allocate(length);
        if (!NoVirtualFAT) FVirtualFAT16.Allocate(TotalClusters);
    }
}

// ---- caching ----

uint32_t TVirtualFAT::GetCacheProgressCnt() const {
    uint64_t tableBytes;
    switch (FFATKind) {
        // Twelve-bit entries take one and a half bytes, rounded up: 2847 clusters need 4271 bytes,
        // which is 9 sectors of 512.
        case fkFAT12: tableBytes = (uint64_t(FTotalClusters) * 3 + 1) >> 1; break;
        case fkFAT16: tableBytes = uint64_t(FTotalClusters) * 2; break;
        default: tableBytes = uint64_t(FTotalClusters) * 4; break;
    }
    const uint32_t perCopy = CeilDiv(tableBytes, FBytesPerSector);
    // Must match the number of ReportReadSector calls an uncancelled CacheDiskFATs makes, or the
    // progress would not end at its maximum.
    return perCopy * ((HaveFirstDiskFAT() ? 1 : 0) + (HaveSecondDiskFAT() ? 1 : 0));
}

void TVirtualFAT::CacheDiskFATs(TStream64* DiskStream, uint32_t& Max, bool& Cancel, uint32_t& Cur,
                                const TEngineProgress& OnProgress) {
    TFATStreamSectorReader reader(DiskStream);
    CacheDiskFATs(reader, Max, Cancel, Cur, OnProgress);
}

void TVirtualFAT::CacheDiskFATs(TFATSectorReader& DiskStream, uint32_t& Max, bool& Cancel, uint32_t& Cur,
                                const TEngineProgress& OnProgress) {
    // The caller's counters are reached through these pointers only during the call. Cur is
    // advanced from the value it came with, not reset, so several phases can share one progress
    // range.
    FpMax = &Max;
    FpCur = &Cur;
    FpCancel = &Cancel;
    FOnProgress = OnProgress ? &OnProgress : nullptr;
    // Reported once before any reading, which lets the callback cancel before the first sector.
    if (FOnProgress) (*FOnProgress)(EP_FILES_FAT_READING_DISK_FAT, Max, Cur, std::string(), Cancel);
    if (!Cancel && HaveFirstDiskFAT()) ReadDiskFAT(DiskStream, FFirstFAT, FFirstDiskFAT32, FFirstDiskFAT16, Cancel);
    if (!Cancel && HaveSecondDiskFAT())
        ReadDiskFAT(DiskStream, FSecondFAT, FSecondDiskFAT32, FSecondDiskFAT16, Cancel);
    FpMax = FpCur = nullptr;
    FpCancel = nullptr;
    FOnProgress = nullptr;
}

// Counts one sector read; false when the caller asked to stop.
bool TVirtualFAT::ReportReadSector() {
    // Cur advances even without a callback. The cancel flag is read after the callback because the
    // callback may set it.
    ++*FpCur;
    if (FOnProgress) (*FOnProgress)(EP_FILES_FAT_READING_DISK_FAT, *FpMax, *FpCur, std::string(), *FpCancel);
    return !*FpCancel;
}

void TVirtualFAT::ReadDiskFAT(TFATSectorReader& DiskStream, uint32_t FirstSector, TVirtualFATArray<uint32_t>& FAT32,
                              TVirtualFATArray<uint16_t>& FAT16, bool& Cancel) {
    const uint32_t bps = FBytesPerSector;
    std::vector<uint8_t> sector(bps);
    // Sector numbers of the read path are 32-bit: a table that would run past
    // the last of them is read up to it and the rest stays free.
    const auto sectorsLeft = [&](uint32_t Wanted) {
        // Starting at sector 0xFFFFFFF0, for example, at most 16 sectors are read.
        return uint32_t(std::min<uint64_t>(Wanted, uint64_t(0xFFFFFFFFu) - FirstSector + 1));
    };
    if (FFATKind == fkFAT12) {
        const uint32_t sectors = sectorsLeft(CeilDiv((uint64_t(FTotalClusters) * 3 + 1) >> 1, bps));
        // The whole table is read before decoding because an entry can straddle two sectors: with
        // 512-byte sectors, entry 341 starts at byte 511. The zero fill makes sectors left unread
        // by a cancel decode as free entries.
        std::vector<uint8_t> table(size_t(CeilDiv((uint64_t(FTotalClusters) * 3 + 1) >> 1, bps)) * bps + 1, 0);
        for (uint32_t i = 0; i < sectors; ++i) {
            DiskStream.ReadSectors(FirstSector + i, bps, &Cancel, table.data() + size_t(i) * bps, 1);
            if (!ReportReadSector()) break;
        }
        for (uint32_t c = 0; c < FTotalClusters; ++c) {
            // Two entries share three bytes. From bytes 12 34 56 (hex), entry 0 takes the low 12
            // bits of 0x3412, giving 0x412, and entry 1 the high 12 bits of 0x5634, giving 0x563.
            const uint16_t word = LE16(table.data() + size_t(c) * 3 / 2);
            FAT16[c] = (c & 1) ? uint16_t(word >> 4) : uint16_t(word & 0x0FFF);
        }
        return;
    }
    const bool wide = FFATKind == fkFAT32;
    const uint32_t perSector = wide ? bps / 4 : bps / 2;
    const size_t length = wide ? FAT32.size() : FAT16.size();
    // The division is exact, since the constructor sized the arrays in whole sectors.
    const uint32_t sectors = sectorsLeft(uint32_t(length / perSector));
    for (uint32_t i = 0; i < sectors; ++i) {
        DiskStream.ReadSectors(FirstSector + i, bps, &Cancel, sector.data(), 1);
        const size_t base = size_t(i) * perSector;
        for (uint32_t k = 0; k < perSector; ++k) {
            if (wide)
                FAT32[base + k] = LE32(sector.data() + 4 * k);
            else
                FAT16[base + k] = LE16(sector.data() + 2 * k);
        }
        if (!ReportReadSector()) break;
    }
}

// ---- link lists ----

uint32_t TVirtualFAT::DiskEntry(const TVirtualFATArray<uint32_t>& FAT32, const TVirtualFATArray<uint16_t>& FAT16,
                                uint32_t Cluster) const {
    // The cache keeps the raw words, so FAT32 values are masked here on each read. A cluster
    // outside the array, as with a copy that was not cached, reads as 0, the same as a free entry.
    if (FFATKind == fkFAT32) return Cluster < FAT32.size() ? FAT32[Cluster] & FAT32_ENTRY_MASK : 0;
    return Cluster < FAT16.size() ? FAT16[Cluster] : 0;
}

uint32_t TVirtualFAT::UsableLink(const TVirtualFATArray<uint32_t>& FAT32, const TVirtualFATArray<uint16_t>& FAT16,
                                 uint32_t Cluster) const {
    const uint32_t v = DiskEntry(FAT32, FAT16, Cluster);
    // Zero stands for no link: free and reserved values, end marks and other numbers outside the
    // volume, and a cluster linking to itself all give it.
    return (v >= 2 && v < FTotalClusters && v != Cluster) ? v : 0;
}

uint32_t TVirtualFAT::GetCreateFATLinksListsCnt() const {
    uint32_t total = 0;
    const auto count = [&](const TVirtualFATArray<uint32_t>& FAT32, const TVirtualFATArray<uint16_t>& FAT16) {
        int32_t n = 0;
        for (uint32_t c = 2; c < FTotalClusters; ++c) {
            const uint32_t v = DiskEntry(FAT32, FAT16, c);
            // The filter must stay the same as in CreateLinksList, so that the steps announced are
            // those of the list really sorted.
            if (v >= 2 && v < FTotalClusters) ++n;
        }
        total += uint32_t(HeapSortStepsCount(n));
    };
    if (HaveFirstDiskFAT()) count(FFirstDiskFAT32, FFirstDiskFAT16);
    if (HaveSecondDiskFAT()) count(FSecondDiskFAT32, FSecondDiskFAT16);
    return total;
}

void TVirtualFAT::CreateFATLinksLists(uint32_t& Max, uint32_t& Cur, bool& Cancel, const TEngineProgress& OnProgress) {
    FpMax = &Max;
    FpCur = &Cur;
    FpCancel = &Cancel;
    FOnProgress = OnProgress ? &OnProgress : nullptr;
    // Old results go first, so a run cancelled before the second copy leaves that list empty
    // rather than stale.
    FFirstDiskFATLinks.clear();
    FSecondDiskFATLinks.clear();
    FFirstDiskFATErrors = FSecondDiskFATErrors = 0;
    if (HaveFirstDiskFAT()) CreateLinksList(FFirstDiskFAT32, FFirstDiskFAT16, FFirstDiskFATLinks, FFirstDiskFATErrors);
    if (!Cancel && HaveSecondDiskFAT())
        CreateLinksList(FSecondDiskFAT32, FSecondDiskFAT16, FSecondDiskFATLinks, FSecondDiskFATErrors);
    FpMax = FpCur = nullptr;
    FpCancel = nullptr;
    FOnProgress = nullptr;
}

void TVirtualFAT::CreateLinksList(const TVirtualFATArray<uint32_t>& FAT32, const TVirtualFATArray<uint16_t>& FAT16,
                                  TCardinalArray& Links, uint32_t& Errors) {
    Links.clear();
    for (uint32_t c = 2; c < FTotalClusters; ++c) {
        const uint32_t v = DiskEntry(FAT32, FAT16, c);
        // Unlike UsableLink, this keeps a cluster's link to itself, so such a cluster counts as
        // pointed at.
        if (v >= 2 && v < FTotalClusters) Links.push_back(v);
    }
    TProgressEvent step;
    if (FOnProgress) {
        // The sort calls once at position 0 before its first sift; only the
        // sifts advance the position, so that it ends at the announced count.
        step = [this](int32_t, int32_t Position, bool& SortCancel) {
            if (Position > 0) ++*FpCur;
            (*FOnProgress)(EP_FILES_FAT_CHECKING_DISK_FATS, *FpMax, *FpCur, std::string(), *FpCancel);
            SortCancel = *FpCancel;
        };
    }
    HeapSort_CardinalArray(Links, step);
    const size_t before = Links.size();
    Links.erase(std::unique(Links.begin(), Links.end()), Links.end());
    // Each repeat means another entry links to the same cluster: targets 5, 7, 7, 7, 9 leave 5, 7,
    // 9 and count 2 errors. Both the removal of repeats and the later binary search rely on the
    // sorted order.
    Errors = uint32_t(before - Links.size());
    Links.shrink_to_fit();
}

// ---- chain queries ----

bool TVirtualFAT::GetNextDiskFATCluster(uint32_t Cluster, uint32_t& Next) const {
    const uint32_t v1 = UsableLink(FFirstDiskFAT32, FFirstDiskFAT16, Cluster);
    const uint32_t v2 = UsableLink(FSecondDiskFAT32, FSecondDiskFAT16, Cluster);
    // Either the copies agree or at most one has a usable link; with none, Next becomes 0 and the
    // result is false.
    if (v1 == 0 || v2 == 0 || v1 == v2) {
        Next = v1 != 0 ? v1 : v2;
    } else if (FFirstDiskFATErrors != FSecondDiskFATErrors) {
        // On a conflict, the copy with fewer doubly linked clusters wins.
        Next = FFirstDiskFATErrors < FSecondDiskFATErrors ? v1 : v2;
    } else {
        // With equal error counts a forward link beats a backward one, then the lower number wins.
        // From cluster 100, targets 50 and 101 give 101, and so do 120 and 101.
        const bool forward1 = v1 > Cluster, forward2 = v2 > Cluster;
        if (forward1 != forward2)
            Next = forward1 ? v1 : v2;
        else
            Next = std::min(v1, v2);
    }
    return Next != 0;
}

bool TVirtualFAT::IsSomeChainPointsOnCluster(uint32_t Cluster) const {
    // Every copy whose chains point anywhere must agree; a copy that was not
    // cached (or holds no chain) has no say, whichever of the two it is.
    int32_t index;
    const bool first = !FFirstDiskFATLinks.empty(), second = !FSecondDiskFATLinks.empty();
    // Also the answer before CreateFATLinksLists has filled the lists.
    if (!first && !second) return false;
    if (first && !BinarySearch_CardinalArray(FFirstDiskFATLinks, Cluster, index)) return false;
    if (second && !BinarySearch_CardinalArray(FSecondDiskFATLinks, Cluster, index)) return false;
    return true;
}

bool TVirtualFAT::GetFileDiskRunlist(uint32_t FirstCluster, uint32_t Size, TRunList& RunList) const {
    // On false the list may still hold the part of the chain followed so far, so callers must look
    // at the result before taking it as complete.
    RunList.clear();
    if (FirstCluster < 2 || FirstCluster >= FTotalClusters) return false;
    RunList.push_back({FirstCluster, 1});
    uint32_t c = FirstCluster, next = 0;
    // A chain that takes more links than the volume has clusters runs in a
    // cycle and so cannot end where the size says; stop following it there.
    uint32_t links = 0;
    // One link is followed for each cluster after the first. With 4096-byte clusters, 10000 bytes
    // take two links and so three clusters; 8192 bytes take one link; size 0 still yields the
    // first cluster.
    for (uint32_t remaining = Size; remaining > FBytesPerCluster; remaining -= FBytesPerCluster) {
        if (!GetNextDiskFATCluster(c, next) || ++links > FTotalClusters) return false;
        c = next;
        TRunListRecord& last = RunList.back();
        // A cluster right after the last run extends it: chain 10, 11, 12, 20 becomes {10, 3} and
        // {20, 1}.
        if (uint64_t(last.LCN) + last.Size == c)
            ++last.Size;
        else
            RunList.push_back({c, 1});
    }
    // The size and the chain must end together: a usable link after the last needed cluster gives
    // false, though the run list is then filled to the full size.
    return !GetNextDiskFATCluster(c, next);
}

bool TVirtualFAT::HasNonEmptyClustersInDiskFat(uint32_t Cluster, uint32_t Count) const {
    if (Cluster >= FTotalClusters) return false;
    // Count is clipped before the addition, so the sum cannot wrap: cluster 990 with count 50 in a
    // 1000-cluster volume stops at 1000.
    const uint32_t end = Cluster + std::min(Count, FTotalClusters - Cluster);
    for (uint32_t c = Cluster; c < end; ++c) {
        // Any nonzero entry in either copy counts, end marks included, not just usable links.
        if (HaveFirstDiskFAT() && DiskEntry(FFirstDiskFAT32, FFirstDiskFAT16, c) != 0) return true;
        if (HaveSecondDiskFAT() && DiskEntry(FSecondDiskFAT32, FSecondDiskFAT16, c) != 0) return true;
    }
    return false;
}

// ---- owner records ----

uint32_t TVirtualFAT::EncodeOwner(TVirtualFATOwner Owner) {
    if (Owner.IsEmpty()) return 0;
    const bool folder = Owner.Folder != nullptr;
    void* object = folder ? static_cast<void*>(Owner.Folder) : static_cast<void*>(Owner.File);
    const auto found = FOwnerTags.find(object);
    // An object keeps its tag for all its clusters, so FOwners grows per object, not per cluster.
    // An address known as the other kind gets a new tag, while the older one still decodes through
    // FOwners.
    if (found != FOwnerTags.end() && ((found->second & FolderOwnerTag) != 0) == folder) return found->second;
    if (FOwners.size() >= OwnerIndexMask) throw Exception("Too many owners in the virtual FAT");
    FOwners.push_back(object);
    // Taken after the push, so numbering starts at 1 and 0 stays free for no owner.
    const uint32_t tag = uint32_t(FOwners.size()) | (folder ? FolderOwnerTag : 0);
    FOwnerTags[object] = tag;
    return tag;
}

TVirtualFATOwner TVirtualFAT::DecodeOwner(uint32_t Tag) const {
    if (Tag == 0) return TVirtualFATOwner::None();
    // The tag must have been issued since the last ClearVFAT; the index is not checked here.
    void* object = FOwners[(Tag & OwnerIndexMask) - 1];
    if (Tag & FolderOwnerTag) return TVirtualFATOwner::Of(static_cast<TFATFolderReader*>(object));
    return TVirtualFATOwner::Of(static_cast<TFATFileDescriptor*>(object));
}

uint32_t TVirtualFAT::OwnerTag(uint32_t Cluster) const {
    if (FFATKind == fkFAT32) return Cluster < FVirtualFAT32.size() ? FVirtualFAT32[Cluster].Owner : 0;
    return Cluster < FVirtualFAT16.size() ? FVirtualFAT16[Cluster].Owner : 0;
}

void TVirtualFAT::WriteItemToVirtualFAT(uint32_t Cluster, uint32_t Next, TVirtualFATOwner Owner) {
    if (FFATKind == fkFAT32) {
        // Leaving before EncodeOwner keeps an ignored write from registering its owner.
        if (Cluster >= FVirtualFAT32.size()) return;
        FVirtualFAT32[Cluster].Owner = EncodeOwner(Owner);
        FVirtualFAT32[Cluster].NextCluster = Next;
    } else {
        if (Cluster >= FVirtualFAT16.size()) return;
        FVirtualFAT16[Cluster].Owner = EncodeOwner(Owner);
        // Cut to 16 bits, so the 0xFFFFFFFF written by GiveCluster reads back as 0xFFFF on FAT12
        // and FAT16.
        FVirtualFAT16[Cluster].NextCluster = uint16_t(Next);
    }
}

void TVirtualFAT::ReadItemFromVirtualFAT(uint32_t Cluster, uint32_t& Next, TVirtualFATOwner& Owner) const {
    Next = 0;
    if (FFATKind == fkFAT32) {
        if (Cluster < FVirtualFAT32.size()) Next = FVirtualFAT32[Cluster].NextCluster;
    } else if (Cluster < FVirtualFAT16.size()) {
        Next = FVirtualFAT16[Cluster].NextCluster;
    }
    Owner = OwnerOf(Cluster);
}

void TVirtualFAT::GiveCluster(uint32_t Cluster, TVirtualFATOwner Owner) {
    // An owned cluster is written as the end of a chain, with all bits set; an empty owner frees
    // it.
    WriteItemToVirtualFAT(Cluster, Owner.IsEmpty() ? 0 : 0xFFFFFFFFu, Owner);
}

void TVirtualFAT::ClearVFAT() {
    // Entries and owner lists must be cleared together, as a tag left behind would index an
    // emptied FOwners. The disk copies and their link lists stay.
    FVirtualFAT32.Zero();
    FVirtualFAT16.Zero();
    FOwners.clear();
    FOwnerTags.clear();
}
