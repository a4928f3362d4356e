// The page control painted with button styles: the active tab, the other
// tabs, the scroll buttons, the frame around the pages and the background of
// the tab row each take a style, and the close buttons can come from a strip
// of four square pictures (normal, hot, pressed, disabled).
#pragma once

#include <memory>

#include "controls/PvPageControl.h"
#include "controls/TwButtonStyle.h"

// The face of a style that shows a tab, close or scroll-button state.
TButtonFace PageStateFace(int32_t State);

class TTWStyledPageControl : public TPvPageControl {
public:
    explicit TTWStyledPageControl(TComponent* AOwner);
    ~TTWStyledPageControl() override;

    // Each of these four repaints the control when its style changes.
    TTwButtonStyle* GetActiveTabStyle() const { return FActiveTabStyle; }
    void SetActiveTabStyle(TTwButtonStyle* Value) { SetStyleField(FActiveTabStyle, FActiveTabLink.get(), Value); }
    TTwButtonStyle* GetTabStyle() const { return FTabStyle; }
    void SetTabStyle(TTwButtonStyle* Value) { SetStyleField(FTabStyle, FTabLink.get(), Value); }
    TTwButtonStyle* GetScrollBtnStyle() const { return FScrollBtnStyle; }
    void SetScrollBtnStyle(TTwButtonStyle* Value) { SetStyleField(FScrollBtnStyle, FScrollBtnLink.get(), Value); }
    TTwButtonStyle* GetBorderStyle() const { return FBorderStyle; }
    void SetBorderStyle(TTwButtonStyle* Value) { SetStyleField(FBorderStyle, FBorderLink.get(), Value); }
    // Its changes show at the next paint.
    TTwButtonStyle* GetTabsBkStyle() const { return FTabsBkStyle; }
    void SetTabsBkStyle(TTwButtonStyle* Value);
    // The tab row's background without TabsBkStyle, and the border's colour.
    TColor GetTabsBkColor() const { return FTabsBkColor; }
    void SetTabsBkColor(TColor Value);
    // Four equal square cells side by side; empty: the base close button.
    const TBitmap* GetCloseButton() const { return &FCloseButton; }
    void SetCloseButton(const TBitmap* Value);

    bool HasTabGap() override;
    int32_t GetCloseButtonSize() override;
    void DrawTab(TCanvas* Canvas, const TRect& Rect, TPvTabSheet* Sheet) override;
    void DrawScrollButton(TCanvas* Canvas, const TRect& Rect, int32_t Direction, int32_t State) override;
    void DrawTabsBackground(TCanvas* Canvas, const TRect& Rect) override;
    void DrawBorder(TCanvas* Canvas, TCanvas* RowCanvas, int32_t RowHeight) override;
    void DrawTabRowLine(TCanvas* Canvas, int32_t RowHeight) override;

    void Dispatch(TMessage& Message) override;

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    void SetStyleField(TTwButtonStyle*& Field, TTwButtonStyleChangeLink* Link, TTwButtonStyle* Value);
    void StyleChanged();
    // The border ring inside the bevel in TabsBkColor.
    void PaintBorder(TCanvas& Canvas);

    TTwButtonStyle* FActiveTabStyle = nullptr;
    TTwButtonStyle* FTabStyle = nullptr;
    TTwButtonStyle* FScrollBtnStyle = nullptr;
    TTwButtonStyle* FBorderStyle = nullptr;
    TTwButtonStyle* FTabsBkStyle = nullptr;
    std::unique_ptr<TTwButtonStyleChangeLink> FActiveTabLink, FTabLink, FScrollBtnLink, FBorderLink;
    TColor FTabsBkColor = clBtnFace;
    TBitmap FCloseButton{0, 0};
};
