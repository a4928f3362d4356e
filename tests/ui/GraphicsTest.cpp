// Canvas, bitmaps, colours, fonts and text layout, on offscreen bitmaps.
#include <gtest/gtest.h>

#include <cstring>

#include "PixelMap.h"
#include "UITestSupport.h"
#include "support/TestSupport.h"
#include "ui/Forms.h"
#include "ui/Graphics.h"

namespace {

using qntest::Filled;
using qntest::PixelMap;
using Rows = std::vector<std::string>;

// Gives each colour used here a letter, so that a bitmap can be compared with rows of text, one
// character per pixel. A test that produces other colours needs a legend of its own.
const qntest::TLegend KLegend = {{clWhite, '.'}, {clRed, 'r'}, {clBlue, 'b'}, {clBlack, 'k'}, {clFuchsia, 'f'}};

// Pins down which edge pixels each drawing call covers, by drawing on a small white bitmap and
// comparing the whole picture, so a stray pixel anywhere fails the case.
TEST(CanvasTest, EdgesFollowTheClassicRules) {
    struct Case {
        const char* Name;
        std::function<void(TCanvas&)> Draw;
        Rows Expected;
    };
    // Right and bottom edges are exclusive: FillRect {2, 2, 5, 4} covers columns 2 to 4 and rows 2
    // to 3. Rectangle(1, 1, 5, 5) has its frame on columns and rows 1 and 4. With a clear pen one
    // more column and row drop out, so (1, 1, 5, 4) fills columns 1 to 3 and rows 1 to 2.
    // SetPixel(6, 0) lies just outside the six columns and must be ignored.
    const std::vector<Case> cases = {
        {"FillRect leaves out right and bottom",
         [](TCanvas& c) { c.Brush.Color = clRed; c.FillRect({2, 2, 5, 4}); },
         {"......", "......", "..rrr.", "..rrr.", "......"}},
        {"Rectangle draws its pen inside",
         [](TCanvas& c) { c.Pen.Color = clBlue; c.Brush.Color = clRed; c.Rectangle(1, 1, 5, 5); },
         {"......", ".bbbb.", ".brrb.", ".brrb.", ".bbbb."}},
        {"a wide pen stays inside",
         [](TCanvas& c) { c.Pen.Color = clBlue; c.Pen.Width = 2; c.Brush.Color = clRed; c.Rectangle(0, 0, 6, 5); },
         {"bbbbbb", "bbbbbb", "bbrrbb", "bbbbbb", "bbbbbb"}},
        {"without a pen the fill stops one short",
         [](TCanvas& c) { c.Pen.Style = psClear; c.Brush.Color = clRed; c.Rectangle(1, 1, 5, 4); },
         {"......", ".rrr..", ".rrr..", "......", "......"}},
        {"LineTo leaves out its end point",
         [](TCanvas& c) { c.Pen.Color = clBlack; c.MoveTo(0, 0); c.LineTo(5, 0); c.MoveTo(5, 1); c.LineTo(5, 3); },
         {"kkkkk.", ".....k", ".....k", "......", "......"}},
        {"Polyline",
         [](TCanvas& c) { c.Pen.Color = clBlack; c.Polyline({{0, 4}, {0, 2}, {3, 2}}); },
         {"......", "......", "kkk...", "k.....", "k....."}},
        {"FrameRect in the brush",
         [](TCanvas& c) { c.Brush.Color = clBlue; c.FrameRect({1, 0, 5, 3}); },
         {".bbbb.", ".b..b.", ".bbbb.", "......", "......"}},
        {"a clear brush fills nothing",
         [](TCanvas& c) { c.Brush.Style = bsClear; c.FillRect({0, 0, 6, 5}); c.FrameRect({0, 0, 6, 5}); },
         {"......", "......", "......", "......", "......"}},
        {"pixels",
         [](TCanvas& c) { c.SetPixel(0, 0, clRed); c.SetPixel(5, 4, clBlue); c.SetPixel(6, 0, clRed); },
         {"r.....", "......", "......", "......", ".....b"}},
    };
    for (const Case& c : cases) {
        auto bitmap = Filled(6, 5, clWhite);
        TCanvas* canvas = bitmap->GetCanvas();
        // Starts from a default pen and brush, so a case states just the settings it depends on.
        canvas->Pen = TPen();
        canvas->Brush = TBrush();
        c.Draw(*canvas);
        EXPECT_EQ(PixelMap(*bitmap, 6, 5, KLegend), c.Expected) << c.Name;
    }
}

TEST(CanvasTest, DashedPenLeavesGapsAndAClearBrushLeavesTheInside) {
    auto bitmap = Filled(40, 6, clWhite);
    TCanvas* canvas = bitmap->GetCanvas();
    canvas->Pen.Style = psDash;
    canvas->Pen.Color = clBlack;
    canvas->Brush.Style = bsClear;
    canvas->Rectangle(0, 0, 40, 6);
    const Rows map = PixelMap(*bitmap, 40, 6, KLegend);
    // Dashes of 18 with gaps of 6 along the top; nothing inside.
    EXPECT_EQ(map[0], std::string(18, 'k') + std::string(6, '.') + std::string(16, 'k'));
    // Rows 1 to 4 without their first and last column are the inside; the dashed sides are not
    // compared.
    for (int y = 1; y < 5; ++y) EXPECT_EQ(map[y].substr(1, 38), std::string(38, '.')) << y;

    // With a solid brush the gaps take the brush colour; dots are 3 and 3.
    auto dotted = Filled(12, 1, clWhite);
    dotted->GetCanvas()->Pen.Style = psDot;
    dotted->GetCanvas()->Brush.Color = clRed;
    dotted->GetCanvas()->MoveTo(0, 0);
    dotted->GetCanvas()->LineTo(12, 0);
    // LineTo leaves out its end point, so drawing to x = 12 covers columns 0 to 11: two full
    // periods of three pen and three brush pixels.
    EXPECT_EQ(PixelMap(*dotted, 12, 1, KLegend)[0], "kkkrrrkkkrrr");
}

// The rectangle is drawn by inverting pixels, so drawing it again at the same place must bring
// back the original picture without a saved copy.
TEST(CanvasTest, FocusRectIsADottedXorThatUndoesItself) {
    auto bitmap = Filled(8, 6, clWhite);
    TCanvas* canvas = bitmap->GetCanvas();
    canvas->Brush.Color = clRed;
    canvas->FillRect({0, 0, 4, 6});
    const Rows before = PixelMap(*bitmap, 8, 6, KLegend);
    canvas->DrawFocusRect({1, 1, 7, 5});
    // White turns black, red (0000FF) turns 00FFFF, on every other pixel.
    const qntest::TLegend legend = {{clWhite, '.'}, {clRed, 'r'}, {clBlack, 'k'}, {0xFFFF00, 'y'}};
    // The frame covers columns 1 to 6 and rows 1 to 4, and the pixels whose x + y is even are
    // inverted: (1, 1), (3, 1) and (5, 1) on top, (6, 2) on the right, (1, 3) on the left, and (2,
    // 4), (4, 4) and (6, 4) below. The pattern runs on around the corners.
    EXPECT_EQ(PixelMap(*bitmap, 8, 6, legend),
              (Rows{"rrrr....", "ryry.k..", "rrrr..k.", "ryrr....", "rryrk.k.", "rrrr...."}));
    canvas->DrawFocusRect({1, 1, 7, 5});
    EXPECT_EQ(PixelMap(*bitmap, 8, 6, KLegend), before);
}

TEST(ColorTest, ColourValuesAndTheClassicTable) {
    // A TColor is laid out as $BBGGRR: 0x956135 has red 0x35 in the low byte, green 0x61, and blue
    // 0x95 on top.
    EXPECT_EQ(ColorToRGB(0x956135), static_cast<uint32_t>(RGB(0x35, 0x61, 0x95)));
    // The values are $BBGGRR as well, so clHighlight, 0x6A240A, is red 0x0A, green 0x24 and blue
    // 0x6A. System colours must resolve to these fixed values whatever desktop the tests run on.
    const std::vector<std::pair<TColor, uint32_t>> table = {
        {clBtnFace, 0xC8D0D4},      {clBtnShadow, 0x808080}, {clBtnHighlight, 0xFFFFFF}, {clBtnText, 0x000000},
        {cl3DDkShadow, 0x404040},   {clHighlight, 0x6A240A}, {clHighlightText, 0xFFFFFF}, {clWindow, 0xFFFFFF},
        {clWindowText, 0x000000},   {clGray, 0x808080},      {clFuchsia, 0xFF00FF},       {clNavy, 0x800000},
    };
    for (const auto& [colour, rgb] : table) EXPECT_EQ(ColorToRGB(colour), rgb) << std::hex << colour;
}

// Fixes the memory layout that code writing straight into scan lines depends on: the byte order in
// a pixel, the alpha value, the bit order in 1-bit rows and the valid row range.
TEST(BitmapTest, ScanLinesHoldBgrAndBgra) {
    TBitmap b24(3, 2, pf24bit);
    b24.GetCanvas()->SetPixel(1, 1, RGB(0x11, 0x22, 0x33));
    // Pixel 1 starts at byte 1 * 3 = 3, with blue first.
    EXPECT_EQ(std::memcmp(b24.ScanLine(1) + 3, "\x33\x22\x11", 3), 0);

    TBitmap b32(3, 2, pf32bit);
    b32.GetCanvas()->SetPixel(2, 0, RGB(0x11, 0x22, 0x33));
    // Pixel 2 starts at byte 2 * 4 = 8. SetPixel also writes alpha 255, so a drawn pixel counts as
    // opaque.
    EXPECT_EQ(std::memcmp(b32.ScanLine(0) + 8, "\x33\x22\x11\xFF", 4), 0);
    // Scan-line writes are what the canvas reads back.
    b32.ScanLine(1)[0] = 0x44;  // blue
    b32.ScanLine(1)[1] = 0x55;
    b32.ScanLine(1)[2] = 0x66;
    EXPECT_EQ(b32.GetCanvas()->GetPixel(0, 1), RGB(0x66, 0x55, 0x44));

    // 24 to 32 bits gives alpha 255; 1 bit is most significant first, 1 = white.
    b24.SetPixelFormat(pf32bit);
    EXPECT_EQ(std::memcmp(b24.ScanLine(1) + 4, "\x33\x22\x11\xFF", 4), 0);
    TBitmap mono(10, 1, pf1bit);
    mono.GetCanvas()->Brush.Color = clBlack;
    mono.GetCanvas()->FillRect({0, 0, 10, 1});
    mono.GetCanvas()->SetPixel(0, 0, clWhite);
    mono.GetCanvas()->SetPixel(9, 0, clWhite);
    // Ten pixels need two bytes. Pixel 0 is the top bit of the first byte, 0x80; pixel 9 is the
    // second bit of the next byte, 0x40. The mask 0xC0 keeps pixels 8 and 9 and ignores the
    // padding bits behind them.
    EXPECT_EQ(mono.ScanLine(0)[0], 0x80);
    EXPECT_EQ(mono.ScanLine(0)[1] & 0xC0, 0x40);

    // The bitmap has two rows, so 2 is the first index past the end. Both bad indexes must throw,
    // not hand out a pointer beyond the pixels.
    EXPECT_THROW(b24.ScanLine(2), EInvalidGraphicOperation);
    EXPECT_THROW(b24.ScanLine(-1), EInvalidGraphicOperation);
    // Growing keeps the pixels that stay.
    b24.SetSize(4, 3);
    EXPECT_EQ(b24.GetCanvas()->GetPixel(1, 1), RGB(0x11, 0x22, 0x33));
}

TEST(BitmapTest, MaskMarksTheTransparentColourWhite) {
    auto bitmap = Filled(3, 1, clFuchsia);
    bitmap->GetCanvas()->SetPixel(1, 0, clRed);
    // Replaces the picture in place by a 1-bit one: pixels equal to the colour become white,
    // others black. The old colours are lost, so a caller that still needs them masks a copy.
    bitmap->Mask(clFuchsia);
    EXPECT_EQ(bitmap->GetPixelFormat(), pf1bit);
    EXPECT_EQ(PixelMap(*bitmap, 3, 1, KLegend)[0], ".k.");
}

TEST(BitmapTest, LoadsPngWithItsAlphaAndBmp) {
    // The pictures are made at run time by ImageMagick's convert. Its PNG32:, PNG24: and BMP3:
    // prefixes force the format, so the file's alpha and depth are not left to the tool.
    QN_REQUIRE_TOOL("convert");
    qntest::TempDir dir;
    const std::string alpha = dir.File("alpha.png"), opaque = dir.File("opaque.png"), bmp = dir.File("p.bmp");
    qntest::RunOrFail("convert -size 2x2 'xc:#0A141E80' PNG32:" + alpha);
    qntest::RunOrFail("convert -size 2x2 'xc:#102030' PNG24:" + opaque);
    qntest::RunOrFail("convert -size 2x1 'xc:#102030' -type TrueColor BMP3:" + bmp);

    TBitmap bitmap;
    bitmap.LoadFromFile(alpha);
    EXPECT_EQ(bitmap.GetPixelFormat(), pf32bit);
    // Pixel 1 of the lower row holds B, G, R, A. The colours are kept as the file has them and are
    // not multiplied by the alpha: at 0x80 the blue would otherwise be about 0x0F instead of 0x1E.
    EXPECT_EQ(std::memcmp(bitmap.ScanLine(1) + 4, "\x1E\x14\x0A\x80", 4), 0);
    bitmap.LoadFromFile(opaque);
    EXPECT_EQ(bitmap.GetPixelFormat(), pf32bit);
    // A PNG without alpha still loads as 32 bits, with alpha filled in as 255. The BMP below stays
    // at 24 bits.
    EXPECT_EQ(std::memcmp(bitmap.ScanLine(0), "\x30\x20\x10\xFF", 4), 0);
    bitmap.LoadFromFile(bmp);
    EXPECT_EQ(bitmap.GetPixelFormat(), pf24bit);
    EXPECT_EQ(bitmap.GetWidth(), 2);
    EXPECT_EQ(std::memcmp(bitmap.ScanLine(0) + 3, "\x30\x20\x10", 3), 0);
}

TEST(BitmapTest, LoadsFromCompiledResources) {
    TBitmap bitmap;
    bitmap.LoadFromResourceName("GraphicsFixture.bmp");
    ASSERT_EQ(bitmap.GetWidth(), 2);
    EXPECT_EQ(bitmap.GetCanvas()->GetPixel(0, 0), clRed);
    EXPECT_EQ(bitmap.GetCanvas()->GetPixel(1, 1), clBlue);
    // An unknown resource name throws; it does not leave the bitmap silently unchanged or empty.
    EXPECT_THROW(bitmap.LoadFromResourceName("Missing.bmp"), EInvalidGraphic);
}

// A BMP header: 40-byte info header, 24 bits, the given size, no pixels.
std::vector<uint8_t> BmpHeader(int32_t Width, int32_t Height) {
    // 54 bytes are the 14-byte file header and the 40-byte info header, zeroed so that unset
    // fields such as compression read as 0.
    std::vector<uint8_t> b(54, 0);
    // Writes the low n bytes of v at the given offset, lowest byte first as BMP needs. The offset
    // is not checked, so it must stay within the 54 bytes.
    auto put = [&](size_t at, uint32_t v, int n) {
        for (int i = 0; i < n; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    b[0] = 'B', b[1] = 'M';
    put(2, 54, 4);
    // Pixel data would begin right after the headers, at 54, which is also the end of the file:
    // the header promises pixels that are not there.
    put(10, 54, 4);
    put(14, 40, 4);
    put(18, static_cast<uint32_t>(Width), 4);
    put(22, static_cast<uint32_t>(Height), 4);
    put(26, 1, 2);
    put(28, 24, 2);
    return b;
}

TEST(BitmapTest, RefusesDamagedAndOversizedPictures) {
    TBitmap bitmap(2, 2);
    // In order: nothing at all, plain text, a size whose pixel count of 10,000,000,000 does not
    // fit in 32 bits, a size that does fit but would need 16000 * 16000 * 3 = 768,000,000 bytes,
    // and a PNG cut off inside its first chunk.
    const std::vector<std::vector<uint8_t>> bad = {
        {},
        {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'},
        BmpHeader(100000, 100000),
        BmpHeader(16000, 16000),
        {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'},
    };
    for (size_t i = 0; i < bad.size(); ++i) {
        EXPECT_THROW(bitmap.LoadFromMemory(bad[i].data(), bad[i].size()), EInvalidGraphic) << i;
        EXPECT_EQ(bitmap.GetWidth(), 2) << i;  // the old picture stays
    }
    // A file that cannot be opened is told apart from one that holds a bad picture by its
    // exception type.
    EXPECT_THROW(bitmap.LoadFromFile("/nonexistent/x.png"), EFOpenError);
}

TEST(CanvasTest, TransparentDrawMaskedBlitAndStretch) {
    // Source: fuchsia background, a red pixel in the middle, the bottom-left blue.
    auto source = Filled(3, 3, clFuchsia);
    source->GetCanvas()->SetPixel(1, 1, clRed);
    source->GetCanvas()->SetPixel(0, 2, clBlue);
    const Rows plain = {"fff", "frf", "bff"};

    auto dest = Filled(3, 3, clWhite);
    // The source is not marked transparent yet, so the fuchsia pixels are copied like the rest.
    dest->GetCanvas()->Draw(0, 0, source.get());
    EXPECT_EQ(PixelMap(*dest, 3, 3, KLegend), plain);

    source->SetTransparent(true);
    source->SetTransparentColor(clFuchsia);
    dest = Filled(3, 3, clWhite);
    dest->GetCanvas()->Draw(0, 0, source.get());
    EXPECT_EQ(PixelMap(*dest, 3, 3, KLegend), (Rows{"...", ".r.", "b.."}));

    // Automatic: the bottom-left pixel (blue) is the key.
    source->SetTransparentMode(tmAuto);
    dest = Filled(3, 3, clWhite);
    dest->GetCanvas()->Draw(0, 0, source.get());
    EXPECT_EQ(PixelMap(*dest, 3, 3, KLegend), (Rows{"fff", "frf", ".ff"}));

    // Through a mask of the fuchsia pixels, at an offset.
    TBitmap mask;
    // The mask is made from a copy, since Mask would otherwise turn the source itself into black
    // and white.
    mask.Assign(*source);
    mask.Mask(clFuchsia);
    dest = Filled(4, 3, clWhite);
    // Pixels are copied where the mask is black and left alone where it is white. One column to
    // the right, red (1, 1) lands on (2, 1) and blue (0, 2) on (1, 2).
    EXPECT_TRUE(MaskedBitBlt(dest->GetCanvas(), 1, 0, 3, 3, source->GetCanvas(), 0, 0, &mask, 0, 0));
    EXPECT_EQ(PixelMap(*dest, 4, 3, KLegend), (Rows{"....", "..r.", ".b.."}));
    // The same by the three raster operations of a classic masked copy.
    auto classic = Filled(4, 3, clWhite);
    TCanvas* c = classic->GetCanvas();
    // Where the mask is white, the destination is XORed with the source twice and ends as it
    // began. Where it is black, the AND clears it to 0 and the last XOR leaves the plain source.
    // The three steps work only in this order.
    BitBlt(c, 1, 0, 3, 3, source->GetCanvas(), 0, 0, SRCINVERT);
    BitBlt(c, 1, 0, 3, 3, mask.GetCanvas(), 0, 0, SRCAND);
    BitBlt(c, 1, 0, 3, 3, source->GetCanvas(), 0, 0, SRCINVERT);
    EXPECT_EQ(PixelMap(*classic, 4, 3, KLegend), PixelMap(*dest, 4, 3, KLegend));
    // A raster operation that BitBlt does not carry out is reported by False, not by an exception.
    EXPECT_FALSE(BitBlt(c, 0, 0, 1, 1, source->GetCanvas(), 0, 0, 0x00990066));

    // A one-pixel strip stretched over 17 columns repeats it.
    auto strip = Filled(1, 2, clRed);
    strip->GetCanvas()->SetPixel(0, 1, clBlue);
    dest = Filled(19, 2, clWhite);
    // The target spans columns 1 to 17, so columns 0 and 18 must stay white. The strip's two rows
    // keep their own colours, with no blending between them.
    dest->GetCanvas()->StretchDraw({1, 0, 18, 2}, strip.get());
    EXPECT_EQ(PixelMap(*dest, 19, 2, KLegend),
              (Rows{"." + std::string(17, 'r') + ".", "." + std::string(17, 'b') + "."}));

    // CopyRect with an overlapping source on the same bitmap.
    auto same = Filled(4, 1, clWhite);
    same->GetCanvas()->SetPixel(0, 0, clRed);
    same->GetCanvas()->SetPixel(1, 0, clBlue);
    // Columns 0 and 1 go to 1 and 2 on the same row. Copying pixel by pixel from the left without
    // a buffer would read the red just written and give "rrr." instead of "rrb.".
    same->GetCanvas()->CopyRect({1, 0, 3, 1}, same->GetCanvas(), {0, 0, 2, 1});
    EXPECT_EQ(PixelMap(*same, 4, 1, KLegend)[0], "rrb.");
}

TEST(CanvasTest, SavedStateLeavesNoTrace) {
    auto bitmap = Filled(6, 4, clWhite);
    TCanvas* canvas = bitmap->GetCanvas();
    canvas->Brush.Color = clRed;
    // The returned number names this saved state for RestoreDC. Clip and origin are changed after
    // it, so both must be undone by the restore.
    const int32_t saved = canvas->SaveDC();
    canvas->IntersectClipRect(1, 1, 4, 3);
    // Leaves columns 1 and 3 of rows 1 and 2 open to drawing: the clip is columns 1 to 3 with
    // column 2 cut out.
    canvas->ExcludeClipRect(2, 1, 3, 3);
    canvas->MoveWindowOrg(1, 0);
    // Moving the drawing one pixel to the right makes the origin -1, because the window origin is
    // the logical point shown at the surface's corner.
    EXPECT_EQ(canvas->GetWindowOrg(), (TPoint{-1, 0}));
    canvas->FillRect({0, 0, 1, 10});  // the surface's column 1
    EXPECT_EQ(PixelMap(*bitmap, 6, 4, KLegend), (Rows{"......", ".r....", ".r....", "......"}));
    canvas->MoveWindowOrg(-1, 0);
    canvas->FillRect({2, 0, 4, 10});  // column 2 is excluded
    EXPECT_EQ(PixelMap(*bitmap, 6, 4, KLegend), (Rows{"......", ".r.r..", ".r.r..", "......"}));
    EXPECT_TRUE(canvas->RestoreDC(saved));
    // The first restore used up the saved state, so the same number is no longer valid.
    EXPECT_FALSE(canvas->RestoreDC(saved));
    canvas->Brush.Color = clBlue;
    // Row 0 lay outside the old clip, so these two blue pixels show that the clip has gone.
    canvas->FillRect({0, 0, 2, 1});
    canvas->SetWindowOrg(-4, -3);  // logical (0, 0) at (4, 3)
    // The 5 x 5 square starts at (4, 3) and the bitmap ends at column 5 and row 3, so just two
    // pixels of it show.
    canvas->FillRect({0, 0, 5, 5});
    canvas->SetWindowOrg(0, 0);
    EXPECT_EQ(PixelMap(*bitmap, 6, 4, KLegend), (Rows{"bb....", ".r.r..", ".r.r..", "....bb"}));
    EXPECT_EQ(canvas->GetClipRect(), (TRect{0, 0, 6, 4}));

    // Nested saves come back in order.
    canvas->SaveDC();
    canvas->IntersectClipRect(0, 0, 1, 1);
    canvas->SaveDC();
    canvas->MoveWindowOrg(3, 3);
    // -1 means the most recent save. That one was taken after the clip was narrowed, so the origin
    // returns to (0, 0) while the 1 x 1 clip stays until the next restore.
    EXPECT_TRUE(canvas->RestoreDC(-1));
    EXPECT_EQ(canvas->GetWindowOrg(), (TPoint{0, 0}));
    EXPECT_EQ(canvas->GetClipRect(), (TRect{0, 0, 1, 1}));
    EXPECT_TRUE(canvas->RestoreDC(-1));
    EXPECT_EQ(canvas->GetClipRect(), (TRect{0, 0, 6, 4}));

    // Lock nests on one thread.
    canvas->Lock();
    // A second Lock by the thread that holds the canvas must count up and not wait for itself. As
    // many Unlock calls are needed to bring the count back to 0.
    canvas->Lock();
    EXPECT_EQ(canvas->GetLockCount(), 2);
    canvas->Unlock();
    canvas->Unlock();
    EXPECT_EQ(canvas->GetLockCount(), 0);
}

class TextTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetFontMetricsService(std::make_shared<TFixedFontMetrics>(6, 13));
        Recorder = std::make_shared<TTextRecorder>();
        SetTextRecorder(Recorder);
        Bitmap = Filled(200, 100, clWhite);
        Canvas = Bitmap->GetCanvas();
        // A clear brush leaves the background behind the text unpainted; a test that wants it
        // filled switches to bsSolid.
        Canvas->Brush.Style = bsClear;
    }
    void TearDown() override {
        // The recorder, the metrics and the screen's PixelsPerInch live outside the fixture, so
        // they are reset here or they would leak into later tests.
        SetTextRecorder(nullptr);
        SetFontMetricsService(nullptr);
        Screen()->PixelsPerInch = 96;
    }
    std::shared_ptr<TTextRecorder> Recorder;
    std::unique_ptr<TBitmap> Bitmap;
    // Belongs to Bitmap and is valid only as long as Bitmap is.
    TCanvas* Canvas = nullptr;
};

TEST_F(TextTest, CalcRectSizes) {
    struct Case {
        std::string Text;
        TRect Rect;
        uint32_t Flags;
        TRect Expected;
    };
    // "Hello" is 5 * 6 = 30 wide, so its right edge is 10 + 30 = 40 and its bottom 5 + 13 = 18. A
    // single & takes no room unless DT_NOPREFIX is set, and && counts as one character. At width
    // 60 the four words break into "one two" and "three four", 2 * 13 = 26 high. "unbreakable"
    // does not fit in 30 and widens the box to 11 * 6 = 66. Empty text has no width but one line's
    // height, and "héllo" counts five characters, not its bytes.
    const std::vector<Case> cases = {
        {"Hello", {10, 5, 100, 50}, DT_SINGLELINE, {10, 5, 40, 18}},
        {"&Save", {0, 0, 100, 50}, DT_SINGLELINE, {0, 0, 24, 13}},
        {"&Save", {0, 0, 100, 50}, DT_SINGLELINE | DT_NOPREFIX, {0, 0, 30, 13}},
        {"a&&b", {0, 0, 100, 50}, DT_SINGLELINE, {0, 0, 18, 13}},
        {"one\ntwo three", {0, 0, 100, 50}, 0, {0, 0, 54, 26}},
        {"one two three four", {0, 0, 60, 50}, DT_WORDBREAK, {0, 0, 60, 26}},
        {"one two three four", {0, 0, 30, 50}, DT_WORDBREAK, {0, 0, 30, 52}},
        {"unbreakable word", {0, 0, 30, 50}, DT_WORDBREAK, {0, 0, 66, 26}},
        {"", {3, 4, 100, 50}, DT_SINGLELINE, {3, 4, 3, 17}},
        {"héllo", {0, 0, 100, 50}, DT_SINGLELINE, {0, 0, 30, 13}},
    };
    for (const Case& c : cases) {
        TRect r = c.Rect;
        const int32_t height = Canvas->DrawText(c.Text, r, c.Flags | DT_CALCRECT);
        EXPECT_EQ(r, c.Expected) << c.Text;
        EXPECT_EQ(height, c.Expected.Height()) << c.Text;
    }
    // Measuring with DT_CALCRECT must not draw, so nothing may reach the recorder.
    EXPECT_TRUE(Recorder->Calls.empty());
}

TEST_F(TextTest, PlacesLinesByAlignment) {
    struct Case {
        uint32_t Flags;
        TPoint At;
    };
    // "abcd" is 24 x 13 in a 100 x 41 box at (10, 20).
    const std::vector<Case> cases = {
        {DT_SINGLELINE, {10, 20}},
        {DT_SINGLELINE | DT_CENTER, {48, 20}},
        {DT_SINGLELINE | DT_RIGHT, {86, 20}},
        {DT_SINGLELINE | DT_VCENTER | DT_CENTER, {48, 34}},
        {DT_SINGLELINE | DT_BOTTOM | DT_RIGHT, {86, 48}},
        {DT_VCENTER, {10, 20}},  // several lines are never centred vertically
        {DT_SINGLELINE | DT_RTLREADING | DT_RIGHT, {86, 20}},
    };
    Canvas->Font.Color = clNavy;
    Canvas->Font.Style = fsBold;
    for (const Case& c : cases) {
        Recorder->Calls.clear();
        TRect r{10, 20, 110, 61};
        Canvas->DrawText("abcd", r, c.Flags);
        ASSERT_EQ(Recorder->Calls.size(), 1u) << c.Flags;
        const TTextCall& call = Recorder->Calls[0];
        EXPECT_EQ(call.Rect, (TRect{c.At.X, c.At.Y, c.At.X + 24, c.At.Y + 13})) << c.Flags;
        EXPECT_EQ(call.Flags, c.Flags);
        EXPECT_EQ(call.Color, clNavy);
        EXPECT_EQ(call.Font.Style, fsBold);
    }
    // TextOut records its box and moves the pen past the text.
    Recorder->Calls.clear();
    // TextOut treats & as an ordinary character, unlike DrawText, so the text is 3 * 6 = 18 wide
    // and the pen ends at 3 + 18 = 21.
    Canvas->TextOut(3, 4, "a&b");
    ASSERT_EQ(Recorder->Calls.size(), 1u);
    EXPECT_EQ(Recorder->Calls[0].Text, "a&b");
    EXPECT_EQ(Recorder->Calls[0].Rect, (TRect{3, 4, 21, 17}));
    EXPECT_EQ(Canvas->GetPenPos(), (TPoint{21, 4}));
    EXPECT_EQ(Canvas->TextExtent("abc"), (TSize{18, 13}));

    // A solid brush fills the line's box (12 x 13), not the rest of the rectangle.
    Canvas->Brush.Style = bsSolid;
    Canvas->Brush.Color = clRed;
    TRect box{0, 80, 50, 100};
    // The filled box is columns 0 to 11 and rows 80 to 92. The checks below take its first and
    // last pixel and the first ones past it to the right and below.
    Canvas->DrawText("ab", box, DT_SINGLELINE);
    EXPECT_EQ(Canvas->GetPixel(0, 80), clRed);
    EXPECT_EQ(Canvas->GetPixel(11, 92), clRed);
    EXPECT_EQ(Canvas->GetPixel(12, 80), clWhite);
    EXPECT_EQ(Canvas->GetPixel(0, 93), clWhite);
}

TEST_F(TextTest, WordBreakEllipsesAndPrefixes) {
    // Draws the text and returns each recorded line as "text@top", so one comparison covers both
    // where the text was broken and which row it went to.
    auto lines = [&](const std::string& Text, int32_t Width, uint32_t Flags) {
        Recorder->Calls.clear();
        TRect r{0, 0, Width, 100};
        Canvas->DrawText(Text, r, Flags);
        std::vector<std::string> out;
        for (const TTextCall& call : Recorder->Calls) out.push_back(call.Text + "@" + std::to_string(call.Rect.Top));
        return out;
    };
    // 60 pixels hold ten characters. "the quick" has nine, and adding "brown" would make fifteen,
    // so the line breaks there and the space at the break is dropped.
    EXPECT_EQ(lines("the quick brown fox", 60, DT_WORDBREAK),
              (std::vector<std::string>{"the quick@0", "brown fox@13"}));
    // A carriage return with its line feed is one break, not two, and double spaces inside a line
    // are kept.
    EXPECT_EQ(lines("a  b\r\nc", 60, DT_WORDBREAK), (std::vector<std::string>{"a  b@0", "c@13"}));
    EXPECT_EQ(lines("word1 word2", 30, DT_WORDBREAK), (std::vector<std::string>{"word1@0", "word2@13"}));
    // Seven characters and the three dots fill the ten that fit.
    EXPECT_EQ(lines("recovered files", 60, DT_SINGLELINE | DT_END_ELLIPSIS),
              (std::vector<std::string>{"recover...@0"}));
    EXPECT_EQ(lines("short", 60, DT_SINGLELINE | DT_END_ELLIPSIS), (std::vector<std::string>{"short@0"}));
    // Twenty characters fit: the last component with its slash takes 13 and the dots 3, which
    // leaves 4 for the start, "/hom". In the next case fifteen fit, and 11 + 3 leave just the "C".
    EXPECT_EQ(lines("/home/user/recovered/photos/img_0001.jpg", 120, DT_SINGLELINE | DT_PATH_ELLIPSIS),
              (std::vector<std::string>{"/hom.../img_0001.jpg@0"}));
    EXPECT_EQ(lines("C:\\Recovered\\Documents\\report.doc", 90, DT_SINGLELINE | DT_PATH_ELLIPSIS),
              (std::vector<std::string>{"C...\\report.doc@0"}));
    // A last component longer than the box keeps its end.
    EXPECT_EQ(lines("/a/very_long_file_name.txt", 60, DT_SINGLELINE | DT_PATH_ELLIPSIS),
              (std::vector<std::string>{"...ame.txt@0"}));

    Recorder->Calls.clear();
    TRect r{0, 0, 100, 20};
    // The single & is removed and marks the letter after it: Underline is 0, the position of the
    // F. The doubled && becomes one plain & and marks nothing.
    Canvas->DrawText("&File && more", r, DT_SINGLELINE);
    ASSERT_EQ(Recorder->Calls.size(), 1u);
    EXPECT_EQ(Recorder->Calls[0].Text, "File & more");
    EXPECT_EQ(Recorder->Calls[0].Underline, 0);
}

TEST_F(TextTest, FontSizeFollowsThePixelsPerInch) {
    TFont font;
    font.SetSize(8);
    // Height is minus the size times the pixels per inch over 72, rounded: 8 * 96 / 72 = 10.67
    // gives -11, and at 120 it is 13.33, giving -13. Both must turn back into size 8.
    EXPECT_EQ(font.Height, -11);
    EXPECT_EQ(font.GetSize(), 8);
    Screen()->PixelsPerInch = 120;
    font.SetSize(8);
    EXPECT_EQ(font.Height, -13);
    EXPECT_EQ(font.GetSize(), 8);
}

// Not built on TextTest, so the fixed metrics and the recorder are not installed by this test and
// the text is really rasterised.
TEST(TextRasterTest, GlyphsStayInsideTheClip) {
    // No glyph pixels are compared: only that text draws, and only where allowed.
    auto bitmap = Filled(80, 20, clWhite);
    TCanvas* canvas = bitmap->GetCanvas();
    canvas->Brush.Style = bsClear;
    canvas->Font.Height = -16;
    // The text is laid out in a box 80 wide but clipped at column 40, so the row of W's would run
    // past the clip if it were ignored.
    canvas->IntersectClipRect(0, 0, 40, 20);
    TRect r{0, 0, 80, 20};
    canvas->DrawText("WWWWWWWWWWWW", r, DT_SINGLELINE | DT_VCENTER);
    int inside = 0, outside = 0;
    // Counts pixels that are no longer white on either side of column 40. The step of 3 bytes
    // relies on Filled giving a 24-bit bitmap.
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 80; ++x)
            if (std::memcmp(bitmap->ScanLine(y) + 3 * x, "\xFF\xFF\xFF", 3) != 0) ++(x < 40 ? inside : outside);
    EXPECT_GT(inside, 0);
    EXPECT_EQ(outside, 0);
}

// A picture with an alpha channel is laid over the canvas (source over):
// its transparent pixel shows the canvas, a half-transparent one mixes,
// an opaque one covers; stretched the same way.
TEST(CanvasTest, DrawAndStretchDrawBlendAPictureWithAlpha) {
    TBitmap picture(2, 2, pf32bit);
    const uint32_t pixels[2][2] = {{0x00000000u, 0xFF0000FFu}, {0x80FF0000u, 0xFFFFFFFFu}};  // A R G B
    for (int y = 0; y < 2; ++y) {
        // The values are written byte by byte in scan-line order, blue first and alpha last.
        // SetPixel would not do, as it makes the pixel opaque.
        uint8_t* row = picture.ScanLine(y);
        for (int x = 0; x < 2; ++x) {
            const uint32_t p = pixels[y][x];
            row[4 * x + 0] = p & 0xFF;          // B
            row[4 * x + 1] = (p >> 8) & 0xFF;   // G
            row[4 * x + 2] = (p >> 16) & 0xFF;  // R
            row[4 * x + 3] = p >> 24;           // A
        }
    }
    const TColor canvasColour = static_cast<TColor>(0x00E9EEF6);  // $F6EEE9 as B G R
    auto dest = Filled(2, 2, canvasColour);
    dest->GetCanvas()->Draw(0, 0, &picture);
    TCanvas* c = dest->GetCanvas();
    EXPECT_EQ(ColorToRGB(c->GetPixel(0, 0)), ColorToRGB(canvasColour));  // transparent: the canvas
    EXPECT_EQ(ColorToRGB(c->GetPixel(1, 0)), 0xFF0000u);                 // opaque blue (TColor $BBGGRR)
    EXPECT_EQ(ColorToRGB(c->GetPixel(1, 1)), 0xFFFFFFu);
    // Red at alpha 128 over $F6EEE9: each channel about halfway.
    const uint32_t mixed = ColorToRGB(c->GetPixel(0, 1));
    // Red is the low byte: (255 * 128 + 246 * 127) / 255 is 250. The picture adds nothing to green
    // and blue, which fall to 238 * 127 / 255 = 118 and 233 * 127 / 255 = 116. The tolerance of 1
    // allows for either way of rounding.
    EXPECT_NEAR(int(mixed & 0xFF), (255 * 128 + 0xF6 * 127) / 255, 1);
    EXPECT_NEAR(int((mixed >> 8) & 0xFF), (0xEE * 127) / 255, 1);
    EXPECT_NEAR(int((mixed >> 16) & 0xFF), (0xE9 * 127) / 255, 1);

    auto stretched = Filled(4, 4, canvasColour);
    // Doubling the size turns each source pixel into a 2 x 2 block. The transparent one covers (0,
    // 0) to (1, 1), and these must equal the canvas exactly, so no colour may bleed in from
    // neighbouring blocks; (3, 0) lies in the blue one.
    stretched->GetCanvas()->StretchDraw({0, 0, 4, 4}, &picture);
    for (const auto& [x, y] : std::initializer_list<std::pair<int, int>>{{0, 0}, {1, 1}, {1, 0}, {0, 1}})
        EXPECT_EQ(ColorToRGB(stretched->GetCanvas()->GetPixel(x, y)), ColorToRGB(canvasColour)) << x << "," << y;
    EXPECT_EQ(ColorToRGB(stretched->GetCanvas()->GetPixel(3, 0)), 0xFF0000u);
}

}  // namespace
