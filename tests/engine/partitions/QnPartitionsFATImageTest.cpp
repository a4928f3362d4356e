// FAT reconstruction on disks made by mkfs.fat, mtools and sfdisk: each
// disk is scanned and searched with its partition table or boot sectors
// destroyed, and the candidates the FAT stages hand to the ranking are
// compared with where sleuthkit's fsstat places the volume's FATs and data
// area, and with the volume testdisk finds on the same disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>

#include "PartitionsImageSupport.h"
#include "PartitionsTestSupport.h"
#include "engine/recognizers/QnRawRecoveryAll.h"
#include "support/TestSupport.h"

using namespace prttest;

namespace {

// Keeps what the FAT stages hand to the ranking.
class TRecordingPartitions : public TPartitions {
public:
    std::vector<TFATPossiblePartition> FAT;

protected:
    // Stands in for the ranking step and does not call the base version, so the search ends with
    // the raw candidates. They are copied by value, and the tests can read them after the search
    // object is gone.
    void SearchGoodCombinationsAndInitializeSubitems(TNTFSPossiblePartitions&, TFATPossiblePartitions& F,
                                                     const TEngineProgress&, TStream*, TStream*, TScanResult*,
                                                     TPartitionsAdapters&) override {
        for (const auto& p : F) FAT.push_back(*p);
    }
};

// SeedName: with QN_PARTITIONS_SEEDS set to a folder, the stored scan result
// is written there under that name (a seed of the partition-search fuzz target).
std::vector<TFATPossiblePartition> SearchDisk(const Bytes& Disk, uint8_t MediaByte = 0xF8,
                                              const std::string& SeedName = {}) {
    // Scans the image as a disk of 512-byte sectors, then runs the partition search on the result.
    // A new scan result and a new search object are used per call, because the recorder appends
    // and would otherwise mix the candidates of two disks.
    auto r = NewStatic<TScanResult>();
    TMemoryStream64 stream(Disk);
    const uint32_t sectors = uint32_t(Disk.size() / 512);
    r->Scan(sectors, 512, {7}, "disk", MediaByte, false, stream, true, true, {}, nullptr, {}, 0, 0xFFFFFFFF);
    // The search relies on what the scan collected, so a scan that stopped early would make a
    // missing candidate meaningless.
    EXPECT_TRUE(r->WholeDiskScanned());
    if (const char* dir = std::getenv("QN_PARTITIONS_SEEDS"); dir != nullptr && !SeedName.empty()) {
        TMemoryStream64 tree;
        TStaticWriter(tree).Write(*r);
        qntest::WriteFileBytes(std::string(dir) + "/" + SeedName, tree.Bytes());
    }
    auto p = NewStatic<TRecordingPartitions>();
    p->SearchPartitions(r.get(), false, true, false, true, true, false, true, true, false, false, false, false,
                        nullptr, nullptr, {});
    return p->FAT;
}

// Clears one sector in the image held in memory; the file stays intact. The sector must lie inside
// the disk, as fill_n does not check. It is widened before the multiplication, so that where long
// has 64 bits the byte offset is not cut to 32.
void Zero(Bytes& Disk, uint32_t Sector) { std::fill_n(Disk.begin() + long(Sector) * 512, 512, 0); }

// Identifies a candidate by the start of its data area and its cluster size. The result is null if
// none matches, and otherwise points into L, so the list has to outlive it.
const TFATPossiblePartition* At(const std::vector<TFATPossiblePartition>& L, uint32_t SC, uint32_t SPC) {
    for (const auto& p : L)
        if (p.SC == SC && p.SPC == SPC) return &p;
    return nullptr;
}

std::string Describe(const std::vector<TFATPossiblePartition>& L) {
    std::ostringstream o;
    // The hex setting sticks to the stream, so it is switched back to decimal before the next
    // candidate's SC.
    for (const auto& p : L) o << "(SC " << p.SC << " SPC " << p.SPC << " flags 0x" << std::hex << p.Flags << std::dec << ") ";
    return o.str();
}

class FATImageTest : public ::testing::Test {
protected:
    // Builds the disk images once for the whole suite. If a tool is missing it returns before Dir
    // is set, and the null Dir is what makes SetUp skip each test.
    static void SetUpTestSuite() {
        for (const char* tool : {"sfdisk", "mkfs.fat", "mmd", "mcopy", "convert", "fsstat"})
            if (!qntest::HaveTool(tool)) return;
        RegisterClasses();
        InitializeAllRecognizers();
        Dir = new qntest::TempDir;
        qntest::RunOrFail("sh " +
                          qntest::ShellQuote(std::string(QN_SOURCE_DIR) + "/tests/fixtures/partitions/make_fat_disks.sh") +
                          " " + qntest::ShellQuote(Dir->Path()) + " 2>&1");
    }
    static void TearDownTestSuite() {
        // Deleting a null pointer does nothing, so this also holds when the images were never
        // made.
        delete Dir;
        Dir = nullptr;
    }
    void SetUp() override {
        if (Dir == nullptr) GTEST_SKIP() << "needs sfdisk, mkfs.fat, mtools, convert and fsstat";
    }
    // Reads the file anew on each call, so a test can wipe sectors without affecting the others.
    static Bytes Disk(const std::string& Name) { return qntest::ReadFileBytes(Dir->File(Name + ".img")); }
    // The partitioned images hold their volume at sector 2048; the floppy has no partition table
    // and is measured at sector 0 instead.
    static TFATLayout Layout(const std::string& Name) { return FsstatLayout(Dir->File(Name + ".img"), 2048); }
    static qntest::TempDir* Dir;
};
qntest::TempDir* FATImageTest::Dir = nullptr;

const char* const kDisks[] = {"fat12", "fat16", "fat32"};

TEST_F(FATImageTest, AFloppyWithoutItsBootSectorGetsTheStandardLayout) {
    const TFATLayout truth = FsstatLayout(Dir->File("floppy.img"), 0);
    Bytes floppy = Disk("floppy");
    Zero(floppy, 0);
    const auto found = SearchDisk(floppy, 0xF0);
    // Asserted rather than expected, because the lines below index found[0].
    ASSERT_EQ(found.size(), 1u) << Describe(found);
    // The 1.44 MB floppy layout: 1 boot sector, two FATs of 9 sectors and 14 sectors of root
    // folder put the data area at sector 33.
    EXPECT_EQ(found[0].SC, 33u);
    EXPECT_EQ(found[0].SC, truth.SC);
    EXPECT_EQ(found[0].SPC, 1u);
    EXPECT_EQ(found[0].Flags & FAT_PRT_FROM_BOOT12, FAT_PRT_FROM_BOOT12);
    EXPECT_EQ(found[0].FAT1, truth.FAT1);
    EXPECT_EQ(found[0].FAT2, truth.FAT2);
}

TEST_F(FATImageTest, BootRecordsOfADiskWithoutPartitionTableAgreeWithTestdisk) {
    for (const char* name : kDisks) {
        SCOPED_TRACE(name);
        const TFATLayout truth = Layout(name);
        Bytes disk = Disk(name);
        // Sector 0 holds the partition table; the volume's own boot sector at truth.Start stays,
        // and the candidate must come from it.
        Zero(disk, 0);
        const auto found = SearchDisk(disk);
        const TFATPossiblePartition* p = At(found, truth.SC, truth.SPC);
        ASSERT_NE(p, nullptr) << Describe(found);
        EXPECT_NE(p->Flags & FAT_PRT_HAVE_BOOT_MASK, 0u);
        EXPECT_EQ(p->Flags & PRT_HAVE_PART_TAB, 0u);
        // Both bits have to be set, which a plain test against zero would not show.
        EXPECT_EQ(p->Flags & (FAT_PRT_FOUND_FAT1 | FAT_PRT_FOUND_FAT2), FAT_PRT_FOUND_FAT1 | FAT_PRT_FOUND_FAT2);
        EXPECT_EQ(p->FAT1, truth.FAT1);
        EXPECT_EQ(p->FAT2, truth.FAT2);
        // testdisk is optional: without it the comparison with fsstat above still counts.
        if (!qntest::HaveTool("testdisk")) continue;
        // testdisk's search over the same disk: the volume's start and size.
        qntest::TempDir work;
        // testdisk leaves its log in the current folder, so it runs in a temporary one on a copy
        // of the damaged disk.
        qntest::WriteFileBytes(work.File("disk.img"), disk);
        qntest::Run("cd " + qntest::ShellQuote(work.Path()) + " && TERM=dumb timeout 120 testdisk /log /cmd disk.img " +
                    "partition_i386,analyze,search >/dev/null 2>&1");
        const Bytes log = qntest::ReadFileBytes(work.File("testdisk.log"));
        const std::string text(log.begin(), log.end());
        std::istringstream lines(text);
        bool seen = false;
        for (std::string line; std::getline(lines, line);) {
            if (line.find(" 1 * FAT") == std::string::npos && line.find(" 1 P FAT") == std::string::npos) continue;
            // "... FAT16 <32M   C H S   C H S   size": the last number is the size.
            std::istringstream words(line.substr(line.find("FAT")));
            // The text was cut at "FAT", which drops the partition number in front. Words such as
            // "FAT16" or "<32M" are not purely digits, so the numbers left are the start C H S,
            // the end C H S and the size.
            std::vector<std::string> w;
            for (std::string x; words >> x;) w.push_back(x);
            std::vector<uint32_t> numbers;
            for (const std::string& x : w)
                if (!x.empty() && std::all_of(x.begin(), x.end(), ::isdigit)) numbers.push_back(uint32_t(std::stoul(x)));
            ASSERT_GE(numbers.size(), 7u) << line;
            const uint32_t size = numbers[6];
            // Turns cylinder, head and sector into a sector number with 255 heads and 63 sectors
            // per track. Sectors count from 1, hence the - 1: 0/32/33 gives 32 * 63 + 33 - 1 =
            // 2048.
            const uint32_t start = (numbers[0] * 255 + numbers[1]) * 63 + numbers[2] - 1;
            EXPECT_EQ(start, p->Boot.Sector) << line;
            EXPECT_EQ(size, p->Boot.SectorsCnt) << line;
            seen = true;
        }
        // Without this, a log with no matching line would pass unnoticed.
        EXPECT_TRUE(seen) << text;
    }
}

TEST_F(FATImageTest, AFAT32BackupBootSectorGivesTheCopyCandidate) {
    const TFATLayout truth = Layout("fat32");
    Bytes disk = Disk("fat32");
    // Clears the main boot sector alone; the partition table and the backup boot sector, 6 sectors
    // into the volume, remain.
    Zero(disk, truth.Start);
    const auto found = SearchDisk(disk);
    const TFATPossiblePartition* p = At(found, truth.SC, truth.SPC);
    ASSERT_NE(p, nullptr) << Describe(found);
    // Masking both bits and expecting one shows that the copy was used and that the main boot
    // sector was not.
    EXPECT_EQ(p->Flags & (FAT_PRT_FROM_BOOT32_COPY | FAT_PRT_FROM_BOOT32), FAT_PRT_FROM_BOOT32_COPY);
    EXPECT_EQ(p->Boot.Sector, truth.Start + 6);
    // The partition-table entry fits the standard FAT32 layout.
    EXPECT_NE(p->Flags & PRT_HAVE_PART_TAB, 0u);
    EXPECT_EQ(p->PartTab.Sector, 0u);
}

TEST_F(FATImageTest, FoldersAndFilesFindVolumesWithoutTableOrBootSectors) {
    for (const char* name : kDisks) {
        SCOPED_TRACE(name);
        const TFATLayout truth = Layout(name);
        Bytes disk = Disk(name);
        Zero(disk, 0);
        Zero(disk, truth.Start);
        // FAT32 keeps a second boot sector here, which would otherwise still give the volume away.
        if (std::string(name) == "fat32") Zero(disk, truth.Start + 6);
        // Just the fat12 disk passes a seed name; the empty name of the others keeps SearchDisk
        // from writing a file.
        const auto found = SearchDisk(disk, 0xF8, std::string(name) == "fat12" ? "scan-fat12-lost-volume" : "");
        const TFATPossiblePartition* p = At(found, truth.SC, truth.SPC);
        ASSERT_NE(p, nullptr) << Describe(found);
        // With no boot record left, the candidate has to rest on folders and files, which the next
        // checks confirm.
        EXPECT_EQ(p->Flags & FAT_PRT_HAVE_BOOT_MASK, 0u);
        EXPECT_NE(p->Flags & FAT_PRT_FROM_FOLDERS, 0u);
        EXPECT_NE(p->Flags & FAT_PRT_FROM_FILES, 0u);
        EXPECT_GE(p->FoldersWeight, 15u);
        EXPECT_GE(p->FilesWeight, 15u);
        EXPECT_EQ(p->Flags & (FAT_PRT_FOUND_FAT1 | FAT_PRT_FOUND_FAT2), FAT_PRT_FOUND_FAT1 | FAT_PRT_FOUND_FAT2);
        EXPECT_EQ(p->FAT1, truth.Start + truth.Reserved);
        EXPECT_EQ(p->FAT2, truth.FAT2);
        // The distance between the two FATs is the length of one FAT, because the second follows
        // the first directly.
        EXPECT_EQ(p->FAT2 - p->FAT1, truth.FAT2 - truth.FAT1);
    }
}

}  // namespace
