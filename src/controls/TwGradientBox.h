// A panel filled with a two-colour gradient, top to bottom or left to
// right (the partitions page's details header); OnPaint draws on top.
#pragma once

#include "ui/Controls.h"
#include "ui/Graphics.h"

enum TGradientOrientation { goLeftToRight, goTopToBottom };

class TTwGradientBox : public TGraphicControl {
public:
    explicit TTwGradientBox(TComponent* AOwner);

    TColor GetStartColor() const { return FStartColor; }
    void SetStartColor(TColor Value);
    TColor GetEndColor() const { return FEndColor; }
    void SetEndColor(TColor Value);
    TGradientOrientation GetGradient() const { return FGradient; }
    void SetGradient(TGradientOrientation Value);

    // Runs after the gradient is drawn, with the box as sender.
    TNotifyEvent OnPaint;

    void Paint() override;

private:
    TColor FStartColor = clBlue;
    TColor FEndColor = clRed;
    TGradientOrientation FGradient = goTopToBottom;
};
