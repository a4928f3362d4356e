// Module downloads and the self-update against the loopback test server:
// the set-ups are small shell scripts served from a folder.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "engine/base/QnUtils.h"
#include "launcher/InnoUpdater.h"
#include "launcher/LauncherModules.h"
#include "launcher/SetupFiles.h"
#include "launcher/UfmDownloadProgres.h"
#include "launcher/UfrMain.h"
#include "platform/ChildProcess.h"
#include "platform/Environment.h"
#include "platform/IniFiles.h"
#include "platform/Processes.h"
#include "platform/Shell.h"
#include "platform/SingleInstance.h"
#include "support/TestSupport.h"
#include "ui/Dialogs.h"
#include "ui/Grab.h"
#include "ui/UITestSupport.h"

#include "../TlsTestServer.h"

using namespace kestrune;
namespace fs = std::filesystem;

namespace {

// A missing file gives an empty string. The updater tests rely on that when they poll for a file
// that another process has yet to write.
std::string ReadAll(const std::string& Name) {
    std::ifstream f(Name);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The temporary stream closes at the end of its statement, so the whole text is on disk before the
// mode is set. Without a Mode the file is not executable; callers that need a program pass
// owner_all.
void WriteText(const std::string& Name, const std::string& Text, fs::perms Mode = fs::perms::owner_read | fs::perms::owner_write) {
    std::ofstream(Name, std::ios::binary | std::ios::trunc) << Text;
    fs::permissions(Name, Mode);
}

// Runs the loop until Done answers true or Seconds of real time have passed.
template <typename F>
bool PumpUntil(F Done, int Seconds = 30) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(Seconds);
    // Done is asked before the clock is read, so a condition that already holds succeeds at once.
    // The short sleep keeps the loop from using a full processor. False means the time ran out,
    // which is why callers assert the result.
    while (!Done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        Application()->ProcessMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The set-up script: records its arguments, its own mode and its folder's,
// notes "setup" in the test module's log, puts the library given by
// QN_SETUP_LIBRARY in place as diskmere.so and ends with ExitCode.
std::string SetupScript(int ExitCode) {
    // The folder arrives in the fourth argument with a slash at its end: /DIR=/tmp/x/ leads to
    // /tmp/x/diskmere.so. The library is copied under another name and then renamed, so the old
    // file is replaced in one step and not overwritten while something may have it mapped. If the
    // copy or the rename fails, the script ends with 9 whatever ExitCode says.
    return "#!/bin/sh\n"
           "echo \"$*\" > \"$QN_SETUP_RECORD\"\n"
           "stat -c %a \"$0\" >> \"$QN_SETUP_RECORD\"\n"
           "stat -c %a \"$(dirname \"$0\")\" >> \"$QN_SETUP_RECORD\"\n"
           "echo setup >> \"$QN_TESTMODULE_LOG\"\n"
           "dir=\"${4#/DIR=}\"\n"
           "cp \"$QN_SETUP_LIBRARY\" \"${dir}diskmere.so.new\" && mv \"${dir}diskmere.so.new\" \"${dir}diskmere.so\" || exit 9\n"
           "exit " +
           std::to_string(ExitCode) + "\n";
}

// One loopback server per test program, serving Served; every test gets its
// own temporary folder (TMPDIR) and launcher folder.
class SetupDownload : public ::testing::Test {
protected:
    // The test framework calls this once for each suite built on this fixture and pairs it with
    // TearDownTestSuite, so the folders and servers are made anew for each of those suites.
    static void SetUpTestSuite() {
        // A proxy taken from the environment could send the loopback requests elsewhere, so the
        // proxy variables are removed and the loopback names are excluded as well.
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            DeleteEnvironmentVariable(name);
        SetEnvironmentVariable("no_proxy", "127.0.0.1,localhost");
        Served = new qntest::TempDir();
        LogDir = new qntest::TempDir();
        Server = new qntest::ChildProcess({"python3", QN_SOURCE_DIR "/tools/testhttpserver.py", "--root", Served->Path(),
                                           "--log", LogDir->File("requests.log"), "--lifetime", "300", "--stall", "30"});
        const std::string line = Server->Line();
        if (line.rfind("PORT ", 0) == 0) Base = "http://127.0.0.1:" + line.substr(5);
        // The same folder over HTTPS, with a certificate authority of the test's.
        Tls = new qntest::TlsTestServer(Served->Path(), LogDir->File("requests.log"));
        HttpsBase = Tls->Base;
    }
    static void TearDownTestSuite() {
        // The servers end before the folders they read from and log to are removed.
        delete Tls;
        delete Server;
        delete LogDir;
        delete Served;
    }
    void SetUp() override {
        ASSERT_FALSE(Base.empty()) << "the test server did not start";
        SavedTable = ModulesTable;
        SavedCurrent = LauncherVersionCurrent;
        SavedTemp = GetEnvironmentVariable("TMPDIR");
        // TMPDIR points at a folder of this test alone, so TempEntries shows exactly what a
        // download left behind.
        setenv("TMPDIR", Temp.Path().c_str(), 1);
        setenv("QN_SETUP_RECORD", Work.File("setup-record").c_str(), 1);
        setenv("QN_SETUP_LIBRARY", QN_TESTMODULE2, 1);
        LogName = Work.File("module.log");
        setenv("QN_TESTMODULE_LOG", LogName.c_str(), 1);
        // Lets plain http addresses on the loopback interface pass the rule that set-ups come over
        // HTTPS. The tests of that rule, and those using the TLS server, switch it off again.
        AllowLoopbackHttpSetups = true;
        if (Tls) Tls->Trust();
        qntest::RestoreTestServices();
        qntest::Settle();
    }
    void TearDown() override {
        AllowLoopbackHttpSetups = false;
        qntest::TlsTestServer::TrustSystem();
        // Assigning a new object undoes changes such as the shortened stall time, which would
        // otherwise reach later tests.
        InternetSettings() = TInternetSettings();
        qntest::Settle();
        if (SavedTemp.empty()) unsetenv("TMPDIR");
        else setenv("TMPDIR", SavedTemp.c_str(), 1);
        unsetenv("QN_TESTMODULE_LOG");
        ModulesTable = SavedTable;
        LauncherVersionCurrent = SavedCurrent;
    }
    // What the temporary folder holds.
    std::vector<std::string> TempEntries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(Temp.Path())) names.push_back(e.path().filename().string());
        return names;
    }
    // The log belongs to the suite and not to one test, so it may hold requests from tests that
    // ran earlier.
    static std::string ServerLog() { return ReadAll(LogDir->File("requests.log")); }
    std::vector<TBoxRequest>& Shown() { return qntest::Boxes().Shown; }

    static inline qntest::TempDir* Served = nullptr;
    static inline qntest::TempDir* LogDir = nullptr;
    static inline qntest::ChildProcess* Server = nullptr;
    static inline std::string Base;
    static inline qntest::TlsTestServer* Tls = nullptr;
    static inline std::string HttpsBase;

    qntest::TempDir Temp;  // TMPDIR
    qntest::TempDir Work;  // the launcher folder and the records
    std::string LogName;
    std::string SavedTemp;
    std::array<TModuleInfo, ModulesCount> SavedTable;
    bool SavedCurrent = false;
};

// The main frame over a launcher folder with the test module (1.0.0.0) as
// MODULE_HDD, the list offering 2.0.0.0 at the served set-up.
class ModuleDownload : public SetupDownload {
protected:
    void SetUp() override {
        SetupDownload::SetUp();
        fs::copy_file(QN_TESTMODULE, Work.File("diskmere.so"));
        TMemIniFile ini(Work.File("kestrune.ini"));
        ini.SetText("[MODULE_HDD]\nINSTALLED=1\nFILENAME=diskmere.so\n");
        ASSERT_TRUE(ini.UpdateFile());
        ReadInstalledModules(true, Work.File("kestrune"));
        ASSERT_TRUE(ModulesTable[0].Installed);
        ASSERT_EQ(ModulesTable[0].InstalledVersion, (TModuleVersion{1, 0, 0, 0}));
        LauncherVersionCurrent = true;
        Offer(Base + "/MODULE_HDDsetup");
        WriteText(Served->File("MODULE_HDDsetup"), SetupScript(0));
        Host->SetBounds(0, 0, 900, 640);
        Main = new TfrMain(Host.get());
        Main->SetParent(Host.get());
        Main->SetAlign(alClient);
        Main->IniFileName = Work.File("kestrune.ini");
        Host->Show();
    }
    // The form is destroyed before the base class restores the settings, so downloads and modules
    // still alive end under the settings they were started with.
    void TearDown() override {
        Host.reset();
        SetupDownload::TearDown();
    }
    // Entries 0, 4 and 5 share one library and get the same offer. An empty Digest means the list
    // gives none, and the set-up is then run without that comparison.
    void Offer(const std::string& Url, const std::string& Digest = std::string()) {
        for (int i : {0, 4, 5}) {
            ModulesTable[i].AvailableVersion = {2, 0, 0, 0};
            ModulesTable[i].DownloadURL = Url;
            ModulesTable[i].SetupSHA256 = Digest;
        }
    }
    void ClickTab(int32_t Index) {
        for (TTwButton* tab : Main->TabButtons)
            if (tab->Tag == Index + 1) tab->Click();
        Application()->ProcessMessages();
    }
    // "Yes, Install." on the PC Partition tab; answers the download frame.
    TfrModuleDownload* Install() {
        ClickTab(0);
        EXPECT_EQ(Main->FrameKind, fkNewVersion);
        // If the tab shows something else, the cast gives null and Install returns null, so the
        // caller's assertion ends the test instead of a crash.
        auto* offer = dynamic_cast<TfrNewVersion*>(Main->CurrentFrame);
        if (!offer) return nullptr;
        offer->btnYes->Click();
        EXPECT_EQ(Main->FrameKind, fkModuleDownload);
        // CurrentFrame is read again because the click has replaced the offer with the download
        // frame.
        return dynamic_cast<TfrModuleDownload*>(Main->CurrentFrame);
    }
    // True for a success as well as for a failure, so the caller still has to check which frame
    // came next.
    bool Ended() { return Main->FrameKind != fkModuleDownload; }

    std::unique_ptr<TForm> Host = std::make_unique<TForm>(nullptr);
    TfrMain* Main = nullptr;
};

TEST_F(ModuleDownload, TheSetUpInstallsTheNewLibraryAndTheTabRestartsWithIt) {
    // The digest the list gives for the served script.
    std::string digest;
    {
        // The tool prints 64 hex digits and then the file name. Exactly 64 characters are read,
        // and the zeroed 65th ends the string.
        FILE* p = popen(("sha256sum " + Served->File("MODULE_HDDsetup")).c_str(), "r");
        char buffer[65] = {};
        ASSERT_EQ(fread(buffer, 1, 64, p), 64u);
        pclose(p);
        digest = buffer;
    }
    Offer(Base + "/MODULE_HDDsetup", digest);
    // Photos runs the same library, kept behind its tab.
    ClickTab(4);
    // Answering No starts the old version on Photos, so the library is in use when the upgrade
    // begins on the other tab.
    static_cast<TfrNewVersion*>(Main->CurrentFrame)->btnNo->Click();
    Application()->ProcessMessages();
    ASSERT_EQ(Main->FrameKind, fkModule);

    TfrModuleDownload* frame = Install();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->TextLabel->GetCaption(), "Downloading PC Partition Recovery module...");
    EXPECT_EQ(frame->TimeLabel->GetCaption(), "Estimated Time Left: Calculating...");
    ASSERT_TRUE(PumpUntil([&] { return Main->FrameKind == fkModule; }));
    Application()->ProcessMessages();

    EXPECT_TRUE(Shown().empty()) << Shown().front().Text;
    // The request carries a query value of exactly eight upper-case hex digits after the name of
    // the set-up.
    EXPECT_TRUE(std::regex_search(ServerLog(), std::regex("GET /MODULE_HDDsetup\\?unique=[0-9A-F]{8} HTTP")));
    // The library kept on Photos was finalised before the set-up ran.
    const std::string log = ReadAll(LogName);
    // This has to be asserted first: if "setup" were missing, find would give npos, the largest
    // value, and the comparison below would pass for the wrong reason.
    ASSERT_NE(log.find("setup"), std::string::npos);
    EXPECT_LT(log.find("finalize"), log.find("setup"));
    // The set-up's arguments; it ran from a private folder, as its owner's program.
    EXPECT_EQ(ReadAll(Work.File("setup-record")), "/SP- /SILENT /NOCANCEL /DIR=" + Work.Path() + "/\n700\n700\n");
    EXPECT_EQ(ModulesTable[0].InstalledVersion, (TModuleVersion{2, 0, 0, 0}));
    // Photos uses the same library, so its entry shows the new version although its tab was not
    // opened again.
    EXPECT_EQ(ModulesTable[4].InstalledVersion, (TModuleVersion{2, 0, 0, 0}));
    EXPECT_NE(dynamic_cast<TfrModuleContainer*>(Main->CurrentFrame), nullptr);
    EXPECT_EQ(Main->ModuleIndex, 0);
    EXPECT_TRUE(Main->DownloadFrames.empty());
    EXPECT_TRUE(TempEntries().empty());  // the set-up and its folder are gone
}

// One row of the failure test. SetupRan is checked through the record file: it exists if the
// script got far enough to write its arguments.
struct TFailureCase {
    const char* Name;
    std::string Served;   // the script's content; empty: nothing served
    const char* Path;     // of the address
    std::string Digest;   // given by the list
    bool PlainHttpAllowed;
    std::string Message;  // the box, or its beginning
    bool SetupRan;
};

TEST_F(ModuleDownload, EveryFailureEndsInOnFailedWithTheFileDeleted) {
    // It has the 64 characters of a SHA-256 digest in hex, so the refusal comes from the value and
    // not from the length.
    const std::string wrong(64, '0');
    const std::vector<TFailureCase> cases = {
        {"not found", "", "/missing", "", true, "InternetOpenUrl: Not Found(404)", false},
        {"cut short", "", "/short", "", true, "InternetReadFile: ", false},
        {"set-up fails", SetupScript(1), "/MODULE_HDDsetup", "", true, "Setup reported that installation failed.", true},
        {"cannot start", "not a program\n", "/MODULE_HDDsetup", "", true, "Setup reported that installation failed.", false},
        {"digest differs", SetupScript(0), "/MODULE_HDDsetup", wrong, true,
         "The downloaded setup file does not match the update list.", false},
        {"plain http", SetupScript(0), "/MODULE_HDDsetup", "", false,
         "Setup files are downloaded over HTTPS only; refused address: ", false},
    };
    for (const TFailureCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each pass expects exactly one box, so the box of the pass before must be gone from here
        // on.
        qntest::Settle();
        // A record left by the previous script would look as if this one had run.
        fs::remove(Work.File("setup-record"));
        // With an empty Served an older script may stay in the folder. That does not matter,
        // because those rows ask for another path.
        if (!c.Served.empty()) WriteText(Served->File("MODULE_HDDsetup"), c.Served);
        Offer(Base + c.Path, c.Digest);
        AllowLoopbackHttpSetups = c.PlainHttpAllowed;
        TfrModuleDownload* frame = Install();
        ASSERT_NE(frame, nullptr);
        ASSERT_TRUE(PumpUntil([&] { return Ended(); }));
        Application()->ProcessMessages();
        ASSERT_EQ(Shown().size(), 1u);
        // Only the beginning is compared, because some messages go on with details such as the
        // refused address, whose port changes from run to run.
        EXPECT_EQ(Shown()[0].Text.rfind(c.Message, 0), 0u) << Shown()[0].Text;
        EXPECT_EQ(Shown()[0].Caption, Application()->Title);
        EXPECT_EQ(Shown()[0].Flags, MB_ICONERROR);
        EXPECT_EQ(fs::exists(Work.File("setup-record")), c.SetupRan);
        EXPECT_EQ(Main->FrameKind, fkNewVersion);  // the tab shows its state again
        EXPECT_TRUE(Main->DownloadFrames.empty());
        EXPECT_TRUE(TempEntries().empty());
        // A failed attempt must leave the table at the installed version, or the upgrade would no
        // longer be offered.
        EXPECT_EQ(ModulesTable[0].InstalledVersion, (TModuleVersion{1, 0, 0, 0}));
    }
}

// Over HTTPS with the certificate checked against the test's authority: a
// set-up that the list's digest does not vouch for is not run, a transfer
// that goes quiet fails once the stall time (shortened here) has passed,
// and a set-up that ends well but installs nothing says so.
TEST_F(ModuleDownload, OverHttpsDigestStallAndAnEmptySetUpEachSayWhatHappened) {
    ASSERT_FALSE(HttpsBase.empty()) << Tls->Failure;
    AllowLoopbackHttpSetups = false;
    // With one second the quiet transfer fails quickly; TearDown puts the normal value back.
    InternetSettings().StallSeconds = 1;
    const std::string title = ModulesTable[0].Title;
    const struct {
        const char* Name;
        std::string Served, Path, Digest;
        bool Installed;
        std::string Message;
        bool SetupRan;
    } cases[] = {
        {"digest differs", SetupScript(0), "/MODULE_HDDsetup", std::string(64, '0'), true,
         "The downloaded setup file does not match the update list.", false},
        {"quiet after 3 KB", "", "/quiet", "", true, "InternetReadFile: Timeout was reached(28)\r\nSize: 3072", false},
        {"nothing installed", "#!/bin/sh\necho ran > \"$QN_SETUP_RECORD\"\nexit 0\n", "/MODULE_HDDsetup", "", false,
         "Setup finished, but the " + title + " module was not found.", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        qntest::Settle();
        fs::remove(Work.File("setup-record"));
        // Deleting the library and reading the table again makes the module count as missing.
        // Another tab is then chosen, because a click on the selected tab does nothing, and the
        // click on tab 0 further down would not show the new state.
        if (!c.Installed) {
            fs::remove(Work.File("diskmere.so"));
            ReadInstalledModules(true, Work.File("kestrune"));
            ASSERT_FALSE(ModulesTable[0].Installed);
            ClickTab(1);  // the tab shows its new state when chosen again
        }
        if (!c.Served.empty()) WriteText(Served->File("MODULE_HDDsetup"), c.Served);
        Offer(HttpsBase + c.Path, c.Digest);
        ClickTab(0);
        if (c.Installed) {
            // Install clicks tab 0 once more, which has no effect on a tab that is already
            // selected.
            ASSERT_NE(Install(), nullptr);
        } else {
            auto* offer = dynamic_cast<TfrModuleNotInstalled*>(Main->CurrentFrame);
            ASSERT_NE(offer, nullptr);
            offer->btnYes->Click();
            ASSERT_EQ(Main->FrameKind, fkModuleDownload);
        }
        ASSERT_TRUE(PumpUntil([&] { return Ended(); }));
        Application()->ProcessMessages();
        ASSERT_EQ(Shown().size(), 1u);
        // The whole text is compared here, not only its start. For the quiet transfer it includes
        // the size received, 3 KB or 3 * 1024 = 3072 bytes.
        EXPECT_EQ(Shown()[0].Text, c.Message);
        EXPECT_EQ(Shown()[0].Flags, MB_ICONERROR);
        EXPECT_EQ(fs::exists(Work.File("setup-record")), c.SetupRan);
        EXPECT_TRUE(Main->DownloadFrames.empty());
        EXPECT_TRUE(TempEntries().empty());
    }
}

TEST_F(ModuleDownload, AnUnwritableTemporaryFolderShowsItsError) {
    // A folder so deep that no name fits below it, which stops root too.
    std::string deep = Temp.Path();
    // Each round adds a slash and up to 200 characters, and the loop ends with a length from 4080
    // to 4085. At 4000, for example, 84 characters and the slash give 4085. That is still below
    // the Linux limit of 4096 bytes for a path, so the folder itself can be made, but a name below
    // it no longer fits.
    while (deep.size() < 4080) {
        deep += "/" + std::string(std::min<size_t>(200, 4084 - deep.size()), 'd');
        ASSERT_TRUE(fs::create_directory(deep));
    }
    setenv("TMPDIR", deep.c_str(), 1);
    // Remembering the length limits the search at the end to requests made from here on. None may
    // appear, because the folder has to exist before anything is fetched.
    const size_t logged = ServerLog().size();
    Install();
    ASSERT_TRUE(PumpUntil([&] { return Ended(); }));
    ASSERT_EQ(Shown().size(), 1u);
    EXPECT_EQ(Shown()[0].Text.rfind("Cannot create a folder in " + deep + "/: File name too long", 0), 0u)
        << Shown()[0].Text;
    EXPECT_EQ(Main->FrameKind, fkNewVersion);
    EXPECT_EQ(ServerLog().find("MODULE_HDDsetup?unique=", logged), std::string::npos);
}

TEST_F(ModuleDownload, CancelAsksAndOnlyYesEndsTheDownload) {
    Offer(Base + "/stall");
    TfrModuleDownload* frame = Install();
    ASSERT_NE(frame, nullptr);
    // Waiting for the first bytes makes sure that Cancel meets a running transfer and not one that
    // is still connecting.
    ASSERT_TRUE(PumpUntil([&] { return frame->ProgressBar->GetAreaMax() > 0; }));
    EXPECT_EQ(frame->ProgressBar->GetMax(), 1000000);

    qntest::Boxes().Answers = {IDNO};
    frame->btnCancel->Click();
    ASSERT_EQ(Shown().size(), 1u);
    EXPECT_EQ(Shown()[0].Text, "Cancel download?");
    EXPECT_EQ(Shown()[0].Flags, uint32_t(MB_YESNO | MB_ICONQUESTION));
    // After No the transfer must go on. A count rising above this value proves it, which an
    // unchanged frame alone would not.
    const int64_t before = frame->ProgressBar->GetAreaMax();
    ASSERT_TRUE(PumpUntil([&] { return frame->ProgressBar->GetAreaMax() > before; }));  // still coming
    EXPECT_EQ(Main->FrameKind, fkModuleDownload);

    // The box answers Yes this time, and the tab returns to its offer after one run of the queue.
    qntest::Boxes().Answers = {IDYES};
    frame->btnCancel->Click();
    Application()->ProcessMessages();
    EXPECT_EQ(Main->FrameKind, fkNewVersion);
    EXPECT_TRUE(TempEntries().empty());
    // The server notes when its client has gone. This shows that the connection itself was closed
    // and not merely the frame.
    EXPECT_TRUE(PumpUntil([&] { return ServerLog().find("stall: client gone") != std::string::npos; }));
}

TEST_F(ModuleDownload, TheLayoutKeepsMarginsOf16PixelsAt96Ppi) {
    TfrModuleDownload* frame = Install();
    ASSERT_NE(frame, nullptr);
    // All positions are worked out from the client size, so the check holds for any size of the
    // form. The bar's width of w - 32, for instance, leaves 16 pixels on either side.
    const int32_t w = frame->GetClientWidth(), h = frame->GetClientHeight();
    TTwButton* cancel = frame->btnCancel;
    EXPECT_EQ(cancel->GetLeft() + cancel->GetWidth(), w - 16);
    EXPECT_EQ(cancel->GetTop() + cancel->GetHeight(), h - 16);
    EXPECT_EQ(frame->ProgressBar->GetLeft(), 16);
    EXPECT_EQ(frame->ProgressBar->GetWidth(), w - 32);
    EXPECT_EQ(frame->ProgressBar->GetTop() + frame->ProgressBar->GetHeight(), cancel->GetTop() - 16);
    EXPECT_EQ(frame->TimeLabel->GetLeft(), 16);
    EXPECT_EQ(frame->TimeLabel->GetTop(), cancel->GetTop());
    EXPECT_EQ(cancel->Hint, "Cancel download of recovery module.");
}

// Progress on the virtual clock: the time text waits 8,000 ms and counts
// whole minutes, also past an hour.
TEST_F(SetupDownload, RemainingTimeInTheFrameAndTheDialog) {
    struct TRow {
        uint32_t Elapsed;
        int64_t Received, Total;
        const char* Dialog;
        const char* Frame;
    };
    // The estimate scales the time used by what is left: 500 of 1000 bytes in 61 minutes leaves
    // another 61, and 1 of 1,000,000 in one minute leaves 999,999. Half received after 9 seconds
    // leaves 9 more, which is less than a minute. At exactly 8000 ms the text still says
    // Calculating, so the wait has to be exceeded.
    const TRow rows[] = {
        {5000, 100, 1000, "Calculating...", "Estimated Time Left: Calculating..."},
        {8000, 100, 1000, "Calculating...", "Estimated Time Left: Calculating..."},
        {9000, 500, 1000, "less than a minute remaining...", "Estimated Time Left: less than one minute remaining..."},
        {61 * 60000, 500, 1000, "61 min. remaining...", "Estimated Time Left: 61 min. remaining..."},
        {60000, 1, 1000000, "999999 min. remaining...", "Estimated Time Left: 999999 min. remaining..."},
    };
    auto owner = std::make_unique<TForm>(nullptr);
    for (const TRow& r : rows) {
        SCOPED_TRACE(r.Elapsed);
        auto dialog = std::make_unique<TfmDownloadProgres>(nullptr);
        auto* frame = new TfrModuleDownload(owner.get());
        // No transfer runs here, so the start time is set by hand. Both get the same tick and must
        // therefore reach the same estimate.
        dialog->StartTick = frame->StartTick = qntest::Clock().Now();
        qntest::Clock().Advance(r.Elapsed);
        dialog->DownloadProgress(r.Received, r.Total);
        frame->DownloadProgress(r.Received, r.Total);
        EXPECT_EQ(dialog->lblTime->GetCaption(), r.Dialog);
        EXPECT_EQ(frame->TimeLabel->GetCaption(), r.Frame);
        for (TTwAreaSelector* bar : {dialog->ProgressBar, frame->ProgressBar}) {
            EXPECT_EQ(bar->GetMax(), r.Total);
            EXPECT_EQ(bar->GetAreaMax(), r.Received);
        }
        // The form owns the frame, but it is freed here so that it ends with its row.
        delete frame;
    }
}

// The self-update with a fake updater in a launcher folder of the test's.
class SelfUpdate : public SetupDownload {
protected:
    void SetUp() override {
        SetupDownload::SetUp();
        WriteText(Served->File("qnupdstp-source"), "#!/bin/sh\nexit 0\n");
        // -1 means that ExitProcess was not called; a successful hand-over calls it with 0.
        Ended = -1;
        // ExitProcess is a plain function pointer, so the lambda may capture nothing, which is why
        // Ended is static. Replacing it keeps a successful self-update from ending the test
        // program.
        InnoUpdater::ExitProcess = [](int Code) { Ended = Code; };
    }
    void TearDown() override {
        SetupDownload::TearDown();
        InnoUpdater::ExitProcess = SavedExit;
    }
    // Puts a script named qnupd into the launcher folder that writes its first two arguments, one
    // per line, to a file the tests can read.
    void FakeUpdater() {
        WriteText(Work.File("qnupd"), "#!/bin/sh\nprintf '%s\\n' \"$1\" \"$2\" > \"" + Work.File("updater-args") + "\"\n",
                  fs::perms::owner_all);
    }
    // The default for From is evaluated at each call, so it uses the address that Base holds when
    // the test runs.
    bool Run(const std::string& Path, const std::string& Digest = std::string(), const std::string& From = Base) {
        return InnoUpdater::RunSelfUpdate(From + Path, Digest, "Downloading Quillonade\u2122 Client\r\nversion 6.0.0.0",
                                          "TarnwellQuillonadeVeskClient5Mutex", Work.File("kestrune"));
    }
    static inline int Ended = -1;
    // Initialised when the fixture is constructed, which is before SetUp replaces the pointer, so
    // it holds the real function for TearDown.
    void (*SavedExit)(int) = InnoUpdater::ExitProcess;
};

TEST_F(SelfUpdate, TheUpdaterGetsTheLockNameAndTheSetUpCommandLine) {
    FakeUpdater();
    EXPECT_TRUE(Run("/qnupdstp-source"));
    EXPECT_EQ(Ended, 0);
    // The updater is a process of its own and may write its file after RunSelfUpdate has returned.
    ASSERT_TRUE(PumpUntil([&] { return !ReadAll(Work.File("updater-args")).empty(); }));
    const std::string args = ReadAll(Work.File("updater-args"));
    std::smatch m;
    // The folder's name is not known in advance, so the path of the download is captured and used
    // for the checks below. After a success the file stays in place, as the updater still has to
    // run it.
    ASSERT_TRUE(std::regex_match(args, m, std::regex("TarnwellQuillonadeVeskClient5Mutex\n(.*/qnupdstp) /SP- /SILENT /NOCANCEL\n")))
        << args;
    // The whole download, ready to run, in a private folder.
    EXPECT_EQ(ReadAll(m[1]), "#!/bin/sh\nexit 0\n");
    EXPECT_EQ(fs::status(m[1].str()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(fs::path(m[1].str()).parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(std::regex_search(ServerLog(), std::regex("GET /qnupdstp-source\\?unique=[0-9A-F]{8} HTTP")));
    EXPECT_TRUE(Shown().empty());
}

TEST_F(SelfUpdate, FailuresDeleteTheFileAndAnswerFalse) {
    struct TCase {
        const char* Name;
        const char* Path;
        bool Updater, PlainHttpAllowed;
        std::string Message;
    };
    const TCase cases[] = {
        {"no updater", "/qnupdstp-source", false, true, "Cannot execute downloaded setup file."},
        {"not found", "/missing", true, true, "InternetOpenUrl: Not Found(404)"},
        {"plain http", "/qnupdstp-source", true, false, "Setup files are downloaded over HTTPS only; refused address: "},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        qntest::Settle();
        // Removes the updater of the row before; the first row depends on there being none.
        fs::remove(Work.File("qnupd"));
        if (c.Updater) FakeUpdater();
        AllowLoopbackHttpSetups = c.PlainHttpAllowed;
        EXPECT_FALSE(Run(c.Path));
        // Ended is not reset between the rows, because none of them may call ExitProcess.
        EXPECT_EQ(Ended, -1);
        ASSERT_EQ(Shown().size(), 1u);
        EXPECT_EQ(Shown()[0].Text.rfind(c.Message, 0), 0u) << Shown()[0].Text;
        EXPECT_EQ(Shown()[0].Caption, "Error");
        EXPECT_EQ(Shown()[0].Flags, MB_ICONERROR);
        EXPECT_TRUE(TempEntries().empty());
        EXPECT_FALSE(fs::exists(Work.File("updater-args")));
    }
}

// The launcher's own set-up is checked against the list's digest before the
// updater gets it: over HTTPS, a zero digest is refused and nothing runs; the
// file's own digest (either case) hands it on.
TEST_F(SelfUpdate, OverHttpsOnlyASetUpWithTheListedDigestIsHandedOn) {
    ASSERT_FALSE(HttpsBase.empty()) << Tls->Failure;
    AllowLoopbackHttpSetups = false;
    FakeUpdater();
    // The first 64 characters of the output are the digest, in lower case. The copy below turns
    // the letters a to f into capitals to test the other spelling.
    const std::string sha = qntest::Run("sha256sum " + qntest::ShellQuote(Served->File("qnupdstp-source"))).Output.substr(0, 64);
    std::string upper = sha;
    // toupper takes values of unsigned char; a negative char passed directly would be undefined
    // behaviour.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const struct {
        const char* Name;
        std::string Digest;
        bool Runs;
    } cases[] = {{"zeros", std::string(64, '0'), false}, {"another file's", std::string(63, 'a') + "b", false},
                 {"its own", sha, true}, {"its own, upper case", upper, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        qntest::Settle();
        fs::remove(Work.File("updater-args"));
        // A row that hands the file on leaves 0 here, which would make the next one look as if it
        // had run too.
        Ended = -1;
        EXPECT_EQ(Run("/qnupdstp-source", c.Digest, HttpsBase), c.Runs);
        if (c.Runs) {
            EXPECT_EQ(Ended, 0);
            // The wait also keeps this row's updater from writing its file after the next row has
            // deleted it.
            EXPECT_TRUE(PumpUntil([&] { return !ReadAll(Work.File("updater-args")).empty(); }));
            EXPECT_TRUE(Shown().empty());
        } else {
            EXPECT_EQ(Ended, -1);
            ASSERT_EQ(Shown().size(), 1u);
            EXPECT_EQ(Shown()[0].Text, "The downloaded setup file does not match the update list.");
            EXPECT_EQ(Shown()[0].Caption, "Error");
            // The updater never saw it, and the file is gone.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            // The pause above gives an updater started by mistake time to leave its record;
            // without it the check could pass too early.
            EXPECT_FALSE(fs::exists(Work.File("updater-args")));
            EXPECT_TRUE(TempEntries().empty());
        }
    }
}

TEST_F(SelfUpdate, CancelWhileDownloadingAsksFirst) {
    auto dialog = std::make_unique<TfmDownloadProgres>(nullptr);
    TfmDownloadProgres* d = dialog.get();
    // Cancel pressed at the first progress (answered No), then at a later
    // one (answered Yes).
    int presses = 0;
    // This takes the place of the dialog's own progress handler, so it has to pass the numbers on
    // to DownloadProgress itself. It presses Cancel from inside the handler, while Execute is
    // still at work.
    d->HttpDownload.OnProgress = [d, &presses](int64_t Received, int64_t Total) {
        d->DownloadProgress(Received, Total);
        // With no press yet, the first call presses and gets No. After one press it waits until
        // Received has reached 5, then presses again and gets Yes. After two it does nothing more.
        if (presses == 2 || (presses == 1 && Received < 5)) return;
        qntest::Boxes().Answers = {presses == 0 ? IDNO : IDYES};
        // Counted before the click, so a progress call arriving while the question is open already
        // sees the new number and does not press again.
        ++presses;
        d->btnCancel->Click();
    };
    const std::string file = Temp.File("qnupdstp");
    EXPECT_FALSE(d->Execute(Base + "/stall", file, "title"));
    EXPECT_EQ(d->lblTitle->GetCaption(), "title");
    EXPECT_EQ(presses, 2);
    ASSERT_EQ(Shown().size(), 2u);
    for (const TBoxRequest& box : Shown()) {
        EXPECT_EQ(box.Text, "Cancel download?");
        EXPECT_EQ(box.Caption, "Confirmation");
        EXPECT_EQ(box.Flags, uint32_t(MB_YESNO | MB_ICONQUESTION));
    }
    // The handler refers to a local variable of this test, so the transfer must be over before the
    // test returns.
    EXPECT_FALSE(d->HttpDownload.IsBusy());
    EXPECT_TRUE(PumpUntil([&] { return ServerLog().find("stall: client gone") != std::string::npos; }));
}

// qnupd runs its set-up only once the lock's holder has gone, and ends with
// the set-up's exit code.
TEST(Updater, RunsTheSetUpOnceTheLockIsFree) {
    qntest::TempDir dir;
    // The process id in the name keeps two test programs running at the same time from sharing one
    // lock.
    const std::string name = "QnUpdaterTest" + std::to_string(getpid());
    auto held = std::make_unique<TSingleInstance>(name);
    ASSERT_FALSE(held->AlreadyExists());
    const std::string marker = dir.File("ran");
    pid_t pid = -1;
    {
        // The third argument is a complete command line. The quotes inside it keep the shell
        // script together as the single argument after -c, and its exit code 3 is one that qnupd
        // must pass on.
        const std::vector<std::string> args = {QN_QNUPD, name, "/bin/sh -c \"echo ran > " + marker + "; exit 3\""};
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // The argument list was built before the fork, so the child has nothing left to do but
        // replace itself with the updater.
        pid = fork();
        if (pid == 0) {
            // execv returns only if it fails. _exit then ends the child without running the test
            // program's exit handlers or writing its buffered output a second time.
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ASSERT_GT(pid, 0);
    // Half a second is time enough for an updater that ignored the lock to have written the
    // marker.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(fs::exists(marker));
    // Destroying the object frees the lock, which is what the updater has been waiting for.
    held.reset();
    int status = 0;
    // With WNOHANG waitpid answers 0 while the child is running, so the loop waits ten seconds at
    // most and a stuck updater cannot block the tests. On a time-out status is still 0, which
    // reads as exit code 0 and fails the comparison with 3.
    for (int i = 0; i < 1000 && waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_TRUE(fs::exists(marker));
}

}  // namespace

namespace {

// The version button on the virtual clock, fed by a check state the test sets.
class VersionButton : public ::testing::Test {
protected:
    void SetUp() override {
        qntest::RestoreTestServices();
        qntest::Settle();
        Previous = SetShellOpenHandler([this](const std::string& Target) {
            Opened.push_back(Target);
            return true;
        });
        Host->SetBounds(0, 0, 900, 640);
        Main = new TfrMain(Host.get());
        Main->SetParent(Host.get());
        Main->SetAlign(alClient);
        // The lambda reads State at each call, so a test can change the answer between two ticks
        // of the timer.
        Main->VersionCheck = [this] { return State; };
        Host->Show();
    }
    void TearDown() override {
        // The main frame goes before the shell handler is put back. The handler refers to this
        // fixture, so it must be replaced before the fixture ends.
        Host.reset();
        SetShellOpenHandler(Previous);
    }
    TVersionCheckState State;
    std::vector<std::string> Opened;
    TShellOpenHandler Previous;
    std::unique_ptr<TForm> Host = std::make_unique<TForm>(nullptr);
    TfrMain* Main = nullptr;
};

TEST_F(VersionButton, WaitsForTheCheckThenShowsUpToDate) {
    TTwSpeedButton* b = Main->btnVersion;
    EXPECT_EQ(b->GetCaption(), "v " + GetAppVersion());
    EXPECT_EQ(Main->VersionTimer->GetInterval(), 1350u);
    // Three full intervals pass without a finished check, and neither caption, picture nor enabled
    // state may change.
    qntest::Clock().Advance(1350 * 3);
    EXPECT_EQ(b->GetCaption(), "v " + GetAppVersion());  // nothing before the check finished
    EXPECT_EQ(b->GetImageIndex(), -1);
    EXPECT_TRUE(b->GetEnabled());

    State = {true, true, "v 5.1.7", "https://example.test/setup"};
    // The answer is picked up by the timer and not at once: after 1349 ms the button is unchanged,
    // and the next millisecond completes the interval of 1350.
    qntest::Clock().Advance(1349);
    EXPECT_TRUE(b->GetEnabled());
    qntest::Clock().Advance(1);
    EXPECT_FALSE(b->GetEnabled());
    EXPECT_EQ(b->GetImageIndex(), 5);
    EXPECT_EQ(b->GetCaption(), "v 5.1.7");
    EXPECT_EQ(b->Hint, "Your software is up to date.");
    EXPECT_FALSE(Main->VersionTimer->GetEnabled());
    // Called directly because the button is disabled. State holds an address, yet nothing may open
    // when the software is up to date.
    Main->VersionClick();
    EXPECT_TRUE(Opened.empty());
}

TEST_F(VersionButton, BlinksWhileAnUpdateIsAvailableAndOpensItsSetUp) {
    TTwSpeedButton* b = Main->btnVersion;
    Main->VersionClick();  // no answer yet, nothing to open
    EXPECT_TRUE(Opened.empty());
    State = {true, false, "v 5.1.7", "https://example.test/setup"};
    const struct {
        int32_t Image;
        const char* Caption;
    } blink[] = {{7, ""}, {6, "v 5.1.7"}, {7, ""}, {6, "v 5.1.7"}};
    // The picture drawn on the button: an orange arrow (6), a pale
    // one (7); the pixel of the button with the most red.
    const auto reddest = [&] {
        qntest::Settle();
        TGrabbedImage grab = GrabControl(Main);
        uint32_t best = 0;
        // Starting at -1 lets a grey pixel, whose difference is 0, become the first best value.
        int bestRed = -1;
        for (int32_t y = b->GetTop(); y < b->GetTop() + b->GetHeight(); ++y)
            for (int32_t x = b->GetLeft(); x < b->GetLeft() + b->GetWidth(); ++x) {
                const uint32_t p = grab.Pixel(x, y) & 0xFFFFFF;  // 0xRRGGBB
                // Red minus blue finds the orange where red alone would not do: the grey 0xCFCFCF
                // gives 0, while 0xD86A10 gives 0xD8 - 0x10 = 216 - 16 = 200.
                const int red = int(p >> 16) - int(p & 0xFF);
                if (red > bestRed) bestRed = red, best = p;
            }
        return best;
    };
    std::vector<uint32_t> pictures;
    for (const auto& step : blink) {
        // One interval per step, so each pass sees exactly one tick. Picture 7 comes without a
        // caption and picture 6 with the version, and the button stays enabled throughout.
        qntest::Clock().Advance(1350);
        EXPECT_EQ(b->GetImageIndex(), step.Image);
        EXPECT_EQ(b->GetCaption(), step.Caption);
        EXPECT_EQ(b->Hint, "Update available.");
        EXPECT_TRUE(b->GetEnabled());
        pictures.push_back(reddest());
    }
    // Steps two ticks apart show the same picture, so the pixel found must be equal; neighbouring
    // steps must differ.
    EXPECT_EQ(pictures[0], pictures[2]);
    EXPECT_EQ(pictures[1], pictures[3]);
    EXPECT_EQ(pictures[1], 0xD86A10u);  // picture 6's orange
    EXPECT_NE(pictures[0], pictures[1]);
    EXPECT_NE(pictures[0], 0xCFCFCFu);  // picture 7 is drawn too
    b->Click();
    EXPECT_EQ(Opened, (std::vector<std::string>{"https://example.test/setup"}));
}

}  // namespace
