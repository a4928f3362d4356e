// FTP servers on loopback for the FTP client's and the saver's tests:
// vsftpd with a writable anonymous folder, and pyftpdlib through
// tools/ftp_test_server.py with its scripted faults.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace ftptest {

// Connects to, or else binds, Port on loopback.
inline bool Probe(int Port, bool Connect) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(Port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = Connect ? connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0
                            : bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

// The first of Count free consecutive ports.
inline int FreePorts(int Count) {
    for (int base = 20000 + static_cast<int>(getpid() % 2000) * 16; base < 60000; base += Count) {
        bool all = true;
        for (int p = base; p < base + Count && all; ++p) all = Probe(p, false);
        if (all) return base;
    }
    return 0;
}

struct TServer {
    pid_t Pid = -1;
    int Port = 0;
    ~TServer() { Stop(); }
    void Stop() {
        if (Pid > 0) {
            kill(Pid, SIGKILL);
            waitpid(Pid, nullptr, 0);
        }
        Pid = -1;
    }
};

// Starts Argv; with Announce, reads "PORT n" from its output.
inline void Start(TServer& S, const std::vector<std::string>& Argv, bool Announce) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    S.Pid = fork();
    ASSERT_GE(S.Pid, 0);
    if (S.Pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        std::vector<char*> args;
        for (const auto& a : Argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(out[1]);
    if (Announce) {
        FILE* f = fdopen(out[0], "r");
        char line[64] = {};
        ASSERT_NE(fgets(line, sizeof line, f), nullptr) << "the server did not start";
        ASSERT_EQ(sscanf(line, "PORT %d", &S.Port), 1);
        fclose(f);
    } else {
        close(out[0]);
    }
    for (int i = 0; i < 500 && !Probe(S.Port, true); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(Probe(S.Port, true));
}

// vsftpd serving Root to anonymous users on 127.0.0.1, passive ports after
// Base, its files under Dir (an empty folder "empty" must be there).
inline void StartVsftpd(TServer& S, const std::filesystem::path& Dir, const std::filesystem::path& Root, int Base,
                        const std::string& Log) {
    S.Port = Base;
    std::ofstream conf(Dir / "vsftpd.conf");
    conf << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" << Base
         << "\nbackground=NO\nanonymous_enable=YES\nlocal_enable=NO\nno_anon_password=YES\nanon_root=" << Root.string()
         << "\nwrite_enable=YES\nanon_upload_enable=YES\nanon_mkdir_write_enable=YES\nanon_other_write_enable=YES"
         << "\nanon_umask=022\npasv_enable=YES\npasv_min_port=" << Base + 1 << "\npasv_max_port=" << Base + 11
         << "\nport_enable=YES\nconnect_from_port_20=NO\nseccomp_sandbox=NO\nsecure_chroot_dir=" << (Dir / "empty").string()
         << "\nftp_username=ftp\nnopriv_user=ftp\nxferlog_enable=YES\nlog_ftp_protocol=YES\nxferlog_std_format=NO"
         << "\nvsftpd_log_file=" << Log << "\nsyslog_enable=NO\nuse_localtime=NO\n";
    conf.close();
    Start(S, {"/usr/sbin/vsftpd", (Dir / "vsftpd.conf").string()}, false);
}

// tools/ftp_test_server.py in Mode over Root, with one user.
inline void StartPyftpd(TServer& S, const std::filesystem::path& Root, const std::string& User,
                        const std::string& Password, const std::string& Mode,
                        const std::vector<std::string>& Extra = {}) {
    std::vector<std::string> argv = {"/usr/bin/python3", std::string(QN_SOURCE_DIR) + "/tools/ftp_test_server.py",
                                     "--root", Root.string(), "--user", User, "--password", Password, "--mode", Mode};
    argv.insert(argv.end(), Extra.begin(), Extra.end());
    Start(S, argv, true);
}

}  // namespace ftptest
