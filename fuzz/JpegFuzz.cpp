// Feeds the input to the JPEG marker walker in pieces of varying size and as
// a disk to the JPEG and EXIF recognisers, checking the sizes they answer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/base/QnStreams64.h"
#include "engine/recognizers/QnRawRecoveryIdentifier.h"
#include "engine/recognizers/RJPG.h"
#include "FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TJPEGParser whole(0, 0), pieces(0, 0);
    whole.ProcessData(data, static_cast<int64_t>(size));
    for (size_t i = 0, step = 1; i < size; i += step, step = step % 7 + 1)
        pieces.ProcessData(data + i, static_cast<int64_t>(std::min(step, size - i)));
    // How the bytes are cut into blocks never changes the answer.
    FUZZ_CHECK(whole.Dropped() == pieces.Dropped() && whole.FileOk() == pieces.FileOk());
    FUZZ_CHECK(whole.LastOkSize() == pieces.LastOkSize());
    FUZZ_CHECK(whole.LastOkSize() <= static_cast<int64_t>(size));
    TPhotoMarkerType type;
    const int32_t at = FindPhotoMarker(data, static_cast<int32_t>(size), type);
    // An "Exif" identifier at the end of the buffer answers a TIFF header just
    // past it, in the file's next bytes.
    FUZZ_CHECK(at < static_cast<int64_t>(size) + 3);

    std::vector<uint8_t> bytes(data, data + size);
    bytes.resize((bytes.size() + 511) / 512 * 512);
    if (bytes.empty()) return 0;
    TMemoryStream64 disk(bytes);
    TJPEGChecker jpeg;
    TEXIFChecker exif;
    TRawFileIdentifier identifier;
    identifier.AddChecker(&jpeg, nullptr);
    identifier.AddChecker(&exif, nullptr);
    identifier.Prepare();
    const uint32_t sectors = static_cast<uint32_t>(bytes.size() / 512);
    TIdentifiedFileType found;
    auto check = [&](const TIdentifiedFileType& f) {
        FUZZ_CHECK(f.Item.FileSize >= 0 && f.Item.FileSize <= static_cast<int64_t>(bytes.size()));
        for (int32_t i = 0; i < f.Item.RunsCount; ++i) FUZZ_CHECK(f.Item.RunList[i].Sector < sectors);
    };
    for (uint32_t s = 0; s < sectors; ++s)
        if (identifier.IdentifyFileType(s, bytes.data() + s * 512, static_cast<int32_t>(bytes.size() - s * 512),
                                        sectors, 512, &disk, found))
            check(found);
    while (identifier.Finalize(found)) check(found);
    return 0;
}
