// Test helpers of the enumeration tests: disk images presented as physical
// drives through a device map, sleuthkit's partition listing of an image,
// the text of a drive tree's enumeration log, and disk copies as the copying
// tool leaves them on their parent drive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/drives/QnDrivesInterface.h"
#include "engine/drives/QnDrivesPartitions.h"
#include "engine/images/QnDiskCopy.h"
#include "support/TestSupport.h"

namespace enumtest {

// One row of `mmls` output.
struct TMmlsRow {
    std::string Slot;
    int64_t Start = 0;
    int64_t Length = 0;
    std::string Description;
};
// `mmls [-b BlockSize] Image`; empty when mmls finds no volume system.
std::vector<TMmlsRow> RunMmls(const std::string& Image, uint32_t BlockSize = 0);

// Points QN_DEVICE_MAP at a map file holding Lines while it lives.
class TDeviceMapScope {
public:
    TDeviceMapScope(const qntest::TempDir& Dir, const std::vector<std::string>& Lines);
    ~TDeviceMapScope();
    TDeviceMapScope(const TDeviceMapScope&) = delete;
    TDeviceMapScope& operator=(const TDeviceMapScope&) = delete;
};

// Physical drive N of the device map as the partition walkers see it; the
// log lines go to Log.
class TMappedDisk {
public:
    TMappedDisk(uint32_t DriveNumber, std::vector<std::string>& Log);
    ~TMappedDisk();
    TMappedDisk(const TMappedDisk&) = delete;
    TMappedDisk& operator=(const TMappedDisk&) = delete;
    bool IsOpen() const { return FHandle >= 0; }
    const TPartitionDisk& Disk() const { return FDisk; }

private:
    int FHandle = -1;
    TPartitionDisk FDisk;
};

// The inflated enumeration log of a tree.
std::string EnumLogText(const TDrives& Drives);

// The header of a copy of the whole of Source (512-byte sectors) named Name;
// with KeepSector >= 0 that sector is kept zlib-compressed in the header.
TDiskCopyHeader WholeDiskCopyHeader(const std::vector<uint8_t>& Source, const std::string& Name,
                                    int64_t KeepSector = -1);
// The parent drive of a copy: Header, then the copied sectors of Source
// masked, the one kept in the header left out.
std::vector<uint8_t> MakeDiskCopyParent(const TDiskCopyHeader& Header, const std::vector<uint8_t>& Source);

}  // namespace enumtest
