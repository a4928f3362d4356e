/*
 * Runs a program with its standard input and output on pipes and reads its output by lines. The
 * destructor closes the parent's ends before waiting, since a child reading to the end of its
 * input would otherwise never finish. Kill reaps the child itself and resets FPid, so the
 * destructor does not wait again.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qntest {

ChildProcess::ChildProcess(const std::vector<std::string>& Arguments) {
    int in[2], out[2];
    if (Arguments.empty() || ::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies on 0 and 1 survive the exec, while O_CLOEXEC closes the original pipe ends in the
    // child.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> argv;
    for (const auto& a : Arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (::posix_spawnp(&FPid, argv[0], &actions, nullptr, argv.data(), environ) != 0) FPid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    FInput = in[1];
    FOutput = ::fdopen(out[0], "r");
}

ChildProcess::~ChildProcess() {
    if (FInput >= 0) ::close(FInput);
    if (FOutput) std::fclose(FOutput);
    if (FPid > 0) ::waitpid(FPid, nullptr, 0);
}

std::string ChildProcess::Line() {
    char buffer[512];
    // A line over 511 characters comes back in pieces.
    if (!FOutput || !std::fgets(buffer, sizeof buffer, FOutput)) return std::string();
    std::string s(buffer);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

void ChildProcess::Kill(int Signal) {
    if (FPid <= 0) return;
    ::kill(FPid, Signal);
    ::waitpid(FPid, nullptr, 0);
    FPid = -1;
}

}  // namespace qntest
