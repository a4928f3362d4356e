// Decompresses arbitrary bytes as LZNT1 into a unit of a size taken from the
// input and checks what the decoder promises: nothing outside the source and
// the destination is touched (ASan sees any stray access, with the
// destination allocated to its exact size), whatever the answer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/ntfs/QnNTfsLZNT1.h"
#include "FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size < 2 || Size > 262144) return 0;
    // Units of 1 to 64 KiB (the compression unit is 16 clusters), or a few
    // bytes, so that the end of the destination comes in the middle of a chunk.
    const int32_t destLen = (Data[0] & 0x80) ? (Data[0] & 0x7F) + 1 : ((Data[0] & 0x0F) + 1) * 4096;
    std::vector<uint8_t> src(Data + 1, Data + Size);
    std::vector<uint8_t> dest(static_cast<size_t>(destLen));
    NTFS_decompress(src.data(), dest.data(), static_cast<uint32_t>(src.size()), destLen);
    return 0;
}
