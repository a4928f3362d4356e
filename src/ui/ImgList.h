// Image lists (pictures of one size, each with its mask, drawn enabled or
// embossed) with their change links, and the picture clip that cuts one
// picture into a grid of cells.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ui/Components.h"
#include "ui/Graphics.h"

class TCustomImageList;

// How a picture of a list is drawn: ILD_NORMAL puts BkColor (unless clNone)
// where it is transparent, ILD_TRANSPARENT leaves the canvas there,
// ILD_BLEND50 (ILD_BLEND25 the same here) mixes each pixel it covers with a
// colour, each channel the mean of the two rounded down. Overlay n (0..3)
// is asked for with INDEXTOOVERLAYMASK(n + 1).
constexpr uint32_t ILD_NORMAL = 0x0000;
constexpr uint32_t ILD_TRANSPARENT = 0x0001;
constexpr uint32_t ILD_BLEND25 = 0x0002;
constexpr uint32_t ILD_BLEND50 = 0x0004;
constexpr uint32_t ILD_OVERLAYMASK = 0x0F00;
constexpr uint32_t INDEXTOOVERLAYMASK(uint32_t Index) { return Index << 8; }

// dsSelected and dsFocus blend with the list's BlendColor.
enum TDrawingStyle { dsFocus, dsSelected, dsNormal, dsTransparent };
using TOverlay = uint8_t;

// A holder's hook into an image list: OnChange runs on every change of the
// list while the link is registered; Sender is the list or null.
class TChangeLink {
public:
    TChangeLink() = default;
    ~TChangeLink();
    TChangeLink(const TChangeLink&) = delete;
    TChangeLink& operator=(const TChangeLink&) = delete;
    TCustomImageList* Sender = nullptr;
    TNotifyEvent OnChange;
};

class TCustomImageList : public TComponent {
public:
    explicit TCustomImageList(TComponent* AOwner);
    ~TCustomImageList() override;

    int32_t GetWidth() const { return FWidth; }
    int32_t GetHeight() const { return FHeight; }
    // A new size empties the list.
    void SetWidth(int32_t Value) { SetSize(Value, FHeight); }
    void SetHeight(int32_t Value) { SetSize(FWidth, Value); }
    void SetSize(int32_t AWidth, int32_t AHeight);
    int32_t GetCount() const { return static_cast<int32_t>(FImages.size()); }

    // Pictures are cut (or padded with the transparent part) to the list's
    // size, top-left aligned. A picture wider than the list is cut into as
    // many images as fit side by side. Answers the index of the first, -1
    // for an empty picture.
    // Mask: pf1bit, white = transparent; null = the whole image shows.
    int32_t Add(const TBitmap* Image, const TBitmap* Mask);
    // The pixels of MaskColor are transparent; clDefault = the bottom-left pixel.
    int32_t AddMasked(const TBitmap* Image, TColor MaskColor);
    // The icon's pixels with alpha 0 are transparent.
    int32_t AddIcon(const TIcon* Icon);
    void Delete(int32_t Index);
    void Clear();

    // Draws image Index at (X, Y): its transparent pixels leave the canvas as
    // it was (all pixels show when Masked is false). Disabled: the image's
    // dark pixels embossed, in clBtnHighlight one pixel down and right and
    // clBtnShadow in place. Nothing for an index out of range.
    void Draw(TCanvas* Canvas, int32_t X, int32_t Y, int32_t Index, bool Enabled = true);
    void Draw(TCanvas* Canvas, int32_t X, int32_t Y, int32_t Index, TDrawingStyle Style, bool Enabled = true);
    // By ILD_ flags, Blend the colour of ILD_BLEND50; disabled as Draw.
    void DrawEx(TCanvas* Canvas, int32_t X, int32_t Y, int32_t Index, uint32_t Style, TColor Blend,
                bool Enabled = true);
    // Makes picture ImageIndex overlay Overlay (0..3); false out of range.
    bool Overlay(int32_t ImageIndex, TOverlay Overlay);
    // Picture ImageIndex with overlay Overlay's opaque pixels drawn over it.
    void DrawOverlay(TCanvas* Canvas, int32_t X, int32_t Y, int32_t ImageIndex, TOverlay Overlay,
                     bool Enabled = true);
    TColor BlendColor = clHighlight;
    // A copy of image Index (pf32bit) and of its mask (pf1bit); false out of range.
    bool GetBitmap(int32_t Index, TBitmap* Image) const;
    bool GetMask(int32_t Index, TBitmap* Mask) const;

    bool GetMasked() const { return FMasked; }
    void SetMasked(bool Value);
    // The colour AddMasked and the transparent padding are taken as.
    TColor BkColor = clNone;

    void RegisterChanges(TChangeLink* Value);
    void UnRegisterChanges(TChangeLink* Value);
    TNotifyEvent OnChange;
    // Tells OnChange and every link.
    void Change();

private:
    struct TEntry {
        std::unique_ptr<TBitmap> Image;  // pf32bit
        std::unique_ptr<TBitmap> Mask;   // pf1bit, white = transparent
    };
    int32_t AddEntries(const TBitmap* Image, const std::function<bool(int32_t X, int32_t Y)>& Transparent);
    int32_t FWidth = 16, FHeight = 16;
    bool FMasked = true;
    std::vector<TEntry> FImages;
    int32_t FOverlays[4] = {-1, -1, -1, -1};
    std::vector<TChangeLink*> FLinks;
};

class TImageList : public TCustomImageList {
public:
    explicit TImageList(TComponent* AOwner) : TCustomImageList(AOwner) {}
};

// One picture seen as Cols x Rows cells of equal size; cell Index is row
// Index div Cols, column Index mod Cols.
class TPictureClip : public TComponent {
public:
    explicit TPictureClip(TComponent* AOwner);
    ~TPictureClip() override;

    TPicture* GetPicture() { return &FPicture; }
    int32_t GetCols() const { return FCols; }
    int32_t GetRows() const { return FRows; }
    void SetCols(int32_t Value) { FCols = std::max(Value, 1); }
    void SetRows(int32_t Value) { FRows = std::max(Value, 1); }
    int32_t GetCellWidth() const { return FPicture.GetWidth() / FCols; }
    int32_t GetCellHeight() const { return FPicture.GetHeight() / FRows; }
    int32_t GetCellCount() const { return FCols * FRows; }
    // The cell's pixels (the picture's format and transparency), valid until
    // the next call; null for an index out of range or an empty picture.
    TBitmap* GetGraphicCell(int32_t Index);

private:
    TPicture FPicture;
    int32_t FCols = 1, FRows = 1;
    std::unique_ptr<TBitmap> FCell;
};
