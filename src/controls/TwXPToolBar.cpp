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
