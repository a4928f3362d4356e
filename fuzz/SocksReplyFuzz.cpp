// Plays bytes from a proxy to the SOCKS4, SOCKS4A and SOCKS5 conversations:
// whatever the proxy answers, each ends with a known code, never reads past
// what it is given and never waits on more than the proxy sent.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "rdr/QnErrors.h"
#include "rdr/QnSockets.h"
#include "FuzzCheck.h"

// Input: a byte choosing the conversation (0 SOCKS4, 1 SOCKS4A by name,
// 2 SOCKS5 resolved here, 3 SOCKS5 by name with user and password), then
// the proxy's bytes, after which it closes its side.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4096) return 0;
    const int kind = data[0] & 3;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 0;
    // The whole reply waits in the socket before the conversation starts.
    if (size > 1 && send(pair[1], data + 1, size - 1, MSG_NOSIGNAL) != static_cast<ssize_t>(size - 1)) {
        close(pair[0]);
        close(pair[1]);
        return 0;
    }
    shutdown(pair[1], SHUT_WR);

    TProxyClientSocket s;
    s.SetSocket(pair[0]);
    s.ApplyTimeOut(2000);
    int32_t r = 0;
    switch (kind) {
    case 0:
        r = s.DoConnectViaSocks4Proxy("127.0.0.1", 443, "user");
        break;
    case 1:
        r = s.DoConnectViaSocks4AProxy("server.invalid", 443, true, "user");
        break;
    case 2:
        r = s.DoConnectViaSocks5Proxy("127.0.0.1", 443, false, "", "");
        break;
    default:
        r = s.DoConnectViaSocks5Proxy("server.invalid", 443, true, std::string(255, 'u'), std::string(255, 'p'));
        break;
    }
    FUZZ_CHECK(r == 0 || r == ERROR_CONNECTION_CLOSED || (r >= SOCKS4_ERROR && r <= SOCKS5_ERROR_AUTENTIFICATION_FAILED));
    s.CloseSocket();
    close(pair[1]);
    return 0;
}
