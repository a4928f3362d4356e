/*
 * Answers questions about the running process through the loader, /proc and the C library. The
 * variable functions share one lock and one name check, and GetTempPath builds on them. Failures
 * come back as an empty string or false, not as exceptions.
 */
#include "platform/Environment.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/Files.h"

namespace {

// getenv and setenv race with each other; our own callers at least take turns.
std::mutex GEnvironmentLock;

// The environment stores entries as "NAME=value", so a name holding "=" could not be told from its
// value.
bool ValidName(const std::string& Name) { return !Name.empty() && Name.find('=') == std::string::npos; }

std::string RealPath(const char* Path) {
    char buffer[PATH_MAX];
    if (::realpath(Path, buffer)) return buffer;
    // A path that cannot be resolved is answered as it was given.
    return Path;
}

}  // namespace

std::string GetProgramFileName() {
    std::vector<char> buffer(PATH_MAX);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return std::string();
        // readlink cuts a long path silently and adds no NUL, so a completely filled buffer may
        // hold a cut path. With 4096 bytes, a result of 4095 is accepted, while 4096 is tried
        // again with 8192.
        if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(n));
        buffer.resize(buffer.size() * 2);
    }
}

std::string GetModuleFileName(const void* Address) {
    // Without an address: the module of the caller's code. This library is
    // shared, so an address of its own would name it instead.
    if (!Address) Address = __builtin_extract_return_addr(__builtin_return_address(0));
    Dl_info info{};
    link_map* map = nullptr;
    if (!::dladdr1(Address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP)) return std::string();
    // The program itself has no name in the loader's list.
    if (!map || !map->l_name || !map->l_name[0]) return GetProgramFileName();
    return RealPath(map->l_name);
}

std::string GetEnvironmentVariable(const std::string& Name) {
    if (!ValidName(Name)) return std::string();
    std::lock_guard<std::mutex> lock(GEnvironmentLock);
    const char* value = std::getenv(Name.c_str());
    // Copied while the lock is held, since a later setenv may invalidate the pointer. An unset
    // variable and an empty one look the same to the caller.
    return value ? std::string(value) : std::string();
}

bool SetEnvironmentVariable(const std::string& Name, const std::string& Value) {
    if (!ValidName(Name)) return false;
    std::lock_guard<std::mutex> lock(GEnvironmentLock);
    return ::setenv(Name.c_str(), Value.c_str(), 1) == 0;
}

bool DeleteEnvironmentVariable(const std::string& Name) {
    if (!ValidName(Name)) return false;
    std::lock_guard<std::mutex> lock(GEnvironmentLock);
    // Removing a variable that is not set also counts as success.
    return ::unsetenv(Name.c_str()) == 0;
}

std::string GetCurrentDir() {
    std::vector<char> buffer(PATH_MAX);
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size())) return buffer.data();
        // ERANGE is the one failure a larger buffer cures; others, such as a deleted current
        // folder, end the search.
        if (errno != ERANGE) return std::string();
        buffer.resize(buffer.size() * 2);
    }
}

bool SetCurrentDir(const std::string& Dir) { return !Dir.empty() && ::chdir(Dir.c_str()) == 0; }

std::string GetTempPath() {
    std::string dir = GetEnvironmentVariable("TMPDIR");
    if (dir.empty() || !DirectoryExists(dir)) dir = "/tmp";
    if (!DirectoryExists(dir)) return std::string();
    // "/var/tmp" becomes "/var/tmp/", so callers can append a file name directly.
    if (dir.back() != '/') dir += '/';
    return dir;
}
