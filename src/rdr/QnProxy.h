// Finding the proxy the system names for a URL. The system's proxy settings
// on this platform are the environment: https_proxy, http_proxy, all_proxy
// (or their upper-case forms) name the proxy, and a host that no_proxy
// matches goes direct. Proxy auto-configuration scripts are not evaluated
// here: the routines that would run one answer False. The helpers a script
// would call are built for their own use.
#pragma once

#include <cstdint>
#include <string>

namespace QnProxy {

constexpr int32_t ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr int32_t ERROR_INSUFFICIENT_BUFFER = 122;
constexpr int32_t ERROR_INTERNET_INTERNAL_ERROR = 12004;
constexpr int32_t ERROR_INTERNET_NAME_NOT_RESOLVED = 12007;

// The system's proxy for URL on Host as text: "DIRECT", or "PROXY " and the
// proxy list (one "host:port", or "http=host:port https=host:port" where the
// two differ). True when the settings could be read.
bool FindProxyForURL(const std::string& URL, const std::string& Host, std::string& Proxy);
// The proxy for URL from an auto-configuration script: never found here.
bool GetProxyFromConfigJS(const std::string& ScriptURL, const std::string& URL, const std::string& Host,
                          std::string& Proxy);
// The auto-configuration script found by detection: never found here.
bool AutoDetectProxy(const std::string& URL, const std::string& Host, std::string& Proxy);
// The HTTPS (else HTTP) proxy's host and port for URL; False when there is
// none, the list is not one this socket can use, or the port is not a
// number (ProxyHost is set already then).
bool FindHTTPSorHTTPProxyForURL(const std::string& URL, const std::string& Host, std::string& ProxyHost,
                                int32_t& ProxyPort);
// Converts a proxy answer's text as FindHTTPSorHTTPProxyForURL does.
bool ProxyFromAnswer(const std::string& Answer, std::string& ProxyHost, int32_t& ProxyPort);

// The helpers an auto-configuration script is given.
// Host's address as numeric text into Buffer of Size bytes: 0, or 12007 when
// it does not resolve, 8 when memory ran out, 122 (Size set to the bytes
// needed) when Buffer is too small.
int32_t ResolveHostName(const std::string& Host, char* Buffer, uint32_t& Size);
bool IsResolvable(const std::string& Host);
// This machine's address as ResolveHostName gives it; 12004 without a host name.
int32_t GetIPAddress(char* Buffer, uint32_t& Size);
// Whether IP and Dest are dotted addresses and Dest is IP masked by Mask.
bool IsInNet(const std::string& IP, const std::string& Dest, const std::string& Mask);

}  // namespace QnProxy
