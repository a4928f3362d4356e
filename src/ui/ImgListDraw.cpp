// Image lists: drawing styles (normal, transparent, blended) and overlays.
#include "ui/ImgList.h"

namespace {

// Drops the alpha byte: 0x80336699 becomes RGB(0x33, 0x66, 0x99).
TColor ToColor(uint32_t ARGB) { return RGB((ARGB >> 16) & 0xFF, (ARGB >> 8) & 0xFF, ARGB & 0xFF); }

}  // namespace

bool TCustomImageList::Overlay(int32_t ImageIndex, TOverlay Overlay) {
    if (Overlay > 3 || ImageIndex < 0 || ImageIndex >= GetCount()) return false;
    // The slot keeps an index, not a picture, so DrawEx tests it against the count again when it
    // draws.
    FOverlays[Overlay] = ImageIndex;
    return true;
}

void TCustomImageList::Draw(TCanvas* Canvas, int32_t X, int32_t Y, int32_t Index, TDrawingStyle Style, bool Enabled) {
    switch (Style) {
        case dsNormal: return DrawEx(Canvas, X, Y, Index, ILD_NORMAL, clNone, Enabled);
        case dsTransparent: return DrawEx(Canvas, X, Y, Index, ILD_TRANSPARENT, clNone, Enabled);
        // dsFocus and dsSelected both end here and look the same.
        default: return DrawEx(Canvas, X, Y, Index, ILD_BLEND50, BlendColor, Enabled);
    }
}

void TCustomImageList::DrawOverlay(TCanvas* Canvas, int32_t X, int32_t Y, int32_t ImageIndex, TOverlay Overlay,
                                   bool Enabled) {
    if (Overlay > 3) return Draw(Canvas, X, Y, ImageIndex, Enabled);
    // The flag bits hold the overlay plus one because 0 there means no overlay: overlay 2 travels
    // as 0x0300, and DrawEx reads slot 2 back from it.
    DrawEx(Canvas, X, Y, ImageIndex, ILD_TRANSPARENT | INDEXTOOVERLAYMASK(Overlay + 1u), clNone, Enabled);
}

void TCustomImageList::DrawEx(TCanvas* Canvas, int32_t X, int32_t Y, int32_t Index, uint32_t Style, TColor Blend,
                              bool Enabled) {
    if (!Canvas || Index < 0 || Index >= GetCount()) return;
    const uint32_t overlay = (Style & ILD_OVERLAYMASK) >> 8;
    // Values 5 to 15 in the overlay bits count as no overlay, which keeps the index inside the
    // four slots.
    const int32_t overlayIndex = overlay >= 1 && overlay <= 4 ? FOverlays[overlay - 1] : -1;
    if (!Enabled) {
        // Embossing takes neither blend nor background, so Style's other flags and Blend have no
        // effect on a disabled picture.
        Draw(Canvas, X, Y, Index, false);
        if (overlayIndex >= 0 && overlayIndex < GetCount()) Draw(Canvas, X, Y, overlayIndex, false);
        return;
    }
    const TEntry& entry = FImages[Index];
    const bool blend = (Style & (ILD_BLEND25 | ILD_BLEND50)) && Blend != clNone;
    const uint32_t with = ColorToRGB(Blend);  // BGR
    const bool fill = !(Style & ILD_TRANSPARENT) && !blend && BkColor != clNone;
    for (int32_t y = 0; y < FHeight; ++y) {
        const uint32_t* row = reinterpret_cast<const uint32_t*>(entry.Image->ScanLine(y));
        const uint8_t* mask = entry.Mask->ScanLine(y);
        for (int32_t x = 0; x < FWidth; ++x) {
            // The leftmost pixel is the highest bit of a mask byte: x = 10 tests byte 1 with 0x20.
            const bool clear = FMasked && (mask[x >> 3] & (0x80 >> (x & 7))) != 0;
            if (clear) {
                if (fill) Canvas->SetPixel(X + x, Y + y, BkColor);
                continue;
            }
            TColor colour = ToColor(row[x]);
            if (blend) {
                const uint32_t c = static_cast<uint32_t>(colour);
                // The sum is formed as an int before the cast, so 255 and 100 give 177 without
                // wrapping.
                colour = RGB(static_cast<uint8_t>((GetRValue(c) + GetRValue(with)) / 2),
                             static_cast<uint8_t>((GetGValue(c) + GetGValue(with)) / 2),
                             static_cast<uint8_t>((GetBValue(c) + GetBValue(with)) / 2));
            }
            Canvas->SetPixel(X + x, Y + y, colour);
        }
    }
    // The nested call carries no overlay bits, so it goes one level deep, and ILD_TRANSPARENT
    // keeps the picture visible around the overlay.
    if (overlayIndex >= 0 && overlayIndex < GetCount() && overlayIndex != Index)
        DrawEx(Canvas, X, Y, overlayIndex, ILD_TRANSPARENT | (Style & (ILD_BLEND25 | ILD_BLEND50)), Blend, true);
}
