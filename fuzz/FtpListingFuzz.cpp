// Feeds an FTP server's folder listing to the listing parser in two pieces,
// as LIST and as MLSD text: every entry it keeps has a name of at most 260
// bytes, never "." or "..", and a folder has no size.
#include <cstddef>
#include <cstdint>
#include <string>

#include "session/WinFTP.h"
#include "FuzzCheck.h"

// Input: one byte that chooses where the text is split, then the listing.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 1 << 20) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const size_t split = text.empty() ? 0 : (data[0] * text.size()) / 255;
    for (bool mlsd : {false, true}) {
        TFtpListingParser p(mlsd);
        p.Feed(text.data(), split);
        p.Feed(text.data() + split, text.size() - split);
        p.End();
        FUZZ_CHECK(p.Entries.size() <= text.size());
        for (const TFileDescription& d : p.Entries) {
            FUZZ_CHECK(!d.RealName.empty() && d.RealName.size() <= 260);
            FUZZ_CHECK(d.RealName != "." && d.RealName != "..");
            if (d.dwFileAttributes & FTP_ATTRIBUTE_DIRECTORY) FUZZ_CHECK(d.Size() == 0);
        }
        // The same text in one piece gives the same entries.
        const auto whole = ParseFtpListing(text, mlsd);
        FUZZ_CHECK(whole.size() == p.Entries.size());
    }
    return 0;
}
