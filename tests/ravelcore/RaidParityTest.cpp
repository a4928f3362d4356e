// RAID 5 rows of the virtual volume: every parity layout against the
// reference model, arrays written by the reference striper read back byte
// for byte with all members, with one rebuilt, and with two missing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "RaidVolumeTestSupport.h"

namespace {

using namespace ravelcore;
using namespace ravelcoretest;

// Indexed by raid5Layout; the names are what the reference scripts take. Entry 0 only keeps the
// numbers in line, as the loops start at layout 1.
const char* const kLayoutNames[] = {"", "bk", "bkdyn", "hp", "fw", "fwdyn", "fwhp"};

class RaidParityTest : public RavelcoreFolderTest {
protected:
    // The base fixture is set up first and torn down last, so m_dir is there for as long as the
    // test's own setup needs it.
    void SetUp() override {
        RavelcoreFolderTest::SetUp();
        RavelcoreLoad();
    }
    void TearDown() override {
        // The environment outlives a test, and the next one must not find a map that names this
        // test's files.
        unsetenv("QN_DEVICE_MAP");
        RavelcoreFolderTest::TearDown();
    }
    // The volume is part of the library's shared state, so a configuration or observer set on it
    // stays until it is replaced; the tests call InitRaidWithConfig before each new arrangement.
    static CLowLevelIo& Volume() { return AdapterState().volume; }
};

// The member of each strip and each row's parity member after a read of
// the strip, against raid_layouts.py.
TEST_F(RaidParityTest, RowsAreMappedAsTheReferenceModel) {
    if (!qntest::HaveTool("python3")) GTEST_SKIP() << "needs python3";
    std::string map;
    for (int i = 0; i < 5; ++i) {
        const std::string file = m_dir.File("d" + std::to_string(i));
        std::ofstream(file).close();
        // An empty file stretched to 1 MiB is enough, because this test looks at where strips are
        // mapped and not at their content.
        ASSERT_EQ(::truncate(file.c_str(), 1 << 20), 0);
        map += "drive " + std::to_string(i) + " " + file + "\n";
    }
    std::ofstream(m_dir.File("devices.map")) << map;
    setenv("QN_DEVICE_MAP", m_dir.File("devices.map").c_str(), 1);
    ASSERT_TRUE(InitDrivesList(1, AdapterState().driveSlots));
    ASSERT_TRUE(FillInDrivesInfo(1, AdapterState().driveSlots));

    struct TMapping {
        uint32_t layout, members, delay;
    };
    std::vector<TMapping> cases;
    // Only layouts 3 and 6 are tried with delays above 1, which makes 4 x 3 + 2 x 3 x 3 = 30
    // cases.
    for (uint32_t layout = 1; layout <= 6; ++layout)
        for (uint32_t members : {3u, 4u, 5u})
            for (uint32_t delay : {1u, 2u, 3u})
                if (delay == 1 || layout == 3 || layout == 6) cases.push_back({layout, members, delay});
    const int strips = 60;
    // One run of the script serves all cases, each passed as an argument of name, members, strip
    // sectors, delay and number of strips; the first is bk,3,1,1,60.
    std::string command = "python3 " + qntest::ShellQuote(std::string(QN_SOURCE_DIR) + "/tests/fixtures/raid/raid_layouts.py");
    for (const auto& c : cases)
        command += std::string(" ") + kLayoutNames[c.layout] + "," + std::to_string(c.members) + ",1," +
                   std::to_string(c.delay) + "," + std::to_string(strips);
    std::istringstream model(qntest::RunOrFail(command));
    std::vector<uint8_t> sector(512);
    for (size_t index = 0; index < cases.size(); ++index) {
        const TMapping& c = cases[index];
        SCOPED_TRACE("layout " + std::to_string(c.layout) + ", " + std::to_string(c.members) + " members, delay " +
                     std::to_string(c.delay));
        tag_raidconfig config;
        config.level = 6;
        config.type = 2;
        config.memberCount = c.members;
        config.stripSize = 512;
        config.raid5Layout = c.layout;
        config.raid5Delay = c.delay;
        for (uint32_t i = 0; i < c.members; ++i) {
            // Drive ids count from 1 while the map's drives count from 0, so member 0 is drive 0
            // of the map with id 1.
            config.members[i].driveId = i + 1;
            config.members[i].state = 1;
            // A different start for each member, so that using another member's offset shows up in
            // rowPosition.
            config.members[i].startOffset = 512 * i;
        }
        ASSERT_TRUE(Volume().InitRaidWithConfig(1, config));
        for (int q = 0; q < strips; ++q) {
            size_t caseNo;
            int logical, member, memberSector, parity;
            ASSERT_TRUE(model >> caseNo >> logical >> member >> memberSector >> parity);
            // The model's lines are consumed in step with the loops; a line too many or too few
            // would otherwise shift all later comparisons.
            ASSERT_EQ(caseNo, index);
            // A strip is one sector here, so sector q is strip q. The read is needed for its side
            // effect: it leaves the mapping of the row in the members of Config().
            ASSERT_TRUE(Volume().ReadSectors(0, uint64_t(q), 1, sector.data(), 512));
            const tag_raidconfig& now = Volume().Config();
            EXPECT_EQ(now.members[member].dataIndex, q) << "strip " << q;
            EXPECT_EQ(now.members[parity].dataIndex, -1) << "strip " << q;
            // rowPosition is a byte position on the drive with the member's start included: sector
            // 5 of member 2 gives 5 * 512 + 512 * 2 = 3584.
            EXPECT_EQ(now.members[member].rowPosition, memberSector * 512 + 512 * member);
        }
    }
    // The examples of three members, written out.
    const struct {
        // With three members a row holds two data strips, so row r has strips 2r and 2r + 1. In
        // layout 3 with delay 2 the parity stays on a member for two rows: member 2 in rows 0 and
        // 1, member 1 in rows 2 and 3, member 0 in rows 4 and 5.
        uint32_t layout, delay;
        int row;
        int parity;
        std::vector<int> data;  // member of the row's first and second strip
    } examples[] = {
        {2, 1, 0, 2, {0, 1}}, {2, 1, 1, 1, {2, 0}}, {2, 1, 2, 0, {1, 2}},
        {3, 2, 0, 2, {0, 1}}, {3, 2, 1, 2, {0, 1}}, {3, 2, 2, 1, {0, 2}},
        {3, 2, 3, 1, {0, 2}}, {3, 2, 4, 0, {1, 2}}, {3, 2, 5, 0, {1, 2}},
    };
    for (const auto& e : examples) {
        tag_raidconfig config;
        config.level = 6;
        config.type = 2;
        config.memberCount = 3;
        config.stripSize = 512;
        config.raid5Layout = e.layout;
        config.raid5Delay = e.delay;
        for (uint32_t i = 0; i < 3; ++i) {
            config.members[i].driveId = i + 1;
            config.members[i].state = 1;
        }
        ASSERT_TRUE(Volume().InitRaidWithConfig(1, config));
        // Only the first strip of the row is read, yet the second one's index is checked as well:
        // one read maps the whole row.
        ASSERT_TRUE(Volume().ReadSectors(0, uint64_t(2 * e.row), 1, sector.data(), 512));
        EXPECT_EQ(Volume().Config().members[e.parity].dataIndex, -1) << e.layout << " row " << e.row;
        EXPECT_EQ(Volume().Config().members[e.data[0]].dataIndex, 2 * e.row) << e.layout << " row " << e.row;
        EXPECT_EQ(Volume().Config().members[e.data[1]].dataIndex, 2 * e.row + 1) << e.layout << " row " << e.row;
    }
    // Nothing is mapped for a layout or delay that does not exist.
    for (auto [layout, delay] : {std::pair{0u, 1u}, std::pair{7u, 1u}, std::pair{3u, 0u}, std::pair{6u, 0u}}) {
        tag_raidconfig config;
        config.level = 6;
        config.type = 2;
        config.memberCount = 3;
        config.stripSize = 512;
        config.raid5Layout = layout;
        config.raid5Delay = delay;
        for (uint32_t i = 0; i < 3; ++i) {
            config.members[i].driveId = i + 1;
            config.members[i].state = 1;
        }
        // The configuration itself is accepted; it is the read that has to fail.
        ASSERT_TRUE(Volume().InitRaidWithConfig(1, config));
        EXPECT_FALSE(Volume().ReadSectors(0, 0, 1, sector.data(), 512)) << layout << "/" << delay;
    }
}

// Each layout, member count, strip and delay: all members, then each
// member in turn removed.
TEST_F(RaidParityTest, ArraysReadWholeAndWithOneMemberRebuilt) {
    if (!HaveRaidTools()) GTEST_SKIP() << "needs mkntfs and python3";
    const auto& image = RaidSourceImage();
    struct TCase {
        uint32_t layout;
        TArrayCase array;
    };
    std::vector<TCase> cases;
    for (uint32_t layout = 1; layout <= 6; ++layout)
        for (int members : {3, 4, 5})
            for (int strip : {8, 128})
                for (int delay : {1, 2, 4}) {
                    // A delay above 1 is tried for layouts 3 and 6 only. That gives 10 pairs of
                    // layout and delay, times three member counts and two strip sizes: 60 arrays.
                    if (delay > 1 && layout != 3 && layout != 6) continue;
                    // Shifts offsets, order and drives from case to case, so that file number,
                    // member position and drive differ. For index 1 and three members the offsets
                    // are 1, 4, 2, the positions 1, 2, 0 and the drives 0, 2, 1. The modulo keeps
                    // positions and drives free of duplicates.
                    const int index = int(cases.size()) + 1;
                    TArrayCase c{kLayoutNames[layout], members, strip, delay, {}, {}, {}};
                    for (int i = 0; i < members; ++i) {
                        c.offsets.push_back((index + 3 * i) % 5);
                        c.order.push_back((i + index) % members);                 // member position of file i
                        c.drives.push_back((members - 1 - i + index) % members);  // drive of file i
                    }
                    cases.push_back({layout, c});
                }
    // The next array is written while the current one is read.
    const auto write = [&](size_t i) {
        // Shared by the writing task and the reader, so the directory stays until both have
        // finished with it. The task refers to cases, which must neither change nor go away while
        // it runs.
        auto dir = std::make_shared<qntest::TempDir>();
        return std::make_pair(dir, std::async(std::launch::async, [dir, &cases, i] {
                                  WriteArray(*dir, cases[i].array, 65536, {}, false);
                              }));
    };
    auto next = write(0);
    for (size_t k = 0; k < cases.size(); ++k) {
        auto current = std::move(next);
        // Waits for the array to be complete and rethrows an exception of the writing task here,
        // in the test's own thread.
        current.second.get();
        if (k + 1 < cases.size()) next = write(k + 1);
        const qntest::TempDir& dir = *current.first;
        const TArrayCase& c = cases[k].array;
        // Each array has its own directory and map, so the variable has to be switched before the
        // volume is set up.
        setenv("QN_DEVICE_MAP", dir.File("devices.map").c_str(), 1);
        SCOPED_TRACE(std::string(c.kind) + ", " + std::to_string(c.members) + " members, strips of " +
                     std::to_string(c.stripeSectors) + ", delay " + std::to_string(c.delay));
        tag_raidconfig config = ArrayConfig(c, 6, cases[k].layout);
        ASSERT_TRUE(Volume().InitRaidWithConfig(1, config));
        ExpectArrayReads(Volume(), image, 2048);
        // Every member in turn removed; the last one also lost from the
        // machine instead.
        for (int absent = 0; absent < c.members; ++absent) {
            // Copied afresh from the full configuration in each round, so just one member is
            // missing at a time.
            tag_raidconfig without = config;
            // The last member keeps its state, so the volume is told that it is present and has to
            // find out by itself that the file has gone.
            if (absent + 1 < c.members) without.members[absent].state = 4;
            ASSERT_TRUE(Volume().InitRaidWithConfig(1, without));
            std::string moved;
            if (absent + 1 == c.members) {
                // Files are numbered apart from member positions, so the file is looked up by its
                // position: with order 1, 2, 0 the absent position 2 is file m1.
                for (int i = 0; i < c.members; ++i)
                    if (c.order[i] == absent) moved = dir.File("m" + std::to_string(i));
                ASSERT_EQ(::rename(moved.c_str(), (moved + ".gone").c_str()), 0);
            }
            ExpectArrayReads(Volume(), image, 2048);
            if (!moved.empty()) ::rename((moved + ".gone").c_str(), moved.c_str());
            // A fatal assertion inside ExpectArrayReads leaves only that function, so the loops
            // have to be ended from here.
            if (HasFatalFailure()) {
                // The next array may still be in the making and uses cases. After the last case
                // next has been moved from and its future has no state, so it must not be waited
                // on.
                if (k + 1 < cases.size()) next.second.wait();
                return;
            }
        }
    }
}

TEST_F(RaidParityTest, TwoMissingMembersAndDamagedMembers) {
    if (!HaveRaidTools()) GTEST_SKIP() << "needs mkntfs and python3";
    const auto& image = RaidSourceImage();
    const int strip = 8;  // sectors
    // The lists are, for files 0 to 3, start offset in sectors, member position and drive. File 2
    // starts at offset 0, so its bad sectors 2000 to 2100 fall in rows 2000 / 8 = 250 to 2100 / 8
    // = 262. Those of file 1 lie in row 12, so no row has lost two strips and parity can restore
    // each.
    const TArrayCase c{"bkdyn", 4, strip, 1, {0, 2, 0, 1}, {2, 0, 3, 1}, {1, 3, 0, 2}};
    qntest::TempDir dir;
    // Bad sectors in member position 0 (file 1) and in rows 250 to 262 of
    // member position 3 (file 2).
    WriteArray(dir, c, 65536, {"", "bad=100-103", "bad=2000-2100"});
    tag_raidconfig config = ArrayConfig(c, 6, 2);
    ASSERT_TRUE(Volume().InitRaidWithConfig(1, config));
    {
        SCOPED_TRACE("bad sectors rebuilt from parity");
        ExpectArrayReads(Volume(), image, 2048);
        ExpectArrayReads(Volume(), image, 3);
    }
    {
        SCOPED_TRACE("two members removed: the strips of the others still read");
        tag_raidconfig without = config;
        // Two different state values are used, and both must make the volume treat the member as
        // missing.
        without.members[0].state = 4;
        without.members[2].state = 2;
        ASSERT_TRUE(Volume().InitRaidWithConfig(1, without));
        std::vector<uint8_t> buffer(strip * 512);
        const int strips = int(image.size() / buffer.size());
        int good = 0;
        // Strip 5, for example, is in row 1 with parity on member 2, and lies on member (2 + 1 +
        // 2) % 4 = 1, which is present. Strip 4 lies on the removed member 0, and with member 2
        // gone as well it cannot be rebuilt.
        for (int q = 0; q < strips; ++q) {
            // The reference model's member of strip q (bkdyn, 4 members).
            const int row = q / 3, parity = 3 - row % 4, member = (parity + 1 + q % 3) % 4;
            // Member position 3 has bad sectors in rows 250 to 262.
            const bool readable = member == 1 || (member == 3 && (row < 250 || row > 262));
            ASSERT_EQ(Volume().ReadSectors(0, uint64_t(q) * strip, strip, buffer.data(), buffer.size()), readable) << q;
            if (readable) {
                ++good;
                ASSERT_EQ(0, std::memcmp(buffer.data(), image.data() + size_t(q) * buffer.size(), buffer.size())) << q;
            } else {
                // The buffer is reused, so a failed read has to clear it: strip 1 is readable and
                // strip 2 is not, and the data of strip 1 must not be left standing.
                ASSERT_EQ(buffer, std::vector<uint8_t>(buffer.size())) << q;
            }
        }
        // Four rows hold 12 strips, 6 of them on members 1 and 3. Of the 13 damaged rows, 252, 256
        // and 260 have their parity on member 3, so 10 data strips are lost and the bound holds.
        EXPECT_GT(good, strips / 2 - 13) << "half of the strips, but those of the bad rows";
        std::vector<uint8_t> whole(1 << 20);
        // A request that covers several strips fails as a whole if one of them cannot be had, even
        // though others in it are readable.
        EXPECT_FALSE(Volume().ReadSectors(0, 0, whole.size() / 512, whole.data(), whole.size()));
    }
    {
        SCOPED_TRACE("short members");
        // File 0 (member position 2) ends 4 MiB into its data.
        ASSERT_EQ(::truncate(dir.File("m0").c_str(), (4 << 20) + 0 * 512), 0);
        // Goes back to the configuration with all members present. File 0 now ends after 4 MiB /
        // 4096 = 1024 rows, and the bad sectors of the other files lie before that, so each row
        // still lacks one strip at most.
        ASSERT_TRUE(Volume().InitRaidWithConfig(1, config));
        ExpectArrayReads(Volume(), image, 2048);
        // File 3 (member position 1) ends 8 MiB into its data: rows past
        // 8 MiB have two members short.
        ASSERT_EQ(::truncate(dir.File("m3").c_str(), (8 << 20) + 1 * 512), 0);
        ASSERT_TRUE(Volume().InitRaidWithConfig(1, config));
        std::vector<uint8_t> buffer(1 << 20);
        // Counts the array's strips in one MiB, 256; a row takes three of them, hence the
        // divisions by 3 below.
        const uint64_t rowsPerMiB = (1 << 20) / (strip * 512);
        for (uint64_t mib = 0; mib < 32; ++mib) {
            const bool ok = Volume().ReadSectors(0, mib * 2048, 2048, buffer.data(), buffer.size());
            // Rows 0 .. 8 MiB / strip of each member: 3 strips of the array each.
            const uint64_t row = (mib + 1) * rowsPerMiB / 3;
            // The bound is row 1024, where file 0 ends. For mib 11 the row is 12 * 256 / 3 = 1024,
            // so mib 0 to 11 must read correctly.
            if (row <= (4 << 20) / (strip * 512)) {
                EXPECT_TRUE(ok) << mib;
                EXPECT_EQ(0, std::memcmp(buffer.data(), image.data() + (mib << 20), buffer.size())) << mib;
            }
            // File 3 ends after 2048 rows. From mib 25, which starts in row 2133, two members are
            // short and reads must fail; for mib 12 to 24 nothing is expected either way.
            if (mib * rowsPerMiB / 3 > (8 << 20) / (strip * 512)) EXPECT_FALSE(ok) << mib;
        }
    }
}

// A member that ends inside the array: its strip of a row past its end is
// asked of the drive once, and the row's further pieces are served from
// what was rebuilt, not by reading and rebuilding again for every sector.
TEST_F(RaidParityTest, AShortMemberIsReadOncePerRow) {
    std::string map;
    for (int i = 0; i < 3; ++i) {
        const std::string file = m_dir.File("d" + std::to_string(i));
        std::ofstream(file).close();
        // The third file is 64 KiB long, a single strip, so its member has data for row 0 and
        // nothing after it.
        ASSERT_EQ(::truncate(file.c_str(), i == 2 ? 64 << 10 : 1 << 20), 0);
        map += "drive " + std::to_string(i) + " " + file + "\n";
    }
    std::ofstream(m_dir.File("devices.map")) << map;
    setenv("QN_DEVICE_MAP", m_dir.File("devices.map").c_str(), 1);
    ASSERT_TRUE(InitDrivesList(1, AdapterState().driveSlots));
    ASSERT_TRUE(FillInDrivesInfo(1, AdapterState().driveSlots));
    tag_raidconfig config;
    config.level = 6;
    config.type = 2;
    config.memberCount = 3;
    config.stripSize = 65536;
    config.raid5Layout = 1;
    config.raid5Delay = 1;
    for (uint32_t i = 0; i < 3; ++i) config.members[i].driveId = i + 1, config.members[i].state = 1;
    ASSERT_TRUE(Volume().InitRaidWithConfig(1, config));
    std::vector<std::pair<uint32_t, int64_t>> reads;
    // Installed after the setup, so that only the reads of the loop are recorded. The lambda
    // refers to the local vector while the volume outlives the test, so the observer has to be
    // taken off again.
    Volume().SetReadObserver([&](uint32_t drive, int64_t position, int64_t, int64_t) { reads.push_back({drive, position}); });
    // Rows 2 and 3 (strips 4 to 7) lie past the end of drive 3.
    std::vector<uint8_t> sector(512);
    // A strip is 128 sectors, so this makes 512 reads of one sector each, spread over two rows of
    // two data strips.
    for (uint64_t s = 4 * 128; s < 8 * 128; ++s)
        ASSERT_TRUE(Volume().ReadSectors(0, s, 1, sector.data(), sector.size())) << "one member rebuilt: " << s;
    Volume().SetReadObserver(nullptr);
    EXPECT_EQ(std::count_if(reads.begin(), reads.end(), [](const auto& r) { return r.first == 3; }), 2)
        << "one read of drive 3 per row";
    // Two rows of three members: 6 drive reads serve all 512 requests.
    EXPECT_EQ(reads.size(), 6u) << "each member's strip once per row";
    // A new configuration asks the drive again.
    ASSERT_TRUE(Volume().InitRaidWithConfig(1, config));
    reads.clear();
    Volume().SetReadObserver([&](uint32_t drive, int64_t position, int64_t, int64_t) { reads.push_back({drive, position}); });
    ASSERT_TRUE(Volume().ReadSectors(0, 4 * 128, 1, sector.data(), sector.size()));
    Volume().SetReadObserver(nullptr);
    // A single sector costs as many reads as the row has members, so nothing kept under the
    // earlier configuration was used, although it was the same one.
    EXPECT_EQ(reads.size(), 3u);
}

}  // namespace
