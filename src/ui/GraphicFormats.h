// Picture formats: pictures loaded from a 64-bit stream, the registry that
// finds a picture class by file extension or by the stream's first bytes,
// and the JPEG, TIFF, GIF and other picture classes over libjpeg-turbo,
// libtiff and Qt's image readers.
//
// Every decoded picture is refused as invalid data (EInvalidGraphic) when it
// is wider or taller than 16,384 pixels or needs more than 256 MiB, checked
// before its pixels are allocated. Read failures of the stream pass on as
// they are. The classes keep no global state besides the registry and may
// load and draw on any thread; the registry is filled once at start-up
// (RegisterPictureFormats) before other threads use it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/QnStreams64.h"
#include "ui/Graphics.h"

namespace qnui { struct TGifReader; }

constexpr int32_t MaxPictureSide = 16384;
constexpr int64_t MaxPictureBytes = int64_t{256} << 20;

// A picture: loaded from a stream, drawn onto a canvas. Its pixels are a
// pf32bit bitmap.
class TGraphic {
public:
    TGraphic();
    virtual ~TGraphic();
    TGraphic(const TGraphic&) = delete;
    TGraphic& operator=(const TGraphic&) = delete;

    // Reads the picture from the stream's position on.
    virtual void LoadFromStream(TStream64& Stream) = 0;
    virtual int32_t GetWidth() const { return FBitmap.GetWidth(); }
    virtual int32_t GetHeight() const { return FBitmap.GetHeight(); }
    bool Empty() const { return GetWidth() == 0 || GetHeight() == 0; }
    // The picture stretched over Rect; its alpha is laid over the canvas.
    void Draw(TCanvas& Canvas, const TRect& Rect);
    // Whether the picture has transparent pixels (an alpha channel).
    bool GetTransparent() const { return FTransparent; }
    void SetTransparent(bool Value) { FTransparent = Value; }
    // The decoded pixels (decoding them first where a class decodes late).
    virtual const TBitmap& GetBitmap() { return FBitmap; }
    // The decoder's warnings and errors of the last load, one a line.
    const std::string& GetErrorText() const { return FErrorText; }
    // For the decoders' message handlers: one more line of error text.
    void AddErrorText(const std::string& Text);

protected:
    // EInvalidGraphic for a picture size over the limits (or not positive).
    static void CheckPictureSize(int64_t Width, int64_t Height);
    TBitmap FBitmap{0, 0, pf32bit};
    std::string FErrorText;
    bool FTransparent = false;
};

// A picture class: its name and how to make one.
struct TGraphicClass {
    const char* Name;
    std::unique_ptr<TGraphic> (*Create)();
    // Whether the first bytes of a stream (up to 64) start a picture of the
    // class; null for classes found by extension only.
    bool (*Recognise)(const uint8_t* Head, size_t Size, TStream64& Stream);
};

// The registry. Extensions without the dot, compared case-insensitively; a
// second registration of an extension takes its place.
void RegisterFileFormat(const std::string& Extension, const std::string& Description, const TGraphicClass* Class);
const TGraphicClass* GraphicClassFromExtension(const std::string& Ext);
// The first class whose signature starts the stream at its position; the
// position is kept. Null when none.
const TGraphicClass* GraphicClassFromContent(TStream64& Stream);
struct TFileFormat {
    std::string Extension, Description;
    const TGraphicClass* Class;
};
std::vector<TFileFormat> RegisteredFileFormats();
// Registers every class of this unit (again: no change).
void RegisterPictureFormats();

// ---- JPEG -----------------------------------------------------------------

enum TJPEGScale { jsFullSize, jsHalf, jsQuarter, jsEighth };
enum TJPEGPerformance { jpBestQuality, jpBestSpeed };

// LoadFromStream reads the header only: width and height (at the scale) are
// known at once, and the pixels are decoded by DIBNeeded, GetBitmap or Draw,
// from the same stream, which must stay open until then. Damaged data that
// libjpeg can go on with leaves a warning in the error text; a fatal error
// raises EInvalidGraphic with libjpeg's message, the rows decoded until then
// kept in the picture.
class TJPEGImage : public TGraphic {
public:
    static const TGraphicClass Class;
    void LoadFromStream(TStream64& Stream) override;
    int32_t GetWidth() const override;
    int32_t GetHeight() const override;
    const TBitmap& GetBitmap() override;
    void DIBNeeded();

    TJPEGScale GetScale() const { return FScale; }
    void SetScale(TJPEGScale Value);
    TJPEGPerformance GetPerformance() const { return FPerformance; }
    void SetPerformance(TJPEGPerformance Value);
    bool GetGrayscale() const { return FComponents == 1; }
    bool GetProgressiveEncoding() const { return FProgressive; }

private:
    TStream64* FStream = nullptr;
    int64_t FStart = 0;
    int32_t FImageWidth = 0, FImageHeight = 0, FComponents = 0;
    bool FProgressive = false;
    bool FDecoded = false;
    TJPEGScale FScale = jsFullSize;
    TJPEGPerformance FPerformance = jpBestQuality;
};

// ---- TIFF -----------------------------------------------------------------

// The first directory as RGBA, read at once.
class TTIFFGraphic : public TGraphic {
public:
    static const TGraphicClass Class;
    void LoadFromStream(TStream64& Stream) override;
};

// ---- Qt's readers ---------------------------------------------------------

// One picture (the first) of a format Qt reads, decoded at once.
class TQtGraphic : public TGraphic {
public:
    explicit TQtGraphic(const char* Format) : FFormat(Format) {}
    void LoadFromStream(TStream64& Stream) override;

protected:
    const char* FFormat;
};

// A GIF: frame 0 as the picture, and every frame on demand, each composed on
// the full logical screen at (0, 0).
class TGIFImage : public TQtGraphic {
public:
    static const TGraphicClass Class;
    TGIFImage();
    ~TGIFImage() override;
    void LoadFromStream(TStream64& Stream) override;
    // Makes this picture a copy of Source (empty when Source is): its bytes
    // are read again, so frames and display times are this picture's own.
    void Assign(const TGIFImage& Source);
    int32_t GetFrameCount();
    // Frame Index (0 .. count - 1); EInvalidGraphic for damaged frames.
    const TBitmap& GetFrame(int32_t Index);
    // The display time of frame Index in milliseconds.
    int32_t GetFrameDelay(int32_t Index);

private:
    void Seek(int32_t Index);
    std::unique_ptr<qnui::TGifReader> FReader;
    TBitmap FFrame{0, 0, pf32bit};
    int32_t FFrameIndex = -1, FFrameDelay = 0, FFrameCount = -1;
};
