// The FAT boot-sector probe on hostile sectors: no fault, an accepted
// sector always has a type, and a FAT reader loaded from it reports the
// extent its boot sector gives.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzCheck.h"
#include "ravelcore/FatFileSystem.h"

using namespace ravelcore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    // The probe is given the search's 2048-byte buffer; shorter input is
    // padded with zeros and its true length passed on as well.
    std::vector<uint8_t> buffer(data, data + size);
    buffer.resize(2048, 0);
    IsFatBootSector(data, static_cast<uint32_t>(size), 512);
    int32_t type = -1;
    const bool typed = GetFatType(buffer.data(), type);
    FUZZ_CHECK(typed ? type >= FAT_TYPE_12 && type <= FAT_TYPE_32 : type == FAT_TYPE_NONE);
    for (uint32_t sectorSize : {512u, 4096u}) {
        const bool accepted = IsFatBootSector(buffer.data(), 2048, sectorSize);
        FUZZ_CHECK(!accepted || typed);
        CFatFileSystem fat;
        uint64_t position = size;
        FUZZ_CHECK(!fat.LoadFileSystem(&position, buffer.data(), 2048, sectorSize));
        uint64_t first = 1, length = 1;
        fat.GetExtent(first, length);
        FUZZ_CHECK(accepted ? first == size && length != 0 : first == 0 && length == 0);
    }
    return 0;
}
