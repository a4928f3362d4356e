// The B-tree node classes on small built nodes: the size and record-count
// limits of the descriptor test, the class boundaries, the header test, the
// getters and the scan of a damaged node.
#include <gtest/gtest.h>

#include "engine/hfs/HfsTestSupport.h"
#include "engine/hfs/QnHFSBTreeNodes.h"

using namespace hfstest;

namespace {

constexpr uint8_t INDEX = 0, HEADER = 1, LEAF = 0xFF;

// A node of Size bytes in a buffer of twice the recognisers' reach, zeros
// after it.
class TNode {
public:
    TNode(uint32_t Size, uint8_t Type, uint8_t Height) : FSize(Size), FBytes(2 * HFS_BTREE_NODE_BUFFER_SIZE, 0) {
        FBytes[8] = Type;
        FBytes[9] = Height;
    }
    TNode& Add(const Bytes& Record) {
        std::copy(Record.begin(), Record.end(), FBytes.begin() + FFree);
        FOffsets.push_back(uint16_t(FFree));
        FFree += uint32_t(Record.size());
        return *this;
    }
    // Writes the record count and the offset table.
    Bytes& Finish() {
        Put16(FBytes, 10, uint16_t(FOffsets.size()));
        for (size_t i = 0; i < FOffsets.size(); ++i) Put16(FBytes, FSize - 2 * (i + 1), FOffsets[i]);
        Put16(FBytes, FSize - 2 * (FOffsets.size() + 1), uint16_t(FFree));
        return FBytes;
    }

private:
    uint32_t FSize;
    Bytes FBytes;
    uint32_t FFree = HFS_NODE_DESCRIPTOR_SIZE;
    std::vector<uint16_t> FOffsets;
};

Bytes PlusKey(uint32_t Parent, const std::u16string& Name) {
    Bytes b(8 + 2 * Name.size());
    Put16(b, 0, uint16_t(6 + 2 * Name.size()));
    Put32(b, 2, Parent);
    Put16(b, 6, uint16_t(Name.size()));
    for (size_t i = 0; i < Name.size(); ++i) Put16(b, 8 + 2 * i, Name[i]);
    return b;
}

Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes PlusFolder(uint32_t Parent, const std::u16string& Name, uint32_t ID) {
    Bytes d(sizeof(THFSPlusBTCatDirRec), 0);
    Put16(d, 0, 1);
    Put32(d, 4, 3);  // valence
    Put32(d, 8, ID);
    return Cat(PlusKey(Parent, Name), d);
}

Bytes PlusFile(uint32_t Parent, const std::u16string& Name, uint32_t ID, uint64_t Size, uint32_t Blocks) {
    Bytes d(sizeof(THFSPlusBTCatFileRec), 0);
    Put16(d, 0, 2);
    Put32(d, 8, ID);
    Put64(d, 88, Size);
    Put32(d, 88 + 12, Blocks);
    Put32(d, 88 + 16, 100 + ID);  // one extent
    Put32(d, 88 + 20, Blocks);
    return Cat(PlusKey(Parent, Name), d);
}

Bytes PlusIndexRecord(uint32_t Parent, const std::u16string& Name, uint32_t Child) {
    Bytes b = PlusKey(Parent, Name);
    if (b.size() % 2) b.push_back(0);
    b.resize(b.size() + 4);
    Put32(b, b.size() - 4, Child);
    return b;
}

Bytes HFSIndexRecord(uint32_t Parent, const std::string& Name, uint32_t Child) {
    Bytes b(42, 0);
    b[0] = 37;
    Put32(b, 2, Parent);
    b[6] = uint8_t(Name.size());
    std::copy(Name.begin(), Name.end(), b.begin() + 7);
    Put32(b, 38, Child);
    return b;
}

THFSBTNodeClass ClassOf(const Bytes& buffer, int64_t sectors, uint32_t bytesPerSector = 512) {
    auto node = HFSRecognizeBTreeNode(buffer.data(), bytesPerSector, sectors);
    return node ? node->NodeClass() : THFSBTNodeClass(0xFF);
}

}  // namespace

TEST(HFSBTreeNodes, DescriptorLimits) {
    // 8187 two-byte records fill a 32768-byte node; 8188 are refused at once.
    for (const uint32_t records : {8187u, 8188u}) {
        TNode node(32768, LEAF, 1);
        for (uint32_t i = 0; i < records; ++i) node.Add(Bytes{0xAA, 0xBB});
        uint32_t size = 0;
        EXPECT_EQ(THFSBTreeNode::CanInitFromBuffer(node.Finish().data(), size, 1 << 20), records == 8187) << records;
        if (records == 8187) {
            EXPECT_EQ(size, 32768u);
        }
    }
    // At 4096 the last word is 14 but the next offset is not above it; the
    // table at the end of 8192 bytes is the node's.
    Bytes b(2 * HFS_BTREE_NODE_BUFFER_SIZE, 0);
    b[8] = LEAF;
    Put16(b, 10, 1);
    Put16(b, 4094, 14);
    Put16(b, 4092, 14);
    Put16(b, 8190, 14);
    Put16(b, 8188, 40);
    uint32_t size = 0;
    ASSERT_TRUE(THFSBTreeNode::CanInitFromBuffer(b.data(), size, 1 << 20));
    EXPECT_EQ(size, 8192u);
    // Links must lie inside the item.
    Put32(b, 0, 5000);
    EXPECT_FALSE(THFSBTreeNode::CanInitFromBuffer(b.data(), size, 5000));
    EXPECT_TRUE(THFSBTreeNode::CanInitFromBuffer(b.data(), size, 5001));
}

TEST(HFSBTreeNodes, ClassBoundaries) {
    const std::u16string name = u"Folder";
    struct Case {
        const char* What;
        Bytes Buffer;
        int64_t Sectors;
        THFSBTNodeClass Expected;
    };
    auto leaf = [&](uint32_t size) {
        return TNode(size, LEAF, 1).Add(PlusFolder(2, name, 17)).Add(PlusFolder(2, u"Other", 18)).Finish();
    };
    // HFS index nodes: MaxNode = (S div 4) × 512 div 512 = 1000 for S = 4000.
    auto hfsIndex = [&](uint32_t child) {
        return TNode(512, INDEX, 2).Add(HFSIndexRecord(2, "Name", child)).Finish();
    };
    // HFS+ index nodes of 4096 bytes: MaxNode = 8000 × 512 div 4096 = 1000 for S = 32000.
    auto plusIndex = [&](uint32_t child) {
        return TNode(4096, INDEX, 2).Add(PlusIndexRecord(2, name, child)).Finish();
    };
    const Case cases[] = {
        {"HFS+ catalog leaf of 4096 bytes", leaf(4096), 100000, btnCatLeafPlus},
        {"HFS+ catalog leaf of 2048 bytes", leaf(2048), 100000, btnUnknown},
        {"HFS catalog index, child below MaxNode", hfsIndex(999), 4000, btnCatIndex},
        {"HFS catalog index, child equal to MaxNode", hfsIndex(1000), 4000, btnUnknown},
        {"HFS+ catalog index, child equal to MaxNode", plusIndex(1000), 32000, btnCatIndexPlus},
        {"HFS+ catalog index, child above MaxNode", plusIndex(1001), 32000, btnUnknown},
        {"HFS+ catalog index, child 0", plusIndex(0), 32000, btnUnknown},
    };
    for (const Case& c : cases) EXPECT_EQ(ClassOf(c.Buffer, c.Sectors), c.Expected) << c.What;
}

TEST(HFSBTreeNodes, HeaderNodes) {
    auto header = [](uint16_t nodeSize, uint32_t leafRecords, uint32_t firstLeaf) {
        Bytes rec(sizeof(THFSBTHeaderRec), 0);
        Put16(rec, 0, 2);         // depth
        Put32(rec, 2, 1);         // root
        Put32(rec, 6, leafRecords);
        Put32(rec, 10, firstLeaf);
        Put32(rec, 14, firstLeaf);
        Put16(rec, 18, nodeSize);
        Put32(rec, 22, 20);       // nodes
        return TNode(512, HEADER, 0).Add(rec).Add(Bytes(128, 0)).Add(Bytes(256, 0)).Finish();
    };
    // A header that describes another node size is still taken as a header.
    const Bytes wrongSize = header(1024, 5, 0);
    auto node = HFSRecognizeBTreeNode(wrongSize.data(), 512, 100000);
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(node->NodeClass(), btnHeader);
    EXPECT_EQ(static_cast<THFSBTHeaderNode&>(*node).GetbthNodeSize(), 1024);
    EXPECT_EQ(static_cast<THFSBTHeaderNode&>(*node).GetbthRoot(), 1u);
    // A consistent header must link its leaves when it counts records.
    EXPECT_EQ(ClassOf(header(512, 5, 3), 100000), btnHeader);
    EXPECT_EQ(ClassOf(header(512, 5, 0), 100000), btnUnknown);
    EXPECT_EQ(ClassOf(header(512, 0, 0), 100000), btnHeader);
}

TEST(HFSBTreeNodes, LeafGetters) {
    Bytes buffer = TNode(4096, LEAF, 1)
                       .Add(PlusFolder(2, std::u16string(HFSPLUS_PRIVATE_DATA_NAME, HFSPLUS_PRIVATE_DATA_NAME_LEN), 18))
                       .Add(PlusFile(2, u"file", 30, 70000, 9))
                       .Finish();
    auto node = HFSRecognizeBTreeNode(buffer.data(), 512, 100000);
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(node->NodeClass(), btnCatLeafPlus);
    const auto& leaf = static_cast<const THFSPlusBTCatLeafNode&>(*node);
    EXPECT_EQ(leaf.GetkeyName(0), u"____HFS+ Private Data");
    EXPECT_EQ(leaf.GetItemType(0), itDir);
    EXPECT_EQ(leaf.GetitemID(0), 18u);
    EXPECT_EQ(leaf.GetfolderValence(0), 3u);
    TForkStream fork;
    fork.RunList.push_back({7, 7});
    leaf.GetfileDataFork(0, fork);  // a folder: sizes cleared, runs kept
    EXPECT_EQ(fork.Size, 0);
    EXPECT_EQ(fork.RunList.size(), 1u);
    leaf.GetfileDataFork(1, fork);
    EXPECT_EQ(fork.Size, 70000);
    EXPECT_EQ(fork.RunList, (TRunList{{130, 9}}));
    EXPECT_EQ(leaf.GetMaxRunListLCN(), 138u);
    // Indexes out of range answer nothing.
    EXPECT_EQ(leaf.GetkeyName(2), u"");
    EXPECT_EQ(leaf.GetitemID(-1), 0u);
    EXPECT_EQ(leaf.GetRecordRawData(5), nullptr);
}

TEST(HFSBTreeNodes, SectorsPerClusterVote) {
    // A file of n blocks and 512 × v × n bytes votes v.
    struct Case {
        std::vector<uint32_t> Votes;
        uint16_t Expected;
    };
    const Case cases[] = {{{8, 8, 16, 16}, 16}, {{8, 8, 8, 16}, 8}, {{}, 0}, {{4}, 4}};
    for (const Case& c : cases) {
        TNode node(4096, LEAF, 1);
        node.Add(PlusFile(2, u"one block", 20, 4096, 1));  // too small to vote
        uint32_t id = 21;
        for (uint32_t v : c.Votes) {
            const std::u16string name = u"f" + std::u16string(1, char16_t(u'a' + id - 21));
            node.Add(PlusFile(2, name, id++, uint64_t(512) * v * 3 - 100, 3));
        }
        auto n = HFSRecognizeBTreeNode(node.Finish().data(), 512, 100000);
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->GetSectorsPerCluster(512), c.Expected) << c.Votes.size();
    }
}

TEST(HFSBTreeNodes, ScanSalvagesADamagedLeaf) {
    TNode node(4096, LEAF, 1);
    for (uint32_t i = 0; i < 5; ++i) node.Add(PlusFolder(2, u"Folder " + std::u16string(1, char16_t(u'A' + i)), 20 + i));
    Bytes buffer = node.Finish();
    bool whole = false;
    auto intact = HFSScanBTreeNode(buffer.data(), 512, whole, 100000);
    ASSERT_NE(intact, nullptr);
    EXPECT_TRUE(whole);
    EXPECT_EQ(intact->NodeClass(), btnCatLeafPlus);

    // The offset of record 2 is overwritten: the node no longer passes as a
    // whole, but its records are all found.
    Put16(buffer, 4096 - 6, 0xFFF0);
    EXPECT_EQ(HFSRecognizeBTreeNode(buffer.data(), 512, 100000), nullptr);
    auto salvaged = HFSScanBTreeNode(buffer.data(), 512, whole, 100000);
    ASSERT_NE(salvaged, nullptr);
    EXPECT_FALSE(whole);
    ASSERT_EQ(salvaged->NodeClass(), btnCatLeafPlus);
    ASSERT_EQ(salvaged->GetRecordsCount(), 5);
    EXPECT_EQ(static_cast<THFSPlusBTCatLeafNode&>(*salvaged).GetkeyName(4), u"Folder E");
    EXPECT_EQ(salvaged->GetNodeSize(), 4096u);

    // Without the 00 0E of record 0 at any node end there is nothing to scan.
    Put16(buffer, 4094, 0);
    EXPECT_EQ(HFSScanBTreeNode(buffer.data(), 512, whole, 100000), nullptr);
}

TEST(HFSBTreeNodes, ExtentsNodes) {
    // HFS+ leaf: fork 0xFF of file 20 from block 8, extents (100,5), (200,3).
    Bytes plusLeafRec(76, 0);
    Put16(plusLeafRec, 0, 10);
    plusLeafRec[2] = 0xFF;
    Put32(plusLeafRec, 4, 20);
    Put32(plusLeafRec, 8, 8);
    Put32(plusLeafRec, 12, 100);
    Put32(plusLeafRec, 16, 5);
    Put32(plusLeafRec, 20, 200);
    Put32(plusLeafRec, 24, 3);
    // HFS leaf: data fork of file 21 from block 3, extents (40,2), (60,1).
    Bytes hfsLeafRec(20, 0);
    hfsLeafRec[0] = 7;
    Put32(hfsLeafRec, 2, 21);
    Put16(hfsLeafRec, 6, 3);
    Put16(hfsLeafRec, 8, 40);
    Put16(hfsLeafRec, 10, 2);
    Put16(hfsLeafRec, 12, 60);
    Put16(hfsLeafRec, 14, 1);
    // Index records pointing at node 4.
    Bytes plusIndexRec(plusLeafRec.begin(), plusLeafRec.begin() + 16);
    Put32(plusIndexRec, 12, 4);
    Bytes hfsIndexRec(hfsLeafRec.begin(), hfsLeafRec.begin() + 12);
    Put32(hfsIndexRec, 8, 4);

    struct Case {
        Bytes Buffer;
        THFSBTNodeClass Expected;
        uint32_t FileId, Start, DataId;
        TForkType Fork;
        TRunList Runs;
    };
    const Case cases[] = {
        {TNode(4096, LEAF, 1).Add(plusLeafRec).Finish(), btnExtLeafPlus, 20, 8, 0, fkResource, {{100, 5}, {200, 3}}},
        {TNode(512, LEAF, 1).Add(hfsLeafRec).Finish(), btnExtLeaf, 21, 3, 0, fkData, {{40, 2}, {60, 1}}},
        {TNode(4096, INDEX, 2).Add(plusIndexRec).Finish(), btnExtIndexPlus, 20, 8, 4, fkResource, {}},
        {TNode(512, INDEX, 2).Add(hfsIndexRec).Finish(), btnExtIndex, 21, 3, 4, fkData, {}},
    };
    for (const Case& c : cases) {
        auto node = HFSRecognizeBTreeNode(c.Buffer.data(), 512, 100000);
        ASSERT_NE(node, nullptr);
        ASSERT_EQ(node->NodeClass(), c.Expected);
        if (auto* leaf = dynamic_cast<THFSBTCommonExtLeafNode*>(node.get())) {
            EXPECT_EQ(leaf->GetFileId(0), c.FileId);
            EXPECT_EQ(leaf->GetStartCluster(0), c.Start);
            EXPECT_EQ(leaf->GetForkType(0), c.Fork);
            TRunList runs;
            leaf->GetRunList(0, runs);
            EXPECT_EQ(runs, c.Runs);
        } else {
            auto& index = dynamic_cast<THFSBTCommonExtIndexNode&>(*node);
            EXPECT_EQ(index.GetFileId(0), c.FileId);
            EXPECT_EQ(index.GetStartCluster(0), c.Start);
            EXPECT_EQ(index.GetForkType(0), c.Fork);
            EXPECT_EQ(index.GetDataId(0), c.DataId);
        }
        // The scan of the same node finds the same class.
        bool whole = false;
        auto scanned = HFSScanBTreeNode(c.Buffer.data(), 512, whole, 100000);
        ASSERT_NE(scanned, nullptr);
        EXPECT_EQ(scanned->NodeClass(), c.Expected);
    }
}

TEST(HFSBTreeNodes, PopulateFromSectorTakesRecordsCrossingIntoTheNextSector) {
    // A folder record that starts near the end of a 512-byte sector.
    Bytes buffer(1024, 0);
    const Bytes rec = PlusFolder(2, u"Crossing", 40);
    std::copy(rec.begin(), rec.end(), buffer.begin() + 480);
    THFSPlusBTCatLeafNode node;
    ASSERT_TRUE(node.PopulateFromSector(buffer.data(), 512, 100000));
    ASSERT_EQ(node.GetCount(), 1);
    EXPECT_EQ(node.GetkeyName(0), u"Crossing");
    EXPECT_EQ(node.GetitemID(0), 40u);
    EXPECT_EQ(node.GetNodeSize(), 512u);
}
