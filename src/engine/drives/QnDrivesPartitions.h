// Walkers of the partition maps (MBR with its extended boot records, GPT,
// Apple partition map) over a disk seen as numbered logical sectors. They
// report every partition they accept and write the enumeration-log lines of
// the walk; what becomes a volume is decided by the caller. Every field of
// the maps is checked before it steers a read.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/drives/QnDrivesInterface.h"

// Reads logical sector Sector (SectorSize bytes) into Buffer.
using TSectorReader = std::function<bool(int64_t Sector, void* Buffer)>;
using TEnumLogWriter = std::function<void(const std::string& Line)>;

struct TPartitionDisk {
    int32_t Index = 0;  // device-index position, for the log
    uint32_t SectorSize = 512;
    int64_t SectorsCount = 0;
    TSectorReader Read;
    TEnumLogWriter Log;
};

struct TPartitionRecord {
    int64_t Start = 0;  // logical sectors of the disk
    int64_t Count = 0;
    int32_t RecordNo = 0;  // 0 for a disk without a partition table
    uint8_t Type = 0;      // MBR partition type; 0 for the other maps
    TSLPartitionScheme Scheme = psUnknown;
};
// Answers whether the partition became a volume.
using TOnPartition = std::function<bool(const TPartitionRecord& Partition)>;

// How many tables one extended chain may hold before its walk stops.
constexpr int32_t MBR_MAX_TABLES = 1024;

// Types that never hold a volume of their own (dynamic disk, GPT protective ...).
bool IsMBRTypeExcluded(uint8_t Type);
// The MBR at sector 0 and its extended chain; a disk without a table is
// offered whole (scheme psUnknown). Answers whether sector 0 held a valid
// table, or for a disk without one whether the whole disk became a volume.
bool WalkMBRPartitions(const TPartitionDisk& Disk, const TOnPartition& OnPartition);

struct TGPTHeaderInfo {
    int64_t HeaderLBA = 0;
    int64_t EntryLBA = 0;
    uint32_t EntriesCount = 0;
    TGUID DiskGUID;
};
// Checks a GPT header sector; Info is filled only when it holds.
bool ParseGPTHeader(const void* Sector, uint32_t SectorSize, int64_t SectorsCount, TGPTHeaderInfo& Info);
// The primary header at sector 1, else the backup at the last sector.
bool FindGPTHeader(const TPartitionDisk& Disk, TGPTHeaderInfo& Info);
void WalkGPTEntries(const TPartitionDisk& Disk, const TGPTHeaderInfo& Header, const TOnPartition& OnPartition);

// "Apple_partition_map" and its known spellings.
bool IsApplePartitionMapType(const char* ParType);
// The map whose own entry is at sector 1; answers whether there is one.
bool WalkApplePartitionMap(const TPartitionDisk& Disk, const TOnPartition& OnPartition);
