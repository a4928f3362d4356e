// The disk stream over drive-tree items and the sector read over any stream.
#include <gtest/gtest.h>

#include "DrivesReadFixture.h"

namespace {

// Checks byte reads through a disk stream and whole-sector reads over a stream against a fake disk
// whose contents are known. The fixture writes random bytes to an image file, maps it as the sole
// drive of a tree, and keeps the bytes for comparison. Tests open streams on item 0, and some name
// a bad sector to force read errors. Those errors reach the tree's handler, whose answer decides
// whether the stream's cancel flag is raised.
constexpr uint32_t kSectors = 300;

class DiskStreamTest : public ::testing::Test {
protected:
    // Call this first in a test, since FDrives is null until then. BadList names sectors that fail
    // to read, and an empty one gives a fully readable disk. The index is created after the drive
    // is added, so that item 0 finds it.
    void Build(const std::string& BadList) {
        FImage = qntest::RandomBytes(kSectors * 512, 11);
        qntest::WriteFileBytes(FDevices.File("disk.img"), FImage);
        FDevices.WriteMap({{"disk.img", 512, BadList.empty() ? "" : "bad=" + BadList}});
        FDrives = NewStatic<TDrives>();
        auto* physical = NewStaticChild<TST_PhysicalDrives>(*FDrives);
        readtest::AddMappedDrive(*physical, 0, 512, 512, kSectors);
        FDrives->CreateIndex(false);
    }

    readtest::TFakeDevices FDevices;
    std::vector<uint8_t> FImage;
    std::unique_ptr<TDrives> FDrives;
};

TEST_F(DiskStreamTest, ReadsBytesAtAnyPositionUpToTheEnd) {
    Build("");
    TDiskStream stream(FDrives.get(), 0);
    ASSERT_EQ(stream.GetSize(), int64_t(kSectors) * 512);
    ASSERT_EQ(stream.GetBytesPerSector(), 512u);
    const int64_t size = stream.GetSize();
    // position, count, bytes expected
    const struct { int64_t At, Count, Got; } cases[] = {
        {100, 1000, 1000}, {0, 512, 512}, {512, 4096, 4096}, {700, 100, 100}, {511, 2, 2},
        {size - 10, 100, 10}, {size, 10, 0}, {1024, 0, 0}, {3, 512 * 5, 512 * 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.At) + "+" + std::to_string(c.Count));
        // The extra byte is a guard: it must still hold 0xAA after a full read, and a short read
        // must leave the byte after its last one alone.
        std::vector<uint8_t> buffer(size_t(c.Count) + 1, 0xAA);
        ASSERT_EQ(stream.Seek64(c.At, soFromBeginning), c.At);
        ASSERT_EQ(stream.Read64(buffer.data(), c.Count), c.Got);
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + c.Got, FImage.begin() + c.At));
        EXPECT_EQ(buffer[size_t(c.Got)], 0xAA);
        EXPECT_EQ(stream.GetPosition(), c.At + c.Got);
    }
}

TEST_F(DiskStreamTest, SeekStaysInsideTheItem) {
    Build("");
    TDiskStream stream(FDrives.get(), 0);
    const int64_t size = stream.GetSize();
    stream.SetPosition(100);
    // The seeks run in order, each from where the last one ended. From the end, 10 and -10 both
    // land on size - 10. From size, moving by -size - 7 would give -7 and stops at 0. The unknown
    // origin 7 leaves the position at size.
    const struct { int64_t Offset; uint16_t Origin; int64_t Result; } cases[] = {
        {-10, soFromEnd, size - 10}, {10, soFromEnd, size - 10}, {size + 5000, soFromBeginning, size},
        {-1, soFromBeginning, size}, {-size - 7, soFromCurrent, 0}, {25, soFromCurrent, 25},
        {-size - 1, soFromEnd, 0}, {INT64_MAX, soFromCurrent, size}, {5, 7, size},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Offset) + "/" + std::to_string(c.Origin));
        EXPECT_EQ(stream.Seek64(c.Offset, c.Origin), c.Result);
    }
    EXPECT_EQ(stream.Write64(FImage.data(), 512), 0);
}

TEST_F(DiskStreamTest, FailedReadAnswersNothingAndAStreamOutlivingItsTreeReadsNothing) {
    Build("5");
    auto stream = std::make_unique<TDiskStream>(FDrives.get(), 0);
    FDrives->OnReadSectorError = [](TDrives&, int32_t, TStaticLeaf*, uint32_t, const std::string&, bool,
                                    TOnReadSectorErrorAction& A) { A = rseaAbort; };
    bool cancel = false;
    stream->pCancel = &cancel;
    std::vector<uint8_t> buffer(4096);
    stream->SetPosition(1000);
    // Bytes 1000 to 5095 cover bad sector 5, at bytes 2560 to 3071. The readable sectors before it
    // don't count: the result is 0 and the position stays.
    EXPECT_EQ(stream->Read64(buffer.data(), 4096), 0);
    EXPECT_TRUE(cancel);
    EXPECT_EQ(stream->GetPosition(), 1000);

    TDiskStream invalid(FDrives.get(), 42);
    EXPECT_EQ(invalid.GetSize(), 0);
    EXPECT_EQ(invalid.Read64(buffer.data(), 10), 0);

    FDrives.reset();
    EXPECT_EQ(stream->GetDrives(), nullptr);
    stream->SetPosition(0);
    EXPECT_EQ(stream->Read64(buffer.data(), 512), 0);
}

TEST_F(DiskStreamTest, SectorReadZeroFillsOnlyTheBadSector) {
    Build("130");
    TDiskStream stream(FDrives.get(), 0);
    std::vector<uint8_t> buffer(256 * 512, 0xAA);
    ReadSectors(stream, 10, 512, 256, buffer.data(), 1, nullptr);
    std::vector<uint8_t> expected(FImage.begin() + 10 * 512, FImage.begin() + 266 * 512);
    // The read starts at sector 10, so bad sector 130 lands at index 120 of the buffer.
    std::fill(expected.begin() + 120 * 512, expected.begin() + 121 * 512, 0);
    EXPECT_TRUE(buffer == expected);

    // A plain stream works the same way.
    TMemoryStream64 memory;
    memory.Write64(FImage.data(), int64_t(FImage.size()));
    std::vector<uint8_t> tail(4 * 512, 0xAA);
    // Starts at sector 298 of 300, so two sectors hold data and the two past the end come back as
    // zeros.
    ReadSectors(memory, kSectors - 2, 512, 4, tail.data(), 1, nullptr);
    std::vector<uint8_t> expectedTail(FImage.end() - 2 * 512, FImage.end());
    expectedTail.resize(4 * 512, 0);
    EXPECT_TRUE(tail == expectedTail);
}

TEST_F(DiskStreamTest, CancelStopsTheRetriesAndLeavesTheRestUntouched) {
    Build("3");
    TDiskStream stream(FDrives.get(), 0);
    bool own = false;
    stream.pCancel = &own;
    FDrives->OnReadSectorError = [](TDrives&, int32_t, TStaticLeaf*, uint32_t, const std::string&, bool CanAbort,
                                    TOnReadSectorErrorAction& A) { A = CanAbort ? rseaAbort : rseaIgnore; };
    bool cancel = false;
    std::vector<uint8_t> buffer(8 * 512, 0xAA);
    ReadSectors(stream, 0, 512, 8, buffer.data(), 3, &cancel);
    // The abort must reach the flag passed to ReadSectors, not the one the stream held before the
    // call.
    EXPECT_TRUE(cancel);
    EXPECT_FALSE(own);
    EXPECT_EQ(stream.pCancel, &own);  // the stream's own flag is back
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0xAA; }));
}

}  // namespace
