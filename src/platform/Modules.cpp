#include "platform/Modules.h"

#include <dlfcn.h>

namespace {

thread_local std::string GLoaderError;

// dlerror answers the text once and clears it, so it is taken right after
// every call.
void KeepLoaderError(bool Failed) {
    const char* text = ::dlerror();
    GLoaderError = Failed ? std::string(text ? text : "unknown loader error") : std::string();
}

}  // namespace

HMODULE LoadLibrary(const std::string& FileName) {
    // An empty name would give the program itself.
    if (FileName.empty()) {
        GLoaderError = "no library file name";
        return nullptr;
    }
    ::dlerror();
    HMODULE module = ::dlopen(FileName.c_str(), RTLD_NOW | RTLD_LOCAL);
    KeepLoaderError(module == nullptr);
    return module;
}

void* GetProcAddress(HMODULE Module, const std::string& Name) {
    if (!Module) {
        GLoaderError = "no library";
        return nullptr;
    }
    ::dlerror();
    void* address = ::dlsym(Module, Name.c_str());
    KeepLoaderError(address == nullptr);
    return address;
}

bool FreeLibrary(HMODULE Module) {
    if (!Module) {
        GLoaderError = "no library";
        return false;
    }
    ::dlerror();
    const bool ok = ::dlclose(Module) == 0;
    KeepLoaderError(!ok);
    return ok;
}

std::string GetLoaderErrorText() { return GLoaderError; }
