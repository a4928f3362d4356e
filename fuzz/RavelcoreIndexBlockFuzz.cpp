// A folder index walked from hostile bytes: the first byte picks the
// cluster size, the next two give the size of the $INDEX_ROOT value that
// follows, the rest is the
// $INDEX_ALLOCATION stream, read in blocks at the sub-node VCNs the entries
// name. The walk lists each record once, visits each block at most once
// and ends.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "FuzzCheck.h"
#include "platform/ByteOrder.h"
#include "ravelcore/NtfsFile.h"

using namespace ravelcore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4 || size > 1 << 20) return 0;
    const uint32_t clusterSize = 512u << (data[0] % 8);
    const size_t rootSize = std::min<size_t>(LE16(data + 1), size - 3);
    const uint8_t* root = data + 3;
    const uint8_t* allocation = root + rootSize;
    const size_t allocationSize = size - 3 - rootSize;
    size_t blockReads = 0;
    TNtfsIndexWalk walk;
    walk.clusterSize = clusterSize;
    walk.sectorsPerCluster = clusterSize / 512;
    walk.readRoot = [&](uint64_t position, uint64_t count, uint8_t* buffer) {
        if (position >= rootSize) return false;
        std::memcpy(buffer, root + position, std::min<uint64_t>(count, rootSize - position));
        return true;
    };
    walk.readAllocation = [&](uint64_t position, uint64_t count, uint8_t* buffer) {
        ++blockReads;
        FUZZ_CHECK(position + count <= allocationSize);
        std::memcpy(buffer, allocation + position, count);
        return true;
    };
    walk.allocatedSize = allocationSize;
    std::vector<uint64_t> children;
    NtfsCollectIndexChildren(walk, children);
    const std::set<uint64_t> distinct(children.begin(), children.end());
    FUZZ_CHECK(distinct.size() == children.size());
    FUZZ_CHECK(walk.blockSize == 0 || blockReads <= allocationSize / 512 + 1);
    return 0;
}
