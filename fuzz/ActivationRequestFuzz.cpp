// Parses an activation request read from the input: one that parses is
// exactly what building it from its texts gives.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/SingleInstance.h"
#include "FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    std::string className, captionPrefix;
    if (!ParseActivationRequest(Data, Size, className, captionPrefix)) return 0;
    FUZZ_CHECK(className.size() <= kMaxActivationText && captionPrefix.size() <= kMaxActivationText);
    FUZZ_CHECK(BuildActivationRequest(className, captionPrefix) == std::vector<uint8_t>(Data, Data + Size));
    return 0;
}
