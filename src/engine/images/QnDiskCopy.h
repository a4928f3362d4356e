// Disk copies: a source disk copied sector by sector onto another drive (the
// parent drive) behind a one-sector header, its sectors masked so that the
// parent does not look like the source. The engine recognises and reads
// them; it never writes them.
//
// Parent sector 0 holds the header; copied sector r (counted from the
// header's StartSector) lies in parent sector r + 1, except that one sector
// may be kept zlib-compressed in the header, and those after it then move
// down by one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/drives/QnDrivesInterface.h"

constexpr int32_t DISK_COPY_SECTOR_SIZE = 512;
constexpr uint16_t DISK_COPY_VERSION = 1;
constexpr int32_t DISK_COPY_COMPRESSED_DATA_SIZE = 371;
// {98161C0D-F525-D774-AE84-7508C8266ACD} in its memory layout.
constexpr uint8_t DiskCopyHeaderGUID[16] = {0x0D, 0x1C, 0x16, 0x98, 0x25, 0xF5, 0x74, 0xD7,
                                            0xAE, 0x84, 0x75, 0x08, 0xC8, 0x26, 0x6A, 0xCD};

struct TDiskCopyHeader {
    uint8_t HeaderGUID[16] = {};
    uint8_t DiskCopyGUID[16] = {};
    uint16_t Version = 0;
    uint8_t Complete = 0;
    char DiskFriendlyName[64] = {};
    int64_t DiskSectorsCount = 0;
    uint32_t DiskHeads = 0;
    uint32_t DiskSectorsPerTrack = 0;
    int64_t StartSector = 0;
    int64_t SectorsCount = 0;
    int64_t CompressedSector = -1;  // negative: none
    uint16_t CompressedSectorSize = 0;
    uint8_t CompressedSectorData[DISK_COPY_COMPRESSED_DATA_SIZE] = {};
};

void EncodeDiskCopyHeader(const TDiskCopyHeader& Header, uint8_t (&Bytes)[DISK_COPY_SECTOR_SIZE]);
TDiskCopyHeader DecodeDiskCopyHeader(const uint8_t (&Bytes)[DISK_COPY_SECTOR_SIZE]);
// Whether a parent drive's sector 0 is the header of a disk copy: the GUID,
// the version, a copied run inside the source disk, a compressed sector
// inside the run and a stored size that fits the field, a geometry.
bool IsDiskCopyHeaderValid(const TDiskCopyHeader& Header);

// XORs one 512-byte sector with the mask; masking and unmasking are the same.
void UnmaskSector(void* Buffer);

class TST_DiskCopy : public TAbstractDiskCopy {
    QN_STATIC_CLASS(TST_DiskCopy, TAbstractDiskCopy, CLSCD_DiskCopy, 0, "Copy of the disk.")
    void SaveToStream(TStream& Stream) override;
    // A loaded node reads nothing until Initialize ran on it again.
    void LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) override;

    // Reads and checks sector 0 of drive DiskIndex; false when it is not the
    // header of a disk copy.
    bool Initialize(TDrives& Drives, int32_t DiskIndex);
    // Count source sectors from Sector; never raises.
    bool ReadSectors(int64_t Sector, uint32_t Count, void* Buffer, bool* pCancel) override;

    std::string GetFriendlyName() const override { return FFriendlyName; }
    int64_t GetSectorsCount() const override { return FSectorsCount; }
    uint32_t GetH() const override { return FH; }
    uint32_t GetS() const override { return FS; }
    TGUID GetDiskCopyGUID() const override { return FDiskCopyGUID; }
    bool GetParentDiskAssigned() const override { return FParentDiskAssigned; }
    int32_t GetParentDiskIndex() const override { return FParentDiskIndex; }
    void SetInternalIndex(int32_t Value) override { InternalIndex = Value; }
    int64_t GetDataStartSector() const { return FDataStartSector; }
    int64_t GetDataSectorsCount() const { return FDataSectorsCount; }
    uint32_t GetC() const { return FC; }

    int32_t InternalIndex = -1;
    bool ValidMBR = false;
    uint32_t Signature = 0;
    TDynamicInfo DynInfo;

private:
    bool TransferSectors(uint32_t Count, uint8_t*& Buffer, int64_t ParentSector, bool* pCancel);
    bool Fail(const char* Message, int64_t Sector);

    std::unique_ptr<TDiskCopyHeader> FHeader;
    std::string FFriendlyName;
    int64_t FSectorsCount = 0;
    int64_t FDataStartSector = 0;
    int64_t FDataSectorsCount = 0;
    uint32_t FC = 0;
    uint32_t FH = 0;
    uint32_t FS = 0;
    TGUID FDiskCopyGUID;
    bool FParentDiskAssigned = false;
    int32_t FParentDiskIndex = -1;
    TDrives* FDrives = nullptr;
    bool FHasCompressedSector = false;
    int64_t FUpperSector = 0;
};

// The start-up call of this library: registers its persistent class
// (TST_DiskCopy) once and supplies the drive tree with the image readers and
// the disk-copy detection (TDiskImageServices).
void RegisterImagesClasses();
