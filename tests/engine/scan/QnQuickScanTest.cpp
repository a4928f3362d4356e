// The quick scan: the used-space collector, the adapter interface it asks,
// and the walks of live NTFS and FAT volumes with the free-space pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/QnByteOrder.h"
#include "engine/base/QnStreams64.h"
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
    int32_t GetCounterValue(int32_t Index) const override { return int32_t(Id * 10 + uint32_t(Index)); }
    bool RecognizeSector(uint32_t, uint32_t, TRecognitionContextData&) override { return false; }
};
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
        TRunList got = {{1, 1}};
        c.GetSpace(got);
        EXPECT_EQ(got, row.Want);
        // The collector starts over empty.
        c.GetSpace(got);
        EXPECT_TRUE(got.empty());
    }
}

TEST(SpaceCollector, ManyChunksKeepEveryRun) {
    // Three chunks and a bit: every other sector, added backwards.
    const uint32_t n = uint32_t(TSpaceCollector::CHUNK_SIZE) * 3 + 5;
    TSpaceCollector c;
    for (uint32_t i = n; i-- > 0;) c.AddRunList({{i * 2, 1}});
    c.AddRunList({{1, 2 * n}});  // fills every gap
    TRunList got;
    c.GetSpace(got);
    EXPECT_EQ(got, (TRunList{{0, 2 * n + 1}}));
}

TEST(ScanAdapters, CounterAdapterAsksTheFirstAdapterOfThatId) {
    auto r = NewStatic<TScanResult>();
    EXPECT_EQ(r->CounterAdapter(7, 0), 0);  // outside a scan
    r->InitFSAdapters({&MakeCounting<7>, &MakeCounting<3>, nullptr});
    EXPECT_EQ(r->CounterAdapter(7, 1), 71);
    EXPECT_EQ(r->CounterAdapter(3, 0), 30);
    EXPECT_EQ(r->CounterAdapter(5, 0), 0);  // unknown id
    r->FreeFSAdapters();
    EXPECT_EQ(r->CounterAdapter(7, 1), 0);
}

TEST(ScanAdapters, FindRawFileTypesByTheNamesExtension) {
    auto r = NewStatic<TScanResult>();
    TCountingAdapter<1> a(*r);
    TFileTypeCheckers types;
    EXPECT_FALSE(a.FindRawFileTypes(u"photo.jpg", types));  // no roots yet
    r->CreateRoots(nullptr);
    EXPECT_TRUE(a.FindRawFileTypes(u"photo.JPG", types));
    ASSERT_FALSE(types.empty());
    EXPECT_FALSE(a.FindRawFileTypes(u"photo", types));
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
class TOfferedAdapter : public TCustomScanAdapter {
public:
    using TCustomScanAdapter::TCustomScanAdapter;
    uint32_t AdapterId() const override { return 0x4F46; }
    bool RecognizeSector(uint32_t Sector, uint32_t, TRecognitionContextData& C) override {
        if (C.DiskStreamSector != Sector) ADD_FAILURE() << "DiskStreamSector " << C.DiskStreamSector;
        if (gOffered != nullptr) gOffered->insert(Sector);
        return false;
    }
};
std::unique_ptr<TCustomScanAdapter> MakeOffered(TScanResult* R) { return std::make_unique<TOfferedAdapter>(*R); }

struct TQuickRun {
    std::unique_ptr<TScanResult> Result = NewStatic<TScanResult>();
    bool Answer = false;
    std::set<uint32_t> Offered;
    std::map<int32_t, int64_t> Max;      // by step: the maximum last reported
    std::vector<uint32_t> FreeComments;  // the last sector of each free-space block
    std::vector<std::pair<TFileRunListType, TRunList>> Reported;
};

std::unique_ptr<TQuickRun> RunQuickScan(const Bytes& Image, int32_t Mode = 0, bool Cancel48 = false) {
    auto run = std::make_unique<TQuickRun>();
    TMemoryStream64 stream(Image);
    gOffered = &run->Offered;
    TEngineProgress progress = [&](int32_t Step, int64_t Max, int64_t Pos, const std::string& Comment, bool& C) {
        EXPECT_LE(Pos, Max) << Step;
        run->Max[Step] = Max;
        if (Step == EP_QUICK_SCAN_FREE_SPACE && Pos > 0) {
            EXPECT_EQ(Comment.size(), 4u);
            if (Comment.size() == 4) run->FreeComments.push_back(LE32(reinterpret_cast<const uint8_t*>(Comment.data())));
        }
        if (Cancel48 && Step == EP_QUICK_SCAN_FREE_SPACE && Pos > 0) C = true;
    };
    TOnGotRunListEvent onRunList = [&](TFileRunListType Kind, uint32_t Reserved, const TRunList& RL) {
        EXPECT_EQ(Reserved, 0u);
        run->Reported.emplace_back(Kind, RL);
    };
    run->Answer = run->Result->QuickScan(uint32_t(Image.size() / 512), 512, {9}, "volume", 0xF8, stream, true, true,
                                         progress, onRunList, nullptr, {&MakeOffered}, Mode);
    gOffered = nullptr;
    return run;
}

// The unallocated units blkls lists.
std::set<uint32_t> Blkls(const std::string& Image) {
    std::set<uint32_t> out;
    std::istringstream lines(qntest::RunOrFail("blkls -A -l " + qntest::ShellQuote(Image)));
    for (std::string line; std::getline(lines, line);)
        if (line.size() > 2 && std::isdigit(uint8_t(line[0])) && line.ends_with("|f")) out.insert(uint32_t(std::stoul(line)));
    return out;
}

// The units istat lists for an inode: the numbers after its last "Sectors:"
// or "$DATA" line.
std::vector<uint32_t> IstatUnits(const std::string& Image, uint32_t Inode) {
    const std::string text = qntest::RunOrFail("istat " + qntest::ShellQuote(Image) + " " + std::to_string(Inode));
    size_t at = std::max(text.rfind("Sectors:"), text.rfind("$DATA") == std::string::npos ? 0 : text.rfind("$DATA"));
    if (text.rfind("Sectors:") == std::string::npos && text.rfind("$DATA") == std::string::npos) return {};
    if (text.rfind("Sectors:") == std::string::npos) at = text.rfind("$DATA");
    std::istringstream rest(text.substr(text.find('\n', at) + 1));
    std::vector<uint32_t> out;
    for (std::string w; rest >> w;) {
        if (!std::all_of(w.begin(), w.end(), [](char c) { return std::isdigit(uint8_t(c)); })) break;
        out.push_back(uint32_t(std::stoul(w)));
    }
    return out;
}

// The inode fls gives the (live) entry whose name ends with Name.
uint32_t FlsInode(const std::string& Image, const std::string& Name) {
    std::istringstream lines(qntest::RunOrFail("fls -r " + qntest::ShellQuote(Image)));
    for (std::string line; std::getline(lines, line);)
        if (line.ends_with("\t" + Name) && line.find('*') == std::string::npos) {
            const size_t start = line.find_first_not_of("+ ") + 4;
            return uint32_t(std::stoul(line.substr(start)));
        }
    ADD_FAILURE() << Name;
    return 0;
}

// The first sector of Image that holds the first 512 bytes of File; 0 when none.
uint32_t SectorOf(const Bytes& Image, const Bytes& File) {
    for (size_t s = 0; s + 512 <= Image.size(); s += 512)
        if (std::equal(File.begin(), File.begin() + 512, Image.begin() + long(s))) return uint32_t(s / 512);
    return 0;
}

std::vector<uint32_t> JpegSectors(TScanResult& R) {
    if (R.RawFiles() == nullptr) return {};
    for (int32_t i = 0; i < R.RawFiles()->GetChildrensCount(); ++i)
        if (auto* t = dynamic_cast<TSR_RawFileType*>(R.RawFiles()->GetChildren(i)); t && t->FDescription == "JPEG images")
            return scantest::Sectors(t->SignaturesList());
    return {};
}

// Every sector an item of some root is keyed by.
std::set<uint32_t> ItemSectors(TScanResult& R) {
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

TEST(QuickScan, FreeSpacePassClassifiesWhatSleuthkitCallsUnallocated) {
    for (const char* tool : {"mkfs.fat", "mmd", "mcopy", "mdel", "mkntfs", "ntfs-3g", "fusermount", "convert", "blkls",
                             "fsstat", "fls", "istat"})
        if (!qntest::HaveTool(tool)) GTEST_SKIP() << "needs " << tool;
    qntest::TempDir dir;
    const auto made = qntest::Run("sh " + qntest::ShellQuote(std::string(QN_SOURCE_DIR) + "/tests/fixtures/scan/make_quick_volumes.sh") +
                                  " " + qntest::ShellQuote(dir.Path()) + " 2>&1");
    if (made.ExitCode == 77) GTEST_SKIP() << "no FUSE mount for ntfs-3g";
    ASSERT_EQ(made.ExitCode, 0) << made.Output;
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
            const uint32_t clusters = scantest::NumberAfter(stat, "Total Cluster Range: 0 - ") + 1;
            std::set<uint32_t> units = Blkls(img);
            for (uint32_t c : IstatUnits(img, 7)) units.insert(c);  // $Boot: its run starts at cluster 0
            for (uint32_t c : units)
                for (uint32_t s = 0; s < spc; ++s) want.insert(c * spc + s);
            for (uint32_t s = clusters * spc; s < sectors; ++s) want.insert(s);
            EXPECT_EQ(r.QuickScanInfo().Fields[1], spc);
            // The walk counts the runs of data streams and index allocations;
            // other non-resident attributes (the $MFT's $BITMAP, a large
            // $SECURITY_DESCRIPTOR) are left to the free-space pass.
            std::set<uint32_t> others;
            for (uint32_t s : run->Offered)
                if (!want.contains(s)) others.insert(s / spc);
            for (uint32_t c : others) {
                const std::string owner = qntest::RunOrFail("ifind -d " + std::to_string(c) + " " + qntest::ShellQuote(img));
                const size_t dash = owner.find('-');
                ASSERT_NE(dash, std::string::npos) << owner;
                const int type = std::stoi(owner.substr(dash + 1));
                SCOPED_TRACE("cluster " + std::to_string(c) + " of " + owner);
                EXPECT_TRUE(type != 128 && type != 160 && type != 32);
                for (uint32_t s = 0; s < spc; ++s) want.insert(c * spc + s);
            }
        } else {
            want = Blkls(img);
            const uint32_t fat0 = scantest::NumberAfter(stat, "* FAT 0: ");
            for (uint32_t s = 0; s <= fat0; ++s) want.insert(s);
            if (stat.find("* FAT 1: ") != std::string::npos) want.insert(scantest::NumberAfter(stat, "* FAT 1: "));
            EXPECT_EQ(r.QuickScanInfo().Fields[3] != 0, stat.find("* FAT 1: ") != std::string::npos);
            // The swap file's clusters count as free.
            for (uint32_t s : IstatUnits(img, FlsInode(img, "WIN386.SWP"))) want.insert(s);
            const std::string area = "** Cluster Area: ";
            const uint32_t lastCluster = uint32_t(std::stoul(stat.substr(stat.find(" - ", stat.find(area)) + 3)));
            for (uint32_t s = lastCluster + 1; s < sectors; ++s) want.insert(s);
        }
        ASSERT_TRUE(run->Max.contains(EP_QUICK_SCAN_FREE_SPACE));
        EXPECT_EQ(run->Max[EP_QUICK_SCAN_FREE_SPACE], int64_t(want.size()));
        std::vector<uint32_t> extra, missing;
        std::set_difference(run->Offered.begin(), run->Offered.end(), want.begin(), want.end(), std::back_inserter(extra));
        const std::set<uint32_t> taken = ItemSectors(r);
        for (uint32_t s : want)
            if (!run->Offered.contains(s) && !taken.contains(s)) missing.push_back(s);
        std::string extraText;
        for (uint32_t s : extra) extraText += " " + std::to_string(s);
        EXPECT_TRUE(extra.empty()) << extra.size() << " classified but used:" << extraText;
        EXPECT_TRUE(missing.empty()) << missing.size() << " unallocated but not classified, first " << missing.front();
        // The blocks' comments name the last sector each classified.
        ASSERT_FALSE(run->FreeComments.empty());
        EXPECT_EQ(run->FreeComments.back(), *want.rbegin());

        // The deleted JPEGs reach the raw results; the live one, in used
        // space, does not.
        const std::vector<uint32_t> jpegs = JpegSectors(r);
        for (const Bytes* f : {&gone, &inner}) {
            const uint32_t at = SectorOf(image, *f);
            ASSERT_NE(at, 0u);
            EXPECT_NE(std::find(jpegs.begin(), jpegs.end(), at), jpegs.end()) << at;
        }
        EXPECT_EQ(std::find(jpegs.begin(), jpegs.end(), SectorOf(image, live)), jpegs.end());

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
