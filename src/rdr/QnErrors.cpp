/*
 * Turns a numeric error code into the English text shown for it. Socket errors, proxy errors and
 * the program's own protocol, session and storage errors share one constant table, sorted by code.
 * A check at compile time proves the order, and the lookup relies on it for a binary search that
 * accepts exact matches alone. Nothing here changes at run time, so calls need no lock and may
 * come in any order. To add an error, put its row where its number belongs; the build fails if the
 * place is wrong.
 */
#include "rdr/QnErrors.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace {

// Plain data, so that the whole table can be a compile-time constant. Message points to a string
// literal, which lives as long as the program: nobody frees it, and it must not be replaced by a
// pointer to a temporary buffer.
struct TErrorRow {
    int32_t Code;
    const char* Message;
};

// One row a code, in ascending order; several codes may share a text. Only
// exact matches count: neighbours share nothing.
constexpr TErrorRow ErrorTable[] = {
    {WSAEINTR, "Interrupted function call"},
    {WSAEACCES, "Permission denied"},
    {WSAEFAULT, "Bad address"},
    {WSAEINVAL, "Invalid argument"},
    {WSAEMFILE, "Too many open files"},
    {WSAEWOULDBLOCK, "Resource is temporarily unavailable"},
    {WSAEINPROGRESS, "Operation is in progress now"},
    {WSAEALREADY, "Operation is already in progress"},
    {WSAENOTSOCK, "Socket operation on nonsocket"},
    {WSAEDESTADDRREQ, "Destination address is required"},
    {WSAEMSGSIZE, "Network message is too long"},
    {WSAEPROTOTYPE, "Wrong protocol type for socket"},
    {WSAENOPROTOOPT, "Bad protocol option"},
    {WSAEPROTONOSUPPORT, "Protocol is not supported"},
    {WSAESOCKTNOSUPPORT, "Socket type is not supported"},
    {WSAEOPNOTSUPP, "Operation is not supported"},
    {WSAEPFNOSUPPORT, "Protocol family is not supported"},
    {WSAEAFNOSUPPORT, "Address family is not supported by protocol family"},
    {WSAEADDRINUSE, "Address is already in use"},
    {WSAEADDRNOTAVAIL, "Cannot assign requested address"},
    {WSAENETDOWN, "Network is down"},
    {WSAENETUNREACH, "Network is unreachable"},
    {WSAENETRESET, "Network dropped connection on reset"},
    {WSAECONNABORTED, "Software caused connection abort"},
    {WSAECONNRESET, "Connection reset by peer"},
    {WSAENOBUFS, "No buffer space available"},
    {WSAEISCONN, "Socket is already connected"},
    {WSAENOTCONN, "Socket is not connected"},
    {WSAESHUTDOWN, "Cannot send after socket shutdown"},
    {WSAETIMEDOUT, "Connection timed out"},
    {WSAECONNREFUSED,
     "There is a problem connecting to the server. Please verify you have a working internet connection and try "
     "again."},
    {WSAEHOSTDOWN, "Host is down"},
    {WSAEHOSTUNREACH, "Host is unreachable"},
    {WSAEPROCLIM, "Too many processes"},
    {WSASYSNOTREADY, "Network subsystem is unavailable"},
    {WSAVERNOTSUPPORTED, "Winsock.dll version is out of range"},
    {WSANOTINITIALISED, "Successful WSAStartup is not yet performed"},
    {WSAEDISCON, "Graceful shutdown is in progress"},
    {WSAHOST_NOT_FOUND, "Host is not found"},
    {WSATRY_AGAIN, "Nonauthoritative host not found"},
    {WSANO_RECOVERY, "Nonrecoverable error"},
    {WSANO_DATA, "Valid name, but no data resolved"},

    {SOCKS4_ERROR, "SOCKS4 error"},
    {SOCKS4_ERROR_INVALID_VERSION, "SOCKS: Invalid version of answer"},
    {SOCKS_ERROR_CANT_CONNECT, "SOCKS: Cannot connect"},
    {SOCKS_ERROR_RESOLVING_HOST, "SOCKS: Cannot resolve the host"},
    {SOCKS5_ERROR_SERVER_FAILURE, "General SOCKS server failure"},
    {SOCKS5_ERROR_NOT_ALLOWED, "SOCKS: Connection is not allowed by rules"},
    {SOCKS5_ERROR_NET_UNREACHABLE, "SOCKS: Network is unreachable"},
    {SOCKS5_ERROR_HOST_UNREACHABLE, "SOCKS: Host is unreachable"},
    {SOCKS5_ERROR_CONNREFUSED, "SOCKS: Connection is refused"},
    {SOCKS5_ERROR_TTL_EXPIRED, "SOCKS: Packet time to live is expired"},
    {SOCKS5_ERROR_CMD_NOT_SUPPORTED, "SOCKS: Command is not supported"},
    {SOCKS5_ERROR_ADDR_NOT_SUPPORTED, "SOCKS: Address type is not supported"},
    {SOCKS5_ERROR_AUT_METHOD_NOT_SUPPORTED, "SOCKS: Authentication method is not supported"},
    {SOCKS5_ERROR_AUTENTIFICATION_FAILED, "SOCKS: Authentication is failed"},

    {HTTP_ERROR_BAD_RESPONSE, "Bad response from Proxy Server"},
    {HTTP_ERROR_INTERNAL_FAILURE, "Failed to process Proxy Server reponse"},
    {HTTP_ERROR_BAD_REQUEST, "Proxy Server cannot process request"},
    {HTTP_ERROR_UNAUTHORIZED, "Proxy Server answer is \"401 Unauthorized\""},
    {HTTP_ERROR_FORBIDDEN, "Proxy Server answer is \"403 Forbidden\""},
    {HTTP_ERROR_NOT_FOUND, "Proxy Server answer is \"404 Not Found\""},
    {HTTP_ERROR_METHOD_NOT_ALLOWED, "Proxy Server answer is \"405 Method not allowed\""},
    {HTTP_ERROR_NOT_ACCEPTABLE, "Proxy Server answer is \"406 Not acceptable\""},
    {HTTP_ERROR_AUTH_REQUIRED, "Proxy Server authentication failed"},
    {HTTP_ERROR_REQUEST_TIME_OUT, "Proxy Server answer is \"408 Request Timeout\""},
    {HTTP_ERROR_INTERNAL_SERVER_ERROR, "Proxy Server answer is \"500 Internal Server Error\""},
    {HTTP_ERROR_NOT_IMPLEMENTED, "Proxy Server answer is \"501 Not Implemented\""},
    {HTTP_ERROR_BAD_GATEWAY, "Proxy Server answer is \"502 Bad Gateway\""},
    {HTTP_ERROR_SERVICE_UNAVAILABLE, "Proxy Server answer is \"503 Service Unavailable\""},
    {HTTP_ERROR_GATEWAY_TIMEOUT, "Proxy Server answer is \"504 Gateway Timeout\""},
    {HTTP_ERROR_VERSION_NOT_SUPPORTED, "Proxy Server answer is \"505 HTTP Version Not Supported\""},

    {ERROR_BAD_PACKET_HEADER_CRC, "Packet header corrupted"},
    {ERROR_BAD_PACKET_RECEIVED, "Bad packet was received"},
    {ERROR_COMPRESS_FAILED, "Packet compression failed"},
    {ERROR_PACKET_TOO_BIG, "Packet size is too big"},
    {ERROR_ENC_KEY_NOT_ASSIGNED, "No encryption key assigned"},
    {ERROR_BAD_PACKET_DATA_CRC, "Packet data corrupted"},
    {ERROR_DECOMPRESS_FAILED, "Packet decompression failed"},
    {ERROR_AUTH_TIMEOUT, "Authentication timeouted"},
    {ERROR_AUTH_BAD_KEY_PACKET, "Bad initialization packet"},
    {ERROR_MUST_BE_AUTH_PACKET, "Incorrect authentication packet"},
    {ERROR_AUTH_BAD_PACKET, "Bad authentication packet"},
    {ERROR_UNKNOWN_CLIENT, "Unknown client"},
    {ERROR_CANT_CONNECT_TO_DB, "Connect to database failed"},
    {ERROR_TOO_MANY_CONNECTIONS, "Too many connections"},
    {ERROR_IP_IS_BANNED, "Access denied"},
    {ERROR_DBQUERY_FAILED, "Database query failed"},
    {ERROR_USER_NOT_FOUND, "User not found. Check email and password please."},
    {ERROR_AUTH_BAD_ANSWER_PACKET, "Incorrect authentication answer"},
    {ERROR_INVALID_CLIENT_VERSION,
     "You are using an old version of Quillonade. Please quit and restart the application, then select 'Yes' when "
     "prompted to download the latest version."},
    {ERROR_WRONG_PACKET, "Wrong packet received"},
    {ERROR_BAD_PACKET, "Invalid packet received"},
    {ERROR_INVALID_BRANCH, "Unknown branch"},
    {ERROR_SESSION_NOT_FOUND, "Session is not found"},
    {ERROR_SESSION_IS_BUSY, "Session is busy"},
    {ERROR_SESSION_IS_EXPIRED, "Session is expired"},
    {ERROR_USER_IS_BANNED, "Access denied for user"},
    {ERROR_SAVE_JOB_FILE_FAILED, "Cannot save session state"},
    {ERROR_LOAD_JOB_FILE_FAILED, "Cannot load session state"},
    {ERROR_DRIVE_NOT_FOUND, "Drive not found"},
    {ERROR_INVALID_SESSION_FILE, "Invalid session file"},
    {ERROR_ENUM_DRIVES_FAILED, "Drives enumeration failed"},
    {ERROR_SESSION_FILE_LOAD_CANCELED, "Loading session canceled"},
    {ERROR_BAD_STREAM_PACKET, "Bad stream packet"},
    {ERROR_WRITE_REPORT_FAILED, "Preparing data for analysis failed"},
    {ERROR_NOT_CONNECTED, "Not connected"},
    {ERROR_CONNECTION_LOST, "Connection lost"},
    {ERROR_ALREADY_RECEIVING_REPORT, "Already receiving report"},
    {ERROR_WRONG_REPORT_INFO_SIZE, "Incorrect report information"},
    {ERROR_REPORT_SIZE_TOO_BIG, "Report size too big"},
    {ERROR_SEND_REPORT_NOT_STARTED, "Report transfer not started"},
    {ERROR_EMPTY_NEURAL_NETWORK, "Data for analysis not applied"},
    {ERROR_CONNECTION_CLOSED, "Connection closed"},
    {ERROR_NO_DATA_FOR_SAVING, "No data for saving, choose files to recover"},
    {ERROR_FTP_CONNECTION_LOST, "Ftp connection is lost"},
    {ERROR_WRONG_ITEM_FOR_SAVING, "Wrong item for saving"},
    {ERROR_CREATE_FOLDER_FAILED, "Cannot create folder"},
    {ERROR_CREATE_SAVE_PATH_FAILED, "Cannot save files to selected folder"},
    {ERROR_FTP_CANT_CONNECT, "Cannot connect to ftp host"},
    {ERROR_INCORRECT_USER_INFORMATION, "Incorrect information about user"},
    {ERROR_USER_EMAIL_ALREADY_EXISTS, "Such EMail already registered"},
    {ERROR_NOT_CONNECTED_TO_SESSION, "Not connected to session"},
    {ERROR_OUT_OF_MEMORY, "Out of memory. Could not continue."},
    {ERROR_CANT_OPEN_HTTP_PORT, "Cannot open HTTP port"},
    {ERROR_NO_ACCESS_TO_DB, "No access to database available"},
    {ERROR_USER_NO_RIGHT_TO_CONNECT, "This account is disabled, please contact support for further assistance."},
    {ERROR_FTC_NOT_CONNECTED, "Remote storage: not connected"},
    {ERROR_FTC_INVALID_DIR_NAME, "Remote storage: folder name is invalid"},
    {ERROR_FTC_DIR_NOT_EXISTS, "Remote storage: folder not exists"},
    {ERROR_FTC_CREATE_DIR_FAILED, "Remote storage: cannot create folder"},
    {ERROR_FTC_REMOVE_DIR_FAILED, "Remote storage: cannot delete folder"},
    {ERROR_FTC_FIND_FILE_FAILED, "Remote storage: find file failed"},
    {ERROR_FTC_INVALID_FILE_NAME, "Remote storage: file name is invalid"},
    {ERROR_FTC_REMOVE_FILE_FAILED, "Remote storage: cannot remove file"},
    {ERROR_FTC_FILE_NOT_FOUND, "Remote storage: file not found"},
    {ERROR_FTC_OPEN_FILE_FAILED, "Remote storage: cannot open file"},
    {ERROR_FTC_CREATE_FILE_FAILED, "Remote storage: cannot create file"},
    {ERROR_FTC_ACCOUNT_NOT_FOUND, "User Remote Storage account is not found"},
    {ERROR_FTC_GET_FOLDER_INFO_FAILED, "Remote storage: failed to get folder information"},
    {ERROR_FTC_CONNECTION_LOST, "Remote storage: connection lost"},
    {ERROR_FTC_OUT_OF_DISK_SPACE,
     "Not enough disk space available on the Quillonade Server. Please make sure that you have enough disk quota."},
    {ERROR_DRIVE_NEED_FULL_SCAN,
     "This volume has severe corruption and a full scan must be performed at this time."},
    {ERROR_FTC_TOO_MANY_FILES_OPENED, "Remote storage: too many files opened"},
    {ERROR_FTC_FILE_EXISTS, "Remote storage: file already exists"},
    {ERROR_CANNOT_CREATE_DMG_FILE, "Cannot create DMG file"},
    {ERROR_DMG_WRITE_FAILED, "Cannot write to DMG file"},
};

// Compares each row with the one before it, which is enough to prove the order of the whole table.
// Being constexpr, it runs in the compiler for the assertion below and costs nothing at run time.
// With codes 5, 7, 7 the pair 5 and 7 passes, then 7 against 7 fails, so a duplicate is refused
// just like a row out of order.
constexpr bool StrictlyAscending() {
    // Starts at the second row, since the first has none before it; a table of one row passes
    // without a comparison.
    for (size_t i = 1; i < std::size(ErrorTable); ++i)
        if (ErrorTable[i - 1].Code >= ErrorTable[i].Code) return false;
    // Reached only when every neighbouring pair rises, and then any earlier row also has a smaller
    // code than any later one.
    return true;
}
// Without this, a misplaced row could make the binary search step past a code that is in the table
// and answer with the unknown text. The order is that of the numbers, not of the names or the
// groups, so the last row of one group must also lie below the first of the next. Changing the
// value of a constant can break the build here although no row was touched. A code with no row at
// all is not noticed.
static_assert(StrictlyAscending(), "the error table must be sorted by code, one row a code");

}  // namespace

// Finds the first row whose code is not below the given one, then checks that it is the same code.
// Any value may be passed, negative ones and 0 included: a code without a row gets the general
// text, not an error. The result is a new string that the caller owns.
std::string GetErrorString(int32_t ErrorCode) {
    // One past the last row. It is the search's answer when the code is above every row, and must
    // not be read as a row.
    const auto* end = std::end(ErrorTable);
    // The comparison takes a row on the left and a bare number on the right, the order in which
    // std::lower_bound passes them, so no dummy row has to be built for the search. It must use
    // the same field and direction as StrictlyAscending, or the check would no longer vouch for
    // the search.
    const auto* row = std::lower_bound(std::begin(ErrorTable), end, ErrorCode,
                                       [](const TErrorRow& r, int32_t code) { return r.Code < code; });
    // The end test has to come first, as there is no row to read there. The second test turns away
    // near misses: the Winsock code 10009 has no row, so the search stops at WSAEACCES, 10013, and
    // the codes differ.
    if (row != end && row->Code == ErrorCode) return row->Message;
    // The text does not contain the number, so a caller that wants an unlisted code to be
    // traceable has to record the code itself.
    return "Unknown error";
}
