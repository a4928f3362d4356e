// tools/ftp_test_server.py on loopback for the module's FTP tests.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace diskmeretest {

class TFtpTestServer {
public:
    ~TFtpTestServer() { Stop(); }
    // Serves Root to User with Password; false when pyftpdlib is not here
    // or the server did not start.
    bool Start(const std::string& Root, const std::string& User, const std::string& Password) {
        if (!std::filesystem::exists("/usr/lib/python3/dist-packages/pyftpdlib")) return false;
        int out[2];
        if (pipe(out) != 0) return false;
        const std::string script = std::string(QN_SOURCE_DIR) + "/tools/ftp_test_server.py";
        FPid = fork();
        if (FPid == 0) {
            dup2(out[1], 1);
            close(out[0]);
            execl("/usr/bin/python3", "python3", script.c_str(), "--root", Root.c_str(), "--user", User.c_str(),
                  "--password", Password.c_str(), nullptr);
            _exit(127);
        }
        close(out[1]);
        FILE* f = fdopen(out[0], "r");
        char line[64] = {};
        const bool announced = fgets(line, sizeof line, f) != nullptr && sscanf(line, "PORT %d", &FPort) == 1;
        fclose(f);
        return announced;
    }
    void Stop() {
        if (FPid > 0) {
            kill(FPid, SIGKILL);
            waitpid(FPid, nullptr, 0);
        }
        FPid = -1;
    }
    int Port() const { return FPort; }
    // "ftp://127.0.0.1:<port>/" and Path.
    std::string Url(const std::string& Path = "") const {
        return "ftp://127.0.0.1:" + std::to_string(FPort) + "/" + Path;
    }

private:
    pid_t FPid = -1;
    int FPort = 0;
};

}  // namespace diskmeretest
