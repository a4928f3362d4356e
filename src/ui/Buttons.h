// Buttons with a glyph: the bitmap push button and the speed button, both
// painted by the layer, glyph and caption placed by Layout, Margin and Spacing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ui/Graphics.h"
#include "ui/StdCtrls.h"

enum TButtonLayout { blGlyphLeft, blGlyphRight, blGlyphTop, blGlyphBottom };
enum TButtonState { bsUp, bsDisabled, bsDown, bsExclusive };

// Where the glyph and the caption of a button go in Client. Margin is the
// distance of the glyph from the edge it is laid against (-1: glyph and
// caption centred together); Spacing the gap between glyph and caption (-1:
// the caption centred in the room the glyph leaves).
struct TButtonLayoutResult {
    TPoint GlyphPos;
    TRect TextBounds;
};
TButtonLayoutResult CalcButtonLayout(const TRect& Client, TSize Glyph, TSize Text, TButtonLayout Layout,
                                     int32_t Margin, int32_t Spacing);

// A push button that draws its glyph and caption itself.
class TBitBtn : public TButton {
public:
    explicit TBitBtn(TComponent* AOwner);
    TBitmap* GetGlyph() { return &FGlyph; }
    TButtonLayout Layout = blGlyphLeft;
    int32_t Margin = -1;
    int32_t Spacing = 4;
    void Dispatch(TMessage& Message) override;

private:
    TBitmap FGlyph{0, 0, pf32bit};
};

// A windowless button. In a group (GroupIndex not 0) it stays down when
// clicked, and going down releases the other buttons of the group with the
// same parent; AllowAllUp lets a click release the one that is down.
class TSpeedButton : public TGraphicControl {
public:
    explicit TSpeedButton(TComponent* AOwner);

    int32_t GroupIndex = 0;
    bool AllowAllUp = false;
    bool GetDown() const { return FDown; }
    void SetDown(bool Value);
    // Flat: no frame until the mouse is over it or it is down.
    bool Flat = false;
    bool Transparent = false;
    TButtonLayout Layout = blGlyphLeft;
    int32_t Margin = -1;
    int32_t Spacing = 4;
    TBitmap* GetGlyph() { return &FGlyph; }
    TButtonState GetState() const { return FState; }
    bool MouseInControl() const { return FMouseInControl; }

    void Paint() override;
    void Dispatch(TMessage& Message) override;

protected:
    void MouseDown(TMouseButton Button, uint32_t Shift, int32_t X, int32_t Y) override;
    void MouseMove(uint32_t Shift, int32_t X, int32_t Y) override;
    void MouseUp(TMouseButton Button, uint32_t Shift, int32_t X, int32_t Y) override;
    void EnabledChanged() override;
    // Sets the state and repaints when it changed.
    void SetState(TButtonState Value);

private:
    TBitmap FGlyph{0, 0, pf32bit};
    TButtonState FState = bsUp;
    bool FDown = false;
    bool FDragging = false;
    bool FMouseInControl = false;
};
