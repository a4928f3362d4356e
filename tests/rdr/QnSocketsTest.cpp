// The proxy-aware client socket against real SOCKS proxies (danted,
// microsocks), against a scripted fake proxy that checks every request byte
// and plays each kind of reply, and the reader-writer's blocking calls.
#include "rdr/QnSockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "rdr/QnErrors.h"
#include "SocketTestSupport.h"
#include "support/TestSupport.h"

namespace {

using namespace sockettest;

// Each row sends the same two echoes through one of the two proxies with a fresh client, so the
// log and the progress steps belong to a single Open. The rows differ in protocol, in who resolves
// the host name and in the login.
TEST(ProxyClientSocket, RealProxiesCarryBytesBothWays) {
    QN_REQUIRE_TOOL("danted");
    QN_REQUIRE_TOOL("microsocks");
    qntest::TempDir dir;
    TEchoServer echo;
    const int dantePort = FreePort();
    auto dante = StartDanted(dir, dantePort);
    const int microPort = FreePort();
    // microsocks gets a user and a password on its command line, so the row for it must log in as
    // alice, and the check at the end of the test can provoke a refusal.
    TProxyProcess micro({"microsocks", "-i", "127.0.0.1", "-p", std::to_string(microPort), "-u", "alice", "-P",
                         "s3cret"},
                        microPort);

    // ResolveOnProxy decides whether the name localhost is looked up here or handed to the proxy.
    // The outcome is the same echo either way, so LogLines holds the texts that tell the two paths
    // apart.
    struct Row {
        const char* Name;
        int ProxyPort;
        TPROXYVersion Kind;
        std::string Host;
        bool ResolveOnProxy;
        std::string User, Password;
        std::vector<std::string> LogLines;
    } rows[] = {
        {"danted SOCKS4", dantePort, SOCKS_4, "127.0.0.1", false, "bob", "", {"Protocol SOCKS 4", "Proxy response received"}},
        {"danted SOCKS5 resolved here", dantePort, SOCKS_5, "localhost", false, "", "",
         {"Protocol SOCKS 5", "Authentication is not required", "Host localhost resolved to 127.0.0.1"}},
        {"danted SOCKS5 resolved on the proxy", dantePort, SOCKS_5, "localhost", true, "", "",
         {"Authentication is not required", "Resolving host localhost on the proxy server"}},
        {"microsocks SOCKS5 with a password", microPort, SOCKS_5, "127.0.0.1", false, "alice", "s3cret",
         {"Authentication by user name and password", "Sending authentication data"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        TProxyClientSocket s;
        s.SetTimeOut(5000);
        s.SetHost(row.Host);
        s.SetPort(echo.Port());
        s.SetUseProxy(true);
        // With detection off, the proxy set in the row is the one that gets used, whatever the
        // machine's own settings say.
        s.SetAutoProxy(false);
        s.SetProxyHost("127.0.0.1");
        s.SetProxyPort(row.ProxyPort);
        s.SetPROXYVersion(row.Kind);
        s.SetUseProxyToResolveHost(row.ResolveOnProxy);
        s.SetUserName(row.User);
        s.SetUserPassword(row.Password);
        std::vector<TProxySocketConnectEvent> steps;
        s.SetOnConnectProgress([&](TSocketReaderWriter*, TProxySocketConnectEvent e) { steps.push_back(e); });
        ASSERT_EQ(s.Open(), 0) << s.GetConnectionLog();
        const std::string& log = s.GetConnectionLog();
        EXPECT_TRUE(Contains(log, "Connected to proxy server")) << log;
        // Open can fall back to a direct connection when the proxy path fails, and the echo would
        // then still work. Checking that this log line is absent proves that the bytes really went
        // through the proxy.
        EXPECT_FALSE(Contains(log, "Connecting directly")) << log;
        EXPECT_TRUE(Contains(log, "Connection result: OK")) << log;
        for (const auto& line : row.LogLines) EXPECT_TRUE(Contains(log, line)) << line << "\n" << log;
        // front and back are undefined on an empty vector, so the test has to stop here if no step
        // was reported.
        ASSERT_FALSE(steps.empty());
        EXPECT_EQ(steps.front(), psceHostLookup);
        EXPECT_EQ(steps.back(), psceConnect);
        ExpectEcho(s, "through the proxy and back");
        // 100000 bytes may well arrive in several pieces, so this echo also covers sends and
        // receives that need more than one round.
        ExpectEcho(s, std::string(100000, 'x'));
        s.Close();
    }

    // A wrong password is refused by the proxy itself.
    TProxyClientSocket s;
    s.SetTimeOut(5000);
    // The socket is opened to the proxy's own port and the handshake is called directly. That way
    // its error code comes back unchanged, without the fallback that Open would add.
    ASSERT_EQ(s.OpenSocket("127.0.0.1", microPort, true), 0);
    EXPECT_EQ(s.DoConnectViaSocks5Proxy("127.0.0.1", echo.Port(), false, "alice", "wrong"),
              SOCKS5_ERROR_AUTENTIFICATION_FAILED);
}

// A row's Steps are pairs of the request bytes the client must send and the reply the fake proxy
// gives. The list ends where the client should stop talking, so a refusal row has no step after
// the refusal.
TEST(ProxyClientSocket, FakeProxyChecksRequestsAndReplies) {
    // The two bytes of the port differ, 1F and 90, so a port written in the wrong byte order would
    // not match the expected request.
    const int port = 0x1F90;  // 8080
    const Bytes loopback = B({127, 0, 0, 1});
    // In a SOCKS4 reply the first byte is 0 and the second is the verdict: 90 grants the
    // connection, 91 refuses it. The other six bytes carry a port and an address.
    const Bytes v4ok = B({0, 90, 0, 0, 0, 0, 0, 0});
    // Version 5, then two methods on offer: 0 for no authentication and 2 for user name and
    // password. The rows expect both to be offered even when the user and password are empty, so
    // the proxy's choice decides what follows.
    const Bytes greeting = B({5, 2, 0, 2});
    // Version 5, command 1 for connect, a reserved 0 and address type 1 for IPv4, followed by the
    // address and the port: 5 1 0 1 127 0 0 1 1F 90.
    const Bytes connectV4 = Cat(Cat(B({5, 1, 0, 1}), loopback), Port16(port));
    const Bytes replyV4 = Cat(B({5, 0, 0, 1}), Cat(loopback, Port16(port)));
    // The user and password lengths travel in one byte each, so 255 is the largest that fits. The
    // expected request is then 1, 255, the user, 255, the password.
    const std::string longUser(255, 'u'), longPwd(255, 'p');
    const std::string unresolvable = "no-such-host.invalid";

    using Call = std::function<int32_t(TProxyClientSocket&)>;
    const Call socks4 = [&](TProxyClientSocket& s) { return s.DoConnectViaSocks4Proxy("127.0.0.1", port, "bob"); };
    // Returns a call for the table. The inner lambda copies user and pwd, because these parameters
    // are gone by the time the row runs.
    const auto socks5 = [&](std::string user, std::string pwd) -> Call {
        return [=](TProxyClientSocket& s) { return s.DoConnectViaSocks5Proxy("127.0.0.1", port, false, user, pwd); };
    };
    // Result is 0 for success or the exact error code. The name of 256 bytes shows why the step
    // count matters: its length would wrap to 0 in one byte, so the client must give up after the
    // greeting and send no connect request.
    struct Row {
        const char* Name;
        Call Connect;
        std::vector<TStep> Steps;
        int32_t Result;
    } rows[] = {
        {"SOCKS4 granted", socks4, {{Cat(Cat(Cat(B({4, 1}), Port16(port)), loopback), Text(std::string("bob") + '\0')), v4ok}}, 0},
        {"SOCKS4 refused", socks4, {{Cat(Cat(Cat(B({4, 1}), Port16(port)), loopback), Text(std::string("bob") + '\0')), B({0, 91, 0, 0, 0, 0, 0, 0})}}, SOCKS4_ERROR},
        {"SOCKS4 wrong version", socks4, {{Cat(Cat(Cat(B({4, 1}), Port16(port)), loopback), Text(std::string("bob") + '\0')), B({4, 90, 0, 0, 0, 0, 0, 0})}}, SOCKS4_ERROR_INVALID_VERSION},
        {"SOCKS4A by name",
         [&](TProxyClientSocket& s) { return s.DoConnectViaSocks4AProxy(unresolvable, port, false, "bob"); },
         {{Cat(Cat(B({4, 1}), Port16(port)), Cat(B({0, 0, 0, 1}), Text(std::string("bob") + '\0' + unresolvable + '\0'))), v4ok}},
         0},
        {"SOCKS5 without authentication", socks5("", ""), {{greeting, B({5, 0})}, {connectV4, replyV4}}, 0},
        {"SOCKS5 by name",
         [&](TProxyClientSocket& s) { return s.DoConnectViaSocks5Proxy("localhost", port, true, "", ""); },
         {{greeting, B({5, 0})}, {Cat(Cat(B({5, 1, 0, 3, 9}), Text("localhost")), Port16(port)), replyV4}},
         0},
        {"SOCKS5 name of 256 bytes is not cut to another host",
         [&](TProxyClientSocket& s) { return s.DoConnectViaSocks5Proxy(std::string(256, 'h'), port, true, "", ""); },
         {{greeting, B({5, 0})}},
         WSAHOST_NOT_FOUND},
        {"SOCKS5 user and password of 255 each", socks5(longUser, longPwd),
         {{greeting, B({5, 2})}, {Cat(Cat(B({1, 255}), Text(longUser)), Cat(B({255}), Text(longPwd))), B({1, 0})}, {connectV4, replyV4}},
         0},
        {"SOCKS5 empty user", socks5("", "x"), {{greeting, B({5, 2})}, {B({1, 0, 0, 0, 0}), B({1, 0})}, {connectV4, replyV4}}, 0},
        {"SOCKS5 empty password", socks5("bob", ""), {{greeting, B({5, 2})}, {Cat(B({1, 3}), Cat(Text("bob"), B({0, 0}))), B({1, 0})}, {connectV4, replyV4}}, 0},
        {"SOCKS5 no acceptable method", socks5("", ""), {{greeting, B({5, 255})}}, SOCKS_ERROR_CANT_CONNECT},
        {"SOCKS5 asks for GSSAPI", socks5("", ""), {{greeting, B({5, 1})}}, SOCKS5_ERROR_AUT_METHOD_NOT_SUPPORTED},
        {"SOCKS5 password refused", socks5("bob", "pw"), {{greeting, B({5, 2})}, {Text("\x01\x03" "bob\x02pw"), B({1, 1})}}, SOCKS5_ERROR_AUTENTIFICATION_FAILED},
        {"SOCKS5 connection not allowed", socks5("", ""), {{greeting, B({5, 0})}, {connectV4, Cat(B({5, 2, 0, 1}), Cat(loopback, Port16(port)))}}, SOCKS5_ERROR_NOT_ALLOWED},
        {"SOCKS5 reply cut short", socks5("", ""), {{greeting, B({5, 0})}, {connectV4, B({5, 0, 0, 1, 127})}}, ERROR_CONNECTION_CLOSED},
        {"proxy closes at once", socks5("", ""), {}, ERROR_CONNECTION_CLOSED},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        TProxyClientSocket s;
        TFakeProxy proxy(s, row.Steps);
        EXPECT_EQ(row.Connect(s), row.Result) << s.GetConnectionLog();
        // Closing the client's end first gives a proxy that is still reading an end of stream.
        // FReceived is looked at after Join, when the proxy has finished with it.
        s.CloseSocket();
        proxy.Join();
        // Equal counts show that the client made neither too few nor too many requests, and they
        // keep the index below within both vectors.
        ASSERT_EQ(proxy.FReceived.size(), row.Steps.size());
        for (size_t i = 0; i < row.Steps.size(); ++i) EXPECT_EQ(proxy.FReceived[i], row.Steps[i].Expect) << "step " << i;
    }
}

// The proxy's reply ends with a bound address whose length depends on its type, and the server's
// data follows directly. If the client read one byte too few or too many, the first four bytes of
// the stream would not be ECHO.
TEST(ProxyClientSocket, BoundAddressesOfEveryTypeKeepTheStreamInStep) {
    const Bytes greeting = B({5, 2, 0, 2});
    const Bytes connect = B({5, 1, 0, 1, 127, 0, 0, 1, 0, 80});
    // Reply lengths traced: IPv4 takes 4 + 4 + 2 = 10 bytes, IPv6 4 + 16 + 2 = 22, and a domain
    // has a length byte in front, so example.org takes 4 + 1 + 11 + 2 = 18 and the longest name
    // 262.
    const struct {
        const char* Name;
        Bytes Reply;
    } rows[] = {
        {"IPv4", B({5, 0, 0, 1, 10, 0, 0, 1, 0, 80})},
        {"domain", Cat(Cat(B({5, 0, 0, 3, 11}), Text("example.org")), B({0, 80}))},
        {"IPv6", Cat(Cat(B({5, 0, 0, 4}), Bytes(16, 0xFE)), B({0, 80}))},
        {"domain of 255 bytes", Cat(Cat(B({5, 0, 0, 3, 255}), Bytes(255, 'd')), B({0, 80}))},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        TProxyClientSocket s;
        TFakeProxy proxy(s, {{greeting, B({5, 0})}, {connect, row.Reply}}, Text("ECHO"));
        ASSERT_EQ(s.DoConnectViaSocks5Proxy("127.0.0.1", 80, false, "", ""), 0);
        char first[4];
        // Receive answers 0 when the whole count has arrived, not the number of bytes.
        ASSERT_EQ(s.Receive(first, 4), 0);
        EXPECT_EQ(std::string(first, 4), "ECHO");
    }
    // An unknown address type ends the answer with the proxy's own code.
    TProxyClientSocket s;
    // Type 9 gives no way to know how long the address is, so the reply stops after its four fixed
    // bytes and the client must decide without waiting for more.
    TFakeProxy proxy(s, {{greeting, B({5, 0})}, {connect, B({5, 0, 0, 9})}});
    EXPECT_EQ(s.DoConnectViaSocks5Proxy("127.0.0.1", 80, false, "", ""), SOCKS5_ERROR_ADDR_NOT_SUPPORTED);
}

TEST(ProxyClientSocket, AProxyThatNeverAnswersTimesOut) {
    TProxyClientSocket s;
    // The final false keeps the connection open after the greeting. A close would end the wait
    // with another code, so here the 300 ms time-out is what has to end it.
    TFakeProxy proxy(s, {{B({5, 2, 0, 2}), {}}}, {}, false);
    s.ApplyTimeOut(300);
    EXPECT_EQ(s.DoConnectViaSocks5Proxy("127.0.0.1", 80, false, "", ""), WSAETIMEDOUT);
}

TEST(ProxyClientSocket, OpenPaths) {
    TEchoServer echo;
    // Taking a port and then stopping the listener yields a port number where a connection is
    // refused, which the blocks below use as an unreachable server.
    TListener closed;
    const int closedPort = closed.Port();
    closed.Stop();

    {  // No proxy and no detection: straight to the server.
        TProxyClientSocket s;
        s.SetHost("127.0.0.1");
        s.SetPort(echo.Port());
        s.SetUseProxy(false);
        s.SetAutoProxy(false);
        ASSERT_EQ(s.Open(), 0) << s.GetConnectionLog();
        // A copy, not a reference, because it is compared with the log after the second Open. A
        // reference could show the new text on both sides.
        const std::string log = s.GetConnectionLog();
        EXPECT_TRUE(Contains(log, "Connecting directly")) << log;
        EXPECT_FALSE(Contains(log, "proxy")) << log;
        EXPECT_TRUE(s.GetActive());
        // Open again while active: nothing happens, the log stays.
        EXPECT_EQ(s.Open(), 0);
        EXPECT_EQ(s.GetConnectionLog(), log);
        // Properties keep their values while active.
        s.SetPort(1);
        EXPECT_EQ(s.GetPort(), echo.Port());
        ExpectEcho(s, "direct");
        s.Close();
        EXPECT_FALSE(s.GetActive());
    }
    {  // An unknown proxy kind, and the server itself unreachable.
        // The proxy connection itself has to succeed before the client gets to look at the proxy
        // kind, so a thread accepts it and closes it.
        TListener proxy;
        std::thread accept([&] {
            int c = proxy.Accept();
            if (c >= 0) ::close(c);
        });
        TProxyClientSocket s;
        s.SetHost("127.0.0.1");
        s.SetPort(closedPort);
        s.SetUseProxy(true);
        s.SetAutoProxy(false);
        s.SetProxyHost("127.0.0.1");
        s.SetProxyPort(proxy.Port());
        // 7 matches no known protocol, so Open logs that and tries the server directly. That fails
        // too, and the result is ERROR_NOT_CONNECTED, not the refusal code that the next block
        // gets without a proxy.
        s.SetPROXYVersion(static_cast<TPROXYVersion>(7));
        EXPECT_EQ(s.Open(), ERROR_NOT_CONNECTED);
        accept.join();
        const std::string& log = s.GetConnectionLog();
        EXPECT_TRUE(Contains(log, "Unknown proxy server type")) << log;
        EXPECT_TRUE(Contains(log, "Connecting directly")) << log;
        EXPECT_FALSE(s.GetActive());
    }
    {  // Nothing listening at all: the server's refusal.
        TProxyClientSocket s;
        s.SetHost("127.0.0.1");
        s.SetPort(closedPort);
        s.SetAutoProxy(false);
        EXPECT_EQ(s.Open(), WSAECONNREFUSED);
    }
    {  // Property texts are cut to 255 characters.
        TProxyClientSocket s;
        s.SetUserName(std::string(300, 'a'));
        EXPECT_EQ(s.GetUserName().size(), 255u);
    }
}

TEST(SocketReaderWriter, BlockingCallsEndAsTheyShould) {
    {  // The peer sends 4 of 10 bytes and closes.
        TProxyClientSocket s;
        TFakeProxy peer(s, {}, Text("four"));
        char buf[10];
        // Four bytes did arrive, but a short read counts as a failure: the caller gets the
        // requested ten or an error.
        EXPECT_EQ(s.Receive(buf, 10), ERROR_CONNECTION_CLOSED);
    }
    {  // A close from another thread ends a blocked receive at once.
        TProxyClientSocket s;
        TFakeProxy peer(s, {}, {}, false);
        // The test relies on 0 setting no limit, so that the close from the other thread, not a
        // time-out, ends the receive.
        s.ApplyTimeOut(0);
        // -1 stands for a receive that has not returned. The value is atomic because the reader
        // thread writes it while this thread reads it.
        std::atomic<int32_t> result{-1};
        std::thread reader([&] {
            char buf[10];
            result = s.Receive(buf, 10);
        });
        // Gives the reader time to enter Receive. A result still at -1 afterwards shows that it
        // has not come back by itself.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(result.load(), -1);
        s.CloseSocket();
        reader.join();
        // Which error the reader gets is left open; it must just not be success. The handle is
        // reset by the close, so a later receive fails with WSAENOTSOCK.
        EXPECT_NE(result.load(), 0);
        EXPECT_EQ(s.GetSocket(), ws::INVALID_SOCKET);
        char c;
        EXPECT_EQ(s.Receive(&c, 1), WSAENOTSOCK);
    }
    {  // Time-outs: receive answers 10060, and send gives up instead of spinning.
        TProxyClientSocket s;
        TFakeProxy peer(s, {}, {}, false);
        s.ApplyTimeOut(200);
        char c;
        EXPECT_EQ(s.Receive(&c, 1), WSAETIMEDOUT);
        // 16 << 20 is 16777216 bytes, meant to be more than the socket buffers take in while the
        // peer reads nothing, so that Send has to block and run into its 200 ms.
        std::vector<char> big(16 << 20, 'z');
        EXPECT_EQ(s.Send(big.data(), static_cast<int32_t>(big.size())), WSAETIMEDOUT);
    }
    {  // Available and the disconnect check.
        TProxyClientSocket s;
        TFakeProxy peer(s, {}, Text("abc"));
        // After Join the peer has sent its three bytes and closed, so the counts below do not
        // depend on timing.
        peer.Join();
        uint32_t count = 0;
        ASSERT_EQ(s.Available(count), 0);
        EXPECT_EQ(count, 3u);
        TFiredEvent fired;
        ASSERT_EQ(s.WaitForData(nullptr, 1000, fired), 0);
        EXPECT_EQ(fired, feSocket);
        bool gone = false;
        // The three bytes are still unread here, and the disconnect must be noticed all the same.
        ASSERT_EQ(s.CheckForDisconnect(gone), 0);
        EXPECT_TRUE(gone);
    }
    {  // An event ends a wait for data.
        TProxyClientSocket s;
        TFakeProxy peer(s, {}, {}, false);
        TEvent event(false, false);
        TFiredEvent fired;
        // A wait of 0 ms polls once. The time-out is not an error: the call answers 0 and reports
        // the outcome in fired.
        ASSERT_EQ(s.WaitForData(&event, 0, fired), 0);
        EXPECT_EQ(fired, feTimeOut);
        event.SetEvent();
        // The event is set before the wait begins, so 5000 ms is an upper bound and not the
        // expected duration.
        ASSERT_EQ(s.WaitForData(&event, 5000, fired), 0);
        EXPECT_EQ(fired, feEvent);
    }
}

}  // namespace
