// Reads of items a stored tree describes badly: sector sizes that differ from
// the disk below, children of the wrong class under a set, volumes that point
// at themselves. Each either reads the right bytes or fails with its message;
// none writes past the caller's buffer or answers zeros as data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <thread>

#include "DrivesReadFixture.h"
#include "DrivesTestTree.h"

namespace {

constexpr uint32_t kDiskSectors = 32;  // of 4096 bytes

class DrivesReadDamageTest : public ::testing::Test {
protected:
    void SetUp() override {
        FImage = qntest::RandomBytes(kDiskSectors * 4096, 21);
        qntest::WriteFileBytes(FDevices.File("disk.img"), FImage);
        FDevices.WriteMap({{"disk.img", 4096, ""}});
    }

    // A tree with one 4096-byte drive at position 0, saved and loaded back as
    // a session file would be.
    template <typename AddItems>
    std::unique_ptr<TDrives> Tree(AddItems&& Add) {
        auto drives = NewStatic<TDrives>();
        auto* physical = NewStaticChild<TST_PhysicalDrives>(*drives);
        readtest::AddMappedDrive(*physical, 0, 4096, 4096, kDiskSectors);
        Add(*drives);
        drives->CreateIndex(false);
        auto loaded = drivestest::LoadTree(drivestest::SaveTree(*drives));
        EXPECT_NE(loaded, nullptr);
        return loaded;
    }

    static int32_t IndexOfKind(TDrives& Drives, int32_t Kind) {
        for (int32_t i = 0; i < Drives.GetCount(); ++i)
            if (Drives.GetItemType(i) == Kind) return i;
        return -1;
    }

    std::vector<uint8_t> Bytes(uint64_t Offset, uint64_t Count) const {
        return {FImage.begin() + int64_t(Offset), FImage.begin() + int64_t(Offset + Count)};
    }

    readtest::TFakeDevices FDevices;
    std::vector<uint8_t> FImage;
};

TSL_SimpleVolume* AddLost(TDrives& Drives, int64_t Start, int32_t SectorSize) {
    auto* lost = NewStaticChild<TST_LostVolumes>(Drives);
    auto* v = NewStaticChild<TSL_SimpleVolume>(*lost);
    v->VolumeStart = Start;
    v->VolumeSize = 64;
    v->SectorSize = SectorSize;
    v->DeviceSectorSize = SectorSize;
    v->DiskIndex = 0;
    v->DiskAssigned = true;
    v->Sys = "FAT16";
    return v;
}

void AddNT4Mirror(TDrives& Drives, int64_t StartBytes) {
    auto* nt4s = NewStaticChild<TST_NT4RegistryVolumes>(Drives);
    auto* nt4 = NewStaticChild<TST_NT4FTVolume>(*nt4s);
    nt4->VolumeType = 0;
    nt4->Size = 64 * 512;
    auto* m = NewStaticChild<TSL_NT4FTMember>(*nt4);
    m->Partition.Start = StartBytes;
    m->Partition.Size = 64 * 512;
    m->Partition.DiskNo = 0;
    m->Partition.DiskAssigned = true;
}

// Volume sectors of 512 bytes over the drive's 4096-byte sectors, read in
// pieces that start and end inside a drive sector, and across them.
TEST_F(DrivesReadDamageTest, SmallerSectorsThanTheDiskReadTheirOwnBytes) {
    struct TCase {
        const char* Name;
        int32_t Kind;
        uint64_t Base;  // byte of volume sector 0 on the drive
    };
    const TCase cases[] = {
        {"lost volume", INDEX_LOST_VOLUME, 3 * 4096},
        {"NT 4 mirror", INDEX_FTNT4, 5 * 4096 + 1024},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto drives = Tree([&](TDrives& d) {
            if (c.Kind == INDEX_LOST_VOLUME) AddLost(d, 3, 512);
            else AddNT4Mirror(d, int64_t(c.Base));
        });
        const int32_t i = IndexOfKind(*drives, c.Kind);
        ASSERT_GE(i, 0);
        ASSERT_EQ(drives->GetSectorSize(i), 512);
        for (const auto& [first, count] : std::vector<std::pair<uint32_t, uint32_t>>{{0, 1}, {3, 2}, {5, 17}, {0, 64}}) {
            SCOPED_TRACE(std::to_string(first) + "+" + std::to_string(count));
            // A guard after the buffer catches a read sized by the drive's sectors.
            std::vector<uint8_t> buffer(count * 512 + 4096, 0xA5);
            ASSERT_TRUE(drives->ReadSectors(i, first, count, buffer.data())) << drives->LastReadError;
            EXPECT_TRUE(std::vector<uint8_t>(buffer.begin(), buffer.begin() + count * 512) ==
                        Bytes(c.Base + first * 512ull, count * 512ull));
            EXPECT_TRUE(std::all_of(buffer.begin() + count * 512, buffer.end(), [](uint8_t b) { return b == 0xA5; }));
        }
    }
}

// Items that cannot be read at all fail with their message, asked about or
// not, and never come back as zeros.
TEST_F(DrivesReadDamageTest, UnreadableItemsFailInsteadOfReadingZeros) {
    struct TCase {
        const char* Name;
        std::function<void(TDrives&)> Add;
        int32_t Kind;
        const char* Message;
    };
    const TCase cases[] = {
        {"sector size that does not divide the disk's", [](TDrives& d) { AddLost(d, 1, 1536); }, INDEX_LOST_VOLUME,
         "Invalid Disk specified."},
        {"volume that points at itself",
         [](TDrives& d) {
             auto* volumes = NewStaticChild<TST_SimpleVolumes>(d);
             auto* v = NewStaticChild<TSL_SimpleVolume>(*volumes);
             v->VolumeSize = 64;
             v->SectorSize = 4096;
             v->DeviceSectorSize = 4096;
             v->DiskIndex = 1;  // its own position after the drive
             v->DiskAssigned = true;
         },
         INDEX_SIMPLE, "Invalid Disk specified."},
        {"NT 4 set with a child of another class",
         [](TDrives& d) {
             AddNT4Mirror(d, 0);
             auto* nt4s = static_cast<TST_NT4RegistryVolumes*>(d.GetChildren(d.GetChildrensCount() - 1));
             NewStaticChild<TSL_SimpleVolume>(*nt4s->GetVolumes(0));
         },
         INDEX_FTNT4, "Invalid fault tolerant volume structure."},
        {"dynamic-disk component with a child of another class",
         [](TDrives& d) {
             auto* groups = NewStaticChild<TST_LDMGroups>(d);
             auto* group = NewStaticChild<TST_LDMGroup>(*groups);
             auto* v = NewStaticChild<TST_LDMVolume>(*group);
             v->Data.Size = 64;
             v->SectorSize = 4096;
             v->DeviceSectorSize = 4096;
             auto* comp = NewStaticChild<TST_LDMComponent>(*v);
             comp->Data.ComponentType = 2;
             auto* p = NewStaticChild<TSL_LDMPartition>(*comp);
             p->Data.Size = 16;
             p->DiskNo = 0;
             p->DiskAssigned = true;
             NewStaticChild<TSL_SimpleVolume>(*comp);
         },
         INDEX_LDM, "Invalid fault tolerant volume structure."},
    };
    for (const TCase& c : cases) {
        for (const bool handler : {false, true}) {
            SCOPED_TRACE(std::string(c.Name) + (handler ? " with handler" : ""));
            auto drives = Tree(c.Add);
            const int32_t i = IndexOfKind(*drives, c.Kind);
            ASSERT_GE(i, 0);
            int32_t asked = 0;
            if (handler) {
                drives->OnReadSectorError = [&](TDrives&, int32_t, TStaticLeaf*, uint32_t, const std::string&, bool,
                                                TOnReadSectorErrorAction& A) {
                    ++asked;
                    A = rseaIgnore;
                };
            }
            std::vector<uint8_t> buffer(4 * 4096 + 4096, 0xA5);
            EXPECT_FALSE(drives->ReadSectors(i, 0, 4, buffer.data()));
            EXPECT_EQ(drives->LastReadError, c.Message);
            EXPECT_LE(asked, 1);
        }
    }
}

// While one read waits for the user's answer to a bad sector, another
// thread's read of a position that does not exist must not turn the first
// read's bad sector into a failure of its whole block.
TEST(DrivesReadRequestTest, AnotherReadWhileTheUserAnswersKeepsItsOwnState) {
    readtest::TFakeDevices devices;
    const std::vector<uint8_t> image = qntest::RandomBytes(64 * 512, 3);
    qntest::WriteFileBytes(devices.File("disk.img"), image);
    devices.WriteMap({{"disk.img", 512, "bad=7"}});
    auto drives = NewStatic<TDrives>();
    auto* physical = NewStaticChild<TST_PhysicalDrives>(*drives);
    TST_PhysicalDrive* disk = readtest::AddMappedDrive(*physical, 0, 512, 512, 64);
    auto* v = NewStaticChild<TSL_SimpleVolume>(*disk);
    v->VolumeStart = 60;
    v->VolumeSize = 32;  // runs past the disk's end
    v->SectorSize = 512;
    v->DeviceSectorSize = 512;
    v->DiskIndex = 0;
    v->DiskAssigned = true;
    drives->CreateIndex(false);

    bool spawned = false;
    bool otherFailed = false;
    drives->OnReadSectorError = [&](TDrives& d, int32_t, TStaticLeaf*, uint32_t, const std::string&, bool,
                                    TOnReadSectorErrorAction& A) {
        A = rseaIgnore;
        if (!spawned) {
            spawned = true;
            std::thread other([&] {
                std::vector<uint8_t> b(16 * 512);
                otherFailed = !d.ReadSectors(1, 0, 16, b.data());
            });
            other.join();
        }
    };
    std::vector<uint8_t> buffer(16 * 512);
    ASSERT_TRUE(drives->ReadSectors(0, 0, 16, buffer.data()));
    EXPECT_TRUE(otherFailed);
    std::vector<uint8_t> expected(image.begin(), image.begin() + 16 * 512);
    std::fill(expected.begin() + 7 * 512, expected.begin() + 8 * 512, 0);
    EXPECT_TRUE(buffer == expected);
}

}  // namespace
