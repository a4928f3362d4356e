// The allocation model over volumes made by mkfs.fat and mtools, compared
// with sleuthkit reading the same image: every live file's chain with the
// clusters istat lists, the free space with the unallocated units of blkls.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/fat/FatTestSupport.h"
#include "engine/fat/QnVirtualFAT.h"
#include "platform/CodePages.h"
#include "support/TestSupport.h"

using namespace fattest;

namespace {

// Splits at line feeds with getline, so a final line feed adds no empty last line and empty output
// gives an empty vector.
std::vector<std::string> Lines(const std::string& s) {
    std::vector<std::string> out;
    std::stringstream ss(s);
    for (std::string l; std::getline(ss, l);) out.push_back(l);
    return out;
}

// Turns runs into single cluster numbers in file order, so {10, 2}, {14, 1} becomes 10, 11, 14. A
// sparse run gets no special treatment: {0, 2} would give 0 and 1, numbers that no data cluster
// has, so a run list with a hole cannot pass for a real chain.
std::vector<uint32_t> Expand(const TRunList& rl) {
    std::vector<uint32_t> out;
    for (const auto& r : rl)
        for (uint32_t k = 0; k < r.Size; ++k) out.push_back(r.LCN + k);
    return out;
}

// Holds one image together with the model built over it. The constructor fills the model from the
// disk FATs, PlaceTree then assigns owners, and the Peer methods ask sleuthkit about the same
// file. The order matters: LiveFiles and the owner records are empty until PlaceTree has run from
// the root.
class TLayoutImage {
public:
    // The kind comes from the caller's bits, not from the image, so the test has to check that the
    // two agree. The 16-bit sectors-per-FAT field at offset 22 is 0 on FAT32, where the 32-bit
    // field at offset 36 holds the size instead. The model takes FAT2's first sector before
    // FAT1's.
    TLayoutImage(const std::string& path, int bits) : FPath(path), FImg(path) {
        const Bytes& d = FImg.Data();
        const uint32_t reserved = Get16(d, 14);
        const uint32_t fatSize = Get16(d, 22) != 0 ? Get16(d, 22) : Get32(d, 32 + 4);
        const TFATKind kind = bits == 12 ? fkFAT12 : bits == 16 ? fkFAT16 : fkFAT32;
        Model = std::make_unique<TVirtualFAT>(kind, false, true, true, FImg.BytesPerSector, FImg.SectorsPerCluster,
                                              FImg.TotalClusters, reserved + fatSize, reserved);
        uint32_t max = Model->GetCacheProgressCnt(), cur = 0;
        bool cancel = false;
        Model->CacheDiskFATs(FImg.Stream(), max, cancel, cur, nullptr);
        // Asked only after the caching step, because this count depends on the links found in the
        // cached copies.
        max = Model->GetCreateFATLinksListsCnt();
        cur = 0;
        Model->CreateFATLinksLists(max, cur, cancel, nullptr);
    }

    // Gives every folder's clusters and every live file's chain to their
    // owners, cluster by cluster of each folder, as the FAT processor does.
    void PlaceTree(uint32_t firstCluster, const std::string& prefix) {
        // Holds only this folder's readers. They are heap objects owned by FReaders, so these
        // pointers stay valid when the recursion below makes that vector grow.
        std::vector<TFATFolderReader*> parts;
        bool cancel = false;
        // First cluster 0 stands for a root directory outside the data area, which has no chain
        // and is read as one block of RootSectors sectors.
        if (firstCluster == 0) {
            auto r = std::make_unique<TFATFolderReader>();
            r->InitializeFromStream(FImg.RootSector, FImg.Stream(), 0, FImg.RootSectors, FImg.TotalClusters,
                                    FImg.BytesPerSector, true, true, false, &cancel);
            parts.push_back(r.get());
            FReaders.push_back(std::move(r));
        }
        // A folder with a first cluster gets one reader per cluster of its chain. The empty vector
        // keeps Chain from being called with 0.
        for (uint32_t c : firstCluster == 0 ? std::vector<uint32_t>() : FImg.Chain(firstCluster)) {
            auto r = std::make_unique<TFATFolderReader>();
            r->InitializeFromStream(FImg.ClusterSector(c), FImg.Stream(), c, FImg.SectorsPerCluster,
                                    FImg.TotalClusters, FImg.BytesPerSector, true, true, false, &cancel);
            parts.push_back(r.get());
            FReaders.push_back(std::move(r));
        }
        for (TFATFolderReader* r : parts) {
            // Places this part's own files before descending, so a parent folder's entries claim
            // clusters ahead of those in its subfolders. Deleted files land in Deferred and are
            // placed later by the test.
            Model->WriteFolderClustersAndFileClusters(r, Files, Deferred);
            for (int32_t i = 0; i < r->GetFileDescriptorsCount(); ++i) {
                TFATFileDescriptor* d = r->GetFileDescriptor(i);
                const std::string path = prefix + Utf16ToUtf8(d->Name);
                // Tested before the directory bit, so deleted folders are not descended into
                // either.
                if (d->Attr & FAT_FILE_DELETED) continue;
                if (d->Attr & ATTR_DIRECTORY)
                    PlaceTree(d->Cluster, path + "/");
                else if (d->Length > 0)
                    LiveFiles[path] = d;
            }
        }
    }

    // The clusters sleuthkit gives an entry, from istat's sector list.
    std::vector<uint32_t> PeerClusters(const std::string& inode) const {
        // Reads numbers after the "Sectors:" heading (9 characters with its line feed) until
        // something is not a number. Clusters are numbered from 2 at the first data sector: with 4
        // sectors per cluster and data from sector 100, sectors 104 to 107 all give cluster 3,
        // which the check against back() stores once. Without the heading the list is empty.
        const std::string stat = qntest::RunOrFail("istat " + qntest::ShellQuote(FPath) + " " + inode);
        std::vector<uint32_t> out;
        const size_t at = stat.find("Sectors:\n");
        if (at == std::string::npos) return out;
        std::stringstream ss(stat.substr(at + 9));
        for (uint32_t s; ss >> s;) {
            const uint32_t c = (s - FImg.FirstDataSector) / FImg.SectorsPerCluster + 2;
            if (out.empty() || out.back() != c) out.push_back(c);
        }
        return out;
    }

    // path -> inode of every file sleuthkit lists, deleted ones under "*".
    std::map<std::string, std::string> PeerFiles(bool deleted) const {
        std::map<std::string, std::string> out;
        for (const std::string& line : Lines(qntest::RunOrFail("fls -r -p " + qntest::ShellQuote(FPath)))) {
            if (line.rfind("r/r ", 0) != 0) continue;
            if ((line.find(" * ") != std::string::npos) != deleted) continue;
            const size_t colon = line.find(':'), tab = line.find('\t');
            // The inode is the text between the last space before the colon and the colon itself:
            // "r/r * 7:" gives "7", with or without the asterisk of a deleted entry.
            const std::string inode = line.substr(line.rfind(' ', colon) + 1, colon - line.rfind(' ', colon) - 1);
            const std::string path = line.substr(tab + 1);
            if (path.find("(Volume Label Entry)") == std::string::npos) out[path] = inode;
        }
        return out;
    }

    std::set<uint32_t> PeerUnallocatedClusters() const {
        // Keeps the listed sectors that end in "|f" and converts them to clusters, the set merging
        // the sectors of one cluster. Sectors before the data area belong to no cluster, and the
        // upper bound drops those behind the last whole cluster.
        std::set<uint32_t> out;
        for (const std::string& line : Lines(qntest::RunOrFail("blkls -A -l " + qntest::ShellQuote(FPath)))) {
            if (line.size() < 3 || line.compare(line.size() - 2, 2, "|f") != 0) continue;
            const uint32_t s = uint32_t(std::stoul(line));
            if (s < FImg.FirstDataSector) continue;
            const uint32_t c = (s - FImg.FirstDataSector) / FImg.SectorsPerCluster + 2;
            if (c < FImg.TotalClusters) out.insert(c);
        }
        return out;
    }

    const TFatImage& Image() const { return FImg; }

    std::unique_ptr<TVirtualFAT> Model;
    TFATFileDescriptorsArray Files, Deferred;
    std::map<std::string, TFATFileDescriptor*> LiveFiles;

private:
    std::string FPath;
    TFatImage FImg;
    // Keeps the readers alive as long as the image, since the model's owner records and LiveFiles
    // refer to the folders and descriptors they hand out.
    std::vector<std::unique_ptr<TFATFolderReader>> FReaders;
};

}  // namespace

// The parameter is the FAT width in bits, given both to the fixture script and to TLayoutImage.
class VirtualFATOnImage : public ::testing::TestWithParam<int> {};

// Runs in three stages that build on each other: live files, free space while the deleted files
// are still unplaced, and free space again after placing them. Moving the deleted files forward
// would change what the first free-space check sees.
TEST_P(VirtualFATOnImage, ChainsAndFreeSpaceMatchSleuthkit) {
    QN_REQUIRE_TOOL("mkfs.fat");
    QN_REQUIRE_TOOL("mcopy");
    QN_REQUIRE_TOOL("istat");
    QN_REQUIRE_TOOL("blkls");
    qntest::TempDir dir;
    const std::string image = dir.File("layout.img");
    qntest::RunOrFail(std::string(QN_SOURCE_DIR) + "/tests/fixtures/fat/make_fat_layout_image.sh " +
                      qntest::ShellQuote(image) + " " + std::to_string(GetParam()) + " " +
                      qntest::ShellQuote(dir.File("work")));
    TLayoutImage t(image, GetParam());
    ASSERT_EQ(t.Image().Bits, GetParam());
    EXPECT_EQ(t.Model->GetFirstDiskFATErrors(), 0u);
    EXPECT_EQ(t.Model->GetSecondDiskFATErrors(), 0u);
    t.PlaceTree(t.Image().RootCluster, "");

    // Live files: the disk chain is sleuthkit's, and the fixture did make
    // fragmented ones.
    const auto peerLive = t.PeerFiles(false);
    // With equal counts, finding each sleuthkit path in LiveFiles below is enough to show that
    // both sides list the same files.
    ASSERT_EQ(peerLive.size(), t.LiveFiles.size());
    int fragmented = 0;
    std::set<uint32_t> liveClusters;
    for (const auto& [path, inode] : peerLive) {
        ASSERT_TRUE(t.LiveFiles.count(path)) << path;
        const TFATFileDescriptor* d = t.LiveFiles[path];
        // Compares three results: the chain read from the disk FATs, sleuthkit's clusters, and the
        // run list stored when PlaceTree placed the file. Intact files must agree in all three and
        // carry no cross-link mark.
        TRunList rl;
        EXPECT_TRUE(t.Model->GetFileDiskRunlist(d->Cluster, d->Length, rl)) << path;
        EXPECT_EQ(Expand(rl), t.PeerClusters(inode)) << path;
        EXPECT_EQ(d->RunList, rl) << path;
        EXPECT_FALSE(d->Attr & (FAT_FILE_DISK_FAT_XLINK | FAT_FILE_FIRST_CLUST_XLINK)) << path;
        if (rl.size() > 1) ++fragmented;
        for (uint32_t c : Expand(rl)) liveClusters.insert(c);
    }
    EXPECT_GE(fragmented, 1);

    // Free space before the deleted files are placed: "free or dead" is
    // what no live chain or folder holds, "free or live" adds the live
    // files' clusters.
    const std::set<uint32_t> peerFree = t.PeerUnallocatedClusters();
    TRunList dead, alive;
    uint32_t deadCount = 0, aliveCount = 0;
    t.Model->GetFreeSpaceRunlist(2, t.Image().TotalClusters, dead, alive, deadCount, aliveCount);
    const std::vector<uint32_t> deadClusters = Expand(dead);
    EXPECT_EQ(std::set<uint32_t>(deadClusters.begin(), deadClusters.end()), peerFree);
    EXPECT_EQ(deadCount, uint32_t(peerFree.size()));
    std::set<uint32_t> freeOrLive = liveClusters;
    freeOrLive.insert(peerFree.begin(), peerFree.end());
    const std::vector<uint32_t> aliveClusters = Expand(alive);
    EXPECT_EQ(std::set<uint32_t>(aliveClusters.begin(), aliveClusters.end()), freeOrLive);
    EXPECT_EQ(aliveCount, uint32_t(freeOrLive.size()));

    // Deleted files whose first cluster nobody took again: their guessed
    // clusters are the ones sleuthkit recovers, and they count as dead space.
    std::map<uint32_t, std::string> peerDeletedByCluster;
    for (const auto& [path, inode] : t.PeerFiles(true)) {
        const std::vector<uint32_t> c = t.PeerClusters(inode);
        // Keyed by first cluster because that is what a deferred descriptor can be matched on.
        // Entries for which istat lists no sectors are left out.
        if (!c.empty()) peerDeletedByCluster[c.front()] = inode;
    }
    int placed = 0;
    std::set<uint32_t> guessed;
    for (TFATFileDescriptor* d : t.Deferred) {
        uint32_t next = 0;
        TVirtualFATOwner owner;
        // A first cluster that already has an owner, whether a live file, a folder or an earlier
        // deferred file, rules the entry out. Of several deleted files that start on one cluster,
        // only the first is placed.
        t.Model->ReadItemFromVirtualFAT(d->Cluster, next, owner);
        if (!owner.IsEmpty()) continue;
        // The file must own its first cluster before its run list is built from there.
        t.Model->WriteItemToVirtualFAT(d->Cluster, 0xFFFFFFFF, TVirtualFATOwner::Of(d));
        t.Model->BuildFileRunList(d);
        EXPECT_FALSE(d->Attr & FAT_FILE_CORRUPTED);
        ASSERT_TRUE(peerDeletedByCluster.count(d->Cluster)) << d->Cluster;
        EXPECT_EQ(Expand(d->RunList), t.PeerClusters(peerDeletedByCluster[d->Cluster])) << d->Cluster;
        for (uint32_t c : Expand(d->RunList)) guessed.insert(c);
        ++placed;
    }
    EXPECT_GE(placed, 2);  // GONE.BIN and F5.BIN at least
    // Placing deleted files leaves "free or dead" as it was, since their clusters still count as
    // dead. "Free or live" loses exactly the guessed clusters.
    t.Model->GetFreeSpaceRunlist(2, t.Image().TotalClusters, dead, alive, deadCount, aliveCount);
    const std::vector<uint32_t> deadAfter = Expand(dead), aliveAfter = Expand(alive);
    EXPECT_EQ(std::set<uint32_t>(deadAfter.begin(), deadAfter.end()), peerFree);
    std::set<uint32_t> freeOrLiveAfter = liveClusters;
    for (uint32_t c : peerFree)
        if (!guessed.count(c)) freeOrLiveAfter.insert(c);
    EXPECT_EQ(std::set<uint32_t>(aliveAfter.begin(), aliveAfter.end()), freeOrLiveAfter);
}

INSTANTIATE_TEST_SUITE_P(Kinds, VirtualFATOnImage, ::testing::Values(12, 16, 32));
