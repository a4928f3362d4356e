// The FAT and MBR checks the scan, the lost-volume search, the drive tree and
// the FAT processor use to classify sectors, plus the FAT date, the long-name
// checksum and the priority between two entries that claim one cluster.
//
// Every check reads only the bytes of the structure it tests (512 bytes for a
// boot sector, FSInfo sector or partition table, 32 for a directory entry,
// Size for a directory sector) and never raises.
#pragma once

#include <cstdint>

#include "engine/fat/QnFATfsStructs.h"
#include "platform/Types.h"

// BytesPerSector is the device's sector size, SectorsCount its sector count.
bool IsFAT12BootRecordValid(const void* Sector, uint32_t BytesPerSector, int64_t SectorsCount);
bool IsFAT16BootRecordValid(const void* Sector, uint32_t BytesPerSector, int64_t SectorsCount);
bool IsFAT32BootRecordValid(const void* Sector, uint32_t BytesPerSector, int64_t SectorsCount);

// Both cluster hints must lie below Limit (the device's sector count).
bool IsFSInfoSectorValid(const void* Sector, int64_t Limit);

// An MBR or EBR read from absolute sector SectorNumber.
bool IsPartitionTableValid(const void* Sector, uint32_t SectorNumber, int64_t SectorsCount);

// FAT_ENTRY_VALID, FAT_ENTRY_EMPTY, FAT_ENTRY_LONG_NAME or FAT_ENTRY_INVALID.
// UnitSize divides the entry's Length; MaxUnits bounds that quotient and the
// first cluster.
int32_t CheckFATFileDescriptor(const void* Entry, bool CheckDates, bool CheckTimes, uint32_t UnitSize,
                               int64_t MaxUnits);

// A live volume-label entry that carries a first cluster (some formatters
// write one) and passes every other check of CheckFATFileDescriptor.
bool IsFATLabelWithCluster(const void* Entry, bool CheckDates, bool CheckTimes, uint32_t UnitSize, int64_t MaxUnits);

// Buffer holds Size div 32 entries.
bool IsFATFolderSector(const void* Buffer, bool CheckDates, bool CheckTimes, uint32_t Size, int64_t MaxUnits);

// Entry 0 is "." and entry 1 "..", both directories. Reads 64 bytes.
bool IsFATFolderFirstSector(const void* Buffer);

// Never fails: an impossible date gives 1980-01-01, an impossible time 00:00:00.
TDateTime FATDateTimeToDateTime(uint16_t Date, uint16_t Time);

// The long-name checksum over the 11 bytes of name and extension.
uint8_t FATShortNameCheckSum(const void* NameAndExt);

// True when Candidate should take a cluster that Owner holds.
bool IsFATFileDescriptorPreferred(const TFATFileDescriptor& Owner, const TFATFileDescriptor& Candidate);
