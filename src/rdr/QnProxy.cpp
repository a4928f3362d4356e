/*
 * Reads the proxy environment variables, turns them into a proxy answer and that answer into a
 * host and a port, and offers a few address helpers. FindHTTPSorHTTPProxyForURL runs the whole
 * path: FindProxyForURL checks no_proxy, cleans the variables' values and builds the text, then
 * ProxyFromAnswer picks one proxy from it and splits it. ResolveHostName is the base of
 * IsResolvable and GetIPAddress, while IsInNet stands alone. The code keeps no state between
 * calls.
 */
#include "rdr/QnProxy.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <charconv>
#include <cstring>

#include "platform/CodePages.h"
#include "platform/Environment.h"
#include "platform/Sockets.h"

namespace QnProxy {

namespace {

// The first set one of the variable in lower case and in upper case.
std::string Variable(const std::string& Name) {
    std::string v = GetEnvironmentVariable(Name);
    // A variable set to nothing counts as unset, so the upper-case form gets its turn. The trim
    // comes after this choice: a lower-case value of blanks is taken and ends up empty.
    if (v.empty()) v = GetEnvironmentVariable(UpperCase(Name));
    return Trim(v);
}

// "host:port" of a proxy variable's value ("http://user:pw@host:port/"),
// empty when the value names no HTTP proxy (another scheme, no host). The
// login of the value is dropped: it is never shown or logged.
std::string ProxyOfVariable(const std::string& Value) {
    std::string v = Value;
    const size_t scheme = v.find("://");
    if (scheme != std::string::npos) {
        // A value without a scheme skips this test and is read as a plain "host:port".
        if (!SameText(v.substr(0, scheme), "http")) return {};
        v.erase(0, scheme + 3);
    }
    // The path goes before the login is looked for, so that an "@" in the path is not taken for
    // the end of the login: "u:p@h:3128/a@b" becomes "u:p@h:3128", then "h:3128".
    v = v.substr(0, v.find_first_of("/?#"));
    // The last "@" ends the login, since a password may hold one itself: "u:p@x@h:3128" leaves
    // "h:3128".
    const size_t at = v.rfind('@');
    if (at != std::string::npos) v.erase(0, at + 1);
    // "h:" becomes "h", which ProxyFromAnswer then gives its default port.
    if (!v.empty() && v.back() == ':') v.pop_back();
    if (v.empty() || v[0] == ':') return {};
    return v;
}

// Whether no_proxy sends Host past the proxy: "*", the host itself, or a
// domain the host lies in (with or without a leading "." or "*.").
bool Bypassed(const std::string& Host) {
    const std::string list = Variable("no_proxy");
    const std::string host = AnsiLowerCase(Host);
    size_t start = 0;
    while (start <= list.size()) {
        // Commas and blanks both separate, so "a, b" yields an empty entry between the two, which
        // is skipped below.
        size_t end = list.find_first_of(", ", start);
        if (end == std::string::npos) end = list.size();
        std::string entry = AnsiLowerCase(Trim(list.substr(start, end - start)));
        start = end + 1;
        if (entry.empty()) continue;
        if (entry == "*") return true;
        // "*.corp" becomes ".corp" and then "corp", so the three spellings match alike: the domain
        // itself and the hosts below it.
        if (entry.rfind("*.", 0) == 0) entry.erase(0, 1);
        if (entry[0] == '.') entry.erase(0, 1);
        // An entry of "." or "*." is empty by now; going on with it would match a host name that
        // ends in a dot.
        if (entry.empty()) continue;
        if (host == entry) return true;
        // The character before the suffix must be a dot. With the entry "example.com" (11
        // characters), "a.example.com" has a dot at index 13 - 11 - 1 = 1 and matches;
        // "badexample.com" has "d" at index 2 and does not. The length test comes first because
        // the subtraction is unsigned.
        if (host.size() > entry.size() && host.compare(host.size() - entry.size(), entry.size(), entry) == 0 &&
            host[host.size() - entry.size() - 1] == '.')
            return true;
    }
    return false;
}

// A whole decimal number from 1 to 65535.
bool PortOf(const std::string& Text, int32_t& Port) {
    // std::from_chars would take a leading minus, so the first character is checked here. Port is
    // left untouched on failure.
    if (Text.empty() || Text[0] < '0' || Text[0] > '9') return false;
    int32_t v = 0;
    const auto [end, error] = std::from_chars(Text.data(), Text.data() + Text.size(), v);
    if (error != std::errc() || end != Text.data() + Text.size() || v < 1 || v > 65535) return false;
    Port = v;
    return true;
}

}  // namespace

bool FindProxyForURL(const std::string&, const std::string& Host, std::string& Proxy) {
    Proxy = "DIRECT";
    // Going direct is a successful answer too, hence true with "DIRECT".
    if (Bypassed(Host)) return true;
    const std::string https = ProxyOfVariable(Variable("https_proxy"));
    const std::string http = ProxyOfVariable(Variable("http_proxy"));
    if (!https.empty() && !http.empty() && https != http)
        Proxy = "PROXY http=" + http + " https=" + https;
    else if (!https.empty())
        Proxy = "PROXY " + https;
    else if (!http.empty())
        Proxy = "PROXY " + http;
    else if (const std::string all = ProxyOfVariable(Variable("all_proxy")); !all.empty())
        Proxy = "PROXY " + all;
    return true;
}

bool GetProxyFromConfigJS(const std::string&, const std::string&, const std::string&, std::string& Proxy) {
    Proxy.clear();
    return false;
}

bool AutoDetectProxy(const std::string&, const std::string&, std::string& Proxy) {
    Proxy.clear();
    return false;
}

bool ProxyFromAnswer(const std::string& Answer, std::string& ProxyHost, int32_t& ProxyPort) {
    ProxyHost.clear();
    ProxyPort = 0;
    if (UpperCase(Answer.substr(0, 6)) != "PROXY ") return false;
    std::string list = Answer.substr(6);
    const size_t eq = list.find('=');
    if (eq != std::string::npos && eq > 0) {
        // Per protocol: "http=a:1 https=b:2".
        std::string https, http;
        bool haveHttps = false, haveHttp = false;
        size_t start = 0;
        while (start <= list.size()) {
            size_t end = list.find(' ', start);
            if (end == std::string::npos) end = list.size();
            const std::string item = list.substr(start, end - start);
            start = end + 1;
            const size_t e = item.find('=');
            if (e == std::string::npos) continue;
            const std::string name = item.substr(0, e);
            if (!haveHttps && SameText(name, "https")) {
                https = item.substr(e + 1);
                haveHttps = true;
            } else if (!haveHttp && SameText(name, "http")) {
                http = item.substr(e + 1);
                haveHttp = true;
            }
        }
        // The https entry wins wherever it stands in the list; an absent or empty one falls back
        // to http. "PROXY http=a:1 https=b:2" gives host "b" and port 2.
        list = haveHttps && !https.empty() ? https : http;
    }
    if (list.empty()) return false;
    const size_t colon = list.find(':');
    if (colon == std::string::npos) {
        ProxyHost = list;
        ProxyPort = 8080;
        return true;
    }
    ProxyHost = list.substr(0, colon);
    // The host is set before the port is checked; with a bad port the result is false and
    // ProxyPort stays 0.
    return PortOf(Trim(list.substr(colon + 1)), ProxyPort);
}

bool FindHTTPSorHTTPProxyForURL(const std::string& URL, const std::string& Host, std::string& ProxyHost,
                                int32_t& ProxyPort) {
    ProxyHost.clear();
    ProxyPort = 0;
    std::string answer;
    if (!FindProxyForURL(URL, Host, answer)) return false;
    if (answer == "AUTODETECT" && !AutoDetectProxy(URL, Host, answer)) return false;
    return ProxyFromAnswer(answer, ProxyHost, ProxyPort);
}

int32_t ResolveHostName(const std::string& Host, char* Buffer, uint32_t& Size) {
    addrinfo hints{};
    // The first pass takes numeric addresses alone and looks nothing up, so such a host comes back
    // as written. EAI_NONAME then means that Host is a name, and the second pass resolves it to
    // its first IPv4 address.
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    std::string text;
    int r = getaddrinfo(Host.c_str(), nullptr, &hints, &found);
    if (r == 0) {
        text = Host;
        freeaddrinfo(found);
    } else if (r == EAI_NONAME) {
        hints.ai_flags = 0;
        r = getaddrinfo(Host.c_str(), nullptr, &hints, &found);
        if (r != 0) return r == EAI_MEMORY ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INTERNET_NAME_NOT_RESOLVED;
        const addrinfo* v4 = found;
        while (v4 && v4->ai_family != AF_INET) v4 = v4->ai_next;
        char numeric[NI_MAXHOST];
        const bool ok = v4 && getnameinfo(v4->ai_addr, v4->ai_addrlen, numeric, sizeof numeric, nullptr, 0,
                                          NI_NUMERICHOST) == 0;
        // The list is freed after getnameinfo, because v4 points into it.
        freeaddrinfo(found);
        if (!ok) return ERROR_INTERNET_NAME_NOT_RESOLVED;
        text = numeric;
    } else {
        return r == EAI_MEMORY ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INTERNET_NAME_NOT_RESOLVED;
    }
    if (!Buffer || Size < text.size() + 1) {
        Size = static_cast<uint32_t>(text.size() + 1);
        return ERROR_INSUFFICIENT_BUFFER;
    }
    std::memcpy(Buffer, text.c_str(), text.size() + 1);
    return 0;
}

bool IsResolvable(const std::string& Host) {
    char buffer[254];
    uint32_t size = sizeof buffer;
    return ResolveHostName(Host, buffer, size) == 0;
}

int32_t GetIPAddress(char* Buffer, uint32_t& Size) {
    std::string name;
    if (ws::gethostname(name) != 0 || name.empty()) return ERROR_INTERNET_INTERNAL_ERROR;
    return ResolveHostName(name.substr(0, 254), Buffer, Size);
}

bool IsInNet(const std::string& IP, const std::string& Dest, const std::string& Mask) {
    in_addr ip{}, dest{}, mask{};
    if (inet_pton(AF_INET, IP.c_str(), &ip) != 1 || inet_pton(AF_INET, Dest.c_str(), &dest) != 1) return false;
    // A mask that is no dotted address becomes all ones, so that Dest has to equal IP.
    if (inet_pton(AF_INET, Mask.c_str(), &mask) != 1) mask.s_addr = 0xFFFFFFFFu;
    return dest.s_addr == (ip.s_addr & mask.s_addr);
}

}  // namespace QnProxy
