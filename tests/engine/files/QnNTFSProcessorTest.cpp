// The NTFS processor over records made to order and found by the real scan:
// record sizes from the boot record, the layout of FILE records, own record
// numbers voted along it, extension records and their orphans, the folder
// tree with its lost items and cycles, cross-links, lying records and
// cancel in every step.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "NtfsProcessorFixture.h"
#include "engine/files/QnNTFSProcessor.h"
#include "support/TestSupport.h"

using namespace ntfsproc;

namespace {

std::unique_ptr<TStaticRoot> RunAll(TDisk& D, TNTFSPartitionInfo& P, bool& Cancel,
                                    const TEngineProgress& Progress = {}) {
    auto files = NewStatic<TStaticRoot>();
    TNTFSProcessor proc;
    proc.ProcessNTFSPartitions(files.get(), D.Stream(), Cancel, Progress, 0, {&P}, true, &D.Result());
    EXPECT_TRUE(proc.Partitions().empty());
    return files;
}

std::vector<std::string> ListVolume(TStaticRoot& Files) {
    std::vector<std::string> out;
    if (Files.GetChildrensCount() != 1) return out;
    Listing(*static_cast<TStaticTree*>(Files.GetChildren(0)), "", out);
    std::sort(out.begin(), out.end());
    return out;
}

bool Has(const std::vector<std::string>& L, const std::string& Line) {
    return std::find(L.begin(), L.end(), Line) != L.end();
}

TRecordSpec FileSpec(const std::u16string& Name, uint32_t Parent = 5, uint32_t SelfNo = 0) {
    TRecordSpec s;
    s.Name = Name;
    s.Parent = Parent;
    s.SelfNo = SelfNo;
    s.ResidentSize = 10;
    return s;
}

TRecordSpec FolderSpec(const std::u16string& Name, uint32_t SelfNo, uint32_t Parent = 5) {
    TRecordSpec s;
    s.Name = Name;
    s.Folder = true;
    s.SelfNo = SelfNo;
    s.Parent = Parent;
    return s;
}

}  // namespace

TEST(NtfsProcessorTables, SectorsPerFileRecordFromBootRecord) {
    struct Row {
        uint32_t V, SPC, BPS, Want;
    } rows[] = {
        {0xF6, 8, 512, 2},  {0xF7, 8, 512, 1},  {2, 8, 512, 16},   {250, 8, 512, 0},   {248, 8, 512, 0},
        {256, 8, 512, 0},   {300, 8, 512, 0},   // not a size
        {0xF6, 1, 4096, 1},  // 1024 bytes on 4096-byte sectors: one sector, not 2
        {0xF4, 1, 4096, 1}, {0xF3, 1, 4096, 2}, {0xF6, 8, 2048, 1},
        {128, 8, 512, 0},   {0xE0, 8, 512, 0},  {100, 8, 512, 0},  // larger than a record can be
        {1, 128, 512, 128},
    };
    for (const Row& r : rows)
        EXPECT_EQ(BootRecordSectorsPerFileRecord(r.V, r.SPC, r.BPS), r.Want) << r.V << " " << r.SPC << " " << r.BPS;
}

TEST(NtfsProcessorTables, FindParentTakesTheClosestSequence) {
    std::vector<std::unique_ptr<TNTFSFileReader>> owned;
    TNTFSFileReaderArray folders;
    for (auto [no, seq] : std::vector<std::pair<uint32_t, uint16_t>>{{3, 1}, {7, 2}, {7, 9}, {7, 5}, {9, 1}}) {
        TNTFSFileReader r;
        TRecordSpec spec = FolderSpec(u"f", no);
        spec.Seq = seq;
        const Bytes rec = MakeRecord(spec);
        owned.push_back(std::make_unique<TNTFSFileReader>());
        ASSERT_TRUE(owned.back()->InitFromValidNTFSFileRecord(0, 512, rec.data(), uint32_t(rec.size()), nullptr, false,
                                                             false));
        folders.push_back(owned.back().get());
    }
    struct Row {
        uint32_t No;
        uint16_t Seq;
        int32_t Want;
    } rows[] = {{7, 9, 2}, {7, 5, 3}, {7, 4, 3}, {7, 1, 1}, {7, 7, 2} /* 9 and 5 tie: the first */, {3, 40, 0},
                {8, 1, -1}, {10, 1, -1}, {0, 0, -1}};
    for (const Row& r : rows) EXPECT_EQ(TNTFSProcessor::FindParent(folders, r.No, r.Seq), r.Want) << r.No << "/" << r.Seq;
}

// Records at sectors 1000, 1002 and 1004 of two sectors each and one at
// 1008 make two runs of adjacent records.
TEST(NtfsProcessor, LayoutOfFileRecords) {
    TDisk disk;
    disk.Put(1000, FileSpec(u"a", 5, 100));
    disk.Put(1002, FolderSpec(u"b", 101));
    disk.Put(1004, FileSpec(u"c", 5, 102));
    disk.Put(1008, FileSpec(u"d", 5, 104));
    disk.Scan();
    TNTFSPartitionInfo p = disk.Candidate();
    TNTFSProcessor proc;
    bool cancel = false;
    proc.SelectNTFSandRAWPartitions({&p});
    proc.ReadFileRecords(disk.Stream(), disk.Result(), cancel, {});
    ASSERT_EQ(proc.Partitions().size(), 1u);
    const TNTFSPrtData& d = proc.Partitions()[0];
    EXPECT_EQ(d.MFTLayout, (TRunList{{1000, 6}, {1008, 2}}));
    EXPECT_EQ(d.Files.size(), 3u);
    EXPECT_EQ(d.Folders.size(), 1u);
    EXPECT_EQ(d.SPF, 0u);
}

// The own numbers of records whose headers carry none: the $MFT position
// gives one, and the run of adjacent records spreads it.
TEST(NtfsProcessor, BaseNumbersVotedAlongTheLayout) {
    struct Row {
        const char* What;
        std::map<int, uint32_t> HeaderNumbers;  // index -> number written in the header
        uint32_t MFTDistance;                   // $MFT sectors before the record at index 4
        std::vector<uint32_t> Want;             // numbers of the ten folders after the step
    } rows[] = {
        {"vote", {}, 80, {36, 37, 38, 39, 40, 41, 42, 43, 44, 45}},
        {"a different vote", {{7, 100}}, 80, {0, 0, 0, 0, 40, 0, 0, 100, 0, 0}},
        {"a number below its index", {}, 4, {0, 0, 0, 0, 2, 0, 0, 0, 0, 0}},
        {"agreeing votes", {{9, 45}}, 80, {36, 37, 38, 39, 40, 41, 42, 43, 44, 45}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.What);
        TDisk disk;
        for (int i = 0; i < 10; ++i) {
            TRecordSpec s = FolderSpec(u"f", 0);
            const auto h = row.HeaderNumbers.find(i);
            if (h != row.HeaderNumbers.end())
                s.SelfNo = h->second;
            else
                s.OldHeader = true;
            disk.Put(2000 + 2 * i, s);
        }
        disk.Scan();
        TNTFSPartitionInfo p = disk.Candidate();
        TNTFSProcessor proc;
        bool cancel = false;
        proc.SelectNTFSandRAWPartitions({&p});
        proc.ReadFileRecords(disk.Stream(), disk.Result(), cancel, {});
        TNTFSPrtData& d = proc.Partitions()[0];
        ASSERT_EQ(d.MFTLayout, (TRunList{{2000, 20}}));
        // An $MFT whose data reaches the record at index 4 (sector 2008)
        // after MFTDistance sectors elsewhere.
        TNTFSSysFile mft;
        TNTFSReaderDataStream data;
        data.RunList = {{6000, row.MFTDistance}, {2008, 2}};
        data.SetRealSize(int64_t(row.MFTDistance + 2) * 512);
        mft.DataStreams.push_back(data);
        d.MFT = &mft;
        d.SPF = 2;
        proc.FindMFTFileRecordNumbers(disk.Stream(), disk.Result(), cancel, {});
        std::vector<uint32_t> got;
        auto folders = d.Folders;
        std::sort(folders.begin(), folders.end(),
                  [](auto* A, auto* B) { return A->GetSector() < B->GetSector(); });
        for (const TNTFSFileReader* f : folders) got.push_back(f->GetSelfNo());
        EXPECT_EQ(got, row.Want);
    }
}

// The base 38 at a run start 4 sectors before a folder numbered 40 gives the
// folder at index 5 the number 43.
TEST(NtfsProcessor, BaseThirtyEightGivesFortyThree) {
    TDisk disk;
    for (int i = 0; i < 6; ++i) {
        TRecordSpec s = FolderSpec(u"f", 0);
        s.OldHeader = true;
        disk.Put(3000 + 2 * i, s);
    }
    disk.Scan();
    TNTFSPartitionInfo p = disk.Candidate();
    TNTFSProcessor proc;
    bool cancel = false;
    proc.SelectNTFSandRAWPartitions({&p});
    proc.ReadFileRecords(disk.Stream(), disk.Result(), cancel, {});
    TNTFSPrtData& d = proc.Partitions()[0];
    // Record 38 starts the run; the $MFT puts sector 3004 (index 2) at
    // record 40.
    TNTFSSysFile mft;
    TNTFSReaderDataStream data;
    data.RunList = {{7000, 80}, {3004, 2}};
    mft.DataStreams.push_back(data);
    d.MFT = &mft;
    d.SPF = 2;
    proc.FindMFTFileRecordNumbers(disk.Stream(), disk.Result(), cancel, {});
    std::map<uint32_t, uint32_t> bySector;
    for (const TNTFSFileReader* f : d.Folders) bySector[f->GetSector()] = f->GetSelfNo();
    EXPECT_EQ(bySector[3004], 40u);
    EXPECT_EQ(bySector[3000], 38u);
    EXPECT_EQ(bySector[3010], 43u);
}

TEST(NtfsProcessor, ExtensionRecordsJoinTheirBaseOrStayOrphans) {
    TDisk disk;
    TRecordSpec owner = FileSpec(u"owner", 5, 50);
    owner.Seq = 3;
    owner.AttrList = true;
    disk.Put(1000, owner);
    auto ext = [](uint16_t BaseSeq, const std::u16string& Stream, bool Folder = false) {
        TRecordSpec s;
        s.Base = 50;
        s.BaseSeq = BaseSeq;
        s.ResidentSize = 5;
        s.StreamName = Stream;
        s.Folder = Folder;
        return s;
    };
    disk.Put(1002, ext(3, u"joined"));
    disk.Put(1004, ext(4, u"orphan1"));  // the base exists with another sequence number
    disk.Put(1006, ext(4, u"orphan2"));
    disk.Put(1008, ext(3, u"folderext", true));  // not a folder's: stays an orphan folder, dropped
    disk.Scan();
    ASSERT_EQ(disk.Result().NTFSExtendedRecords()->GetTotalItemsCount(), 4);
    TNTFSPartitionInfo p = disk.Candidate();
    TNTFSProcessor proc;
    bool cancel = false;
    proc.SelectNTFSandRAWPartitions({&p});
    proc.ReadFileRecords(disk.Stream(), disk.Result(), cancel, {});
    proc.FindFileRecordSize(true, 512);
    proc.FindMFTFileRecordNumbers(disk.Stream(), disk.Result(), cancel, {});
    proc.LinkExtFileRecordsToOwners(cancel, {});
    TNTFSPrtData& d = proc.Partitions()[0];
    ASSERT_EQ(d.Files.size(), 1u);
    auto names = [](const TNTFSFileReader& R) {
        std::set<std::u16string> s;
        for (int32_t i = 0; i < R.GetDataStreamsCount(); ++i) s.insert(R.GetDataStreams(i).Name);
        return s;
    };
    EXPECT_EQ(names(*d.Files[0]), (std::set<std::u16string>{u"", u"joined"}));
    ASSERT_EQ(d.ExtRecs.size(), 1u);
    EXPECT_EQ(names(*d.ExtRecs[0]), (std::set<std::u16string>{u"orphan1", u"orphan2"}));
    proc.CustomizeDataStreams(512, cancel, {});
    EXPECT_EQ(d.Files.size(), 2u);
    EXPECT_TRUE(d.ExtRecs.empty());
}

// A record size from the $MFT or the boot record drops the records of
// another size, also on 4096-byte sectors.
TEST(NtfsProcessor, RecordSizeDropsOtherSizes) {
    TNTFSPartitionInfo p;
    p.FFlags = PRT_SELECTED | 1;  // a boot record
    p.FSectPerClust = 1;
    p.FBoot.ClustPerFileRec = 0xF6;
    TNTFSProcessor proc;
    proc.SelectNTFSandRAWPartitions({&p});
    TNTFSPrtData& d = proc.Partitions()[0];
    auto reader = [](uint32_t Alloc) {
        ntfstest::TFileRecordBuilder b(Alloc);
        b.Resident(NTFS_ATTR_FILE_NAME, ntfstest::FileNameValue(5, NTFS_FILENAME_WIN32POSIX, u"x"));
        const Bytes rec = b.Build();
        auto* r = new TNTFSFileReader();
        r->InitFromValidNTFSFileRecord(0, 4096, rec.data(), uint32_t(rec.size()), nullptr, false, false);
        return r;
    };
    d.Files = {reader(1024), reader(8192), reader(4096)};  // 1, 2 and 1 sectors of 4096 bytes
    EXPECT_EQ(d.Files[1]->GetFileRecSize(), 2);
    proc.FindFileRecordSize(true, 4096);
    EXPECT_EQ(d.SPF, 1u);
    EXPECT_EQ(d.Files.size(), 2u);
    // Without the option the boot record is not asked.
    d.Files.push_back(reader(8192));
    proc.FindFileRecordSize(false, 4096);
    EXPECT_EQ(d.SPF, 0u);
    EXPECT_EQ(d.Files.size(), 3u);
}

// The folder tree of the cases the processor must get right, as one table
// of paths below the volume.
TEST(NtfsProcessor, FolderTreeCases) {
    TDisk disk(16384);
    uint32_t sector = 100;
    auto put = [&](const TRecordSpec& S) {
        disk.Put(sector, S);
        sector += 2;
    };
    // $MFT at 100 (its data over the records) and $Volume as record 3.
    TRecordSpec mft = FileSpec(u"$MFT", 5, 0);
    mft.ResidentSize = -1;
    mft.Runs = {{100, 8000}};
    mft.Size = 8000 * 512;
    put(mft);
    sector = 106;
    TRecordSpec vol = FileSpec(u"$Volume", 5, 3);
    vol.ResidentSize = -1;
    vol.VolumeName = u"Data";
    put(vol);
    sector = 140;
    put(FileSpec(u"top.txt", 5, 20));
    put(FolderSpec(u"docs", 30));
    put(FileSpec(u"in docs.txt", 30, 31));
    // A parent whose sequence number is off is taken all the same.
    TRecordSpec offSeq = FileSpec(u"off seq.txt", 30, 32);
    offSeq.ParentSeq = 7;
    put(offSeq);
    put(FileSpec(u"orphan a", 700, 40));
    put(FileSpec(u"orphan b", 700, 41));
    put(FileSpec(u"lone orphan", 800, 42));
    put(FolderSpec(u"A", 50, 51));
    put(FolderSpec(u"B", 51, 50));
    TRecordSpec noName0;
    noName0.SelfNo = 60;
    noName0.ResidentSize = 0;
    put(noName0);
    TRecordSpec noName10 = noName0;
    noName10.SelfNo = 61;
    noName10.ResidentSize = 10;
    put(noName10);
    TRecordSpec delFolder = FolderSpec(u"gone", 70);
    delFolder.InUse = false;
    put(delFolder);
    put(FileSpec(u"below gone.txt", 70, 71));
    TRecordSpec live = FileSpec(u"live.bin", 5, 80);
    live.ResidentSize = -1;
    live.Runs = {{1000, 1}};
    live.Size = 512;
    put(live);
    TRecordSpec dead = live;
    dead.Name = u"dead.bin";
    dead.SelfNo = 81;
    dead.InUse = false;
    put(dead);
    disk.Scan();

    TNTFSPartitionInfo p = disk.Candidate(NTFS_PRT_USE_MFT);
    p.FMFT = 100;
    bool cancel = false;
    auto files = RunAll(disk, p, cancel);
    const std::vector<std::string> l = ListVolume(*files);
    const std::vector<std::string> want = {
        "2 NTFS(Data)/",
        "2 NTFS(Data)/Unknown Files/ U",
        "2 NTFS(Data)/Unknown Files/A/ U",
        "2 NTFS(Data)/Unknown Files/A/B/ U",
        "2 NTFS(Data)/Unknown Files/Dir1/ U",
        "2 NTFS(Data)/Unknown Files/Dir1/orphan a U",
        "2 NTFS(Data)/Unknown Files/Dir1/orphan b U",
        "2 NTFS(Data)/Unknown Files/Unnamed_1 U",
        "2 NTFS(Data)/Unknown Files/lone orphan U",
        "2 NTFS(Data)/dead.bin D X",
        "2 NTFS(Data)/docs/",
        "2 NTFS(Data)/docs/in docs.txt",
        "2 NTFS(Data)/docs/off seq.txt",
        "2 NTFS(Data)/gone/ D",
        "2 NTFS(Data)/gone/below gone.txt D",
        "2 NTFS(Data)/live.bin XD",
        "2 NTFS(Data)/top.txt",
    };
    EXPECT_EQ(l, want);

    // The volume keeps the clusters in use: the live file's, the records'.
    ASSERT_EQ(files->GetChildrensCount(), 1);
    auto* volume = dynamic_cast<TSR_NTFSVolume*>(files->GetChildren(0));
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(volume->FPartitionNumber, 2);
}

TEST(NtfsProcessor, RootNameWithoutLabel) {
    TDisk disk;
    disk.Put(100, FileSpec(u"x.txt", 5, 20));
    disk.Scan();
    TNTFSPartitionInfo p = disk.Candidate();
    bool cancel = false;
    auto files = RunAll(disk, p, cancel);
    EXPECT_EQ(ListVolume(*files), (std::vector<std::string>{"2 NTFS/", "2 NTFS/x.txt"}));
}

// 301 lost items fill "Files 1" and start "Files 2"; 200 need one bucket,
// which is dissolved.
TEST(NtfsProcessor, LostItemsInBuckets) {
    for (int n : {301, 200}) {
        SCOPED_TRACE(n);
        TDisk disk(4096);
        for (int i = 0; i < n; ++i) disk.Put(100 + 2 * uint32_t(i), FileSpec(u"f" + AnsiToWide(std::to_string(i)), 900 + 2 * uint32_t(i), 20 + uint32_t(i)));
        disk.Scan();
        TNTFSPartitionInfo p = disk.Candidate();
        bool cancel = false;
        auto files = RunAll(disk, p, cancel);
        const auto l = ListVolume(*files);
        std::map<std::string, int> perFolder;
        for (const std::string& line : l)
            if (line.back() == 'U' && line[line.size() - 3] != '/') perFolder[line.substr(0, line.rfind('/'))]++;
        if (n == 301)
            EXPECT_EQ(perFolder, (std::map<std::string, int>{{"2 NTFS/Unknown Files/Files 1", 300},
                                                             {"2 NTFS/Unknown Files/Files 2", 1}}));
        else
            EXPECT_EQ(perFolder, (std::map<std::string, int>{{"2 NTFS/Unknown Files", 200}}));
    }
}

// Folders whose ancestors loop above them, and a chain of 100,000 nested
// folders, end in the tree without a hang or a deep call stack.
TEST(NtfsProcessor, CyclesAboveAFolderAndDeepChains) {
    {
        TDisk disk;
        disk.Put(100, FolderSpec(u"X", 10, 11));
        disk.Put(102, FolderSpec(u"A", 11, 12));
        disk.Put(104, FolderSpec(u"B", 12, 11));
        disk.Scan();
        TNTFSPartitionInfo p = disk.Candidate();
        bool cancel = false;
        auto files = RunAll(disk, p, cancel);
        EXPECT_EQ(ListVolume(*files), (std::vector<std::string>{"2 NTFS/", "2 NTFS/Unknown Files/ U",
                                                                "2 NTFS/Unknown Files/A/ U",
                                                                "2 NTFS/Unknown Files/A/B/ U",
                                                                "2 NTFS/Unknown Files/A/X/ U"}));
    }
    {
        constexpr uint32_t depth = 100000;
        TDisk disk(2 * depth + 200);
        for (uint32_t i = 0; i < depth; ++i) disk.Put(100 + 2 * i, FolderSpec(u"d", 20 + i, i == 0 ? 5 : 19 + i));
        // One file at the bottom, its two clusters past the records.
        constexpr uint32_t dataLcn = 2 * depth + 150;
        TRecordSpec bottom = FileSpec(u"bottom.bin", 19 + depth, 20 + depth);
        bottom.ResidentSize = -1;
        bottom.Runs = {{dataLcn, 2}};
        bottom.Size = 1000;
        disk.Put(100 + 2 * depth, bottom);
        disk.Scan();
        TNTFSPartitionInfo p = disk.Candidate();
        bool cancel = false;
        auto files = RunAll(disk, p, cancel);
        ASSERT_EQ(files->GetChildrensCount(), 1);
        TStaticLeaf* node = files->GetChildren(0);
        uint32_t levels = 0;
        while (auto* t = dynamic_cast<TStaticTree*>(node)) {
            if (t->GetChildrensCount() == 0) break;
            node = t->GetChildren(0);
            ++levels;
        }
        EXPECT_EQ(levels, depth + 2);  // the root folder, the chain and the file

        // What a session asks of the volume walks the whole depth on a
        // thread stack of an ordinary size.
        auto* volume = dynamic_cast<TSR_Volume*>(files->GetChildren(0));
        ASSERT_NE(volume, nullptr);
        int64_t longest = 0, largest = 0;
        bool encrypted = true;
        std::vector<TSL_File*> found;
        qntest::RunOnStack(8 << 20, [&] {
            volume->GetRootFolder()->ChangeSelection(true, false);
            longest = volume->GetMaxPathSelected();
            largest = volume->GetMaxFileSizeSelected();
            encrypted = volume->GetEncryptedFilesSelected();
            volume->FindItemsThatIntersectWithRunList({{dataLcn + 1, 1}}, nullptr,
                                                      [&](TSL_File* F, void*) { found.push_back(F); });
            volume->GetRootFolder()->ChangeSelection(false, false);
        });
        WideString rootName;
        volume->GetRootFolder()->GetName(rootName);
        // Each level adds "d" and a separator; the file its name.
        EXPECT_EQ(longest, int64_t(rootName.size()) + 1 + 2 * int64_t(depth) + 10);
        EXPECT_EQ(largest, 1000);
        EXPECT_FALSE(encrypted);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(static_cast<TStaticLeaf*>(found[0]), node);
        EXPECT_EQ(volume->GetRootFolder()->GetCFilesCount(), 0u);
    }
}

// Records that lie: extension records naming each other as base, an $MFT
// run list past the volume, a number beyond the $MFT, two folders with one
// number. Every record ends in the tree once or is dropped.
TEST(NtfsProcessor, LyingRecordsArePlacedOnceOrDropped) {
    TDisk disk;
    TRecordSpec mft = FileSpec(u"$MFT", 5, 0);
    mft.ResidentSize = -1;
    mft.Runs = {{1, 0x7FFFFFF0}};  // far past the volume
    mft.Size = 1 << 20;
    disk.Put(100, mft);
    TRecordSpec ringA, ringB;
    ringA.Base = 600, ringA.BaseSeq = 1, ringA.SelfNo = 601, ringA.ResidentSize = 4;
    ringB.Base = 601, ringB.BaseSeq = 1, ringB.SelfNo = 600, ringB.ResidentSize = 4;
    ringA.AttrList = ringB.AttrList = true;
    disk.Put(200, ringA);
    disk.Put(202, ringB);
    disk.Put(204, FolderSpec(u"twin1", 64));
    disk.Put(206, FolderSpec(u"twin2", 64));
    disk.Put(208, FileSpec(u"child", 64, 65));
    disk.Put(210, FolderSpec(u"far", 0x7FFFFFFF));
    disk.Put(212, FileSpec(u"far child", 0x7FFFFFFF, 66));
    disk.Scan();
    for (bool filter : {false, true}) {
        SCOPED_TRACE(filter);
        TNTFSPartitionInfo p = disk.Candidate(NTFS_PRT_USE_MFT | (filter ? NTFS_PRT_USE_MFT_FILTER : 0));
        p.FMFT = 100;
        bool cancel = false;
        auto files = RunAll(disk, p, cancel);
        const auto l = ListVolume(*files);
        std::multiset<std::string> names;
        for (const std::string& line : l) names.insert(line.substr(line.rfind('/', line.size() - 2) + 1));
        for (const char* n : {"twin1/", "twin2/", "child", "far/", "far child", "Unnamed_1 U", "Unnamed_2 U"})
            EXPECT_EQ(names.count(n) + names.count(std::string(n) + " U"), 1u) << n;
        // The child sits under one of the twins.
        const bool underTwin = Has(l, "2 NTFS/twin1/child") || Has(l, "2 NTFS/twin2/child");
        EXPECT_TRUE(underTwin);
    }
}

// A drive item that ends inside its volume (an image cut short): the
// candidate's clusters stop at the item's end, the boot record at the
// volume's start (or the candidate's own) tells where the volume ends. A
// record with runs past the item's end but inside the volume stays, its
// stream marked corrupted; runs past the volume's end, or past what 32-bit
// sectors reach, still drop their record, and so does every run past the
// item's end when boot records are not used or the boot sector is not the
// candidate's.
TEST(NtfsProcessor, RunsPastTheDriveEndInsideTheVolumeKeepTheirRecord) {
    enum TBoot { kOnDisk, kOtherClusterSize, kOtherMFT, kCandidates, kNone };
    struct Row {
        const char* Name;
        TBoot Boot;
        uint64_t BootSectors;
        bool UseBootRecords;
        std::set<std::u16string> Kept, Corrupted;
    } rows[] = {
        {"boot sector", kOnDisk, 16000, true, {u"inside", u"past the drive"}, {u"past the drive"}},
        {"candidate's boot record", kCandidates, 16000, true, {u"inside", u"past the drive"}, {u"past the drive"}},
        {"boot records not used", kOnDisk, 16000, false, {u"inside"}, {}},
        {"another cluster size", kOtherClusterSize, 16000, true, {u"inside"}, {}},
        {"another $MFT", kOtherMFT, 16000, true, {u"inside"}, {}},
        {"no boot record", kNone, 0, true, {u"inside"}, {}},
        {"boot smaller than the drive", kOnDisk, 4000, true, {u"inside"}, {}},
        {"past 32-bit sectors", kOnDisk, uint64_t(1) << 40, true,
         {u"inside", u"past the drive", u"past the volume"}, {u"past the drive", u"past the volume"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        TDisk disk;
        if (row.Boot != kNone && row.Boot != kCandidates) {
            Bytes boot(512);
            boot[0] = 0xEB, boot[1] = 0x52, boot[2] = 0x90;
            std::copy_n("NTFS    ", 8, boot.begin() + 3);
            PutLE16(&boot[11], 512);
            boot[13] = row.Boot == kOtherClusterSize ? 2 : 1;
            boot[21] = 0xF8;
            PutLE64(&boot[40], row.BootSectors);
            PutLE64(&boot[48], row.Boot == kOtherMFT ? 40 : 16);
            PutLE64(&boot[56], 2);
            boot[64] = 0xF6;
            PutLE16(&boot[510], 0xAA55);
            disk.Put(0, boot);
        }
        auto file = [](const std::u16string& Name, uint32_t SelfNo, TRunList Runs) {
            TRecordSpec s = FileSpec(Name, 5, SelfNo);
            s.Runs = std::move(Runs);
            for (const TRunListRecord& r : s.Runs) s.Size += int64_t(r.Size) * 512;
            return s;
        };
        disk.Put(1000, file(u"inside", 64, {{100, 10}}));
        disk.Put(1002, file(u"past the drive", 65, {{200, 4}, {8100, 400}}));
        disk.Put(1004, file(u"past the volume", 66, {{15990, 100}}));
        disk.Put(1006, file(u"past 32 bits", 67, {{0xFFFFFF00u, 0x200}}));
        disk.Scan();
        TNTFSPartitionInfo p = disk.Candidate(NTFS_PRT_USE_MFT);
        p.FMFT = 16;
        if (row.Boot == kCandidates) {
            p.FFlags |= 1;
            p.FBoot.SectPerCluster = 1;
            p.FBoot.TotalSectors = int64_t(row.BootSectors);
        }
        TNTFSProcessor proc;
        bool cancel = false;
        proc.SelectNTFSandRAWPartitions({&p});
        proc.ReadFileRecords(disk.Stream(), disk.Result(), cancel, {});
        proc.FindFileRecordSize(row.UseBootRecords, 512);
        proc.FindMFTFileRecordNumbers(disk.Stream(), disk.Result(), cancel, {});
        proc.LinkExtFileRecordsToOwners(cancel, {});
        proc.CustomizeDataStreams(512, cancel, {});
        std::set<std::u16string> kept, corrupted;
        for (const TNTFSFileReader* r : proc.Partitions()[0].Files) {
            kept.insert(r->GetName());
            if (r->GetFlags() & NTFS_FILE_HAS_CORRUPTED_STREAM) corrupted.insert(r->GetName());
        }
        EXPECT_EQ(kept, row.Kept);
        EXPECT_EQ(corrupted, row.Corrupted);
    }
}

// A cancel at the first report of each step leaves no volume, and the
// leak check of the test run finds no reader left.
TEST(NtfsProcessor, CancelInEachStep) {
    TDisk disk;
    disk.Put(100, FolderSpec(u"docs", 30));
    disk.Put(102, FileSpec(u"a.txt", 30, 31));
    TRecordSpec attr = FileSpec(u"b.txt", 30, 32);
    attr.AttrList = true;
    disk.Put(104, attr);
    TRecordSpec ext;
    ext.Base = 32, ext.BaseSeq = 1, ext.ResidentSize = 3, ext.StreamName = u"s";
    disk.Put(106, ext);
    disk.Put(108, FileSpec(u"lost", 900, 33));
    disk.Scan();
    for (int32_t code : {EP_FILES_NTFS_READING_FILES, EP_FILES_NTFS_SEARCHING_SELFNUMBERS,
                         EP_FILES_NTFS_PROCESSING_EXT_RECORDS, EP_FILES_NTFS_PROCESSING_DATASTREAMS,
                         EP_FILES_NTFS_BUILDING_FILES_TREE, EP_FILES_NTFS_SEARCHING_CROSSLINKS,
                         EP_FILES_NTFS_SORTING_FILES}) {
        for (int at : {0, 1}) {
            SCOPED_TRACE(std::to_string(code) + " at " + std::to_string(at));
            TNTFSPartitionInfo p = disk.Candidate();
            bool cancel = false;
            std::vector<int32_t> seen;
            int calls = 0;
            auto progress = [&](int32_t Code, int64_t Max, int64_t Pos, const std::string&, bool& C) {
                seen.push_back(Code);
                EXPECT_LE(Pos, Max);
                if (Code == code && calls++ == at) C = true;
            };
            auto files = NewStatic<TStaticRoot>();
            TNTFSProcessor proc;
            proc.ProcessNTFSPartitions(files.get(), disk.Stream(), cancel, progress, 0, {&p}, true, &disk.Result());
            EXPECT_TRUE(cancel);
            EXPECT_TRUE(proc.Partitions().empty());
            // The step is the last one reported.
            EXPECT_EQ(seen.back(), code);
            if (code != EP_FILES_NTFS_SORTING_FILES || at == 0) EXPECT_EQ(files->GetChildrensCount(), 0);
        }
    }
}

// The clusters in use: deleted files' apart, the live files' joined with
// the FILE records' and the system files' clusters.
TEST(NtfsProcessor, LayoutsOfUsedClusters) {
    TDisk disk;
    TRecordSpec mft = FileSpec(u"$MFT", 5, 0);
    mft.ResidentSize = -1;
    mft.Runs = {{100, 200}};
    mft.Size = 200 * 512;
    disk.Put(100, mft);
    TRecordSpec live = FileSpec(u"live.bin", 5, 40);
    live.ResidentSize = -1;
    live.Runs = {{1000, 1}, {1001, 3}};
    live.Size = 4 * 512;
    disk.Put(140, live);
    TRecordSpec dead = FileSpec(u"dead.bin", 5, 41);
    dead.ResidentSize = -1;
    dead.InUse = false;
    dead.Runs = {{2000, 2}};
    dead.Size = 1024;
    disk.Put(142, dead);
    disk.Put(400, FileSpec(u"outside the $MFT", 5, 42));
    disk.Scan();
    TNTFSPartitionInfo p = disk.Candidate(NTFS_PRT_USE_MFT);
    p.FMFT = 100;
    TNTFSProcessor proc;
    bool cancel = false;
    proc.SelectNTFSandRAWPartitions({&p});
    proc.ReadFileRecords(disk.Stream(), disk.Result(), cancel, {});
    TNTFSPrtData& d = proc.Partitions()[0];
    EXPECT_EQ(d.SFilesLayout, (TRunList{{100, 200}}));
    EXPECT_EQ(d.MFTLayout, (TRunList{{100, 2}, {140, 4}, {400, 2}}));
    proc.FindFileRecordSize(true, 512);
    proc.FindMFTFileRecordNumbers(disk.Stream(), disk.Result(), cancel, {});
    proc.LinkExtFileRecordsToOwners(cancel, {});
    proc.CustomizeDataStreams(512, cancel, {});
    proc.BuildTree(cancel, {});
    proc.SearchCrosslinks(cancel, {});
    EXPECT_EQ(d.DFilesLayout, (TRunList{{2000, 2}}));
    EXPECT_EQ(d.NFilesLayout, (TRunList{{100, 200}, {400, 2}, {1000, 4}}));
    EXPECT_TRUE(d.MFTLayout.empty());
    EXPECT_TRUE(d.SFilesLayout.empty());
}
