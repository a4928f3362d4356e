// The error box with a link: the buttons of each type, the answers of the
// buttons and of the link with and without an address, and the box in a
// real window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ModuleDialogsTestSupport.h"
#include "diskmere/UdmCommon.h"
#include "diskmere/UfmErrorWithLinkDlg.h"
#include "platform/Shell.h"
#include "ui/Input.h"

using namespace diskmere;
using diskmeretest::WhileShown;

namespace {

// The address is no part of the text; it goes to ErrorWithLinkDlgExecute as a separate argument,
// so one text serves the tests with and without an address.
const std::string kSupportText = "A (40028)<br><br>Please contact <link>support</link> if you need further assistance.";

// Replaces the shell's open handler with a recorder for the length of a test, so a clicked address
// lands in Opened and no browser starts.
class ErrorWithLinkDlg : public ::testing::Test {
protected:
    void SetUp() override {
        qntest::Settle();
        // SetShellOpenHandler hands back the handler it replaces, which TearDown needs. The
        // recorder captures this, so it must not outlive the fixture.
        FHandlerWas = SetShellOpenHandler([this](const std::string& Target) {
            Opened.push_back(Target);
            return true;
        });
    }
    void TearDown() override {
        SetShellOpenHandler(FHandlerWas);
        // Takes the pointer off the spot of the last click, so the next test does not start with
        // it there.
        Mouse()->MoveTo(TPoint{0, 0});
        qntest::Settle();
    }
    // Clicks the middle of the link's first run.
    static void ClickLink(TfmErrorWithLinkDlg* Dialog) {
        // The runs come from the current layout, so the click follows the link wherever wrapping
        // puts it. Link 0 is the first link, and kSupportText has just one. For a run at X 90 with
        // width 40 the click lands at 110.
        for (const THTMLLabel::TRun& run : Dialog->jvll1->LayOut())
            if (run.Link == 0) {
                Mouse()->MoveTo(Dialog->jvll1, run.X + run.Width / 2, run.Y + 6);
                Mouse()->Click();
                return;
            }
        // Marks the test as failed but does not leave the caller's callback, which goes on without
        // a click.
        ADD_FAILURE() << "no link";
    }
    TdmCommon Common{nullptr};
    std::vector<std::string> Opened;

private:
    TShellOpenHandler FHandlerWas;
};

TEST_F(ErrorWithLinkDlg, EachTypeShowsItsButtons) {
    struct TCase {
        int32_t DlgType;
        std::string First, Second;  // Second empty: one button
    };
    // Type 7 must give the same lone Ok as type 0.
    const TCase cases[] = {{0, "Ok", ""}, {1, "Yes", "No"}, {2, "Ok", "Cancel"}, {7, "Ok", ""}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.DlgType);
        // The callback has to be set up before ErrorWithLinkDlgExecute, because that call returns
        // only once the box has closed. No button is pressed here, so the closing is left to
        // WhileShown.
        WhileShown<TfmErrorWithLinkDlg>([&](TfmErrorWithLinkDlg* dialog) {
            EXPECT_EQ(dialog->GetCaption(), Application()->Title);
            EXPECT_EQ(dialog->btnYesOk->GetCaption(), c.First);
            EXPECT_TRUE(dialog->btnYesOk->GetVisible());
            EXPECT_EQ(dialog->btnCancel->GetVisible(), !c.Second.empty());
            if (!c.Second.empty()) {
                EXPECT_EQ(dialog->btnCancel->GetCaption(), c.Second);
                EXPECT_LT(dialog->btnYesOk->GetLeft(), dialog->btnCancel->GetLeft());
            } else {
                const TRect ok = dialog->btnYesOk->GetBoundsRect();
                // Both halves are integer divisions, so the two centres may differ by one pixel. A
                // button 75 wide at 113 has its centre at 150, as has a client area 301 wide.
                EXPECT_NEAR(ok.Left + ok.Width() / 2, dialog->GetClientWidth() / 2, 1);
            }
            // The double break yields no empty entry, and the link's words stand in the line like
            // plain text.
            EXPECT_EQ(dialog->jvll1->RenderedLines(),
                      (std::vector<std::string>{"A (40028)", "Please contact support if you need further assistance."}));
        });
        ErrorWithLinkDlgExecute(c.DlgType, kSupportText, "");
    }
}

TEST_F(ErrorWithLinkDlg, AnswersOfTheButtonsAndOfTheLink) {
    struct TCase {
        const char* Name;
        int32_t DlgType;
        const char* Press;  // "first", "second", "link"
        bool Answer;
    };
    // With a lone Ok the button answers false and the link true, so the result tells whether the
    // link was used. In a pair the link answers the same as the first button.
    const TCase cases[] = {
        {"Ok alone", 0, "first", false},  {"link without address", 0, "link", true},
        {"Yes", 1, "first", true},        {"No", 1, "second", false},
        {"Ok of two", 2, "first", true},  {"Cancel", 2, "second", false},
        {"link of a pair", 2, "link", true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        WhileShown<TfmErrorWithLinkDlg>([&](TfmErrorWithLinkDlg* dialog) {
            // A std::string makes the comparisons below compare characters and not pointers.
            const std::string press = c.Press;
            if (press == "link")
                ClickLink(dialog);
            else
                ClickControl(press == "first" ? dialog->btnYesOk : dialog->btnCancel, 10, 10);
            // Shows that the click itself ended the box. A false answer alone would not tell a
            // pressed button from a box closed in some other way.
            EXPECT_NE(dialog->ModalResult, mrNone);
        });
        EXPECT_EQ(ErrorWithLinkDlgExecute(c.DlgType, kSupportText, ""), c.Answer);
    }
    EXPECT_TRUE(Opened.empty());
}

TEST_F(ErrorWithLinkDlg, WithAnAddressTheLinkOpensItAndTheBoxStays) {
    WhileShown<TfmErrorWithLinkDlg>([&](TfmErrorWithLinkDlg* dialog) {
        ClickLink(dialog);
        qntest::Settle();
        // Still mrNone after the pending events have run, so the link has not closed the box and
        // the Ok click below is needed to end it.
        EXPECT_EQ(dialog->ModalResult, mrNone);
        EXPECT_EQ(Opened, (std::vector<std::string>{"https://www.quillonade.example/support/"}));
        ClickControl(dialog->btnYesOk, 10, 10);
    });
    // False is the answer of the lone Ok; the earlier click on the link leaves no trace in it.
    EXPECT_FALSE(ErrorWithLinkDlgExecute(0, kSupportText, "https://www.quillonade.example/support/"));
}

TEST_F(ErrorWithLinkDlg, InARealWindow) {
    WhileShown<TfmErrorWithLinkDlg>([&](TfmErrorWithLinkDlg* dialog) {
        diskmeretest::ExpectDialogWindow(dialog, "error-with-link", 6, dialog->GetClientHeight() - 6);
        const TGrabbedImage picture = GrabControl(dialog);
        const TRect image = dialog->Image1->GetBoundsRect();
        EXPECT_EQ(diskmeretest::GrabbedColor(picture, image.Left + 16, image.Top + 5), RGB(208, 32, 32));
        // The link in the link colour, the text around it in black.
        int blue = 0;
        for (const THTMLLabel::TRun& run : dialog->jvll1->LayOut())
            if (run.Link == 0)
                for (int32_t x = run.X; x < run.X + run.Width; ++x)
                    for (int32_t y = run.Y; y < run.Y + 14; ++y)
                        blue += diskmeretest::GrabbedColor(picture, dialog->jvll1->GetLeft() + x,
                                                           dialog->jvll1->GetTop() + y) == clBlue;
        // Run positions are relative to the label, hence its Left and Top added above. Glyphs
        // cover only part of their run, so the test asks for more than ten link-coloured pixels
        // and not for an exact count.
        EXPECT_GT(blue, 10);
    });
    ErrorWithLinkDlgExecute(0, kSupportText, "");
}

}  // namespace
