/*
 * Fetches documents with HTTP GET over libcurl, either on the caller's thread or on a worker that
 * reports through the dispatcher. Both ways end in Transfer, which checks the address, drives one
 * easy handle on a multi handle of its own, and has OnHeader and OnWrite record status, reason and
 * bytes in a TTransfer. The error text is chosen from that state once the loop has ended. A
 * download shares a TRun with its worker: Stop sets Stopped first, then wakes the multi handle
 * under the lock, and posted events look at Stopped again before they touch the component.
 */
#include "platform/Internet.h"

#include <fcntl.h>
#include <unistd.h>

#include <curl/curl.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <limits>

namespace {

constexpr long kConnectTimeout = 10000;  // ms
// Bounds how late a set Cancel flag or a stall is noticed, since nothing wakes the poll for those;
// Stop wakes it and need not wait this long.
constexpr int kPollInterval = 1000;      // ms between looks at a quiet transfer

// FailureText("InternetOpenUrl", "Not Found", 404) gives "InternetOpenUrl: Not Found(404)".
std::string FailureText(const char* Function, const std::string& Text, long Code) {
    return std::string(Function) + ": " + Text + "(" + std::to_string(Code) + ")";
}

std::string LibraryText(CURLcode Code) { return curl_easy_strerror(Code); }

std::string Lower(std::string S) {
    std::transform(S.begin(), S.end(), S.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return S;
}

// What is fetched steers code: HTTPS, or plain HTTP to this computer only.
CURLcode CheckAddress(CURLU* Address, const std::string& Url) {
    // Flags of 0 mean that no scheme is guessed: an address without one is malformed here instead
    // of being taken for plain HTTP.
    if (curl_url_set(Address, CURLUPART_URL, Url.c_str(), 0) != CURLUE_OK) return CURLE_URL_MALFORMAT;
    char* scheme = nullptr;
    char* host = nullptr;
    curl_url_get(Address, CURLUPART_SCHEME, &scheme, 0);
    curl_url_get(Address, CURLUPART_HOST, &host, 0);
    const std::string s = Lower(scheme ? scheme : ""), h = Lower(host ? host : "");
    curl_free(scheme);
    curl_free(host);
    if (s == "https") return CURLE_OK;
    // The host is compared whole, so a name that merely begins with "localhost" is refused;
    // libcurl hands back an IPv6 host with its brackets.
    if (s == "http" && (h == "127.0.0.1" || h == "[::1]" || h == "localhost")) return CURLE_OK;
    return CURLE_UNSUPPORTED_PROTOCOL;
}

// One transfer's state, seen by the library's callbacks.
struct TTransfer {
    CURL* Easy = nullptr;
    TMemoryStream* Data = nullptr;
    int File = -1;          // when not -1, the body goes here instead of Data
    int64_t MaxBytes = 0;   // more than this fails the transfer
    bool TooLarge = false;  // the body ran past MaxBytes
    // Starts at creation, so the wait for the first answer counts towards the stall time too;
    // header lines and body blocks move it on.
    std::chrono::steady_clock::time_point LastByte = std::chrono::steady_clock::now();
    const std::function<void(int64_t, int64_t)>* Progress = nullptr;
    int64_t Received = 0;
    long Status = 0;  // of the last status line; 0 before any
    std::string Reason;

    bool StatusOk() const { return Status >= 200 && Status <= 299; }
};

// "HTTP/1.1 404 Not Found": each status line (a proxy's comes first) replaces
// the one before.
size_t OnHeader(char* Buffer, size_t Size, size_t Count, void* User) {
    auto* t = static_cast<TTransfer*>(User);
    const size_t length = Size * Count;
    t->LastByte = std::chrono::steady_clock::now();
    std::string line(Buffer, length);
    if (line.rfind("HTTP/", 0) != 0) return length;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ')) line.pop_back();
    const size_t space = line.find(' ');
    t->Status = 0;
    t->Reason.clear();
    if (space == std::string::npos) return length;
    size_t i = space + 1;
    long status = 0;
    // At most three digits are taken. In "HTTP/1.1 404 Not Found" the space is at 8, the digits at
    // 9 to 11 give 404, and the reason starts after the space at 12.
    for (; i < line.size() && i < space + 4 && std::isdigit(static_cast<unsigned char>(line[i])); ++i)
        status = status * 10 + (line[i] - '0');
    t->Status = status;
    if (i < line.size() && line[i] == ' ') t->Reason = line.substr(i + 1);
    return length;
}

// An answer other than the block's length makes libcurl end the transfer with a write error;
// Transfer then finds the real cause in Status or TooLarge.
size_t OnWrite(char* Buffer, size_t Size, size_t Count, void* User) {
    auto* t = static_cast<TTransfer*>(User);
    const size_t length = Size * Count;
    t->LastByte = std::chrono::steady_clock::now();
    // An error page is never taken for the document.
    if (!t->StatusOk()) return 0;
    // Received never exceeds MaxBytes, so the difference is not negative and no sum can overflow.
    // With MaxBytes 100 and 90 received, a block of 10 passes and one of 11 is refused whole.
    if (int64_t(length) > t->MaxBytes - t->Received) {
        t->TooLarge = true;
        return 0;
    }
    if (t->File >= 0) {
        for (size_t done = 0; done < length;) {
            const ssize_t n = ::write(t->File, Buffer + done, length - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return 0;
            done += size_t(n);
        }
    } else {
        t->Data->WriteBuffer(Buffer, static_cast<int32_t>(length));
    }
    t->Received += int64_t(length);
    if (t->Progress && *t->Progress) {
        curl_off_t total = -1;
        curl_easy_getinfo(t->Easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
        (*t->Progress)(t->Received, total > 0 ? int64_t(total) : 0);
    }
    return length;
}

}  // namespace

// The state a download shares with its worker thread and its posted events.
struct THttpDownload::TRun {
    std::atomic<bool> Stopped{false};
    std::mutex Lock;
    CURLM* Multi = nullptr;  // while the transfer runs, to wake it
};

namespace {

// How one GET runs: where the body goes, its bound, and what ends it early.
struct TTransferOptions {
    int File = -1;  // -1: into the memory stream
    int64_t MaxBytes = std::numeric_limits<int32_t>::max();
    const std::atomic<bool>* Cancel = nullptr;
};

// Runs one GET to its end. With Run (or Cancel), it ends early once
// Run->Stopped (*Cancel) is set and then answers false with no text.
bool Transfer(const std::string& Url, TMemoryStream& Data, std::string& ErrorText,
              const std::function<void(int64_t, int64_t)>& Progress, THttpDownload::TRun* Run,
              const TTransferOptions& Options);

}  // namespace

int32_t InternetLibraryStart() {
    static std::once_flag once;
    static CURLcode result = CURLE_OK;
    std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
    return result;
}

TInternetSettings& InternetSettings() {
    static TInternetSettings settings;
    return settings;
}

bool InternetGet(const std::string& Url, TMemoryStream& Data, std::string& ErrorText) {
    return Transfer(Url, Data, ErrorText, nullptr, nullptr, TTransferOptions());
}

bool InternetGet(const std::string& Url, TMemoryStream& Data, std::string& ErrorText, int64_t MaxBytes,
                 const std::atomic<bool>* Cancel) {
    TTransferOptions options;
    // A negative bound becomes 0, which lets only an empty document through; a bound above
    // 2147483647 is cut to that.
    options.MaxBytes = std::clamp<int64_t>(MaxBytes, 0, std::numeric_limits<int32_t>::max());
    options.Cancel = Cancel;
    return Transfer(Url, Data, ErrorText, nullptr, nullptr, options);
}

namespace {

// Uses the multi interface because its loop can look at the stop flags and the stall time between
// steps. Blocks are stored as they arrive, so after a failure Data or the file keeps what came;
// the file is left open for the caller to close.
bool Transfer(const std::string& Url, TMemoryStream& Data, std::string& ErrorText,
              const std::function<void(int64_t, int64_t)>& Progress, THttpDownload::TRun* Run,
              const TTransferOptions& Options) {
    ErrorText.clear();
    const auto started = static_cast<CURLcode>(InternetLibraryStart());
    if (started != CURLE_OK) {
        ErrorText = FailureText("InternetOpen", LibraryText(started), started);
        return false;
    }
    CURL* easy = curl_easy_init();
    CURLM* multi = curl_multi_init();
    CURLU* address = curl_url();
    curl_slist* headers = nullptr;
    for (const char* h : {"Cache-Control: no-cache", "Pragma: no-cache", "User-Agent:"})
        headers = curl_slist_append(headers, h);
    if (!easy || !multi || !address || !headers) {
        ErrorText = FailureText("InternetOpen", LibraryText(CURLE_FAILED_INIT), CURLE_FAILED_INIT);
        curl_slist_free_all(headers);
        curl_url_cleanup(address);
        curl_multi_cleanup(multi);
        curl_easy_cleanup(easy);
        return false;
    }
    TTransfer t;
    t.Easy = easy;
    t.Data = &Data;
    t.Progress = &Progress;
    t.File = Options.File;
    // The memory stream holds at most 2 GiB - 1 bytes; so does a file.
    t.MaxBytes = std::min<int64_t>(Options.MaxBytes, std::numeric_limits<int32_t>::max() -
                                                         (Options.File >= 0 ? 0 : int64_t(Data.GetPosition())));
    const TInternetSettings& settings = InternetSettings();
    CURLcode result = CheckAddress(address, Url);
    bool stopped = false;
    if (result == CURLE_OK) {
        // The transfer gets the very handle CheckAddress parsed, so the address checked and the
        // address fetched cannot differ. It has to outlive the transfer and is freed after easy
        // below.
        curl_easy_setopt(easy, CURLOPT_CURLU, address);
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        // A redirect would lead to an address that CheckAddress has not seen; not followed, a 3xx
        // answer fails by its status.
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeout);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        // Refuses a larger announced length before the body is stored; OnWrite holds the same
        // bound for a body without one.
        curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(t.MaxBytes));
        if (!settings.CAFile.empty()) {
            curl_easy_setopt(easy, CURLOPT_CAINFO, settings.CAFile.c_str());
            curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
        }
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnWrite);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
        curl_multi_add_handle(multi, easy);
        // Published before the loop first looks at Stopped: a Stop that came earlier is seen
        // there, and a later one finds the handle to wake.
        if (Run) {
            std::lock_guard<std::mutex> lock(Run->Lock);
            Run->Multi = multi;
        }
        int running = 1;
        result = CURLE_FAILED_INIT;
        // A transfer that stops sending fails instead of waiting for ever.
        const auto stall = std::chrono::seconds(std::max(settings.StallSeconds, 1));
        bool quiet = false;
        while (running) {
            if ((Run && Run->Stopped) || (Options.Cancel && *Options.Cancel)) {
                stopped = true;
                break;
            }
            if (curl_multi_perform(multi, &running) != CURLM_OK) break;
            // Returns early on traffic or on curl_multi_wakeup; a wake-up sent just before the
            // call is not lost.
            if (running && curl_multi_poll(multi, nullptr, 0, kPollInterval, nullptr) != CURLM_OK) break;
            if (running && std::chrono::steady_clock::now() - t.LastByte >= stall) {
                quiet = true;
                break;
            }
        }
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left))
            if (message->msg == CURLMSG_DONE) result = message->data.result;
        if (quiet) result = CURLE_OPERATION_TIMEDOUT;
        // Taken back before curl_multi_cleanup, so Stop finds either a live handle or null.
        if (Run) {
            std::lock_guard<std::mutex> lock(Run->Lock);
            Run->Multi = nullptr;
        }
        curl_multi_remove_handle(multi, easy);
    }
    // A body past the bound is refused as an announced size past it is.
    if (t.TooLarge) result = CURLE_FILESIZE_EXCEEDED;
    // The order of these cases matters: a refused error page also leaves a write error in result,
    // yet the status is the cause to report, so StatusOk is asked before result alone.
    if (stopped) {
        ErrorText.clear();
    } else if (result != CURLE_OK && t.Status == 0) {
        // No answer: the address, the connection or the proxy failed.
        ErrorText = FailureText("InternetOpenUrl", LibraryText(result), result);
    } else if (!t.StatusOk()) {
        ErrorText = FailureText("InternetOpenUrl", t.Reason.empty() ? "HTTP status" : t.Reason, t.Status);
    } else if (result != CURLE_OK) {
        ErrorText = FailureText("InternetReadFile", LibraryText(result), result) + "\r\nSize: " + std::to_string(t.Received);
    }
    curl_slist_free_all(headers);
    curl_multi_cleanup(multi);
    curl_easy_cleanup(easy);
    curl_url_cleanup(address);
    return !stopped && result == CURLE_OK && t.StatusOk();
}

}  // namespace

THttpDownload::~THttpDownload() { Stop(); }

bool THttpDownload::Download(const std::string& Url) { return Download(Url, std::string()); }

bool THttpDownload::Download(const std::string& Url, const std::string& FileName) {
    if (FBusy) return false;
    const std::shared_ptr<TDispatcher> dispatcher = GetDispatcher();
    if (!dispatcher) return false;
    // The last worker may have posted its final event and still be joinable; assigning to a
    // joinable std::thread ends the program.
    Join();
    // Each download has a TRun of its own, so events still queued from a stopped one keep finding
    // their own Stopped set.
    auto run = std::make_shared<TRun>();
    FRun = run;
    FBusy = true;
    // The events check Stopped on the user-interface thread, where Stop and
    // the destructor set it, so none touches a component that is gone.
    FWorker = std::thread([this, run, dispatcher, Url, FileName] {
        auto data = std::make_shared<TMemoryStream>();
        std::string error;
        TTransferOptions options;
        if (!FileName.empty()) {
            // Without O_CREAT a missing file is a failure, O_NOFOLLOW refuses a symbolic link as
            // the last part of the path, and O_CLOEXEC keeps the descriptor from programs started
            // meanwhile.
            options.File = ::open(FileName.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
            if (options.File < 0) {
                const std::string text = FailureText("InternetReadFile", std::strerror(errno), errno) + "\r\nSize: 0";
                dispatcher->Post([this, run, text] {
                    if (run->Stopped) return;
                    FBusy = false;
                    if (OnError) OnError(text);
                });
                return;
            }
        }
        const std::function<void(int64_t, int64_t)> progress = [&](int64_t received, int64_t total) {
            dispatcher->Post([this, run, received, total] {
                if (!run->Stopped && OnProgress) OnProgress(received, total);
            });
        };
        bool ok = Transfer(Url, *data, error, progress, run.get(), options);
        // close can report a write failure that write did not, so a complete transfer can still
        // turn into an error here.
        if (options.File >= 0 && ::close(options.File) != 0 && ok) {
            ok = false;
            error = FailureText("InternetReadFile", std::strerror(errno), errno) + "\r\nSize: 0";
        }
        if (run->Stopped) return;
        if (ok) {
            // FBusy is cleared before OnDone, so the handler may start the next download; the
            // event shares ownership of data, which thus outlives the worker.
            dispatcher->Post([this, run, data] {
                if (run->Stopped) return;
                FBusy = false;
                data->SetPosition(0);
                if (OnDone) OnDone(*data);
            });
        } else {
            dispatcher->Post([this, run, error] {
                if (run->Stopped) return;
                FBusy = false;
                if (OnError) OnError(error);
            });
        }
    });
    return true;
}

void THttpDownload::Stop() {
    if (FRun) {
        // Set before the lock is taken, so that a worker which has not yet published its handle
        // still sees it.
        FRun->Stopped = true;
        std::lock_guard<std::mutex> lock(FRun->Lock);
        if (FRun->Multi) curl_multi_wakeup(FRun->Multi);
    }
    Join();
    FBusy = false;
}

void THttpDownload::Join() {
    if (FWorker.joinable() && FWorker.get_id() != std::this_thread::get_id()) FWorker.join();
}
