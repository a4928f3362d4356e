// HTTP GET over libcurl, in place of the internet library: a blocking fetch
// for threads of their own, and a download component that reports on the
// user-interface thread.
//
// Both ask the same way: no automatic redirect, no cookies, "Cache-Control:
// no-cache" and "Pragma: no-cache", no user agent, the proxy of the
// environment, 10 s to connect, at most the stall time (60 s) without a byte,
// HTTP/1.1. What they fetch is code or lists
// that steer code, so only HTTPS (certificate checked) is spoken, and plain
// HTTP only to this computer (127.0.0.1, ::1, localhost).
//
// A status outside 200-299 is a failure. Failure texts:
//   "InternetOpen: <text>(<code>)"      the library cannot start
//   "InternetOpenUrl: <text>(<code>)"   a refused address, a failed connect
//                                       (the library's text and code), or a
//                                       status (its reason phrase and number)
//   "InternetReadFile: <text>(<code>)\r\nSize: <n>"
//                                       a transfer broken after its status
//                                       (also one past its size bound, or
//                                       one with no byte for the stall
//                                       time), with the bytes received until then
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/Classes.h"
#include "platform/Dispatcher.h"

// Starts the library once for the process; later calls answer the first
// answer: 0, or the library's failure code. Every user of libcurl calls it.
int32_t InternetLibraryStart();

// What every transfer of the process obeys. The defaults are the program's;
// tests shorten the stall time and trust a certificate authority of their own.
struct TInternetSettings {
    // A transfer that receives no byte for this long fails ("Timeout was reached").
    int32_t StallSeconds = 60;
    // Empty: the system's certificate authorities. Tests only: a PEM file
    // whose authorities are trusted instead.
    std::string CAFile;
};
TInternetSettings& InternetSettings();

// Fetches Url into Data (appended at its position). On failure answers false
// with the failure's text in ErrorText; Data then holds what came.
bool InternetGet(const std::string& Url, TMemoryStream& Data, std::string& ErrorText);
// The same with a bound: a document of more than MaxBytes fails ("Maximum
// file size exceeded"). Once *Cancel turns true the transfer ends within a
// second and answers false with no text.
bool InternetGet(const std::string& Url, TMemoryStream& Data, std::string& ErrorText, int64_t MaxBytes,
                 const std::atomic<bool>* Cancel);

// One download at a time. Its events run on the user-interface thread
// through the dispatcher in use when the download starts; after Stop, or
// once the component is gone, none runs any more.
class THttpDownload {
public:
    THttpDownload() = default;
    ~THttpDownload();
    THttpDownload(const THttpDownload&) = delete;
    THttpDownload& operator=(const THttpDownload&) = delete;

    // Bytes received so far and the size announced (0 when none was).
    std::function<void(int64_t Received, int64_t Total)> OnProgress;
    // The whole document, positioned at its start (empty for a download
    // into a file: the file then holds it).
    std::function<void(TMemoryStream& Data)> OnDone;
    std::function<void(const std::string& Text)> OnError;

    // Starts fetching Url. False when a download is running or there is no
    // dispatcher to report through.
    bool Download(const std::string& Url);
    // The same, streaming the document into the existing file FileName
    // (truncated first) instead of memory; a file that cannot be written
    // fails the download.
    bool Download(const std::string& Url, const std::string& FileName);
    // From the user-interface thread: ends the running download at once;
    // neither done nor error follows.
    void Stop();
    // A download was started and has neither ended nor been stopped.
    bool IsBusy() const { return FBusy; }

    struct TRun;  // what the running download shares with its thread

private:
    void Join();

    std::shared_ptr<TRun> FRun;
    std::thread FWorker;
    bool FBusy = false;
};
