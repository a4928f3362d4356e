// Whether a destination path lies on an item of the drive tree, for volumes
// the system stacks on the disks: device-mapper, md RAID and overlay mounts,
// over a stand-in system root (mountinfo and sysfs).
#include <gtest/gtest.h>

#include <unistd.h>

#include "engine/drives/QnDrivesInterface.h"
#include "platform/Devices.h"
#include "support/TestSupport.h"

namespace {

// Writes the text as it is; callers add the newline that sysfs files end with.
void WriteText(const std::string& Path, const std::string& Text) {
    qntest::WriteFileBytes(Path, std::vector<uint8_t>(Text.begin(), Text.end()));
}

// sda: sda1 (the root), sda2 under md0; sdb: sdb1 (a plain volume), sdb2
// under the logical volume dm-0. The overlay's upper folder is on dm-0.
class StackedVolumes {
public:
    // Builds the whole tree first and switches the system root last, so nothing is looked up in a
    // half-made one. The root is global, so only one such object should be alive at a time.
    StackedVolumes() {
        const std::string r = FRoot.Path();
        mk("/proc/self");
        mk("/dev");
        mk("/sys/dev/block");
        mk("/sys/class/block");
        qntest::RunOrFail("cp " + qntest::ShellQuote(std::string(QN_SOURCE_DIR) + "/tests/fixtures/volumes/stacked.mountinfo") +
                          " " + qntest::ShellQuote(r + "/proc/self/mountinfo"));
        // Sizes are in 512-byte sectors: 512 MiB and 256 MiB. These and the partition starts and
        // lengths below are repeated in Tree() and have to be changed together.
        disk("sda", 1 << 20);
        disk("sdb", 1 << 19);
        // mountinfo names devices as major:minor, so the last argument is what ties a mount to its
        // folder in sysfs.
        part("sda", "sda1", 1, 2048, 100000, "8:1");
        part("sda", "sda2", 2, 102048, 200000, "8:2");
        part("sdb", "sdb1", 1, 4096, 50000, "8:17");
        part("sdb", "sdb2", 2, 60000, 100000, "8:18");
        stacked("dm-0", "254:0", "sdb", "sdb2");
        stacked("md0", "9:0", "sda", "sda2");
        SetSystemRootForTests(r);
    }
    // A destructor's body runs before its members are destroyed, so the root is switched away
    // while the temporary folder still exists.
    ~StackedVolumes() { SetSystemRootForTests(""); }

private:
    void mk(const std::string& Folder) { qntest::RunOrFail("mkdir -p " + qntest::ShellQuote(FRoot.Path() + Folder)); }
    void link(const std::string& Target, const std::string& At) {
        EXPECT_EQ(::symlink(Target.c_str(), (FRoot.Path() + At).c_str()), 0) << At;
    }
    void disk(const std::string& Name, int64_t Sectors) {
        const std::string r = FRoot.Path();
        mk("/sys/block/" + Name + "/queue");
        WriteText(r + "/sys/block/" + Name + "/size", std::to_string(Sectors) + "\n");
        WriteText(r + "/sys/block/" + Name + "/queue/logical_block_size", "512\n");
        WriteText(r + "/sys/block/" + Name + "/uevent", "DEVNAME=" + Name + "\n");
        // A plain file of one zeroed sector stands in for the device node; the disk's size comes
        // from the sysfs file instead.
        qntest::WriteFileBytes(r + "/dev/" + Name, std::vector<uint8_t>(512, 0));
    }
    void part(const std::string& Disk, const std::string& Name, int No, int64_t Start, int64_t Sectors,
              const std::string& Number) {
        const std::string f = "/sys/block/" + Disk + "/" + Name;
        mk(f);
        WriteText(FRoot.Path() + f + "/partition", std::to_string(No) + "\n");
        WriteText(FRoot.Path() + f + "/start", std::to_string(Start) + "\n");
        WriteText(FRoot.Path() + f + "/size", std::to_string(Sectors) + "\n");
        WriteText(FRoot.Path() + f + "/uevent", "DEVNAME=" + Name + "\n");
        // The same partition folder is reachable by device number here and by name through the
        // next link.
        link("../../block/" + Disk + "/" + Name, "/sys/dev/block/" + Number);
        link("../../block/" + Disk + "/" + Name, "/sys/class/block/" + Name);
    }
    // Unlike part(), writes no partition or start file: the volume has no place of its own on a
    // disk, and only the link in its slaves folder leads to the partition beneath.
    void stacked(const std::string& Name, const std::string& Number, const std::string& Disk, const std::string& Slave) {
        mk("/sys/block/" + Name + "/slaves");
        WriteText(FRoot.Path() + "/sys/block/" + Name + "/size", "100000\n");
        link("../../block/" + Name, "/sys/dev/block/" + Number);
        link("../../../../sys/block/" + Disk + "/" + Slave, "/sys/block/" + Name + "/slaves/" + Slave);
    }

    qntest::TempDir FRoot;
};

// The tree an enumeration of those disks gives: the two drives and the
// partitions' volumes on them (the stacked volumes are on no one disk).
std::unique_ptr<TDrives> Tree() {
    auto drives = NewStatic<TDrives>();
    auto* physical = NewStaticChild<TST_PhysicalDrives>(*drives);
    const int64_t sizes[] = {1 << 20, 1 << 19};
    // Start and length per partition, outer index the disk; the same figures as in StackedVolumes,
    // since a path is matched against these volumes.
    const std::vector<std::vector<std::pair<int64_t, int64_t>>> parts = {{{2048, 100000}, {102048, 200000}},
                                                                         {{4096, 50000}, {60000, 100000}}};
    for (uint32_t n = 0; n < 2; ++n) {
        auto* d = NewStaticChild<TST_PhysicalDrive>(*physical);
        d->DriveId = n;
        d->SectCnt = sizes[n];
        d->SectorSize = 512;
        d->DeviceSectorSize = 512;
        for (const auto& [start, size] : parts[n]) {
            auto* v = NewStaticChild<TSL_SimpleVolume>(*d);
            v->VolumeStart = start;
            v->VolumeSize = size;
            v->DiskIndex = int32_t(n);
            v->DiskAssigned = true;
        }
    }
    // Comes after all the children are added, as VolumeAt and the comparisons address items by
    // their number in this index.
    drives->CreateIndex(false);
    return drives;
}

// Finds an item number by disk and start sector, or -1 if there is none. The type has to be
// checked before the cast, because the index also holds items that are not simple volumes.
int32_t VolumeAt(const TDrives& Drives, int32_t Disk, int64_t Start) {
    for (int32_t i = 0; i < Drives.GetCount(); ++i) {
        if (Drives.GetItemType(i) != INDEX_SIMPLE) continue;
        const auto* v = static_cast<const TSL_SimpleVolume*>(Drives.GetItem(i));
        if (v->DiskIndex == Disk && v->VolumeStart == Start) return i;
    }
    return -1;
}

TEST(PathOnDrive, StackedVolumesLieOnTheDisksUnderThem) {
    StackedVolumes system;
    auto drives = Tree();
    // Used both as DiskIndex for VolumeAt and as item numbers in the cases below, which relies on
    // the two drives coming first in the index.
    const int32_t sda = 0, sdb = 1;
    const int32_t sda1 = VolumeAt(*drives, sda, 2048), sda2 = VolumeAt(*drives, sda, 102048);
    const int32_t sdb1 = VolumeAt(*drives, sdb, 4096), sdb2 = VolumeAt(*drives, sdb, 60000);
    ASSERT_TRUE(sda1 >= 0 && sda2 >= 0 && sdb1 >= 0 && sdb2 >= 0);
    struct TCase {
        const char* Path;
        int32_t Item;
        int32_t Expected;
    };
    // Each path meets the partition beneath it as well as that partition's whole disk, and differs
    // from the neighbouring partition. For instance lvm goes from dm-0 to sdb2, so sdb and sdb2
    // intersect while sdb1 does not.
    const TCase cases[] = {
        {"/qnfake/lvm/out/disk.qni", sdb, DRCMP_INTERSECTION},
        {"/qnfake/lvm/out/disk.qni", sdb2, DRCMP_INTERSECTION},
        {"/qnfake/lvm/out/disk.qni", sdb1, DRCMP_DIFFERENT},
        {"/qnfake/lvm/out/disk.qni", sda, DRCMP_DIFFERENT},
        {"/qnfake/md/out/disk.qni", sda, DRCMP_INTERSECTION},
        {"/qnfake/md/out/disk.qni", sda2, DRCMP_INTERSECTION},
        {"/qnfake/md/out/disk.qni", sda1, DRCMP_DIFFERENT},
        {"/qnfake/md/out/disk.qni", sdb, DRCMP_DIFFERENT},
        {"/qnfake/ovl/out/disk.qni", sdb, DRCMP_INTERSECTION},
        {"/qnfake/ovl/out/disk.qni", sda, DRCMP_DIFFERENT},
        {"/qnfake/plain/out/disk.qni", sdb, DRCMP_INTERSECTION},
        {"/qnfake/plain/out/disk.qni", sdb1, DRCMP_INTERSECTION},
        {"/qnfake/plain/out/disk.qni", sdb2, DRCMP_DIFFERENT},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Path) + " / " + std::to_string(c.Item));
        EXPECT_EQ(drives->ComparePathWithDrive(c.Path, c.Item), c.Expected);
    }
    // A file system on no disk lies on none of them.
    for (const int32_t item : {sda, sdb, sdb2}) {
        const int32_t cmp = drives->ComparePathWithDrive("/qnfake/tmp/disk.qni", item);
        // Only the two results that would place the path on the drive are ruled out; which other
        // value comes back is left open.
        EXPECT_TRUE(cmp != DRCMP_SAME && cmp != DRCMP_INTERSECTION) << item;
    }
}

}  // namespace
