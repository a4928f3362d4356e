// Shared by the media recognisers' fuzz targets: runs the signature
// identification with a set of recognisers over the input taken as a scanned
// item of 512-byte sectors, each sector seeing only the rest of its block
// (copied into a heap block of exactly that size, so a read past it is
// caught), and checks every found file against the item.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "engine/base/QnStreams64.h"
#include "engine/recognizers/QnRawRecovery.h"
#include "engine/recognizers/QnRawRecoveryIdentifier.h"
#include "FuzzCheck.h"

namespace mediafuzz {

constexpr uint32_t kSector = 512;

inline void CheckFound(const TIdentifiedFileType& f, uint32_t diskSectors) {
    FUZZ_CHECK(f.Checker != nullptr);
    const TRawItem& item = f.Item;
    FUZZ_CHECK(item.FileSize >= 0);
    if (item.Kind != rikRunListAndLength) return;
    FUZZ_CHECK(item.RunsCount >= 0);
    FUZZ_CHECK(item.RunsCount == 0 || item.RunList != nullptr);
    for (int32_t r = 0; r < item.RunsCount; ++r)
        FUZZ_CHECK(static_cast<uint64_t>(item.RunList[r].Sector) + item.RunList[r].Count <= diskSectors);
}

// The first input byte picks the read-ahead: one sector, 4 KB or the whole rest.
inline void Scan(const uint8_t* data, size_t size, const std::vector<TRawFileChecker*>& checkers) {
    if (size < 2) return;
    const size_t block = data[0] % 3 == 0 ? kSector : (data[0] % 3 == 1 ? 4096 : 0);
    std::vector<uint8_t> image(data + 1, data + size);
    image.resize((image.size() + kSector - 1) / kSector * kSector, 0);
    const uint32_t sectors = static_cast<uint32_t>(image.size() / kSector);
    TRawFileIdentifier identifier;
    for (TRawFileChecker* c : checkers) identifier.AddChecker(c, c);
    identifier.Prepare();
    TMemoryStream64 disk(image);
    TIdentifiedFileType found;
    for (uint32_t s = 0; s < sectors; ++s) {
        const size_t offset = size_t(s) * kSector;
        const size_t end = block == 0 ? image.size() : std::min(image.size(), (offset / block + 1) * block);
        std::unique_ptr<uint8_t[]> buffer(new uint8_t[end - offset]);
        std::copy(image.begin() + static_cast<std::ptrdiff_t>(offset),
                  image.begin() + static_cast<std::ptrdiff_t>(end), buffer.get());
        if (identifier.IdentifyFileType(s, buffer.get(), static_cast<int32_t>(end - offset), sectors, kSector, &disk,
                                        found))
            CheckFound(found, sectors);
    }
    // Every recogniser runs out of files to hand out.
    for (uint32_t n = 0; identifier.Finalize(found); ++n) {
        CheckFound(found, sectors);
        FUZZ_CHECK(n < sectors + 16);
    }
}

}  // namespace mediafuzz
