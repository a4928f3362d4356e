// The FAT file layout on volumes made by mkfs.fat whose root entries and
// FAT chains the test writes: shared first clusters, deleted files running
// into live ones or off the volume's end, the lost high word of a FAT32
// cluster, and entries that lie.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "FatProcessorFixture.h"
#include "RawFilesFixture.h"
#include "engine/fat/FatTestSupport.h"

using namespace fatproc;

namespace {

class TCraftedVolume {
public:
    TCraftedVolume(int Bits, uint32_t KiB) {
        qntest::RunOrFail("cd " + qntest::ShellQuote(FDir.Path()) + " && mkfs.fat -C -F " + std::to_string(Bits) +
                          " -S 512 -s 1 -i 11223344 vol.img " + std::to_string(KiB) + " >/dev/null");
        Disk = qntest::ReadFileBytes(FDir.File("vol.img"));
        P = CandidateFromBoot(Disk, 0, 1);
    }
    // A root entry; Deleted marks it 0xE5 and leaves its chain alone.
    void Entry(const std::string& Name11, uint32_t Cluster, uint32_t Length, bool Deleted,
               uint8_t Attr = ATTR_ARCHIVE) {
        fattest::Bytes e = fattest::ShortEntry(Name11, Attr, Cluster, Length);
        if (Deleted) e[0] = 0xE5;
        const size_t root = P.IsFAT32() ? ClusterOffset(P, P.FBoot.Root)
                                        : (size_t(P.FFirstFat) + size_t(P.FFatSize) * 2) * 512;
        std::memcpy(Disk.data() + root + 32 * FSlots++, e.data(), 32);
    }
    void Link(uint32_t Cluster, uint32_t Next) {
        for (uint32_t fat : {P.FFirstFat, P.FSecondFat}) {
            const size_t at = size_t(fat) * 512;
            if (P.IsFAT32()) {
                const uint32_t v = Next;
                for (int i = 0; i < 4; ++i) Disk[at + Cluster * 4 + size_t(i)] = uint8_t(v >> (8 * i));
            } else {
                Put16(Disk, at + Cluster * 2, uint16_t(Next));
            }
        }
    }
    // A live chain of Count clusters from First, each filled with its own bytes.
    void Chain(uint32_t First, uint32_t Count) {
        for (uint32_t i = 0; i < Count; ++i) Link(First + i, i + 1 == Count ? 0x0FFFFFFF : First + i + 1);
    }
    void Fill(uint32_t First, uint32_t Count) {
        for (uint32_t c = First; c < First + Count; ++c)
            std::fill_n(Disk.begin() + std::ptrdiff_t(ClusterOffset(P, c)), 512, Pattern(c));
    }
    static uint8_t Pattern(uint32_t Cluster) { return uint8_t(Cluster * 7 + 1); }
    // The bytes of the given clusters, cut to Length.
    Bytes Expected(std::initializer_list<uint32_t> Clusters, uint32_t Length) const {
        Bytes b;
        for (uint32_t c : Clusters) b.insert(b.end(), 512, c == 0 ? 0 : Pattern(c));
        b.resize(Length);
        return b;
    }

    // The first sector of a cluster.
    uint32_t SectorOf(uint32_t Cluster) const { return P.FSecondClust + (Cluster - 2) * P.FSectPerClust; }

    // AddItems may add raw items to the scan; MaxRAWFileSize 0 leaves raw
    // files out.
    std::map<std::string, TSL_FATFile*> Build(TBuilt& Out, bool XPCase = false,
                                              const std::function<void(TScanResult&)>& AddItems = {},
                                              int64_t MaxRAWFileSize = 0) {
        FScan = Scan(Disk);
        if (AddItems) AddItems(*FScan);
        TFATProcessorOptions o;
        o.XPCase = XPCase;
        o.MaxRAWFileSize = MaxRAWFileSize;
        Out = fatproc::Build(Disk, *FScan, {P}, o);
        std::map<std::string, TSL_FATFile*> files;
        EXPECT_EQ(Out.Volumes.size(), 1u);
        if (!Out.Volumes.empty()) FilesByPath(Out.Volumes[0]->GetRootFolder(), "", files);
        return files;
    }

    Bytes Disk;
    TFATPartitionInfo P;

private:
    qntest::TempDir FDir;
    std::unique_ptr<TScanResult> FScan;
    size_t FSlots = 0;
};

TRunList Runs(TSL_FATFile* F) {
    TStreamInfo info;
    F->GetRealDataStreamInfo(0, info);
    return info.RunList;
}

std::string Show(const TRunList& RL) {
    std::string s;
    for (const TRunListRecord& r : RL) s += "(" + std::to_string(r.LCN) + "," + std::to_string(r.Size) + ")";
    return s;
}

}  // namespace

TEST(FATLayout, DeletedFilesTakeTheClustersTheEvidenceGives) {
    for (const char* tool : {"mkfs.fat", "fls"}) QN_REQUIRE_TOOL(tool);
    TCraftedVolume v(16, 8192);
    const uint32_t last = v.P.FTotalClusters - 1;
    v.Fill(2, last - 1);
    // A live 10-cluster file and a deleted 4-cluster one on its first cluster.
    v.Chain(100, 10);
    v.Entry("LIVE    BIN", 100, 10 * 512, false);
    v.Entry("SHARED  BIN", 100, 4 * 512 - 100, true);
    // A deleted 5-cluster file running into a live 2-cluster one.
    v.Chain(202, 2);
    v.Entry("BLOCK   BIN", 202, 1024, false);
    v.Entry("RUNINTO BIN", 200, 5 * 512, true);
    // A deleted 6-cluster file that starts 3 clusters before the end.
    v.Entry("ATEND   BIN", last - 2, 6 * 512, true);
    // A deleted 3-cluster file on free clusters, zero in both FATs.
    v.Entry("PLAIN   BIN", 300, 3 * 512 - 7, true);

    TBuilt built;
    auto files = v.Build(built);
    struct {
        const char* Name;
        TRunList Expected;
        bool Corrupted;
        std::vector<uint32_t> Clusters;
        uint32_t Length;
    } cases[] = {
        {"LIVE.BIN", {{100, 10}}, false, {100, 101, 102, 103, 104, 105, 106, 107, 108, 109}, 5120},
        {"SHARED.BIN", {{100, 4}}, false, {100, 101, 102, 103}, 4 * 512 - 100},
        {"BLOCK.BIN", {{202, 2}}, false, {202, 203}, 1024},
        {"RUNINTO.BIN", {{200, 2}, {204, 3}}, false, {200, 201, 204, 205, 206}, 2560},
        {"ATEND.BIN", {{last - 2, 3}, {0, 3}}, true, {last - 2, last - 1, last, 0, 0, 0}, 3072},
        {"PLAIN.BIN", {{300, 3}}, false, {300, 301, 302}, 3 * 512 - 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // A deleted short name has lost its first letter.
        const std::string path = std::string(c.Name).substr(1);
        bool found = false;
        for (const auto& [p, f] : files)
            if (p.size() >= path.size() && p.compare(p.size() - path.size(), path.size(), path) == 0) {
                found = true;
                EXPECT_EQ(Show(Runs(f)), Show(c.Expected));
                EXPECT_EQ(f->GetCorrupted(), c.Corrupted);
                Bytes expected;
                for (uint32_t cl : c.Clusters) expected.insert(expected.end(), 512, cl == 0 ? 0 : v.Pattern(cl));
                expected.resize(c.Length);
                EXPECT_TRUE(ReadContent(*f, v.Disk) == expected);
            }
        EXPECT_TRUE(found);
    }
}

TEST(FATLayout, ClusterWithTheHighWordLostOnFAT32) {
    QN_REQUIRE_TOOL("mkfs.fat");
    for (bool xp : {false, true}) {
        SCOPED_TRACE(xp ? "XPCase" : "plain");
        TCraftedVolume v(32, 40960);
        ASSERT_GT(v.P.FTotalClusters, 0x10045u);
        v.Fill(0x42, 2);
        v.Fill(0x10042, 3);
        v.Chain(0x42, 2);
        v.Entry("LIVE    BIN", 0x42, 1000, false);
        // Deleted on a system that cleared the high word: 0x10042 became 0x0042.
        v.Entry("XPCASE  BIN", 0x42, 3 * 512, true);
        TBuilt built;
        auto files = v.Build(built, xp);
        TSL_FATFile* f = nullptr;
        for (const auto& [p, file] : files)
            if (p.find("PCASE.BIN") != std::string::npos) f = file;
        ASSERT_NE(f, nullptr);
        if (xp) {
            EXPECT_EQ(Show(Runs(f)), Show({{0x10042, 3}}));
            EXPECT_TRUE(ReadContent(*f, v.Disk) == v.Expected({0x10042, 0x10043, 0x10044}, 3 * 512));
        } else {
            EXPECT_NE(Runs(f).front().LCN, 0x10042u);
        }
    }
}

TEST(FATLayout, LyingEntriesGiveBoundedFiles) {
    QN_REQUIRE_TOOL("mkfs.fat");
    TCraftedVolume v(16, 4096);
    const uint32_t total = v.P.FTotalClusters;
    const uint32_t all = (total - 2) * 512;
    v.Entry("LOOPING BIN", 50, 20 * 512, false);
    v.Entry("CLAIMS1 BIN", 2, all - 1, true);
    v.Entry("CLAIMS2 BIN", 3, all - 1, true);
    // The scan keeps no sector with an entry that cannot be true: the liars
    // go into the root's second sector, which the root's span still reads.
    for (int i = 0; i < 13; ++i) v.Entry("EMPTY" + std::to_string(10 + i) + " BIN", 0, 0, false);
    v.Entry("HUGE    BIN", 10, 0xFFFFFFFF, true);
    v.Entry("BEYOND  BIN", total + 5, 512, false);
    v.Link(50, 51);
    v.Link(51, 50);  // a chain that loops
    TBuilt built;
    auto files = v.Build(built);
    ASSERT_FALSE(files.empty());
    for (const auto& [p, f] : files) {
        SCOPED_TRACE(p);
        EXPECT_LE(uint64_t(f->GetFileSize()), uint64_t(all));
        uint64_t clusters = 0;
        for (const TRunListRecord& r : Runs(f)) {
            if (r.LCN != 0) {
                EXPECT_GE(r.LCN, 2u);
                EXPECT_LE(uint64_t(r.LCN) + r.Size, total);
            }
            clusters += r.Size;
        }
        EXPECT_LE(clusters, uint64_t(total));
        if (p.find("LAIMS") != std::string::npos) {
            // Both cannot have every cluster: the one left short is marked.
            EXPECT_EQ(clusters, (uint64_t(all) - 1 + 511) / 512);
        }
        // What is read is bounded by the size.
        EXPECT_LE(ReadContent(*f, v.Disk).size(), size_t(f->GetFileSize()));
    }
    int corrupted = 0;
    for (const auto& [p, f] : files) corrupted += (p.find("LAIMS") != std::string::npos && f->GetCorrupted());
    EXPECT_GE(corrupted, 1);
    EXPECT_EQ(files.count("BEYOND.BIN"), 0u);
}

namespace {

// A virtual FAT of 40 clusters without disk copies whose clusters 12..29
// hold, in order: a live file (12..15), a deleted one (16..19), a folder
// (20, 21), free space (22..26) and a live file again (27..29).
class TGapVolume {
public:
    TGapVolume() : VFAT(fkFAT16, false, false, false, 512, 1, 40, 0, 0) {
        FLive.Attr = ATTR_ARCHIVE;
        FDeleted.Attr = ATTR_ARCHIVE | FAT_FILE_DELETED;
        for (uint32_t c = 12; c < 30; ++c) {
            TVirtualFATOwner o;
            if (c < 16 || c >= 27) o = TVirtualFATOwner::Of(&FLive);
            else if (c < 20) o = TVirtualFATOwner::Of(&FDeleted);
            else if (c < 22) o = TVirtualFATOwner::Of(&FFolder);
            if (!o.IsEmpty()) VFAT.WriteItemToVirtualFAT(c, 0xFFFF, o);
        }
    }
    TVirtualFAT VFAT;

private:
    TFATFileDescriptor FLive, FDeleted;
    TFATFolderReader FFolder;
};

}  // namespace

// The gap between two runs of a fragmented raw file is filled from the
// clusters between them: free and deleted clusters (9 here), free and live
// ones (12), free ones only (5), whichever set has exactly the clusters the
// file misses, else the closest one grown or cut.
TEST(FATLayout, RawFileGapsFilledFromTheSpaceBetweenRuns) {
    struct {
        uint32_t SecondRunOffset;  // in clusters; the first run has 2
        uint64_t Budget;
        const char* Expected;
    } cases[] = {
        {11, 1000, "(10,2)(16,4)(22,5)(30,2)"},  // free or deleted, exactly
        {14, 1000, "(10,6)(22,10)"},             // free or live, exactly
        {7, 1000, "(10,2)(22,5)(30,2)"},         // free only, exactly
        {15, 1000, "(10,2)(16,5)(22,10)"},       // one more than free or deleted: grown to the next run
        {9, 1000, "(10,6)(22,3)(30,2)"},         // between free only and free or live: the latter cut
        {5, 1000, "(10,2)(22,3)(30,2)"},         // fewer than the free ones: those cut
        {2, 1000, "(10,2)(30,2)"},               // nothing missing
        {7, 0, "(10,2)(25,7)"},                  // no budget left: the clusters just before the run
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.SecondRunOffset);
        TGapVolume v;
        TRunList result;
        uint64_t budget = c.Budget;
        const uint32_t n =
            TFATProcessor::BuildRAWFileRunList({{10, 2}, {30, 2}}, {0, c.SecondRunOffset}, v.VFAT, result, budget);
        EXPECT_EQ(Show(result), c.Expected);
        uint64_t total = 0;
        for (const TRunListRecord& r : result) total += r.Size;
        EXPECT_EQ(n, total);
        EXPECT_LE(budget, c.Budget);
    }
    // A run of unknown place in the file is left out; a single run stays.
    TGapVolume v;
    TRunList result;
    uint64_t budget = 1000;
    EXPECT_EQ(TFATProcessor::BuildRAWFileRunList({{10, 2}, {30, 2}}, {0, 0}, v.VFAT, result, budget), 2u);
    EXPECT_EQ(Show(result), "(10,2)");
    EXPECT_EQ(TFATProcessor::BuildRAWFileRunList({{22, 3}}, {0}, v.VFAT, result, budget), 3u);
    EXPECT_EQ(Show(result), "(22,3)");
}

// Raw items at the first clusters of directory entries: an entry that
// already tells the file, or whose extension is the item's type's, keeps
// the item from becoming a raw file; a fragmented item claims a deleted
// entry of its type for its own runs, which the contiguous guess and the
// walk over free clusters would have missed.
TEST(FATLayout, RawItemsAtTheClustersOfEntries) {
    QN_REQUIRE_TOOL("mkfs.fat");
    TCraftedVolume v(16, 8192);
    v.Fill(2, v.P.FTotalClusters - 3);
    // Deleted entries, each 6 clusters long, with nothing in their way but
    // a live 2-cluster file at 102 and 202 and 302.
    v.Entry("DATA    BIN", 100, 6 * 512, true);
    v.Entry("DATA    PLN", 200, 6 * 512, true);
    v.Entry("FRAG    PLN", 300, 6 * 512, true);
    v.Entry("WHOLE   PLN", 400, 4 * 512, true);
    v.Entry("LIVE    PLN", 500, 512, false);
    for (uint32_t c : {102u, 202u, 302u}) {
        v.Chain(c, 2);
        v.Entry("BLOCK" + std::to_string(c) + " BIN", c, 1024, false);
    }
    v.Chain(500, 1);
    rawtest::TPlainChecker plain("Plain data", ".PLN.");
    auto addItems = [&](TScanResult& Scan) {
        auto* type = NewStaticChild<TSR_RawFileType>(*Scan.RawFiles());
        type->InitFromChecker(plain);
        rawtest::TRawFilesFixture::Add(type, rawtest::WithLength(v.SectorOf(100), 6 * 512));
        rawtest::TRawFilesFixture::Add(type, rawtest::WithLength(v.SectorOf(200), 6 * 512));
        // Two runs: clusters 300, 301 and, four clusters on in the file,
        // 308, 309; two clusters of the file are missing.
        rawtest::TRawFilesFixture::AddRuns(type, 6 * 512, {{0, v.SectorOf(300), 2}, {4 * 512, v.SectorOf(308), 2}});
        // All clusters known, not in a row.
        rawtest::TRawFilesFixture::AddRuns(type, 4 * 512, {{0, v.SectorOf(400), 2}, {2 * 512, v.SectorOf(410), 2}});
        rawtest::TRawFilesFixture::Add(type, rawtest::BeginningOnly(v.SectorOf(500)));
        // On free clusters: two known clusters of a file of unknown length,
        // and a file known by its beginning only, five clusters on.
        rawtest::TRawFilesFixture::AddRuns(type, -1, {{0, v.SectorOf(600), 2}});
        rawtest::TRawFilesFixture::Add(type, rawtest::BeginningOnly(v.SectorOf(605)));
    };
    for (bool withItems : {false, true}) {
        SCOPED_TRACE(withItems ? "with raw items" : "without");
        TBuilt built;
        auto files = v.Build(built, false, withItems ? addItems : std::function<void(TScanResult&)>(), 1 << 20);
        auto runsOf = [&](const std::string& Name) {
            for (const auto& [p, f] : files)
                if (p.size() >= Name.size() && p.compare(p.size() - Name.size(), Name.size(), Name) == 0 &&
                    p.rfind("Raw Files", 0) != 0)
                    return Show(Runs(f));
            return std::string("missing");
        };
        EXPECT_EQ(runsOf("ATA.BIN"), "(100,2)(104,4)");
        EXPECT_EQ(runsOf("ATA.PLN"), "(200,2)(204,4)");
        EXPECT_EQ(runsOf("RAG.PLN"), withItems ? "(300,2)(304,2)(308,2)" : "(300,2)(304,4)");
        EXPECT_EQ(runsOf("HOLE.PLN"), withItems ? "(400,2)(410,2)" : "(400,4)");
        EXPECT_EQ(runsOf("LIVE.PLN"), "(500,1)");
        std::vector<std::string> raw;
        for (const auto& [p, f] : files)
            if (p.rfind("Raw Files/", 0) == 0) {
                uint64_t clusters = 0;
                for (const TRunListRecord& r : Runs(f)) clusters += r.Size;
                raw.push_back(p + " " + (clusters > 100 ? std::to_string(clusters) + " clusters" : Show(Runs(f))) +
                              " " + std::to_string(f->GetFileSize()));
            }
        // Of the items at entries, only the one at an entry of another type
        // becomes a raw file. Without an end, a raw file runs on through
        // free clusters up to the next raw file or to the largest raw file
        // size (1 MiB: 2048 clusters), not a cluster more.
        const std::vector<std::string> expected = {"Raw Files/Plain data/file0.tst (100,2)(104,4) 3072",
                                                   "Raw Files/Plain data/file1.tst (600,5) 2560",
                                                   "Raw Files/Plain data/file2.tst 2048 clusters 1048576"};
        EXPECT_EQ(raw, withItems ? expected : std::vector<std::string>());
    }
}

// Raw files of a type with sub-types go to the sub-type's folder under the
// name the checker reads in them; those of an unselected sub-type, and all
// of a type that is not for recovery, are dropped.
TEST(FATLayout, RawFilesBySubType) {
    QN_REQUIRE_TOOL("mkfs.fat");
    TCraftedVolume v(16, 8192);
    // The first bytes of clusters 700..702: the sub-type, then the name.
    const std::vector<std::vector<uint8_t>> heads = {{0, 'A', 'B', 'C', 0}, {1, 'X', 0}, {9, 0}};
    for (size_t i = 0; i < heads.size(); ++i)
        std::copy(heads[i].begin(), heads[i].end(), v.Disk.begin() + std::ptrdiff_t(ClusterOffset(v.P, 700 + i)));
    rawtest::TPlainChecker sorted("Sorted", ".SRT.", 3), hidden("Hidden", ".HID.");
    sorted.FUnselected = 1;
    hidden.FForRecovery = false;
    auto addItems = [&](TScanResult& Scan) {
        auto* type = NewStaticChild<TSR_RawFileType>(*Scan.RawFiles());
        type->InitFromChecker(sorted);
        for (uint32_t c = 700; c < 703; ++c) rawtest::TRawFilesFixture::Add(type, rawtest::WithLength(v.SectorOf(c), 100));
        auto* other = NewStaticChild<TSR_RawFileType>(*Scan.RawFiles());
        other->InitFromChecker(hidden);
        rawtest::TRawFilesFixture::Add(other, rawtest::WithLength(v.SectorOf(800), 100));
    };
    TBuilt built;
    auto files = v.Build(built, false, addItems, 1 << 20);
    std::vector<std::string> raw;
    for (const auto& [p, f] : files)
        if (p.rfind("Raw Files/", 0) == 0) raw.push_back(p + " " + Show(Runs(f)));
    EXPECT_EQ(raw, (std::vector<std::string>{"Raw Files/Sorted sub 0/ABC (700,1)", "Raw Files/Sorted/file0.tst (702,1)"}));
}
