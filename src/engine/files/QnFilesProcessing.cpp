/*
 * Merges the raw items of many file types into one walk by sector, and turns the items' sector
 * runs into cluster runs that can be lengthened or shortened. A walk keeps its whole state in the
 * caller's index array, one record per file type: FindFirstRAWItem fills and sorts it, then
 * FindNextRAWItem advances the front record and puts it back in order. The run-list functions
 * likewise work only on the lists passed in. Mapping expects file offsets in sectors, so byte
 * offsets go through ItemRunListOffsetsToSectors first.
 */
#include "engine/files/QnFilesProcessing.h"

#include <algorithm>

#include "engine/base/QnBaseClasses.h"

namespace {

constexpr uint64_t MaxCluster = 0xFFFFFFFF;

bool IsRawFilesList(const TSL_Array* Array) {
    return Array != nullptr && Array->InheritsFrom(TSL_RawFilesListArray::StaticClass());
}

TRawFileListItem* Answer(const TRAWSearchIndexArray& Index, TSR_RawFileType*& FileType) {
    if (Index.empty()) return nullptr;
    FileType = Index.front()->FileType;
    return Index.front()->pItem;
}

// Empties both outputs so that a rejected item never leaves a half-built mapping behind the 0
// answer.
uint32_t Fail(TRunOffsets& Offsets, TRunList& RunList) {
    Offsets.clear();
    RunList.clear();
    return 0;
}

}  // namespace

uint32_t RawSearchItemSector(const TRAWFilesSearchIndex& Record) {
    return Record.fi.ItemsArray->GetSector(Record.fi.ItemIndex);
}

const TSL_RawFilesListArray* RawSearchItemList(const TRAWFilesSearchIndex& Record) {
    return IsRawFilesList(Record.fi.ItemsArray) ? static_cast<const TSL_RawFilesListArray*>(Record.fi.ItemsArray)
                                                : nullptr;
}

// Item and Walk must describe the same position, since the test looks at Walk.ItemsArray and not
// at Item. Callers cast the result to TRawFileListItem, which only this filter justifies.
void* SkipForeignRawItems(void* Item, TScanResultFindItem& Walk, bool Forward) {
    while (Item != nullptr && !IsRawFilesList(Walk.ItemsArray))
        Item = Forward ? ScanResultFindNextItem(Walk) : ScanResultFindPriorItem(Walk);
    return Item;
}

TBASEProcessor::~TBASEProcessor() { TBASEProcessor::Clear(); }

TRawFileListItem* TBASEProcessor::FindFirstRAWItem(TRAWSearchIndexArray& Index, TStaticTree* RawFiles,
                                                   TSR_RawFileType*& FileType, uint32_t FromSector) {
    // Cleared before the null test, so an earlier walk left in Index cannot be continued by
    // mistake.
    Index.clear();
    if (RawFiles == nullptr) return nullptr;
    for (int32_t i = 0; i < RawFiles->GetChildrensCount(); ++i) {
        TStaticLeaf* child = RawFiles->GetChildren(i);
        if (!child->InheritsFrom(TSR_RawFileType::StaticClass())) continue;
        auto* type = static_cast<TSR_RawFileType*>(child);
        TSR_RawFilesList* list = type->SignaturesList();
        if (list == nullptr || list->GetTotalItemsCount() == 0) continue;
        auto record = std::make_unique<TRAWFilesSearchIndex>();
        record->FileType = type;
        void* item = ScanResultFindFirstItemFromSector(list, FromSector, record->fi);
        item = SkipForeignRawItems(item, record->fi, true);
        // A type with nothing at or after FromSector gets no record. Every record in Index
        // therefore has a current item, which the sort and RawSearchItemSector rely on.
        if (item == nullptr) continue;
        record->pItem = static_cast<TRawFileListItem*>(item);
        Index.push_back(std::move(record));
    }
    // Stable, so types whose items start at the same sector keep their order in the tree.
    std::stable_sort(Index.begin(), Index.end(), [](const auto& A, const auto& B) {
        return RawSearchItemSector(*A) < RawSearchItemSector(*B);
    });
    return Answer(Index, FileType);
}

TRawFileListItem* TBASEProcessor::FindNextRAWItem(TRAWSearchIndexArray& Index, TSR_RawFileType*& FileType) {
    if (Index.empty()) return nullptr;
    TRAWFilesSearchIndex& first = *Index.front();
    // Only the front record moves on; the others still hold items not yet answered.
    void* item = SkipForeignRawItems(ScanResultFindNextItem(first.fi), first.fi, true);
    if (item == nullptr) {
        Index.erase(Index.begin());
    } else {
        first.pItem = static_cast<TRawFileListItem*>(item);
        const uint32_t sector = RawSearchItemSector(first);
        // The rest is still sorted, so one insertion restores the order. If the front moves to
        // sector 50 and the others stand at 20, 50 and 70, place stops at 2 and the rotation gives
        // 20, 50 (moved), 50, 70.
        size_t place = 1;
        while (place < Index.size() && RawSearchItemSector(*Index[place]) < sector) ++place;
        std::rotate(Index.begin(), Index.begin() + 1, Index.begin() + place);
    }
    return Answer(Index, FileType);
}

// ZeroLCN is compared with sector numbers: it is the sector at which cluster 0 begins. A run is
// widened to whole clusters at both ends. With ZeroLCN 100 and 8 sectors per cluster, 10 sectors
// from sector 110 give rel 10, lcn 1 and end 3, so clusters 1 and 2.
uint32_t TBASEProcessor::MapItemRunListToVolumeStructure(uint32_t ZeroLCN, uint32_t SectorsPerCluster,
                                                         TRunOffsets& Offsets, TRunList& RunList,
                                                         const std::vector<TRawItemRunListRecord>& ItemRunList) {
    Offsets.clear();
    RunList.clear();
    const uint64_t spc = SectorsPerCluster;
    if (spc == 0 || ItemRunList.empty()) return 0;
    uint64_t mapped = 0;            // clusters of the runs mapped so far
    uint64_t mappedBeforeLast = 0;  // of those, the clusters before the last mapped run
    bool outOfOrder = false;
    for (size_t i = 0; i < ItemRunList.size(); ++i) {
        const TRawItemRunListRecord& run = ItemRunList[i];
        if (run.Sector < ZeroLCN || run.Count == 0) return Fail(Offsets, RunList);
        const uint64_t rel = run.Sector - ZeroLCN;
        const uint64_t lcn = rel / spc;
        const uint64_t end = (rel + run.Count + spc - 1) / spc;
        // end is exclusive and the largest value derived from the run, so this one test lets lcn
        // and the size fit in 32 bits.
        if (end > MaxCluster) return Fail(Offsets, RunList);
        // The file offset of the run's first cluster, when the run tells it.
        const bool known = i > 0 && run.OffsetInFile != 0;
        uint64_t offset = 0;
        if (known) {
            // The offset belongs to the run's first sector and is moved back to the cluster's
            // start. With 8 sectors per cluster, rel 18 has a lead of 2: offset 10 becomes 8,
            // cluster 1 of the file, while offset 9 becomes 7 and is refused.
            const uint64_t lead = rel % spc;  // sectors of the cluster before the run
            if (lead > run.OffsetInFile) return Fail(Offsets, RunList);
            const uint64_t start = run.OffsetInFile - lead;
            if (start % spc != 0) return Fail(Offsets, RunList);
            offset = start / spc;
        }
        if (!RunList.empty()) {
            TRunListRecord& last = RunList.back();
            const uint64_t lastEnd = uint64_t(last.LCN) + last.Size;
            // Two runs can share a cluster, which must be counted once. After clusters 1 and 2, a
            // run of 12 sectors at rel 20 covers clusters 2 and 3, so the last run grows by one. A
            // run starting exactly at lastEnd becomes an entry of its own.
            if (lcn >= last.LCN && lcn < lastEnd) {
                // Starts inside the last mapped run: that run grows.
                if (known) {
                    const uint64_t into = lcn - last.LCN;
                    // offset - into is the file offset this run implies for the start of the last
                    // mapped run; it may not fall before the clusters mapped ahead of that run.
                    if (offset < into || offset - into < mappedBeforeLast) return Fail(Offsets, RunList);
                    // Fills in an offset unknown until now; the first run's stays 0.
                    if (RunList.size() > 1 && Offsets.back() == 0) Offsets.back() = uint32_t(offset - into);
                }
                if (end > lastEnd) {
                    mapped += end - lastEnd;
                    last.Size = uint32_t(end - last.LCN);
                }
                continue;
            }
            if (lcn < last.LCN) outOfOrder = true;
        }
        // A known offset may skip ahead of the clusters mapped so far, but not fall back into
        // them.
        if (known && offset < mapped) return Fail(Offsets, RunList);
        mappedBeforeLast = mapped;
        RunList.push_back({uint32_t(lcn), uint32_t(end - lcn)});
        Offsets.push_back(uint32_t(offset));
        mapped += end - lcn;
    }
    // Each run was checked alone; their sum can still exceed 32 bits.
    if (mapped > MaxCluster) return Fail(Offsets, RunList);
    if (outOfOrder) {
        // Runs out of disk order are taken only when each continues the
        // file exactly where the one before ended.
        uint64_t sum = 0;
        for (size_t k = 0; k < RunList.size(); ++k) {
            // An unknown offset is stored as 0 and fails here for any run after the first, because
            // every size is at least 1. Sizes 3 and 2 need offsets 0 and 3.
            if (Offsets[k] != sum) return Fail(Offsets, RunList);
            sum += RunList[k].Size;
        }
    }
    return uint32_t(mapped);
}

uint32_t TBASEProcessor::MapItemRunListToVolumeStructure(uint32_t ZeroLCN, uint32_t SectorsPerCluster,
                                                         TRunOffsets& Offsets, TRunList& RunList,
                                                         const std::vector<TRawItemRunListRecord>& ItemRunList,
                                                         uint32_t SectorsPerClusterLog2) {
    // The range test comes first because shifting a 32-bit value by 32 or more is undefined.
    if (SectorsPerClusterLog2 >= 32 || (uint32_t(1) << SectorsPerClusterLog2) != SectorsPerCluster)
        return Fail(Offsets, RunList);
    return MapItemRunListToVolumeStructure(ZeroLCN, SectorsPerCluster, Offsets, RunList, ItemRunList);
}

// Converts in place, so on false the runs before the failing one already hold sectors.
bool TBASEProcessor::ItemRunListOffsetsToSectors(std::vector<TRawItemRunListRecord>& Runs,
                                                 uint32_t BytesPerSector) {
    if (BytesPerSector == 0) return false;
    for (TRawItemRunListRecord& run : Runs) {
        if (run.OffsetInFile % BytesPerSector != 0) return false;
        run.OffsetInFile /= BytesPerSector;
    }
    return true;
}

// Runs 10+5 and 20+5 (LCN+Size) with UpperLCN 28, Count 10 and FirstLCN 0: the last run grows by
// 3, the first by 5, and the missing 2 go in front, giving 8+12 and 20+8. Runs that come to touch
// stay separate entries.
uint32_t TBASEProcessor::ExtendRunList(TRunList& RunList, uint32_t UpperLCN, uint32_t Count, uint32_t FirstLCN) {
    if (Count == 0) return 0;
    if (RunList.empty()) {
        if (UpperLCN <= FirstLCN) return 0;
        const uint32_t take = std::min(Count, UpperLCN - FirstLCN);
        RunList.push_back({UpperLCN - take, take});
        return take;
    }
    uint32_t need = Count;
    uint64_t upper = UpperLCN;
    for (size_t i = RunList.size(); i-- > 0 && need > 0;) {
        TRunListRecord& run = RunList[i];
        const uint64_t end = uint64_t(run.LCN) + run.Size;
        // A run reaching to or past upper has no gap; the test keeps the unsigned subtraction from
        // wrapping.
        const uint64_t gap = upper > end ? upper - end : 0;
        const uint32_t grow = uint32_t(std::min<uint64_t>(gap, need));
        run.Size += grow;
        need -= grow;
        upper = run.LCN;
    }
    if (need > 0) {
        TRunListRecord& first = RunList.front();
        const uint32_t room = first.LCN > FirstLCN ? first.LCN - FirstLCN : 0;
        const uint32_t grow = std::min(room, need);
        first.LCN -= grow;
        first.Size += grow;
        need -= grow;
    }
    return Count - need;
}

// Each turn takes as much as it can from one run before changing sides. Three runs of 4 with Count
// 6: the third is emptied first, then the middle one loses its last 2, leaving 4 and 2.
void TBASEProcessor::ShrinkRunList(TRunList& RunList, uint32_t Count) {
    if (RunList.empty()) return;
    const int64_t n = int64_t(RunList.size());
    const int64_t middle = n / 2;
    int64_t up = middle + 1, down = middle;
    uint32_t need = Count;
    while (need > 0 && (up < n || down >= 0)) {
        if (up < n) {
            TRunListRecord& run = RunList[size_t(up++)];
            const uint32_t take = std::min(need, run.Size);
            // Taking from the start moves LCN along with the size, so the run's end stays in
            // place.
            run.LCN += take;
            run.Size -= take;
            need -= take;
        }
        if (need > 0 && down >= 0) {
            TRunListRecord& run = RunList[size_t(down--)];
            const uint32_t take = std::min(need, run.Size);
            run.Size -= take;
            need -= take;
        }
    }
    // Emptied runs are dropped only now, since erasing inside the loop would shift the positions
    // up and down refer to.
    std::erase_if(RunList, [](const TRunListRecord& R) { return R.Size == 0; });
}

// The leading :: reaches the free function of the same name; without it the method would call
// itself.
void TBASEProcessor::AddRunListRecord_Sorted(TRunList& RunList, const TRunListRecord& Run) {
    ::AddRunListRecord_Sorted(RunList, Run);
}

// Only the last run's start decides; earlier runs are not looked at, and an equal LCN takes the
// sorted path.
void TBASEProcessor::AddRunListRecord_NonSorted(TRunList& RunList, const TRunListRecord& Run) {
    if (!RunList.empty() && Run.LCN < RunList.back().LCN)
        RunList.push_back(Run);
    else
        ::AddRunListRecord_Sorted(RunList, Run);
}
