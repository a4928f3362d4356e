#include "ui/Controls.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstdlib>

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

uint16_t VirtualKey(int Key) {
    if (Key >= Qt::Key_A && Key <= Qt::Key_Z) return static_cast<uint16_t>('A' + (Key - Qt::Key_A));
    if (Key >= Qt::Key_0 && Key <= Qt::Key_9) return static_cast<uint16_t>('0' + (Key - Qt::Key_0));
    if (Key >= Qt::Key_F1 && Key <= Qt::Key_F24) return static_cast<uint16_t>(VK_F1 + (Key - Qt::Key_F1));
    switch (Key) {
        case Qt::Key_Backspace: return VK_BACK;
        case Qt::Key_Tab: case Qt::Key_Backtab: return VK_TAB;
        case Qt::Key_Return: case Qt::Key_Enter: return VK_RETURN;
        case Qt::Key_Escape: return VK_ESCAPE;
        case Qt::Key_Space: return VK_SPACE;
        case Qt::Key_Left: return VK_LEFT;
        case Qt::Key_Up: return VK_UP;
        case Qt::Key_Right: return VK_RIGHT;
        case Qt::Key_Down: return VK_DOWN;
        case Qt::Key_Delete: return VK_DELETE;
        default: return 0;
    }
}

}  // namespace

uint32_t ColorToRGB(TColor Color) {
    if (Color < 0) {
        const uint32_t index = static_cast<uint32_t>(Color) & 0xFF;
        return index < std::size(KSystemColors) ? KSystemColors[index] : 0;
    }
    return static_cast<uint32_t>(Color) & 0xFFFFFF;
}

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
    painter.drawImage(0, 0, QImage(buffer.constBits(), buffer.width(), buffer.height(), buffer.bytesPerLine(),
                                   QImage::Format_RGB32));
}

void TLayerWidget::mousePressEvent(QMouseEvent* Event) {
    if (!Control) return;
    TWinControl* control = Control;
    const TMouseButton button = Event->button() == Qt::RightButton ? mbRight
                                : Event->button() == Qt::MiddleButton ? mbMiddle : mbLeft;
    const QPoint at = Event->position().toPoint();
    Guarded(control, [&] { control->MouseDown(button, at.x(), at.y()); });
    Event->accept();
}

void TLayerWidget::mouseReleaseEvent(QMouseEvent* Event) {
    if (!Control || Event->button() != Qt::LeftButton) return;
    TWinControl* control = Control;
    const QPoint at = Event->position().toPoint();
    // A click on a windowless child belongs to that child.
    TControl* target = control;
    for (int32_t i = control->GetControlCount() - 1; i >= 0; --i) {
        auto* graphic = dynamic_cast<TGraphicControl*>(control->GetControl(i));
        if (!graphic || !graphic->GetVisible() || !graphic->GetEnabled()) continue;
        const TRect r = graphic->GetBoundsRect();
        if (at.x() >= r.Left && at.x() < r.Right && at.y() >= r.Top && at.y() < r.Bottom) {
            target = graphic;
            break;
        }
    }
    Guarded(target, [&] { target->Click(); });
    Event->accept();
}

void TLayerWidget::keyPressEvent(QKeyEvent* Event) {
    Event->accept();  // handled here or nowhere: a parent never sees it again
    if (!Control) return;
    TWinControl* control = Control;
    TWMKey key;
    key.CharCode = VirtualKey(Event->key());
    const auto mods = Event->modifiers();
    if (mods & Qt::ShiftModifier) key.KeyData |= ssShift;
    if (mods & Qt::AltModifier) key.KeyData |= ssAlt;
    if (mods & Qt::ControlModifier) key.KeyData |= ssCtrl;
    if (key.CharCode == 0) return;
    TApplication* facade = control->GetApplication();
    Guarded(control, [&] {
        if (facade && facade->IsShortCut(key)) return;
        uint16_t code = key.CharCode;
        TForm* form = GetParentForm(control);
        if (form && form != control && form->KeyPreview) {
            form->KeyDown(code, key.KeyData);
            if (code == 0) return;
        }
        control->KeyDown(code, key.KeyData);
    });
}

void TLayerWidget::closeEvent(QCloseEvent* Event) {
    // The window system's close goes through the form's own rules.
    Event->ignore();
    if (!Control) return;
    HWND wnd = Control->GetHandle();
    PostMessage(wnd, WM_CLOSE, 0, 0);
}

void TLayerWidget::changeEvent(QEvent* Event) { QWidget::changeEvent(Event); }

}  // namespace qnui

using namespace qnui;

// ---- TControl ---------------------------------------------------------------

TControl::TControl(TComponent* AOwner) : TComponent(AOwner) {
    WindowProc = [this](TMessage& m) { WndProc(m); };
}

TControl::~TControl() { SetParent(nullptr); }

void TControl::SetParent(TWinControl* AParent) {
    if (AParent == FParent) return;
    if (FParent) FParent->RemoveControl(this);
    if (AParent) AParent->InsertControl(this);
}

void TControl::ApplyConstraints(int32_t& AWidth, int32_t& AHeight) const {
    if (FConstraints.MinWidth > 0) AWidth = std::max(AWidth, FConstraints.MinWidth);
    if (FConstraints.MaxWidth > 0) AWidth = std::min(AWidth, FConstraints.MaxWidth);
    if (FConstraints.MinHeight > 0) AHeight = std::max(AHeight, FConstraints.MinHeight);
    if (FConstraints.MaxHeight > 0) AHeight = std::min(AHeight, FConstraints.MaxHeight);
}

void TControl::SetBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight) {
    ApplyConstraints(AWidth, AHeight);
    AWidth = std::max(AWidth, 0);
    AHeight = std::max(AHeight, 0);
    if (ALeft == FLeft && ATop == FTop && AWidth == FWidth && AHeight == FHeight) return;
    const bool resized = AWidth != FWidth || AHeight != FHeight;
    FLeft = ALeft;
    FTop = ATop;
    FWidth = AWidth;
    FHeight = AHeight;
    if (FParent && !FParent->FLayingOut) RecordAnchorGaps();
    BoundsChanged();
    if (FParent && FAlign != alNone && !FParent->FLayingOut) FParent->AlignControls();
    if (resized) Resize();
}

void TControl::RecordAnchorGaps() {
    if (!FParent) return;
    FRightGap = FParent->GetClientWidth() - (FLeft + FWidth);
    FBottomGap = FParent->GetClientHeight() - (FTop + FHeight);
}

void TControl::Resize() {
    if (OnResize) OnResize(this);
}

void TControl::SetAlign(TAlign Value) {
    if (Value == FAlign) return;
    FAlign = Value;
    if (FParent) FParent->AlignControls();
}

void TControl::SetConstraints(const TSizeConstraints& Value) {
    FConstraints = Value;
    SetBounds(FLeft, FTop, FWidth, FHeight);
}

void TControl::SetVisible(bool Value) {
    if (Value == FVisible) return;
    FVisible = Value;
    VisibleChanged();
    if (FParent) {
        FParent->AlignControls();
        FParent->Invalidate();
    }
}

bool TControl::Showing() const {
    if (!FVisible) return false;
    return FParent ? FParent->Showing() : dynamic_cast<const TWinControl*>(this) != nullptr;
}

void TControl::SetEnabled(bool Value) {
    if (Value == FEnabled) return;
    FEnabled = Value;
    EnabledChanged();
}

void TControl::SetColor(TColor Value) {
    FParentColor = false;
    if (Value == FColor) return;
    FColor = Value;
    AppearanceChanged();
}

void TControl::SetParentColor(bool Value) {
    FParentColor = Value;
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
    if (changed) AppearanceChanged();
}

void TControl::SetCaption(const std::string& Value) {
    if (Value == FCaption) return;
    FCaption = Value;
    Invalidate();
}

LRESULT TControl::Perform(uint32_t Msg, WPARAM WParam, LPARAM LParam) {
    TMessage message{Msg, WParam, LParam, 0};
    WindowProc(message);
    return message.Result;
}

void TControl::WndProc(TMessage& Message) { Dispatch(Message); }

void TControl::Dispatch(TMessage& Message) { DefaultHandler(Message); }

void TControl::Invalidate() {}
void TControl::Repaint() { Invalidate(); }

void TControl::Click() {
    if (OnClick) OnClick(this);
}

void TControl::ScaleBy(int32_t M, int32_t D) { ChangeScale(M, D); }

void TControl::ChangeScale(int32_t M, int32_t D) {
    if (M == D) return;
    // Edges scale, not sizes, so that controls that touch keep touching.
    const int32_t left = MulDiv(FLeft, M, D);
    const int32_t top = MulDiv(FTop, M, D);
    const int32_t width = MulDiv(FLeft + FWidth, M, D) - left;
    const int32_t height = MulDiv(FTop + FHeight, M, D) - top;
    if (!FParentFont) {
        TFont font = FFont;
        font.Height = MulDiv(font.Height, M, D);
        SetFont(font);
    }
    SetBounds(left, top, width, height);
}

TApplication* TControl::GetApplication() const {
    if (GetOwner()) return GetOwner()->GetApplication();
    if (FParent) return FParent->GetApplication();
    return TComponent::GetApplication();
}

void TControl::GuardEvent(const std::function<void()>& Handler) { Guarded(this, Handler); }

// ---- TGraphicControl --------------------------------------------------------

TGraphicControl::TGraphicControl(TComponent* AOwner) : TControl(AOwner) {}

void TGraphicControl::Invalidate() {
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
    for (TControl* child : FControls) child->FParent = nullptr;
    for (TControl* child : FControls)
        if (auto* win = dynamic_cast<TWinControl*>(child)) win->DestroyHandle();
    FControls.clear();
    DestroyHandle();
}

QWidget* TWinControl::Widget() const { return FWidget; }

HWND TWinControl::GetHandle() {
    if (!FHandle) CreateWnd();
    return FHandle;
}

QWidget* TWinControl::ParentWidget() {
    if (FParent) {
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
    Qt::WindowFlags flags;
    if (!parent) flags = Qt::Window;
    FWidget = new TLayerWidget(this, parent, flags);
    FWidget->setAttribute(Qt::WA_OpaquePaintEvent);
    FWidget->setGeometry(FLeft, FTop, FWidth, FHeight);
    FWidget->setEnabled(GetEnabled());
    FWidget->setWindowTitle(QString::fromStdString(GetCaption()));
    FHandle = RegisterWindow(this);
    for (TControl* child : FControls)
        if (auto* win = dynamic_cast<TWinControl*>(child)) win->HandleNeeded();
    UpdateShowing();
}

void TWinControl::DestroyWnd() {
    for (TControl* child : FControls)
        if (auto* win = dynamic_cast<TWinControl*>(child)) win->DestroyHandle();
    UnregisterWindow(FHandle);
    FHandle = nullptr;
    TLayerWidget* widget = FWidget;
    FWidget = nullptr;
    if (widget && widget->Control) {
        widget->Control = nullptr;
        // Windows of other controls (forms given this one as parent window)
        // leave before Qt would free them with ours.
        for (QObject* child : widget->children()) {
            auto* inner = dynamic_cast<TLayerWidget*>(child);
            if (inner && inner->Control) inner->Control->DestroyHandle();
        }
        delete widget;
    }
}

void TWinControl::WidgetGone() {
    UnregisterWindow(FHandle);
    FHandle = nullptr;
    FWidget = nullptr;
}

void TWinControl::DestroyHandle() {
    if (FHandle) DestroyWnd();
}

void TWinControl::RecreateWnd() {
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
    if (FWidget) FWidget->setVisible(GetVisible() && (FParent || FParentWindow || IsTopLevelWindow()));
}

void TWinControl::SetVisible(bool Value) {
    if (Value && !FHandle && (FParent || FParentWindow || IsTopLevelWindow())) HandleNeeded();
    TControl::SetVisible(Value);
    UpdateShowing();
}

void TWinControl::SetEnabled(bool Value) { TControl::SetEnabled(Value); }

void TWinControl::EnabledChanged() {
    if (FWidget) FWidget->setEnabled(GetEnabled());
}

void TWinControl::BoundsChanged() {
    if (FWidget) FWidget->setGeometry(FLeft, FTop, FWidth, FHeight);
    ApplyAnchors();
    AlignControls();
}

void TWinControl::ApplyAnchors() {
    const int32_t width = GetClientWidth(), height = GetClientHeight();
    if (width == FLaidOutWidth && height == FLaidOutHeight) return;
    FLaidOutWidth = width;
    FLaidOutHeight = height;
    if (FLayingOut) return;  // scaling: the children have their new bounds already
    FLayingOut = true;
    for (TControl* c : FControls) {
        if (c->FAlign != alNone) continue;
        int32_t left = c->FLeft, top = c->FTop, w = c->FWidth, h = c->FHeight;
        if (c->Anchors & akRight) {
            if (c->Anchors & akLeft) w = width - c->FRightGap - left;
            else left = width - c->FRightGap - w;
        }
        if (c->Anchors & akBottom) {
            if (c->Anchors & akTop) h = height - c->FBottomGap - top;
            else top = height - c->FBottomGap - h;
        }
        c->SetBounds(left, top, w, h);
    }
    FLayingOut = false;
}

void TWinControl::AppearanceChanged() {
    for (TControl* child : FControls) child->ParentAppearanceChanged();
    Invalidate();
}

bool TWinControl::ContainsControl(const TControl* Control) const {
    for (const TControl* c = Control; c; c = c->GetParent())
        if (c == this) return true;
    return false;
}

void TWinControl::InsertControl(TControl* AControl) {
    AControl->FParent = this;
    FControls.push_back(AControl);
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
    FControls.erase(std::remove(FControls.begin(), FControls.end(), AControl), FControls.end());
    AControl->FParent = nullptr;
    AlignControls();
    Invalidate();
}

void TWinControl::AlignControls() {
    const bool layingOut = FLayingOut;
    FLayingOut = true;
    int32_t left = 0, top = 0, right = GetClientWidth(), bottom = GetClientHeight();
    for (TAlign align : {alTop, alBottom, alLeft, alRight, alClient}) {
        for (TControl* c : FControls) {
            if (c->FAlign != align || !c->GetVisible()) continue;
            switch (align) {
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
}

bool TWinControl::Focused() const { return FWidget && FWidget->hasFocus(); }

bool TWinControl::CanFocus() const {
    for (const TControl* c = this; c; c = c->GetParent())
        if (!c->GetVisible() || !c->GetEnabled()) return false;
    return true;
}

void TWinControl::SetFocus() {
    HandleNeeded();
    FWidget->setFocus(Qt::OtherFocusReason);
}

void TWinControl::Invalidate() {
    if (FWidget && !FRedrawSuspended) FWidget->update();
}

void TWinControl::Repaint() {
    if (FWidget && !FRedrawSuspended) FWidget->repaint();
}

void TWinControl::RedrawWindow() {
    if (FWidget && !FRedrawSuspended) FWidget->repaint();
}

void TWinControl::DefaultHandler(TMessage& Message) {
    if (Message.Msg == WM_SETREDRAW) {
        FRedrawSuspended = Message.WParam == 0;
        if (FWidget) FWidget->setUpdatesEnabled(!FRedrawSuspended);
    }
}

void TWinControl::ScaleBy(int32_t M, int32_t D) {
    // The children take their scaled bounds themselves; the anchors then
    // measure from the scaled edges.
    FLayingOut = true;
    for (TControl* child : std::vector<TControl*>(FControls)) child->ScaleBy(M, D);
    ChangeScale(M, D);
    FLayingOut = false;
    for (TControl* child : FControls) child->RecordAnchorGaps();
}

void TWinControl::PaintWindow() {}

void TWinControl::KeyDown(uint16_t&, uint32_t) {}

void TWinControl::MouseDown(TMouseButton, int32_t, int32_t) {}

// ---- TCustomControl ---------------------------------------------------------

TCustomControl::TCustomControl(TComponent* AOwner) : TWinControl(AOwner) {}

void TCustomControl::PaintWindow() { Paint(); }
