/*
 * Builds raw FAT directory entries for tests and reads the layout and cluster chains of a FAT
 * image file. Short and long entries are byte blocks that Cluster joins into one directory
 * cluster. The image's constructor derives the FAT width and offset from the boot sector, and
 * chain walking relies on both.
 */
#include "engine/fat/FatTestSupport.h"

#include <cstring>
#include <stdexcept>

#include "support/TestSupport.h"

namespace fattest {

// Pass name11 padded with spaces to 11 bytes, because a shorter one leaves zero bytes in the name
// field.
Bytes ShortEntry(const std::string& name11, uint8_t attr, uint32_t cluster, uint32_t length, uint16_t date,
                 uint16_t time) {
    Bytes e(32, 0);
    std::memcpy(e.data(), name11.data(), name11.size() < 11 ? name11.size() : 11);
    e[11] = attr;
    Put16(e, 14, time);
    Put16(e, 16, date);
    Put16(e, 18, date);
    Put16(e, 20, uint16_t(cluster >> 16));
    Put16(e, 22, time);
    Put16(e, 24, date);
    Put16(e, 26, uint16_t(cluster));
    Put32(e, 28, length);
    return e;
}

namespace {

uint8_t CheckSum(const std::string& name11) {
    uint8_t sum = 0;
    // Rotates the sum right by one bit, then adds the byte modulo 256: after "A" it is 0x41, after
    // "AB" 0xA0 + 0x42 = 0xE2.
    for (unsigned char c : name11) sum = uint8_t(((sum & 1) << 7) + (sum >> 1) + c);
    return sum;
}

}  // namespace

Bytes LongNameEntries(const std::u16string& name, const std::string& name11, bool deleted) {
    const size_t pieces = (name.size() + 12) / 13;
    const uint8_t sum = CheckSum(name11);
    Bytes out;
    static const size_t slots[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    // The last piece goes first, as on disk. A 20-character name gives ordinals 0x42 and 0x01, and
    // an empty one gives no entries.
    for (size_t n = pieces; n >= 1; --n) {
        Bytes e(32, 0);
        e[0] = deleted ? 0xE5 : uint8_t(n | (n == pieces ? 0x40 : 0));
        e[11] = 0x0F;
        e[13] = sum;
        for (size_t k = 0; k < 13; ++k) {
            const size_t pos = (n - 1) * 13 + k;
            // One zero ends the name and 0xFFFF fills the rest; a name of exactly 13 characters
            // has neither.
            const uint16_t c = pos < name.size() ? name[pos] : pos == name.size() ? 0 : 0xFFFF;
            Put16(e, slots[k], c);
        }
        out.insert(out.end(), e.begin(), e.end());
    }
    return out;
}

Bytes Cluster(const std::vector<Bytes>& entries, size_t size) {
    Bytes out;
    for (const Bytes& e : entries) out.insert(out.end(), e.begin(), e.end());
    // Zeros after the last entry mark the directory's end; entries beyond size are cut off.
    out.resize(size, 0);
    return out;
}

TFatImage::TFatImage(const std::string& path) : FData(qntest::ReadFileBytes(path)), FStream(FData) {
    if (FData.size() < 512) throw std::runtime_error("image too small: " + path);
    BytesPerSector = Get16(FData, 11);
    SectorsPerCluster = FData[13];
    const uint32_t reserved = Get16(FData, 14), fats = FData[16], rootEntries = Get16(FData, 17);
    const uint32_t total = Get16(FData, 19) != 0 ? Get16(FData, 19) : Get32(FData, 32);
    const uint32_t fatSize = Get16(FData, 22) != 0 ? Get16(FData, 22) : Get32(FData, 36);
    RootSectors = (rootEntries * 32 + BytesPerSector - 1) / BytesPerSector;
    RootSector = reserved + fats * fatSize;
    FirstDataSector = RootSector + RootSectors;
    const uint32_t clusters = (total - FirstDataSector) / SectorsPerCluster;
    // The cluster count alone decides the width: 4084 gives 12 bits, 4085 gives 16.
    Bits = clusters < 4085 ? 12 : clusters < 65525 ? 16 : 32;
    // Cluster numbers start at 2, so this is one past the highest.
    TotalClusters = clusters + 2;
    RootCluster = Bits == 32 ? Get32(FData, 44) : 0;
    FFatOffset = reserved * BytesPerSector;
}

uint32_t TFatImage::Next(uint32_t cluster) const {
    switch (Bits) {
        case 12: {
            // Entries take 12 bits: cluster 4 uses the low bits at offset 6, cluster 5 the high
            // bits at offset 7.
            const uint16_t v = Get16(FData, FFatOffset + cluster + cluster / 2);
            return (cluster & 1) ? v >> 4 : v & 0xFFF;
        }
        case 16:
            return Get16(FData, FFatOffset + 2 * cluster);
        default:
            return Get32(FData, FFatOffset + 4 * cluster) & 0x0FFFFFFF;
    }
}

std::vector<uint32_t> TFatImage::Chain(uint32_t first) const {
    std::vector<uint32_t> chain;
    // End marks lie above the range and stop the walk; the size limit ends a looping chain.
    for (uint32_t c = first; c >= 2 && c < TotalClusters && chain.size() < TotalClusters; c = Next(c))
        chain.push_back(c);
    return chain;
}

}  // namespace fattest
