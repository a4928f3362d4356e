// The error codes of the server connection, the session and the saving
// layers, and their English messages.
//
// A code is a signed 32-bit integer: 0 is success; 10004 to 11004 are
// Windows Sockets codes; 30001 to 30267 SOCKS proxy codes (30010 plus the
// SOCKS5 reply code); 31000 plus the HTTP status for an HTTP proxy's answer;
// 40000 and up this system's own codes.
#pragma once

#include <cstdint>
#include <string>

// A system code: the user cancelled the proxy login.
constexpr int32_t ERROR_CANCELLED = 1223;

// Windows Sockets codes, as the Windows Sockets standard names them.
constexpr int32_t WSAEINTR = 10004;
// The codes up to 10065 are 10000 plus the classic BSD error number: access denied is 13 there and
// 10013 here. The Windows SDK headers define the same names as macros, so including them ahead of
// this header would turn these declarations into invalid C++.
constexpr int32_t WSAEACCES = 10013;
constexpr int32_t WSAEFAULT = 10014;
constexpr int32_t WSAEINVAL = 10022;
constexpr int32_t WSAEMFILE = 10024;
// On a non-blocking socket this reports that the call cannot finish yet, not that the connection
// has failed, so it calls for a later retry and not for closing the socket.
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
// A timeout means that the peer did not answer at all, while WSAECONNREFUSED means that the host
// was reached and turned the connection down. The two point to different causes, so keep them
// apart.
constexpr int32_t WSAETIMEDOUT = 10060;
constexpr int32_t WSAECONNREFUSED = 10061;
constexpr int32_t WSAEHOSTDOWN = 10064;
constexpr int32_t WSAEHOSTUNREACH = 10065;
constexpr int32_t WSAEPROCLIM = 10067;
constexpr int32_t WSASYSNOTREADY = 10091;
constexpr int32_t WSAVERNOTSUPPORTED = 10092;
// Windows Sockets gives this code when a socket call is made before a successful WSAStartup, so it
// points to a wrong start order in the program and not to the network.
constexpr int32_t WSANOTINITIALISED = 10093;
constexpr int32_t WSAEDISCON = 10101;
// Name lookup codes start here. They have their own block above 11000 and do not follow the 10000
// plus BSD number pattern.
constexpr int32_t WSAHOST_NOT_FOUND = 11001;
// A temporary lookup failure: the same query may succeed later, whereas WSAHOST_NOT_FOUND is a
// definite answer that the name does not exist.
constexpr int32_t WSATRY_AGAIN = 11002;
constexpr int32_t WSANO_RECOVERY = 11003;
constexpr int32_t WSANO_DATA = 11004;

// SOCKS proxy codes. A SOCKS5 reply code R other than 0 is SOCKS5_BASE_ERROR + R.
constexpr int32_t SOCKS4_ERROR = 30001;
// The codes from 30001 to 30007 lie below SOCKS5_BASE_ERROR, so adding a reply code to that base
// can never produce one of them.
constexpr int32_t SOCKS4_ERROR_INVALID_VERSION = 30002;
constexpr int32_t SOCKS_ERROR_CANT_CONNECT = 30004;
constexpr int32_t SOCKS_ERROR_RESOLVING_HOST = 30007;
// A SOCKS5 reply code is a single byte, so the sums run from 30011 to 30265. The two login codes,
// 30266 and 30267, sit just past that range and cannot collide with a reply. Moving this base
// means moving the reply constants below with it.
constexpr int32_t SOCKS5_BASE_ERROR = 30010;
constexpr int32_t SOCKS5_ERROR_SERVER_FAILURE = 30011;
constexpr int32_t SOCKS5_ERROR_NOT_ALLOWED = 30012;
constexpr int32_t SOCKS5_ERROR_NET_UNREACHABLE = 30013;
// Example of the sum: reply code 4, host unreachable, gives 30010 + 4 = 30014.
constexpr int32_t SOCKS5_ERROR_HOST_UNREACHABLE = 30014;
constexpr int32_t SOCKS5_ERROR_CONNREFUSED = 30015;
constexpr int32_t SOCKS5_ERROR_TTL_EXPIRED = 30016;
constexpr int32_t SOCKS5_ERROR_CMD_NOT_SUPPORTED = 30017;
// Reply code 8 is the last one the SOCKS5 standard assigns. A proxy that answers 9 still yields a
// valid number, 30019, but there is no constant for it.
constexpr int32_t SOCKS5_ERROR_ADDR_NOT_SUPPORTED = 30018;
// This code and the next belong to the login step, which comes before the connect request, so they
// are not derived from a reply code.
constexpr int32_t SOCKS5_ERROR_AUT_METHOD_NOT_SUPPORTED = 30266;
constexpr int32_t SOCKS5_ERROR_AUTENTIFICATION_FAILED = 30267;

// HTTP proxy codes. An HTTP status S other than 200 is HTTP_BASE_ERROR + S.
constexpr int32_t HTTP_BASE_ERROR = 31000;
// HTTP statuses have three digits and begin at 100, so 31001 and 31002 are free for failures that
// have no status of their own.
constexpr int32_t HTTP_ERROR_BAD_RESPONSE = 31001;
constexpr int32_t HTTP_ERROR_INTERNAL_FAILURE = 31002;
constexpr int32_t HTTP_ERROR_BAD_REQUEST = 31400;
constexpr int32_t HTTP_ERROR_UNAUTHORIZED = 31401;
constexpr int32_t HTTP_ERROR_FORBIDDEN = 31403;
constexpr int32_t HTTP_ERROR_NOT_FOUND = 31404;
constexpr int32_t HTTP_ERROR_METHOD_NOT_ALLOWED = 31405;
constexpr int32_t HTTP_ERROR_NOT_ACCEPTABLE = 31406;
// The proxy itself asks for a login (status 407), unlike 31401, which comes from status 401 and
// concerns the target server.
constexpr int32_t HTTP_ERROR_AUTH_REQUIRED = 31407;
constexpr int32_t HTTP_ERROR_REQUEST_TIME_OUT = 31408;
constexpr int32_t HTTP_ERROR_INTERNAL_SERVER_ERROR = 31500;
constexpr int32_t HTTP_ERROR_NOT_IMPLEMENTED = 31501;
constexpr int32_t HTTP_ERROR_BAD_GATEWAY = 31502;
constexpr int32_t HTTP_ERROR_SERVICE_UNAVAILABLE = 31503;
constexpr int32_t HTTP_ERROR_GATEWAY_TIMEOUT = 31504;
// The highest named status. Even a status of 999 would give 31999, so the HTTP block cannot run
// into this system's codes at 40000.
constexpr int32_t HTTP_ERROR_VERSION_NOT_SUPPORTED = 31505;

// This system's own codes. Codes of the range without a message of their own
// are valid codes all the same.
constexpr int32_t MIN_QN_ERROR_CODE = 40000;
// The range is inclusive at both ends. The highest code with a name is 40143, so 40144 to 40146
// are valid yet nameless. A new code above 40146 needs this bound raised too.
constexpr int32_t MAX_QN_ERROR_CODE = 40146;

// Equal to MIN_QN_ERROR_CODE, so the first code and the lower bound must change together.
constexpr int32_t ERROR_BAD_PACKET_HEADER_CRC = 40000;
constexpr int32_t ERROR_BAD_PACKET_RECEIVED = 40001;
constexpr int32_t ERROR_COMPRESS_FAILED = 40002;
constexpr int32_t ERROR_PACKET_TOO_BIG = 40003;
constexpr int32_t ERROR_ENC_KEY_NOT_ASSIGNED = 40004;
constexpr int32_t ERROR_BAD_PACKET_DATA_CRC = 40005;
constexpr int32_t ERROR_DECOMPRESS_FAILED = 40006;
constexpr int32_t ERROR_AUTH_TIMEOUT = 40007;
constexpr int32_t ERROR_AUTH_BAD_KEY_PACKET = 40008;
constexpr int32_t ERROR_MUST_BE_AUTH_PACKET = 40009;
constexpr int32_t ERROR_AUTH_BAD_PACKET = 40010;
constexpr int32_t ERROR_UNKNOWN_CLIENT = 40011;
constexpr int32_t ERROR_CANT_CONNECT_TO_DB = 40012;
constexpr int32_t ERROR_TOO_MANY_CONNECTIONS = 40013;
constexpr int32_t ERROR_IP_IS_BANNED = 40014;
constexpr int32_t ERROR_DBQUERY_FAILED = 40015;
constexpr int32_t ERROR_USER_NOT_FOUND = 40016;
constexpr int32_t ERROR_AUTH_BAD_ANSWER_PACKET = 40017;
constexpr int32_t ERROR_INVALID_CLIENT_VERSION = 40018;
constexpr int32_t ERROR_WRONG_PACKET = 40019;
constexpr int32_t ERROR_BAD_PACKET = 40020;
constexpr int32_t ERROR_INVALID_BRANCH = 40021;
constexpr int32_t ERROR_SESSION_NOT_FOUND = 40022;
constexpr int32_t ERROR_SESSION_IS_BUSY = 40023;
constexpr int32_t ERROR_SESSION_IS_EXPIRED = 40024;
constexpr int32_t ERROR_USER_IS_BANNED = 40025;
constexpr int32_t ERROR_SAVE_JOB_FILE_FAILED = 40026;
constexpr int32_t ERROR_LOAD_JOB_FILE_FAILED = 40027;
constexpr int32_t ERROR_DRIVE_NOT_FOUND = 40028;
constexpr int32_t ERROR_INVALID_SESSION_FILE = 40029;
constexpr int32_t ERROR_ENUM_DRIVES_FAILED = 40030;
constexpr int32_t ERROR_SESSION_FILE_LOAD_CANCELED = 40031;
constexpr int32_t ERROR_BAD_STREAM_PACKET = 40032;
constexpr int32_t ERROR_WRITE_REPORT_FAILED = 40033;
// The file transfer client returns this from Open when there is no connection, or when no outgoing
// stream could be made on it. The Windows SDK has a macro of the same name with another value, so
// do not mix the two in one source file.
constexpr int32_t ERROR_NOT_CONNECTED = 40034;
// The file transfer client also reports a cancelled operation with this code, so it does not prove
// that the network failed.
constexpr int32_t ERROR_CONNECTION_LOST = 40035;
constexpr int32_t ERROR_ALREADY_RECEIVING_REPORT = 40036;
constexpr int32_t ERROR_WRONG_REPORT_INFO_SIZE = 40037;
constexpr int32_t ERROR_REPORT_SIZE_TOO_BIG = 40038;
constexpr int32_t ERROR_SEND_REPORT_NOT_STARTED = 40039;
constexpr int32_t ERROR_EMPTY_NEURAL_NETWORK = 40040;
// The numbering has gaps, here 40041. A number in a gap still counts as a code of the range, so
// check the numbers in use before filling one.
constexpr int32_t ERROR_CONNECTION_CLOSED = 40042;
constexpr int32_t ERROR_NO_DATA_FOR_SAVING = 40057;
constexpr int32_t ERROR_FTP_CONNECTION_LOST = 40062;
// A saving command that does not fit the current item.
constexpr int32_t ERROR_WRONG_ITEM_FOR_SAVING = 40063;
constexpr int32_t ERROR_CREATE_FOLDER_FAILED = 40064;
constexpr int32_t ERROR_CREATE_SAVE_PATH_FAILED = 40065;
constexpr int32_t ERROR_FTP_CANT_CONNECT = 40066;
constexpr int32_t ERROR_INCORRECT_USER_INFORMATION = 40082;
constexpr int32_t ERROR_USER_EMAIL_ALREADY_EXISTS = 40083;
constexpr int32_t ERROR_NOT_CONNECTED_TO_SESSION = 40085;
constexpr int32_t ERROR_OUT_OF_MEMORY = 40086;
constexpr int32_t ERROR_CANT_OPEN_HTTP_PORT = 40087;
constexpr int32_t ERROR_NO_ACCESS_TO_DB = 40088;
constexpr int32_t ERROR_INVALID_CLIENT_CONNECTION_DATA = 40089;
constexpr int32_t ERROR_ALREADY_CONNECTED = 40090;
constexpr int32_t ERROR_INVALID_CLIENT_CONNECT_DATA = 40091;
constexpr int32_t ERROR_USER_NO_RIGHT_TO_CONNECT = 40092;
constexpr int32_t ERROR_WRONG_PASSWORD = 40093;
constexpr int32_t ERROR_FTC_ALREADY_CONNECTED = 40104;
// Used for an answer that arrived in full but is too short for its fixed fields, or whose file
// list ends inside an entry. The connection stays usable after it.
constexpr int32_t ERROR_FTC_INVALID_RESPONCE = 40105;
constexpr int32_t ERROR_FTC_NOT_CONNECTED = 40106;
constexpr int32_t ERROR_FTC_INVALID_REQUEST = 40107;
constexpr int32_t ERROR_FTC_INVALID_DIR_NAME = 40108;
constexpr int32_t ERROR_FTC_DIR_NOT_EXISTS = 40109;
constexpr int32_t ERROR_FTC_CREATE_DIR_FAILED = 40110;
constexpr int32_t ERROR_FTC_REMOVE_DIR_FAILED = 40111;
constexpr int32_t ERROR_FTC_FIND_FILE_FAILED = 40112;
constexpr int32_t ERROR_FTC_INVALID_FILE_NAME = 40113;
constexpr int32_t ERROR_FTC_REMOVE_FILE_FAILED = 40114;
// Used for a chunk that breaks the protocol: an unknown id, a length out of range, or an answer
// that does not match the oldest request. The client then refuses all further input.
constexpr int32_t ERROR_FTC_UNEXPECTED_CHUNK = 40115;
constexpr int32_t ERROR_FTC_FILE_NOT_FOUND = 40116;
constexpr int32_t ERROR_FTC_OPEN_FILE_FAILED = 40117;
constexpr int32_t ERROR_FTC_CREATE_FILE_FAILED = 40118;
constexpr int32_t ERROR_FTC_STREAM_NOT_FOUND = 40119;
constexpr int32_t ERROR_FTC_DATA_TRANSFERE_REQ_TOO_BIG = 40120;
constexpr int32_t ERROR_FTC_PREREAD_COUNT_TOO_BIG = 40121;
constexpr int32_t ERROR_FTC_ACCOUNT_NOT_FOUND = 40122;
constexpr int32_t ERROR_FTC_GET_FOLDER_INFO_FAILED = 40124;
constexpr int32_t ERROR_FTC_CANT_CREATE_SERVER_TO_CLIENT_STREAM = 40125;
// A separate code from ERROR_CONNECTION_LOST (40035). The file transfer client raises 40035 when
// its own link goes, so a test for a lost link must not look for this one alone.
constexpr int32_t ERROR_FTC_CONNECTION_LOST = 40126;
constexpr int32_t ERROR_FTC_OUT_OF_DISK_SPACE = 40127;
constexpr int32_t ERROR_FTC_ACCOUNT_ALREADY_EXISTS = 40128;
constexpr int32_t ERROR_DRIVE_NEED_FULL_SCAN = 40129;
constexpr int32_t ERROR_FTC_TOO_MANY_FILES_OPENED = 40131;
constexpr int32_t ERROR_UNEXPECTED_FAILURE = 40132;
constexpr int32_t ERROR_FTC_FILE_EXISTS = 40133;
constexpr int32_t ERROR_UNEXPECTED_RESPONSE = 40140;
constexpr int32_t ERROR_UNSUPPORTED_AUTH_SCHEME = 40141;
constexpr int32_t ERROR_CANNOT_CREATE_DMG_FILE = 40142;
constexpr int32_t ERROR_DMG_WRITE_FAILED = 40143;

// The English message of ErrorCode; "Unknown error" for a code without one,
// negative codes and 0 included. Callers that show the code add it themselves.
std::string GetErrorString(int32_t ErrorCode);
