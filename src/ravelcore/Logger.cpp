/*
 * Writes the trace log and the console line. Text from scopes, messages and the header ends up in
 * one function, which asks for the descriptor and makes a single write call. The first such write
 * creates the log; a failed open is remembered too, so later lines are dropped without another try
 * until CloseLogFile clears the state. Indentation comes from the depth counter that a scope
 * shares by reference with its function.
 */
#include "ravelcore/Logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/Environment.h"
#include "ravelcore/StringTools.h"

namespace ravelcore {

namespace {

constexpr size_t MESSAGE_BUFFER = 2048;
constexpr size_t CONSOLE_BUFFER = 1024;

// The log's descriptor and whether its open was tried. The open itself takes
// a lock so that two first writers do not both create the file; every later
// write reads the descriptor without it.
std::mutex g_openLock;
std::atomic<bool> g_openTried{false};
std::atomic<int> g_logFile{-1};

int LogFile() {
    // The acquire pairs with the release store below: a thread that sees true here also sees the
    // descriptor stored before it.
    if (!g_openTried.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> guard(g_openLock);
        // Checked again under the lock, since another thread may have opened the file while this
        // one waited.
        if (!g_openTried.load(std::memory_order_relaxed)) {
            const std::string folder = GetCurrentDir();
            int fd = -1;
            if (!folder.empty()) {
                const std::string path = folder + (folder.back() == '/' ? "" : "/") + LOG_FILE_NAME;
                // O_TRUNC empties a log left by an earlier open, so the file holds one session.
                fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
            }
            g_logFile.store(fd, std::memory_order_relaxed);
            g_openTried.store(true, std::memory_order_release);
        }
    }
    return g_logFile.load(std::memory_order_relaxed);
}

// One line, one write call; failures are ignored.
void WriteWhole(const std::string& line) {
    const int fd = LogFile();
    if (fd < 0) return;
    ssize_t written = ::write(fd, line.data(), line.size());
    (void)written;
}

std::string Indent(int32_t levels) {
    return levels > 0 ? std::string(2 * static_cast<size_t>(levels), ' ') : std::string();
}

}  // namespace

CLogger::CLogger(const char* name, int32_t& depth, bool write) : m_depth(depth), m_name(name), m_write(write) {
    ++m_depth;
    if (m_write) WriteWhole(Indent(m_depth - 1) + "Enter: " + m_name + "\r\n");
}

CLogger::~CLogger() {
    --m_depth;
    if (m_write) WriteWhole(Indent(m_depth) + "Leave: " + m_name + "\r\n");
}

void WriteLogLine(const CLogger& scope, const char* text) { WriteWhole(Indent(scope.GetDepth() + 1) + text); }

void OutLogMsg(int32_t depth, const char* format, ...) {
    CLogger l_oLogger("OutLogMsg", depth, true);
    // Undoes the scope's own increment, so that the text sits one level below the entry line: for
    // a caller's depth of 2 the entry line has 4 blanks and the text 6.
    l_oLogger.SetDepth(l_oLogger.GetDepth() - 1);
    char buffer[MESSAGE_BUFFER];
    va_list args;
    va_start(args, format);
    int n;
    {
        CClassicNumbers classic;  // "1.5", whatever locale the host has set
        n = std::vsnprintf(buffer, sizeof buffer, format, args);
    }
    va_end(args);
    if (n < 0) buffer[0] = '\0';
    WriteLogLine(l_oLogger, buffer);
}

bool PrintConsoleMessage(const char* message, const char* function, int32_t line, int32_t count) {
    try {
        char buffer[CONSOLE_BUFFER];
        const int n = std::snprintf(buffer, sizeof buffer, "!> %s %s; Below Line %d; After [%d] calls. \n",
                                    message ? message : "", function ? function : "", line, count);
        if (n < 0) return false;
        // snprintf returns the length the whole text would have had; a cut message has 1023
        // characters in the buffer, and only those may be written.
        const size_t length = std::min(static_cast<size_t>(n), sizeof buffer - 1);
        return ::write(STDERR_FILENO, buffer, length) == static_cast<ssize_t>(length);
    } catch (...) {
        return false;
    }
}

CFileHeader::CFileHeader() {
    WriteWhole(std::string("File version: ") + LOG_FILE_VERSION + "\r\n\r\n");
    int32_t depth = 0;
    CLogger l_oLogger("CFileHeader::CFileHeader", depth, true);
}

void CloseLogFile() {
    std::lock_guard<std::mutex> guard(g_openLock);
    // The exchange leaves -1 behind, so a second call closes nothing.
    const int fd = g_logFile.exchange(-1);
    if (fd >= 0) ::close(fd);
    g_openTried.store(false, std::memory_order_release);
}

}  // namespace ravelcore
