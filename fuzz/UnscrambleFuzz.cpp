// Unscrambles the input as a value read from a settings file, then scrambles
// it and checks that the stored text reads back as what was stored.
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

#include "modulecommon/QnModulesCommon.h"
#include "platform/Exceptions.h"
#include "FuzzCheck.h"

using namespace QnModulesCommon;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16)) return 0;
    static const bool seeded = [] {
        SetScrambleRandom([g = std::mt19937(7)]() mutable { return static_cast<uint32_t>(g()); });
        return true;
    }();
    (void)seeded;
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const std::string value = UnscrambleValue(text);
        FUZZ_CHECK(value.size() + 4 <= size / 2 || value.empty());
    } catch (const EConvertError&) {
    }
    // A value without trailing zero bytes comes back as it was.
    std::string value = text;
    while (!value.empty() && value.back() == '\0') value.pop_back();
    const std::string stored = ScrambleValue(value);
    FUZZ_CHECK(stored.size() == 2 * (4 + std::max(value.size(), ScrambleMinLength)));
    FUZZ_CHECK(UnscrambleValue(stored) == value);
    return 0;
}
