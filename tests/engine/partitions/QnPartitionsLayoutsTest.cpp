// Layouts of candidates and their criteria vectors: the enumeration against
// a brute-force walk over every subset, the overlap tolerance, the standard
// layouts, normalisation and the choice through the network.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <random>

#include "PartitionsTestSupport.h"
#include "engine/partitions/QnOperationNet.h"
#include "engine/partitions/QnPartitionsCombinations.h"
#include "platform/Classes.h"

using namespace prttest;

namespace {

// Candidates are put in by hand and listed in FIndex; bit k of a layout's bitmap stands for
// FIndex[k]. Tests have to add volumes from the highest start down, as the enumeration expects.
// Disk does not empty the lists, so a test that loops clears FFAT, FNTFS and FIndex together;
// clearing one alone would leave index entries pointing at the wrong candidates.
class LayoutTest : public ::testing::Test {
protected:
    void SetUp() override { RegisterClasses(); }
    // A search root that knows an item of DiskSectors sectors and the
    // default options (boot records and table entries size volumes).
    void Disk(uint32_t DiskSectors, bool VolumeScan = false) {
        TScanIdentity id;
        id.DiskSectors = DiskSectors, id.LastSector = DiskSectors - 1, id.VolumeScan = VolumeScan;
        // The scan result holds no evidence, so the search finds no candidates of its own and just
        // takes in the disk size and the options.
        FScan = MakeScanResult(id);
        FPartitions = NewStatic<TPartitions>();
        FPartitions->SearchPartitions(FScan.get(), false, true, false, true, true, false, true, true, false, false,
                                      false, false, nullptr, nullptr, {});
    }
    // A FAT volume at Start of Size sectors known from its boot record.
    size_t AddFAT(uint32_t Start, uint32_t Size, uint32_t SPC = 8, uint32_t Bits = FAT_PRT_FROM_BOOT32,
                  uint32_t Reserved = 32) {
        auto p = std::make_unique<TFATPossiblePartition>();
        p->Flags = Bits;
        // The record has a FAT size of 0, so the data area starts right behind the reserved
        // sectors.
        p->SC = Start + Reserved;
        p->SPC = SPC;
        p->Boot = Boot(Start, uint8_t(SPC), 32, 2, 0, Size);
        // Candidates are numbered from 1 across both lists, so the weights differ and a sum over
        // the wrong members is likely to show.
        p->DWeight = double(FFAT.size() + FNTFS.size() + 1);
        FFAT.push_back(std::move(p));
        // The entry names the list, the position in it and rank class 1. The value returned is the
        // position in FIndex, which is the bit in the bitmaps and not the position in FFAT.
        FIndex.push_back({rtFAT, int32_t(FFAT.size() - 1), 1, nullptr});
        return FIndex.size() - 1;
    }
    // An NTFS volume at ZC; Size 0: none known, it fills what is free.
    size_t AddNTFS(uint32_t ZC, uint32_t Size, uint32_t SPC = 8) {
        auto p = std::make_unique<TNTFSPossiblePartition>();
        // A volume without a size gets the flag of one known from its INDX records, as no boot
        // record could have told its size.
        p->Flags = Size != 0 ? NTFS_PRT_FROM_FIRST_BOOT : NTFS_PRT_FROM_INDX;
        p->ZC = ZC;
        p->SPC = SPC;
        p->Boot.TotalSectors = Size;
        p->VolumeSize = Size;
        p->DWeight = double(FFAT.size() + FNTFS.size() + 1);
        FNTFS.push_back(std::move(p));
        FIndex.push_back({rtNTFS, int32_t(FNTFS.size() - 1), 1, nullptr});
        return FIndex.size() - 1;
    }
    TCriterions Enumerate() {
        TLayoutEnumerator e(*FPartitions, FNTFS, FFAT, FIndex, FCancel);
        // The walk begins with no volume chosen and the whole disk free below DiskSectors.
        e.Enumerate({}, FPartitions->DiskSectors(), 0, 0);
        return e.Criterions;
    }
    TCriterions Singles() {
        TLayoutEnumerator e(*FPartitions, FNTFS, FFAT, FIndex, FCancel);
        e.EnumerateSingles(FPartitions->DiskSectors());
        return e.Criterions;
    }
    // Sorted, so that tests compare which layouts were found and not their order. Duplicates are
    // kept, and a layout found twice fails the comparison.
    static std::vector<uint32_t> Bitmaps(const TCriterions& C) {
        std::vector<uint32_t> b;
        for (const auto& r : C) b.push_back(r.Bitmap);
        std::sort(b.begin(), b.end());
        return b;
    }

    std::unique_ptr<TScanResult> FScan;
    // Declared after FScan and so destroyed before it, as it was given a bare pointer to that scan
    // result.
    std::unique_ptr<TPartitions> FPartitions;
    TFATPossiblePartitions FFAT;
    TNTFSPossiblePartitions FNTFS;
    TPrtIndex FIndex;
    bool FCancel = false;
};

// The layouts every subset check finds: at most 10 volumes, none reaching
// more than 63 sectors into the one above it or past the disk's end, no FAT
// data area at or above the start of a volume above it. Answers bitmap ->
// (unused sectors, weight sum).
struct TInterval {
    bool FAT;
    int64_t Start, End, SC;
    double Weight;
};
std::map<uint32_t, std::pair<double, double>> BruteForce(const std::vector<TInterval>& I, int64_t Disk) {
    std::map<uint32_t, std::pair<double, double>> out;
    const uint32_t n = uint32_t(I.size());
    for (uint32_t set = 1; set < (1u << n); ++set) {
        if (std::popcount(set) > MAX_PARTITIONS_IN_LAYOUT) continue;
        bool fits = true;
        for (uint32_t i = 0; i < n && fits; ++i) {
            if (!(set & (1u << i))) continue;
            if (I[i].End > Disk + 63) fits = false;
            for (uint32_t j = 0; j < n && fits; ++j) {
                if (!(set & (1u << j)) || I[j].Start >= I[i].Start) continue;  // j below i
                // Each lower volume is checked against every higher one, not just its neighbour,
                // because a long volume may reach past the next one.
                if (I[j].End > I[i].Start + 63 || (I[j].FAT && I[j].SC >= I[i].Start)) fits = false;
            }
        }
        if (!fits) continue;
        double unused = 0, weight = 0;
        int64_t limit = Disk;
        for (uint32_t i = 0; i < n; ++i)  // the index runs from the highest start down
            if (set & (1u << i)) {
                // The distance counts without its sign, so an overlap adds to the sum as a gap
                // does. On a disk of 400000, volumes at 300000 to 350000 and 100000 to 200000
                // leave 50000 + 100000 + 100000 = 250000.
                unused += double(std::llabs(limit - I[i].End));
                weight += I[i].Weight;
                limit = I[i].Start;
            }
        out[set] = {unused + double(limit), weight};
    }
    return out;
}

TEST_F(LayoutTest, EnumerationFindsExactlyTheSubsetsThatFitTogether) {
    // A fixed seed, so that a failing round can be run again.
    std::mt19937 random(28);
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE(round);
        constexpr uint32_t kDisk = 400000;
        Disk(kDisk);
        FFAT.clear(), FNTFS.clear(), FIndex.clear();
        // Rounds 0 to 14 grow from no candidate to 14, and the rest stay at 14, where the brute
        // force walks 16383 subsets.
        const uint32_t n = round < 15 ? uint32_t(round) : 14;
        // Distinct starts, highest first, as the ranking orders its index;
        // sizes such that neighbours often touch, overlap a little or a lot.
        std::vector<uint32_t> starts;
        while (starts.size() < n) {
            // Starts go up to 383999 and sizes up to 60099, so some volumes pass the end of the
            // disk and the rule for that end is tried too.
            const uint32_t s = 64 * uint32_t(random() % 6000) + uint32_t(random() % 64);
            if (std::find(starts.begin(), starts.end(), s) == starts.end()) starts.push_back(s);
        }
        std::sort(starts.rbegin(), starts.rend());
        std::vector<TInterval> intervals;
        for (uint32_t s : starts) {
            const uint32_t size = 100 + uint32_t(random() % 60000);
            const bool fat = random() % 2 == 0;
            const size_t k = fat ? AddFAT(s, size) : AddNTFS(s, size);
            const double w = fat ? FFAT[size_t(FIndex[k].Index)]->DWeight : FNTFS[size_t(FIndex[k].Index)]->DWeight;
            // The 32 has to agree with the default Reserved of AddFAT. For NTFS the value is not
            // looked at.
            intervals.push_back({fat, s, int64_t(s) + size, int64_t(s) + 32, w});
        }
        const auto truth = BruteForce(intervals, kDisk);
        const TCriterions found = Enumerate();
        std::vector<uint32_t> expected;
        for (const auto& [set, values] : truth) expected.push_back(set);
        // The map answers its keys in ascending order, which matches the sorted bitmaps.
        ASSERT_EQ(Bitmaps(found), expected);
        for (const TCriterionsRecord& r : found) {
            const auto& [unused, weight] = truth.at(r.Bitmap);
            // Exact comparison of doubles is fine, as the sums are whole numbers far below 2^53.
            EXPECT_EQ(r.A, unused) << r.Bitmap;
            EXPECT_EQ(r.C, weight) << r.Bitmap;
            EXPECT_EQ(r.E, std::popcount(r.Bitmap));
            EXPECT_EQ(r.D, std::popcount(r.Bitmap));  // every entry of rank class 1
        }
    }
}

TEST_F(LayoutTest, AVolumeMayReach63SectorsIntoTheOneAbove) {
    struct TRow {
        bool LowerIsFAT;
        int64_t Overlap;
        bool Together;
    } rows[] = {{true, 0, true},   {true, 63, true},   {true, 64, false},
                {false, 0, true},  {false, 63, true},  {false, 64, false}};
    for (const TRow& row : rows) {
        SCOPED_TRACE(testing::Message() << (row.LowerIsFAT ? "FAT " : "NTFS ") << row.Overlap);
        Disk(200000);
        FFAT.clear(), FNTFS.clear(), FIndex.clear();
        AddFAT(100000, 50000);
        // Ends the lower volume Overlap sectors above 100000: with 63 it has 80063 sectors and
        // ends at 100063. The upper volume was added first and is bit 0, so bitmap 3 is both
        // together.
        const uint32_t size = uint32_t(100000 + row.Overlap - 20000);
        if (row.LowerIsFAT)
            AddFAT(20000, size);
        else
            AddNTFS(20000, size);
        const std::vector<uint32_t> together = {1, 2, 3}, apart = {1, 2};
        EXPECT_EQ(Bitmaps(Enumerate()), row.Together ? together : apart);
    }
}

TEST_F(LayoutTest, TheHighestVolumeMayReach63SectorsPastTheDisk) {
    for (int64_t over : {63, 64}) {
        Disk(100000);
        FFAT.clear(), FNTFS.clear(), FIndex.clear();
        AddNTFS(50000, uint32_t(50000 + over));
        EXPECT_EQ(Enumerate().size(), over <= 63 ? 1u : 0u) << over;
    }
}

TEST_F(LayoutTest, AnNTFSVolumeWithoutSizeFillsTheSpaceBelowTheNextOne) {
    Disk(100000);
    AddFAT(60000, 30000);
    AddNTFS(2048, 0, 1);
    const TCriterions c = Enumerate();
    ASSERT_EQ(Bitmaps(c), (std::vector<uint32_t>{1, 2, 3}));
    // Both: the gap above the FAT volume, none between, 2048 below.
    std::map<uint32_t, double> unused;
    // Alone, the NTFS volume reaches the disk's end and leaves the 2048 sectors below it. With the
    // FAT volume it stops at 60000, and the 10000 above 90000 stay unused as well.
    for (const auto& r : c) unused[r.Bitmap] = r.A;
    EXPECT_EQ(unused[3], 10000 + 2048);
    EXPECT_EQ(unused[2], 2048);
    // Its size is set back: the next layout sizes it again.
    EXPECT_EQ(FNTFS[0]->VolumeSize, 0u);
}

TEST_F(LayoutTest, AnExcludedCandidateIsInNoLayoutButTheOthersStillAre) {
    Disk(300000);
    AddNTFS(200000, 50000);
    AddFAT(100000, 50000);
    AddNTFS(2048, 50000);
    FFAT[0]->Flags |= PRT_EXCLUDE_FROM_ANALYSIS;
    // The FAT volume is bit 1, so 2, 3, 6 and 7 are missing. The bits of the others do not move
    // up, and 5 still joins the first and the third.
    EXPECT_EQ(Bitmaps(Enumerate()), (std::vector<uint32_t>{1, 4, 5}));
    EXPECT_EQ(Bitmaps(Singles()), (std::vector<uint32_t>{1, 4}));
}

TEST_F(LayoutTest, ALayoutHoldsAtMostTenPartitions) {
    Disk(100000);
    // Counts down to give the highest start first. The volumes touch without overlapping and end
    // at 98048, so any of them fit together and the limit alone decides.
    for (uint32_t k = 12; k-- > 0;) AddNTFS(2048 + k * 8000, 8000);
    const TCriterions c = Enumerate();
    size_t most = 0;
    for (const auto& r : c) most = std::max<size_t>(most, std::popcount(r.Bitmap));
    EXPECT_EQ(most, 10u);
    // All subsets of 12 of at most 10 members.
    EXPECT_EQ(c.size(), 4096u - 1 - 1 - 12);
}

TEST_F(LayoutTest, NoCandidateGivesNoLayoutAndBitmapZero) {
    Disk(100000);
    EXPECT_TRUE(Enumerate().empty());
    EXPECT_TRUE(Singles().empty());
    TOperationNet net(NET_INPUTS_COUNT, 2);
    EXPECT_EQ(ChooseBest({}, net), 0u);
}

TEST_F(LayoutTest, StandardLayoutsCountInF) {
    // F is 0 for a volume in a standard layout and 1 for one that is not. Most rows come in pairs
    // that change the cluster size or the kind of boot record. 1,000,000 sectors at 8 a cluster
    // make about 125,000 clusters, too many for FAT16, while 100,000 at 4 make about 25,000, too
    // few for FAT32. Bits and Reserved are not used in the NTFS rows.
    struct TRow {
        const char* Name;
        uint32_t Disk;
        bool FAT;
        uint32_t Start, Size, SPC, Bits, Reserved;
        double F;
    } rows[] = {
        {"NTFS 3,000,000 sectors, 4 a cluster", 4000000, false, 2048, 3000000, 4, 0, 0, 0},
        {"NTFS 3,000,000 sectors, 8 a cluster", 4000000, false, 2048, 3000000, 8, 0, 0, 1},
        {"NTFS of 1 sector a cluster", 4000000, false, 2048, 3000000, 1, 0, 0, 0},
        {"FAT32 8 a cluster", 4000000, true, 2048, 1000000, 8, FAT_PRT_FROM_BOOT32, 32, 0},
        {"FAT32 layout with a FAT16 boot record", 4000000, true, 2048, 1000000, 8, FAT_PRT_FROM_BOOT16, 32, 1},
        {"FAT32 of 4 a cluster", 4000000, true, 2048, 1000000, 4, FAT_PRT_FROM_BOOT32, 32, 1},
        {"FAT16 4 a cluster", 4000000, true, 2048, 100000, 4, FAT_PRT_FROM_BOOT16, 32, 0},
        {"FAT16 with a FAT32 boot record", 4000000, true, 2048, 100000, 4, FAT_PRT_FROM_BOOT32, 32, 1},
        {"FAT12 on a disk, 8 a cluster", 4000000, true, 2048, 20000, 8, FAT_PRT_FROM_BOOT12, 32, 0},
        {"FAT12 on a disk, 4 a cluster", 4000000, true, 2048, 8000, 4, FAT_PRT_FROM_BOOT12, 32, 1},
        {"1.44 MB floppy", 2880, true, 0, 2880, 1, FAT_PRT_FROM_BOOT12, 33, 0},
        {"1.44 MB floppy, 2 a cluster", 2880, true, 0, 2880, 2, FAT_PRT_FROM_BOOT12, 33, 1},
    };
    for (const TRow& r : rows) {
        SCOPED_TRACE(r.Name);
        Disk(r.Disk);
        FFAT.clear(), FNTFS.clear(), FIndex.clear();
        if (r.FAT)
            AddFAT(r.Start, r.Size, r.SPC, r.Bits, r.Reserved);
        else
            AddNTFS(r.Start, r.Size, r.SPC);
        const TCriterions c = Enumerate();
        ASSERT_EQ(c.size(), 1u);
        EXPECT_EQ(c[0].F, r.F);
    }
}

TEST(LayoutChoice, NormaliseMakesSmallerBetterInEveryColumn) {
    // The fields are A to F, J and the bitmap. A, D, E and F are divided by the column's largest
    // value, so 5 of 10 becomes 0.5. B, C and J are better when large and are turned round: B = 4
    // is the largest and becomes 0, B = 2 becomes 0.5 and B = 0 becomes 1. The bitmap is left
    // alone.
    TCriterions c = {{10, 4, 100, 1, 1, 0.5, 8, 1}, {5, 2, 50, 2, 2, 0, 0, 2}, {0, 0, 0, 0, 0, 0, 0, 4}};
    Normalise(c);
    EXPECT_EQ(c[0], (TCriterionsRecord{1, 0, 0, 0.5, 0.5, 1, 0, 1}));
    EXPECT_EQ(c[1], (TCriterionsRecord{0.5, 0.5, 0.5, 1, 1, 0, 1, 2}));
    EXPECT_EQ(c[2], (TCriterionsRecord{0, 1, 1, 0, 0, 0, 1, 4}));
}

// A net whose output grows with column Column of the second vector less that
// of the first: ChooseBest then keeps the vector with the smallest value in
// that column, whatever the order.
TOperationNet NetPreferringSmall(int Column) {
    // One hidden neuron with a weight for each input and a bias of 0 at the end. Inputs 0 to 6 are
    // the first vector and 7 to 13 the second.
    std::vector<double> w(NET_INPUTS_COUNT + 1, 0.0);
    w[size_t(7 + Column)] = 1, w[size_t(Column)] = -1;
    w.push_back(1), w.push_back(0);  // output: the hidden neuron, no bias
    TOperationNet net(NET_INPUTS_COUNT, 1);
    TMemoryStream s(NetFile(2, 1, NET_INPUTS_COUNT, w));
    // EXPECT and not ASSERT, which returns without a value and cannot be used in a function that
    // returns one.
    EXPECT_TRUE(net.LoadNetFromStream(s));
    return net;
}

TEST(LayoutChoice, TheNetComparesBothWaysRoundInTheColumnOrder) {
    for (int column = 0; column < 7; ++column) {
        SCOPED_TRACE(column);
        TCriterions c(5);
        // The smallest value is at index 3. The next column holds 1 - value, whose smallest is at
        // index 2, so a choice that read one column too far would pick another layout.
        const double values[5] = {0.7, 0.2, 0.9, 0.1, 0.4};
        for (size_t i = 0; i < 5; ++i) {
            // The columns in the order in which the net takes them.
            double* fields[7] = {&c[i].A, &c[i].B, &c[i].C, &c[i].D, &c[i].E, &c[i].F, &c[i].J};
            *fields[column] = values[i];
            *fields[(column + 1) % 7] = 1 - values[i];  // the other columns do not count
            c[i].Bitmap = 1u << i;
        }
        TOperationNet net = NetPreferringSmall(column);
        EXPECT_EQ(ChooseBest(c, net), 1u << 3);
    }
}

TEST_F(LayoutTest, ApplyBitmapMarksTheChosenEntries) {
    Disk(300000);
    AddNTFS(200000, 50000);
    AddFAT(100000, 50000);
    AddNTFS(2048, 50000);
    // Bits 0 and 2 are the two NTFS volumes. Bit 2 leads to FNTFS[1], so bits have to go through
    // the index and not straight into a list.
    ApplyBitmap(FIndex, FNTFS, FFAT, 0b101, PRT_LAYER2);
    EXPECT_EQ(FNTFS[0]->Flags & PRT_LAYER2, PRT_LAYER2);
    EXPECT_EQ(FFAT[0]->Flags & PRT_LAYER2, 0u);
    EXPECT_EQ(FNTFS[1]->Flags & PRT_LAYER2, PRT_LAYER2);
}

TEST_F(LayoutTest, CancelStopsTheEnumeration) {
    Disk(100000);
    for (uint32_t k = 8; k-- > 0;) AddNTFS(2048 + k * 8000, 8000);
    TLayoutEnumerator e(*FPartitions, FNTFS, FFAT, FIndex, FCancel);
    e.ProgressTotal = 1000;
    e.OnProgress = [](int32_t Code, int64_t, int64_t Position, const std::string&, bool& Cancel) {
        EXPECT_EQ(Code, EP_PRT_SEARCHING_COMBINATION);
        // Eight volumes side by side would give 255 layouts. The fifth is stored before its
        // report, so stopping there leaves five and not four.
        if (Position == 5) Cancel = true;
    };
    e.Enumerate({}, 100000, 0, 0);
    EXPECT_EQ(e.Criterions.size(), 5u);
    EXPECT_EQ(e.ProgressPosition, 5);
}

}  // namespace
