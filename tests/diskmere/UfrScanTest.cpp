// The scan page: the spread of a whole-scan event's findings (a table against
// hand-worked positions, and the bound on huge events), the walk over them,
// the two faces, the counters and step table of the quick scan, the whole
// scan's marks and totals, the worker's cells, the buttons under the
// progress lock, the Shift hints, the layout, a grabbed page, and the page
// over real sessions: a quick scan of a FAT volume and a whole scan of a
// partitioned disk.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <algorithm>
#include <atomic>
#include <iostream>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../ui/UITestSupport.h"
#include "PageGrabs.h"
#include "PageOnAForm.h"
#include "diskmere/UdmCommon.h"
#include "diskmere/UfrScan.h"
#include "engine/EngineTestSupport.h"
#include "engine/base/QnEngineProgress.h"
#include "engine/drives/QnDrivesInterface.h"
#include "engine/hfsadapter/QnHFSAdapter.h"
#include "engine/scan/QnScanResult.h"
#include "engine/startup/QnEngineStartup.h"
#include "session/QnClient.h"
#include "support/TestSupport.h"
#include "ui/Grab.h"
#include "ui/Input.h"

using namespace diskmere;

namespace {

// The colours are written with red in the high byte, the order in which Rgb() returns a grabbed
// pixel, so the two compare directly. The checks want an exact match, so a pixel blended at a cell
// edge would fail them.
constexpr uint32_t kPage = 0xE9EEF6;
constexpr uint32_t kBackground = 0xFAFAFB;   // RGB(250, 250, 251)
constexpr uint32_t kEmpty = 0xD0CFD6;        // RGB(208, 207, 214)
constexpr uint32_t kTables = 0x196B9F;       // category 1
constexpr uint32_t kRed = 0xDA2533;          // category 2
constexpr uint32_t kFolders = 0x42A0FF;      // category 3
constexpr uint32_t kNTFSBoot = 0xFF9E00;     // category 4
constexpr uint32_t kGreen = 0x00BC00;        // category 5

// A session whose counters and drive the test sets, recording what the page
// asks of it with the depth of the progress lock at each call.
class TFakeScanClient : public TScanClient {
public:
    int32_t Kind = CLIENT_TYPE_QN_UNDELETE;
    TQnClientScanCase Case = scQuickScan;
    // Indexed by the sc... constants, which are the counter numbers the page asks for. The tests
    // raise entries between two progress events, and the page draws from the difference.
    std::array<int32_t, SCAN_COUNTERS> C{};
    // The Mac counters, handed out only for the HFS adapter's id. Any other adapter reads as 0, so
    // a page that asked for the wrong one would show in the Mac tests.
    std::array<int32_t, 5> H{};
    std::string Name = "Disk A";
    int64_t Sectors = 100000;
    // What the page registered while attaching. A test calls it directly with a run kind and a run
    // list, in the place of the scan's worker.
    TDriveMapCallback Callback;
    // Up by one with each lock and down with each unlock. It has to be 0 again once a click is
    // handled, and a value above 0 inside a call proves that the call was made under the lock.
    int32_t Depth = 0;
    std::vector<std::string> Calls;

    int32_t ClientType() override { return Kind; }
    TQnClientScanCase GetLastScanType() override { return Case; }
    // An index outside the array reads as 0.
    int32_t GetScanCounter(uint8_t Index) override { return Index < C.size() ? C[Index] : 0; }
    int32_t GetAdapterScanCounter(int32_t AdapterId, int32_t Index) override {
        return AdapterId == int32_t(ADAPTER_ID_HFS) && Index >= 0 && Index < 5 ? H[Index] : 0;
    }
    bool GetSelectedDrive(std::string& AName, int64_t& ASectors) override {
        AName = Name;
        ASectors = Sectors;
        return true;
    }
    void SetDriveMapCallback(TDriveMapCallback ACallback) override { Callback = std::move(ACallback); }
    void LockProgress() override { ++Depth; }
    void UnlockProgress() override { --Depth; }
    // The depth becomes part of the entry, so "cancel@1" says both what was asked and that the
    // lock was held once at that moment, while "cancel@0" would be a call without the lock.
    void CancelOperation() override { Calls.push_back("cancel@" + std::to_string(Depth)); }
    void SkipOperation() override { Calls.push_back("skip@" + std::to_string(Depth)); }
};

// The walk's calls in order.
struct TMapRecorder {
    std::vector<std::string> Calls;
    // WalkScanFindings is handed this object where the page has its drive map, and these are the
    // two methods the walk calls. Marks and moves go into one list so that their order can be
    // compared too.
    void MarkSector(uint8_t Code, int64_t Sector) { Calls.push_back(std::to_string(Code) + "@" + std::to_string(Sector)); }
    void SetScannedPosition(int64_t Sector) { Calls.push_back("to " + std::to_string(Sector)); }
};

// Widens the one-byte entries to int, so that -1 and the categories compare with the tables and
// print as numbers in a failure message and not as characters.
std::vector<int> Entries(const TScanFindings& F) { return {F.Entries.begin(), F.Entries.end()}; }

// Drops the top byte of the pixel, which is no part of the colour constants.
uint32_t Rgb(const TGrabbedImage& Image, int32_t X, int32_t Y) { return Image.Pixel(X, Y) & 0xFFFFFF; }

// Findings counted for a category in the map cell of Sector.
uint32_t CountAt(const TQnDriveMap& Map, uint8_t Code, int64_t Sector) {
    // With 4 sectors to a cell, sector 10 would be looked up in cell 2. The at() throws for a
    // sector past the map, while a category the map does not have gives 0.
    for (const TCategories& c : Map.GetCategories())
        if (c.Code == Code) return c.Counters.at(size_t(Sector / Map.GetSectorsPerCell()));
    return 0;
}
uint64_t CountAll(const TQnDriveMap& Map) {
    // Taken over all categories and cells, so comparing it with the expected number of marks also
    // shows that no mark landed anywhere else.
    uint64_t sum = 0;
    for (const TCategories& c : Map.GetCategories())
        for (uint32_t v : c.Counters) sum += v;
    return sum;
}

}  // namespace

// ---- findings of one whole-scan event ----

TEST(ScanFindings, SpreadOverTheEventsRange) {
    struct Row {
        const char* Name;
        int64_t Sectors;
        std::vector<TScanFinding> Findings;
        // One value per entry: the category found there, or -1 for none.
        std::vector<int> Want;
    };
    // Builds a list of D entries that are all -1 and then sets the named positions, so a row only
    // has to list its findings.
    auto at = [](int64_t D, std::vector<std::pair<int, int>> Put) {
        std::vector<int> v(size_t(D), -1);
        for (auto [i, c] : Put) v[size_t(i)] = c;
        return v;
    };
    // The positions follow one pattern: the first finding is at entry 0, and the i-th of n,
    // counted from 1, is at i * sectors / n - 1 in whole numbers. For four in six, i = 2 gives 12
    // / 4 - 1 = 2, i = 3 gives 18 / 4 - 1 = 3 and i = 4 gives 5. The last finding thus falls on
    // the last sector, unless it is the only one.
    const Row rows[] = {
        {"ten in a hundred", 100, {{1, 10}},
         at(100, {{0, 1}, {19, 1}, {29, 1}, {39, 1}, {49, 1}, {59, 1}, {69, 1}, {79, 1}, {89, 1}, {99, 1}})},
        {"one in one", 1, {{4, 1}}, {4}},
        {"categories keep their order", 6, {{1, 1}, {2, 1}, {4, 1}, {5, 1}}, at(6, {{0, 1}, {2, 2}, {3, 4}, {5, 5}})},
        {"Mac categories", 12, {{1, 1}, {7, 1}, {6, 1}, {8, 1}}, at(12, {{0, 1}, {5, 7}, {8, 6}, {11, 8}})},
        {"more findings than sectors: the first ones fill it", 5, {{1, 3}, {3, 9}}, {1, 1, 1, 3, 3}},
        {"as many as sectors stay in place", 3, {{2, 1}, {5, 2}}, {2, 5, 5}},
        {"empty and negative counts write nothing", 4, {{1, 0}, {2, -3}, {3, 1}}, {3, -1, -1, -1}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        const TScanFindings f = SpreadScanFindings(row.Sectors, row.Findings);
        // Events this small get one entry for each sector, so an index in Want is also the
        // sector's offset.
        EXPECT_EQ(f.Step, 1);
        EXPECT_EQ(Entries(f), row.Want);
    }
}

// An event of a whole disk in one go: at most 2^20 entries, each for a run
// of sectors, every finding kept and spread up to the end.
TEST(ScanFindings, AHugeEventIsBounded) {
    const int64_t d = 1000000000;
    const TScanFinding findings[] = {{1, 3}, {4, 2}};
    const TScanFindings f = SpreadScanFindings(d, findings);
    // The division rounds up: (1,000,000,000 + 1,048,575) / 1,048,576 gives 954 sectors to an
    // entry. Rounded down it would be 953, and 2^20 entries of 953 sectors fall short of the
    // disk's end.
    EXPECT_EQ(f.Step, (d + (1 << 20) - 1) >> 20);
    EXPECT_LE(int64_t(f.Entries.size()), int64_t(1) << 20);
    // The entries have to reach the end of the range. At 954 sectors each that takes at least
    // 1,048,219 of them, which is still below the bound of 2^20.
    EXPECT_GE(int64_t(f.Entries.size()) * f.Step, d);
    std::vector<std::pair<size_t, int>> found;
    for (size_t i = 0; i < f.Entries.size(); ++i)
        if (f.Entries[i] >= 0) found.push_back({i, f.Entries[i]});
    // Three of category 1 and two of category 4: a longer step must not merge or drop findings.
    ASSERT_EQ(found.size(), 5u);
    EXPECT_EQ(found.front(), (std::pair<size_t, int>{0, 1}));
    EXPECT_EQ(found.back(), (std::pair<size_t, int>{f.Entries.size() - 1, 4}));
    TMapRecorder map;
    // The range starts at 7 and not at 0, so a walk that forgot to add the start to the offsets
    // would be seen.
    WalkScanFindings(f, 7, 7 + d, map);
    EXPECT_EQ(map.Calls.front(), "1@7");
    EXPECT_EQ(map.Calls.back(), "4@" + std::to_string(7 + int64_t(f.Entries.size() - 1) * f.Step));
    // An entry stands for a run of sectors and is marked at the run's first one, which keeps even
    // the last mark inside the event's range.
    EXPECT_LT(7 + int64_t(f.Entries.size() - 1) * f.Step, 7 + d);
}

TEST(ScanFindings, WalkMarksAndMovesTheScannedPositionOverGaps) {
    struct Row {
        const char* Name;
        std::vector<int8_t> Entries;
        std::vector<std::string> Want;
    };
    // In the first row entries 1 and 2 are a gap, so the position moves to sector 52, the one just
    // before the finding at 53. A gap at the end moves it to the end of the event instead. The
    // rows have fewer entries than the 10 sectors from 50 to 60, so "to 60" can only come from the
    // end that was passed in, not from the number of entries.
    const Row rows[] = {
        {"gaps between and after", {1, -1, -1, 4, -1}, {"1@50", "to 52", "4@53", "to 60"}},
        {"a finding last leaves the position", {-1, 2, 5}, {"to 50", "2@51", "5@52"}},
        {"nothing found", {-1, -1}, {"to 60"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        TMapRecorder map;
        WalkScanFindings(TScanFindings{row.Entries, 1}, 50, 60, map);
        EXPECT_EQ(map.Calls, row.Want);
    }
}

// ---- the page ----

namespace {

// The base supplies Form, Page and Client; the page starts out without a client attached, which
// some tests rely on to see its first state.
class ScanPageTest : public diskmeretest::PageOnAForm<TfrScan, TFakeScanClient, 700, 480> {
protected:
    // The Shift key and the mouse are set through globals, so a Shift left down would reach the
    // next test. They are put back before the base class takes the page down, while the mouse
    // still has live controls to leave.
    void TearDown() override {
        SetKeyState(VK_SHIFT, false);
        Mouse()->MoveTo({0, 0});
        PageOnAForm::TearDown();
    }
    // Tests change the resolution and the screen size, so each one starts from these values again.
    // A size of 0 by 0 is also what the tests put back after using a larger one.
    void AfterForm() override {
        Screen()->PixelsPerInch = 96;
        Screen()->SetSize(0, 0);
    }
    // The kind and the case have to be set first, because the page chooses its face by them while
    // it attaches. A test may attach the same page again and again; its map is then empty once
    // more.
    void Attach(int32_t Kind, TQnClientScanCase Case) {
        Client.Kind = Kind;
        Client.Case = Case;
        Page->AttachClient(&Client);
    }
};

}  // namespace

TEST_F(ScanPageTest, MadeWithItsParts) {
    EXPECT_EQ(Page->DataFoundLabel->GetCaption(), "Data as its being found on disk:");
    EXPECT_EQ(Page->TopLabel->GetFont().Style, fsBold);
    EXPECT_TRUE(Page->TopLabel->GetWordWrap());
    EXPECT_TRUE(Page->DoubleBuffered);
    EXPECT_TRUE(Page->DriveMapPanel->DoubleBuffered);
    EXPECT_TRUE(Page->CountersPanel->DoubleBuffered);
    EXPECT_EQ(Page->DriveMapPanel->BevelOuter, bvLowered);
    EXPECT_EQ(Page->DriveMapPanel->BorderWidth, 3);
    EXPECT_EQ(Page->QnDriveMap->GetCellWidth(), 3);
    EXPECT_EQ(Page->QnDriveMap->GetCellHeight(), 3);
    EXPECT_EQ(ColorToRGB(Page->QnDriveMap->GetColor()), static_cast<uint32_t>(RGB(250, 250, 251)));
    EXPECT_EQ(Page->Label17->GetCaption(), "Files data.");
    EXPECT_EQ(Page->Label18->GetCaption(), "NTFS deleted files.");
    // The two lists run in parallel, captions[i] naming what values[i] shows. The label numbers do
    // not follow the order on the page: Label16 comes before Label14.
    const char* captions[] = {"PartitionTables:",   "FAT Boot Records:",  "FAT Folders:",      "FAT Folder Parts:",
                              "NTFS Boot Records:", "NTFS File Records:", "Files Identified:", "Total Files Found:"};
    const TLabel* values[] = {Page->Label8,  Page->Label9,  Page->Label10, Page->Label11,
                              Page->Label12, Page->Label13, Page->Label16, Page->Label14};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(Page->Captions[i]->GetCaption(), captions[i]);
        EXPECT_EQ(Page->Captions[i]->GetAlignment(), taRightJustify);
        EXPECT_EQ(Page->Captions[i]->GetFont().Name, "Arial");
        EXPECT_EQ(Page->Captions[i]->GetFont().GetSize(), 8);
        EXPECT_EQ(values[i]->GetCaption(), "0");
    }
    // The Mac panel shows only after attaching a Mac client for a whole scan, so it has to start
    // hidden.
    EXPECT_FALSE(Page->pnlMac->GetVisible());
    EXPECT_EQ(Page->MacCaptions[0]->GetCaption(), "Apple Partition Map:");
    // In a caption a single ampersand marks the shortcut letter, so it is doubled here to be drawn
    // as one.
    EXPECT_EQ(Page->MacCaptions[1]->GetCaption(), "MDB && HFS+ Headers:");
    EXPECT_EQ(Page->MacCaptions[2]->GetCaption(), "B-Tree Sectors:");
    EXPECT_TRUE(Page->ProgressBar->GetReadOnly());
    EXPECT_EQ(Page->ProgressBar->GetTwStyle(), dmCommon()->ProgressBarStyle);
    EXPECT_EQ(Page->CancelButton->GetCaption(), "Cancel");
    EXPECT_FALSE(Page->CancelButton->GetEnabled());
    EXPECT_EQ(Page->SkipButton->GetCaption(), "Skip");
    EXPECT_FALSE(Page->SkipButton->GetVisible());
    EXPECT_FALSE(Page->SkipButton->GetEnabled());
}

TEST_F(ScanPageTest, AttachShowsTheFaceOfTheScan) {
    // The lost-volumes scan and the whole scan share this text and, apart from the Mac parts, the
    // same face.
    const std::string whole =
        "Drive \"Disk A\" is now being scanned for files and folders. Please wait till the end of scan, canceling the "
        "scan early may result in an incomplete file list.";
    struct Row {
        int32_t Kind;
        TQnClientScanCase Case;
        // Deleted only means something together with Legend, and Mac only without it, since the
        // loop checks each just in that case.
        bool Legend, Deleted, Mac, CounterPictures, Cancel;
        size_t Categories;
        std::string Top;
    };
    const Row rows[] = {
        {CLIENT_TYPE_QN_UNDELETE, scQuickScan, true, true, false, false, false, 5, ""},
        {CLIENT_TYPE_QN_PHOTO, scQuickScan, true, true, false, false, false, 5, ""},
        {CLIENT_TYPE_QN_CLIENT, scQuickScan, true, false, false, false, false, 5, ""},
        {CLIENT_TYPE_QN_MAC, scQuickScan, true, false, false, false, false, 8, ""},
        {CLIENT_TYPE_QN_CLIENT, scLostVolumesScan, false, true, false, true, true, 5, whole},
        {CLIENT_TYPE_QN_MAC, scWholeScan, false, true, true, true, true, 8, whole},
    };
    // All rows run over the one page, so each attach also has to undo the face of the row before.
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.Kind) + " case " + std::to_string(row.Case));
        // Skip and the top text are first set to values that no row expects. They can come out
        // right only if attaching resets them.
        Page->SkipButton->SetVisible(true);
        Page->TopLabel->SetCaption("earlier");
        Attach(row.Kind, row.Case);
        EXPECT_EQ(Page->LegendPanel->GetVisible(), row.Legend);
        if (row.Legend) {
            EXPECT_EQ(Page->Image8->GetVisible(), row.Deleted);
            EXPECT_EQ(Page->Label18->GetVisible(), row.Deleted);
        }
        if (!row.Legend) EXPECT_EQ(Page->pnlMac->GetVisible(), row.Mac);
        for (TImage* i : {Page->Image2, Page->Image3, Page->Image6, Page->Image7})
            EXPECT_EQ(i->GetVisible(), row.CounterPictures);
        EXPECT_EQ(Page->CancelButton->GetEnabled(), row.Cancel);
        EXPECT_FALSE(Page->SkipButton->GetVisible());
        EXPECT_EQ(Page->TopLabel->GetCaption(), row.Top);
        EXPECT_TRUE(Page->QnDriveMap->GetStarted());
        // The map counts in whole cells, so its padded size may go past the last sector but must
        // not stop short of it.
        EXPECT_EQ(Page->QnDriveMap->GetPaddedSize() >= 100000, true);
        EXPECT_EQ(ColorToRGB(Page->QnDriveMap->GetEmptyColor()), static_cast<uint32_t>(RGB(208, 207, 214)));
        EXPECT_EQ(Page->QnDriveMap->GetCategories().size(), row.Categories);
        EXPECT_TRUE(Client.Callback);
        EXPECT_EQ(Page->GetDeviceName(), "Disk A");
        EXPECT_EQ(Page->GetDeviceSize(), 100000);
        // The last two rows both want Cancel enabled. Without this line the second of them would
        // pass on what the first had left behind.
        Page->CancelButton->SetEnabled(false);
    }
}

TEST_F(ScanPageTest, QuickScanCountersByClientKind) {
    // Counters far apart, so that every sum shows which ones it took.
    for (int i = 0; i < SCAN_COUNTERS; ++i) Client.C[i] = 1 << i;
    // Picked so that the sums tell which entries went in: 11000 is H[3] alone, 12000 is H[1] +
    // H[2], 13000 is H[4], and H[0], 3000, appears only in the Mac total.
    Client.H = {3000, 5000, 7000, 11000, 13000};
    struct Row {
        int32_t Kind;
        int64_t Label13, Label14;
        std::string PM, MDB, BTree;
    };
    // The value that the loop above gave to the counter of the same number, for example c5 = 1 <<
    // 5 = 32.
    const int64_t c4 = 16, c5 = 32, c6 = 64, c8 = 256, c9 = 512, c10 = 1024;
    // Worked out, the totals in Label14 are 32 + 512 + 1024 = 1568 for undelete, 1024 for photo,
    // 16 + 256 + 1024 - 32 - 512 = 752 for the plain client and the same plus 3000 = 3752 for Mac.
    // Label13 is 64 - 512 = -448 in the last two rows, so a negative difference is shown as it is.
    const Row rows[] = {
        {CLIENT_TYPE_QN_UNDELETE, c9, c5 + c9 + c10, "0", "0", "0"},
        {CLIENT_TYPE_QN_PHOTO, c6, c10, "0", "0", "0"},
        {CLIENT_TYPE_QN_MAC, c6 - c9, c4 + c8 + c10 + 3000 - c5 - c9, "11000", "12000", "13000"},
        {CLIENT_TYPE_QN_CLIENT, c6 - c9, c4 + c8 + c10 - c5 - c9, "0", "0", "0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Kind);
        // The plain client's row comes right after the Mac one. Clearing the labels by hand keeps
        // the Mac numbers out of it, whatever attaching does with them.
        Page->lblHFSPM->SetCaption("0");
        Page->lblHFSMDBVH->SetCaption("0");
        Page->lblHFSBTree->SetCaption("0");
        Attach(row.Kind, scQuickScan);
        // A position other than 0 makes this an event from the middle of a step, so the counters
        // have to be refreshed there and not just at the step's start.
        Page->UpdateProgress(EP_QUICK_SCAN_NTFS_FILES, "", 10, 3);
        EXPECT_EQ(Page->Label8->GetCaption(), "1");
        EXPECT_EQ(Page->Label9->GetCaption(), "2");
        EXPECT_EQ(Page->Label10->GetCaption(), "4");
        EXPECT_EQ(Page->Label11->GetCaption(), "8");
        EXPECT_EQ(Page->Label12->GetCaption(), "128");
        EXPECT_EQ(Page->Label16->GetCaption(), "1024");
        EXPECT_EQ(Page->Label13->GetCaption(), std::to_string(row.Label13));
        EXPECT_EQ(Page->Label14->GetCaption(), std::to_string(row.Label14));
        EXPECT_EQ(Page->lblHFSPM->GetCaption(), row.PM);
        EXPECT_EQ(Page->lblHFSMDBVH->GetCaption(), row.MDB);
        EXPECT_EQ(Page->lblHFSBTree->GetCaption(), row.BTree);
    }
    // Deleted counts are taken off as they are: the total may fall to 0 and below.
    Client.C = {};
    // With the other counters at 0 the total is 0 - 5. Holding it at 0 would hide how the sum is
    // formed.
    Client.C[scNTFSDeletedFiles] = 5;
    Attach(CLIENT_TYPE_QN_CLIENT, scQuickScan);
    Page->UpdateProgress(EP_QUICK_SCAN_NTFS_FILES, "", 10, 3);
    EXPECT_EQ(Page->Label14->GetCaption(), "-5");
}

TEST_F(ScanPageTest, QuickScanStepTable) {
    const std::string fat = "Searching lost files on the disk \"Disk A\": Now reading File Allocation Tables.";
    const std::string info = "Searching lost files on the disk \"Disk A\": Now reading file system information.";
    const std::string free =
        "Searching lost files on the disk \"Disk A\": Now performing an exhaustive scan of the unused space on the "
        "device.";
    struct Row {
        int32_t Step;
        std::string Top;  // empty: the step sets none
        bool Cancel;
    };
    // The last two rows are steps the table does not know. They leave the top text empty and turn
    // Cancel off.
    const Row rows[] = {
        {EP_FILES_FAT_READING_DISK_FAT, fat, true}, {EP_QUICK_SCAN_NTFS_FILES, info, true},
        {EP_QUICK_SCAN_FAT_FOLDERS, info, true},    {EP_QUICK_SCAN_HFS_FILES, info, true},
        {EP_QUICK_SCAN_FREE_SPACE, free, true},     {EP_FILES_FAT_READING_DISK_FAT + 1, "", false},
        {0, "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Step);
        Attach(CLIENT_TYPE_QN_UNDELETE, scQuickScan);
        // Cancel starts as the opposite of what the row wants, so the event itself has to switch
        // it.
        Page->CancelButton->SetEnabled(!row.Cancel);
        // Position 0 marks the start of a step; the text and, for the free-space pass, the Skip
        // button depend on it.
        Page->UpdateProgress(row.Step, "", 100, 0);
        EXPECT_EQ(Page->TopLabel->GetCaption(), row.Top);
        EXPECT_EQ(Page->CancelButton->GetEnabled(), row.Cancel);
        // A later event of the step leaves the text and Cancel as they are.
        Page->TopLabel->SetCaption("kept");
        Page->CancelButton->SetEnabled(true);
        Page->UpdateProgress(row.Step, "", 100, 40);
        EXPECT_EQ(Page->TopLabel->GetCaption(), "kept");
        // The five known steps leave Cancel on, while a step outside the table, recognised here by
        // its empty text, turns it off in later events as well.
        EXPECT_EQ(Page->CancelButton->GetEnabled(), !row.Top.empty());
    }
    // Skip comes with the free-space pass, except in photo recovery.
    for (int32_t kind : {CLIENT_TYPE_QN_CLIENT, CLIENT_TYPE_QN_UNDELETE, CLIENT_TYPE_QN_MAC, CLIENT_TYPE_QN_PHOTO}) {
        SCOPED_TRACE(kind);
        Attach(kind, scQuickScan);
        Page->SkipButton->SetEnabled(false);
        // An event from the middle of the pass comes first and must not bring up Skip. Only the
        // event at position 0 that follows does so.
        Page->UpdateProgress(EP_QUICK_SCAN_FREE_SPACE, "", 100, 10);
        EXPECT_FALSE(Page->SkipButton->GetVisible());
        Page->UpdateProgress(EP_QUICK_SCAN_FREE_SPACE, "", 100, 0);
        EXPECT_EQ(Page->SkipButton->GetVisible(), kind != CLIENT_TYPE_QN_PHOTO);
        EXPECT_EQ(Page->SkipButton->GetEnabled(), kind != CLIENT_TYPE_QN_PHOTO);
    }
    // A comment of four bytes is the sector the pass has reached; others move nothing.
    Attach(CLIENT_TYPE_QN_UNDELETE, scQuickScan);
    // The length is given because the text holds zero bytes, at which a plain literal would end.
    // The bytes 10 27 00 00 are read lowest first, 0x2710 = 10000, and with only three of them the
    // position stays at -1, where it is before anything was scanned.
    Page->UpdateProgress(EP_QUICK_SCAN_FREE_SPACE, std::string("\x10\x27\0", 3), 100, 5);
    EXPECT_EQ(Page->QnDriveMap->GetScannedPosition(), -1);
    Page->UpdateProgress(EP_QUICK_SCAN_FREE_SPACE, std::string("\x10\x27\0\0", 4), 100, 5);
    EXPECT_EQ(Page->QnDriveMap->GetScannedPosition(), 10000);
    // Four bytes again, but in an event of another step. Read as a sector they would be 0x01002710
    // = 16,787,216, far past this disk of 100,000 sectors, so a page that used them could not stay
    // at 10,000.
    Page->UpdateProgress(EP_QUICK_SCAN_NTFS_FILES, std::string("\x10\x27\0\x01", 4), 100, 5);
    EXPECT_EQ(Page->QnDriveMap->GetScannedPosition(), 10000);
}

TEST_F(ScanPageTest, BarAndRemainingTime) {
    Attach(CLIENT_TYPE_QN_UNDELETE, scQuickScan);
    qntest::Clock().Advance(10000);
    // An event with neither a maximum nor a position gives nothing to reckon from, so the label
    // says that it is calculating and no division by zero may happen.
    Page->UpdateProgress(EP_QUICK_SCAN_NTFS_FILES, "", 0, 0);
    EXPECT_EQ(Page->TimeLeftLabel->GetCaption(), "Estimated Time Left: calculating...");
    // Ten seconds for 100 of 200 leave 100 more at the same speed, which is another ten seconds.
    Page->UpdateProgress(EP_QUICK_SCAN_NTFS_FILES, "", 200, 100);
    EXPECT_EQ(Page->ProgressBar->GetMax(), 200);
    EXPECT_EQ(Page->ProgressBar->GetAreaMax(), 100);
    EXPECT_EQ(Page->TimeLeftLabel->GetCaption(), "Estimated Time Left: 00:00:10");
    // The free-space pass counts its time from its start.
    Page->UpdateProgress(EP_QUICK_SCAN_FREE_SPACE, "", 200, 0);
    qntest::Clock().Advance(6000);
    // Six seconds for 50 of 200 leave 150, so 6 * 150 / 50 = 18 seconds. Counted from attaching,
    // 16 seconds would have passed and the label would say 48.
    Page->UpdateProgress(EP_QUICK_SCAN_FREE_SPACE, "", 200, 50);
    EXPECT_EQ(Page->TimeLeftLabel->GetCaption(), "Estimated Time Left: 00:00:18");
}

TEST_F(ScanPageTest, WholeScanMarksTheFindingsOfEachEvent) {
    // Few enough sectors for one map cell each, which the assertion below makes sure of. CountAt
    // then speaks of exactly one sector.
    Client.Sectors = 1000;
    Attach(CLIENT_TYPE_QN_CLIENT, scLostVolumesScan);
    TQnDriveMap& map = *Page->QnDriveMap;
    ASSERT_EQ(map.GetSectorsPerCell(), 1);
    // One partition table and one NTFS boot record in the first 100 sectors.
    Client.C[scPartitionTables] = 1;
    Client.C[scNTFSBootRecords] = 1;
    // The event covers sectors 0 to 99. Two findings in 100 sectors are spread to offset 0 and to
    // 2 * 100 / 2 - 1 = 99, in the order of their categories.
    Page->UpdateProgress(EP_DISK_SCAN, "", 1000, 100);
    EXPECT_EQ(CountAt(map, 1, 0), 1u);
    EXPECT_EQ(CountAt(map, 4, 99), 1u);
    EXPECT_EQ(CountAll(map), 2u);
    EXPECT_EQ(map.GetScannedPosition(), 98);  // up to the sector before the last finding
    EXPECT_EQ(Page->Label8->GetCaption(), "1");
    EXPECT_EQ(Page->Label12->GetCaption(), "1");
    // The page keeps this as the start of the next event's range, so the next findings are spread
    // from sector 100 on.
    EXPECT_EQ(Page->GetLastPosition(), 100);
    // Nothing new: the scanned position moves, no mark.
    Page->UpdateProgress(EP_DISK_SCAN, "", 1000, 300);
    EXPECT_EQ(CountAll(map), 2u);
    EXPECT_EQ(map.GetScannedPosition(), 300);
    // A counter read lower than before draws nothing for it; the others count.
    Client.C[scPartitionTables] = 0;
    // Two folders and one file record make the three new marks, from 2 to 5 in all. The FAT files
    // and deleted files below enter the total but are not drawn.
    Client.C[scFATFolders] = 2;
    Client.C[scNTFSFileRecords] = 1;
    Client.C[scFATFiles] = 40;
    Client.C[scFATDeletedFiles] = 4;
    Page->UpdateProgress(EP_DISK_SCAN, "", 1000, 400);
    EXPECT_EQ(CountAt(map, 3, 300), 1u);
    EXPECT_EQ(CountAll(map), 5u);
    EXPECT_EQ(Page->Label8->GetCaption(), "0");
    EXPECT_EQ(Page->Label10->GetCaption(), "2");
    EXPECT_EQ(Page->Label13->GetCaption(), "1");
    // 40 + 1 + 0 - 4 - 0 = 37. The whole scan's total takes C6 where the quick scan's takes C8, so
    // the two formulas must not be shared.
    EXPECT_EQ(Page->Label14->GetCaption(), "37");  // C4 + C6 + C10 - C5 - C9
    // Only the identified files changed: their label and the total follow.
    Client.C[scFileSignatures] = 10;
    // The position is the same as before, so the event covers no sectors. Labels still have to
    // follow the counters then, while the number of marks stays at 5.
    Page->UpdateProgress(EP_DISK_SCAN, "", 1000, 400);
    EXPECT_EQ(Page->Label16->GetCaption(), "10");
    EXPECT_EQ(Page->Label14->GetCaption(), "47");
    EXPECT_EQ(Page->GetLastPosition(), 400);
    EXPECT_EQ(Page->ProgressBar->GetAreaMax(), 400);
    EXPECT_EQ(CountAll(map), 5u);

    // Mac: the adapter's counters as running totals in their categories.
    Client.C = {};
    // Attaching anew empties the map, so the count below starts from 0 and not from the 5 marks of
    // the run above.
    Attach(CLIENT_TYPE_QN_MAC, scWholeScan);
    // The first entry goes only into the total, which makes Label14 read 6. The other four, 1 + 1
    // + 1 + 2, are the five marks.
    Client.H = {6, 1, 1, 1, 2};
    Page->UpdateProgress(EP_DISK_SCAN, "", 1000, 500);
    EXPECT_EQ(CountAll(*Page->QnDriveMap), 5u);  // H0 is not drawn
    uint32_t seven = 0;
    for (const TCategories& c : Page->QnDriveMap->GetCategories())
        if (c.Code == 7)
            for (uint32_t v : c.Counters) seven += v;
    EXPECT_EQ(seven, 2u);
    EXPECT_EQ(Page->lblHFSPM->GetCaption(), "1");
    EXPECT_EQ(Page->lblHFSMDBVH->GetCaption(), "2");
    EXPECT_EQ(Page->lblHFSBTree->GetCaption(), "2");
    EXPECT_EQ(Page->Label14->GetCaption(), "6");
}

TEST_F(ScanPageTest, WorkerCellsByKind) {
    struct Row {
        int32_t ClientKind;
        uint8_t RunKind;
        int Category;  // 0: nothing drawn
    };
    // Kind 1 is drawn for undelete and Mac but not for the plain client. Kinds 0, 2 and 4 go to
    // category 5, and so does 200, which stands for a kind the page has no case for.
    const Row rows[] = {
        {CLIENT_TYPE_QN_UNDELETE, 1, 2}, {CLIENT_TYPE_QN_MAC, 1, 2},     {CLIENT_TYPE_QN_CLIENT, 1, 0},
        {CLIENT_TYPE_QN_CLIENT, 0, 5},   {CLIENT_TYPE_QN_UNDELETE, 2, 5}, {CLIENT_TYPE_QN_UNDELETE, 3, 3},
        {CLIENT_TYPE_QN_PHOTO, 4, 5},    {CLIENT_TYPE_QN_PHOTO, 200, 5},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.ClientKind) + " kind " + std::to_string(row.RunKind));
        Client.Sectors = 1000;
        Attach(row.ClientKind, scQuickScan);
        // A run of 20 sectors from sector 100. With one sector to a cell that makes 20 marks, one
        // in each of the cells 100 to 119, and sector 110 is looked at as one from the middle.
        Client.Callback(row.RunKind, {{100, 20}});
        EXPECT_EQ(CountAll(*Page->QnDriveMap), row.Category ? 20u : 0u);
        if (row.Category) EXPECT_EQ(CountAt(*Page->QnDriveMap, uint8_t(row.Category), 110), 1u);
    }
}

TEST_F(ScanPageTest, ReleaseStopsTheWorkersCells) {
    // A real client instead of the fake, because the test is about the event that attaching sets
    // on the client itself.
    TQnClient client;
    Page->AttachClient(&client);
    ASSERT_TRUE(client.OnQuickScanRunList);
    client.OnQuickScanRunList(2, 0, {{0, 1}});
    const uint64_t marked = CountAll(*Page->QnDriveMap);
    EXPECT_EQ(marked, 1u);
    // The client may outlive the page, so the page has to take its handler off the client here.
    // Otherwise a later run list would call into a page that is gone.
    Page->Release();
    EXPECT_FALSE(client.OnQuickScanRunList);
    // The page can still be read at this point because Release puts the deletion off until
    // messages are processed, which Settle() does below.
    EXPECT_EQ(CountAll(*Page->QnDriveMap), marked);
    // The fixture must not touch the page again once it has been released.
    Page = nullptr;
    qntest::Settle();
}

TEST_F(ScanPageTest, ButtonsAskUnderTheProgressLock) {
    struct Box : TMessageBoxService {
        // Has to be set before the first click, since Show reads the lock's depth through it.
        TFakeScanClient* Client;
        int32_t Answer = IDYES;
        // The depth of the progress lock while the question was on the screen. It starts at -1,
        // which no balanced lock gives, so a box that never came up cannot pass for one shown
        // under the lock.
        int32_t Depth = -1;
        std::vector<TBoxRequest> Shown;
        int32_t Show(const TBoxRequest& B) override {
            Shown.push_back(B);
            Depth = Client->Depth;
            return Answer;
        }
    };
    auto boxes = std::make_shared<Box>();
    boxes->Client = &Client;
    SetMessageBoxService(boxes);
    const std::string skipText =
        "Skip free space scan?\r\n\r\nWarning: less files may be found if free space is not scanned.";
    struct Row {
        bool Skip;
        int32_t Answer;
        std::vector<std::string> Calls;
        bool EnabledAfter;
    };
    // For the Cancel button Yes means going on with what was found, which skips the rest of the
    // pass, No cancels the operation and Cancel changes nothing. The Skip button has only Yes and
    // No, and its No changes nothing either.
    const Row rows[] = {
        {false, IDYES, {"skip@1"}, false}, {false, IDNO, {"cancel@1"}, false}, {false, IDCANCEL, {}, true},
        {true, IDYES, {"skip@1"}, false},  {true, IDNO, {}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.Skip ? "skip " : "cancel ") + std::to_string(row.Answer));
        Attach(CLIENT_TYPE_QN_UNDELETE, scQuickScan);
        // The first event of the free-space pass is what shows Skip and enables both buttons, so
        // it has to come before the click in each row.
        Page->UpdateProgress(EP_QUICK_SCAN_FREE_SPACE, "", 100, 0);
        Client.Calls.clear();
        boxes->Shown.clear();
        boxes->Answer = row.Answer;
        ClickControl(row.Skip ? Page->SkipButton : Page->CancelButton, 10, 10);
        EXPECT_EQ(Client.Calls, row.Calls);
        EXPECT_EQ(Client.Depth, 0);
        // The lock was already held when the question came up, so the scan's progress is held back
        // until the user has answered.
        EXPECT_EQ(boxes->Depth, 1);
        ASSERT_EQ(boxes->Shown.size(), 1u);
        EXPECT_EQ(boxes->Shown[0].Caption, Application()->Title);
        EXPECT_EQ(boxes->Shown[0].Text, row.Skip ? skipText : "Continue recovery using collected data?");
        EXPECT_EQ(boxes->Shown[0].Flags, (row.Skip ? MB_YESNO : MB_YESNOCANCEL) | MB_ICONQUESTION);
        // After an answer that was passed on both buttons go off together, so the same scan cannot
        // be asked twice. If nothing was passed on, both stay usable.
        EXPECT_EQ(Page->CancelButton->GetEnabled(), row.EnabledAfter);
        EXPECT_EQ(Page->SkipButton->GetEnabled(), row.EnabledAfter);
    }
}

TEST_F(ScanPageTest, ShiftShowsTheSectorAndThePercentage) {
    Client.Sectors = 1000000;
    // Before the start the map names no sector.
    Mouse()->MoveTo(Page->QnDriveMap, 10, 10);
    SetKeyState(VK_SHIFT, true);
    // The handler is called directly as well, so that the empty hint does not depend on whether
    // the mouse move above reached the map.
    Page->QnDriveMapMouseMove(Page->QnDriveMap, ssShift, 10, 10);
    EXPECT_EQ(ShownToolTip(), "");
    Attach(CLIENT_TYPE_QN_UNDELETE, scQuickScan);
    qntest::Settle();
    // The cell that holds sector 5,000 and the first sector it stands for.
    const TQnDriveMap& map = *Page->QnDriveMap;
    int32_t x = -1, y = -1;
    int64_t first = -1;
    for (int32_t s = 0; s < map.GetVisibleCells() && first < 0; ++s) {
        // A cell stands for the sectors from its own first one up to the first one of the next
        // cell. The last cell has no next and ends at the padded size.
        const TRect r = map.ScreenCellRect(s), n = map.ScreenCellRect(s + 1);
        const int64_t a = map.SectorAtPoint(r.Left, r.Top);
        const int64_t b = s + 1 < map.GetVisibleCells() ? map.SectorAtPoint(n.Left, n.Top) : map.GetPaddedSize();
        // One pixel in from the corner, so that the point lies inside the cell and not on its
        // border.
        if (a <= 5000 && 5000 < b) first = a, x = r.Left + 1, y = r.Top + 1;
    }
    ASSERT_GE(first, 0);
    std::string want = std::to_string(first);
    // Puts a comma before every third digit from the right: for "4992" i starts at 1, which gives
    // "4,992". Going from right to left keeps the places still to come valid after an insertion.
    for (int i = int(want.size()) - 3; i > 0; i -= 3) want.insert(size_t(i), ",");
    Mouse()->MoveTo(Page->QnDriveMap, x, y);
    EXPECT_EQ(ShownToolTip(), want);
    EXPECT_EQ(want.find(',') != std::string::npos, first >= 1000);
    SetKeyState(VK_SHIFT, false);
    // The hint is worked out when the mouse moves, so the pointer is shifted by a pixel for the
    // page to notice that Shift is up.
    Mouse()->MoveTo(Page->QnDriveMap, x + 1, y);
    EXPECT_EQ(ShownToolTip(), "");

    // 50 of 200 is the 25% that the hint over the bar has to show.
    Page->UpdateProgress(EP_QUICK_SCAN_NTFS_FILES, "", 200, 50);
    SetKeyState(VK_SHIFT, true);
    Mouse()->MoveTo(Page->ProgressBar, 20, 10);
    EXPECT_EQ(ShownToolTip(), "25%");
    SetKeyState(VK_SHIFT, false);
    Mouse()->MoveTo(Page->ProgressBar, 22, 10);
    EXPECT_EQ(ShownToolTip(), "");
    // No percentage of an empty range.
    Page->UpdateProgress(EP_QUICK_SCAN_NTFS_FILES, "", 0, 0);
    SetKeyState(VK_SHIFT, true);
    Mouse()->MoveTo(Page->ProgressBar, 24, 10);
    EXPECT_EQ(ShownToolTip(), "");
}

TEST_F(ScanPageTest, LayoutKeepsTheMargins) {
    // The margin is 16 pixels at 96 dots per inch and grows with the resolution: 16 * 144 / 96 =
    // 24. Gaps between neighbours are half of it, 8 and 12.
    for (const auto& [ppi, m] : {std::pair{96, 16}, std::pair{144, 24}}) {
        for (TQnClientScanCase scan : {scQuickScan, scWholeScan}) {
            SCOPED_TRACE(std::to_string(ppi) + " case " + std::to_string(scan));
            Screen()->PixelsPerInch = ppi;
            Attach(CLIENT_TYPE_QN_MAC, scan);
            // The size differs from pass to pass, so the form is really resized and the page lays
            // itself out anew.
            Form->SetBounds(0, 0, 720 + ppi, 480 + scan);
            const int32_t w = Page->GetClientWidth(), h = Page->GetClientHeight();
            const TRect top = Page->TopLabel->GetBoundsRect(), map = Page->DriveMapPanel->GetBoundsRect();
            const TRect bar = Page->ProgressBar->GetBoundsRect(), cancel = Page->CancelButton->GetBoundsRect();
            const TRect counters = Page->CountersPanel->GetBoundsRect();
            TPanel* side = scan == scQuickScan ? Page->LegendPanel : Page->pnlMac;
            EXPECT_EQ(top.Left, m);
            EXPECT_EQ(top.Top, m);
            EXPECT_EQ(top.Width(), w - 2 * m);
            EXPECT_EQ(Page->DataFoundLabel->GetTop() - top.Bottom, m / 2);
            EXPECT_EQ(map.Left, m);
            EXPECT_EQ(map.Top - Page->DataFoundLabel->GetBoundsRect().Bottom, m / 2);
            // The right column has no margin of its own: m + (w - counters - m - m / 2) + m / 2 =
            // w - counters, so the counters start there and reach the page's right edge.
            EXPECT_EQ(map.Width(), w - counters.Width() - m - m / 2);
            EXPECT_EQ(side->GetLeft(), map.Right + m / 2);
            EXPECT_EQ(side->GetTop(), map.Top);
            EXPECT_EQ(counters.Left, side->GetLeft());
            EXPECT_EQ(counters.Top, side->GetBoundsRect().Bottom);
            EXPECT_EQ(bar.Top - map.Bottom, m / 2);
            EXPECT_EQ(bar.Left, m);
            EXPECT_EQ(bar.Width(), w - 2 * m);
            EXPECT_EQ(cancel.Top - bar.Bottom, m / 2);
            EXPECT_EQ(w - cancel.Right, m);
            EXPECT_EQ(h - cancel.Bottom, m);
            EXPECT_EQ(Page->TimeLeftLabel->GetLeft(), m);
            EXPECT_EQ(Page->TimeLeftLabel->GetTop(), cancel.Top);
        }
    }
    // A low page keeps the map as high as the panels beside it.
    Screen()->PixelsPerInch = 96;
    Attach(CLIENT_TYPE_QN_MAC, scWholeScan);
    Form->SetBounds(0, 0, 700, 200);
    // The form is too low for the panels, so the map stops shrinking at their joint height. The
    // bar still follows 8 pixels below it and is not squeezed in.
    EXPECT_EQ(Page->DriveMapPanel->GetHeight(), Page->CountersPanel->GetHeight() + Page->pnlMac->GetHeight());
    EXPECT_EQ(Page->ProgressBar->GetTop(), Page->DriveMapPanel->GetBoundsRect().Bottom + 8);
}

// A whole scan as it shows: found sectors in their colours, the scanned part
// empty-grey, the rest the map's own colour, the counter pictures.
TEST_F(ScanPageTest, GrabbedDuringAWholeScan) {
    // A disk small enough that every sector has a map cell, shown by whole
    // screen cells.
    Screen()->SetSize(1200, 1600);
    Client.Sectors = 2000;
    // The large screen size has to be in place while the page attaches, because that is when the
    // map is set up. It can be put back right afterwards, as the check for one sector per cell
    // shows.
    Attach(CLIENT_TYPE_QN_CLIENT, scLostVolumesScan);
    Screen()->SetSize(0, 0);
    ASSERT_EQ(Page->QnDriveMap->GetSectorsPerCell(), 1);
    qntest::Settle();
    Client.C[scPartitionTables] = 1;
    Client.C[scFATBootRecords] = 1;
    Page->UpdateProgress(EP_DISK_SCAN, "", 2000, 500);
    // An event without findings between the other two. It moves the start of the next range from
    // 500 to 750, and a single finding is drawn at its range's first sector, so the NTFS boot
    // record appears at 750.
    Page->UpdateProgress(EP_DISK_SCAN, "", 2000, 750);
    Client.C[scNTFSBootRecords] = 1;
    Page->UpdateProgress(EP_DISK_SCAN, "", 2000, 1000);
    qntest::Settle();
    diskmeretest::SaveGrab(Form.get(), "scan-whole");
    const TGrabbedImage picture = GrabControl(Page);
    const TQnDriveMap& map = *Page->QnDriveMap;
    // The picture is of the page while the cell rectangles count from the map's corner. This is
    // that corner in the picture's coordinates.
    const TPoint origin = Page->ScreenToClient(map.ClientToScreen({0, 0}));
    // Goes from the last cell backwards and stops at the first one that starts at or before
    // Sector, which is the cell that holds it.
    auto cellOf = [&](int64_t Sector) {
        for (int32_t s = map.GetVisibleCells() - 1; s >= 0; --s) {
            const TRect r = map.ScreenCellRect(s);
            if (map.SectorAtPoint(r.Left, r.Top) <= Sector) return r;
        }
        return TRect{};
    };
    auto shown = [&](int64_t Sector) {
        const TRect r = cellOf(Sector);
        return Rgb(picture, origin.X + r.Left + 1, origin.Y + r.Top + 1);
    };
    EXPECT_EQ(shown(0), kTables);
    // With at least as many cells on the screen as sectors, a neighbour such as 499 or 750 cannot
    // share its cell with an empty sector.
    ASSERT_GE(map.GetVisibleCells(), 2000);
    EXPECT_EQ(shown(499), kRed);
    EXPECT_EQ(shown(750), kNTFSBoot);
    EXPECT_EQ(shown(300), kEmpty);
    EXPECT_EQ(shown(600), kEmpty);
    EXPECT_EQ(shown(999), kEmpty);
    EXPECT_EQ(shown(1500), kBackground);
    // A point inside the 16-pixel margin, where no control covers the page.
    EXPECT_EQ(Rgb(picture, 4, 4), kPage);
    // The counter pictures beside their captions.
    const TPoint panel{Page->CountersPanel->GetLeft(), Page->CountersPanel->GetTop()};
    // Folders and folder parts are counted apart but share one colour, so two pictures expect the
    // same value.
    const std::pair<TImage*, uint32_t> pictures[] = {{Page->Image2, kTables}, {Page->Image3, kRed},
                                                     {Page->Image4, kFolders}, {Page->Image5, kFolders},
                                                     {Page->Image6, kNTFSBoot}, {Page->Image7, kGreen}};
    for (const auto& [image, colour] : pictures)
        EXPECT_EQ(Rgb(picture, panel.X + image->GetLeft() + 5, panel.Y + image->GetTop() + 5), colour);
    // The counters' texts are drawn right of their pictures.
    int32_t dark = 0;
    // Counts the pixels in the caption's rectangle whose lowest byte is below half. The page
    // colour has 0xF6 there, so only the text can make them dark, and more than ten are taken as
    // proof that it was drawn.
    const TRect caption = Page->Captions[0]->GetBoundsRect();
    for (int32_t yy = caption.Top; yy < caption.Bottom; ++yy)
        for (int32_t xx = caption.Left; xx < caption.Right; ++xx)
            dark += (Rgb(picture, panel.X + xx, panel.Y + yy) & 0xFF) < 0x80;
    EXPECT_GT(dark, 10);
}

// ---- over real sessions ----

namespace {

struct TCell {
    int64_t First, End;  // the sectors the screen cell names
    TRect Rect;
};

// What a real scan left on the page when the worker moved on from it.
struct TScanEnd {
    // Set last, when everything below has been filled in. It ends the waiting loop in RunScanPage,
    // and a caller has to check it before using the rest.
    bool Reached = false;
    std::array<int32_t, SCAN_COUNTERS> C{};
    // Keyed by the number in the label's name, so "14" is the caption of Label14.
    std::map<std::string, std::string> Labels;
    std::string Top;
    TGrabbedImage Picture;
    TPoint Origin;  // of the map in the picture
    std::vector<std::pair<uint8_t, TRunList>> Runs;  // as the worker reported them
    int64_t Scanned = -1, SectorsPerCell = 0;
    std::vector<TCell> Cells;
    int32_t LeftTo = -1;  // the job position after the page
    uint32_t Shown(const TCell& Cell) const {
        return Picture.Pixel(Origin.X + Cell.Rect.Left + 1, Origin.Y + Cell.Rect.Top + 1) & 0xFFFFFF;
    }
    // The colour of the screen cell that names Sector.
    uint32_t ShownAt(int64_t Sector) const {
        // Counts down with an unsigned index: the test comes before the decrement, so the loop
        // also visits cell 0 and then stops. Without any cell the answer is 0, which is none of
        // the colours looked for.
        for (size_t s = Cells.size(); s-- > 0;)
            if (Cells[s].First <= Sector) return Shown(Cells[s]);
        return 0;
    }
};

// Runs a session over the device map until the worker leaves the scan page:
// Pick answers the drives page with the item to scan.
void RunScanPage(TForm& Form, TQnClient& Client, const std::string& SessionFile, TQnClientScanCase Case,
                 const std::function<int32_t(TDrives&)>& Pick, TScanEnd& End,
                 const std::function<void(TfrScan&, int32_t Step, int64_t Position)>& OnEvent = nullptr) {
    TfrScan* page = nullptr;
    // Once the page is gone it is not made again, even if the session comes back to the scan.
    bool left = false;
    Client.OnNewJobPosition = [&](TQnClient*, int32_t P) {
        // The worker leaves the scan. Everything has to be read now, because the page is released
        // at the end of this block and the client goes on to its next job.
        if (page && P != JP_Scan && !left) {
            left = true;
            for (int32_t i = 0; i < SCAN_COUNTERS; ++i) End.C[size_t(i)] = Client.GetScanCounter(uint8_t(i));
            const std::pair<const char*, TLabel*> labels[] = {
                {"8", page->Label8},   {"9", page->Label9},   {"10", page->Label10}, {"11", page->Label11},
                {"12", page->Label12}, {"13", page->Label13}, {"14", page->Label14}, {"16", page->Label16}};
            for (const auto& [name, label] : labels) End.Labels[name] = label->GetCaption();
            End.Top = page->TopLabel->GetCaption();
            // Draws what is still waiting to be painted, so that the picture shows the last marks.
            page->Repaint();
            End.Picture = GrabControl(page);
            const TQnDriveMap& map = *page->QnDriveMap;
            End.Origin = page->ScreenToClient(map.ClientToScreen({0, 0}));
            End.Scanned = map.GetScannedPosition();
            End.SectorsPerCell = map.GetSectorsPerCell();
            for (int32_t s = 0; s < map.GetVisibleCells(); ++s) {
                const TRect r = map.ScreenCellRect(s), n = map.ScreenCellRect(s + 1);
                End.Cells.push_back({map.SectorAtPoint(r.Left, r.Top),
                                     s + 1 < map.GetVisibleCells() ? map.SectorAtPoint(n.Left, n.Top)
                                                                   : map.GetPaddedSize(),
                                     r});
            }
            diskmeretest::SaveGrab(&Form, "scan-session-" + std::to_string(Client.ClientType()) + "-" +
                                              std::to_string(Case));
            page->Release();
            page = nullptr;
            End.LeftTo = P;
            End.Reached = true;
        }
        if (P != JP_Scan || left || page) return;
        page = new TfrScan(&Form);
        page->SetAlign(alClient);
        page->SetParent(&Form);
        // Attached only after the page has its parent and its size on the form.
        page->AttachClient(&Client);
        // A second listener beside the page's.
        auto pages = Client.OnQuickScanRunList;
        // Takes the page's place as the client's handler and passes every call on to it, so the
        // record and the map see the same runs. The page must have attached before, or there would
        // be nothing to pass on to.
        Client.OnQuickScanRunList = [&End, pages](uint8_t Kind, int32_t Value, const TRunList& Runs) {
            End.Runs.push_back({Kind, Runs});
            if (pages) pages(Kind, Value, Runs);
        };
    };
    Client.OnProgress = [&](TQnClient*, int32_t Step, int64_t Max, int64_t Position, const std::string& Comment) {
        // The worker's events come apart in time; the page's clock stands
        // still otherwise.
        qntest::Clock().Advance(1001);
        if (!page) return;
        page->UpdateProgress(Step, Comment, Max, Position);
        // Comes after the page has handled the event, so a test that clicks in here finds the
        // buttons as this event left them.
        if (OnEvent) OnEvent(*page, Step, Position);
    };
    bool asked = false;
    Client.OnEngineAvalable = [&](TQnClient*, int32_t P, TEngine* E) {
        // The session can return to the drives page, as it does after a cancel, and must not start
        // a second scan from there.
        if (P != JP_SelectingDrive || asked) return;
        asked = true;
        const int32_t index = Pick(*E->GetDrives());
        EXPECT_GE(index, 0);
        // An index below 0 starts no scan. The expectation above has then failed already, and the
        // loop below runs to its deadline.
        if (index >= 0) Client.MoveForward_Scan(index, Case, {}, {});
    };
    // Leaves only this helper when it fails, so the callers check Reached themselves.
    ASSERT_TRUE(Client.StartNewSession(SessionFile));
    // Real time, because the test clock moves only when an event advances it and would never reach
    // a deadline if the session hung.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    while (!End.Reached && std::chrono::steady_clock::now() < deadline) {
        Application()->ProcessMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Client.CloseSession();
    // The handlers refer to variables of this function, and the client outlives it, so they are
    // taken off before the return.
    Client.OnNewJobPosition = nullptr;
    Client.OnProgress = nullptr;
    Client.OnEngineAvalable = nullptr;
    Application()->ProcessMessages();
}

int32_t FirstOfType(TDrives& D, int32_t Type) {
    for (int32_t i = 0; i < D.GetCount(); ++i)
        if (D.GetItemType(i) == Type) return i;
    return -1;
}

// The colours of the screen cells whose sectors, with their neighbours',
// meet runs of one category only, or none: counts of cells checked
// and found otherwise, by the colour wanted.
std::map<uint32_t, std::pair<int32_t, int32_t>> CheckCells(const TScanEnd& End,
                                                           const std::map<uint8_t, uint32_t>& ColourOfKind) {
    std::map<uint32_t, std::pair<int32_t, int32_t>> result;
    // The colours of all recorded runs that overlap the sectors from A up to but not including B.
    // A kind without a colour in the table counts as 0, which keeps its cells from being judged as
    // coloured or as empty.
    auto meet = [&](int64_t A, int64_t B) {
        std::set<uint32_t> met;
        if (A >= B) return met;
        for (const auto& [kind, runs] : End.Runs)
            for (const TRunListRecord& r : runs)
                if (r.Size > 0 && int64_t(r.LCN) < B && int64_t(r.LCN) + r.Size > A)
                    met.insert(ColourOfKind.count(kind) ? ColourOfKind.at(kind) : 0);
        return met;
    };
    for (size_t s = 0; s < End.Cells.size(); ++s) {
        // The neighbours' sectors as well: the map and its point lookup may
        // part by a cell at a boundary.
        const TCell& cell = End.Cells[s];
        // One screen cell and one more map cell are added on each side. A cell is judged only if
        // this wider range agrees, which leaves out the cells at the edges of a run.
        const int64_t a = End.Cells[s > 0 ? s - 1 : s].First - End.SectorsPerCell;
        const int64_t b = End.Cells[s + 1 < End.Cells.size() ? s + 1 : s].End + End.SectorsPerCell;
        // The map counts the first map cell of a screen cell to the one
        // before when the cells do not divide the disk evenly.
        const std::set<uint32_t> near = meet(a, b), own = meet(cell.First + End.SectorsPerCell, cell.End);
        uint32_t want = 0;
        // Three cases are judged: one known colour all around that is also in the cell itself,
        // nothing found and wholly scanned, or nothing found and wholly beyond the scanned
        // position. Mixed cells and those across the scanned position are passed over.
        if (near.size() == 1 && own == near && *near.begin() != 0)
            want = *near.begin();
        else if (near.empty() && b <= End.Scanned)
            want = kEmpty;
        else if (near.empty() && a > End.Scanned)
            want = kBackground;
        else
            continue;
        // Both numbers start at 0 when a colour first comes up. A caller must also look at the
        // first one, since no wrong cells among none checked says nothing.
        auto& [checked, wrong] = result[want];
        ++checked;
        if (End.Shown(cell) != want) ++wrong;
    }
    return result;
}

}  // namespace

// A quick scan of a live volume in file undelete and in partition
// recovery: the counters as the client reads them at the end, the worker's
// runs in their colours (deleted NTFS files' data only in file undelete),
// scanned cells without findings grey.
TEST_F(ScanPageTest, FollowsARealQuickScan) {
    qntest::TempDir dir;
    if (qntest::Run("command -v sfdisk && command -v mkfs.fat && command -v convert").ExitCode != 0)
        GTEST_SKIP() << "needs sfdisk, mkfs.fat and convert";
    const std::string make =
        "sh " + qntest::ShellQuote(std::string(QN_SOURCE_DIR) + "/tests/fixtures/scan/make_quick_volumes.sh") + " . ";
    // The partition takes 49152 sectors, 24 MiB, from sector 2048. The seek puts the volume at the
    // same sector, and notrunc keeps dd from cutting the disk off behind it.
    const std::string place = "printf 'label: dos\\nstart=2048, size=49152, type=7\\n' | sfdisk -q disk.img;"
                              " dd if=vol.img of=disk.img bs=512 seek=2048 conv=notrunc status=none";
    // The disk is made afresh for each row, so nothing that an earlier volume left in its free
    // space can be found.
    const std::string cd = "set -e; cd " + qntest::ShellQuote(dir.Path()) + "; rm -f disk.img; truncate -s 30M disk.img; ";
    const std::string fat = cd + make + "fat16; mv fat16.img vol.img; " + place;
    const std::string ntfs = cd + make + "ntfs; mv ntfs.img vol.img; " + place;
    InitializeEngineClasses();
    Form->SetBounds(0, 0, 760, 560);
    // RunScanPage puts its own page on the same form, so the fixture's page has to be gone first.
    Page->Release();
    Page = nullptr;
    qntest::Settle();
    struct Row {
        const std::string* Make;
        bool Undelete;
        std::map<uint8_t, uint32_t> Colours;  // by the worker's kind
    };
    // Kind 1 has no colour in the partition recovery rows. CheckCells then passes those cells
    // over, and the count of red cells below takes their place.
    const Row rows[] = {
        {&fat, true, {{0, kGreen}, {1, kRed}, {2, kGreen}, {3, kFolders}}},
        {&fat, false, {{0, kGreen}, {2, kGreen}, {3, kFolders}}},
        {&ntfs, true, {{0, kGreen}, {1, kRed}, {2, kGreen}, {3, kFolders}}},
        {&ntfs, false, {{0, kGreen}, {2, kGreen}, {3, kFolders}}},
    };
    for (const Row& row : rows) {
        const bool isNtfs = row.Make == &ntfs;
        SCOPED_TRACE(std::string(isNtfs ? "NTFS, " : "FAT, ") + (row.Undelete ? "file undelete" : "partition recovery"));
        const qntest::CommandResult made = qntest::Run(*row.Make);
        // Only the NTFS volume may be missing without a failure. The FAT volume needs nothing
        // beyond the tools checked above, so failing to make it is an error.
        if (isNtfs && made.ExitCode != 0) {
            std::cout << "no NTFS volume (it needs a FUSE mount): " << made.Output << "\n";
            continue;
        }
        ASSERT_EQ(made.ExitCode, 0) << made.Output;
        enginetest::TDeviceMapScope devices(dir, {"drive 0 " + dir.File("disk.img") + " model=QuickDisk serial=Q-1"});
        std::unique_ptr<TQnClient> client = row.Undelete ? std::make_unique<TQnGUndelete>() : std::make_unique<TQnClient>();
        TScanEnd end;
        // A map cell per sector; a screen cell shows a few of them.
        Screen()->SetSize(1600, 1600);
        RunScanPage(*Form, *client, dir.File(row.Undelete ? "u.qnb" : "p.qnb"), scQuickScan,
                    [](TDrives& D) { return FirstOfType(D, INDEX_SIMPLE); }, end);
        Screen()->SetSize(0, 0);
        EXPECT_EQ(end.SectorsPerCell, 1);
        ASSERT_TRUE(end.Reached);
        const auto& c = end.C;
        EXPECT_EQ(end.Labels["8"], std::to_string(c[0]));
        EXPECT_EQ(end.Labels["9"], std::to_string(c[1]));
        EXPECT_EQ(end.Labels["10"], std::to_string(c[2]));
        EXPECT_EQ(end.Labels["11"], std::to_string(c[3]));
        EXPECT_EQ(end.Labels["12"], std::to_string(c[7]));
        EXPECT_EQ(end.Labels["16"], std::to_string(c[10]));
        // The same formulas as in the test of the quick scan's counters, here with the numbers of
        // a real scan.
        if (row.Undelete) {
            EXPECT_EQ(end.Labels["13"], std::to_string(c[9]));
            EXPECT_EQ(end.Labels["14"], std::to_string(c[5] + c[9] + c[10]));
        } else {
            EXPECT_EQ(end.Labels["13"], std::to_string(c[6] - c[9]));
            EXPECT_EQ(end.Labels["14"], std::to_string(c[4] + c[8] + c[10] - c[5] - c[9]));
        }
        EXPECT_GT(c[4] + c[6] + c[10], 0) << "the scan found no files";
        ASSERT_FALSE(end.Runs.empty());
        const auto cells = CheckCells(end, row.Colours);
        for (const auto& [colour, counts] : cells) {
            SCOPED_TRACE(colour);
            EXPECT_EQ(counts.second, 0) << "of " << counts.first;
        }
        // How many cells were judged for a colour. It has to be above 0 for green and for grey, or
        // the loop above would have proved nothing.
        auto checked = [&](uint32_t Colour) { return cells.count(Colour) ? cells.at(Colour).first : 0; };
        EXPECT_GT(checked(kGreen), 0);
        EXPECT_GT(checked(kEmpty), 0);
        int32_t red = 0;
        for (const TCell& cell : end.Cells) red += end.Shown(cell) == kRed;
        const bool deletedRuns = std::any_of(end.Runs.begin(), end.Runs.end(), [](auto& R) { return R.first == 1; });
        // The worker reports runs of deleted files on NTFS in both modes. Leaving them out in
        // partition recovery is therefore the page's doing, and the check for no red cells depends
        // on such runs having come in.
        EXPECT_EQ(deletedRuns, isNtfs);
        if (isNtfs && row.Undelete) {
            EXPECT_GT(checked(kRed), 0);
        } else {
            EXPECT_EQ(red, 0);
        }
    }
}

// Partition recovery of a disk whose partitions start at 1 MiB boundaries:
// the lost-volume search finds none, the worker scans the whole disk, and
// the page shows the partition table, the FAT and NTFS boot records where
// they lie, with the whole scan's counters.
TEST_F(ScanPageTest, FollowsARealWholeScan) {
    qntest::TempDir dir;
    if (qntest::Run("command -v sfdisk && command -v mkfs.fat && command -v python3").ExitCode != 0)
        GTEST_SKIP() << "needs sfdisk, mkfs.fat and python3";
    qntest::RunOrFail("python3 " + qntest::ShellQuote(std::string(QN_SOURCE_DIR) + "/tools/make_recovery_disks.py") +
                      " " + qntest::ShellQuote(dir.Path()) + " --only mbr");
    if (HasFailure()) return;
    // The script's manifest tells whether the disk got its NTFS volumes, which decides which of
    // the checks at the end apply.
    const bool ntfs = qntest::Run("grep -q NTFS " + qntest::ShellQuote(dir.File("manifest.txt"))).ExitCode == 0;
    InitializeEngineClasses();
    enginetest::TDeviceMapScope devices(dir, {"drive 0 " + dir.File("mbr.img") + " model=WholeDisk serial=W-1"});
    Form->SetBounds(0, 0, 760, 560);
    Page->Release();
    Page = nullptr;
    qntest::Settle();
    TQnClient client;
    // A worker clock that runs far ahead at every reading: no progress event
    // is thinned out, so each covers one block of the scan.
    auto ticks = std::make_shared<std::atomic<uint32_t>>(0);
    client.SetTickSource([ticks] { return ticks->fetch_add(1000) + 1000; });
    TScanEnd end;
    std::string name;
    Screen()->SetSize(1600, 1600);
    RunScanPage(*Form, client, dir.File("w.qnb"), scLostVolumesScan,
                [&name](TDrives& D) {
                    // The whole disk is picked here, not a partition on it, and its name is kept
                    // for the text expected at the top of the page.
                    const int32_t disk = FirstOfType(D, INDEX_PHYSICAL);
                    if (disk >= 0) name = D.GetFriendlyName(disk);
                    return disk;
                }, end);
    Screen()->SetSize(0, 0);
    ASSERT_TRUE(end.Reached);
    const auto& c = end.C;
    // Label13 is the plain counter 6 here, while the quick scan of the same client kind takes
    // counter 9 off it.
    const std::pair<const char*, int32_t> labels[] = {{"8", c[0]},  {"9", c[1]},  {"10", c[2]},
                                                      {"11", c[3]}, {"12", c[7]}, {"13", c[6]}};
    for (const auto& [label, value] : labels) EXPECT_EQ(end.Labels[label], std::to_string(value)) << label;
    EXPECT_GE(c[0], 1);
    EXPECT_GE(c[1], 2);
    EXPECT_EQ(end.Top, "Drive \"" + name +
                           "\" is now being scanned for files and folders. Please wait till the end of scan, "
                           "canceling the scan early may result in an incomplete file list.");
    // One MiB in sectors of 512 bytes, so 6 * MiB is sector 12288.
    constexpr int64_t MiB = 2048;
    EXPECT_EQ(end.ShownAt(0), kTables);
    EXPECT_EQ(end.ShownAt(1 * MiB), kRed);
    EXPECT_EQ(end.ShownAt(6 * MiB), kRed);
    if (ntfs) {
        EXPECT_GE(c[7], 2);
        EXPECT_EQ(end.ShownAt(18 * MiB), kNTFSBoot);
        // The backup at the volume's last sector: an event's first finding
        // is drawn at the event's first sector, here its block's.
        EXPECT_EQ(end.ShownAt(46 * MiB - BLOCK_READ_LENGTH), kNTFSBoot);
    } else {
        std::cout << "the disk has no NTFS volume (it needs a FUSE mount)\n";
    }
    // Between the volumes' structures the scanned disk is grey.
    EXPECT_EQ(end.ShownAt(5 * MiB), kEmpty);
    // The position need not reach the very end, as a finding in the last block leaves it where it
    // was. It must have come past the start of the last block of the 48 MiB.
    EXPECT_GT(end.Scanned, 48 * MiB - BLOCK_READ_LENGTH);
}

// Cancel at the start of the free-space pass of a real quick scan: Yes skips
// the pass and the worker goes on, No cancels back to the drives page, and
// Cancel leaves the scan to its end; the progress lock is free after each.
TEST_F(ScanPageTest, CancelOnARealQuickScan) {
    qntest::TempDir dir;
    if (qntest::Run("command -v sfdisk && command -v mkfs.fat && command -v convert").ExitCode != 0)
        GTEST_SKIP() << "needs sfdisk, mkfs.fat and convert";
    qntest::RunOrFail("set -e; cd " + qntest::ShellQuote(dir.Path()) + "; sh " +
                      qntest::ShellQuote(std::string(QN_SOURCE_DIR) + "/tests/fixtures/scan/make_quick_volumes.sh") +
                      " . fat16; truncate -s 20M disk.img;"
                      " printf 'label: dos\\nstart=2048, size=32768, type=6\\n' | sfdisk -q disk.img;"
                      " dd if=fat16.img of=disk.img bs=512 seek=2048 conv=notrunc status=none");
    if (HasFailure()) return;
    InitializeEngineClasses();
    enginetest::TDeviceMapScope devices(dir, {"drive 0 " + dir.File("disk.img") + " model=QuickDisk serial=Q-1"});
    Page->Release();
    Page = nullptr;
    qntest::Settle();
    struct Row {
        int32_t Answer;
        bool PassEnds;   // the free-space pass reports no further sector
        bool Drives;     // the worker goes back to the drives page
    };
    // Yes and No both end the pass but part afterwards: Yes goes on with the session, and only No
    // leads back to the drives page.
    const Row rows[] = {{IDYES, true, false}, {IDNO, true, true}, {IDCANCEL, false, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Answer);
        TQnGUndelete client;
        TScanEnd end;
        bool clicked = false;
        int64_t lastAfterClick = -1;
        bool enabledAfter = true;
        // The callback below runs for each event once the page has handled it, and it plays the
        // user who clicks Cancel.
        RunScanPage(*Form, client, dir.File("c.qnb"), scQuickScan,
                    [](TDrives& D) { return FirstOfType(D, INDEX_SIMPLE); }, end,
                    [&](TfrScan& P, int32_t Step, int64_t Position) {
                        if (Step != EP_QUICK_SCAN_FREE_SPACE) return;
                        // Events after the click are only noted. A position above 0 then shows
                        // that the pass went on, which the row answering Cancel requires.
                        if (clicked) {
                            lastAfterClick = Position;
                            return;
                        }
                        if (Position != 0) return;
                        clicked = true;
                        // The answer has to be waiting before the click, because the question is
                        // shown and answered within ClickControl.
                        qntest::Boxes().Answers = {row.Answer};
                        ClickControl(P.CancelButton, 10, 10);
                        // Read straight after the click, before another event can change the
                        // buttons. Either one still enabled counts, so after Yes or No both must
                        // be off.
                        enabledAfter = P.CancelButton->GetEnabled() || P.SkipButton->GetEnabled();
                    });
        ASSERT_TRUE(clicked);
        ASSERT_TRUE(end.Reached);
        ASSERT_EQ(qntest::Boxes().Shown.size(), 1u);
        EXPECT_EQ(qntest::Boxes().Shown[0].Text, "Continue recovery using collected data?");
        EXPECT_EQ(enabledAfter, row.Answer == IDCANCEL);
        EXPECT_EQ(end.LeftTo == JP_SelectingDrive, row.Drives) << end.LeftTo;
        if (!row.PassEnds) EXPECT_GT(lastAfterClick, 0);
        // Another thread takes the progress lock at once.
        auto other = std::async(std::launch::async, [&client] {
            client.LockProgress();
            client.UnlockProgress();
        });
        EXPECT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        qntest::Settle();
    }
}
