// The orderings and record joins of the HFS files processing on crafted
// records, and its reading of catalog and extents nodes from a drive of
// 4096-byte sectors that holds real catalog leaves of an xorriso image,
// lying records and a scan-result item larger than any node.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <sstream>

#include "engine/base/QnStreams64.h"
#include "engine/hfsadapter/QnHFSFilesProcessing.h"
#include "engine/hfsadapter/QnHFSPartitions.h"
#include "engine/partitions/QnPartitions.h"
#include "engine/scan/QnScanResult.h"
#include "support/TestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(HFSFilesOrderings, NamesCompareInCodePointOrderWithoutCaseFolding) {
    struct TRow {
        const char16_t* A;
        const char16_t* B;
        int Sign;
    };
    const TRow rows[] = {
        {u"a", u"b", -1},
        {u"ab", u"a", 1},
        {u"", u"a", -1},
        {nullptr, u"", 0},
        {u"A", u"a", -1},
        {u"same", u"same", 0},
        // A character above the surrogates sorts before one written with them.
        {u"\uFFFD", u"\U0001F600", -1},
        {u"\uE000", u"\uD7FF", 1},
    };
    for (const TRow& r : rows) {
        const int32_t c = HFSCompareNames(reinterpret_cast<const WideChar*>(r.A), reinterpret_cast<const WideChar*>(r.B));
        EXPECT_EQ((c > 0) - (c < 0), r.Sign) << std::string(r.A ? "" : "(none)");
    }
}

TEST(HFSFilesOrderings, CopiesOfAFileSortNewestAndUnknownFirst) {
    THFSFileRecord newer, older, olderUnknown, other;
    for (THFSFileRecord* f : {&newer, &older, &olderUnknown}) f->fFileID = 20;
    other.fFileID = 19;
    newer.fContentModDate = 200;
    older.fContentModDate = olderUnknown.fContentModDate = 100;
    olderUnknown.fUnknown = true;
    std::vector<THFSFileRecord*> v = {&older, &newer, &other, &olderUnknown};
    SortHFSRecords(v, CompareFileRecords);
    EXPECT_EQ(v, (std::vector<THFSFileRecord*>{&other, &newer, &olderUnknown, &older}));
    THFSFileRecord probe;
    probe.fFileID = 20;
    EXPECT_EQ(FindFirstHFSRecord(v, &probe, BinarySearch_FileRecordsIdOnly), 1);
    probe.fFileID = 21;
    EXPECT_EQ(FindFirstHFSRecord(v, &probe, BinarySearch_FileRecordsIdOnly), -1);
}

std::string Runs(const TRunList& RL) {
    std::string out;
    for (const TRunListRecord& r : RL)
        out += (out.empty() ? "" : ",") + (r.LCN == BAD_LCN ? std::string("bad") : std::to_string(r.LCN)) + ":" +
               std::to_string(r.Size);
    return out;
}

TEST(HFSFilesJoining, ExtentsRecordsOfferedToAForkAndChained) {
    // A 20-block data fork (512-byte blocks) of which the catalog knows 8.
    struct TRow {
        uint32_t ClustersCnt;  // 0: from the size
        TForkType Fork;
        uint32_t Start;
        bool Taken;
        const char* RunsAfter;
        bool Corrupted;
    };
    const TRow rows[] = {
        {20, fkData, 8, true, "100:8,200:12", false},
        {0, fkData, 8, true, "100:8,200:12", false},
        {20, fkData, 10, true, "100:8,bad:2,200:12", true},
        {20, fkData, 6, false, "100:8", false},   // overlaps the known blocks
        {20, fkData, 20, false, "100:8", false},  // starts past the fork's end
        {8, fkData, 8, false, "100:8", false},    // nothing missing
        {20, fkResource, 8, false, "100:8", false},  // the (empty) resource fork
    };
    for (const TRow& r : rows) {
        SCOPED_TRACE(std::to_string(r.Start) + " " + std::to_string(r.ClustersCnt));
        THFSFileRecord f;
        f.fDataFork.Size = 20 * 512 - 100;
        f.fDataFork.ClustersCnt = r.ClustersCnt;
        f.fDataFork.RunList = {{100, 8}};
        THFSExtRecord e;
        e.extFileId = 30;
        e.extForkType = r.Fork;
        e.extStartCluster = r.Start;
        e.extRunList = {{200, 12}};
        EXPECT_EQ(TryAttachExtRecord(f, e, 512, 1), r.Taken);
        EXPECT_EQ(Runs(f.fDataFork.RunList), r.RunsAfter);
        EXPECT_EQ((f.fFlags & HFS_FILE_CORRUPTED) != 0, r.Corrupted);
    }
    THFSExtRecord head, next, gap, early, rsrc;
    head.extFileId = next.extFileId = gap.extFileId = early.extFileId = rsrc.extFileId = 30;
    head.extRunList = {{10, 4}};
    next.extStartCluster = 4;
    next.extRunList = {{50, 2}};
    gap.extStartCluster = 9;
    gap.extRunList = {{60, 1}};
    early.extStartCluster = 3;
    rsrc.extForkType = fkResource;
    rsrc.extStartCluster = 10;
    EXPECT_TRUE(TryMergeExtRecords(head, next));
    EXPECT_TRUE(TryMergeExtRecords(head, gap));
    EXPECT_FALSE(TryMergeExtRecords(head, early));
    EXPECT_FALSE(TryMergeExtRecords(head, rsrc));
    EXPECT_EQ(Runs(head.extRunList), "10:4,50:2,bad:3,60:1");
}

// Crafted records through the cleaning steps: duplicates, threads of items
// that exist, folders and files made from threads, forks completed.
TEST(HFSFilesJoining, ThreadsAndForksThroughTheCleaningSteps) {
    THFSFilesFSAdapter a(nullptr);
    THFSFilesPartition part;
    part.SPC = 1;
    part.TotalClusters = 1000;
    a.Partitions().push_back(part);
    THFSFilesPartition& p = a.Partitions()[0];
    auto name = [&](const char16_t* N) { return a.NamesStorage().NewWideString(N); };
    auto dir = [&](uint32_t Id, const char16_t* N) {
        THFSDirRecord* d = a.DirStorage().NewDir();
        d->dDirID = Id;
        d->dParentID = 2;
        d->dKeyName = name(N);
        p.DirRecords.push_back(d);
    };
    auto thread = [&](uint32_t Id, bool Folder, const char16_t* N) {
        THFSThdRecord* t = a.ThdStorage().NewThd();
        t->tItemId = Id;
        t->tParentId = 2;
        t->tIsFolder = Folder;
        t->tItemName = a.ThdNamesStorage().NewWideString(N);
        p.ThdRecords.push_back(t);
    };
    dir(40, u"Photos");
    dir(40, u"Photos");  // the same leaf read twice
    thread(40, true, u"Photos");
    thread(41, true, u"Gone");
    thread(41, true, u"Gone");
    thread(40, true, u"Renamed");  // a thread that disagrees: a second folder
    thread(50, false, u"lost.bin");
    // A file whose data fork (10 blocks) lists 6.
    THFSFileRecord* f = a.FileStorage().NewFile();
    f->fFileID = 60;
    f->fKeyName = name(u"short.bin");
    f->fDataFork.Size = 10 * 512;
    f->fDataFork.RunList = {{300, 6}};
    p.FileRecords.push_back(f);
    // Extents of file 50 (no catalog record, a file thread) at blocks 2 and 5.
    for (uint32_t start : {2u, 5u}) {
        auto* e = new THFSExtRecord;
        e->extFileId = 50;
        e->extStartCluster = start;
        e->extRunList = {{start == 2 ? 400u : 500u, start == 2 ? 3u : 4u}};
        p.ExtRecords.push_back(e);
    }
    int64_t pos = 0;
    a.SortAndRemoveDuplicates(pos, HFS_FILES_PROGRESS_MAX);
    EXPECT_EQ(p.DirRecords.size(), 1u);
    EXPECT_EQ(p.ThdRecords.size(), 3u);  // "Gone", "Renamed", "lost.bin"
    a.AttachExtents(512, pos, HFS_FILES_PROGRESS_MAX);
    ASSERT_EQ(p.ExtRecords.size(), 1u);
    EXPECT_EQ(Runs(p.ExtRecords[0]->extRunList), "400:3,500:4");
    a.FilesAndDirsFromExtentsAndThdRecords(512, pos, HFS_FILES_PROGRESS_MAX);
    a.CustomizeRunLists(512, pos, HFS_FILES_PROGRESS_MAX);
    EXPECT_TRUE(p.ExtRecords.empty());
    EXPECT_TRUE(p.ThdRecords.empty());
    std::map<std::u16string, const THFSDirRecord*> dirs;
    for (const THFSDirRecord* d : p.DirRecords) dirs[d->dKeyName] = d;
    ASSERT_EQ(dirs.size(), 3u);
    EXPECT_EQ(dirs.at(u"Photos")->dFlags, 0u);
    EXPECT_EQ(dirs.at(u"Renamed")->dFlags, HFS_DIR_FROM_THREAD);
    EXPECT_TRUE(dirs.at(u"Renamed")->dUnknown);
    EXPECT_EQ(dirs.at(u"Gone")->dDirID, 41u);
    ASSERT_EQ(p.FileRecords.size(), 2u);
    for (const THFSFileRecord* r : p.FileRecords) {
        if (r->fFileID == 60) {
            EXPECT_EQ(Runs(r->fDataFork.RunList), "300:6,bad:4");
            EXPECT_EQ(r->fDataFork.ClustersCnt, 10u);
        } else {
            EXPECT_EQ(std::u16string(r->fKeyName), u"lost.bin");
            EXPECT_TRUE(r->fUnknown);
            EXPECT_EQ(Runs(r->fDataFork.RunList), "bad:2,400:3,500:4");
            EXPECT_EQ(r->fDataFork.Size, 9 * 512);
        }
        EXPECT_NE(r->fFlags & HFS_FILE_CORRUPTED, 0u);
    }
    EXPECT_EQ(pos, int64_t(HFS_FILES_PROGRESS_MAX * (PART_SORT_CAT + PART_ATTACH_EXT + PART_EXT_THD + PART_RUNLISTS)));
}

// ---- a drive of 4096-byte sectors ----

constexpr uint32_t kSector = 4096;

void Put16(Bytes& B, size_t O, uint16_t V) {
    B[O] = uint8_t(V >> 8);
    B[O + 1] = uint8_t(V);
}
void Put32(Bytes& B, size_t O, uint32_t V) {
    Put16(B, O, uint16_t(V >> 16));
    Put16(B, O + 2, uint16_t(V));
}

// A leaf node of Size bytes holding Records, with its offset table.
Bytes LeafNode(uint32_t Size, const std::vector<Bytes>& Records) {
    Bytes n(Size, 0);
    n[8] = 0xFF;
    n[9] = 1;
    Put16(n, 10, uint16_t(Records.size()));
    uint32_t at = 14;
    for (size_t i = 0; i < Records.size(); ++i) {
        Put16(n, Size - 2 * (i + 1), uint16_t(at));
        std::memcpy(n.data() + at, Records[i].data(), Records[i].size());
        at += uint32_t(Records[i].size());
    }
    Put16(n, Size - 2 * (Records.size() + 1), uint16_t(at));
    return n;
}

// An HFS+ thread record of item Item naming Parent and Name.
Bytes ThreadRecord(bool Folder, uint32_t Item, uint32_t Parent, const std::u16string& Name) {
    Bytes r(8 + 10 + 2 * Name.size(), 0);
    Put16(r, 0, 6);
    Put32(r, 2, Item);
    Put16(r, 8, Folder ? 3 : 4);
    Put32(r, 12, Parent);
    Put16(r, 16, uint16_t(Name.size()));
    for (size_t i = 0; i < Name.size(); ++i) Put16(r, 18 + 2 * i, uint16_t(Name[i]));
    return r;
}

Bytes ExtentsRecord(uint32_t File, uint32_t Start, uint32_t LCN, uint32_t Count) {
    Bytes r(12 + 64, 0);
    Put16(r, 0, 10);
    Put32(r, 4, File);
    Put32(r, 8, Start);
    Put32(r, 12, LCN);
    Put32(r, 16, Count);
    return r;
}

TEST(HFSFilesSectors, LargeSectorsWithLyingRecordsAndAnItemLargerThanAnyNode) {
    QN_REQUIRE_TOOL("xorriso");
    QN_REQUIRE_TOOL("python3");
    RegisterHFSScanResultClasses();
    RegisterHFSPartitionsClasses();
    qntest::TempDir work;
    qntest::RunOrFail("sh " + qntest::ShellQuote(std::string(QN_TEST_DIR) + "/make_files_images.sh") + " " +
                      qntest::ShellQuote(work.Path()));
    const Bytes iso = qntest::ReadFileBytes(work.File("plus.iso"));
    // The catalog leaves (4096 bytes) and what the catalog says of its files.
    std::istringstream nodes(qntest::RunOrFail(
        "python3 " + qntest::ShellQuote(std::string(QN_SOURCE_DIR) + "/tests/fixtures/hfs/hfs_nodes.py") + " " +
        qntest::ShellQuote(work.File("plus.iso"))));
    std::vector<uint64_t> leaves;
    for (std::string line; std::getline(nodes, line);) {
        std::istringstream l(line);
        std::string node, tree, cls;
        uint64_t number = 0, offset = 0, size = 0;
        if (l >> node >> tree >> number >> offset >> size >> cls && node == "node" && cls == "catleaf+") {
            ASSERT_EQ(size, kSector);
            leaves.push_back(offset);
        }
    }
    ASSERT_GE(leaves.size(), 3u);
    std::map<uint32_t, std::string> files;  // id -> runs
    std::istringstream py(qntest::RunOrFail("python3 " +
                                            qntest::ShellQuote(std::string(QN_TEST_DIR) + "/hfs_files.py") +
                                            " records " + qntest::ShellQuote(work.File("plus.iso"))));
    for (std::string line; std::getline(py, line);) {
        std::istringstream l(line);
        std::string kind, name, runs;
        uint32_t id = 0, parent = 0;
        int64_t size = 0;
        if (l >> kind >> id >> parent >> name >> size >> runs && kind == "file") files[id] = runs;
    }

    const uint32_t diskSectors = 400;
    Bytes disk(size_t(diskSectors) * kSector, 0);
    for (size_t i = 0; i < leaves.size(); ++i)
        std::memcpy(disk.data() + (10 + i) * kSector, iso.data() + leaves[i], kSector);
    // Lying records: a thread naming itself as its parent, a record whose
    // key runs past the node's end; a sound folder thread beside them. An
    // extents node with a record for node ID 0 and one for a file thread.
    Bytes lying = LeafNode(kSector, {ThreadRecord(true, 700, 700, u"Self"), ThreadRecord(true, 701, 2, u"Sound"),
                                     ThreadRecord(false, 702, 2, u"rebuilt.bin"),
                                     ThreadRecord(false, 704, 2, u"second.bin")});
    Bytes pastEnd = ThreadRecord(true, 703, 2, u"Past");
    Put16(pastEnd, 0, 0x7FF0);
    std::memcpy(lying.data() + kSector - 64, pastEnd.data(), pastEnd.size());
    std::memcpy(disk.data() + 60 * kSector, lying.data(), kSector);
    const Bytes ext = LeafNode(kSector, {ExtentsRecord(702, 8, 6, 2)});
    std::memcpy(disk.data() + 61 * kSector, ext.data(), kSector);
    // The scan does not take a node with a record for node ID 0; a stored
    // scan result may still name it.
    const Bytes ext0 = LeafNode(kSector, {ExtentsRecord(0, 8, 5, 1), ExtentsRecord(704, 8, 7, 1)});
    std::memcpy(disk.data() + 62 * kSector, ext0.data(), kSector);

    auto r = NewStatic<TScanResult>();
    TMemoryStream64 stream(disk);
    r->Scan(diskSectors, kSector, {1}, "hfs", 0xF8, false, stream, true, true, {}, nullptr,
            {&THFSScanFSAdapter::Make}, 0, 0xFFFFFFFF);
    ASSERT_EQ(r->BytesPerSector(), kSector);
    // An item as large as a stored one can say (255 sectors, read with one
    // more as loose records), near the disk's end.
    THFSBTreeNode huge;
    Bytes zero(32768, 0);
    huge.InitHeader(zero.data(), 32768);
    THFSBTreeNode oneSector;
    oneSector.InitHeader(zero.data(), kSector);
    auto addHuge = [&](TSR_Nodes* Root, bool Ext0) {
        if (Root->GetChildrensCount() == 0) {
            Root->Add(diskSectors - 300, 128, &huge);
            Root->Add(diskSectors - 2, 128, &huge);
            return;
        }
        TSL_Array* last = TSR_Nodes::ChildArray(Root->GetChildren(Root->GetChildrensCount() - 1));
        ASSERT_NE(last, nullptr);
        if (Ext0) last->Add(62, kSector, &oneSector);
        last->Add(diskSectors - 300, 128, &huge);
        last->Add(diskSectors - 2, 128, &huge);
    };
    ASSERT_NE(r->FindDirectChild<TSR_HFSPlusBTCatalogNodes>(), nullptr);
    ASSERT_NE(r->FindDirectChild<TSR_HFSPlusBTExtentsNodes>(), nullptr);
    addHuge(r->FindDirectChild<TSR_HFSPlusBTCatalogNodes>(), false);
    addHuge(r->FindDirectChild<TSR_HFSPlusBTExtentsNodes>(), true);
    if (r->FindDirectChild<TSR_HFSPlusBTCatalogRecords>() == nullptr) NewStaticChild<TSR_HFSPlusBTCatalogRecords>(*r);
    addHuge(r->FindDirectChild<TSR_HFSPlusBTCatalogRecords>(), false);

    auto partitions = NewStatic<TPartitions>();
    auto* list = NewStaticChild<TSR_PartitionsList>(*partitions);
    auto* node = NewStaticChild<TSR_HFSPartition>(*list);
    THFSTempPartition t;
    t.fsType = ptHFSPlus;
    t.SPC = 1;
    t.totalClusters = diskSectors;
    node->InitializeFromTempPrt(t, 1);
    node->SetSelected(true);
    partitions->UpdatePointers();
    THFSFilesFSAdapter a(nullptr);
    bool cancel = false;
    ASSERT_TRUE(a.CollectRecords(stream, r.get(), partitions.get(), {}, cancel));
    THFSFilesPartition& p = a.Partitions().at(0);
    std::map<uint32_t, std::string> found;
    for (const THFSFileRecord* f : p.FileRecords) {
        EXPECT_TRUE(found.emplace(f->fFileID, Runs(f->fDataFork.RunList)).second) << f->fFileID;
    }
    // The leaves hold the files of the catalog with their runs (blocks of
    // the image, all inside this volume) and the one rebuilt from its thread.
    for (const auto& [id, runs] : files) {
        ASSERT_TRUE(found.count(id)) << id;
        EXPECT_EQ(found.at(id), runs) << id;
    }
    ASSERT_TRUE(found.count(702));
    EXPECT_EQ(found.at(702), "bad:8,6:2");
    ASSERT_TRUE(found.count(704));
    EXPECT_EQ(found.at(704), "bad:8,7:1");
    EXPECT_EQ(found.size(), files.size() + 2);
    EXPECT_FALSE(found.count(0));
    std::set<uint32_t> dirs;
    for (const THFSDirRecord* d : p.DirRecords) {
        EXPECT_NE(d->dDirID, d->dParentID);
        dirs.insert(d->dDirID);
    }
    EXPECT_TRUE(dirs.count(701));
    EXPECT_FALSE(dirs.count(700));
    EXPECT_FALSE(dirs.count(703));
}

}  // namespace
