/*
 * Lets a bar change the size of the aligned control beside it by mouse. A left press finds that
 * control and works out its largest size, mouse moves then resize it within the limits, and the
 * release ends the drag and reports a change. FControl links these steps: while it is null, a move
 * or release gets just the inherited handling.
 */
#include "ui/Splitter.h"

#include <algorithm>

#include "ui/Graphics.h"

TSplitter::TSplitter(TComponent* AOwner) : TGraphicControl(AOwner) {
    SetAlign(alLeft);
    SetBounds(0, 0, 3, 100);
    Cursor = crSizeWE;
    SetParentColor(true);
}

// The control must share the bar's alignment and contain the test point. With alLeft and the bar
// at 100 the point is x 99, inside a control spanning 0 to 100 because Right is exclusive.
TControl* TSplitter::FindResizedControl() const {
    TWinControl* parent = GetParent();
    if (!parent || GetAlign() == alNone || GetAlign() == alClient) return nullptr;
    // The point just outside the splitter on the resized control's side.
    TPoint p{GetLeft(), GetTop()};
    switch (GetAlign()) {
        case alLeft: p.X -= 1; break;
        case alRight: p.X += GetWidth(); break;
        case alTop: p.Y -= 1; break;
        case alBottom: p.Y += GetHeight(); break;
        default: break;
    }
    for (int32_t i = 0; i < parent->GetControlCount(); ++i) {
        TControl* c = parent->GetControl(i);
        if (c == this || !c->GetVisible() || c->GetAlign() != GetAlign()) continue;
        const TRect r = c->GetBoundsRect();
        if (p.X >= r.Left && p.X < r.Right && p.Y >= r.Top && p.Y < r.Bottom) return c;
    }
    return nullptr;
}

void TSplitter::MouseDown(TMouseButton Button, uint32_t Shift, int32_t X, int32_t Y) {
    TGraphicControl::MouseDown(Button, Shift, X, Y);
    if (Button != mbLeft) return;
    FControl = FindResizedControl();
    if (!FControl) return;
    FDownPos = {X, Y};
    // Every other control aligned across the same direction keeps its size.
    TWinControl* parent = GetParent();
    // Client width 400, MinSize 30, a control 100 wide and this bar 3 wide give 400 - 30 - 100 - 3
    // + 100 = 367, which leaves 30 for the rest.
    FMaxSize = (Horizontal() ? parent->GetClientWidth() : parent->GetClientHeight()) - MinSize;
    for (int32_t i = 0; i < parent->GetControlCount(); ++i) {
        TControl* c = parent->GetControl(i);
        if (!c->GetVisible()) continue;
        const TAlign a = c->GetAlign();
        if (Horizontal() ? (a == alLeft || a == alRight) : (a == alTop || a == alBottom)) FMaxSize -= SizeOf(c);
    }
    FMaxSize += SizeOf(FControl);
    FOldSize = SizeOf(FControl);
}

void TSplitter::MouseMove(uint32_t Shift, int32_t X, int32_t Y) {
    TGraphicControl::MouseMove(Shift, X, Y);
    if (!FControl) return;
    const int32_t split = Horizontal() ? X - FDownPos.X : Y - FDownPos.Y;
    const bool grows = GetAlign() == alLeft || GetAlign() == alTop;
    // Added to the current size, not FOldSize, which relies on X and Y being measured from the bar
    // as it moves along.
    int32_t size = SizeOf(FControl) + (grows ? split : -split);
    size = std::min(size, FMaxSize);
    // Applied last, so MinSize wins when FMaxSize is smaller.
    size = std::max(size, MinSize);
    if (size == SizeOf(FControl)) return;
    bool accept = true;
    if (OnCanResize) OnCanResize(this, size, accept);
    if (!accept || size == SizeOf(FControl)) return;
    size = std::max(size, 0);
    if (Horizontal()) FControl->SetWidth(size);
    else FControl->SetHeight(size);
}

void TSplitter::MouseUp(TMouseButton Button, uint32_t Shift, int32_t X, int32_t Y) {
    TGraphicControl::MouseUp(Button, Shift, X, Y);
    if (Button != mbLeft || !FControl) return;
    TControl* control = FControl;
    // Cleared first, so the drag is already over when OnMoved runs.
    FControl = nullptr;
    if (SizeOf(control) != FOldSize && OnMoved) OnMoved(this);
}

void TSplitter::Paint() {
    TCanvas* canvas = GetCanvas();
    canvas->Brush.Color = GetColor();
    canvas->Brush.Style = bsSolid;
    canvas->FillRect({0, 0, GetWidth(), GetHeight()});
}
