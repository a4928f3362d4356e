// Big-endian builders and a small reader of the catalog B-tree of HFS and
// HFS+ images (made by hfsutils and xorriso), for the HFS tests. The reader
// walks node links and child pointers with a visited set, so a damaged
// image ends the walk instead of looping.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/hfs/QnHFS.h"

namespace hfstest {

using Bytes = std::vector<uint8_t>;

inline uint16_t Get16(const uint8_t* p, size_t o) { return uint16_t((p[o] << 8) | p[o + 1]); }
inline uint32_t Get32(const uint8_t* p, size_t o) {
    return (uint32_t(p[o]) << 24) | (uint32_t(p[o + 1]) << 16) | (uint32_t(p[o + 2]) << 8) | p[o + 3];
}
inline void Put16(Bytes& b, size_t o, uint16_t v) {
    b[o] = uint8_t(v >> 8);
    b[o + 1] = uint8_t(v);
}
inline void Put32(Bytes& b, size_t o, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[o + i] = uint8_t(v >> (24 - 8 * i));
}
inline void Put64(Bytes& b, size_t o, uint64_t v) {
    Put32(b, o, uint32_t(v >> 32));
    Put32(b, o + 4, uint32_t(v));
}

// Count bytes at Offset of a fork whose runs are allocation blocks of
// BlockSize bytes counted from byte Base of the image; empty when any byte
// lies outside the runs or the image.
Bytes ReadFork(const Bytes& image, uint64_t Base, uint32_t BlockSize, const TForkStream& Fork, uint64_t Offset,
               uint64_t Count);

// (offset, length) of each record of a node, from its offset table; empty
// when the table does not fit the node.
std::vector<std::pair<uint32_t, uint32_t>> NodeRecords(const Bytes& node);

// One file or folder of a catalog, by its record in a leaf node.
struct TCatalogItem {
    uint32_t ParentID = 0;
    std::u16string Name;
    bool Folder = false;
    uint32_t ID = 0;
    TForkStream Data;  // files only
};

// A catalog B-tree read through its fork.
class TCatalogReader {
public:
    TCatalogReader(const Bytes& image, uint64_t Base, uint32_t BlockSize, const TForkStream& Fork);
    // The node, or empty when it lies outside the fork.
    Bytes Node(uint32_t n) const;
    uint32_t NodeSize = 0, Root = 0, FirstLeaf = 0, Nodes = 0, Depth = 0;
    // Leaf nodes in link order, each once.
    std::vector<uint32_t> LeafChain() const;
    // Index nodes reachable from the root, each once; Child answers the
    // child node of an index record or 0 when the record is not valid.
    std::vector<uint32_t> IndexNodes(const std::function<uint32_t(const uint8_t*, uint32_t)>& Child) const;

private:
    const Bytes& FImage;
    uint64_t FBase;
    uint32_t FBlockSize;
    TForkStream FFork;
};

// "a/b/c" paths of the items, built from the parent IDs up to the root
// folder (ID 2); items whose chain does not reach it are left out.
std::vector<std::string> ItemPaths(const std::vector<TCatalogItem>& items);

}  // namespace hfstest
