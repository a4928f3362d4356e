/*
 * Drives real forms and controls with simulated keys, mouse moves and clock time, and checks where
 * focus, messages, clicks, cursors and hints end up. Each test builds its controls inside a form,
 * shows the form, feeds it input and then compares what the handlers logged with an expected list.
 * Input goes through process-wide objects (application, screen, mouse, dispatcher), so state set
 * by one test could reach the next unless it is put back. Logs are cleared between the steps of a
 * test, so an expected list covers just the input since the last clear.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UITestSupport.h"
#include "platform/Dispatcher.h"
#include "ui/ActnList.h"
#include "ui/Grab.h"
#include "ui/ExtCtrls.h"
#include "ui/Input.h"
#include "ui/StdCtrls.h"

namespace {

// Brackets each test with a settle before and after, and puts back the global hooks and cursor
// that tests change.
class InputTest : public ::testing::Test {
protected:
    void SetUp() override { qntest::Settle(); }
    // Runs after the test body has returned. The hooks are lambdas that hold references to the
    // body's locals, so they must be dropped before anything can call them again. The screen
    // cursor is reset because it would override the controls' own cursors in a later test.
    void TearDown() override {
        Application()->OnMessage = nullptr;
        Application()->OnActionExecute = nullptr;
        Screen()->SetCursor(crDefault);
        qntest::Settle();
    }
};

// Queues a call on the dispatcher instead of running it at once. A test uses this to act on a
// dialog while ShowModal is still blocking its own thread of code.
void Later(std::function<void()> Call) { GetDispatcher()->Post(std::move(Call)); }

// The form comes back without having been shown, so a test can add controls, set the tab order or
// choose the active control first. The caller owns it through the returned pointer.
std::unique_ptr<TForm> MakeForm(int32_t Left = 10, TComponent* Owner = nullptr) {
    auto form = std::make_unique<TForm>(Owner);
    form->SetBounds(Left, 10, 400, 300);
    return form;
}

// Parent is passed to the constructor as owner and then set as the visual parent. Callers get a
// plain pointer and leave the freeing to the owner, except where deletion is the thing under test.
template <class T>
T* Add(TWinControl* Parent, int32_t Left, int32_t Top, int32_t Width = 60, int32_t Height = 21) {
    auto* control = new T(Parent);
    control->SetParent(Parent);
    control->SetBounds(Left, Top, Width, Height);
    return control;
}

// Tab (or Shift+Tab) at the focused control, Count times; the names focused after each.
std::vector<std::string> Tabs(int Count, uint32_t Shift = 0) {
    std::vector<std::string> seen;
    for (int i = 0; i < Count; ++i) {
        // The active control is read anew on each pass, because the Tab before it has just moved
        // the focus.
        PressKey(Screen()->ActiveControl(), VK_TAB, Shift);
        seen.push_back(Screen()->ActiveControl() ? Screen()->ActiveControl()->GetName() : "none");
    }
    return seen;
}

// ---- focus ------------------------------------------------------------------

TEST_F(InputTest, TabVisitsTheFocusableTabStopsInTabOrderAndWraps) {
    auto form = MakeForm();
    // Made in another order than the Tab order.
    const char* names[] = {"last", "disabled", "first", "hidden", "notab", "second"};
    std::vector<TEdit*> edits;
    for (int i = 0; i < 6; ++i) {
        edits.push_back(Add<TEdit>(form.get(), 10, 10 + 25 * i));
        edits.back()->SetName(names[i]);
    }
    // Each call moves one control and shifts those behind it. Starting from creation order, the
    // five calls give first, disabled, second, hidden, notab, and "last", whose order is not set
    // here, is pushed to 5.
    edits[2]->SetTabOrder(0);
    edits[1]->SetTabOrder(1);
    edits[5]->SetTabOrder(2);
    edits[3]->SetTabOrder(3);
    edits[4]->SetTabOrder(4);
    EXPECT_EQ(edits[0]->GetTabOrder(), 5);
    // Three separate reasons to be skipped: disabled, hidden, and not a tab stop. That leaves
    // first, second and last in the cycle.
    edits[1]->SetEnabled(false);
    edits[3]->Hide();
    edits[4]->TabStop = false;
    // The active control given before the form shows gets the focus with it.
    form->SetActiveControl(edits[2]);
    // Before the form is shown, the active control is just remembered and has no focus.
    EXPECT_FALSE(edits[2]->Focused());
    form->Show();
    EXPECT_TRUE(edits[2]->Focused());
    EXPECT_EQ(form->GetActiveControl(), edits[2]);

    // Focus starts on "first", so the third Tab wraps from "last" back to it and the fourth
    // repeats "second".
    EXPECT_EQ(Tabs(4), (std::vector<std::string>{"second", "last", "first", "second"}));
    // Carries on from "second", where the forward run stopped, and wraps from "first" to "last".
    EXPECT_EQ(Tabs(4, ssShift), (std::vector<std::string>{"first", "last", "second", "first"}));
    EXPECT_EQ(form->GetActiveControl(), edits[2]);
    EXPECT_FALSE(edits[5]->Focused());

    // A form's WM_NEXTDLGCTL: 0 forward, 1 backward.
    SendMessage(form->GetHandle(), WM_NEXTDLGCTL, 0, 0);
    EXPECT_EQ(Screen()->ActiveControl(), edits[5]);
    SendMessage(form->GetHandle(), WM_NEXTDLGCTL, 1, 0);
    EXPECT_EQ(Screen()->ActiveControl(), edits[2]);
}

TEST_F(InputTest, MemoWithWantTabsKeepsTab) {
    auto form = MakeForm();
    auto* memo = Add<TMemo>(form.get(), 10, 10, 100, 60);
    auto* edit = Add<TEdit>(form.get(), 10, 80);
    memo->SetName("memo");
    edit->SetName("edit");
    form->Show();
    memo->SetFocus();
    EXPECT_EQ(Tabs(1), (std::vector<std::string>{"edit"}));
    // Still empty: the Tab that moved the focus was not typed into the memo as well.
    EXPECT_EQ(memo->GetText(), "");

    memo->WantTabs = true;
    memo->SetFocus();
    // The same key now leaves the focus where it is and puts a tab character in the text.
    EXPECT_EQ(Tabs(1), (std::vector<std::string>{"memo"}));
    EXPECT_EQ(memo->GetText(), "\t");
}

TEST_F(InputTest, EnterPressesTheDefaultButtonAndEscTheCancelButton) {
    struct TCase {
        uint16_t Key;
        TModalResult Expected;
    };
    for (const TCase& c : {TCase{VK_RETURN, mrOk}, TCase{VK_ESCAPE, mrCancel}}) {
        auto dialog = MakeForm();
        auto* edit = Add<TEdit>(dialog.get(), 10, 10);
        auto* memo = Add<TMemo>(dialog.get(), 10, 40, 100, 60);
        auto* ok = Add<TButton>(dialog.get(), 10, 120);
        auto* cancel = Add<TButton>(dialog.get(), 100, 120);
        ok->SetDefault(true);
        ok->ModalResult = mrOk;
        cancel->Cancel = true;
        cancel->ModalResult = mrCancel;
        int clicks = 0;
        // Both buttons share one counter, so a click on the wrong button, or on both, shows up in
        // the count or in the modal result.
        ok->OnClick = cancel->OnClick = [&](TComponent*) { ++clicks; };
        // Must be posted before ShowModal, which returns once a modal result is set. The call then
        // runs from inside the modal loop, and its references stay valid because the locals
        // outlive that loop.
        Later([&] {
            // The memo takes Enter for itself.
            PressKey(memo, VK_RETURN);
            // Still mrNone, so Enter in the memo did not press the default button even though the
            // dialog has one.
            EXPECT_EQ(dialog->ModalResult, mrNone);
            PressKey(edit, c.Key);
        });
        EXPECT_EQ(dialog->ShowModal(), c.Expected);
        EXPECT_EQ(clicks, 1);
    }
}

TEST_F(InputTest, FormInAControlOfAnotherKeepsItsOwnFocus) {
    auto host = MakeForm();
    auto* h1 = Add<TEdit>(host.get(), 10, 10);
    auto* h2 = Add<TEdit>(host.get(), 10, 40);
    auto* container = Add<TWinControl>(host.get(), 10, 80, 300, 200);
    h1->SetName("h1");
    h2->SetName("h2");
    host->Show();
    auto guest = std::make_unique<TForm>(nullptr);
    // The guest is attached by window handle and has no owner, so it stays a form of its own with
    // its own active control.
    guest->SetParentWindow(container->GetHandle());
    guest->SetBounds(0, 0, 300, 200);
    auto* g1 = Add<TEdit>(guest.get(), 10, 10);
    auto* g2 = Add<TEdit>(guest.get(), 10, 40);
    guest->Show();

    std::vector<LPARAM> hostChanges, guestChanges;
    // Logs the focus changes that reach the host, then passes the message on to WndProc so that
    // the form still does its normal handling.
    host->WindowProc = [&](TMessage& m) {
        if (m.Msg == CM_FOCUSCHANGED) hostChanges.push_back(m.LParam);
        host->WndProc(m);
    };
    guest->WindowProc = [&](TMessage& m) {
        if (m.Msg == CM_FOCUSCHANGED) guestChanges.push_back(m.LParam);
        guest->WndProc(m);
    };
    h1->SetFocus();
    EXPECT_EQ(Tabs(3), (std::vector<std::string>{"h2", "h1", "h2"}));
    // One change for SetFocus on h1 and one for each of the three Tabs: 1 + 3 = 4.
    EXPECT_EQ(hostChanges.size(), 4u);

    // From here on, an entry in this list would mean that a focus change inside the guest had
    // leaked to the host.
    hostChanges.clear();
    g1->SetFocus();
    EXPECT_EQ(guest->GetActiveControl(), g1);
    // The host keeps h2, the last of its own controls to have the focus, while the guest's g1 has
    // it now.
    EXPECT_EQ(host->GetActiveControl(), h2);
    EXPECT_EQ(guestChanges, (std::vector<LPARAM>{reinterpret_cast<LPARAM>(g1)}));
    EXPECT_TRUE(hostChanges.empty());
    EXPECT_TRUE(guest->GetActive());
    EXPECT_TRUE(host->GetActive());  // its window still has the focus inside it
    PressKey(g1, VK_TAB);
    EXPECT_EQ(Screen()->ActiveControl(), g2);
    EXPECT_EQ(guest->GetActiveControl(), g2);
    EXPECT_TRUE(hostChanges.empty());
    // The logging handler refers to hostChanges, which is destroyed before host because it was
    // declared later. Without this plain handler, messages sent while the host is torn down could
    // reach a dead vector. The guest is freed next, while guestChanges is still alive, for the
    // same reason.
    host->WindowProc = [&](TMessage& m) { host->WndProc(m); };
    guest.reset();
}

// ---- keys -------------------------------------------------------------------

TEST_F(InputTest, KeyPassesTheHookThePreviewAndTheEditOnceEach) {
    auto form = MakeForm();
    auto* edit = Add<TEdit>(form.get(), 10, 10);
    form->Show();
    edit->SetFocus();
    std::vector<std::string> log;
    // Logs key-down messages alone, giving one entry per key, and leaves the handled flag
    // untouched so that the message travels on.
    Application()->OnMessage = [&](TMsg& msg, bool&) {
        if (msg.Message == WM_KEYDOWN) log.push_back("hook " + std::string(1, static_cast<char>(msg.WParam)));
    };
    form->KeyPreview = true;
    form->OnKeyDown = [&](TComponent*, uint16_t& key, uint32_t) {
        log.push_back("form " + std::string(1, static_cast<char>(key)));
        // Setting the key to 0 consumes it. That is why the log has no "edit B" and the text stays
        // "a".
        if (key == 'B') key = 0;
    };
    edit->OnKeyDown = [&](TComponent*, uint16_t& key, uint32_t) {
        log.push_back("edit " + std::string(1, static_cast<char>(key)));
    };
    PressKey(edit, 'A');
    PressKey(edit, 'B');
    EXPECT_EQ(log, (std::vector<std::string>{"hook A", "form A", "edit A", "hook B", "form B"}));
    EXPECT_EQ(edit->GetText(), "a");

    // A hook that routes the key to the control itself, as the launcher's
    // does for a module's windows: the control still hears it once.
    log.clear();
    Application()->OnMessage = [&](TMsg& msg, bool& handled) {
        if (msg.Message >= WM_KEYFIRST && msg.Message <= WM_KEYLAST)
            handled = SendMessage(msg.Wnd, msg.Message + CN_BASE, msg.WParam, msg.LParam) != 0;
    };
    PressKey(edit, 'C');
    // No "hook C" appears because the new hook doesn't log. A second "form C" or "edit C" would
    // mean the message was also delivered the normal way after the hook had handled it.
    EXPECT_EQ(log, (std::vector<std::string>{"form C", "edit C"}));
    EXPECT_EQ(edit->GetText(), "ac");

    // A hook that takes the key keeps it from everything after it.
    log.clear();
    Application()->OnMessage = [&](TMsg&, bool& handled) { handled = true; };
    PressKey(edit, 'D');
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(edit->GetText(), "ac");
}

TEST_F(InputTest, KeyPressAndShiftStateFollowTheKeys) {
    auto form = MakeForm();
    auto* edit = Add<TEdit>(form.get(), 10, 10);
    form->Show();
    std::u16string pressed;
    std::vector<bool> shiftDown, ctrlDown;
    edit->OnKeyDown = [&](TComponent*, uint16_t&, uint32_t) {
        // GetKeyState returns a negative value while the key is down.
        shiftDown.push_back(GetKeyState(VK_SHIFT) < 0);
        ctrlDown.push_back(GetKeyState(VK_CONTROL) < 0);
    };
    edit->OnKeyPress = [&](TComponent*, char16_t& key) {
        pressed += key;
        if (key == u'x') key = 0;  // kept from the edit
    };
    PressKey(edit, 'A', ssShift);
    PressKey(edit, 'X');
    PressKey(edit, '1', ssCtrl);
    // Shift+A gives "A" and plain X gives "x", while Ctrl+1 raises no key press. The "x" is seen
    // here but was zeroed by the handler, so it is missing from the edit's text.
    EXPECT_EQ(pressed, u"Ax");
    EXPECT_EQ(edit->GetText(), "A");
    EXPECT_EQ(shiftDown, (std::vector<bool>{true, false, false}));
    EXPECT_EQ(ctrlDown, (std::vector<bool>{false, false, true}));
    // The messages a key makes: with Alt the system ones, and no character.
    std::vector<uint32_t> messages;
    Application()->OnMessage = [&](TMsg& msg, bool&) { messages.push_back(msg.Message); };
    PressKey(edit, 'B');
    PressKey(edit, 'B', ssAlt);
    EXPECT_EQ(messages, (std::vector<uint32_t>{WM_KEYDOWN, WM_CHAR, WM_KEYUP, WM_SYSKEYDOWN, WM_SYSKEYUP}));
    SetKeyState(VK_MENU, true);
    EXPECT_LT(GetKeyState(VK_MENU), 0);
    SetKeyState(VK_MENU, false);
    EXPECT_EQ(GetKeyState(VK_MENU), 0);
}

TEST_F(InputTest, ShortCutOfAnActionRunsFromAnyControlOfTheForm) {
    auto form = MakeForm();
    auto* edit = Add<TEdit>(form.get(), 10, 10);
    auto* button = Add<TButton>(form.get(), 10, 40);
    auto* inner = Add<TWinControl>(form.get(), 10, 80, 200, 100);
    auto* deep = Add<TMemo>(inner, 5, 5);
    auto* list = new TActionList(form.get());
    auto* action = new TAction(list);
    action->ShortCut = ShortCut('R', ssCtrl);
    action->SetCaption("Refresh");
    int runs = 0;
    action->OnExecute = [&](TComponent*) { ++runs; };
    form->Show();
    // An edit, a button, a memo nested one level deeper and the form itself: four starting points,
    // so four runs.
    for (TWinControl* control : std::initializer_list<TWinControl*>{edit, button, deep, form.get()})
        PressKey(control, 'R', ssCtrl);
    EXPECT_EQ(runs, 4);
    // Neither press matches: the first lacks Ctrl and the second has Shift too. The shift state
    // has to match exactly, and the plain R is typed as "r" instead.
    PressKey(edit, 'R');
    PressKey(edit, 'R', ssCtrl | ssShift);
    EXPECT_EQ(runs, 4);
    EXPECT_EQ(edit->GetText(), "r");

    // A linked control shows the action and runs it.
    button->SetAction(action);
    EXPECT_EQ(button->GetCaption(), "Refresh");
    ClickControl(button, 5, 5);
    EXPECT_EQ(runs, 5);
    // Disabling the action disables the linked button and also stops the shortcut, so the count
    // stays at 5.
    action->SetEnabled(false);
    EXPECT_FALSE(button->GetEnabled());
    PressKey(edit, 'R', ssCtrl);
    EXPECT_EQ(runs, 5);
    // Deleting the action has to clear the button's link, or the button would keep a dangling
    // pointer.
    delete action;
    EXPECT_EQ(button->GetAction(), nullptr);
}

// ---- mouse ------------------------------------------------------------------

// A windowless control that logs its mouse.
class TSpot : public TGraphicControl {
public:
    using TGraphicControl::TGraphicControl;
};

TEST_F(InputTest, MouseEntersAndLeavesOnceAndStaysCapturedWhileHeld) {
    auto form = MakeForm();
    auto* a = Add<TButton>(form.get(), 10, 10);
    auto* b = Add<TButton>(form.get(), 100, 10);
    a->SetName("A");
    b->SetName("B");
    form->Show();
    std::vector<std::string> log;
    // Each button gets its own handler, which captures the button pointer by value since the loop
    // variable changes.
    for (TButton* button : {a, b})
        button->WindowProc = [&log, button](TMessage& m) {
            if (m.Msg == CM_MOUSEENTER || m.Msg == CM_MOUSELEAVE) {
                // On enter the parameter is the control entered; on leave it is the control the
                // mouse goes to, or null, logged as "-".
                auto* other = reinterpret_cast<TControl*>(m.LParam);
                log.push_back(button->GetName() + (m.Msg == CM_MOUSEENTER ? " enter " : " leave ") +
                              (other ? other->GetName() : "-"));
            }
            button->WndProc(m);
        };
    std::vector<TPoint> movesOfA;
    a->OnMouseMove = [&](TComponent*, uint32_t, int32_t x, int32_t y) { movesOfA.push_back({x, y}); };

    Mouse()->MoveTo(a, 5, 5);
    Mouse()->MoveTo(a, 6, 5);
    Mouse()->MoveTo(b, 5, 5);
    EXPECT_EQ(log, (std::vector<std::string>{"A enter A", "A leave B", "B enter B"}));
    EXPECT_EQ(Mouse()->GetCursorPos(), b->ClientToScreen({5, 5}));

    log.clear();
    movesOfA.clear();
    Mouse()->MoveTo(a, 5, 5);
    Mouse()->Down();
    EXPECT_EQ(GetCaptureControl(), a);
    Mouse()->MoveTo(b, 5, 5);  // 95 pixels right of A's origin
    // B's left edge 100 plus 5, less A's left edge 10, gives 95: the captured control gets moves
    // in its own coordinates, even outside its bounds.
    EXPECT_EQ(movesOfA.back(), (TPoint{95, 5}));
    EXPECT_EQ(MouseControl(), a);
    Mouse()->Up();
    EXPECT_EQ(GetCaptureControl(), nullptr);
    // The mouse was still on B when the log was cleared, so B's leave comes first. The drag onto B
    // adds a single leave and enter pair.
    EXPECT_EQ(log, (std::vector<std::string>{"B leave A", "A enter A", "A leave B", "B enter B"}));
    // The handlers above refer to log, which is destroyed before the form. Plain ones take their
    // place so that teardown doesn't write to it.
    for (TButton* button : {a, b}) button->WindowProc = [button](TMessage& m) { button->WndProc(m); };
}

TEST_F(InputTest, FindDragTargetFindsDisabledControlsOnlyWhenAsked) {
    auto form = MakeForm();
    auto* edit = Add<TEdit>(form.get(), 10, 10);
    auto* spot = Add<TSpot>(form.get(), 10, 50, 30, 30);
    form->Show();
    const TPoint onEdit = edit->ClientToScreen({3, 3});
    const TPoint onSpot = spot->ClientToScreen({3, 3});
    EXPECT_EQ(FindDragTarget(onEdit, false), edit);
    EXPECT_EQ(FindDragTarget(onSpot, false), spot);
    edit->SetEnabled(false);
    spot->SetEnabled(false);
    // With the disabled control passed over, the search falls through to the form beneath it, for
    // a windowed and a windowless control alike.
    EXPECT_EQ(FindDragTarget(onEdit, false), form.get());
    EXPECT_EQ(FindDragTarget(onEdit, true), edit);
    EXPECT_EQ(FindDragTarget(onSpot, false), form.get());
    EXPECT_EQ(FindDragTarget(onSpot, true), spot);
}

TEST_F(InputTest, ClicksAndDoubleClicksOfAWindowlessControl) {
    auto form = MakeForm();
    auto* spot = Add<TSpot>(form.get(), 20, 20, 30, 30);
    form->Show();
    std::vector<std::string> log;
    spot->OnMouseDown = [&](TComponent*, TMouseButton button, uint32_t shift, int32_t x, int32_t y) {
        log.push_back("down " + std::to_string(button) + ((shift & ssDouble) ? " double " : " ") +
                      std::to_string(x) + "," + std::to_string(y));
    };
    spot->OnClick = [&](TComponent*) { log.push_back("click"); };
    spot->OnDblClick = [&](TComponent*) { log.push_back("dblclick"); };
    Mouse()->MoveTo(spot, 4, 6);
    Mouse()->DoubleClick();
    // A right press is logged as button 1 but produces no click.
    Mouse()->Click(mbRight);
    // The release after the double click clicks no more.
    EXPECT_EQ(log, (std::vector<std::string>{"down 0 4,6", "click", "dblclick", "down 0 double 4,6", "down 1 4,6"}));
    // Released outside: no click.
    log.clear();
    // The mouse hasn't moved since the earlier clicks, so this press lands at 4,6 again.
    Mouse()->Down();
    Mouse()->MoveTo(form.get(), 200, 200);
    Mouse()->Up();
    EXPECT_EQ(log, (std::vector<std::string>{"down 0 4,6"}));
}

TEST_F(InputTest, CursorOfTheControlUnderTheMouseUnlessTheScreenHasOne) {
    auto form = MakeForm();
    auto* edit = Add<TEdit>(form.get(), 10, 10);
    auto* spot = Add<TSpot>(form.get(), 10, 50, 30, 30);
    edit->Cursor = crHandPoint;
    spot->Cursor = crSizeWE;
    form->Show();
    Mouse()->MoveTo(edit, 2, 2);
    EXPECT_EQ(CurrentCursor(), crHandPoint);
    Mouse()->MoveTo(spot, 2, 2);
    EXPECT_EQ(CurrentCursor(), crSizeWE);
    Screen()->SetCursor(crHourGlass);
    EXPECT_EQ(CurrentCursor(), crHourGlass);
    // crDefault on the screen hands the choice back to the control under the mouse.
    Screen()->SetCursor(crDefault);
    Mouse()->MoveTo(form.get(), 300, 250);
    EXPECT_EQ(CurrentCursor(), crDefault);
}

// ---- hints ------------------------------------------------------------------

TEST_F(InputTest, RestingOnAControlSetsTheHintOfItsOwnFacade) {
    // Parks the mouse away from the form, so that the later move onto the edit is a fresh entry
    // that starts the hint pause.
    Mouse()->MoveTo({-1000, -1000});
    Application()->SetHint({});
    TApplication module;
    auto* form = new TForm(&module);
    form->SetBounds(10, 10, 300, 200);
    auto* edit = Add<TEdit>(form, 10, 10);
    // The part before the bar goes to the tool tip, the part after it to the application's hint.
    edit->Hint = "Short|Long";
    edit->ShowHint = true;
    form->Show();
    std::vector<std::string> moduleHints;
    int mainActions = 0;
    module.OnActionExecute = [&](TBasicAction* action, bool& handled) {
        if (auto* hint = dynamic_cast<THintAction*>(action)) moduleHints.push_back(hint->GetHint());
        handled = true;
    };
    // Counts actions sent to the main application. It must stay 0, because the form belongs to the
    // module's own application object.
    Application()->OnActionExecute = [&](TBasicAction*, bool&) { ++mainActions; };

    Mouse()->MoveTo(edit, 5, 5);
    // Stops one tick short of the pause to show that nothing happens early; the next tick
    // completes it.
    qntest::Clock().Advance(module.HintPause - 1);
    EXPECT_TRUE(moduleHints.empty());
    qntest::Clock().Advance(1);
    EXPECT_EQ(module.GetHint(), "Long");
    EXPECT_EQ(moduleHints, (std::vector<std::string>{"Long"}));
    EXPECT_EQ(mainActions, 0);
    EXPECT_EQ(Application()->GetHint(), "");
    EXPECT_EQ(ShownToolTip(), "Short");
    // Resting longer changes nothing.
    qntest::Clock().Advance(5000);
    EXPECT_EQ(moduleHints.size(), 1u);

    Mouse()->MoveTo(form, 200, 150);
    EXPECT_EQ(ShownToolTip(), "");
    qntest::Clock().Advance(module.HintPause);
    // The tool tip vanished as soon as the mouse left, but the empty hint is reported after
    // another full pause.
    EXPECT_EQ(moduleHints, (std::vector<std::string>{"Long", ""}));
    EXPECT_EQ(mainActions, 0);
}

// A tool tip goes away when its control is clicked, hidden or destroyed,
// and through CancelHint; it comes back only after the mouse rests anew.
TEST_F(InputTest, AToolTipGoesWithAClickAHideAFreeAndCancelHint) {
    Mouse()->MoveTo({-1000, -1000});
    enum TEnd { eClick, eHide, eHideParent, eFree, eCancel };
    for (const TEnd end : {eClick, eHide, eHideParent, eFree, eCancel}) {
        SCOPED_TRACE(int(end));
        auto form = MakeForm();
        auto* panel = Add<TPanel>(form.get(), 10, 10, 200, 100);
        auto* button = Add<TButton>(panel, 10, 10, 80, 25);
        button->Hint = "Opens the tab.";
        button->ShowHint = true;
        form->Show();
        Mouse()->MoveTo(button, 5, 5);
        qntest::Clock().Advance(Application()->HintPause);
        ASSERT_EQ(ShownToolTip(), "Opens the tab.");
        switch (end) {
            case eClick: Mouse()->Click(); break;
            case eHide: button->Hide(); break;
            case eHideParent: panel->Hide(); break;
            case eFree: delete button; break;
            case eCancel: Application()->CancelHint(); break;
        }
        EXPECT_EQ(ShownToolTip(), "");
        // The mouse stays still for five pauses, long enough for the tip to return if the old rest
        // still counted.
        qntest::Clock().Advance(5 * Application()->HintPause);
        EXPECT_EQ(ShownToolTip(), "");
        // The next round's button appears at the same place on the screen. Moving away first makes
        // the next move onto it a real entry.
        Mouse()->MoveTo({-1000, -1000});
    }
}

}  // namespace
