// The splitter: a bar between two aligned controls that the user drags to
// give one of them a new size.
#pragma once

#include <cstdint>
#include <functional>

#include "ui/Controls.h"

using TCanResizeEvent = std::function<void(TComponent* Sender, int32_t& NewSize, bool& Accept)>;

// Sits at the edge of the control aligned on the same side just before it
// (for alLeft the one whose right edge it touches) and resizes that
// control while the left button drags it: the size follows the mouse,
// stays between MinSize and what leaves MinSize for the client-aligned
// rest, and OnCanResize may change or refuse each new size. OnMoved runs
// when the button is let go after a change.
class TSplitter : public TGraphicControl {
public:
    explicit TSplitter(TComponent* AOwner);
    int32_t MinSize = 30;
    TCanResizeEvent OnCanResize;
    TNotifyEvent OnMoved;
    // The control the splitter resizes now, or null.
    TControl* FindResizedControl() const;
    void Paint() override;

protected:
    void MouseDown(TMouseButton Button, uint32_t Shift, int32_t X, int32_t Y) override;
    void MouseMove(uint32_t Shift, int32_t X, int32_t Y) override;
    void MouseUp(TMouseButton Button, uint32_t Shift, int32_t X, int32_t Y) override;

private:
    bool Horizontal() const { return GetAlign() == alLeft || GetAlign() == alRight; }
    int32_t SizeOf(const TControl* Control) const { return Horizontal() ? Control->GetWidth() : Control->GetHeight(); }
    TControl* FControl = nullptr;
    TPoint FDownPos;
    int32_t FMaxSize = 0;
    int32_t FOldSize = 0;
};
