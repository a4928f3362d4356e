// Builders of directory entries and boot sectors, and a small reader of FAT
// images made by mkfs.fat and mtools, for the FAT tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/QnStreams64.h"
#include "platform/Types.h"

namespace fattest {

using Bytes = std::vector<uint8_t>;

inline void Put16(Bytes& b, size_t o, uint16_t v) {
    b[o] = uint8_t(v);
    b[o + 1] = uint8_t(v >> 8);
}
inline void Put32(Bytes& b, size_t o, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[o + i] = uint8_t(v >> (8 * i));
}
inline uint16_t Get16(const Bytes& b, size_t o) { return uint16_t(b[o] | (b[o + 1] << 8)); }
inline uint32_t Get32(const Bytes& b, size_t o) {
    return uint32_t(b[o]) | (uint32_t(b[o + 1]) << 8) | (uint32_t(b[o + 2]) << 16) | (uint32_t(b[o + 3]) << 24);
}

// A 32-byte short entry; name11 is the 11 bytes of name and extension.
Bytes ShortEntry(const std::string& name11, uint8_t attr = 0x20, uint32_t cluster = 0, uint32_t length = 0,
                 uint16_t date = 0x5A21 /* 2025-01-01 */, uint16_t time = 0x6000 /* 12:00:00 */);
// The long-name pieces of name for a short entry with that 11-byte name, in
// disk order (highest piece first). With deleted, every piece starts 0xE5.
Bytes LongNameEntries(const std::u16string& name, const std::string& name11, bool deleted = false);
// Entries joined and padded with zeros to size bytes.
Bytes Cluster(const std::vector<Bytes>& entries, size_t size);

// A FAT image opened for reading, with its geometry.
class TFatImage {
public:
    explicit TFatImage(const std::string& path);
    TStream64* Stream() { return &FStream; }

    int Bits = 0;  // 12, 16 or 32
    uint32_t BytesPerSector = 0, SectorsPerCluster = 0, TotalClusters = 0;  // clusters 0 .. TotalClusters - 1
    uint32_t RootSector = 0, RootSectors = 0, FirstDataSector = 0, RootCluster = 0;

    uint32_t ClusterSector(uint32_t cluster) const { return FirstDataSector + (cluster - 2) * SectorsPerCluster; }
    // The chain from first (at most TotalClusters links, so a cycle ends it).
    std::vector<uint32_t> Chain(uint32_t first) const;
    const Bytes& Data() const { return FData; }

private:
    uint32_t Next(uint32_t cluster) const;
    Bytes FData;
    TMemoryStream64 FStream;
    uint32_t FFatOffset = 0;
};

}  // namespace fattest
