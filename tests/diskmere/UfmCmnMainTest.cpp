// The module's main window: its pages after the worker's job positions, the
// session files at start, continuing the last session and closing.
#include "MainWindowTestSupport.h"

using namespace diskmere;
using namespace diskmeretest;

namespace {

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
    EXPECT_EQ(CallsAfter(5), (std::vector<std::string>{}));
    EXPECT_EQ(Calls[Calls.size() - 3], "end");
    EXPECT_EQ(Calls[Calls.size() - 2], "canconnect 1");
    diskmeretest::SaveGrab(Form, "main-drives");

    // The page sits in the window and follows its size.
    const TGrabbedImage picture = GrabControl(Form);
    EXPECT_EQ(Form->GetCurrentPage()->GetBoundsRect(), (TRect{0, 0, 800, 600}));
    EXPECT_EQ(picture.Pixel(700, 500) & 0xFFFFFF, 0xE9EEF6u);
    // The page's name is written at its top left.
    int32_t dark = 0;
    for (int32_t y = 24; y < 40; ++y)
        for (int32_t x = 24; x < 124; ++x) dark += (picture.Pixel(x, y) & 0xFF) < 0x60;
    EXPECT_GT(dark, 20);
    for (TRect r : {TRect{0, 0, 799, 599}, TRect{0, 0, 639, 479}}) {
        T.PluginSetBounds(Container->GetHandle(), &r);
        EXPECT_EQ(Form->GetCurrentPage()->GetBoundsRect(), (TRect{0, 0, r.Right + 1, r.Bottom + 1}));
    }

    // As the drives page would: scan the disk for lost volumes.
    const int32_t disk = PhysicalDisk();
    ASSERT_GE(disk, 0);
    Calls.clear();
    Pages.clear();
    Form->GetClient()->MoveForward_Scan(disk, scLostVolumesScan, {}, {});
    ASSERT_TRUE(WaitFor([&] { return !Pages.empty() && Pages.front() == "21 TfrProgress at 21" &&
                                     std::find(Pages.begin(), Pages.end(), "7 TfrScan at 7") != Pages.end(); }))
        << ::testing::PrintToString(Pages);
    std::vector<std::string> starts;
    for (const std::string& c : Calls)
        if (c == "start" || c == "position 21" || c == "position 7") starts.push_back(c);
    EXPECT_EQ(starts, (std::vector<std::string>{"start", "position 21", "start", "position 7"}));
}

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
    for (TRow row : {TRow{6, false, "TfrHddDrives at 5"}, TRow{99, false, "TfrHddDrives at 5"},
                     TRow{12, true, "TfrPartitions at 5"}, TRow{12, false, "TfrPartitions at 5"}}) {
        f->QnClientNewJobPosition(c, row.Position);
        EXPECT_EQ(f->GetCurrentPage() != before, row.NewPage) << row.Position;
        EXPECT_EQ(PageName(), row.Page) << row.Position;
        before = f->GetCurrentPage();
    }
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
    EXPECT_GT(bar.Right, 700);
    EXPECT_GT(bar.Top, 450);
}

class TfrRefusing : public TfrBaseFrame {
public:
    explicit TfrRefusing(TComponent* AOwner) : TfrBaseFrame(AOwner) { throw std::runtime_error("no page"); }
};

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
    EXPECT_TRUE(old->GetReleased());
    EXPECT_EQ(f->GetCurrentPage(), nullptr);
    EXPECT_FALSE(f->GetRedrawSuspended());
    Application()->ProcessMessages();
    const TGrabbedImage empty = GrabControl(f);
    EXPECT_EQ(empty.Pixel(400, 300) & 0xFFFFFF, 0xE9EEF6u);
    // Events without a page are passed over; the next position shows its page.
    f->QnClientEngineIsNotAvalable(f->GetClient());
    f->QnClientProgress(f->GetClient(), 3, 100, 50, "");
    f->QnClientNewJobPosition(f->GetClient(), 12);
    EXPECT_EQ(PageName(), "TfrPartitions at 5");
    EXPECT_TRUE(qntest::Boxes().Shown.empty());

    // A page's failure is reported once, and the page stays.
    f->ShowPage(FrameClass<TfrRefusingEngine>());
    TfrBaseFrame* refusing = f->GetCurrentPage();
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
    EXPECT_EQ(scan->ProgressBar->GetMax(), 1000);
    EXPECT_EQ(scan->ProgressBar->GetAreaMax(), 250);
    EXPECT_EQ(scan->GetLastPosition(), 250);
    f->QnClientNewJobPosition(f->GetClient(), 12);
    f->QnClientProgress(f->GetClient(), EP_DISK_SCAN, 1000, 300, "");  // the partitions page has no progress
    EXPECT_EQ(scan->ProgressBar->GetAreaMax(), 250);
    EXPECT_EQ(scan->GetLastPosition(), 250);
}

TEST_F(MainWindow, ContinuingWithoutALastSessionKeepsTheRunningOne) {
    MapNothing();
    TfmCmnMain* f = Start(0);
    ASSERT_TRUE(AtPage(5));
    f->PostContinuePrevious();
    Application()->ProcessMessages();
    ASSERT_EQ(qntest::Boxes().Shown.size(), 1u);
    EXPECT_EQ(qntest::Boxes().Shown[0].Text, "Cannot open last session, invalid file format.");
    EXPECT_EQ(qntest::Boxes().Shown[0].Caption, "Host title");
    EXPECT_EQ(qntest::Boxes().Shown[0].Flags, MB_OK | MB_ICONERROR);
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
    Finalize();

    // This run keeps it as the last session and continues it.
    Pages.clear();
    Calls.clear();
    std::string tempAtLoad;
    OnPosition = [&](int32_t P) {
        if (P == JP_LoadingState) tempAtLoad = ReadBytes(Dir.File("temp.qnb"));
    };
    TfmCmnMain* f = Start(0);
    ASSERT_TRUE(AtPage(5));
    const std::string last = ReadBytes(Dir.File("last.qnb"));
    int32_t id = -1, position = -1;
    std::string description;
    ASSERT_TRUE(ReadJobFileInfo(Dir.File("last.qnb"), id, position, description));
    EXPECT_EQ(position, 12);
    auto* drives = dynamic_cast<TfrHddDrives*>(f->GetCurrentPage());
    ASSERT_NE(drives, nullptr);
    Calls.clear();
    Pages.clear();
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
        Pages.clear();
        TfmCmnMain* f = Start(row.Mode);
        EXPECT_EQ(f->GetClient()->ClientType(), row.ClientType);
        ASSERT_TRUE(AtPage(5)) << row.Question;
        Calls.clear();
        qntest::Boxes().Shown.clear();
        qntest::Boxes().Answers = {IDNO, IDYES};
        bool canClose = true;
        EXPECT_TRUE(T.PluginOnCloseQuery(Container->GetHandle(), &canClose));
        EXPECT_FALSE(canClose);
        EXPECT_TRUE(Calls.empty());
        canClose = true;
        EXPECT_TRUE(T.PluginOnCloseQuery(Container->GetHandle(), &canClose));
        EXPECT_TRUE(canClose);
        EXPECT_EQ(Calls, (std::vector<std::string>{"end"}));
        ASSERT_EQ(qntest::Boxes().Shown.size(), 2u);
        for (const TBoxRequest& box : qntest::Boxes().Shown) {
            EXPECT_EQ(box.Text, row.Question);
            EXPECT_EQ(box.Caption, "Host title");
            EXPECT_EQ(box.Flags, MB_YESNO | MB_ICONQUESTION);
        }
        EXPECT_TRUE(f->GetClient()->GetActive());
        Finalize();
        EXPECT_EQ(FindFormInstance(Container->GetHandle()), nullptr);
    }
}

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
    int32_t commons = 0, resources = 0;
    for (int32_t i = 0; i < Application()->GetComponentCount(); ++i) {
        commons += dynamic_cast<TdmCommon*>(Application()->GetComponent(i)) != nullptr;
        resources += dynamic_cast<TdmResources*>(Application()->GetComponent(i)) != nullptr;
    }
    EXPECT_EQ(commons, 1);
    EXPECT_EQ(resources, 1);
    EXPECT_NE(dynamic_cast<TfmPhotoMain*>(FindFormInstance(second->GetHandle())), nullptr);
    PluginFinalize(second->GetHandle());
    EXPECT_EQ(dmCommon(), common);
}

}  // namespace
