// Test helpers of the proxy-aware socket: a loopback listener and echo
// server, proxy programs started for a test, and a scripted fake proxy that
// checks every byte it receives.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <utility>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "rdr/QnSockets.h"
#include "support/TestSupport.h"

namespace sockettest {

using Bytes = std::vector<uint8_t>;

inline Bytes B(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) out.push_back(static_cast<uint8_t>(v));
    return out;
}

inline Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A loopback listener on a free port.
class TListener {
public:
    TListener() {
        FSocket = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(FSocket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(FSocket, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(FSocket, reinterpret_cast<sockaddr*>(&a), &len);
        FPort = ntohs(a.sin_port);
        listen(FSocket, 8);
    }
    ~TListener() { Stop(); }
    int Port() const { return FPort; }
    // The next connection, or -1 after Stop or when none comes within Ms.
    int Accept(int Ms = 5000) {
        pollfd p{FSocket, POLLIN, 0};
        if (poll(&p, 1, Ms) <= 0 || FSocket < 0) return -1;
        return ::accept(FSocket, nullptr, nullptr);
    }
    void Stop() {
        if (FSocket >= 0) {
            ::shutdown(FSocket, SHUT_RDWR);
            ::close(FSocket);
            FSocket = -1;
        }
    }

private:
    int FSocket = -1;
    int FPort = 0;
};

// Echoes every connection until the test ends.
class TEchoServer {
public:
    TEchoServer() {
        FThread = std::thread([this] {
            while (!FStop) {
                int c = FListener.Accept(100);
                if (c < 0) continue;
                FClients.emplace_back([c] {
                    char buf[4096];
                    for (;;) {
                        ssize_t n = ::recv(c, buf, sizeof buf, 0);
                        if (n <= 0) break;
                        if (::send(c, buf, n, MSG_NOSIGNAL) != n) break;
                    }
                    ::close(c);
                });
            }
        });
    }
    ~TEchoServer() {
        FStop = true;
        FThread.join();
        FListener.Stop();
        for (auto& t : FClients) t.join();
    }
    int Port() const { return FListener.Port(); }

private:
    TListener FListener;
    std::atomic<bool> FStop{false};
    std::thread FThread;
    std::vector<std::thread> FClients;
};

// A proxy program started for one test, stopped with it.
class TProxyProcess {
public:
    TProxyProcess(const std::vector<std::string>& Args, int Port) {
        FPid = fork();
        if (FPid == 0) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            std::vector<char*> argv;
            for (auto& a : Args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        // Ready when it accepts a connection.
        for (int i = 0; i < 200; ++i) {
            int s = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<uint16_t>(Port));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            ::close(s);
            if (ok) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        ADD_FAILURE() << Args[0] << " did not start";
    }
    ~TProxyProcess() {
        if (FPid > 0) {
            kill(FPid, SIGTERM);
            waitpid(FPid, nullptr, 0);
        }
    }

private:
    pid_t FPid = -1;
};

inline int FreePort() {
    TListener l;
    return l.Port();
}

inline std::unique_ptr<TProxyProcess> StartDanted(const qntest::TempDir& Dir, int Port) {
    const std::string conf = Dir.File("danted.conf");
    std::ofstream(conf) << "logoutput: " << Dir.File("danted.log") << "\n"
                        << "internal: 127.0.0.1 port = " << Port << "\n"
                        << "external: 127.0.0.1\n"
                        << "socksmethod: none\nclientmethod: none\n"
                        << "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                        << "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n";
    return std::make_unique<TProxyProcess>(
        std::vector<std::string>{"danted", "-f", conf, "-p", Dir.File("danted.pid"), "-N", "1"}, Port);
}

inline bool Contains(const std::string& Log, const std::string& Line) { return Log.find(Line) != std::string::npos; }

// Sends Payload over an open socket and reads it back.
inline void ExpectEcho(TSocketReaderWriter& S, const std::string& Payload) {
    ASSERT_EQ(S.Send(Payload.data(), static_cast<int32_t>(Payload.size())), 0);
    std::string back(Payload.size(), '\0');
    ASSERT_EQ(S.Receive(back.data(), static_cast<int32_t>(back.size())), 0);
    EXPECT_EQ(back, Payload);
}

// A fake proxy on the other end of a socket pair: for each step it reads
// exactly the bytes it expects (recording what came), then writes its
// reply. After the last step it writes Trailer and closes or stays silent.
struct TStep {
    Bytes Expect;
    Bytes Reply;
};

inline void PlaySteps(int Peer, const std::vector<TStep>& Steps, std::vector<Bytes>& Received) {
    for (const TStep& step : Steps) {
        Bytes got(step.Expect.size());
        size_t have = 0;
        while (have < got.size()) {
            ssize_t n = ::recv(Peer, got.data() + have, got.size() - have, 0);
            if (n <= 0) break;
            have += size_t(n);
        }
        got.resize(have);
        Received.push_back(got);
        if (!step.Reply.empty()) ::send(Peer, step.Reply.data(), step.Reply.size(), MSG_NOSIGNAL);
    }
}

class TFakeProxy {
public:
    TFakeProxy(TProxyClientSocket& Client, std::vector<TStep> Steps, Bytes Trailer = {}, bool CloseAtEnd = true) {
        int pair[2];
        socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
        Client.SetSocket(pair[0]);
        Client.ApplyTimeOut(2000);
        FPeer = pair[1];
        timeval tv{2, 0};
        setsockopt(FPeer, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        FThread = std::thread([this, Steps = std::move(Steps), Trailer = std::move(Trailer), CloseAtEnd] {
            PlaySteps(FPeer, Steps, FReceived);
            if (!Trailer.empty()) ::send(FPeer, Trailer.data(), Trailer.size(), MSG_NOSIGNAL);
            if (CloseAtEnd) ::shutdown(FPeer, SHUT_WR);
            FDone = true;
        });
    }
    ~TFakeProxy() {
        Join();
        ::close(FPeer);
    }
    void Join() {
        if (FThread.joinable()) FThread.join();
    }
    std::vector<Bytes> FReceived;
    std::atomic<bool> FDone{false};

private:
    int FPeer = -1;
    std::thread FThread;
};

// The same on a loopback port, for a client that connects by itself: each
// connection in turn plays its own steps, then the proxy closes it.
class TScriptedProxy {
public:
    explicit TScriptedProxy(std::vector<std::vector<TStep>> Connections) {
        FThread = std::thread([this, Connections = std::move(Connections)] {
            for (const auto& steps : Connections) {
                int c = FListener.Accept();
                if (c < 0) break;
                timeval tv{2, 0};
                setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
                std::vector<Bytes> got;
                PlaySteps(c, steps, got);
                FReceived.push_back(got);
                ::shutdown(c, SHUT_WR);
                ::close(c);
            }
        });
    }
    ~TScriptedProxy() { Join(); }
    int Port() const { return FListener.Port(); }
    // Waits until every connection has been played (or none came).
    void Join() {
        if (FThread.joinable()) FThread.join();
        FListener.Stop();
    }
    std::vector<std::vector<Bytes>> FReceived;  // per connection, per step

private:
    TListener FListener;
    std::thread FThread;
};

// The proxy variables of the environment, all unset for a test and given
// back afterwards.
class TProxyEnvironment {
public:
    TProxyEnvironment() {
        for (const char* name : Names) {
            const char* v = getenv(name);
            FSaved.emplace_back(v != nullptr, v ? v : "");
            unsetenv(name);
        }
    }
    ~TProxyEnvironment() {
        for (size_t i = 0; i < std::size(Names); ++i) {
            if (FSaved[i].first)
                setenv(Names[i], FSaved[i].second.c_str(), 1);
            else
                unsetenv(Names[i]);
        }
    }
    void Set(const char* Name, const std::string& Value) { setenv(Name, Value.c_str(), 1); }

private:
    static constexpr const char* Names[] = {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY",
                                            "all_proxy",   "ALL_PROXY",   "no_proxy",   "NO_PROXY"};
    std::vector<std::pair<bool, std::string>> FSaved;
};

// tinyproxy on a free loopback port, asking for the login User:Password and
// letting CONNECT through only to ConnectPort.
class TTinyproxy {
public:
    TTinyproxy(const qntest::TempDir& Dir, int ConnectPort, const std::string& User, const std::string& Password)
        : FPort(FreePort()) {
        const std::string conf = Dir.File("tinyproxy.conf");
        std::ofstream(conf) << "Port " << FPort << "\nListen 127.0.0.1\nTimeout 10\nMaxClients 10\n"
                            << "LogLevel Connect\nLogFile \"" << Dir.File("tinyproxy.log") << "\"\n"
                            << "Allow 127.0.0.1\nBasicAuth " << User << " " << Password << "\n"
                            << "ConnectPort " << ConnectPort << "\n";
        FProcess = std::make_unique<TProxyProcess>(std::vector<std::string>{"tinyproxy", "-d", "-c", conf}, FPort);
    }
    int Port() const { return FPort; }

private:
    int FPort;
    std::unique_ptr<TProxyProcess> FProcess;
};

inline Bytes Port16(int Port) { return B({(Port >> 8) & 0xFF, Port & 0xFF}); }

}  // namespace sockettest
