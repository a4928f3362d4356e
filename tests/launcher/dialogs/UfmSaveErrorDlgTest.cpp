/*
 * Checks the dialog shown when a file cannot be saved: which buttons it offers, what each one
 * answers and when an edited file name comes back. Run queues the test's steps and opens the
 * dialog through ShowSaveErrorDlg, which returns the chosen action. Name is passed in and may be
 * changed by the call, so tests that loop over cases depend on its value before each Run.
 * FormatSizeInBytes is also checked directly, since the size labels show its pattern.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "DialogsTestSupport.h"
#include "launcher/UfmSaveErrorDlg.h"
#include "ui/Grab.h"
#include "ui/UITestSupport.h"

namespace {

using dialogstest::Later;
using dialogstest::Shown;
using kestrune::FormatSizeInBytes;
using kestrune::ShowSaveErrorDlg;
using kestrune::TfmSaveErrorDlg;

class SaveErrorDlg : public ::testing::Test {
protected:
    void TearDown() override { qntest::Settle(); }

    // Shows the dialog for "a.txt" and runs Act on it while it is open.
    TOnErrorAction Run(TOnErrorActions Actions, const std::function<void(TfmSaveErrorDlg*)>& Act,
                       bool ShowSizes = true) {
        Later([&] {
            TfmSaveErrorDlg* dialog = Shown<TfmSaveErrorDlg>();
            ASSERT_NE(dialog, nullptr);
            Act(dialog);
            // Lets the modal call return when Act neither pressed a button nor closed the window.
            if (dialog->ModalResult == mrNone) dialog->ModalResult = mrCancel;
        });
        return ShowSaveErrorDlg("Save Error", "Cannot create the file.", "/media/backup/photos", Name, ReadOnly,
                                ShowSizes, 1234567, 999, Actions);
    }
    std::u16string Name = u"a.txt";
    bool ReadOnly = false;
};

TEST_F(SaveErrorDlg, ActionsEnableTheirButtonsAndClosingAnswersAbort) {
    // Buttons in the row's order: Retry, Overwrite, Overwrite All, Skip, Skip All, Cancel.
    const struct {
        // A bit mask with one bit for each action: 63 sets all six, 16 is Retry alone, and 31
        // leaves out only the 32 of Cancel.
        TOnErrorActions Actions;
        std::vector<bool> Enabled;
    } cases[] = {
        {63, {true, true, true, true, true, true}},
        {16, {true, false, false, false, false, false}},
        {31, {true, true, true, true, true, false}},
        {0, {false, false, false, false, false, false}},
    };
    for (const auto& c : cases) {
        std::vector<bool> enabled;
        const TOnErrorAction answer = Run(c.Actions, [&](TfmSaveErrorDlg* dialog) {
            for (TTwButton* button : dialog->Buttons()) enabled.push_back(button->GetEnabled());
            dialog->edName->SetText("b.txt");
            // Closing the window is no button press, so it answers eaAbort even in the rows where
            // Cancel is disabled. The name typed just before must not come back.
            dialog->Perform(WM_CLOSE, 0, 0);
        });
        EXPECT_EQ(enabled, c.Enabled) << int(c.Actions);
        EXPECT_EQ(answer, eaAbort) << int(c.Actions);
        EXPECT_EQ(Name, u"a.txt");
    }
}

TEST_F(SaveErrorDlg, EachButtonAnswersItsActionAndOnlyRetryReturnsTheName) {
    const struct {
        // A pointer to member, because the dialog whose button is meant exists only later, inside
        // Run.
        TTwButton* TfmSaveErrorDlg::*Button;
        TOnErrorAction Answer;
    } cases[] = {
        {&TfmSaveErrorDlg::btnRetry, eaRetry},         {&TfmSaveErrorDlg::btnOverwrite, eaOverwrite},
        {&TfmSaveErrorDlg::btnOverwriteAll, eaOverwriteAll}, {&TfmSaveErrorDlg::btnSkip, eaSkip},
        {&TfmSaveErrorDlg::btnSkipAll, eaSkipAll},     {&TfmSaveErrorDlg::btnCancel, eaAbort},
    };
    for (const auto& c : cases) {
        // The Retry case leaves "b.txt" here, which would make the following cases start from the
        // wrong name.
        Name = u"a.txt";
        const TOnErrorAction answer = Run(63, [&](TfmSaveErrorDlg* dialog) {
            dialog->edName->SetText("b.txt");
            (dialog->*c.Button)->Click();
        });
        EXPECT_EQ(answer, c.Answer);
        EXPECT_EQ(Name, c.Answer == eaRetry ? u"b.txt" : u"a.txt") << int(c.Answer);
    }
}

TEST_F(SaveErrorDlg, ShowsTheTextsInTheirFieldsAndTheButtonsInARow) {
    // The name is UTF-16 outside the dialog and UTF-8 in its field; the umlaut shows that the
    // conversion keeps it.
    Name = u"Überweisung.pdf";
    Run(63, [&](TfmSaveErrorDlg* dialog) {
        EXPECT_EQ(dialog->GetCaption(), "Save Error");
        EXPECT_EQ(dialog->lblText1->GetCaption(), "Cannot create the file.");
        EXPECT_EQ(dialog->lblText1->GetAlignment(), taCenter);
        EXPECT_EQ(dialog->edPath->GetText(), "/media/backup/photos");
        EXPECT_TRUE(dialog->edPath->GetReadOnly());
        EXPECT_EQ(dialog->edPath->GetBorderStyle(), bsNone);
        EXPECT_EQ(dialog->edName->GetText(), "Überweisung.pdf");
        EXPECT_FALSE(dialog->edName->GetReadOnly());
        EXPECT_TRUE(dialog->btnRetry->GetDefault());
        const auto buttons = dialog->Buttons();
        for (size_t i = 1; i < buttons.size(); ++i) {
            EXPECT_EQ(buttons[i]->GetTop(), buttons[0]->GetTop());
            // The minus one lets neighbours touch but not overlap: after a button at 10 with width
            // 75, the next may start at 85 but not at 84.
            EXPECT_GT(buttons[i]->GetLeft(), buttons[i - 1]->GetLeft() + buttons[i - 1]->GetWidth() - 1);
        }
        // Everything inside the dialog, the dialog centred on the screen (no main form here).
        EXPECT_LE(buttons.back()->GetLeft() + buttons.back()->GetWidth(), dialog->GetClientWidth());
        EXPECT_LE(buttons[0]->GetTop() + buttons[0]->GetHeight(), dialog->GetClientHeight());
        // Halving whole numbers can lose a pixel, hence the tolerance of one.
        EXPECT_LE(std::abs(dialog->GetLeft() + dialog->GetWidth() / 2 - Screen()->GetWidth() / 2), 1);
        // Enter presses Retry.
        dialog->edName->SetText("c.txt");
        // Enter has to come from the name field, where a user would press it after correcting the
        // name.
        dialog->edName->SetFocus();
        PressKey(dialog->edName, VK_RETURN);
    });
    EXPECT_EQ(Name, u"c.txt");
}

TEST_F(SaveErrorDlg, ReadOnlyNameStaysAsItIs) {
    ReadOnly = true;
    const TOnErrorAction answer = Run(63, [&](TfmSaveErrorDlg* dialog) {
        EXPECT_TRUE(dialog->edName->GetReadOnly());
        // The key press must have no effect on a read-only field; Retry stays available and
        // returns the name unchanged.
        PressKey(dialog->edName, 'X');
        dialog->btnRetry->Click();
    });
    EXPECT_EQ(answer, eaRetry);
    EXPECT_EQ(Name, u"a.txt");
}

TEST_F(SaveErrorDlg, SizesInThePatternOnlyWhenAsked) {
    // Commas go in after every three digits counted from the right, so 999 gets none and 1234567
    // gets two. The largest int64_t shows that no digit is lost on the way.
    const struct {
        int64_t Size;
        const char* Text;
    } cases[] = {
        {0, "0 bytes"},
        {999, "999 bytes"},
        {1234567, "1,234,567 bytes"},
        {std::numeric_limits<int64_t>::max(), "9,223,372,036,854,775,807 bytes"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatSizeInBytes(c.Size), c.Text);

    int32_t withSizes = 0, withoutSizes = 0;
    Run(63, [&](TfmSaveErrorDlg* dialog) {
        EXPECT_TRUE(dialog->gbSizes->GetVisible());
        EXPECT_EQ(dialog->lblSourceSizeValue->GetCaption(), "1,234,567 bytes");
        EXPECT_EQ(dialog->lblDestSizeValue->GetCaption(), "999 bytes");
        EXPECT_EQ(dialog->lblSourceSizeValue->GetAlignment(), taRightJustify);
        withSizes = dialog->GetClientHeight();
    });
    Run(63, [&](TfmSaveErrorDlg* dialog) {
        EXPECT_FALSE(dialog->gbSizes->GetVisible());
        withoutSizes = dialog->GetClientHeight();
    }, false);
    // Hiding the group must also shrink the dialog, not just leave an empty area where the sizes
    // were.
    EXPECT_LT(withoutSizes, withSizes);
}

}  // namespace
