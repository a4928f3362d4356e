// The exported functions of ravelcore.so. Only the names in ravelcore.map are
// visible outside; the engine's code linked in stays hidden.
#include "ravelcore/so/RavelcoreExports.h"

#include <atomic>
#include <mutex>

#include "ravelcore/RavelcoreLoad.h"

namespace ravelcore {

namespace {
std::once_flag g_loadOnce;
std::atomic<bool> g_loadedByExport{false};
}  // namespace

void EnsureRavelcoreLoaded() {
    std::call_once(g_loadOnce, [] {
        RavelcoreLoad();
        g_loadedByExport.store(true, std::memory_order_release);
    });
}

namespace {
__attribute__((destructor)) void UnloadRavelcore() {
    if (g_loadedByExport.load(std::memory_order_acquire)) RavelcoreUnload();
}
}  // namespace

}  // namespace ravelcore
