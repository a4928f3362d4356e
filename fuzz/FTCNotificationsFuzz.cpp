// The remote-storage client's decoder of change notifications: a payload is
// either refused whole or decoded into changes whose number, paths and names
// stay within what its bytes can hold.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "rdr/QnErrors.h"
#include "rdr/QnFileTransfereClientConnection.h"
#include "FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1000000) return 0;
    std::vector<TQueuedChange> changes;
    const int32_t r = DecodeChangeNotifications(data, size, changes);
    FUZZ_CHECK(r == 0 || r == ERROR_FTC_INVALID_RESPONCE);
    if (r != 0) FUZZ_CHECK(changes.empty());
    // A change takes a byte at least; the clean-up flag alone makes one.
    FUZZ_CHECK(changes.size() <= size);
    for (const auto& c : changes) {
        FUZZ_CHECK(c.ItemPath != nullptr);
        FUZZ_CHECK(c.ItemPath->size() < static_cast<size_t>(FTC_MAX_CHANGE_DEPTH));
        FUZZ_CHECK(c.Change <= chFileSize);
        FUZZ_CHECK(c.Entry.FileName.size() <= size / 2);
    }
    return 0;
}
