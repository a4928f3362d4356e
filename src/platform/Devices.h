// Physical drives: "\\.\PhysicalDriveN" and the volume devices "\\.\X:" and
// "\\?\Volume{...}", opened read-only, read by sector, and queried through a
// DeviceIoControl call that answers the disk control codes with the Windows
// record layouts.
//
// Where the drives come from:
//   - Normally from /sys/block and /dev. Whole disks only (names sd*, hd*,
//     vd*, xvd* followed by letters; nvme<N>n<M>; mmcblk<N>); partitions,
//     loop, ram, device-mapper and optical devices are not physical drives.
//     The drives are numbered 0, 1, 2 ... in name order, where runs of
//     letters compare shorter first (sdz before sdaa) and runs of digits by
//     value (nvme2n1 before nvme10n1).
//   - When the environment variable QN_DEVICE_MAP names a file, from that
//     device map alone: the real drives are hidden and only the mapped ones
//     exist. A map that cannot be read or parsed leaves no drives at all and
//     its problem in DeviceMapError() (also written once to standard error).
//
// Device map format: one entry per line. Tokens are separated by blanks; a
// token may hold double-quoted parts, in which \" and \\ stand for " and \.
// A token that starts with "#" (outside quotes) begins a comment that runs
// to the end of the line; blank lines are ignored.
//
//   drive <number> <image> [key=value ...]
//     number      drive number N of "\\.\PhysicalDriveN" (0..65535, unique)
//     image       the image file (or device) read as the drive; a relative
//                 name is taken from the map file's folder
//     sector=     logical sector size in bytes, 64..65536 (default 512)
//     model=      model text (default empty)
//     serial=     serial-number text (default empty)
//     vendor=     vendor text (default empty)
//     bad=        unreadable sectors, numbers and inclusive ranges separated
//                 by commas: bad=7,100-163
//     removable=  yes or no (default no)
//     bus=        ata, sata, scsi, usb, nvme, sd or virtual (default sata);
//                 ATA IDENTIFY is answered on ata and sata only
//     mediaserial= the media serial number (default none)
//
//   volume <drive> start=<bytes> length=<bytes> [key=value ...]
//     a volume the system has mounted, lying on a mapped drive
//     start=, length= byte range on the drive, whole sectors
//     letter=     drive letter A..Z (unique; default none)
//     label=      volume label
//     fs=         file-system name as the volume information reports it
//                 ("NTFS", "FAT32" ...); without it the volume is one the
//                 system does not recognise and answers no volume information
//     serial=     file-system serial, 8 hex digits, "-" allowed (ABCD-1234)
//     mount=      Linux folder where it is mounted (for GetVolumeOfPath)
//     free=       free bytes (default 0)
//
// Sector reads must start and end on the drive's sector boundaries (the
// alignment that unbuffered Windows device reads require). A read that
// touches a bad sector fails whole with an I/O error; a read that runs past
// the end answers the bytes up to the end.
#pragma once

#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/Types.h"

// Windows error codes as this platform reports them through GetLastError
// (errno values, so that SysErrorMessage gives a fitting text).
constexpr int ERROR_SUCCESS = 0;
constexpr int ERROR_INVALID_FUNCTION = ENOTTY;  // a control code the device does not know
constexpr int ERROR_FILE_NOT_FOUND = ENOENT;
constexpr int ERROR_ACCESS_DENIED = EACCES;
constexpr int ERROR_INVALID_HANDLE = EBADF;
constexpr int ERROR_INVALID_DATA = EBADMSG;
constexpr int ERROR_NOT_READY = ENOMEDIUM;
constexpr int ERROR_CRC = EIO;  // an unreadable sector
constexpr int ERROR_SECTOR_NOT_FOUND = ENXIO;
constexpr int ERROR_WRITE_PROTECT = EROFS;
constexpr int ERROR_HANDLE_EOF = ERANGE;
constexpr int ERROR_NOT_SUPPORTED = EOPNOTSUPP;
constexpr int ERROR_INVALID_PARAMETER = EINVAL;
constexpr int ERROR_INSUFFICIENT_BUFFER = ENOBUFS;
constexpr int ERROR_MORE_DATA = EOVERFLOW;
constexpr int ERROR_NO_MORE_ITEMS = ENODATA;
constexpr int ERROR_NO_MORE_FILES = ENODATA;
constexpr int ERROR_FILENAME_EXCED_RANGE = ENAMETOOLONG;
constexpr int ERROR_UNRECOGNIZED_VOLUME = EMEDIUMTYPE;
constexpr int ERROR_END_OF_MEDIA = ENOSPC;
constexpr int ERROR_IO_DEVICE = EREMOTEIO;
constexpr int ERROR_FLOPPY_WRONG_CYLINDER = ECHRNG;
constexpr int ERROR_INVALID_USER_BUFFER = EFAULT;
constexpr int ERROR_NO_SUCH_DEVICE_INTERFACE = ENODEV;

// STORAGE_BUS_TYPE values the drives report.
constexpr uint8_t QnBusTypeUnknown = 0x00;
constexpr uint8_t QnBusTypeScsi = 0x01;
constexpr uint8_t QnBusTypeAta = 0x03;
constexpr uint8_t QnBusTypeUsb = 0x07;
constexpr uint8_t QnBusTypeSata = 0x0B;
constexpr uint8_t QnBusTypeSd = 0x0C;
constexpr uint8_t QnBusTypeVirtual = 0x0E;
constexpr uint8_t QnBusTypeNvme = 0x11;

// Inclusive range of sector numbers.
struct TSectorRange {
    uint64_t First = 0;
    uint64_t Last = 0;
};

// What the system knows of one physical drive.
struct TPhysicalDriveInfo {
    uint32_t DriveNumber = 0;
    std::string DevicePath;    // "\\.\PhysicalDriveN"
    std::string SourcePath;    // the Linux device or the image file read
    std::string SysName;       // "sda"; empty for a mapped drive
    int64_t SizeBytes = 0;     // whole sectors only
    uint32_t SectorSize = 512;          // logical
    uint32_t PhysicalSectorSize = 512;
    std::string Vendor;
    std::string Model;
    std::string Revision;
    std::string Serial;
    std::string MediaSerial;   // empty: the drive answers no media serial number
    std::string FriendlyName;  // vendor and model as the device list shows them
    bool Removable = false;
    uint8_t BusType = QnBusTypeUnknown;
    uint32_t MaxTransferLength = 0x20000;
    uint32_t AlignmentMask = 0;
    std::vector<TSectorRange> BadSectors;  // sorted, merged

    int64_t SectorCount() const { return SectorSize ? SizeBytes / SectorSize : 0; }
};

// The geometry Windows reports for a disk of any size.
struct TDiskGeometryValues {
    int64_t Cylinders = 0;
    uint32_t TracksPerCylinder = 255;
    uint32_t SectorsPerTrack = 63;
    uint32_t BytesPerSector = 512;
};
TDiskGeometryValues DeriveDiskGeometry(int64_t sizeBytes, uint32_t sectorSize);

// All physical drives, in drive-number order.
std::vector<TPhysicalDriveInfo> GetPhysicalDrives();
bool GetPhysicalDrive(uint32_t driveNumber, TPhysicalDriveInfo& info);

// Access rights of a device open.
constexpr uint32_t GENERIC_READ = 0x80000000u;
constexpr uint32_t GENERIC_WRITE = 0x40000000u;

// Opens "\\.\PhysicalDriveN", "\\.\X:", "\\?\Volume{...}" (with or without
// the final backslash) or "\\.\IOSRV.VXD" for reading (O_RDONLY, also for
// the devices under /dev): a write through the handle fails. Answers
// INVALID_HANDLE_VALUE with the last error set (ERROR_FILE_NOT_FOUND for a
// name that names nothing).
THandle DeviceOpen(const std::string& deviceName);
// The same with the access the caller asks for: any request beyond
// GENERIC_READ (write access above all) is refused without opening anything,
// with ERROR_WRITE_PROTECT, since a device being recovered is never written.
THandle DeviceOpen(const std::string& deviceName, uint32_t desiredAccess);
bool DeviceClose(THandle device);  // false when Device is not a device handle
// Whether the handle is an open device handle of this layer.
bool IsDeviceHandle(THandle device);

// The handle's own position, as SetFilePointer and ReadFile use it. Seeking
// past the end is allowed; reading there answers 0 bytes.
int64_t DeviceSeek(THandle device, int64_t offset, int origin);
// Reads at the position and advances it. Answer the bytes read, or -1 with
// the last error set: ERROR_INVALID_PARAMETER for a read off the sector
// boundaries, ERROR_CRC for a bad sector, the system's error otherwise.
int64_t DeviceRead(THandle device, void* buffer, int64_t count);
// Reads at a byte offset without moving the position.
int64_t DeviceReadAt(THandle device, void* buffer, int64_t count, int64_t offset);

// DeviceIoControl over a device handle. Answers the control codes of the
// disk, storage, SCSI pass-through, SMART and volume families that the
// engine uses, with the Windows records filled byte for byte; any other code
// fails with ERROR_INVALID_FUNCTION. bytesReturned may be nil.
bool DeviceIoControl(THandle device, uint32_t ioControlCode, void* inBuffer, uint32_t inBufferSize,
                     void* outBuffer, uint32_t outBufferSize, uint32_t* bytesReturned);

// The device map.
struct TDeviceMapDrive {
    uint32_t Number = 0;
    std::string ImagePath;
    uint32_t SectorSize = 512;
    std::string Model;
    std::string Serial;
    std::string Vendor;
    std::string MediaSerial;
    bool Removable = false;
    uint8_t BusType = QnBusTypeSata;
    std::vector<TSectorRange> BadSectors;  // sorted, merged
};

struct TDeviceMapVolume {
    uint32_t Drive = 0;
    int64_t Start = 0;   // bytes on the drive
    int64_t Length = 0;  // bytes
    char Letter = 0;     // 'A'..'Z', 0 for none
    std::string Label;
    std::string FileSystem;
    bool HasSerial = false;
    uint32_t Serial = 0;
    std::string MountPoint;
    int64_t FreeBytes = 0;
    uint32_t PartitionNumber = 0;  // 1-based position among the drive's volumes
};

struct TDeviceMap {
    std::string FileName;
    std::vector<TDeviceMapDrive> Drives;   // in drive-number order
    std::vector<TDeviceMapVolume> Volumes; // in map order
};

// Parses map text. fileName names it in messages and gives the folder that
// relative image names start from. False with a message of the form
// "<file>:<line>: <problem>" for the first malformed line.
bool ParseDeviceMap(const std::string& text, const std::string& fileName, TDeviceMap& map, std::string& error);

// The map named by QN_DEVICE_MAP, read again when the file changes; nil when
// the variable is unset or empty. A map with a problem comes back empty.
std::shared_ptr<const TDeviceMap> CurrentDeviceMap();
// The problem of the current map, empty when there is none.
std::string DeviceMapError();

// Windows 9x services. Neither exists on this platform: "\\.\IOSRV.VXD"
// does not open and the BIOS disk services library is not available, unless
// a test installs a stand-in.
//
// The I/O supervisor driver answers DeviceIoControl calls on its handle; the
// in buffer may be written to (the DCB request fills it).
using TIosrvDriver = std::function<bool(uint32_t code, void* inBuffer, uint32_t inBufferSize, void* outBuffer,
                                        uint32_t outBufferSize, uint32_t* bytesReturned)>;
void SetIosrvDriver(TIosrvDriver driver);  // an empty function removes it

// The six exports of the BIOS disk services library. Geometry buffers are the
// 28-byte extended drive parameters of the enhanced disk drive services.
struct TInt13Services {
    std::function<uint8_t()> Int13_GetDiskCount;
    std::function<bool(uint8_t drive)> Int13_CheckExtension;
    std::function<int32_t(uint8_t drive, void* parameters)> Int13_GetDriveGeometryEx;
    std::function<int32_t(uint8_t drive, uint32_t* cylinders, uint32_t* heads, uint32_t* sectorsPerTrack)>
        Int13_GetDriveGeometry;
    std::function<int32_t(uint8_t drive, uint64_t sector, uint16_t count, void* buffer)> Int13_ReadSectorsEx;
    std::function<int32_t(uint8_t drive, uint16_t cylinder, uint8_t head, uint8_t sector, uint8_t count, void* buffer)>
        Int13_ReadSectors;
};
// False when the library is not available or lacks one of the six.
bool LoadInt13Services(TInt13Services& services);
void SetInt13Services(const TInt13Services* services);  // nil removes them

// Tests only: read /sys, /dev, /run/udev and /proc/self/mountinfo under
// another folder ("" or "/" for the real ones).
void SetSystemRootForTests(const std::string& root);
// The folder that stands for "/" (no trailing slash; "" for the real root).
std::string SystemRoot();

// Helpers that the other platform stand-ins share.
namespace qnsys {
// SystemRoot() + an absolute system path.
std::string Path(const std::string& systemPath);
// A whole small file; false when it cannot be read or is longer than limit.
bool ReadWholeFile(const std::string& fileName, std::string& text, size_t limit);
// A sysfs attribute without its surrounding blanks and line ends; "" when unreadable.
std::string ReadAttribute(const std::string& fileName);
bool ReadAttributeInt(const std::string& fileName, int64_t& value);
// The E: properties that udev recorded for a block device.
std::vector<std::pair<std::string, std::string>> UdevProperties(uint32_t major, uint32_t minor);
std::string UdevProperty(const std::vector<std::pair<std::string, std::string>>& properties, const std::string& key);
// Undoes udev's \xHH escapes.
std::string DecodeUdevText(const std::string& text);
}  // namespace qnsys
