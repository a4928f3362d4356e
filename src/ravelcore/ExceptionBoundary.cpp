/*
 * Keeps one process-wide flag that a test sets and the next guarded body takes, making it throw.
 */
#include "ravelcore/ExceptionBoundary.h"

namespace ravelcore {

namespace {
std::atomic<bool> g_throwNext{false};
}

void ThrowInNextGuardedBody() { g_throwNext.store(true, std::memory_order_release); }

bool TakeThrowRequest() {
    // The plain load spares ordinary calls a write; the exchange lets just one of several racing
    // threads take the request.
    return g_throwNext.load(std::memory_order_relaxed) && g_throwNext.exchange(false, std::memory_order_acq_rel);
}

}  // namespace ravelcore
