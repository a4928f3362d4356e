// The thumbnail list: an owner-data grid of cells, each an image box (a
// thumbnail, or a large icon with a small icon, a state image and a check
// box) over a caption of one or more lines. The control keeps only item
// pointers; captions, pictures and check states are asked for while painting.
// One item is focused and one selected; the keys move both, the mouse
// selects and focuses.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "controls/TwButtonStyle.h"
#include "ui/Graphics.h"
#include "ui/ImgList.h"
#include "ui/ScrollBars.h"
#include "ui/VirtualTrees.h"

class TTwCustomThumbsListView;

// Option bits, in this order.
enum TTwThumbsListViewOption : uint32_t {
    tlvoGhostedSmallIcons = 1u << 0,
    tlvoGhostedLargeIcons = 1u << 1,
    tlvoShowSmallIconWithLarge = 1u << 2,
    tlvoBkForThumbnailsOnly = 1u << 3,
    tlvoShowIconFocus = 1u << 4,
    tlvoCheckboxes = 1u << 5,
    tlvoCheckboxAtTop = 1u << 6,
    tlvoFramedThumbImage = 1u << 7,
    tlvoDrawFocusRect = 1u << 8,
    tlvoTextOnItemBackground = 1u << 9,
    tlvoTextHCenter = 1u << 10,
    tlvoCheckboxAtRight = 1u << 11,
};
using TTwThumbsListViewOptions = uint32_t;

using TThumbnailSz = int32_t;     // 16 and more
using TTextLinesCount = int32_t;  // 1..16
using TSpacingSize = int32_t;     // 0..127

// The picture area of the image box; a change lays the control out again.
class TThumbnailSize {
public:
    TThumbnailSz GetMaxWidth() const { return FMaxWidth; }
    TThumbnailSz GetMaxHeight() const { return FMaxHeight; }
    // ERangeError below 16.
    void SetMaxWidth(TThumbnailSz Value);
    void SetMaxHeight(TThumbnailSz Value);
    TNotifyEvent OnChange;

private:
    void Set(TThumbnailSz& Field, TThumbnailSz Value);
    TThumbnailSz FMaxWidth = 128, FMaxHeight = 128;
};

// The 19 colours, in index order; every change fires OnChange.
class TTwThumbsListViewColors {
public:
    static constexpr int32_t Count = 19;
    TTwThumbsListViewColors();
    TColor GetColor(int32_t Index) const { return FColors[Index]; }
    void SetColor(int32_t Index, TColor Value);
    // Copies all 19 (one change).
    void Assign(const TTwThumbsListViewColors& Source);
    TNotifyEvent OnChange;

    TColor GetThumbBorder() const { return FColors[0]; }
    TColor GetThumbBk() const { return FColors[1]; }
    TColor GetThumbSelectedBorder() const { return FColors[2]; }
    TColor GetThumbSelectedBk() const { return FColors[3]; }
    TColor GetThumbFocusedBorder() const { return FColors[4]; }
    TColor GetThumbFocusedBk() const { return FColors[5]; }
    TColor GetThumbInactiveBk() const { return FColors[6]; }
    TColor GetNoThumbBorder() const { return FColors[7]; }
    TColor GetNoThumbBk() const { return FColors[8]; }
    TColor GetNoThumbSelectedBorder() const { return FColors[9]; }
    TColor GetNoThumbSelectedBk() const { return FColors[10]; }
    TColor GetNoThumbFocusedBorder() const { return FColors[11]; }
    TColor GetNoThumbFocusedBk() const { return FColors[12]; }
    TColor GetNoThumbInactiveBk() const { return FColors[13]; }
    TColor GetTextFocusedBk() const { return FColors[14]; }
    TColor GetTextFocused() const { return FColors[15]; }
    TColor GetTextInactiveBk() const { return FColors[16]; }
    TColor GetTextInactive() const { return FColors[17]; }
    TColor GetThumbImageFrame() const { return FColors[18]; }
    void SetThumbBorder(TColor Value) { SetColor(0, Value); }
    void SetThumbBk(TColor Value) { SetColor(1, Value); }
    void SetThumbSelectedBorder(TColor Value) { SetColor(2, Value); }
    void SetThumbSelectedBk(TColor Value) { SetColor(3, Value); }
    void SetThumbFocusedBorder(TColor Value) { SetColor(4, Value); }
    void SetThumbFocusedBk(TColor Value) { SetColor(5, Value); }
    void SetThumbInactiveBk(TColor Value) { SetColor(6, Value); }
    void SetNoThumbBorder(TColor Value) { SetColor(7, Value); }
    void SetNoThumbBk(TColor Value) { SetColor(8, Value); }
    void SetNoThumbSelectedBorder(TColor Value) { SetColor(9, Value); }
    void SetNoThumbSelectedBk(TColor Value) { SetColor(10, Value); }
    void SetNoThumbFocusedBorder(TColor Value) { SetColor(11, Value); }
    void SetNoThumbFocusedBk(TColor Value) { SetColor(12, Value); }
    void SetNoThumbInactiveBk(TColor Value) { SetColor(13, Value); }
    void SetTextFocusedBk(TColor Value) { SetColor(14, Value); }
    void SetTextFocused(TColor Value) { SetColor(15, Value); }
    void SetTextInactiveBk(TColor Value) { SetColor(16, Value); }
    void SetTextInactive(TColor Value) { SetColor(17, Value); }
    void SetThumbImageFrame(TColor Value) { SetColor(18, Value); }

private:
    TColor FColors[Count];
};

// The caption layout of one item, cached by index, focus and text.
class TTextPaintInfo {
public:
    explicit TTextPaintInfo(TTwCustomThumbsListView* Owner) : FOwner(Owner) {}
    int32_t ItemIndex = -1;
    bool Focused = false;
    std::u16string Text;
    std::vector<std::u16string> Lines;
    std::vector<TSize> LineSizes;
    int32_t MaxWidth = 0;
    int32_t TotalHeight = 0;
    // Lays out the caption of item Index: split at its line breaks and, with
    // Wrap, cut to the text width (the whole text when Focused, two lines
    // otherwise). Nothing when index, focus and text are the cached ones.
    void Prepare(int32_t Index, bool AFocused, bool Wrap);
    void Reset();

private:
    TTwCustomThumbsListView* FOwner;
};

using TOnGetLVItemCaption =
    std::function<void(TComponent* Sender, int32_t ItemIndex, void* Item, std::u16string& Text)>;
using TOnGetLVItemCheckType =
    std::function<void(TComponent* Sender, int32_t ItemIndex, void* Item, TCheckType& CheckType)>;
using TOnGetLVItemCheckState =
    std::function<void(TComponent* Sender, int32_t ItemIndex, void* Item, TCheckState& CheckState)>;
using TOnGetLVItemImage = std::function<void(TComponent* Sender, int32_t ItemIndex, void* Item, int32_t& ImageIndex,
                                             int32_t& OverlayIndex)>;
// Thumbnail stays the owner's; null for none.
using TOnGetLVItemThumbnail =
    std::function<void(TComponent* Sender, int32_t ItemIndex, void* Item, TBitmap*& Thumbnail)>;
using TOnItemEvent = std::function<void(TComponent* Sender, int32_t ItemIndex, void* Item)>;
using TOnBeforePaintItemText =
    std::function<void(TComponent* Sender, TCanvas* TargetCanvas, const TRect& R, int32_t ItemIndex, void* Item,
                       const TTextPaintInfo& TextPaintInfo, bool& DefaultDraw)>;

// Parts of a cell for GetItemRect and GetHitInfo.
constexpr int32_t KThumbPartImage = 0;
constexpr int32_t KThumbPartCaption = 1;
constexpr int32_t KThumbPartCheckBox = 2;
constexpr int32_t KThumbPartCell = 3;
constexpr int32_t KThumbPartNowhere = 4;

struct TThumbsHitInfo {
    int32_t Index = -1;
    int32_t Part = KThumbPartNowhere;
};

class TTwCustomThumbsListView : public TScrollingWinControl {
public:
    explicit TTwCustomThumbsListView(TComponent* AOwner);
    ~TTwCustomThumbsListView() override;

    // ---- items ----
    int32_t AddItem(void* Item);
    void* GetItem(int32_t Index) const { return FItems.at(static_cast<size_t>(Index)); }
    int32_t GetItemsCount() const { return static_cast<int32_t>(FItems.size()); }
    void ItemsChanged();
    void Clear();
    void BeginUpdate();
    void EndUpdate();

    // ---- focus and selection ----
    int32_t GetFocusedIndex() const { return FFocusedIndex; }
    int32_t GetSelectedIndex() const { return FSelectedIndex; }
    void SetFocusedIndex(int32_t Value);
    void SetSelectedIndex(int32_t Value);
    void ScrollIntoView(int32_t Index);

    // ---- geometry ----
    int32_t GetLineHeight();
    int32_t ItemWidth() const;
    int32_t ItemHeight();
    int32_t ColumnsCount() const;
    // Part: KThumbPartImage .. KThumbPartCell; an empty rectangle for an
    // index out of range.
    TRect GetItemRect(int32_t Index, int32_t Part);
    TThumbsHitInfo GetHitInfo(int32_t X, int32_t Y);
    int32_t FirstVisibleIndex();
    int32_t LastVisibleIndex();
    void UpdateScrollRanges();
    void InvalidateItem(int32_t Index);
    // The check pictures in use: CheckImages for ckCustom, else the built-in
    // boxes of CheckImageKind.
    TCustomImageList* CheckImageList();

    // ---- properties ----
    TCustomImageList* GetLargeImages() const { return FLists[0].List; }
    TCustomImageList* GetSmallImages() const { return FLists[1].List; }
    TCustomImageList* GetStateImages() const { return FLists[2].List; }
    TCustomImageList* GetCheckImages() const { return FLists[3].List; }
    void SetLargeImages(TCustomImageList* Value) { SetList(0, Value); }
    void SetSmallImages(TCustomImageList* Value) { SetList(1, Value); }
    void SetStateImages(TCustomImageList* Value) { SetList(2, Value); }
    void SetCheckImages(TCustomImageList* Value) { SetList(3, Value); }
    TTwThumbsListViewColors* GetColors() { return &FColors; }
    void SetColors(const TTwThumbsListViewColors& Value) { FColors.Assign(Value); }
    TCheckImageKind GetCheckImageKind() const { return FCheckImageKind; }
    void SetCheckImageKind(TCheckImageKind Value);
    TTwThumbsListViewOptions GetOptions() const { return FOptions; }
    void SetOptions(TTwThumbsListViewOptions Value);
    TThumbnailSize* GetThumbnailSize() { return &FThumbnailSize; }
    TFormBorderStyle GetBorderStyle() const { return FBorderStyle; }
    void SetBorderStyle(TFormBorderStyle Value);
    TTextLinesCount GetTextLinesCount() const { return FTextLinesCount; }
    // ERangeError outside 1..16.
    void SetTextLinesCount(TTextLinesCount Value);
    TTwButtonStyle* GetTwStyle() const { return FTwStyle; }
    void SetTwStyle(TTwButtonStyle* Value);
    // The faces of TwStyle: Thumb, ThumbSelected, ThumbFocused, ThumbInactive,
    // NoThumb, NoThumbSelected, NoThumbFocused, NoThumbInactive.
    TButtonFace GetTwFaceThumb() const { return FFaces[0]; }
    TButtonFace GetTwFaceThumbSelected() const { return FFaces[1]; }
    TButtonFace GetTwFaceThumbFocused() const { return FFaces[2]; }
    TButtonFace GetTwFaceThumbInactive() const { return FFaces[3]; }
    TButtonFace GetTwFaceNoThumb() const { return FFaces[4]; }
    TButtonFace GetTwFaceNoThumbSelected() const { return FFaces[5]; }
    TButtonFace GetTwFaceNoThumbFocused() const { return FFaces[6]; }
    TButtonFace GetTwFaceNoThumbInactive() const { return FFaces[7]; }
    void SetTwFaceThumb(TButtonFace Value) { SetFace(0, Value); }
    void SetTwFaceThumbSelected(TButtonFace Value) { SetFace(1, Value); }
    void SetTwFaceThumbFocused(TButtonFace Value) { SetFace(2, Value); }
    void SetTwFaceThumbInactive(TButtonFace Value) { SetFace(3, Value); }
    void SetTwFaceNoThumb(TButtonFace Value) { SetFace(4, Value); }
    void SetTwFaceNoThumbSelected(TButtonFace Value) { SetFace(5, Value); }
    void SetTwFaceNoThumbFocused(TButtonFace Value) { SetFace(6, Value); }
    void SetTwFaceNoThumbInactive(TButtonFace Value) { SetFace(7, Value); }
    // ERangeError outside 0..127.
    TSpacingSize GetSpacingBorder() const { return FSpacingBorder; }
    TSpacingSize GetSpacingHorz() const { return FSpacingHorz; }
    TSpacingSize GetSpacingVert() const { return FSpacingVert; }
    TSpacingSize GetSpacingIconText() const { return FSpacingIconText; }
    TSpacingSize GetSpacingText() const { return FSpacingText; }
    void SetSpacingBorder(TSpacingSize Value) { SetSpacing(FSpacingBorder, Value); }
    void SetSpacingHorz(TSpacingSize Value) { SetSpacing(FSpacingHorz, Value); }
    void SetSpacingVert(TSpacingSize Value) { SetSpacing(FSpacingVert, Value); }
    void SetSpacingIconText(TSpacingSize Value) { SetSpacing(FSpacingIconText, Value); }
    void SetSpacingText(TSpacingSize Value) { SetSpacing(FSpacingText, Value); }

    // ---- events ----
    TOnGetLVItemCaption OnGetItemCaption;
    TOnGetLVItemCheckType OnGetItemCheckType;
    TOnGetLVItemCheckState OnGetItemCheckState;
    TOnGetLVItemImage OnGetItemLargeImage;
    TOnGetLVItemImage OnGetItemSmallImage;
    TOnGetLVItemImage OnGetItemStateImage;
    TOnGetLVItemThumbnail OnGetItemThumbnail;
    TOnItemEvent OnItemChecked;
    TOnItemEvent OnFreeItem;
    TOnItemEvent OnBeforeDeselected;
    TOnItemEvent OnAfterSelected;
    TOnItemEvent OnBeforeDefocused;
    TOnItemEvent OnAfterFocused;
    TOnBeforePaintItemText OnBeforePaintItemText;

    void Dispatch(TMessage& Message) override;
    void KeyDown(uint16_t& Key, uint32_t Shift) override;
    bool DoMouseWheel(uint32_t Shift, int32_t WheelDelta, TPoint MousePos) override;

protected:
    friend class TTextPaintInfo;
    void Paint() override;
    void MouseDown(TMouseButton Button, uint32_t Shift, int32_t X, int32_t Y) override;
    void CreateWnd() override;
    void Resize() override;
    void AppearanceChanged() override;
    void Notification(TComponent* AComponent, TOperation Operation) override;
    // Marks R of the client for painting.
    virtual void InvalidateRect(const TRect& R);
    // Paints the client onto Canvas, its clip the area to paint.
    void PaintItems(TCanvas* Canvas);

private:
    struct TListSlot {
        TCustomImageList* List = nullptr;
        std::unique_ptr<TChangeLink> Link;
    };
    struct TItemRects {
        TRect Part[4];
    };
    TItemRects ItemRects(int32_t Index);
    std::u16string CaptionOf(int32_t Index);
    // Text measured in the control's font; the narrow call when the wide one fails.
    TSize MeasureText(const std::u16string& Text);
    bool ControlFocused() const;
    bool HasThumbnailOption(uint32_t Option) const { return (FOptions & Option) != 0; }
    void SetList(int32_t Index, TCustomImageList* Value);
    void SetFace(int32_t Index, TButtonFace Value);
    void SetSpacing(TSpacingSize& Field, TSpacingSize Value);
    void ResetLayout();
    void InvalidateCell(int32_t Index);
    void PaintItem(TCanvas* Canvas, int32_t Index, const TItemRects& Rects);
    void ChangeIndex(int32_t& Field, int32_t Value, const TOnItemEvent& Before, const TOnItemEvent& After);

    std::vector<void*> FItems;
    int32_t FFocusedIndex = -1;
    int32_t FSelectedIndex = -1;
    int32_t FUpdateCount = 0;
    int32_t FLineHeight = -1;  // -1 until measured
    TBitmap FBackBitmap;
    TCanvas FTextCanvas;       // measures in the control's font
    TListSlot FLists[4];       // LargeImages, SmallImages, StateImages, CheckImages
    std::unique_ptr<TImageList> FBuiltInChecks;
    TCheckImageKind FBuiltInKind = ckSystem;
    std::unique_ptr<TTwButtonStyleChangeLink> FStyleLink;
    TTwButtonStyle* FTwStyle = nullptr;
    TTextPaintInfo FTextInfo{this};
    TTwThumbsListViewColors FColors;
    TThumbnailSize FThumbnailSize;
    TCheckImageKind FCheckImageKind = ckSystem;
    TTwThumbsListViewOptions FOptions = tlvoCheckboxes | tlvoTextHCenter;
    TFormBorderStyle FBorderStyle = bsSingle;
    TTextLinesCount FTextLinesCount = 2;
    TButtonFace FFaces[8] = {bfNormal, bfNormal, bfNormal, bfNormal, bfNormal, bfNormal, bfNormal, bfNormal};
    TSpacingSize FSpacingBorder = 2, FSpacingHorz = 10, FSpacingVert = 8, FSpacingIconText = 2, FSpacingText = 2;
    TFont FMeasuredFont;       // the font FLineHeight was measured in
};

// The published control.
class TTwThumbsListView : public TTwCustomThumbsListView {
public:
    explicit TTwThumbsListView(TComponent* AOwner) : TTwCustomThumbsListView(AOwner) {}
};
