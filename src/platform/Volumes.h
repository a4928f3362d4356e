// Mounted volumes as the Windows volume functions present them: drive
// letters, drive types, volume information, free space, volume GUID names,
// volume enumeration and the disk extents of a volume; and, for a Linux
// path, the physical drive(s) that hold it.
//
// Where the volumes come from:
//   - Normally from /proc/self/mountinfo and sysfs: every mounted file system
//     whose device is a block device other than a loop or ram device; a
//     device mounted several times is one volume (its first mount of the
//     device's root is its mount point).
//   - When QN_DEVICE_MAP is set, from the "volume" lines of the device map
//     alone (Devices.h).
//
// Drive letters of real volumes: the floppy devices fd0 and fd1 get A: and
// B:; the volume mounted at "/" gets C:; the others get D: to Z: in the
// order of mountinfo; volumes beyond Z: have a volume name but no letter.
// Mapped volumes have the letter the map gives them, or none.
//
// Volume names have the Windows form "\\?\Volume{xxxxxxxx-xxxx-xxxx-xxxx-
// xxxxxxxxxxxx}\", made from the file system's UUID when udev knows it, else
// from the partition's UUID, else from the disk's identity and the volume's
// place on it; the same volume keeps its name across runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Types.h"

// GetDriveTypeA answers.
constexpr uint32_t DRIVE_UNKNOWN = 0;
constexpr uint32_t DRIVE_NO_ROOT_DIR = 1;
constexpr uint32_t DRIVE_REMOVABLE = 2;
constexpr uint32_t DRIVE_FIXED = 3;
constexpr uint32_t DRIVE_REMOTE = 4;
constexpr uint32_t DRIVE_CDROM = 5;
constexpr uint32_t DRIVE_RAMDISK = 6;

// File-system flags of GetVolumeInformationA.
constexpr uint32_t FILE_CASE_SENSITIVE_SEARCH = 0x00000001;
constexpr uint32_t FILE_CASE_PRESERVED_NAMES = 0x00000002;
constexpr uint32_t FILE_READ_ONLY_VOLUME = 0x00080000;

// One line of /proc/self/mountinfo, with the octal escapes (\040 and the
// like) of its path fields decoded.
struct TMountInfoEntry {
    int32_t MountId = 0;
    int32_t ParentId = 0;
    uint32_t Major = 0;
    uint32_t Minor = 0;
    std::string Root;          // the folder of the file system that is mounted
    std::string MountPoint;
    std::string MountOptions;
    std::string FsType;
    std::string Source;
    std::string SuperOptions;
};
// Lines that do not have the mountinfo shape are skipped.
std::vector<TMountInfoEntry> ParseMountInfo(const std::string& text);
// The entry that holds an absolute, normalised path: the longest mount point
// that is the path or one of its parent folders, the later entry when two
// are equal (it is mounted over the other). -1 when none.
int FindMountForPath(const std::vector<TMountInfoEntry>& entries, const std::string& path);

// One volume the system has mounted.
struct TVolumeRecord {
    char Letter = 0;             // 'A'..'Z', 0 for none
    std::string GUIDName;        // "\\?\Volume{...}\"
    std::string MountPoint;      // Linux mount point; may be empty for a mapped volume
    std::string Label;
    std::string FileSystemName;  // "NTFS", "FAT32", "EXT4" ...; empty: not recognised
    uint32_t Serial = 0;
    uint32_t DriveType = DRIVE_FIXED;
    bool ReadOnly = false;
    std::string DevicePath;      // what a volume handle reads: /dev/sda1, or the image of a mapped drive
    int64_t DeviceOffset = 0;    // where the volume starts in DevicePath
    int64_t Length = 0;          // bytes
    uint32_t SectorSize = 512;
    bool OnPhysicalDrive = false;  // the volume lies on one physical drive, at DiskOffset
    uint32_t DiskNumber = 0;
    int64_t DiskOffset = 0;
    uint32_t PartitionNumber = 0;  // 0 for a file system on the whole disk
    std::vector<uint32_t> UnderlyingDrives;  // the physical drives under a volume that is not on one
    bool HasFreeBytes = false;   // a mapped volume's free space (else from the mount point)
    int64_t FreeBytes = 0;
    std::string SysName;         // "sda1"; empty for a mapped volume
};

// All volumes, letters first in letter order, then the others.
std::vector<TVolumeRecord> EnumVolumes();
// Finds a volume by "C:", "C:\", "\\.\C:" or its volume name (with or
// without the final backslash; letters and hex digits in any case).
bool FindVolume(const std::string& name, TVolumeRecord& volume);

// The Windows volume functions. Roots are "C:\" or a volume name; the final
// backslash may be left out. Failures set the last error.
uint32_t GetLogicalDrives();  // bit 0 for A:, bit 1 for B: ...
uint32_t GetDriveTypeA(const std::string& rootPathName);
// Any out argument may be nil. Fails with ERROR_UNRECOGNIZED_VOLUME for a
// volume without a file-system name.
bool GetVolumeInformationA(const std::string& rootPathName, std::string* volumeName, uint32_t* volumeSerialNumber,
                           uint32_t* maximumComponentLength, uint32_t* fileSystemFlags,
                           std::string* fileSystemName);
// Counts are cut to 32 bits as the call does on Windows.
bool GetDiskFreeSpaceA(const std::string& rootPathName, uint32_t* sectorsPerCluster, uint32_t* bytesPerSector,
                       uint32_t* numberOfFreeClusters, uint32_t* totalNumberOfClusters);
// For a root or any Linux path: bytes free to the caller, total bytes and
// free bytes of the volume that holds it.
bool GetDiskFreeSpaceExA(const std::string& directoryName, uint64_t* freeBytesAvailable, uint64_t* totalBytes,
                         uint64_t* totalFreeBytes);
// The volume name, with its final backslash, of a root.
bool GetVolumeNameForVolumeMountPointA(const std::string& volumeMountPoint, std::string& volumeName);
// Volume enumeration over a snapshot taken by FindFirstVolumeA; names end in
// a backslash. FindFirstVolumeA answers INVALID_HANDLE_VALUE and
// FindNextVolumeA false with ERROR_NO_MORE_FILES at the end.
THandle FindFirstVolumeA(std::string& volumeName);
bool FindNextVolumeA(THandle findVolume, std::string& volumeName);
bool FindVolumeClose(THandle findVolume);

// Where a volume lies on a physical drive (the DISK_EXTENT of a volume).
struct TVolumeDiskExtent {
    uint32_t DiskNumber = 0;
    int64_t StartingOffset = 0;  // bytes
    int64_t ExtentLength = 0;    // bytes
};

// The volume that holds a Linux path (which need not exist yet: its nearest
// existing parent folder counts).
struct TPathVolume {
    std::string MountPoint;
    std::string FsType;       // as mountinfo names it
    std::string Source;       // the mount source
    std::string GUIDName;     // empty when the volume is none of EnumVolumes
    char Letter = 0;
    // The physical drives under the volume. A volume that is not on one
    // physical drive (a device-mapper or RAID device) lists whole partitions
    // or disks under it; a file system on no block device (tmpfs, network)
    // lists none. An overlay lists what holds its upper folder.
    std::vector<TVolumeDiskExtent> Extents;
};
// False when no mounted volume holds the path (in device-map mode: no
// mapped volume whose mount= folder holds it).
bool GetVolumeOfPath(const std::string& path, TPathVolume& volume);
