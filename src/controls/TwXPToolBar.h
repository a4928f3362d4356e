// Two-colour gradients of the tool bar's unit, shared by the tool bar and the
// gradient box: one line per pixel row (column) from the first colour on
// R's top (left) edge to exactly the second on its bottom (right) edge.
#pragma once

#include "ui/Graphics.h"

// Rows R.Top .. R.Bottom, each a line from R.Left up to R.Right (excluded);
// row i takes t = i / (R.Bottom - R.Top) in single precision and each
// channel C1 + t (C2 - C1) rounded to nearest, ties to even. Nothing for
// fewer than two rows.
void DrawVGradient(TCanvas* Canvas, const TRect& R, TColor C1, TColor C2);
// The same by columns R.Left .. R.Right, lines from R.Top to R.Bottom (excluded).
void DrawHGradient(TCanvas* Canvas, const TRect& R, TColor C1, TColor C2);

// The direction of GradientFillRect: from the first colour on that edge.
enum TFillDirection { fdTopToBottom, fdBottomToTop, fdLeftToRight, fdRightToLeft };

// Rect filled in Colors bands (at least 1) along Direction. With H the
// rectangle's extent along it, band i covers the rows (columns) from
// MulDiv(i, H, Colors) up to MulDiv(i + 1, H, Colors), excluded, counted
// from the starting edge; its colour is, channel by channel,
// C1 + MulDiv(i, C2 - C1, Colors - 1), so the first band is exactly
// BeginColor and the last exactly EndColor. Empty bands are skipped.
void GradientFillRect(TCanvas* Canvas, const TRect& Rect, TColor BeginColor, TColor EndColor,
                      TFillDirection Direction, int32_t Colors);
