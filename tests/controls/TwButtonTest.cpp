// Styled buttons on forms: which face each state shows (read back from the
// window), the hover broadcast, the reset timer after a modal window, drop-
// down menus, actions and the paint path adding nothing to DrawButton.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include <string>
#include <vector>

#include "../ui/UITestSupport.h"
#include "MaskedStyle.h"
#include "controls/TwButton.h"
#include "controls/TwStyledBox.h"
#include "platform/Dispatcher.h"
#include "ui/Grab.h"
#include "ui/Input.h"

namespace {

// Checks styled push and speed buttons by giving them faces of one solid colour and reading a
// pixel back from the grabbed window. A typical test adds controls to the fixture's form, shows
// it, moves the mouse or the focus, and turns the colour at a control's centre into a face number.
// Loops that need a new form per case call SetUp and TearDown themselves. Work that has to happen
// while a dialog or menu is open is posted to the dispatcher before the call that opens it. The
// last test compares a whole grabbed button with a direct DrawButton call.
constexpr int32_t kCell = 16;

// For faces 0 to 7 red climbs from 20 to 216 and green falls from 220 to 52, so both stay within a
// byte and no two faces share a colour. Only blue needs the modulo: face 5 gives 300 % 256 = 44. A
// ninth face would still fit, an eleventh would not, as green would turn negative.
TColor FaceColour(int32_t Face) { return RGB(20 + 28 * Face, 220 - 24 * Face, (60 * Face) % 256); }

// Eight solid faces, one colour each: a pixel of the window names the face.
std::unique_ptr<TTwButtonStyle> SolidStyle() {
    // One row of eight 16-pixel cells, 128 x 16 in total; face 2 fills columns 32 to 47, because
    // the right edge of the filled rectangle is exclusive.
    TBitmap strip(8 * kCell, kCell);
    for (int32_t face = 0; face < 8; ++face) {
        strip.GetCanvas()->Brush.Color = FaceColour(face);
        strip.GetCanvas()->FillRect({face * kCell, 0, (face + 1) * kCell, kCell});
    }
    auto style = std::make_unique<TTwButtonStyle>(nullptr);
    style->BeginLoading();
    style->SetFacesCount(8);
    style->SetGraphics(&strip);
    style->GetCenter()->SetX(8);
    style->GetCenter()->SetY(8);
    style->GetClientRect()->SetRight(kCell);
    style->GetClientRect()->SetBottom(kCell);
    style->EndLoading();
    return style;
}

// The face whose colour the grabbed pixel has, or -1.
int FaceAt(const TGrabbedImage& Image, int32_t X, int32_t Y) {
    const uint32_t rgb = Image.Pixel(X, Y) & 0xFFFFFF;
    // The grab delivers 0xRRGGBB while a TColor is 0xBBGGRR, so red and blue change places before
    // the comparison. Face 1 is RGB(48, 196, 60): it is grabbed as 0x30C43C and becomes 0x3CC430.
    const uint32_t bgr = ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | (rgb >> 16);
    for (int face = 0; face < 8; ++face)
        if (ColorToRGB(FaceColour(face)) == bgr) return face;
    // Also a legitimate answer: a button without a style is expected to show none of the eight
    // colours.
    return -1;
}

// Samples the centre, which for the default 75 x 25 button is pixel (37, 12). These buttons have
// no caption or image there that could hide the face colour.
int FaceOf(TTwButton* Button) { return FaceAt(GrabControl(Button), Button->GetWidth() / 2, Button->GetHeight() / 2); }
// The face of a windowless control, read from its parent's window.
int FaceOf(TWinControl* Parent, TControl* Control) {
    // Left and Top are relative to the parent, so Parent has to be the direct parent. A 40 x 30
    // control at (10, 10) is sampled at (30, 25).
    return FaceAt(GrabControl(Parent), Control->GetLeft() + Control->GetWidth() / 2,
                  Control->GetTop() + Control->GetHeight() / 2);
}

// The call runs only once a message loop picks it up. Locals captured by reference must therefore
// still exist then, which holds when the next statement is the one that runs that loop.
void Later(std::function<void()> Call) { GetDispatcher()->Post(std::move(Call)); }

// Parks the cursor well outside the form, which sits at (20, 20), so that no control is hot by
// accident.
void MouseAway() { Mouse()->MoveTo({-500, -500}); }

// The parent is passed to the constructor as well as to SetParent, and the tests never delete the
// returned pointer. It must not be used after the form is reset.
template <class T>
T* Add(TWinControl* Parent, int32_t Left, int32_t Top, int32_t Width = 75, int32_t Height = 25) {
    auto* control = new T(Parent);
    control->SetParent(Parent);
    control->SetBounds(Left, Top, Width, Height);
    return control;
}

// GoogleTest runs SetUp before and TearDown after the test body, on top of the calls made inside
// loops. The first call in a loop therefore replaces an unused form, and the final TearDown may
// find Form already empty, where reset does nothing.
class TwButtonTest : public ::testing::Test {
protected:
    void SetUp() override {
        qntest::Settle();
        MouseAway();
        Style = SolidStyle();
        Form = std::make_unique<TForm>(nullptr);
        Form->SetBounds(20, 20, 300, 200);
    }
    // The cursor leaves while the form still exists, and the closing Settle lets pending work
    // finish before the next case builds its own form.
    void TearDown() override {
        MouseAway();
        Form.reset();
        qntest::Settle();
    }
    // Settling after Show gives the form time to be laid out and painted; focus changes and grabs
    // come after this.
    void ShowForm() {
        Form->Show();
        qntest::Settle();
    }
    // Declared before Form and so destroyed after it: the buttons on the form point to this style.
    std::unique_ptr<TTwButtonStyle> Style;
    std::unique_ptr<TForm> Form;
};

TEST_F(TwButtonTest, PushButtonFaceFollowsItsState) {
    struct TCase {
        const char* Name;
        bool Default, HoldFocus, Focus, Hover, Enabled;
        int Expected;
    };
    // The table fixes the order of precedence. Disabled beats default; hover beats default; focus
    // beats default, but counts only with HoldFocus on. Without HoldFocus a focused default button
    // falls back to bfDefault, and a focused hot one to plain bfHot.
    const TCase cases[] = {
        {"plain", false, true, false, false, true, bfNormal},
        {"default", true, true, false, false, true, bfDefault},
        {"hot", false, true, false, true, true, bfHot},
        {"hot default", true, true, false, true, true, bfHot},
        {"focused", false, true, true, false, true, bfFocused},
        {"focused hot", false, true, true, true, true, bfFocusedHot},
        {"focused default", true, true, true, false, true, bfFocused},
        {"no hold, focused", false, false, true, false, true, bfNormal},
        {"no hold, focused hot", false, false, true, true, true, bfHot},
        {"no hold, focused default", true, false, true, false, true, bfDefault},
        {"disabled", true, true, false, false, false, bfDisabled},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        SetUp();
        // A second place for the focus. Without it the tested button would be the only one on the
        // form, and the unfocused cases could not move the focus elsewhere.
        auto* other = Add<TTwButton>(Form.get(), 150, 10);
        auto* button = Add<TTwButton>(Form.get(), 10, 10);
        button->SetTwStyle(Style.get());
        button->SetDefault(c.Default);
        button->SetHoldFocus(c.HoldFocus);
        button->SetEnabled(c.Enabled);
        ShowForm();
        other->SetFocus();
        if (c.Focus) button->SetFocus();
        // Holds for the "no hold" rows too: HoldFocus off changes the face and the tab order, but
        // an explicit SetFocus still works.
        EXPECT_EQ(button->Focused(), c.Focus);
        if (c.Hover) Mouse()->MoveTo(button, 30, 12);
        EXPECT_EQ(button->MouseInControl(), c.Hover);
        EXPECT_EQ(FaceOf(button), c.Expected);
        TearDown();
    }
}

TEST_F(TwButtonTest, PressedWhileHeldAndTheBitmapButtonsLookWithoutAStyle) {
    auto* button = Add<TTwButton>(Form.get(), 10, 10);
    auto* bare = Add<TTwButton>(Form.get(), 100, 10);
    button->SetTwStyle(Style.get());
    ShowForm();
    Mouse()->MoveTo(button, 30, 12);
    Mouse()->Down();
    EXPECT_EQ(FaceOf(button), bfPressed);
    Mouse()->Up();
    EXPECT_EQ(FaceOf(button), bfHot);
    // The unstyled button takes none of the style's faces, even though it stands beside a styled
    // one on the same form.
    EXPECT_EQ(FaceOf(bare), -1);
}

TEST_F(TwButtonTest, HoldFocusOffTakesTheButtonOutOfTheTabOrder) {
    auto* a = Add<TTwButton>(Form.get(), 10, 10);
    auto* b = Add<TTwButton>(Form.get(), 10, 40);
    auto* c = Add<TTwButton>(Form.get(), 10, 70);
    EXPECT_TRUE(b->GetHoldFocus());
    EXPECT_TRUE(b->TabStop);
    // Switching HoldFocus off clears TabStop as well, so going forward from a skips b and lands on
    // c, and going back from c lands on a.
    b->SetHoldFocus(false);
    EXPECT_FALSE(b->TabStop);
    ShowForm();
    a->SetFocus();
    Form->SelectNext(a, true, true);
    EXPECT_TRUE(c->Focused());
    Form->SelectNext(c, false, true);
    EXPECT_TRUE(a->Focused());
    // Switching it on again restores the tab stop, and b is once more the next control after a.
    b->SetHoldFocus(true);
    Form->SelectNext(a, true, true);
    EXPECT_TRUE(b->Focused());
}

TEST_F(TwButtonTest, SpeedButtonFaceFollowsItsState) {
    struct TCase {
        const char* Name;
        int32_t Group;
        bool Down, Hover, Enabled;
        int Expected;
    };
    // Only the rows in group 1 set Down. A button that is down keeps its own hot variant,
    // bfPressedHot, while disabled wins over down.
    const TCase cases[] = {
        {"up", 0, false, false, true, bfNormal},
        {"up hot", 0, false, true, true, bfHot},
        {"group down", 1, true, false, true, bfPressed},
        {"group down hot", 1, true, true, true, bfPressedHot},
        {"disabled", 1, true, false, false, bfDisabled},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        SetUp();
        auto* speed = Add<TTwSpeedButton>(Form.get(), 10, 10, 40, 30);
        speed->SetStyle(Style.get());
        // The group comes before SetDown, because in the VCL a speed button outside a group cannot
        // be kept down.
        speed->GroupIndex = c.Group;
        speed->SetDown(c.Down);
        speed->SetEnabled(c.Enabled);
        ShowForm();
        if (c.Hover) Mouse()->MoveTo(speed, 20, 15);
        EXPECT_EQ(speed->MouseInControl(), c.Hover);
        EXPECT_EQ(FaceOf(Form.get(), speed), c.Expected);
        TearDown();
    }
    // Held down outside a group: pressed.
    SetUp();
    auto* speed = Add<TTwSpeedButton>(Form.get(), 10, 10, 40, 30);
    speed->SetStyle(Style.get());
    ShowForm();
    Mouse()->MoveTo(speed, 20, 15);
    Mouse()->Down();
    EXPECT_EQ(FaceOf(Form.get(), speed), bfPressed);
    Mouse()->Up();
    EXPECT_EQ(FaceOf(Form.get(), speed), bfHot);
}

TEST_F(TwButtonTest, SpeedButtonIsFlatAndTransparentWhateverTheFormLoads) {
    auto* speed = new TTwSpeedButton(Form.get());
    EXPECT_TRUE(speed->Flat);
    EXPECT_TRUE(speed->Transparent);
    EXPECT_EQ(speed->GetImageIndex(), -1);
    // The button has the form as owner but no parent, so it is through ownership that it takes
    // part in the form's loading. Values set to false in between, as a stored form would do, must
    // be true again after EndLoading.
    Form->BeginLoading();
    speed->Flat = false;
    speed->Transparent = false;
    Form->EndLoading();
    EXPECT_TRUE(speed->Flat);
    EXPECT_TRUE(speed->Transparent);
}

TEST_F(TwButtonTest, EnteringOneButtonClearsEveryOtherHoverFaceOfTheForm) {
    auto* a = Add<TTwButton>(Form.get(), 10, 10);
    auto* panel = Add<TPanel>(Form.get(), 10, 50, 200, 100);
    auto* b = Add<TTwButton>(panel, 10, 10);
    auto* speed = Add<TTwSpeedButton>(panel, 100, 10, 40, 30);
    auto* box = Add<TTwStyledBox>(Form.get(), 200, 10, 40, 30);
    int boxLeaves = 0;
    // Counts leave events on a control that is never hot, to show that clearing hover faces does
    // not send stray OnMouseLeave calls.
    box->OnMouseLeave = [&](TComponent*) { ++boxLeaves; };
    for (TTwButton* button : {a, b}) button->SetTwStyle(Style.get());
    speed->SetStyle(Style.get());
    ShowForm();

    // B (inside a panel) is hot; A reports an enter without B hearing a leave.
    Mouse()->MoveTo(b, 20, 12);
    EXPECT_EQ(FaceOf(b), bfHot);
    // The message is sent directly while the real cursor stays on b, so b gets no leave of its
    // own. Its hover flag can only be cleared by a's reaction, which has to reach into the panel.
    a->Perform(CM_MOUSEENTER, 0, reinterpret_cast<LPARAM>(a));
    EXPECT_TRUE(a->MouseInControl());
    EXPECT_FALSE(b->MouseInControl());
    EXPECT_EQ(FaceOf(b), bfNormal);
    EXPECT_EQ(FaceOf(a), bfHot);

    // A speed button entering clears A the same way, and is itself left hot.
    speed->Perform(CM_MOUSEENTER, 0, reinterpret_cast<LPARAM>(speed));
    EXPECT_FALSE(a->MouseInControl());
    EXPECT_TRUE(speed->MouseInControl());
    EXPECT_EQ(FaceOf(panel, speed), bfHot);
    a->Perform(CM_MOUSEENTER, 0, reinterpret_cast<LPARAM>(a));
    EXPECT_FALSE(speed->MouseInControl());
    EXPECT_EQ(boxLeaves, 0);  // the box was never entered
}

TEST_F(TwButtonTest, ResetTimerClearsAHoverFaceLeftBehindByAModalWindow) {
    {
        // Defaults: switched off, with a timeout of 3000 ms. The scope ends the object before the
        // loop starts.
        TTWButtonsReset fresh(nullptr);
        EXPECT_FALSE(fresh.GetActive());
        EXPECT_EQ(fresh.GetTimeout(), 3000u);
    }
    // The inactive run is the counter-check: the hover face stays, so in the active run it is the
    // timer that removes it.
    for (const bool active : {true, false}) {
        SCOPED_TRACE(active ? "active" : "inactive");
        SetUp();
        auto* button = Add<TTwButton>(Form.get(), 10, 10);
        button->SetTwStyle(Style.get());
        auto* reset = new TTWButtonsReset(Form.get());
        reset->SetTimeout(1000);
        reset->SetActive(active);
        ShowForm();
        Mouse()->MoveTo(button, 30, 12);
        ASSERT_TRUE(button->MouseInControl());

        // While the dialog runs the form takes no input: the cursor leaves unheard.
        TForm dialog(nullptr);
        dialog.SetBounds(500, 400, 100, 60);
        // Queued before ShowModal, which returns only when ModalResult is set. The move to (200,
        // 150) takes the cursor off the button while the dialog has the input.
        Later([&] {
            Mouse()->MoveTo(Form.get(), 200, 150);
            dialog.ModalResult = mrOk;
        });
        dialog.ShowModal();
        qntest::Settle();
        // The stale state must really exist at this point, or the check after the timeout would
        // prove nothing.
        EXPECT_TRUE(button->MouseInControl());
        EXPECT_EQ(FaceOf(button), bfHot);

        // Exactly the timeout set above, so one full period is enough for the reset.
        qntest::Clock().Advance(1000);
        qntest::Settle();
        EXPECT_EQ(button->MouseInControl(), !active);
        EXPECT_EQ(FaceOf(button), active ? bfNormal : bfHot);
        TearDown();
    }
}

TEST_F(TwButtonTest, DropDownMenuShowsBelowTheButtonAndNeverClicks) {
    TPopupMenu menu(nullptr);
    auto* item = new TMenuItem(nullptr);
    item->Caption = "Export";
    std::vector<std::string> log;
    item->OnClick = [&](TComponent*) { log.push_back("item"); };
    menu.GetItems()->Add(item);

    auto* button = Add<TTwButton>(Form.get(), 10, 10);
    auto* speed = Add<TTwSpeedButton>(Form.get(), 100, 10, 40, 30);
    button->SetTwStyle(Style.get());
    speed->SetStyle(Style.get());
    // Both buttons share one handler, so a "click" in the log from either of them shows that
    // OnClick ran.
    button->OnClick = speed->OnClick = [&](TComponent*) { log.push_back("click"); };
    ShowForm();

    // Without a menu: an ordinary click.
    ClickControl(button, 20, 10);
    EXPECT_EQ(log, std::vector<std::string>{"click"});
    log.clear();

    button->SetDropDownMenu(&menu);
    // Runs while the menu is open, which is the only time the pressed face and the popup's
    // position can be checked.
    Later([&] {
        EXPECT_TRUE(menu.IsOpen());
        EXPECT_EQ(FaceOf(button), bfPressed);
        QWidget* popup = QApplication::activePopupWidget();
        ASSERT_NE(popup, nullptr);
        // Client point (0, 25), just under the lower left corner, converted to screen coordinates
        // because the popup is a top-level window.
        const TPoint at = button->ClientToScreen({0, button->GetHeight()});
        EXPECT_EQ(popup->pos(), QPoint(at.X, at.Y));
        item->Click();
    });
    ClickControl(button, 20, 10);
    // Only the menu item reports; with a menu attached, the button's own OnClick stays silent.
    EXPECT_EQ(log, std::vector<std::string>{"item"});
    EXPECT_EQ(FaceOf(button), bfHot);  // no longer pressed; the cursor is still on it

    log.clear();
    speed->SetDropDownMenu(&menu);
    Later([&] {
        EXPECT_EQ(speed->GetState(), bsDown);
        EXPECT_EQ(FaceOf(Form.get(), speed), bfPressed);
        // Dismisses the menu without a choice, so the log must stay empty and the speed button
        // must come back up.
        menu.CloseMenu();
    });
    Mouse()->MoveTo(speed, 20, 15);
    Mouse()->Click();
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(speed->GetState(), bsUp);
}

TEST_F(TwButtonTest, ActionsImageIndexesAndReferences) {
    struct TCase {
        const char* Name;
        bool Speed, Loading;
        int32_t Own, Expected;
    };
    // An action linked at run time replaces the button's index. Linked while the action is
    // loading, a push button keeps its own index unless that is -1, whereas the speed button takes
    // the action's 5 even then.
    const TCase cases[] = {
        {"button, linked at run time", false, false, 3, 5},
        {"button, linked while loading keeps its own", false, true, 3, 3},
        {"button, linked while loading, own -1", false, true, -1, 5},
        {"speed button, linked while loading", true, true, 3, 5},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TAction action(nullptr);
        action.SetImageIndex(5);
        TTwButton button(nullptr);
        TTwSpeedButton speed(nullptr);
        // SetAction is called through the common base; the cast is needed because the two pointer
        // types do not convert to each other in a conditional expression.
        TControl* control = c.Speed ? static_cast<TControl*>(&speed) : &button;
        button.SetImageIndex(c.Own);
        speed.SetImageIndex(c.Own);
        // It is the action that is loading here, not the button.
        if (c.Loading) action.BeginLoading();
        control->SetAction(&action);
        if (c.Loading) action.EndLoading();
        EXPECT_EQ(c.Speed ? speed.GetImageIndex() : button.GetImageIndex(), c.Expected);
        // A later change of the action always comes through.
        action.SetImageIndex(7);
        // This includes the row that kept its own 3: keeping it affects only the moment of
        // linking, and the link itself is live.
        EXPECT_EQ(c.Speed ? speed.GetImageIndex() : button.GetImageIndex(), 7);
        control->SetAction(nullptr);
    }

    // The theming layer is kept away; styles and menus that go are forgotten.
    auto* button = new TTwButton(Form.get());
    auto* speed = new TTwSpeedButton(Form.get());
    EXPECT_EQ(button->Perform(CM_DENYSUBCLASSING, 0, 0), -1);
    EXPECT_EQ(speed->Perform(CM_DENYSUBCLASSING, 0, 0), -1);
    auto menu = std::make_unique<TPopupMenu>(nullptr);
    button->SetTwStyle(Style.get());
    speed->SetStyle(Style.get());
    button->SetDropDownMenu(menu.get());
    speed->SetDropDownMenu(menu.get());
    // Style and menu are destroyed while both buttons still refer to them, so the getters must
    // return null and not a dangling pointer.
    Style.reset();
    menu.reset();
    EXPECT_EQ(button->GetTwStyle(), nullptr);
    EXPECT_EQ(speed->GetStyle(), nullptr);
    EXPECT_EQ(button->GetDropDownMenu(), nullptr);
    EXPECT_EQ(speed->GetDropDownMenu(), nullptr);
}

TEST_F(TwButtonTest, TheWindowShowsExactlyTheDrawnFace) {
    auto style = qntest::MaskedStyle(8);
    for (const bool focused : {false, true}) {
        SCOPED_TRACE(focused ? "focused, with the focus rectangle" : "normal");
        SetUp();
        // Red marks the background: a red pixel in the picture is one where the form is visible.
        Form->SetColor(clRed);
        auto* button = Add<TTwButton>(Form.get(), 7, 5, 90, 30);
        button->SetTwStyle(style.get());
        button->SetCaption("Next");
        // On in both runs, yet the rectangle is expected only in the focused one.
        button->SetDrawFocusRectangle(true);
        ShowForm();
        if (focused) button->SetFocus();
        const TGrabbedImage picture = GrabControl(button);

        TBitmap expected(90, 30, pf32bit);
        // Takes layout, margin and spacing from the button itself, so the two pictures can differ
        // only through the paint path. The test fills no background here.
        style->DrawButton(expected.GetCanvas(), button, {0, 0, 90, 30}, focused ? bfFocused : bfNormal, "Next", 0,
                          button->Layout, -1, button->Margin, button->Spacing);
        // The content area of the cell, stretched with the button.
        if (focused) expected.GetCanvas()->DrawFocusRect({3, 2, 90 + 17 - 20, 30 + 18 - 20});
        TCanvas c;
        c.DrawOn(&expected);
        int bad = 0, seeThrough = 0;
        for (int32_t y = 0; y < 30; ++y)
            for (int32_t x = 0; x < 90; ++x) {
                const uint32_t want = ColorToRGB(c.GetPixel(x, y));
                const uint32_t got = picture.Pixel(x, y) & 0xFFFFFF;
                // Adds one for each differing pixel, after the same swap of red and blue as in
                // FaceAt: a grabbed 0xFF0000 becomes 0x0000FF, which is clRed.
                bad += (((got & 0xFF) << 16) | (got & 0xFF00) | (got >> 16)) != want;
                seeThrough += want == ColorToRGB(clRed);
            }
        EXPECT_EQ(bad, 0);
        // Keeps the comparison meaningful: with no transparent pixels, a match would say nothing
        // about the background.
        EXPECT_GT(seeThrough, 0);  // the form shows through the transparent pixels
        TearDown();
    }
}

}  // namespace
