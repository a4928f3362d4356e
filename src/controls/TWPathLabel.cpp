/*
 * Adds one ellipsis flag to the label's own drawing when Ellipsis is on; EndEllipsis chooses which
 * one and does nothing alone.
 */
#include "controls/TWPathLabel.h"

void TTwPathLabel::SetEllipsis(bool Value) {
    if (Value == FEllipsis) return;
    FEllipsis = Value;
    Invalidate();
}

void TTwPathLabel::SetEndEllipsis(bool Value) {
    if (Value == FEndEllipsis) return;
    FEndEllipsis = Value;
    Invalidate();
}

void TTwPathLabel::DoDrawText(TRect& Rect, uint32_t Flags) {
    if (FEllipsis) Flags |= FEndEllipsis ? DT_END_ELLIPSIS : DT_PATH_ELLIPSIS;
    TLabel::DoDrawText(Rect, Flags);
}
