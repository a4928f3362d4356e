// Windows Sockets over POSIX sockets: the calls the server connection makes,
// with the Windows Sockets error codes, which each call leaves for
// WSAGetLastError on the calling thread. Names live in namespace ws so that
// they do not meet the C library's own socket, send and recv.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>

// Windows Sockets codes, as the Windows Sockets standard names them.
constexpr int32_t WSAEINTR = 10004;
constexpr int32_t WSAEACCES = 10013;
constexpr int32_t WSAEFAULT = 10014;
constexpr int32_t WSAEINVAL = 10022;
constexpr int32_t WSAEMFILE = 10024;
constexpr int32_t WSAEWOULDBLOCK = 10035;
constexpr int32_t WSAEINPROGRESS = 10036;
constexpr int32_t WSAEALREADY = 10037;
constexpr int32_t WSAENOTSOCK = 10038;
constexpr int32_t WSAEDESTADDRREQ = 10039;
constexpr int32_t WSAEMSGSIZE = 10040;
constexpr int32_t WSAEPROTOTYPE = 10041;
constexpr int32_t WSAENOPROTOOPT = 10042;
constexpr int32_t WSAEPROTONOSUPPORT = 10043;
constexpr int32_t WSAESOCKTNOSUPPORT = 10044;
constexpr int32_t WSAEOPNOTSUPP = 10045;
constexpr int32_t WSAEPFNOSUPPORT = 10046;
constexpr int32_t WSAEAFNOSUPPORT = 10047;
constexpr int32_t WSAEADDRINUSE = 10048;
constexpr int32_t WSAEADDRNOTAVAIL = 10049;
constexpr int32_t WSAENETDOWN = 10050;
constexpr int32_t WSAENETUNREACH = 10051;
constexpr int32_t WSAENETRESET = 10052;
constexpr int32_t WSAECONNABORTED = 10053;
constexpr int32_t WSAECONNRESET = 10054;
constexpr int32_t WSAENOBUFS = 10055;
constexpr int32_t WSAEISCONN = 10056;
constexpr int32_t WSAENOTCONN = 10057;
constexpr int32_t WSAESHUTDOWN = 10058;
constexpr int32_t WSAETIMEDOUT = 10060;
constexpr int32_t WSAECONNREFUSED = 10061;
constexpr int32_t WSAEHOSTDOWN = 10064;
constexpr int32_t WSAEHOSTUNREACH = 10065;
constexpr int32_t WSAEPROCLIM = 10067;
constexpr int32_t WSASYSNOTREADY = 10091;
constexpr int32_t WSAVERNOTSUPPORTED = 10092;
constexpr int32_t WSANOTINITIALISED = 10093;
constexpr int32_t WSAEDISCON = 10101;
constexpr int32_t WSAHOST_NOT_FOUND = 11001;
constexpr int32_t WSATRY_AGAIN = 11002;
constexpr int32_t WSANO_RECOVERY = 11003;
constexpr int32_t WSANO_DATA = 11004;

namespace ws {

using TSocket = int;
constexpr TSocket INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;
constexpr uint32_t INADDR_NONE_VALUE = 0xFFFFFFFFu;

// The Windows Sockets code of the calling thread's last failed call.
int32_t WSAGetLastError();
void WSASetLastError(int32_t Code);
// The Windows Sockets code for an errno value. A time-out of a blocking send
// or receive (EAGAIN on a socket in blocking mode) is WSAETIMEDOUT, never
// WSAEWOULDBLOCK.
int32_t WSAErrorOf(int Errno, bool Blocking);

TSocket socket(int Family, int Type, int Protocol);
int connect(TSocket S, const sockaddr* Address, socklen_t Length);
// Answer the byte count, or SOCKET_ERROR.
int send(TSocket S, const void* Buf, int Len, int Flags);
int recv(TSocket S, void* Buf, int Len, int Flags);
int closesocket(TSocket S);
// Wakes every call blocked on the socket; the descriptor stays open.
int shutdown(TSocket S);

constexpr unsigned long FIONREAD_CMD = 1;
constexpr unsigned long FIONBIO_CMD = 2;
// FIONREAD answers the bytes waiting; FIONBIO sets (non-zero) or clears
// non-blocking mode.
int ioctlsocket(TSocket S, unsigned long Command, unsigned long* Arg);
// Send and receive time-outs in milliseconds (0: none).
int SetTimeOut(TSocket S, int Option, uint32_t Milliseconds);
// SO_LINGER on, for Seconds.
int SetLinger(TSocket S, int Seconds);

// The first IPv4 address of Host in network byte order; INADDR_NONE_VALUE
// (with WSAHOST_NOT_FOUND and its kin left as the error) when it has none.
uint32_t gethostbyname(const std::string& Host);
// The dotted form of an IPv4 address in network byte order.
std::string inet_ntoa(uint32_t Address);
int gethostname(std::string& Name);

}  // namespace ws
