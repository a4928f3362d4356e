#include "rdr/QnSockets.h"

#include <arpa/inet.h>
#include <poll.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <thread>
#include <vector>

#include "rdr/QnErrors.h"

std::string FormatLog(const char* Format, ...) {
    char buf[1024];
    va_list args;
    va_start(args, Format);
    vsnprintf(buf, sizeof buf, Format, args);
    va_end(args);
    return buf;
}

// ---- TSocketReaderWriter ----

TSocketReaderWriter::~TSocketReaderWriter() {
    CloseSocket();
    std::lock_guard<std::mutex> g(FLock);
    if (FClosing != ws::INVALID_SOCKET) ws::closesocket(FClosing);
}

ws::TSocket TSocketReaderWriter::GetSocket() {
    std::lock_guard<std::mutex> g(FLock);
    return FSocket;
}

void TSocketReaderWriter::SetSocket(ws::TSocket S) {
    CloseSocket();
    std::lock_guard<std::mutex> g(FLock);
    FSocket = S;
}

void TSocketReaderWriter::CloseSocket() {
    std::lock_guard<std::mutex> g(FLock);
    if (FSocket == ws::INVALID_SOCKET) return;
    if (FUsers > 0) {
        // A call is blocked on it: wake it, and close when it has returned.
        ws::shutdown(FSocket);
        if (FClosing != ws::INVALID_SOCKET) ws::closesocket(FClosing);
        FClosing = FSocket;
    } else {
        ws::closesocket(FSocket);
    }
    FSocket = ws::INVALID_SOCKET;
}

ws::TSocket TSocketReaderWriter::Acquire() {
    std::lock_guard<std::mutex> g(FLock);
    if (FSocket == ws::INVALID_SOCKET) return ws::INVALID_SOCKET;
    ++FUsers;
    return FSocket;
}

void TSocketReaderWriter::Release() {
    std::lock_guard<std::mutex> g(FLock);
    if (--FUsers == 0 && FClosing != ws::INVALID_SOCKET) {
        ws::closesocket(FClosing);
        FClosing = ws::INVALID_SOCKET;
    }
}

namespace {

// One call on the socket, released however it ends.
class TSocketUse {
public:
    TSocketUse(ws::TSocket S, std::function<void()> Release) : FSocket(S), FRelease(std::move(Release)) {}
    ~TSocketUse() {
        if (FSocket != ws::INVALID_SOCKET) FRelease();
    }
    ws::TSocket FSocket;
    std::function<void()> FRelease;
};

}  // namespace

#define QN_USE_SOCKET(name)                                          \
    const ws::TSocket name = Acquire();                             \
    TSocketUse name##Use(name, [this] { Release(); });        \
    if (name == ws::INVALID_SOCKET) return WSAENOTSOCK

int32_t TSocketReaderWriter::Send(const void* Buf, int32_t Len) {
    QN_USE_SOCKET(s);
    const auto* p = static_cast<const uint8_t*>(Buf);
    int32_t sent = 0;
    while (sent < Len) {
        int n = ws::send(s, p + sent, Len - sent, 0);
        if (n == ws::SOCKET_ERROR) {
            int32_t e = ws::WSAGetLastError();
            if (e != WSAEWOULDBLOCK) return e;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        sent += n;
    }
    return 0;
}

int32_t TSocketReaderWriter::Receive(void* Buf, int32_t Len) {
    QN_USE_SOCKET(s);
    auto* p = static_cast<uint8_t*>(Buf);
    int32_t got = 0;
    while (got < Len) {
        int n = ws::recv(s, p + got, Len - got, 0);
        if (n == ws::SOCKET_ERROR) return ws::WSAGetLastError();
        if (n == 0) return ERROR_CONNECTION_CLOSED;
        got += n;
    }
    return 0;
}

int32_t TSocketReaderWriter::Available(uint32_t& Count) {
    Count = 0;
    QN_USE_SOCKET(s);
    unsigned long n = 0;
    if (ws::ioctlsocket(s, ws::FIONREAD_CMD, &n) != 0) return ws::WSAGetLastError();
    Count = static_cast<uint32_t>(n);
    return 0;
}

int32_t TSocketReaderWriter::ApplyTimeOut(int32_t TimeOut) {
    QN_USE_SOCKET(s);
    const uint32_t ms = TimeOut > 0 ? static_cast<uint32_t>(TimeOut) : 0;
    if (ws::SetTimeOut(s, SO_SNDTIMEO, ms) != 0 || ws::SetTimeOut(s, SO_RCVTIMEO, ms) != 0)
        return ws::WSAGetLastError();
    return 0;
}

int32_t TSocketReaderWriter::ApplyLinger() {
    QN_USE_SOCKET(s);
    if (ws::SetLinger(s, SOCKET_LINGER_TIMEOUT) != 0) return ws::WSAGetLastError();
    return 0;
}

int32_t TSocketReaderWriter::WaitForData(TEvent* Event, int32_t TimeOut, TFiredEvent& Fired) {
    Fired = feTimeOut;
    const ws::TSocket s = Acquire();
    TSocketUse use(s, [this] { Release(); });
    if (s == ws::INVALID_SOCKET) {
        Fired = feError;
        return WSAENOTSOCK;
    }
    pollfd fds[2] = {{s, POLLIN, 0}, {-1, POLLIN, 0}};
    nfds_t count = 1;
    if (Event) {
        fds[1].fd = Event->Handle();
        if (fds[1].fd < 0) {
            Fired = feError;
            return WSAEINVAL;
        }
        count = 2;
    }
    int r = poll(fds, count, TimeOut < 0 ? -1 : TimeOut);
    if (r < 0) {
        Fired = feError;
        return ws::WSAErrorOf(errno, true);
    }
    if (fds[0].revents != 0)
        Fired = feSocket;
    else if (count == 2 && fds[1].revents != 0) {
        Fired = feEvent;
        // Take the event, as a wait on it would.
        Event->WaitFor(0);
    }
    return 0;
}

int32_t TSocketReaderWriter::CheckForDisconnect(bool& Disconnected) {
    Disconnected = false;
    QN_USE_SOCKET(s);
    pollfd fd{s, POLLIN | POLLRDHUP, 0};
    if (poll(&fd, 1, 0) < 0) return ws::WSAErrorOf(errno, true);
    if (fd.revents & (POLLHUP | POLLRDHUP | POLLERR)) {
        Disconnected = true;
    } else if (fd.revents & POLLIN) {
        char c;
        ssize_t n = ::recv(s, &c, 1, MSG_PEEK | MSG_DONTWAIT);
        Disconnected = n == 0;
    }
    return 0;
}

// ---- TProxyClientSocket ----

TProxyClientSocket::~TProxyClientSocket() {
    if (FActive) Close();
}

void TProxyClientSocket::LogWriteLn(const std::string& Msg) {
    FConnectionLog += Msg;
    FConnectionLog += "\r\n";
}

void TProxyClientSocket::Progress(TProxySocketConnectEvent Event) {
    if (FOnConnectProgress) FOnConnectProgress(this, Event);
}

void TProxyClientSocket::Close() {
    if (!FActive) return;
    CloseSocket();
    FActive = false;
}

uint32_t TProxyClientSocket::ResolveHost(const std::string& Host) { return ws::gethostbyname(Host); }

int32_t TProxyClientSocket::OpenSocket(const std::string& Host, int32_t Port, bool ToProxy) {
    Progress(psceHostLookup);
    LogWriteLn(FormatLog("Resolving host %s locally", Host.c_str()));
    const uint32_t address = ResolveHost(Host);
    if (address == ws::INADDR_NONE_VALUE) return ws::WSAGetLastError();
    LogWriteLn(FormatLog("Host %s resolved to %s", Host.c_str(), ws::inet_ntoa(address).c_str()));
    Progress(ToProxy ? psceProxyConnecting : psceConnecting);
    const ws::TSocket s = ws::socket(AF_INET, SOCK_STREAM, 0);
    if (s == ws::INVALID_SOCKET) return ws::WSAGetLastError();
    SetSocket(s);
    {
        const ws::TSocket use = Acquire();
        TSocketUse hold(use, [this] { Release(); });
        if (use == ws::INVALID_SOCKET) return ERROR_CONNECTION_LOST;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(Port));
        to.sin_addr.s_addr = address;
        if (ws::connect(use, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) return ws::WSAGetLastError();
    }
    if (int32_t r = ApplyTimeOut(FTimeOut); r != 0) return r;
    if (int32_t r = ApplyLinger(); r != 0) return r;
    if (ToProxy) Progress(psceProxyConnect);
    return 0;
}

int32_t TProxyClientSocket::ConnectViaHTTPProxyLong(const std::string&, int32_t) {
    // The HTTP proxy protocol is not part of this socket yet.
    return ERROR_NOT_CONNECTED;
}

bool TProxyClientSocket::FindHTTPSorHTTPProxyForURL(const std::string&, const std::string&, std::string& ProxyHost,
                                                    int32_t& ProxyPort) {
    // No system proxy is known to this socket yet.
    ProxyHost.clear();
    ProxyPort = 0;
    return false;
}

int32_t TProxyClientSocket::Open() {
    if (FActive) return 0;
    FActive = true;
    FConnectionLog.clear();
    LogWriteLn(FormatLog("Connecting to server %s:%d", FHost.c_str(), FPort));
    int32_t result = ERROR_NOT_CONNECTED;
    int32_t firstError = 0;
    int32_t directError = 0;

    if (FUseProxy) {
        LogWriteLn(FormatLog("Connecting to proxy server %s:%d", FProxyHost.c_str(), FProxyPort));
        result = OpenSocket(FProxyHost, FProxyPort, true);
        if (result == 0) {
            LogWriteLn("Connected to proxy server");
            switch (FPROXYVersion) {
            case SOCKS_4:
                result = DoConnectViaSocks4Proxy(FHost, FPort, FUserName);
                break;
            case SOCKS_4A:
                result = DoConnectViaSocks4AProxy(FHost, FPort, FUseProxyToResolveHost, FUserName);
                break;
            case SOCKS_5:
                result = DoConnectViaSocks5Proxy(FHost, FPort, FUseProxyToResolveHost, FUserName, FUserPassword);
                break;
            case HTTP_PROXY:
                result = ConnectViaHTTPProxyLong(FProxyHost, FProxyPort);
                break;
            default:
                LogWriteLn("Unknown proxy server type");
                result = ERROR_NOT_CONNECTED;
                break;
            }
        }
        if (result == 0)
            Progress(psceConnect);
        else if (result != ERROR_NOT_CONNECTED)
            LogWriteLn(FormatLog("Connection failed: %s (%d)", GetErrorString(result).c_str(), result));
        firstError = result;
    }

    if (result != 0 && FAutoProxy && FActive) {
        LogWriteLn("Automatically detecting proxy server");
        std::string host;
        int32_t port = 0;
        if (FindHTTPSorHTTPProxyForURL("https://" + FHost + ":" + std::to_string(FPort), FHost, host, port)) {
            LogWriteLn(FormatLog("Found proxy server %s:%d", host.c_str(), port));
            result = ConnectViaHTTPProxyLong(host, port);
            firstError = result;
        }
    }

    if (result != 0 && FActive) {
        LogWriteLn("Connecting directly");
        CloseSocket();
        result = OpenSocket(FHost, FPort, false);
        directError = result;
        if (result == 0) Progress(psceConnect);
    }

    if (result != 0) {
        const bool stillActive = FActive;
        Close();
        result = firstError != 0 ? firstError : stillActive ? directError : ERROR_CONNECTION_LOST;
        if (result == 0) result = ERROR_CONNECTION_LOST;
    }
    if (result != 0)
        LogWriteLn(FormatLog("Connection result: %s (%d)", GetErrorString(result).c_str(), result));
    else
        LogWriteLn("Connection result: OK");
    return result;
}

// ---- SOCKS ----

int32_t TProxyClientSocket::SendSocks4Request(const std::string& Host, int32_t Port, uint32_t Address,
                                              const std::string& UserName, bool ByName) {
    std::vector<uint8_t> request = {4, 1, static_cast<uint8_t>((Port >> 8) & 0xFF), static_cast<uint8_t>(Port & 0xFF)};
    const auto* a = reinterpret_cast<const uint8_t*>(&Address);
    if (ByName)
        request.insert(request.end(), {0, 0, 0, 1});
    else
        request.insert(request.end(), a, a + 4);
    request.insert(request.end(), UserName.begin(), UserName.end());
    request.push_back(0);
    if (ByName) {
        request.insert(request.end(), Host.begin(), Host.end());
        request.push_back(0);
    }
    Progress(psceConnecting);
    LogWriteLn("Sending request");
    if (int32_t r = Send(request.data(), static_cast<int32_t>(request.size())); r != 0) return r;
    LogWriteLn("Outgoing connection requested");
    uint8_t reply[8];
    if (int32_t r = Receive(reply, sizeof reply); r != 0) return r;
    LogWriteLn("Proxy response received");
    if (reply[0] != 0) return SOCKS4_ERROR_INVALID_VERSION;
    if (reply[1] != 90) return SOCKS4_ERROR;
    return 0;
}

int32_t TProxyClientSocket::DoConnectViaSocks4Proxy(const std::string& Host, int32_t Port,
                                                   const std::string& UserName) {
    LogWriteLn("Protocol SOCKS 4");
    if (UserName.empty()) LogWriteLn("User name for proxy server is empty");
    const uint32_t address = ResolveHost(Host);
    if (address == ws::INADDR_NONE_VALUE) return SOCKS_ERROR_RESOLVING_HOST;
    LogWriteLn(FormatLog("Host %s resolved to %s", Host.c_str(), ws::inet_ntoa(address).c_str()));
    return SendSocks4Request(Host, Port, address, UserName, false);
}

int32_t TProxyClientSocket::DoConnectViaSocks4AProxy(const std::string& Host, int32_t Port, bool ResolveOnProxy,
                                                    const std::string& UserName) {
    LogWriteLn("Protocol SOCKS 4A");
    if (UserName.empty()) LogWriteLn("User name for proxy server is empty");
    if (!ResolveOnProxy) {
        LogWriteLn(FormatLog("Resolving host %s locally", Host.c_str()));
        const uint32_t address = ResolveHost(Host);
        if (address != ws::INADDR_NONE_VALUE) {
            LogWriteLn(FormatLog("Host %s is resolved to %s", Host.c_str(), ws::inet_ntoa(address).c_str()));
            return SendSocks4Request(Host, Port, address, UserName, false);
        }
        LogWriteLn("Cannot resolve host locally");
    }
    LogWriteLn(FormatLog("Resolving host %s on the proxy server", Host.c_str()));
    return SendSocks4Request(Host, Port, 0, UserName, true);
}

int32_t TProxyClientSocket::SendAutentificationPacket_SOCKS5(const std::string& UserName,
                                                            const std::string& UserPwd) {
    // Room for both texts of up to 255 bytes each and their length bytes.
    std::vector<uint8_t> packet;
    packet.reserve(3 + 2 * ShortStringMax);
    const std::string user = UserName.substr(0, ShortStringMax);
    const std::string pwd = UserPwd.substr(0, ShortStringMax);
    if (user.empty()) {
        LogWriteLn("Warning: user name is empty");
        packet = {1, 0, 0, 0, 0};
    } else if (pwd.empty()) {
        LogWriteLn("Warning: password is empty");
        packet = {1, static_cast<uint8_t>(user.size())};
        packet.insert(packet.end(), user.begin(), user.end());
        packet.insert(packet.end(), {0, 0});
    } else {
        LogWriteLn("Sending authentication data");
        packet = {1, static_cast<uint8_t>(user.size())};
        packet.insert(packet.end(), user.begin(), user.end());
        packet.push_back(static_cast<uint8_t>(pwd.size()));
        packet.insert(packet.end(), pwd.begin(), pwd.end());
    }
    return Send(packet.data(), static_cast<int32_t>(packet.size()));
}

int32_t TProxyClientSocket::SendConnectionRequest_SOCKS5(const std::string& Host, int32_t Port, bool ResolveOnProxy) {
    std::vector<uint8_t> request;
    if (!ResolveOnProxy) {
        LogWriteLn(FormatLog("Resolving host %s locally", Host.c_str()));
        const uint32_t address = ResolveHost(Host);
        if (address != ws::INADDR_NONE_VALUE) {
            LogWriteLn(FormatLog("Host %s resolved to %s", Host.c_str(), ws::inet_ntoa(address).c_str()));
            const auto* a = reinterpret_cast<const uint8_t*>(&address);
            request = {5, 1, 0, 1, a[0], a[1], a[2], a[3]};
        } else {
            LogWriteLn("Cannot resolve host locally");
        }
    }
    if (request.empty()) {
        LogWriteLn(FormatLog("Resolving host %s on the proxy server", Host.c_str()));
        const std::string name = Host.substr(0, 255);
        request = {5, 1, 0, 3, static_cast<uint8_t>(name.size())};
        request.insert(request.end(), name.begin(), name.end());
    }
    request.push_back(static_cast<uint8_t>((Port >> 8) & 0xFF));
    request.push_back(static_cast<uint8_t>(Port & 0xFF));
    LogWriteLn("Sending request");
    return Send(request.data(), static_cast<int32_t>(request.size()));
}

int32_t TProxyClientSocket::ProcessConnectAnswer() {
    LogWriteLn("Receiving response");
    // Version, reply, reserved, address type; then the bound address, read
    // by its type so that what follows stays in step, and the port.
    uint8_t head[4];
    if (int32_t r = Receive(head, sizeof head); r != 0) return r;
    size_t rest = 0;
    switch (head[3]) {
    case 1:
        rest = 4 + 2;
        break;
    case 4:
        rest = 16 + 2;
        break;
    case 3: {
        uint8_t length = 0;
        if (int32_t r = Receive(&length, 1); r != 0) return r;
        rest = size_t(length) + 2;
        break;
    }
    default:
        LogWriteLn("SOCKS 5 response received");
        return head[1] != 0 ? SOCKS5_BASE_ERROR + head[1] : SOCKS5_ERROR_ADDR_NOT_SUPPORTED;
    }
    uint8_t bound[255 + 2];
    if (int32_t r = Receive(bound, static_cast<int32_t>(rest)); r != 0) return r;
    LogWriteLn("SOCKS 5 response received");
    if (head[1] != 0) return SOCKS5_BASE_ERROR + head[1];
    return 0;
}

int32_t TProxyClientSocket::DoConnectViaSocks5Proxy(const std::string& Host, int32_t Port, bool ResolveOnProxy,
                                                   const std::string& UserName, const std::string& UserPwd) {
    LogWriteLn("Protocol SOCKS 5");
    LogWriteLn("Sending authentication request");
    const uint8_t greeting[4] = {5, 2, 0, 2};
    if (int32_t r = Send(greeting, sizeof greeting); r != 0) return r;
    LogWriteLn("Receiving response");
    uint8_t answer[2];
    if (int32_t r = Receive(answer, sizeof answer); r != 0) return r;
    LogWriteLn("SOCKS 5 response received");
    if (answer[0] != 5 || answer[1] == 255) return SOCKS_ERROR_CANT_CONNECT;
    if (answer[1] == 0) {
        LogWriteLn("Authentication is not required");
        Progress(psceConnecting);
    } else if (answer[1] == 2) {
        LogWriteLn("Authentication by user name and password");
        Progress(psceProxyAuthenticate);
        if (int32_t r = SendAutentificationPacket_SOCKS5(UserName, UserPwd); r != 0) return r;
        uint8_t status[2];
        if (int32_t r = Receive(status, sizeof status); r != 0) return r;
        if (status[0] != 1 || status[1] != 0) return SOCKS5_ERROR_AUTENTIFICATION_FAILED;
        Progress(psceProxyAuthenticated);
        Progress(psceConnecting);
    } else {
        return SOCKS5_ERROR_AUT_METHOD_NOT_SUPPORTED;
    }
    if (int32_t r = SendConnectionRequest_SOCKS5(Host, Port, ResolveOnProxy); r != 0) return r;
    return ProcessConnectAnswer();
}
