// The scan-result tree and its walks: stored bytes of every array class,
// appending across the 1000-item arrays, the sort with owning records (the
// test build runs under the address sanitizer, which catches leaks and double
// frees), the cleanup shapes, older trees with direct arrays, the lookups
// against std::lower_bound, and lying stored trees.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "engine/base/QnBaseClasses.h"
#include "engine/base/QnStreams64.h"
#include "engine/scan/QnScanResultFind.h"
#include "engine/scan/QnScanResultNodes.h"
#include "platform/Exceptions.h"
#include "ScanTestSupport.h"

namespace {

using namespace scantest;

// The suite needs the class registry filled before a test looks a class up by its code or reads a
// stored tree back, so registration runs once ahead of the first test.
class ScanResult : public ::testing::Test {
protected:
    static void SetUpTestSuite() { RegisterScanClasses(); }
};

// Prepared records in the shape Add builds: nodes of 1000 items each.
template <class TArray, class TItem>
void AppendRecords(TSR_Nodes& Root, TItem Item) {
    // The last child may be an intermediate node or a bare array, and ChildArray gives the array
    // for either. A root without children, or a last child without an array, leads to a new node
    // below.
    TSL_Array* last = Root.GetChildrensCount() == 0 ? nullptr : TSR_Nodes::ChildArray(Root.GetChildren(Root.GetChildrensCount() - 1));
    if (last == nullptr || last->GetCount() == SCAN_RESULT_ARRAY_ITEMS)
        last = NewStaticChild<TArray>(*NewStaticChild<TST_IntermediateNode>(Root));
    // The cast is unchecked, so a root filled through this helper must have arrays of type TArray
    // at its end. A call with another array type on the same root would write into the wrong item
    // layout.
    static_cast<TArray*>(last)->AddItem(std::move(Item));
}

// Builds the tree through Add itself, unlike AppendRecords, which puts the nodes together by hand.
// The sector and the stored item are the same number, so a test can compare what the walk returns
// with the values it passed in.
template <class TRoot>
std::unique_ptr<TRoot> DiskPointers(const std::vector<uint32_t>& Values) {
    auto root = NewStatic<TRoot>();
    for (uint32_t v : Values) root->Add(v, 512, &v);
    return root;
}

}  // namespace

TEST_F(ScanResult, ClassesAsRegistered) {
    RegisterScanClasses();  // a second call changes nothing
    struct Row {
        uint16_t Code;
        const char* Name;
        const char* Description;
    };
    // These codes and names identify the classes in stored trees and reports, and the strings are
    // compared exactly, spelling included. A changed code here means that trees stored earlier no
    // longer match.
    const Row rows[] = {{21, "TST_IntermediateNode", "Intermediate Node"},
                        {22, "TSR_Nodes", "Static Root"},
                        {23, "TSL_DiskPointersArray", "Sectors"},
                        {25, "TSR_FSInfo", "FS Info Sectors"},
                        {26, "TSL_PartitionTablesArray", "Partition Tables array"},
                        {30, "TSR_FAT12BootRecords", "FAT12 Boot Records"},
                        {32, "TSR_FAT32BootRecords", "FAT32 Boot Records"},
                        {33, "TSL_NTFSBootRecordsArray", "NTFS boot records array"},
                        {37, "TSR_NTFSExtendedRecords", "NTFS Extended File Records"},
                        {42, "TSR_AttrDefParts", "$AttrDef file parts"},
                        {47, "TSR_RSTRRecords", "$RSTR Records"},
                        {49, "TSR_INDXRecords", "$INDX Buffers"},
                        {52, "TSL_NTFSSysFilesArray", "NTFS System Files array"},
                        {53, "TSR_NTFSSysFiles", "NTFS Sytem Files"}};
    for (const Row& r : rows) {
        const TStaticClass& c = FindClassByCode(r.Code);
        EXPECT_STREQ(c.ClassName(), r.Name);
        EXPECT_EQ(c.GetVersion(), 0);
        // The instance is a temporary that lives until the end of this statement, long enough for
        // its description to be compared.
        EXPECT_EQ(CreateStatic(c)->GetClassDescription(), r.Description);
    }
    // The abstract and the unregistered classes are not in the registry.
    for (uint16_t code : {20, 24, 29}) EXPECT_EQ(ClassCodes().count(code), 0u) << code;
    // A class outside the registry still has its code and can be reached through StaticClass; what
    // it lacks is the lookup by code.
    EXPECT_EQ(TSR_DPSectors::StaticClass().GetClassCode(), 24);
    EXPECT_EQ(NewStatic<TSL_INDXArray>()->GetClassDescription(), "$INDX array");
    EXPECT_TRUE(NewStatic<TSR_FAT32BootRecords>()->GetIsFAT32());
    EXPECT_FALSE(NewStatic<TSR_FAT16BootRecords>()->GetIsFAT32());
}

// Every block follows one pattern: fill an array, compare its stored bytes with a hand-written
// layout, then load that same layout and compare the items. The second half starts from the
// expected bytes, so a writer and a reader that are wrong in the same way do not pass. The layouts
// start with a 16-bit item count.
TEST_F(ScanResult, StoredArraysByteForByte) {
    {
        auto a = NewStatic<TSL_DiskPointersArray>();
        for (uint32_t v : {100u, 101u, 105u, 2u}) a->AddItem(v);
        // Sectors are stored as the first value, then the difference to the one before, less one.
        // Here 101 - 100 - 1 is 0, 105 - 101 - 1 is 3, and 2 - 105 - 1 is -104, which wraps to
        // 0xFFFFFF98.
        const Bytes want = Cat({LE({4}, 2), LE({100, 0, 3, 0xFFFFFF98})});
        EXPECT_EQ(Stored(*a), want);
        EXPECT_EQ(Loaded<TSL_DiskPointersArray>(want)->Items(), a->Items());
    }
    {
        auto a = NewStatic<TSL_FATFoldersArray>();
        a->AddItem({100, 7});
        a->AddItem({120, 5});
        // Both fields of a folder are stored as differences less one: 120 - 100 - 1 is 19, and 5 -
        // 7 - 1 is -3, or 0xFFFFFFFD.
        const Bytes want = Cat({LE({2}, 2), LE({100, 7, 19, 0xFFFFFFFD})});
        EXPECT_EQ(Stored(*a), want);
        EXPECT_EQ(Loaded<TSL_FATFoldersArray>(want)->Items(), a->Items());
    }
    {
        auto a = NewStatic<TSL_PartitionTablesArray>();
        a->AddItem({1, 2, 3, 4, 5, 6, 7, 8, 9});
        const Bytes want = Cat({LE({1}, 2), LE({1, 2, 3, 4, 5, 6, 7, 8, 9})});
        EXPECT_EQ(Stored(*a), want);
        EXPECT_EQ(Loaded<TSL_PartitionTablesArray>(want)->Items(), a->Items());
    }
    {
        auto a = NewStatic<TSL_FATBootRecordsArray>();
        a->AddItem({63, 8, 32, 0x80000200, 250, 2, 1000000, 0xCAFE});
        const Bytes want = Cat({LE({1}, 2), LE({63}), {8}, LE({32}, 2), LE({0x80000200, 250}), {2},
                                LE({1000000, 0xCAFE})});
        // One record packs into 4 + 1 + 2 + 4 + 4 + 1 + 4 + 4 = 24 bytes after the count, with no
        // padding between the fields.
        EXPECT_EQ(want.size(), 2u + 24);
        EXPECT_EQ(Stored(*a), want);
        EXPECT_EQ(Loaded<TSL_FATBootRecordsArray>(want)->Items(), a->Items());
    }
    {
        auto a = NewStatic<TSL_NTFSBootRecordsArray>();
        a->AddItem({2048, 8, 0x100000000LL, 4, 5, 0xF6, 1, -2});
        // The 64-bit fields appear as two 32-bit words, low word first: 0x100000000 is 0, 1 and -2
        // is 0xFFFFFFFE, 0xFFFFFFFF. The size is 4 + 1 + 10 * 4 = 45 bytes.
        const Bytes want = Cat({LE({1}, 2), LE({2048}), {8}, LE({0, 1, 4, 0, 5, 0, 0xF6, 1, 0xFFFFFFFE, 0xFFFFFFFF})});
        EXPECT_EQ(want.size(), 2u + 45);
        EXPECT_EQ(Stored(*a), want);
        EXPECT_EQ(Loaded<TSL_NTFSBootRecordsArray>(want)->Items(), a->Items());
    }
    {
        auto a = NewStatic<TSL_UpCaseTablesArray>();
        a->AddItem({300, 17});
        const Bytes want = Cat({LE({1}, 2), LE({300}), LE({17}, 2)});
        EXPECT_EQ(Stored(*a), want);
        EXPECT_EQ(Loaded<TSL_UpCaseTablesArray>(want)->Items(), a->Items());
    }
    {
        auto a = NewStatic<TSL_LogRecordsArray>();
        a->AddItem({400, 8, 65536});
        const Bytes want = Cat({LE({1}, 2), LE({400}), {8}, LE({65536})});
        EXPECT_EQ(Stored(*a), want);
        EXPECT_EQ(Loaded<TSL_LogRecordsArray>(want)->Items(), a->Items());
    }
    {
        auto a = NewStatic<TSL_INDXArray>();
        a->AddItem({500, 4096, 5, 2});
        const Bytes want = Cat({LE({1}, 2), LE({500, 4096, 5, 2})});
        EXPECT_EQ(Stored(*a), want);
        EXPECT_EQ(Loaded<TSL_INDXArray>(want)->Items(), a->Items());
    }
    {
        auto a = NewStatic<TSL_NTFSFoldersArray>();
        // The run starts at cluster 0x20 and is 2 clusters long. In the NTFS encoding, 0x11
        // announces one length byte and one offset byte, 02 and 20 follow, and 00 ends the list,
        // which makes 4 bytes.
        a->AddItem({600, 8, 5, {{0x20, 2}}});
        // The run list: its byte count, then 11 02 20 00.
        const Bytes want = Cat({LE({1}, 2), LE({600, 8, 5, 4}), {0x11, 0x02, 0x20, 0x00}});
        EXPECT_EQ(Stored(*a), want);
        EXPECT_EQ(Loaded<TSL_NTFSFoldersArray>(want)->Items(), a->Items());
    }
    {
        auto a = NewStatic<TSL_NTFSSysFilesArray>();
        TNTFSSysFile f;
        f.Sector = 700;
        f.FileName = "$MFT";
        f.SequenceNumber = 1;
        f.SectPerFile = 2;
        f.Flags = 1;
        f.ClustSize = 8;
        f.Self_number = 0;
        f.AttrList = {{0x80, 0}};
        TNTFSReaderDataStream d;
        d.RunList = {{0x20, 2}};
        d.SetRealSize(0x2000);
        f.DataStreams = {d};
        a->AddItem(f);
        // The name is stored with a 4-byte length and no terminator. The attribute entry and the
        // stream piece each follow a 4-byte count, which is 1 here, so the bytes shift if either
        // list grows.
        const Bytes want = Cat({LE({1}, 2), LE({700, 4}), {'$', 'M', 'F', 'T'}, LE({1}, 2), {2}, LE({1}, 2),
                                LE({8, 0, 1, 0x80, 0, 1}),
                                // the piece: name, flags, VCNs, runs, eight shape bytes
                                LE({0}), {0}, LE({0, 0, 4}), {0x11, 0x02, 0x20, 0x00}, LE({0x20000000, 0}),
                                LE({1}), {0}});
        EXPECT_EQ(Stored(*a), want);
        EXPECT_EQ(Loaded<TSL_NTFSSysFilesArray>(want)->Items(), a->Items());
    }
    // Out-of-order values still round-trip through the wrapping differences.
    auto a = NewStatic<TSL_DiskPointersArray>();
    // The steps cover the edges of the difference less one: 0xFFFFFFFF to 0 gives 0 after
    // wrapping, 0 to 7 gives 6, 7 to 7 gives 0xFFFFFFFF, and 7 to 3 gives 0xFFFFFFFB. Loading must
    // undo them with the same 32-bit wrapping.
    for (uint32_t v : {0xFFFFFFFFu, 0u, 7u, 7u, 3u}) a->AddItem(v);
    const Bytes b = Stored(*a);
    EXPECT_EQ(Loaded<TSL_DiskPointersArray>(b)->Items(), a->Items());
}

TEST_F(ScanResult, AddStartsANewArrayAfter1000Items) {
    // The rows sit on both sides of the limit: item 1000 still goes into the first array, and item
    // 1001 opens a second one that holds it alone.
    for (const auto& [items, arrays, lastCount] :
         std::initializer_list<std::tuple<uint32_t, int32_t, int32_t>>{{999, 1, 999}, {1000, 1, 1000}, {1001, 2, 1}}) {
        std::vector<uint32_t> values(items);
        for (uint32_t i = 0; i < items; ++i) values[i] = 10 * i;
        auto root = DiskPointers<TSR_NTFSFiles>(values);
        ASSERT_EQ(root->GetChildrensCount(), arrays) << items;
        auto* last = static_cast<TST_IntermediateNode*>(root->GetChildren(arrays - 1));
        EXPECT_EQ(last->GetCount(), lastCount);
        // The node reports the sector of its last item. Values are ten times their index, so 1001
        // items end at 10000.
        EXPECT_EQ(last->GetLastSector(), 10 * (items - 1));
        EXPECT_EQ(root->GetTotalItemsCount(), int32_t(items));
        EXPECT_EQ(Sectors(root.get()), values);
    }
    auto base = NewStatic<TSR_Nodes>();
    uint32_t v = 1;
    // The plain root class refuses Add with an exception, while TSR_NTFSFiles above accepts the
    // same kind of call.
    EXPECT_THROW(base->Add(1, 512, &v), Exception);
    // A root whose last child is an array (a cleaned or loaded one) is not appended to.
    auto cleaned = NewStatic<TSR_NTFSFiles>();
    NewStaticChild<TSL_DiskPointersArray>(*cleaned)->AddItem(4);
    EXPECT_THROW(cleaned->Add(5, 512, &v), Exception);
}

TEST_F(ScanResult, SortMovesOwningRecordsAcrossArrays) {
    // Three arrays in an older tree's shape and one built by Add; every
    // record owns a name, attribute entries, stream pieces and runs tied to
    // its sector.
    auto root = NewStatic<TSR_NTFSSysFiles>();
    std::vector<uint32_t> keys(2500);
    // The keys are distinct and run from 1 to 7498. None is 0, which leaves 0 free for the extra
    // record added below.
    for (uint32_t i = 0; i < keys.size(); ++i) keys[i] = i * 3 + 1;
    std::mt19937 rng(7);
    std::shuffle(keys.begin(), keys.end(), rng);
    // The whole record is computed from its sector, so the check after the sort can rebuild it and
    // spot contents that ended up under another key. The remainders vary the list lengths, and
    // some attribute and index lists are empty.
    auto make = [](uint32_t k) {
        TNTFSSysFile f;
        f.Sector = k;
        f.FileName = "file number " + std::to_string(k) + " with a name too long for small-string storage";
        f.AttrList.assign(k % 5, {k, k});
        TNTFSReaderDataStream d;
        d.Name = u"stream with a long name, kept on the heap";
        d.RunList.assign(k % 7 + 1, {k, 1});
        f.DataStreams.assign(2, d);
        f.INDX_buffers.assign(k % 3, {k, 2});
        return f;
    };
    for (size_t i = 0; i < keys.size(); ++i) {
        AppendRecords<TSL_NTFSSysFilesArray>(*root, make(keys[i]));
    }
    // One array directly under the root as well.
    auto* direct = NewStaticChild<TSL_NTFSSysFilesArray>(*root);
    // The smallest key starts in the last array, which holds one item. A correct sort has to carry
    // it to the front of the first array and put the largest key, 7498, in its place.
    direct->AddItem(make(0));
    root->SortBySector();

    std::vector<uint32_t> got = Sectors(root.get());
    std::vector<uint32_t> want = keys;
    want.push_back(0);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    TScanResultFindItem w;
    // Sorted sectors alone would not show that the owned strings and lists moved with them, so the
    // walk compares the full records.
    for (void* p = ScanResultFindFirstItem(root.get(), w); p != nullptr; p = ScanResultFindNextItem(w))
        ASSERT_EQ(*static_cast<TNTFSSysFile*>(p), make(static_cast<TNTFSSysFile*>(p)->Sector));
    // Each array kept its count.
    EXPECT_EQ(TSR_Nodes::ChildArray(root->GetChildren(0))->GetCount(), 1000);
    // The sort changes which records an array holds, not how many: 2500 records fill 1000, 1000
    // and 500 places, and the direct array keeps its one.
    EXPECT_EQ(TSR_Nodes::ChildArray(root->GetChildren(2))->GetCount(), 500);
    EXPECT_EQ(TSR_Nodes::ChildArray(root->GetChildren(3))->GetCount(), 1);

    // Arrays of two item types under one root are never mixed up.
    auto mixed = DiskPointers<TSR_FATTables>({9, 3});
    NewStaticChild<TSL_FATFoldersArray>(*mixed)->AddItem({1, 2});
    mixed->SortBySector();
    // Nothing moves in a mixed root. Even 9 and 3, which share an array, stay in their unsorted
    // order.
    EXPECT_EQ(Sectors(mixed.get()), (std::vector<uint32_t>{9, 3, 1}));

    auto one = DiskPointers<TSR_FATTables>({42});
    one->SortBySector();
    EXPECT_EQ(Sectors(one.get()), (std::vector<uint32_t>{42}));
}

TEST_F(ScanResult, CleanupShapes) {
    // The roots need a parent, because cleaning up an empty root takes it out of that parent's
    // children.
    TSR_DPSectors owner;  // stands for the scan result
    // The returned pointer does not own the root. It stays usable for the roots that survive the
    // cleanup, so the two calls for roots that go away ignore it.
    auto add = [&](auto Build) {
        auto* r = NewStaticChild<TSR_NTFSFiles>(owner);
        Build(*r);
        return r;
    };
    // Gone: no items at all (no child; an empty node).
    add([](TSR_Nodes&) {});
    add([](TSR_Nodes& r) { NewStaticChild<TSL_DiskPointersArray>(*NewStaticChild<TST_IntermediateNode>(r)); });
    // One node with items: its array moves up.
    TSR_Nodes* single = add([](TSR_Nodes& r) {
        for (uint32_t v : {5u, 6u}) r.Add(v, 512, &v);
    });
    // Two nodes and empty ones between: the empty ones go, the nodes stay.
    TSR_Nodes* several = add([](TSR_Nodes& r) {
        // 1500 items make one node of 1000 and one of 500. The empty node and the empty bare array
        // after them must go without disturbing these two.
        for (uint32_t v = 0; v < 1500; ++v) r.Add(v, 512, &v);
        NewStaticChild<TST_IntermediateNode>(r);
        NewStaticChild<TSL_DiskPointersArray>(r);
    });
    // One direct array with items stays as it is.
    TSR_Nodes* direct = add([](TSR_Nodes& r) { NewStaticChild<TSL_DiskPointersArray>(r)->AddItem(9); });

    for (int32_t i = 0; i < owner.GetChildrensCount();) {
        auto* root = static_cast<TSR_Nodes*>(owner.GetChildren(i));
        // True means the root has left the owner, and the next child has moved to index i. The
        // index therefore advances on false alone; advancing every time would skip a root after
        // each removal. The root pointer must not be used after true.
        if (!CleanupScanResultRoot(*root)) ++i;
    }
    ASSERT_EQ(owner.GetChildrensCount(), 3);
    EXPECT_EQ(owner.GetChildren(0), single);
    ASSERT_EQ(single->GetChildrensCount(), 1);
    // The intermediate node is gone and its array took its place directly under the root, with the
    // items unchanged.
    EXPECT_TRUE(single->GetChildren(0)->InheritsFrom(TSL_DiskPointersArray::StaticClass()));
    EXPECT_EQ(Sectors(single), (std::vector<uint32_t>{5, 6}));
    EXPECT_EQ(owner.GetChildren(1), several);
    EXPECT_EQ(several->GetChildrensCount(), 2);
    EXPECT_EQ(several->GetTotalItemsCount(), 1500);
    EXPECT_EQ(owner.GetChildren(2), direct);
    EXPECT_EQ(direct->GetChildrensCount(), 1);
}

TEST_F(ScanResult, LookupsFromASector) {
    // The work item is a temporary that lasts for this one call, which is enough because no walk
    // continues from it.
    EXPECT_EQ(ScanResultFindFirstItemFromSector(nullptr, 5, *std::make_unique<TScanResultFindItem>()), nullptr);
    TScanResultFindItem w;
    EXPECT_EQ(ScanResultFindFirstItem(nullptr, w), nullptr);
    EXPECT_EQ(ScanResultFindFirstItem_FromEnd(nullptr, w), nullptr);
    auto none = NewStatic<TSR_FATTables>();
    EXPECT_EQ(ScanResultFindFirstItemFromSector(none.get(), 0, w), nullptr);

    auto small = DiskPointers<TSR_FATTables>({10, 20, 30});
    for (const auto& [from, want] : std::initializer_list<std::pair<uint32_t, int64_t>>{
             {5, 10}, {10, 10}, {15, 20}, {30, 30}, {31, -1}}) {
        void* p = ScanResultFindFirstItemFromSector(small.get(), from, w);
        // Null is shown as -1. The comparison uses 64 bits so that no 32-bit sector can be
        // mistaken for it.
        EXPECT_EQ(p == nullptr ? -1 : int64_t(*static_cast<uint32_t*>(p)), want) << from;
    }

    std::vector<uint32_t> all(2000);
    // Each value equals its position, so sector 999 is the last item of the first node and 1000
    // the first item of the second.
    for (uint32_t i = 0; i < 2000; ++i) all[i] = i;
    auto two = DiskPointers<TSR_FATTables>(all);
    void* p = ScanResultFindFirstItemFromSector(two.get(), 999, w);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(*static_cast<uint32_t*>(p), 999u);
    EXPECT_EQ(w.ChildIndex, 0);
    // The step goes on from the state the lookup left in w, here from the end of child 0 into
    // child 1. A lookup must therefore leave w ready for walking, not just return the item.
    p = ScanResultFindNextItem(w);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(*static_cast<uint32_t*>(p), 1000u);
    EXPECT_EQ(w.ChildIndex, 1);
    p = ScanResultFindFirstItemFromSector(two.get(), 1000, w);
    EXPECT_EQ(*static_cast<uint32_t*>(p), 1000u);
    // 1000 is one past the last sector of child 0, so the lookup has to choose child 1 and not
    // stop at the end of child 0.
    EXPECT_EQ(w.ChildIndex, 1);
    EXPECT_EQ(ScanResultFindFirstItemFromSector(two.get(), 2000, w), nullptr);

    // Empty children between full ones are skipped both ways.
    auto gaps = NewStatic<TSR_FATTables>();
    // A count of 0 still creates the node and its array, which differs from a node that has no
    // array at all.
    auto fill = [&](uint32_t From, uint32_t Count) {
        auto* a = NewStaticChild<TSL_DiskPointersArray>(*NewStaticChild<TST_IntermediateNode>(*gaps));
        for (uint32_t i = 0; i < Count; ++i) a->AddItem(From + i);
    };
    fill(0, 3);
    // Three kinds of empty child follow one another here: a node with an empty array, a node
    // without an array, and an empty array directly under the root. The walks must cross all of
    // them in a row between 2 and 3.
    fill(0, 0);
    NewStaticChild<TST_IntermediateNode>(*gaps);
    NewStaticChild<TSL_DiskPointersArray>(*gaps);
    fill(3, 2);
    EXPECT_EQ(Sectors(gaps.get()), (std::vector<uint32_t>{0, 1, 2, 3, 4}));
    std::vector<uint32_t> back;
    for (void* q = ScanResultFindFirstItem_FromEnd(gaps.get(), w); q != nullptr; q = ScanResultFindPriorItem(w))
        back.push_back(*static_cast<uint32_t*>(q));
    EXPECT_EQ(back, (std::vector<uint32_t>{4, 3, 2, 1, 0}));
    ASSERT_NE(ScanResultFindFirstItem(gaps.get(), w), nullptr);
    // Stepping back from the first item ends the walk with null.
    EXPECT_EQ(ScanResultFindPriorItem(w), nullptr);
    EXPECT_EQ(*static_cast<uint32_t*>(ScanResultFindFirstItemFromSector(gaps.get(), 3, w)), 3u);
    // An empty last child does not hide the items before it.
    NewStaticChild<TST_IntermediateNode>(*gaps);
    void* found = ScanResultFindFirstItemFromSector(gaps.get(), 4, w);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(*static_cast<uint32_t*>(found), 4u);
    EXPECT_EQ(ScanResultFindFirstItemFromSector(gaps.get(), 5, w), nullptr);
}

// Random sorted layouts with empty children: the lookup agrees with
// std::lower_bound over all the items.
TEST_F(ScanResult, LookupAgreesWithLowerBound) {
    // The seed is fixed, so a failing layout and sector printed by the assertions can be
    // reproduced.
    std::mt19937 rng(12345);
    for (int layout = 0; layout < 200; ++layout) {
        auto root = NewStatic<TSR_FATTables>();
        std::vector<uint32_t> all;
        uint32_t next = rng() % 50;
        const int children = 1 + int(rng() % 8);
        for (int c = 0; c < children; ++c) {
            // Kind 0 is a node without an array, 1 an array directly under the root, and 2 and 3
            // an array inside a node.
            const int kind = int(rng() % 4);
            if (kind == 0) {
                NewStaticChild<TST_IntermediateNode>(*root);
                continue;
            }
            TSL_DiskPointersArray* a = kind == 1 ? NewStaticChild<TSL_DiskPointersArray>(*root)
                                                 : NewStaticChild<TSL_DiskPointersArray>(
                                                       *NewStaticChild<TST_IntermediateNode>(*root));
            // About a quarter of the arrays stay empty; the others get 1 to 40 items.
            const uint32_t count = rng() % 4 == 0 ? 0 : 1 + rng() % 40;
            for (uint32_t i = 0; i < count; ++i) {
                a->AddItem(next);
                all.push_back(next);
                // The gap is 1 to 5, so the sectors rise strictly across all children. The lookup
                // depends on that order, and the gaps provide sectors that are not in the tree.
                next += 1 + rng() % 5;
            }
        }
        // next is already past the last item, so the final searches must find nothing. If every
        // child is empty, this holds for each sector tried.
        for (uint32_t s = 0; s <= next + 2; ++s) {
            TScanResultFindItem w;
            void* p = ScanResultFindFirstItemFromSector(root.get(), s, w);
            const auto it = std::lower_bound(all.begin(), all.end(), s);
            if (it == all.end()) {
                ASSERT_EQ(p, nullptr) << layout << " " << s;
                continue;
            }
            ASSERT_NE(p, nullptr) << layout << " " << s;
            ASSERT_EQ(*static_cast<uint32_t*>(p), *it) << layout << " " << s;
            // The walk continues from there in order.
            void* q = ScanResultFindNextItem(w);
            if (it + 1 == all.end())
                ASSERT_EQ(q, nullptr);
            else
                ASSERT_EQ(*static_cast<uint32_t*>(q), *(it + 1));
        }
    }
}

namespace {

size_t Find(const Bytes& Hay, const Bytes& Needle) {
    const auto it = std::search(Hay.begin(), Hay.end(), Needle.begin(), Needle.end());
    return it == Hay.end() ? std::string::npos : size_t(it - Hay.begin());
}

}  // namespace

TEST_F(ScanResult, StoredTreesRoundTripAndLiesFail) {
    auto root = NewStatic<TSR_NTFSFolders>();
    for (uint32_t i = 0; i < 1200; ++i) {
        // 1200 folders give one array of 1000 and one of 200, and each folder has two runs, so the
        // stored stream covers several nodes and run lists of more than one piece.
        AppendRecords<TSL_NTFSFoldersArray>(*root, TNTFSFolder{i * 2, 8, i, {{i + 100, 3}, {i + 900, 1}}});
    }
    const Bytes stored = WriteTree(*root);
    std::unique_ptr<TStaticTree> back = ReadTree(stored);
    ASSERT_NE(back, nullptr);
    ASSERT_TRUE(back->InheritsFrom(TSR_NTFSFolders::StaticClass()));
    auto* loaded = static_cast<TSR_Nodes*>(back.get());
    EXPECT_EQ(Sectors(loaded), Sectors(root.get()));
    // Writing the loaded tree again must give the same bytes, which also covers the fields that
    // the sector comparison does not look at.
    EXPECT_EQ(WriteTree(*loaded), stored);

    // An older tree with its arrays right under the root is walked and sorted.
    auto legacy = NewStatic<TSR_NTFSFiles>();
    for (std::vector<uint32_t> values : {std::vector<uint32_t>{50, 10, 30}, {20, 40}}) {
        auto* a = NewStaticChild<TSL_DiskPointersArray>(*legacy);
        for (uint32_t v : values) a->AddItem(v);
    }
    std::unique_ptr<TStaticTree> old = ReadTree(WriteTree(*legacy));
    auto* oldRoot = static_cast<TSR_Nodes*>(old.get());
    EXPECT_EQ(Sectors(oldRoot), (std::vector<uint32_t>{50, 10, 30, 20, 40}));
    oldRoot->SortBySector();
    // The sort works across both loaded arrays: the first, with three places, ends up with 10, 20
    // and 30, and the second with 40 and 50.
    EXPECT_EQ(Sectors(oldRoot), (std::vector<uint32_t>{10, 20, 30, 40, 50}));
    TScanResultFindItem w;
    EXPECT_EQ(*static_cast<uint32_t*>(ScanResultFindFirstItemFromSector(oldRoot, 35, w)), 40u);

    // Lies: every cut of the stream, an item count past the bytes left, a
    // run-list length past the stream, an unknown child class.
    for (size_t cut = 0; cut < stored.size(); cut += 97)
        EXPECT_THROW(ReadTree(Bytes(stored.begin(), stored.begin() + long(cut))), Exception) << cut;
    // The first array: its count, then the first folder (sector 0, 8, 0).
    const size_t firstArray = Find(stored, Cat({LE({1000}, 2), LE({0, 8, 0})}));
    // The later changes are made at offsets from this position, so the test stops here if the
    // pattern is not found.
    ASSERT_NE(firstArray, std::string::npos);
    {
        Bytes b = stored;
        // The two count bytes change from 1000 to 0xFFFF, or 65535 items, far more than the stream
        // holds.
        b[firstArray] = 0xFF;
        b[firstArray + 1] = 0xFF;
        EXPECT_THROW(ReadTree(b), Exception);
        auto a = NewStatic<TSL_NTFSFoldersArray>();
        // The array is loaded by itself from 100 bytes that begin at its count. This checks the
        // array's own error, apart from whatever reading the whole tree does with it.
        TMemoryStream64 s(Bytes(b.begin() + long(firstArray), b.begin() + long(firstArray) + 100));
        try {
            a->LoadFromStream(s, [](const TStaticClass&) { return uint16_t(0); });
            ADD_FAILURE() << "a count past the bytes left";
        } catch (const EReadError& e) {
            EXPECT_STREQ(e.what(), "Read Error");
        }
    }
    {
        Bytes b = stored;
        // The first folder's run list length, after Sector, ClustSize, Self_number.
        const size_t runLength = firstArray + 2 + 12;
        // The first folder has runs at 100 and 900. The second is stored as the distance 800, or
        // 0x320, which takes two offset bytes, so the list is 3 + 4 + 1 = 8 bytes long.
        ASSERT_EQ(b[runLength], 8);  // 11 03 64, 21 01 20 03, 00
        // Setting the top byte turns the length 8 into 0x7F000008, which is still positive as a
        // signed 32-bit number, so a check for negative lengths would not catch it.
        b[runLength + 3] = 0x7F;
        try {
            ReadTree(b);
            ADD_FAILURE() << "a run list past the stream";
        } catch (const EReadError& e) {
            EXPECT_STREQ(e.what(), "Read Error");
        }
    }
    {
        Bytes b = stored;
        const Bytes code = LE({CLSCD_NTFSFoldersArray}, 2);
        size_t at = Find(b, code);
        ASSERT_NE(at, std::string::npos);
        b[at] = 0xEE;
        b[at + 1] = 0x7E;
        EXPECT_THROW(ReadTree(b), Exception);
    }
}
