// Raw file placement on a small volume: the three passes and what each kind
// of item becomes, the end of files of unknown length at the next item,
// sparse tails, the known-file skip, sub-types and names, grouping into
// folders of 400, lying items, progress and cancel; the placement steps and
// the cluster-ordered raw-item index.
#include <gtest/gtest.h>

#include "engine/files/QnRawFilesProcessing.h"
#include "engine/recognizers/RMP3.h"
#include "platform/CodePages.h"
#include "RawFilesFixture.h"

using namespace rawtest;

namespace {

// Cluster 0 at sector 100, 8 sectors of 512 bytes per cluster.
constexpr uint32_t Zero = 100, Spc = 8, Bps = 512, Bpc = Spc * Bps;
// The first sector of a cluster, counted from cluster 0 at sector 100: cluster 10 gives 100 + 10 *
// 8 = 180. Items are given by sector while run lists count clusters, so the tests convert through
// this.
constexpr uint32_t SectorOf(uint32_t Cluster) { return Zero + Cluster * Spc; }

// What a test may vary about the volume. By default 99 is the last cluster, nothing is busy, and
// the largest raw file size of 1 GiB lies far above the 400 KiB volume, so it bounds no file
// unless a test lowers it.
struct TVolume {
    uint32_t Clusters = 100;
    TRunList Busy;
    int64_t MaxRawFileSize = int64_t(1) << 30;
    // Left empty except where a test plays the part of a file system that already knows some
    // files.
    TIsStartClusterOfFile Known;
    TStream64* Disk = nullptr;
};

// The processor's results copied out in its own order, so that a file's Folder still works as an
// index into Folders.
struct TPlaced {
    std::vector<TRawFile> Files;
    std::vector<TRawFolder> Folders;
    // The file whose run list starts at Cluster.
    const TRawFile* At(uint32_t Cluster) const {
        // The empty check guards RunList[0]. The pointer returned points into Files, so it holds
        // as long as this object does, and it is null when no file starts at the cluster.
        for (const TRawFile& f : Files)
            if (!f.RunList.empty() && f.RunList[0].LCN == Cluster) return &f;
        return nullptr;
    }
};

// Runs one whole placement without progress or cancelling and collects the results. The checks
// inside are EXPECT, because gtest's ASSERT needs a function returning void; a failed read
// therefore still adds an entry, which keeps the indices in step with the processor's.
TPlaced Place(TRawFilesFixture& F, const TVolume& V) {
    TRawFilesProcessor p;
    bool cancel = false;
    p.Process(Zero, Spc, Bps, V.Clusters, V.Busy, F.Root(), V.Disk, V.MaxRawFileSize, V.Known, nullptr, cancel);
    TPlaced out;
    for (int32_t i = 0; i < p.GetFilesCount(); ++i) {
        TRawFile file;
        EXPECT_TRUE(p.GetFiles(i, file));
        out.Files.push_back(file);
    }
    for (int32_t i = 0; i < p.GetFoldersCount(); ++i) {
        TRawFolder folder;
        EXPECT_TRUE(p.GetFolder(i, folder));
        out.Folders.push_back(folder);
    }
    return out;
}

}  // namespace

TEST(RawFilesPlacement, KnownLengthsInPassOneAndTwo) {
    TPlainChecker a("Type A", ".AAA.");
    // The busy run {10, 2} in the fourth case holds the start and does not push the file on:
    // clusters 10 to 13 are taken and just the later busy cluster 14 is stepped over. In the last
    // case clusters 40 to 49 hold half of the twenty, and the other ten become a run with LCN 0,
    // which marks it as sparse.
    const struct {
        const char* what;
        int64_t length;
        TRunList busy;
        TRunList runs;
        bool sparse;
    } cases[] = {
        {"exactly one cluster: pass 1 takes it as it lies", Bpc, {{10, 5}}, {{10, 1}}, false},
        {"no length at all is one cluster too", 0, {}, {{10, 1}}, false},
        {"one byte more: pass 2 lays it over free clusters", Bpc + 1, {{11, 5}}, {{10, 1}, {16, 1}}, false},
        {"a start cluster already busy still starts the file", 5 * Bpc, {{10, 2}, {14, 1}}, {{10, 4}, {15, 1}}, false},
        {"past the free clusters: a sparse tail for the rest", 20 * Bpc, {{50, 50}}, {{40, 10}, {0, 10}}, true},
    };
    for (const auto& c : cases) {
        TRawFilesFixture f;
        // The item is put where the expected run list begins, so the first run of a case decides
        // both its input and its result.
        const uint32_t cluster = c.runs[0].LCN;
        f.Add(f.AddType(a), WithLength(SectorOf(cluster), c.length));
        TVolume v;
        v.Busy = c.busy;
        const TPlaced placed = Place(f, v);
        ASSERT_EQ(placed.Files.size(), 1u) << c.what;
        EXPECT_EQ(placed.Files[0].RunList, c.runs) << c.what;
        EXPECT_EQ(placed.Files[0].Size, c.length) << c.what;
        EXPECT_EQ(placed.Files[0].Sparse, c.sparse) << c.what;
        // A checker made without a number of sub-types leaves -1 here.
        EXPECT_EQ(placed.Files[0].SubType, -1);
    }

    // Pass 1 comes first: the one-cluster item above takes its cluster
    // before the longer item below is laid out.
    TRawFilesFixture f;
    TSR_RawFileType* t = f.AddType(a);
    // 4097 bytes need two clusters. Cluster 11 would be the natural second one, but the 100-byte
    // item starts there, so the file goes on at 12.
    f.Add(t, WithLength(SectorOf(10), Bpc + 1));
    f.Add(t, WithLength(SectorOf(11), 100));
    const TPlaced placed = Place(f, {});
    ASSERT_EQ(placed.Files.size(), 2u);
    EXPECT_EQ(placed.At(10)->RunList, (TRunList{{10, 1}, {12, 1}}));
    EXPECT_EQ(placed.At(11)->RunList, (TRunList{{11, 1}}));
}

TEST(RawFilesPlacement, UnknownLengthsEndAtTheNextItem) {
    TPlainChecker a("Type A", ".AAA."), b("Type B", ".BBB.");
    // The two items are of different types, so the next item ends a file whatever its type. In the
    // second case 3 * 4096 - 100 = 12188 bytes round up to three clusters. In the third the lower
    // file takes 10, 11 and 14 to 19, and the upper one stops at 89 because 90 to 99 are busy.
    const struct {
        const char* what;
        int64_t maxSize;
        TRunList busy;
        TRunList low, high;
    } cases[] = {
        {"the lower ends at the next item, the highest at the volume end", int64_t(1) << 30, {}, {{10, 10}}, {{20, 80}}},
        {"both end at the largest raw file size", 3 * Bpc - 100, {}, {{10, 3}}, {{20, 3}}},
        {"busy clusters are stepped over", int64_t(1) << 30, {{12, 2}, {90, 10}}, {{10, 2}, {14, 6}}, {{20, 70}}},
    };
    for (const auto& c : cases) {
        TRawFilesFixture f;
        f.Add(f.AddType(a), BeginningOnly(SectorOf(10)));
        f.Add(f.AddType(b), BeginningOnly(SectorOf(20)));
        TVolume v;
        v.Busy = c.busy;
        v.MaxRawFileSize = c.maxSize;
        const TPlaced placed = Place(f, v);
        ASSERT_EQ(placed.Files.size(), 2u) << c.what;
        EXPECT_EQ(placed.At(10)->RunList, c.low) << c.what;
        EXPECT_EQ(placed.At(20)->RunList, c.high) << c.what;
        // Never a sparse tail; the size is that of the clusters.
        for (const TRawFile& file : placed.Files) {
            EXPECT_FALSE(file.Sparse) << c.what;
            // With no length to go by, the size is counted back from the runs: ten clusters make
            // 40960 bytes, with no rounding to a smaller figure.
            uint64_t n = 0;
            for (const TRunListRecord& r : file.RunList) n += r.Size;
            EXPECT_EQ(file.Size, int64_t(n) * Bpc) << c.what;
        }
    }

    // Items off a cluster boundary and items at or below cluster 0 are not
    // placed, and do not end the files below them.
    TRawFilesFixture f;
    TSR_RawFileType* t = f.AddType(a);
    f.Add(t, BeginningOnly(Zero));
    f.Add(t, BeginningOnly(SectorOf(10)));
    // Sector 223 lies three sectors into cluster 15. Had it ended the file below, the result would
    // be {10, 5} and not {10, 90}, which reaches the last cluster, 99.
    f.Add(t, BeginningOnly(SectorOf(15) + 3));
    f.Add(t, BeginningOnly(SectorOf(100)));  // beyond the volume
    const TPlaced placed = Place(f, {});
    ASSERT_EQ(placed.Files.size(), 1u);
    EXPECT_EQ(placed.Files[0].RunList, (TRunList{{10, 90}}));
}

TEST(RawFilesPlacement, StartsOfKnownFilesArePassedOver) {
    // The list holds extensions between dots and is matched by whole entries without regard to
    // case. A plain text search would not do: "", "." and ".AA" all occur within ".AAA.AA2." and
    // would wrongly count as matches.
    TPlainChecker a("Type A", ".AAA.AA2."), b("Type B", ".BBB.");
    const struct {
        const char* what;
        std::string ext;
        bool placed;
    } cases[] = {
        {"matching extension", ".aaa", false},
        {"second extension of the list", ".AA2", false},
        {"another type's extension", ".bbb", true},
        // A known file without extension, or with a part of one, names no
        // entry of the list.
        {"no extension", "", true},
        {"a dot only", ".", true},
        {"part of an entry", ".AA", true},
    };
    for (const auto& c : cases) {
        TRawFilesFixture f;
        TSR_RawFileType* t = f.AddType(a);
        f.Add(t, BeginningOnly(SectorOf(5)));
        f.Add(t, BeginningOnly(SectorOf(10)));
        TVolume v;
        // The extension is filled in for whichever cluster is asked about, but the return value
        // says that a known file starts at 10 alone, so the item at 5 is placed in each case. The
        // capture by reference is fine, as Place finishes within the loop round.
        v.Known = [&](uint32_t Cluster, std::string& Ext) {
            Ext = c.ext;
            return Cluster == 10;
        };
        const TPlaced placed = Place(f, v);
        EXPECT_EQ(placed.At(10) != nullptr, c.placed) << c.what;
        // The item below ends at a passed-over item as well.
        ASSERT_NE(placed.At(5), nullptr) << c.what;
        // Clusters 5 to 9. Passing over the item at 10 drops its file but not its role as a
        // boundary; without that the lower file would run on into the known one.
        EXPECT_EQ(placed.At(5)->RunList, (TRunList{{5, 5}})) << c.what;
    }
}

TEST(RawFilesPlacement, RunListItems) {
    TPlainChecker a("Type A", ".AAA.");
    // Offsets in bytes, as the recognisers give them.
    const struct {
        const char* what;
        int64_t length;
        // Each run is its offset in the file, its first sector and its count of sectors. A gap
        // between the offsets of two runs is a hole: runs at file clusters 0 and 4 to 5 leave file
        // clusters 1 to 3 to be found.
        std::vector<TRawItemRunListRecord> runs;
        TRunList busy;
        // In the third case the free clusters between the runs are 13, 14, 18 and 19, and the
        // three needed are 13, 14 and 18. In the fifth there is none free between 10 and 14, so
        // the two missing ones are 12 and 13, directly below the later run, although they are
        // busy.
        TRunList result;
        bool sparse;
    } cases[] = {
        {"all clusters known: taken as mapped", 5 * Bpc,
         {{0, SectorOf(10), 3 * Spc}, {3 * Bpc, SectorOf(30), 2 * Spc}}, {}, {{10, 3}, {30, 2}}, false},
        {"fewer clusters than the length: continued over free clusters past a busy one", 5 * Bpc,
         {{0, SectorOf(10), 2 * Spc}}, {{12, 1}}, {{10, 2}, {13, 3}}, false},
        {"a hole between runs filled with the free clusters between them", 6 * Bpc,
         {{0, SectorOf(10), Spc}, {4 * Bpc, SectorOf(20), 2 * Spc}}, {{11, 2}, {15, 3}},
         {{10, 1}, {13, 2}, {18, 1}, {20, 2}}, false},
        {"more free clusters than the hole: the middle ones left out", 4 * Bpc,
         {{0, SectorOf(10), Spc}, {2 * Bpc, SectorOf(20), 2 * Spc}}, {{12, 2}, {15, 2}},
         {{10, 2}, {20, 2}}, false},
        {"fewer free clusters than the hole: taken right below the later run", 5 * Bpc,
         {{0, SectorOf(10), Spc}, {3 * Bpc, SectorOf(14), 2 * Spc}}, {{11, 3}},
         {{10, 1}, {12, 4}}, false},
        {"continued past the volume end: a sparse tail", 5 * Bpc,
         {{0, SectorOf(98), 2 * Spc}}, {}, {{98, 2}, {0, 3}}, true},
        {"unknown length: up to the next item or the largest size", 0,
         {{0, SectorOf(10), 2 * Spc}}, {{14, 2}}, {{10, 4}, {16, 84}}, false},
    };
    for (const auto& c : cases) {
        TRawFilesFixture f;
        f.AddRuns(f.AddType(a), c.length, c.runs);
        TVolume v;
        v.Busy = c.busy;
        const TPlaced placed = Place(f, v);
        ASSERT_EQ(placed.Files.size(), 1u) << c.what;
        EXPECT_EQ(placed.Files[0].RunList, c.result) << c.what;
        EXPECT_EQ(placed.Files[0].Sparse, c.sparse) << c.what;
        // Length 0 means unknown, so the size follows from the clusters reached: 10 to 13 and 16
        // to 99, which is 4 + 84 = 88.
        EXPECT_EQ(placed.Files[0].Size, c.length > 0 ? c.length : int64_t(88) * Bpc) << c.what;
    }
}

TEST(RawFilesPlacement, LyingItemsAreRejectedOrBounded) {
    TPlainChecker a("Type A", ".AAA.");
    // A case has either an item of its own or a run list. In each run list the first run is good
    // and the second is not, which shows that one bad run rejects the whole item rather than being
    // dropped from it.
    const struct {
        const char* what;
        TRawItem item;
        // The run at SectorOf(20) + 3 claims file sector 1 while lying three sectors into its
        // cluster, so the cluster would have to begin at file sector -2. The run at cluster 99 is
        // two clusters long and ends one past the volume.
        std::vector<TRawItemRunListRecord> runs;
    } cases[] = {
        {"a length of 2^40", WithLength(SectorOf(10), int64_t(1) << 40), {}},
        {"a negative length", WithLength(SectorOf(10), -5), {}},
        {"runs past the volume", {}, {{0, SectorOf(10), Spc}, {Bpc, SectorOf(99), 2 * Spc}}},
        {"a run below cluster 0", {}, {{0, SectorOf(10), Spc}, {Bpc, 20, Spc}}},
        {"a run at cluster 0, which reads as a sparse run", {}, {{0, SectorOf(10), Spc}, {Bpc, Zero, Spc}}},
        {"a run starting before its cluster by more than its offset", {},
         {{0, SectorOf(10), Spc}, {Bps, SectorOf(20) + 3, Spc}}},
        {"an offset not a whole number of sectors", {}, {{0, SectorOf(10), Spc}, {Bpc + 7, SectorOf(20), Spc}}},
        {"an offset larger than the file", {}, {{0, SectorOf(10), Spc}, {0x7FFFF000, SectorOf(20), Spc}}},
    };
    for (const auto& c : cases) {
        TRawFilesFixture f;
        TSR_RawFileType* t = f.AddType(a);
        if (c.runs.empty())
            f.Add(t, c.item);
        else
            f.AddRuns(t, 4 * Bpc, c.runs);
        EXPECT_TRUE(Place(f, {}).Files.empty()) << c.what;
    }

    // A kind-2 item of unknown length whose offset lies far beyond the
    // largest raw file size is not stretched over the volume either.
    TRawFilesFixture f;
    // The offset is 2147479552, about twice the largest raw file size of 1073741824 set by the
    // default volume.
    f.AddRuns(f.AddType(a), 0, {{0, SectorOf(10), Spc}, {0x7FFFF000, SectorOf(20), Spc}});
    EXPECT_TRUE(Place(f, {}).Files.empty());
}

TEST(RawFilesPlacement, Mp3RunOffsetsCountSectors) {
    TMP3Checker* mp3 = FindCheckerByClass<TMP3Checker>();
    // Stops here if no MP3 checker is registered, since the loop below dereferences the pointer.
    ASSERT_NE(mp3, nullptr);
    TPlainChecker plain("Type A", ".AAA.");
    // A run at file sector 16 (two clusters in): its offset in sectors for
    // MP3, in bytes for every other type.
    for (auto [checker, offset] : std::initializer_list<std::pair<TRawFileChecker*, uint32_t>>{
             {mp3, 2 * Spc}, {&plain, 2 * Bpc}}) {
        TRawFilesFixture f;
        // Both offsets mean the third cluster of the file: 16 sectors, or 8192 bytes. Reading the
        // 16 of MP3 as bytes would make it a broken sector offset, and the item would be rejected
        // like the lying ones above.
        f.AddRuns(f.AddType(*checker), 3 * Bpc, {{0, SectorOf(10), 2 * Spc}, {offset, SectorOf(40), Spc}});
        const TPlaced placed = Place(f, {});
        ASSERT_EQ(placed.Files.size(), 1u) << checker->Description();
        EXPECT_EQ(placed.Files[0].RunList, (TRunList{{10, 2}, {40, 1}})) << checker->Description();
    }
}

TEST(RawFilesPlacement, SubTypesNamesAndTakenClusters) {
    TPlainChecker typed("Typed", ".TYP.", 3);
    // Files found to be of sub-type 1 are to be left out of the results.
    typed.FUnselected = 1;
    // Clusters 10, 20 and 30 start files of sub-types 0, 1 and 2.
    std::vector<uint8_t> disk(size_t(SectorOf(100)) * Bps);
    // Writes the bytes at the start of a cluster; cluster 10 begins at byte 180 * 512 = 92160. As
    // the results below show, the test checker takes the first byte as the sub-type and the
    // following ones as the name.
    auto put = [&](uint32_t Cluster, std::initializer_list<uint8_t> Bytes) {
        std::copy(Bytes.begin(), Bytes.end(), disk.begin() + ptrdiff_t(SectorOf(Cluster)) * Bps);
    };
    put(10, {0, 'a', 'b'});
    put(20, {1, 'x'});
    put(30, {2});
    TMemoryStream64 stream(disk);
    TRawFilesFixture f;
    TSR_RawFileType* t = f.AddType(typed);
    f.Add(t, WithLength(SectorOf(10), 2 * Bpc));
    // Nothing is put at cluster 19, so its first byte is zero and the file counts as sub-type 0.
    // It needs a second cluster, and 20 and 21 have to be taken by then for it to go on at 22.
    f.Add(t, WithLength(SectorOf(19), 2 * Bpc));
    f.Add(t, WithLength(SectorOf(20), 2 * Bpc));
    f.Add(t, WithLength(SectorOf(30), 100));
    TVolume v;
    v.Disk = &stream;
    const TPlaced placed = Place(f, v);
    // The file of the unselected sub-type is left out, but its clusters stay
    // taken: the file below it steps over them.
    ASSERT_EQ(placed.Files.size(), 3u);
    EXPECT_EQ(placed.At(20), nullptr);
    EXPECT_EQ(placed.At(19)->RunList, (TRunList{{19, 1}, {22, 1}}));
    EXPECT_EQ(placed.At(10)->SubType, 0);
    EXPECT_EQ(placed.At(10)->FileName, u"ab");
    EXPECT_EQ(placed.At(30)->SubType, 2);
    // Folders per sub-type, named by the checker.
    std::vector<std::u16string> names;
    for (const TRawFolder& folder : placed.Folders) names.push_back(folder.Name);
    // Sub-type 1 gets no folder, as its one file was left out. The files at 10 and 19 share the
    // first folder.
    EXPECT_EQ(names, (std::vector<std::u16string>{u"Typed sub 0", u"Typed sub 2"}));
    EXPECT_EQ(placed.Folders[placed.At(30)->Folder].Name, u"Typed sub 2");
}

TEST(RawFilesPlacement, GroupsOfFourHundredFiles) {
    TPlainChecker a("Four hundred", ".A."), b("Four hundred one", ".B."), c("Eight hundred", ".C.");
    TRawFilesFixture f;
    // Starts at 1 because an item at cluster 0 is not placed. The counter runs on over the three
    // types, so the 1601 files lie at clusters 1 to 1601 and need a volume larger than the
    // default.
    uint32_t cluster = 1;
    for (auto [checker, count] : std::initializer_list<std::pair<TPlainChecker*, int>>{{&a, 400}, {&b, 401}, {&c, 800}}) {
        TSR_RawFileType* t = f.AddType(*checker);
        for (int i = 0; i < count; ++i) f.Add(t, WithLength(SectorOf(cluster++), 10));
    }
    TVolume v;
    v.Clusters = 2000;
    const TPlaced placed = Place(f, v);
    ASSERT_EQ(placed.Files.size(), 1601u);
    std::vector<std::pair<std::u16string, int32_t>> folders;
    for (const TRawFolder& folder : placed.Folders) folders.emplace_back(folder.Name, folder.ParentIndex);
    // The second number is the parent's place in this same list, -1 for a top folder. Up to 400
    // files stay directly in the folder of their type; the 401st brings in subfolders, the last of
    // which may hold a single file.
    EXPECT_EQ(folders, (std::vector<std::pair<std::u16string, int32_t>>{{u"Four hundred", -1},
                                                                         {u"Four hundred one", -1},
                                                                         {u"1-400", 1},
                                                                         {u"401-401", 1},
                                                                         {u"Eight hundred", -1},
                                                                         {u"1-400", 4},
                                                                         {u"401-800", 4}}));
    // Files numbered from 1 in each group, each in the folder of its number.
    std::map<int32_t, std::vector<int32_t>> byFolder;
    for (const TRawFile& file : placed.Files) byFolder[file.Folder].push_back(file.Index);
    // Folders 0, 2, 3, 5 and 6 hold files. Folders 1 and 4 are parents whose files are all in
    // their subfolders.
    ASSERT_EQ(byFolder.size(), 5u);
    EXPECT_EQ(byFolder[0].size(), 400u);
    EXPECT_EQ(byFolder[2].size(), 400u);
    EXPECT_EQ(byFolder[3], (std::vector<int32_t>{401}));
    // The front and back checks rest on the files coming out in the order of their numbers within
    // a folder.
    EXPECT_EQ(byFolder[5].front(), 1);
    EXPECT_EQ(byFolder[6].front(), 401);
    EXPECT_EQ(byFolder[6].back(), 800);
}

TEST(RawFilesPlacement, ProgressCancelAndNothingToDo) {
    TPlainChecker a("Type A", ".AAA."), off("Not for recovery", ".N.");
    // A type not meant for recovery takes no part at all: its item at 40 gives neither a file nor
    // a progress step.
    off.FForRecovery = false;
    TRawFilesFixture f;
    TSR_RawFileType* t = f.AddType(a);
    for (uint32_t c : {10u, 20u, 30u}) f.Add(t, BeginningOnly(SectorOf(c)));
    f.Add(f.AddType(off), BeginningOnly(SectorOf(40)));

    std::vector<std::pair<int64_t, int64_t>> reports;
    // Runs the same items again with fresh reports, cancelling when the given position is
    // reported; -1 matches no position and so lets the run finish. The volume needs no disk, since
    // a plain checker has no sub-type to read.
    auto run = [&](int64_t CancelAt, int64_t MaxSize) {
        reports.clear();
        TRawFilesProcessor p;
        bool cancel = false;
        p.Process(Zero, Spc, Bps, 100, {}, f.Root(), nullptr, MaxSize, nullptr,
                  [&](int32_t Step, int64_t Max, int64_t Position, const std::string& Comment, bool& Cancel) {
                      EXPECT_EQ(Step, 0);
                      EXPECT_TRUE(Comment.empty());
                      reports.emplace_back(Max, Position);
                      if (Position == CancelAt) Cancel = true;
                  },
                  cancel);
        return std::pair(p.GetFilesCount(), p.GetFoldersCount());
    };
    EXPECT_EQ(run(-1, 1 << 20), std::pair(3, 1));
    // Three passes over three items make nine steps, reported with positions 1 to 9 out of 9. The
    // item not for recovery would have made it twelve.
    ASSERT_EQ(reports.size(), 9u);
    EXPECT_EQ(reports.front(), std::pair(int64_t(9), int64_t(1)));
    EXPECT_EQ(reports.back(), std::pair(int64_t(9), int64_t(9)));
    // Cancelled in the third pass: the files placed so far stay, no folders.
    EXPECT_EQ(run(8, 1 << 20), std::pair(1, 0));
    // Position 8 is the second item of the third pass. Its report comes before the item is placed,
    // so one file exists when the cancel takes effect, and no report follows.
    EXPECT_EQ(reports.size(), 8u);
    // A largest raw file size of 0 ends the work before the first report.
    EXPECT_EQ(run(-1, 0), std::pair(0, 0));
    EXPECT_TRUE(reports.empty());
}

TEST(RawFilePlacementSteps, FreeSpaceAndFileLayout) {
    const TBusyClusters busy(TRunList{{20, 5}, {10, 5}, {12, 10}, {40, 2}});
    // The runs may come unsorted and overlapping: 20 to 24, 10 to 14 and 12 to 21 join into 10 to
    // 24.
    EXPECT_EQ(busy.Runs(), (TRunList{{10, 15}, {40, 2}}));
    TRunList free;
    // The end is exclusive: the last run stops at 44. The return value is the total of the runs, 5
    // + 15 + 3 = 23.
    EXPECT_EQ(TRawFilesProcessor::GetFreeSpaceRunList(5, 45, free, busy), 23u);
    EXPECT_EQ(free, (TRunList{{5, 5}, {25, 15}, {42, 3}}));
    EXPECT_EQ(TRawFilesProcessor::GetFreeSpaceRunList(12, 41, free, busy), 15u);
    // The list is replaced and not added to. The range starts inside one busy run and ends inside
    // another, and neither end leaves an empty run behind.
    EXPECT_EQ(free, (TRunList{{25, 15}}));
    EXPECT_EQ(TRawFilesProcessor::GetFreeSpaceRunList(30, 30, free, busy), 0u);
    EXPECT_TRUE(free.empty());

    // The volume has 50 clusters. With no limit given, what is missing at its end becomes a sparse
    // tail: 5 + 15 + 8 = 28 of 30 clusters leave {0, 2}. With a limit given the file is simply cut
    // short, even where that limit is read as the volume end, as in the fifth case with 22 of 30.
    const struct {
        uint32_t first, need, next;
        TRunList runs;
        bool sparse;
    } cases[] = {
        {5, 3, 0, {{5, 3}}, false},
        {5, 8, 0, {{5, 5}, {25, 3}}, false},
        {5, 30, 0, {{5, 5}, {25, 15}, {42, 8}, {0, 2}}, true},
        {5, 30, 30, {{5, 5}, {25, 5}}, false},
        // A limit not above the first cluster means the volume end.
        {26, 30, 26, {{26, 14}, {42, 8}}, false},
        {48, 5, 0, {{48, 2}, {0, 3}}, true},
        {5, 0, 0, {}, false},
    };
    for (const auto& c : cases) {
        // Both outputs start with wrong values, so a call that leaves either of them untouched
        // fails, also when no cluster is needed.
        TRunList runs{{99, 99}};
        bool sparse = !c.sparse;
        TRawFilesProcessor::BuildRAWFileRunList(c.first, c.need, sparse, runs, 50, c.next, busy);
        EXPECT_EQ(runs, c.runs) << c.first << " " << c.need << " " << c.next;
        EXPECT_EQ(sparse, c.sparse) << c.first << " " << c.need << " " << c.next;
    }
}

TEST(RawFilesIndex, PagesAndLaterRuns) {
    TRawFileListItem items[3];
    TPlainChecker a("Type A", ".AAA.");
    TRawFilesIndex index;
    index.AddItem(5, &a, &items[0]);
    // Later runs of item 0 wait for their clusters.
    index.AddPendingItem(0, &items[0], 30);
    // Pending runs may be added in any order, unlike the items here, which come by rising cluster.
    index.AddPendingItem(0, &items[0], 12);
    index.AddItem(12, &a, &items[1]);
    index.AddItem(20, &a, &items[2]);
    // Adding the item at 20 has brought in the run waiting for 12; the one for 30 still waits
    // until IndexDone puts it at the end.
    EXPECT_EQ(index.PendingCount(), 1);
    index.IndexDone();
    ASSERT_EQ(index.Count(), 5);
    // The second number is the position of the main item's record, -1 for a record that is itself
    // an item's start. At cluster 12 the item starting there comes before the later run of
    // another, and later runs carry no checker.
    const std::vector<std::pair<uint32_t, int32_t>> want{{5, -1}, {12, -1}, {12, 0}, {20, -1}, {30, 0}};
    for (int32_t i = 0; i < index.Count(); ++i) {
        EXPECT_EQ(index.GetItem(i)->Cluster, want[size_t(i)].first) << i;
        EXPECT_EQ(index.GetItem(i)->MainItem, want[size_t(i)].second) << i;
        EXPECT_EQ(index.GetItem(i)->Checker, want[size_t(i)].second == -1 ? &a : nullptr) << i;
    }
    EXPECT_EQ(index.GetItem(5), nullptr);
    EXPECT_EQ(index.GetItem(-1), nullptr);

    // Records never move while the index grows past a page.
    TRawFilesIndex big;
    big.AddItem(0, &a, &items[0]);
    TRawFilesIndexRecord* first = big.GetItem(0);
    // Fills three pages and begins a fourth. A pointer from GetItem must stay good throughout,
    // which a single growing array could not promise.
    for (uint32_t c = 1; c < 3 * TRawFilesIndex::PageSize + 5; ++c) big.AddItem(c, &a, &items[1]);
    EXPECT_EQ(big.GetItem(0), first);
    // Clusters were added from 0 without gaps, so each record's cluster equals its position, here
    // the second record of the third page.
    EXPECT_EQ(big.GetItem(2 * TRawFilesIndex::PageSize + 1)->Cluster, uint32_t(2 * TRawFilesIndex::PageSize + 1));
}
