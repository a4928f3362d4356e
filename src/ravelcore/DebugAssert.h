// The engine's internal-error report: a condition that should always hold
// and does not is written to the trace log, and the engine goes on. Nothing
// stops, nothing is thrown.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace ravelcore {

// Writes "Assertion failed: text (file, line)" to the trace log.
void RcAssert(const char* text, const char* file, int32_t line);

// For tests: called with the text of every report while set; null removes it.
using TAssertHook = std::function<void(const std::string& text)>;
void SetAssertHook(TAssertHook hook);

}  // namespace ravelcore

// Reports the condition's own text when it does not hold.
#define RC_ASSERT(cond)                                                   \
    do {                                                                  \
        if (!(cond)) ::ravelcore::RcAssert(#cond, __FILE__, __LINE__);    \
    } while (0)
