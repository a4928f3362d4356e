// The rich-text reader over hostile bytes: it ends, and the document it
// builds holds no more characters than the bytes it was given.
#include <cstddef>
#include <cstdint>

#include "FuzzCheck.h"
#include "ui/RtfReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TRtfDocument doc;
    ReadRtf(data, size, doc);
    size_t characters = 0;
    for (const TRtfParagraph& p : doc.Paragraphs)
        for (const TRtfRun& r : p.Runs) characters += r.Text.size();
    FUZZ_CHECK(characters <= size);
    FUZZ_CHECK(doc.Paragraphs.size() <= size + 1);
    return 0;
}
