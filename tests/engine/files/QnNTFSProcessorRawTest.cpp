// The NTFS processor's raw files on volumes laid out to order: placement at
// once and through the index, the ends of files without a known length, the
// known-file skip, holes filled from free clusters before deleted ones and
// never from live files, lying items, names and buckets.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/files/QnNTFSProcessor.h"
#include "NtfsProcessorFixture.h"
#include "RawFilesFixture.h"

using namespace ntfsproc;

namespace {

// The volume is 1024 clusters of 8 sectors, 4 MiB in all. Expected runs and sizes below are worked
// out from these two values, so changing either shifts them.
constexpr uint32_t Spc = 8;  // 4096-byte clusters of 512-byte sectors
constexpr uint32_t Clusters = 1024;

// A JPEG-like type: ".JPG." files, named from a "NAME:" head.
class TNamingChecker : public TRawFileChecker {
public:
    // No signatures, because the items are added by hand through AddAt and AddRuns instead of
    // being recognised by a scan.
    int32_t GetSignaturesCount() override { return 0; }
    void GetSignature(int32_t, TRawFileSignature& S) override { S = {}; }
    std::string Description() override { return "Test pictures"; }
    std::string ExtList() override { return ".JPG.JPEG."; }
    std::string CommonExt() override { return ".jpg"; }
    bool CanTryToExtractFileName() override { return true; }
    // Takes the name from a 16-byte head: "NAME:" uses 5, which leaves at most 11 characters.
    // "holiday.jpg" is exactly 11, so there the loop ends at the bytes read and not at a zero.
    WideString ExtractFileName(TStream64* Stream) override {
        char head[16] = {};
        const int64_t got = Stream->Read64(head, sizeof head);
        // A short read or another head gives an empty name, and such a file is expected to get a
        // numbered one like file7.jpg.
        if (got < 5 || std::string(head, 5) != "NAME:") return {};
        WideString n;
        for (int64_t i = 5; i < got && head[i] != 0; ++i) n.push_back(char16_t(head[i]));
        return n;
    }
    void CheckBuffer(bool, const TCheckerInData&, TCheckerOutData&) override {}
};

// Sparse defaults to false, so the expected rows of PlacementCases can leave it out.
struct TPlaced {
    TRunList Runs;
    int64_t Size = 0;
    bool Sparse = false;
};

// The raw files under the volume's "Raw Files" reader tree, by path.
std::map<std::string, TPlaced> RawTree(const TNTFSPrtData& D) {
    // Walks the reader tree with its own stack instead of recursion. Paths are the keys, so two
    // files with the same path would show as one entry and make the count too small.
    std::map<std::string, TPlaced> out;
    if (D.RawRoot == nullptr) return out;
    std::vector<std::pair<const TNTFSFileReader*, std::string>> stack{{D.RawRoot, "Raw Files"}};
    while (!stack.empty()) {
        // Copies the entry, since a reference into the vector would dangle after pop_back.
        auto [n, path] = stack.back();
        stack.pop_back();
        for (int32_t i = 0; i < n->GetSubNodesCount(); ++i) {
            const TNTFSFileReader* s = n->GetSubNodes(i);
            const std::string p = path + "/" + Utf16ToUtf8(s->GetName());
            if (s->GetFolder()) {
                EXPECT_TRUE(s->GetRawFile() && !s->GetDeleted() && !s->GetUnknown() && !s->GetUnnamed()) << p;
                stack.emplace_back(s, p);
                continue;
            }
            // Compared for equality, not by a mask, so an extra flag such as a deleted mark fails
            // too.
            EXPECT_EQ(s->GetFlags(), NTFS_FILE_INUSE | NTFS_FILE_RAW_FILE) << p;
            EXPECT_EQ(s->GetSector(), 0u) << p;
            const TNTFSReaderDataStream piece = s->GetDataStreams(0);
            out[p] = {piece.RunList, piece.GetRealSize(), (piece.Flags & NTFS_DATA_STREAM_SPARSE) != 0};
        }
    }
    return out;
}

// One volume for one test case. The order of calls matters: put records or bytes on Disk, then
// Scan, then add items, then take a Candidate and Run it. Scan creates Type under the scan result,
// and AddAt, AddRuns and Run all go through Type.
class TRawVolumeCase {
public:
    TRawVolumeCase() : FNaming(std::make_unique<TNamingChecker>()) {}
    TDisk Disk{Clusters * Spc};
    TSR_RawFileType* Type = nullptr;

    void Scan() {
        Disk.Scan();
        ASSERT_NE(Disk.Result().RawFiles(), nullptr);
        Type = NewStaticChild<TSR_RawFileType>(*Disk.Result().RawFiles());
        Type->InitFromChecker(*FNaming);
    }
    // Turns a cluster into a sector: cluster 10 is sector 80. Length is 0 for items whose end is
    // not known.
    void AddAt(uint32_t Cluster, TRawItemKind Kind, int64_t Length) {
        TRawItem item{Kind, Cluster * Spc, Length, 0, nullptr};
        Type->AddItem(Cluster * Spc, 512, &item);
    }
    // Runs as (cluster, clusters, byte offset).
    void AddRuns(int64_t Length, const std::vector<std::array<uint32_t, 3>>& Runs) {
        // Runs must not be empty, because the item starts at the first run's sector. The order of
        // the fields changes here: (310, 1, 4096) becomes byte offset 4096, sector 2480, 8
        // sectors.
        std::vector<TRawItemRunListRecord> r;
        for (const auto& [c, n, off] : Runs) r.push_back({off, c * Spc, n * Spc});
        TRawItem item{rikRunListAndLength, r[0].Sector, Length, int32_t(r.size()), r.data()};
        Type->AddItem(r[0].Sector, 512, &item);
    }
    TNTFSPartitionInfo Candidate(bool Raw) const {
        TNTFSPartitionInfo p = Disk.Candidate();
        p.FSectPerClust = Spc;
        // Must stay the base-2 logarithm of Spc: 2 to the power 3 is 8.
        p.FSectPerClust_Log2 = 3;
        p.FTotalClusters = Clusters;
        p.Raw = Raw;
        return p;
    }
    TNTFSPrtData& Run(TNTFSProcessor& Proc, TNTFSPartitionInfo& P, int64_t MaxRAWFileSize) {
        // Items are not always added in disk order (one row adds cluster 300 before 200), so they
        // are sorted before the processor sees them.
        Type->SignaturesList()->SortBySector();
        return RunUpToRawFiles(Proc, Disk.Stream(), Disk.Result(), P, false, MaxRAWFileSize);
    }

private:
    std::unique_ptr<TNamingChecker> FNaming;
};

TRecordSpec DataFile(const std::u16string& Name, TRunList Runs, bool InUse = true) {
    TRecordSpec s;
    s.Name = Name;
    s.InUse = InUse;
    s.Runs = std::move(Runs);
    // Reads s.Runs because Runs has been moved from. The size covers the first run alone, so {200,
    // 4} gives 16384 bytes; the list needs at least one run.
    s.Size = int64_t(s.Runs[0].Size) * 4096;
    s.ClusterBytes = 4096;
    return s;
}

// The type folder carries the checker's Description.
const std::string Dir = "Raw Files/Test pictures/";

}  // namespace

// Items of each kind on a raw candidate; each row a separate volume.
TEST(NtfsProcessorRaw, PlacementCases) {
    struct TRow {
        const char* Name;
        std::function<void(TRawVolumeCase&)> Items;
        // Largest size of a raw file, which limits those without a known length: 1 << 20 is 256
        // clusters.
        int64_t Max;
        std::map<std::string, TPlaced> Expect;
    };
    const std::vector<TRow> rows = {
        {"3000 bytes fit one cluster, 5000 bytes take two",
         [](TRawVolumeCase& c) {
             c.AddAt(10, rikBeginningAndLength, 3000);
             c.AddAt(20, rikBeginningAndLength, 5000);
         },
         1 << 20,
         {{Dir + "file1.jpg", {{{10, 1}}, 3000}}, {Dir + "file2.jpg", {{{20, 2}}, 5000}}}},
        {"beginning only: the lower ends at the upper, the upper at the largest size",
         [](TRawVolumeCase& c) {
             // The lower item gets clusters 100 to 149. The upper has 874 clusters up to the
             // volume end but stops at the limit of 256. The expected names show the upper one
             // numbered first.
             c.AddAt(100, rikBeginningOnly, 0);
             c.AddAt(150, rikBeginningOnly, 0);
         },
         1 << 20,
         {{Dir + "file2.jpg", {{{100, 50}}, 50 * 4096}}, {Dir + "file1.jpg", {{{150, 256}}, 256 * 4096}}}},
        {"beginning only: the upper runs to the volume end",
         [](TRawVolumeCase& c) {
             // With a limit far above the volume size, the upper item takes the remaining 1024 -
             // 150 = 874 clusters.
             c.AddAt(100, rikBeginningOnly, 0);
             c.AddAt(150, rikBeginningOnly, 0);
         },
         int64_t(1) << 40,
         {{Dir + "file2.jpg", {{{100, 50}}, 50 * 4096}},
          {Dir + "file1.jpg", {{{150, Clusters - 150}}, (Clusters - 150) * 4096}}}},
        {"a length that is not known ends at the next item's later run",
         [](TRawVolumeCase& c) {
             // The item at 300 must stop before 310, where the other's second run lies, and so
             // gets 10 clusters. The other has no length either: its last run grows from 1 cluster
             // to 255, which with cluster 200 makes the limit of 256.
             c.AddAt(300, rikBeginningOnly, 0);
             c.AddRuns(0, {{200, 1, 0}, {310, 1, 4096}});
         },
         1 << 20,
         {{Dir + "file1.jpg", {{{300, 10}}, 10 * 4096}}, {Dir + "file2.jpg", {{{200, 1}, {310, 255}}, 256 * 4096}}}},
        {"lying items: past the volume, runs outside it, twice the same clusters, unaligned",
         [](TRawVolumeCase& c) {
             // Of these six items one file remains, the first of the equal pair at cluster 40. A
             // length of 1 << 40 exceeds the 4 MiB volume, and the run at 1023 would end at 1025.
             c.AddAt(30, rikBeginningAndLength, int64_t(1) << 40);
             c.AddRuns(4096, {{Clusters - 1, 2, 0}});
             c.AddRuns(8192, {{40, 2, 0}});
             c.AddRuns(8192, {{40, 2, 0}});
             // Built by hand because AddAt can express cluster starts alone; sector 403 is not a
             // multiple of 8.
             TRawItem odd{rikBeginningAndLength, 50 * Spc + 3, 100, 0, nullptr};
             c.Type->AddItem(50 * Spc + 3, 512, &odd);
             // The second run's byte offset is no multiple of 4096 and lies far past the length of
             // 8192.
             c.AddRuns(8192, {{60, 1, 0}, {62, 1, 0x7FFFFFFF}});
         },
         1 << 20,
         {{Dir + "file1.jpg", {{{40, 2}}, 8192}}}},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        // A new volume for each row, so the file numbers start again at 1.
        TRawVolumeCase c;
        c.Scan();
        row.Items(c);
        TNTFSPartitionInfo p = c.Candidate(true);
        TNTFSProcessor proc;
        const TNTFSPrtData& d = c.Run(proc, p, row.Max);
        std::map<std::string, TPlaced> got = RawTree(d);
        // With equal counts and each expected path found below, no unexpected file can be present.
        ASSERT_EQ(got.size(), row.Expect.size());
        for (const auto& [path, placed] : row.Expect) {
            ASSERT_TRUE(got.count(path)) << path;
            EXPECT_EQ(got[path].Runs, placed.Runs) << path;
            EXPECT_EQ(got[path].Size, placed.Size) << path;
            EXPECT_FALSE(got[path].Sparse) << path;
        }
        // The sum is taken in 64 bits so that a huge LCN cannot wrap round and pass.
        for (const auto& [path, placed] : got)
            for (const TRunListRecord& r : placed.Runs) EXPECT_LE(uint64_t(r.LCN) + r.Size, Clusters) << path;
    }
}

// An item at the first cluster of photo.jpg is that file; one at the first
// cluster of data.bin is not. A hole between two runs of a raw file takes
// free clusters first, then a deleted file's, never a live file's.
TEST(NtfsProcessorRaw, KnownFilesAndHoles) {
    TRawVolumeCase c;
    // The two live files differ in extension: .JPG is in the checker's ExtList, .BIN is not.
    c.Disk.Put(16, DataFile(u"photo.jpg", {{200, 4}}));
    c.Disk.Put(18, DataFile(u"data.bin", {{300, 4}}));
    c.Disk.Put(20, DataFile(u"live.txt", {{502, 1}}));
    c.Disk.Put(22, DataFile(u"gone.txt", {{503, 1}}, false));
    c.Disk.Put(24, DataFile(u"gone2.txt", {{602, 2}}, false));
    c.Disk.Put(26, DataFile(u"live2.txt", {{701, 2}}));
    c.Scan();
    c.AddAt(200, rikBeginningAndLength, 3000);
    c.AddAt(300, rikBeginningAndLength, 3000);
    // Holes of two clusters: 502 live, 503 deleted, 504 free.
    c.AddRuns(5 * 4096, {{500, 2, 0}, {505, 1, 4 * 4096}});
    // 602, 603 deleted, 604, 605 free.
    c.AddRuns(6 * 4096, {{600, 2, 0}, {606, 2, 4 * 4096}});
    // Only live clusters: the hole stays sparse.
    c.AddRuns(4 * 4096, {{700, 1, 0}, {703, 1, 3 * 4096}});
    // Not a raw candidate, since the FILE records have to tell which clusters are live and which
    // deleted.
    TNTFSPartitionInfo p = c.Candidate(false);
    TNTFSProcessor proc;
    const TNTFSPrtData& d = c.Run(proc, p, 1 << 20);
    std::map<std::string, TPlaced> got = RawTree(d);
    std::map<uint32_t, TRunList> runs;
    std::map<uint32_t, bool> sparse;
    // Keyed by first cluster instead of path, so the check does not depend on how the files are
    // numbered.
    for (const auto& [path, placed] : got) runs[placed.Runs[0].LCN] = placed.Runs, sparse[placed.Runs[0].LCN] = placed.Sparse;
    // Cluster 200 is absent, being photo.jpg itself. At 500 the hole takes 504 and then 503, which
    // join 505 as {503, 3}. At 600 the free 604 and 605 suffice and join 606 as {604, 4}. At 700
    // the hole stays as a run with LCN 0, and the file is marked sparse.
    EXPECT_EQ(runs, (std::map<uint32_t, TRunList>{
                        {300, {{300, 1}}},
                        {500, {{500, 2}, {503, 3}}},
                        {600, {{600, 2}, {604, 4}}},
                        {700, {{700, 1}, {0, 2}, {703, 1}}},
                    }));
    EXPECT_EQ(sparse, (std::map<uint32_t, bool>{{300, false}, {500, false}, {600, false}, {700, true}}));
}

// A name the checker reads from the file is kept; the others are numbered.
// 301 files make the buckets 1-300 and 301-301; 300 stay in the type folder.
TEST(NtfsProcessorRaw, NamesAndBuckets) {
    for (int n : {300, 301}) {
        SCOPED_TRACE(n);
        TRawVolumeCase c;
        const char head[] = "NAME:holiday.jpg";
        // Cluster 3 holds the third item, as the items below start at cluster 1. sizeof includes
        // the closing zero.
        std::copy(head, head + sizeof head, c.Disk.Image().begin() + 3 * Spc * 512);
        c.Scan();
        for (int i = 0; i < n; ++i) c.AddAt(1 + uint32_t(i), rikBeginningAndLength, 1000);
        TNTFSPartitionInfo p = c.Candidate(true);
        auto files = NewStatic<TStaticRoot>();
        TNTFSProcessor proc;
        bool cancel = false;
        // Run is bypassed here to get the finished tree with its buckets, so the sort it does must
        // be done by hand.
        c.Type->SignaturesList()->SortBySector();
        proc.ProcessNTFSPartitions(files.get(), c.Disk.Stream(), cancel, {}, 1 << 20, {&p}, false, &c.Disk.Result());
        ASSERT_EQ(files->GetChildrensCount(), 1);
        std::vector<std::string> l;
        Listing(*static_cast<TStaticTree*>(files->GetChildren(0)), "", l);
        std::map<std::string, int> perFolder;
        for (const std::string& line : l)
            if (line.back() != '/') perFolder[line.substr(0, line.rfind('/'))]++;
        const std::string top = "Raw Files/Test pictures";
        if (n == 300)
            EXPECT_EQ(perFolder, (std::map<std::string, int>{{top, 300}}));
        else
            EXPECT_EQ(perFolder, (std::map<std::string, int>{{top + "/1-300", 300}, {top + "/301-301", 1}}));
        const std::string at = n == 300 ? top + "/" : top + "/1-300/";
        EXPECT_NE(std::find(l.begin(), l.end(), at + "holiday.jpg"), l.end());
        EXPECT_NE(std::find(l.begin(), l.end(), at + "file7.jpg"), l.end());
        // The third file has its own name, and its number is not passed on to the next file.
        EXPECT_EQ(std::find(l.begin(), l.end(), at + "file3.jpg"), l.end());
    }
}

// A cancel at any report of the raw-files step, from the walk through the
// grouping, leaves no reader behind (the leak check sees the rest).
TEST(NtfsProcessorRaw, CancelDuringTheStep) {
    for (int at : {1, 2, 250, 400, 700, 1000, 1250}) {
        SCOPED_TRACE(at);
        TRawVolumeCase c;
        c.Scan();
        // Known and unknown lengths alternate, so both ways of placing are under way when the
        // cancel comes, and 301 files are enough to need buckets.
        for (int i = 0; i < 301; ++i) c.AddAt(1 + 2 * uint32_t(i), i % 2 ? rikBeginningOnly : rikBeginningAndLength, 5000);
        c.Type->SignaturesList()->SortBySector();
        TNTFSPartitionInfo p = c.Candidate(true);
        auto files = NewStatic<TStaticRoot>();
        TNTFSProcessor proc;
        bool cancel = false;
        int reports = 0;
        int64_t max = 0;
        TEngineProgress progress = [&](int32_t Code, int64_t Max, int64_t Pos, const std::string&, bool& Cancel) {
            // Other steps also report here; counting them would move the cancel out of the
            // raw-files step.
            if (Code != EP_FILES_NTFS_PROCESSING_RAW_FILES) return;
            EXPECT_LE(Pos, Max);
            // Stored before the cancel is set, so the check of max holds even when the first
            // report cancels.
            max = Max;
            if (++reports == at) Cancel = true;
        };
        proc.ProcessNTFSPartitions(files.get(), c.Disk.Stream(), cancel, progress, 1 << 20, {&p}, false,
                                   &c.Disk.Result());
        EXPECT_TRUE(proc.Partitions().empty());
        // If the step makes fewer reports than at, nothing is cancelled and the volume must be
        // there.
        EXPECT_EQ(cancel, at <= reports);
        EXPECT_EQ(files->GetChildrensCount(), cancel ? 0 : 1);
        // One plus four for each item: 1205 for 301 items.
        EXPECT_EQ(max, 1 + 4 * 301);
    }
}
