// The Netpbm and InDesign recognisers over the input as a scanned item, and
// the Netpbm reader fed the input in pieces, which must agree with one feed.
#include "MediaFuzzDriver.h"
#include "engine/recognizers/RInDesign.h"
#include "engine/recognizers/RPPM.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TPPMImagesChecker ppm;
    TPGMImagesChecker pgm;
    TPBMImagesChecker pbm;
    TAdobeInDesignDocument document;
    TAdobeInDesignLibrary library;
    TAdobeInDesignBook book;
    mediafuzz::Scan(data, size, {&ppm, &pgm, &pbm, &document, &library, &book});

    TPMParser whole, pieces;
    whole.Parse(data, static_cast<int64_t>(size));
    for (size_t at = 0; at < size; at += 7) pieces.Parse(data + at, static_cast<int64_t>(std::min<size_t>(7, size - at)));
    FUZZ_CHECK(whole.Position() == pieces.Position());
    FUZZ_CHECK(whole.Complete() == pieces.Complete());
    FUZZ_CHECK(whole.Failed() == pieces.Failed());
    FUZZ_CHECK(whole.FileSize() == pieces.FileSize());
    FUZZ_CHECK(whole.Position() <= static_cast<int64_t>(size));
    return 0;
}
