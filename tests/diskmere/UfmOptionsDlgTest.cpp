// The advanced recovery settings against a real engine: every control shows
// its option, Ok writes exactly the shown options back and Cancel nothing,
// the RAW rule keeps the typed size and the RAW-only state while RAW
// recovery is off, Default with and without locked scan options, Ok's check
// of the size, the size parser, and the dialog's four tabs in a real window.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ModuleDialogsTestSupport.h"
#include "diskmere/UdmCommon.h"
#include "diskmere/UfmOptionsDlg.h"
#include "engine/QnEngine.h"
#include "engine/startup/QnEngineStartup.h"

using namespace diskmere;
using diskmeretest::WhileShown;

namespace {

// OkChecksTheSize compares the whole box text with this string, quotes included, so a change of
// wording in the dialog has to be made here too.
const std::string kInvalidSize = "\"Maximal file size\" contains invalid value. Should be a number bigger than 0";

// Every option of the engine the dialog can touch, and the two it cannot.
std::vector<std::string> Options(const TEngine& E) {
    // Flags become "1" or "0" so that they fit in one vector with the size, and a single
    // comparison covers the whole state.
    auto b = [](bool V) { return std::string(V ? "1" : "0"); };
    // The order is part of the contract with the expected lists below: positions 0 to 8 are the
    // options that start on, 9 to 11 those that start off, 12 is the size, 13 and 14 the two
    // options without a control.
    return {b(E.GetCheckDateOfFileDescriptors()), b(E.GetCheckTimeOfFileDescriptors()), b(E.GetFATReadWholeCluster()),
            b(E.GetDefaultUseFAT1()), b(E.GetDefaultUseFAT2()), b(E.GetUseNTFilesForVolumeSizeDetection()),
            b(E.GetDefaultUseMFT()), b(E.GetDefaultUseMFTAsFilesFilter()), b(E.GetUseBootRecords()),
            b(E.GetUsePartTabsForVolumeSizeDetection()), b(E.GetExtensiveSearch()), b(E.GetForceRAWRecovery()),
            std::to_string(E.GetMaxRAWFileSize()), b(E.GetCalcEstimatedFATPlaces()),
            b(E.GetFATSpecialXPDelFilesCase())};
}

// SetUp makes a new engine for each test, so options changed by one test cannot reach the next.
// Within a test the engine lives on from dialog to dialog, which is why the loops below call Clear
// before each case.
class OptionsDlg : public ::testing::Test {
protected:
    void SetUp() override {
        qntest::Settle();
        InitializeEngineClasses();
        Engine = NewStatic<TEngine>();
    }
    void TearDown() override { qntest::Settle(); }
    // Act is handed to WhileShown first, because ShowOptionsDialog comes back only when the dialog
    // has ended; registering it afterwards would be too late. The result is true for Ok and false
    // for Cancel. Tests that look only at the controls let Act return with the dialog open and
    // ignore the result.
    bool Show(bool Lock, const std::function<void(TfmOptionsDlg*)>& Act) {
        WhileShown<TfmOptionsDlg>(Act);
        return ShowOptionsDialog(*Engine, Lock);
    }
    // The same point serves check boxes and buttons, so it has to stay inside the smallest control
    // clicked.
    static void Click(TWinControl* Control) { ClickControl(Control, 6, 8); }

    // Declared ahead of Engine, so it exists before SetUp runs and is destroyed after the engine.
    TdmCommon Common{nullptr};
    std::unique_ptr<TEngine> Engine;
};

TEST_F(OptionsDlg, EveryControlShowsItsOptionAndCancelWritesNothing) {
    // Flip changes one option in the engine before the dialog opens; Shows tells whether the
    // matching control took that value over.
    struct TCase {
        const char* Name;
        std::function<void(TEngine&)> Flip;
        std::function<bool(TfmOptionsDlg*)> Shows;
    };
    // Each Flip moves its option away from the default: the first nine flags start on and are set
    // to false, the next three start off and are set to true. Setting a default value would prove
    // nothing, since a control that ignores the engine could show it as well.
    const TCase cases[] = {
        {"check date", [](TEngine& E) { E.SetCheckDateOfFileDescriptors(false); },
         [](TfmOptionsDlg* D) { return !D->CheckD_cb->GetChecked(); }},
        {"check time", [](TEngine& E) { E.SetCheckTimeOfFileDescriptors(false); },
         [](TfmOptionsDlg* D) { return !D->CheckT_cb->GetChecked(); }},
        {"whole cluster", [](TEngine& E) { E.SetFATReadWholeCluster(false); },
         [](TfmOptionsDlg* D) { return !D->ReadWhole_cb->GetChecked(); }},
        {"FAT 1", [](TEngine& E) { E.SetDefaultUseFAT1(false); },
         [](TfmOptionsDlg* D) { return !D->UseFAT1_cb->GetChecked(); }},
        {"FAT 2", [](TEngine& E) { E.SetDefaultUseFAT2(false); },
         [](TfmOptionsDlg* D) { return !D->UseFAT2_cb->GetChecked(); }},
        {"NT files", [](TEngine& E) { E.SetUseNTFilesForVolumeSizeDetection(false); },
         [](TfmOptionsDlg* D) { return !D->UseNTFiles_cb->GetChecked(); }},
        {"MFT", [](TEngine& E) { E.SetDefaultUseMFT(false); },
         [](TfmOptionsDlg* D) { return !D->UseMFT_cb->GetChecked(); }},
        {"MFT only", [](TEngine& E) { E.SetDefaultUseMFTAsFilesFilter(false); },
         [](TfmOptionsDlg* D) { return !D->MFTFilesOnly_cb->GetChecked(); }},
        {"boot records", [](TEngine& E) { E.SetUseBootRecords(false); },
         [](TfmOptionsDlg* D) { return !D->UseBoot_cb->GetChecked(); }},
        {"partition tables", [](TEngine& E) { E.SetUsePartTabsForVolumeSizeDetection(true); },
         [](TfmOptionsDlg* D) { return D->UsePT_cb->GetChecked(); }},
        {"extensive", [](TEngine& E) { E.SetExtensiveSearch(true); },
         [](TfmOptionsDlg* D) { return D->ExtSearch_cb->GetChecked(); }},
        {"RAW only", [](TEngine& E) { E.SetForceRAWRecovery(true); },
         [](TfmOptionsDlg* D) { return D->ForceRAW_cb->GetChecked(); }},
        {"size", [](TEngine& E) { E.SetMaxRAWFileSize(1234); },
         [](TfmOptionsDlg* D) { return D->RecoverRAWFiles_cb->GetChecked() && D->MaxSizeEdit->GetText() == "1234"; }},
        {"no RAW", [](TEngine& E) { E.SetMaxRAWFileSize(0); },
         [](TfmOptionsDlg* D) {
             // A size of 0 is how the engine says that RAW recovery is off, so three things follow
             // from one number: the box is unchecked, the text is "0" and the edit is disabled.
             return !D->RecoverRAWFiles_cb->GetChecked() && D->MaxSizeEdit->GetText() == "0" &&
                    !D->MaxSizeEdit->GetEnabled();
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Without this the flips would pile up, and the size check below would fail for the cases
        // that expect 50000000.
        Engine->Clear();
        c.Flip(*Engine);
        // Taken after Flip, so the comparison at the end is with the flipped state and not with
        // the defaults.
        const std::vector<std::string> before = Options(*Engine);
        EXPECT_FALSE(Show(false, [&](TfmOptionsDlg* dialog) {
            EXPECT_TRUE(c.Shows(dialog));
            // The others show their defaults.
            EXPECT_EQ(dialog->MaxSizeEdit->GetText() == "50000000", Engine->GetMaxRAWFileSize() == 50000000);
            // The dialog is made to differ from the engine before Cancel. If Cancel did write,
            // position 6 would be inverted and position 12 would read "77"; without these two
            // edits such a write would go unnoticed.
            dialog->UseMFT_cb->SetChecked(!dialog->UseMFT_cb->GetChecked());
            dialog->MaxSizeEdit->SetText("77");
            Click(dialog->CancelButton);
        }));
        EXPECT_EQ(Options(*Engine), before);
    }
}

TEST_F(OptionsDlg, OkWritesTheShownOptionsAndLeavesTheOthers) {
    // The dialog has no control for these two. They start off, so they are turned on here: an Ok
    // that reset them would turn the last two expected "1" into "0".
    Engine->SetCalcEstimatedFATPlaces(true);
    Engine->SetFATSpecialXPDelFilesCase(true);
    EXPECT_TRUE(Show(false, [&](TfmOptionsDlg* dialog) {
        // RecoverRAWFiles_cb is left out on purpose: unchecking it would put "0" in the size edit
        // and disable ForceRAW_cb, and the size below could not be tested.
        for (TCheckBox* box : {dialog->CheckD_cb, dialog->CheckT_cb, dialog->ReadWhole_cb, dialog->UseFAT1_cb,
                               dialog->UseFAT2_cb, dialog->UseNTFiles_cb, dialog->UseMFT_cb, dialog->MFTFilesOnly_cb,
                               dialog->UseBoot_cb, dialog->UsePT_cb, dialog->ExtSearch_cb, dialog->ForceRAW_cb})
            box->SetChecked(!box->GetChecked());
        dialog->MaxSizeEdit->SetText("777");
        Click(dialog->OkButton);
        // Read inside the callback, while the dialog still exists.
        EXPECT_EQ(dialog->ModalResult, mrOk);
    }));
    // Every flag is the inverse of its default: nine times on to "0", three times off to "1", then
    // the typed 777 and the two options set above. A control wired to the wrong option of the same
    // kind would pass here; the one-by-one cases of the test before catch that.
    EXPECT_EQ(Options(*Engine),
              (std::vector<std::string>{"0", "0", "0", "0", "0", "0", "0", "0", "0", "1", "1", "1", "777", "1", "1"}));
}

// Unchecking RAW recovery has to remember two things, the size text and the RAW-only state, and
// checking it again has to bring both back.
TEST_F(OptionsDlg, RawRuleKeepsTheTypedSizeAndTheRawOnlyState) {
    Show(false, [&](TfmOptionsDlg* dialog) {
        // Both values differ from the defaults, 50000000 and off, so getting them back cannot be
        // mistaken for a reset.
        dialog->MaxSizeEdit->SetText("1234");
        dialog->ForceRAW_cb->SetChecked(true);
        Click(dialog->RecoverRAWFiles_cb);
        // A fatal check inside the lambda leaves just the lambda; it stops the checks that follow
        // when the click missed the box.
        ASSERT_FALSE(dialog->RecoverRAWFiles_cb->GetChecked());
        EXPECT_EQ(dialog->MaxSizeEdit->GetText(), "0");
        EXPECT_FALSE(dialog->MaxSizeEdit->GetEnabled());
        EXPECT_FALSE(dialog->MaxSizeLabel->GetEnabled());
        EXPECT_FALSE(dialog->BytesLabel->GetEnabled());
        EXPECT_FALSE(dialog->ForceRAW_cb->GetChecked());
        EXPECT_FALSE(dialog->ForceRAW_cb->GetEnabled());
        // The second click restores what the first one stored: "1234" instead of the "0" now
        // shown, and the RAW-only check mark.
        Click(dialog->RecoverRAWFiles_cb);
        EXPECT_EQ(dialog->MaxSizeEdit->GetText(), "1234");
        EXPECT_TRUE(dialog->MaxSizeEdit->GetEnabled());
        EXPECT_TRUE(dialog->BytesLabel->GetEnabled());
        EXPECT_TRUE(dialog->ForceRAW_cb->GetChecked());
        EXPECT_TRUE(dialog->ForceRAW_cb->GetEnabled());
    });
    // A remembered size of "0" or "" gives the default size.
    for (const char* remembered : {"0", ""}) {
        SCOPED_TRACE(remembered);
        Show(false, [&](TfmOptionsDlg* dialog) {
            // RAW recovery is still on while "0" or "" is typed. Restoring that text literally
            // would give a dialog whose Ok is refused at once, as OkChecksTheSize shows.
            dialog->MaxSizeEdit->SetText(remembered);
            // First click off, second click on; the size after the second is the one tested.
            Click(dialog->RecoverRAWFiles_cb);
            Click(dialog->RecoverRAWFiles_cb);
            EXPECT_EQ(dialog->MaxSizeEdit->GetText(), "50000000");
        });
    }
    // RAW off in the engine: the RAW-only state it had comes back with RAW.
    Engine->SetMaxRAWFileSize(0);
    // With size 0 the engine can still hold RAW-only as true. The dialog shows the box unchecked,
    // yet keeps the value and shows it after one click on RAW recovery. The size has no earlier
    // value to return to, so the default appears.
    Engine->SetForceRAWRecovery(true);
    Show(false, [&](TfmOptionsDlg* dialog) {
        EXPECT_FALSE(dialog->ForceRAW_cb->GetChecked());
        Click(dialog->RecoverRAWFiles_cb);
        EXPECT_EQ(dialog->MaxSizeEdit->GetText(), "50000000");
        EXPECT_TRUE(dialog->ForceRAW_cb->GetChecked());
    });
}

// Runs the same steps with the scan options free and locked. The engine starts with the opposite
// of each default, so whatever Default leaves alone stands out in the final list.
TEST_F(OptionsDlg, DefaultSetsTheTableAndSparesLockedScanOptions) {
    for (bool lock : {false, true}) {
        SCOPED_TRACE(lock);
        Engine->Clear();
        // These nine setters share one signature, so the braces deduce to a list of member
        // pointers. All nine options are on by default.
        for (auto set : {&TEngine::SetCheckDateOfFileDescriptors, &TEngine::SetCheckTimeOfFileDescriptors,
                         &TEngine::SetFATReadWholeCluster, &TEngine::SetDefaultUseFAT1, &TEngine::SetDefaultUseFAT2,
                         &TEngine::SetUseNTFilesForVolumeSizeDetection, &TEngine::SetDefaultUseMFT,
                         &TEngine::SetDefaultUseMFTAsFilesFilter, &TEngine::SetUseBootRecords})
            ((*Engine).*set)(false);
        Engine->SetUsePartTabsForVolumeSizeDetection(true);
        Engine->SetExtensiveSearch(true);
        Engine->SetForceRAWRecovery(true);
        Engine->SetMaxRAWFileSize(0);
        EXPECT_TRUE(Show(lock, [&](TfmOptionsDlg* dialog) {
            // The lock alone decides about ExtSearch_cb. ForceRAW_cb is disabled in both rounds,
            // because the engine's size 0 turns RAW recovery off.
            EXPECT_EQ(dialog->ExtSearch_cb->GetEnabled(), !lock);
            EXPECT_FALSE(dialog->ForceRAW_cb->GetEnabled());
            Click(dialog->DefaultButton);
            // The engine had this on. Unlocked, Default clears it; locked, it stays checked, so
            // the expected value equals lock.
            EXPECT_EQ(dialog->ExtSearch_cb->GetChecked(), lock);
            EXPECT_TRUE(dialog->RecoverRAWFiles_cb->GetChecked());
            EXPECT_EQ(dialog->MaxSizeEdit->GetText(), "50000000");
            // RAW-only is cleared even when locked; the lock just keeps its box disabled after RAW
            // recovery is back on.
            EXPECT_FALSE(dialog->ForceRAW_cb->GetChecked());
            EXPECT_EQ(dialog->ForceRAW_cb->GetEnabled(), !lock);
            // RAW off and on again: the RAW-only state Default left.
            Click(dialog->RecoverRAWFiles_cb);
            // Default has to overwrite the remembered RAW-only state too. Otherwise this off and
            // on would bring back the true that the engine held when the dialog opened.
            Click(dialog->RecoverRAWFiles_cb);
            EXPECT_FALSE(dialog->ForceRAW_cb->GetChecked());
            Click(dialog->OkButton);
        }));
        // Position 10 is the single difference between the rounds: "1" with the lock, "0" without.
        // The last two are "0" because Clear left them off.
        EXPECT_EQ(Options(*Engine), (std::vector<std::string>{"1", "1", "1", "1", "1", "1", "1", "1", "1", "0",
                                                              lock ? "1" : "0", "0", "50000000", "0", "0"}));
    }
}

// A refused size keeps the dialog open with one error box and leaves the engine untouched; an
// accepted one is written without a box.
TEST_F(OptionsDlg, OkChecksTheSize) {
    struct TCase {
        std::string Text;
        bool RawOn;
        bool Accepted;
        int64_t Written;
    };
    // "12 " shows that a trailing blank is not trimmed. 9223372036854775807 is the largest signed
    // 64-bit value and passes; one more is refused and not wrapped. "0" is refused with RAW
    // recovery on, but is the normal state with it off.
    const TCase cases[] = {
        {"abc", true, false, 0},
        {"0", true, false, 0},
        {"-5", true, false, 0},
        {"", true, false, 0},
        {"12 ", true, false, 0},
        {"9223372036854775808", true, false, 0},
        {"9223372036854775807", true, true, 9223372036854775807},
        {"0", false, true, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text + (c.RawOn ? " with RAW" : " without RAW"));
        Engine->Clear();
        // The list of shown boxes is shared by the whole test program, so it is emptied before the
        // count below.
        qntest::Boxes().Shown.clear();
        const bool accepted = Show(false, [&](TfmOptionsDlg* dialog) {
            // Without RAW the text is not typed: the click itself has to produce the case's "0",
            // which the next check confirms.
            if (!c.RawOn) Click(dialog->RecoverRAWFiles_cb);
            else dialog->MaxSizeEdit->SetText(c.Text);
            ASSERT_EQ(dialog->MaxSizeEdit->GetText(), c.Text);
            Click(dialog->OkButton);
            if (c.Accepted) return;
            // mrNone means the modal loop goes on, so the callback has to press Cancel itself
            // further down.
            EXPECT_EQ(dialog->ModalResult, mrNone);
            ASSERT_EQ(qntest::Boxes().Shown.size(), 1u);
            EXPECT_EQ(qntest::Boxes().Shown[0].Text, kInvalidSize);
            EXPECT_EQ(qntest::Boxes().Shown[0].Caption, Application()->Title);
            // The mask keeps the icon bits of the message box flags and drops the button bits, so
            // the test doesn't depend on the buttons.
            EXPECT_EQ(qntest::Boxes().Shown[0].Flags & 0xF0, MB_ICONERROR);
            Click(dialog->CancelButton);
        });
        EXPECT_EQ(accepted, c.Accepted);
        // After a refusal and Cancel the size set by Clear is still there.
        EXPECT_EQ(Engine->GetMaxRAWFileSize(), c.Accepted ? c.Written : DEFAULT_MAX_RAW_FILE_SIZE);
        if (c.Accepted) EXPECT_TRUE(qntest::Boxes().Shown.empty());
    }
}

// The parser judges only form and range of the number. "-5" and "0" parse here although Ok refuses
// them, so the test for bigger than 0 is a separate step.
TEST(OptionsDlgSize, ParsesSignedSixtyFourBitDecimalsOnly) {
    struct TCase {
        const char* Text;
        std::optional<int64_t> Value;
    };
    // Both ends of the range are tried with their neighbours: INT64_MIN is accepted, one below it
    // is not. Blanks, exponents, hex digits and a lone sign give no value, where a lenient parser
    // would return the leading part, such as 1 for "1e3".
    const TCase cases[] = {
        {"0", 0},
        {"50000000", 50000000},
        {"-5", -5},
        {"+7", 7},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"1e3", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const TCase& c : cases) EXPECT_EQ(ParseMaxSizeText(c.Text), c.Value) << c.Text;
}

TEST_F(OptionsDlg, TheFourTabsInARealWindow) {
    Show(false, [&](TfmOptionsDlg* dialog) {
        diskmeretest::ExpectDialogWindow(dialog, "options-fat", dialog->GetClientWidth() / 2,
                                         dialog->GetClientHeight() - 12);
        const char* names[] = {"options-fat", "options-ntfs", "options-common", "options-raw"};
        // Index into Pictures of the first lamp on each tab: the first tab has 0 to 2, the second
        // 3 to 5, the third 6 and 7, the fourth starts at 8. Adding an explanation to a tab shifts
        // the numbers of the tabs after it.
        const int firstExplanation[] = {0, 3, 6, 8};
        for (int32_t page = 0; page < 4; ++page) {
            SCOPED_TRACE(names[page]);
            dialog->PageControl->SetActivePage(dialog->PageControl->GetPage(page));
            // Lets the page change be painted before the grab; the picture could otherwise still
            // show the tab before.
            qntest::Settle();
            diskmeretest::SaveGrab(dialog, names[page]);
            const TGrabbedImage picture = GrabControl(dialog);
            // The lamp beside the tab's first explanation.
            TImage* lamp = dialog->Pictures[firstExplanation[page]];
            // The lamp sits inside a tab page, so its own coordinates do not fit the picture of
            // the dialog. The point goes to the screen and back into the dialog's client area.
            TPoint at = lamp->ClientToScreen({16, 12});
            at = dialog->ScreenToClient(at);
            EXPECT_EQ(diskmeretest::GrabbedColor(picture, at.X, at.Y), RGB(255, 224, 112));
        }
        EXPECT_EQ(dialog->PageControl->GetPage(0)->Hint, "Recovery settings for FAT 12/16/32 file systems");
        EXPECT_EQ(dialog->PageControl->GetPage(3)->Hint, "File system independent recovery settings");
        EXPECT_EQ(dialog->DefaultButton->Hint, "Reset all settings to default values.");
        EXPECT_TRUE(dialog->OkButton->GetDefault());
    });
}

}  // namespace
