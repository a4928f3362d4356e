/*
 * Recognises a FAT volume from its boot sector alone and records which sectors it covers. The
 * probe tests signature, jump, geometry and label text, and then needs GetFatType to find room for
 * a data area. A load runs that same probe through InitFromBootSector, which fills the extent;
 * until one succeeds, GetExtent answers true with zeros.
 */
#include "ravelcore/FatFileSystem.h"

#include <cstring>

#include "platform/ByteOrder.h"

namespace ravelcore {

namespace {

uint16_t U16(const uint8_t* p, size_t at) { return LE16(p + at); }
uint32_t U32(const uint8_t* p, size_t at) { return LE32(p + at); }

// v & (v - 1) clears the lowest set bit, so only a single-bit value gives 0. Zero would pass that
// test too; the lower bound, at least 1 in both calls, keeps it out.
bool IsPowerOfTwoIn(uint32_t v, uint32_t low, uint32_t high) {
    return v >= low && v <= high && (v & (v - 1)) == 0;
}

// The 16-bit total sectors, or the 32-bit one when that is 0.
uint32_t TotalSectors(const uint8_t* boot) {
    const uint16_t small = U16(boot, 0x13);
    return small != 0 ? small : U32(boot, 0x20);
}

}  // namespace

bool GetFatType(const uint8_t* boot, int32_t& type) {
    type = FAT_TYPE_NONE;
    if (!boot) return false;
    const uint32_t bytesPerSector = U16(boot, 0x0B);
    const uint32_t sectorsPerCluster = boot[0x0D];
    if (bytesPerSector == 0 || sectorsPerCluster == 0) return false;
    // Root entries take 32 bytes each, rounded up to whole sectors: 224 entries in 512-byte
    // sectors fill 14.
    const uint64_t rootSectors = (uint64_t(U16(boot, 0x11)) * 32 + bytesPerSector - 1) / bytesPerSector;
    const uint16_t fat16 = U16(boot, 0x16);
    const uint64_t fatSize = fat16 != 0 ? fat16 : U32(boot, 0x24);
    const uint64_t overhead = U16(boot, 0x0E) + uint64_t(boot[0x10]) * fatSize + rootSectors;
    const uint64_t total = TotalSectors(boot);
    // Must come before the subtraction, which is unsigned and would wrap to a huge cluster count.
    if (overhead > total) return false;  // no data area: not a volume
    // For 2,880 sectors with 1 reserved, two FATs of 9 and 14 root sectors, overhead is 33; at one
    // sector per cluster that leaves 2,847 clusters, so FAT12.
    const uint64_t clusters = (total - overhead) / sectorsPerCluster;
    type = clusters <= 4084 ? FAT_TYPE_12 : clusters <= 65524 ? FAT_TYPE_16 : FAT_TYPE_32;
    return true;
}

bool IsFatBootSector(const uint8_t* b, uint32_t size, uint32_t sectorSize) {
    if (sectorSize < 512) return false;
    if (!b || size < FAT_BOOT_SECTOR_SIZE) return false;  // every field below lies in the first 512 bytes
    if (U16(b, 0x1FE) != 0xAA55) return false;
    if (!(b[0] == 0xE9 || (b[0] == 0xEB && b[2] == 0x90))) return false;
    for (size_t i = 3; i <= 10; ++i)
        if (b[i] >= 0x80) return false;
    if (!IsPowerOfTwoIn(U16(b, 0x0B), 512, 4096)) return false;
    if (!IsPowerOfTwoIn(b[0x0D], 1, 128)) return false;
    if (b[0x10] != 2) return false;
    if (U16(b, 0x13) == 0 && U32(b, 0x20) == 0) return false;
    if (!(b[0x15] == 0xF0 || b[0x15] >= 0xF8)) return false;
    if (std::memcmp(b + 0x36, "FAT12   ", 8) != 0 && std::memcmp(b + 0x36, "FAT16   ", 8) != 0 &&
        std::memcmp(b + 0x36, "FAT     ", 8) != 0 && std::memcmp(b + 0x52, "FAT32   ", 8) != 0)
        return false;
    int32_t type = FAT_TYPE_NONE;
    return GetFatType(b, type);
}

bool CFatFileSystem::InitFromBootSector(uint64_t startSector, const uint8_t* boot, uint32_t size,
                                        uint32_t sectorSize) {
    if (!IsFatBootSector(boot, size, sectorSize)) return false;
    m_iTotalSectors = TotalSectors(boot);
    m_iStartSector = startSector;
    m_iSectorSize = sectorSize;
    m_iSectorsPerCluster = boot[0x0D];
    m_iClusterCount = m_iTotalSectors / m_iSectorsPerCluster + 2;
    return true;
}

bool CFatFileSystem::GetExtent(uint64_t& firstSector, uint64_t& length) {
    firstSector = m_iStartSector;
    length = m_iTotalSectors;
    return true;
}

bool CFatFileSystem::LoadFileSystem(uint64_t* position, const uint8_t* bootSector, uint32_t bufferSize,
                                    uint32_t sectorSize) {
    // The probe's result is dropped: when it fails, the members keep their earlier values, and the
    // answer is false either way.
    if (position) InitFromBootSector(*position, bootSector, bufferSize, sectorSize);
    return false;
}

void RegisterFatFileSystem(CFileSystemKinds& kinds) {
    kinds.Register({FS_TYPE_FAT, [](int32_t id) { return std::make_unique<CFatFileSystem>(id); }, IsFatBootSector});
}

}  // namespace ravelcore
