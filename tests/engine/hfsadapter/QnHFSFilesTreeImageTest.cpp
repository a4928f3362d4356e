// The whole HFS file-tree step over images made by the tools: the real scan
// and partition search, the HFS candidate selected, and the files root
// building its volume through the file-system adapter registry. The paths
// of the volume equal sleuthkit's fls -r -p on an xorriso -hfsplus image and
// hls -R on an hformat image from which files were removed with hdel.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "engine/QnFilesProcessingRoot.h"
#include "engine/base/QnStreams64.h"
#include "engine/hfsadapter/QnHFSAdapter.h"
#include "engine/hfsadapter/QnHFSFiles.h"
#include "engine/hfsadapter/QnHFSPartitions.h"
#include "engine/partitions/QnPartitions.h"
#include "engine/recognizers/QnRawRecoveryAll.h"
#include "engine/scan/QnScanResult.h"
#include "platform/CodePages.h"
#include "support/TestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The function-local statics run the image script on the first call, and later calls get the same
// directory, so the tests that read tree.iso and tree.img share one run. Callers ask for python3
// with QN_REQUIRE_TOOL before they come here.
const qntest::TempDir& TreeImages() {
    static qntest::TempDir dir;
    static bool made = false;
    if (!made) {
        qntest::RunOrFail("python3 " +
                          qntest::ShellQuote(std::string(QN_SOURCE_DIR) + "/tests/fixtures/hfsadapter/make_node_images.py") +
                          " " + qntest::ShellQuote(dir.Path()));
        made = true;
    }
    return dir;
}

// The members are destroyed in reverse order: Files goes before the Partitions and the Scan it was
// built from. Keep that order when adding a member. Volume is a borrowed pointer into Files, valid
// as long as this struct lives, and stays null when no candidate, node or volume came out, so
// tests assert it before use.
struct TExtracted {
    std::unique_ptr<TScanResult> Scan = NewStatic<TScanResult>();
    std::unique_ptr<TPartitions> Partitions = NewStatic<TPartitions>();
    std::unique_ptr<TFiles> Files = NewStatic<TFiles>();
    TSR_HFSVolume* Volume = nullptr;
};

// Scan, partition search, the best candidate of Type selected, file tree
// through the files root and the adapter registry.
std::unique_ptr<TExtracted> Extract(const Bytes& Image, THFSPartitionType Type, int64_t MaxRAWFileSize = 0,
                                    const TEngineProgress& OnProgress = {}) {
    RegisterHFSScanResultClasses();
    RegisterHFSPartitionsClasses();
    RegisterHFSFilesClasses();
    RegisterHFSAdapter();
    auto e = std::make_unique<TExtracted>();
    // The stream is local and ends with this function. A test that reads file data afterwards
    // opens its own stream over the image, as the raw file test does.
    TMemoryStream64 stream(Image);
    // The size goes in as whole 512-byte sectors; the integer division drops a partial sector at
    // the end of the image.
    e->Scan->Scan(uint32_t(Image.size() / 512), 512, {1}, "hfs", 0xF8, false, stream, true, true, {}, nullptr,
                  {&THFSScanFSAdapter::Make}, 0, 0xFFFFFFFF);
    e->Partitions->SearchPartitions(e->Scan.get(), false, true, false, true, true, false, true, true, false, false,
                                    false, false, nullptr, nullptr, {});
    // The partition search does not rank candidates into a list yet: the
    // HFS adapter's best candidate of the kind becomes the one node.
    THFSPartitionsAdapter adapter(e->Partitions.get());
    bool cancel = false;
    adapter.SearchPartitions(*e->Scan, cancel, {});
    // A best of -1 means that no candidate of Type was seen. The strict comparison of weights
    // keeps the earlier candidate when two weigh the same.
    int32_t best = -1;
    for (int32_t i = 0; i < adapter.GetPartitionsCount(); ++i)
        if (adapter.Partitions()[size_t(i)]->fsType == Type &&
            (best < 0 || adapter.GetDWeight(i) > adapter.GetDWeight(best)))
            best = i;
    if (best < 0) return e;
    auto* list = NewStaticChild<TSR_PartitionsList>(*e->Partitions);
    adapter.CreatePartitionNode(*list, best, 1);
    e->Partitions->UpdatePointers();
    // The list was made just above and got one node, so index 0 is the chosen candidate.
    auto* node = dynamic_cast<TSR_HFSPartition*>(list->GetPartitions(0));
    if (node == nullptr) return e;
    // The selection is input to the extraction and has to be set before the call.
    node->SetSelected(true);
    e->Files->ExtractFiles_Streamed({1, 1}, stream, e->Scan.get(), e->Partitions.get(), true, true, true, false,
                                    MaxRAWFileSize, OnProgress);
    // If there were several HFS volumes the last would be kept. A cancelled extraction leaves no
    // volumes, the loop does not run and Volume stays null.
    for (int32_t i = 0; i < e->Files->GetVolumesCount(); ++i)
        if (auto* v = dynamic_cast<TSR_HFSVolume*>(e->Files->GetVolume(i))) e->Volume = v;
    return e;
}

// "a/b" of every file and folder below the root folder, made-up folders
// (and what they hold) left out.
std::set<std::string> VolumePaths(TSR_HFSVolume& V) {
    // The walk keeps its own stack instead of recursing. Folders are entered without a trailing
    // slash, as the tools list them: a folder "Many" gives "Many", and its file "Entry 1" gives
    // "Many/Entry 1". Being a set, it holds two items of the same path once.
    std::set<std::string> out;
    std::vector<std::pair<TStaticTree*, std::string>> stack{{V.GetRootFolder(), ""}};
    while (!stack.empty()) {
        // The pair is copied, not referenced: pop_back and the push_back further down would leave
        // a reference into the vector dangling.
        auto [tree, prefix] = stack.back();
        stack.pop_back();
        for (int32_t i = 0; i < tree->GetChildrensCount(); ++i) {
            TStaticLeaf* child = tree->GetChildren(i);
            WideString name;
            if (auto* f = dynamic_cast<TSL_HFSFile*>(child)) {
                f->GetName(name);
                out.insert(prefix + Utf16ToUtf8(name));
            } else if (auto* d = dynamic_cast<TST_HFSFolder*>(child)) {
                // Skipping here also drops the contents, because the folder is never pushed.
                // Recovered items grouped under made-up folders are therefore not compared with
                // the tool's listing.
                if (d->GetFlags() & HFS_DIR_ARTIFACT) continue;
                d->GetName(name);
                out.insert(prefix + Utf16ToUtf8(name));
                stack.push_back({d, prefix + Utf16ToUtf8(name) + "/"});
            }
        }
    }
    return out;
}

}  // namespace

TEST(HFSTreeImages, HFSPlusPathsAreThoseOfFls) {
    QN_REQUIRE_TOOL("xorriso");
    QN_REQUIRE_TOOL("fls");
    QN_REQUIRE_TOOL("python3");
    const std::string iso = TreeImages().File("tree.iso");
    auto e = Extract(qntest::ReadFileBytes(iso), ptHFSPlus);
    ASSERT_NE(e->Volume, nullptr);
    ASSERT_NE(e->Volume->GetRootFolder(), nullptr);
    WideString rootName;
    e->Volume->GetRootFolder()->GetName(rootName);
    // rfind with position 0 is a test for a prefix, so the label inside the parentheses is left
    // open.
    EXPECT_EQ(Utf16ToUtf8(rootName).rfind("1 HFS+(", 0), 0u) << Utf16ToUtf8(rootName);
    std::set<std::string> fls;
    // The -o option of fls takes the offset of the volume in sectors, and FVolumeStart is passed
    // to it unconverted.
    std::istringstream in(qntest::RunOrFail("fls -r -p -o " + std::to_string(e->Volume->FVolumeStart) + " " +
                                            qntest::ShellQuote(iso)));
    for (std::string line; std::getline(in, line);) {
        // fls prints the type and the catalog ID, then a tab, then the path. What follows the tab
        // is the path; a line without a tab names no item.
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        const std::string path = line.substr(tab + 1);
        if (path.rfind("$", 0) == 0) continue;  // the volume's own B-tree and allocation files
        fls.insert(path);
    }
    // Two empty sets would compare equal, so the listing must first be shown to hold something.
    EXPECT_GT(fls.size(), 30u);
    EXPECT_EQ(VolumePaths(*e->Volume), fls);
    // Every folder is counted: the root holds every file below it.
    EXPECT_EQ(e->Volume->GetRootFolder()->GetFilesCount(), 32u);
}

TEST(HFSTreeImages, PlainHFSPathsAreThoseOfHls) {
    QN_REQUIRE_TOOL("hformat");
    QN_REQUIRE_TOOL("python3");
    const std::string img = TreeImages().File("tree.img");
    auto e = Extract(qntest::ReadFileBytes(img), ptHFS);
    ASSERT_NE(e->Volume, nullptr);
    WideString rootName;
    e->Volume->GetRootFolder()->GetName(rootName);
    EXPECT_EQ(Utf16ToUtf8(rootName), "1 HFS(Tree Vol)");
    // The hfsutils commands remember the mounted volume in a file under HOME. A home of its own
    // keeps the test away from the user's state. The status of hls is saved in r, since humount
    // runs after it and would otherwise decide the exit code.
    const std::string home = TreeImages().File("hls-home");
    std::istringstream in(qntest::RunOrFail("mkdir -p " + qntest::ShellQuote(home) + " && export HOME=" +
                                            qntest::ShellQuote(home) + " && hmount " + qntest::ShellQuote(img) +
                                            " >/dev/null && hls -1 -R -a; r=$?; humount >/dev/null; exit $r"));
    std::set<std::string> hls;
    std::string prefix;
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        // A colon cannot be part of an HFS name, so it marks a heading without doubt. For ":A:B:"
        // the first colon is dropped and the others become slashes, giving the prefix "A/B/"; a
        // lone ":" gives an empty prefix.
        if (line.front() == ':' && line.back() == ':') {
            // ":A:B:" heads the listing of folder A/B.
            prefix.clear();
            for (char c : line.substr(1)) prefix += c == ':' ? '/' : c;
            continue;
        }
        hls.insert(prefix + line);
    }
    // This checks the image itself: without a removed entry the comparison below would prove
    // nothing about recovery.
    EXPECT_TRUE(hls.count("Many/Entry 1") && !hls.count("Many/Entry 4"));
    // Every live item is there; a removed file whose record is still in a
    // catalog node is recovered beside them.
    const std::set<std::string> paths = VolumePaths(*e->Volume);
    // The comparison is not symmetric. A missing live path fails, while an additional path has to
    // pass the test of the next loop.
    for (const std::string& p : hls) EXPECT_TRUE(paths.count(p)) << p;
    for (const std::string& p : paths) {
        if (hls.count(p)) continue;
        // "Many/Entry " is 11 characters long, so "Many/Entry 8" gives 8. Other paths give 0,
        // which is divisible by 4 too; the n > 0 condition is what rejects them.
        const int n = p.rfind("Many/Entry ", 0) == 0 ? std::stoi(p.substr(11)) : 0;
        EXPECT_TRUE(n % 4 == 0 && n > 0) << "only removed files come in addition: " << p;
    }
}

TEST(HFSTreeImages, PicturesInFreeBlocksComeBackAsRawFilesBesideTheCatalogued) {
    for (const char* tool : {"hformat", "convert", "python3"}) QN_REQUIRE_TOOL(tool);
    InitializeAllRecognizers();
    qntest::TempDir dir;
    std::istringstream manifest(qntest::RunOrFail(
        "python3 " + qntest::ShellQuote(std::string(QN_SOURCE_DIR) + "/tests/fixtures/hfsadapter/plant_hfs_jpegs.py") +
        " " + qntest::ShellQuote(dir.Path())));
    std::map<uint32_t, std::string> planted;  // first block -> picture
    TRunList busy;
    for (std::string line; std::getline(manifest, line);) {
        // A manifest line is a word and two numbers. "busy 40 8" records blocks 40 to 47 as held;
        // with another first word, that word is the picture's file name and the first number its
        // starting block.
        std::istringstream l(line);
        std::string what;
        uint32_t first = 0, count = 0;
        l >> what >> first >> count;
        if (what == "busy")
            busy.push_back({first, count});
        else
            planted[first] = what;
    }
    ASSERT_EQ(planted.size(), 2u);
    const Bytes image = qntest::ReadFileBytes(dir.File("raw.img"));
    auto e = Extract(image, ptHFS, 1000000);
    ASSERT_NE(e->Volume, nullptr);
    TST_HFSFolder* rawRoot = nullptr;
    TST_Folder* root = e->Volume->GetRootFolder();
    // The raw root is looked for among the direct children of the root folder.
    for (int32_t i = 0; i < root->GetChildrensCount(); ++i)
        if (auto* d = dynamic_cast<TST_HFSFolder*>(root->GetChildren(i)); d != nullptr && d->GetRaw()) rawRoot = d;
    ASSERT_NE(rawRoot, nullptr);
    WideString name;
    rawRoot->GetName(name);
    EXPECT_EQ(name, u"Raw Files");
    EXPECT_EQ(rawRoot->GetFlags() & 0xF, HFS_DIR_ARTIFACT | HFS_DIR_RAW);
    // Every raw file, its first block, and the bytes it reads.
    std::map<uint32_t, Bytes> found;
    std::vector<std::pair<TStaticTree*, int>> stack{{rawRoot, 0}};
    while (!stack.empty()) {
        TStaticTree* t = stack.back().first;
        stack.pop_back();
        for (int32_t i = 0; i < t->GetChildrensCount(); ++i) {
            TStaticLeaf* c = t->GetChildren(i);
            // Type folders are descended into, and what is not a tree must be an HFS file, or the
            // test stops.
            if (auto* sub = dynamic_cast<TStaticTree*>(c)) {
                stack.push_back({sub, 0});
                continue;
            }
            auto* f = dynamic_cast<TSL_HFSFile*>(c);
            ASSERT_NE(f, nullptr);
            EXPECT_TRUE(f->GetRaw());
            f->GetName(name);
            EXPECT_EQ(Utf16ToUtf8(name).rfind("file", 0), 0u) << Utf16ToUtf8(name);
            TStreamInfo info;
            f->GetRealDataStreamInfo(0, info);
            // The first run gives the key of found below, so the list may not be empty. Two runs
            // are apart when one ends at or before the start of the other: 5:5 ends at block 10
            // and does not touch 10:10. Runs at LCN 0 are exempt from this check.
            ASSERT_FALSE(info.RunList.empty());
            // No raw file is laid over a block a catalogued file holds.
            for (const TRunListRecord& r : info.RunList)
                for (const TRunListRecord& b : busy)
                    EXPECT_TRUE(r.LCN == 0 || r.LCN + r.Size <= b.LCN || b.LCN + b.Size <= r.LCN)
                        << "raw run " << r.LCN << ":" << r.Size << " over " << b.LCN << ":" << b.Size;
            TMemoryStream64 disk(image);
            auto s = f->GetDataStream(0, &disk, false, 0, 0, 512);
            Bytes bytes(size_t(s->GetSize()));
            s->Read64(bytes.data(), int64_t(bytes.size()));
            found[info.RunList.front().LCN] = bytes;
        }
    }
    // More raw files than the planted ones may turn up; the test asks that these two are found at
    // their first block with exactly the bytes of the picture files.
    for (const auto& [block, picture] : planted) {
        ASSERT_TRUE(found.count(block)) << picture;
        EXPECT_TRUE(found.at(block) == qntest::ReadFileBytes(dir.File(picture))) << picture;
    }
    // With no largest raw file size, no raw files are looked for.
    auto none = Extract(image, ptHFS, 0);
    ASSERT_NE(none->Volume, nullptr);
    TST_Folder* plainRoot = none->Volume->GetRootFolder();
    for (int32_t i = 0; i < plainRoot->GetChildrensCount(); ++i)
        if (auto* d = dynamic_cast<TST_HFSFolder*>(plainRoot->GetChildren(i))) EXPECT_FALSE(d->GetRaw());
    EXPECT_EQ(plainRoot->GetRawFilesCount(), 0u);
}

TEST(HFSTreeImages, TheTreeStepsReportInOrderAndACancelLeavesNoVolume) {
    QN_REQUIRE_TOOL("xorriso");
    QN_REQUIRE_TOOL("python3");
    const Bytes iso = qntest::ReadFileBytes(TreeImages().File("tree.iso"));
    std::vector<int32_t> codes;
    int64_t last = 0, max = 0;
    auto e = Extract(iso, ptHFSPlus, 1000000, [&](int32_t Code, int64_t Max, int64_t Position, const std::string&, bool&) {
        // The filter relies on the four tree codes lying between these two values; reports of
        // other steps are ignored.
        if (Code < EP_FILES_HFS_BUILDING_TREE || Code > EP_FILES_HFS_SORTING_FILES) return;
        // last is carried across the steps, so the position may not fall back when a new step
        // begins.
        EXPECT_GE(Position, last) << Code;
        EXPECT_LE(Position, Max) << Code;
        last = Position, max = Max;
        // Repeated reports of one step collapse into one entry. A step that came back after
        // another would be entered again and break the comparison below.
        if (codes.empty() || codes.back() != Code) codes.push_back(Code);
    });
    ASSERT_NE(e->Volume, nullptr);
    EXPECT_EQ(codes, (std::vector<int32_t>{EP_FILES_HFS_BUILDING_TREE, EP_FILES_HFS_SEARCHING_CROSSLINKS,
                                           EP_FILES_HFS_PROCESSING_RAW_FILES, EP_FILES_HFS_SORTING_FILES}));
    EXPECT_EQ(last, max) << "the last report is at the maximum";
    for (int32_t stop : {EP_FILES_HFS_BUILDING_TREE, EP_FILES_HFS_SEARCHING_CROSSLINKS,
                         EP_FILES_HFS_PROCESSING_RAW_FILES, EP_FILES_HFS_SORTING_FILES}) {
        SCOPED_TRACE(stop);
        // Each round starts the extraction afresh and cancels at the first report of one step.
        // Even a cancel during sorting, the last step, must leave no volume behind.
        auto c = Extract(iso, ptHFSPlus, 1000000, [&](int32_t Code, int64_t, int64_t, const std::string&, bool& Cancel) {
            if (Code == stop) Cancel = true;
        });
        EXPECT_EQ(c->Files->GetVolumesCount(), 0);
        EXPECT_TRUE(c->Files->GetCancel());
    }
}
