/*
 * Lays out and paints buttons that show a glyph beside a caption. Both button classes draw a
 * frame, inset the face by two pixels, shift it by one when pressed, and share one helper that
 * measures the caption, asks for the layout and draws. The windowed button paints when a draw-item
 * message arrives; the graphic one paints itself from a state that its mouse, group and enabled
 * handling keep current. FDown is the lasting position within a group, while FState is the look at
 * the moment.
 */
#include "ui/Buttons.h"

#include <algorithm>

#include "ui/ExtCtrls.h"

// Works along one axis, horizontal for left and right layouts and vertical for the others, and
// centres both parts on the other axis. A Margin or Spacing of -1 is computed from the room left
// over.
TButtonLayoutResult CalcButtonLayout(const TRect& Client, TSize Glyph, TSize Text, TButtonLayout Layout,
                                     int32_t Margin, int32_t Spacing) {
    const bool across = Layout == blGlyphLeft || Layout == blGlyphRight;
    const int32_t room = across ? Client.Width() : Client.Height();
    const int32_t glyph = across ? Glyph.cx : Glyph.cy;
    const int32_t text = across ? Text.cx : Text.cy;
    // Without a glyph or a caption there is nothing to space.
    if (glyph == 0 || text == 0) Spacing = 0;
    if (Margin == -1) {
        if (Spacing == -1) {
            // Three equal gaps: a room of 100, a glyph of 16 and a text of 45 leave 39, so both
            // values become 13.
            Margin = Spacing = (room - glyph - text) / 3;
        } else {
            // With a fixed Spacing of 4 the same sizes leave 35, and half of it, 17, goes before
            // the glyph.
            Margin = (room - glyph - Spacing - text) / 2;
        }
    } else if (Spacing == -1) {
        // With a fixed Margin the caption is centred in what remains beyond the glyph: a Margin of
        // 4 leaves 35, so Spacing is 17.
        Spacing = (room - Margin - glyph - text) / 2;
    }
    // Along the layout: glyph at Margin from its edge, the caption Spacing beyond it.
    int32_t glyphAt = Margin, textAt = Margin + glyph + Spacing;
    if (Layout == blGlyphRight || Layout == blGlyphBottom) {
        // Measured from the far edge instead. Room 100, Margin 17, Spacing 4, glyph 16 and text 45
        // put the glyph at 67 and the caption at 18.
        glyphAt = room - Margin - glyph;
        textAt = glyphAt - Spacing - text;
    }
    TButtonLayoutResult out;
    if (across) {
        out.GlyphPos = {Client.Left + glyphAt, Client.Top + (Client.Height() - Glyph.cy) / 2};
        const int32_t top = Client.Top + (Client.Height() - Text.cy) / 2;
        out.TextBounds = {Client.Left + textAt, top, Client.Left + textAt + Text.cx, top + Text.cy};
    } else {
        out.GlyphPos = {Client.Left + (Client.Width() - Glyph.cx) / 2, Client.Top + glyphAt};
        const int32_t left = Client.Left + (Client.Width() - Text.cx) / 2;
        out.TextBounds = {left, Client.Top + textAt, left + Text.cx, Client.Top + textAt + Text.cy};
    }
    return out;
}

namespace {

void DrawGlyphAndCaption(TCanvas* Canvas, const TRect& Client, const TBitmap* Glyph, const std::string& Caption,
                         const TFont& Font, bool Enabled, TButtonLayout Layout, int32_t Margin, int32_t Spacing) {
    Canvas->Font = Font;
    if (!Enabled) Canvas->Font.Color = clBtnShadow;
    TRect measured{0, 0, 0, 0};
    // DT_CALCRECT only measures, writing the size into the rectangle. An empty caption stays at
    // zero size, which also drops the spacing.
    if (!Caption.empty()) Canvas->DrawText(Caption, measured, DT_SINGLELINE | DT_CALCRECT);
    const TSize glyph = Glyph->Empty() ? TSize{} : TSize{Glyph->GetWidth(), Glyph->GetHeight()};
    const TButtonLayoutResult at =
        CalcButtonLayout(Client, glyph, {measured.Width(), measured.Height()}, Layout, Margin, Spacing);
    if (!Glyph->Empty()) Canvas->Draw(at.GlyphPos.X, at.GlyphPos.Y, Glyph);
    if (Caption.empty()) return;
    TRect text = at.TextBounds;
    // A clear brush keeps the text from filling its background over the face.
    Canvas->Brush.Style = bsClear;
    Canvas->DrawText(Caption, text, DT_SINGLELINE);
}

}  // namespace

// ---- TBitBtn ----------------------------------------------------------------

TBitBtn::TBitBtn(TComponent* AOwner) : TButton(AOwner) {
    SetOwnerDraw(true);
    FGlyph.OnChange = [this](TComponent*) { Invalidate(); };
}

void TBitBtn::Dispatch(TMessage& Message) {
    if (Message.Msg != CN_DRAWITEM) {
        TButton::Dispatch(Message);
        return;
    }
    const auto& item = *reinterpret_cast<const TDrawItemStruct*>(Message.LParam);
    if (!item.Canvas) return;
    TRect client = item.rcItem;
    DrawFrameControl(item.Canvas, client, DFC_BUTTON,
                     DFCS_BUTTONPUSH | ((item.itemState & ODS_SELECTED) ? DFCS_PUSHED : 0));
    TRect face{client.Left + 2, client.Top + 2, client.Right - 2, client.Bottom - 2};
    // A pressed face moves one pixel down and right.
    if (item.itemState & ODS_SELECTED) face = {face.Left + 1, face.Top + 1, face.Right + 1, face.Bottom + 1};
    DrawGlyphAndCaption(item.Canvas, face, &FGlyph, GetCaption(), GetFont(), !(item.itemState & ODS_DISABLED),
                        Layout, Margin, Spacing);
    if (item.itemState & ODS_FOCUS) item.Canvas->DrawFocusRect({4, 4, client.Right - 4, client.Bottom - 4});
    Message.Result = 1;
}

// ---- TSpeedButton -----------------------------------------------------------

TSpeedButton::TSpeedButton(TComponent* AOwner) : TGraphicControl(AOwner) {
    SetBounds(0, 0, 23, 22);
    FGlyph.OnChange = [this](TComponent*) { Invalidate(); };
}

void TSpeedButton::SetState(TButtonState Value) {
    if (Value == FState) return;
    FState = Value;
    Invalidate();
}

void TSpeedButton::SetDown(bool Value) {
    // A button outside any group cannot stay down.
    if (GroupIndex == 0) Value = false;
    if (Value == FDown) return;
    // In a group without AllowAllUp one button stays down.
    if (FDown && !AllowAllUp) return;
    FDown = Value;
    // The other buttons of the group are raised by writing FDown directly, because SetDown(false)
    // would refuse when AllowAllUp is off. Group numbers count only among children of the same
    // parent.
    if (Value && FParent)
        for (int32_t i = 0; i < FParent->GetControlCount(); ++i) {
            auto* other = dynamic_cast<TSpeedButton*>(FParent->GetControl(i));
            if (!other || other == this || other->GroupIndex != GroupIndex || !other->FDown) continue;
            other->FDown = false;
            other->SetState(other->GetEnabled() ? bsUp : bsDisabled);
        }
    // A disabled button keeps its disabled look; EnabledChanged picks the state up from FDown
    // later.
    if (GetEnabled()) SetState(Value ? bsExclusive : bsUp);
    Invalidate();
}

void TSpeedButton::EnabledChanged() {
    SetState(!GetEnabled() ? bsDisabled : FDown ? bsExclusive : bsUp);
}

void TSpeedButton::MouseDown(TMouseButton Button, uint32_t Shift, int32_t X, int32_t Y) {
    TGraphicControl::MouseDown(Button, Shift, X, Y);
    if (Button != mbLeft || !GetEnabled()) return;
    // A button that is already down keeps its look while pressed.
    if (!FDown) SetState(bsDown);
    // Marks a press that began on this button; without it MouseMove and MouseUp change nothing.
    FDragging = true;
}

void TSpeedButton::MouseMove(uint32_t Shift, int32_t X, int32_t Y) {
    TGraphicControl::MouseMove(Shift, X, Y);
    if (!FDragging) return;
    // The far edges are outside: with a width of 23, X runs from 0 to 22.
    const bool inside = X >= 0 && X < FWidth && Y >= 0 && Y < FHeight;
    if (!FDown) SetState(inside ? bsDown : bsUp);
}

void TSpeedButton::MouseUp(TMouseButton Button, uint32_t Shift, int32_t X, int32_t Y) {
    TGraphicControl::MouseUp(Button, Shift, X, Y);
    if (!FDragging || Button != mbLeft) return;
    FDragging = false;
    const bool inside = X >= 0 && X < FWidth && Y >= 0 && Y < FHeight;
    if (GroupIndex == 0) {
        SetState(bsUp);
        return;
    }
    if (!inside) {
        // Released outside, the press is dropped and the look goes back to what FDown says.
        SetState(FDown ? bsExclusive : bsUp);
        return;
    }
    // Clicked in a group: down, or up again when the group allows it.
    if (FDown && AllowAllUp) SetDown(false);
    else SetDown(true);
}

void TSpeedButton::Dispatch(TMessage& Message) {
    if (Message.Msg == CM_MOUSEENTER || Message.Msg == CM_MOUSELEAVE) {
        const bool inside = Message.Msg == CM_MOUSEENTER;
        // The leave that names this button as the one entering is no leave.
        if (!inside && reinterpret_cast<TControl*>(Message.LParam) == this) return;
        if (inside != FMouseInControl) {
            FMouseInControl = inside;
            // Only the flat look depends on the mouse being over the button, so other buttons need
            // no repaint.
            if (Flat) Invalidate();
        }
        return;
    }
    TGraphicControl::Dispatch(Message);
}

void TSpeedButton::Paint() {
    TCanvas* canvas = GetCanvas();
    TRect r{0, 0, FWidth, FHeight};
    const bool pressed = FState == bsDown || FState == bsExclusive;
    if (!Flat) {
        DrawFrameControl(canvas, r, DFC_BUTTON, DFCS_BUTTONPUSH | (pressed ? DFCS_PUSHED : 0));
    } else {
        if (!Transparent) {
            canvas->Brush.Style = bsSolid;
            canvas->Brush.Color = GetColor();
            canvas->FillRect(r);
        }
        TRect edge = r;
        // Dark above and light below looks sunken; the colours swapped look raised, which a flat
        // button shows only while enabled and under the mouse.
        if (pressed) Frame3D(canvas, edge, clBtnShadow, clBtnHighlight, 1);
        else if (FMouseInControl && GetEnabled()) Frame3D(canvas, edge, clBtnHighlight, clBtnShadow, 1);
    }
    TRect face{2, 2, FWidth - 2, FHeight - 2};
    // Both corners move by one, so the face keeps its size: at 23 by 22 it goes from 2, 2, 21, 20
    // to 3, 3, 22, 21.
    if (pressed) face = {3, 3, FWidth - 1, FHeight - 1};
    DrawGlyphAndCaption(canvas, face, &FGlyph, GetCaption(), GetFont(), GetEnabled(), Layout, Margin, Spacing);
}
