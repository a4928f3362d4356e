// The proxy-aware client socket of the server connection: blocking send and
// receive with waits an outside event can end, and the way to the server
// directly or through a SOCKS4, SOCKS4A, SOCKS5 or HTTP proxy, with a text
// log of every step.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "platform/Sockets.h"
#include "platform/Threads.h"

// How the socket reaches the server through a proxy. The values are stored in
// the launcher's settings and handed to every module: they never change.
enum TPROXYVersion : int32_t { SOCKS_4 = 0, SOCKS_4A = 1, SOCKS_5 = 2, HTTP_PROXY = 3 };

// What ended a wait.
enum TFiredEvent { feTimeOut = 0, feError = 1, feSocket = 2, feEvent = 3 };

// The steps of opening a connection, as progress.
enum TProxySocketConnectEvent {
    psceHostLookup = 0,
    psceProxyConnecting = 1,
    psceProxyConnect = 2,
    psceProxyAuthenticate = 3,
    psceProxyAuthenticated = 4,
    psceConnecting = 5,
    psceConnect = 6
};

constexpr int SOCKET_LINGER_TIMEOUT = 5;

class TSocketReaderWriter;
using TOnProxySocketConnectEvent = std::function<void(TSocketReaderWriter* Sender, TProxySocketConnectEvent Event)>;
// ProxyHost is "host:port"; the handler may change the three values.
using TOnProxyLogin = std::function<void(TSocketReaderWriter* Sender, const std::string& ProxyHost,
                                         const std::string& ProxyRealm, std::string& UserName, std::string& UserPwd,
                                         bool& Remember, bool& Cancel)>;

// Blocking send and receive over one socket. Every answer is 0 or an error
// code. Another thread may close the socket to end a blocked call: the
// socket is shut down at once and its descriptor closed when the last call
// on it has returned, so that no call ever meets a descriptor number reused
// meanwhile.
class TSocketReaderWriter {
public:
    TSocketReaderWriter() = default;
    virtual ~TSocketReaderWriter();
    TSocketReaderWriter(const TSocketReaderWriter&) = delete;
    TSocketReaderWriter& operator=(const TSocketReaderWriter&) = delete;

    int32_t Send(const void* Buf, int32_t Len);
    // Exactly Len bytes; an orderly close by the peer is 40042.
    int32_t Receive(void* Buf, int32_t Len);
    int32_t Available(uint32_t& Count);
    int32_t ApplyTimeOut(int32_t TimeOut);
    int32_t ApplyLinger();
    // Until the socket has data or is closed (feSocket), Event (which may be
    // nullptr) is set (feEvent), or TimeOut milliseconds pass (feTimeOut).
    int32_t WaitForData(TEvent* Event, int32_t TimeOut, TFiredEvent& Fired);
    int32_t CheckForDisconnect(bool& Disconnected);

    ws::TSocket GetSocket();
    // Takes over an open socket (the connection hands one in for tests and
    // for sockets it made itself).
    void SetSocket(ws::TSocket S);
    // Closes the socket; from another thread this ends a blocked call.
    void CloseSocket();

protected:
    // The socket for one call, or INVALID_SOCKET; Release after the call.
    ws::TSocket Acquire();
    void Release();

private:
    std::mutex FLock;
    ws::TSocket FSocket = ws::INVALID_SOCKET;
    int FUsers = 0;
    ws::TSocket FClosing = ws::INVALID_SOCKET;  // shut down, closed when the last call returns
};

class TProxyClientSocket : public TSocketReaderWriter {
public:
    static constexpr size_t ShortStringMax = 255;

    TProxyClientSocket() = default;
    ~TProxyClientSocket() override;

    // 0 when connected; the log tells every step.
    int32_t Open();
    void Close();
    // The first IPv4 address of Host in network order, or INADDR_NONE.
    uint32_t ResolveHost(const std::string& Host);

    // The steps of Open, each on the socket opened to the proxy.
    int32_t DoConnectViaSocks4Proxy(const std::string& Host, int32_t Port, const std::string& UserName);
    int32_t DoConnectViaSocks4AProxy(const std::string& Host, int32_t Port, bool ResolveOnProxy,
                                     const std::string& UserName);
    int32_t DoConnectViaSocks5Proxy(const std::string& Host, int32_t Port, bool ResolveOnProxy,
                                    const std::string& UserName, const std::string& UserPwd);
    int32_t OpenSocket(const std::string& Host, int32_t Port, bool ToProxy);
    // One CONNECT exchange on the open proxy connection. On a 407 answer
    // BasicAuth is "Basic " + realm and NTLMAuth "NTLM " + its data, when the
    // proxy offered them. ExtraHeader is empty or one whole header line.
    int32_t DoConnectViaHTTPProxy(const std::string& Host, int32_t Port, std::string& BasicAuth,
                                  std::string& NTLMAuth, const std::string& ExtraHeader);
    // Connects to the HTTP proxy afresh and asks it for the server, with the
    // proxy login when the proxy wants one.
    int32_t ConnectViaHTTPProxyLong(const std::string& ProxyHost, int32_t ProxyPort);

    // The proxy's answer is read line by line; no line is longer than this,
    // and the whole header block no longer than MaxHTTPHeaderSize.
    static constexpr size_t MaxHTTPLine = 8192;
    static constexpr size_t MaxHTTPHeaderSize = 65536;
    // The body of an answer to CONNECT is a short page at most; a longer one,
    // announced or sent in chunks, is refused rather than read to its end.
    static constexpr int64_t MaxHTTPBodySize = 1 << 20;
    // The next CRLF-ended line of the proxy's answer, without its CRLF.
    int32_t ReadLn(std::string& Line);
    // Drops Count bytes of the proxy's answer.
    int32_t SkipBytes(int64_t Count);

    // Properties: the writers take a value only while the socket is not active.
    int32_t GetTimeOut() const { return FTimeOut; }
    void SetTimeOut(int32_t V) { if (!FActive) FTimeOut = V; }
    bool GetActive() const { return FActive; }
    const std::string& GetHost() const { return FHost; }
    void SetHost(const std::string& V) { if (!FActive) FHost = V; }
    int32_t GetPort() const { return FPort; }
    void SetPort(int32_t V) { if (!FActive) FPort = V; }
    bool GetUseProxy() const { return FUseProxy; }
    void SetUseProxy(bool V) { if (!FActive) FUseProxy = V; }
    const std::string& GetProxyHost() const { return FProxyHost; }
    void SetProxyHost(const std::string& V) { if (!FActive) FProxyHost = V.substr(0, ShortStringMax); }
    int32_t GetProxyPort() const { return FProxyPort; }
    void SetProxyPort(int32_t V) { if (!FActive) FProxyPort = V; }
    const std::string& GetUserName() const { return FUserName; }
    void SetUserName(const std::string& V) { if (!FActive) FUserName = V.substr(0, ShortStringMax); }
    const std::string& GetUserPassword() const { return FUserPassword; }
    void SetUserPassword(const std::string& V) { if (!FActive) FUserPassword = V.substr(0, ShortStringMax); }
    bool GetUseProxyToResolveHost() const { return FUseProxyToResolveHost; }
    void SetUseProxyToResolveHost(bool V) { if (!FActive) FUseProxyToResolveHost = V; }
    bool GetAutoProxy() const { return FAutoProxy; }
    void SetAutoProxy(bool V) { if (!FActive) FAutoProxy = V; }
    const std::string& GetAutoProxyUser() const { return FAutoProxyUser; }
    void SetAutoProxyUser(const std::string& V) { if (!FActive) FAutoProxyUser = V; }
    const std::string& GetAutoProxyPwd() const { return FAutoProxyPwd; }
    void SetAutoProxyPwd(const std::string& V) { if (!FActive) FAutoProxyPwd = V; }
    bool GetAutoProxyRemember() const { return FAutoProxyRemember; }
    void SetAutoProxyRemember(bool V) { if (!FActive) FAutoProxyRemember = V; }
    TPROXYVersion GetPROXYVersion() const { return FPROXYVersion; }
    void SetPROXYVersion(TPROXYVersion V) { if (!FActive) FPROXYVersion = V; }
    const std::string& GetHTTPResponse() const { return FHTTPResponse; }
    const std::string& GetConnectionLog() const { return FConnectionLog; }
    void SetOnConnectProgress(TOnProxySocketConnectEvent V) { FOnConnectProgress = std::move(V); }
    void SetOnProxyLogin(TOnProxyLogin V) { FOnProxyLogin = std::move(V); }

protected:
    void LogWriteLn(const std::string& Msg);
    void Progress(TProxySocketConnectEvent Event);

    int32_t FTimeOut = 60000;
    bool FActive = false;
    std::string FHost;
    int32_t FPort = 0;
    bool FUseProxy = false;
    std::string FProxyHost;
    int32_t FProxyPort = 0;
    std::string FUserName;
    std::string FUserPassword;
    bool FUseProxyToResolveHost = false;
    bool FAutoProxy = true;
    std::string FAutoProxyUser;
    std::string FAutoProxyPwd;
    bool FAutoProxyRemember = true;
    TPROXYVersion FPROXYVersion = SOCKS_4;
    std::string FHTTPResponse;
    std::string FConnectionLog;
    TOnProxySocketConnectEvent FOnConnectProgress;
    TOnProxyLogin FOnProxyLogin;

private:
    // The line of FBuffer when it holds one (Got), 31001 for one not ended by CRLF.
    int32_t ReadLnFromBuffer(std::string& Line, bool& Got);
    // Waits for more of the answer and takes it into FBuffer, never past the
    // first LF, so that what follows the answer stays in the socket.
    int32_t ReceiveMore();
    int32_t ReadHTTPResponse(std::string& BasicAuth, std::string& NTLMAuth);
    void CloseProxySocket();
    bool LoginPrompt(const std::string& ProxyHost, int32_t ProxyPort, const std::string& Realm);

    std::string FBuffer;  // received bytes of the proxy's answer not yet read

    int32_t SendSocks4Request(const std::string& Host, int32_t Port, uint32_t Address, const std::string& UserName,
                              bool ByName);
    int32_t SendAutentificationPacket_SOCKS5(const std::string& UserName, const std::string& UserPwd);
    int32_t SendConnectionRequest_SOCKS5(const std::string& Host, int32_t Port, bool ResolveOnProxy);
    int32_t ProcessConnectAnswer();
};

// printf-style text for the log.
std::string FormatLog(const char* Format, ...) __attribute__((format(printf, 1, 2)));
