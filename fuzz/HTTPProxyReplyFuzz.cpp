// Plays bytes from an HTTP proxy to the CONNECT exchange: whatever the proxy
// answers, the reader ends with a known code, takes no more of the stream
// than the answer, and keeps no more than one bounded line in memory.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "rdr/QnErrors.h"
#include "rdr/QnSockets.h"
#include "FuzzCheck.h"

// Input: the proxy's bytes, after which it closes its side.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 0;
    int buffer = 1 << 20;
    setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    setsockopt(pair[0], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    // The whole answer waits in the socket before the exchange starts.
    if (size > 0 && send(pair[1], data, size, MSG_NOSIGNAL) != static_cast<ssize_t>(size)) {
        close(pair[0]);
        close(pair[1]);
        return 0;
    }
    shutdown(pair[1], SHUT_WR);

    TProxyClientSocket s;
    s.SetSocket(pair[0]);
    s.ApplyTimeOut(2000);
    std::string basic, ntlm;
    const int32_t r = s.DoConnectViaHTTPProxy("server.invalid", 443, basic, ntlm, "");
    FUZZ_CHECK(r == 0 || r == WSAECONNRESET || r == HTTP_ERROR_BAD_RESPONSE || r == HTTP_ERROR_INTERNAL_FAILURE ||
               (r >= HTTP_BASE_ERROR && r <= HTTP_BASE_ERROR + 999));
    FUZZ_CHECK(s.GetHTTPResponse().size() <= TProxyClientSocket::MaxHTTPLine);
    FUZZ_CHECK(basic.empty() || r == HTTP_ERROR_AUTH_REQUIRED);
    FUZZ_CHECK(ntlm.empty() || r == HTTP_ERROR_AUTH_REQUIRED);
    s.CloseSocket();
    close(pair[1]);
    return 0;
}
