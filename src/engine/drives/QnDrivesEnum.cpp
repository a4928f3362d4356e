// Physical-drive enumeration through the device-setup functions, with the
// capacity and serial-number queries it makes of each drive.
#include "engine/drives/QnDrivesEnum.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/base/QnByteOrder.h"
#include "engine/base/QnUtils.h"
#include "engine/base/SysStructs.h"
#include "engine/drives/QnDrivesInterface.h"
#include "platform/CodePages.h"
#include "platform/Files.h"

namespace {



// Finds the disks present through the device-setup functions, opens them for reading and records
// name, number, geometry, capacity, adapter properties and serial number. W2kXPHardwareEnum runs
// the loop and calls Scsi_ReadCapacity and GetDeviceSerialNumber on the open handle. Those send
// their requests through ScsiDataIn or directly, and pass the reply bytes to parsers that touch no
// device. A drive without a usable sector size and capacity is dropped and does not reach the
// Drives container.
std::string Text(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// The pass-through request: the 44-byte header, 24 sense bytes at 44, the
// data from 76.
constexpr uint32_t kSenseOffset = 44;
// The sense bytes end at 44 + 24 = 68, short of the data at 76, so the two areas do not overlap.
constexpr uint32_t kSenseLength = 24;
constexpr uint32_t kDataOffset = 76;

// Sends one data-in CDB; answers the data bytes that came back, -1 when the
// call failed or the device refused the command.
int64_t ScsiDataIn(THandle Device, const uint8_t* Cdb, uint8_t CdbLength, uint32_t TransferLength,
                   std::vector<uint8_t>& Request) {
    // Zeroes and resizes the buffer for this request. Callers reuse one vector, so a pointer into
    // an earlier reply is no longer valid after this call.
    Request.assign(kDataOffset + TransferLength, 0);
    SCSI_PASS_THROUGH spt{};
    spt.Length = sizeof(SCSI_PASS_THROUGH);
    spt.CdbLength = CdbLength;
    spt.SenseInfoLength = kSenseLength;
    spt.DataIn = SCSI_IOCTL_DATA_IN;
    spt.DataTransferLength = TransferLength;
    spt.TimeOutValue = 4;
    spt.DataBufferOffset = kDataOffset;
    spt.SenseInfoOffset = kSenseOffset;
    std::memcpy(spt.Cdb, Cdb, CdbLength);
    std::memcpy(Request.data(), &spt, sizeof spt);
    uint32_t returned = 0;
    // The same buffer serves as input and output, so the reply overwrites the request header,
    // including the status byte read below.
    if (!DeviceIoControl(Device, IOCTL_SCSI_PASS_THROUGH, Request.data(), static_cast<uint32_t>(Request.size()),
                         Request.data(), static_cast<uint32_t>(Request.size()), &returned)) {
        return -1;
    }
    // The call can succeed while the device itself refuses the command; a non-zero SCSI status,
    // such as 2 for CHECK CONDITION, shows that.
    if (Request[offsetof(SCSI_PASS_THROUGH, ScsiStatus)] != 0) return -1;
    // The count returned includes the 76 bytes ahead of the data: 84 means 8 data bytes. The
    // comparison keeps a shorter count from wrapping around in unsigned arithmetic.
    return returned > kDataOffset ? int64_t{returned} - kDataOffset : 0;
}

// The vendor-specific bytes of the INQUIRY fallback: letters, digits and
// blanks as themselves, other bytes as two hex digits.
std::string VendorBytesText(const uint8_t* p, size_t n) {
    while (n > 0 && p[n - 1] == 0) --n;
    // Trailing zero bytes are gone by now, but inner ones are kept as "00": the bytes 41 0F 00 00
    // become "A0F".
    static const char kHex[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = p[i];
        if (c == ' ' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            s += static_cast<char>(c);
        } else {
            s += kHex[c >> 4];
            s += kHex[c & 15];
        }
    }
    return s;
}

}  // namespace

// ---- reply parsers ----

void ParseReadCapacity10(const uint8_t* Data, uint64_t& LastBlock, uint32_t& BlockLength) {
    // The device reports the address of its last block, so the number of blocks is one more.
    LastBlock = BE32(Data);
    BlockLength = BE32(Data + 4);
}

bool ParseReadCapacity16(const uint8_t* Data, uint64_t& LastBlock, uint32_t& BlockLength) {
    LastBlock = BE64(Data);
    BlockLength = BE32(Data + 8);
    // With the top bit clear the address fits in a signed 64-bit sector number.
    return (LastBlock >> 63) == 0;
}

std::string SerialFromAtaIdentify(const uint8_t* Data, uint32_t Returned) {
    // Returned counts the 16 bytes of the output header before the data.
    if (Returned < 56) return {};
    std::string s(20, ' ');
    for (int i = 0; i < 10; ++i) {
        // The two characters of a word arrive swapped: the bytes "BA" become "AB". The last word
        // ends at Data[39], and 16 + 40 gives the minimum of 56 checked above.
        s[2 * i] = static_cast<char>(Data[20 + 2 * i + 1]);
        s[2 * i + 1] = static_cast<char>(Data[20 + 2 * i]);
    }
    return Trim(s);
}

std::string SerialFromInquiry(const uint8_t* Data, uint32_t Returned, std::string& Fallback) {
    Fallback.clear();
    // Byte 4 counts the bytes that follow it, so the device's own length must also reach byte 56,
    // the end of the 20-character serial at 36. When both tests pass, Fallback stays empty even if
    // the serial is blank.
    if (Returned >= 56 && uint32_t{Data[4]} + 4 >= 56) return Trim(Text(Data + 36, 20));
    if (Returned >= 16) {
        // Pieces are added as far as the reply reaches. Vendor "ATA", product "DISK" and revision
        // "1.0" give "__ATA_DISK_1.0", with any vendor-specific bytes after that.
        Fallback = "__" + Trim(Text(Data + 8, 8));
        if (Returned >= 32) Fallback += "_" + Trim(Text(Data + 16, 16));
        if (Returned >= 36) Fallback += "_" + Trim(Text(Data + 32, 4));
        if (Returned > 36) Fallback += "_" + VendorBytesText(Data + 36, std::min<uint32_t>(Returned - 36, 20));
    }
    return {};
}

std::string SerialFromInquiryPage80(const uint8_t* Data, uint32_t Returned) {
    if (Returned <= 4 || Data[1] != 0x80 || Data[2] != 0 || Data[3] <= 3) return {};
    if (Data[4] == 0x1F && Data[5] == 0 && Data[6] == 0 && Data[7] == 0) return {};
    // Takes the smaller of the page's stated length and what arrived: a length of 20 in a 14-byte
    // reply yields 10 characters.
    const uint32_t n = std::min<uint32_t>(Data[3], Returned - 4);
    return Trim(Text(Data + 4, n));
}

std::string SerialFromMediaSerial(const uint8_t* Data, uint32_t Returned) {
    if (Returned < 16) return {};
    const uint32_t length = LE32(Data);
    if (length == 0) return {};
    // The text starts after a 16-byte header, so a stated length of 20 in a 24-byte reply yields 8
    // characters.
    return Trim(Text(Data + 16, std::min<uint32_t>(length, Returned - 16)));
}

bool IsUsableSectorSize(uint64_t Size) { return Size >= 512 && Size <= 65536 && IsPowerOfTwo(Size); }

// ---- device routines ----

bool Scsi_ReadCapacity(THandle Device, uint64_t& LastBlock, uint32_t& BlockLength) {
    LastBlock = 0;
    BlockLength = 0;
    std::vector<uint8_t> req;
    const uint8_t cdb10[10] = {0x25};
    if (ScsiDataIn(Device, cdb10, 10, 8, req) < 8) return false;
    ParseReadCapacity10(req.data() + kDataOffset, LastBlock, BlockLength);
    // All ones in the 32-bit field means that the address does not fit, so the 16-byte command is
    // asked instead. Both of its results replace those of the short one.
    if (LastBlock == 0xFFFFFFFFu) {
        // SERVICE ACTION IN (16) with READ CAPACITY (16), allocation length 12.
        const uint8_t cdb16[16] = {0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 12, 0, 0};
        if (ScsiDataIn(Device, cdb16, 16, 12, req) < 12) return false;
        if (!ParseReadCapacity16(req.data() + kDataOffset, LastBlock, BlockLength)) return false;
    }
    // A last block of 0 counts as failure, which sends the caller to the drive geometry.
    return LastBlock > 0;
}

std::string AtaIdentifySerialNumber(THandle Device) {
    // The structure ends in a one-byte placeholder for data. This command sends none, so the input
    // is one byte shorter and the copy below stops before it.
    uint8_t in[sizeof(SENDCMDINPARAMS) - 1] = {};
    SENDCMDINPARAMS p{};
    p.cBufferSize = IDENTIFY_BUFFER_SIZE;
    p.bDriveNumber = 1;
    p.irDriveRegs.bSectorCountReg = 1;
    p.irDriveRegs.bSectorNumberReg = 1;
    p.irDriveRegs.bDriveHeadReg = static_cast<uint8_t>(0xA0 | ((p.bDriveNumber & 1) << 4));
    p.irDriveRegs.bCommandReg = ID_CMD;
    std::memcpy(in, &p, sizeof in);
    uint8_t out[528] = {};
    uint32_t returned = 0;
    if (!DeviceIoControl(Device, SMART_RCV_DRIVE_DATA, in, sizeof in, out, sizeof out, &returned)) return {};
    // The pointer skips the 16-byte output header while returned still counts it, as the parser
    // expects.
    return SerialFromAtaIdentify(out + 16, returned);
}

// Tries the standard INQUIRY data, then the unit serial number page, then the text built from
// vendor and product. The fallback has to wait in its own string because the second request
// overwrites req.
std::string ScsiInquirySerialNumber(THandle Device) {
    std::vector<uint8_t> req;
    std::string serial, fallback;
    const uint8_t inquiry[6] = {0x12, 0, 0, 0, 255, 0};
    const int64_t n = ScsiDataIn(Device, inquiry, 6, 255, req);
    if (n > 0) serial = SerialFromInquiry(req.data() + kDataOffset, static_cast<uint32_t>(n), fallback);
    if (serial.empty()) {
        // The second byte asks for a product data page and the third names page 80h; 0xC0 is the
        // 192 bytes passed as the transfer length.
        const uint8_t page80[6] = {0x12, 0x01, 0x80, 0x00, 0xC0, 0x00};
        const int64_t m = ScsiDataIn(Device, page80, 6, 192, req);
        if (m > 0) serial = SerialFromInquiryPage80(req.data() + kDataOffset, static_cast<uint32_t>(m));
    }
    if (serial.empty()) {
        // The separators are blanked for the test alone, so that a fallback made up of underscores
        // is not taken for a serial number.
        std::string blanks = fallback;
        std::replace(blanks.begin(), blanks.end(), '_', ' ');
        if (!Trim(blanks).empty()) serial = fallback;
    }
    return serial;
}

std::string GetDeviceSerialNumber(THandle Device) {
    std::string serial = Trim(AtaIdentifySerialNumber(Device));
    if (!serial.empty()) return serial;
    std::vector<uint8_t> out(1024, 0);
    uint32_t returned = 0;
    if (DeviceIoControl(Device, IOCTL_STORAGE_GET_MEDIA_SERIAL_NUMBER, nullptr, 0, out.data(),
                        static_cast<uint32_t>(out.size()), &returned)) {
        // A count below 16 is raised to the header size, which leaves the parser no text bytes and
        // so gives an empty serial.
        serial = SerialFromMediaSerial(out.data(), std::max<uint32_t>(returned, 16));
        if (!serial.empty()) return serial;
    }
    return Trim(ScsiInquirySerialNumber(Device));
}

// ---- the hardware enumeration ----

void TDrives::W2kXPHardwareEnum(TST_PhysicalDrives& Drives) {
    EnumLogWriteLn("W2k/XP enum...");
    if (!InitializeSetupApi()) {
        EnumLogWriteLn("W2k/XP enum done");
        return;
    }
    EnumLogWriteLn("SetupAPI loaded...");
    HDEVINFO set = SetupDiGetClassDevs(&GUID_DEVINTERFACE_DISK, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == nullptr) {
        EnumLogWriteLn("W2k/XP enum done");
        return;
    }
    for (uint32_t i = 0; i <= 40; ++i) {
        SP_DEVICE_INTERFACE_DATA ifData{};
        ifData.cbSize = sizeof ifData;
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_DISK, i, &ifData)) {
            // A single failing index is skipped; the walk ends early only when the system says
            // that there are no more items. At most 41 indexes are tried.
            if (GetLastError() == ERROR_NO_MORE_ITEMS) break;
            continue;
        }
        uint32_t needed = 0;
        // This call asks for the size and is meant to fail with ERROR_INSUFFICIENT_BUFFER. Success
        // or another error means that needed cannot be relied on, so the interface is passed over.
        if (SetupDiGetDeviceInterfaceDetail(set, &ifData, nullptr, 0, &needed, nullptr) ||
            GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
            continue;
        }
        std::vector<uint8_t> detailBytes(needed, 0);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(detailBytes.data());
        // The size of the fixed part, a 4-byte field and one path character, and not that of the
        // allocated buffer.
        detail->cbSize = 5;
        if (!SetupDiGetDeviceInterfaceDetail(set, &ifData, detail, needed, nullptr, nullptr)) continue;
        const std::string path(detail->DevicePath, strnlen(detail->DevicePath, needed - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath)));
        EnumLogWriteLn("Device: " + path);
        // Read access only: a source drive is never opened for writing.
        const THandle h = DeviceOpen(path, GENERIC_READ);
        if (h == INVALID_HANDLE_VALUE) continue;

        std::unique_ptr<TST_PhysicalDrive> drive = NewStatic<TST_PhysicalDrive>();
        drive->NTInterface = path;
        std::string name = "Disk " + std::to_string(i);
        SP_DEVINFO_DATA devInfo{};
        devInfo.cbSize = sizeof devInfo;
        if (SetupDiEnumDeviceInfo(set, i, &devInfo)) {
            uint32_t size = 0;
            if (!SetupDiGetDeviceRegistryProperty(set, &devInfo, SPDRP_FRIENDLYNAME, nullptr, nullptr, 0, &size) &&
                GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
                std::vector<uint8_t> buf(size_t{size} + 8, 0);
                uint32_t got = 0;
                if (SetupDiGetDeviceRegistryProperty(set, &devInfo, SPDRP_FRIENDLYNAME, nullptr, buf.data(),
                                                     static_cast<uint32_t>(buf.size()), &got)) {
                    name.assign(reinterpret_cast<const char*>(buf.data()), std::min<size_t>(got, buf.size()));
                }
            }
        }
        EnumLogWriteLn("Friendly name: " + name);
        drive->Name = name.substr(0, name.find('\0'));

        STORAGE_DEVICE_NUMBER number{};
        if (DeviceIoControl(h, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof number, nullptr) &&
            number.DeviceType == FILE_DEVICE_DISK) {
            drive->DriveId = number.DeviceNumber;
            drive->AltInterface = "\\\\.\\PhysicalDrive" + std::to_string(number.DeviceNumber);
        } else {
            drive->DriveId = 0xFFFFFFFFu;
        }
        EnumLogWriteLn("Device Number: " + std::to_string(drive->DriveId));
        EnumLogWriteLn("Alt Interface: " + drive->AltInterface);
        drive->DynInfo.GotDynamicInfo = false;

        DISK_GEOMETRY geometry{};
        if (!DeviceIoControl(h, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &geometry, sizeof geometry, nullptr)) {
            EnumLogWriteLn("Get drive geometry failed");
            geometry = DISK_GEOMETRY{0, FixedMedia, 16, 63, 512};
        }
        uint64_t lastBlock = 0;
        uint32_t blockLength = 0;
        bool keep = false;
        if (Scsi_ReadCapacity(h, lastBlock, blockLength)) {
            EnumLogWriteLn("Scsi_ReadCapacity ok");
            // A capacity reply with an unusable block length drops the drive; the geometry is
            // consulted only when the capacity query itself failed.
            if (IsUsableSectorSize(blockLength)) {
                const uint64_t capacity = lastBlock + 1;
                EnumLogWriteLn("Sector size: " + std::to_string(blockLength));
                drive->SectorSize = drive->DeviceSectorSize = static_cast<int32_t>(blockLength);
                if (geometry.TracksPerCylinder == 0 || geometry.SectorsPerTrack == 0) {
                    geometry.TracksPerCylinder = 16;
                    geometry.SectorsPerTrack = 63;
                }
                drive->H = geometry.TracksPerCylinder;
                drive->S = geometry.SectorsPerTrack;
                // A last block of 976773167 gives 976773168 sectors, and 16 * 63 = 1008 sectors
                // per cylinder make 969021 cylinders. Zero heads or sectors were replaced above to
                // avoid dividing by zero.
                drive->C = static_cast<uint32_t>(capacity / (uint64_t{drive->H} * drive->S));
                drive->SectCnt = static_cast<int64_t>(capacity);
                keep = true;
            }
        } else if (geometry.Cylinders > 0 && geometry.TracksPerCylinder != 0 && geometry.SectorsPerTrack != 0 &&
                   IsUsableSectorSize(geometry.BytesPerSector)) {
            drive->SectorSize = drive->DeviceSectorSize = static_cast<int32_t>(geometry.BytesPerSector);
            drive->H = geometry.TracksPerCylinder;
            drive->S = geometry.SectorsPerTrack;
            drive->C = static_cast<uint32_t>(geometry.Cylinders);
            drive->SectCnt = geometry.Cylinders * int64_t{drive->H} * drive->S;
            keep = true;
        }
        if (keep) {
            // Ownership passes to the tree here, so the code below uses d and no longer drive.
            TST_PhysicalDrive* d = AttachStatic(std::move(drive), Drives);
            std::vector<uint8_t> out(8192, 0);
            STORAGE_PROPERTY_QUERY query{StorageAdapterProperty, PropertyStandardQuery, {0}};
            d->ntAdapter_InfoOk = DeviceIoControl(h, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, out.data(),
                                                  static_cast<uint32_t>(out.size()), nullptr);
            if (d->ntAdapter_InfoOk) {
                STORAGE_ADAPTER_DESCRIPTOR adapter{};
                std::memcpy(&adapter, out.data(), sizeof adapter);
                d->ntAdapter_MaximumTransferLength = adapter.MaximumTransferLength;
                d->ntAdapter_AlignmentMask = adapter.AlignmentMask;
                d->ntAdapter_AdapterUsesPio = adapter.AdapterUsesPio != 0;
                d->ntAdapter_BusType = adapter.BusType;
            }
            // The buffer still holds the adapter reply, which must not be read as device data.
            std::fill(out.begin(), out.end(), 0);
            query.PropertyId = StorageDeviceProperty;
            d->ntDevice_RemovableMedia = false;
            if (DeviceIoControl(h, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, out.data(),
                                static_cast<uint32_t>(out.size()), nullptr)) {
                d->ntDevice_RemovableMedia = out[offsetof(STORAGE_DEVICE_DESCRIPTOR, RemovableMedia)] != 0;
            }
            d->SerialNumber = GetDeviceSerialNumber(h);
        }
        // Reached for kept and dropped drives alike, after the last query that needs the handle.
        DeviceClose(h);
    }
    SetupDiDestroyDeviceInfoList(set);
    EnumLogWriteLn("W2k/XP enum done");
}
