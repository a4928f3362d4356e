// The disk stream over one item of the device index, and the sector read
// over any 64-bit stream that the scan and the file-system code use.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/drives/QnDrivesInterface.h"
#include "engine/drives/QnDrivesReadInternal.h"

using namespace qndrivesread;

// A stream made with null Drives never registers, and its reads return 0.
TDiskStream::TDiskStream(TDrives* Drives, int32_t DiskIndex) : FDiskIndex(DiskIndex), FDrives(Drives) {
    if (Drives == nullptr) return;
    const int32_t bps = Drives->GetSectorSize(DiskIndex);
    FBytesPerSector = uint32_t(std::max(bps, 0));
    // The product is formed in 128 bits, so a byte size beyond INT64_MAX is detected instead of
    // wrapping; such a disk gets size 0 and every read on it returns 0.
    const __int128 size = static_cast<__int128>(std::max<int64_t>(Drives->GetSectorsCount(DiskIndex), 0)) * bps;
    FSize = size > INT64_MAX ? 0 : int64_t(size);
    Drives->AddStream(this);
}

TDiskStream::~TDiskStream() {
    if (FDrives != nullptr) FDrives->ReleaseStream(this);
}

// Reads from FOffset, cut short at the end of the disk. Aligned requests go straight into Buffer;
// others are split into a head, whole sectors and a tail. With 512-byte sectors, offset 700 and
// Count 1000 give 324 bytes from sector 1 (starting at byte 188), all of sector 2, then 164 bytes
// of sector 3. If any part fails the result is 0 and FOffset stays put, though Buffer may already
// be partly filled.
int64_t TDiskStream::Read64(void* Buffer, int64_t Count) {
    const int64_t b = FBytesPerSector;
    if (FDrives == nullptr || b == 0) return 0;
    Count = std::min(Count, FSize - FOffset);
    if (Count <= 0) return 0;
    auto* out = static_cast<uint8_t*>(Buffer);
    // Sector numbers of this path are 32-bit: a position beyond them reads
    // nothing rather than another sector.
    auto read = [&](int64_t Sector, int64_t Sectors, void* To) {
        uint32_t zeroed = 0;
        const bool ok = Fits32(Sector, uint64_t(Sectors)) &&
                        FDrives->ReadSectors(FDiskIndex, uint32_t(Sector), uint32_t(Sectors), To, pCancel, &zeroed);
        // Added even when the read fails, because ReadSectors below works from the growth of this
        // total.
        FZeroFilled += zeroed;
        return ok;
    };

    if (FOffset % b == 0 && Count % b == 0) {
        if (!read(FOffset / b, Count / b, out)) return 0;
    } else {
        std::vector<uint8_t> sector(static_cast<size_t>(b));
        int64_t s = FOffset / b;
        int64_t done = 0;
        int64_t left = Count;
        if (const int64_t in = FOffset % b; in != 0) {
            if (!read(s, 1, sector.data())) return 0;
            const int64_t n = std::min(b - in, left);
            std::memcpy(out, sector.data() + in, size_t(n));
            done += n;
            left -= n;
            ++s;
        }
        if (left >= b) {
            const int64_t m = left / b;
            if (!read(s, m, out + done)) return 0;
            done += m * b;
            left -= m * b;
            s += m;
        }
        if (left > 0) {
            if (!read(s, 1, sector.data())) return 0;
            std::memcpy(out + done, sector.data(), size_t(left));
        }
    }
    FOffset += Count;
    return Count;
}

// Out-of-range moves are clamped to the disk or ignored, and the resulting position is returned,
// so a caller detects a refused seek by comparing it with what it asked for.
int64_t TDiskStream::Seek64(int64_t Offset, uint16_t Origin) {
    switch (Origin) {
        case soFromBeginning:
            if (Offset >= 0) FOffset = std::min(Offset, FSize);
            break;
        case soFromCurrent:
            if (Offset > 0) {
                // Compared against the room left, since FOffset + Offset could overflow for a
                // large Offset.
                FOffset = Offset > FSize - FOffset ? FSize : FOffset + Offset;
            } else {
                FOffset = Offset < -FOffset ? 0 : FOffset + Offset;
            }
            break;
        case soFromEnd:
            if (Offset <= 0) FOffset = Offset < -FSize ? 0 : FSize + Offset;
            break;
        default: break;
    }
    return FOffset;
}

int64_t TDiskStream::Write64(const void*, int64_t) { return 0; }

// Returns how many sectors were filled with zeros; 0 also comes back when the arguments are
// unusable.
uint32_t ReadSectors(TStream64& DiskStream, uint32_t Sector, int32_t BytesPerSector, int32_t Count, void* pBuffer,
                     int32_t BadSectReadRepeat, bool* pCancel) {
    if (BytesPerSector <= 0 || Count <= 0 || pBuffer == nullptr) return 0;
    auto* disk = dynamic_cast<TDiskStream*>(&DiskStream);
    // Puts the stream's own cancel flag back on every way out, exceptions included, so the
    // caller's pointer does not outlive this call.
    struct TCancelRestore {
        TDiskStream* Disk;
        bool* Saved;
        ~TCancelRestore() {
            if (Disk != nullptr) Disk->pCancel = Saved;
        }
    } restore{disk, disk != nullptr ? disk->pCancel : nullptr};
    if (disk != nullptr && pCancel != nullptr) disk->pCancel = pCancel;
    auto cancelled = [&] { return disk != nullptr && disk->pCancel != nullptr && *disk->pCancel; };

    const int64_t size = BytesPerSector;
    auto read = [&](uint64_t First, uint32_t N, void* Out) {
        const int64_t position = int64_t(First) * size, bytes = int64_t(N) * size;
        // A seek past the end is clamped and so fails the comparison, and a short read counts as a
        // failure too.
        return DiskStream.Seek64(position, soFromBeginning) == position && DiskStream.Read64(Out, bytes) == bytes;
    };
    // Sectors the drive tree itself gave as zeros count with those given up
    // here.
    const int64_t before = disk != nullptr ? disk->GetZeroFilledSectors() : 0;
    const uint32_t zeroed = ReadSectorsWithZeroFill(read, Sector, uint32_t(Count), uint32_t(BytesPerSector),
                                                    pBuffer, BadSectReadRepeat, cancelled);
    return zeroed + (disk != nullptr ? uint32_t(disk->GetZeroFilledSectors() - before) : 0);
}
