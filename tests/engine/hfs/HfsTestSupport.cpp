/*
 * Reads forks and catalog B-trees straight from the bytes of an image and turns catalog items into
 * sorted paths. ReadFork maps fork offsets to image offsets; the TCatalogReader constructor reads
 * the tree header through it, and Node reads whole nodes the same way for both tree walks. A
 * failed read gives an empty buffer, which the callers test before they look at a field.
 */
#include "engine/hfs/HfsTestSupport.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "platform/CodePages.h"

namespace hfstest {

Bytes ReadFork(const Bytes& image, uint64_t Base, uint32_t BlockSize, const TForkStream& Fork, uint64_t Offset,
               uint64_t Count) {
    Bytes out;
    out.reserve(Count);
    while (out.size() < Count) {
        const uint64_t pos = Offset + out.size();
        // With 512-byte blocks and runs (10,2), (50,1), offset 1100 is block 2, the first of the
        // second run, so it reads from Base + 50 × 512 + 76.
        uint64_t block = pos / BlockSize, firstOfRun = 0;
        const TRunListRecord* run = nullptr;
        for (const TRunListRecord& r : Fork.RunList) {
            if (block < firstOfRun + r.Size) {
                run = &r;
                break;
            }
            firstOfRun += r.Size;
        }
        if (run == nullptr) return {};
        const uint64_t at = Base + (run->LCN + (block - firstOfRun)) * BlockSize + pos % BlockSize;
        // A piece ends at its block's end, because the next block may belong to another run.
        const uint64_t n = std::min<uint64_t>(Count - out.size(), BlockSize - pos % BlockSize);
        if (at + n > image.size()) return {};
        out.insert(out.end(), image.begin() + int64_t(at), image.begin() + int64_t(at + n));
    }
    return out;
}

std::vector<std::pair<uint32_t, uint32_t>> NodeRecords(const Bytes& node) {
    const size_t size = node.size();
    if (size < HFS_NODE_DESCRIPTOR_SIZE) return {};
    const uint32_t count = Get16(node.data(), 10);
    // The table holds one offset more than there are records, the last giving the end of the last
    // record. This test also keeps the subtractions below from wrapping.
    if (2 * (size_t(count) + 1) > size - HFS_NODE_DESCRIPTOR_SIZE) return {};
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t start = Get16(node.data(), size - 2 * (i + 1)), end = Get16(node.data(), size - 2 * (i + 2));
        if (start < HFS_NODE_DESCRIPTOR_SIZE || end < start || end > size) return {};
        out.emplace_back(start, end - start);
    }
    return out;
}

// The image is held by reference and must outlive the reader; the fork is copied.
TCatalogReader::TCatalogReader(const Bytes& image, uint64_t Base, uint32_t BlockSize, const TForkStream& Fork)
    : FImage(image), FBase(Base), FBlockSize(BlockSize), FFork(Fork) {
    const Bytes header = ReadFork(image, Base, BlockSize, Fork, 0, 512);
    // On this return the fields stay 0, so Node answers empty and both walks find nothing.
    if (header.size() < HFS_NODE_DESCRIPTOR_SIZE + sizeof(THFSBTHeaderRec)) return;
    THFSBTHeaderRec h;
    std::memcpy(&h, header.data() + HFS_NODE_DESCRIPTOR_SIZE, sizeof h);
    ToIntelByteOrder(h);
    NodeSize = h.bthNodeSize;
    Root = h.bthRoot;
    FirstLeaf = h.bthFNode;
    Nodes = h.bthNNodes;
    Depth = h.bthDepth;
}

Bytes TCatalogReader::Node(uint32_t n) const {
    if (NodeSize == 0 || n >= Nodes) return {};
    // Widened before multiplying: node 1048576 of 4096 bytes would wrap to offset 0 in 32 bits.
    return ReadFork(FImage, FBase, FBlockSize, FFork, uint64_t(n) * NodeSize, NodeSize);
}

std::vector<uint32_t> TCatalogReader::LeafChain() const {
    std::vector<uint32_t> chain;
    std::set<uint32_t> seen;
    for (uint32_t n = FirstLeaf; n != 0 && seen.insert(n).second;) {
        const Bytes node = Node(n);
        if (node.empty()) break;
        chain.push_back(n);
        n = Get32(node.data(), 0);
    }
    return chain;
}

std::vector<uint32_t> TCatalogReader::IndexNodes(const std::function<uint32_t(const uint8_t*, uint32_t)>& Child) const {
    std::vector<uint32_t> out, pending{Root};
    std::set<uint32_t> seen;
    while (!pending.empty()) {
        const uint32_t n = pending.back();
        pending.pop_back();
        // Drops the 0 that Child answers for a record that is not valid.
        if (n == 0 || !seen.insert(n).second) continue;
        const Bytes node = Node(n);
        if (node.empty() || node[8] != 0) continue;  // leaves end the descent
        out.push_back(n);
        // A node with a damaged offset table is still listed, but gives no children.
        for (auto [offset, length] : NodeRecords(node)) pending.push_back(Child(node.data() + offset, length));
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> ItemPaths(const std::vector<TCatalogItem>& items) {
    std::map<uint32_t, const TCatalogItem*> folders;
    for (const TCatalogItem& i : items)
        if (i.Folder) folders[i.ID] = &i;
    std::vector<std::string> paths;
    for (const TCatalogItem& i : items) {
        if (i.Folder && i.ID == 2) continue;  // the root folder
        std::string path = Utf16ToUtf8(i.Name);
        uint32_t parent = i.ParentID;
        bool reached = false;
        // A chain without a loop needs at most one pass per item; a loop uses up the passes and
        // leaves reached false.
        for (size_t depth = 0; depth < items.size(); ++depth) {
            if (parent == 2) {
                reached = true;
                break;
            }
            auto it = folders.find(parent);
            if (it == folders.end()) break;
            path = Utf16ToUtf8(it->second->Name) + "/" + path;
            parent = it->second->ParentID;
        }
        if (reached) paths.push_back(path);
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

}  // namespace hfstest
