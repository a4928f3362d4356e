// A label that shortens a long path with an ellipsis: the file name stays
// and the middle of the path gives way to "..." (or, with EndEllipsis, the
// end is cut). The disk-image wizard shows its current file with it.
#pragma once

#include "ui/StdCtrls.h"

class TTwPathLabel : public TLabel {
public:
    explicit TTwPathLabel(TComponent* AOwner) : TLabel(AOwner) {}

    // Without Ellipsis the label draws as a plain label.
    bool GetEllipsis() const { return FEllipsis; }
    void SetEllipsis(bool Value);
    bool GetEndEllipsis() const { return FEndEllipsis; }
    void SetEndEllipsis(bool Value);

protected:
    void DoDrawText(TRect& Rect, uint32_t Flags) override;

private:
    bool FEllipsis = false;
    bool FEndEllipsis = false;
};
