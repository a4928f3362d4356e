// The ranking that ends a search over a whole-disk scan, fed with chosen
// candidate lists: weights, rank classes, the 14 candidates of the layouts,
// the layers, the nodes, progress, cancel and the weight files.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <set>

#include "PartitionsTestSupport.h"
#include "engine/partitions/QnOperationNet.h"
#include "platform/Classes.h"

using namespace prttest;

namespace {

// A search whose reconstruction stages answer the candidates given to it.
class TInjectedPartitions : public TPartitions {
public:
    // The merge stages copy these lists into fresh objects, so one set of candidates serves
    // several searches of the same fixture and a search can't alter it.
    std::vector<TFATPossiblePartition> FAT;
    std::vector<TNTFSPossiblePartition> NTFS;
    TPartitionsAdapterClasses AdapterClasses;

protected:
    void GetAdapterClasses(TPartitionsAdapterClasses& Classes) override { Classes = AdapterClasses; }
    void GetFromFATFolders(TScanResult&, TFATPossiblePartitions&) override {}
    void GetFromFATBootRecords(TScanResult&, TFATPossiblePartitions&) override {}
    void FATGetFromFiles(TScanResult&, TFATPossiblePartitions&) override {}
    void MergeFATPartitions(TFATPossiblePartitions&, TFATPossiblePartitions&, TFATPossiblePartitions&, TScanResult&,
                            TFATPossiblePartitions& R) override {
        // The merge ignores the lists handed to it, which the emptied stages above leave without
        // candidates, and answers copies of the injected ones. The sort puts them in the engine's
        // own candidate order, and being stable it keeps candidates that compare equal in the
        // order the test gave.
        for (const auto& p : FAT) R.push_back(std::make_unique<TFATPossiblePartition>(p));
        std::stable_sort(R.begin(), R.end(), FATCandidateLess);
    }
    void GetFromNTFSBootRecords(TScanResult&, TNTFSPossiblePartitions&) override {}
    void GetFromMFT(TScanResult&, TNTFSPossiblePartitions&) override {}
    void GetFromFoldersIndexes(TScanResult&, TNTFSPossiblePartitions&) override {}
    void GetFromLogFile(TScanResult&, TNTFSPossiblePartitions&) override {}
    void GetFromFiles(TScanResult&, TNTFSPossiblePartitions&) override {}
    void MergeNTFSPartitions(TNTFSPossiblePartitions&, TNTFSPossiblePartitions&, TNTFSPossiblePartitions&,
                             TNTFSPossiblePartitions&, TNTFSPossiblePartitions&, bool, TScanResult&,
                             TNTFSPossiblePartitions& R) override {
        for (const auto& p : NTFS) R.push_back(std::make_unique<TNTFSPossiblePartition>(p));
        std::stable_sort(R.begin(), R.end(), NTFSCandidateLess);
    }
    // Emptied as well, so that no candidate can appear beside the injected ones and the node
    // counts in the tests stay exact.
    void PredefinedCases(TFATPossiblePartitions&, TScanResult&) override {}
};

// Start is the sector of the boot record and SC lies 2048 sectors above it, so FAT(2048, ...) has
// its SC at 4096. Tests that count sectors below the data area depend on this offset.
TFATPossiblePartition FAT(uint32_t Start, uint32_t Size, uint32_t Bits = FAT_PRT_FROM_BOOT32) {
    TFATPossiblePartition p;
    p.Flags = Bits;
    p.SC = Start + 2048;
    p.SPC = 8;
    p.Boot = Boot(Start, 8, 32, 2, 1000, Size);
    return p;
}

// ZC is both the first cluster's sector and the start of the volume, so the candidate spans ZC to
// ZC + Size. The evidence weights keep their defaults unless a test sets them.
TNTFSPossiblePartition NTFS(uint32_t ZC, uint32_t Size, uint32_t Bits = NTFS_PRT_FROM_FIRST_BOOT) {
    TNTFSPossiblePartition p;
    p.Flags = Bits;
    p.ZC = ZC;
    p.SPC = 8;
    p.Boot.TotalSectors = Size;
    return p;
}

// An adapter whose candidates are intervals with chosen raw weights.
struct TIntervalAdapterData {
    struct TCandidate {
        uint32_t Start, Size;
        double DWeight;
        uint32_t VisibleWeight = 0, Flags = 0;
        int32_t BitmapIndex = -1;
    };
    std::vector<TCandidate> Candidates;
    // Filled by CreatePartitionNode in call order, so it shows both the order of the adapter's
    // nodes and the numbers they were given among all the nodes.
    std::vector<std::pair<int32_t, int32_t>> Nodes;  // (candidate, number)
};
// An adapter is made by a plain function that receives only its owner, so its test data has to
// come through this pointer. It must be set before a search that uses the adapter.
TIntervalAdapterData* gIntervals = nullptr;

class TIntervalAdapter : public TCustomPartitionsAdapter {
public:
    using TCustomPartitionsAdapter::TCustomPartitionsAdapter;
    int32_t GetPartitionsCount() const override { return int32_t(C().size()); }
    double GetMaxDWeight() const override {
        double m = 0;
        for (const auto& c : C()) m = std::max(m, c.DWeight);
        return m;
    }
    double GetDWeight(int32_t I) const override { return C()[size_t(I)].DWeight; }
    uint32_t GetVisibleWeight(int32_t I) const override { return C()[size_t(I)].VisibleWeight; }
    void SetVisibleWeight(int32_t I, uint32_t V) override { C()[size_t(I)].VisibleWeight = V; }
    uint32_t GetZeroCluster(int32_t I) const override { return C()[size_t(I)].Start; }
    uint32_t GetFlags(int32_t I) const override { return C()[size_t(I)].Flags; }
    void SetFlags(int32_t I, uint32_t V) override { C()[size_t(I)].Flags = V; }
    uint32_t AdapterId() const override { return 0x4954; }
    void SearchPartitions(TScanResult&, bool&, const TEngineProgress&) override {}
    // Adds one candidate to a layout. A candidate that ends beyond Limit is refused with -1 and
    // leaves R untouched; otherwise its start is returned, which can serve as the limit for the
    // next candidate below. With start 800000 and size 100000, a limit of 850000 refuses it and
    // 1000000 accepts it. The sum is taken in 64 bits because start plus size may not fit in 32.
    int64_t CalcCriterion(TCriterionsRecord& R, int32_t I, int64_t Limit, int32_t RankClass) override {
        const auto& c = C()[size_t(I)];
        if (int64_t(c.Start) + c.Size > Limit) return -1;
        R.C += c.DWeight, R.D += RankClass, R.E += 1;
        return c.Start;
    }
    void SetPrtBitmapIndex(int32_t I, int32_t V) override { C()[size_t(I)].BitmapIndex = V; }
    // Records the call first, then builds the node from the candidate's current values, so flags,
    // visible weight and bitmap index must have been stored through the setters by then.
    void CreatePartitionNode(TSR_PartitionsList& List, int32_t I, int32_t Number) override {
        gIntervals->Nodes.push_back({I, Number});
        const auto& c = C()[size_t(I)];
        NewStaticChild<TSR_Partition>(List)->InitValues(Number, c.Flags, {}, c.Start, c.Size, c.VisibleWeight,
                                                        c.BitmapIndex);
    }
    bool InitializePrtFromQuickScan(TSR_PartitionsList&, TScanResult&) override { return false; }

private:
    // Reads through the global pointer without a check, so every accessor above needs gIntervals
    // to be set.
    static std::vector<TIntervalAdapterData::TCandidate>& C() { return gIntervals->Candidates; }
};
std::unique_ptr<TCustomPartitionsAdapter> MakeIntervalAdapter(TPartitions* Owner) {
    return std::make_unique<TIntervalAdapter>(Owner);
}

// One report of the search, kept so that a test can look at the whole sequence afterwards.
struct TProgressCall {
    int64_t Max, Position;
    std::string Comment;
};

class RankingTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterClasses();
        gIntervals = &FIntervals;
        FPartitions = NewStatic<TInjectedPartitions>();
    }
    // The data belongs to the fixture, so the global pointer is dropped before the fixture's
    // members are destroyed.
    void TearDown() override { gIntervals = nullptr; }
    // Searches an item of DiskSectors sectors; CancelAt cancels at the
    // ranking's report of that position.
    void Rank(uint32_t DiskSectors = 1000000, bool VolumeScan = false, TStream* Physical = nullptr,
              TStream* Logical = nullptr, int64_t CancelAt = -1) {
        TScanIdentity id;
        id.DiskSectors = DiskSectors, id.LastSector = DiskSectors - 1, id.VolumeScan = VolumeScan;
        // The scan is made once and reused by later calls. If a test has already set FScan, or
        // calls Rank again, the identity built above is ignored, and with it DiskSectors and
        // VolumeScan.
        if (!FScan) FScan = MakeScanResult(id);
        // Each call starts with an empty record, so after two searches only the reports of the
        // second are seen.
        FProgress.clear();
        // The weight streams go in as Logical, then Physical, the reverse of their order in Rank's
        // own parameters.
        FPartitions->SearchPartitions(
            FScan.get(), false, true, false, true, true, false, true, true, false, FUseFAT2, false, false, Logical,
            Physical, [&](int32_t Code, int64_t Max, int64_t Position, const std::string& Comment, bool& Cancel) {
                // With the reconstruction stages emptied, the ranking is the one source of reports
                // expected here. A failed ASSERT leaves only this callback, not the test.
                ASSERT_EQ(Code, EP_PRT_SEARCHING_COMBINATION);
                FProgress.push_back({Max, Position, Comment});
                // The default of -1 lies below the first reported position, 0, and so doesn't
                // cancel.
                if (Position == CancelAt) Cancel = true;
            });
    }
    // Returns the nodes in list order, or nothing when the search left no list. The pointers are
    // borrowed from the list, so fetch them again after another Rank.
    std::vector<TSR_Partition*> Nodes() const {
        std::vector<TSR_Partition*> out;
        if (TSR_PartitionsList* l = FPartitions->PartitionsList())
            for (int32_t i = 0; i < l->PartitionsCount(); ++i) out.push_back(l->GetPartitions(i));
        return out;
    }
    std::unique_ptr<TInjectedPartitions> FPartitions;
    std::unique_ptr<TScanResult> FScan;
    std::vector<TProgressCall> FProgress;
    TIntervalAdapterData FIntervals;
    bool FUseFAT2 = false;
};

// The expected scaling of a raw weight: the heaviest gets 1073741823 + 1 = 1073741824, and a
// weight of zero would still get 1. With 50 of 100 the product is 536870911.5, cut to 536870911,
// plus 1 gives 536870912. Max must not be zero.
uint32_t Visible(double Weight, double Max) { return uint32_t(std::trunc(Weight * 1073741823.0 / Max)) + 1; }

TEST_F(RankingTest, WeightsComeFromTheEvidence) {
    TNTFSPossiblePartition heavy = NTFS(600000, 100000, NTFS_PRT_FROM_FIRST_BOOT);
    heavy.UpCaseWeight = 256, heavy.AttrDefWeight = 5, heavy.IndexWeight = 1, heavy.FilesWeight = 1;
    TFATPossiblePartition files = FAT(800000, 100000, FAT_PRT_FROM_FOLDERS | FAT_PRT_FROM_FILES | FAT_PRT_FOUND_FAT1 |
                                                          FAT_PRT_FOUND_FAT2);
    files.FilesWeight = 2, files.FoldersWeight = 3;
    // Each row sets one candidate against a fixed one of weight 85. The expected weights are 37,
    // 1, 208 and 120, so the fixed candidate is the heaviest in the first two rows and the row's
    // own in the last two. Only the member chosen by IsFAT is used.
    struct TRow {
        const char* Name;
        bool IsFAT;
        TFATPossiblePartition F;
        TNTFSPossiblePartition N;
        double Weight;
    } rows[] = {
        {"MFT pair", false, {}, NTFS(400000, 100000, NTFS_PRT_FROM_MFT_PAIR), 37},
        {"restart pages add nothing", false, {}, NTFS(400000, 100000, NTFS_PRT_FROM_FIRST_RSTR | NTFS_PRT_FROM_SECOND_RSTR), 1},
        {"boot, $UpCase, $AttrDef, index and files", false, {}, heavy, 13 * 2 * 2 * 2 * 2},
        {"folders, files, both FATs", true, files, {}, 3 * 10 * 4},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        // A new search object per row, so that no candidate of the previous row stays in the
        // lists.
        FPartitions = NewStatic<TInjectedPartitions>();
        // A table entry and a FAT32 boot record and nothing else: 85.
        FPartitions->FAT = {FAT(2048, 100000, PRT_HAVE_PART_TAB | FAT_PRT_FROM_BOOT32)};
        if (row.IsFAT)
            FPartitions->FAT.push_back(row.F);
        else
            FPartitions->NTFS = {row.N};
        Rank();
        const auto nodes = Nodes();
        ASSERT_EQ(nodes.size(), 2u);
        const double max = std::max(85.0, row.Weight);
        // A multiset, because which of the two nodes comes first changes from row to row; the
        // check on the first node below covers the order.
        std::multiset<uint32_t> got = {nodes[0]->VisibleWeight(), nodes[1]->VisibleWeight()};
        EXPECT_EQ(got, (std::multiset<uint32_t>{Visible(85, max), Visible(row.Weight, max)}));
        EXPECT_EQ(nodes[0]->VisibleWeight(), MAX_VISIBLE_WEIGHT);  // heaviest first
    }
}

TEST_F(RankingTest, EqualWeightsShareTheFirstRankClass) {
    FPartitions->NTFS = {NTFS(2048, 100000), NTFS(300000, 100000)};
    Rank();
    const auto nodes = Nodes();
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0]->VisibleWeight(), MAX_VISIBLE_WEIGHT);
    EXPECT_EQ(nodes[1]->VisibleWeight(), MAX_VISIBLE_WEIGHT);
    // Rank classes summed per layout: 1, 1 and 2, of which 2 is the largest.
    const TSL_LayerCriterions* c = FPartitions->Criterions();
    ASSERT_NE(c, nullptr);
    std::multiset<double> d;
    // The stored sums are divided by the largest: 1/2, 1/2 and 2/2. Had the second candidate been
    // put in class 2, the sums would be 1, 2 and 3 and the values 1/3, 2/3 and 1, so this tells
    // shared classes from separate ones.
    for (int32_t i = 0; i < c->CriterionsCount(); ++i) d.insert(c->Criterions(i).D);
    EXPECT_EQ(d, (std::multiset<double>{0.5, 0.5, 1}));
}

TEST_F(RankingTest, OnlyTheFourteenHeaviestTakePartButAllBecomeNodes) {
    for (uint32_t i = 0; i < 20; ++i) {
        // Since 7 and 20 have no common factor, i * 7 % 20 gives each start once, in an order
        // unlike that of the weights. Thus i = 17 gets 119 % 20 = 19, the highest start, though it
        // is only third by weight. Size 0 keeps the candidates from overlapping.
        TNTFSPossiblePartition p = NTFS(2048 + 40000 * ((i * 7) % 20), 0, NTFS_PRT_FROM_INDX);
        p.IndexWeight = i;
        FPartitions->NTFS.push_back(p);
    }
    Rank();
    const auto nodes = Nodes();
    ASSERT_EQ(nodes.size(), 20u);
    std::vector<std::pair<uint32_t, int32_t>> kept;  // (start, bitmap index)
    for (size_t p = 0; p < nodes.size(); ++p) {
        SCOPED_TRACE(p);
        EXPECT_EQ(nodes[p]->PartitionNumber(), int32_t(p) + 1);
        if (p > 0) {
            // Strictly less, which works because each candidate has its own IndexWeight and
            // therefore its own weight.
            EXPECT_LT(nodes[p]->VisibleWeight(), nodes[p - 1]->VisibleWeight());
        }
        const auto* n = dynamic_cast<TSR_NTFSPartition*>(nodes[p]);
        ASSERT_NE(n, nullptr);
        // Ties the node back to its candidate: position 0 holds i = 19 and position 19 holds i =
        // 0. The fourteen that take part are then i = 19 down to 6.
        EXPECT_EQ(n->FFoldersWeight, 19 - p);
        if (p < 14) {
            kept.push_back({n->FZeroLCN, n->CriterionsBitmapIndex()});
        } else {
            // The six lightest still get a node, but no bit in the layouts and no layer.
            EXPECT_EQ(n->CriterionsBitmapIndex(), -1);
            EXPECT_EQ(n->Layer(), 0);
        }
    }
    // Bit k stands for the k-th highest start of the fourteen.
    std::sort(kept.rbegin(), kept.rend());
    for (size_t k = 0; k < kept.size(); ++k) EXPECT_EQ(kept[k].second, int32_t(k));
}

TEST_F(RankingTest, OnAVolumeEachFittingCandidateTakesOneLayer) {
    // All three overlap, so no two could share a layout, yet each ends inside the volume of 500000
    // sectors: at 400000, 402048 and 304096.
    FPartitions->NTFS = {NTFS(0, 400000), NTFS(2048, 400000), NTFS(4096, 300000)};
    Rank(500000, true);
    const auto nodes = Nodes();
    ASSERT_EQ(nodes.size(), 3u);
    std::multiset<int> layers;
    for (TSR_Partition* n : nodes) {
        // The mask leaves the layer bits alone; exactly one must be set, and the multiset below
        // then requires the three nodes to have three different ones, bits 28 to 30.
        const uint32_t bits = n->Flags() & (PRT_LAYER1 | PRT_LAYER2 | PRT_LAYER3);
        ASSERT_EQ(std::popcount(bits), 1) << std::hex << n->Flags();
        layers.insert(std::countr_zero(bits));
    }
    EXPECT_EQ(layers, (std::multiset<int>{28, 29, 30}));
    // Progress of a volume: n per layer, 3n + 1 in all.
    EXPECT_EQ(FProgress.back().Max, 10);
    EXPECT_EQ(FProgress.back().Position, 10);
}

TEST_F(RankingTest, NodesAreOfTheCandidatesKindsWithTheDefaultUseOptions) {
    FPartitions->NTFS = {NTFS(2048, 100000), NTFS(0, 0, PRT_RAW_PARTITION)};
    // A FAT16 volume whose boot record places both FAT copies (100 sectors
    // each, 512 root entries): only a candidate with copies uses them.
    TFATPossiblePartition fat16 = FAT(400000, 100000, FAT_PRT_FROM_BOOT16);
    fat16.Boot = Boot(400000, 8, 32, 0x80000000u | 512, 100, 100000);
    // The data area follows 32 reserved sectors, two tables of 100 and a root folder of 512
    // entries of 32 bytes, which is 32 sectors: 400264. It has to agree with the boot record
    // above.
    fat16.SC = 400000 + 32 + 200 + 32;
    FPartitions->FAT = {fat16};
    // Passed on by Rank to the search; the FAT node must then carry the second copy's flag and not
    // the first's.
    FUseFAT2 = true;
    Rank();
    int raw = 0, ntfs = 0, fat = 0;
    for (TSR_Partition* n : Nodes()) {
        if (dynamic_cast<TSR_RAWPartition*>(n) != nullptr)
            ++raw;
        else if (dynamic_cast<TSR_NTFSPartition*>(n) != nullptr)
            ++ntfs;
        else if (auto* f = dynamic_cast<TSR_FATPartition*>(n)) {
            ++fat;
            EXPECT_NE(f->Flags() & FAT_PRT_USE_FAT2, 0u);
            EXPECT_EQ(f->Flags() & FAT_PRT_USE_FAT1, 0u);
        }
    }
    EXPECT_EQ(raw, 1);
    EXPECT_EQ(ntfs, 1);
    EXPECT_EQ(fat, 1);
}

TEST_F(RankingTest, AfterTheRankingEveryCandidateIsLockedAndNoneSelected) {
    // Together with the FAT volume these give three separate ranges, 2048 to 102048, 200000 to
    // 300000 and 500000 to 600000, so nothing forces one of them out of a layout.
    FPartitions->NTFS = {NTFS(2048, 100000), NTFS(500000, 100000)};
    FPartitions->FAT = {FAT(200000, 100000)};
    Rank();
    const auto nodes = Nodes();
    ASSERT_EQ(nodes.size(), 3u);
    int layer1 = 0;
    for (TSR_Partition* n : nodes) {
        EXPECT_TRUE(n->GetParamsLocked());
        // The ranking selects nothing by itself, unlike the searches with a single candidate in
        // RankedSearchTest, whose node comes out selected.
        EXPECT_FALSE(n->GetSelected());
        if (n->Flags() & PRT_LAYER1) ++layer1;
        EXPECT_GT(n->VolumeSize(), 0u);  // parameters computed before the lock
    }
    // The three fit together: the best layout of a disk may hold all.
    EXPECT_GE(layer1, 1);
}

TEST_F(RankingTest, AdapterCandidatesAreRankedWithTheRest) {
    FPartitions->AdapterClasses = {&MakeIntervalAdapter};
    // The raw weights 50 and 100 lie on both sides of the FAT volume's 85, so the order by weight
    // must mix adapter and built-in candidates.
    FIntervals.Candidates = {{600000, 100000, 50}, {800000, 100000, 100}};
    FPartitions->FAT = {FAT(2048, 100000, PRT_HAVE_PART_TAB | FAT_PRT_FROM_BOOT32)};  // 85
    Rank();
    EXPECT_EQ(FIntervals.Candidates[1].VisibleWeight, MAX_VISIBLE_WEIGHT);
    EXPECT_EQ(FIntervals.Candidates[0].VisibleWeight, Visible(50, 100));
    // Weight order: the adapter's second, the FAT volume, the adapter's first.
    EXPECT_EQ(FIntervals.Nodes, (std::vector<std::pair<int32_t, int32_t>>{{1, 1}, {0, 3}}));
    // Bits by descending start: 800000, 600000, 2048.
    EXPECT_EQ(FIntervals.Candidates[1].BitmapIndex, 0);
    EXPECT_EQ(FIntervals.Candidates[0].BitmapIndex, 1);
    EXPECT_EQ(Nodes()[1]->CriterionsBitmapIndex(), 2);
    // All three fit together; the best layout is layer 1.
    for (const auto& c : FIntervals.Candidates) EXPECT_NE(c.Flags & (PRT_LAYER1 | PRT_LAYER2 | PRT_LAYER3), 0u);
}

TEST_F(RankingTest, ProgressRunsOverThreeLayersOfAllLayouts) {
    FPartitions->NTFS = {NTFS(2048, 100000), NTFS(300000, 100000), NTFS(600000, 100000)};
    Rank();
    ASSERT_FALSE(FProgress.empty());
    // The opening report comes before the total is known to the listener and carries a maximum of
    // 1; the loop below therefore starts at the second report.
    EXPECT_EQ(FProgress.front().Max, 1);
    EXPECT_EQ(FProgress.front().Position, 0);
    // 2^3 per layer: the layer ends at 8, 16 and 24 of 25.
    std::vector<int64_t> positions;
    for (size_t i = 1; i < FProgress.size(); ++i) {
        EXPECT_EQ(FProgress[i].Max, 25);
        EXPECT_GE(FProgress[i].Position, FProgress[i - 1].Position);
        positions.push_back(FProgress[i].Position);
    }
    for (int64_t end : {8, 16, 24, 25}) EXPECT_NE(std::find(positions.begin(), positions.end(), end), positions.end());
    EXPECT_EQ(positions.back(), 25);
    // Layer 1 enumerates 7 layouts, layers 2 and 3 what is left.
    EXPECT_EQ(positions[6], 7);
}

TEST_F(RankingTest, CancelFreesWhatTheRankingMade) {
    // Set beforehand so that the tables can be filled; Rank then keeps this scan and doesn't build
    // its own.
    FScan = MakeScanResult();
    FillSectors(FScan->FATTables(), {40, 100, 3000, 9000});
    FPartitions->FAT = {FAT(10, 1000), FAT(2048, 50000)};  // highest data area at 4096
    // A complete run first, so that the later checks for null also show that a cancelled search
    // drops the results of the one before it.
    Rank(100000);
    ASSERT_NE(FPartitions->FATTables(), nullptr);
    EXPECT_EQ(FPartitions->FATTables()->GetTotalItemsCount(), 3);  // below 4096
    ASSERT_NE(FPartitions->Criterions(), nullptr);
    // Two candidates give 2^2 = 4 steps per layer, so layers 1 and 2 end at 4 and 8.
    for (int64_t at : {1, 4, 8}) {  // layer 1's first layout, the ends of layers 1 and 2
        SCOPED_TRACE(at);
        Rank(100000, false, nullptr, nullptr, at);
        EXPECT_EQ(FPartitions->PartitionsList(), nullptr);
        EXPECT_EQ(FPartitions->Criterions(), nullptr);
        EXPECT_EQ(FPartitions->FATTables(), nullptr);
        EXPECT_EQ(FPartitions->GetChildrensCount(), 0);
    }
}

TEST_F(RankingTest, ABadWeightFileRanksWithTheBuiltInWeightsAndSaysSo) {
    // The second and third overlap between 300000 and 350000, and the two FAT volumes between
    // 640000 and 700000. No layout can hold all five, so the weights have real choices to make and
    // a different set could change the layers.
    FPartitions->NTFS = {NTFS(2048, 100000), NTFS(300000, 100000), NTFS(250000, 100000)};
    FPartitions->FAT = {FAT(600000, 100000), FAT(640000, 100000)};
    const auto layers = [&]() {
        std::vector<uint32_t> l;
        for (TSR_Partition* n : Nodes()) l.push_back(n->Flags() & (PRT_LAYER1 | PRT_LAYER2 | PRT_LAYER3));
        return l;
    };
    TMemoryStream builtIn(BuiltInNetFile("PHYSICAL.NNF"));
    // The reference run reads the built-in weights as if from a file, and must finish without any
    // comment.
    Rank(1000000, false, &builtIn);
    const auto expected = layers();
    for (const auto& c : FProgress) EXPECT_TRUE(c.Comment.empty());
    TMemoryStream bad(Bytes(40, 0x55));
    Rank(1000000, false, &bad);
    EXPECT_EQ(layers(), expected);
    bool said = false;
    // One report that names the file is enough; the record holds only the second run's reports.
    for (const auto& c : FProgress) said = said || c.Comment.find("PHYSICAL.NNF") != std::string::npos;
    EXPECT_TRUE(said);
}

TEST_F(RankingTest, AVolumeIsJudgedWithTheLogicalWeights) {
    FPartitions->NTFS = {NTFS(0, 400000), NTFS(2048, 400000)};
    // The unreadable stream is given as the physical weights and the good one as the logical. If
    // the volume were judged with the physical ones, a comment would turn up as in the test above.
    TMemoryStream bad(Bytes(40, 0x55));
    TMemoryStream good(BuiltInNetFile("LOGICAL.NNF"));
    Rank(500000, true, &bad, &good);
    for (const auto& c : FProgress) EXPECT_TRUE(c.Comment.empty()) << c.Comment;
}

// ---- the whole search, without injected candidates ----

class RankedSearchTest : public ::testing::Test {
protected:
    // These tests use TPartitions itself, so its real reconstruction stages run.
    void SetUp() override { RegisterClasses(); }
};

TEST_F(RankedSearchTest, ForcedRAWRecoveryAndQuickScansGiveOneCandidate) {
    struct TRow {
        const char* Name;
        bool QuickScanNTFS, ForceRAW;
        bool RAW;
        uint32_t Layer, Locked;
    } rows[] = {
        {"forced RAW recovery", false, true, true, PRT_LAYER1, PRT_PARAMS_LOCKED},
        {"quick scan of NTFS", true, false, false, PRT_LAYER1, PRT_PARAMS_LOCKED},
        {"forced RAW recovery after a quick scan of NTFS", true, true, true, PRT_LAYER1, PRT_PARAMS_LOCKED},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        TScanIdentity id;
        if (row.QuickScanNTFS) {
            id.DoneQuickScan = true;
            id.QuickScanInfo.FileSystem = qsfsNTFS;
            // The volume starts at sector 2048, which the node must show as its data area; the
            // last row expects the same start from the RAW node, so forcing RAW changes the kind
            // but keeps the place.
            id.QuickScanInfo.ntfsZeroLCN() = 2048, id.QuickScanInfo.ntfsSPC() = 8;
            id.QuickScanInfo.ntfsTotalClusters() = 10000;
        }
        auto scan = MakeScanResult(id);
        AddRawType(*scan->RawFiles(), {100, 5000}, {});
        auto p = NewStatic<TPartitions>();
        // The seventh argument forces RAW recovery. The last one is empty, so the search runs with
        // no one listening to its progress.
        p->SearchPartitions(scan.get(), false, true, false, true, true, row.ForceRAW, true, true, false, false, false,
                            false, nullptr, nullptr, {});
        ASSERT_NE(p->PartitionsList(), nullptr);
        ASSERT_EQ(p->PartitionsList()->PartitionsCount(), 1);
        TSR_Partition* n = p->PartitionsList()->GetPartitions(0);
        EXPECT_EQ(dynamic_cast<TSR_RAWPartition*>(n) != nullptr, row.RAW);
        EXPECT_TRUE(n->GetSelected());
        // Compares only the bits named in the row; other flags may be set as well.
        EXPECT_EQ(n->Flags() & row.Layer, row.Layer);
        EXPECT_EQ(n->Flags() & row.Locked, row.Locked);
        EXPECT_EQ(n->VisibleWeight(), MAX_VISIBLE_WEIGHT);
        EXPECT_EQ(n->DataAreaStartSector(), row.QuickScanNTFS ? 2048u : 0u);
    }
}

TEST_F(RankedSearchTest, NothingFoundGivesNoList) {
    auto scan = MakeScanResult();
    scan->CleanupNodesAfterScan();
    auto p = NewStatic<TPartitions>();
    p->SearchPartitions(scan.get(), false, true, false, true, true, false, true, true, false, false, false, false,
                        nullptr, nullptr, {});
    // No list at all, rather than an empty one, so code that uses the result has to test the
    // pointer before it counts partitions.
    EXPECT_EQ(p->PartitionsList(), nullptr);
    EXPECT_EQ(p->Criterions() != nullptr, true);  // the empty layer-1 criteria
    EXPECT_EQ(p->Criterions()->CriterionsCount(), 0);
}

}  // namespace
