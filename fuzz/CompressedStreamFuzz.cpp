// Reads an NTFS compressed stream whose run list, unit size, stream size and
// disk come from the input, the disk being a memory stream of the input's
// last bytes. The constructor's work is bounded by the stream size, and a
// read answers at most what was asked and the stream holds; ASan sees any
// access outside the unit buffers.
//   byte 0      compression unit: 2^(1 + (b & 3)) clusters
//   byte 1      sectors per cluster: 1 + (b & 1); sectors of 512 bytes
//   bytes 2..3  stream size in units of 16 bytes (little-endian)
//   byte 4      length N of the mapping pairs that follow
//   N bytes     mapping pairs
//   the rest    the disk, from sector 0
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/files/QnFilesStreams.h"
#include "engine/ntfs/QnNTfsRunList.h"
#include "platform/Exceptions.h"
#include "FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size < 5 || Size > 1 << 20) return 0;
    const uint32_t unitShift = 1 + (Data[0] & 3);
    const uint32_t sectorsPerCluster = 1 + (Data[1] & 1);
    const int64_t streamSize = int64_t(Data[2] | Data[3] << 8) * 16;
    const size_t pairs = Data[4];
    if (Size < 5 + pairs) return 0;
    TRunList runs;
    bool sparse = false;
    NTFS_DecodeRunList(Data + 5, int32_t(pairs), runs, sparse);
    auto* disk = new TMemoryStream64(std::vector<uint8_t>(Data + 5 + pairs, Data + Size));
    try {
        TQnCompressedFileStream stream(WideString(), 0, 0, 0, disk, true, 0, sectorsPerCluster, runs, unitShift,
                                       streamSize, 512);
        // Odd-sized reads from an odd place, then the whole stream.
        std::vector<uint8_t> buffer(8192 + 7);
        stream.Seek64(streamSize / 3, soFromBeginning);
        const int64_t part = stream.Read64(buffer.data(), int64_t(buffer.size()));
        FUZZ_CHECK(part >= 0 && part <= int64_t(buffer.size()) && part <= streamSize - streamSize / 3);
        stream.Seek64(0, soFromBeginning);
        int64_t total = 0;
        for (;;) {
            const int64_t got = stream.Read64(buffer.data(), int64_t(buffer.size()));
            FUZZ_CHECK(got >= 0 && got <= int64_t(buffer.size()));
            if (got == 0) break;
            total += got;
        }
        FUZZ_CHECK(total <= streamSize);
    } catch (const ERangeError&) {
        // A run list beyond 32-bit sectors is refused.
    }
    return 0;
}
