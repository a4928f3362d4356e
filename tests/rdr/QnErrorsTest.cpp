/*
 * Checks GetErrorString, the lookup that turns an error code into the text shown to the user. A
 * single table of code and message pairs drives the checks from both sides: one test walks the
 * rows and expects their exact texts, and the others ask for codes that have no row and expect the
 * fallback text. Together they catch a changed message as well as a message added in the sweep's
 * range without a row here, so the table has to be edited along with the lookup. The tests share
 * nothing but this constant table and can run in any order.
 */
#include "rdr/QnErrors.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

namespace {

// One expected answer. The rows below are plain aggregates in rising code order, which makes gaps
// between neighbouring codes easy to spot when a row is added; the tests themselves do not depend
// on that order.
struct TErrorCase {
    // Signed, because the lookup is also asked about negative codes such as -10061 below.
    int32_t Code;
    // Points at a string literal, which lives as long as the program, so the table owns nothing
    // and needs no cleanup.
    const char* Message;
};

// Every message the connection, session and saving layers rely on, letter for
// letter as they are shown.
const TErrorCase Messages[] = {
        {10004, "Interrupted function call"},
        {10013, "Permission denied"},
        {10014, "Bad address"},
        {10022, "Invalid argument"},
        {10024, "Too many open files"},
        {10035, "Resource is temporarily unavailable"},
        {10036, "Operation is in progress now"},
        {10037, "Operation is already in progress"},
        {10038, "Socket operation on nonsocket"},
        {10039, "Destination address is required"},
        {10040, "Network message is too long"},
        {10041, "Wrong protocol type for socket"},
        {10042, "Bad protocol option"},
        {10043, "Protocol is not supported"},
        {10044, "Socket type is not supported"},
        {10045, "Operation is not supported"},
        {10046, "Protocol family is not supported"},
        {10047, "Address family is not supported by protocol family"},
        {10048, "Address is already in use"},
        {10049, "Cannot assign requested address"},
        {10050, "Network is down"},
        {10051, "Network is unreachable"},
        {10052, "Network dropped connection on reset"},
        {10053, "Software caused connection abort"},
        {10054, "Connection reset by peer"},
        {10055, "No buffer space available"},
        {10056, "Socket is already connected"},
        {10057, "Socket is not connected"},
        {10058, "Cannot send after socket shutdown"},
        {10060, "Connection timed out"},
        {10061, "There is a problem connecting to the server. Please verify you have a working internet connection and try again."},
        {10064, "Host is down"},
        {10065, "Host is unreachable"},
        {10067, "Too many processes"},
        {10091, "Network subsystem is unavailable"},
        {10092, "Winsock.dll version is out of range"},
        {10093, "Successful WSAStartup is not yet performed"},
        {10101, "Graceful shutdown is in progress"},
        {11001, "Host is not found"},
        {11002, "Nonauthoritative host not found"},
        {11003, "Nonrecoverable error"},
        {11004, "Valid name, but no data resolved"},
        {30001, "SOCKS4 error"},
        {30002, "SOCKS: Invalid version of answer"},
        {30004, "SOCKS: Cannot connect"},
        {30007, "SOCKS: Cannot resolve the host"},
        {30011, "General SOCKS server failure"},
        {30012, "SOCKS: Connection is not allowed by rules"},
        {30013, "SOCKS: Network is unreachable"},
        {30014, "SOCKS: Host is unreachable"},
        {30015, "SOCKS: Connection is refused"},
        {30016, "SOCKS: Packet time to live is expired"},
        {30017, "SOCKS: Command is not supported"},
        {30018, "SOCKS: Address type is not supported"},
        {30266, "SOCKS: Authentication method is not supported"},
        {30267, "SOCKS: Authentication is failed"},
        {31001, "Bad response from Proxy Server"},
        {31002, "Failed to process Proxy Server reponse"},
        {31400, "Proxy Server cannot process request"},
        {31401, "Proxy Server answer is \"401 Unauthorized\""},
        {31403, "Proxy Server answer is \"403 Forbidden\""},
        {31404, "Proxy Server answer is \"404 Not Found\""},
        {31405, "Proxy Server answer is \"405 Method not allowed\""},
        {31406, "Proxy Server answer is \"406 Not acceptable\""},
        {31407, "Proxy Server authentication failed"},
        {31408, "Proxy Server answer is \"408 Request Timeout\""},
        {31500, "Proxy Server answer is \"500 Internal Server Error\""},
        {31501, "Proxy Server answer is \"501 Not Implemented\""},
        {31502, "Proxy Server answer is \"502 Bad Gateway\""},
        {31503, "Proxy Server answer is \"503 Service Unavailable\""},
        {31504, "Proxy Server answer is \"504 Gateway Timeout\""},
        {31505, "Proxy Server answer is \"505 HTTP Version Not Supported\""},
        {40000, "Packet header corrupted"},
        {40001, "Bad packet was received"},
        {40002, "Packet compression failed"},
        {40003, "Packet size is too big"},
        {40004, "No encryption key assigned"},
        {40005, "Packet data corrupted"},
        {40006, "Packet decompression failed"},
        {40007, "Authentication timeouted"},
        {40008, "Bad initialization packet"},
        {40009, "Incorrect authentication packet"},
        {40010, "Bad authentication packet"},
        {40011, "Unknown client"},
        {40012, "Connect to database failed"},
        {40013, "Too many connections"},
        {40014, "Access denied"},
        {40015, "Database query failed"},
        {40016, "User not found. Check email and password please."},
        {40017, "Incorrect authentication answer"},
        {40018, "You are using an old version of Quillonade. Please quit and restart the application, then select 'Yes' when prompted to download the latest version."},
        {40019, "Wrong packet received"},
        {40020, "Invalid packet received"},
        {40021, "Unknown branch"},
        {40022, "Session is not found"},
        {40023, "Session is busy"},
        {40024, "Session is expired"},
        {40025, "Access denied for user"},
        {40026, "Cannot save session state"},
        {40027, "Cannot load session state"},
        {40028, "Drive not found"},
        {40029, "Invalid session file"},
        {40030, "Drives enumeration failed"},
        {40031, "Loading session canceled"},
        {40032, "Bad stream packet"},
        {40033, "Preparing data for analysis failed"},
        {40034, "Not connected"},
        {40035, "Connection lost"},
        {40036, "Already receiving report"},
        {40037, "Incorrect report information"},
        {40038, "Report size too big"},
        {40039, "Report transfer not started"},
        {40040, "Data for analysis not applied"},
        {40042, "Connection closed"},
        {40057, "No data for saving, choose files to recover"},
        {40062, "Ftp connection is lost"},
        {40063, "Wrong item for saving"},
        {40064, "Cannot create folder"},
        {40065, "Cannot save files to selected folder"},
        {40066, "Cannot connect to ftp host"},
        {40082, "Incorrect information about user"},
        {40083, "Such EMail already registered"},
        {40085, "Not connected to session"},
        {40086, "Out of memory. Could not continue."},
        {40087, "Cannot open HTTP port"},
        {40088, "No access to database available"},
        {40092, "This account is disabled, please contact support for further assistance."},
        {40106, "Remote storage: not connected"},
        {40108, "Remote storage: folder name is invalid"},
        {40109, "Remote storage: folder not exists"},
        {40110, "Remote storage: cannot create folder"},
        {40111, "Remote storage: cannot delete folder"},
        {40112, "Remote storage: find file failed"},
        {40113, "Remote storage: file name is invalid"},
        {40114, "Remote storage: cannot remove file"},
        {40116, "Remote storage: file not found"},
        {40117, "Remote storage: cannot open file"},
        {40118, "Remote storage: cannot create file"},
        {40122, "User Remote Storage account is not found"},
        {40124, "Remote storage: failed to get folder information"},
        {40126, "Remote storage: connection lost"},
        {40127, "Not enough disk space available on the Quillonade Server. Please make sure that you have enough disk quota."},
        {40129, "This volume has severe corruption and a full scan must be performed at this time."},
        {40131, "Remote storage: too many files opened"},
        {40133, "Remote storage: file already exists"},
        {40142, "Cannot create DMG file"},
        {40143, "Cannot write to DMG file"},
};

// Walks the table from row to code to text. A row whose code lost its message fails here too,
// since the fallback text differs from the texts listed.
TEST(GetErrorString, EveryCodeWithAMessage) {
    // EXPECT lets the loop go on after a mismatch, so one run reports all the wrong rows, and the
    // streamed code says which row each failure belongs to.
    for (const auto& c : Messages) EXPECT_EQ(GetErrorString(c.Code), c.Message) << c.Code;
}

// Neighbours share nothing: a code answers only from a row of its own.
TEST(GetErrorString, CodesWithoutARowAreUnknown) {
    // Values picked at the edges of the table and inside its gaps. For example, 10003 lies just
    // below the first row, 10059 falls between 10058 and 10060, and 11000 and 11005 enclose the
    // block 11001 to 11004. The value -10061 is a listed code with its sign turned, so a lookup
    // that dropped the sign would answer with a real message. The named constants are codes that
    // exist for the program but have no text of their own; giving one of them a message means
    // taking it out of this list and adding a row above.
    const int32_t codes[] = {
        0, -5, -10061, INT32_MIN, INT32_MAX, 1, ERROR_CANCELLED, 10000, 10003, 10059, 10062, 11000, 11005,
        30000, SOCKS5_BASE_ERROR, 30019, 30265, 30268, HTTP_BASE_ERROR, 31200, 31402, 31409, 31506,
        40041, 40043, 40067, 40084, ERROR_INVALID_CLIENT_CONNECTION_DATA, ERROR_ALREADY_CONNECTED,
        ERROR_WRONG_PASSWORD, ERROR_FTC_ALREADY_CONNECTED, ERROR_FTC_UNEXPECTED_CHUNK, ERROR_FTC_PREREAD_COUNT_TOO_BIG,
        ERROR_UNEXPECTED_FAILURE, ERROR_UNSUPPORTED_AUTH_SCHEME, MAX_QN_ERROR_CODE, MAX_QN_ERROR_CODE + 1};
    // All these codes share one fallback text. The streamed number matters here, because the text
    // alone would not tell which code failed.
    for (int32_t code : codes) EXPECT_EQ(GetErrorString(code), "Unknown error") << code;
}

// The whole neighbourhood of the tables answers only the listed codes.
TEST(GetErrorString, NoCodeAnswersOutsideTheTable) {
    // A set gives the sweep below a quick membership test for its roughly 31,000 codes. Rows that
    // repeat a code would collapse into one element; if their texts differed, the first test would
    // fail on one of them.
    std::set<int32_t> listed;
    for (const auto& c : Messages) listed.insert(c.Code);
    // The bounds are inclusive and leave a margin around the table: 9990 is 14 below the lowest
    // row, 10004, and 41000 is 857 above the highest, 40143. Code 10004 is in the set and skipped,
    // while 10005 is not and must give the fallback. A row added outside these bounds needs wider
    // bounds. ASSERT stops at the first wrong code, as a broken fallback would otherwise print
    // thousands of failures.
    for (int32_t code = 9990; code <= 41000; ++code)
        if (!listed.count(code)) ASSERT_EQ(GetErrorString(code), "Unknown error") << code;
}

}  // namespace
