// The FAT processor's steps: reading folder clusters where the scan saw them,
// linking them into one tree per volume, laying files out in the virtual FAT
// and turning the readers into file-tree nodes.
#include "engine/files/QnFATProcessor.h"

#include <algorithm>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "engine/scan/QnScanResult.h"
#include "engine/scan/QnScanResultFind.h"
#include "engine/scan/QnScanResultNodes.h"
#include "engine/scan/QnScanResultRaw.h"
#include "platform/CodePages.h"

namespace {

// A folder's chain in the disk FAT is followed at most this far, which bounds
// the cost of a looping or damaged FAT.
constexpr uint32_t MAX_FAT_FOLDER_LENGTH_IN_CLUSTERS = 80;

// The first reader of A (ascending by main cluster) whose main cluster is
// Cluster; nullptr when there is none. Empty places are passed over.
TFATFolderReader* FindByMainCluster(const TFATFoldersArray& A, uint32_t Cluster) {
    auto it = std::lower_bound(A.begin(), A.end(), Cluster, [](const TFATFolderReader* R, uint32_t C) {
        return R->GetMainCluster() < C;
    });
    for (; it != A.end() && (*it)->GetMainCluster() == Cluster; ++it)
        if (*it != nullptr) return *it;
    return nullptr;
}

// The remaining readers keep their order, so a list sorted by cluster stays fit for binary search.
// Nothing is freed here: a place must be set to nullptr by code that has already deleted its
// reader.
void Compact(TFATFoldersArray& A) { A.erase(std::remove(A.begin(), A.end(), nullptr), A.end()); }

// Whether Candidate is Folder or one of its ancestors. The links are free of
// cycles when this runs; the visited set keeps it finite even if not.
bool IsSelfOrAncestor(const TFATFolderReader* Candidate, const TFATFolderReader* Folder) {
    std::unordered_set<const TFATFolderReader*> seen;
    for (const TFATFolderReader* r = Folder; r != nullptr && seen.insert(r).second; r = r->GetParent())
        if (r == Candidate) return true;
    return false;
}

// One candidate with its tally. A parent vote sets Key to the parent reader and leaves Cluster at
// 0; a cluster vote leaves Key null and sets Cluster. AddVote compares both fields, so either kind
// can be counted the same way.
struct TVote {
    void* Key = nullptr;  // a reader, or the cluster number for cluster votes
    uint32_t Cluster = 0;
    uint32_t Live = 0, Deleted = 0;
};

void AddVote(std::vector<TVote>& Votes, void* Key, uint32_t Cluster, bool Deleted) {
    for (TVote& v : Votes)
        if (v.Key == Key && v.Cluster == Cluster) {
            (Deleted ? v.Deleted : v.Live)++;
            return;
        }
    Votes.push_back({Key, Cluster, Deleted ? 0u : 1u, Deleted ? 1u : 0u});
}

// Live entries decide first, and deleted ones only break a tie: 1 live and 0 deleted beats 0 live
// and 5 deleted. On a full tie the earliest candidate stays. The result points into Votes, so it
// is valid only while that vector is unchanged; no votes give nullptr.
const TVote* Winner(const std::vector<TVote>& Votes) {
    const TVote* best = nullptr;
    for (const TVote& v : Votes)
        if (best == nullptr || v.Live > best->Live || (v.Live == best->Live && v.Deleted > best->Deleted)) best = &v;
    return best;
}

}  // namespace

// ---- TFATPartitionInfo ----

bool TFATPartitionInfo::GeometryUsable(uint32_t BytesPerSector) const {
    // The shift and the count must describe the same power of two, because later code mixes them:
    // it masks with FSectPerClust - 1 and shifts by FSectPerClust_Log2. The shift limit of 15
    // allows up to 32768 sectors per cluster.
    if (BytesPerSector < 32 || FSectPerClust_Log2 > 15 || FSectPerClust != (1u << FSectPerClust_Log2)) return false;
    // FTotalClusters includes the two reserved numbers 0 and 1, so valid clusters run from 2 to
    // FTotalClusters - 1, and 3 is the smallest value that leaves one data cluster.
    if (FTotalClusters < 3 || FTotalClusters > 0x0FFFFFF7) return false;
    const uint64_t end = uint64_t(FVolumeStart) + FVolumeSize;
    // The sum is made in 64 bits so that it cannot wrap. With data starting at sector 1000, 102
    // clusters and 8 sectors each, the end is 1000 + (100 << 3) = 1800.
    const uint64_t dataEnd = uint64_t(FSecondClust) + (uint64_t(FTotalClusters - 2) << FSectPerClust_Log2);
    // Keeping the end of the data within 32 bits is what lets the later steps compute a cluster's
    // sector in uint32_t without overflow.
    if (FSecondClust < FVolumeStart || dataEnd > end || dataEnd > 0xFFFFFFFFull) return false;
    // A FAT copy must hold an entry for every cluster.
    const uint64_t entryBits = IsFAT32() ? 32 : IsFAT16() ? 16 : 12;
    // Both sides are in bits. For FAT16 with 512-byte sectors and 10000 clusters, 160000 bits are
    // needed: 39 sectors hold 159744 and are refused, 40 hold 163840 and pass. A FAT size of 0
    // skips the test.
    if (FFatSize != 0 && uint64_t(FFatSize) * BytesPerSector * 8 < uint64_t(FTotalClusters) * entryBits) return false;
    return true;
}

// ---- TFATProcessor ----

TFATProcessor::~TFATProcessor() { Clear(); }

// Frees what the partitions own and can be called repeatedly, since the list is empty afterwards.
// Readers move between lists during the run, so a reader must stand in one list only when this is
// called, or it would be deleted twice.
void TFATProcessor::Clear() {
    for (TFATPrtData& e : FPartitions) {
        e.VFAT.reset();
        // The links go first, so that freeing a reader does not search its
        // parent's list of children.
        for (TFATFoldersArray* list : {&e.Meat, &e.Folders, &e.AdditionalFolders, &e.RawFolders})
            for (TFATFolderReader* r : *list)
                if (r != nullptr) {
                    r->FParent = nullptr;
                    r->FChildrens.clear();
                }
        for (TFATFolderReader* r : {e.UnknownFolder, e.RawRoot, e.Root})
            if (r != nullptr) {
                r->FParent = nullptr;
                r->FChildrens.clear();
            }
        for (TFATFoldersArray* list : {&e.Meat, &e.Folders, &e.AdditionalFolders, &e.RawFolders}) {
            for (TFATFolderReader* r : *list) delete r;
            list->clear();
        }
        delete e.UnknownFolder;
        delete e.RawRoot;
        delete e.Root;
        e.UnknownFolder = e.RawRoot = e.Root = nullptr;
    }
    FPartitions.clear();
}

// Passes the cancel flag to the callback by reference, so the callback itself can stop the run. A
// result of true means that the partitions and their readers are already gone: the caller must
// return at once and touch no reader, list or partition reference, after freeing what it holds
// locally.
bool TFATProcessor::Report(int32_t Code, int64_t Max, int64_t Position) {
    if (FOnProgress != nullptr && *FOnProgress) (*FOnProgress)(Code, Max, Position, std::string(), *FCancel);
    if (*FCancel) {
        Clear();
        return true;
    }
    return false;
}

void TFATProcessor::ProcessFATPartitions(TStaticTree* Files, TStream64* DiskStream, TScanResult* ScanResult,
                                         const std::vector<TFATPartitionInfo>& Partitions,
                                         const TFATProcessorOptions& Options, const TEngineProgress& OnProgress,
                                         bool& Cancel) {
    // With a missing argument or a cancel flag already set, nothing is done and Files stays as it
    // was.
    if (Files == nullptr || ScanResult == nullptr || DiskStream == nullptr || Cancel) return;
    FOptions = Options;
    // FOnProgress and FCancel point at the caller's objects, which are only good for this call.
    // That is why the normal exit and the exception path both reset them.
    FOnProgress = &OnProgress;
    FCancel = &Cancel;
    try {
        // The order matters. Named clusters are found through the disk FAT chains, so the virtual
        // FATs come first; LinkFolders votes with the parents set by BuildFoldersTree;
        // FinalizeMeat turns the remaining meat into folders before cycles are cut; and
        // CustomizeTree relies on parent links without cycles. The cancel test before a step
        // matters because a cancelled step leaves no partitions behind.
        SelectFATPartitions(Partitions, ScanResult->BytesPerSector());
        if (!FPartitions.empty()) {
            ReadFoldersAndMeat(DiskStream, ScanResult);
            if (!Cancel) PrepareVirtualFATs(DiskStream);
            if (!Cancel) ReadNamedFolderClusters(DiskStream);
            if (!Cancel) BuildFoldersTree();
            if (!Cancel) LinkMeatToFoldersUsingFAT();
            if (!Cancel) LinkFolders();
            if (!Cancel) FinalizeMeat();
            if (!Cancel) BreakCirclesInTree();
            if (!Cancel) CustomizeTree();
            if (!Cancel) BuildFilesLayout(DiskStream, ScanResult);
            if (!Cancel) CreateStaticTree(Files);
        }
    } catch (...) {
        Clear();
        FOnProgress = nullptr;
        FCancel = &FLocalCancel;
        throw;
    }
    Clear();
    FOnProgress = nullptr;
    FCancel = &FLocalCancel;
}

void TFATProcessor::SelectFATPartitions(const std::vector<TFATPartitionInfo>& Partitions, uint32_t BytesPerSector) {
    if (FCancel == nullptr) FCancel = &FLocalCancel;
    FBytesPerSector = BytesPerSector;
    for (const TFATPartitionInfo& p : Partitions) {
        // A candidate whose geometry cannot be true would size the virtual
        // FAT and the cluster arithmetic by lying fields: it is passed over.
        if (!p.Selected || !p.GeometryUsable(BytesPerSector)) continue;
        TFATPrtData e;
        // Only the address is kept, so the caller's vector must stay alive and must not reallocate
        // until the partitions are cleared.
        e.Prt = &p;
        FPartitions.push_back(std::move(e));
    }
}

// Both arrays must be ascending by sector, and A stays so; within one volume this is also the
// order by main cluster that the binary searches need. On equal sectors the readers from A come
// first. Ownership passes to A and B ends up empty.
void TFATProcessor::MergeFATFoldersArrays(TFATFoldersArray& A, TFATFoldersArray& B) {
    if (A.empty()) {
        A.swap(B);
        B.clear();
        return;
    }
    TFATFoldersArray out;
    out.reserve(A.size() + B.size());
    std::merge(A.begin(), A.end(), B.begin(), B.end(), std::back_inserter(out),
               [](const TFATFolderReader* x, const TFATFolderReader* y) { return x->GetSector() < y->GetSector(); });
    A.swap(out);
    B.clear();
}

void TFATProcessor::ReadFoldersAndMeat(TStream64* DiskStream, TScanResult* ScanResult) {
    if (FCancel == nullptr) FCancel = &FLocalCancel;
    TSR_Nodes* meatRoot = ScanResult->FATFoldersMeat();
    TSR_Nodes* foldersRoot = ScanResult->FATFolders();
    const uint32_t bps = FBytesPerSector;

    // Counting pass.
    int64_t max = 0;
    for (TFATPrtData& e : FPartitions) {
        const TFATPartitionInfo& p = *e.Prt;
        // On FAT12/16 the search starts up to 64 sectors before the data area, where the fixed
        // root directory lies, but not below sector 0: a data start of 600 gives 536, a data start
        // of 40 gives 0. On FAT32 the root lies in ordinary clusters, so the data start will do.
        const uint32_t first = p.IsFAT32() ? p.FSecondClust : (p.FSecondClust < 64 ? 0 : p.FSecondClust - 64);
        const uint64_t end = uint64_t(p.FVolumeStart) + p.FVolumeSize;
        bool below = false;
        TScanResultFindItem w;
        if (meatRoot != nullptr)
            for (void* it = ScanResultFindFirstItemFromSector(meatRoot, first, w); it != nullptr;
                 it = ScanResultFindNextItem(w)) {
                const uint32_t s = w.ItemsArray->GetSector(w.ItemIndex);
                if (s >= end) break;
                if (s < p.FSecondClust)
                    below = true;
                else if (FOptions.ReadWholeCluster || ((s - p.FSecondClust) & (p.FSectPerClust - 1)) == 0)
                    ++max;
            }
        // However many hits lie before the data area, they count as one step, because the root
        // directory is read as a single span.
        if (below) ++max;
        if (foldersRoot != nullptr)
            for (void* it = ScanResultFindFirstItemFromSector(foldersRoot, p.FSecondClust, w); it != nullptr;
                 it = ScanResultFindNextItem(w)) {
                const auto* f = static_cast<const TFATFolder*>(it);
                if (f->Sector >= end) break;
                if (((f->Sector - p.FSecondClust) & (p.FSectPerClust - 1)) == 0) ++max;
            }
    }
    int64_t cur = 0;
    if (Report(EP_FILES_FAT_READING_FOLDERS, max, 0)) return;

    for (TFATPrtData& e : FPartitions) {
        const TFATPartitionInfo& p = *e.Prt;
        const uint32_t first = p.IsFAT32() ? p.FSecondClust : (p.FSecondClust < 64 ? 0 : p.FSecondClust - 64);
        const uint64_t end = uint64_t(p.FVolumeStart) + p.FVolumeSize;
        TFATFoldersArray tmpFolders, tmpMeat;
        // The two temporary arrays belong to no partition yet, so Clear cannot reach their readers
        // and they are freed here. Calling Clear again after Report has done so is harmless.
        auto cancelled = [&]() {
            for (TFATFolderReader* r : tmpFolders) delete r;
            for (TFATFolderReader* r : tmpMeat) delete r;
            tmpFolders.clear();
            tmpMeat.clear();
            Clear();
        };
        auto readCluster = [&](uint32_t sector, uint32_t cluster) {
            return ReadFolderCluster(DiskStream, p, sector, cluster);
        };

        // The root: for FAT12/16 the span of the fixed root directory the
        // scan saw, up to the data area.
        e.Root = new TFATFolderReader;
        TScanResultFindItem w;
        void* it = meatRoot != nullptr ? ScanResultFindFirstItemFromSector(meatRoot, first, w) : nullptr;
        if (it != nullptr) {
            const uint32_t s = w.ItemsArray->GetSector(w.ItemIndex);
            if (s < p.FSecondClust && s < end) {
                // The span runs from the first hit up to the data area: a hit at sector 568 with
                // data at 600 reads 32 sectors. Cluster 0 is passed because this area has no
                // cluster number.
                e.Root->InitializeFromStream(s, DiskStream, 0, p.FSecondClust - s, p.FTotalClusters, bps,
                                             FOptions.CheckDate, FOptions.CheckTime, FOptions.ReadWholeCluster,
                                             FCancel);
                // A plain return is enough here, as the temporary arrays are still empty and the
                // root already belongs to the partition.
                if (Report(EP_FILES_FAT_READING_FOLDERS, max, ++cur)) return;
            }
        }
        // A root without clusters of its own still gets a position, the start of the data area.
        if (e.Root->GetClustersCount() == 0) e.Root->FSector = p.FSecondClust;
        e.Root->FParentCluster = 0;

        // Meat clusters.
        uint64_t lastK = UINT64_MAX;
        // The search goes on from the hit the root was taken from; further hits before the data
        // area are skipped below. Hits arrive by ascending sector, which lets the loop stop at the
        // volume's end and leaves the lists sorted.
        for (; it != nullptr; it = ScanResultFindNextItem(w)) {
            const uint32_t s = w.ItemsArray->GetSector(w.ItemIndex);
            if (s >= end) break;
            if (s < p.FSecondClust) continue;
            // A folder cluster must begin on a cluster boundary. With data at 1000 and 8 sectors
            // per cluster, sector 1016 gives 16 & 7 = 0 and k = 16 >> 3 = 2, which is cluster 4;
            // sector 1017 is dropped.
            if (((s - p.FSecondClust) & (p.FSectPerClust - 1)) != 0) continue;
            const uint32_t k = (s - p.FSecondClust) >> p.FSectPerClust_Log2;
            // A repeated hit on the same cluster would make two readers for it. The sum is widened
            // to 64 bits before the range test.
            if (k == lastK || uint64_t(k) + 2 >= p.FTotalClusters) continue;
            lastK = k;
            // The content read now decides where the reader goes, not the list the scan put the
            // sector in: meat that proves to be a folder's first cluster goes to the folders, and
            // the loop below does the reverse. The temporary arrays keep both main lists sorted
            // until the merge.
            if (TFATFolderReader* r = readCluster(s, k + 2)) (r->GetFolder() ? tmpFolders : e.Meat).push_back(r);
            if (*FCancel || Report(EP_FILES_FAT_READING_FOLDERS, max, ++cur)) return cancelled();
        }
        // Folder first clusters.
        if (foldersRoot != nullptr)
            for (void* f = ScanResultFindFirstItemFromSector(foldersRoot, p.FSecondClust, w); f != nullptr;
                 f = ScanResultFindNextItem(w)) {
                const auto* folder = static_cast<const TFATFolder*>(f);
                if (folder->Sector >= end) break;
                if (((folder->Sector - p.FSecondClust) & (p.FSectPerClust - 1)) != 0) continue;
                const uint64_t c = uint64_t((folder->Sector - p.FSecondClust) >> p.FSectPerClust_Log2) + 2;
                // The cluster number in the scan record must agree with the one worked out from
                // the position. A folder left from another volume layout usually fails this, and
                // reading it here would give it wrong links.
                if (c == folder->Cluster && c < p.FTotalClusters)
                    if (TFATFolderReader* r = readCluster(folder->Sector, uint32_t(c)))
                        (r->GetFolder() ? e.Folders : tmpMeat).push_back(r);
                if (*FCancel || Report(EP_FILES_FAT_READING_FOLDERS, max, ++cur)) return cancelled();
            }
        MergeFATFoldersArrays(e.Folders, tmpFolders);
        MergeFATFoldersArrays(e.Meat, tmpMeat);
    }
    Report(EP_FILES_FAT_READING_FOLDERS, max, max);
}

// Returns a new reader that the caller owns, or nullptr when the reader could not be initialised
// from the stream.
TFATFolderReader* TFATProcessor::ReadFolderCluster(TStream64* DiskStream, const TFATPartitionInfo& P, uint32_t Sector,
                                                   uint32_t Cluster) {
    auto* r = new TFATFolderReader;
    if (!r->InitializeFromStream(Sector, DiskStream, Cluster, P.FSectPerClust, P.FTotalClusters, FBytesPerSector,
                                 FOptions.CheckDate, FOptions.CheckTime, FOptions.ReadWholeCluster, FCancel)) {
        delete r;
        return nullptr;
    }
    return r;
}

// Adds clusters that live directory entries or disk FAT chains lead to but the scan did not
// supply. It needs the virtual FATs prepared, and has to run before the tree is built so that the
// new readers take part in the linking.
void TFATProcessor::ReadNamedFolderClusters(TStream64* DiskStream) {
    for (TFATPrtData& e : FPartitions) {
        const TFATPartitionInfo& p = *e.Prt;
        const uint32_t total = p.FTotalClusters;
        // The walk goes down from the root through live entries only, so
        // that a deleted folder's clusters, which files may have taken
        // since, are never read for it. Every cluster is visited once at
        // most, which bounds the walk by the volume whatever the entries
        // and chains claim.
        std::unordered_map<uint32_t, TFATFolderReader*> byCluster;
        // emplace keeps the first reader for a cluster, so a folder is preferred to meat when both
        // claim the same one.
        for (const TFATFoldersArray* list : {&e.Folders, &e.Meat})
            for (TFATFolderReader* r : *list)
                if (r != nullptr) byCluster.emplace(r->GetMainCluster(), r);
        std::unordered_set<uint32_t> visited;
        TFATFoldersArray added;
        std::vector<TFATFolderReader*> pending{e.Root};
        // Queues the reader of cluster c for the walk, reading it from disk if no list has it. The
        // cluster is marked as visited before the read, so a failing one is not tried again.
        auto visit = [&](uint32_t c) {
            if (c < 2 || c >= total || !visited.insert(c).second) return;
            auto it = byCluster.find(c);
            TFATFolderReader* r = it != byCluster.end() ? it->second : nullptr;
            if (r == nullptr) {
                // Data clusters are numbered from 2: with data at sector 1000 and 8 sectors per
                // cluster, cluster 5 lies at 1000 + (3 << 3) = 1024.
                r = ReadFolderCluster(DiskStream, p, p.FSecondClust + ((c - 2) << p.FSectPerClust_Log2), c);
                if (r == nullptr) return;
                added.push_back(r);
            }
            pending.push_back(r);
        };
        const bool chains = p.GetUseFirstFAT() || p.GetUseSecondFAT();
        // Passes the clusters after From in the disk FAT to visit. It stops at a link outside 2 to
        // total - 1, and does not stop at a cluster visited before, since what follows may still
        // be new.
        auto visitChain = [&](uint32_t from) {
            if (!chains) return;
            uint32_t c = from;
            for (uint32_t i = 0; i < MAX_FAT_FOLDER_LENGTH_IN_CLUSTERS; ++i) {
                uint32_t next = 0;
                if (!e.VFAT->GetNextDiskFATCluster(c, next) || next < 2 || next >= total) break;
                c = next;
                visit(c);
            }
        };
        const uint32_t root = p.FBoot.Root;
        // A FAT32 root is an ordinary chain that no directory entry names, so the boot record is
        // the way in. The range test keeps a damaged root number from being used as a cluster.
        if (p.IsFAT32() && p.GetHaveBootRecord() && FOptions.UseBootRecords && root >= 2 && root < total) {
            visit(root);
            visitChain(root);
        }
        std::vector<uint32_t> named;
        while (!pending.empty() && !*FCancel) {
            TFATFolderReader* f = pending.back();
            pending.pop_back();
            // Only a folder's first cluster starts a chain walk; its later clusters were already
            // queued by that walk. The root is left out because its chain, if it has one, was
            // followed before the loop.
            if (f != e.Root && f->GetFolder()) visitChain(f->GetMainCluster());
            named.clear();
            f->ForEachFileDescriptor([&](const TFATFileDescriptor* d) {
                if ((d->Attr & ATTR_DIRECTORY) && !(d->Attr & (FAT_FILE_DELETED | ATTR_VOLUME_ID)))
                    named.push_back(d->Cluster);
            });
            for (uint32_t c : named) visit(c);
        }
        // The added readers are in no partition list yet, so they have to be freed before Clear.
        if (*FCancel) {
            for (TFATFolderReader* r : added) delete r;
            return Clear();
        }
        if (added.empty()) continue;
        TFATFoldersArray folders, meat;
        for (TFATFolderReader* r : added) (r->GetFolder() ? folders : meat).push_back(r);
        // The walk finds clusters in tree order, while MergeFATFoldersArrays needs its inputs
        // ascending by sector.
        auto bySector = [](const TFATFolderReader* x, const TFATFolderReader* y) { return x->GetSector() < y->GetSector(); };
        std::sort(folders.begin(), folders.end(), bySector);
        std::sort(meat.begin(), meat.end(), bySector);
        MergeFATFoldersArrays(e.Folders, folders);
        MergeFATFoldersArrays(e.Meat, meat);
    }
}

// Links each folder to the parent its FParentCluster names, where 0 stands for the root. A folder
// that names itself gets no link, and neither does one whose parent cluster has no reader;
// LinkFolders and CustomizeTree deal with those later.
void TFATProcessor::BuildFoldersTree() {
    int64_t max = 1, cur = 0;
    for (const TFATPrtData& e : FPartitions) max += int64_t(e.Folders.size());
    for (TFATPrtData& e : FPartitions) {
        for (TFATFolderReader* f : e.Folders) {
            if (f->GetMainCluster() != f->FParentCluster) {
                if (f->FParentCluster == 0)
                    f->SetParent(e.Root);
                else if (TFATFolderReader* parent = FindByMainCluster(e.Folders, f->FParentCluster))
                    f->SetParent(parent);
            }
            if (Report(EP_FILES_FAT_BUILDING_TREE, max, ++cur)) return;
        }
    }
}

// Runs in two stages, caching the disk FATs and then building the link lists. Each stage first
// adds up the work of all volumes, so that one progress scale covers them together.
void TFATProcessor::PrepareVirtualFATs(TStream64* DiskStream) {
    uint32_t max = 0;
    for (TFATPrtData& e : FPartitions) {
        const TFATPartitionInfo& p = *e.Prt;
        const TFATKind kind = p.IsFAT32() ? fkFAT32 : p.IsFAT16() ? fkFAT16 : fkFAT12;
        e.VFAT = std::make_unique<TVirtualFAT>(kind, false, p.GetUseSecondFAT(), p.GetUseFirstFAT(), FBytesPerSector,
                                               p.FSectPerClust, p.FTotalClusters, p.FSecondFat, p.FFirstFat);
        max += e.VFAT->GetCacheProgressCnt();
    }
    // The virtual FAT takes the callback by reference, so an empty one is needed when none was
    // set.
    static const TEngineProgress none;
    const TEngineProgress& progress = FOnProgress != nullptr ? *FOnProgress : none;
    uint32_t cur = 0;
    for (TFATPrtData& e : FPartitions) {
        e.VFAT->CacheDiskFATs(DiskStream, max, *FCancel, cur, progress);
        if (*FCancel) return Clear();
    }
    max = 0;
    cur = 0;
    for (TFATPrtData& e : FPartitions) max += e.VFAT->GetCreateFATLinksListsCnt();
    if (Report(EP_FILES_FAT_CHECKING_DISK_FATS, max, 0)) return;
    for (TFATPrtData& e : FPartitions) {
        e.VFAT->CreateFATLinksLists(max, cur, *FCancel, progress);
        if (*FCancel) return Clear();
        // The error counts are copied to the partition because the volume's node is given them
        // when the file tree is made.
        e.FAT1_Errors = e.VFAT->GetFirstDiskFATErrors();
        e.FAT2_Errors = e.VFAT->GetSecondDiskFATErrors();
    }
}

void TFATProcessor::LinkMeatToFoldersUsingFAT() {
    for (TFATPrtData& e : FPartitions) {
        const TFATPartitionInfo& p = *e.Prt;
        if (!p.GetUseFirstFAT() && !p.GetUseSecondFAT()) continue;
        TVirtualFAT& vfat = *e.VFAT;
        // Each meat reader is entered as the owner of its cluster, so that a chain walk can find
        // it by cluster number without searching the list.
        for (TFATFolderReader* m : e.Meat) vfat.WriteItemToVirtualFAT(m->GetMainCluster(), 0, TVirtualFATOwner::Of(m));
        // Moves the meat that owns cluster c into Target. The owner is cleared afterwards, so when
        // two chains meet in one cluster the first to arrive keeps it.
        auto join = [&](TFATFolderReader* target, uint32_t c) {
            uint32_t next = 0;
            TVirtualFATOwner owner;
            vfat.ReadItemFromVirtualFAT(c, next, owner);
            if (owner.Folder != nullptr && owner.Folder != target) {
                target->AddMeatClusters(owner.Folder);
                vfat.WriteItemToVirtualFAT(c, 0, TVirtualFATOwner::None());
            }
        };
        auto follow = [&](TFATFolderReader* target, uint32_t from) {
            uint32_t c = from;
            for (uint32_t i = 0; i < MAX_FAT_FOLDER_LENGTH_IN_CLUSTERS; ++i) {
                uint32_t next = 0;
                if (!vfat.GetNextDiskFATCluster(c, next) || next < 2 || next >= p.FTotalClusters) break;
                c = next;
                join(target, c);
            }
        };
        // The FAT32 root chain from the boot record. Its first cluster is
        // joined too, so that a root of files only is not left as lost meat
        // and its clusters stay in chain order.
        const uint32_t r = p.FBoot.Root;
        if (p.IsFAT32() && p.GetHaveBootRecord() && FOptions.UseBootRecords && r >= 2 && r < p.FTotalClusters) {
            join(e.Root, r);
            follow(e.Root, r);
        }
        // Runs after the FAT32 root, so the root has first claim on a shared cluster; among
        // folders the lower cluster goes first.
        for (TFATFolderReader* f : e.Folders) follow(f, f->GetMainCluster());
        // Joined readers have given up their clusters but still stand in the list. They are
        // deleted here, after the last chain, because the list is still in use as the register of
        // owners until then.
        for (TFATFolderReader*& m : e.Meat)
            if (m->GetClustersCount() == 0) {
                delete m;
                m = nullptr;
            }
        Compact(e.Meat);
    }
}

void TFATProcessor::ClusterCandidates(const TFATFileDescriptor& D, uint32_t TotalClusters,
                                      std::vector<uint32_t>& Out) const {
    Out.clear();
    // The stored number goes first, so callers that stop at the first match prefer it to the
    // guesses.
    Out.push_back(D.Cluster);
    // A deleted entry may hold only the low 16 bits of its cluster, so the numbers with the same
    // low bits are offered too. For cluster 5 of 200000, more = 199995 >> 16 = 3, and the list is
    // 5, 65541, 131077, 196613.
    if (FOptions.XPCase && (D.Attr & FAT_FILE_DELETED) && D.Cluster < 0x10000 && TotalClusters > D.Cluster) {
        const uint32_t more = (TotalClusters - D.Cluster) >> 16;
        for (uint32_t k = 1; k <= more; ++k) Out.push_back(D.Cluster + (k << 16));
    }
}

// Places meat that no FAT chain claimed by looking at the folders its directory entries name: a
// cluster that lists a folder's children probably belongs to their parent. If that parent has no
// reader, but the children agree on its cluster number, an artefact folder is made for the
// cluster.
void TFATProcessor::LinkFolders() {
    int64_t max = 1, cur = 0;
    for (const TFATPrtData& e : FPartitions) max += 2 * int64_t(e.Meat.size());
    std::vector<uint32_t> candidates;
    for (TFATPrtData& e : FPartitions) {
        const uint32_t total = e.Prt->FTotalClusters;
        // The set drops duplicates and keeps the numbers ascending, so the artefacts made from it
        // are already in the order that the search and the merge need.
        std::set<uint32_t> clusters;
        for (TFATFolderReader*& m : e.Meat) {
            std::vector<TVote> parentVotes, clusterVotes;
            m->ForEachFileDescriptor([&](const TFATFileDescriptor* d) {
                if (!(d->Attr & ATTR_DIRECTORY)) return;
                ClusterCandidates(*d, total, candidates);
                const bool deleted = (d->Attr & FAT_FILE_DELETED) != 0;
                for (uint32_t c : candidates) {
                    TFATFolderReader* f = FindByMainCluster(e.Folders, c);
                    if (f == nullptr) continue;
                    if (f->GetParent() != nullptr)
                        AddVote(parentVotes, f->GetParent(), 0, deleted);
                    else if (f->FParentCluster >= 2 && f->FParentCluster < total)
                        AddVote(clusterVotes, nullptr, f->FParentCluster, deleted);
                    // The first candidate that has a folder ends the search, even when that folder
                    // could give no vote, so an entry votes once at most.
                    break;
                }
            });
            // A parent that has a reader is preferred to a bare cluster number, whatever the
            // counts. If three live entries name children of A and one names a child of B, the
            // meat joins A.
            if (const TVote* w = Winner(parentVotes)) {
                static_cast<TFATFolderReader*>(w->Key)->AddMeatClusters(m);
                delete m;
                m = nullptr;
            } else if (const TVote* cw = Winner(clusterVotes)) {
                // For meat, FParentCluster serves as scratch space here: it holds the voted
                // cluster until the second pass below, or 0xFFFFFFFF, which fails the range test
                // there, when there was no vote.
                m->FParentCluster = cw->Cluster;
                clusters.insert(cw->Cluster);
            } else {
                m->FParentCluster = 0xFFFFFFFF;
            }
            if (Report(EP_FILES_FAT_BUILDING_TREE, max, ++cur)) return;
        }
        if (!clusters.empty()) {
            TFATFoldersArray artefacts;
            for (uint32_t c : clusters) {
                auto* a = new TFATFolderReader;
                a->InitializeAsCluster(c, e.Prt->FSecondClust + ((c - 2) << e.Prt->FSectPerClust_Log2));
                artefacts.push_back(a);
            }
            for (TFATFolderReader*& m : e.Meat) {
                if (m == nullptr) continue;
                if (m->FParentCluster >= 2 && m->FParentCluster < total)
                    if (TFATFolderReader* a = FindByMainCluster(artefacts, m->FParentCluster)) {
                        a->AddMeatClusters(m);
                        delete m;
                        m = nullptr;
                    }
                if (Report(EP_FILES_FAT_BUILDING_TREE, max, ++cur)) {
                    // Report has freed the partitions, but the artefacts are not in any of their
                    // lists yet. No folder is linked to them at this point, so they can be deleted
                    // on their own.
                    for (TFATFolderReader* a : artefacts) delete a;
                    return;
                }
            }
            // Folders without a parent that name the same cluster become children of the artefact,
            // just as if its first cluster had been found.
            for (TFATFolderReader* f : e.Folders)
                if (f->GetParent() == nullptr && f->GetMainCluster() != f->FParentCluster)
                    if (TFATFolderReader* a = FindByMainCluster(artefacts, f->FParentCluster)) f->SetParent(a);
            MergeFATFoldersArrays(e.Folders, artefacts);
        } else {
            cur += int64_t(e.Meat.size());
        }
        Compact(e.Meat);
        // The scratch values must go: CustomizeTree takes a parentless folder with FParentCluster
        // of 2 or more for one whose parent cluster is known.
        for (TFATFolderReader* m : e.Meat) m->FParentCluster = 0;
    }
}

// Joins leftover meat into runs of neighbouring clusters and makes each run a folder. Clusters 10,
// 11, 12 and 20 give one folder of three clusters and one of a single cluster. This needs Meat
// ascending and free of empty places, as LinkFolders leaves it.
void TFATProcessor::FinalizeMeat() {
    for (TFATPrtData& e : FPartitions) {
        if (e.Meat.empty()) continue;
        TFATFolderReader* group = nullptr;
        uint32_t last = 0;
        for (TFATFolderReader*& m : e.Meat) {
            const uint32_t c = m->GetMainCluster();
            // The comparison is with the last cluster seen, not with the group's main cluster, so
            // a run can grow to any length.
            if (group != nullptr && c == last + 1) {
                group->AddMeatClusters(m);
                delete m;
                m = nullptr;
            } else {
                group = m;
            }
            last = c;
        }
        Compact(e.Meat);
        MergeFATFoldersArrays(e.Folders, e.Meat);
    }
}

// Parent links come from disk data and from votes, so they can form a loop. For each folder the
// walk goes up until it reaches a reader without a parent or finds a loop, and then cuts one link,
// which leaves the other links of the loop in place.
void TFATProcessor::BreakCirclesInTree() {
    std::unordered_set<TFATFolderReader*> seen;
    for (TFATPrtData& e : FPartitions) {
        e.Root->SetMarked(true);
        for (TFATFolderReader* f : e.Folders) {
            if (f == nullptr || f->GetMarked()) continue;
            if (f->GetParent() == nullptr) {
                // A mark is set on the root and on readers that have no parent at that moment, so
                // the loop can pass over them without a walk.
                f->SetMarked(true);
                continue;
            }
            // Walk up; a cycle above F (not through it) is broken where the
            // walk first comes back to a reader it has seen.
            seen.clear();
            seen.insert(f);
            TFATFolderReader* c = f->GetParent();
            for (;;) {
                TFATFolderReader* next = c->GetParent();
                if (next == nullptr) {
                    c->SetMarked(true);
                    break;
                }
                // The loop runs through F itself. With parents A to B, B to C and C to A, the walk
                // from A reaches C, whose parent is A; A loses its parent, and B and C stay below
                // it.
                if (next == f) {
                    f->SetParent(nullptr);
                    f->SetMarked(true);
                    break;
                }
                // The loop lies above F. With F under B, B under C and C under B, the walk reaches
                // C and finds B already seen, so C is cut loose and F keeps its place.
                if (!seen.insert(c).second || seen.count(next)) {
                    c->SetParent(nullptr);
                    c->SetMarked(true);
                    break;
                }
                c = next;
            }
        }
    }
}

// Gives parentless artefact folders a place and properties from a directory entry in Folder that
// names their first cluster. Orphans must be ascending by main cluster; a linked orphan is taken
// out, so a later entry cannot claim it again.
void TFATProcessor::SearchAndLinkFoldersByDescriptors(uint32_t TotalClusters, TFATFoldersArray& Orphans,
                                                      TFATFolderReader* Folder) {
    if (Orphans.empty()) return;
    std::vector<uint32_t> candidates;
    Folder->ForEachFileDescriptor([&](TFATFileDescriptor* d) {
        if (!(d->Attr & ATTR_DIRECTORY) || Orphans.empty()) return;
        ClusterCandidates(*d, TotalClusters, candidates);
        for (uint32_t c : candidates) {
            auto it = std::lower_bound(Orphans.begin(), Orphans.end(), c, [](const TFATFolderReader* R, uint32_t C) {
                return R->GetMainCluster() < C;
            });
            if (it == Orphans.end() || (*it)->GetMainCluster() != c) continue;
            // An orphan that is the folder itself or above it would close a
            // cycle: the entry is left for the later steps.
            if (IsSelfOrAncestor(*it, Folder)) break;
            // The entry keeps the number that matched, so later steps do not have to guess again:
            // an entry that stored 5 and matched the orphan at cluster 65541 now says 65541.
            d->Cluster = c;
            (*it)->SetParent(Folder);
            (*it)->AssignFolderPropertiesFromFileDescriptor(*d);
            // The iterator is invalid after this, so the orphan's properties have to be set
            // before.
            Orphans.erase(it);
            break;
        }
    });
}

// Handles folders whose parent cluster is known but has no reader. When an entry in Folder names
// that cluster, a new reader is made for it, takes its properties from the entry and is put
// between Folder and the lost folders. Unlike the search above, this one needs Orphans sorted by
// FParentCluster.
void TFATProcessor::SearchAndLinkLostFolders(TFATPrtData& E, TFATFoldersArray& Orphans, TFATFolderReader* Folder) {
    if (Orphans.empty()) return;
    const TFATPartitionInfo& p = *E.Prt;
    std::vector<uint32_t> candidates;
    Folder->ForEachFileDescriptor([&](TFATFileDescriptor* d) {
        if (!(d->Attr & ATTR_DIRECTORY)) return;
        ClusterCandidates(*d, p.FTotalClusters, candidates);
        for (uint32_t c : candidates) {
            auto lo = std::lower_bound(Orphans.begin(), Orphans.end(), c, [](const TFATFolderReader* R, uint32_t C) {
                return R->FParentCluster < C;
            });
            if (lo == Orphans.end() || (*lo)->FParentCluster != c) continue;
            // The sector is computed from c - 2, so a number outside the volume's clusters must
            // not get that far.
            if (c < 2 || c >= p.FTotalClusters) break;
            d->Cluster = c;
            auto* added = new TFATFolderReader;
            added->InitializeAsCluster(c, p.FSecondClust + ((c - 2) << p.FSectPerClust_Log2));
            // The list owns the new reader, so Clear frees it even if the run stops before the
            // tree is finished.
            E.AdditionalFolders.push_back(added);
            added->SetParent(Folder);
            added->AssignFolderPropertiesFromFileDescriptor(*d);
            // Lost folders with the same parent cluster stand side by side, so one pass links them
            // together. They are not removed from Orphans, which is why those that already have a
            // parent are skipped.
            for (auto it = lo; it != Orphans.end() && (*it)->FParentCluster == c; ++it)
                if ((*it)->GetParent() == nullptr && !IsSelfOrAncestor(*it, Folder)) (*it)->SetParent(added);
            break;
        }
    });
}

// Carries the deleted and unknown states down the tree and onto the file entries. A folder's own
// flag counts as well as the inherited one: below a deleted folder everything reached becomes
// deleted, even when its parents are not.
void TFATProcessor::MarkDeletedAndUnknownNodes(TFATFolderReader* Folder, bool Deleted, bool Unknown) {
    struct TItem {
        TFATFolderReader* F;
        bool Deleted, Unknown;
    };
    std::vector<TItem> pending{{Folder, Deleted, Unknown}};
    std::unordered_set<TFATFolderReader*> seen{Folder};
    while (!pending.empty()) {
        TItem t = pending.back();
        pending.pop_back();
        if (t.Deleted)
            t.F->SetDeleted(true);
        else
            t.Deleted = t.F->GetDeleted();
        if (t.Unknown)
            t.F->SetUnknown(true);
        else
            t.Unknown = t.F->GetUnknown();
        if (t.Deleted || t.Unknown)
            t.F->ForEachFileDescriptor([&](TFATFileDescriptor* d) {
                if (t.Deleted) d->Attr |= FAT_FILE_DELETED;
                if (t.Unknown) d->Attr |= FAT_FILE_UNKNOWN;
            });
        for (TFATFolderReader* c : t.F->FChildrens)
            if (seen.insert(c).second) pending.push_back({c, t.Deleted, t.Unknown});
    }
}

void TFATProcessor::CustomizeTree() {
    int64_t max = 0, cur = 0;
    for (const TFATPrtData& e : FPartitions) max += 2 * int64_t(e.Folders.size());
    for (TFATPrtData& e : FPartitions) {
        const TFATPartitionInfo& p = *e.Prt;
        const uint32_t total = p.FTotalClusters;
        TFATFoldersArray orphans;
        // Folders is ascending by cluster, so the orphans picked from it are in the order the
        // search needs.
        for (TFATFolderReader* f : e.Folders)
            if (f != nullptr && f->GetParent() == nullptr && f->GetMainCluster() >= 2 && f->GetArtefact())
                orphans.push_back(f);
        // The root is searched before the other folders, so its entry wins when several name the
        // same cluster.
        SearchAndLinkFoldersByDescriptors(total, orphans, e.Root);
        for (TFATFolderReader* f : e.Folders) SearchAndLinkFoldersByDescriptors(total, orphans, f);

        e.Root->AssignFolderDescriptorsToChildrens(total);
        TFATFoldersArray lost;
        for (TFATFolderReader* f : e.Folders) {
            f->AssignFolderDescriptorsToChildrens(total);
            if (f->GetParent() == nullptr && f->FParentCluster >= 2) lost.push_back(f);
            if (Report(EP_FILES_FAT_SEARCHING_NAMES, max, ++cur)) return;
        }
        // SearchAndLinkLostFolders looks folders up by FParentCluster. The stable sort keeps
        // folders with the same parent in their earlier order.
        std::stable_sort(lost.begin(), lost.end(), [](const TFATFolderReader* a, const TFATFolderReader* b) {
            return a->FParentCluster < b->FParentCluster;
        });
        SearchAndLinkLostFolders(e, lost, e.Root);

        bool labelled = false;
        e.Root->ForEachFileDescriptor([&](const TFATFileDescriptor* d) {
            // The first label that passes the test is used and the rest are ignored. It has to be
            // read before the entries that are not files are dropped below.
            if (!labelled && (d->Attr & ATTR_VOLUME_ID) && !(d->Attr & FAT_FILE_REALLY_DELETED)) {
                e.Root->FName = u"(" + d->Name + u")";
                labelled = true;
            }
        });
        // Directory entries are needed until the folder's last search for lost children, so they
        // are dropped only now, and for the other folders right after their own search.
        e.Root->DeleteAllNonFileFileDescriptors();
        for (TFATFolderReader* f : e.Folders) {
            SearchAndLinkLostFolders(e, lost, f);
            f->DeleteAllNonFileFileDescriptors();
        }

        uint32_t counter = 1;
        for (TFATFolderReader*& f : e.Folders) {
            // A folder that no entry named is kept under a made-up name, Dir1, Dir2 and so on for
            // each volume, if it has files or subfolders. Otherwise it would show up as an empty
            // unknown folder, so it is removed.
            if (f->FName.empty()) {
                if (f->GetFileDescriptorsCount() > 0 || f->GetChildrensCount() > 0) {
                    f->FName = u"Dir" + Utf8ToUtf16(std::to_string(counter++));
                    f->SetUnknown(true);
                } else {
                    delete f;
                    // The place must be emptied before Report, which on a cancel runs Clear over
                    // this list and would delete the reader a second time.
                    f = nullptr;
                    if (Report(EP_FILES_FAT_SEARCHING_NAMES, max, ++cur)) return;
                    continue;
                }
            }
            if (f->GetParent() == nullptr) {
                // The collecting folder is made on first need, so a volume without lost folders
                // does not show one.
                if (e.UnknownFolder == nullptr) {
                    e.UnknownFolder = new TFATFolderReader;
                    e.UnknownFolder->SetArtefact(true);
                    e.UnknownFolder->SetUnknown(true);
                    e.UnknownFolder->FName = u"Lost Folders";
                    e.UnknownFolder->FSector = p.FSecondClust;
                    e.UnknownFolder->SetParent(e.Root);
                }
                f->SetParent(e.UnknownFolder);
            }
            if (Report(EP_FILES_FAT_SEARCHING_NAMES, max, ++cur)) return;
        }
        Compact(e.Folders);
        // This comes last, when each remaining folder has a parent. The unknown state of the Lost
        // Folders node then reaches the folders collected under it.
        MarkDeletedAndUnknownNodes(e.Root, false, false);
    }
}

// ---- the file tree ----

namespace {

// Makes the nodes of Reader's subtree under Parent, without recursion (a
// damaged volume may nest folders deeply).
void CreateStaticItems(TFATFolderReader* Reader, TStaticTree* Parent) {
    struct TItem {
        TFATFolderReader* R;
        TStaticTree* Parent;
    };
    std::vector<TItem> pending{{Reader, Parent}};
    // Nodes are entered as they are made, so a parent stands before its children. Going through
    // the list backwards therefore sorts and sums the children first, and a parent adds up
    // finished sizes.
    std::vector<TST_FATFolder*> made;
    std::unordered_set<TFATFolderReader*> seen{Reader};
    while (!pending.empty()) {
        TItem t = pending.back();
        pending.pop_back();
        auto* folder = NewStaticChild<TST_FATFolder>(*t.Parent);
        folder->InitializeFromFATFolderReader(*t.R);
        made.push_back(folder);
        for (TFATFolderReader* c : t.R->FChildrens)
            if (seen.insert(c).second) pending.push_back({c, folder});
    }
    // Children before their parents.
    for (auto it = made.rbegin(); it != made.rend(); ++it) {
        (*it)->SortChildrensByName();
        (*it)->UpdateSizeCounters();
    }
}

}  // namespace

void TFATProcessor::CreateStaticTree(TStaticTree* Files) {
    int64_t max = 1, cur = 0;
    for (const TFATPrtData& e : FPartitions) max += int64_t(e.Folders.size() + e.AdditionalFolders.size() + 2);
    for (TFATPrtData& e : FPartitions) {
        const TFATPartitionInfo& p = *e.Prt;
        auto* volume = NewStaticChild<TSR_FATVolume>(*Files);
        const char* kind = p.IsFAT32() ? " FAT32" : p.IsFAT16() ? " FAT16" : " FAT12";
        // The number and FAT type go before the label that CustomizeTree may have stored, as in "2
        // FAT32(DATA)". The name is changed in place, so this must run once per volume.
        e.Root->FName = Utf8ToUtf16(std::to_string(p.FPartitionNumber) + kind) + e.Root->FName;
        volume->InitializeFromFATPartition(p, e.FAT1_Errors, e.FAT2_Errors);
        CreateStaticItems(e.Root, volume);
        TST_Folder* root = volume->GetRootFolder();
        // The raw files' tree is added after the volume's root was sorted and summed, so both have
        // to be done again for the root.
        if (e.RawRoot != nullptr && root != nullptr) {
            CreateStaticItems(e.RawRoot, root);
            root->SortChildrensByName();
            root->UpdateSizeCounters();
        }
        cur += int64_t(e.Folders.size() + e.AdditionalFolders.size() + 2);
        // A cancel here frees the readers, but nodes already made stay in Files, which belongs to
        // the caller.
        if (Report(EP_FILES_FAT_SORTING_FILES, max, cur)) return;
    }
    Report(EP_FILES_FAT_SORTING_FILES, max, max);
}
