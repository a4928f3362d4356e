// The run-list stream over a drive of the drive tree: what a cancelled read
// answers, a stored size far beyond what the runs hold, and sectors the
// drive cannot read.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "engine/drives/QnDrivesInterface.h"
#include "engine/files/QnFilesStreams.h"
#include "support/TestSupport.h"

namespace {

constexpr uint32_t kSectors = 1024;

// Sector n of the drive starts with the tag 1000 + n.
class RunListOverDriveTest : public ::testing::Test {
protected:
    void SetUp() override { MakeDrive(""); }
    void TearDown() override { unsetenv("QN_DEVICE_MAP"); }

    // Options of the device map's drive line, e.g. "bad=7,9-10".
    void MakeDrive(const std::string& Options) {
        std::vector<uint8_t> image(kSectors * 512, 0x5A);
        for (uint32_t n = 0; n < kSectors; ++n) {
            const uint32_t tag = 1000 + n;
            std::memcpy(image.data() + n * 512, &tag, 4);
        }
        qntest::WriteFileBytes(FDir.File("disk.img"), image);
        const std::string map = FDir.File("devices.map");
        std::ofstream(map) << "drive 0 \"" << FDir.File("disk.img") << "\" sector=512 " << Options << "\n";
        setenv("QN_DEVICE_MAP", map.c_str(), 1);
        FDrives = NewStatic<TDrives>();
        auto* physical = NewStaticChild<TST_PhysicalDrives>(*FDrives);
        auto* d = NewStaticChild<TST_PhysicalDrive>(*physical);
        d->NTInterface = "\\\\.\\PhysicalDrive0";
        d->SectCnt = kSectors;
        d->SectorSize = 512;
        d->DeviceSectorSize = 512;
        FDrives->CreateIndex(false);
    }

    static uint32_t Tag(const std::vector<uint8_t>& Buffer, size_t Sector) {
        uint32_t tag;
        std::memcpy(&tag, Buffer.data() + Sector * 512, 4);
        return tag;
    }

    qntest::TempDir FDir;
    std::unique_ptr<TDrives> FDrives;
};

// After the user cancels, the stream answers zeros or a short count: never
// the bytes of an earlier read as if they were the file's.
TEST_F(RunListOverDriveTest, CancelledReadNeverRepeatsTheLastReadsBytes) {
    bool cancel = false;
    auto* disk = new TDiskStream(FDrives.get(), 0);
    disk->pCancel = &cancel;
    TQnRunListFileStream s(u"", 0, 0, 0, disk, true, 10, 1, {{0, 600}}, false, 600 * 512, 512);
    std::vector<uint8_t> buffer(131072);
    ASSERT_EQ(s.Read64(buffer.data(), int64_t(buffer.size())), int64_t(buffer.size()));
    EXPECT_EQ(Tag(buffer, 0), 1010u);
    cancel = true;
    const int64_t got = s.Read64(buffer.data(), int64_t(buffer.size()));
    ASSERT_GE(got, 0);
    for (size_t sector = 0; sector < size_t(got) / 512; ++sector) {
        SCOPED_TRACE(sector);
        const uint32_t tag = Tag(buffer, sector);
        EXPECT_TRUE(tag == 0 || tag == 1266 + sector) << tag;
    }
}

// A stored size far past the runs reads as zeros after them; the tail costs
// nothing per sector.
TEST_F(RunListOverDriveTest, SizeFarBeyondTheRunsReadsZerosAfterThem) {
    TQnRunListFileStream s(u"", 0, 0, 0, new TDiskStream(FDrives.get(), 0), true, 10, 1, {{0, 2}}, false, INT64_MAX,
                           512);
    EXPECT_EQ(s.GetSize(), INT64_MAX);
    std::vector<uint8_t> buffer(3 * 512, 0xEE);
    ASSERT_EQ(s.Read64(buffer.data(), int64_t(buffer.size())), int64_t(buffer.size()));
    EXPECT_EQ(Tag(buffer, 0), 1010u);
    EXPECT_EQ(Tag(buffer, 1), 1011u);
    EXPECT_TRUE(std::all_of(buffer.begin() + 1024, buffer.end(), [](uint8_t b) { return b == 0; }));
    s.Seek64(INT64_MAX - 100, soFromBeginning);
    std::fill(buffer.begin(), buffer.end(), 0xEE);
    ASSERT_EQ(s.Read64(buffer.data(), 1000), 100);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.begin() + 100, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(s.OffsetToSector(int64_t(1) << 40), 0u);
    EXPECT_EQ(s.OffsetToSector(600), 11u);
}

// Sectors the drive cannot read, answered Ignore, read as zeros; the stream
// counts them and tells its owner once, at the first; the others read as
// they are. A cancelled read counts none.
TEST_F(RunListOverDriveTest, UnreadableSectorsAreCountedAndToldOnce) {
    MakeDrive("bad=300,302-303");
    int told = 0;
    // No handler: every read error is taken as Ignore.
    TQnRunListFileStream s(u"", 0, 0, 0, new TDiskStream(FDrives.get(), 0), true, 10, 1, {{280, 40}}, false,
                           40 * 512, 512);
    s.OnUnreadableSectors = [&] { ++told; };
    std::vector<uint8_t> buffer(40 * 512);
    ASSERT_EQ(s.Read64(buffer.data(), 10 * 512), 10 * 512);  // sectors 290..299
    EXPECT_EQ(s.GetUnreadableSectors(), 0);
    EXPECT_EQ(told, 0);
    ASSERT_EQ(s.Read64(buffer.data() + 10 * 512, 30 * 512), 30 * 512);
    EXPECT_EQ(s.GetUnreadableSectors(), 3);
    EXPECT_EQ(told, 1);
    for (uint32_t k = 0; k < 40; ++k) {
        const uint32_t sector = 290 + k;
        const bool bad = sector == 300 || sector == 302 || sector == 303;
        EXPECT_EQ(Tag(buffer, k), bad ? 0u : 1000 + sector) << sector;
    }
    s.Seek64(10 * 512, soFromBeginning);
    ASSERT_EQ(s.Read64(buffer.data(), 512), 512);
    EXPECT_EQ(s.GetUnreadableSectors(), 4);
    EXPECT_EQ(told, 1);

    bool cancel = true;
    auto* disk = new TDiskStream(FDrives.get(), 0);
    disk->pCancel = &cancel;
    TQnRunListFileStream cancelled(u"", 0, 0, 0, disk, true, 10, 1, {{280, 40}}, false, 40 * 512, 512);
    cancelled.Read64(buffer.data(), 40 * 512);
    EXPECT_EQ(cancelled.GetUnreadableSectors(), 0);
}

}  // namespace
