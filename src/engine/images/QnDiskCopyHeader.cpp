// The disk-copy header sector and the sector mask.
#include <array>
#include <cstring>

#include "engine/images/QnDiskCopy.h"

namespace {

template <class T>
void Put(uint8_t* p, T v) {
    for (size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
}

template <class T>
T Get(const uint8_t* p) {
    uint64_t v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
    return static_cast<T>(v);
}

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
static_assert(ofsCompressedSectorData + DISK_COPY_COMPRESSED_DATA_SIZE == DISK_COPY_SECTOR_SIZE);

// The mask table: 128 words of a fixed xorshift sequence. The copying tool
// that writes disk copies uses the same table.
constexpr std::array<uint32_t, 128> MakeSectorMask() {
    std::array<uint32_t, 128> mask{};
    uint32_t x = 0x9E3779B9u;
    for (uint32_t& w : mask) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        w = x;
    }
    return mask;
}
constexpr std::array<uint32_t, 128> SectorMask = MakeSectorMask();

}  // namespace

void EncodeDiskCopyHeader(const TDiskCopyHeader& H, uint8_t (&B)[DISK_COPY_SECTOR_SIZE]) {
    std::memset(B, 0, sizeof B);
    std::memcpy(B + ofsHeaderGUID, H.HeaderGUID, 16);
    std::memcpy(B + ofsDiskCopyGUID, H.DiskCopyGUID, 16);
    Put(B + ofsVersion, H.Version);
    B[ofsComplete] = H.Complete;
    std::memcpy(B + ofsDiskFriendlyName, H.DiskFriendlyName, 64);
    Put(B + ofsDiskSectorsCount, H.DiskSectorsCount);
    Put(B + ofsDiskHeads, H.DiskHeads);
    Put(B + ofsDiskSectorsPerTrack, H.DiskSectorsPerTrack);
    Put(B + ofsStartSector, H.StartSector);
    Put(B + ofsSectorsCount, H.SectorsCount);
    Put(B + ofsCompressedSector, H.CompressedSector);
    Put(B + ofsCompressedSectorSize, H.CompressedSectorSize);
    std::memcpy(B + ofsCompressedSectorData, H.CompressedSectorData, DISK_COPY_COMPRESSED_DATA_SIZE);
}

TDiskCopyHeader DecodeDiskCopyHeader(const uint8_t (&B)[DISK_COPY_SECTOR_SIZE]) {
    TDiskCopyHeader H;
    std::memcpy(H.HeaderGUID, B + ofsHeaderGUID, 16);
    std::memcpy(H.DiskCopyGUID, B + ofsDiskCopyGUID, 16);
    H.Version = Get<uint16_t>(B + ofsVersion);
    H.Complete = B[ofsComplete];
    std::memcpy(H.DiskFriendlyName, B + ofsDiskFriendlyName, 64);
    H.DiskSectorsCount = Get<int64_t>(B + ofsDiskSectorsCount);
    H.DiskHeads = Get<uint32_t>(B + ofsDiskHeads);
    H.DiskSectorsPerTrack = Get<uint32_t>(B + ofsDiskSectorsPerTrack);
    H.StartSector = Get<int64_t>(B + ofsStartSector);
    H.SectorsCount = Get<int64_t>(B + ofsSectorsCount);
    H.CompressedSector = Get<int64_t>(B + ofsCompressedSector);
    H.CompressedSectorSize = Get<uint16_t>(B + ofsCompressedSectorSize);
    std::memcpy(H.CompressedSectorData, B + ofsCompressedSectorData, DISK_COPY_COMPRESSED_DATA_SIZE);
    return H;
}

bool IsDiskCopyHeaderValid(const TDiskCopyHeader& H) {
    if (std::memcmp(H.HeaderGUID, DiskCopyHeaderGUID, 16) != 0 || H.Version != DISK_COPY_VERSION) return false;
    // Negative counts would pass the sums below; they describe no copy.
    if (H.StartSector < 0 || H.SectorsCount < 0) return false;
    if (H.StartSector >= H.DiskSectorsCount || H.SectorsCount > H.DiskSectorsCount ||
        H.StartSector > H.DiskSectorsCount - H.SectorsCount)
        return false;
    if (H.CompressedSector >= 0 && H.CompressedSector >= H.SectorsCount) return false;
    // The stored bytes of the compressed sector must lie inside their field.
    if (H.CompressedSector >= 0 && H.CompressedSectorSize > DISK_COPY_COMPRESSED_DATA_SIZE) return false;
    return H.DiskSectorsPerTrack > 0 && H.DiskHeads > 0;
}

void UnmaskSector(void* Buffer) {
    auto* p = static_cast<uint8_t*>(Buffer);
    for (size_t i = 0; i < SectorMask.size(); ++i) {
        uint32_t w = 0;
        std::memcpy(&w, p + 4 * i, 4);
        w ^= SectorMask[i];
        std::memcpy(p + 4 * i, &w, 4);
    }
}
