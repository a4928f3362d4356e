// Walks over the items of a scan-result root: first, last, next, prior, and
// the first item at or after a sector by a binary search over the arrays and
// then inside one. The walk state belongs to the caller, so any number of
// walks may run over one root; it stays valid while the root is unchanged.
#pragma once

#include <cstdint>

class TSR_Nodes;
class TSL_Array;

struct TScanResultFindItem {
    TSR_Nodes* Root = nullptr;
    int32_t ChildIndex = 0;
    TSL_Array* ItemsArray = nullptr;
    int32_t ItemIndex = 0;
};

// Each answers the item's record, nullptr when there is none.
void* ScanResultFindFirstItem(TSR_Nodes* Root, TScanResultFindItem& Walk);
void* ScanResultFindFirstItem_FromEnd(TSR_Nodes* Root, TScanResultFindItem& Walk);
void* ScanResultFindNextItem(TScanResultFindItem& Walk);
void* ScanResultFindPriorItem(TScanResultFindItem& Walk);
// From Walk.ChildIndex up (down), the first child holding items.
void* ScanResultFindFirstValidArrayItem(TScanResultFindItem& Walk);
void* ScanResultFindFirstValidArrayItem_FromEnd(TScanResultFindItem& Walk);
// The item at Sector or the first after it; Walk is left on it.
void* ScanResultFindFirstItemFromSector(TSR_Nodes* Root, uint32_t Sector, TScanResultFindItem& Walk);
