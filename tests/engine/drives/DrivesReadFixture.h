// Drives made of image files through the device map, with injected faults:
// bad sectors (bad=), members whose image has gone (a missing file) and
// short reads (a drive node larger than its image).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/drives/QnDrivesInterface.h"
#include "support/TestSupport.h"

namespace readtest {

struct TMapDrive {
    std::string Image;      // file name inside the fixture folder
    uint32_t SectorSize = 512;
    std::string Extra;      // further key=value tokens, e.g. "bad=7"
};

class TFakeDevices {
public:
    TFakeDevices() = default;
    ~TFakeDevices();
    TFakeDevices(const TFakeDevices&) = delete;
    TFakeDevices& operator=(const TFakeDevices&) = delete;

    std::string File(const std::string& Name) const { return FDir.File(Name); }
    // Writes the device map (drive i is entry i) and points QN_DEVICE_MAP at it.
    void WriteMap(const std::vector<TMapDrive>& Drives, const std::string& ExtraLines = "");

private:
    qntest::TempDir FDir;
};

// A physical-drive node over "\\.\PhysicalDriveN"; SectCnt in device sectors.
TST_PhysicalDrive* AddMappedDrive(TST_PhysicalDrives& Drives, uint32_t Number, int32_t SectorSize,
                                  int32_t DeviceSectorSize, int64_t SectCnt);

// The whole item read through a disk stream in blocks of Block bytes.
std::vector<uint8_t> ReadWholeItem(TDrives& Drives, int32_t Index, int64_t Block = 48 * 1024 + 512);

// Runs the set generator of tests/fixtures/drives.
void MakeSetMembers(const std::string& Layout, const std::string& DataFile, uint32_t SectorSize,
                    uint32_t StripeSectors, int32_t Members, const std::string& OutPrefix,
                    const std::string& Sizes = "");

}  // namespace readtest
