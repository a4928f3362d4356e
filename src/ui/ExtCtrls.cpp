/*
 * Paints the panel, bevel, image and paint box controls. Frame3D is the shared tool: it draws
 * rings and shrinks the caller's rectangle, so TPanel can call it repeatedly and work from the
 * edge inwards. The controls read their public fields at paint time. TImage also repaints itself
 * when its picture reports a change, and TPaintBox leaves all drawing to its handler.
 */
#include "ui/ExtCtrls.h"

// Each pass draws a ring one pixel wide and moves Rect in by one on every side: Width 2 turns {0,
// 0, 10, 10} into {2, 2, 8, 8}. It stops early once Rect has no area left, and the canvas brush
// stays changed afterwards.
void Frame3D(TCanvas* Canvas, TRect& Rect, TColor TopLeft, TColor BottomRight, int32_t Width) {
    Canvas->Brush.Style = bsSolid;
    for (int32_t i = 0; i < Width && Rect.Width() > 0 && Rect.Height() > 0; ++i) {
        Canvas->Brush.Color = TopLeft;
        Canvas->FillRect({Rect.Left, Rect.Top, Rect.Right, Rect.Top + 1});
        Canvas->FillRect({Rect.Left, Rect.Top, Rect.Left + 1, Rect.Bottom});
        // Drawn second, so the top-right and bottom-left corner pixels take this colour.
        Canvas->Brush.Color = BottomRight;
        Canvas->FillRect({Rect.Left, Rect.Bottom - 1, Rect.Right, Rect.Bottom});
        Canvas->FillRect({Rect.Right - 1, Rect.Top, Rect.Right, Rect.Bottom});
        Rect = {Rect.Left + 1, Rect.Top + 1, Rect.Right - 1, Rect.Bottom - 1};
    }
}

// ---- TPanel -----------------------------------------------------------------

TPanel::TPanel(TComponent* AOwner) : TCustomControl(AOwner) {
    SetBounds(0, 0, 185, 41);
    SetColor(clBtnFace);  // a panel keeps its own colour, as the VCL's does
}

void TPanel::SetCaption(const std::string& Value) {
    TCustomControl::SetCaption(Value);
    // The caption is part of what Paint draws, so a new text needs a repaint.
    Invalidate();
}

void TPanel::Paint() {
    TCanvas* canvas = GetCanvas();
    TRect r{0, 0, FWidth, FHeight};
    // Works on r by reference, so each call starts where the previous ring ended; the order of the
    // calls below is the order from the outside in.
    const auto bevel = [&](TPanelBevel Bevel) {
        if (Bevel == bvNone) return;
        const TColor light = Bevel == bvLowered ? clBtnShadow : clBtnHighlight;
        const TColor dark = Bevel == bvLowered ? clBtnHighlight : clBtnShadow;
        // A space bevel takes up its width in the panel's own colour, without a visible edge.
        if (Bevel == bvSpace) Frame3D(canvas, r, GetColor(), GetColor(), BevelWidth);
        else Frame3D(canvas, r, light, dark, BevelWidth);
    };
    bevel(BevelOuter);
    Frame3D(canvas, r, GetColor(), GetColor(), BorderWidth);
    bevel(BevelInner);
    canvas->Brush.Style = bsSolid;
    canvas->Brush.Color = GetColor();
    canvas->FillRect(r);
    if (GetCaption().empty()) return;
    canvas->Font = GetFont();
    // The text is laid over the fill just painted, centred in what the bevels and border left of
    // r.
    canvas->Brush.Style = bsClear;
    canvas->DrawText(GetCaption(), r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}

// ---- TBevel -----------------------------------------------------------------

TBevel::TBevel(TComponent* AOwner) : TGraphicControl(AOwner) { SetBounds(0, 0, 50, 50); }

void TBevel::Paint() {
    TCanvas* canvas = GetCanvas();
    // Lowered puts the shadow first (top or left) and the highlight second; any other style swaps
    // them.
    const TColor first = Style == bsLowered ? clBtnShadow : clBtnHighlight;
    const TColor second = Style == bsLowered ? clBtnHighlight : clBtnShadow;
    const int32_t w = FWidth, h = FHeight;
    canvas->Brush.Style = bsSolid;
    const auto fill = [&](TColor Color, TRect R) {
        canvas->Brush.Color = Color;
        canvas->FillRect(R);
    };
    TRect r{0, 0, w, h};
    switch (Shape) {
        case bsBox: Frame3D(canvas, r, first, second, 1); break;
        case bsFrame: {
            // Etched: two rings one pixel apart.
            TRect outer{0, 0, w - 1, h - 1}, inner{1, 1, w, h};
            // The rings cross at two pixels, for a 50 by 50 bevel (48, 1) and (1, 48). The outer
            // ring is drawn last and wins there.
            Frame3D(canvas, inner, second, second, 1);
            Frame3D(canvas, outer, first, first, 1);
            break;
        }
        case bsTopLine: fill(first, {0, 0, w, 1}); fill(second, {0, 1, w, 2}); break;
        // The pair of lines ends at the lower edge: with h = 50 they are rows 48 and 49.
        case bsBottomLine: fill(first, {0, h - 2, w, h - 1}); fill(second, {0, h - 1, w, h}); break;
        case bsLeftLine: fill(first, {0, 0, 1, h}); fill(second, {1, 0, 2, h}); break;
        case bsRightLine: fill(first, {w - 2, 0, w - 1, h}); fill(second, {w - 1, 0, w, h}); break;
        case bsSpacer: break;
    }
}

// ---- TImage -----------------------------------------------------------------

TImage::TImage(TComponent* AOwner) : TGraphicControl(AOwner) {
    SetBounds(0, 0, 105, 105);
    FPicture.OnChange = [this](TComponent*) { Invalidate(); };
}

void TImage::Paint() {
    const TBitmap* bitmap = FPicture.GetGraphic();
    if (!bitmap || bitmap->Empty()) return;
    TCanvas* canvas = GetCanvas();
    // Stretch takes precedence over Center.
    if (Stretch) {
        canvas->StretchDraw({0, 0, FWidth, FHeight}, bitmap);
        return;
    }
    // The offset goes negative for a bitmap larger than the control: 205 pixels in 105 gives -50,
    // which keeps the middle in view.
    const int32_t x = Center ? (FWidth - bitmap->GetWidth()) / 2 : 0;
    const int32_t y = Center ? (FHeight - bitmap->GetHeight()) / 2 : 0;
    canvas->Draw(x, y, bitmap);
}

// ---- TPaintBox --------------------------------------------------------------

TPaintBox::TPaintBox(TComponent* AOwner) : TGraphicControl(AOwner) { SetBounds(0, 0, 105, 105); }

void TPaintBox::Paint() {
    if (OnPaint) OnPaint(this);
}
