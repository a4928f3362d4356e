// Partition-map walkers over images made by sfdisk, sgdisk, xorriso and a
// 4096-byte-sector GPT writer, presented as physical drives through the
// device map and compared with sleuthkit's mmls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <utility>

#include "EnumTestDisks.h"
#include "engine/drives/QnDrivesPartitions.h"
#include "support/TestSupport.h"

using enumtest::RunMmls;
using enumtest::TDeviceMapScope;
using enumtest::TMappedDisk;
using enumtest::TMmlsRow;

namespace {

using TExtent = std::pair<int64_t, int64_t>;  // start, length

std::string Source() { return QN_SOURCE_DIR; }

// Lays out one primary partition, an extended one and three logical drives, so that the walker has
// to follow a chain of three boot records.
void MakeMBR(const qntest::TempDir& Dir, const std::string& Image) {
    qntest::RunOrFail("truncate -s 64M " + qntest::ShellQuote(Image));
    // Each line is start, length, type in 512-byte sectors. The first partition ends at 2048 +
    // 20480 = 22528, where the extended one starts, and that one's empty length lets it take the
    // rest of the disk. The 2048 free sectors ahead of each logical drive (24576 + 8192 = 32768,
    // next start 34816) leave room for its boot record.
    const std::string script =
        "label: dos\n2048,20480,83\n22528,,5\n24576,8192,83\n34816,8192,c\n45056,8192,7\n";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // script before sfdisk reads it.
    std::ofstream(Dir.File("mbr.sfdisk")) << script;
    qntest::RunOrFail("sfdisk -q " + qntest::ShellQuote(Image) + " < " + qntest::ShellQuote(Dir.File("mbr.sfdisk")));
}

void MakeGPT512(const std::string& Image) {
    qntest::RunOrFail("truncate -s 64M " + qntest::ShellQuote(Image));
    // A start of 0 takes the first free aligned sector and an end of 0 the last usable one, so the
    // third partition fills what the first two leave.
    qntest::RunOrFail("sgdisk -n 1:2048:+10M -n 2:0:+20M -n 3:0:0 " + qntest::ShellQuote(Image) + " > /dev/null");
}

void MakeGPT4K(const std::string& Image) {
    // The three ranges touch (261 then 262, 1000 then 1001), so an error of one sector in a start
    // or a length shows up. With 4096-byte sectors, 128 entries of 128 bytes fill sectors 2 to 5,
    // which makes 6 the first one free for a partition.
    qntest::RunOrFail("python3 " + qntest::ShellQuote(Source() + "/tests/fixtures/drives/enum_gpt4k.py") + " " +
                      qntest::ShellQuote(Image) + " 4096 6:261 262:1000 1001:4089");
}

void MakeAPM(const qntest::TempDir& Dir, const std::string& Image) {
    qntest::RunOrFail("mkdir -p " + qntest::ShellQuote(Dir.File("tree")) + " && echo hello > " +
                      qntest::ShellQuote(Dir.File("tree/a.txt")));
    qntest::RunOrFail("xorriso -as mkisofs -quiet -hfsplus -o " + qntest::ShellQuote(Image) + " " +
                      qntest::ShellQuote(Dir.File("tree")) + " 2>&1");
}

// all_of is true for an empty range, hence the separate test that keeps a blank slot from counting
// as a number.
bool IsDigits(const std::string& s) { return !s.empty() && std::all_of(s.begin(), s.end(), ::isdigit); }

// The entries mmls lists that the walkers report for the scheme.
std::vector<TExtent> MmlsPartitions(const std::vector<TMmlsRow>& Rows, TSLPartitionScheme Scheme) {
    std::vector<TExtent> out;
    for (const TMmlsRow& r : Rows) {
        bool take = false;
        // For DOS tables mmls writes a partition's slot as table:entry, such as 000:001, while
        // extended entries have no such slot and are known by their description. Rows named
        // "Extended Table" stand for the boot records themselves; lacking the "(0x" they are not
        // taken.
        if (Scheme == psMBR) {
            // Partitions and every extended entry, links of the chain included.
            take = r.Slot.find(':') != std::string::npos || r.Description.find("Extended (0x") != std::string::npos;
        } else if (Scheme == psGPT) {
            // Drops the rows for headers, tables and unallocated space, whose slots are not plain
            // numbers.
            take = IsDigits(r.Slot);
        } else {
            // The map's own entry is not one of its partitions.
            take = IsDigits(r.Slot) && r.Description != "Apple_partition_map";
        }
        if (take) out.emplace_back(r.Start, r.Length);
    }
    // Extents() sorts the same way, so comparing the two lists ignores the order of reporting but
    // still notices a missing or doubled entry.
    std::sort(out.begin(), out.end());
    return out;
}

struct TWalkResult {
    bool Found = false;
    std::vector<TPartitionRecord> Records;
    std::vector<std::string> Log;

    // Keeps only start and length, which is what mmls can be compared on. The result must stay
    // sorted: the cyclic chain test runs a binary search on it.
    std::vector<TExtent> Extents() const {
        std::vector<TExtent> out;
        for (const auto& r : Records) out.emplace_back(r.Start, r.Count);
        std::sort(out.begin(), out.end());
        return out;
    }
    // Matches a part of a line, so callers can leave out the wording before and after the piece
    // they check.
    bool Logged(const std::string& Part) const {
        return std::any_of(Log.begin(), Log.end(), [&](const std::string& l) { return l.find(Part) != std::string::npos; });
    }
};

// Reads drive 0 of the device map, so a TDeviceMapScope has to be alive in the caller. Each call
// opens the disk anew with its own log, which lets a test patch the image between two walks under
// one map.
TWalkResult Walk(TSLPartitionScheme Scheme) {
    TWalkResult result;
    TMappedDisk disk(0, result.Log);
    // ASSERT_TRUE cannot be used in a function that returns a value, so the failure is recorded
    // here and the next line leaves with an empty result.
    EXPECT_TRUE(disk.IsOpen());
    if (!disk.IsOpen()) return result;
    auto collect = [&](const TPartitionRecord& p) {
        result.Records.push_back(p);
        // The tests expect the full list of partitions from this callback, so false has to mean
        // that the walk goes on.
        return false;
    };
    if (Scheme == psMBR) {
        result.Found = WalkMBRPartitions(disk.Disk(), collect);
    } else if (Scheme == psGPT) {
        TGPTHeaderInfo header;
        // GPT takes two steps: the header found here, primary or backup, tells WalkGPTEntries
        // where the entries are. Without one the entries are not walked and Records stays empty.
        result.Found = FindGPTHeader(disk.Disk(), header);
        if (result.Found) WalkGPTEntries(disk.Disk(), header, collect);
    } else {
        result.Found = WalkApplePartitionMap(disk.Disk(), collect);
    }
    return result;
}

void Patch(const std::string& Image, int64_t Offset, const std::vector<uint8_t>& Bytes) {
    // Opening for both reading and writing keeps the rest of the image; with std::ios::out alone
    // the file would be emptied first. The stream closes on return, so the next walk reads the new
    // bytes.
    std::fstream f(Image, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(Offset);
    f.write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
}

// Lowest byte first, as GPT stores its numbers: 131172, or 0x20064, becomes 64 00 02 00 in hex.
std::vector<uint8_t> LE32Bytes(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

// Name does two jobs: the test body chooses the image maker by it, and it becomes the suffix of
// the test's name. A new case therefore needs its own branch there and a unique name of letters,
// digits or underscores.
struct TMapCase {
    const char* Name;
    TSLPartitionScheme Scheme;
    uint32_t SectorSize;
};

class PartitionMapAgainstMmls : public ::testing::TestWithParam<TMapCase> {};

TEST_P(PartitionMapAgainstMmls, ListsTheSamePartitions) {
    QN_REQUIRE_TOOL("mmls");
    const TMapCase& c = GetParam();
    qntest::TempDir dir;
    const std::string image = dir.File("disk.img");
    const std::string name = c.Name;
    if (name == "mbr") MakeMBR(dir, image);
    if (name == "gpt512") MakeGPT512(image);
    if (name == "gpt4096") MakeGPT4K(image);
    if (name == "apm") MakeAPM(dir, image);
    // mmls assumes 512-byte sectors for an image file, so only the 4096 case hands it a size.
    // Starts and lengths then count sectors of the same size on both sides.
    const std::vector<TExtent> expected = MmlsPartitions(RunMmls(image, c.SectorSize == 4096 ? 4096 : 0), c.Scheme);
    // Without this an image that failed to get its table could pass, an empty list being equal to
    // an empty walk.
    ASSERT_GE(expected.size(), 3u);

    TDeviceMapScope map(dir, {"drive 0 " + image + " sector=" + std::to_string(c.SectorSize)});
    const TWalkResult got = Walk(c.Scheme);
    EXPECT_TRUE(got.Found);
    EXPECT_EQ(got.Extents(), expected);
    // Ties the log to the records: the number, start and size in the line must be those handed to
    // the callback.
    for (const TPartitionRecord& r : got.Records) {
        EXPECT_TRUE(got.Logged("Record " + std::to_string(r.RecordNo) + " recognized. Start: " +
                               std::to_string(r.Start) + "; size: " + std::to_string(r.Count)));
    }
}

INSTANTIATE_TEST_SUITE_P(Maps, PartitionMapAgainstMmls,
                         ::testing::Values(TMapCase{"mbr", psMBR, 512}, TMapCase{"gpt512", psGPT, 512},
                                           TMapCase{"gpt4096", psGPT, 4096}, TMapCase{"apm", psApplePM, 512}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(MBRWalk, NumbersLogicalDrivesByTheirBootRecord) {
    qntest::TempDir dir;
    const std::string image = dir.File("disk.img");
    MakeMBR(dir, image);
    TDeviceMapScope map(dir, {"drive 0 " + image});
    const TWalkResult got = Walk(psMBR);
    std::vector<std::pair<int64_t, int32_t>> numbers;  // start, record
    for (const auto& r : got.Records) {
        // The extended entry of the MBR and the links between boot records are reported as well;
        // leaving out type 05 keeps the four real partitions.
        if (r.Type != 0x05) numbers.emplace_back(r.Start, r.RecordNo);
    }
    // The numbers fit four slots per table: 1 to 4 in the MBR, 5 to 8 in the first boot record,
    // then 9 and 13 for the first slots of the next two. The list is not sorted, so the order of
    // reporting is checked too.
    const std::vector<std::pair<int64_t, int32_t>> expected = {{2048, 1}, {24576, 5}, {34816, 9}, {45056, 13}};
    EXPECT_EQ(numbers, expected);
}

TEST(MBRWalk, ExcludedTypesAndATablelessDisk) {
    qntest::TempDir dir;
    const std::string image = dir.File("disk.img");
    qntest::RunOrFail("truncate -s 8M " + qntest::ShellQuote(image));
    // Three neighbouring partitions that differ in type. Only the last, type 83 at sector 6144,
    // may come back; 42 and ee must yield no record, nor turn the result into a whole-disk one.
    std::ofstream(dir.File("s")) << "label: dos\n2048,2048,42\n4096,2048,ee\n6144,2048,83\n";
    qntest::RunOrFail("sfdisk -q " + qntest::ShellQuote(image) + " < " + qntest::ShellQuote(dir.File("s")));
    {
        // This scope ends with the block, so the map is gone before the one for the blank image is
        // set up.
        TDeviceMapScope map(dir, {"drive 0 " + image});
        const TWalkResult got = Walk(psMBR);
        ASSERT_EQ(got.Records.size(), 1u);
        EXPECT_EQ(got.Records[0].Start, 6144);
    }
    // No table: the whole disk is offered once, as scheme psUnknown.
    const std::string blank = dir.File("blank.img");
    qntest::RunOrFail("truncate -s 1M " + qntest::ShellQuote(blank));
    TDeviceMapScope map(dir, {"drive 0 " + blank});
    const TWalkResult got = Walk(psMBR);
    ASSERT_EQ(got.Records.size(), 1u);
    EXPECT_EQ(got.Records[0].Scheme, psUnknown);
    // 1 MiB in 512-byte sectors, the whole image.
    EXPECT_EQ(got.Records[0].Count, 2048);
}

// A disk whose table was written for a larger one (an image cut short): the
// partitions mmls lists are offered as far as they lie on the disk, one
// starting past the end is left out. A sector whose entries do not look like
// a table's still counts as no table.
TEST(MBRWalk, TableOfALargerDiskGivesWhatLiesOnTheDisk) {
    QN_REQUIRE_TOOL("mmls");
    qntest::TempDir dir;
    const std::string image = dir.File("disk.img");
    qntest::RunOrFail("truncate -s 64M " + qntest::ShellQuote(image));
    // Four primaries without gaps: 2048 + 20480 = 22528, + 4096 = 26624, + 20480 = 47104, and the
    // last runs to the end of the 64 MiB. The table is written at full size and the image is cut
    // only afterwards.
    std::ofstream(dir.File("s")) << "label: dos\n2048,20480,6\n22528,4096,1\n26624,20480,7\n47104,,c\n";
    qntest::RunOrFail("sfdisk -q " + qntest::ShellQuote(image) + " < " + qntest::ShellQuote(dir.File("s")));
    constexpr int64_t kept = 40960;  // 20 MiB: cuts the third partition, the fourth lies past the end
    qntest::RunOrFail("truncate -s " + std::to_string(kept * 512) + " " + qntest::ShellQuote(image));
    std::vector<TExtent> expected;
    for (const TExtent& e : MmlsPartitions(RunMmls(image), psMBR))
        if (e.first < kept) expected.emplace_back(e.first, std::min(e.second, kept - e.first));
    // Pins the derived list to fixed numbers, the third partition keeping 40960 - 26624 = 14336
    // sectors, so that odd mmls output cannot quietly change what is tested.
    ASSERT_EQ(expected, (std::vector<TExtent>{{2048, 20480}, {22528, 4096}, {26624, kept - 26624}}));
    {
        TDeviceMapScope map(dir, {"drive 0 " + image});
        const TWalkResult got = Walk(psMBR);
        EXPECT_TRUE(got.Found);
        EXPECT_EQ(got.Extents(), expected);
        for (const TPartitionRecord& r : got.Records) EXPECT_EQ(r.Scheme, psMBR);
        EXPECT_TRUE(got.Logged("Partition table at sector 0 describes a disk larger than this one (40960 sectors)"));
        EXPECT_TRUE(got.Logged("Record 3 runs past the end of the disk; cut to " + std::to_string(kept - 26624) +
                               " sectors"));
        EXPECT_TRUE(got.Logged("Record 4 starts past the end of the disk; not read"));
    }
    // Each variant breaks one condition. The first keeps all 40960 sectors, where two partitions
    // still fit whole, so the boot indicator alone decides. In the second, 10000 sectors end
    // inside the first partition (2048 to 22527), so not one fits.
    struct {
        const char* Name;
        std::vector<uint8_t> BootIndicator;  // of the second entry; none: left as it is
        int64_t Sectors;
    } notTables[] = {
        {"a boot indicator other than 00h and 80h", {0x12}, kept},
        {"no partition wholly on the disk", {}, 10000},
    };
    for (const auto& c : notTables) {
        SCOPED_TRACE(c.Name);
        const std::string copy = dir.File("copy.img");
        // Starts again from the unpatched image each time, so the byte changed for one variant
        // does not reach the next.
        qntest::RunOrFail("head -c " + std::to_string(c.Sectors * 512) + " " + qntest::ShellQuote(image) + " > " +
                          qntest::ShellQuote(copy));
        // The table begins at byte 446 with 16-byte entries, so 462 is the first byte of the
        // second entry, its boot indicator.
        if (!c.BootIndicator.empty()) Patch(copy, 446 + 16, c.BootIndicator);
        TDeviceMapScope map(dir, {"drive 0 " + copy});
        const TWalkResult got = Walk(psMBR);
        ASSERT_EQ(got.Records.size(), 1u);
        EXPECT_EQ(got.Records[0].Scheme, psUnknown);
        EXPECT_EQ(got.Records[0].Count, c.Sectors);
    }
}

TEST(MBRWalk, CyclicExtendedChainStopsWithALogLine) {
    QN_REQUIRE_TOOL("mmls");
    qntest::TempDir dir;
    const std::string image = dir.File("disk.img");
    MakeMBR(dir, image);
    const std::vector<TMmlsRow> rows = RunMmls(image);
    // Taken before the link is patched, while mmls still sees a chain that ends.
    const std::vector<TExtent> before = MmlsPartitions(rows, psMBR);
    std::vector<int64_t> tables;
    // One boot record per logical drive is expected, in the order mmls lists them: front() is the
    // first of the chain, back() the one whose link slot gets overwritten.
    for (const TMmlsRow& r : rows) {
        if (r.Description.rfind("Extended Table", 0) == 0) tables.push_back(r.Start);
    }
    ASSERT_EQ(tables.size(), 3u);
    // The last boot record links back to the first one (offset 0 from the base).
    Patch(image, tables.back() * 512 + 446 + 16, {0, 0, 0, 0, 0x05, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0});

    TDeviceMapScope map(dir, {"drive 0 " + image});
    const TWalkResult got = Walk(psMBR);
    EXPECT_TRUE(got.Found);
    EXPECT_TRUE(got.Logged("Extended partition chain leads back to sector " + std::to_string(tables.front())));
    const std::vector<TExtent> extents = got.Extents();
    // Only asks that the old entries are all still there. The patched link is itself an extended
    // entry and may be reported as one more, so equality would be too strict.
    for (const TExtent& e : before) EXPECT_TRUE(std::binary_search(extents.begin(), extents.end(), e)) << e.first;
}

TEST(GPTWalk, EntryArrayPastTheDiskFallsBackToTheBackupHeader) {
    QN_REQUIRE_TOOL("mmls");
    qntest::TempDir dir;
    const std::string image = dir.File("disk.img");
    MakeGPT512(image);
    const std::vector<TExtent> expected = MmlsPartitions(RunMmls(image), psGPT);
    // 2048 sectors to the MiB gives 131072, the last being 131071, where the backup header lies.
    const int64_t sectors = 64 * 2048;
    // Byte 72 of the header holds the first sector of the entry array. It becomes 131172, a
    // hundred sectors past the end; the upper half of the 64-bit field is already zero for a disk
    // this small.
    Patch(image, 512 + 72, LE32Bytes(static_cast<uint32_t>(sectors + 100)));

    TDeviceMapScope map(dir, {"drive 0 " + image});
    {
        const TWalkResult got = Walk(psGPT);
        EXPECT_TRUE(got.Found);
        EXPECT_TRUE(got.Logged("GPT header at sector 1 not valid"));
        EXPECT_EQ(got.Extents(), expected);
    }
    // With the backup damaged the same way nothing is listed, and both are logged.
    Patch(image, (sectors - 1) * 512 + 72, LE32Bytes(static_cast<uint32_t>(sectors + 100)));
    const TWalkResult got = Walk(psGPT);
    EXPECT_FALSE(got.Found);
    EXPECT_TRUE(got.Logged("GPT header at sector " + std::to_string(sectors - 1) + " not valid"));
    EXPECT_TRUE(got.Records.empty());
}

TEST(GPTWalk, AnArrayThatRunsPastTheEndIsReadUpToTheEnd) {
    constexpr int64_t kSectors = 1000;
    std::vector<uint8_t> disk(kSectors * 512, 0);
    // Header at 1: 128 entries (4 sectors) from sector 998 of a 1000-sector disk.
    uint8_t* h = disk.data() + 512;
    std::memcpy(h, "EFI PART", 8);
    // memcpy writes in host byte order, which equals the GPT's own on a little-endian machine, and
    // does not mind unaligned addresses.
    auto put32 = [](uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); };
    auto put64 = [](uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); };
    put32(h + 12, 92);
    put64(h + 24, 1);
    put64(h + 32, 999);
    put64(h + 40, 34);
    put64(h + 48, 990);
    // 128 entries of 128 bytes are 16384 bytes, or 32 sectors, so the array would reach from 998
    // to 1029. Only 998 and 999 exist, which leaves eight entries to read. The checksum fields
    // stay zero, and the header is still expected to be accepted.
    put64(h + 72, 998);
    put32(h + 80, 128);
    put32(h + 84, 128);
    // The last sector is inclusive, hence the count of 50 - 40 + 1 = 11 below. The type GUID stays
    // zero, yet the entry has to be reported.
    put64(disk.data() + 998 * 512 + 32, 40);  // one entry: sectors 40..50
    put64(disk.data() + 998 * 512 + 40, 50);
    std::vector<std::string> log;
    TPartitionDisk d;
    d.SectorsCount = kSectors;
    // Serves sectors from memory, one per call, with no device map involved. Refusing those
    // outside the disk keeps the copy within the vector.
    d.Read = [&](int64_t s, void* b) {
        if (s < 0 || s >= kSectors) return false;
        std::memcpy(b, disk.data() + s * 512, 512);
        return true;
    };
    d.Log = [&](const std::string& l) { log.push_back(l); };
    TGPTHeaderInfo header;
    ASSERT_TRUE(FindGPTHeader(d, header));
    std::vector<TPartitionRecord> found;
    WalkGPTEntries(d, header, [&](const TPartitionRecord& p) {
        found.push_back(p);
        return false;
    });
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].Start, 40);
    EXPECT_EQ(found[0].Count, 11);
    EXPECT_NE(std::find(log.begin(), log.end(), "GPT entry array runs past the end of the disk; read up to the end"),
              log.end());
}

TEST(APMWalk, EntryCountsOfZeroAndAboveTheLimit) {
    QN_REQUIRE_TOOL("mmls");
    qntest::TempDir dir;
    const std::string image = dir.File("disk.img");
    MakeAPM(dir, image);
    // Read before the count is patched, so mmls sees the map as xorriso wrote it.
    const std::vector<TExtent> expected = MmlsPartitions(RunMmls(image), psApplePM);
    // Large enough that 65535 entries would fit on the disk.
    qntest::RunOrFail("truncate -s 64M " + qntest::ShellQuote(image));
    TDeviceMapScope map(dir, {"drive 0 " + image});

    // The entry count is a big-endian number at byte 4 of the first map entry, which sits in
    // sector 1. With 131072 sectors on the disk, it is the limit of 128 and not the disk's end
    // that stops the walk.
    Patch(image, 512 + 4, {0, 0, 0xFF, 0xFF});
    {
        const TWalkResult got = Walk(psApplePM);
        EXPECT_TRUE(got.Found);
        EXPECT_TRUE(got.Logged("Apple partition map announces 65535 entries; 128 read"));
        EXPECT_EQ(got.Extents(), expected);
    }
    // A count of zero makes the first entry invalid, so no map is found at all.
    Patch(image, 512 + 4, {0, 0, 0, 0});
    const TWalkResult got = Walk(psApplePM);
    EXPECT_FALSE(got.Found);
    EXPECT_TRUE(got.Logged("Apple partition map entry at sector 1 not valid"));
}

TEST(APMWalk, MapTypeSpellings) {
    auto type = [](const char* t) {
        // A zeroed 32-byte buffer like the type field of a map entry; the names used here are
        // shorter, so a terminator remains. The accepted spellings include a misspelt one, but the
        // all-lower-case name is refused, so ignoring case would be wrong.
        char buf[32] = {};
        std::strncpy(buf, t, sizeof buf);
        return IsApplePartitionMapType(buf);
    };
    EXPECT_TRUE(type("Apple_partition_map"));
    EXPECT_TRUE(type("Apple_Partition_Map"));
    EXPECT_TRUE(type("Apple_patition_map"));
    EXPECT_FALSE(type("apple_partition_map"));
    EXPECT_FALSE(type("Apple_HFS"));
}

}  // namespace
