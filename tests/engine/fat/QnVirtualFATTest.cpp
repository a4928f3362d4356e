/*
 * Checks the allocation model on small FAT tables built in memory, where each expected cluster can
 * be worked out by hand. TCopies describes two FAT copies as maps, writes them out as a volume
 * image and runs the model's own caching and link-list steps over it. The tests then assign owners
 * cluster by cluster and check which chain is followed, who keeps a contested cluster, and which
 * run lists and marks result. Descriptors and folders in these tests are plain local objects whose
 * addresses serve as owners, so they have to outlive their use by the model.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/base/QnUtils.h"
#include "engine/fat/FatTestSupport.h"
#include "engine/fat/QnFATfsChecks.h"
#include "engine/fat/QnVirtualFAT.h"
#include "support/TestSupport.h"

using namespace fattest;

namespace {

// TCopies builds its models with one sector per cluster, so this is also the cluster size there: a
// length of 3 * BPS is three clusters and 3 * BPS + 1 needs a fourth.
constexpr uint32_t BPS = 512;

// FAT32 links have 28 bits, so its end mark leaves the top four bits clear.
uint32_t EndOfChain(TFATKind kind) { return kind == fkFAT12 ? 0xFFF : kind == fkFAT16 ? 0xFFFF : 0x0FFFFFFF; }

const char* KindName(TFATKind kind) { return kind == fkFAT12 ? "FAT12" : kind == fkFAT16 ? "FAT16" : "FAT32"; }

// A stream whose listed sectors cannot be read.
class TBadSectorStream : public TMemoryStream64 {
public:
    TBadSectorStream(std::vector<uint8_t> data, std::set<uint32_t> bad) : TMemoryStream64(std::move(data)), FBad(std::move(bad)) {}
    // Fails the whole read with -1 as soon as one sector it touches is listed. A read of 1024
    // bytes at position 512 touches sectors 1 and 2, so a mark on either one fails it. The
    // position is not moved by a failed read.
    int64_t Read64(void* buffer, int64_t count) override {
        const int64_t pos = GetPosition();
        for (int64_t s = pos / BPS; s <= (pos + count - 1) / BPS; ++s)
            if (FBad.count(uint32_t(s))) return -1;
        return TMemoryStream64::Read64(buffer, count);
    }

private:
    std::set<uint32_t> FBad;
};

// Two FAT copies written the way a volume stores them (FAT1 from sector 1,
// FAT2 right after it), cached through the model's own reader.
struct TCopies {
    TFATKind Kind = fkFAT16;
    // Also sets the valid link targets, 2 to Total - 1.
    uint32_t Total = 100;  // clusters 0 .. Total - 1
    std::map<uint32_t, uint32_t> FAT1, FAT2;
    bool UseFAT1 = true, UseFAT2 = true;
    std::set<uint32_t> BadSectors;

    // Rounds up twice, to whole bytes and to whole sectors. With 1000 clusters FAT12 needs 1500
    // bytes or 3 sectors, FAT16 2000 bytes or 4, and FAT32 4000 bytes or 8.
    uint32_t TableSectors() const {
        const uint64_t bytes = Kind == fkFAT12   ? (uint64_t(Total) * 3 + 1) / 2
                               : Kind == fkFAT16 ? uint64_t(Total) * 2
                                                 : uint64_t(Total) * 4;
        return uint32_t((bytes + BPS - 1) / BPS);
    }
    uint32_t FAT1Sector() const { return 1; }
    uint32_t FAT2Sector() const { return 1 + TableSectors(); }

    void Put(Bytes& img, uint32_t first, uint32_t c, uint32_t v) const {
        const size_t base = size_t(first) * BPS;
        if (Kind == fkFAT32) {
            // Writes all 32 bits unmasked, so that a test can set the four reserved bits above a
            // link.
            Put32(img, base + 4 * c, v);
        } else if (Kind == fkFAT16) {
            Put16(img, base + 2 * c, uint16_t(v));
        } else {
            // Two FAT12 entries share three bytes. Cluster 3 starts at byte 4: the value 0xABC
            // puts C in the high half of byte 4 and 0xAB in byte 5. The masks keep the neighbour's
            // half byte, so entries can be written in any order.
            const size_t o = base + c * 3 / 2;
            if (c & 1) {
                img[o] = uint8_t((img[o] & 0x0F) | ((v & 0x0F) << 4));
                img[o + 1] = uint8_t(v >> 4);
            } else {
                img[o] = uint8_t(v);
                img[o + 1] = uint8_t((img[o + 1] & 0xF0) | ((v >> 8) & 0x0F));
            }
        }
    }

    Bytes Image() const {
        // Sector 0 is left zeroed ahead of the two tables. Clusters missing from the maps stay 0,
        // which is a free entry.
        Bytes img(size_t(1 + 2 * TableSectors()) * BPS, 0);
        for (const auto& [c, v] : FAT1) Put(img, FAT1Sector(), c, v);
        for (const auto& [c, v] : FAT2) Put(img, FAT2Sector(), c, v);
        return img;
    }

    // Takes a new model through the whole sequence of caching the copies and then building the
    // link lists. The stream is gone when this returns, so the tests work from the cached tables
    // only. Each call gives an independent model with no owners set.
    std::unique_ptr<TVirtualFAT> Build(bool noVirtualFAT = false) const {
        auto vf = std::make_unique<TVirtualFAT>(Kind, noVirtualFAT, UseFAT2, UseFAT1, BPS, 1, Total, FAT2Sector(),
                                                FAT1Sector());
        TBadSectorStream stream(Image(), BadSectors);
        uint32_t max = vf->GetCacheProgressCnt(), cur = 0;
        bool cancel = false;
        vf->CacheDiskFATs(&stream, max, cancel, cur, nullptr);
        max = vf->GetCreateFATLinksListsCnt();
        cur = 0;
        vf->CreateFATLinksLists(max, cur, cancel, nullptr);
        return vf;
    }
};

// Sets a chain a -> b -> ... -> end of chain in one copy.
void Chain(std::map<uint32_t, uint32_t>& fat, TFATKind kind, std::initializer_list<uint32_t> clusters) {
    // Sets only the entries of the clusters named, so several chains can be put into one map: {10,
    // 11, 12} gives 10 -> 11, 11 -> 12 and the kind's end mark at 12.
    const std::vector<uint32_t> c(clusters);
    for (size_t i = 0; i < c.size(); ++i) fat[c[i]] = i + 1 < c.size() ? c[i + 1] : EndOfChain(kind);
}

uint32_t NextOf(const TVirtualFAT& vf, uint32_t cluster) {
    // Starts from a value that is not 0, so a call that returns false without resetting the output
    // fails the check below.
    uint32_t next = 12345;
    const bool has = vf.GetNextDiskFATCluster(cluster, next);
    EXPECT_EQ(has, next != 0);
    return next;
}

TVirtualFATOwner OwnerOf(const TVirtualFAT& vf, uint32_t cluster) {
    uint32_t next = 0;
    TVirtualFATOwner owner;
    vf.ReadItemFromVirtualFAT(cluster, next, owner);
    return owner;
}

// Sets only what the model's decisions rest on in these tests: rank flags, first cluster and
// length.
TFATFileDescriptor File(uint16_t attr, uint32_t cluster = 0, uint32_t length = 0) {
    TFATFileDescriptor d;
    d.Attr = attr;
    d.Cluster = cluster;
    d.Length = length;
    return d;
}

// The four ranks used below. A file of an unknown folder is not marked deleted, yet ranks under a
// live file of a known one.
constexpr uint16_t Live = ATTR_ARCHIVE;
constexpr uint16_t Deleted = ATTR_ARCHIVE | FAT_FILE_DELETED;
constexpr uint16_t Unknown = ATTR_ARCHIVE | FAT_FILE_UNKNOWN;
constexpr uint16_t Raw = FAT_FILE_RAW;

}  // namespace

// Which cluster follows another when the copies disagree, and which entry
// values are no link at all.
TEST(VirtualFATChains, NextClusterReconcilesTheCopies) {
    struct Row {
        const char* what;
        std::map<uint32_t, uint32_t> fat1, fat2;
        uint32_t cluster, next;
        bool fat32Only;
    };
    const uint32_t T = 100;
    // The rows first weigh the copies by their duplicate targets, then a forward link against a
    // backward one, then take the lower target. In the row with FAT2's duplicates, 20 and 21 both
    // name 30, one error against none, so FAT1's 9 wins although 6 is lower. A self-link and
    // targets outside 2 to 99 give no next cluster.
    const std::vector<Row> rows = {
        {"both forward, equal errors: the lower", {{5, 9}}, {{5, 6}}, 5, 6, false},
        {"forward against backward: forward", {{8, 3}}, {{8, 12}}, 8, 12, false},
        {"both backward: the lower", {{8, 5}}, {{8, 3}}, 8, 3, false},
        {"copies agree", {{8, 40}}, {{8, 40}}, 8, 40, false},
        {"only FAT2 links", {}, {{8, 40}}, 8, 40, false},
        {"only FAT1 links, FAT2 free", {{8, 40}}, {}, 8, 40, false},
        {"a link to itself", {{7, 7}}, {{7, 7}}, 7, 0, false},
        {"a link to cluster 1", {{7, 1}}, {}, 7, 0, false},
        {"a link to TotalClusters", {{7, T}}, {}, 7, 0, false},
        {"a link to the last cluster", {{7, T - 1}}, {}, 7, T - 1, false},
        {"FAT1's duplicate targets let FAT2 win", {{5, 9}, {20, 30}, {21, 30}}, {{5, 6}}, 5, 6, false},
        {"FAT2's duplicate targets let FAT1 win", {{5, 9}}, {{5, 6}, {20, 30}, {21, 30}}, 5, 9, false},
        {"bit 28 set above a link: the reserved bits are not part of it", {{7, 0x10000009}}, {}, 7, 9, true},
        {"all reserved bits set above a link", {{7, 0xF0000009}}, {}, 7, 9, true},
        {"end of chain with reserved bits", {{7, 0xFFFFFFFF}}, {}, 7, 0, true},
        {"bad-cluster mark", {{7, 0x0FFFFFF7}}, {}, 7, 0, true},
    };
    for (TFATKind kind : {fkFAT12, fkFAT16, fkFAT32}) {
        for (const Row& r : rows) {
            // These values need 32-bit entries. Put would cut 0x10000009 down to 9 on FAT16, and
            // the row would no longer test the reserved bits.
            if (r.fat32Only && kind != fkFAT32) continue;
            TCopies copies;
            copies.Kind = kind;
            copies.Total = T;
            copies.FAT1 = r.fat1;
            copies.FAT2 = r.fat2;
            auto vf = copies.Build();
            EXPECT_EQ(NextOf(*vf, r.cluster), r.next) << KindName(kind) << ": " << r.what;
        }
        // Kept out of the table because the end mark differs with the kind.
        TCopies eoc;
        eoc.Kind = kind;
        eoc.FAT1[7] = EndOfChain(kind);
        EXPECT_EQ(NextOf(*eoc.Build(), 7), 0u) << KindName(kind) << ": end of chain";
    }
}

// The result is true only when the chain ends exactly where the size does, but the clusters found
// are handed out either way. A caller can therefore use the list from a failed call as the part
// that the disk chain does confirm.
TEST(VirtualFATChains, FileDiskRunlistEndsWhereTheSizeSays) {
    for (TFATKind kind : {fkFAT12, fkFAT16, fkFAT32}) {
        TCopies copies;
        copies.Kind = kind;
        Chain(copies.FAT1, kind, {10, 11, 12, 13});
        Chain(copies.FAT1, kind, {20, 21, 25, 26});
        copies.FAT2 = copies.FAT1;
        auto vf = copies.Build();
        struct Row {
            const char* what;
            uint32_t first, size;
            bool ok;
            TRunList runs;
        };
        // Size 3 * BPS + 1 rounds up to 4 clusters and matches the chain 10 to 13. Size 3 * BPS
        // stops at 12 while the chain still links on to 13, hence false with three clusters. A
        // size of 0 is treated as one cluster, and a first cluster outside 2 to 99 gives an empty
        // list.
        const std::vector<Row> rows = {
            {"the whole chain", 10, 4 * BPS, true, {{10, 4}}},
            {"a size ending inside the last cluster", 10, 3 * BPS + 1, true, {{10, 4}}},
            {"3 clusters of a chain that goes on", 10, 3 * BPS, false, {{10, 3}}},
            {"a size beyond the chain's end", 10, 6 * BPS, false, {{10, 4}}},
            {"a fragmented chain", 20, 4 * BPS, true, {{20, 2}, {25, 2}}},
            {"0 bytes on a cluster without a link", 40, 0, true, {{40, 1}}},
            {"first cluster 0", 0, 100, false, {}},
            {"first cluster 1", 1, 100, false, {}},
            {"first cluster TotalClusters", copies.Total, 100, false, {}},
        };
        for (const Row& r : rows) {
            // Filled beforehand to show that old runs are cleared, even when the call fails.
            TRunList rl = {{77, 7}};
            EXPECT_EQ(vf->GetFileDiskRunlist(r.first, r.size, rl), r.ok) << KindName(kind) << ": " << r.what;
            EXPECT_EQ(rl, r.runs) << KindName(kind) << ": " << r.what;
        }
    }
}

// A chain "points at" a cluster only when every copy that holds chains
// agrees; a copy that is not cached has no say, FAT1 or FAT2 alike.
TEST(VirtualFATChains, SomeChainPointsOnClusterConsultsTheCachedCopies) {
    struct Row {
        const char* what;
        bool useFAT1, useFAT2;
        std::map<uint32_t, uint32_t> fat1, fat2;
        bool points9;
    };
    // The link 30 -> 31 is there to give the second copy some chain, so that its silence about
    // cluster 9 counts as a no. In the row where FAT1 is empty it has no say, and FAT2 alone
    // decides.
    const std::vector<Row> rows = {
        {"both cached, both point", true, true, {{5, 9}}, {{6, 9}}, true},
        {"both cached, only FAT1 points", true, true, {{5, 9}, {30, 31}}, {{30, 31}}, false},
        {"both cached, only FAT2 points", true, true, {{30, 31}}, {{5, 9}, {30, 31}}, false},
        {"only FAT1 cached", true, false, {{5, 9}}, {}, true},
        {"only FAT2 cached", false, true, {}, {{5, 9}}, true},
        {"FAT1 holds no chain at all", true, true, {}, {{5, 9}}, true},
        {"nothing cached", false, false, {}, {}, false},
    };
    for (const Row& r : rows) {
        TCopies copies;
        copies.UseFAT1 = r.useFAT1;
        copies.UseFAT2 = r.useFAT2;
        copies.FAT1 = r.fat1;
        copies.FAT2 = r.fat2;
        auto vf = copies.Build();
        EXPECT_EQ(vf->IsSomeChainPointsOnCluster(9), r.points9) << r.what;
        // Cluster 5 is only the source of a link in these rows, which must not count as being
        // pointed at.
        EXPECT_FALSE(vf->IsSomeChainPointsOnCluster(5)) << r.what;
    }
}

TEST(VirtualFATChains, LinkListsCountDuplicateTargets) {
    TCopies copies;
    copies.Kind = fkFAT12;
    // Clusters 3, 4 and 5 all name 10, and each use after the first is an error, which makes two.
    // The links to 1 and 100 lie outside 2 to 99 and enter neither the error count nor the sorted
    // list.
    copies.FAT1 = {{3, 10}, {4, 10}, {5, 10}, {6, 11}, {7, 7}, {8, 1}, {9, 100}};
    copies.FAT2 = {{3, 10}, {6, 11}};
    auto vf = copies.Build();
    EXPECT_EQ(vf->GetFirstDiskFATErrors(), 2u);
    EXPECT_EQ(vf->GetSecondDiskFATErrors(), 0u);
    // Usable targets: 10, 10, 10, 11 and the self-link 7 in FAT1; 10, 11 in FAT2.
    EXPECT_EQ(vf->GetCreateFATLinksListsCnt(), uint32_t(HeapSortStepsCount(5) + HeapSortStepsCount(2)));
    // With both copies cached, a target must appear in both to count, and FAT2 has no link to 7.
    // Dropping FAT2 lets FAT1's list be examined alone.
    copies.UseFAT2 = false;
    auto fat1Only = copies.Build();
    EXPECT_TRUE(fat1Only->IsSomeChainPointsOnCluster(7));  // a self-link is in the list
    EXPECT_TRUE(fat1Only->IsSomeChainPointsOnCluster(11));
    EXPECT_FALSE(fat1Only->IsSomeChainPointsOnCluster(1));
    EXPECT_FALSE(fat1Only->IsSomeChainPointsOnCluster(100));
}

TEST(VirtualFATCaching, ProgressCountsMatchTheWorkAndCancelStops) {
    for (TFATKind kind : {fkFAT12, fkFAT16, fkFAT32}) {
        TCopies copies;
        copies.Kind = kind;
        // Large enough that each copy spans several sectors: 3, 4 and 8 for the three kinds. That
        // leaves room to cancel between two sectors.
        copies.Total = 1000;
        Chain(copies.FAT1, kind, {2, 3, 4, 999});
        Chain(copies.FAT2, kind, {2, 3, 4, 999});
        const Bytes image = copies.Image();
        TVirtualFAT vf(kind, false, true, true, BPS, 1, copies.Total, copies.FAT2Sector(), copies.FAT1Sector());
        ASSERT_EQ(vf.GetCacheProgressCnt(), 2 * copies.TableSectors()) << KindName(kind);

        // Collects the step and position of each report, so that both the order and the number of
        // the calls can be checked.
        std::vector<std::pair<int32_t, int64_t>> seen;
        int64_t lastMax = -1;
        TEngineProgress progress = [&](int32_t step, int64_t max, int64_t pos, const std::string&, bool&) {
            seen.emplace_back(step, pos);
            lastMax = max;
        };
        TMemoryStream64 stream(image);
        uint32_t max = vf.GetCacheProgressCnt(), cur = 0;
        bool cancel = false;
        vf.CacheDiskFATs(&stream, max, cancel, cur, progress);
        EXPECT_EQ(cur, max) << KindName(kind);
        // One report at position 0 and one after each sector: FAT16 reads 2 * 4 sectors and so
        // reports nine times, at 0 to 8.
        ASSERT_EQ(seen.size(), size_t(max) + 1);
        for (size_t i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].first, EP_FILES_FAT_READING_DISK_FAT);
            EXPECT_EQ(seen[i].second, int64_t(i));
        }
        EXPECT_EQ(lastMax, int64_t(max));
        EXPECT_EQ(NextOf(vf, 4), 999u) << KindName(kind);

        seen.clear();
        max = vf.GetCreateFATLinksListsCnt();
        cur = 0;
        vf.CreateFATLinksLists(max, cur, cancel, progress);
        // Each copy holds three usable links, 2 -> 3, 3 -> 4 and 4 -> 999. The end mark at 999 is
        // not a target and adds nothing to sort.
        EXPECT_EQ(max, uint32_t(2 * HeapSortStepsCount(3)));
        EXPECT_EQ(cur, max) << KindName(kind);
        for (const auto& s : seen) EXPECT_EQ(s.first, EP_FILES_FAT_CHECKING_DISK_FATS);
        EXPECT_TRUE(vf.IsSomeChainPointsOnCluster(999));

        // Cancel after the first sector: nothing more is read, FAT2 not at all.
        TVirtualFAT cut(kind, false, true, true, BPS, 1, copies.Total, copies.FAT2Sector(), copies.FAT1Sector());
        // Position 1 is reported once the first sector is done, so cur must stay at 1 if the flag
        // is honoured before the next read.
        TEngineProgress stopAtOne = [](int32_t, int64_t, int64_t pos, const std::string&, bool& c) {
            if (pos == 1) c = true;
        };
        max = cut.GetCacheProgressCnt();
        cur = 0;
        cancel = false;
        cut.CacheDiskFATs(&stream, max, cancel, cur, stopAtOne);
        EXPECT_TRUE(cancel);
        EXPECT_EQ(cur, 1u) << KindName(kind);

        // Cancel before anything: the first report stops the step.
        TVirtualFAT none(kind, false, true, true, BPS, 1, copies.Total, copies.FAT2Sector(), copies.FAT1Sector());
        TEngineProgress stopAtOnce = [](int32_t, int64_t, int64_t, const std::string&, bool& c) { c = true; };
        cur = 0;
        cancel = false;
        none.CacheDiskFATs(&stream, max, cancel, cur, stopAtOnce);
        EXPECT_EQ(cur, 0u);
        // With nothing cached, cluster 2 reads as having no next cluster, although the image does
        // link it to 3.
        EXPECT_EQ(NextOf(none, 2), 0u);

        // A cancel during FAT1's sort leaves FAT2's list unbuilt.
        max = vf.GetCreateFATLinksListsCnt();
        cur = 0;
        cancel = false;
        vf.CreateFATLinksLists(max, cur, cancel, stopAtOnce);
        // The counter ends at the steps of one three-entry list, half of max: FAT1's share is
        // counted in full although its sort was cancelled, and FAT2's is not started.
        EXPECT_EQ(cur, uint32_t(HeapSortStepsCount(3))) << KindName(kind);
    }
}

// Lying tables end in bounded walks and corrupted marks.
TEST(VirtualFATCaching, LyingCopiesEndInBoundedWalks) {
    const uint32_t T = 3000;
    {
        // Every cluster links to the next and the last back to the first.
        TCopies copies;
        copies.Total = T;
        // Makes the ring 2 -> 3 -> ... -> 2999 -> 2, which has no end mark. A size of 0xFFFFFFFF
        // asks for over eight million clusters, so only a limit tied to the volume can end the
        // walk.
        for (uint32_t c = 2; c < T; ++c) copies.FAT1[c] = c + 1 < T ? c + 1 : 2;
        auto vf = copies.Build();
        TRunList rl;
        EXPECT_FALSE(vf->GetFileDiskRunlist(2, 0xFFFFFFFFu, rl));
        uint64_t clusters = 0;
        for (const auto& r : rl) clusters += r.Size;
        EXPECT_LE(clusters, uint64_t(T) + 1);

        // A deleted file far longer than the volume gets no more clusters
        // than the volume has, and is marked for its length.
        TFATFileDescriptor d = File(Deleted, 2, 20 * T * BPS);
        vf->WriteItemToVirtualFAT(2, 0xFFFFFFFF, TVirtualFATOwner::Of(&d));
        vf->BuildFileRunList(&d);
        clusters = 0;
        for (const auto& r : d.RunList) clusters += r.Size;
        EXPECT_EQ(clusters, T);
        EXPECT_TRUE(d.Attr & FAT_FILE_CORRUPTED);
    }
    {
        // Every entry names one cluster.
        TCopies copies;
        copies.Total = T;
        for (uint32_t c = 2; c < T; ++c) copies.FAT1[c] = 7;
        auto vf = copies.Build();
        // The 2998 entries from 2 to 2999 all name 7. The first use is no error, which leaves
        // 2997, or T - 3.
        EXPECT_EQ(vf->GetFirstDiskFATErrors(), T - 3);
        TRunList rl;
        EXPECT_FALSE(vf->GetFileDiskRunlist(2, 10 * BPS, rl));
        // The walk goes from 2 to 7 and ends there, because 7 naming itself is no link. That is
        // two clusters of the ten asked for.
        EXPECT_EQ(rl, (TRunList{{2, 1}, {7, 1}}));
        // A deleted file that live files fence in: the chain's target is
        // theirs, the scan runs off the volume's end.
        TFATFileDescriptor live = File(Live), d = File(Deleted, T - 3, 10 * BPS);
        vf->WriteItemToVirtualFAT(7, 0xFFFFFFFF, TVirtualFATOwner::Of(&live));
        vf->WriteItemToVirtualFAT(T - 3, 0xFFFFFFFF, TVirtualFATOwner::Of(&d));
        vf->WriteItemToVirtualFAT(T - 2, 0xFFFFFFFF, TVirtualFATOwner::Of(&live));
        vf->BuildFileRunList(&d);
        EXPECT_TRUE(d.Attr & FAT_FILE_CORRUPTED);
        // From 2997 the chain leads to 7 and the scan first meets 2998, both held by the live
        // file, so 2999 is taken. From there 7 is still refused and the volume is at its end, so
        // the other 8 of the 10 clusters become a sparse run.
        EXPECT_EQ(d.RunList, (TRunList{{T - 3, 1}, {T - 1, 1}, {0, 8}}));
    }
    {
        // FAT1's sectors cannot be read: they read as free entries, and the
        // chain comes from FAT2 alone.
        TCopies copies;
        copies.Total = T;
        Chain(copies.FAT1, copies.Kind, {300, 301, 302, 900});
        copies.FAT2 = copies.FAT1;
        // Marks all of FAT1's sectors, leaving FAT2's copy of the same chain readable.
        for (uint32_t s = 0; s < copies.TableSectors(); ++s) copies.BadSectors.insert(copies.FAT1Sector() + s);
        auto vf = copies.Build();
        EXPECT_FALSE(vf->HasNonEmptyClustersInDiskFat(0, 0) || vf->GetFirstDiskFATErrors() != 0);
        TRunList rl;
        EXPECT_TRUE(vf->GetFileDiskRunlist(300, 4 * BPS, rl));
        EXPECT_EQ(rl, (TRunList{{300, 3}, {900, 1}}));
        EXPECT_TRUE(vf->IsSomeChainPointsOnCluster(900));

        // Both copies unreadable: no chain, and a live file's guess runs on
        // through the free clusters after its first.
        for (uint32_t s = 0; s < copies.TableSectors(); ++s) copies.BadSectors.insert(copies.FAT2Sector() + s);
        auto blind = copies.Build();
        EXPECT_FALSE(blind->GetFileDiskRunlist(300, 4 * BPS, rl));
        EXPECT_FALSE(blind->HasNonEmptyClustersInDiskFat(0, T));
    }
}

// Who may push whom out of a cluster when a chain is written.
TEST(VirtualFATOwners, RunListWritesFollowTheRanks) {
    struct Row {
        const char* what;
        uint16_t newcomer;
        // An int rather than the 16-bit Attr, which leaves the negative values free for the two
        // cases without a holder file.
        int holder;  // -1 nobody, -2 a folder, else the holder file's Attr
        bool takes;
    };
    // From strongest to weakest the order is live, unknown, deleted, raw. A holder of equal rank
    // keeps its cluster, so the first writer wins among equals. A folder's cluster gives way even
    // to a raw file here, unlike in the forward scan tested below.
    const std::vector<Row> rows = {
        {"live takes a free cluster", Live, -1, true},
        {"live takes a folder's cluster", Live, -2, true},
        {"live does not take a live file's", Live, Live, false},
        {"live takes an unknown folder's file's", Live, Unknown, true},
        {"live takes a deleted file's", Live, Deleted, true},
        {"live takes a raw file's", Live, Raw, true},
        {"unknown takes a deleted file's", Unknown, Deleted, true},
        {"unknown takes a raw file's", Unknown, Raw, true},
        {"unknown does not take a live file's", Unknown, Live, false},
        {"unknown does not take another unknown's", Unknown, Unknown, false},
        {"deleted takes a raw file's", Deleted, Raw, true},
        {"deleted never takes a live file's", Deleted, Live, false},
        {"deleted does not take an unknown's", Deleted, Unknown, false},
        {"deleted does not take another deleted's", Deleted, Deleted, false},
        {"raw takes a free cluster", Raw, -1, true},
        {"raw takes a folder's cluster", Raw, -2, true},
        {"raw does not take another raw's", Raw, Raw, false},
        {"raw does not take a deleted file's", Raw, Deleted, false},
    };
    for (const Row& r : rows) {
        TCopies copies;
        auto vf = copies.Build();
        TFATFolderReader folder;
        TFATFileDescriptor holder = File(uint16_t(r.holder < 0 ? 0 : r.holder)), newcomer = File(r.newcomer);
        const TVirtualFATOwner before = r.holder == -1   ? TVirtualFATOwner::None()
                                        : r.holder == -2 ? TVirtualFATOwner::Of(&folder)
                                                         : TVirtualFATOwner::Of(&holder);
        for (uint32_t c = 20; c < 23; ++c) vf->WriteItemToVirtualFAT(c, 0xFFFFFFFF, before);
        // A sparse run and one reaching past the volume are passed over.
        vf->WriteFileRunListToVirtualFAT(&newcomer, {{0, 5}, {20, 3}, {98, 10}});
        for (uint32_t c = 20; c < 23; ++c)
            EXPECT_EQ(OwnerOf(*vf, c), r.takes ? TVirtualFATOwner::Of(&newcomer) : before) << r.what;
        // The run {98, 10} is not dropped as a whole: cluster 99, its last one within the volume,
        // has gone to the newcomer.
        EXPECT_EQ(OwnerOf(*vf, 99), TVirtualFATOwner::Of(&newcomer)) << r.what;
        // Written as real clusters, the sparse run {0, 5} would have given 0 and 1 an owner.
        EXPECT_TRUE(OwnerOf(*vf, 0).IsEmpty() && OwnerOf(*vf, 1).IsEmpty()) << r.what;
    }
}

// The forward scan for a deleted file decides by rank: a deleted file of a
// known folder that no chain points at outranks a live file of an unknown
// folder, not a live file of a known one; folders are never taken.
TEST(VirtualFATOwners, ForwardScanTakesByRank) {
    TCopies copies;
    auto vf = copies.Build();
    TFATFolderReader folder;
    TFATFileDescriptor d = File(Deleted), knownLive = File(Live), unknownLive = File(Unknown);
    // Pins down the argument order: the holder comes first and the contender second, and true
    // means that the holder yields. The scan below relies on the same comparison when it passes 11
    // and takes 13.
    ASSERT_TRUE(IsFATFileDescriptorPreferred(unknownLive, d));
    ASSERT_FALSE(IsFATFileDescriptorPreferred(knownLive, d));
    vf->WriteItemToVirtualFAT(10, 0xFFFFFFFF, TVirtualFATOwner::Of(&d));
    vf->WriteItemToVirtualFAT(11, 0xFFFFFFFF, TVirtualFATOwner::Of(&knownLive));
    vf->WriteItemToVirtualFAT(12, 0xFFFFFFFF, TVirtualFATOwner::Of(&folder));
    vf->WriteItemToVirtualFAT(13, 0xFFFFFFFF, TVirtualFATOwner::Of(&unknownLive));
    uint32_t next = 0;
    bool trust = false;
    // No disk links exist here, so the step goes straight to the scan: 11 belongs to the known
    // live file, 12 to the folder, and 13 is the first cluster the file may take.
    ASSERT_TRUE(vf->GetNextClusterForFile(&d, TVirtualFATOwner::Of(&d), 10, next, trust));
    EXPECT_EQ(next, 13u);
    // With the live known file's and the folder's clusters up to the end, the
    // scan finds nothing.
    for (uint32_t c = 14; c < copies.Total; ++c)
        vf->WriteItemToVirtualFAT(c, 0xFFFFFFFF, TVirtualFATOwner::Of(c % 2 ? &knownLive : nullptr));
    // Replaces the null owners just written to the even clusters, so that 14 to 99 alternate
    // between folder and live file and none is left free.
    for (uint32_t c = 14; c < copies.Total; c += 2) vf->WriteItemToVirtualFAT(c, 0xFFFFFFFF, TVirtualFATOwner::Of(&folder));
    EXPECT_FALSE(vf->GetNextClusterForFile(&d, TVirtualFATOwner::Of(&d), 13, next, trust));
}

// A disk chain is taken only through free clusters and the first owner's;
// another file's cluster on it only when the chain is trusted and the file
// outranks its holder.
TEST(VirtualFATOwners, DiskChainStepNeedsTrustToTakeFromOthers) {
    TCopies copies;
    copies.FAT1 = {{10, 40}};
    auto vf = copies.Build();
    TFATFileDescriptor d = File(Deleted), unknownLive = File(Unknown), other = File(Deleted);
    vf->WriteItemToVirtualFAT(40, 0xFFFFFFFF, TVirtualFATOwner::Of(&unknownLive));
    // Fills the gap between 10 and the chain's target with a file of equal rank, which the scan
    // cannot take from. Any answer below 40 would thus be wrong.
    for (uint32_t c = 11; c < 40; ++c) vf->WriteItemToVirtualFAT(c, 0xFFFFFFFF, TVirtualFATOwner::Of(&other));
    uint32_t next = 0;
    bool trust = true;
    // The trusted link 10 -> 40 is taken although 40 has a holder, because the deleted file
    // outranks one of an unknown folder.
    ASSERT_TRUE(vf->GetNextClusterForFile(&d, TVirtualFATOwner::None(), 10, next, trust));
    EXPECT_EQ(next, 40u);
    trust = false;  // the scan then passes 11..39 (an equal rank) and still ends at 40
    ASSERT_TRUE(vf->GetNextClusterForFile(&d, TVirtualFATOwner::None(), 10, next, trust));
    EXPECT_EQ(next, 40u);
    vf->WriteItemToVirtualFAT(41, 0, TVirtualFATOwner::None());
    // Cluster 40 now has a holder of equal rank. It can be reached only if that holder is passed
    // as the first owner; otherwise the scan has to go on to the free cluster 41.
    vf->WriteItemToVirtualFAT(40, 0xFFFFFFFF, TVirtualFATOwner::Of(&other));
    ASSERT_TRUE(vf->GetNextClusterForFile(&d, TVirtualFATOwner::Of(&other), 10, next, trust));
    EXPECT_EQ(next, 40u);  // the first owner's cluster
    ASSERT_TRUE(vf->GetNextClusterForFile(&d, TVirtualFATOwner::None(), 10, next, trust));
    EXPECT_EQ(next, 41u);
}

TEST(VirtualFATLayout, DeletedFileTailSkipsLiveClusters) {
    TCopies copies;
    // Clusters 2 to 15 exist. With 11 and 12 taken, the four clusters 10, 13, 14 and 15 use up all
    // there is from 10 on.
    copies.Total = 16;
    auto vf = copies.Build();
    TFATFileDescriptor d = File(Deleted | FAT_FILE_REALLY_DELETED, 10, 4 * BPS), live = File(Live);
    vf->WriteItemToVirtualFAT(10, 0xFFFFFFFF, TVirtualFATOwner::Of(&d));
    vf->WriteItemToVirtualFAT(11, 0xFFFFFFFF, TVirtualFATOwner::Of(&live));
    vf->WriteItemToVirtualFAT(12, 0xFFFFFFFF, TVirtualFATOwner::Of(&live));
    vf->BuildFileRunList(&d);
    EXPECT_EQ(d.RunList, (TRunList{{10, 1}, {13, 3}}));
    EXPECT_FALSE(d.Attr & FAT_FILE_CORRUPTED);
    for (uint32_t c = 13; c < 16; ++c) {
        uint32_t next = 0;
        TVirtualFATOwner owner;
        vf->ReadItemFromVirtualFAT(c, next, owner);
        EXPECT_EQ(owner, TVirtualFATOwner::Of(&d));
        // The clusters taken read back with the 16-bit end mark as their next value, not with a
        // link to the cluster that follows in the file.
        EXPECT_EQ(next, 0xFFFFu);
    }
    EXPECT_EQ(OwnerOf(*vf, 11), TVirtualFATOwner::Of(&live));

    // One cluster more than the volume holds: the rest is a sparse run.
    TFATFileDescriptor longer = File(Deleted, 10, 5 * BPS);
    // Empties the owner records so that the longer file meets the same two live clusters without
    // the first file's claims.
    vf->ClearVFAT();
    EXPECT_TRUE(OwnerOf(*vf, 13).IsEmpty());
    vf->WriteItemToVirtualFAT(11, 0xFFFFFFFF, TVirtualFATOwner::Of(&live));
    vf->WriteItemToVirtualFAT(12, 0xFFFFFFFF, TVirtualFATOwner::Of(&live));
    vf->BuildFileRunList(&longer);
    EXPECT_EQ(longer.RunList, (TRunList{{10, 1}, {13, 3}, {0, 1}}));
    EXPECT_TRUE(longer.Attr & FAT_FILE_CORRUPTED);

    // None of these is a usable first cluster in a volume of 16, so nothing real is guessed. The
    // length of 3 * BPS + 1 bytes still shows, as a sparse run of 4 clusters.
    for (uint32_t first : {0u, 1u, 16u}) {
        TFATFileDescriptor bad = File(Deleted, first, 3 * BPS + 1);
        vf->BuildFileRunList(&bad);
        EXPECT_EQ(bad.RunList, (TRunList{{0, 4}})) << first;
        EXPECT_TRUE(bad.Attr & FAT_FILE_CORRUPTED) << first;
    }
    TFATFileDescriptor empty = File(Deleted, 10, 0);
    // A stale list put there on purpose: building for a length of 0 must clear it.
    empty.RunList = {{5, 5}};
    vf->BuildFileRunList(&empty);
    EXPECT_TRUE(empty.RunList.empty());
}

// The tail walk must give what the step-by-step rule gives, however its
// forward scans are sped up: a table whose links jump back and forth over
// stretches held by files of every rank and by folders.
TEST(VirtualFATLayout, TailWalkGivesWhatTheStepRuleGives) {
    const uint32_t T = 3000;
    // Three bytes per cluster: one decides whether the entry has a link at all, and the other two
    // form its target.
    const Bytes noise = qntest::RandomBytes(3 * T, 19);
    TCopies copies;
    copies.Total = T;
    for (uint32_t c = 2; c < T; ++c)
        if (noise[c] % 3 != 0) copies.FAT1[c] = 2 + (uint32_t(noise[T + c]) << 8 | noise[2 * T + c]) % (T - 2);
    copies.FAT1[5] = 6;  // the chain is trusted
    // Two models over identical tables, one for BuildTailRunList and one for the rule applied step
    // by step. Their owners must be set identically too, or the comparison means nothing.
    auto walked = copies.Build(), stepped = copies.Build();
    TFATFolderReader folder;
    std::vector<TFATFileDescriptor> holders = {File(Live),    File(Live),    File(Live),
                                               File(Deleted), File(Raw),     File(Unknown),
                                               File(Live | FAT_FILE_DISK_FAT_XLINK)};
    TFATFileDescriptor d = File(Deleted, 5, (T / 2) * BPS);
    for (uint32_t c = 2; c < T; ++c) {
        // Mostly clusters the file may not take, some it may, few free.
        const uint8_t pick = noise[(c * 7) % (3 * T)] % 9;
        TVirtualFATOwner owner = pick < holders.size() ? TVirtualFATOwner::Of(&holders[pick])
                                 : pick == 7            ? TVirtualFATOwner::Of(&folder)
                                                        : TVirtualFATOwner::None();
        // The file must hold its own first cluster, since both walks start from there and take its
        // holder as the first owner.
        if (c == 5) owner = TVirtualFATOwner::Of(&d);
        walked->WriteItemToVirtualFAT(c, 0xFFFFFFFF, owner);
        stepped->WriteItemToVirtualFAT(c, 0xFFFFFFFF, owner);
    }
    TRunList rl;
    bool corrupted = false;
    walked->BuildTailRunList(5, T / 2, &d, rl, corrupted);

    TRunList expected = {{5, 1}};
    uint32_t first = 0, c = 5;
    // The starting trust is whether the first cluster has a disk link at all, here 5 -> 6. It is
    // passed on from step to step.
    bool trust = stepped->GetNextDiskFATCluster(5, first);
    uint32_t n = 1;
    for (; n < T / 2; ++n) {
        uint32_t next = 0;
        if (!stepped->GetNextClusterForFile(&d, TVirtualFATOwner::Of(&d), c, next, trust)) break;
        if (expected.back().LCN + expected.back().Size == next)
            ++expected.back().Size;
        else
            expected.push_back({next, 1});
        // Claimed before the next step, because the rule decides by the owners it finds at that
        // moment.
        stepped->WriteItemToVirtualFAT(next, 0xFFFFFFFF, TVirtualFATOwner::Of(&d));
        c = next;
    }
    // Clusters that could not be found are appended as one sparse run, so the list keeps the
    // file's full length.
    if (n < T / 2) expected.push_back({0, T / 2 - n});
    EXPECT_EQ(rl, expected);
    EXPECT_EQ(corrupted, n < T / 2);
    EXPECT_GT(expected.size(), 10u);  // the table did make the walk jump about
    // Compares the owners as well, since the walk also writes its claims into the model and equal
    // run lists would not show a difference there.
    for (uint32_t k = 0; k < T; ++k) EXPECT_EQ(OwnerOf(*walked, k), OwnerOf(*stepped, k)) << k;
}

// A chain that runs into another live file's clusters is followed as it
// stands; where that file's chain loops, the walk ends there instead of
// taking the loop's clusters again and again.
TEST(VirtualFATLayout, ASharedChainThatLoopsEndsAtTheLoop) {
    TCopies copies;
    // The file starts at 10 and runs into the other file at 20, whose chain then circles between
    // 21 and 22.
    copies.FAT1 = {{10, 20}, {20, 21}, {21, 22}, {22, 21}};
    copies.FAT2 = copies.FAT1;
    auto vf = copies.Build();
    TFATFileDescriptor other = File(Live), file = File(Live, 10, 50 * BPS);
    for (uint32_t c : {20u, 21u, 22u}) vf->WriteItemToVirtualFAT(c, 0xFFFFFFFF, TVirtualFATOwner::Of(&other));
    vf->WriteItemToVirtualFAT(10, 0xFFFFFFFF, TVirtualFATOwner::Of(&file));
    TRunList rl;
    bool corrupted = false;
    vf->BuildTailRunList(10, 50, &file, rl, corrupted);
    // The walk takes 10, 20, 21 and 22, and the link back to 21 ends it. The remaining 46 of the
    // 50 clusters become a sparse run instead of repeats of 21 and 22.
    EXPECT_EQ(rl, (TRunList{{10, 1}, {20, 3}, {0, 46}}));
    EXPECT_TRUE(corrupted);
    EXPECT_TRUE(file.Attr & FAT_FILE_FIRST_CLUST_XLINK);
    EXPECT_TRUE(other.Attr & FAT_FILE_FIRST_CLUST_XLINK);
}

TEST(VirtualFATLayout, FolderClustersAndFileClusters) {
    TCopies copies;
    Chain(copies.FAT1, copies.Kind, {10, 11, 12});
    copies.FAT2 = copies.FAT1;
    auto vf = copies.Build();
    Bytes deleted = ShortEntry("GONE    TXT", 0x20, 20, 100);
    // 0xE5 as the first name byte is FAT's mark for a deleted entry.
    deleted[0] = 0xE5;
    Bytes cluster = Cluster({ShortEntry("LIVE    BIN", 0x20, 10, 3 * BPS), ShortEntry("EMPTY   TXT", 0x20, 10, 0),
                             deleted, ShortEntry("XLINK   BIN", 0x20, 11, 10), ShortEntry("DUP1    BIN", 0x20, 30, 10),
                             ShortEntry("DUP2    BIN", 0x20, 30, 10)},
                            BPS);
    TFATFolderReader folder;
    // The folder is given cluster 50, which is where its ownership is checked below.
    folder.InitializeFromBuffer(cluster.data(), BPS, 300, 50, 1, copies.Total, BPS, true, true, false);
    ASSERT_EQ(folder.GetFileDescriptorsCount(), 6);
    TFATFileDescriptor* live = folder.GetFileDescriptor(0);
    TFATFileDescriptor* gone = folder.GetFileDescriptor(2);
    TFATFileDescriptor* xlink = folder.GetFileDescriptor(3);
    TFATFileDescriptor* dup1 = folder.GetFileDescriptor(4);
    TFATFileDescriptor* dup2 = folder.GetFileDescriptor(5);
    ASSERT_TRUE(gone->Attr & FAT_FILE_REALLY_DELETED);

    // Starts with a null entry to show that files are appended to the array and what it already
    // holds is kept.
    TFATFileDescriptorsArray files = {nullptr}, deferred;
    vf->WriteFolderClustersAndFileClusters(&folder, files, deferred);
    // The empty file is absent although its entry names cluster 10: a file of length 0 claims
    // nothing. The deleted one goes to the deferred list instead, without taking its cluster yet.
    EXPECT_EQ(files, (TFATFileDescriptorsArray{nullptr, live, xlink, dup1, dup2}));
    EXPECT_EQ(deferred, (TFATFileDescriptorsArray{gone}));
    EXPECT_EQ(OwnerOf(*vf, 50), TVirtualFATOwner::Of(&folder));

    EXPECT_EQ(live->RunList, (TRunList{{10, 3}}));
    for (uint32_t c = 10; c < 13; ++c) EXPECT_EQ(OwnerOf(*vf, c), TVirtualFATOwner::Of(live)) << c;
    // A first cluster some chain points at, and that a live file already holds.
    EXPECT_TRUE(xlink->Attr & FAT_FILE_DISK_FAT_XLINK);
    EXPECT_TRUE(xlink->Attr & FAT_FILE_FIRST_CLUST_XLINK);
    EXPECT_TRUE(live->Attr & FAT_FILE_FIRST_CLUST_XLINK);
    EXPECT_FALSE(live->Attr & FAT_FILE_DISK_FAT_XLINK);
    EXPECT_TRUE(xlink->RunList.empty());  // its chain goes on past its size
    // Two entries of one rank on one cluster: the first keeps it.
    EXPECT_TRUE((dup1->Attr & dup2->Attr) & FAT_FILE_FIRST_CLUST_XLINK);
    EXPECT_EQ(OwnerOf(*vf, 30), TVirtualFATOwner::Of(dup1));
    // Losing the cluster does not cost the second file its run list: both entries describe cluster
    // 30, while the owner record can name only one of them.
    EXPECT_EQ(dup2->RunList, (TRunList{{30, 1}}));
    EXPECT_TRUE(OwnerOf(*vf, 20).IsEmpty());

    // Without the disk FATs only a one-cluster file gets a run list.
    TCopies blind;
    blind.UseFAT1 = blind.UseFAT2 = false;
    auto nofat = blind.Build();
    TFATFolderReader again;
    Bytes copy = Cluster({ShortEntry("LIVE    BIN", 0x20, 10, 3 * BPS), ShortEntry("ONE     BIN", 0x20, 40, BPS)}, BPS);
    again.InitializeFromBuffer(copy.data(), BPS, 300, 50, 1, blind.Total, BPS, true, true, false);
    files.clear();
    nofat->WriteFolderClustersAndFileClusters(&again, files, deferred);
    ASSERT_EQ(files.size(), 2u);
    // Three clusters cannot be laid out without a chain to confirm them, so the list stays empty,
    // yet the file's first cluster is claimed. One cluster needs no link.
    EXPECT_TRUE(files[0]->RunList.empty());
    EXPECT_EQ(files[1]->RunList, (TRunList{{40, 1}}));
    EXPECT_EQ(OwnerOf(*nofat, 10), TVirtualFATOwner::Of(files[0]));
}

// Clusters 5 folder, 6-7 live, 8 deleted, 9 raw, the rest free.
class VirtualFATSpace : public ::testing::Test {
protected:
    void SetUp() override {
        copies.Total = 20;
        // The two copies hold different entries on purpose: 10, 11 and 14 only in FAT1, 15 only in
        // FAT2. None of those clusters has an owner, so tests can tell what depends on the disk
        // entries from what depends on the owners.
        copies.FAT1 = {{10, 11}, {11, 14}, {14, EndOfChain(fkFAT16)}};
        copies.FAT2 = {{15, 0xFFFF}};
        vf = copies.Build();
        vf->WriteItemToVirtualFAT(5, 0xFFFFFFFF, TVirtualFATOwner::Of(&folder));
        vf->WriteItemToVirtualFAT(6, 0xFFFFFFFF, TVirtualFATOwner::Of(&live));
        vf->WriteItemToVirtualFAT(7, 0xFFFFFFFF, TVirtualFATOwner::Of(&live));
        vf->WriteItemToVirtualFAT(8, 0xFFFFFFFF, TVirtualFATOwner::Of(&deleted));
        vf->WriteItemToVirtualFAT(9, 0xFFFFFFFF, TVirtualFATOwner::Of(&raw));
    }
    TCopies copies;
    std::unique_ptr<TVirtualFAT> vf;
    TFATFolderReader folder;
    TFATFileDescriptor live = File(Live), deleted = File(Deleted), raw = File(Raw);
};

TEST_F(VirtualFATSpace, FreeSpaceRunLists) {
    TRunList dead, alive;
    // Preset to show that the counts are set anew and not added to.
    uint32_t deadCount = 99, aliveCount = 99;
    vf->GetFreeSpaceRunlist(2, 20, dead, alive, deadCount, aliveCount);
    // Clusters 8 and 9, held by the deleted and the raw file, join the free 10 to 19 as a run of
    // 12, giving 3 + 12 = 15. The other list leaves them out and has 6 and 7 of the live file
    // instead, giving 3 + 2 + 10 = 15. The folder's cluster 5 is in neither, and the links on the
    // disk do not matter.
    EXPECT_EQ(dead, (TRunList{{2, 3}, {8, 12}}));
    EXPECT_EQ(alive, (TRunList{{2, 3}, {6, 2}, {10, 10}}));
    EXPECT_EQ(deadCount, 15u);
    EXPECT_EQ(aliveCount, 15u);
    // An end past the volume stops at its last cluster.
    vf->GetFreeSpaceRunlist(18, 1000, dead, alive, deadCount, aliveCount);
    EXPECT_EQ(dead, (TRunList{{18, 2}}));
    EXPECT_EQ(aliveCount, 2u);
}

TEST_F(VirtualFATSpace, FreeBlocksAndDiskEntries) {
    // Counts the held stretch 5 to 9 and the free block 10 to 19 behind it, 5 + 10. Starting at 2,
    // already free, it counts only 2 to 4. The second argument caps the result, and a start beyond
    // the volume gives 0.
    EXPECT_EQ(vf->ClustersCountUpToEndOfNextFreeBlock(5, 100), 15u);
    EXPECT_EQ(vf->ClustersCountUpToEndOfNextFreeBlock(7, 2), 2u);
    EXPECT_EQ(vf->ClustersCountUpToEndOfNextFreeBlock(2, 100), 3u);
    EXPECT_EQ(vf->ClustersCountUpToEndOfNextFreeBlock(25, 100), 0u);

    // The second argument is a count, not an end: 8 clusters from 2 reach 9, and the ninth is
    // cluster 10 with its link. An entry in either copy is enough.
    EXPECT_FALSE(vf->HasNonEmptyClustersInDiskFat(2, 8));
    EXPECT_TRUE(vf->HasNonEmptyClustersInDiskFat(2, 9));    // FAT1 at 10
    EXPECT_TRUE(vf->HasNonEmptyClustersInDiskFat(15, 100));  // FAT2 only
    EXPECT_FALSE(vf->HasNonEmptyClustersInDiskFat(16, 100));
    EXPECT_FALSE(vf->HasNonEmptyClustersInDiskFat(20, 1));

    TCopies reserved;
    reserved.Kind = fkFAT32;
    // Only the reserved top bits are set, so the 28-bit entry is 0 and counts as empty.
    reserved.FAT1 = {{10, 0xF0000000}};
    EXPECT_FALSE(reserved.Build()->HasNonEmptyClustersInDiskFat(10, 1));
}

TEST_F(VirtualFATSpace, RawFileFollowsTheChainThenFreeClusters) {
    TRunList rl;
    // 10 -> 11 -> 14 on the disk, then forward through free clusters.
    EXPECT_EQ(vf->CreateRAWFileWithLength(10, 4, nullptr, rl), 5u);
    EXPECT_EQ(rl, (TRunList{{10, 2}, {14, 3}}));
    // Without a chain: past the folder, live and deleted clusters, stopped by
    // the raw file's.
    EXPECT_EQ(vf->CreateRAWFileWithLength(2, 10, nullptr, rl), 3u);
    EXPECT_EQ(rl, (TRunList{{2, 3}}));
    // The first owner's clusters are followed, up to the raw file's.
    EXPECT_EQ(vf->CreateRAWFileWithLength(6, 3, nullptr, rl), 2u);
    EXPECT_EQ(rl, (TRunList{{6, 2}}));
    // At the volume's end the walk stops short.
    EXPECT_EQ(vf->CreateRAWFileWithLength(18, 5, nullptr, rl), 2u);
    EXPECT_EQ(rl, (TRunList{{18, 2}}));
    // Building such a list only reads the model; the clusters in it are left without an owner.
    EXPECT_EQ(OwnerOf(*vf, 18), TVirtualFATOwner::None());
}

TEST(VirtualFATModel, RecordsAndGeometry) {
    static_assert(sizeof(TVirtualFAT32Record) == 8);
    static_assert(sizeof(TVirtualFAT16Record) == 6);
    // A size of 0 for the sector or the cluster is refused at construction.
    EXPECT_THROW(TVirtualFAT(fkFAT16, false, true, true, 0, 1, 100, 1, 2), Exception);
    EXPECT_THROW(TVirtualFAT(fkFAT16, false, true, true, 512, 0, 100, 1, 2), Exception);
    // Without a virtual FAT the owner records read as empty and writes go nowhere.
    TVirtualFAT quick(fkFAT32, true, false, true, 512, 8, 100, 0, 1);
    TFATFileDescriptor d;
    quick.WriteItemToVirtualFAT(5, 0xFFFFFFFF, TVirtualFATOwner::Of(&d));
    EXPECT_TRUE(OwnerOf(quick, 5).IsEmpty());
    EXPECT_EQ(quick.GetBytesPerCluster(), 4096u);
    EXPECT_EQ(quick.GetCacheProgressCnt(), 1u);
}
