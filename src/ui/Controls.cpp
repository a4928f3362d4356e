/*
 * Builds a VCL-style tree of controls on Qt widgets: bounds and layout, focus order, keys and
 * painting. A windowed control makes its widget on demand, parent before child; the widget points
 * back to pass on events and paint requests, and the link is cut when either side goes. Messages
 * sent with Perform run through the replaceable WindowProc to Dispatch and, unless handled there,
 * to the default handler. New bounds pass through SetBounds, which may have the parent arrange its
 * children again; the parent's FLayingOut flag stops that from looping and protects the recorded
 * anchor gaps.
 */
#include "ui/Controls.h"

#include <QAbstractScrollArea>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstdlib>

#include "ui/ActnList.h"
#include "ui/Forms.h"
#include "ui/Graphics.h"
#include "ui/UIInternal.h"

// ---- colours and arithmetic -------------------------------------------------

namespace {

// The classic Windows system colours, by index (BGR).
constexpr uint32_t KSystemColors[] = {
    0xC8D0D4, 0xA56E3A, 0x6A240A, 0x808080, 0xC8D0D4, 0xFFFFFF, 0x000000, 0x000000,
    0x000000, 0xFFFFFF, 0xC8D0D4, 0xC8D0D4, 0x808080, 0x6A240A, 0xFFFFFF, 0xC8D0D4,
    0x808080, 0x808080, 0x000000, 0xC8D0D4, 0xFFFFFF, 0x404040, 0xC8D0D4, 0x000000,
    0xE1FFFF, 0xB5B5B5, 0x800000, 0xF0CAA6, 0xC0C0C0,
};

}  // namespace

// A negative value names a system colour by its low byte: 0x80000005 has index 5 and gives
// 0xFFFFFF. An index past the table gives 0, which is black. Other values lose their top byte.
uint32_t ColorToRGB(TColor Color) {
    if (Color < 0) {
        const uint32_t index = static_cast<uint32_t>(Color) & 0xFF;
        return index < std::size(KSystemColors) ? KSystemColors[index] : 0;
    }
    return static_cast<uint32_t>(Color) & 0xFFFFFF;
}

// Multiplies in 64 bits and rounds halves away from zero: 5 * 3 / 2 is (15 + 1) / 2 = 8, and -5 *
// 3 / 2 is -8. A zero denominator or a result outside 32 bits gives -1.
int32_t MulDiv(int32_t Number, int32_t Numerator, int32_t Denominator) {
    if (Denominator == 0) return -1;
    const int64_t product = static_cast<int64_t>(Number) * Numerator;
    const int64_t half = std::llabs(Denominator) / 2;
    const bool negative = (product < 0) != (Denominator < 0);
    const int64_t magnitude = (std::llabs(product) + half) / std::llabs(Denominator);
    const int64_t result = negative ? -magnitude : magnitude;
    if (result > INT32_MAX || result < INT32_MIN) return -1;
    return static_cast<int32_t>(result);
}

// ---- the Qt window of a control ---------------------------------------------

namespace qnui {

TLayerWidget::TLayerWidget(TWinControl* AControl, QWidget* Parent, Qt::WindowFlags Flags)
    : QWidget(Parent, Flags), Control(AControl) {}

// DestroyWnd clears Control before it deletes the widget, so WidgetGone runs here just when
// something else frees it.
TLayerWidget::~TLayerWidget() {
    // Freed by Qt with a parent window: the control loses its window and handle.
    if (Control) Control->WidgetGone();
}

void TLayerWidget::paintEvent(QPaintEvent*) {
    if (!Control || width() <= 0 || height() <= 0) return;
    // The control paints a 32-bit buffer of its size, copied 1:1 to the screen.
    QImage buffer(width(), height(), QImage::Format_ARGB32);
    buffer.fill(0xFF000000u);
    TWinControl* control = Control;
    Guarded(control, [&] { PaintSurface(control, buffer); });
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    // The same pixels are wrapped again as RGB32, which ignores alpha, so drawing that left the
    // alpha byte at 0 still shows opaque. Nothing is copied by the wrapping; buffer has to live
    // until drawImage returns.
    painter.drawImage(0, 0, QImage(buffer.constBits(), buffer.width(), buffer.height(), buffer.bytesPerLine(),
                                   QImage::Format_RGB32));
}

namespace {

bool IsKey(QEvent::Type Type) { return Type == QEvent::KeyPress || Type == QEvent::KeyRelease; }

bool IsMouse(QEvent::Type Type) {
    return Type == QEvent::MouseButtonPress || Type == QEvent::MouseButtonRelease ||
           Type == QEvent::MouseButtonDblClick || Type == QEvent::MouseMove;
}

// The widget of a face that the mouse reaches: a scroll area's viewport.
QWidget* MouseReceiver(QWidget* Face) {
    auto* area = qobject_cast<QAbstractScrollArea*>(Face);
    return area ? area->viewport() : Face;
}

}  // namespace

void TLayerWidget::SetFace(QWidget* AFace) {
    Face = AFace;
    Face->setGeometry(rect());
    // The layer moves the focus; Qt only follows clicks.
    Face->setFocusPolicy(Qt::ClickFocus);
    // Without tracking, Qt reports mouse moves only while a button is held down.
    Face->setMouseTracking(true);
    MouseReceiver(Face)->setMouseTracking(true);
    // Focus given to the layer's window lands on the face, whose keys then come back through
    // eventFilter.
    setFocusProxy(Face);
    Face->installEventFilter(this);
    // In a scroll area the keys arrive at the area and the mouse at its viewport, so both need the
    // filter.
    if (MouseReceiver(Face) != Face) MouseReceiver(Face)->installEventFilter(this);
    Face->show();
}

bool TLayerWidget::event(QEvent* Event) {
    const QEvent::Type type = Event->type();
    if (type == QEvent::Wheel) return TWindowFrames::WheelEvent(this, Event);
    if (!IsKey(type) && !IsMouse(type)) return QWidget::event(Event);
    // Handled here or nowhere: a parent never sees it again. With a face,
    // what reaches this window has passed the face's filter already.
    Event->accept();
    // A disabled window takes no input.
    if (!Control || Face || !isEnabled()) return true;
    TWinControl* control = Control;
    if (IsKey(type)) {
        Guarded(control, [&] { TInput::KeyEvent(control, static_cast<QKeyEvent*>(Event)); });
    } else {
        TInput::MouseEvent(control, static_cast<QMouseEvent*>(Event), false);
    }
    return true;
}

bool TLayerWidget::eventFilter(QObject* Watched, QEvent* Event) {
    if (!Control || !Face) return false;
    const QEvent::Type type = Event->type();
    TWinControl* control = Control;
    if (Watched == Face && IsKey(type)) {
        if (!Face->isEnabled()) return true;
        bool taken = false;
        Guarded(control, [&] { taken = TInput::KeyEvent(control, static_cast<QKeyEvent*>(Event)); });
        // True keeps the key from the face, so the control decides first whether the face may act
        // on it.
        return taken;
    }
    // The control hears of the mouse event first, and the false below then lets the face work on
    // it too, for example to place a caret.
    if (Watched == MouseReceiver(Face) && IsMouse(type) && Face->isEnabled())
        TInput::MouseEvent(control, static_cast<QMouseEvent*>(Event), true);
    return false;
}

void TLayerWidget::resizeEvent(QResizeEvent*) {
    if (Face) Face->setGeometry(rect());
    // A window the user or the window system resized: the control takes the
    // new size and lays out its children again.
    if (isWindow() && Control && (Control->GetWidth() != width() || Control->GetHeight() != height())) {
        const QRect g = geometry();
        // The size test above ends the exchange: SetBounds stores the new size before it touches
        // the window, so a resize it causes itself finds both sides equal.
        Guarded(Control, [&] { Control->SetBounds(g.x(), g.y(), g.width(), g.height()); });
    }
}

void TLayerWidget::closeEvent(QCloseEvent* Event) {
    // The window system's close goes through the form's own rules.
    Event->ignore();
    if (!Control) return;
    HWND wnd = Control->GetHandle();
    // Posted rather than performed, so the form does not close while Qt is still inside this
    // event.
    PostMessage(wnd, WM_CLOSE, 0, 0);
}

void TLayerWidget::changeEvent(QEvent* Event) { QWidget::changeEvent(Event); }

}  // namespace qnui

using namespace qnui;

// ---- TControl ---------------------------------------------------------------

TControl::TControl(TComponent* AOwner) : TComponent(AOwner) {
    // Code may replace WindowProc to see messages before the control does. The lambda holds this,
    // which works because components cannot be copied.
    WindowProc = [this](TMessage& m) { WndProc(m); };
}

TControl::~TControl() {
    SetAction(nullptr);
    TInput::ControlGone(this);
    // By now the object is a plain TControl, so RemoveControl can no longer destroy a window for
    // it; ~TWinControl has done that before.
    SetParent(nullptr);
}

void TControl::SetParent(TWinControl* AParent) {
    if (AParent == FParent) return;
    if (FParent) FParent->RemoveControl(this);
    if (AParent) AParent->InsertControl(this);
}

void TControl::ApplyConstraints(int32_t& AWidth, int32_t& AHeight) const {
    // A limit of 0 or less means no limit. The maximum is applied after the minimum and wins when
    // they conflict: with a minimum of 100 and a maximum of 80, a width of 50 becomes 100 and then
    // 80.
    if (FConstraints.MinWidth > 0) AWidth = std::max(AWidth, FConstraints.MinWidth);
    if (FConstraints.MaxWidth > 0) AWidth = std::min(AWidth, FConstraints.MaxWidth);
    if (FConstraints.MinHeight > 0) AHeight = std::max(AHeight, FConstraints.MinHeight);
    if (FConstraints.MaxHeight > 0) AHeight = std::min(AHeight, FConstraints.MaxHeight);
}

void TControl::SetBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight) {
    ApplyConstraints(AWidth, AHeight);
    AWidth = std::max(AWidth, 0);
    AHeight = std::max(AHeight, 0);
    // Unchanged bounds stop here, so repeated layout passes cost little and fire no OnResize.
    if (ALeft == FLeft && ATop == FTop && AWidth == FWidth && AHeight == FHeight) return;
    const bool resized = AWidth != FWidth || AHeight != FHeight;
    FLeft = ALeft;
    FTop = ATop;
    FWidth = AWidth;
    FHeight = AHeight;
    // The gaps record where the control was put by its user. Bounds set by the parent's own layout
    // must not replace them, or the anchors would measure from an already moved edge.
    if (FParent && !FParent->FLayingOut) RecordAnchorGaps();
    BoundsChanged();
    // An aligned control changes the space left for its siblings, so the parent arranges them
    // again. During a layout pass neither call is made, as the pass is already placing them.
    if (FParent && FAlign != alNone && !FParent->FLayingOut) FParent->AlignControls();
    else if (FParent && !FParent->FLayingOut) FParent->ControlsChanged();
    if (resized) Resize();
}

void TControl::RecordAnchorGaps() {
    if (!FParent) return;
    int32_t width = FParent->GetClientWidth(), height = FParent->GetClientHeight();
    if (!FParent->FChildrenLaidOut) {
        // Placed before the parent had its size: against the size designed for.
        if (FParent->DesignSize.X > 0) width = FParent->DesignSize.X;
        if (FParent->DesignSize.Y > 0) height = FParent->DesignSize.Y;
    }
    // With a parent width of 200, a control at 150 that is 40 wide gets a right gap of 10.
    // ApplyAnchors later works back from this number.
    FRightGap = width - (FLeft + FWidth);
    FBottomGap = height - (FTop + FHeight);
}

void TControl::Resize() {
    if (OnResize) OnResize(this);
}

void TControl::SetAlign(TAlign Value) {
    if (Value == FAlign) return;
    FAlign = Value;
    // Done for alNone too, as the siblings can then take the space this control gave up.
    if (FParent) FParent->AlignControls();
}

void TControl::SetConstraints(const TSizeConstraints& Value) {
    FConstraints = Value;
    // Setting the current bounds again applies the new limits at once; if they already fit,
    // SetBounds returns early.
    SetBounds(FLeft, FTop, FWidth, FHeight);
}

void TControl::SetVisible(bool Value) {
    if (Value == FVisible) return;
    FVisible = Value;
    // FVisible is already false here, so the input code sees the control as hidden when it is
    // told.
    if (!Value) TInput::ControlHidden(this);
    VisibleChanged();
    if (FParent) {
        // AlignControls skips hidden controls, so the siblings close the gap or make room again.
        FParent->AlignControls();
        FParent->Invalidate();
    }
}

bool TControl::Showing() const {
    if (!FVisible) return false;
    // The walk up must end at a windowed control. A graphic control without a parent has nothing
    // to show on.
    return FParent ? FParent->Showing() : dynamic_cast<const TWinControl*>(this) != nullptr;
}

void TControl::SetEnabled(bool Value) {
    if (Value == FEnabled) return;
    FEnabled = Value;
    EnabledChanged();
}

void TControl::SetColor(TColor Value) {
    // Cleared even when the colour is the same, so later changes of the parent's colour no longer
    // reach this control. SetFont does the same for the font.
    FParentColor = false;
    if (Value == FColor) return;
    FColor = Value;
    AppearanceChanged();
}

void TControl::SetParentColor(bool Value) {
    FParentColor = Value;
    // Without a parent only the flag is kept; InsertControl brings the colour in when the control
    // gets one.
    if (Value && FParent) {
        FColor = FParent->FColor;
        AppearanceChanged();
    }
}

void TControl::SetFont(const TFont& Value) {
    FParentFont = false;
    if (Value == FFont) return;
    FFont = Value;
    AppearanceChanged();
}

void TControl::SetParentFont(bool Value) {
    FParentFont = Value;
    if (Value && FParent) {
        FFont = FParent->FFont;
        AppearanceChanged();
    }
}

void TControl::ParentAppearanceChanged() {
    bool changed = false;
    if (FParentColor && FParent && FColor != FParent->FColor) {
        FColor = FParent->FColor;
        changed = true;
    }
    if (FParentFont && FParent && !(FFont == FParent->FFont)) {
        FFont = FParent->FFont;
        changed = true;
    }
    // One call covers both changes. A windowed control then passes it to its children, so a change
    // runs down the tree and stops where nothing was taken over.
    if (changed) AppearanceChanged();
}

void TControl::SetCaption(const std::string& Value) {
    if (Value == FCaption) return;
    FCaption = Value;
    Invalidate();
}

LRESULT TControl::Perform(uint32_t Msg, WPARAM WParam, LPARAM LParam) {
    TMessage message{Msg, WParam, LParam, 0};
    // Runs at once and returns the handler's answer, which is 0 unless something sets it. A
    // replaced WindowProc is used here as well.
    WindowProc(message);
    return message.Result;
}

void TControl::WndProc(TMessage& Message) { Dispatch(Message); }

void TControl::Dispatch(TMessage& Message) { DefaultHandler(Message); }

void TControl::Invalidate() {}
void TControl::Repaint() { Invalidate(); }

void TControl::Click() {
    // A handler takes the place of the action: with OnClick set, the action is not executed from
    // here.
    if (OnClick) OnClick(this);
    else if (FAction) FAction->Execute();
}

void TControl::MouseDown(TMouseButton Button, uint32_t Shift, int32_t X, int32_t Y) {
    if (OnMouseDown) OnMouseDown(this, Button, Shift, X, Y);
}

void TControl::MouseMove(uint32_t Shift, int32_t X, int32_t Y) {
    if (OnMouseMove) OnMouseMove(this, Shift, X, Y);
}

void TControl::MouseUp(TMouseButton Button, uint32_t Shift, int32_t X, int32_t Y) {
    if (OnMouseUp) OnMouseUp(this, Button, Shift, X, Y);
}

void TControl::DblClick() {
    if (OnDblClick) OnDblClick(this);
}

TPoint TControl::ClientToScreen(TPoint Point) const {
    if (auto* win = dynamic_cast<const TWinControl*>(this); win && win->Widget()) {
        const TRect client = win->GetClientInWindow();
        const QPoint p = win->Widget()->mapToGlobal(QPoint(Point.X + client.Left, Point.Y + client.Top));
        return {p.x(), p.y()};
    }
    // A control without a window shifts the point by its own position and asks its parent, up to
    // the first one with a widget. For a label at (10, 20), its point (3, 4) becomes (13, 24) in
    // the parent.
    const TPoint inParent{Point.X + FLeft, Point.Y + FTop};
    return FParent ? FParent->ClientToScreen(inParent) : inParent;
}

TPoint TControl::ScreenToClient(TPoint Point) const {
    const TPoint origin = ClientToScreen({0, 0});
    return {Point.X - origin.X, Point.Y - origin.Y};
}

void TControl::SetAction(TBasicAction* Value) {
    if (Value == FAction) return;
    // The old action lets go before the new one registers, so the control is not a client of both.
    // Passing null just detaches, which the destructor relies on.
    if (FAction) FAction->UnregisterClient(this);
    FAction = nullptr;
    if (Value) {
        Value->RegisterClient(this);
        ActionChange(Value);
    }
}

void TControl::ActionChange(TBasicAction* Sender) {
    auto* action = dynamic_cast<TCustomAction*>(Sender);
    if (!action) return;
    SetCaption(action->GetCaption());
    Hint = action->GetHint();
    SetEnabled(action->GetEnabled());
}

void TControl::ScaleBy(int32_t M, int32_t D) { ChangeScale(M, D); }

void TControl::ChangeScale(int32_t M, int32_t D) {
    if (M == D) return;
    // Edges scale, not sizes, so that controls that touch keep touching.
    const int32_t left = MulDiv(FLeft, M, D);
    const int32_t top = MulDiv(FTop, M, D);
    // At 3/2, controls spanning 0 to 5 and 5 to 10 become 0 to 8 and 8 to 15. Scaling the second
    // one's width of 5 by itself would give 8 and an end at 16, one pixel over a neighbour that
    // starts at 15.
    const int32_t width = MulDiv(FLeft + FWidth, M, D) - left;
    const int32_t height = MulDiv(FTop + FHeight, M, D) - top;
    // SetFont clears FParentFont, so calling it for a control that follows its parent would break
    // the link. Such a control gets the scaled font when the parent's own font changes.
    if (!FParentFont) {
        TFont font = FFont;
        font.Height = MulDiv(font.Height, M, D);
        SetFont(font);
    }
    SetBounds(left, top, width, height);
}

TApplication* TControl::GetApplication() const {
    // The owner decides before the parent, so a control placed on another component's window still
    // belongs to its owner's application.
    if (GetOwner()) return GetOwner()->GetApplication();
    if (FParent) return FParent->GetApplication();
    return TComponent::GetApplication();
}

void TControl::SetCursor(TCursor Value) {
    Cursor = Value;
    TInput::CursorChanged(this);
}

void TControl::GuardEvent(const std::function<void()>& Handler) { Guarded(this, Handler); }

// ---- TGraphicControl --------------------------------------------------------

TGraphicControl::TGraphicControl(TComponent* AOwner) : TControl(AOwner) {}

void TGraphicControl::Invalidate() {
    // It has no window of its own to redraw, so the whole parent is redrawn.
    if (FParent) FParent->Invalidate();
}

// ---- TWinControl ------------------------------------------------------------

TWinControl::TWinControl(TComponent* AOwner) : TControl(AOwner) {}

TWinControl::~TWinControl() {
    Destroying();
    // Its form must not keep pointing at it.
    TForm* form = GetParentForm(this);
    if (form && form != this && form->GetActiveControl() == this) form->SetActiveControl(nullptr);
    // What we own goes first, while this control is still whole for them.
    while (GetComponentCount() > 0) delete GetComponent(GetComponentCount() - 1);
    // Children that no owner holds are this control's to free, as in the
    // VCL; those another component owns are only let go.
    for (;;) {
        // The search starts over after each delete, because the child's destructor changes
        // FControls and would spoil a kept iterator.
        const auto unowned = std::find_if(FControls.begin(), FControls.end(),
                                          [](const TControl* c) { return c->GetOwner() == nullptr; });
        if (unowned == FControls.end()) break;
        delete *unowned;  // leaves FControls on its way
    }
    // The pointer is cleared directly, since SetParent would erase from FControls while this loop
    // walks it. These children live on without a parent, and their windows go before ours would
    // take them along.
    for (TControl* child : FControls) child->FParent = nullptr;
    for (TControl* child : FControls)
        if (auto* win = dynamic_cast<TWinControl*>(child)) win->DestroyHandle();
    FControls.clear();
    DestroyHandle();
}

QWidget* TWinControl::Widget() const { return FWidget; }

QWidget* TWinControl::Face() const { return FWidget ? FWidget->Face : nullptr; }

HWND TWinControl::GetHandle() {
    if (!FHandle) CreateWnd();
    return FHandle;
}

QWidget* TWinControl::ParentWidget() {
    if (FParent) {
        // Making the parent's window also makes those of its children, so this control may have
        // its own window when the call returns. CreateWnd checks for that.
        FParent->HandleNeeded();
        return FParent->Widget();
    }
    if (FParentWindow) {
        TWinControl* host = FindControl(FParentWindow);
        if (host) return host->Widget();
    }
    return nullptr;
}

void TWinControl::CreateWnd() {
    QWidget* parent = ParentWidget();
    // Making the parent's window made this one with it.
    if (FHandle) return;
    Qt::WindowFlags flags;
    // Without a parent widget the control becomes a window of its own on the desktop.
    if (!parent) flags = Qt::Window;
    FWidget = new TLayerWidget(this, parent, flags);
    // Tells Qt not to clear the background first, as paintEvent covers the whole widget; this
    // avoids flicker.
    FWidget->setAttribute(Qt::WA_OpaquePaintEvent);
    TWindowFrames::PlaceWidget(this);
    FWidget->setEnabled(GetEnabled());
    FWidget->setWindowTitle(QString::fromStdString(GetCaption()));
    FWidget->setMouseTracking(true);
    if (QWidget* face = CreateFace(FWidget)) FWidget->SetFace(face);
    // The handle must be set before the children are made below, because each child asks this
    // control for its window through ParentWidget.
    FHandle = RegisterWindow(this);
    TWindowFrames::WindowMade(this);
    if (TApplication* facade = GetApplication()) SetProp(FHandle, facade->GetControlsAtom(), 1);
    for (TControl* child : FControls)
        if (auto* win = dynamic_cast<TWinControl*>(child)) win->HandleNeeded();
    // Shown last, so the window appears with its children in place.
    UpdateShowing();
}

void TWinControl::DestroyWnd() {
    // Child windows go first and one by one, so that each control gives up its handle properly
    // instead of losing its widget to Qt.
    for (TControl* child : FControls)
        if (auto* win = dynamic_cast<TWinControl*>(child)) win->DestroyHandle();
    UnregisterWindow(FHandle);
    FHandle = nullptr;
    TLayerWidget* widget = FWidget;
    FWidget = nullptr;
    if (widget && widget->Control) {
        // Cuts the way back, so deleting the widget below does not call WidgetGone on a control
        // that has already let go.
        widget->Control = nullptr;
        // Windows of other controls (forms given this one as parent window)
        // leave before Qt would free them with ours.
        for (QObject* child : widget->children()) {
            auto* inner = dynamic_cast<TLayerWidget*>(child);
            if (inner && inner->Control) inner->Control->DestroyHandle();
        }
        TWindowFrames::ReleaseScrollBars(widget);
        delete widget;
    }
}

// Forgets the widget without deleting it, as this runs inside the widget's own destructor.
void TWinControl::WidgetGone() {
    UnregisterWindow(FHandle);
    FHandle = nullptr;
    FWidget = nullptr;
}

void TWinControl::DestroyHandle() {
    if (FHandle) DestroyWnd();
}

void TWinControl::RecreateWnd() {
    // A control without a window stays without one; it picks up new settings when the window is
    // first made.
    if (!FHandle) return;
    DestroyHandle();
    CreateWnd();
}

void TWinControl::SetParentWindow(HWND Value) {
    if (Value == FParentWindow) return;
    FParentWindow = Value;
    if (FHandle) RecreateWnd();
}

void TWinControl::UpdateShowing() {
    // A child that has no parent yet stays hidden, as its widget would otherwise pop up as a
    // separate window.
    if (FWidget) FWidget->setVisible(GetVisible() && (FParent || FParentWindow || IsTopLevelWindow()));
}

void TWinControl::SetVisible(bool Value) {
    // The window is made before the flag changes, so VisibleChanged and the parent's layout
    // already find it there.
    if (Value && !FHandle && (FParent || FParentWindow || IsTopLevelWindow())) HandleNeeded();
    TControl::SetVisible(Value);
    UpdateShowing();
}

void TWinControl::SetEnabled(bool Value) { TControl::SetEnabled(Value); }

void TWinControl::EnabledChanged() {
    if (FWidget) FWidget->setEnabled(GetEnabled());
}

void TWinControl::BoundsChanged() { TWindowFrames::BoundsChanged(this); }

void TWinControl::ApplyAnchors() {
    const int32_t width = GetClientWidth(), height = GetClientHeight();
    // Compares with the size of the last pass, so a move without a new client size leaves the
    // children alone.
    if (width == FLaidOutWidth && height == FLaidOutHeight) return;
    FLaidOutWidth = width;
    FLaidOutHeight = height;
    if (FLayingOut) return;  // scaling: the children have their new bounds already
    // From here on new anchor gaps are measured against the real client size, no longer against
    // DesignSize.
    if (!FControls.empty()) FChildrenLaidOut = true;
    FLayingOut = true;
    for (TControl* c : FControls) {
        // Aligned children get their place from AlignControls, whatever their anchors say.
        if (c->FAlign != alNone) continue;
        int32_t left = c->FLeft, top = c->FTop, w = c->FWidth, h = c->FHeight;
        // Take a gap of 10 and a child at 150, 40 wide, in a parent grown from 200 to 300.
        // Anchored right alone it moves to 300 - 10 - 40 = 250; anchored left and right it stays
        // at 150 and widens to 140.
        if (c->Anchors & akRight) {
            if (c->Anchors & akLeft) w = width - c->FRightGap - left;
            else left = width - c->FRightGap - w;
        }
        if (c->Anchors & akBottom) {
            if (c->Anchors & akTop) h = height - c->FBottomGap - top;
            else top = height - c->FBottomGap - h;
        }
        // A parent too small for the child can give a negative size, which SetBounds turns into 0.
        // The gaps stay as recorded, so the child gets its size back when the parent grows.
        c->SetBounds(left, top, w, h);
    }
    FLayingOut = false;
}

void TWinControl::AppearanceChanged() {
    for (TControl* child : FControls) child->ParentAppearanceChanged();
    Invalidate();
}

bool TWinControl::ContainsControl(const TControl* Control) const {
    // The walk starts at the control itself, so a control contains itself; null gives false.
    for (const TControl* c = Control; c; c = c->GetParent())
        if (c == this) return true;
    return false;
}

void TWinControl::InsertControl(TControl* AControl) {
    // The parent is set first, as the gaps, colour and font below are read from it.
    AControl->FParent = this;
    FControls.push_back(AControl);
    if (auto* win = dynamic_cast<TWinControl*>(AControl)) FTabList.push_back(win);
    AControl->RecordAnchorGaps();
    AControl->ParentAppearanceChanged();
    if (auto* win = dynamic_cast<TWinControl*>(AControl)) {
        // A window moves with its new parent; without one it waits for it.
        if (win->FHandle) win->RecreateWnd();
        else if (FHandle) win->HandleNeeded();
    }
    AlignControls();
}

void TWinControl::RemoveControl(TControl* AControl) {
    if (auto* win = dynamic_cast<TWinControl*>(AControl)) win->DestroyHandle();
    // The control leaves the list before AlignControls runs, so its space goes to the siblings.
    FControls.erase(std::remove(FControls.begin(), FControls.end(), AControl), FControls.end());
    // By address: a control leaving from its own destructor is no TWinControl any more.
    std::erase_if(FTabList, [&](TWinControl* c) { return static_cast<TControl*>(c) == AControl; });
    AControl->FParent = nullptr;
    AlignControls();
    Invalidate();
}

void TWinControl::AlignControls() {
    // The old value is put back at the end, so a call from within another layout pass does not end
    // that pass early.
    const bool layingOut = FLayingOut;
    FLayingOut = true;
    int32_t left = 0, top = 0, right = GetClientWidth(), bottom = GetClientHeight();
    // Each step takes its strip from what the earlier ones left. In a client area of 200 by 100, a
    // top control 20 high gets the full width, a left one 50 wide gets 50 by 80 below it, and the
    // client one gets 150 by 80 at (50, 20). Within one kind, insertion order decides.
    for (TAlign align : {alTop, alBottom, alLeft, alRight, alClient}) {
        for (TControl* c : FControls) {
            if (c->FAlign != align || !c->GetVisible()) continue;
            switch (align) {
                // The height is read again after SetBounds, because constraints may have changed
                // it; the next control then starts at the real edge.
                case alTop: c->SetBounds(left, top, right - left, c->FHeight); top += c->FHeight; break;
                case alBottom: c->SetBounds(left, bottom - c->FHeight, right - left, c->FHeight); bottom -= c->FHeight; break;
                case alLeft: c->SetBounds(left, top, c->FWidth, bottom - top); left += c->FWidth; break;
                case alRight: c->SetBounds(right - c->FWidth, top, c->FWidth, bottom - top); right -= c->FWidth; break;
                case alClient: c->SetBounds(left, top, right - left, bottom - top); break;
                default: break;
            }
        }
    }
    FLayingOut = layingOut;
    // An inner call stays silent, and the outermost pass reports the change once.
    if (!layingOut) ControlsChanged();
}

bool TWinControl::Focused() const { return TInput::Focused() == this; }

bool TWinControl::CanFocus() const {
    // One hidden or disabled parent is enough to refuse the focus.
    for (const TControl* c = this; c; c = c->GetParent())
        if (!c->GetVisible() || !c->GetEnabled()) return false;
    return true;
}

void TWinControl::SetFocus() {
    if (!CanFocus()) return;
    HandleNeeded();
    TInput::ChangeFocus(this, true);
}

int32_t TWinControl::GetTabOrder() const {
    if (!FParent) return -1;
    const auto& list = FParent->FTabList;
    // The position counts among the windowed children of the same parent, starting at 0.
    return static_cast<int32_t>(std::find(list.begin(), list.end(), this) - list.begin());
}

void TWinControl::SetTabOrder(int32_t Value) {
    if (!FParent) return;
    auto& list = FParent->FTabList;
    list.erase(std::find(list.begin(), list.end(), this));
    // Clamped after the removal, so the list's size is a valid position meaning the end. In A, B,
    // C, moving A to 5 leaves two entries, clamps to 2 and gives B, C, A.
    Value = std::clamp<int32_t>(Value, 0, static_cast<int32_t>(list.size()));
    list.insert(list.begin() + Value, this);
}

void TWinControl::GetTabOrderList(std::vector<TWinControl*>& List) const {
    for (TWinControl* c : FTabList) {
        List.push_back(c);
        // Each control is followed at once by its own children, so Tab goes through a panel before
        // it moves past it. Hidden and disabled controls are listed too; FindNextControl skips
        // them.
        c->GetTabOrderList(List);
    }
}

TWinControl* TWinControl::FindNextControl(TWinControl* CurControl, bool GoForward, bool CheckTabStop,
                                          bool CheckParent) const {
    std::vector<TWinControl*> list;
    GetTabOrderList(list);
    const int32_t count = static_cast<int32_t>(list.size());
    if (count == 0) return nullptr;
    int32_t start = static_cast<int32_t>(std::find(list.begin(), list.end(), CurControl) - list.begin());
    // Going backward, start stays at count, and the first step lands on count - 1. With three
    // entries, forward begins at 0 and backward at 2.
    if (start == count && GoForward) start = -1;  // not in the list: from the beginning (or the end)
    int32_t i = start;
    for (int32_t step = 0; step < count; ++step) {
        // Wraps at both ends: of three entries, 2 goes forward to 0, and 0 goes backward to (0 - 1
        // + 3) % 3 = 2.
        i = GoForward ? (i + 1) % count : (i - 1 + count) % count;
        TWinControl* c = list[i];
        if (c == CurControl) break;
        if (c->CanFocus() && (!CheckTabStop || c->TabStop) && (!CheckParent || c->GetParent() == this)) return c;
    }
    return nullptr;
}

void TWinControl::SelectNext(TWinControl* CurControl, bool GoForward, bool CheckTabStop) {
    // When tab stops are not checked, as for arrow keys within a group, the search keeps to direct
    // children. If none qualifies, the focus stays where it is.
    if (TWinControl* next = FindNextControl(CurControl, GoForward, CheckTabStop, !CheckTabStop)) next->SetFocus();
}

void TWinControl::Dispatch(TMessage& Message) {
    switch (Message.Msg) {
        case CN_KEYDOWN: case CN_SYSKEYDOWN: case CN_KEYUP: case CN_SYSKEYUP: case CN_CHAR:
            KeyMessage(Message);
            return;
        case WM_SETFOCUS:
            if (TForm* form = GetParentForm(this)) form->SetFocusedControl(this);
            return;
        case WM_KILLFOCUS:
            if (OnExit) {
                const TWinControl* next = FindControl(reinterpret_cast<HWND>(Message.WParam));
                // WParam is the window that gets the focus. OnExit fires just for a move within
                // the same form, so switching to another window does not count as leaving the
                // control.
                if (TForm* form = GetParentForm(this); form && next && GetParentForm(next) == form)
                    GuardEvent([&] { OnExit(this); });
            }
            TControl::Dispatch(Message);
            return;
        case WM_GETDLGCODE:
            // 0 claims no keys, so Tab, arrows, Enter and Escape go to the form. A control that
            // wants them answers with the matching DLGC flags.
            Message.Result = 0;
            return;
        case CM_FOCUSCHANGED:
        case CM_DIALOGKEY:
            // Down to every control inside; a dialog key stops at the first that takes it.
            for (TControl* child : std::vector<TControl*>(FControls)) {
                // The loop runs over a copy of the list, since a handler may add or remove
                // children.
                child->WindowProc(Message);
                if (Message.Msg == CM_DIALOGKEY && Message.Result != 0) return;
            }
            return;
        default:
            TControl::Dispatch(Message);
    }
}

void TWinControl::KeyMessage(TMessage& Message) {
    // A key reaches a control once, however many routes lead to it.
    if (TInput::KeyServed(this, Message.Result)) return;
    TWinControl* outer = TInput::SwapKeyControl(this);
    struct TRestore {
        TWinControl* Outer;
        // Restored in a destructor, so the outer key control comes back on each return below and
        // also when a handler throws.
        ~TRestore() { TInput::SwapKeyControl(Outer); }
    } restore{outer};
    // 1 means the key was used up. It drops to 0 further down if the key gets through without
    // being taken.
    Message.Result = 1;
    TForm* form = GetParentForm(this);
    // The form is left out when it has the focus itself, or it would see the same key twice.
    const bool preview = form && form != this && form->KeyPreview;
    const uint32_t shift = static_cast<uint32_t>(Message.LParam);
    if (Message.Msg == CN_CHAR) {
        char16_t key = static_cast<char16_t>(Message.WParam);
        if (preview) form->KeyPress(key);
        // A handler swallows a key by setting it to 0. If the form's preview does so, the control
        // never sees it and the result stays 1.
        if (key != 0) KeyPress(key);
        if (key != 0) Message.Result = 0;
    } else if (Message.Msg == CN_KEYUP || Message.Msg == CN_SYSKEYUP) {
        uint16_t key = static_cast<uint16_t>(Message.WParam);
        if (preview) form->KeyUp(key, shift);
        if (key != 0) KeyUp(key, shift);
        if (key != 0) Message.Result = 0;
    } else {
        uint16_t key = static_cast<uint16_t>(Message.WParam);
        // The control and its parents see the key first.
        for (TWinControl* c = this; c; c = c->GetParent())
            if (c->Perform(CM_CHILDKEY, key, static_cast<LPARAM>(shift)) != 0) {
                TInput::KeyServedBy(this, Message.Result);
                return;
            }
        if (preview) form->KeyDown(key, shift);
        if (key != 0) KeyDown(key, shift);
        TWMKey wm{Message.Msg - CN_BASE, key, shift, 0};
        TApplication* facade = GetApplication();
        // Shortcuts are tried after the key handlers, so a handler that clears the key also keeps
        // a shortcut from firing. CN_BASE is taken off to turn the message back into its plain WM
        // form.
        if (key == 0 || (facade && facade->IsShortCut(wm))) {
            TInput::KeyServedBy(this, Message.Result);
            return;
        }
        // The form's dialog keys, unless the control wants the key itself.
        uint32_t mask = 0;
        // The mask is the flag by which a control claims this key. Other keys keep 0 and are not
        // offered to the form as dialog keys.
        switch (key) {
            case VK_TAB: mask = DLGC_WANTTAB; break;
            case VK_LEFT: case VK_UP: case VK_RIGHT: case VK_DOWN: mask = DLGC_WANTARROWS; break;
            case VK_RETURN: case VK_EXECUTE: case VK_ESCAPE: case VK_CANCEL: mask = DLGC_WANTALLKEYS; break;
            default: break;
        }
        // The form is asked only if the control does not claim the key. For Tab, an answer of 0 to
        // WM_GETDLGCODE lets CM_DIALOGKEY go out, while DLGC_WANTTAB leaves the key to the
        // control.
        const bool dialogKey = mask != 0 && form && (Perform(WM_GETDLGCODE, 0, 0) & mask) == 0 &&
                               form->Perform(CM_DIALOGKEY, key, shift) != 0;
        if (!dialogKey) Message.Result = 0;
    }
    // Records the outcome, so the same key arriving by another route gets this answer from
    // KeyServed at the top. The early returns above record it as well.
    TInput::KeyServedBy(this, Message.Result);
}

void TWinControl::KeyDown(uint16_t& Key, uint32_t Shift) {
    if (OnKeyDown) OnKeyDown(this, Key, Shift);
}

void TWinControl::KeyUp(uint16_t& Key, uint32_t Shift) {
    if (OnKeyUp) OnKeyUp(this, Key, Shift);
}

void TWinControl::KeyPress(char16_t& Key) {
    if (OnKeyPress) OnKeyPress(this, Key);
}

void TWinControl::Invalidate() {
    // update queues a paint and Qt merges several into one; Repaint below draws before it returns.
    if (FWidget && !FRedrawSuspended) FWidget->update();
}

void TWinControl::Repaint() {
    if (FWidget && !FRedrawSuspended) FWidget->repaint();
}

void TWinControl::RedrawWindow() {
    if (FWidget && !FRedrawSuspended) FWidget->repaint();
}

void TWinControl::DefaultHandler(TMessage& Message) {
    if (TWindowFrames::DefaultHandler(this, Message)) return;
    if (Message.Msg == WM_SETREDRAW) {
        FRedrawSuspended = Message.WParam == 0;
        // Qt redraws the widget by itself when updates are turned on again, so what changed in the
        // meantime appears.
        if (FWidget) FWidget->setUpdatesEnabled(!FRedrawSuspended);
    }
}

void TWinControl::ScaleBy(int32_t M, int32_t D) {
    // The children take their scaled bounds themselves; the anchors then
    // measure from the scaled edges.
    FLayingOut = true;
    for (TControl* child : std::vector<TControl*>(FControls)) child->ScaleBy(M, D);
    // Scaled along with the children, so that one placed before the first layout still gets a
    // matching gap.
    DesignSize = {MulDiv(DesignSize.X, M, D), MulDiv(DesignSize.Y, M, D)};
    ChangeScale(M, D);
    FLayingOut = false;
    // SetBounds recorded no gaps while the flag was set. At 3/2, a client width of 200 with a
    // child ending at 190 becomes 300 and 285, so the gap goes from 10 to 15.
    for (TControl* child : FControls) child->RecordAnchorGaps();
}

void TWinControl::PaintWindow() {}


// ---- TCustomControl ---------------------------------------------------------

TCustomControl::TCustomControl(TComponent* AOwner) : TWinControl(AOwner) {}

// Derived controls draw by overriding Paint, as the combo box does.
void TCustomControl::PaintWindow() { Paint(); }
