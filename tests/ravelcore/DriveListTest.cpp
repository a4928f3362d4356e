// The drive list: built from a device map, from a stand-in /sys tree, and
// from a scripted enumerator that fails where it is told to.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/CodePages.h"
#include "platform/Devices.h"
#include "ravelcore/AdapterState.h"
#include "ravelcore/DriveList.h"
#include "ravelcore/StatusInfo.h"
#include "RavelcoreTestSupport.h"

namespace {

using namespace ravelcore;

std::string U8(const WideString& s) { return Utf16ToUtf8(s); }

// The zeroed buffer turns into an empty string when no text is written, so a comparison with the
// expected status then fails cleanly.
std::string StatusText() {
    char text[512] = {};
    StatusInfo().GetStatusText(text, sizeof text);
    return text;
}

// Makes or empties the file, then sets its length without writing data, so a 16 MiB image is made
// at once and reads as zeros. The ASSERT leaves only this helper; the calling test goes on after a
// failure.
void Touch(const std::string& path, int64_t size) {
    std::ofstream(path, std::ios::binary).close();
    ASSERT_EQ(::truncate(path.c_str(), size), 0) << path;
}

class DriveListTest : public ravelcoretest::RavelcoreFolderTest {
protected:
    void SetUp() override {
        RavelcoreFolderTest::SetUp();
        RavelcoreLoad();
    }
    // The environment variable and the enumerator factory belong to the whole process. Both are
    // taken back here, also after a failed ASSERT, so that the next test does not see this one's
    // map or scripted drives.
    void TearDown() override {
        unsetenv("QN_DEVICE_MAP");
        SetDriveEnumeratorFactory(nullptr);
        RavelcoreFolderTest::TearDown();
    }
    // These are the slots of the shared adapter state, not a copy: what one call fills in, the
    // next call and the checks see.
    tag_driveslot* Slots() { return AdapterState().driveSlots; }
};

struct TExpectedPartition {
    const char* id;
    const char* mounts;
    int64_t start, size;
};
struct TExpectedDrive {
    const char* name;
    const char* caption;
    const char* interface;
    int64_t size;
    std::vector<TExpectedPartition> partitions;
};

// Checks the whole slot table, not just the expected drives: each slot past the end of the list
// must be marked absent. A drive found twice or left over from an earlier fill therefore fails
// here.
void ExpectSlots(tag_driveslot* slots, const std::vector<TExpectedDrive>& expected) {
    for (uint32_t i = 0; i < DRIVE_SLOTS; ++i) {
        SCOPED_TRACE("slot " + std::to_string(i));
        const tag_driveslot& s = slots[i];
        if (i >= expected.size()) {
            EXPECT_EQ(s.present, 0);
            continue;
        }
        const TExpectedDrive& e = expected[i];
        EXPECT_EQ(s.present, 1);
        EXPECT_EQ(U8(s.deviceName), e.name);
        EXPECT_EQ(U8(s.caption), e.caption);
        EXPECT_EQ(U8(s.interfaceType), e.interface);
        EXPECT_EQ(s.size, e.size);
        // The partition table of a drive is checked in the same way, with the slots after the last
        // expected partition required to be absent.
        for (uint32_t k = 0; k < PARTITION_SLOTS; ++k) {
            const tag_partitionslot& p = s.partitions[k];
            if (k >= e.partitions.size()) {
                EXPECT_EQ(p.present, 0) << k;
                continue;
            }
            EXPECT_EQ(p.present, 1);
            EXPECT_EQ(U8(p.partitionId), e.partitions[k].id);
            EXPECT_EQ(U8(p.mountPoints), e.partitions[k].mounts);
            // The mounted flag has no column of its own in the expectation; it follows from the
            // mount text. "E:" starts with a character and asks for 1, "" starts with the
            // terminator and asks for 0.
            EXPECT_EQ(p.mounted, e.partitions[k].mounts[0] ? 1 : 0);
            EXPECT_EQ(p.startOffset, e.partitions[k].start);
            EXPECT_EQ(p.size, e.partitions[k].size);
        }
    }
}

TEST_F(DriveListTest, DeviceMapDrivesFillTheSlots) {
    // The sizes leave room for the volumes in the map: on the first image the last one ends at
    // 4194304 + 1048576 = 5242880, below 8388608.
    Touch(m_dir.File("a.img"), 8 << 20);
    Touch(m_dir.File("b.img"), 16 << 20);
    Touch(m_dir.File("c.img"), 4 << 20);
    // The stream is a temporary, so the map is flushed and closed at the end of this statement,
    // before the library reads it. The images are given by bare name, although they lie in the
    // test folder beside the map.
    std::ofstream(m_dir.File("devices.map"))
        << "drive 0 a.img model=\"Alpha Disk\" bus=usb\n"
           "drive 1 b.img sector=4096 model=Beta bus=scsi\n"
           "drive 2 c.img bus=sata\n"
           "volume 0 start=1048576 length=2097152 letter=E fs=FAT\n"
           "volume 0 start=4194304 length=1048576 mount=/media/qnfake\n"
           "volume 1 start=65536 length=8388608\n"
           "volume 2 start=32768 length=65536 letter=G\n";
    setenv("QN_DEVICE_MAP", m_dir.File("devices.map").c_str(), 1);

    ASSERT_TRUE(InitDrivesList(1, Slots()));
    EXPECT_EQ(AdapterState().currentConfig.level, RAID_LEVEL_NONE);
    ASSERT_TRUE(FillInDrivesInfo(1, Slots()));
    EXPECT_EQ(StatusText(), "Initializing: Done");
    // The third drive has no model in the map and gets the caption "Disk drive 2", and its bus
    // "sata" is shown as "IDE". Partition numbers start again at 0 on each drive, and a letter
    // gains a colon, while a mount folder is shown as it stands.
    ExpectSlots(Slots(), {
        {"PHYSICALDRIVE0", "Alpha Disk", "USB", 8 << 20,
         {{"Disk #0, Partition #0", "E:", 1048576, 2097152}, {"Disk #0, Partition #1", "/media/qnfake", 4194304, 1048576}}},
        {"PHYSICALDRIVE1", "Beta", "SCSI", 16 << 20, {{"Disk #1, Partition #0", "", 65536, 8388608}}},
        {"PHYSICALDRIVE2", "Disk drive 2", "IDE", 4 << 20, {{"Disk #2, Partition #0", "G:", 32768, 65536}}},
    });
    // The slot's device name opens the drive.
    const THandle h = DeviceOpen("\\\\.\\" + U8(Slots()[1].deviceName));
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DeviceClose(h);

    // Each line only has to occur somewhere in the log; their order is not checked. The 16777216
    // in the drive line is the 16 << 20 bytes of b.img.
    const std::string log = Log();
    for (const char* line : {"Init the List of Drives... \r\n", "Done \r\n", "Connecting to the WMI... \r\n",
                             "Step 1: Done; \r\n", "Step 5: Done; \r\n", "Connecting to the WMI: Done. \r\n",
                             "Connecting to the DiskManager... \r\n", "Step 1: Selecting the List of Drives. \r\n",
                             "Step 2: Walking through the List of drives. \r\n",
                             "-> Drive: PHYSICALDRIVE1, SCSI, 16777216  \r\n", "Last drive. Exit. \r\n",
                             "Step 2: Done. \r\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line;

    // A reset empties what was filled, keeps the interface type and closes
    // the cached handle.
    Slots()[0].member = 1;
    Slots()[0].memberValue = 3;
    Slots()[0].handle = DeviceOpen("\\\\.\\PhysicalDrive0");
    ASSERT_NE(Slots()[0].handle, INVALID_HANDLE_VALUE);
    // The value is saved because the reset overwrites the slot's handle with INVALID_HANDLE_VALUE;
    // without the copy there would be no way to ask whether the old handle was really closed.
    const THandle cached = Slots()[0].handle;
    ASSERT_TRUE(ResetDriveSlots(Slots()));
    EXPECT_FALSE(IsDeviceHandle(cached));
    EXPECT_EQ(Slots()[0].handle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Slots()[0].present, 0);
    EXPECT_EQ(Slots()[0].member, 0);
    EXPECT_EQ(Slots()[0].memberValue, 0u);
    EXPECT_TRUE(Slots()[0].deviceName.empty());
    EXPECT_TRUE(Slots()[0].caption.empty());
    EXPECT_EQ(U8(Slots()[0].interfaceType), "USB");
    EXPECT_EQ(Slots()[0].partitions[0].present, 0);
    EXPECT_TRUE(Slots()[0].partitions[0].partitionId.empty());
    EXPECT_EQ(Slots()[0].partitions[1].startOffset, 0);
}

// Builds a small /proc, /sys and /dev below a temporary folder and points the library's system
// root at it, so that the result does not depend on the machine's own disks.
TEST_F(DriveListTest, SystemDrivesComeFromSysfsAndMountinfo) {
    qntest::TempDir root;
    const std::string r = root.Path();
    auto mk = [&](const std::string& folder) { qntest::RunOrFail("mkdir -p " + qntest::ShellQuote(r + folder)); };
    auto write = [&](const std::string& file, const std::string& text) { std::ofstream(r + file) << text; };
    auto link = [&](const std::string& target, const std::string& at) {
        ASSERT_EQ(::symlink(target.c_str(), (r + at).c_str()), 0) << at;
    };
    mk("/proc/self");
    mk("/dev");
    mk("/sys/dev/block");
    mk("/sys/class/block");
    mk("/sys/block/sda/queue");
    mk("/sys/block/sda/device");
    // Device 8:2 is mounted on "/". The number leads through /sys/dev/block/8:2 to sda2, which is
    // why that partition is expected as "C:" while sda1 has no mount point.
    write("/proc/self/mountinfo", "27 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n");
    // Sysfs counts in units of 512 bytes: 2097152 * 512 = 1073741824, the drive size expected
    // below.
    write("/sys/block/sda/size", "2097152\n");
    write("/sys/block/sda/queue/logical_block_size", "512\n");
    write("/sys/block/sda/uevent", "DEVNAME=sda\n");
    write("/sys/block/sda/device/model", "QNFAKE SSD\n");
    // The node holds a single empty sector, far less than the drive size expected, so that size
    // cannot have come from the length of this file.
    write("/dev/sda", std::string(512, '\0'));
    // Listed by name in the folder; the list is in start order.
    for (auto [name, no, start, size, dev] : {std::tuple{"sda2", 2, 206848, 1048576, "8:2"},
                                              std::tuple{"sda1", 1, 2048, 204800, "8:1"}}) {
        const std::string f = std::string("/sys/block/sda/") + name;
        mk(f);
        write(f + "/partition", std::to_string(no) + "\n");
        write(f + "/start", std::to_string(start) + "\n");
        write(f + "/size", std::to_string(size) + "\n");
        write(f + "/uevent", std::string("DEVNAME=") + name + "\n");
        // From /sys/dev/block two steps up lead to /sys, and so to /sys/block/sda/sda2.
        // /sys/class/block lies at the same depth, so the same target serves both links.
        link(std::string("../../block/sda/") + name, std::string("/sys/dev/block/") + dev);
        link(std::string("../../block/sda/") + name, std::string("/sys/class/block/") + name);
    }
    SetSystemRootForTests(r);
    const bool filled = FillInDrivesInfo(1, Slots());
    SetSystemRootForTests("");
    ASSERT_TRUE(filled);
    // lsblk: sda 1G "QNFAKE SSD"; sda1 at sector 2048, 100M; sda2 at 206848, 512M on /.
    ExpectSlots(Slots(), {{"PHYSICALDRIVE0", "QNFAKE SSD", "SCSI", 1073741824,
                           {{"Disk #0, Partition #0", "", 2048 * 512, 204800LL * 512},
                            {"Disk #0, Partition #1", "C:", 206848LL * 512, 1048576LL * 512}}}});
}

// A scripted service: counts of objects and a failure at one named place.
struct TScript {
    int drives = 1;
    int partitions = 1;
    int disks = 1;
    std::string failAt;  // "connect<n>", "drives", "partitions", "disks"; empty: none
    // Counts calls of the failing walk, and a call that only reports the end of a list counts too.
    // The count runs on from drive to drive.
    int failAfter = 0;   // objects delivered before the walk fails
};

// Makes up drives, partitions and logical disks from the counts of a script. One cursor, m_next,
// serves all three walks and each Query call sets it back to 0, so the caller must finish one walk
// before it starts another; a nested query would restart the outer list.
class CScriptedEnumerator : public TDriveEnumerator {
public:
    explicit CScriptedEnumerator(TScript s) : m_s(std::move(s)) {}
    bool Connect(int32_t step) override { return m_s.failAt != "connect" + std::to_string(step); }
    void Disconnect() override {}
    void QueryDrives() override { m_next = 0; }
    bool NextDrive(TEnumeratedDrive& d) override {
        // Comes before the end check, so a walk can also fail on the call that would have reported
        // its end.
        Walk("drives");
        if (m_next >= m_s.drives) return false;
        d.deviceId = Utf8ToUtf16("\\\\.\\PHYSICALDRIVE" + std::to_string(m_next));
        d.caption = u"Scripted";
        d.interfaceType = u"SCSI";
        // The cursor is still the index of this drive here and moves on in the next line. Drive 1
        // carries a size of 1001 but says it has none, so a reader that ignores hasSize would
        // store 1001 where the test wants 0.
        d.hasSize = m_next != 1;  // the second drive has no size
        d.size = 1000 + m_next++;
        return true;
    }
    void QueryPartitions(const WideString& id) override {
        // Kept to build the partition ids, so that an id such as "\\.\PHYSICALDRIVE31#31" shows
        // which drive was asked.
        m_drive = U8(id);
        m_next = 0;
    }
    bool NextPartition(TEnumeratedPartition& p) override {
        Walk("partitions");
        if (m_next >= m_s.partitions) return false;
        p.deviceId = Utf8ToUtf16(m_drive + "#" + std::to_string(m_next));
        p.hasSize = true;
        p.size = 512;
        p.startingOffset = 512 * m_next++;
        return true;
    }
    void QueryLogicalDisks(const WideString&) override { m_next = 0; }
    bool NextLogicalDisk(WideString& id) override {
        Walk("disks");
        if (m_next >= m_s.disks) return false;
        id = Utf8ToUtf16(std::string(1, char('C' + m_next++)) + ":");
        return true;
    }

private:
    // The && counts only calls of the walk named in the script; other walks leave m_delivered
    // alone. With failAfter 2, the calls that find 0 and 1 pass and the third one throws.
    void Walk(const char* pass) {
        if (m_s.failAt == pass && m_delivered++ >= m_s.failAfter) throw std::runtime_error("scripted failure");
    }
    TScript m_s;
    int m_next = 0;
    int m_delivered = 0;
    std::string m_drive;
};

TEST_F(DriveListTest, ScriptedServiceCountsAndFailures) {
    // The script is captured by value, since the factory outlives this call, and each enumerator
    // it makes starts with fresh counters.
    const auto use = [](TScript s) {
        SetDriveEnumeratorFactory([s] { return std::make_unique<CScriptedEnumerator>(s); });
    };
    {
        SCOPED_TRACE("34 drives, 33 partitions, two logical disks");
        // Offers more drives than there are slots. The surplus must be dropped without failing the
        // call, and the walk ends before the service reports its last drive, so the log has no
        // "Last drive" line.
        use({34, 33, 2, ""});
        ASSERT_TRUE(FillInDrivesInfo(1, Slots()));
        for (uint32_t i = 0; i < DRIVE_SLOTS; ++i) {
            EXPECT_EQ(Slots()[i].present, 1);
            EXPECT_EQ(U8(Slots()[i].deviceName), "PHYSICALDRIVE" + std::to_string(i));
            EXPECT_EQ(Slots()[i].partitions[31].present, 1);
        }
        EXPECT_EQ(Slots()[1].size, 0) << "a drive without a size";
        EXPECT_EQ(Slots()[2].size, 1002);
        EXPECT_EQ(U8(Slots()[31].partitions[31].partitionId), "\\\\.\\PHYSICALDRIVE31#31");
        EXPECT_EQ(U8(Slots()[0].partitions[0].mountPoints), "C:, D:");
        EXPECT_EQ(Slots()[0].partitions[0].mounted, 1);
        EXPECT_EQ(Log().find("Last drive. Exit."), std::string::npos);
    }
    // What was read before a failure stays in the slots. For "partitions" with 4: drive 0 uses
    // three calls (two partitions and the end), drive 1 delivers one on the fourth, and the fifth
    // throws, so 2 + 1 = 3 partitions are kept. For "disks" all 3 * 2 = 6 partitions are already
    // stored when the mount points fail.
    const struct {
        TScript script;
        const char* text;
        bool consoleLine;
        int drivesKept, partitionsKept;
    } failures[] = {
        {{3, 2, 1, "connect1"}, "Cannot connect to the Disk Manager. Administrator's right are required.", false, 0, 0},
        {{3, 2, 1, "connect3"}, "Cannot connect to the Disk Manager. Administrator's right are required.", false, 0, 0},
        {{3, 2, 1, "connect5"}, "Cannot connect to the Disk Manager. Administrator's right are required.", false, 0, 0},
        {{3, 2, 1, "drives", 2}, "Initializing: System Error: Some disks cannot be detected.", true, 2, 0},
        {{3, 2, 1, "partitions", 4}, "Initializing: Data Error: Some partitions can be damaged.", true, 3, 3},
        {{3, 2, 1, "disks", 1}, "Initializing: System Error: Some Mount Points cannot be shown", true, 3, 6},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.script.failAt);
        // Each case begins with a newly initialised list, so the counts below come from its own
        // script and not from the case before.
        ASSERT_TRUE(InitDrivesList(1, Slots()));
        use(f.script);
        // The log grows through the whole test; cutting off its earlier length leaves only what
        // this call wrote.
        const std::string logBefore = Log();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(FillInDrivesInfo(1, Slots()));
        const std::string console = testing::internal::GetCapturedStderr();
        EXPECT_EQ(StatusText(), f.text);
        // The two kinds of failure are told apart here. An exception must put its line at the very
        // start of the console output, while a refused connection must not; that one logs "Failed.
        // Exit" instead.
        EXPECT_EQ(console.find("!> Exception at: FillInDrivesInfo") == 0, f.consoleLine) << console;
        const std::string log = Log().substr(logBefore.size());
        EXPECT_EQ(log.find("Failed. Exit \r\n") != std::string::npos, !f.consoleLine);
        int drives = 0, partitions = 0;
        for (uint32_t i = 0; i < DRIVE_SLOTS; ++i) {
            drives += Slots()[i].present;
            for (const auto& p : Slots()[i].partitions) partitions += p.present;
        }
        EXPECT_EQ(drives, f.drivesKept);
        EXPECT_EQ(partitions, f.partitionsKept);
    }
}

// The number of decimals depends on the unit: none up to MB, one for GB, two for TB. 1258291 bytes
// are just under 1.2 MB and give "1 MB"; 1610612736 is 1.5 * 2^30. Zero and negative sizes stay in
// bytes.
TEST(FormatDriveSize, RoundsToTheNearestUnit) {
    const struct {
        int64_t size;
        const char* text;
    } cases[] = {
        {1023, "1023 Bytes"},     {1024, "1 KB"},          {1258291, "1 MB"},
        {1610612736, "1.5 GB"},   {2LL << 40, "2.00 TB"},  {-5, "-5 Bytes"},
        {0, "0 Bytes"},
    };
    for (const auto& c : cases) {
        uint16_t buffer[32];
        // The length is given in bytes, not characters: 64 for these 32 elements.
        FormatDriveSize(c.size, buffer, sizeof buffer);
        std::string text;
        for (uint16_t* p = buffer; *p; ++p) text += char(*p);
        EXPECT_EQ(text, c.text) << c.size;
    }
    // Filled with ones so that a write past the allowed 6 bytes would show in the fourth element.
    // "1023 Bytes" is cut to "10" and its terminator.
    uint16_t small[4] = {1, 1, 1, 1};
    FormatDriveSize(1023, small, 6);  // three characters: two and the end
    EXPECT_EQ(small[0], '1');
    EXPECT_EQ(small[1], '0');
    EXPECT_EQ(small[2], 0);
    EXPECT_EQ(small[3], 1);
}

}  // namespace
