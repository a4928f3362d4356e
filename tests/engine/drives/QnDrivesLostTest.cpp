// The lost-volume search over a device-map disk whose partition table is
// gone: FAT16, NTFS, HFS, HFS+, FAT12 and a FAT32 with an overwritten boot
// sector, made by the real tools and placed at cylinder starts; and over a
// disk of 4096-byte sectors (FAT32, NTFS and HFS).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "DrivesTestTree.h"
#include "engine/base/QnByteOrder.h"
#include "engine/drives/QnDrivesInterface.h"
#include "engine/drives/QnDrivesLost.h"
#include "support/TestSupport.h"

using namespace drivestest;
using qntest::RunOrFail;
using qntest::ShellQuote;

namespace {

constexpr int64_t kCyl = 16065;
constexpr int64_t kDiskSectors = 116300;

struct Expected {
    const char* Sys;
    int64_t Start;
    int64_t Size;
    std::string Label;
};

// The text fsstat prints after "Key: " on its line, trailing blanks cut.
std::string FsstatText(const std::string& Output, const std::string& Key) {
    const size_t at = Output.find("\n" + Key + ": ");
    if (at == std::string::npos) return std::string();
    const size_t from = at + Key.size() + 3;
    std::string text = Output.substr(from, Output.find('\n', from) - from);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// The last number of a range fsstat prints ("Total Range: 0 - 15999" gives 15999).
int64_t FsstatLast(const std::string& Output, const std::string& Key) {
    const std::string text = FsstatText(Output, Key);
    const size_t dash = text.find(" - ");
    return dash == std::string::npos ? -1 : std::stoll(text.substr(dash + 3));
}

// One physical drive over drive 0 of the device map, indexed, with a
// counting random source for the lost volumes' identities.
std::unique_ptr<TDrives> OneDriveOverTheMap(const char* Name, const char* Serial, int64_t Sectors, int32_t SectorSize) {
    auto drives = NewStatic<TDrives>();
    auto* physical = NewStaticChild<TST_PhysicalDrives>(*drives);
    auto* d = NewStaticChild<TST_PhysicalDrive>(*physical);
    d->NTInterface = "\\\\.\\PhysicalDrive0";
    d->Name = Name;
    d->SerialNumber = Serial;
    d->H = 255;
    d->S = 63;
    d->C = static_cast<uint32_t>(Sectors / kCyl);
    d->SectCnt = Sectors;
    d->SectorSize = d->DeviceSectorSize = SectorSize;
    drives->CreateIndex(false);
    uint8_t next = 0;
    drives->SetLostVolumeRandom([next]() mutable { return next++; });
    return drives;
}

class LostVolumes : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!qntest::HaveTool("mkfs.fat") || !qntest::HaveTool("mkntfs") || !qntest::HaveTool("hformat") ||
            !qntest::HaveTool("xorriso") || !qntest::HaveTool("fsstat")) {
            return;
        }
        Dir = new qntest::TempDir();
        const std::string disk = Dir->File("disk.img");
        auto place = [&](const std::string& Image, int64_t At) {
            RunOrFail("dd if=" + ShellQuote(Image) + " of=" + ShellQuote(disk) + " bs=512 seek=" + std::to_string(At) +
                      " conv=notrunc,sparse status=none");
        };
        RunOrFail("truncate -s " + std::to_string(kDiskSectors * 512) + " " + ShellQuote(disk));

        // FAT16 at head 1 of cylinder 0.
        const std::string f16 = Dir->File("f16.img");
        RunOrFail("mkfs.fat -C -F 16 -s 1 -n LFAT16 " + ShellQuote(f16) + " 8001");
        const std::string s16 = RunOrFail("fsstat -f fat " + ShellQuote(f16));
        Volumes.push_back({"FAT16", 63, FsstatLast(s16, "Total Range") + 1, FsstatText(s16, "Volume Label (Root Directory)")});
        place(f16, 63);

        // NTFS at the start of cylinder 1, made for that place.
        const std::string nt = Dir->File("nt.img");
        RunOrFail("truncate -s " + std::to_string(kCyl * 512) + " " + ShellQuote(nt));
        RunOrFail("mkntfs -q -F -Q -L LOSTNTFS -p 16065 -H 255 -S 63 -s 512 " + ShellQuote(nt));
        const std::string snt = RunOrFail("fsstat -f ntfs " + ShellQuote(nt));
        Volumes.push_back({"NTFS", kCyl, FsstatLast(snt, "Total Sector Range") + 1, FsstatText(snt, "Volume Name")});
        place(nt, kCyl);

        // HFS at the start of cylinder 2: its allocation blocks end where the
        // alternate master directory block begins.
        const std::string hfs = Dir->File("hfs.img");
        RunOrFail("truncate -s " + std::to_string(kCyl * 512) + " " + ShellQuote(hfs));
        RunOrFail("hformat -l LOSTHFS " + ShellQuote(hfs));
        Volumes.push_back({"HFS", 2 * kCyl, kCyl - 2, "LOSTHFS"});
        place(hfs, 2 * kCyl);

        // HFS+ (the one xorriso puts in an Apple partition of a hybrid
        // image) at the start of cylinder 3.
        const std::string src = Dir->File("src");
        RunOrFail("mkdir -p " + ShellQuote(src) + " && echo data > " + ShellQuote(src + "/a.txt"));
        const std::string iso = Dir->File("hp.iso");
        RunOrFail("xorriso -as mkisofs -hfsplus -V MACVOL -o " + ShellQuote(iso) + " " + ShellQuote(src));
        const std::string hp = Dir->File("hp.img");
        RunOrFail("dd if=" + ShellQuote(iso) + " of=" + ShellQuote(hp) + " bs=512 skip=128 count=40 status=none");
        const std::string shp = RunOrFail("fsstat -f hfs " + ShellQuote(hp));
        Volumes.push_back({"HFS+", 3 * kCyl,
                           (FsstatLast(shp, "Block Range") + 1) * std::stoll(FsstatText(shp, "Allocation Block Size")) / 512,
                           FsstatText(shp, "Volume Name")});
        place(hp, 3 * kCyl);

        // FAT32 six sectors before head 1 of cylinder 3, its boot sector
        // overwritten: only the backup boot sector lies on a candidate.
        const std::string f32 = Dir->File("f32.img");
        RunOrFail("mkfs.fat -C -F 32 -s 1 -n LFAT32 " + ShellQuote(f32) + " 34000");
        const std::string s32 = RunOrFail("fsstat -f fat " + ShellQuote(f32));
        const int64_t at32 = 3 * kCyl + 63 - 6;
        Volumes.push_back({"FAT32", at32, FsstatLast(s32, "Total Range") + 1, FsstatText(s32, "Volume Label (Root Directory)")});
        place(f32, at32);
        RunOrFail("dd if=/dev/zero of=" + ShellQuote(disk) + " bs=512 seek=" + std::to_string(at32) +
                  " count=1 conv=notrunc status=none");

        // FAT12 at head 1 of cylinder 6.
        const std::string f12 = Dir->File("f12.img");
        RunOrFail("mkfs.fat -C -F 12 -s 1 -n LFAT12 " + ShellQuote(f12) + " 2000");
        const std::string s12 = RunOrFail("fsstat -f fat " + ShellQuote(f12));
        Volumes.push_back({"FAT12", 6 * kCyl + 63, FsstatLast(s12, "Total Range") + 1,
                           FsstatText(s12, "Volume Label (Root Directory)")});
        place(f12, 6 * kCyl + 63);

        const std::string map = Dir->File("devices.map");
        const std::string line = "drive 0 disk.img sector=512 model=LostDisk serial=LD-1\n";
        qntest::WriteFileBytes(map, std::vector<uint8_t>(line.begin(), line.end()));
        setenv("QN_DEVICE_MAP", map.c_str(), 1);
    }

    static void TearDownTestSuite() {
        unsetenv("QN_DEVICE_MAP");
        delete Dir;
        Dir = nullptr;
        Volumes.clear();
    }

    void SetUp() override {
        if (Dir == nullptr) GTEST_SKIP() << "needs mkfs.fat, mkntfs, hformat, xorriso and fsstat";
    }

    static std::unique_ptr<TDrives> MakeDrives() { return OneDriveOverTheMap("LostDisk", "LD-1", kDiskSectors, 512); }

    static std::vector<const TSL_SimpleVolume*> Lost(const TDrives& D) {
        std::vector<const TSL_SimpleVolume*> v;
        for (int32_t i = 0; i < D.GetCount(); ++i) {
            if (D.GetItemType(i) == INDEX_LOST_VOLUME) v.push_back(static_cast<const TSL_SimpleVolume*>(D.GetItem(i)));
        }
        return v;
    }

    static const TSL_SimpleVolume* LostAt(const TDrives& D, int64_t Start) {
        const TSL_SimpleVolume* hit = nullptr;
        for (const TSL_SimpleVolume* v : Lost(D)) {
            if (v->VolumeStart == Start) {
                EXPECT_EQ(hit, nullptr) << "twice at " << Start;
                hit = v;
            }
        }
        return hit;
    }

    static qntest::TempDir* Dir;
    static std::vector<Expected> Volumes;
};

qntest::TempDir* LostVolumes::Dir = nullptr;
std::vector<Expected> LostVolumes::Volumes;

TEST_F(LostVolumes, EveryVolumeIsFoundOnceAtItsStartAndSize) {
    auto d = MakeDrives();
    ASSERT_TRUE(d->CanScanForLostVolumes(0));
    int32_t calls = 0;
    int64_t lastMax = -1, lastPos = -1;
    ASSERT_TRUE(d->ScanForLostVolumes(0, 0, static_cast<uint32_t>(kDiskSectors - 1),
                                      [&](int32_t Step, int64_t Max, int64_t Pos, const std::string&, bool&) {
                                          EXPECT_EQ(Step, EP_SCAN_LOST_VOLUMES);
                                          ++calls;
                                          lastMax = Max;
                                          lastPos = Pos;
                                      }));
    EXPECT_GT(calls, 1);
    EXPECT_EQ(lastMax, 7 * kCyl + 63);  // head 1 of the last cylinder
    EXPECT_GE(lastPos, lastMax);

    ASSERT_EQ(Lost(*d).size(), Volumes.size());
    EXPECT_EQ(d->GetLostVolumesCount(), static_cast<int32_t>(Volumes.size()));
    for (const Expected& e : Volumes) {
        SCOPED_TRACE(e.Sys);
        const TSL_SimpleVolume* v = LostAt(*d, e.Start);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->Sys, e.Sys);
        EXPECT_EQ(v->VolumeSize, e.Size);
        EXPECT_EQ(v->Name, e.Label);
        EXPECT_TRUE(v->NotMounted);
        EXPECT_TRUE(v->DiskAssigned);
        EXPECT_EQ(v->DiskIndex, 0);
        EXPECT_EQ(v->DiskName, "LostDisk");
        EXPECT_EQ(v->DiskId, d->GetItemIdByIndex(0));
        EXPECT_TRUE(v->LogicalName.empty());
        EXPECT_EQ(d->GetItemIndexById(d->GetItemIdByIndex(v->InternalIndex)), v->InternalIndex);
        EXPECT_EQ(d->GetSectorsCount(v->InternalIndex), e.Size);
    }

    // The identity is the GUID text of sixteen values of the random source.
    const TSL_SimpleVolume* first = Lost(*d)[0];
    EXPECT_EQ(first->GUIDName, "{03020100-0504-0706-08090A0B0C0D0E0F}");
    // Each lost volume reads through its disk: the FAT16 boot sector.
    std::vector<uint8_t> boot(512);
    const TSL_SimpleVolume* fat = LostAt(*d, 63);
    ASSERT_TRUE(d->ReadSectors(fat->InternalIndex, 0, 1, boot.data()));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&boot[54]), 5), "FAT16");

    // Stored and loaded, the lost volumes keep their identities and are
    // re-attached to their disk by its identifier.
    const std::vector<uint8_t> saved = SaveTree(*d);
    auto loaded = LoadTree(saved);
    ASSERT_NE(loaded, nullptr);
    ASSERT_EQ(Lost(*loaded).size(), Volumes.size());
    for (const TSL_SimpleVolume* v : Lost(*loaded)) EXPECT_EQ(v->DiskIndex, 0);
    auto* stored = loaded->FindDirectChild<TST_LostVolumes>()->GetVolumes(0);
    stored->DiskIndex = 5;
    stored->DiskAssigned = false;
    loaded->UpdateLostVolumes();
    EXPECT_TRUE(stored->DiskAssigned);
    EXPECT_EQ(stored->DiskIndex, 0);
    EXPECT_EQ(stored->GUIDName, first->GUIDName);
    EXPECT_EQ(loaded->GetItemIndexById(d->GetItemIdByIndex(first->InternalIndex)), stored->InternalIndex);

    // A second search replaces the lost volumes instead of adding to them.
    ASSERT_TRUE(d->ScanForLostVolumes(0, 0, static_cast<uint32_t>(kDiskSectors - 1), nullptr));
    EXPECT_EQ(Lost(*d).size(), Volumes.size());
    d->ClearLostVolumes();
    EXPECT_EQ(d->GetLostVolumesCount(), 0);
    EXPECT_EQ(d->FindDirectChild<TST_LostVolumes>(), nullptr);
}

TEST_F(LostVolumes, VolumesThatPartitionsAlreadyDescribeAreNotAddedAgain) {
    auto d = MakeDrives();
    // A live partition over the NTFS volume, and a dynamic-disk partition
    // over the FAT16 one (its start counted from the disk's data area).
    auto* drive = d->FindDirectChild<TST_PhysicalDrives>()->GetDrives(0);
    auto* live = NewStaticChild<TSL_SimpleVolume>(*drive);
    live->Sys = "NTFS";
    live->VolumeStart = kCyl;
    live->VolumeSize = Volumes[1].Size;
    live->DiskAssigned = true;
    live->DiskIndex = 0;
    auto* groups = NewStaticChild<TST_LDMGroups>(*d);
    auto* group = NewStaticChild<TST_LDMGroup>(*groups);
    auto* ldm = NewStaticChild<TST_LDMVolume>(*group);
    ldm->Data.Size = Volumes[0].Size;
    auto* component = NewStaticChild<TST_LDMComponent>(*ldm);
    auto* part = NewStaticChild<TSL_LDMPartition>(*component);
    part->Data.Start = 0;
    part->Data.Size = Volumes[0].Size;
    part->DiskLogicalStart = 63;
    part->DiskNo = 0;
    part->DiskAssigned = true;
    d->CreateIndex(false);

    ASSERT_TRUE(d->ScanForLostVolumes(0, 0, static_cast<uint32_t>(kDiskSectors - 1), nullptr));
    EXPECT_EQ(LostAt(*d, kCyl), nullptr);
    EXPECT_EQ(LostAt(*d, 63), nullptr);
    EXPECT_EQ(Lost(*d).size(), Volumes.size() - 2);
    EXPECT_NE(LostAt(*d, 2 * kCyl), nullptr);

    // A live partition smaller than the volume does not hide it.
    live->VolumeSize = Volumes[1].Size - 1;
    ASSERT_TRUE(d->ScanForLostVolumes(0, 0, static_cast<uint32_t>(kDiskSectors - 1), nullptr));
    EXPECT_NE(LostAt(*d, kCyl), nullptr);
}

TEST_F(LostVolumes, CancelledSearchLeavesTheTreeAsItWas) {
    auto d = MakeDrives();
    ASSERT_TRUE(d->ScanForLostVolumes(0, 0, static_cast<uint32_t>(kDiskSectors - 1), nullptr));
    const std::vector<uint8_t> before = SaveTree(*d);
    const std::vector<TDriveIndexEntry> index = d->GetIndex();

    for (int32_t cancelAt : {1, 3}) {
        SCOPED_TRACE(cancelAt);
        int32_t calls = 0;
        EXPECT_TRUE(d->ScanForLostVolumes(0, 0, static_cast<uint32_t>(kDiskSectors - 1),
                                          [&](int32_t, int64_t, int64_t, const std::string&, bool& Cancel) {
                                              if (++calls == cancelAt) Cancel = true;
                                          }));
        EXPECT_EQ(calls, cancelAt);
        EXPECT_EQ(SaveTree(*d), before);
        ASSERT_EQ(d->GetIndex().size(), index.size());
        for (size_t i = 0; i < index.size(); ++i) {
            EXPECT_EQ(d->GetIndex()[i].DiskType, index[i].DiskType);
            EXPECT_EQ(d->GetIndex()[i].DiskClass, index[i].DiskClass);
        }
    }
}

TEST_F(LostVolumes, CandidatesAndOneSectorChecks) {
    auto d = MakeDrives();
    // The search takes only the items that are disks.
    d->ScanForLostVolumes(0, 0, static_cast<uint32_t>(kDiskSectors - 1), nullptr);
    const int32_t lost = Lost(*d)[0]->InternalIndex;
    EXPECT_FALSE(d->CanScanForLostVolumes(lost));
    EXPECT_FALSE(d->ScanForLostVolumes(lost, 0, 100, nullptr));
    EXPECT_FALSE(d->CanScanForLostVolumes(-1));
    EXPECT_FALSE(d->CanScanForLostVolumes(d->GetCount()));

    // A search that begins past head 1 of a cylinder starts at the next one
    // and ends with the cylinder of its end sector.
    ASSERT_TRUE(d->ScanForLostVolumes(0, 200, static_cast<uint32_t>(2 * kCyl + 10), nullptr));
    ASSERT_EQ(Lost(*d).size(), 1u);
    EXPECT_EQ(Lost(*d)[0]->VolumeStart, kCyl);

    // One candidate, with a handler that sees the volume and can drop it.
    d->ClearLostVolumes();
    bool cancel = false;
    TLostVolumeInfo seen;
    d->AddLostVolume(0, static_cast<uint32_t>(3 * kCyl + 63), &cancel, [&](TLostVolumeInfo& Info, bool& Accept, bool& Go) {
        seen = Info;
        Accept = false;
        Go = false;
    });
    EXPECT_TRUE(cancel);
    EXPECT_EQ(d->GetLostVolumesCount(), 0);
    EXPECT_EQ(seen.VolumeType, LOSTVOLUMETYPE_FAT32);
    EXPECT_EQ(seen.Sector, Volumes[4].Start);
    EXPECT_EQ(seen.SectorsCount, Volumes[4].Size);
    EXPECT_EQ(seen.VolumeLabel, "LFAT32");

    // A candidate that holds an HFS+ volume header places the volume two
    // sectors before it; the candidate two sectors earlier, where the volume
    // begins, finds the same volume and adds nothing more.
    d->AddLostVolume(0, static_cast<uint32_t>(3 * kCyl + 2), nullptr,
                     [&](TLostVolumeInfo& Info, bool&, bool&) { seen = Info; });
    d->AddLostVolume(0, static_cast<uint32_t>(3 * kCyl), nullptr, nullptr);
    ASSERT_EQ(d->GetLostVolumesCount(), 1);
    EXPECT_EQ(Lost(*d)[0]->VolumeStart, 3 * kCyl);
    EXPECT_EQ(seen.Sector, 3 * kCyl);
    EXPECT_EQ(seen.VolumeType, LOSTVOLUMETYPE_HFSPlus);
    EXPECT_EQ(seen.SizeInBytes, Volumes[3].Size * 512);
    EXPECT_GT(seen.hfsCreateDate, 0u);
    // An empty sector and one beyond the disk hold nothing.
    d->AddLostVolume(0, 5, nullptr, nullptr);
    d->AddLostVolume(0, static_cast<uint32_t>(kDiskSectors + 10), nullptr, nullptr);
    EXPECT_EQ(d->GetLostVolumesCount(), 1);
}

// On a disk of 4096-byte sectors the candidates are the same sector numbers
// counted in the disk's own sectors, and the volumes made for such sectors
// are found with their sizes in them.
TEST(LostVolumes4K, VolumesOfFourKilobyteSectorsAreFoundInTheDisksSectors) {
    for (const char* tool : {"mkfs.fat", "mkntfs", "hformat", "fsstat"}) {
        if (!qntest::HaveTool(tool)) GTEST_SKIP() << "needs " << tool;
    }
    constexpr int64_t kSectors = 200000;
    qntest::TempDir dir;
    const std::string disk = dir.File("disk4k.img");
    RunOrFail("truncate -s " + std::to_string(kSectors * 4096) + " " + ShellQuote(disk));
    auto place = [&](const std::string& Image, int64_t At) {
        RunOrFail("dd if=" + ShellQuote(Image) + " of=" + ShellQuote(disk) + " bs=4096 seek=" + std::to_string(At) +
                  " conv=notrunc,sparse status=none");
    };
    std::vector<Expected> volumes;
    const std::string f32 = dir.File("f32.img");
    RunOrFail("mkfs.fat -C -F 32 -S 4096 -s 1 -n L4KFAT " + ShellQuote(f32) + " 280000");
    const std::string s32 = RunOrFail("fsstat -f fat " + ShellQuote(f32));
    volumes.push_back({"FAT32", 63, FsstatLast(s32, "Total Range") + 1, FsstatText(s32, "Volume Label (Root Directory)")});
    place(f32, 63);
    const std::string nt = dir.File("nt.img");
    RunOrFail("truncate -s " + std::to_string(kCyl * 4096) + " " + ShellQuote(nt));
    RunOrFail("mkntfs -q -F -Q -L L4KNTFS -p " + std::to_string(5 * kCyl) + " -H 255 -S 63 -s 4096 " + ShellQuote(nt));
    const std::string snt = RunOrFail("fsstat -f ntfs " + ShellQuote(nt));
    volumes.push_back({"NTFS", 5 * kCyl, FsstatLast(snt, "Total Sector Range") + 1, FsstatText(snt, "Volume Name")});
    place(nt, 5 * kCyl);
    // HFS counts its allocation-block start in 512-byte units whatever the
    // sector size: hformat's 4096-byte blocks begin 19 x 512 bytes in, so the
    // last one ends 1536 bytes into the image's last sector (which also holds
    // the alternate master directory block): the volume is the whole image.
    constexpr int64_t kHfsSectors = 65536;
    const std::string hfs = dir.File("hfs.img");
    RunOrFail("truncate -s " + std::to_string(kHfsSectors * 4096) + " " + ShellQuote(hfs));
    RunOrFail("hformat -l L4KHFS " + ShellQuote(hfs));
    uint8_t mdb[512] = {};
    std::ifstream(hfs, std::ios::binary).seekg(1024).read(reinterpret_cast<char*>(mdb), sizeof mdb);
    ASSERT_EQ(BE32(mdb + 20), 4096u);  // allocation block size
    ASSERT_EQ(BE16(mdb + 28), 19u);    // first allocation block, in 512-byte units
    volumes.push_back({"HFS", 7 * kCyl, kHfsSectors, "L4KHFS"});
    place(hfs, 7 * kCyl);

    const std::string map = dir.File("devices.map");
    const std::string line = "drive 0 disk4k.img sector=4096 model=Lost4K serial=L4-1\n";
    qntest::WriteFileBytes(map, std::vector<uint8_t>(line.begin(), line.end()));
    setenv("QN_DEVICE_MAP", map.c_str(), 1);
    auto drives = OneDriveOverTheMap("Lost4K", "L4-1", kSectors, 4096);
    ASSERT_TRUE(drives->ScanForLostVolumes(0, 0, static_cast<uint32_t>(kSectors - 1), nullptr));
    unsetenv("QN_DEVICE_MAP");

    ASSERT_EQ(drives->GetLostVolumesCount(), static_cast<int32_t>(volumes.size()));
    for (const Expected& e : volumes) {
        SCOPED_TRACE(e.Sys);
        const TSL_SimpleVolume* found = nullptr;
        for (int32_t i = 0; i < drives->GetCount(); ++i) {
            auto* v = dynamic_cast<const TSL_SimpleVolume*>(drives->GetItem(i));
            if (drives->GetItemType(i) == INDEX_LOST_VOLUME && v != nullptr && v->VolumeStart == e.Start) found = v;
        }
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->Sys, e.Sys);
        EXPECT_EQ(found->VolumeSize, e.Size);
        EXPECT_EQ(found->Name, e.Label);
        EXPECT_EQ(drives->GetSectorSize(found->InternalIndex), 4096);
    }
}

}  // namespace

namespace {

// The HFS name decoding of the device list and the lost-volume search, against
// Python's Mac Roman codec for every byte.
TEST(HFSLabels, MacRomanNamesDecodeAsThePeerDecodesThem) {
    QN_REQUIRE_TOOL("python3");
    std::vector<uint8_t> all;
    for (int c = 0x20; c < 0x100; ++c)
        if (c != 0x7F) all.push_back(uint8_t(c));
    const std::string peer = qntest::RunOrFail(
        "python3 -c \"import sys; sys.stdout.buffer.write(bytes([c for c in range(0x20, 0x100) if c != 0x7F])"
        ".decode('mac_roman').encode('utf-8'))\"");
    EXPECT_EQ(lostvolumes::MacRomanToUtf8(all.data(), all.size()), peer);
    const uint8_t controls[] = {'A', 0x00, 0x0D, 0x7F, 'B'};
    EXPECT_EQ(lostvolumes::MacRomanToUtf8(controls, sizeof controls), "A???B");
}

}  // namespace
