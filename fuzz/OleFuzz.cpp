// Feeds compound documents to the reader (directory walks, sub-type, size) and
// to the recogniser as a one-file disk, checking that every answer stays
// within what the input can hold.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/base/QnStreams64.h"
#include "engine/recognizers/OleDoc.h"
#include "engine/recognizers/QnRawRecoveryIdentifier.h"
#include "FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    bytes.resize((bytes.size() + 511) / 512 * 512);
    TMemoryStream64 stream(bytes);
    TOleDocChecker checker;
    WideString name;
    const int32_t type = checker.DetermineSubType(&stream, name);
    FUZZ_CHECK(type >= -1 && type < 15);
    {
        TOleDocReader reader(&stream, false);
        const int64_t s = reader.SuggestFileSize();
        FUZZ_CHECK(s >= 0 && s <= stream.GetSize());
    }
    if (bytes.empty()) return 0;
    TRawFileIdentifier identifier;
    identifier.AddChecker(&checker, nullptr);
    identifier.Prepare();
    const uint32_t sectors = static_cast<uint32_t>(bytes.size() / 512);
    TIdentifiedFileType found;
    for (uint32_t s = 0; s < sectors; ++s) {
        if (identifier.IdentifyFileType(s, bytes.data() + s * 512, static_cast<int32_t>(bytes.size() - s * 512),
                                        sectors, 512, &stream, found)) {
            FUZZ_CHECK(found.Item.Beginning <= s);
            // A document ends with the disk, whatever its header claims.
            FUZZ_CHECK(found.Item.FileSize <= int64_t(sectors - found.Item.Beginning) * 512);
        }
    }
    while (identifier.Finalize(found)) {
        FUZZ_CHECK(found.Item.Beginning < sectors);
        FUZZ_CHECK(found.Item.FileSize <= int64_t(sectors - found.Item.Beginning) * 512);
    }
    return 0;
}
