/*
 * Drives the standard controls through simulated keys and clicks and checks text, state, events
 * and painted pixels. A shared form, shown before each test, takes the controls, most of them
 * through Add, which parents a control before anything else is set on it. Tests about settings
 * made before a window exists build their controls by hand instead. The tests read results from
 * the properties, from counters and lists filled by event handlers, or from a grabbed picture. The
 * popup menu test posts its actions ahead, because opening the menu holds the caller until the
 * menu closes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UITestSupport.h"
#include "platform/Dispatcher.h"
#include "ui/Grab.h"
#include "ui/Input.h"
#include "ui/Menus.h"
#include "ui/StdCtrls.h"

namespace {

class StdCtrlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        qntest::Settle();
        form = std::make_unique<TForm>(nullptr);
        form->SetBounds(10, 10, 400, 300);
        form->Show();
    }
    void TearDown() override {
        // The form goes first, so the Settle after it runs with the form and its controls gone.
        form.reset();
        qntest::Settle();
    }

    // The form owns what is made here, so a test does not delete it. The form is already showing,
    // which makes this the path for settings changed on a live control.
    template <class T>
    T* Add(int32_t Left, int32_t Top, int32_t Width, int32_t Height) {
        auto* control = new T(form.get());
        control->SetParent(form.get());
        control->SetBounds(Left, Top, Width, Height);
        return control;
    }

    std::unique_ptr<TForm> form;
};

// Queues a call for the message loop to run later. The menu test needs it, as nothing after Popup
// runs until the menu has closed.
void Later(std::function<void()> Call) { GetDispatcher()->Post(std::move(Call)); }

// Letter keys have the code of the capital letter, so 'a' is sent as 65 ('A') and, without Shift,
// still types a small letter. Other characters are sent as they are.
void Type(TWinControl* Control, const std::string& Letters) {
    for (char c : Letters) PressKey(Control, static_cast<uint16_t>(c >= 'a' ? c - 'a' + 'A' : c));
}

TEST_F(StdCtrlsTest, EditLimitsMasksAndLocksItsText) {
    auto* edit = Add<TEdit>(10, 10, 120, 21);
    int changes = 0;
    edit->OnChange = [&](TComponent*) { ++changes; };
    edit->SetMaxLength(10);
    // Eleven letters against a limit of ten: the last is refused and does not call OnChange, which
    // leaves ten changes.
    Type(edit, "abcdefghijk");
    EXPECT_EQ(edit->GetText(), "abcdefghij");
    EXPECT_EQ(changes, 10);

    edit->SetText("abc");
    // The mask changes what is displayed, one sign per character. GetText still gives the real
    // text, and a mask of 0 shows it again.
    edit->SetPasswordChar('*');
    EXPECT_EQ(edit->GetText(), "abc");
    EXPECT_EQ(edit->DisplayText(), "***");
    edit->SetPasswordChar(0);
    EXPECT_EQ(edit->DisplayText(), "abc");

    edit->SetReadOnly(true);
    Type(edit, "x");
    EXPECT_EQ(edit->GetText(), "abc");
    edit->SetReadOnly(false);
    // The text must outlive the change of border, and typing goes on at its end.
    edit->SetBorderStyle(bsNone);
    Type(edit, "x");
    EXPECT_EQ(edit->GetText(), "abcx");
}

// The edit paints its background in its colour: one set before its window
// is made, one changed after, and the default window colour.
TEST_F(StdCtrlsTest, EditPaintsItsColour) {
    // Built by hand because Add would set the parent first, and the colour has to come before that
    // here.
    auto* early = new TEdit(form.get());
    // Blue 30, green 60 and red C0, so the picture, which has red first, shows C06030.
    early->SetColor(static_cast<TColor>(0x3060C0));  // BGR
    early->SetParent(form.get());
    early->SetBounds(10, 10, 120, 21);
    early->SetText("early");
    auto* later = Add<TEdit>(10, 40, 120, 21);
    later->SetBorderStyle(bsNone);
    later->SetText("later");
    auto* plain = Add<TEdit>(10, 70, 120, 21);
    later->SetColor(static_cast<TColor>(0x40A020));
    qntest::Settle();
    const TGrabbedImage picture = GrabControl(form.get());
    // Right of the text, inside the frame, as RGB.
    auto at = [](const TGrabbedImage& Picture, TEdit* Edit) {
        return Picture.Pixel(Edit->GetLeft() + 110, Edit->GetTop() + 10) & 0xFFFFFF;
    };
    auto rgb = [](TColor Color) {
        const uint32_t bgr = ColorToRGB(Color);
        return ((bgr & 0xFF) << 16) | (bgr & 0xFF00) | ((bgr >> 16) & 0xFF);
    };
    EXPECT_EQ(at(picture, early), 0xC06030u);
    EXPECT_EQ(at(picture, later), 0x20A040u);
    EXPECT_EQ(at(picture, plain), rgb(clWindow));
    // Following the parent gives up the control's own colour, so the same spot now shows the
    // form's.
    later->SetParentColor(true);
    qntest::Settle();
    EXPECT_EQ(at(GrabControl(form.get()), later), rgb(form->GetColor()));
}

TEST_F(StdCtrlsTest, MemoLinesAndText) {
    auto* memo = Add<TMemo>(10, 10, 200, 100);
    memo->SetLines({"one", "two"});
    EXPECT_EQ(memo->GetText(), "one\ntwo");
    // Typed at the start, where the caret stands after the text was set.
    Type(memo, "x");
    // Return splits the text behind the typed x, which moves \"one\" to the second line and keeps
    // \"two\" last.
    PressKey(memo, VK_RETURN);
    EXPECT_EQ(memo->GetLines(), (std::vector<std::string>{"x", "one", "two"}));
    memo->SetReadOnly(true);
    Type(memo, "y");
    EXPECT_EQ(memo->GetLines().front(), "x");
}

TEST_F(StdCtrlsTest, MemoSetUpBeforeItsWindowIsMadeKeepsItsSettings) {
    // A second form, not shown until all settings are made. The memo must keep them until its
    // window exists and apply them then; the refused key below checks the read-only one.
    TForm later(nullptr);
    later.SetBounds(10, 10, 300, 200);
    auto* memo = new TMemo(&later);
    memo->SetReadOnly(true);
    memo->SetWordWrap(false);
    memo->SetScrollBars(ssBoth);
    memo->SetParent(&later);
    memo->SetBounds(10, 10, 200, 100);
    memo->SetText("log");
    later.Show();
    memo->SetFocus();
    Type(memo, "x");
    EXPECT_EQ(memo->GetText(), "log");
}

TEST_F(StdCtrlsTest, RadioGroupLaysOutItsItemsInColumns) {
    auto* group = Add<TRadioGroup>(10, 10, 316, 60);
    group->SetCaption("Mode");
    group->SetItems({"Fast", "Full", "Raw"});
    group->SetColumns(3);
    for (int i = 1; i < 3; ++i) {
        EXPECT_EQ(group->GetButton(i)->GetTop(), group->GetButton(0)->GetTop());
        // Three columns of 100 pixels each, out of a group 316 wide.
        EXPECT_EQ(group->GetButton(i)->GetLeft(), group->GetButton(i - 1)->GetLeft() + 100);
    }
    group->SetColumns(1);
    EXPECT_EQ(group->GetButton(1)->GetLeft(), group->GetButton(0)->GetLeft());
    EXPECT_GT(group->GetButton(1)->GetTop(), group->GetButton(0)->GetTop());

    std::vector<int32_t> clicks;
    // The handler stores the index it sees, so the list also proves that the index is already
    // updated when OnClick runs.
    group->OnClick = [&](TComponent*) { clicks.push_back(group->GetItemIndex()); };
    // Selecting by code calls OnClick as well, which is where the 0 in the list comes from.
    group->SetItemIndex(0);
    EXPECT_TRUE(group->GetButton(0)->GetChecked());
    ClickControl(group->GetButton(2), 6, group->GetButton(2)->GetHeight() / 2);
    EXPECT_EQ(group->GetItemIndex(), 2);
    EXPECT_FALSE(group->GetButton(0)->GetChecked());
    // A click adds one entry, for the item chosen. Clearing button 0 is not reported separately.
    EXPECT_EQ(clicks, (std::vector<int32_t>{0, 2}));
}

TEST_F(StdCtrlsTest, CheckedRadioButtonClearsItsSiblingsAndCheckBoxToggles) {
    auto* first = Add<TRadioButton>(10, 10, 100, 17);
    auto* second = Add<TRadioButton>(10, 30, 100, 17);
    auto* box = Add<TCheckBox>(10, 50, 100, 17);
    first->SetChecked(true);
    // The two buttons share a parent, and that alone makes them a group.
    second->SetChecked(true);
    EXPECT_FALSE(first->GetChecked());
    ClickControl(first, 6, 8);
    EXPECT_TRUE(first->GetChecked());
    EXPECT_FALSE(second->GetChecked());
    ClickControl(first, 6, 8);  // a radio button stays checked
    EXPECT_TRUE(first->GetChecked());

    int clicks = 0;
    box->OnClick = [&](TComponent*) { ++clicks; };
    ClickControl(box, 6, 8);
    EXPECT_TRUE(box->GetChecked());
    box->SetFocus();
    PressKey(box, VK_SPACE);
    EXPECT_FALSE(box->GetChecked());
    // The mouse click and the space key count once each, and the second of them clears the box
    // again.
    EXPECT_EQ(clicks, 2);
}

TEST_F(StdCtrlsTest, OwnerDrawnButtonReportsItsItemState) {
    auto* button = Add<TButton>(10, 10, 75, 25);
    auto* other = Add<TEdit>(10, 50, 75, 21);
    std::vector<uint32_t> states;
    // Looks at the messages ahead of the button's own WndProc and then passes them on. It must be
    // in place before SetOwnerDraw, which already asks for the size.
    button->WindowProc = [&](TMessage& m) {
        if (m.Msg == CN_DRAWITEM) states.push_back(reinterpret_cast<TDrawItemStruct*>(m.LParam)->itemState);
        if (m.Msg == CN_MEASUREITEM) {
            auto* item = reinterpret_cast<TMeasureItemStruct*>(m.LParam);
            // The answer replaces the 75 x 25 the button was given.
            item->itemWidth = 90;
            item->itemHeight = 30;
        }
        button->WndProc(m);
    };
    button->SetOwnerDraw(true);
    EXPECT_EQ(button->GetWidth(), 90);
    EXPECT_EQ(button->GetHeight(), 30);
    // Draws the button and returns the state of the last draw. If none came, the result has all
    // bits set, which cannot be mistaken for the plain state 0.
    const auto drawn = [&] {
        states.clear();
        GrabControl(button);
        return states.empty() ? 0xFFFFFFFFu : states.back();
    };
    // The focus must be elsewhere, or the focus bit would be set in the first state.
    other->SetFocus();
    EXPECT_EQ(drawn(), 0u);
    Mouse()->MoveTo(button, 10, 10);
    Mouse()->Down();
    EXPECT_EQ(drawn() & ODS_SELECTED, ODS_SELECTED);
    Mouse()->Up();
    EXPECT_EQ(drawn() & ODS_SELECTED, 0u);
    button->SetFocus();
    EXPECT_EQ(drawn(), ODS_FOCUS);
    button->SetDefault(true);
    EXPECT_EQ(drawn(), ODS_FOCUS | ODS_DEFAULT);
    button->SetEnabled(false);
    EXPECT_EQ(drawn() & ODS_DISABLED, ODS_DISABLED);
    // The earlier handler refers to the local list of states, while the button lives until
    // TearDown. It is replaced before the list goes away.
    button->WindowProc = [button](TMessage& m) { button->WndProc(m); };
}

TEST_F(StdCtrlsTest, PopupRunsOnPopupAndReturnsWhenAnItemIsPicked) {
    TPopupMenu menu(nullptr);
    std::vector<std::string> log;
    const char* captions[] = {"Open", "-", "Close"};
    for (const char* caption : captions) {
        auto* item = new TMenuItem(nullptr);
        item->Caption = caption;
        // The item is captured by value, since the loop variable is gone when the handler runs.
        // The log outlives the menu's run and is captured by reference.
        item->OnClick = [&log, item](TComponent*) { log.push_back(item->Caption); };
        menu.GetItems()->Add(item);
    }
    menu.GetItems()->GetItem(0)->Default = true;
    EXPECT_TRUE(menu.GetItems()->GetItem(1)->IsLine());
    menu.OnPopup = [&](TComponent*) { log.push_back("popup"); };
    // Posted before Popup is called, and run by the loop inside it, while the menu is open.
    // Clicking the item is what lets Popup return.
    Later([&] {
        log.push_back(menu.IsOpen() ? "open" : "closed");
        menu.GetItems()->GetItem(2)->Click();
    });
    menu.Popup(100, 120);
    // This order matters: OnPopup comes before the menu opens for the user, and the picked item
    // has run by the time Popup returns.
    EXPECT_EQ(log, (std::vector<std::string>{"popup", "open", "Close"}));
    EXPECT_FALSE(menu.IsOpen());

    // Closed without a choice: nothing runs.
    log.clear();
    Later([&] { menu.CloseMenu(); });
    menu.Popup(100, 120);
    EXPECT_EQ(log, (std::vector<std::string>{"popup"}));
}

}  // namespace
