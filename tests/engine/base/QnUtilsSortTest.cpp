/*
 * Compares the quick sorts, heap sorts and binary searches with std::sort and std::lower_bound, on
 * plain 32-bit values and on arrays of pointers ordered by a callback. Inputs supplies the arrays
 * for both sort comparisons, and TItem with CompareItems gives the pointer versions the same keys.
 * The progress callbacks are part of what is tested: which reports arrive, in what order, and what
 * a request to cancel does. The search tests also fix the index given when a key is absent, which
 * is the place where it would be inserted.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/QnUtils.h"

namespace {

// The shapes of data that trouble sorts: random, few distinct values, already
// sorted, reversed, all equal, and an organ pipe.
std::vector<TCardinalArray> Inputs() {
    std::mt19937 gen(42);
    std::vector<TCardinalArray> out;
    for (size_t n : {0u, 1u, 2u, 3u, 7u, 100u, 5000u}) {
        // The sizes start at 0 and 1, where a sort has nothing to move. The element count is
        // passed in parentheses, so equal holds n copies of 7.
        TCardinalArray random(n), few(n), sorted(n), reversed(n), equal(n, 7), pipe(n);
        for (size_t i = 0; i < n; ++i) {
            random[i] = gen();  // full 32-bit range: the order must be unsigned
            few[i] = gen() % 4;
            sorted[i] = uint32_t(i);
            reversed[i] = uint32_t(n - i);
            // Rises to the middle and falls again: for n = 7 the values are 0 1 2 3 3 2 1.
            pipe[i] = uint32_t(std::min(i, n - i));
        }
        for (auto* a : {&random, &few, &sorted, &reversed, &equal, &pipe}) out.push_back(*a);
    }
    return out;
}

struct TItem {
    uint32_t Key;
    // Records the original place, so items with equal keys can still be told apart after sorting.
    int Serial;
};

int32_t CompareItems(void* a, void* b) {
    const uint32_t x = static_cast<TItem*>(a)->Key, y = static_cast<TItem*>(b)->Key;
    // Compares instead of subtracting: 0xFFFFFFFF - 0 taken as int32_t is -1 and would put the
    // largest key first.
    return x < y ? -1 : (x > y ? 1 : 0);
}

struct TReports {
    std::vector<std::pair<int32_t, int32_t>> Calls;
    TProgressEvent Event() {
        // The callback captures this object by pointer, so the TReports must outlive the sort. It
        // leaves the cancel flag untouched.
        return [this](int32_t Max, int32_t Position, bool&) { Calls.emplace_back(Max, Position); };
    }
};

TEST(QnUtilsSort, CardinalSortsAgreeWithTheStandardLibrary) {
    for (const auto& input : Inputs()) {
        SCOPED_TRACE(input.size());
        TCardinalArray expected = input;
        std::sort(expected.begin(), expected.end());

        TCardinalArray q = input, h = input, plain = input;
        TReports qr, hr;
        QuickSort_CardinalArray(q, qr.Event());
        HeapSort_CardinalArray(h, hr.Event());
        // For an empty array data() may be null, so this also checks a count of 0 with no usable
        // pointer.
        QuickSort_Cardinals(plain.data(), int32_t(plain.size()));
        EXPECT_EQ(q, expected);
        EXPECT_EQ(h, expected);
        EXPECT_EQ(plain, expected);

        const int32_t n = int32_t(input.size());
        // Below two elements the quick sort makes no report at all; from two on it starts with
        // position 0 and ends with position n.
        if (n >= 2) {
            ASSERT_FALSE(qr.Calls.empty());
            EXPECT_EQ(qr.Calls.front(), std::make_pair(n, 0));
            EXPECT_EQ(qr.Calls.back(), std::make_pair(n, n));
            for (const auto& c : qr.Calls) EXPECT_EQ(c.first, n);
        } else {
            EXPECT_TRUE(qr.Calls.empty());
        }
        // The heap sort reports 0 and then every step up to its maximum.
        const int32_t max = HeapSortStepsCount(n);
        // Positions 0 to max make max + 1 calls, so unlike the quick sort this one reports at
        // least once even for an empty array.
        ASSERT_EQ(hr.Calls.size(), size_t(max) + 1);
        for (int32_t i = 0; i <= max; ++i) EXPECT_EQ(hr.Calls[size_t(i)], std::make_pair(max, i));
    }
}

TEST(QnUtilsSort, PointerSortsAgreeWithTheStandardLibrary) {
    for (const auto& input : Inputs()) {
        std::vector<TItem> items(input.size());
        for (size_t i = 0; i < input.size(); ++i) items[i] = {input[i], int(i)};
        TPointersArray q, h;
        // The pointers stay valid because items already has its final size and is not resized
        // afterwards.
        for (auto& it : items) q.push_back(&it);
        h = q;
        QuickSort_PointersArray(q, CompareItems);
        HeapSort_PointersArray(h, CompareItems);
        TCardinalArray expected = input;
        std::sort(expected.begin(), expected.end());
        for (const auto* a : {&q, &h}) {
            ASSERT_EQ(a->size(), input.size());
            std::vector<int> serials;
            for (size_t i = 0; i < a->size(); ++i) {
                // Only keys are compared by position, since the order among equal keys is not
                // fixed. The serial numbers check separately that the result is a permutation.
                EXPECT_EQ(static_cast<TItem*>((*a)[i])->Key, expected[i]);
                serials.push_back(static_cast<TItem*>((*a)[i])->Serial);
            }
            std::sort(serials.begin(), serials.end());  // every item once: nothing lost or doubled
            for (size_t i = 0; i < serials.size(); ++i) ASSERT_EQ(serials[i], int(i));
        }
    }
}

TEST(QnUtilsSort, QuickSortStopsOnCancelHeapSortDoesNot) {
    std::mt19937 gen(7);
    TCardinalArray input(3000);
    for (auto& v : input) v = gen();

    // Cancel at the first report: nothing has moved.
    TCardinalArray a = input;
    int calls = 0;
    QuickSort_CardinalArray(a, [&](int32_t, int32_t, bool& Cancel) {
        ++calls;
        Cancel = true;
    });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(a, input);

    // Cancel part way: no report follows the one that cancelled, and the
    // array still holds the same values.
    a = input;
    calls = 0;
    int32_t lastPosition = -1;
    QuickSort_CardinalArray(a, [&](int32_t Max, int32_t Position, bool& Cancel) {
        ++calls;
        lastPosition = Position;
        // The flag is set in the fifth report, and the check after it fails if a sixth one
        // arrives.
        if (calls == 5) Cancel = true;
        EXPECT_LE(calls, 5);
        EXPECT_EQ(Max, 3000);
    });
    EXPECT_EQ(calls, 5);
    EXPECT_LT(lastPosition, 3000);
    // Sorted copies are compared because the interrupted array has no defined order, only the same
    // contents.
    TCardinalArray sortedA = a, sortedInput = input;
    std::sort(sortedA.begin(), sortedA.end());
    std::sort(sortedInput.begin(), sortedInput.end());
    EXPECT_EQ(sortedA, sortedInput);
    // Confirms that the cancel took effect before the work was done, as otherwise the checks above
    // would prove little.
    EXPECT_FALSE(std::is_sorted(a.begin(), a.end()));

    // The heap sort runs to the end whatever the callback answers.
    TCardinalArray h = input;
    calls = 0;
    HeapSort_CardinalArray(h, [&](int32_t, int32_t, bool& Cancel) {
        ++calls;
        Cancel = true;
    });
    EXPECT_EQ(calls, HeapSortStepsCount(3000) + 1);
    EXPECT_EQ(h, sortedInput);
}

int32_t Inconsistent(void*, void*) {
    // Being static, the generator runs on across calls, so the same two items may compare as less,
    // equal or greater from one call to the next.
    static std::mt19937 gen(3);
    return int32_t(gen() % 3) - 1;
}

TEST(QnUtilsSort, AnInconsistentComparisonNeverLeavesTheArray) {
    std::vector<int> values(500);
    TPointersArray a;
    for (auto& v : values) a.push_back(&v);
    TPointersArray before = a;
    QuickSort_PointersArray(a, Inconsistent);
    HeapSort_PointersArray(a, Inconsistent);
    // With such a comparison no order can be expected. Sorting by address shows that every
    // original pointer is still there once and that none was read from outside the array.
    std::sort(a.begin(), a.end());
    std::sort(before.begin(), before.end());
    EXPECT_EQ(a, before);
}

TEST(QnUtilsSearch, AgreesWithLowerBound) {
    std::mt19937 gen(11);
    for (size_t n : {0u, 1u, 2u, 3u, 10u, 257u}) {
        TCardinalArray a(n);
        // With 257 elements drawn from 200 possible values, duplicates are certain. The odd values
        // between them are left free as keys that are absent.
        for (auto& v : a) v = 2 * (gen() % 200) + 0x80000000u;  // even values, duplicates, high bit set
        std::sort(a.begin(), a.end());
        std::vector<TItem> items(n);
        TPointersArray p;
        for (size_t i = 0; i < n; ++i) {
            items[i] = {a[i], int(i)};
            p.push_back(&items[i]);
        }
        // Starts two below the smallest possible value and ends past the largest. The first two
        // probes lack the high bit, so a signed comparison would place them after all elements
        // instead of before.
        for (uint32_t probe = 0x80000000u - 2; probe != 0x80000000u + 404; ++probe) {
            const auto lb = std::lower_bound(a.begin(), a.end(), probe);
            const bool present = lb != a.end() && *lb == probe;
            int32_t index = -1;
            EXPECT_EQ(BinarySearch_CardinalArray(a, probe, index), present) << probe;
            // Among duplicates any match will do, so the value at the index is checked and not the
            // index; for an absent key the index must equal the lower bound.
            if (present) EXPECT_EQ(a[size_t(index)], probe);
            else EXPECT_EQ(index, lb - a.begin()) << n << " " << probe;

            // The comparison callback receives two items, so the key has to be wrapped in one as
            // well.
            TItem key{probe, -1};
            int32_t pindex = -1;
            EXPECT_EQ(BinarySearch_PointersArray(p, &key, pindex, CompareItems), present);
            if (present) EXPECT_EQ(static_cast<TItem*>(p[size_t(pindex)])->Key, probe);
            else EXPECT_EQ(pindex, lb - a.begin());
        }
    }
}

TEST(QnUtilsSearch, PointerRanges) {
    std::vector<TItem> items;
    for (uint32_t k : {10u, 20u, 30u, 40u, 50u}) items.push_back({k, 0});
    TPointersArray p;
    for (auto& it : items) p.push_back(&it);
    // First and Last are both inclusive. Key 50 in range 1..3 gives 4, one past Last, though it is
    // present outside the range. An empty range such as 3..2 answers First, and -5..99 is limited
    // to the five elements, so key 60 gives 5. A First beyond the end comes back unchanged, as 7
    // does.
    const struct {
        int32_t First, Last;
        uint32_t Key;
        bool Found;
        int32_t Index;
    } cases[] = {
        {1, 3, 30, true, 2},  {1, 3, 10, false, 1}, {1, 3, 50, false, 4}, {1, 3, 35, false, 3},
        {2, 2, 30, true, 2},  {2, 2, 35, false, 3}, {2, 2, 5, false, 2},  {3, 2, 30, false, 3},
        {-5, 99, 50, true, 4}, {-5, 99, 60, false, 5}, {7, 9, 30, false, 7},
    };
    for (const auto& c : cases) {
        TItem key{c.Key, 0};
        int32_t index = -1;
        EXPECT_EQ(BinarySearch_PointersArray(p, c.First, c.Last, &key, index, CompareItems), c.Found)
            << c.First << ".." << c.Last << " " << c.Key;
        EXPECT_EQ(index, c.Index) << c.First << ".." << c.Last << " " << c.Key;
    }
}

}  // namespace
