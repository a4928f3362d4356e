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
