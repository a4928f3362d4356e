// The rules of the FAT stages, each on records made by hand: geometries from
// folder pairs, boot records and their backups, file signatures against
// first clusters with the vote poll, the standard layouts of partition-table
// entries, the search for FAT copies, the merge, and the floppy layouts.
// Lying evidence gives no candidate and the stage goes on.
#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "PartitionsTestSupport.h"
#include "engine/partitions/QnPartitionsFAT.h"
#include "engine/scan/QnScanResultFind.h"

using namespace prttest;

namespace {

// Only the disk size and the media byte are set here; the cancel test adds its callback and flag
// itself. 0xF8 is the media byte of a fixed disk, and the partition-table tests pass 0xF0 as the
// contrast.
TPartitionsStageContext Context(uint32_t DiskSectors, uint8_t MediaByte = 0xF8) {
    TPartitionsStageContext c;
    c.DiskSectors = DiskSectors;
    c.MediaByte = MediaByte;
    return c;
}

using TGeometry = std::tuple<uint32_t, uint32_t, uint32_t>;  // SC, SPC, a weight or flags

// Third picks the field that ends each tuple, FoldersWeight or Flags, so one helper serves both
// the folder and the boot record tests. Candidates stay in list order and are not sorted here, so
// a comparison also fixes the order in which the stage answers them.
std::vector<TGeometry> Geometries(const TFATPossiblePartitions& L, uint32_t TFATPossiblePartition::*Third) {
    std::vector<TGeometry> out;
    for (const auto& p : L) out.emplace_back(p->SC, p->SPC, (*p).*Third);
    return out;
}

class FATStagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterClasses();
        FScan = MakeScanResult();
    }
    std::unique_ptr<TScanResult> FScan;
};

// ---- folders ----

TEST_F(FATStagesTest, FolderPairsGiveAGeometryOnlyWhenItIsPlausible) {
    // SC is the sector of cluster 2. Sectors 1000 and 1016 at clusters 10 and 12 give 16 / 2 = 8
    // sectors a cluster, and 1000 - (10 - 2) * 8 = 936. The refused pairs give 3, 256 or 3.5
    // sectors a cluster, a negative or zero step, or a start past the disk. For the clusters near
    // 2^32 the subtraction must not be done in 32 bits: it would wrap to 1144, which looks like a
    // good start.
    struct TCase {
        const char* Name;
        TFATFolder A, B;
        std::vector<TGeometry> Want;
    } cases[] = {
        {"eight sectors a cluster", {1000, 10}, {1016, 12}, {{936, 8, 1}}},
        {"one sector a cluster", {5000, 2}, {5001, 3}, {{5000, 1, 1}}},
        {"three sectors a cluster", {1000, 10}, {1006, 12}, {}},
        {"256 sectors a cluster", {1000, 10}, {1512, 12}, {}},
        {"sectors not a multiple of clusters", {1000, 10}, {1007, 12}, {}},
        {"cluster numbers going down", {1000, 12}, {1016, 10}, {}},
        {"cluster 0 past the disk", {150000, 2}, {150004, 3}, {}},
        {"clusters near 2^32", {1000, 0xFFFFFFF0u}, {1008, 0xFFFFFFF1u}, {}},
        {"same sector", {1000, 10}, {1000, 12}, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new scan result for each case keeps the folders of one pair from voting together with
        // those of the next.
        auto scan = MakeScanResult();
        Fill<TSL_FATFoldersArray>(scan->FATFolders(), std::vector<TFATFolder>{c.A, c.B});
        TFATPossiblePartitions r;
        GetFromFATFolders(scan->FATFolders(), Context(100000), r);
        EXPECT_EQ(Geometries(r, &TFATPossiblePartition::FoldersWeight), c.Want);
        for (const auto& p : r) EXPECT_EQ(p->Flags, FAT_PRT_FROM_FOLDERS);
    }
}

TEST_F(FATStagesTest, MoreThanSixteenFolderGeometriesKeepTheMostVoted) {
    // Geometry g: cluster 0 at 1000 (g + 1), one sector a cluster, g + 1
    // votes from g + 2 folders; the groups restart at cluster 2, so the pair
    // across two groups gives nothing.
    std::vector<TFATFolder> folders;
    // Group 0 is clusters 2 and 3 at sectors 1002 and 1003, one neighbouring pair and so one vote;
    // group 19 has 21 folders and 20 votes.
    for (uint32_t g = 0; g < 20; ++g)
        for (uint32_t c = 2; c < 2 + g + 2; ++c) folders.push_back({1000 * (g + 1) + c, c});
    Fill<TSL_FATFoldersArray>(FScan->FATFolders(), folders);
    TFATPossiblePartitions r;
    GetFromFATFolders(FScan->FATFolders(), Context(100000), r);
    std::vector<TGeometry> want;
    // The four groups with 1 to 4 votes drop out and sixteen stay. The first one left is g = 4
    // with SC 5002 and weight 5. The answer is in order of SC, not of votes; the two orders agree
    // here because both grow with g.
    for (uint32_t g = 4; g < 20; ++g) want.emplace_back(1000 * (g + 1) + 2, 1, g + 1);
    EXPECT_EQ(Geometries(r, &TFATPossiblePartition::FoldersWeight), want);
}

// ---- boot records ----

TEST_F(FATStagesTest, FAT32RecordsAndTheirBackups) {
    // 4080, the data start of a volume at 2048 with 32 reserved sectors and two FATs of 1000.
    const uint32_t data = 2048 + 32 + 2 * 1000;
    // A FAT32 record can be the boot sector itself or the backup 6 sectors behind it, so a lone
    // record at 2048 gives data at 4080 or, read as a backup of a volume at 2042, at 4074. Two
    // records 6 apart with one serial settle the question and leave one candidate carrying the
    // lower record. With another serial, or at a distance of 3, both readings of both records
    // stay. In the case of the huge FATs, 2080 + 2 * 0x7FFFFFFF would wrap in 32 bits to 2078, a
    // believable start.
    struct TCase {
        const char* Name;
        std::vector<TFATBootRecord> Records;
        uint32_t Disk;
        std::vector<TGeometry> Want;  // SC, boot sector, flags
    } cases[] = {
        {"backup with the same serial",
         {Boot(2048, 8, 32, 2, 1000, 90000), Boot(2054, 8, 32, 2, 1000, 90000)},
         100000,
         {{data, 2048, FAT_PRT_FROM_BOOT32 | FAT_PRT_FROM_BOOT32_COPY}}},
        {"backup with another serial",
         {Boot(2048, 8, 32, 2, 1000, 90000), Boot(2054, 8, 32, 2, 1000, 90000, 0x9999)},
         100000,
         {{data - 6, 2048, FAT_PRT_FROM_BOOT32_COPY},
          {data, 2048, FAT_PRT_FROM_BOOT32},
          {data, 2054, FAT_PRT_FROM_BOOT32_COPY},
          {data + 6, 2054, FAT_PRT_FROM_BOOT32}}},
        {"a record 3 sectors behind is no backup",
         {Boot(2048, 8, 32, 2, 1000, 90000), Boot(2051, 8, 32, 2, 1000, 90000)},
         100000,
         {{data - 6, 2048, FAT_PRT_FROM_BOOT32_COPY},
          {data - 3, 2051, FAT_PRT_FROM_BOOT32_COPY},
          {data, 2048, FAT_PRT_FROM_BOOT32},
          {data + 3, 2051, FAT_PRT_FROM_BOOT32}}},
        // The backup of a volume filling the disk: only the backup reading fits.
        {"lone backup at the disk's end", {Boot(6, 8, 32, 2, 1000, 100000)}, 100000,
         {{6 + 32 + 2000 - 6, 6, FAT_PRT_FROM_BOOT32_COPY}}},
        // A volume cut short in its data area: both readings, each read to
        // the disk's end.
        {"volume cut by the disk's end", {Boot(2048, 8, 32, 2, 1000, 99000)}, 100000,
         {{data - 6, 2048, FAT_PRT_FROM_BOOT32_COPY}, {data, 2048, FAT_PRT_FROM_BOOT32}}},
        {"FATs put the data past the disk", {Boot(2048, 8, 32, 2, 0x7FFFFFFF, 90000)}, 100000, {}},
        {"no sectors per cluster", {Boot(2048, 0, 32, 2, 1000, 90000)}, 100000, {}},
    };
    // Where one reading fits the disk it stands alone: a record at 6 with 100000 sectors would end
    // at 100006 as a boot sector but at 100000 as a backup. In the cut volume 2048 + 99000 and
    // 2042 + 99000 both pass 100000, so neither reading rules out the other.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto scan = MakeScanResult();
        Fill<TSL_FATBootRecordsArray>(scan->FAT32BootRecords(), c.Records);
        TFATPossiblePartitions r;
        GetFromFATBootRecords(scan->FAT12BootRecords(), scan->FAT16BootRecords(), scan->FAT32BootRecords(),
                              Context(c.Disk), r);
        // The boot sector is compared in place of SPC, because it tells which of two records a
        // candidate kept. SPC is checked against that same record below.
        std::vector<TGeometry> got;
        for (const auto& p : r) {
            got.emplace_back(p->SC, p->Boot.Sector, p->Flags);
            EXPECT_EQ(p->SPC, p->Boot.SectPerCluster);
        }
        EXPECT_EQ(got, c.Want);
    }
}

// The high bit of the root value marks a root folder of fixed size and the low bits count its
// entries, 0x200 being 512 and 0xE0 being 224. At 32 bytes an entry that makes 32 and 14 sectors,
// which lie between the FATs and the data.
TEST_F(FATStagesTest, FAT12And16DataStartsBehindTheRootFolder) {
    // The first volume ends exactly at the disk's end, 63 + 100000, and the second runs on to
    // 110000. The third has a FAT size that doubles to -2 in 32 bits, so wrapped sums would put
    // its data at 531, well inside the disk.
    Fill<TSL_FATBootRecordsArray>(FScan->FAT16BootRecords(),
                                  std::vector<TFATBootRecord>{Boot(63, 4, 1, 0x80000200, 98, 100000),
                                                              Boot(90000, 4, 1, 0x80000200, 98, 20000),
                                                              Boot(500, 4, 1, 0x80000200, 0xFFFFFFFF, 1000)});
    // The FAT12 list is filled last, yet its candidate is expected first: the answer is ordered by
    // SC across the three kinds of records.
    Fill<TSL_FATBootRecordsArray>(FScan->FAT12BootRecords(),
                                  std::vector<TFATBootRecord>{Boot(0, 1, 1, 0x800000E0, 9, 2880)});
    TFATPossiblePartitions r;
    GetFromFATBootRecords(FScan->FAT12BootRecords(), FScan->FAT16BootRecords(), FScan->FAT32BootRecords(),
                          Context(100063), r);
    // 512 root entries fill 32 sectors, 224 fill 14; the volume cut by the
    // disk's end counts as its data starts on it, the one whose FATs would
    // pass the end gives nothing.
    EXPECT_EQ(Geometries(r, &TFATPossiblePartition::Flags),
              (std::vector<TGeometry>{{33, 1, FAT_PRT_FROM_BOOT12},
                                      {63 + 1 + 196 + 32, 4, FAT_PRT_FROM_BOOT16},
                                      {90000 + 1 + 196 + 32, 4, FAT_PRT_FROM_BOOT16}}));
}

// ---- file signatures against first clusters ----

// First clusters of N files a few clusters apart, irregularly.
std::vector<uint32_t> FileClusters(uint32_t N, uint32_t First = 3) {
    std::vector<uint32_t> c;
    uint32_t at = First;
    for (uint32_t i = 0; i < N; ++i) {
        c.push_back(at);
        // A step is 1 to 23 clusters, so the numbers rise strictly and none repeats. With First =
        // 3 the list begins 3, 17, 38, 43. An even spacing would let wrong pairs of signatures and
        // clusters agree on other geometries too.
        at += 1 + (i * 7919 + 13) % 23;
    }
    return c;
}

// The inverse of what the stage has to work out: with SC 5000 and SPC 4, cluster 3 puts its
// signature at 5004. Clusters must be 2 or more, as c - 2 is unsigned.
std::vector<uint32_t> SignaturesOf(const std::vector<uint32_t>& Clusters, uint32_t SC, uint32_t SPC) {
    std::vector<uint32_t> s;
    for (uint32_t c : Clusters) s.push_back((c - 2) * SPC + SC);
    return s;
}

TEST_F(FATStagesTest, FileSignaturesFindTheGeometryTheirClustersImply) {
    const auto clusters = FileClusters(40);
    AddRawType(*FScan->RawFiles(), SignaturesOf(clusters, 5000, 4), clusters);
    // A type not for analysis is not looked at.
    AddRawType(*FScan->RawFiles(), SignaturesOf(clusters, 9000, 8), clusters, false);
    TFATPossiblePartitions r;
    FATGetFromFiles(FScan->RawFiles(), false, Context(100000), r);
    ASSERT_FALSE(r.empty());
    EXPECT_LE(r.size(), 12u);
    // The list is ordered by FATCandidateLess, not by votes, so the strongest candidate has to be
    // looked for.
    const auto best = std::max_element(r.begin(), r.end(),
                                       [](const auto& A, const auto& B) { return A->FilesWeight < B->FilesWeight; });
    EXPECT_EQ((*best)->SC, 5000u);
    EXPECT_EQ((*best)->SPC, 4u);
    // The weight counts as a rank among the answers: the best of n candidates carries n, whatever
    // number of votes it had.
    EXPECT_EQ((*best)->FilesWeight, uint32_t(r.size()));
    EXPECT_TRUE(std::is_sorted(r.begin(), r.end(), FATCandidateLess));
    for (const auto& p : r) {
        EXPECT_EQ(p->Flags, FAT_PRT_FROM_FILES);
        EXPECT_NE(p->SC, 9000u);
    }
}

TEST_F(FATStagesTest, FileSignaturesWithoutMatchingClustersGiveNothing) {
    // One side is missing in each of the first two types, and signatures of one type must not be
    // matched with clusters of another. In the third, 1 sector over 3 clusters gives no whole
    // cluster size.
    AddRawType(*FScan->RawFiles(), {100, 300, 700}, {});
    AddRawType(*FScan->RawFiles(), {}, {2, 5, 9});
    // Clusters whose differences no signature difference shares.
    AddRawType(*FScan->RawFiles(), {1000, 1001}, {10, 13});
    TFATPossiblePartitions r;
    FATGetFromFiles(FScan->RawFiles(), false, Context(100000), r);
    EXPECT_TRUE(r.empty());
    // A missing list of raw files is allowed and leaves the result as it was.
    FATGetFromFiles(nullptr, false, Context(100000), r);
    EXPECT_TRUE(r.empty());
}

TEST_F(FATStagesTest, PollMergeAddsEqualVotesAndOverwritesLightOnes) {
    // An entry is the cluster size, the sector of cluster 0 and the weight. Each list is already
    // in order of sector and then cluster size, which is also the order expected of the merged
    // list.
    const TTempPartitions l1 = {{0, 10, 1}, {0, 20, 1}};
    const TTempPartitions l2 = {{0, 10, 1}, {1, 15, 1}};
    const TTempPartitions l3 = {{1, 10, 1}};
    struct TCase {
        int32_t Threshold;
        TPartitionsPoll Poll;
        TTempPartitions Want;
    } cases[] = {
        // (10,0) twice weighs 2; (15,1) follows a vote of 2 and is kept; (20,0)
        // follows a vote of 1 and takes its place.
        {2, {l1, l2}, {{0, 10, 2}, {0, 20, 1}}},
        {1, {l1, l2}, {{0, 10, 2}, {1, 15, 1}, {0, 20, 1}}},
        // Equal sectors of cluster 0 go by the cluster size.
        {1, {l3, l1}, {{0, 10, 1}, {1, 10, 1}, {0, 20, 1}}},
        {1, {{}, {}}, {}},
    };
    // The merge works in place and must leave one list in the poll, even from two empty ones, so
    // the loop takes each case by plain reference. With threshold 2 the vote at 15 weighs 1, too
    // little to hold its place, and the one at 20 overwrites it; with threshold 1 it stays.
    for (TCase& c : cases) {
        MergePartitionsPoll(c.Poll, c.Threshold);
        ASSERT_EQ(c.Poll.size(), 1u);
        EXPECT_EQ(c.Poll[0], c.Want) << c.Threshold;
    }
}

TEST_F(FATStagesTest, WinnersSuppressTheirClusterGrid) {
    // 104 lies one cluster of 4 from the stronger 100, on the same grid, and is suppressed. 102 is
    // off that grid, 4100 is on it but 1000 clusters away, and (8, 100) has another cluster size,
    // so these three stay. 96 has no votes and cannot win.
    TTempPartitions votes = {{4, 100, 5}, {4, 104, 3}, {4, 102, 4}, {4, 4100, 2}, {8, 100, 1}, {4, 96, 0}};
    const TTempPartitions want = {{4, 100, 5}, {4, 102, 4}, {4, 4100, 2}, {8, 100, 1}};
    EXPECT_EQ(SelectPollWinners(votes, 12), want);
    // The selection uses up the votes it is given: losers and winners alike end at 0, so the same
    // list cannot be polled a second time.
    for (const TTempPartition& v : votes) EXPECT_EQ(v.Weight, 0);
    TTempPartitions many;
    // The starts are too far apart to suppress one another, so only the limit of 12 cuts the list.
    // The heaviest entry comes last, i = 19 at 1900000, and has to be answered first.
    for (uint32_t i = 0; i < 20; ++i) many.push_back({1, 100000 * i, int32_t(i + 1)});
    const TTempPartitions w = SelectPollWinners(many, 12);
    ASSERT_EQ(w.size(), 12u);
    EXPECT_EQ(w[0].ZeroLCN, 1900000u);
}

// ---- partition-table entries ----

TEST_F(FATStagesTest, AHundredThousandSectorEntryFitsOnlyTheStandardLayouts) {
    // The entry covers 100000 sectors. The loops try seven cluster sizes with every data start
    // from 1 to 1599 sectors behind the entry's start, and keep the cluster sizes for which some
    // start was accepted.
    const uint32_t start = 63, end = 100063;
    std::set<uint32_t> fitting;
    for (uint32_t spc : {1u, 2u, 4u, 8u, 16u, 32u, 64u})
        for (uint32_t sc = start + 1; sc < start + 1600; ++sc) {
            // Made anew for each try, because a match writes the flags and the table into the
            // candidate.
            TFATPossiblePartition p;
            p.SC = sc, p.SPC = spc;
            TPartitionTable pt{0, start, end, 0, 0, 0, 0, 0, 0};
            // Without FAT tables the entry is judged by its layout alone, so PRT_HAVE_PART_TAB is
            // the only flag a match can set here.
            if (ProcessOnePartitionWithPTRecord(nullptr, start, 0xF0, p, pt, end, 512)) {
                fitting.insert(spc);
                EXPECT_EQ(p.Flags, PRT_HAVE_PART_TAB);
                EXPECT_EQ(p.PartTab, pt);
            }
        }
    EXPECT_EQ(fitting, (std::set<uint32_t>{1, 4}));
    // On a fixed disk an entry also fits a FAT12 layout of 8 sectors a cluster.
    TFATPossiblePartition p12;
    // The two calls differ in the media byte alone.
    p12.SC = start + 75, p12.SPC = 8;
    EXPECT_TRUE(ProcessOnePartitionWithPTRecord(nullptr, start, 0xF8, p12, {}, end, 512));
    EXPECT_FALSE(ProcessOnePartitionWithPTRecord(nullptr, start, 0xF0, p12, {}, end, 512));
    // An entry that wraps, or one that starts at the data area, holds nothing.
    TFATPossiblePartition p16;
    // 292 with 4 sectors a cluster is a good data start for the entry at 63, so each refusal comes
    // from the entry's bounds. In the last call 292 - 0xFFFFFFF0 wraps to 308, which would pass
    // for a normal distance; start and data start must be compared before they are subtracted.
    p16.SC = 292, p16.SPC = 4;
    EXPECT_FALSE(ProcessOnePartitionWithPTRecord(nullptr, end, 0xF8, p16, {}, start, 512));
    EXPECT_FALSE(ProcessOnePartitionWithPTRecord(nullptr, 292, 0xF8, p16, {}, end, 512));
    EXPECT_FALSE(ProcessOnePartitionWithPTRecord(nullptr, 0xFFFFFFF0u, 0xF8, p16, {}, 100, 512));
}

TEST_F(FATStagesTest, AFittingEntryLocatesBothFATCopies) {
    // FAT16 of 4 sectors a cluster in 63..100063: one reserved sector, two
    // FATs of 98 sectors, 32 root sectors, data at 292.
    FillSectors(FScan->FATTables(), {64, 162, 5000});
    TFATPossiblePartition p;
    p.SC = 292, p.SPC = 4;
    TPartitionTable pt{0, 63, 100063, 0, 0, 0, 0, 0, 0};
    ASSERT_TRUE(ProcessOnePartitionWithPTRecord(FScan->FATTables(), 63, 0xF8, p, pt, 100063, 512));
    EXPECT_EQ(p.Flags, PRT_HAVE_PART_TAB | FAT_PRT_FOUND_FAT1 | FAT_PRT_FOUND_FAT2);
    EXPECT_EQ(p.FAT1, 64u);
    EXPECT_EQ(p.FAT2, 162u);
    // Two bytes an entry, so 98 sectors map 25088 clusters, enough for the 24942 that fit between
    // 292 and 100063.
    EXPECT_EQ(p.MaxClustersFromFATs, 98u * 512 / 2);
}

// ---- FAT copies ----

TEST_F(FATStagesTest, FATCopiesFromTheBootRecordOrFromTheFATSize) {
    // With a boot record the copies must lie exactly at 63 + 1 = 64 and 64 + 98 = 162, so 163
    // counts as missing. Without one the FAT size follows from the data area: 99771 / 4 = 24942
    // clusters at 2 bytes need 98 sectors, and the copies are looked for in windows below the data
    // start. A lone table there is told apart as first or second copy by its place.
    struct TCase {
        const char* Name;
        std::vector<uint32_t> Tables;
        bool WithBoot;
        uint32_t FAT1, FAT2;
    } cases[] = {
        {"boot record, both copies", {64, 100, 162}, true, 64, 162},
        {"boot record, first copy only", {64, 163}, true, 64, 0},
        {"pair from the FAT size", {64, 162}, false, 64, 162},
        {"only the first copy", {64}, false, 64, 0},
        {"only the second copy", {162}, false, 0, 162},
        {"nothing in the windows", {20, 120, 250}, false, 0, 0},
    };
    const TFATBootRecord boot = Boot(63, 4, 1, 0x80000200, 98, 100000);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto scan = MakeScanResult();
        FillSectors(scan->FATTables(), c.Tables);
        // Starting from 1 shows that a copy not found is written as 0 and not just left alone.
        uint32_t fat1 = 1, fat2 = 1;
        DoSearchForFATs(scan->FATTables(), 292, 4, 100063 - 292, c.WithBoot ? &boot : nullptr, 512, fat1, fat2);
        EXPECT_EQ(fat1, c.FAT1);
        EXPECT_EQ(fat2, c.FAT2);
    }
    uint32_t fat1 = 1, fat2 = 1;
    // With the data at sector 2 there is no room for two FATs, and there are no tables to search
    // either.
    DoSearchForFATs(nullptr, 2, 4, 1000, nullptr, 512, fat1, fat2);
    EXPECT_EQ(fat1 + fat2, 0u);
}

// A FAT-table array that counts the sector keys read from it.
class TCountedPointers : public TSL_DiskPointersArray {
public:
    uint32_t GetSector(int32_t Index) const override {
        // Looked is mutable because the search reads the array through this const method.
        ++Looked;
        return TSL_DiskPointersArray::GetSector(Index);
    }
    mutable int64_t Looked = 0;
};

// FAT32 boot sectors at 0, 2, ..., each with one reserved sector, two FATs
// of Span sectors and FAT-table sectors everywhere else up to the end of the
// last FAT span: the copies of each are found with a few looks at the
// table, however many table sectors lie between them.
TEST_F(FATStagesTest, FATCopiesOfABootRecordCostTwoLookUps) {
    // The spans are even, so the second copy of boot sector 2b, at 2b + 1 + Span, falls on an odd
    // sector and is always a table. The largest row has 62002 tables, of which a walk from one
    // copy to the next would pass thousands.
    struct TRow {
        uint32_t Boots, Span;
    } rows[] = {{2000, 2000}, {2000, 30000}, {16000, 16000}};
    for (const TRow& row : rows) {
        SCOPED_TRACE(testing::Message() << row.Boots << " boot sectors, span " << row.Span);
        auto scan = MakeScanResult();
        std::vector<uint32_t> tables;
        for (uint32_t s = 0; s < 2 * row.Boots + 2 * row.Span + 2; ++s)
            if (s >= 2 * row.Boots || s % 2 == 1) tables.push_back(s);
        Fill<TCountedPointers>(scan->FATTables(), tables);
        TScanResultFindItem w;
        ASSERT_NE(ScanResultFindFirstItem(scan->FATTables(), w), nullptr);
        // The cast holds because Fill was told to build a TCountedPointers in this list.
        const auto& counted = *static_cast<const TCountedPointers*>(w.ItemsArray);
        // Filling the list and finding its first item may have read keys; only the searches below
        // are to count.
        counted.Looked = 0;
        for (uint32_t b = 0; b < row.Boots; ++b) {
            const TFATBootRecord boot = Boot(2 * b, 1, 1, 2, row.Span, 2 * row.Span + 100000);
            uint32_t fat1 = 0, fat2 = 0;
            // Data start 0 and an empty data area leave nothing to estimate from, so the copies
            // can come from the boot record alone.
            DoSearchForFATs(scan->FATTables(), 0, 1, 0, &boot, 512, fat1, fat2);
            ASSERT_EQ(fat1, 2 * b + 1);
            ASSERT_EQ(fat2, 2 * b + 1 + row.Span);
        }
        // Two binary searches a candidate over at most 64,000 items.
        EXPECT_LE(counted.Looked, int64_t(row.Boots) * 2 * 20);
    }
}

// ---- the merge ----

std::unique_ptr<TFATPossiblePartition> Candidate(uint32_t Flags, uint32_t SC, uint32_t SPC, uint32_t Folders = 0,
                                                 uint32_t BootSector = 0) {
    // The boot record is filled in for folder and file candidates as well; the flags say whether
    // it counts. MaxClustersFromFATs begins at 5 so that a merge that forgets to reset it is
    // noticed.
    auto p = std::make_unique<TFATPossiblePartition>();
    p->Flags = Flags, p->SC = SC, p->SPC = SPC, p->FoldersWeight = Folders;
    p->Boot = Boot(BootSector, uint8_t(SPC), 32, 2, 1000, 90000);
    p->MaxClustersFromFATs = 5;
    return p;
}

TEST_F(FATStagesTest, EqualCandidatesMergeAndTheLowerBootRecordWins) {
    FillSectors(FScan->FATTables(), {2080, 3080});
    TFATPossiblePartitions folders, boot, files, r;
    folders.push_back(Candidate(FAT_PRT_FROM_FOLDERS, 4080, 8, 3));
    folders.push_back(Candidate(FAT_PRT_FROM_FOLDERS, 9000, 8, 1));
    // The backup goes in first, so the record at 2048 has to win by its lower sector and not by
    // its place in the list. The FAT tables at 2080 and 3080 fit that record, 2048 + 32 and 1000
    // further.
    boot.push_back(Candidate(FAT_PRT_FROM_BOOT32_COPY, 4080, 8, 0, 2054));
    boot.push_back(Candidate(FAT_PRT_FROM_BOOT32, 4080, 8, 0, 2048));
    files.push_back(Candidate(FAT_PRT_FROM_FILES, 100, 1));
    files.back()->FilesWeight = 4;
    MergeFATPartitions(folders, boot, files, nullptr, nullptr, FScan->FATTables(), Context(100000), r);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0]->SC, 100u);
    EXPECT_EQ(r[0]->FilesWeight, 4u);
    const TFATPossiblePartition& m = *r[1];
    EXPECT_EQ(m.SC, 4080u);
    EXPECT_EQ(m.Flags, FAT_PRT_FROM_FOLDERS | FAT_PRT_FROM_BOOT32 | FAT_PRT_FROM_BOOT32_COPY | FAT_PRT_FOUND_FAT1 |
                           FAT_PRT_FOUND_FAT2);
    EXPECT_EQ(m.FoldersWeight, 3u);
    EXPECT_EQ(m.Boot.Sector, 2048u);
    EXPECT_EQ(m.FAT1, 2080u);
    EXPECT_EQ(m.FAT2, 3080u);
    for (const auto& p : r) EXPECT_EQ(p->MaxClustersFromFATs, 0u);
}

TEST_F(FATStagesTest, CandidatesWithoutBootRecordFindAFATPairBelowTheirData) {
    // Two FAT32 copies of 1000 sectors end at the data area; decoys around.
    FillSectors(FScan->FATTables(), {7000, 8000, 8500, 9000, 9990});
    TFATPossiblePartitions folders, none1, none2, r;
    folders.push_back(Candidate(FAT_PRT_FROM_FOLDERS, 10000, 8, 2));
    // The larger disk leaves 248750 clusters of 8 sectors behind the data start, more than the
    // 127998 the FAT pair maps.
    MergeFATPartitions(folders, none1, none2, nullptr, nullptr, FScan->FATTables(), Context(2000000), r);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0]->Flags, FAT_PRT_FROM_FOLDERS | FAT_PRT_FOUND_FAT1 | FAT_PRT_FOUND_FAT2);
    EXPECT_EQ(r[0]->FAT1, 8000u);
    EXPECT_EQ(r[0]->FAT2, 9000u);
    // Four bytes an entry, less the first two entries, which belong to no cluster.
    EXPECT_EQ(r[0]->MaxClustersFromFATs, 1000u * 512 / 4 - 2);
}

TEST_F(FATStagesTest, MergeMatchesPartitionTablesInFrontOfTheCandidate) {
    FillSectors(FScan->FATTables(), {64, 162});
    // The first table has its entry in the second slot, so looking at the first slot alone would
    // miss it. The other table describes the same volume but lies at 500, behind the data start at
    // 292.
    Fill<TSL_PartitionTablesArray>(FScan->PartitionTables(),
                                   std::vector<TPartitionTable>{{0, 0, 0, 63, 100063, 0, 0, 0, 0},
                                                                {500, 63, 100063, 0, 0, 0, 0, 0, 0}});
    TFATPossiblePartitions folders, none1, none2, r;
    folders.push_back(Candidate(FAT_PRT_FROM_FOLDERS, 292, 4, 1));
    MergeFATPartitions(folders, none1, none2, nullptr, FScan->PartitionTables(), FScan->FATTables(),
                       Context(200000), r);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0]->Flags, FAT_PRT_FROM_FOLDERS | PRT_HAVE_PART_TAB | FAT_PRT_FOUND_FAT1 | FAT_PRT_FOUND_FAT2);
    EXPECT_EQ(r[0]->PartTab.Sector, 0u);  // the table at 500 lies behind the data start
    EXPECT_EQ(r[0]->FAT1, 64u);
    EXPECT_EQ(r[0]->FAT2, 162u);
}

TEST_F(FATStagesTest, FilesCountWhenTheirFirstClusterHoldsTheirSignature) {
    // For SC 5000 and SPC 4, clusters 2 and 5 fall on 5000 and 5012, which carry signatures.
    // Cluster 9 falls on 5028 and not on 5030, and cluster 1 is no data cluster. For SC 6000
    // nothing matches.
    AddRawType(*FScan->RawFiles(), {5000, 5012, 5030, 7000}, {1, 2, 5, 9});
    TFATPossiblePartitions list;
    list.push_back(Candidate(FAT_PRT_FROM_FOLDERS, 5000, 4));
    list.push_back(Candidate(FAT_PRT_FROM_FOLDERS, 6000, 4));
    DoProcessFATClustersAndFiles(list, FScan->RawFiles(), Context(100000));
    EXPECT_EQ(list[0]->FilesWeight, 2u);
    EXPECT_EQ(list[1]->FilesWeight, 0u);
}

// ---- floppies ----

TEST_F(FATStagesTest, FloppyLayoutsOnlyWhenNothingElseWasFound) {
    // The first FAT is at sector 1, so FAT2 - 1 is the FAT size, and the root folder fills the
    // rest up to SC. For 2880 sectors: 9 sectors a FAT, the root from 19, 14 sectors of it, data
    // at 33.
    struct TCase {
        uint32_t Sectors, SC, SPC, FAT2;
    } cases[] = {{720, 12, 2, 3}, {1440, 14, 2, 4}, {2400, 29, 1, 8}, {2880, 33, 1, 10}, {5760, 34, 2, 10}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Sectors);
        TFATPossiblePartitions l;
        PredefinedCases(l, c.Sectors, true, false);
        ASSERT_EQ(l.size(), 1u);
        EXPECT_EQ(l[0]->SC, c.SC);
        EXPECT_EQ(l[0]->SPC, c.SPC);
        EXPECT_EQ(l[0]->FAT1, 1u);
        EXPECT_EQ(l[0]->FAT2, c.FAT2);
        EXPECT_EQ(l[0]->Flags, FAT_PRT_FROM_BOOT12 | FAT_PRT_FOUND_FAT1 | FAT_PRT_FOUND_FAT2 | FAT_PRT_USE_FAT1);
        EXPECT_EQ(l[0]->Boot.SectorsCnt, c.Sectors);
        EXPECT_EQ(l[0]->Boot.Root & 0x80000000u, 0x80000000u);
    }
    TFATPossiblePartitions other;
    PredefinedCases(other, 2881, true, true);
    EXPECT_TRUE(other.empty());
    // One candidate of another kind is enough to keep the floppy layout out, even at a size that
    // has one.
    other.push_back(Candidate(FAT_PRT_FROM_FOLDERS, 100, 1));
    PredefinedCases(other, 2880, true, true);
    EXPECT_EQ(other.size(), 1u);
}

TEST_F(FATStagesTest, CancelStopsAStageAndItAnswersWhatItHad) {
    std::vector<TFATFolder> folders;
    // All 48 folders agree on 8 sectors a cluster, so a stage that ran to its end would answer a
    // candidate; the empty result comes from the cancel.
    for (uint32_t c = 2; c < 50; ++c) folders.push_back({1000 + 8 * c, c});
    Fill<TSL_FATFoldersArray>(FScan->FATFolders(), folders);
    bool cancel = false;
    int reports = 0;
    TEngineProgress progress = [&](int32_t, int64_t, int64_t, const std::string&, bool& Cancel) {
        // Set on the third report only. A count of exactly 3 afterwards shows that the stage
        // reports nothing more once cancelled.
        if (++reports == 3) Cancel = true;
    };
    TPartitionsStageContext c = Context(100000);
    // The callback's Cancel must reach this flag, through which the caller learns that the stage
    // was stopped.
    c.OnProgress = &progress, c.Cancel = &cancel;
    TFATPossiblePartitions r;
    GetFromFATFolders(FScan->FATFolders(), c, r);
    EXPECT_TRUE(cancel);
    EXPECT_EQ(reports, 3);
    EXPECT_TRUE(r.empty());
}

}  // namespace
