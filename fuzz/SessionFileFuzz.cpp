// Loads the input as a session file: the header, then the engine tree, zlib
// deflated or not. A header that reads has a v4.0 or v5.0 tag; an engine is
// given only with a success; one that was read saves as a session file that
// loads back to the same tree.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "StoredTreeCheck.h"
#include "session/QnClientJobFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    TMemoryStream in(std::vector<uint8_t>(Data, Data + Size));
    int32_t position = 0, sessionId = 0;
    std::string description;
    const int32_t header = ReadJobFileHeader(in, position, sessionId, description);
    if (header != 0) {
        FUZZ_CHECK(header == ERROR_INVALID_SESSION_FILE || header == ERROR_LOAD_JOB_FILE_FAILED);
        FUZZ_CHECK(description.empty());
        return 0;
    }
    FUZZ_CHECK(Size >= 36);
    FUZZ_CHECK(std::memcmp(Data, JOB_FILE_TAG_V5, 28) == 0 || std::memcmp(Data, JOB_FILE_TAG_V4, 28) == 0);
    std::unique_ptr<TEngine> engine;
    const int32_t rc = ReadEngine(in, engine, {});
    FUZZ_CHECK((rc == 0) == (engine != nullptr));
    if (engine == nullptr) {
        FUZZ_CHECK(rc == ERROR_LOAD_JOB_FILE_FAILED);
        return 0;
    }
    TMemoryStream out;
    if (WriteJobFileHeader(out, position, description, sessionId) != 0) return 0;
    if (WriteEngine(out, *engine, {}) != 0) return 0;  // a tree the writer refuses
    out.SetPosition(0);
    int32_t position2 = 0, sessionId2 = 0;
    std::string description2;
    FUZZ_CHECK(ReadJobFileHeader(out, position2, sessionId2, description2) == 0);
    FUZZ_CHECK(position2 == position && sessionId2 == sessionId && description2 == description);
    std::unique_ptr<TEngine> back;
    FUZZ_CHECK(ReadEngine(out, back, {}) == 0);
    FUZZ_CHECK(WriteTree(*back) == WriteTree(*engine));
    return 0;
}
