// The HTTP proxy way of the proxy-aware socket: tinyproxy with a login, a
// scripted fake proxy that checks the exact CONNECT requests and plays each
// kind of answer, and the system's proxy found through the environment.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SocketTestSupport.h"
#include "rdr/QnErrors.h"
#include "rdr/QnSockets.h"

namespace {

using namespace sockettest;

std::string ConnectRequest(const std::string& Host, int Port, const std::string& Extra = "") {
    return "CONNECT " + Host + ":" + std::to_string(Port) + " HTTP/1.0\r\nHost: " + Host +
           "\r\nUser-Agent: QuillonadeClient\r\nProxy-Connection: keep-alive\r\nConnection: keep-alive\r\n" + Extra +
           "\r\n";
}

// Where Second comes after First in Log.
bool InOrder(const std::string& Log, const std::string& First, const std::string& Second, size_t From = 0) {
    const size_t a = Log.find(First, From);
    return a != std::string::npos && Log.find(Second, a + First.size()) != std::string::npos;
}

struct TLoginRecord {
    int Calls = 0;
    std::string Host, Realm;
};

TOnProxyLogin LoginHandler(TLoginRecord& Record, const std::string& User, const std::string& Password,
                           bool Cancel = false) {
    return [&Record, User, Password, Cancel](TSocketReaderWriter*, const std::string& ProxyHost,
                                             const std::string& ProxyRealm, std::string& UserName,
                                             std::string& UserPwd, bool&, bool& CancelOut) {
        ++Record.Calls;
        Record.Host = ProxyHost;
        Record.Realm = ProxyRealm;
        UserName = User;
        UserPwd = Password;
        CancelOut = Cancel;
    };
}

TEST(HTTPProxy, TinyproxyAsksForTheLogin) {
    QN_REQUIRE_TOOL("tinyproxy");
    qntest::TempDir dir;
    TEchoServer echo;
    TTinyproxy proxy(dir, echo.Port(), "alice", "s3cret");
    const std::string proxyName = "127.0.0.1:" + std::to_string(proxy.Port());

    const auto socketFor = [&](TProxyClientSocket& s) {
        s.SetTimeOut(5000);
        s.SetHost("127.0.0.1");
        s.SetPort(echo.Port());
        s.SetUseProxy(true);
        s.SetAutoProxy(false);
        s.SetProxyHost("127.0.0.1");
        s.SetProxyPort(proxy.Port());
        s.SetPROXYVersion(HTTP_PROXY);
    };

    {  // The right login: connected twice to the proxy, then through it.
        TProxyClientSocket s;
        socketFor(s);
        TLoginRecord login;
        s.SetOnProxyLogin(LoginHandler(login, "alice", "s3cret"));
        ASSERT_EQ(s.Open(), 0) << s.GetConnectionLog();
        EXPECT_EQ(login.Calls, 1);
        EXPECT_EQ(login.Host, proxyName);
        EXPECT_EQ(login.Realm, "Tinyproxy");
        EXPECT_EQ(s.GetAutoProxyUser(), "alice");
        const std::string& log = s.GetConnectionLog();
        EXPECT_TRUE(InOrder(log, "Connected to proxy server\r\n", "Closing connection\r\n")) << log;
        EXPECT_TRUE(InOrder(log, "Closing connection\r\n", "Connected to proxy server\r\n")) << log;
        EXPECT_TRUE(InOrder(log, "Authentication required", "Trying to query user for login details")) << log;
        EXPECT_TRUE(InOrder(log, "Connected to proxy server, basic authorization", "Connection result: OK")) << log;
        EXPECT_FALSE(Contains(log, "s3cret")) << log;
        EXPECT_FALSE(Contains(log, "Connecting directly")) << log;
        EXPECT_TRUE(s.GetHTTPResponse().find(" 200 ") != std::string::npos) << s.GetHTTPResponse();
        ExpectEcho(s, "through tinyproxy");
    }

    // The failures, on the proxy's way alone (the server itself would
    // answer a direct connection).
    const struct {
        const char* Name;
        bool Handler;
        std::string Password;
        bool Cancel;
        int32_t Result;
        int Calls;
    } rows[] = {
        {"no login handler", false, "", false, HTTP_ERROR_AUTH_REQUIRED, 0},
        // tinyproxy answers a login it refuses with 401.
        {"wrong password", true, "wrong", false, HTTP_ERROR_UNAUTHORIZED, 1},
        {"cancelled", true, "", true, ERROR_CANCELLED, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        TProxyClientSocket s;
        socketFor(s);
        TLoginRecord login;
        if (row.Handler) s.SetOnProxyLogin(LoginHandler(login, "alice", row.Password, row.Cancel));
        EXPECT_EQ(s.ConnectViaHTTPProxyLong("127.0.0.1", proxy.Port()), row.Result) << s.GetConnectionLog();
        EXPECT_EQ(login.Calls, row.Calls);
        if (row.Cancel) EXPECT_TRUE(Contains(s.GetConnectionLog(), "Connection canceled"));
    }
}

TEST(HTTPProxy, FakeProxyAnswers) {
    const std::string request = ConnectRequest("server.example", 443);
    const std::string basic407 = "HTTP/1.1 407 Proxy Authentication Required\r\n";
    const std::string chunkBody(26, 'c');
    struct Row {
        const char* Name;
        std::string Answer;
        int32_t Result;
        std::string Basic, NTLM;
        std::string After;  // bytes that must be left in the socket
    } rows[] = {
        {"established", "HTTP/1.0 200 Connection established\r\n\r\n", 0, "", "", "HELLO"},
        {"chunked 407 of 0x1a bytes",
         basic407 + "Proxy-Authenticate: Basic realm=\"x\"\r\nTransfer-Encoding: Chunked\r\n\r\n1a\r\n" + chunkBody +
             "\r\n0\r\n\r\n",
         HTTP_ERROR_AUTH_REQUIRED, "Basic x", "", "AFTER"},
        {"407 with a content length",
         basic407 + "Content-Length: 10\r\nProxy-Authenticate: Basic charset=\"UTF-8\", realm=\"Proxy Zone\"\r\n\r\n0123456789",
         HTTP_ERROR_AUTH_REQUIRED, "Basic Proxy Zone", "", "AFTER"},
        {"NTLM and Basic offered",
         basic407 + "Proxy-Authenticate: NTLM\r\nProxy-Authenticate: Negotiate\r\nProxy-Authenticate: BASIC realm=\"r\"\r\n\r\n",
         HTTP_ERROR_AUTH_REQUIRED, "Basic r", "NTLM ", ""},
        {"NTLM with data", basic407 + "Proxy-Authenticate: NTLM TlRMTVNTUAAC\r\n\r\n", HTTP_ERROR_AUTH_REQUIRED, "",
         "NTLM TlRMTVNTUAAC", ""},
        {"forbidden", "HTTP/1.0 403 Forbidden\r\n\r\n", HTTP_ERROR_FORBIDDEN, "", "", ""},
        {"bare LF", "HTTP/1.0 200 OK\n\n", HTTP_ERROR_BAD_RESPONSE, "", "", ""},
        {"LF at the start of a line", "HTTP/1.0 200 OK\r\n\n", HTTP_ERROR_BAD_RESPONSE, "", "", ""},
        {"closed in a line", "HTTP/1.0 200", WSAECONNRESET, "", "", ""},
        {"closed in a body", basic407 + "Content-Length: 100\r\n\r\nshort", WSAECONNRESET, "", "", ""},
        {"chunk size not hexadecimal", basic407 + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", HTTP_ERROR_INTERNAL_FAILURE,
         "", "", ""},
        {"no status code", "garbage\r\n\r\n", HTTP_ERROR_INTERNAL_FAILURE, "", "", ""},
        {"status code not a number", "HTTP/1.0 2x0 OK\r\n\r\n", HTTP_ERROR_INTERNAL_FAILURE, "", "", ""},
        {"status code below 100", "HTTP/1.0 001 OK\r\n\r\n", HTTP_ERROR_INTERNAL_FAILURE, "", "", ""},
        {"content length not a number", "HTTP/1.0 200 OK\r\nContent-Length: -1\r\n\r\n", HTTP_ERROR_INTERNAL_FAILURE,
         "", "", ""},
        {"header line of 8192 bytes", "HTTP/1.0 200 OK\r\nX: " + std::string(8189, 'a') + "\r\n\r\n", 0, "", "", "HELLO"},
        {"header line of 8193 bytes", "HTTP/1.0 200 OK\r\nX: " + std::string(8190, 'a') + "\r\n\r\n",
         HTTP_ERROR_BAD_RESPONSE, "", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        TProxyClientSocket s;
        TFakeProxy proxy(s, {{Text(request), Text(row.Answer + row.After)}});
        std::string basic = "old", ntlm = "old";
        EXPECT_EQ(s.DoConnectViaHTTPProxy("server.example", 443, basic, ntlm, ""), row.Result) << s.GetConnectionLog();
        EXPECT_EQ(basic, row.Basic);
        EXPECT_EQ(ntlm, row.NTLM);
        if (!row.After.empty()) {
            std::string after(row.After.size(), '\0');
            ASSERT_EQ(s.Receive(after.data(), static_cast<int32_t>(after.size())), 0);
            EXPECT_EQ(after, row.After);
        }
        s.CloseSocket();
        proxy.Join();
        ASSERT_EQ(proxy.FReceived.size(), 1u);
        EXPECT_EQ(proxy.FReceived[0], Text(request));
        const std::string& log = s.GetConnectionLog();
        EXPECT_TRUE(InOrder(log, "Protocol HTTP", "Sending \"CONNECT\" request")) << log;
        if (row.Result == 0 || row.Result == HTTP_ERROR_AUTH_REQUIRED)
            EXPECT_TRUE(InOrder(log, "Reading response", "Response: " + row.Answer.substr(0, row.Answer.find('\r'))))
                << log;
    }

    {  // An endless header line ends at the bound, long before the proxy has sent it all.
        TProxyClientSocket s;
        TFakeProxy proxy(s, {{Text(request), Text("HTTP/1.0 200 OK\r\nX: ")}}, Bytes(8 << 20, 'a'));
        std::string basic, ntlm;
        EXPECT_EQ(s.DoConnectViaHTTPProxy("server.example", 443, basic, ntlm, ""), HTTP_ERROR_BAD_RESPONSE);
        EXPECT_FALSE(proxy.FDone);
        s.CloseSocket();
    }
    {  // A body past the bound, announced or in endless chunks, is refused, not read to its end.
        const std::string chunk = "1\r\nx\r\n";
        std::string chunks;
        while (chunks.size() < (2u << 20)) chunks += chunk;
        for (const std::string& answer :
             {basic407 + "Content-Length: 1048577\r\n\r\n", basic407 + "Transfer-Encoding: chunked\r\n\r\n" + chunks}) {
            TProxyClientSocket s;
            TFakeProxy proxy(s, {{Text(request), Text(answer)}}, Bytes(8 << 20, 'a'));
            std::string basic, ntlm;
            EXPECT_EQ(s.DoConnectViaHTTPProxy("server.example", 443, basic, ntlm, ""), HTTP_ERROR_BAD_RESPONSE);
            EXPECT_FALSE(proxy.FDone);
            s.CloseSocket();
        }
    }
    {  // A proxy that goes silent ends the wait after the socket's time-out.
        TProxyClientSocket s;
        s.SetTimeOut(1000);
        TFakeProxy proxy(s, {{Text(request), Text("HTTP/1.0 200 OK\r\n")}}, {}, false);
        std::string basic, ntlm;
        EXPECT_EQ(s.DoConnectViaHTTPProxy("server.example", 443, basic, ntlm, ""), WSAETIMEDOUT);
        s.CloseSocket();
    }
    {  // A host that would change the request is not sent.
        TProxyClientSocket s;
        TFakeProxy proxy(s, {});
        std::string basic, ntlm;
        EXPECT_EQ(s.DoConnectViaHTTPProxy("a\r\nX-Injected: 1", 443, basic, ntlm, ""), WSAHOST_NOT_FOUND);
    }
}

TEST(HTTPProxy, LoginSchemesOverAScriptedProxy) {
    const std::string request = ConnectRequest("server.example", 443);
    // "bob:p@ss:word" in Base64, in one line.
    const std::string authorized =
        ConnectRequest("server.example", 443, "Proxy-Authorization: Basic Ym9iOnBAc3M6d29yZA==\r\n");
    const std::string answer407 = "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n";
    struct Row {
        const char* Name;
        std::string Offer;  // Proxy-Authenticate lines
        int32_t Result;
        int Calls;
        size_t Connections;
    } rows[] = {
        {"NTLM and Basic: Basic", "Proxy-Authenticate: NTLM\r\nProxy-Authenticate: Basic realm=\"corp\"\r\n", 0, 1, 2},
        {"login refused again", "Proxy-Authenticate: Basic realm=\"corp\"\r\n", HTTP_ERROR_AUTH_REQUIRED, 1, 2},
        {"NTLM only", "Proxy-Authenticate: NTLM\r\n", HTTP_ERROR_AUTH_REQUIRED, 0, 1},
        {"neither", "Proxy-Authenticate: Digest realm=\"corp\", nonce=\"1\"\r\n", ERROR_UNSUPPORTED_AUTH_SCHEME, 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        std::vector<std::vector<TStep>> script = {{{Text(request), Text(answer407 + row.Offer + "\r\n")}}};
        if (row.Connections == 2)
            script.push_back({{Text(authorized), Text(row.Result == 0 ? "HTTP/1.0 200 Connection established\r\n\r\n"
                                                                      : answer407 + row.Offer + "\r\n")}});
        TScriptedProxy proxy(script);
        TProxyClientSocket s;
        s.SetTimeOut(5000);
        s.SetHost("server.example");
        s.SetPort(443);
        TLoginRecord login;
        s.SetOnProxyLogin(LoginHandler(login, "bob", "p@ss:word"));
        EXPECT_EQ(s.ConnectViaHTTPProxyLong("127.0.0.1", proxy.Port()), row.Result) << s.GetConnectionLog();
        s.CloseSocket();
        proxy.Join();
        EXPECT_EQ(login.Calls, row.Calls);
        ASSERT_EQ(proxy.FReceived.size(), row.Connections);
        EXPECT_EQ(proxy.FReceived[0][0], Text(request));
        if (row.Connections == 2) {
            EXPECT_EQ(login.Realm, "corp");
            EXPECT_EQ(proxy.FReceived[1][0], Text(authorized));
        }
        const std::string& log = s.GetConnectionLog();
        if (row.Result == ERROR_UNSUPPORTED_AUTH_SCHEME) EXPECT_TRUE(Contains(log, "Unsupported authorization scheme"));
        if (row.Result == HTTP_ERROR_AUTH_REQUIRED && row.Calls == 0) {
            // The log ends where the proxy refused.
            EXPECT_TRUE(Contains(log, "Authentication required")) << log;
            EXPECT_FALSE(Contains(log, "Closing connection")) << log;
            EXPECT_FALSE(Contains(log, "Trying to query")) << log;
        }
    }
}

TEST(HTTPProxy, AutomaticProxyAfterAFailedConfiguredOne) {
    QN_REQUIRE_TOOL("tinyproxy");
    qntest::TempDir dir;
    TEchoServer echo;
    TTinyproxy tiny(dir, echo.Port(), "alice", "s3cret");
    TListener closed;
    const int closedPort = closed.Port();
    closed.Stop();
    TProxyEnvironment env;

    const Bytes greeting = B({5, 2, 0, 2});
    const auto socksRefusing = [](int Port) -> std::vector<std::vector<TStep>> {
        const Bytes request = Cat(B({5, 1, 0, 1, 127, 0, 0, 1}), Port16(Port));
        return {{{B({5, 2, 0, 2}), B({5, 0})}, {request, B({5, 2, 0, 1, 0, 0, 0, 0, 0, 0})}}};
    };
    const auto socketFor = [](TProxyClientSocket& s, int Port, int SocksPort) {
        s.SetTimeOut(5000);
        s.SetHost("127.0.0.1");
        s.SetPort(Port);
        s.SetUseProxy(true);
        s.SetProxyHost("127.0.0.1");
        s.SetProxyPort(SocksPort);
        s.SetPROXYVersion(SOCKS_5);
    };

    {  // Every way fails: the configured proxy's error is the one reported.
        env.Set("https_proxy", "http://127.0.0.1:" + std::to_string(closedPort) + "/");
        TScriptedProxy socks(socksRefusing(closedPort));
        TProxyClientSocket s;
        socketFor(s, closedPort, socks.Port());
        EXPECT_EQ(s.Open(), SOCKS5_ERROR_NOT_ALLOWED);
        const std::string& log = s.GetConnectionLog();
        EXPECT_TRUE(InOrder(log, "Automatically detecting proxy server",
                            "Found proxy server 127.0.0.1:" + std::to_string(closedPort)))
            << log;
        EXPECT_TRUE(InOrder(log, "Found proxy server", "Connecting directly")) << log;
        EXPECT_TRUE(Contains(log, "Connection result: ")) << log;
        EXPECT_FALSE(s.GetActive());
    }
    {  // The system's proxy is tinyproxy: through it after the SOCKS refusal.
        env.Set("https_proxy", "http://127.0.0.1:" + std::to_string(tiny.Port()));
        TScriptedProxy socks(socksRefusing(echo.Port()));
        TProxyClientSocket s;
        socketFor(s, echo.Port(), socks.Port());
        TLoginRecord login;
        s.SetOnProxyLogin(LoginHandler(login, "alice", "s3cret"));
        ASSERT_EQ(s.Open(), 0) << s.GetConnectionLog();
        const std::string& log = s.GetConnectionLog();
        EXPECT_TRUE(InOrder(log, "Connection failed: ", "Found proxy server 127.0.0.1:" + std::to_string(tiny.Port())))
            << log;
        EXPECT_FALSE(Contains(log, "Connecting directly")) << log;
        EXPECT_EQ(login.Host, "127.0.0.1:" + std::to_string(tiny.Port()));
        ExpectEcho(s, "by the system's proxy");
    }
}

}  // namespace
