#include "ravelcore/RavelcoreLoad.h"

#include <memory>
#include <mutex>

#include "ravelcore/Logger.h"

namespace ravelcore {

namespace {

// The library's static objects, in the order they are built.
struct CLibraryObjects {
    std::unique_ptr<CFileHeader> header;
};

// Neither has a destructor of its own: at the process's end the library's
// ELF destructor, which runs after the static destructors, still finds them.
std::mutex g_loadLock;
CLibraryObjects* g_objects = nullptr;

}  // namespace

void RavelcoreLoad() {
    std::lock_guard<std::mutex> guard(g_loadLock);
    if (g_objects) return;
    auto objects = std::make_unique<CLibraryObjects>();
    objects->header = std::make_unique<CFileHeader>();
    g_objects = objects.release();
}

void RavelcoreUnload() {
    std::lock_guard<std::mutex> guard(g_loadLock);
    if (!g_objects) return;
    // Reverse order of RavelcoreLoad.
    g_objects->header.reset();
    delete g_objects;
    g_objects = nullptr;
    CloseLogFile();
}

bool IsRavelcoreLoaded() {
    std::lock_guard<std::mutex> guard(g_loadLock);
    return g_objects != nullptr;
}

}  // namespace ravelcore
