// The engine's list of the machine's physical drives: 32 drive slots, each
// with up to 32 partitions and the mount points of each partition. The list
// is built in three passes (drives, the partitions of each drive, the
// logical disks of each partition) over a drive enumerator, which stands in
// for the system's disk-management service and is built on the platform's
// drives and volumes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/Types.h"

namespace ravelcore {

inline constexpr uint32_t DRIVE_SLOTS = 32;
inline constexpr uint32_t PARTITION_SLOTS = 32;
inline constexpr uint32_t LOGICAL_DISKS_READ = 32;

struct tag_partitionslot {
    WideString partitionId;
    WideString mountPoints;  // the partition's logical disks, joined by ", "
    uint8_t mounted = 0;
    int64_t startOffset = 0;  // bytes
    int64_t size = 0;         // bytes
    uint8_t present = 0;
};

struct tag_driveslot {
    WideString deviceName;  // opened as "\\.\" + device name
    WideString interfaceType;
    WideString caption;
    uint8_t member = 0;
    uint32_t memberValue = 0;
    int64_t size = 0;  // bytes
    tag_partitionslot partitions[PARTITION_SLOTS];
    uint8_t present = 0;
    THandle handle = INVALID_HANDLE_VALUE;  // the volume's cached read handle
};

// One object of a query. A property the service has no value for is
// flagged absent.
struct TEnumeratedDrive {
    WideString deviceId;  // "\\.\PHYSICALDRIVE<n>"
    WideString caption;
    WideString interfaceType;
    bool hasSize = false;
    int64_t size = 0;
};
struct TEnumeratedPartition {
    WideString deviceId;  // "Disk #<n>, Partition #<k>"
    bool hasSize = false;
    int64_t size = 0;
    int64_t startingOffset = 0;
};

// The disk-management service. Connect runs the five connection steps one
// at a time (false: the step failed). Each query starts a forward-only
// walk that Next* continues (false: no further object). Failures of a
// query or a walk raise an exception.
class TDriveEnumerator {
public:
    virtual ~TDriveEnumerator() = default;
    virtual bool Connect(int32_t step) = 0;
    virtual void Disconnect() = 0;
    virtual void QueryDrives() = 0;
    virtual bool NextDrive(TEnumeratedDrive& drive) = 0;
    virtual void QueryPartitions(const WideString& driveDeviceId) = 0;
    virtual bool NextPartition(TEnumeratedPartition& partition) = 0;
    virtual void QueryLogicalDisks(const WideString& partitionDeviceId) = 0;
    virtual bool NextLogicalDisk(WideString& deviceId) = 0;
};

// The enumerator over the platform's drives (device map or /sys/block) and
// volumes.
std::unique_ptr<TDriveEnumerator> MakePlatformDriveEnumerator();
// Tests: the enumerator FillInDrivesInfo uses; an empty function restores
// the platform's.
using TDriveEnumeratorFactory = std::function<std::unique_ptr<TDriveEnumerator>()>;
void SetDriveEnumeratorFactory(TDriveEnumeratorFactory factory);

// Every slot emptied (the interface type kept), open handles closed.
// Always true.
bool ResetDriveSlots(tag_driveslot* slots);
// No configuration active, the slots reset.
bool InitDrivesList(int32_t depth, tag_driveslot* slots);
// Fills the slots from the enumerator; true when all three passes ended.
bool FillInDrivesInfo(int32_t depth, tag_driveslot* slots);

// The size as display text, NUL-terminated in bytes / 2 wide characters.
void FormatDriveSize(int64_t size, uint16_t* buffer, uint32_t bytes);

}  // namespace ravelcore
