// Windows 9x disks: the unit set-up that opens the I/O supervisor driver and
// the BIOS disk services, the physical-disk enumeration from the
// configuration manager's registry and the driver's DCBs, and the reads
// through either service.
#include "engine/drives/QnDrives9x.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <mutex>
#include <vector>

#include "engine/drives/QnDrivesInterface.h"
#include "platform/CodePages.h"
#include "platform/Environment.h"
#include "platform/Exceptions.h"
#include "platform/Registry.h"
#include "engine/base/QnByteOrder.h"

namespace {

constexpr const char* SCannotRead = "Cannot read data from device.";
constexpr const char* SOutOfRange = "Out of range read attempt.";


struct TUnitState {
    std::mutex Lock;
    int32_t InitCount = 0;
    bool WindowsNT = true;
    THandle Iosrv = INVALID_HANDLE_VALUE;
    bool IosrvOpened = false;
    bool Int13Loaded = false;  // the library and all six of its entries
    TInt13Services Int13;
};

// First reached while gUnitLifetime is made, so it ends after gUnitLifetime's
// finalisation. An object, not a leaked pointer: a module library that is
// loaded and unloaded again leaves nothing behind.
TUnitState& State() {
    static TUnitState state;
    return state;
}

// The folder this code was loaded from, with its trailing "/"; empty when unknown.
std::string ModuleFolder() {
    const std::string file = GetModuleFileName();
    const size_t slash = file.rfind('/');
    return slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
}

// Runs the set-up at start-up and the finalisation at exit.
struct TUnitLifetime {
    TUnitLifetime() { QnDrivesInterfaceInitialize(); }
    ~TUnitLifetime() { QnDrivesInterfaceFinalize(); }
};
const TUnitLifetime gUnitLifetime;

// A device-node handle as the configuration manager names its key: hexadecimal.
uint32_t HexToCardinal(const std::string& Text) {
    uint32_t value = 0;
    const char* end = Text.data() + Text.size();
    const auto r = std::from_chars(Text.data(), end, value, 16);
    if (Text.empty() || r.ec != std::errc() || r.ptr != end) {
        throw EConvertError("'" + Text + "' is not a valid integer value");
    }
    return value;
}

// A string value, "" when it cannot be read.
std::string ReadStringOrEmpty(TRegistry& Reg, const std::string& Name) {
    try {
        return Reg.ReadString(Name);
    } catch (const Exception&) {
        return std::string();
    }
}

// The physical-drive fields one device yields; false when it is skipped.
struct TWin9xDisk {
    std::string Name;
    std::string LogicalLetters;
    std::vector<uint8_t> Dcb;
    uint32_t DcbPosition = 0;
};

bool FindDiskDCB(uint32_t Node, TWin9xDisk& Disk) {
    std::vector<uint8_t> dcb(DCB_SIZE);
    for (uint32_t i = 0; i < WIN9X_MAX_DCB_COUNT; ++i) {
        std::fill(dcb.begin(), dcb.end(), uint8_t{0});
        if (!Win9xGetDCB(i, dcb.data())) return false;
        if (LE32(&dcb[DCB_DEV_NODE_OFFSET]) == Node && LE32(&dcb[DCB_APPARENT_BLK_SIZE_OFFSET]) == 512) {
            Disk.Dcb = std::move(dcb);
            Disk.DcbPosition = i;
            return true;
        }
    }
    return false;
}

// Steps 1 to 4 and 8 for the configuration-manager key KeyName.
bool ReadWin9xDisk(const std::string& KeyName, TWin9xDisk& Disk) {
    TRegistry reg;
    reg.SetRootKey(HKEY_DYN_DATA);
    if (!reg.OpenKeyReadOnly("\\Config Manager\\Enum\\" + KeyName)) return false;
    const std::string hardwareKey = reg.ReadString("HardWareKey");
    reg.CloseKey();

    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    if (!reg.OpenKeyReadOnly("\\Enum\\" + hardwareKey)) return false;
    struct TCloser {
        TRegistry& R;
        ~TCloser() { R.CloseKey(); }
    } closer{reg};
    if (reg.ReadString("Class") != "DiskDrive") return false;
    std::string name = ReadStringOrEmpty(reg, "Manufacturer");
    name = Trim(name + ReadStringOrEmpty(reg, "ProductId"));
    name += ReadStringOrEmpty(reg, "RevisionLevel");
    if (name.empty()) return false;
    const uint32_t node = HexToCardinal(KeyName);
    if (!FindDiskDCB(node, Disk)) return false;
    Disk.Name = name;
    Disk.LogicalLetters = ReadStringOrEmpty(reg, "CurrentDriveLetterAssignment");
    return true;
}

}  // namespace

TDISK_EX_INT13_INFO DecodeExInt13Info(const uint8_t* b) {
    TDISK_EX_INT13_INFO i;
    i.ExBufferSize = LE16(b);
    i.ExFlags = LE16(b + 2);
    i.ExCylinders = LE32(b + 4);
    i.ExHeads = LE32(b + 8);
    i.ExSectorsPerTrack = LE32(b + 12);
    i.ExSectorsPerDrive = LE64(b + 16);
    i.ExSectorSize = LE16(b + 24);
    i.ExReserved = LE16(b + 26);
    return i;
}

bool IsWindowsNT() {
    TUnitState& s = State();
    std::lock_guard<std::mutex> lock(s.Lock);
    return s.WindowsNT;
}

void SetWindowsNTForTests(bool Value) {
    TUnitState& s = State();
    std::lock_guard<std::mutex> lock(s.Lock);
    s.WindowsNT = Value;
}

void QnDrivesInterfaceInitialize() {
    TUnitState& s = State();
    std::lock_guard<std::mutex> lock(s.Lock);
    if (s.InitCount++ != 0) return;
    // The persistent classes of the drive tree register themselves with the
    // tree's own file; the random generators of the tree seed themselves.
    s.Iosrv = INVALID_HANDLE_VALUE;
    s.IosrvOpened = false;
    s.Int13Loaded = false;
    s.Int13 = TInt13Services();
    if (s.WindowsNT) return;

    // A dynamically loaded driver is looked for in the current folder.
    const std::string savedDir = GetCurrentDir();
    const std::string folder = ModuleFolder();
    const bool moved = !folder.empty() && SetCurrentDir(folder);
    s.Iosrv = DeviceOpen("\\\\.\\IOSRV.VXD", GENERIC_READ);
    s.IosrvOpened = s.Iosrv != INVALID_HANDLE_VALUE;
    s.Int13Loaded = LoadInt13Services(s.Int13);
    if (!s.Int13Loaded) s.Int13 = TInt13Services();
    if (moved) SetCurrentDir(savedDir);
}

void QnDrivesInterfaceFinalize() {
    TUnitState& s = State();
    std::lock_guard<std::mutex> lock(s.Lock);
    if (s.InitCount <= 0 || --s.InitCount != 0) return;
    s.Int13Loaded = false;
    s.Int13 = TInt13Services();
    if (s.IosrvOpened) DeviceClose(s.Iosrv);
    s.Iosrv = INVALID_HANDLE_VALUE;
    s.IosrvOpened = false;
}

bool Win9xIosrvOpened() {
    TUnitState& s = State();
    std::lock_guard<std::mutex> lock(s.Lock);
    return s.IosrvOpened;
}

THandle Win9xIosrvHandle() {
    TUnitState& s = State();
    std::lock_guard<std::mutex> lock(s.Lock);
    return s.Iosrv;
}

bool Win9xInt13Usable() {
    TUnitState& s = State();
    std::lock_guard<std::mutex> lock(s.Lock);
    return s.Int13Loaded;
}

const TInt13Services& Win9xInt13Services() { return State().Int13; }

bool Win9xGetDCB(uint32_t Position, uint8_t* Dcb) {
    if (!Win9xIosrvOpened()) return false;
    // The driver takes the wanted position as the in-buffer size and
    // answers 0 bytes for a DCB it filled in.
    uint32_t returned = 0;
    if (!DeviceIoControl(Win9xIosrvHandle(), IOSRV_GET_DCB, Dcb, Position, nullptr, 0, &returned)) return false;
    return returned == 0;
}

bool Win9xReadSectors(const TST_PhysicalDrive& Drive, uint32_t FirstSector, uint32_t Count, void* Buffer,
                      std::string& ErrorMsg, uint32_t& ErrorSector) {
    ErrorMsg.clear();
    auto* out = static_cast<uint8_t*>(Buffer);
    if (Drive.Int13Disk) {
        if (!Win9xInt13Usable()) return false;
        const TInt13Services& bios = Win9xInt13Services();
        const uint8_t drive = static_cast<uint8_t>(Drive.DriveId & 0xFF);
        for (uint32_t done = 0; done < Count;) {
            const uint32_t n = std::min(Count - done, WIN9X_MAX_SECTORS_PER_REQUEST);
            const uint64_t sector = uint64_t{FirstSector} + done;
            if (bios.Int13_ReadSectorsEx(drive, sector, static_cast<uint16_t>(n), out) != 0) {
                ErrorMsg = SCannotRead;
                ErrorSector = static_cast<uint32_t>(sector);
                return false;
            }
            done += n;
            out += size_t{n} * 512;
        }
        return true;
    }
    if (!Win9xIosrvOpened()) return false;
    // The driver's request carries 32-bit sector numbers.
    if (uint64_t{FirstSector} + Count > 0x100000000ull) {
        ErrorMsg = SOutOfRange;
        ErrorSector = FirstSector;
        return false;
    }
    const THandle driver = Win9xIosrvHandle();
    for (uint32_t done = 0; done < Count;) {
        const uint32_t n = std::min(Count - done, WIN9X_MAX_SECTORS_PER_REQUEST);
        TIO_REQUEST request;
        request.lpDataBuffer = out;
        request.iSectorNumber = FirstSector + done;
        request.iSectorsCnt = n;
        request.iBuffSize = n * 512;
        request.iDcbNumber = Drive.DriveId;
        uint32_t returned = 0;
        if (!DeviceIoControl(driver, IOSRV_READ_SECTORS, &request, sizeof request, &request, sizeof request,
                             &returned) ||
            request.iResult != 0) {
            ErrorMsg = SCannotRead;
            ErrorSector = FirstSector + done;
            return false;
        }
        done += n;
        out += size_t{n} * 512;
    }
    return true;
}

void TDrives::Win9xHardwareEnum(TST_PhysicalDrives& Drives) {
    if (!Win9xIosrvOpened()) return;
    std::vector<std::string> keys;
    {
        TRegistry reg;
        reg.SetRootKey(HKEY_DYN_DATA);
        if (!reg.OpenKeyReadOnly("\\Config Manager\\Enum")) return;
        keys = reg.GetKeyNames();
        reg.CloseKey();
    }
    for (const std::string& key : keys) {
        try {
            TWin9xDisk disk;
            if (!ReadWin9xDisk(key, disk)) continue;
            const uint8_t* dcb = disk.Dcb.data();
            uint32_t driveId = dcb[DCB_UNIT_NUMBER_OFFSET];
            uint32_t c = LE32(dcb + DCB_ACTUAL_CYL_CNT_OFFSET);
            uint32_t h = LE32(dcb + DCB_ACTUAL_HEAD_CNT_OFFSET);
            uint32_t spt = LE32(dcb + DCB_ACTUAL_SPT_OFFSET);
            uint64_t sectors = uint64_t{LE32(dcb + DCB_ACTUAL_SECTOR_CNT_LOW_OFFSET)} |
                               (uint64_t{LE32(dcb + DCB_ACTUAL_SECTOR_CNT_HIGH_OFFSET)} << 32);
            const uint64_t chs = uint64_t{c} * h * spt;
            sectors = std::max(sectors, chs);

            bool int13Disk = false;
            if (Win9xInt13Usable()) {
                const TInt13Services& bios = Win9xInt13Services();
                const uint8_t drive = static_cast<uint8_t>(driveId);
                uint8_t parameters[DISK_EX_INT13_INFO_SIZE] = {};
                parameters[0] = DISK_EX_INT13_INFO_SIZE;  // the BIOS fills no more than the caller offers
                if (bios.Int13_CheckExtension(drive) && bios.Int13_GetDriveGeometryEx(drive, parameters) == 0) {
                    const TDISK_EX_INT13_INFO info = DecodeExInt13Info(parameters);
                    if (sectors <= info.ExSectorsPerDrive) {
                        int13Disk = true;
                        c = info.ExCylinders;
                        h = info.ExHeads;
                        spt = info.ExSectorsPerTrack;
                        sectors = info.ExSectorsPerDrive;
                    }
                }
            }
            if (!int13Disk) driveId = disk.DcbPosition;
            const uint64_t hs = uint64_t{h} * spt;
            if (hs != 0 && uint64_t{c} * hs != sectors) c = static_cast<uint32_t>(sectors / hs);

            TST_PhysicalDrive* d = NewStaticChild<TST_PhysicalDrive>(Drives);
            d->SectorSize = 512;
            d->DeviceSectorSize = 512;
            d->DriveId = driveId;
            d->Int13Disk = int13Disk;
            d->DCB = std::move(disk.Dcb);
            d->Name = disk.Name;
            d->LogicalLetters = disk.LogicalLetters;
            d->DynInfo.GotDynamicInfo = false;
            d->C = c;
            d->H = h;
            d->S = spt;
            d->SectCnt = static_cast<int64_t>(std::min<uint64_t>(sectors, INT64_MAX));
        } catch (const std::exception&) {
            // A device whose data cannot be read is left out.
        }
    }
}
