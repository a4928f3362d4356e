// A program the tests start with its input and output on pipes.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

namespace qntest {

class ChildProcess {
public:
    // Starts Arguments[0] (a path, or searched on PATH).
    explicit ChildProcess(const std::vector<std::string>& Arguments);
    // Closes its input and waits for it to end.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return FPid; }
    // The next line of its output without the line break; empty at its end.
    std::string Line();
    // Kills it with Signal and waits for it.
    void Kill(int Signal);

private:
    pid_t FPid = -1;
    int FInput = -1;
    FILE* FOutput = nullptr;
};

}  // namespace qntest
