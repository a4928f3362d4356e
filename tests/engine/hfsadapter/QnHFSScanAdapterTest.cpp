// The HFS scan adapter's classification of single sectors: headers 1024
// bytes into large sectors, journal headers, the skip over a large node and
// the walk over small nodes of one sector, loose catalog records, and
// structures that lie about themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "engine/base/QnStreams64.h"
#include "engine/base/QnUtils.h"
#include "engine/hfs/HfsTestSupport.h"
#include "engine/hfsadapter/QnHFSScanResult.h"
#include "engine/scan/ScanTestSupport.h"
#include "HfsScanTestSupport.h"

using hfsscantest::Bytes;
using hfstest::Put16;
using hfstest::Put32;

namespace {

constexpr int64_t kItemSectors = 200000;  // the size the checks are told

// A B-tree header node of Size bytes: the header record, the user record
// and the map record, and the offset table at its end.
Bytes HeaderNode(uint32_t Size) {
    Bytes n(Size, 0);
    n[8] = 1;
    Put16(n, 10, 3);
    Put16(n, 14 + 18, uint16_t(Size));  // bthNodeSize
    Put32(n, 14 + 22, 10);               // bthNNodes
    Put32(n, 14 + 26, 9);                // bthFree
    Put16(n, Size - 2, 14);
    Put16(n, Size - 4, 120);
    Put16(n, Size - 6, 248);
    Put16(n, Size - 8, uint16_t(Size - 8));
    return n;
}

Bytes VolumeHeader(uint32_t BlockSize, uint32_t Blocks) {
    Bytes v(512, 0);
    v[0] = 'H';
    v[1] = '+';
    Put16(v, 2, 4);
    Put32(v, 16, 0x7C000000);  // created
    Put32(v, 40, BlockSize);
    Put32(v, 44, Blocks);
    Put32(v, 272 + 12, 4);  // catalog: four blocks from block 1
    Put32(v, 272 + 16, 1);
    Put32(v, 272 + 20, 4);
    return v;
}

void Place(Bytes& Image, size_t At, const Bytes& What) { std::copy(What.begin(), What.end(), Image.begin() + long(At)); }

// An adapter with its roots under a fresh scan result.
struct TAdapter {
    std::unique_ptr<TScanResult> R = NewStatic<TScanResult>();
    std::unique_ptr<THFSScanFSAdapter> A;
    TAdapter() {
        R->CreateRoots(nullptr);
        A = std::make_unique<THFSScanFSAdapter>(*R);
        A->CreateScanResultSubnodes();
    }
    // One sector with InMemory sectors at Data (the sector included); with
    // Told, the adapter is told whether it is zeros, as the whole-disk pass
    // tells it of 512-byte sectors.
    bool Offer(uint32_t Sector, uint32_t B, uint8_t* Data, int32_t InMemory, bool Told = false) {
        TRecognitionContextData c;
        c.pData = Data;
        c.DataSizeInSectors = InMemory;
        c.DiskStreamSectorsCnt = kItemSectors;
        if (Told) c.Zeros = IsZeroSectors(Data) ? szZero : szNonZero;
        return A->RecognizeSector(Sector, B, c);
    }
    // Every sector of Image as the scan offers it: the sector and all that
    // follow are in memory.
    std::vector<bool> OfferAll(Bytes& Image, uint32_t B) {
        std::vector<bool> out;
        const uint32_t n = uint32_t(Image.size() / B);
        for (uint32_t i = 0; i < n; ++i) out.push_back(Offer(i, B, Image.data() + size_t(i) * B, int32_t(n - i)));
        return out;
    }
};

}  // namespace

TEST(HFSScanSectors, HeadersAt1024BytesIntoALargeSectorKeepTheSectorsNumber) {
    TAdapter t;
    Bytes image(4096 * 12, 0);
    Place(image, 3 * 4096 + 1024, VolumeHeader(4096, 100));
    Bytes mdb(162, 0);
    mdb[0] = 'B', mdb[1] = 'D';
    Put32(mdb, 2, 0x7C000000);
    Put16(mdb, 18, 100);    // blocks
    Put32(mdb, 20, 4096);   // block size
    Put16(mdb, 28, 16);     // first block's sector
    Place(image, 5 * 4096 + 1024, mdb);
    const auto answers = t.OfferAll(image, 4096);
    EXPECT_TRUE(answers[3]);
    EXPECT_TRUE(answers[5]);
    EXPECT_EQ(scantest::Sectors(t.A->VHs()), (std::vector<uint32_t>{3}));
    EXPECT_EQ(scantest::Sectors(t.A->MDBs()), (std::vector<uint32_t>{5}));
    const auto* vh = static_cast<THFSPlusVHRecord*>(TSR_Nodes::ChildArray(t.A->VHs()->GetChildren(0))->GetItems(0));
    EXPECT_EQ(vh->SectPerCluster, 1);
    EXPECT_EQ(vh->TotalClusters, 100u);
    EXPECT_EQ(t.A->GetCounterValue(hfsCntVolumeHeaders), 1);
    EXPECT_EQ(t.A->GetCounterValue(hfsCntMDB), 1);
    // The same header 1024 bytes into a 512-byte item's sector is not there.
    TAdapter small;
    Bytes sectors(512 * 8, 0);
    Place(sectors, 1024, VolumeHeader(4096, 100));
    small.OfferAll(sectors, 512);
    EXPECT_EQ(scantest::Sectors(small.A->VHs()), (std::vector<uint32_t>{2}));
}

TEST(HFSScanSectors, JournalHeadersOnlyInDiskByteOrder) {
    struct TRow {
        uint8_t Bytes8[8];
        bool Recorded;
    };
    const TRow rows[] = {{{'J', 'N', 'L', 'x', 0x12, 0x34, 0x56, 0x78}, true},
                         {{'x', 'L', 'N', 'J', 0x78, 0x56, 0x34, 0x12}, false},
                         {{'J', 'N', 'L', 'x', 0x78, 0x56, 0x34, 0x12}, false}};
    for (const TRow& row : rows) {
        TAdapter t;
        Bytes sector(512, 0);
        std::memcpy(sector.data(), row.Bytes8, 8);
        EXPECT_EQ(t.Offer(7, 512, sector.data(), 1), row.Recorded);
        EXPECT_EQ(scantest::Sectors(t.A->JournalHeaders()), row.Recorded ? std::vector<uint32_t>{7} : std::vector<uint32_t>{});
    }
}

// The sectors of zeros inside the node count towards its skip, whether the
// adapter is told they are zeros or tests them itself.
TEST(HFSScanSectors, ALargeNodeSkipsTheNodeTestOfItsOtherSectorsOnly) {
    for (bool told : {false, true}) {
        SCOPED_TRACE(told ? "told the zeros" : "testing them");
        TAdapter t;
        Bytes image(512 * 100, 0);
        Place(image, 10 * 512, HeaderNode(4096));
        // Inside the large node, where its end is no node size counted from
        // sector 10: not a node of its own.
        Place(image, 12 * 512, HeaderNode(512));
        Place(image, 14 * 512, VolumeHeader(4096, 100));
        Place(image, 19 * 512, HeaderNode(512));
        std::vector<int32_t> skips;
        const uint32_t n = uint32_t(image.size() / 512);
        std::vector<bool> answers;
        for (uint32_t i = 0; i < 20; ++i) {
            answers.push_back(t.Offer(i, 512, image.data() + i * 512, int32_t(n - i), told));
            skips.push_back(t.A->ToSkipSectors());
        }
        EXPECT_TRUE(answers[10]);
        EXPECT_EQ(skips[10], 7);
        EXPECT_EQ(t.A->GetLastNodeSize(), 512);
        EXPECT_FALSE(answers[12]);
        EXPECT_EQ(skips[12], 5);
        EXPECT_TRUE(answers[14]);  // still tested for headers
        EXPECT_EQ(skips[14], 4);   // a header sector takes no skip
        EXPECT_EQ(skips[18], 0);
        EXPECT_EQ(scantest::Sectors(t.A->HeaderNodes()), (std::vector<uint32_t>{10, 19}));
        EXPECT_EQ(scantest::Sectors(t.A->VHs()), (std::vector<uint32_t>{14}));
        EXPECT_EQ(t.A->GetCounterValue(hfsCntBTreeNodes), 2);
        const auto* rec = static_cast<THFSBTreeNodeRecord*>(
            TSR_Nodes::ChildArray(t.A->HeaderNodes()->GetChildren(0))->GetItems(0));
        EXPECT_EQ(rec->SectorsCount, 8);
    }
}

TEST(HFSScanSectors, SmallNodesOfALargeSectorAreCountedTheFirstRecorded) {
    struct TRow {
        const char* Name;
        std::vector<bool> Nodes;  // which 512-byte quarters of sector 2 hold a node
        int32_t Counted;
        bool Recorded;
    };
    const TRow rows[] = {{"four nodes", {true, true, true, true}, 4, true},
                         {"a gap ends the walk", {true, true, false, true}, 2, true},
                         {"no first node", {false, true, true, true}, 0, false}};
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        TAdapter t;
        Bytes image(2048 * 20, 0);
        for (size_t q = 0; q < 4; ++q)
            if (row.Nodes[q]) Place(image, 2 * 2048 + q * 512, HeaderNode(512));
        t.OfferAll(image, 2048);
        EXPECT_EQ(t.A->GetCounterValue(hfsCntBTreeNodes), row.Counted);
        EXPECT_EQ(scantest::Sectors(t.A->HeaderNodes()), row.Recorded ? std::vector<uint32_t>{2} : std::vector<uint32_t>{});
        EXPECT_EQ(t.A->ToSkipSectors(), 0);
    }
}

TEST(HFSScanSectors, LooseCatalogRecordsNeedTheNextSectorInMemory) {
    QN_REQUIRE_HFS_TOOLS();
    // Two sectors from the middle of a catalog leaf node of the xorriso
    // volume: records without the node's descriptor and offset table.
    const hfsscantest::TWalk walk = hfsscantest::Walk(hfsscantest::Images().Plus());
    const Bytes iso = qntest::ReadFileBytes(hfsscantest::Images().Plus());
    uint64_t leaf = 0;
    for (const auto& [offset, node] : walk.Nodes)
        if (node.first == "catleaf+" && leaf == 0) leaf = offset;
    ASSERT_NE(leaf, 0u);
    Bytes piece(iso.begin() + long(leaf + 512), iso.begin() + long(leaf + 1536));

    TAdapter t;
    EXPECT_TRUE(t.Offer(40, 512, piece.data(), 2));
    EXPECT_EQ(scantest::Sectors(t.A->PlusCatalogRecords()), (std::vector<uint32_t>{40}));
    const auto* rec = static_cast<THFSBTreeNodeRecord*>(
        TSR_Nodes::ChildArray(t.A->PlusCatalogRecords()->GetChildren(0))->GetItems(0));
    EXPECT_EQ(rec->SectorsCount, 1);  // the node is the sector
    EXPECT_GT(t.A->GetCounterValue(hfsCntFiles), 0);
    EXPECT_EQ(t.A->GetCounterValue(hfsCntBTreeNodes), 0);

    // The last sector of the item: nothing follows it, nothing is read past it.
    TAdapter last;
    Bytes alone(piece.begin(), piece.begin() + 512);
    EXPECT_FALSE(last.Offer(41, 512, alone.data(), 1));
    EXPECT_TRUE(scantest::Sectors(last.A->PlusCatalogRecords()).empty());
    EXPECT_EQ(last.A->GetCounterValue(hfsCntFiles), 0);
}

TEST(HFSScanSectors, StructuresThatLieAreSkippedWithinTheBuffer) {
    struct TRow {
        const char* Name;
        void (*Spoil)(Bytes& Node);
        bool Taken;
    };
    const TRow rows[] = {
        {"the node as made", [](Bytes&) {}, true},
        {"65535 records", [](Bytes& n) { Put16(n, 10, 0xFFFF); }, false},
        {"2978 records", [](Bytes& n) { Put16(n, 10, 2978); }, false},
        {"a record offset past the node", [](Bytes& n) { Put16(n, n.size() - 6, 600); }, false},
        {"offsets out of order", [](Bytes& n) { Put16(n, n.size() - 4, 300); }, false},
        {"an unknown node type", [](Bytes& n) { n[8] = 7; }, false},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        Bytes image(512 * 64, 0);  // exactly what a node test may read
        Bytes node = HeaderNode(512);
        row.Spoil(node);
        Place(image, 0, node);
        TAdapter t;
        EXPECT_EQ(t.Offer(0, 512, image.data(), 64), row.Taken);
        EXPECT_EQ(t.A->GetCounterValue(hfsCntBTreeNodes), row.Taken ? 1 : 0);
        EXPECT_EQ(scantest::Sectors(t.A->HeaderNodes()).size(), row.Taken ? 1u : 0u);
    }
    // A node too near the end of the item for its test to read: not tested.
    TAdapter t;
    Bytes tail = HeaderNode(512);
    EXPECT_FALSE(t.Offer(0, 512, tail.data(), 1));
    EXPECT_EQ(t.A->GetCounterValue(hfsCntBTreeNodes), 0);
}

TEST(HFSScanSectors, QuickScanKeepsRunsPastTheItemOutOfTheUsedSpace) {
    QN_REQUIRE_HFS_TOOLS();
    Bytes volume = hfsscantest::PlusVolume();
    // The root's ".journal" record: its first extent is made to start near
    // the end of 32-bit block numbers, then to run far past the item.
    const uint8_t key[] = {0, 0, 0, 2, 0, 8, 0, '.', 0, 'j', 0, 'o'};
    const auto at = std::search(volume.begin(), volume.end(), std::begin(key), std::end(key));
    ASSERT_NE(at, volume.end());
    const size_t keyStart = size_t(at - volume.begin()) - 2;
    const size_t extent = keyStart + hfstest::Get16(volume.data(), keyStart) + 2 + 88 + 16;
    const uint32_t S = uint32_t(volume.size() / 512);
    for (const auto& [start, count] : {std::pair<uint32_t, uint32_t>{0xFFFFFF00u, 5}, {100, 0x7FFFFFFF}}) {
        SCOPED_TRACE(start);
        Put32(volume, extent, start);
        Put32(volume, extent + 4, count);
        auto r = NewStatic<TScanResult>();
        THFSScanFSAdapter a(*r);
        TMemoryStream64 stream(volume);
        std::vector<uint8_t> buffer(256 * 512);
        bool cancel = false;
        TRunList used;
        EXPECT_TRUE(a.FileSystemScan(stream, 512, S, buffer.data(), uint32_t(buffer.size()), {}, {}, &cancel, used));
        ASSERT_FALSE(used.empty());
        EXPECT_LE(uint64_t(used.back().LCN) + used.back().Size, S);
    }
}
