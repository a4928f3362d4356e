// Used space of a live file system: the collector that adapters fill while
// they walk a volume, and the run trees of the built-in quick scans. Both
// answer a sorted run list in which no two runs touch or overlap.
#pragma once

#include <cstddef>
#include <cstdint>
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
