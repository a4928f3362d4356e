// The frame of windowed controls: the client area inside the window
// rectangle (WM_NCCALCSIZE), its painting (WM_NCPAINT), the position
// notifications, redrawing, the wheel and the fixed metrics.
#include "ui/WindowApi.h"

#include <QWheelEvent>

#include <algorithm>

#include "ui/CanvasInternal.h"
#include "ui/Forms.h"
#include "ui/Graphics.h"
#include "ui/UIInternal.h"

namespace qnui {

namespace {

// Keeps the client area of windowed controls inside their window rectangle, and handles their
// frame painting, moves and wheel input. A move goes through MoveWindow, which sends
// WM_WINDOWPOSCHANGING and sets the bounds; BoundsChanged then places the widget, computes the
// frame and sends WM_WINDOWPOSCHANGED, which the default handler answers by laying out the
// children. The client rectangle is stored in the control, measured from the window's corner, and
// painting, widget placement and client sizes read it through GetClientInWindow. Deferred
// placement runs a batch of such moves while the parents' painting is held.
TRect Clamped(const TRect& Inner, int32_t Width, int32_t Height) {
    TRect r = Inner;
    r.Left = std::clamp(r.Left, 0, Width);
    r.Top = std::clamp(r.Top, 0, Height);
    r.Right = std::clamp(r.Right, r.Left, Width);
    r.Bottom = std::clamp(r.Bottom, r.Top, Height);
    return r;
}

// The room the bevel takes on each edge.
int32_t BevelSize(const TWinControl* Control) {
    if (Control->BevelKind == bkNone) return 0;
    int32_t size = 0;
    if (Control->BevelInner != bvNone) size += Control->BevelWidth;
    if (Control->BevelOuter != bvNone) size += Control->BevelWidth;
    return size;
}

// The bevel comes off the edges named in BevelEdges, BorderWidth off all four, then each shown bar
// takes its room. With a bevel of width 1 on both rings, all edges set, BorderWidth 3 and a
// vertical bar of 17, a window 200 wide keeps 200 - 5 - 5 - 17 = 173. The max keeps a bar from
// pushing an edge past the opposite one.
void DefaultCalcSize(TWinControl* Control, TRect& R) {
    const int32_t bevel = BevelSize(Control);
    if (Control->BevelEdges & beLeft) R.Left += bevel;
    if (Control->BevelEdges & beTop) R.Top += bevel;
    if (Control->BevelEdges & beRight) R.Right -= bevel;
    if (Control->BevelEdges & beBottom) R.Bottom -= bevel;
    R.Left += Control->BorderWidth;
    R.Top += Control->BorderWidth;
    R.Right -= Control->BorderWidth;
    R.Bottom -= Control->BorderWidth;
    if (TWindowFrames::Bar(Control, SB_VERT).Shown) R.Right = std::max(R.Left, R.Right - GetSystemMetrics(SM_CXVSCROLL));
    if (TWindowFrames::Bar(Control, SB_HORZ).Shown) R.Bottom = std::max(R.Top, R.Bottom - GetSystemMetrics(SM_CYHSCROLL));
}

// Gives the edge bits of one ring, so that the caller can combine the inner and outer ring with a
// bitwise or. A cut that is neither lowered nor raised adds no bits.
uint32_t BevelEdgeStyle(TBevelCut Cut, bool Inner) {
    switch (Cut) {
        case bvLowered: return Inner ? BDR_SUNKENINNER : BDR_SUNKENOUTER;
        case bvRaised: return Inner ? BDR_RAISEDINNER : BDR_RAISEDOUTER;
        default: return 0;
    }
}

// The bevel's rings, then the rest of the frame in the control's colour;
// the scroll bars' room (and the corner between two bars, in the face
// colour) is left to them.
void DefaultNCPaint(TWinControl* Control, TCanvas& Canvas) {
    const TRect client = Control->GetClientInWindow();
    // The client area grown by the shown bars; what lies outside it is the bevel and border.
    TRect bars = client;
    const bool vert = TWindowFrames::Bar(Control, SB_VERT).Shown;
    const bool horz = TWindowFrames::Bar(Control, SB_HORZ).Shown;
    if (vert) bars.Right += GetSystemMetrics(SM_CXVSCROLL);
    if (horz) bars.Bottom += GetSystemMetrics(SM_CYHSCROLL);
    // This comes before the early return below, so the corner is filled even for a control with no
    // bevel or border.
    if (vert && horz) {
        Canvas.Brush.Color = clBtnFace;
        Canvas.Brush.Style = bsSolid;
        Canvas.FillRect({client.Right, client.Bottom, bars.Right, bars.Bottom});
    }
    if (Control->BevelKind == bkNone && Control->BorderWidth == 0) return;
    const TSavedDC saved(Canvas);
    // Keeps the final fill, which covers the whole rectangle inside the bevel, off the client area
    // and the scroll bars.
    Canvas.ExcludeClipRect(bars.Left, bars.Top, bars.Right, bars.Bottom);
    TRect whole{0, 0, Control->GetWidth(), Control->GetHeight()};
    if (Control->BevelKind != bkNone) {
        const uint32_t edge = BevelEdgeStyle(Control->BevelInner, true) | BevelEdgeStyle(Control->BevelOuter, false);
        uint32_t flags = (Control->BevelEdges & 0x0F) | BF_ADJUST;  // beLeft.. match BF_LEFT, BF_TOP, BF_RIGHT, BF_BOTTOM
        if (Control->BevelKind == bkFlat) flags |= BF_FLAT;
        // BF_ADJUST makes DrawEdge shrink the rectangle by the rings it drew, so the clip and fill
        // below start inside the bevel and leave it intact.
        DrawEdge(&Canvas, whole, edge, flags);
    }
    Canvas.IntersectClipRect(whole.Left, whole.Top, whole.Right, whole.Bottom);
    Canvas.Brush.Color = Control->GetColor();
    Canvas.Brush.Style = bsSolid;
    Canvas.FillRect(whole);
}

uint32_t ShiftOfKeyState(uint32_t Keys) {
    uint32_t shift = 0;
    if (Keys & MK_SHIFT) shift |= ssShift;
    if (Keys & MK_CONTROL) shift |= ssCtrl;
    if (Keys & MK_LBUTTON) shift |= ssLeft;
    if (Keys & MK_RBUTTON) shift |= ssRight;
    if (Keys & MK_MBUTTON) shift |= ssMiddle;
    return shift;
}

}  // namespace

void TWindowFrames::LayOutChildren(TWinControl* Control) {
    Control->ApplyAnchors();
    Control->AlignControls();
}

// Left and Top count from the parent's client corner, but a Qt child widget is placed from its
// parent widget's corner, so the client offset is added: Left 10 in a parent whose client area
// starts at 2 puts the widget at 12. A control without a widget is left alone.
void TWindowFrames::PlaceWidget(TWinControl* Control) {
    QWidget* widget = Control->Widget();
    if (!widget) return;
    QPoint origin;
    if (TWinControl* parent = Control->GetParent()) {
        const TRect client = parent->GetClientInWindow();
        origin = QPoint(client.Left, client.Top);
    }
    widget->setGeometry(Control->GetLeft() + origin.x(), Control->GetTop() + origin.y(), Control->GetWidth(),
                        Control->GetHeight());
}

void TWindowFrames::WindowMade(TWinControl* Control) {
    RecalcFrame(Control, true);
    // RecalcFrame returns early when the client area comes out unchanged, as for a control without
    // a frame, so the bars are placed here in any case.
    PlaceScrollBars(Control);
}

// Asks for the client area through WM_NCCALCSIZE, stores it and answers whether it changed. LayOut
// is false when called from BoundsChanged, because the WM_WINDOWPOSCHANGED sent there lays out the
// children afterwards.
bool TWindowFrames::RecalcFrame(TWinControl* Control, bool LayOut) {
    const TRect before = Control->GetClientInWindow();
    NCCALCSIZE_PARAMS params;
    const TRect window = Control->GetBoundsRect();
    params.rgrc[0] = window;
    params.rgrc[1] = window;
    params.rgrc[2] = before;
    Control->Perform(WM_NCCALCSIZE, 1, reinterpret_cast<LPARAM>(&params));
    const TRect& r = params.rgrc[0];
    // The answer is in the parent's coordinates and is stored from the window's own corner: a
    // window at 50 with an answer of 52 gives 2. Clamping holds whatever a handler returns inside
    // the window, with right and bottom never before left and top.
    Control->FClientInWindow = Clamped({r.Left - window.Left, r.Top - window.Top, r.Right - window.Left,
                                        r.Bottom - window.Top},
                                       Control->GetWidth(), Control->GetHeight());
    // From here on GetClientInWindow answers the stored rectangle instead of the whole window.
    Control->FFrameKnown = true;
    const TRect after = Control->FClientInWindow;
    if (after == before) return false;
    // When the client corner moves, the child widgets must follow it although their own Left and
    // Top have not changed.
    if (after.Left != before.Left || after.Top != before.Top)
        for (int32_t i = 0; i < Control->GetControlCount(); ++i)
            if (auto* win = dynamic_cast<TWinControl*>(Control->GetControl(i))) PlaceWidget(win);
    PlaceScrollBars(Control);
    // A client area that only shifted needs no new layout, since children are laid out by its
    // size.
    if (LayOut && (after.Width() != before.Width() || after.Height() != before.Height())) LayOutChildren(Control);
    Control->Invalidate();
    return true;
}

void TWindowFrames::BoundsChanged(TWinControl* Control) {
    PlaceWidget(Control);
    // The frame must match the new size before WM_WINDOWPOSCHANGED goes out, or the layout it
    // starts would use the old client area.
    RecalcFrame(Control, false);
    PlaceScrollBars(Control);
    // During MoveWindow, FPosFlags holds the flags of that move; zero means the bounds changed
    // some other way, and the default flags are reported.
    WINDOWPOS pos{Control->FHandle, nullptr, Control->GetLeft(), Control->GetTop(), Control->GetWidth(),
                  Control->GetHeight(), Control->FPosFlags ? Control->FPosFlags : SWP_NOZORDER | SWP_NOACTIVATE};
    Control->Perform(WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
}

void TWindowFrames::MoveWindow(TWinControl* Control, int32_t X, int32_t Y, int32_t CX, int32_t CY, uint32_t Flags) {
    WINDOWPOS pos{Control->FHandle, nullptr, X, Y, CX, CY, Flags};
    const bool unchanged = X == Control->GetLeft() && Y == Control->GetTop() && CX == Control->GetWidth() &&
                           CY == Control->GetHeight();
    // Equal bounds end the call before any message is sent, unless the caller wants the frame
    // computed again.
    if (unchanged && !(Flags & SWP_FRAMECHANGED)) return;
    Control->Perform(WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&pos));
    // Read from pos after the message, so flags added by a handler count too, and the current
    // place or size replaces whatever the handler wrote.
    if (pos.flags & SWP_NOMOVE) pos.x = Control->GetLeft(), pos.y = Control->GetTop();
    if (pos.flags & SWP_NOSIZE) pos.cx = Control->GetWidth(), pos.cy = Control->GetHeight();
    const uint32_t outer = Control->FPosFlags;
    // SWP_NOZORDER keeps the value nonzero, which is how BoundsChanged recognises a move in
    // progress. A handler may move the same control again, so the restorer puts the outer move's
    // flags back.
    Control->FPosFlags = pos.flags | SWP_NOZORDER;
    struct TRestore {
        TWinControl* C;
        uint32_t Flags;
        ~TRestore() { C->FPosFlags = Flags; }
    } restore{Control, outer};
    const TRect before = Control->GetBoundsRect();
    // Names the base class because TWinControl::SetBounds calls MoveWindow, and the two would call
    // each other without end.
    Control->TControl::SetBounds(pos.x, pos.y, pos.cx, pos.cy);
    if (Control->GetBoundsRect() != before) return;  // BoundsChanged sent WM_WINDOWPOSCHANGED
    // The bounds stayed the same here, so the frame has not been computed by BoundsChanged and is
    // done now.
    if (Flags & SWP_FRAMECHANGED) {
        RecalcFrame(Control, true);
        Control->Invalidate();
    }
    WINDOWPOS done{Control->FHandle, nullptr, Control->GetLeft(), Control->GetTop(), Control->GetWidth(),
                   Control->GetHeight(), pos.flags};
    Control->Perform(WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&done));
}

void TWindowFrames::PaintFrame(TWinControl* Control, TCanvas& Canvas) {
    const TRect client = Control->GetClientInWindow();
    // A client area as large as the window leaves no frame, so no WM_NCPAINT is sent.
    if (client == TRect{0, 0, Control->GetWidth(), Control->GetHeight()}) return;
    const TSavedDC saved(Canvas);
    Canvas.IntersectClipRect(0, 0, Control->GetWidth(), Control->GetHeight());
    // With the client area cut out of the clip, a WM_NCPAINT handler may fill the whole window
    // rectangle without covering the content.
    Canvas.ExcludeClipRect(client.Left, client.Top, client.Right, client.Bottom);
    Control->Perform(WM_NCPAINT, reinterpret_cast<WPARAM>(&Canvas), 0);
}

bool TWindowFrames::DefaultHandler(TWinControl* Control, TMessage& Message) {
    switch (Message.Msg) {
        case WM_NCCALCSIZE:
            if (Message.LParam) DefaultCalcSize(Control, reinterpret_cast<NCCALCSIZE_PARAMS*>(Message.LParam)->rgrc[0]);
            return true;
        case WM_NCPAINT:
            if (Message.WParam) DefaultNCPaint(Control, *reinterpret_cast<TCanvas*>(Message.WParam));
            return true;
        case WM_WINDOWPOSCHANGING:
            // Constraints are applied to the proposed size in place, where MoveWindow reads it
            // back. With SWP_NOSIZE they are skipped, since the current size is kept.
            if (auto* pos = reinterpret_cast<WINDOWPOS*>(Message.LParam); pos && !(pos->flags & SWP_NOSIZE))
                Control->ApplyConstraints(pos->cx, pos->cy);
            return true;
        case WM_WINDOWPOSCHANGED:
            LayOutChildren(Control);
            return true;
        case WM_MOUSEWHEEL: {
            const uint32_t shift = ShiftOfKeyState(LOWORD(Message.WParam));
            // The signed 16-bit casts bring back the sign lost in packing: a delta of -120 travels
            // as 65416. Screen coordinates need the same, as they are negative left of or above
            // the primary screen.
            const int32_t delta = static_cast<int16_t>(HIWORD(Message.WParam));
            const TPoint at{static_cast<int16_t>(LOWORD(static_cast<uintptr_t>(Message.LParam))),
                            static_cast<int16_t>(HIWORD(static_cast<uintptr_t>(Message.LParam)))};
            // An unhandled turn goes to the parent as the same message, climbing until a control
            // takes it or there is no parent left; the answer comes back down through Result.
            if (Control->DoMouseWheel(shift, delta, at)) Message.Result = 1;
            else if (TWinControl* parent = Control->GetParent())
                Message.Result = parent->Perform(WM_MOUSEWHEEL, Message.WParam, Message.LParam);
            return true;
        }
        default: return false;
    }
}

bool TWindowFrames::WheelEvent(TLayerWidget* Widget, QEvent* Event) {
    // Accepting the event keeps Qt from offering it to the parent widget as well; WM_MOUSEWHEEL
    // does its own climbing through the parents.
    Event->accept();
    TWinControl* control = Widget->Control;
    if (!control || !Widget->isEnabled()) return true;
    auto* wheel = static_cast<QWheelEvent*>(Event);
    const QPoint angle = wheel->angleDelta();
    // Sideways movement is used only when there is no vertical one. The clamp fits the delta into
    // the signed 16 bits of the high word: 40000 goes as 32767 instead of wrapping to a negative
    // number.
    const int delta = std::clamp(angle.y() != 0 ? angle.y() : angle.x(), -32768, 32767);
    uint32_t keys = 0;
    if (wheel->modifiers() & Qt::ShiftModifier) keys |= MK_SHIFT;
    if (wheel->modifiers() & Qt::ControlModifier) keys |= MK_CONTROL;
    if (wheel->buttons() & Qt::LeftButton) keys |= MK_LBUTTON;
    if (wheel->buttons() & Qt::RightButton) keys |= MK_RBUTTON;
    if (wheel->buttons() & Qt::MiddleButton) keys |= MK_MBUTTON;
    const QPoint global = wheel->globalPosition().toPoint();
    // Each coordinate is cut to 16 bits before packing, otherwise the sign bits of a negative x
    // would overwrite y: -5 becomes 0xFFFB in the low word only.
    const LPARAM at = static_cast<LPARAM>(static_cast<uint16_t>(global.x()) |
                                          (static_cast<uint32_t>(static_cast<uint16_t>(global.y())) << 16));
    Guarded(control, [&] {
        control->Perform(WM_MOUSEWHEEL, MAKEWPARAM(static_cast<uint16_t>(keys), static_cast<uint16_t>(delta)), at);
    });
    return true;
}

}  // namespace qnui

using namespace qnui;

// ---- the control's side -------------------------------------------------------

bool TControl::DoMouseWheel(uint32_t Shift, int32_t WheelDelta, TPoint MousePos) {
    bool handled = false;
    if (OnMouseWheel) OnMouseWheel(this, Shift, WheelDelta, MousePos, handled);
    return handled;
}

TRect TWinControl::GetClientInWindow() const {
    // Until the first RecalcFrame the whole window counts as client area.
    if (!FFrameKnown) return {0, 0, FWidth, FHeight};
    return FClientInWindow;
}

TRect TWinControl::GetClientRect() const {
    const TRect client = GetClientInWindow();
    return {0, 0, client.Width(), client.Height()};
}

int32_t TWinControl::GetClientWidth() const { return GetClientInWindow().Width(); }
int32_t TWinControl::GetClientHeight() const { return GetClientInWindow().Height(); }

void TWinControl::SetClientSize(int32_t AWidth, int32_t AHeight) {
    // Adds the present frame, window size less client size, to the wanted client size: a window
    // 200 wide with a client width of 179 has 21 of frame, so asking for 300 sets 321.
    SetBounds(FLeft, FTop, AWidth + FWidth - GetClientWidth(), AHeight + FHeight - GetClientHeight());
}

void TWinControl::SetBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight) {
    TWindowFrames::MoveWindow(this, ALeft, ATop, AWidth, AHeight, SWP_NOZORDER | SWP_NOACTIVATE);
}

// ---- window calls ---------------------------------------------------------------

bool SetWindowPos(HWND Wnd, HWND, int32_t X, int32_t Y, int32_t CX, int32_t CY, uint32_t Flags) {
    TWinControl* control = FindControl(Wnd);
    if (!control) return false;
    TWindowFrames::MoveWindow(control, X, Y, CX, CY, Flags);
    return true;
}

bool GetWindowRect(HWND Wnd, TRect& Rect) {
    TWinControl* control = FindControl(Wnd);
    if (!control) return false;
    const TRect client = control->GetClientInWindow();
    // ClientToScreen counts from the client corner, so stepping back by the client offset gives
    // the window's corner.
    const TPoint origin = control->ClientToScreen({-client.Left, -client.Top});
    Rect = {origin.X, origin.Y, origin.X + control->GetWidth(), origin.Y + control->GetHeight()};
    return true;
}

bool GetClientRect(HWND Wnd, TRect& Rect) {
    TWinControl* control = FindControl(Wnd);
    if (!control) return false;
    Rect = control->GetClientRect();
    return true;
}

namespace {

void Redraw(TWinControl* Control, uint32_t Flags) {
    // Painting at once takes the place of invalidating, so a control gets one or the other.
    // Windowed children then get the same flags, each parent before its children.
    if (Flags & RDW_UPDATENOW) Control->RedrawWindow();
    else if (Flags & (RDW_INVALIDATE | RDW_FRAME)) Control->Invalidate();
    if (!(Flags & RDW_ALLCHILDREN)) return;
    for (int32_t i = 0; i < Control->GetControlCount(); ++i)
        if (auto* win = dynamic_cast<TWinControl*>(Control->GetControl(i))) Redraw(win, Flags);
}

}  // namespace

bool RedrawWindow(HWND Wnd, const TRect*, void*, uint32_t Flags) {
    TWinControl* control = FindControl(Wnd);
    if (!control) return false;
    Redraw(control, Flags);
    return true;
}

// ---- deferred placement ----------------------------------------------------------

struct TDeferredPositions {
    // Kept in the order of the calls and applied in that order, so of two placements for one
    // window the later one has the last word.
    std::vector<WINDOWPOS> Items;
};

namespace {

std::shared_ptr<TDeferRecorder> GDeferRecorder;

}  // namespace

void SetDeferRecorder(std::shared_ptr<TDeferRecorder> Recorder) { GDeferRecorder = std::move(Recorder); }

HDWP BeginDeferWindowPos(int32_t NumWindows) {
    if (NumWindows < 0) return nullptr;
    auto* batch = new TDeferredPositions;
    // The count only reserves room; the batch may end up with more or fewer placements.
    batch->Items.reserve(static_cast<size_t>(NumWindows));
    return batch;
}

HDWP DeferWindowPos(HDWP WinPosInfo, HWND Wnd, HWND InsertAfter, int32_t X, int32_t Y, int32_t CX, int32_t CY,
                    uint32_t Flags) {
    if (!WinPosInfo) return nullptr;
    if (!FindControl(Wnd)) {
        // The batch is gone after this, so callers must go on with the returned value and not
        // their old pointer.
        delete WinPosInfo;
        return nullptr;
    }
    WinPosInfo->Items.push_back({Wnd, InsertAfter, X, Y, CX, CY, Flags});
    return WinPosInfo;
}

bool EndDeferWindowPos(HDWP WinPosInfo) {
    if (!WinPosInfo) return false;
    // Takes ownership at once, so the batch is freed on each way out, an exception from a handler
    // included. The caller's pointer is dead after the call.
    const std::unique_ptr<TDeferredPositions> batch(WinPosInfo);
    // Parents whose painting this batch holds (those not held already), and
    // those to repaint once at the end; by handle, since a placement's
    // notification may free a window.
    std::vector<HWND> held, repaint;
    bool redraw = false;
    for (const WINDOWPOS& pos : batch->Items) {
        TWinControl* control = FindControl(pos.hwnd);
        TWinControl* parent = control ? control->GetParent() : nullptr;
        // A window without a parent has no painting to hold, but it is still placed below.
        if (!parent) continue;
        const HWND handle = parent->GetHandle();
        if (!(pos.flags & SWP_NOREDRAW)) {
            redraw = true;
            if (std::find(repaint.begin(), repaint.end(), handle) == repaint.end()) repaint.push_back(handle);
        }
        // A parent suspended earlier by someone else is not listed, because resuming it here would
        // end that suspension too soon.
        if (!parent->GetRedrawSuspended() && std::find(held.begin(), held.end(), handle) == held.end()) {
            held.push_back(handle);
            parent->Perform(WM_SETREDRAW, 0, 0);
        }
    }
    struct TResume {
        std::vector<HWND>& Held;
        ~TResume() {
            for (HWND h : Held)
                if (TWinControl* c = FindControl(h)) c->Perform(WM_SETREDRAW, 1, 0);
        }
    };
    {
        // The block ends before the repaints, so the parents accept painting again when they are
        // invalidated. The destructor also resumes them if a placement throws.
        TResume resume{held};
        for (const WINDOWPOS& pos : batch->Items)
            if (TWinControl* control = FindControl(pos.hwnd))
                TWindowFrames::MoveWindow(control, pos.x, pos.y, pos.cx, pos.cy, pos.flags);
    }
    int32_t repaints = 0;
    if (redraw)
        for (HWND h : repaint)
            if (TWinControl* c = FindControl(h)) {
                Redraw(c, RDW_INVALIDATE | RDW_ALLCHILDREN);
                ++repaints;
            }
    if (GDeferRecorder) {
        // Records the placements as they were asked for, not the bounds that handlers or
        // constraints settled on.
        GDeferRecorder->Batches.push_back(batch->Items);
        GDeferRecorder->Repaints += repaints;
    }
    return true;
}

// ---- metrics ----------------------------------------------------------------------

int32_t GetSystemMetrics(int32_t Index) {
    // The classic metrics at 96 pixels per inch.
    int32_t value = 0;
    switch (Index) {
        case SM_CXVSCROLL: case SM_CYHSCROLL: case SM_CYVSCROLL: case SM_CXHSCROLL: value = 17; break;
        case SM_CXBORDER: case SM_CYBORDER: value = 1; break;
        case SM_CXEDGE: case SM_CYEDGE: value = 2; break;
        case SM_CXSMSIZE: case SM_CYSMSIZE: value = 18; break;
        default: return 0;
    }
    // Scales from 96 pixels per inch: a scroll bar of 17 becomes 34 at 192.
    return MulDiv(value, Screen()->PixelsPerInch, 96);
}

bool SystemParametersInfo(uint32_t Action, uint32_t, void* Param, uint32_t) {
    if (Action != SPI_GETWHEELSCROLLLINES || !Param) return false;
    *static_cast<uint32_t*>(Param) = 3;
    return true;
}
