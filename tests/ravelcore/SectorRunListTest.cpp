// The sector run list: the cases the volume manager and the readers rely on,
// and a long random run against a plain set of positions.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>
#include <vector>

#include "ravelcore/SectorRunList.h"

using namespace ravelcore;

namespace {

using TRuns = std::vector<tag_runlistpart>;

// Goes through AddRange, so the runs given here must neither touch nor overlap if they are to come
// back as written. Ends are exclusive while AddRange wants a length: {30, 40} becomes AddRange(30,
// 10).
CSectorRunList Of(TRuns runs) {
    CSectorRunList list;
    list.Reset(0);
    for (const tag_runlistpart& r : runs) list.AddRange(r.iStartPos, r.iEndPos - r.iStartPos);
    return list;
}

// Runs each row on a fresh list and compares the runs, the count and the last position. The last
// position is a stored value, not worked out from the runs when asked, and the rows pin down when
// it moves: removing the range 90 to 99 takes it to 89, but removing the whole list leaves 99,
// removing position 9 leaves 9, and adding the lone position 12 leaves it at 9.
TEST(SectorRunList, Cases) {
    struct Case {
        const char* what;
        // Takes the list by reference because some rows replace it with one made by Of.
        std::function<void(CSectorRunList&)> steps;
        TRuns runs;
        // Both can differ from what the runs say: after Clear there are no runs, yet 100 and 99
        // remain.
        uint64_t count, last;
    } cases[] = {
        {"reset", [](CSectorRunList& l) { l.Reset(100); }, {{0, 100}}, 100, 99},
        {"remove inside", [](CSectorRunList& l) { l.Reset(100), l.RemoveRange(10, 20); }, {{0, 10}, {30, 100}}, 80, 99},
        {"remove the tail", [](CSectorRunList& l) { l.Reset(100), l.RemoveRange(90, 10); }, {{0, 90}}, 90, 89},
        {"remove all", [](CSectorRunList& l) { l.Reset(100), l.RemoveRange(0, 100); }, {}, 0, 99},
        {"remove over every run",
         [](CSectorRunList& l) { l = Of({{10, 20}, {30, 40}, {50, 60}}), l.RemoveRange(5, 100); }, {}, 0, 59},
        {"remove across runs",
         [](CSectorRunList& l) { l = Of({{10, 20}, {30, 40}, {50, 60}}), l.RemoveRange(15, 40); },
         {{10, 15}, {55, 60}}, 10, 59},
        {"remove past the 64-bit end", [](CSectorRunList& l) { l.Reset(100), l.RemoveRange(50, UINT64_MAX); },
         {{0, 50}}, 50, 49},
        {"add then merge",
         [](CSectorRunList& l) { l = Of({{0, 10}, {20, 30}}), l.AddRange(10, 5); }, {{0, 15}, {20, 30}}, 25, 29},
        {"add joins all", [](CSectorRunList& l) { l = Of({{0, 10}, {20, 30}}), l.AddRange(10, 5), l.AddRange(15, 5); },
         {{0, 30}}, 30, 29},
        {"add over several", [](CSectorRunList& l) { l = Of({{5, 6}, {8, 9}, {12, 14}}), l.AddRange(0, 13); },
         {{0, 14}}, 14, 13},
        {"add before", [](CSectorRunList& l) { l = Of({{20, 30}}), l.AddRange(0, 5); }, {{0, 5}, {20, 30}}, 15, 29},
        {"add nothing recounts", [](CSectorRunList& l) { l = Of({{0, 10}}), l.AddRange(5, 0); }, {{0, 10}}, 10, 9},
        {"remove the only position", [](CSectorRunList& l) { l.Reset(1), l.RemovePosition(0); }, {}, 0, 0},
        {"remove splits", [](CSectorRunList& l) { l.Reset(10), l.RemovePosition(5); }, {{0, 5}, {6, 10}}, 9, 9},
        {"remove the last position keeps the last", [](CSectorRunList& l) { l.Reset(10), l.RemovePosition(9); },
         {{0, 9}}, 9, 9},
        {"remove a missing position", [](CSectorRunList& l) { l.Reset(10), l.RemovePosition(10); }, {{0, 10}}, 10, 9},
        {"add a position merging", [](CSectorRunList& l) { l = Of({{0, 10}, {11, 20}}), l.AddPosition(10); },
         {{0, 20}}, 20, 19},
        {"add a position alone", [](CSectorRunList& l) { l = Of({{0, 10}}), l.AddPosition(12); },
         {{0, 10}, {12, 13}}, 11, 9},
        {"clear keeps the counters", [](CSectorRunList& l) { l.Reset(100), l.Clear(); }, {}, 100, 99},
    };
    for (const Case& c : cases) {
        CSectorRunList list;
        c.steps(list);
        EXPECT_EQ(list.Parts(), c.runs) << c.what;
        EXPECT_EQ(list.GetCount(), c.count) << c.what;
        EXPECT_EQ(list.GetLastPosition(), c.last) << c.what;
    }
    // The end of a run is exclusive, so after Reset(100) position 99 is held and 100 is not.
    CSectorRunList list;
    list.Reset(100);
    EXPECT_TRUE(list.Contains(99));
    EXPECT_FALSE(list.Contains(100));
    // An arbitrary value that must survive, showing that a failed GetFirstPosition does not write
    // its output.
    uint64_t first = 7;
    list.RemoveRange(0, 100);
    EXPECT_FALSE(list.GetFirstPosition(first));
    EXPECT_EQ(first, 7u);
}

// AppendFrom puts the other list's runs behind its own without sorting, merging or recounting. The
// count therefore stays 10 although the runs together cover 30 positions: 0 to 9 and 50 to 69. The
// next removal puts the runs in order, joins {50, 60} with {55, 70}, and splits {0, 10} around
// position 5.
TEST(SectorRunList, AppendFromKeepsRunsAsTheyAreUntilTheNextChange) {
    CSectorRunList a = Of({{50, 60}}), b = Of({{0, 10}, {55, 70}});
    a.AppendFrom(b);
    EXPECT_EQ(a.Parts(), (TRuns{{50, 60}, {0, 10}, {55, 70}}));
    EXPECT_EQ(a.GetCount(), 10u);
    uint64_t first = 0;
    // The front run starts at 50, so the answer 0 needs a look at the later runs too.
    ASSERT_TRUE(a.GetFirstPosition(first));
    EXPECT_EQ(first, 0u);
    EXPECT_TRUE(a.Contains(5));
    EXPECT_TRUE(a.Contains(65));
    a.RemovePosition(5);
    EXPECT_EQ(a.Parts(), (TRuns{{0, 5}, {6, 10}, {50, 70}}));
}

// Random operations against a plain set: contents, count, first position and
// Contains agree after every step.
TEST(SectorRunList, RandomOperationsAgreeWithASet) {
    // A fixed seed, so that a failing step comes up again at the same number.
    std::mt19937_64 random(11);
    CSectorRunList list;
    std::set<uint64_t> model;
    list.Reset(0);
    // Small against 100000 steps with lengths up to 39, so that ranges often overlap, touch and
    // split each other. A length of 0 comes up too and must change nothing.
    constexpr uint64_t SPACE = 2000;
    for (int step = 0; step < 100000; ++step) {
        const uint64_t at = random() % SPACE;
        const uint64_t length = random() % 40;
        switch (random() % 4) {
            case 0:
                list.AddRange(at, length);
                for (uint64_t p = at; p < at + length; ++p) model.insert(p);
                break;
            case 1:
                list.RemoveRange(at, length);
                // Both bounds are lower bounds, which erases the half-open range from at to at +
                // length, the same positions RemoveRange takes.
                model.erase(model.lower_bound(at), model.lower_bound(at + length));
                break;
            case 2:
                list.AddPosition(at);
                model.insert(at);
                break;
            default:
                list.RemovePosition(at);
                model.erase(at);
                break;
        }
        ASSERT_EQ(list.GetCount(), model.size()) << step;
        uint64_t first = 0;
        ASSERT_EQ(list.GetFirstPosition(first), !model.empty()) << step;
        if (!model.empty()) ASSERT_EQ(first, *model.begin()) << step;
        const uint64_t probe = random() % SPACE;
        ASSERT_EQ(list.Contains(probe), model.count(probe) == 1) << step;
        // Expanding the runs into single positions is slow, so the full comparison is made at
        // every thousandth step only.
        if (step % 1000 == 0) {
            std::set<uint64_t> held;
            uint64_t previousEnd = 0;
            for (const tag_runlistpart& r : list.Parts()) {
                ASSERT_LT(r.iStartPos, r.iEndPos);
                // The front run is left out because previousEnd is still 0 there, and a list that
                // starts at position 0 would fail the strict comparison.
                if (&r != &list.Parts().front()) ASSERT_GT(r.iStartPos, previousEnd);  // neither overlapping nor touching
                previousEnd = r.iEndPos;
                for (uint64_t p = r.iStartPos; p < r.iEndPos; ++p) held.insert(p);
            }
            ASSERT_EQ(held, model) << step;
        }
    }
}

}  // namespace
