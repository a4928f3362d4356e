// RAID parameter detection: the candidates a description allows, the rate
// of a test and the choice among the rates, the forcing file, and arrays
// striped from real volumes found through the exports.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ravelcore/AdapterState.h"
#include "ravelcore/CommandInterface.h"
#include "ravelcore/Detection.h"
#include "ravelcore/RavelcoreApi.h"
#include "ravelcore/StatusInfo.h"
#include "ravelcore/VolumeManager.h"
#include "RaidVolumeTestSupport.h"
#include "RavelcoreTestSupport.h"

using namespace ravelcore;
namespace rx = ravelcore::exports;

namespace {

const std::string kNotDetected = "The configuration of RAID cannot be detected automatically.";
const char* const kLayoutNames[] = {"", "bk", "bkdyn", "hp", "fw", "fwdyn", "fwhp"};

std::string Q(const std::string& s) { return qntest::ShellQuote(s); }

std::string StatusText() {
    char text[256] = {};
    StatusInfo().GetStatusText(text, sizeof text);
    return text;
}

bool WaitUntil(const std::function<bool()>& done, int ms = 600000) {
    for (int i = 0; i < ms / 10; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

bool HaveTools() {
    for (const char* tool : {"python3", "mkntfs", "sfdisk"})
        if (!qntest::HaveTool(tool)) return false;
    return true;
}

// The volumes striped in these tests, made once per program: an NTFS
// volume filled with 400 files through ntfs-3g, bare and as the partition
// at 2048 of an MBR disk.
class Volumes {
public:
    static Volumes& Get() {
        static Volumes volumes;
        return volumes;
    }
    const std::string& Path(bool disk) {
        Make();
        return disk ? m_disk : m_bare;
    }
    const std::vector<uint8_t>& Bytes(bool disk) {
        Make();
        return disk ? m_diskBytes : m_bareBytes;
    }
    bool Full() {
        Make();
        return m_full;
    }

private:
    void Make() {
        if (!m_bare.empty()) return;
        m_bare = m_dir.File("ntfs.img");
        m_disk = m_dir.File("disk.img");
        const std::string maker = std::string(QN_SOURCE_DIR) + "/tests/fixtures/raid/make_raid_ntfs_image.py";
        m_full = qntest::RunOrFail("python3 " + Q(maker) + " " + Q(m_bare) + " 400").find("full") != std::string::npos;
        m_bareBytes = qntest::ReadFileBytes(m_bare);
        std::vector<uint8_t> disk(2048 * 512);
        disk.insert(disk.end(), m_bareBytes.begin(), m_bareBytes.end());
        qntest::WriteFileBytes(m_disk, disk);
        qntest::RunOrFail("printf 'label: dos\\nstart=2048, size=" + std::to_string(m_bareBytes.size() / 512) +
                          ", type=7\\n' | sfdisk -q " + Q(m_disk));
        m_diskBytes = qntest::ReadFileBytes(m_disk);
    }

    qntest::TempDir m_dir;
    std::string m_bare, m_disk;
    std::vector<uint8_t> m_bareBytes, m_diskBytes;
    bool m_full = false;
};

// One array: its level and layout, the striper's parameters, and for each
// member file its position in the array, its drive slot and where its data
// starts (sectors).
struct TArray {
    uint32_t level;  // 1, 2 or 6
    uint32_t layout;
    uint32_t members;
    uint32_t stripSize;
    uint32_t delay;
    std::vector<int> order;
    std::vector<int> drives;
    std::vector<int> offsets;
};

class DetectionTest : public ravelcoretest::RavelcoreFolderTest {
protected:
    void SetUp() override {
        RavelcoreFolderTest::SetUp();
        RavelcoreLoad();
    }
    void TearDown() override {
        rx::_ShutdownStripwell();
        AdapterState().cancel.store(0);
        unsetenv("QN_DEVICE_MAP");
        RavelcoreFolderTest::TearDown();
    }

    // Writes the member files of the array holding image (RAID 1: copies)
    // and the device map; missing files are left out of the map.
    void WriteMembers(const std::string& image, const TArray& a, const std::vector<bool>& missing = {}) {
        const std::string out = m_dir.File("members");
        const int64_t imageSectors = int64_t(Volumes::Get().Bytes(image == Volumes::Get().Path(true)).size() / 512);
        const int64_t strip = std::max<int64_t>(a.stripSize / 512, 1);
        const int64_t data = a.level == 6 ? a.members - 1 : a.level == 2 ? 1 : a.members;
        const int64_t size = (imageSectors / data / strip + 2) * strip + 4096;
        if (a.level == 2) {
            qntest::RunOrFail("mkdir -p " + Q(out));
            for (uint32_t i = 0; i < a.members; ++i)
                qntest::RunOrFail("{ head -c " + std::to_string(a.offsets[i] * 512) + " /dev/urandom; cat " + Q(image) +
                                  "; } > " + Q(out + "/m" + std::to_string(i)));
        } else {
            const std::string striper = std::string(QN_SOURCE_DIR) + "/tests/fixtures/raid/raid_striper.py";
            qntest::RunOrFail("python3 " + Q(striper) + " " + Q(image) + " " + Q(out) + " " +
                              (a.level == 1 ? "raid0" : kLayoutNames[a.layout]) + " " + std::to_string(a.members) +
                              " " + std::to_string(strip) + " " + std::to_string(a.delay) + " 0 " +
                              std::to_string(size) + " " + ravelcoretest::JoinNumbers(a.offsets) + " " +
                              ravelcoretest::JoinNumbers(a.order) + " > /dev/null");
        }
        std::string map;
        for (uint32_t i = 0; i < a.members; ++i)
            if (i >= missing.size() || !missing[i])
                map += "drive " + std::to_string(a.drives[i]) + " " + out + "/m" + std::to_string(i) + "\n";
        std::ofstream(m_dir.File("devices.map")) << map;
        setenv("QN_DEVICE_MAP", m_dir.File("devices.map").c_str(), 1);
    }

    // Starts the library and builds the drive list over the map.
    void Start() {
        ASSERT_EQ(rx::_InitStripwell(), 0);
        ASSERT_EQ(rx::CmdInitDrivesList(), 0);
        ASSERT_TRUE(WaitUntil([] { return rx::_IsCmdDone(nullptr, 0) == 0; }, 10000));
    }

    // The description of the array: its members in the order of the files
    // listed by descriptionOrder (file indices), slots zero-based.
    static TRaidConfig Description(const TArray& a, const std::vector<int>& descriptionOrder,
                                   const std::vector<bool>& missing = {}) {
        TRaidConfig d{};
        d.iRaidLevel = a.level;
        d.iRaidType = 2;
        d.iRaidDrivesCnt = uint32_t(descriptionOrder.size());
        for (size_t k = 0; k < descriptionOrder.size(); ++k) {
            const int file = descriptionOrder[k];
            d.oDrivesList[k].iSystemId = uint32_t(a.drives[file]);
            d.oDrivesList[k].iDriveState = size_t(file) < missing.size() && missing[file] ? 4 : 1;
            d.oDrivesList[k].iStartPos = int64_t(a.offsets[file]) * 512;
        }
        return d;
    }

    // Runs detection through the exports; answers CmdGetDetectionInfo's
    // last answer and leaves its text in text.
    static int32_t Detect(const TRaidConfig& description, std::string& text, uint32_t stopAfter = 0) {
        EXPECT_EQ(rx::CmdFsAutodetect(&description), 0);
        char buffer[256] = {};
        int32_t answer = 2;
        int polls = 0;
        WaitUntil([&] {
            answer = rx::CmdGetDetectionInfo(nullptr, buffer, 0, stopAfter && ++polls > int(stopAfter) ? 1 : 0);
            return answer != 2;
        });
        text = buffer;
        return answer;
    }

    // The current configuration holds the array: level, strip, layout and
    // every member's drive at its position; and its test rates at least 500.
    static void ExpectFound(const TArray& a) {
        const tag_raidconfig& c = AdapterState().currentConfig;
        EXPECT_EQ(c.level, a.level);
        EXPECT_EQ(c.memberCount, a.members);
        if (a.level != 2) EXPECT_EQ(c.stripSize, a.stripSize);
        if (a.level == 6) {
            EXPECT_EQ(c.raid5Layout, a.layout);
            if (a.layout == 3 || a.layout == 6) EXPECT_EQ(c.raid5Delay, a.delay);
        }
        for (uint32_t i = 0; i < a.members; ++i) {
            EXPECT_EQ(c.members[a.order[i]].driveId, uint32_t(a.drives[i]) + 1) << "file " << i;
            EXPECT_EQ(c.members[a.order[i]].startOffset, int64_t(a.offsets[i]) * 512) << "file " << i;
        }
        VolumeManager().TestConfiguration(1);
        const CVolumeManager& v = VolumeManager();
        EXPECT_GE(RateTestResults(v.m_bMbrFound, v.m_bSbrFound, v.m_iGoodCount, v.m_iBadCount), 500);
    }

    static tag_raidconfig Config(uint32_t level, uint32_t members) {
        tag_raidconfig d;
        d.level = level;
        d.type = 2;
        d.memberCount = members;
        for (uint32_t i = 0; i < members && i < RAID_MEMBERS; ++i) {
            d.members[i].driveId = i;
            d.members[i].state = 1;
        }
        return d;
    }
};

std::vector<int> Order(const tag_raidconfig& c) {
    std::vector<int> order;
    for (uint32_t p = 0; p < c.memberCount; ++p) order.push_back(int(c.members[p].driveId) - 1);
    return order;
}

}  // namespace

TEST_F(DetectionTest, CandidatesOfEveryLevel) {
    struct TCase {
        uint32_t level, members;
        size_t count;
        bool warned;
    };
    for (const TCase& c : std::vector<TCase>{{1, 2, 18, false},
                                             {1, 1, 9, true},
                                             {1, 3, 54, false},
                                             {1, 24, 0, false},  // refused: 8 x 24! candidates
                                             {2, 2, 2, false},
                                             {2, 0, 1, true},
                                             {6, 3, 756, false},
                                             {6, 4, 3024, false},
                                             {6, 2, 252, true}}) {
        SCOPED_TRACE(std::to_string(c.level) + "/" + std::to_string(c.members));
        PostStatusText(u"before");
        tag_raidconfig description = Config(c.level, c.members);
        TRaidTestList list;
        EXPECT_EQ(BuildTheListOfTests(1, description, list), c.count != 0);
        EXPECT_EQ(list.size(), c.count);
        EXPECT_EQ(StatusText(), c.warned ? "Wrong number of dries in the RAID" : "before");
        for (const tag_raidmember& m : description.members) EXPECT_EQ(m.inUse, 0);
        for (const tag_raidproberesult& r : list) {
            ASSERT_EQ(r.rate, 0);
            ASSERT_EQ(r.config.type, 2u);
            ASSERT_EQ(r.config.level, c.level);
            ASSERT_EQ(r.config.memberCount, c.members);
        }
    }

    tag_raidconfig raid0 = Config(1, 2);
    TRaidTestList list;
    ASSERT_TRUE(BuildTheListOfTests(1, raid0, list));
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].config.stripSize, 1024u << (i % 9)) << i;
        EXPECT_EQ(Order(list[i].config), (i < 9 ? std::vector<int>{0, 1} : std::vector<int>{1, 0})) << i;
        EXPECT_EQ(list[i].config.members[0].state, 1u);
    }

    tag_raidconfig raid1 = Config(2, 2);
    ASSERT_TRUE(BuildTheListOfTests(1, raid1, list));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(Order(list[0].config), (std::vector<int>{0, 1}));
    EXPECT_EQ(Order(list[1].config), (std::vector<int>{1, 0}));
    for (const auto& r : list) {
        EXPECT_EQ(r.config.stripSize, 262144u);
        EXPECT_EQ(r.config.members[0].state, 1u);
        EXPECT_EQ(r.config.members[1].state, 3u);
    }

    tag_raidconfig raid5 = Config(6, 3);
    ASSERT_TRUE(BuildTheListOfTests(1, raid5, list));
    EXPECT_EQ(list[0].config.raid5Layout, 1u);
    EXPECT_EQ(list[0].config.stripSize, 1024u);
    EXPECT_EQ(list[0].config.raid5Delay, 1u);
    EXPECT_EQ(Order(list[0].config), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(Order(list[5].config), (std::vector<int>{2, 1, 0}));
    std::map<std::pair<uint32_t, uint32_t>, int> perLayoutDelay;
    for (const auto& r : list) {
        const uint32_t layout = r.config.raid5Layout;
        if (layout != 3 && layout != 6) EXPECT_EQ(r.config.raid5Delay, 1u);
        ++perLayoutDelay[{layout, r.config.raid5Delay}];
        EXPECT_EQ(r.config.members[3].state, 0u);
    }
    EXPECT_EQ(perLayoutDelay.size(), 4u + 2u * 5u);
    EXPECT_EQ((perLayoutDelay[{6, 16}]), 9 * 6);

    // A removed member stays missing at every position it takes.
    tag_raidconfig lost = Config(6, 3);
    lost.members[1].state = 4;
    lost.members[2].startOffset = 4096;
    ASSERT_TRUE(BuildTheListOfTests(1, lost, list));
    for (const auto& r : list) {
        int missing = 0;
        for (uint32_t p = 0; p < 3; ++p) {
            const tag_raidmember& m = r.config.members[p];
            if (m.state == 4) {
                EXPECT_EQ(m.driveId, 0u);
                ++missing;
            }
            if (m.driveId == 3) EXPECT_EQ(m.startOffset, 4096);
        }
        ASSERT_EQ(missing, 1);
    }

    // Refused: an unknown level, more than 32 members, too many candidates.
    for (tag_raidconfig refused : {Config(0, 2), Config(5, 3), Config(1, 33), Config(6, 6), Config(2, 9)}) {
        list.resize(3);
        EXPECT_FALSE(BuildTheListOfTests(1, refused, list));
        EXPECT_TRUE(list.empty());
    }

    // The cancel flag stops the build at once.
    AdapterState().cancel.store(1);
    tag_raidconfig cancelled = Config(6, 4);
    EXPECT_TRUE(BuildTheListOfTests(1, cancelled, list));
    EXPECT_TRUE(list.empty());
}

TEST_F(DetectionTest, RatesAndTheChoice) {
    struct TRate {
        bool mbr, boot;
        uint32_t good, bad;
        int32_t rate;
    };
    for (const TRate& r : std::vector<TRate>{{true, true, 21, 0, 521},
                                             {true, true, 20, 0, 320},
                                             {true, true, 21, 1, 320},
                                             {true, false, 0, 0, 200},
                                             {false, true, 30, 0, 130},
                                             {false, false, 0, 5, -5},
                                             {true, true, 0xFFFFFFFFu, 0, INT32_MAX}})
        EXPECT_EQ(RateTestResults(r.mbr, r.boot, r.good, r.bad), r.rate) << r.good << "/" << r.bad;

    struct TChoice {
        std::vector<int32_t> rates;
        int32_t best;
    };
    for (const TChoice& c : std::vector<TChoice>{{{100, 520, 520, 300}, 1},
                                                 {{350, 350}, -1},
                                                 {{351, 350, 400}, 2},
                                                 {{}, -1},
                                                 {{-200000, 0}, -1}}) {
        TRaidTestList list(c.rates.size());
        for (size_t i = 0; i < list.size(); ++i) list[i].rate = c.rates[i];
        EXPECT_EQ(ChooseBestCandidate(1, list), c.best);
    }
    EXPECT_NE(Log().find("Config Id: 1  ; Rate: 520     ; \r\n"), std::string::npos);
}

TEST_F(DetectionTest, ForcedConfigurations) {
    struct TCase {
        const char* file;
        bool forced;
        uint32_t level, members, strip;
        std::vector<uint32_t> drives;  // by position
    };
    const std::vector<TCase> cases = {
        {"TYPE LEVEL_0\nSTRIPE 65536\nRAID 0 2\nRAID 1 0\nRAID 2 1\n", true, 1, 3, 65536, {3, 1, 2}},
        {"TYPE LEVEL_5\nSTRIPE 4294971392\nRAID 0 0\nRAID 1 1\nRAID 2 2\n", true, 6, 3, 4096, {1, 2, 3}},
        {"RAID 1 4\nRAID 1 5\n", true, 0, 2, 0, {0, 6}},
        {"; only\n;comments\n", false, 0, 0, 0, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.file);
        std::ofstream(m_dir.File("FsForce.txt")) << c.file;
        AdapterState().detectionConfig = Config(7, 2);  // a search fails at once
        AdapterState().testList.resize(2);
        const size_t logged = Log().size();
        EXPECT_EQ(AutoDetect(1), c.forced);
        EXPECT_TRUE(AdapterState().testList.empty());
        const std::string log = Log().substr(logged);
        EXPECT_EQ(log.find("Configuration forced by FsForce.txt \r\n") != std::string::npos, c.forced);
        if (!c.forced) {
            EXPECT_EQ(StatusText(), "The Operation failed. Manual Configuration must be used.");
            continue;
        }
        const tag_raidconfig& config = AdapterState().currentConfig;
        EXPECT_EQ(config.level, c.level);
        EXPECT_EQ(config.type, 2u);
        EXPECT_EQ(config.memberCount, c.members);
        EXPECT_EQ(config.stripSize, c.strip);
        EXPECT_EQ(config.raid5Layout, 0u);
        EXPECT_EQ(config.raid5Delay, 0u);
        for (size_t p = 0; p < c.drives.size(); ++p) EXPECT_EQ(config.members[p].driveId, c.drives[p]) << p;
        EXPECT_EQ(AdapterState().volume.Config().level, c.level);
    }
}

// Each array is found through the exports from a shuffled description, and
// the volume it assembles reads as the image.
TEST_F(DetectionTest, ArraysOfRealVolumesAreFound) {
    if (!HaveTools()) GTEST_SKIP() << "needs python3, mkntfs and sfdisk";
    if (!Volumes::Get().Full()) GTEST_SKIP() << "needs an ntfs-3g mount to fill the volume";
    struct TCase {
        bool disk;  // the MBR disk, else the bare volume
        TArray array;
    };
    std::vector<TCase> cases;
    auto add = [&](bool disk, uint32_t level, uint32_t layout, uint32_t members, uint32_t strip, uint32_t delay) {
        TArray a{level, layout, members, strip, delay, {}, {}, {}};
        static const std::vector<int> orders[] = {{}, {}, {1, 0}, {2, 0, 1}, {1, 3, 0, 2}};
        static const std::vector<int> drives[] = {{}, {}, {1, 0}, {2, 0, 1}, {2, 3, 0, 1}};
        static const std::vector<int> offsets[] = {{}, {}, {0, 64}, {128, 0, 8}, {0, 2048, 16, 0}};
        a.order = orders[members];
        a.drives = drives[members];
        a.offsets = offsets[members];
        cases.push_back({disk, a});
    };
    add(true, 1, 0, 2, 4096, 1);
    add(true, 1, 0, 3, 65536, 1);
    add(true, 1, 0, 4, 262144, 1);
    add(true, 6, 1, 3, 262144, 1);
    add(true, 6, 2, 3, 65536, 1);
    add(true, 6, 4, 3, 16384, 1);
    add(true, 6, 5, 4, 16384, 1);
    add(true, 6, 3, 3, 65536, 2);
    add(true, 6, 6, 3, 16384, 2);
    add(true, 2, 0, 2, 0, 1);
    add(false, 1, 0, 2, 65536, 1);
    add(false, 6, 2, 3, 16384, 1);
    add(false, 2, 0, 2, 0, 1);
    for (const TCase& c : cases) {
        const TArray& a = c.array;
        SCOPED_TRACE(std::string(c.disk ? "disk" : "bare") + ", level " + std::to_string(a.level) + " layout " +
                     std::to_string(a.layout) + ", " + std::to_string(a.members) + " members, strip " +
                     std::to_string(a.stripSize));
        WriteMembers(Volumes::Get().Path(c.disk), a);
        Start();
        std::vector<int> shuffled;
        for (uint32_t i = a.members; i-- > 0;) shuffled.push_back(int(i));
        std::string text;
        EXPECT_EQ(Detect(Description(a, shuffled), text), 0) << text;
        EXPECT_EQ(text, "The configuration of RAID is detected.");
        ExpectFound(a);
        ravelcoretest::ExpectArrayReads(AdapterState().volume, Volumes::Get().Bytes(c.disk), 256);
        rx::_ShutdownStripwell();
    }
}

// A RAID 5 with one member lost (described with state 4, its image not in
// the device map) is found, and the volume rebuilds the lost member.
TEST_F(DetectionTest, ARaid5WithAMissingMemberIsFound) {
    if (!HaveTools()) GTEST_SKIP() << "needs python3, mkntfs and sfdisk";
    if (!Volumes::Get().Full()) GTEST_SKIP() << "needs an ntfs-3g mount to fill the volume";
    // The lost member's drive is the last one, so that the others keep
    // their slots in the drive list.
    const TArray a{6, 2, 3, 65536, 1, {2, 0, 1}, {1, 2, 0}, {128, 0, 8}};
    const std::vector<bool> missing = {false, true, false};
    WriteMembers(Volumes::Get().Path(true), a, missing);
    Start();
    std::string text;
    EXPECT_EQ(Detect(Description(a, {2, 1, 0}, missing), text), 0) << text;
    const tag_raidconfig& c = AdapterState().currentConfig;
    EXPECT_EQ(c.raid5Layout, 2u);
    EXPECT_EQ(c.stripSize, 65536u);
    EXPECT_EQ(c.members[a.order[0]].driveId, 2u);
    EXPECT_EQ(c.members[a.order[1]].driveId, 0u);
    EXPECT_EQ(c.members[a.order[1]].state, 4u);
    EXPECT_EQ(c.members[a.order[2]].driveId, 1u);
    ravelcoretest::ExpectArrayReads(AdapterState().volume, Volumes::Get().Bytes(true), 256);
}

// What detection does not find answers 8 and the text, and reads nothing
// wrong: a strip no candidate has, hostile members, two arrays mixed, and
// descriptions that cannot be searched.
TEST_F(DetectionTest, WhatIsNotFoundAnswers8) {
    if (!HaveTools()) GTEST_SKIP() << "needs python3, mkntfs and sfdisk";
    if (!Volumes::Get().Full()) GTEST_SKIP() << "needs an ntfs-3g mount to fill the volume";
    const std::string disk = Volumes::Get().Path(true);
    struct TCase {
        const char* name;
        TArray array;
        std::function<void(const std::string& members)> spoil;
    };
    const std::string& bare = Volumes::Get().Path(false);
    const std::vector<TCase> cases = {
        {"512 KiB strips", {1, 0, 2, 524288, 1, {1, 0}, {1, 0}, {0, 0}}, nullptr},
        {"random members", {1, 0, 2, 65536, 1, {0, 1}, {0, 1}, {0, 0}},
         [](const std::string& m) {
             for (const char* f : {"/m0", "/m1"})
                 qntest::WriteFileBytes(m + f, qntest::RandomBytes(8 << 20, 144));
         }},
        {"members of two arrays", {1, 0, 2, 65536, 1, {0, 1}, {0, 1}, {0, 0}},
         [&](const std::string& m) {
             // member 1 of a RAID 0 of the bare volume with other strips
             const std::string striper = std::string(QN_SOURCE_DIR) + "/tests/fixtures/raid/raid_striper.py";
             qntest::RunOrFail("python3 " + Q(striper) + " " + Q(bare) + " " + Q(m + "/other") +
                               " raid0 2 16 1 0 40000 0,0 0,1 > /dev/null && mv " + Q(m + "/other/m1") + " " +
                               Q(m + "/m1"));
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        WriteMembers(disk, c.array);
        if (c.spoil) c.spoil(m_dir.File("members"));
        Start();
        std::string text;
        EXPECT_EQ(Detect(Description(c.array, {0, 1}), text), 8);
        EXPECT_EQ(text, kNotDetected);
        EXPECT_TRUE(AdapterState().testList.empty());
        rx::_ShutdownStripwell();
    }

    // By hand the 512 KiB array reads as the disk.
    const TArray big{1, 0, 2, 524288, 1, {1, 0}, {1, 0}, {0, 0}};
    WriteMembers(disk, big);
    Start();
    tag_raidconfig config = AdapterState().currentConfig;
    config = tag_raidconfig();
    config.level = 1;
    config.type = 2;
    config.memberCount = 2;
    config.stripSize = 524288;
    config.members[0].driveId = 1;
    config.members[1].driveId = 2;
    config.members[0].state = config.members[1].state = 1;
    ASSERT_TRUE(AdapterState().volume.InitRaidWithConfig(1, config));
    ravelcoretest::ExpectArrayReads(AdapterState().volume, Volumes::Get().Bytes(true), 256);

    // A member cut to half its length: still found when what is left holds
    // the records the test samples, else not; never a wrong configuration.
    rx::_ShutdownStripwell();
    const TArray cut{1, 0, 2, 65536, 1, {1, 0}, {1, 0}, {0, 0}};
    WriteMembers(disk, cut);
    const std::string m0 = m_dir.File("members/m0");
    std::vector<uint8_t> bytes = qntest::ReadFileBytes(m0);
    bytes.resize(bytes.size() / 2);
    qntest::WriteFileBytes(m0, bytes);
    Start();
    std::string text;
    const int32_t answer = Detect(Description(cut, {0, 1}), text);
    if (answer == 0) {
        EXPECT_EQ(AdapterState().currentConfig.stripSize, 65536u);
        EXPECT_EQ(AdapterState().currentConfig.members[0].driveId, 1u);
        EXPECT_EQ(AdapterState().currentConfig.members[1].driveId, 2u);
    } else {
        EXPECT_EQ(answer, 8);
        EXPECT_EQ(text, kNotDetected);
    }
    rx::_ShutdownStripwell();

    // Descriptions that cannot be searched: 33 members, an unknown level.
    ASSERT_EQ(rx::_InitStripwell(), 0);
    for (auto [level, members] : {std::pair{1u, 33u}, std::pair{3u, 2u}}) {
        TRaidConfig d{};
        d.iRaidLevel = level;
        d.iRaidType = 2;
        d.iRaidDrivesCnt = members;
        for (uint32_t i = 0; i < 32; ++i) d.oDrivesList[i].iSystemId = i, d.oDrivesList[i].iDriveState = 1;
        EXPECT_EQ(Detect(d, text), 8) << level << "/" << members;
        EXPECT_EQ(text, "The Operation failed. Manual Configuration must be used.");
    }
}

// Two members whose boot sectors each name a different $MFT: whatever
// detection answers, it answers without a fault.
TEST_F(DetectionTest, MembersWithConflictingBootSectors) {
    if (!HaveTools()) GTEST_SKIP() << "needs python3, mkntfs and sfdisk";
    if (!Volumes::Get().Full()) GTEST_SKIP() << "needs an ntfs-3g mount to fill the volume";
    const TArray a{1, 0, 2, 65536, 1, {0, 1}, {0, 1}, {0, 0}};
    WriteMembers(Volumes::Get().Path(false), a);
    for (const char* f : {"/m0", "/m1"}) {
        std::vector<uint8_t> bytes = qntest::ReadFileBytes(m_dir.File("members") + f);
        const std::vector<uint8_t>& image = Volumes::Get().Bytes(false);
        std::copy(image.begin(), image.begin() + 512, bytes.begin());
        bytes[48] = f[2] == '0' ? 0x10 : 0x20;  // $MFT cluster
        qntest::WriteFileBytes(m_dir.File("members") + f, bytes);
    }
    Start();
    std::string text;
    const int32_t answer = Detect(Description(a, {1, 0}), text);
    EXPECT_TRUE(answer == 0 || answer == 8) << answer;
    if (answer == 8) EXPECT_EQ(text, kNotDetected);
    else EXPECT_EQ(text, "The configuration of RAID is detected.");
    EXPECT_TRUE(AdapterState().testList.empty());
}

// Stopping a RAID 5 detection answers 9; a candidate above the threshold
// rated before the stop is still applied.
TEST_F(DetectionTest, StopDuringDetection) {
    if (!HaveTools()) GTEST_SKIP() << "needs python3, mkntfs and sfdisk";
    if (!Volumes::Get().Full()) GTEST_SKIP() << "needs an ntfs-3g mount to fill the volume";
    // Layout 1 with the first order and a 1 KiB strip: among the first
    // candidates.
    const TArray a{6, 1, 3, 1024, 1, {0, 1, 2}, {0, 1, 2}, {0, 0, 0}};
    WriteMembers(Volumes::Get().Path(true), a);
    Start();
    const TRaidConfig description = Description(a, {0, 1, 2});
    ASSERT_EQ(rx::CmdFsAutodetect(&description), 0);
    char buffer[256] = {};
    ASSERT_TRUE(WaitUntil([&] {
        rx::CmdGetDetectionInfo(nullptr, buffer, 0, 0);
        return std::string(buffer).find("Step: 3 from") != std::string::npos;
    }));
    int32_t answer = 2;
    ASSERT_TRUE(WaitUntil([&] { return (answer = rx::CmdGetDetectionInfo(nullptr, buffer, 0, 1)) != 2; }));
    EXPECT_EQ(answer, 9);
    EXPECT_EQ(std::string(buffer), "The configuration of RAID is detected.");
    EXPECT_EQ(AdapterState().currentConfig.stripSize, 1024u);
    EXPECT_EQ(AdapterState().currentConfig.raid5Layout, 1u);
    ravelcoretest::ExpectArrayReads(AdapterState().volume, Volumes::Get().Bytes(true), 256);
}

// The configuration test through the exports: the true configuration and a
// wrong member order; the texts stay until the next test.
TEST_F(DetectionTest, TheConfigurationTestCommand) {
    if (!HaveTools()) GTEST_SKIP() << "needs python3, mkntfs and sfdisk";
    if (!Volumes::Get().Full()) GTEST_SKIP() << "needs an ntfs-3g mount to fill the volume";
    EXPECT_EQ(rx::CmdTestConfig(), 4) << "before the start-up";
    const TArray a{1, 0, 2, 65536, 1, {1, 0}, {1, 0}, {0, 0}};
    WriteMembers(Volumes::Get().Path(true), a);
    Start();
    uint32_t trueGood = 0;
    for (bool right : {true, false}) {
        tag_raidconfig config;
        config.level = 1;
        config.type = 2;
        config.memberCount = 2;
        config.stripSize = 65536;
        config.members[0].driveId = right ? 1 : 2;
        config.members[1].driveId = right ? 2 : 1;
        config.members[0].state = config.members[1].state = 1;
        AdapterState().currentConfig = config;
        ASSERT_TRUE(AdapterState().volume.InitRaidWithConfig(1, config));
        AdapterState().cancel.store(1);
        ASSERT_EQ(rx::CmdTestConfig(), 0);
        EXPECT_EQ(AdapterState().cancel.load(), 0) << "cleared by the command";
        const char *mbr = nullptr, *sbr = nullptr, *good = nullptr, *bad = nullptr;
        ASSERT_TRUE(WaitUntil([&] { return rx::CmdGetTestResult(&mbr, &sbr, &good, &bad, 0) == 1; }));
        EXPECT_EQ(LoadStatusWord(), CMD_STATE_DONE | CMD_TEST_CONFIG) << right;
        EXPECT_STREQ(mbr, "MBR: Ok");
        if (right) {
            EXPECT_STREQ(sbr, "SBR: Ok");
            EXPECT_STREQ(bad, "0");
            trueGood = uint32_t(std::stoul(good));
            EXPECT_GT(trueGood, 20u);
        } else {
            const std::string g = good;
            EXPECT_TRUE(g == "Failed" || g == "Skipped" || std::stoul(g) < trueGood) << g;
        }
        const std::string kept = std::string(mbr) + sbr + good + bad;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(std::string(mbr) + sbr + good + bad, kept);
    }
}

// The forcing file's example forces RAID 0 of slots 2, 0, 1 with 64 KiB
// strips and the scan finds the disk's NTFS volume; a forced RAID 5 keeps
// layout 0 and the scan over it finds nothing.
TEST_F(DetectionTest, TheForcingFileBypassesTheSearch) {
    if (!HaveTools()) GTEST_SKIP() << "needs python3, mkntfs and sfdisk";
    if (!Volumes::Get().Full()) GTEST_SKIP() << "needs an ntfs-3g mount to fill the volume";
    // File i at position order[i] on slot drives[i]: position 0 slot 2,
    // position 1 slot 0, position 2 slot 1.
    const TArray a{1, 0, 3, 65536, 1, {1, 2, 0}, {0, 1, 2}, {0, 0, 0}};
    WriteMembers(Volumes::Get().Path(true), a);
    // RAID 5 first: the scan keeps what it found until the restart.
    for (const char* file : {"TYPE LEVEL_5\nSTRIPE 65536\nRAID 0 2\nRAID 1 0\nRAID 2 1\n",
                             "TYPE LEVEL_0\nSTRIPE 65536\nRAID 0 2\nRAID 1 0\nRAID 2 1\n"}) {
        SCOPED_TRACE(file);
        const bool raid5 = std::string(file).find("LEVEL_5") != std::string::npos;
        std::ofstream(m_dir.File("FsForce.txt")) << file;
        Start();
        std::string text;
        const TRaidConfig description = Description(a, {0, 1, 2});
        EXPECT_EQ(Detect(description, text), 0);
        EXPECT_EQ(AdapterState().currentConfig.level, raid5 ? 6u : 1u);
        EXPECT_EQ(AdapterState().currentConfig.raid5Layout, 0u);
        EXPECT_EQ(AdapterState().currentConfig.raid5Delay, 0u);
        EXPECT_EQ(Log().find("RAID Config ID:"), std::string::npos) << "no search";
        if (!raid5) ravelcoretest::ExpectArrayReads(AdapterState().volume, Volumes::Get().Bytes(true), 256);
        std::remove(m_dir.File("FsForce.txt").c_str());  // the scan would take its FS lines
        const uint32_t end = VolumeManager().SearchFileSystems();
        EXPECT_EQ(end, CMD_STATE_DONE | CMD_FS_SCAN);
        CFileSystemObject* fs = nullptr;
        EXPECT_EQ(VolumeManager().FindFileSystem(FIRST_FILE_SYSTEM_ID, fs), !raid5);
        rx::_ShutdownStripwell();
    }
}


// With 256 KiB strips the configuration test's samples lie in a few rows,
// which other layouts and member orders place alike: the far structures of
// the volume decide, and the array found reads as the disk.
TEST_F(DetectionTest, Raid5With256KiBStripsIsFoundInEveryLayout) {
    if (!HaveTools()) GTEST_SKIP() << "needs python3, mkntfs and sfdisk";
    if (!Volumes::Get().Full()) GTEST_SKIP() << "needs an ntfs-3g mount to fill the volume";
    // Layout 1 is among the arrays above.
    for (uint32_t layout : {2u, 4u, 5u, 6u}) {
        const TArray a{6, layout, 3, 262144, layout == 6 ? 2u : 1u, {2, 0, 1}, {2, 0, 1}, {128, 0, 8}};
        SCOPED_TRACE("layout " + std::to_string(layout));
        WriteMembers(Volumes::Get().Path(true), a);
        Start();
        std::string text;
        EXPECT_EQ(Detect(Description(a, {2, 1, 0}), text), 0) << text;
        ExpectFound(a);
        ravelcoretest::ExpectArrayReads(AdapterState().volume, Volumes::Get().Bytes(true), 256);
        rx::_ShutdownStripwell();
    }
}

// A member cut short, before the volume's boot record: detection reads no
// more than over the whole array (the short strips are not read and rebuilt
// again for every sector the test asks for) and answers what it can tell.
TEST_F(DetectionTest, ATruncatedMemberCostsNoMoreReadsThanTheWholeArray) {
    if (!HaveTools()) GTEST_SKIP() << "needs python3, mkntfs and sfdisk";
    if (!Volumes::Get().Full()) GTEST_SKIP() << "needs an ntfs-3g mount to fill the volume";
    const TArray a{6, 2, 3, 65536, 1, {2, 0, 1}, {2, 0, 1}, {0, 0, 0}};
    std::string text;
    int64_t whole = 0;
    for (bool cut : {false, true}) {
        SCOPED_TRACE(cut ? "member cut to 1/64" : "whole members");
        WriteMembers(Volumes::Get().Path(true), a);
        if (cut) {
            const std::string m0 = m_dir.File("members/m0");
            std::vector<uint8_t> bytes = qntest::ReadFileBytes(m0);
            bytes.resize(bytes.size() / 64 / 512 * 512);
            qntest::WriteFileBytes(m0, bytes);
        }
        Start();
        // Past twice the whole array's reads the detection is stopped.
        int64_t asked = 0;
        bool over = false;
        AdapterState().volume.SetReadObserver([&](uint32_t, int64_t, int64_t n, int64_t) {
            asked += n;
            if (cut && asked > 2 * whole && !over) {
                over = true;
                AdapterState().cancel.store(1);
            }
        });
        const int32_t answer = Detect(Description(a, {2, 1, 0}), text);
        AdapterState().volume.SetReadObserver(nullptr);
        if (!cut) {
            ASSERT_EQ(answer, 0) << text;
            whole = asked;
        } else {
            EXPECT_FALSE(over) << asked << " bytes asked against " << whole;
            EXPECT_TRUE(answer == 0 || answer == 8) << answer;
            if (answer == 0) {
                EXPECT_EQ(AdapterState().currentConfig.raid5Layout, 2u);
                EXPECT_EQ(AdapterState().currentConfig.stripSize, 65536u);
            } else {
                EXPECT_EQ(text, kNotDetected);
            }
        }
        rx::_ShutdownStripwell();
    }
}

// A mirror whose first or second member has bad sectors over the sampled
// records: the other member delivers them, the set is found and its test
// counts no bad record; the set is consistent with the damaged member
// marked as having read errors.
TEST_F(DetectionTest, AMirrorWithBadSectorsOnOneMemberTestsClean) {
    if (!HaveTools()) GTEST_SKIP() << "needs python3, mkntfs and sfdisk";
    if (!Volumes::Get().Full()) GTEST_SKIP() << "needs an ntfs-3g mount to fill the volume";
    const std::vector<uint8_t>& disk = Volumes::Get().Bytes(true);
    const uint8_t* boot = disk.data() + 2048 * 512;
    uint64_t mftCluster = 0;
    std::memcpy(&mftCluster, boot + 0x30, 8);
    const uint64_t mftSector = 2048 + mftCluster * boot[0x0D];
    // Records 40 to 300, among those the test samples.
    const std::string bad = " bad=" + std::to_string(mftSector + 80) + "-" + std::to_string(mftSector + 600);
    const TArray a{2, 0, 2, 0, 1, {0, 1}, {0, 1}, {0, 0}};
    WriteMembers(Volumes::Get().Path(true), a);
    for (int damaged : {0, 1}) {
        SCOPED_TRACE("bad sectors in member " + std::to_string(damaged));
        std::string map;
        for (int i = 0; i < 2; ++i)
            map += "drive " + std::to_string(a.drives[i]) + " " + m_dir.File("members/m" + std::to_string(i)) +
                   (i == damaged ? bad : std::string()) + "\n";
        std::ofstream(m_dir.File("devices.map")) << map;
        Start();
        std::string text;
        EXPECT_EQ(Detect(Description(a, {0, 1}), text), 0) << text;
        const CVolumeManager& v = VolumeManager();
        EXPECT_GT(v.m_iGoodCount, 20u);
        EXPECT_EQ(v.m_iBadCount, 0u);

        TRaidConfig set = Description(a, {0, 1});
        for (int i = 0; i < 2; ++i) {
            set.oDrivesList[i].iSystemId = uint32_t(a.drives[i]) + 1;
            set.oDrivesList[i].iDriveState = i == damaged ? 3 : 1;
        }
        EXPECT_EQ(rx::CmdSetRaidConfig(&set), 0);
        ASSERT_EQ(rx::CmdTestConfig(), 0);
        const char *mbr = nullptr, *sbr = nullptr, *good = nullptr, *badText = nullptr;
        ASSERT_TRUE(WaitUntil([&] { return rx::CmdGetTestResult(&mbr, &sbr, &good, &badText, 0) == 1; }));
        EXPECT_STREQ(sbr, "SBR: Ok");
        EXPECT_STREQ(badText, "0");
        EXPECT_GT(std::stoul(good), 20u);
        rx::_ShutdownStripwell();
    }
}
