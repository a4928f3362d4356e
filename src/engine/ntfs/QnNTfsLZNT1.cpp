/*
 * Expands LZNT1 data chunk by chunk, each introduced by a two-byte header whose low 12 bits give
 * the data size less one. A chunk is either copied as stored or read as groups of eight items,
 * where a flag bit tells a literal byte from a back-reference that SplitToken takes apart. Output
 * runs on across chunks, but the token split depends on the output of the current chunk alone.
 */
#include "engine/ntfs/QnNTfsLZNT1.h"

#include <algorithm>
#include <cstring>

#include "engine/ntfs/QnNTfsStructs.h"

namespace {

constexpr uint32_t ChunkSize = 4096;
constexpr uint32_t StoredChunkField = 0xFFF;

// The split of a back-reference token into offset and length fields narrows
// the length as the chunk's output grows, so that offsets can reach back to
// the chunk's start.
void SplitToken(uint16_t Token, uint32_t Produced, uint32_t& Length, uint32_t& Back) {
    uint32_t lengthMask = 0xFFF;
    uint32_t offsetShift = 12;
    // Produced must be at least 1, or the subtraction wraps. At 16 bytes the offset keeps 4 bits
    // and reaches back 16; at 17 one step gives it 5 bits and a reach of 32.
    for (uint32_t i = Produced - 1; i >= 16; i >>= 1) {
        lengthMask >>= 1;
        --offsetShift;
    }
    Length = (Token & lengthMask) + 3;
    Back = (uint32_t(Token) >> offsetShift) + 1;
}

}  // namespace

bool NTFS_decompress(const void* Src, void* Dest, uint32_t SrcLen, int32_t DestLen) {
    if (DestLen <= 0) return DestLen == 0;
    if (Src == nullptr || Dest == nullptr) return false;
    const uint8_t* src = static_cast<const uint8_t*>(Src);
    uint8_t* dest = static_cast<uint8_t*>(Dest);
    const uint64_t wanted = uint64_t(DestLen);
    uint64_t produced = 0;

    uint64_t chunk = 0;
    while (chunk < SrcLen) {
        if (SrcLen - chunk < 2) return false;
        const uint32_t sizeField = LE16(src + chunk) & 0xFFF;
        const uint64_t data = chunk + 2;
        const uint64_t chunkEnd = data + sizeField + 1;

        if (sizeField == StoredChunkField) {
            const uint64_t needed = std::min<uint64_t>(ChunkSize, wanted - produced);
            // Input cut off inside a stored chunk still yields the bytes that are there; chunkEnd
            // then lies past SrcLen, so the loop ends and the answer is false.
            const uint64_t present = std::min<uint64_t>(needed, SrcLen - data);
            std::memcpy(dest + produced, src + data, size_t(present));
            produced += present;
            if (produced == wanted) return true;
            chunk = chunkEnd;
            continue;
        }

        uint32_t inChunk = 0;
        uint64_t p = data;
        while (p < chunkEnd) {
            if (p >= SrcLen) return false;
            const uint8_t flags = src[p++];
            for (int bit = 0; bit < 8 && p < chunkEnd; ++bit) {
                if (inChunk > ChunkSize) return false;
                if ((flags & (1 << bit)) == 0) {
                    if (p >= SrcLen) return false;
                    dest[produced++] = src[p++];
                    ++inChunk;
                    if (produced == wanted) return true;
                    continue;
                }
                // A chunk cannot open with a back-reference, and SplitToken relies on that.
                if (inChunk == 0) return false;
                if (p + 2 > SrcLen) return false;
                uint32_t length = 0, back = 0;
                SplitToken(LE16(src + p), inChunk, length, back);
                p += 2;
                // Copied byte by byte because source and target may overlap: with back 1 and
                // length 5 the last byte is repeated five times.
                for (uint32_t i = 0; i < length; ++i) {
                    // A copy from before Dest is skipped but still counted.
                    if (produced >= back) dest[produced] = dest[produced - back];
                    ++produced;
                    ++inChunk;
                    if (produced == wanted) return true;
                }
            }
        }
        chunk = chunkEnd;
    }
    return false;
}
