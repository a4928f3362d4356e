// The device index: item properties, housekeeping and the path-overlap test.
#include <gtest/gtest.h>

#include <cstdlib>

#include "DrivesTestTree.h"
#include "support/TestSupport.h"
#include "engine/drives/QnDrivesInterface.h"

using namespace drivestest;

namespace {

// Every property of every position, so that ASan sees any entry that still
// points at a freed node.
void TouchEveryProperty(const TDrives& D) {
    // The range runs one position past each end, so the out-of-range answers for -1 and GetCount()
    // are exercised along with the real entries. Results are discarded; a read through a dangling
    // node is what would fail here.
    for (int32_t i = -1; i <= D.GetCount(); ++i) {
        (void)D.GetItemType(i);
        (void)D.GetIsThisVolume(i);
        (void)D.GetItemParent(i);
        (void)D.GetSectorsCount(i);
        (void)D.GetHeads(i);
        (void)D.GetSectorsPerTrack(i);
        (void)D.GetMediaDescriptor(i);
        (void)D.GetFriendlyName(i);
        (void)D.GetLocationStr(i);
        (void)D.GetVolumesStr(i);
        (void)D.GetSerialNumber(i);
        (void)D.GetIsRemovable(i);
        (void)D.IsDeviceAvailableForRead(D.GetItemIdByIndex(i));
        (void)D.ComparePathWithDrive("D:\\out", i);
    }
}

// One row of expected answers. Sectors counts units of SectorSize, not of DeviceSectorSize, and
// Name doubles as the trace label when a row fails.
struct Props {
    int32_t Index;
    int32_t Kind;
    int32_t SectorSize;
    int32_t DeviceSectorSize;
    int64_t Sectors;
    uint32_t Heads;
    uint32_t SectorsPerTrack;
    const char* Name;
};

// The disk with 512-byte logical and 4096-byte device sectors is the case that tells the two sizes
// apart: 1000000 logical sectors are 125000 device sectors, so a getter that returned the stored
// count unchanged would be eight times too small.
TEST(DeviceIndex, PropertiesOfEveryKindFor512And4096ByteSectors) {
    auto d = MakeSampleTree();
    const Props table[] = {
        {kDiskSerial, INDEX_PHYSICAL, 512, 512, 2000000, 255, 63, "Disk Serial"},
        {kDisk4K, INDEX_PHYSICAL, 4096, 4096, 262144, 255, 63, "Disk 4K"},
        // Stored in device sectors, answered in logical ones.
        {kDisk512e, INDEX_PHYSICAL, 512, 4096, 1000000, 255, 63, "Disk 512e"},
        {kVolC, INDEX_SIMPLE, 512, 512, 409600, 255, 63, "SYS (C:\\, NTFS)"},
        {kVolD, INDEX_SIMPLE, 512, 512, 200000, 255, 63, "DATA (D:\\, NTFS)"},
        {kVol4K, INDEX_SIMPLE, 4096, 4096, 100000, 255, 63, "Not mounted (FAT32)"},
        {kNT4, INDEX_FTNT4, 512, 512, 100, 255, 63, "E:, FAT"},
        {kLDM, INDEX_LDM, 4096, 4096, 50000, 255, 63, "STRIPE (F:\\, NTFS)"},
        {kUserVolume, INDEX_USER, 512, 512, 80000, 255, 63, "Mirror Set"},
        {kLost, INDEX_LOST_VOLUME, 512, 512, 20000, 255, 63, "OLD (Lost, FAT16)"},
        {kImage, INDEX_DISK_IMAGE, 512, 512, 2880, 2, 18, "Image, Old Laptop"},
        // A volume on the image takes the image's geometry.
        {kImageVol, INDEX_SIMPLE, 512, 512, 2880, 2, 18, "Not mounted (FAT12)"},
    };
    for (const Props& p : table) {
        SCOPED_TRACE(p.Name);
        EXPECT_EQ(d->GetItemType(p.Index), p.Kind);
        EXPECT_EQ(d->GetSectorSize(p.Index), p.SectorSize);
        EXPECT_EQ(d->GetDeviceSectorSize(p.Index), p.DeviceSectorSize);
        EXPECT_EQ(d->GetSectorsCount(p.Index), p.Sectors);
        EXPECT_EQ(d->GetHeads(p.Index), p.Heads);
        EXPECT_EQ(d->GetSectorsPerTrack(p.Index), p.SectorsPerTrack);
        EXPECT_EQ(d->GetFriendlyName(p.Index), p.Name);
        // Whole disks and images are the two kinds in the table that do not count as volumes.
        // User, lost, NT4 and LDM entries do, just like simple ones.
        EXPECT_EQ(d->GetIsThisVolume(p.Index), p.Kind != INDEX_PHYSICAL && p.Kind != INDEX_DISK_IMAGE);
    }
    // F0h is the FAT media byte of a 1.44 MB floppy, which fits the image's 2880 sectors at 2
    // heads and 18 sectors per track. The USB disk answers F8h, the fixed-disk value, even though
    // it is reported as removable further down.
    EXPECT_EQ(d->GetMediaDescriptor(kImage), 0xF0);
    EXPECT_EQ(d->GetMediaDescriptor(kDiskSerial), 0xF8);
    EXPECT_EQ(d->GetItemParent(kVolD), kDiskSerial);
    EXPECT_EQ(d->GetItemParent(kDiskSerial), -1);
    EXPECT_EQ(d->GetLocationStr(kVolD), "Disk Serial");
    EXPECT_EQ(d->GetLocationStr(kLost), "Disk Config");
    // A volume with parts on several disks lists one name per part. The list is not reduced to
    // distinct names: both parts of the LDM volume lie on one disk, so that name appears twice.
    EXPECT_EQ(d->GetLocationStr(kNT4), "Disk Serial; Disk Config");
    EXPECT_EQ(d->GetLocationStr(kLDM), "Disk 4K; Disk 4K");
    EXPECT_EQ(d->GetVolumesStr(kDiskSerial), "SYS (C:\\, NTFS); DATA (D:\\, NTFS); E:, FAT");
    // The NT4 volume shows up here as well as under the serial disk above, because it has a member
    // on both. An entry that is itself a volume answers with an empty list.
    EXPECT_EQ(d->GetVolumesStr(kDiskConfig), "Mirror Set; E:, FAT");
    EXPECT_EQ(d->GetVolumesStr(kVolC), "");
    EXPECT_EQ(d->GetSerialNumber(kDiskSerial), "WD-SERIAL-1");
    // The kind of serial number depends on the kind of item: the drive's own text for a disk,
    // eight hex digits for a simple volume, the GUID as text for an LDM volume, and nothing for an
    // NT4 one.
    EXPECT_EQ(d->GetSerialNumber(kVolC), "A1B2C3D4");
    EXPECT_EQ(d->GetSerialNumber(kLDM), GUIDToString(MakeGUID(4)));
    EXPECT_EQ(d->GetSerialNumber(kNT4), "");
    EXPECT_TRUE(d->GetIsRemovable(kDiskSerial));  // USB adapter
    EXPECT_FALSE(d->GetIsRemovable(kDisk4K));
    EXPECT_TRUE(d->GetHaveUserItems());
    // Both neighbours of the valid range 0 to kSampleCount - 1 are tried. The fallbacks are not
    // uniform: type is -1 and sector size 0, but heads stay at 255, so a caller can't use the head
    // count to detect a bad position.
    for (int32_t bad : {int32_t(-1), int32_t(kSampleCount)}) {
        EXPECT_EQ(d->GetItem(bad), nullptr);
        EXPECT_EQ(d->GetItemType(bad), -1);
        EXPECT_FALSE(d->GetIsThisVolume(bad));
        EXPECT_EQ(d->GetSectorSize(bad), 0);
        EXPECT_EQ(d->GetHeads(bad), 255u);
        EXPECT_TRUE(d->GetItemIdByIndex(bad).empty());
    }
}

// Names are put together from the node's current fields at the time of the call. The fields are
// therefore edited in place here, with no new CreateIndex between the checks.
TEST(DeviceIndex, FriendlyNamesOfUnnamedVolumes) {
    auto d = MakeSampleTree();
    auto* nt4 = static_cast<TST_NT4FTVolume*>(d->GetItem(kNT4));
    // Clearing the flag hides the letter without erasing it, so E: returns as soon as the flag is
    // set again.
    nt4->LetterAssigned = false;
    EXPECT_EQ(d->GetFriendlyName(kNT4), "Letter not assigned, FAT");
    nt4->LetterAssigned = true;
    nt4->Name = "Mirror";
    EXPECT_EQ(d->GetFriendlyName(kNT4), "E:, (Mirror), FAT");
    auto* ldm = static_cast<TST_LDMVolume*>(d->GetItem(kLDM));
    ldm->VolLabel.clear();
    ldm->LogicalName.clear();
    EXPECT_EQ(d->GetFriendlyName(kLDM), "Volume1 (Not mounted, NTFS)");
    ldm->Data.Name.clear();
    EXPECT_EQ(d->GetFriendlyName(kLDM), "NO NAME (Not mounted, NTFS)");
    auto* lost = static_cast<TSL_SimpleVolume*>(d->GetItem(kLost));
    // A lost volume has no NO NAME step. Without a name the word Lost moves to the front, so "OLD
    // (Lost, FAT16)" becomes "Lost (FAT16)".
    lost->Name.clear();
    EXPECT_EQ(d->GetFriendlyName(kLost), "Lost (FAT16)");
}

TEST(DeviceIndex, IdentifierMatchingRules) {
    auto d = MakeSampleTree();
    auto* config = static_cast<TST_PhysicalDrive*>(d->GetItem(kDiskConfig));
    // A drive-configuration id whose stored position now holds another disk
    // finds the disk with the same geometry, size and signature.
    TItemID id = d->GetItemIdByIndex(kDiskConfig);
    // Byte 2 of this id holds the position. Pointing it at another disk makes the direct hit fail
    // its comparison, which forces the search by geometry, size and signature.
    id[2] = kDiskSerial;
    EXPECT_EQ(d->GetItemIndexById(id), kDiskConfig);
    // One flipped signature bit is enough to lose the match, and the result is -1 rather than the
    // disk at the stored position. The same XOR afterwards restores the value for the checks
    // below.
    config->Signature ^= 1;
    EXPECT_EQ(d->GetItemIndexById(id), -1);
    config->Signature ^= 1;

    // A dynamic-disk GUID also matches in the swapped field order.
    TItemID byGuid = d->GetItemIdByIndex(kDisk4K);
    TItemID swapped = byGuid;
    // The GUID fills bytes 2 to 17 as fields of 4, 2, 2 and 8 bytes. These copies lay them out in
    // reverse order, 8, 2, 2 and 4, while the bytes within each field keep their order.
    std::copy(byGuid.begin() + 10, byGuid.begin() + 18, swapped.begin() + 2);
    std::copy(byGuid.begin() + 8, byGuid.begin() + 10, swapped.begin() + 10);
    std::copy(byGuid.begin() + 6, byGuid.begin() + 8, swapped.begin() + 12);
    std::copy(byGuid.begin() + 2, byGuid.begin() + 6, swapped.begin() + 14);
    EXPECT_EQ(d->GetItemIndexById(swapped), kDisk4K);

    // A volume whose disk has no identifier keeps svDiskAssigned 0.
    auto* vol4K = static_cast<TSL_SimpleVolume*>(d->GetItem(kVol4K));
    // Losing the dynamic GUID does not leave the disk without an id. It still has one of 34 bytes,
    // which is appended to the volume's own 50.
    static_cast<TST_PhysicalDrive*>(d->GetItem(kDisk4K))->DynInfo.GotDynamicInfo = false;
    EXPECT_EQ(d->GetItemIdByIndex(kVol4K).size(), 50u + 34u);
    // Position 99 does not exist in the sample tree, so there is no disk id to append. The id ends
    // after 50 bytes with flag byte 42 at 0, and must still find the volume on its own data.
    vol4K->DiskIndex = 99;
    const TItemID lone = d->GetItemIdByIndex(kVol4K);
    ASSERT_EQ(lone.size(), 50u);
    EXPECT_EQ(lone[42], 0);
    EXPECT_EQ(d->GetItemIndexById(lone), kVol4K);

    // Short names are matched as stored prefixes (cut to 10 characters).
    auto* data = static_cast<TSL_SimpleVolume*>(d->GetItem(kVolD));
    // The name has 16 characters, of which "DATA-VOLUM" goes into the id. Matching has to compare
    // those 10 as a prefix, because comparing whole names would no longer find the volume.
    data->Name = "DATA-VOLUME-LONG";
    const TItemID longName = d->GetItemIdByIndex(kVolD);
    EXPECT_EQ(longName[2], 10);
    EXPECT_EQ(d->GetItemIndexById(longName), kVolD);
}

// Sharing a disk does not by itself make two volumes overlap: C: and D: both lie on the serial
// disk, yet a path on D: is different from C:. The disk as a whole intersects with it, and the
// drive letter's case does not matter.
TEST(DeviceIndex, ComparePathWithDrive) {
    auto d = MakeSampleTree();
    EXPECT_EQ(d->ComparePathWithDrive("D:\\recovered", kVolD), DRCMP_SAME);
    EXPECT_EQ(d->ComparePathWithDrive("d:\\recovered", kDiskSerial), DRCMP_INTERSECTION);
    EXPECT_EQ(d->ComparePathWithDrive("D:\\recovered", kNT4), DRCMP_INTERSECTION);
    EXPECT_EQ(d->ComparePathWithDrive("D:\\recovered", kVolC), DRCMP_DIFFERENT);
    EXPECT_EQ(d->ComparePathWithDrive("D:\\recovered", kDisk4K), DRCMP_DIFFERENT);
    // A letter that no volume carries gives a definite "different". "Unknown" is the answer for a
    // path with no drive part or for a position outside the index.
    EXPECT_EQ(d->ComparePathWithDrive("Z:\\recovered", kDiskSerial), DRCMP_DIFFERENT);
    EXPECT_EQ(d->ComparePathWithDrive("recovered", kVolD), DRCMP_UNKNOWN);
    EXPECT_EQ(d->ComparePathWithDrive("D:\\recovered", kSampleCount), DRCMP_UNKNOWN);
    // A volume GUID path is resolved like a letter: the same volume for C: itself, an intersection
    // for the disk that holds it.
    EXPECT_EQ(d->ComparePathWithDrive("\\\\?\\Volume{01234567-89AB-CDEF-0123-456789ABCDEF}\\out", kVolC), DRCMP_SAME);
    EXPECT_EQ(d->ComparePathWithDrive("\\\\?\\Volume{01234567-89AB-CDEF-0123-456789ABCDEF}\\out", kDiskSerial),
              DRCMP_INTERSECTION);
}

TEST(DeviceIndex, ComparePathWithDriveForPathsOfThisSystem) {
    qntest::TempDir dir;
    qntest::WriteFileBytes(dir.File("disk.img"), std::vector<uint8_t>(1 << 20));
    const std::string mount = dir.File("mnt");
    qntest::RunOrFail("mkdir " + qntest::ShellQuote(mount));
    qntest::WriteFileBytes(dir.File("map"), [&] {
        // The volume covers the whole image: 1048576 bytes is the 1 << 20 written above. Its mount
        // point is an ordinary directory, tied to letter D by this map alone.
        const std::string text = "drive 0 disk.img\nvolume 0 start=0 length=1048576 letter=D mount=\"" + mount + "\"\n";
        return std::vector<uint8_t>(text.begin(), text.end());
    }());
    setenv("QN_DEVICE_MAP", dir.File("map").c_str(), 1);
    auto d = MakeSampleTree();
    // Both answers are taken while the map is in the environment and checked after it is removed.
    // A failing expectation then leaves no setting behind for the tests that follow.
    const int32_t onVolume = d->ComparePathWithDrive(mount + "/recovered/file.txt", kDiskSerial);
    const int32_t elsewhere = d->ComparePathWithDrive(dir.File("other"), kDiskSerial);
    unsetenv("QN_DEVICE_MAP");
    EXPECT_EQ(onVolume, DRCMP_INTERSECTION);  // the volume mounted there is D:, on that disk
    EXPECT_EQ(elsewhere, DRCMP_UNKNOWN);
}

TEST(DeviceIndex, RemovingAnImageTakesEverythingBelowItOutOfTheIndex) {
    auto d = MakeSampleTree();
    auto* image = static_cast<TST_DiskImage*>(d->GetItem(kImage));
    auto* disk = static_cast<TST_PhysicalDrive*>(d->GetItem(kDiskSerial));
    // Disk copies under the image and under a physical drive.
    auto* imageCopy = NewStaticChild<TTestDiskCopy>(*image);
    imageCopy->FriendlyName = "Source A";
    imageCopy->Guid = MakeGUID(20);
    imageCopy->SectorsCount = 5000;
    // Geometry unlike the 255 and 63 of the physical disks and the 2 and 18 of the image, so the
    // head count checked below can come only from the copy itself.
    imageCopy->H = 16;
    imageCopy->S = 32;
    imageCopy->ParentAssigned = true;
    imageCopy->ParentIndex = kImage;
    NewStaticChild<TSL_SimpleVolume>(*imageCopy)->Sys = "NTFS";  // a volume on the copy
    auto* diskCopy = NewStaticChild<TTestDiskCopy>(*disk);
    diskCopy->FriendlyName = "Source B";
    diskCopy->Guid = MakeGUID(21);
    diskCopy->ParentAssigned = true;
    diskCopy->ParentIndex = kDiskSerial;
    // New nodes get positions only when the index is rebuilt. The three additions are the two
    // copies and the volume on the image's copy.
    d->CreateIndex(false);
    ASSERT_EQ(d->GetCount(), kSampleCount + 3);
    // Copies follow the disks and images, in index order of their parents.
    const int32_t diskCopyAt = kImage + 1, imageCopyAt = kImage + 2;
    EXPECT_EQ(d->GetItem(diskCopyAt), diskCopy);
    // This copy was created first but stands second, since its parent, the image, comes after the
    // serial disk in the index.
    EXPECT_EQ(d->GetItem(imageCopyAt), imageCopy);
    EXPECT_EQ(imageCopy->InternalIndex, imageCopyAt);
    EXPECT_EQ(d->GetFriendlyName(imageCopyAt), "Disk Copy (Source A)");
    EXPECT_EQ(d->GetLocationStr(imageCopyAt), "Image, Old Laptop");
    EXPECT_EQ(d->GetHeads(imageCopyAt), 16u);
    EXPECT_EQ(d->GetSectorSize(imageCopyAt), 512);
    EXPECT_TRUE(d->IsDeviceAvailableForRead(d->GetItemIdByIndex(imageCopyAt)));
    // Taken before the removal, so that the lookups afterwards show that ids issued earlier still
    // lead to the surviving items.
    const TItemID diskCopyId = d->GetItemIdByIndex(diskCopyAt);
    const TItemID diskId = d->GetItemIdByIndex(kDiskSerial);

    std::vector<int32_t> below;  // positions of the image and of what lies under it
    for (int32_t i = 0; i < d->GetCount(); ++i) {
        // The climb starts at the item itself, so the image counts too. It must run before the
        // removal, because it follows owner pointers through nodes that are about to go.
        for (const TStaticLeaf* n = d->GetItem(i); n != nullptr; n = n->GetOwner()) {
            if (n == image) {
                below.push_back(i);
                break;
            }
        }
    }
    EXPECT_EQ(below.size(), 4u);  // image, its copy, its volume, the copy's volume

    TST_DiskImage* removed = image;
    d->RemoveDiskImage(removed);
    // The pointer is passed by reference and reset, so the caller is not left holding a removed
    // image.
    EXPECT_EQ(removed, nullptr);
    ASSERT_EQ(d->GetCount(), kSampleCount + 3);  // positions do not shift
    for (int32_t i : below) {
        EXPECT_EQ(d->GetItem(i), nullptr) << i;
        EXPECT_EQ(d->GetItemType(i), INDEX_DELETED) << i;
        // Deleted slots still answer true here, unlike positions outside the index, which answer
        // false. A caller has to test for INDEX_DELETED before treating such an entry as a volume.
        EXPECT_TRUE(d->GetIsThisVolume(i)) << i;
        EXPECT_EQ(d->GetFriendlyName(i), "") << i;
    }
    EXPECT_EQ(d->GetItemIndexById(diskCopyId), diskCopyAt);
    EXPECT_EQ(d->GetItemIndexById(diskId), kDiskSerial);
    TouchEveryProperty(*d);

    // An image that was never indexed, whose volume the walk did index.
    auto* closed = NewStaticChild<TST_DiskImage>(*d);
    auto* closedVolume = NewStaticChild<TSL_SimpleVolume>(*closed);
    d->CreateIndex(false);
    // The position depends on the order of the walk, so it is read from the node instead of being
    // computed from the sample constants.
    const int32_t closedVolumeAt = closedVolume->InternalIndex;
    ASSERT_EQ(d->GetItem(closedVolumeAt), closedVolume);
    d->RemoveDiskImage(closed);
    EXPECT_EQ(closed, nullptr);
    EXPECT_EQ(d->GetItemType(closedVolumeAt), INDEX_DELETED);
    TouchEveryProperty(*d);

    // An image of another tree is left alone.
    auto other = MakeSampleTree();
    auto* foreign = static_cast<TST_DiskImage*>(other->GetItem(kImage));
    // A separate variable goes into the call, so that foreign still holds the original address for
    // comparison afterwards.
    TST_DiskImage* ref = foreign;
    d->RemoveDiskImage(ref);
    EXPECT_EQ(ref, foreign);
    EXPECT_EQ(other->GetItem(kImage), foreign);
}

TEST(DeviceIndex, ClearNonUserItemsKeepsWhatTheUserAddedAndUpdateReattachesIt) {
    auto d = MakeSampleTree();
    auto* raid = NewStaticChild<TTestRAIDReconstruction>(*d);
    // Ids are the only link across the clearing, since positions are lost with the index. They are
    // collected while the sample tree is still complete.
    const TItemID lostId = d->GetItemIdByIndex(kLost);
    const TItemID userId = d->GetItemIdByIndex(kUserVolume);
    const TItemID diskConfigId = d->GetItemIdByIndex(kDiskConfig);

    d->ClearNonUserItems();
    EXPECT_TRUE(d->GetReady());
    // The tree reports ready with an empty index although user nodes remain in it. They have no
    // positions again until CreateIndex runs.
    EXPECT_EQ(d->GetCount(), 0);
    EXPECT_EQ(d->FindDirectChild<TST_PhysicalDrives>(), nullptr);
    EXPECT_EQ(d->FindDirectChild<TST_LDMGroups>(), nullptr);
    EXPECT_EQ(d->FindDirectChild<TST_NT4RegistryVolumes>(), nullptr);
    EXPECT_EQ(d->FindDirectChild<TTestRAIDReconstruction>(), raid);
    auto* image = d->FindDirectChild<TST_DiskImage>();
    ASSERT_NE(image, nullptr);
    // The image node itself survives, but its volumes do not.
    EXPECT_EQ(image->GetChildrensCount(), 0);
    ASSERT_NE(d->FindDirectChild<TST_LostVolumes>(), nullptr);
    auto* user = d->FindDirectChild<TST_UserGroups>()->GetGroups(0)->GetVolume(0);
    // Only the dynamic-disk nodes stay under the user groups.
    ASSERT_EQ(user->GetChildrensCount(), 1);
    EXPECT_EQ(user->GetComponents(0)->GetPartitionsCount(), 2);

    // The next enumeration finds only the configuration disk again, now second.
    auto* physical = NewStaticChild<TST_PhysicalDrives>(*d);
    auto* other = NewStaticChild<TST_PhysicalDrive>(*physical);
    // This extra disk takes position 0 and pushes the configuration disk to 1, so a stale disk
    // number can't pass by luck.
    other->SerialNumber = "NEW";
    auto* config = NewStaticChild<TST_PhysicalDrive>(*physical);
    config->Name = "Disk Config";
    config->H = 255;
    config->S = 63;
    // The values repeat what the saved id was built from: 1000000 sectors over 255 * 63 = 16065
    // per cylinder gives 62 whole cylinders. A different value here could keep the id from finding
    // this disk.
    config->C = static_cast<uint32_t>(1000000 / (255 * 63));
    config->SectCnt = 1000000;
    config->Signature = 0x99AABBCC;
    d->CreateIndex(false);
    ASSERT_EQ(d->GetItemIndexById(diskConfigId), 1);
    // Must follow CreateIndex, because partitions are tied to disks through the positions just
    // assigned. Disk number 1 below is the configuration disk's new place.
    d->UpdateUserItems();
    TST_LDMComponent* comp = user->GetComponents(0);
    EXPECT_TRUE(comp->GetPartitions(0)->DiskAssigned);
    EXPECT_EQ(comp->GetPartitions(0)->DiskNo, 1);
    EXPECT_FALSE(comp->GetPartitions(1)->DiskAssigned);  // the 512e disk is gone
    EXPECT_GE(d->GetItemIndexById(userId), 0);
    EXPECT_GE(d->GetItemIndexById(lostId), 0);
    EXPECT_TRUE(d->IsDeviceAvailableForRead(userId));
    TouchEveryProperty(*d);

    // Unlike ClearNonUserItems, this drops the user's items as well, so no child is left under the
    // root.
    d->Clear();
    EXPECT_EQ(d->GetCount(), 0);
    EXPECT_EQ(d->GetChildrensCount(), 0);
}

}  // namespace
