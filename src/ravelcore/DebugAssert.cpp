/*
 * Writes a failed condition to the trace log and then hands its text to an optional test hook,
 * with one lock guarding the hook.
 */
#include "ravelcore/DebugAssert.h"

#include <cstring>
#include <mutex>

#include "ravelcore/Logger.h"

namespace ravelcore {

namespace {

std::mutex g_hookLock;
TAssertHook g_hook;

const char* BaseName(const char* file) {
    if (!file) return "";
    const char* slash = std::strrchr(file, '/');
    return slash ? slash + 1 : file;
}

}  // namespace

void RcAssert(const char* text, const char* file, int32_t line) {
    try {
        OutLogMsg(1, "Assertion failed: %s (%s, %d)\r\n", text ? text : "", BaseName(file), line);
        std::lock_guard<std::mutex> guard(g_hookLock);
        // Called with g_hookLock held, so a hook must neither call SetAssertHook nor trigger a
        // report itself.
        if (g_hook) g_hook(text ? text : "");
    } catch (...) {
        // A report never disturbs the caller.
    }
}

void SetAssertHook(TAssertHook hook) {
    std::lock_guard<std::mutex> guard(g_hookLock);
    g_hook = std::move(hook);
}

}  // namespace ravelcore
