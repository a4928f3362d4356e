// Used space of a live file system: the collector that adapters fill while
// they walk a volume, and the run trees of the built-in quick scans. Both
// answer a sorted run list in which no two runs touch or overlap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "engine/ntfs/QnNTfsRunList.h"

// Collects runs in any order, overlapping or not, and answers their union.
// Runs are kept in chunks of CHUNK_SIZE so that a long walk never moves what
// it has collected.
class TSpaceCollector {
public:
    static constexpr size_t CHUNK_SIZE = 8192;

    TSpaceCollector();
    // Appends every run of RunList; empty runs add nothing.
    void AddRunList(const TRunList& RunList);
    // The sorted union of everything added since the last call: a run stays
    // apart only when the one before it ends before it starts. The collector
    // is empty afterwards.
    void GetSpace(TRunList& RunList);

private:
    std::vector<TRunList> FRuns;
    size_t FLastRLCnt = 0;
};

// Sorts RunList by start and merges runs that overlap or touch; ends are
// kept within 32-bit sector numbers.
void SortAndMergeRunList(TRunList& RunList);

// A set of sector or cluster runs kept sorted and merged as they are added:
// the used space a built-in quick scan collects and the folders it walked.
class TRunSet {
public:
    // Adds the run; one that overlaps or touches runs already held joins
    // them. Ends are kept within 32-bit numbers; an empty run adds nothing.
    void Add(uint32_t Start, uint32_t Size);
    void Add(const TRunList& RunList) {
        for (const TRunListRecord& r : RunList) Add(r.LCN, r.Size);
    }
    bool Contains(uint32_t Value) const;
    // The runs in order; no two touch.
    void GetRuns(TRunList& RunList) const;
    size_t Count() const { return FRuns.size(); }
    void Clear() { FRuns.clear(); }

private:
    std::map<uint32_t, uint64_t> FRuns;  // start -> end (exclusive)
};
