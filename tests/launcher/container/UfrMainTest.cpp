/*
 * Tests how the launcher's main frame picks, keeps, hides and releases the frame behind each tab,
 * with a small test library loaded as the module. One fixture copies the global module table so
 * that tests may edit it; a second adds a temporary launcher folder and a shown form around the
 * main frame. A test normally clicks a tab, lets the queue run, then reads the frame's public
 * state and the log that the library writes. The table has to be changed before the click that
 * depends on it. Captions, artwork, stored settings, sounds, links and drawing are checked too.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "launcher/LauncherModules.h"
#include "launcher/LauncherSettings.h"
#include "launcher/UdmResources.h"
#include "launcher/UfrMain.h"
#include "platform/Environment.h"
#include "platform/IniFiles.h"
#include "platform/Modules.h"
#include "platform/Registry.h"
#include "platform/Shell.h"
#include "support/TestSupport.h"
#include "ui/Dialogs.h"
#include "ui/Grab.h"

using namespace kestrune;

namespace {

// A file that cannot be opened gives an empty string, so a log that does not exist yet simply
// counts as having no entries.
std::string ReadText(const std::string& Name) {
    std::ifstream f(Name);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The search resumes one character after each match, so overlapping matches count: "aa" is found
// twice in "aaa". It looks for a substring, not for a whole line.
int Count(const std::string& Text, const std::string& Line) {
    int n = 0;
    for (size_t at = Text.find(Line); at != std::string::npos; at = Text.find(Line, at + 1)) ++n;
    return n;
}

// A loopback port that takes connections and never answers: a module
// download from it keeps running while a test looks at the frames.
class SilentPort {
public:
    // The zeroed address asks for port 0, which makes the system choose a free one. No accept is
    // needed, because the kernel completes connections into the listen backlog by itself. FPort
    // stays 0 if one of the three calls fails.
    SilentPort() {
        FSocket = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        // The order counts: the socket has a port to report only after bind, and clients are
        // refused until listen. getsockname writes the chosen port back into address in network
        // byte order.
        if (bind(FSocket, reinterpret_cast<sockaddr*>(&address), size) == 0 && listen(FSocket, 8) == 0 &&
            getsockname(FSocket, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            FPort = ntohs(address.sin_port);
    }
    ~SilentPort() { close(FSocket); }
    // The scheme is https although no TLS is spoken here; the client's handshake waits for a reply
    // that is not sent.
    std::string Url() const { return "https://127.0.0.1:" + std::to_string(FPort) + "/diskmere-setup"; }

private:
    int FSocket = -1;
    uint16_t FPort = 0;
};

// The module table saved and restored around each test.
class ModuleTableSaved : public ::testing::Test {
protected:
    void SetUp() override {
        Saved = ModulesTable;
        SavedCurrent = LauncherVersionCurrent;
    }
    void TearDown() override {
        ModulesTable = Saved;
        LauncherVersionCurrent = SavedCurrent;
    }
    std::array<TModuleInfo, ModulesCount> Saved;
    bool SavedCurrent = false;
};

using FrameChoice = ModuleTableSaved;

TEST_F(FrameChoice, KindFollowsInstallationVersionsAndDownloads) {
    // A kept download decides the kind before anything else: both rows with DownloadKept expect
    // fkDownloadInProgress, one with the module installed and one without.
    const struct {
        bool Installed, SameVersion, Current, Keep, HasURL, DownloadKept;
        TFrameKind Kind;
    } cases[] = {
        {true, true, true, false, true, false, fkModule},
        {true, false, true, false, true, false, fkNewVersion},
        {true, false, false, false, true, false, fkModule},       // upgrades are not offered
        {true, false, true, true, true, false, fkModule},         // the old version was asked for
        {true, true, false, false, false, true, fkDownloadInProgress},
        {false, true, true, false, true, false, fkNotInstalled},
        {false, true, true, false, false, false, fkNotAvailable},
        {false, true, false, false, false, true, fkDownloadInProgress},
    };
    for (const auto& c : cases) {
        TModuleInfo& m = ModulesTable[0];
        m.Installed = c.Installed;
        m.InstalledVersion = {1, 0, 0, 7};
        m.AvailableVersion = c.SameVersion ? TModuleVersion{1, 0, 0, 9} : TModuleVersion{1, 0, 1, 0};
        m.DownloadURL = c.HasURL ? "https://example.invalid/setup" : "";
        LauncherVersionCurrent = c.Current;
        // A failure prints the six flags as digits in field order, so 101010 points to the row
        // that expects fkNewVersion.
        EXPECT_EQ(ChooseFrameKind(0, c.DownloadKept, c.Keep), c.Kind)
            << c.Installed << c.SameVersion << c.Current << c.Keep << c.HasURL << c.DownloadKept;
    }
}

TEST_F(FrameChoice, LogoFramesShowTheirTexts) {
    std::unique_ptr<TForm> host = std::make_unique<TForm>(nullptr);
    ModulesTable[0].AvailableVersion = {2, 0, 0, 0};
    // The labels are read after StartModule because their text depends on the index passed to it.
    // The host form owns the frames, so the lambda deletes nothing.
    auto text = [&](TfrBaseWithLogo* Frame, int32_t Index) {
        Frame->SetParent(host.get());
        Frame->SetBounds(0, 0, 600, 400);
        EXPECT_TRUE(Frame->StartModule(Index));
        EXPECT_EQ(Frame->ModuleIndex, Index);
        return std::pair{Frame->TextLabel->GetCaption(), Frame->PromptLabel->GetCaption()};
    };
    EXPECT_EQ(text(new TfrNewVersion(host.get()), 0),
              (std::pair<std::string, std::string>{
                  "A newer version of the PC Partition Recovery module is available (version 2.0.0).",
                  "Would you like to download and install this free upgrade now?"}));
    EXPECT_EQ(text(new TfrModuleNotAvailable(host.get()), 5).first,
              "Mac Partition Recovery module is not available for download at this moment.");
    // The suggested replacement depends on the module: index 1 names one other module, index 4
    // names two.
    EXPECT_EQ(text(new TfrModuleNotAvailable(host.get()), 1).second, "You can try Volume Recover to recover your files.");
    EXPECT_EQ(text(new TfrModuleNotAvailable(host.get()), 4).second,
              "You can try Volume Recover or Undelete to recover your files.");
    EXPECT_EQ(text(new TfrModuleNotInstalled(host.get()), 3),
              (std::pair<std::string, std::string>{"Email Recovery module is not installed.",
                                                   "Would you like to download and install this module now?"}));
    EXPECT_EQ(text(new TfrDownloadInProgress(host.get()), 4).first,
              "Module Photo Recovery comes with another module you are downloading right now.");
    auto* upgrade = new TfrNewVersion(host.get());
    text(upgrade, 0);
    EXPECT_EQ(upgrade->btnYes->GetCaption(), "Yes, Install.");
    EXPECT_EQ(upgrade->btnNo->GetCaption(), "No. Not this time.");
    // This is the gap between the buttons, from the right edge of Yes to the left edge of No.
    EXPECT_EQ(upgrade->btnNo->GetLeft() - upgrade->btnYes->GetLeft() - upgrade->btnYes->GetWidth(), 20);
    EXPECT_EQ(upgrade->LogoImage->GetWidth(), 64);  // one cell of the logo strip
}

TEST(LauncherResources, StylesListsAndLogosComeFromTheArtwork) {
    TdmResources* dm = dmResources();
    ASSERT_EQ(dmResources(), dm);
    EXPECT_EQ(dm->ButtonStyle->GetFacesCount(), 7);
    EXPECT_EQ(dm->ButtonsBoldStyle->GetFacesCount(), 7);
    // Masking with fsBold lets other style bits be set without failing the check.
    EXPECT_EQ(dm->ButtonsBoldStyle->GetFontNormal().Style & fsBold, fsBold);
    EXPECT_EQ(dm->ButtonsBoldStyle->GetFontNormal().Color, clWhite);
    EXPECT_EQ(dm->ProgressBarStyle->GetFacesCount(), 2);
    for (TImageList* list : {dm->ButtonsImages, dm->ButtonsImagesHot, dm->ButtonsImagesDisabled}) {
        EXPECT_EQ(list->GetWidth(), 29);
        EXPECT_EQ(list->GetHeight(), 29);
        EXPECT_EQ(list->GetCount(), 3);
    }
    EXPECT_EQ(dm->ButtonStyle->GetImages(), dm->ButtonsImages);
    EXPECT_EQ(dm->PicClipBigLogos->GetCols(), 8);
    EXPECT_EQ(dm->PicClipBigLogos->GetCellWidth(), 64);
    // Every module's logo is a cell of its own.
    for (const TModuleInfo& m : ModulesTable) EXPECT_NE(dm->PicClipBigLogos->GetGraphicCell(m.LogoIndex), nullptr);
}

// The test module as MODULE_HDD in a temporary launcher folder, under a
// host form filled by the main frame.
class MainFrame : public ModuleTableSaved {
protected:
    // Library and ini file must be in place before ReadInstalledModules looks for them. The log
    // variable and the box service are set before a tab can be clicked, so that the first library
    // load is logged and no real box appears.
    void SetUp() override {
        ModuleTableSaved::SetUp();
        std::filesystem::copy_file(QN_TESTMODULE, Dir.File("diskmere.so"));
        TMemIniFile ini(Dir.File("kestrune.ini"));
        ini.SetText("[MODULE_HDD]\nINSTALLED=1\nFILENAME=diskmere.so\n");
        ASSERT_TRUE(ini.UpdateFile());
        ReadInstalledModules(true, Dir.File("kestrune"));
        ASSERT_TRUE(ModulesTable[0].Installed);
        LogName = Dir.File("module.log");
        setenv("QN_TESTMODULE_LOG", LogName.c_str(), 1);
        SetMessageBoxService(Boxes);
        Host->SetBounds(0, 0, 900, 640);
        Main = new TfrMain(Host.get());
        Main->SetParent(Host.get());
        Main->SetAlign(alClient);
        Main->IniFileName = Dir.File("kestrune.ini");
        Host->Show();
    }
    // The form goes first, and the main frame with it, while the log variable, the box service and
    // the edited table are still in force. The queue then runs once to deal with messages left
    // behind, and only after that are the shared settings put back.
    void TearDown() override {
        Host.reset();
        Application()->ProcessMessages();
        SetMessageBoxService(nullptr);
        unsetenv("QN_TESTMODULE_LOG");
        ModuleTableSaved::TearDown();
    }
    // Tags count from 1, so index 4 clicks the button with tag 5. The queue runs afterwards, which
    // lets callers check the finished switch.
    void ClickTab(int32_t Index) {
        for (TTwButton* tab : Main->TabButtons)
            if (tab->Tag == Index + 1) tab->Click();
        Application()->ProcessMessages();
    }
    TTwButton* Tab(int32_t Index) {
        for (TTwButton* tab : Main->TabButtons)
            if (tab->Tag == Index + 1) return tab;
        return nullptr;
    }
    // Answers null when the current frame is no module container, for example while an upgrade is
    // on offer, so tests assert the result before using it.
    TQnModuleContainer* Shown() {
        auto* frame = dynamic_cast<TfrModuleContainer*>(Main->CurrentFrame);
        return frame ? frame->GetContainer() : nullptr;
    }
    // The cast is unchecked: F has to match the signature of the exported function, and a name the
    // library does not export gives a null pointer that crashes when called.
    template <typename F>
    F Export(TQnModuleContainer* C, const char* Name) {
        return reinterpret_cast<F>(GetProcAddress(C->GetLibraryHandle(), Name));
    }
    // The form comes from the library itself, looked up by the container's window handle.
    // Comparing two answers shows whether the module kept its form or built another.
    TForm* FormOf(TQnModuleContainer* C) { return Export<TForm* (*)(HWND)>(C, "TestForm")(C->GetContainerHandle()); }
    std::string Log() { return ReadText(LogName); }

    // Declared first and therefore destroyed last, so the port is still open while the form and
    // its downloads go away.
    SilentPort Silent;
    qntest::TempDir Dir;
    std::string LogName;
    std::shared_ptr<TScriptedBoxes> Boxes = std::make_shared<TScriptedBoxes>();
    std::unique_ptr<TForm> Host = std::make_unique<TForm>(nullptr);
    // Belongs to Host; the pointer must not be used after TearDown has reset the form.
    TfrMain* Main = nullptr;
};

TEST_F(MainFrame, ModulesStayLoadedBehindOtherTabs) {
    ClickTab(0);
    ASSERT_EQ(Main->FrameKind, fkModule);
    TQnModuleContainer* pc = Shown();
    ASSERT_NE(pc, nullptr);
    TForm* form = FormOf(pc);
    // The style names read the other way round from what one expects: the selected tab carries the
    // normal style and the others the down style.
    EXPECT_EQ(Tab(0)->GetTwStyle(), Main->TwsSubCatNormalStyle);
    for (int32_t other : {1, 2, 3, 4, 5, 6}) EXPECT_EQ(Tab(other)->GetTwStyle(), Main->TwsSubCatDownStyle) << other;

    // The selected tab again: nothing.
    TfrBaseFrame* frame = Main->CurrentFrame;
    ClickTab(0);
    EXPECT_EQ(Main->CurrentFrame, frame);
    EXPECT_EQ(Count(Log(), "initialize"), 1);

    ClickTab(4);  // Photos: the same library in another mode
    EXPECT_EQ(Main->ModuleIndex, 4);
    // ModuleFrames lists the frames waiting behind other tabs. The current frame is not in it, so
    // Photos is missing here and the hidden PC frame is the one entry.
    EXPECT_EQ(Main->ModuleFrames, (std::vector<TfrBaseFrame*>{frame}));
    EXPECT_FALSE(frame->GetVisible());
    ClickTab(0);
    EXPECT_EQ(Main->CurrentFrame, frame);
    EXPECT_EQ(Shown(), pc);
    EXPECT_EQ(FormOf(pc), form);
    // One initialize came from each of the two tabs. Going back to the first tab reused its frame
    // and added none.
    EXPECT_EQ(Count(Log(), "initialize"), 2);
    EXPECT_EQ(Count(Log(), "finalize"), 0);
    EXPECT_EQ(Main->ModuleFrames.size(), 1u);  // Photos waits now
}

TEST_F(MainFrame, ARunningModuleThatRefusesToCloseKeepsItsTab) {
    ClickTab(0);
    TQnModuleContainer* pc = Shown();
    ASSERT_NE(pc, nullptr);
    Export<void (*)(HWND, bool)>(pc, "TestRunning")(pc->GetContainerHandle(), true);
    Export<void (*)(bool)>(pc, "TestRefuseClose")(true);
    TfrBaseFrame* frame = Main->CurrentFrame;
    // A running module is not hidden like an idle one: leaving its tab asks it to close. A refusal
    // must leave the frame, the index and both tab styles as they were.
    ClickTab(4);
    EXPECT_EQ(Main->CurrentFrame, frame);
    EXPECT_EQ(Main->ModuleIndex, 0);
    EXPECT_EQ(Tab(0)->GetTwStyle(), Main->TwsSubCatNormalStyle);
    EXPECT_EQ(Tab(4)->GetTwStyle(), Main->TwsSubCatDownStyle);

    // Allowed to close, the running module goes instead of waiting.
    Export<void (*)(bool)>(pc, "TestRefuseClose")(false);
    ClickTab(4);
    EXPECT_EQ(Main->ModuleIndex, 4);
    EXPECT_TRUE(Main->ModuleFrames.empty());
    EXPECT_EQ(Count(Log(), "finalize"), 1);
}

TEST_F(MainFrame, ASecondTabOfALibraryBeingDownloadedSaysSo) {
    // Entries 0, 4 and 5 are served by the same library, so they are changed together; otherwise
    // the table would describe it as both installed and missing.
    ModulesTable[0].Installed = ModulesTable[4].Installed = ModulesTable[5].Installed = false;
    for (int i : {0, 4, 5}) ModulesTable[i].DownloadURL = Silent.Url();
    ClickTab(0);
    ASSERT_EQ(Main->FrameKind, fkNotInstalled);
    static_cast<TfrModuleNotInstalled*>(Main->CurrentFrame)->btnYes->Click();
    Application()->ProcessMessages();
    ASSERT_EQ(Main->FrameKind, fkModuleDownload);
    TfrBaseFrame* download = Main->CurrentFrame;
    ClickTab(4);
    EXPECT_EQ(Main->FrameKind, fkDownloadInProgress);
    EXPECT_EQ(static_cast<TfrBaseWithLogo*>(Main->CurrentFrame)->TextLabel->GetCaption(),
              "Module Photo Recovery comes with another module you are downloading right now.");
    // Leaving the tab does not end the download. Its frame waits in DownloadFrames, and the next
    // click on the tab brings the same object back.
    EXPECT_EQ(Main->DownloadFrames, (std::vector<TfrBaseFrame*>{download}));
    ClickTab(0);
    EXPECT_EQ(Main->CurrentFrame, download);
    EXPECT_EQ(Main->FrameKind, fkModuleDownload);

    // A failed download shows the tab's state again.
    static_cast<TfrModuleDownload*>(download)->OnFailed(download);
    // The handler was called by hand because a transfer from the silent port would not end soon by
    // itself. Its effect on the tab is checked after the queue has run.
    Application()->ProcessMessages();
    EXPECT_EQ(Main->FrameKind, fkNotInstalled);
    EXPECT_TRUE(Main->DownloadFrames.empty());
}

TEST_F(MainFrame, AnUpgradeUnloadsTheLibraryItReplaces) {
    LauncherVersionCurrent = true;
    for (int i : {0, 4, 5}) {
        ModulesTable[i].AvailableVersion = {2, 0, 0, 0};
        ModulesTable[i].DownloadURL = Silent.Url();
    }
    ClickTab(4);
    ASSERT_EQ(Main->FrameKind, fkNewVersion);
    static_cast<TfrNewVersion*>(Main->CurrentFrame)->btnNo->Click();  // Photos with the installed version
    Application()->ProcessMessages();
    ASSERT_EQ(Main->FrameKind, fkModule);
    ClickTab(0);
    ASSERT_EQ(Main->ModuleFrames.size(), 1u);
    ASSERT_EQ(Main->FrameKind, fkNewVersion);
    // Photos still holds the old library in its waiting frame. Accepting the upgrade on the other
    // tab has to release that frame too, since both use the same file.
    static_cast<TfrNewVersion*>(Main->CurrentFrame)->btnYes->Click();
    Application()->ProcessMessages();
    EXPECT_EQ(Main->FrameKind, fkModuleDownload);
    EXPECT_TRUE(Main->ModuleFrames.empty());
    EXPECT_EQ(Count(Log(), "finalize"), 1);

    // Installed: the tab starts again with the version it has now.
    TfrBaseFrame* download = Main->CurrentFrame;
    static_cast<TfrModuleDownload*>(download)->OnInstalled(download);
    Application()->ProcessMessages();
    EXPECT_EQ(Main->FrameKind, fkModule);
    EXPECT_EQ(Main->ModuleIndex, 0);
    EXPECT_NE(Shown(), nullptr);
    // One initialize is from Photos before the upgrade, the other from the PC tab after it.
    EXPECT_EQ(Count(Log(), "initialize"), 2);
}

TEST_F(MainFrame, ModulesSwitchTabsByClientKind) {
    const struct {
        // Opens is the tab expected once the module on tab From has asked for Kind: kind 6 asked
        // for on tab 0 ends on tab 3. Kind 7 leads to no other tab, so there Opens equals From.
        int32_t From, Kind, Opens;
    } cases[] = {{4, 1, 0}, {0, 2, 2}, {0, 6, 3}, {0, 8, 1}, {0, 9, 4}, {0, 12, 5}, {0, 7, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Kind);
        ClickTab(c.From);
        ASSERT_EQ(Main->FrameKind, fkModule);
        TfrBaseFrame* caller = Main->CurrentFrame;
        TQnModuleContainer* container = Shown();
        // The rows share one window and one log, so the count is taken anew and only the increase
        // is checked.
        const int finalized = Count(Log(), "finalize");
        Export<void (*)(HWND, int32_t)>(container, "TestSwitchModule")(container->GetContainerHandle(), c.Kind);
        Application()->ProcessMessages();
        EXPECT_EQ(Main->ModuleIndex, c.Opens);
        if (c.Kind == 7) {
            EXPECT_EQ(Main->CurrentFrame, caller);
            continue;
        }
        // The caller is released, idle as it is.
        EXPECT_EQ(Count(Log(), "finalize"), finalized + 1);
        // The caller may already be deleted here, so its address is compared but not followed.
        // Frames waiting from earlier rows are allowed.
        EXPECT_TRUE(Main->ModuleFrames.empty() || Main->ModuleFrames.back() != caller);
        EXPECT_FALSE(Main->Switching);
    }
}

TEST_F(MainFrame, AStartTheLibraryRefusesIsReportedOnce) {
    for (int i : {0, 4, 5}) {
        ModulesTable[i].FileName = QN_TESTMODULE_NOFINALIZE;
        ModulesTable[i].AvailableVersion = {2, 0, 0, 0};
    }
    ClickTab(0);  // upgrades are not offered: the same start is not tried again
    ASSERT_EQ(Boxes->Shown.size(), 1u);
    EXPECT_EQ(Boxes->Shown[0].Text, "Cannot start module. Module version is not supported.");
    EXPECT_EQ(Boxes->Shown[0].Flags & MB_ICONERROR, MB_ICONERROR);
    // Nothing is selected after the failed start, although the clicked tab keeps the selected
    // look.
    EXPECT_FALSE(Main->HasSelection);
    EXPECT_EQ(Tab(0)->GetTwStyle(), Main->TwsSubCatNormalStyle);

    // Offered: No on the upgrade starts the old version, which fails, and
    // the upgrade is offered again.
    LauncherVersionCurrent = true;
    ClickTab(4);
    ASSERT_EQ(Main->FrameKind, fkNewVersion);
    static_cast<TfrNewVersion*>(Main->CurrentFrame)->btnNo->Click();
    Application()->ProcessMessages();
    // The list of boxes is not emptied in between: the first is from the PC tab, the second from
    // Photos.
    EXPECT_EQ(Boxes->Shown.size(), 2u);
    EXPECT_EQ(Main->FrameKind, fkNewVersion);
    EXPECT_EQ(Main->ModuleIndex, 4);
    EXPECT_TRUE(Main->HasSelection);
}

TEST_F(MainFrame, RestartWithTheInstalledVersionOnlyFor100And100) {
    LauncherVersionCurrent = true;
    ModulesTable[0].AvailableVersion = {2, 0, 0, 0};
    ClickTab(0);
    ASSERT_EQ(Main->FrameKind, fkNewVersion);
    // Both message parameters must be 100. Each of these two messages has one right and one wrong
    // value, so a test of a single parameter would be caught.
    SendMessage(Main->GetHandle(), WM_RESTART_TAB, 100, 1);
    SendMessage(Main->GetHandle(), WM_RESTART_TAB, 1, 100);
    Application()->ProcessMessages();
    EXPECT_EQ(Main->FrameKind, fkNewVersion);
    SendMessage(Main->GetHandle(), WM_RESTART_TAB, 100, 100);
    Application()->ProcessMessages();
    EXPECT_EQ(Main->FrameKind, fkModule);
    EXPECT_NE(Shown(), nullptr);
    // The wish for the old version lasts for one restart; the flag is down again once the module
    // has started.
    EXPECT_FALSE(Main->KeepOldVersion);
    EXPECT_EQ(Count(Log(), "initialize"), 1);
}

TEST_F(MainFrame, SettingsOfAConnectedModuleAreStoredAndReachTheOthers) {
    // Opening three tabs in turn leaves 4 and 5 waiting and 0 as the current one, the module that
    // will report the connection.
    ClickTab(4);
    ClickTab(5);
    ClickTab(0);
    ASSERT_EQ(Main->ModuleFrames.size(), 2u);
    TConnectionProperties props;
    props.UserName = "alice";
    props.UserEmail = "alice@example.invalid";
    props.Host = "recovery.example.invalid";
    props.Port = 8443;
    props.SavePassword = true;
    props.UserPassword = "secret";
    TQnModuleContainer* pc = Shown();
    EXPECT_TRUE(Export<bool (*)(HWND, TConnectionProperties*)>(pc, "TestNotifyConnected")(pc->GetContainerHandle(), &props));
    // A fresh object read from the ini file, so the values below can only come from what was
    // stored.
    TConnectionProperties back;
    ASSERT_TRUE(ReadConnectionPropertiesIni("USER", back, Main->IniFileName));
    EXPECT_EQ(back.UserName, "alice");
    EXPECT_EQ(back.UserEmail, props.UserEmail);
    EXPECT_EQ(back.Host, props.Host);
    EXPECT_EQ(back.Port, 8443);
    EXPECT_EQ(back.UserPassword, "secret");
    // The two waiting modules heard of it; the caller did not.
    EXPECT_EQ(Count(Log(), "connected alice"), 2);
}

TEST_F(MainFrame, TabsPlayTheNavigationSoundOnceOneIsSet) {
    // A stand-in aplay on PATH records what it was asked to play.
    const std::string bin = Dir.File("bin"), out = Dir.File("aplay.out");
    std::filesystem::create_directory(bin);
    // Each argument goes on a line of its own, which shows exactly how the command was split.
    const std::string script = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" + out + "'\n";
    qntest::WriteFileBytes(bin + "/aplay", std::vector<uint8_t>(script.begin(), script.end()));
    std::filesystem::permissions(bin + "/aplay", std::filesystem::perms::owner_all);
    const std::string path = GetEnvironmentVariable("PATH");
    SetEnvironmentVariable("PATH", bin);
    SetEnvironmentVariable("QN_SOUNDS", "/media/sounds");
    RegistryClear();
    ClickTab(1);  // nothing is set: silent, and looked up again on the next click
    std::string error;
    ASSERT_TRUE(RegistryLoadFromText("[HKEY_CURRENT_USER\\AppEvents\\Schemes\\Apps\\Explorer\\Navigating\\.Current]\n"
                                     "@=\"%QN_SOUNDS%/navigating.wav\"\n",
                                     "test", error))
        << error;
    ClickTab(2);
    // The player is a separate process, so its output is awaited for up to 1000 steps of 10 ms,
    // about ten seconds.
    for (int i = 0; i < 1000 && !std::filesystem::exists(out); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The variables and the registry belong to the whole process, so they are put back for the
    // tests that follow.
    SetEnvironmentVariable("PATH", path);
    DeleteEnvironmentVariable("QN_SOUNDS");
    RegistryClear();
    const auto bytes = qntest::ReadFileBytes(out);
    // The variable in the registry value has been expanded to /media/sounds. The -- ends the
    // options, so a file name starting with a dash would not be read as one.
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "-q\n--\n/media/sounds/navigating.wav\n");
}

TEST_F(MainFrame, LinksOpenTheMakersPagesWithTheProductId) {
    std::vector<std::string> opened;
    // The handler records the address and reports success, so no browser opens during the test.
    TShellOpenHandler before = SetShellOpenHandler([&](const std::string& Target) {
        opened.push_back(Target);
        return true;
    });
    const std::string saved = GetEnvironmentVariable("XDG_CONFIG_HOME");
    // With the configuration folder pointing at the temporary one, a Pid.txt of the user running
    // the tests is not picked up.
    setenv("XDG_CONFIG_HOME", Dir.Path().c_str(), 1);
    Main->btnMyAccount->Click();  // no Pid.txt: nothing appended
    std::filesystem::create_directory(Dir.File("Tarnwell"));
    // Only the first line counts: "A B&1" is used, the line break and the x after it are not. In
    // the query the space becomes %20 and the ampersand %26, which gives A%20B%261.
    qntest::WriteFileBytes(Dir.File("Tarnwell/Pid.txt"), {'A', ' ', 'B', '&', '1', '\r', '\n', 'x'});
    Main->btnMyAccount->Click();
    Main->btnSupportCenter->Click();
    // The chat address goes out without the product id, unlike the other two.
    Main->btnLiveChat->Click();
    // An empty saved value is taken to mean that the variable was not set, so it is removed
    // instead of being set to an empty string.
    if (saved.empty()) unsetenv("XDG_CONFIG_HOME");
    else setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    SetShellOpenHandler(before);
    const TLauncherLinks& links = LauncherLinks();
    EXPECT_EQ(opened, (std::vector<std::string>{links.AccountURL, links.AccountURL + "?pid=A%20B%261",
                                                links.SupportURL + "?pid=A%20B%261", links.LiveChatURL}));
}

// With no desktop opener the address shows in a box, so it can be copied.
TEST_F(MainFrame, ALinkThatCannotBeOpenedShowsItsAddress) {
    TShellOpenHandler before = SetShellOpenHandler([](const std::string&) { return false; });
    Main->btnLiveChat->Click();
    SetShellOpenHandler(before);
    ASSERT_EQ(Boxes->Shown.size(), 1u);
    EXPECT_EQ(Boxes->Shown[0].Text, "The address could not be opened:\r\n" + LauncherLinks().LiveChatURL);
    EXPECT_EQ(Boxes->Shown[0].Flags, MB_ICONERROR);
}

TEST_F(MainFrame, TheModuleShowsInsideTheModulePanel) {
    ClickTab(0);
    Application()->ProcessMessages();
    TGrabbedImage grab = GrabControl(Main);
    EXPECT_EQ(grab.Pixel(2, 400) & 0xFFFFFF, 0xCFCFCFu);
    // The module's lime panel at (200, 8) of its form, the form at the module panel's top left.
    const int32_t x = Main->ModulePanel->GetLeft() + 250, y = Main->ModulePanel->GetTop() + 50;
    // The point is 250 right and 50 down from the form's corner, so 50 and 42 pixels inside the
    // lime panel. The mask drops the top byte and leaves the colour.
    EXPECT_EQ(grab.Pixel(x, y) & 0xFFFFFF, 0x00FF00u);
    // Looks at every seventh pixel in both directions. ASSERT stops at the first pure red one,
    // which avoids thousands of repeated failures.
    for (int32_t yy = 0; yy < grab.Height; yy += 7)
        for (int32_t xx = 0; xx < grab.Width; xx += 7)
            ASSERT_NE(grab.Pixel(xx, yy) & 0xFFFFFF, 0xFF0000u) << xx << "," << yy;
}

}  // namespace
