/*
 * Paints check boxes out of filled rectangles and single pixels, and turns the same drawing into a
 * set of image list pictures. DrawCheckBox fills from the frame inwards and sets the mark last;
 * MakeCheckImages runs it on a new bitmap for each mark and state, then recolours the mark of the
 * disabled picture.
 */
#include "ui/CheckBoxDraw.h"

namespace {

// The tick: seven columns, a bit a row from the top (bit 6 = left column).
constexpr uint8_t KTick[7] = {0x01, 0x03, 0x47, 0x6E, 0x7C, 0x38, 0x10};
constexpr int32_t KMarkOffset = 3;  // the tick's and the mixed square's place in the box

constexpr TColor KXPFrame = RGB(28, 81, 128);
constexpr TColor KXPRing = RGB(220, 220, 215);
constexpr TColor KXPRingPressed = RGB(176, 176, 167);
constexpr TColor KXPFacePressed = RGB(222, 222, 216);
constexpr TColor KXPMark = RGB(33, 161, 33);

void Fill(TCanvas& Canvas, const TRect& R, TColor Colour) {
    Canvas.Brush.Style = bsSolid;
    Canvas.Brush.Color = Colour;
    Canvas.FillRect(R);
}

// Touches only the pixels whose bit is set, so the face filled before stays visible round the
// mark.
void Tick(TCanvas& Canvas, int32_t X, int32_t Y, TColor Colour) {
    for (int32_t row = 0; row < 7; ++row)
        for (int32_t col = 0; col < 7; ++col)
            if (KTick[row] & (0x40 >> col)) Canvas.SetPixel(X + col, Y + row, Colour);
}

}  // namespace

void DrawCheckBox(TCanvas* Canvas, int32_t X, int32_t Y, TCheckBoxLook Look, TCheckBoxMark Mark, bool Pressed) {
    if (!Canvas) return;
    TCanvas& c = *Canvas;
    // Fill overwrites the brush's style and colour, so both are kept here and put back at the end
    // for the caller.
    const TBrushStyle style = c.Brush.Style;
    const TColor colour = c.Brush.Color;
    const TRect box{X, Y, X + KCheckBoxSize, Y + KCheckBoxSize};
    const TRect face{X + 1, Y + 1, X + KCheckBoxSize - 1, Y + KCheckBoxSize - 1};
    const int32_t mx = X + KMarkOffset, my = Y + KMarkOffset;
    if (Look == cblXP) {
        Fill(c, box, KXPFrame);
        Fill(c, face, Pressed ? KXPRingPressed : KXPRing);
        Fill(c, {face.Left + 1, face.Top + 1, face.Right - 1, face.Bottom - 1}, Pressed ? KXPFacePressed : clWhite);
        if (Mark == cbmChecked) Tick(c, mx, my, KXPMark);
        else if (Mark == cbmMixed) Fill(c, {mx, my, mx + 7, my + 7}, KXPMark);
    } else {
        Fill(c, box, clBtnShadow);
        Fill(c, face, Pressed ? clBtnFace : clWindow);
        if (Mark != cbmUnchecked) Tick(c, mx, my, Mark == cbmChecked ? clWindowText : clBtnShadow);
    }
    c.Brush.Style = style;
    c.Brush.Color = colour;
}

void MakeCheckImages(TCustomImageList* List, TCheckBoxLook Look) {
    if (!List) return;
    List->SetSize(KCheckBoxSize, KCheckBoxSize);
    List->Clear();
    const TColor marks[] = {clWindowText, KXPMark};
    for (TCheckBoxMark mark : {cbmUnchecked, cbmChecked, cbmMixed})
        for (int32_t state = 0; state < KCheckImagesPerMark; ++state) {
            TBitmap picture(KCheckBoxSize, KCheckBoxSize);
            // States 2 and 3, pressed and disabled, both take the pressed face.
            DrawCheckBox(picture.GetCanvas(), 0, 0, Look, mark, state >= 2);
            if (state == 3) {
                // Disabled: the mark greyed.
                TCanvas& c = *picture.GetCanvas();
                // Both mark colours are tried whatever the look, passed through ColorToRGB because
                // the pixel is compared as a plain RGB value. The outermost pixels are skipped so
                // that the frame keeps its colour.
                for (int32_t y = 0; y < KCheckBoxSize; ++y)
                    for (int32_t x = 0; x < KCheckBoxSize; ++x)
                        for (TColor m : marks)
                            if (static_cast<uint32_t>(c.GetPixel(x, y)) == ColorToRGB(m) &&
                                (x > 0 && y > 0 && x < KCheckBoxSize - 1 && y < KCheckBoxSize - 1))
                                c.SetPixel(x, y, clBtnShadow);
            }
            // The loops put a picture at mark * 4 + state, so mixed and hot is 2 * 4 + 1 = 9.
            List->Add(&picture, nullptr);
        }
}
