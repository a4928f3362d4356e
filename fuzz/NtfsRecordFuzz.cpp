// Runs the FILE record, index buffer and log-page checks on a buffer read
// from the input, and the name choice on what the record check accepts. The
// input is copied into a buffer of exactly its own size, so that any read
// past it is caught; a record the check accepts must walk cleanly again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/ntfs/QnNTfs.h"
#include "FuzzCheck.h"

namespace {

constexpr int64_t VolumeSectors = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size > NTFS_MAX_FILE_RECORD_SIZE) return 0;
    std::vector<uint8_t> buf(Data, Data + Size);
    const uint32_t size = uint32_t(Size);

    if (Size >= 512) {
        IsNTFILERecordHeaderValid(buf.data(), VolumeSectors);
        IsNTRSTRRecordValid(buf.data());
        IsNTRCRDRecordValid(buf.data());
        IsNTFSBootRecordValid(buf.data(), 512, VolumeSectors);
        uint16_t piece = 0;
        IsUpCaseTablePart(buf.data(), piece);
        IsAttrDefTablePart(buf.data());
    }
    if (IsNTFILERecordValid(buf.data(), VolumeSectors, size)) {
        IsNTFSSystemFileRecord(buf.data(), int32_t(size));
        // Protected again, the record passes again, unless its update
        // sequence overlaps a sector's last word.
        std::vector<uint8_t> again = buf;
        const uint16_t usa = uint16_t(again[4] | again[5] << 8);
        const uint16_t count = uint16_t(again[6] | again[7] << 8);
        if (usa + 2 * count > 510) return 0;
        const uint32_t alloc = uint32_t(again[28] | again[29] << 8 | again[30] << 16 | uint32_t(again[31]) << 24);
        for (uint32_t s = 1; s <= alloc / 512; ++s) {
            again[512 * s - 2] = again[usa];
            again[512 * s - 1] = again[usa + 1];
        }
        FUZZ_CHECK(IsNTFILERecordValid(again.data(), VolumeSectors, size));
        FUZZ_CHECK(again == buf);
    }
    std::vector<uint8_t> indx(Data, Data + Size);
    IsNTINDXBufferValid(indx.data(), VolumeSectors, size);
    return 0;
}
