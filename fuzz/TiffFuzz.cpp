// Runs the TIFF walker over the input, from its start and from inside it as
// the JPEG recogniser does, and offers the input as a disk to the TIFF and
// camera raw recognisers.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/base/QnStreams64.h"
#include "engine/recognizers/QnRawRecoveryIdentifier.h"
#include "engine/recognizers/RCanonCRW.h"
#include "engine/recognizers/RFujiRAF.h"
#include "engine/recognizers/RMinoltaMRW.h"
#include "engine/recognizers/RTIFFFiles.h"
#include "engine/recognizers/RX3F.h"
#include "FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    TMemoryStream64 stream(bytes);
    // Each start gets its own parser, so the second walk carries no state over from the first.
    for (int64_t start : {int64_t{0}, int64_t{12}}) {
        TTIFFParser parser(&stream, 0, start);
        parser.Parse();
        FUZZ_CHECK(parser.FileType() >= tiffDNG && parser.FileType() <= tiffCorrupted);
        FUZZ_CHECK(parser.MaxFileSize() >= 0);
    }
    TTIFFChecker tiff;
    WideString name;
    FUZZ_CHECK(tiff.DetermineSubType(&stream, name) >= -1);
    TCanonCRWChecker crw;
    crw.ExtractFileName(&stream);

    // The input is padded with zero bytes to whole 512-byte sectors: 513 bytes become (513 + 511)
    // / 512 * 512 = 1024, and an empty input stays empty and ends the run on the next line.
    bytes.resize((bytes.size() + 511) / 512 * 512);
    if (bytes.empty()) return 0;
    TMemoryStream64 disk(bytes);
    TFujiRAFChecker raf;
    TMinoltaMRWChecker mrw;
    TX3FPhotosChecker x3f;
    // Declared after the checkers it is given pointers to, so it is destroyed before them.
    TRawFileIdentifier identifier;
    for (TRawFileChecker* c : std::vector<TRawFileChecker*>{&tiff, &crw, &raf, &mrw, &x3f})
        identifier.AddChecker(c, nullptr);
    identifier.Prepare();
    const uint32_t sectors = static_cast<uint32_t>(bytes.size() / 512);
    TIdentifiedFileType found;
    auto check = [&](const TIdentifiedFileType& f) {
        FUZZ_CHECK(f.Item.FileSize >= 0);
        // Sector counts from the start of the disk; the bound covers where a run starts, not where
        // it ends.
        for (int32_t i = 0; i < f.Item.RunsCount; ++i) FUZZ_CHECK(f.Item.RunList[i].Sector < sectors);
    };
    // The buffer passed runs from sector s to the end of the disk, so it shrinks by 512 bytes each
    // turn and the last sector is offered with just its own 512.
    for (uint32_t s = 0; s < sectors; ++s)
        if (identifier.IdentifyFileType(s, bytes.data() + s * 512, static_cast<int32_t>(bytes.size() - s * 512),
                                        sectors, 512, &disk, found))
            check(found);
    while (identifier.Finalize(found)) check(found);
    return 0;
}
