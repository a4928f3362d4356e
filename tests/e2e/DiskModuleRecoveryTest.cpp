// A recovery as a user makes it: the real kestrune in a launcher folder laid
// out by scripts/lay_out_launcher.sh, under Xvfb, from the drive to files
// saved in a folder, every click seen in a grab, and the saved bytes compared
// with what sleuthkit's icat reads from the same volume.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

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
};

std::vector<TFlsEntry> FlsEntries(const std::string& Image, uint64_t Start) {
    const std::string listing = RunOrFail("fls -r -p -o " + std::to_string(Start) + " " + ShellQuote(Image));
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
        e.Path = line.substr(tab + 1);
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
    const auto typePath = [&](const std::string& Folder) {
        Click(path.EditX(), path.EditY());
        RunOrFail("xdotool key ctrl+a BackSpace");
        RunOrFail("xdotool type --delay 10 " + ShellQuote(Folder));
        return WaitFor([&] { return pathShot.Take(display) && BlueFace(pathShot.Pixel(path.StartX() - 40, path.StartY())); }, 15);
    };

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
    Click(path.StartX(), path.StartY());
    ASSERT_TRUE(WaitFor(
        [&] {
            const std::string box = WaitForWindow("^Quillonade", 0, window);
            if (!box.empty()) AnswerWithReturn(box);
            return Position() == JP_Done;
        },
        180))
        << "the saving did not reach the done page: position " << Position();
    TShot done(Shot("done"));
    ASSERT_TRUE(done.Take(display));

    // Every file fls lists on the volume, saved with its folders: live files
    // always, removed ones where icat still reads the content the manifest
    // says they had. The saver may put the volume in a folder of its own.
    const auto manifest = ManifestFiles(Work.File("disks/manifest.txt"), fat16.Start);
    const auto entries = FlsEntries(Work.File("fat16.img"), fat16.Start);
    ASSERT_FALSE(entries.empty());
    std::string base = saved;
    if (!std::filesystem::exists(base + "/" + entries.front().Path)) {
        std::vector<std::string> tops;
        for (const auto& e : std::filesystem::directory_iterator(saved)) tops.push_back(e.path().string());
        if (tops.size() == 1 && std::filesystem::is_directory(tops.front())) base = tops.front();
    }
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

}  // namespace
