// Run lists of an item's streams built from hostile bytes: HFS+ extent
// records (as catalog and overflow records hold them) and raw parts (as a
// decoded NTFS run list gives them), merged, mapped and checked for
// completeness. Every mapped cluster lies in a part that holds it, and each
// step costs no more than the parts present.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzCheck.h"
#include "platform/ByteOrder.h"
#include "ravelcore/FileObject.h"

using namespace ravelcore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;
    CFileObject object;
    object.SetBytesPerFsCluster(data && size ? 512u << (data[0] % 8) : 512);
    CPhysicalRunList raw;
    raw.SetName(u"Data");
    size_t at = size ? 1 : 0;
    uint64_t firstBlock = 0;
    while (at < size) {
        const uint8_t op = data[at++] % 4;
        if (op == 0 && size - at >= HFS_EXTENT_RECORD_SIZE) {
            object.AddHfsExtentsToStream(u"Data", data + at, firstBlock);
            for (size_t i = 0; i < HFS_EXTENT_DESCRIPTORS; ++i) firstBlock += BE32(data + at + 8 * i + 4);
            at += HFS_EXTENT_RECORD_SIZE;
        } else if (op == 1 && size - at >= HFS_EXTENT_RECORD_SIZE) {
            object.SetHfsForkExtents(3, static_cast<int64_t>(LE32(data + at)), data + at);
            at += HFS_EXTENT_RECORD_SIZE;
        } else if (op == 2 && size - at >= 24) {
            raw.AddRun(LE64(data + at), LE64(data + at + 8), LE64(data + at + 16));
            at += 24;
        } else if (op == 3 && size - at >= 8) {
            raw.SetDataSize(static_cast<int64_t>(LE64(data + at)));
            at += 8;
        } else {
            break;
        }
    }
    object.MergeStreams({raw});
    object.SetLength(1);
    object.UpdateCompleteFlag();
    for (const CPhysicalRunList& stream : object.m_oFileInfo.oRunLists) {
        size_t probes = 0;
        for (const tag_sectors& part : stream.Parts()) {
            if (++probes > 256) break;
            if (part.iClusterCount == 0) continue;
            const uint64_t last = part.iClusterCount - 1 > UINT64_MAX - part.iLogicalCluster
                                      ? UINT64_MAX
                                      : part.iLogicalCluster + part.iClusterCount - 1;
            for (uint64_t logical : {part.iLogicalCluster, last}) {
                uint64_t physical = 0, count = 0;
                FUZZ_CHECK(stream.MapPosition(logical, UINT64_MAX, physical, count));
                FUZZ_CHECK(count >= 1);
                bool held = false;
                for (const tag_sectors& s : stream.Parts())
                    held = held || (s.iLogicalCluster <= logical && logical - s.iLogicalCluster < s.iClusterCount &&
                                    physical == s.iPhysicalCluster + (logical - s.iLogicalCluster) &&
                                    count <= s.iClusterCount - (logical - s.iLogicalCluster));
                FUZZ_CHECK(held);
            }
        }
    }
    return 0;
}
