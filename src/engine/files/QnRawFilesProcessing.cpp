/*
 * Turns signature items into files with run lists on the volume's clusters. Process walks the
 * items of the recoverable types from the volume's end down, three times: files that need no
 * guessing come first, then files of known length whose clusters must be found, and last files of
 * unknown length. Each placed file adds its clusters to FBusy, which steers the placing of the
 * files after it, so the order of the passes decides the result. AddRawFile also reads the content
 * for a sub-type and a name, and GroupFiles then sorts the files and builds folders. The paged
 * index and ReadRawFileIdentity stand apart from this walk, and Process uses neither.
 */
#include "engine/files/QnRawFilesProcessing.h"

#include <algorithm>

#include "engine/base/QnBaseClasses.h"
#include "engine/files/QnFilesStreams.h"
#include "engine/recognizers/QnRawRecovery.h"
#include "engine/recognizers/RMP3.h"
#include "platform/CodePages.h"

namespace {

constexpr int32_t RawFileReadBufferSize = 65536;

// Sums in 64 bits, since the 32-bit run sizes could overflow a 32-bit total.
uint64_t ClustersIn(const TRunList& RunList) {
    uint64_t n = 0;
    for (const TRunListRecord& r : RunList) n += r.Size;
    return n;
}

// Appends runs to a file's run list. A sparse run (LCN 0) always stands
// alone: merging a real run into it, or it into a real run, would lose
// clusters.
class TRunListBuilder {
public:
    explicit TRunListBuilder(TRunList& Result) : FResult(Result) {}
    void AddReal(const TRunListRecord& Run) {
        if (Run.Size == 0) return;
        // After a sparse run the new run is pushed as it is. Otherwise AddRunListRecord_NonSorted
        // gets the chance to join it to the last run.
        if (FLastSparse)
            FResult.push_back(Run);
        else
            TBASEProcessor::AddRunListRecord_NonSorted(FResult, Run);
        FLastSparse = false;
    }
    void AddSparse(uint32_t Count) {
        if (Count == 0) return;
        // LCN 0 marks the run as sparse, so a list that holds one must travel with its Sparse flag
        // set for readers to tell it from real data.
        FResult.push_back({0, Count});
        FLastSparse = true;
    }

private:
    // Held by reference, so the caller's list must outlive the builder and must not be changed by
    // others meanwhile, or FLastSparse no longer describes its last run.
    TRunList& FResult;
    bool FLastSparse = false;
};

}  // namespace

// ---- busy clusters ----

TBusyClusters::TBusyClusters(const TRunList& Runs) {
    for (const TRunListRecord& r : Runs) Add(r.LCN, r.Size);
}

// Keeps FRuns as a map from start to exclusive end, with runs that neither overlap nor touch.
// Adding 5 clusters at 20 to a run 10 to 20 replaces it with 10 to 25. The searches in this code
// rely on that: only the run just before a cluster can hold it.
void TBusyClusters::Add(uint32_t LCN, uint64_t Count) {
    if (Count == 0) return;
    uint32_t start = LCN;
    // The end is 64-bit because a start near the top of the 32-bit range plus a count may pass it.
    uint64_t end = uint64_t(LCN) + Count;
    auto it = FRuns.upper_bound(LCN);
    if (it != FRuns.begin()) {
        auto prior = std::prev(it);
        // An end equal to LCN means the runs touch, and they are joined too. The prior run may
        // reach further than the new one, hence the maximum.
        if (prior->second >= LCN) {
            start = prior->first;
            end = std::max(end, prior->second);
            FRuns.erase(prior);
        }
    }
    // The new run may cover or touch several later runs. Each one swallowed can push the end
    // further, so the test uses the updated end.
    while (it != FRuns.end() && it->first <= end) {
        end = std::max(end, it->second);
        it = FRuns.erase(it);
    }
    FRuns.emplace_hint(it, start, end);
}

TRunList TBusyClusters::Runs() const {
    TRunList out;
    for (const auto& [start, end] : FRuns) out.push_back({start, uint32_t(std::min<uint64_t>(end - start, 0xFFFFFFFF))});
    return out;
}

// ---- placement steps ----

uint32_t TRawFilesProcessor::GetFreeSpaceRunList(uint32_t FromCluster, uint32_t UpToCluster, TRunList& FreeSpace,
                                                 const TBusyClusters& BusySpace) {
    // Works on the half-open range from FromCluster to UpToCluster. With 12 to 15 busy, the range
    // 10 to 20 gives the runs {10, 2} and {15, 5} and returns 7.
    FreeSpace.clear();
    if (FromCluster >= UpToCluster) return 0;
    const TBusyClusters::TMap& busy = BusySpace.Map();
    auto it = busy.upper_bound(FromCluster);
    uint64_t cur = FromCluster;
    // If the range begins inside a busy run, the search starts at that run's end. A prior run that
    // ends earlier changes nothing.
    if (it != busy.begin()) cur = std::max(cur, std::prev(it)->second);
    uint64_t total = 0;
    while (cur < UpToCluster) {
        // Free space ends at the next busy run or at the range's end, whichever comes first.
        const uint64_t next = it == busy.end() ? UpToCluster : std::min<uint64_t>(it->first, UpToCluster);
        if (next > cur) {
            FreeSpace.push_back({uint32_t(cur), uint32_t(next - cur)});
            total += next - cur;
        }
        if (it == busy.end()) break;
        cur = std::max(cur, it->second);
        ++it;
    }
    return uint32_t(total);
}

// Lays a file out from its first cluster upwards, stepping over busy runs. Start 100, size 10 and
// busy 104 to 106 give {100, 4} and {106, 6}. A NextRawFileCluster of 0 means no limit: the list
// then covers the full size, with a sparse run for what the volume cannot hold. With a limit the
// list may come out shorter and is never made sparse.
void TRawFilesProcessor::BuildRAWFileRunList(uint32_t FileFirstCluster, uint32_t FileSizeInClusters, bool& Sparse,
                                             TRunList& FileRunList, uint32_t ClustersCount,
                                             uint32_t NextRawFileCluster, const TBusyClusters& BusySpace) {
    FileRunList.clear();
    Sparse = false;
    if (FileSizeInClusters == 0) return;
    const bool limited = NextRawFileCluster != 0;
    uint64_t end = ClustersCount;
    // A limit at or below the start does not move the end, but it still rules out a sparse tail.
    if (limited && NextRawFileCluster > FileFirstCluster) end = std::min(NextRawFileCluster, ClustersCount);
    auto add = [&](uint64_t LCN, uint64_t Count) { FileRunList.push_back({uint32_t(LCN), uint32_t(Count)}); };

    const TBusyClusters::TMap& busy = BusySpace.Map();
    // The first busy run after the start cluster, past the one holding it.
    auto it = busy.upper_bound(FileFirstCluster);
    uint64_t cur = FileFirstCluster;
    uint64_t need = FileSizeInClusters;
    while (it != busy.end()) {
        const uint64_t gapEnd = std::min<uint64_t>(it->first, end);
        // The gap is zero when the busy run lies beyond the end or follows directly. The
        // comparison comes first because the subtraction is unsigned.
        const uint64_t gap = gapEnd > cur ? gapEnd - cur : 0;
        if (gap >= need) {
            add(cur, need);
            return;
        }
        if (gap > 0) {
            add(cur, gap);
            need -= gap;
        }
        cur = std::max(cur, it->second);
        ++it;
        // No room is left below the end. A limited file stays short, while an unlimited one goes
        // on to the code after the loop, where the gap is zero and the rest becomes sparse.
        if (cur >= end) {
            if (limited) return;
            break;
        }
    }
    const uint64_t gap = end > cur ? end - cur : 0;
    if (gap >= need) {
        add(cur, need);
        return;
    }
    if (gap > 0) {
        add(cur, gap);
        need -= gap;
    }
    if (!limited) {
        // One run at LCN 0 stands for all clusters still missing, and Sparse tells the reader to
        // take it that way.
        add(0, need);
        Sparse = true;
    }
}

// Completes a partly known run list. Offsets holds the place of each run within the file, in
// clusters, parallel to RunList. Holes between known runs are filled first, then the tail is
// extended until Need clusters are placed. Returns the clusters in the result, sparse ones
// included, which may be fewer than Need under a limit. Lists of unequal length give 0 and an
// empty result.
uint32_t TRawFilesProcessor::BuildRunList(const TRunList& RunList, const TRunOffsets& Offsets, bool& Sparse,
                                          TRunList& ResultRunList, uint32_t NextRAWFileCluster, uint32_t ClustersCount,
                                          uint32_t Need, const TBusyClusters& BusySpace) {
    ResultRunList.clear();
    Sparse = false;
    if (RunList.empty() || Offsets.size() != RunList.size()) return 0;
    TRunListBuilder result(ResultRunList);
    // The first run is taken as the file's beginning whatever its offset says, so the zero test in
    // the loop starts at the second run.
    result.AddReal(RunList[0]);
    size_t prior = 0;
    for (size_t i = 1; i < RunList.size(); ++i) {
        if (Offsets[i] == 0) continue;  // a run of unknown place in the file
        // Measured from the last run that was used, not from the one just before in the list,
        // since runs without an offset are skipped.
        const uint64_t priorEnd = uint64_t(Offsets[prior]) + RunList[prior].Size;
        if (Offsets[i] > priorEnd) {
            // A hole in the file between the two runs: free clusters between
            // them on the disk, as many as are missing.
            const uint32_t hole = uint32_t(Offsets[i] - priorEnd);
            const uint64_t from = uint64_t(RunList[prior].LCN) + RunList[prior].Size;
            TRunList free;
            // When the next run lies lower on the disk there is nothing between the two, so the
            // whole hole is left to ExtendRunList.
            const uint32_t got =
                from < RunList[i].LCN ? GetFreeSpaceRunList(uint32_t(from), RunList[i].LCN, free, BusySpace) : 0;
            uint32_t missing = 0;
            if (got > hole) {
                // More free clusters than the hole needs: the surplus must go, or the following
                // run would land at a later place in the file than its offset says.
                TBASEProcessor::ShrinkRunList(free, got - hole);
            } else if (got < hole) {
                // Never below cluster 1: cluster 0 cannot be told from a sparse run.
                missing = hole - got;
                // ExtendRunList returns how many clusters it could add. What is still missing
                // becomes a sparse run, which keeps the next run at its right offset.
                missing -= TBASEProcessor::ExtendRunList(free, RunList[i].LCN, missing, 1);
            }
            for (const TRunListRecord& r : free) result.AddReal(r);
            if (missing > 0) Sparse = true;
            result.AddSparse(missing);
        }
        result.AddReal(RunList[i]);
        // Set only for runs that were added, so the next hole is measured from here.
        prior = i;
    }
    uint64_t placed = ClustersIn(ResultRunList);
    if (placed < Need) {
        uint64_t after = uint64_t(ResultRunList.back().LCN) + ResultRunList.back().Size;
        // The rest continues in free clusters: past a busy run right after
        // the last run, whose clusters belong to another file.
        const TBusyClusters::TMap& busy = BusySpace.Map();
        // BuildRAWFileRunList does not step out of a busy run that holds its start cluster, so the
        // start is moved to that run's end beforehand.
        auto holder = busy.upper_bound(uint32_t(std::min<uint64_t>(after, 0xFFFFFFFF)));
        if (holder != busy.begin() && std::prev(holder)->second > after) after = std::prev(holder)->second;
        // At the volume end the rest is sparse, or nothing with a limit.
        TRunList more;
        bool moreSparse = false;
        // The start is held to the volume's cluster count, where no gap is left, so an unlimited
        // file gets the whole rest as sparse.
        BuildRAWFileRunList(uint32_t(std::min<uint64_t>(after, ClustersCount)), uint32_t(Need - placed), moreSparse,
                            more, ClustersCount, NextRAWFileCluster, BusySpace);
        for (const TRunListRecord& r : more) {
            // LCN 0 alone does not prove a run sparse, so the flag returned with this list is
            // tested as well.
            if (moreSparse && r.LCN == 0)
                result.AddSparse(r.Size);
            else
                result.AddReal(r);
        }
        Sparse = Sparse || moreSparse;
        placed = ClustersIn(ResultRunList);
    }
    return uint32_t(std::min<uint64_t>(placed, 0xFFFFFFFF));
}

// ---- the backward walk ----

namespace {

uint32_t SectorOf(const TRAWFilesSearchIndex& Record) { return RawSearchItemSector(Record); }

}  // namespace

// Starts the backward walk. FRAWSearch gets one record for each type selected for recovery that
// has an item to offer, standing at that type's last item below VolumeEnd. The records are kept in
// descending order of sector, so the front one is the item to handle. FindPriorRAWsector relies on
// this order.
TRawFileListItem* TRawFilesProcessor::FindLastRAWsector(TStaticTree* RawFiles, uint64_t VolumeEnd,
                                                        TSR_RawFileType*& FileType) {
    FRAWSearch.clear();
    for (int32_t i = 0; i < RawFiles->GetChildrensCount(); ++i) {
        TStaticLeaf* child = RawFiles->GetChildren(i);
        if (!child->InheritsFrom(TSR_RawFileType::StaticClass())) continue;
        auto* type = static_cast<TSR_RawFileType*>(child);
        TSR_RawFilesList* list = type->SignaturesList();
        if (!type->FForRecovery || list == nullptr || list->GetTotalItemsCount() == 0) continue;
        auto record = std::make_unique<TRAWFilesSearchIndex>();
        record->FileType = type;
        void* item = nullptr;
        // The search takes a 32-bit sector. For a larger volume end it is left out, and the walk
        // starts from the end of the list.
        if (VolumeEnd <= 0xFFFFFFFF)
            item = ScanResultFindFirstItemFromSector(list, uint32_t(VolumeEnd), record->fi);
        // An item found at or above the volume's end means that the one before it is the last
        // inside. If none was found, the last item of the list is taken.
        item = item != nullptr ? ScanResultFindPriorItem(record->fi) : ScanResultFindFirstItem_FromEnd(list, record->fi);
        item = SkipForeignRawItems(item, record->fi, false);
        if (item == nullptr) continue;
        record->pItem = static_cast<TRawFileListItem*>(item);
        FRAWSearch.push_back(std::move(record));
    }
    std::stable_sort(FRAWSearch.begin(), FRAWSearch.end(),
                     [](const auto& A, const auto& B) { return SectorOf(*A) > SectorOf(*B); });
    if (FRAWSearch.empty()) return nullptr;
    FileType = FRAWSearch.front()->FileType;
    return FRAWSearch.front()->pItem;
}

// One step of a merge over the types' lists: only the front record moves, to its prior item, and
// is then put back in order. A type with no more items drops out. FRAWSearch must be as the last
// call left it.
TRawFileListItem* TRawFilesProcessor::FindPriorRAWsector(TSR_RawFileType*& FileType) {
    if (FRAWSearch.empty()) return nullptr;
    TRAWFilesSearchIndex& first = *FRAWSearch.front();
    void* item = SkipForeignRawItems(ScanResultFindPriorItem(first.fi), first.fi, false);
    if (item == nullptr) {
        FRAWSearch.erase(FRAWSearch.begin());
    } else {
        first.pItem = static_cast<TRawFileListItem*>(item);
        const uint32_t sector = SectorOf(first);
        size_t place = 1;
        while (place < FRAWSearch.size() && SectorOf(*FRAWSearch[place]) > sector) ++place;
        // Moves the front record behind those with a higher sector. With 900, 700 and 500 in front
        // and the first stepping down to 600, the order becomes 700, 600, 500.
        std::rotate(FRAWSearch.begin(), FRAWSearch.begin() + 1, FRAWSearch.begin() + place);
    }
    if (FRAWSearch.empty()) return nullptr;
    FileType = FRAWSearch.front()->FileType;
    return FRAWSearch.front()->pItem;
}

// ---- Process ----

uint32_t TRawFilesProcessor::ClustersOf(int64_t Bytes) const {
    if (Bytes <= 0) return 0;
    // Rounds up to whole clusters: with 4096 bytes per cluster, 4097 bytes need 2. The result
    // never exceeds the volume's cluster count, which also makes the cast fit.
    const uint64_t n = (uint64_t(Bytes) + FBytesPerCluster - 1) / FBytesPerCluster;
    return uint32_t(std::min<uint64_t>(n, FGeometry.ClustersCount));
}

void TRawFilesProcessor::Process(uint32_t ZeroLCN, uint32_t SectorsPerCluster, uint32_t BytesPerSector,
                                 uint32_t ClustersCount, const TRunList& BusySpace, TStaticTree* RawFiles,
                                 TStream64* DiskStream, int64_t MaxRAWFileSize,
                                 const TIsStartClusterOfFile& OnIsStartClusterOfFile, const TEngineProgress& OnProgress,
                                 bool& Cancel) {
    if (RawFiles == nullptr || MaxRAWFileSize <= 0) return;
    const uint64_t bytesPerCluster = uint64_t(SectorsPerCluster) * BytesPerSector;
    if (bytesPerCluster == 0 || bytesPerCluster > 0xFFFFFFFF || ClustersCount == 0) return;
    FBytesPerCluster = uint32_t(bytesPerCluster);
    // The last field is VolumeEnd, the sector after the last cluster. ZeroLCN is the sector where
    // cluster 0 starts: 63, with 1000 clusters of 8 sectors, gives 8063.
    FGeometry = {ZeroLCN, SectorsPerCluster, BytesPerSector, ClustersCount,
                 uint64_t(ClustersCount) * SectorsPerCluster + ZeroLCN};
    FMaxRAWFileSize = MaxRAWFileSize;
    // A working copy of the caller's busy space, which grows with each file placed and carries
    // over from pass to pass.
    FBusy = TBusyClusters(BusySpace);

    int64_t items = 0;
    for (int32_t i = 0; i < RawFiles->GetChildrensCount(); ++i) {
        TStaticLeaf* child = RawFiles->GetChildren(i);
        if (!child->InheritsFrom(TSR_RawFileType::StaticClass())) continue;
        auto* type = static_cast<TSR_RawFileType*>(child);
        if (type->FForRecovery && type->SignaturesList() != nullptr)
            items += type->SignaturesList()->GetTotalItemsCount();
    }
    // Every pass visits the same items again, so the progress maximum is three times their number.
    const int64_t maximum = 3 * items;
    int64_t position = 0;

    // The passes go from certain to uncertain, so that a guessed layout cannot take clusters which
    // a better known file is going to claim.
    for (int32_t pass = 1; pass <= 3; ++pass) {
        // The first cluster of the raw item above the current one.
        uint32_t limit = ClustersCount;
        TSR_RawFileType* type = nullptr;
        for (TRawFileListItem* item = FindLastRAWsector(RawFiles, FGeometry.VolumeEnd, type); item != nullptr;
             item = FindPriorRAWsector(type)) {
            // The item returned by either search method always belongs to the front record, so its
            // list can be taken from there.
            const TRAWFilesSearchIndex& record = *FRAWSearch.front();
            const uint32_t sector = SectorOf(record);
            // The walk goes downwards, so the pass ends here. It also keeps cluster at 1 or above,
            // and with it the limit passed on to the next item.
            if (sector <= ZeroLCN) break;
            ++position;
            if (OnProgress) OnProgress(0, maximum, position, std::string(), Cancel);
            if (Cancel) {
                FRAWSearch.clear();
                // Leaves before GroupFiles: files placed so far stay in FFiles, but without order,
                // number or folder.
                return;
            }
            // Only an unordered stored list has an item above the volume here.
            if (sector >= FGeometry.VolumeEnd) continue;
            const uint32_t rel = sector - ZeroLCN;
            // A file starts on a cluster boundary, so an item inside a cluster is no file start
            // and does not become a limit either.
            if (rel % SectorsPerCluster != 0) continue;
            const uint32_t cluster = rel / SectorsPerCluster;
            // The start of a file the volume still shows, by a whole entry
            // of the type's extension list.
            std::string ext;
            const bool known = OnIsStartClusterOfFile && OnIsStartClusterOfFile(cluster, ext) &&
                               IsExtInList(ext, type->FExtList);
            if (!known) PlaceItem(pass, *item, *RawSearchItemList(record), type, cluster, limit, DiskStream);
            // Done for items that were not placed too: a signature marks the start of another file
            // whether or not this pass handles it.
            limit = cluster;
        }
        FRAWSearch.clear();
    }
    GroupFiles(RawFiles);
}

// Turns the item's stored runs into clusters and offsets, and refuses the item as a whole if any
// run falls outside the volume. A run of 20 clusters at 990 fails on a volume of 1000.
bool TRawFilesProcessor::MapInsideVolume(const TRawFileListItem& Item, const TSL_RawFilesListArray& List,
                                         TSR_RawFileType* FileType, TRunOffsets& Offsets, TRunList& Mapped,
                                         uint32_t& MappedCount) const {
    std::vector<TRawItemRunListRecord> runs = List.GetRuns(Item);
    if (runs.empty()) return false;
    // Run offsets come in bytes from every recogniser but the MP3 one.
    TRawFileChecker* checker = FileType->RawFileChecker();
    if (dynamic_cast<TMP3Checker*>(checker) == nullptr &&
        !TBASEProcessor::ItemRunListOffsetsToSectors(runs, FGeometry.BytesPerSector))
        return false;
    MappedCount = TBASEProcessor::MapItemRunListToVolumeStructure(FGeometry.ZeroLCN, FGeometry.SectorsPerCluster,
                                                                   Offsets, Mapped, runs);
    if (MappedCount == 0) return false;
    // Cluster 0 starts no file's data, and a run there could not be told
    // from a sparse run.
    for (const TRunListRecord& r : Mapped)
        if (r.LCN == 0 || r.LCN >= FGeometry.ClustersCount || uint64_t(r.LCN) + r.Size > FGeometry.ClustersCount)
            return false;
    return true;
}

// Places one item in the single pass that suits its kind and length, and does nothing in the
// others. Process can thus offer every item in every pass without a file being added twice.
void TRawFilesProcessor::PlaceItem(int32_t Pass, const TRawFileListItem& Item, const TSL_RawFilesListArray& List,
                                   TSR_RawFileType* FileType, uint32_t Cluster, uint32_t Limit,
                                   TStream64* DiskStream) {
    const uint32_t clusters = FGeometry.ClustersCount;
    // A length the volume cannot hold is a lie of the stored item.
    const int64_t length = Item.tLength;
    if (length < 0 || uint64_t(length) > uint64_t(clusters) * FBytesPerCluster) return;
    TRunList runList;
    bool sparse = false;
    switch (Item.Kind) {
        case rikBeginningOnly:
            if (Pass != 3) return;
            // With no length known, the file takes free clusters up to the next item above or the
            // largest raw file size. Its size is then whatever was gathered.
            BuildRAWFileRunList(Cluster, ClustersOf(FMaxRAWFileSize), sparse, runList, clusters, Limit, FBusy);
            AddRawFile(runList, sparse, DiskStream, FileType, int64_t(ClustersIn(runList)) * FBytesPerCluster);
            return;
        case rikBeginningAndLength:
            if (Pass == 1 && length <= int64_t(FBytesPerCluster)) {
                AddRawFile({{Cluster, 1}}, false, DiskStream, FileType, length);
            } else if (Pass == 2 && length > int64_t(FBytesPerCluster)) {
                // The length is known, so no limit is given: the file may continue beyond the
                // start of the next item if the clusters there are free.
                BuildRAWFileRunList(Cluster, ClustersOf(length), sparse, runList, clusters, 0, FBusy);
                AddRawFile(runList, sparse, DiskStream, FileType, length);
            }
            return;
        case rikRunListAndLength: {
            // A length of 0 means an unknown end. Such items wait for pass 3, and items with a
            // length take part only in the first two.
            if ((Pass == 3) != (length == 0)) return;
            TRunOffsets offsets;
            TRunList mapped;
            uint32_t mappedCount = 0;
            if (!MapInsideVolume(Item, List, FileType, offsets, mapped, mappedCount)) return;
            const uint32_t need = ClustersOf(length);
            // A run that the item places at or beyond the file's end (the
            // largest raw file size when the end is unknown) is a lie.
            const uint32_t bound = length > 0 ? need : ClustersOf(FMaxRAWFileSize);
            for (uint32_t offset : offsets)
                if (offset >= bound) return;
            // All clusters are known, so nothing is guessed. A length of 20000 with 4096 bytes per
            // cluster needs 5: with 5 mapped the file is placed now, with 3 it waits for pass 2.
            if (Pass == 1 && mappedCount >= need) {
                AddRawFile(mapped, false, DiskStream, FileType, length);
            } else if (Pass == 2 && mappedCount < need) {
                BuildRunList(mapped, offsets, sparse, runList, 0, clusters, need, FBusy);
                AddRawFile(runList, sparse, DiskStream, FileType, length);
            } else if (Pass == 3) {
                BuildRunList(mapped, offsets, sparse, runList, Limit, clusters, ClustersOf(FMaxRAWFileSize), FBusy);
                AddRawFile(runList, sparse, DiskStream, FileType, int64_t(ClustersIn(runList)) * FBytesPerCluster);
            }
            return;
        }
        default:
            return;
    }
}

// Identifies the file, keeps it unless its sub-type is deselected, and marks its clusters busy in
// both cases, so that the space of an unwanted file is not given to another one.
void TRawFilesProcessor::AddRawFile(const TRunList& RunList, bool Sparse, TStream64* DiskStream,
                                    TSR_RawFileType* FileType, int64_t Size) {
    if (RunList.empty()) return;
    TRawFileChecker* checker = FileType->RawFileChecker();
    int32_t subType = -1;
    WideString name;
    bool keep = true;
    if (checker != nullptr && DiskStream != nullptr) {
        // The file's content as the checker would read a file of its kind.
        auto readFile = [&](auto&& Read) {
            try {
                // A new stream for each read, so the name search starts at the beginning again
                // after the sub-type search has moved its position.
                TQnRunListFileStream file(WideString(), 0, 0, 0, DiskStream, false, FGeometry.ZeroLCN,
                                          FGeometry.SectorsPerCluster, RunList, Sparse, Size,
                                          FGeometry.BytesPerSector);
                TBufferedReadStream64 buffered(&file, RawFileReadBufferSize);
                Read(buffered);
            } catch (const std::exception&) {
                // A file the stream cannot present gets no sub-type and no name.
            }
        };
        const int32_t subTypes = checker->SubTypesCount();
        if (subTypes >= 1) {
            readFile([&](TStream64& S) { subType = checker->DetermineSubType(&S, name); });
            // A number outside the checker's range counts as unknown. Unknown files are kept,
            // since there is no selection to ask about.
            if (subType < 0 || subType >= subTypes) subType = -1;
            keep = subType == -1 || checker->SubTypeGetSelectedForRecovery(subType);
        }
        // Runs only if the sub-type search gave no name, which saves a second reading of the file.
        if (keep && name.empty() && checker->CanTryToExtractFileName())
            readFile([&](TStream64& S) { name = checker->ExtractFileName(&S); });
    }
    if (keep) {
        auto file = std::make_unique<TRawFile>();
        file->FileType = FileType;
        file->RunList = RunList;
        file->Size = Size;
        file->Sparse = Sparse;
        file->SubType = subType;
        file->FileName = std::move(name);
        FFiles.push_back(std::move(file));
    }
    // Later items never take these clusters; a sparse run takes none.
    for (const TRunListRecord& r : RunList)
        if (!(Sparse && r.LCN == 0)) FBusy.Add(r.LCN, r.Size);
}

// Sorts the files by type and sub-type and gives each group a folder, split into numbered
// subfolders when it is too large. It dereferences every entry, so it has to run before FreeFile
// empties any.
void TRawFilesProcessor::GroupFiles(TStaticTree* RawFiles) {
    // Groups in the order of the types below the root, for a stable result.
    std::map<const TStaticLeaf*, int32_t> order;
    for (int32_t i = 0; i < RawFiles->GetChildrensCount(); ++i) order[RawFiles->GetChildren(i)] = i;
    // Sub-type -1 sorts first within its type. Since the sort is stable, files of one group stay
    // in the order in which they were placed.
    auto key = [&](const std::unique_ptr<TRawFile>& F) { return std::pair(order[F->FileType], F->SubType); };
    std::stable_sort(FFiles.begin(), FFiles.end(), [&](const auto& A, const auto& B) { return key(A) < key(B); });

    for (size_t first = 0; first < FFiles.size();) {
        size_t last = first;
        while (last < FFiles.size() && key(FFiles[last]) == key(FFiles[first])) ++last;
        const TRawFile& sample = *FFiles[first];
        TRawFileChecker* checker = sample.FileType->RawFileChecker();
        TRawFolder top;
        top.Name = sample.SubType == -1 || checker == nullptr ? Utf8ToUtf16(sample.FileType->FDescription)
                                                              : Utf8ToUtf16(checker->SubTypeDescription(sample.SubType));
        // Kept as an index, because a reference into FFolders would not survive the subfolders
        // being pushed below.
        const int32_t topIndex = int32_t(FFolders.size());
        FFolders.push_back(std::move(top));
        const size_t count = last - first;
        for (size_t k = 0; k < count; ++k) {
            TRawFile& file = *FFiles[first + k];
            file.Index = int32_t(k + 1);
            if (count <= size_t(MAX_FILES_COUNT_FOR_FOLDER)) {
                file.Folder = topIndex;
                continue;
            }
            // Opens a new subfolder at each multiple of the maximum. Were that 500, a group of
            // 1200 would get 1-500, 501-1000 and 1001-1200, and the files go to the folder pushed
            // last.
            if (k % MAX_FILES_COUNT_FOR_FOLDER == 0) {
                const size_t end = std::min(k + MAX_FILES_COUNT_FOR_FOLDER, count);
                FFolders.push_back({Utf8ToUtf16(std::to_string(k + 1) + "-" + std::to_string(end)), topIndex});
            }
            file.Folder = int32_t(FFolders.size() - 1);
        }
        first = last;
    }
}

bool TRawFilesProcessor::GetFiles(int32_t Index, TRawFile& F) const {
    // An entry emptied by FreeFile is reported like an index out of range, and F stays unchanged.
    if (Index < 0 || size_t(Index) >= FFiles.size() || !FFiles[size_t(Index)]) return false;
    F = *FFiles[size_t(Index)];
    return true;
}

void TRawFilesProcessor::FreeFile(int32_t Index) {
    // Empties the slot without removing it, so the indexes of the other files stay valid.
    if (Index >= 0 && size_t(Index) < FFiles.size()) FFiles[size_t(Index)].reset();
}

bool TRawFilesProcessor::GetFolder(int32_t Index, TRawFolder& F) const {
    if (Index < 0 || size_t(Index) >= FFolders.size()) return false;
    F = FFolders[size_t(Index)];
    return true;
}

// ---- the index ----

void TRawFilesIndex::Append(const TRawFilesIndexRecord& Record) {
    const size_t page = size_t(FCount) / PageSize;
    // Records live in pages of fixed size that never move, so a pointer from GetItem stays valid
    // while the index grows.
    if (page == FIndex.size()) FIndex.push_back(std::make_unique<TRawFilesIndexRecord[]>(PageSize));
    FIndex[page][size_t(FCount) % PageSize] = Record;
    ++FCount;
}

// Moves waiting items with a start below Cluster into the index, lowest first. The comparison is
// strict, so a pending item at the same cluster follows the main one.
void TRawFilesIndex::TakePendingBelow(uint64_t Cluster) {
    while (!FPending.empty() && FPending.begin()->first < Cluster) {
        const auto& [cluster, pending] = *FPending.begin();
        // A null checker and the index of the main item mark a pending record. Records from
        // AddItem have a checker and -1 instead.
        Append({cluster, pending.Item, nullptr, pending.MainItemIndex});
        FPending.erase(FPending.begin());
    }
}

// Calls must come in ascending order of cluster for the index to be sorted. With items pending at
// 50 and 80, adding one at 60 gives 50, 60, and 80 goes on waiting.
void TRawFilesIndex::AddItem(uint32_t Cluster, TRawFileChecker* Checker, TRawFileListItem* Item) {
    TakePendingBelow(Cluster);
    Append({Cluster, Item, Checker, -1});
}

void TRawFilesIndex::AddPendingItem(int32_t MainItemIndex, TRawFileListItem* Item, uint32_t Cluster) {
    FPending.emplace(Cluster, TPending{MainItemIndex, Item});
}

// The bound lies above any 32-bit cluster, so everything still pending is appended. Without this
// call, items beyond the last main one would be lost.
void TRawFilesIndex::IndexDone() { TakePendingBelow(UINT64_MAX); }

TRawFilesIndexRecord* TRawFilesIndex::GetItem(int32_t Index) {
    if (Index < 0 || Index >= FCount) return nullptr;
    return &FIndex[size_t(Index) / PageSize][size_t(Index) % PageSize];
}

// Returns the sub-type, or -1 if there is none or the content cannot be read. The name comes from
// ExtractFileName only for a checker without sub-types; otherwise DetermineSubType has to supply
// it.
int32_t ReadRawFileIdentity(TRawFileChecker& Checker, TStream64& Disk, uint32_t ZeroCluster,
                            uint32_t SectorsPerCluster, const TRunList& Runs, bool Sparse, int64_t Size,
                            uint32_t BytesPerSector, int32_t BufferSize, WideString& Name) {
    const int32_t subTypes = Checker.SubTypesCount();
    // Nothing could be learned from the content, so the disk is not read at all.
    if (subTypes <= 0 && !Checker.CanTryToExtractFileName()) return -1;
    int32_t subType = -1;
    try {
        TQnRunListFileStream content(WideString(), 0, 0, 0, &Disk, false, ZeroCluster, SectorsPerCluster, Runs,
                                     Sparse, Size, BytesPerSector);
        TBufferedReadStream64 buffered(&content, BufferSize);
        if (subTypes <= 0)
            Name = Checker.ExtractFileName(&buffered);
        else
            subType = Checker.DetermineSubType(&buffered, Name);
    } catch (const std::exception&) {
        // A file the stream cannot present gets no sub-type and no name.
    }
    return subType >= 0 && subType < subTypes ? subType : -1;
}
