// The FAT processor's linking steps on readers made in memory: votes for
// the parent of a meat cluster, the clusters a deleted entry may have lost
// the high word of, cycles in the parent links; and a cancel while folders
// are read.
#include <gtest/gtest.h>

#include <unordered_set>

#include "FatProcessorFixture.h"

using namespace fatproc;

namespace {

// A processor with one entry whose readers the test makes.
class TLinkFixture {
public:
    // One sector per cluster and data from sector 100 on make positions easy to follow: 1000
    // clusters give a volume of 1100 sectors. No candidate is selected; the single entry is added
    // by hand below.
    explicit TLinkFixture(uint32_t TotalClusters = 1000, bool XPCase = false) {
        FInfo.FTotalClusters = TotalClusters;
        FInfo.FSectPerClust = 1;
        FInfo.FSecondClust = 100;
        FInfo.FVolumeSize = TotalClusters + 100;
        TFATProcessorOptions o;
        o.XPCase = XPCase;
        FProcessor.SetOptions(o);
        FProcessor.SelectFATPartitions({}, 512);
        FProcessor.Partitions().emplace_back();
        // The entry points into this fixture, so a fixture must not be copied or moved while its
        // processor is in use.
        E().Prt = &FInfo;
        E().Root = new TFATFolderReader;
    }
    TFATProcessor::TFATPrtData& E() { return FProcessor.Partitions()[0]; }
    // A folder reader of first cluster Cluster whose ".." names Parent.
    TFATFolderReader* Folder(uint32_t Cluster, uint32_t Parent) {
        auto* r = new TFATFolderReader;
        // Clusters are numbered from 2, so cluster 10 lies at sector 100 + 10 - 2 = 108.
        r->InitializeAsCluster(Cluster, 100 + Cluster - 2);
        r->SetArtefact(false);
        // Only the cluster number is set. Turning it into a link between readers is left to the
        // linking steps, or to a test that calls SetParent.
        r->FParentCluster = Parent;
        E().Folders.push_back(r);
        return r;
    }
    // Makes a folder cluster that names no parent. The sub-folders in its entries are the only
    // clue: each pair is a sub-folder's first cluster and whether its entry is deleted.
    TFATFolderReader* Meat(uint32_t Cluster, std::initializer_list<std::pair<uint32_t, bool>> DirEntries) {
        auto* r = new TFATFolderReader;
        r->InitializeAsCluster(Cluster, 100 + Cluster - 2);
        r->SetArtefact(false);
        for (auto [c, deleted] : DirEntries) {
            auto* d = new TFATFileDescriptor;
            d->Attr = ATTR_DIRECTORY | (deleted ? FAT_FILE_DELETED | FAT_FILE_REALLY_DELETED : 0);
            d->Cluster = c;
            d->Name = u"sub";
            r->AddFileDescriptor(d);
        }
        E().Meat.push_back(r);
        return r;
    }
    TFATProcessor& P() { return FProcessor; }

    // Declared before FProcessor so that it is destroyed after it, since the processor's entry
    // holds a pointer to it.
    TFATPartitionInfo FInfo;
    TFATProcessor FProcessor;
};

// Whether Reader's first cluster was joined to Into.
bool Holds(const TFATFolderReader* Into, uint32_t Cluster) {
    // Joined meat shows up as a further cluster in the list of the reader that took it.
    for (int32_t i = 0; i < Into->GetClustersCount(); ++i)
        if (Into->GetClusters(i) == Cluster) return true;
    return false;
}

}  // namespace

TEST(FATProcessorLinks, MeatGoesToTheParentWithMoreLiveEntries) {
    struct {
        const char* Name;
        // An entry votes for the folder that its sub-folder names in "..": 11 to 13 vote for 10,
        // and 21 and 22 for 20. In the second row folder 10 has three votes and 20 has two, yet 20
        // wins with two live ones against one.
        std::vector<std::pair<uint32_t, bool>> Entries;  // sub-folder cluster, deleted
        int Winner;                                      // 1 or 2
    } cases[] = {
        {"more live entries", {{11, false}, {21, false}, {22, false}}, 2},
        {"live entries win over deleted ones", {{11, false}, {12, true}, {13, true}, {21, false}, {22, false}}, 2},
        {"equal live entries, more deleted", {{11, false}, {12, true}, {21, false}}, 1},
        {"a full tie: the first voted", {{21, false}, {11, false}}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TLinkFixture f;
        TFATFolderReader* p1 = f.Folder(10, 0);
        for (uint32_t s : {11u, 12u, 13u}) f.Folder(s, 10);
        TFATFolderReader* p2 = f.Folder(20, 0);
        for (uint32_t s : {21u, 22u}) f.Folder(s, 20);
        // Made empty and filled from the row below, before the linking steps read its entries.
        TFATFolderReader* m = f.Meat(500, {});
        for (auto [cl, del] : c.Entries) {
            auto* d = new TFATFileDescriptor;
            d->Attr = ATTR_DIRECTORY | (del ? FAT_FILE_DELETED : 0);
            d->Cluster = cl;
            m->AddFileDescriptor(d);
        }
        f.P().BuildFoldersTree();
        f.P().LinkFolders();
        // Meat that found a parent must leave the list, or it would be handled again as lost.
        EXPECT_TRUE(f.E().Meat.empty());
        // Both folders are checked, so a cluster joined to both of them or to neither fails as
        // well.
        EXPECT_EQ(Holds(p1, 500), c.Winner == 1);
        EXPECT_EQ(Holds(p2, 500), c.Winner == 2);
    }
}

TEST(FATProcessorLinks, DeletedEntriesTryTheLostHighWords) {
    // A deleted sub-folder entry with cluster 0x0123 on a volume of 0x30000
    // clusters: with XPCase 0x0123, 0x10123 and 0x20123 are tried.
    for (bool xp : {false, true})
        for (uint32_t at : {0x0123u, 0x10123u, 0x20123u}) {
            SCOPED_TRACE(std::to_string(xp) + " " + std::to_string(at));
            // 0x30000 clusters leave room for the high words 0, 1 and 2; 0x30123 would lie past
            // the end.
            TLinkFixture f(0x30000, xp);
            TFATFolderReader* parent = f.Folder(0x50, 0);
            // The only folder the entry can mean is at this cluster, so the meat reaches the
            // parent only if that very number is tried.
            f.Folder(at, 0x50);
            f.Meat(0x400, {{0x0123, true}});
            f.P().BuildFoldersTree();
            f.P().LinkFolders();
            // Four of the six combinations join: all three places with XPCase, and without it only
            // 0x0123, the number as stored.
            EXPECT_EQ(Holds(parent, 0x400), xp || at == 0x0123);
        }
}

TEST(FATProcessorLinks, CyclesInTheParentLinksAreBroken) {
    struct {
        const char* Name;
        // Parents by index into the folders 0..3; -1: none, -2: the root.
        std::vector<int> Parents;
    } cases[] = {
        {"two folders naming each other", {1, 0, -2, -2}},
        {"a cycle above a folder without it", {1, 2, 1, 0}},
        {"a folder naming itself through a longer loop", {1, 2, 3, 0}},
        {"a chain ending at the root", {1, 2, -2, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TLinkFixture f;
        std::vector<TFATFolderReader*> r;
        // All folders are made before any link is set, because a row may name a later folder as
        // parent.
        for (uint32_t i = 0; i < c.Parents.size(); ++i) r.push_back(f.Folder(10 + i, 0));
        for (size_t i = 0; i < r.size(); ++i)
            if (c.Parents[i] != -1) r[i]->SetParent(c.Parents[i] == -2 ? f.E().Root : r[size_t(c.Parents[i])]);
        // Works on the parent links alone, so no tree is built first. In the second row 0 leads to
        // 1, then 2, then back to 1, and 3 enters the same loop through 0.
        f.P().BreakCirclesInTree();
        for (TFATFolderReader* x : r) {
            // Folders outside a cycle must be marked too, as in the last row, which has none.
            EXPECT_TRUE(x->GetMarked());
            std::unordered_set<TFATFolderReader*> seen;
            const TFATFolderReader* top = x;
            for (TFATFolderReader* y = x; y != nullptr; y = y->GetParent()) {
                // The set is new for each start, so a reader met twice means a loop. The assert
                // also ends the walk, which would otherwise never stop.
                ASSERT_TRUE(seen.insert(y).second) << "a cycle is left";
                top = y;
            }
            (void)top;
        }
    }
}

TEST(FATProcessorImage, CancelWhileFoldersAreReadLeavesNothing) {
    for (const char* tool : {"mkfs.fat", "mmd", "mcopy", "mdel", "mdeltree", "python3"}) QN_REQUIRE_TOOL(tool);
    qntest::TempDir dir;
    qntest::RunOrFail("sh " + qntest::ShellQuote(std::string(QN_SOURCE_DIR) + "/tests/fixtures/files/make_fat_tree.sh") +
                      " " + qntest::ShellQuote(dir.Path()) + " 16");
    const Bytes disk = qntest::ReadFileBytes(dir.File("vol.img"));
    // One scan serves the three cancelled builds and the full one at the end, which also shows
    // that a cancelled build leaves it usable.
    auto scan = Scan(disk);
    const TFATPartitionInfo candidate = CandidateFromBoot(disk, 0, 1);
    // The cancel comes at the first report whose position has reached this value: 0 stops at once,
    // 1 and 5 after some progress.
    for (int64_t at : {0, 1, 5}) {
        SCOPED_TRACE(at);
        bool cancel = false;
        int64_t reports = 0;
        TEngineProgress progress = [&](int32_t Code, int64_t, int64_t Position, const std::string&, bool& Cancel) {
            if (Code == EP_FILES_FAT_READING_FOLDERS) {
                ++reports;
                if (Position >= at) Cancel = true;
            }
        };
        TBuilt built = Build(disk, *scan, {candidate}, {}, progress, &cancel);
        // The callback sets only its own Cancel argument. This variable turns true only if Build
        // hands the cancel back to its caller.
        EXPECT_TRUE(cancel);
        // Shows that the stage was reached; without it a build that stopped earlier could pass.
        EXPECT_GT(reports, 0);
        EXPECT_EQ(built.Files->GetChildrensCount(), 0);
    }
    // Without the cancel the same progress builds the volume.
    int32_t lastCode = 0;
    TBuilt built = Build(disk, *scan, {candidate}, {},
                         [&](int32_t Code, int64_t, int64_t, const std::string&, bool&) { lastCode = Code; });
    EXPECT_EQ(built.Files->GetChildrensCount(), 1);
    EXPECT_EQ(lastCode, EP_FILES_FAT_SORTING_FILES);
}
