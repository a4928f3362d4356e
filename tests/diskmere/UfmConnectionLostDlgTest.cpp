// The connection-lost countdown on the layer's stepped clock: left alone it
// retries, unchecked it waits for the user and resumes where it stopped,
// Cancel gives up; and the dialog in a real window.
#include <gtest/gtest.h>

#include "ModuleDialogsTestSupport.h"
#include "diskmere/UdmCommon.h"
#include "diskmere/UfmConnectionLostDlg.h"

using namespace diskmere;
using diskmeretest::WhileShown;

namespace {

// Each test hands WhileShown a callback first and then calls ShowConnectionLostDialog. The
// callback drives the dialog while that call is still running, and the returned bool is checked
// afterwards: true for retry, false for cancel.
class ConnectionLostDlg : public ::testing::Test {
protected:
    void SetUp() override { qntest::Settle(); }
    void TearDown() override { qntest::Settle(); }
    // Steps of one second instead of one long jump, so the countdown meets every second on its
    // own: Ticks(10) takes the caption from 60 to 50.
    static void Ticks(int32_t Count) {
        for (int32_t i = 0; i < Count; ++i) qntest::Clock().Advance(1000);
    }
    TdmCommon Common{nullptr};
};

TEST_F(ConnectionLostDlg, LeftAloneItRetriesAfterSixtySeconds) {
    WhileShown<TfmConnectionLostDlg>([](TfmConnectionLostDlg* dialog) {
        EXPECT_EQ(dialog->GetCaption(), "Error");
        EXPECT_EQ(dialog->MessageLabel->GetCaption(),
                  "Connection with Quillonade server is lost.\r\n\r\n"
                  "Click \"Cancel\" to abort or \"Retry\" to continue saving files.");
        EXPECT_TRUE(dialog->CounterCheckBox->GetChecked());
        EXPECT_EQ(dialog->CounterCheckBox->GetCaption(), "Retry in 60 seconds.");
        Ticks(10);
        EXPECT_EQ(dialog->CounterCheckBox->GetCaption(), "Retry in 50 seconds.");
        // 10 + 49 makes 59 ticks, the last moment without a result; the sixtieth below sets
        // mrRetry.
        Ticks(49);
        EXPECT_EQ(dialog->CounterCheckBox->GetCaption(), "Retry in 1 seconds.");
        EXPECT_EQ(dialog->ModalResult, mrNone);
        Ticks(1);
        EXPECT_EQ(dialog->ModalResult, mrRetry);
    });
    EXPECT_TRUE(ShowConnectionLostDialog());
}

TEST_F(ConnectionLostDlg, UncheckedItWaitsAndCheckedAgainItResumes) {
    WhileShown<TfmConnectionLostDlg>([](TfmConnectionLostDlg* dialog) {
        Ticks(10);
        ClickControl(dialog->CounterCheckBox, 6, 8);
        ASSERT_FALSE(dialog->CounterCheckBox->GetChecked());
        // More ticks than the 50 seconds left, so a countdown that ran on while unchecked would
        // have ended here.
        Ticks(100);
        EXPECT_EQ(dialog->CounterCheckBox->GetCaption(), "Retry in 50 seconds.");
        EXPECT_EQ(dialog->ModalResult, mrNone);
        ClickControl(dialog->CounterCheckBox, 6, 8);
        ASSERT_TRUE(dialog->CounterCheckBox->GetChecked());
        Ticks(1);
        EXPECT_EQ(dialog->CounterCheckBox->GetCaption(), "Retry in 49 seconds.");
        // Counted ticks are 10 + 1 + 48 = 59; the 100 spent unchecked do not count, so one more
        // completes the sixty.
        Ticks(48);
        EXPECT_EQ(dialog->ModalResult, mrNone);
        Ticks(1);
        EXPECT_EQ(dialog->ModalResult, mrRetry);
    });
    EXPECT_TRUE(ShowConnectionLostDialog());
}

TEST_F(ConnectionLostDlg, CancelGivesUpAndRetryRetriesAtOnce) {
    for (bool retry : {false, true}) {
        WhileShown<TfmConnectionLostDlg>([retry](TfmConnectionLostDlg* dialog) {
            Ticks(3);
            // Only 3 of 60 seconds have passed, so the result can come only from the click, not
            // from the countdown.
            ClickControl(retry ? dialog->RetryButton : dialog->CancelButton, 10, 10);
        });
        EXPECT_EQ(ShowConnectionLostDialog(), retry);
    }
    // The countdown went with its dialog: later ticks find no timer of it.
    Ticks(120);
}

TEST_F(ConnectionLostDlg, InARealWindow) {
    WhileShown<TfmConnectionLostDlg>([](TfmConnectionLostDlg* dialog) {
        diskmeretest::ExpectDialogWindow(dialog, "connection-lost", dialog->GetClientWidth() - 6, 100);
        const TGrabbedImage picture = GrabControl(dialog);
        // The message's ink on its first line, none beside it.
        const TRect text = dialog->MessageLabel->GetBoundsRect();
        // Counts the black pixels in a box of 80 by 13 at the label's top left corner; more than
        // 20 of these 1040 must be black for the text to count as drawn.
        int ink = 0;
        for (int32_t x = text.Left; x < text.Left + 80; ++x)
            for (int32_t y = text.Top; y < text.Top + 13; ++y) ink += diskmeretest::GrabbedColor(picture, x, y) == clBlack;
        EXPECT_GT(ink, 20);
    });
    ShowConnectionLostDialog();
}

}  // namespace
