// Parses arbitrary text as a device map and checks what the parser promises:
// a refused map names its file and line and leaves nothing behind; a map
// that parses has its drives in number order, each number once, sector
// sizes in range, bad sectors sorted and merged, and every volume on a
// drive of the map, in whole sectors of that drive.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Devices.h"
#include "FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size > 65536) return 0;
    const std::string text(reinterpret_cast<const char*>(Data), Size);
    TDeviceMap map;
    std::string error;
    const std::string name = "/fuzz/maps/devices.map";
    if (!ParseDeviceMap(text, name, map, error)) {
        FUZZ_CHECK(error.compare(0, name.size() + 1, name + ":") == 0);
        FUZZ_CHECK(map.Drives.empty() && map.Volumes.empty());
        return 0;
    }
    FUZZ_CHECK(error.empty());
    for (size_t i = 0; i < map.Drives.size(); ++i) {
        const TDeviceMapDrive& d = map.Drives[i];
        FUZZ_CHECK(d.Number <= 65535);
        if (i > 0) FUZZ_CHECK(map.Drives[i - 1].Number < d.Number);
        FUZZ_CHECK(d.SectorSize >= 64 && d.SectorSize <= 65536);
        for (size_t b = 0; b < d.BadSectors.size(); ++b) {
            FUZZ_CHECK(d.BadSectors[b].First <= d.BadSectors[b].Last);
            if (b > 0) FUZZ_CHECK(d.BadSectors[b - 1].Last < d.BadSectors[b].First);
        }
    }
    for (const TDeviceMapVolume& v : map.Volumes) {
        const TDeviceMapDrive* drive = nullptr;
        for (const TDeviceMapDrive& d : map.Drives)
            if (d.Number == v.Drive) drive = &d;
        FUZZ_CHECK(drive != nullptr);
        FUZZ_CHECK(v.Start >= 0 && v.Length > 0 && v.Start <= INT64_MAX - v.Length);
        FUZZ_CHECK(v.Start % drive->SectorSize == 0 && v.Length % drive->SectorSize == 0);
        FUZZ_CHECK(v.Letter == 0 || (v.Letter >= 'A' && v.Letter <= 'Z'));
    }
    return 0;
}
