/*
 * Stores, loads, fills, sorts and tidies the tree that holds scan results. A root holds
 * intermediate nodes with one array each, or an array directly once cleanup has removed its node,
 * and ChildArray hides that difference from the code that counts and walks items. Appending works
 * on the last node and opens a new one when its array is full. Sorting exchanges record contents
 * and leaves the tree's shape alone. Each save method here has a load method that must read the
 * same fields in the same order.
 */
#include "engine/scan/QnScanResultNodes.h"

#include <algorithm>
#include <mutex>

#include "engine/scan/QnScanResultFind.h"
#include "engine/scan/QnScanResult.h"
#include "engine/scan/QnScanResultRaw.h"
#include "platform/Exceptions.h"

namespace {

// Items are read one by one, so a count larger than the stream ends in
// "Read Error" without a large allocation first.
template <class TItem, class FRead>
void LoadItems(TStream& Stream, std::vector<TItem>& Items, FRead&& ReadOne) {
    // The count is a 16-bit word, so one array can load at most 65535 items.
    const uint16_t count = StreamReadWord(Stream);
    // The items are gathered in a local vector and moved over at the end, so a read that throws
    // leaves the array's former items in place. The reader also gets the items read so far, which
    // the lists stored as differences need.
    std::vector<TItem> items;
    for (uint16_t i = 0; i < count; ++i) items.push_back(ReadOne(i, items));
    Items = std::move(items);
}

}  // namespace

// Explicit instantiation generates the members of the array templates for these item types in this
// unit.
template class TSL_FieldsArray<TPartitionTable>;
template class TSL_FieldsArray<TFATBootRecord>;
template class TSL_FieldsArray<TNTFSBootRecord_>;
template class TSL_FieldsArray<TUpCaseSector>;
template class TSL_FieldsArray<TLogFileSector>;
template class TSL_FieldsArray<TINDXPointer>;
template class TSL_FieldsArray<TRAWFileNTFSFileRecord>;
template class TSL_FieldsArray<TSignWithLength_Old>;
template class TSL_ItemsArray<TRawFileListItem>;

// Ascending sector lists are stored as differences less one (wrapping), so
// that long runs of neighbouring sectors store small numbers.
void TSL_DiskPointersArray::SaveToStream(TStream& Stream) {
    WriteCount(Stream);
    // Sectors 100, 101 and 105 are stored as 100, 0 and 3. A repeated sector is stored as
    // 0xFFFFFFFF, which wraps back to the same sector on loading.
    for (size_t i = 0; i < FItems.size(); ++i) StreamWriteInteger(Stream, i == 0 ? FItems[0] : FItems[i] - FItems[i - 1] - 1);
}

void TSL_DiskPointersArray::LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) {
    TSL_Array::LoadFromStream(Stream, OnGetVersion);
    LoadItems(Stream, FItems, [&](uint16_t i, const std::vector<uint32_t>& Before) {
        const uint32_t v = StreamReadCardinal(Stream);
        // Undoes the difference with the same wrapping arithmetic: after 101, a stored 3 gives 101
        // + 3 + 1 = 105.
        return i == 0 ? v : Before.back() + v + 1;
    });
}

void TSL_FATFoldersArray::SaveToStream(TStream& Stream) {
    WriteCount(Stream);
    for (size_t i = 0; i < FItems.size(); ++i) {
        const TFATFolder& f = FItems[i];
        StreamWriteInteger(Stream, i == 0 ? f.Sector : f.Sector - FItems[i - 1].Sector - 1);
        // Clusters need not ascend with the sectors, and the unsigned wrap covers that: cluster 4
        // after cluster 9 is stored as 0xFFFFFFFA, and 9 + 0xFFFFFFFA + 1 gives 4 again.
        StreamWriteInteger(Stream, i == 0 ? f.Cluster : f.Cluster - FItems[i - 1].Cluster - 1);
    }
}

void TSL_FATFoldersArray::LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) {
    TSL_Array::LoadFromStream(Stream, OnGetVersion);
    LoadItems(Stream, FItems, [&](uint16_t i, const std::vector<TFATFolder>& Before) {
        TFATFolder f;
        f.Sector = StreamReadCardinal(Stream);
        f.Cluster = StreamReadCardinal(Stream);
        // The first item is stored whole; each later one builds on the restored values of the item
        // before it, not on the stored differences.
        if (i > 0) {
            f.Sector += Before.back().Sector + 1;
            f.Cluster += Before.back().Cluster + 1;
        }
        return f;
    });
}

void TSL_NTFSFoldersArray::SaveToStream(TStream& Stream) {
    WriteCount(Stream);
    // Unlike the plain sector lists, these sectors are stored whole, so each folder can be decoded
    // without the one before it.
    for (const TNTFSFolder& f : FItems) {
        StreamWriteInteger(Stream, f.Sector);
        StreamWriteInteger(Stream, f.ClustSize);
        StreamWriteInteger(Stream, f.Self_number);
        StreamWriteRunList(Stream, f.INDX_buffers);
    }
}

void TSL_NTFSFoldersArray::LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) {
    TSL_Array::LoadFromStream(Stream, OnGetVersion);
    LoadItems(Stream, FItems, [&](uint16_t, const std::vector<TNTFSFolder>&) {
        TNTFSFolder f;
        f.Sector = StreamReadCardinal(Stream);
        f.ClustSize = StreamReadCardinal(Stream);
        f.Self_number = StreamReadCardinal(Stream);
        StreamReadRunList(Stream, f.INDX_buffers);
        return f;
    });
}

void TSL_NTFSSysFilesArray::SaveToStream(TStream& Stream) {
    WriteCount(Stream);
    for (const TNTFSSysFile& f : FItems) {
        StreamWriteInteger(Stream, f.Sector);
        StreamWriteString(Stream, f.FileName);
        StreamWriteWord(Stream, f.SequenceNumber);
        StreamWriteByte(Stream, f.SectPerFile);
        StreamWriteWord(Stream, f.Flags);
        StreamWriteInteger(Stream, f.ClustSize);
        StreamWriteInteger(Stream, f.Self_number);
        // Both list sizes are stored as signed 32-bit counts. A larger list throws before either
        // count is written, though the fields ahead of them are already in the stream.
        if (f.AttrList.size() > size_t(INT32_MAX) || f.DataStreams.size() > size_t(INT32_MAX))
            throw EWriteError("Write Error");
        StreamWriteInteger(Stream, int32_t(f.AttrList.size()));
        for (const TNTFSFileAttr& a : f.AttrList) {
            StreamWriteInteger(Stream, a.AttrType);
            StreamWriteInteger(Stream, a.FileRef);
        }
        StreamWriteInteger(Stream, int32_t(f.DataStreams.size()));
        for (const TNTFSReaderDataStream& d : f.DataStreams) StreamWriteReaderDataStream(Stream, d);
        StreamWriteRunList(Stream, f.INDX_buffers);
    }
}

void TSL_NTFSSysFilesArray::LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) {
    TSL_Array::LoadFromStream(Stream, OnGetVersion);
    LoadItems(Stream, FItems, [&](uint16_t, const std::vector<TNTFSSysFile>&) {
        TNTFSSysFile f;
        f.Sector = StreamReadCardinal(Stream);
        f.FileName = StreamReadString(Stream);
        f.SequenceNumber = StreamReadWord(Stream);
        f.SectPerFile = StreamReadByte(Stream);
        f.Flags = StreamReadWord(Stream);
        f.ClustSize = StreamReadCardinal(Stream);
        f.Self_number = StreamReadCardinal(Stream);
        // Entries are read one by one: a count past the bytes left ends in
        // "Read Error" when they run out.
        const int32_t attrs = StreamReadInteger(Stream);
        // A negative stored count runs the loop zero times and leaves the list empty; the same
        // holds for the stream count below.
        for (int32_t i = 0; i < attrs; ++i) {
            TNTFSFileAttr a;
            a.AttrType = StreamReadCardinal(Stream);
            a.FileRef = StreamReadCardinal(Stream);
            f.AttrList.push_back(a);
        }
        const int32_t streams = StreamReadInteger(Stream);
        for (int32_t i = 0; i < streams; ++i) {
            TNTFSReaderDataStream d;
            StreamReadReaderDataStream(Stream, d);
            f.DataStreams.push_back(std::move(d));
        }
        StreamReadRunList(Stream, f.INDX_buffers);
        return f;
    });
}

// ---- intermediate node ----

TSL_Array* TST_IntermediateNode::GetArray() const {
    // Only the first child is looked at. The answer is nullptr for a node without children or with
    // a first child of another class, so callers have to check it.
    if (GetChildrensCount() == 0) return nullptr;
    TStaticLeaf* first = GetChildren(0);
    return first->InheritsFrom(TSL_Array::StaticClass()) ? static_cast<TSL_Array*>(first) : nullptr;
}

int32_t TST_IntermediateNode::GetCount() const {
    // A node without an array counts as empty, which lets cleanup remove it. Its first and last
    // sector then read as 0, which is no proof of an item at sector 0.
    const TSL_Array* a = GetArray();
    return a == nullptr ? 0 : a->GetCount();
}
uint32_t TST_IntermediateNode::GetFirstSector() const {
    const TSL_Array* a = GetArray();
    return a == nullptr ? 0 : a->GetFirstSector();
}
uint32_t TST_IntermediateNode::GetLastSector() const {
    const TSL_Array* a = GetArray();
    return a == nullptr ? 0 : a->GetLastSector();
}

void TST_IntermediateNode::SaveToStream(TStream& Stream) {
    // The children go out first and the summary follows them; loading relies on this order.
    TStaticTree::SaveToStream(Stream);
    StreamWriteInteger(Stream, GetCount());
    StreamWriteInteger(Stream, GetFirstSector());
    StreamWriteInteger(Stream, GetLastSector());
}

// The stored count and sectors are only a summary: the array read after
// them is what counts.
void TST_IntermediateNode::LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) {
    TStaticTree::LoadFromStream(Stream, OnGetVersion);
    // The three values are dropped but must still be read, so that the stream stands at the start
    // of whatever follows the node.
    StreamReadInteger(Stream);
    StreamReadCardinal(Stream);
    StreamReadCardinal(Stream);
}

// ---- roots ----

TSL_Array* TSR_Nodes::ChildArray(TStaticLeaf* Child) {
    if (Child == nullptr) return nullptr;
    // The node test unwraps the usual shape, and the array test below it accepts an array that
    // cleanup has attached straight to the root.
    if (Child->InheritsFrom(TST_IntermediateNode::StaticClass()))
        return static_cast<TST_IntermediateNode*>(Child)->GetArray();
    if (Child->InheritsFrom(TSL_Array::StaticClass())) return static_cast<TSL_Array*>(Child);
    return nullptr;
}

int32_t TSR_Nodes::GetTotalItemsCount() const {
    // The sum is kept in 64 bits and capped at INT32_MAX, so a huge tree cannot turn the count
    // negative.
    int64_t total = 0;
    for (int32_t i = 0; i < GetChildrensCount(); ++i)
        if (const TSL_Array* a = ChildArray(GetChildren(i))) total += a->GetCount();
    return int32_t(std::min<int64_t>(total, INT32_MAX));
}

void TSR_Nodes::Add(uint32_t Sector, uint32_t BytesPerSector, const void* Data) {
    const TStaticClass* arrayClass = GetSubNodesClass();
    if (arrayClass == nullptr) throw Exception(std::string(ClassName()) + " has no array class");
    // Creates a node under the root and an array of the root's own class inside it. Both are in
    // the tree before the array has taken any item.
    auto newArray = [&]() {
        auto* node = NewStaticChild<TST_IntermediateNode>(*this);
        return static_cast<TSL_Array*>(CreateStatic(*arrayClass, *node));
    };
    TSL_Array* array = nullptr;
    // Remembers that the node was made in this call, since only such a node may be taken out again
    // when the array refuses the structure, as the FAT boot record array does for zero sectors per
    // cluster.
    bool fresh = false;
    if (GetChildrensCount() == 0) {
        array = newArray();
        fresh = true;
    } else {
        TStaticLeaf* last = GetChildren(GetChildrensCount() - 1);
        // Appending needs the last child to be a node with an array. A root whose only array was
        // attached directly by cleanup fails this test and throws.
        if (!last->InheritsFrom(TST_IntermediateNode::StaticClass()) ||
            (array = static_cast<TST_IntermediateNode*>(last)->GetArray()) == nullptr)
            throw Exception(std::string(ClassName()) + " cannot be appended to");
        if (array->GetCount() == SCAN_RESULT_ARRAY_ITEMS) {
            array = newArray();
            fresh = true;
        }
    }
    array->Add(Sector, BytesPerSector, Data);
    // A structure the array refused leaves no empty node behind.
    if (fresh && array->GetCount() == 0) DetachStaticLeaf(*array->GetOwner()).reset();
}

// Sorts by exchanging record contents, so arrays keep their places and item counts while records
// may move from one array to another. Pointers to records taken before the sort may show other
// items after it.
void TSR_Nodes::SortBySector() {
    struct TSlot {
        uint32_t Key;
        TSL_Array* Array;
        void* Record;
    };
    std::vector<TSlot> slots;
    slots.reserve(size_t(std::max(GetTotalItemsCount(), 0)));
    TScanResultFindItem walk;
    for (void* item = ScanResultFindFirstItem(this, walk); item != nullptr; item = ScanResultFindNextItem(walk)) {
        // Records are exchanged between arrays only when all hold the same
        // item type: a stored root that mixes array classes is left unsorted.
        if (!slots.empty() && &walk.ItemsArray->ClassType() != &slots.front().Array->ClassType()) return;
        slots.push_back({walk.ItemsArray->GetSector(walk.ItemIndex), walk.ItemsArray, item});
    }
    if (slots.size() < 2) return;
    std::vector<TSL_Array*> arrays;
    // The walk finishes one array before it enters the next, so comparing with the last entry is
    // enough to list each array once, in walk order.
    for (const TSlot& slot : slots)
        if (arrays.empty() || arrays.back() != slot.Array) arrays.push_back(slot.Array);
    // An array class may do the whole sort itself; a true answer means the exchange below must not
    // run on top of it.
    if (slots.front().Array->SortArrays(arrays)) return;

    // Position p in walk order receives the record whose key ranks p-th;
    // the permutation is applied cycle by cycle by exchanging contents.
    std::vector<size_t> order(slots.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // The stable sort keeps records with equal sectors in their walk order.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return slots[a].Key < slots[b].Key; });
    std::vector<bool> placed(order.size(), false);
    for (size_t start = 0; start < order.size(); ++start) {
        // A position handled in an earlier cycle already has its final record, and running its
        // cycle again would move the records away.
        if (placed[start]) continue;
        size_t p = start;
        // For keys 30, 10, 20 the order is 1, 2, 0. Exchanging positions 0 and 1 gives 10, 30, 20,
        // then positions 1 and 2 gives 10, 20, 30; order[2] is the start, so the cycle ends. A
        // record already in place needs no exchange.
        while (order[p] != start) {
            slots[p].Array->SwapItems(slots[p].Record, slots[order[p]].Record);
            placed[p] = true;
            p = order[p];
        }
        placed[p] = true;
    }
}

void TSR_Nodes::SaveToStream(TStream& Stream) {
    TStaticRoot::SaveToStream(Stream);
    StreamWriteInteger(Stream, GetTotalItemsCount());
}

void TSR_Nodes::LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) {
    // This object lives until the method returns or throws, so it spans the whole load.
    TStaticRootChanging changing(*this);
    TStaticRoot::LoadFromStream(Stream, OnGetVersion);
    // The stored total is read only to move past it; GetTotalItemsCount counts the loaded arrays
    // afresh.
    StreamReadInteger(Stream);
}

namespace {

bool EmptyChild(TStaticLeaf* Child) {
    if (Child->InheritsFrom(TST_IntermediateNode::StaticClass()))
        return static_cast<TST_IntermediateNode*>(Child)->GetCount() == 0;
    if (Child->InheritsFrom(TSL_Array::StaticClass())) return static_cast<TSL_Array*>(Child)->GetCount() == 0;
    // A child of any other class is not taken for empty, so the cleanup loop leaves it alone
    // although it adds nothing to the item total.
    return false;
}

// Takes the node out of its tree and destroys it, so the pointer must not be used afterwards.
void Free(TStaticLeaf* Node) { DetachStaticLeaf(*Node).reset(); }

}  // namespace

// A true answer covers both a root that was freed and one whose single node was replaced by its
// array, so after true the caller cannot assume that Root still exists. False means Root is still
// there, even if empty children were removed from it.
bool CleanupScanResultRoot(TSR_Nodes& Root) {
    if (Root.GetTotalItemsCount() == 0) {
        Free(&Root);
        return true;
    }
    if (Root.GetChildrensCount() == 1) {
        TStaticLeaf* only = Root.GetChildren(0);
        if (EmptyChild(only)) {
            Free(only);
            return true;
        }
        if (only->InheritsFrom(TST_IntermediateNode::StaticClass())) {
            // The array cannot be nullptr here: the total is not zero and this is the only child,
            // so the items counted are in its array.
            TSL_Array* array = static_cast<TST_IntermediateNode*>(only)->GetArray();
            // The array moves to the root before its node is freed, so that it outlives the node.
            AttachStatic(DetachStatic(*array), Root);
            Free(only);
            return true;
        }
        return false;
    }
    // The index advances only past a child that stays, because after a removal the next child
    // takes the same index.
    for (int32_t i = 0; i < Root.GetChildrensCount();) {
        TStaticLeaf* child = Root.GetChildren(i);
        if (EmptyChild(child))
            Free(child);
        else
            ++i;
    }
    return false;
}

void RegisterScanClasses() {
    static std::once_flag once;
    // If a registration throws, call_once does not count the run as done, and a later call goes
    // through the list again.
    std::call_once(once, [] {
        // In the unit's order.
        for (const TStaticClass* c : {&TScanResult::StaticClass(), &TSR_Nodes::StaticClass(), &TSL_DiskPointersArray::StaticClass(), &TSL_PartitionTablesArray::StaticClass(), &TSL_FATBootRecordsArray::StaticClass(), &TSL_NTFSBootRecordsArray::StaticClass(), &TSL_FATFoldersArray::StaticClass(), &TSL_UpCaseTablesArray::StaticClass(), &TSL_LogRecordsArray::StaticClass(), &TSL_INDXArray::StaticClass(), &TSR_PartitionTables::StaticClass(), &TSR_FAT12BootRecords::StaticClass(), &TSR_FAT16BootRecords::StaticClass(), &TSR_FAT32BootRecords::StaticClass(), &TSR_FSInfo::StaticClass(), &TSR_NTFSBootRecords::StaticClass(), &TSR_NTFSFiles::StaticClass(), &TSR_NTFSExtendedRecords::StaticClass(), &TSR_FATFolders::StaticClass(), &TSR_FATTables::StaticClass(), &TSR_FATFoldersMeat::StaticClass(), &TSR_AttrDefParts::StaticClass(), &TSR_UpCaseTables::StaticClass(), &TSR_RCRDRecords::StaticClass(), &TSR_RSTRRecords::StaticClass(), &TSR_INDXRecords::StaticClass(), &TSL_NTFSFoldersArray::StaticClass(), &TSR_NTFSFolders::StaticClass(), &TST_IntermediateNode::StaticClass(), &TSL_NTFSSysFilesArray::StaticClass(), &TSR_NTFSSysFiles::StaticClass(), &TSR_RawFiles::StaticClass(), &TSR_RawFileType::StaticClass(), &TSR_RawFileFATClusters::StaticClass(), &TSL_RAWFilesNTFSFilesArray::StaticClass(), &TSR_RawFileNTFSFiles::StaticClass(), &TSL_RawFileSignaturesWithLengthArray_Old::StaticClass(), &TSR_RawFileSignatures_WithLength_Old::StaticClass(), &TSR_RawFileSignatures_Old::StaticClass(), &TSL_RawFilesListArray::StaticClass(), &TSR_RawFilesList::StaticClass(), &TSL_AdapterQuickScanInfo::StaticClass()}) {
            // A code held by another class raises the registry's own message.
            const auto& codes = ClassCodes();
            // A class already registered under its code is skipped, so a repeated pass after a
            // failure does not register it twice.
            const auto it = codes.find(c->GetClassCode());
            if (it == codes.end() || it->second != c) RegisterStaticClass(*c);
        }
    });
}
