// The progress page: how it starts at each job position (one table), the
// step texts, the bar and the remaining-time text of the lost-volume
// search on a stepped clock, Cancel and its questions under the session's
// progress lock, the layout at two screen densities, the page on a grabbed
// form, and the page against a real session over a device-map drive.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../ui/UITestSupport.h"
#include "PageGrabs.h"
#include "PageOnAForm.h"
#include "diskmere/UdmCommon.h"
#include "diskmere/UfrProgress.h"
#include "engine/EngineTestSupport.h"
#include "engine/startup/QnEngineStartup.h"
#include "session/QnClient.h"
#include "support/TestSupport.h"
#include "ui/Grab.h"

using namespace diskmere;

namespace {

const std::string kCalculating = "Estimated Time Left: calculating...";
const std::string kSaving = "Quillonade is saving recovery session state now.";

// A session that records what the page asks of it, with the depth of the
// progress lock at each call.
class TRecordingClient : public TProgressClient {
public:
    void LockProgress() override { ++Depth; }
    void UnlockProgress() override { --Depth; }
    void CancelOperation() override { Calls.push_back("cancel@" + std::to_string(Depth)); }
    void SkipOperation() override { Calls.push_back("skip@" + std::to_string(Depth)); }
    int32_t Depth = 0;
    std::vector<std::string> Calls;
};

// Boxes that answer from a list, note the lock depth while they are shown,
// or raise.
class TLockWatchingBoxes : public TMessageBoxService {
public:
    explicit TLockWatchingBoxes(TRecordingClient& Client) : FClient(Client) {}
    int32_t Show(const TBoxRequest& Box) override {
        Shown.push_back(Box);
        DepthWhileShown = FClient.Depth;
        if (Raise) throw std::runtime_error("no box");
        return Answer;
    }
    int32_t Answer = IDOK;
    bool Raise = false;
    int32_t DepthWhileShown = -1;
    std::vector<TBoxRequest> Shown;

private:
    TRecordingClient& FClient;
};

uint32_t Rgb(const TGrabbedImage& Image, int32_t X, int32_t Y) { return Image.Pixel(X, Y) & 0xFFFFFF; }

class ProgressPageTest : public diskmeretest::PageOnAForm<TfrProgress, TRecordingClient> {
protected:
    void AfterForm() override { Screen()->PixelsPerInch = 96; }
};

}  // namespace

TEST_F(ProgressPageTest, MadeEmptyWithItsParts) {
    EXPECT_EQ(Page->StepLabel->GetCaption(), "");
    EXPECT_EQ(Page->CommentLabel->GetCaption(), "");
    EXPECT_EQ(Page->InfoTextLabel->GetCaption(), "");
    EXPECT_FALSE(Page->GetInfoShown());
    EXPECT_FALSE(Page->CancelButton->GetEnabled());
    EXPECT_EQ(Page->CancelButton->GetCaption(), "Cancel");
    EXPECT_EQ(Page->CancelButton->GetTwStyle(), Common->ButtonsBoldStyle);
    EXPECT_EQ(Page->CancelButton->GetImageIndex(), 5);
    EXPECT_EQ(Page->ProgressBar->GetTwStyle(), Common->ProgressBarStyle);
    EXPECT_TRUE(Page->ProgressBar->GetReadOnly());
    EXPECT_EQ(Page->ProgressBar->GetAreaSpacingWidth(), 3);
    EXPECT_EQ(Page->ProgressBar->GetMinAreaWidthInPixels(), 3);
    EXPECT_EQ(Page->InfoLabel->GetCaption(), "Information");
    EXPECT_EQ(Page->InfoLabel->GetFont().Style, fsBold);
    EXPECT_EQ(ColorToRGB(Page->InfoLabel->GetFont().Color), static_cast<uint32_t>(RGB(34, 70, 117)));
    EXPECT_TRUE(Page->InfoTextLabel->GetWordWrap());
    EXPECT_TRUE(Page->DoubleBuffered);
}

// Each attach follows one at position 1 (panel shown with the saving text,
// bar 0 of 100) and Cancel enabled by hand, so that "unchanged" shows.
TEST_F(ProgressPageTest, AttachAtEachJobPosition) {
    const std::string saving = "Saving recovery session state ...";
    struct Row {
        int32_t Position;
        std::string Step;
        int64_t Bar;  // of 100
        bool Cancel;
        bool Shown;
        std::string Info;
        std::string Comment;
    };
    const Row rows[] = {
        {0, saving, 0, true, true, kSaving, ""},
        {1, saving, 0, false, true, kSaving, ""},
        {2, "Loading recovery session state ...", 0, false, true,
         "Quillonade is loading recovery session state now.", ""},
        {3, "Enumerating hardware components ...", 30, false, true,
         "Quillonade is searching for attached devices and their parameters.", ""},
        {4, saving, 0, false, true, kSaving, ""},
        {5, saving, 0, true, false, kSaving, ""},
        {6, "", 0, false, true, kSaving, ""},
        {7, saving, 0, true, false, kSaving, ""},
        {8, saving, 0, false, true, kSaving, ""},
        {9, "Waiting for data from Quillonade Server, please be patient ...", 0, false, true,
         "Quillonade is waiting for data from the Server which helps to find lost partitions on your device.", ""},
        {10, "", 0, true, true,
         "Quillonade is analyzing data collected during scan and searching lost partitions based on this data.", ""},
        {11, saving, 0, false, true, kSaving, ""},
        {13, "", 0, true, true, "Quillonade is building virtual file system in memory.", ""},
        {14, saving, 0, false, true, kSaving, ""},
        {21, "Searching lost partitions...", 0, true, true, "Searching lost partitions on the device.", kCalculating},
        {23, saving, 0, true, false, kSaving, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("position " + std::to_string(row.Position));
        Page->AttachClient(&Client, 1);
        Page->CancelButton->SetEnabled(true);
        Page->CommentLabel->SetCaption("earlier");
        Page->AttachClient(&Client, row.Position);
        EXPECT_EQ(Page->StepLabel->GetCaption(), row.Step);
        EXPECT_EQ(Page->ProgressBar->GetMax(), 100);
        EXPECT_EQ(Page->ProgressBar->GetAreaMin(), 0);
        EXPECT_EQ(Page->ProgressBar->GetAreaMax(), row.Bar);
        EXPECT_EQ(Page->CancelButton->GetEnabled(), row.Cancel);
        EXPECT_EQ(Page->GetInfoShown(), row.Shown);
        EXPECT_EQ(Page->InfoImage->GetVisible(), row.Shown);
        EXPECT_EQ(Page->InfoLabel->GetVisible(), row.Shown);
        EXPECT_EQ(Page->InfoTextLabel->GetCaption(), row.Info);
        EXPECT_EQ(Page->CommentLabel->GetCaption(), row.Comment);
        if (row.Shown) EXPECT_EQ(Page->InfoTextLabel->GetWidth(), Page->InfoBevel->GetWidth());
    }
    EXPECT_TRUE(Client.Calls.empty());
}

TEST_F(ProgressPageTest, StepTexts) {
    const std::pair<int32_t, std::string> texts[] = {
    {1, "Searching FAT volumes: processing folders..."},
    {2, "Searching FAT volumes: processing boot records..."},
    {3, "Searching FAT volumes: analyzing..."},
    {4, "Searching FAT volumes: determining volumes relevancy..."},
    {5, "Searching NTFS volumes: processing boot records..."},
    {6, "Searching NTFS volumes: processing $MFT..."},
    {7, "Searching NTFS volumes: processing folders..."},
    {8, "Searching NTFS volumes: processing log files..."},
    {9, "Searching NTFS volumes: processing files..."},
    {10, "Searching NTFS volumes: analyzing..."},
    {11, "Detemining volumes layout..."},
    {12, "NTFS: Reading files..."},
    {13, "NTFS: Searching crosslinks..."},
    {14, "Reading FATs from disk..."},
    {15, "FAT: Reading folders from disk..."},
    {16, "FAT: Building files tree..."},
    {17, "FAT: Validating FATs from disk..."},
    {18, "FAT: Processing RAW files..."},
    {19, "FAT: Determining files layout..."},
    {20, "FAT: Building tree, sorting files..."},
    {21, "FAT: Searching folder names..."},
    {22, "NTFS: Processing folders..."},
    {23, "NTFS: Processing files..."},
    {24, "NTFS: Searching files layout..."},
    {25, "NTFS: Building files tree..."},
    {26, "NTFS: Processing RAW files..."},
    {27, "NTFS: Building tree, sorting files..."},
    {29, "Saving recovery session state ..."},
    {30, "Loading recovery session state ..."},
    {31, "Saving recovery session state ..."},
    {32, "Saving recovery session state ..."},
    {33, "Saving recovery session state ..."},
    {34, "Saving recovery session state ..."},
    {35, "Checking maximal path..."},
    {36, "Preparing list of files to save ..."},
    {43, "Enumerating hardware components ..."},
    {44, "Waiting for data from Quillonade Server, please be patient ..."},
    {46, "Searching FAT volumes: processing files..."},
    {50, "Searching lost partitions..."},
    {52, "Searching HFS volumes: processing Master Directory Blocks..."},
    {53, "Searching HFS+ volumes: processing journal files..."},
    {54, "Searching HFS+ volumes: processing B-Tree records..."},
    {55, "Searching HFS+ volumes: processing files..."},
    {56, "Searching HFS+ volumes: determining volumes relevancy..."},
    {57, "Searching HFS+ volumes: processing HFS wrappers..."},
    {58, "Searching HFS+ volumes: processing partition map..."},
    {59, "HFS+: Reading extents records..."},
    {60, "HFS+: Removing duplicated extents records..."},
    {61, "HFS+: Reading catalog records..."},
    {62, "HFS+: Removing duplicated catalog items..."},
    {63, "HFS+: Processing files..."},
    {64, "HFS+: Processing lost files..."},
    {65, "HFS+: Checking files layout..."},
    {66, "HFS+: Building files tree..."},
    {67, "HFS+: Searching crosslinks..."},
    {68, "HFS+: Processing RAW files..."},
    {69, "HFS+: Building tree, sorting files..."},
    };
    Page->AttachClient(&Client, 12);
    size_t next = 0;
    for (int32_t code = 0; code <= 73; ++code) {
        std::string expected;
        if (next < std::size(texts) && texts[next].first == code) expected = texts[next++].second;
        Page->UpdateProgress(code, "a comment never shown", 10, 0);
        EXPECT_EQ(Page->StepLabel->GetCaption(), expected) << code;
        EXPECT_EQ(ProgressStepText(code), expected) << code;
    }
    EXPECT_EQ(next, std::size(texts));
    EXPECT_EQ(ProgressStepText(-1), "");
    EXPECT_EQ(ProgressStepText(1000), "");
}

TEST_F(ProgressPageTest, UpdateRewritesTheStepOnlyWhenItChangesAndEstimatesAtTheLostVolumeSearch) {
    Page->AttachClient(&Client, 13);
    Page->UpdateProgress(16, "", 200, 0);
    EXPECT_EQ(Page->StepLabel->GetCaption(), "FAT: Building files tree...");
    // The same step again at non-zero positions moves only the bar: a
    // text set meanwhile stays.
    Page->StepLabel->SetCaption("marker");
    Page->UpdateProgress(16, "", 200, 50);
    Page->UpdateProgress(16, "", 200, 120);
    EXPECT_EQ(Page->StepLabel->GetCaption(), "marker");
    EXPECT_EQ(Page->ProgressBar->GetMax(), 200);
    EXPECT_EQ(Page->ProgressBar->GetAreaMax(), 120);
    EXPECT_EQ(Page->CommentLabel->GetCaption(), "");  // only position 21 estimates
    // Position 0 writes the text again, and so does another step.
    Page->UpdateProgress(16, "", 200, 0);
    EXPECT_EQ(Page->StepLabel->GetCaption(), "FAT: Building files tree...");
    Page->StepLabel->SetCaption("marker");
    Page->UpdateProgress(17, "", 200, 10);
    EXPECT_EQ(Page->StepLabel->GetCaption(), "FAT: Validating FATs from disk...");

    // At 21 the estimate counts from the attach.
    Page->AttachClient(&Client, 21);
    qntest::Clock().Advance(10000);
    Page->UpdateProgress(50, "", 0, 0);
    EXPECT_EQ(Page->CommentLabel->GetCaption(), kCalculating);  // Max 0: no fraction
    Page->UpdateProgress(50, "", 100, 50);
    EXPECT_EQ(Page->CommentLabel->GetCaption(), "Estimated Time Left: 00:00:10");
    Page->UpdateProgress(50, "", 100, 150);  // past the end: no estimate
    EXPECT_EQ(Page->CommentLabel->GetCaption(), kCalculating);
    // A new attach starts the count again.
    Page->AttachClient(&Client, 21);
    Page->UpdateProgress(50, "", 100, 50);
    EXPECT_EQ(Page->CommentLabel->GetCaption(), kCalculating);
}

TEST_F(ProgressPageTest, CancelAsksUnderTheProgressLock) {
    auto boxes = std::make_shared<TLockWatchingBoxes>(Client);
    SetMessageBoxService(boxes);
    struct Row {
        int32_t Position;
        int32_t Answer;
        bool Raise;
        std::vector<std::string> Calls;
        bool CancelAfter;
    };
    const Row rows[] = {
        {21, IDYES, false, {"skip@1"}, false},
        {21, IDNO, false, {"cancel@1"}, false},
        {21, IDCANCEL, false, {}, true},
        {21, IDYES, true, {}, true},
        {10, IDYES, false, {"cancel@1"}, true},
        {10, IDNO, false, {}, true},
        {13, IDYES, true, {}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("position " + std::to_string(row.Position) + ", answer " + std::to_string(row.Answer));
        Page->AttachClient(&Client, row.Position);
        ASSERT_TRUE(Page->CancelButton->GetEnabled());
        Client.Calls.clear();
        boxes->Shown.clear();
        boxes->Answer = row.Answer;
        boxes->Raise = row.Raise;
        if (row.Raise)
            EXPECT_THROW(Page->CancelButtonClick(Page->CancelButton), std::runtime_error);
        else
            ClickControl(Page->CancelButton, 10, 10);
        EXPECT_EQ(Client.Calls, row.Calls);
        EXPECT_EQ(Client.Depth, 0);  // released on every path
        EXPECT_EQ(boxes->DepthWhileShown, 1);
        ASSERT_EQ(boxes->Shown.size(), 1u);
        const TBoxRequest& box = boxes->Shown[0];
        EXPECT_EQ(box.Caption, Application()->Title);
        if (row.Position == 21) {
            EXPECT_EQ(box.Text, "Continue recovery using collected data?");
            EXPECT_EQ(box.Flags, MB_YESNOCANCEL | MB_ICONQUESTION);
        } else {
            EXPECT_EQ(box.Text, "Cancel?");
            EXPECT_EQ(box.Flags, MB_YESNO | MB_ICONQUESTION);
        }
        EXPECT_EQ(Page->CancelButton->GetEnabled(), row.CancelAfter);
    }
    // Without a session nothing is asked.
    TfrProgress lone(nullptr);
    boxes->Shown.clear();
    lone.CancelButtonClick(&lone);
    EXPECT_TRUE(boxes->Shown.empty());
}

TEST_F(ProgressPageTest, LayoutKeepsTheMarginOfTheScreen) {
    for (const auto& [ppi, m] : {std::pair{96, 16}, std::pair{144, 24}}) {
        SCOPED_TRACE(ppi);
        Screen()->PixelsPerInch = ppi;
        Page->AttachClient(&Client, 3);
        Form->SetBounds(0, 0, 640 + ppi, 420);  // the page follows through its OnResize
        const int32_t w = Page->GetClientWidth(), h = Page->GetClientHeight();
        const TRect cancel = Page->CancelButton->GetBoundsRect();
        const TRect bar = Page->ProgressBar->GetBoundsRect();
        EXPECT_EQ(w - cancel.Right, m);
        EXPECT_EQ(h - cancel.Bottom, m);
        EXPECT_EQ(bar.Left, m);
        EXPECT_EQ(w - bar.Right, m);
        EXPECT_EQ(cancel.Top - bar.Bottom, m);
        EXPECT_EQ(bar.Top - Page->StepLabel->GetBoundsRect().Bottom, m / 2);
        EXPECT_EQ(Page->CommentLabel->GetTop() - bar.Bottom, m / 2);
        EXPECT_EQ(Page->StepLabel->GetLeft(), m);
        EXPECT_EQ(Page->CommentLabel->GetLeft(), m);
        EXPECT_EQ(w - Page->InfoBevel->GetBoundsRect().Right, m);
        EXPECT_EQ(Page->InfoTextLabel->GetWidth(), Page->InfoBevel->GetWidth());
    }
}

// The page as it shows the device search: the page colour, the bar's
// indicator over 30 of 100 and its trough beyond, the Cancel face.
TEST_F(ProgressPageTest, GrabbedAtTheDeviceSearch) {
    Page->AttachClient(&Client, 3);
    qntest::Settle();
    diskmeretest::SaveGrab(Form.get(), "progress-3");
    const TGrabbedImage picture = GrabControl(Page);
    const TRect bar = Page->ProgressBar->GetBoundsRect();
    int32_t areaLeft = 0, areaRight = 0;
    Page->ProgressBar->GetAreaPixelPositions(areaLeft, areaRight);
    const int32_t y = bar.Top + 11;
    EXPECT_EQ(Rgb(picture, 4, 4), 0xE9EEF6u);
    EXPECT_EQ(Rgb(picture, Page->GetClientWidth() - 4, Page->GetClientHeight() - 4), 0xE9EEF6u);
    // Indicator green inside the area, the light trough after it.
    const uint32_t inside = Rgb(picture, bar.Left + (areaLeft + areaRight) / 2, y);
    const uint32_t beyond = Rgb(picture, bar.Left + areaRight + (bar.Width() - areaRight) / 2, y);
    EXPECT_GT((inside >> 8) & 0xFF, (inside >> 16) & 0xFF);
    EXPECT_EQ(beyond, 0xF4F4F4u);
    // The area spans about 30 % of the bar.
    EXPECT_NEAR(areaRight - areaLeft, bar.Width() * 30 / 100, 8);
    // A disabled Cancel shows the grey face.
    const TRect cancel = Page->CancelButton->GetBoundsRect();
    const uint32_t face = Rgb(picture, cancel.Left + cancel.Width() / 2, cancel.Top + 3);
    EXPECT_EQ((face >> 16) & 0xFF, (face >> 8) & 0xFF);
    EXPECT_EQ((face >> 8) & 0xFF, face & 0xFF);
}

namespace {

// A progress page that tells when it goes.
class TWatchedProgress : public TfrProgress {
public:
    TWatchedProgress(TComponent* AOwner, int32_t& Freed) : TfrProgress(AOwner), FFreed(Freed) {}
    ~TWatchedProgress() override { ++FFreed; }

private:
    int32_t& FFreed;
};

}  // namespace

// The worker of a new session over a drive of the device map passes the
// device search (3) and the first save (1) on its way to the drives page (5);
// the progress page shown at each and released at the next shows position
// 3's text while the engine enumerates.
TEST_F(ProgressPageTest, FollowsARealSession) {
    qntest::TempDir dir;
    if (qntest::Run("command -v sfdisk && command -v mkfs.fat").ExitCode != 0)
        GTEST_SKIP() << "needs sfdisk and mkfs.fat";
    qntest::RunOrFail("set -e; cd " + qntest::ShellQuote(dir.Path()) +
                      "; truncate -s 8M disk.img;"
                      " printf 'label: dos\\nstart=2048, size=12288, type=6\\n' | sfdisk -q disk.img;"
                      " mkfs.fat -F 12 -i 1234ABCD -C fat.img 6144 >/dev/null;"
                      " dd if=fat.img of=disk.img bs=512 seek=2048 conv=notrunc status=none");
    if (HasFailure()) return;
    InitializeEngineClasses();
    enginetest::TDeviceMapScope map(dir, {"drive 0 " + dir.File("disk.img") + " model=ProgressDisk serial=P-101"});
    TQnClient client;
    TfrProgress* page = nullptr;
    int32_t freed = 0;
    std::vector<int32_t> positions;
    std::string infoAt3, stepAt3;
    int64_t barAt3 = -1, maxAt3 = -1;
    bool atPage = false, pageGoneAtPage = false;
    client.OnNewJobPosition = [&](TQnClient*, int32_t P) {
        positions.push_back(P);
        if (page) page->Release();
        page = nullptr;
        if (P == JP_SelectingDrive) return;
        page = new TWatchedProgress(Form.get(), freed);
        page->SetAlign(alClient);
        page->SetParent(Form.get());
        page->AttachClient(&client, P);
        if (P == JP_DrivesEnum) {
            infoAt3 = page->GetInfoShown() ? page->InfoTextLabel->GetCaption() : "";
            stepAt3 = page->StepLabel->GetCaption();
            barAt3 = page->ProgressBar->GetAreaMax();
            maxAt3 = page->ProgressBar->GetMax();
            diskmeretest::SaveGrab(Form.get(), "progress-session-3");
        }
    };
    client.OnProgress = [&](TQnClient*, int32_t Step, int64_t Max, int64_t Position, const std::string& Comment) {
        if (page) page->UpdateProgress(Step, Comment, Max, Position);
    };
    client.OnEngineAvalable = [&](TQnClient*, int32_t P, TEngine*) {
        if (P != JP_SelectingDrive) return;
        atPage = true;
        Application()->ProcessMessages();  // the released pages go
        pageGoneAtPage = page == nullptr && freed == 2;
    };
    ASSERT_TRUE(client.StartNewSession(dir.File("temp.qnb")));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!atPage && std::chrono::steady_clock::now() < deadline) {
        Application()->ProcessMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    client.CloseSession();
    Application()->ProcessMessages();
    ASSERT_TRUE(atPage) << "the session never reached the drives page";
    EXPECT_EQ(positions, (std::vector<int32_t>{JP_DrivesEnum, JP_SavingState, JP_SelectingDrive}));
    EXPECT_EQ(infoAt3, "Quillonade is searching for attached devices and their parameters.");
    EXPECT_EQ(stepAt3, "Enumerating hardware components ...");
    EXPECT_EQ(barAt3, 30);
    EXPECT_EQ(maxAt3, 100);
    EXPECT_TRUE(pageGoneAtPage);
}
