// The picture classes decode what ImageMagick writes to the same pixels as
// ImageMagick (and djpeg) read back, find their class by content and by
// extension, and end damaged or forged files with an error or a partial
// picture within bounded memory.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <zlib.h>

#include "engine/base/QnStreams64.h"
#include "ui/GraphicFormats.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The suite shares one directory and one source picture, and tests put their own files beside it.
// The odd size 37 x 29 is deliberate input for row code: 37 pixels of 24 bits take 111 bytes, not
// a multiple of four, and neither side is a multiple of the 8 or 16 pixels of a JPEG block or a
// TIFF tile.
class Pictures : public ::testing::Test {
protected:
    // Runs once, before the first test. The process id in the directory name keeps test runs at
    // the same time apart, and the fixed seed makes the plasma picture repeatable.
    static void SetUpTestSuite() {
        RegisterPictureFormats();
        Dir = fs::temp_directory_path() / ("qnpictures." + std::to_string(getpid()));
        fs::create_directories(Dir);
        Run("convert -seed 7 -size 37x29 plasma:fractal -depth 8 PNG24:" + Path("base.png"));
    }
    static void TearDownTestSuite() { fs::remove_all(Dir); }

    static std::string Path(const std::string& Name) { return (Dir / Name).string(); }
    // A failed ASSERT returns from this function only, so the calling test goes on after a failed
    // command. The return type has to stay void, because ASSERT macros need it.
    static void Run(const std::string& Command) {
        ASSERT_EQ(std::system(Command.c_str()), 0) << Command;
    }
    // A file that cannot be opened gives an empty vector and no failure here.
    static Bytes ReadAll(const std::string& Name) {
        std::ifstream in(Name, std::ios::binary);
        return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // What a command prints.
    static Bytes Output(const std::string& Command) {
        Bytes out;
        FILE* p = popen(Command.c_str(), "r");
        char buffer[65536];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.insert(out.end(), buffer, buffer + n);
        // The pipe has been read to its end by now. Closing it earlier could cut the command off
        // while it still writes and turn a good run into a failed status.
        EXPECT_EQ(pclose(p), 0) << Command;
        return out;
    }
    // R, G, B bytes of the picture's pixels.
    static Bytes RGBOf(const TBitmap& Bitmap) {
        Bytes out;
        for (int32_t y = 0; y < Bitmap.GetHeight(); ++y) {
            const uint8_t* row = Bitmap.ScanLine(y);
            for (int32_t x = 0; x < Bitmap.GetWidth(); ++x) {
                // A row holds four bytes a pixel in the order blue, green, red, alpha, so the
                // indexes run backwards to give the order of ImageMagick's rgb: output. The bitmap
                // must therefore have 32 bits a pixel.
                out.push_back(row[x * 4 + 2]);
                out.push_back(row[x * 4 + 1]);
                out.push_back(row[x * 4]);
            }
        }
        return out;
    }
    static int MaxDifference(const Bytes& A, const Bytes& B) {
        // Two bytes differ by 255 at most, so 1000 fails whatever tolerance the caller compares
        // with. A wrong picture size shows up in the same check as wrong pixels.
        if (A.size() != B.size()) return 1000;
        int d = 0;
        for (size_t i = 0; i < A.size(); ++i) d = std::max(d, std::abs(A[i] - B[i]));
        return d;
    }
    // Loading need not decode: a JPEG reads little more than its header here and decodes when the
    // bitmap is asked for. Keep the stream alive as long as the picture may still need it.
    static std::unique_ptr<TGraphic> Load(const TGraphicClass* Class, TStream64& Stream) {
        auto g = Class->Create();
        g->LoadFromStream(Stream);
        return g;
    }
    static inline fs::path Dir;
};

struct TCase {
    const char* Name;
    // The text ends in a format prefix such as "PNG24:", and the file name is joined straight onto
    // it. The prefix decides the format, so the file itself can be called ".dat".
    const char* Options;  // ImageMagick's options and output format
    const char* Ext;
    // The largest difference allowed in one colour byte. The "pngalpha" case does not use it,
    // since it compares its pixels one by one.
    int Tolerance;
};

// Tolerance 1: ImageMagick's own CMYK to RGB conversion rounds differently.
const TCase Cases[] = {
    {"png8", "PNG24:", "png", 0},
    {"png16", "-depth 16 PNG48:", "png", 0},
    {"pngpalette", "-colors 16 PNG8:", "png", 0},
    {"pngalpha", "-alpha set -channel A -fx 'i/w' +channel PNG32:", "png", 0},
    {"pnginterlaced", "-interlace PNG PNG24:", "png", 0},
    {"bmp", "BMP3:", "bmp", 0},
    {"bmppalette", "-colors 16 -type Palette BMP3:", "bmp", 0},
    {"gif", "-colors 64 GIF:", "gif", 0},
    {"ppm", "PPM:", "ppm", 0},
    {"pgm", "-colorspace gray PGM:", "pgm", 0},
    {"pbm", "-monochrome PBM:", "pbm", 0},
    {"tiffnone", "-compress None TIFF:", "tif", 0},
    {"tifflzw", "-compress LZW TIFF:", "tif", 0},
    {"tiffzip", "-compress Zip TIFF:", "tiff", 0},
    {"tiffpackbits", "-compress RLE TIFF:", "tif", 0},
    {"tifftiles", "-define tiff:tile-geometry=16x16 TIFF:", "tif", 0},
    {"tiff16", "-depth 16 TIFF:", "tif", 0},
    {"jpeg420", "-quality 90 -sampling-factor 2x2 JPEG:", "jpg", 0},
    {"jpeg444", "-quality 90 -sampling-factor 1x1 JPEG:", "jpeg", 0},
    {"jpegprogressive", "-interlace JPEG JPEG:", "jpg", 0},
    {"jpeggrey", "-colorspace gray JPEG:", "jpg", 0},
    {"jpegcmyk", "-colorspace CMYK JPEG:", "jpg", 1},
};

TEST_F(Pictures, DecodedPixelsEqualImageMagicksAndEachIsFoundByContentAndExtension) {
    for (const TCase& c : Cases) {
        SCOPED_TRACE(c.Name);
        // The neutral extension leaves the content as the only clue to the format.
        const std::string file = Path(std::string(c.Name) + ".dat");
        Run("convert " + Path("base.png") + " " + c.Options + file);
        TMemoryStream64 stream(ReadAll(file));
        const TGraphicClass* byContent = GraphicClassFromContent(stream);
        ASSERT_NE(byContent, nullptr);
        // Looking at the content must leave the stream at its start, because the same stream is
        // loaded further down without a seek.
        EXPECT_EQ(stream.GetPosition(), 0);
        EXPECT_EQ(byContent, GraphicClassFromExtension(c.Ext));
        std::string upper = c.Ext;
        for (char& ch : upper) ch = static_cast<char>(std::toupper(ch));
        EXPECT_EQ(byContent, GraphicClassFromExtension(upper));
        auto g = Load(byContent, stream);
        ASSERT_EQ(g->GetWidth(), 37);
        ASSERT_EQ(g->GetHeight(), 29);
        // The "[0]" picks the first image of the file, and the quotes keep the shell from reading
        // the brackets as a file pattern.
        const Bytes reference = Output("convert '" + file + "[0]' -depth 8 rgb:-");
        const Bytes ours = RGBOf(g->GetBitmap());
        if (std::string(c.Name) == "pngalpha") {
            // Colour where ImageMagick keeps it: the alpha is above 0 there.
            const Bytes alpha = Output("convert '" + file + "' -alpha extract -depth 8 gray:-");
            ASSERT_EQ(alpha.size() * 3, ours.size());
            for (size_t i = 0; i < alpha.size(); ++i) {
                // The index counts pixels row by row. For i = 40 the row is 40 / 37 = 1 and the
                // column 3, so the alpha is byte 3 * 4 + 3 = 15 of that row.
                EXPECT_EQ(g->GetBitmap().ScanLine(static_cast<int32_t>(i / 37))[i % 37 * 4 + 3], alpha[i]);
                if (alpha[i] > 0)
                    for (int k = 0; k < 3; ++k) ASSERT_EQ(ours[i * 3 + k], reference[i * 3 + k]) << i;
            }
        } else {
            EXPECT_LE(MaxDifference(ours, reference), c.Tolerance);
        }
    }
}

TEST_F(Pictures, TopDownBitmapEqualsTheBottomUpOne) {
    Run("convert " + Path("base.png") + " BMP3:" + Path("up.bmp"));
    Bytes up = ReadAll(Path("up.bmp"));
    // The BMP header keeps the start of the pixels at bytes 10 to 13, lowest byte first. The top
    // byte is widened to unsigned before the shift, since a value above 127 moved up by 24 does
    // not fit a signed int.
    const uint32_t offset = up[10] | up[11] << 8 | up[12] << 16 | uint32_t{up[13]} << 24;
    // BMP rows are padded to a multiple of four bytes: 37 * 3 = 111, and (111 + 3) / 4 * 4 = 112.
    const size_t stride = (37 * 3 + 3) / 4 * 4;
    // The rows are copied from the untouched original into this copy, row 28 to row 0 and so on.
    // Swapping within one buffer would overwrite rows that are still to be read.
    Bytes down = up;
    for (size_t y = 0; y < 29; ++y)
        std::copy_n(up.begin() + offset + (28 - y) * stride, stride, down.begin() + offset + y * stride);
    const int32_t height = -29;
    // Bytes 22 to 25 are the height, and a negative one marks the rows as stored from the top
    // down. Rows and sign have to change together for the picture to stay the same.
    std::memcpy(down.data() + 22, &height, 4);
    TMemoryStream64 a(up), b(down);
    auto ga = Load(GraphicClassFromContent(a), a);
    auto gb = Load(GraphicClassFromContent(b), b);
    EXPECT_EQ(RGBOf(ga->GetBitmap()), RGBOf(gb->GetBitmap()));
    // The two bitmaps could agree and both be upside down, so one is also held against the source
    // picture.
    EXPECT_EQ(RGBOf(gb->GetBitmap()), Output("convert " + Path("base.png") + " -depth 8 rgb:-"));
}

// Counts the bytes read.
class TCountingStream : public TMemoryStream64 {
public:
    using TMemoryStream64::TMemoryStream64;
    int64_t Read64(void* Buffer, int64_t Count) override {
        const int64_t n = TMemoryStream64::Read64(Buffer, Count);
        // Adds what was really delivered, so a read cut short by the end of the stream does not
        // count too much.
        BytesRead += n;
        return n;
    }
    int64_t BytesRead = 0;
};

TEST_F(Pictures, JpegScalesAtDecodingLikeDjpegAndKnowsItsSizeFromTheHeader) {
    // The noise compresses badly and makes the file large. That gives the limit on bytes read
    // below its meaning: 64 KiB is less than a third of the 200,000 bytes the file must exceed.
    Run("convert -size 1600x1200 gradient:red-blue -seed 3 -attenuate 0.3 +noise Gaussian -quality 95 " +
        Path("big.jpg"));
    const Bytes file = ReadAll(Path("big.jpg"));
    ASSERT_GT(file.size(), size_t{200000});
    TCountingStream stream(file);
    TJPEGImage jpeg;
    jpeg.LoadFromStream(stream);
    EXPECT_LE(stream.BytesRead, 64 * 1024);
    EXPECT_EQ(jpeg.GetWidth(), 1600);
    EXPECT_EQ(jpeg.GetHeight(), 1200);
    const std::pair<TJPEGScale, TSize> scales[] = {
        {jsHalf, {800, 600}}, {jsQuarter, {400, 300}}, {jsEighth, {200, 150}}};
    for (auto [scale, size] : scales) {
        // Each new scale has to replace the size and the bitmap of the one before. The loop must
        // end with one eighth, because the comparison with djpeg below uses the picture as it is
        // left here.
        jpeg.SetScale(scale);
        EXPECT_EQ(jpeg.GetWidth(), size.cx);
        EXPECT_EQ(jpeg.GetHeight(), size.cy);
        const TBitmap& b = jpeg.GetBitmap();
        EXPECT_EQ(b.GetWidth(), size.cx);
        EXPECT_EQ(b.GetHeight(), size.cy);
    }
    Bytes ppm = Output("djpeg -scale 1/8 -ppm " + Path("big.jpg"));
    // "P6\n200 150\n255\n"
    const std::string header = "P6\n200 150\n255\n";
    ASSERT_EQ(std::string(ppm.begin(), ppm.begin() + header.size()), header);
    ppm.erase(ppm.begin(), ppm.begin() + header.size());
    EXPECT_EQ(RGBOf(jpeg.GetBitmap()), ppm);

    // The fast way gives the same size and nearly the same picture.
    jpeg.SetPerformance(jpBestSpeed);
    // A wrong size would give 1000 here, so this limit checks the size too.
    EXPECT_LE(MaxDifference(RGBOf(jpeg.GetBitmap()), ppm), 64);
}

TEST_F(Pictures, TextNamedAsJpegFindsTheClassByExtensionAndFailsWithLibjpegsMessage) {
    const std::string text = "Hello, this is text.\n";
    TMemoryStream64 stream(Bytes(text.begin(), text.end()));
    EXPECT_EQ(GraphicClassFromContent(stream), nullptr);
    const TGraphicClass* c = GraphicClassFromExtension("jpg");
    ASSERT_EQ(c, &TJPEGImage::Class);
    auto g = c->Create();
    try {
        g->LoadFromStream(stream);
        FAIL();
    } catch (const EInvalidGraphic& e) {
        // The two values are the letters "H" and "e" that the text starts with.
        EXPECT_STREQ(e.what(), "Not a JPEG file: starts with 0x48 0x65");
    }
    EXPECT_EQ(GraphicClassFromExtension("pcx"), nullptr);
    // Extensions are looked up without their dot.
    EXPECT_EQ(GraphicClassFromExtension(".jpg"), nullptr);
}

TEST_F(Pictures, AnimatedGifGivesEveryFrameAndItsDelay) {
    Run("convert -size 20x10 -delay 10 xc:red -delay 20 xc:lime -delay 30 xc:blue " + Path("anim.gif"));
    TMemoryStream64 stream(ReadAll(Path("anim.gif")));
    TGIFImage gif;
    gif.LoadFromStream(stream);
    ASSERT_EQ(gif.GetFrameCount(), 3);
    const uint32_t colours[] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu};
    // The order goes forwards and then back, so a frame must also come out right after a later one
    // has been shown. GIF delays count hundredths of a second and the class answers milliseconds:
    // 10 becomes 100.
    for (int32_t i : {0, 1, 2, 1, 0}) {
        EXPECT_EQ(gif.GetFrameDelay(i), (i + 1) * 100);
        const TBitmap& f = gif.GetFrame(i);
        ASSERT_EQ(f.GetWidth(), 20);
        uint32_t p;
        // Byte 40 of row 5 is pixel 10, the middle of the 20 x 10 frame. On a little-endian
        // machine the bytes blue, green, red, alpha read as one number with alpha on top, as in
        // the table of colours.
        std::memcpy(&p, f.ScanLine(5) + 40, 4);
        EXPECT_EQ(p, colours[i]) << i;
    }
    EXPECT_THROW(gif.GetFrame(3), EInvalidGraphic);
}

TEST_F(Pictures, DrawStretchesThePictureOntoACanvas) {
    Run("convert -size 2x2 xc:red -fill blue -draw 'point 1,1' PNG24:" + Path("four.png"));
    TMemoryStream64 stream(ReadAll(Path("four.png")));
    auto g = Load(&*GraphicClassFromExtension("png"), stream);
    TBitmap target(8, 8, pf24bit);
    TCanvas* canvas = target.GetCanvas();
    g->Draw(*canvas, TRect{0, 0, 8, 8});
    // Each source pixel covers 4 x 4 target pixels. The two points lie inside the top left and the
    // bottom right block, away from the seams where stretching may blend colours.
    EXPECT_EQ(canvas->GetPixel(1, 1), RGB(255, 0, 0));
    EXPECT_EQ(canvas->GetPixel(6, 6), RGB(0, 0, 255));
}

// ---- hostile files ---------------------------------------------------------

long PeakRssMiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024;
}

// Loads and decodes; answers the error text, empty when none.
std::string TryLoad(const TGraphicClass* Class, const Bytes& Data, std::unique_ptr<TGraphic>& Out) {
    TMemoryStream64 stream(Data);
    // The picture goes to the caller before anything can fail, so a partial one can be inspected
    // afterwards. Asking for the bitmap forces the decoding while the local stream still exists.
    // Exceptions of other types pass through and fail the test.
    Out = Class->Create();
    try {
        Out->LoadFromStream(stream);
        Out->GetBitmap();
        return "";
    } catch (const EInvalidGraphic& e) {
        return e.what();
    }
}

void PutBE16(Bytes& b, size_t At, uint16_t V) {
    b[At] = static_cast<uint8_t>(V >> 8);
    b[At + 1] = static_cast<uint8_t>(V);
}

// Sets a tag of the first directory of a little-endian TIFF to one LONG.
void SetTiffTag(Bytes& b, uint16_t Tag, uint32_t Value) {
    ASSERT_EQ(b[0], 'I');
    uint32_t ifd;
    std::memcpy(&ifd, b.data() + 4, 4);
    uint16_t count;
    std::memcpy(&count, b.data() + ifd, 2);
    for (uint16_t i = 0; i < count; ++i) {
        // The directory starts with a two-byte count, followed by entries of 12 bytes: tag, type,
        // number of values, and the value or its offset.
        uint8_t* e = b.data() + ifd + 2 + i * 12;
        uint16_t tag;
        std::memcpy(&tag, e, 2);
        if (tag != Tag) continue;
        // Type and count are rewritten with the value, as the entry may have held a SHORT or a
        // list stored elsewhere. A single LONG fits into the entry's last four bytes.
        const uint16_t type = 4;
        const uint32_t one = 1;
        std::memcpy(e + 2, &type, 2);
        std::memcpy(e + 4, &one, 4);
        std::memcpy(e + 8, &Value, 4);
        return;
    }
    FAIL() << "no tag " << Tag;
}

// Sets the size in the first frame header (SOFn) of a JPEG.
void ForgeJpegSize(Bytes& b, uint16_t W, uint16_t H) {
    // The search starts behind the two-byte start marker. After the frame marker come two bytes of
    // length and one of precision, which puts the height at i + 5 and the width at i + 7.
    for (size_t i = 2; i + 9 < b.size(); ++i)
        if (b[i] == 0xFF && (b[i + 1] == 0xC0 || b[i + 1] == 0xC2)) {
            PutBE16(b, i + 5, H);
            PutBE16(b, i + 7, W);
            return;
        }
    FAIL() << "no frame header";
}

TEST_F(Pictures, HostileFilesEndInAnErrorOrAPartialPictureWithinBoundedMemory) {
    // Taken before the first damaged file. The check at the end of the test covers all of them at
    // once, so new cases belong between the two.
    const long before = PeakRssMiB();
    std::unique_ptr<TGraphic> g;
    const TGraphicClass* jpegClass = &TJPEGImage::Class;

    // Cut at half: the top is the original's, the rest libjpeg's grey.
    Run("convert " + Path("base.png") + " -resize 400% -quality 95 -sampling-factor 1x1 " + Path("whole.jpg"));
    const Bytes whole = ReadAll(Path("whole.jpg"));
    const Bytes half(whole.begin(), whole.begin() + whole.size() / 2);
    EXPECT_EQ(TryLoad(jpegClass, half, g), "");
    EXPECT_NE(g->GetErrorText().find("Premature end"), std::string::npos) << g->GetErrorText();
    {
        TMemoryStream64 s(whole);
        auto full = Load(jpegClass, s);
        const Bytes a = RGBOf(full->GetBitmap()), b = RGBOf(g->GetBitmap());
        ASSERT_EQ(a.size(), b.size());
        const size_t rowBytes = 148 * 3;
        // Without subsampling a row of blocks is 8 pixels high, so the first 8 rows come from data
        // well before the cut.
        EXPECT_TRUE(std::equal(a.begin(), a.begin() + rowBytes * 8, b.begin()));
        EXPECT_EQ(b[b.size() - 1], 128);
        EXPECT_EQ(b[b.size() - 2], 128);
    }

    // Random bytes in the entropy data: a picture and warnings, or an error.
    std::mt19937 random(5);
    for (int round = 0; round < 20; ++round) {
        Bytes bad = whole;
        // Flips one bit at a time between a quarter and three quarters of the file, which leaves
        // the headers at the start alone. The fixed seed repeats the same damage in each run.
        for (int k = 0; k < 40; ++k) bad[bad.size() / 4 + random() % (bad.size() / 2)] ^= 1 << (random() % 8);
        const std::string e = TryLoad(jpegClass, bad, g);
        EXPECT_TRUE(!e.empty() || g->GetBitmap().GetWidth() == 148) << e;
    }

    // Forged sizes.
    Bytes huge = whole;
    // 65500 is the largest side libjpeg accepts, so the refusal has to come from the picture
    // class's own limit.
    ForgeJpegSize(huge, 65500, 65500);
    EXPECT_EQ(TryLoad(jpegClass, huge, g), "Picture too large: 65500 x 65500 pixels");
    Run("convert -size 64x64 xc:gray -interlace JPEG " + Path("prog.jpg"));
    Bytes progressive = ReadAll(Path("prog.jpg"));
    ForgeJpegSize(progressive, 20000, 20000);
    {
        TMemoryStream64 s(progressive);
        TJPEGImage j;
        j.LoadFromStream(s);
        // At one eighth the result is only 2500 x 2500, but a progressive file needs its
        // coefficients in memory at full size: 20000 * 20000 * 2 bytes is 800 MB for one
        // component. A small scale must not get around the limit.
        j.SetScale(jsEighth);
        EXPECT_EQ(j.GetWidth(), 2500);
        try {
            j.DIBNeeded();
            FAIL();
        } catch (const EInvalidGraphic& e) {
            EXPECT_STREQ(e.what(), "Progressive JPEG too large: 20000 x 20000 pixels");
        }
    }

    // TIFF: strips past the end, and 10^6 x 10^6 pixels.
    Run("convert -size 64x64 xc:red -compress None TIFF:" + Path("strip.tif"));
    const Bytes tiff = ReadAll(Path("strip.tif"));
    {
        Bytes past = tiff;
        SetTiffTag(past, 273, static_cast<uint32_t>(tiff.size() + 4096));  // StripOffsets
        EXPECT_NE(TryLoad(&TTIFFGraphic::Class, past, g), "");
        Bytes vast = tiff;
        // Tags 256 and 257 are width and height. Their product of 10^12 does not fit 32 bits, so
        // the limit has to be worked out in a wider type.
        SetTiffTag(vast, 256, 1000000);
        SetTiffTag(vast, 257, 1000000);
        EXPECT_EQ(TryLoad(&TTIFFGraphic::Class, vast, g), "Picture too large: 1000000 x 1000000 pixels");
    }

    // PNG: a bad checksum, and 30,000 x 30,000 pixels.
    {
        Run("convert " + Path("base.png") + " PNG24:" + Path("crc.png"));
        Bytes crc = ReadAll(Path("crc.png"));
        // The signature takes 8 bytes, the chunk's length and type 4 each and its data 13, which
        // puts the checksum at byte 29.
        crc[29] ^= 0xFF;  // the header chunk's checksum
        EXPECT_NE(TryLoad(GraphicClassFromExtension("png"), crc, g), "");
        // The header chunk says 30,000 x 30,000, with a checksum to match.
        Bytes vast = ReadAll(Path("crc.png"));
        for (size_t at : {size_t{16}, size_t{20}}) {
            vast[at] = 0, vast[at + 1] = 0, vast[at + 2] = 0x75, vast[at + 3] = 0x30;
        }
        // A PNG checksum covers the chunk's type and data but not its length: 4 + 13 = 17 bytes
        // from byte 12. Without the new sum the file would fail on the checksum and never reach
        // the size limit.
        const uLong sum = crc32(0, vast.data() + 12, 17);
        for (int k = 0; k < 4; ++k) vast[29 + k] = static_cast<uint8_t>(sum >> (24 - 8 * k));
        EXPECT_EQ(TryLoad(GraphicClassFromExtension("png"), vast, g),
                  "Picture too large: 30000 x 30000 pixels");
        // A text chunk after the image data that claims 1.9 GB of a file of a
        // few hundred bytes: the decoder must not be handed that length.
        Bytes text = ReadAll(Path("crc.png"));
        const uint8_t chunk[] = {0x75, 0x30, 0x00, 0x25, 't', 'E', 'X', 't', 'a', 0, 'b', 0, 0, 0, 0};
        // The last 12 bytes are the empty end chunk, so this puts the text chunk right before it.
        text.insert(text.end() - 12, std::begin(chunk), std::end(chunk));
        // Either outcome is accepted, so the answer is dropped. The memory check at the end still
        // counts this load.
        TryLoad(GraphicClassFromExtension("png"), text, g);
    }

    // Nothing at all, for every class.
    for (const TFileFormat& f : RegisteredFileFormats()) {
        SCOPED_TRACE(f.Extension);
        EXPECT_NE(TryLoad(f.Class, Bytes{}, g), "");
    }

    // A GIF of 10,000 frames of one pixel each, on a large logical screen.
    {
        // The bytes 0xE8, 0x03 are 1000, lowest byte first. A full screen of 4 MB kept for each of
        // the 10,000 frames would take 40 GB, so frames cannot all be held at once.
        Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 0xE8, 0x03, 0xE8, 0x03, 0x00, 0, 0};
        for (int i = 0; i < 10000; ++i) {
            const uint8_t frame[] = {0x21, 0xF9, 4, 0, 1, 0, 0, 0,  // 10 ms
                                     0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0x80, 0, 0, 0, 0xFF, 0xFF, 0xFF,
                                     2, 2, 0x44, 0x01, 0};
            gif.insert(gif.end(), std::begin(frame), std::end(frame));
        }
        gif.push_back(0x3B);
        TMemoryStream64 s(gif);
        TGIFImage image;
        image.LoadFromStream(s);
        EXPECT_EQ(image.GetWidth(), 1000);
        EXPECT_EQ(image.GetFrameCount(), 10000);
        // A frame comes back at the size of the logical screen, although its own image is one
        // pixel.
        EXPECT_EQ(image.GetFrame(3).GetWidth(), 1000);
    }
    // The limit of one picture, and the sanitiser's shadow memory, at most.
    EXPECT_LT(PeakRssMiB() - before, 256 * 3 + 128);
}

}  // namespace

namespace {

// Qt's other readers: each found by content under ".dat" and by its extension.
TEST_F(Pictures, QtFormatsAreFoundByContentAndByExtension) {
    const std::pair<const char*, const char*> formats[] = {
        {"ICO", "ico"}, {"XBM", "xbm"}, {"XPM", "xpm"}, {"WEBP", "webp"},
        {"-compress None TGA", "tga"}, {"WBMP", "wbmp"}, {"BMP3", "dib"}, {"ICNS", "icns"}};
    // The "!" forces exactly 32 x 32. Without it ImageMagick would keep the proportions of the 37
    // x 29 source.
    Run("convert " + Path("base.png") + " -resize 32x32! -depth 8 PNG24:" + Path("square.png"));
    for (auto [magick, ext] : formats) {
        SCOPED_TRACE(ext);
        const std::string file = Path(std::string(ext) + ".dat");
        if (std::string(ext) == "icns") {
            // ImageMagick writes no ICNS: an icon family of one 32 x 32 PNG.
            const Bytes png = ReadAll(Path("square.png"));
            Bytes icns = {'i', 'c', 'n', 's', 0, 0, 0, 0, 'i', 'c', '1', '1', 0, 0, 0, 0};
            icns.insert(icns.end(), png.begin(), png.end());
            auto be32 = [&](size_t at, uint32_t v) {
                for (int k = 0; k < 4; ++k) icns[at + k] = static_cast<uint8_t>(v >> (24 - 8 * k));
            };
            // Both lengths include their own 8-byte header, so the family counts the PNG plus 16
            // bytes and the entry the PNG plus 8. They are filled in last, when the sizes are
            // known.
            be32(4, static_cast<uint32_t>(icns.size()));
            be32(12, static_cast<uint32_t>(png.size() + 8));
            // The stream is a temporary that closes at the end of the statement, so the file is
            // complete before it is read back.
            std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(icns.data()),
                                                         static_cast<std::streamsize>(icns.size()));
        } else {
            Run("convert " + Path("square.png") + " " + magick + ":" + file);
        }
        if (std::string(ext) == "tga") {
            // Qt reads TGA 2.0 only: ImageMagick's file gets the footer.
            const char footer[26] = "\0\0\0\0\0\0\0\0TRUEVISION-XFILE.";
            std::ofstream(file, std::ios::binary | std::ios::app).write(footer, 26);
        }
        TMemoryStream64 stream(ReadAll(file));
        const TGraphicClass* c = GraphicClassFromContent(stream);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c, GraphicClassFromExtension(ext));
        auto g = Load(c, stream);
        EXPECT_EQ(g->GetWidth(), 32);
        EXPECT_EQ(g->GetHeight(), 32);
    }
}

// Fails every read after the first Limit bytes.
class TFailingStream : public TMemoryStream64 {
public:
    TFailingStream(std::vector<uint8_t> Data, int64_t Limit) : TMemoryStream64(std::move(Data)), FLimit(Limit) {}
    int64_t Read64(void* Buffer, int64_t Count) override {
        // The limit is a position in the stream. A read that would cross it fails as a whole and
        // delivers nothing, even if part of it lies before the limit.
        if (GetPosition() + Count > FLimit) throw EReadError("Disk read failed");
        return TMemoryStream64::Read64(Buffer, Count);
    }

private:
    int64_t FLimit;
};

TEST_F(Pictures, ReadFailuresOfTheStreamPassOnAsTheyAre) {
    for (const char* made : {"JPEG:f.jpg", "TIFF:f.tif", "PNG24:f.png", "GIF:f.gif"}) {
        SCOPED_TRACE(made);
        const std::string name = std::string(made).substr(std::string(made).find(':') + 1);
        Run("convert " + Path("base.png") + " " + std::string(made).substr(0, std::string(made).find(':') + 1) +
            Path(name));
        const Bytes data = ReadAll(Path(name));
        TFailingStream stream(data, static_cast<int64_t>(data.size()) / 2);
        auto g = GraphicClassFromExtension(name.substr(2))->Create();
        // Both calls stand in the checked block because a format may meet the failure while
        // loading or only when it decodes. The stream's own exception has to arrive, not an
        // EInvalidGraphic, so a failing disk is not reported as a damaged file.
        EXPECT_THROW(
            {
                g->LoadFromStream(stream);
                g->GetBitmap();
            },
            EReadError);
    }
}

// The thumbnail thread loads and draws without the user-interface thread.
TEST_F(Pictures, PicturesLoadAndDrawOnAnotherThread) {
    std::vector<Bytes> files;
    for (const char* made : {"JPEG:t.jpg", "TIFF:t.tif", "PNG24:t.png"}) {
        const std::string s = made;
        Run("convert " + Path("base.png") + " " + s.substr(0, s.find(':') + 1) + Path(s.substr(s.find(':') + 1)));
        files.push_back(ReadAll(Path(s.substr(s.find(':') + 1))));
    }
    std::vector<TColor> seen;
    std::thread worker([&] {
        for (const Bytes& f : files) {
            TMemoryStream64 stream(f);
            auto g = GraphicClassFromContent(stream)->Create();
            g->LoadFromStream(stream);
            // The target has the picture's own size, so nothing is stretched and pixel (10, 10) is
            // the same picture pixel for each format.
            TBitmap target(37, 29, pf24bit);
            g->Draw(*target.GetCanvas(), TRect{0, 0, 37, 29});
            seen.push_back(target.GetCanvas()->GetPixel(10, 10));
        }
    });
    // The colours are read only after the join, so the vector needs no lock.
    worker.join();
    ASSERT_EQ(seen.size(), size_t{3});
    // The lossless two agree exactly; the JPEG nearly.
    EXPECT_EQ(seen[1], seen[2]);
    // JPEG is lossy, so its red value may be off by up to 12.
    EXPECT_LE(std::abs(GetRValue(seen[0]) - GetRValue(seen[1])), 12);
}

}  // namespace
