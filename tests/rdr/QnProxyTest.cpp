// The system's proxy from the environment, the proxy answer's parse, and
// the helpers an auto-configuration script would be given.
#include "rdr/QnProxy.h"

#include <gtest/gtest.h>

#include <string>

#include "SocketTestSupport.h"

namespace {

using namespace sockettest;

// A lone proxy setting comes back as "PROXY host:port", without scheme, login or trailing slash;
// differing http and https proxies share one text with a "http=" and a "https=" entry. The
// no_proxy rows show that blanks after a comma are skipped and that the host is matched without
// regard to case.
TEST(SystemProxy, EnvironmentGivesTheProxyText) {
    const struct {
        const char* Name;
        std::vector<std::pair<const char*, std::string>> Variables;
        std::string Host;
        std::string Text;
    } rows[] = {
        {"https_proxy as a URL", {{"https_proxy", "http://h:3128/"}}, "server.example", "PROXY h:3128"},
        {"upper case, with a login", {{"HTTPS_PROXY", "http://user:pw@h2:81"}}, "server.example", "PROXY h2:81"},
        {"only http_proxy", {{"http_proxy", "proxy.lan:8000"}}, "server.example", "PROXY proxy.lan:8000"},
        {"both, differing",
         {{"http_proxy", "http://a:1"}, {"https_proxy", "http://b:2"}},
         "server.example",
         "PROXY http=a:1 https=b:2"},
        {"only all_proxy", {{"all_proxy", "http://c:3"}}, "server.example", "PROXY c:3"},
        {"a SOCKS all_proxy is no HTTP proxy", {{"all_proxy", "socks5://c:1080"}}, "server.example", "DIRECT"},
        {"no_proxy matching the host",
         {{"https_proxy", "http://h:3128"}, {"no_proxy", "localhost, .example"}},
         "server.EXAMPLE",
         "DIRECT"},
        {"no_proxy of another domain",
         {{"https_proxy", "http://h:3128"}, {"NO_PROXY", "myexample,other.org"}},
         "server.example",
         "PROXY h:3128"},
        {"no_proxy *", {{"https_proxy", "http://h:3128"}, {"no_proxy", "*"}}, "server.example", "DIRECT"},
        {"none", {}, "server.example", "DIRECT"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        // The row "none" sets nothing and expects DIRECT, so the table depends on a new
        // environment starting without the variables of the row before.
        TProxyEnvironment env;
        for (const auto& [name, value] : row.Variables) env.Set(name, value);
        std::string text;
        // True is expected even where the text is DIRECT: going without a proxy is an answer, not
        // a failure.
        ASSERT_TRUE(QnProxy::FindProxyForURL("https://" + row.Host + ":443", row.Host, text));
        EXPECT_EQ(text, row.Text);
    }

    TProxyEnvironment env;
    env.Set("https_proxy", "http://proxy.lan:3128");
    std::string host;
    int32_t port = 0;
    ASSERT_TRUE(QnProxy::FindHTTPSorHTTPProxyForURL("https://server.example:443", "server.example", host, port));
    EXPECT_EQ(host, "proxy.lan");
    EXPECT_EQ(port, 3128);
}

// Among entries per scheme, https= wins over http=, and ftp= alone gives no proxy. A missing port
// becomes 8080, while a port text such as x, 70000 or 8080;DIRECT fails the whole answer.
TEST(SystemProxy, ProxyAnswerParse) {
    const struct {
        std::string Answer;
        bool Found;
        std::string Host;
        int32_t Port;
    } rows[] = {
        {"PROXY http=a:1 https=b:2", true, "b", 2},
        {"PROXY http=a:1", true, "a", 1},
        {"PROXY ftp=a:1", false, "", 0},
        {"proxy c", true, "c", 8080},
        {"PROXY c:8080;DIRECT", false, "c", 0},
        {"PROXY c: 81 ", true, "c", 81},
        {"PROXY c:x", false, "c", 0},
        {"PROXY c:70000", false, "c", 0},
        {"PROXY ", false, "", 0},
        {"DIRECT", false, "", 0},
        {"AUTODETECT", false, "", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Answer);
        // No row expects these starting values, so an untouched host would show. Failed rows
        // expect it overwritten too, with "c" where only the port was bad.
        std::string host = "old";
        int32_t port = -1;
        EXPECT_EQ(QnProxy::ProxyFromAnswer(row.Answer, host, port), row.Found);
        EXPECT_EQ(host, row.Host);
        if (row.Found) EXPECT_EQ(port, row.Port);
    }
    // No script is evaluated here.
    std::string proxy = "old";
    EXPECT_FALSE(QnProxy::AutoDetectProxy("https://s:1", "s", proxy));
    EXPECT_FALSE(QnProxy::GetProxyFromConfigJS("http://wpad/wpad.dat", "https://s:1", "s", proxy));
    // After the two failed calls the old text must be gone, so a caller can't go on with a stale
    // proxy.
    EXPECT_EQ(proxy, "");
}

TEST(SystemProxy, ScriptHelpers) {
    char buffer[64];
    // The size goes in as the buffer's capacity and may come back changed, so it is set again
    // before each call.
    uint32_t size = sizeof buffer;
    ASSERT_EQ(QnProxy::ResolveHostName("127.0.0.1", buffer, size), 0);
    EXPECT_STREQ(buffer, "127.0.0.1");
    size = sizeof buffer;
    ASSERT_EQ(QnProxy::ResolveHostName("::1", buffer, size), 0);
    EXPECT_STREQ(buffer, "::1");
    size = sizeof buffer;
    ASSERT_EQ(QnProxy::ResolveHostName("localhost", buffer, size), 0);
    EXPECT_STREQ(buffer, "127.0.0.1");
    size = sizeof buffer;
    // The top-level domain "invalid" is reserved and holds no hosts, so this lookup fails on any
    // network.
    EXPECT_EQ(QnProxy::ResolveHostName("no-such-host.invalid", buffer, size), QnProxy::ERROR_INTERNET_NAME_NOT_RESOLVED);
    size = 9;  // "127.0.0.1" needs 10 with its terminating zero
    EXPECT_EQ(QnProxy::ResolveHostName("127.0.0.1", buffer, size), QnProxy::ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(size, 10u);

    EXPECT_TRUE(QnProxy::IsResolvable("localhost"));
    EXPECT_FALSE(QnProxy::IsResolvable("no-such-host.invalid"));

    size = sizeof buffer;
    const int32_t r = QnProxy::GetIPAddress(buffer, size);
    // A machine may be unable to resolve its own name, so either outcome passes, but an address
    // that is given must itself resolve.
    if (r == 0)
        EXPECT_TRUE(QnProxy::IsResolvable(buffer)) << buffer;
    else
        EXPECT_EQ(r, QnProxy::ERROR_INTERNET_NAME_NOT_RESOLVED);

    const struct {
        const char *IP, *Dest, *Mask;
        bool In;
    } nets[] = {
        {"10.1.2.3", "10.1.0.0", "255.255.0.0", true},
        {"10.2.2.3", "10.1.0.0", "255.255.0.0", false},
        {"10.1.2.3", "10.1.2.3", "255.255.255.255", true},
        {"host", "10.1.0.0", "255.255.0.0", false},
        {"10.1.2.3", "net", "255.255.0.0", false},
    };
    for (const auto& n : nets) EXPECT_EQ(QnProxy::IsInNet(n.IP, n.Dest, n.Mask), n.In) << n.IP << " " << n.Dest;
}

}  // namespace
