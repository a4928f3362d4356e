// The HFS tree building over crafted temporary records: which of several
// folder records of one ID takes a file, cycles of parents, lost items
// grouped under "Lost Files", a made-up root, cross-link marks, and a chain
// of folders deeper than any call stack, down to the volume nodes.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "engine/QnFilesProcessingRoot.h"
#include "engine/hfsadapter/QnHFSFiles.h"
#include "engine/hfsadapter/QnHFSFilesProcessing.h"
#include "engine/hfsadapter/QnHFSFilesTree.h"
#include "engine/base/QnStreams64.h"
#include "engine/files/RawFilesFixture.h"
#include "platform/CodePages.h"

namespace {

// One partition's records in an adapter whose owner is a files root.
struct TTreeFixture {
    // Files has to be declared before Adapter: the adapter is constructed with its pointer and is
    // destroyed first.
    std::unique_ptr<TFiles> Files = NewStatic<TFiles>();
    THFSFilesFSAdapter Adapter{Files.get()};

    TTreeFixture(const char16_t* FsName = u"HFS+", const char16_t* Label = u"") {
        THFSFilesPartition p;
        p.fsType = std::u16string(FsName) == u"HFS" ? ptHFS : ptHFSPlus;
        p.fsName = FsName;
        p.VolumeLabel = Label;
        p.SPC = 1;
        // A test with a smaller disk lowers this number before it builds.
        p.TotalClusters = 100000;
        Adapter.Partitions().push_back(std::move(p));
    }
    // The constructor adds the one partition, so front() exists and the reference stays good while
    // no other is added.
    THFSFilesPartition& P() { return Adapter.Partitions().front(); }

    // The adapter's storage provides the record, and the partition lists a plain pointer to it.
    // That pointer may be used until the nodes are created; after Nodes() the entries of the list
    // are null and a kept pointer must not be followed.
    THFSDirRecord* Dir(uint32_t Id, uint32_t Parent, const std::u16string& Name, uint32_t Created = 0) {
        THFSDirRecord* d = Adapter.DirStorage().NewDir();
        d->dDirID = Id, d->dParentID = Parent, d->dCreateDate = Created;
        d->dKeyName = Adapter.NamesStorage().NewWideString(Name);
        P().DirRecords.push_back(d);
        return d;
    }
    THFSFileRecord* File(uint32_t Id, uint32_t Parent, const std::u16string& Name, uint32_t Created = 0,
                         const TRunList& Runs = {}) {
        THFSFileRecord* f = Adapter.FileStorage().NewFile();
        f->fFileID = Id, f->fParentID = Parent, f->fCreateDate = Created;
        f->fKeyName = Adapter.NamesStorage().NewWideString(Name);
        f->fDataFork.RunList = Runs;
        // The size is whole blocks of 512 bytes, matching SPC = 1. Hole runs count as well:
        // {BAD_LCN, 3} and {400, 1} make 4 blocks and 2048 bytes.
        for (const TRunListRecord& r : Runs) f->fDataFork.ClustersCnt += r.Size;
        f->fDataFork.Size = int64_t(f->fDataFork.ClustersCnt) * 512;
        P().FileRecords.push_back(f);
        return f;
    }

    void BuildTree() {
        bool cancel = false;
        // The builder is a local; its results stay in the adapter's records, so another builder
        // can take up the next step. Tests that look at the flags of records stop here, before the
        // records are turned into nodes.
        THFSTreeBuilder b(Adapter, Files.get(), {}, cancel);
        int64_t pos = 0;
        b.BuildTree(pos, HFS_FILES_PROGRESS_MAX);
        b.SearchCrosslinks(pos, HFS_FILES_PROGRESS_MAX);
    }
    // Builds the tree and the nodes; answers the volume.
    TSR_HFSVolume& Nodes() {
        // This builds the tree itself, so it is called once per fixture and not after BuildTree().
        // The volume belongs to Files, and the reference ends with the fixture.
        BuildTree();
        bool cancel = false;
        THFSTreeBuilder b(Adapter, Files.get(), {}, cancel);
        int64_t pos = 0;
        b.CreateStaticNodes(pos, HFS_FILES_PROGRESS_MAX);
        EXPECT_EQ(Files->GetVolumesCount(), 1);
        return *dynamic_cast<TSR_HFSVolume*>(Files->GetVolume(0));
    }
};

// A node of neither class gives an empty string.
std::string Name(TStaticLeaf* Node) {
    WideString n;
    if (auto* f = dynamic_cast<TSL_HFSFile*>(Node)) f->GetName(n);
    if (auto* d = dynamic_cast<TST_HFSFolder*>(Node)) d->GetName(n);
    return Utf16ToUtf8(n);
}

// Every path of the volume, folders ending with "/", from the root folder's
// name on.
std::set<std::string> Paths(TSR_HFSVolume& V) {
    // Made-up folders are kept here, and the final slash tells a folder from a file of the same
    // name.
    std::set<std::string> out;
    std::vector<std::pair<TStaticTree*, std::string>> stack{{V.GetRootFolder(), Name(V.GetRootFolder()) + "/"}};
    out.insert(stack.back().second);
    while (!stack.empty()) {
        auto [tree, prefix] = stack.back();
        stack.pop_back();
        for (int32_t i = 0; i < tree->GetChildrensCount(); ++i) {
            TStaticLeaf* c = tree->GetChildren(i);
            if (auto* d = dynamic_cast<TST_HFSFolder*>(c)) {
                out.insert(prefix + Name(c) + "/");
                stack.push_back({d, prefix + Name(c) + "/"});
            } else {
                out.insert(prefix + Name(c));
            }
        }
    }
    return out;
}

// Goes down one name per level. An empty list answers the root folder, a file of the wanted name
// is passed over in favour of a later folder, and a name not found gives nullptr.
TST_HFSFolder* FolderAt(TSR_HFSVolume& V, const std::vector<std::string>& Names) {
    TST_Folder* f = V.GetRootFolder();
    for (const std::string& n : Names) {
        TST_Folder* next = nullptr;
        for (int32_t i = 0; i < f->GetChildrensCount() && next == nullptr; ++i)
            if (Name(f->GetChildren(i)) == n) next = dynamic_cast<TST_Folder*>(f->GetChildren(i));
        if (next == nullptr) return nullptr;
        f = next;
    }
    return dynamic_cast<TST_HFSFolder*>(f);
}

// Creation dates are in seconds here, so 10 * kHour stands for 10:00.
constexpr uint32_t kHour = 3600;

}  // namespace

TEST(HFSTreeBuilding, RecordCases) {
    TTreeFixture t;
    t.Dir(2, 1, u"Macintosh HD");
    // Two records of folder 10, made at 10:00 and 12:00.
    t.Dir(10, 2, u"D-10", 10 * kHour);
    // A file goes into the latest folder record that is not newer than itself: "at 11" can only
    // belong to D-10, while "at 13" is later than both and takes D-12. "at 09" is older than both,
    // and D-12 gets it too.
    t.Dir(10, 2, u"D-12", 12 * kHour);
    t.File(100, 10, u"at 09", 9 * kHour);
    t.File(101, 10, u"at 11", 11 * kHour);
    t.File(102, 10, u"at 13", 13 * kHour);
    // A folder its own parent, and two folders each other's parent.
    t.Dir(20, 20, u"Self");
    // Neither folder can be reached from the root. The cycle is cut at C30, which moves to "Lost
    // Files" and keeps C31 as its child; Self is cut loose in the same way.
    t.Dir(30, 31, u"C30");
    t.Dir(31, 30, u"C31");
    // Three lost files and a lost folder of parent 500, one lost file of 600.
    t.File(200, 500, u"l1");
    t.File(201, 500, u"l2");
    t.File(202, 500, u"l3");
    t.Dir(40, 500, u"lost folder");
    // The four items of parent 500 share Dir1, and the single file of parent 600 ends up in Dir2.
    t.File(203, 600, u"alone");
    TSR_HFSVolume& v = t.Nodes();
    const std::set<std::string> want = {
        "0 HFS+(Macintosh HD)/",
        "0 HFS+(Macintosh HD)/D-10/",
        "0 HFS+(Macintosh HD)/D-10/at 11",
        "0 HFS+(Macintosh HD)/D-12/",
        "0 HFS+(Macintosh HD)/D-12/at 09",
        "0 HFS+(Macintosh HD)/D-12/at 13",
        "0 HFS+(Macintosh HD)/Lost Files/",
        "0 HFS+(Macintosh HD)/Lost Files/Dir1/",
        "0 HFS+(Macintosh HD)/Lost Files/Dir1/l1",
        "0 HFS+(Macintosh HD)/Lost Files/Dir1/l2",
        "0 HFS+(Macintosh HD)/Lost Files/Dir1/l3",
        "0 HFS+(Macintosh HD)/Lost Files/Dir1/lost folder/",
        "0 HFS+(Macintosh HD)/Lost Files/Dir2/",
        "0 HFS+(Macintosh HD)/Lost Files/Dir2/alone",
        "0 HFS+(Macintosh HD)/Lost Files/Self/",
        "0 HFS+(Macintosh HD)/Lost Files/C30/",
        "0 HFS+(Macintosh HD)/Lost Files/C30/C31/",
    };
    EXPECT_EQ(Paths(v), want);
    TST_HFSFolder* dir1 = FolderAt(v, {"Lost Files", "Dir1"});
    ASSERT_NE(dir1, nullptr);
    // The made-up folder carries the ID of the parent that is missing.
    EXPECT_EQ(dir1->GetFolderId(), 500u);
    EXPECT_EQ(dir1->GetFlags() & 0xF, HFS_DIR_UNKNOWN | HFS_DIR_ARTIFACT);
    // Below "Lost Files" everything is unknown; the rest is not.
    TST_HFSFolder* lost = FolderAt(v, {"Lost Files"});
    ASSERT_NE(lost, nullptr);
    // The four are l1, l2, l3 and alone; the folders there are not counted. The three normal files
    // of the root are those below D-10 and D-12.
    EXPECT_EQ(lost->GetUnknownFilesCount(), 4u);
    EXPECT_EQ(v.GetRootFolder()->GetNormalFilesCount(), 3u);
    EXPECT_TRUE(FolderAt(v, {"Lost Files", "C30", "C31"})->GetUnknown());
    EXPECT_FALSE(FolderAt(v, {"D-12"})->GetUnknown());
    // Every record went into a node and was freed.
    for (THFSFileRecord* f : t.P().FileRecords) EXPECT_EQ(f, nullptr);
    for (THFSDirRecord* d : t.P().DirRecords) EXPECT_EQ(d, nullptr);
}

TEST(HFSTreeBuilding, UngroupedLostFilesGoIntoFoldersOf300) {
    TTreeFixture t;
    t.Dir(2, 1, u"R");
    // Each file names a different missing parent, so there is nothing to group by. They are packed
    // in order instead: 300, 300 and the remaining 100.
    for (uint32_t i = 0; i < 700; ++i) t.File(1000 + i, 5000 + i, u"f" + Utf8ToUtf16(std::to_string(i)));
    TSR_HFSVolume& v = t.Nodes();
    TST_HFSFolder* lost = FolderAt(v, {"Lost Files"});
    ASSERT_NE(lost, nullptr);
    std::map<std::string, uint32_t> counts;
    for (int32_t i = 0; i < lost->GetChildrensCount(); ++i)
        counts[Name(lost->GetChildren(i))] = dynamic_cast<TST_Folder*>(lost->GetChildren(i))->GetFilesCount();
    EXPECT_EQ(counts, (std::map<std::string, uint32_t>{{"Dir1", 300}, {"Dir2", 300}, {"Dir3", 100}}));
    // Dir2 starts with the file of i = 300, whose parent is 5000 + 300.
    EXPECT_EQ(FolderAt(v, {"Lost Files", "Dir2"})->GetFolderId(), 5300u) << "the first file's parent";
}

TEST(HFSTreeBuilding, AMissingRootIsMadeUpAndNamedByTheLabel) {
    TTreeFixture t(u"HFS", u"Mac");
    // Parent 2 is the root folder's ID. No record 2 exists, yet items naming it hang directly
    // below the made-up root and are not treated as lost.
    t.Dir(16, 2, u"Docs");
    t.File(17, 2, u"top");
    t.File(18, 16, u"inner");
    TSR_HFSVolume& v = t.Nodes();
    EXPECT_EQ(Paths(v), (std::set<std::string>{"0 HFS(Mac)/", "0 HFS(Mac)/Docs/", "0 HFS(Mac)/Docs/inner",
                                               "0 HFS(Mac)/top"}));
    // Unlike "Lost Files", the made-up root is not marked as an artifact or as unknown.
    EXPECT_EQ(v.GetRootFolder()->GetFlags() & 0xF, 0u);
}

TEST(HFSTreeBuilding, CrossLinksWithTheCatalogAndBetweenLostFiles) {
    TTreeFixture t;
    t.Dir(2, 1, u"R");
    // The catalog file holds blocks 100 to 109. The second run of the first file is block 109, the
    // last of them, so one shared block in one run is enough for the mark.
    t.P().CatFileRunList = {{100, 10}};
    THFSFileRecord* overCatalog = t.File(16, 2, u"over catalog", 0, {{50, 2}, {109, 1}});
    THFSFileRecord* clean = t.File(17, 2, u"clean", 0, {{200, 5}});
    // Parent 900 does not exist, which makes both files unknown. They hold blocks 300 to 303 and
    // block 303, so they meet in a single block, and both get the mark.
    THFSFileRecord* lostA = t.File(18, 900, u"lost a", 0, {{300, 4}});
    THFSFileRecord* lostB = t.File(19, 900, u"lost b", 0, {{303, 1}});
    // The hole has no place on the disk and must not count as shared with anything; block 400 is
    // free of others.
    THFSFileRecord* hole = t.File(20, 2, u"hole", 0, {{BAD_LCN, 3}, {400, 1}});
    t.BuildTree();
    EXPECT_EQ(overCatalog->fFlags & (HFS_FILE_CROSSLINK_WITH_NORMAL | HFS_FILE_CROSSLINK_WITH_UNKNOWN),
              HFS_FILE_CROSSLINK_WITH_NORMAL);
    EXPECT_EQ(clean->fFlags & (HFS_FILE_CROSSLINK_WITH_NORMAL | HFS_FILE_CROSSLINK_WITH_UNKNOWN), 0u);
    EXPECT_EQ(hole->fFlags & (HFS_FILE_CROSSLINK_WITH_NORMAL | HFS_FILE_CROSSLINK_WITH_UNKNOWN), 0u);
    for (THFSFileRecord* f : {lostA, lostB}) {
        EXPECT_TRUE(f->fFlags & HFS_FILE_UNKNOWN);
        EXPECT_EQ(f->fFlags & (HFS_FILE_CROSSLINK_WITH_NORMAL | HFS_FILE_CROSSLINK_WITH_UNKNOWN),
                  HFS_FILE_CROSSLINK_WITH_UNKNOWN);
    }
}

TEST(HFSTreeBuilding, AHundredThousandNestedFoldersBuildWithoutDeepCalls) {
    TTreeFixture t;
    t.Dir(2, 1, u"R");
    constexpr uint32_t kDepth = 100000;
    // Folder 16 lies in the root and each later one in the folder before it: i = 1 makes folder 17
    // with parent 16. The deepest is 15 + kDepth, the parent of the file.
    for (uint32_t i = 0; i < kDepth; ++i) t.Dir(16 + i, i == 0 ? 2 : 15 + i, u"d");
    t.File(5, 15 + kDepth, u"bottom");
    TSR_HFSVolume& v = t.Nodes();
    TStaticTree* f = v.GetRootFolder();
    uint32_t depth = 0;
    // The loop stops at the folder whose single child is the file. The root is not counted, so
    // depth is the number of folders below it.
    while (f->GetChildrensCount() == 1 && dynamic_cast<TStaticTree*>(f->GetChildren(0)) != nullptr) {
        f = static_cast<TStaticTree*>(f->GetChildren(0));
        ++depth;
    }
    EXPECT_EQ(depth, kDepth);
    EXPECT_EQ(Name(f->GetChildren(0)), "bottom");
    // The one file at the bottom has to be counted up through the whole chain.
    EXPECT_EQ(v.GetRootFolder()->GetFilesCount(), 1u);
}

TEST(HFSTreeBuilding, RawFilesGoRoundTheCataloguedBlocks) {
    // A raw item of 20 blocks whose start lies five blocks before a
    // catalogued file of ten: it is laid out round that file. An item at
    // the first block of a catalogued file of its type is that file.
    TTreeFixture t;
    // Matches the disk of 100 blocks made below.
    t.P().TotalClusters = 100;
    t.Dir(2, 1, u"R");
    t.File(16, 2, u"busy.bin", 0, {{10, 10}});
    t.File(17, 2, u"known.tst", 0, {{60, 2}});
    rawtest::TPlainChecker checker("Plain", ".TST.");
    rawtest::TRawFilesFixture raw;
    TSR_RawFileType* type = raw.AddType(checker);
    // The 20 blocks start at 5. Blocks 5 to 9 are free, 10 to 19 belong to busy.bin, and the
    // missing 15 are taken from 20 to 34, hence {5, 5} and {20, 15}.
    rawtest::TRawFilesFixture::Add(type, rawtest::WithLength(5, 20 * 512));
    // Block 60 is where known.tst begins, so this item yields no raw file and RawFiles holds one
    // record.
    rawtest::TRawFilesFixture::Add(type, rawtest::WithLength(60, 2 * 512));
    type->SignaturesList()->SortBySector();
    std::vector<uint8_t> disk(100 * 512);
    for (size_t i = 0; i < disk.size(); ++i) disk[i] = uint8_t(i / 512);
    TMemoryStream64 stream(disk);
    t.BuildTree();
    bool cancel = false;
    THFSTreeBuilder b(t.Adapter, t.Files.get(), {}, cancel);
    int64_t pos = 0;
    b.ProcessRawFiles(stream, raw.Root(), 512, pos, HFS_FILES_PROGRESS_MAX);
    ASSERT_EQ(t.P().RawFiles.size(), 1u);
    THFSFileRecord* f = t.P().RawFiles[0];
    // Equality, not a mask: the raw file may carry no cross-link or unknown mark.
    EXPECT_EQ(f->fFlags, HFS_FILE_RAW);
    EXPECT_EQ(f->fDataFork.Size, 20 * 512);
    EXPECT_EQ(f->fDataFork.RunList, (TRunList{{5, 5}, {20, 15}}));
    // Nodes() would run BuildTree() a second time, so the nodes are created directly. The lambda
    // lets the reference be bound once that is done.
    TSR_HFSVolume& v = [&]() -> TSR_HFSVolume& {
        THFSTreeBuilder n(t.Adapter, t.Files.get(), {}, cancel);
        n.CreateStaticNodes(pos, HFS_FILES_PROGRESS_MAX);
        return *dynamic_cast<TSR_HFSVolume*>(t.Files->GetVolume(0));
    }();
    EXPECT_TRUE(Paths(v).count("0 HFS+(R)/Raw Files/Plain/file1.tst")) << *Paths(v).rbegin();
    TST_HFSFolder* rawRoot = FolderAt(v, {"Raw Files"});
    ASSERT_NE(rawRoot, nullptr);
    EXPECT_EQ(rawRoot->GetFlags() & 0xF, HFS_DIR_ARTIFACT | HFS_DIR_RAW);
    EXPECT_EQ(rawRoot->GetRawFilesCount(), 1u);
}

TEST(HFSTreeBuilding, ARootRecordNamingAParentStaysTheTop) {
    // The root names folder 7 as its parent, and folder 7 a missing one:
    // folder 7 goes below "Lost Files", the root stays above everything.
    TTreeFixture t;
    // Were this parent followed, the root would land below seven, inside "Lost Files", which
    // itself hangs below the root.
    t.Dir(2, 7, u"R");
    t.Dir(7, 9, u"seven");
    t.File(16, 7, u"in seven");
    TSR_HFSVolume& v = t.Nodes();
    EXPECT_EQ(Paths(v), (std::set<std::string>{"0 HFS+(R)/", "0 HFS+(R)/Lost Files/", "0 HFS+(R)/Lost Files/seven/",
                                               "0 HFS+(R)/Lost Files/seven/in seven"}));
}
