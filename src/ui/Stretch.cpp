// Stretching modes: the nearest pixel (COLORONCOLOR) or the mean of the
// pixels each target pixel covers (HALFTONE), used to shrink pictures into
// thumbnails.
#include <algorithm>

#include "ui/CanvasInternal.h"

namespace qnui {

// Works from the target back to the source: each drawable target pixel becomes the mean of the
// source pixels that span gives it, channel by channel. Clipping touches the target side only, so
// offsets still count from DestRect and a partly clipped picture keeps its scale.
void HalftoneCopy(const TCanvasData& Dest, const QRect& DestRect, const QImage& Source, const QRect& SourceRect) {
    if (!Dest.Image || DestRect.isEmpty() || SourceRect.isEmpty() || Source.isNull()) return;
    const QRect all(0, 0, Dest.Image->width(), Dest.Image->height());
    const QRegion drawable = Dest.Clipped ? Dest.Clip.intersected(all) : QRegion(all);
    const bool keepAlpha = Source.format() == QImage::Format_ARGB32;
    const int64_t dw = DestRect.width(), dh = DestRect.height();
    const int64_t sw = SourceRect.width(), sh = SourceRect.height();
    // The source span [first, last) that target offset I of N covers, at least one pixel.
    auto span = [](int64_t I, int64_t N, int64_t S, int& First, int& Last) {
        // The start is rounded down and the end up, so no source pixel is skipped and neighbours
        // may share one. With 10 source pixels on 4 target ones, offset 0 covers [0, 3) and offset
        // 1 covers [2, 5).
        First = static_cast<int>(I * S / N);
        Last = static_cast<int>(((I + 1) * S + N - 1) / N);
        if (Last <= First) Last = First + 1;
    };
    for (const QRect& r : drawable.intersected(DestRect)) {
        for (int y = r.top(); y <= r.bottom(); ++y) {
            int y0 = 0, y1 = 0;
            span(y - DestRect.top(), dh, sh, y0, y1);
            for (int x = r.left(); x <= r.right(); ++x) {
                int x0 = 0, x1 = 0;
                span(x - DestRect.left(), dw, sw, x0, x1);
                uint64_t sum[4] = {0, 0, 0, 0};
                uint64_t count = 0;
                for (int sy = SourceRect.top() + y0; sy < SourceRect.top() + y1; ++sy) {
                    if (sy < 0 || sy >= Source.height()) continue;
                    for (int sx = SourceRect.left() + x0; sx < SourceRect.left() + x1; ++sx) {
                        if (sx < 0 || sx >= Source.width()) continue;
                        const uint32_t p = ReadPixel(Source, sx, sy);
                        for (int c = 0; c < 4; ++c) sum[c] += (p >> (8 * c)) & 0xFF;
                        ++count;
                    }
                }
                // Source positions outside the image were skipped above; when none is left the
                // target keeps its old pixel, and the division below never meets zero.
                if (count == 0) continue;
                uint32_t pixel = 0;
                for (int c = 0; c < 4; ++c) pixel |= static_cast<uint32_t>(sum[c] / count) << (8 * c);
                // Only ARGB32 sources carry their own alpha over; from other formats the result is
                // made opaque.
                if (!keepAlpha) pixel |= 0xFF000000u;
                WritePixel(*Dest.Image, x, y, pixel);
            }
        }
    }
}

}  // namespace qnui

using namespace qnui;

// Answers the mode in force before, so that a caller can put it back; 0 means the call was refused
// and nothing changed.
int32_t SetStretchBltMode(TCanvas* Canvas, int32_t Mode) {
    if (!Canvas || Mode < BLACKONWHITE || Mode > HALFTONE) return 0;
    TCanvasData& data = TCanvasAccess::Data(*Canvas);
    const int32_t old = data.StretchMode;
    data.StretchMode = Mode;
    return old;
}

int32_t GetStretchBltMode(const TCanvas* Canvas) { return Canvas ? TCanvasAccess::Data(*Canvas).StretchMode : 0; }

bool StretchBlt(TCanvas* Dest, int32_t X, int32_t Y, int32_t W, int32_t H, TCanvas* Source, int32_t XSrc,
                int32_t YSrc, int32_t WSrc, int32_t HSrc, uint32_t Rop) {
    if (!Dest || !Source || !Dest->HasSurface() || !Source->HasSurface() || Rop != SRCCOPY) return false;
    Dest->CopyRect({X, Y, X + W, Y + H}, Source, {XSrc, YSrc, XSrc + WSrc, YSrc + HSrc});
    return true;
}
