// The disk module as a user meets it: the real kestrune, in a launcher folder
// laid out by scripts/lay_out_launcher.sh, under Xvfb, driven with xdotool by
// coordinates taken from the window's geometry and the pages' layout, each
// step seen in a grab, and the result read from the session file the module
// wrote.
#include <fcntl.h>
#include <gtest/gtest.h>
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

#include "engine/QnEngine.h"
#include "engine/base/QnUtils.h"
#include "engine/partitions/QnPartitionCandidates.h"
#include "engine/partitions/QnPartitions.h"
#include "platform/ChildProcess.h"
#include "platform/Classes.h"
#include "platform/Environment.h"
#include "session/QnClientJobFile.h"
#include "session/QnClientTypes.h"
#include "support/TestSupport.h"

#include "DiskModuleDriving.h"

namespace {

using namespace e2etest;
using qntest::Run;
using qntest::RunOrFail;
using qntest::ShellQuote;


class DiskModuleEndToEnd : public TDiskModuleFixture {
protected:
    // Drive 0: the disk whose partition table is gone; drive 1: the intact
    // disk, reads of sectors 100 to 163 failing.
    std::string DeviceMap() const override {
        return "drive 0 " + Work.File("zeroed.img") + " model=\"E2E Disk\"\n" + "drive 1 " + Work.File("failing.img") +
               " bad=100-163\n";
    }

    // Checks that the candidates of the saved session hold every volume of
    // the manifest at its first sector and size.
    void ExpectManifestCandidates(const std::string& SessionFile) {
        const auto candidates = SavedCandidates(SessionFile);
        ASSERT_FALSE(candidates.empty()) << "no candidates in " << SessionFile;
        for (const TVolume& v : Volumes) {
            SCOPED_TRACE(v.FileSystem + " at " + std::to_string(v.Start));
            bool found = false;
            // An NTFS volume ends before its partition's last sector (the
            // backup boot sector), at a whole cluster of at most 8 sectors.
            const uint64_t slack = v.FileSystem == "NTFS" ? 8 : 0;
            for (const auto& [start, size] : candidates)
                found = found || (start == v.Start && size <= v.Sectors && size + slack >= v.Sectors);
            std::string listed;
            for (const auto& [start, size] : candidates) listed += " " + std::to_string(start) + "+" + std::to_string(size);
            EXPECT_TRUE(found) << "candidates:" << listed;
        }
    }

};
TEST_F(DiskModuleEndToEnd, RecoveriesOfADriveUnderXvfb) {
    ASSERT_GE(Volumes.size(), 2u) << "the manifest lists no FAT volumes";
    TXvfb xvfb;
    const std::string display = xvfb.Display();
    ASSERT_FALSE(display.empty()) << "Xvfb did not start";
    const std::string errors = ErrorsFile();
    std::unique_ptr<TKestrune> kestrune;
    const std::string window = StartKestrune(kestrune);
    ASSERT_FALSE(window.empty()) << "no main window";
    TShot shot(Shot("drives"));

    // The PC Partition button of the home picture opens the module on its drives page.
    TGeometry g = Geometry(window);
    ASSERT_EQ(g.Width, 800);
    TDrivesPage page;
    ASSERT_TRUE(OpenDrivesPage(display, window, shot, page)) << "the drives page did not show";
    g = page.Window;
    EXPECT_EQ(page.HeaderTop - page.PageY, 45);  // the title at 16, 13 high, the list as far below it

    // Hosted by the launcher's container: a resize to 1000 x 600 reaches the
    // page, whose right panel follows the right edge.
    RunOrFail("xdotool windowsize " + window + " 1000 600");
    ASSERT_TRUE(WaitFor(
        [&] {
            g = Geometry(window);
            page = PageOf(g);
            if (g.Width != 1000 || g.Height != 600 || !shot.Take(display) || !FindDrivesPage(shot, page)) return false;
            // "Recover Now" fills the panel but for its 8-pixel margins.
            const TColour face = shot.Pixel(page.RecoverNowX() + 40, page.RecoverNowY());
            return shot.Pixel(page.PanelLeft() + 4, page.RecoverNowY()).Near(233, 238, 246) &&
                   shot.Pixel(page.PanelLeft() + 184 - 4, page.RecoverNowY()).Near(233, 238, 246) &&
                   face.B > face.R + 60 && shot.Pixel(page.PanelLeft() + 14, page.RecoverNowY()).B > 100 &&
                   !shot.Pixel(page.PanelLeft() + 14, page.RecoverNowY()).Near(233, 238, 246, 8);
        },
        30))
        << "the right panel did not follow the window's right edge";

    const auto selectRow = [&](int Index) { return SelectDriveRow(display, page, shot, Index); };
    const auto recoverWithStandardScan = [&] { return RecoverWithStandardScan(display, page, Shot("scan-type")); };
    // The partitions page: its list's header gradient at the page's top and
    // the layout band's gutter (the disk's picture and size) at its bottom.
    const auto partitionsPageShows = [&](const std::string& Name) {
        TShot partitions(Shot(Name));
        return WaitFor(
            [&] {
                if (!partitions.Take(display)) return false;
                const std::vector<TColour> header = partitions.Rect(page.PageX + 20, page.PageY, 1, 18);
                const int bandTop = page.PageY + page.PageHeight - 124 + 30;
                return header.front().Near(240, 239, 239, 3) && header.back().R < header.front().R &&
                       partitions.Holds(page.PageX + 10, bandTop, 96, 60, 0, 0, 0);
            },
            30);
    };
    // Waits until the session file says job position 12 for the drive named
    // Drive; with Grabs, grabs are taken on the way as fast as they come (the
    // last 60 kept) and their files listed there.
    std::string lastDescription;
    const auto reachesPartitions = [&](const std::string& Drive, std::vector<std::string>* Grabs) {
        return WaitFor(
            [&] {
                if (Grabs) {
                    TShot grab(Shot("on-the-way-" + std::to_string(Grabs->size() % 60)));
                    if (grab.Take(display)) Grabs->push_back(grab.File());
                }
                int32_t id = 0, position = 0;
                return ReadJobFileInfo(TempSession(), id, position, lastDescription) &&
                       position == JP_SelectingPartitions && lastDescription == Drive;
            },
            120, Grabs ? 0 : 500);
    };
    // "Back To Devices List" at the foot of the partitions page's right panel.
    const auto backToTheDrives = [&] {
        Click(page.PanelLeft() + 92, page.PageY + page.PageHeight - 8 - 14);
        // "Return back to devices list?" answered Yes.
        const std::string box = WaitForWindow("^Quillonade", 30, window);
        if (box.empty() || !AnswerWithReturn(box)) return false;
        return WaitFor([&] { return shot.Take(display) && FindDrivesPage(shot, page); }, 30);
    };

    // Road 1: the drive whose table is gone, a Standard scan.
    ASSERT_TRUE(selectRow(0)) << "the first row was not selected";
    ASSERT_TRUE(recoverWithStandardScan()) << "no scan type window";
    // On the way the scan page shows its drive map. The scan of this small
    // disk may end before a grab catches a scanned cell (one report of
    // progress can come only as the scan ends and the page moves on), so
    // scanned cells and the cells of its boot records are only reported.
    std::vector<std::string> grabs;
    ASSERT_TRUE(reachesPartitions("E2E Disk", &grabs)) << "the session did not reach the partitions page";
    // The scan page is known by its grey legend panel right of the map.
    int scanGrabs = 0;
    bool mapSeen = false, scannedSeen = false, mapCells = false;
    const int mapLeft = page.PageX + 16, mapTop = page.PageY + 40;
    const int mapWidth = page.PageWidth - 16 - 224, mapHeight = page.PageHeight - 140;
    for (size_t i = grabs.size() > 60 ? grabs.size() - 60 : 0; i < grabs.size() && !mapCells; ++i) {
        const TShot grab(grabs[i]);
        if (!grab.Pixel(page.PageX + page.PageWidth - 100, page.PageY + 150).Near(212, 208, 200)) continue;
        ++scanGrabs;
        // Cells not yet scanned in the map's own colour, scanned ones in the
        // empty cells' grey.
        const bool empty = grab.Holds(mapLeft, mapTop, mapWidth, mapHeight, 208, 207, 214);
        mapSeen = mapSeen || empty || grab.Holds(mapLeft, mapTop, mapWidth, mapHeight, 250, 250, 251);
        scannedSeen = scannedSeen || empty;
        mapCells = empty && grab.Holds(mapLeft, mapTop, mapWidth, mapHeight, 218, 37, 51);
    }
    std::printf("note: %d grabs of the scan page, drive map %s, scanned cells %s, boot record cells %s\n", scanGrabs,
                mapSeen ? "seen" : "not seen", scannedSeen ? "seen" : "not seen", mapCells ? "seen" : "not seen");
    if (scanGrabs >= 2) EXPECT_TRUE(mapSeen) << "no grab showed the scan page's drive map";
    ExpectManifestCandidates(TempSession());
    EXPECT_TRUE(partitionsPageShows("partitions-1")) << "the partitions page did not show";

    // Road 2: the intact disk opened as a plain dump through the image wizard.
    ASSERT_TRUE(backToTheDrives()) << "Back did not lead to the drives page";
    ASSERT_NO_FATAL_FAILURE(OpenImageThroughWizard(display, page, Shot("wizard"), Work.File("disks/mbr.img")));
    // The image is the list's third row, below the two drives (48 pixels a row).
    ASSERT_TRUE(WaitFor([&] { return shot.Take(display) && FindDrivesPage(shot, page); }, 30));
    ASSERT_TRUE(selectRow(2)) << "the image's row was not selected";
    ASSERT_TRUE(recoverWithStandardScan()) << "no scan type window for the image";
    ASSERT_TRUE(reachesPartitions("Image, mbr.img", nullptr)) << "the image's session did not reach the partitions page: " << lastDescription;
    ExpectManifestCandidates(TempSession());
    EXPECT_TRUE(partitionsPageShows("partitions-2"));

    // Road 3: drive 1, whose sectors 100 to 163 cannot be read.
    ASSERT_TRUE(backToTheDrives());
    ASSERT_TRUE(selectRow(1)) << "drive 1's row was not selected";
    ASSERT_TRUE(recoverWithStandardScan()) << "no scan type window for drive 1";
    const std::string readError = WaitForWindow("^Quillonade", 60, window);
    ASSERT_FALSE(readError.empty()) << "no read error window";
    const TGeometry e = Geometry(readError);
    EXPECT_EQ(e.Width, 424);
    EXPECT_EQ(e.Height, 172);
    // Its button row: Abort, Retry and Ignore, 80 x 25 each, 8 apart, at the
    // bottom right; the dialog's colour in the gaps.
    TShot errorShot(Shot("read-error"));
    EXPECT_TRUE(WaitFor(
        [&] {
            if (!errorShot.Take(display)) return false;
            const int top = e.Y + 172 - 12 - 25 + 12, left = e.X + 424 - 12 - 3 * 80 - 2 * 8;
            // Blue faces with white captions, the dialog's colour between them and above.
            const TColour gap = errorShot.Pixel(left + 80 + 4, top);
            for (int b = 0; b < 3; ++b) {
                const TColour face = errorShot.Pixel(left + b * 88 + 6, top);
                if (face.B < face.R + 60 || !errorShot.Holds(left + b * 88 + 10, top - 5, 60, 10, 255, 255, 255))
                    return false;
            }
            return gap.B < gap.R + 60 && errorShot.Pixel(left + 88 + 40, top - 20).Near(gap.R, gap.G, gap.B, 0);
        },
        15))
        << "no Abort/Retry/Ignore row";
    // "Don't show this messsage again...": its box shows the check mark.
    const int boxX = e.X + 56 + 6, boxY = e.Y + 104 + 8;
    const auto darkInBox = [&] {
        int dark = 0;
        for (const TColour& c : errorShot.Rect(boxX - 4, boxY - 4, 9, 9)) dark += c.R < 100 && c.G < 100 && c.B < 100;
        return dark;
    };
    ASSERT_TRUE(errorShot.Take(display));
    const int darkBefore = darkInBox();
    Click(boxX, boxY);
    EXPECT_TRUE(WaitFor([&] { return errorShot.Take(display) && darkInBox() > darkBefore + 4; }, 15))
        << "the check box did not show its mark";
    Click(e.X + 424 - 12 - 40, e.Y + 172 - 12 - 12);  // "Ignore"
    ASSERT_TRUE(reachesPartitions("Disk 1", nullptr)) << "the failing drive's session did not reach the partitions page: " << lastDescription;
    EXPECT_EQ(Windows("^Quillonade").size(), 1u) << "another read error window showed";
    EXPECT_TRUE(partitionsPageShows("partitions-3"));

    // Closing: the window's close button, each question answered Yes.
    EXPECT_EQ(CloseAnsweringYes(*kestrune, window), 0) << "kestrune did not end with 0 within the time";
    const std::string log = ReadText(errors);
    EXPECT_FALSE(HasSanitizerReport(log)) << log;

    // A second start over the same folder: the session past the scan is
    // kept as last.qnb, and the drives page offers it first.
    const std::string second = StartKestrune(kestrune);
    ASSERT_FALSE(second.empty()) << "no main window at the second start";
    g = Geometry(second);
    Click(g.X + 90, g.Y + 223);
    TShot again(Shot("second-start"));
    ASSERT_TRUE(WaitFor(
        [&] {
            g = Geometry(second);
            page = PageOf(g);
            return g.Height == 628 && again.Take(display) && FindDrivesPage(again, page);
        },
        60));
    const TJobInfo last = JobInfo(Launcher + "/last.qnb");
    EXPECT_TRUE(last.Read);
    EXPECT_EQ(last.Position, JP_SelectingPartitions);
    ExpectManifestCandidates(Launcher + "/last.qnb");
    // The previous session's row is first, with its blue clock, the drives
    // (grey pictures) below it.
    const auto bluePixels = [&](int Top) {
        int count = 0;
        for (const TColour& c : again.Rect(page.ListLeft() + 4, Top, 40, 40)) count += c.B > c.R + 80;
        return count;
    };
    const auto greyPixels = [&](int Top) {
        int count = 0;
        for (const TColour& c : again.Rect(page.ListLeft() + 4, Top, 40, 40))
            count += c.R < 130 && c.G < 130 && c.B < 130 && std::abs(c.B - c.R) < 40;
        return count;
    };
    EXPECT_TRUE(WaitFor(
        [&] {
            return again.Take(display) && bluePixels(page.HeaderTop + 24 + 4) > 20 &&
                   bluePixels(page.HeaderTop + 24 + 48 + 4) == 0 && greyPixels(page.HeaderTop + 24 + 48 + 4) > 20;
        },
        30))
        << "no previous-session row above the drives";
    EXPECT_EQ(CloseAnsweringYes(*kestrune, second), 0);
    const std::string secondLog = ReadText(errors);
    EXPECT_FALSE(HasSanitizerReport(secondLog)) << secondLog;
}

}  // namespace
