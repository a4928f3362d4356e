// The disk-copy node of the drive tree: recognising a parent drive's header
// and answering the source disk's sectors from it.
#include "engine/images/QnDiskCopy.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "engine/base/QnByteOrder.h"
#include "engine/fat/QnFATfsChecks.h"

namespace {

// Presents a masked copy of a source disk, kept on a parent drive, as if it were that disk.
// Initialize decodes and checks the parent's sector 0 and fills the fields that ReadSectors
// depends on. ReadSectors maps source sectors to parent sectors, fills the parts that were not
// copied with zeros and takes one sector from the header if it is compressed there;
// TransferSectors does the reading and unmasking. The stream methods keep the description but not
// the link to the drives, so Initialize must run again after loading.
std::string TrimmedName(const char (&Name)[64]) {
    std::string s(Name, std::find(Name, Name + 64, '\0'));
    // Control characters count as blank too. The cast keeps bytes from 0x80 up, as in UTF-8 names,
    // from comparing as negative and being trimmed.
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    while (!s.empty() && blank(s.back())) s.pop_back();
    size_t i = 0;
    while (i < s.size() && blank(s[i])) ++i;
    // For a name made only of blanks, s is empty by now and i is 0, so the result is an empty
    // string.
    return s.substr(i);
}

}  // namespace

void TST_DiskCopy::SaveToStream(TStream& S) {
    // The order below is the stored layout; LoadFromStream has to follow it exactly.
    inherited::SaveToStream(S);
    StreamWriteString(S, FFriendlyName);
    StreamWriteInt64(S, FSectorsCount);
    StreamWriteInt64(S, FDataStartSector);
    StreamWriteInt64(S, FDataSectorsCount);
    StreamWriteInteger(S, FC);
    StreamWriteInteger(S, FH);
    StreamWriteInteger(S, FS);
    StreamWriteGUID(S, FDiskCopyGUID);
    StreamWriteBoolean(S, FParentDiskAssigned);
    StreamWriteInteger(S, FParentDiskIndex);
    StreamWriteBoolean(S, ValidMBR);
    StreamWriteInteger(S, Signature);
    StreamWriteDynamicInfo(S, DynInfo);
}

void TST_DiskCopy::LoadFromStream(TStream& S, const TOnGetClassVersion& OnGetVersion) {
    inherited::LoadFromStream(S, OnGetVersion);
    FFriendlyName = StreamReadString(S);
    FSectorsCount = StreamReadInt64(S);
    FDataStartSector = StreamReadInt64(S);
    FDataSectorsCount = StreamReadInt64(S);
    FC = StreamReadCardinal(S);
    FH = StreamReadCardinal(S);
    FS = StreamReadCardinal(S);
    FDiskCopyGUID = StreamReadGUID(S);
    FParentDiskAssigned = StreamReadBoolean(S);
    FParentDiskIndex = StreamReadInteger(S);
    ValidMBR = StreamReadBoolean(S);
    Signature = StreamReadCardinal(S);
    StreamReadDynamicInfo(S, DynInfo);
    // The drive pointer and the header are not stored. Clearing them makes ReadSectors answer
    // "Drive not found." even though FParentDiskAssigned may have been loaded as true.
    FDrives = nullptr;
    FHeader.reset();
    FHasCompressedSector = false;
    FUpperSector = 0;
}

bool TST_DiskCopy::Initialize(TDrives& Drives, int32_t DiskIndex) {
    if (!FHeader) FHeader = std::make_unique<TDiskCopyHeader>();
    FDrives = &Drives;
    // The header is one 512-byte sector: a drive with larger sectors holds no copy.
    if (Drives.GetSectorSize(DiskIndex) != DISK_COPY_SECTOR_SIZE) return false;
    uint8_t sector[DISK_COPY_SECTOR_SIZE];
    if (!Drives.ReadSectors(DiskIndex, 0, 1, sector)) return false;
    const TDiskCopyHeader h = DecodeDiskCopyHeader(sector);
    // Nothing is copied into the fields before this check, so the values used below are already
    // known to be in range.
    if (!IsDiskCopyHeaderValid(h)) return false;
    *FHeader = h;
    FFriendlyName = TrimmedName(h.DiskFriendlyName);
    FSectorsCount = h.DiskSectorsCount;
    FDataStartSector = h.StartSector;
    FDataSectorsCount = h.SectorsCount;
    FH = h.DiskHeads;
    FS = h.DiskSectorsPerTrack;
    // The check has ruled out zero heads and zero sectors per track. An incomplete last cylinder
    // is dropped: 1000000 sectors with 16 heads and 63 sectors per track give 992.
    FC = static_cast<uint32_t>(h.DiskSectorsCount / (int64_t{h.DiskHeads} * h.DiskSectorsPerTrack));
    FDiskCopyGUID = GUIDFromBytes(h.DiskCopyGUID);
    FHasCompressedSector = h.CompressedSector >= 0;
    // First source sector after the copied run. The sum cannot overflow, as the run is known to
    // end within the source disk.
    FUpperSector = h.StartSector + h.SectorsCount;
    // Must be set before the ReadSectors call below, which refuses to work without an assigned
    // parent.
    FParentDiskAssigned = true;
    FParentDiskIndex = DiskIndex;

    uint8_t mbr[DISK_COPY_SECTOR_SIZE];
    // Source sector 0, not the parent's own. When the copied run starts later, this succeeds with
    // zeros and Signature becomes 0.
    if (ReadSectors(0, 1, mbr, nullptr)) {
        ValidMBR = IsPartitionTableValid(mbr, 0, FSectorsCount);
        Signature = LE32(mbr + 0x1B8);
    } else {
        ValidMBR = false;
        Signature = 0;
    }
    return true;
}

bool TST_DiskCopy::Fail(const char* Message, int64_t Sector) {
    FLastReadError = Message;
    FLastReadErrorSector = Sector;
    return false;
}

// Buffer is a reference and ends up just behind the data on success, so ReadSectors can chain
// calls without tracking the position.
bool TST_DiskCopy::TransferSectors(uint32_t Count, uint8_t*& Buffer, int64_t ParentSector, bool* pCancel) {
    // The parent is read through 32-bit sector numbers.
    if (ParentSector < 0 || ParentSector + Count > (int64_t{1} << 32))
        return Fail("Read beyond end of drive.", ParentSector);
    // The copy keeps 512-byte sectors whatever the parent's size.
    if (!FDrives->ReadLowerSectors(FParentDiskIndex, static_cast<uint64_t>(ParentSector) * DISK_COPY_SECTOR_SIZE, Count,
                                   DISK_COPY_SECTOR_SIZE, Buffer, pCancel, static_cast<uint32_t>(ParentSector))) {
        FLastReadError = FDrives->LastReadError;
        FLastReadErrorSector = FDrives->LastReadErrorSector;
        return false;
    }
    for (uint32_t i = 0; i < Count; ++i) {
        UnmaskSector(Buffer);
        Buffer += DISK_COPY_SECTOR_SIZE;
    }
    return true;
}

bool TST_DiskCopy::ReadSectors(int64_t Sector, uint32_t Count, void* Buffer, bool* pCancel) {
    if (!FParentDiskAssigned || FDrives == nullptr || !FHeader) return Fail("Drive not found.", Sector);
    if (Sector < 0) return Fail("Read beyond end of drive.", Sector);
    auto* out = static_cast<uint8_t*>(Buffer);
    const int64_t end = Sector + Count;
    // The whole request lies before the copied run. No check against the disk's end is needed,
    // since a valid run starts inside the disk.
    if (end <= FDataStartSector) {
        std::memset(out, 0, size_t{Count} * DISK_COPY_SECTOR_SIZE);
        return true;
    }
    if (Sector >= FUpperSector) {
        if (end > FSectorsCount) return Fail("Read beyond end of drive.", Sector);
        std::memset(out, 0, size_t{Count} * DISK_COPY_SECTOR_SIZE);
        return true;
    }
    // A head before the copied run reads as zeros, a tail after it too.
    if (Sector < FDataStartSector) {
        const int64_t head = FDataStartSector - Sector;
        std::memset(out, 0, size_t(head) * DISK_COPY_SECTOR_SIZE);
        out += head * DISK_COPY_SECTOR_SIZE;
        Sector = FDataStartSector;
    }
    // A tail past the source disk's end is not there at all.
    if (end > FSectorsCount) return Fail("Read beyond end of drive.", FSectorsCount);
    // With a run from 100 up to 1100, a request for 20 sectors at 1090 has a tail of 10, leaves
    // count at 10 and starts at r = 990 within the run.
    const int64_t tail = std::max<int64_t>(end - FUpperSector, 0);
    uint32_t count = static_cast<uint32_t>(end - tail - Sector);
    const int64_t r = Sector - FDataStartSector;

    bool result = true;
    const int64_t c = FHeader->CompressedSector;
    // Copied sector r normally lies at parent sector r + 1, behind the header. This holds for all
    // sectors before the compressed one.
    if (!FHasCompressedSector || r + count <= c) {
        result = TransferSectors(count, out, r + 1, pCancel);
    } else if (r > c) {
        // Behind the compressed sector the parent holds one sector less, which cancels the
        // header's offset.
        result = TransferSectors(count, out, r, pCancel);
    } else {
        // The request includes the compressed sector. With c = 5, r = 3 and count = 4, parent
        // sectors 4 and 5 come first, then the header's data, then parent sector 6 for copied
        // sector 6.
        if (r < c) {
            const uint32_t before = static_cast<uint32_t>(c - r);
            if (!TransferSectors(before, out, r + 1, pCancel)) return false;
            count -= before;
        }
        uint8_t sector[DISK_COPY_SECTOR_SIZE];
        uLongf length = sizeof sector;
        // A result shorter than 512 bytes is refused as well, because the rest of the local buffer
        // would be undefined. The unpacked data is used as it is, without UnmaskSector.
        if (uncompress(sector, &length, FHeader->CompressedSectorData, FHeader->CompressedSectorSize) != Z_OK ||
            length != sizeof sector)
            return Fail("Cannot decompress sector.", c + FDataStartSector);
        std::memcpy(out, sector, sizeof sector);
        out += DISK_COPY_SECTOR_SIZE;
        --count;
        if (count > 0) result = TransferSectors(count, out, c + 1, pCancel);
    }
    // Relies on out having been moved past all copied data by the steps above.
    if (result && tail > 0) std::memset(out, 0, size_t(tail) * DISK_COPY_SECTOR_SIZE);
    return result;
}

void RegisterDiskImageServices();

void RegisterImagesClasses() {
    static std::once_flag once;
    // The flag covers only the class; RegisterDiskImageServices runs on each call.
    RegisterStaticClassesOnce(once, {&TST_DiskCopy::StaticClass()});
    RegisterDiskImageServices();
}
