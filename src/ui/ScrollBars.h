// Scrolling controls: a window whose own horizontal and vertical scroll
// bars scroll its content (the child controls move; a painting control
// draws at the positions), and the scroll box.
#pragma once

#include <cstdint>

#include "ui/Controls.h"

class TScrollingWinControl;

// One of a scrolling control's bars. Range is the content's extent; the bar
// shows while Visible and Range exceeds the client size, and Position runs
// from 0 to Range - client size.
class TControlScrollBar {
public:
    TControlScrollBar(TScrollingWinControl* Control, int32_t Kind) : FControl(Control), FKind(Kind) {}
    int32_t GetKind() const { return FKind; }  // SB_HORZ or SB_VERT
    int32_t GetRange() const { return FRange; }
    void SetRange(int32_t Value);
    int32_t GetPosition() const { return FPosition; }
    // Clamped to 0 .. Range - client size; the content scrolls by the change.
    void SetPosition(int32_t Value);
    bool GetVisible() const { return FVisible; }
    void SetVisible(bool Value);
    // Visible and something to scroll.
    bool IsScrollBarVisible() const;
    // The step of the arrows (and of SB_LINEUP, SB_LINEDOWN).
    int32_t Increment = 8;
    // Whether dragging the thumb scrolls at once (SB_THUMBTRACK) or only
    // when it is let go (SB_THUMBPOSITION).
    bool Tracking = false;
    // The client size along the bar.
    int32_t ControlSize() const;
    // Moves Position as the WM_HSCROLL or WM_VSCROLL message asks.
    void ScrollMessage(TMessage& Message);

private:
    friend class TScrollingWinControl;
    // Hands range, page and position to the window's bar; answers whether
    // its visibility changed.
    bool Update();
    TScrollingWinControl* FControl;
    int32_t FKind;
    int32_t FRange = 0;
    int32_t FPosition = 0;
    bool FVisible = true;
};

class TScrollingWinControl : public TCustomControl {
public:
    explicit TScrollingWinControl(TComponent* AOwner);
    ~TScrollingWinControl() override;
    TControlScrollBar HorzScrollBar{this, SB_HORZ};
    TControlScrollBar VertScrollBar{this, SB_VERT};
    // Moves every child control by (DeltaX, DeltaY) and repaints: the
    // content moves that way.
    void ScrollBy(int32_t DeltaX, int32_t DeltaY);
    // Brings both bars up to date with the range and the client size.
    void UpdateScrollBars();
    // WM_HSCROLL and WM_VSCROLL move the bars' positions.
    void Dispatch(TMessage& Message) override;

protected:
    void Resize() override;

private:
    bool FUpdating = false;
};

// A scrolling control that holds other controls.
class TScrollBox : public TScrollingWinControl {
public:
    explicit TScrollBox(TComponent* AOwner);
};
