// The FAT boot-sector probe. The engine reads no FAT structures: a FAT
// volume found on the assembled volume only reports the area it occupies,
// so that the search for other file systems skips it.
#pragma once

#include <cstdint>

#include "ravelcore/FileSystemObject.h"

namespace ravelcore {

// FAT types of GetFatType.
inline constexpr int32_t FAT_TYPE_NONE = 0;
inline constexpr int32_t FAT_TYPE_12 = 1;
inline constexpr int32_t FAT_TYPE_16 = 2;
inline constexpr int32_t FAT_TYPE_32 = 3;

// The bytes of a boot sector that the probe reads.
inline constexpr uint32_t FAT_BOOT_SECTOR_SIZE = 512;

// Whether the buffer (at least 512 bytes) holds a FAT boot sector.
bool IsFatBootSector(const uint8_t* buffer, uint32_t size, uint32_t sectorSize);
// The FAT type by the count of data clusters (FAT12 up to 4,084, FAT32 above
// 65,524); false, type 0, for no boot sector or a geometry without data area.
bool GetFatType(const uint8_t* bootSector, int32_t& type);

class CFatFileSystem : public CFileSystemObject {
public:
    explicit CFatFileSystem(int32_t initialId = 0) { m_iFsId = initialId; }

    bool InitFromBootSector(uint64_t startSector, const uint8_t* bootSector, uint32_t size, uint32_t sectorSize);
    // The volume's extent, from the boot sector read at load.
    bool GetExtent(uint64_t& firstSector, uint64_t& length) override;
    // Takes the extent from the boot sector; adds no items and answers false.
    bool LoadFileSystem(uint64_t* position, const uint8_t* bootSector, uint32_t bufferSize,
                        uint32_t sectorSize) override;

    uint64_t m_iStartSector = 0;
    uint32_t m_iSectorSize = 0;
    uint32_t m_iSectorsPerCluster = 0;
    uint64_t m_iClusterCount = 0;
    uint64_t m_iTotalSectors = 0;
};

// Registers the FAT kind: type 2, its factory and the probe.
void RegisterFatFileSystem(CFileSystemKinds& kinds);

}  // namespace ravelcore
