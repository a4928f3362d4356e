// The Win32 disk structures and I/O control codes with their published
// values; the device-setup functions come from platform/SetupApi.h.
//
// The records keep the layout of the 32-bit Windows headers the engine was
// written against (the SCSI pass-through request is 44 bytes with 32-bit
// buffer offsets); the static_asserts below hold them to it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Devices.h"
#include "platform/SetupApi.h"

// Reverses Size bytes in place (the big-endian fields of SCSI replies).
void ReverseBytes(void* Buffer, uint32_t Size);

// ---- I/O control codes ----

constexpr uint32_t METHOD_BUFFERED = 0;
// The access values are bits, so a code that needs both reading and writing combines them to 3.
// FILE_ANY_ACCESS asks for neither right, so a handle opened without them can send such a code.
constexpr uint32_t FILE_ANY_ACCESS = 0;
constexpr uint32_t FILE_READ_ACCESS = 1;
constexpr uint32_t FILE_WRITE_ACCESS = 2;

constexpr uint32_t FILE_DEVICE_CONTROLLER = 0x00000004;
constexpr uint32_t FILE_DEVICE_DISK = 0x00000007;
constexpr uint32_t FILE_DEVICE_MASS_STORAGE = 0x0000002D;
// The bases become the upper 16 bits of a code, so its family can be read off: 0x0007 disk, 0x0004
// SCSI, 0x002D storage, 0x0056 volume.
constexpr uint32_t IOCTL_DISK_BASE = FILE_DEVICE_DISK;
constexpr uint32_t IOCTL_SCSI_BASE = FILE_DEVICE_CONTROLLER;
constexpr uint32_t IOCTL_STORAGE_BASE = FILE_DEVICE_MASS_STORAGE;
constexpr uint32_t IOCTL_VOLUME_BASE = 0x00000056;  // 'V'

// Packs the device type from bit 16, the access in bits 14 and 15, the function in bits 2 to 13
// and the method in bits 0 and 1. Nothing is masked, so a Function above 0xFFF would spill into
// the access bits. For IOCTL_DISK_GET_LENGTH_INFO, 0x70000 | 0x4000 | (0x17 << 2 = 0x5C) gives
// 0x0007405C.
constexpr uint32_t CTL_CODE(uint32_t DeviceType, uint32_t Function, uint32_t Method, uint32_t Access) {
    return (DeviceType << 16) | (Access << 14) | (Function << 2) | Method;
}

constexpr uint32_t IOCTL_DISK_GET_DRIVE_GEOMETRY = CTL_CODE(IOCTL_DISK_BASE, 0x0000, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr uint32_t IOCTL_DISK_GET_PARTITION_INFO = CTL_CODE(IOCTL_DISK_BASE, 0x0001, METHOD_BUFFERED, FILE_READ_ACCESS);
constexpr uint32_t IOCTL_DISK_GET_DRIVE_GEOMETRY_EX = CTL_CODE(IOCTL_DISK_BASE, 0x0028, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr uint32_t IOCTL_DISK_GET_LENGTH_INFO = CTL_CODE(IOCTL_DISK_BASE, 0x0017, METHOD_BUFFERED, FILE_READ_ACCESS);
// Both access bits give 3 << 14 = 0xC000, and 0x22 << 2 = 0x88, hence 0x0007C088; the handle must
// be open for reading and writing.
constexpr uint32_t SMART_RCV_DRIVE_DATA =
    CTL_CODE(IOCTL_DISK_BASE, 0x0022, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);
constexpr uint32_t IOCTL_SCSI_PASS_THROUGH =
    CTL_CODE(IOCTL_SCSI_BASE, 0x0401, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);
constexpr uint32_t IOCTL_STORAGE_GET_DEVICE_NUMBER = CTL_CODE(IOCTL_STORAGE_BASE, 0x0420, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr uint32_t IOCTL_STORAGE_QUERY_PROPERTY = CTL_CODE(IOCTL_STORAGE_BASE, 0x0500, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr uint32_t IOCTL_STORAGE_GET_MEDIA_SERIAL_NUMBER =
    CTL_CODE(IOCTL_STORAGE_BASE, 0x0304, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr uint32_t IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS = CTL_CODE(IOCTL_VOLUME_BASE, 0, METHOD_BUFFERED, FILE_ANY_ACCESS);

// The finished codes are spelled out so that a slip in a part or in CTL_CODE stops the build
// instead of sending a wrong request.
static_assert(IOCTL_DISK_GET_DRIVE_GEOMETRY == 0x00070000);
static_assert(IOCTL_DISK_GET_PARTITION_INFO == 0x00074004);
static_assert(IOCTL_DISK_GET_DRIVE_GEOMETRY_EX == 0x000700A0);
static_assert(IOCTL_DISK_GET_LENGTH_INFO == 0x0007405C);
static_assert(SMART_RCV_DRIVE_DATA == 0x0007C088);
static_assert(IOCTL_SCSI_PASS_THROUGH == 0x0004D004);
static_assert(IOCTL_STORAGE_GET_DEVICE_NUMBER == 0x002D1080);
static_assert(IOCTL_STORAGE_QUERY_PROPERTY == 0x002D1400);
static_assert(IOCTL_STORAGE_GET_MEDIA_SERIAL_NUMBER == 0x002D0C10);
static_assert(IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS == 0x00560000);

// ---- Geometry, length, partition ----

// MEDIA_TYPE values of the geometry.
constexpr uint32_t RemovableMedia = 11;
constexpr uint32_t FixedMedia = 12;

// The capacity is the product of Cylinders and the three counts per cylinder, track and sector,
// and needs 64 bits: 1000 x 255 x 63 x 512 is already 8225280000 bytes.
struct DISK_GEOMETRY {
    int64_t Cylinders;
    uint32_t MediaType;
    uint32_t TracksPerCylinder;
    uint32_t SectorsPerTrack;
    uint32_t BytesPerSector;
};
static_assert(sizeof(DISK_GEOMETRY) == 24);

struct DISK_GEOMETRY_EX {
    DISK_GEOMETRY Geometry;
    int64_t DiskSize;
    // Marks where further data of varying length begins; a buffer that is to receive it must be
    // larger than the struct.
    uint8_t Data[1];
};
// Offsets are checked rather than sizeof, because the single byte of Data is padded out: 33 bytes
// become 40 under 8-byte alignment.
static_assert(offsetof(DISK_GEOMETRY_EX, DiskSize) == 24 && offsetof(DISK_GEOMETRY_EX, Data) == 32);

struct GET_LENGTH_INFORMATION {
    int64_t Length;
};
static_assert(sizeof(GET_LENGTH_INFORMATION) == 8);

struct PARTITION_INFORMATION {
    int64_t StartingOffset;
    int64_t PartitionLength;
    uint32_t HiddenSectors;
    uint32_t PartitionNumber;
    uint8_t PartitionType;
    uint8_t BootIndicator;
    uint8_t RecognizedPartition;
    uint8_t RewritePartition;
};
// The last field ends at byte 28; the 8-byte alignment of the int64_t fields pads the struct to
// 32.
static_assert(sizeof(PARTITION_INFORMATION) == 32 && offsetof(PARTITION_INFORMATION, PartitionType) == 24);

struct DISK_EXTENT {
    uint32_t DiskNumber;
    int64_t StartingOffset;
    int64_t ExtentLength;
};
// Four padding bytes follow DiskNumber. A compiler aligning int64_t to 4 inside structs would put
// StartingOffset at 4 and fail here.
static_assert(sizeof(DISK_EXTENT) == 24 && offsetof(DISK_EXTENT, StartingOffset) == 8);

// Extents declares only the first of NumberOfDiskExtents entries, as a volume can span several
// disks. A reply with n extents takes 8 + n x 24 bytes: 32 for one, 80 for three.
struct VOLUME_DISK_EXTENTS {
    uint32_t NumberOfDiskExtents;
    DISK_EXTENT Extents[1];
};
static_assert(sizeof(VOLUME_DISK_EXTENTS) == 32 && offsetof(VOLUME_DISK_EXTENTS, Extents) == 8);

// ---- Storage ----

struct STORAGE_DEVICE_NUMBER {
    uint32_t DeviceType;
    // Numbers devices within one DeviceType, so compare both fields; for a disk it is the number
    // in its PhysicalDrive name.
    uint32_t DeviceNumber;
    uint32_t PartitionNumber;
};
static_assert(sizeof(STORAGE_DEVICE_NUMBER) == 12);

enum STORAGE_PROPERTY_ID : uint32_t {
    StorageDeviceProperty = 0,
    StorageAdapterProperty = 1,
};

enum STORAGE_QUERY_TYPE : uint32_t {
    PropertyStandardQuery = 0,
    PropertyExistsQuery = 1,
    PropertyMaskQuery = 2,
};

struct STORAGE_PROPERTY_QUERY {
    uint32_t PropertyId;  // STORAGE_PROPERTY_ID
    uint32_t QueryType;   // STORAGE_QUERY_TYPE
    uint8_t AdditionalParameters[1];
};
// Two 4-byte fields and one byte make 9, padded to 12.
static_assert(sizeof(STORAGE_PROPERTY_QUERY) == 12);

enum STORAGE_BUS_TYPE : uint32_t {
    BusTypeUnknown = 0x00,
    BusTypeScsi = 0x01,
    BusTypeAtapi = 0x02,
    BusTypeAta = 0x03,
    BusType1394 = 0x04,
    BusTypeSsa = 0x05,
    BusTypeFibre = 0x06,
    BusTypeUsb = 0x07,
    BusTypeRAID = 0x08,
    BusTypeiScsi = 0x09,
    BusTypeSas = 0x0A,
    BusTypeSata = 0x0B,
    BusTypeSd = 0x0C,
    BusTypeMmc = 0x0D,
    BusTypeVirtual = 0x0E,
    BusTypeFileBackedVirtual = 0x0F,
    BusTypeSpaces = 0x10,
    BusTypeNvme = 0x11,
};

struct STORAGE_DEVICE_DESCRIPTOR {
    uint32_t Version;
    uint32_t Size;
    uint8_t DeviceType;
    uint8_t DeviceTypeModifier;
    // A flag byte, not a MEDIA_TYPE value; inside this struct the name hides the constant
    // RemovableMedia.
    uint8_t RemovableMedia;
    uint8_t CommandQueueing;
    // This and the next three fields are byte offsets from the start of the descriptor to
    // null-terminated strings, 0 when there is none. The strings lie behind the fixed part, so the
    // reply buffer must be larger than the struct.
    uint32_t VendorIdOffset;
    uint32_t ProductIdOffset;
    uint32_t ProductRevisionOffset;
    uint32_t SerialNumberOffset;
    uint32_t BusType;  // STORAGE_BUS_TYPE
    uint32_t RawPropertiesLength;
    uint8_t RawDeviceProperties[1];
};
static_assert(sizeof(STORAGE_DEVICE_DESCRIPTOR) == 40 && offsetof(STORAGE_DEVICE_DESCRIPTOR, BusType) == 28);

struct STORAGE_ADAPTER_DESCRIPTOR {
    uint32_t Version;
    uint32_t Size;
    uint32_t MaximumTransferLength;
    uint32_t MaximumPhysicalPages;
    uint32_t AlignmentMask;
    uint8_t AdapterUsesPio;
    uint8_t AdapterScansDown;
    uint8_t CommandQueueing;
    uint8_t AcceleratedTransfer;
    // Holds STORAGE_BUS_TYPE values in one byte, where the device descriptor uses four. One
    // padding byte follows, which puts BusMajorVersion at 26.
    uint8_t BusType;
    uint16_t BusMajorVersion;
    uint16_t BusMinorVersion;
    uint8_t SrbType;
    uint8_t AddressType;
};
static_assert(sizeof(STORAGE_ADAPTER_DESCRIPTOR) == 32 && offsetof(STORAGE_ADAPTER_DESCRIPTOR, BusType) == 24 &&
              offsetof(STORAGE_ADAPTER_DESCRIPTOR, BusMajorVersion) == 26);

struct MEDIA_SERIAL_NUMBER_DATA {
    uint32_t SerialNumberLength;
    uint32_t Result;
    uint32_t Reserved[2];
    // The serial number starts here, at byte 16, and runs for SerialNumberLength bytes, so the
    // buffer needs 16 plus that length.
    uint8_t SerialNumberData[1];
};
static_assert(offsetof(MEDIA_SERIAL_NUMBER_DATA, SerialNumberData) == 16);

// ---- SCSI pass-through ----

constexpr uint8_t SCSI_IOCTL_DATA_OUT = 0;
// Directions are seen from the host: DATA_IN brings data from the device.
constexpr uint8_t SCSI_IOCTL_DATA_IN = 1;
constexpr uint8_t SCSI_IOCTL_DATA_UNSPECIFIED = 2;

struct SCSI_PASS_THROUGH {
    uint16_t Length;
    uint8_t ScsiStatus;
    uint8_t PathId;
    uint8_t TargetId;
    uint8_t Lun;
    uint8_t CdbLength;
    uint8_t SenseInfoLength;
    uint8_t DataIn;
    uint32_t DataTransferLength;
    uint32_t TimeOutValue;
    // Counted from the start of this struct, since request, sense data and data share one buffer.
    // With 32 sense bytes right behind the 44-byte request, SenseInfoOffset is 44 and the data can
    // start at 76.
    uint32_t DataBufferOffset;
    uint32_t SenseInfoOffset;
    // CdbLength says how many of these 16 bytes form the command.
    uint8_t Cdb[16];
};
// DataIn ends at byte 9, so three padding bytes bring DataTransferLength to 12; four 4-byte fields
// then lead to Cdb at 28, and 28 + 16 = 44.
static_assert(sizeof(SCSI_PASS_THROUGH) == 44 && offsetof(SCSI_PASS_THROUGH, DataTransferLength) == 12 &&
              offsetof(SCSI_PASS_THROUGH, Cdb) == 28);

// ---- SMART (ATA commands through the disk driver) ----

constexpr uint8_t ID_CMD = 0xEC;  // IDENTIFY DEVICE
constexpr uint32_t IDENTIFY_BUFFER_SIZE = 512;

#pragma pack(push, 1)
struct IDEREGS {
    uint8_t bFeaturesReg;
    uint8_t bSectorCountReg;
    uint8_t bSectorNumberReg;
    uint8_t bCylLowReg;
    uint8_t bCylHighReg;
    uint8_t bDriveHeadReg;
    uint8_t bCommandReg;
    uint8_t bReserved;
};

// Byte packing keeps sizeof at 33, so sizeof - 1 = 32 is where bBuffer starts; unpacked, the size
// would be rounded up to 36.
struct SENDCMDINPARAMS {
    uint32_t cBufferSize;
    IDEREGS irDriveRegs;
    uint8_t bDriveNumber;
    uint8_t bReserved[3];
    uint32_t dwReserved[4];
    uint8_t bBuffer[1];
};

struct DRIVERSTATUS {
    uint8_t bDriverError;
    uint8_t bIDEError;
    uint8_t bReserved[2];
    uint32_t dwReserved[2];
};

// The data starts at byte 16, so a reply carrying IDENTIFY_BUFFER_SIZE bytes takes 16 + 512 = 528.
struct SENDCMDOUTPARAMS {
    uint32_t cBufferSize;
    DRIVERSTATUS DriverStatus;
    uint8_t bBuffer[1];
};
#pragma pack(pop)
static_assert(sizeof(IDEREGS) == 8 && sizeof(SENDCMDINPARAMS) == 33 && sizeof(DRIVERSTATUS) == 12 &&
              sizeof(SENDCMDOUTPARAMS) == 17);
