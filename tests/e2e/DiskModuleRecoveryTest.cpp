// A recovery as a user makes it: the real kestrune in a launcher folder laid
// out by scripts/lay_out_launcher.sh, under Xvfb, from the drive to files
// saved in a folder, every click seen in a grab, and the saved bytes compared
// with what sleuthkit's icat reads from the same volume.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/QnFilesProcessingRoot.h"
#include "engine/files/QnFilesNodes.h"
#include "platform/CodePages.h"
#include "platform/Environment.h"
#include "session/QnClientJobFile.h"
#include "session/QnClientTypes.h"
#include "support/TestSupport.h"

#include "DiskModuleDriving.h"

namespace {

using namespace e2etest;

// One entry of `fls -r -p`: its inode, whether it is removed, a regular file,
// and its path on the volume.
struct TFlsEntry {
    std::string Inode, Path;
    bool Deleted = false, File = false;
    int64_t Size = -1;
};

std::vector<TFlsEntry> FlsEntries(const std::string& Image, uint64_t Start) {
    const std::string listing = RunOrFail("fls -r -p -l -o " + std::to_string(Start) + " " + ShellQuote(Image));
    std::vector<TFlsEntry> out;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos || line.size() < 4) continue;
        TFlsEntry e;
        e.File = line.compare(0, 3, "r/r") == 0;
        std::string head = line.substr(4, tab - 4);
        if (head.rfind("* ", 0) == 0) {
            e.Deleted = true;
            head = head.substr(2);
        }
        e.Inode = head.substr(0, head.find(':'));
        // The path, four times and the size, tab-separated.
        std::vector<std::string> fields;
        std::istringstream rest(line.substr(tab + 1));
        for (std::string field; std::getline(rest, field, '\t');) fields.push_back(field);
        if (fields.empty()) continue;
        e.Path = fields[0];
        if (fields.size() > 5) e.Size = std::atoll(fields[5].c_str());
        out.push_back(e);
    }
    return out;
}

// The items the manifest lists for the volume starting at Start: path to
// (removed, SHA-256 of the content).
std::map<std::string, std::pair<bool, std::string>> ManifestFiles(const std::string& Manifest, uint64_t Start) {
    std::map<std::string, std::pair<bool, std::string>> out;
    std::istringstream lines(ReadText(Manifest));
    bool inside = false;
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
        if (f.empty()) continue;
        if (f[0] == "volume") inside = f.size() > 2 && f[2] == std::to_string(Start);
        else if (inside && f[0] == "item" && f.size() >= 6 && f[1] == "file") out[f[5]] = {f[2] == "1", f[4]};
    }
    return out;
}

std::string Sha256Of(const std::string& Command) {
    return RunOrFail(Command + " | sha256sum").substr(0, 64);
}

class DiskModuleRecovery : public TDiskModuleFixture {
protected:
    // Drive 0: the disk with only its FAT16 volume left in the partition
    // table, that volume also known to the system as mounted on a folder of
    // the test, with room to spare (the free-space check comes first).
    std::string DeviceMap() const override {
        const TVolume& v = Fat16();
        return "drive 0 " + Work.File("fat16.img") + " model=\"E2E Disk\"\n" + "volume 0 start=" +
               std::to_string(v.Start * 512) + " length=" + std::to_string(v.Sectors * 512) + " fs=FAT16 free=100000000 mount=" +
               Work.File("source-volume") + "\n";
    }
    void SetUp() override {
        for (const char* tool : {"fls", "icat", "sha256sum"}) QN_REQUIRE_TOOL(tool);
        TDiskModuleFixture::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        // The table's first and third entries zeroed: the FAT16 volume is
        // the only one the table offers, the others are left to the scan.
        std::filesystem::copy_file(Work.File("disks/mbr.img"), Work.File("fat16.img"));
        std::fstream disk(Work.File("fat16.img"), std::ios::in | std::ios::out | std::ios::binary);
        const std::string entry(16, '\0');
        for (int index : {0, 2}) {
            disk.seekp(446 + 16 * index);
            disk.write(entry.data(), std::streamsize(entry.size()));
        }
        std::filesystem::create_directories(Work.File("source-volume"));
    }
    const TVolume& Fat16() const {
        static const TVolume none;
        for (const TVolume& v : Volumes)
            if (v.FileSystem == "FAT16") return v;
        return none;
    }
    int32_t Position() const {
        int32_t id = 0, position = -1;
        std::string description;
        return ReadJobFileInfo(TempSession(), id, position, description) ? position : -1;
    }
};

// The files page's parts, from the module's page: its right panel 154
// pixels wide, the page control 8 pixels in, the folder tree at its left.
struct TFilesPage {
    TDrivesPage Page;
    int PanelLeft() const { return Page.PageX + Page.PageWidth - 154; }
    int SaveFilesX() const { return PanelLeft() + 8 + 69; }
    int SaveFilesY() const { return Page.PageY + 44 + 17; }
    int SearchFilesY() const { return Page.PageY + 120 + 15; }
    int TreeX() const { return Page.PageX + 8 + 100; }
    int TreeY() const { return Page.PageY + 8 + 150; }
};

// The destination page: a right panel 184 pixels wide with "Start Saving"
// at its top, the folder destination's path edit below the total's band.
struct TPathPage {
    TDrivesPage Page;
    int StartX() const { return Page.PanelLeft() + 92; }
    int StartY() const { return Page.PageY + 64 + 14; }
    int EditX() const { return Page.PageX + 16 + 36 + 60; }
    int EditY() const { return Page.PageY + 36 + 16 + 17 + 10; }
};

bool BlueFace(const TColour& Face) { return Face.B > Face.R + 60; }

// Folder typed into the destination page's path edit as a user types it;
// true once "Start Saving" turns enabled.
bool TypeDestination(const std::string& display, const TPathPage& Path, TShot& Shot, const std::string& Folder) {
    Click(Path.EditX(), Path.EditY());
    RunOrFail("xdotool key ctrl+a BackSpace");
    RunOrFail("xdotool type --delay 10 " + ShellQuote(Folder));
    return WaitFor([&] { return Shot.Take(display) && BlueFace(Shot.Pixel(Path.StartX() - 40, Path.StartY())); }, 15);
}

// "Start Saving" clicked; true once the session reaches the done page, any
// question on the way answered with its default.
bool SaveUntilDone(const std::string& Window, const TPathPage& Path, const std::function<int32_t()>& Position) {
    Click(Path.StartX(), Path.StartY());
    return WaitFor(
        [&] {
            const std::string box = WaitForWindow("^Quillonade", 0, Window);
            if (!box.empty()) AnswerWithReturn(box);
            return Position() == JP_Done;
        },
        180);
}

// The folder the saved files' paths start from: Saved, or the one folder
// the saver made in it for the volume when Probe is not found in Saved.
std::string SavedBase(const std::string& Saved, const std::string& Probe) {
    if (std::filesystem::exists(Saved + "/" + Probe)) return Saved;
    std::vector<std::string> tops;
    for (const auto& e : std::filesystem::directory_iterator(Saved)) tops.push_back(e.path().string());
    return tops.size() == 1 && std::filesystem::is_directory(tops.front()) ? tops.front() : Saved;
}

TEST_F(DiskModuleRecovery, UndeleteToAFolderNotOnTheSource) {
    const TVolume fat16 = Fat16();
    ASSERT_GT(fat16.Sectors, 0u) << "the manifest lists no FAT16 volume";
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

    // The partitions page: the volumes found come checked, so "Show Files"
    // is enabled (a blue face).
    TShot partitions(Shot("partitions"));
    const int showFilesX = page.PanelLeft() + 92, showFilesY = page.PageY + 88 + 14;
    ASSERT_TRUE(WaitFor([&] { return partitions.Take(display) && BlueFace(partitions.Pixel(showFilesX - 70, showFilesY)); }, 30))
        << "Show Files is not enabled";
    Click(showFilesX, showFilesY);

    // The files page: "Search Files" shows in its narrower right panel.
    TFilesPage files{page};
    TShot filesShot(Shot("files"));
    ASSERT_TRUE(WaitFor(
        [&] {
            return Position() >= JP_Files && filesShot.Take(display) &&
                   BlueFace(filesShot.Pixel(files.SaveFilesX() - 40, files.SearchFilesY()));
        },
        120))
        << "the files page did not show: position " << Position();
    // The FAT16 volume's root checked by the keyboard in the folder tree,
    // whose roots are sorted by name ("1 NTFS(...)" before "2 FAT16(...)"
    // where the NTFS volume was made): Save Files turns enabled.
    bool ntfs = false;
    for (const TVolume& v : Volumes) ntfs = ntfs || v.FileSystem == "NTFS";
    Click(files.TreeX(), files.TreeY());
    RunOrFail(ntfs ? "xdotool key Home Down space" : "xdotool key Home space");
    ASSERT_TRUE(WaitFor(
        [&] { return filesShot.Take(display) && BlueFace(filesShot.Pixel(files.SaveFilesX() - 40, files.SaveFilesY())); },
        30))
        << "Save Files did not turn enabled";
    Click(files.SaveFilesX(), files.SaveFilesY());
    ASSERT_TRUE(WaitFor([&] { return Position() == JP_SelectingPath; }, 60)) << "no destination page";

    // The destination page.
    TPathPage path{page};
    TShot pathShot(Shot("destination"));
    ASSERT_TRUE(WaitFor([&] { return pathShot.Take(display) && pathShot.Pixel(path.EditX(), path.EditY()).Near(255, 255, 255); }, 30))
        << "no path edit";
    const auto typePath = [&](const std::string& Folder) { return TypeDestination(display, path, pathShot, Folder); };

    // The mount point of the volume being recovered, typed as a user types
    // it: refused with the page's message, and nothing is written there.
    ASSERT_TRUE(typePath(Work.File("source-volume"))) << "Start Saving did not turn enabled";
    Click(path.StartX(), path.StartY());
    const std::string refusal = WaitForWindow("^Quillonade", 30, window);
    ASSERT_FALSE(refusal.empty()) << "saving onto the source volume was not refused";
    TShot refused(Shot("refusal"));
    ASSERT_TRUE(refused.Take(display));
    ASSERT_TRUE(AnswerWithReturn(refusal));
    Sleep(1000);
    EXPECT_EQ(Position(), JP_SelectingPath) << "the saving went on";
    EXPECT_TRUE(std::filesystem::is_empty(Work.File("source-volume"))) << "something was written to the source volume";

    // A folder of the test: saved, through the saving page to the done page;
    // any question on the way answered with its default.
    const std::string saved = Work.File("saved");
    std::filesystem::create_directories(saved);
    ASSERT_TRUE(typePath(saved)) << "Start Saving did not turn enabled";
    ASSERT_TRUE(SaveUntilDone(window, path, [&] { return Position(); }))
        << "the saving did not reach the done page: position " << Position();
    TShot done(Shot("done"));
    ASSERT_TRUE(done.Take(display));

    // Every file fls lists on the volume, saved with its folders: live files
    // always, removed ones where icat still reads the content the manifest
    // says they had. The saver may put the volume in a folder of its own.
    const auto manifest = ManifestFiles(Work.File("disks/manifest.txt"), fat16.Start);
    const auto entries = FlsEntries(Work.File("fat16.img"), fat16.Start);
    ASSERT_FALSE(entries.empty());
    const std::string base = SavedBase(saved, entries.front().Path);
    int compared = 0, deletedCompared = 0;
    for (const TFlsEntry& e : entries) {
        if (!e.File || e.Path.rfind("$", 0) == 0) continue;
        const auto item = manifest.find(e.Path);
        if (item == manifest.end()) continue;
        SCOPED_TRACE(e.Path);
        const std::string icat = "icat -o " + std::to_string(fat16.Start) + " " + ShellQuote(Work.File("fat16.img")) +
                                 " " + e.Inode;
        if (e.Deleted && Sha256Of(icat) != item->second.second) continue;
        const std::string file = base + "/" + e.Path;
        ASSERT_TRUE(std::filesystem::is_regular_file(file)) << "not saved: " << file;
        EXPECT_EQ(Sha256Of("cat " + ShellQuote(file)), Sha256Of(icat));
        ++compared;
        deletedCompared += e.Deleted;
    }
    std::printf("note: %d saved files equal icat's, %d of them removed ones\n", compared, deletedCompared);
    EXPECT_GT(compared, 10);
    EXPECT_GT(deletedCompared, 0);

    EXPECT_EQ(CloseAnsweringYes(*kestrune, window), 0) << "kestrune did not end with 0 within the time";
    const std::string log = ReadText(errors);
    EXPECT_FALSE(HasSanitizerReport(log)) << log;
}

// Path to (folder, removed, size) of every item below Folder.
struct TTreeItem {
    bool Folder = false, Deleted = false;
    int64_t Size = -1;
};
void CollectTree(TST_Folder* Folder, const std::string& Prefix, std::map<std::string, TTreeItem>& Out) {
    std::vector<std::pair<TST_Folder*, std::string>> stack{{Folder, Prefix}};
    while (!stack.empty()) {
        auto [folder, prefix] = stack.back();
        stack.pop_back();
        for (int32_t i = 0; i < folder->GetChildrensCount(); ++i) {
            WideString name;
            TTreeItem item;
            if (auto* f = dynamic_cast<TST_Folder*>(folder->GetChildren(i))) {
                f->GetName(name);
                item = {true, f->GetDeleted(), -1};
                stack.emplace_back(f, prefix + Utf16ToUtf8(name) + "/");
            } else if (auto* f = dynamic_cast<TSL_File*>(folder->GetChildren(i))) {
                f->GetName(name);
                item = {false, f->GetDeleted(), f->GetFileSize()};
            } else
                continue;
            Out[prefix + Utf16ToUtf8(name)] = item;
        }
    }
}

// The tree of the volume the undelete module scanned (a session of that
// module holds one), as the files page's engine holds it, read from the
// session file the module keeps at that page.
std::map<std::string, TTreeItem> SessionTree(const std::string& SessionFile) {
    std::map<std::string, TTreeItem> out;
    TMemoryStream in(qntest::ReadFileBytes(SessionFile));
    int32_t position = 0, id = 0;
    std::string description;
    std::unique_ptr<TEngine> engine;
    if (ReadJobFileHeader(in, position, id, description) != 0 || ReadEngine(in, engine, {}) != 0 || !engine ||
        !engine->GetFiles())
        return out;
    TFiles* files = engine->GetFiles();
    for (int32_t i = 0; i < files->GetChildrensCount(); ++i)
        if (auto* volume = dynamic_cast<TSR_Volume*>(files->GetChildren(i)))
            if (volume->GetRootFolder()) CollectTree(volume->GetRootFolder(), "", out);
    return out;
}

// How many pixels of a rectangle of the grab are within Tolerance of the colour.
int CountNear(const TShot& Shot, int X, int Y, int Width, int Height, const TColour& Colour, int Tolerance) {
    int n = 0;
    for (const TColour& c : Shot.Rect(X, Y, Width, Height)) n += c.Near(Colour.R, Colour.G, Colour.B, Tolerance);
    return n;
}

TColour Hex(const char* Text) {
    TColour c;
    std::sscanf(Text, "#%02x%02x%02x", &c.R, &c.G, &c.B);
    return c;
}

// The removed pictures the disks' builder makes with --pictures and their
// four quarters' colours (top left, top right, bottom left, bottom right);
// the JPEG is the one opened in the viewer.
struct TRemovedPicture {
    const char* Path;
    const char* Colours[4];
};
constexpr TRemovedPicture RemovedPictures[] = {
    {"Camera/Four Squares.png", {"#ff0000", "#00ff00", "#0000ff", "#ffff00"}},
    {"Camera/Removed Picture.jpg", {"#f08000", "#008080", "#800000", "#c0c0ff"}}};
constexpr const char* RemovedPicture = "Camera/Removed Picture.jpg";
const char* const* const RemovedPictureColours = RemovedPictures[1].Colours;

// "File Undelete" of the launcher's left panel: the second tab (146 x 36
// cells, 41 apart from 16).
constexpr int UndeleteTabX = 73, UndeleteTabY = 16 + 41 + 18;

class DiskModuleUndelete : public DiskModuleRecovery {
protected:
    // The disks with their folder of pictures.
    std::string DiskOptions() const override { return " --pictures"; }
    // The undelete module keeps its session in a file of its own.
    int32_t UndeletePosition() const {
        int32_t id = 0, position = -1;
        std::string description;
        return ReadJobFileInfo(Launcher + "/frtemp.qnb", id, position, description) ? position : -1;
    }
};

// The undelete files page's parts, from the module's page: the folder tree
// at its left (rows 18 pixels apart from the volume's at 40, boxes at 51),
// the thumbnails right of it (two columns at the window's first size, cells
// 96 x 122 apart from (229, 62), the picture 80 x 60 at (3, 13) in the cell,
// the box at (8, 73)), or the list in their place.
struct TUndeletePage {
    TDrivesPage Page;
    int X(int x) const { return Page.PageX + x; }
    int Y(int y) const { return Page.PageY + y; }
    int TreeRowY(int Row) const { return Y(40 + 18 * Row); }
    int TreeBoxX() const { return X(51); }
    int TreeTextX() const { return X(100); }
    int CellX(int Index) const { return X(229 + 96 * (Index % 2)); }
    int CellY(int Index) const { return Y(62 + 122 * (Index / 2)); }
    // The list's rows, 18 pixels apart below its header.
    int ListRowY(int Row) const { return Y(83 + 18 * Row); }
    // The tool bar's columns button and its menu's "List" and "Thumbnails".
    int ColumnsX() const { return X(461); }
    int ColumnsY() const { return Y(44); }
    int MenuListY() const { return Y(244); }
    int MenuThumbnailsY() const { return Y(266); }
    bool MenuChecked(const TShot& Shot, bool Thumbnails) const {
        int dark = 0;
        for (const TColour& c : Shot.Rect(X(456), Thumbnails ? MenuThumbnailsY() - 5 : MenuListY() - 5, 11, 11))
            dark += c.R < 90 && c.G < 90 && c.B < 90;
        return dark >= 4;
    }
};

// File Undelete on the drive's FAT16 volume: its row, a Standard scan
// straight to the files page (the module scans the one volume and has no
// partitions page); the page's tree against fls, each top folder opened in
// the thumbnails, one in the list, the removed picture's thumbnail and its
// picture in the viewer; a file and a folder marked, saved, equal to icat.
// The module lists volumes only and offers no disk image: the volume's row
// is that of the device map's drive, an image file itself.
TEST_F(DiskModuleUndelete, UndeleteBrowsingViewingAndMarking) {
    const TVolume fat16 = Fat16();
    ASSERT_GT(fat16.Sectors, 0u) << "the manifest lists no FAT16 volume";
    TXvfb xvfb;
    const std::string display = xvfb.Display();
    ASSERT_FALSE(display.empty()) << "Xvfb did not start";
    std::unique_ptr<TKestrune> kestrune;
    const std::string window = StartKestrune(kestrune);
    ASSERT_FALSE(window.empty()) << "no main window";

    // The launcher's first module, then its "File Undelete" tab: the drives
    // page of that module, which lists volumes only.
    TShot shot(Shot("drives"));
    TDrivesPage page;
    ASSERT_TRUE(OpenDrivesPage(display, window, shot, page)) << "the drives page did not show";
    const TGeometry g = Geometry(window);
    Click(g.X + UndeleteTabX, g.Y + UndeleteTabY);
    TShot undelete(Shot("undelete"));
    ASSERT_TRUE(WaitFor(
        [&] {
            return undelete.Take(display) && FindDrivesPage(undelete, page) &&
                   undelete.Pixel(g.X + UndeleteTabX - 60, g.Y + UndeleteTabY).R > 120 &&
                   undelete.Pixel(page.RecoverNowX() - 60, page.OpenImageY()).Near(233, 238, 246, 8);
        },
        60))
        << "the File Undelete tab did not show its drives page";
    ASSERT_TRUE(SelectDriveRow(display, page, undelete, 0)) << "the volume's row was not selected";
    ASSERT_TRUE(RecoverWithStandardScan(display, page, Shot("scan-type"))) << "no scan type window";

    // The files page, its tree's volume row, "Save Files" enabled.
    TUndeletePage files{page};
    TShot filesShot(Shot("files"));
    const TFilesPage panel{page};
    ASSERT_TRUE(WaitFor(
        [&] {
            return UndeletePosition() >= JP_Files && filesShot.Take(display) &&
                   BlueFace(filesShot.Pixel(panel.SaveFilesX() - 40, panel.SaveFilesY()));
        },
        120))
        << "the files page did not show: position " << UndeletePosition();

    // The page's tree against fls: every item fls lists is in it with its
    // size and its removed mark (the page shows the removed ones; the live
    // ones wait behind its filter). Removed items of removed folders are only
    // reported: this scan walks the volume's live folders only.
    const auto entries = FlsEntries(Work.File("fat16.img"), fat16.Start);
    ASSERT_FALSE(entries.empty());
    const auto tree = SessionTree(Launcher + "/frtemp.qnb");
    ASSERT_FALSE(tree.empty()) << "no files tree in the session";
    std::map<std::string, bool> removedFolder;
    for (const TFlsEntry& e : entries)
        if (!e.File && e.Deleted) removedFolder[e.Path] = true;
    const auto underRemovedFolder = [&](const std::string& Path) {
        for (const auto& [folder, _] : removedFolder)
            if (Path.rfind(folder + "/", 0) == 0 || Path == folder) return true;
        return false;
    };
    int matched = 0, missedInRemovedFolders = 0, live = 0;
    std::map<std::string, int> removedPerFolder;
    for (const TFlsEntry& e : entries) {
        // fls's own entries: the system files and the volume's label.
        if (e.Path.rfind("$", 0) == 0 || e.Path.find("(Volume Label Entry)") != std::string::npos) continue;
        if (!e.Deleted) {
            // Live items are in the page's tree too, shown once the filter
            // lets them through.
            const auto found = tree.find(e.Path);
            EXPECT_TRUE(found != tree.end() && !found->second.Deleted && found->second.Folder == !e.File &&
                        (!e.File || found->second.Size == e.Size))
                << "live " << e.Path << " not in the page's tree as fls lists it";
            ++live;
            continue;
        }
        const auto found = tree.find(e.Path);
        if (underRemovedFolder(e.Path)) {
            missedInRemovedFolders += found == tree.end();
            continue;
        }
        SCOPED_TRACE(e.Path);
        ASSERT_NE(found, tree.end()) << "not on the page";
        EXPECT_TRUE(found->second.Deleted);
        EXPECT_EQ(found->second.Folder, !e.File);
        if (e.File) EXPECT_EQ(found->second.Size, e.Size);
        ++matched;
        const size_t slash = e.Path.rfind('/');
        if (e.File) ++removedPerFolder[slash == std::string::npos ? "" : e.Path.substr(0, slash)];
    }
    std::printf("note: %d removed items of fls on the page, %d of removed folders not; %d live items\n",
                matched, missedInRemovedFolders, live);
    EXPECT_GT(matched, 5);

    // Each top folder opened by a click on its tree row: its thumbnails show
    // a cell for each removed file and each folder holding one (something
    // not white in the cell), the next cell empty. The tree shows the
    // folders holding removed files, sorted by name as std::map sorts these;
    // they are opened from the last, as an opened folder shows its own
    // sub-folders below it.
    const auto holdsRemoved = [&](const std::string& Folder) {
        for (const TFlsEntry& e : entries)
            if (e.File && e.Deleted && e.Path.rfind(Folder + "/", 0) == 0 && !underRemovedFolder(e.Path)) return true;
        return false;
    };
    std::vector<std::string> tops;
    for (const auto& [path, item] : tree)
        if (item.Folder && path.find('/') == std::string::npos && holdsRemoved(path)) tops.push_back(path);
    int cameraRow = -1;
    for (size_t i = tops.size(); i-- > 0;) {
        SCOPED_TRACE(tops[i]);
        Click(files.TreeTextX(), files.TreeRowY(int(i) + 1));
        int subfolders = 0;
        for (const auto& [path, item] : tree)
            subfolders += item.Folder && path.rfind(tops[i] + "/", 0) == 0 &&
                          path.find('/', tops[i].size() + 1) == std::string::npos && holdsRemoved(path);
        TShot opened(Shot("folder-" + std::to_string(i)));
        const int cells = removedPerFolder[tops[i]] + subfolders;
        const auto cellShown = [&](int Index) {
            return CountNear(opened, files.CellX(Index) + 2, files.CellY(Index) + 2, 82, 100, {255, 255, 255}, 0) <
                   82 * 100;
        };
        EXPECT_TRUE(WaitFor([&] { return opened.Take(display) && cellShown(cells - 1) && !cellShown(cells); }, 30))
            << cells << " cells expected";
        if (tops[i] == "Camera") cameraRow = int(i) + 1;
    }
    ASSERT_GT(cameraRow, 0) << "no Camera folder on the page";
    int documentsRow = -1;
    for (size_t i = 0; i < tops.size(); ++i)
        if (tops[i] == "Documents") documentsRow = int(i) + 1;
    ASSERT_GT(documentsRow, 0) << "no Documents folder on the page";

    // The view chosen in the menu of the tool bar's columns button: "List"
    // and "Thumbnails" below the columns' items, the chosen one checked
    // (a dark mark in its box).
    TShot menu(Shot("menu"));
    const auto choose = [&](bool Thumbnails) {
        Click(files.ColumnsX(), files.ColumnsY());
        if (!WaitFor([&] { return menu.Take(display) && files.MenuChecked(menu, !Thumbnails); }, 15)) return false;
        Click(files.X(485), Thumbnails ? files.MenuThumbnailsY() : files.MenuListY());
        return true;
    };
    ASSERT_TRUE(choose(false)) << "no view menu";
    // Documents in the list: a row for each of its folders holding removed
    // files, then one for each removed file, with the removed mark (a red
    // cross on the icon) on the files' rows only; no row after them.
    Click(files.TreeTextX(), files.TreeRowY(documentsRow));
    int documentsFolders = 0;
    for (const auto& [path, item] : tree)
        documentsFolders += item.Folder && path.rfind("Documents/", 0) == 0 &&
                            path.find('/', std::string("Documents/").size()) == std::string::npos && holdsRemoved(path);
    const int documentsRows = documentsFolders + removedPerFolder["Documents"];
    TShot list(Shot("list"));
    const auto rowShown = [&](int Row) {
        int dark = 0;
        for (const TColour& c : list.Rect(files.X(227), files.ListRowY(Row) - 9, 18, 18)) dark += c.R < 160 && c.G < 160;
        return dark >= 4;
    };
    const auto rowMarked = [&](int Row) {
        int red = 0;
        for (const TColour& c : list.Rect(files.X(256), files.ListRowY(Row) - 7, 16, 14)) red += c.R > 180 && c.G < 90 && c.B < 90;
        return red >= 3;
    };
    EXPECT_TRUE(WaitFor(
        [&] {
            if (!list.Take(display) || rowShown(documentsRows) || documentsRows == 0) return false;
            for (int r = 0; r < documentsRows; ++r)
                if (!rowShown(r) || rowMarked(r) != (r >= documentsFolders)) return false;
            return true;
        },
        30))
        << "the list does not show Documents' " << documentsRows << " rows with their marks";
    ASSERT_TRUE(choose(true)) << "no view menu";

    // The removed pictures' thumbnails: each one's four quarters in the
    // picture of a cell of its own.
    Click(files.TreeTextX(), files.TreeRowY(cameraRow));
    TShot thumbs(Shot("thumbnails"));
    const auto shows = [&](int Cell, const TRemovedPicture& Picture) {
        const int x = files.CellX(Cell) + 3, y = files.CellY(Cell) + 13;
        for (int q = 0; q < 4; ++q)
            if (CountNear(thumbs, x + 10 + 40 * (q % 2), y + 8 + 30 * (q / 2), 20, 14, Hex(Picture.Colours[q]), 24) <
                20 * 14 * 3 / 4)
                return false;
        return true;
    };
    const int pictures = int(std::size(RemovedPictures));
    int jpegCell = -1;
    EXPECT_TRUE(WaitFor(
        [&] {
            if (!thumbs.Take(display)) return false;
            jpegCell = -1;
            for (const TRemovedPicture& picture : RemovedPictures) {
                int cell = 0;
                while (cell < pictures && !shows(cell, picture)) ++cell;
                if (cell == pictures) return false;
                if (std::string(picture.Path) == RemovedPicture) jpegCell = cell;
            }
            return true;
        },
        30))
        << "the thumbnails do not show the pictures' quarters";
    ASSERT_GE(jpegCell, 0);
    const int cx = files.CellX(jpegCell) + 3, cy = files.CellY(jpegCell) + 13;

    // Opened in the viewer by a double click on its cell: the picture's
    // centre in the viewer equals the decoded picture's.
    const std::vector<std::string> before = Windows(".");
    RunOrFail("xdotool mousemove " + std::to_string(cx + 40) + " " + std::to_string(cy + 30) + " click --repeat 2 --delay 80 1");
    std::string viewer;
    ASSERT_TRUE(WaitFor(
        [&] {
            // A window new since the double click, larger than a hint.
            for (const std::string& id : Windows("."))
                if (std::find(before.begin(), before.end(), id) == before.end()) {
                    const TGeometry v = Geometry(id);
                    if (v.Width >= 200 && v.Height >= 150) viewer = id;
                }
            return !viewer.empty();
        },
        30))
        << "no viewer window";
    const std::string decoded = Work.File("removed-picture.png");
    const auto removedEntry = std::find_if(entries.begin(), entries.end(), [](const TFlsEntry& e) { return e.Path == RemovedPicture; });
    ASSERT_NE(removedEntry, entries.end());
    RunOrFail("icat -o " + std::to_string(fat16.Start) + " " + ShellQuote(Work.File("fat16.img")) + " " +
              removedEntry->Inode + " > " + ShellQuote(Work.File("removed-picture.jpg")) + " && convert " +
              ShellQuote(Work.File("removed-picture.jpg")) + " " + ShellQuote(decoded));
    const TShot picture(decoded);
    const std::vector<TColour> expected = picture.Rect(60, 40, 40, 40);
    TShot view(Shot("viewer"));
    bool same = false;
    int origin = -1, worst = 0;
    WaitFor(
        [&] {
            if (!view.Take(display)) return false;
            const TGeometry v = Geometry(viewer);
            // The picture's top left: the first pixel of its first quarter's
            // colour, scanning the window's rows.
            const std::vector<TColour> area = view.Rect(v.X, v.Y, std::min(v.Width, 400), std::min(v.Height, 200));
            const TColour first = Hex(RemovedPictureColours[0]);
            origin = -1;
            for (size_t k = 0; k < area.size() && origin < 0; ++k)
                if (area[k].Near(first.R, first.G, first.B, 24)) origin = int(k);
            if (origin < 0) return false;
            const int w = std::min(v.Width, 400);
            const int px = v.X + origin % w, py = v.Y + origin / w;
            const std::vector<TColour> got = view.Rect(px + 60, py + 40, 40, 40);
            worst = 0;
            for (size_t k = 0; k < got.size(); ++k)
                worst = std::max({worst, std::abs(got[k].R - expected[k].R), std::abs(got[k].G - expected[k].G),
                                  std::abs(got[k].B - expected[k].B)});
            same = worst <= 16;
            return same;
        },
        30);
    EXPECT_TRUE(same) << "the viewer's picture differs from the decoded one by " << worst << " (origin " << origin << ")";
    RunOrFail("python3 " + ShellQuote(QN_SOURCE_DIR "/tools/x11_close_window.py") + " " + viewer);
    EXPECT_TRUE(WaitFor(
        [&] {
            const auto shown = Windows(".");
            return std::find(shown.begin(), shown.end(), viewer) == shown.end();
        },
        30))
        << "the viewer stayed";

    // Marked by their boxes: the removed picture's cell, and the Documents
    // folder in the tree.
    Click(cx + 5, files.CellY(jpegCell) + 73);
    Click(files.TreeBoxX(), files.TreeRowY(documentsRow));
    // Both boxes show their check marks (dark pixels inside the frame).
    TShot marked(Shot("marked"));
    const auto checked = [&](int X, int Y) {
        int dark = 0;
        for (const TColour& c : marked.Rect(X - 3, Y - 3, 7, 7)) dark += c.R < 90 && c.G < 90 && c.B < 90;
        return dark >= 4;
    };
    EXPECT_TRUE(WaitFor(
        [&] { return marked.Take(display) && checked(cx + 5, files.CellY(jpegCell) + 73) && checked(files.TreeBoxX(), files.TreeRowY(documentsRow)); },
        15))
        << "the marks do not show";
    Click(panel.SaveFilesX(), panel.SaveFilesY());
    ASSERT_TRUE(WaitFor([&] { return UndeletePosition() == JP_SelectingPath; }, 60)) << "no destination page";

    TPathPage path{page};
    TShot pathShot(Shot("destination"));
    ASSERT_TRUE(WaitFor([&] { return pathShot.Take(display) && pathShot.Pixel(path.EditX(), path.EditY()).Near(255, 255, 255); }, 30))
        << "no path edit";
    const std::string saved = Work.File("saved");
    std::filesystem::create_directories(saved);
    ASSERT_TRUE(TypeDestination(display, path, pathShot, saved)) << "Start Saving did not turn enabled";
    ASSERT_TRUE(SaveUntilDone(window, path, [&] { return UndeletePosition(); }))
        << "the saving did not reach the done page: position " << UndeletePosition();
    TShot done(Shot("done"));
    ASSERT_TRUE(done.Take(display));

    // What was marked, saved with its folders, equal to icat where the
    // manifest calls the content intact; nothing else saved.
    const auto manifest = ManifestFiles(Work.File("disks/manifest.txt"), fat16.Start);
    const std::string base = SavedBase(saved, "Documents");
    int compared = 0;
    for (const TFlsEntry& e : entries) {
        if (!e.File || !e.Deleted) continue;
        const bool marked = e.Path == RemovedPicture || e.Path.rfind("Documents/", 0) == 0;
        const std::string file = base + "/" + e.Path;
        SCOPED_TRACE(e.Path);
        if (!marked) {
            EXPECT_FALSE(std::filesystem::exists(file)) << "saved without a mark";
            continue;
        }
        const auto item = manifest.find(e.Path);
        const std::string icat = "icat -o " + std::to_string(fat16.Start) + " " + ShellQuote(Work.File("fat16.img")) +
                                 " " + e.Inode;
        if (item == manifest.end() || Sha256Of(icat) != item->second.second) continue;
        ASSERT_TRUE(std::filesystem::is_regular_file(file)) << "not saved: " << file;
        EXPECT_EQ(Sha256Of("cat " + ShellQuote(file)), Sha256Of(icat));
        ++compared;
    }
    std::printf("note: %d saved removed files equal icat's\n", compared);
    EXPECT_GE(compared, 2);

    EXPECT_EQ(CloseAnsweringYes(*kestrune, window), 0) << "kestrune did not end with 0 within the time";
    const std::string log = ReadText(ErrorsFile());
    EXPECT_FALSE(HasSanitizerReport(log)) << log;
}

}  // namespace
