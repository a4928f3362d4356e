// The disk as a horizontal band with its partitions laid out on it: each
// item is a box whose left and right edges sit at its first and last sector
// in proportion to the disk size, with a header strip (the face of its kind)
// and a body with a bold caption, an optional image and lines of text.
// Overlapping items stack in rows below each other; a gutter on the left
// shows the disk's own picture and caption. Every face comes from two button
// styles, so the control has no colour of its own besides its background.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "controls/TwButtonStyle.h"
#include "ui/ImgList.h"
#include "ui/ScrollBars.h"

using TItemHeight = int32_t;   // 10..2147483647
using TGutterWidth = int32_t;  // 0..2147483647

struct TQnDiskLayoutItem {
    uint8_t Kind = 0;  // the header's face
    std::string Caption;
    std::string Hint;  // lines below the caption, CR LF apart
    int64_t Start = 0;
    int64_t Size = 0;
    int32_t ImageIndex = -1;  // of Images; negative: none
    // Start and end over the disk size, set by Arrange (outside 0..1 for an
    // item that does not lie on the disk).
    double LeftFraction = 0;
    double RightFraction = 0;
    int32_t Row = 0;  // stacking row, set by Arrange
    TRect ItemRect;   // where the item was last painted
};

class TQnDiskLayout : public TScrollingWinControl {
public:
    explicit TQnDiskLayout(TComponent* AOwner);
    ~TQnDiskLayout() override;

    // Drops every item and unarranges; a DiskSize of 0 or less keeps the
    // disk size there was (1000 sectors at first).
    void Clear(int64_t DiskSize);
    // Ignored while arranged: every refill starts with Clear.
    void AddItem(uint8_t Kind, const std::string& Caption, const std::string& Hint, int64_t Start, int64_t Size,
                 int32_t ImageIndex);
    // Sorts and stacks the items, works out their fractions, marks the
    // layout arranged, sets the scroll range and repaints.
    void Arrange();
    // The vertical range: the rows' height and 4 pixels.
    void UpdateScrollRange();

    TFormBorderStyle GetBorderStyle() const { return FBorderStyle; }
    // bsSingle: a sunken edge around the client area.
    void SetBorderStyle(TFormBorderStyle Value);
    // Faces 0 (the gutter), 1 (the disk area) and 2 (the item bodies).
    TTwButtonStyle* GetStyle() const { return FStyle; }
    void SetStyle(TTwButtonStyle* Value);
    // The item headers: face number = item kind.
    TTwButtonStyle* GetItemHeaderStyle() const { return FItemHeaderStyle; }
    void SetItemHeaderStyle(TTwButtonStyle* Value);
    TCustomImageList* GetImages() const { return FImages; }
    void SetImages(TCustomImageList* Value);
    // The sizes take their type's range. The heights change the scroll range
    // only at the next Arrange, resize or scaling.
    TItemHeight GetItemHeight() const { return FItemHeight; }
    void SetItemHeight(TItemHeight Value);
    // The body's text inset on the left, right and bottom; also the glyph
    // spacing of the gutter.
    TGutterWidth GetItemBorderWidth() const { return FItemBorderWidth; }
    void SetItemBorderWidth(TGutterWidth Value);
    TItemHeight GetItemHeaderHeight() const { return FItemHeaderHeight; }
    void SetItemHeaderHeight(TItemHeight Value);
    TGutterWidth GetGutterWidth() const { return FGutterWidth; }
    void SetGutterWidth(TGutterWidth Value);
    // The gutter's glyph, from Style's images.
    int32_t GetImageIndex() const { return FImageIndex; }
    void SetImageIndex(int32_t Value);
    // Text and image margin in a body; the gutter's glyph margin.
    TGutterWidth GetMargin() const { return FMargin; }
    void SetMargin(TGutterWidth Value);

    // The state, for the page and for tests.
    const std::vector<TQnDiskLayoutItem>& GetItems() const { return FItems; }
    int64_t GetDiskSize() const { return FDiskSize; }
    bool GetArranged() const { return FArranged; }
    int32_t GetContentHeight() const { return FContentHeight; }
    // Which bars showed at the last resize.
    bool GetVertBarVisible() const { return FVertBarVisible; }
    bool GetHorzBarVisible() const { return FHorzBarVisible; }
    // The band the items lie on, before it loses 2 pixels at top and bottom.
    TRect DiskAreaRect() const;
    // The first item (in sorted order) painted over the client point, edges
    // included; -1 over the gutter, before Arrange and elsewhere.
    int32_t ItemAtPoint(int32_t X, int32_t Y) const;

    void Dispatch(TMessage& Message) override;
    bool DoMouseWheel(uint32_t Shift, int32_t WheelDelta, TPoint MousePos) override;
    void KeyDown(uint16_t& Key, uint32_t Shift) override;

protected:
    void Paint() override;
    void Resize() override;
    void ChangeScale(int32_t M, int32_t D) override;
    void MouseDown(TMouseButton Button, uint32_t Shift, int32_t X, int32_t Y) override;
    void MouseMove(uint32_t Shift, int32_t X, int32_t Y) override;
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    // A repaint for a changed property, but not while loading or destroyed.
    void PropertyChanged();
    // Scrolls to a vertical position the way the bar's thumb does.
    void ScrollVertTo(int32_t Position);
    void PaintItem(TCanvas* Canvas, TQnDiskLayoutItem& Item, const TRect& Area);
    void PaintItemText(TCanvas* Canvas, const TQnDiskLayoutItem& Item, const TRect& TextArea);

    std::vector<TQnDiskLayoutItem> FItems;
    int64_t FDiskSize = 1000;
    bool FArranged = false;
    int32_t FContentHeight = 0;
    bool FVertBarVisible = false;
    bool FHorzBarVisible = false;
    TFormBorderStyle FBorderStyle = bsSingle;
    TTwButtonStyle* FStyle = nullptr;
    TTwButtonStyle* FItemHeaderStyle = nullptr;
    TCustomImageList* FImages = nullptr;
    // One link serves both styles: either one's change repaints.
    std::unique_ptr<TTwButtonStyleChangeLink> FStyleLink;
    std::unique_ptr<TChangeLink> FImagesLink;
    TItemHeight FItemHeight = 60;
    TGutterWidth FItemBorderWidth = 6;
    TItemHeight FItemHeaderHeight = 15;
    TGutterWidth FGutterWidth = 120;
    int32_t FImageIndex = 0;
    TGutterWidth FMargin = 2;
};
