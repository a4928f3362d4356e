/*
 * Runs an FTP session over libcurl, with one easy handle driven through a multi handle, so that a
 * transfer can stop halfway and wait for its caller. Operations claim the connection with
 * TFtpBusy, set the easy handle up with Prepare and let Perform run it until it is done, paused or
 * closed. The callbacks move bytes between libcurl and a TFtpTransfer, feed the listing parser and
 * keep the server's last answer for error texts. The current folder lives in FFolders and goes
 * into the URL of each operation, while name lookups use the cached FFilesList. Failures set
 * FLastError, which RaiseLastError turns into an exception.
 */
#include "session/WinFTP.h"

#include <curl/curl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/Internet.h"

namespace {

// Caps the stored server answer, and TakeClosedAnswer stops receiving once it holds this much.
constexpr size_t kMaxResponse = 1024;
// A threshold rather than a hard limit: OnWrite tests it before appending, so a buffer of 262143
// bytes still takes the next piece whole.
constexpr size_t kMaxDownloadBuffer = 256 * 1024;

CURL* Easy(void* H) { return static_cast<CURL*>(H); }
CURLM* Multi(void* H) { return static_cast<CURLM*>(H); }

// Makes the keys of the files list, so names match without regard to case. It works byte by byte,
// and the unsigned char parameter matters because toupper is undefined for negative values.
std::string Upper(std::string S) {
    std::transform(S.begin(), S.end(), S.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return S;
}

// Percent-encodes one path segment. A space (0x20) becomes "%20" from its two half-bytes 2 and 0,
// and a "/" is encoded too, so a name cannot split into two segments.
std::string Escape(const std::string& S) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : S) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

// The codes after which RaiseLastError marks the connection inactive. A timeout or a refusal by
// the server is not among them, so FActive stays as it was after those.
bool ConnectionGone(uint32_t Code) {
    switch (Code) {
        case FTP_ERROR_INVALID_HANDLE:
        case FTP_ERROR_INTERNET_SHUTDOWN:
        case FTP_ERROR_INTERNET_OPERATION_CANCELLED:
        case FTP_ERROR_INTERNET_NO_DIRECT_ACCESS:
        case FTP_ERROR_INTERNET_CONNECTION_ABORTED:
        case FTP_ERROR_INTERNET_CONNECTION_RESET:
        case FTP_ERROR_FTP_DROPPED:
        case FTP_ERROR_INTERNET_DISCONNECTED:
            return true;
        default:
            return false;
    }
}

// Folds libcurl's results into the FTP_ERROR codes that ConnectionGone and ErrorText work with; a
// result without a case of its own becomes an internal error.
uint32_t MapCode(CURLcode C) {
    switch (C) {
        case CURLE_OK: return 0;
        case CURLE_OUT_OF_MEMORY: return FTP_ERROR_NOT_ENOUGH_MEMORY;
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_FTP_ACCEPT_TIMEOUT: return FTP_ERROR_INTERNET_TIMEOUT;
        case CURLE_URL_MALFORMAT: return FTP_ERROR_INTERNET_INVALID_URL;
        case CURLE_UNSUPPORTED_PROTOCOL: return FTP_ERROR_INTERNET_UNRECOGNIZED_SCHEME;
        case CURLE_COULDNT_RESOLVE_HOST: return FTP_ERROR_INTERNET_NAME_NOT_RESOLVED;
        case CURLE_COULDNT_CONNECT: return FTP_ERROR_INTERNET_CANNOT_CONNECT;
        case CURLE_ABORTED_BY_CALLBACK: return FTP_ERROR_INTERNET_OPERATION_CANCELLED;
        case CURLE_SEND_ERROR: return FTP_ERROR_INTERNET_CONNECTION_ABORTED;
        case CURLE_RECV_ERROR: return FTP_ERROR_INTERNET_CONNECTION_RESET;
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_FTP_WEIRD_SERVER_REPLY: return FTP_ERROR_FTP_DROPPED;
        // Results that stand for a server's refusal share the extended error, for which
        // RaiseLastError adds the server's own answer to the message.
        case CURLE_LOGIN_DENIED:
        case CURLE_REMOTE_ACCESS_DENIED:
        case CURLE_QUOTE_ERROR:
        case CURLE_FTP_COULDNT_RETR_FILE:
        case CURLE_UPLOAD_FAILED:
        case CURLE_REMOTE_FILE_NOT_FOUND:
        case CURLE_REMOTE_DISK_FULL:
        case CURLE_FTP_PORT_FAILED:
        case CURLE_FTP_ACCEPT_FAILED:
        case CURLE_FTP_WEIRD_PASV_REPLY:
        case CURLE_FTP_WEIRD_227_FORMAT:
        case CURLE_FTP_CANT_GET_HOST:
        case CURLE_FTP_COULDNT_SET_TYPE:
        case CURLE_FTP_COULDNT_USE_REST:
        case CURLE_FTP_PRET_FAILED:
        case CURLE_FTP_BAD_FILE_LIST: return FTP_ERROR_INTERNET_EXTENDED_ERROR;
        default: return FTP_ERROR_INTERNET_INTERNAL_ERROR;
    }
}

}  // namespace

// What one transfer shares with the library's callbacks.
struct TFtpTransfer {
    TFtpConnection* Owner = nullptr;
    // Upload: the caller's bytes not yet taken; End once the caller is done.
    const char* Out = nullptr;
    // Out points into the caller's buffer and is good only during TFtpStream::Write, which clears
    // both fields before it returns.
    size_t OutLeft = 0;
    bool End = false;
    // Download: bytes received and not yet read.
    std::string In;
    // Set by a callback that tells libcurl to pause. Perform leaves its loop on it, and Pump
    // clears it before it resumes the transfer.
    bool Paused = false;
    bool Done = false;
    // Has a meaning only once Done is set.
    CURLcode Result = CURLE_OK;

    static size_t OnRead(char* Buffer, size_t Size, size_t Count, void* User) {
        auto* t = static_cast<TFtpTransfer*>(User);
        if (t->OutLeft == 0) {
            // Zero tells libcurl that the upload is complete, so it may be returned only after
            // Finish has set End. Without the pause below, the file would end after the first
            // Write.
            if (t->End) return 0;
            t->Paused = true;
            return CURL_READFUNC_PAUSE;
        }
        // Takes what fits and leaves the rest for the next call: with 100000 bytes waiting and
        // room for 65536, the first call copies 65536, the second 34464 and the third pauses.
        const size_t n = std::min(Size * Count, t->OutLeft);
        std::memcpy(Buffer, t->Out, n);
        t->Out += n;
        t->OutLeft -= n;
        return n;
    }
    static size_t OnWrite(char* Data, size_t Size, size_t Count, void* User) {
        auto* t = static_cast<TFtpTransfer*>(User);
        // Nothing of Data may be kept when pausing, because libcurl delivers the same bytes again
        // after the transfer resumes.
        if (t->In.size() >= kMaxDownloadBuffer) {
            t->Paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        t->In.append(Data, Size * Count);
        return Size * Count;
    }
    // User is the connection here, not the transfer, and FListing must exist before the transfer
    // starts. It never pauses, so a listing runs to its end in a single Perform.
    static size_t OnListing(char* Data, size_t Size, size_t Count, void* User) {
        auto* c = static_cast<TFtpConnection*>(User);
        c->FListing->Feed(Data, Size * Count);
        return Size * Count;
    }
    // Keeps the server's last answer; what this side sends (the password
    // among it) is never looked at.
    static int OnDebug(CURL*, curl_infotype Type, char* Data, size_t Size, void* User) {
        if (Type != CURLINFO_HEADER_IN) return 0;
        auto* c = static_cast<TFtpConnection*>(User);
        std::string_view text(Data, Size);
        while (!text.empty()) {
            const size_t nl = text.find('\n');
            std::string_view line = text.substr(0, nl == std::string_view::npos ? text.size() : nl + 1);
            text.remove_prefix(line.size());
            // An answer is cleared only when the first line of the next one arrives, so the lines
            // of a multi-line answer collect: "230-Welcome" and "230 Logged in" are kept together
            // until, say, "250 OK" replaces them.
            if (c->FResponseDone) c->FLastResponse.clear();
            if (c->FLastResponse.size() < kMaxResponse)
                c->FLastResponse.append(line.substr(0, kMaxResponse - c->FLastResponse.size()));
            // Three digits and a space end an FTP answer, while "230-" announces more lines. The
            // test uses the whole line, so it still works when the stored text has been cut at the
            // limit.
            c->FResponseDone = line.size() >= 4 && std::isdigit(static_cast<unsigned char>(line[0])) &&
                               std::isdigit(static_cast<unsigned char>(line[1])) &&
                               std::isdigit(static_cast<unsigned char>(line[2])) && line[3] == ' ';
        }
        return 0;
    }
};

// Adds no members, as the callbacks get it through a void pointer and cast that to TFtpTransfer; a
// second base class or a virtual method here could break that cast.
struct TFtpStream::TState : TFtpTransfer {};

namespace {

// The library closes the control connection when a transfer breaks; the
// server's answer to it (a full disk, say) may still be on its way, so the
// socket is kept until it has been looked at.
curl_socket_t OnOpenSocket(void* User, curlsocktype Purpose, curl_sockaddr* Address) {
    auto* owner = static_cast<TFtpConnection::TSockets*>(User);
    const curl_socket_t s = socket(Address->family, Address->socktype | SOCK_CLOEXEC, Address->protocol);
    // The first connecting socket opened while no control socket is known is taken for the control
    // connection; sockets opened later, for data, leave it unchanged.
    if (s != CURL_SOCKET_BAD && Purpose == CURLSOCKTYPE_IPCXN && owner->Control < 0) owner->Control = s;
    return s;
}

// Parks the control socket in Closed instead of closing it and reports success to libcurl. From
// then on this side owns the descriptor, and Perform, TakeClosedAnswer or ReleaseHandles closes
// it. Only one is kept, so a socket parked earlier is closed first.
int OnCloseSocket(void* User, curl_socket_t Socket) {
    auto* owner = static_cast<TFtpConnection::TSockets*>(User);
    if (Socket == owner->Control) {
        owner->Control = -1;
        if (owner->Closed >= 0) close(owner->Closed);
        owner->Closed = Socket;
        return 0;
    }
    return close(Socket);
}

}  // namespace

// ---------------------------------------------------------------------------

TFtpConnection::TFtpConnection(const std::string& URL, const std::string& UserName, const std::string& Password) {
    // The constructor only takes the address apart and creates the handles; the first contact with
    // the server is made in Open.
    if (InternetLibraryStart() != 0) {
        FLastError = FTP_ERROR_INTERNET_INTERNAL_ERROR;
        RaiseLastError(false);
    }
    CURLU* u = curl_url();
    if (!u) {
        FLastError = FTP_ERROR_NOT_ENOUGH_MEMORY;
        RaiseLastError(false);
    }
    // Copies one part of the address and frees libcurl's string; a part that is absent gives an
    // empty string.
    const auto part = [u](CURLUPart Part, unsigned Flags) {
        char* v = nullptr;
        std::string out;
        if (curl_url_get(u, Part, &v, Flags) == CURLUE_OK && v) out = v;
        curl_free(v);
        return out;
    };
    uint32_t error = 0;
    // Accepting foreign schemes here lets the next check report "not an FTP address" rather than
    // an invalid one. The path is kept as written, with dot segments unresolved.
    if (curl_url_set(u, CURLUPART_URL, URL.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS) != CURLUE_OK) {
        error = FTP_ERROR_INTERNET_INVALID_URL;
    } else if (Upper(part(CURLUPART_SCHEME, 0)) != "FTP") {
        error = FTP_ERROR_INTERNET_UNRECOGNIZED_SCHEME;
    } else {
        FHost = part(CURLUPART_HOST, CURLU_URLDECODE);
        FPath = part(CURLUPART_PATH, CURLU_URLDECODE);
        const std::string port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
        FPort = port.empty() ? 21 : std::atoi(port.c_str());
        // The login inside the address counts only when both arguments are empty; giving just one
        // of them already overrides it.
        if (UserName.empty() && Password.empty()) {
            FUser = part(CURLUPART_USER, CURLU_URLDECODE);
            FPwd = part(CURLUPART_PASSWORD, CURLU_URLDECODE);
        } else {
            FUser = UserName;
            FPwd = Password;
        }
    }
    // Must come before the raise below, which throws and would leak the parsed address.
    curl_url_cleanup(u);
    if (error) {
        FLastError = error;
        RaiseLastError(false);
    }
    FHandle = curl_multi_init();
    FConnectHandle = curl_easy_init();
    if (!FHandle || !FConnectHandle) {
        // The destructor does not run for a constructor that throws, so a handle that was created
        // has to be freed here.
        ReleaseHandles();
        FLastError = FTP_ERROR_NOT_ENOUGH_MEMORY;
        RaiseLastError(false);
    }
}

TFtpConnection::~TFtpConnection() {
    Close();
    ClearFilesList();
}

// The easy handle is detached and freed before the multi handle, the order libcurl asks for.
// Cleaning up can close the control connection and so park its socket through OnCloseSocket, which
// is why Closed is dealt with last. The pointers are nulled, so a repeated call does no harm.
void TFtpConnection::ReleaseHandles() {
    if (FConnectHandle && FHandle) curl_multi_remove_handle(Multi(FHandle), Easy(FConnectHandle));
    if (FConnectHandle) curl_easy_cleanup(Easy(FConnectHandle));
    if (FHandle) curl_multi_cleanup(Multi(FHandle));
    FConnectHandle = nullptr;
    FHandle = nullptr;
    if (FSockets.Closed >= 0) close(FSockets.Closed);
    FSockets.Closed = -1;
}

// After a broken data connection: the server's complete refusal on the
// control connection, when it comes within a second, replaces the broken
// connection's error.
void TFtpConnection::TakeClosedAnswer() {
    const int s = FSockets.Closed;
    // The descriptor is taken out of FSockets at once, so that this method alone closes it.
    FSockets.Closed = -1;
    if (s < 0) return;
    std::string text;
    pollfd p{s, POLLIN, 0};
    // The second is counted afresh for each piece that arrives.
    while (text.size() < kMaxResponse && poll(&p, 1, 1000) > 0) {
        char buffer[512];
        const ssize_t n = recv(s, buffer, sizeof buffer, 0);
            // The peer has closed or the read failed: the error set by SetError stays.
            if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
        // Finds the last line break, then the one before it, to cut out the last line: "426
        // Broken\r\n552 Disk full\r\n" gives "552 Disk full". A single line has no earlier break
        // and starts at 0.
        const size_t end = text.rfind('\n', text.size() - 1);
        if (end == std::string::npos) continue;
        // The last complete line ends the answer when it is "ddd text".
        const size_t start = text.rfind('\n', end == 0 ? 0 : end - 1);
        const std::string line = text.substr(start == std::string::npos || start >= end ? 0 : start + 1);
        // Only a final 4xx or 5xx line counts; after a "552-" line or a positive answer, reading
        // goes on.
        if (line.size() >= 4 && (line[0] == '4' || line[0] == '5') && std::isdigit(static_cast<unsigned char>(line[1])) &&
            std::isdigit(static_cast<unsigned char>(line[2])) && line[3] == ' ') {
            FLastResponse = line;
            FResponseDone = true;
            FLastError = FTP_ERROR_INTERNET_EXTENDED_ERROR;
            break;
        }
    }
    close(s);
}

// May be called from another thread during an operation. It does not wait for that operation: the
// handles are still in use, so their release is left to the TFtpBusy destructor. FClosed is set
// under the lock, so an operation that starts later is refused.
void TFtpConnection::Close() {
    std::lock_guard<std::mutex> guard(FLock);
    FClosed = true;
    FActive = false;
    if (FRunning) {
        // The thread inside the transfer wakes, aborts it and lets the handles go.
        if (FHandle) curl_multi_wakeup(Multi(FHandle));
        return;
    }
    ReleaseHandles();
}

std::string TFtpConnection::ErrorText(uint32_t Code) {
    switch (Code) {
        case FTP_ERROR_INVALID_HANDLE: return "The connection is closed.";
        case FTP_ERROR_NOT_ENOUGH_MEMORY: return "Not enough memory.";
        case FTP_ERROR_INTERNET_TIMEOUT: return "The operation timed out.";
        case FTP_ERROR_INTERNET_EXTENDED_ERROR: return "The server refused the request.";
        case FTP_ERROR_INTERNET_INTERNAL_ERROR: return "An internal error occurred.";
        case FTP_ERROR_INTERNET_INVALID_URL: return "The address is invalid.";
        case FTP_ERROR_INTERNET_UNRECOGNIZED_SCHEME: return "The address is not an FTP address.";
        case FTP_ERROR_INTERNET_NAME_NOT_RESOLVED: return "The server name could not be resolved.";
        case FTP_ERROR_INTERNET_SHUTDOWN: return "The connection is being shut down.";
        case FTP_ERROR_INTERNET_OPERATION_CANCELLED: return "The operation was cancelled.";
        case FTP_ERROR_INTERNET_NO_DIRECT_ACCESS: return "No direct connection to the server.";
        case FTP_ERROR_INTERNET_CANNOT_CONNECT: return "Cannot connect to the server.";
        case FTP_ERROR_INTERNET_CONNECTION_ABORTED: return "The connection was aborted.";
        case FTP_ERROR_INTERNET_CONNECTION_RESET: return "The connection was reset.";
        case FTP_ERROR_FTP_DROPPED: return "The server dropped the connection.";
        case FTP_ERROR_INTERNET_DISCONNECTED: return "The network connection is lost.";
        default: return "Unknown error (" + std::to_string(Code) + ")";
    }
}

// With Silent it only updates FActive and returns, which Read and Write use to report a failure by
// their count; otherwise it throws with the text for FLastError.
void TFtpConnection::RaiseLastError(bool Silent) {
    const uint32_t code = FLastError;
    if (ConnectionGone(code)) FActive = false;
    if (Silent) return;
    std::string text = ErrorText(code);
    text += "\r\n";
    if (code == FTP_ERROR_INTERNET_EXTENDED_ERROR) text += FLastResponse;
    throw EInOutError(text);
}

// Translates a libcurl result into FLastError. CURLE_PARTIAL_FILE normally means a dropped
// connection, but with "451 Read error" as the finished last answer it becomes a refusal, and the
// message then shows that answer.
void TFtpConnection::SetError(int CurlCode) {
    FLastError = MapCode(static_cast<CURLcode>(CurlCode));
    // A transfer the server answered with a refusal at its end is refused,
    // not dropped.
    if (CurlCode == CURLE_PARTIAL_FILE && FResponseDone && !FLastResponse.empty() &&
        (FLastResponse[0] == '4' || FLastResponse[0] == '5'))
        FLastError = FTP_ERROR_INTERNET_EXTENDED_ERROR;
}

// A name goes into a command line: one that could end the line or name
// another folder is refused.
void TFtpConnection::CheckName(const std::string& Name) {
    // The length 4 is needed because the literal contains a zero byte; without it the set would
    // end after "\r\n" and "/" would be allowed.
    if (Name.find_first_of(std::string("\r\n\0/", 4)) != std::string::npos)
        throw EInOutError("Invalid file name: \"" + Name + "\".");
}

std::string TFtpConnection::Url(const std::string& FileName) const {
    std::string url = "ftp://";
    // A host with a colon is an IPv6 address and needs brackets, or its colons could not be told
    // from the one before the port.
    url += FHost.find(':') != std::string::npos && FHost.front() != '[' ? "[" + FHost + "]" : FHost;
    url += ":" + std::to_string(FPort) + "/";
    for (const auto& folder : FFolders)
        if (!folder.empty()) url += Escape(folder) + "/";
    return url + Escape(FileName);
}

// Sets the easy handle up for one operation. The caller holds a TFtpBusy and adds its own options
// afterwards, since the reset wipes those of the operation before, such as NOBODY or UPLOAD. The
// reset does not close live connections, so the login can be reused.
void TFtpConnection::Prepare(const std::string& FileName) {
    CURL* e = Easy(FConnectHandle);
    curl_easy_reset(e);
    curl_easy_setopt(e, CURLOPT_URL, Url(FileName).c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "ftp");
    // No user name: an anonymous login.
    if (!FUser.empty()) {
        curl_easy_setopt(e, CURLOPT_USERNAME, FUser.c_str());
        curl_easy_setopt(e, CURLOPT_PASSWORD, FPwd.c_str());
    }
    curl_easy_setopt(e, CURLOPT_PROXY, "");
    // Keeps libcurl from using signals for timeouts, which is unsuitable in a program with several
    // threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, 10000L);
    // Together with the next option this ends a transfer that stays below one byte per second for
    // StallSeconds, and the result is a timeout error.
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(InternetSettings().StallSeconds));
    curl_easy_setopt(e, CURLOPT_FTP_RESPONSE_TIMEOUT, static_cast<long>(InternetSettings().StallSeconds));
    curl_easy_setopt(e, CURLOPT_TRANSFERTEXT, 0L);
    // Switches to active mode, where the server connects back; "-" lets libcurl pick the local
    // address.
    if (!FPassive) curl_easy_setopt(e, CURLOPT_FTPPORT, "-");
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &OnOpenSocket);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, &FSockets);
    curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, &OnCloseSocket);
    curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, &FSockets);
    curl_easy_setopt(e, CURLOPT_DEBUGFUNCTION, &TFtpTransfer::OnDebug);
    curl_easy_setopt(e, CURLOPT_DEBUGDATA, this);
    // libcurl calls the debug function only in verbose mode; without this line FLastResponse would
    // not be filled and refusals could not be recognised by their text.
    curl_easy_setopt(e, CURLOPT_VERBOSE, 1L);
}

// One operation of the owning thread: while it runs, Close from another
// thread only wakes it, and the handles go at its end.
struct TFtpBusy {
    TFtpConnection& C;
    bool Ok = false;
    explicit TFtpBusy(TFtpConnection& Connection) : C(Connection) {
        std::lock_guard<std::mutex> guard(C.FLock);
        // A running operation also refuses a new one, so two of these must not be nested:
        // RunCommand called while one is held would fail. The constructor does not throw, and
        // callers have to test Ok.
        if (C.FClosed || !C.FHandle || C.FRunning) {
            C.FLastError = FTP_ERROR_INVALID_HANDLE;
            return;
        }
        C.FRunning = true;
        Ok = true;
    }
    ~TFtpBusy() {
        // A refused claim must not clear FRunning, which may belong to the operation that is still
        // running.
        if (!Ok) return;
        std::lock_guard<std::mutex> guard(C.FLock);
        C.FRunning = false;
        // Close came during the operation and left the handles; they are released here, under the
        // lock.
        if (C.FClosed) C.ReleaseHandles();
    }
};

// Drives the transfer already added to the multi handle until it ends, pauses or the connection is
// closed. True means finished or merely paused, so callers that stream look at Done as well. The
// caller must hold a TFtpBusy, or Close could free the handles meanwhile.
bool TFtpConnection::Perform(TFtpTransfer* T) {
    CURLM* m = Multi(FHandle);
    CURL* e = Easy(FConnectHandle);
    while (!T->Done) {
        int running = 0;
        curl_multi_perform(m, &running);
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) {
                T->Done = true;
                T->Result = msg->data.result;
            }
        }
        if (T->Done) break;
        // An upload waits for the caller's next bytes, a download for the
        // caller to read what came.
        if (T->Paused) break;
        // A short wait: some of the library's waits are not on a socket.
        if (!FClosed) curl_multi_poll(m, nullptr, 0, 100, nullptr);
        // Close wakes the poll above; should the wake-up be missed, the flag is seen after at most
        // about 100 ms.
        if (FClosed) {
            T->Done = true;
            T->Result = CURLE_ABORTED_BY_CALLBACK;
        }
    }
    // A finished handle has to leave the multi handle before it can be added for the next
    // operation. A paused one stays attached, so that Pump can resume it.
    if (T->Done) curl_multi_remove_handle(m, e);
    if (T->Done && T->Result != CURLE_OK) {
        SetError(T->Result);
        // Runs after SetError because an answer found on the parked socket replaces the error set
        // there.
        if (!FClosed && (T->Result == CURLE_SEND_ERROR || T->Result == CURLE_RECV_ERROR)) TakeClosedAnswer();
        return false;
    }
    // After a success or a pause there is no failure to explain, so a parked socket is closed
    // unread.
    if (FSockets.Closed >= 0) {
        close(FSockets.Closed);
        FSockets.Closed = -1;
    }
    return true;
}

// Sends one raw command. libcurl first enters the folder in the URL, NOBODY suppresses the
// listing, and the command goes out as a post-transfer quote, so it acts in the current folder. It
// does not throw on a refusal: the caller gets false and FLastError is set.
bool TFtpConnection::RunCommand(const std::string& Command) {
    TFtpBusy busy(*this);
    if (!busy.Ok) return false;
    Prepare("");
    curl_slist* list = curl_slist_append(nullptr, Command.c_str());
    CURL* e = Easy(FConnectHandle);
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(e, CURLOPT_POSTQUOTE, list);
    TFtpTransfer t;
    t.Owner = this;
    curl_multi_add_handle(Multi(FHandle), e);
    const bool ok = Perform(&t);
    // libcurl keeps only a pointer to the list, so it must live until Perform is finished.
    curl_slist_free_all(list);
    return ok;
}

void TFtpConnection::Open(bool Passive) {
    {
        // The lock covers just this check: RunCommand and UpdateFilesList take it again through
        // TFtpBusy, and holding it here would deadlock.
        std::lock_guard<std::mutex> guard(FLock);
        if (FClosed || !FHandle) {
            FLastError = FTP_ERROR_INVALID_HANDLE;
            RaiseLastError(false);
        }
    }
    FPassive = Passive;
    FFolders.clear();
    // Every run after a "/" up to the next one is a folder, an empty one
    // too; the text after the last "/" is one more when not empty.
    std::vector<std::string> parts;
    // "/a//b" gives "a", "" and "b", and "/a/" gives just "a".
    const size_t first = FPath.find('/');
    if (first != std::string::npos) {
        size_t start = first + 1;
        for (;;) {
            const size_t slash = FPath.find('/', start);
            if (slash == std::string::npos) {
                if (start < FPath.size()) parts.push_back(FPath.substr(start));
                break;
            }
            parts.push_back(FPath.substr(start, slash - start));
            start = slash + 1;
        }
    }
    // Logs in without a command of its own when the path has no folder.
    if (parts.empty() && !RunCommand("NOOP")) RaiseLastError(false);
    // A folder joins FFolders only after the server has accepted it, so the next relative CWD
    // starts from the folders already entered.
    for (const auto& part : parts) {
        CheckName(part);
        if (!RunCommand("CWD " + part)) RaiseLastError(false);
        FFolders.push_back(part);
    }
    UpdateFilesList();
    // Set last, so a failed login, folder change or listing does not mark the connection active.
    FActive = true;
}

void TFtpConnection::ClearFilesList() { FFilesList.clear(); }

// Replaces the cached list with a fresh listing of the current folder. The old list is cleared
// first, so a failure leaves it empty.
void TFtpConnection::UpdateFilesList() {
    ClearFilesList();
    TFtpBusy busy(*this);
    if (!busy.Ok) RaiseLastError(false);
    // The second round is for a server that rejects MLSD; with FMlsd then false, a further failure
    // raises instead of repeating.
    for (int attempt = 0; attempt < 2; ++attempt) {
        Prepare("");
        CURL* e = Easy(FConnectHandle);
        FListing = std::make_unique<TFtpListingParser>(FMlsd);
        if (FMlsd) curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, "MLSD");
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &TFtpTransfer::OnListing);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
        TFtpTransfer t;
        t.Owner = this;
        curl_multi_add_handle(Multi(FHandle), e);
        const bool ok = Perform(&t);
        if (!ok && FMlsd && FLastError == FTP_ERROR_INTERNET_EXTENDED_ERROR &&
            (FLastResponse.rfind("500", 0) == 0 || FLastResponse.rfind("502", 0) == 0 ||
             FLastResponse.rfind("504", 0) == 0)) {
            // The flag belongs to the connection, so later listings go straight to LIST.
            FMlsd = false;  // the server lists only with LIST
            continue;
        }
        if (!ok) {
            FListing.reset();
            RaiseLastError(false);
        }
        FListing->End();
        for (auto& d : FListing->Entries) {
            // The key is made first, because the next line moves the entry away.
            std::string key = Upper(d.RealName);
            FFilesList.emplace(std::move(key), std::move(d));
        }
        FListing.reset();
        return;
    }
}

// Answers from the cached list without asking the server, and is true for a folder of that name as
// well.
bool TFtpConnection::FileExists(const std::string& Name) const { return FFilesList.count(Upper(Name)) != 0; }

bool TFtpConnection::FileExistsEx(const std::string& Name, int64_t& Size) const {
    const auto it = FFilesList.find(Upper(Name));
    if (it == FFilesList.end()) return false;
    Size = it->second.Size();
    return true;
}

bool TFtpConnection::FolderExists(const std::string& Name) const {
    const auto it = FFilesList.find(Upper(Name));
    return it != FFilesList.end() && (it->second.dwFileAttributes & FTP_ATTRIBUTE_DIRECTORY) != 0;
}

// Adds an entry to the cached list after a change made here, which saves a new listing from the
// server.
void TFtpConnection::AddEntry(const std::string& Name, uint32_t Attributes, int64_t Size) {
    TFileDescription d;
    d.RealName = Name;
    d.dwFileAttributes = Attributes;
    // Turns Unix seconds into FILETIME units of 100 ns since 1601: 11644473600 is the number of
    // seconds from 1601 to 1970, so Unix time 0 becomes 116444736000000000.
    FILETIME utc = UInt64ToFileTime(static_cast<uint64_t>(DateTimeToUnix(NowUTC()) + 11644473600LL) * 10000000ULL);
    FILETIME local;
    if (!FileTimeToLocalFileTime(utc, local)) local = utc;
    d.ftCreationTime = d.ftLastAccessTime = d.ftLastWriteTime = local;
    // Splits the size into 32-bit halves: 5368709120 bytes (5 GiB) gives high 1 and low
    // 1073741824.
    d.nFileSizeHigh = static_cast<uint32_t>(static_cast<uint64_t>(Size) >> 32);
    d.nFileSizeLow = static_cast<uint32_t>(Size);
    FFilesList.emplace(Upper(Name), std::move(d));
}

void TFtpConnection::CreateFolder(const std::string& Name) {
    CheckName(Name);
    if (!RunCommand("MKD " + Name)) RaiseLastError(false);
    // Reached only when the server has made the folder, so a refused one does not show up in the
    // list.
    AddEntry(Name, FTP_ATTRIBUTE_DIRECTORY, 0);
}

void TFtpConnection::SetCurrentFolder(const std::string& Name) {
    CheckName(Name);
    if (!RunCommand("CWD " + Name)) RaiseLastError(false);
    // Must precede the listing, whose URL is built from FFolders.
    FFolders.push_back(Name);
    UpdateFilesList();
}

std::unique_ptr<TFtpStream> TFtpConnection::CreateFileStream(const std::string& Name, uint32_t Mode, int64_t Size) {
    if (Mode == FTP_GENERIC_READ) {
        // The name as the server spells it: names match without regard to case.
        const auto it = FFilesList.find(Upper(Name));
        if (it == FFilesList.end()) throw EInOutError("File not exists.");
        return std::make_unique<TFtpStream>(*this, FTP_GENERIC_READ, it->second.RealName);
    }
    auto stream = std::make_unique<TFtpStream>(*this, FTP_GENERIC_WRITE, Name);
    // The entry is added once the upload has started, with the size the caller announced; a name
    // already listed keeps its entry.
    if (!FileExists(Name)) AddEntry(Name, FTP_ATTRIBUTE_NORMAL, Size);
    return stream;
}

// ---------------------------------------------------------------------------

TFtpStream::TFtpStream(TFtpConnection& AOwner, uint32_t AFlags, const std::string& FileName)
    : FFlags(AFlags), FOwner(AOwner), FState(std::make_unique<TState>()) {
    FOwner.CheckName(FileName);
    TFtpBusy busy(FOwner);
    // The connection has a single easy handle, so a second stream is refused while one is
    // unfinished, even if that one is only paused.
    if (!busy.Ok || FOwner.FStream) {
        FOwner.FLastError = FTP_ERROR_INVALID_HANDLE;
        FOwner.RaiseLastError(false);
    }
    FOwner.Prepare(FileName);
    CURL* e = Easy(FOwner.FConnectHandle);
    FState->Owner = &FOwner;
    if (FFlags == FTP_GENERIC_WRITE) {
        curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(e, CURLOPT_READFUNCTION, &TFtpTransfer::OnRead);
        curl_easy_setopt(e, CURLOPT_READDATA, FState.get());
    } else {
        // A download starts filling its buffer in the constructor and goes on until the file ends
        // or the buffer limit pauses it, so a short file may be complete before the first Read.
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &TFtpTransfer::OnWrite);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, FState.get());
    }
    curl_multi_add_handle(Multi(FOwner.FHandle), e);
    FOwner.FStream = this;
    // Starts the transfer: the upload runs up to its first byte.
    if (!FOwner.Perform(FState.get())) {
        // The destructor does not run after a throw from here, so the connection's pointer must be
        // cleared by hand, or later streams would be refused.
        FOwner.FStream = nullptr;
        FOwner.RaiseLastError(false);
    }
}

// An exception must not leave a destructor, so a failure is dropped here; a caller that needs the
// outcome calls Finish first.
TFtpStream::~TFtpStream() {
    try {
        Finish();
    } catch (const Exception&) {
    }
}

bool TFtpStream::Pump(bool) {
    TFtpBusy busy(FOwner);
    if (!busy.Ok) {
        // Marking the transfer done ends the loops in Read, Write and Finish when the connection
        // has been closed or is in use.
        FState->Done = true;
        FState->Result = CURLE_ABORTED_BY_CALLBACK;
        return false;
    }
    if (FState->Paused) {
        // Cleared before the resume, because curl_easy_pause may call a callback at once, which
        // can set the flag again.
        FState->Paused = false;
        curl_easy_pause(Easy(FOwner.FConnectHandle), CURLPAUSE_CONT);
    }
    return FOwner.Perform(FState.get());
}

// Hands out buffered bytes first and continues the transfer only when there are none, so a read
// may be short: 300 bytes in the buffer answer a request for 1000. Zero means the end or a
// failure; Finish tells them apart by raising the error.
int32_t TFtpStream::Read(void* Buffer, int32_t Count) {
    if (FFlags != FTP_GENERIC_READ) throw EInOutError("Invalid direction.");
    if (Count <= 0) return 0;
    while (FState->In.empty() && !FState->Done) {
        if (!Pump(true)) {
            FOwner.RaiseLastError(true);
            break;
        }
    }
    const size_t n = std::min(static_cast<size_t>(Count), FState->In.size());
    std::memcpy(Buffer, FState->In.data(), n);
    FState->In.erase(0, n);
    return static_cast<int32_t>(n);
}

// Answers the bytes libcurl has taken, which may still be on their way to the server; whether the
// file was stored is known only after Finish. A short count means that the transfer ended early.
int32_t TFtpStream::Write(const void* Buffer, int32_t Count) {
    if (FFlags != FTP_GENERIC_WRITE) throw EInOutError("Invalid direction.");
    if (Count <= 0 || FState->Done) return 0;
    FState->Out = static_cast<const char*>(Buffer);
    FState->OutLeft = static_cast<size_t>(Count);
    while (FState->OutLeft > 0 && !FState->Done) {
        if (!Pump(true)) {
            FOwner.RaiseLastError(true);
            break;
        }
    }
    const size_t left = FState->OutLeft;
    // OnRead has copied what it took, so the caller's buffer is let go before returning.
    FState->Out = nullptr;
    FState->OutLeft = 0;
    return static_cast<int32_t>(static_cast<size_t>(Count) - left);
}

void TFtpStream::Finish() {
    // Makes a second call do nothing, so the destructor may follow an explicit Finish.
    if (!FOwner.FStream || FOwner.FStream != this) return;
    bool ok = true;
    if (!FState->Done) {
        if (FFlags == FTP_GENERIC_WRITE) {
            // With End set and no bytes left, OnRead reports the end of the file, and pumping goes
            // on until the server has given its final answer.
            FState->End = true;
            while (!FState->Done && ok) ok = Pump(true);
        } else {
            // A download ended early: the transfer is dropped.
            TFtpBusy busy(FOwner);
            if (busy.Ok) curl_multi_remove_handle(Multi(FOwner.FHandle), Easy(FOwner.FConnectHandle));
            FState->Done = true;
        }
    } else if (FState->Result != CURLE_OK) {
        ok = false;  // the error of the failed write stands
    }
    // Released before the raise, so that another stream can be opened even after a failure.
    FOwner.FStream = nullptr;
    if (!ok) FOwner.RaiseLastError(false);
}
