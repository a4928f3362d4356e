// The saving and done pages on a session without a worker: the addresses
// they show, the saving page's steps, bar, estimate, Cancel and activity
// timer, and the done page's texts, block and Back button.
#include <gtest/gtest.h>

#include <memory>

#include "../ui/UITestSupport.h"
#include "ModuleDialogsTestSupport.h"
#include "PageGrabs.h"
#include "PageOnAForm.h"
#include "diskmere/UdmCommon.h"
#include "diskmere/UfrDone.h"
#include "diskmere/UfrSaving.h"
#include "session/QnClient.h"
#include "ui/Dialogs.h"
#include "ui/Forms.h"
#include "ui/Grab.h"

using namespace diskmere;

namespace {

TEST(SavingPageAddresses, CredentialsAreLeftOut) {
    struct {
        const char *Url, *Shown;
    } rows[] = {
        {"ftp://u:p@h/d", "ftp://h/d"},
        {"ftp://u%40x:p%40y@h:21/", "ftp://h:21/"},
        {"ftp://h/a@b", "ftp://h/a@b"},
        {"h/x", "h/x"},
        {"ftp://a:b@c@h", "ftp://h"},  // the last "@" of the authority
        {"ftp://h", "ftp://h"},
    };
    for (const auto& r : rows) EXPECT_EQ(StripUrlCredentials(r.Url), r.Shown) << r.Url;
}

using SavingPage = diskmeretest::PageOnAForm<TfrSaving>;
using DonePage = diskmeretest::PageOnAForm<TfrDone>;

TEST_F(SavingPage, AttachShowsTheTargetWithoutCredentials) {
    Client.MoveForward_SaveFiles(true, false, sdFTP, "ftp://a%20b:p%40ss@127.0.0.1:2121/dir/");
    Page->StepLabel->SetCaption("x");
    Page->FileNameLabel->SetCaption("x");
    Page->CommentLabel->SetCaption("x");
    Page->AttachClient(&Client);
    EXPECT_EQ(Page->TargetLabel->GetCaption(), "Saving files to: ftp://127.0.0.1:2121/dir/");
    EXPECT_EQ(Page->StepLabel->GetCaption() + Page->FileNameLabel->GetCaption() + Page->CommentLabel->GetCaption(),
              "");
    // A folder is shown as it is, even with "@" and "://" in it.
    Client.MoveForward_SaveFiles(true, false, sdDisk, "/tmp/a://b@c/");
    Page->AttachClient(&Client);
    EXPECT_EQ(Page->TargetLabel->GetCaption(), "Saving files to: /tmp/a://b@c/");
    EXPECT_EQ(Page->Timer1->GetInterval(), 20000u);
    EXPECT_TRUE(Page->Timer1->GetEnabled());
}

TEST_F(SavingPage, StepsFilesAndTheBar) {
    Client.MoveForward_SaveFiles(true, false, sdDisk, "/tmp/out/");
    Page->AttachClient(&Client);
    struct {
        int32_t Step;
        const char* Comment;
        int64_t Max, Position;
        const char *StepText, *FileName;
        int64_t BarMax, Done;  // -1: not checked
    } rows[] = {
        {41, "", 1000, 0, "", "", 1000, 0},
        {37, "a.txt", 400, 0, "Saving file:", "a.txt", 1000, 0},
        {37, "ignored", 400, 300, "Saving file:", "a.txt", 1000, 300},
        {41, "", 1000, 400, "Saving file:", "a.txt", 1000, 400},
        {37, "b.bin", 900, 0, "Saving file:", "b.bin", 1000, 400},
        {37, "", 900, 900, "Saving file:", "b.bin", 1300, 1300},  // more than the total: the bar grows
        {40, "sub", 0, 0, "Creating folder:", "sub", -1, -1},
        {40, "sub/deeper", 0, 0, "Creating folder:", "sub/deeper", -1, -1},
        {38, "", 0, 0, "Connecting to FTP host ...", "", -1, -1},
        {39, "", 0, 0, "Connected to FTP host.", "", -1, -1},
        {42, "", 0, 0, "Quillonade server is preparing to start saving ...", "", -1, -1},
        {5, "x", 0, 0, "", "", -1, -1},
    };
    for (const auto& r : rows) {
        Page->UpdateProgress(r.Step, r.Comment, r.Max, r.Position);
        SCOPED_TRACE(std::to_string(r.Step) + " at " + std::to_string(r.Position));
        EXPECT_EQ(Page->StepLabel->GetCaption(), r.StepText);
        EXPECT_EQ(Page->FileNameLabel->GetCaption(), r.FileName);
        if (r.BarMax >= 0) {
            EXPECT_EQ(Page->ProgressBar->GetMax(), r.BarMax);
            EXPECT_EQ(Page->ProgressBar->GetAreaMax(), r.Done);
        }
        EXPECT_EQ(Page->GetLastStep(), r.Step);
    }
    EXPECT_EQ(Page->GetTotal(), 1000);
    // The step text is set again only when the step changes.
    Page->UpdateProgress(37, "c", 10, 0);
    Page->StepLabel->SetCaption("marker");
    Page->UpdateProgress(37, "c", 10, 5);
    EXPECT_EQ(Page->StepLabel->GetCaption(), "marker");
}

TEST_F(SavingPage, TheEstimateWaitsASecondAndNeedsAMaximum) {
    Client.MoveForward_SaveFiles(true, false, sdDisk, "/tmp/out/");
    Page->AttachClient(&Client);
    Page->UpdateProgress(41, "", 0, 0);
    qntest::Clock().Advance(5000);
    Page->UpdateProgress(37, "a", 0, 0);  // maximum 0: no estimate, no division
    EXPECT_EQ(Page->CommentLabel->GetCaption(), "");
    // The total starts the count: nothing done yet, nothing to tell.
    Page->UpdateProgress(41, "", 1000, 0);
    EXPECT_EQ(Page->CommentLabel->GetCaption(), "Estimated Time Left: calculating...");
    Page->CommentLabel->SetCaption("marker");
    Page->UpdateProgress(37, "a", 1000, 200);
    EXPECT_EQ(Page->CommentLabel->GetCaption(), "marker");  // within the second
    qntest::Clock().Advance(10000);
    Page->UpdateProgress(37, "a", 1000, 500);
    EXPECT_EQ(Page->CommentLabel->GetCaption(), "Estimated Time Left: 00:00:10");
    qntest::Clock().Advance(500);
    Page->UpdateProgress(37, "a", 1000, 900);  // within the second: kept
    EXPECT_EQ(Page->CommentLabel->GetCaption(), "Estimated Time Left: 00:00:10");
}

TEST_F(SavingPage, CancelAsksAndActivityIsReported) {
    Client.MoveForward_SaveFiles(true, false, sdDisk, "/tmp/out/");
    Page->AttachClient(&Client);
    qntest::Boxes().Answers = {IDNO};
    ClickControl(Page->CancelButton, 10, 10);
    ASSERT_EQ(qntest::Boxes().Shown.size(), 1u);
    EXPECT_EQ(qntest::Boxes().Shown[0].Text, "Are you sure you want to Cancel saving?");
    EXPECT_TRUE(Page->CancelButton->GetEnabled());
    qntest::Boxes().Answers = {IDYES};
    ClickControl(Page->CancelButton, 10, 10);
    EXPECT_FALSE(Page->CancelButton->GetEnabled());
    // The timer fires with the clock: offline the notice is not sent.
    qntest::Clock().Advance(20000);
    qntest::Settle();
    EXPECT_FALSE(Client.SendActivityNotice());
}

TEST_F(SavingPage, LayoutInARealWindow) {
    Client.MoveForward_SaveFiles(true, false, sdDisk, "/tmp/out/");
    Page->AttachClient(&Client);
    Page->UpdateProgress(41, "", 1000, 0);
    Page->UpdateProgress(37, "a.txt", 1000, 0);
    Page->UpdateProgress(37, "a.txt", 1000, 500);
    qntest::Settle();
    const int32_t m = 8;
    EXPECT_EQ(Page->CancelButton->GetLeft() + Page->CancelButton->GetWidth(), Page->GetClientWidth() - m);
    EXPECT_EQ(Page->CancelButton->GetTop() + Page->CancelButton->GetHeight(), Page->GetClientHeight() - m);
    EXPECT_EQ(Page->ProgressBar->GetTop() + Page->ProgressBar->GetHeight(), Page->CancelButton->GetTop() - m);
    EXPECT_EQ(Page->FileNameLabel->GetTop() + Page->FileNameLabel->GetHeight(), Page->ProgressBar->GetTop() - m);
    EXPECT_EQ(Page->StepLabel->GetTop() + Page->StepLabel->GetHeight(), Page->FileNameLabel->GetTop() - m);
    EXPECT_EQ(Page->TargetLabel->GetTop() + Page->TargetLabel->GetHeight(), Page->StepLabel->GetTop() - 2 * m);
    EXPECT_EQ(Page->CommentLabel->GetTop(), Page->ProgressBar->GetTop() + Page->ProgressBar->GetHeight() + m);
    diskmeretest::SaveGrab(Page, "saving-page");
    const TGrabbedImage picture = GrabControl(Page);
    const TRect bar = Page->ProgressBar->GetBoundsRect();
    // The saved half of the bar is drawn, the rest is not.
    EXPECT_NE(diskmeretest::GrabbedColor(picture, bar.Left + bar.Width() / 4, bar.Top + bar.Height() / 2),
              diskmeretest::GrabbedColor(picture, bar.Left + bar.Width() * 3 / 4, bar.Top + bar.Height() / 2));
    // Above the labels the page is empty.
    EXPECT_EQ(diskmeretest::GrabbedColor(picture, 20, 20), diskmeretest::GrabbedColor(picture, 300, 40));
}

TEST_F(DonePage, TextsAndTheBackButton) {
    EXPECT_FALSE(Page->BackButton->GetEnabled());
    Client.MoveForward_SaveFiles(false, false, sdFTC, "Quillonade Server");
    Page->AttachClient(&Client);
    EXPECT_EQ(Page->TargetLabel->GetCaption(),
              "Files saved to: Quillonade Server\r\n\r\nYou can retrieve files on the \"Remote Storage\" main page.");
    const int32_t twoParagraphs = Page->TargetLabel->GetHeight();
    Client.MoveForward_SaveFiles(true, false, sdFTP, "ftp://u:p@127.0.0.1:21/dir/");
    Page->AttachClient(&Client);
    EXPECT_EQ(Page->TargetLabel->GetCaption(), "Files saved to: ftp://127.0.0.1:21/dir/");
    Client.MoveForward_SaveFiles(true, false, sdDisk, "/tmp/out/");
    Page->AttachClient(&Client);
    EXPECT_EQ(Page->TargetLabel->GetCaption(), "Files saved to: /tmp/out/");
    EXPECT_LT(Page->TargetLabel->GetHeight(), twoParagraphs);

    Page->EngineAvailable(20, nullptr);
    EXPECT_TRUE(Page->BackButton->GetEnabled());
    Page->EngineNotAvailable();
    EXPECT_FALSE(Page->BackButton->GetEnabled());

    // The block of title, text and button is centred, 24 pixels apart.
    qntest::Settle();
    const int32_t top = Page->TitleLabel->GetTop();
    const int32_t bottom = Page->BackButton->GetTop() + Page->BackButton->GetHeight();
    EXPECT_NEAR(top, Page->GetClientHeight() - bottom, 1);
    EXPECT_EQ(Page->TargetLabel->GetTop(), top + Page->TitleLabel->GetHeight() + 24);
    EXPECT_EQ(Page->BackButton->GetTop(), Page->TargetLabel->GetTop() + Page->TargetLabel->GetHeight() + 24);
    EXPECT_NEAR(Page->BackButton->GetLeft() + Page->BackButton->GetWidth() / 2, Page->GetClientWidth() / 2, 1);
    Page->EngineAvailable(20, nullptr);
    diskmeretest::SaveGrab(Page, "done-page");
    const TGrabbedImage picture = GrabControl(Page);
    const TColor page = diskmeretest::GrabbedColor(picture, 4, 4);
    // The button is drawn in the middle of the page, with page colour
    // around the block.
    EXPECT_NE(diskmeretest::GrabbedColor(picture, Page->GetClientWidth() / 2, Page->BackButton->GetTop() + 4), page);
    EXPECT_EQ(diskmeretest::GrabbedColor(picture, 4, Page->BackButton->GetTop() + 4), page);
}

}  // namespace
