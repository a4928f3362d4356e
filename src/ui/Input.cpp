/*
 * Turns Qt's key, mouse and focus events into window messages and method calls on the layer's
 * controls, and drives hints and cursors from the same state. A key goes through KeyEvent and
 * DeliverKey to the window; a mouse event goes through MouseEvent to the capturing control or the
 * one under the pointer, and SetMouseControl then renews cursor and hint timer. The focus, the
 * capture, the control under the mouse and the held keys live in file-wide variables shared by
 * these paths. Handlers may destroy controls or move focus midway, so the code checks that state
 * again after calling them, relying on ControlGone to clear dead pointers. The mouse driver at the
 * end sends synthetic Qt events through the same route.
 */
#include "ui/Input.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QToolTip>

#include <vector>

#include "ui/ExtCtrls.h"
#include "ui/Forms.h"
#include "ui/UIInternal.h"

namespace {

// Keys and buttons held, as the events the layer saw left them.
bool GShift = false, GCtrl = false, GAlt = false;
bool GLeft = false, GRight = false, GMiddle = false;

// This pointer and the two below own nothing; TInput::ControlGone sets them to null when their
// control goes, so a comparison with them also tells whether a control survived a handler.
TWinControl* GFocused = nullptr;
// Set by a press and kept until no button is held, so that a drag leaving the control still
// reports to it.
TControl* GCapture = nullptr;
TControl* GMouseControl = nullptr;
TPoint GCursorPos;
bool GClickPending = false;  // a press (not a double click) waits for its release

// One key message on its way: the controls it was served to and their answers.
struct TKeyRound {
    // The control of an entry becomes null when that control is destroyed during the round.
    std::vector<std::pair<TWinControl*, LRESULT>> Served;
    TKeyRound* Outer = nullptr;
};
// The innermost round; a key message sent from a handler of another one links to it through Outer.
thread_local TKeyRound* GRound = nullptr;
thread_local TWinControl* GKeyControl = nullptr;

// Hints: the mouse rests when no move changed the control under it for
// the facade's hint pause.
TTimer* GHintTimer = nullptr;
// True while HintRested is running, when the timer must not be deleted.
bool GHintFiring = false;
// The facade that was last given a hint, remembered so that its hint can be emptied when another
// facade takes over.
TApplication* GHintFacade = nullptr;
std::string GShownTip;  // Qt hides a tool tip late: the layer's own record
TControl* GTipControl = nullptr;  // the control whose tool tip shows

// Answers 0 for a key without a counterpart here; KeyEvent then sends no key-down or key-up, but
// the key's text can still arrive as WM_CHAR.
uint16_t VirtualKey(int Key) {
    if (Key >= Qt::Key_A && Key <= Qt::Key_Z) return static_cast<uint16_t>('A' + (Key - Qt::Key_A));
    if (Key >= Qt::Key_0 && Key <= Qt::Key_9) return static_cast<uint16_t>('0' + (Key - Qt::Key_0));
    if (Key >= Qt::Key_F1 && Key <= Qt::Key_F24) return static_cast<uint16_t>(VK_F1 + (Key - Qt::Key_F1));
    switch (Key) {
        case Qt::Key_Backspace: return VK_BACK;
        // Qt reports Shift+Tab as Key_Backtab; both become VK_TAB, and the shift state tells them
        // apart.
        case Qt::Key_Tab: case Qt::Key_Backtab: return VK_TAB;
        case Qt::Key_Return: case Qt::Key_Enter: return VK_RETURN;
        case Qt::Key_Shift: return VK_SHIFT;
        case Qt::Key_Control: return VK_CONTROL;
        case Qt::Key_Alt: return VK_MENU;
        case Qt::Key_Escape: return VK_ESCAPE;
        case Qt::Key_Space: return VK_SPACE;
        case Qt::Key_PageUp: return VK_PRIOR;
        case Qt::Key_PageDown: return VK_NEXT;
        case Qt::Key_End: return VK_END;
        case Qt::Key_Home: return VK_HOME;
        case Qt::Key_Left: return VK_LEFT;
        case Qt::Key_Up: return VK_UP;
        case Qt::Key_Right: return VK_RIGHT;
        case Qt::Key_Down: return VK_DOWN;
        case Qt::Key_Insert: return VK_INSERT;
        case Qt::Key_Delete: return VK_DELETE;
        default: return 0;
    }
}

uint32_t ShiftState() {
    uint32_t shift = 0;
    if (GShift) shift |= ssShift;
    if (GAlt) shift |= ssAlt;
    if (GCtrl) shift |= ssCtrl;
    if (GLeft) shift |= ssLeft;
    if (GRight) shift |= ssRight;
    if (GMiddle) shift |= ssMiddle;
    return shift;
}

void TrackModifiers(Qt::KeyboardModifiers Mods) {
    GShift = Mods & Qt::ShiftModifier;
    GCtrl = Mods & Qt::ControlModifier;
    GAlt = Mods & Qt::AltModifier;
}

QPoint ToQt(TPoint P) { return {P.X, P.Y}; }
TPoint FromQt(QPoint P) { return {P.x(), P.y()}; }

// Climbs from any Qt widget, such as one embedded in a control, to the nearest layer widget; null
// when there is none.
TWinControl* OwnerControl(QWidget* Widget) {
    for (QWidget* w = Widget; w; w = w->parentWidget())
        if (auto* layer = dynamic_cast<qnui::TLayerWidget*>(w)) return layer->Control;
    return nullptr;
}

// The windowless child of Parent at its client point, or Parent.
TControl* ControlAt(TWinControl* Parent, QPoint At, bool AllowDisabled) {
    // Runs from the last child to the first, so where windowless children overlap the later one
    // wins. At is relative to Parent's client area, as the children's bounds are.
    for (int32_t i = Parent->GetControlCount() - 1; i >= 0; --i) {
        TControl* c = Parent->GetControl(i);
        // Children with a window of their own are left out: Qt finds their widgets itself.
        if (dynamic_cast<TWinControl*>(c) || !c->GetVisible()) continue;
        if (!c->GetEnabled() && !AllowDisabled) continue;
        const TRect r = c->GetBoundsRect();
        // Right and bottom edges are outside: a child from 10 to 20 takes x = 19 but not x = 20,
        // so neighbours never both match.
        if (At.x() >= r.Left && At.x() < r.Right && At.y() >= r.Top && At.y() < r.Bottom) return c;
    }
    return Parent;
}

// The Qt window that shows a control: its own, or its parent's for a windowless one.
QWidget* ShowingWidget(const TControl* Control) {
    for (const TControl* c = Control; c; c = c->GetParent())
        if (auto* win = dynamic_cast<const TWinControl*>(c)) return win->Face() ? win->Face() : win->Widget();
    return nullptr;
}

Qt::CursorShape QtCursor(TCursor Cursor) {
    switch (Cursor) {
        case crHandPoint: return Qt::PointingHandCursor;
        case crHourGlass: return Qt::WaitCursor;
        case crSizeWE: return Qt::SizeHorCursor;
        default: return Qt::ArrowCursor;
    }
}

void ApplyCursor() {
    if (!GMouseControl) return;
    if (QWidget* w = ShowingWidget(GMouseControl)) w->setCursor(QtCursor(GMouseControl->Cursor));
}

// The deepest visible Qt widget at a screen point; SkipDisabled leaves out
// disabled ones (the window system gives their input to the parent).
QWidget* WidgetAt(QPoint Global, bool SkipDisabled) {
    QWidget* w = QApplication::topLevelAt(Global);
    if (!w) return nullptr;
    for (;;) {
        QWidget* inner = nullptr;
        const QObjectList& children = w->children();
        // Qt keeps the topmost sibling last in the child list, hence the reverse walk.
        for (auto it = children.rbegin(); it != children.rend() && !inner; ++it) {
            auto* child = qobject_cast<QWidget*>(*it);
            if (!child || child->isWindow() || !child->isVisible()) continue;
            if (SkipDisabled && !child->isEnabled()) continue;
            // A child's geometry is in its parent's coordinates, so the point is mapped into w
            // rather than into the child.
            if (child->geometry().contains(w->mapFromGlobal(Global))) inner = child;
        }
        if (!inner) return w;
        w = inner;
    }
}

void HintRested();
void ShowHintOf(TControl* Control);

// Whether Inner is Outer or sits, through the windows forms are given as
// parent windows, inside it.
bool FormWithin(TForm* Inner, const TForm* Outer) {
    // A null Inner gives false, so ChangeFocus deactivates the old form when the focus goes
    // nowhere.
    for (TForm* f = Inner; f;) {
        if (f == Outer) return true;
        TWinControl* host = f->GetParentWindow() ? FindControl(f->GetParentWindow()) : nullptr;
        f = GetParentForm(host);
    }
    return false;
}

// Puts the shown tip away and begins a new pause for the control now under the mouse; without a
// facade the pause is 500.
void RestartHintTimer() {
    if (!GShownTip.empty()) QToolTip::hideText();
    GShownTip.clear();
    GTipControl = nullptr;
    TApplication* facade = GMouseControl ? GMouseControl->GetApplication() : nullptr;
    const uint32_t pause = facade ? facade->HintPause : 500;
    // HintRested is called by this very timer, and deleting it here would destroy the object whose
    // callback is still running.
    if (GHintFiring) {
        // Moved from a handler of the rest itself: the running timer starts over.
        GHintTimer->SetInterval(pause == 0 ? 1 : pause);
        GHintTimer->SetEnabled(true);
        return;
    }
    // Made anew each time, so that it runs on the clock in use now.
    delete GHintTimer;
    GHintTimer = new TTimer(nullptr);
    GHintTimer->SetInterval(pause == 0 ? 1 : pause);
    GHintTimer->SetOnTimer([](TComponent*) { HintRested(); });
}

void HintRested() {
    // Stops the timer before any handler runs, which makes it fire once per rest and lets a
    // handler start it again through RestartHintTimer.
    GHintTimer->SetEnabled(false);
    GHintFiring = true;
    struct TDone {
        // A destructor clears the flag, so it is reset on the early return and on an exception as
        // well.
        ~TDone() { GHintFiring = false; }
    } done;
    TControl* control = GMouseControl;
    if (!control) return;
    ShowHintOf(control);
}

// The hint of Control or, without one, of the nearest parent with one,
// shown as a tool tip at the cursor when the facade and the carrier allow.
void ShowHintOf(TControl* Control) {
    const TControl* carrier = Control;
    while (carrier && carrier->Hint.empty()) carrier = carrier->GetParent();
    const std::string hint = carrier ? carrier->Hint : std::string();
    TApplication* facade = Control->GetApplication();
    // When the mouse passes to a control of another facade, the former one would otherwise go on
    // showing its old hint.
    if (GHintFacade && GHintFacade != facade) GHintFacade->SetHint({});
    GHintFacade = facade;
    // Runs for an empty hint too, which clears the text left by the control before.
    if (facade) facade->SetHint(GetLongHint(hint));
    std::string tip = GetShortHint(hint);
    if (facade && facade->ShowHint && carrier && carrier->ShowHint && !tip.empty()) {
        QString text = QString::fromStdString(tip);
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        QToolTip::showText(ToQt(GCursorPos), text, ShowingWidget(Control));
        GShownTip = tip;
        GTipControl = Control;
    }
}

void SetMouseControl(TControl* Control) {
    if (Control == GMouseControl) return;
    TControl* old = GMouseControl;
    GMouseControl = Control;
    // GMouseControl already holds the new control here, so a leave handler that asks
    // MouseControl() sees where the mouse went.
    if (old) qnui::Guarded(old, [&] { old->Perform(CM_MOUSELEAVE, 0, reinterpret_cast<LPARAM>(Control)); });
    // The leave handler may have destroyed Control or moved the mouse on; in both cases
    // GMouseControl differs and the enter message is dropped.
    if (Control && GMouseControl == Control)
        qnui::Guarded(Control, [&] { Control->Perform(CM_MOUSEENTER, 0, reinterpret_cast<LPARAM>(Control)); });
    ApplyCursor();
    RestartHintTimer();
}

// Delivers one key message: the OnMessage hook of the loop's facade, then
// CN_ to the window, at most once to any control.
bool DeliverKey(HWND Wnd, uint32_t Msg, WPARAM Key, LPARAM Shift) {
    // The round lives on this stack frame, and KeyServed looks through it to keep a control from
    // handling the same message twice as it passes between controls.
    TKeyRound round;
    round.Outer = GRound;
    GRound = &round;
    struct TRestore {
        TKeyRound* Outer;
        ~TRestore() { GRound = Outer; }
    } restore{round.Outer};
    TMsg message{Wnd, Msg, Key, Shift};
    TApplication* facade = TApplication::MainFacade();
    bool handled = false;
    if (facade && facade->OnMessage) qnui::Guarded(facade, [&] { facade->OnMessage(message, handled); });
    // The hook may have closed the window; the key then counts as taken, since nobody is left to
    // receive it.
    if (handled || !IsWindow(Wnd)) return true;
    return SendMessage(Wnd, CN_BASE + Msg, message.WParam, message.LParam) != 0;
}

}  // namespace

namespace qnui {

bool TInput::KeyEvent(TWinControl* Control, QKeyEvent* Event) {
    const bool press = Event->type() == QEvent::KeyPress;
    TrackModifiers(Event->modifiers());
    // For a modifier key itself the press or release decides, overriding what the event's
    // modifiers say.
    if (Event->key() == Qt::Key_Shift) GShift = press;
    if (Event->key() == Qt::Key_Control) GCtrl = press;
    if (Event->key() == Qt::Key_Alt) GAlt = press;
    uint16_t key = VirtualKey(Event->key());
    // VirtualKey knows no plus, minus or asterisk, so on the main keys these arrive as characters
    // alone, while the keypad ones also get a key code.
    if (Event->modifiers() & Qt::KeypadModifier) {
        if (Event->key() == Qt::Key_Plus) key = VK_ADD;
        else if (Event->key() == Qt::Key_Minus) key = VK_SUBTRACT;
        else if (Event->key() == Qt::Key_Asterisk) key = VK_MULTIPLY;
    }
    const uint32_t shift = ShiftState() & (ssShift | ssAlt | ssCtrl);
    // The handle is fetched before any delivery because a handler may destroy Control; later steps
    // use the handle alone.
    const HWND wnd = Control->GetHandle();
    bool taken = false;
    if (key != 0) {
        // With Alt held the WM_SYS messages are used: pressing Alt+F4 sends WM_SYSKEYDOWN with
        // VK_F4.
        const uint32_t msg = (shift & ssAlt) ? (press ? WM_SYSKEYDOWN : WM_SYSKEYUP) : (press ? WM_KEYDOWN : WM_KEYUP);
        taken = DeliverKey(wnd, msg, key, shift);
    }
    const QString text = Event->text();
    // A character follows only a press that nobody took, without Alt and with a text of one UTF-16
    // unit. A key-down handler can thus suppress it, and a character needing two units sends none.
    if (press && !taken && !(shift & ssAlt) && text.size() == 1 && IsWindow(wnd))
        taken = DeliverKey(wnd, WM_CHAR, text.at(0).unicode(), shift);
    return taken;
}

void TInput::CursorChanged(TControl* Control) {
    if (Control && Control == GMouseControl) ApplyCursor();
}

void TInput::MouseEvent(TWinControl* Control, QMouseEvent* Event, bool FromFace) {
    GCursorPos = FromQt(Event->globalPosition().toPoint());
    TrackModifiers(Event->modifiers());
    const Qt::MouseButtons buttons = Event->buttons();
    // Qt's button set describes the state after the event, so MouseUp gets a shift state without
    // the button just released.
    GLeft = buttons & Qt::LeftButton;
    GRight = buttons & Qt::RightButton;
    GMiddle = buttons & Qt::MiddleButton;
    const uint32_t shift = ShiftState();
    const TMouseButton button = Event->button() == Qt::RightButton ? mbRight
                                : Event->button() == Qt::MiddleButton ? mbMiddle : mbLeft;
    const TRect client = Control->GetClientInWindow();
    // With a client area starting at (4, 20), an event at (10, 50) becomes (6, 30).
    const QPoint at = Event->position().toPoint() - QPoint(client.Left, client.Top);
    TControl* target = GCapture ? GCapture : ControlAt(Control, at, false);
    // Taken from the screen position because a captured target may lie in another window than the
    // one that got the event.
    const TPoint local = target->ScreenToClient(GCursorPos);
    switch (Event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick: {
            // A click puts the tool tip away; it comes back only after the
            // mouse rests on another control.
            CancelHint();
            // The capture is set before any handler runs, so ControlGone can clear it if one
            // destroys the target.
            GCapture = target;
            SetMouseControl(target);
            const bool twice = Event->type() == QEvent::MouseButtonDblClick;
            // The release after a double click clicks no more.
            GClickPending = button == mbLeft && !twice;
            Guarded(target, [&] {
                if (twice) target->DblClick();
                // DblClick may have destroyed the target or lost it the capture, and then no
                // MouseDown follows.
                if (GCapture == target) target->MouseDown(button, shift | (twice ? ssDouble : 0), local.X, local.Y);
            });
            break;
        }
        case QEvent::MouseMove:
            // While a button is held, enter and leave messages wait until the capture ends.
            if (!GCapture) SetMouseControl(target);
            Guarded(target, [&] { target->MouseMove(shift, local.X, local.Y); });
            break;
        case QEvent::MouseButtonRelease: {
            // The capture ends with the last button, not the first; target was chosen above and
            // still gets its MouseUp.
            if (buttons == Qt::NoButton) GCapture = nullptr;
            // A release outside the pressed control is no click: with a width of 80, x = 79 is
            // inside and x = 80 is not.
            const bool inside = local.X >= 0 && local.Y >= 0 && local.X < target->GetWidth() &&
                                local.Y < target->GetHeight();
            const bool click = GClickPending && button == mbLeft;
            // Cleared before the handlers run, so a mouse event they cause cannot use the same
            // press for a second click.
            if (button == mbLeft) GClickPending = false;
            Guarded(target, [&] {
                target->MouseUp(button, shift, local.X, local.Y);
                // A Qt widget clicks by itself.
                if (!FromFace && click && inside && GMouseControl == target) target->Click();
            });
            // The pointer may have left the target during the drag, so the control under it is
            // looked up afresh.
            if (!GCapture) SetMouseControl(FindDragTarget(GCursorPos, false));
            break;
        }
        default: break;
    }
}

void TInput::ChangeFocus(TWinControl* Control, bool MoveQt) {
    TWinControl* old = GFocused;
    if (old == Control) return;
    // Stored before any message goes out: handlers see the new focus, and a nested call for the
    // same control returns at once.
    GFocused = Control;
    // HandleAllocated is asked first so that no handle is requested from an old control without a
    // window.
    const HWND oldWnd = old && old->HandleAllocated() ? old->GetHandle() : nullptr;
    const HWND newWnd = Control ? Control->GetHandle() : nullptr;
    TForm* oldForm = GetParentForm(old);
    TForm* newForm = GetParentForm(Control);
    if (oldWnd) SendMessage(oldWnd, WM_KILLFOCUS, reinterpret_cast<WPARAM>(newWnd), 0);
    // A form stays active while the focus is in a form that sits inside it.
    if (oldForm && !FormWithin(newForm, oldForm) && oldForm->GetActive() && oldForm->HandleAllocated())
        SendMessage(oldForm->GetHandle(), CM_DEACTIVATE, 0, 0);
    if (GFocused != Control || !Control) return;  // a handler moved it on
    if (MoveQt) {
        QWidget* w = Control->Face() ? Control->Face() : Control->Widget();
        // Qt answers with focusChanged, whose handler in Start finds GFocused already equal to
        // Control and does nothing.
        if (w) w->setFocus(Qt::OtherFocusReason);
    }
    SendMessage(newWnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(oldWnd), 0);
}

TWinControl* TInput::Focused() { return GFocused; }
TWinControl* TInput::KeyTarget() { return GKeyControl ? GKeyControl : GFocused; }
// Hands back the previous control so that a caller can restore it when its own key handling is
// done.
TWinControl* TInput::SwapKeyControl(TWinControl* Control) {
    TWinControl* previous = GKeyControl;
    GKeyControl = Control;
    return previous;
}

// Looks in the innermost round alone, so a control busy with one key can still be served a nested
// one. Result is left as it was on false.
bool TInput::KeyServed(TWinControl* Control, LRESULT& Result) {
    if (!GRound) return false;
    for (const auto& [control, result] : GRound->Served)
        if (control == Control) {
            Result = result;
            return true;
        }
    return false;
}

void TInput::KeyServedBy(TWinControl* Control, LRESULT Result) {
    if (GRound) GRound->Served.emplace_back(Control, Result);
}

void TInput::CancelHint() {
    if (GHintTimer) GHintTimer->SetEnabled(false);
    if (!GShownTip.empty()) QToolTip::hideText();
    GShownTip.clear();
    GTipControl = nullptr;
}

void TInput::ControlHidden(TControl* Control) {
    // Climbs the parents, so hiding a panel also cancels the hint of a control inside it. A shown
    // tip takes precedence over the control under the mouse.
    for (const TControl* c = GTipControl ? GTipControl : GMouseControl; c; c = c->GetParent())
        if (c == Control) {
            CancelHint();
            return;
        }
}

void TInput::ControlGone(TControl* Control) {
    // Has to come before the pointers are cleared, since it compares against them.
    if (GTipControl == Control || (GMouseControl == Control && GHintTimer && GHintTimer->GetEnabled())) CancelHint();
    if (GFocused == Control) GFocused = nullptr;
    if (GCapture == Control) GCapture = nullptr;
    if (GMouseControl == Control) GMouseControl = nullptr;
    if (GKeyControl == Control) GKeyControl = nullptr;
    for (TKeyRound* r = GRound; r; r = r->Outer)
        for (auto& served : r->Served)
            if (served.first == Control) served.first = nullptr;
}

void TInput::FacadeGone(TApplication* Facade) {
    if (GHintFacade == Facade) GHintFacade = nullptr;
}

void TInput::Start() {
    // Needs the application object to exist, and a second call would connect a second handler.
    // When Qt reports no focused widget, the layer's focus stays where it was.
    QObject::connect(qApp, &QApplication::focusChanged, [](QWidget*, QWidget* now) {
        // Focus Qt moved by itself (a click into a Qt widget) moves the layer's.
        TWinControl* control = OwnerControl(now);
        if (control && control != GFocused && control->CanFocus()) ChangeFocus(control, false);
    });
}

}  // namespace qnui

int16_t GetKeyState(int32_t VirtKey) {
    bool down = false;
    switch (VirtKey) {
        case VK_SHIFT: down = GShift; break;
        case VK_CONTROL: down = GCtrl; break;
        case VK_MENU: down = GAlt; break;
        case VK_LBUTTON: down = GLeft; break;
        case VK_RBUTTON: down = GRight; break;
        case VK_MBUTTON: down = GMiddle; break;
        default: break;
    }
    // The high bit makes the result negative while the key is down, so a test for < 0 works; other
    // keys answer 0.
    return down ? static_cast<int16_t>(0x8000) : 0;
}

// The next key or mouse event overwrites what is set here. The mouse driver builds its modifiers
// from these flags, so a set Shift survives driven moves and clicks.
void SetKeyState(int32_t VirtKey, bool Down) {
    switch (VirtKey) {
        case VK_SHIFT: GShift = Down; break;
        case VK_CONTROL: GCtrl = Down; break;
        case VK_MENU: GAlt = Down; break;
        case VK_LBUTTON: GLeft = Down; break;
        case VK_RBUTTON: GRight = Down; break;
        case VK_MBUTTON: GMiddle = Down; break;
        default: break;
    }
}

TControl* GetCaptureControl() { return GCapture; }
TControl* MouseControl() { return GMouseControl; }

// Unlike WidgetAt it follows layer widgets alone and asks the control, not the Qt widget, whether
// it is enabled.
TControl* FindDragTarget(TPoint Pos, bool AllowDisabled) {
    if (!qApp) return nullptr;
    const QPoint global = ToQt(Pos);
    QWidget* w = QApplication::topLevelAt(global);
    if (!w) return nullptr;
    // Down through the windows of controls; a Qt widget of a control ends the walk.
    for (;;) {
        QWidget* inner = nullptr;
        const QObjectList& children = w->children();
        for (auto it = children.rbegin(); it != children.rend() && !inner; ++it) {
            auto* child = dynamic_cast<qnui::TLayerWidget*>(*it);
            if (!child || !child->Control || child->isWindow() || !child->isVisible()) continue;
            if (!AllowDisabled && !child->Control->GetEnabled()) continue;
            if (child->geometry().contains(w->mapFromGlobal(global))) inner = child;
        }
        if (!inner) break;
        w = inner;
    }
    TWinControl* control = OwnerControl(w);
    if (!control) return nullptr;
    // The walk tests children, so a disabled top-level window is caught here.
    if (!AllowDisabled && !control->GetEnabled()) return nullptr;
    const TRect client = control->GetClientInWindow();
    return ControlAt(control, control->Widget()->mapFromGlobal(global) - QPoint(client.Left, client.Top), AllowDisabled);
}

TCursor CurrentCursor() {
    // A cursor set for the whole screen outranks that of the control under the mouse.
    if (Screen()->GetCursor() != crDefault) return Screen()->GetCursor();
    return GMouseControl ? GMouseControl->Cursor : crDefault;
}

std::string ShownToolTip() { return GShownTip; }

void TApplication::ActivateHint(TPoint CursorPos) {
    TControl* control = FindDragTarget(CursorPos, false);
    if (!control) return;
    if (!GShownTip.empty()) QToolTip::hideText();
    GShownTip.clear();
    if (GHintTimer) GHintTimer->SetEnabled(false);
    GCursorPos = CursorPos;
    if (control != GMouseControl) SetMouseControl(control);
    // SetMouseControl started the pause again; without this stop the hint would be shown a second
    // time when it ran out.
    if (GHintTimer) GHintTimer->SetEnabled(false);
    // An enter or leave handler may have changed the control under the mouse, and then no hint is
    // shown.
    if (GMouseControl == control) ShowHintOf(control);
}

void TScreen::SetCursor(TCursor Value) {
    if (Value == FCursor) return;
    const TCursor old = FCursor;
    FCursor = Value;
    if (!qApp) return;
    // Qt stacks override cursors, so the old one is popped before the new one is pushed; changing
    // from crHourGlass to crHandPoint leaves one entry.
    if (old != crDefault) QGuiApplication::restoreOverrideCursor();
    if (Value != crDefault) QGuiApplication::setOverrideCursor(QCursor(QtCursor(Value)));
}

// "Save|Saves the file" gives "Save"; a hint without a bar serves whole as both short and long
// hint.
std::string GetShortHint(const std::string& Hint) {
    const size_t bar = Hint.find('|');
    return bar == std::string::npos ? Hint : Hint.substr(0, bar);
}

std::string GetLongHint(const std::string& Hint) {
    const size_t bar = Hint.find('|');
    // Cuts at the first bar, so "a|b|c" gives "b|c", and "Save|" gives an empty long hint.
    return bar == std::string::npos ? Hint : Hint.substr(bar + 1);
}

// ---- the mouse driver -------------------------------------------------------

namespace {

// A QPointer, because a handler may destroy the window during the press; it then turns null and
// the next event goes to the window under the pointer.
QPointer<QWidget> GGrab;  // the window the held buttons went down on
Qt::MouseButtons GDriverButtons;

Qt::MouseButton QtButton(TMouseButton Button) {
    return Button == mbRight ? Qt::RightButton : Button == mbMiddle ? Qt::MiddleButton : Qt::LeftButton;
}

Qt::KeyboardModifiers DriverModifiers() {
    Qt::KeyboardModifiers mods;
    if (GShift) mods |= Qt::ShiftModifier;
    if (GCtrl) mods |= Qt::ControlModifier;
    if (GAlt) mods |= Qt::AltModifier;
    return mods;
}

void SendMouse(QEvent::Type Type, Qt::MouseButton Button) {
    const QPoint global = ToQt(GCursorPos);
    QWidget* target = GGrab ? GGrab.data() : WidgetAt(global, true);
    if (!target) return;
    // Set before sending, so moves made by a press handler already go to this window.
    if (Type == QEvent::MouseButtonPress) GGrab = target;
    const QPointF local = target->mapFromGlobal(QPointF(global));
    QMouseEvent event(Type, local, QPointF(global), Button, GDriverButtons, DriverModifiers());
    QApplication::sendEvent(target, &event);
    // Checked after delivery so that the release of the last button still reaches the window that
    // got the press.
    if (GDriverButtons == Qt::NoButton) GGrab = nullptr;
}

}  // namespace

TMouse* Mouse() {
    static TMouse mouse;
    return &mouse;
}

// The layer's own record from events and the driver; the system pointer is not asked.
TPoint TMouse::GetCursorPos() const { return GCursorPos; }

void TMouse::MoveTo(TPoint ScreenPos) {
    GCursorPos = ScreenPos;
    if (!qApp) return;
    const QPoint global = ToQt(ScreenPos);
    // Over no window there is nothing to send an event to, so the leave is reported directly. With
    // a button held the grabbing window keeps getting moves instead.
    if (!GGrab && !WidgetAt(global, true)) {
        SetMouseControl(nullptr);
        return;
    }
    SendMouse(QEvent::MouseMove, Qt::NoButton);
}

void TMouse::MoveTo(const TControl* Control, int32_t X, int32_t Y) { MoveTo(Control->ClientToScreen({X, Y})); }

void TMouse::Down(TMouseButton Button) {
    // Changed before sending, here and in Up, because the event carries the buttons as they are
    // after it.
    GDriverButtons |= QtButton(Button);
    SendMouse(QEvent::MouseButtonPress, QtButton(Button));
}

void TMouse::Up(TMouseButton Button) {
    GDriverButtons &= ~QtButton(Button);
    SendMouse(QEvent::MouseButtonRelease, QtButton(Button));
}

void TMouse::Click(TMouseButton Button) {
    Down(Button);
    Up(Button);
}

// Sends press, release, double click and release, the order Qt itself uses. A layer control gets
// one Click from the first release and DblClick from the third event; the last release clicks no
// more.
void TMouse::DoubleClick() {
    Click();
    GDriverButtons |= Qt::LeftButton;
    SendMouse(QEvent::MouseButtonDblClick, Qt::LeftButton);
    Up();
}
