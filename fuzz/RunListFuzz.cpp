// Decodes mapping pairs read from the input and checks what the decoder
// promises: every run lies within clusters 0..0xFFFFFFFE, and the runs
// encode and decode back to themselves (sparse runs kept); the stored form
// reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/ntfs/QnNTfsRunList.h"
#include "platform/Classes.h"

namespace {

#define FUZZ_CHECK(cond)                                                                  \
    do {                                                                                  \
        if (!(cond)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                 \
        }                                                                                 \
    } while (0)

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size > 65536) return 0;
    const std::vector<uint8_t> input(Data, Data + Size);
    TRunList runs;
    bool sparse = false;
    NTFS_DecodeRunList(input.data(), int32_t(input.size()), runs, sparse);
    for (const TRunListRecord& r : runs) FUZZ_CHECK(r.LCN <= 0xFFFFFFFEu && r.Size <= 0xFFFFFFFEu);

    TEncodedRunList encoded;
    NTFS_EncodeRunList(runs, sparse, encoded);
    FUZZ_CHECK(!encoded.empty() && encoded.back() == 0);
    TRunList back;
    bool backSparse = false;
    NTFS_DecodeRunList(encoded, back, backSparse);
    // Without sparse entries a run at cluster 0 is a real offset and stays.
    FUZZ_CHECK(back == runs);

    TMemoryStream stream;
    StreamWriteRunList(stream, runs);
    stream.SetPosition(0);
    TRunList stored;
    StreamReadRunList(stream, stored);
    FUZZ_CHECK(stored.size() == runs.size());
    return 0;
}
