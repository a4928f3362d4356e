#include "ravelcore/NtfsFileSystem.h"

#include "platform/ByteOrder.h"

namespace ravelcore {

bool CNtfsFileSystem::GetClusterSize(uint32_t& bytes) const {
    const uint32_t size = uint32_t(LE16(m_oBootSector + 11)) * m_oBootSector[13];
    if (size == 0 || size > NTFS_MAX_CLUSTER_SIZE || size % NTFS_IO_SECTOR != 0) return false;
    bytes = size;
    return true;
}

bool CNtfsFileSystem::GetSectorsPerCluster(uint32_t& sectors) const {
    uint32_t size = 0;
    if (!GetClusterSize(size)) return false;
    sectors = size / NTFS_IO_SECTOR;
    return true;
}

uint64_t CNtfsFileSystem::GetClusterCount() const {
    uint32_t size = 0;
    if (!GetClusterSize(size)) return 0;
    const uint16_t bytesPerSector = LE16(m_oBootSector + 11);
    const uint64_t sectors = LE64(m_oBootSector + 0x28);
    const uint64_t perCluster = size / bytesPerSector;
    return sectors / perCluster;
}

}  // namespace ravelcore
