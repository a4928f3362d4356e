// Inside the layer only: the window that carries a control on Qt, the
// message queue of the user-interface thread and the guard that keeps
// exceptions of event handlers from crossing Qt.
#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>

#include "ui/Controls.h"

class QKeyEvent;
class QMouseEvent;
class QScrollBar;
class TApplication;

namespace qnui {

// A control's Qt window. It tells its control when Qt frees it (a foreign
// parent window going first) and forwards paint, mouse, key and close.
class TLayerWidget : public QWidget {
public:
    TLayerWidget(TWinControl* Control, QWidget* Parent, Qt::WindowFlags Flags);
    ~TLayerWidget() override;
    TWinControl* Control = nullptr;
    // Paints Control on Canvas as on its screen: frame, erase, PaintWindow
    // and, with Children, its visible windowless children at their places.
    static void PaintTo(TWinControl* Control, TCanvas& Canvas, bool Children);

    // The Qt widget of a control over one: it fills this window, and its
    // keys and mouse pass the layer first.
    QWidget* Face = nullptr;
    void SetFace(QWidget* AFace);
    // The window's own scroll bars (SB_HORZ, SB_VERT), made when first shown.
    QScrollBar* ScrollBars[2] = {nullptr, nullptr};

protected:
    bool event(QEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;
    void paintEvent(QPaintEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;
    void changeEvent(QEvent* Event) override;
};

// The window frame (WindowFrames.cpp) and scroll bars (ScrollBars.cpp):
// what the layer does with a windowed control's non-client area.
struct TWindowFrames {
    // Places the control's Qt window in its parent's, inside the parent's client area.
    static void PlaceWidget(TWinControl* Control);
    // The window was made: the frame is computed and the bars are put back.
    static void WindowMade(TWinControl* Control);
    // After the bounds changed: the window placed, the frame computed, then
    // WM_WINDOWPOSCHANGED.
    static void BoundsChanged(TWinControl* Control);
    // The layer's default handling of the messages of this file; false for others.
    static bool DefaultHandler(TWinControl* Control, TMessage& Message);
    // Sends WM_NCCALCSIZE; when the client area changed the children are
    // placed and laid out again. Answers whether it changed.
    static bool RecalcFrame(TWinControl* Control, bool LayOut);
    // Sends WM_NCPAINT with Canvas (window coordinates) clipped to the frame.
    static void PaintFrame(TWinControl* Control, TCanvas& Canvas);
    // Moves, sizes and notifies, with the SWP_ flags of the change.
    static void MoveWindow(TWinControl* Control, int32_t X, int32_t Y, int32_t CX, int32_t CY, uint32_t Flags);
    static bool WheelEvent(TLayerWidget* Widget, QEvent* Event);
    static void LayOutChildren(TWinControl* Control);
    static TScrollBarState& Bar(TWinControl* Control, int32_t Bar) { return Control->FScrollBars[Bar]; }
    // Puts the Qt scroll bars where the frame leaves them room, with the
    // layer's state (ScrollBars.cpp).
    static void PlaceScrollBars(TWinControl* Control);
    // The window is being freed: a bar whose event is under way (its
    // handler freed the window) is let go and freed after that event.
    static void ReleaseScrollBars(TLayerWidget* Widget);
};

// Paints Control into Surface, a 32-bit image of its size.
void PaintSurface(TWinControl* Control, QImage& Surface);

// Input (Input.cpp). The friend of controls that drives their handlers.
struct TInput {
    // A Qt key event for Control's window: WM_KEYDOWN (WM_SYSKEYDOWN with
    // Alt), WM_KEYUP and WM_CHAR, each through the OnMessage hook and then
    // once to the control as CN_. Answers whether the key was taken (the
    // Qt widget then never sees it).
    static bool KeyEvent(TWinControl* Control, QKeyEvent* Event);
    // A Qt mouse event that reached Control's window (FromFace: its Qt
    // widget, which clicks by itself).
    static void MouseEvent(TWinControl* Control, QMouseEvent* Event, bool FromFace);
    // Moves the layer's focus (and Qt's, with MoveQt) to Control.
    static void ChangeFocus(TWinControl* Control, bool MoveQt);
    static TWinControl* Focused();
    // Records the control being served a key now (null: none); answers the
    // one recorded before.
    static TWinControl* SwapKeyControl(TWinControl* Control);
    // The control being served a key now, or the focused one.
    static TWinControl* KeyTarget();
    // Whether Control was served the key being delivered already; Result is its answer then.
    static bool KeyServed(TWinControl* Control, LRESULT& Result);
    static void KeyServedBy(TWinControl* Control, LRESULT Result);
    // Control changed its Cursor: shown at once when the mouse is over it.
    static void CursorChanged(TControl* Control);
    // Drops every pointer the input state holds to Control.
    static void ControlGone(TControl* Control);
    // Control was hidden: a hint of it or of a control inside it goes away.
    static void ControlHidden(TControl* Control);
    // Hides the tool tip shown and stops the wait for one.
    static void CancelHint();
    static void FacadeGone(TApplication* Facade);
    // Connects the layer to Qt's focus changes; once, from Initialize.
    static void Start();
};

// Runs Handler; an exception from it goes to Source's facade (or the
// current one) and is handled there.
void Guarded(const TComponent* Source, const std::function<void()>& Handler);

// Handle registry (user-interface thread).
HWND RegisterWindow(TWinControl* Control);
void UnregisterWindow(HWND Wnd);

// Queue of the user-interface thread.
bool RunOneQueued(TApplication* Stepping);
bool AnyQueued();
// Processes Qt's pending events without waiting, or waits for the next one.
void ProcessQtEvents(bool Wait);
// The same without waiting, leaving user input queued.
void ProcessQtEventsWithoutInput();
// Steps of the loop that are the layer's own: the queue is theirs to run.
struct TLayerStep {
    TLayerStep();
    ~TLayerStep();
};
void StartLoop();
void StopLoop();
bool LoopRunning();
bool IsUIThread();
void WakeLoop();
// Arms the Qt timer that wakes the loop when the real clock's next timer is due.
void ArmClockTimer(uint64_t DelayMs);

// The facade stack of running handlers.
struct TCurrentFacade {
    explicit TCurrentFacade(TApplication* Facade);
    ~TCurrentFacade();
    TApplication* Previous;
};

TApplication* CurrentFacade();

// The arrow of a combo's or a spin button's face, centred in Rect.
void DrawArrowGlyph(TCanvas* Canvas, const TRect& Rect, bool Down, bool Enabled);

// The window a control drops down (a combo box's list, a picker's calendar):
// a frameless window of its own over the others that never takes the focus
// from its control.
class TDropDownWindow : public TCustomControl {
public:
    TDropDownWindow() : TCustomControl(nullptr) { SetColor(clWindow); }
    // Hides the window and frees it from the queue: it may be serving its own click.
    void Dismiss();
    void Dispatch(TMessage& Message) override;

protected:
    bool IsTopLevelWindow() const override { return true; }
    void CreateWnd() override;
};

}  // namespace qnui
