// The HFS files processing after a real scan and partition search of images
// made by the tools (xorriso -hfsplus; hformat and hcopy with a file
// fragmented over ten extents), and of damaged copies of them: the records
// it keeps are compared with a Python reading of the catalog and extents
// files and, for HFS+, with sleuthkit's istat.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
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

std::string Here(const std::string& Name) { return std::string(QN_TEST_DIR) + "/" + Name; }

struct TFilesImages {
    qntest::TempDir Dir;
    bool Made = false;
    std::string Plus() const { return Dir.File("plus.iso"); }
    std::string Hfs() const { return Dir.File("hfs.img"); }
};
// The images are made on the first call and shared by the tests below, which read them but write
// their damaged copies elsewhere.
TFilesImages& FilesImages() {
    static TFilesImages images;
    if (!images.Made) {
        qntest::RunOrFail("sh " + qntest::ShellQuote(Here("make_files_images.sh")) + " " +
                          qntest::ShellQuote(images.Dir.Path()));
        images.Made = true;
    }
    return images;
}

#define QN_REQUIRE_HFS_FILES_TOOLS() \
    QN_REQUIRE_TOOL("xorriso");      \
    QN_REQUIRE_TOOL("hformat");      \
    QN_REQUIRE_TOOL("python3")

// Args goes into the shell command as it is, so callers must quote the paths in it. Its first word
// picks what the script does: "records" lists an image, "damage" writes a changed copy.
std::string Python(const std::string& Args) {
    return qntest::RunOrFail("python3 " + qntest::ShellQuote(Here("hfs_files.py")) + " " + Args);
}

// Writes a name the way the script prints it: "Re" becomes "0052.0065". A null or empty name
// becomes "-", so that it still fills a field in output split at spaces. A unit takes at most a
// dot, four digits and the end mark, which fits the buffer.
std::string HexName(const WideChar* Name) {
    if (Name == nullptr || *Name == 0) return "-";
    std::string out;
    char unit[8];
    for (const WideChar* p = Name; *p != 0; ++p) {
        std::snprintf(unit, sizeof unit, "%s%04X", out.empty() ? "" : ".", unsigned(*p));
        out += unit;
    }
    return out;
}

// Two runs, 100 with 8 blocks and a bad one with 2, become "100:8,bad:2". Neighbouring runs are
// not merged, so a comparison of this text also checks how the extents were divided.
std::string RunsText(const TRunList& RL) {
    std::string out;
    for (const TRunListRecord& r : RL) {
        if (!out.empty()) out += ",";
        out += (r.LCN == BAD_LCN ? std::string("bad") : std::to_string(r.LCN)) + ":" + std::to_string(r.Size);
    }
    return out.empty() ? "-" : out;
}

// Consecutive runs joined, as a reader sees the blocks.
std::string JoinedRuns(const TRunList& RL) {
    TRunList joined;
    for (const TRunListRecord& r : RL) {
        // A run is joined only when it starts right where the last one ends: 100:8 and 108:12
        // become 100:20. Bad runs stay apart, because BAD_LCN is a mark and not a position that
        // could be added to.
        if (!joined.empty() && joined.back().LCN != BAD_LCN && r.LCN != BAD_LCN &&
            joined.back().LCN + joined.back().Size == r.LCN)
            joined.back().Size += r.Size;
        else
            joined.push_back(r);
    }
    return RunsText(joined);
}

// What the script says of one file's data fork: its size in bytes and its runs in the form
// RunsText writes, kept as text for direct comparison.
struct TPyFile {
    uint32_t Parent = 0;
    std::string Name;
    int64_t Size = 0;
    std::string Runs;
};
// Base and Block are in bytes and Total is in allocation blocks. Both maps are keyed by catalog
// node ID.
struct TPyVolume {
    uint64_t Base = 0;
    uint32_t Block = 0, Total = 0;
    std::map<uint32_t, TPyFile> Files;
    std::map<uint32_t, std::pair<uint32_t, std::string>> Dirs;  // id -> (parent, name)
};

// Reads the script's listing line by line and skips kinds it does not know. An ID listed twice
// would keep its last entry.
TPyVolume PyRecords(const std::string& Image) {
    TPyVolume v;
    std::istringstream in(Python("records " + qntest::ShellQuote(Image)));
    for (std::string line; std::getline(in, line);) {
        std::istringstream l(line);
        std::string kind;
        l >> kind;
        if (kind == "volume") {
            uint32_t nodeSize = 0;
            // The node size ends the volume line and is not kept.
            l >> v.Base >> v.Block >> v.Total >> nodeSize;
        } else if (kind == "dir") {
            uint32_t id = 0, parent = 0;
            std::string name;
            l >> id >> parent >> name;
            v.Dirs[id] = {parent, name};
        } else if (kind == "file") {
            uint32_t id = 0;
            TPyFile f;
            std::string runs;
            l >> id >> f.Parent >> f.Name >> f.Size >> runs;
            // As the engine keeps the runs: one extent per run.
            f.Runs = runs;
            v.Files[id] = f;
        }
    }
    return v;
}

// The scan, the partition search and the files processing of one image, up
// to the records the tree building starts from.
struct TBuilt {
    // Members are destroyed in reverse order, so the files adapter goes first, then the partitions
    // and last the scan result they were worked out from.
    std::unique_ptr<TScanResult> R = NewStatic<TScanResult>();
    std::unique_ptr<TPartitions> P = NewStatic<TPartitions>();
    std::unique_ptr<THFSFilesFSAdapter> F = std::make_unique<THFSFilesFSAdapter>(nullptr);
    // Belongs to the partition list under P and is only borrowed here. It stays null when no
    // partition of the wanted type was found, so tests check it before anything else.
    TSR_HFSPartition* Node = nullptr;
    bool Collected = false;
    // Throws when there is no partition, as after a cancelled run; call it only once Collected is
    // true.
    THFSFilesPartition& Prt() { return F->Partitions().at(0); }
    // Returns all records with the ID and not just the first, so that a test can see duplicates.
    std::vector<THFSFileRecord*> FilesOf(uint32_t Id) {
        std::vector<THFSFileRecord*> out;
        for (THFSFileRecord* f : Prt().FileRecords)
            if (f->fFileID == Id) out.push_back(f);
        return out;
    }
};

// Takes an image through the steps in the order they depend on each other: scan, general partition
// search, HFS partition search, a node for the best match, and the collecting of its records. If
// no match is found it returns early, with Node null and Collected false. OnProgress is handed
// only to the last step, so reports from the scan and the searches do not reach it.
std::unique_ptr<TBuilt> Build(const Bytes& Image, THFSPartitionType Type, bool FromBTreeOnly = true,
                              const TEngineProgress& OnProgress = {}) {
    RegisterHFSScanResultClasses();
    RegisterHFSPartitionsClasses();
    auto b = std::make_unique<TBuilt>();
    // The stream ends with this function, so tests look at the records already collected and do
    // not read the volume again.
    TMemoryStream64 stream(Image);
    b->R->Scan(uint32_t(Image.size() / 512), 512, {1}, "hfs", 0xF8, false, stream, true, true, {}, nullptr,
               {&THFSScanFSAdapter::Make}, 0, 0xFFFFFFFF);
    b->P->SearchPartitions(b->R.get(), false, true, false, true, true, false, true, true, false, false, false, false,
                           nullptr, nullptr, {});
    THFSPartitionsAdapter a(b->P.get());
    bool cancel = false;
    a.SearchPartitions(*b->R, cancel, {});
    // Picks the heaviest partition of the wanted type. A tie keeps the earlier one: weights 3, 5,
    // 5 give index 1. An index of -1 means none was found.
    int32_t best = -1;
    for (int32_t i = 0; i < a.GetPartitionsCount(); ++i)
        if (a.Partitions()[size_t(i)]->fsType == Type && (best < 0 || a.GetDWeight(i) > a.GetDWeight(best)))
            best = i;
    if (best < 0) return b;
    auto* list = NewStaticChild<TSR_PartitionsList>(*b->P);
    a.CreatePartitionNode(*list, best, 1);
    b->P->UpdatePointers();
    b->Node = dynamic_cast<TSR_HFSPartition*>(list->GetPartitions(0));
    if (b->Node == nullptr) return b;
    // CollectRecords is given the whole partition tree and not this node, so the choice of
    // partition and of where to look for records has to be set on the node before the call.
    b->Node->SetSelected(true);
    b->Node->SetFilesFromBTreeOnly(FromBTreeOnly);
    b->Collected = b->F->CollectRecords(stream, b->R.get(), b->P.get(), OnProgress, cancel);
    return b;
}

// The records kept equal the Python reading: each file once, with its
// parent, name, size and every run of its data fork; each folder once.
void ExpectSameAsPython(TBuilt& B, const TPyVolume& Py) {
    // The comparison works in both directions: the set catches an ID that comes twice, the lookup
    // catches a record the catalog does not have, and the final count catches one that is missing.
    THFSFilesPartition& p = B.Prt();
    EXPECT_EQ(p.TotalClusters, Py.Total);
    // SPC counts 512-byte sectors, while the script gives the block size in bytes.
    EXPECT_EQ(uint64_t(p.SPC) * 512, Py.Block);
    std::set<uint32_t> seen;
    for (THFSFileRecord* f : p.FileRecords) {
        ASSERT_NE(f, nullptr);
        EXPECT_TRUE(seen.insert(f->fFileID).second) << "file " << f->fFileID << " twice";
        auto it = Py.Files.find(f->fFileID);
        if (it == Py.Files.end()) {
            ADD_FAILURE() << "file " << f->fFileID << " " << HexName(f->fKeyName) << " not in the catalog";
            continue;
        }
        EXPECT_EQ(f->fParentID, it->second.Parent) << f->fFileID;
        EXPECT_EQ(HexName(f->fKeyName), it->second.Name) << f->fFileID;
        EXPECT_EQ(f->fDataFork.Size, it->second.Size) << f->fFileID;
        // Compared without joining, so two adjoining extents must not have been merged into one
        // run.
        EXPECT_EQ(RunsText(f->fDataFork.RunList), it->second.Runs) << f->fFileID;
        EXPECT_FALSE(f->fUnknown) << f->fFileID;
        EXPECT_EQ(f->fFlags & HFS_FILE_CORRUPTED, 0u) << f->fFileID;
    }
    EXPECT_EQ(seen.size(), Py.Files.size());
    std::set<uint32_t> dirs;
    for (THFSDirRecord* d : p.DirRecords) {
        EXPECT_TRUE(dirs.insert(d->dDirID).second) << "folder " << d->dDirID << " twice";
        auto it = Py.Dirs.find(d->dDirID);
        if (it == Py.Dirs.end()) {
            ADD_FAILURE() << "folder " << d->dDirID << " not in the catalog";
            continue;
        }
        EXPECT_EQ(d->dParentID, it->second.first);
        EXPECT_EQ(HexName(d->dKeyName), it->second.second);
        EXPECT_FALSE(d->dUnknown);
    }
    EXPECT_EQ(dirs.size(), Py.Dirs.size());
    // No extents or thread record may be left standing on its own. The overflow extents of the HFS
    // image must have gone into the run lists compared above.
    EXPECT_TRUE(p.ExtRecords.empty());
    EXPECT_TRUE(p.ThdRecords.empty());
}

// The data-fork blocks istat lists for a file, as joined runs.
std::string IstatRuns(const std::string& Image, uint64_t VolumeSector, uint32_t Id) {
    // Collects the block numbers below the "Data Fork Blocks:" heading. The result is joined
    // because istat lists blocks and not extents, so its output does not show where one extent
    // ends and an adjoining one begins.
    std::istringstream in(qntest::RunOrFail("istat -o " + std::to_string(VolumeSector) + " " +
                                            qntest::ShellQuote(Image) + " " + std::to_string(Id)));
    TRunList runs;
    bool inFork = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Data Fork Blocks:", 0) == 0) {
            inFork = true;
            continue;
        }
        if (!inFork) continue;
        // A blank line ends the block list; reading on would take in whatever istat prints after
        // the data fork. If blocks never follow the heading, the result is "-".
        if (line.find_first_not_of(" \t") == std::string::npos) break;
        // Single blocks and ranges "first-last".
        std::istringstream words(line);
        for (std::string word; words >> word;) {
            const size_t dash = word.find('-');
            const uint32_t first = uint32_t(std::stoul(word.substr(0, dash)));
            // Ranges include their last block: "200-207" gives 200:8, and a single "200" gives
            // 200:1.
            const uint32_t last = dash == std::string::npos ? first : uint32_t(std::stoul(word.substr(dash + 1)));
            runs.push_back({first, last - first + 1});
        }
    }
    return JoinedRuns(runs);
}

TEST(HFSFilesImages, XorrisoHFSPlusRecordsAreTheCatalogsAndIstatsRuns) {
    QN_REQUIRE_HFS_FILES_TOOLS();
    const TPyVolume py = PyRecords(FilesImages().Plus());
    // Makes sure the image holds enough files for the comparison to mean something; two empty
    // lists would also be equal.
    ASSERT_GT(py.Files.size(), 40u);
    auto b = Build(qntest::ReadFileBytes(FilesImages().Plus()), ptHFSPlus);
    ASSERT_NE(b->Node, nullptr);
    ASSERT_TRUE(b->Collected);
    EXPECT_EQ(b->Prt().fsName, u"HFS+");
    ExpectSameAsPython(*b, py);
    // istat is not among the required tools. Without it the test still passes on the comparison
    // with the Python reading alone.
    if (!qntest::HaveTool("istat")) return;
    // Empty files are left out, as they have no blocks to compare. Both sides are joined first, so
    // only the blocks and their order count here; the division into extents was already checked
    // against the script.
    for (THFSFileRecord* f : b->Prt().FileRecords)
        if (f->fDataFork.Size > 0)
            EXPECT_EQ(JoinedRuns(f->fDataFork.RunList), IstatRuns(FilesImages().Plus(), py.Base / 512, f->fFileID))
                << HexName(f->fKeyName);
}

TEST(HFSFilesImages, HformatHFSRecordsAreTheCatalogsWithTheOverflowExtents) {
    QN_REQUIRE_HFS_FILES_TOOLS();
    const TPyVolume py = PyRecords(FilesImages().Hfs());
    // The fragmented file: 3 extents in its catalog record, 7 in overflow records.
    const auto frag = std::find_if(py.Files.begin(), py.Files.end(), [](const auto& f) {
        // Runs are separated by commas, so nine commas mean ten runs.
        return std::count(f.second.Runs.begin(), f.second.Runs.end(), ',') >= 9;
    });
    ASSERT_NE(frag, py.Files.end());
    auto b = Build(qntest::ReadFileBytes(FilesImages().Hfs()), ptHFS);
    ASSERT_NE(b->Node, nullptr);
    ASSERT_TRUE(b->Collected);
    EXPECT_EQ(b->Prt().fsName, u"HFS");
    EXPECT_EQ(b->Prt().VolumeLabel, u"Files Vol");
    ExpectSameAsPython(*b, py);
    const auto copies = b->FilesOf(frag->first);
    ASSERT_EQ(copies.size(), 1u);
    // The 3 catalog extents and the 7 overflow extents must all be in the one record of this file.
    // Keeping only the catalog's part would give 3.
    EXPECT_EQ(copies[0]->fDataFork.RunList.size(), 10u);
}

// A first build records each report to check its range and order. Then the image is built again
// for each step code, cancelled at the first report that carries it.
TEST(HFSFilesImages, ProgressRunsThroughTheStepsAndCancelStopsEach) {
    QN_REQUIRE_HFS_FILES_TOOLS();
    const Bytes image = qntest::ReadFileBytes(FilesImages().Plus());
    struct TReport {
        int32_t Code;
        int64_t Position;
    };
    std::vector<TReport> reports;
    auto b = Build(image, ptHFSPlus, true, [&](int32_t Code, int64_t Max, int64_t Position, const std::string&, bool&) {
        EXPECT_EQ(Max, HFS_FILES_PROGRESS_MAX);
        reports.push_back({Code, Position});
    });
    ASSERT_TRUE(b->Collected);
    std::set<int32_t> codes;
    for (size_t i = 0; i < reports.size(); ++i) {
        codes.insert(reports[i].Code);
        EXPECT_GE(reports[i].Code, EP_FILES_HFS_READING_EXT_RECORDS);
        EXPECT_LE(reports[i].Code, EP_FILES_HFS_CHECKING_RUNLISTS);
        EXPECT_LE(reports[i].Position, HFS_FILES_PROGRESS_MAX);
        // Neither the step code nor the position may go back from one report to the next, also
        // where one step passes to another.
        if (i > 0) {
            EXPECT_GE(reports[i].Code, reports[i - 1].Code);
            EXPECT_GE(reports[i].Position, reports[i - 1].Position);
        }
    }
    // The set drops repeats, so this counts the different steps reported and not the number of
    // reports.
    EXPECT_EQ(codes.size(), 7u);
    // Steps 1 to 8 take 60 % of the build; the tree building the rest.
    EXPECT_EQ(b->F->CurPos(), 1200000);
    for (int32_t code = EP_FILES_HFS_READING_EXT_RECORDS; code <= EP_FILES_HFS_CHECKING_RUNLISTS; ++code) {
        SCOPED_TRACE(code);
        int32_t after = 0;
        bool stopped = false;
        auto c = Build(image, ptHFSPlus, true, [&](int32_t Code, int64_t, int64_t, const std::string&, bool& Cancel) {
            // The order matters: a report is counted only if an earlier one has already cancelled,
            // so the cancelling report itself does not count. Any later report, even one with the
            // same code, makes after nonzero.
            if (stopped) ++after;
            if (Code == code) stopped = Cancel = true;
        });
        // Shows that the step was reached at all; otherwise nothing would have been cancelled and
        // the checks below would say nothing about it.
        EXPECT_TRUE(stopped);
        EXPECT_FALSE(c->Collected);
        // Cancelling must leave no partition behind, not even one with part of its records.
        EXPECT_TRUE(c->F->Partitions().empty());
        EXPECT_EQ(after, 0);
    }
}

// ---- damaged images ----

struct TDamageCase {
    // Case names the damage for the script and File the file it is done to. FromBTreeOnly goes to
    // Build and decides whether records outside the catalog file are taken, so the same damage can
    // be listed twice with different results.
    const char* Case;
    const char* File;
    bool FromBTreeOnly;
    // Checks the records left of File (its catalog node ID Id) and of the
    // rest; CopySector is the sector the damage wrote a node to, if any.
    std::function<void(TBuilt&, uint32_t Id, uint32_t CopySector, const TPyVolume&)> Check;
};

// Each case damages a fresh copy of the HFS+ image and builds from it. The Python reading is of
// the undamaged source, so the checks state how the result differs from the whole catalog.
TEST(HFSFilesImages, DamagedCatalogsAndExtents) {
    QN_REQUIRE_HFS_FILES_TOOLS();
    const std::string source = FilesImages().Plus();
    const TPyVolume py = PyRecords(source);
    auto idOf = [&py](const std::string& Name) {
        std::string hex;
        char unit[8];
        for (char c : Name) {
            // The cast keeps a char above 127 from being extended to a negative number and printed
            // with more than four digits.
            std::snprintf(unit, sizeof unit, "%s%04X", hex.empty() ? "" : ".", unsigned(uint8_t(c)));
            hex += unit;
        }
        for (const auto& [id, f] : py.Files)
            if (f.Name == hex) return id;
        // No file has the ID 0, so for a misspelled name the lookup with at() below throws.
        return uint32_t(0);
    };
    // stoul stops at the colon, so "300:20" gives 300. The expected runs below are counted from
    // this start and hold only if the file lies in one piece.
    const uint32_t twentyStart = uint32_t(std::stoul(py.Files.at(idOf("twenty.bin")).Runs));
    // Expects exactly one record but still returns the first if there are more. For none it
    // returns null, so callers must test the result before using it.
    auto onlyOne = [](TBuilt& B, uint32_t Id) {
        const auto f = B.FilesOf(Id);
        EXPECT_EQ(f.size(), 1u);
        return f.empty() ? nullptr : f[0];
    };
    auto noneUnknown = [](TBuilt& B) {
        for (THFSFileRecord* f : B.Prt().FileRecords) EXPECT_FALSE(f->fUnknown) << HexName(f->fKeyName);
        for (THFSDirRecord* d : B.Prt().DirRecords) EXPECT_FALSE(d->dUnknown) << HexName(d->dKeyName);
    };
    const std::vector<TDamageCase> cases = {
        // A second copy of a leaf: one record of each item, the catalog's.
        {"dupleaf", "Read Me.txt", false,
         [&](TBuilt& B, uint32_t, uint32_t Copy, const TPyVolume& Py) {
             // Equal counts show that the copied leaf added nothing, neither files nor folders.
             EXPECT_EQ(B.Prt().FileRecords.size(), Py.Files.size());
             EXPECT_EQ(B.Prt().DirRecords.size(), Py.Dirs.size());
             noneUnknown(B);
             // Both copies have the same contents, so only the sector tells which one was kept.
             for (THFSFileRecord* f : B.Prt().FileRecords) EXPECT_NE(f->fSector, Copy);
         }},
        // Outside the catalog file and only the catalog file read: not read at all.
        {"dupleaf", "Read Me.txt", true,
         [&](TBuilt& B, uint32_t, uint32_t, const TPyVolume& Py) {
             EXPECT_EQ(B.Prt().FileRecords.size(), Py.Files.size());
             noneUnknown(B);
         }},
        // Of two copies with different dates the older one stays.
        {"olddate", "Read Me.txt", false,
         [&](TBuilt& B, uint32_t Id, uint32_t Copy, const TPyVolume& Py) {
             EXPECT_EQ(B.Prt().FileRecords.size(), Py.Files.size());
             THFSFileRecord* f = onlyOne(B, Id);
             ASSERT_NE(f, nullptr);
             // The record in the copied leaf wins although the catalog file still has its own. It
             // is marked unknown because it was found outside the catalog file.
             EXPECT_EQ(f->fSector, Copy);
             EXPECT_TRUE(f->fUnknown);
         }},
        // 8 blocks in the catalog, 12 in an extents record at block 8.
        {"cut8", "twenty.bin", true,
         [&](TBuilt& B, uint32_t Id, uint32_t, const TPyVolume&) {
             THFSFileRecord* f = onlyOne(B, Id);
             ASSERT_NE(f, nullptr);
             // With a start of 300 this is "300:8,308:12". The two runs adjoin but stay separate,
             // one from the catalog and one from the extents record.
             EXPECT_EQ(RunsText(f->fDataFork.RunList),
                       std::to_string(twentyStart) + ":8," + std::to_string(twentyStart + 8) + ":12");
             EXPECT_EQ(f->fFlags & HFS_FILE_CORRUPTED, 0u);
             // Once its runs are in the file, the extents record no longer stands in the list.
             EXPECT_TRUE(B.Prt().ExtRecords.empty());
         }},
        // The record starts at block 10: blocks 8 and 9 are missing.
        {"cut10", "twenty.bin", true,
         [&](TBuilt& B, uint32_t Id, uint32_t, const TPyVolume&) {
             THFSFileRecord* f = onlyOne(B, Id);
             ASSERT_NE(f, nullptr);
             // With a start of 300 this is "300:8,bad:2,310:10", which still adds up to 20 blocks.
             // The bad run holds the place of the missing blocks; without it the last ten would be
             // read at the wrong offset in the file.
             EXPECT_EQ(RunsText(f->fDataFork.RunList),
                       std::to_string(twentyStart) + ":8,bad:2," + std::to_string(twentyStart + 10) + ":10");
             EXPECT_NE(f->fFlags & HFS_FILE_CORRUPTED, 0u);
         }},
        // The catalog record gone: rebuilt from its thread and extents record.
        {"lost", "twenty.bin", true,
         [&](TBuilt& B, uint32_t Id, uint32_t, const TPyVolume& Py) {
             THFSFileRecord* f = onlyOne(B, Id);
             ASSERT_NE(f, nullptr);
             EXPECT_TRUE(f->fUnknown);
             // The name and the parent come from the thread, since the extents record knows only
             // the ID and the blocks.
             EXPECT_EQ(HexName(f->fKeyName), Py.Files.at(Id).Name);
             EXPECT_EQ(f->fParentID, Py.Files.at(Id).Parent);
             // The extents record starts at block 8 of the file, so the first 8 blocks are known
             // to exist but not where they are.
             EXPECT_EQ(RunsText(f->fDataFork.RunList), "bad:8," + std::to_string(twentyStart + 8) + ":12");
             // The exact size was lost with the catalog record, so the size is that of all the
             // blocks, 8 bad and 12 found. With 4096-byte blocks that is 81920 bytes.
             EXPECT_EQ(f->fDataFork.Size, 20 * int64_t(Py.Block));
             EXPECT_NE(f->fFlags & HFS_FILE_CORRUPTED, 0u);
         }},
        // A run ending at the last block of the volume is kept; one past it is not.
        {"atend", "Read Me.txt", true,
         [&](TBuilt& B, uint32_t Id, uint32_t, const TPyVolume& Py) {
             THFSFileRecord* f = onlyOne(B, Id);
             ASSERT_NE(f, nullptr);
             // Blocks are numbered from 0, so in a volume of 1000 blocks the last possible run is
             // "999:1".
             EXPECT_EQ(RunsText(f->fDataFork.RunList), std::to_string(Py.Total - 1) + ":1");
         }},
        {"pastend", "Read Me.txt", true,
         [&](TBuilt& B, uint32_t Id, uint32_t, const TPyVolume& Py) {
             // The whole record is dropped, not just cut at the end of the volume, and the other
             // files are not affected.
             EXPECT_TRUE(B.FilesOf(Id).empty());
             EXPECT_EQ(B.Prt().FileRecords.size(), Py.Files.size() - 1);
         }},
        // A leaf copy in free space holds the only record of a file: found
        // as unknown only when records outside the catalog file are taken.
        {"moved", "Read Me.txt", true,
         [&](TBuilt& B, uint32_t Id, uint32_t, const TPyVolume&) { EXPECT_TRUE(B.FilesOf(Id).empty()); }},
        {"moved", "Read Me.txt", false,
         [&](TBuilt& B, uint32_t Id, uint32_t Copy, const TPyVolume&) {
             THFSFileRecord* f = onlyOne(B, Id);
             ASSERT_NE(f, nullptr);
             EXPECT_TRUE(f->fUnknown);
             EXPECT_EQ(f->fSector, Copy);
         }},
    };
    qntest::TempDir work;
    for (const TDamageCase& c : cases) {
        SCOPED_TRACE(std::string(c.Case) + (c.FromBTreeOnly ? " (catalog file only)" : " (whole volume)"));
        const std::string out = work.File(std::string(c.Case) + ".iso");
        const std::string said = Python("damage " + qntest::ShellQuote(source) + " " + qntest::ShellQuote(out) + " " +
                                        c.Case + " " + qntest::ShellQuote(c.File) + " spare.bin");
        // Stays 0 when the script did not write a node. When it did, it prints the sector, so
        // "copy 5120" gives 5120.
        uint32_t copy = 0;
        if (said.rfind("copy ", 0) == 0) copy = uint32_t(std::stoul(said.substr(5)));
        auto b = Build(qntest::ReadFileBytes(out), ptHFSPlus, c.FromBTreeOnly);
        ASSERT_NE(b->Node, nullptr);
        ASSERT_TRUE(b->Collected);
        // The damage is done to the catalog and extents only; the volume must still be found with
        // its full number of blocks.
        EXPECT_EQ(b->Prt().TotalClusters, py.Total);
        // A failed ASSERT inside Check leaves only that check, and the loop goes on to the next
        // case. The two ASSERTs above end the whole test.
        c.Check(*b, idOf(c.File), copy, py);
    }
}

}  // namespace
