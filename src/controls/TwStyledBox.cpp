/*
 * Paints one face of a shared button style over the whole box, or a dashed outline when no style
 * is set. Setters store a value and invalidate, and the style's change link invalidates too, so
 * drawing happens only in Paint. Dispatch turns enter and leave messages into events, using
 * FMouseInside to drop leaves that have no matching enter.
 */
#include "controls/TwStyledBox.h"

TTwStyledBox::TTwStyledBox(TComponent* AOwner)
    : TGraphicControl(AOwner), FLink(std::make_unique<TTwButtonStyleChangeLink>()) {
    FLink->OnChange = [this](TComponent*) { Invalidate(); };
}

TTwStyledBox::~TTwStyledBox() {
    // Marks the box as going away before the style is let go, so SetTwStyle asks for no redraw.
    // FLink is handed to LinkStyle there and may be released only afterwards.
    Destroying();
    SetTwStyle(nullptr);
    FLink.reset();
}

void TTwStyledBox::SetTwStyle(TTwButtonStyle* Value) {
    if (LinkStyle(this, FTwStyle, FLink.get(), Value) && !IsDestroying()) Invalidate();
}

void TTwStyledBox::Notification(TComponent* AComponent, TOperation Operation) {
    TGraphicControl::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent == FTwStyle) {
        // The style is being removed; a kept pointer would be used by the next Paint, which now
        // draws the dashed outline instead.
        FTwStyle = nullptr;
        Invalidate();
    }
}

void TTwStyledBox::SetFace(TButtonFace Value) {
    if (Value == FFace) return;
    FFace = Value;
    Invalidate();
}

void TTwStyledBox::SetImageIndex(int32_t Value) {
    if (Value == FImageIndex) return;
    FImageIndex = Value;
    Invalidate();
}

void TTwStyledBox::SetLayout(TButtonLayout Value) {
    if (Value == FLayout) return;
    FLayout = Value;
    Invalidate();
}

void TTwStyledBox::SetMargin(int32_t Value) {
    if (Value == FMargin || Value < -1) return;
    FMargin = Value;
    Invalidate();
}

void TTwStyledBox::SetSpacing(int32_t Value) {
    if (Value == FSpacing) return;
    FSpacing = Value;
    Invalidate();
}

void TTwStyledBox::Paint() {
    TCanvas* canvas = GetCanvas();
    if (FTwStyle) {
        FTwStyle->DrawButton(canvas, this, {0, 0, GetWidth(), GetHeight()}, FFace, GetCaption(), 0, FLayout,
                             FImageIndex, FMargin, FSpacing);
    } else {
        canvas->Pen.Color = clBlack;
        canvas->Pen.Style = psDash;
        canvas->Pen.Width = 1;
        // Leaves the inside unfilled, so whatever lies behind the box stays visible.
        canvas->Brush.Style = bsClear;
        canvas->Rectangle(0, 0, GetWidth(), GetHeight());
    }
    if (OnAfterPaint) OnAfterPaint(this);
}

void TTwStyledBox::Dispatch(TMessage& Message) {
    switch (Message.Msg) {
        case CM_MOUSEENTER:
            TGraphicControl::Dispatch(Message);
            FMouseInside = true;
            if (OnMouseEnter) OnMouseEnter(this);
            return;
        case CM_MOUSELEAVE:
            // The styled buttons tell every control of the form when one is
            // entered: a box the mouse was not on has nothing to leave.
            if (!FMouseInside) return;
            TGraphicControl::Dispatch(Message);
            // Cleared before the handler runs, so a further leave without a new enter is ignored.
            FMouseInside = false;
            if (OnMouseLeave) OnMouseLeave(this);
            return;
        default: TGraphicControl::Dispatch(Message);
    }
}
