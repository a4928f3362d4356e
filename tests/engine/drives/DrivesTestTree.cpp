/*
 * Builds a sample drive tree in memory, without any device, and passes trees through the static
 * writer and reader. MakeSampleTree works in a fixed order: it creates the nodes, indexes them,
 * then fills in the identifiers that can only be looked up by index. While building, nodes refer
 * to their disks by the enumerators of the header, so those values must agree with the numbering
 * CreateIndex gives. SaveTree and LoadTree turn a tree into bytes and back.
 */
#include "DrivesTestTree.h"

#include <gtest/gtest.h>

namespace drivestest {

// The same seed gives the same GUID, so tests can rebuild an expected value. Seed 1 gives D1
// 0x01020304, D2 0x0507, D3 0x0709 and D4 0x10 to 0x17. D4 wraps at a byte: seed 40 starts it at
// 640 mod 256 = 0x80, as seed 8 does, but D1 to D3 still differ.
TGUID MakeGUID(uint8_t Seed) {
    TGUID g;
    g.D1 = 0x01020304u * Seed;
    g.D2 = static_cast<uint16_t>(0x0506 + Seed);
    g.D3 = static_cast<uint16_t>(0x0708 + Seed);
    for (int i = 0; i < 8; ++i) g.D4[i] = static_cast<uint8_t>(Seed * 16 + i);
    return g;
}

namespace {

TST_PhysicalDrive* AddDrive(TST_PhysicalDrives& Drives, const std::string& Name, int32_t SectorSize,
                            int32_t DeviceSectorSize, int64_t Sectors, uint32_t Signature) {
    auto* d = NewStaticChild<TST_PhysicalDrive>(Drives);
    // The node is already counted in its parent here, so the first drive gets 0. Calls must
    // therefore follow the order of the kDisk enumerators.
    d->DriveId = static_cast<uint32_t>(Drives.GetDrivesCount() - 1);
    d->NTInterface = "\\\\.\\PhysicalDrive" + std::to_string(d->DriveId);
    d->Name = Name;
    d->H = 255;
    d->S = 63;
    // Rounds down to whole cylinders: 2000000 / 16065 gives 124, which covers 1992060 sectors, so
    // C x H x S stays below SectCnt.
    d->C = static_cast<uint32_t>(Sectors / (255 * 63));
    d->SectCnt = Sectors;
    d->SectorSize = SectorSize;
    d->DeviceSectorSize = DeviceSectorSize;
    d->Signature = Signature;
    d->ValidMBR = true;
    return d;
}

// Owner decides where the node hangs in the tree, DiskIndex which indexed item it lies on; the two
// are set independently. Start and Size count sectors, not bytes.
TSL_SimpleVolume* AddVolume(TStaticTree& Owner, const std::string& Letter, const std::string& Label,
                            const std::string& Sys, int64_t Start, int64_t Size, int32_t DiskIndex) {
    auto* v = NewStaticChild<TSL_SimpleVolume>(Owner);
    v->LogicalName = Letter;
    v->Name = Label;
    v->Sys = Sys;
    v->VolumeStart = Start;
    v->VolumeSize = Size;
    v->DiskIndex = DiskIndex;
    v->DiskAssigned = true;
    v->SerialNumber = 0xA1B2C3D4u;
    return v;
}

TSL_LDMPartition* AddPartition(TST_LDMComponent& Component, int64_t Start, int64_t Size, int32_t DiskNo) {
    auto* p = NewStaticChild<TSL_LDMPartition>(Component);
    p->Data.Name = "Disk1-01";
    p->Data.Start = Start;
    p->Data.Size = Size;
    p->DiskNo = DiskNo;
    p->DiskAssigned = true;
    p->Good = true;
    p->Disk.DiskGUID = MakeGUID(40);
    return p;
}

}  // namespace

std::unique_ptr<TDrives> MakeSampleTree() {
    auto drives = NewStatic<TDrives>();
    drives->UsedDriveLetters = "CDE";

    auto* physical = NewStaticChild<TST_PhysicalDrives>(*drives);
    TST_PhysicalDrive* dSerial = AddDrive(*physical, "Disk Serial", 512, 512, 2000000, 0x11223344);
    dSerial->SerialNumber = "WD-SERIAL-1";
    dSerial->DynInfo.GotDynamicInfo = true;  // the serial number still wins
    dSerial->DynInfo.DiskId = MakeGUID(9);
    dSerial->ntAdapter_InfoOk = true;
    dSerial->ntAdapter_BusType = 7;
    TST_PhysicalDrive* d4K = AddDrive(*physical, "Disk 4K", 4096, 4096, 262144, 0x55667788);
    d4K->DynInfo.GotDynamicInfo = true;
    d4K->DynInfo.DiskId = MakeGUID(1);
    d4K->DynInfo.GroupName = "Dg0";
    d4K->DynInfo.LogicalStart = 63;
    d4K->HasGPT = true;
    d4K->GPTID = MakeGUID(2);
    AddDrive(*physical, "Disk Config", 512, 512, 1000000, 0x99AABBCC);
    AddDrive(*physical, "Disk 512e", 512, 4096, 125000, 0x0BADF00D);

    AddVolume(*dSerial, "C:", "SYS", "NTFS", 2048, 409600, kDiskSerial)->GUIDName =
        "\\\\?\\Volume{01234567-89ab-cdef-0123-456789abcdef}\\";
    // Starts right where C: ends, at 2048 + 409600 = 411648.
    AddVolume(*dSerial, "D:", "DATA", "NTFS", 411648, 200000, kDiskSerial);
    TSL_SimpleVolume* v4K = AddVolume(*d4K, "", "", "FAT32", 256, 100000, kDisk4K);
    // This volume is measured in the 4096-byte sectors of its disk, so both sizes are set to match
    // d4K.
    v4K->SectorSize = 4096;
    v4K->DeviceSectorSize = 4096;
    v4K->PartitionScheme = psGPT;

    auto* nt4s = NewStaticChild<TST_NT4RegistryVolumes>(*drives);
    auto* nt4 = NewStaticChild<TST_NT4FTVolume>(*nt4s);
    nt4->LogicalName = "E:";
    nt4->LetterAssigned = true;
    nt4->Sys = "FAT";
    nt4->VolumeType = 0;
    // Sizes and starts of the NT4 nodes are in bytes, unlike the sector counts of the simple
    // volumes. Each member is as large as the volume, as a mirror needs.
    nt4->Size = 100 * 512;
    for (int32_t disk : {kDiskSerial, kDiskConfig}) {
        auto* m = NewStaticChild<TSL_NT4FTMember>(*nt4);
        m->MemberIndex = static_cast<uint32_t>(nt4->GetMembersCount() - 1);
        m->Partition.Start = 420000LL * 512;  // inside DATA on kDiskSerial
        m->Partition.Size = 100 * 512;
        m->Partition.DiskNo = disk;
        // Has to repeat the signature passed to AddDrive for the same disk.
        m->Partition.DiskSign = disk == kDiskSerial ? 0x11223344 : 0x99AABBCC;
        m->Partition.DiskAssigned = true;
    }

    auto* ldmGroups = NewStaticChild<TST_LDMGroups>(*drives);
    auto* group = NewStaticChild<TST_LDMGroup>(*ldmGroups);
    group->GroupId = MakeGUID(3);
    group->GroupName = "Dg0";
    auto* ldm = NewStaticChild<TST_LDMVolume>(*group);
    ldm->VolLabel = "STRIPE";
    ldm->LogicalName = "F:";
    ldm->Sys = "NTFS";
    ldm->Data.Name = "Volume1";
    ldm->Data.Size = 50000;
    ldm->Data.VolumeGUID = MakeGUID(4);
    ldm->SectorSize = 4096;
    ldm->DeviceSectorSize = 4096;
    // Taken after d4K's fields are filled, so the volume carries the same disk id, group name and
    // logical start as its disk.
    ldm->ldmDynInfo = d4K->DynInfo;
    auto* comp = NewStaticChild<TST_LDMComponent>(*ldm);
    comp->Data.ComponentType = 1;
    comp->Data.StripeSize = 128;
    // The two stripe members lie back to back on one disk, the second at 1000 + 25000 = 26000, and
    // together make up the volume's 50000 sectors.
    AddPartition(*comp, 1000, 25000, kDisk4K);
    AddPartition(*comp, 26000, 25000, kDisk4K);

    auto* userGroups = NewStaticChild<TST_UserGroups>(*drives);
    auto* ugroup = NewStaticChild<TST_LDMGroup>(*userGroups);
    ugroup->GroupName = "Apple RAID";
    auto* user = NewStaticChild<TST_LDMVolume>(*ugroup);
    user->Data.Name = "Mirror Set";
    user->Data.Size = 80000;
    user->Data.VolumeGUID = MakeGUID(5);
    auto* ucomp = NewStaticChild<TST_LDMComponent>(*user);
    ucomp->Data.ComponentType = 2;
    // Two parts of 40000 sectors on different drives add up to the volume's 80000.
    AddPartition(*ucomp, 0, 40000, kDiskConfig);
    AddPartition(*ucomp, 0, 40000, kDisk512e);
    // Lies on the user volume itself, not on a physical drive, and covers all of it.
    AddVolume(*user, "", "MAC", "HFS+", 0, 80000, kUserVolume);

    auto* lostVolumes = NewStaticChild<TST_LostVolumes>(*drives);
    TSL_SimpleVolume* lost = AddVolume(*lostVolumes, "", "OLD", "FAT16", 63, 20000, kDiskConfig);
    lost->GUIDName = GUIDToString(MakeGUID(6));
    lost->NotMounted = true;

    auto* image = NewStaticChild<TST_DiskImage>(*drives);
    image->FMainFile = "/images/disk.img";
    image->FFilesList = {"/images/disk.img", "/images/disk.002"};
    image->FOpened = true;
    image->FGotImageInfo = true;
    image->FDiskFriendlyName = "Old Laptop";
    // 2880 sectors are 80 cylinders of 2 heads and 18 sectors; the FAT12 volume below spans them
    // all.
    image->FDiskSectorsCount = 2880;
    image->FDiskHeads = 2;
    image->FDiskSectorsPerTrack = 18;
    image->FImageGUID = MakeGUID(7);
    AddVolume(*image, "", "", "FAT12", 0, 2880, kImage);

    drives->CreateIndex(false);
    // Catches a node added or lost without its enumerator, but not two that swapped places. The
    // check is not fatal, so the tree is still returned.
    EXPECT_EQ(drives->GetCount(), kSampleCount);

    // Identifiers of the disks the items lie on, as enumeration stores them.
    for (int32_t i = 0; i < drives->GetCount(); ++i) {
        // Needs the index built above. For volumes on the image or the user volume, the identifier
        // and name are those of that item.
        if (auto* v = dynamic_cast<TSL_SimpleVolume*>(drives->GetItem(i))) {
            v->DiskId = drives->GetItemIdByIndex(v->DiskIndex);
            v->DiskName = drives->GetFriendlyName(v->DiskIndex);
        }
    }
    // The partitions have no index positions of their own, so the loop above cannot reach them and
    // they are visited through their components.
    for (TST_LDMComponent* c : {comp, ucomp}) {
        for (int32_t p = 0; p < c->GetPartitionsCount(); ++p) {
            c->GetPartitions(p)->DiskItemId = drives->GetItemIdByIndex(c->GetPartitions(p)->DiskNo);
        }
    }
    return drives;
}

std::vector<uint8_t> SaveTree(TDrives& Drives) {
    TMemoryStream stream;
    TStaticWriter(stream).Write(Drives);
    return stream.Bytes();
}

std::unique_ptr<TDrives> LoadTree(const std::vector<uint8_t>& Bytes) {
    TMemoryStream stream(Bytes);
    // The reader returns the base type. If the root is not a TDrives, or there is no tree, the
    // cast gives null and the unique_ptr still frees whatever was read; ownership is released only
    // once the cast has succeeded.
    std::unique_ptr<TStaticTree> tree = TStaticReader(stream).Read();
    auto* drives = dynamic_cast<TDrives*>(tree.get());
    if (drives == nullptr) return nullptr;
    tree.release();
    return std::unique_ptr<TDrives>(drives);
}

}  // namespace drivestest
