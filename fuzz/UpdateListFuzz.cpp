// Reads arbitrary text as the update list the launcher fetches at start:
// the launcher entry, the server host and the module entries merged into the
// module table. The answer is always a finished check; a second list is
// refused once one was loaded; every lookup of the raw lines agrees with itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "launcher/LauncherModules.h"
#include "launcher/UpdateList.h"
#include "launcher/UrlModifier.h"
#include "FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size > 65536) return 0;
    const std::string text(reinterpret_cast<const char*>(Data), Size);
    kestrune::TUpdateCheck check;  // no ini file: nothing is written
    const uint8_t answer = check.ParseUpdateList(text);
    FUZZ_CHECK(answer == kestrune::csUpToDate || answer == kestrune::csNewVersion);
    FUZZ_CHECK(kestrune::CheckFinished);
    FUZZ_CHECK(!check.NewVersion || check.ListLoaded);
    if (check.ListLoaded) {
        FUZZ_CHECK(check.ParseUpdateList(text) == kestrune::csFailed);
        MergeUpdateList(check.UpdateList);
    }

    const std::vector<std::string> lines = UrlModifier::SplitLines(text);
    for (const std::string& line : lines) FUZZ_CHECK(!line.empty() && line.find_first_of("\r\n") == std::string::npos);
    std::string value;
    if (UrlModifier::ReadListValue(lines, "CLIENT_VESK", "URL", value))
        FUZZ_CHECK(value.find_first_of("\r\n") == std::string::npos);
    return 0;
}
