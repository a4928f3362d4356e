/*
 * Wraps the POSIX socket calls so that their failures read as Windows Sockets codes. A failed call
 * goes through Fail, which translates errno with WSAErrorOf, stores the code for the calling
 * thread and yields SOCKET_ERROR. Success leaves the earlier code in place, so WSAGetLastError is
 * worth asking only after a failure. gethostbyname stores its code itself, because getaddrinfo
 * reports errors in numbers of its own.
 */
#include "platform/Sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace ws {

namespace {
thread_local int32_t LastError = 0;

bool IsBlocking(TSocket S) {
    int flags = fcntl(S, F_GETFL);
    return flags >= 0 && !(flags & O_NONBLOCK);
}

int Fail(int Errno, bool Blocking = true) {
    LastError = WSAErrorOf(Errno, Blocking);
    return SOCKET_ERROR;
}
}  // namespace

int32_t WSAGetLastError() { return LastError; }
void WSASetLastError(int32_t Code) { LastError = Code; }

// Blocking matters for EAGAIN alone: a recv that runs out of time on a blocking socket gives
// 10060, while one with nothing to read on a non-blocking socket gives 10035.
int32_t WSAErrorOf(int Errno, bool Blocking) {
    switch (Errno) {
    case 0: return 0;
    case EINTR: return WSAEINTR;
    case EACCES: case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE: case ENFILE: return WSAEMFILE;
#if EAGAIN != EWOULDBLOCK
    // Where both names have the same value, a second case label would not compile.
    case EWOULDBLOCK:
#endif
    case EAGAIN: return Blocking ? WSAETIMEDOUT : WSAEWOULDBLOCK;
    case EINPROGRESS: return WSAEINPROGRESS;
    case EALREADY: return WSAEALREADY;
    case ENOTSOCK: case EBADF: return WSAENOTSOCK;
    case EDESTADDRREQ: return WSAEDESTADDRREQ;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EPROTOTYPE: return WSAEPROTOTYPE;
    case ENOPROTOOPT: return WSAENOPROTOOPT;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT: return WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP: return WSAEOPNOTSUPP;
    case EPFNOSUPPORT: return WSAEPFNOSUPPORT;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETRESET: return WSAENETRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    // EPIPE is what a send gets once the connection is gone.
    case ECONNRESET: case EPIPE: return WSAECONNRESET;
    case ENOBUFS: case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case EHOSTDOWN: return WSAEHOSTDOWN;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    default: return WSAEINVAL;
    }
}

TSocket socket(int Family, int Type, int Protocol) {
    int s = ::socket(Family, Type | SOCK_CLOEXEC, Protocol);
    // The comma drops Fail's result and keeps its effect, the stored code. SOCK_CLOEXEC keeps the
    // socket out of started programs.
    if (s < 0) return Fail(errno), INVALID_SOCKET;
    return s;
}

int connect(TSocket S, const sockaddr* Address, socklen_t Length) {
    if (::connect(S, Address, Length) != 0) return Fail(errno);
    return 0;
}

int send(TSocket S, const void* Buf, int Len, int Flags) {
    // Without MSG_NOSIGNAL, sending on a broken connection would raise SIGPIPE, which ends the
    // process by default. Fewer than Len bytes may be taken; the caller has to send the rest.
    ssize_t n = ::send(S, Buf, static_cast<size_t>(Len), Flags | MSG_NOSIGNAL);
    if (n < 0) return Fail(errno, IsBlocking(S));
    return static_cast<int>(n);
}

int recv(TSocket S, void* Buf, int Len, int Flags) {
    ssize_t n = ::recv(S, Buf, static_cast<size_t>(Len), Flags);
    // Zero is no error: on a stream socket it tells that the peer has closed its side.
    if (n < 0) return Fail(errno, IsBlocking(S));
    return static_cast<int>(n);
}

int closesocket(TSocket S) {
    if (::close(S) != 0) return Fail(errno);
    return 0;
}

int shutdown(TSocket S) {
    if (::shutdown(S, SHUT_RDWR) != 0) return Fail(errno);
    return 0;
}

int ioctlsocket(TSocket S, unsigned long Command, unsigned long* Arg) {
    if (Command == FIONREAD_CMD) {
        // The system call writes an int, so it gets one of its own; Arg points to an unsigned
        // long, which may be wider.
        int n = 0;
        if (::ioctl(S, FIONREAD, &n) != 0) return Fail(errno);
        *Arg = static_cast<unsigned long>(n);
        return 0;
    }
    if (Command == FIONBIO_CMD) {
        int flags = fcntl(S, F_GETFL);
        if (flags < 0) return Fail(errno);
        // The descriptor's other flags are read first and written back unchanged.
        flags = *Arg ? flags | O_NONBLOCK : flags & ~O_NONBLOCK;
        if (fcntl(S, F_SETFL, flags) != 0) return Fail(errno);
        return 0;
    }
    return Fail(EINVAL);
}

int SetTimeOut(TSocket S, int Option, uint32_t Milliseconds) {
    // 1500 ms become 1 second and 500000 microseconds. Zero gives an empty timeval, which switches
    // the time-out off.
    timeval tv{static_cast<time_t>(Milliseconds / 1000), static_cast<suseconds_t>((Milliseconds % 1000) * 1000)};
    if (::setsockopt(S, SOL_SOCKET, Option, &tv, sizeof tv) != 0) return Fail(errno);
    return 0;
}

int SetLinger(TSocket S, int Seconds) {
    // With Seconds at 0, closing a TCP socket discards unsent data and resets the connection.
    linger l{1, Seconds};
    if (::setsockopt(S, SOL_SOCKET, SO_LINGER, &l, sizeof l) != 0) return Fail(errno);
    return 0;
}

uint32_t gethostbyname(const std::string& Host) {
    addrinfo hints{};
    // Asking for IPv4 only is what makes the cast to sockaddr_in below valid.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    int r = ::getaddrinfo(Host.c_str(), nullptr, &hints, &res);
    if (r != 0 || !res) {
        LastError = r == EAI_AGAIN ? WSATRY_AGAIN : r == EAI_FAIL ? WSANO_RECOVERY
                  : r == EAI_MEMORY ? WSAENOBUFS : WSAHOST_NOT_FOUND;
        if (res) ::freeaddrinfo(res);
        return INADDR_NONE_VALUE;
    }
    uint32_t address = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(res);
    return address;
}

std::string inet_ntoa(uint32_t Address) {
    char text[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = Address;
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

int gethostname(std::string& Name) {
    // The buffer starts zeroed and its last byte is withheld from the call, so the text is
    // terminated even when the name is cut.
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return Fail(errno);
    Name = buf;
    return 0;
}

}  // namespace ws
