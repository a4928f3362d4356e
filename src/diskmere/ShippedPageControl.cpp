/*
 * Gives a tabbed page control its look: shared styles from the data module, fixed colours, and
 * spacings that depend on the kind of window. For the files page it also draws the close button
 * images in code.
 */
#include "diskmere/ShippedPageControl.h"

namespace diskmere {

void MakeCloseButtonStrip(TBitmap& Strip) {
    constexpr int32_t side = 14;
    const TColor body[4] = {RGB(120, 140, 170), RGB(0, 132, 255), RGB(0, 90, 190), RGB(200, 208, 220)};
    const TColor cross[4] = {clWhite, clWhite, clWhite, RGB(235, 238, 243)};
    // Format and size are set before drawing, so that the canvas works on the final pixels.
    Strip.SetPixelFormat(pf24bit);
    Strip.SetSize(4 * side, side);
    TCanvas* canvas = Strip.GetCanvas();
    canvas->Brush.Style = bsSolid;
    canvas->Brush.Color = clFuchsia;
    canvas->FillRect({0, 0, 4 * side, side});
    for (int32_t k = 0; k < 4; ++k) {
        const int32_t x = k * side;
        // A square with cut corners, and a cross of two pixels' width.
        canvas->Brush.Color = body[k];
        // Two overlapping rectangles, 10 x 12 and 12 x 10, form a 12 x 12 square without its four
        // corner pixels. These and a one-pixel border stay fuchsia.
        canvas->FillRect({x + 2, 1, x + side - 2, side - 1});
        canvas->FillRect({x + 1, 2, x + side - 1, side - 2});
        canvas->Pen.Color = cross[k];
        // The second pass repeats both diagonals one pixel to the right, which makes the strokes
        // two pixels wide.
        for (int32_t d = 0; d < 2; ++d) {
            canvas->MoveTo(x + 4 + d, 4);
            canvas->LineTo(x + 10 + d, 10);
            canvas->MoveTo(x + 9 + d, 4);
            canvas->LineTo(x + 3 + d, 10);
        }
    }
}

void ApplyShippedPageControl(TTWStyledPageControl* Control, TdmCommon* dmCommon, TPageControlVariant Variant) {
    if (!Control) return;
    // Without the data module the control keeps its present four styles and still gets the colours
    // and spacings below.
    if (dmCommon) {
        Control->SetActiveTabStyle(dmCommon->PageControlActiveTab);
        Control->SetTabStyle(dmCommon->PageControlInactiveTab);
        Control->SetScrollBtnStyle(dmCommon->PageControlScroll);
        Control->SetBorderStyle(dmCommon->PageControlPageArea);
    }
    Control->SetTabsBkColor(RGB(233, 238, 246));
    Control->SetColor(RGB(207, 217, 233));
    Control->SetStyle(pvpcNormal);
    Control->SetTabPosition(ttpTop);
    Control->SetTabBorderWidth(4);
    Control->SetTabActiveSpace(4);
    Control->SetTabActiveRaise(2);
    Control->SetStandardUI(true);
    Control->SetScrollArrowColor(RGB(0, 132, 255));
    Control->SetScrollArrowDisabled(RGB(169, 182, 203));
    Control->SetScrollArrowColorHighlight(clWhite);
    // The variants differ from here on: the files page has lower tabs and a wider gap beside the
    // image, and the file properties dialog has a wider border space.
    Control->SetTabHeight(Variant == pcvFilesPage ? 20 : 22);
    Control->SetTabBorderSpace(Variant == pcvFileProperties ? 4 : 2);
    Control->SetTabTextImageSpace(Variant == pcvFilesPage ? 6 : 2);
    if (Variant == pcvFilesPage) {
        TBitmap strip;
        MakeCloseButtonStrip(strip);
        Control->SetCloseButton(&strip);
    }
}

}  // namespace diskmere
