// Graphics: colours, bitmaps, the canvas that draws on bitmaps and on a
// control's paint surface, text layout with one font-metrics service, the
// classic system elements (button frames, caption buttons, edges), pictures
// and the parent painting that windowless and transparent controls draw on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Exceptions.h"
#include "ui/Controls.h"

class QImage;
namespace qnui { struct TCanvasData; struct TCanvasAccess; }

QN_DECLARE_EXCEPTION(EInvalidGraphic, Exception);
QN_DECLARE_EXCEPTION(EInvalidGraphicOperation, Exception);

// ---- colours ----------------------------------------------------------------

constexpr TColor RGB(uint8_t R, uint8_t G, uint8_t B) {
    return static_cast<TColor>(R | (G << 8) | (B << 16));
}
constexpr uint8_t GetRValue(uint32_t Color) { return Color & 0xFF; }
constexpr uint8_t GetGValue(uint32_t Color) { return (Color >> 8) & 0xFF; }
constexpr uint8_t GetBValue(uint32_t Color) { return (Color >> 16) & 0xFF; }

constexpr TColor clBlue = 0xFF0000;
constexpr TColor clNavy = 0x800000;
constexpr TColor clFuchsia = 0xFF00FF;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clGreen = 0x008000;
constexpr TColor clNone = 0x1FFFFFFF;
constexpr TColor clDefault = 0x20000000;

constexpr TColor clWindowFrame = static_cast<TColor>(0x80000006);
constexpr TColor clWindowText = static_cast<TColor>(0x80000008);
constexpr TColor clHighlight = static_cast<TColor>(0x8000000D);
constexpr TColor clHighlightText = static_cast<TColor>(0x8000000E);
constexpr TColor clBtnShadow = static_cast<TColor>(0x80000010);
constexpr TColor clBtnText = static_cast<TColor>(0x80000012);
constexpr TColor clBtnHighlight = static_cast<TColor>(0x80000014);
constexpr TColor cl3DDkShadow = static_cast<TColor>(0x80000015);
constexpr TColor cl3DLight = static_cast<TColor>(0x80000016);

// ---- fonts and text measurement ---------------------------------------------

struct TSize {
    int32_t cx = 0, cy = 0;
    bool operator==(const TSize&) const = default;
};

// Measures text in a font. One service serves the whole layer; tests put a
// fixed-advance font in its place.
class TFontMetricsService {
public:
    virtual ~TFontMetricsService() = default;
    // Advance width of one line of UTF-8 text.
    virtual int32_t TextWidth(const TFont& Font, const std::string& Text) = 0;
    // Height of one line (ascent + descent).
    virtual int32_t LineHeight(const TFont& Font) = 0;
    virtual int32_t Ascent(const TFont& Font) = 0;
    // The mean and the widest advance of a character, and the gap the font
    // asks between lines; a negative width answers that the font cannot be
    // measured.
    virtual int32_t AveCharWidth(const TFont& Font) { return TextWidth(Font, "x"); }
    virtual int32_t MaxCharWidth(const TFont& Font) { return TextWidth(Font, "W"); }
    virtual int32_t ExternalLeading(const TFont&) { return 0; }
};

// Every character (code point) Advance pixels wide, every line Height high.
class TFixedFontMetrics : public TFontMetricsService {
public:
    TFixedFontMetrics(int32_t AAdvance = 6, int32_t AHeight = 13) : Advance(AAdvance), Height(AHeight) {}
    int32_t TextWidth(const TFont& Font, const std::string& Text) override;
    int32_t LineHeight(const TFont&) override { return Height; }
    int32_t Ascent(const TFont&) override { return Height - Height / 4; }
    int32_t AveCharWidth(const TFont&) override { return Advance; }
    int32_t MaxCharWidth(const TFont&) override { return Advance; }
    int32_t Advance, Height;
};

// The service in use; null puts back the one that measures the installed fonts.
TFontMetricsService& FontMetrics();
void SetFontMetricsService(std::shared_ptr<TFontMetricsService> Service);

// One piece of text as the canvas would draw it: the line as shown
// (ellipsis applied, prefix characters removed), its box, the flags of the
// call, font and colour; Underline is the index (in bytes) of the prefixed
// character or -1.
struct TTextCall {
    std::string Text;
    TRect Rect;
    uint32_t Flags = 0;
    TFont Font;
    TColor Color = clBlack;
    int32_t Underline = -1;
};

// While a recorder is set, canvases record text instead of drawing glyphs.
struct TTextRecorder {
    std::vector<TTextCall> Calls;
};
void SetTextRecorder(std::shared_ptr<TTextRecorder> Recorder);

// DrawText flags.
constexpr uint32_t DT_TOP = 0x0000;
constexpr uint32_t DT_LEFT = 0x0000;
constexpr uint32_t DT_CENTER = 0x0001;
constexpr uint32_t DT_RIGHT = 0x0002;
constexpr uint32_t DT_VCENTER = 0x0004;
constexpr uint32_t DT_BOTTOM = 0x0008;
constexpr uint32_t DT_WORDBREAK = 0x0010;
constexpr uint32_t DT_SINGLELINE = 0x0020;
constexpr uint32_t DT_CALCRECT = 0x0400;
constexpr uint32_t DT_NOPREFIX = 0x0800;
constexpr uint32_t DT_PATH_ELLIPSIS = 0x4000;
constexpr uint32_t DT_END_ELLIPSIS = 0x8000;
constexpr uint32_t DT_RTLREADING = 0x20000;

// ---- bitmaps ----------------------------------------------------------------

class TCanvas;

enum TPixelFormat { pf1bit, pf24bit, pf32bit };
enum TTransparentMode { tmAuto, tmFixed };

// A bitmap over a QImage. Scan lines: pf1bit one bit a pixel, most
// significant first, 1 = white; pf24bit bytes B, G, R; pf32bit B, G, R, A
// (not premultiplied). Each row starts on a 4-byte boundary.
class TBitmap {
public:
    TBitmap();
    TBitmap(int32_t AWidth, int32_t AHeight, TPixelFormat AFormat = pf24bit);
    ~TBitmap();
    TBitmap(const TBitmap&) = delete;
    TBitmap& operator=(const TBitmap&) = delete;

    // Copies pixels, format and transparency (not the event).
    void Assign(const TBitmap& Source);

    int32_t GetWidth() const;
    int32_t GetHeight() const;
    void SetWidth(int32_t Value) { SetSize(Value, GetHeight()); }
    void SetHeight(int32_t Value) { SetSize(GetWidth(), Value); }
    // Keeps the pixels that stay inside; new pixels are white (alpha 255).
    void SetSize(int32_t AWidth, int32_t AHeight);
    bool Empty() const { return GetWidth() == 0 || GetHeight() == 0; }

    TPixelFormat GetPixelFormat() const { return FPixelFormat; }
    // Converts the pixels: to pf32bit with alpha 255, to pf1bit by the
    // nearer of black and white.
    void SetPixelFormat(TPixelFormat Value);

    // Row Row's bytes; EInvalidGraphicOperation outside the bitmap.
    uint8_t* ScanLine(int32_t Row);
    const uint8_t* ScanLine(int32_t Row) const;

    bool GetTransparent() const { return FTransparent; }
    void SetTransparent(bool Value);
    TTransparentMode GetTransparentMode() const { return FTransparentMode; }
    void SetTransparentMode(TTransparentMode Value);
    // tmFixed: the colour set; tmAuto: the bottom-left pixel.
    TColor GetTransparentColor() const;
    // Also switches to tmFixed.
    void SetTransparentColor(TColor Value);

    // Turns this bitmap into a pf1bit mask of its pixels: white where the
    // pixel has TransparentColor, black elsewhere.
    void Mask(TColor TransparentColor);

    // PNG (always pf32bit: the PNG's alpha, or 255) or BMP, from a file or
    // from a resource compiled into the binaries (":/name" or "name").
    // EInvalidGraphic for anything else, for damaged data and for pictures
    // over 16384 pixels a side or 64 Mpixels.
    void LoadFromFile(const std::string& FileName);
    void LoadFromResourceName(const std::string& Name);
    void LoadFromMemory(const void* Data, size_t Size);
    void SaveToFile(const std::string& FileName) const;  // PNG

    TCanvas* GetCanvas();

    // Fired when size, format, transparency or content (load, assign, mask)
    // change; drawing on the canvas does not fire it.
    TNotifyEvent OnChange;

    // The layer's own use.
    QImage& Image();
    const QImage& Image() const;

private:
    void Changed();
    std::unique_ptr<QImage> FImage;
    std::unique_ptr<TCanvas> FCanvas;
    TPixelFormat FPixelFormat = pf24bit;
    bool FTransparent = false;
    TTransparentMode FTransparentMode = tmAuto;
    TColor FTransparentColor = clDefault;
};

// A picture held by a control or component: a bitmap or nothing.
class TPicture {
public:
    TPicture();
    ~TPicture();
    // The bitmap, made empty on first use.
    TBitmap* GetBitmap();
    // The bitmap when the picture holds one, else null.
    TBitmap* GetGraphic() const { return FBitmap.get(); }
    int32_t GetWidth() const;
    int32_t GetHeight() const;
    void Assign(const TPicture& Source);
    void Clear();
    void LoadFromFile(const std::string& FileName);
    // Fired on every change of the picture or its bitmap.
    TNotifyEvent OnChange;

private:
    void Changed();
    std::unique_ptr<TBitmap> FBitmap;
};

// An icon: a pf32bit picture whose pixels with alpha 0 are transparent.
class TIcon {
public:
    TBitmap Image{0, 0, pf32bit};
};

// ---- canvas -----------------------------------------------------------------

enum TPenStyle { psSolid, psDash, psDot, psClear };
enum TBrushStyle { bsSolid, bsClear };

struct TPen {
    TColor Color = clBlack;
    TPenStyle Style = psSolid;
    int32_t Width = 1;
};
struct TBrush {
    TColor Color = clWhite;
    TBrushStyle Style = bsSolid;
};

// Raster operations of BitBlt.
constexpr uint32_t SRCCOPY = 0x00CC0020;
constexpr uint32_t SRCPAINT = 0x00EE0086;
constexpr uint32_t SRCAND = 0x008800C6;
constexpr uint32_t SRCINVERT = 0x00660046;

// Draws without antialiasing by the classic rules: fills and rectangles
// leave out their right and bottom edge, LineTo leaves out its end point,
// the pen of Rectangle lies inside. Coordinates are logical: the window
// origin is added to them. A canvas without a surface draws nothing.
// Colours reach 32-bit surfaces with alpha 255.
class TCanvas {
public:
    TCanvas();
    virtual ~TCanvas();
    TCanvas(const TCanvas&) = delete;
    TCanvas& operator=(const TCanvas&) = delete;

    TPen Pen;
    TBrush Brush;
    TFont Font;

    bool HasSurface() const;

    void FillRect(const TRect& Rect);
    // One pixel of Brush colour around Rect.
    void FrameRect(const TRect& Rect);
    // The outline in Pen (Width pixels, inside), the inside in Brush.
    void Rectangle(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2);
    void Rectangle(const TRect& Rect) { Rectangle(Rect.Left, Rect.Top, Rect.Right, Rect.Bottom); }
    void MoveTo(int32_t X, int32_t Y);
    void LineTo(int32_t X, int32_t Y);
    TPoint GetPenPos() const { return FPenPos; }
    void Polyline(const std::vector<TPoint>& Points);

    // clNone outside the surface or the clip.
    TColor GetPixel(int32_t X, int32_t Y) const;
    void SetPixel(int32_t X, int32_t Y, TColor Color);

    // The bitmap at (X, Y), its transparent colour left out when it is
    // Transparent; a pf32bit one is laid over the canvas by its alpha
    // (source over).
    void Draw(int32_t X, int32_t Y, const TBitmap* Graphic);
    // The bitmap stretched over Rect (nearest pixel), transparency honoured.
    void StretchDraw(const TRect& Rect, const TBitmap* Graphic);
    // Source's pixels in SourceRect stretched onto Dest.
    void CopyRect(const TRect& Dest, TCanvas* Source, const TRect& SourceRect);
    // XOR of a dotted outline: twice gives the old image back.
    void DrawFocusRect(const TRect& Rect);

    // Text in Font at (X, Y), on Brush when it is solid.
    void TextOut(int32_t X, int32_t Y, const std::string& Text);
    int32_t TextWidth(const std::string& Text) const;
    int32_t TextHeight(const std::string& Text) const;
    TSize TextExtent(const std::string& Text) const;
    // Lays out and draws Text in Rect (DT_ flags); with DT_CALCRECT only sets
    // Rect's right and bottom to the text's extent. Answers the text's height.
    int32_t DrawText(const std::string& Text, TRect& Rect, uint32_t Flags);

    // Saves origin and clip; RestoreDC(-1) goes back to the last save, a
    // positive number to that save (and drops the later ones).
    int32_t SaveDC();
    bool RestoreDC(int32_t Saved);
    void IntersectClipRect(int32_t Left, int32_t Top, int32_t Right, int32_t Bottom);
    void ExcludeClipRect(int32_t Left, int32_t Top, int32_t Right, int32_t Bottom);
    // The clip's bounds in logical coordinates.
    TRect GetClipRect() const;
    // Logical (X, Y) becomes the surface's (0, 0).
    void SetWindowOrg(int32_t X, int32_t Y);
    TPoint GetWindowOrg() const;
    // Shifts what is drawn afterwards by (DX, DY).
    void MoveWindowOrg(int32_t DX, int32_t DY);

    // Serialises drawing threads on one canvas.
    void Lock();
    void Unlock();
    bool TryLock();
    int32_t GetLockCount() const { return FLockCount; }

    // The canvas of another: what it draws lands on Source's surface with
    // Source's origin and clip (the surface of a control being painted).
    void DrawOn(const TCanvas& Source);
    void DrawOn(TBitmap* Bitmap);
    void DrawOnNothing();

protected:
    friend struct qnui::TCanvasAccess;
    std::unique_ptr<qnui::TCanvasData> FData;

private:
    TPoint FPenPos;
    std::recursive_mutex FLock;
    int32_t FLockCount = 0;
};

// Stretching modes of StretchDraw, CopyRect and StretchBlt: COLORONCOLOR
// (the default) takes the nearest source pixel, HALFTONE the mean of the
// source pixels each target pixel covers, each channel rounded down (a
// black and white checkerboard halved gives 127 grey). A transparent
// bitmap is always stretched by the nearest pixel. Answers the old mode, 0
// for a mode it does not know.
constexpr int32_t BLACKONWHITE = 1;
constexpr int32_t WHITEONBLACK = 2;
constexpr int32_t COLORONCOLOR = 3;
constexpr int32_t HALFTONE = 4;
int32_t SetStretchBltMode(TCanvas* Canvas, int32_t Mode);
int32_t GetStretchBltMode(const TCanvas* Canvas);
// Source's (XSrc, YSrc, WSrc, HSrc) stretched onto Dest's (X, Y, W, H) by
// the canvas's stretching mode; only SRCCOPY.
bool StretchBlt(TCanvas* Dest, int32_t X, int32_t Y, int32_t W, int32_t H, TCanvas* Source, int32_t XSrc,
                int32_t YSrc, int32_t WSrc, int32_t HSrc, uint32_t Rop);

// Copies W x H pixels from Source at (XSrc, YSrc) to Dest at (X, Y) by Rop.
// A pf1bit source gives black for 0 and white for 1. False when a canvas has
// no surface or Rop is not one of SRCCOPY, SRCPAINT, SRCAND, SRCINVERT.
bool BitBlt(TCanvas* Dest, int32_t X, int32_t Y, int32_t W, int32_t H, TCanvas* Source, int32_t XSrc,
            int32_t YSrc, uint32_t Rop);
// The masked copy: where the pf1bit Mask (at XMask, YMask) is white the
// destination stays, where it is black Source's pixel is copied.
bool MaskedBitBlt(TCanvas* Dest, int32_t X, int32_t Y, int32_t W, int32_t H, TCanvas* Source, int32_t XSrc,
                  int32_t YSrc, const TBitmap* Mask, int32_t XMask, int32_t YMask);

// ---- system elements --------------------------------------------------------

constexpr uint32_t BDR_RAISEDOUTER = 0x0001;
constexpr uint32_t BDR_SUNKENOUTER = 0x0002;
constexpr uint32_t BDR_RAISEDINNER = 0x0004;
constexpr uint32_t BDR_SUNKENINNER = 0x0008;
constexpr uint32_t BDR_OUTER = BDR_RAISEDOUTER | BDR_SUNKENOUTER;
constexpr uint32_t BDR_INNER = BDR_RAISEDINNER | BDR_SUNKENINNER;
constexpr uint32_t EDGE_RAISED = BDR_RAISEDOUTER | BDR_RAISEDINNER;
constexpr uint32_t EDGE_SUNKEN = BDR_SUNKENOUTER | BDR_SUNKENINNER;
constexpr uint32_t BF_LEFT = 0x0001;
constexpr uint32_t BF_TOP = 0x0002;
constexpr uint32_t BF_RIGHT = 0x0004;
constexpr uint32_t BF_BOTTOM = 0x0008;
constexpr uint32_t BF_RECT = BF_LEFT | BF_TOP | BF_RIGHT | BF_BOTTOM;
constexpr uint32_t BF_MIDDLE = 0x0800;
constexpr uint32_t BF_ADJUST = 0x2000;
constexpr uint32_t BF_FLAT = 0x4000;
constexpr uint32_t BF_MONO = 0x8000;

// Edges of Rect: raised or sunken, outer and inner ring in the classic 3-D
// colours; BF_FLAT draws the outer ring in clBtnShadow and the inner in
// clBtnFace, BF_MONO the outer in clWindowFrame and the inner in clWindow.
// BF_ADJUST shrinks Rect by what was drawn.
bool DrawEdge(TCanvas* Canvas, TRect& Rect, uint32_t Edge, uint32_t Flags);

constexpr uint32_t DFC_CAPTION = 1;
constexpr uint32_t DFC_BUTTON = 4;
constexpr uint32_t DFCS_CAPTIONCLOSE = 0x0000;
constexpr uint32_t DFCS_BUTTONPUSH = 0x0010;
constexpr uint32_t DFCS_INACTIVE = 0x0100;
constexpr uint32_t DFCS_PUSHED = 0x0200;
constexpr uint32_t DFCS_HOT = 0x1000;

// The push-button frame (DFC_BUTTON, DFCS_BUTTONPUSH) and the caption close
// button (DFC_CAPTION, DFCS_CAPTIONCLOSE), normal or DFCS_PUSHED, and the
// close button also DFCS_HOT or DFCS_INACTIVE; the face is clBtnFace.
// False for any other element.
bool DrawFrameControl(TCanvas* Canvas, const TRect& Rect, uint32_t Type, uint32_t State);

// ---- parent painting --------------------------------------------------------

// Paints Control's parent as it paints itself (frame, erase, PaintWindow),
// without its child controls, onto Canvas shifted by Offset and clipped to
// the parent's size. Nothing without a parent.
void PaintParentTo(TControl* Control, TCanvas* Canvas, TPoint Offset);
