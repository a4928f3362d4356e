// The module's main window in this process: the mode forms are made through
// the plug-in template's class method with a recording launcher side, their
// session files live in a temporary module folder, and the session worker
// runs for real over a device map.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <thread>

#include "ModeFormsInFolder.h"
#include "PageGrabs.h"
#include "../ui/UITestSupport.h"
#include "diskmere/UdmCommon.h"
#include "diskmere/UdmResources.h"
#include "diskmere/UfmFRMain.h"
#include "diskmere/UfmHddMain.h"
#include "diskmere/UfmMacMain.h"
#include "diskmere/UfmPhotoMain.h"
#include "diskmere/UfrHddDrives.h"
#include "diskmere/UfrPartitions.h"
#include "diskmere/UfrProgress.h"
#include "diskmere/UfrScan.h"
#include "engine/EngineTestSupport.h"
#include "platform/Classes.h"
#include "session/QnClient.h"
#include "engine/drives/QnDrivesInterface.h"
#include "ui/Dialogs.h"
#include "ui/ExtCtrls.h"
#include "ui/Grab.h"
#include "ui/WindowApi.h"

using namespace diskmere;

namespace {

using diskmeretest::GFolder;
using diskmeretest::GInFolderMainClass;

// Bytes come back unchanged because the stream is binary. A file that cannot be opened gives an
// empty string, not an error, so two missing files would compare equal.
std::string ReadBytes(const std::string& Name) {
    std::ifstream f(Name, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The launcher side: a container, the entries table and what the module
// called back, in order.
class MainWindow : public ::testing::Test {
protected:
    // The container is 800 by 600 inside a host of 900 by 700, and both must exist before Start,
    // which hands their handles to PluginInitialize.
    void SetUp() override {
        GFolder = Dir.Path() + "/";
        Host->SetBounds(0, 0, 900, 700);
        Host->HandleNeeded();
        Container = new TPanel(Host.get());
        Container->SetParent(Host.get());
        Container->SetBounds(0, 0, 800, 600);
        T.EntriesVersion = ENTRIES_VERSION;
        T.ApplicationTitle = Title;
        // The lambdas capture nothing. The fixture travels as the context pointer beside each
        // function and comes back as C, so all three callbacks write into the same Calls list in
        // the order they arrive.
        T.OnPluginRunningStart = {[](void* C) { static_cast<MainWindow*>(C)->Calls.push_back("start"); }, this};
        T.OnPluginRunningEnd = {[](void* C) { static_cast<MainWindow*>(C)->Calls.push_back("end"); }, this};
        T.OnPluginCanConnect = {[](void* C, bool V) {
                                    static_cast<MainWindow*>(C)->Calls.push_back(V ? "canconnect 1" : "canconnect 0");
                                }, this};
        qntest::Settle();
    }
    void TearDown() override {
        Finalize();
        qntest::Settle();
    }
    // Starts the mode form of Class as PluginInitialize does.
    TfmCmnMain* Start(int32_t Mode, TRect R = {0, 0, 799, 599}) {
        // Forgets the page of an earlier run, or AtPage could take that run's engine for this
        // one's.
        EngineAt = -1;
        BaseFormClass = &GInFolderMainClass;
        EXPECT_TRUE(PluginInitialize(Mode, Host->GetHandle(), Container->GetHandle(), &R, &T));
        Form = dynamic_cast<TfmCmnMain*>(FindFormInstance(Container->GetHandle()));
        // Every position with the class of the page shown after it.
        auto inner = Form->GetClient()->OnNewJobPosition;
        // The order matters. OnPosition runs first and sees the files as they are before the form
        // reacts, then the form's own handler changes the page, and only then is the page's name
        // taken. The original handler is held by value, since calling through the replaced field
        // would recurse.
        Form->GetClient()->OnNewJobPosition = [this, inner](TQnClient* Sender, int32_t P) {
            if (OnPosition) OnPosition(P);
            inner(Sender, P);
            Pages.push_back(std::to_string(P) + " " + PageName());
            Calls.push_back("position " + std::to_string(P));
        };
        // The worker waits for the page's answer once it offers the engine.
        auto available = Form->GetClient()->OnEngineAvalable;
        // EngineAt is set after the form's handler returns, so a match means the page has already
        // been given its engine.
        Form->GetClient()->OnEngineAvalable = [this, available](TQnClient* Sender, int32_t P, TEngine* E) {
            available(Sender, P, E);
            EngineAt = P;
        };
        auto gone = Form->GetClient()->OnEngineIsNotAvalable;
        // Cleared before the form's handler runs, so EngineAt does not name a page whose engine is
        // being withdrawn.
        Form->GetClient()->OnEngineIsNotAvalable = [this, gone](TQnClient* Sender, int32_t P, TEngine* E) {
            EngineAt = -1;
            gone(Sender, P, E);
        };
        return Form;
    }
    // Does nothing without a form, so a test may finish its form itself and TearDown can still
    // call this.
    void Finalize() {
        if (!Form) return;
        BaseFormClass->PluginFinalize(Container->GetHandle());
        Form = nullptr;
    }
    // Names the page together with a position, as in "TfrHddDrives at 5". The drives page is asked
    // for its client's position and the progress page for the position it keeps itself, so the two
    // can differ when a test calls the form's handlers directly. Without a form or a page the
    // answer is "none".
    std::string PageName() const {
        TfrBaseFrame* p = Form ? Form->GetCurrentPage() : nullptr;
        if (!p) return "none";
        if (auto* s = dynamic_cast<TfrStandIn*>(p)) return s->NameLabel->GetCaption();
        if (auto* d = dynamic_cast<TfrHddDrives*>(p))
            return "TfrHddDrives at " + std::to_string(d->GetClient() ? d->GetClient()->GetJobPosition() : -1);
        if (auto* g = dynamic_cast<TfrProgress*>(p)) return "TfrProgress at " + std::to_string(g->GetJobPosition());
        return "other";
    }
    // Steps the loop until Done (the worker runs on its own thread).
    template <class F>
    bool WaitFor(F Done) {
        for (int i = 0; i < 30000; ++i) {
            Application()->ProcessMessages();
            if (Done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    // The worker waits at page P.
    bool AtPage(int32_t P) {
        return WaitFor([&] {
            return EngineAt == P && !Pages.empty() && Pages.back().rfind(std::to_string(P) + " ", 0) == 0;
        });
    }
    // Calls from "position P" on.
    std::vector<std::string> CallsAfter(int32_t P) {
        auto at = std::find(Calls.begin(), Calls.end(), "position " + std::to_string(P));
        return at == Calls.end() ? std::vector<std::string>{} : std::vector<std::string>(at + 1, Calls.end());
    }
    // A device map of one 8 MB disk with a FAT partition.
    void MapFatDisk() {
        // The numbers must agree. The partition has 12288 sectors of 512 bytes, which is the 6144
        // KB given to mkfs.fat, and dd writes the volume at sector 2048, where the partition
        // starts. It ends at sector 14336 of 16384, and notrunc keeps the rest of the disk image.
        // A failing step ends the script, so callers check HasFailure before going on.
        qntest::RunOrFail("set -e; cd " + qntest::ShellQuote(Dir.Path()) +
                          "; export MTOOLS_SKIP_CHECK=1; truncate -s 8M disk.img;"
                          " printf 'label: dos\\nstart=2048, size=12288, type=6\\n' | sfdisk -q disk.img;"
                          " mkfs.fat -F 12 -C fat.img 6144 >/dev/null; echo hello > a.txt;"
                          " mcopy -i fat.img a.txt ::/A.TXT;"
                          " dd if=fat.img of=disk.img bs=512 seek=2048 conv=notrunc status=none");
        Map = std::make_unique<enginetest::TDeviceMapScope>(
            MapDir, std::vector<std::string>{"drive 0 " + Dir.File("disk.img") + " model=MainDisk serial=M-1"});
    }
    // A map without entries, for tests that need the worker to reach the drives page but no disk
    // to scan.
    void MapNothing() {
        Map = std::make_unique<enginetest::TDeviceMapScope>(MapDir, std::vector<std::string>{});
    }
    // Gives the index in the engine's list of the first item that is a physical disk, or -1 if
    // there is none. It reads the running client's engine, so the tests call it while the worker
    // waits at a page.
    int32_t PhysicalDisk() {
        TDrives& d = *Form->GetClient()->GetEngine()->GetDrives();
        for (int32_t i = 0; i < d.GetCount(); ++i)
            if (d.GetItemType(i) == INDEX_PHYSICAL) return i;
        return -1;
    }

    // Members are destroyed in reverse order, so the host goes before the entries table, and the
    // device map scope goes while both folders still exist.
    qntest::TempDir Dir;
    qntest::TempDir MapDir;
    std::unique_ptr<enginetest::TDeviceMapScope> Map;
    // The tests expect this text as the caption of the module's message boxes.
    char Title[16] = "Host title";
    TPluginEntriesTable T;
    std::unique_ptr<TForm> Host = std::make_unique<TForm>(nullptr);
    TPanel* Container = nullptr;
    TfmCmnMain* Form = nullptr;
    std::vector<std::string> Calls;
    std::vector<std::string> Pages;
    // Optional hook for a test, called with each new position before the form handles it.
    std::function<void(int32_t)> OnPosition;
    // Position at which the engine is on offer, or -1 while it is not.
    int32_t EngineAt = -1;
};

// Follows the real worker from start to the drives page, then on into a scan.
TEST_F(MainWindow, PagesFollowTheWorkerOverAFatDisk) {
    MapFatDisk();
    if (HasFailure()) return;
    Start(0);
    ASSERT_TRUE(AtPage(5)) << ::testing::PrintToString(Pages);
    EXPECT_NE(std::find(Pages.begin(), Pages.end(), "3 TfrProgress at 3"), Pages.end());
    EXPECT_EQ(Pages.back(), "5 TfrHddDrives at 5");
    auto* drives = dynamic_cast<TfrHddDrives*>(Form->GetCurrentPage());
    ASSERT_NE(drives, nullptr);
    EXPECT_EQ(drives->GetLastSessionFileName(), "last.qnb");
    EXPECT_TRUE(drives->OnContinuePrevious);
    // "position 5" is recorded after the form's handler returns, so the list has to finish with
    // "end", "canconnect 1", "position 5": the launcher hears that the run ended before or while
    // the page is shown, and nothing afterwards.
    EXPECT_EQ(CallsAfter(5), (std::vector<std::string>{}));
    EXPECT_EQ(Calls[Calls.size() - 3], "end");
    EXPECT_EQ(Calls[Calls.size() - 2], "canconnect 1");
    diskmeretest::SaveGrab(Form, "main-drives");

    // The page sits in the window and follows its size.
    const TGrabbedImage picture = GrabControl(Form);
    EXPECT_EQ(Form->GetCurrentPage()->GetBoundsRect(), (TRect{0, 0, 800, 600}));
    // The mask drops the top byte of the pixel. The point lies far from the name, so it shows
    // plain page background.
    EXPECT_EQ(picture.Pixel(700, 500) & 0xFFFFFF, 0xE9EEF6u);
    // The page's name is written at its top left.
    int32_t dark = 0;
    // Looks at 100 by 16 pixels and counts those whose lowest byte is below 0x60. The background's
    // lowest byte is 0xF6, so only the dark strokes of the text count.
    for (int32_t y = 24; y < 40; ++y)
        for (int32_t x = 24; x < 124; ++x) dark += (picture.Pixel(x, y) & 0xFF) < 0x60;
    EXPECT_GT(dark, 20);
    // The rectangles carry last pixels, so {0, 0, 639, 479} must give a page of 640 by 480. The
    // first row repeats the present size.
    for (TRect r : {TRect{0, 0, 799, 599}, TRect{0, 0, 639, 479}}) {
        T.PluginSetBounds(Container->GetHandle(), &r);
        EXPECT_EQ(Form->GetCurrentPage()->GetBoundsRect(), (TRect{0, 0, r.Right + 1, r.Bottom + 1}));
    }

    // As the drives page would: scan the disk for lost volumes.
    const int32_t disk = PhysicalDisk();
    ASSERT_GE(disk, 0);
    // The lists are emptied so that the first page recorded from here on is the first answer to
    // the scan request.
    Calls.clear();
    Pages.clear();
    Form->GetClient()->MoveForward_Scan(disk, scLostVolumesScan, {}, {});
    // Searches the recorded history, not the current page, because the worker may pass through a
    // position between two checks.
    ASSERT_TRUE(WaitFor([&] { return !Pages.empty() && Pages.front() == "21 TfrProgress at 21" &&
                                     std::find(Pages.begin(), Pages.end(), "7 TfrScan at 7") != Pages.end(); }))
        << ::testing::PrintToString(Pages);
    // Other callbacks are filtered out, which leaves the rule under test: a "start" precedes each
    // of the two working positions.
    std::vector<std::string> starts;
    for (const std::string& c : Calls)
        if (c == "start" || c == "position 21" || c == "position 7") starts.push_back(c);
    EXPECT_EQ(starts, (std::vector<std::string>{"start", "position 21", "start", "position 7"}));
}

// Calls the form's handler directly, past the recording wrapper and without moving the worker. The
// client therefore stays at position 5, and the partitions page shown for 12 still reads "at 5".
TEST_F(MainWindow, PositionsWithoutAPageAndRepeatedPositions) {
    MapNothing();
    TfmCmnMain* f = Start(0);
    ASSERT_TRUE(AtPage(5));
    TQnClient* c = f->GetClient();
    struct TRow {
        int32_t Position;
        bool NewPage;
        const char* Page;
    };
    TfrBaseFrame* before = f->GetCurrentPage();
    // Positions 6 and 99 keep the present page object. The first 12 makes a new page, and the
    // second 12 keeps that same object.
    for (TRow row : {TRow{6, false, "TfrHddDrives at 5"}, TRow{99, false, "TfrHddDrives at 5"},
                     TRow{12, true, "TfrPartitions at 5"}, TRow{12, false, "TfrPartitions at 5"}}) {
        f->QnClientNewJobPosition(c, row.Position);
        EXPECT_EQ(f->GetCurrentPage() != before, row.NewPage) << row.Position;
        EXPECT_EQ(PageName(), row.Page) << row.Position;
        before = f->GetCurrentPage();
    }
    // Counts the pages the form owns, since a needless second page would not show in
    // GetCurrentPage alone.
    int32_t partitionsPages = 0;
    for (int32_t i = 0; i < f->GetComponentCount(); ++i)
        partitionsPages += dynamic_cast<TfrPartitions*>(f->GetComponent(i)) != nullptr;
    EXPECT_EQ(partitionsPages, 1);

    // A progress position: the progress page fills the window.
    f->QnClientNewJobPosition(c, 3);
    EXPECT_EQ(PageName(), "TfrProgress at 3");
    EXPECT_EQ(f->GetCurrentPage()->GetBoundsRect(), (TRect{0, 0, 800, 600}));
    Application()->ProcessMessages();
    diskmeretest::SaveGrab(f, "main-progress");
    const TGrabbedImage picture = GrabControl(f);
    EXPECT_EQ(picture.Pixel(4, 4) & 0xFFFFFF, 0xE9EEF6u);
    EXPECT_EQ(picture.Pixel(795, 595) & 0xFFFFFF, 0xE9EEF6u);
    // The bar along the bottom, laid out for the window's width.
    const TRect bar = static_cast<TfrProgress*>(f->GetCurrentPage())->ProgressBar->GetBoundsRect();
    // In a window of 800 by 600 the bar must reach past x 700 and start below y 450, which a bar
    // left at a smaller design size would miss.
    EXPECT_GT(bar.Right, 700);
    EXPECT_GT(bar.Top, 450);
}

// Fails while it is being constructed, so ShowPage gets no page at all.
class TfrRefusing : public TfrBaseFrame {
public:
    explicit TfrRefusing(TComponent* AOwner) : TfrBaseFrame(AOwner) { throw std::runtime_error("no page"); }
};

// Can be constructed and shown, and fails only when the engine is offered to it.
class TfrRefusingEngine : public TfrBaseFrame {
public:
    using TfrBaseFrame::TfrBaseFrame;
    void EngineAvailable(int32_t, TEngine*) override { throw std::runtime_error("no engine"); }
};

TEST_F(MainWindow, APageThatCannotBeMadeLeavesNoPageAndTheWindowGoesOn) {
    MapNothing();
    TfmCmnMain* f = Start(0);
    ASSERT_TRUE(AtPage(5));
    TfrBaseFrame* old = f->GetCurrentPage();
    EXPECT_THROW(f->ShowPage(FrameClass<TfrRefusing>()), std::runtime_error);
    // The old page is released, not deleted on the spot, so its pointer is read here before the
    // message loop runs again.
    EXPECT_TRUE(old->GetReleased());
    EXPECT_EQ(f->GetCurrentPage(), nullptr);
    // Redrawing must be switched back on when the exception leaves ShowPage, or the window would
    // stay frozen.
    EXPECT_FALSE(f->GetRedrawSuspended());
    Application()->ProcessMessages();
    const TGrabbedImage empty = GrabControl(f);
    EXPECT_EQ(empty.Pixel(400, 300) & 0xFFFFFF, 0xE9EEF6u);
    // Events without a page are passed over; the next position shows its page.
    f->QnClientEngineIsNotAvalable(f->GetClient());
    f->QnClientProgress(f->GetClient(), 3, 100, 50, "");
    f->QnClientNewJobPosition(f->GetClient(), 12);
    EXPECT_EQ(PageName(), "TfrPartitions at 5");
    // Up to here no box may appear: the failed construction went to the caller as an exception,
    // and the events without a page were dropped quietly.
    EXPECT_TRUE(qntest::Boxes().Shown.empty());

    // A page's failure is reported once, and the page stays.
    f->ShowPage(FrameClass<TfrRefusingEngine>());
    TfrBaseFrame* refusing = f->GetCurrentPage();
    // The null engine does no harm, as this page throws without looking at it. Unlike ShowPage,
    // the handler catches the exception and turns it into one report box.
    f->QnClientEngineAvalable(f->GetClient(), 12, nullptr);
    ASSERT_EQ(qntest::Boxes().Shown.size(), 1u);
    EXPECT_EQ(qntest::Boxes().Shown[0].Kind, bkExceptionReport);
    EXPECT_NE(qntest::Boxes().Shown[0].Text.find("no engine"), std::string::npos);
    EXPECT_EQ(f->GetCurrentPage(), refusing);
}

TEST_F(MainWindow, ProgressGoesOnlyToThePagesThatShowIt) {
    MapNothing();
    TfmCmnMain* f = Start(0);
    ASSERT_TRUE(AtPage(5));
    f->QnClientNewJobPosition(f->GetClient(), 7);
    f->QnClientProgress(f->GetClient(), EP_DISK_SCAN, 1000, 250, "scanning");
    auto* scan = dynamic_cast<TfrScan*>(f->GetCurrentPage());
    ASSERT_NE(scan, nullptr);
    EXPECT_EQ(scan->GetProgress().Count, 1);
    EXPECT_EQ(scan->GetProgress().Comment, "scanning");
    EXPECT_EQ(scan->GetProgress().Position, 250);
    EXPECT_EQ(scan->GetProgress().Max, 1000);
    f->QnClientNewJobPosition(f->GetClient(), 12);
    f->QnClientProgress(f->GetClient(), EP_DISK_SCAN, 1000, 300, "");  // the partitions page has no progress
    // The scan page was replaced but is still read through its old pointer, so no messages may be
    // processed between the page change and this check.
    EXPECT_EQ(scan->GetProgress().Count, 1);
}

TEST_F(MainWindow, ContinuingWithoutALastSessionKeepsTheRunningOne) {
    MapNothing();
    TfmCmnMain* f = Start(0);
    ASSERT_TRUE(AtPage(5));
    // The request is only posted, and ProcessMessages carries it out. The box and the cleared
    // pending flag can be checked only after that.
    f->PostContinuePrevious();
    Application()->ProcessMessages();
    ASSERT_EQ(qntest::Boxes().Shown.size(), 1u);
    EXPECT_EQ(qntest::Boxes().Shown[0].Text, "Cannot open last session, invalid file format.");
    EXPECT_EQ(qntest::Boxes().Shown[0].Caption, "Host title");
    EXPECT_EQ(qntest::Boxes().Shown[0].Flags, MB_OK | MB_ICONERROR);
    // A last session that cannot be opened must not cost the user the running one.
    EXPECT_TRUE(f->GetClient()->GetActive());
    EXPECT_FALSE(f->GetResumePending());
}

TEST_F(MainWindow, ContinuingAnEarlierSessionAtThePartitionsPage) {
    MapFatDisk();
    if (HasFailure()) return;
    // An earlier run that got to the partitions page.
    Start(0);
    ASSERT_TRUE(AtPage(5));
    Form->GetClient()->MoveForward_Scan(PhysicalDisk(), scWholeScan, {}, {});
    ASSERT_TRUE(AtPage(12)) << ::testing::PrintToString(Pages);
    // Ends the first run while its worker waits at the partitions page, so the session it leaves
    // behind is recorded at position 12.
    Finalize();

    // This run keeps it as the last session and continues it.
    Pages.clear();
    Calls.clear();
    std::string tempAtLoad;
    // Runs before the form handles the loading position, so it catches temp.qnb as the worker is
    // about to load it. It must equal last.qnb, which shows that the kept session was put in place
    // first.
    OnPosition = [&](int32_t P) {
        if (P == JP_LoadingState) tempAtLoad = ReadBytes(Dir.File("temp.qnb"));
    };
    TfmCmnMain* f = Start(0);
    ASSERT_TRUE(AtPage(5));
    // Taken before continuing, as the reference for the comparison below.
    const std::string last = ReadBytes(Dir.File("last.qnb"));
    int32_t id = -1, position = -1;
    std::string description;
    ASSERT_TRUE(ReadJobFileInfo(Dir.File("last.qnb"), id, position, description));
    EXPECT_EQ(position, 12);
    auto* drives = dynamic_cast<TfrHddDrives*>(f->GetCurrentPage());
    ASSERT_NE(drives, nullptr);
    Calls.clear();
    Pages.clear();
    // Calls the drives page's own callback, so the path from the page through the form to the
    // worker is covered.
    drives->OnContinuePrevious();
    ASSERT_TRUE(AtPage(12)) << ::testing::PrintToString(Pages);
    EXPECT_EQ(Calls.front(), "start");
    EXPECT_EQ(tempAtLoad, last);
    EXPECT_EQ(Pages.back(), "12 TfrPartitions at 12");
    EXPECT_TRUE(qntest::Boxes().Shown.empty());
}

// The close question of each mode, and the end of a form whose worker waits
// at a page.
TEST_F(MainWindow, ClosingEachMode) {
    MapNothing();
    struct TRow {
        int32_t Mode;
        const char* Question;
        int32_t ClientType;
    };
    for (const TRow& row : {TRow{0, "Close PC Partition Recovery?", 1}, TRow{1, "Close File Undelete?", 8},
                            TRow{2, "Close Photo Recover?", 9}, TRow{3, "Close Mac Partition Recovery?", 12}}) {
        // Without this, the pages recorded for the mode before could satisfy AtPage for the new
        // form.
        Pages.clear();
        TfmCmnMain* f = Start(row.Mode);
        EXPECT_EQ(f->GetClient()->ClientType(), row.ClientType);
        ASSERT_TRUE(AtPage(5)) << row.Question;
        Calls.clear();
        qntest::Boxes().Shown.clear();
        // The answers are used in order: the first query gets No, the second Yes.
        qntest::Boxes().Answers = {IDNO, IDYES};
        // Starts as true, so the false seen below must have been written by the query.
        bool canClose = true;
        EXPECT_TRUE(T.PluginOnCloseQuery(Container->GetHandle(), &canClose));
        EXPECT_FALSE(canClose);
        EXPECT_TRUE(Calls.empty());
        canClose = true;
        EXPECT_TRUE(T.PluginOnCloseQuery(Container->GetHandle(), &canClose));
        EXPECT_TRUE(canClose);
        // Only the accepted question tells the launcher that the run ended; the refused one made
        // no call.
        EXPECT_EQ(Calls, (std::vector<std::string>{"end"}));
        ASSERT_EQ(qntest::Boxes().Shown.size(), 2u);
        for (const TBoxRequest& box : qntest::Boxes().Shown) {
            EXPECT_EQ(box.Text, row.Question);
            EXPECT_EQ(box.Caption, "Host title");
            EXPECT_EQ(box.Flags, MB_YESNO | MB_ICONQUESTION);
        }
        // The query only asks. The client stays active until Finalize takes the form down, which
        // also frees the container for the next mode.
        EXPECT_TRUE(f->GetClient()->GetActive());
        Finalize();
        EXPECT_EQ(FindFormInstance(Container->GetHandle()), nullptr);
    }
}

// Opens a second form in its own panel beside the first. The copied table carries the same
// callbacks and title.
TEST_F(MainWindow, FormsOfOneLibraryShareTheDataModules) {
    MapNothing();
    TPanel* second = new TPanel(Host.get());
    second->SetParent(Host.get());
    TRect r{0, 0, 399, 299};
    TPluginEntriesTable t2 = T;
    Start(0);
    BaseFormClass = &GInFolderMainClass;
    ASSERT_TRUE(PluginInitialize(2, Host->GetHandle(), second->GetHandle(), &r, &t2));
    TdmCommon* common = dmCommon();
    ASSERT_NE(common, nullptr);
    // The data modules belong to the application, so its components are counted: two open forms,
    // but one module of each kind.
    int32_t commons = 0, resources = 0;
    for (int32_t i = 0; i < Application()->GetComponentCount(); ++i) {
        commons += dynamic_cast<TdmCommon*>(Application()->GetComponent(i)) != nullptr;
        resources += dynamic_cast<TdmResources*>(Application()->GetComponent(i)) != nullptr;
    }
    EXPECT_EQ(commons, 1);
    EXPECT_EQ(resources, 1);
    EXPECT_NE(dynamic_cast<TfmPhotoMain*>(FindFormInstance(second->GetHandle())), nullptr);
    // Done by hand because the fixture knows only the first form. That one is still open, so the
    // shared module must survive.
    PluginFinalize(second->GetHandle());
    EXPECT_EQ(dmCommon(), common);
}

}  // namespace
