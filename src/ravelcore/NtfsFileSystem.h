// An NTFS volume on the assembled volume: the part of the reader that the
// NTFS library reads and never changes (the boot-sector copy, where the
// volume starts, its MFT), and the geometry derived from the boot sector.
#pragma once

#include <cstdint>

#include "ravelcore/FileSystemObject.h"
#include "ravelcore/NtfsMft.h"

namespace ravelcore {

inline constexpr uint32_t NTFS_BOOT_SECTOR_SIZE = 512;
// The largest cluster the library reads: 128 sectors of 512 bytes.
inline constexpr uint32_t NTFS_MAX_CLUSTER_SIZE = 65536;
// The sectors of the assembled volume.
inline constexpr uint32_t NTFS_IO_SECTOR = 512;

class CNtfsFileSystem : public CFileSystemObject {
public:
    explicit CNtfsFileSystem(int32_t initialId = 0) { m_iFsId = initialId; }

    // Bytes per sector (16-bit at 11) x sectors per cluster (8-bit at 13),
    // computed afresh. False for a cluster that is empty, above 64 KiB or
    // not a whole number of 512-byte sectors.
    bool GetClusterSize(uint32_t& bytes) const;
    // 512-byte sectors of one cluster, from GetClusterSize.
    bool GetSectorsPerCluster(uint32_t& sectors) const;
    // Whole clusters of the volume: its sector count (64-bit at 0x28) in
    // clusters; 0 without a cluster size.
    uint64_t GetClusterCount() const;

    uint8_t m_oBootSector[NTFS_BOOT_SECTOR_SIZE] = {};
    // The volume's first sector on the assembled volume; every sector the
    // library reads is relative to it.
    uint64_t m_iStartSector = 0;
    CNtfsMftFile m_oMftFile{this};
};

}  // namespace ravelcore
