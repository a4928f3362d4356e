// The remote-storage client's decoder of what the server sends on its data
// stream: chunk streams fed in pieces of the sizes the input chooses, and
// listing answers. Every stream ends with 0 or ERROR_FTC_UNEXPECTED_CHUNK,
// a refused stream stays refused, and a listing never holds more entries than
// its bytes have room for.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "rdr/QnErrors.h"
#include "rdr/QnFileTransfereClientConnection.h"
#include "FuzzCheck.h"

// Input: a selector byte; for chunk streams a byte of piece size, then the stream.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 300000) return 0;
    if (data[0] & 1) {
        std::vector<TListFileEntry> entries;
        const int32_t r = ParseItemsList(data + 1, size - 1, entries);
        FUZZ_CHECK(r == 0 || r == ERROR_FTC_INVALID_RESPONCE);
        FUZZ_CHECK(entries.size() <= (size - 1) / FTC_FILE_ENTRY_SIZE);
        return 0;
    }
    TCriticalSection lock;
    TQnFileTransfereClientConnection client(&lock, nullptr, nullptr);
    const size_t piece = size_t{data[1]} * 97 + 1;
    bool refused = false;
    for (size_t at = 2; at < size; at += piece) {
        const size_t n = std::min(piece, size - at);
        const int32_t r = client.InStreamRead(data + at, static_cast<int32_t>(n));
        FUZZ_CHECK(r == 0 || r == ERROR_FTC_UNEXPECTED_CHUNK);
        FUZZ_CHECK(!refused || r != 0);
        refused = r != 0;
    }
    FUZZ_CHECK(client.GetChangeBytes() <= static_cast<int64_t>(size));
    return 0;
}
