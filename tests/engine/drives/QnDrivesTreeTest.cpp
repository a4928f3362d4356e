// Stored forms of the drive tree and its identifiers.
#include <gtest/gtest.h>

#include "DrivesTestTree.h"
#include "engine/drives/QnDrivesInterface.h"

using namespace drivestest;

namespace {

// Every position's identifier names that same position.
void ExpectIdsResolve(const TDrives& Drives, const std::vector<TItemID>& Ids) {
    ASSERT_EQ(static_cast<size_t>(Drives.GetCount()), Ids.size());
    for (int32_t i = 0; i < Drives.GetCount(); ++i) {
        SCOPED_TRACE("position " + std::to_string(i));
        EXPECT_EQ(Drives.GetItemIdByIndex(i), Ids[static_cast<size_t>(i)]);
        EXPECT_EQ(Drives.GetItemIndexById(Ids[static_cast<size_t>(i)]), i);
    }
}

TEST(DriveTreeStream, SavedTreeLoadsBackEqualAndEveryIdentifierStillResolves) {
    auto drives = MakeSampleTree();
    std::vector<TItemID> ids;
    for (int32_t i = 0; i < drives->GetCount(); ++i) ids.push_back(drives->GetItemIdByIndex(i));
    // Every form is in use.
    const std::vector<std::pair<int32_t, uint8_t>> forms = {
        {kDiskSerial, ITEMID_SERIALNUMBER}, {kDisk4K, ITEMID_GUID}, {kDiskConfig, ITEMID_DRIVE_CONFIG},
        {kVolC, ITEMID_GUID},               {kVolD, ITEMID_VOLUME_INFO}, {kNT4, ITEMID_VOLUME_INFO},
        {kLost, ITEMID_GUIDSTR},            {kImage, ITEMID_GUID},  {kUserVolume, ITEMID_GUID}};
    for (auto [pos, form] : forms) EXPECT_EQ(ids[static_cast<size_t>(pos)][1], form) << pos;
    // DATA has no volume name: its identifier carries its disk's.
    ASSERT_GT(ids[kVolD].size(), 50u);
    EXPECT_EQ(TItemID(ids[kVolD].begin() + 50, ids[kVolD].end()), ids[kDiskSerial]);

    const std::vector<uint8_t> saved = SaveTree(*drives);
    auto loaded = LoadTree(saved);
    ASSERT_NE(loaded, nullptr);
    EXPECT_TRUE(loaded->GetReady());
    // Loading rebuilds the index, the image open at save time included.
    ExpectIdsResolve(*loaded, ids);
    EXPECT_EQ(loaded->GetFriendlyName(kImage), "Image, Old Laptop");
    EXPECT_EQ(loaded->GetLocationStr(kImage), "/images/disk.img; /images/disk.002");
    EXPECT_EQ(loaded->UsedDriveLetters, "CDE");

    // The stored disk identifiers re-attach to the same disks.
    for (int32_t i = 0; i < loaded->GetCount(); ++i) {
        if (auto* v = dynamic_cast<TSL_SimpleVolume*>(loaded->GetItem(i))) {
            EXPECT_EQ(loaded->GetItemIndexById(v->DiskId), v->DiskIndex) << i;
        }
    }

    // Written again, the loaded tree gives the same bytes: every stored field
    // came back. The image is closed after loading; reopened it stores as before.
    auto* image = static_cast<TST_DiskImage*>(loaded->GetItem(kImage));
    EXPECT_FALSE(image->FOpened);
    EXPECT_TRUE(image->FOpenedAtSaveTime);
    image->FOpened = true;
    EXPECT_EQ(SaveTree(*loaded), saved);

    // A rebuild without the saved-open images drops the image, so positions
    // move, but identifiers still find the same items.
    image->FOpened = false;
    loaded->CreateIndex(false);
    EXPECT_EQ(loaded->GetCount(), kSampleCount - 1);
    for (int32_t i : {kDiskSerial, kDisk4K, kDiskConfig, kVolC, kVolD, kNT4, kLDM, kUserVolume, kLost}) {
        const int32_t now = loaded->GetItemIndexById(ids[static_cast<size_t>(i)]);
        ASSERT_GE(now, 0) << i;
        EXPECT_EQ(loaded->GetItemIdByIndex(now), ids[static_cast<size_t>(i)]) << i;
    }
    EXPECT_EQ(loaded->GetItemIndexById(ids[kImage]), -1);
}

// Writes the fields of an old class version by hand.
struct OldForm {
    const TStaticClass* Class;
    uint16_t Version;
    void (*Write)(TStream&);
};

void WriteSimpleVolumeV0(TStream& S) {
    StreamWriteString(S, "C:");
    StreamWriteString(S, "");
    StreamWriteString(S, "SYS");
    StreamWriteString(S, "NTFS");
    StreamWriteInteger(S, int32_t(3));
    StreamWriteBoolean(S, true);
    StreamWriteInt64(S, 63);
    StreamWriteInt64(S, 1000);
    StreamWriteBoolean(S, false);
    StreamWriteInteger(S, int32_t(0));
    StreamWriteBoolean(S, true);
}

void WritePartitionV0(TStream& S) {
    StreamWriteInt64(S, 1);
    StreamWriteString(S, "Disk1-01");
    for (int i = 0; i < 6; ++i) StreamWriteInt64(S, i);
    StreamWriteInt64(S, 1);
    StreamWriteString(S, "Disk1");
    StreamWriteGUID(S, MakeGUID(1));
    StreamWriteString(S, "");
    StreamWriteBoolean(S, true);
    StreamWriteInteger(S, int32_t(1));
    StreamWriteBoolean(S, true);
    StreamWriteBoolean(S, false);
    StreamWriteInteger(S, int32_t(0));  // empty DiskItemId
}

void WriteComponentV0(TStream& S) {
    StreamWriteInt64(S, 5);
    StreamWriteString(S, "Volume1-01");
    StreamWriteString(S, "ACTIVE");
    StreamWriteByte(S, 3);
    StreamWriteInteger(S, int32_t(3));
    StreamWriteInt64(S, 4);
    StreamWriteInt64(S, 128);
    StreamWriteInt64(S, 3);
    StreamWriteBoolean(S, true);
}

TEST(DriveTreeStream, OldClassVersionsReadWithTheirDefaults) {
    const OldForm forms[] = {{&TSL_SimpleVolume::StaticClass(), 0, WriteSimpleVolumeV0},
                             {&TSL_LDMPartition::StaticClass(), 0, WritePartitionV0},
                             {&TST_LDMComponent::StaticClass(), 0, WriteComponentV0}};
    for (const OldForm& f : forms) {
        SCOPED_TRACE(f.Class->ClassName());
        TMemoryStream stream;
        f.Write(stream);
        stream.SetPosition(0);
        std::unique_ptr<TStaticLeaf> node = CreateStatic(*f.Class);
        ASSERT_NO_THROW(node->LoadFromStream(stream, [&](const TStaticClass&) { return f.Version; }));
        // Exactly the old fields were read.
        EXPECT_EQ(stream.GetPosition(), stream.GetSize());
        if (auto* v = dynamic_cast<TSL_SimpleVolume*>(node.get())) {
            EXPECT_EQ(v->Name, "SYS");
            EXPECT_EQ(v->VolumeSize, 1000);
            EXPECT_TRUE(v->DiskId.empty());
            EXPECT_TRUE(v->DiskName.empty());
            EXPECT_FALSE(v->ntAdapter_InfoOk);
            EXPECT_EQ(v->PartitionScheme, psUnknown);
            EXPECT_EQ(v->SectorSize, 512);
            EXPECT_EQ(v->DeviceSectorSize, 512);
        } else if (auto* p = dynamic_cast<TSL_LDMPartition*>(node.get())) {
            EXPECT_EQ(p->Data.Name, "Disk1-01");
            EXPECT_EQ(p->DiskLogicalStart, 63);
        } else if (auto* c = dynamic_cast<TST_LDMComponent*>(node.get())) {
            EXPECT_EQ(c->Data.ComponentType, 3);
            EXPECT_EQ(c->ParityDelay, 1u);
            EXPECT_EQ(c->Raid4ParityPartition, -1);
        }
    }
}

// A node saved at its current version holds each older form as a prefix:
// every version adds its fields after the older ones. Read from that prefix
// at the older version, a node reads the prefix to its end, keeps every
// field the old form holds and takes the defaults of the later ones.
TEST(DriveTreeStream, OlderVersionsOfDrivesImagesAndDynamicVolumes) {
    auto bytesOf = [](TStaticLeaf& Node) {
        TMemoryStream m;
        Node.SaveToStream(m);
        return m.Bytes();
    };
    TDynamicInfo dyn;
    dyn.GotDynamicInfo = true;
    dyn.GroupName = "Group1Dg0";
    dyn.LogicalSize = 99;
    TMemoryStream dynBytes;
    StreamWriteDynamicInfo(dynBytes, dyn);

    auto drive = NewStatic<TST_PhysicalDrive>();
    drive->Name = "Disk";
    drive->SectCnt = 4096;
    drive->ntAdapter_InfoOk = true;
    drive->ntAdapter_MaximumTransferLength = 65536;
    drive->SerialNumber = "SN1";
    drive->HasGPT = true;
    drive->GPTID = MakeGUID(3);
    drive->SectorSize = drive->DeviceSectorSize = 4096;
    auto image = NewStatic<TST_DiskImage>();
    image->FMainFile = "/images/a.qni";
    image->FDiskSectorsCount = 777;
    image->FDiskBytesPerSector = image->FSectorSize = 4096;
    auto volume = NewStatic<TST_LDMVolume>();
    volume->VolLabel = "Data";
    volume->ldmDynInfo = dyn;
    volume->SectorSize = volume->DeviceSectorSize = 4096;

    // The bytes each version adds: sector sizes (two Integers); a drive's
    // serial "SN1", RAID flag, seven empty texts, GPT flag and GUID; the
    // adapter record (flag, two Cardinals, flag, byte, flag).
    const size_t sizes = 8, driveV2 = (4 + 3) + 1 + 7 * 4 + 1 + 16, adapter = 12;
    struct TCase {
        const char* Name;
        TStaticLeaf& Node;
        uint16_t Version;
        size_t Dropped;
    } cases[] = {
        {"drive v2", *drive, 2, sizes},
        {"drive v1", *drive, 1, sizes + driveV2},
        {"drive v0", *drive, 0, sizes + driveV2 + adapter},
        {"image v1", *image, 1, sizes},
        {"image v0", *image, 0, sizes},
        {"dynamic volume v1", *volume, 1, sizes},
        {"dynamic volume v0", *volume, 0, sizes + dynBytes.Bytes().size()},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<uint8_t> b = bytesOf(c.Node);
        ASSERT_GT(b.size(), c.Dropped);
        b.resize(b.size() - c.Dropped);
        TMemoryStream old;
        old.Write(b.data(), static_cast<int32_t>(b.size()));
        old.SetPosition(0);
        std::unique_ptr<TStaticLeaf> node = CreateStatic(c.Node.ClassType());
        ASSERT_NO_THROW(node->LoadFromStream(old, [&](const TStaticClass&) { return c.Version; }));
        EXPECT_EQ(old.GetPosition(), old.GetSize());
        if (auto* d = dynamic_cast<TST_PhysicalDrive*>(node.get())) {
            EXPECT_EQ(d->Name, "Disk");
            EXPECT_EQ(d->SectCnt, 4096);
            EXPECT_EQ(d->ntAdapter_InfoOk, c.Version >= 1);
            EXPECT_EQ(d->ntAdapter_MaximumTransferLength, c.Version >= 1 ? 65536u : 0u);
            EXPECT_EQ(d->SerialNumber, c.Version >= 2 ? "SN1" : "");
            EXPECT_EQ(d->HasGPT, c.Version >= 2);
            EXPECT_EQ(d->GPTID, c.Version >= 2 ? MakeGUID(3) : TGUID());
            EXPECT_EQ(d->SectorSize, 512);
            EXPECT_EQ(d->DeviceSectorSize, 512);
        } else if (auto* i = dynamic_cast<TST_DiskImage*>(node.get())) {
            EXPECT_EQ(i->FMainFile, "/images/a.qni");
            EXPECT_EQ(i->FDiskSectorsCount, 777);
            EXPECT_EQ(i->FDiskBytesPerSector, 512u);
            EXPECT_EQ(i->FSectorSize, 512u);
            EXPECT_FALSE(i->FOpened);
        } else if (auto* v = dynamic_cast<TST_LDMVolume*>(node.get())) {
            EXPECT_EQ(v->VolLabel, "Data");
            EXPECT_EQ(v->ldmDynInfo, c.Version >= 1 ? dyn : TDynamicInfo());
            EXPECT_EQ(v->SectorSize, 512);
            EXPECT_EQ(v->DeviceSectorSize, 512);
        }
    }

    // A drive tree of version 0 stores one Integer after the used letters,
    // read and ignored: no enumeration log.
    auto drives = NewStatic<TDrives>();
    drives->UsedDriveLetters = "CDE";
    std::vector<uint8_t> b = bytesOf(*drives);
    b.resize(b.size() - 4);  // the empty log text; its size Integer stays as the old Integer
    TMemoryStream old;
    old.Write(b.data(), static_cast<int32_t>(b.size()));
    old.SetPosition(0);
    auto loaded = NewStatic<TDrives>();
    ASSERT_NO_THROW(loaded->LoadFromStream(old, [](const TStaticClass&) { return uint16_t(0); }));
    EXPECT_EQ(old.GetPosition(), old.GetSize());
    EXPECT_EQ(loaded->UsedDriveLetters, "CDE");
    EXPECT_EQ(loaded->GetEnumLogSize(), 0);
    EXPECT_TRUE(loaded->GetEnumLog().Bytes().empty());
}

TEST(DriveTreeStream, ItemIdStoredForm) {
    TMemoryStream stream;
    StreamWriteItemId(stream, {});
    StreamWriteItemId(stream, {1, 2, 3});
    StreamWriteInteger(stream, int32_t(-5));
    EXPECT_EQ(stream.Bytes(), (std::vector<uint8_t>{0, 0, 0, 0, 3, 0, 0, 0, 1, 2, 3, 0xFB, 0xFF, 0xFF, 0xFF}));
    stream.SetPosition(0);
    EXPECT_TRUE(StreamReadItemId(stream).empty());
    EXPECT_EQ(StreamReadItemId(stream), (TItemID{1, 2, 3}));
    EXPECT_TRUE(StreamReadItemId(stream).empty());  // a negative length reads as empty
    EXPECT_EQ(stream.GetPosition(), stream.GetSize());

    // A length far beyond the stream fails as a short read, without
    // allocating what the length claims.
    TMemoryStream huge;
    StreamWriteInteger(huge, int32_t(0x7FFFFFF0));
    StreamWriteByte(huge, 1);
    huge.SetPosition(0);
    EXPECT_THROW(StreamReadItemId(huge), EReadError);
}

TEST(DriveTreeStream, DamagedIdentifiersLoadAndAreReportedMissing) {
    auto drives = MakeSampleTree();
    const TItemID goodDisk = drives->GetItemIdByIndex(kDiskConfig);
    auto* user = static_cast<TST_LDMVolume*>(drives->GetItem(kUserVolume));
    TST_LDMComponent* ucomp = user->GetComponents(0);
    // The first user partition keeps its good id; the second gets a cut one.
    ucomp->GetPartitions(1)->DiskItemId = TItemID(goodDisk.begin(), goodDisk.begin() + 20);
    // More damaged partitions in the same component.
    const std::vector<TItemID> damaged = {
        {0x2A, 0, 1, 2, 3},                               // unknown kind
        {INDEX_PHYSICAL, 9, 0, 0},                        // unknown form
        {INDEX_PHYSICAL},                                 // too short
        {INDEX_FTNT4, ITEMID_VOLUME_INFO, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF},  // claims 65535 members
        {INDEX_SIMPLE, ITEMID_VOLUME_INFO, 200},          // short volume record with a wild name length
    };
    for (const TItemID& id : damaged) {
        auto* p = NewStaticChild<TSL_LDMPartition>(*ucomp);
        p->DiskItemId = id;
        p->DiskAssigned = true;
    }
    // A lost volume whose disk identifier names the lost volume itself.
    auto* lost = static_cast<TSL_SimpleVolume*>(drives->GetItem(kLost));
    lost->DiskId = drives->GetItemIdByIndex(kLost);
    // A volume that claims to lie on itself.
    auto* imageVol = static_cast<TSL_SimpleVolume*>(drives->GetItem(kImageVol));
    imageVol->DiskIndex = kImageVol;

    auto loaded = LoadTree(SaveTree(*drives));
    ASSERT_NE(loaded, nullptr);
    ASSERT_EQ(loaded->GetCount(), kSampleCount);
    loaded->UpdateUserItems();
    TST_LDMComponent* lcomp = static_cast<TST_LDMVolume*>(loaded->GetItem(kUserVolume))->GetComponents(0);
    ASSERT_EQ(lcomp->GetPartitionsCount(), 2 + static_cast<int32_t>(damaged.size()));
    EXPECT_TRUE(lcomp->GetPartitions(0)->DiskAssigned);
    EXPECT_EQ(lcomp->GetPartitions(0)->DiskNo, kDiskConfig);
    for (int32_t p = 1; p < lcomp->GetPartitionsCount(); ++p) {
        EXPECT_FALSE(lcomp->GetPartitions(p)->DiskAssigned) << p;
        EXPECT_EQ(loaded->GetItemIndexById(lcomp->GetPartitions(p)->DiskItemId), -1) << p;
        EXPECT_FALSE(loaded->IsDeviceAvailableForRead(lcomp->GetPartitions(p)->DiskItemId)) << p;
    }
    // The loops end: the lost volume is not readable, the self-hosted volume
    // answers the default geometry and an identifier without its disk.
    EXPECT_FALSE(loaded->IsDeviceAvailableForRead(loaded->GetItemIdByIndex(kLost)));
    EXPECT_EQ(loaded->GetHeads(kImageVol), 255u);
    EXPECT_EQ(loaded->GetSectorsPerTrack(kImageVol), 63u);
    EXPECT_EQ(loaded->GetItemIndexById(loaded->GetItemIdByIndex(kImageVol)), kImageVol);
    EXPECT_EQ(loaded->ComparePathWithDrive("C:\\x", kLost), DRCMP_DIFFERENT);
    // Nothing else was lost.
    for (int32_t i : {kDiskSerial, kDisk4K, kVolC, kVolD, kNT4, kLDM, kUserVolume, kImage}) {
        EXPECT_EQ(loaded->GetItemIndexById(drives->GetItemIdByIndex(i)), i) << i;
        // A loaded image stays closed until the next enumeration opens it.
        EXPECT_EQ(loaded->IsDeviceAvailableForRead(drives->GetItemIdByIndex(i)), i != kImage) << i;
    }
}

TEST(DriveTreeStream, TruncatedTreeStreamRaisesAndFreesWhatWasRead) {
    const std::vector<uint8_t> saved = SaveTree(*MakeSampleTree());
    for (size_t cut : {saved.size() / 3, saved.size() / 2, saved.size() - 1}) {
        EXPECT_THROW(LoadTree(std::vector<uint8_t>(saved.begin(), saved.begin() + static_cast<std::ptrdiff_t>(cut))),
                     EReadError)
            << cut;
    }
}

TEST(ItemIdTexts, GuidHexAndChs) {
    TGUID g;
    g.D1 = 0x98161C0D;
    g.D2 = 0xF525;
    g.D3 = 0xD774;
    const uint8_t tail[8] = {0xAE, 0x84, 0x75, 0x08, 0xC8, 0x26, 0x6A, 0xCD};
    std::copy(tail, tail + 8, g.D4);
    EXPECT_EQ(GUIDToString(g), "{98161C0D-F525-D774-AE847508C8266ACD}");
    EXPECT_EQ(GUIDFromVolumeName("\\\\?\\Volume{98161c0d-f525-d774-ae84-7508c8266acd}\\"), g);
    EXPECT_EQ(GUIDFromVolumeName("\\\\?\\Volume{98161c0d-f525-d774-ae84-7508c8266acZ}\\"), TGUID());
    EXPECT_EQ(GUIDFromVolumeName("{short}"), TGUID());
    EXPECT_EQ(GUIDFromVolumeName("no brace"), TGUID());
    EXPECT_EQ(ItemIdToHexStr({0x01, 0xAB, 0x00}), "01AB00");

    uint32_t sector = 0, head = 0;
    int64_t cylinder = 0;
    LBAToCHS(16065 * 3 + 63 + 5, 255, 63, sector, head, cylinder);
    EXPECT_EQ(sector, 6u);
    EXPECT_EQ(head, 1u);
    EXPECT_EQ(cylinder, 3);
    EXPECT_EQ(CHSToLBA(255, 63, cylinder, sector, head), 16065 * 3 + 63 + 5);
    EXPECT_EQ(CHSToLBA(255, 63, 0, 0, 0), 0);
    sector = head = 77;
    cylinder = 77;
    LBAToCHS(100, 0, 63, sector, head, cylinder);
    LBAToCHS(100, 255, 0, sector, head, cylinder);
    EXPECT_EQ(sector + head + cylinder, 3 * 77);
}

}  // namespace
