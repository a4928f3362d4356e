/*
 * Runs the launcher's start inside the test process, from the preconditions through the splash and
 * version check to the main form, and inspects what it leaves behind. The fixture prepares a
 * folder, an ini file and the hooks on Start; a test then sets its own check or settings, calls
 * Run and reads wait times, status text, boxes and the module table. Part of that state is
 * process-wide, so SetUp saves or resets it and TearDown puts it back. A test that runs the start
 * more than once calls Finish and Settle in between.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "engine/base/QnUtils.h"
#include "launcher/LauncherModules.h"
#include "launcher/LauncherSettings.h"
#include "launcher/LauncherStart.h"
#include "platform/Classes.h"
#include "platform/Environment.h"
#include "platform/Registry.h"
#include "support/TestSupport.h"
#include "ui/UITestSupport.h"

#include "../TlsTestServer.h"

using namespace kestrune;

namespace {

const char* const EqualList = "[CLIENT_VESK]\nVERSION=5.1.0.7\nURL=http://127.0.0.1/setup\n"
                              "[MODULE_HDD]\nURL=http://127.0.0.1/hdd\nVERSION=1.5.0.0\n";
const char* const NewerList = "[CLIENT_VESK]\nVERSION=5.2.0.0\nURL=http://127.0.0.1/setup\n";

// The launcher's start in this process: the test module as MODULE_HDD in a
// temporary launcher folder, the virtual clock, scripted boxes.
class LauncherStart : public ::testing::Test {
protected:
    void SetUp() override {
        // Run merges the downloaded list into this global table, so a copy is kept for TearDown;
        // otherwise one test's URLs would show up in the next, and some tests expect an empty
        // DownloadURL.
        Saved = ModulesTable;
        SavedCurrent = LauncherVersionCurrent;
        std::filesystem::copy_file(QN_TESTMODULE, Dir.File("diskmere.so"));
        TMemIniFile ini(Dir.File("kestrune.ini"));
        ini.SetText("[MODULE_HDD]\nINSTALLED=1\nFILENAME=diskmere.so\n");
        ASSERT_TRUE(ini.UpdateFile());
        SetAppVersion(5, 1, 0, 7);
        // Globals again: a value left by an earlier test would spoil the check that a failed
        // download leaves CheckFinished false.
        CheckFinished = UpToDate = false;
        Start.LauncherFile = Dir.File("kestrune");
        // The process id keeps test programs running side by side apart, the counter keeps the
        // tests of one process apart. Process 4321 gets "kestrune-test-4321-1" for its first test,
        // then "-2", so no start mistakes another for a running launcher.
        Start.InstanceName = "kestrune-test-" + std::to_string(::getpid()) + "-" + std::to_string(++Counter);
        // Lets Run return once the start is done, so the test can look at the main form while it
        // is still open.
        Start.RunLoop = false;
        // Records each call as "url|text|mutex" instead of updating anything. UpdateStarts is read
        // at the time of the call, so a test may change it after SetUp.
        Start.SelfUpdate = [this](const std::string& Url, const std::string& Text, const std::string& Mutex) {
            Updates.push_back(Url + "|" + Text + "|" + Mutex);
            return UpdateStarts;
        };
        qntest::Settle();
    }
    void TearDown() override {
        // The start is ended and settled first, while the table, the version and the links it
        // works with are still those of the test.
        Start.Finish();
        qntest::Settle();
        SetAppVersion(0, 0, 0, 0);
        ModulesTable = Saved;
        LauncherVersionCurrent = SavedCurrent;
        LauncherLinks() = TLauncherLinks();
        Application()->Title = "Layer tests";
        RegistryClear();
    }
    // The answer arrives At ms after the check starts, as the thread sends it.
    void AnswerAt(uint32_t At, std::string List, LPARAM Received = 1) {
        // List, At and Received are copied because the hook runs later, inside Run, when AnswerAt
        // has long returned.
        Start.VersionCheck = [this, At, List, Received](TfmSplash& Splash) {
            // The splash owns the timer, so a splash that closes before the interval is over takes
            // the timer with it.
            auto* timer = new TTimer(&Splash);
            timer->SetInterval(At);
            timer->SetOnTimer([this, timer, &Splash, List, Received](TComponent*) {
                // A timer repeats until disabled. It is stopped before the message is sent, so the
                // handling of the answer can't lead to a second one.
                timer->SetEnabled(false);
                // The stream is a member and serves several runs of one test, so the previous list
                // has to go first.
                Stream.Clear();
                Stream.WriteBuffer(List.data(), static_cast<int32_t>(List.size()));
                // Writing leaves the position at the end, where a reader would find nothing more.
                Stream.Seek(0, soFromBeginning);
                // SendMessage returns only after the splash has handled the message, so the stream
                // stays unchanged while it is read. Received is 1 for a list and 0 for a failed
                // download, whose stream then holds the error text.
                SendMessage(Splash.GetHandle(), WM_SPLASH_DOCUMENT, reinterpret_cast<WPARAM>(&Stream), Received);
            });
        };
    }
    // Milliseconds between the two marks that Run sets. Meaningful only after Run; the subtraction
    // is unsigned.
    uint64_t Waited() const { return Start.WaitEnded - Start.WaitStarted; }

    // Static because gtest builds a new fixture object for each test; a plain member would start
    // at 0 every time.
    static inline int Counter = 0;
    std::array<TModuleInfo, ModulesCount> Saved;
    bool SavedCurrent = false;
    // Declared before Start, so it is destroyed after it and the folder outlives the launcher that
    // uses it.
    qntest::TempDir Dir;
    TLauncherStart Start;
    TMemoryStream Stream;
    std::vector<std::string> Updates;
    bool UpdateStarts = false;
};

TEST_F(LauncherStart, AFastAnswerStillKeepsTheSplashFourSeconds) {
    AnswerAt(100, EqualList);
    ASSERT_EQ(Start.Run(), 0);
    // The answer is there after 100 ms, yet the wait lasts the full 4000. The upper bound leaves
    // 30 ms for the steps in which the wait advances.
    EXPECT_GE(Waited(), 4000u);
    EXPECT_LT(Waited(), 4030u);
    EXPECT_EQ(Start.CheckState, csUpToDate);
    EXPECT_EQ(Start.StatusText, "Checking version: ok, up-to-date.");
    // Shown as the application's main form, with the splash gone.
    ASSERT_TRUE(Start.MainForm);
    EXPECT_TRUE(Start.MainForm->GetVisible());
    EXPECT_EQ(Application()->GetMainForm(), Start.MainForm.get());
    EXPECT_EQ(Application()->Title, "Quillonade\u2122");
    // Pending messages run first, so a splash whose release is still queued is gone before the
    // forms are counted through.
    Application()->ProcessMessages();
    for (int32_t i = 0; i < Screen()->GetFormCount(); ++i)
        EXPECT_EQ(dynamic_cast<TfmSplash*>(Screen()->GetForm(i)), nullptr);
    // The module entries were merged.
    EXPECT_EQ(ModulesTable[0].DownloadURL, "http://127.0.0.1/hdd");
    // The single MODULE_HDD section reaches more than one entry: its URL is seen in entry 0, its
    // version in entry 4.
    EXPECT_EQ(ModulesTable[4].AvailableVersion, (TModuleVersion{1, 5, 0, 0}));
    EXPECT_TRUE(qntest::Boxes().Shown.empty());
}

TEST_F(LauncherStart, NoAnswerEndsTheWaitAfterTenSeconds) {
    // A check that never answers, so only the time limit can end the wait and the status keeps its
    // first text.
    Start.VersionCheck = [](TfmSplash&) {};
    ASSERT_EQ(Start.Run(), 0);
    EXPECT_GE(Waited(), 10000u);
    EXPECT_LT(Waited(), 10030u);
    EXPECT_EQ(Start.StatusText, "Checking version...");
    EXPECT_FALSE(Start.ListLoaded);
    EXPECT_EQ(ModulesTable[0].DownloadURL, "");
    EXPECT_TRUE(Start.MainForm->GetVisible());
}

// The wait allows ten seconds of its own time, and the three seconds spent in the handler are
// added on top: 10000 + 3000 = 13000 ms between the two marks.
TEST_F(LauncherStart, TimeInsideMessageHandlersDoesNotCount) {
    Start.VersionCheck = [](TfmSplash& Splash) {
        auto* timer = new TTimer(&Splash);
        timer->SetInterval(50);
        timer->SetOnTimer([timer](TComponent*) {
            timer->SetEnabled(false);
            qntest::Clock().Sleep(3000);  // a handler that takes three seconds
        });
    };
    ASSERT_EQ(Start.Run(), 0);
    EXPECT_GE(Waited(), 13000u);
    EXPECT_LT(Waited(), 13030u);
}

TEST_F(LauncherStart, AFailedDownloadMergesNothing) {
    // With Received at 0 the text is an error message, not a list, and must not reach the module
    // table.
    AnswerAt(100, "InternetOpenUrl: Not Found(404)", 0);
    ASSERT_EQ(Start.Run(), 0);
    EXPECT_EQ(Start.CheckState, csFailed);
    EXPECT_EQ(Start.StatusText, "Checking version: failed.");
    EXPECT_FALSE(CheckFinished);
    EXPECT_EQ(ModulesTable[0].DownloadURL, "");
}

TEST_F(LauncherStart, ANewerLauncherIsOffered) {
    AnswerAt(100, NewerList);
    // The box appears inside Run, so its answer has to be queued beforehand.
    qntest::Boxes().Answers = {IDNO};
    ASSERT_EQ(Start.Run(), 0);
    ASSERT_EQ(qntest::Boxes().Shown.size(), 1u);
    const TBoxRequest& box = qntest::Boxes().Shown[0];
    EXPECT_EQ(box.Caption, "Information");
    EXPECT_EQ(box.Text,
              "A Newer version is available (version 5.2.0.0). Would you like to install this free upgrade now?");
    EXPECT_EQ(box.Flags, uint32_t(MB_YESNO | MB_ICONQUESTION));
    EXPECT_TRUE(Updates.empty());
    EXPECT_TRUE(Start.MainForm->GetVisible());
}

TEST_F(LauncherStart, YesStartsTheSelfUpdate) {
    // Covers both results of the hook: an updater that fails to start leaves the launcher running,
    // one that starts ends it.
    for (const bool starts : {false, true}) {
        Start.Finish();
        qntest::Settle();
        Updates.clear();
        UpdateStarts = starts;
        AnswerAt(100, NewerList);
        qntest::Boxes().Answers = {IDYES};
        ASSERT_EQ(Start.Run(), 0);
        EXPECT_EQ(Updates, std::vector<std::string>{"http://127.0.0.1/setup|Downloading Quillonade\u2122 "
                                                    "Client\r\nversion 5.2.0.0|TarnwellQuillonadeVeskClient5Mutex"});
        // An updater that started ends the launcher before its main form shows.
        EXPECT_EQ(Start.MainForm->GetVisible(), !starts);
    }
    // The self-update itself is not built yet: it never starts.
    EXPECT_FALSE(StartSelfUpdate("http://127.0.0.1/setup", "text", LauncherMutexName));
}

// A list that is still coming when the ten seconds are over is not waited
// for any more: its thread ends within a second, not when the server would
// have finished (30 s here).
TEST_F(LauncherStart, AListStillComingWhenTheWaitEndsIsCancelled) {
    // A proxy set on the machine would take the request away from the local server.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        DeleteEnvironmentVariable(name);
    qntest::TempDir served;
    qntest::TlsTestServer tls(served.Path(), served.File("requests.log"));
    ASSERT_FALSE(tls.Base.empty()) << tls.Failure;
    tls.Trust();
    TMemIniFile ini(Dir.File("kestrune.ini"));
    // This test sets no VersionCheck, so the launcher's own download thread makes the request.
    ini.WriteString("SETTINGS", "UpdateServer", tls.Base + "/quiet");
    ASSERT_TRUE(ini.UpdateFile());
    ASSERT_EQ(Start.Run(), 0);
    EXPECT_GE(Waited(), 10000u);
    EXPECT_EQ(Start.StatusText, "Checking version...");
    EXPECT_TRUE(Start.MainForm->GetVisible());
    // The thread runs in real time while the launcher's wait uses the virtual clock, hence
    // steady_clock here. Ten seconds is well under the server's thirty, so a count of zero by then
    // means the thread was cancelled and did not just finish.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (TDownloadDocThread::Running() > 0 && std::chrono::steady_clock::now() < until) {
        Application()->ProcessMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(TDownloadDocThread::Running(), 0);
    qntest::TlsTestServer::TrustSystem();
}

TEST_F(LauncherStart, TheSettingsSectionPointsTheCheckElsewhere) {
    // The ini object loads the existing file, so the MODULE_HDD section from SetUp survives the
    // UpdateFile below.
    TMemIniFile ini(Dir.File("kestrune.ini"));
    ini.WriteString("SETTINGS", "UpdateServer", "http://127.0.0.1:1/");
    ini.WriteString("SETTINGS", "SupportMail", "help@test.example");
    ASSERT_TRUE(ini.UpdateFile());
    std::string url;
    // The URL is copied out during the check because the splash is gone once Run returns. The
    // server's closing slash is not doubled when the path is joined to it.
    Start.VersionCheck = [&url](TfmSplash& Splash) { url = Splash.UpdateListURL; };
    ASSERT_EQ(Start.Run(), 0);
    EXPECT_EQ(url, "http://127.0.0.1:1/downloads/autoupdate.txt");
    EXPECT_EQ(LauncherLinks().SupportMail, "help@test.example");
    // A link the section does not name keeps its default.
    EXPECT_EQ(LauncherLinks().AccountURL, "https://www.quillonade.example/account/");
}

// Preconditions: each failure shows its box and ends before any window.
TEST_F(LauncherStart, PreconditionsEndTheStartWithTheirMessage) {
    const std::string registry = Dir.File("registry.reg");
    // Writes the text as a registry file, points the variable at it and reloads, so that the next
    // Run reads this case's values.
    const auto writeRegistry = [&](const std::string& Text) {
        qntest::WriteFileBytes(registry, {Text.begin(), Text.end()});
        SetEnvironmentVariable("QN_REGISTRY_FILE", registry);
        RegistryReload();
    };
    const std::string key = "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Internet Explorer]\n";
    // Message is null for the cases that pass and is read only for those that fail.
    const struct {
        const char* Name;
        std::string Registry;
        bool Administrator;
        bool Passes;
        const char* Message;
    } cases[] = {
        {"browser 3.0", key + "\"Version\"=\"3.0\"\n", true, false, BrowserVersionMessage},
        {"browser without a version", key + "\"Version\"=\"\"\n", true, false, BrowserVersionMessage},
        {"browser 5.5", key + "\"Version\"=\"5.5\"\n", true, true, nullptr},
        {"no browser key", "REGEDIT4\n", true, true, nullptr},
        {"administrator refused", "REGEDIT4\n", false, false, AdministratorMessage},
    };
    for (const auto& c : cases) {
        // Clears what the previous case left, so that Shown holds only this run's boxes; a passing
        // case after a failing one expects none.
        Start.Finish();
        qntest::Settle();
        writeRegistry(c.Registry);
        // A missing key counts as sufficient, an empty version does not. The administrator case
        // has a sufficient browser too, so its box can come only from the refused check.
        EXPECT_EQ(BrowserVersionSufficient(), c.Name != std::string("browser 3.0") &&
                                                  c.Name != std::string("browser without a version"))
            << c.Name;
        Start.AdministratorCheck = [&c] { return c.Administrator; };
        Start.VersionCheck = [](TfmSplash&) {};
        // Counted before Run, so that a failed start can be shown to leave no extra form behind.
        const int32_t forms = Screen()->GetFormCount();
        const int code = Start.Run();
        if (c.Passes) {
            EXPECT_EQ(code, 0) << c.Name;
            EXPECT_TRUE(Start.MainForm) << c.Name;
            EXPECT_TRUE(qntest::Boxes().Shown.empty()) << c.Name;
            continue;
        }
        EXPECT_EQ(code, 1) << c.Name;
        EXPECT_FALSE(Start.MainForm) << c.Name;
        EXPECT_EQ(Screen()->GetFormCount(), forms) << c.Name;
        ASSERT_EQ(qntest::Boxes().Shown.size(), 1u) << c.Name;
        EXPECT_EQ(qntest::Boxes().Shown[0].Text, c.Message);
        EXPECT_EQ(qntest::Boxes().Shown[0].Caption, "Quillonade\u2122");
        EXPECT_EQ(qntest::Boxes().Shown[0].Flags, uint32_t(MB_OK | MB_ICONERROR));
    }
    // The file lies in the temporary folder, which goes away with the fixture, so the variable
    // must not keep naming it.
    DeleteEnvironmentVariable("QN_REGISTRY_FILE");
    // The loop compares the box with the constant itself; this pins the wording.
    EXPECT_EQ(std::string(AdministratorMessage),
              "Administrative priveiledges are required to launch Quillonade. Please either log off and log back in "
              "as Administrator or have Administrator rights to run Quillonade.");
    Start.Finish();
    qntest::Settle();
    // The refusing AdministratorCheck of the last case is not replaced here, yet the one box
    // expected is the Winsock one.
    Start.Winsock2Check = [] { return false; };
    EXPECT_EQ(Start.Run(), 1);
    ASSERT_EQ(qntest::Boxes().Shown.size(), 1u);
    EXPECT_EQ(qntest::Boxes().Shown[0].Text,
              "Can't load Winsock2.dll. Internet Explorer upgrade probably may solve this problem.");
}

// Root or a device map is enough; otherwise the user must share a group other than 0 with the
// disks. Groups {1000, 6} against {6} share 6 and pass, while {0} against {0} share only group 0
// and do not.
TEST(LauncherRawDisks, WhoCountsAsAdministrator) {
    const struct {
        uid_t User;
        std::vector<gid_t> Groups, DiskGroups;
        bool Map, Answer;
    } cases[] = {
        {0, {0}, {6}, false, true},            // root
        {1000, {1000, 6}, {6}, false, true},   // in the disks' group
        {1000, {1000}, {6}, false, false},     // not in it
        {1000, {1000}, {}, false, false},      // no disks
        {1000, {1000}, {6}, true, true},       // a device map
        {1000, {0}, {0}, false, false},        // group root owning the disks is no disk group
    };
    for (const auto& c : cases)
        EXPECT_EQ(CanReadRawDisks(c.User, c.Groups, c.DiskGroups, c.Map), c.Answer) << c.User << " " << c.Map;
}

TEST_F(LauncherStart, ALaterStartRaisesTheRunningMainForm) {
    AnswerAt(100, EqualList);
    ASSERT_EQ(Start.Run(), 0);
    // Minimized first, so that a successful request has a visible effect to check at the end.
    Application()->Minimize();
    ASSERT_TRUE(Application()->IsMinimized());
    // The request comes from another start of the launcher; here, a thread.
    for (const auto& [prefix, found] : {std::pair{std::string("Quillonade\u2122"), true},
                                        std::pair{std::string("Quillonade\u2122 v9"), false}}) {
        // -1 means no answer yet. Atomic because the thread writes it while this one polls.
        std::atomic<int> answer{-1};
        // The copy prefix = prefix is needed because, before C++20, a lambda can't capture a
        // structured binding directly.
        std::thread later([&, prefix = prefix] {
            TSingleInstance second(Start.InstanceName);
            answer = second.AlreadyExists() && second.RequestActivation("TfmMain", prefix) ? 1 : 0;
        });
        // The main form belongs to this thread, so messages must keep running here while the other
        // thread asks; joining at once would leave the request unanswered.
        while (answer == -1) {
            Application()->ProcessMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        later.join();
        EXPECT_EQ(answer, found ? 1 : 0) << prefix;
    }
    EXPECT_FALSE(Application()->IsMinimized());
}

}  // namespace
