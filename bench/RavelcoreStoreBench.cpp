// The item store loading 100,000 and 1,000,000 items (a tenth of them
// reported before their folders, parked and adopted later) with the filter
// thread listing them, then a filter change that lists them again. Prints
// items per second for each size and the ratio of the two times, which stays
// near 10 while the store grows linearly.
//
// RavelcoreStoreBench [small count]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ravelcore/RWLocks.h"
#include "ravelcore/UniversalFileSystem.h"

using namespace ravelcore;

namespace {

CFileObject Item(uint32_t id, uint32_t parent, bool folder) {
    CFileObject o;
    o.SetFileSystemId(10);
    o.SetObjectId(id);
    o.SetParentId(parent);
    o.SetName(folder ? u"folder" : u"file.txt");
    o.SetIsFolder(folder);
    o.SetIsDeleted(false);
    o.SetLength(folder ? 0 : 1000);
    return o;
}

// Seconds to add count items in folders of 100 and have them all listed,
// then to list them again under a changed filter.
double Run(uint32_t count) {
    CItemStoreLocks locks;
    std::atomic<uint8_t> stop{0}, shutdown{0};
    CUniversalFileSystem store(locks, stop, shutdown);
    const auto start = std::chrono::steady_clock::now();
    store.AddVolume(u"Drive");
    store.AddFileSystemFolders(10);
    const uint32_t folders = count / 100;
    // Every tenth folder arrives after its content.
    std::vector<uint32_t> late;
    for (uint32_t f = 0; f < folders; ++f) {
        const uint32_t folderId = 1000 + f;
        const bool parked = f % 10 == 0;
        if (!parked) store.AddFileObject(Item(folderId, POS_ROOT, true));
        for (uint32_t i = 0; i < 100; ++i) store.AddFileObject(Item(10000000 + f * 100 + i, folderId, false));
        if (parked) late.push_back(folderId);
    }
    for (uint32_t folderId : late) store.AddFileObject(Item(folderId, POS_ROOT, true));
    store.WaitForFilter(600000);
    std::vector<uint8_t> block(FS_FILTER_SIZE);
    tag_fsfilter filter;
    filter.bIsGlobalActive = true;
    filter.bIsMinimalSizeActive = true;
    filter.iMinimalSize = 10;
    WriteFsFilter(filter, block.data());
    store.SetFilter(block.data());
    store.WaitForFilter(600000);
    int32_t listed = 0;
    store.GetFilteredCount(&listed);
    if (listed != static_cast<int32_t>(3 + folders + folders * 100)) std::printf("unexpected count %d\n", listed);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const uint32_t small = argc > 1 ? static_cast<uint32_t>(std::max(1000, std::atoi(argv[1]))) : 100000;
    const double a = Run(small);
    const double b = Run(small * 10);
    std::printf("%u items: %.0f items/s\n", small, small / a);
    std::printf("%u items: %.0f items/s\n", small * 10, small * 10 / b);
    std::printf("time ratio %.2f (10 is linear; aim below 12)\n", b / a);
    return 0;
}
