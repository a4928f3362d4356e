// What the device files share among themselves: the record behind an open
// device handle and the look-up of a handle. Not for use outside the
// device layer.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Devices.h"

namespace qndev {

enum class TDeviceKind { Disk, Volume, Iosrv };

struct TOpenDevice {
    TDeviceKind Kind = TDeviceKind::Disk;
    dev_t Dev = 0;
    ino_t Ino = 0;
    int64_t Base = 0;    // where the device starts in the file behind the handle
    int64_t Length = 0;  // bytes readable
    uint32_t SectorSize = 512;
    TPhysicalDriveInfo Drive;  // the disk; for a volume that is on none, a stand-in with its size
    bool OnDrive = false;      // a volume that lies on Drive
    int64_t DiskOffset = 0;    // where a volume starts on Drive
    uint32_t PartitionNumber = 0;
};

// The device behind a handle, nil (with the last error set) when the handle is none of ours.
std::shared_ptr<const TOpenDevice> LookUp(THandle device, int64_t* position = nullptr);
// The installed I/O supervisor stand-in (empty when none).
TIosrvDriver CurrentIosrvDriver();

bool IsBlank(char c);
bool StartsWithIgnoringCase(const std::string& s, const char* prefix);

}  // namespace qndev
