#include "ravelcore/RavelcoreLoad.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "ravelcore/Logger.h"
#include "ravelcore/RWLocks.h"

namespace ravelcore {

namespace {

// The library's static objects, in the order they are built.
struct CLibraryObjects {
    std::unique_ptr<CFileHeader> header;
    std::unique_ptr<CItemStoreLocks> itemLocks;
};

// None of these has a destructor of its own: at the process's end the
// library's ELF destructor, which runs after the static destructors, still
// finds them.
std::mutex g_loadLock;
CLibraryObjects* g_objects = nullptr;
// Read by every operation of the item store, without the load lock.
std::atomic<CItemStoreLocks*> g_itemLocks{nullptr};

}  // namespace

void RavelcoreLoad() {
    std::lock_guard<std::mutex> guard(g_loadLock);
    if (g_objects) return;
    auto objects = std::make_unique<CLibraryObjects>();
    objects->header = std::make_unique<CFileHeader>();
    objects->itemLocks = std::make_unique<CItemStoreLocks>();
    g_itemLocks.store(objects->itemLocks.get(), std::memory_order_release);
    g_objects = objects.release();
}

void RavelcoreUnload() {
    std::lock_guard<std::mutex> guard(g_loadLock);
    if (!g_objects) return;
    // Reverse order of RavelcoreLoad.
    g_itemLocks.store(nullptr, std::memory_order_release);
    g_objects->itemLocks.reset();
    g_objects->header.reset();
    delete g_objects;
    g_objects = nullptr;
    CloseLogFile();
}

bool IsRavelcoreLoaded() {
    std::lock_guard<std::mutex> guard(g_loadLock);
    return g_objects != nullptr;
}

CItemStoreLocks& ItemStoreLocks() {
    CItemStoreLocks* locks = g_itemLocks.load(std::memory_order_acquire);
    if (!locks) throw std::logic_error("the RAID engine library is not loaded");
    return *locks;
}

}  // namespace ravelcore
