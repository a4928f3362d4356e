// The button style: one strip of face pictures (one face a visual state),
// a font and an image list per state, and DrawButton, which stretches a face
// over any rectangle by the nine-part rule (corners copied, edges repeated
// from one row or column, the middle filled with the centre colour) and puts
// the state's glyph and caption on it. Every styled control paints through it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ui/Buttons.h"  // TButtonLayout: the layer's, shared with its buttons
#include "ui/Components.h"
#include "ui/Graphics.h"
#include "ui/ImgList.h"

// Value = the face's place in the strip.
enum TButtonFace {
    bfNormal,
    bfHot,
    bfPressed,
    bfPressedHot,
    bfDisabled,
    bfFocused,
    bfFocusedHot,
    bfDefault
};
using TFacesCount = int32_t;  // 1..8
enum TFacesOrientation { foHorizontal, foVertical };

// The point of a face cell whose row and column are repeated when the face is stretched.
class TCenterPoint {
public:
    int32_t GetX() const { return FX; }
    int32_t GetY() const { return FY; }
    void SetX(int32_t Value);
    void SetY(int32_t Value);
    // Copies both coordinates and fires this point's OnChange.
    void Assign(const TCenterPoint& Source);
    TNotifyEvent OnChange;

private:
    void Changed();
    int32_t FX = 0, FY = 0;
};

// The content area of a face cell; Right and Bottom are measured from the
// cell's left and top edge.
class TClientRectangle {
public:
    int32_t GetLeft() const { return FLeft; }
    int32_t GetRight() const { return FRight; }
    int32_t GetTop() const { return FTop; }
    int32_t GetBottom() const { return FBottom; }
    void SetLeft(int32_t Value) { Set(FLeft, Value); }
    void SetRight(int32_t Value) { Set(FRight, Value); }
    void SetTop(int32_t Value) { Set(FTop, Value); }
    void SetBottom(int32_t Value) { Set(FBottom, Value); }
    void Assign(const TClientRectangle& Source);
    TNotifyEvent OnChange;

private:
    void Set(int32_t& Field, int32_t Value);
    int32_t FLeft = 0, FRight = 0, FTop = 0, FBottom = 0;
};

class TTwButtonStyle;

// A control's hook into its style: OnChange runs (with the style as sender)
// on every change of the style while the link is registered.
class TTwButtonStyleChangeLink {
public:
    TTwButtonStyleChangeLink() = default;
    ~TTwButtonStyleChangeLink();
    TTwButtonStyleChangeLink(const TTwButtonStyleChangeLink&) = delete;
    TTwButtonStyleChangeLink& operator=(const TTwButtonStyleChangeLink&) = delete;
    TTwButtonStyle* Sender = nullptr;
    TNotifyEvent OnChange;
};

// Points a control's Field at Value: Link moves from the old style to the new
// one, and so does Control's free notification. Answers whether it changed.
bool LinkStyle(TComponent* Control, TTwButtonStyle*& Field, TTwButtonStyleChangeLink* Link, TTwButtonStyle* Value);

// What a face is drawn with.
struct TSelectedFace {
    TFont Font;
    int32_t Cell = 0;  // cells along the strip
    TCustomImageList* Images = nullptr;
    TPoint Shift;
};

// Margins of the stretched face: left, right, top and bottom.
struct TStateDimensions {
    int32_t L = 0, Rm = 0, T = 0, B = 0;
};

struct TButtonLayoutPos {
    TPoint GlyphPos;
    TRect TextBounds;
};

// Blends Source's W x H pixels at (XSrc, YSrc) onto Dest at (X, Y) by each
// source pixel's alpha: dst + a * (src - dst) shr 8 for blue, green and red;
// Dest's alpha stays. Both must be pf32bit and both origins inside their
// bitmap (the size is clipped to both), else nothing is drawn.
bool SafeAlphaBlend(TBitmap* Dest, int32_t X, int32_t Y, int32_t W, int32_t H, const TBitmap* Source, int32_t XSrc,
                    int32_t YSrc);
// Blends Color with the constant Alpha onto Rect of a pf32bit Dest by the same rule.
bool SafeAlphaBlend_Color(TBitmap* Dest, const TRect& Rect, TColor Color, uint8_t Alpha);

// Paints Control's parent under Control onto Canvas: the parent's (0, 0)
// lands at minus Control's position. Child controls are not painted.
void WinControlPaintTo(TControl* Control, TCanvas* Canvas);

class TTwButtonStyle : public TComponent {
public:
    explicit TTwButtonStyle(TComponent* AOwner);
    ~TTwButtonStyle() override;

    TCenterPoint* GetCenter() { return &FCenter; }
    void SetCenter(const TCenterPoint& Value) { FCenter.Assign(Value); }
    TClientRectangle* GetClientRect() { return &FClientRect; }
    void SetClientRect(const TClientRectangle& Value) { FClientRect.Assign(Value); }

    const TBitmap* GetGraphics() const { return &FGraphics; }
    // Copies the strip: FacesCount cells side by side.
    void SetGraphics(const TBitmap* Value);

    const TFont& GetFontNormal() const { return FFonts[0]; }
    const TFont& GetFontHot() const { return FFonts[1]; }
    const TFont& GetFontPressed() const { return FFonts[2]; }
    const TFont& GetFontPressedHot() const { return FFonts[3]; }
    const TFont& GetFontDisabled() const { return FFonts[4]; }
    void SetFontNormal(const TFont& Value) { SetFont(0, Value); }
    void SetFontHot(const TFont& Value) { SetFont(1, Value); }
    void SetFontPressed(const TFont& Value) { SetFont(2, Value); }
    void SetFontPressedHot(const TFont& Value) { SetFont(3, Value); }
    void SetFontDisabled(const TFont& Value) { SetFont(4, Value); }
    TColor GetFontDisabledBk() const { return FFontDisabledBk; }
    void SetFontDisabledBk(TColor Value);

    TCustomImageList* GetImages() const { return FLists[0].List; }
    TCustomImageList* GetHotImages() const { return FLists[1].List; }
    TCustomImageList* GetPressedImages() const { return FLists[2].List; }
    TCustomImageList* GetDisabledImages() const { return FLists[3].List; }
    void SetImages(TCustomImageList* Value) { SetList(0, Value); }
    void SetHotImages(TCustomImageList* Value) { SetList(1, Value); }
    void SetPressedImages(TCustomImageList* Value) { SetList(2, Value); }
    void SetDisabledImages(TCustomImageList* Value) { SetList(3, Value); }

    TColor GetTransparentColor() const { return FTransparentColor; }
    void SetTransparentColor(TColor Value);
    int32_t GetPixelsPerInch() const { return FPixelsPerInch; }
    void SetPixelsPerInch(int32_t Value);
    TFacesCount GetFacesCount() const { return FFacesCount; }
    // ERangeError outside 1..8.
    void SetFacesCount(TFacesCount Value);
    TColor GetFontShadowColor() const { return FFontShadowColor; }
    void SetFontShadowColor(TColor Value);
    int32_t GetFontShadowOffset() const { return FFontShadowOffset; }
    void SetFontShadowOffset(int32_t Value);
    bool GetScaleFonts() const { return FScaleFonts; }
    void SetScaleFonts(bool Value);
    bool GetShiftWhenDown() const { return FShiftWhenDown; }
    void SetShiftWhenDown(bool Value);

    int32_t GetStateWidth() const { return FStateWidth; }
    int32_t GetStateHeight() const { return FStateHeight; }
    TFacesOrientation GetFacesOrientation() const { return FFacesOrientation; }
    // The pf1bit mask of the strip (white = TransparentColor), or null.
    const TBitmap* GetGraphicsMask() const { return FGraphicsMask.get(); }

    void RegisterChanges(TTwButtonStyleChangeLink* Link);
    void UnRegisterChanges(TTwButtonStyleChangeLink* Link);

    // Paints Face into R of DC: the stretched face, the glyph ImageIndex of
    // the state's image list (-1 = none) and Caption. Control is the control
    // being painted, used only for the background behind it. Margin and
    // Spacing -1 are automatic.
    void DrawButton(TCanvas* DC, TControl* Control, const TRect& R, TButtonFace Face, const std::string& Caption,
                    uint32_t BiDiFlags, TButtonLayout Layout, int32_t ImageIndex, int32_t Margin, int32_t Spacing);

    TSelectedFace SelectFace(TButtonFace Face) const;
    TStateDimensions ChooseStateDimensions(int32_t W, int32_t H) const;
    // Places glyph (of GlyphSize) and caption (measured on Canvas) in Client.
    static TButtonLayoutPos CalcButtonLayout(TCanvas* Canvas, const TRect& Client, TPoint Offset,
                                             const std::string& Caption, TButtonLayout Layout, int32_t Margin,
                                             int32_t Spacing, uint32_t BiDiFlags, TSize GlyphSize);

    // The buffer every face is drawn through; it grows and never shrinks.
    const TBitmap* GetBuffer() const { return &FBufferBmp; }

protected:
    void Loaded() override;
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    struct TListSlot {
        TCustomImageList* List = nullptr;
        std::unique_ptr<TChangeLink> Link;
    };
    void DoChanged();
    void Changed();  // DoChanged unless loading
    void SetFont(int Index, const TFont& Value);
    void SetList(int Index, TCustomImageList* Value);
    void UpdateStateSizes();
    void UpdateMask();
    void UpdateBufferBitmap(int32_t W, int32_t H);
    TPoint CellOrigin(int32_t Cell) const;
    // The centre pixel of the cell at Origin, kept inside the cell.
    TPoint CentrePixel(TPoint Origin) const;
    void CopyBackgroundToImageBuffer(TCanvas* DC, TControl* Control, const TRect& R);
    void DrawFace_SimpleCopy(TPoint Origin, const TStateDimensions& D, const TRect& M, int32_t W, int32_t H);
    void DrawFace_Transparent(TPoint Origin, const TStateDimensions& D, const TRect& M, int32_t W, int32_t H);
    void DrawFace_WithAlpha(TPoint Origin, const TStateDimensions& D, const TRect& M, int32_t W, int32_t H);
    void DrawCaption(const std::string& Caption, const TRect& TextBounds, const TRect& Content, bool Disabled,
                     const TFont& Font, uint32_t BiDiFlags);

    TCenterPoint FCenter;
    TClientRectangle FClientRect;
    TBitmap FGraphics;
    std::unique_ptr<TBitmap> FGraphicsMask;
    TBitmap FBufferBmp;
    TFont FFonts[5];
    TColor FFontDisabledBk = clWhite;
    TListSlot FLists[4];  // Images, HotImages, PressedImages, DisabledImages
    TColor FTransparentColor = clNone;
    int32_t FPixelsPerInch = 96;
    TFacesCount FFacesCount = 8;
    TColor FFontShadowColor = clNone;
    int32_t FFontShadowOffset = 1;
    bool FScaleFonts = true;
    bool FShiftWhenDown = true;
    int32_t FStateWidth = 0, FStateHeight = 0;
    TFacesOrientation FFacesOrientation = foHorizontal;
    std::unique_ptr<std::vector<TTwButtonStyleChangeLink*>> FButtons;
};
