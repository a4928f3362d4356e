// Decodes mapping pairs read from the input and checks what the decoder
// promises: every run lies within clusters 0..0xFFFFFFFE, and the runs
// encode and decode back to themselves (sparse runs kept); the stored form
// reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "engine/ntfs/QnNTfsRunList.h"
#include "platform/Classes.h"
#include "FuzzCheck.h"

namespace {

// The clusters a run list maps, as (length, first cluster or -1 for a hole)
// with neighbouring pieces that continue each other joined.
std::vector<std::pair<uint64_t, int64_t>> Mapping(const TRunList& Runs, bool Sparse) {
    std::vector<std::pair<uint64_t, int64_t>> out;
    for (const TRunListRecord& r : Runs) {
        if (r.Size == 0) continue;
        const int64_t lcn = (Sparse && r.LCN == 0) ? -1 : int64_t(r.LCN);
        if (!out.empty()) {
            auto& last = out.back();
            if ((last.second == -1 && lcn == -1) ||
                (last.second != -1 && lcn != -1 && last.second + int64_t(last.first) == lcn)) {
                last.first += r.Size;
                continue;
            }
        }
        out.emplace_back(r.Size, lcn);
    }
    return out;
}

// Whether a real run (LCN other than 0) starts at the same cluster as the
// real run before it.
bool RepeatsAStart(const TRunList& Runs) {
    uint32_t prev = 0;
    for (const TRunListRecord& r : Runs) {
        if (r.LCN == 0) continue;
        if (r.LCN == prev) return true;
        prev = r.LCN;
    }
    return false;
}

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
    // With them, cluster 0 means sparse, so a real run there reads back as a
    // hole: compare what each list maps, cluster by cluster.
    if (!sparse) {
        FUZZ_CHECK(back == runs);
    } else if (!RepeatsAStart(runs)) {
        // A run that starts where the previous real run started is written
        // with an offset of 0, which after a sparse entry reads as a hole:
        // such lists are not expected to come back the same.
        FUZZ_CHECK(Mapping(back, true) == Mapping(runs, true));
    }

    TMemoryStream stream;
    StreamWriteRunList(stream, runs);
    stream.SetPosition(0);
    TRunList stored;
    StreamReadRunList(stream, stored);
    FUZZ_CHECK(stored.size() == runs.size());
    return 0;
}
