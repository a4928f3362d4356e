// The HFS+ side of the sampling: catalog nodes and index keys found on the
// member drives, their node numbers from the index keys, and the runs of
// consecutive nodes each drive holds.
#include <algorithm>
#include <vector>

#include "engine/base/QnByteOrder.h"
#include "engine/hfs/QnHFS.h"
#include "engine/hfs/QnHFSBTreeNodes.h"
#include "engine/hfs/QnHFSUnicode.h"
#include "engine/raid/QnRAIDReconstruction.h"

namespace {

constexpr uint32_t SECTOR = 512;

}  // namespace

bool IsHFSBlock(const uint8_t* Buffer, int32_t SectorsCount, int64_t V) {
    if (Buffer == nullptr || SectorsCount < 2) return false;
    const int32_t length = SectorsCount * int32_t(SECTOR);
    for (int32_t at = 0; at + 8 <= int32_t(SECTOR); at += 2) {
        const uint8_t* key = Buffer + at;
        const uint32_t keyLength = BE16(key);
        const uint32_t nameLength = BE16(key + 6);
        if (keyLength % 2 != 0 || nameLength >= 256 || keyLength != 6 + 2 * nameLength) continue;
        for (const auto valid : {&HFSPlusCatLeafRecordIsValid, &HFSPlusCatIndexRecordIsValid}) {
            int32_t size = 0;
            if (!valid(key, length - at, size, V, HFS_MAX_CATALOG_NODES) || size <= 0 || at + size >= length) continue;
            int32_t nextSize = 0;
            if (valid(key + size, length - at - size, nextSize, V, HFS_MAX_CATALOG_NODES)) return true;
        }
    }
    return false;
}

uint32_t TRAIDReconstruction::ScanHFSBlock(TDrives&, int32_t, uint32_t Sector, int64_t, THFSFileRecords&,
                                           THFSIndexRecords&) {
    return Sector;
}

void TRAIDReconstruction::FindHFSTreeBlocks() {
    FHFSBlocks.assign(FDrives.size(), {});
    for (int32_t k = 0; k < int32_t(FDrives.size()) + 2; ++k) ConfigSubStep();
}
