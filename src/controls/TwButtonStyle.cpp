/*
 * Holds the state of a skinned button (face strip, fonts, image lists, colours) and paints one
 * face of it on request. Property setters store a value, refresh what depends on it (cell size,
 * mask) and notify the registered links; while the component is loading they stay silent, and
 * Loaded sends one notification at the end. DrawButton is the drawing path: it picks cell, font
 * and images for the state, lays out glyph and caption, composes everything in a shared buffer
 * bitmap and copies the result to the target. Loaded also restacks the strip into a column, so
 * cell positions must come from CellOrigin.
 */
#include "controls/TwButtonStyle.h"

#include <algorithm>
#include <cstring>

#include "ui/Forms.h"

// ---- TCenterPoint, TClientRectangle ----------------------------------------

void TCenterPoint::Changed() {
    // The null sender is enough for the style, whose handlers ignore it and call its own Changed.
    if (OnChange) OnChange(nullptr);
}

void TCenterPoint::SetX(int32_t Value) {
    if (FX == Value) return;
    FX = Value;
    Changed();
}

void TCenterPoint::SetY(int32_t Value) {
    if (FY == Value) return;
    FY = Value;
    Changed();
}

// Fires once for both coordinates, and does so even when nothing differs, unlike SetX and SetY.
void TCenterPoint::Assign(const TCenterPoint& Source) {
    FX = Source.FX;
    FY = Source.FY;
    Changed();
}

// Field is a reference to one of this object's own edges, so the four setters share one compare,
// store and notify.
void TClientRectangle::Set(int32_t& Field, int32_t Value) {
    if (Field == Value) return;
    Field = Value;
    if (OnChange) OnChange(nullptr);
}

void TClientRectangle::Assign(const TClientRectangle& Source) {
    FLeft = Source.FLeft;
    FRight = Source.FRight;
    FTop = Source.FTop;
    FBottom = Source.FBottom;
    if (OnChange) OnChange(nullptr);
}

// Takes the link out of the style's list, which holds bare pointers. Sender is null if the style
// died first or the link was never registered.
TTwButtonStyleChangeLink::~TTwButtonStyleChangeLink() {
    if (Sender) Sender->UnRegisterChanges(this);
}

// The old style is released before the new one is taken, because unregistering clears Link->Sender
// and registering sets it. Neither step fires OnChange, so a true result is what tells the caller
// to refresh.
bool LinkStyle(TComponent* Control, TTwButtonStyle*& Field, TTwButtonStyleChangeLink* Link, TTwButtonStyle* Value) {
    if (Value == Field) return false;
    if (Field) {
        Field->UnRegisterChanges(Link);
        Field->RemoveFreeNotification(Control);
    }
    Field = Value;
    if (Field) {
        Field->RegisterChanges(Link);
        Field->FreeNotification(Control);
    }
    return true;
}

// ---- pixels -----------------------------------------------------------------

namespace {

// Counts anything but pf32bit as three bytes. SetGraphics widens a pf1bit strip and
// UpdateBufferBitmap picks only pf24bit or pf32bit to suit this.
int BytesPerPixel(const TBitmap& B) { return B.GetPixelFormat() == pf32bit ? 4 : 3; }

uint8_t* PixelAt(TBitmap& B, int32_t X, int32_t Y) { return B.ScanLine(Y) + X * BytesPerPixel(B); }
const uint8_t* PixelAt(const TBitmap& B, int32_t X, int32_t Y) { return B.ScanLine(Y) + X * BytesPerPixel(B); }

// dst + a * (src - dst) shr 8, the shift arithmetic (rounds toward minus infinity).
inline uint8_t Blend(uint8_t Dst, uint8_t Src, uint8_t A) {
    // Dst 100, Src 200, A 128: 128 * 100 >> 8 = 50, giving 150. At A 255 the step is 99, giving
    // 199, so a rising channel stops one short of the source even at full alpha.
    return static_cast<uint8_t>(Dst + ((A * (static_cast<int32_t>(Src) - Dst)) >> 8));
}

// Mixes blue, green and red; a fourth byte, if the pixel has one, is left as it was.
inline void BlendPixel(uint8_t* Dst, const uint8_t* Src, uint8_t A) {
    Dst[0] = Blend(Dst[0], Src[0], A);
    Dst[1] = Blend(Dst[1], Src[1], A);
    Dst[2] = Blend(Dst[2], Src[2], A);
}

bool MaskWhite(const TBitmap* Mask, int32_t X, int32_t Y) {
    // One bit a pixel, leftmost in the high bit: X = 10 reads byte 1 and shifts it right by 5.
    return (Mask->ScanLine(Y)[X >> 3] >> (7 - (X & 7))) & 1;
}

// Keeps a canvas locked for one face.
class TCanvasLock {
public:
    // Tied to scope, so the canvas is also unlocked when drawing leaves early or throws.
    explicit TCanvasLock(TCanvas* C) : FC(C) { FC->Lock(); }
    ~TCanvasLock() { FC->Unlock(); }
    TCanvasLock(const TCanvasLock&) = delete;
    TCanvasLock& operator=(const TCanvasLock&) = delete;

private:
    TCanvas* FC;
};

}  // namespace

bool SafeAlphaBlend(TBitmap* Dest, int32_t X, int32_t Y, int32_t W, int32_t H, const TBitmap* Source, int32_t XSrc,
                    int32_t YSrc) {
    if (!Dest || !Source || Dest->GetPixelFormat() != pf32bit || Source->GetPixelFormat() != pf32bit) return false;
    if (X < 0 || Y < 0 || XSrc < 0 || YSrc < 0 || X >= Dest->GetWidth() || Y >= Dest->GetHeight() ||
        XSrc >= Source->GetWidth() || YSrc >= Source->GetHeight())
        return false;
    // Clips the size to what both bitmaps have left: at X = 90 in a Dest 100 wide, a W of 20
    // becomes 10.
    W = std::min({W, Dest->GetWidth() - X, Source->GetWidth() - XSrc});
    H = std::min({H, Dest->GetHeight() - Y, Source->GetHeight() - YSrc});
    if (W <= 0 || H <= 0) return false;
    for (int32_t row = 0; row < H; ++row) {
        uint8_t* d = Dest->ScanLine(Y + row) + X * 4;
        const uint8_t* s = Source->ScanLine(YSrc + row) + XSrc * 4;
        // The colour is multiplied by its alpha here, so Source must hold plain, not
        // premultiplied, colours.
        for (int32_t i = 0; i < W; ++i, d += 4, s += 4) BlendPixel(d, s, s[3]);
    }
    return true;
}

bool SafeAlphaBlend_Color(TBitmap* Dest, const TRect& Rect, TColor Color, uint8_t Alpha) {
    if (!Dest || Dest->GetPixelFormat() != pf32bit) return false;
    // Only the origin is refused when outside; the far edges are clipped below. A Rect with no
    // width or height draws nothing and still answers true.
    if (Rect.Left < 0 || Rect.Top < 0 || Rect.Left >= Dest->GetWidth() || Rect.Top >= Dest->GetHeight()) return false;
    const int32_t right = std::min(Rect.Right, Dest->GetWidth());
    const int32_t bottom = std::min(Rect.Bottom, Dest->GetHeight());
    const uint32_t rgb = ColorToRGB(Color);
    // Same byte order as a bitmap pixel: blue, green, red.
    const uint8_t src[3] = {GetBValue(rgb), GetGValue(rgb), GetRValue(rgb)};
    for (int32_t y = Rect.Top; y < bottom; ++y) {
        uint8_t* d = Dest->ScanLine(y) + Rect.Left * 4;
        for (int32_t x = Rect.Left; x < right; ++x, d += 4) BlendPixel(d, src, Alpha);
    }
    return true;
}

void WinControlPaintTo(TControl* Control, TCanvas* Canvas) {
    if (!Control) return;
    PaintParentTo(Control, Canvas, {-Control->GetLeft(), -Control->GetTop()});
}

// ---- TTwButtonStyle ---------------------------------------------------------

TTwButtonStyle::TTwButtonStyle(TComponent* AOwner)
    : TComponent(AOwner), FButtons(std::make_unique<std::vector<TTwButtonStyleChangeLink*>>()) {
    // Starting at the screen's own density means Loaded scales no fonts unless a different value
    // is set.
    FPixelsPerInch = Screen()->PixelsPerInch;
    FGraphics.SetTransparentColor(FTransparentColor);
    // Edits made directly through GetCenter or GetClientRect reach the links this way, and are
    // muted during loading like other property changes.
    FCenter.OnChange = [this](TComponent*) { Changed(); };
    FClientRect.OnChange = [this](TComponent*) { Changed(); };
    for (auto& slot : FLists) {
        // Each slot has its own link, so one image list can sit in several slots and be detached
        // from them one at a time.
        slot.Link = std::make_unique<TChangeLink>();
        slot.Link->OnChange = [this](TComponent*) { Changed(); };
    }
}

// Unregistering clears each link's Sender, so a control that outlives the style does not call back
// into it. The image lists are detached while the slots' change links still exist.
TTwButtonStyle::~TTwButtonStyle() {
    Destroying();
    while (!FButtons->empty()) UnRegisterChanges(FButtons->back());
    for (auto& slot : FLists) {
        if (slot.List) slot.List->UnRegisterChanges(slot.Link.get());
        if (slot.List) slot.List->RemoveFreeNotification(this);
        slot.List = nullptr;
    }
    // From here on a null FButtons turns registering, unregistering and notifying into no-ops.
    FButtons.reset();
}

// The link must not be registered already: Sender names one style, and UnRegisterChanges removes
// one entry. LinkStyle meets this by unregistering first.
void TTwButtonStyle::RegisterChanges(TTwButtonStyleChangeLink* Link) {
    if (!FButtons || !Link) return;
    Link->Sender = this;
    FButtons->push_back(Link);
}

// A link that is not in the list is ignored and keeps its Sender.
void TTwButtonStyle::UnRegisterChanges(TTwButtonStyleChangeLink* Link) {
    if (!FButtons) return;
    auto it = std::find(FButtons->begin(), FButtons->end(), Link);
    if (it == FButtons->end()) return;
    (*it)->Sender = nullptr;
    FButtons->erase(it);
}

void TTwButtonStyle::DoChanged() {
    if (!FButtons) return;
    // A handler may unregister its link: walk a copy.
    const std::vector<TTwButtonStyleChangeLink*> links = *FButtons;
    for (TTwButtonStyleChangeLink* link : links)
        if (link->OnChange) link->OnChange(this);
}

void TTwButtonStyle::Changed() {
    if (!IsLoading()) DoChanged();
}

void TTwButtonStyle::SetGraphics(const TBitmap* Value) {
    if (Value)
        FGraphics.Assign(*Value);
    else
        FGraphics.SetSize(0, 0);
    // The pixel code steps three or four bytes at a time and cannot walk a one-bit strip.
    if (FGraphics.GetPixelFormat() == pf1bit) FGraphics.SetPixelFormat(pf24bit);
    // Transparency is applied from FGraphicsMask while drawing, so the bitmap's own handling stays
    // off.
    FGraphics.SetTransparent(false);
    FGraphics.SetTransparentColor(FTransparentColor);
    // A new strip is taken as side by side even if Loaded had stacked the old one. This must
    // precede UpdateStateSizes, which divides by orientation.
    FFacesOrientation = foHorizontal;
    UpdateMask();
    UpdateStateSizes();
    Changed();
}

void TTwButtonStyle::SetFont(int Index, const TFont& Value) {
    FFonts[Index] = Value;
    Changed();
}

void TTwButtonStyle::SetFontDisabledBk(TColor Value) {
    FFontDisabledBk = Value;
    Changed();
}

void TTwButtonStyle::SetList(int Index, TCustomImageList* Value) {
    TListSlot& slot = FLists[Index];
    // Setting the same list again must not register the slot's link twice.
    if (slot.List == Value) return;
    if (slot.List) {
        slot.List->UnRegisterChanges(slot.Link.get());
        // Another slot may still hold the same list.
        bool still = false;
        for (const auto& other : FLists) still |= (&other != &slot && other.List == slot.List);
        // Free notification is held once per component, not per slot, so it goes only with the
        // last slot using the list.
        if (!still) slot.List->RemoveFreeNotification(this);
    }
    slot.List = Value;
    if (Value) {
        Value->RegisterChanges(slot.Link.get());
        Value->FreeNotification(this);
    }
    Changed();
}

// A list being destroyed is dropped from all slots that hold it, with one notification for the
// lot. SelectFace then falls back to the normal images.
void TTwButtonStyle::Notification(TComponent* AComponent, TOperation Operation) {
    TComponent::Notification(AComponent, Operation);
    if (Operation != opRemove) return;
    bool cleared = false;
    for (auto& slot : FLists)
        if (slot.List == AComponent) {
            slot.List = nullptr;
            cleared = true;
        }
    if (cleared) Changed();
}

void TTwButtonStyle::SetTransparentColor(TColor Value) {
    FTransparentColor = Value;
    FGraphics.SetTransparentColor(Value);
    // The mask is built from FTransparentColor, so the colour is stored first.
    UpdateMask();
    Changed();
}

// Stored for Loaded, which compares it with the screen's density; setting it later rescales
// nothing.
void TTwButtonStyle::SetPixelsPerInch(int32_t Value) {
    FPixelsPerInch = Value;
    Changed();
}

void TTwButtonStyle::SetFacesCount(TFacesCount Value) {
    // Besides the upper limit, this keeps zero out of the divisions by FFacesCount.
    if (Value < 1 || Value > 8) throw ERangeError("FacesCount must lie in 1..8");
    if (Value == FFacesCount) return;
    FFacesCount = Value;
    UpdateStateSizes();
    Changed();
}

void TTwButtonStyle::SetFontShadowColor(TColor Value) {
    if (Value == FFontShadowColor) return;
    FFontShadowColor = Value;
    Changed();
}

void TTwButtonStyle::SetFontShadowOffset(int32_t Value) {
    if (Value == FFontShadowOffset) return;
    FFontShadowOffset = Value;
    Changed();
}

void TTwButtonStyle::SetScaleFonts(bool Value) {
    FScaleFonts = Value;
    Changed();
}

void TTwButtonStyle::SetShiftWhenDown(bool Value) {
    if (Value == FShiftWhenDown) return;
    FShiftWhenDown = Value;
    Changed();
}

// Derives the cell size from strip and face count by whole division: a row 803 wide with 8 faces
// gives cells of 100, and the last 3 columns belong to no cell.
void TTwButtonStyle::UpdateStateSizes() {
    int32_t w, h;
    if (FFacesOrientation == foHorizontal) {
        w = FGraphics.GetWidth() / FFacesCount;
        h = FGraphics.GetHeight();
    } else {
        w = FGraphics.GetWidth();
        h = FGraphics.GetHeight() / FFacesCount;
    }
    // While loading, the centre and client rectangle are left alone so that values being read in
    // are not overwritten.
    if (!IsLoading()) {
        const bool widthChanged = w != FStateWidth, heightChanged = h != FStateHeight;
        // Stored before the centre and client edges move, since each of those setters can notify
        // links that then read the cell size.
        FStateWidth = w;
        FStateHeight = h;
        if (widthChanged) {
            // A new cell width makes the old split meaningless, so the centre returns to the
            // middle and the client area to the full width. Height is handled separately, and an
            // unchanged dimension keeps its custom values.
            FCenter.SetX(w / 2);
            FClientRect.SetLeft(0);
            FClientRect.SetRight(w);
        }
        if (heightChanged) {
            FCenter.SetY(h / 2);
            FClientRect.SetTop(0);
            FClientRect.SetBottom(h);
        }
        // Fires even if neither size changed, and callers notify again afterwards, so link
        // handlers must bear repeated calls.
        DoChanged();
    }
    // The store that counts on the loading path.
    FStateWidth = w;
    FStateHeight = h;
}

void TTwButtonStyle::UpdateMask() {
    FGraphicsMask.reset();
    // An alpha strip carries its own transparency, and clNone means opaque. The drawing code reads
    // a null mask as nothing transparent.
    if (FTransparentColor == clNone || FGraphics.GetPixelFormat() == pf32bit || FGraphics.Empty()) return;
    FGraphicsMask = std::make_unique<TBitmap>();
    FGraphicsMask->Assign(FGraphics);
    FGraphicsMask->Mask(FTransparentColor);
}

void TTwButtonStyle::Loaded() {
    TComponent::Loaded();
    // A strip already stacked (a second load) keeps its column.
    const bool stacked = FFacesOrientation == foVertical;
    FStateWidth = stacked ? FGraphics.GetWidth() : FGraphics.GetWidth() / FFacesCount;
    FStateHeight = stacked ? FGraphics.GetHeight() / FFacesCount : FGraphics.GetHeight();
    const int32_t screen = Screen()->PixelsPerInch;
    // Multiplies before dividing to keep precision: height -12 designed at 96 becomes -12 * 144 /
    // 96 = -18 on a 144 screen.
    if (FScaleFonts && FPixelsPerInch > 0 && screen != FPixelsPerInch)
        for (TFont& font : FFonts) font.Height = font.Height * screen / FPixelsPerInch;
    if (FFacesOrientation == foHorizontal && FStateWidth > 0) {
        // Turns the row into a column: 800 x 30 with 8 faces becomes 100 x 240, cell k starting at
        // row k * 30. Leftover columns narrower than a cell are dropped.
        const int32_t n = FGraphics.GetWidth() / FStateWidth;
        TBitmap column(FStateWidth, n * FStateHeight, FGraphics.GetPixelFormat());
        // Only the cell's own pixels are copied, not any padding at the end of a scan line.
        const size_t rowBytes = static_cast<size_t>(FStateWidth) * BytesPerPixel(FGraphics);
        for (int32_t k = 0; k < n; ++k)
            for (int32_t y = 0; y < FStateHeight; ++y)
                std::memcpy(column.ScanLine(k * FStateHeight + y), PixelAt(FGraphics, k * FStateWidth, y), rowBytes);
        FGraphics.Assign(column);
        FGraphics.SetTransparentColor(FTransparentColor);
        // Bitmap, orientation and mask must change together, because CellOrigin and the mask
        // lookup both use strip coordinates.
        FFacesOrientation = foVertical;
        UpdateMask();
    }
    DoChanged();
}

TSelectedFace TTwButtonStyle::SelectFace(TButtonFace Face) const {
    TSelectedFace f;
    // A strip with too few faces shows the normal face for the states it lacks.
    const auto cell = [this](int32_t Index) { return Index < FFacesCount ? Index : 0; };
    TCustomImageList* images = GetImages();
    switch (Face) {
        case bfNormal:
            f = {FFonts[0], 0, images, {}};
            break;
        case bfHot:
            f = {FFonts[1], cell(1), GetHotImages(), {}};
            break;
        case bfPressed:
            f = {FFonts[2], cell(2), GetPressedImages(), {}};
            break;
        case bfPressedHot:
            // With four or more faces this is cell 3; with three it borrows the pressed cell 2;
            // with fewer it ends at cell 0.
            f = {FFonts[3], FFacesCount > 3 ? 3 : cell(2), GetPressedImages(), {}};
            // Images fall back from pressed to hot, and then to the normal list below.
            if (!f.Images) f.Images = GetHotImages();
            break;
        case bfDisabled:
            f = {FFonts[4], cell(4), GetDisabledImages(), {}};
            break;
        case bfFocused:
            f = {FFonts[0], cell(5), images, {}};
            break;
        case bfFocusedHot:
            f = {FFonts[0], cell(6), GetHotImages(), {}};
            break;
        case bfDefault:
            f = {FFonts[0], cell(7), images, {}};
            break;
    }
    if (!f.Images) f.Images = images;
    // The shift reaches only the glyph and caption, through CalcButtonLayout; the face itself does
    // not move.
    if ((Face == bfPressed || Face == bfPressedHot) && FShiftWhenDown) f.Shift = {1, 1};
    return f;
}

// Splits the drawn size at the centre point. A cell 100 wide with centre 50 gives 50 and 50 at any
// W from 100 up; at W = 60 the margins shrink to 30 and 30. Left plus right never exceeds W, so
// corners cannot overlap.
TStateDimensions TTwButtonStyle::ChooseStateDimensions(int32_t W, int32_t H) const {
    const int32_t dx = std::min(FStateWidth, W), dy = std::min(FStateHeight, H);
    const int32_t cx = FStateWidth ? FCenter.GetX() * dx / FStateWidth : 0;
    const int32_t cy = FStateHeight ? FCenter.GetY() * dy / FStateHeight : 0;
    return {cx, dx - cx, cy, dy - cy};
}

TButtonLayoutPos TTwButtonStyle::CalcButtonLayout(TCanvas* Canvas, const TRect& Client, TPoint Offset,
                                                  const std::string& Caption, TButtonLayout Layout, int32_t Margin,
                                                  int32_t Spacing, uint32_t BiDiFlags, TSize GlyphSize) {
    const TSize client{Client.Width(), Client.Height()};
    TSize text;
    if (!Caption.empty()) {
        TRect bounds{0, 0, client.cx, 0};
        Canvas->DrawText(Caption, bounds, DT_CALCRECT | BiDiFlags);
        text = {bounds.Width(), bounds.Height()};
    }
    // Right-to-left text mirrors the side the glyph is on; top and bottom layouts are unaffected.
    if (BiDiFlags & DT_RIGHT) {
        if (Layout == blGlyphLeft)
            Layout = blGlyphRight;
        else if (Layout == blGlyphRight)
            Layout = blGlyphLeft;
    }
    const bool across = Layout == blGlyphLeft || Layout == blGlyphRight;
    TPoint glyph, textPos;
    if (across) {
        glyph.Y = (client.cy - GlyphSize.cy + 1) / 2;
        textPos.Y = (client.cy - text.cy + 1) / 2;
    } else {
        glyph.X = (client.cx - GlyphSize.cx + 1) / 2;
        textPos.X = (client.cx - text.cx + 1) / 2;
    }
    // With only a glyph or only a caption there is no gap to share out, and this also cancels an
    // automatic Spacing of -1.
    if (text.cx == 0 || GlyphSize.cx == 0) Spacing = 0;
    const int32_t c = across ? client.cx : client.cy;
    const int32_t g = across ? GlyphSize.cx : GlyphSize.cy;
    const int32_t s = across ? text.cx : text.cy;
    if (Margin == -1) {
        if (Spacing == -1) {
            // Three equal gaps: client 100, glyph 16, text 48 leaves 36, so glyph at 12, text from
            // 40 to 88, and 12 after it.
            Spacing = (c - (g + s)) / 3;
            Margin = Spacing;
        } else {
            // Centres the pair as a block: the same sizes with Spacing 4 give (100 - 68 + 1) / 2 =
            // 16.
            Margin = (c - (g + Spacing + s) + 1) / 2;
        }
    } else if (Spacing == -1) {
        // Centres the text in what the glyph leaves: Margin 10 gives (74 - 48) / 2 = 13.
        Spacing = ((c - (Margin + g)) - s) / 2;
    }
    int32_t glyphAt = 0, textAt = 0;
    if (Layout == blGlyphLeft || Layout == blGlyphTop) {
        glyphAt = Margin;
        textAt = glyphAt + g + Spacing;
    } else {
        // For right and bottom layouts Margin counts from the far edge, and the text is placed
        // back from the glyph.
        glyphAt = c - Margin - g;
        textAt = glyphAt - Spacing - s;
    }
    (across ? glyph.X : glyph.Y) = glyphAt;
    (across ? textPos.X : textPos.Y) = textAt;
    const int32_t ox = Client.Left + Offset.X, oy = Client.Top + Offset.Y;
    TButtonLayoutPos pos;
    pos.GlyphPos = {glyph.X + ox, glyph.Y + oy};
    pos.TextBounds = {textPos.X + ox, textPos.Y + oy, textPos.X + ox + text.cx, textPos.Y + oy + text.cy};
    return pos;
}

// The buffer takes the strip's pixel size because NinePart advances both with one step. Each
// dimension grows on its own: 100 x 40 asked for 60 x 50 becomes 100 x 50, so only the top left W
// x H belongs to the current face.
void TTwButtonStyle::UpdateBufferBitmap(int32_t W, int32_t H) {
    const TPixelFormat format = FGraphics.GetPixelFormat() == pf32bit ? pf32bit : pf24bit;
    if (FBufferBmp.GetPixelFormat() != format) FBufferBmp.SetPixelFormat(format);
    if (FBufferBmp.GetWidth() < W || FBufferBmp.GetHeight() < H)
        FBufferBmp.SetSize(std::max(FBufferBmp.GetWidth(), W), std::max(FBufferBmp.GetHeight(), H));
}

TPoint TTwButtonStyle::CellOrigin(int32_t Cell) const {
    if (FFacesOrientation == foHorizontal) return {Cell * FStateWidth, 0};
    return {0, Cell * FStateHeight};
}

void TTwButtonStyle::CopyBackgroundToImageBuffer(TCanvas* DC, TControl* Control, const TRect& R) {
    // A windowed control has its parent painted into the buffer; for others the pixels already on
    // DC are the background.
    if (dynamic_cast<TWinControl*>(Control))
        WinControlPaintTo(Control, FBufferBmp.GetCanvas());
    else
        BitBlt(FBufferBmp.GetCanvas(), 0, 0, R.Width(), R.Height(), DC, R.Left, R.Top, SRCCOPY);
}

namespace {

// The nine-part copy of a cell at Origin into Buffer: corners, the top and
// bottom bands from the cell's column L, the side bands from its row T.
// Put(dst, src, x, y) draws one strip pixel (x, y) onto one buffer pixel.
// The band sources are kept inside the cell.
template <class TPut>
void NinePart(TBitmap& Buffer, const TBitmap& Strip, int32_t SW, int32_t SH, TPoint O, const TStateDimensions& D,
              const TRect& M, int32_t W, int32_t H, TPut Put) {
    const int32_t bpp = BytesPerPixel(Buffer);
    auto block = [&](int32_t SX, int32_t SY, int32_t DX, int32_t DY, int32_t BW, int32_t BH) {
        for (int32_t y = 0; y < BH; ++y) {
            uint8_t* d = PixelAt(Buffer, DX, DY + y);
            const uint8_t* s = PixelAt(Strip, SX, SY + y);
            for (int32_t x = 0; x < BW; ++x, d += bpp, s += bpp) Put(d, s, SX + x, SY + y);
        }
    };
    block(O.X, O.Y, 0, 0, D.L, D.T);
    // Right and bottom corners are measured back from the cell's far edges, so a shrunken face
    // loses pixels around its centre and keeps its border.
    block(O.X + SW - D.Rm, O.Y, W - D.Rm, 0, D.Rm, D.T);
    block(O.X + SW - D.Rm, O.Y + SH - D.B, W - D.Rm, H - D.B, D.Rm, D.B);
    block(O.X, O.Y + SH - D.B, 0, H - D.B, D.L, D.B);
    // A centre equal to the cell width is allowed, but that column would lie in the next cell of a
    // row, so the last own column is used.
    const int32_t col = O.X + std::clamp(D.L, 0, SW - 1);
    const int32_t row = O.Y + std::clamp(D.T, 0, SH - 1);
    // At W <= SW the left and right corners already meet. With SW 100, centre 50 and W 250, column
    // 50 is repeated over x 50 to 199.
    if (W > SW) {
        auto band = [&](int32_t SY, int32_t DY, int32_t BH) {
            for (int32_t y = 0; y < BH; ++y) {
                const uint8_t* s = PixelAt(Strip, col, SY + y);
                uint8_t* d = PixelAt(Buffer, M.Left, DY + y);
                for (int32_t x = M.Left; x < M.Right; ++x, d += bpp) Put(d, s, col, SY + y);
            }
        };
        band(O.Y, 0, D.T);
        band(O.Y + SH - D.B, H - D.B, D.B);
    }
    if (H > SH) {
        auto band = [&](int32_t SX, int32_t DX, int32_t BW) {
            for (int32_t y = M.Top; y < M.Bottom; ++y) {
                const uint8_t* s = PixelAt(Strip, SX, row);
                uint8_t* d = PixelAt(Buffer, DX, y);
                for (int32_t x = 0; x < BW; ++x, d += bpp, s += bpp) Put(d, s, SX + x, row);
            }
        };
        band(O.X, 0, D.L);
        band(O.X + SW - D.Rm, W - D.Rm, D.Rm);
    }
}

}  // namespace

// The clamps need a cell of at least 1 x 1, which DrawButton checks before choosing a face
// painter.
TPoint TTwButtonStyle::CentrePixel(TPoint Origin) const {
    return {Origin.X + std::clamp(FCenter.GetX(), 0, FStateWidth - 1),
            Origin.Y + std::clamp(FCenter.GetY(), 0, FStateHeight - 1)};
}

void TTwButtonStyle::DrawFace_SimpleCopy(TPoint Origin, const TStateDimensions& D, const TRect& M, int32_t W,
                                         int32_t H) {
    const TPoint c = CentrePixel(Origin);
    // A middle area exists only when the face grows both ways; otherwise corners and bands cover
    // the whole rectangle.
    if (W > FStateWidth && H > FStateHeight) {
        TCanvas* canvas = FBufferBmp.GetCanvas();
        canvas->Brush.Style = bsSolid;
        canvas->Brush.Color = FGraphics.GetCanvas()->GetPixel(c.X, c.Y);
        canvas->FillRect(M);
    }
    NinePart(FBufferBmp, FGraphics, FStateWidth, FStateHeight, Origin, D, M, W, H,
             [](uint8_t* d, const uint8_t* s, int32_t, int32_t) { std::memcpy(d, s, 3); });
}

void TTwButtonStyle::DrawFace_Transparent(TPoint Origin, const TStateDimensions& D, const TRect& M, int32_t W,
                                          int32_t H) {
    const TBitmap* mask = FGraphicsMask.get();
    const TPoint c = CentrePixel(Origin);
    // A transparent centre pixel leaves the middle unfilled, so the background copied earlier
    // shows through.
    if (W > FStateWidth && H > FStateHeight && !(mask && MaskWhite(mask, c.X, c.Y))) {
        TCanvas* canvas = FBufferBmp.GetCanvas();
        canvas->Brush.Style = bsSolid;
        canvas->Brush.Color = FGraphics.GetCanvas()->GetPixel(c.X, c.Y);
        canvas->FillRect(M);
    }
    NinePart(FBufferBmp, FGraphics, FStateWidth, FStateHeight, Origin, D, M, W, H,
             [mask](uint8_t* d, const uint8_t* s, int32_t x, int32_t y) {
                 if (!mask || !MaskWhite(mask, x, y)) std::memcpy(d, s, 3);
             });
}

void TTwButtonStyle::DrawFace_WithAlpha(TPoint Origin, const TStateDimensions& D, const TRect& M, int32_t W,
                                        int32_t H) {
    const TPoint c = CentrePixel(Origin);
    if (W > FStateWidth && H > FStateHeight) {
        const uint8_t* p = PixelAt(FGraphics, c.X, c.Y);
        const TColor colour = RGB(p[2], p[1], p[0]);
        // Copied outright because Blend can fall one short of the source even at 255.
        if (p[3] >= 254) {
            for (int32_t y = M.Top; y < M.Bottom; ++y) {
                uint8_t* d = PixelAt(FBufferBmp, M.Left, y);
                for (int32_t x = M.Left; x < M.Right; ++x, d += 4) std::memcpy(d, p, 3);
            }
        } else {
            SafeAlphaBlend_Color(&FBufferBmp, M, colour, p[3]);
        }
    }
    NinePart(FBufferBmp, FGraphics, FStateWidth, FStateHeight, Origin, D, M, W, H,
             [](uint8_t* d, const uint8_t* s, int32_t, int32_t) { BlendPixel(d, s, s[3]); });
}

void TTwButtonStyle::DrawCaption(const std::string& Caption, const TRect& TextBounds, const TRect& Content,
                                 bool Disabled, const TFont& Font, uint32_t BiDiFlags) {
    if (Caption.empty()) return;
    TCanvas* canvas = FBufferBmp.GetCanvas();
    // Confines the text to the content area, so an overlong caption does not run over the face's
    // border.
    TRect r{std::max(TextBounds.Left, Content.Left), std::max(TextBounds.Top, Content.Top),
            std::min(TextBounds.Right, Content.Right), std::min(TextBounds.Bottom, Content.Bottom)};
    const uint32_t flags = DT_CENTER | DT_VCENTER | BiDiFlags;
    // Keeps DrawText from filling a box behind the letters; solid is restored at the end for later
    // fills.
    canvas->Brush.Style = bsClear;
    canvas->Font = Font;
    auto at = [&](int32_t D, TColor Colour) {
        TRect moved{r.Left + D, r.Top + D, r.Right + D, r.Bottom + D};
        canvas->Font.Color = Colour;
        canvas->DrawText(Caption, moved, flags);
    };
    if (Disabled) {
        // The backing copy goes down first, one pixel right and down, so the disabled text lies
        // over it and looks engraved.
        at(1, FFontDisabledBk);
        at(0, FFonts[4].Color);
    } else {
        if (FFontShadowOffset != 0 && FFontShadowColor != clNone) at(FFontShadowOffset, FFontShadowColor);
        at(0, Font.Color);
    }
    canvas->Brush.Style = bsSolid;
}

void TTwButtonStyle::DrawButton(TCanvas* DC, TControl* Control, const TRect& R, TButtonFace Face,
                                const std::string& Caption, uint32_t BiDiFlags, TButtonLayout Layout,
                                int32_t ImageIndex, int32_t Margin, int32_t Spacing) {
    if (!DC || !DC->HasSurface() || R.Width() <= 0 || R.Height() <= 0) return;
    const TRect clip = DC->GetClipRect();
    // Skips all the work when R lies wholly outside the clip area.
    if (std::max(clip.Left, R.Left) >= std::min(clip.Right, R.Right) ||
        std::max(clip.Top, R.Top) >= std::min(clip.Bottom, R.Bottom))
        return;
    TCanvasLock stripLock(FGraphics.GetCanvas());
    TCanvasLock bufferLock(FBufferBmp.GetCanvas());
    const int32_t W = R.Width(), H = R.Height();
    const TStateDimensions dims = ChooseStateDimensions(W, H);
    UpdateBufferBitmap(W, H);
    TCanvas* canvas = FBufferBmp.GetCanvas();

    // Keeps the content's distance from the cell's right and bottom edges: cell 100, Right 92 and
    // W 250 give a right edge of 242.
    const TRect content{FClientRect.GetLeft(), FClientRect.GetTop(), W + FClientRect.GetRight() - FStateWidth,
                        H + FClientRect.GetBottom() - FStateHeight};
    const TSelectedFace face = SelectFace(Face);
    // Must be set before CalcButtonLayout, which measures the caption with this canvas.
    canvas->Font = face.Font;
    const bool glyph = face.Images && ImageIndex >= 0;
    const TSize glyphSize = glyph ? TSize{face.Images->GetWidth(), face.Images->GetHeight()} : TSize{};
    const TButtonLayoutPos pos =
        CalcButtonLayout(canvas, content, face.Shift, Caption, Layout, Margin, Spacing, BiDiFlags, glyphSize);
    const TRect centre{FCenter.GetX(), FCenter.GetY(), W + FCenter.GetX() - FStateWidth,
                       H + FCenter.GetY() - FStateHeight};

    const bool alpha = FGraphics.GetPixelFormat() == pf32bit;
    // Needed only if the face can let something through; without it, pixels of the previously
    // drawn button would show. An opaque face overwrites the whole area.
    if (alpha || FTransparentColor != clNone) CopyBackgroundToImageBuffer(DC, Control, R);

    const bool outside = FCenter.GetX() < 0 || FCenter.GetX() > FStateWidth || FCenter.GetY() < 0 ||
                         FCenter.GetY() > FStateHeight;
    // An empty strip or a centre outside the cell cannot be stretched, so a standard push button
    // frame stands in; glyph and caption are still drawn.
    if (outside || FStateWidth <= 0 || FStateHeight <= 0) {
        DrawFrameControl(canvas, {0, 0, W, H}, DFC_BUTTON, DFCS_BUTTONPUSH);
    } else {
        const TPoint origin = CellOrigin(face.Cell);
        if (alpha)
            DrawFace_WithAlpha(origin, dims, centre, W, H);
        else if (FTransparentColor == clNone)
            DrawFace_SimpleCopy(origin, dims, centre, W, H);
        else
            DrawFace_Transparent(origin, dims, centre, W, H);
    }
    if (glyph) face.Images->Draw(canvas, pos.GlyphPos.X, pos.GlyphPos.Y, ImageIndex, true);
    DrawCaption(Caption, pos.TextBounds, content, Face == bfDisabled, face.Font, BiDiFlags);
    // The target receives the finished picture in one copy, so the intermediate layers are never
    // seen on it.
    BitBlt(DC, R.Left, R.Top, W, H, canvas, 0, 0, SRCCOPY);
}
