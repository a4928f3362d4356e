// What the benchmarks over a recovered image share: the engine's road from
// the device map's drive to its file tree, as the pages take it (not timed).
#pragma once

#include <cstdint>

#include "engine/QnEngine.h"
#include "engine/drives/QnDrivesInterface.h"

namespace bench {

// Enumerates the drives, quick-scans the first physical one, searches and
// processes its partitions; answers that drive's item, or -1 when it was
// not found or not scanned.
inline int32_t RecoverFirstDrive(TEngine& Engine) {
    Engine.EnumerateDrives(nullptr);
    TDrives& drives = *Engine.GetDrives();
    int32_t item = -1;
    for (int32_t i = 0; i < drives.GetCount() && item < 0; ++i)
        if (drives.GetItemType(i) == INDEX_PHYSICAL) item = i;
    bool cancelled = false;
    if (item < 0 || Engine.QuickScanDrive(drives.GetItemIdByIndex(item), cancelled, {}, {}, nullptr, {}) != qsdrOk)
        return -1;
    Engine.SearchPartitions(nullptr, nullptr, {});
    Engine.ProcessPartitions(cancelled, {});
    return item;
}

}  // namespace bench
