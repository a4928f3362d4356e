// Reads the input as a disk-image slice: decodes its header (which must
// encode back to the same bytes), runs the slice checks and, for a
// compressed slice, the group walk. Every group that passes must lie inside
// the input with its blocks in order and within their raw sizes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/images/QnDiskImagesFormat.h"
#include "platform/Exceptions.h"
#include "FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size < FILE_HEADER_SIZE) return 0;
    uint8_t raw[FILE_HEADER_SIZE];
    std::memcpy(raw, Data, FILE_HEADER_SIZE);
    const TFileHeader h = DecodeFileHeader(raw);
    uint8_t again[FILE_HEADER_SIZE];
    EncodeFileHeader(h, again);
    FUZZ_CHECK(std::memcmp(raw, again, FILE_HEADER_SIZE) == 0);

    const int64_t size = static_cast<int64_t>(Size);
    try {
        CheckSliceHeader(h, size, "fuzz.qnv");
        const int64_t bps = GetBytesPerSector(h);
        if (!IsCompressed(h)) {
            FUZZ_CHECK(FILE_HEADER_SIZE + h.SectorsCount * bps <= size);
            return 0;
        }
        TMemoryStream64 stream(std::vector<uint8_t>(Data, Data + Size));
        const std::vector<TChunksGroup> groups = ReadChunksGroups(stream, h, size, "fuzz.qnv");
        int64_t sectors = 0;
        for (size_t g = 0; g < groups.size(); ++g) {
            const TChunksGroup& group = groups[g];
            const bool last = g + 1 == groups.size();
            FUZZ_CHECK(group.IndexOffset >= FILE_HEADER_SIZE && group.IndexOffset + CHUNKS_INDEX_SIZE <= size);
            FUZZ_CHECK(group.StartSector == static_cast<uint32_t>(h.StartSector + sectors));
            sectors += group.SectorsCount;
            uint8_t ib[CHUNKS_INDEX_SIZE];
            std::memcpy(ib, Data + group.IndexOffset, CHUNKS_INDEX_SIZE);
            const TChunksIndex index = DecodeChunksIndex(ib);
            int64_t end = group.BlocksOffset;
            for (int32_t b = 0; b < GroupBlocksCount(h, group.SectorsCount); ++b) {
                int64_t offset = 0;
                uint32_t length = 0;
                GetBlockPlacement(index, group, b, offset, length);
                FUZZ_CHECK(offset == end && length >= 1);
                FUZZ_CHECK(length <= int64_t{BlockSectorsCount(h, group, last, b)} * bps);
                end = offset + length;
                FUZZ_CHECK(end <= size);
            }
        }
        FUZZ_CHECK(sectors == h.SectorsCount);
    } catch (const Exception&) {
    }
    return 0;
}
