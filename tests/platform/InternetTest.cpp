/*
 * Tests the blocking InternetGet and the event-driven THttpDownload against a Python server on the
 * loopback address. The suite starts the server once, and tests tag their URLs with unique= so
 * that Request can find their entry in the server's log and show what was really sent. Download
 * tests also need a TDownloadRecord, which installs the dispatcher, collects the callbacks and
 * pumps them on the test's own thread.
 */
#include "platform/Internet.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "platform/Environment.h"
#include "support/TestSupport.h"

namespace {

// One loopback server for the suite, serving a folder with a 5 MB file.
class Internet : public ::testing::Test {
protected:
    // Runs once for the suite. The folders and files are made before the server starts, since it
    // serves one folder and logs to the other.
    static void SetUpTestSuite() {
        // Nothing may go through a proxy: the tests talk to 127.0.0.1 only.
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            DeleteEnvironmentVariable(name);
        SetEnvironmentVariable("no_proxy", "127.0.0.1,localhost");
        Dir = new qntest::TempDir();
        LogDir = new qntest::TempDir();
        Big = new std::vector<uint8_t>(qntest::RandomBytes(5 * 1024 * 1024, 48));
        qntest::WriteFileBytes(Dir->File("big.bin"), *Big);
        qntest::WriteFileBytes(Dir->File("small.txt"), {'o', 'k', '\n'});
        Server = new qntest::ChildProcess({"python3", QN_SOURCE_DIR "/tools/testhttpserver.py", "--root",
                                           Dir->Path(), "--log", LogDir->File("requests.log"), "--lifetime", "300"});
        const std::string line = Server->Line();
        // The server's first line tells its port: "PORT 8123" gives "8123" from position 5. With
        // any other line Base stays empty, and SetUp then fails each test.
        if (line.rfind("PORT ", 0) == 0) Base = "http://127.0.0.1:" + line.substr(5);
    }
    static void TearDownTestSuite() {
        // The server goes first because its process still uses both folders.
        delete Server;
        delete LogDir;
        delete Dir;
        delete Big;
    }
    // A fatal failure in SetUp keeps the test body from running, so no test works with an empty
    // Base.
    void SetUp() override { ASSERT_FALSE(Base.empty()) << "the test server did not start"; }

    // The logged request whose line holds Tag, with its headers; empty when none.
    static std::string Request(const std::string& tag) {
        const auto bytes = qntest::ReadFileBytes(LogDir->File("requests.log"));
        const std::string log(bytes.begin(), bytes.end());
        const size_t at = log.find(tag);
        if (at == std::string::npos) return std::string();
        // Steps back to the start of the line that holds the tag, or to 0 when it is the first
        // line of the log.
        const size_t begin = log.rfind('\n', at) == std::string::npos ? 0 : log.rfind('\n', at) + 1;
        // A blank line ends an entry. If there is none yet, the huge length is cut by substr to
        // the rest of the log.
        return log.substr(begin, log.find("\n\n", at) - begin);
    }
    static bool Logged(const std::string& text) { return !Request(text).empty(); }

    static std::string Get(const std::string& path, TMemoryStream& data, bool& ok) {
        std::string error;
        ok = InternetGet(Base + path, data, error);
        return error;
    }

    static inline qntest::TempDir* Dir = nullptr;     // served
    static inline qntest::TempDir* LogDir = nullptr;  // the server's request log
    static inline std::vector<uint8_t>* Big = nullptr;
    static inline qntest::ChildProcess* Server = nullptr;
    static inline std::string Base;
};

// A port on 127.0.0.1 that nobody listens on.
int ClosedPort() {
    // The port in the zeroed address is 0, so bind lets the system pick a free one. getsockname
    // reads which one it was, and the socket closes without ever having listened, so a connection
    // there is refused.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &size);
    ::close(s);
    return ntohs(a.sin_port);
}

std::string LibraryText(CURLcode code) { return curl_easy_strerror(code); }

TEST_F(Internet, BlockingGetFetchesByteExactWithTheRequestHeaders) {
    TMemoryStream data;
    bool ok = false;
    EXPECT_EQ(Get("/big.bin?unique=GET1", data, ok), "");
    ASSERT_TRUE(ok);
    // Compared inside EXPECT_TRUE so that a mismatch does not print two 5 MB vectors.
    EXPECT_TRUE(data.Bytes() == *Big);
    const std::string request = Request("unique=GET1");
    // The leading newline ties the match to the start of a header line.
    EXPECT_NE(request.find("\nCache-Control: no-cache"), std::string::npos) << request;
    EXPECT_NE(request.find("\nPragma: no-cache"), std::string::npos) << request;
    EXPECT_EQ(request.find("User-Agent"), std::string::npos) << request;
}

TEST_F(Internet, NoCookieIsSentBack) {
    TMemoryStream first, second;
    bool ok = false;
    Get("/cookie?unique=COOKIE1", first, ok);
    ASSERT_TRUE(ok);
    Get("/small.txt?unique=COOKIE2", second, ok);
    ASSERT_TRUE(ok);
    // Looks at the second request: the first answer is the one that could have set a cookie.
    const std::string request = Request("unique=COOKIE2");
    ASSERT_NE(request, "");
    EXPECT_EQ(request.find("Cookie"), std::string::npos) << request;
}

TEST_F(Internet, FailuresInTheirForm) {
    const std::string closed = "http://127.0.0.1:" + std::to_string(ClosedPort());
    // The number in brackets is curl's own error code here, but the HTTP status when the server
    // did answer.
    const std::string refused = "InternetOpenUrl: " + LibraryText(CURLE_UNSUPPORTED_PROTOCOL) + "(1)";
    const struct {
        std::string Url;
        std::string Error;
    } cases[] = {
        {Base + "/redirect?to=small.txt%3Funique%3DNEVER", "InternetOpenUrl: Found(302)"},
        {Base + "/missing.bin?unique=MISSING", "InternetOpenUrl: Not Found(404)"},
        {Base + "/short", "InternetReadFile: " + LibraryText(CURLE_PARTIAL_FILE) + "(18)\r\nSize: 10"},
        {closed + "/x", "InternetOpenUrl: " + LibraryText(CURLE_COULDNT_CONNECT) + "(7)"},
        // Refused before any connection: plain HTTP elsewhere, other schemes.
        {"http://192.0.2.1/autoupdate.txt", refused},
        {"ftp://127.0.0.1/x", refused},
        {"file:///etc/passwd", refused},
        {"", "InternetOpenUrl: " + LibraryText(CURLE_URL_MALFORMAT) + "(3)"},
    };
    for (const auto& c : cases) {
        TMemoryStream data;
        std::string error;
        EXPECT_FALSE(InternetGet(c.Url, data, error)) << c.Url;
        EXPECT_EQ(error, c.Error) << c.Url;
        // An error page is never taken for the document.
        if (c.Error.rfind("InternetOpenUrl", 0) == 0) {
            // The /short case is left out: its error starts with InternetReadFile, because the
            // transfer broke off after the body had begun, with 10 bytes received.
            EXPECT_EQ(data.GetSize(), 0) << c.Url;
        }
    }
    EXPECT_TRUE(Logged("unique=MISSING"));
    // In the first URL the tag is percent-encoded as unique%3DNEVER, so only a second request, to
    // the redirect's target, could log it in this form.
    EXPECT_FALSE(Logged("unique=NEVER"));  // the redirect was not followed
}

// Plays the user-interface thread for a download.
struct TDownloadRecord {
    std::shared_ptr<TQueueDispatcher> Dispatcher = std::make_shared<TQueueDispatcher>();
    std::vector<std::pair<int64_t, int64_t>> Progress;
    std::vector<uint8_t> Done;
    std::vector<std::string> Errors;
    int DoneCount = 0;
    bool OffThread = false;

    // The dispatcher is set for the whole process, so a record must exist before Download is
    // called.
    TDownloadRecord() { SetDispatcher(Dispatcher); }
    // Closing and then unsetting the dispatcher leaves none behind for the next test;
    // DownloadNeedsADispatcher relies on that.
    ~TDownloadRecord() {
        Dispatcher->Close();
        SetDispatcher(nullptr);
    }
    // The callbacks capture this, so the record must outlive the download. The tests declare the
    // record first, which makes the download go first.
    void Bind(THttpDownload& d) {
        d.OnProgress = [this](int64_t r, int64_t t) {
            // Once set, the flag stays set, so one callback on a wrong thread is enough to fail
            // the test.
            OffThread |= !Dispatcher->IsUIThread();
            Progress.emplace_back(r, t);
        };
        d.OnDone = [this](TMemoryStream& data) {
            OffThread |= !Dispatcher->IsUIThread();
            ++DoneCount;
            Done.resize(data.GetSize());
            data.ReadBuffer(Done.data(), data.GetSize());
        };
        d.OnError = [this](const std::string& text) {
            OffThread |= !Dispatcher->IsUIThread();
            Errors.push_back(text);
        };
    }
    // Runs the events until Until holds, at most about 30 s.
    template <typename F>
    void Pump(F until) {
        for (int i = 0; i < 3000 && !until(); ++i) {
            Dispatcher->ProcessPending();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // One more pass after the condition holds runs events that were queued meanwhile, so a
        // surplus callback would still be counted.
        Dispatcher->ProcessPending();
    }
};

TEST_F(Internet, DownloadReportsProgressAndTheDataOnTheUIThread) {
    TDownloadRecord record;
    THttpDownload download;
    record.Bind(download);
    ASSERT_TRUE(download.Download(Base + "/big.bin?unique=DL1"));
    EXPECT_TRUE(download.IsBusy());
    EXPECT_FALSE(download.Download(Base + "/small.txt"));  // one at a time
    // An error ends the wait too, so a failed download does not use up the 30 seconds.
    record.Pump([&] { return record.DoneCount + record.Errors.size() > 0; });
    EXPECT_FALSE(download.IsBusy());
    EXPECT_FALSE(record.OffThread);
    EXPECT_EQ(record.Errors, std::vector<std::string>{});
    EXPECT_EQ(record.DoneCount, 1);
    EXPECT_TRUE(record.Done == *Big);
    ASSERT_FALSE(record.Progress.empty());
    const int64_t size = int64_t(Big->size());
    for (size_t i = 0; i < record.Progress.size(); ++i) {
        EXPECT_EQ(record.Progress[i].second, size);
        if (i) {
            // Equal neighbours are allowed; the received count may only not fall.
            EXPECT_GE(record.Progress[i].first, record.Progress[i - 1].first);
        }
    }
    EXPECT_EQ(record.Progress.back().first, size);
    // The next download of the same component.
    ASSERT_TRUE(download.Download(Base + "/missing.bin"));
    // Errors was empty until now, so its first entry belongs to this second download, while
    // DoneCount must stay at 1.
    record.Pump([&] { return !record.Errors.empty(); });
    EXPECT_EQ(record.Errors, std::vector<std::string>{"InternetOpenUrl: Not Found(404)"});
    EXPECT_EQ(record.DoneCount, 1);
    EXPECT_FALSE(record.OffThread);
}

TEST_F(Internet, StopEndsAStalledDownloadWithoutDoneOrError) {
    TDownloadRecord record;
    THttpDownload download;
    record.Bind(download);
    ASSERT_TRUE(download.Download(Base + "/stall?unique=STALL"));
    // Waits for at least 1000 of the announced 1000000 bytes, so that Stop hits a transfer that is
    // under way.
    record.Pump([&] { return !record.Progress.empty() && record.Progress.back().first >= 1000; });
    ASSERT_FALSE(record.Progress.empty());
    EXPECT_EQ(record.Progress.back().second, 1000000);
    download.Stop();
    EXPECT_FALSE(download.IsBusy());
    // Taken right after Stop and compared at the end: pumping goes on in between, so a late
    // progress event would change the count.
    const size_t progressAtStop = record.Progress.size();
    // The server sees the connection go long before its stall ends.
    for (int i = 0; i < 3000 && !Logged("stall: client gone"); ++i) {
        record.Dispatcher->ProcessPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    record.Dispatcher->ProcessPending();
    EXPECT_TRUE(Logged("stall: client gone"));
    EXPECT_FALSE(Logged("stall: done"));
    EXPECT_EQ(record.DoneCount, 0);
    EXPECT_EQ(record.Errors, std::vector<std::string>{});
    EXPECT_EQ(record.Progress.size(), progressAtStop);
}

TEST_F(Internet, DownloadNeedsADispatcher) {
    THttpDownload download;
    // No TDownloadRecord exists here, so the call is refused at once and the object does not
    // become busy.
    EXPECT_FALSE(download.Download(Base + "/small.txt"));
    EXPECT_FALSE(download.IsBusy());
}

}  // namespace
