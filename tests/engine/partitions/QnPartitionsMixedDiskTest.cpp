// The whole search on a disk made by sfdisk with FAT16, FAT32 and NTFS
// volumes whose partition table and first boot sectors were zeroed: after
// the scan and the ranking, the best layer holds the three volumes where
// they were made, and agrees with what testdisk's search finds.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "PartitionsImageSupport.h"
#include "PartitionsTestSupport.h"
#include "engine/recognizers/QnRawRecoveryAll.h"
#include "support/TestSupport.h"

using namespace prttest;

namespace {

struct TVolume {
    std::string Name;
    uint32_t Start = 0, Sectors = 0;
};

class MixedDiskTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        for (const char* tool : {"sfdisk", "mkfs.fat", "mmd", "mcopy", "mkntfs", "convert", "fsstat"})
            if (!qntest::HaveTool(tool)) return;
        RegisterClasses();
        InitializeAllRecognizers();
        Dir = new qntest::TempDir;
        qntest::RunOrFail("sh " +
                          qntest::ShellQuote(std::string(QN_SOURCE_DIR) + "/tests/engine/partitions/make_mixed_disk.sh") +
                          " " + qntest::ShellQuote(Dir->Path()) + " 2>&1");
        std::ifstream in(Dir->File("volumes.txt"));
        for (TVolume v; in >> v.Name >> v.Start >> v.Sectors;) Volumes.push_back(v);
    }
    static void TearDownTestSuite() {
        delete Dir;
        Dir = nullptr;
        Volumes.clear();
    }
    void SetUp() override {
        if (Dir == nullptr) GTEST_SKIP() << "needs sfdisk, mkfs.fat, mtools, mkntfs, convert and fsstat";
        ASSERT_EQ(Volumes.size(), 3u);
    }
    // The disk with its table and every volume's first boot sector zeroed.
    static Bytes WipedDisk() {
        Bytes disk = qntest::ReadFileBytes(Dir->File("mixed.img"));
        std::fill_n(disk.begin(), 512, 0);
        for (const TVolume& v : Volumes) std::fill_n(disk.begin() + long(v.Start) * 512, 512, 0);
        return disk;
    }
    static qntest::TempDir* Dir;
    static std::vector<TVolume> Volumes;
};
qntest::TempDir* MixedDiskTest::Dir = nullptr;
std::vector<TVolume> MixedDiskTest::Volumes;

// (start, sectors) of each volume testdisk's search lists, from its log.
std::vector<std::pair<uint32_t, uint32_t>> TestdiskVolumes(const Bytes& Disk) {
    qntest::TempDir work;
    qntest::WriteFileBytes(work.File("disk.img"), Disk);
    qntest::Run("cd " + qntest::ShellQuote(work.Path()) + " && TERM=dumb timeout 120 testdisk /log /cmd disk.img " +
                "partition_i386,analyze,search >/dev/null 2>&1");
    const Bytes log = qntest::ReadFileBytes(work.File("testdisk.log"));
    const std::string text(log.begin(), log.end());
    // The list after the last "interface_write()": " 1 * FAT32  C H S  C H S  size [label]".
    const size_t last = text.rfind("interface_write()");
    std::vector<std::pair<uint32_t, uint32_t>> out;
    if (last == std::string::npos) return out;
    std::istringstream lines(text.substr(last));
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line) && !line.empty()) {
        std::istringstream words(line);
        std::vector<uint32_t> numbers;
        for (std::string w; words >> w;)
            if (std::all_of(w.begin(), w.end(), ::isdigit)) numbers.push_back(uint32_t(std::stoul(w)));
        if (numbers.size() < 8) continue;  // the row number, two C H S triples, the size
        const uint32_t start = (numbers[1] * 255 + numbers[2]) * 63 + numbers[3] - 1;
        out.push_back({start, numbers[7]});
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(MixedDiskTest, TheBestLayerIsTheLostTableAndAgreesWithTestdisk) {
    const Bytes disk = WipedDisk();
    auto scan = NewStatic<TScanResult>();
    TMemoryStream64 stream(disk);
    scan->Scan(uint32_t(disk.size() / 512), 512, {7}, "disk", 0xF8, false, stream, true, true, {}, nullptr, {}, 0,
               0xFFFFFFFF);
    ASSERT_TRUE(scan->WholeDiskScanned());
    auto p = NewStatic<TPartitions>();
    p->SearchPartitions(scan.get(), false, true, false, true, true, false, true, true, false, false, false, false,
                        nullptr, nullptr, {});
    ASSERT_NE(p->PartitionsList(), nullptr);

    // The FAT16 volume has no copy of its boot sector: its data area and
    // FAT copies are found, its start and size are what the FAT layout rules
    // estimate from the FAT's capacity. The others come from their backup
    // boot sectors; an NTFS volume's partition holds one sector more than
    // its boot record counts (the backup boot sector).
    const TFATLayout fat16 = FsstatLayout(Dir->File("mixed.img"), Volumes[0].Start);
    std::vector<std::pair<uint32_t, uint32_t>> layer1;
    std::ostringstream all;
    bool sawFAT16 = false;
    for (int32_t i = 0; i < p->PartitionsList()->PartitionsCount(); ++i) {
        TSR_Partition* c = p->PartitionsList()->GetPartitions(i);
        all << "(" << c->ClassName() << " " << c->VolumeStart() << " " << c->VolumeSize() << " flags 0x" << std::hex
            << c->Flags() << std::dec << ") ";
        EXPECT_TRUE(c->GetParamsLocked());
        EXPECT_FALSE(c->GetSelected());
        if ((c->Flags() & PRT_LAYER1) == 0) continue;
        if (auto* f = dynamic_cast<TSR_FATPartition*>(c); f != nullptr && !f->GetHaveBootRecord()) {
            sawFAT16 = true;
            EXPECT_EQ(f->FSecondClust, fat16.SC);
            EXPECT_EQ(f->FSectPerClust, fat16.SPC);
            EXPECT_EQ(f->FFirstFat, fat16.FAT1);
            EXPECT_EQ(f->FSecondFat, fat16.FAT2);
            EXPECT_EQ(f->GetFileSystemStr(), "FAT 16");
            // The estimate ends past the volume (the FAT has room for more
            // clusters) and below the FAT32 volume.
            EXPECT_GE(c->VolumeStart() + c->VolumeSize(), Volumes[0].Start + Volumes[0].Sectors);
            EXPECT_LE(c->VolumeStart() + c->VolumeSize(), Volumes[1].Start);
            continue;
        }
        uint32_t sectors = c->VolumeSize();
        if (auto* n = dynamic_cast<TSR_NTFSPartition*>(c)) {
            EXPECT_EQ(c->VolumeSize(), n->FBoot.TotalSectors);
            sectors = uint32_t(n->FBoot.TotalSectors + 1);
        }
        layer1.push_back({c->VolumeStart(), sectors});
    }
    EXPECT_TRUE(sawFAT16) << all.str();
    std::sort(layer1.begin(), layer1.end());
    std::vector<std::pair<uint32_t, uint32_t>> made;
    for (size_t i = 1; i < Volumes.size(); ++i) made.push_back({Volumes[i].Start, Volumes[i].Sectors});
    EXPECT_EQ(layer1, made) << all.str();

    if (!qntest::HaveTool("testdisk")) return;
    // testdisk finds the FAT32 and NTFS volumes by their backup boot
    // sectors; a FAT16 volume has none, so it finds only those two. Every
    // volume it lists is one of the best layer's, at the same place and size.
    const auto peer = TestdiskVolumes(disk);
    ASSERT_FALSE(peer.empty());
    for (const auto& v : peer)
        EXPECT_NE(std::find(layer1.begin(), layer1.end(), v), layer1.end()) << v.first << " " << v.second;
}

}  // namespace
