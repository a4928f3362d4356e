// Windows 9x disk access of the drive tree: the set-up and finalisation of
// the drive-tree unit, which open the I/O supervisor driver "\\.\IOSRV.VXD"
// and the BIOS disk services library when the system is not Windows NT, and
// the sector reads through either of them.
//
// This platform always runs as Windows NT, so the set-up done at start-up
// opens neither; the Windows 9x path is reached only where a test switches
// the platform off NT and installs stand-ins for the two services
// (SetIosrvDriver, SetInt13Services in platform/Devices.h).
#pragma once

#include <cstdint>
#include <string>

#include "platform/Devices.h"
#include "platform/Types.h"

class TST_PhysicalDrive;

// ---- records of the I/O supervisor driver and the BIOS services ----

// The driver's control codes.
constexpr uint32_t IOSRV_READ_SECTORS = 0x201;
constexpr uint32_t IOSRV_GET_DCB = 0x203;

// The I/O supervisor's device control block as the driver hands it out.
constexpr uint32_t DCB_SIZE = 299;
constexpr uint32_t DCB_UNIT_NUMBER_OFFSET = 21;             // 1 byte
constexpr uint32_t DCB_ACTUAL_SECTOR_CNT_LOW_OFFSET = 84;   // 32-bit
constexpr uint32_t DCB_ACTUAL_SECTOR_CNT_HIGH_OFFSET = 88;  // 32-bit
constexpr uint32_t DCB_ACTUAL_HEAD_CNT_OFFSET = 96;         // 32-bit
constexpr uint32_t DCB_ACTUAL_CYL_CNT_OFFSET = 100;         // 32-bit
constexpr uint32_t DCB_ACTUAL_SPT_OFFSET = 104;             // 32-bit
constexpr uint32_t DCB_DEV_NODE_OFFSET = 112;               // 32-bit
constexpr uint32_t DCB_APPARENT_BLK_SIZE_OFFSET = 219;      // 32-bit, inside DCB_bdd at 195

// The 28-byte extended drive parameters of the enhanced disk drive services.
constexpr uint32_t DISK_EX_INT13_INFO_SIZE = 28;
struct TDISK_EX_INT13_INFO {
    uint16_t ExBufferSize = 0;
    uint16_t ExFlags = 0;
    uint32_t ExCylinders = 0;
    uint32_t ExHeads = 0;
    uint32_t ExSectorsPerTrack = 0;
    uint64_t ExSectorsPerDrive = 0;
    uint16_t ExSectorSize = 0;
    uint16_t ExReserved = 0;
};
// Field by field from the 28 bytes the BIOS services filled.
TDISK_EX_INT13_INFO DecodeExInt13Info(const uint8_t* Bytes);

// The driver's read request, passed as in and out buffer of IOSRV_READ_SECTORS.
// 24 bytes on the 32-bit system; the buffer address is a native pointer here,
// which makes it 32 bytes on this platform.
struct TIO_REQUEST {
    void* lpDataBuffer = nullptr;
    uint32_t iSectorNumber = 0;
    uint32_t iSectorsCnt = 0;  // at most 64
    uint32_t iBuffSize = 0;    // sectors x 512
    uint32_t iResult = 0;      // 0 when the sectors were read
    uint32_t iDcbNumber = 0;   // the disk's DCB position
};
static_assert(sizeof(TIO_REQUEST) == 32, "TIO_REQUEST is 32 bytes on this platform");

// Sectors per request of either service.
constexpr uint32_t WIN9X_MAX_SECTORS_PER_REQUEST = 64;
// How many DCB positions the driver is asked for at most.
constexpr uint32_t WIN9X_MAX_DCB_COUNT = 4096;

// ---- the platform and the unit state ----

// Whether the system runs as Windows NT: always true, unless a test said otherwise.
bool IsWindowsNT();
void SetWindowsNTForTests(bool Value);

// The unit's set-up and finalisation; each runs once, the first
// initialisation and the matching last finalisation doing the work. Both run
// at start-up and exit by themselves.
void QnDrivesInterfaceInitialize();
void QnDrivesInterfaceFinalize();

// What the set-up opened.
bool Win9xIosrvOpened();  // the I/O supervisor driver
THandle Win9xIosrvHandle();
bool Win9xInt13Usable();  // the BIOS disk services, all six entries present
// The entries found; only meaningful while Win9xInt13Usable().
const TInt13Services& Win9xInt13Services();

// Asks the driver for the DCB at Position into Dcb (DCB_SIZE bytes). False
// when there is none or the request failed.
bool Win9xGetDCB(uint32_t Position, uint8_t* Dcb);

// Reads Count 512-byte sectors of a Windows 9x disk from FirstSector: through
// the BIOS services when the disk is an Int13Disk, else through the driver,
// at most 64 sectors per request. The caller has checked the range. False
// when a read fails, with ErrorMsg "Cannot read data from device." and
// ErrorSector the first sector of the failing request; false with "Out of
// range read attempt." for a driver read that reaches past 32-bit sector
// numbers; false with ErrorMsg empty when the service the disk needs was not
// opened.
bool Win9xReadSectors(const TST_PhysicalDrive& Drive, uint32_t FirstSector, uint32_t Count, void* Buffer,
                      std::string& ErrorMsg, uint32_t& ErrorSector);
