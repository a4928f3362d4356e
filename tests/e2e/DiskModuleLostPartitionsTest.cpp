// Lost partitions recovered as a user recovers them: the real kestrune over a
// disk whose partition table is gone, a Standard scan to the partitions page,
// one found volume chosen there, its files marked and saved to an FTP server
// on loopback whose account is typed into the module's FTP dialog, every
// click seen in a grab, and the uploaded bytes compared with what sleuthkit's
// icat reads from the same volume.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "diskmere/FtpTestServer.h"
#include "session/QnClientJobFile.h"
#include "session/QnClientTypes.h"
#include "support/TestSupport.h"

#include "DiskModuleDriving.h"

namespace {

using namespace e2etest;

// A regular file's entry of `fls -r -p`: its inode (with the attribute for a
// named stream), whether it is removed, its path on the volume and, for a
// named stream, the stream's name (the path is then the file's).
struct TListedStream {
    std::string Inode, Path, Stream;
    bool Deleted = false;
};

std::vector<TListedStream> ListedStreams(const std::string& Image, uint64_t Start) {
    const std::string listing = RunOrFail("fls -r -p -o " + std::to_string(Start) + " " + ShellQuote(Image));
    std::vector<TListedStream> out;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        const size_t tab = line.find('\t');
        // A removed NTFS file's name entry may have lost its type: "-/r".
        if (tab == std::string::npos || (line.compare(0, 4, "r/r ") != 0 && line.compare(0, 4, "-/r ") != 0)) continue;
        TListedStream e;
        std::string head = line.substr(4, tab - 4);
        if (head.rfind("* ", 0) == 0) {
            e.Deleted = true;
            head = head.substr(2);
        }
        e.Inode = head.substr(0, head.find(':'));
        e.Path = line.substr(tab + 1);
        // "name:stream" is a named stream of the file "name"; a colon is no
        // character of a name on these volumes.
        const size_t colon = e.Path.rfind(':');
        const size_t slash = e.Path.rfind('/');
        if (colon != std::string::npos && (slash == std::string::npos || colon > slash)) {
            e.Stream = e.Path.substr(colon + 1);
            e.Path.erase(colon);
        }
        out.push_back(e);
    }
    return out;
}

// What the manifest says of the files of the volume starting at Start: path
// to (removed, SHA-256), and the SHA-256 of every named stream it made.
struct TManifestVolume {
    std::map<std::string, std::pair<bool, std::string>> Files;
    std::map<std::string, std::string> Streams;  // "path:stream" to its SHA-256
};

TManifestVolume ManifestVolume(const std::string& Manifest, uint64_t Start) {
    TManifestVolume out;
    std::istringstream lines(ReadText(Manifest));
    bool inside = false;
    std::string file;
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
        if (f.empty()) continue;
        if (f[0] == "volume") inside = f.size() > 2 && f[2] == std::to_string(Start);
        if (!inside) continue;
        if (f[0] == "item" && f.size() >= 6) {
            file = f[1] == "file" ? f[5] : std::string();
            if (!file.empty()) out.Files[file] = {f[2] == "1", f[4]};
        } else if (f[0] == "stream" && f.size() >= 4 && !file.empty()) {
            out.Streams[file + ":" + f[1]] = f[3];
        }
    }
    return out;
}

std::string Sha256Of(const std::string& Command) { return RunOrFail(Command + " | sha256sum").substr(0, 64); }

bool BlueFace(const TColour& Face) { return Face.B > Face.R + 60; }

// Whether a rectangle of a grab holds text: a few dark grey pixels (a
// password's stars are drawn in grey, not black).
bool TextIn(const TShot& Shot, int X, int Y, int Width, int Height) {
    int dark = 0;
    for (const TColour& c : Shot.Rect(X, Y, Width, Height)) dark += c.R >= 0 && c.R < 110 && c.G < 110 && c.B < 110;
    return dark >= 4;
}

class DiskModuleLostPartitions : public TDiskModuleFixture {
protected:
    // Drive 0: the disk whose partition table is gone.
    std::string DeviceMap() const override {
        return "drive 0 " + Work.File("zeroed.img") + " model=\"E2E Disk\"\n";
    }
    void SetUp() override {
        for (const char* tool : {"fls", "icat", "sha256sum"}) QN_REQUIRE_TOOL(tool);
        if (!std::filesystem::exists("/usr/lib/python3/dist-packages/pyftpdlib")) GTEST_SKIP() << "no pyftpdlib here";
        TDiskModuleFixture::SetUp();
    }
    int32_t Position() const {
        int32_t id = 0, position = -1;
        std::string description;
        return ReadJobFileInfo(TempSession(), id, position, description) ? position : -1;
    }
};

// The partitions page's list: its 20-pixel header at the page's top, rows of
// 22 pixels, the row's check box in its first 26 pixels, the "Size" column
// from 150 to 218 with its text at the right (so its left end shows the
// row's own colour).
struct TPartitionsList {
    TDrivesPage Page;
    int RowY(int Index) const { return Page.PageY + 20 + 22 * Index + 11; }
    int RowTop(int Index) const { return Page.PageY + 20 + 22 * Index; }
    int RowClickX() const { return Page.PageX + 155; }
    // The check box's mark, RGB(33, 161, 33), in the row's check slot.
    bool Checked(const TShot& Shot, int Index) const {
        return Shot.Holds(Page.PageX, RowTop(Index) + 2, 26, 18, 33, 161, 33);
    }
    // The row shows selected in the focused list's colour.
    bool Focused(const TShot& Shot, int Index) const {
        return Shot.Pixel(Page.PageX + 155, RowY(Index)).Near(86, 118, 162);
    }
};

// The destination page with the folder destination open: the FTP
// destination's radio button in the last 33 pixels of the main panel (its
// collapsed height); opened, its panel starts below the two collapsed ones,
// its "Change FTP host..." button 110 pixels wide at the main panel's right
// margin, on the row of the host edit.
struct TDestinationPage {
    TDrivesPage Page;
    int MainWidth() const { return Page.PageWidth - 184; }
    int StartX() const { return Page.PanelLeft() + 92; }
    int StartY() const { return Page.PageY + 64 + 14; }
    int FtpRadioX() const { return Page.PageX + 8 + 40; }
    int FtpRadioCollapsedY() const { return Page.PageY + Page.PageHeight - 33 + 8 + 8; }
    int FtpPanelTop() const { return Page.PageY + 36 + 33 + 33; }
    int FtpEditX() const { return Page.PageX + 16 + 56 + 20; }
    int ChangeHostX() const { return Page.PageX + MainWidth() - 8 - 55; }
};

// The FTP account dialog, 384 x 296: the host, user and password edits at
// (116, 32), (116, 60) and (116, 88) in its group box, 21 high; its buttons
// on the bottom row: "Test Connection" at the left, "Ok" and "Cancel" at the
// right.
struct TFtpDialog {
    TGeometry Window;
    int EditX() const { return Window.X + 116 + 60; }
    int EditY(int Row) const { return Window.Y + 32 + 28 * Row + 10; }
    int ButtonY() const { return Window.Y + 296 - 12 - 12; }
    int TestX() const { return Window.X + 12 + 60; }
    int OkX() const { return Window.X + 384 - 12 - 160 - 8 + 40; }
};

TEST_F(DiskModuleLostPartitions, LostVolumeSavedToAnFtpServer) {
    // The NTFS volume where ntfs-3g could fill it, else the FAT16 one.
    TVolume volume;
    for (const TVolume& v : Volumes)
        if (v.FileSystem == "NTFS" || (v.FileSystem == "FAT16" && volume.FileSystem != "NTFS")) volume = v;
    ASSERT_GT(volume.Sectors, 0u) << "the manifest lists neither an NTFS nor a FAT16 volume";
    if (volume.FileSystem != "NTFS")
        std::printf("note: no NTFS volume (FUSE or ntfs-3g cannot run here): the FAT16 volume is recovered\n");

    // The server: one user, its folder "upload" under the root.
    qntest::TempDir served;
    std::filesystem::create_directories(served.File("upload"));
    const std::string user = "e2e user", password = "pa ss@1:x";
    diskmeretest::TFtpTestServer server;
    ASSERT_TRUE(server.Start(served.Path(), user, password)) << "the FTP server did not start";

    TXvfb xvfb;
    const std::string display = xvfb.Display();
    ASSERT_FALSE(display.empty()) << "Xvfb did not start";
    const std::string errors = ErrorsFile();
    std::unique_ptr<TKestrune> kestrune;
    const std::string window = StartKestrune(kestrune);
    ASSERT_FALSE(window.empty()) << "no main window";

    TShot shot(Shot("drives"));
    TDrivesPage page;
    ASSERT_TRUE(OpenDrivesPage(display, window, shot, page)) << "the drives page did not show";
    ASSERT_TRUE(SelectDriveRow(display, page, shot, 0)) << "the drive's row was not selected";
    ASSERT_TRUE(RecoverWithStandardScan(display, page, Shot("scan-type"))) << "no scan type window";
    ASSERT_TRUE(WaitFor([&] { return Position() == JP_SelectingPartitions; }, 120))
        << "the session did not reach the partitions page";

    // The partitions page lists what the search found, in the order of the
    // session's candidates; the chosen volume's row is the one at its
    // first sector.
    const auto candidates = SavedCandidates(TempSession());
    int row = -1;
    for (size_t i = 0; i < candidates.size(); ++i)
        if (candidates[i].first == volume.Start && row < 0) row = int(i);
    ASSERT_GE(row, 0) << "no candidate at the " << volume.FileSystem << " volume's first sector";
    TPartitionsList list{page};
    TShot partitions(Shot("partitions"));
    const int showFilesX = page.PanelLeft() + 92, showFilesY = page.PageY + 88 + 14;
    ASSERT_TRUE(WaitFor(
        [&] {
            return partitions.Take(display) && partitions.Pixel(page.PageX + 20, page.PageY).Near(240, 239, 239, 3) &&
                   partitions.Holds(page.PageX, list.RowTop(0), 26, 22, 28, 81, 128);
        },
        30))
        << "the partitions list did not show";
    // Every other candidate unchecked, the chosen one checked: each row
    // clicked (seen focused), then Space (seen in its check box).
    for (int i = 0; i < int(candidates.size()); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        ASSERT_TRUE(partitions.Take(display));
        const bool wanted = i == row;
        if (list.Checked(partitions, i) == wanted) continue;
        Click(list.RowClickX(), list.RowY(i));
        ASSERT_TRUE(WaitFor([&] { return partitions.Take(display) && list.Focused(partitions, i); }, 15))
            << "the row was not focused";
        RunOrFail("xdotool key space");
        ASSERT_TRUE(WaitFor([&] { return partitions.Take(display) && list.Checked(partitions, i) == wanted; }, 15))
            << "the row's check box did not change";
    }
    ASSERT_TRUE(WaitFor([&] { return partitions.Take(display) && BlueFace(partitions.Pixel(showFilesX - 70, showFilesY)); }, 30))
        << "Show Files is not enabled";
    Click(showFilesX, showFilesY);

    // The files page (its narrower right panel, "Search Files" enabled), the
    // one volume's root checked by the keyboard in the folder tree.
    const int filesPanel = page.PageX + page.PageWidth - 154;
    const int saveFilesX = filesPanel + 8 + 69, saveFilesY = page.PageY + 44 + 17;
    const int searchFilesY = page.PageY + 120 + 15;
    const int treeX = page.PageX + 8 + 100, treeY = page.PageY + 8 + 150;
    TShot files(Shot("files"));
    ASSERT_TRUE(WaitFor(
        [&] { return Position() >= JP_Files && files.Take(display) && BlueFace(files.Pixel(saveFilesX - 40, searchFilesY)); },
        120))
        << "the files page did not show: position " << Position();
    // The root's check box, right of its expand button in the tree's first
    // row: seen to change once Space checks the root.
    const auto rootBox = [&] { return files.Rect(page.PageX + 30, page.PageY + 32, 15, 16); };
    Click(treeX, treeY);
    RunOrFail("xdotool key Home");
    ASSERT_TRUE(files.Take(display));
    const std::vector<TColour> unchecked = rootBox();
    RunOrFail("xdotool key space");
    ASSERT_TRUE(WaitFor(
        [&] {
            if (!files.Take(display)) return false;
            const std::vector<TColour> now = rootBox();
            int changed = 0;
            for (size_t i = 0; i < now.size(); ++i) changed += !now[i].Near(unchecked[i].R, unchecked[i].G, unchecked[i].B, 30);
            return changed > 5;
        },
        30))
        << "the volume's root did not show checked";
    ASSERT_TRUE(BlueFace(files.Pixel(saveFilesX - 40, saveFilesY))) << "Save Files is not enabled";
    Click(saveFilesX, saveFilesY);
    ASSERT_TRUE(WaitFor([&] { return Position() == JP_SelectingPath; }, 60)) << "no destination page";

    // The destination page: the FTP destination chosen; its panel opens
    // with the host edit and "Change FTP host...".
    TDestinationPage path{page};
    TShot destination(Shot("destination"));
    ASSERT_TRUE(WaitFor(
        [&] {
            return destination.Take(display) && BlueFace(destination.Pixel(path.StartX() - 40, path.StartY())) &&
                   destination.Pixel(page.PageX + 16 + 36 + 60, page.PageY + 36 + 16 + 17 + 10).Near(255, 255, 255);
        },
        30))
        << "the destination page did not show";
    Click(path.FtpRadioX(), path.FtpRadioCollapsedY());
    // The host row: the first white band below the FTP panel's hint.
    int hostY = -1;
    ASSERT_TRUE(WaitFor(
        [&] {
            if (!destination.Take(display)) return false;
            const std::vector<TColour> column = destination.Rect(path.FtpEditX(), path.FtpPanelTop() + 33, 1, 120);
            for (size_t i = 0; i + 15 < column.size(); ++i) {
                bool white = true;
                for (size_t k = i; k < i + 15 && white; ++k) white = column[k].Near(255, 255, 255);
                if (white) {
                    hostY = path.FtpPanelTop() + 33 + int(i) + 8;
                    return true;
                }
            }
            return false;
        },
        15))
        << "the FTP destination did not open";
    // The host edit is empty: no account is stored yet.
    EXPECT_FALSE(TextIn(destination, path.FtpEditX() - 18, hostY - 6, 100, 12));
    Click(path.ChangeHostX(), hostY);

    // The FTP account dialog: host, user and password typed, each seen.
    const std::string dialogWindow = WaitForWindow("^Edit$", 30, window);
    ASSERT_FALSE(dialogWindow.empty()) << "no FTP account dialog";
    TFtpDialog dialog{Geometry(dialogWindow)};
    EXPECT_EQ(dialog.Window.Width, 384);
    EXPECT_EQ(dialog.Window.Height, 296);
    TShot account(Shot("ftp-account"));
    const auto typed = [&](int Row) { return TextIn(account, dialog.EditX() - 56, dialog.EditY(Row) - 6, 200, 12); };
    ASSERT_TRUE(WaitFor(
        [&] {
            return account.Take(display) && account.Pixel(dialog.EditX(), dialog.EditY(0)).Near(255, 255, 255) &&
                   !typed(0) && !typed(1) && !typed(2) && BlueFace(account.Pixel(dialog.OkX() - 30, dialog.ButtonY()));
        },
        15))
        << "the FTP account dialog's edits and buttons did not show empty";
    const std::string host = server.Url("upload/");
    const std::string entries[] = {host, user, password};
    for (int r = 0; r < 3; ++r) {
        SCOPED_TRACE("edit " + std::to_string(r));
        Click(dialog.EditX(), dialog.EditY(r));
        RunOrFail("xdotool type --delay 10 " + ShellQuote(entries[r]));
        ASSERT_TRUE(WaitFor([&] { return account.Take(display) && typed(r); }, 15)) << "the typed text did not show";
    }
    // "Test Connection": the server answers, "Successfully connected.".
    Click(dialog.TestX(), dialog.ButtonY());
    const std::string result = WaitForWindow("^(Result|Error)$", 60, dialogWindow);
    ASSERT_FALSE(result.empty()) << "the connection test showed no answer";
    TShot answer(Shot("connection-test"));
    ASSERT_TRUE(answer.Take(display));
    EXPECT_FALSE(Windows("^Result$").empty()) << "the connection test failed";
    qntest::Run("xdotool windowfocus " + result + " key Return");
    ASSERT_TRUE(WaitFor([&] {
        const auto shown = Windows("^(Result|Error)$");
        if (!shown.empty()) qntest::Run("xdotool windowfocus " + shown.front() + " key Return");
        return shown.empty();
    }, 15))
        << "the connection test's answer stayed";
    ASSERT_TRUE(WaitFor([&] { return account.Take(display) && typed(2); }, 15)) << "the dialog did not show again";
    // Clicked again when the click came while the answer's box was still
    // closing.
    bool accepted = false;
    for (int attempt = 0; attempt < 3 && !accepted; ++attempt) {
        Click(dialog.OkX(), dialog.ButtonY());
        accepted = WaitFor([&] { return Windows("^Edit$").empty(); }, 5);
    }
    ASSERT_TRUE(accepted) << "the FTP account dialog stayed";
    // The page shows the host.
    ASSERT_TRUE(WaitFor(
        [&] { return destination.Take(display) && TextIn(destination, path.FtpEditX() - 18, hostY - 6, 100, 12); },
        15))
        << "the host did not show on the page";

    // "Start Saving": the saving page, then the done page, its "Back to
    // Files List" a blue face at the page's centre. A small volume's saving
    // may end before a grab catches the saving page, so that page is only
    // reported.
    bool started = false;
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
        Click(path.StartX(), path.StartY());
        started = WaitFor(
            [&] { return Position() != JP_SelectingPath || !WaitForWindow("^Quillonade", 0, window).empty(); }, 10);
    }
    ASSERT_TRUE(started) << "Start Saving did nothing";
    bool savingSeen = false;
    TShot saving(Shot("saving"));
    const auto doneButton = [&](const TShot& Shot) {
        for (const TColour& c : Shot.Rect(page.PageX + page.PageWidth / 2 - 50, page.PageY + 40, 1, page.PageHeight - 80))
            if (BlueFace(c)) return true;
        return false;
    };
    ASSERT_TRUE(WaitFor(
        [&] {
            const std::string box = WaitForWindow("^Quillonade", 0, window);
            if (!box.empty()) AnswerWithReturn(box);
            const int32_t at = Position();
            if (at == JP_SavingFiles && saving.Take(display)) savingSeen = true;
            return at == JP_Done;
        },
        180, 200))
        << "the saving did not reach the done page: position " << Position();
    std::printf("note: the saving page %s\n", savingSeen ? "was grabbed" : "ended before a grab");
    TShot done(Shot("done"));
    ASSERT_TRUE(WaitFor([&] { return done.Take(display) && doneButton(done); }, 30)) << "the done page did not show";
    // The page's right panel is gone with the destination page.
    EXPECT_FALSE(BlueFace(done.Pixel(path.StartX() - 40, path.StartY())));

    // On the server: the volume's files under the host's folder (in a
    // folder the saver names for the volume), each equal to icat's bytes;
    // removed ones where icat still reads what the manifest says they held.
    const std::string image = Work.File("zeroed.img");
    const auto manifest = ManifestVolume(Work.File("disks/manifest.txt"), volume.Start);
    const auto listed = ListedStreams(image, volume.Start);
    ASSERT_FALSE(listed.empty());
    std::string base = served.File("upload");
    std::vector<std::string> tops;
    for (const auto& e : std::filesystem::directory_iterator(base)) tops.push_back(e.path().string());
    ASSERT_EQ(tops.size(), 1u) << "not one folder for the volume on the server";
    ASSERT_TRUE(std::filesystem::is_directory(tops.front()));
    base = tops.front();
    std::printf("note: the volume's folder on the server is \"%s\"\n",
                std::filesystem::path(base).filename().string().c_str());
    const auto icat = [&](const std::string& Inode) {
        return "icat -o " + std::to_string(volume.Start) + " " + ShellQuote(image) + " " + Inode;
    };
    std::set<std::string> expected, known;
    for (const TListedStream& e : listed)
        if (e.Stream.empty()) known.insert(e.Path);
    int compared = 0, deletedCompared = 0, streams = 0;
    for (const TListedStream& e : listed) {
        if (e.Path.rfind("$", 0) == 0 || !e.Stream.empty()) continue;
        const auto item = manifest.Files.find(e.Path);
        if (item == manifest.Files.end()) continue;
        SCOPED_TRACE(e.Path);
        if (e.Deleted && Sha256Of(icat(e.Inode)) != item->second.second) continue;
        const std::string file = base + "/" + e.Path;
        expected.insert(e.Path);
        ASSERT_TRUE(std::filesystem::is_regular_file(file)) << "not on the server: " << file;
        EXPECT_EQ(Sha256Of("cat " + ShellQuote(file)), Sha256Of(icat(e.Inode)));
        ++compared;
        deletedCompared += e.Deleted;
    }
    // The FTP destination keeps no named stream: the file's main data is
    // there, the streams are skipped, under no name of their own.
    std::set<std::string> streamSums;
    for (const TListedStream& e : listed)
        if (!e.Stream.empty() && manifest.Streams.count(e.Path + ":" + e.Stream)) {
            ++streams;
            streamSums.insert(Sha256Of(icat(e.Inode)));
            EXPECT_EQ(Sha256Of(icat(e.Inode)), manifest.Streams.at(e.Path + ":" + e.Stream)) << e.Path << ":" << e.Stream;
            EXPECT_TRUE(expected.count(e.Path)) << "the file of a named stream was not saved: " << e.Path;
        }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(base)) {
        if (!entry.is_regular_file()) continue;
        const std::string relative = std::filesystem::relative(entry.path(), base).string();
        SCOPED_TRACE(relative);
        EXPECT_TRUE(known.count(relative))
            << "a file on the server the volume does not hold";
        EXPECT_FALSE(streamSums.count(Sha256Of("cat " + ShellQuote(entry.path().string()))))
            << "a named stream's bytes were saved";
    }
    std::printf("note: %d files on the server equal icat's, %d of them removed ones; %d named streams not saved\n",
                compared, deletedCompared, streams);
    EXPECT_GT(compared, 10);
    EXPECT_GT(deletedCompared, 0);
    if (volume.FileSystem == "NTFS") EXPECT_GT(streams, 0) << "the volume holds no named stream";

    EXPECT_EQ(CloseAnsweringYes(*kestrune, window), 0) << "kestrune did not end with 0 within the time";
    const std::string log = ReadText(errors);
    EXPECT_FALSE(HasSanitizerReport(log)) << log;
}

}  // namespace
