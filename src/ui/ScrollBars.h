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
    // A range set here ends the control's AutoScroll.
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
    // Whether the thumb moves smoothly; kept as the frames set it.
    bool Smooth = false;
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
    // WM_HSCROLL and WM_VSCROLL move the bars' positions; a child that
    // takes the focus is brought into view (AutoScrollInView).
    void Dispatch(TMessage& Message) override;

    // The ranges follow the visible children: the lowest bottom (the
    // rightmost right) in content coordinates, plus the height (width) of
    // the children aligned to the bottom (right). Children that stretch
    // with the client along a bar (anchored on both sides) do not count.
    bool GetAutoScroll() const { return FAutoScroll; }
    void SetAutoScroll(bool Value);
    // Scrolls so that Control, a child somewhere inside, is wholly in view
    // (its top-left corner when it is larger than the client).
    void ScrollInView(TControl* Control);
    // Asked when a child inside takes the focus, with AutoScroll on.
    virtual void AutoScrollInView(TControl* Control);

protected:
    void Resize() override;
    void ControlsChanged() override;
    // Sets both ranges from the children (AutoScroll).
    void CalcAutoRange();

private:
    friend class TControlScrollBar;
    bool FUpdating = false;
    bool FAutoScroll = true;
    bool FScrolling = false;   // ScrollBy is moving the children
    bool FCalcRange = false;   // CalcAutoRange is under way
};

// A scrolling control that holds other controls, in a sunken client edge
// (bsSingle) or without a frame (bsNone).
class TScrollBox : public TScrollingWinControl {
public:
    explicit TScrollBox(TComponent* AOwner);
    TFormBorderStyle GetBorderStyle() const { return FBorderStyle; }
    void SetBorderStyle(TFormBorderStyle Value);

private:
    TFormBorderStyle FBorderStyle = bsSingle;
};
