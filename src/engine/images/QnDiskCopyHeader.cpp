// The disk-copy header sector and the sector mask.
#include <array>
#include <cstring>

#include "engine/base/QnByteOrder.h"
#include "engine/images/QnDiskCopy.h"

namespace {

// Translates the disk-copy header between its 512-byte sector and TDiskCopyHeader, checks it, and
// masks sector data. The offsets describe a packed little-endian layout: the 64-byte name starts
// at 35, so the integers behind it lie at odd addresses and are moved by the byte-order helpers,
// not by a struct copy. Decoding does not judge the values; IsDiskCopyHeaderValid has to pass
// before they are used for sector arithmetic. The mask table is built at compile time and shared
// by masking and unmasking.
enum : size_t {
    ofsHeaderGUID = 0,
    ofsDiskCopyGUID = 16,
    ofsVersion = 32,
    ofsComplete = 34,
    ofsDiskFriendlyName = 35,
    ofsDiskSectorsCount = 99,
    ofsDiskHeads = 107,
    ofsDiskSectorsPerTrack = 111,
    ofsStartSector = 115,
    ofsSectorsCount = 123,
    ofsCompressedSector = 131,
    ofsCompressedSectorSize = 139,
    ofsCompressedSectorData = 141,
};
// 141 + 371 = 512: the compressed data fills the sector to its last byte, so a new field can only
// be gained by shrinking it.
static_assert(ofsCompressedSectorData + DISK_COPY_COMPRESSED_DATA_SIZE == DISK_COPY_SECTOR_SIZE);

// The mask table: 128 words of a fixed xorshift sequence. The copying tool
// that writes disk copies uses the same table.
constexpr std::array<uint32_t, 128> MakeSectorMask() {
    std::array<uint32_t, 128> mask{};
    // The start value must not be 0, since xorshift would then yield only zeros. Changing it or
    // the shifts makes existing copies unreadable.
    uint32_t x = 0x9E3779B9u;
    for (uint32_t& w : mask) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        w = x;
    }
    return mask;
}
// 128 words of 4 bytes cover one 512-byte sector exactly.
constexpr std::array<uint32_t, 128> SectorMask = MakeSectorMask();

}  // namespace

void EncodeDiskCopyHeader(const TDiskCopyHeader& H, uint8_t (&B)[DISK_COPY_SECTOR_SIZE]) {
    std::memset(B, 0, sizeof B);
    std::memcpy(B + ofsHeaderGUID, H.HeaderGUID, 16);
    std::memcpy(B + ofsDiskCopyGUID, H.DiskCopyGUID, 16);
    PutLEAs(B + ofsVersion, H.Version);
    B[ofsComplete] = H.Complete;
    // All 64 bytes are copied, so a name of full length is stored without a terminator.
    std::memcpy(B + ofsDiskFriendlyName, H.DiskFriendlyName, 64);
    PutLEAs(B + ofsDiskSectorsCount, H.DiskSectorsCount);
    PutLEAs(B + ofsDiskHeads, H.DiskHeads);
    PutLEAs(B + ofsDiskSectorsPerTrack, H.DiskSectorsPerTrack);
    PutLEAs(B + ofsStartSector, H.StartSector);
    PutLEAs(B + ofsSectorsCount, H.SectorsCount);
    PutLEAs(B + ofsCompressedSector, H.CompressedSector);
    PutLEAs(B + ofsCompressedSectorSize, H.CompressedSectorSize);
    std::memcpy(B + ofsCompressedSectorData, H.CompressedSectorData, DISK_COPY_COMPRESSED_DATA_SIZE);
}

// Accepts any sector content; the array reference makes the compiler insist on exactly 512 bytes.
TDiskCopyHeader DecodeDiskCopyHeader(const uint8_t (&B)[DISK_COPY_SECTOR_SIZE]) {
    TDiskCopyHeader H;
    std::memcpy(H.HeaderGUID, B + ofsHeaderGUID, 16);
    std::memcpy(H.DiskCopyGUID, B + ofsDiskCopyGUID, 16);
    H.Version = LEAs<uint16_t>(B + ofsVersion);
    H.Complete = B[ofsComplete];
    std::memcpy(H.DiskFriendlyName, B + ofsDiskFriendlyName, 64);
    H.DiskSectorsCount = LEAs<int64_t>(B + ofsDiskSectorsCount);
    H.DiskHeads = LEAs<uint32_t>(B + ofsDiskHeads);
    H.DiskSectorsPerTrack = LEAs<uint32_t>(B + ofsDiskSectorsPerTrack);
    H.StartSector = LEAs<int64_t>(B + ofsStartSector);
    H.SectorsCount = LEAs<int64_t>(B + ofsSectorsCount);
    H.CompressedSector = LEAs<int64_t>(B + ofsCompressedSector);
    H.CompressedSectorSize = LEAs<uint16_t>(B + ofsCompressedSectorSize);
    std::memcpy(H.CompressedSectorData, B + ofsCompressedSectorData, DISK_COPY_COMPRESSED_DATA_SIZE);
    return H;
}

bool IsDiskCopyHeaderValid(const TDiskCopyHeader& H) {
    if (std::memcmp(H.HeaderGUID, DiskCopyHeaderGUID, 16) != 0 || H.Version != DISK_COPY_VERSION) return false;
    // Negative counts would pass the sums below; they describe no copy.
    if (H.StartSector < 0 || H.SectorsCount < 0) return false;
    // The end of the run is tested by subtraction, because adding two large 64-bit values from the
    // disk could overflow. With 1000 disk sectors and a start of 900, a count of 100 passes (900 >
    // 900 is false) and 101 fails (900 > 899).
    if (H.StartSector >= H.DiskSectorsCount || H.SectorsCount > H.DiskSectorsCount ||
        H.StartSector > H.DiskSectorsCount - H.SectorsCount)
        return false;
    // The index counts from the start of the run, not of the disk. A negative value means that no
    // sector is compressed, and the size field is then not looked at.
    if (H.CompressedSector >= 0 && H.CompressedSector >= H.SectorsCount) return false;
    // The stored bytes of the compressed sector must lie inside their field.
    if (H.CompressedSector >= 0 && H.CompressedSectorSize > DISK_COPY_COMPRESSED_DATA_SIZE) return false;
    // Initialize divides by the product of these two.
    return H.DiskSectorsPerTrack > 0 && H.DiskHeads > 0;
}

void UnmaskSector(void* Buffer) {
    auto* p = static_cast<uint8_t*>(Buffer);
    for (size_t i = 0; i < SectorMask.size(); ++i) {
        // Working on little-endian words gives the same bytes on any host. Applying the same word
        // twice restores the data, as x ^ m ^ m is x.
        PutLE32(p + 4 * i, LE32(p + 4 * i) ^ SectorMask[i]);
    }
}
