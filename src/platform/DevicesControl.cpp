/*
 * Answers DeviceIoControl from the record kept behind an open handle; nothing here passes a
 * request on to a real disk. The entry point zeroes the returned count, looks the handle up, packs
 * the caller's buffers into one call record and lets a dispatcher choose a handler by control
 * code. A handler checks the buffers before it writes a record at fixed byte offsets, then leaves
 * through one of two helpers that set the last error. SCSI and ATA requests are emulated from the
 * same drive facts as the plain queries, so sizes and names agree between them. An I/O supervisor
 * handle bypasses the dispatch and goes to the installed function.
 */
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/ByteOrder.h"
#include "platform/Devices.h"
#include "platform/DevicesInternal.h"
#include "platform/Files.h"
#include "platform/Volumes.h"

using namespace qndev;

// ---------------------------------------------------------------------------
// Device control

namespace {

// The published control codes (the engine's SysStructs declares them with their records).
constexpr uint32_t kGetDriveGeometry = 0x00070000;
constexpr uint32_t kGetPartitionInfo = 0x00074004;
constexpr uint32_t kGetDriveGeometryEx = 0x000700A0;
constexpr uint32_t kGetLengthInfo = 0x0007405C;
constexpr uint32_t kSmartRcvDriveData = 0x0007C088;
constexpr uint32_t kScsiPassThrough = 0x0004D004;
constexpr uint32_t kStorageGetDeviceNumber = 0x002D1080;
constexpr uint32_t kStorageQueryProperty = 0x002D1400;
constexpr uint32_t kStorageGetMediaSerialNumber = 0x002D0C10;
constexpr uint32_t kVolumeGetVolumeDiskExtents = 0x00560000;

constexpr uint32_t kFileDeviceDisk = 7;
// This is the 32-bit layout of the request header: the data offset takes four bytes, so the
// command block starts at byte 28 and its 16 bytes end at 44.
constexpr uint32_t kSizeOfScsiPassThrough = 44;
constexpr uint32_t kSizeOfDeviceDescriptor = 40;
constexpr uint32_t kSizeOfAdapterDescriptor = 32;

// The buffers of one call, passed by reference through the handlers. The memory stays the
// caller's. In and Out may be the same block, so a handler that writes Out must first have taken
// what it needs from In.
struct TIoCall {
    uint8_t* In;
    uint32_t InSize;  // 0 when there is no buffer
    uint8_t* Out;
    uint32_t OutSize;
    uint32_t* Returned;
    uint32_t RawInSize;  // as the caller gave them (the 9x driver reads meaning into them)
    uint32_t RawOutSize;
};

// Lets a handler refuse in one return statement. The returned count is not touched: it is still 0
// from DeviceIoControl unless the handler stored a partial count first.
bool Fail(int code) {
    SetLastError(code);
    return false;
}

// Clears the last error as well, so that a code left by an earlier call is not taken for the
// outcome of this one.
bool Done(TIoCall& c, uint32_t bytes) {
    if (c.Returned) *c.Returned = bytes;
    SetLastError(0);
    return true;
}

// Fills the 24 bytes that both geometry codes share; the caller has checked the room. The values
// come from Drive, so a volume handle reports the geometry of its disk, not of the volume.
void PutGeometry(uint8_t* p, const TOpenDevice& dev) {
    const TDiskGeometryValues g = DeriveDiskGeometry(dev.Drive.SizeBytes, dev.Drive.SectorSize);
    PutLE64(p, static_cast<uint64_t>(g.Cylinders));
    PutLE32(p + 8, dev.Drive.Removable ? 11 : 12);  // RemovableMedia, FixedMedia
    PutLE32(p + 12, g.TracksPerCylinder);
    PutLE32(p + 16, g.SectorsPerTrack);
    PutLE32(p + 20, g.BytesPerSector);
}

// Builds the whole descriptor in a vector and copies as much as fits. A caller can therefore pass
// 8 bytes first, read the full size from the field at offset 4, and call again with a buffer that
// large.
bool QueryProperty(TIoCall& c, const TOpenDevice& dev) {
    if (!c.In || c.InSize < 8) return Fail(ERROR_INVALID_PARAMETER);
    const uint32_t propertyId = LE32(c.In), queryType = LE32(c.In + 4);
    // Tested before the query type, so asking whether an unknown property exists also fails.
    if (propertyId > 1) return Fail(ERROR_NOT_SUPPORTED);
    if (queryType == 1) return Done(c, 0);  // the property exists
    if (queryType != 0) return Fail(ERROR_INVALID_PARAMETER);
    if (!c.Out || c.OutSize < 8) return Fail(ERROR_INSUFFICIENT_BUFFER);
    const TPhysicalDriveInfo& d = dev.Drive;
    std::vector<uint8_t> rec;
    if (propertyId == 0) {
        rec.assign(kSizeOfDeviceDescriptor, 0);
        // Appends the text with a closing zero and stores where it begins, counted from the start
        // of the record. With vendor "ACME" the field at 12 gets 40, the text takes bytes 40 to
        // 44, and the model starts at 45. Empty text leaves its offset 0, meaning absent. The
        // insert may move the vector, so rec.data() is fetched anew for each store.
        auto addText = [&rec](const std::string& text, size_t field) {
            if (text.empty()) return;
            PutLE32(rec.data() + field, static_cast<uint32_t>(rec.size()));
            rec.insert(rec.end(), text.begin(), text.end());
            rec.push_back(0);
        };
        rec[8] = 0;  // direct-access device
        rec[10] = d.Removable ? 1 : 0;
        addText(d.Vendor, 12);
        addText(d.Model, 16);
        addText(d.Revision, 20);
        addText(d.Serial, 24);
        PutLE32(rec.data() + 28, d.BusType);
        // The version field carries the fixed size, 40, while the size field set after the
        // branches also counts the appended texts.
        PutLE32(rec.data(), kSizeOfDeviceDescriptor);
    } else {
        rec.assign(kSizeOfAdapterDescriptor, 0);
        PutLE32(rec.data(), kSizeOfAdapterDescriptor);
        PutLE32(rec.data() + 8, d.MaxTransferLength);
        // Page count for the largest transfer: a buffer that does not start on a page boundary
        // touches one page more. 0x20000 bytes give 32 + 1 = 33.
        PutLE32(rec.data() + 12, d.MaxTransferLength / 4096 + 1);
        PutLE32(rec.data() + 16, d.AlignmentMask);
        rec[23] = 1;  // accelerated transfer
        rec[24] = d.BusType;
    }
    PutLE32(rec.data() + 4, static_cast<uint32_t>(rec.size()));
    const uint32_t n = std::min<uint32_t>(c.OutSize, static_cast<uint32_t>(rec.size()));
    std::memcpy(c.Out, rec.data(), n);
    return Done(c, n);
}

// Writes text into a fixed blank-padded field.
void PutPadded(uint8_t* p, size_t width, const std::string& text) {
    // Blanks go in first, so short text stays padded and long text is cut at the width, with no
    // closing zero.
    std::memset(p, ' ', width);
    std::memcpy(p, text.data(), std::min(width, text.size()));
}

// Outcome of one emulated command: the data it returns or, when Good is false, the sense codes
// that ScsiPassThrough turns into a sense record.
struct TScsiResult {
    bool Good = true;
    uint8_t SenseKey = 0, Asc = 0;
    std::vector<uint8_t> Data;
};

TScsiResult CheckCondition(uint8_t key, uint8_t asc) {
    TScsiResult r;
    r.Good = false;
    r.SenseKey = key;
    r.Asc = asc;
    return r;
}

// Answers a command block from the drive facts alone. The pointer covers the 16 command bytes of
// the copied header, whatever cdbLength says. INQUIRY and READ CAPACITY (16) cut their data to the
// allocation length in the command; ScsiPassThrough then cuts it again to the transfer length.
TScsiResult RunScsiCommand(const TOpenDevice& dev, const uint8_t* cdb, uint8_t cdbLength) {
    const TPhysicalDriveInfo& d = dev.Drive;
    constexpr uint8_t kIllegalRequest = 5, kNotReady = 2;
    constexpr uint8_t kInvalidOpcode = 0x20, kInvalidField = 0x24, kMediumNotPresent = 0x3A;
    TScsiResult r;
    switch (cdb[0]) {
        case 0x12: {  // INQUIRY
            if (cdbLength < 6) return CheckCondition(kIllegalRequest, kInvalidField);
            const uint32_t alloc = BE16(cdb + 3);
            // This bit asks for a vital product data page. Only page 0x80, the unit serial number,
            // is answered, and only when the drive has a serial.
            if (cdb[1] & 1) {
                if (cdb[2] != 0x80 || d.Serial.empty()) return CheckCondition(kIllegalRequest, kInvalidField);
                // With the 4 header bytes the page stays within 255 bytes, and the length fits its
                // single byte.
                const std::string serial = d.Serial.substr(0, 251);
                r.Data.assign(4, 0);
                r.Data[1] = 0x80;
                r.Data[3] = static_cast<uint8_t>(serial.size());
                r.Data.insert(r.Data.end(), serial.begin(), serial.end());
            } else {
                if (cdb[2] != 0) return CheckCondition(kIllegalRequest, kInvalidField);
                r.Data.assign(96, 0);
                r.Data[1] = d.Removable ? 0x80 : 0;
                r.Data[2] = 0x05;  // SPC-3
                r.Data[3] = 0x02;  // response data format
                // The additional length counts the bytes that follow this one: 96 - 5 = 91.
                r.Data[4] = 96 - 5;
                PutPadded(&r.Data[8], 8, d.Vendor.empty() ? std::string("ATA") : d.Vendor);
                PutPadded(&r.Data[16], 16, d.Model);
                PutPadded(&r.Data[32], 4, d.Revision);
            }
            if (r.Data.size() > alloc) r.Data.resize(alloc);
            return r;
        }
        case 0x25: {  // READ CAPACITY (10)
            const int64_t sectors = d.SectorCount();
            if (sectors <= 0) return CheckCondition(kNotReady, kMediumNotPresent);
            r.Data.assign(8, 0);
            const uint64_t last = static_cast<uint64_t>(sectors - 1);
            // A last sector that does not fit is reported as 0xFFFFFFFF, which tells the caller to
            // ask with READ CAPACITY (16). With 512-byte sectors this happens from about 2 TiB.
            PutBE32(&r.Data[0], last > 0xFFFFFFFEull ? 0xFFFFFFFFu : static_cast<uint32_t>(last));
            PutBE32(&r.Data[4], d.SectorSize);
            return r;
        }
        case 0x9E: {  // SERVICE ACTION IN (16): READ CAPACITY (16)
            // Opcode 0x9E is shared by several commands; the low five bits of byte 1 choose one,
            // and 0x10 is the capacity query.
            if (cdbLength < 16 || (cdb[1] & 0x1F) != 0x10) return CheckCondition(kIllegalRequest, kInvalidField);
            const int64_t sectors = d.SectorCount();
            if (sectors <= 0) return CheckCondition(kNotReady, kMediumNotPresent);
            const uint32_t alloc = BE32(cdb + 10);
            r.Data.assign(32, 0);
            PutBE64(&r.Data[0], static_cast<uint64_t>(sectors - 1));
            PutBE32(&r.Data[8], d.SectorSize);
            // Finds the power of two that leads from logical to physical sector size. For 512 and
            // 4096 the loop accepts 1024, 2048 and 4096 and stops at 3; equal sizes give 0. The
            // field has four bits, hence the limit of 15.
            uint8_t exponent = 0;
            while (exponent < 15 && (uint64_t{d.SectorSize} << (exponent + 1)) <= d.PhysicalSectorSize) ++exponent;
            r.Data[13] = exponent;
            if (r.Data.size() > alloc) r.Data.resize(alloc);
            return r;
        }
        default: return CheckCondition(kIllegalRequest, kInvalidOpcode);
    }
}

// Data and sense bytes travel in the out buffer behind the header, at the offsets the header
// names. A command that the emulated drive refuses is still a successful control call: the caller
// has to look at the status in byte 2.
bool ScsiPassThrough(TIoCall& c, const TOpenDevice& dev) {
    if (dev.Kind != TDeviceKind::Disk) return Fail(ERROR_INVALID_FUNCTION);
    if (!c.In || c.InSize < kSizeOfScsiPassThrough || !c.Out || c.OutSize < kSizeOfScsiPassThrough)
        return Fail(ERROR_INVALID_PARAMETER);
    // The header is copied out first because Out may be the same memory as In and is overwritten
    // below.
    uint8_t req[kSizeOfScsiPassThrough];
    std::memcpy(req, c.In, sizeof req);
    const uint16_t length = LE16(req);
    const uint8_t cdbLength = req[6], senseLength = req[7], dataIn = req[8];
    const uint32_t transferLength = LE32(req + 12), dataOffset = LE32(req + 20), senseOffset = LE32(req + 24);
    if (length != kSizeOfScsiPassThrough || cdbLength < 1 || cdbLength > 16) return Fail(ERROR_INVALID_PARAMETER);
    const uint64_t outSize = c.OutSize;
    // The sum is taken in 64 bits: offset 0xFFFFFFF0 plus length 0x20 would wrap to 0x10 in 32
    // bits and pass the test. An offset whose length is 0 is not checked, as nothing is written
    // there. The sense area follows the same rule.
    if (transferLength > 0 && (dataOffset < kSizeOfScsiPassThrough || uint64_t{dataOffset} + transferLength > outSize))
        return Fail(ERROR_INVALID_PARAMETER);
    if (senseLength > 0 && (senseOffset < kSizeOfScsiPassThrough || uint64_t{senseOffset} + senseLength > outSize))
        return Fail(ERROR_INVALID_PARAMETER);
    std::memmove(c.Out, req, sizeof req);

    TScsiResult r = RunScsiCommand(dev, req + 28, cdbLength);
    // Direction 1 means data towards the caller. A command that produces data under another
    // direction becomes an illegal request with sense code 0x24.
    if (r.Good && !r.Data.empty() && dataIn != 1) r = CheckCondition(5, 0x24);  // nothing here takes data out
    uint32_t returned = kSizeOfScsiPassThrough;
    if (r.Good) {
        const uint32_t n = std::min<uint32_t>(transferLength, static_cast<uint32_t>(r.Data.size()));
        if (n) std::memcpy(c.Out + dataOffset, r.Data.data(), n);
        c.Out[2] = 0;  // GOOD
        c.Out[7] = 0;
        // The transfer length is replaced by the bytes really delivered, so a short answer can be
        // told from a full one.
        PutLE32(c.Out + 12, n);
        // The count runs from the start of the buffer to the end of the data: 36 bytes at offset
        // 80 give 116. Without data it stays 44, the header alone.
        if (n) returned = dataOffset + n;
    } else {
        // Fixed-format sense data. Byte 7 counts the 10 bytes after the first 8, which makes 18 in
        // all; a smaller sense area gets only the beginning.
        uint8_t sense[18] = {};
        sense[0] = 0x70;
        sense[2] = r.SenseKey;
        sense[7] = 10;
        sense[12] = r.Asc;
        const uint32_t n = std::min<uint32_t>(senseLength, sizeof sense);
        if (n) std::memcpy(c.Out + senseOffset, sense, n);
        c.Out[2] = 2;  // CHECK CONDITION
        c.Out[7] = static_cast<uint8_t>(n);
        PutLE32(c.Out + 12, 0);
        if (n) returned = senseOffset + n;
    }
    return Done(c, returned);
}

// ATA strings hold two characters a word, the first in the high byte.
void PutAtaString(uint8_t* identify, int firstWord, int words, const std::string& text) {
    // Cuts or blank-pads to the full field, then swaps each pair: "AB12" is stored as the bytes B,
    // A, 2, 1.
    std::string padded = text.substr(0, static_cast<size_t>(words) * 2);
    padded.resize(static_cast<size_t>(words) * 2, ' ');
    for (int i = 0; i < words; ++i) {
        identify[(firstWord + i) * 2] = static_cast<uint8_t>(padded[i * 2 + 1]);
        identify[(firstWord + i) * 2 + 1] = static_cast<uint8_t>(padded[i * 2]);
    }
}

// Builds an IDENTIFY DEVICE sector from the drive facts and returns it behind a 16-byte header.
// Volumes and drives on other buses are refused as if the code were unknown.
bool SmartReceive(TIoCall& c, const TOpenDevice& dev) {
    const TPhysicalDriveInfo& d = dev.Drive;
    if (dev.Kind != TDeviceKind::Disk || (d.BusType != QnBusTypeAta && d.BusType != QnBusTypeSata))
        return Fail(ERROR_INVALID_FUNCTION);
    if (!c.In || c.InSize < 32) return Fail(ERROR_INVALID_PARAMETER);
    if (c.In[10] != 0xEC) return Fail(ERROR_NOT_SUPPORTED);  // only IDENTIFY DEVICE
    if (!c.Out || c.OutSize < 16 + 512) return Fail(ERROR_INSUFFICIENT_BUFFER);
    uint8_t id[512] = {};
    auto word = [&id](int w, uint16_t v) { PutLE16(id + w * 2, v); };
    const uint64_t sectors = static_cast<uint64_t>(std::max<int64_t>(0, d.SectorCount()));
    word(0, d.Removable ? 0x0080 : 0x0040);
    // The old geometry is fixed at 16 heads and 63 sectors, 1008 sectors a cylinder, so the
    // cylinder count reaches its limit of 16383 at 16,514,064 sectors.
    const uint64_t chsCylinders = std::min<uint64_t>(16383, sectors / (16 * 63));
    word(1, static_cast<uint16_t>(chsCylinders));
    word(3, 16);
    word(6, 63);
    PutAtaString(id, 10, 10, d.Serial);
    PutAtaString(id, 23, 4, d.Revision);
    PutAtaString(id, 27, 20, d.Model);
    word(49, 0x0300);  // LBA and DMA
    // The 28-bit count stops at 0x0FFFFFFF; a larger drive shows its true size in words 100 to
    // 103, low word first.
    const uint32_t lba28 = static_cast<uint32_t>(std::min<uint64_t>(sectors, 0x0FFFFFFF));
    word(60, static_cast<uint16_t>(lba28));
    word(61, static_cast<uint16_t>(lba28 >> 16));
    word(83, 0x4400);  // 48-bit addressing supported
    word(86, 0x0400);
    for (int i = 0; i < 4; ++i) word(100 + i, static_cast<uint16_t>(sectors >> (16 * i)));
    // Bit 14 marks the word as valid. A drive with 512-byte logical and 4096-byte physical sectors
    // adds 0x2000 and the exponent 3, giving 0x6003.
    uint16_t w106 = 0x4000;
    uint8_t exponent = 0;
    while (exponent < 15 && (uint64_t{d.SectorSize} << (exponent + 1)) <= d.PhysicalSectorSize) ++exponent;
    if (exponent) w106 |= 0x2000 | exponent;
    if (d.SectorSize > 512) {
        w106 |= 0x1000;
        // Words 117 and 118 hold the logical sector size in 16-bit words, low half first: 4096
        // bytes become 2048.
        word(117, static_cast<uint16_t>(d.SectorSize / 2));
        word(118, static_cast<uint16_t>((d.SectorSize / 2) >> 16));
    }
    word(106, w106);
    std::memset(c.Out, 0, 16);
    PutLE32(c.Out, 512);
    std::memcpy(c.Out + 16, id, sizeof id);
    return Done(c, 16 + 512);
}

// Picks the handler for a code. On a volume, Length and DiskOffset describe the volume while Drive
// describes the disk below it, and a case must choose the right one.
bool Control(THandle device, const TOpenDevice& dev, uint32_t code, TIoCall& c) {
    if (dev.Kind == TDeviceKind::Iosrv) {
        const TIosrvDriver driver = CurrentIosrvDriver();
        if (!driver) return Fail(ERROR_INVALID_FUNCTION);
        // The driver gets the sizes exactly as the caller passed them, even with a nil buffer, and
        // its result goes back with no change to the last error here.
        return driver(code, c.In, c.RawInSize, c.Out, c.RawOutSize, c.Returned);
    }
    (void)device;
    const bool isVolume = dev.Kind == TDeviceKind::Volume;
    switch (code) {
        case kGetDriveGeometry:
            if (!c.Out || c.OutSize < 24) return Fail(ERROR_INSUFFICIENT_BUFFER);
            PutGeometry(c.Out, dev);
            return Done(c, 24);
        case kGetDriveGeometryEx:
            if (!c.Out || c.OutSize < 32) return Fail(ERROR_INSUFFICIENT_BUFFER);
            PutGeometry(c.Out, dev);
            PutLE64(c.Out + 24, static_cast<uint64_t>(dev.Drive.SizeBytes));
            return Done(c, 32);
        case kGetLengthInfo:
            if (!c.Out || c.OutSize < 8) return Fail(ERROR_INSUFFICIENT_BUFFER);
            PutLE64(c.Out, static_cast<uint64_t>(dev.Length));
            return Done(c, 8);
        case kStorageGetDeviceNumber:
            if (isVolume && !dev.OnDrive) return Fail(ERROR_INVALID_FUNCTION);
            if (!c.Out || c.OutSize < 12) return Fail(ERROR_INSUFFICIENT_BUFFER);
            PutLE32(c.Out, kFileDeviceDisk);
            PutLE32(c.Out + 4, dev.Drive.DriveNumber);
            PutLE32(c.Out + 8, isVolume ? dev.PartitionNumber : 0);
            return Done(c, 12);
        case kStorageQueryProperty: return QueryProperty(c, dev);
        case kScsiPassThrough: return ScsiPassThrough(c, dev);
        case kSmartRcvDriveData: return SmartReceive(c, dev);
        case kGetPartitionInfo: {
            if (!c.Out || c.OutSize < 32) return Fail(ERROR_INSUFFICIENT_BUFFER);
            std::memset(c.Out, 0, 32);
            const int64_t start = isVolume ? dev.DiskOffset : 0;
            PutLE64(c.Out, static_cast<uint64_t>(start));
            PutLE64(c.Out + 8, static_cast<uint64_t>(dev.Length));
            // The start counted in sectors, held to 32 bits: 1,048,576 bytes at 512 a sector give
            // 2048.
            PutLE32(c.Out + 16, static_cast<uint32_t>(std::min<int64_t>(start / dev.SectorSize, 0xFFFFFFFF)));
            PutLE32(c.Out + 20, isVolume ? dev.PartitionNumber : 0);
            c.Out[26] = isVolume ? 1 : 0;  // recognised partition
            return Done(c, 32);
        }
        case kVolumeGetVolumeDiskExtents:
            if (!isVolume || !dev.OnDrive) return Fail(ERROR_INVALID_FUNCTION);
            if (!c.Out || c.OutSize < 8) return Fail(ERROR_INSUFFICIENT_BUFFER);
            std::memset(c.Out, 0, std::min<uint32_t>(c.OutSize, 32));
            PutLE32(c.Out, 1);
            // The record is an 8-byte head and one 24-byte extent. A shorter buffer still learns
            // the number of extents and gets ERROR_MORE_DATA with a count of 8.
            if (c.OutSize < 32) {
                if (c.Returned) *c.Returned = 8;
                return Fail(ERROR_MORE_DATA);
            }
            PutLE32(c.Out + 8, dev.Drive.DriveNumber);
            PutLE64(c.Out + 16, static_cast<uint64_t>(dev.DiskOffset));
            PutLE64(c.Out + 24, static_cast<uint64_t>(dev.Length));
            return Done(c, 32);
        case kStorageGetMediaSerialNumber: {
            const std::string& serial = dev.Drive.MediaSerial;
            if (serial.empty()) return Fail(ERROR_NOT_SUPPORTED);
            if (!c.Out || c.OutSize < 16) return Fail(ERROR_INSUFFICIENT_BUFFER);
            std::memset(c.Out, 0, 16);
            PutLE32(c.Out, static_cast<uint32_t>(serial.size()));
            // The length is already in the header here, so a caller with only 16 bytes can size
            // its next call: a serial of 20 characters needs 36.
            if (c.OutSize < 16 + serial.size()) {
                if (c.Returned) *c.Returned = 16;
                return Fail(ERROR_MORE_DATA);
            }
            std::memcpy(c.Out + 16, serial.data(), serial.size());
            return Done(c, static_cast<uint32_t>(16 + serial.size()));
        }
        default: return Fail(ERROR_INVALID_FUNCTION);
    }
}

}  // namespace

bool DeviceIoControl(THandle device, uint32_t ioControlCode, void* inBuffer, uint32_t inBufferSize, void* outBuffer,
                     uint32_t outBufferSize, uint32_t* bytesReturned) {
    if (bytesReturned) *bytesReturned = 0;
    // The shared pointer keeps the record alive for the whole call. When it is nil, LookUp has
    // already set the last error.
    const auto dev = LookUp(device);
    if (!dev) return false;
    TIoCall c{static_cast<uint8_t*>(inBuffer), inBuffer ? inBufferSize : 0, static_cast<uint8_t*>(outBuffer),
              outBuffer ? outBufferSize : 0, bytesReturned, inBufferSize, outBufferSize};
    return Control(device, *dev, ioControlCode, c);
}
