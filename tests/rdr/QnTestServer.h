// A run of the test recovery server tools/qnserver.py for the connection's
// tests: the script in, the port and the record of what the client sent out.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "PythonCodec.h"

namespace qntest {

// One run of the server with a script; the destructor checks that it ended.
class TServer {
public:
    explicit TServer(const std::string& Script, double Limit = 10) {
        WriteFileBytes(FDir.File("script.json"), std::vector<uint8_t>(Script.begin(), Script.end()));
        int out[2];
        EXPECT_EQ(pipe(out), 0);
        FPid = fork();
        if (FPid == 0) {
            dup2(out[1], 1);
            close(out[0]);
            const std::string tool = std::string(QN_SOURCE_DIR) + "/tools/qnserver.py";
            const std::string limit = std::to_string(Limit);
            execl("/usr/bin/python3", "python3", tool.c_str(), "--script", FDir.File("script.json").c_str(),
                  "--record", FDir.File("record.jsonl").c_str(), "--keep", FDir.Path().c_str(), "--limit",
                  limit.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        FOut = fdopen(out[0], "r");
        char line[64] = {};
        if (fgets(line, sizeof line, FOut)) sscanf(line, "port %d", &FPort);
        EXPECT_GT(FPort, 0) << "no port line";
        FLimit = Limit;
    }
    ~TServer() { EXPECT_TRUE(Ended()) << "the server did not end by itself"; }
    // Waits up to the run's limit and a margin for the process to end.
    bool Ended() {
        if (FPid <= 0) return true;
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(FLimit + 5);
        while (std::chrono::steady_clock::now() < until) {
            if (waitpid(FPid, nullptr, WNOHANG) == FPid) {
                FPid = -1;
                fclose(FOut);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill(FPid, SIGKILL);
        waitpid(FPid, nullptr, 0);
        FPid = -1;
        fclose(FOut);
        return false;
    }
    int Port() const { return FPort; }
    std::string Record() {
        const std::vector<uint8_t> b = ReadFileBytes(FDir.File("record.jsonl"));
        return std::string(b.begin(), b.end());
    }
    const TempDir& Dir() const { return FDir; }

private:
    TempDir FDir;
    pid_t FPid = -1;
    FILE* FOut = nullptr;
    int FPort = 0;
    double FLimit = 10;
};

// The value of "Name" in one JSON line of the server's record, as written.
inline std::string Field(const std::string& Line, const std::string& Name) {
    const std::string key = "\"" + Name + "\": ";
    const size_t at = Line.find(key);
    if (at == std::string::npos) return {};
    size_t from = at + key.size();
    size_t to = Line[from] == '[' ? Line.find(']', from) + 1 : Line.find_first_of(",}", from);
    std::string v = Line.substr(from, to - from);
    if (!v.empty() && v.front() == '"') v = v.substr(1, v.size() - 2);
    return v;
}

inline std::vector<std::string> Lines(const std::string& Text) {
    std::vector<std::string> out;
    size_t from = 0;
    for (size_t at; (at = Text.find('\n', from)) != std::string::npos; from = at + 1)
        out.push_back(Text.substr(from, at - from));
    return out;
}

}  // namespace qntest
