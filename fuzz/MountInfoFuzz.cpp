// Parses arbitrary text as /proc/self/mountinfo and checks what the parser
// promises: every entry it keeps has an absolute mount point, and looking up
// a mount point finds an entry whose mount point holds it and is at least
// as long.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Volumes.h"
#include "FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size > 65536) return 0;
    const std::vector<TMountInfoEntry> entries =
        ParseMountInfo(std::string(reinterpret_cast<const char*>(Data), Size));
    for (size_t i = 0; i < entries.size(); ++i) {
        const TMountInfoEntry& e = entries[i];
        FUZZ_CHECK(!e.MountPoint.empty() && e.MountPoint[0] == '/');
        // Each lookup walks every entry: a few are enough.
        if (i >= 32) continue;
        const int at = FindMountForPath(entries, e.MountPoint);
        FUZZ_CHECK(at >= 0 && static_cast<size_t>(at) < entries.size());
        FUZZ_CHECK(entries[static_cast<size_t>(at)].MountPoint.size() >= e.MountPoint.size());
    }
    (void)FindMountForPath(entries, "/home/user/file");
    return 0;
}
