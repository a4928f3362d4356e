// The timer, and controls painted by the layer: panels, bevels, images
// and paint boxes.
#pragma once

#include <cstdint>

#include "ui/Components.h"
#include "ui/Controls.h"
#include "ui/Graphics.h"

class TTimer : public TComponent {
public:
    explicit TTimer(TComponent* AOwner);
    ~TTimer() override;

    uint32_t GetInterval() const { return FInterval; }
    // Starts counting the new interval from now.
    void SetInterval(uint32_t Value);
    bool GetEnabled() const { return FEnabled; }
    void SetEnabled(bool Value);
    TNotifyEvent GetOnTimer() const { return FOnTimer; }
    void SetOnTimer(TNotifyEvent Value);

    // Called by the clock when the timer is due.
    void Timer();

private:
    void UpdateTimer();
    uint32_t FInterval = 1000;
    bool FEnabled = true;
    TNotifyEvent FOnTimer;
};

using TPanelBevel = TBevelCut;

// A window with a bevelled edge and a centred caption. From the outside in:
// the outer bevel, BorderWidth pixels of Color, the inner bevel; each bevel
// ring is BevelWidth pixels.
class TPanel : public TCustomControl {
public:
    explicit TPanel(TComponent* AOwner);
    TPanelBevel BevelOuter = bvRaised;
    TPanelBevel BevelInner = bvNone;
    int32_t BevelWidth = 1;
    int32_t BorderWidth = 0;
    void SetCaption(const std::string& Value) override;

protected:
    void Paint() override;
};

enum TBevelShape { bsBox, bsFrame, bsTopLine, bsBottomLine, bsLeftLine, bsRightLine, bsSpacer };
enum TBevelStyle { bsLowered, bsRaised };

// A box, an etched frame or a line, drawn on the parent.
class TBevel : public TGraphicControl {
public:
    explicit TBevel(TComponent* AOwner);
    TBevelShape Shape = bsBox;
    TBevelStyle Style = bsLowered;
    void Paint() override;
};

// A picture drawn on the parent: at the top-left corner, centred, or
// stretched over the bounds.
class TImage : public TGraphicControl {
public:
    explicit TImage(TComponent* AOwner);
    TPicture* GetPicture() { return &FPicture; }
    bool Stretch = false;
    bool Center = false;
    void Paint() override;

private:
    TPicture FPicture;
};

// A place to paint on: OnPaint draws on its canvas.
class TPaintBox : public TGraphicControl {
public:
    explicit TPaintBox(TComponent* AOwner);
    TNotifyEvent OnPaint;
    void Paint() override;
};

// Draws a ring Width pixels wide just inside Rect, top and left in TopLeft,
// bottom and right in BottomRight, and moves Rect inside it.
void Frame3D(TCanvas* Canvas, TRect& Rect, TColor TopLeft, TColor BottomRight, int32_t Width);
