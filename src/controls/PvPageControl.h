// The owner-drawn tabbed container: a row of tabs above or below the pages,
// rectangular or angled (slanted right edge), with optional icons, a close
// button on each tab, hover tracking and two scroll buttons when the tabs do
// not fit. All drawing goes through virtual operations so that a styled
// subclass can paint the same control with button styles.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Exceptions.h"
#include "ui/Controls.h"
#include "ui/Graphics.h"
#include "ui/ImgList.h"

class TPvPageControl;

enum TPvPageControlStyle { pvpcNormal, pvpcAngled };
enum TPvTabPosition { ttpTop, ttpBottom };
using TTabBorderWidth = int32_t;  // 0..10

// The one scale of tab states, close-button states and scroll-button states.
constexpr int32_t pvsNormal = 0;
constexpr int32_t pvsPressed = 1;
constexpr int32_t pvsHot = 2;
constexpr int32_t pvsDisabled = 3;

// What lies under a point of the page control (HitTest).
constexpr int32_t pvhtTab = 0;
constexpr int32_t pvhtCloseButton = 1;
constexpr int32_t pvhtScrollRight = 2;
constexpr int32_t pvhtScrollLeft = 3;
constexpr int32_t pvhtNothing = 4;

// Posted by the active page to its control whenever it was moved or resized:
// the control puts it back in place.
constexpr uint32_t WM_PV_FITPAGE = WM_USER + 100;

// What UpdateHotState is told the mouse did.
enum TPvMouseAction { pvmaMove, pvmaDown, pvmaUp };

using TPvCloseQueryEvent = std::function<void(TComponent* Sender, bool& CanClose)>;

// R = the overlap of A and B (largest lefts and tops, smallest rights and
// bottoms), or all zero when that has a negative width or height.
void IntersectRectangles(const TRect& A, const TRect& B, TRect& R);

class TPvTabSheet : public TWinControl {
public:
    explicit TPvTabSheet(TComponent* AOwner);
    ~TPvTabSheet() override;

    // Joining a control appends the sheet to its pages; null leaves it.
    TPvPageControl* GetPageControl() const { return FPageControl; }
    void SetPageControl(TPvPageControl* Value);
    // The position among the pages; -1 without a page control. A value past
    // the last page raises EListError and keeps the order.
    int32_t GetPageIndex() const;
    void SetPageIndex(int32_t Value);

    int32_t GetImageIndex() const { return FImageIndex; }
    void SetImageIndex(int32_t Value);
    int32_t GetHighlightImageIndex() const { return FHighlightImageIndex; }
    void SetHighlightImageIndex(int32_t Value);
    int32_t GetDisabledImageIndex() const { return FDisabledImageIndex; }
    void SetDisabledImageIndex(int32_t Value);
    bool GetShowCloseButton() const { return FShowCloseButton; }
    void SetShowCloseButton(bool Value);
    bool GetTabVisible() const { return FTabVisible; }
    void SetTabVisible(bool Value);

    // Close-button colours; taken from the page control while
    // ParentButtonColors is set.
    bool GetParentButtonColors() const { return FParentButtonColors; }
    void SetParentButtonColors(bool Value);
    TColor ButtonColor = clBlack, ButtonColorHighlight = clBlack;
    TColor ButtonBorderShadow = clBlack, ButtonBorderHighlight = clBlack, ButtonBorderHighlighted = clBlack;
    TColor ButtonXColor = clBlack, ButtonXHighlight = clBlack, ButtonXDisabled = clBlack;

    // Tab fill colours; taken from the page control (with its Color) while
    // UsePageControlColors is set.
    TColor GetInactiveColor() const { return FInactiveColor; }
    void SetInactiveColor(TColor Value);
    TColor GetHighlightColor() const { return FHighlightColor; }
    void SetHighlightColor(TColor Value);
    TColor GetInactiveHighlightColor() const { return FInactiveHighlightColor; }
    void SetInactiveHighlightColor(TColor Value);
    bool GetUsePageControlColors() const { return FUsePageControlColors; }
    void SetUsePageControlColors(bool Value);

    TNotifyEvent OnShow;
    TNotifyEvent OnHide;
    TPvCloseQueryEvent OnCloseQuery;

    // What the page control measured and laid out: the tab's width, its
    // rectangle in the control's client coordinates (-1,-1,-1,-1 when not
    // laid out), the tab state and the close-button state.
    int32_t GetTabWidth() const { return FTabWidth; }
    TRect GetTabRect() const { return FTabRect; }
    int32_t GetTabState() const { return FTabState; }
    int32_t GetCloseState() const { return FCloseState; }

    void SetCaption(const std::string& Value) override;
    void SetEnabled(bool Value) override;
    void SetVisible(bool Value) override;
    void SetBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight) override;
    void SetParent(TWinControl* AParent) override;

    // Run by the close button: only when enabled, and only when
    // OnCloseQuery leaves CanClose set, the sheet frees itself.
    virtual void CloseSheet();

protected:
    void Loaded() override;

private:
    friend class TPvPageControl;
    void TakeButtonColors();
    void TakeTabColors();
    void RepaintTabRow();

    TPvPageControl* FPageControl = nullptr;
    int32_t FImageIndex = 0, FHighlightImageIndex = 0, FDisabledImageIndex = 0;
    bool FShowCloseButton = false;
    bool FTabVisible = true;
    bool FParentButtonColors = true;
    bool FUsePageControlColors = true;
    TColor FInactiveColor = clBtnFace, FHighlightColor = clBtnFace, FInactiveHighlightColor = clBtnFace;
    int32_t FTabWidth = 0;
    TRect FTabRect{-1, -1, -1, -1};
    int32_t FTabState = pvsNormal;
    int32_t FCloseState = pvsNormal;
};

class TPvPageControl : public TCustomControl {
public:
    explicit TPvPageControl(TComponent* AOwner);
    ~TPvPageControl() override;

    int32_t GetPageCount() const { return static_cast<int32_t>(FPages.size()); }
    TPvTabSheet* GetPage(int32_t Index) const { return FPages.at(Index); }
    int32_t IndexOfPage(const TPvTabSheet* Sheet) const;

    TPvTabSheet* GetActivePage() const { return FActivePage; }
    void SetActivePage(TPvTabSheet* Value);

    int32_t GetTabHeight() const { return FTabHeight; }
    void SetTabHeight(int32_t Value);
    TPvPageControlStyle GetStyle() const { return FStyle; }
    void SetStyle(TPvPageControlStyle Value);
    TPvTabPosition GetTabPosition() const { return FTabPosition; }
    void SetTabPosition(TPvTabPosition Value);
    TCustomImageList* GetImages() const { return FImages; }
    void SetImages(TCustomImageList* Value);

    // Spacings; a negative or unchanged value is ignored.
    int32_t GetTabTextImageSpace() const { return FTabTextImageSpace; }
    void SetTabTextImageSpace(int32_t Value);
    int32_t GetTabTextCloseBtnSpace() const { return FTabTextCloseBtnSpace; }
    void SetTabTextCloseBtnSpace(int32_t Value);
    int32_t GetTabActiveSpace() const { return FTabActiveSpace; }
    void SetTabActiveSpace(int32_t Value);
    int32_t GetTabBorderSpace() const { return FTabBorderSpace; }
    void SetTabBorderSpace(int32_t Value);
    int32_t GetTabActiveRaise() const { return FTabActiveRaise; }
    void SetTabActiveRaise(int32_t Value);
    TTabBorderWidth GetTabBorderWidth() const { return FTabBorderWidth; }
    void SetTabBorderWidth(TTabBorderWidth Value);

    bool GetUnderlinedTracking() const { return FUnderlinedTracking; }
    void SetUnderlinedTracking(bool Value);
    bool GetTracking() const { return FTracking; }
    void SetTracking(bool Value);
    bool GetActivePageBold() const { return FActivePageBold; }
    void SetActivePageBold(bool Value);
    bool GetStandardUI() const { return FStandardUI; }
    void SetStandardUI(bool Value);

    // Frame and scroll-button colours: stored, the row repainted.
    TColor GetBorderShadow() const { return FBorderShadow; }
    void SetBorderShadow(TColor Value) { SetRowColor(FBorderShadow, Value); }
    TColor GetBorderHighlight() const { return FBorderHighlight; }
    void SetBorderHighlight(TColor Value) { SetRowColor(FBorderHighlight, Value); }
    TColor GetScrollColor() const { return FScrollColor; }
    void SetScrollColor(TColor Value) { SetRowColor(FScrollColor, Value); }
    TColor GetScrollColorHighlight() const { return FScrollColorHighlight; }
    void SetScrollColorHighlight(TColor Value) { SetRowColor(FScrollColorHighlight, Value); }
    TColor GetScrollArrowColor() const { return FScrollArrowColor; }
    void SetScrollArrowColor(TColor Value) { SetRowColor(FScrollArrowColor, Value); }
    TColor GetScrollArrowDisabled() const { return FScrollArrowDisabled; }
    void SetScrollArrowDisabled(TColor Value) { SetRowColor(FScrollArrowDisabled, Value); }
    TColor GetScrollArrowColorHighlight() const { return FScrollArrowColorHighlight; }
    void SetScrollArrowColorHighlight(TColor Value) { SetRowColor(FScrollArrowColorHighlight, Value); }
    TColor GetScrollBorderColor() const { return FScrollBorderColor; }
    void SetScrollBorderColor(TColor Value) { SetRowColor(FScrollBorderColor, Value); }
    TColor GetScrollBorderColorHighlight() const { return FScrollBorderColorHighlight; }
    void SetScrollBorderColorHighlight(TColor Value) { SetRowColor(FScrollBorderColorHighlight, Value); }
    TColor GetScrollBorderColorHighlighted() const { return FScrollBorderColorHighlighted; }
    void SetScrollBorderColorHighlighted(TColor Value) { SetRowColor(FScrollBorderColorHighlighted, Value); }

    // Tab colours handed to the sheets that use the control's colours.
    TColor GetTabInactiveColor() const { return FTabInactiveColor; }
    void SetTabInactiveColor(TColor Value) { SetTabColor(FTabInactiveColor, Value); }
    TColor GetTabHighlightColor() const { return FTabHighlightColor; }
    void SetTabHighlightColor(TColor Value) { SetTabColor(FTabHighlightColor, Value); }
    TColor GetTabInactiveHighlightColor() const { return FTabInactiveHighlightColor; }
    void SetTabInactiveHighlightColor(TColor Value) { SetTabColor(FTabInactiveHighlightColor, Value); }

    TNotifyEvent OnActivePageChanged;

    // The layout: the first tab shown at the left, whether the scroll
    // buttons show and their states.
    int32_t GetFirstVisible() const { return FFirstVisible; }
    bool GetScrollButtonsShown() const { return FScrollButtons; }
    int32_t GetRightButtonState() const { return FRightState; }
    int32_t GetLeftButtonState() const { return FLeftState; }
    // One line per sheet ("i: l,t,r,b tab=s close=c") and one for the row
    // ("first=f buttons=0|1 right=s left=s"), for tests and diagnostics.
    std::string DumpState() const;

    // Where a page of this control belongs.
    void FitPage(TPvTabSheet* Page);
    // The width of Sheet's tab; the row is laid out afterwards.
    void MeasureTab(TPvTabSheet* Sheet);
    void UpdateTabPositions();
    // The next (or previous) tab-visible page, cyclically.
    void SelectNextPage(bool GoForward);
    void UpdateHotState(int32_t X, int32_t Y, bool Force, TPvMouseAction Action);
    // The sheet whose tab lies under (X, Y), or null.
    TPvTabSheet* TabAt(int32_t X, int32_t Y) const;
    // pvhtTab .. pvhtNothing.
    int32_t HitTest(int32_t X, int32_t Y) const;
    // One step: -1 to the left, +1 to the right.
    void ScrollTabs(int32_t Direction);
    // Marks the band of the tab row for painting, without erasing.
    void InvalidateTabRow();
    // The client band a change of the tab row repaints: TabHeight + 1 rows
    // at the top (top row) or at the bottom (bottom row).
    TRect TabRowBand() const;
    // The row bitmap: TabBorderWidth + TabHeight high, copied to the control
    // at RowOffset (0 for a top row).
    int32_t RowHeight() const;
    int32_t RowOffset() const;

    // The drawing operations a styled subclass replaces.
    virtual bool HasTabGap();
    virtual int32_t GetCloseButtonSize();
    virtual void DrawTab(TCanvas* Canvas, const TRect& Rect, TPvTabSheet* Sheet);
    virtual void DrawScrollButton(TCanvas* Canvas, const TRect& Rect, int32_t Direction, int32_t State);
    virtual void DrawTabsBackground(TCanvas* Canvas, const TRect& Rect);
    virtual void DrawBorder(TCanvas* Canvas, TCanvas* RowCanvas, int32_t RowHeight);
    virtual void DrawTabRowLine(TCanvas* Canvas, int32_t RowHeight);
    virtual void GetCloseButtonRect(TPvTabSheet* Sheet, TRect& Rect);

    // The arrow of a scroll button in R, in the pen's colour, pointing right
    // (Direction +1) or left (-1): vertical lines, each one pixel shorter
    // at both ends and one pixel further on. Nothing when R is 3 pixels
    // high or less.
    void DrawArrow(TCanvas* Canvas, const TRect& R, int32_t Direction);
    // Sheet's close button in Rect (row bitmap coordinates) by its close
    // state: the caption close button with StandardUI, else drawn in the
    // sheet's button colours.
    void DrawCloseButton(TCanvas* Canvas, const TRect& Rect, TPvTabSheet* Sheet);
    // A rectangle of client coordinates in the row bitmap's.
    TRect CloseButtonInRow(const TRect& Rect) const;
    // The classic fill colour of Sheet's tab in its state.
    TColor TabFillColor(const TPvTabSheet* Sheet) const;

    void SetVisible(bool Value) override;
    void Dispatch(TMessage& Message) override;
    void KeyDown(uint16_t& Key, uint32_t Shift) override;

protected:
    // Visual styles are not part of this layer: always false.
    bool Themed() const { return false; }
    void Paint() override;
    // Marks Band of the client area for painting, without erasing.
    virtual void InvalidateBand(const TRect& Band);
    void BoundsChanged() override;
    void AppearanceChanged() override;
    void ChangeScale(int32_t M, int32_t D) override;
    void Notification(TComponent* AComponent, TOperation Operation) override;
    void MouseDown(TMouseButton Button, uint32_t Shift, int32_t X, int32_t Y) override;
    void MouseMove(uint32_t Shift, int32_t X, int32_t Y) override;
    void MouseUp(TMouseButton Button, uint32_t Shift, int32_t X, int32_t Y) override;

private:
    friend class TPvTabSheet;
    void InsertPage(TPvTabSheet* Sheet);
    void RemovePage(TPvTabSheet* Sheet);
    void MeasureAllTabs();
    // Fits the active page and lays out the row again (a new size or frame).
    void Resized();
    void SetSpacing(int32_t& Field, int32_t Value);
    void SetRowColor(TColor& Field, TColor Value);
    void SetTabColor(TColor& Field, TColor Value);
    void SetSheetTabState(TPvTabSheet* Sheet, int32_t State);
    void SetSheetCloseState(TPvTabSheet* Sheet, int32_t State);
    void SetButtonState(int32_t& Field, int32_t State);
    void LayoutFrom(int32_t Index);
    void PlaceTab(TPvTabSheet* Sheet, int32_t X, bool Widen);
    int32_t TabAdvance(const TPvTabSheet* Sheet) const;
    int32_t LastTabVisible() const;
    void ImagesChanged();

    std::vector<TPvTabSheet*> FPages;
    TPvTabSheet* FActivePage = nullptr;
    int32_t FTabHeight = 20;
    TPvPageControlStyle FStyle = pvpcNormal;
    TPvTabPosition FTabPosition = ttpTop;
    TCustomImageList* FImages = nullptr;
    std::unique_ptr<TChangeLink> FImageLink;
    int32_t FTabTextImageSpace = 2, FTabTextCloseBtnSpace = 2, FTabActiveSpace = 4, FTabBorderSpace = 2;
    int32_t FTabActiveRaise = 2;
    TTabBorderWidth FTabBorderWidth = 1;
    bool FUnderlinedTracking = false, FTracking = true, FActivePageBold = false, FStandardUI = true;
    TColor FBorderShadow = clBtnShadow, FBorderHighlight = clBtnHighlight;
    TColor FScrollColor = clBtnFace, FScrollColorHighlight = clBtnHighlight;
    TColor FScrollArrowColor = clBtnText, FScrollArrowDisabled = clGray, FScrollArrowColorHighlight = clBtnText;
    TColor FScrollBorderColor = clBtnShadow, FScrollBorderColorHighlight = clBtnHighlight;
    TColor FScrollBorderColorHighlighted = clWhite;
    TColor FTabInactiveColor = clBtnFace, FTabHighlightColor = clBtnFace, FTabInactiveHighlightColor = clBtnFace;

    int32_t FFirstVisible = 0;
    bool FScrollButtons = false;
    int32_t FRightState = pvsNormal, FLeftState = pvsNormal;
    int32_t FLastHit = pvhtNothing;
    TPvTabSheet* FLastSheet = nullptr;
    // What AppearanceChanged compares with to tell a font or colour change.
    TFont FKnownFont;
    TColor FKnownColor = clBtnFace;
};
