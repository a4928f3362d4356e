// The items of a scan-result root copied out in walk order: their sector
// keys, or their records when the arrays hold records of the asked type.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/scan/QnScanResultFind.h"
#include "engine/scan/QnScanResultNodes.h"

using TSectors = std::vector<uint32_t>;

// The sector keys of a root's items in walk order.
inline TSectors RootSectors(TSR_Nodes* Root) {
    TSectors out;
    if (Root == nullptr) return out;
    TScanResultFindItem w;
    for (void* p = ScanResultFindFirstItem(Root, w); p != nullptr; p = ScanResultFindNextItem(w))
        out.push_back(w.ItemsArray->GetSector(w.ItemIndex));
    return out;
}

// The item records of a root in walk order. A stored tree may put arrays of
// another item type under a root: their records are not of this type and
// are passed over.
template <class TItem>
std::vector<TItem> RootItems(TSR_Nodes* Root) {
    std::vector<TItem> out;
    if (Root == nullptr) return out;
    TScanResultFindItem w;
    for (void* p = ScanResultFindFirstItem(Root, w); p != nullptr; p = ScanResultFindNextItem(w))
        if (dynamic_cast<TSL_ItemsArray<TItem>*>(w.ItemsArray) != nullptr) out.push_back(*static_cast<const TItem*>(p));
    return out;
}

// The same, as pointers to the records in their arrays: valid while the
// root is unchanged.
template <class TItem>
std::vector<const TItem*> RootRecords(TSR_Nodes* Root) {
    std::vector<const TItem*> out;
    if (Root == nullptr) return out;
    TScanResultFindItem w;
    for (void* p = ScanResultFindFirstItem(Root, w); p != nullptr; p = ScanResultFindNextItem(w))
        if (dynamic_cast<TSL_ItemsArray<TItem>*>(w.ItemsArray) != nullptr) out.push_back(static_cast<const TItem*>(p));
    return out;
}
