/*
 * Draws a horizontal bar for a range of 64-bit values with a selected area in it, and lets the
 * mouse drag the two ends of that area. Only values are stored: pixel positions are worked out
 * from them for painting and hit tests, and PosFromX turns a mouse position back into a value. A
 * press records what was hit; later moves go through SetAreaMin or SetAreaMax, which clamp the
 * value and report the change. Outside loading, the setters preserve FMin <= FAreaMin <= FAreaMax
 * <= FMax.
 */
#include "controls/TWAreaSelector.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ui/Input.h"

namespace {

using int128 = __int128;

bool FitsInt64(int128 V) {
    return V >= std::numeric_limits<int64_t>::min() && V <= std::numeric_limits<int64_t>::max();
}

// Trunc(A * B / D), D > 0, the product taken in 128 bits so that it cannot
// overflow. Where the product and D fit 64 bits the quotient is worked out
// in extended precision, as the bar always did; beyond that, where a 64-bit
// product would overflow, exactly.
int128 ScaleTrunc(int128 A, int128 B, int128 D) {
    const int128 product = A * B;
    if (FitsInt64(product) && FitsInt64(D)) {
        const long double q = static_cast<long double>(static_cast<int64_t>(product)) /
                              static_cast<long double>(static_cast<int64_t>(D));
        // Both branches drop the fraction toward zero: -7 * 1 / 2 gives -3 here and in the integer
        // division below.
        return static_cast<int128>(static_cast<int64_t>(std::trunc(q)));
    }
    return product / D;  // C++ division truncates toward zero
}

int64_t SaturateInt64(int128 V) {
    return static_cast<int64_t>(std::clamp<int128>(V, std::numeric_limits<int64_t>::min(),
                                                   std::numeric_limits<int64_t>::max()));
}

// Pixel positions far off the bar are all alike; kept well inside 32 bits.
int32_t SaturatePixel(int128 V) {
    // The limit of 2^30 leaves headroom in 32 bits for the slider margins that Paint adds
    // afterwards.
    constexpr int128 limit = int128{1} << 30;
    return static_cast<int32_t>(std::clamp<int128>(V, -limit, limit));
}

// Half the width of a slider picture; an empty picture still has a zone
// two pixels to each side.
int32_t HalfWidth(const TPicture& Picture) {
    // HitTest counts both ends of the zone, so a picture 15 pixels wide gives 7 and a zone of 7 +
    // 1 + 7 = 15 pixels.
    const int32_t w = Picture.GetWidth();
    return w > 0 && Picture.GetHeight() > 0 ? w / 2 : 2;
}

bool HasPicture(const TPicture& Picture) { return Picture.GetWidth() > 0 && Picture.GetHeight() > 0; }

}  // namespace

TTwAreaSelector::TTwAreaSelector(TComponent* AOwner)
    : TGraphicControl(AOwner), FLink(std::make_unique<TTwButtonStyleChangeLink>()) {
    SetBounds(0, 0, 200, 40);
    FLink->OnChange = [this](TComponent*) { Invalidate(); };
    for (TPicture* picture : {&FSliderImageLeft, &FSliderImageLeftHot, &FSliderImageRight, &FSliderImageRightHot})
        picture->OnChange = [this](TComponent*) { Invalidate(); };
}

TTwAreaSelector::~TTwAreaSelector() {
    // Comes first so that SetTwStyle and Notification see the control as being destroyed and do
    // not invalidate it. The picture callbacks capture this and are cleared before the members go.
    Destroying();
    for (TPicture* picture : {&FSliderImageLeft, &FSliderImageLeftHot, &FSliderImageRight, &FSliderImageRightHot})
        picture->OnChange = nullptr;
    // Must run while FLink still exists, because unlinking passes it to LinkStyle.
    SetTwStyle(nullptr);
    FLink.reset();
}

// ---- values -----------------------------------------------------------------

void TTwAreaSelector::SetMin(int64_t Value) {
    if (Value == FMin) return;
    FMin = Value;
    // During loading the values arrive one by one, and clamping against one not yet read would
    // spoil them. Otherwise, with range 0..100 and area 20..60, a minimum of 30 gives area 30..60,
    // and 150 collapses all four values to 150.
    if (!IsLoading()) {
        if (FMax < Value) {
            FMax = FAreaMin = FAreaMax = Value;
        } else {
            if (FAreaMin < Value) FAreaMin = Value;
            if (FAreaMax < Value) FAreaMax = Value;
        }
    }
    DoChanged();
}

void TTwAreaSelector::SetMax(int64_t Value) {
    if (Value == FMax) return;
    FMax = Value;
    // The mirror of SetMin: with range 0..100 and area 20..60, a maximum of 40 gives area 20..40,
    // and 10 gives 10..10.
    if (!IsLoading()) {
        if (Value < FMin) {
            FMin = FAreaMin = FAreaMax = Value;
        } else {
            if (Value < FAreaMax) FAreaMax = Value;
            if (Value < FAreaMin) FAreaMin = Value;
        }
    }
    DoChanged();
}

void TTwAreaSelector::SetAreaMin(int64_t Value) {
    if (Value == FAreaMin) return;
    // The other end of the area is the limit, so the ends can meet but not cross.
    if (!IsLoading()) Value = Value < FMin ? FMin : Value > FAreaMax ? FAreaMax : Value;
    // Compared again after clamping, so a drag held beyond the limit does not fire OnChanged at
    // each move.
    if (Value == FAreaMin) return;
    FAreaMin = Value;
    DoChanged();
}

void TTwAreaSelector::SetAreaMax(int64_t Value) {
    if (Value == FAreaMax) return;
    if (!IsLoading()) Value = Value > FMax ? FMax : Value < FAreaMin ? FAreaMin : Value;
    if (Value == FAreaMax) return;
    FAreaMax = Value;
    DoChanged();
}

// OnChanged fires even between BeginUpdate and EndUpdate; only the invalidation is held back. The
// setters call this last, so the handler sees the adjusted values.
void TTwAreaSelector::DoChanged() {
    if (OnChanged) OnChanged(this);
    if (FUpdateCount == 0) Invalidate();
}

void TTwAreaSelector::BeginUpdate() { ++FUpdateCount; }

void TTwAreaSelector::EndUpdate() {
    // An unmatched call is ignored, which keeps the count from going negative. With nested calls
    // only the outermost one repaints.
    if (FUpdateCount == 0) return;
    if (--FUpdateCount == 0) Repaint();
}

void TTwAreaSelector::Repaint() {
    // A graphic control has no window of its own, so the parent does the painting; without a
    // parent nothing happens.
    if (FParent) FParent->Repaint();
}

// ---- look -------------------------------------------------------------------

void TTwAreaSelector::SetTwStyle(TTwButtonStyle* Value) {
    if (LinkStyle(this, FTwStyle, FLink.get(), Value) && !IsDestroying()) Invalidate();
}

void TTwAreaSelector::Notification(TComponent* AComponent, TOperation Operation) {
    TGraphicControl::Notification(AComponent, Operation);
    // The style is going away: the pointer is dropped so that Paint falls back to plain
    // rectangles.
    if (Operation == opRemove && AComponent == FTwStyle) {
        FTwStyle = nullptr;
        if (!IsDestroying()) Invalidate();
    }
}

void TTwAreaSelector::SetBkStyleFace(TButtonFace Value) {
    if (Value == FBkStyleFace) return;
    FBkStyleFace = Value;
    Invalidate();
}

void TTwAreaSelector::SetAreaStyleFace(TButtonFace Value) {
    if (Value == FAreaStyleFace) return;
    FAreaStyleFace = Value;
    Invalidate();
}

void TTwAreaSelector::SetAreaSpacingWidth(int32_t Value) {
    FAreaSpacingWidth = Value;
    if (!IsLoading()) Invalidate();
}

void TTwAreaSelector::SetMinAreaWidthInPixels(TNonNegativeInt Value) {
    FMinAreaWidthInPixels = std::max(Value, 0);
    Invalidate();
}

void TTwAreaSelector::SetLeftSliderMargin(int32_t Value) {
    FLeftSliderMargin = Value;
    Invalidate();
}

void TTwAreaSelector::SetRightSliderMargin(int32_t Value) {
    FRightSliderMargin = Value;
    Invalidate();
}

void TTwAreaSelector::SetSliderPicture(TPicture& Target, const TPicture& Value) {
    if (&Target != &Value) Target.Assign(Value);
    // The flag belongs to the bitmap, not to the picture, so it has to be set again after a new
    // graphic is assigned.
    if (TBitmap* graphic = Target.GetGraphic()) graphic->SetTransparent(FTransparentSliders);
    Invalidate();
}

void TTwAreaSelector::ApplyTransparency() {
    for (TPicture* picture : {&FSliderImageLeft, &FSliderImageLeftHot, &FSliderImageRight, &FSliderImageRightHot})
        if (TBitmap* graphic = picture->GetGraphic()) graphic->SetTransparent(FTransparentSliders);
}

void TTwAreaSelector::SetTransparentSliders(bool Value) {
    FTransparentSliders = Value;
    ApplyTransparency();
    Invalidate();
}

void TTwAreaSelector::Loaded() {
    TGraphicControl::Loaded();
    ApplyTransparency();
}

// ---- geometry ---------------------------------------------------------------

int64_t TTwAreaSelector::UsableWidth() const {
    // The width left for scaling. A client width of 200, a minimum area width of 10 and a spacing
    // of 5 give 200 - (10 + 2 * 5) = 180. It can be zero or negative on a narrow control, which
    // PosFromX checks.
    return static_cast<int64_t>(GetClientWidth()) -
           (static_cast<int64_t>(FMinAreaWidthInPixels) + 2 * static_cast<int64_t>(FAreaSpacingWidth));
}

void TTwAreaSelector::GetAreaPixelPositions(int32_t& Left, int32_t& Right) const {
    // An empty range fills the whole width and would otherwise mean a division by zero below.
    if (FMax <= FMin) {
        Left = 0;
        Right = GetClientWidth();
        return;
    }
    const int128 usable = UsableWidth();
    const int128 range = int128{FMax} - FMin;
    // With 180 usable pixels, spacing 5, minimum width 10, range 0..100 and area 20..60, Left is
    // 36 + 5 = 41 and Right is 108 + 5 + 10 = 123. The minimum width is added on the right only,
    // so an area of no length still shows 10 pixels wide.
    Left = SaturatePixel(ScaleTrunc(usable, int128{FAreaMin} - FMin, range) + FAreaSpacingWidth);
    Right = SaturatePixel(ScaleTrunc(usable, int128{FAreaMax} - FMin, range) + FAreaSpacingWidth +
                          FMinAreaWidthInPixels);
}

THitTestResult TTwAreaSelector::HitTest(int32_t X) const {
    int32_t left = 0, right = 0;
    GetAreaPixelPositions(left, right);
    const int64_t xL = int64_t{left} + FLeftSliderMargin, xR = int64_t{right} + FRightSliderMargin;
    const int64_t hl = HalfWidth(FSliderImageLeft), hr = HalfWidth(FSliderImageRight);
    const bool onLeft = xL - hl <= X && X <= xL + hl;
    const bool onRight = xR - hr <= X && X <= xR + hr;
    // Overlapping zones are split at the middle of their joint span, so both sliders stay within
    // reach. With xL = 50, xR = 54 and half widths of 8, the split is (42 + 62) / 2 = 52: 51 is
    // left, 52 is right.
    if (onLeft && onRight) return X < (xL - hl + xR + hr) / 2 ? htrLeftSlider : htrRightSlider;
    if (onLeft) return htrLeftSlider;
    if (onRight) return htrRightSlider;
    return X < left || X > right ? htrBk : htrArea;
}

int64_t TTwAreaSelector::PosFromX(int32_t X) const {
    const int64_t usable = UsableWidth();
    if (usable <= 0) return FMin;
    // The outer spacing snaps to the exact ends of the range, so both can be reached whatever the
    // rounding in between.
    if (X < FAreaSpacingWidth) return FMin;
    if (int64_t{X} >= int64_t{GetClientWidth()} - FAreaSpacingWidth) return FMax;
    int32_t left = 0, right = 0;
    GetAreaPixelPositions(left, right);
    int64_t p = int64_t{X} - FAreaSpacingWidth;
    // Undoes the minimum width that was added to the right end. In the example of 180 usable
    // pixels, X = 123 gives 123 - 10 - 5 = 108 and so the value 60, while X = 41 gives 36 and 20.
    if (X > left && int64_t{X} >= int64_t{left} + FMinAreaWidthInPixels)
        p = int64_t{X} - FMinAreaWidthInPixels - FAreaSpacingWidth;
    return SaturateInt64(int128{FMin} + ScaleTrunc(int128{FMax} - FMin, p, usable));
}

// ---- painting ---------------------------------------------------------------

void TTwAreaSelector::Paint() {
    // Skipped during an update; the outermost EndUpdate asks for the repaint.
    if (FUpdateCount > 0) return;
    TCanvas* canvas = GetCanvas();
    int32_t left = 0, right = 0;
    GetAreaPixelPositions(left, right);
    const TRect back{0, 0, GetClientWidth(), GetClientHeight()};
    const TRect area{left, 0, right, GetClientHeight()};
    // With no range yet (a download that has not begun or that failed) there
    // is no area: a full bar would read as done.
    const bool hasArea = FMax != 0;
    if (FTwStyle) {
        FTwStyle->DrawButton(canvas, this, back, FBkStyleFace, "", 0, blGlyphLeft, -1, 0, 0);
        if (hasArea) FTwStyle->DrawButton(canvas, this, area, FAreaStyleFace, "", 0, blGlyphLeft, -1, 0, 0);
    } else {
        canvas->Pen = TPen{};
        canvas->Brush = TBrush{};
        canvas->Brush.Color = clBtnFace;
        canvas->Pen.Color = clBtnText;
        canvas->Rectangle(back);
        canvas->Brush.Color = clHighlight;
        canvas->Pen.Color = clHighlightText;
        if (hasArea) canvas->Rectangle(area);
    }
    if (!hasArea) return;
    const int32_t xL = left + FLeftSliderMargin, xR = right + FRightSliderMargin;
    // Asks for the cursor's place at paint time, since no hover state is stored.
    const THitTestResult hit = HitTest(ScreenToClient(Mouse()->GetCursorPos()).X);
    auto slider = [&](int32_t X, bool Hot, TPicture& HotPicture, TPicture& Picture) {
        // Without a hot picture the normal one is shown, and without either nothing is drawn,
        // though HitTest still gives the slider a zone.
        TPicture* shown = Hot && HasPicture(HotPicture) ? &HotPicture : HasPicture(Picture) ? &Picture : nullptr;
        if (!shown) return;
        canvas->Draw(X - shown->GetWidth() / 2, (GetClientHeight() - shown->GetHeight()) / 2, shown->GetGraphic());
    };
    slider(xL, hit == htrLeftSlider, FSliderImageLeftHot, FSliderImageLeft);
    slider(xR, hit == htrRightSlider, FSliderImageRightHot, FSliderImageRight);
}

// ---- mouse ------------------------------------------------------------------

void TTwAreaSelector::MouseDown(TMouseButton Button, uint32_t Shift, int32_t X, int32_t Y) {
    TGraphicControl::MouseDown(Button, Shift, X, Y);
    // Kept until the next press. A hit on the background or the area starts no drag, because
    // MouseMove acts on the two sliders only.
    FDraggedSlider = HitTest(X);
}

void TTwAreaSelector::MouseMove(uint32_t Shift, int32_t X, int32_t Y) {
    TGraphicControl::MouseMove(Shift, X, Y);
    if (FReadOnly) return;
    // The recorded slider counts only while the control holds the mouse capture, so a drag ends
    // with the capture and needs no reset on release.
    if (GetCaptureControl() == this) {
        if (FDraggedSlider == htrLeftSlider) {
            SetAreaMin(PosFromX(X));
            Repaint();
        } else if (FDraggedSlider == htrRightSlider) {
            SetAreaMax(PosFromX(X));
            Repaint();
        }
        return;
    }
    const THitTestResult hit = HitTest(X);
    // Reached only outside a drag, so the cursor shape does not change while a slider is being
    // pulled.
    Cursor = hit == htrLeftSlider || hit == htrRightSlider ? crSizeWE : crDefault;
}
