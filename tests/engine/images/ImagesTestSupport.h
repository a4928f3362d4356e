// Sources and image checks shared by the image tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/images/QnDiskImages.h"

namespace qntest {
class TempDir;
}

namespace imagestest {

// Sets QN_DEVICE_MAP to a map of the given drive lines for the object's life.
class DeviceMap {
public:
    DeviceMap(const qntest::TempDir& Dir, const std::string& Lines);
    ~DeviceMap();
    DeviceMap(const DeviceMap&) = delete;
    DeviceMap& operator=(const DeviceMap&) = delete;
};

// A source that reads from a byte vector of 512-byte sectors.
TDiskImageSource MemorySource(const std::vector<uint8_t>& Bytes, const std::string& Name = "Test Disk");

// A FAT volume made by mkfs.fat and filled with mtools: a compressible
// and an incompressible file, the rest zeros.
std::vector<uint8_t> MakeFatVolume(const std::string& Folder, int32_t KiB);

// Opens MainFile as a drive-tree image item and reads all its sectors;
// fails the test (and answers empty) when it does not open or read.
std::vector<uint8_t> ReadImageItem(const std::string& MainFile, bool IgnoreIntegrityErrors = false);

// The message of a failed open of MainFile.
std::string OpenError(const std::string& MainFile, bool IgnoreIntegrityErrors = false);

TFileHeader ReadSliceHeader(const std::string& Slice);

}  // namespace imagestest
