// Picture classes over libjpeg-turbo, libtiff and Qt's image readers, and the
// picture format registry.
#include "ui/GraphicFormats.h"

#include <QBuffer>
#include <QByteArray>
#include <QIODevice>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>

extern "C" {
#include <jerror.h>
#include <jpeglib.h>
#include <tiffio.h>
}

namespace {

// The cast to unsigned char is needed because tolower is undefined for negative values, which a
// plain char above 127 may have.
std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Reads up to Count bytes; fewer only at the stream's end.
int64_t ReadSome(TStream64& Stream, void* Buffer, int64_t Count) {
    int64_t done = 0;
    while (done < Count) {
        // Read64 may deliver less than asked before the end, so the loop goes on until Count is
        // reached or a read gives nothing.
        const int64_t n = Stream.Read64(static_cast<uint8_t*>(Buffer) + done, Count - done);
        if (n <= 0) break;
        done += n;
    }
    return done;
}

// A picture of Width x Height pixels, opaque grey, for decoders to fill.
QImage NewPicture(int32_t Width, int32_t Height) {
    QImage image(Width, Height, QImage::Format_ARGB32);
    // QImage reports a failed allocation by being null, not by throwing.
    if (image.isNull()) throw EInvalidGraphic("Out of memory for a picture of " + std::to_string(Width) + " x " +
                                              std::to_string(Height) + " pixels");
    // Rows that a decoder never reaches stay this grey in a partial picture.
    image.fill(0xFF808080u);
    return image;
}

}  // namespace

// ---- TGraphic --------------------------------------------------------------

TGraphic::TGraphic() = default;
TGraphic::~TGraphic() = default;

// Raises EInvalidGraphic unless both sides are positive and within the limits. The sides are
// compared before the product is formed, so Width * Height * 4 is computed for bounded sides
// alone. The 4 is the bytes of a pixel: 1000 x 500 counts as 2,000,000 bytes.
void TGraphic::CheckPictureSize(int64_t Width, int64_t Height) {
    if (Width <= 0 || Height <= 0)
        throw EInvalidGraphic("Invalid picture size: " + std::to_string(Width) + " x " + std::to_string(Height));
    if (Width > MaxPictureSide || Height > MaxPictureSide || Width * Height * 4 > MaxPictureBytes)
        throw EInvalidGraphic("Picture too large: " + std::to_string(Width) + " x " + std::to_string(Height) +
                              " pixels");
}

// Collects messages, one per line. The length is tested before appending, so the text can pass
// 4096 characters by the last message added.
void TGraphic::AddErrorText(const std::string& Text) {
    // Damaged data can warn on every row: the first few lines tell enough.
    if (FErrorText.size() > 4096) return;
    if (!FErrorText.empty()) FErrorText += '\n';
    FErrorText += Text;
}

void TGraphic::Draw(TCanvas& Canvas, const TRect& Rect) {
    // GetBitmap may have to decode first, as TJPEGImage's does, and so can raise from within a
    // drawing call.
    const TBitmap& bitmap = GetBitmap();
    if (bitmap.Empty()) return;
    Canvas.StretchDraw(Rect, &bitmap);
}

// ---- registry --------------------------------------------------------------

namespace {

// The formats in the order of their first registration. Lock must be held for every access to
// Formats.
struct TRegistry {
    std::mutex Lock;
    std::vector<TFileFormat> Formats;
};

// The local static is built on the first call, which C++ makes thread-safe, so registration does
// not depend on the order in which globals are initialised.
TRegistry& Registry() {
    static TRegistry registry;
    return registry;
}

}  // namespace

// Extensions are kept in lower case and are unique: registering "JPG" after "jpg" replaces the
// entry's description and class but keeps its place. Class is stored as a pointer, so the
// descriptor has to live as long as the registry.
void RegisterFileFormat(const std::string& Extension, const std::string& Description, const TGraphicClass* Class) {
    TRegistry& r = Registry();
    std::lock_guard<std::mutex> hold(r.Lock);
    const std::string ext = Lower(Extension);
    for (TFileFormat& f : r.Formats)
        if (f.Extension == ext) {
            f.Description = Description;
            f.Class = Class;
            return;
        }
    r.Formats.push_back({ext, Description, Class});
}

// Ignores case but strips no dot: with "jpg" registered, "JPG" is found and ".jpg" is not. Answers
// nullptr for an unknown extension.
const TGraphicClass* GraphicClassFromExtension(const std::string& Ext) {
    TRegistry& r = Registry();
    std::lock_guard<std::mutex> hold(r.Lock);
    const std::string ext = Lower(Ext);
    for (const TFileFormat& f : r.Formats)
        if (f.Extension == ext) return f.Class;
    return nullptr;
}

// Returns a copy made under the lock, so callers can walk it without holding the lock while others
// register.
std::vector<TFileFormat> RegisteredFileFormats() {
    TRegistry& r = Registry();
    std::lock_guard<std::mutex> hold(r.Lock);
    return r.Formats;
}

// Guesses the class from the first 64 bytes, or fewer in a short stream, counted from the current
// position. The stream is put back there whether or not a class is found; an empty rest gives
// nullptr.
const TGraphicClass* GraphicClassFromContent(TStream64& Stream) {
    const int64_t at = Stream.Seek64(0, soFromCurrent);
    uint8_t head[64];
    const int64_t n = ReadSome(Stream, head, sizeof head);
    Stream.Seek64(at, soFromBeginning);
    if (n <= 0) return nullptr;
    std::vector<const TGraphicClass*> classes;
    // Several extensions can share one descriptor, as "jpg" and "jpeg" do, so classes are gathered
    // once each by address.
    for (const TFileFormat& f : RegisteredFileFormats())
        if (f.Class->Recognise && std::find(classes.begin(), classes.end(), f.Class) == classes.end())
            classes.push_back(f.Class);
    // Classes with a signature of their own first, then those recognised
    // by a plausible header only.
    for (int pass = 0; pass < 2; ++pass)
        for (const TGraphicClass* c : classes) {
            // Formats without a signature are accepted on a plausible header, so they could claim
            // another format's data. They wait for the second pass, wherever they stand in the
            // registry.
            const bool weak = std::strcmp(c->Name, "tga") == 0 || std::strcmp(c->Name, "wbmp") == 0;
            if (weak != (pass == 1)) continue;
            const bool found = c->Recognise(head, static_cast<size_t>(n), Stream);
            // A recogniser may read from the stream itself, as QtCanRead does. Seeking back before
            // looking at the result restores the position for the next candidate and for the
            // caller.
            Stream.Seek64(at, soFromBeginning);
            if (found) return c;
        }
    return nullptr;
}

// ---- JPEG ------------------------------------------------------------------

namespace {

constexpr size_t JpegBufferSize = 64 * 1024;
constexpr int MaxJpegScans = 1000;

// Everything the decoding function and libjpeg's callbacks share. It lives
// outside the function that calls setjmp, so that a longjmp skips no
// destructor.
struct TJpegJob {
    jpeg_decompress_struct Info;
    jpeg_error_mgr Errors;
    jpeg_source_mgr Source;
    jpeg_progress_mgr Progress;
    // Set by setjmp in RunJpeg. The callbacks may jump to it only while RunJpeg is still on the
    // stack.
    jmp_buf Escape;
    TStream64* Stream = nullptr;
    uint8_t* Buffer = nullptr;
    // A C++ exception must not pass through libjpeg's C frames. JpegFillInput parks it here and
    // JpegPass rethrows it once the library has been left.
    std::exception_ptr ReadFailure;
    TGraphic* Owner = nullptr;
    void (*Warn)(TGraphic*, const char*) = nullptr;
    char Message[JMSG_LENGTH_MAX] = {};
    // True when Message already holds a text of this code's own, which JpegErrorExit must then not
    // overwrite.
    bool OwnMessage = false;
    // Decoding.
    bool HeaderOnly = true;
    // The output is 1/ScaleDenom of the full size.
    int ScaleDenom = 1;
    bool Fast = false;
    // The caller's image memory, not owned here. Output row n starts at Pixels + Stride * n.
    uint8_t* Pixels = nullptr;
    int64_t Stride = 0;
    // One scan line as libjpeg delivers it, up to four bytes per pixel; also the caller's memory.
    uint8_t* Row = nullptr;
    // Still valid after a failure, where it tells DIBNeeded whether a partial picture is worth
    // keeping.
    int32_t RowsDone = 0;
    // Header.
    int32_t Width = 0, Height = 0, Components = 0;
    bool Progressive = false;
    // The size the caller allocated for; RunJpeg refuses to decode to another one.
    int32_t OutWidth = 0, OutHeight = 0;
    bool Adobe = false;
    J_COLOR_SPACE Space = JCS_UNKNOWN;
    int64_t CheckedPixels = 0;
};

TJpegJob* JobOf(j_common_ptr Info) { return static_cast<TJpegJob*>(Info->client_data); }

// libjpeg requires that this handler does not return, so it formats the message and jumps back
// into RunJpeg.
void JpegErrorExit(j_common_ptr Info) {
    TJpegJob* job = JobOf(Info);
    if (!job->OwnMessage) (*Info->err->format_message)(Info, job->Message);
    longjmp(job->Escape, 1);
}

void JpegEmitMessage(j_common_ptr Info, int Level) {
    // Negative levels are warnings about damaged data, after which libjpeg carries on.
    if (Level >= 0) return;  // trace messages
    TJpegJob* job = JobOf(Info);
    char text[JMSG_LENGTH_MAX];
    (*Info->err->format_message)(Info, text);
    Info->err->num_warnings++;
    if (job->Warn) job->Warn(job->Owner, text);
}

// Nothing to prepare: the buffer starts out empty, so the first byte wanted calls JpegFillInput.
void JpegInitSource(j_decompress_ptr) {}

boolean JpegFillInput(j_decompress_ptr Info) {
    TJpegJob* job = JobOf(reinterpret_cast<j_common_ptr>(Info));
    int64_t n = 0;
    try {
        n = job->Stream->Read64(job->Buffer, JpegBufferSize);
    } catch (...) {
        // Kept instead of passed on; the jump follows after the handler has ended.
        job->ReadFailure = std::current_exception();
    }
    // Out of the handler first: a jump must not leave a caught exception.
    if (job->ReadFailure) longjmp(job->Escape, 1);
    if (n <= 0) {
        // The end of the data: an end-of-image marker lets libjpeg finish
        // with the rows it has (premature end, a warning).
        WARNMS(Info, JWRN_JPEG_EOF);
        job->Buffer[0] = 0xFF;
        job->Buffer[1] = JPEG_EOI;
        n = 2;
    }
    job->Source.next_input_byte = job->Buffer;
    job->Source.bytes_in_buffer = static_cast<size_t>(n);
    // TRUE means that data is there. FALSE would ask libjpeg to suspend, which RunJpeg is not
    // written for.
    return TRUE;
}

void JpegSkipInput(j_decompress_ptr Info, long Count) {
    TJpegJob* job = JobOf(reinterpret_cast<j_common_ptr>(Info));
    if (Count <= 0) return;
    // Skips may be longer than the buffer. With 1000 bytes left and a Count of 70000, 69000 remain
    // after the first round; a full refill of 65536 leaves 3464, which are skipped inside the next
    // refill.
    while (Count > static_cast<long>(job->Source.bytes_in_buffer)) {
        Count -= static_cast<long>(job->Source.bytes_in_buffer);
        (void)JpegFillInput(Info);
    }
    job->Source.next_input_byte += Count;
    job->Source.bytes_in_buffer -= static_cast<size_t>(Count);
}

void JpegTermSource(j_decompress_ptr) {}

// A file of very many scans takes time that grows with each one.
void JpegProgress(j_common_ptr Info) {
    j_decompress_ptr d = reinterpret_cast<j_decompress_ptr>(Info);
    // libjpeg calls this during its work, so the limit also holds in the long stretches where no
    // row comes out.
    if (d->input_scan_number > MaxJpegScans) {
        TJpegJob* job = JobOf(Info);
        std::snprintf(job->Message, sizeof job->Message, "Too many scans in the JPEG file (more than %d)",
                      MaxJpegScans);
        job->OwnMessage = true;
        longjmp(job->Escape, 1);
    }
}

uint8_t Clamp255(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// The one function that calls libjpeg. 0 on success, 1 after a fatal error
// (Message) or a read failure (ReadFailure). No object with a destructor
// lives in its frame.
int RunJpeg(TJpegJob* job) {
    j_decompress_ptr info = &job->Info;
    // Returns 0 when the jump target is set and 1 when a callback jumps back here. libjpeg's
    // memory is released on this path as well.
    if (setjmp(job->Escape)) {
        jpeg_destroy_decompress(info);
        return 1;
    }
    jpeg_create_decompress(info);
    // This and the settings below follow jpeg_create_decompress because it clears the struct and
    // sets up the memory manager that mem points to.
    info->client_data = job;
    info->mem->max_memory_to_use = MaxPictureBytes;
    info->src = &job->Source;
    info->progress = &job->Progress;
    // TRUE makes a file that holds tables but no image an error.
    jpeg_read_header(info, TRUE);
    job->Width = static_cast<int32_t>(info->image_width);
    job->Height = static_cast<int32_t>(info->image_height);
    job->Components = info->num_components;
    // Also true for a sequential file whose components come in separate scans, as that needs the
    // same full coefficient storage.
    job->Progressive = jpeg_has_multiple_scans(info);
    job->Adobe = info->saw_Adobe_marker;
    job->Space = info->jpeg_color_space;
    // The loading pass ends here. The header values were copied into the job before the struct is
    // destroyed.
    if (job->HeaderOnly) {
        jpeg_destroy_decompress(info);
        return 0;
    }
    info->scale_num = 1;
    info->scale_denom = static_cast<unsigned>(job->ScaleDenom);
    // Fast trades accuracy for time twice: in the inverse transform and in how the colour channels
    // are enlarged.
    info->dct_method = job->Fast ? JDCT_IFAST : JDCT_ISLOW;
    info->do_fancy_upsampling = job->Fast ? FALSE : TRUE;
    const bool cmyk = info->jpeg_color_space == JCS_CMYK || info->jpeg_color_space == JCS_YCCK;
    // libjpeg turns YCCK into CMYK but does not turn CMYK into RGB, so four channels are taken
    // here and converted in the row loop.
    info->out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_calc_output_dimensions(info);
    // Pixels and Row were sized from OutWidth and OutHeight. A different size, say from a stream
    // changed since its header was first read, would write outside them.
    if (static_cast<int64_t>(info->output_width) != job->OutWidth ||
        static_cast<int64_t>(info->output_height) != job->OutHeight) {
        std::snprintf(job->Message, sizeof job->Message, "Unexpected JPEG output size");
        job->OwnMessage = true;
        longjmp(job->Escape, 1);
    }
    jpeg_start_decompress(info);
    const int channels = info->output_components;
    while (info->output_scanline < info->output_height) {
        JSAMPROW row = job->Row;
        // One row per call. Anything but one row ends the loop.
        if (jpeg_read_scanlines(info, &row, 1) != 1) break;
        uint32_t* out = reinterpret_cast<uint32_t*>(job->Pixels + job->Stride * job->RowsDone);
        const uint8_t* in = job->Row;
        for (int32_t x = 0; x < job->OutWidth; ++x, in += channels) {
            uint8_t r, g, b;
            if (channels == 4) {
                // Adobe's files store CMYK inverted; others plainly.
                int c = in[0], m = in[1], y = in[2], k = in[3];
                // Brings both kinds to the inverted form, where 255 means no ink.
                if (!job->Adobe) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
                // Multiplies by the black channel and rounds: c = 255 with k = 255 gives 255, c =
                // 128 with k = 128 gives 64, and k = 0 gives 0 whatever c is.
                r = Clamp255((c * k + 127) / 255);
                g = Clamp255((m * k + 127) / 255);
                b = Clamp255((y * k + 127) / 255);
            } else if (channels == 3) {
                r = in[0], g = in[1], b = in[2];
            } else {
                r = g = b = in[0];
            }
            // JPEG has no transparency, so alpha is full: r 0x12, g 0x34, b 0x56 become
            // 0xFF123456.
            out[x] = 0xFF000000u | (uint32_t{r} << 16) | (uint32_t{g} << 8) | b;
        }
        // Counted after the row is complete, so a jump out of libjpeg never leaves a half-written
        // row counted.
        job->RowsDone++;
    }
    // Can still fail after the last row. RowsDone then covers the whole picture and DIBNeeded
    // keeps it.
    jpeg_finish_decompress(info);
    jpeg_destroy_decompress(info);
    return 0;
}

void JpegWarn(TGraphic* Owner, const char* Text) { Owner->AddErrorText(Text); }

// Prepares the job over Stream and runs libjpeg; rethrows a read failure,
// raises EInvalidGraphic for a fatal error.
void JpegPass(TJpegJob& job, TStream64& Stream, TGraphic* Owner) {
    // Owned here and not in RunJpeg, where a longjmp would skip the vector's destructor.
    std::vector<uint8_t> buffer(JpegBufferSize);
    job.Stream = &Stream;
    job.Buffer = buffer.data();
    job.Owner = Owner;
    job.Warn = JpegWarn;
    // Fills in libjpeg's default handlers, two of which are replaced next. The default error_exit
    // would end the process.
    job.Info.err = jpeg_std_error(&job.Errors);
    job.Errors.error_exit = JpegErrorExit;
    job.Errors.emit_message = JpegEmitMessage;
    // Set before RunJpeg creates the decompressor, so that an error raised during creation already
    // finds its job.
    job.Info.client_data = &job;
    job.Source.init_source = JpegInitSource;
    job.Source.fill_input_buffer = JpegFillInput;
    job.Source.skip_input_data = JpegSkipInput;
    job.Source.resync_to_restart = jpeg_resync_to_restart;
    job.Source.term_source = JpegTermSource;
    job.Source.bytes_in_buffer = 0;
    job.Source.next_input_byte = nullptr;
    job.Progress.progress_monitor = JpegProgress;
    if (RunJpeg(&job) != 0) {
        // Looked at first: after a read failure Message is empty, and the stream's own exception
        // tells more.
        if (job.ReadFailure) std::rethrow_exception(job.ReadFailure);
        throw EInvalidGraphic(job.Message);
    }
}

// The start-of-image marker, followed by the first byte of the next marker.
bool RecogniseJpeg(const uint8_t* h, size_t n, TStream64&) {
    return n >= 3 && h[0] == 0xFF && h[1] == 0xD8 && h[2] == 0xFF;
}

// The scale's value is a power of two: 0 gives 1, the full size, and 2 gives 4, a quarter of each
// side.
int ScaleDenom(TJPEGScale Scale) { return 1 << static_cast<int>(Scale); }

}  // namespace

const TGraphicClass TJPEGImage::Class = {"jpeg", [] { return std::unique_ptr<TGraphic>(new TJPEGImage); },
                                         RecogniseJpeg};

// Reads the header alone and remembers the stream; the pixels follow when DIBNeeded first needs
// them. The caller must therefore keep Stream alive and unchanged for as long as the picture may
// decode, which includes decoding again after a change of scale or performance.
void TJPEGImage::LoadFromStream(TStream64& Stream) {
    FBitmap.Image() = QImage();
    FErrorText.clear();
    FDecoded = false;
    // Stays null until the header has been read, so after a failed load DIBNeeded does nothing.
    FStream = nullptr;
    FImageWidth = FImageHeight = FComponents = 0;
    FStart = Stream.Seek64(0, soFromCurrent);
    auto job = std::make_unique<TJpegJob>();
    JpegPass(*job, Stream, this);
    FImageWidth = job->Width;
    FImageHeight = job->Height;
    FComponents = job->Components;
    FProgressive = job->Progressive;
    FStream = &Stream;
}

// Rounds up, as libjpeg does: 1001 pixels at 1/8 give (1001 + 7) / 8 = 126. Rounding down would
// make RunJpeg refuse the output size. The 64-bit sum cannot overflow.
int32_t TJPEGImage::GetWidth() const {
    const int d = ScaleDenom(FScale);
    return static_cast<int32_t>((int64_t{FImageWidth} + d - 1) / d);
}

int32_t TJPEGImage::GetHeight() const {
    const int d = ScaleDenom(FScale);
    return static_cast<int32_t>((int64_t{FImageHeight} + d - 1) / d);
}

// Marks the bitmap as out of date without decoding. The old pixels stay until the next GetBitmap
// or DIBNeeded.
void TJPEGImage::SetScale(TJPEGScale Value) {
    if (Value == FScale) return;
    FScale = Value;
    FDecoded = false;
}

void TJPEGImage::SetPerformance(TJPEGPerformance Value) {
    if (Value == FPerformance) return;
    FPerformance = Value;
    FDecoded = false;
}

const TBitmap& TJPEGImage::GetBitmap() {
    DIBNeeded();
    return FBitmap;
}

void TJPEGImage::DIBNeeded() {
    // Without a stream there is nothing to decode, and the bitmap stays as it is.
    if (FDecoded || !FStream) return;
    FDecoded = true;  // one try: a failed decoding keeps its partial picture
    const int32_t w = GetWidth(), h = GetHeight();
    // The scaled size is checked, so a picture too large at full size may still load at a smaller
    // scale.
    CheckPictureSize(w, h);
    if (FProgressive) {
        // A multi-scan file keeps every coefficient at full size, whatever
        // the output scale.
        const int64_t coefficients =
            (int64_t{FImageWidth} + 7) / 8 * 8 * ((int64_t{FImageHeight} + 7) / 8 * 8) * FComponents * 2;
        // Sides are rounded up to whole blocks of 8, and a coefficient takes two bytes. 1001 x 600
        // pixels with 3 components need 1008 * 600 * 3 * 2 = 3,628,800 bytes.
        if (coefficients > MaxPictureBytes)
            throw EInvalidGraphic("Progressive JPEG too large: " + std::to_string(FImageWidth) + " x " +
                                  std::to_string(FImageHeight) + " pixels");
    }
    QImage image = NewPicture(w, h);
    // Four bytes per pixel cover the widest case, CMYK.
    std::vector<uint8_t> row(static_cast<size_t>(w) * 4);
    auto job = std::make_unique<TJpegJob>();
    job->HeaderOnly = false;
    job->ScaleDenom = ScaleDenom(FScale);
    job->Fast = FPerformance == jpBestSpeed;
    job->Pixels = image.bits();
    job->Stride = image.bytesPerLine();
    job->Row = row.data();
    job->OutWidth = w;
    job->OutHeight = h;
    // The decoding pass parses the header again, so it has to begin where loading began.
    FStream->Seek64(FStart, soFromBeginning);
    // The second pass would repeat the header's warnings.
    FErrorText.clear();
    try {
        JpegPass(*job, *FStream, this);
    } catch (...) {
        // The rows decoded so far are kept, with grey below them, and the caller still gets the
        // exception.
        if (job->RowsDone > 0) FBitmap.Image() = image;
        throw;
    }
    FBitmap.Image() = image;
}

// ---- TIFF ------------------------------------------------------------------

namespace {

struct TTiffClient {
    TStream64* Stream;
    int64_t Start;
    // Counted from Start to the stream's end, not from the stream's beginning.
    int64_t Size;
    // Set by the callbacks, as exceptions must not pass through libtiff. LoadFromStream rethrows
    // it.
    std::exception_ptr ReadFailure;
    TGraphic* Owner;
};

tmsize_t TiffRead(thandle_t h, void* Buffer, tmsize_t Size) {
    auto* c = static_cast<TTiffClient*>(h);
    // Once a read has failed, later ones fail at once and the first exception is kept.
    if (c->ReadFailure) return -1;
    try {
        return static_cast<tmsize_t>(ReadSome(*c->Stream, Buffer, Size));
    } catch (...) {
        c->ReadFailure = std::current_exception();
        return -1;
    }
}

tmsize_t TiffWrite(thandle_t, void*, tmsize_t) { return -1; }

// Translates libtiff's positions, which count from the picture's start. With the picture at 1000
// in the stream, offset 8 from the beginning seeks to 1008. Offset arrives unsigned and is made
// signed, so that steps backwards work.
toff_t TiffSeek(thandle_t h, toff_t Offset, int Whence) {
    auto* c = static_cast<TTiffClient*>(h);
    int64_t target;
    const int64_t off = static_cast<int64_t>(Offset);
    if (Whence == SEEK_SET) target = off;
    else if (Whence == SEEK_END) target = c->Size + off;
    else target = c->Stream->Seek64(0, soFromCurrent) - c->Start + off;
    // A target before the picture's start is refused and never reaches the stream.
    if (target < 0) return static_cast<toff_t>(-1);
    try {
        if (c->Stream->Seek64(c->Start + target, soFromBeginning) < 0) return static_cast<toff_t>(-1);
    } catch (...) {
        c->ReadFailure = std::current_exception();
        return static_cast<toff_t>(-1);
    }
    return static_cast<toff_t>(target);
}

// The stream belongs to the caller, so closing the TIFF leaves it open.
int TiffClose(thandle_t) { return 0; }
toff_t TiffSize(thandle_t h) { return static_cast<toff_t>(static_cast<TTiffClient*>(h)->Size); }
// Answering 0 declines memory mapping, so the data comes through TiffRead.
int TiffMap(thandle_t, void**, toff_t*) { return 0; }
void TiffUnmap(thandle_t, void*, toff_t) {}

// libtiff's warnings and errors go to the picture's error text.
int TiffMessage(TIFF*, void* User, const char* Module, const char* Format, va_list Args) {
    char text[512];
    // A longer message is cut to 511 characters.
    std::vsnprintf(text, sizeof text, Format, Args);
    auto* c = static_cast<TTiffClient*>(User);
    c->Owner->AddErrorText(Module ? std::string(Module) + ": " + text : std::string(text));
    // Nonzero tells libtiff that the message is dealt with, so its global handlers are not called
    // as well.
    return 1;
}

bool RecogniseTiff(const uint8_t* h, size_t n, TStream64&) {
    if (n < 4) return false;
    // The letters give the byte order, so the 16-bit number after them, 42 or 43, has its bytes
    // the other way round in the second case.
    return (h[0] == 'I' && h[1] == 'I' && (h[2] == 42 || h[2] == 43) && h[3] == 0) ||
           (h[0] == 'M' && h[1] == 'M' && h[2] == 0 && (h[3] == 42 || h[3] == 43));
}

struct TTiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};
struct TTiffOptionsFree {
    void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};

}  // namespace

const TGraphicClass TTIFFGraphic::Class = {"tiff", [] { return std::unique_ptr<TGraphic>(new TTIFFGraphic); },
                                           RecogniseTiff};

void TTIFFGraphic::LoadFromStream(TStream64& Stream) {
    FBitmap.Image() = QImage();
    FErrorText.clear();
    TTiffClient client{&Stream, Stream.Seek64(0, soFromCurrent), 0, nullptr, this};
    // Seeking to the end is how the size is found; the next statement has to bring the stream
    // back.
    client.Size = std::max<int64_t>(0, Stream.Seek64(0, soFromEnd) - client.Start);
    Stream.Seek64(client.Start, soFromBeginning);
    std::unique_ptr<TIFFOpenOptions, TTiffOptionsFree> options(TIFFOpenOptionsAlloc());
    // Keeps a damaged length field from asking for more than the picture limit in one allocation.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), MaxPictureBytes);
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), TiffMessage, &client);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), TiffMessage, &client);
    // Mode "r" opens for reading and "m" turns memory mapping off.
    std::unique_ptr<TIFF, TTiffCloser> tif(TIFFClientOpenExt("picture", "rm", &client, TiffRead, TiffWrite, TiffSeek,
                                                             TiffClose, TiffSize, TiffMap, TiffUnmap,
                                                             options.get()));
    // Always throws, which the code after each call relies on. A read failure comes first, then
    // the messages libtiff has left in FErrorText, then the fallback.
    auto fail = [&](const char* fallback) {
        if (client.ReadFailure) std::rethrow_exception(client.ReadFailure);
        throw EInvalidGraphic(FErrorText.empty() ? std::string(fallback) : FErrorText);
    };
    if (!tif) fail("Not a TIFF file");
    uint32_t w = 0, h = 0;
    if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h))
        fail("TIFF file without picture size");
    // Done before the image is allocated and before the sizes are narrowed to int.
    CheckPictureSize(w, h);
    char message[1024] = {};
    // Asks beforehand whether libtiff can convert this kind of picture to RGBA; the reason for a
    // refusal comes back in message.
    if (!TIFFRGBAImageOK(tif.get(), message)) {
        AddErrorText(message);
        fail("Unsupported TIFF picture");
    }
    // libtiff's raster is R, G, B, A bytes, premultiplied: Qt's own format,
    // filled in place and converted in place.
    QImage image(static_cast<int>(w), static_cast<int>(h), QImage::Format_RGBA8888_Premultiplied);
    if (image.isNull()) throw EInvalidGraphic("Out of memory for the TIFF picture");
    image.fill(0xFF808080u);
    // The orientation puts the top row first, as QImage has it. The last argument, 0, lets libtiff
    // go on after an error, so a damaged file still yields what can be read.
    const int ok =
        TIFFReadRGBAImageOriented(tif.get(), w, h, reinterpret_cast<uint32_t*>(image.bits()), ORIENTATION_TOPLEFT, 0);
    // After a read failure no partial picture is kept; the bitmap stays empty.
    if (client.ReadFailure) std::rethrow_exception(client.ReadFailure);
    image.convertTo(QImage::Format_ARGB32);
    FBitmap.Image() = image;
    // Thrown after the bitmap is stored, so the readable part of a damaged picture remains
    // available.
    if (!ok) throw EInvalidGraphic(FErrorText.empty() ? std::string("Damaged TIFF picture") : FErrorText);
}

// ---- Qt's readers ----------------------------------------------------------

namespace {

// A random-access device over a stream from its position on. A read failure
// is kept and passed on after the reader returns.
class TStreamDevice : public QIODevice {
public:
    // Device position 0 is the stream's position at this moment. The end is found by seeking, and
    // the stream is put back before the device opens.
    explicit TStreamDevice(TStream64& Stream) : FStream(Stream), FStart(Stream.Seek64(0, soFromCurrent)) {
        FSize = std::max<int64_t>(0, Stream.Seek64(0, soFromEnd) - FStart);
        Stream.Seek64(FStart, soFromBeginning);
        open(QIODevice::ReadOnly);
    }
    bool isSequential() const override { return false; }
    qint64 size() const override { return FSize; }
    // Hands out no byte past Size (never more than the stream holds).
    void Limit(qint64 Size) { FSize = std::clamp<qint64>(Size, 0, FSize); }
    // Reads Count bytes at At without moving the device; false when they are not all there.
    bool Peek(qint64 At, uint8_t* Data, qint64 Count) {
        // Written as a subtraction so that a huge Count cannot overflow At + Count.
        if (At < 0 || Count > FSize - At) return false;
        const qint64 keep = pos();
        const bool ok = seek(At) && read(reinterpret_cast<char*>(Data), Count) == Count;
        seek(keep);
        return ok;
    }
    bool seek(qint64 Pos) override {
        if (Pos < 0 || Pos > FSize) return false;
        // Moves the device's own position alone. The stream itself is moved in readData.
        QIODevice::seek(Pos);
        return true;
    }
    std::exception_ptr ReadFailure;

protected:
    qint64 readData(char* Data, qint64 Max) override {
        if (ReadFailure) return -1;
        const qint64 at = pos();
        // Stops at FSize, which Limit may have lowered, so the reader sees an ordinary end of file
        // there.
        const qint64 n = std::min<qint64>(Max, FSize - at);
        if (n <= 0) return 0;
        try {
            // Positions the stream for every read, so it does not matter where something else left
            // it in between.
            FStream.Seek64(FStart + at, soFromBeginning);
            return ReadSome(FStream, Data, n);
        } catch (...) {
            // The reader sees a plain read error. Whoever owns the device has to look at
            // ReadFailure afterwards.
            ReadFailure = std::current_exception();
            return -1;
        }
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    TStream64& FStream;
    int64_t FStart, FSize = 0;
};

// Pictures stay in the orientation they are stored in, whatever their metadata says.
void PrepareReader(QImageReader& Reader) { Reader.setAutoTransform(false); }

// The PNG decoder allocates an ancillary chunk's whole declared length before
// it reads the chunk, so a few damaged length bytes in a recovered picture can
// ask for gigabytes. A chunk that claims more bytes than the file still holds
// is cut off with everything after it: the decoder then sees a file that ends
// there. Image data running past the end is left alone, as it is read as it
// comes and a truncated picture still shows what it has.
void LimitPngChunks(TStreamDevice& Device) {
    const qint64 size = Device.size();
    uint8_t head[8];
    // The chunks begin after the 8 bytes of the signature.
    qint64 at = 8;
    while (Device.Peek(at, head, 8)) {
        const uint32_t length = uint32_t(head[0]) << 24 | uint32_t(head[1]) << 16 | uint32_t(head[2]) << 8 | head[3];
        const bool data = std::memcmp(head + 4, "IDAT", 4) == 0;
        // The 12 are the length, type and checksum fields of 4 bytes each. With 1000 bytes in all,
        // a chunk at 900 that declares 500 needs 512 where 100 are left, so the device is cut at
        // 900. The 64-bit sum keeps a length near 4 GB from wrapping.
        if (qint64(length) + 12 > size - at) {
            if (!data) Device.Limit(at);
            return;
        }
        if (std::memcmp(head + 4, "IEND", 4) == 0) return;
        // Steps to the next chunk: from 8, a chunk of 13 bytes leads to 33.
        at += qint64(length) + 12;
    }
}

QImage AsPicture(QImage Image) {
    return Image.format() == QImage::Format_ARGB32 ? Image : Image.convertToFormat(QImage::Format_ARGB32);
}

bool Starts(const uint8_t* h, size_t n, const char* s) {
    const size_t k = std::strlen(s);
    return n >= k && std::memcmp(h, s, k) == 0;
}

bool IsSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A and B are the digits of the format's two variants. The blank after them keeps ordinary text
// such as "P1x" from matching.
bool RecogniseNetpbm(const uint8_t* h, size_t n, char A, char B) {
    return n >= 3 && h[0] == 'P' && (h[1] == A || h[1] == B) && IsSpace(h[2]);
}

// Qt's own check for formats without a signature.
bool QtCanRead(TStream64& Stream, const char* Format) {
    // The device leaves the stream wherever its reads ended; GraphicClassFromContent puts it back.
    TStreamDevice device(Stream);
    QImageReader reader(&device, Format);
    return reader.canRead();
}

// The name is a template argument, so each format gets a plain function without captures as its
// creator.
template <const char* Format>
std::unique_ptr<TGraphic> MakeQt() {
    return std::make_unique<TQtGraphic>(Format);
}

// Named arrays, because a string literal cannot be a template argument. They are also the class
// names that GraphicClassFromContent compares.
constexpr char FmtBmp[] = "bmp", FmtPng[] = "png", FmtIco[] = "ico", FmtPbm[] = "pbm", FmtPgm[] = "pgm",
               FmtPpm[] = "ppm", FmtXbm[] = "xbm", FmtXpm[] = "xpm", FmtWebp[] = "webp", FmtTga[] = "tga",
               FmtIcns[] = "icns", FmtWbmp[] = "wbmp";

const TGraphicClass BmpClass = {FmtBmp, MakeQt<FmtBmp>,
                                [](const uint8_t* h, size_t n, TStream64&) { return Starts(h, n, "BM"); }};
const TGraphicClass PngClass = {FmtPng, MakeQt<FmtPng>, [](const uint8_t* h, size_t n, TStream64&) {
                                    // The escape \x89 ends at the P, which is not a hexadecimal
                                    // digit.
                                    return Starts(h, n, "\x89PNG\r\n\x1a\n");
                                }};
const TGraphicClass IcoClass = {FmtIco, MakeQt<FmtIco>, [](const uint8_t* h, size_t n, TStream64&) {
                                    // The last two bytes are the number of images, which must not
                                    // be 0.
                                    return n >= 6 && h[0] == 0 && h[1] == 0 && h[2] == 1 && h[3] == 0 &&
                                           (h[4] | h[5]) != 0;
                                }};
const TGraphicClass PbmClass = {FmtPbm, MakeQt<FmtPbm>,
                                [](const uint8_t* h, size_t n, TStream64&) { return RecogniseNetpbm(h, n, '1', '4'); }};
const TGraphicClass PgmClass = {FmtPgm, MakeQt<FmtPgm>,
                                [](const uint8_t* h, size_t n, TStream64&) { return RecogniseNetpbm(h, n, '2', '5'); }};
const TGraphicClass PpmClass = {FmtPpm, MakeQt<FmtPpm>,
                                [](const uint8_t* h, size_t n, TStream64&) { return RecogniseNetpbm(h, n, '3', '6'); }};
const TGraphicClass XbmClass = {FmtXbm, MakeQt<FmtXbm>, [](const uint8_t* h, size_t n, TStream64&) {
                                    // The search covers just the bytes handed in, so a width line
                                    // that comes later, after a long comment for instance, is not
                                    // seen.
                                    return Starts(h, n, "#define ") &&
                                           std::string(reinterpret_cast<const char*>(h), n).find("_width") !=
                                               std::string::npos;
                                }};
const TGraphicClass XpmClass = {FmtXpm, MakeQt<FmtXpm>,
                                [](const uint8_t* h, size_t n, TStream64&) { return Starts(h, n, "/* XPM */"); }};
const TGraphicClass WebpClass = {FmtWebp, MakeQt<FmtWebp>, [](const uint8_t* h, size_t n, TStream64&) {
                                     // Bytes 4 to 7 hold the container's length and are skipped.
                                     return n >= 12 && Starts(h, n, "RIFF") && std::memcmp(h + 8, "WEBP", 4) == 0;
                                 }};
// No signature to compare, so Qt's reader is asked. The class is tried in the second pass, as is
// WbmpClass.
const TGraphicClass TgaClass = {FmtTga, MakeQt<FmtTga>,
                                [](const uint8_t*, size_t, TStream64& s) { return QtCanRead(s, FmtTga); }};
const TGraphicClass IcnsClass = {FmtIcns, MakeQt<FmtIcns>,
                                 [](const uint8_t* h, size_t n, TStream64&) { return Starts(h, n, "icns"); }};
const TGraphicClass WbmpClass = {FmtWbmp, MakeQt<FmtWbmp>,
                                 [](const uint8_t*, size_t, TStream64& s) { return QtCanRead(s, FmtWbmp); }};

}  // namespace

void TQtGraphic::LoadFromStream(TStream64& Stream) {
    FBitmap.Image() = QImage();
    FErrorText.clear();
    TStreamDevice device(Stream);
    // Has to come before the reader is made, which then sees the shortened file from its first
    // read on.
    if (std::strcmp(FFormat, FmtPng) == 0) LimitPngChunks(device);
    QImageReader reader(&device, FFormat);
    PrepareReader(reader);
    // The size from the header lets an oversized picture be refused before its pixels are decoded.
    // A format that cannot tell gives an invalid size and is checked after reading.
    const QSize size = reader.size();
    if (device.ReadFailure) std::rethrow_exception(device.ReadFailure);
    if (size.isValid()) CheckPictureSize(size.width(), size.height());
    QImage image;
    const bool ok = reader.read(&image);
    // The stream's exception goes ahead of Qt's text, which would merely report a bad picture.
    if (device.ReadFailure) std::rethrow_exception(device.ReadFailure);
    if (!ok || image.isNull()) {
        FErrorText = reader.errorString().toStdString();
        throw EInvalidGraphic(FErrorText);
    }
    CheckPictureSize(image.width(), image.height());
    // Asked before AsPicture, whose ARGB32 result has an alpha channel in every case.
    FTransparent = image.hasAlphaChannel();
    FBitmap.Image() = AsPicture(image);
}

// ---- GIF -------------------------------------------------------------------

namespace qnui {

// The GIF's bytes and a reader over them that goes forward frame by frame.
struct TGifReader {
    QByteArray Data;
    QBuffer Buffer;
    // Declared after Buffer, and so destroyed before the device it reads from.
    std::unique_ptr<QImageReader> Reader;
    // Goes back to the first frame by building a new reader, as a GIF is read forwards. The old
    // reader goes first because it points at Buffer, and Buffer must be closed before setBuffer.
    void Restart() {
        Reader.reset();
        Buffer.close();
        Buffer.setBuffer(&Data);
        Buffer.open(QIODevice::ReadOnly);
        Reader = std::make_unique<QImageReader>(&Buffer, "gif");
        PrepareReader(*Reader);
    }
};

}  // namespace qnui

namespace {

bool RecogniseGif(const uint8_t* h, size_t n, TStream64&) { return Starts(h, n, "GIF87a") || Starts(h, n, "GIF89a"); }

}  // namespace

const TGraphicClass TGIFImage::Class = {"gif", [] { return std::unique_ptr<TGraphic>(new TGIFImage); },
                                        RecogniseGif};

TGIFImage::TGIFImage() : TQtGraphic("gif") {}
// Defined here because FReader's deleter needs the full TGifReader.
TGIFImage::~TGIFImage() = default;

void TGIFImage::LoadFromStream(TStream64& Stream) {
    FReader.reset();
    FFrame.Image() = QImage();
    // -1 means that no frame has been read; for the count below it means not counted yet.
    FFrameIndex = -1;
    FFrameCount = -1;
    const int64_t start = Stream.Seek64(0, soFromCurrent);
    const int64_t size = std::max<int64_t>(0, Stream.Seek64(0, soFromEnd) - start);
    Stream.Seek64(start, soFromBeginning);
    // Decodes the first frame into FBitmap. If it raises, FReader stays empty.
    TQtGraphic::LoadFromStream(Stream);
    // The frames are read from a copy of the bytes: a GIF's compressed data
    // is never larger than the limit of its decoded pictures.
    if (size > MaxPictureBytes) return;
    auto reader = std::make_unique<qnui::TGifReader>();
    reader->Data.resize(static_cast<qsizetype>(size));
    Stream.Seek64(start, soFromBeginning);
    // Cut to what really arrived, should the stream end early.
    reader->Data.resize(static_cast<qsizetype>(ReadSome(Stream, reader->Data.data(), size)));
    reader->Restart();
    // Moving the pointer leaves the object at its address, so the buffer's pointer to Data and the
    // reader's to Buffer stay valid.
    FReader = std::move(reader);
}

void TGIFImage::Assign(const TGIFImage& Source) {
    if (&Source == this) return;
    if (Source.FReader) {
        const QByteArray& bytes = Source.FReader->Data;
        TMemoryStream64 copy(std::vector<uint8_t>(bytes.begin(), bytes.end()));
        // Loading makes its own copy of the bytes, so the local stream may go afterwards. The
        // frame position is not taken over: the copy starts before frame 0.
        LoadFromStream(copy);
        return;
    }
    // Without its bytes (none, or too many to keep) the picture is its one frame.
    FReader.reset();
    FFrame.Image() = QImage();
    FFrameIndex = -1;
    FFrameCount = -1;
    FBitmap.Assign(Source.FBitmap);
    FTransparent = Source.FTransparent;
    FErrorText = Source.FErrorText;
}

int32_t TGIFImage::GetFrameCount() {
    if (!FReader) return Empty() ? 0 : 1;
    if (FFrameCount < 0) {
        // A buffer and reader of its own, so that counting does not move FReader from its frame.
        QBuffer buffer(&FReader->Data);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "gif");
        // At least 1, since loading has already decoded a frame even when Qt cannot tell the
        // count. The result is kept until the next load or Assign.
        FFrameCount = std::max(1, reader.imageCount());
    }
    return FFrameCount;
}

// Makes frame Index current in FFrame and FFrameDelay, or raises EInvalidGraphic. Going forward
// reads on from the current frame, and asking for the current one again reads nothing.
void TGIFImage::Seek(int32_t Index) {
    if (Index < 0 || Index >= GetFrameCount()) throw EInvalidGraphic("GIF frame " + std::to_string(Index) + " out of range");
    if (!FReader) {
        FFrame.Image() = FBitmap.Image();
        FFrameIndex = 0;
        FFrameDelay = 0;
        return;
    }
    // Going back means starting over: from frame 5 to frame 2, frames 0, 1 and 2 are read again.
    if (Index < FFrameIndex) {
        FReader->Restart();
        FFrameIndex = -1;
    }
    while (FFrameIndex < Index) {
        QImage image;
        if (!FReader->Reader->read(&image) || image.isNull()) {
            const std::string text =
                "GIF frame " + std::to_string(FFrameIndex + 1) + ": " + FReader->Reader->errorString().toStdString();
            // Begins afresh, so a later call does not go on with a reader that has failed.
            FReader->Restart();
            FFrameIndex = -1;
            throw EInvalidGraphic(text);
        }
        FFrameIndex++;
        // Milliseconds; a negative answer from Qt becomes 0.
        FFrameDelay = std::max(0, FReader->Reader->nextImageDelay());
        // Frames passed on the way are decoded but not converted or kept.
        if (FFrameIndex == Index) FFrame.Image() = AsPicture(image);
    }
}

// The reference is to the one frame buffer, whose picture the next move to another frame replaces.
// Copy it to hold two frames at once.
const TBitmap& TGIFImage::GetFrame(int32_t Index) {
    Seek(Index);
    return FFrame;
}

// Moves to the frame like GetFrame, so asking for a delay also changes the picture that an earlier
// GetFrame reference shows.
int32_t TGIFImage::GetFrameDelay(int32_t Index) {
    Seek(Index);
    return FFrameDelay;
}

// ---- registration ----------------------------------------------------------

void RegisterPictureFormats() {
    // Qt's limit is one for the process: set here, before any thread reads.
    QImageReader::setAllocationLimit(static_cast<int>(MaxPictureBytes >> 20));
    // One descriptor serves all four extensions. The order of these calls is also the order in
    // which GraphicClassFromContent tries the classes within a pass.
    for (const char* ext : {"jpg", "jpeg", "jpe", "jfif"}) RegisterFileFormat(ext, "JPEG Image File", &TJPEGImage::Class);
    for (const char* ext : {"tif", "tiff"}) RegisterFileFormat(ext, "TIFF Image File", &TTIFFGraphic::Class);
    RegisterFileFormat("gif", "GIF Image File", &TGIFImage::Class);
    RegisterFileFormat("bmp", "Bitmaps", &BmpClass);
    RegisterFileFormat("dib", "Bitmaps", &BmpClass);
    RegisterFileFormat("png", "Portable Network Graphics", &PngClass);
    RegisterFileFormat("ico", "Icons", &IcoClass);
    RegisterFileFormat("pbm", "Portable Bitmap", &PbmClass);
    RegisterFileFormat("pgm", "Portable Graymap", &PgmClass);
    RegisterFileFormat("ppm", "Portable Pixmap", &PpmClass);
    RegisterFileFormat("xbm", "X Bitmap", &XbmClass);
    RegisterFileFormat("xpm", "X Pixmap", &XpmClass);
    RegisterFileFormat("webp", "WebP Image", &WebpClass);
    RegisterFileFormat("tga", "Truevision Targa", &TgaClass);
    RegisterFileFormat("icns", "Apple Icon Image", &IcnsClass);
    RegisterFileFormat("wbmp", "Wireless Bitmap", &WbmpClass);
}
