/*
 * Draws a disk as a scrolling band of boxes, one for each partition, and answers mouse, wheel and
 * arrow keys over it. A refill runs Clear, then AddItem for each box, then Arrange, which sorts
 * the items, gives them rows and fractions of the disk, and marks the layout arranged. Paint turns
 * those fractions and the scroll positions into pixels and stores each box in its item's ItemRect.
 * ItemAtPoint, and through it the hover hint, reads these stored boxes, so hit testing follows the
 * last paint. The two styles and the image list belong to others; change links and free
 * notifications keep the pointers to them current.
 */
#include "diskmere/QnDiskLayout.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "controls/PvPageControl.h"  // IntersectRectangles
#include "controls/TwButton.h"       // CM_DENYSUBCLASSING
#include "ui/Forms.h"

namespace {

constexpr int32_t kMaxInt = std::numeric_limits<int32_t>::max();

// Coordinates are worked out in 64 bits and narrowed here, so that a far-off row or a huge height
// sticks at the 32-bit limit instead of wrapping to the other sign.
int32_t Saturated(int64_t Value) {
    return static_cast<int32_t>(std::clamp<int64_t>(Value, std::numeric_limits<int32_t>::min(), kMaxInt));
}

// An item's end sector. Start and Size come from a disk that may be
// damaged: their sum saturates instead of overflowing.
int64_t ItemEnd(int64_t Start, int64_t Size) {
    // A sum can only overflow upwards when Size is positive and only downwards when it is
    // negative, so the sign of Size alone picks the limit.
    int64_t end = 0;
    if (__builtin_add_overflow(Start, Size, &end))
        return Size > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return end;
}

// Where a fraction of the disk lies on a band Width pixels wide, rounded as
// the item boxes always were (halves to even). An item off the disk is kept
// on the band.
int64_t FractionPixels(int32_t Width, double Fraction) {
    // With 5 pixels and a fraction of 0.5 the product 2.5 rounds to 2 under the default rounding
    // mode. A fraction of 1.3 is cut to 1.0 and gives the band's right edge.
    return static_cast<int64_t>(std::nearbyint(Width * std::clamp(Fraction, 0.0, 1.0)));
}

// The face a number names; numbers past the last face draw the first one.
TButtonFace FaceNumber(int32_t Number) {
    return Number >= bfNormal && Number <= bfDefault ? static_cast<TButtonFace>(Number) : bfNormal;
}

constexpr TButtonFace kGutterFace = bfNormal;   // face 0
constexpr TButtonFace kAreaFace = bfHot;        // face 1
constexpr TButtonFace kBodyFace = bfPressed;    // face 2

// Negative extents count as empty too, because insetting a narrow body can leave its left edge
// past its right one.
bool IsEmpty(const TRect& R) { return R.Width() <= 0 || R.Height() <= 0; }

}  // namespace

TQnDiskLayout::TQnDiskLayout(TComponent* AOwner)
    : TScrollingWinControl(AOwner),
      FStyleLink(std::make_unique<TTwButtonStyleChangeLink>()),
      FImagesLink(std::make_unique<TChangeLink>()) {
    // Both links only ask for a repaint. They capture this, so they must be unregistered before
    // the control goes, which the destructor does.
    FStyleLink->OnChange = [this](TComponent*) { Invalidate(); };
    FImagesLink->OnChange = [this](TComponent*) { Invalidate(); };
    // The scroll ranges are set by hand, the vertical one in UpdateScrollRange and the horizontal
    // one in Resize.
    SetAutoScroll(false);
    HorzScrollBar.Tracking = true;
    VertScrollBar.Tracking = true;
    BevelInner = bvLowered;
    BevelOuter = bvLowered;
    BevelKind = bkTile;
    // The hover hint is the control's way of naming an item.
    ShowHint = true;
    SetBounds(0, 0, 200, 80);
}

TQnDiskLayout::~TQnDiskLayout() {
    // Marking the control as being destroyed comes first, so that PropertyChanged asks for no
    // repaint from the setters below. Setting each role to null then unregisters the links while
    // they still exist, before the members that own them are freed.
    Destroying();
    SetStyle(nullptr);
    SetItemHeaderStyle(nullptr);
    SetImages(nullptr);
}

// ---- items ------------------------------------------------------------------

void TQnDiskLayout::Clear(int64_t DiskSize) {
    // Reopens the list for AddItem and keeps Paint and ItemAtPoint away from the items until the
    // next Arrange.
    FArranged = false;
    FItems.clear();
    // FDiskSize therefore stays above zero, which Arrange relies on when it divides by it.
    if (DiskSize > 0) FDiskSize = DiskSize;
    // The items shown so far are gone.
    Invalidate();
}

void TQnDiskLayout::AddItem(uint8_t Kind, const std::string& Caption, const std::string& Hint, int64_t Start,
                            int64_t Size, int32_t ImageIndex) {
    // An item added after Arrange would have no row or fractions and could break the sort order,
    // so it is dropped.
    if (FArranged) return;
    TQnDiskLayoutItem item;
    item.Kind = Kind;
    item.Caption = Caption;
    item.Hint = Hint;
    item.Start = Start;
    item.Size = Size;
    item.ImageIndex = ImageIndex;
    FItems.push_back(std::move(item));
}

void TQnDiskLayout::Arrange() {
    // By start; on equal starts the larger item first, so that it takes the
    // upper row. The callers pass a handful of items.
    const size_t n = FItems.size();
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j) {
            // Sorting matters for more than looks: the row search below compares only with the end
            // of the last item in each row, which is enough only when starts never decrease.
            const TQnDiskLayoutItem &a = FItems[i], &b = FItems[j];
            if (b.Start < a.Start || (b.Start == a.Start && b.Size > a.Size)) std::swap(FItems[i], FItems[j]);
        }
    // Each item takes the first row that ends at or before its start.
    std::vector<int64_t> rowEnds;
    // On a disk of 1000 sectors, items at 0 (size 500), 100 (size 50) and 500 (size 200) take rows
    // 0, 1 and 0. The second starts before row 0 ends at 500; the third starts exactly there and
    // fits. Their fractions are 0 to 0.5, 0.1 to 0.15 and 0.5 to 0.7.
    for (TQnDiskLayoutItem& item : FItems) {
        const int64_t end = ItemEnd(item.Start, item.Size);
        size_t row = 0;
        while (row < rowEnds.size() && rowEnds[row] > item.Start) ++row;
        if (row == rowEnds.size()) rowEnds.push_back(end);
        else rowEnds[row] = end;
        item.Row = static_cast<int32_t>(row);
        const double disk = static_cast<double>(FDiskSize);
        item.LeftFraction = static_cast<double>(item.Start) / disk;
        item.RightFraction = static_cast<double>(end) / disk;
    }
    FArranged = true;
    UpdateScrollRange();
    Invalidate();
}

void TQnDiskLayout::UpdateScrollRange() {
    // An empty or unarranged layout still gets the height of one row, so that the band keeps its
    // shape.
    int64_t rows = 1;
    if (FArranged)
        for (const TQnDiskLayoutItem& item : FItems) rows = std::max<int64_t>(rows, int64_t{item.Row} + 1);
    // The 4 pixels are the 2 above and 2 below the rows that Paint takes off the band. With the
    // default heights of 15 and 60, two rows need 2 * 75 + 4 = 154.
    FContentHeight = Saturated(rows * (int64_t{FItemHeaderHeight} + FItemHeight) + 4);
    VertScrollBar.SetRange(FContentHeight);
    Invalidate();
}

// ---- properties -------------------------------------------------------------

void TQnDiskLayout::PropertyChanged() {
    if (!IsLoading() && !IsDestroying()) Invalidate();
}

void TQnDiskLayout::SetBorderStyle(TFormBorderStyle Value) {
    if (Value == FBorderStyle) return;
    FBorderStyle = Value;
    BevelKind = Value == bsSingle ? bkTile : bkNone;
    // The border is part of the window's creation style, so an existing window has to be made
    // anew; without a handle the new style waits for the first creation.
    if (HandleAllocated()) RecreateWnd();
}

namespace {

// Points Field at Value with the control's one style link. A style that also
// fills the other role keeps its free notification.
bool LinkRole(TComponent* Control, TTwButtonStyle*& Field, const TTwButtonStyle* Other,
              TTwButtonStyleChangeLink* Link, TTwButtonStyle* Value) {
    // Field is the control's own member, passed by reference. The false result for an unchanged
    // value lets the setters skip the repaint.
    if (Value == Field) return false;
    if (Field) {
        Field->UnRegisterChanges(Link);
        // Dropping the notification while the other role still uses this style would leave that
        // role's pointer dangling once the style is freed.
        if (Field != Other) Field->RemoveFreeNotification(Control);
    }
    Field = Value;
    if (Field) {
        Field->RegisterChanges(Link);
        Field->FreeNotification(Control);
    }
    return true;
}

}  // namespace

void TQnDiskLayout::SetStyle(TTwButtonStyle* Value) {
    if (LinkRole(this, FStyle, FItemHeaderStyle, FStyleLink.get(), Value)) PropertyChanged();
}

void TQnDiskLayout::SetItemHeaderStyle(TTwButtonStyle* Value) {
    if (LinkRole(this, FItemHeaderStyle, FStyle, FStyleLink.get(), Value)) PropertyChanged();
}

void TQnDiskLayout::SetImages(TCustomImageList* Value) {
    if (Value == FImages) return;
    if (FImages) {
        FImages->UnRegisterChanges(FImagesLink.get());
        FImages->RemoveFreeNotification(this);
    }
    FImages = Value;
    if (FImages) {
        FImages->RegisterChanges(FImagesLink.get());
        FImages->FreeNotification(this);
    }
    PropertyChanged();
}

void TQnDiskLayout::Notification(TComponent* AComponent, TOperation Operation) {
    TScrollingWinControl::Notification(AComponent, Operation);
    if (Operation != opRemove) return;
    bool dropped = false;
    // The tests are separate rather than chained because one style may fill both roles, and both
    // pointers must then be cleared. The component is going away, so only the pointers are reset.
    if (AComponent == FStyle) FStyle = nullptr, dropped = true;
    if (AComponent == FItemHeaderStyle) FItemHeaderStyle = nullptr, dropped = true;
    if (AComponent == FImages) FImages = nullptr, dropped = true;
    if (dropped) PropertyChanged();
}

void TQnDiskLayout::SetItemHeight(TItemHeight Value) {
    // The floor of 10 is the lower end of TItemHeight's range. The boxes take a new height at the
    // next paint, while FContentHeight changes only in UpdateScrollRange.
    Value = std::max(Value, 10);
    if (Value == FItemHeight) return;
    FItemHeight = Value;
    PropertyChanged();
}

void TQnDiskLayout::SetItemHeaderHeight(TItemHeight Value) {
    Value = std::max(Value, 10);
    if (Value == FItemHeaderHeight) return;
    FItemHeaderHeight = Value;
    PropertyChanged();
}

void TQnDiskLayout::SetGutterWidth(TGutterWidth Value) {
    Value = std::max(Value, 0);
    if (Value == FGutterWidth) return;
    FGutterWidth = Value;
    PropertyChanged();
}

void TQnDiskLayout::SetImageIndex(int32_t Value) {
    if (Value == FImageIndex) return;
    FImageIndex = Value;
    PropertyChanged();
}

void TQnDiskLayout::SetItemBorderWidth(TGutterWidth Value) {
    FItemBorderWidth = std::max(Value, 0);
    Invalidate();
}

void TQnDiskLayout::SetMargin(TGutterWidth Value) {
    FMargin = std::max(Value, 0);
    Invalidate();
}

// ---- size and scaling -------------------------------------------------------

void TQnDiskLayout::Resize() {
    // Narrower than the gutter and one item's square, the band scrolls.
    HorzScrollBar.SetRange(Saturated(int64_t{FGutterWidth} + FItemHeaderHeight + FItemHeight));
    // Read after the range is set, since the range decides whether a bar is needed.
    FVertBarVisible = VertScrollBar.IsScrollBarVisible();
    FHorzBarVisible = HorzScrollBar.IsScrollBarVisible();
    TScrollingWinControl::Resize();
}

void TQnDiskLayout::ChangeScale(int32_t M, int32_t D) {
    if (M == D || D == 0) return TScrollingWinControl::ChangeScale(M, D);
    // Only the gutter and the bodies follow the screen's density. They scale
    // before the bounds do, so that the resize sets the scaled width's range.
    FGutterWidth = static_cast<int32_t>(std::clamp<int64_t>(int64_t{FGutterWidth} * M / D, 0, kMaxInt));
    // Going from 96 to 144 turns a body height of 60 into 90 and a gutter of 120 into 180, while
    // the header stays at 15. The product is formed in 64 bits, and scaling down stops at 10 as
    // the setter does.
    FItemHeight = static_cast<int32_t>(std::clamp<int64_t>(int64_t{FItemHeight} * M / D, 10, kMaxInt));
    TScrollingWinControl::ChangeScale(M, D);
    // The row pitch has changed with the body height, so the vertical range must be worked out
    // again.
    UpdateScrollRange();
}

// ---- painting ---------------------------------------------------------------

TRect TQnDiskLayout::DiskAreaRect() const {
    const int32_t hpos = HorzScrollBar.GetPosition(), range = HorzScrollBar.GetRange();
    const int32_t width = GetClientWidth();
    // The band moves with the horizontal position but not with the vertical one; PaintItem applies
    // that to each row. With a client width of 150, a range of 195 and a position of 20, a gutter
    // of 120 gives a band from 100 to 175.
    return {FGutterWidth - hpos, 0, width < range ? range - hpos : width, std::min(FContentHeight, GetClientHeight())};
}

void TQnDiskLayout::Paint() {
    TCanvas* canvas = GetCanvas();
    canvas->Font = GetFont();
    canvas->Brush.Color = GetColor();
    canvas->Brush.Style = bsSolid;
    canvas->FillRect(GetClientRect());
    TRect area = DiskAreaRect();
    if (FStyle && FGutterWidth > 0) {
        const TRect gutter{area.Left - FGutterWidth, 0, area.Left, area.Bottom};
        const int32_t saved = canvas->SaveDC();
        // The clip keeps a caption or glyph wider than the gutter from running into the disk area.
        canvas->IntersectClipRect(gutter.Left, gutter.Top, gutter.Right, gutter.Bottom);
        FStyle->DrawButton(canvas, nullptr, gutter, kGutterFace, GetCaption(), 0, blGlyphTop, FImageIndex, FMargin,
                           FItemBorderWidth);
        canvas->RestoreDC(saved);
    }
    if (FStyle) FStyle->DrawButton(canvas, nullptr, area, kAreaFace, "", 0, blGlyphLeft, -1, 0, 0);
    // The band's face is drawn at full height first; the items then lose 2 pixels at top and
    // bottom so that their bodies leave its edge visible.
    area.Top += 2;
    area.Bottom -= 2;
    // PaintItem uses both styles without testing them, so neither may be null past this point.
    if (!FStyle || !FItemHeaderStyle || !FArranged || area.Left >= area.Right) return;
    for (TQnDiskLayoutItem& item : FItems) PaintItem(canvas, item, area);
}

void TQnDiskLayout::PaintItem(TCanvas* Canvas, TQnDiskLayoutItem& Item, const TRect& Area) {
    const int64_t pitch = int64_t{FItemHeaderHeight} + FItemHeight;
    const int64_t rowTop = pitch * Item.Row - VertScrollBar.GetPosition();
    const int32_t width = Area.Right - Area.Left;
    // A reference, so the box worked out here is kept in the item for ItemAtPoint. With a band
    // from 120 to 820, fractions 0.1 and 0.15 give 190 and 225; row 1 at the default heights,
    // unscrolled, runs from 77 to 152 with its header ending at 92.
    TRect& r = Item.ItemRect;
    r.Top = Saturated(rowTop + 2);
    r.Bottom = Saturated(rowTop + pitch + 2);
    r.Left = Saturated(Area.Left + FractionPixels(width, Item.LeftFraction));
    r.Right = Saturated(Area.Left + FractionPixels(width, Item.RightFraction));
    // A partition tiny against the disk would round to no width at all; 4 pixels keep it visible
    // and within reach of the mouse.
    if (r.Right < int64_t{r.Left} + 4) r.Right = Saturated(int64_t{r.Left} + 4);

    const int32_t headerBottom = Saturated(int64_t{r.Top} + FItemHeaderHeight);
    FItemHeaderStyle->DrawButton(Canvas, nullptr, {r.Left, r.Top, r.Right, headerBottom}, FaceNumber(Item.Kind), "", 0,
                                 blGlyphLeft, -1, 0, 0);
    const TRect body{r.Left, headerBottom, r.Right, r.Bottom};
    TRect visible;
    IntersectRectangles(body, Area, visible);
    if (!IsEmpty(visible)) {
        const int32_t saved = Canvas->SaveDC();
        // The body is drawn at its full size under a clip, so that a partly scrolled box shows a
        // cut face rather than a smaller complete one.
        Canvas->IntersectClipRect(visible.Left, visible.Top, visible.Right, visible.Bottom);
        FStyle->DrawButton(Canvas, nullptr, body, kBodyFace, "", 0, blGlyphLeft, -1, 0, 0);
        Canvas->RestoreDC(saved);
    }
    // The top is not inset because the header strip already lies above it. At the default border
    // width of 6, a box 12 pixels wide or less has no room left and gets no text.
    const TRect inset{Saturated(int64_t{body.Left} + FItemBorderWidth), body.Top,
                      Saturated(int64_t{body.Right} - FItemBorderWidth), Saturated(int64_t{body.Bottom} - FItemBorderWidth)};
    TRect text;
    IntersectRectangles(inset, Area, text);
    if (IsEmpty(text)) return;
    const int32_t saved = Canvas->SaveDC();
    Canvas->IntersectClipRect(text.Left, text.Top, text.Right, text.Bottom);
    // The text gets the visible part of the body, so the caption of a row partly scrolled off the
    // top moves down and stays in view.
    PaintItemText(Canvas, Item, text);
    Canvas->RestoreDC(saved);
}

void TQnDiskLayout::PaintItemText(TCanvas* Canvas, const TQnDiskLayoutItem& Item, const TRect& TextArea) {
    const TFontStyles style = Canvas->Font.Style;
    Canvas->Font.Style = style | fsBold;
    Canvas->Brush.Style = bsClear;
    // Measured after the switch to bold, the face in which the caption is drawn.
    int32_t lineHeight = Canvas->TextHeight(Item.Caption);
    const int64_t top = int64_t{TextArea.Top} + FMargin;
    int64_t captionLeft = int64_t{TextArea.Left} + FMargin;
    if (FImages && Item.ImageIndex >= 0) {
        const int32_t imageHeight = FImages->GetHeight();
        lineHeight = std::max(lineHeight, imageHeight);
        // The taller of caption and image sets the line, and the image is centred in it: a 10
        // pixel image beside 13 pixel text sits 1 pixel down.
        FImages->Draw(Canvas, Saturated(captionLeft), Saturated(top + (lineHeight - imageHeight) / 2), Item.ImageIndex);
        captionLeft = int64_t{TextArea.Left} + FImages->GetWidth() + 2 * int64_t{FMargin};
    }
    TRect caption{Saturated(captionLeft), Saturated(top), TextArea.Right, Saturated(top + lineHeight)};
    Canvas->DrawText(Item.Caption, caption, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
    Canvas->Font.Style = style;
    // The lines start below the caption line and, without DT_SINGLELINE, break at their CR LF
    // pairs. DT_NOPREFIX draws an ampersand as itself instead of underlining the next letter.
    TRect hint{Saturated(int64_t{TextArea.Left} + FMargin), Saturated(top + lineHeight), TextArea.Right, TextArea.Bottom};
    Canvas->DrawText(Item.Hint, hint, DT_NOPREFIX);
}

// ---- mouse and keys ---------------------------------------------------------

int32_t TQnDiskLayout::ItemAtPoint(int32_t X, int32_t Y) const {
    if (!FArranged || X <= FGutterWidth - HorzScrollBar.GetPosition()) return -1;
    // Neighbouring boxes can share an edge pixel, and small ones can overlap through their minimum
    // width; the earlier item in sorted order wins.
    for (size_t i = 0; i < FItems.size(); ++i) {
        const TRect& r = FItems[i].ItemRect;
        if (X >= r.Left && X <= r.Right && Y >= r.Top && Y <= r.Bottom) return static_cast<int32_t>(i);
    }
    return -1;
}

void TQnDiskLayout::MouseDown(TMouseButton Button, uint32_t Shift, int32_t X, int32_t Y) {
    // Without the focus the arrow keys would not reach KeyDown.
    if (CanFocus()) SetFocus();
    TScrollingWinControl::MouseDown(Button, Shift, X, Y);
}

void TQnDiskLayout::MouseMove(uint32_t Shift, int32_t X, int32_t Y) {
    TScrollingWinControl::MouseMove(Shift, X, Y);
    const int32_t index = ItemAtPoint(X, Y);
    if (index >= 0) {
        const TQnDiskLayoutItem& item = FItems[index];
        Hint = item.Caption + ",\r\n" + item.Hint;
        if (TApplication* facade = GetApplication()) facade->ActivateHint(ClientToScreen({X, Y}));
    } else if (!Hint.empty()) {
        Hint.clear();
        // The tip of the item left behind goes with it.
        if (TApplication* facade = GetApplication()) facade->CancelHint();
    }
}

void TQnDiskLayout::ScrollVertTo(int32_t Position) {
    // Going through the message rather than setting the bar's position makes Dispatch repaint the
    // whole control, as it does for the user's own scrolling.
    Perform(WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, static_cast<uint16_t>(Position)), 0);
}

void TQnDiskLayout::KeyDown(uint16_t& Key, uint32_t Shift) {
    TScrollingWinControl::KeyDown(Key, Shift);
    const int32_t hpos = HorzScrollBar.GetPosition(), vpos = VertScrollBar.GetPosition();
    const int32_t hstep = HorzScrollBar.Increment, vstep = VertScrollBar.Increment;
    switch (Key) {
        case VK_LEFT: HorzScrollBar.SetPosition(hpos - hstep); break;
        case VK_RIGHT: HorzScrollBar.SetPosition(Saturated(int64_t{hpos} + hstep)); break;
        // Stops at 0 because ScrollVertTo casts to an unsigned 16-bit value, where a negative
        // position would turn into a large one.
        case VK_UP: ScrollVertTo(vpos < vstep ? 0 : vpos - vstep); break;
        case VK_DOWN: ScrollVertTo(Saturated(int64_t{vpos} + vstep)); break;
        default: break;
    }
}

bool TQnDiskLayout::DoMouseWheel(uint32_t Shift, int32_t WheelDelta, TPoint MousePos) {
    if (TScrollingWinControl::DoMouseWheel(Shift, WheelDelta, MousePos)) return true;
    if (!VertScrollBar.IsScrollBarVisible()) return false;
    // Whole notches only: a smaller delta gives 0 steps, the position stays, and the result is
    // false. A notch down moves 10 pixels, or 30 with Ctrl held and 3 lines set in the system.
    int64_t steps = WheelDelta / WHEEL_DELTA;
    if (Shift & ssCtrl) {
        uint32_t lines = 3;
        if (SystemParametersInfo(SPI_GETWHEELSCROLLLINES, 0, &lines, 0)) steps *= lines;
    }
    const int32_t before = VertScrollBar.GetPosition();
    ScrollVertTo(Saturated(std::max<int64_t>(before - steps * 10, 0)));
    // At either end of the range nothing moves, and false reports the wheel as unhandled.
    if (VertScrollBar.GetPosition() == before) return false;
    Invalidate();
    return true;
}

void TQnDiskLayout::Dispatch(TMessage& Message) {
    switch (Message.Msg) {
        // Inside a dialog the arrow keys would otherwise move the focus between controls instead
        // of arriving in KeyDown.
        case WM_GETDLGCODE: Message.Result = DLGC_WANTARROWS; return;
        case CM_DENYSUBCLASSING: Message.Result = -1; return;
        case WM_VSCROLL:
            // The gutter and the band's frame stay put while the rows move, so shifting the old
            // pixels would not give the right picture; everything is drawn again.
            Invalidate();
            break;
        default: break;
    }
    TScrollingWinControl::Dispatch(Message);
}
