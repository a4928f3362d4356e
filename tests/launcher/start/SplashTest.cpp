/*
 * Drives the launcher's splash window through its version check, first with hand-made messages and
 * then with the real download thread against a loopback server. The simple tests build the form,
 * hand it a WM_SPLASH_DOCUMENT message and move a test clock; the download tests pump the message
 * loop in real time, because their answer comes from another thread. The outcome lies partly in
 * the form and partly in globals, so the fixture clears the globals before and after each test.
 * Fetch leaves out the form and takes the thread's message in a bare window, which shows the exact
 * text sent.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "engine/base/QnUtils.h"
#include "launcher/LauncherSettings.h"
#include "launcher/UfmSplash.h"
#include "platform/Classes.h"
#include "platform/ChildProcess.h"
#include "platform/Environment.h"
#include "support/TestSupport.h"

#include "../TlsTestServer.h"
#include "ui/UITestSupport.h"

using namespace kestrune;

namespace {

// These globals outlive a form, so a value left by one check could satisfy the expectations of the
// next.
void ResetCheckResults() {
    LauncherSetupUrl.clear();
    VersionText.clear();
    UpToDate = false;
    CheckFinished = false;
}

// Steps the loop, in real time, until Done or 20 s have passed.
template <typename F>
bool PumpUntil(F Done) {
    // A steady clock keeps a change of the system's time from cutting the wait short or prolonging
    // it. When time runs out the caller gets false and fails its test instead of hanging.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!Done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        // The splash finishes its document from a posted message, so sleeping alone would never
        // make such a condition true.
        Application()->ProcessMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Plays the download thread's part: WParam carries the stream's address, LParam 1 for a document
// or 0 for a failure. The stream is a local, so the messages are processed before this function
// returns, while it still exists.
void Answer(TfmSplash& Splash, const std::string& Text, LPARAM Received) {
    TMemoryStream stream;
    stream.WriteBuffer(Text.data(), static_cast<int32_t>(Text.size()));
    // Writing leaves the position at the end; from there a reader would find nothing.
    stream.Seek(0, soFromBeginning);
    TMessage message{WM_SPLASH_DOCUMENT, reinterpret_cast<WPARAM>(&stream), Received, 0};
    Splash.Dispatch(message);
    // The list is read after the send, from a message the splash posts itself.
    EXPECT_FALSE(Splash.DocumentDone);
    Application()->ProcessMessages();
}

class Splash : public ::testing::Test {
protected:
    void SetUp() override {
        SetAppVersion(5, 1, 0, 7);
        ResetCheckResults();
    }
    void TearDown() override {
        // The form goes first, while the version and the globals it works with are still as the
        // test left them.
        Form.reset();
        SetAppVersion(0, 0, 0, 0);
        ResetCheckResults();
        // One test raises this to 144, and the screen object is shared by the tests that follow.
        Screen()->PixelsPerInch = 96;
        qntest::Settle();
    }
    void Make() {
        // The new form is constructed before the assignment destroys the old one, so two exist for
        // a moment when Make is called again. A test that wants the old one gone first resets Form
        // itself.
        Form = std::make_unique<TfmSplash>(nullptr);
        Form->IniFileName = Dir.File("kestrune.ini");
    }
    // Declared before Form and so destroyed after it, which keeps the directory of the settings
    // file in place for the form's whole life.
    qntest::TempDir Dir;
    std::unique_ptr<TfmSplash> Form;
};

TEST_F(Splash, ABorderlessPictureOfItsOwnSizeCentred) {
    // Set before the form is built: with scaling, 144 instead of 96 would make the width 732
    // rather than 488.
    Screen()->PixelsPerInch = 144;  // not scaled
    Make();
    EXPECT_EQ(Form->GetBorderStyle(), bsNone);
    EXPECT_EQ(Form->GetWidth(), 488);
    EXPECT_EQ(Form->GetHeight(), 283);
    EXPECT_EQ(Form->Position, poDesktopCenter);
    EXPECT_EQ(Form->VersionLabel->GetCaption(), "v5.1.0.7");
    EXPECT_EQ(Form->StatusLabel->GetCaption(), "Checking version...");
    EXPECT_EQ(Form->Timer->GetInterval(), 4000u);
    EXPECT_TRUE(Form->Timer->GetEnabled());
}

TEST_F(Splash, ClosesOnlyAfterFourSecondsAndTheAnswer) {
    Make();
    EXPECT_FALSE(Form->CloseQuery());
    Answer(*Form, "[CLIENT_VESK]\nVERSION=5.1.0.7\nURL=u\n", 1);
    EXPECT_TRUE(Form->DocumentDone);
    EXPECT_FALSE(Form->CloseQuery());
    // The document is already there, so only the timer holds the form open. At 3999 ms its 4000 ms
    // have not passed; one more millisecond fires it, and it switches itself off.
    qntest::Clock().Advance(3999);
    EXPECT_FALSE(Form->CloseQuery());
    qntest::Clock().Advance(1);
    EXPECT_FALSE(Form->Timer->GetEnabled());
    EXPECT_TRUE(Form->CloseQuery());

    // The least time alone is not enough either.
    Form.reset();
    Make();
    qntest::Clock().Advance(5000);
    EXPECT_FALSE(Form->CloseQuery());
}

TEST_F(Splash, TheAnswerSetsTheStateAndItsText) {
    const struct {
        const char* Text;
        LPARAM Received;
        uint8_t State;
        const char* Status;
    } cases[] = {
        {"[CLIENT_VESK]\nVERSION=5.1.0.7\nURL=u\n", 1, csUpToDate, "Checking version: ok, up-to-date."},
        {"[CLIENT_VESK]\nVERSION=5.3.0.0\nURL=u\n", 1, csNewVersion, "Checking version: new version is available."},
        // A failure's text is never read as a list.
        {"[CLIENT_VESK]\nVERSION=5.3.0.0\nURL=u\n", 0, csFailed, "Checking version: failed."},
    };
    for (const auto& c : cases) {
        ResetCheckResults();
        Make();
        Answer(*Form, c.Text, c.Received);
        EXPECT_EQ(Form->CheckState, c.State) << c.Status;
        EXPECT_EQ(Form->StatusLabel->GetCaption(), c.Status);
        // A failed transfer still gives the form a state and a text, but leaves CheckFinished
        // false.
        EXPECT_EQ(CheckFinished, c.Received != 0) << c.Status;
    }
}

// The real download thread against the loopback test server.
class SplashDownload : public Splash {
protected:
    static void SetUpTestSuite() {
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            DeleteEnvironmentVariable(name);
        SetEnvironmentVariable("no_proxy", "127.0.0.1,localhost");
        Root = new qntest::TempDir();
        const std::string newer = "[CLIENT_VESK]\r\nVERSION=5.2.0.0\r\nURL=http://127.0.0.1/setup\r\n";
        const std::string equal = "[CLIENT_VESK]\r\nVERSION=5.1.0.7\r\nURL=http://127.0.0.1/setup\r\n";
        qntest::Run("mkdir -p " + Root->File("newer/downloads") + " " + Root->File("equal/downloads"));
        qntest::WriteFileBytes(Root->File("newer/downloads/autoupdate.txt"), {newer.begin(), newer.end()});
        qntest::WriteFileBytes(Root->File("equal/downloads/autoupdate.txt"), {equal.begin(), equal.end()});
        Server = new qntest::ChildProcess({"python3", QN_SOURCE_DIR "/tools/testhttpserver.py", "--root",
                                           Root->Path(), "--log", Root->File("requests.log"), "--lifetime", "300",
                                           "--stall", "1.5"});
        const std::string line = Server->Line();
        if (line.rfind("PORT ", 0) == 0) Base = "http://127.0.0.1:" + line.substr(5);
    }
    static void TearDownTestSuite() {
        // The server goes before the directory it serves from and logs to.
        delete Server;
        delete Root;
    }
    void SetUp() override {
        Splash::SetUp();
        // A fatal failure in SetUp keeps the test body from running, so no test builds an address
        // from an empty Base.
        ASSERT_FALSE(Base.empty()) << "the test server did not start";
    }
    // Runs one whole check. The document can be done while its thread is still ending, hence the
    // second wait, which keeps that thread out of the next check. A failed ASSERT leaves only this
    // function; the calling test goes on.
    void Check(const std::string& Url) {
        Make();
        Form->UpdateListURL = Url;
        Form->StartVersionCheck();
        ASSERT_TRUE(PumpUntil([&] { return Form->DocumentDone; }));
        ASSERT_TRUE(PumpUntil([] { return TDownloadDocThread::Running() == 0; }));
    }
    static inline qntest::TempDir* Root = nullptr;
    static inline qntest::ChildProcess* Server = nullptr;
    static inline std::string Base;
};

TEST_F(SplashDownload, ANewerLauncherOnTheServer) {
    Check(Base + "/newer/downloads/autoupdate.txt");
    EXPECT_EQ(Form->CheckState, csNewVersion);
    EXPECT_EQ(Form->StatusLabel->GetCaption(), "Checking version: new version is available.");
    EXPECT_EQ(Form->NewVersionText, "5.2.0.0");
    EXPECT_EQ(LauncherSetupUrl, "http://127.0.0.1/setup");
    EXPECT_TRUE(CheckFinished);
}

TEST_F(SplashDownload, TheSameLauncherOnTheServer) {
    Check(Base + "/equal/downloads/autoupdate.txt");
    EXPECT_EQ(Form->CheckState, csUpToDate);
    EXPECT_EQ(Form->StatusLabel->GetCaption(), "Checking version: ok, up-to-date.");
    EXPECT_TRUE(UpToDate);
}

// What the download thread sends for Url: the document (or the failure's
// text) and 1 or 0. Meanwhile, if given, runs once the thread has started.
struct TSent {
    std::string Text;
    // The thread sends 1 or 0, so -1 means that no message has come yet.
    LPARAM Received = -1;
};
TSent Fetch(const std::string& Url, const std::function<void()>& Meanwhile = nullptr) {
    TSent sent;
    // The handler copies the bytes while the message is being handled, so the stream is not needed
    // afterwards. It refers to the local result, so the window must be gone before Fetch returns.
    HWND window = AllocateHWnd([&](TMessage& M) {
        if (M.Msg != WM_SPLASH_DOCUMENT) return;
        const auto& bytes = reinterpret_cast<TMemoryStream*>(M.WParam)->Bytes();
        sent.Text.assign(bytes.begin(), bytes.end());
        sent.Received = M.LParam;
    });
    TDownloadDocThread::Create(window, WM_SPLASH_DOCUMENT, Url);
    // The loop is not being pumped at this point, so a callback that waits for something has to
    // pump by itself.
    if (Meanwhile) Meanwhile();
    EXPECT_TRUE(PumpUntil([&] { return sent.Received != -1; }));
    DeallocateHWnd(window);
    EXPECT_TRUE(PumpUntil([] { return TDownloadDocThread::Running() == 0; }));
    return sent;
}

// Binding to port 0 lets the system choose a free port, whose number is then read back. The socket
// never listens and is closed, so connecting there fails as long as no other process takes the
// port.
int ClosedPort() {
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

TEST_F(SplashDownload, AMissingListOrAClosedPortFails) {
    for (const std::string& url :
         {Base + "/missing/downloads/autoupdate.txt", "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/x"}) {
        ResetCheckResults();
        Check(url);
        EXPECT_EQ(Form->CheckState, csFailed) << url;
        EXPECT_EQ(Form->StatusLabel->GetCaption(), "Checking version: failed.");
        EXPECT_FALSE(CheckFinished);
        EXPECT_FALSE(Form->ListLoaded);

        // What the thread sends: the failure's text and 0.
        const TSent sent = Fetch(url);
        EXPECT_EQ(sent.Received, 0);
        // Searching backwards from position 0 can match only at the start, so this tests a prefix.
        // A missing page and a refused connection both carry it.
        EXPECT_EQ(sent.Text.rfind("InternetOpenUrl: ", 0), 0u) << sent.Text;
    }
}

// The thread reads a list up to 1 MiB; one byte more fails the list, over
// HTTPS with the certificate checked against the test's own authority. A
// list still coming when the start stops waiting is cancelled.
TEST_F(SplashDownload, TheListIsReadUpToItsBoundAndCanBeCancelled) {
    qntest::TempDir logs;
    // The log lies apart from the shared server's file of the same name, so the search below sees
    // only requests to this server.
    qntest::TlsTestServer tls(Root->Path(), logs.File("requests.log"));
    ASSERT_FALSE(tls.Base.empty()) << tls.Failure;
    // Trust follows the ASSERT, so a server that did not start leaves the trust settings alone;
    // the last line of the test puts the system's authorities back.
    tls.Trust();
    const struct {
        std::string Path;
        bool Cancel;
        LPARAM Received;
        std::string Text;
    } cases[] = {
        {"/big?size=1048576", false, 1, std::string(1048576, 'x')},
        {"/big?size=1048577", false, 0, "InternetReadFile: Maximum file size exceeded(63)\r\nSize: "},
        {"/big?size=5242880", false, 0, "InternetReadFile: Maximum file size exceeded(63)\r\nSize: "},
        {"/quiet", true, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Path);
        const TSent sent = Fetch(tls.Base + c.Path, [&] {
            if (!c.Cancel) return;
            // Once the first bytes are in, the rest would take the stall's 30 s.
            EXPECT_TRUE(PumpUntil([&] {
                // Waiting for the logged request makes the cancel meet a transfer under way, not
                // one that has yet to begin.
                const auto log = qntest::ReadFileBytes(logs.File("requests.log"));
                return std::string(log.begin(), log.end()).find("GET /quiet") != std::string::npos;
            }));
            TDownloadDocThread::CancelAll();
        });
        EXPECT_EQ(sent.Received, c.Received);
        // For a failure only the start of the text is fixed, and the cancelled case accepts any
        // text. A received document must match in length too, which the next line checks.
        EXPECT_EQ(sent.Text.substr(0, c.Text.size()), c.Text);
        if (c.Received) EXPECT_EQ(sent.Text.size(), c.Text.size());
    }
    qntest::TlsTestServer::TrustSystem();
}

TEST_F(SplashDownload, AnAnswerAfterTheSplashIsGoneIsDropped) {
    // The stall route answers for 1.5 s; the splash goes at once. The thread
    // then finds no window and frees its stream (the leak check would see it).
    Make();
    Form->UpdateListURL = Base + "/stall";
    Form->StartVersionCheck();
    // The thread is counted as soon as the start returns. Without this check, the wait below would
    // also pass if no thread had ever begun.
    EXPECT_EQ(TDownloadDocThread::Running(), 1);
    Form.reset();
    EXPECT_TRUE(PumpUntil([] { return TDownloadDocThread::Running() == 0; }));
}

}  // namespace
