/*
 * Walks the items held in the arrays under a scan-result root, in either direction, and finds the
 * item at or after a given sector. The starting calls set up the caller's walk record, and the two
 * array finders move its child index past children without items. Next and prior step inside the
 * current array first and turn to those finders when it runs out. The sector search needs the
 * items in ascending sector order, both inside an array and from child to child.
 */
#include "engine/scan/QnScanResultFind.h"

#include "engine/scan/QnScanResultNodes.h"

namespace {

// Answers nullptr for a child without an array and for an empty array alike, so a caller may read
// item 0 of what it gets.
TSL_Array* UsableArray(TSR_Nodes& Root, int32_t Index) {
    TSL_Array* a = TSR_Nodes::ChildArray(Root.GetChildren(Index));
    return a != nullptr && a->GetCount() > 0 ? a : nullptr;
}

}  // namespace

void* ScanResultFindFirstValidArrayItem(TScanResultFindItem& Walk) {
    const int32_t n = Walk.Root->GetChildrensCount();
    for (; Walk.ChildIndex < n; ++Walk.ChildIndex)
        if (TSL_Array* a = UsableArray(*Walk.Root, Walk.ChildIndex)) {
            Walk.ItemsArray = a;
            Walk.ItemIndex = 0;
            return a->GetItems(0);
        }
    // The index is parked at the child count, so asking for the next item again after the end
    // gives nullptr once more.
    Walk.ChildIndex = n;
    return nullptr;
}

void* ScanResultFindFirstValidArrayItem_FromEnd(TScanResultFindItem& Walk) {
    for (; Walk.ChildIndex >= 0; --Walk.ChildIndex)
        if (TSL_Array* a = UsableArray(*Walk.Root, Walk.ChildIndex)) {
            Walk.ItemsArray = a;
            Walk.ItemIndex = a->GetCount() - 1;
            return a->GetItems(Walk.ItemIndex);
        }
    return nullptr;
}

void* ScanResultFindFirstItem(TSR_Nodes* Root, TScanResultFindItem& Walk) {
    if (Root == nullptr) return nullptr;
    Walk.Root = Root;
    Walk.ChildIndex = 0;
    return ScanResultFindFirstValidArrayItem(Walk);
}

void* ScanResultFindFirstItem_FromEnd(TSR_Nodes* Root, TScanResultFindItem& Walk) {
    if (Root == nullptr) return nullptr;
    Walk.Root = Root;
    Walk.ChildIndex = Root->GetChildrensCount() - 1;
    return ScanResultFindFirstValidArrayItem_FromEnd(Walk);
}

void* ScanResultFindNextItem(TScanResultFindItem& Walk) {
    // Needs a walk that an earlier find left on an item, since ItemsArray is used unchecked.
    if (++Walk.ItemIndex < Walk.ItemsArray->GetCount()) return Walk.ItemsArray->GetItems(Walk.ItemIndex);
    ++Walk.ChildIndex;
    return ScanResultFindFirstValidArrayItem(Walk);
}

void* ScanResultFindPriorItem(TScanResultFindItem& Walk) {
    if (--Walk.ItemIndex >= 0) return Walk.ItemsArray->GetItems(Walk.ItemIndex);
    --Walk.ChildIndex;
    return ScanResultFindFirstValidArrayItem_FromEnd(Walk);
}

void* ScanResultFindFirstItemFromSector(TSR_Nodes* Root, uint32_t Sector, TScanResultFindItem& Walk) {
    if (Root == nullptr) return nullptr;
    Walk.Root = Root;
    const int32_t n = Root->GetChildrensCount();
    if (n == 0) return nullptr;

    int32_t chosen = 0;
    if (n >= 2) {
        int32_t lo = 0, hi = n - 1;
        Walk.ChildIndex = 0;
        if (ScanResultFindFirstValidArrayItem(Walk) == nullptr) return nullptr;
        // When even the first item lies after Sector, the search is skipped and chosen stays 0,
        // which leads to that first item.
        if (Walk.ItemsArray->GetFirstSector() <= Sector) {
            // The last child holding items: searching forward from the last
            // child would miss every item when that child is empty.
            Walk.ChildIndex = hi;
            if (ScanResultFindFirstValidArrayItem_FromEnd(Walk) == nullptr) return nullptr;
            hi = Walk.ChildIndex;
            if (Walk.ItemsArray->GetLastSector() < Sector) return nullptr;
            while (hi - lo > 1) {
                const int32_t mid = (lo + hi) / 2;
                Walk.ChildIndex = mid;
                // An empty child at mid resolves to the next child with items, which exists
                // because the search began with a filled child at hi.
                if (ScanResultFindFirstValidArrayItem(Walk) == nullptr) return nullptr;
                if (Walk.ItemsArray->GetFirstSector() > Sector) {
                    hi = mid;
                } else if (Walk.ItemsArray->GetLastSector() < Sector) {
                    lo = mid;
                } else {
                    hi = mid;
                    break;
                }
            }
            Walk.ChildIndex = lo;
            if (ScanResultFindFirstValidArrayItem(Walk) == nullptr) return nullptr;
            // Sector may fall between two arrays. With sectors 10 to 20 under lo and 30 to 40
            // under hi, 25 is past the last sector of lo, so hi is chosen and its first item, 30,
            // is the answer.
            chosen = Walk.ItemsArray->GetLastSector() >= Sector ? lo : hi;
        }
    }

    Walk.ChildIndex = chosen;
    if (ScanResultFindFirstValidArrayItem(Walk) == nullptr) return nullptr;
    TSL_Array* a = Walk.ItemsArray;
    const int32_t last = a->GetCount() - 1;
    int32_t answer = 0;
    if (a->GetSector(last) < Sector) return nullptr;
    if (a->GetSector(last) == Sector) {
        answer = last;
    } else if (a->GetSector(0) < Sector) {
        int32_t lo = 0, hi = last;
        // The item at lo stays before Sector and the one at hi at or after it. For sectors 10, 20,
        // 30, 40 and Sector 25, mid 1 moves lo to 1, mid 2 moves hi to 2, and item 2 with sector
        // 30 is the answer.
        while (hi - lo > 1) {
            const int32_t mid = (lo + hi) / 2;
            const uint32_t s = a->GetSector(mid);
            if (s < Sector) {
                lo = mid;
            } else {
                hi = mid;
                if (s == Sector) break;
            }
        }
        answer = hi;
    }
    Walk.ItemIndex = answer;
    return a->GetItems(answer);
}
