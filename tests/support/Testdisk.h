// testdisk as a peer: what its analysis and search find on a disk image.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace qntest {

// One volume of testdisk's list: its first sector and size in 512-byte
// sectors (from the cylinder, head and sector numbers of 255-head,
// 63-sector geometry), its kind ("FAT12", "HPFS - NTFS") and its label.
struct TTestdiskVolume {
    int64_t Start = 0;
    int64_t Sectors = 0;
    std::string Kind;
    std::string Label;
};

// testdisk's analysis and search of Image, whose table is Table ("gpt", or
// a DOS table otherwise), run in Dir where it writes its log: the volumes of
// the log's last search list, in its order.
std::vector<TTestdiskVolume> TestdiskSearch(const std::string& Image, const std::string& Table, const TempDir& Dir);

}  // namespace qntest
