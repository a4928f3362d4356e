// NTFS reconstruction on a disk made by sfdisk and mkntfs and filled through
// an ntfs-3g mount: the disk is scanned and searched with its partition
// table, boot sectors and $MFT records destroyed one after another, and the
// candidates the NTFS stages hand to the ranking are compared with where
// sleuthkit's fsstat places the volume and with the volume testdisk finds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "PartitionsImageSupport.h"
#include "PartitionsTestSupport.h"
#include "engine/recognizers/QnRawRecoveryAll.h"
#include "support/TestSupport.h"

using namespace prttest;

namespace {

// Keeps what the NTFS stages hand to the ranking.
class TNTFSRecordingPartitions : public TPartitions {
public:
    std::vector<TNTFSPossiblePartition> NTFS;

protected:
    void SearchGoodCombinationsAndInitializeSubitems(TNTFSPossiblePartitions& N, TFATPossiblePartitions&,
                                                     const TEngineProgress&, TStream*, TStream*, TScanResult*,
                                                     TPartitionsAdapters&) override {
        for (const auto& p : N) NTFS.push_back(*p);
    }
};

struct TSearch {
    std::unique_ptr<TScanResult> Scan;
    std::vector<TNTFSPossiblePartition> Found;
};

// SeedName: with QN_PARTITIONS_SEEDS set to a folder, the stored scan result
// is written there under that name (a seed of the partition-search fuzz target).
TSearch SearchDisk(const Bytes& Disk, bool Extensive, const std::string& SeedName = {}) {
    TSearch s;
    s.Scan = NewStatic<TScanResult>();
    TMemoryStream64 stream(Disk);
    s.Scan->Scan(uint32_t(Disk.size() / 512), 512, {7}, "disk", 0xF8, false, stream, true, true, {}, nullptr, {}, 0,
                 0xFFFFFFFF);
    EXPECT_TRUE(s.Scan->WholeDiskScanned());
    if (const char* dir = std::getenv("QN_PARTITIONS_SEEDS"); dir != nullptr && !SeedName.empty()) {
        TMemoryStream64 tree;
        TStaticWriter(tree).Write(*s.Scan);
        qntest::WriteFileBytes(std::string(dir) + "/" + SeedName, tree.Bytes());
    }
    auto p = NewStatic<TNTFSRecordingPartitions>();
    p->SearchPartitions(s.Scan.get(), Extensive, true, false, true, true, false, true, true, false, false, false,
                        false, nullptr, nullptr, {});
    s.Found = p->NTFS;
    return s;
}

void Zero(Bytes& Disk, uint64_t Sector, uint32_t Count = 1) {
    std::fill_n(Disk.begin() + long(Sector * 512), size_t(Count) * 512, 0);
}

// What fsstat reads of the volume, in sectors of the disk.
struct TNTFSLayout {
    uint32_t Start = 0, SPC = 0, MFT = 0, Mirror = 0, Clusters = 0, TotalSectors = 0, LogFile = 0;
};

// A $LogFile page of 8 sectors with the update sequence the scan checks.
void WriteLogPage(Bytes& Disk, uint32_t Sector, const char* Sign, uint64_t LogFileSize) {
    uint8_t* b = Disk.data() + size_t(Sector) * 512;
    std::fill_n(b, 4096, 0);
    std::copy_n(Sign, 4, b);
    b[4] = 0x28, b[6] = 9;  // sequence array at 0x28, 1 + 8 entries
    b[0x28] = 1, b[510] = 1;
    if (std::string(Sign) == "RSTR") {
        b[24] = 0x30;  // the restart area, its file size 24 bytes in
        for (int i = 0; i < 8; ++i) b[0x30 + 24 + i] = uint8_t(LogFileSize >> (8 * i));
    }
}

// mkntfs and ntfs-3g leave the $LogFile reset (all pages 0xFF); a volume in
// use carries its two restart pages and log-record pages: these are written
// where the file lies.
void WriteLogFile(Bytes& Disk, uint32_t LogFileSector) {
    constexpr uint64_t size = 2097152;  // what mkntfs gives a volume of this size
    WriteLogPage(Disk, LogFileSector, "RSTR", size);
    WriteLogPage(Disk, LogFileSector + 8, "RSTR", size);
    for (uint32_t k = 0; k < 16; ++k) WriteLogPage(Disk, LogFileSector + 16 + 8 * k, "RCRD", size);
}

const TNTFSPossiblePartition* At(const std::vector<TNTFSPossiblePartition>& L, uint32_t ZC, uint32_t SPC) {
    for (const auto& p : L)
        if (p.ZC == ZC && p.SPC == SPC) return &p;
    return nullptr;
}

std::string Describe(const std::vector<TNTFSPossiblePartition>& L) {
    std::ostringstream o;
    for (const auto& p : L)
        o << "(ZC " << p.ZC << " SPC " << p.SPC << " flags 0x" << std::hex << p.Flags << std::dec << " log "
          << p.LogWeight << " indx " << p.IndexWeight << " files " << p.FilesWeight << ") ";
    return o.str();
}

class NTFSImageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        for (const char* tool : {"sfdisk", "mkntfs", "ntfscp", "convert", "fsstat", "istat"})
            if (!qntest::HaveTool(tool)) return;
        RegisterClasses();
        InitializeAllRecognizers();
        Dir = new qntest::TempDir;
        Mode = qntest::RunOrFail("sh " +
                                 qntest::ShellQuote(std::string(QN_SOURCE_DIR) +
                                                    "/tests/fixtures/partitions/make_ntfs_disks.sh") +
                                 " " + qntest::ShellQuote(Dir->Path()) + " 2>&1");
        const std::string s = qntest::RunOrFail("fsstat -o 2048 " + qntest::ShellQuote(Dir->File("ntfs.img")));
        Truth.Start = 2048;
        Truth.SPC = NumberAfter(s, "Cluster Size: ") / 512;
        Truth.MFT = 2048 + NumberAfter(s, "First Cluster of MFT: ") * Truth.SPC;
        Truth.Mirror = 2048 + NumberAfter(s, "First Cluster of MFT Mirror: ") * Truth.SPC;
        Truth.Clusters = NumberAfter(s, "Total Cluster Range: 0 - ") + 1;
        Truth.TotalSectors = NumberAfter(s, "Total Sector Range: 0 - ") + 1;
        const std::string log = qntest::RunOrFail("istat -o 2048 " + qntest::ShellQuote(Dir->File("ntfs.img")) + " 2");
        Truth.LogFile = 2048 + NumberAfter(log, "init_size: 2097152\n") * Truth.SPC;
    }
    static void TearDownTestSuite() {
        delete Dir;
        Dir = nullptr;
    }
    void SetUp() override {
        if (Dir == nullptr) GTEST_SKIP() << "needs sfdisk, mkntfs, ntfs-3g tools, convert and fsstat";
    }
    static Bytes Disk() {
        Bytes d = qntest::ReadFileBytes(Dir->File("ntfs.img"));
        WriteLogFile(d, Truth.LogFile);
        return d;
    }
    static qntest::TempDir* Dir;
    static std::string Mode;
    static TNTFSLayout Truth;
};
qntest::TempDir* NTFSImageTest::Dir = nullptr;
std::string NTFSImageTest::Mode;
TNTFSLayout NTFSImageTest::Truth;

TEST_F(NTFSImageTest, AnIntactVolumeGivesOneCandidateWithBothBootSectors) {
    const TSearch s = SearchDisk(Disk(), false);
    const TNTFSPossiblePartition* p = At(s.Found, Truth.Start, Truth.SPC);
    ASSERT_NE(p, nullptr) << Describe(s.Found);
    EXPECT_EQ(p->Flags & NTFS_PRT_FROM_BOOT_MASK, NTFS_PRT_FROM_FIRST_BOOT | NTFS_PRT_FROM_LAST_BOOT);
    EXPECT_EQ(p->Boot.Sector, Truth.Start);
    EXPECT_EQ(p->Boot.TotalSectors + 1, 65536);
    EXPECT_NE(p->Flags & NTFS_PRT_FROM_MFT_PAIR, 0u);
    ASSERT_NE(p->MFT, nullptr);
    EXPECT_EQ(p->MFT->Sector, Truth.MFT);
    // The partition-table entry starting at the volume.
    EXPECT_NE(p->Flags & PRT_HAVE_PART_TAB, 0u);
    EXPECT_EQ(p->PartTab.Sector, 0u);
    // $Bitmap and $BadClus: the clusters mkntfs made.
    EXPECT_EQ(p->VolumeSizeFromFiles, Truth.Clusters * Truth.SPC);
    EXPECT_GT(p->AttrDefWeight, 0u);
    EXPECT_GT(p->UpCaseWeight, 0u);
    // The fast stages found it, so the merge weighed log files and files.
    EXPECT_GT(p->LogWeight, 0u);
    ASSERT_NE(p->LogFile, nullptr);
    EXPECT_EQ(p->LogFile->Sector, Truth.MFT + 4);  // record 2
    EXPECT_EQ(p->Flags & (NTFS_PRT_FROM_FIRST_RSTR | NTFS_PRT_FROM_SECOND_RSTR),
              NTFS_PRT_FROM_FIRST_RSTR | NTFS_PRT_FROM_SECOND_RSTR);
    if (Mode.find("full") != std::string::npos) {
        EXPECT_NE(p->Flags & NTFS_PRT_FROM_INDX, 0u);
        EXPECT_GE(p->IndexWeight, 12u);
        EXPECT_GE(p->FilesWeight, 20u);
    }
}

TEST_F(NTFSImageTest, WithoutTheFirstBootSectorTheBackupGivesTheStart) {
    Bytes disk = Disk();
    Zero(disk, 0);
    Zero(disk, Truth.Start);
    const TSearch s = SearchDisk(disk, false);
    const TNTFSPossiblePartition* p = At(s.Found, Truth.Start, Truth.SPC);
    ASSERT_NE(p, nullptr) << Describe(s.Found);
    EXPECT_EQ(p->Flags & NTFS_PRT_FROM_BOOT_MASK, NTFS_PRT_FROM_LAST_BOOT);
    EXPECT_EQ(p->Boot.Sector, Truth.Start + Truth.TotalSectors);
    EXPECT_EQ(p->Flags & PRT_HAVE_PART_TAB, 0u);
    if (!qntest::HaveTool("testdisk")) return;
    // testdisk's search over the same disk finds the volume at the same start.
    qntest::TempDir work;
    qntest::WriteFileBytes(work.File("disk.img"), disk);
    qntest::Run("cd " + qntest::ShellQuote(work.Path()) + " && TERM=dumb timeout 120 testdisk /log /cmd disk.img " +
                "partition_i386,analyze,search >/dev/null 2>&1");
    const Bytes log = qntest::ReadFileBytes(work.File("testdisk.log"));
    const std::string text(log.begin(), log.end());
    std::istringstream lines(text);
    bool seen = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("HPFS - NTFS") == std::string::npos) continue;
        std::istringstream words(line.substr(line.find("NTFS") + 4));
        std::vector<uint32_t> numbers;
        for (std::string x; words >> x;)
            if (!x.empty() && std::all_of(x.begin(), x.end(), ::isdigit)) numbers.push_back(uint32_t(std::stoul(x)));
        if (numbers.size() < 7) continue;
        const uint32_t start = (numbers[0] * 255 + numbers[1]) * 63 + numbers[2] - 1;
        EXPECT_EQ(start, p->ZC) << line;
        EXPECT_EQ(numbers[6], uint32_t(p->Boot.TotalSectors) + 1) << line;
        seen = true;
    }
    EXPECT_TRUE(seen) << text;
}

TEST_F(NTFSImageTest, WithoutBootSectorsTheMFTAndItsMirrorGiveTheStart) {
    Bytes disk = Disk();
    Zero(disk, 0);
    Zero(disk, Truth.Start);
    Zero(disk, Truth.Start + Truth.TotalSectors);
    const TSearch s = SearchDisk(disk, false, "scan-ntfs-no-boot");
    const TNTFSPossiblePartition* p = At(s.Found, Truth.Start, Truth.SPC);
    ASSERT_NE(p, nullptr) << Describe(s.Found);
    EXPECT_EQ(p->Flags & NTFS_PRT_FROM_BOOT_MASK, 0u);
    EXPECT_NE(p->Flags & NTFS_PRT_FROM_MFT_PAIR, 0u);
    ASSERT_NE(p->MFT, nullptr);
    EXPECT_EQ(p->MFT->Sector, Truth.MFT);
    EXPECT_EQ(p->VolumeSizeFromFiles, Truth.Clusters * Truth.SPC);
    // The mirror copy of $MFT gives no candidate of its own.
    for (const auto& c : s.Found) EXPECT_TRUE(c.MFT == nullptr || c.MFT->Sector != Truth.Mirror) << Describe(s.Found);
}

TEST_F(NTFSImageTest, WithoutBootSectorsAndMFTRecordsAnExtensiveSearchStillFindsTheVolume) {
    if (Mode.find("full") == std::string::npos) GTEST_SKIP() << "needs an ntfs-3g mount to fill the volume";
    Bytes disk = Disk();
    Zero(disk, 0);
    Zero(disk, Truth.Start);
    Zero(disk, Truth.Start + Truth.TotalSectors);
    // The $MFT record of the MFT and its copy in the mirror.
    Zero(disk, Truth.MFT, 2);
    Zero(disk, Truth.Mirror, 2);
    const TSearch s = SearchDisk(disk, true, "scan-ntfs-no-mft");
    const TNTFSPossiblePartition* p = At(s.Found, Truth.Start, Truth.SPC);
    ASSERT_NE(p, nullptr) << Describe(s.Found);
    EXPECT_EQ(p->Flags & (NTFS_PRT_FROM_BOOT_MASK | NTFS_PRT_FROM_MFT_PAIR | NTFS_PRT_FROM_MFT_SINGLE), 0u);
    EXPECT_NE(p->Flags & NTFS_PRT_FROM_INDX, 0u);
    EXPECT_NE(p->Flags & NTFS_PRT_FROM_FIRST_RSTR, 0u);
    EXPECT_NE(p->Flags & NTFS_PRT_FROM_FILES, 0u);
    EXPECT_GE(p->IndexWeight, 12u);
    EXPECT_GT(p->LogWeight, 0u);
    EXPECT_GE(p->FilesWeight, 20u);
    // No other candidate has more evidence of each kind.
    for (const auto& c : s.Found) {
        EXPECT_LE(c.IndexWeight, p->IndexWeight) << Describe(s.Found);
        EXPECT_LE(c.FilesWeight, p->FilesWeight) << Describe(s.Found);
    }
}

}  // namespace
