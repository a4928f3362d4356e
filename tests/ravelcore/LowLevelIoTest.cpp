// The virtual volume over single drives, mirrors and stripes: arrays
// written by the reference striper read back byte for byte, the piece and
// cache rules seen through the read observer, the failures reported.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/CodePages.h"
#include "platform/Devices.h"
#include "ravelcore/RavelcoreApi.h"
#include "RaidVolumeTestSupport.h"

namespace {

using namespace ravelcore;
using namespace ravelcoretest;

// The tests drive the one volume object of the adapter state and check both the bytes it returns
// and the drive reads behind them. Drives are plain files named in a device map, and a read
// observer stores each read as a TRead, whose result is the byte count or -1 for a failed read.
// The order is fixed: map the drives, install a configuration, then read. Installing empties the
// list of reads, so an expectation counts from the last Install or explicit clear.
struct TRead {
    uint32_t drive;
    int64_t position, count, result;
    bool operator==(const TRead&) const = default;
};

class LowLevelIoTest : public RavelcoreFolderTest {
protected:
    // The volume belongs to the adapter state and not to the fixture, so the observer is set for
    // each test: it captures this fixture and appends to its m_reads.
    void SetUp() override {
        RavelcoreFolderTest::SetUp();
        RavelcoreLoad();
        Volume().SetReadObserver([this](uint32_t d, int64_t p, int64_t n, int64_t r) { m_reads.push_back({d, p, n, r}); });
    }
    // The variable belongs to the whole process; left set, it would name a map in this test's
    // folder to whatever runs next.
    void TearDown() override {
        unsetenv("QN_DEVICE_MAP");
        RavelcoreFolderTest::TearDown();
    }
    static CLowLevelIo& Volume() { return AdapterState().volume; }
    // The second parameter is the answer expected from InitRaidWithConfig, false for a refused
    // configuration. The reads are cleared last, so nothing from an earlier configuration reaches
    // the next expectation. A failed ASSERT here leaves only this helper, and the calling test
    // goes on.
    void Install(const tag_raidconfig& config, bool expected = true) {
        ASSERT_EQ(Volume().InitRaidWithConfig(1, config), expected);
        m_reads.clear();
    }
    // A map of plain image files (sparse, of the given bytes) as drives 0 ..
    void MapImages(const std::vector<std::pair<int64_t, std::string>>& drives) {
        // One line per drive: its number, the file and the options, for example "bad=100-163" for
        // unreadable sectors. An empty option string leaves a plain drive.
        std::string map;
        for (size_t i = 0; i < drives.size(); ++i) {
            const std::string file = m_dir.File("d" + std::to_string(i));
            // Opening in append mode creates a file that does not exist yet without emptying one
            // that does; truncate then sets the exact size. The added part is a hole that reads as
            // zeros and takes next to no disk space, which is what lets ArraySizes use drives of
            // 500 GB.
            std::ofstream(file, std::ios::app).close();
            EXPECT_EQ(::truncate(file.c_str(), drives[i].first), 0);
            map += "drive " + std::to_string(i) + " " + file + " " + drives[i].second + "\n";
        }
        // The temporary stream closes at the end of the statement, so the map is complete on disk
        // before the drives are listed.
        std::ofstream(m_dir.File("devices.map")) << map;
        // Must come before InitDrivesList, which fills the slots from the drives this map names.
        setenv("QN_DEVICE_MAP", m_dir.File("devices.map").c_str(), 1);
        ASSERT_TRUE(InitDrivesList(1, AdapterState().driveSlots));
        ASSERT_TRUE(FillInDrivesInfo(1, AdapterState().driveSlots));
    }
    // Reads in the order in which the volume issued them; the comparisons depend on that order.
    std::vector<TRead> m_reads;
};

// Strip sizes are in bytes here, while the reads count sectors of 512 bytes: a strip of 65536 is
// 128 sectors. Start offsets and lengths are left for the test to set.
tag_raidconfig Config(uint32_t level, uint32_t members, uint32_t strip, uint32_t type = 2) {
    tag_raidconfig c;
    c.level = level;
    c.type = type;
    c.memberCount = members;
    c.stripSize = strip;
    // Bounded by the member array as well as by the count, so a test can ask for 33 members: the
    // count is stored as given and only entries that exist are filled.
    for (uint32_t i = 0; i < members && i < RAID_MEMBERS; ++i) {
        // Drive ids count from 1 and slots from 0: member 0 gets id 1, which is slot 0 and the
        // file "d0".
        c.members[i].driveId = i + 1;
        // State 1 marks a member that may be read; the mirror test sets 2 to have one passed over.
        c.members[i].state = 1;
    }
    return c;
}

TEST_F(LowLevelIoTest, StripedArraysReadAsTheVolume) {
    if (!HaveRaidTools()) GTEST_SKIP() << "needs mkntfs and python3";
    const auto& image = RaidSourceImage();
    // 32 MiB are 65536 sectors of 512 bytes, the same number that is passed to WriteArray below.
    ASSERT_EQ(image.size(), 32u << 20);
    const std::vector<TArrayCase> cases = {
        {"raid0", 2, 8, 1, {0, 3}, {1, 0}, {1, 0}},
        {"raid0", 2, 128, 1, {5, 0}, {0, 1}, {0, 1}},
        {"raid0", 2, 2048, 1, {0, 0}, {1, 0}, {0, 1}},
        {"raid0", 3, 8, 1, {1, 0, 2}, {2, 0, 1}, {1, 2, 0}},
        {"raid0", 3, 128, 1, {0, 7, 0}, {1, 2, 0}, {2, 0, 1}},
        {"raid0", 3, 2048, 1, {4, 0, 0}, {0, 1, 2}, {0, 2, 1}},
        {"raid0", 4, 8, 1, {0, 1, 2, 3}, {3, 1, 0, 2}, {2, 3, 1, 0}},
        {"raid0", 4, 128, 1, {9, 0, 0, 1}, {2, 3, 1, 0}, {0, 1, 3, 2}},
        {"raid0", 4, 2048, 1, {0, 0, 6, 0}, {1, 0, 3, 2}, {3, 2, 0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.members) + " members, strips of " + std::to_string(c.stripeSectors));
        // Declared inside the loop, so the files of one array are removed before the next is
        // written.
        qntest::TempDir dir;
        WriteArray(dir, c, 65536);
        Install(ArrayConfig(c, 1));
        // Every member counts with its 65536 sectors: three members give 3 * 32 MiB = 96 MiB.
        EXPECT_EQ(Volume().GetArraySize(), int64_t(65536) * 512 * c.members);
        // 7 divides none of the strip sizes of 8, 128 and 2048 sectors, so requests of that length
        // meet the strip ends at shifting offsets, which requests of 2048 or 1 sectors do not.
        for (uint64_t request : {2048u, 7u, 1u}) ExpectArrayReads(Volume(), image, request);
    }
    {
        SCOPED_TRACE("one member on a drive of 4096-byte sectors");
        const TArrayCase c{"raid0", 3, 128, 1, {1, 0, 8}, {1, 2, 0}, {0, 1, 2}};
        qntest::TempDir dir;
        WriteArray(dir, c, 65536, {"", "sector=4096"});
        Install(ArrayConfig(c, 1));
        // 7 sectors are 3,584 bytes, no multiple of the 4,096-byte sectors of the second drive, so
        // requests also start and end inside one of its sectors.
        for (uint64_t request : {2048u, 7u}) ExpectArrayReads(Volume(), image, request);
        bool wide = false;
        // Proves that the drive with the wide sectors was really read; the data comparison alone
        // does not show which drives took part.
        for (const TRead& r : m_reads) wide |= r.drive == 2;
        EXPECT_TRUE(wide);
    }
}

// Strips alternate between two members, and each miss reads a full cache block from the position
// of the piece asked for. The positions in m_reads therefore show which pieces hit and which
// missed.
TEST_F(LowLevelIoTest, PiecesAndTheBlockCache) {
    MapImages({{32 << 20, ""}, {32 << 20, ""}});
    tag_raidconfig c = Config(1, 2, 65536);
    // Gives the two members different positions for the same row, so that a start offset applied
    // to the wrong member, or twice, changes the expected reads.
    c.members[1].startOffset = 4096;
    Install(c);
    std::vector<uint8_t> buffer(1 << 20);
    const int64_t block = CSectorCache::BLOCK_SIZE;
    // A read across a strip end: 512 bytes of member 0, 3,584 of member 1.
    ASSERT_TRUE(Volume().ReadSectors(0, 127, 8, buffer.data(), buffer.size()));
    // Sector 127 is the last one of strip 0, at byte 127 * 512 = 65024 of member 0. Sector 128
    // opens strip 1, which is row 0 of member 1, at its start offset of 4096. Both misses fetch a
    // whole block although only 512 and 3,584 bytes were asked for.
    EXPECT_EQ(m_reads, (std::vector<TRead>{{1, 65024, block, block}, {2, 4096, block, block}}));
    EXPECT_EQ(Volume().Cache().Entry(0).start, 65024);
    EXPECT_EQ(Volume().Cache().Entry(1).start, 4096) << "the start offset moves the position by itself";
    // Pieces inside the windows hit.
    m_reads.clear();
    // Sector 128 + 768 = 896 starts strip 7, on member 1 at 4096 + 3 * 65536 = 200704; the second
    // half of the request is strip 8, on member 0 at 4 * 65536 = 262144. Both lie within the 2 MiB
    // windows that begin at 4096 and 65024.
    ASSERT_TRUE(Volume().ReadSectors(0, 128 + 3 * 256, 256, buffer.data(), buffer.size()));  // row 1 of member 1
    EXPECT_TRUE(m_reads.empty());
    // The piece of row 31 of member 0 ends at the window's end: a miss that
    // reads 2 MiB from the piece.
    ASSERT_TRUE(Volume().ReadSectors(0, 64 * 128, 127, buffer.data(), buffer.size()));
    // Sector 64 * 128 starts strip 64. With two members that is row 32 of member 0, at byte
    // 2,097,152.
    const int64_t p = 32 * 65536;
    // Pins the edge case: the piece ends exactly where the cached window ends, at 2,162,176. A
    // piece counts as a hit only if it ends before that point, so this one is read anew.
    ASSERT_EQ(p + 127 * 512, 65024 + block);
    EXPECT_EQ(m_reads, (std::vector<TRead>{{1, p, block, block}}));
    // A strip that is larger than a block is served a block at a time.
    Install(Config(1, 2, 4 << 20));
    // 6 MiB over strips of 4 MiB: the first strip takes two blocks of member 0, and the remaining
    // 2 MiB take one block of member 1.
    std::vector<uint8_t> big(6 << 20);
    ASSERT_TRUE(Volume().ReadSectors(0, 0, big.size() / 512, big.data(), big.size()));
    EXPECT_EQ(m_reads, (std::vector<TRead>{{1, 0, block, block}, {1, block, block, block}, {2, 0, block, block}}));
}

// The cache has eight entries. With strips of one sector, sector s lies on member s, so every
// sector up to 8 needs a block from another drive.
TEST_F(LowLevelIoTest, NinthMemberEvictsTheOldestBlock) {
    std::vector<std::pair<int64_t, std::string>> drives(9, {4 << 20, ""});
    MapImages(drives);
    Install(Config(1, 9, 512));
    std::vector<uint8_t> sector(512);
    // Eight misses fill entries 0 to 7 in order, each with the block at position 0 of its drive.
    for (uint64_t s = 0; s < 8; ++s) ASSERT_TRUE(Volume().ReadSectors(0, s, 1, sector.data(), 512));
    // Served from entry 1, as the unchanged entries checked next confirm; member 0's block stays
    // the oldest.
    ASSERT_TRUE(Volume().ReadSectors(0, 1, 1, sector.data(), 512));  // member 1 used again
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(Volume().Cache().Entry(i).driveId, i + 1);
    // Sector 8 is on the ninth member, drive id 9, and no entry is free for it. The new block
    // takes over the evicted entry in place and the others do not move.
    ASSERT_TRUE(Volume().ReadSectors(0, 8, 1, sector.data(), 512));
    EXPECT_EQ(Volume().Cache().Entry(0).driveId, 9u) << "member 0's block was the oldest";
    for (uint32_t i = 1; i < 8; ++i) EXPECT_EQ(Volume().Cache().Entry(i).driveId, i + 1);
}

TEST_F(LowLevelIoTest, MirrorsAndSingleDrives) {
    const auto data = qntest::RandomBytes(1 << 20, 7);
    MapImages({{1 << 20, "bad=100-163"}, {1 << 20, ""}, {1 << 20, "bad=5,40-41"}});
    // The same content on all drives makes the result independent of the member that delivers. The
    // files keep the size of 1 MiB that they were mapped with.
    for (int i = 0; i < 3; ++i) qntest::WriteFileBytes(m_dir.File("d" + std::to_string(i)), data);
    std::vector<uint8_t> buffer(data.size());
    {
        SCOPED_TRACE("mirror: the first member's bad sectors, the second delivers");
        Install(Config(2, 2, 0));
        ASSERT_TRUE(Volume().ReadSectors(0, 0, 2048, buffer.data(), buffer.size()));
        EXPECT_EQ(buffer, data);
        // The mirror passes the request on whole: the failed read of the first member is not
        // retried by sector, and the second member is asked for the full 1 MiB.
        EXPECT_EQ(m_reads, (std::vector<TRead>{{1, 0, 1 << 20, -1}, {2, 0, 1 << 20, 1 << 20}}));
    }
    {
        SCOPED_TRACE("mirror: a member not operable is not read");
        tag_raidconfig c = Config(2, 2, 0);
        // The state alone excludes the member; its drive id stays valid, so the missing read of
        // drive 1 can only come from the state.
        c.members[0].state = 2;
        Install(c);
        ASSERT_TRUE(Volume().ReadSectors(0, 0, 2048, buffer.data(), buffer.size()));
        EXPECT_EQ(buffer, data);
        EXPECT_EQ(m_reads, (std::vector<TRead>{{2, 0, 1 << 20, 1 << 20}}));
        c.members[1].driveId = 1;  // both on the drive with bad sectors
        c.members[0].state = 1;
        Install(c);
        EXPECT_FALSE(Volume().ReadSectors(0, 0, 2048, buffer.data(), buffer.size()));
        // The buffer still held the data of the previous read, so zeros here mean that the failed
        // call overwrote it.
        EXPECT_EQ(buffer, std::vector<uint8_t>(buffer.size())) << "no member delivered: zeros";
    }
    {
        SCOPED_TRACE("single drive with bad sectors: every readable sector kept");
        tag_raidconfig c = Config(0, 1, 0);
        c.members[0].driveId = 3;
        // 1024 bytes are two sectors, so sector s of the request is sector s + 2 of the drive. The
        // bad sectors 5, 40 and 41 appear as 3, 38 and 39.
        c.members[0].startOffset = 1024;
        Install(c);
        std::vector<uint8_t> part(64 * 512);
        // The answer is false because of the three lost sectors, yet the buffer is filled with all
        // that could be read. Callers must not take false to mean an empty buffer.
        EXPECT_FALSE(Volume().ReadSectors(0, 0, 64, part.data(), part.size()));
        std::vector<uint8_t> expected(data.begin() + 1024, data.begin() + 1024 + part.size());
        for (int s : {3, 38, 39}) std::memset(expected.data() + s * 512, 0, 512);
        EXPECT_EQ(part, expected);
        EXPECT_EQ(m_reads.size(), 1u + 64u) << "one read of the whole, then one per sector";
        // Request sectors 100 to 163 are drive sectors 102 to 165, all beyond the last bad one,
        // 41.
        EXPECT_TRUE(Volume().ReadSectors(0, 100, 64, part.data(), part.size())) << "past the bad sectors";
        EXPECT_EQ(0, std::memcmp(part.data(), data.data() + 1024 + 100 * 512, part.size()));
    }
}

// The smallest member sets the share that each one contributes. Of 500, 400 and 450 GB, level 1
// gives 3 * 400 GB, level 2 gives 400 GB, and levels 4, 5 and 6 give 2 * 400 GB.
TEST_F(LowLevelIoTest, ArraySizes) {
    MapImages({{500000000000, ""}, {400000000000, ""}, {450000000000, ""}});
    const struct {
        uint32_t level, type, members;
        int64_t size;
    } cases[] = {
        {6, 2, 3, 2 * 400000000000}, {0, 2, 1, 500000000000},  {1, 2, 3, 3 * 400000000000},
        {2, 2, 3, 400000000000},     {3, 2, 3, 400000000000},  {4, 2, 3, 800000000000},
        {5, 2, 3, 800000000000},     {7, 2, 3, 400000000000},  {6, 1, 3, 2 * 512 * 1000},
        {1, 2, 0, 0},                {9, 2, 3, 0},             {6, 2, 2, 0},  // refused: no size
    };
    for (const auto& c : cases) {
        tag_raidconfig config = Config(c.level, c.members, 65536, c.type);
        // The lengths of 1000, 1500 and 2000 sectors count only for type 1, where level 6 gives 2
        // * 1000 * 512 bytes. The type 2 rows have the same lengths and still follow the drive
        // sizes.
        for (int i = 0; i < 3; ++i) config.members[i].length = 1000 + 500 * i;
        // The answer is not checked, because the table mixes accepted configurations with refused
        // ones; a refused one has size 0.
        Volume().InitRaidWithConfig(1, config);
        EXPECT_EQ(Volume().GetArraySize(), c.size) << c.level << "/" << c.type;
    }
    tag_raidconfig config = Config(1, 3, 65536);
    // Id 0 drops the 400 GB drive from the search for the smallest, which becomes 450 GB. The
    // member count stays 3, and so does the factor.
    config.members[1].driveId = 0;  // no drive: not counted
    Install(config);
    EXPECT_EQ(Volume().GetArraySize(), 3 * 450000000000);
}

TEST_F(LowLevelIoTest, ConfigurationsAndHandles) {
    MapImages({{1 << 20, ""}});
    // The log of an installed configuration.
    tag_raidconfig c = Config(6, 2, 65536);
    c.members[1].startOffset = 1024;
    c.members[1].length = 65536;
    // Level 6 is logged as RAID 5 and needs more than two members, hence the refusal. Reads then
    // fail and zero the buffer, which is filled with 0xEE beforehand to make the zeros visible.
    Install(c, false);
    EXPECT_EQ(Volume().Config().level, 6u) << "installed although refused";
    std::vector<uint8_t> buffer(4096, 0xEE);
    EXPECT_FALSE(Volume().ReadSectors(0, 0, 8, buffer.data(), buffer.size()));
    EXPECT_EQ(buffer, std::vector<uint8_t>(4096));
    const std::string log = Log();
    for (const char* line :
         {"Enter: CLowLevelIo::InitRaidWithConfig\r\n", "Raid Level : 6 \r\n", "Raid Type  : 2 \r\n",
          "Drives Cnt : 2 \r\n", "Stripe     : 65536 \r\n", "Mode       : 0 \r\n", "Delay      : 0 \r\n",
          "Drive : 00; SystemId : 01; State : 01; Offset : 00000000; Length : 00000000; \r\n",
          "Drive : 01; SystemId : 02; State : 01; Offset : 00001024; Length : 00065536; \r\n",
          "Wrong number of Drives for RAID Level 5 \r\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line;

    // Every new configuration closes the open drives.
    Install(Config(0, 1, 0));
    ASSERT_TRUE(Volume().ReadSectors(0, 0, 1, buffer.data(), buffer.size()));
    // Drive id 1 is slot 0. The read opened the drive and left the handle in the slot, where the
    // next installation finds and closes it.
    const THandle open = AdapterState().driveSlots[0].handle;
    ASSERT_TRUE(IsDeviceHandle(open));
    Install(Config(0, 1, 0));
    EXPECT_FALSE(IsDeviceHandle(open));
    // Besides being closed, the slot is reset; a stale value there would be taken for an open
    // drive by the next read.
    EXPECT_EQ(AdapterState().driveSlots[0].handle, INVALID_HANDLE_VALUE);

    // A drive that cannot be opened caches nothing and opens once it appears.
    AdapterState().driveSlots[5].deviceName = u"PHYSICALDRIVE7";
    // The relative name is resolved in the folder of the map: the file created below as m_dir's
    // late.img makes the drive appear.
    std::ofstream(m_dir.File("devices.map"), std::ios::app) << "drive 7 late.img\n";
    THandle h = INVALID_HANDLE_VALUE;
    // Id 6 is slot 5. The failure must leave the slot at INVALID_HANDLE_VALUE, or the second try
    // would not open the file.
    EXPECT_FALSE(OpenDriveHandle(6, h));
    EXPECT_EQ(AdapterState().driveSlots[5].handle, INVALID_HANDLE_VALUE);
    qntest::WriteFileBytes(m_dir.File("late.img"), std::vector<uint8_t>(4096, 1));
    EXPECT_TRUE(OpenDriveHandle(6, h));
    EXPECT_EQ(AdapterState().driveSlots[5].handle, h);
    // Ids run from 1 to 32; 0 and 33 are the first values outside on either side.
    EXPECT_FALSE(OpenDriveHandle(0, h));
    EXPECT_FALSE(OpenDriveHandle(33, h));

    // The caller's record installed through ApplyRaidConfig.
    TRaidConfig record{};
    record.iRaidLevel = 1;
    record.iRaidType = 1;
    record.iRaidDrivesCnt = 2;
    record.iStripeSize = 4096;
    // The third value is the drive id, the fifth the state, and the last two the start offset in
    // bytes and the length in sectors, as the checks on the target show for the second entry.
    record.oDrivesList[0] = {0, 1, 1, "", 1, 512, 100};
    record.oDrivesList[1] = {1, 1, 6, "", 3, 1024, 200};
    tag_raidconfig target;
    // Set before the call, to show that the target's members are updated field by field and not
    // replaced.
    target.members[0].inUse = 1;
    EXPECT_TRUE(ApplyRaidConfig(1, &record, target));
    EXPECT_EQ(target.members[1].driveId, 6u);
    EXPECT_EQ(target.members[1].state, 3u);
    EXPECT_EQ(target.members[1].startOffset, 1024);
    EXPECT_EQ(target.members[1].length, 200);
    EXPECT_EQ(target.members[0].inUse, 1) << "fields of the member that are not the caller's stay";
    // ApplyRaidConfig fills the target and installs it in the volume too. Type 1 takes the smaller
    // length, so the size is 2 * 100 sectors.
    EXPECT_EQ(Volume().Config().stripSize, 4096u);
    EXPECT_EQ(Volume().GetArraySize(), 2 * 100 * 512);
}

TEST_F(LowLevelIoTest, HostileConfigurationsAndRequests) {
    // The second drive has 64 KiB, which is 16 rows of the 4096-byte strips used below.
    MapImages({{1 << 20, ""}, {64 << 10, ""}});
    std::vector<uint8_t> buffer(1 << 20, 0xEE);
    const auto zeros = [&](size_t n) { return std::all_of(buffer.begin(), buffer.begin() + n, [](uint8_t b) { return b == 0; }); };
    {
        SCOPED_TRACE("a member shorter than the array");
        Install(Config(1, 2, 4096));
        // 128 sectors are 16 strips, rows 0 to 7 on both members. 2048 sectors would need rows 0
        // to 127, and the short member ends after row 15.
        EXPECT_TRUE(Volume().ReadSectors(0, 0, 128, buffer.data(), buffer.size()));
        EXPECT_FALSE(Volume().ReadSectors(0, 0, 2048, buffer.data(), buffer.size()));
        std::fill(buffer.begin(), buffer.end(), 0xEE);
        // Sector 264 opens strip 33, which is row 16 of member 1, at byte 65536: exactly its end.
        EXPECT_FALSE(Volume().ReadSectors(0, 264, 8, buffer.data(), buffer.size())) << "row 16 of member 1 is past its end";
        EXPECT_TRUE(zeros(8 * 512));
    }
    // The last field is the answer of InitRaidWithConfig. An accepted configuration can still be
    // unreadable, so both kinds must fail the read, zero the requested part and touch no drive.
    const struct {
        const char* what;
        tag_raidconfig config;
        bool installs;
    } cases[] = {
        {"strip 0", Config(1, 2, 0), false},
        {"strip 1000", Config(1, 2, 1000), false},
        {"no members", Config(1, 0, 4096), true},
        {"33 members", Config(1, 33, 4096), true},
        {"mirror of none", Config(2, 0, 0), true},
        {"mirror of 33", Config(2, 33, 0), true},
        {"single of two", Config(0, 2, 0), true},
        {"RAID 5 of 32", Config(6, 32, 4096), false},
        {"RAID 5 strips of 32 MiB", Config(6, 3, 32 << 20), false},
        {"no reader", Config(3, 2, 4096), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Install(c.config, c.installs);
        std::fill(buffer.begin(), buffer.end(), 0xEE);
        EXPECT_FALSE(Volume().ReadSectors(0, 0, 64, buffer.data(), buffer.size()));
        EXPECT_TRUE(zeros(64 * 512));
        EXPECT_TRUE(m_reads.empty());
    }
    // Levels 0, 1 and 2 are the single drive, stripe and mirror, so each of these readers meets
    // ids beyond the 32 slots.
    for (uint32_t level : {0u, 1u, 2u}) {
        SCOPED_TRACE("drive id 33 and 40, level " + std::to_string(level));
        tag_raidconfig c = Config(level, level == 0 ? 1 : 2, 4096);
        c.members[0].driveId = 33;
        c.members[1].driveId = 40;
        Install(c);
        EXPECT_FALSE(Volume().ReadSectors(0, 0, 64, buffer.data(), buffer.size()));
        EXPECT_TRUE(m_reads.empty());
    }
    Install(Config(0, 1, 0));
    EXPECT_FALSE(Volume().ReadSectors(0, 0, 9, buffer.data(), 8 * 512)) << "destination too small";
    // 2^55 sectors * 512 bytes are 2^64, which wraps to 0 in 64 bits and would seem to fit the
    // buffer. In the next request 2^60 sectors are 2^69 bytes. Both must be refused before the
    // multiplied value is used.
    EXPECT_FALSE(Volume().ReadSectors(0, 0, uint64_t(1) << 55, buffer.data(), buffer.size())) << "count overflows";
    EXPECT_FALSE(Volume().ReadSectors(uint64_t(1) << 60, uint64_t(1) << 60, 1, buffer.data(), buffer.size()));
    EXPECT_TRUE(m_reads.empty());
    // Comes after the check for no reads because this request is well formed and only its
    // position, 2 MiB on a drive of 1 MiB, is out of range.
    EXPECT_FALSE(Volume().ReadSectors(0, 4096, 1, buffer.data(), buffer.size())) << "past the drive's end";
    // Zero sectors succeed, and the destination may then be null.
    EXPECT_TRUE(Volume().ReadSectors(0, 0, 0, nullptr, 0));
}

// The last drive slot (drive id 32) is a member like any other: every
// reader reads it and the size rule counts it.
TEST_F(LowLevelIoTest, TheLastDriveSlotIsAMember) {
    const auto data = qntest::RandomBytes(1 << 20, 11);
    MapImages({{1 << 20, ""}, {1 << 20, ""}, {512 << 10, ""}});
    for (int i = 0; i < 3; ++i) qntest::WriteFileBytes(m_dir.File("d" + std::to_string(i)), data);
    // WriteFileBytes has just made this file 1 MiB long; cutting it restores the 512 KiB it was
    // mapped with.
    ASSERT_EQ(::truncate(m_dir.File("d2").c_str(), 512 << 10), 0);
    // The last slot becomes a second way to the third drive by taking over its name and size, so
    // no map of 32 drives is needed.
    tag_driveslot& last = AdapterState().driveSlots[DRIVE_SLOTS - 1];
    const tag_driveslot& third = AdapterState().driveSlots[2];
    last.present = true;
    last.deviceName = third.deviceName;
    last.size = third.size;
    ASSERT_EQ(last.size, 512 << 10);
    const struct {
        uint32_t level, members;
        int64_t size;
    } cases[] = {{0, 1, 512 << 10}, {2, 1, 512 << 10}, {1, 2, 2 * (512 << 10)}, {6, 3, 2 * (512 << 10)}};
    std::vector<uint8_t> buffer(64 * 512);
    for (const auto& c : cases) {
        SCOPED_TRACE("level " + std::to_string(c.level));
        tag_raidconfig config = Config(c.level, c.members, 4096);
        config.raid5Layout = 1;
        // The last slot replaces the first member, so the 512 KiB drive also sets the smallest
        // size: two striped members give 2 * 512 KiB, and so do three at level 6.
        config.members[0].driveId = DRIVE_SLOTS;
        Install(config);
        EXPECT_EQ(Volume().GetArraySize(), c.size);
        EXPECT_TRUE(Volume().ReadSectors(0, 0, 64, buffer.data(), buffer.size()));
        EXPECT_TRUE(std::any_of(m_reads.begin(), m_reads.end(), [](const TRead& r) { return r.drive == DRIVE_SLOTS; }));
        // Only a single drive or a mirror returns the file's bytes as they are. The three files
        // are equal copies and not strips of one volume, so the other levels yield a different
        // sequence.
        if (c.level == 0 || c.level == 2) EXPECT_EQ(0, std::memcmp(buffer.data(), data.data(), buffer.size()));
    }
}

}  // namespace
