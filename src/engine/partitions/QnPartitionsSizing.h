// Where a possible partition begins and how long it is, given the first
// sector it may not reach (Limit: the next volume above it or the disk's
// end): from its boot record, a matching partition-table entry, the volume
// size its files imply (NTFS) or the extent its FAT copies address (FAT),
// else from the standard FAT layout rules. The FAT sizing also (re)locates
// the two FAT copies.
#pragma once

#include <cstdint>

#include "engine/partitions/QnPartitionsTypes.h"

class TSR_Nodes;

// The options and the item's identity the sizing reads.
struct TVolumeSizingOptions {
    bool UseBootRecords = true;
    bool UsePartTabsForVolumeSizeDetection = true;
    bool UseNTFilesForVolumeSizeDetection = true;
    uint32_t BytesPerSector = 512;  // 0 reads as 512
    uint32_t DiskSectors = 0;       // the item's size; also tells a floppy
};

// Sets Candidate.VolumeSize (and, from the files, VolumeSizeFromFiles);
// answers the volume start, always the candidate's ZC.
int64_t InitVolumeSizeNTFS(TNTFSPossiblePartition& Candidate, TSR_Nodes* SystemFiles, int64_t Limit,
                           const TVolumeSizingOptions& Options);

// Sets Candidate.VolumeSize and, with RecalcFATs, FAT1, FAT2 and the two
// FOUND bits; answers the volume start. A candidate without a cluster size
// gets size 0 and the start Limit.
int64_t InitVolumeSizeFATandFATTables(TFATPossiblePartition& Candidate, uint32_t DiskSectors, TSR_Nodes* FATTables,
                                      bool RecalcFATs, int64_t Limit, const TVolumeSizingOptions& Options);

// The size of a FAT volume whose data area runs from SC to End (the FAT
// layout rules), 0 for fewer than 320 clusters.
int64_t FATVolumeSizeFromDataEnd(int64_t SC, uint32_t SPC, int64_t End, uint32_t BytesPerSector,
                                 uint32_t DiskSectors);
