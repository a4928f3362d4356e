// An NTFS volume on the assembled volume: the reader that the search creates
// when the boot-sector probe accepts a position. Loading walks the MFT record
// by record and hands every file and folder to the item store; afterwards an
// item's data is read and saved through its record. The RAID detection test
// samples the MFT of a candidate layout. To the NTFS library the reader is
// the volume: it reads the boot-sector copy, where the volume starts and the
// MFT from it and never changes them.
#pragma once

#include <cstdint>
#include <shared_mutex>

#include "ravelcore/FileSystemObject.h"
#include "ravelcore/NtfsMft.h"

namespace ravelcore {

class CNtfsFile;

inline constexpr uint32_t NTFS_BOOT_SECTOR_SIZE = 512;
// The largest cluster the library reads: 128 sectors of 512 bytes.
inline constexpr uint32_t NTFS_MAX_CLUSTER_SIZE = 65536;
// The sectors of the assembled volume.
inline constexpr uint32_t NTFS_IO_SECTOR = 512;

// Status codes of SaveFile.
inline constexpr int32_t NTFS_SAVE_WRITTEN = 5;
inline constexpr int32_t NTFS_SAVE_NO_MFT = 6;
inline constexpr int32_t NTFS_SAVE_INCOMPLETE = 8;

// The walk sends its status once per this many records, and at the last one.
inline constexpr uint32_t NTFS_STATUS_EVERY = 64;

// Whether the first sector at a search position starts an NTFS volume: the
// jump, the bytes per sector (equal to sectorSize, and 512 or 2048), "NTFS",
// the signature, sectors per cluster a power of two up to 128, and no more
// than three of the FAT-era oddities.
bool IsNtfsBootSector(const uint8_t* buffer, uint32_t size, uint32_t sectorSize);

class CNtfsFileSystem : public CFileSystemObject {
public:
    explicit CNtfsFileSystem(int32_t initialId = 0);
    ~CNtfsFileSystem() override;

    void SetType(int32_t type) override;
    bool GetExtent(uint64_t& firstSector, uint64_t& length) override;
    // Adds the file system's folders and every record that loads; false for
    // a refused boot sector (nothing added) or an MFT that does not set up.
    bool LoadFileSystem(uint64_t* position, const uint8_t* bootSector, uint32_t bufferSize,
                        uint32_t sectorSize) override;
    // The range of the record's first data stream; 0 when it was read, 1
    // when the record does not load or the range does not read whole.
    int32_t ReadFileData(uint64_t itemIndex, uint32_t objectId, uint64_t offset, uint64_t count,
                         void* buffer) override;
    // The item's streams below target; 1 with status 5 when all were
    // written, else 0 with status 6 or 8.
    int32_t SaveFile(CFileObject item, WideString target, int32_t* status) override;
    // Counts the sampled MFT records that load and those that do not; the
    // texts (255 bytes each) get the counts, or "Failed". Always true.
    bool Test(int32_t depth, uint64_t startSector, const uint8_t* bootSector, char* goodText, int32_t* goodCount,
              char* badText, int32_t* badCount) override;
    // How many of the volume's far structures read as they should: the
    // boot sector's copy, the MFT mirror, the folder indexes of the first
    // records (one for each, plus its children).
    int32_t CheckStructures(int32_t depth, uint64_t startSector, const uint8_t* bootSector) override;

    // Builds the item of one loaded record and gives it to the store (not
    // the volume's metadata files, the root itself or a nameless record);
    // allocated is what its data streams occupy.
    bool AddFileItem(const CNtfsFile& file, uint64_t& allocated);
    bool SaveFileStreams(const tag_fsobjectinfo& info, const WideString& path, int32_t* status);

    // Bytes per sector (16-bit at 11) x sectors per cluster (8-bit at 13),
    // computed afresh. False for a cluster that is empty, above 64 KiB or
    // not a whole number of 512-byte sectors.
    bool GetClusterSize(uint32_t& bytes) const;
    // 512-byte sectors of one cluster, from GetClusterSize.
    bool GetSectorsPerCluster(uint32_t& sectors) const;
    // Whole clusters of the volume: its sector count (64-bit at 0x28) in
    // clusters; 0 without a cluster size.
    uint64_t GetClusterCount() const;

    uint64_t m_iProgressMax = 0;
    uint64_t m_iProgressPos = 0;
    // The volume's first sector on the assembled volume; every sector the
    // library reads is relative to it.
    uint64_t m_iStartSector = 0;
    uint64_t m_iTotalSectors = 0;
    uint32_t m_iSectorSize = 0;
    CNtfsMftFile m_oMftFile{this};
    uint32_t m_iMftRecordCount = 0;
    uint8_t m_oBootSector[NTFS_BOOT_SECTOR_SIZE] = {};

private:
    // Reads and saves may run on other threads while a load ends: they hold
    // the lock shared, and the MFT is set up or let go only under it held
    // exclusively.
    bool UseMft(std::shared_lock<std::shared_mutex>& held);
    // The records the volume can hold, from its sector count and the part of
    // the assembled volume from the start sector on.
    uint64_t VolumeRecordLimit(uint64_t sectors) const;
    // The boot sector taken and the MFT set up for a test, record 0 loaded
    // into mft: 0, else 1 (no NTFS boot sector), 2 (no MFT) or 3 (record 0
    // does not load), each logged.
    int32_t PrepareTest(int32_t depth, uint64_t startSector, const uint8_t* bootSector, CNtfsFile& mft);

    std::shared_mutex m_mftLock;
};

// Registers the NTFS kind: type 5, its factory and the probe.
void RegisterNtfsFileSystem(CFileSystemKinds& kinds);

}  // namespace ravelcore
