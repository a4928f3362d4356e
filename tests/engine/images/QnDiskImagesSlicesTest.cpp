// Images as a copy leaves them: cancelled where a new slice begins, split
// into more slices than the process may have open files, or never finished.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "ImagesTestSupport.h"
#include "engine/images/QnDiskImages.h"
#include "support/TestSupport.h"

using namespace imagestest;

namespace {

// A source of Sectors sectors of Bps bytes from Bytes.
TDiskImageSource SmallSectorSource(const std::vector<uint8_t>& Bytes, uint32_t Bps) {
    TDiskImageSource s = MemorySource(Bytes);
    s.BytesPerSector = Bps;
    s.DiskSectorsCount = int64_t(Bytes.size() / Bps);
    const std::vector<uint8_t>* data = &Bytes;
    s.ReadSectors = [data, Bps](uint32_t Sector, uint32_t Count, void* Buffer, bool*) {
        std::memcpy(Buffer, data->data() + size_t(Sector) * Bps, size_t(Count) * Bps);
        return true;
    };
    return s;
}

std::vector<uint8_t> ReadAll(const std::string& MainFile, uint32_t Bps, uint32_t& Sectors) {
    std::vector<std::string> files;
    EXPECT_TRUE(TDiskImageReader::ReadFilesList(MainFile, files));
    TDiskImageReader reader(files, false);
    Sectors = reader.GetSectorsCount();
    std::vector<uint8_t> out(size_t(Sectors) * Bps);
    EXPECT_TRUE(reader.ReadSectors(out.data(), 0, Sectors)) << reader.LastReadError;
    return out;
}

// The user cancels as the second slice begins: the image holds the first
// slice and opens with it, plain or compressed.
TEST(DiskImageSlices, CancelledAtASliceBoundaryOpensWithWhatItHolds) {
    const std::vector<uint8_t> disk = qntest::RandomBytes(1200 * 512, 41);
    for (const bool compressed : {false, true}) {
        SCOPED_TRACE(compressed);
        qntest::TempDir dir;
        TDiskImageWriter w;
        w.OnProgress = [](int32_t, int64_t, int64_t, const std::string& Comment, bool& Cancel) {
            if (Comment.find("part2.qnv") != std::string::npos) Cancel = true;
        };
        std::string main = dir.File("c.qni");
        ASSERT_EQ(w.CopySectors(main, compressed, MemorySource(disk), 0, 1200, 512 + 512 * 512), cdrCanceled);
        uint32_t sectors = 0;
        const std::vector<uint8_t> got = ReadAll(main, 512, sectors);
        EXPECT_GT(sectors, 0u);
        EXPECT_LT(sectors, 1200u);
        EXPECT_EQ(sectors, uint32_t(ReadSliceHeader(dir.File("c.part1.qnv")).SectorsCount));
        EXPECT_TRUE(std::equal(got.begin(), got.end(), disk.begin()));
    }
}

// 2,000 slices are written and read back with at most 256 open files.
TEST(DiskImageSlices, ThousandsOfSlicesUnderASmallOpenFileLimit) {
    constexpr uint32_t kBps = 16;
    constexpr uint32_t kSlices = 2000;
    const uint32_t sectors = kSlices * COPY_SECTORS_AT_ONCE;
    const std::vector<uint8_t> disk = qntest::RandomBytes(size_t(sectors) * kBps, 43);
    qntest::TempDir dir;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit limit{256, 256};
        setrlimit(RLIMIT_NOFILE, &limit);
        TDiskImageWriter w;
        std::string main = dir.File("many.qni");
        const int64_t oneStep = FILE_HEADER_SIZE + int64_t(COPY_SECTORS_AT_ONCE) * kBps;
        if (w.CopySectors(main, false, SmallSectorSource(disk, kBps), 0, sectors, oneStep) != cdrOk) _exit(2);
        if (w.LastImageFiles().size() != kSlices) _exit(3);
        uint32_t got = 0;
        try {
            if (ReadAll(main, kBps, got) != disk || got != sectors) _exit(4);
        } catch (const Exception&) {
            _exit(5);
        }
        _exit(::testing::Test::HasFailure() ? 6 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Every slice was finished and counts the whole image.
    for (const uint32_t k : {1u, 1000u, kSlices}) {
        const TFileHeader h = ReadSliceHeader(dir.File("many.part" + std::to_string(k) + ".qnv"));
        EXPECT_EQ(h.Dirty, 0) << k;
        EXPECT_EQ(h.VolumesCount, kSlices) << k;
        EXPECT_EQ(h.VolumeNumber, k - 1) << k;
    }
}

// An image node loaded over an open one reads nothing through the old reader.
TEST(DiskImageSlices, ImageNodeLoadedOverAnOpenOneDropsItsReader) {
    qntest::TempDir dir;
    const std::vector<uint8_t> disk = qntest::RandomBytes(64 * 512, 45);
    TDiskImageWriter w;
    std::string main = dir.File("i.qni");
    ASSERT_EQ(w.CopySectors(main, false, MemorySource(disk), 0, 64, 0), cdrOk);
    auto saved = NewStatic<TST_DiskImage>();
    saved->FMainFile = dir.File("other.qni");
    TMemoryStream stream;
    saved->SaveToStream(stream);

    auto node = NewStatic<TST_DiskImage>();
    node->FMainFile = main;
    std::string error;
    ASSERT_TRUE(node->Open(error)) << error;
    std::vector<uint8_t> buffer(512);
    ASSERT_TRUE(node->ReadSectors(0, 1, buffer.data()));
    stream.SetPosition(0);
    node->LoadFromStream(stream, [](const TStaticClass& C) { return C.GetVersion(); });
    EXPECT_FALSE(node->FOpened);
    EXPECT_FALSE(node->ReadSectors(0, 1, buffer.data()));
    EXPECT_EQ(node->LastReadError, "Disk Image is not opened for reading.");
}

}  // namespace
