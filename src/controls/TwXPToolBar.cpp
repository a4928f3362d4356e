#include "controls/TwXPToolBar.h"

#include <cmath>

namespace {

// The colour of step I of Steps: t is kept in single precision, the
// channels are worked out in extended precision and rounded half to even.
TColor GradientStep(uint32_t From, uint32_t To, int32_t I, int32_t Steps) {
    const float t = static_cast<float>(static_cast<long double>(I) / Steps);
    auto channel = [t](uint8_t A, uint8_t B) {
        const long double v = std::nearbyint(A + static_cast<long double>(t) * (static_cast<int32_t>(B) - A));
        return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    };
    return RGB(channel(GetRValue(From), GetRValue(To)), channel(GetGValue(From), GetGValue(To)),
               channel(GetBValue(From), GetBValue(To)));
}

// Lines 0 .. Steps across, each drawn by Line(i) with the pen set to its
// colour; the pen changes only when the colour does.
template <class TLine>
void DrawGradient(TCanvas* Canvas, int32_t Steps, TColor C1, TColor C2, TLine Line) {
    if (!Canvas || Steps + 1 < 2) return;
    const uint32_t from = ColorToRGB(C1), to = ColorToRGB(C2);
    Canvas->Lock();
    Canvas->Pen.Style = psSolid;
    Canvas->Pen.Width = 1;
    bool first = true;
    TColor last = 0;
    for (int32_t i = 0; i <= Steps; ++i) {
        const TColor colour = GradientStep(from, to, i, Steps);
        if (first || colour != last) Canvas->Pen.Color = colour;
        first = false;
        last = colour;
        Line(i);
    }
    Canvas->Unlock();
}

}  // namespace

void DrawVGradient(TCanvas* Canvas, const TRect& R, TColor C1, TColor C2) {
    DrawGradient(Canvas, R.Bottom - R.Top, C1, C2, [&](int32_t i) {
        Canvas->MoveTo(R.Left, R.Top + i);
        Canvas->LineTo(R.Right, R.Top + i);
    });
}

void DrawHGradient(TCanvas* Canvas, const TRect& R, TColor C1, TColor C2) {
    DrawGradient(Canvas, R.Right - R.Left, C1, C2, [&](int32_t i) {
        Canvas->MoveTo(R.Left + i, R.Top);
        Canvas->LineTo(R.Left + i, R.Bottom);
    });
}

void GradientFillRect(TCanvas* Canvas, const TRect& Rect, TColor BeginColor, TColor EndColor,
                      TFillDirection Direction, int32_t Colors) {
    if (!Canvas || Colors < 1 || Rect.Right <= Rect.Left || Rect.Bottom <= Rect.Top) return;
    const bool vertical = Direction == fdTopToBottom || Direction == fdBottomToTop;
    const bool reversed = Direction == fdBottomToTop || Direction == fdRightToLeft;
    const int32_t extent = vertical ? Rect.Height() : Rect.Width();
    const uint32_t from = ColorToRGB(BeginColor), to = ColorToRGB(EndColor);
    auto channel = [Colors](int32_t I, uint8_t A, uint8_t B) {
        if (Colors == 1) return A;
        return static_cast<uint8_t>(A + MulDiv(I, static_cast<int32_t>(B) - A, Colors - 1));
    };
    Canvas->Lock();
    const TBrushStyle style = Canvas->Brush.Style;
    Canvas->Brush.Style = bsSolid;
    for (int32_t i = 0; i < Colors; ++i) {
        const int32_t first = MulDiv(i, extent, Colors), last = MulDiv(i + 1, extent, Colors);
        if (last <= first) continue;
        Canvas->Brush.Color = RGB(channel(i, GetRValue(from), GetRValue(to)), channel(i, GetGValue(from), GetGValue(to)),
                                  channel(i, GetBValue(from), GetBValue(to)));
        TRect band = Rect;
        if (vertical && !reversed) band = {Rect.Left, Rect.Top + first, Rect.Right, Rect.Top + last};
        if (vertical && reversed) band = {Rect.Left, Rect.Bottom - last, Rect.Right, Rect.Bottom - first};
        if (!vertical && !reversed) band = {Rect.Left + first, Rect.Top, Rect.Left + last, Rect.Bottom};
        if (!vertical && reversed) band = {Rect.Right - last, Rect.Top, Rect.Right - first, Rect.Bottom};
        Canvas->FillRect(band);
    }
    Canvas->Brush.Style = style;
    Canvas->Unlock();
}
