/*
 * Turns runs gathered in any order into sorted runs that neither touch nor overlap, in two ways.
 * The collector only appends while a volume is walked and leaves sorting and merging to the moment
 * the result is fetched. The run set merges on each insertion, so it can answer membership
 * questions in between. Both work out ends in 64 bits and cap them at 0xFFFFFFFF.
 */
#include "engine/scan/QnScanSpace.h"

#include <algorithm>
#include <iterator>

TSpaceCollector::TSpaceCollector() { FRuns.emplace_back().reserve(CHUNK_SIZE); }

void TSpaceCollector::AddRunList(const TRunList& RunList) {
    for (const TRunListRecord& r : RunList) {
        if (r.Size == 0) continue;
        // FLastRLCnt is the fill of the last chunk. A full chunk is left alone and a new one
        // started, so its runs are never reallocated.
        if (FLastRLCnt == CHUNK_SIZE) {
            FRuns.emplace_back().reserve(CHUNK_SIZE);
            FLastRLCnt = 0;
        }
        FRuns.back().push_back(r);
        ++FLastRLCnt;
    }
}

void TSpaceCollector::GetSpace(TRunList& RunList) {
    RunList.clear();
    size_t total = 0;
    for (const TRunList& c : FRuns) total += c.size();
    RunList.reserve(total);
    for (TRunList& c : FRuns) {
        RunList.insert(RunList.end(), c.begin(), c.end());
        // Frees each chunk as soon as it is copied, which keeps peak memory down.
        TRunList().swap(c);
    }
    FRuns.clear();
    // AddRunList writes to FRuns.back(), so one chunk must exist at all times.
    FRuns.emplace_back().reserve(CHUNK_SIZE);
    FLastRLCnt = 0;
    SortAndMergeRunList(RunList);
}

void SortAndMergeRunList(TRunList& RunList) {
    if (RunList.size() < 2) {
        if (RunList.size() == 1 && uint64_t(RunList[0].LCN) + RunList[0].Size > 0xFFFFFFFFull)
            RunList[0].Size = 0xFFFFFFFFu - RunList[0].LCN;
        return;
    }
    SortRunList(RunList);
    size_t out = 0;
    uint64_t end = 0;
    for (size_t i = 0; i < RunList.size(); ++i) {
        const TRunListRecord r = RunList[i];
        const uint64_t rEnd = std::min<uint64_t>(uint64_t(r.LCN) + r.Size, 0xFFFFFFFFull);
        // Runs 10+5, 12+20 and 40+1 become 10+22 and 40+1. Writing in place works because out
        // never passes i.
        if (out > 0 && end >= r.LCN) {
            end = std::max(end, rEnd);
            RunList[out - 1].Size = uint32_t(end - RunList[out - 1].LCN);
            continue;
        }
        RunList[out++] = {r.LCN, uint32_t(rEnd - r.LCN)};
        end = rEnd;
    }
    RunList.resize(out);
}

void TRunSet::Add(uint32_t Start, uint32_t Size) {
    if (Size == 0) return;
    uint64_t start = Start;
    uint64_t end = std::min<uint64_t>(start + Size, 0xFFFFFFFFull);
    if (end <= start) return;
    // Held runs are disjoint, so only the one before can reach Start from the left. With 10..20
    // and 30..40 held (ends exclusive), adding 20+10 touches both and leaves 10..40.
    auto it = FRuns.upper_bound(Start);
    if (it != FRuns.begin()) {
        auto prev = std::prev(it);
        if (prev->second >= start) {
            if (prev->second >= end) return;
            start = prev->first;
            it = prev;
        }
    }
    while (it != FRuns.end() && it->first <= end) {
        end = std::max(end, it->second);
        it = FRuns.erase(it);
    }
    FRuns.emplace_hint(it, uint32_t(start), end);
}

bool TRunSet::Contains(uint32_t Value) const {
    auto it = FRuns.upper_bound(Value);
    if (it == FRuns.begin()) return false;
    --it;
    return Value < it->second;
}

void TRunSet::GetRuns(TRunList& RunList) const {
    RunList.clear();
    RunList.reserve(FRuns.size());
    for (const auto& [start, end] : FRuns) RunList.push_back({start, uint32_t(end - start)});
}
