// The FAT boot-sector probe on the volumes mkfs.fat writes into the
// partitions of an sfdisk disk, typed as sleuthkit's fsstat types them and
// placed where mmls lists them; boot sectors changed field by field; and
// hostile sectors.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "RavelcoreTestSupport.h"
#include "ravelcore/FatFileSystem.h"

using namespace ravelcore;

namespace {

struct TPartition {
    // Both are counted in 512-byte sectors, as mmls prints them.
    uint64_t start, length;
    std::string fsstatType;
};

class FatProbe : public testing::Test {
protected:
    // The disk is built once for all tests of the suite. If a tool is missing, Dir stays null, and
    // that is what the tests look at to skip themselves.
    static void SetUpTestSuite() {
        for (const char* tool : {"sfdisk", "mkfs.fat", "mcopy", "mmls", "fsstat"})
            if (!qntest::HaveTool(tool)) return;
        Dir = std::make_unique<qntest::TempDir>();
        const std::string disk = qntest::ShellQuote(Dir->File("disk.img"));
        const std::string file = qntest::ShellQuote(Dir->File("a.txt"));
        // The partitions follow each other without a gap: 2048 + 8192 = 10240 and 10240 + 65536 =
        // 75776. mkfs.fat takes its size in blocks of 1024 bytes, so 4096 blocks fill the 8192
        // sectors of the first one. One sector per cluster gives the third volume enough clusters
        // to count as FAT32.
        qntest::RunOrFail("truncate -s 80M " + disk + " && printf 'label: dos\\nstart=2048, size=8192, type=1\\n"
                          "start=10240, size=65536, type=6\\nstart=75776, size=81920, type=c\\n' | sfdisk -q " + disk +
                          " && mkfs.fat -F 12 --offset 2048 " + disk + " 4096 && mkfs.fat -F 16 --offset 10240 " + disk +
                          " 32768 && mkfs.fat -F 32 -s 1 --offset 75776 " + disk + " 40960 && echo data > " + file);
        // mcopy wants the offset after "@@" in bytes, so sector 2048 becomes 1048576.
        for (uint64_t offset : {2048, 10240, 75776})
            qntest::RunOrFail("MTOOLS_SKIP_CHECK=1 mcopy -i " + disk + "@@" + std::to_string(offset * 512) + " " + file +
                              " ::a.txt");
        // Slot rows of mmls: "002:  000:000   0000002048   0000010239   0000008192   DOS FAT12 (0x01)".
        const std::string table = qntest::RunOrFail("mmls " + disk);
        // Captures the start and the length and passes over the end between them. Rows for the
        // table itself and for unallocated space have no "000:000" slot and do not match.
        const std::regex row(R"(\d+:\s+\d+:\d+\s+(\d+)\s+\d+\s+(\d+)\s)");
        for (std::sregex_iterator it(table.begin(), table.end(), row), end; it != end; ++it) {
            TPartition p{std::stoull((*it)[1]), std::stoull((*it)[2]), ""};
            const std::string stat = qntest::RunOrFail("fsstat -o " + std::to_string(p.start) + " " + disk);
            // The match refers into stat, so stat has to stay a named variable until type[1] has
            // been copied.
            std::smatch type;
            if (std::regex_search(stat, type, std::regex(R"(File System Type: (FAT\d+))"))) p.fsstatType = type[1];
            Partitions.push_back(p);
        }
        Disk = qntest::ReadFileBytes(Dir->File("disk.img"));
    }
    static void TearDownTestSuite() { Dir.reset(); }

    // Returns 2048 bytes, more than the one sector, because the probe is also called with a
    // 2048-byte buffer. The sector must lie at least that far before the end of the image.
    static std::vector<uint8_t> BootSectorAt(uint64_t sector) {
        return std::vector<uint8_t>(Disk.begin() + sector * 512, Disk.begin() + sector * 512 + 2048);
    }

    static inline std::unique_ptr<qntest::TempDir> Dir;
    static inline std::vector<TPartition> Partitions;
    static inline std::vector<uint8_t> Disk;
};

const char* TypeName(int32_t type) {
    return type == FAT_TYPE_12 ? "FAT12" : type == FAT_TYPE_16 ? "FAT16" : type == FAT_TYPE_32 ? "FAT32" : "none";
}

TEST_F(FatProbe, RealVolumesAreTypedAndPlacedAsSleuthkitSees) {
    if (!Dir) GTEST_SKIP() << "needs sfdisk, mkfs.fat, mtools and sleuthkit";
    // Without this count an empty or misread mmls table would let the loop below pass without
    // checking a volume.
    ASSERT_EQ(Partitions.size(), 3u);
    CFileSystemKinds kinds;
    // The FAT kind has to be registered before the list can create an object of it.
    RegisterFatFileSystem(kinds);
    CFileSystemList list(kinds);
    for (const TPartition& p : Partitions) {
        std::vector<uint8_t> boot = BootSectorAt(p.start);
        ASSERT_TRUE(IsFatBootSector(boot.data(), 2048, 512)) << p.start;
        int32_t type = 0;
        ASSERT_TRUE(GetFatType(boot.data(), type));
        EXPECT_EQ(TypeName(type), p.fsstatType) << p.start;

        CFileSystemObject* fs = nullptr;
        int32_t id = 0;
        ASSERT_TRUE(list.CreateFileSystem(FS_TYPE_FAT, id, fs));
        uint64_t position = p.start;
        // False is the expected answer even for these good volumes; the extent is nevertheless
        // known afterwards, as the next checks show.
        EXPECT_FALSE(fs->LoadFileSystem(&position, boot.data(), 2048, 512));
        uint64_t first = 0, length = 0;
        EXPECT_TRUE(fs->GetExtent(first, length));
        EXPECT_EQ(first, p.start);
        // The length equals the partition's because each volume was made to fill its partition
        // exactly.
        EXPECT_EQ(length, p.length);
    }
    std::vector<std::string> types;
    for (const TPartition& p : Partitions) types.push_back(p.fsstatType);
    EXPECT_EQ(types, (std::vector<std::string>{"FAT12", "FAT16", "FAT32"}));
}

// Stores the low byte first, the order of FAT fields on disk. Writing byte by byte also allows odd
// offsets such as 0x0B.
void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    Put16(b, at, static_cast<uint16_t>(v));
    Put16(b, at + 2, static_cast<uint16_t>(v >> 16));
}

// The FAT16 volume's boot sector with 512-byte sectors, one sector per
// cluster, one reserved sector, two FATs of 300 sectors and 512 root entries
// (32 sectors), laid out for the given number of data clusters.
void SetDataClusters(std::vector<uint8_t>& b, uint32_t clusters) {
    Put16(b, 0x0B, 512);
    b[0x0D] = 1;
    Put16(b, 0x0E, 1);
    b[0x10] = 2;
    Put16(b, 0x11, 512);
    Put16(b, 0x16, 300);
    // The fixed areas take 1 + 600 + 32 = 633 sectors, so 4084 clusters make 4717 sectors and
    // 65524 make 66157.
    const uint32_t total = 1 + 2 * 300 + 32 + clusters;
    // Only one of the two total fields is filled. 4717 fits in the 16-bit one; 66157 does not, so
    // that field becomes 0 and the 32-bit one holds the count.
    Put16(b, 0x13, total < 0x10000 ? static_cast<uint16_t>(total) : 0);
    Put32(b, 0x20, total < 0x10000 ? 0 : total);
}

TEST_F(FatProbe, FieldsOfABootSector) {
    if (!Dir) GTEST_SKIP() << "needs sfdisk, mkfs.fat, mtools and sleuthkit";
    // The FAT16 volume, the second partition of the disk.
    const std::vector<uint8_t> base = BootSectorAt(Partitions.at(1).start);
    // Each case changes its own copy of the good sector, so a refusal can be put down to that
    // change. The last four cases sit on the limits: 4085 clusters is the first FAT16 count and
    // 65525 the first FAT32 count. The label at 0x36 is not changed there, so the type must come
    // from the count and not from the label.
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> change;
        bool accepted;
        int32_t type;
    } cases[] = {
        {"as made", [](auto&) {}, true, FAT_TYPE_16},
        {"one FAT", [](auto& b) { b[0x10] = 1; }, false, 0},
        {"media 0xF5", [](auto& b) { b[0x15] = 0xF5; }, false, 0},
        {"media 0xF0", [](auto& b) { b[0x15] = 0xF0; }, true, FAT_TYPE_16},
        {"OEM byte 0x80", [](auto& b) { b[5] = 0x80; }, false, 0},
        {"jump E9", [](auto& b) { b[0] = 0xE9, b[2] = 0; }, true, FAT_TYPE_16},
        {"jump EB without 90", [](auto& b) { b[2] = 0; }, false, 0},
        {"no signature", [](auto& b) { b[0x1FE] = 0; }, false, 0},
        {"no label", [](auto& b) { std::memcpy(&b[0x36], "NOFAT   ", 8); }, false, 0},
        {"label FAT", [](auto& b) { std::memcpy(&b[0x36], "FAT     ", 8); }, true, FAT_TYPE_16},
        {"bytes per sector 0", [](auto& b) { Put16(b, 0x0B, 0); }, false, 0},
        {"bytes per sector 768", [](auto& b) { Put16(b, 0x0B, 768); }, false, 0},
        {"sectors per cluster 0", [](auto& b) { b[0x0D] = 0; }, false, 0},
        {"sectors per cluster 3", [](auto& b) { b[0x0D] = 3; }, false, 0},
        {"no total sectors", [](auto& b) { Put16(b, 0x13, 0), Put32(b, 0x20, 0); }, false, 0},
        {"reserved area beyond the volume", [](auto& b) { Put16(b, 0x0E, 0xFFFF); }, false, 0},
        {"FATs beyond the volume", [](auto& b) { Put16(b, 0x16, 0), Put32(b, 0x24, 0xFFFFFFFF); }, false, 0},
        {"4084 clusters", [](auto& b) { SetDataClusters(b, 4084); }, true, FAT_TYPE_12},
        {"4085 clusters", [](auto& b) { SetDataClusters(b, 4085); }, true, FAT_TYPE_16},
        {"65524 clusters", [](auto& b) { SetDataClusters(b, 65524); }, true, FAT_TYPE_16},
        {"65525 clusters", [](auto& b) { SetDataClusters(b, 65525); }, true, FAT_TYPE_32},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> b = base;
        c.change(b);
        EXPECT_EQ(IsFatBootSector(b.data(), 512, 512), c.accepted) << c.what;
        // Starts at a value that is no FAT type, so an untouched result cannot pass for a right
        // one. For a refused sector the type is not checked, as GetFatType may be called on it
        // without a promise about the answer.
        int32_t type = -1;
        const bool typed = GetFatType(b.data(), type);
        if (c.accepted) {
            EXPECT_TRUE(typed) << c.what;
            EXPECT_EQ(type, c.type) << c.what;
        }
    }
    // A sector size below 512, a buffer shorter than a sector, no buffer.
    EXPECT_FALSE(IsFatBootSector(base.data(), 512, 256));
    EXPECT_FALSE(IsFatBootSector(base.data(), 511, 512));
    EXPECT_FALSE(IsFatBootSector(nullptr, 512, 512));
    // A refused call must still overwrite the result with 0 and not leave the 5 behind.
    int32_t type = 5;
    EXPECT_FALSE(GetFatType(nullptr, type));
    EXPECT_EQ(type, 0);
}

TEST(FatProbeHostile, RandomSectorsAreRefusedWithoutFault) {
    int accepted = 0;
    for (uint32_t seed = 0; seed < 2000; ++seed) {
        std::vector<uint8_t> b = qntest::RandomBytes(512, seed);
        // Every second sector gets a valid signature and jump, so that the probe goes on to the
        // random fields behind these first checks.
        if (seed % 2) b[0x1FE] = 0x55, b[0x1FF] = 0xAA, b[0] = 0xEB, b[2] = 0x90;
        int32_t type = 0;
        // The answer does not matter here; the call only has to get through random fields, such as
        // zero divisors, without a fault. The seeds make each sector repeatable.
        GetFatType(b.data(), type);
        accepted += IsFatBootSector(b.data(), 512, 512);
    }
    EXPECT_EQ(accepted, 0);
}

}  // namespace
