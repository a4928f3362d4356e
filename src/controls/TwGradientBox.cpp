/*
 * Fills the client area with a two-colour gradient, then lets OnPaint draw over it; setters store
 * and invalidate even for an unchanged value.
 */
#include "controls/TwGradientBox.h"

#include "controls/TwXPToolBar.h"

TTwGradientBox::TTwGradientBox(TComponent* AOwner) : TGraphicControl(AOwner) {}

void TTwGradientBox::SetStartColor(TColor Value) {
    FStartColor = Value;
    Invalidate();
}

void TTwGradientBox::SetEndColor(TColor Value) {
    FEndColor = Value;
    Invalidate();
}

void TTwGradientBox::SetGradient(TGradientOrientation Value) {
    FGradient = Value;
    Invalidate();
}

void TTwGradientBox::Paint() {
    const TRect client{0, 0, GetClientWidth(), GetClientHeight()};
    if (FGradient == goLeftToRight) DrawHGradient(GetCanvas(), client, FStartColor, FEndColor);
    else DrawVGradient(GetCanvas(), client, FStartColor, FEndColor);
    // Has to come after the fill, which covers the whole client area.
    if (OnPaint) OnPaint(this);
}
