#include "platform/Volumes.h"

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/SysStructs.h"
#include "platform/Devices.h"
#include "platform/Environment.h"
#include "platform/Files.h"
#include "support/TestSupport.h"

namespace {

void WriteText(const std::string& path, const std::string& text) {
    qntest::WriteFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// Fields are the mount id, parent, device number, root inside the file system, mount point and
// options, then optional tags up to the lone dash, and after it type, source and further options.
// \040 is an escaped space. The lines cover a nested mount, a loop device, a logical volume, a
// bind mount (root /sub), a malformed line and a mount whose name merely begins like another.
const char kMountInfo[] =
    "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
    "27 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "40 27 8:2 / /qnfake/data\\040disk rw,nosuid shared:7 master:2 - ntfs3 /dev/sda2 rw,uid=0\n"
    "41 40 8:17 / /qnfake/data\\040disk/inner ro,relatime - vfat /dev/sdb1 ro\n"
    "42 27 7:0 / /qnfake/loop rw - squashfs /dev/loop0 ro\n"
    "43 27 254:0 / /qnfake/lvm rw - xfs /dev/mapper/vg-lv rw\n"
    "44 27 8:2 /sub /qnfake/bind rw - ntfs3 /dev/sda2 rw\n"
    "this line is not mountinfo\n"
    "45 27 0:30 / /qnfake/data\\040diskette rw - tmpfs tmpfs rw\n";

TEST(MountInfo, ParsesEscapesAndFindsTheHoldingMount) {
    const auto entries = ParseMountInfo(kMountInfo);
    // Nine lines go in; the malformed one is dropped without ending the parse, so the entry after
    // it is still there.
    ASSERT_EQ(entries.size(), 8u);
    EXPECT_EQ(entries[2].MountPoint, "/qnfake/data disk");
    // This line has two optional tags before the dash and others have one or none, so the type
    // must be located from the dash and not by a fixed position.
    EXPECT_EQ(entries[2].FsType, "ntfs3");
    EXPECT_EQ(entries[2].Source, "/dev/sda2");
    EXPECT_EQ(entries[2].Major, 8u);
    EXPECT_EQ(entries[2].Minor, 2u);
    EXPECT_EQ(entries[3].MountOptions, "ro,relatime");
    EXPECT_EQ(entries[6].Root, "/sub");

    // The deepest mount that holds the path wins, compared by whole folder names. "/qnfake/data
    // disks" begins with the text of "/qnfake/data disk" but is not inside it, so it falls back to
    // "/".
    const struct {
        const char* Path;
        const char* MountPoint;
    } cases[] = {
        {"/", "/"},
        {"/home/user/file", "/"},
        {"/qnfake/data disk", "/qnfake/data disk"},
        {"/qnfake/data disk/x/y", "/qnfake/data disk"},
        {"/qnfake/data disk/inner/z", "/qnfake/data disk/inner"},
        {"/qnfake/data diskette/z", "/qnfake/data diskette"},
        {"/qnfake/data disks", "/"},
        {"/proc/1", "/proc"},
    };
    for (const auto& c : cases) {
        const int at = FindMountForPath(entries, c.Path);
        // A path without a mount answers -1, which must be stopped before the cast below turns it
        // into a huge index.
        ASSERT_GE(at, 0) << c.Path;
        EXPECT_EQ(entries[static_cast<size_t>(at)].MountPoint, c.MountPoint) << c.Path;
    }
    EXPECT_EQ(FindMountForPath(ParseMountInfo(""), "/"), -1);
    // A later mount over the same folder hides the earlier one.
    const auto over = ParseMountInfo("1 0 8:1 / / rw - ext4 a rw\n2 1 8:2 / /m rw - ext4 b rw\n3 2 8:3 / /m rw - ext4 c rw\n");
    EXPECT_EQ(FindMountForPath(over, "/m/f"), 2);
}

// A drive of 4096 sectors with two volumes at 1 MiB (letter D:, NTFS) and at 1.5 MiB (no file system).
class MappedVolumes : public ::testing::Test {
protected:
    void SetUp() override {
        // 4096 sectors of 512 bytes make 2 MiB. With varied content, a read from a wrong offset
        // shows up as different bytes.
        Image = qntest::RandomBytes(4096 * 512, 5);
        qntest::WriteFileBytes(Dir.File("disk.img"), Image);
        // The first volume ends at 1048576 + 524288 = 1572864, exactly where the second starts,
        // and the second ends at 1835008, inside the image. Only the first has a letter, a file
        // system and a mount point.
        WriteText(Dir.File("map.txt"),
                  "drive 0 disk.img model=Disk serial=S0\n"
                  "volume 0 start=1048576 length=524288 letter=d label=\"My Data\" fs=NTFS serial=ABCD-1234 mount=" +
                      Dir.File("mnt") + " free=131072\n"
                      "volume 0 start=1572864 length=262144\n");
        SetEnvironmentVariable("QN_DEVICE_MAP", Dir.File("map.txt"));
        // A mistake in the map stops the test here, before it can look like a fault of the volume
        // functions.
        ASSERT_EQ(DeviceMapError(), "");
    }
    // The variable belongs to the process, so leaving it set would make later tests answer from a
    // map whose folder is gone.
    void TearDown() override { DeleteEnvironmentVariable("QN_DEVICE_MAP"); }

    qntest::TempDir Dir;
    std::vector<uint8_t> Image;
};

TEST_F(MappedVolumes, VolumeFunctionsAnswerFromTheMap) {
    // Bit 0 stands for A, so D is bit 3. The volume without a letter adds no bit.
    EXPECT_EQ(GetLogicalDrives(), 1u << 3);
    EXPECT_EQ(GetDriveTypeA("D:\\"), DRIVE_FIXED);
    EXPECT_EQ(GetDriveTypeA("E:\\"), DRIVE_NO_ROOT_DIR);
    std::string label, fs;
    uint32_t serial = 0, maxLen = 0, flags = 0;
    ASSERT_TRUE(GetVolumeInformationA("D:\\", &label, &serial, &maxLen, &flags, &fs));
    EXPECT_EQ(label, "My Data");
    // The map writes the serial as ABCD-1234; the dash is dropped and the rest read as
    // hexadecimal.
    EXPECT_EQ(serial, 0xABCD1234u);
    EXPECT_EQ(fs, "NTFS");
    uint32_t spc = 0, bps = 0, freeClusters = 0, clusters = 0;
    ASSERT_TRUE(GetDiskFreeSpaceA("d:", &spc, &bps, &freeClusters, &clusters));
    EXPECT_EQ(bps, 512u);
    // Only the product is checked, so the cluster size may be chosen freely as long as the total
    // comes to the volume's 524288 bytes.
    EXPECT_EQ(uint64_t{spc} * bps * clusters, 524288u);
    EXPECT_EQ(uint64_t{spc} * bps * freeClusters, 131072u);

    std::string first, second, again, third;
    const THandle find = FindFirstVolumeA(first);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(FindNextVolumeA(find, second));
    // The map has two volumes, so the third step must fail with the code that callers use to tell
    // the end of the list from an error.
    EXPECT_FALSE(FindNextVolumeA(find, third));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_TRUE(FindVolumeClose(find));
    EXPECT_NE(first, second);
    ASSERT_TRUE(GetVolumeNameForVolumeMountPointA("D:\\", again));
    EXPECT_EQ(again, first) << "letters come first";
    EXPECT_EQ(again.rfind("\\\\?\\Volume{", 0), 0u);
    EXPECT_EQ(again.back(), '\\');
    // The volume without a file system has a name but no volume information.
    EXPECT_FALSE(GetVolumeInformationA(second, &label, nullptr, nullptr, nullptr, &fs));
    EXPECT_EQ(GetLastError(), ERROR_UNRECOGNIZED_VOLUME);
}

TEST_F(MappedVolumes, VolumeDeviceReadsItsPartOfTheDrive) {
    std::string name;
    ASSERT_TRUE(GetVolumeNameForVolumeMountPointA("D:\\", name));
    // The same volume is opened by letter and by its volume name. The trailing backslash is cut
    // off because with it the name means the root folder and not the device.
    for (const std::string& device : {std::string("\\\\.\\D:"), name.substr(0, name.size() - 1)}) {
        SCOPED_TRACE(device);
        const THandle h = DeviceOpen(device);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        PARTITION_INFORMATION pi;
        uint32_t returned = 0;
        ASSERT_TRUE(DeviceIoControl(h, IOCTL_DISK_GET_PARTITION_INFO, nullptr, 0, &pi, sizeof pi, &returned));
        EXPECT_EQ(pi.StartingOffset, 1048576);
        EXPECT_EQ(pi.PartitionLength, 524288);
        VOLUME_DISK_EXTENTS ext;
        ASSERT_TRUE(DeviceIoControl(h, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, &ext, sizeof ext, &returned));
        EXPECT_EQ(ext.NumberOfDiskExtents, 1u);
        EXPECT_EQ(ext.Extents[0].DiskNumber, 0u);
        EXPECT_EQ(ext.Extents[0].StartingOffset, 1048576);
        std::vector<uint8_t> buf(1024);
        ASSERT_EQ(DeviceReadAt(h, buf.data(), 1024, 0), 1024);
        // Offset 0 of the volume is byte 1048576 of the drive image.
        EXPECT_EQ(std::memcmp(buf.data(), Image.data() + 1048576, 1024), 0);
        // The read starts 512 bytes before the end. Without the limit it would go on into the
        // second volume, which follows directly on the drive.
        EXPECT_EQ(DeviceReadAt(h, buf.data(), 1024, 524288 - 512), 512) << "reads stop at the volume's end";
        DeviceClose(h);
    }
    // Asking for write access to a mapped volume fails at open, so no handle exists through which
    // the image could be changed.
    EXPECT_EQ(DeviceOpen("\\\\.\\D:", GENERIC_READ | GENERIC_WRITE), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_WRITE_PROTECT);
}

TEST_F(MappedVolumes, PathsFindTheVolumeAndDriveUnderThem) {
    // A destination that does not exist yet still belongs to the volume mounted above it.
    TPathVolume v;
    // Nothing here creates the mnt folder, so the path is matched by its text against the mount
    // point in the map.
    ASSERT_TRUE(GetVolumeOfPath(Dir.File("mnt") + "/saved/new file.txt", v));
    EXPECT_EQ(v.Letter, 'D');
    EXPECT_EQ(v.MountPoint, Dir.File("mnt"));
    ASSERT_EQ(v.Extents.size(), 1u);
    EXPECT_EQ(v.Extents[0].DiskNumber, 0u);
    EXPECT_EQ(v.Extents[0].StartingOffset, 1048576);
    EXPECT_EQ(v.Extents[0].ExtentLength, 524288);
    // "mntx" only begins like "mnt" and is a different folder. No mount in the map holds it or
    // "elsewhere", so both lookups fail.
    EXPECT_FALSE(GetVolumeOfPath(Dir.File("mntx/file"), v));
    EXPECT_FALSE(GetVolumeOfPath(Dir.File("elsewhere"), v));
}

// Volumes from mountinfo and sysfs, over a stand-in tree.
TEST(SystemVolumes, MountsBecomeLetteredVolumesOnTheirDisks) {
    qntest::TempDir root;
    const std::string r = root.Path();
    auto mk = [&](const std::string& folder) { qntest::RunOrFail("mkdir -p " + qntest::ShellQuote(r + folder)); };
    // The target is stored as written and resolved from the link's own folder. A failing ASSERT
    // leaves only this lambda, not the test.
    auto link = [&](const std::string& target, const std::string& at) {
        ASSERT_EQ(::symlink(target.c_str(), (r + at).c_str()), 0) << at;
    };
    mk("/proc/self");
    mk("/dev");
    mk("/sys/dev/block");
    mk("/sys/class/block");
    WriteText(r + "/proc/self/mountinfo", kMountInfo);
    // Creates a whole drive: its size in 512-byte sectors, its block size and a device node, which
    // is an ordinary file here.
    auto disk = [&](const std::string& name, int64_t sectors) {
        mk("/sys/block/" + name + "/queue");
        WriteText(r + "/sys/block/" + name + "/size", std::to_string(sectors) + "\n");
        WriteText(r + "/sys/block/" + name + "/queue/logical_block_size", "512\n");
        WriteText(r + "/sys/block/" + name + "/uevent", "DEVNAME=" + name + "\n");
        qntest::WriteFileBytes(r + "/dev/" + name, std::vector<uint8_t>(512, 0));
    };
    // Adds a partition inside its drive's folder and links it by device number and by name. A
    // mountinfo line gives a number such as 8:2, and the link of that name leads to the partition
    // and, through the folder above, to its drive.
    auto part = [&](const std::string& diskName, const std::string& name, int no, int64_t start, int64_t sectors,
                    const std::string& number) {
        const std::string f = "/sys/block/" + diskName + "/" + name;
        mk(f);
        WriteText(r + f + "/partition", std::to_string(no) + "\n");
        WriteText(r + f + "/start", std::to_string(start) + "\n");
        WriteText(r + f + "/size", std::to_string(sectors) + "\n");
        WriteText(r + f + "/uevent", "DEVNAME=" + name + "\n");
        link("../../block/" + diskName + "/" + name, "/sys/dev/block/" + number);
        link("../../block/" + diskName + "/" + name, "/sys/class/block/" + name);
    };
    disk("sda", 1 << 20);
    disk("sdb", 1 << 19);
    part("sda", "sda1", 1, 2048, 100000, "8:1");
    part("sda", "sda2", 2, 102048, 200000, "8:2");
    part("sdb", "sdb1", 1, 4096, 50000, "8:17");
    mk("/sys/block/dm-0/slaves");  // a logical volume on sdb1
    WriteText(r + "/sys/block/dm-0/size", "50000\n");
    link("../../block/dm-0", "/sys/dev/block/254:0");
    link("../../../../sys/block/sdb/sdb1", "/sys/block/dm-0/slaves/sdb1");
    mk("/sys/block/loop0");
    link("../../block/loop0", "/sys/dev/block/7:0");

    // All queries run between the two root switches, and their results are kept for later. An
    // ASSERT ends the test when it fails, so none may stand in between, or the following tests
    // would go on reading this tree.
    SetSystemRootForTests(r);
    const auto volumes = EnumVolumes();
    TPathVolume inner, lvm, bind, tmp;
    const bool haveInner = GetVolumeOfPath("/qnfake/data disk/inner/new", inner);
    const bool haveLvm = GetVolumeOfPath("/qnfake/lvm/a/b", lvm);
    const bool haveBind = GetVolumeOfPath("/qnfake/bind/x", bind);
    const bool haveTmp = GetVolumeOfPath("/qnfake/data diskette/x", tmp);
    SetSystemRootForTests("");

    ASSERT_EQ(volumes.size(), 4u) << "sda1, sda2, sdb1, dm-0; the loop device and the bind mount are no volumes";
    // Letters are given out from C in the order of the mount lines: sda1, sda2, sdb1.
    EXPECT_EQ(volumes[0].Letter, 'C');
    EXPECT_EQ(volumes[0].SysName, "sda1");
    EXPECT_TRUE(volumes[0].OnPhysicalDrive);
    EXPECT_EQ(volumes[0].DiskNumber, 0u);
    // The start file counts sectors, so 2048 becomes byte 1048576.
    EXPECT_EQ(volumes[0].DiskOffset, 2048 * 512);
    EXPECT_EQ(volumes[0].PartitionNumber, 1u);
    EXPECT_EQ(volumes[1].Letter, 'D');
    EXPECT_EQ(volumes[1].MountPoint, "/qnfake/data disk");
    // Linux type names are translated to Windows ones: ntfs3 to NTFS here and vfat to FAT below.
    EXPECT_EQ(volumes[1].FileSystemName, "NTFS");
    EXPECT_EQ(volumes[2].Letter, 'E');
    EXPECT_TRUE(volumes[2].ReadOnly);
    EXPECT_EQ(volumes[2].FileSystemName, "FAT");
    EXPECT_EQ(volumes[2].DiskNumber, 1u);
    EXPECT_EQ(volumes[3].SysName, "dm-0");
    EXPECT_FALSE(volumes[3].OnPhysicalDrive);
    // dm-0 is no partition of a drive. Its drive is found by following the slaves link to sdb1 and
    // from there to sdb, drive 1.
    EXPECT_EQ(volumes[3].UnderlyingDrives, std::vector<uint32_t>{1});

    ASSERT_TRUE(haveInner);
    EXPECT_EQ(inner.Letter, 'E');
    ASSERT_EQ(inner.Extents.size(), 1u);
    EXPECT_EQ(inner.Extents[0].DiskNumber, 1u);
    // sdb1 starts at sector 4096, byte 2097152, and has 50000 sectors, 25600000 bytes.
    EXPECT_EQ(inner.Extents[0].StartingOffset, 4096 * 512);
    EXPECT_EQ(inner.Extents[0].ExtentLength, 50000 * 512);
    ASSERT_TRUE(haveLvm);
    ASSERT_EQ(lvm.Extents.size(), 1u) << "the drive under the logical volume";
    EXPECT_EQ(lvm.Extents[0].DiskNumber, 1u);
    ASSERT_TRUE(haveBind);
    // The bind mount has the same device number, 8:2, as sda2, so it gets that volume's letter
    // instead of one of its own.
    EXPECT_EQ(bind.Letter, 'D') << "a bind mount belongs to its device's volume";
    ASSERT_TRUE(haveTmp);
    EXPECT_EQ(tmp.FsType, "tmpfs");
    // A file system in memory is still a valid answer but lies on no drive, so callers must be
    // ready for an empty extent list after a successful lookup.
    EXPECT_TRUE(tmp.Extents.empty());
}

}  // namespace
