/*
 * Draws in software onto QImage surfaces and lets controls paint through them. A bitmap owns its
 * QImage; a canvas only points to one and adds an origin and a clip in surface coordinates.
 * Shapes, copies and text add that origin to the caller's coordinates, cut the result to the clip
 * and the image, and store pixels in one common layout that is converted for the three surface
 * formats. Text is measured by a replaceable metrics service, laid out into lines, and then goes
 * either to a recorder or to a QPainter on a scratch image. Control painting lends the running
 * canvas's surface, origin and clip to each control's own canvas and puts the old state back
 * afterwards.
 */
#include "ui/Graphics.h"

#include <QBuffer>
#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QRegion>

#include <algorithm>
#include <cstring>

#include "ui/CanvasInternal.h"
#include "ui/Forms.h"
#include "ui/UIInternal.h"

// ---- fonts ------------------------------------------------------------------

int32_t TFont::GetSize() const { return -MulDiv(Height, 72, Screen()->PixelsPerInch); }

// Height is stored negative to mean the character height in pixels; ToQFont reads a positive one
// as the cell height. At 96 pixels per inch size 9 becomes -12, and GetSize turns that back into
// 9.
void TFont::SetSize(int32_t Value) { Height = -MulDiv(Value, Screen()->PixelsPerInch, 72); }

namespace {

// UTF-8 bytes of the form 10xxxxxx continue a character; other bytes start one.
bool IsContinuation(char C) { return (static_cast<uint8_t>(C) & 0xC0) == 0x80; }

// Counts the bytes that start a character, so "é" (C3 A9) counts as one. The text is not checked
// for being valid UTF-8.
int32_t CodePoints(const std::string& Text) {
    int32_t n = 0;
    for (char c : Text)
        if (!IsContinuation(c)) ++n;
    return n;
}

// Byte offsets where the code points of Text start, and Text's size last.
std::vector<size_t> CodePointStarts(const std::string& Text) {
    // One entry more than there are characters: "aé" (61 C3 A9) gives 0, 1, 3, and empty text
    // gives just 0. The fitting functions below rely on that last entry.
    std::vector<size_t> starts;
    for (size_t i = 0; i < Text.size(); ++i)
        if (!IsContinuation(Text[i])) starts.push_back(i);
    starts.push_back(Text.size());
    return starts;
}

// The families the forms name, mapped to an installed one.
QFont ToQFont(const TFont& Font) {
    // These names all go to one installed family, so text measures the same whichever of them a
    // form uses. A name in neither this list nor the test below is passed to Qt as it is.
    static const char* const KMapped[] = {"MS Shell Dlg 2", "MS Shell Dlg", "Tahoma", "Arial", "MS Sans Serif"};
    QString family = QString::fromStdString(Font.Name);
    for (const char* name : KMapped)
        if (Font.Name == name) family = QStringLiteral("DejaVu Sans");
    if (Font.Name == "Courier New") family = QStringLiteral("DejaVu Sans Mono");
    QFont font(family);
    // Smoothing is switched off here and again in RasteriseLine, so glyph pixels take the pen
    // colour without mixed edges.
    font.setStyleStrategy(QFont::NoAntialias);
    font.setBold(Font.Style & fsBold);
    font.setItalic(Font.Style & fsItalic);
    font.setUnderline(Font.Style & fsUnderline);
    font.setStrikeOut(Font.Style & fsStrikeOut);
    // A negative height is already the pixel size, apart from its sign.
    int32_t pixels = Font.Height < 0 ? -Font.Height : Font.Height;
    if (Font.Height > 0) {
        // A positive height is the cell height: scale the character height to it.
        QFont probe(font);
        // The cell height is measured at 100 pixels and scaled down from there. If the cell is 117
        // at 100 pixels, a height of 20 gives 20 * 100 / 117 = 17.
        probe.setPixelSize(100);
        const int cell = QFontMetrics(probe).height();
        if (cell > 0) pixels = std::max(1, Font.Height * 100 / cell);
    }
    // Height 0 means the default of 11 pixels. The clamp keeps the size positive, as Qt refuses a
    // pixel size of zero or less.
    font.setPixelSize(std::clamp(pixels == 0 ? 11 : pixels, 1, 2000));
    return font;
}

// Builds the QFont anew from the TFont on each call. Nothing is cached, so a changed font counts
// at once, but measuring in a loop has its price; the fitting functions search by halves for that
// reason among others.
class TQtFontMetrics : public TFontMetricsService {
public:
    int32_t TextWidth(const TFont& Font, const std::string& Text) override {
        return QFontMetrics(ToQFont(Font)).horizontalAdvance(QString::fromUtf8(Text.data(), static_cast<int>(Text.size())));
    }
    int32_t LineHeight(const TFont& Font) override { return QFontMetrics(ToQFont(Font)).height(); }
    int32_t Ascent(const TFont& Font) override { return QFontMetrics(ToQFont(Font)).ascent(); }
    int32_t AveCharWidth(const TFont& Font) override { return QFontMetrics(ToQFont(Font)).averageCharWidth(); }
    int32_t MaxCharWidth(const TFont& Font) override { return QFontMetrics(ToQFont(Font)).maxWidth(); }
    int32_t ExternalLeading(const TFont& Font) override { return QFontMetrics(ToQFont(Font)).leading(); }
};

// The static is made at the first call, so it is ready even for code that runs before main. An
// empty slot means that FontMetrics will fill it with the Qt service.
std::shared_ptr<TFontMetricsService>& MetricsSlot() {
    static std::shared_ptr<TFontMetricsService> slot;
    return slot;
}

// While this slot holds a recorder, ShowLine hands its text over and draws no glyphs.
std::shared_ptr<TTextRecorder>& RecorderSlot() {
    static std::shared_ptr<TTextRecorder> slot;
    return slot;
}

}  // namespace

// Each code point is Advance wide whatever the font, so widths don't depend on the installed
// fonts: "aé" is 2 * Advance although it has three bytes.
int32_t TFixedFontMetrics::TextWidth(const TFont&, const std::string& Text) { return CodePoints(Text) * Advance; }

// Makes the Qt service at first use. The reference points into the slot, so don't keep it across a
// call of SetFontMetricsService, which may destroy the service behind it.
TFontMetricsService& FontMetrics() {
    auto& slot = MetricsSlot();
    if (!slot) slot = std::make_shared<TQtFontMetrics>();
    return *slot;
}

// Null is allowed: the next FontMetrics call then makes a new Qt service.
void SetFontMetricsService(std::shared_ptr<TFontMetricsService> Service) { MetricsSlot() = std::move(Service); }

// Null ends the recording, and text is rasterised again.
void SetTextRecorder(std::shared_ptr<TTextRecorder> Recorder) { RecorderSlot() = std::move(Recorder); }

// ---- pixels -----------------------------------------------------------------

namespace qnui {

// Pixels as 0xAABBGGRR: a TColor with alpha on top.
uint32_t ReadPixel(const QImage& Image, int X, int Y) {
    // X and Y are not checked here; callers keep them inside the image. The default branch reads
    // 32 bits a pixel, so an image in a format other than these three must not get here.
    switch (Image.format()) {
        case QImage::Format_Mono: {
            // The leftmost pixel is the highest bit: X = 10 reads byte 1 with mask 0x20. A set bit
            // counts as white without a look at the colour table, which holds because MakeImage
            // sets 0 to black and 1 to white.
            const uint8_t byte = Image.constScanLine(Y)[X >> 3];
            return (byte & (0x80 >> (X & 7))) ? 0xFFFFFFFFu : 0xFF000000u;
        }
        case QImage::Format_BGR888: {
            // The bytes lie as blue, green, red, so p[2] is the red that goes to the lowest byte.
            // The format has no alpha, hence 255 on top.
            const uint8_t* p = Image.constScanLine(Y) + 3 * X;
            return 0xFF000000u | p[2] | (p[1] << 8) | (p[0] << 16);
        }
        default: {
            // Qt holds 0xAARRGGBB. Alpha and green stay in place while red and blue change places:
            // 0xFF112233 becomes 0xFF332211.
            const uint32_t v = reinterpret_cast<const uint32_t*>(Image.constScanLine(Y))[X];
            return (v & 0xFF00FF00u) | ((v >> 16) & 0xFF) | ((v & 0xFF) << 16);
        }
    }
}

// 384 is 3 * 128, the middle of the sum of the channels: grey 128 gives 384 and becomes white,
// grey 127 gives 381 and becomes black.
bool NearerWhite(uint32_t Pixel) {
    return (Pixel & 0xFF) + ((Pixel >> 8) & 0xFF) + ((Pixel >> 16) & 0xFF) >= 384;
}

// The counterpart of ReadPixel, with the same demands on X, Y and the format. Alpha survives only
// in the 32-bit branch. The non-const scanLine detaches an image that shares its pixels, so copies
// of it elsewhere are not changed.
void WritePixel(QImage& Image, int X, int Y, uint32_t Pixel) {
    switch (Image.format()) {
        case QImage::Format_Mono: {
            uint8_t& byte = Image.scanLine(Y)[X >> 3];
            // Only this pixel's bit changes; the seven neighbours in the byte must be kept.
            const uint8_t bit = 0x80 >> (X & 7);
            byte = NearerWhite(Pixel) ? (byte | bit) : (byte & ~bit);
            break;
        }
        case QImage::Format_BGR888: {
            uint8_t* p = Image.scanLine(Y) + 3 * X;
            p[0] = (Pixel >> 16) & 0xFF;
            p[1] = (Pixel >> 8) & 0xFF;
            p[2] = Pixel & 0xFF;
            break;
        }
        default:
            reinterpret_cast<uint32_t*>(Image.scanLine(Y))[X] =
                (Pixel & 0xFF00FF00u) | ((Pixel >> 16) & 0xFF) | ((Pixel & 0xFF) << 16);
    }
}

// Pens and brushes have no transparency, so their colours get alpha 255. Without it they would be
// written to a 32-bit surface as fully transparent pixels.
uint32_t Opaque(TColor Color) { return 0xFF000000u | ColorToRGB(Color); }

}  // namespace qnui

using namespace qnui;

namespace {

// TRect leaves out its right and bottom edge, while QRect's right() and bottom() name the last
// pixel inside: {0, 0, 10, 10} gives right() = 9. Code that goes back to a TRect must therefore
// use left() + width().
QRect ToQRect(const TRect& R) { return QRect(R.Left, R.Top, R.Right - R.Left, R.Bottom - R.Top); }

// The part of the surface that drawing may touch.
QRegion Drawable(const TCanvasData& D) {
    // The intersection with the image matters even with a clip set, since a clip may reach beyond
    // the surface. It is what keeps the unchecked pixel functions within bounds.
    const QRect all(0, 0, D.Image->width(), D.Image->height());
    return D.Clipped ? D.Clip.intersected(all) : QRegion(all);
}

// Calls Span(x0, x1, y) for every row piece of Rect (surface coordinates) inside the clip.
template <class F>
void ForSpans(const TCanvasData& D, const QRect& Rect, F Span) {
    // The pieces of a QRegion don't overlap, so a pixel is visited once, which blending needs.
    // Adding 1 to right() makes x1 the first column after the piece.
    if (!D.Image || Rect.isEmpty()) return;
    for (const QRect& r : Drawable(D).intersected(Rect))
        for (int y = r.top(); y <= r.bottom(); ++y) Span(r.left(), r.right() + 1, y);
}

// Pixel comes in the common 0xAABBGGRR layout. Parts outside the clip are dropped by ForSpans, so
// callers may pass rectangles that stick out or are empty.
void FillSurface(const TCanvasData& D, const QRect& Rect, uint32_t Pixel) {
    QImage& image = *D.Image;
    ForSpans(D, Rect, [&](int x0, int x1, int y) {
        if (image.format() == QImage::Format_ARGB32) {
            // The same swap of red and blue as in WritePixel, done once for the whole run instead
            // of for each pixel.
            const uint32_t v = (Pixel & 0xFF00FF00u) | ((Pixel >> 16) & 0xFF) | ((Pixel & 0xFF) << 16);
            std::fill_n(reinterpret_cast<uint32_t*>(image.scanLine(y)) + x0, x1 - x0, v);
        } else {
            for (int x = x0; x < x1; ++x) WritePixel(image, x, y, Pixel);
        }
    });
}

// The check for a single pixel in surface coordinates, to be made before ReadPixel or WritePixel
// wherever ForSpans is not used.
bool Inside(const TCanvasData& D, int X, int Y) {
    if (!D.Image || X < 0 || Y < 0 || X >= D.Image->width() || Y >= D.Image->height()) return false;
    return !D.Clipped || D.Clip.contains(QPoint(X, Y));
}

// Rounds down for negative values too: -3 gives -2, where plain division gives -1. Centred text
// thus rounds the same way on both sides of zero.
int FloorDiv2(int V) { return V >= 0 ? V / 2 : -((-V + 1) / 2); }

}  // namespace

// ---- TBitmap ----------------------------------------------------------------

namespace {

// The longest side for new images as well as for pictures loaded from memory.
constexpr int32_t KMaxSide = 16384;
// Holds for loaded pictures, on top of the side limit: 8192 x 8192 is just allowed, 16384 x 8192
// is not. At 4 bytes a pixel this is 256 MiB.
constexpr int64_t KMaxPixels = 64ll * 1024 * 1024;
// Compared with the file's size before the file is read into memory.
constexpr qint64 KMaxFileBytes = 256ll * 1024 * 1024;

// Formats other than 1 and 32 bits are stored as 24 bits.
QImage::Format QtFormat(TPixelFormat Format) {
    switch (Format) {
        case pf1bit: return QImage::Format_Mono;
        case pf32bit: return QImage::Format_ARGB32;
        default: return QImage::Format_BGR888;
    }
}

QImage MakeImage(int32_t Width, int32_t Height, TPixelFormat Format) {
    // An empty size is no error: it gives a null image, whose width and height are both 0.
    if (Width <= 0 || Height <= 0) return QImage();
    if (Width > KMaxSide || Height > KMaxSide) throw EInvalidGraphicOperation("Bitmap too large");
    QImage image(Width, Height, QtFormat(Format));
    if (image.isNull()) throw EInvalidGraphicOperation("Out of system resources");
    // Makes index 0 black and 1 white for Qt too, in line with how ReadPixel and WritePixel treat
    // the bits.
    if (Format == pf1bit) image.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    // For a mono image fill(1u) sets the bits themselves, so new bitmaps start white in each
    // format.
    if (Format == pf1bit) image.fill(1u);
    else image.fill(Qt::white);
    return image;
}

// Converts between the three formats pixel by pixel (Qt's own conversion
// to mono dithers and reorders the colour table).
QImage Converted(const QImage& Source, TPixelFormat Format) {
    // Going to 24 or 1 bit drops alpha, and 1 bit picks black or white with NearerWhite. Going up
    // to 32 bits gives alpha 255.
    QImage result = MakeImage(Source.width(), Source.height(), Format);
    for (int y = 0; y < Source.height(); ++y)
        for (int x = 0; x < Source.width(); ++x) WritePixel(result, x, y, ReadPixel(Source, x, y));
    return result;
}

}  // namespace

// FImage points to an image from the start, a null one at first, so the other methods use it
// without a check.
TBitmap::TBitmap() : FImage(std::make_unique<QImage>()) {}

// The format is kept even when the size is empty; a later SetSize then makes the image in that
// format.
TBitmap::TBitmap(int32_t AWidth, int32_t AHeight, TPixelFormat AFormat)
    : FImage(std::make_unique<QImage>(MakeImage(AWidth, AHeight, AFormat))), FPixelFormat(AFormat) {}

TBitmap::~TBitmap() = default;

// The QImage object stays the same for the bitmap's life, as other methods assign into it and
// don't replace the pointer. Canvases rely on this: they hold its address.
QImage& TBitmap::Image() { return *FImage; }
const QImage& TBitmap::Image() const { return *FImage; }

void TBitmap::Changed() {
    if (OnChange) OnChange(nullptr);
}

// Takes a deep copy of the pixels and the transparency settings but not the OnChange handler.
// Assigning a bitmap to itself does nothing and raises no event.
void TBitmap::Assign(const TBitmap& Source) {
    if (&Source == this) return;
    *FImage = Source.FImage->copy();
    FPixelFormat = Source.FPixelFormat;
    FTransparent = Source.FTransparent;
    FTransparentMode = Source.FTransparentMode;
    FTransparentColor = Source.FTransparentColor;
    Changed();
}

int32_t TBitmap::GetWidth() const { return FImage->width(); }
int32_t TBitmap::GetHeight() const { return FImage->height(); }

// Keeps the upper left part that both sizes share and leaves new area white. Negative sizes count
// as 0, and an unchanged size raises no event. The new image is built completely before the old
// one is replaced, so a size that is refused leaves the bitmap as it was.
void TBitmap::SetSize(int32_t AWidth, int32_t AHeight) {
    AWidth = std::max(AWidth, 0);
    AHeight = std::max(AHeight, 0);
    if (AWidth == GetWidth() && AHeight == GetHeight()) return;
    QImage image = MakeImage(AWidth, AHeight, FPixelFormat);
    const int w = std::min(AWidth, GetWidth()), h = std::min(AHeight, GetHeight());
    // Bytes to copy in a row, 30 for 10 pixels of 24 bits. For 1 bit it is 0, which selects the
    // pixel loop below, because a row may end within a byte.
    const int bytes = FPixelFormat == pf1bit ? 0 : w * (FPixelFormat == pf32bit ? 4 : 3);
    for (int y = 0; y < h; ++y) {
        if (bytes) std::memcpy(image.scanLine(y), FImage->constScanLine(y), bytes);
        else
            for (int x = 0; x < w; ++x) WritePixel(image, x, y, ReadPixel(*FImage, x, y));
    }
    *FImage = std::move(image);
    Changed();
}

// A bitmap without pixels just notes the format for the next SetSize.
void TBitmap::SetPixelFormat(TPixelFormat Value) {
    if (Value == FPixelFormat) return;
    FPixelFormat = Value;
    if (!FImage->isNull()) *FImage = Converted(*FImage, Value);
    Changed();
}

// Row 0 is the top row. Reading through the const image does not detach it.
const uint8_t* TBitmap::ScanLine(int32_t Row) const {
    if (Row < 0 || Row >= GetHeight()) throw EInvalidGraphicOperation("Scan line index out of range");
    return FImage->constScanLine(Row);
}

// Writing through the pointer raises no OnChange. Get it again after a call that resizes, converts
// or assigns, since those replace the pixels.
uint8_t* TBitmap::ScanLine(int32_t Row) {
    if (Row < 0 || Row >= GetHeight()) throw EInvalidGraphicOperation("Scan line index out of range");
    return FImage->scanLine(Row);
}

void TBitmap::SetTransparent(bool Value) {
    if (Value == FTransparent) return;
    FTransparent = Value;
    Changed();
}

void TBitmap::SetTransparentMode(TTransparentMode Value) {
    if (Value == FTransparentMode) return;
    FTransparentMode = Value;
    Changed();
}

// A fixed colour counts only in tmFixed mode. Otherwise the bottom left pixel gives the colour, so
// drawing over that pixel changes what is transparent.
TColor TBitmap::GetTransparentColor() const {
    if (FTransparentMode == tmFixed && FTransparentColor != clDefault) return FTransparentColor;
    if (Empty()) return clDefault;
    return static_cast<TColor>(ReadPixel(*FImage, 0, GetHeight() - 1) & 0xFFFFFF);
}

// Also sets the mode: clDefault goes back to the bottom left pixel, other colours are fixed.
void TBitmap::SetTransparentColor(TColor Value) {
    FTransparentColor = Value;
    FTransparentMode = Value == clDefault ? tmAuto : tmFixed;
    Changed();
}

// Turns the bitmap itself into a 1-bit mask, white where the colour matched and black elsewhere;
// the picture is lost. MaskedBitBlt leaves the destination alone under white, so the matched
// colour becomes the part that is not drawn.
void TBitmap::Mask(TColor TransparentColor) {
    // The comparison below leaves out alpha, so a transparent pixel of the same colour matches as
    // well.
    const uint32_t key = ColorToRGB(TransparentColor);
    QImage mask = MakeImage(GetWidth(), GetHeight(), pf1bit);
    for (int y = 0; y < GetHeight(); ++y)
        for (int x = 0; x < GetWidth(); ++x)
            WritePixel(mask, x, y, (ReadPixel(*FImage, x, y) & 0xFFFFFF) == key ? 0xFFFFFFFFu : 0xFF000000u);
    *FImage = std::move(mask);
    FPixelFormat = pf1bit;
    Changed();
}

// The steps that can fail come before the bitmap is touched, so refused data leaves the old
// picture in place.
void TBitmap::LoadFromMemory(const void* Data, size_t Size) {
    QByteArray bytes(static_cast<const char*>(Data), static_cast<qsizetype>(Size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAllocationLimit(static_cast<int>(KMaxPixels * 4 / (1024 * 1024)));  // in MB
    // Found from the content, as no file name is given here. Other formats are refused even where
    // Qt has a reader for them.
    const QByteArray kind = reader.format();
    if (kind != "png" && kind != "bmp") throw EInvalidGraphic("Unknown picture file extension");
    // The size comes from the header, so a picture that is too large is refused before its pixels
    // are decoded.
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > KMaxSide || size.height() > KMaxSide ||
        static_cast<int64_t>(size.width()) * size.height() > KMaxPixels)
        throw EInvalidGraphic("Bitmap image is not valid");
    QImage image;
    if (!reader.read(&image) || image.isNull()) throw EInvalidGraphic("Bitmap image is not valid");
    // PNG becomes 32 bits whether or not it has alpha. A BMP becomes 32 bits with alpha, 1 bit
    // when its depth is 1, and 24 bits otherwise.
    TPixelFormat format = pf24bit;
    if (kind == "png" || image.hasAlphaChannel()) format = pf32bit;
    else if (image.depth() == 1) format = pf1bit;
    // The step over ARGB32 looks colours up in the file's palette, so a 1-bit BMP in yellow and
    // dark blue ends up white and black by brightness, however its palette is ordered.
    if (format == pf32bit) *FImage = image.convertToFormat(QImage::Format_ARGB32);
    else *FImage = Converted(image.convertToFormat(QImage::Format_ARGB32), format);
    FPixelFormat = format;
    Changed();
}

// An unopenable file raises EFOpenError, while bad or too much data raises EInvalidGraphic;
// callers can tell the two apart.
void TBitmap::LoadFromFile(const std::string& FileName) {
    QFile file(QString::fromStdString(FileName));
    if (!file.open(QIODevice::ReadOnly)) throw EFOpenError("Cannot open file \"" + FileName + "\"");
    if (file.size() > KMaxFileBytes) throw EInvalidGraphic("Bitmap image is not valid");
    const QByteArray bytes = file.readAll();
    LoadFromMemory(bytes.constData(), static_cast<size_t>(bytes.size()));
}

void TBitmap::LoadFromResourceName(const std::string& Name) {
    // Accepts names with or without Qt's resource prefix: "icons/a.png" becomes ":/icons/a.png".
    const std::string path = Name.rfind(":/", 0) == 0 ? Name : ":/" + Name;
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) throw EInvalidGraphic("Resource " + Name + " not found");
    const QByteArray bytes = file.readAll();
    LoadFromMemory(bytes.constData(), static_cast<size_t>(bytes.size()));
}

// Writes PNG whatever the extension of FileName says.
void TBitmap::SaveToFile(const std::string& FileName) const {
    if (!FImage->save(QString::fromStdString(FileName), "PNG"))
        throw EFCreateError("Cannot create file \"" + FileName + "\"");
}

// Attaching again on each call is cheap: DrawOn returns at once for the same image, so origin,
// clip and saved states last from call to call. Drawing on the canvas does not raise the bitmap's
// OnChange.
TCanvas* TBitmap::GetCanvas() {
    if (!FCanvas) FCanvas = std::make_unique<TCanvas>();
    FCanvas->DrawOn(this);
    return FCanvas.get();
}

// ---- TPicture ---------------------------------------------------------------

TPicture::TPicture() = default;
TPicture::~TPicture() = default;

void TPicture::Changed() {
    if (OnChange) OnChange(nullptr);
}

// Made at first use. Changes of the bitmap are passed on as changes of the picture; the handler
// holds this picture's address, which works because the picture owns the bitmap.
TBitmap* TPicture::GetBitmap() {
    if (!FBitmap) {
        FBitmap = std::make_unique<TBitmap>();
        FBitmap->OnChange = [this](TComponent*) { Changed(); };
    }
    return FBitmap.get();
}

// Asks for the size without creating a bitmap, unlike GetBitmap.
int32_t TPicture::GetWidth() const { return FBitmap ? FBitmap->GetWidth() : 0; }
int32_t TPicture::GetHeight() const { return FBitmap ? FBitmap->GetHeight() : 0; }

// Copies into the bitmap already there, so pointers from GetBitmap stay good unless Source has no
// bitmap. Then Clear destroys it. The event comes from the bitmap's own Assign, so none is raised
// here.
void TPicture::Assign(const TPicture& Source) {
    if (&Source == this) return;
    if (!Source.FBitmap) {
        Clear();
        return;
    }
    GetBitmap()->Assign(*Source.FBitmap);
}

// Pointers got from GetBitmap are invalid after this. Clearing a picture without a bitmap raises
// no event.
void TPicture::Clear() {
    if (!FBitmap) return;
    FBitmap.reset();
    Changed();
}

void TPicture::LoadFromFile(const std::string& FileName) {
    // Loads into a bitmap of its own first, so a failed load leaves the shown picture as it was.
    // Assign then takes over the new bitmap's transparency settings too, which resets earlier
    // ones.
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->LoadFromFile(FileName);
    GetBitmap()->Assign(*bitmap);
}

// ---- TCanvas: state ---------------------------------------------------------

TCanvas::TCanvas() : FData(std::make_unique<TCanvasData>()) {}
TCanvas::~TCanvas() = default;

// An attached bitmap of empty size also counts as no surface. Drawing methods test this first and
// then do nothing.
bool TCanvas::HasSurface() const { return FData->Image && !FData->Image->isNull(); }

// Both canvases then draw on one surface with equal origin and clip, but later moves of one don't
// affect the other. Saved states are dropped, as they belong to the earlier surface. The stretch
// mode is not taken over.
void TCanvas::DrawOn(const TCanvas& Source) {
    FData->Image = Source.FData->Image;
    FData->Org = Source.FData->Org;
    FData->Clip = Source.FData->Clip;
    FData->Clipped = Source.FData->Clipped;
    FData->Saved.clear();
}

void TCanvas::DrawOn(TBitmap* Bitmap) {
    QImage* image = Bitmap ? &Bitmap->Image() : nullptr;
    // The same image keeps origin, clip and stretch mode. A different one starts from a fresh
    // state, since the old clip was in the old surface's coordinates.
    if (image == FData->Image) return;
    *FData = TCanvasData();
    FData->Image = image;
}

void TCanvas::DrawOnNothing() { *FData = TCanvasData(); }

// Saves origin and clip, not pen, brush or font. The result is the number of saved states, so the
// first save returns 1.
int32_t TCanvas::SaveDC() {
    FData->Saved.push_back({FData->Org, FData->Clip, FData->Clipped});
    return static_cast<int32_t>(FData->Saved.size());
}

bool TCanvas::RestoreDC(int32_t Saved) {
    auto& saved = FData->Saved;
    const int32_t count = static_cast<int32_t>(saved.size());
    // Positive numbers are those SaveDC returned, negative ones count back from the last. With
    // three states saved, -1 means the third and 1 the first; 0 is refused.
    const int32_t index = Saved < 0 ? count + Saved : Saved - 1;
    if (index < 0 || index >= count) return false;
    FData->Org = saved[index].Org;
    FData->Clip = saved[index].Clip;
    FData->Clipped = saved[index].Clipped;
    // Drops the restored state and those saved after it, so one call can undo several nested
    // saves.
    saved.resize(index);
    return true;
}

void TCanvas::IntersectClipRect(int32_t Left, int32_t Top, int32_t Right, int32_t Bottom) {
    // The clip is kept in surface coordinates, so moving the origin later does not move it. An
    // empty rectangle leaves an empty clip, under which nothing is drawn.
    const QRegion r(ToQRect({Left, Top, Right, Bottom}).translated(FData->Org));
    FData->Clip = FData->Clipped ? FData->Clip.intersected(r) : r;
    FData->Clipped = true;
}

void TCanvas::ExcludeClipRect(int32_t Left, int32_t Top, int32_t Right, int32_t Bottom) {
    const QRect r = ToQRect({Left, Top, Right, Bottom}).translated(FData->Org);
    if (!FData->Clipped) {
        // There must be a region to take the rectangle from, so a canvas without a clip starts
        // from its whole surface.
        FData->Clip = HasSurface() ? QRegion(0, 0, FData->Image->width(), FData->Image->height()) : QRegion();
        FData->Clipped = true;
    }
    FData->Clip = FData->Clip.subtracted(QRegion(r));
}

// The box around the clip in the caller's coordinates. Holes made by ExcludeClipRect don't show in
// it.
TRect TCanvas::GetClipRect() const {
    if (!HasSurface()) return {};
    const QRect b = Drawable(*FData).boundingRect().translated(-FData->Org);
    return {b.left(), b.top(), b.left() + b.width(), b.top() + b.height()};
}

// Org is what gets added to a caller's coordinate, so it is the negated window origin: after
// SetWindowOrg(10, 0) the caller's x = 10 falls on surface column 0.
void TCanvas::SetWindowOrg(int32_t X, int32_t Y) { FData->Org = QPoint(-X, -Y); }

TPoint TCanvas::GetWindowOrg() const { return {-FData->Org.x(), -FData->Org.y()}; }

// Moves the drawing itself, so the sign is opposite to SetWindowOrg: from 0, MoveWindowOrg(5, 0)
// makes GetWindowOrg return x = -5.
void TCanvas::MoveWindowOrg(int32_t DX, int32_t DY) { FData->Org += QPoint(DX, DY); }

// The count changes only while the lock is held, here after locking and in Unlock before
// unlocking. Keep that order, or two threads could change it at once.
void TCanvas::Lock() {
    FLock.lock();
    ++FLockCount;
}

void TCanvas::Unlock() {
    --FLockCount;
    FLock.unlock();
}

// A false result means the lock is not held, so Unlock must not follow it.
bool TCanvas::TryLock() {
    if (!FLock.try_lock()) return false;
    ++FLockCount;
    return true;
}

// ---- TCanvas: shapes --------------------------------------------------------

namespace {

// Pixels of a pen along a path, with the dash pattern running on across segments.
class TPenTrace {
public:
    // Takes pen and brush once at the start. Use one trace for a whole outline: the dash position
    // lives in it and would start again with a new one.
    TPenTrace(TCanvas& Canvas, const TCanvasData& Data) : FData(Data) {
        FWidth = std::max(Canvas.Pen.Width, 1);
        FPen = Opaque(Canvas.Pen.Color);
        // With a solid brush the gaps of a dashed pen are painted in the brush colour; otherwise
        // they keep what is there.
        FGap = Canvas.Brush.Style == bsSolid ? Opaque(Canvas.Brush.Color) : 0;
        FHasGap = Canvas.Brush.Style == bsSolid;
        // Dashes are 18 pixels with gaps of 6, dots 3 and 3. Wider pens and other styles leave FOn
        // at 0, which Plot draws as an unbroken line.
        if (FWidth == 1 && Canvas.Pen.Style == psDash) FOn = 18, FOff = 6;
        if (FWidth == 1 && Canvas.Pen.Style == psDot) FOn = 3, FOff = 3;
    }
    // From (X0, Y0) towards (X1, Y1), the end point left out (surface coordinates).
    void Line(int X0, int Y0, int X1, int Y1) {
        // Bresenham's method, with dy negative so that err tells which axis steps next. From (0,
        // 0) to (4, 2) it plots (0, 0), (1, 1), (2, 1) and (3, 2). Leaving out the end lets the
        // next segment start there without plotting the corner twice.
        const int dx = std::abs(X1 - X0), dy = -std::abs(Y1 - Y0);
        const int sx = X0 < X1 ? 1 : -1, sy = Y0 < Y1 ? 1 : -1;
        int err = dx + dy;
        while (X0 != X1 || Y0 != Y1) {
            Plot(X0, Y0);
            const int e2 = 2 * err;
            if (e2 >= dy) err += dy, X0 += sx;
            if (e2 <= dx) err += dx, Y0 += sy;
        }
    }

private:
    void Plot(int X, int Y) {
        bool on = true;
        if (FOn) {
            // For dots, steps 0 to 2 are on and 3 to 5 off. The step advances even for pixels
            // outside the clip, so the pattern stays in place when only part of a line is
            // repainted.
            on = FStep % (FOn + FOff) < FOn;
            ++FStep;
        }
        if (!on && !FHasGap) return;
        const uint32_t pixel = on ? FPen : FGap;
        if (FWidth == 1) {
            if (Inside(FData, X, Y)) WritePixel(*FData.Image, X, Y, pixel);
            return;
        }
        // A wide pen is a square stamped at each step. Width 3 is centred; width 4 reaches one
        // pixel left and up and two right and down.
        const int half = (FWidth - 1) / 2;
        FillSurface(FData, QRect(X - half, Y - half, FWidth, FWidth), pixel);
    }
    const TCanvasData& FData;
    int FWidth = 1;
    uint32_t FPen = 0, FGap = 0;
    bool FHasGap = false;
    int FOn = 0, FOff = 0, FStep = 0;
};

}  // namespace

void TCanvas::FillRect(const TRect& Rect) {
    if (!HasSurface() || Brush.Style == bsClear) return;
    FillSurface(*FData, ToQRect(Rect).translated(FData->Org), Opaque(Brush.Color));
}

// A border one pixel wide, drawn with the brush and not the pen.
void TCanvas::FrameRect(const TRect& Rect) {
    if (!HasSurface() || Brush.Style == bsClear || Rect.Right <= Rect.Left || Rect.Bottom <= Rect.Top) return;
    const uint32_t pixel = Opaque(Brush.Color);
    const QRect r = ToQRect(Rect).translated(FData->Org);
    FillSurface(*FData, QRect(r.left(), r.top(), r.width(), 1), pixel);
    FillSurface(*FData, QRect(r.left(), r.bottom(), r.width(), 1), pixel);
    FillSurface(*FData, QRect(r.left(), r.top(), 1, r.height()), pixel);
    FillSurface(*FData, QRect(r.right(), r.top(), 1, r.height()), pixel);
}

// The corners may come in either order; the right and bottom edges are left out, as in TRect.
void TCanvas::Rectangle(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) {
    if (!HasSurface()) return;
    if (X2 < X1) std::swap(X1, X2);
    if (Y2 < Y1) std::swap(Y1, Y2);
    const QRect r = QRect(X1, Y1, X2 - X1, Y2 - Y1).translated(FData->Org);
    if (Pen.Style == psClear) {
        // Without a pen the fill stops one pixel short on the right and bottom.
        if (Brush.Style == bsSolid)
            FillSurface(*FData, r.adjusted(0, 0, -1, -1), Opaque(Brush.Color));
        return;
    }
    const int w = std::max(Pen.Width, 1);
    // The inside starts after the border. If the pen takes up the whole rectangle the adjusted one
    // is empty, and FillSurface does nothing.
    if (Brush.Style == bsSolid) FillSurface(*FData, r.adjusted(w, w, -w, -w), Opaque(Brush.Color));
    if (r.isEmpty()) return;
    if (Pen.Style == psSolid || w > 1) {
        // The border is four bars that lie inside the rectangle. The min and max keep a pen
        // thicker than the rectangle from spilling out: width 8 in a height of 5 fills 5 rows.
        const uint32_t pen = Opaque(Pen.Color);
        FillSurface(*FData, QRect(r.left(), r.top(), r.width(), std::min(w, r.height())), pen);
        FillSurface(*FData, QRect(r.left(), std::max(r.top(), r.bottom() + 1 - w), r.width(), std::min(w, r.height())), pen);
        FillSurface(*FData, QRect(r.left(), r.top(), std::min(w, r.width()), r.height()), pen);
        FillSurface(*FData, QRect(std::max(r.left(), r.right() + 1 - w), r.top(), std::min(w, r.width()), r.height()), pen);
        return;
    }
    TPenTrace trace(*this, *FData);
    const int l = r.left(), t = r.top(), rr = r.right(), b = r.bottom();
    // A rectangle one pixel wide or high is a single line; going round it would plot its pixels
    // twice and confuse the dashes. The 1 is added because Line leaves out its end.
    if (l == rr) return trace.Line(l, t, l, b + 1);
    if (t == b) return trace.Line(l, t, rr + 1, t);
    // Clockwise with one trace, so the dashes run on round the corners. Each side leaves its last
    // corner to the next.
    trace.Line(l, t, rr, t);
    trace.Line(rr, t, rr, b);
    trace.Line(rr, b, l, b);
    trace.Line(l, b, l, t);
}

void TCanvas::MoveTo(int32_t X, int32_t Y) { FPenPos = {X, Y}; }

// The position moves even when nothing can be drawn. It is kept in the caller's coordinates, so an
// origin moved after MoveTo shifts the start of the line as well.
void TCanvas::LineTo(int32_t X, int32_t Y) {
    if (HasSurface() && Pen.Style != psClear) {
        TPenTrace trace(*this, *FData);
        const QPoint o = FData->Org;
        trace.Line(FPenPos.X + o.x(), FPenPos.Y + o.y(), X + o.x(), Y + o.y());
    }
    FPenPos = {X, Y};
}

// The dashes run through all segments, the last point is not plotted, and the position of MoveTo
// and LineTo is left alone. A single point draws nothing.
void TCanvas::Polyline(const std::vector<TPoint>& Points) {
    if (Points.empty()) return;
    if (HasSurface() && Pen.Style != psClear) {
        TPenTrace trace(*this, *FData);
        const QPoint o = FData->Org;
        for (size_t i = 1; i < Points.size(); ++i)
            trace.Line(Points[i - 1].X + o.x(), Points[i - 1].Y + o.y(), Points[i].X + o.x(), Points[i].Y + o.y());
    }
}

// Returns clNone for points outside the surface and also for points on it that are clipped away.
TColor TCanvas::GetPixel(int32_t X, int32_t Y) const {
    const int x = X + FData->Org.x(), y = Y + FData->Org.y();
    if (!Inside(*FData, x, y)) return clNone;
    return static_cast<TColor>(ReadPixel(*FData->Image, x, y) & 0xFFFFFF);
}

void TCanvas::SetPixel(int32_t X, int32_t Y, TColor Color) {
    const int x = X + FData->Org.x(), y = Y + FData->Org.y();
    if (Inside(*FData, x, y)) WritePixel(*FData->Image, x, y, Opaque(Color));
}

// Inverts every other pixel of the outline, so drawing the same rectangle again removes it. The
// pattern follows surface coordinates, which makes both passes hit the same pixels.
void TCanvas::DrawFocusRect(const TRect& Rect) {
    if (!HasSurface() || Rect.Right <= Rect.Left || Rect.Bottom <= Rect.Top) return;
    const QRect r = ToQRect(Rect).translated(FData->Org);
    auto flip = [&](int x, int y) {
        if (((x + y) & 1) || !Inside(*FData, x, y)) return;
        WritePixel(*FData->Image, x, y, ReadPixel(*FData->Image, x, y) ^ 0x00FFFFFFu);
    };
    // Each outline pixel must be flipped exactly once, as a second flip would undo the first. So a
    // single row or column is handled once, and the sides leave out the corners.
    for (int x = r.left(); x <= r.right(); ++x) {
        flip(x, r.top());
        if (r.bottom() != r.top()) flip(x, r.bottom());
    }
    for (int y = r.top() + 1; y < r.bottom(); ++y) {
        flip(r.left(), y);
        if (r.right() != r.left()) flip(r.right(), y);
    }
}

// ---- TCanvas: copies --------------------------------------------------------

namespace {

// Source over: Pixel (0xAABBGGRR, not premultiplied) laid over Under.
uint32_t Blend(uint32_t Pixel, uint32_t Under) {
    // Alpha 255 and 0 are settled first; after that a is at least 1, so outA is too and the
    // division below cannot be by zero.
    const uint32_t a = Pixel >> 24;
    if (a == 255) return Pixel;
    if (a == 0) return Under;
    const uint32_t ua = Under >> 24;
    const uint32_t outA = a + ua * (255 - a) / 255;
    uint32_t out = outA << 24;
    for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t s = (Pixel >> shift) & 0xFF, d = (Under >> shift) & 0xFF;
        // Weighs both colours by their share of alpha and rounds to nearest. With a = 128 over an
        // opaque pixel, outA is 255, and 255 over 0 gives 128.
        const uint32_t c = (s * a * 255 + d * ua * (255 - a) + outA * 255 / 2) / (outA * 255);
        out |= std::min<uint32_t>(c, 255) << shift;
    }
    return out;
}

// Copies the source rectangle of Source stretched onto Dest (surface
// coordinates of Dest), leaving out pixels of Key when HasKey; with
// AlphaBlend a source with an alpha channel is laid over what is there.
void StretchCopy(const TCanvasData& Dest, const QRect& DestRect, const QImage& Source, const QRect& SourceRect,
                 bool HasKey, uint32_t Key, bool AlphaBlend = false) {
    if (SourceRect.isEmpty() || Source.isNull()) return;
    // Only a 32-bit source has alpha to keep. Without AlphaBlend it is copied as it is, replacing
    // the alpha below.
    const bool keepAlpha = Source.format() == QImage::Format_ARGB32;
    ForSpans(Dest, DestRect, [&](int x0, int x1, int y) {
        // Picks the nearest source row, counted from DestRect and not from the clipped piece, so
        // clipping does not shift the picture. Two rows stretched to four give 0, 0, 1, 1. The
        // 64-bit product cannot overflow for large rectangles.
        const int sy = SourceRect.top() + static_cast<int>(static_cast<int64_t>(y - DestRect.top()) *
                                                           SourceRect.height() / DestRect.height());
        if (sy < 0 || sy >= Source.height()) return;
        for (int x = x0; x < x1; ++x) {
            const int sx = SourceRect.left() + static_cast<int>(static_cast<int64_t>(x - DestRect.left()) *
                                                                SourceRect.width() / DestRect.width());
            if (sx < 0 || sx >= Source.width()) continue;
            uint32_t pixel = ReadPixel(Source, sx, sy);
            // Key has no alpha, so the pixel's alpha is masked off before comparing.
            if (HasKey && (pixel & 0xFFFFFF) == Key) continue;
            if (!keepAlpha) pixel |= 0xFF000000u;
            else if (AlphaBlend) pixel = Blend(pixel, ReadPixel(*Dest.Image, x, y));
            WritePixel(*Dest.Image, x, y, pixel);
        }
    });
}

}  // namespace

void TCanvas::StretchDraw(const TRect& Rect, const TBitmap* Graphic) {
    if (!HasSurface() || !Graphic || Graphic->Empty()) return;
    const bool keyed = Graphic->GetTransparent();
    // Halftone copying takes no key colour, so a bitmap with a transparent colour goes the plain
    // way even in this mode.
    if (FData->StretchMode == HALFTONE && !keyed)
        return HalftoneCopy(*FData, ToQRect(Rect).translated(FData->Org), Graphic->Image(),
                            QRect(0, 0, Graphic->GetWidth(), Graphic->GetHeight()));
    // A picture with an alpha channel is blended: its transparent parts
    // show what lies under them.
    StretchCopy(*FData, ToQRect(Rect).translated(FData->Org), Graphic->Image(),
                QRect(0, 0, Graphic->GetWidth(), Graphic->GetHeight()), keyed,
                keyed ? ColorToRGB(Graphic->GetTransparentColor()) : 0, true);
}

// Draws at the bitmap's own size; StretchDraw does the checks for surface and emptiness.
void TCanvas::Draw(int32_t X, int32_t Y, const TBitmap* Graphic) {
    if (!Graphic) return;
    StretchDraw({X, Y, X + Graphic->GetWidth(), Y + Graphic->GetHeight()}, Graphic);
}

void TCanvas::CopyRect(const TRect& Dest, TCanvas* Source, const TRect& SourceRect) {
    if (!HasSurface() || !Source || !Source->HasSurface()) return;
    const TCanvasData& s = *Source->FData;
    // A copy within one surface reads from a snapshot.
    const QImage snapshot = s.Image == FData->Image ? s.Image->copy() : QImage();
    if (FData->StretchMode == HALFTONE)
        return HalftoneCopy(*FData, ToQRect(Dest).translated(FData->Org), snapshot.isNull() ? *s.Image : snapshot,
                            ToQRect(SourceRect).translated(s.Org));
    // The source's transparent colour is not looked at here, and alpha is copied, not blended.
    // This is where it differs from StretchDraw.
    StretchCopy(*FData, ToQRect(Dest).translated(FData->Org), snapshot.isNull() ? *s.Image : snapshot,
                ToQRect(SourceRect).translated(s.Org), false, 0);
}

namespace {

// False means missing surfaces or an operation outside these four. A copy that is clipped away
// completely still returns true. Mask may be null.
bool Blt(TCanvas* Dest, int32_t X, int32_t Y, int32_t W, int32_t H, TCanvas* Source, int32_t XSrc, int32_t YSrc,
         uint32_t Rop, const QImage* Mask, int32_t XMask, int32_t YMask) {
    if (!Dest || !Source || !Dest->HasSurface() || !Source->HasSurface()) return false;
    if (Rop != SRCCOPY && Rop != SRCPAINT && Rop != SRCAND && Rop != SRCINVERT) return false;
    const TCanvasData& d = TCanvasAccess::Data(*Dest);
    const TCanvasData& s = TCanvasAccess::Data(*Source);
    // Within one surface the source is copied first, or overlapping areas would read pixels
    // already overwritten.
    const QImage snapshot = s.Image == d.Image ? s.Image->copy() : QImage();
    const QImage& src = snapshot.isNull() ? *s.Image : snapshot;
    const QPoint at = QPoint(X, Y) + d.Org;
    const QPoint from = QPoint(XSrc, YSrc) + s.Org;
    const bool srcAlpha = src.format() == QImage::Format_ARGB32;
    ForSpans(d, QRect(at.x(), at.y(), W, H), [&](int x0, int x1, int y) {
        const int sy = y - at.y() + from.y();
        if (sy < 0 || sy >= src.height()) return;
        for (int x = x0; x < x1; ++x) {
            const int sx = x - at.x() + from.x();
            if (sx < 0 || sx >= src.width()) continue;
            if (Mask) {
                // The mask is aligned with the destination's corner, not with the source. Beyond
                // the mask's edge the destination stays.
                const int mx = x - at.x() + XMask, my = y - at.y() + YMask;
                if (mx < 0 || my < 0 || mx >= Mask->width() || my >= Mask->height()) continue;
                if (ReadPixel(*Mask, mx, my) & 0xFFFFFF) continue;  // white: the destination stays
            }
            const uint32_t sp = ReadPixel(src, sx, sy);
            if (Rop == SRCCOPY) {
                WritePixel(*d.Image, x, y, srcAlpha ? sp : (sp | 0xFF000000u));
                continue;
            }
            const uint32_t dp = ReadPixel(*d.Image, x, y);
            // Combines the colours and keeps the destination's alpha. A shaped picture takes two
            // calls: SRCAND with a mask that is black inside the shape clears it, then SRCPAINT
            // adds a picture that is black outside.
            const uint32_t rgb = Rop == SRCAND ? (dp & sp) : Rop == SRCPAINT ? (dp | sp) : (dp ^ sp);
            WritePixel(*d.Image, x, y, (dp & 0xFF000000u) | (rgb & 0xFFFFFF));
        }
    });
    return true;
}

}  // namespace

bool BitBlt(TCanvas* Dest, int32_t X, int32_t Y, int32_t W, int32_t H, TCanvas* Source, int32_t XSrc, int32_t YSrc,
            uint32_t Rop) {
    return Blt(Dest, X, Y, W, H, Source, XSrc, YSrc, Rop, nullptr, 0, 0);
}

bool MaskedBitBlt(TCanvas* Dest, int32_t X, int32_t Y, int32_t W, int32_t H, TCanvas* Source, int32_t XSrc,
                  int32_t YSrc, const TBitmap* Mask, int32_t XMask, int32_t YMask) {
    // Insists on a 1-bit mask; TBitmap::Mask makes a fitting one.
    if (!Mask || Mask->GetPixelFormat() != pf1bit) return false;
    return Blt(Dest, X, Y, W, H, Source, XSrc, YSrc, SRCCOPY, &Mask->Image(), XMask, YMask);
}

// ---- TCanvas: text ----------------------------------------------------------

namespace {

// Underline is the byte offset in Text of the underlined character, -1 for none. Code that cuts
// Text has to adjust it.
struct TLine {
    std::string Text;
    int32_t Underline = -1;
};

// Removes "&" prefixes: "&&" gives "&", "&x" underlines x.
TLine StripPrefixes(const std::string& Text) {
    TLine line;
    for (size_t i = 0; i < Text.size(); ++i) {
        if (Text[i] == '&' && i + 1 < Text.size()) {
            ++i;
            // Just the first prefix counts: "&File && &Edit" gives "File & Edit" with Underline 0.
            if (Text[i] != '&' && line.Underline < 0) line.Underline = static_cast<int32_t>(line.Text.size());
        } else if (Text[i] == '&') {
            // A lone "&" at the very end has nothing to mark and is dropped.
            continue;
        }
        line.Text += Text[i];
    }
    return line;
}

// Longest start of Text (whole code points) that fits Width with Suffix
// after it; a binary search, as text grows wider with every character.
std::string FitStart(const TFont& Font, const std::string& Text, const std::string& Suffix, int32_t Width) {
    const auto starts = CodePointStarts(Text);
    size_t low = 0, high = starts.size();  // starts[low] fits (or low is 0), starts[high] does not
    while (high - low > 1) {
        const size_t mid = low + (high - low) / 2;
        // With 6 pixels a character, "abcdef", "..." and width 40, the middle 3 fits at 36, then 5
        // and 4 fail at 48 and 42, which leaves "abc". If nothing fits, low stays 0 and the result
        // is empty.
        if (FontMetrics().TextWidth(Font, Text.substr(0, starts[mid]) + Suffix) <= Width) low = mid;
        else high = mid;
    }
    return Text.substr(0, starts[low]);
}

// Longest end of Text (whole code points) that fits Width with Prefix before it.
std::string FitEnd(const TFont& Font, const std::string& Text, const std::string& Prefix, int32_t Width) {
    const auto starts = CodePointStarts(Text);  // its last entry is the empty end
    auto fits = [&](size_t k) { return FontMetrics().TextWidth(Font, Prefix + Text.substr(starts[k])) <= Width; };
    // Settling the whole text first is what makes low = 0 a known misfit for the search. The empty
    // end is taken as fitting without a test.
    if (fits(0)) return Text;
    size_t low = 0, high = starts.size() - 1;  // the end from starts[low] is too wide, from starts[high] fits
    while (high - low > 1) {
        const size_t mid = low + (high - low) / 2;
        if (fits(mid)) high = mid;
        else low = mid;
    }
    return Text.substr(starts[high]);
}

void EndEllipsis(const TFont& Font, TLine& Line, int32_t Width) {
    if (FontMetrics().TextWidth(Font, Line.Text) <= Width) return;
    // When even three dots are too wide, fewer are used: two for a width of 15 at 6 pixels each.
    // With no room at all the line becomes empty.
    std::string dots = "...";
    while (!dots.empty() && FontMetrics().TextWidth(Font, dots) > Width) dots.pop_back();
    Line.Text = FitStart(Font, Line.Text, dots, Width) + dots;
    // The size without the dots is the length of the kept start. An underlined character beyond it
    // was cut off, and its mark must not land on a dot.
    if (Line.Underline >= static_cast<int32_t>(Line.Text.size() - dots.size())) Line.Underline = -1;
}

// Keeps the last component (from the last "/" or "\") and as much of the
// start as fits, "..." between them; a last component too long for Width
// keeps its end.
void PathEllipsis(const TFont& Font, TLine& Line, int32_t Width) {
    if (FontMetrics().TextWidth(Font, Line.Text) <= Width) return;
    const size_t cut = Line.Text.find_last_of("/\\");
    // The separator goes to the tail. At 6 pixels a character and width 100, "C:/docs/report.txt"
    // (108) splits into "C:/docs" and "/report.txt" and becomes "C:.../report.txt" (96).
    const std::string head = cut == std::string::npos ? std::string() : Line.Text.substr(0, cut);
    std::string tail = cut == std::string::npos ? Line.Text : Line.Text.substr(cut);
    const std::string suffix = "..." + tail;
    if (FontMetrics().TextWidth(Font, suffix) <= Width) {
        const std::string start = FitStart(Font, head, suffix, Width);
        // The mark survives only in the kept start, as the offsets after it have moved.
        if (Line.Underline >= static_cast<int32_t>(start.size())) Line.Underline = -1;
        Line.Text = start + suffix;
        return;
    }
    Line.Text = "..." + FitEnd(Font, tail, "...", Width);
    Line.Underline = -1;
}

// Splits text into lines and shortens them to Rect's width where the flags ask for it. There is at
// least one line, even for empty text, and a final line break adds an empty one. DrawText takes
// its height from this count.
std::vector<TLine> LayOut(const TFont& Font, const std::string& Text, const TRect& Rect, uint32_t Flags) {
    TLine all = (Flags & DT_NOPREFIX) ? TLine{Text, -1} : StripPrefixes(Text);
    std::vector<TLine> lines;
    // Cuts one line out and gives it the underline only if the marked character lies in it,
    // counted from the line's start.
    auto add = [&](size_t From, size_t To) {
        TLine line{all.Text.substr(From, To - From), -1};
        if (all.Underline >= static_cast<int32_t>(From) && all.Underline < static_cast<int32_t>(To))
            line.Underline = all.Underline - static_cast<int32_t>(From);
        lines.push_back(std::move(line));
    };
    const int32_t width = Rect.Right - Rect.Left;
    const std::string& s = all.Text;
    // Line breaks are not looked for here and stay in the text.
    if (Flags & DT_SINGLELINE) {
        add(0, s.size());
    } else {
        size_t start = 0;
        while (true) {
            size_t end = s.find_first_of("\r\n", start);
            const size_t stop = end == std::string::npos ? s.size() : end;
            if (!(Flags & DT_WORDBREAK)) {
                add(start, stop);
            } else {
                // Greedy breaks at spaces; a word wider than the line stays whole.
                size_t lineStart = start;
                while (true) {
                    // lastFit is the end of the last word that fits, pos the start of the next
                    // one. At 6 pixels a character and width 30, "ab cd ef" keeps "ab cd" (30),
                    // finds the whole too wide (48), and starts the next line at "ef".
                    size_t lastFit = lineStart, pos = lineStart;
                    bool broke = false;
                    while (pos < stop) {
                        size_t wordEnd = s.find(' ', pos);
                        if (wordEnd == std::string::npos || wordEnd > stop) wordEnd = stop;
                        const std::string candidate = s.substr(lineStart, wordEnd - lineStart);
                        // The first word is taken without measuring. That gives each line some
                        // text and makes sure the loop moves on.
                        if (lastFit > lineStart && FontMetrics().TextWidth(Font, candidate) > width) {
                            broke = true;
                            break;
                        }
                        lastFit = wordEnd;
                        pos = wordEnd;
                        while (pos < stop && s[pos] == ' ') ++pos;
                        if (pos == stop) lastFit = stop;
                    }
                    if (!broke) {
                        add(lineStart, stop);
                        break;
                    }
                    // Spaces around a break belong to neither line; left in, they would shift
                    // centred or right-aligned text.
                    size_t trimmed = lastFit;
                    while (trimmed > lineStart && s[trimmed - 1] == ' ') --trimmed;
                    add(lineStart, trimmed);
                    lineStart = lastFit;
                    while (lineStart < stop && s[lineStart] == ' ') ++lineStart;
                }
            }
            if (end == std::string::npos) break;
            // "\r\n" is one break; a lone "\r" or "\n" is one too.
            if (s[end] == '\r' && end + 1 < s.size() && s[end + 1] == '\n') ++end;
            start = end + 1;
        }
    }
    // Shortens each line by itself, after breaking. With both flags set the path form is used.
    for (TLine& line : lines) {
        if (Flags & DT_PATH_ELLIPSIS) PathEllipsis(Font, line, width);
        else if (Flags & DT_END_ELLIPSIS) EndEllipsis(Font, line, width);
    }
    return lines;
}

// Glyphs of one line with the canvas clip (and ClipTo when given), through
// a 32-bit copy of the line's box so that every surface format takes text.
void RasteriseLine(const TCanvasData& D, const TFont& Font, TColor Color, const TLine& Line, const QRect& Box,
                   const QRect* ClipTo, bool RightToLeft) {
    // Box and ClipTo are in surface coordinates. Working out the visible part first keeps the
    // scratch image small and skips lines that are out of sight.
    QRegion region = Drawable(D).intersected(Box);
    if (ClipTo) region = region.intersected(*ClipTo);
    if (region.isEmpty()) return;
    const QRect area = region.boundingRect();
    QImage scratch(area.size(), QImage::Format_ARGB32);
    // The scratch image starts with what is on the surface, so pixels without a glyph go back with
    // their old colour.
    for (int y = 0; y < area.height(); ++y)
        for (int x = 0; x < area.width(); ++x)
            WritePixel(scratch, x, y, ReadPixel(*D.Image, area.left() + x, area.top() + y));
    {
        // The block ends the painter before scratch is read below.
        QPainter painter(&scratch);
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setRenderHint(QPainter::TextAntialiasing, false);
        painter.setFont(ToQFont(Font));
        const uint32_t rgb = ColorToRGB(Color);
        painter.setPen(QColor(GetRValue(rgb), GetGValue(rgb), GetBValue(rgb)));
        painter.setLayoutDirection(RightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
        // Where the line's box starts within scratch; negative when its left or top part is
        // clipped away.
        const QPoint at = Box.topLeft() - area.topLeft();
        const QString text = QString::fromUtf8(Line.Text.data(), static_cast<int>(Line.Text.size()));
        // QPainter wants the baseline, which lies one ascent below the top of the box.
        painter.drawText(at.x(), at.y() + FontMetrics().Ascent(Font), text);
        if (Line.Underline >= 0) {
            // Finds the length in bytes of the marked character, so that a multi-byte one is
            // measured whole for its underline.
            const auto starts = CodePointStarts(Line.Text.substr(Line.Underline));
            const std::string ch = Line.Text.substr(Line.Underline, starts.size() > 1 ? starts[1] : 0);
            const int x = at.x() + FontMetrics().TextWidth(Font, Line.Text.substr(0, Line.Underline));
            const int y = at.y() + FontMetrics().Ascent(Font) + 1;
            painter.drawLine(x, y, x + FontMetrics().TextWidth(Font, ch) - 1, y);
        }
    }
    // Writes back the pieces of the region, not its bounding box; otherwise holes in the clip
    // would be written over.
    for (const QRect& r : region)
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                WritePixel(*D.Image, x, y, ReadPixel(scratch, x - area.left(), y - area.top()) | 0xFF000000u);
}

// Box is in the caller's coordinates, ClipTo in surface coordinates. A solid brush fills the
// line's box first, even for an empty line or while recording.
void ShowLine(TCanvas& Canvas, TCanvasData& D, const TLine& Line, const TRect& Box, uint32_t Flags,
              const QRect* ClipTo) {
    const QRect box = ToQRect(Box).translated(D.Org);
    if (Canvas.Brush.Style == bsSolid) {
        QRect fill = box;
        if (ClipTo) fill = fill.intersected(*ClipTo);
        FillSurface(D, fill, Opaque(Canvas.Brush.Color));
    }
    if (Line.Text.empty()) return;
    // Takes its own reference to the recorder, so it lives on during the call even if the slot
    // changes. The box is recorded without the origin.
    if (auto recorder = RecorderSlot()) {
        recorder->Calls.push_back({Line.Text, Box, Flags, Canvas.Font, Canvas.Font.Color, Line.Underline});
        return;
    }
    RasteriseLine(D, Canvas.Font, Canvas.Font.Color, Line, box, ClipTo, Flags & DT_RTLREADING);
}

}  // namespace

int32_t TCanvas::TextWidth(const std::string& Text) const { return FontMetrics().TextWidth(Font, Text); }

// The height of one line whatever the text holds; line breaks in it don't count.
int32_t TCanvas::TextHeight(const std::string&) const { return FontMetrics().LineHeight(Font); }

TSize TCanvas::TextExtent(const std::string& Text) const { return {TextWidth(Text), TextHeight(Text)}; }

// Moves the position to the end of the text even without a surface, so pieces written one after
// another line up. No "&" is treated as a prefix here.
void TCanvas::TextOut(int32_t X, int32_t Y, const std::string& Text) {
    const int32_t w = TextWidth(Text);
    if (HasSurface()) ShowLine(*this, *FData, {Text, -1}, {X, Y, X + w, Y + TextHeight(Text)}, DT_NOPREFIX | DT_SINGLELINE, nullptr);
    MoveTo(X + w, Y);
}

// Returns the height of all lines, drawn or not. Only with DT_CALCRECT is Rect changed.
int32_t TCanvas::DrawText(const std::string& Text, TRect& Rect, uint32_t Flags) {
    const std::vector<TLine> lines = LayOut(Font, Text, Rect, Flags);
    const int32_t lineHeight = FontMetrics().LineHeight(Font);
    const int32_t height = lineHeight * static_cast<int32_t>(lines.size());
    if (Flags & DT_CALCRECT) {
        // Measures without drawing. Left and top stay, the right edge follows the widest line, and
        // with DT_WORDBREAK the width passed in has already decided the breaks.
        int32_t width = 0;
        for (const TLine& line : lines) width = std::max(width, FontMetrics().TextWidth(Font, line.Text));
        Rect.Right = Rect.Left + width;
        Rect.Bottom = Rect.Top + height;
        return height;
    }
    if (!HasSurface()) return height;
    int32_t y = Rect.Top;
    // Vertical alignment applies to single lines only; several lines start at the top.
    if (Flags & DT_SINGLELINE) {
        if (Flags & DT_BOTTOM) y = Rect.Bottom - lineHeight;
        else if (Flags & DT_VCENTER) y = FloorDiv2(Rect.Top + Rect.Bottom - lineHeight);
    }
    // Each line is cut to Rect, besides the canvas's own clip.
    const QRect clipTo = ToQRect(Rect).translated(FData->Org);
    for (const TLine& line : lines) {
        const int32_t w = FontMetrics().TextWidth(Font, line.Text);
        // Centring text wider than Rect starts left of it: 15 pixels in 0 to 10 give FloorDiv2(-5)
        // = -3.
        int32_t x = Rect.Left;
        if (Flags & DT_CENTER) x = FloorDiv2(Rect.Left + Rect.Right - w);
        else if (Flags & DT_RIGHT) x = Rect.Right - w;
        ShowLine(*this, *FData, line, {x, y, x + w, y + lineHeight}, Flags, &clipTo);
        y += lineHeight;
    }
    return height;
}

// ---- system elements --------------------------------------------------------

namespace {

// One ring of a 3-D edge: top and left in Light, bottom and right in Dark.
void Ring(TCanvasData& D, QRect& R, uint32_t Sides, uint32_t Light, uint32_t Dark) {
    // The dark sides are drawn last and so own the two corners they share with the light ones. R
    // then shrinks on the drawn sides only, ready for the next ring inside.
    if (R.isEmpty()) return;
    if (Sides & BF_TOP) FillSurface(D, QRect(R.left(), R.top(), R.width(), 1), Light);
    if (Sides & BF_LEFT) FillSurface(D, QRect(R.left(), R.top(), 1, R.height()), Light);
    if (Sides & BF_BOTTOM) FillSurface(D, QRect(R.left(), R.bottom(), R.width(), 1), Dark);
    if (Sides & BF_RIGHT) FillSurface(D, QRect(R.right(), R.top(), 1, R.height()), Dark);
    R.adjust(Sides & BF_LEFT ? 1 : 0, Sides & BF_TOP ? 1 : 0, Sides & BF_RIGHT ? -1 : 0, Sides & BF_BOTTOM ? -1 : 0);
}

}  // namespace

// Draws the outer ring, then the inner one, then the middle, with r shrinking on the way. With
// BF_ADJUST Rect becomes what is left: EDGE_SUNKEN with BF_RECT turns {0, 0, 100, 20} into {2, 2,
// 98, 18}.
bool DrawEdge(TCanvas* Canvas, TRect& Rect, uint32_t Edge, uint32_t Flags) {
    if (!Canvas) return false;
    TCanvasData& d = TCanvasAccess::Data(*Canvas);
    QRect r = ToQRect(Rect).translated(d.Org);
    const uint32_t outer = Edge & (BDR_RAISEDOUTER | BDR_SUNKENOUTER);
    const uint32_t inner = Edge & (BDR_RAISEDINNER | BDR_SUNKENINNER);
    // BF_MONO goes before BF_FLAT, and both use one colour for all sides. Otherwise sunken edges
    // have their dark colours at the top left, raised ones at the bottom right.
    auto colours = [&](bool Outer, bool Raised, uint32_t& Light, uint32_t& Dark) {
        if (Flags & BF_MONO) {
            Light = Dark = Opaque(Outer ? clWindowFrame : clWindow);
        } else if (Flags & BF_FLAT) {
            Light = Dark = Opaque(Outer ? clBtnShadow : clBtnFace);
        } else if (Outer) {
            Light = Opaque(Raised ? cl3DLight : clBtnShadow);
            Dark = Opaque(Raised ? cl3DDkShadow : clBtnHighlight);
        } else {
            Light = Opaque(Raised ? clBtnHighlight : cl3DDkShadow);
            Dark = Opaque(Raised ? clBtnShadow : cl3DLight);
        }
    };
    // Without a surface the rings are not drawn but r shrinks all the same, so a layout worked out
    // through BF_ADJUST comes out equal.
    const bool draw = Canvas->HasSurface();
    uint32_t light = 0, dark = 0;
    if (outer) {
        colours(true, outer & BDR_RAISEDOUTER, light, dark);
        if (draw) Ring(d, r, Flags & BF_RECT, light, dark);
        else r.adjust(Flags & BF_LEFT ? 1 : 0, Flags & BF_TOP ? 1 : 0, Flags & BF_RIGHT ? -1 : 0, Flags & BF_BOTTOM ? -1 : 0);
    }
    if (inner) {
        colours(false, inner & BDR_RAISEDINNER, light, dark);
        if (draw) Ring(d, r, Flags & BF_RECT, light, dark);
        else r.adjust(Flags & BF_LEFT ? 1 : 0, Flags & BF_TOP ? 1 : 0, Flags & BF_RIGHT ? -1 : 0, Flags & BF_BOTTOM ? -1 : 0);
    }
    if ((Flags & BF_MIDDLE) && draw) FillSurface(d, r, Opaque((Flags & BF_MONO) ? clWindow : clBtnFace));
    if (Flags & BF_ADJUST) {
        const QRect l = r.translated(-d.Org);
        Rect = {l.left(), l.top(), l.left() + l.width(), l.top() + l.height()};
    }
    return true;
}

// Knows the push button and the caption's close button and returns false for others. Without a
// surface a known kind still returns true.
bool DrawFrameControl(TCanvas* Canvas, const TRect& Rect, uint32_t Type, uint32_t State) {
    if (!Canvas) return false;
    // The low byte of State selects the kind of button; the flags such as DFCS_PUSHED are tested
    // apart from it.
    const bool pushButton = Type == DFC_BUTTON && (State & 0xFF) == DFCS_BUTTONPUSH;
    const bool close = Type == DFC_CAPTION && (State & 0xFF) == DFCS_CAPTIONCLOSE;
    if (!pushButton && !close) return false;
    if (!Canvas->HasSurface()) return true;
    TCanvasData& d = TCanvasAccess::Data(*Canvas);
    QRect r = ToQRect(Rect).translated(d.Org);
    const bool pushed = State & DFCS_PUSHED;
    // Raised: white and black outside, face colour and grey inside;
    // pushed: the same rings sunken.
    if (pushed) {
        Ring(d, r, BF_RECT, Opaque(cl3DDkShadow), Opaque(clBtnHighlight));
        Ring(d, r, BF_RECT, Opaque(clBtnShadow), Opaque(cl3DLight));
    } else {
        Ring(d, r, BF_RECT, Opaque(clBtnHighlight), Opaque(cl3DDkShadow));
        Ring(d, r, BF_RECT, Opaque(cl3DLight), Opaque(clBtnShadow));
    }
    FillSurface(d, r, Opaque(clBtnFace));
    if (!close) return true;
    // The cross: two diagonals two pixels thick in a square centred in the face.
    const int side = std::max(0, std::min(r.width(), r.height()) - 4) & ~1;
    // side is even: a face of 13 x 11 gives 11 - 4 = 7, cut to 6. In a face too small for a cross
    // the button stays blank.
    if (side < 2) return true;
    // A pushed button's cross moves one pixel right and down along with the sunken look.
    const int x0 = r.left() + (r.width() - side) / 2 + (pushed ? 1 : 0);
    const int y0 = r.top() + (r.height() - side) / 2 + (pushed ? 1 : 0);
    // Plots both diagonals row by row, two pixels wide. For side 6 that is 5 rows, the one from x0
    // to the right, the other from x0 + 4 to the left.
    auto cross = [&](int dx, int dy, uint32_t pixel) {
        for (int i = 0; i < side - 1; ++i) {
            for (int t = 0; t < 2; ++t) {
                const int x = x0 + i + t + dx;
                const int xm = x0 + side - 2 - i + t + dx;
                const int y = y0 + i + dy;
                if (Inside(d, x, y)) WritePixel(*d.Image, x, y, pixel);
                if (Inside(d, xm, y)) WritePixel(*d.Image, xm, y, pixel);
            }
        }
    };
    // The light cross goes first, one pixel lower right, and the grey one over it, which looks
    // engraved. The other order would cover the grey.
    if (State & DFCS_INACTIVE) {
        cross(1, 1, Opaque(clBtnHighlight));
        cross(0, 0, Opaque(clBtnShadow));
    } else {
        cross(0, 0, Opaque((State & DFCS_HOT) ? clHighlight : clBtnText));
    }
    return true;
}

// ---- painting controls ------------------------------------------------------

namespace qnui {

void TLayerWidget::PaintTo(TWinControl* Control, TCanvas& Canvas, bool Children) {
    // The origin moves and clips below have no matching undo in this function; that is left to
    // this object.
    const TSavedDC saved(Canvas);
    // The frame first; the rest paints in the client area.
    TWindowFrames::PaintFrame(Control, Canvas);
    const TRect client = Control->GetClientInWindow();
    // Clip before moving the origin: client is in window coordinates, which hold only until the
    // next line.
    Canvas.IntersectClipRect(client.Left, client.Top, client.Right, client.Bottom);
    Canvas.MoveWindowOrg(client.Left, client.Top);
    // BF_ADJUST shrinks face by the edge just drawn, so the colour and the control's painting
    // start inside it.
    TRect face{0, 0, client.Width(), client.Height()};
    if (Control->WindowFrame == wfClientEdge) DrawEdge(&Canvas, face, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
    else if (Control->WindowFrame == wfBorder) DrawEdge(&Canvas, face, BDR_OUTER, BF_RECT | BF_FLAT | BF_ADJUST);
    Canvas.IntersectClipRect(face.Left, face.Top, face.Right, face.Bottom);
    Canvas.MoveWindowOrg(face.Left, face.Top);
    FillSurface(TCanvasAccess::Data(Canvas), QRect(0, 0, face.Width(), face.Height()).translated(TCanvasAccess::Data(Canvas).Org),
                Opaque(Control->GetColor()));
    // A control's own canvas draws on this surface while it paints.
    auto paintWith = [&](TCanvas* Own, const std::function<void()>& Paint) {
        if (!Own) return Paint();
        // The control's own canvas may be attached elsewhere, so its whole state is set aside.
        // TBack puts it back in its destructor, and so also when Paint throws.
        TCanvasData previous = TCanvasAccess::Data(*Own);
        struct TBack {
            TCanvas* C;
            TCanvasData& P;
            ~TBack() { TCanvasAccess::Data(*C) = std::move(P); }
        } back{Own, previous};
        // Passes on surface, origin and clip, so (0, 0) on the control's canvas is the corner of
        // the area being painted.
        Own->DrawOn(Canvas);
        Paint();
    };
    auto* custom = dynamic_cast<TCustomControl*>(Control);
    paintWith(custom ? custom->GetCanvas() : nullptr, [&] { Control->PaintWindow(); });
    if (!Children) return;
    // Paints the visible children without a window of their own, in index order, so later ones
    // cover earlier ones. Other children are skipped.
    for (int32_t i = 0; i < Control->GetControlCount(); ++i) {
        auto* graphic = dynamic_cast<TGraphicControl*>(Control->GetControl(i));
        if (!graphic || !graphic->GetVisible()) continue;
        // Saved for each child, so that its origin and clip don't carry over to the next.
        const int32_t child = Canvas.SaveDC();
        Canvas.MoveWindowOrg(graphic->GetLeft(), graphic->GetTop());
        Canvas.IntersectClipRect(0, 0, graphic->GetWidth(), graphic->GetHeight());
        paintWith(graphic->GetCanvas(), [&] { graphic->Paint(); });
        Canvas.RestoreDC(child);
    }
}

void PaintSurface(TWinControl* Control, QImage& Surface) {
    // Beyond the control's bounds (a window the system made larger) the colour shows too.
    const uint32_t rgb = ColorToRGB(Control->GetColor());
    Surface.fill(QColor(GetRValue(rgb), GetGValue(rgb), GetBValue(rgb)));
    TCanvas canvas;
    // Attaches the image directly, with no bitmap in between; the canvas lasts only for this call.
    TCanvasAccess::Data(canvas).Image = &Surface;
    TLayerWidget::PaintTo(Control, canvas, true);
}

}  // namespace qnui

// Paints the parent's frame, background and own drawing onto a child's canvas, without the graphic
// children. For a child at (10, 5) an Offset of (-10, -5) shows the part that lies behind it.
void PaintParentTo(TControl* Control, TCanvas* Canvas, TPoint Offset) {
    TWinControl* parent = Control ? Control->GetParent() : nullptr;
    if (!parent || !Canvas) return;
    const int32_t saved = Canvas->SaveDC();
    // Offset places the parent's client area; its frame lies before it.
    const TRect client = parent->GetClientInWindow();
    // PaintTo adds the client's corner itself, so it is taken off here first. With Offset.X = -10
    // and client.Left = 2 the move is -12, and PaintTo brings it to -10.
    Canvas->MoveWindowOrg(Offset.X - client.Left, Offset.Y - client.Top);
    Canvas->IntersectClipRect(0, 0, parent->GetWidth(), parent->GetHeight());
    try {
        TLayerWidget::PaintTo(parent, *Canvas, false);
    } catch (...) {
        // The canvas belongs to the caller, so its origin and clip are restored before the error
        // is passed on.
        Canvas->RestoreDC(saved);
        throw;
    }
    Canvas->RestoreDC(saved);
}

// ---- control canvases -------------------------------------------------------

TGraphicControl::~TGraphicControl() = default;

// Made at first use and without a surface; until PaintTo lends it one, drawing on it has no
// effect.
TCanvas* TGraphicControl::GetCanvas() {
    if (!FCanvas) FCanvas = std::make_unique<TCanvas>();
    return FCanvas.get();
}

TCustomControl::~TCustomControl() = default;

// PaintTo asks for this canvas before each PaintWindow, so one object serves all paints and keeps
// its pen, brush and font in between.
TCanvas* TCustomControl::GetCanvas() {
    if (!FCanvas) FCanvas = std::make_unique<TCanvas>();
    return FCanvas.get();
}
