#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qntest {

namespace {

// Every test program gets a home folder of its own, removed when it ends:
// hfsutils keeps the volume it works on in $HOME/.hcwd, and test programs
// running at once would otherwise mount, write and rewrite one shared file
// (a torn one makes every later hformat abort). Tests that need a particular
// home still set HOME themselves.
class TPrivateHome {
public:
    TPrivateHome() : FOwner(getpid()) {
        const char* base = std::getenv("TMPDIR");
        std::string templ = std::string(base && *base ? base : "/tmp") + "/qnhome.XXXXXX";
        if (!mkdtemp(templ.data())) return;
        FPath = templ;
        setenv("HOME", FPath.c_str(), 1);
    }
    ~TPrivateHome() {
        // A child that ends through exit() must not take its parent's home away.
        if (FPath.empty() || getpid() != FOwner) return;
        std::error_code ignored;
        std::filesystem::remove_all(FPath, ignored);
    }

private:
    pid_t FOwner;
    std::string FPath;
};

const TPrivateHome GPrivateHome;

}  // namespace

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/qntest.XXXXXX";
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    FPath = templ;
}

TempDir::~TempDir() { std::system(("chmod -R u+w " + ShellQuote(FPath) + " 2>/dev/null; rm -rf " + ShellQuote(FPath)).c_str()); }

std::string ShellQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

CommandResult Run(const std::string& commandLine) {
    CommandResult r;
    FILE* p = popen((commandLine + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.Output.append(buf, n);
    const int status = pclose(p);
    r.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::string RunOrFail(const std::string& commandLine) {
    CommandResult r = Run(commandLine);
    EXPECT_EQ(r.ExitCode, 0) << commandLine << "\n" << r.Output;
    return r.Output;
}

bool HaveTool(const std::string& name) { return Run("command -v " + ShellQuote(name)).ExitCode == 0; }

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

std::vector<uint8_t> RandomBytes(size_t count, uint32_t seed) {
    std::mt19937 gen(seed);
    std::vector<uint8_t> out(count);
    for (auto& b : out) b = static_cast<uint8_t>(gen());
    return out;
}

void RunOnStack(size_t StackBytes, const std::function<void()>& Body) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, StackBytes);
    pthread_t thread;
    auto run = [](void* Arg) -> void* {
        (*static_cast<const std::function<void()>*>(Arg))();
        return nullptr;
    };
    const int made = pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&Body));
    pthread_attr_destroy(&attr);
    if (made != 0) throw std::runtime_error("pthread_create failed");
    pthread_join(thread, nullptr);
}

}  // namespace qntest
