// The exception boundary that every export and every traced function keeps:
// nothing leaves it as an exception. A caught exception writes the console
// line "Exception at:" with the function's name, the last checkpoint line its
// body passed and a call count, and the function answers its fall-back value.
//
//     int32_t CLowLevelIo::Open(int32_t depth) {
//         CLogger l_oLogger("CLowLevelIo::Open", depth, true);
//         return RC_GUARDED("CLowLevelIo::Open", 0, [&](CCheckpoint& cp) {
//             ...
//             RC_CHECKPOINT(cp);
//             ...
//             return 1;
//         });
//     }
//
// The call count is per source file (RC_GUARDED), or a counter of the
// caller's own (GuardedCall with a counter, as each export keeps one).
#pragma once

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "ravelcore/Logger.h"

namespace ravelcore {

// The last checkpoint a guarded body passed; starts at the line of the guard.
class CCheckpoint {
public:
    explicit CCheckpoint(int32_t line) : m_line(line) {}
    void Pass(int32_t line) { m_line = line; }
    int32_t Line() const { return m_line; }

private:
    int32_t m_line;
};

// For tests: the next guarded body of any thread throws instead of running,
// so that every fall-back answer can be shown.
void ThrowInNextGuardedBody();
// Whether a throw was asked for; takes the request.
bool TakeThrowRequest();

// Raised in place of a guarded body after ThrowInNextGuardedBody.
class EGuardTest : public std::runtime_error {
public:
    EGuardTest() : std::runtime_error("guarded body made to throw") {}
};

// Runs body(checkpoint) and answers what it answers; any exception is caught,
// reported with name, the checkpoint's line and the counter's value, and the
// fall-back is answered. For a body that answers nothing, give no fall-back.
template <class Body, class... Fallback>
auto GuardedCall(const char* name, std::atomic<int32_t>& calls, int32_t line, Body&& body, Fallback&&... fallback) {
    using R = decltype(body(std::declval<CCheckpoint&>()));
    static_assert(sizeof...(Fallback) == (std::is_void_v<R> ? 0 : 1), "a fall-back value for every answer");
    const int32_t count = calls.fetch_add(1, std::memory_order_relaxed) + 1;
    CCheckpoint checkpoint(line);
    try {
        if (TakeThrowRequest()) throw EGuardTest();
        return body(checkpoint);
    } catch (...) {
        PrintConsoleMessage("Exception at:", name, checkpoint.Line(), count);
        if constexpr (!std::is_void_v<R>) return (static_cast<R>(fallback), ...);
    }
}

namespace detail {
// The call counter of the source file that includes this header.
namespace {
inline std::atomic<int32_t>& FileCallCount() {
    static std::atomic<int32_t> calls{0};
    return calls;
}
}  // namespace
}  // namespace detail

}  // namespace ravelcore

// A guarded body counted with the calls of its source file:
// RC_GUARDED(name, fallback, body) or RC_GUARDED_VOID(name, body).
#define RC_GUARDED(name, fallback, ...) \
    ::ravelcore::GuardedCall((name), ::ravelcore::detail::FileCallCount(), __LINE__, __VA_ARGS__, (fallback))
#define RC_GUARDED_VOID(name, ...) \
    ::ravelcore::GuardedCall((name), ::ravelcore::detail::FileCallCount(), __LINE__, __VA_ARGS__)
// Records the current source line as the body's last checkpoint.
#define RC_CHECKPOINT(cp) (cp).Pass(__LINE__)
