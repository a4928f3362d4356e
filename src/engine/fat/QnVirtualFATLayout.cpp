// TVirtualFAT: giving clusters to folders and files, the chains of live and
// deleted files, raw files, and the free space left over.
#include <algorithm>
#include <iterator>
#include <map>
#include <unordered_set>

#include "engine/fat/QnFATfsChecks.h"
#include "engine/fat/QnVirtualFAT.h"

namespace {

// The flags of a file that owns no chain of the disk FAT.
constexpr uint16_t NOT_LIVE_FILE_FLAGS = FAT_FILE_DELETED | FAT_FILE_RAW;

// Appends Cluster to a chain being built, lengthening the last run when it
// follows it directly.
void AppendCluster(TRunList& RunList, uint32_t Cluster) {
    if (!RunList.empty() && RunList.back().LCN != 0 && uint64_t(RunList.back().LCN) + RunList.back().Size == Cluster)
        ++RunList.back().Size;
    else
        RunList.push_back({Cluster, 1});
}

}  // namespace

// Stretches of clusters one file's forward scans found it could not take.
// Within one BuildTailRunList such a cluster stays unusable: ownership only
// changes by the file taking clusters it could take. Jumping over known
// stretches keeps a chain that keeps jumping back from rescanning the same
// owned clusters, so the whole build costs about one pass over the volume.
class TVirtualFAT::TScanMemo {
public:
    // The first cluster at or after Cluster not inside a known stretch.
    uint32_t Skip(uint32_t Cluster) const {
        auto it = FStretches.upper_bound(Cluster);
        if (it == FStretches.begin()) return Cluster;
        --it;
        return Cluster < it->second ? it->second : Cluster;
    }
    // Records [First, End) as unusable, joining the stretches it covers.
    void Add(uint32_t First, uint32_t End) {
        if (First >= End) return;
        auto it = FStretches.upper_bound(First);
        if (it != FStretches.begin() && std::prev(it)->second >= First) {
            --it;
            First = it->first;
            End = std::max(End, it->second);
        }
        while (it != FStretches.end() && it->first <= End) {
            End = std::max(End, it->second);
            it = FStretches.erase(it);
        }
        FStretches[First] = End;
    }

private:
    std::map<uint32_t, uint32_t> FStretches;  // first cluster -> end (exclusive)
};

bool TVirtualFAT::AcceptableForFile(const TFATFileDescriptor* File, TVirtualFATOwner FirstOwner,
                                    uint32_t Cluster) const {
    const TVirtualFATOwner owner = OwnerOf(Cluster);
    if (owner.IsEmpty() || owner == FirstOwner) return true;
    return owner.File != nullptr && IsFATFileDescriptorPreferred(*owner.File, *File);
}

bool TVirtualFAT::ScanFindsForFile(const TFATFileDescriptor* File, TVirtualFATOwner FirstOwner, uint32_t Cluster,
                                   uint32_t& Next, TScanMemo* Memo) const {
    if (Cluster >= FTotalClusters) return false;
    const uint32_t first = Cluster + 1;
    uint32_t c = first;
    while (c < FTotalClusters) {
        if (Memo != nullptr) {
            const uint32_t skipped = Memo->Skip(c);
            if (skipped != c) {
                c = skipped;
                continue;
            }
        }
        if (AcceptableForFile(File, FirstOwner, c)) break;
        ++c;
    }
    if (Memo != nullptr) Memo->Add(first, std::min(c, FTotalClusters));
    if (c >= FTotalClusters) return false;
    Next = c;
    return true;
}

bool TVirtualFAT::FindNextClusterForFile(const TFATFileDescriptor* File, TVirtualFATOwner FirstOwner,
                                         uint32_t Cluster, uint32_t& Next, bool TrustDiskChain,
                                         TScanMemo* Memo) const {
    uint32_t n = 0;
    if (GetNextDiskFATCluster(Cluster, n)) {
        const TVirtualFATOwner owner = OwnerOf(n);
        if (owner.IsEmpty() || owner == FirstOwner ||
            (TrustDiskChain && owner.File != nullptr && IsFATFileDescriptorPreferred(*owner.File, *File))) {
            Next = n;
            return true;
        }
    }
    return ScanFindsForFile(File, FirstOwner, Cluster, Next, Memo);
}

bool TVirtualFAT::GetNextClusterForFile(TFATFileDescriptor* File, TVirtualFATOwner FirstOwner, uint32_t Cluster,
                                        uint32_t& Next, bool& TrustDiskChain) {
    return FindNextClusterForFile(File, FirstOwner, Cluster, Next, TrustDiskChain, nullptr);
}

void TVirtualFAT::BuildTailRunList(uint32_t FirstCluster, uint32_t ClusterCount, TFATFileDescriptor* File,
                                   TRunList& RunList, bool& Corrupted) {
    RunList.clear();
    // No file holds more clusters than the volume has: a longer length is a
    // damaged entry, and the file is marked for it.
    Corrupted = ClusterCount > FTotalClusters;
    if (Corrupted) ClusterCount = FTotalClusters;
    if (FirstCluster < 2 || FirstCluster >= FTotalClusters) {
        RunList.push_back({0, ClusterCount});
        Corrupted = true;
        return;
    }
    uint32_t next = 0;
    const bool trustDiskChain = GetNextDiskFATCluster(FirstCluster, next);
    TVirtualFATOwner firstOwner = OwnerOf(FirstCluster);
    if (firstOwner.File == nullptr) firstOwner = TVirtualFATOwner::None();

    RunList.push_back({FirstCluster, 1});
    TScanMemo memo;
    const TVirtualFATOwner self = TVirtualFATOwner::Of(File);
    // Set once the disk chain has run into another file's clusters: from
    // there the chain is followed as it stands, both files marked.
    bool shared = false;
    // The clusters taken while shared: another file's chain may loop, and
    // what comes round again is not this file's data.
    std::unordered_set<uint32_t> sharedTaken;
    const bool live = File != nullptr && !(File->Attr & NOT_LIVE_FILE_FLAGS);
    uint32_t c = FirstCluster;
    for (uint32_t i = 1; i < ClusterCount; ++i) {
        uint32_t n = 0;
        // Only a live file owns its disk chain; a deleted one's entries, if
        // any, are another file's.
        const bool linked = live && trustDiskChain && GetNextDiskFATCluster(c, n) && n >= 2 && n < FTotalClusters;
        if (linked) {
            const TVirtualFATOwner o = OwnerOf(n);
            if (o == self) {
                // The chain comes back to a cluster the file holds: a loop.
                // What it would name further is not the file's.
                Corrupted = true;
                RunList.push_back({0, ClusterCount - i});
                return;
            }
            if (shared || (o.File != nullptr && !(o.File->Attr & NOT_LIVE_FILE_FLAGS) && !(o == firstOwner) &&
                           !IsFATFileDescriptorPreferred(*o.File, *File))) {
                if (o.File != nullptr && o.File != File) o.File->Attr |= FAT_FILE_FIRST_CLUST_XLINK;
                File->Attr |= FAT_FILE_FIRST_CLUST_XLINK;
                shared = true;
                if (!sharedTaken.insert(n).second) {
                    Corrupted = true;
                    RunList.push_back({0, ClusterCount - i});
                    return;
                }
                AppendCluster(RunList, n);
                if (o.IsEmpty()) GiveCluster(n, self);
                c = n;
                continue;
            }
        } else if (shared) {
            // A shared chain that ends early: the rest is not known.
            Corrupted = true;
            RunList.push_back({0, ClusterCount - i});
            return;
        }
        if (!FindNextClusterForFile(File, firstOwner, c, next, trustDiskChain, &memo)) {
            Corrupted = true;
            RunList.push_back({0, ClusterCount - i});
            return;
        }
        AppendCluster(RunList, next);
        GiveCluster(next, TVirtualFATOwner::Of(File));
        c = next;
    }
}

void TVirtualFAT::BuildFileRunList(TFATFileDescriptor* File) {
    if (File->Length == 0) {
        File->RunList.clear();
        return;
    }
    const uint32_t clusters = uint32_t((uint64_t(File->Length) + FBytesPerCluster - 1) / FBytesPerCluster);
    bool corrupted = false;
    BuildTailRunList(File->Cluster, clusters, File, File->RunList, corrupted);
    if (corrupted) File->Attr |= FAT_FILE_CORRUPTED;
}

void TVirtualFAT::WriteFileRunListToVirtualFAT(TFATFileDescriptor* File, const TRunList& RunList) {
    // Which owners this file may push out: a raw file nobody, a deleted file
    // raw files, a file of an unknown folder raw and deleted files, a live
    // file of a known folder raw, deleted and unknown files.
    uint16_t displaces;
    if (File->Attr & FAT_FILE_RAW)
        displaces = 0;
    else if (File->Attr & FAT_FILE_DELETED)
        displaces = FAT_FILE_RAW;
    else if (File->Attr & FAT_FILE_UNKNOWN)
        displaces = FAT_FILE_RAW | FAT_FILE_DELETED;
    else
        displaces = FAT_FILE_RAW | FAT_FILE_DELETED | FAT_FILE_UNKNOWN;
    const TVirtualFATOwner self = TVirtualFATOwner::Of(File);
    for (const TRunListRecord& run : RunList) {
        if (run.LCN < 2) continue;
        const uint64_t end = std::min<uint64_t>(uint64_t(run.LCN) + run.Size, FTotalClusters);
        for (uint64_t c = run.LCN; c < end; ++c) {
            const TVirtualFATOwner owner = OwnerOf(uint32_t(c));
            if (owner.File == nullptr || (owner.File->Attr & displaces) != 0) GiveCluster(uint32_t(c), self);
        }
    }
}

void TVirtualFAT::MarkLiveChainsSharingClusters(TFATFileDescriptor* File, const TRunList& RunList) {
    // A live file's chain that runs into another live file's: both are
    // cross-linked, not only when they share the first cluster. A deleted
    // file's clusters are anyone's.
    if (File->Attr & NOT_LIVE_FILE_FLAGS) return;
    for (const TRunListRecord& run : RunList) {
        if (run.LCN < 2) continue;
        const uint64_t end = std::min<uint64_t>(uint64_t(run.LCN) + run.Size, FTotalClusters);
        for (uint64_t c = run.LCN; c < end; ++c) {
            const TVirtualFATOwner owner = OwnerOf(uint32_t(c));
            if (owner.File == nullptr || owner.File == File || (owner.File->Attr & NOT_LIVE_FILE_FLAGS)) continue;
            owner.File->Attr |= FAT_FILE_FIRST_CLUST_XLINK;
            File->Attr |= FAT_FILE_FIRST_CLUST_XLINK;
        }
    }
}

void TVirtualFAT::WriteFolderClustersAndFileClusters(TFATFolderReader* Folder, TFATFileDescriptorsArray& Files,
                                                     TFATFileDescriptorsArray& Deferred) {
    for (int32_t i = 0; i < Folder->GetClustersCount(); ++i) {
        const uint32_t c = Folder->GetClusters(i);
        if (c >= 2 && c < FTotalClusters && OwnerTag(c) == 0) GiveCluster(c, TVirtualFATOwner::Of(Folder));
    }
    const int32_t count = Folder->GetFileDescriptorsCount();
    Files.reserve(Files.size() + size_t(std::max(count, 0)));
    Folder->ForEachFileDescriptor([&](TFATFileDescriptor* d) {
        if (d == nullptr || d->Length == 0) return;
        if ((d->Attr & FAT_FILE_REALLY_DELETED) && d->Cluster < 0x10000) {
            Deferred.push_back(d);
            return;
        }
        if (d->Cluster >= 2 && d->Cluster < FTotalClusters) {
            if (IsSomeChainPointsOnCluster(d->Cluster)) d->Attr |= FAT_FILE_DISK_FAT_XLINK;
            TRunList rl;
            if (FHaveDiskFAT) {
                if (!GetFileDiskRunlist(d->Cluster, d->Length, rl)) rl.clear();
            } else if (d->Length <= FBytesPerCluster) {
                rl.push_back({d->Cluster, 1});
            }
            d->RunList = rl;
            const TVirtualFATOwner owner = OwnerOf(d->Cluster);
            if (owner.File != nullptr && owner.File != d) {
                d->Attr |= FAT_FILE_FIRST_CLUST_XLINK;
                owner.File->Attr |= FAT_FILE_FIRST_CLUST_XLINK;
                if (IsFATFileDescriptorPreferred(*owner.File, *d)) GiveCluster(d->Cluster, TVirtualFATOwner::Of(d));
            } else {
                GiveCluster(d->Cluster, TVirtualFATOwner::Of(d));
            }
            if (!rl.empty()) {
                MarkLiveChainsSharingClusters(d, rl);
                WriteFileRunListToVirtualFAT(d, rl);
            }
        }
        Files.push_back(d);
    });
}

uint32_t TVirtualFAT::CreateRAWFileWithLength(uint32_t FirstCluster, uint32_t ClusterCount, TFATFileDescriptor*,
                                              TRunList& RunList) const {
    RunList.clear();
    RunList.push_back({FirstCluster, 1});
    const uint32_t firstOwner = OwnerTag(FirstCluster);
    uint32_t c = FirstCluster, next = 0;
    bool followDisk = GetNextDiskFATCluster(FirstCluster, next);
    while (ClusterCount > 0) {
        if (followDisk && !GetNextDiskFATCluster(c, next)) followDisk = false;
        if (!followDisk) {
            // The scan only moves forward, so the walk costs one pass at most.
            for (next = c >= FTotalClusters ? FTotalClusters : c + 1; next < FTotalClusters; ++next) {
                const uint32_t tag = OwnerTag(next);
                if (tag == 0 || tag == firstOwner) break;
                const TVirtualFATOwner owner = DecodeOwner(tag);
                if (owner.File != nullptr && (owner.File->Attr & FAT_FILE_RAW)) {
                    next = FTotalClusters;
                    break;
                }
            }
        }
        if (next >= FTotalClusters) break;
        AppendCluster(RunList, next);
        c = next;
        --ClusterCount;
    }
    uint32_t total = 0;
    for (const TRunListRecord& run : RunList) total += run.Size;
    return total;
}

uint32_t TVirtualFAT::ClustersCountUpToEndOfNextFreeBlock(uint32_t Cluster, uint32_t Count) const {
    uint32_t counted = 0, c = Cluster;
    bool inFreeBlock = false;
    while (counted < Count && c < FTotalClusters) {
        const bool free = OwnerTag(c) == 0;
        if (inFreeBlock && !free) break;
        ++counted;
        ++c;
        if (free) inFreeBlock = true;
    }
    return counted;
}

void TVirtualFAT::GetFreeSpaceRunlist(uint32_t StartCluster, uint32_t EndCluster, TRunList& FreeOrDeadRL,
                                      TRunList& FreeOrLiveRL, uint32_t& FreeOrDeadCount,
                                      uint32_t& FreeOrLiveCount) const {
    FreeOrDeadRL.clear();
    FreeOrLiveRL.clear();
    FreeOrDeadCount = FreeOrLiveCount = 0;
    bool deadOpen = false, liveOpen = false;
    const auto add = [](TRunList& RL, bool& Open, uint32_t Cluster, uint32_t& Count) {
        if (Open)
            ++RL.back().Size;
        else
            RL.push_back({Cluster, 1});
        Open = true;
        ++Count;
    };
    // Clusters past the volume's last have no records and are no free space.
    const uint32_t end = std::min(EndCluster, FTotalClusters);
    for (uint32_t c = StartCluster; c < end; ++c) {
        const TVirtualFATOwner owner = OwnerOf(c);
        if (owner.IsEmpty()) {
            add(FreeOrDeadRL, deadOpen, c, FreeOrDeadCount);
            add(FreeOrLiveRL, liveOpen, c, FreeOrLiveCount);
        } else if (owner.Folder != nullptr) {
            deadOpen = liveOpen = false;
        } else if (owner.File->Attr & (FAT_FILE_RAW | FAT_FILE_DELETED)) {
            add(FreeOrDeadRL, deadOpen, c, FreeOrDeadCount);
            liveOpen = false;
        } else {
            add(FreeOrLiveRL, liveOpen, c, FreeOrLiveCount);
            deadOpen = false;
        }
    }
}
