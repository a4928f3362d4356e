// Volume sizes from a candidate's data start under the FAT layout rules,
// checked against volumes mkfs.fat makes, the sizing's edge cases, and the
// parameter computation and accessors of the candidate nodes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "PartitionsTestSupport.h"
#include "engine/partitions/QnPartitionsSizing.h"
#include "support/TestSupport.h"

using namespace prttest;

namespace {

// Sets the disk length and leaves the other options at their defaults. The tests rely on those
// defaults letting boot records and partition tables decide the size until a test switches one of
// them off.
TVolumeSizingOptions Options(uint32_t DiskSectors) {
    TVolumeSizingOptions o;
    o.DiskSectors = DiskSectors;
    return o;
}

TFATPossiblePartition FATCandidate(uint32_t SC, uint32_t SPC, uint32_t Flags = 0) {
    TFATPossiblePartition p;
    p.SC = SC;
    p.SPC = SPC;
    p.Flags = Flags;
    return p;
}

// A search result over an empty scan of a disk of DiskSectors, with an
// empty candidate list to put candidates into.
std::unique_ptr<TPartitions> PartitionsOf(uint32_t DiskSectors, uint8_t MediaByte = 0xF8) {
    TScanIdentity id;
    id.DiskSectors = DiskSectors;
    id.LastSector = DiskSectors - 1;
    id.MediaByte = MediaByte;
    auto scan = MakeScanResult(id);
    auto p = NewStatic<TPartitions>();
    p->SearchPartitions(scan.get(), false, true, false, true, true, false, true, true, true, true, true, true, nullptr,
                        nullptr, {});
    // The list is added after the search, and UpdatePointers has to follow, because
    // PartitionsList() answers from the pointer that call refreshes.
    NewStaticChild<TSR_PartitionsList>(*p);
    p->UpdatePointers();
    return p;
}

class SizingTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { RegisterClasses(); }
};

// Reads the real geometry from the boot sector mkfs.fat wrote, hands the sizing just the data
// start and cluster size, and expects the same volume back. Limit and the disk length both equal
// the volume's length, so the correct start is 0.
TEST_F(SizingTest, TheDataStartAloneGivesBackTheVolumesMkfsFatMade) {
    if (!qntest::HaveTool("mkfs.fat")) GTEST_SKIP() << "needs mkfs.fat";
    // One reserved sector, 128 (FAT12) or 256 (FAT16) root entries and no
    // alignment: the standard layout the sizing rebuilds.
    struct TRow {
        int FAT;
        uint32_t SPC, KiB;
    };
    // The sizes keep each volume on its own side of the 4085 clusters at which FAT16 begins. For
    // instance 2000 KiB are 4000 sectors, fewer than 4000 clusters at one sector each, while 60000
    // KiB at 16 sectors are about 7500 clusters.
    const TRow rows[] = {{12, 1, 2000}, {12, 2, 4000}, {12, 4, 8000}, {12, 8, 3000}, {12, 16, 8000},
                         {16, 1, 20000}, {16, 2, 60000}, {16, 4, 33333}, {16, 8, 200000}, {16, 16, 60000},
                         {16, 64, 300000}};
    qntest::TempDir dir;
    for (const TRow& r : rows) {
        SCOPED_TRACE(std::to_string(r.FAT) + " -s " + std::to_string(r.SPC) + " " + std::to_string(r.KiB) + " KiB");
        const std::string image = dir.File("v.img");
        // Every row reuses one file name, and mkfs.fat -C refuses to create an image that already
        // exists.
        std::remove(image.c_str());
        qntest::RunOrFail("mkfs.fat -a -F " + std::to_string(r.FAT) + " -s " + std::to_string(r.SPC) + " -R 1 -r " +
                          (r.FAT == 12 ? "128" : "256") + " -C " + qntest::ShellQuote(image) + " " +
                          std::to_string(r.KiB) + " 2>&1");
        Bytes b(512);
        std::ifstream(image, std::ios::binary).read(reinterpret_cast<char*>(b.data()), 512);
        const auto le16 = [&](size_t At) { return uint32_t(b[At] | b[At + 1] << 8); };
        // The 16-bit total at offset 19 is 0 when the count does not fit, and the 32-bit field at
        // offset 32 holds it instead: 4000 sectors are stored at 19, 120000 at 32.
        const uint32_t total = le16(19) != 0 ? le16(19) : uint32_t(le16(32) | le16(34) << 16);
        // The data start is the reserved sectors plus all FAT copies plus the root directory,
        // rounded up to whole sectors: 128 entries of 32 bytes take 8 sectors, 256 take 16.
        const uint32_t sc = le16(14) + b[16] * le16(22) + (le16(17) * 32 + 511) / 512;
        ASSERT_EQ(b[13], r.SPC);
        TFATPossiblePartition p = FATCandidate(sc, r.SPC);
        const int64_t start = InitVolumeSizeFATandFATTables(p, total, nullptr, false, total, Options(total));
        EXPECT_EQ(start, 0);
        EXPECT_EQ(p.VolumeSize, total);
    }
}

// The 1.44 MB row does not follow the standard layout: its data begins at 33 = 1 + 2 * 9 + 14,
// with 14 root directory sectors instead of 8. Sized by the standard rule the volume would begin
// at sector 6, yet the full 2880 sectors from 0 are expected.
TEST_F(SizingTest, StandardLayoutEdgeCases) {
    // A MaxClusters of 0 stands for no FATs to go by. Where no volume can be sized, the expected
    // Start is Limit itself and Size is 0.
    struct TRow {
        const char* Name;
        uint32_t SC, SPC, MaxClusters;
        int64_t Limit;
        uint32_t Disk;
        int64_t Start;
        uint32_t Size;
    };
    // Trace of the 360 cluster row: 362 FAT entries of 12 bits are 543 bytes, so each FAT takes 2
    // sectors. 1440 data sectors, 4 FAT sectors, 1 reserved and 8 root directory sectors make
    // 1453, and the volume starts at 2440 - 1453 = 987.
    const TRow rows[] = {
        {"less than 360 clusters below Limit", 1000, 4, 0, 1000 + 359 * 4, 100000, 1000 + 359 * 4, 0},
        {"360 clusters", 1000, 4, 0, 1000 + 360 * 4, 100000, 1000 + 360 * 4 - (360 * 4 + 2 * 2 + 9), 360 * 4 + 13},
        {"1.44 MB floppy", 33, 1, 0, 2880, 2880, 0, 2880},
        // FATs addressing 200,000 clusters of one sector: 100 clusters past
        // Limit is within the slack (sized by Limit) ...
        {"FATs 100 clusters past Limit", 10000, 1, 200000, 209900, 300000, 209900 - (199900 + 2 * 1562 + 1),
         199900 + 2 * 1562 + 1},
        // ... far past it, the FATs size the volume (past Limit).
        {"FATs far past Limit", 10000, 1, 200000, 150000, 300000, 210000 - 203127, 203127},
        {"no cluster size", 100, 0, 0, 100000, 100000, 100000, 0},
    };
    // In the two rows with FATs an entry takes 4 bytes and there is no root directory area. 199900
    // clusters up to Limit need 1562 sectors a FAT, 203025 in all; the full 200000 clusters need
    // 1563, giving 200000 + 3126 + 1 = 203127.
    for (const TRow& r : rows) {
        SCOPED_TRACE(r.Name);
        TFATPossiblePartition p = FATCandidate(r.SC, r.SPC);
        p.MaxClustersFromFATs = r.MaxClusters;
        const int64_t start = InitVolumeSizeFATandFATTables(p, r.Disk, nullptr, false, r.Limit, Options(r.Disk));
        EXPECT_EQ(start, r.Start);
        EXPECT_EQ(p.VolumeSize, r.Size);
    }
}

// Under the FAT16 layout with 1 reserved and 16 root directory sectors, 100 sectors in front leave
// room for two FATs of 41 sectors. Those address 41 * 256 - 2 = 10494 clusters, so the volume
// starts at 1 and ends at 84052. One more cluster needs 42 sectors a FAT, 101 in front.
TEST_F(SizingTest, AVolumeWhoseLayoutWouldBeginBeforeSectorZeroIsCutOnAClusterBoundary) {
    // Data at 100, 8 sectors a cluster, up to sector 4,000,000: a FAT16 or
    // FAT32 layout of that length needs more than 100 sectors in front.
    TFATPossiblePartition p = FATCandidate(100, 8);
    const int64_t start = InitVolumeSizeFATandFATTables(p, 4000000, nullptr, false, 4000000, Options(4000000));
    ASSERT_GE(start, 0);
    const int64_t end = start + p.VolumeSize;
    EXPECT_EQ((end - 100) % 8, 0);
    EXPECT_EQ(FATVolumeSizeFromDataEnd(100, 8, end, 512, 4000000), p.VolumeSize);
    // One cluster more would not fit.
    EXPECT_GT(FATVolumeSizeFromDataEnd(100, 8, end + 8, 512, 4000000), end + 8);
}

TEST_F(SizingTest, BootRecordsAndTablesComeFirst) {
    // The FAT32 backup boot record at 70: the volume starts at 64.
    TFATPossiblePartition copy = FATCandidate(5000, 8, FAT_PRT_FROM_BOOT32_COPY);
    // The candidate's data start of 5000 disagrees with the record, whose fields put it at 64 + 32
    // + 2 * 1000 = 2096. The start and size still come from the record, as its flag asks.
    copy.Boot = Boot(70, 8, 32, 2, 1000, 80000);
    EXPECT_EQ(InitVolumeSizeFATandFATTables(copy, 100000, nullptr, false, 100000, Options(100000)), 64);
    EXPECT_EQ(copy.VolumeSize, 80000u);
    // With both flags set the record counts as the main one, so its own sector 70 is the start and
    // no six sectors are taken off.
    TFATPossiblePartition both = copy;
    both.Flags |= FAT_PRT_FROM_BOOT32;
    EXPECT_EQ(InitVolumeSizeFATandFATTables(both, 100000, nullptr, false, 100000, Options(100000)), 70);
    // A table entry holding the data start.
    TFATPossiblePartition tab = FATCandidate(5000, 8, PRT_HAVE_PART_TAB);
    // The table holds two entries as start and end pairs. 10 to 20 does not contain sector 5000,
    // 63 to 90000 does, so that entry gives the volume. The end is exclusive, hence 90000 - 63
    // sectors.
    tab.PartTab = {0, 10, 20, 63, 90000, 0, 0, 0, 0};
    EXPECT_EQ(InitVolumeSizeFATandFATTables(tab, 100000, nullptr, false, 100000, Options(100000)), 63);
    EXPECT_EQ(tab.VolumeSize, 90000u - 63);
    TVolumeSizingOptions noTables = Options(100000);
    noTables.UsePartTabsForVolumeSizeDetection = false;
    InitVolumeSizeFATandFATTables(tab, 100000, nullptr, false, 100000, noTables);
    EXPECT_NE(tab.VolumeSize, 90000u - 63);
}

TEST_F(SizingTest, NTFSSizesFromBootTableFilesOrLimit) {
    TNTFSPossiblePartition p;
    p.ZC = 2048, p.SPC = 8;
    p.Boot.TotalSectors = 65535;
    TVolumeSizingOptions o = Options(100000);
    // Without boot records or table: up to Limit.
    EXPECT_EQ(InitVolumeSizeNTFS(p, nullptr, 90000, o), 2048);
    EXPECT_EQ(p.VolumeSize, 90000u - 2048);
    p.Flags = NTFS_PRT_FROM_LAST_BOOT;
    InitVolumeSizeNTFS(p, nullptr, 90000, o);
    EXPECT_EQ(p.VolumeSize, 65535u);
    // A boot record not to be used, and no table: Limit again.
    o.UseBootRecords = false;
    InitVolumeSizeNTFS(p, nullptr, 90000, o);
    EXPECT_EQ(p.VolumeSize, 90000u - 2048);
    p.Flags |= PRT_HAVE_PART_TAB;
    p.PartTab = {0, 2048, 2048 + 50000, 0, 0, 0, 0, 0, 0};
    InitVolumeSizeNTFS(p, nullptr, 90000, o);
    EXPECT_EQ(p.VolumeSize, 50000u);
    p.Flags = 0;
    p.VolumeSizeFromFiles = 40000;
    InitVolumeSizeNTFS(p, nullptr, 90000, o);
    EXPECT_EQ(p.VolumeSize, 40000u);
    // A start above Limit gives no wrapped size.
    p.VolumeSizeFromFiles = 0;
    // 1000 - 2048 stored in 32 unsigned bits would be 4294966248 sectors; the result has to be 0.
    InitVolumeSizeNTFS(p, nullptr, 1000, o);
    EXPECT_EQ(p.VolumeSize, 0u);
}

// ---- candidates ----

TEST_F(SizingTest, FATCandidatesDataStartsTooLowAreNeverCalculated) {
    struct TRow {
        uint8_t Media;
        uint32_t SC;
        bool Calculated;
    };
    // The lowest accepted data start depends on the media byte of the scan: 7 for 0xF0, 16 for
    // 0xF8. The rows sit directly on either side of each bound.
    for (const TRow r : {TRow{0xF0, 6, false}, TRow{0xF0, 7, true}, TRow{0xF8, 15, false}, TRow{0xF8, 16, true}}) {
        SCOPED_TRACE(std::to_string(r.Media) + " " + std::to_string(r.SC));
        auto p = PartitionsOf(100000, r.Media);
        auto* fat = NewStaticChild<TSR_FATPartition>(*p->PartitionsList());
        fat->InitValues(1, FAT_PRT_FROM_BOOT16, {}, 0, 0, 1, -1);
        fat->FSecondClust = r.SC, fat->FSectPerClust = 1;
        fat->FBoot = Boot(0, 1, 1, 0x80000000u, 8, 5000);
        int64_t limit = 100000;
        EXPECT_EQ(fat->CalcParameters(p.get(), limit, true), r.Calculated);
    }
}

// The volume starts at 0 and its data at 100, so a total of 100 + clusters holds exactly that many
// one-sector clusters. 353 is refused, 354 accepted.
TEST_F(SizingTest, AFATCandidateNeedsMoreThan353Clusters) {
    for (uint32_t clusters : {353u, 354u}) {
        SCOPED_TRACE(clusters);
        auto p = PartitionsOf(100000);
        auto* fat = NewStaticChild<TSR_FATPartition>(*p->PartitionsList());
        fat->InitValues(1, FAT_PRT_FROM_BOOT12, {}, 0, 0, 1, -1);
        fat->FSecondClust = 100, fat->FSectPerClust = 1;
        fat->FBoot = Boot(0, 1, 1, 0x80000000u, 2, 100 + clusters);
        int64_t limit = 100000;
        const bool ok = fat->CalcParameters(p.get(), limit, true);
        EXPECT_EQ(ok, clusters > 353);
        if (ok) {
            // Cluster numbers begin at 2, so FTotalClusters includes two entries that have no
            // data: 354 clusters give 356.
            EXPECT_EQ(fat->FTotalClusters, clusters + 2);
            EXPECT_EQ(fat->VolumeStart(), 0u);
            EXPECT_EQ(fat->VolumeSize(), 100 + clusters);
            // Limit comes back as the start of the placed volume, which is where the next lower
            // candidate may end.
            EXPECT_EQ(limit, 0);
            EXPECT_EQ(fat->GetFileSystemStr(), "FAT 12");
        }
    }
}

TEST_F(SizingTest, AFAT32BackupBootRecordPlacesFAT1SixSectorsLower) {
    // Volume at 64, its backup boot record at 70: 32 reserved sectors, two
    // FATs of 1000 sectors, data at 64 + 32 + 2000.
    auto p = PartitionsOf(200000);
    auto* fat = NewStaticChild<TSR_FATPartition>(*p->PartitionsList());
    fat->InitValues(1, FAT_PRT_FROM_BOOT32_COPY, {}, 0, 0, 1, -1);
    fat->FSecondClust = 64 + 32 + 2000, fat->FSectPerClust = 1;
    fat->FBoot = Boot(70, 1, 32, 2, 1000, 120000);
    int64_t limit = 200000;
    ASSERT_TRUE(fat->CalcParameters(p.get(), limit, true));
    EXPECT_EQ(fat->VolumeStart(), 64u);
    // The 32 reserved sectors are counted from the volume start and not from the copy at 70, so
    // six come off: FAT1 lies at 96, FAT2 at 1096, and the data at 2096 right behind it.
    EXPECT_EQ(fat->FFirstFat, 70u + 32 - 6);
    EXPECT_EQ(fat->FSecondFat, 70u + 32 - 6 + 1000);
    EXPECT_EQ(fat->FFatSize, 1000u);
    EXPECT_EQ(fat->GetFileSystemStr(), "FAT 32");
    EXPECT_TRUE(fat->GetUseFirstFAT() && fat->GetUseSecondFAT());
    EXPECT_FALSE(fat->GetFoundFAT1() || fat->GetFoundFAT2());
    EXPECT_TRUE(fat->GetHaveBootRecord());
}

TEST_F(SizingTest, NTFSCandidatesOfAbout7MBOrLessAreRejected) {
    // The bound is 7,000,000 bytes: 13671 sectors of 512 bytes are 6,999,552 and 13672 are
    // 7,000,064. Without a boot record, table or files the size is Limit minus the start, so Limit
    // is built as 2048 + sectors.
    for (uint32_t sectors : {13671u, 13672u}) {
        SCOPED_TRACE(sectors);
        auto p = PartitionsOf(100000);
        auto* ntfs = NewStaticChild<TSR_NTFSPartition>(*p->PartitionsList());
        ntfs->FZeroLCN = 2048, ntfs->FSectPerClust = 1;
        int64_t limit = 2048 + sectors;
        EXPECT_EQ(ntfs->CalcParameters(p.get(), limit, true), sectors == 13672);
    }
}

TEST_F(SizingTest, ACandidateWithoutAClusterSizeFailsItsCalculation) {
    auto p = PartitionsOf(100000);
    auto* fat = NewStaticChild<TSR_FATPartition>(*p->PartitionsList());
    fat->FSecondClust = 5000;
    auto* ntfs = NewStaticChild<TSR_NTFSPartition>(*p->PartitionsList());
    ntfs->FZeroLCN = 2048;
    int64_t limit = 100000;
    EXPECT_FALSE(fat->CalcParameters(p.get(), limit, true));
    EXPECT_FALSE(ntfs->CalcParameters(p.get(), limit, true));
    fat->SetTotalClusters(1000);
    ntfs->SetTotalClusters(1000);
    EXPECT_EQ(fat->FTotalClusters, 0u);
    EXPECT_EQ(ntfs->FTotalClusters, 0u);
}

TEST_F(SizingTest, CandidateAccessors) {
    TSR_NTFSPartition n;
    for (const auto& [weight, rank] : {std::pair{1u, 0.0}, {1u << 15, 50.0}, {MAX_VISIBLE_WEIGHT, 100.0}}) {
        n.InitValues(1, 0, {}, 0, 0, weight, -1);
        EXPECT_NEAR(n.GetRank(), rank, 1e-9);
    }
    n.InitValues(1, PRT_SELECTED_BY_TECH | PRT_LAYER2, {}, 0, 0, 1, -1);
    EXPECT_EQ(n.Layer(), (1u << plTech) | (1u << plLayer2));
    n.SetUseMFT(true);  // no $MFT record
    EXPECT_FALSE(n.GetUseMFT());
    n.FMFT = 100;
    n.SetUseMFT(true);
    EXPECT_TRUE(n.GetUseMFT());

    auto p = PartitionsOf(10000);
    auto* fat = NewStaticChild<TSR_FATPartition>(*p->PartitionsList());
    fat->FFatSize = 100;
    fat->SetFirstFAT(20000);  // lowered to end inside the item
    EXPECT_EQ(fat->FFirstFat, 9999u - 100);
    fat->SetSecondFat(300);
    EXPECT_EQ(fat->FSecondFat, 300u);
    // 9999 - 20000 is negative; the start is held at 0 instead of wrapping.
    fat->FFatSize = 20000;  // larger than the item
    fat->SetFirstFAT(5);
    EXPECT_EQ(fat->FFirstFat, 0u);
    TSR_FATPartition orphan;
    orphan.SetFirstFAT(7);  // no owning search
    EXPECT_EQ(orphan.FFirstFat, 0u);
    orphan.InitValues(1, FAT_PRT_FAT16, {}, 0, 0, 1, -1);
    EXPECT_EQ(orphan.GetFileSystemStr(), "FAT 16");

    auto* ntfs = NewStaticChild<TSR_NTFSPartition>(*p->PartitionsList());
    ntfs->FZeroLCN = 100, ntfs->FSectPerClust = 1, ntfs->FTotalClusters = 9;
    ntfs->SetTotalClusters(2);  // below 3: nothing
    EXPECT_EQ(ntfs->FTotalClusters, 9u);
}

}  // namespace

namespace {

// Copies the bits of each double into an integer so that LE can write them in a fixed byte order,
// independent of the host.
Bytes Doubles(std::initializer_list<double> Values) {
    Bytes b;
    for (double v : Values) {
        uint64_t u;
        std::memcpy(&u, &v, 8);
        Bytes e = LE({u}, 8);
        b.insert(b.end(), e.begin(), e.end());
    }
    return b;
}

// Checks the writer against the expected bytes, then the reader by writing the loaded node again,
// which covers every stored field without comparing them one by one. Want must be longer than 5
// bytes for the cuts to stay inside it.
template <class TNode>
void ExpectStoredForm(TNode& Node, const Bytes& Want) {
    EXPECT_EQ(Stored(Node), Want);
    auto loaded = NewStatic<TNode>();
    TMemoryStream64 s(Want);
    loaded->LoadFromStream(s, [](const TStaticClass& C) { return C.GetVersion(); });
    EXPECT_EQ(s.GetPosition(), s.GetSize());
    EXPECT_EQ(Stored(*loaded), Want);
    // A stored form cut short ends in the reader's error.
    for (size_t cut : {size_t(1), size_t(5), Want.size() / 2}) {
        Bytes shorter(Want.begin(), Want.end() - long(cut));
        TMemoryStream64 t(shorter);
        auto again = NewStatic<TNode>();
        EXPECT_THROW(again->LoadFromStream(t, [](const TStaticClass& C) { return C.GetVersion(); }), Exception) << cut;
    }
}

TEST_F(SizingTest, CandidateStoredFormsByteForByte) {
    TSR_PartitionsList empty;
    const Bytes root = Stored(empty);  // the part every root node begins with
    const Bytes partition = Cat({root, LE({3, 0x11, 1, 2, 3, 4, 5, 6, 7, 8, 9, 63, 1000, 77, 0xFFFFFFFF})});

    auto fat = NewStatic<TSR_FATPartition>();
    fat->InitValues(3, 0x11, {1, 2, 3, 4, 5, 6, 7, 8, 9}, 63, 1000, 77, -1);
    fat->FFirstFat = 10, fat->FSecondFat = 20, fat->FFatSize = 30, fat->FSectPerClust = 8, fat->FSecondClust = 100;
    fat->FTotalClusters = 5000, fat->FFoldersWeight = 4, fat->FFilesWeight = 5, fat->FMaxClustersFromFATs = 6;
    // The stored record has one value more than this call passes: the single byte 2 after the FAT
    // size is filled in by the Boot helper, not by an argument.
    fat->FBoot = Boot(63, 8, 32, 2, 30, 40000, 0xABCD);
    ExpectStoredForm(*fat, Cat({partition, LE({10, 20, 30, 8, 100, 5000, 4, 5}), LE({63}), {8}, LE({32}, 2),
                                LE({2, 30}), {2}, LE({40000, 0xABCD}), LE({6})}));

    auto ntfs = NewStatic<TSR_NTFSPartition>();
    ntfs->InitValues(3, 0x11, {1, 2, 3, 4, 5, 6, 7, 8, 9}, 63, 1000, 77, -1);
    ntfs->FZeroLCN = 2048, ntfs->FSectPerClust = 8, ntfs->FTotalClusters = 8191, ntfs->FSectPerFile = 2;
    ntfs->FMFT = 2080, ntfs->FLogFile = 2084, ntfs->FLogWeight = 129, ntfs->FAttrDef = 2088;
    ntfs->FAttrDefWeight = 1, ntfs->FUpCase = 2100, ntfs->FUpCaseWeight = 32, ntfs->FVolumeSizeFromFiles = 65528;
    ntfs->FFoldersWeight = 40, ntfs->FFilesWeight = 24;
    ntfs->FBoot.Sector = 2048, ntfs->FBoot.SectPerCluster = 8, ntfs->FBoot.TotalSectors = 65535;
    ntfs->FBoot.MFT_LCN = 4, ntfs->FBoot.MFTMirr_LCN = 4095, ntfs->FBoot.ClustPerFileRec = 0xF6;
    ntfs->FBoot.ClustPerIndxBlock = 1, ntfs->FBoot.SerialNumber = -2;
    const Bytes ntfsBytes = Cat({partition,
                                 LE({2048, 8, 8191, 2, 2080, 2084, 129, 2088, 1, 2100, 32, 65528, 40, 24}),
                                 LE({2048}), {8}, LE({65535, 4, 4095}, 8), LE({0xF6, 1}), LE({~uint64_t(1)}, 8)});
    ExpectStoredForm(*ntfs, ntfsBytes);

    // The RAW candidate is stored as an NTFS one.
    auto raw = NewStatic<TSR_RAWPartition>();
    TMemoryStream64 s(ntfsBytes);
    raw->LoadFromStream(s, [](const TStaticClass& C) { return C.GetVersion(); });
    EXPECT_EQ(Stored(*raw), ntfsBytes);

    auto crit = NewStatic<TSL_LayerCriterions>();
    const Bytes none = Stored(*crit);
    const Bytes leaf(none.begin(), none.end() - 4);  // without the count
    crit->Initialize({{1, 2, 3, 4, 5, 6, 7, 0x55}});
    ExpectStoredForm(*crit, Cat({leaf, LE({1}), Doubles({1, 2, 3, 4, 5, 6, 7}), LE({0x55})}));
}

}  // namespace
