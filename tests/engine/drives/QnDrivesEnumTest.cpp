// The whole enumeration over drives of the device map: hardware fields,
// partition volumes with their file systems and labels, mounted volumes and
// their letters, the Apple RAID stage, disk copies found on drives and
// images, and the enumeration log that is saved with the tree.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "DrivesTestTree.h"
#include "EnumTestDisks.h"
#include "engine/base/QnByteOrder.h"
#include "engine/drives/QnDrivesApple.h"
#include "engine/drives/QnDrivesEnum.h"
#include "support/TestSupport.h"

using enumtest::EnumLogText;
using enumtest::TDeviceMapScope;

namespace {

bool Has(const std::string& Log, const std::string& Line) { return Log.find(Line + "\r\n") != std::string::npos; }

// An MBR disk: a FAT16 primary labelled ENUMFAT at 2048 and a FAT12 logical
// drive labelled LOGIC at 26624, in a 32 MiB image.
std::string MakeFatDisk(const qntest::TempDir& Dir) {
    const std::string image = Dir.File("disk.img");
    qntest::RunOrFail("truncate -s 32M " + image);
    std::ofstream(Dir.File("s")) << "label: dos\n2048,20480,6\n22528,,5\n26624,4096,1\n";
    qntest::RunOrFail("sfdisk -q " + image + " < " + Dir.File("s"));
    qntest::RunOrFail("mkfs.fat -F 16 -n ENUMFAT -C " + Dir.File("p1") + " 10240 > /dev/null");
    qntest::RunOrFail("mkfs.fat -F 12 -n LOGIC -C " + Dir.File("p5") + " 2048 > /dev/null");
    qntest::RunOrFail("dd if=" + Dir.File("p1") + " of=" + image + " bs=512 seek=2048 conv=notrunc status=none");
    qntest::RunOrFail("dd if=" + Dir.File("p5") + " of=" + image + " bs=512 seek=26624 conv=notrunc status=none");
    return image;
}

TEST(EnumDrives, PhysicalDriveVolumesLettersAndLog) {
    QN_REQUIRE_TOOL("mkfs.fat");
    qntest::TempDir dir;
    const std::string image = MakeFatDisk(dir);
    TDeviceMapScope map(dir, {"drive 0 " + image + " model=EnumDisk serial=SER-0042 vendor=QN bus=sata",
                              "volume 0 start=1048576 length=10485760 letter=E label=ENUMFAT fs=FAT serial=1234-ABCD"});
    auto drives = NewStatic<TDrives>();
    drives->EnumDrives();

    auto* physical = drives->FindDirectChild<TST_PhysicalDrives>();
    ASSERT_NE(physical, nullptr);
    ASSERT_EQ(physical->GetDrivesCount(), 1);
    const TST_PhysicalDrive* d = physical->GetDrives(0);
    EXPECT_EQ(d->SerialNumber, "SER-0042");
    EXPECT_EQ(d->DriveId, 0u);
    EXPECT_EQ(d->AltInterface, "\\\\.\\PhysicalDrive0");
    EXPECT_EQ(d->SectCnt, 32 * 2048);
    EXPECT_EQ(d->SectorSize, 512);
    EXPECT_TRUE(d->ValidMBR);
    EXPECT_FALSE(d->HasGPT);
    EXPECT_TRUE(d->ntAdapter_InfoOk);

    ASSERT_EQ(d->GetVolumesCount(), 2);
    const TSL_SimpleVolume* fat16 = d->GetVolumes(0);
    const TSL_SimpleVolume* fat12 = d->GetVolumes(1);
    EXPECT_EQ(fat16->VolumeStart, 2048);
    EXPECT_EQ(fat16->VolumeSize, 20480);
    EXPECT_EQ(fat16->Sys, "FAT16");
    EXPECT_EQ(fat16->Name, "ENUMFAT");
    EXPECT_EQ(fat16->PartitionIndex, 1);
    EXPECT_EQ(fat16->PartitionScheme, psMBR);
    EXPECT_EQ(fat16->LogicalName, "E:");
    EXPECT_TRUE(fat16->NTLogical);
    EXPECT_FALSE(fat16->NotMounted);
    EXPECT_EQ(fat12->VolumeStart, 26624);
    EXPECT_EQ(fat12->Sys, "FAT12");
    EXPECT_EQ(fat12->Name, "LOGIC");
    EXPECT_EQ(fat12->PartitionIndex, 5);
    EXPECT_TRUE(fat12->NotMounted);
    EXPECT_EQ(drives->UsedDriveLetters, "E");
    // The mounted volume is the partition found in the table, not a second one.
    EXPECT_EQ(drives->FindDirectChild<TST_SimpleVolumes>(), nullptr);
    EXPECT_EQ(drives->FindDirectChild<TST_NT4RegistryVolumes>(), nullptr);

    const std::string log = EnumLogText(*drives);
    for (const char* line : {"Enumerating devices...", "W2k/XP enum...", "Device: \\\\.\\PhysicalDrive0",
                             "Device Number: 0", "Scsi_ReadCapacity ok", "Sector size: 512", "Making device index",
                             "MBR enum", "Record 5 recognized. Start: 26624; size: 4096", "Volume recognized.",
                             "GPT enum", "Logical devices enum...", "Linking volumes", "Found GUID volume"}) {
        EXPECT_TRUE(Has(log, line)) << line;
    }
    // The extended entry holds no file system: its sectors are dumped.
    EXPECT_TRUE(Has(log, "Not recognized."));
    EXPECT_TRUE(Has(log, "Sector: 22528"));

    // The log travels with the tree.
    const std::unique_ptr<TDrives> loaded = drivestest::LoadTree(drivestest::SaveTree(*drives));
    EXPECT_EQ(loaded->GetEnumLogSize(), drives->GetEnumLogSize());
    EXPECT_EQ(EnumLogText(*loaded), log);

    // A second run finds the same again, not twice as much.
    drives->EnumDrives();
    ASSERT_NE(drives->FindDirectChild<TST_PhysicalDrives>(), nullptr);
    EXPECT_EQ(drives->FindDirectChild<TST_PhysicalDrives>()->GetDrives(0)->GetVolumesCount(), 2);
}

// The NTFS label comes from the $Volume record, which the boot sector does not hold.
// An image cut short of its partition table's end: the FAT volumes that lie
// on it are shown, and so is the partition cut by the end, cut: its file
// system claims more sectors, but its FATs and root lie on the image.
TEST(EnumDrives, VolumesOfATruncatedImage) {
    QN_REQUIRE_TOOL("mkfs.fat");
    qntest::TempDir dir;
    const std::string image = dir.File("disk.img");
    qntest::RunOrFail("truncate -s 64M " + image);
    std::ofstream(dir.File("s")) << "label: dos\n2048,20480,6\n22528,4096,1\n26624,20480,6\n";
    qntest::RunOrFail("sfdisk -q " + image + " < " + dir.File("s"));
    const std::pair<const char*, int> parts[] = {{"-F 16 -n FIRST", 2048}, {"-F 12 -n SECOND", 22528}, {"-F 16 -n CUT", 26624}};
    for (const auto& [args, start] : parts) {
        const std::string part = dir.File("part");
        std::remove(part.c_str());
        const int sectors = start == 22528 ? 4096 : 20480;
        qntest::RunOrFail("mkfs.fat " + std::string(args) + " -C " + part + " " + std::to_string(sectors / 2) + " > /dev/null");
        qntest::RunOrFail("dd if=" + part + " of=" + image + " bs=512 seek=" + std::to_string(start) +
                          " conv=notrunc status=none");
    }
    qntest::RunOrFail("truncate -s 20M " + image);  // 40960 sectors: the third partition is cut
    TDeviceMapScope map(dir, {"drive 0 " + image});
    auto drives = NewStatic<TDrives>();
    drives->EnumDrives();
    const TST_PhysicalDrive* d = drives->FindDirectChild<TST_PhysicalDrives>()->GetDrives(0);
    EXPECT_EQ(d->SectCnt, 40960);
    EXPECT_TRUE(d->ValidMBR);
    ASSERT_EQ(d->GetVolumesCount(), 3);
    EXPECT_EQ(d->GetVolumes(0)->VolumeStart, 2048);
    EXPECT_EQ(d->GetVolumes(0)->VolumeSize, 20480);
    EXPECT_EQ(d->GetVolumes(0)->Name, "FIRST");
    EXPECT_EQ(d->GetVolumes(1)->VolumeStart, 22528);
    EXPECT_EQ(d->GetVolumes(1)->Sys, "FAT12");
    EXPECT_EQ(d->GetVolumes(1)->PartitionIndex, 2);
    EXPECT_EQ(d->GetVolumes(2)->VolumeStart, 26624);
    EXPECT_EQ(d->GetVolumes(2)->VolumeSize, 14336);
    EXPECT_EQ(d->GetVolumes(2)->Sys, "FAT16");
    EXPECT_EQ(d->GetVolumes(2)->Name, "CUT");
    const std::string log = EnumLogText(*drives);
    EXPECT_TRUE(Has(log, "Record 3 runs past the end of the disk; cut to 14336 sectors")) << log;
}

TEST(EnumDrives, NtfsVolumeLabel) {
    QN_REQUIRE_TOOL("mkntfs");
    qntest::TempDir dir;
    const std::string image = dir.File("ntfs.img");
    qntest::RunOrFail("truncate -s 24M " + image);
    std::ofstream(dir.File("s")) << "label: dos\n2048,32768,7\n";
    qntest::RunOrFail("sfdisk -q " + image + " < " + dir.File("s"));
    qntest::RunOrFail("truncate -s 16M " + dir.File("p1"));
    qntest::RunOrFail("mkntfs -F -Q -q -L MYLABEL -p 2048 -H 255 -S 63 " + dir.File("p1") + " 32768 2> /dev/null");
    qntest::RunOrFail("dd if=" + dir.File("p1") + " of=" + image + " bs=512 seek=2048 conv=notrunc status=none");
    TDeviceMapScope map(dir, {"drive 0 " + image});
    auto drives = NewStatic<TDrives>();
    drives->EnumDrives();

    auto* physical = drives->FindDirectChild<TST_PhysicalDrives>();
    ASSERT_NE(physical, nullptr);
    ASSERT_EQ(physical->GetDrivesCount(), 1);
    const TST_PhysicalDrive* d = physical->GetDrives(0);
    ASSERT_EQ(d->GetVolumesCount(), 1);
    EXPECT_EQ(d->GetVolumes(0)->VolumeStart, 2048);
    EXPECT_EQ(d->GetVolumes(0)->Sys, "NTFS");
    EXPECT_EQ(d->GetVolumes(0)->Name, "MYLABEL");
}

TEST(EnumDrives, ApplePartitionMapOfAHybridImage) {
    QN_REQUIRE_TOOL("xorriso");
    // The driver map's block count holds boot code in both; with 2048-byte
    // map blocks the disk switches to them first.
    for (const uint32_t block : {512u, 2048u}) {
        SCOPED_TRACE(block);
        qntest::TempDir dir;
        qntest::RunOrFail("mkdir " + dir.File("t") + " && echo hello > " + dir.File("t/a.txt"));
        const std::string image = dir.File("hybrid.iso");
        qntest::RunOrFail("xorriso -as mkisofs -quiet -hfsplus -apm-block-size " + std::to_string(block) +
                          " -V MACVOL -o " + image + " " + dir.File("t") + " 2>&1");
        TDeviceMapScope map(dir, {"drive 0 " + image});
        auto drives = NewStatic<TDrives>();
        drives->EnumDrives();
        auto* physical = drives->FindDirectChild<TST_PhysicalDrives>();
        ASSERT_NE(physical, nullptr);
        const TST_PhysicalDrive* d = physical->GetDrives(0);
        EXPECT_EQ(d->SectorSize, int32_t(block));
        ASSERT_EQ(d->GetVolumesCount(), 1);
        const TSL_SimpleVolume* v = d->GetVolumes(0);
        EXPECT_EQ(v->Sys, "HFS+");
        EXPECT_EQ(v->Name, "MACVOL");
        EXPECT_EQ(v->PartitionScheme, psApplePM);
        EXPECT_EQ(v->PartitionIndex, 3);
        const std::string log = EnumLogText(*drives);
        EXPECT_TRUE(Has(log, "PM recognized"));
        // The stored size counts device sectors, the log the map's blocks.
        EXPECT_TRUE(Has(log, "Record 2 recognized. Start: " + std::to_string(v->VolumeStart) + "; size: " +
                                 std::to_string(v->VolumeSize * v->DeviceSectorSize / v->SectorSize)));
        EXPECT_EQ(Has(log, "Changing sector size for disk 0 to 2048"), block == 2048);
    }
}

// An HFS wrapper whose master directory block names an embedded HFS+ volume
// (xorriso's, placed 16 + 8 x 4 sectors into the partition): the volume is
// the embedded one, where and as sleuthkit finds it.
TEST(EnumDrives, HFSWrapperAroundHFSPlus) {
    QN_REQUIRE_TOOL("xorriso");
    QN_REQUIRE_TOOL("fsstat");
    qntest::TempDir dir;
    qntest::RunOrFail("mkdir " + dir.File("t") + " && echo data > " + dir.File("t/a.txt"));
    const std::string iso = dir.File("hp.iso");
    qntest::RunOrFail("xorriso -as mkisofs -quiet -hfsplus -V MACVOL -o " + iso + " " + dir.File("t") + " 2>&1");
    const std::vector<uint8_t> isoBytes = qntest::ReadFileBytes(iso);
    ASSERT_GE(isoBytes.size(), (128u + 40u) * 512u);

    constexpr size_t kPartSectors = 2048;
    std::vector<uint8_t> part(kPartSectors * 512, 0);
    uint8_t* mdb = &part[1024];
    mdb[0] = 'B';
    mdb[1] = 'D';
    PutBE32(mdb + 2, 0xD0000000u);  // created
    PutBE32(mdb + 6, 0xD0000000u);  // modified
    PutBE16(mdb + 14, 3);           // volume bitmap
    PutBE16(mdb + 18, 507);         // allocation blocks
    PutBE32(mdb + 20, 2048);        // allocation block size
    PutBE16(mdb + 28, 16);          // first allocation block, in 512-byte units
    const char name[] = "WRAPPER";
    mdb[36] = sizeof name - 1;
    std::memcpy(mdb + 37, name, sizeof name - 1);
    mdb[124] = 'H';
    mdb[125] = '+';
    PutBE16(mdb + 126, 8);   // embedded volume: first block
    PutBE16(mdb + 128, 10);  // and block count (the 40 sectors of xorriso's volume)
    std::memcpy(&part[part.size() - 1024], mdb, 512);
    std::memcpy(&part[(16 + 8 * 4) * 512], &isoBytes[128 * 512], 40 * 512);
    qntest::WriteFileBytes(dir.File("p1"), part);
    const std::string peer = qntest::RunOrFail("fsstat -f hfs " + dir.File("p1"));
    ASSERT_NE(peer.find("embedded in an HFS wrapper at offset 24576"), std::string::npos) << peer;
    ASSERT_NE(peer.find("Volume Name: MACVOL"), std::string::npos) << peer;

    const std::string image = dir.File("wrap.img");
    qntest::RunOrFail("truncate -s 4M " + image);
    std::ofstream(dir.File("s")) << "label: dos\n2048,2048,af\n";
    qntest::RunOrFail("sfdisk -q " + image + " < " + dir.File("s"));
    qntest::RunOrFail("dd if=" + dir.File("p1") + " of=" + image + " bs=512 seek=2048 conv=notrunc status=none");
    TDeviceMapScope map(dir, {"drive 0 " + image});
    auto drives = NewStatic<TDrives>();
    drives->EnumDrives();
    const TST_PhysicalDrive* d = drives->FindDirectChild<TST_PhysicalDrives>()->GetDrives(0);
    ASSERT_EQ(d->GetVolumesCount(), 1);
    const TSL_SimpleVolume* v = d->GetVolumes(0);
    EXPECT_EQ(v->Sys, "HFS+");
    EXPECT_EQ(v->Name, "MACVOL");
    EXPECT_EQ(v->VolumeStart, 2048 + 24576 / 512);
    EXPECT_EQ(v->VolumeSize, 40);
    EXPECT_TRUE(Has(EnumLogText(*drives), "MDB wrapper."));
}

int32_t CountKind(const TDrives& Drives, int32_t Kind) {
    int32_t n = 0;
    for (int32_t i = 0; i < Drives.GetCount(); ++i) n += Drives.GetItemType(i) == Kind ? 1 : 0;
    return n;
}

// Drive 0 and a raw image of it hold a copy of an MBR disk (its sector 0
// kept in the header); drive 1 has the header's magic but version 2.
TEST(EnumDrives, DiskCopiesOnDrivesAndImages) {
    QN_REQUIRE_TOOL("mkfs.fat");
    qntest::TempDir dir;
    const std::string source = dir.File("source.img");
    qntest::RunOrFail("truncate -s 4M " + source);
    std::ofstream(dir.File("s")) << "label: dos\nlabel-id: 0x12345678\n2048,4096,1\n";
    qntest::RunOrFail("sfdisk -q " + source + " < " + dir.File("s"));
    qntest::RunOrFail("mkfs.fat -F 12 -n COPYFAT -C " + dir.File("p1") + " 2048 > /dev/null");
    qntest::RunOrFail("dd if=" + dir.File("p1") + " of=" + source + " bs=512 seek=2048 conv=notrunc status=none");
    const std::vector<uint8_t> disk = qntest::ReadFileBytes(source);

    const TDiskCopyHeader header = enumtest::WholeDiskCopyHeader(disk, "  Failing Disk ", 0);
    const std::vector<uint8_t> parent = enumtest::MakeDiskCopyParent(header, disk);
    ASSERT_EQ(parent.size(), disk.size());  // the kept sector makes room for the header
    qntest::WriteFileBytes(dir.File("parent.img"), parent);
    TDiskCopyHeader v2 = header;
    v2.Version = 2;
    qntest::WriteFileBytes(dir.File("v2.img"), enumtest::MakeDiskCopyParent(v2, disk));

    TDeviceMapScope map(dir, {"drive 0 " + dir.File("parent.img"), "drive 1 " + dir.File("v2.img")});
    auto drives = NewStatic<TDrives>();
    drives->AddDiskImage("virtual.disk.images.raw\\" + dir.File("parent.img"), false);
    drives->EnumDrives();

    auto* physical = drives->FindDirectChild<TST_PhysicalDrives>();
    ASSERT_NE(physical, nullptr);
    ASSERT_EQ(physical->GetDrivesCount(), 2);
    // The damaged header leaves an ordinary drive with nothing below it.
    EXPECT_EQ(physical->GetDrives(1)->GetChildrensCount(), 0);
    EXPECT_EQ(drives->GetItemType(physical->GetDrives(1)->InternalIndex), INDEX_PHYSICAL);

    auto* image = drives->FindDirectChild<TST_DiskImage>();
    ASSERT_NE(image, nullptr);
    ASSERT_TRUE(image->FOpened);
    ASSERT_EQ(CountKind(*drives, INDEX_DISK_COPY), 2);
    for (TStaticTree* owner : {static_cast<TStaticTree*>(physical->GetDrives(0)), static_cast<TStaticTree*>(image)}) {
        ASSERT_GE(owner->GetChildrensCount(), 1);
        auto* copy = dynamic_cast<TST_DiskCopy*>(owner->GetChildren(0));
        ASSERT_NE(copy, nullptr);
        const int32_t at = copy->InternalIndex;
        ASSERT_EQ(drives->GetItemType(at), INDEX_DISK_COPY);
        EXPECT_EQ(drives->GetItem(at), copy);
        EXPECT_EQ(drives->GetItem(copy->GetParentDiskIndex()), static_cast<TStaticLeaf*>(owner));
        EXPECT_EQ(copy->GetFriendlyName(), "Failing Disk");
        EXPECT_EQ(drives->GetSectorsCount(at), 8192);
        EXPECT_TRUE(copy->ValidMBR);
        EXPECT_EQ(copy->Signature, 0x12345678u);

        // The whole source disk reads back through the tree, the sector kept
        // in the header included.
        std::vector<uint8_t> got(disk.size());
        ASSERT_TRUE(drives->ReadSectors(at, 0, 8192, got.data())) << drives->LastReadError;
        EXPECT_TRUE(got == disk);
        EXPECT_FALSE(drives->ReadSectors(at, 8191, 2, got.data()));

        // The partition of the source disk lies on the copy.
        ASSERT_EQ(copy->GetChildrensCount(), 1);
        const auto* v = dynamic_cast<const TSL_SimpleVolume*>(copy->GetChildren(0));
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->VolumeStart, 2048);
        EXPECT_EQ(v->Sys, "FAT12");
        EXPECT_EQ(v->Name, "COPYFAT");
        EXPECT_EQ(v->LogicalName, "Copy");
    }

    // A second run finds each copy once.
    drives->EnumDrives();
    EXPECT_EQ(CountKind(*drives, INDEX_DISK_COPY), 2);
    ASSERT_NE(drives->FindDirectChild<TST_PhysicalDrives>(), nullptr);
    EXPECT_EQ(drives->FindDirectChild<TST_PhysicalDrives>()->GetDrives(0)->GetChildrensCount(), 1);
}

TEST(EnumDrives, NoDrivesLeavesNoContainers) {
    qntest::TempDir dir;
    TDeviceMapScope map(dir, {"# nothing mapped"});
    auto drives = NewStatic<TDrives>();
    drives->EnumDrives();
    EXPECT_EQ(drives->FindDirectChild<TST_PhysicalDrives>(), nullptr);
    EXPECT_EQ(drives->GetCount(), 0);
    EXPECT_TRUE(Has(EnumLogText(*drives), "W2k/XP enum done"));
}

TEST(EnumDrives, SerialNumberFromInquiryAndUnusableSectorSizes) {
    qntest::TempDir dir;
    const std::string image = dir.File("a.img");
    qntest::RunOrFail("truncate -s 4M " + image);
    TDeviceMapScope map(dir, {"drive 0 " + image + " serial=USB-77 bus=usb removable=yes",
                              "drive 1 " + image + " sector=520", "drive 2 " + image + " sector=256"});
    auto drives = NewStatic<TDrives>();
    drives->EnumDrives();
    auto* physical = drives->FindDirectChild<TST_PhysicalDrives>();
    ASSERT_NE(physical, nullptr);
    ASSERT_EQ(physical->GetDrivesCount(), 1);  // 520- and 256-byte sectors are left out
    EXPECT_EQ(physical->GetDrives(0)->SerialNumber, "USB-77");
    EXPECT_TRUE(physical->GetDrives(0)->ntDevice_RemovableMedia);
    // A disk without a table or file system: no volume, two dumps.
    EXPECT_FALSE(physical->GetDrives(0)->ValidMBR);
    const std::string log = EnumLogText(*drives);
    EXPECT_TRUE(Has(log, "Sector: 2"));
    EXPECT_TRUE(Has(log, "Sector: 0"));
}

TEST(EnumDrives, AppleRAIDHeaderOnSectorsAbove4096) {
    qntest::TempDir dir;
    const std::string image = dir.File("big.img");
    // A one-member concatenated set whose header is the disk's first sector.
    std::vector<uint8_t> disk(512 * 8192, 0);
    std::memcpy(disk.data(), "AppleRAIDHeader", 16);
    auto be32 = [&](size_t o, uint32_t v) {
        for (int i = 0; i < 4; ++i) disk[o + i] = uint8_t(v >> (24 - 8 * i));
    };
    be32(16, 4096);
    be32(20, 0x00010000);
    be32(24, 1);
    be32(28, 256);
    std::memcpy(disk.data() + 48, "Big", 3);
    be32(80, 1);
    be32(88, 65536);
    be32(92, 100);
    qntest::WriteFileBytes(image, disk);
    TDeviceMapScope map(dir, {"drive 0 " + image + " sector=8192"});
    auto drives = NewStatic<TDrives>();
    drives->EnumDrives();
    const std::string log = EnumLogText(*drives);
    EXPECT_TRUE(Has(log, "Apple RAID header not looked for: sector size 8192 is above 4096"));
    auto* groups = drives->FindDirectChild<TST_LDMGroups>();
    ASSERT_NE(groups, nullptr);
    ASSERT_EQ(groups->GetGroupsCount(), 1);
    ASSERT_EQ(groups->GetGroups(0)->GetVolumesCount(), 1);
    EXPECT_EQ(groups->GetGroups(0)->GetVolume(0)->Data.Name, "Big");
    EXPECT_EQ(groups->GetGroups(0)->GetVolume(0)->Data.Size, 12800);
    ASSERT_NE(drives->FindDirectChild<TST_PhysicalDrives>(), nullptr);
}

TEST(EnumLog, LinesAndSectorDumps) {
    auto drives = NewStatic<TDrives>();
    drives->EnumLogStart();
    drives->EnumLogWriteLn("first");
    uint8_t sector[512];
    for (int i = 0; i < 512; ++i) sector[i] = uint8_t(i);
    drives->EnumLogDumpSector(77, sector);
    drives->EnumLogDone();
    const std::string text = EnumLogText(*drives);
    ASSERT_EQ(drives->GetEnumLogSize(), static_cast<int32_t>(text.size()));
    const std::string head = "first\r\nSector: 77\r\n00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\r\n";
    EXPECT_EQ(text.substr(0, head.size()), head);
    EXPECT_EQ(text.substr(text.size() - 49), "F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF\r\n");
    EXPECT_EQ(text.size(), 7 + 12 + 32 * 49u);
}

TEST(DeviceReplies, InquiryAndIdentifyLayouts) {
    // IDENTIFY words 10..19 hold the serial two characters a word, high byte first.
    uint8_t id[512] = {};
    const char* serial = "WD-123456789        ";
    for (int i = 0; i < 20; i += 2) {
        id[20 + i] = uint8_t(serial[i + 1]);
        id[20 + i + 1] = uint8_t(serial[i]);
    }
    EXPECT_EQ(SerialFromAtaIdentify(id, 528), "WD-123456789");
    EXPECT_EQ(SerialFromAtaIdentify(id, 55), "");

    // A short INQUIRY reply gives the fallback text, vendor bytes in hex where not alphanumeric.
    uint8_t inq[40] = {};
    inq[4] = 31;
    std::memcpy(inq + 8, "VEND    ", 8);
    std::memcpy(inq + 16, "PRODUCT         ", 16);
    std::memcpy(inq + 32, "1.0 ", 4);
    inq[36] = 'A';
    inq[37] = 0x01;
    std::string fallback;
    EXPECT_EQ(SerialFromInquiry(inq, 40, fallback), "");
    EXPECT_EQ(fallback, "__VEND_PRODUCT_1.0_A01");

    uint8_t page[12] = {0, 0x80, 0, 6, ' ', 'S', 'N', '9', ' ', ' '};
    EXPECT_EQ(SerialFromInquiryPage80(page, 12), "SN9");
    page[1] = 0x83;
    EXPECT_EQ(SerialFromInquiryPage80(page, 12), "");

    uint8_t cap16[12] = {0x80, 0, 0, 0, 0, 0, 0, 1, 0, 0, 2, 0};
    uint64_t last = 0;
    uint32_t length = 0;
    EXPECT_FALSE(ParseReadCapacity16(cap16, last, length));
    cap16[0] = 0;
    EXPECT_TRUE(ParseReadCapacity16(cap16, last, length));
    EXPECT_EQ(last, 1u);
    EXPECT_EQ(length, 512u);
}

}  // namespace
