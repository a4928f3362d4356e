// The 64-bit spin edit and the up-down: limits, keys, typed text, buttons
// held down, and the position written into the associated edit.
#include <gtest/gtest.h>

#include <memory>

#include "UITestSupport.h"
#include "ui/Grab.h"
#include "ui/Input.h"
#include "ui/Spin.h"

namespace {

// Needs more than 32 bits (2^32 is 4294967296), so a limit, value or text cut to 32 bits on the
// way would fail the comparisons below.
constexpr int64_t FourTBSectors = 7814037167;

// The form owns both edits, so the raw pointers hold as long as the form does. The second edit is
// there to take the focus: leaving the spin edit is what turns typed text into a value.
struct SpinEditTest : ::testing::Test {
    void SetUp() override {
        form = std::make_unique<TForm>(nullptr);
        form->SetBounds(10, 10, 300, 120);
        spin = new TSpinEdit64(form.get());
        spin->SetParent(form.get());
        spin->SetBounds(10, 10, 150, 21);
        // Set before OnChange is connected, so the counter starts at 0 whatever this call does.
        spin->SetMaxValue(FourTBSectors);
        spin->OnChange = [this](TComponent*) { ++changes; };
        other = new TEdit(form.get());
        other->SetParent(form.get());
        other->SetBounds(10, 50, 100, 21);
        form->Show();
        // The focus has to be in the spin edit from the start, or moving it to the other edit
        // would not count as leaving.
        spin->SetFocus();
    }
    // The mouse is shared by the tests. It is parked at the corner, outside the form that starts
    // at (10, 10).
    void TearDown() override { Mouse()->MoveTo({0, 0}); }
    // Keys go to the inner edit, which holds the text, and not to the spin control around it.
    void Type(const std::string& Keys) { TypeText(spin->GetEdit(), Keys); }
    std::unique_ptr<TForm> form;
    TSpinEdit64* spin = nullptr;
    TEdit* other = nullptr;
    int changes = 0;
};

TEST_F(SpinEditTest, KeepsA64BitMaximumAndStepsWithKeysWithinTheLimits) {
    EXPECT_EQ(spin->GetMaxValue(), FourTBSectors);
    // Five past the limit is cut to the limit. The value still moved from its start, so this
    // counts as one change.
    spin->SetValue(FourTBSectors + 5);
    EXPECT_EQ(spin->GetValue(), FourTBSectors);
    EXPECT_EQ(spin->GetText(), "7814037167");
    EXPECT_EQ(changes, 1);
    PressKey(spin->GetEdit(), VK_UP);  // at the maximum it stays
    EXPECT_EQ(spin->GetValue(), FourTBSectors);
    // A step that the limit swallows leaves the value as it was and does not call OnChange.
    EXPECT_EQ(changes, 1);
    struct TStep {
        uint16_t Key;
        int64_t Value;
    };
    spin->Increment = 3;
    // The page keys move ten increments, here 30, and the arrows one, here 3. From the maximum M
    // the values run M-3, M-33, M-3 and M, ending exactly on the limit.
    for (const TStep& s : {TStep{VK_DOWN, FourTBSectors - 3}, TStep{VK_NEXT, FourTBSectors - 33},
                           TStep{VK_PRIOR, FourTBSectors - 3}, TStep{VK_UP, FourTBSectors}}) {
        PressKey(spin->GetEdit(), s.Key);
        EXPECT_EQ(spin->GetValue(), s.Value) << s.Key;
    }
    spin->SetValue(1);
    // A page down from 1 would reach 1 - 30 = -29, so the minimum stops it at 0.
    PressKey(spin->GetEdit(), VK_NEXT);
    EXPECT_EQ(spin->GetValue(), 0);  // the minimum
}

TEST_F(SpinEditTest, OnlyDigitsAreTypedAndLeavingClampsOrRestores) {
    spin->GetEdit()->SetText("");
    // Character by character: the letter, the blank and the minus (no place
    // for it while the minimum is 0) are refused.
    Type("12a -");
    EXPECT_EQ(spin->GetText(), "12");
    changes = 0;
    spin->GetEdit()->SetText("");
    // Eleven digits, more than the maximum, are let in while typing. The limit is applied on
    // leaving, which is why the change count is still 0 here and 1 after the focus has moved.
    Type("99999999999");
    EXPECT_EQ(changes, 0);
    other->SetFocus();
    EXPECT_EQ(spin->GetValue(), FourTBSectors);
    EXPECT_EQ(spin->GetText(), "7814037167");
    EXPECT_EQ(changes, 1);
    // Text that is no number goes back to the last value.
    spin->GetEdit()->SetFocus();
    spin->GetEdit()->SetText("");
    // Leaving with an empty text puts the last value back into the edit. The value itself did not
    // move, so the change count stays at 1.
    other->SetFocus();
    EXPECT_EQ(spin->GetText(), "7814037167");
    EXPECT_EQ(changes, 1);
    // Past int64 it is the nearest end, clamped.
    spin->GetEdit()->SetText("123456789012345678901234567890");
    spin->GetEdit()->SetFocus();
    other->SetFocus();
    EXPECT_EQ(spin->GetValue(), FourTBSectors);
}

TEST_F(SpinEditTest, ANegativeMinimumLetsAMinusInFront) {
    spin->SetMinValue(-50);
    spin->GetEdit()->SetText("");
    Type("7-");  // not after a digit
    EXPECT_EQ(spin->GetText(), "7");
    spin->GetEdit()->SetText("");
    // The minus is accepted as the first character, since the minimum is now below 0. On leaving,
    // -7 lies within -50 and the maximum and is kept.
    Type("-7");
    EXPECT_EQ(spin->GetText(), "-7");
    other->SetFocus();
    EXPECT_EQ(spin->GetValue(), -7);
}

TEST_F(SpinEditTest, AHeldButtonRepeatsThroughTheTimers) {
    spin->SetValue(100);
    GrabControlToPNG(form.get(), "/tmp/ui77/spin.png");
    const TRect up = spin->UpButtonRect();
    // Taken before the press, to compare one pixel just inside the button's corner with the same
    // pixel while the button is held.
    const TGrabbedImage before = GrabControl(spin);
    Mouse()->MoveTo(spin, (up.Left + up.Right) / 2, (up.Top + up.Bottom) / 2);
    // The first step comes with the press itself, 100 to 101, without waiting for a release or a
    // timer.
    Mouse()->Down();
    EXPECT_EQ(spin->GetValue(), 101);
    const TGrabbedImage pressed = GrabControl(spin);
    EXPECT_NE(before.Pixel(up.Left + 1, up.Top + 1), pressed.Pixel(up.Left + 1, up.Top + 1));
    // The first repeat is due 400 ms after the press: at 399 nothing has happened, one more
    // millisecond brings 102.
    qntest::Clock().Advance(399);
    Application()->ProcessMessages();
    EXPECT_EQ(spin->GetValue(), 101);
    qntest::Clock().Advance(1);
    Application()->ProcessMessages();
    EXPECT_EQ(spin->GetValue(), 102);
    // After that first wait the repeats come every 100 ms, so three of them lead from 102 to 105.
    for (int i = 0; i < 3; ++i) {
        qntest::Clock().Advance(100);
        Application()->ProcessMessages();
    }
    EXPECT_EQ(spin->GetValue(), 105);
    Mouse()->Up();
    // Long enough for several more repeats, so a timer still running after the release would show
    // in the value.
    qntest::Clock().Advance(500);
    Application()->ProcessMessages();
    EXPECT_EQ(spin->GetValue(), 105);
    const TRect down = spin->DownButtonRect();
    Mouse()->MoveTo(spin, (down.Left + down.Right) / 2, (down.Top + down.Bottom) / 2);
    Mouse()->Click();
    EXPECT_EQ(spin->GetValue(), 104);
}

TEST(UpDownTest, WrapsAtBothEndsAndWritesThePositionWithoutSeparators) {
    auto form = std::make_unique<TForm>(nullptr);
    form->SetBounds(10, 10, 300, 100);
    auto* edit = new TEdit(form.get());
    edit->SetParent(form.get());
    edit->SetBounds(10, 10, 80, 21);
    auto* updown = new TUpDown(form.get());
    updown->SetParent(form.get());
    updown->SetMin(0);
    updown->SetMax(32000);
    updown->Increment = 10;
    updown->Wrap = true;
    // Associating writes the current position into the edit at once and, as checked below, takes
    // the up-down's width from the edit.
    updown->SetAssociate(edit);
    EXPECT_FALSE(updown->GetThousands());
    form->Show();
    // At the edit's right, the edit narrower by the up-down's width.
    EXPECT_EQ(edit->GetWidth(), 80 - updown->GetWidth());
    EXPECT_EQ(updown->GetLeft(), edit->GetLeft() + edit->GetWidth());
    EXPECT_EQ(updown->GetHeight(), 21);
    EXPECT_EQ(edit->GetText(), "0");
    GrabControlToPNG(form.get(), "/tmp/ui77/updown.png");

    updown->SetPosition(32000);
    EXPECT_EQ(edit->GetText(), "32000");
    // The control is 21 pixels high, so y = 3 falls in the upper button and y = 18 in the lower
    // one.
    Mouse()->MoveTo(updown, 5, 3);
    Mouse()->Click();  // the upper button
    // Wrapping goes to the opposite end itself and carries nothing over: 32000 + 10 becomes 0, and
    // 0 - 10 becomes 32000.
    EXPECT_EQ(updown->GetPosition(), 0);
    EXPECT_EQ(edit->GetText(), "0");
    Mouse()->MoveTo(updown, 5, 18);
    Mouse()->Click();  // the lower one
    EXPECT_EQ(updown->GetPosition(), 32000);
    EXPECT_EQ(edit->GetText(), "32000");
    // The edit's keys step; a typed number is where stepping starts.
    edit->SetFocus();
    PressKey(edit, VK_DOWN);
    EXPECT_EQ(edit->GetText(), "31990");
    // This changes the text behind the up-down's back. The next step reads the edit first, so 155
    // + 10 gives 165 and not a step from 31990.
    edit->SetText("155");
    PressKey(edit, VK_UP);
    EXPECT_EQ(updown->GetPosition(), 165);
    // With separators and without wrapping: the ends hold.
    updown->SetThousands(true);
    updown->Wrap = false;
    updown->SetPosition(31995);
    EXPECT_EQ(edit->GetText(), "31,995");
    // 31995 + 10 would be 32005. Without Wrap the step is shortened to end on 32000, and a further
    // step stays there.
    updown->Step(true);
    EXPECT_EQ(edit->GetText(), "32,000");
    updown->Step(true);
    EXPECT_EQ(updown->GetPosition(), 32000);
    Mouse()->MoveTo({0, 0});
}

TEST(UpDownTest, TheSearchDialogsRangesHold) {
    auto form = std::make_unique<TForm>(nullptr);
    auto* edit = new TEdit(form.get());
    edit->SetParent(form.get());
    auto* days = new TUpDown(form.get());
    days->SetParent(form.get());
    days->SetMin(1);
    days->SetMax(31);
    days->SetAssociate(edit);
    EXPECT_EQ(edit->GetText(), "1");  // the minimum above 0 lifts the position
    // Wrap is left alone here, and a step down from the minimum stays at 1 instead of going to 31.
    days->Step(false);
    EXPECT_EQ(days->GetPosition(), 1);
    days->SetPosition(40);
    EXPECT_EQ(edit->GetText(), "31");
    // The form owns the edit too, but it may go earlier. The up-down must drop its pointer then,
    // or the next step would write into a deleted control.
    delete edit;  // the up-down forgets it
    EXPECT_EQ(days->GetAssociate(), nullptr);
    days->Step(true);
    EXPECT_EQ(days->GetPosition(), 31);
}

}  // namespace
