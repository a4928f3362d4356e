// Sorting and binary search over cardinal and pointer arrays.
#include <algorithm>
#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

#include "engine/base/QnUtils.h"

namespace {

int32_t ClampToInt32(ptrdiff_t v) {
    return v > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(v);
}

// Reports one step; answers true when the callback asked to cancel.
bool Report(const TProgressEvent& OnProgress, int32_t Max, ptrdiff_t Position) {
    bool cancel = false;
    OnProgress(Max, ClampToInt32(Position), cancel);
    return cancel;
}

// Quicksort of a[0..count-1]: middle pivot, left part first, progress after
// every left part. Pending right parts wait on an explicit stack, so that an
// unlucky order of the data costs time but never the call stack. The index
// scans stop at the ends of the range, so that a comparison that is not a
// consistent order cannot lead them out of the array.
template <typename T, typename Less>
void QuickSortRange(T* a, ptrdiff_t count, Less less, const TProgressEvent* OnProgress) {
    if (count < 2) return;
    const int32_t length = ClampToInt32(count);
    if (OnProgress && Report(*OnProgress, length, 0)) return;

    struct Frame {
        ptrdiff_t L, R, I, J;
        bool Partitioned;
    };
    std::vector<Frame> stack;
    stack.push_back({0, count - 1, 0, 0, false});
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (!f.Partitioned) {
            const ptrdiff_t L = f.L, R = f.R;
            ptrdiff_t i = L, j = R;
            const T pivot = a[L + (R - L) / 2];
            do {
                while (i < R && less(a[i], pivot)) ++i;
                while (j > L && less(pivot, a[j])) --j;
                if (i <= j) {
                    std::swap(a[i], a[j]);
                    ++i;
                    --j;
                }
            } while (i <= j);
            f.I = i;
            f.J = j;
            f.Partitioned = true;
            if (L < j) stack.push_back({L, j, 0, 0, false});  // f is not used after this
            continue;
        }
        // The left part [L, J] is sorted.
        if (OnProgress && Report(*OnProgress, length, f.J)) return;
        if (f.I < f.R) {
            f.L = f.I;
            f.Partitioned = false;
        } else {
            stack.pop_back();
        }
    }
    if (OnProgress) Report(*OnProgress, length, count);
}

// Heap sort of a[0..count-1] in the 1-based terms of the classic form.
template <typename T, typename Less>
void HeapSortRange(T* a, ptrdiff_t count, Less less, const TProgressEvent& OnProgress) {
    const int32_t max = HeapSortStepsCount(ClampToInt32(count));
    ptrdiff_t step = 0;
    // The sort runs to its end whatever the callback answers.
    if (OnProgress) Report(OnProgress, max, 0);
    if (count < 2) return;

    T* h = a - 1;  // h[1..count]
    auto sift = [&](ptrdiff_t k, ptrdiff_t n) {
        const T held = h[k];
        while (2 * k <= n) {
            ptrdiff_t c = 2 * k;
            if (c < n && less(h[c], h[c + 1])) ++c;  // the right child only when strictly larger
            if (!less(held, h[c])) break;
            h[k] = h[c];
            k = c;
        }
        h[k] = held;
        if (OnProgress) Report(OnProgress, max, ++step);
    };
    for (ptrdiff_t k = count / 2; k >= 1; --k) sift(k, count);
    for (ptrdiff_t n = count; n >= 2; --n) {
        std::swap(h[1], h[n]);
        sift(1, n - 1);
    }
}

// Binary search over positions First..Last; Compare(i) answers the order of
// the value against element i.
template <typename Compare>
bool SearchRange(ptrdiff_t First, ptrdiff_t Last, Compare compare, int32_t& Index) {
    auto answer = [&](ptrdiff_t i, bool found) {
        Index = ClampToInt32(i);
        return found;
    };
    if (Last < First) return answer(First, false);
    int32_t c = compare(First);
    if (c == 0) return answer(First, true);
    if (c < 0) return answer(First, false);
    if (Last == First) return answer(First + 1, false);
    c = compare(Last);
    if (c == 0) return answer(Last, true);
    if (c > 0) return answer(Last + 1, false);
    ptrdiff_t lo = First, hi = Last;  // element lo < value < element hi
    while (hi - lo > 1) {
        const ptrdiff_t mid = lo + (hi - lo) / 2;
        c = compare(mid);
        if (c == 0) return answer(mid, true);
        if (c < 0) hi = mid;
        else lo = mid;
    }
    return answer(hi, false);
}

struct CardinalLess {
    bool operator()(uint32_t x, uint32_t y) const { return x < y; }
};

struct PointerLess {
    TOnCompareItems Compare;
    bool operator()(void* x, void* y) const { return Compare(x, y) < 0; }
};

}  // namespace

void QuickSort_CardinalArray(TCardinalArray& CA, const TProgressEvent& OnProgress) {
    QuickSortRange(CA.data(), ptrdiff_t(CA.size()), CardinalLess{}, OnProgress ? &OnProgress : nullptr);
}

void QuickSort_Cardinals(uint32_t* P, int32_t Count) {
    if (P == nullptr) return;
    QuickSortRange(P, ptrdiff_t(Count), CardinalLess{}, nullptr);
}

void QuickSort_PointersArray(TPointersArray& CA, TOnCompareItems OnCompareItems, const TProgressEvent& OnProgress) {
    if (OnCompareItems == nullptr) return;
    QuickSortRange(CA.data(), ptrdiff_t(CA.size()), PointerLess{OnCompareItems}, OnProgress ? &OnProgress : nullptr);
}

void HeapSort_CardinalArray(TCardinalArray& CA, const TProgressEvent& OnProgress) {
    HeapSortRange(CA.data(), ptrdiff_t(CA.size()), CardinalLess{}, OnProgress);
}

void HeapSort_PointersArray(TPointersArray& CA, TOnCompareItems OnCompareItems, const TProgressEvent& OnProgress) {
    if (OnCompareItems == nullptr) return;
    HeapSortRange(CA.data(), ptrdiff_t(CA.size()), PointerLess{OnCompareItems}, OnProgress);
}

bool BinarySearch_CardinalArray(const TCardinalArray& CA, uint32_t Value, int32_t& Index) {
    return SearchRange(
        0, ptrdiff_t(CA.size()) - 1,
        [&](ptrdiff_t i) { return Value < CA[size_t(i)] ? -1 : (Value > CA[size_t(i)] ? 1 : 0); }, Index);
}

bool BinarySearch_PointersArray(const TPointersArray& CA, int32_t First, int32_t Last, void* Value, int32_t& Index,
                                TOnCompareItems OnCompareItems) {
    if (OnCompareItems == nullptr) {
        Index = First;
        return false;
    }
    const ptrdiff_t first = std::max<ptrdiff_t>(First, 0);
    const ptrdiff_t last = std::min<ptrdiff_t>(Last, ptrdiff_t(CA.size()) - 1);
    if (last < first) {
        Index = First;
        return false;
    }
    return SearchRange(
        first, last, [&](ptrdiff_t i) { return OnCompareItems(Value, CA[size_t(i)]); }, Index);
}

bool BinarySearch_PointersArray(const TPointersArray& CA, void* Value, int32_t& Index, TOnCompareItems OnCompareItems) {
    return BinarySearch_PointersArray(CA, 0, ClampToInt32(ptrdiff_t(CA.size())) - 1, Value, Index, OnCompareItems);
}
