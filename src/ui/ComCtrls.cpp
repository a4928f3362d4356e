/*
 * Lays out and paints a tool bar and its buttons. A button works out its own size and the bar
 * places it: changes of caption, picture, style or parent end in SizeChanged, which has the bar
 * arrange its row again. When painting, the bar fills its background, asks OnCustomDraw and leaves
 * the answer in FDrawButtons, which each button reads at the start of its own Paint, so the bar
 * has to paint before them. The menu and the image list are not owned; free notifications clear
 * the pointers when they go.
 */
#include "ui/ComCtrls.h"

#include <algorithm>

#include "ui/ExtCtrls.h"
#include "ui/UIInternal.h"

namespace {

// Room around a button's picture and caption, the gap between them, the
// width of a drop-down arrow part and of a separator.
constexpr int32_t kButtonPadding = 8;
constexpr int32_t kGlyphTextGap = 4;
constexpr int32_t kArrowWidth = 14;
constexpr int32_t kSeparatorWidth = 8;

// An empty caption gives an empty size, and callers take cx > 0 to mean that there is a caption.
TSize CaptionExtent(const TFont& Font, const std::string& Caption) {
    if (Caption.empty()) return {};
    return {FontMetrics().TextWidth(Font, Caption), FontMetrics().LineHeight(Font)};
}

}  // namespace

// ---- TToolButton ----------------------------------------------------------------

TToolButton::TToolButton(TComponent* AOwner) : TGraphicControl(AOwner) { TControl::SetBounds(0, 0, 23, 22); }

// Takes the button off the menu's notification list, so the menu does not call a button that is
// gone.
TToolButton::~TToolButton() { SetDropdownMenu(nullptr); }

// Null when the button has no parent or sits on some other control; callers then fall back to a
// size of 23 x 22, no pictures and no flat look.
TToolBar* TToolButton::Bar() const { return dynamic_cast<TToolBar*>(FParent); }

void TToolButton::SizeChanged() {
    if (TToolBar* bar = Bar()) bar->ArrangeButtons();
    Invalidate();
}

void TToolButton::SetParent(TWinControl* AParent) {
    // Read before the parent changes, since Bar() follows FParent. The old bar closes the gap,
    // then SizeChanged lets the new one make room.
    TToolBar* old = Bar();
    TGraphicControl::SetParent(AParent);
    if (old && old != Bar()) old->ArrangeButtons();
    SizeChanged();
}

void TToolButton::SetCaption(const std::string& Value) {
    if (Value == GetCaption()) return;
    TGraphicControl::SetCaption(Value);
    SizeChanged();
}

void TToolButton::SetImageIndex(int32_t Value) {
    if (Value == FImageIndex) return;
    FImageIndex = Value;
    SizeChanged();
}

void TToolButton::SetStyle(TToolButtonStyle Value) {
    if (Value == FStyle) return;
    FStyle = Value;
    SizeChanged();
}

void TToolButton::SetDropdownMenu(TPopupMenu* Value) {
    if (Value == FDropdownMenu) return;
    if (FDropdownMenu) FDropdownMenu->RemoveFreeNotification(this);
    FDropdownMenu = Value;
    if (Value) Value->FreeNotification(this);
}

void TToolButton::Notification(TComponent* AComponent, TOperation Operation) {
    TGraphicControl::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent == FDropdownMenu) FDropdownMenu = nullptr;
}

// The bar's button width is a minimum for picture, gap, caption and padding; the arrow is added
// after it. A 16 pixel picture with a 30 pixel caption needs 16 + 30 + 4 + 8 = 58, and 72 as a
// drop-down button. The gap counts only when both picture and caption are there.
TSize TToolButton::ButtonSize() const {
    const TToolBar* bar = Bar();
    const int32_t height = bar ? bar->GetButtonHeight() : 22;
    if (FStyle == tbsSeparator) return {kSeparatorWidth, height};
    int32_t content = 0;
    const TCustomImageList* images = bar ? bar->GetImages() : nullptr;
    const bool glyph = images && FImageIndex >= 0;
    if (glyph) content += images->GetWidth();
    const TSize text = CaptionExtent(GetFont(), GetCaption());
    if (text.cx > 0) content += text.cx + (glyph ? kGlyphTextGap : 0);
    int32_t width = std::max(bar ? bar->GetButtonWidth() : 23, content + kButtonPadding);
    if (FStyle == tbsDropDown) width += kArrowWidth;
    return {width, height};
}

TRect TToolButton::ArrowRect() const {
    if (FStyle != tbsDropDown) return {};
    return {FWidth - kArrowWidth, 0, FWidth, FHeight};
}

void TToolButton::CheckMenuDropdown() {
    if (!FDropdownMenu) return;
    const TPoint at = ClientToScreen({0, FHeight});
    FDropdownMenu->Popup(at.X, at.Y);
}

void TToolButton::Click() {
    // The flag lasts for one click: a press on the arrow has already opened the menu, so its click
    // is dropped here and the next one counts again.
    if (FArrowPressed) {
        FArrowPressed = false;
        return;
    }
    TGraphicControl::Click();
}

void TToolButton::EnabledChanged() {
    // A button disabled while held down would otherwise stay drawn as pressed.
    FPressed = false;
    Invalidate();
}

void TToolButton::MouseDown(TMouseButton Button, uint32_t Shift, int32_t X, int32_t Y) {
    TGraphicControl::MouseDown(Button, Shift, X, Y);
    if (Button != mbLeft || !GetEnabled() || FStyle == tbsSeparator) return;
    const TRect arrow = ArrowRect();
    // Worked out anew on each left press, so a flag left over from a press that brought no click
    // does not swallow a later one. On a button 72 wide the arrow starts at X = 58.
    FArrowPressed = FStyle == tbsDropDown && X >= arrow.Left;
    if (!FArrowPressed) {
        FPressed = true;
        Invalidate();
        return;
    }
    CheckMenuDropdown();
}

void TToolButton::MouseUp(TMouseButton Button, uint32_t Shift, int32_t X, int32_t Y) {
    TGraphicControl::MouseUp(Button, Shift, X, Y);
    // FPressed is set only by a press on the button part, so releasing after a press on the arrow
    // changes nothing here.
    if (Button != mbLeft || !FPressed) return;
    FPressed = false;
    Invalidate();
}

void TToolButton::Dispatch(TMessage& Message) {
    if (Message.Msg == CM_MOUSEENTER || Message.Msg == CM_MOUSELEAVE) {
        const bool inside = Message.Msg == CM_MOUSEENTER;
        // The leave that names this button as the one entering is no leave.
        if (!inside && reinterpret_cast<TControl*>(Message.LParam) == this) return;
        // Repaints only on a real change, as the hover state may be reported more than once.
        if (inside != FMouseInControl) {
            FMouseInControl = inside;
            Invalidate();
        }
        return;
    }
    TGraphicControl::Dispatch(Message);
}

void TToolButton::Paint() {
    TToolBar* bar = Bar();
    // The bar's custom draw handler may have turned the buttons off for this paint.
    if (bar && !bar->DrawingButtons()) return;
    TCanvas* canvas = GetCanvas();
    const TRect whole{0, 0, FWidth, FHeight};
    if (FStyle == tbsSeparator) {
        // An etched line down the middle.
        const int32_t x = FWidth / 2 - 1;
        // Two columns side by side, dark then light: a separator 8 wide has them at x = 3 and x =
        // 4.
        canvas->Pen.Color = clBtnShadow;
        canvas->MoveTo(x, 0);
        canvas->LineTo(x, FHeight);
        canvas->Pen.Color = clBtnHighlight;
        canvas->MoveTo(x + 1, 0);
        canvas->LineTo(x + 1, FHeight);
        return;
    }
    const bool flat = bar && bar->GetFlat();
    const bool enabled = GetEnabled();
    const TRect arrow = ArrowRect();
    TRect face = whole;
    if (FStyle == tbsDropDown) face.Right = arrow.Left;
    // On a flat bar a button that is neither pressed nor under the mouse gets no frame; a disabled
    // one gets no hover frame either.
    auto frame = [&](TRect R, bool Down) {
        if (!flat) {
            DrawFrameControl(canvas, R, DFC_BUTTON, DFCS_BUTTONPUSH | (Down ? DFCS_PUSHED : 0));
            return;
        }
        if (Down) Frame3D(canvas, R, clBtnShadow, clBtnHighlight, 1);
        else if (FMouseInControl && enabled) Frame3D(canvas, R, clBtnHighlight, clBtnShadow, 1);
    };
    frame(face, FPressed);
    if (FStyle == tbsDropDown) {
        // The arrow part is drawn up even while its menu is open; only the button part shows a
        // press.
        frame(arrow, false);
        qnui::DrawArrowGlyph(canvas, arrow, true, enabled);
    }
    // The picture and the caption side by side, centred in the face.
    const TCustomImageList* images = bar ? bar->GetImages() : nullptr;
    const bool glyph = images && FImageIndex >= 0;
    const int32_t glyphWidth = glyph ? images->GetWidth() : 0;
    const TSize text = CaptionExtent(GetFont(), GetCaption());
    const int32_t content = glyphWidth + (text.cx > 0 ? text.cx + (glyph ? kGlyphTextGap : 0) : 0);
    const int32_t shift = FPressed ? 1 : 0;
    // The content width must be reckoned as in ButtonSize, or the centring is off. With a face of
    // 58 and content of 50, x is 4, and 5 while pressed; the same shift moves picture and caption
    // down one pixel.
    int32_t x = face.Left + (face.Width() - content) / 2 + shift;
    if (glyph) {
        const_cast<TCustomImageList*>(images)->Draw(canvas, x, (FHeight - images->GetHeight()) / 2 + shift,
                                                    FImageIndex, enabled);
        x += glyphWidth + kGlyphTextGap;
    }
    if (text.cx > 0) {
        canvas->Font = GetFont();
        if (!enabled) canvas->Font.Color = clBtnShadow;
        canvas->Brush.Style = bsClear;
        TRect r{x, (FHeight - text.cy) / 2 + shift, x + text.cx, (FHeight - text.cy) / 2 + shift + text.cy};
        canvas->DrawText(GetCaption(), r, DT_SINGLELINE | DT_NOPREFIX);
    }
}

// ---- TToolBar -----------------------------------------------------------------------

TToolBar::TToolBar(TComponent* AOwner) : TCustomControl(AOwner) {
    TWinControl::SetBounds(0, 0, 150, 29);
    SetAlign(alTop);
    BevelInner = bvRaised;  // the etched edges: a sunken outer ring, a raised inner one
    BevelOuter = bvLowered;
    BevelWidth = 1;
    SetEdgeBorders(ebTop);
    // The link calls back when the list's pictures change, as their width enters into the size of
    // the buttons.
    FImageChangeLink.OnChange = [this](TComponent*) { ImagesChanged(); };
}

TToolBar::~TToolBar() {
    // Must come before SetImages: it makes the ArrangeButtons that follows from dropping the list
    // return at once instead of laying out a bar that is being taken down.
    Destroying();
    SetImages(nullptr);
}

void TToolBar::SetWrapable(bool Value) {
    if (Value == FWrapable) return;
    FWrapable = Value;
    ArrangeButtons();
}

void TToolBar::SetFlat(bool Value) {
    if (Value == FFlat) return;
    FFlat = Value;
    Invalidate();
}

void TToolBar::SetTransparent(bool Value) {
    if (Value == FTransparent) return;
    FTransparent = Value;
    Invalidate();
}

void TToolBar::SetAutoSize(bool Value) {
    if (Value == FAutoSize) return;
    FAutoSize = Value;
    ArrangeButtons();
}

void TToolBar::SetEdgeBorders(TEdgeBorders Value) {
    FEdgeBorders = Value & (ebLeft | ebTop | ebRight | ebBottom);
    BevelEdges = FEdgeBorders;  // the same bits as beLeft .. beBottom
    BevelKind = FEdgeBorders ? bkTile : bkNone;
    // The bevel takes room from the client area, so an existing window has to work out its frame
    // again before the buttons are arranged in the new width.
    if (HandleAllocated()) SetWindowPos(GetHandle(), nullptr, 0, 0, 0, 0,
                                        SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    ArrangeButtons();
}

void TToolBar::SetImages(TCustomImageList* Value) {
    if (Value == FImages) return;
    // The old list must lose both the change link and the notification, or it would go on calling
    // this bar.
    if (FImages) {
        FImages->UnRegisterChanges(&FImageChangeLink);
        FImages->RemoveFreeNotification(this);
    }
    FImages = Value;
    if (Value) {
        Value->RegisterChanges(&FImageChangeLink);
        Value->FreeNotification(this);
    }
    ImagesChanged();
}

void TToolBar::ImagesChanged() {
    ArrangeButtons();
    Invalidate();
}

void TToolBar::Notification(TComponent* AComponent, TOperation Operation) {
    TCustomControl::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent == FImages) {
        // Cleared before ImagesChanged, so that the buttons are measured without the list that is
        // going.
        FImages = nullptr;
        if (!IsDestroying()) ImagesChanged();
    }
}

int32_t TToolBar::GetButtonCount() const {
    int32_t count = 0;
    for (int32_t i = 0; i < GetControlCount(); ++i)
        if (dynamic_cast<TToolButton*>(GetControl(i))) ++count;
    return count;
}

TToolButton* TToolBar::GetButton(int32_t Index) const {
    // The index is counted down only on tool buttons, so other controls on the bar take no number.
    // A negative index or one past the end gives null.
    for (int32_t i = 0; i < GetControlCount(); ++i)
        if (auto* button = dynamic_cast<TToolButton*>(GetControl(i)); button && Index-- == 0) return button;
    return nullptr;
}

void TToolBar::ControlsChanged() { ArrangeButtons(); }

void TToolBar::ArrangeButtons() {
    // Setting a button's bounds or the bar's height can lead back here; the flag stops that nested
    // call, and the destructor of done clears it even when something throws.
    if (FArranging || IsDestroying()) return;
    FArranging = true;
    struct TDone {
        bool& F;
        ~TDone() { F = false; }
    } done{FArranging};
    const int32_t room = GetClientWidth();
    int32_t x = 0, y = 0, rowHeight = 0;
    for (int32_t i = 0; i < GetButtonCount(); ++i) {
        TToolButton* button = GetButton(i);
        if (!button->GetVisible()) continue;
        const TSize size = button->ButtonSize();
        // The x > 0 test keeps a button wider than the bar on its own row instead of wrapping for
        // ever lower. With room for 100 and buttons 40 wide, the third would end at 120, so it
        // starts the next row at x = 0.
        if (FWrapable && x > 0 && x + size.cx > room) {
            x = 0;
            y += rowHeight;
            rowHeight = 0;
        }
        button->SetBounds(x, y, size.cx, size.cy);
        x += size.cx;
        rowHeight = std::max(rowHeight, size.cy);
    }
    if (FAutoSize) {
        // A bar without visible buttons keeps the height of one row. Two rows of 22 give 44, to
        // which the frame's share, the difference between full and client height, is added.
        const int32_t rows = y + (rowHeight > 0 ? rowHeight : FButtonHeight);
        const int32_t height = rows + GetHeight() - GetClientHeight();
        if (height != GetHeight()) SetHeight(height);
    }
    Invalidate();
}

void TToolBar::Paint() {
    TCanvas* canvas = GetCanvas();
    const TRect client = GetClientRect();
    if (FTransparent) {
        const TRect frame = GetClientInWindow();
        // The parent is drawn shifted back by the bar's position plus its frame, so that its
        // picture lines up with what lies around the bar.
        PaintParentTo(this, canvas, {-GetLeft() - frame.Left, -GetTop() - frame.Top});
    } else {
        canvas->Brush.Style = bsSolid;
        canvas->Brush.Color = GetColor();
        canvas->FillRect(client);
    }
    // Set again at each paint, so a handler's refusal holds for that paint only.
    FDrawButtons = true;
    if (OnCustomDraw) {
        bool draw = true;
        OnCustomDraw(this, client, draw);
        FDrawButtons = draw;
    }
}
