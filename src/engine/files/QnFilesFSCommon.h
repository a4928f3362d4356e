// What the NTFS and FAT nodes share: the report lines of their volumes and
// the bounds of a file's clusters.
//
// A file's clusters may be read only inside its volume and inside the disk
// item. A run list from a damaged disk or a stored tree may point anywhere;
// the content then ends where the first run leaves, so that a read stops
// there instead of handing out bytes from outside the item (or zeros) as the
// file's own.
#pragma once

#include <cstdint>
#include <string>

#include "engine/base/QnBaseClasses.h"
#include "engine/base/QnStreams64.h"
#include "engine/ntfs/QnNTfsRunList.h"

// "<Tag>Value</Tag>" with the value in decimal.
void WriteReportValue(TStaticReport& Report, const char* Tag, uint32_t Value);

struct TRunBounds {
    int64_t ZeroSector = 0;  // disk sector of cluster 0; below 0 for a lying FAT volume
    uint32_t SectorsPerCluster = 0;
    uint32_t FirstCluster = 0;   // clusters below it are not the volume's data (FAT: 2)
    uint32_t TotalClusters = 0;  // clusters from it on lie past the volume; 0 sets no bound
    int64_t DiskSectors = 0;     // sectors the disk stream holds
};

// The bytes the disk holds, and no more than the volume's clusters when the
// volume sets a bound.
int64_t BytesInsideItem(const TRunBounds& Bounds, uint32_t BytesPerSector);

// The whole sectors of Disk; 0 without a disk or a usable sector size.
int64_t DiskStreamSectors(TStream64* Disk, uint32_t BytesPerSector);

// Cuts Runs at the first stored run that leaves Bounds, keeping the part of
// it that lies inside, and answers the content size left readable: Size when
// nothing was cut, else at most the bytes of the clusters kept, in whole
// units of UnitClusters clusters. Sparse runs read nothing and always stay.
int64_t KeepRunsInsideItem(TRunList& Runs, bool Sparse, const TRunBounds& Bounds, uint32_t UnitClusters,
                           uint32_t BytesPerSector, int64_t Size);
