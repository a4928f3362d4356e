// The requests that answer at once, through the exports: the drive list of a
// device map, the configuration exports, the partition the scan searches,
// the found items of make_raid_disk.py's NTFS partition against sleuthkit,
// the filter, the contents, and the restart of the store.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "NtfsTestSupport.h"
#include "platform/CodePages.h"
#include "ravelcore/AdapterState.h"
#include "ravelcore/CommandInterface.h"
#include "ravelcore/FileSystemObject.h"
#include "ravelcore/StringTools.h"
#include "ravelcore/UniversalFileSystem.h"
#include "ravelcore/VolumeManager.h"
#include "ravelcore/WorkThread.h"
#include "RavelcoreTestSupport.h"

using namespace ravelcore;
using namespace ravelcoretest;

namespace {

std::string Q(const std::string& s) { return qntest::ShellQuote(s); }

// Creates or empties the file, then sets its length without writing data, so an image of 64 MB
// costs next to nothing. The added bytes read as zeros.
void Touch(const std::string& path, uint64_t size) {
    std::ofstream(path).close();
    std::filesystem::resize_file(path, size);
}

// The text must end with a NUL, since no length is passed on.
std::string Wide(const uint16_t* text) { return Utf16ToUtf8(reinterpret_cast<const char16_t*>(text)); }

class RequestsTest : public RavelcoreFolderTest {
protected:
    // The base class changes to the fresh folder first, so that the library is loaded with that
    // folder current and its log lands there.
    void SetUp() override {
        RavelcoreFolderTest::SetUp();
        RavelcoreLoad();
    }
    // Undoes the set-up in reverse: the engine is shut down first, then the device map is dropped
    // from the environment, which outlives the test, and last the base class unloads the library
    // and returns to the former folder.
    void TearDown() override {
        exports::_ShutdownStripwell();
        unsetenv("QN_DEVICE_MAP");
        RavelcoreFolderTest::TearDown();
    }
    // The map must be in place before ListDrives, which builds the drive list from it. The image
    // names in it may be relative, as the current folder is the one holding the map.
    void MapDevices(const std::string& map) {
        std::ofstream(m_dir.File("devices.map")) << map;
        setenv("QN_DEVICE_MAP", m_dir.File("devices.map").c_str(), 1);
    }
    // The drive list command, to its end.
    static void ListDrives() {
        // An answer of 1 means still busy; PollUntil gives up after a minute, and the second
        // question then tells success, 0, from both a failure and a timeout. A failed ASSERT
        // leaves just this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the test
        // too.
        ASSERT_EQ(exports::CmdInitDrivesList(), 0);
        ASSERT_TRUE(PollUntil([] { return exports::_IsCmdDone(nullptr, 0) != 1; }));
        ASSERT_EQ(exports::_IsCmdDone(nullptr, 0), 0);
    }
    // Waits for the filter as well as for the command, because the item counts and positions read
    // afterwards come from the filtered view.
    static void ScanToItsEnd() {
        ASSERT_EQ(exports::CmdStartTheFsScan(), 0);
        ASSERT_TRUE(PollUntil([] { return exports::_IsCmdDone(nullptr, 0) != 1; }));
        ASSERT_EQ(exports::_IsCmdDone(nullptr, 0), 0);
        ASSERT_TRUE(UniversalFileSystem().WaitForFilter());
        // The scan's end is taken, as the caller does before the next one.
        ASSERT_EQ(exports::CmdStopScan(), 0);
    }
    // Probes 64 consecutive ids and skips those without a file system, so the result is in id
    // order with gaps closed. The partition test relies on that order when it indexes the result.
    static std::vector<int32_t> ReaderTypes() {
        std::vector<int32_t> types;
        for (int32_t id = FIRST_FILE_SYSTEM_ID; id < FIRST_FILE_SYSTEM_ID + 64; ++id) {
            CFileSystemObject* fs = nullptr;
            if (VolumeManager().FindFileSystem(id, fs)) types.push_back(fs->GetType());
        }
        return types;
    }
};

TEST_F(RequestsTest, DriveInfoTextsComeFromTheDriveList) {
    for (const char* name : {"a.img", "b.img", "c.img"}) Touch(m_dir.File(name), 0);
    std::filesystem::resize_file(m_dir.File("a.img"), 64 << 20);
    std::filesystem::resize_file(m_dir.File("b.img"), 8 << 20);
    std::filesystem::resize_file(m_dir.File("c.img"), 16 << 20);
    // The first volume of drive 0 ends at 1048576 + 33554432 = 34603008, exactly where the second
    // begins. Missing pieces are deliberate: drive 1 has no volume, drive 2 no model, and the
    // second volume of drive 0 no letter, each of which has a text of its own below.
    MapDevices("drive 0 a.img model=\"model A\" bus=ata\n"
               "drive 1 b.img model=Beta bus=scsi\n"
               "drive 2 c.img bus=usb\n"
               "volume 0 start=1048576 length=33554432 letter=C\n"
               "volume 0 start=34603008 length=16777216\n"
               "volume 2 start=65536 length=1048576 mount=/media/qnx\n");
    char description[255], sizes[255];
    int64_t size = 0;
    // Asked before _InitStripwell, the request answers 4.
    EXPECT_EQ(exports::ReqGetDriveInfo(0, description, sizeof description, sizes, sizeof sizes, &size), 4);
    ASSERT_EQ(exports::_InitStripwell(), 0);
    ASSERT_NO_FATAL_FAILURE(ListDrives());
    struct TDrive {
        uint32_t slot;
        const char* description;
        const char* sizes;
        int64_t size;
    } drives[] = {
        {0, "model A, IDE", "Total: 64 MB (C: 32 MB; Partition: 16 MB)", 64 << 20},
        {1, "Beta, IDE/SCSI", "Total: 8 MB (Unused space)", 8 << 20},
        {2, "Disk drive 2, USB", "Total: 16 MB (/media/qnx 1 MB)", 16 << 20},
    };
    for (const TDrive& d : drives) {
        SCOPED_TRACE(d.slot);
        EXPECT_EQ(exports::ReqGetDriveInfo(d.slot, description, sizeof description, sizes, sizeof sizes, &size), 0);
        EXPECT_STREQ(description, d.description);
        EXPECT_STREQ(sizes, d.sizes);
        EXPECT_EQ(size, d.size);
    }
    // An empty slot empties both texts; slot 32 touches nothing.
    std::memset(description, 'x', sizeof description);
    std::memset(sizes, 'x', sizeof sizes);
    EXPECT_EQ(exports::ReqGetDriveInfo(3, description, sizeof description, sizes, sizeof sizes, &size), 5);
    EXPECT_EQ(description[0], 0);
    EXPECT_EQ(sizes[0], 0);
    std::memset(description, 'x', sizeof description);
    size = -7;
    EXPECT_EQ(exports::ReqGetDriveInfo(32, description, sizeof description, sizes, sizeof sizes, &size), 3);
    EXPECT_EQ(description[0], 'x');
    EXPECT_EQ(size, -7);
    // Short buffers: cut, and ended with a NUL.
    char eight[8], eightSizes[8];
    // Eight bytes hold seven characters and the NUL, so "model A, IDE" ends before its comma. The
    // null size pointer shows that this output may be left out.
    EXPECT_EQ(exports::ReqGetDriveInfo(0, eight, sizeof eight, eightSizes, sizeof eightSizes, nullptr), 0);
    EXPECT_STREQ(eight, "model A");
    EXPECT_STREQ(eightSizes, "Total: ");

    uint16_t text[255];
    int64_t start = 0, length = 0;
    // Partitions are numbered per drive in the order of the map's volume lines.
    EXPECT_EQ(exports::ReqGetPartitionInfo(0, 0, text, 255, &start, &length), 0);
    EXPECT_EQ(Wide(text), "C:");
    EXPECT_EQ(start, 1048576);
    EXPECT_EQ(length, 33554432);
    EXPECT_EQ(exports::ReqGetPartitionInfo(0, 1, text, 255, &start, &length), 0);
    EXPECT_EQ(Wide(text), "Letter not assigned");
    EXPECT_EQ(start, 34603008);
    uint16_t eightUnits[8];
    // The capacity counts 16-bit units, not bytes: 8 units give seven characters and the NUL.
    // Start and length may be null.
    EXPECT_EQ(exports::ReqGetPartitionInfo(0, 1, eightUnits, 8, nullptr, nullptr), 0);
    EXPECT_EQ(Wide(eightUnits), "Letter ");
    // Three refusals are told apart: 11 for a partition the drive does not have, 5 for an empty
    // slot and 3 for a slot number out of range.
    EXPECT_EQ(exports::ReqGetPartitionInfo(0, 2, text, 255, &start, &length), 11);
    EXPECT_EQ(exports::ReqGetPartitionInfo(0, 32, text, 255, &start, &length), 11);
    EXPECT_EQ(exports::ReqGetPartitionInfo(1, 0, text, 255, &start, &length), 11);
    EXPECT_EQ(exports::ReqGetPartitionInfo(3, 0, text, 255, &start, &length), 5);
    EXPECT_EQ(exports::ReqGetPartitionInfo(32, 0, text, 255, &start, &length), 3);

    // While the list is queued or built: ask again later.
    for (uint32_t word : {CMD_STATE_REQUESTED | CMD_INIT_DRIVES_LIST, CMD_STATE_RUNNING | CMD_INIT_DRIVES_LIST}) {
        // The busy states are faked by writing the status word under the command lock, so no real
        // command has to be caught in the act. The former word is put back at the end of each
        // round; otherwise the calls after the loop would find a command that no one is running.
        AdapterState().commandLock.Enter("test", __LINE__);
        const uint32_t before = LoadStatusWord();
        StoreStatusWord(word);
        AdapterState().commandLock.Leave("test", __LINE__);
        std::memset(description, 'x', sizeof description);
        EXPECT_EQ(exports::ReqGetDriveInfo(0, description, sizeof description, sizes, sizeof sizes, &size), 0x100000);
        // Even a request put off with 0x100000 empties the text, so a caller does not show stale
        // content.
        EXPECT_EQ(description[0], 0);
        EXPECT_EQ(exports::ReqGetPartitionInfo(0, 0, text, 255, &start, &length), 0x100000);
        AdapterState().commandLock.Enter("test", __LINE__);
        StoreStatusWord(before);
        AdapterState().commandLock.Leave("test", __LINE__);
    }

    // The value is kept only together with membership: taking the drive out stores 0 although 2 is
    // passed. With membership on, 3 is accepted and 4 refused; slot 32 is past the last one.
    EXPECT_EQ(exports::CmdSetDriveInRaid(1, 1, 3), 0);
    EXPECT_EQ(AdapterState().driveSlots[1].member, 1);
    EXPECT_EQ(AdapterState().driveSlots[1].memberValue, 3u);
    EXPECT_EQ(exports::CmdSetDriveInRaid(1, 0, 2), 0);
    EXPECT_EQ(AdapterState().driveSlots[1].member, 0);
    EXPECT_EQ(AdapterState().driveSlots[1].memberValue, 0u);
    EXPECT_EQ(exports::CmdSetDriveInRaid(1, 1, 4), 1);
    EXPECT_EQ(exports::CmdSetDriveInRaid(32, 1, 1), 1);
}

TEST_F(RequestsTest, ConfigurationExports) {
    struct TStrip {
        const char* text;
        int32_t answer;
        const char* error;
        uint32_t stored;
    } strips[] = {
        {"64kb", 0, "", 65536},
        {"1 mb", 0, "", 1048576},
        {"2 mb", 3, "Bad size of strip for RAID", 1048576},
        {"256", 3, "Wrong size of Strip on the RAID", 1048576},
        {"kb", 3, "Wrong format of StripSize.", 1048576},
        {"1000", 3, "Bad size of strip for RAID", 1048576},
        // A product that would wrap to 1 KiB in 32 bits is still far too big.
        {"4194305 KB", 3, "Bad size of strip for RAID", 1048576},
        {"-1 kb", 3, "Wrong size of Strip on the RAID", 1048576},
        {nullptr, 3, "Internal Error 0x8C0001", 1048576},
        {"  +512", 0, "", 512},
        {"524288", 0, "", 524288},
        {"256 KB", 0, "", 262144},
    };
    // The rows share one configuration and depend on their order: a refused text leaves the strip
    // as the last accepted row set it, which is why 1048576 stays through every failure after "1
    // mb". A number without a unit counts bytes, so "524288" is stored as it stands.
    for (const TStrip& s : strips) {
        SCOPED_TRACE(s.text ? s.text : "(none)");
        char error[255] = {};
        EXPECT_EQ(exports::CmdSetStripeSize(s.text, error, sizeof error), s.answer);
        EXPECT_STREQ(error, s.error);
        EXPECT_EQ(AdapterState().currentConfig.stripSize, s.stored);
        EXPECT_EQ(exports::CmdGetStripSize(), int32_t(s.stored));
    }
    // Six bytes take five characters and the NUL, so the message is cut after its first word.
    char shortError[6] = "?????";
    EXPECT_EQ(exports::CmdSetStripeSize("kb", shortError, sizeof shortError), 3);
    EXPECT_STREQ(shortError, "Wrong");

    struct TType {
        uint32_t type;
        int32_t answer;
        uint32_t level;
        int32_t read;
    } types[] = {{2, 0, 2, 2}, {1, 0, 1, 1}, {3, 0, 6, 3}, {7, 3, RAID_LEVEL_NONE, -1}, {6, 3, RAID_LEVEL_NONE, -1}};
    // The exported type and the stored level are different numberings: type 3 is stored as level 6
    // and read back as 3, while 1 and 2 map to themselves. A refused type does not leave the
    // former level in place but sets RAID_LEVEL_NONE, read back as -1. Type 6 is refused although
    // 6 is a valid stored level.
    for (const TType& t : types) {
        SCOPED_TRACE(t.type);
        EXPECT_EQ(exports::CmdSetRaidType(t.type), t.answer);
        EXPECT_EQ(AdapterState().currentConfig.level, t.level);
        EXPECT_EQ(exports::CmdGetRaidType(), t.read);
    }

    // Builds a configuration with one member per state given. System ids start at 1, as 0 is what
    // an unused slot holds; the memset clears all the slots and fields that are not assigned.
    const auto config = [](uint32_t level, std::vector<uint32_t> states, uint32_t layout = 0, uint32_t delay = 0,
                           uint32_t strip = 65536, uint32_t type = 2) {
        TRaidConfig c;
        std::memset(&c, 0, sizeof c);
        c.iRaidLevel = level;
        c.iRaidType = type;
        c.iRaidDrivesCnt = uint32_t(states.size());
        c.iStripeSize = strip;
        c.iRaid5Type = layout;
        c.iRaid5Delay = delay;
        for (size_t i = 0; i < states.size(); ++i) {
            c.oDrivesList[i].iSystemId = uint32_t(i + 1);
            c.oDrivesList[i].iDriveState = states[i];
        }
        return c;
    };
    // By the rows' names, state 2 is not operable, 3 has read errors and 4 is removed; read errors
    // alone do not rule a member out. An answer of 2 means too few usable members: RAID 0 can
    // spare none, RAID 1 needs one left, RAID 5 can spare one. The same bad strip answers 100 for
    // RAID 0 but 1 for RAID 5, so the answers cannot be merged into one failure code.
    struct TCheck {
        const char* what;
        TRaidConfig config;
        int32_t answer;
    } checks[] = {
        {"level 0", config(0, {1}), 1},
        {"level 3", config(3, {1, 1}), 1},
        {"RAID 0, one member with read errors", config(1, {1, 3, 1}), 0},
        {"RAID 0, one member not operable", config(1, {1, 2, 1}), 2},
        {"RAID 0, strip 1000", config(1, {1, 1, 1}, 0, 0, 1000), 100},
        {"RAID 0, type 3", config(1, {1, 1}, 0, 0, 65536, 3), 100},
        {"RAID 1, removed and read errors", config(2, {4, 3}), 0},
        {"RAID 1, not operable and removed", config(2, {2, 4}), 2},
        {"RAID 1, no members", config(2, {}), 1},
        {"RAID 5, one removed, layout 1", config(6, {1, 1, 1, 4}, 1), 0},
        {"RAID 5, two removed", config(6, {1, 1, 4, 4}, 1), 2},
        {"RAID 5, layout 3 without delay", config(6, {1, 1, 1, 1}, 3, 0), 1},
        {"RAID 5, two members", config(6, {1, 1}, 1), 1},
        {"RAID 5, strip 1000", config(6, {1, 1, 1}, 1, 0, 1000), 1},
        {"RAID 5, type 3", config(6, {1, 1, 1}, 1, 0, 65536, 3), 100},
    };
    for (const TCheck& c : checks) EXPECT_EQ(exports::CmdSetRaidConfig(&c.config), c.answer) << c.what;
    EXPECT_EQ(exports::CmdSetRaidConfig(nullptr), 1);

    // Read back: index, used flags, the members' fields; the caller's names stay.
    TRaidConfig set = config(6, {1, 3, 4}, 3, 2, 131072);
    set.oDrivesList[1].iStartPos = 1 << 20;
    set.oDrivesList[1].iLength = 2048;
    EXPECT_EQ(exports::CmdSetRaidConfig(&set), 0);
    TRaidConfig got;
    // The pattern makes untouched bytes visible: fields the export writes must lose it, also in
    // the slots past the third, while the names must still hold it afterwards.
    std::memset(&got, 0x5A, sizeof got);
    EXPECT_EQ(exports::CmdGetRaidConfig(&got), 0);
    EXPECT_EQ(got.iRaidLevel, 6u);
    EXPECT_EQ(got.iRaidType, 2u);
    EXPECT_EQ(got.iRaidDrivesCnt, 3u);
    EXPECT_EQ(got.iStripeSize, 131072u);
    EXPECT_EQ(got.iRaid5Type, 3u);
    EXPECT_EQ(got.iRaid5Delay, 2u);
    // Runs over all the slots, not just the three in use, because the export fills in the index
    // and zeros for the unused ones too.
    for (uint32_t i = 0; i < RC_MAX_MEMBERS; ++i) {
        SCOPED_TRACE(i);
        const TSysDriveInfo& m = got.oDrivesList[i];
        EXPECT_EQ(m.iRaidId, i);
        EXPECT_EQ(m.bIsSelected, i < 3 ? 1u : 0u);
        EXPECT_EQ(m.iSystemId, i < 3 ? i + 1 : 0u);
        EXPECT_EQ(m.iDriveState, i < 3 ? set.oDrivesList[i].iDriveState : 0u);
        EXPECT_EQ(int64_t(m.iStartPos), int64_t(set.oDrivesList[i].iStartPos));
        EXPECT_EQ(int64_t(m.iLength), int64_t(set.oDrivesList[i].iLength));
        for (char c : m.oDriveName) EXPECT_EQ(c, 0x5A);
    }
    // A null pointer gives the same answer as success, so the answer does not show that anything
    // was written.
    EXPECT_EQ(exports::CmdGetRaidConfig(nullptr), 0);
}

// make_raid_disk.py's disk (NTFS, FAT and HFS partitions) as drive 0, made
// once per program.
class RaidDisk {
public:
    // The disk is made on the first call, and its folder is removed when the program ends. Tests
    // share the image and must not write to it.
    static RaidDisk& Get() {
        static RaidDisk disk;
        return disk;
    }
    bool Ready() const { return m_full; }
    std::string Image() const { return m_dir.File("mbr.img"); }

private:
    // With a tool missing the constructor returns early and m_full stays false. It becomes true
    // only if the maker prints exactly "full", so a disk made in part also counts as not ready and
    // the tests are skipped.
    RaidDisk() {
        for (const char* tool : {"python3", "mkntfs", "ntfs-3g", "mkfs.fat", "mcopy", "xorriso", "hformat", "sfdisk",
                                 "fls", "icat", "ifind"})
            if (!qntest::HaveTool(tool)) return;
        const std::string maker = std::string(QN_SOURCE_DIR) + "/tests/fixtures/raid/make_raid_disk.py";
        m_full = qntest::RunOrFail("python3 " + Q(maker) + " " + Q(Image()) + " " + Q(m_dir.File("mbr.manifest")) +
                                   " 148 mbr") == "full\n";
    }
    qntest::TempDir m_dir;
    bool m_full = false;
};

// Written as sectors times 512. The NTFS partition covers sectors 2048 to 34815, since 2048 +
// 32768 = 34816, where FAT begins. The 2048 is also the offset given to fls and icat, so the two
// must change together.
constexpr uint64_t kNtfsStart = 2048 * 512;
constexpr uint64_t kNtfsLength = 32768 * 512;
constexpr uint64_t kFatStart = 34816 * 512;
constexpr uint64_t kFatLength = 69632 * 512;

// One row of "fls -r -p -l": the path, file or folder, deleted, size.
struct TListedFile {
    std::string path;
    bool folder;
    bool deleted;
    int64_t size;
};

// Reads one row per line and drops lines that do not fit the pattern. For "r/r * 64-128-2:", a tab
// and "a.txt", the groups give a file, deleted, record 64 and the attribute suffix "-128-2". The
// last three number columns are size, user and group, so the size is the third from the end.
std::vector<TListedFile> FlsFiles(const std::string& image) {
    std::vector<TListedFile> rows;
    std::istringstream text(qntest::RunOrFail("fls -r -p -l -o 2048 " + Q(image)));
    const std::regex row(R"(^(\S)/(\S) (\* )?(\d+)(-\d+-\d+)?:\t([^\t]*)\t.*\t(\d+)\t\d+\t\d+$)");
    for (std::string line; std::getline(text, line);) {
        std::smatch m;
        // Type V marks entries that fls makes up itself and that are no files on the disk.
        if (!std::regex_match(line, m, row) || m[1] == "V") continue;
        const std::string path = m[6];
        // The first 24 records of an NTFS volume are set aside for its own metadata. A colon in
        // the path of a row with an attribute suffix means a named stream, which is not a file of
        // its own.
        if (std::stoull(m[4]) < 24 || path[0] == '$' || (m[5].matched && path.find(':') != std::string::npos))
            continue;
        rows.push_back({path, m[2] == "d", m[3].matched, std::stoll(m[7])});
    }
    return rows;
}

// Drive 0 is the shared disk with two of its partitions mapped, NTFS as partition 0 and FAT as
// partition 1, and the drive list already built. On a machine without the tools GTEST_SKIP leaves
// SetUp, so the test body does not run.
class FoundItemsTest : public RequestsTest {
protected:
    void SetUp() override {
        RequestsTest::SetUp();
        if (!RaidDisk::Get().Ready()) GTEST_SKIP() << "needs the disk tools, an ntfs-3g mount and sleuthkit";
        MapDevices("drive 0 " + RaidDisk::Get().Image() + "\n" + "volume 0 start=" + std::to_string(kNtfsStart) +
                   " length=" + std::to_string(kNtfsLength) + " letter=C\n" + "volume 0 start=" +
                   std::to_string(kFatStart) + " length=" + std::to_string(kFatLength) + "\n");
        ASSERT_EQ(exports::_InitStripwell(), 0);
        ASSERT_NO_FATAL_FAILURE(ListDrives());
    }
    // The view through the exports: each position's record and its path of
    // names from the top item.
    struct TViewed {
        TFsInfo info;
        std::string path;
    };
    // Fetches all the records first, because the paths need the parents' names, then climbs from
    // each item through iParentId and puts each name in front, giving for example
    // "Drive/Volume/Root/one". The climb ends at a parent number outside the view.
    static std::vector<TViewed> View() {
        const int32_t count = exports::CmdGetFsItemsCnt();
        // A negative count is taken as 0; cast to size_t it would ask for an enormous vector.
        std::vector<TViewed> view(size_t(std::max(count, 0)));
        for (int32_t i = 0; i < count; ++i) EXPECT_EQ(exports::CmdGetFileInfo(uint32_t(i), &view[size_t(i)].info), 1);
        for (TViewed& v : view) {
            // A parent stands before its children, which also rules out cycles. As EXPECT does not
            // stop the test, the step counter below ends the climb even when this rule is broken.
            EXPECT_TRUE(v.info.iParentId == POS_NO_PARENT || v.info.iParentId < v.info.iFileId);
            v.path = Wide(v.info.oFileName);
            for (uint32_t up = v.info.iParentId, steps = 0; up < view.size() && steps < view.size(); ++steps) {
                v.path = Wide(view[up].info.oFileName) + "/" + v.path;
                up = view[up].info.iParentId;
            }
        }
        return view;
    }
};

TEST_F(FoundItemsTest, TheActivePartitionIsTheOnlyOneSearched) {
    // Partition 1 is the second volume line of the map, the FAT one.
    EXPECT_EQ(exports::CmdActivePartition(0, 1), 0);
    const tag_raidconfig& c = AdapterState().currentConfig;
    // Choosing a partition sets up a one-member configuration over the whole drive: the member's
    // id is the drive number plus 1, and its length is the image size in 512-byte sectors, not the
    // partition's.
    EXPECT_EQ(c.level, 2u);
    EXPECT_EQ(c.memberCount, 1u);
    EXPECT_EQ(c.stripSize, 65536u);
    EXPECT_EQ(c.members[0].driveId, 1u);
    EXPECT_EQ(c.members[0].length, int64_t(std::filesystem::file_size(RaidDisk::Get().Image()) / 512));
    ASSERT_NO_FATAL_FAILURE(ScanToItsEnd());
    EXPECT_EQ(ReaderTypes(), std::vector<int32_t>{FS_TYPE_FAT});
    EXPECT_EQ(exports::CmdActivePartition(0, 0), 0);
    ASSERT_NO_FATAL_FAILURE(ScanToItsEnd());
    // FAT is still listed first: the readers of the earlier scan stay and the new one is added
    // behind them.
    EXPECT_EQ(ReaderTypes(), (std::vector<int32_t>{FS_TYPE_FAT, FS_TYPE_NTFS}));
    // A configuration set by the caller searches the whole drive again.
    TRaidConfig whole;
    std::memset(&whole, 0, sizeof whole);
    whole.iRaidLevel = 1;
    whole.iRaidType = 2;
    whole.iRaidDrivesCnt = 1;
    whole.iStripeSize = 65536;
    whole.oDrivesList[0].iSystemId = 1;
    whole.oDrivesList[0].iDriveState = 1;
    EXPECT_EQ(exports::CmdSetRaidConfig(&whole), 0);
    ASSERT_NO_FATAL_FAILURE(ScanToItsEnd());
    const std::vector<int32_t> all = ReaderTypes();
    // Two readers come from the earlier scans, so the whole-drive search starts at index 2 and
    // finds the partitions in disk order. The count is a lower bound, since the disk holds an HFS
    // partition too; it also guards the two indexed reads.
    ASSERT_GE(all.size(), 4u);
    EXPECT_EQ(all[2], FS_TYPE_NTFS);
    EXPECT_EQ(all[3], FS_TYPE_FAT);
    EXPECT_EQ(exports::CmdActivePartition(32, 0), 1);
    EXPECT_EQ(exports::CmdActivePartition(0, 32), 1);
}

TEST_F(FoundItemsTest, TheViewMatchesFlsAndTheFilterCountsAsFlsDoes) {
    const std::string image = RaidDisk::Get().Image();
    EXPECT_EQ(exports::CmdActivePartition(0, 0), 0);
    ASSERT_NO_FATAL_FAILURE(ScanToItsEnd());
    const std::vector<TViewed> view = View();
    ASSERT_FALSE(view.empty());
    EXPECT_EQ(view[0].info.iParentId, POS_NO_PARENT);
    // Only items below the root folder are compared, with the prefix cut off, as fls gives paths
    // relative to the volume's root. Sets make the order irrelevant and merge a path listed twice.
    std::set<std::string> ours, theirs;
    const std::string root = "Drive/Volume/Root/";
    for (const TViewed& v : view)
        if (v.path.rfind(root, 0) == 0) ours.insert(v.path.substr(root.size()));
    for (const TFlsRow& r : FlsPaths(image, "-o 2048 ")) theirs.insert(r.path);
    EXPECT_EQ(ours, theirs);
    TFsInfo info;
    // Positions run from 0 to the count minus 1, so the count itself is the first one refused.
    EXPECT_EQ(exports::CmdGetFileInfo(uint32_t(view.size()), &info), 0);
    EXPECT_EQ(exports::CmdGetFileInfo(0, nullptr), 0);

    // The caller's values stay with the item.
    const uint32_t at = uint32_t(view.size() - 1);
    TFsInfo mine = view[at].info;
    mine.iHandle = 0x1122334455667788LL;
    mine.bIsUnrolled = 1;
    mine.iSelection = 2;
    EXPECT_EQ(exports::CmdUpdateFileInfo(at, &mine), 1);
    // A null record also answers 1 but must change nothing: the values stored just before are read
    // back next.
    EXPECT_EQ(exports::CmdUpdateFileInfo(at, nullptr), 1);
    ASSERT_EQ(exports::CmdGetFileInfo(at, &info), 1);
    // The field sits at offset 2084, which is no multiple of 8; the cast passes a copy, so
    // EXPECT_EQ binds no reference to an unaligned 64-bit value.
    EXPECT_EQ(int64_t(info.iHandle), 0x1122334455667788LL);
    EXPECT_EQ(info.bIsUnrolled, 1u);
    EXPECT_EQ(int64_t(info.iSelection), 2);

    // Contents against icat, and positions without data.
    const auto nested = std::find_if(view.begin(), view.end(),
                                     [&](const TViewed& v) { return v.path == root + "one/two/three/nested.bin"; });
    ASSERT_NE(nested, view.end());
    const std::string out = m_dir.File("icat.out");
    // iRealId is the file's record number on the NTFS volume, which is what icat takes, whereas
    // CmdReadFile takes the position in the view.
    qntest::RunOrFail("icat -o 2048 " + Q(image) + " " + std::to_string(nested->info.iRealId) + " > " + Q(out));
    const TBytes expected = qntest::ReadFileBytes(out);
    ASSERT_EQ(expected.size(), 30000u);
    const uint32_t position = nested->info.iFileId;
    // The ranges cover the start, a stretch across several 4096-byte borders, and the tail: 29000
    // + 1000 = 30000 ends exactly at the end of the file.
    for (const auto& [offset, count] : std::vector<std::pair<int64_t, int64_t>>{{0, 100}, {4000, 9000}, {29000, 1000}}) {
        // Filled with 0xEE, so bytes the read leaves out show up as differences.
        TBytes read(size_t(count), 0xEE);
        EXPECT_EQ(exports::CmdReadFile(position, offset, count, read.data()), 0);
        EXPECT_TRUE(std::equal(read.begin(), read.end(), expected.begin() + offset)) << offset;
    }
    TBytes scratch(16);
    EXPECT_EQ(exports::CmdReadFile(uint32_t(view.size()), 0, 16, scratch.data()), 1);
    EXPECT_EQ(exports::CmdReadFile(position, -1, 16, scratch.data()), 1);
    EXPECT_EQ(exports::CmdReadFile(position, 0, -16, scratch.data()), 1);
    EXPECT_EQ(exports::CmdReadFile(position, 0, 16, nullptr), 1);

    // Filters, against the same filter over fls's list: the files that pass,
    // every folder above them, and the drive and volume items.
    const std::vector<TListedFile> files = FlsFiles(image);
    // Each row gives the bounds twice, as the text passed to the export and as the number used on
    // fls's list. "1kb" stands for 1024, and "junk" for no bound, although its flag is set active.
    struct TFilter {
        const char* pattern;
        const char* minimum;
        const char* maximum;
        bool regular, deleted;
        int64_t low, high;  // the bounds fls's list is held to; -1 none
    } filters[] = {
        {"*.TXT", "1kb", "2 mb", true, true, 1024, 2 << 20},
        {"*.TXT", "junk", nullptr, true, false, -1, -1},
        {"*.bin", nullptr, nullptr, false, true, -1, -1},
        {nullptr, "10 KB", nullptr, true, true, 10240, -1},
    };
    for (const TFilter& f : filters) {
        SCOPED_TRACE(std::string(f.pattern ? f.pattern : "*") + " " + (f.minimum ? f.minimum : "-"));
        TFsFilter filter{};
        filter.iIsGlobalActive = 1;
        filter.iIsTemplateActive = f.pattern ? 1 : 0;
        filter.pTemplate = f.pattern;
        filter.iIsMinimalSizeActive = f.minimum ? 1 : 0;
        filter.pMinimalSizeAsString = f.minimum;
        filter.iIsMaximalSizeActive = f.maximum ? 1 : 0;
        filter.pMaximalSizeAsString = f.maximum;
        filter.iIsRegularRequired = f.regular;
        filter.iIsDeletedRequired = f.deleted;
        // The command returns before the filter has run, so the count and the view may be read
        // only after the wait.
        EXPECT_EQ(exports::CmdApplyFilter(&filter), 1);
        ASSERT_TRUE(UniversalFileSystem().WaitForFilter());
        std::set<std::string> listed = {"Drive", "Drive/Volume"};
        const WideString pattern = f.pattern ? WideLowerCase(Utf8ToUtf16(f.pattern)) : u"*";
        for (const TListedFile& r : files) {
            // Folders are not matched themselves; they enter the list just as parents of files
            // that pass.
            if (r.folder || (r.deleted ? !f.deleted : !f.regular)) continue;
            // Both bounds are exclusive: a file of exactly 1024 bytes does not pass "1kb".
            if ((f.low >= 0 && !(r.size > f.low)) || (f.high >= 0 && !(r.size < f.high))) continue;
            const std::string name = r.path.substr(r.path.rfind('/') + 1);
            if (!MatchWildcard(WideLowerCase(Utf8ToUtf16(name)).c_str(), pattern.c_str())) continue;
            std::string path = "Drive/Volume/Root/" + r.path;
            // Adds the file and then each folder above it by cutting at the last slash:
            // "Drive/Volume/Root/a.txt", "Drive/Volume/Root", "Drive/Volume", "Drive". The break
            // keeps cut - 1 from wrapping round at 0.
            for (size_t cut = path.size(); cut != std::string::npos; cut = path.rfind('/', cut - 1)) {
                listed.insert(path.substr(0, cut));
                if (cut == 0) break;
            }
        }
        // Drive, Volume, Root and one file make four, so more than three proves that the filter
        // lets something through and the comparison is not an empty one.
        EXPECT_GT(listed.size(), 3u);
        // The count is checked beside the paths because a set would hide an item shown twice.
        EXPECT_EQ(exports::CmdGetFsItemsCnt(), int32_t(listed.size()));
        std::set<std::string> shown;
        for (const TViewed& v : View()) shown.insert(v.path);
        EXPECT_EQ(shown, listed);
    }
    TFsFilter off{};
    EXPECT_EQ(exports::CmdApplyFilter(&off), 1);
    ASSERT_TRUE(UniversalFileSystem().WaitForFilter());
    // With the filter off every item returns, including those hidden by the last row.
    EXPECT_EQ(exports::CmdGetFsItemsCnt(), int32_t(view.size()));
    EXPECT_EQ(exports::CmdApplyFilter(nullptr), 1);
}

TEST_F(RequestsTest, RestartEmptiesTheStoreAndStopsAScan) {
    uint32_t current = 7, maximum = 9;
    // Before _InitStripwell a restart is refused with 4, and the state reads 1 of 1: equal numbers
    // mean that no restart is under way.
    EXPECT_EQ(exports::CmdFsRestart(), 4);
    EXPECT_EQ(exports::CmdGetFsRestartState(&current, &maximum), 0);
    EXPECT_EQ(current, 1u);
    EXPECT_EQ(maximum, 1u);
    std::atomic<bool> stopped{false};
    // Stands in for the real search: it adds a file about every millisecond and ends only when the
    // cancel flag is set, so the scan cannot finish by itself and the restart has to stop it.
    AdapterState().work.searchFileSystems = [&]() -> uint32_t {
        CUniversalFileSystem& s = UniversalFileSystem();
        s.AddVolume(u"Drive");
        // The folders of file system 10 are made first; the files below name the same id and hang
        // under its root.
        s.AddFileSystemFolders(10);
        for (uint32_t id = 100; AdapterState().cancel.load() == 0; ++id) {
            CFileObject o;
            o.SetFileSystemId(10);
            o.SetObjectId(id);
            o.SetParentId(POS_ROOT);
            o.SetName(u"f");
            o.SetLength(1);
            s.AddFileObject(o);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        stopped = true;
        return CMD_STATE_CANCELED | CMD_FS_SCAN;
    };
    ASSERT_EQ(exports::_InitStripwell(), 0);
    ASSERT_EQ(exports::CmdStartTheFsScan(), 0);
    // More than 20 items show that the scan is running and filling the store when the restart
    // comes.
    ASSERT_TRUE(PollUntil([] { return exports::CmdGetFsItemsCnt() > 20; }));
    ASSERT_EQ(exports::CmdFsRestart(), 0);
    // Polled as the RAID module polls it.
    bool ended = false;
    // At most 200 rounds of 300 ms, one minute in all; the restart is over once current has
    // reached maximum.
    for (int i = 0; i < 200 && !ended; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_EQ(exports::CmdGetFsRestartState(&current, &maximum), 0);
        ended = current == maximum;
    }
    ASSERT_TRUE(ended);
    // The flag is set after the search loop, so it proves that the scan was really left and not
    // just cleared away. The view, the store and the status word must all be back at zero.
    EXPECT_TRUE(stopped.load());
    EXPECT_EQ(exports::CmdGetFsItemsCnt(), 0);
    EXPECT_EQ(UniversalFileSystem().GetItemCount(), 0u);
    EXPECT_EQ(LoadStatusWord(), 0u);
}

}  // namespace
