// The engine's trace log ("Log.txt" in the current folder) and its console
// line for caught exceptions.
//
// Every traced function takes its caller's depth by value and opens a scope
// on it; the scope writes an entry line, raises the depth for what the
// function calls, and writes the leave line when it goes, also when an
// exception leaves the function. Each line goes out in one write on a
// descriptor opened for appending, so that lines of several threads stay
// whole; there is no lock and their order between threads is not defined.
#pragma once

#include <cstdint>

namespace ravelcore {

// The scope of a traced function (a local named l_oLogger by its callers).
class CLogger {
public:
    // depth := depth + 1, then the entry line at (depth - 1) x two blanks.
    CLogger(const char* name, int32_t& depth, bool write);
    // depth := depth - 1, then the leave line at depth x two blanks.
    ~CLogger();
    CLogger(const CLogger&) = delete;
    CLogger& operator=(const CLogger&) = delete;

    int32_t GetDepth() const { return m_depth; }
    void SetDepth(int32_t depth) { m_depth = depth; }
    const char* GetName() const { return m_name; }

private:
    int32_t& m_depth;
    const char* m_name;
    bool m_write;
};

// (scope depth + 1) x two blanks followed by the text as it stands.
void WriteLogLine(const CLogger& scope, const char* text);

// One formatted message inside a scope of its own named "OutLogMsg". The
// format brings its own line end. At most 2047 characters are written;
// longer output is cut. Needs a depth of at least 1.
void OutLogMsg(int32_t depth, const char* format, ...) __attribute__((format(printf, 2, 3)));

// "!> message function; Below Line line; After [count] calls. \n" on the
// process's console (standard error here); true when it was written.
bool PrintConsoleMessage(const char* message, const char* function, int32_t line, int32_t count);

// Writes the header that opens every log: the file version, an empty line,
// and the entry and leave line of its own scope at depth 0.
class CFileHeader {
public:
    CFileHeader();
};

// The version text of the log's header.
inline constexpr const char* LOG_FILE_VERSION = "1,1,0,1596";
// The log's file name, in the current folder.
inline constexpr const char* LOG_FILE_NAME = "Log.txt";

// Closes the log and forgets that its open was tried, so that the next write
// of a library loaded again creates it afresh. Called by RavelcoreUnload.
void CloseLogFile();

}  // namespace ravelcore
