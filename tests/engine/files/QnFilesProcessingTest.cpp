// The processors' base: the merged walk over the raw items of all types, the
// mapping of an item's sector runs onto clusters, and the run-list steps of
// hole filling (extend, shrink, unsorted append).
#include <gtest/gtest.h>

#include "engine/files/QnFilesProcessing.h"
#include "RawFilesFixture.h"

using namespace rawtest;

namespace {

std::vector<uint32_t> WalkSectors(TSR_RawFiles* Root, uint32_t FromSector, std::vector<std::string>* Types = nullptr) {
    std::vector<uint32_t> out;
    TRAWSearchIndexArray index;
    TSR_RawFileType* type = nullptr;
    for (TRawFileListItem* item = TBASEProcessor::FindFirstRAWItem(index, Root, type, FromSector); item != nullptr;
         item = TBASEProcessor::FindNextRAWItem(index, type)) {
        out.push_back(item->tSector);
        if (Types) Types->push_back(type->FDescription);
        if (out.size() > 100) break;
    }
    return out;
}

}  // namespace

TEST(RawItemWalk, ItemsOfAllTypesComeOutInSectorOrder) {
    TPlainChecker a("Type A", ".AAA."), b("Type B", ".BBB."), empty("Type C", ".CCC.");
    TRawFilesFixture f;
    TSR_RawFileType* ta = f.AddType(a);
    f.AddType(empty);
    TSR_RawFileType* tb = f.AddType(b);
    for (uint32_t s : {100u, 300u}) f.Add(ta, BeginningOnly(s));
    for (uint32_t s : {200u, 250u}) f.Add(tb, WithLength(s, 10));

    std::vector<std::string> types;
    EXPECT_EQ(WalkSectors(f.Root(), 0, &types), (std::vector<uint32_t>{100, 200, 250, 300}));
    EXPECT_EQ(types, (std::vector<std::string>{"Type A", "Type B", "Type B", "Type A"}));
    // A type whose first item lies before FromSector starts at its first
    // item at or after it; an item at FromSector is taken.
    EXPECT_EQ(WalkSectors(f.Root(), 150), (std::vector<uint32_t>{200, 250, 300}));
    EXPECT_EQ(WalkSectors(f.Root(), 250), (std::vector<uint32_t>{250, 300}));
    EXPECT_TRUE(WalkSectors(f.Root(), 301).empty());
    EXPECT_TRUE(WalkSectors(nullptr, 0).empty());

    // Equal sectors of two types both come out, each once.
    f.Add(tb, WithLength(300, 1));
    EXPECT_EQ(WalkSectors(f.Root(), 260), (std::vector<uint32_t>{300, 300}));

    // An empty walk leaves FileType as it was.
    TRAWSearchIndexArray index;
    TSR_RawFileType* type = ta;
    EXPECT_EQ(TBASEProcessor::FindFirstRAWItem(index, f.Root(), type, 1000), nullptr);
    EXPECT_EQ(type, ta);
    EXPECT_EQ(TBASEProcessor::FindNextRAWItem(index, type), nullptr);
}

TEST(RawRunLists, ExtendGrowsRunsBackwardsFromTheUpperCluster) {
    const struct {
        TRunList list;
        uint32_t upper, count, first;
        TRunList result;
        uint32_t added;
    } cases[] = {
        {{{10, 2}, {20, 2}}, 30, 12, 0, {{10, 6}, {20, 10}}, 12},
        {{{10, 2}, {20, 2}}, 30, 20, 0, {{6, 14}, {20, 10}}, 20},
        {{{10, 2}, {20, 2}}, 30, 3, 0, {{10, 2}, {20, 5}}, 3},
        {{}, {}, 0, 0, {}, 0},
        {{}, 30, 5, 0, {{25, 5}}, 5},
        // The first run never moves below the volume's first cluster: no
        // wrapped cluster number comes out.
        {{{10, 2}, {20, 2}}, 30, 20, 8, {{8, 12}, {20, 10}}, 18},
        {{{3, 2}}, 5, 10, 1, {{1, 4}}, 2},
        {{}, 4, 10, 1, {{1, 3}}, 3},
        {{}, 1, 10, 1, {}, 0},
        // An upper cluster below the last run's end leaves no gap there.
        {{{10, 10}}, 15, 2, 0, {{8, 12}}, 2},
    };
    for (const auto& c : cases) {
        TRunList rl = c.list;
        EXPECT_EQ(TBASEProcessor::ExtendRunList(rl, c.upper, c.count, c.first), c.added) << c.count;
        EXPECT_EQ(rl, c.result) << c.count << " first " << c.first;
    }
}

TEST(RawRunLists, ShrinkRemovesClustersFromTheMiddleOutwards) {
    const struct {
        TRunList list;
        uint32_t count;
        TRunList result;
    } cases[] = {
        {{{0, 4}, {10, 4}, {20, 4}}, 3, {{0, 4}, {10, 4}, {23, 1}}},
        {{{0, 4}, {10, 4}, {20, 4}}, 6, {{0, 4}, {10, 2}}},
        {{{0, 4}, {10, 4}, {20, 4}}, 10, {{0, 2}}},
        {{{0, 4}, {10, 4}, {20, 4}}, 0, {{0, 4}, {10, 4}, {20, 4}}},
        {{{5, 10}}, 4, {{5, 6}}},
        {{{0, 4}, {10, 4}}, 5, {{0, 3}}},
        // More than the list holds empties it and ends.
        {{{0, 4}, {10, 4}, {20, 4}}, 100, {}},
        {{}, 3, {}},
    };
    for (const auto& c : cases) {
        TRunList rl = c.list;
        TBASEProcessor::ShrinkRunList(rl, c.count);
        EXPECT_EQ(rl, c.result) << c.count;
    }
}

TEST(RawRunLists, AppendSortedAndNonSorted) {
    const struct {
        TRunList list;
        TRunListRecord run;
        TRunList sorted, nonSorted;
    } cases[] = {
        {{{10, 5}}, {12, 10}, {{10, 12}}, {{10, 12}}},
        {{{10, 5}}, {15, 3}, {{10, 8}}, {{10, 8}}},
        {{{10, 5}}, {16, 1}, {{10, 5}, {16, 1}}, {{10, 5}, {16, 1}}},
        // Below the last run: an unsorted list takes it as a new run.
        {{{10, 5}}, {3, 2}, {{10, 5}}, {{10, 5}, {3, 2}}},
        {{}, {7, 3}, {{7, 3}}, {{7, 3}}},
    };
    for (const auto& c : cases) {
        TRunList s = c.list, n = c.list;
        TBASEProcessor::AddRunListRecord_Sorted(s, c.run);
        TBASEProcessor::AddRunListRecord_NonSorted(n, c.run);
        EXPECT_EQ(s, c.sorted) << c.run.LCN;
        EXPECT_EQ(n, c.nonSorted) << c.run.LCN;
    }
}

TEST(RawRunLists, ItemRunsMappedOntoClusters) {
    // Volume: cluster 0 at sector 100, 8 sectors per cluster. Offsets of
    // the item runs are in sectors.
    const struct {
        const char* what;
        std::vector<TRawItemRunListRecord> runs;
        uint32_t mapped;
        TRunList clusters;
        TRunOffsets offsets;
    } cases[] = {
        {"one run", {{0, 116, 20}}, 3, {{2, 3}}, {0}},
        {"two runs with a gap in the file", {{0, 116, 16}, {32, 196, 8}}, 3, {{2, 2}, {12, 1}}, {0, 4}},
        {"unknown offset", {{0, 116, 16}, {0, 196, 8}}, 3, {{2, 2}, {12, 1}}, {0, 0}},
        {"second run inside the first's cluster", {{0, 116, 4}, {4, 120, 12}}, 2, {{2, 2}}, {0}},
        {"second run reaching into the first's last cluster", {{0, 116, 12}, {12, 128, 8}}, 3, {{2, 3}}, {0}},
        {"second run inside the first's cluster at the wrong offset", {{0, 116, 12}, {16, 128, 8}}, 0, {}, {}},
        {"run starting mid-cluster with room in its offset", {{0, 116, 8}, {11, 127, 5}}, 2, {{2, 1}, {3, 1}}, {0, 1}},
        {"run starting before its cluster by more than its offset", {{0, 116, 8}, {3, 145, 8}}, 0, {}, {}},
        {"offset not a whole number of clusters", {{0, 116, 8}, {12, 140, 8}}, 0, {}, {}},
        {"offset before the clusters already mapped", {{0, 116, 24}, {8, 300, 8}}, 0, {}, {}},
        {"out of order, continuing exactly", {{0, 300, 16}, {16, 116, 8}}, 3, {{25, 2}, {2, 1}}, {0, 2}},
        {"out of order with a gap", {{0, 300, 16}, {24, 116, 8}}, 0, {}, {}},
        {"out of order with an unknown offset", {{0, 300, 16}, {0, 116, 8}}, 0, {}, {}},
        {"sector below cluster 0", {{0, 50, 8}}, 0, {}, {}},
        {"empty run", {{0, 116, 0}}, 0, {}, {}},
        {"no runs", {}, 0, {}, {}},
    };
    for (const auto& c : cases) {
        TRunOffsets offsets{99};
        TRunList clusters{{99, 99}};
        EXPECT_EQ(TBASEProcessor::MapItemRunListToVolumeStructure(100, 8, offsets, clusters, c.runs), c.mapped)
            << c.what;
        EXPECT_EQ(clusters, c.clusters) << c.what;
        EXPECT_EQ(offsets, c.offsets) << c.what;
    }
    // The shift form agrees and refuses a geometry that is not a power of two.
    TRunOffsets offsets;
    TRunList clusters;
    EXPECT_EQ(TBASEProcessor::MapItemRunListToVolumeStructure(100, 8, offsets, clusters, {{0, 116, 20}}, 3), 3u);
    EXPECT_EQ(TBASEProcessor::MapItemRunListToVolumeStructure(100, 8, offsets, clusters, {{0, 116, 20}}, 2), 0u);
    EXPECT_EQ(TBASEProcessor::MapItemRunListToVolumeStructure(100, 0, offsets, clusters, {{0, 116, 20}}), 0u);
    // A run, or runs together, beyond 32-bit cluster numbers are refused, not wrapped.
    EXPECT_EQ(TBASEProcessor::MapItemRunListToVolumeStructure(0, 1, offsets, clusters, {{0, 0xFFFFFFF0u, 0x20}}), 0u);
    EXPECT_EQ(TBASEProcessor::MapItemRunListToVolumeStructure(
                  0, 1, offsets, clusters, {{0, 0x70000000u, 0x80000000u}, {0x80000000u, 0, 0x90000000u}}),
              0u);
    EXPECT_TRUE(clusters.empty());
}

TEST(RawRunLists, ByteOffsetsBecomeSectors) {
    std::vector<TRawItemRunListRecord> runs{{0, 10, 4}, {2048, 40, 4}};
    EXPECT_TRUE(TBASEProcessor::ItemRunListOffsetsToSectors(runs, 512));
    EXPECT_EQ(runs[1].OffsetInFile, 4u);
    runs = {{0, 10, 4}, {2050, 40, 4}};
    EXPECT_FALSE(TBASEProcessor::ItemRunListOffsetsToSectors(runs, 512));
    EXPECT_FALSE(TBASEProcessor::ItemRunListOffsetsToSectors(runs, 0));
}
