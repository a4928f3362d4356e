// A window's own scroll bars over Qt's QScrollBar: the layer keeps range,
// page and position as the window calls set them, and turns what the user
// does on a bar into WM_HSCROLL and WM_VSCROLL. The bar never moves by
// itself: the window's handler sets the new position.
#include "ui/ScrollBars.h"
#include "ui/Grab.h"

#include <QMouseEvent>
#include <QPointer>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QWheelEvent>

#include <algorithm>

#include "ui/Forms.h"
#include "ui/UIInternal.h"

namespace qnui {

namespace {

// The highest position at which a full page still ends at nMax. For a range of 0 to 99 and a page
// of 10 it is 99 - 9 = 90. Pages of 0 and 1 both give nMax, and the result never drops below nMin,
// so it can serve as the upper bound of a clamp. The sum runs in 64 bits because nPage is unsigned
// and may exceed an int32_t.
int32_t MaxPosition(const SCROLLINFO& Info) {
    const int64_t page = Info.nPage > 0 ? static_cast<int64_t>(Info.nPage) - 1 : 0;
    return static_cast<int32_t>(std::max<int64_t>(Info.nMin, Info.nMax - page));
}

// Both ends of the range count, so 0 to 99 spans 100 positions: a page of 99 leaves something to
// scroll, a page of 100 does not. A range of a single position is never scrollable, whatever the
// page.
bool Scrollable(const SCROLLINFO& Info) {
    const int64_t span = static_cast<int64_t>(Info.nMax) - Info.nMin + 1;
    return Info.nMax > Info.nMin && span > static_cast<int64_t>(Info.nPage);
}

// The message carries only the low 16 bits of the position: 70000 arrives as 4464. Handlers that
// need the whole value ask for SIF_TRACKPOS, so the caller stores TrackPos before it calls this.
void Notify(TWinControl* Control, int32_t Bar, uint16_t Code, int32_t Pos) {
    const uint32_t msg = Bar == SB_VERT ? WM_VSCROLL : WM_HSCROLL;
    Guarded(Control, [&] { Control->Perform(msg, MAKEWPARAM(Code, static_cast<uint16_t>(Pos)), 0); });
}

// The Qt bar of one of a window's bars.
class TLayerScrollBar : public QScrollBar {
public:
    TLayerScrollBar(TLayerWidget* Owner, int32_t ABar)
        : QScrollBar(ABar == SB_VERT ? Qt::Vertical : Qt::Horizontal, Owner), Bar(ABar) {
        setFocusPolicy(Qt::NoFocus);
        // Qt emits actionTriggered after it has moved sliderPosition but before the value follows,
        // which lets Acted put the thumb back before the move counts.
        connect(this, &QAbstractSlider::actionTriggered, this, [this](int Action) { Acted(Action); });
        connect(this, &QAbstractSlider::sliderReleased, this, [this] { Released(); });
    }
    int32_t Bar;
    // Events of this bar under way: while one runs, the bar may not be
    // freed (Qt goes on with it after the window's handler returns).
    int32_t Busy = 0;

protected:
    bool event(QEvent* Event) override {
        // The deferred delete frees this object inside the base call, so it must not be counted:
        // the decrement afterwards would write into freed memory.
        if (Event->type() == QEvent::DeferredDelete) return QScrollBar::event(Event);
        ++Busy;
        // Lowers the count on every way out, exceptions included. It refers to a member of the
        // bar, so the bar has to outlive the event; ReleaseScrollBars sees to that by looking at
        // Busy.
        struct TDone {
            int32_t& B;
            ~TDone() { --B; }
        } done{Busy};
        return QScrollBar::event(Event);
    }
    void mousePressEvent(QMouseEvent* Event) override {
        // Set before the base call, which may already send scroll messages for the press and run
        // the window's handler.
        Pressed = true;
        QScrollBar::mousePressEvent(Event);
    }
    void mouseReleaseEvent(QMouseEvent* Event) override {
        QScrollBar::mouseReleaseEvent(Event);
        // The base call comes first because it emits sliderReleased, so SB_THUMBPOSITION reaches
        // the window before SB_ENDSCROLL. A handler may have let the bar go meanwhile, hence the
        // fresh look at Control() here.
        if (!Pressed) return;
        Pressed = false;
        if (TWinControl* control = Control()) Notify(control, Bar, SB_ENDSCROLL, 0);
    }
    void wheelEvent(QWheelEvent* Event) override {
        // The wheel over a bar is the window's.
        if (auto* window = static_cast<TLayerWidget*>(parentWidget())) TWindowFrames::WheelEvent(window, Event);
    }

private:
    // Null once the window let the bar go.
    TWinControl* Control() const {
        auto* window = static_cast<TLayerWidget*>(parentWidget());
        return window ? window->Control : nullptr;
    }

    // Turns a Qt slider action into a scroll code. Steps and jumps report the code alone and leave
    // the new position to the window; a drag reports the position under the thumb.
    void Acted(int Action) {
        TWinControl* control = Control();
        if (!control) return;
        TScrollBarState& state = TWindowFrames::Bar(control, Bar);
        uint16_t code = 0;
        switch (Action) {
            case SliderSingleStepAdd: code = SB_LINEDOWN; break;
            case SliderSingleStepSub: code = SB_LINEUP; break;
            case SliderPageStepAdd: code = SB_PAGEDOWN; break;
            case SliderPageStepSub: code = SB_PAGEUP; break;
            case SliderToMinimum: code = SB_TOP; break;
            case SliderToMaximum: code = SB_BOTTOM; break;
            case SliderMove:
                // Tracking keeps PlaceScrollBars from pulling the thumb out of the user's hand
                // while the handler updates the bar. The thumb is not put back here, as it has to
                // follow the mouse.
                state.Tracking = true;
                state.TrackPos = sliderPosition();
                Notify(control, Bar, SB_THUMBTRACK, state.TrackPos);
                return;
            default: return;
        }
        // Qt moved the thumb already; it goes back until the window says where.
        setSliderPosition(state.Info.nPos);
        // Comes last, since the handler may set a new position or free the window. Qt takes the
        // value from sliderPosition once the signal returns, so a position set by the handler
        // stays and an ignored message leaves the old one.
        Notify(control, Bar, code, 0);
    }

    void Released() {
        TWinControl* control = Control();
        if (!control) return;
        TScrollBarState& state = TWindowFrames::Bar(control, Bar);
        // A release without a drag step before it has no drop point to report.
        if (!state.Tracking) return;
        // Still tracking while the window hears of it: SIF_TRACKPOS answers the drop point.
        const QPointer<QScrollBar> self(this);
        // The handler may destroy the window and this bar with it, so the state is looked up anew
        // afterwards and the reference from above is not used again.
        Notify(control, Bar, SB_THUMBPOSITION, state.TrackPos);
        if (!self) return;  // the window went with the message
        if (TWinControl* again = Control()) TWindowFrames::Bar(again, Bar).Tracking = false;
        // Where the window left the position after the drag.
        if (TWinControl* again = Control()) {
            const TScrollBarState& now = TWindowFrames::Bar(again, Bar);
            // PlaceScrollBars left the value alone during the drag, so a position that the window
            // limited or refused shows on the bar only from here.
            if (value() != now.Info.nPos) setValue(now.Info.nPos);
        }
    }

    bool Pressed = false;
};

}  // namespace

// Cuts a widget that is going away from its bars. An idle bar remains its child and is deleted
// with it by Qt; a bar with an event under way must outlive the widget.
void TWindowFrames::ReleaseScrollBars(TLayerWidget* Widget) {
    for (QScrollBar*& qt : Widget->ScrollBars) {
        auto* bar = static_cast<TLayerScrollBar*>(qt);
        qt = nullptr;
        if (!bar || bar->Busy == 0) continue;  // goes with the window
        // A handler of this bar's own event freed the window: the bar leaves
        // it and goes once its event is over.
        bar->setParent(nullptr);
        // Without a parent, Control() gives null, so the rest of the running event sends nothing
        // more to the window.
        bar->deleteLater();
    }
}

// Brings the Qt bars in line with the stored state. Before the widget exists it does nothing and
// the state waits. A bar is created when first shown and afterwards only hidden, so it can be used
// again.
void TWindowFrames::PlaceScrollBars(TWinControl* Control) {
    auto* widget = static_cast<TLayerWidget*>(Control->Widget());
    if (!widget) return;
    const TRect client = Control->GetClientInWindow();
    for (int32_t bar : {SB_HORZ, SB_VERT}) {
        const TScrollBarState& state = Bar(Control, bar);
        QScrollBar*& qt = widget->ScrollBars[bar];
        if (!state.Shown) {
            if (qt) qt->hide();
            continue;
        }
        if (!qt) qt = new TLayerScrollBar(widget, bar);
        // The bars lie just outside the client rectangle, the vertical one starting at its right
        // edge. The client area must therefore have made room already, which is why SetInfo and
        // ShowBar call RecalcFrame before this.
        if (bar == SB_VERT) qt->setGeometry(client.Right, client.Top, GetSystemMetrics(SM_CXVSCROLL), client.Height());
        else qt->setGeometry(client.Left, client.Bottom, client.Width(), GetSystemMetrics(SM_CYHSCROLL));
        // Range and value are set here for the window, not by the user, so the bar's signals stay
        // silent meanwhile.
        const QSignalBlocker quiet(qt);
        qt->setRange(state.Info.nMin, MaxPosition(state.Info));
        // nPage is unsigned, Qt takes an int: larger pages are capped instead of turning negative.
        qt->setPageStep(static_cast<int>(std::min<uint32_t>(state.Info.nPage, INT32_MAX)));
        qt->setSingleStep(1);
        if (!state.Tracking) qt->setValue(state.Info.nPos);
        qt->setEnabled(state.Enabled);
        qt->show();
        qt->raise();
    }
}

}  // namespace qnui

using namespace qnui;

// ---- window calls ---------------------------------------------------------------

namespace {

// The window calls on the control itself, which keeps its bars' state
// whether or not its window exists yet.
int32_t SetInfo(TWinControl* control, int32_t Bar, const SCROLLINFO& Info, bool Redraw) {
    if (!control || (Bar != SB_HORZ && Bar != SB_VERT)) return 0;
    TScrollBarState& state = TWindowFrames::Bar(control, Bar);
    SCROLLINFO& s = state.Info;
    // Range and page are merged before the position, because the position's limit depends on both.
    // Fields outside the mask keep their stored values.
    if (Info.fMask & SIF_RANGE) {
        s.nMin = Info.nMin;
        // A reversed range collapses to the single position nMin, which keeps the bounds of the
        // clamp below in order.
        s.nMax = std::max(Info.nMin, Info.nMax);
    }
    if (Info.fMask & SIF_PAGE) s.nPage = Info.nPage;
    // Counted in 64 bits: the full int32_t range holds 2^32 positions, one more than a uint32_t
    // can express.
    const uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(s.nMax) - s.nMin) + 1;
    if (s.nPage > span) s.nPage = static_cast<uint32_t>(std::min<uint64_t>(span, UINT32_MAX));
    if (Info.fMask & SIF_POS) s.nPos = Info.nPos;
    // Runs even without SIF_POS, so a smaller range or larger page pulls the old position in. With
    // 0 to 99 and a page of 10, a position of 95 becomes 90.
    s.nPos = std::clamp(s.nPos, s.nMin, MaxPosition(s));
    state.Known = true;
    const bool wasShown = state.Shown;
    // A call that sets only the position does not touch visibility, so a bar hidden by ShowBar
    // stays hidden. With SIF_DISABLENOSCROLL a bar with nothing to scroll is shown disabled
    // instead of hidden.
    if (Info.fMask & (SIF_RANGE | SIF_PAGE | SIF_DISABLENOSCROLL)) {
        const bool scrollable = Scrollable(s);
        state.Enabled = scrollable;
        state.Shown = scrollable || (Info.fMask & SIF_DISABLENOSCROLL) != 0;
    }
    if (state.Shown != wasShown) TWindowFrames::RecalcFrame(control, true);
    TWindowFrames::PlaceScrollBars(control);
    if (Redraw && state.Shown != wasShown) control->Invalidate();
    // The position after clamping, which may differ from the one asked for.
    return s.nPos;
}

bool GetInfo(TWinControl* control, int32_t Bar, SCROLLINFO& Info) {
    if (!control || (Bar != SB_HORZ && Bar != SB_VERT)) return false;
    const TScrollBarState& state = TWindowFrames::Bar(control, Bar);
    // Fails until SetInfo or ShowBar has touched this bar. After that only the fields named in the
    // mask are written.
    if (!state.Known) return false;
    if (Info.fMask & SIF_RANGE) {
        Info.nMin = state.Info.nMin;
        Info.nMax = state.Info.nMax;
    }
    if (Info.fMask & SIF_PAGE) Info.nPage = state.Info.nPage;
    if (Info.fMask & SIF_POS) Info.nPos = state.Info.nPos;
    // Outside a drag the track position is simply the current position.
    if (Info.fMask & SIF_TRACKPOS) Info.nTrackPos = state.Tracking ? state.TrackPos : state.Info.nPos;
    return true;
}

bool ShowBar(TWinControl* control, int32_t Bar, bool Show) {
    if (!control || (Bar != SB_HORZ && Bar != SB_VERT && Bar != SB_BOTH)) return false;
    bool changed = false;
    // SB_BOTH handles the two bars in one go, and the changes are gathered so that the frame is
    // recalculated once. Range, position and Enabled stay as they were.
    for (int32_t b : {SB_HORZ, SB_VERT}) {
        if (Bar != SB_BOTH && Bar != b) continue;
        TScrollBarState& state = TWindowFrames::Bar(control, b);
        state.Known = true;
        changed |= state.Shown != Show;
        state.Shown = Show;
    }
    if (changed) TWindowFrames::RecalcFrame(control, true);
    TWindowFrames::PlaceScrollBars(control);
    return true;
}

}  // namespace

int32_t SetScrollInfo(HWND Wnd, int32_t Bar, const SCROLLINFO& Info, bool Redraw) {
    return SetInfo(FindControl(Wnd), Bar, Info, Redraw);
}

bool GetScrollInfo(HWND Wnd, int32_t Bar, SCROLLINFO& Info) { return GetInfo(FindControl(Wnd), Bar, Info); }

bool ShowScrollBar(HWND Wnd, int32_t Bar, bool Show) { return ShowBar(FindControl(Wnd), Bar, Show); }

TRect ScrollBarPartRect(TWinControl* Control, int32_t Bar, TScrollBarPart Part) {
    auto* widget = Control && (Bar == SB_HORZ || Bar == SB_VERT) ? static_cast<TLayerWidget*>(Control->Widget()) : nullptr;
    QScrollBar* qt = widget ? widget->ScrollBars[Bar] : nullptr;
    // A bar that was never created or is not visible gives an empty rectangle.
    if (!qt || !qt->isVisible()) return {};
    // The option is filled by hand from the bar's public getters, since QScrollBar's own
    // initStyleOption is protected. The style then computes the part just as for the bar on
    // screen.
    QStyleOptionSlider option;
    option.initFrom(qt);
    option.subControls = QStyle::SC_All;
    option.orientation = qt->orientation();
    option.minimum = qt->minimum();
    option.maximum = qt->maximum();
    option.sliderPosition = qt->sliderPosition();
    option.sliderValue = qt->value();
    option.singleStep = qt->singleStep();
    option.pageStep = qt->pageStep();
    option.upsideDown = false;
    if (option.orientation == Qt::Horizontal) option.state |= QStyle::State_Horizontal;
    QStyle::SubControl part = QStyle::SC_ScrollBarSlider;
    switch (Part) {
        case sbpLineUp: part = QStyle::SC_ScrollBarSubLine; break;
        case sbpLineDown: part = QStyle::SC_ScrollBarAddLine; break;
        case sbpPageUp: part = QStyle::SC_ScrollBarSubPage; break;
        case sbpPageDown: part = QStyle::SC_ScrollBarAddPage; break;
        // Any part not listed above yields the thumb.
        default: break;
    }
    const QRect r = qt->style()->subControlRect(QStyle::CC_ScrollBar, &option, part, qt).translated(qt->pos());
    // The translation turned the bar's coordinates into those of its parent widget. Right and
    // bottom are exclusive here, while QRect::right() names the last pixel: left 10 and width 5
    // give 15, not 14.
    return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

// ---- TControlScrollBar ----------------------------------------------------------

int32_t TControlScrollBar::ControlSize() const {
    return FKind == SB_HORZ ? FControl->GetClientWidth() : FControl->GetClientHeight();
}

// Tells whether the bar is needed, not whether it is on screen now. A range equal to the client
// size needs none, and the answer can change when the other bar takes or frees space.
bool TControlScrollBar::IsScrollBarVisible() const { return FVisible && FRange > ControlSize(); }

void TControlScrollBar::SetRange(int32_t Value) {
    // A range set from outside ends automatic scrolling, which would otherwise overwrite it at the
    // next recalculation. CalcAutoRange writes FRange directly.
    if (!FControl->FCalcRange) FControl->FAutoScroll = false;
    FRange = std::max(Value, 0);
    FControl->UpdateScrollBars();
}

void TControlScrollBar::SetVisible(bool Value) {
    FVisible = Value;
    FControl->UpdateScrollBars();
}

void TControlScrollBar::SetPosition(int32_t Value) {
    // With a range of 500 and a client size of 200 the position ends at 300. Without a visible bar
    // only 0 is allowed.
    const int32_t limit = IsScrollBarVisible() ? FRange - ControlSize() : 0;
    Value = std::clamp(Value, 0, std::max(limit, 0));
    if (Value == FPosition) return;
    // The content moves against the position: going from 0 to 40 shifts the children by -40.
    const int32_t delta = FPosition - Value;
    FPosition = Value;
    if (FKind == SB_HORZ) FControl->ScrollBy(delta, 0);
    else FControl->ScrollBy(0, delta);
    if (IsScrollBarVisible()) {
        SCROLLINFO info;
        info.fMask = SIF_POS;
        info.nPos = FPosition;
        SetInfo(FControl, FKind, info, true);
    }
}

// Carries range and position over to the window's bar and tells whether its visibility changed,
// which UpdateScrollBars uses to decide on another pass.
bool TControlScrollBar::Update() {
    const bool before = TWindowFrames::Bar(FControl, FKind).Shown;
    if (IsScrollBarVisible()) {
        SCROLLINFO info;
        info.fMask = SIF_RANGE | SIF_PAGE;
        info.nMin = 0;
        // With nMax at FRange - 1 the bar's last position equals the limit in SetPosition: for a
        // range of 500 and a client size of 200, 499 - 199 = 300.
        info.nMax = FRange - 1;
        info.nPage = static_cast<uint32_t>(ControlSize());
        SetInfo(FControl, FKind, info, true);
        // Clamps again, as the client may have grown. SetPosition returns early when nothing
        // changes and then does not tell the bar, so the position is sent once more below.
        SetPosition(FPosition);
        info.fMask = SIF_POS;
        info.nPos = FPosition;
        SetInfo(FControl, FKind, info, true);
    } else {
        // Scrolls the children back to their unscrolled places before the bar goes; otherwise they
        // would stay shifted with no bar to bring them back.
        SetPosition(0);
        ShowBar(FControl, FKind, false);
    }
    return TWindowFrames::Bar(FControl, FKind).Shown != before;
}

void TControlScrollBar::ScrollMessage(TMessage& Message) {
    const int32_t page = ControlSize();
    const int32_t pos16 = HIWORD(Message.WParam);
    // Past 16 bits the message's position is cut: the bar's track position holds it whole.
    auto thumb = [&] {
        if (FRange <= 0xFFFF) return pos16;
        SCROLLINFO info;
        info.fMask = SIF_TRACKPOS;
        return GetInfo(FControl, FKind, info) ? info.nTrackPos : pos16;
    };
    switch (LOWORD(Message.WParam)) {
        case SB_LINEUP: SetPosition(FPosition - Increment); break;
        case SB_LINEDOWN: SetPosition(FPosition + Increment); break;
        case SB_PAGEUP: SetPosition(FPosition - page); break;
        case SB_PAGEDOWN: SetPosition(FPosition + page); break;
        case SB_THUMBPOSITION: SetPosition(thumb()); break;
        case SB_THUMBTRACK:
            // Without Tracking the content stays put during the drag and moves once, at
            // SB_THUMBPOSITION.
            if (Tracking) SetPosition(thumb());
            break;
        case SB_TOP: SetPosition(0); break;
        // Deliberately too far: SetPosition cuts it to the last position.
        case SB_BOTTOM: SetPosition(FRange); break;
        default: break;
    }
    Message.Result = 0;
}

// ---- TScrollingWinControl -------------------------------------------------------

TScrollingWinControl::TScrollingWinControl(TComponent* AOwner) : TCustomControl(AOwner) {}
TScrollingWinControl::~TScrollingWinControl() = default;

void TScrollingWinControl::UpdateScrollBars() {
    // A call that arrives while the bars are being updated returns at once; the running loop
    // measures the client size anew in each pass.
    if (FUpdating) return;
    FUpdating = true;
    struct TDone {
        bool& F;
        ~TDone() { F = false; }
    } done{FUpdating};
    // A bar that comes or goes changes the other's client size: until it settles.
    for (int pass = 0; pass < 3; ++pass) {
        // Both results are taken before the test, so each pass updates both bars. The limit of
        // three passes ends the loop even if the bars keep changing each other.
        const bool h = HorzScrollBar.Update();
        const bool v = VertScrollBar.Update();
        if (!h && !v) break;
    }
}

void TScrollingWinControl::ScrollBy(int32_t DeltaX, int32_t DeltaY) {
    if (DeltaX == 0 && DeltaY == 0) return;
    // The former value is restored instead of false, so a nested call does not clear the flag
    // while the outer one is still moving children.
    const bool scrolling = FScrolling;
    FScrolling = true;
    struct TDone {
        bool& F;
        bool Was;
        ~TDone() { F = Was; }
    } done{FScrolling, scrolling};
    for (int32_t i = 0; i < GetControlCount(); ++i) {
        TControl* c = GetControl(i);
        c->SetBounds(c->GetLeft() + DeltaX, c->GetTop() + DeltaY, c->GetWidth(), c->GetHeight());
    }
    Invalidate();
}

void TScrollingWinControl::Dispatch(TMessage& Message) {
    // Scroll messages end here and do not reach the base class; a focus change is passed on after
    // scrolling.
    if (Message.Msg == WM_HSCROLL) return HorzScrollBar.ScrollMessage(Message);
    if (Message.Msg == WM_VSCROLL) return VertScrollBar.ScrollMessage(Message);
    if (Message.Msg == CM_FOCUSCHANGED && FAutoScroll) {
        auto* focused = reinterpret_cast<TControl*>(Message.LParam);
        if (focused && focused != this && ContainsControl(focused)) AutoScrollInView(focused);
    }
    TCustomControl::Dispatch(Message);
}

void TScrollingWinControl::Resize() {
    // CalcAutoRange ends in UpdateScrollBars itself, so the bars follow the new size on either
    // path.
    if (FAutoScroll) CalcAutoRange();
    else UpdateScrollBars();
    TCustomControl::Resize();
}

void TScrollingWinControl::SetAutoScroll(bool Value) {
    if (Value == FAutoScroll) return;
    FAutoScroll = Value;
    if (Value) CalcAutoRange();
    else {
        // A range of 0 hides the bar and takes the position back to 0, so the children return to
        // their places.
        HorzScrollBar.SetRange(0);
        VertScrollBar.SetRange(0);
    }
}

void TScrollingWinControl::ControlsChanged() {
    // Scrolling moves the children without changing the content's extent, and halfway through,
    // their places do not match the position yet.
    if (FAutoScroll && !FScrolling) CalcAutoRange();
}

void TScrollingWinControl::CalcAutoRange() {
    // Keeps the calculation from starting again through its own effects, or while the bars are
    // being updated.
    if (FCalcRange || FUpdating) return;
    FCalcRange = true;
    struct TDone {
        bool& F;
        ~TDone() { F = false; }
    } done{FCalcRange};
    // In content coordinates: the children sit at their place less the scroll position.
    int64_t right = 0, bottom = 0, rightMargin = 0, bottomMargin = 0;
    for (int32_t i = 0; i < GetControlCount(); ++i) {
        const TControl* c = GetControl(i);
        if (!c->GetVisible()) continue;
        switch (c->GetAlign()) {
            case alNone:
                // Only a child held to the left edge and not to the right one counts. One that
                // follows the right edge moves with the client size and would make the range
                // depend on it. The vertical direction works alike. Scrolled by 40, a child at -40
                // with width 100 still ends at 40 - 40 + 100 = 100.
                if ((c->Anchors & (akLeft | akRight)) != (akLeft | akRight) && (c->Anchors & akLeft))
                    right = std::max<int64_t>(right, int64_t(HorzScrollBar.FPosition) + c->GetLeft() + c->GetWidth());
                if ((c->Anchors & (akTop | akBottom)) != (akTop | akBottom) && (c->Anchors & akTop))
                    bottom = std::max<int64_t>(bottom, int64_t(VertScrollBar.FPosition) + c->GetTop() + c->GetHeight());
                break;
            case alTop: bottom = std::max<int64_t>(bottom, int64_t(VertScrollBar.FPosition) + c->GetTop() + c->GetHeight()); break;
            case alLeft: right = std::max<int64_t>(right, int64_t(HorzScrollBar.FPosition) + c->GetLeft() + c->GetWidth()); break;
            // Children at the far edges sit relative to the client area, so their sizes are added
            // up behind the rest instead of measuring their place.
            case alBottom: bottomMargin += c->GetHeight(); break;
            case alRight: rightMargin += c->GetWidth(); break;
            default: break;
        }
    }
    // Both ranges are written before the bars are updated, so the first pass already sees the
    // final pair. The sums ran in 64 bits and are capped here.
    HorzScrollBar.FRange = static_cast<int32_t>(std::min<int64_t>(right + rightMargin, INT32_MAX));
    VertScrollBar.FRange = static_cast<int32_t>(std::min<int64_t>(bottom + bottomMargin, INT32_MAX));
    UpdateScrollBars();
}

void TScrollingWinControl::ScrollInView(TControl* Control) {
    if (!Control || Control == this || !ContainsControl(Control)) return;
    // Its rectangle in this control's client coordinates.
    const TPoint at = ScreenToClient(Control->ClientToScreen({0, 0}));
    const auto bring = [](TControlScrollBar& Bar, int32_t Start, int32_t Size) {
        if (!Bar.IsScrollBarVisible()) return;
        const int32_t client = Bar.ControlSize();
        // A negative start lies before the visible area, and adding it to the position brings that
        // edge to 0.
        if (Start < 0) Bar.SetPosition(Bar.GetPosition() + Start);
        else if (Start + Size > client) Bar.SetPosition(Bar.GetPosition() + std::min(Start, Start + Size - client));
    };
    bring(HorzScrollBar, at.X, Control->GetWidth());
    // The horizontal step moved the control only sideways, so at.Y still holds.
    bring(VertScrollBar, at.Y, Control->GetHeight());
}

void TScrollingWinControl::AutoScrollInView(TControl* Control) { ScrollInView(Control); }

TScrollBox::TScrollBox(TComponent* AOwner) : TScrollingWinControl(AOwner) {
    SetBounds(0, 0, 185, 41);
    BevelInner = bvLowered;
    BevelOuter = bvLowered;
    BevelKind = bkTile;
}

void TScrollBox::SetBorderStyle(TFormBorderStyle Value) {
    if (Value == FBorderStyle) return;
    FBorderStyle = Value;
    BevelKind = Value == bsNone ? bkNone : bkTile;
    // Without a handle the new style is only stored in the fields; there is no frame to
    // recalculate yet.
    if (HandleAllocated()) {
        TWindowFrames::RecalcFrame(this, true);
        Invalidate();
    }
}
