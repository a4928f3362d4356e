/*
 * Supplies the image tests with inputs and reads results back. Input comes either from memory,
 * through a source whose callback copies out of the caller's vector, or from a FAT volume built by
 * command-line tools in a test folder. The readers go the other way: they add a main file to a new
 * drive tree, open it and return its sectors or the error text. DeviceMap works through a
 * process-wide environment variable, so two objects must not overlap: the first one destroyed
 * unsets it for both.
 */
#include "ImagesTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "support/TestSupport.h"

namespace imagestest {

DeviceMap::DeviceMap(const qntest::TempDir& Dir, const std::string& Lines) {
    const std::string path = Dir.File("devices.map");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // map before its path is published.
    std::ofstream(path) << Lines;
    setenv("QN_DEVICE_MAP", path.c_str(), 1);
}

DeviceMap::~DeviceMap() { unsetenv("QN_DEVICE_MAP"); }

TDiskImageSource MemorySource(const std::vector<uint8_t>& Bytes, const std::string& Name) {
    TDiskImageSource s;
    s.FriendlyName = Name;
    s.DiskSectorsCount = static_cast<int64_t>(Bytes.size() / 512);
    s.DiskHeads = 64;
    s.DiskSectorsPerTrack = 32;
    s.BytesPerSector = 512;
    // Only a pointer is captured, so Bytes must outlive the returned source.
    const std::vector<uint8_t>* data = &Bytes;
    s.ReadSectors = [data](uint32_t Sector, uint32_t Count, void* Buffer, bool*) {
        const size_t offset = size_t{Sector} * 512;
        const size_t bytes = size_t{Count} * 512;
        // Zeroing first makes the part past the data read as zeros: with 1,024 bytes, 3 sectors
        // from sector 1 give 512 real bytes and 1,024 zeros.
        std::memset(Buffer, 0, bytes);
        if (offset < data->size())
            std::memcpy(Buffer, data->data() + offset, std::min(bytes, data->size() - offset));
        return true;
    };
    return s;
}

std::vector<uint8_t> MakeFatVolume(const std::string& Folder, int32_t KiB) {
    const std::string image = Folder + "/fat.img";
    const std::string text = Folder + "/text.txt";
    const std::string noise = Folder + "/noise.bin";
    std::string words;
    while (words.size() < 300000) words += "the quick brown fox jumps over the lazy dog ";
    qntest::WriteFileBytes(text, std::vector<uint8_t>(words.begin(), words.end()));
    // A third of the volume, 699,050 bytes for 2,048 KiB, so that it fits beside some 300,000
    // bytes of text.
    qntest::WriteFileBytes(noise, qntest::RandomBytes(size_t(KiB) * 1024 / 3, 7));
    qntest::RunOrFail("mkfs.fat -C " + qntest::ShellQuote(image) + " " + std::to_string(KiB) + " >/dev/null");
    qntest::RunOrFail("mcopy -i " + qntest::ShellQuote(image) + " " + qntest::ShellQuote(text) + " " +
                      qntest::ShellQuote(noise) + " ::/");
    return qntest::ReadFileBytes(image);
}

std::vector<uint8_t> ReadImageItem(const std::string& MainFile, bool IgnoreIntegrityErrors) {
    auto drives = NewStatic<TDrives>();
    TST_DiskImage* image = drives->AddDiskImage(MainFile, IgnoreIntegrityErrors);
    std::string error;
    if (!image->Open(error)) {
        ADD_FAILURE() << "open failed: " << error;
        return {};
    }
    EXPECT_TRUE(image->FOpened);
    std::vector<uint8_t> out(size_t(image->FDiskSectorsCount) * image->FSectorSize);
    // In pieces that do not line up with blocks or slices.
    const uint32_t piece = 300;
    // The last piece is shortened: 4,096 sectors take 13 reads of 300 and one of 196.
    for (uint32_t s = 0; s < image->FDiskSectorsCount; s += piece) {
        const uint32_t n = std::min<uint32_t>(piece, static_cast<uint32_t>(image->FDiskSectorsCount - s));
        if (!image->ReadSectors(s, n, out.data() + size_t{s} * image->FSectorSize)) {
            ADD_FAILURE() << "read of sector " << s << " failed: " << image->LastReadError;
            return {};
        }
    }
    return out;
}

std::string OpenError(const std::string& MainFile, bool IgnoreIntegrityErrors) {
    auto drives = NewStatic<TDrives>();
    TST_DiskImage* image = drives->AddDiskImage(MainFile, IgnoreIntegrityErrors);
    std::string error;
    EXPECT_FALSE(image->Open(error));
    EXPECT_FALSE(image->FOpened);
    return error;
}

TFileHeader ReadSliceHeader(const std::string& Slice) {
    const std::vector<uint8_t> bytes = qntest::ReadFileBytes(Slice);
    uint8_t b[FILE_HEADER_SIZE] = {};
    std::memcpy(b, bytes.data(), std::min<size_t>(bytes.size(), FILE_HEADER_SIZE));
    return DecodeFileHeader(b);
}

}  // namespace imagestest
