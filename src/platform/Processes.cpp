#include "platform/Processes.h"

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The program's name: quotes group, backslashes are plain characters.
size_t SplitProgram(const std::string& Line, size_t i, std::vector<std::string>& Arguments) {
    std::string arg;
    bool quoted = false;
    for (; i < Line.size() && (quoted || !IsBlank(Line[i])); ++i) {
        if (Line[i] == '"')
            quoted = !quoted;
        else
            arg += Line[i];
    }
    Arguments.push_back(std::move(arg));
    return i;
}

// One argument after the program's name, by the C run-time's rules.
size_t SplitArgument(const std::string& Line, size_t i, std::vector<std::string>& Arguments) {
    std::string arg;
    bool quoted = false;
    while (i < Line.size() && (quoted || !IsBlank(Line[i]))) {
        if (Line[i] == '\\') {
            size_t n = 0;
            while (i < Line.size() && Line[i] == '\\') ++n, ++i;
            if (i < Line.size() && Line[i] == '"') {
                arg.append(n / 2, '\\');
                if (n % 2) {
                    arg += '"';
                    ++i;
                }
                // An even count leaves the quote to group below.
            } else {
                arg.append(n, '\\');
            }
            continue;
        }
        if (Line[i] == '"') {
            if (quoted && i + 1 < Line.size() && Line[i + 1] == '"') {
                arg += '"';
                i += 2;
                continue;
            }
            quoted = !quoted;
            ++i;
            continue;
        }
        arg += Line[i++];
    }
    Arguments.push_back(std::move(arg));
    return i;
}

// Answers the process id, or -1 when the program could not be started.
pid_t Spawn(const std::vector<std::string>& Arguments) {
    if (Arguments.empty() || Arguments[0].empty()) return -1;
    std::vector<char*> argv;
    argv.reserve(Arguments.size() + 1);
    for (const std::string& a : Arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawnp reports a program that cannot be run as its own failure,
    // not as a child that ends with 127.
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

int WaitForExit(pid_t Pid) {
    int status = 0;
    while (::waitpid(Pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::vector<std::string> SplitCommandLine(const std::string& CommandLine) {
    std::vector<std::string> arguments;
    size_t i = 0;
    while (i < CommandLine.size() && IsBlank(CommandLine[i])) ++i;
    if (i == CommandLine.size()) return arguments;
    i = SplitProgram(CommandLine, i, arguments);
    for (;;) {
        while (i < CommandLine.size() && IsBlank(CommandLine[i])) ++i;
        if (i == CommandLine.size()) return arguments;
        i = SplitArgument(CommandLine, i, arguments);
    }
}

bool StartProgram(const std::vector<std::string>& Arguments) {
    const pid_t pid = Spawn(Arguments);
    if (pid < 0) return false;
    // Nobody waits for the program, so a thread of its own reaps it.
    std::thread([pid] { WaitForExit(pid); }).detach();
    return true;
}

bool StartProcess(const std::string& CommandLine) { return StartProgram(SplitCommandLine(CommandLine)); }

int32_t RunAndWait(const std::string& CommandLine, int32_t /*ShowWindow*/) {
    const pid_t pid = Spawn(SplitCommandLine(CommandLine));
    if (pid < 0) return -1;
    return WaitForExit(pid);
}

int32_t RunAndWait(const std::string& CommandLine, const std::function<void()>& Pump) {
    const pid_t pid = Spawn(SplitCommandLine(CommandLine));
    if (pid < 0) return -1;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0 && errno != EINTR) return -1;
        if (Pump) Pump();
        ::usleep(10000);
    }
}
