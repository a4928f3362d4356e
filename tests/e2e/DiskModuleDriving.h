// Driving the real launcher and the disk module it hosts under Xvfb: the
// windows found by name, clicks by xdotool, grabs read pixel by pixel, the
// launcher's start and close, and the fixture manifest's volumes.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/QnEngine.h"
#include "engine/base/QnUtils.h"
#include "engine/partitions/QnPartitionCandidates.h"
#include "engine/partitions/QnPartitions.h"
#include "platform/ChildProcess.h"
#include "platform/Environment.h"
#include "session/QnClientJobFile.h"
#include "support/TestSupport.h"

extern char** environ;

namespace e2etest {

using qntest::Run;
using qntest::RunOrFail;
using qntest::ShellQuote;

using qntest::Run;
using qntest::RunOrFail;
using qntest::ShellQuote;

inline std::string ReadText(const std::string& Path) {
    const auto bytes = qntest::ReadFileBytes(Path);
    return std::string(bytes.begin(), bytes.end());
}

inline void WriteText(const std::string& Path, const std::string& Text) {
    qntest::WriteFileBytes(Path, {Text.begin(), Text.end()});
}

inline void Sleep(int Milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(Milliseconds)); }

// Polls Ready every Interval ms, at most Seconds; true once it answers true.
inline bool WaitFor(const std::function<bool()>& Ready, int Seconds, int Interval = 500) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(Seconds);
    for (;;) {
        if (Ready()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        Sleep(Interval);
    }
}

// kestrune started with its standard error in a file; ended with SIGTERM when
// the test leaves before it has ended on its own.
class TKestrune {
public:
    TKestrune(const std::string& Program, const std::string& ErrorFile) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, ErrorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        char* argv[] = {const_cast<char*>(Program.c_str()), nullptr};
        if (::posix_spawn(&FPid, Program.c_str(), &actions, nullptr, argv, environ) != 0) FPid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~TKestrune() {
        if (FPid <= 0) return;
        ::kill(FPid, SIGTERM);
        ::waitpid(FPid, nullptr, 0);
    }
    bool Started() const { return FPid > 0; }
    // Its exit status once it ended within Seconds; -1 when it runs on.
    int WaitForExit(int Seconds) {
        int status = 0;
        const bool ended = WaitFor([&] { return FPid <= 0 || ::waitpid(FPid, &status, WNOHANG) == FPid; }, Seconds, 100);
        if (!ended) return -1;
        FPid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t FPid = -1;
};

struct TGeometry {
    int X = -1, Y = -1, Width = 0, Height = 0;
};

inline TGeometry Geometry(const std::string& Window) {
    const qntest::CommandResult r = Run("xdotool getwindowgeometry --shell " + Window);
    TGeometry g;
    std::sscanf(r.Output.c_str(), "WINDOW=%*d X=%d Y=%d WIDTH=%d HEIGHT=%d", &g.X, &g.Y, &g.Width, &g.Height);
    return g;
}

// The visible windows whose name matches Pattern (an extended regular expression).
inline std::vector<std::string> Windows(const std::string& Pattern) {
    const qntest::CommandResult r = Run("xdotool search --onlyvisible --name " + ShellQuote(Pattern));
    std::vector<std::string> ids;
    std::istringstream lines(r.ExitCode == 0 ? r.Output : std::string());
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) ids.push_back(line);
    return ids;
}

// The first visible window of that name other than Except, waited for at most Seconds.
inline std::string WaitForWindow(const std::string& Pattern, int Seconds, const std::string& Except = std::string()) {
    std::string found;
    WaitFor(
        [&] {
            for (const std::string& id : Windows(Pattern))
                if (id != Except) {
                    found = id;
                    return true;
                }
            return false;
        },
        Seconds, 250);
    return found;
}

// Answers the question box Box with Return (its default, Yes), again each
// second while the box stays (a key sent before it took the focus is lost);
// true once it is gone.
inline bool AnswerWithReturn(const std::string& Box) {
    for (int attempt = 0; attempt < 10; ++attempt) {
        qntest::Run("xdotool windowfocus " + Box + " key Return");
        bool gone = false;
        WaitFor(
            [&] {
                const auto shown = Windows("^Quillonade");
                gone = std::find(shown.begin(), shown.end(), Box) == shown.end();
                return gone;
            },
            1, 100);
        if (gone) return true;
    }
    return false;
}

inline void Click(int X, int Y) { RunOrFail("xdotool mousemove " + std::to_string(X) + " " + std::to_string(Y) + " click 1"); }

struct TColour {
    int R = -1, G = -1, B = -1;
    bool Near(int r, int g, int b, int Tolerance = 2) const {
        return std::abs(R - r) <= Tolerance && std::abs(G - g) <= Tolerance && std::abs(B - b) <= Tolerance;
    }
};

// A grab of the whole screen, read pixel by pixel through ImageMagick.
class TShot {
public:
    explicit TShot(std::string File) : FFile(std::move(File)) {}
    bool Take(const std::string& Display) {
        return Run("import -display " + Display + " -window root " + ShellQuote(FFile)).ExitCode == 0;
    }
    const std::string& File() const { return FFile; }
    TColour Pixel(int X, int Y) const { return Rect(X, Y, 1, 1).front(); }
    // The pixels of a rectangle, row by row.
    std::vector<TColour> Rect(int X, int Y, int Width, int Height) const {
        const qntest::CommandResult r =
            Run("convert " + ShellQuote(FFile) + " -crop " + std::to_string(Width) + "x" + std::to_string(Height) + "+" +
                std::to_string(X) + "+" + std::to_string(Y) + " +repage -depth 8 txt:-");
        std::vector<TColour> out(size_t(std::max(Width * Height, 1)));
        std::istringstream lines(r.Output);
        for (std::string line; std::getline(lines, line);) {
            int x = 0, y = 0;
            TColour c;
            const size_t paren = line.find('(');
            if (line.empty() || line[0] == '#' || paren == std::string::npos) continue;
            if (std::sscanf(line.c_str(), "%d,%d:", &x, &y) != 2) continue;
            if (std::sscanf(line.c_str() + paren, "(%d,%d,%d", &c.R, &c.G, &c.B) != 3) continue;
            if (x >= 0 && y >= 0 && x < Width && y < Height) out[size_t(y * Width + x)] = c;
        }
        return out;
    }
    // Whether a rectangle holds a pixel of the colour.
    bool Holds(int X, int Y, int Width, int Height, int r, int g, int b) const {
        const qntest::CommandResult res =
            Run("convert " + ShellQuote(FFile) + " -crop " + std::to_string(Width) + "x" + std::to_string(Height) +
                "+" + std::to_string(X) + "+" + std::to_string(Y) + " +repage -depth 8 -format %c histogram:info:-");
        char hex[16];
        std::snprintf(hex, sizeof hex, "#%02X%02X%02X", r, g, b);
        return res.Output.find(hex) != std::string::npos;
    }

private:
    std::string FFile;
};

// Where the drives page has its parts, from the window's geometry and the
// page's layout: the module's page right of the launcher's 146-pixel panel and
// above its 41-pixel bar, the list 16 pixels in below the title, the right
// panel 184 pixels wide at the right edge.
struct TDrivesPage {
    TGeometry Window;
    int PageX = 0, PageY = 0, PageWidth = 0, PageHeight = 0;
    int HeaderTop = -1;  // the list header's first row, on the screen
    int ListLeft() const { return PageX + 16; }
    int PanelLeft() const { return PageX + PageWidth - 184; }
    int FirstRowY() const { return HeaderTop + 24 + 12; }
    int RecoverNowX() const { return PanelLeft() + 92; }
    int RecoverNowY() const { return PageY + 120 + 20; }
    int OpenImageY() const { return PageY + 272 + 14; }
};

inline TDrivesPage PageOf(const TGeometry& Window) {
    TDrivesPage p;
    p.Window = Window;
    p.PageX = Window.X + 146;
    p.PageY = Window.Y;
    p.PageWidth = Window.Width - 146;
    p.PageHeight = Window.Height - 41;
    return p;
}

// The drives page shows when the list header starts, with its first row
// RGB(240, 239, 239), within the title's reach below the page's top.
inline bool FindDrivesPage(const TShot& Shot, TDrivesPage& Page) {
    const std::vector<TColour> column = Shot.Rect(Page.ListLeft() + 3, Page.PageY + 30, 1, 40);
    for (size_t i = 1; i < column.size(); ++i)
        if (column[i].Near(240, 239, 239) && !column[i - 1].Near(240, 239, 239)) {
            Page.HeaderTop = Page.PageY + 30 + int(i);
            return true;
        }
    return false;
}

struct TJobInfo {
    bool Read = false;
    int32_t Position = -1;
};

inline TJobInfo JobInfo(const std::string& File) {
    TJobInfo info;
    int32_t id = 0;
    std::string description;
    info.Read = ReadJobFileInfo(File, id, info.Position, description);
    return info;
}

struct TVolume {
    std::string FileSystem;
    uint64_t Start = 0, Sectors = 0;
};

// The volumes the fixture's manifest lists.
inline std::vector<TVolume> ManifestVolumes(const std::string& Manifest) {
    std::vector<TVolume> volumes;
    std::istringstream lines(ReadText(Manifest));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string kind;
        TVolume v;
        if (words >> kind && kind == "volume" && words >> v.FileSystem >> v.Start >> v.Sectors) volumes.push_back(v);
    }
    return volumes;
}


// The partition candidates of the engine saved in a session file, as
// (first sector, sector count).
inline std::vector<std::pair<uint64_t, uint64_t>> SavedCandidates(const std::string& SessionFile) {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    TMemoryStream in(qntest::ReadFileBytes(SessionFile));
    int32_t position = 0, id = 0;
    std::string description;
    if (ReadJobFileHeader(in, position, id, description) != 0) return out;
    std::unique_ptr<TEngine> engine;
    if (ReadEngine(in, engine, {}) != 0 || !engine || !engine->GetPartitions()) return out;
    const TSR_PartitionsList* list = engine->GetPartitions()->PartitionsList();
    for (int32_t i = 0; list && i < list->PartitionsCount(); ++i)
        if (const TSR_Partition* p = list->GetPartitions(i)) out.emplace_back(p->VolumeStart(), p->VolumeSize());
    return out;
}

// Asks the main window to close as its close button does and answers every
// question that shows (a box carrying the application's title) with Return;
// kestrune's exit status, -1 when it has not ended 10 s after the last answer.
inline int CloseAnsweringYes(TKestrune& Program, const std::string& Window) {
    RunOrFail("python3 " + ShellQuote(QN_SOURCE_DIR "/tools/x11_close_window.py") + " " + Window);
    for (int question = 0; question < 3; ++question) {
        const std::string box = WaitForWindow("^Quillonade", 10, Window);
        if (box.empty()) break;
        AnswerWithReturn(box);
        const int status = Program.WaitForExit(2);
        if (status >= 0) return status;
    }
    return Program.WaitForExit(10);
}

inline bool HasSanitizerReport(const std::string& Text) {
    for (const char* mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"})
        if (Text.find(mark) != std::string::npos) return true;
    return false;
}


// Xvfb on a display of its own, the test's DISPLAY and Qt's platform set to
// it; ended with the object.
class TXvfb {
public:
    TXvfb()
        : FProcess({"Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-dpi", "96", "-nolisten", "tcp"}) {
        const std::string number = FProcess.Line();
        if (number.empty()) return;
        FDisplay = ":" + number;
        SetEnvironmentVariable("DISPLAY", FDisplay);
        SetEnvironmentVariable("QT_QPA_PLATFORM", "xcb");
    }
    ~TXvfb() { FProcess.Kill(SIGTERM); }
    // ":N", empty when Xvfb did not start.
    const std::string& Display() const { return FDisplay; }

private:
    qntest::ChildProcess FProcess;
    std::string FDisplay;
};

// The PC Partition button of the home picture opens the module on its
// drives page, found in a grab of the window at its first size.
inline bool OpenDrivesPage(const std::string& display, const std::string& window, TShot& shot, TDrivesPage& page) {
    TGeometry g = Geometry(window);
    Click(g.X + 90, g.Y + 223);
    return WaitFor(
        [&] {
            g = Geometry(window);
            page = PageOf(g);
            return g.Height == 628 && shot.Take(display) && FindDrivesPage(shot, page);
        },
        60);
}

// A click on row Index of the drives list (48 pixels a row), seen selected
// in a grab; a click the window missed (just after a modal window closed) is
// repeated.
inline bool SelectDriveRow(const std::string& display, const TDrivesPage& page, TShot& shot, int Index) {
    const int y = page.FirstRowY() + Index * 48;
    for (int attempt = 0; attempt < 3; ++attempt) {
        Click(page.ListLeft() + 60, y);
        if (WaitFor(
                [&] {
                    const TColour row = shot.Take(display) ? shot.Pixel(page.ListLeft() + 200, y) : TColour();
                    return row.Near(86, 117, 162) || row.Near(207, 217, 233);
                },
                5))
            return true;
    }
    return false;
}

// A click on Recover Now, then on "Standard" of the scan type window.
inline bool RecoverWithStandardScan(const std::string& display, const TDrivesPage& page, const std::string& ShotFile) {
    Click(page.RecoverNowX(), page.RecoverNowY());
    const std::string chooser = WaitForWindow("^Choose the scan type$", 30);
    if (chooser.empty()) return false;
    const TGeometry c = Geometry(chooser);
    EXPECT_EQ(c.Width, 360);
    EXPECT_EQ(c.Height, 200);
    TShot choice(ShotFile);
    // The two buttons' faces, 120 x 40 at (16, 72) and (16, 136).
    EXPECT_TRUE(WaitFor(
        [&] {
            if (!choice.Take(display)) return false;
            const TColour legacy = choice.Pixel(c.X + 16 + 20, c.Y + 72 + 20);
            const TColour standard = choice.Pixel(c.X + 16 + 20, c.Y + 136 + 20);
            return legacy.B > legacy.R + 60 && standard.B > standard.R + 60;
        },
        15));
    Click(c.X + 16 + 60, c.Y + 136 + 20);
    return true;
}

// "Open Disk Image" of the drives page, and its wizard through to Finish
// with Image typed as the file name; fails the test where a step does not
// show. Call with ASSERT_NO_FATAL_FAILURE.
inline void OpenImageThroughWizard(const std::string& display, const TDrivesPage& page, const std::string& ShotFile,
                                   const std::string& Image) {
    Click(page.RecoverNowX(), page.OpenImageY());
    const std::string wizard = WaitForWindow("^Open Disk Image Wizard", 30);
    ASSERT_FALSE(wizard.empty()) << "no wizard";
    const TGeometry w = Geometry(wizard);
    EXPECT_EQ(w.Width, 512);
    EXPECT_EQ(w.Height, 320 + 48);
    // The bottom panel's "Next >", 80 x 25, 12 pixels left of "Cancel" at the right margin.
    const int nextX = w.X + 512 - 16 - 80 - 12 - 40, nextY = w.Y + 320 + 11 + 12;
    TShot steps(ShotFile);
    const auto nextShows = [&] {
        return WaitFor(
            [&] {
                if (!steps.Take(display)) return false;
                // A blue face with its caption in white.
                const TColour face = steps.Pixel(nextX - 34, nextY);
                return face.B > face.R + 60 && steps.Holds(nextX - 30, nextY - 6, 60, 12, 255, 255, 255);
            },
            15);
    };
    ASSERT_TRUE(nextShows());
    Click(nextX, nextY);
    // The file name page: the edit below its label at (16, 130).
    const int editX = w.X + 16 + 100, editY = w.Y + 72 + 40 + 18 + 10;
    ASSERT_TRUE(WaitFor([&] { return steps.Take(display) && steps.Pixel(editX, editY).Near(255, 255, 255); }, 15))
        << "no file name edit";
    Click(editX, editY);
    RunOrFail("xdotool type --delay 20 " + ShellQuote(Image));
    ASSERT_TRUE(WaitFor([&] { return steps.Take(display) && steps.Holds(editX - 90, editY - 6, 300, 12, 0, 0, 0); }, 15))
        << "the typed name did not show";
    Click(nextX, nextY);
    ASSERT_TRUE(WaitFor([&] { return steps.Take(display) && !steps.Pixel(editX, editY).Near(255, 255, 255); }, 30))
        << "the wizard did not leave the file name page";
    // "Finish" on the last page, clicked again when a click came while the
    // page was still changing.
    bool closed = false;
    for (int attempt = 0; attempt < 3 && !closed; ++attempt) {
        Click(nextX, nextY);
        closed = WaitFor([&] { return Windows("^Open Disk Image Wizard").empty(); }, 10);
    }
    ASSERT_TRUE(closed) << "the wizard stayed";
}

// The launcher folder laid out from the build, the fixture disks made and
// the update server the launcher asks; HOME, the runtime folder and the
// device map (DeviceMap()) the test's own.
class TDiskModuleFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            DeleteEnvironmentVariable(name);
        SetEnvironmentVariable("no_proxy", "127.0.0.1,localhost");
        // The update server answers with the launcher's own version: no question stops the start.
        Served = new qntest::TempDir();
        const std::string list = "[CLIENT_VESK]\r\nVERSION=" + GetAppVersion(QN_BUILD_DIR "/src/launcher/kestrune") +
                                 "\r\nURL=http://127.0.0.1/setup\r\n";
        std::filesystem::create_directories(Served->File("downloads"));
        WriteText(Served->File("downloads/autoupdate.txt"), list);
        Server = new qntest::ChildProcess({"python3", QN_SOURCE_DIR "/tools/testhttpserver.py", "--root",
                                           Served->Path(), "--lifetime", "900"});
        const std::string line = Server->Line();
        if (line.rfind("PORT ", 0) == 0) Port = line.substr(5);
    }
    static void TearDownTestSuite() {
        delete Server;
        delete Served;
    }
    void SetUp() override {
        for (const char* tool : {"Xvfb", "xdotool", "import", "convert", "python3", "sfdisk", "mkfs.fat", "mcopy"})
            QN_REQUIRE_TOOL(tool);
        ASSERT_FALSE(Port.empty()) << "the test server did not start";
        Shots = std::filesystem::absolute("e2e-screens").string();
        std::filesystem::remove_all(Shots);
        std::filesystem::create_directories(Shots);
        Launcher = Work.File("launcher");
        RunOrFail("python3 " + ShellQuote(QN_SOURCE_DIR "/tools/make_recovery_disks.py") + " " +
                  ShellQuote(Work.File("disks")) + " --only mbr" + DiskOptions());
        Volumes = ManifestVolumes(Work.File("disks/manifest.txt"));
        // Two copies of the disk: one with its partition table's four
        // entries zeroed (the signature kept), one for a drive whose reads
        // may fail.
        std::filesystem::copy_file(Work.File("disks/mbr.img"), Work.File("zeroed.img"));
        std::filesystem::copy_file(Work.File("disks/mbr.img"), Work.File("failing.img"));
        {
            std::fstream zeroed(Work.File("zeroed.img"), std::ios::in | std::ios::out | std::ios::binary);
            zeroed.seekp(446);
            const std::string entries(64, '\0');
            zeroed.write(entries.data(), std::streamsize(entries.size()));
        }
        RunOrFail("bash " + ShellQuote(QN_SOURCE_DIR "/scripts/lay_out_launcher.sh") + " " + ShellQuote(QN_BUILD_DIR) +
                  " " + ShellQuote(Launcher));
        std::ofstream(Launcher + "/kestrune.ini", std::ios::app)
            << "\n[SETTINGS]\nUpdateServer=http://127.0.0.1:" << Port << "\n";
        WriteText(Work.File("devices.map"), DeviceMap());
        ::chmod(Runtime.Path().c_str(), 0700);
        for (const char* name : {"HOME", "XDG_RUNTIME_DIR", "QN_DEVICE_MAP", "DISPLAY", "QT_QPA_PLATFORM"})
            Saved.emplace_back(name, GetEnvironmentVariable(name));
        SetEnvironmentVariable("HOME", Home.Path());
        SetEnvironmentVariable("XDG_RUNTIME_DIR", Runtime.Path());
        SetEnvironmentVariable("QN_DEVICE_MAP", Work.File("devices.map"));
    }
    void TearDown() override {
        for (const auto& [name, value] : Saved) {
            if (value.empty()) DeleteEnvironmentVariable(name);
            else SetEnvironmentVariable(name, value);
        }
        // What a failure leaves beside the test's output: the grabs (already
        // there), the launcher's standard error and the module's files.
        if (HasFailure()) {
            std::error_code ignored;
            for (const auto& entry : std::filesystem::directory_iterator(Launcher, ignored))
                if (entry.path().extension() == ".log" || entry.path().extension() == ".err")
                    std::filesystem::copy_file(entry.path(), Shots + "/" + entry.path().filename().string(),
                                               std::filesystem::copy_options::overwrite_existing, ignored);
        }
    }
    std::string TempSession() const { return Launcher + "/temp.qnb"; }
    std::string ErrorsFile() const { return Launcher + "/kestrune.err"; }
    // kestrune started from the launcher folder, its standard error in
    // ErrorsFile(); the id of its main window, empty when none showed.
    std::string StartKestrune(std::unique_ptr<TKestrune>& Program) {
        Program = std::make_unique<TKestrune>(Launcher + "/kestrune", ErrorsFile());
        if (!Program->Started()) return std::string();
        return WaitForWindow("^Quillonade.* v[0-9]", 120);
    }
    std::string Shot(const std::string& Name) const { return Shots + "/" + Name + ".png"; }

    // The device map the test runs with.
    virtual std::string DeviceMap() const = 0;
    // More options of tools/make_recovery_disks.py, each after a space.
    virtual std::string DiskOptions() const { return std::string(); }

    static inline qntest::TempDir* Served = nullptr;
    static inline qntest::ChildProcess* Server = nullptr;
    static inline std::string Port;
    qntest::TempDir Work, Home, Runtime;
    std::string Launcher, Shots;
    std::vector<TVolume> Volumes;
    std::vector<std::pair<std::string, std::string>> Saved;
};

}  // namespace e2etest
