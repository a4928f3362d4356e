/*
 * Opens a TCP connection to a server, directly or through a SOCKS 4, 4A, 5 or HTTP proxy, and
 * moves bytes over it. TSocketReaderWriter keeps the socket handle under a lock together with a
 * count of running calls, so that a close during a call wakes it and leaves the handle for the
 * last call to close. TProxyClientSocket::Open tries the configured proxy, then a detected one,
 * then the direct way; an attempt connects with OpenSocket and then speaks the proxy's protocol
 * over that same socket. What happens is reported through the progress callback and the connection
 * log.
 */
#include "rdr/QnSockets.h"

#include <arpa/inet.h>
#include <poll.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/base/QnUtils.h"
#include "platform/CodePages.h"
#include "rdr/QnErrors.h"
#include "rdr/QnProxy.h"

std::string FormatLog(const char* Format, ...) {
    // Longer texts are cut at 1023 characters; vsnprintf ends the text with a zero in that case
    // too.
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
    // CloseSocket takes FLock itself, so it has to run before the guard below: the mutex is not
    // recursive. From here on this object owns S and closes it.
    CloseSocket();
    std::lock_guard<std::mutex> g(FLock);
    FSocket = S;
}

void TSocketReaderWriter::CloseSocket() {
    std::lock_guard<std::mutex> g(FLock);
    // Closing twice does nothing the second time.
    if (FSocket == ws::INVALID_SOCKET) return;
    if (FUsers > 0) {
        // A call is blocked on it: wake it, and close when it has returned.
        ws::shutdown(FSocket);
        if (FClosing != ws::INVALID_SOCKET) ws::closesocket(FClosing);
        // The handle is parked instead of closed: once closed, its number could be given to a new
        // socket while the blocked call still uses it.
        FClosing = FSocket;
    } else {
        ws::closesocket(FSocket);
    }
    // New calls find no socket from here on and answer WSAENOTSOCK; those already running work on
    // their own copy of the handle.
    FSocket = ws::INVALID_SOCKET;
}

ws::TSocket TSocketReaderWriter::Acquire() {
    std::lock_guard<std::mutex> g(FLock);
    // No use is counted without a socket, so this result must not be followed by Release.
    // TSocketUse makes the same distinction when it ends.
    if (FSocket == ws::INVALID_SOCKET) return ws::INVALID_SOCKET;
    ++FUsers;
    return FSocket;
}

void TSocketReaderWriter::Release() {
    std::lock_guard<std::mutex> g(FLock);
    // Calls can overlap, such as a Send on one thread during a Receive on another. The first to
    // return brings the count from 2 to 1 and closes nothing; the last one closes the parked
    // handle.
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

// Declares the handle under the given name and a guard that releases it at the end of the
// enclosing scope. Without a socket it returns WSAENOTSOCK from the surrounding method, so it fits
// just methods with an int32_t error result. It expands to several statements and cannot be the
// body of an if without braces.
#define QN_USE_SOCKET(name)                                          \
    const ws::TSocket name = Acquire();                             \
    TSocketUse name##Use(name, [this] { Release(); });        \
    if (name == ws::INVALID_SOCKET) return WSAENOTSOCK

int32_t TSocketReaderWriter::Send(const void* Buf, int32_t Len) {
    QN_USE_SOCKET(s);
    const auto* p = static_cast<const uint8_t*>(Buf);
    int32_t sent = 0;
    // One send may take a part of the bytes, so the loop goes on with the rest until Len bytes are
    // out. A Len of 0 succeeds without a call.
    while (sent < Len) {
        int n = ws::send(s, p + sent, Len - sent, 0);
        if (n == ws::SOCKET_ERROR) {
            int32_t e = ws::WSAGetLastError();
            // A full send buffer is no failure: the same rest is offered again after a
            // millisecond. Other errors end the call, and the caller does not learn how much had
            // gone out.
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
    // Answers 0 when exactly Len bytes have arrived. After an error the bytes read so far are gone
    // from the stream and their number is not reported, so a message cannot be resumed.
    while (got < Len) {
        int n = ws::recv(s, p + got, Len - got, 0);
        if (n == ws::SOCKET_ERROR) return ws::WSAGetLastError();
        // A recv of 0 bytes is the peer's orderly close; it is an error here even when a part of
        // the data has come.
        if (n == 0) return ERROR_CONNECTION_CLOSED;
        got += n;
    }
    return 0;
}

int32_t TSocketReaderWriter::Available(uint32_t& Count) {
    Count = 0;
    QN_USE_SOCKET(s);
    unsigned long n = 0;
    // Asks for the number of bytes that can be read at once and takes none. It is also 0 after the
    // peer has closed, which WaitForAnswer uses to detect a close.
    if (ws::ioctlsocket(s, ws::FIONREAD_CMD, &n) != 0) return ws::WSAGetLastError();
    Count = static_cast<uint32_t>(n);
    return 0;
}

int32_t TSocketReaderWriter::ApplyTimeOut(int32_t TimeOut) {
    QN_USE_SOCKET(s);
    // Zero and negative values are passed as 0, which means no limit for these socket options.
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
    // The second slot stays out of the poll without an Event: count is then 1, and poll skips
    // negative descriptors anyway.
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
    // Any negative TimeOut waits without limit. When the time runs out, neither revents is set and
    // Fired keeps its first value, feTimeOut.
    int r = poll(fds, count, TimeOut < 0 ? -1 : TimeOut);
    if (r < 0) {
        Fired = feError;
        return ws::WSAErrorOf(errno, true);
    }
    // The socket is looked at first. When both are ready the answer is feSocket and the event
    // stays set for the next wait. Hang-ups and errors count as well, so feSocket means that a
    // read would not block, not that data is there.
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
    // A poll with time 0 looks at the state without waiting.
    pollfd fd{s, POLLIN | POLLRDHUP, 0};
    if (poll(&fd, 1, 0) < 0) return ws::WSAErrorOf(errno, true);
    // POLLRDHUP reports that the peer has ended its sending side, so a half-closed connection
    // counts as disconnected even while unread bytes are waiting.
    if (fd.revents & (POLLHUP | POLLRDHUP | POLLERR)) {
        Disconnected = true;
    } else if (fd.revents & POLLIN) {
        char c;
        // Peeks at one byte so that the data stays for the next Receive. A result of 0 is the end
        // of the stream; -1, such as when nothing is there, does not count as a disconnect.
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
    // Open tests this flag between its attempts, so a Close made while Open runs, for example from
    // the progress callback, keeps it from trying the next way.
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
    // The handle is stored before the connect, so that CloseSocket can reach a connect that is
    // still blocked. Storing it also closes the socket of an earlier attempt.
    SetSocket(s);
    {
        const ws::TSocket use = Acquire();
        TSocketUse hold(use, [this] { Release(); });
        // The socket was closed between SetSocket and here.
        if (use == ws::INVALID_SOCKET) return ERROR_CONNECTION_LOST;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(Port));
        // The address is in network order already; the port has to be converted. A failed connect
        // leaves the socket stored, and the next SetSocket, CloseSocket or Close closes it.
        to.sin_addr.s_addr = address;
        if (ws::connect(use, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) return ws::WSAGetLastError();
    }
    if (int32_t r = ApplyTimeOut(FTimeOut); r != 0) return r;
    if (int32_t r = ApplyLinger(); r != 0) return r;
    if (ToProxy) Progress(psceProxyConnect);
    return 0;
}

int32_t TProxyClientSocket::Open() {
    if (FActive) return 0;
    // Set before there is a connection: Close does nothing while the flag is false, and the steps
    // below go on just while it is true.
    FActive = true;
    FConnectionLog.clear();
    LogWriteLn(FormatLog("Connecting to server %s:%d", FHost.c_str(), FPort));
    // Without a configured proxy this value stands, is not 0 and so lets the automatic and the
    // direct way run.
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
                // This method begins by closing the current socket and makes its own connection,
                // since it may need a second one to send a login.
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

    // Reached without a configured proxy as well as after one has failed. A Close in the meantime
    // has cleared FActive and ends the search.
    if (result != 0 && FAutoProxy && FActive) {
        LogWriteLn("Automatically detecting proxy server");
        std::string host;
        int32_t port = 0;
        if (QnProxy::FindHTTPSorHTTPProxyForURL("https://" + FHost + ":" + std::to_string(FPort), FHost, host,
                                                port)) {
            LogWriteLn(FormatLog("Found proxy server %s:%d", host.c_str(), port));
            result = ConnectViaHTTPProxyLong(host, port);
            // The configured proxy's failure, when there was one, stays the
            // one reported.
            if (firstError == 0) firstError = result;
        }
    }

    if (result != 0 && FActive) {
        LogWriteLn("Connecting directly");
        CloseSocket();
        // The direct way is the last resort after any failure above, a refusal by the proxy
        // included.
        result = OpenSocket(FHost, FPort, false);
        directError = result;
        if (result == 0) Progress(psceConnect);
    }

    if (result != 0) {
        // Read before Close, which clears the flag; it tells a failed attempt from one that was
        // broken off by a Close.
        const bool stillActive = FActive;
        Close();
        // The first proxy failure is preferred to the direct one: with a proxy that refuses the
        // connection and a direct attempt that times out, the caller gets the refusal. Without a
        // proxy failure it is the direct error, or ERROR_CONNECTION_LOST when Close came in
        // between.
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
    // Version 4, command 1 (connect), then the port with its high byte first: 443 is sent as 1,
    // 187.
    std::vector<uint8_t> request = {4, 1, static_cast<uint8_t>((Port >> 8) & 0xFF), static_cast<uint8_t>(Port & 0xFF)};
    const auto* a = reinterpret_cast<const uint8_t*>(&Address);
    if (ByName)
        request.insert(request.end(), {0, 0, 0, 1});
    else
        request.insert(request.end(), a, a + 4);
    // The user name has no length field and ends with a zero, which has to be sent for an empty
    // name too.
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
    // The reply has a fixed length and is read whole, so that the next byte on the socket is the
    // server's first.
    uint8_t reply[8];
    if (int32_t r = Receive(reply, sizeof reply); r != 0) return r;
    LogWriteLn("Proxy response received");
    // The reply begins with 0, not with the protocol's 4. Code 90 grants the request; the other
    // codes all become SOCKS4_ERROR.
    if (reply[0] != 0) return SOCKS4_ERROR_INVALID_VERSION;
    if (reply[1] != 90) return SOCKS4_ERROR;
    return 0;
}

int32_t TProxyClientSocket::DoConnectViaSocks4Proxy(const std::string& Host, int32_t Port,
                                                   const std::string& UserName) {
    LogWriteLn("Protocol SOCKS 4");
    if (UserName.empty()) LogWriteLn("User name for proxy server is empty");
    const uint32_t address = ResolveHost(Host);
    // Plain SOCKS 4 cannot carry a host name, so a failed local lookup ends the attempt here,
    // unlike with 4A.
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
        // A failed local lookup is no error here: the name is handed to the proxy below, as if
        // ResolveOnProxy had been set.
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
    // Both lengths travel in one byte, so longer texts are cut to ShortStringMax.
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
        // Version 1 of the login exchange, then both texts behind their length bytes: "bob" and
        // "pw" give 1, 3, "bob", 2, "pw", 8 bytes in all.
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
            // Version 5, command 1 (connect), a reserved 0 and address type 1, followed by the
            // four bytes of an IPv4 address.
            request = {5, 1, 0, 1, a[0], a[1], a[2], a[3]};
        } else {
            LogWriteLn("Cannot resolve host locally");
        }
    }
    // Still empty when the proxy is to resolve the name or when the local lookup failed; both send
    // the name itself.
    if (request.empty()) {
        LogWriteLn(FormatLog("Resolving host %s on the proxy server", Host.c_str()));
        // The request holds a name of 255 bytes at most; a cut name would be
        // another host.
        if (Host.size() > 255) {
            LogWriteLn("Host name too long for the proxy server");
            return WSAHOST_NOT_FOUND;
        }
        // Address type 3 is a name behind its length byte, without a terminating zero.
        request = {5, 1, 0, 3, static_cast<uint8_t>(Host.size())};
        request.insert(request.end(), Host.begin(), Host.end());
    }
    // The port follows either form of address, high byte first.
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
        // The length byte does not count itself or the port: a name of 11 bytes leaves 13 to read.
        rest = size_t(length) + 2;
        break;
    }
    default:
        LogWriteLn("SOCKS 5 response received");
        // The length of an unknown address type is unknown as well, so the rest cannot be read.
        // The proxy's own error code goes first when there is one.
        return head[1] != 0 ? SOCKS5_BASE_ERROR + head[1] : SOCKS5_ERROR_ADDR_NOT_SUPPORTED;
    }
    // Room for the longest case, a name of 255 bytes and the port.
    uint8_t bound[255 + 2];
    if (int32_t r = Receive(bound, static_cast<int32_t>(rest)); r != 0) return r;
    LogWriteLn("SOCKS 5 response received");
    // The reply code is added to the base, so code 5 comes out as SOCKS5_BASE_ERROR + 5 and the
    // cause stays visible to the caller.
    if (head[1] != 0) return SOCKS5_BASE_ERROR + head[1];
    return 0;
}

int32_t TProxyClientSocket::DoConnectViaSocks5Proxy(const std::string& Host, int32_t Port, bool ResolveOnProxy,
                                                   const std::string& UserName, const std::string& UserPwd) {
    LogWriteLn("Protocol SOCKS 5");
    LogWriteLn("Sending authentication request");
    // Version 5 and two offered methods: 0 for no login and 2 for user name and password. The
    // proxy picks one of them.
    const uint8_t greeting[4] = {5, 2, 0, 2};
    if (int32_t r = Send(greeting, sizeof greeting); r != 0) return r;
    LogWriteLn("Receiving response");
    uint8_t answer[2];
    if (int32_t r = Receive(answer, sizeof answer); r != 0) return r;
    LogWriteLn("SOCKS 5 response received");
    // Method 255 means that the proxy accepts none of those offered.
    if (answer[0] != 5 || answer[1] == 255) return SOCKS_ERROR_CANT_CONNECT;
    if (answer[1] == 0) {
        LogWriteLn("Authentication is not required");
        Progress(psceConnecting);
    } else if (answer[1] == 2) {
        LogWriteLn("Authentication by user name and password");
        Progress(psceProxyAuthenticate);
        if (int32_t r = SendAutentificationPacket_SOCKS5(UserName, UserPwd); r != 0) return r;
        // The login has its own version number, 1, and a status of 0 for success. It has to be
        // answered before the connection request is sent.
        uint8_t status[2];
        if (int32_t r = Receive(status, sizeof status); r != 0) return r;
        if (status[0] != 1 || status[1] != 0) return SOCKS5_ERROR_AUTENTIFICATION_FAILED;
        Progress(psceProxyAuthenticated);
        Progress(psceConnecting);
    } else {
        // The proxy picked a method that the greeting did not offer.
        return SOCKS5_ERROR_AUT_METHOD_NOT_SUPPORTED;
    }
    if (int32_t r = SendConnectionRequest_SOCKS5(Host, Port, ResolveOnProxy); r != 0) return r;
    return ProcessConnectAnswer();
}

// ---- HTTP proxy ----

namespace {

// A whole hexadecimal number (a chunk size).
bool HexSize(const std::string& Text, int64_t& Size) {
    // The first character has to be a digit, as std::from_chars would accept a minus. The whole
    // text has to be used up: "1a" is 26, while "1a;x" is refused, as is a number too large for
    // Size.
    if (Text.empty() || HexDigitValue(Text[0]) < 0) return false;
    const auto [end, error] = std::from_chars(Text.data(), Text.data() + Text.size(), Size, 16);
    return error == std::errc() && end == Text.data() + Text.size();
}

// A whole decimal number without sign (a content length).
bool DecimalSize(const std::string& Text, int64_t& Size) {
    if (Text.empty() || Text[0] < '0' || Text[0] > '9') return false;
    const auto [end, error] = std::from_chars(Text.data(), Text.data() + Text.size(), Size);
    return error == std::errc() && end == Text.data() + Text.size();
}

struct THeader {
    std::string Name, Value;
};

// The first value of the header Name, or nullptr.
const std::string* HeaderValue(const std::vector<THeader>& Headers, const char* Name) {
    // The pointer leads into Headers and holds as long as the vector is not changed.
    for (const THeader& h : Headers)
        if (SameText(h.Name, Name)) return &h.Value;
    return nullptr;
}

// A host name that can stand in the request line and the Host header.
bool HostFitsRequest(const std::string& Host) {
    if (Host.empty()) return false;
    // Unsigned, because bytes above 0x7F would be negative as signed characters and be refused as
    // smaller than a blank.
    for (unsigned char c : Host)
        if (c <= ' ' || c == 0x7F) return false;
    return true;
}

}  // namespace

// Waits until the proxy has sent something more: Count bytes are waiting.
// A close by the proxy is 10054; silence for the time-out is 10060.
static int32_t WaitForAnswer(TSocketReaderWriter& S, int32_t TimeOut, uint32_t& Count) {
    int32_t waited = 0;
    for (;;) {
        TFiredEvent fired;
        // Waits in slices of one second and looks for data after each.
        if (int32_t r = S.WaitForData(nullptr, 1000, fired); r != 0) return r;
        if (int32_t r = S.Available(Count); r != 0) return r;
        if (Count > 0) return 0;
        // Ready to read with no bytes waiting means that the peer has closed.
        if (fired == feSocket) return WSAECONNRESET;
        waited += 1000;
        // The time counts in whole slices: a TimeOut of 2500 gives up after the third one, at 3000
        // ms. Zero or less waits without limit.
        if (TimeOut > 0 && waited >= TimeOut) return WSAETIMEDOUT;
    }
}

int32_t TProxyClientSocket::ReceiveMore() {
    uint32_t count = 0;
    if (int32_t r = WaitForAnswer(*this, FTimeOut, count); r != 0) return r;
    char chunk[4096];
    const int32_t want = static_cast<int32_t>(std::min<uint32_t>(count, sizeof chunk));
    int n;
    {
        QN_USE_SOCKET(s);
        // Peeks first, because the bytes may reach past the end of the line and what has been
        // taken cannot be put back on the socket.
        n = ws::recv(s, chunk, want, MSG_PEEK);
        if (n == ws::SOCKET_ERROR) return ws::WSAGetLastError();
    }
    if (n == 0) return WSAECONNRESET;
    const void* lf = std::memchr(chunk, '\n', static_cast<size_t>(n));
    // Takes no more than one line, its LF included. What follows the proxy's answer belongs to the
    // server connection and has to stay on the socket for later Receive calls; FBuffer is cleared
    // after the answer.
    const int32_t take = lf ? static_cast<int32_t>(static_cast<const char*>(lf) - chunk + 1) : n;
    // These bytes have just been seen waiting, so this does not block.
    if (int32_t r = Receive(chunk, take); r != 0) return r;
    FBuffer.append(chunk, static_cast<size_t>(take));
    return 0;
}

int32_t TProxyClientSocket::ReadLnFromBuffer(std::string& Line, bool& Got) {
    Got = false;
    const size_t lf = FBuffer.find('\n');
    // Success with Got false: the line is not complete yet and the caller has to fetch more.
    if (lf == std::string::npos) return 0;
    // Lines have to end in CR LF; a bare LF is refused.
    if (lf == 0 || FBuffer[lf - 1] != '\r') return HTTP_ERROR_BAD_RESPONSE;
    // For "OK\r\n" the LF is at 3: two characters are the line and four leave the buffer.
    Line.assign(FBuffer, 0, lf - 1);
    FBuffer.erase(0, lf + 1);
    Got = true;
    return 0;
}

int32_t TProxyClientSocket::ReadLn(std::string& Line) {
    Line.clear();
    for (;;) {
        bool got = false;
        if (int32_t r = ReadLnFromBuffer(Line, got); r != 0) return r;
        // An empty Line with result 0 is a real empty line, such as the one that ends the headers.
        if (got) return Line.size() > MaxHTTPLine ? HTTP_ERROR_BAD_RESPONSE : 0;
        // The line and its CR fill the bound without an LF.
        if (FBuffer.size() > MaxHTTPLine + 1) return HTTP_ERROR_BAD_RESPONSE;
        if (int32_t r = ReceiveMore(); r != 0) return r;
    }
}

int32_t TProxyClientSocket::SkipBytes(int64_t Count) {
    // Bytes already in FBuffer come first in the stream, so they are dropped before the socket is
    // read.
    const size_t fromBuffer = static_cast<size_t>(std::min<int64_t>(Count, static_cast<int64_t>(FBuffer.size())));
    FBuffer.erase(0, fromBuffer);
    Count -= static_cast<int64_t>(fromBuffer);
    char chunk[4096];
    while (Count > 0) {
        uint32_t count = 0;
        if (int32_t r = WaitForAnswer(*this, FTimeOut, count); r != 0) return r;
        // Limited by Count, so that nothing past the body is taken, and by the bytes waiting, so
        // that Receive does not block.
        const int32_t take = static_cast<int32_t>(std::min<int64_t>({Count, int64_t(count), int64_t(sizeof chunk)}));
        if (int32_t r = Receive(chunk, take); r != 0) return r;
        Count -= take;
    }
    return 0;
}

int32_t TProxyClientSocket::ReadHTTPResponse(std::string& BasicAuth, std::string& NTLMAuth) {
    std::string status;
    if (int32_t r = ReadLn(status); r != 0) return r;
    // Kept before it is checked, so that a refused status line can still be seen.
    FHTTPResponse = status;
    std::vector<THeader> headers;
    std::string raw;
    for (;;) {
        std::string line;
        if (int32_t r = ReadLn(line); r != 0) return r;
        if (line.empty()) break;
        raw += line;
        raw += "\r\n";
        // Bounds all the header lines together; ReadLn bounds just the single line.
        if (raw.size() > MaxHTTPHeaderSize) return HTTP_ERROR_BAD_RESPONSE;
        const size_t colon = line.find(':');
        // Splits at the first colon, so a value may hold more of them. A line without a colon is
        // logged but otherwise ignored.
        if (colon != std::string::npos) headers.push_back({Trim(line.substr(0, colon)), Trim(line.substr(colon + 1))});
    }
    LogWriteLn("Response: " + status + "\r\n" + raw);

    // "HTTP/1.1 407 Proxy Authentication Required": the code is the second word.
    const size_t blank = status.find(' ');
    if (blank == std::string::npos) return HTTP_ERROR_INTERNAL_FAILURE;
    const std::string code = status.substr(blank + 1, 3);
    // The code has to be three digits followed by a blank or the end of the line. In "HTTP/1.1 407
    // Proxy" the blank is at 8, the code at 9 to 11 and the next blank at 12; "4070" would fail
    // there.
    if (code.size() != 3 || !std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        (status.size() > blank + 4 && status[blank + 4] != ' '))
        return HTTP_ERROR_INTERNAL_FAILURE;
    const int32_t statusCode = std::stoi(code);
    // Below 100 no status exists, and the codes would read as this socket's own.
    if (statusCode < 100) return HTTP_ERROR_INTERNAL_FAILURE;

    const std::string* encoding = HeaderValue(headers, "Transfer-Encoding");
    // Chunked encoding goes before Content-Length, which is not looked at when both are present.
    if (encoding && SameText(*encoding, "chunked")) {
        std::string size;
        if (int32_t r = ReadLn(size); r != 0) return r;
        int64_t body = 0;
        // A turn skips one chunk with its line end and reads the next size line. A chunk "1a"
        // skips 26 bytes and adds 26 + 2 + 4 = 32 to body, which keeps the sum growing for chunks
        // without data as well.
        while (size != "0") {
            int64_t bytes = 0;
            if (!HexSize(size, bytes)) return HTTP_ERROR_INTERNAL_FAILURE;
            // Each chunk line counts too, so that empty-looking chunks end as well.
            body += bytes + static_cast<int64_t>(size.size()) + 4;
            if (bytes > MaxHTTPBodySize || body > MaxHTTPBodySize) return HTTP_ERROR_BAD_RESPONSE;
            if (int32_t r = SkipBytes(bytes); r != 0) return r;
            std::string end;
            if (int32_t r = ReadLn(end); r != 0) return r;
            if (int32_t r = ReadLn(size); r != 0) return r;
        }
        std::string last;
        if (int32_t r = ReadLn(last); r != 0) return r;
    } else if (const std::string* length = HeaderValue(headers, "Content-Length")) {
        int64_t bytes = 0;
        if (!DecimalSize(*length, bytes)) return HTTP_ERROR_INTERNAL_FAILURE;
        if (bytes > MaxHTTPBodySize) return HTTP_ERROR_BAD_RESPONSE;
        if (bytes > 0)
            if (int32_t r = SkipBytes(bytes); r != 0) return r;
    }

    // The body has been skipped by now. Just 200 opens the tunnel; other codes, 2xx ones included,
    // become HTTP_BASE_ERROR plus the code.
    if (statusCode == 200) return 0;
    const int32_t result = HTTP_BASE_ERROR + statusCode;
    if (result != HTTP_ERROR_AUTH_REQUIRED) return result;
    LogWriteLn("Authentication required");
    // The proxy may offer several schemes in separate headers. Basic ends the search, so an NTLM
    // offer is recorded just when it stands before it.
    for (const THeader& h : headers) {
        if (!SameText(h.Name, "Proxy-Authenticate")) continue;
        const size_t space = h.Value.find(' ');
        const std::string scheme = h.Value.substr(0, space);
        const std::string rest = space == std::string::npos ? std::string() : h.Value.substr(space + 1);
        if (SameText(scheme, "Basic")) {
            std::string realm;
            bool found = false;
            size_t start = 0;
            // Goes through the parameters until the realm is found: realm="office",
            // charset="UTF-8" gives "office" once the quotes are off.
            while (!found && start <= rest.size()) {
                size_t end = rest.find(", ", start);
                if (end == std::string::npos) end = rest.size();
                const std::string item = rest.substr(start, end - start);
                start = end + 2;
                const size_t eq = item.find('=');
                if (SameText(item.substr(0, eq), "realm")) {
                    realm = eq == std::string::npos ? std::string() : item.substr(eq + 1);
                    found = true;
                }
            }
            if (realm.size() >= 2 && realm.front() == '"' && realm.back() == '"') realm = realm.substr(1, realm.size() - 2);
            // Not empty even without a realm. ConnectViaHTTPProxyLong takes an empty text as "not
            // offered" and cuts these six characters off to get the realm.
            BasicAuth = "Basic " + realm;
            break;
        }
        if (SameText(scheme, "NTLM")) NTLMAuth = "NTLM " + rest;
    }
    return result;
}

int32_t TProxyClientSocket::DoConnectViaHTTPProxy(const std::string& Host, int32_t Port, std::string& BasicAuth,
                                                 std::string& NTLMAuth, const std::string& ExtraHeader) {
    LogWriteLn("Protocol HTTP");
    FHTTPResponse.clear();
    BasicAuth.clear();
    NTLMAuth.clear();
    // Leftovers of an earlier connection would otherwise be read as the start of this answer.
    FBuffer.clear();
    // A name with blanks or line breaks would change the request.
    if (!HostFitsRequest(Host)) return WSAHOST_NOT_FOUND;
    // ExtraHeader has to be empty or end with its own line break, because the blank line that
    // closes the request follows it directly.
    const std::string request = "CONNECT " + Host + ":" + std::to_string(Port) + " HTTP/1.0\r\n" + "Host: " + Host +
                                "\r\n" + "User-Agent: QuillonadeClient\r\n" + "Proxy-Connection: keep-alive\r\n" +
                                "Connection: keep-alive\r\n" + ExtraHeader + "\r\n";
    Progress(psceConnecting);
    LogWriteLn("Sending \"CONNECT\" request");
    if (int32_t r = Send(request.data(), static_cast<int32_t>(request.size())); r != 0) return r;
    LogWriteLn("Request posted");
    LogWriteLn("Reading response");
    const int32_t result = ReadHTTPResponse(BasicAuth, NTLMAuth);
    FBuffer.clear();
    return result;
}

void TProxyClientSocket::CloseProxySocket() {
    if (GetSocket() == ws::INVALID_SOCKET) return;
    LogWriteLn("Closing connection");
    // Unlike Close this leaves FActive set, so that Open can go on with another attempt.
    CloseSocket();
}

bool TProxyClientSocket::LoginPrompt(const std::string& ProxyHost, int32_t ProxyPort, const std::string& Realm) {
    LogWriteLn("Trying to query user for login details");
    bool cancel = false;
    // The fields for user, password and "remember" go to the callback, and the login is afterwards
    // built from them. The callback has to be set; ConnectViaHTTPProxyLong checks that before it
    // calls this method.
    FOnProxyLogin(this, ProxyHost + ":" + std::to_string(ProxyPort), Realm, FAutoProxyUser, FAutoProxyPwd,
                  FAutoProxyRemember, cancel);
    if (cancel) LogWriteLn("Connection canceled");
    return !cancel;
}

int32_t TProxyClientSocket::ConnectViaHTTPProxyLong(const std::string& ProxyHost, int32_t ProxyPort) {
    CloseProxySocket();
    LogWriteLn(FormatLog("Connecting to proxy server %s:%d", ProxyHost.c_str(), ProxyPort));
    std::string basic, ntlm;
    // The first try sends no login. A proxy that wants one answers with its schemes, and these
    // decide what happens next.
    int32_t result = OpenSocket(ProxyHost, ProxyPort, true);
    if (result == 0) {
        LogWriteLn("Connected to proxy server");
        result = DoConnectViaHTTPProxy(FHost, FPort, basic, ntlm, "");
        if (result == 0) Progress(psceConnect);
    }
    if (result == 0) return 0;
    LogWriteLn(FormatLog("Connection failed: %s (%d)", GetErrorString(result).c_str(), result));
    // Without a login callback the demand for a login is the final result.
    if (result != HTTP_ERROR_AUTH_REQUIRED || !FOnProxyLogin) return result;
    // NTLM logins are not made by this socket: a proxy that offers nothing
    // else has refused the connection.
    if (basic.empty() && !ntlm.empty()) return result;
    // The login goes out on a new connection, so the old one is closed before the user is asked,
    // which may take long.
    CloseProxySocket();
    if (basic.empty()) {
        LogWriteLn("Unsupported authorization scheme");
        return ERROR_UNSUPPORTED_AUTH_SCHEME;
    }
    if (!LoginPrompt(ProxyHost, ProxyPort, basic.substr(6))) return ERROR_CANCELLED;
    LogWriteLn(FormatLog("Connecting to proxy server %s:%d", ProxyHost.c_str(), ProxyPort));
    result = OpenSocket(ProxyHost, ProxyPort, true);
    if (result != 0) {
        LogWriteLn(FormatLog("Connection failed: %s (%d)", GetErrorString(result).c_str(), result));
        return result;
    }
    LogWriteLn("Connected to proxy server, basic authorization");
    // Basic authorization sends "user:password" in Base64: "u:p" becomes "dTpw".
    const std::string login = FAutoProxyUser + ":" + FAutoProxyPwd;
    std::string encoded;
    BASE64EncodeData(login.data(), static_cast<int32_t>(login.size()), 0, encoded);
    // There is one prompt at most: when the proxy refuses this login too, its answer is returned
    // as the result.
    result = DoConnectViaHTTPProxy(FHost, FPort, basic, ntlm, "Proxy-Authorization: Basic " + encoded + "\r\n");
    if (result == 0) Progress(psceConnect);
    return result;
}
