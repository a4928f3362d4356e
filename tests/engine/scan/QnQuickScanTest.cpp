// The quick scan: the used-space collector, the adapter interface it asks,
// and the walks of live NTFS and FAT volumes with the free-space pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/QnByteOrder.h"
#include "engine/base/QnStreams64.h"
#include "engine/ntfs/QnNTfsChecks.h"
#include "engine/scan/QnScanResult.h"
#include "engine/scan/QnScanSpace.h"
#include "support/TestSupport.h"
#include "ScanTestSupport.h"

using scantest::Bytes;

namespace {

// An adapter with one counter whose value is given by its id.
template <uint32_t Id>
class TCountingAdapter : public TCustomScanAdapter {
public:
    using TCustomScanAdapter::TCustomScanAdapter;
    uint32_t AdapterId() const override { return Id; }
    int32_t GetCountersCount() const override { return 2; }
    // The value carries both the adapter's id and the index asked for, so an answer shows which
    // adapter gave it: id 7 with index 1 gives 71, id 3 with index 0 gives 30.
    int32_t GetCounterValue(int32_t Index) const override { return int32_t(Id * 10 + uint32_t(Index)); }
    bool RecognizeSector(uint32_t, uint32_t, TRecognitionContextData&) override { return false; }
};
// Being a template, it gives a separate factory function for each Id. The address of such a
// function is what InitFSAdapters and the scan take in their adapter lists.
template <uint32_t Id>
std::unique_ptr<TCustomScanAdapter> MakeCounting(TScanResult* R) {
    return std::make_unique<TCountingAdapter<Id>>(*R);
}

}  // namespace

TEST(SpaceCollector, AnswersTheSortedUnionOfWhatWasAdded) {
    struct TRow {
        const char* Name;
        std::vector<TRunList> Added;
        TRunList Want;
    };
    // Runs are written {first sector, length}. In the overlap row the sectors 10-19, 12-14 and
    // 18-24 merge into 10-24, which is {10, 15}. In the last row 0xFFFFFFF0 + 0x100 does not fit
    // in 32 bits, so the length is cut to 0xF and the run ends at 0xFFFFFFFF.
    const TRow rows[] = {
        {"nothing", {}, {}},
        {"one run", {{{7, 3}}}, {{7, 3}}},
        {"touching runs join", {{{10, 5}}, {{15, 3}}}, {{10, 8}}},
        {"a gap keeps them apart", {{{10, 5}}, {{16, 3}}}, {{10, 5}, {16, 3}}},
        {"unsorted, in one list", {{{40, 2}, {10, 5}, {20, 1}}}, {{10, 5}, {20, 1}, {40, 2}}},
        {"overlap extends to the later end", {{{10, 10}}, {{12, 3}, {18, 7}}}, {{10, 15}}},
        {"a run inside another", {{{100, 50}, {110, 5}}}, {{100, 50}}},
        {"empty runs add nothing", {{{5, 0}, {9, 1}, {30, 0}}}, {{9, 1}}},
        {"an end past 32 bits is cut", {{{0xFFFFFFF0u, 0x100}}, {{0xFFFFFF00u, 0x10}}},
         {{0xFFFFFF00u, 0x10}, {0xFFFFFFF0u, 0xF}}},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        TSpaceCollector c;
        for (const TRunList& rl : row.Added) c.AddRunList(rl);
        // Filled beforehand, so that the comparison also shows that GetSpace replaces the caller's
        // list instead of adding to it. The row without runs depends on this.
        TRunList got = {{1, 1}};
        c.GetSpace(got);
        EXPECT_EQ(got, row.Want);
        // The collector starts over empty.
        c.GetSpace(got);
        EXPECT_TRUE(got.empty());
    }
}

// Exercises storage beyond a single chunk, with runs arriving in falling order, so the answer
// depends on sorting across chunks and not just inside one.
TEST(SpaceCollector, ManyChunksKeepEveryRun) {
    // Three chunks and a bit: every other sector, added backwards.
    const uint32_t n = uint32_t(TSpaceCollector::CHUNK_SIZE) * 3 + 5;
    TSpaceCollector c;
    // The test i-- > 0 lets the unsigned counter run from n - 1 down to 0 without wrapping inside
    // the body, so the last run added is sector 0.
    for (uint32_t i = n; i-- > 0;) c.AddRunList({{i * 2, 1}});
    c.AddRunList({{1, 2 * n}});  // fills every gap
    TRunList got;
    c.GetSpace(got);
    // The filling run covers sectors 1 to 2n and sector 0 comes from the end of the loop. The two
    // touch, so a single run of 2n + 1 sectors is left.
    EXPECT_EQ(got, (TRunList{{0, 2 * n + 1}}));
}

TEST(ScanAdapters, CounterAdapterAsksTheFirstAdapterOfThatId) {
    auto r = NewStatic<TScanResult>();
    EXPECT_EQ(r->CounterAdapter(7, 0), 0);  // outside a scan
    // A null entry in the list is allowed and must not disturb the lookup of the two adapters
    // before it.
    r->InitFSAdapters({&MakeCounting<7>, &MakeCounting<3>, nullptr});
    EXPECT_EQ(r->CounterAdapter(7, 1), 71);
    EXPECT_EQ(r->CounterAdapter(3, 0), 30);
    EXPECT_EQ(r->CounterAdapter(5, 0), 0);  // unknown id
    r->FreeFSAdapters();
    // Freeing the adapters brings back the state before InitFSAdapters: the same question that
    // gave 71 now gives 0.
    EXPECT_EQ(r->CounterAdapter(7, 1), 0);
}

TEST(ScanAdapters, FindRawFileTypesByTheNamesExtension) {
    auto r = NewStatic<TScanResult>();
    TCountingAdapter<1> a(*r);
    TFileTypeCheckers types;
    EXPECT_FALSE(a.FindRawFileTypes(u"photo.jpg", types));  // no roots yet
    r->CreateRoots(nullptr);
    // The extension matches whatever its case, and it can be looked up once CreateRoots has run.
    EXPECT_TRUE(a.FindRawFileTypes(u"photo.JPG", types));
    ASSERT_FALSE(types.empty());
    EXPECT_FALSE(a.FindRawFileTypes(u"photo", types));
    // A failed lookup must also empty the list, which still held the types found for photo.JPG. A
    // caller that reuses the list then sees no stale types.
    EXPECT_TRUE(types.empty());
    EXPECT_FALSE(a.FindRawFileTypes(u"photo.nosuchext", types));
}

TEST(ScanAdapters, AdapterQuickScanInfoDefaults) {
    auto info = NewStatic<TSL_AdapterQuickScanInfo>();
    EXPECT_EQ(info->ZeroLCN(), 0u);
    EXPECT_EQ(info->SectorsPerCluster(), 1u);
    EXPECT_EQ(TSL_AdapterQuickScanInfo::StaticClass().GetClassCode(), 114);
}

// ---- live volumes made by the file-system tools, read beside sleuthkit ----

namespace {

// Sees the sectors of the free-space pass that the classification left to
// the adapters; takes no part in the rest.
std::set<uint32_t>* gOffered = nullptr;
// The scan builds its adapters through plain functions that receive just the scan result, so a
// test cannot hand them a place to write to. The global gOffered fills that gap: it must point at
// a live set while a scan runs and be null otherwise.
class TOfferedAdapter : public TCustomScanAdapter {
public:
    using TCustomScanAdapter::TCustomScanAdapter;
    uint32_t AdapterId() const override { return 0x4F46; }
    bool RecognizeSector(uint32_t Sector, uint32_t, TRecognitionContextData& C) override {
        if (C.DiskStreamSector != Sector) ADD_FAILURE() << "DiskStreamSector " << C.DiskStreamSector;
        if (gOffered != nullptr) gOffered->insert(Sector);
        // Answering false leaves the sector unclaimed, so watching does not change what the scan
        // does with it, and an adapter later in the list can still be asked.
        return false;
    }
};
std::unique_ptr<TCustomScanAdapter> MakeOffered(TScanResult* R) { return std::make_unique<TOfferedAdapter>(*R); }

// What one quick scan returned and reported. It lives on the heap because gOffered points into it
// during the scan, and its address must stay the same when the run is handed to the test.
struct TQuickRun {
    std::unique_ptr<TScanResult> Result = NewStatic<TScanResult>();
    bool Answer = false;
    std::set<uint32_t> Offered;
    // A missing key means that the step was never reported. The tests use this to show that a walk
    // or the free-space pass did not start, so look keys up with contains before indexing, which
    // would create them.
    std::map<int32_t, int64_t> Max;      // by step: the maximum last reported
    std::vector<uint32_t> FreeComments;  // the last sector of each free-space block
    std::vector<std::pair<TFileRunListType, TRunList>> Reported;
};

// Scans Image as an item of 512-byte sectors held in memory and records the callbacks. Cancel48
// raises the cancel flag at the first free-space report past position 0.
std::unique_ptr<TQuickRun> RunQuickScan(const Bytes& Image, int32_t Mode = 0, bool Cancel48 = false) {
    auto run = std::make_unique<TQuickRun>();
    TMemoryStream64 stream(Image);
    gOffered = &run->Offered;
    TEngineProgress progress = [&](int32_t Step, int64_t Max, int64_t Pos, const std::string& Comment, bool& C) {
        EXPECT_LE(Pos, Max) << Step;
        run->Max[Step] = Max;
        // The report at position 0 comes before any block is done, so a comment is demanded just
        // from the later ones.
        if (Step == EP_QUICK_SCAN_FREE_SPACE && Pos > 0) {
            EXPECT_EQ(Comment.size(), 4u);
            // The comment is not text here but four raw bytes, a little-endian sector number. The
            // size is checked first, since LE32 would otherwise read past a shorter string.
            if (Comment.size() == 4) run->FreeComments.push_back(LE32(reinterpret_cast<const uint8_t*>(Comment.data())));
        }
        // Set after the comment has been stored, so the block that triggers the cancel is still
        // counted in FreeComments.
        if (Cancel48 && Step == EP_QUICK_SCAN_FREE_SPACE && Pos > 0) C = true;
    };
    TOnGotRunListEvent onRunList = [&](TFileRunListType Kind, uint32_t Reserved, const TRunList& RL) {
        EXPECT_EQ(Reserved, 0u);
        run->Reported.emplace_back(Kind, RL);
    };
    // The null before the adapter list stands where other tests pass an empty array of raw file
    // checkers. With null the scan still recognises raw files such as JPEG, which the free-space
    // test relies on.
    run->Answer = run->Result->QuickScan(uint32_t(Image.size() / 512), 512, {9}, "volume", 0xF8, stream, true, true,
                                         progress, onRunList, nullptr, {&MakeOffered}, Mode);
    // The set belongs to the returned run and goes away with it, so the global must not keep
    // pointing there.
    gOffered = nullptr;
    return run;
}

// The unallocated units blkls lists.
std::set<uint32_t> Blkls(const std::string& Image) {
    std::set<uint32_t> out;
    std::istringstream lines(qntest::RunOrFail("blkls -A -l " + qntest::ShellQuote(Image)));
    // Heading lines are dropped by asking for a leading digit and a closing "|f". The number
    // conversion stops at the bar, so "1234|f" gives 1234.
    for (std::string line; std::getline(lines, line);)
        if (line.size() > 2 && std::isdigit(uint8_t(line[0])) && line.ends_with("|f")) out.insert(uint32_t(std::stoul(line)));
    return out;
}

// The units istat lists for an inode: the numbers after its last "Sectors:"
// or "$DATA" line.
std::vector<uint32_t> IstatUnits(const std::string& Image, uint32_t Inode) {
    const std::string text = qntest::RunOrFail("istat " + qntest::ShellQuote(Image) + " " + std::to_string(Inode));
    // When a marker is absent, rfind gives npos, the largest size_t, and max would choose it. The
    // two lines below handle this: neither marker present returns an empty list, and a missing
    // "Sectors:" falls back to "$DATA".
    size_t at = std::max(text.rfind("Sectors:"), text.rfind("$DATA") == std::string::npos ? 0 : text.rfind("$DATA"));
    if (text.rfind("Sectors:") == std::string::npos && text.rfind("$DATA") == std::string::npos) return {};
    if (text.rfind("Sectors:") == std::string::npos) at = text.rfind("$DATA");
    std::istringstream rest(text.substr(text.find('\n', at) + 1));
    std::vector<uint32_t> out;
    for (std::string w; rest >> w;) {
        // The list has no end mark of its own, so the first word that is not purely digits closes
        // it. Without this stop, stoul would throw on ordinary words.
        if (!std::all_of(w.begin(), w.end(), [](char c) { return std::isdigit(uint8_t(c)); })) break;
        out.push_back(uint32_t(std::stoul(w)));
    }
    return out;
}

// The inode fls gives the (live) entry whose name ends with Name.
uint32_t FlsInode(const std::string& Image, const std::string& Name) {
    // A deleted entry can carry the same name, so lines with a star are passed over. The tab put
    // before Name makes it match the whole name and not just the end of a longer one.
    std::istringstream lines(qntest::RunOrFail("fls -r " + qntest::ShellQuote(Image)));
    for (std::string line; std::getline(lines, line);)
        if (line.ends_with("\t" + Name) && line.find('*') == std::string::npos) {
            // Nested entries begin with plus signs and a space, then a type such as "r/r ", four
            // characters long. In "++ r/r 133:" the type starts at 3, so the number is read from 7
            // and ends at the colon, giving 133.
            const size_t start = line.find_first_not_of("+ ") + 4;
            return uint32_t(std::stoul(line.substr(start)));
        }
    // The function returns a value, so it cannot use the ASSERT macros. It records the failure and
    // goes on with 0.
    ADD_FAILURE() << Name;
    return 0;
}

// The first sector of Image that holds the first 512 bytes of File; 0 when none.
uint32_t SectorOf(const Bytes& Image, const Bytes& File) {
    // Works because a file's first cluster begins on a sector boundary, so stepping by 512 is
    // enough. File must hold at least 512 bytes, as std::equal reads that many without a check.
    for (size_t s = 0; s + 512 <= Image.size(); s += 512)
        if (std::equal(File.begin(), File.begin() + 512, Image.begin() + long(s))) return uint32_t(s / 512);
    return 0;
}

// Finds the type by its description text, so the literal must stay in step with the name the
// engine gives it. No raw files root, or no such type, gives an empty list.
std::vector<uint32_t> JpegSectors(TScanResult& R) {
    if (R.RawFiles() == nullptr) return {};
    for (int32_t i = 0; i < R.RawFiles()->GetChildrensCount(); ++i)
        if (auto* t = dynamic_cast<TSR_RawFileType*>(R.RawFiles()->GetChildren(i)); t && t->FDescription == "JPEG images")
            return scantest::Sectors(t->SignaturesList());
    return {};
}

// Every sector an item of some root is keyed by.
std::set<uint32_t> ItemSectors(TScanResult& R) {
    // Children of the result that are not node lists are passed over by the cast. The set joins
    // the sectors of all the lists, so one recorded under two roots counts once.
    std::set<uint32_t> out;
    for (int32_t i = 0; i < R.GetChildrensCount(); ++i)
        if (auto* root = dynamic_cast<TSR_Nodes*>(R.GetChildren(i)))
            for (uint32_t s : scantest::Sectors(root)) out.insert(s);
    return out;
}

struct TVolumeRow {
    const char* Image;
    TQSFileSystem Kind;
};

}  // namespace

// The volumes of make_quick_volumes.sh, made once for all tests of the suite.
class QuickScanVolumes : public testing::Test {
protected:
    // Runs once, before the first test of the suite. Problems are kept as text in gSkip, and SetUp
    // turns that text into a skip for each test. When a tool is missing it returns before gDir is
    // made.
    static void SetUpTestSuite() {
        for (const char* tool : {"mkfs.fat", "mmd", "mcopy", "mdel", "mkntfs", "ntfs-3g", "fusermount", "convert",
                                 "blkls", "fsstat", "fls", "istat", "ifind"})
            if (!qntest::HaveTool(tool)) {
                gSkip = std::string("needs ") + tool;
                return;
            }
        gDir = new qntest::TempDir;
        const auto made =
            qntest::Run("sh " + qntest::ShellQuote(std::string(QN_SOURCE_DIR) + "/tests/fixtures/scan/make_quick_volumes.sh") +
                        " " + qntest::ShellQuote(gDir->Path()) + " 2>&1");
        // Exit code 77 is how the script says that it cannot mount here. Another non-zero code
        // also ends in a skip, with the script's output as the reason.
        if (made.ExitCode == 77) gSkip = "no FUSE mount for ntfs-3g";
        else if (made.ExitCode != 0) gSkip = "fixture failed: " + made.Output;
    }
    static void TearDownTestSuite() {
        // gDir is still null when a tool was missing, and deleting a null pointer does nothing.
        delete gDir;
        gDir = nullptr;
    }
    void SetUp() override {
        if (!gSkip.empty()) GTEST_SKIP() << gSkip;
    }
    // File and Read follow gDir without a check. Test bodies may use them because SetUp skips the
    // test when gDir was never made.
    static std::string File(const std::string& Name) { return gDir->File(Name); }
    static Bytes Read(const std::string& Name) { return qntest::ReadFileBytes(gDir->File(Name)); }

    static inline qntest::TempDir* gDir = nullptr;
    static inline std::string gSkip;
};

// For each volume the expected set of sectors is built from sleuthkit's readings and then compared
// with what the adapter was offered, in both directions: nothing in use may be classified, and
// nothing free may be left out.
TEST_F(QuickScanVolumes, FreeSpacePassClassifiesWhatSleuthkitCallsUnallocated) {
    qntest::TempDir& dir = *gDir;
    const Bytes gone = qntest::ReadFileBytes(dir.File("gone.jpg")), inner = qntest::ReadFileBytes(dir.File("inner.jpg")),
                live = qntest::ReadFileBytes(dir.File("live.jpg"));

    const TVolumeRow rows[] = {{"ntfs.img", qsfsNTFS},     {"fat12.img", qsfsFAT12}, {"fat16.img", qsfsFAT16},
                               {"fat16one.img", qsfsFAT16}, {"fat32.img", qsfsFAT32}};
    for (const TVolumeRow& row : rows) {
        SCOPED_TRACE(row.Image);
        const std::string img = dir.File(row.Image);
        const Bytes image = qntest::ReadFileBytes(img);
        const uint32_t sectors = uint32_t(image.size() / 512);
        auto run = RunQuickScan(image);
        ASSERT_TRUE(run->Answer);
        TScanResult& r = *run->Result;
        EXPECT_TRUE(r.DoneQuickScan());
        EXPECT_TRUE(r.WholeDiskScanned());
        EXPECT_EQ(r.QuickScanInfo().FileSystem, row.Kind);

        // What the free-space pass must see: the unallocated units, and the
        // areas the walk leaves to it so that their structures are recorded.
        const std::string stat = qntest::RunOrFail("fsstat " + qntest::ShellQuote(img));
        std::set<uint32_t> want;
        if (row.Kind == qsfsNTFS) {
            const uint32_t spc = scantest::NumberAfter(stat, "Cluster Size: ") / 512;
            // The range names the first and last cluster, so the count is one more than its second
            // number.
            const uint32_t clusters = scantest::NumberAfter(stat, "Total Cluster Range: 0 - ") + 1;
            std::set<uint32_t> units = Blkls(img);
            for (uint32_t c : IstatUnits(img, 7)) units.insert(c);  // $Boot: its run starts at cluster 0
            // blkls counts in clusters on NTFS, while the adapter sees sectors. With 8 sectors per
            // cluster, cluster 5 stands for sectors 40 to 47.
            for (uint32_t c : units)
                for (uint32_t s = 0; s < spc; ++s) want.insert(c * spc + s);
            // Sectors after the last whole cluster belong to no cluster, so blkls cannot list
            // them. NTFS keeps its backup boot sector at the end of the volume.
            for (uint32_t s = clusters * spc; s < sectors; ++s) want.insert(s);
            EXPECT_EQ(r.QuickScanInfo().Fields[1], spc);
            // The walk counts the runs of data streams and index allocations;
            // other non-resident attributes (the $MFT's $BITMAP, a large
            // $SECURITY_DESCRIPTOR) are left to the free-space pass.
            std::set<uint32_t> others;
            for (uint32_t s : run->Offered)
                if (!want.contains(s)) others.insert(s / spc);
            for (uint32_t c : others) {
                // The owner comes back as inode-type-id, so the number after the first dash is the
                // attribute type: "0-176-5" gives 176, a $BITMAP. An answer without a dash names
                // no attribute and stops the test.
                const std::string owner = qntest::RunOrFail("ifind -d " + std::to_string(c) + " " + qntest::ShellQuote(img));
                const size_t dash = owner.find('-');
                ASSERT_NE(dash, std::string::npos) << owner;
                const int type = std::stoi(owner.substr(dash + 1));
                SCOPED_TRACE("cluster " + std::to_string(c) + " of " + owner);
                // 128 is $DATA, 160 is $INDEX_ALLOCATION and 32 is $ATTRIBUTE_LIST. A cluster of
                // one of these in the free-space pass means that the walk missed a run it should
                // have counted.
                EXPECT_TRUE(type != 128 && type != 160 && type != 32);
                for (uint32_t s = 0; s < spc; ++s) want.insert(c * spc + s);
            }
        } else {
            // For FAT, blkls already counts in sectors, so its numbers go in without scaling.
            want = Blkls(img);
            const uint32_t fat0 = scantest::NumberAfter(stat, "* FAT 0: ");
            // Takes the reserved sectors and, because the bound is inclusive, the first sector of
            // the first FAT. Of the second FAT just the first sector is added as well; the rest of
            // both tables is used space.
            for (uint32_t s = 0; s <= fat0; ++s) want.insert(s);
            if (stat.find("* FAT 1: ") != std::string::npos) want.insert(scantest::NumberAfter(stat, "* FAT 1: "));
            EXPECT_EQ(r.QuickScanInfo().Fields[3] != 0, stat.find("* FAT 1: ") != std::string::npos);
            // The swap file's clusters count as free.
            for (uint32_t s : IstatUnits(img, FlsInode(img, "WIN386.SWP"))) want.insert(s);
            const std::string area = "** Cluster Area: ";
            // Reads the second number of the range: the search for " - " starts at the heading,
            // and the 3 added steps over the dash. From "** Cluster Area: 100 - 16000" it takes
            // 16000.
            const uint32_t lastCluster = uint32_t(std::stoul(stat.substr(stat.find(" - ", stat.find(area)) + 3)));
            for (uint32_t s = lastCluster + 1; s < sectors; ++s) want.insert(s);
        }
        ASSERT_TRUE(run->Max.contains(EP_QUICK_SCAN_FREE_SPACE));
        // The maximum counts the sectors the pass has to read, including those recognised before
        // an adapter was asked. It therefore equals the whole expected set and not the size of
        // Offered.
        EXPECT_EQ(run->Max[EP_QUICK_SCAN_FREE_SPACE], int64_t(want.size()));
        std::vector<uint32_t> extra, missing;
        std::set_difference(run->Offered.begin(), run->Offered.end(), want.begin(), want.end(), std::back_inserter(extra));
        // A sector that the classification recognised becomes an item and is not offered to the
        // adapter. Such sectors are taken off before one is called missing.
        const std::set<uint32_t> taken = ItemSectors(r);
        for (uint32_t s : want)
            if (!run->Offered.contains(s) && !taken.contains(s)) missing.push_back(s);
        std::string extraText;
        for (uint32_t s : extra) extraText += " " + std::to_string(s);
        EXPECT_TRUE(extra.empty()) << extra.size() << " classified but used:" << extraText;
        // The message is evaluated just when the check fails, so front() is not called on an empty
        // vector.
        EXPECT_TRUE(missing.empty()) << missing.size() << " unallocated but not classified, first " << missing.front();
        // The blocks' comments name the last sector each classified.
        ASSERT_FALSE(run->FreeComments.empty());
        // Blocks are read in rising order, so the last comment must name the highest sector of the
        // set.
        EXPECT_EQ(run->FreeComments.back(), *want.rbegin());

        // The deleted JPEGs reach the raw results; the live one, in used
        // space, does not.
        const std::vector<uint32_t> jpegs = JpegSectors(r);
        for (const Bytes* f : {&gone, &inner}) {
            const uint32_t at = SectorOf(image, *f);
            // SectorOf uses 0 for not found. Without this check, a deleted JPEG absent from the
            // image would be looked up as sector 0.
            ASSERT_NE(at, 0u);
            EXPECT_NE(std::find(jpegs.begin(), jpegs.end(), at), jpegs.end()) << at;
        }
        EXPECT_EQ(std::find(jpegs.begin(), jpegs.end(), SectorOf(image, live)), jpegs.end());

        // The walk recorded the live metadata where sleuthkit places it:
        // every FAT folder's first sector, every NTFS file's record.
        std::istringstream entries(qntest::RunOrFail("fls -r -p " + qntest::ShellQuote(img)));
        for (std::string line; std::getline(entries, line);) {
            // Deleted entries are left out because just live metadata is promised here, and names
            // with a dollar sign because they are the file system's own.
            if (line.find('*') != std::string::npos || line.find("$") != std::string::npos) continue;
            const uint32_t inode = uint32_t(std::stoul(line.substr(4)));
            SCOPED_TRACE(line);
            if (row.Kind == qsfsNTFS) {
                // The boot sector holds the $MFT's cluster at byte 48 and the sectors per cluster
                // at byte 13. A record takes two sectors, so cluster 4 with 8 sectors and inode 64
                // gives 4 * 8 + 128 = 160. This holds as long as the $MFT lies in one piece up to
                // that record.
                const uint32_t record = uint32_t(LE64(&image[48])) * image[13] + 2 * inode;
                // The cast gives both branches of the conditional the same pointer type. Folders
                // and files are kept in separate lists, so the type at the start of the line
                // decides where to look.
                const std::vector<uint32_t> files = scantest::Sectors(line.starts_with("d/d") ? static_cast<TSR_Nodes*>(r.NTFSFolders()) : r.NTFSFiles());
                EXPECT_NE(std::find(files.begin(), files.end(), record), files.end());
            } else if (line.starts_with("d/d")) {
                const std::vector<uint32_t> folders = scantest::Sectors(r.FATFolders());
                EXPECT_NE(std::find(folders.begin(), folders.end(), IstatUnits(img, inode).at(0)), folders.end());
            }
        }

        // Live files are reported with their runs; a deleted NTFS file as deleted.
        int files = 0, deleted = 0, folders = 0;
        for (const auto& [kind, rl] : run->Reported) {
            files += kind == frltFATFile || kind == frltNTFSFile;
            deleted += kind == frltNTFSDeletedFile;
            folders += kind == frltFATFolder;
        }
        if (row.Kind == qsfsNTFS) {
            EXPECT_GE(files, 6);
            EXPECT_GE(deleted, 1);
        } else {
            EXPECT_EQ(files, 4);  // WIN386.SWP is not among them
            EXPECT_EQ(folders, 4);  // the root, PICS, PICS/OLD, DOCS
        }
    }
}

TEST_F(QuickScanVolumes, DamagedMFTRecordFallsBackToTheMirror) {
    const Bytes image = Read("ntfs.img");
    const uint32_t spc = image[13];
    // Bytes 48 and 56 of the boot sector give the first clusters of the $MFT and of its mirror.
    // Cluster 4 with 8 sectors per cluster lies at byte 4 * 8 * 512 = 16384.
    const size_t mft = size_t(LE64(&image[48])) * spc * 512, mirror = size_t(LE64(&image[56])) * spc * 512;
    auto base = RunQuickScan(image);
    ASSERT_TRUE(base->Answer);

    // Record 0 overwritten as dd would: the mirror's copy tells where the $MFT lies.
    Bytes damaged = image;
    std::fill(damaged.begin() + long(mft), damaged.begin() + long(mft) + 1024, 0xA5);
    auto run = RunQuickScan(damaged);
    ASSERT_TRUE(run->Answer);
    EXPECT_TRUE(run->Result->WholeDiskScanned());
    EXPECT_EQ(scantest::Sectors(run->Result->NTFSFiles()), scantest::Sectors(base->Result->NTFSFiles()));
    // The $MFT is used space all the same: the free-space pass does not see it again.
    EXPECT_EQ(run->Max[EP_QUICK_SCAN_FREE_SPACE], base->Max[EP_QUICK_SCAN_FREE_SPACE]);
    EXPECT_EQ(run->Offered, base->Offered);

    // Both copies unusable: no walk, no free-space pass, a full scan is needed.
    std::fill(damaged.begin() + long(mirror), damaged.begin() + long(mirror) + 1024, 0);
    run = RunQuickScan(damaged);
    EXPECT_FALSE(run->Answer);
    // The boot sector is intact, so the volume is still recognised and DoneQuickScan is true. The
    // false answer and WholeDiskScanned are what tell a caller that the results are not complete.
    EXPECT_TRUE(run->Result->DoneQuickScan());
    EXPECT_FALSE(run->Result->WholeDiskScanned());
    EXPECT_FALSE(run->Max.contains(EP_QUICK_SCAN_NTFS_FILES));
    EXPECT_FALSE(run->Max.contains(EP_QUICK_SCAN_FREE_SPACE));
    EXPECT_EQ(run->Result->QuickScanInfo().FileSystem, qsfsNTFS);
}

TEST_F(QuickScanVolumes, StandardModeReadsButClassifiesNoFreeSector) {
    const Bytes image = Read("fat16.img");
    auto full = RunQuickScan(image, 2);
    auto standard = RunQuickScan(image, 1);
    ASSERT_TRUE(standard->Answer);
    EXPECT_TRUE(standard->Result->WholeDiskScanned());
    EXPECT_TRUE(standard->Offered.empty());
    EXPECT_TRUE(JpegSectors(*standard->Result).empty());
    EXPECT_TRUE(standard->FreeComments.empty());
    // The free space is measured and reported the same in both modes. What mode 1 leaves out is
    // the classification, so it offers no sector, finds no JPEG and sends no sector comments.
    EXPECT_EQ(standard->Max[EP_QUICK_SCAN_FREE_SPACE], full->Max[EP_QUICK_SCAN_FREE_SPACE]);
    // The walk itself is the same.
    EXPECT_EQ(scantest::Sectors(standard->Result->FATFolders()), scantest::Sectors(full->Result->FATFolders()));
    // Without this, the empty Offered of the standard run would prove nothing, as the image might
    // have had no sector to offer.
    EXPECT_FALSE(full->Offered.empty());
}

TEST_F(QuickScanVolumes, CancelInTheFreeSpacePassKeepsTheWalk) {
    auto run = RunQuickScan(Read("fat32.img"), 0, true);
    // A cancel at this stage does not turn the answer into a failure. Callers have to look at
    // CancelFlag or WholeDiskScanned to learn that the free space was not finished.
    EXPECT_TRUE(run->Answer);
    EXPECT_TRUE(run->Result->CancelFlag());
    EXPECT_FALSE(run->Result->WholeDiskScanned());
    // The flag is raised after the first block, and BLOCK_READ_LENGTH is a block's length in
    // sectors, so no more than that can have been offered.
    EXPECT_LE(run->Offered.size(), size_t(BLOCK_READ_LENGTH));
    EXPECT_EQ(run->FreeComments.size(), 1u);
    EXPECT_FALSE(scantest::Sectors(run->Result->FATFolders()).empty());
}

TEST_F(QuickScanVolumes, Fat32BackupBootSectorStandsInForADamagedOne) {
    const Bytes image = Read("fat32.img");
    auto base = RunQuickScan(image);
    ASSERT_TRUE(base->Answer);
    Bytes damaged = image;
    std::fill(damaged.begin(), damaged.begin() + 512, 0);
    auto run = RunQuickScan(damaged);
    ASSERT_TRUE(run->Answer);
    // The layout read from the backup must be the same in each field, since the walk derives the
    // positions of the FATs and folders from it.
    EXPECT_EQ(run->Result->QuickScanInfo(), base->Result->QuickScanInfo());
    EXPECT_EQ(run->Max[EP_QUICK_SCAN_FREE_SPACE], base->Max[EP_QUICK_SCAN_FREE_SPACE]);
    EXPECT_EQ(scantest::Sectors(run->Result->FATFolders()), scantest::Sectors(base->Result->FATFolders()));
    // Neither sector 0 nor the backup: nothing is recognised.
    std::fill(damaged.begin() + 6 * 512, damaged.begin() + 7 * 512, 0);
    run = RunQuickScan(damaged);
    EXPECT_FALSE(run->Answer);
    // With both copies gone no file system is recognised at all, so DoneQuickScan stays false.
    // This differs from the NTFS case with two bad $MFT records, where the boot sector still names
    // the volume.
    EXPECT_FALSE(run->Result->DoneQuickScan());
}

TEST(QuickScan, QuickScanDriveOverTheDriveTree) {
    if (!qntest::HaveTool("mkfs.fat")) GTEST_SKIP() << "needs mkfs.fat";
    qntest::TempDir dir;
    // mkfs.fat counts in blocks of 1 KiB, so 1024 gives 2048 sectors. That matches zero.img and
    // the SectCnt set below.
    qntest::RunOrFail("mkfs.fat -C -F 12 -S 512 " + qntest::ShellQuote(dir.File("fat.img")) + " 1024 >/dev/null");
    qntest::WriteFileBytes(dir.File("zero.img"), Bytes(2048 * 512));
    const std::string map = dir.File("devices.map");
    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement, before anything can read the map.
    std::ofstream(map) << "drive 0 \"" << dir.File("fat.img") << "\" sector=512\n"
                       << "drive 1 \"" << dir.File("zero.img") << "\" sector=512\n";
    setenv("QN_DEVICE_MAP", map.c_str(), 1);
    auto drives = NewStatic<TDrives>();
    auto* disks = NewStaticChild<TST_PhysicalDrives>(*drives);
    for (int i = 0; i < 2; ++i) {
        auto* d = NewStaticChild<TST_PhysicalDrive>(*disks);
        d->NTInterface = "\\\\.\\PhysicalDrive" + std::to_string(i);
        d->SectCnt = 2048;
        d->SectorSize = d->DeviceSectorSize = 512;
    }
    // Called once both drives hang in the tree, because the lines below take them by their
    // positions 0 and 1.
    drives->CreateIndex(false);

    auto r = NewStatic<TScanResult>();
    const TRawFilesCheckersArray none;
    // Starts as true so that the successful scan has to clear it. For a drive that does not exist
    // it must still be true afterwards, and the result must have gained no children.
    bool cancelled = true;
    EXPECT_EQ(r->QuickScanDrive(*drives, {9, 9, 9}, true, true, {}, {}, cancelled, &none, {}), qsdrDriveNotFound);
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(r->GetChildrensCount(), 0);

    // The two flags after the item id differ here, true then false, so the date and time checks
    // below would show if they were swapped.
    EXPECT_EQ(r->QuickScanDrive(*drives, drives->GetItemIdByIndex(0), true, false, {}, {}, cancelled, &none, {}), qsdrOk);
    EXPECT_FALSE(cancelled);
    EXPECT_TRUE(r->DoneQuickScan());
    EXPECT_TRUE(r->WholeDiskScanned());
    EXPECT_TRUE(r->VolumeScan());
    EXPECT_EQ(r->DiskId(), drives->GetItemIdByIndex(0));
    EXPECT_EQ(r->QuickScanInfo().FileSystem, qsfsFAT12);
    EXPECT_TRUE(r->NeedToCheckDateOfFileDescriptors());
    EXPECT_FALSE(r->NeedToCheckTimeOfFileDescriptors());

    EXPECT_EQ(r->QuickScanDrive(*drives, drives->GetItemIdByIndex(1), true, true, {}, {}, cancelled, &none, {}),
              qsdrNeedFullScan);
    // The same result object has just held a finished FAT12 scan, so these checks also show that a
    // new scan clears the earlier state.
    EXPECT_FALSE(r->DoneQuickScan());
    EXPECT_FALSE(r->WholeDiskScanned());

    TEngineProgress stop = [](int32_t, int64_t, int64_t, const std::string&, bool& Cancel) { Cancel = true; };
    // A cancelled scan still returns qsdrOk. The cancelled argument is what tells it apart from a
    // finished one.
    EXPECT_EQ(r->QuickScanDrive(*drives, drives->GetItemIdByIndex(0), true, true, stop, {}, cancelled, &none, {}), qsdrOk);
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(r->WholeDiskScanned());
    // The variable belongs to the whole process and would otherwise lead later tests to a map in a
    // removed folder.
    unsetenv("QN_DEVICE_MAP");
}

// ---- a file system of an adapter ----

namespace {

// Claims the item when Claim is set and reports Used as its used space.
struct TClaimSettings {
    // Claim is the answer to whether the item is this adapter's, Walk whether its file-system scan
    // succeeds. Apart they can describe a volume that is recognised but cannot be walked.
    bool Claim = false, Walk = true;
    TRunList Used;
    std::vector<std::string> Calls;
};
// Like gOffered, this reaches adapters that the scan creates itself. It must be set before a scan
// that uses MakeClaiming, as the adapter follows it without a null check.
TClaimSettings* gClaim = nullptr;

class TClaimingAdapter : public TCustomScanAdapter {
public:
    using TCustomScanAdapter::TCustomScanAdapter;
    uint32_t AdapterId() const override { return 0x434C; }
    void CreateScanResultSubnodes() override { NewStaticChild<TSL_AdapterQuickScanInfo>(FOwner); }
    bool RecognizeSector(uint32_t Sector, uint32_t, TRecognitionContextData&) override {
        if (gOffered != nullptr) gOffered->insert(Sector);
        // Answering true claims the sector, unlike TOfferedAdapter. Both write to the same set, so
        // a sector shown to both is counted once.
        return true;
    }
    bool IsYourPartition(TStream64&, uint32_t BytesPerSector, int64_t Sectors, uint32_t Reserved, std::string&,
                         std::string&) override {
        gClaim->Calls.push_back("IsYourPartition " + std::to_string(BytesPerSector) + " " + std::to_string(Sectors) +
                                " " + std::to_string(Reserved));
        return gClaim->Claim;
    }
    bool FileSystemScan(TStream64&, uint32_t, int64_t, uint8_t* Buffer, uint32_t BufferSize,
                        const TEngineProgress&, const TOnGotRunListEvent& OnRunList, bool* Cancel,
                        TRunList& UsedRuns) override {
        gClaim->Calls.push_back("FileSystemScan " + std::to_string(BufferSize));
        EXPECT_NE(Buffer, nullptr);
        // The adapter must get the address of the result's own flag and not a copy, so that a
        // cancel raised during its walk can be seen there.
        EXPECT_EQ(Cancel, &FOwner.CancelFlag());
        // Adds a second info node beside the one from CreateScanResultSubnodes. The test then
        // counts the nodes to see that just one is left.
        NewStaticChild<TSL_AdapterQuickScanInfo>(FOwner);
        if (OnRunList) OnRunList(frltAdapterFile, 0, {{5, 1}});
        // The list goes back exactly as the row gives it, unsorted, overlapping or past the end,
        // so putting it in order is left to the scan.
        UsedRuns = gClaim->Used;
        return gClaim->Walk;
    }
};
std::unique_ptr<TCustomScanAdapter> MakeClaiming(TScanResult* R) { return std::make_unique<TClaimingAdapter>(*R); }

int32_t AdapterInfos(TScanResult& R) {
    int32_t n = 0;
    for (int32_t i = 0; i < R.GetChildrensCount(); ++i)
        n += R.GetChildren(i)->InheritsFrom(TSL_AdapterQuickScanInfo::StaticClass());
    return n;
}

}  // namespace

TEST(QuickScan, AdapterFileSystemAndItsUsedSpace) {
    const uint32_t n = 1000;
    const Bytes zeros(n * 512);
    struct TRow {
        const char* Name;
        bool Claim, Walk;
        TRunList Used;
        bool Answer, Whole;
        TRunList Free;  // the sectors offered to the adapter in the free-space pass
    };
    // In the third row sectors 0-9, 40-109, 100-149 and 990-1009 are used. The middle two merge
    // into 40-149 and the last is cut at the item's 1000 sectors. That leaves 10-39 and 150-989
    // free: {10, 30} and {150, 840}, 870 sectors in all.
    const TRow rows[] = {
        {"not claimed", false, true, {}, false, false, {}},
        {"walk failed", true, false, {}, false, false, {}},
        {"used runs unsorted and overlapping", true, true, {{100, 50}, {0, 10}, {40, 70}, {990, 20}}, true, true,
         {{10, 30}, {150, 840}}},
        {"full volume", true, true, {{0, 600}, {600, 400}}, true, true, {}},
        {"nothing used", true, true, {}, true, true, {{0, n}}},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        TClaimSettings claim{row.Claim, row.Walk, row.Used, {}};
        gClaim = &claim;
        auto r = NewStatic<TScanResult>();
        TMemoryStream64 stream(zeros);
        std::set<uint32_t> offered;
        gOffered = &offered;
        // Stays -1 when the free-space step is never reported. That is expected for an item not
        // claimed or not walked, and also for a full volume, where nothing is left to read.
        int64_t freeMax = -1;
        TEngineProgress progress = [&](int32_t Step, int64_t Max, int64_t, const std::string&, bool&) {
            if (Step == EP_QUICK_SCAN_FREE_SPACE) freeMax = Max;
        };
        int reported = 0;
        const TRawFilesCheckersArray none;
        const bool answer = r->QuickScan(n, 512, {1}, "a", 0xF8, stream, true, true, progress,
                                         [&](TFileRunListType Kind, uint32_t, const TRunList&) {
                                             EXPECT_EQ(Kind, frltAdapterFile);
                                             ++reported;
                                         },
                                         &none, {&MakeOffered, &MakeClaiming});
        // Both globals point at locals of this turn of the loop, so they are cleared before those
        // go out of scope.
        gOffered = nullptr;
        gClaim = nullptr;
        EXPECT_EQ(answer, row.Answer);
        EXPECT_EQ(r->WholeDiskScanned(), row.Whole);
        // Being claimed is enough for DoneQuickScan, even when the walk then fails. Answer and
        // WholeDiskScanned also need the walk to succeed.
        EXPECT_EQ(r->DoneQuickScan(), row.Claim);
        ASSERT_FALSE(claim.Calls.empty());
        EXPECT_EQ(claim.Calls[0], "IsYourPartition 512 1000 0");
        if (row.Claim) {
            EXPECT_EQ(claim.Calls.size(), 2u);
            // The adapter is lent a buffer of one whole read block, and its size is given in
            // bytes, hence the factor 512.
            EXPECT_EQ(claim.Calls[1], "FileSystemScan " + std::to_string(BLOCK_READ_LENGTH * 512));
            EXPECT_EQ(r->QuickScanInfo(), (TQSFileSystemInfo{qsfsAdapter, {}}));
            // The info its set-up made is gone; the one its walk made stays.
            EXPECT_EQ(AdapterInfos(*r), 1);
            EXPECT_EQ(reported, 1);
        }
        std::set<uint32_t> want;
        uint64_t total = 0;
        for (const TRunListRecord& f : row.Free) {
            total += f.Size;
            for (uint32_t s = f.LCN; s < f.LCN + f.Size; ++s) want.insert(s);
        }
        EXPECT_EQ(offered, want);
        EXPECT_EQ(freeMax, row.Free.empty() ? -1 : int64_t(total));
        // Outside the scan no adapter answers.
        EXPECT_EQ(r->CounterAdapter(0x434C, 0), 0);
    }
}

// ---- metadata that lies ----

namespace {

// The FAT16 layout of a boot sector, and access to a root entry and both FATs.
struct TFat16 {
    // Image is held by reference and must outlive this object. The fields below are read from it
    // once, at construction, and each one uses those declared before it, so their order matters.
    Bytes& Image;
    uint32_t Reserved = LE16(&Image[14]), FATSize = LE16(&Image[22]), FATs = Image[16], SPC = Image[13];
    uint32_t Root = Reserved + FATs * FATSize;
    // The root folder takes 32 bytes per entry, rounded up to whole sectors: 512 entries are 32
    // sectors. With 1 reserved sector and two FATs of 32, Root is 65 and Data is 97.
    uint32_t Data = Root + (LE16(&Image[17]) * 32 + 511) / 512;

    // Name83 is the name as stored on disk: 11 characters, padded with spaces and without a dot,
    // so "PICS" needs seven spaces. The pointer goes into Image, and writing through it changes
    // the volume.
    uint8_t* RootEntry(const char* Name83) {
        for (uint32_t at = Root * 512; at < Data * 512; at += 32)
            if (std::memcmp(&Image[at], Name83, 11) == 0) return &Image[at];
        ADD_FAILURE() << Name83;
        return nullptr;
    }
    uint8_t* FolderEntry(uint16_t FolderCluster, const char* Name83) {
        // Cluster numbers start at 2, so cluster 2 is the first one at Data. The search covers
        // this one cluster and does not follow the chain to later ones.
        const uint32_t at = (Data + (FolderCluster - 2u) * SPC) * 512;
        for (uint32_t e = at; e < at + SPC * 512; e += 32)
            if (std::memcmp(&Image[e], Name83, 11) == 0) return &Image[e];
        ADD_FAILURE() << Name83;
        return nullptr;
    }
    void Link(uint32_t Cluster, uint16_t Next) {
        // Writes the link to each FAT, so the copies agree and the tests see the effect of the
        // chain itself, not of a difference between copies.
        for (uint32_t f = 0; f < FATs; ++f) PutLE16(&Image[(Reserved + f * FATSize) * 512 + 2 * Cluster], Next);
    }
    uint16_t Next(uint32_t Cluster) const { return LE16(&Image[Reserved * 512 + 2 * Cluster]); }
};

}  // namespace

TEST_F(QuickScanVolumes, FatChainsThatLoopOrRunLongStayBounded) {
    const Bytes image = Read("fat16.img");
    auto base = RunQuickScan(image);
    ASSERT_TRUE(base->Answer);
    const int64_t baseFree = base->Max[EP_QUICK_SCAN_FREE_SPACE];

    {
        SCOPED_TRACE("a folder whose chain points at itself");
        Bytes lying = image;
        TFat16 fat{lying};
        const uint16_t pics = LE16(fat.RootEntry("PICS       ") + 26);
        // Byte 26 of a folder entry holds the first cluster. Linked to itself, the chain has no
        // end mark, and a reader that just follows links would never stop.
        fat.Link(pics, pics);
        auto run = RunQuickScan(lying);
        ASSERT_TRUE(run->Answer);
        // The looped cluster may be counted as used once and no more, so the free space must be
        // the same as in the undamaged volume.
        EXPECT_EQ(run->Max[EP_QUICK_SCAN_FREE_SPACE], baseFree);
        EXPECT_EQ(scantest::Sectors(run->Result->FATFolders()), scantest::Sectors(base->Result->FATFolders()));
    }
    {
        SCOPED_TRACE("a folder chain far longer than a folder may be");
        Bytes lying = image;
        TFat16 fat{lying};
        const uint16_t pics = LE16(fat.RootEntry("PICS       ") + 26);
        // Values from 0xFFF8 up end a chain, so PICS has exactly one cluster. The sum at the end
        // of this block relies on that.
        ASSERT_GE(fat.Next(pics), 0xFFF8);
        // Through 5000 free clusters from cluster 10000 on.
        uint32_t c = pics;
        for (uint16_t next = 10000; next < 15000; ++next) {
            fat.Link(c, next);
            c = next;
        }
        // The chain now runs from PICS through clusters 10000 to 14999 and ends properly, so its
        // length is the one thing wrong with it.
        fat.Link(c, 0xFFFF);
        auto run = RunQuickScan(lying);
        ASSERT_TRUE(run->Answer);
        // The folder is read for 2 MiB: 2047 clusters more than it has.
        const uint32_t clusterSectors = fat.SPC;
        // 2 MiB are 4096 sectors, and the folder's own cluster was already used in the base run.
        // With 2 sectors per cluster, the free space therefore shrinks by 4096 - 2 = 4094 sectors.
        EXPECT_EQ(run->Max[EP_QUICK_SCAN_FREE_SPACE], baseFree - int64_t(2 * 1024 * 1024 / 512 - clusterSectors));
    }
    {
        SCOPED_TRACE("a file whose chain loops and whose size claims most of the volume");
        Bytes lying = image;
        TFat16 fat{lying};
        const uint16_t docs = LE16(fat.RootEntry("DOCS       ") + 26);
        uint8_t* data = fat.FolderEntry(docs, "DATA    BIN");
        ASSERT_NE(data, nullptr);
        const uint16_t first = LE16(data + 26);
        PutLE32(data + 28, 15u << 20);  // the largest size the entry checks let pass is below the item
        uint32_t last = first;
        while (fat.Next(last) < 0xFFF8) last = fat.Next(last);
        // The loop above has stopped at the file's last cluster. Pointing that one back to the
        // first makes a ring, while the size claims 15 MiB, so the size alone would not end the
        // walk soon.
        fat.Link(last, first);
        auto run = RunQuickScan(lying);
        ASSERT_TRUE(run->Answer);
        EXPECT_EQ(run->Max[EP_QUICK_SCAN_FREE_SPACE], baseFree);
    }
    {
        // Its FATs and root lie on the item: a volume cut short, read up to
        // the item's end.
        SCOPED_TRACE("a volume larger than the item");
        const Bytes half(image.begin(), image.begin() + long(image.size() / 2));
        auto run = RunQuickScan(half);
        EXPECT_TRUE(run->Answer);
        // The boot sector still describes the full volume, so the free space has to be limited by
        // the sectors the item really has.
        EXPECT_LE(run->Max[EP_QUICK_SCAN_FREE_SPACE], int64_t(half.size() / 512));
    }
}

TEST_F(QuickScanVolumes, MFTRunPastTheVolumeNeedsAFullScan) {
    Bytes image = Read("ntfs.img");
    const uint32_t spc = image[13];
    // The $MFT record and its mirror are both changed. With just the first one altered, the mirror
    // could still supply the true runs and the scan would succeed.
    for (uint64_t cluster : {LE64(&image[48]), LE64(&image[56])}) {
        uint8_t* rec = &image[size_t(cluster) * spc * 512];
        ASSERT_EQ(std::memcmp(rec, "FILE", 4), 0);
        // The unnamed $DATA: its runs become one run of 0x7FFF clusters at cluster 4.
        uint32_t at = LE16(rec + 20);
        while (LE32(rec + at) != 0x80 && LE32(rec + at) != 0xFFFFFFFF) at += LE32(rec + at + 4);
        // The loop above steps by each attribute's length and stops at type 0x80 or at the end
        // mark, so this tells which of the two it met. The next check makes sure that the
        // attribute is non-resident and so has a run list to replace.
        ASSERT_EQ(LE32(rec + at), 0x80u);
        ASSERT_EQ(rec[at + 8], 1);
        uint8_t* pairs = rec + at + LE16(rec + at + 32);
        // The run list begins at the offset stored at byte 32 of the attribute. The six new bytes
        // must end inside the attribute, or they would overwrite the one after it.
        ASSERT_LE(LE16(rec + at + 32) + 6u, LE32(rec + at + 4));
        const uint8_t lie[] = {0x22, 0xFF, 0x7F, 0x04, 0x00, 0x00};
        std::memcpy(pairs, lie, sizeof lie);
        // Still a sound record by its own checks.
        Bytes copy(rec, rec + 1024);
        // The check works on a copy, so whatever it does to its buffer does not reach the image.
        // Passing it shows that the scan must turn the record down for its runs and not for a
        // broken record.
        ASSERT_TRUE(IsNTFILERecordValid(copy.data(), int64_t(image.size() / 512), 1024));
    }
    auto run = RunQuickScan(image);
    EXPECT_FALSE(run->Answer);
    // The boot sector is untouched, so the volume is recognised. With no usable $MFT there is no
    // list of used space, and the free-space pass must not start, as it could not tell free
    // sectors from used ones.
    EXPECT_TRUE(run->Result->DoneQuickScan());
    EXPECT_FALSE(run->Max.contains(EP_QUICK_SCAN_FREE_SPACE));
}
