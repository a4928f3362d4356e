// The tool bar of the file viewer: a platform tool bar with a gripper at
// its left end and an optional logo area at its right end (a picture of an
// image list, or a GIF, animated on the user-interface clock), and the two
// two-colour gradients it shares with the gradient box.
#pragma once

#include <cstdint>
#include <memory>

#include "ui/ComCtrls.h"
#include "ui/ExtCtrls.h"
#include "ui/GraphicFormats.h"
#include "ui/Graphics.h"
#include "ui/ImgList.h"

// Gradients: one line per pixel row (column) from the first colour on R's
// top (left) edge to exactly the second on its bottom (right) edge.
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
enum TtbGradientDirection { gdLeftToRight, gdTopToBottom };

class TTwXPToolBar : public TToolBar {
public:
    // The gripper's room at the left of the client area.
    static constexpr int32_t GripperWidth = 6;
    // The first interval of the animation, in milliseconds.
    static constexpr uint32_t FirstFrameInterval = 100;

    explicit TTwXPToolBar(TComponent* AOwner);
    ~TTwXPToolBar() override;

    // The setters below store the value and make the window compute and
    // paint its frame again (InvalidateLogo).
    TCustomImageList* GetLogoImageList() const { return FLogoImageList; }
    // A change inside the list counts too; a list that goes is forgotten.
    void SetLogoImageList(TCustomImageList* Value);
    int32_t GetLogoImageIndex() const { return FLogoImageIndex; }
    void SetLogoImageIndex(int32_t Value);
    // Without background: the bar shows through the logo area.
    bool GetLogoTransparent() const { return FLogoTransparent; }
    void SetLogoTransparent(bool Value);
    // Equal colours give a solid background, others a gradient from 1 to 2.
    TColor GetLogoBkColor1() const { return FLogoBkColor1; }
    void SetLogoBkColor1(TColor Value);
    TColor GetLogoBkColor2() const { return FLogoBkColor2; }
    void SetLogoBkColor2(TColor Value);
    TtbGradientDirection GetLogoGradient() const { return FLogoGradient; }
    void SetLogoGradient(TtbGradientDirection Value);
    // The cursor over the logo area.
    TCursor LogoCursor = crHandPoint;
    // The bar's own copy of a GIF logo; the setter copies the picture (null
    // empties it).
    TGIFImage* GetGIFImage() const { return FGIFImage.get(); }
    void SetGIFImage(const TGIFImage* Value);
    // The logo is the GIF, not the image list's picture.
    bool GetGIFLogo() const { return FGIFLogo; }
    void SetGIFLogo(bool Value);
    // True while the animation timer exists. Setting it starts the timer at
    // frame 0 (when none runs), or frees the timer and the frame bitmap.
    bool GetAnimated() const { return FTimer != nullptr; }
    void SetAnimated(bool Value);
    // Kept for the themed background, which this platform does not draw.
    bool GetSmoothRebar() const { return FSmoothRebar; }
    void SetSmoothRebar(bool Value);
    // The mouse released over the logo area.
    TNotifyEvent OnLogoClick;
    // Runs after the bar painted its own background, with the arguments of
    // the platform tool bar's event.
    TTBCustomDrawEvent OnCustomDraw;

    // Whether a logo is shown: the GIF, or a picture of a set image list.
    bool HasLogo() const;
    // The logo's width: the GIF's, or the image list's.
    int32_t LogoWidth() const;
    // The logo area: the window rectangle from the client area's right edge
    // + 1 to the window's right edge, in window and in client coordinates.
    TRect LogoRectInWindow() const;
    TRect LogoRectInClient() const;
    // Computes and paints the frame again (the window's frame-changed
    // positioning, without moving, sizing or activating).
    void InvalidateLogo();

    // The background over R: filled with Color, and when R.Left >= -3 the
    // gripper's two lines, clBtnHighlight at R.Left + 3 and clBtnShadow at
    // R.Left + 4, from R.Top + BorderWidth to R.Bottom - BorderWidth.
    void PaintToolBar(TCanvas* Canvas, const TRect& R);
    // The logo, separator and background over R.
    void PaintLogo(TCanvas* Canvas, const TRect& R);

    // The animation's state.
    TTimer* GetAnimationTimer() const { return FTimer.get(); }
    int32_t GetCurrentFrame() const { return FCurrentFrame; }
    const TBitmap* GetFrameBitmap() const { return FFrameBitmap.get(); }

    void WndProc(TMessage& Message) override;

protected:
    void MouseMove(uint32_t Shift, int32_t X, int32_t Y) override;
    void MouseUp(TMouseButton Button, uint32_t Shift, int32_t X, int32_t Y) override;
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    void AnimationTick();
    // The logo cursor in or out as the client point P lies in the logo area.
    void CheckLogoCursor(TPoint P);
    void RepaintLogo();

    TCustomImageList* FLogoImageList = nullptr;
    TChangeLink FLogoChangeLink;
    int32_t FLogoImageIndex = 0;
    bool FLogoTransparent = false;
    TColor FLogoBkColor1 = clBtnFace;
    TColor FLogoBkColor2 = clBlack;
    TtbGradientDirection FLogoGradient = gdLeftToRight;
    std::unique_ptr<TGIFImage> FGIFImage;
    bool FGIFLogo = false;
    bool FSmoothRebar = true;
    std::unique_ptr<TTimer> FTimer;
    int32_t FCurrentFrame = 0;
    std::unique_ptr<TBitmap> FFrameBitmap;
    bool FOverLogo = false;  // the logo cursor is shown and FSavedCursor waits
    TCursor FSavedCursor = crDefault;
};
