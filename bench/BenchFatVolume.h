// The FAT32 volume of an image made by mkfs.fat, as the partition search
// would find it: the candidate the FAT processor builds the tree from.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/files/QnFATProcessor.h"

namespace benchfat {

inline uint16_t Le16(const std::vector<uint8_t>& b, size_t o) { return uint16_t(b[o] | (b[o + 1] << 8)); }
inline uint32_t Le32(const std::vector<uint8_t>& b, size_t o) {
    return Le16(b, o) | (uint32_t(Le16(b, o + 2)) << 16);
}

// The volume whose boot sector starts the image D.
inline TFATPartitionInfo Candidate(const std::vector<uint8_t>& d) {
    TFATPartitionInfo p;
    const uint32_t reserved = Le16(d, 14), fats = d[16], fat = Le32(d, 36), total = Le32(d, 32);
    p.FVolumeSize = total;
    p.FFirstFat = reserved;
    p.FSecondFat = reserved + fat;
    p.FFatSize = fat;
    p.FSectPerClust = d[13];
    while ((1u << p.FSectPerClust_Log2) < p.FSectPerClust) ++p.FSectPerClust_Log2;
    p.FSecondClust = reserved + fats * fat;
    p.FTotalClusters = (total - p.FSecondClust) / p.FSectPerClust + 2;
    p.FFlags = FAT_PRT_FAT32 | FAT_PRT_USE_FAT1 | FAT_PRT_USE_FAT2 | 0x02;
    p.FBoot.Root = Le32(d, 44);
    return p;
}

}  // namespace benchfat
