// The HFS+ reader's checks of disk bytes on random input: a volume header
// and the header's queue of areas, and one B-tree node through the node
// checks, the catalog leaf walk and the overflow records (both also on
// nodes the checks would refuse) and the extents node. The first two bytes
// choose the block size and the catalog's node size; the rest is the node.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "ravelcore/HfsPlus.h"
#include "ravelcore/RavelcoreLoad.h"

namespace {

constexpr size_t kLargestInput = 64 * 1024 + 2;
// The store takes no item of file system 0: the records go through every
// step of the reader and the store stays as it is, so that a run allocates
// nothing it keeps.
constexpr int32_t kFsId = 0;
constexpr uint32_t kNodeSizes[] = {512, 1024, 2048, 4096, 8192, 16384, 32768};

void Setup() {
    static bool done = false;
    if (done) return;
    done = true;
    char folder[] = "/tmp/qnhfsfuzz.XXXXXX";
    if (!::mkdtemp(folder)) std::abort();
    // The library's log opens in the current folder at load; it is unlinked at once.
    char previous[4096];
    if (!::getcwd(previous, sizeof previous) || ::chdir(folder) != 0) std::abort();
    ravelcore::RavelcoreLoad();
    ::unlink((std::string(folder) + "/Log.txt").c_str());
    if (::chdir(previous) != 0) std::abort();
    ::rmdir(folder);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ravelcore;
    if (size < 2 || size > kLargestInput) return 0;
    Setup();
    const uint32_t blockSize = 512u << (data[0] % 8);
    const uint32_t nodeSize = kNodeSizes[data[1] % 7];
    // A copy of exactly the input's size, so that a read past it is seen.
    const std::vector<uint8_t> node(data + 2, data + size);
    const uint8_t* bytes = node.data();
    const size_t n = node.size();

    CHfsPlusFileSystem fs(kFsId);
    fs.SetType(FS_TYPE_HFSPLUS);
    if (n >= 512) {
        IsHfsPlusVolumeHeader(bytes, 512, 512);
        fs.ParseVolumeHeader(bytes);
        FUZZ_CHECK(fs.m_iBlockSize >= 512 && fs.m_iBlockSize <= 65536 &&
                   (fs.m_iBlockSize & (fs.m_iBlockSize - 1)) == 0);
        FUZZ_CHECK(fs.m_oPendingAreas.size() <= 40);
        uint32_t first = 0, count = 0, kind = 0;
        for (int i = 0; i < 64 && fs.GetNextChunk(first, count, kind); ++i) FUZZ_CHECK(count != 0);
    }
    if (n >= 1536) IsHfsPlusVolume(bytes, uint32_t(n), 512);

    fs.m_iBlockSize = blockSize;
    fs.m_iTotalBlocks = 1u << 20;
    fs.m_iCatalogNodeSize = nodeSize;
    fs.m_oUnvisitedBlocks.Reset(1u << 20);
    IsNodeEmpty(bytes, n);
    IsNodeDescriptorValid(bytes, n);
    IsNodeOffsetTableValid(bytes, n);
    IsHeaderRecordValid(bytes, n);
    fs.IsCatalogLeafValid(bytes, n);
    fs.IsExtentsLeafValid(bytes, n);
    fs.ProcessCatalogLeaf(bytes, n);
    // Each record takes at least the ten bytes of a thread.
    FUZZ_CHECK(size_t(fs.m_iFileCount + fs.m_iFolderCount) + fs.m_oPendingItems.size() <= n / 10);
    fs.ProcessCatalogNode(0, 1, bytes, n);
    fs.m_iExtentsNodeSize = nodeSize;
    fs.ProcessExtentsNode(1, 1, bytes, n);
    // The overflow records also where the checks refuse the node: each
    // record queues at most eight catalog areas, and no block twice.
    const size_t areasBefore = fs.m_oPendingAreas.size();
    const uint64_t unvisitedBefore = fs.m_oUnvisitedBlocks.GetCount();
    fs.ProcessExtentsLeaf(bytes, n);
    uint64_t queued = 0;
    for (size_t i = areasBefore; i < fs.m_oPendingAreas.size(); ++i) {
        FUZZ_CHECK(fs.m_oPendingAreas[i].kind == HFS_AREA_CATALOG);
        queued += fs.m_oPendingAreas[i].count;
    }
    FUZZ_CHECK(queued + fs.m_oUnvisitedBlocks.GetCount() == unvisitedBefore);
    fs.HandOverPendingFiles();
    FUZZ_CHECK(fs.m_oPendingItems.empty());
    const uint32_t catalogNodeSize = fs.m_iCatalogNodeSize;
    FUZZ_CHECK(catalogNodeSize == nodeSize || (catalogNodeSize >= 512 && catalogNodeSize <= 32768));
    return 0;
}
