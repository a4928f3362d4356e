/*
 * Keeps a list of equally sized images, each a pf32bit picture with a pf1bit mask, and cuts single
 * cells out of a grid picture. The Add methods differ only in how they decide which pixels are
 * transparent; AddEntries does the slicing and storing for them. Changes to the list go through
 * Change, which tells the registered links first and then the list's own OnChange.
 */
#include "ui/ImgList.h"

#include <algorithm>

// ---- TChangeLink ------------------------------------------------------------

TChangeLink::~TChangeLink() {
    // Leaves the list's FLinks, which holds plain pointers and would otherwise keep one to this
    // dead link.
    if (Sender) Sender->UnRegisterChanges(this);
}

// ---- TCustomImageList -------------------------------------------------------

TCustomImageList::TCustomImageList(TComponent* AOwner) : TComponent(AOwner) {}

TCustomImageList::~TCustomImageList() {
    Destroying();
    // Links may outlive the list; with Sender null their destructor no longer calls back into it.
    for (TChangeLink* link : FLinks) link->Sender = nullptr;
    FLinks.clear();
}

void TCustomImageList::SetSize(int32_t AWidth, int32_t AHeight) {
    AWidth = std::clamp(AWidth, 1, 16384);
    AHeight = std::clamp(AHeight, 1, 16384);
    if (AWidth == FWidth && AHeight == FHeight) return;
    FWidth = AWidth;
    FHeight = AHeight;
    // Stored entries have the old cell size, and Draw reads FWidth x FHeight pixels from each, so
    // they cannot stay.
    FImages.clear();
    Change();
}

void TCustomImageList::SetMasked(bool Value) {
    if (Value == FMasked) return;
    // Masks are built and kept either way; the flag only decides whether Draw heeds them.
    FMasked = Value;
    Change();
}

void TCustomImageList::Change() {
    if (IsLoading() || IsDestroying()) return;
    // Runs over a copy, so a handler that registers or unregisters a link does not upset the
    // iteration.
    for (TChangeLink* link : std::vector<TChangeLink*>(FLinks))
        if (link->OnChange) link->OnChange(this);
    if (OnChange) OnChange(this);
}

void TCustomImageList::RegisterChanges(TChangeLink* Value) {
    if (!Value) return;
    Value->Sender = this;
    if (std::find(FLinks.begin(), FLinks.end(), Value) == FLinks.end()) FLinks.push_back(Value);
}

void TCustomImageList::UnRegisterChanges(TChangeLink* Value) {
    auto it = std::find(FLinks.begin(), FLinks.end(), Value);
    if (it == FLinks.end()) return;
    (*it)->Sender = nullptr;
    FLinks.erase(it);
}

// Slices Image from left to right into cells of the list's size and answers the index of the first
// new entry, or -1 for a null or empty image. Transparent is asked in source coordinates, and only
// for pixels inside the source.
int32_t TCustomImageList::AddEntries(const TBitmap* Image,
                                     const std::function<bool(int32_t X, int32_t Y)>& Transparent) {
    if (!Image || Image->Empty()) return -1;
    TBitmap source;
    source.Assign(*Image);
    source.SetPixelFormat(pf32bit);
    // With 16-pixel cells a 40-pixel strip gives 2 entries and its last 8 columns are dropped; a
    // 10-pixel image still gives one, padded on the right.
    const int32_t count = std::max(1, source.GetWidth() / FWidth);
    const int32_t first = GetCount();
    for (int32_t n = 0; n < count; ++n) {
        TEntry entry{std::make_unique<TBitmap>(FWidth, FHeight, pf32bit), std::make_unique<TBitmap>(FWidth, FHeight, pf1bit)};
        for (int32_t y = 0; y < FHeight; ++y) {
            uint32_t* to = reinterpret_cast<uint32_t*>(entry.Image->ScanLine(y));
            uint8_t* mask = entry.Mask->ScanLine(y);
            for (int32_t x = 0; x < FWidth; ++x) {
                const int32_t sx = n * FWidth + x;
                const bool inside = sx < source.GetWidth() && y < source.GetHeight();
                // Padding outside the source always counts as transparent.
                const bool clear = !inside || Transparent(sx, y);
                if (inside) to[x] = reinterpret_cast<const uint32_t*>(source.ScanLine(y))[sx];
                else to[x] = BkColor == clNone ? 0 : 0xFF000000u | ColorToRGB(BkColor);
                // The leftmost pixel is the highest bit: x = 10 is bit 0x20 of byte 1. A set bit
                // means transparent.
                if (clear) mask[x >> 3] |= 0x80 >> (x & 7);
                else mask[x >> 3] &= ~(0x80 >> (x & 7));
            }
        }
        FImages.push_back(std::move(entry));
    }
    Change();
    return first;
}

int32_t TCustomImageList::Add(const TBitmap* Image, const TBitmap* Mask) {
    // The bit test below needs one bit a pixel, so another format is converted in a copy and the
    // caller's mask stays as it was.
    if (Mask && Mask->GetPixelFormat() != pf1bit) {
        TBitmap mono;
        mono.Assign(*Mask);
        mono.SetPixelFormat(pf1bit);
        return Add(Image, &mono);
    }
    return AddEntries(Image, [&](int32_t X, int32_t Y) {
        // Without a mask, or beyond its edges, pixels are opaque.
        if (!Mask || X >= Mask->GetWidth() || Y >= Mask->GetHeight()) return false;
        return (Mask->ScanLine(Y)[X >> 3] & (0x80 >> (X & 7))) != 0;
    });
}

int32_t TCustomImageList::AddMasked(const TBitmap* Image, TColor MaskColor) {
    if (!Image || Image->Empty()) return -1;
    TBitmap mask;
    mask.Assign(*Image);
    if (MaskColor == clDefault) {
        // The copy may have brought a fixed colour along; tmAuto makes clDefault mean the
        // bottom-left pixel.
        mask.SetTransparentMode(tmAuto);
        MaskColor = mask.GetTransparentColor();
    }
    mask.Mask(MaskColor);
    return Add(Image, &mask);
}

int32_t TCustomImageList::AddIcon(const TIcon* Icon) {
    if (!Icon || Icon->Image.Empty()) return -1;
    TBitmap image;
    image.Assign(Icon->Image);
    image.SetPixelFormat(pf32bit);
    // Byte 3 of a pixel is its alpha. Only alpha 0 becomes transparent; Draw ignores alpha, so
    // half-transparent pixels come out solid.
    return AddEntries(&image, [&](int32_t X, int32_t Y) { return image.ScanLine(Y)[4 * X + 3] == 0; });
}

void TCustomImageList::Delete(int32_t Index) {
    if (Index < 0 || Index >= GetCount()) return;
    // Later images move down by one, so indices held elsewhere shift.
    FImages.erase(FImages.begin() + Index);
    Change();
}

void TCustomImageList::Clear() {
    FImages.clear();
    Change();
}

bool TCustomImageList::GetBitmap(int32_t Index, TBitmap* Image) const {
    if (Index < 0 || Index >= GetCount() || !Image) return false;
    Image->Assign(*FImages[Index].Image);
    return true;
}

bool TCustomImageList::GetMask(int32_t Index, TBitmap* Mask) const {
    if (Index < 0 || Index >= GetCount() || !Mask) return false;
    Mask->Assign(*FImages[Index].Mask);
    return true;
}

void TCustomImageList::Draw(TCanvas* Canvas, int32_t X, int32_t Y, int32_t Index, bool Enabled) {
    if (!Canvas || Index < 0 || Index >= GetCount()) return;
    const TEntry& entry = FImages[Index];
    auto clear = [&](int32_t x, int32_t y) {
        return FMasked && (entry.Mask->ScanLine(y)[x >> 3] & (0x80 >> (x & 7))) != 0;
    };
    if (Enabled) {
        for (int32_t y = 0; y < FHeight; ++y) {
            const uint32_t* row = reinterpret_cast<const uint32_t*>(entry.Image->ScanLine(y));
            for (int32_t x = 0; x < FWidth; ++x) {
                if (clear(x, y)) continue;
                const uint32_t v = row[x];
                // The stored pixel has red in bits 16 to 23, while a TColor has it in the lowest
                // byte, so the channels are reordered.
                Canvas->SetPixel(X + x, Y + y, RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF));
            }
        }
        return;
    }
    // The disabled look: the shape of the dark pixels, embossed.
    std::vector<bool> shape(static_cast<size_t>(FWidth) * FHeight);
    // A pixel is dark when its channels sum to less than 384: grey 127 gives 381 and belongs to
    // the shape, grey 128 gives 384 and does not.
    for (int32_t y = 0; y < FHeight; ++y) {
        const uint32_t* row = reinterpret_cast<const uint32_t*>(entry.Image->ScanLine(y));
        for (int32_t x = 0; x < FWidth; ++x) {
            const uint32_t v = row[x];
            shape[static_cast<size_t>(y) * FWidth + x] =
                !clear(x, y) && ((v >> 16) & 0xFF) + ((v >> 8) & 0xFF) + (v & 0xFF) < 384;
        }
    }
    // The highlight goes first, one pixel right and down, then the shadow covers it where they
    // overlap. The highlight can therefore reach one pixel past the cell's right and bottom edges.
    for (const auto& [dx, colour] : {std::pair{1, clBtnHighlight}, std::pair{0, clBtnShadow}})
        for (int32_t y = 0; y < FHeight; ++y)
            for (int32_t x = 0; x < FWidth; ++x)
                if (shape[static_cast<size_t>(y) * FWidth + x]) Canvas->SetPixel(X + x + dx, Y + y + dx, colour);
}

// ---- TPictureClip -----------------------------------------------------------

TPictureClip::TPictureClip(TComponent* AOwner) : TComponent(AOwner) {}
TPictureClip::~TPictureClip() = default;

// Answers a copy of one cell, or null without a picture or for an index out of range. FCell owns
// the bitmap, so the next successful call destroys the one handed out before.
TBitmap* TPictureClip::GetGraphicCell(int32_t Index) {
    TBitmap* picture = FPicture.GetGraphic();
    const int32_t w = GetCellWidth(), h = GetCellHeight();
    if (!picture || w <= 0 || h <= 0 || Index < 0 || Index >= GetCellCount()) return nullptr;
    FCell = std::make_unique<TBitmap>(w, h, picture->GetPixelFormat());
    // Cells count row by row: with 4 columns, index 6 is column 2 of row 1.
    const int32_t x = (Index % FCols) * w, y = (Index / FCols) * h;
    FCell->GetCanvas()->CopyRect({0, 0, w, h}, picture->GetCanvas(), {x, y, x + w, y + h});
    // A fixed colour is carried over; in tmAuto the cell goes by its own bottom-left pixel, not
    // the picture's.
    if (picture->GetTransparentMode() == tmFixed) FCell->SetTransparentColor(picture->GetTransparentColor());
    FCell->SetTransparent(picture->GetTransparent());
    return FCell.get();
}
