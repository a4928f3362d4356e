// Helpers shared by the tests: temporary folders, running the real tools
// that make fixtures, and reading and writing whole files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qntest {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return FPath; }
    std::string File(const std::string& name) const { return FPath + "/" + name; }

private:
    std::string FPath;
};

struct CommandResult {
    int ExitCode = -1;
    std::string Output;  // standard output and standard error together
};

// Runs a shell command line and captures its output.
CommandResult Run(const std::string& commandLine);
// Runs a command and fails the current test (with its output) when it does not exit 0.
std::string RunOrFail(const std::string& commandLine);
// Whether a program is on PATH.
bool HaveTool(const std::string& name);
// Single-quotes a string for a shell command line.
std::string ShellQuote(const std::string& s);

std::vector<uint8_t> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& data);
// Deterministic pseudo-random bytes.
std::vector<uint8_t> RandomBytes(size_t count, uint32_t seed);
// Runs Body on a thread of its own with a stack of StackBytes and waits for it.
void RunOnStack(size_t StackBytes, const std::function<void()>& Body);

}  // namespace qntest

// Skips the test when a fixture tool is missing (scripts/setup installs them all).
#define QN_REQUIRE_TOOL(name)                                            \
    do {                                                                 \
        if (!::qntest::HaveTool(name)) GTEST_SKIP() << "needs " << name; \
    } while (0)
