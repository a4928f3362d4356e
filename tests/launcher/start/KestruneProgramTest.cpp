#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/QnUtils.h"
#include "platform/ChildProcess.h"
#include "platform/Environment.h"
#include "support/TestSupport.h"

#include "../TlsTestServer.h"

namespace {


// A child that is ended when the test leaves, however it leaves.
class TRunning : public qntest::ChildProcess {
public:
    using ChildProcess::ChildProcess;
    ~TRunning() { Kill(SIGTERM); }
};

// A launcher folder as scripts/run lays it out, with the test module as
// MODULE_HDD and the update server on 127.0.0.1 answering with our own
// version (so no question stops the start).
class KestruneProgram : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            DeleteEnvironmentVariable(name);
        SetEnvironmentVariable("no_proxy", "127.0.0.1,localhost");
        Served = new qntest::TempDir();
        Version = GetAppVersion(QN_KESTRUNE);
        const std::string list = "[CLIENT_VESK]\r\nVERSION=" + Version +
                                 "\r\nURL=http://127.0.0.1/setup\r\n[SERVERS]\r\nHost1=rs1.quillonade.example\r\n";
        std::filesystem::create_directories(Served->File("downloads"));
        qntest::WriteFileBytes(Served->File("downloads/autoupdate.txt"), {list.begin(), list.end()});
        Server = new qntest::ChildProcess({"python3", QN_SOURCE_DIR "/tools/testhttpserver.py", "--root",
                                           Served->Path(), "--lifetime", "600"});
        const std::string line = Server->Line();
        if (line.rfind("PORT ", 0) == 0) Port = line.substr(5);
        // Under /newer: a list offering a newer launcher whose set-up is served here.
        const std::string newer = "[CLIENT_VESK]\r\nVERSION=9.0.0.0\r\nURL=http://127.0.0.1:" + Port +
                                  "/qnupdstp\r\n";
        std::filesystem::create_directories(Served->File("newer/downloads"));
        qntest::WriteFileBytes(Served->File("newer/downloads/autoupdate.txt"), {newer.begin(), newer.end()});
        qntest::WriteFileBytes(Served->File("qnupdstp"), {SetupBytes.begin(), SetupBytes.end()});
        // Under /install: our own version, and PC Partition offered at a set-up that puts
        // the library QN_SETUP_LIBRARY in place and marks it installed.
        const std::string offer = "[CLIENT_VESK]\r\nVERSION=" + Version + "\r\nURL=http://127.0.0.1/setup\r\n"
                                  "[MODULE_HDD]\r\nVERSION=1.0.0.0\r\nURL=http://127.0.0.1:" + Port +
                                  "/MODULE_HDDsetup\r\n";
        std::filesystem::create_directories(Served->File("install/downloads"));
        qntest::WriteFileBytes(Served->File("install/downloads/autoupdate.txt"), {offer.begin(), offer.end()});
        const std::string setup =
            "#!/bin/sh\n"
            "echo \"$*\" > \"$QN_SETUP_RECORD\"\n"
            "dir=\"${4#/DIR=}\"\n"
            "cp \"$QN_SETUP_LIBRARY\" \"${dir}diskmere.so\" || exit 9\n"
            "sed -i '/^\\[MODULE_HDD\\]/,/^\\[/ s/^INSTALLED=0/INSTALLED=1/' \"${dir}kestrune.ini\" || exit 9\n";
        qntest::WriteFileBytes(Served->File("MODULE_HDDsetup"), {setup.begin(), setup.end()});
    }
    static void TearDownTestSuite() {
        delete Server;
        delete Served;
    }
    void SetUp() override {
        ASSERT_FALSE(Port.empty()) << "the test server did not start";
        std::filesystem::copy_file(QN_KESTRUNE, Folder.File("kestrune"));
        std::filesystem::copy_file(QN_TESTMODULE, Folder.File("diskmere.so"));
        const std::string ini = "[MODULE_HDD]\nINSTALLED=1\nFILENAME=diskmere.so\n"
                                "[MODULE_UNDELETE]\nINSTALLED=0\n[MODULE_CD]\nINSTALLED=0\n"
                                "[MODULE_EMAIL]\nINSTALLED=0\n[MODULE_RAID]\nINSTALLED=0\n"
                                "[SETTINGS]\nUpdateServer=http://127.0.0.1:" + Port + "\n";
        qntest::WriteFileBytes(Folder.File("kestrune.ini"), {ini.begin(), ini.end()});
        ::chmod(Runtime.Path().c_str(), 0700);
        Saved = {GetEnvironmentVariable("XDG_RUNTIME_DIR"), GetEnvironmentVariable("QT_QPA_PLATFORM"),
                 GetEnvironmentVariable("DISPLAY")};
        SetEnvironmentVariable("XDG_RUNTIME_DIR", Runtime.Path());
        SetEnvironmentVariable("QN_TESTMODULE_LOG", Folder.File("module.log"));
    }
    void TearDown() override {
        const char* names[] = {"XDG_RUNTIME_DIR", "QT_QPA_PLATFORM", "DISPLAY"};
        for (int i = 0; i < 3; ++i) {
            if (Saved[i].empty()) DeleteEnvironmentVariable(names[i]);
            else SetEnvironmentVariable(names[i], Saved[i]);
        }
        DeleteEnvironmentVariable("QN_TESTMODULE_LOG");
        DeleteEnvironmentVariable("WAYLAND_DISPLAY");
        DeleteEnvironmentVariable("WAYLAND_DEBUG");
    }
    std::string Program() const { return Folder.File("kestrune"); }
    // Waits until a launcher holds the single-instance lock; a loaded
    // machine may take many seconds to start an instrumented launcher.
    // The lock is looked up in /proc/locks, never taken: a probe holding it
    // for a moment would make a launcher starting just then see another
    // instance and end.
    bool WaitForLock() const {
        const std::string lock =
            Runtime.File("TarnwellQuillonadeVeskClient5Mutex." + std::to_string(::getuid()) + ".lock");
        for (int i = 0; i < 1200; ++i) {
            struct stat info {};
            if (::stat(lock.c_str(), &info) == 0) {
                // "1: FLOCK  ADVISORY  WRITE 4242 fd:01:1234567 0 EOF"
                std::ifstream locks("/proc/locks");
                for (std::string line; std::getline(locks, line);) {
                    if (line.find("FLOCK") == std::string::npos) continue;
                    std::istringstream words(line);
                    std::string id, kind, mode, access, pid, device;
                    words >> id >> kind >> mode >> access >> pid >> device;
                    unsigned major = 0, minor = 0;
                    unsigned long inode = 0;
                    if (std::sscanf(device.c_str(), "%x:%x:%lu", &major, &minor, &inode) == 3 &&
                        major == ::major(info.st_dev) && minor == ::minor(info.st_dev) && inode == info.st_ino)
                        return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // A second start ends with 0 (not cut off by the time limit), and the
    // first runs on.
    void SecondStartEndsAtOnce(pid_t First) {
        const qntest::CommandResult second = qntest::Run("timeout 60 " + qntest::ShellQuote(Program()));
        EXPECT_EQ(second.ExitCode, 0) << second.Output;
        int status = 0;
        EXPECT_EQ(::waitpid(First, &status, WNOHANG), 0) << "the first launcher ended";
    }

    static inline qntest::TempDir* Served = nullptr;
    static inline qntest::ChildProcess* Server = nullptr;
    static inline std::string Port, Version;
    static inline const std::string SetupBytes = "#!/bin/sh\n# the launcher's new set-up\nexit 0\n";
    qntest::TempDir Folder, Runtime;
    std::array<std::string, 3> Saved;
};

TEST_F(KestruneProgram, ASecondStartEndsWithZeroAndTheFirstRunsOn) {
    SetEnvironmentVariable("QT_QPA_PLATFORM", "offscreen");
    TRunning first({Program()});
    ASSERT_TRUE(WaitForLock());
    SecondStartEndsAtOnce(first.Pid());
    // The list's server host reached the settings.
    for (int i = 0; i < 1200 && qntest::Run("grep -q rs1.quillonade.example " + Folder.File("kestrune.ini")).ExitCode;
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(qntest::Run("grep -q '^4=rs1.quillonade.example' " + Folder.File("kestrune.ini")).ExitCode, 0);
}

// The launcher offered a newer version: the test program answers the
// question Yes, the dialog downloads the set-up from 127.0.0.1, and the
// launcher hands it to its folder's qnupd and ends with 0. Without qnupd the
// file is deleted, the error shows and the start goes on to the main form.
TEST_F(KestruneProgram, SelfUpdateHandsTheSetUpToQnupdOrGoesOnWithoutIt) {
    SetEnvironmentVariable("QT_QPA_PLATFORM", "offscreen");
    const std::string ini = "[SETTINGS]\nUpdateServer=http://127.0.0.1:" + Port + "/newer\n";
    const std::string suffix = " /SP- /SILENT /NOCANCEL";
    for (const bool withUpdater : {true, false}) {
        SCOPED_TRACE(withUpdater ? "with qnupd" : "without qnupd");
        qntest::TempDir folder, temporary;
        const std::string program = folder.File("kestrune");
        std::filesystem::copy_file(QN_KESTRUNE_LOOPBACK, program);
        qntest::WriteFileBytes(folder.File("kestrune.ini"), {ini.begin(), ini.end()});
        if (withUpdater) {
            // Records its arguments and a copy of the set-up it was given.
            const std::string script = "#!/bin/sh\nd=$(dirname \"$0\")\ncp \"${2%" + suffix +
                                       "}\" \"$d/setup.copy\"\nprintf '%s\\n' \"$1\" \"$2\" > \"$d/args.tmp\"\n"
                                       "mv \"$d/args.tmp\" \"$d/args\"\n";
            qntest::WriteFileBytes(folder.File("qnupd"), {script.begin(), script.end()});
            ::chmod(folder.File("qnupd").c_str(), 0700);
        }
        SetEnvironmentVariable("TMPDIR", temporary.Path());
        const qntest::CommandResult r =
            qntest::Run("timeout 60 " + qntest::ShellQuote(program) + " --boxes " +
                        qntest::ShellQuote(folder.File("boxes")) + " --no-loop");
        DeleteEnvironmentVariable("TMPDIR");
        EXPECT_EQ(r.ExitCode, 0) << r.Output;
        const auto boxBytes = qntest::ReadFileBytes(folder.File("boxes"));
        const std::string boxes(boxBytes.begin(), boxBytes.end());
        EXPECT_EQ(boxes.find("Information|A Newer version is available (version 9.0.0.0)."), 0u) << boxes;
        if (withUpdater) {
            for (int i = 0; i < 1200 && !std::filesystem::exists(folder.File("args")); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const auto argBytes = qntest::ReadFileBytes(folder.File("args"));
            const std::string args(argBytes.begin(), argBytes.end());
            const size_t mutexEnd = args.find('\n');
            ASSERT_NE(mutexEnd, std::string::npos) << args;
            EXPECT_EQ(args.substr(0, mutexEnd), "TarnwellQuillonadeVeskClient5Mutex");
            const std::string command = args.substr(mutexEnd + 1);
            const std::string prefix = temporary.Path() + "/";
            ASSERT_GT(command.size(), prefix.size() + suffix.size() + 1) << command;
            EXPECT_EQ(command.substr(0, prefix.size()), prefix);
            EXPECT_EQ(command.substr(command.size() - suffix.size() - 1), suffix + "\n");
            const std::string setup = command.substr(0, command.size() - suffix.size() - 1);
            EXPECT_EQ(std::filesystem::path(setup).filename(), "qnupdstp");
            const auto copied = qntest::ReadFileBytes(folder.File("setup.copy"));
            EXPECT_EQ(std::string(copied.begin(), copied.end()), SetupBytes);
            EXPECT_EQ(r.Output.find("shown="), std::string::npos) << "the start went on";
            EXPECT_EQ(boxes.find("Error|"), std::string::npos) << boxes;
        } else {
            EXPECT_NE(boxes.find("\nError|Cannot execute downloaded setup file.\n"), std::string::npos) << boxes;
            EXPECT_NE(r.Output.find("shown=1"), std::string::npos) << r.Output;
            EXPECT_TRUE(std::filesystem::is_empty(temporary.Path())) << "the set-up file is left";
        }
    }
}

// An update list of 5 MiB over HTTPS (one that would offer a newer launcher,
// were it read) fails at the list's bound: the splash says so once the
// thread has answered, within the wait, and the start goes on to the main
// form with no question.
TEST_F(KestruneProgram, AnOversizedUpdateListFailsAndTheStartGoesOn) {
    SetEnvironmentVariable("QT_QPA_PLATFORM", "offscreen");
    qntest::TempDir served, logs;
    std::string list = "[CLIENT_VESK]\r\nVERSION=9.0.0.0\r\nURL=https://127.0.0.1/setup\r\n";
    list += std::string(5 * 1024 * 1024 - list.size(), ';');
    std::filesystem::create_directories(served.File("downloads"));
    qntest::WriteFileBytes(served.File("downloads/autoupdate.txt"), {list.begin(), list.end()});
    qntest::TlsTestServer tls(served.Path(), logs.File("requests.log"));
    ASSERT_FALSE(tls.Base.empty()) << tls.Failure;
    const std::string ini = "[SETTINGS]\nUpdateServer=" + tls.Base + "\n";
    qntest::TempDir folder;
    std::filesystem::copy_file(QN_KESTRUNE_LOOPBACK, folder.File("kestrune"));
    qntest::WriteFileBytes(folder.File("kestrune.ini"), {ini.begin(), ini.end()});
    const qntest::CommandResult r =
        qntest::Run("timeout 60 " + qntest::ShellQuote(folder.File("kestrune")) + " --ca " +
                    qntest::ShellQuote(tls.CAFile) + " --boxes " + qntest::ShellQuote(folder.File("boxes")) +
                    " --no-loop");
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_NE(r.Output.find("shown=1\n"), std::string::npos) << r.Output;
    // csFailed: the answer came (a wait cut off at ten seconds would leave it checking).
    EXPECT_NE(r.Output.find("state=2\nstatus=Checking version: failed.\n"), std::string::npos) << r.Output;
    EXPECT_FALSE(std::filesystem::exists(folder.File("boxes"))) << "a question or an error was shown";
    const auto log = qntest::ReadFileBytes(logs.File("requests.log"));
    EXPECT_NE(std::string(log.begin(), log.end()).find("GET /downloads/autoupdate.txt"), std::string::npos);
}

// The colour of one pixel of a PNG as "#RRGGBB".
std::string PixelOf(const std::string& File, int X, int Y) {
    const qntest::CommandResult r = qntest::Run("convert " + qntest::ShellQuote(File) + " -crop 1x1+" +
                                                std::to_string(X) + "+" + std::to_string(Y) + " -depth 8 txt:-");
    const size_t hash = r.Output.find('#', r.Output.find('\n'));
    return hash == std::string::npos ? r.Output : r.Output.substr(hash, 7);
}

struct TGeometry {
    int X = -1, Y = -1, Width = 0, Height = 0;
};

TGeometry Geometry(const std::string& Window) {
    const qntest::CommandResult r = qntest::Run("xdotool getwindowgeometry --shell " + Window);
    TGeometry g;
    std::sscanf(r.Output.c_str(), "WINDOW=%*d X=%d Y=%d WIDTH=%d HEIGHT=%d", &g.X, &g.Y, &g.Width, &g.Height);
    return g;
}

// The launcher's main window on the X display, once the splash is gone (at
// most a minute); empty when none showed.
std::string MainWindow() {
    for (int i = 0; i < 1200; ++i) {
        const qntest::CommandResult r = qntest::Run("xdotool search --onlyvisible --name '^Quillonade.* v[0-9]'");
        if (r.ExitCode == 0) return r.Output.substr(0, r.Output.find('\n'));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::string();
}

// Takes screenshots of the whole screen into File until Ready answers true
// for one of them (a loaded machine paints late), at most 15 s.
template <typename F>
bool ShotUntil(const std::string& Display, const std::string& File, F Ready) {
    for (int i = 0; i < 120; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        if (qntest::Run("import -display " + Display + " -window root " + File).ExitCode == 0 && Ready()) return true;
    }
    return false;
}

TEST_F(KestruneProgram, HomeScreenAndModuleUnderXvfb) {
    for (const char* tool : {"Xvfb", "xdotool", "import", "convert", "flock"}) QN_REQUIRE_TOOL(tool);
    TRunning xvfb({"Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-dpi", "96", "-nolisten",
                               "tcp"});
    const std::string display = ":" + xvfb.Line();
    ASSERT_NE(display, ":");
    SetEnvironmentVariable("DISPLAY", display);
    SetEnvironmentVariable("QT_QPA_PLATFORM", "xcb");
    TRunning first({Program()});
    ASSERT_TRUE(WaitForLock());

    // The main window appears once the splash is gone.
    const std::string window = MainWindow();
    ASSERT_FALSE(window.empty()) << "no main window";
    const std::string shots = std::filesystem::absolute("kestrune-screens").string();
    std::filesystem::create_directories(shots);
    const std::string home = shots + "/home.png", module = shots + "/module.png";
    TGeometry g = Geometry(window);
    ASSERT_EQ(g.Width, 800);
    ASSERT_EQ(g.Height, 532);
    // Wider than the picture, so that the top rows and the gradient show beside it.
    qntest::RunOrFail("xdotool windowsize " + window + " 1000 532");
    EXPECT_TRUE(ShotUntil(display, home, [&] {
        g = Geometry(window);
        return g.Width == 1000 && PixelOf(home, g.X + g.Width - 5, g.Y + g.Height - 1) == "#356195";
    }));
    for (const int x : {g.X + 5, g.X + g.Width - 5}) {
        EXPECT_EQ(PixelOf(home, x, g.Y + 0), "#EFEEEA");
        EXPECT_EQ(PixelOf(home, x, g.Y + 64), "#EFEEEA");
        EXPECT_EQ(PixelOf(home, x, g.Y + g.Height - 1), "#356195");
        EXPECT_NE(PixelOf(home, x, g.Y + 300), "#EFEEEA");
    }
    // The picture starts 100 pixels in, with its own colours.
    EXPECT_NE(PixelOf(home, g.X + 105, g.Y + 30), "#EFEEEA");

    SecondStartEndsAtOnce(first.Pid());

    // The PC Partition button (45, 185, 90 x 76 on the picture) opens the main frame.
    qntest::RunOrFail("xdotool mousemove " + std::to_string(g.X + 100 + 90) + " " + std::to_string(g.Y + 223) +
                      " click 1");
    EXPECT_TRUE(ShotUntil(display, module, [&] {
        g = Geometry(window);
        return g.Height == 628 && PixelOf(module, g.X + 146 + 250, g.Y + 50) == "#00FF00";
    }));
    EXPECT_EQ(g.Height, 628);
    EXPECT_EQ(PixelOf(module, g.X + 2, g.Y + 400), "#CFCFCF");        // the left panel
    EXPECT_EQ(PixelOf(module, g.X + 146 + 250, g.Y + 50), "#00FF00");  // the test module's panel
}

// The darkest and the brightest grey level (0..1) of a rectangle of a PNG.
std::pair<double, double> GreyRange(const std::string& File, int X, int Y, int Width, int Height) {
    const qntest::CommandResult r =
        qntest::Run("convert " + qntest::ShellQuote(File) + " -crop " + std::to_string(Width) + "x" +
                    std::to_string(Height) + "+" + std::to_string(X) + "+" + std::to_string(Y) +
                    " +repage -colorspace gray -format '%[fx:minima] %[fx:maxima]' info:");
    std::pair<double, double> range{-1, -1};
    std::sscanf(r.Output.c_str(), "%lf %lf", &range.first, &range.second);
    return range;
}

// Driven as a user would: the home picture shows its two labelled link
// panels over the areas their clicks open; a module's logo sits on the frame's
// colour with no dark square around it; the four links of the left panel are
// inside it at the smallest size and after two resizes, and a click on
// "My Account" reaches the desktop's opener (a recording stand-in on PATH).
TEST_F(KestruneProgram, HomeArtworkLogosAndTheLeftPanelLinksUnderXvfb) {
    for (const char* tool : {"Xvfb", "xdotool", "import", "convert", "flock"}) QN_REQUIRE_TOOL(tool);
    qntest::TempDir bin;
    const std::string opened = bin.File("opened");
    qntest::WriteFileBytes(bin.File("xdg-open"), {});
    {
        std::ofstream(bin.File("xdg-open")) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " << qntest::ShellQuote(opened) << "\n";
    }
    ::chmod(bin.File("xdg-open").c_str(), 0700);
    const std::string path = GetEnvironmentVariable("PATH");
    SetEnvironmentVariable("PATH", bin.Path() + ":" + path);
    TRunning xvfb({"Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-dpi", "96", "-nolisten", "tcp"});
    const std::string display = ":" + xvfb.Line();
    ASSERT_NE(display, ":");
    SetEnvironmentVariable("DISPLAY", display);
    SetEnvironmentVariable("QT_QPA_PLATFORM", "xcb");
    TRunning first({Program()});
    SetEnvironmentVariable("PATH", path);
    ASSERT_TRUE(WaitForLock());
    const std::string window = MainWindow();
    ASSERT_FALSE(window.empty()) << "no main window";
    const std::string shots = std::filesystem::absolute("kestrune-screens").string();
    std::filesystem::create_directories(shots);
    const std::string home = shots + "/home-links.png";
    TGeometry g = Geometry(window);
    ASSERT_EQ(g.Width, 800);
    // The picture at the window's left at 800 wide: the panels' rows 362..449.
    ASSERT_TRUE(ShotUntil(display, home, [&] { return PixelOf(home, g.X + 5, g.Y + g.Height - 1) == "#356195"; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    qntest::RunOrFail("import -display " + display + " -window root " + home);
    const auto picture = [&](int X, int Y) { return PixelOf(home, g.X + X, g.Y + Y); };
    // Each panel: its own colour inside its click area, white lettering on it,
    // the gradient beside it.
    for (const auto& [left, right] : {std::pair{18, 322}, std::pair{361, 666}}) {
        SCOPED_TRACE(left);
        EXPECT_EQ(picture(left + 6, 444), picture(right - 6, 444));   // one panel across the area
        EXPECT_NE(picture(left + 6, 444), picture(left - 6, 444));    // not the background
        EXPECT_NE(picture(right - 6, 444), picture(right + 8, 444));
        const auto lettering = GreyRange(home, g.X + left + 78, g.Y + 396, 130, 22);
        EXPECT_GT(lettering.second, 0.95) << "no label on the panel";
    }
    // The right panel ends where its click area does: nothing drawn at x 700.
    EXPECT_EQ(picture(700, 444), picture(790, 444));

    // "File Undelete" (143 on the picture) is not installed: its frame shows its logo.
    qntest::RunOrFail("xdotool mousemove " + std::to_string(g.X + 143 + 45) + " " + std::to_string(g.Y + 223) +
                      " click 1");
    const std::string frame = shots + "/logo-frame.png";
    ASSERT_TRUE(ShotUntil(display, frame, [&] {
        g = Geometry(window);
        return g.Height == 628 && PixelOf(frame, g.X + 2, g.Y + 400) == "#CFCFCF";
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    qntest::RunOrFail("import -display " + display + " -window root " + frame);
    {
        const int frameWidth = g.Width - 146, frameHeight = g.Height - 41;
        const int logoLeft = g.X + 146 + (frameWidth - 64) / 2, logoTop = g.Y + std::max(0, (frameHeight / 2 - 64) / 2);
        const std::string panel = "#E9EEF6";  // the module panel's $F6EEE9
        EXPECT_EQ(PixelOf(frame, g.X + 146 + 10, g.Y + 10), panel);  // the frame takes the panel's colour
        for (const auto& [dx, dy] : {std::pair{1, 1}, std::pair{62, 1}, std::pair{1, 62}, std::pair{62, 62}})
            EXPECT_EQ(PixelOf(frame, logoLeft + dx, logoTop + dy), panel) << "logo corner " << dx << "," << dy;
        EXPECT_NE(PixelOf(frame, logoLeft + 32, logoTop + 8), panel);  // the logo's disc
    }

    // The links at the bottom of the left panel, at the smallest size and two more.
    const struct {
        const char* Caption;
        int FromBottom;
    } links[] = {{"version", 30}, {"Live Chat", 56}, {"My Account", 82}, {"Support Center", 108}};
    int clicks = 0;
    for (const auto& size : {std::pair{700, 500}, std::pair{1000, 700}, std::pair{1100, 780}}) {
        const int width = size.first, height = size.second;
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        qntest::RunOrFail("xdotool windowsize " + window + " " + std::to_string(width) + " " + std::to_string(height));
        const std::string shot = shots + "/left-panel-" + std::to_string(height) + ".png";
        ASSERT_TRUE(ShotUntil(display, shot, [&] {
            g = Geometry(window);
            return g.Width == width && g.Height == height && PixelOf(shot, g.X + 2, g.Y + height - 2) == "#CFCFCF";
        }));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        qntest::RunOrFail("import -display " + display + " -window root " + shot);
        for (const auto& link : links) {
            SCOPED_TRACE(link.Caption);
            // Its caption: dark lettering inside the rectangle 8..138 x its 22 rows.
            const auto caption = GreyRange(shot, g.X + 8, g.Y + height - link.FromBottom, 130, 22);
            EXPECT_LT(caption.first, 0.45) << "nothing drawn where the link belongs";
        }
        // Under the lowest link, down to the panel's bottom edge: the panel only.
        const auto below = GreyRange(shot, g.X + 2, g.Y + height - 7, 140, 6);
        EXPECT_GT(below.first, 0.75);
        qntest::RunOrFail("xdotool mousemove " + std::to_string(g.X + 8 + 40) + " " +
                          std::to_string(g.Y + height - 82 + 11) + " click 1");
        ++clicks;
        std::string log;
        for (int i = 0; i < 200; ++i) {
            const auto bytes = qntest::ReadFileBytes(opened);
            log.assign(bytes.begin(), bytes.end());
            if (std::count(log.begin(), log.end(), '\n') >= clicks) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), clicks) << log;
        EXPECT_NE(log.find("/account/"), std::string::npos) << log;
    }
}

// The colours of the column X of a PNG from row Top on, Rows long, as "#RRGGBB".
std::vector<std::string> ColumnOf(const std::string& File, int X, int Top, int Rows) {
    const qntest::CommandResult r =
        qntest::Run("convert " + qntest::ShellQuote(File) + " -crop 1x" + std::to_string(Rows) + "+" +
                    std::to_string(X) + "+" + std::to_string(Top) + " -depth 8 txt:-");
    std::vector<std::string> colours;
    size_t at = r.Output.find('\n');
    while (at != std::string::npos && at + 1 < r.Output.size()) {
        const size_t end = r.Output.find('\n', at + 1);
        const size_t hash = r.Output.find('#', at + 1);
        if (hash != std::string::npos && (end == std::string::npos || hash < end)) colours.push_back(r.Output.substr(hash, 7));
        at = end;
    }
    return colours;
}

// PC Partition not installed, the list offering it: a click on "Yes, Install
// Module." downloads the set-up from 127.0.0.1, runs it, and the tab then
// shows the test module.
TEST_F(KestruneProgram, InstallingAModuleUnderXvfb) {
    for (const char* tool : {"Xvfb", "xdotool", "import", "convert", "flock"}) QN_REQUIRE_TOOL(tool);
    const std::string ini = "[MODULE_HDD]\nINSTALLED=0\nFILENAME=diskmere.so\n"
                            "[MODULE_UNDELETE]\nINSTALLED=0\n[MODULE_CD]\nINSTALLED=0\n"
                            "[MODULE_EMAIL]\nINSTALLED=0\n[MODULE_RAID]\nINSTALLED=0\n"
                            "[SETTINGS]\nUpdateServer=http://127.0.0.1:" + Port + "/install\n";
    std::filesystem::remove(Folder.File("diskmere.so"));
    std::filesystem::remove(Folder.File("kestrune"));
    std::filesystem::copy_file(QN_KESTRUNE_LOOPBACK, Folder.File("kestrune"));
    qntest::WriteFileBytes(Folder.File("kestrune.ini"), {ini.begin(), ini.end()});
    qntest::TempDir temporary;
    SetEnvironmentVariable("TMPDIR", temporary.Path());
    SetEnvironmentVariable("QN_SETUP_RECORD", Folder.File("setup.record"));
    SetEnvironmentVariable("QN_SETUP_LIBRARY", QN_TESTMODULE);
    TRunning xvfb({"Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-dpi", "96", "-nolisten", "tcp"});
    const std::string display = ":" + xvfb.Line();
    ASSERT_NE(display, ":");
    SetEnvironmentVariable("DISPLAY", display);
    SetEnvironmentVariable("QT_QPA_PLATFORM", "xcb");
    TRunning first({Program()});
    DeleteEnvironmentVariable("TMPDIR");
    DeleteEnvironmentVariable("QN_SETUP_RECORD");
    DeleteEnvironmentVariable("QN_SETUP_LIBRARY");
    ASSERT_TRUE(WaitForLock());
    const std::string window = MainWindow();
    ASSERT_FALSE(window.empty()) << "no main window";
    const std::string shots = std::filesystem::absolute("kestrune-screens").string();
    std::filesystem::create_directories(shots);
    const std::string offer = shots + "/not-installed.png", installed = shots + "/installed.png";
    TGeometry g = Geometry(window);
    // The PC Partition button (45, 185, 90 x 76 on the picture, at the window's left at 800 wide).
    ASSERT_EQ(g.Width, 800);
    qntest::RunOrFail("xdotool mousemove " + std::to_string(g.X + 90) + " " + std::to_string(g.Y + 223) +
                      " click 1");
    ASSERT_TRUE(ShotUntil(display, offer, [&] {
        g = Geometry(window);
        return g.Height == 628 && PixelOf(offer, g.X + 2, g.Y + 400) == "#CFCFCF";
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    qntest::RunOrFail("import -display " + display + " -window root " + offer);
    // The button is the lowest thing on the frame's middle column: from the
    // bottom up, past the hint bar and then the frame's own colour (taken
    // beside the texts), the first other colour.
    const int x = g.X + 146 + (g.Width - 146) / 2, top = g.Y + g.Height / 2;
    const std::string frame = PixelOf(offer, g.X + 150, top);
    const std::vector<std::string> column = ColumnOf(offer, x, top, g.Height / 2 - 4);
    ASSERT_FALSE(column.empty());
    int buttonBottom = -1;
    bool inFrame = false;
    for (int i = static_cast<int>(column.size()) - 1; i >= 0 && buttonBottom < 0; --i) {
        const bool own = column[static_cast<size_t>(i)] == frame;
        if (own) inFrame = true;
        else if (inFrame) buttonBottom = top + i;
    }
    ASSERT_GT(buttonBottom, top) << "no button on the frame";
    qntest::RunOrFail("xdotool mousemove " + std::to_string(x) + " " + std::to_string(buttonBottom - 10) +
                      " click 1");
    EXPECT_TRUE(ShotUntil(display, installed, [&] {
        return PixelOf(installed, g.X + 146 + 250, g.Y + 50) == "#00FF00";
    }));
    EXPECT_EQ(PixelOf(installed, g.X + 146 + 250, g.Y + 50), "#00FF00");  // the test module's panel
    const auto record = qntest::ReadFileBytes(Folder.File("setup.record"));
    EXPECT_EQ(std::string(record.begin(), record.end()), "/SP- /SILENT /NOCANCEL /DIR=" + Folder.Path() + "/\n");
    EXPECT_TRUE(std::filesystem::is_empty(temporary.Path())) << "the set-up file is left";
}

TEST_F(KestruneProgram, TheWindowTitleOnWayland) {
    for (const char* tool : {"weston", "flock"}) QN_REQUIRE_TOOL(tool);
    const std::string socket = "qn-wayland-" + std::to_string(::getpid());
    TRunning weston({"weston", "--backend=headless-backend.so", "--socket=" + socket, "--idle-time=0"});
    for (int i = 0; i < 1200 && !std::filesystem::exists(Runtime.File(socket)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(std::filesystem::exists(Runtime.File(socket))) << "weston did not start";
    SetEnvironmentVariable("WAYLAND_DISPLAY", socket);
    SetEnvironmentVariable("WAYLAND_DEBUG", "1");
    SetEnvironmentVariable("QT_QPA_PLATFORM", "wayland");
    const std::string log = Folder.File("wayland.log");
    // The main window comes after the splash's four seconds.
    qntest::Run("sh -c " + qntest::ShellQuote("timeout 25 " + qntest::ShellQuote(Program()) + " 2> " +
                                              qntest::ShellQuote(log)));
    const auto bytes = qntest::ReadFileBytes(log);
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_NE(text.find("xdg_toplevel@"), std::string::npos);
    EXPECT_NE(text.find(".set_title(\"Quillonade\u2122 v" + Version + "\")"), std::string::npos)
        << text.substr(0, 4000);
}

}  // namespace
