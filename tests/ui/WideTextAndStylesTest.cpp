// UTF-16 text and font metrics, image-list overlays and drawing styles, and
// the stretching modes.
#include <gtest/gtest.h>

#include "PixelMap.h"
#include "UITestSupport.h"
#include "ui/ImgList.h"
#include "ui/WideText.h"

namespace {

using qntest::Filled;
using qntest::PixelMap;
using Rows = std::vector<std::string>;

// Each test in this fixture runs with a metrics service of known size and a recorder that keeps
// the text calls, so it checks exact numbers and strings instead of glyph pixels.
struct WideTextTest : ::testing::Test {
    void SetUp() override {
        // A character advances 6 pixels and a line is 13 high; the extents and rectangles expected
        // below are multiples of these.
        SetFontMetricsService(std::make_shared<TFixedFontMetrics>(6, 13));
        Recorder = std::make_shared<TTextRecorder>();
        SetTextRecorder(Recorder);
    }
    void TearDown() override {
        // Both setters work without a canvas, so what they install would outlast the test;
        // clearing them keeps later tests free of this recorder and font.
        SetTextRecorder(nullptr);
        SetFontMetricsService(nullptr);
    }
    std::shared_ptr<TTextRecorder> Recorder;
};

TEST_F(WideTextTest, MetricsOfTheFixedFontAndExtentsOfUTF16Text) {
    auto bitmap = Filled(40, 20, clWhite);
    TEXTMETRIC tm;
    ASSERT_TRUE(GetTextMetrics(bitmap->GetCanvas(), tm));
    EXPECT_EQ(tm.tmHeight, 13);
    EXPECT_EQ(tm.tmAscent, 10);
    EXPECT_EQ(tm.tmDescent, 3);
    EXPECT_EQ(tm.tmAveCharWidth, 6);
    EXPECT_EQ(tm.tmMaxCharWidth, 6);
    EXPECT_EQ(tm.tmExternalLeading, 0);
    // A surrogate pair (U+1F600) is one character; a lone surrogate one more.
    const std::u16string text = u"a\U0001F600b";
    ASSERT_EQ(text.size(), 4u);
    TSize size;
    // The count 4 is in UTF-16 units, but the width is per character: a, the surrogate pair and b
    // make 3 * 6 = 18.
    ASSERT_TRUE(GetTextExtentPoint32W(bitmap->GetCanvas(), text.data(), 4, size));
    EXPECT_EQ(size, (TSize{18, 13}));
    const char16_t lone[] = {u'x', 0xD800};
    ASSERT_TRUE(GetTextExtentPoint32W(bitmap->GetCanvas(), lone, 2, size));
    EXPECT_EQ(size.cx, 12);
    // The unpaired half becomes U+FFFD, three bytes in UTF-8, so it still measures as one
    // character: 2 * 6 = 12 above.
    EXPECT_EQ(FromUTF16(lone, 2), "x\xEF\xBF\xBD");

    ASSERT_TRUE(TextOutW(bitmap->GetCanvas(), 2, 3, text.data(), 4));
    TRect r{0, 0, 40, 20};
    DrawTextW(bitmap->GetCanvas(), u"&Ok", 3, r, DT_SINGLELINE);
    ASSERT_EQ(Recorder->Calls.size(), 2u);
    // The literal is split before the b because a hex escape takes in every hex digit that follows
    // it, and b is one.
    EXPECT_EQ(Recorder->Calls[0].Text, "a\xF0\x9F\x98\x80" "b");
    // The recorded rectangle is the text's extent moved to the output point: 2 + 18 = 20 across
    // and 3 + 13 = 16 down.
    EXPECT_EQ(Recorder->Calls[0].Rect, (TRect{2, 3, 20, 16}));
    EXPECT_EQ(Recorder->Calls[1].Text, "Ok");
    // The ampersand is dropped from the text and kept as the index of the character it marks, here
    // the O at 0.
    EXPECT_EQ(Recorder->Calls[1].Underline, 0);
}

// A metrics service that cannot measure: the wide calls fail, so that
// callers take their fallback.
class TFailingMetrics : public TFixedFontMetrics {
public:
    // A negative width is the sign of failure. Both widths report it because the test expects the
    // extent call and the metrics call each to fail.
    int32_t TextWidth(const TFont&, const std::string&) override { return -1; }
    int32_t AveCharWidth(const TFont&) override { return -1; }
};

TEST_F(WideTextTest, AFailingMetricsServiceMakesTheWideCallsFail) {
    SetFontMetricsService(std::make_shared<TFailingMetrics>());
    auto bitmap = Filled(4, 4, clWhite);
    // The odd starting value shows that a failed call leaves the caller's size untouched.
    TSize size{7, 7};
    EXPECT_FALSE(GetTextExtentPoint32W(bitmap->GetCanvas(), u"ab", 2, size));
    EXPECT_EQ(size, (TSize{7, 7}));
    TEXTMETRIC tm;
    EXPECT_FALSE(GetTextMetrics(bitmap->GetCanvas(), tm));
}

TEST_F(WideTextTest, ExtTextOutPlacesEachCharacterInItsCellAndHonoursOpaqueAndClipped) {
    auto bitmap = Filled(40, 20, clWhite);
    TCanvas* canvas = bitmap->GetCanvas();
    // The advances are wider than the font's own 6, so cells at 0, 8 and 16 prove that the array
    // is used; the font alone would give 0, 6 and 12.
    const int32_t dx[] = {8, 8, 8};
    ASSERT_TRUE(ExtTextOutW(canvas, 0, 0, 0, nullptr, u"iWy", 3, dx));
    ASSERT_EQ(Recorder->Calls.size(), 3u);
    EXPECT_EQ(Recorder->Calls[0].Text, "i");
    EXPECT_EQ(Recorder->Calls[0].Rect.Left, 0);
    EXPECT_EQ(Recorder->Calls[1].Text, "W");
    EXPECT_EQ(Recorder->Calls[1].Rect.Left, 8);
    EXPECT_EQ(Recorder->Calls[2].Text, "y");
    EXPECT_EQ(Recorder->Calls[2].Rect.Left, 16);

    // A surrogate pair takes the advances of both its units, as one character.
    Recorder->Calls.clear();
    const int32_t pair[] = {5, 5, 5};
    ASSERT_TRUE(ExtTextOutW(canvas, 1, 0, 0, nullptr, u"\U0001F600z", 3, pair));
    ASSERT_EQ(Recorder->Calls.size(), 2u);
    // The z starts after the origin and both units of the pair: 1 + 5 + 5 = 11.
    EXPECT_EQ(Recorder->Calls[1].Rect.Left, 11);

    // Opaque fills the rectangle with the brush first; without a rectangle it fails.
    Recorder->Calls.clear();
    canvas->Brush.Color = clBlue;
    const TRect box{2, 2, 6, 5};
    ASSERT_TRUE(ExtTextOutW(canvas, 2, 2, ETO_OPAQUE, &box, u"x", 1, nullptr));
    // Right and bottom are exclusive, so the box covers columns 2 to 5 and rows 2 to 4. The map
    // reaches one pixel beyond it on those sides to catch a fill that is too large.
    EXPECT_EQ(PixelMap(*bitmap, 7, 6, {{clWhite, '.'}, {clBlue, 'b'}}),
              (Rows{".......", ".......", "..bbbb.", "..bbbb.", "..bbbb.", "......."}));
    // The fill borrows the canvas brush, so the caller must find its colour and style as they
    // were.
    EXPECT_EQ(canvas->Brush.Color, clBlue);
    EXPECT_EQ(canvas->Brush.Style, bsSolid);
    EXPECT_FALSE(ExtTextOutW(canvas, 0, 0, ETO_OPAQUE, nullptr, u"x", 1, nullptr));
}

// This test stays outside the fixture because it counts real glyph pixels, which needs the default
// metrics and no recorder.
TEST(WideTextDrawingTest, ClippedTextStaysInsideItsRectangleAndTheClipCanBeReset) {
    SetFontMetricsService(nullptr);
    auto bitmap = Filled(60, 20, clWhite);
    TCanvas* canvas = bitmap->GetCanvas();
    canvas->Font.Name = "Courier New";
    canvas->Font.Height = -14;
    // With a clear brush no background is painted behind the text, so a pixel that is not white
    // belongs to a glyph.
    canvas->Brush.Style = bsClear;
    const TRect box{0, 0, 10, 20};
    ASSERT_TRUE(ExtTextOutW(canvas, 0, 2, ETO_CLIPPED, &box, u"MMMMMM", 6, nullptr));
    int inside = 0, outside = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 60; ++x)
            if (canvas->GetPixel(x, y) != clWhite) ++(x < 10 ? inside : outside);
    // Without this check a call that drew nothing at all would also pass the test for pixels
    // outside.
    EXPECT_GT(inside, 0);
    EXPECT_EQ(outside, 0);
    // "Courier New" is a fixed-pitch face here.
    EXPECT_EQ(canvas->TextWidth("iiii"), canvas->TextWidth("WWWW"));

    canvas->IntersectClipRect(0, 0, 5, 5);
    canvas->SetPixel(20, 10, clBlack);
    // The point lies outside the 5 by 5 clip, so the write is dropped and reading it gives clNone
    // instead of a colour.
    EXPECT_EQ(canvas->GetPixel(20, 10), clNone);
    // A null region removes the clip: the same write now lands, and the clip rectangle is the
    // whole 60 by 20 bitmap again.
    EXPECT_EQ(SelectClipRgn(canvas, nullptr), SIMPLEREGION);
    canvas->SetPixel(20, 10, clBlack);
    EXPECT_EQ(canvas->GetPixel(20, 10), clBlack);
    EXPECT_EQ(canvas->GetClipRect(), (TRect{0, 0, 60, 20}));
}

const qntest::TLegend KLegend = {{clWhite, '.'}, {clRed, 'r'}, {clBlue, 'b'}, {clFuchsia, 'f'},
                                 {clBtnShadow, 's'}, {clBlack, 'k'}};  // clBtnHighlight reads '.'

TEST(ImageListStylesTest, AnOverlayDrawsItsOpaquePixelsOverThePicture) {
    TImageList list(nullptr);
    auto picture = Filled(16, 16, clBlue);
    auto overlay = Filled(16, 16, clFuchsia);
    overlay->GetCanvas()->Brush.Color = clRed;
    // Only columns 0 to 3 of rows 12 to 15 turn red. The rest stays fuchsia, the mask colour, and
    // so lets the picture show through.
    overlay->GetCanvas()->FillRect({0, 12, 4, 16});  // a corner arrow's place
    ASSERT_EQ(list.AddMasked(picture.get(), clFuchsia), 0);
    ASSERT_EQ(list.AddMasked(overlay.get(), clFuchsia), 1);
    // The first argument is an image index and the second an overlay slot. Image 5 does not exist
    // in a list of two, and slot 4 is out of range.
    EXPECT_TRUE(list.Overlay(1, 0));
    EXPECT_FALSE(list.Overlay(5, 0));
    EXPECT_FALSE(list.Overlay(1, 4));
    auto canvas = Filled(16, 16, clWhite);
    list.DrawOverlay(canvas->GetCanvas(), 0, 0, 0, 0);
    const Rows map = PixelMap(*canvas, 16, 16, KLegend);
    EXPECT_EQ(map[0], std::string(16, 'b'));
    EXPECT_EQ(map[11], std::string(16, 'b'));
    EXPECT_EQ(map[12], "rrrr" + std::string(12, 'b'));
    EXPECT_EQ(map[15], "rrrr" + std::string(12, 'b'));
    // An overlay slot never set draws the picture alone.
    auto plain = Filled(16, 16, clWhite);
    list.DrawOverlay(plain->GetCanvas(), 0, 0, 0, 2);
    EXPECT_EQ(PixelMap(*plain, 16, 16, KLegend)[15], std::string(16, 'b'));
}

TEST(ImageListStylesTest, NormalTransparentBlendedAndDisabledStyles) {
    TImageList list(nullptr);
    // The size is set before adding, so that the 3 by 1 bitmap goes in as a single image with
    // index 0. Its third pixel keeps the mask colour.
    list.SetSize(3, 1);
    auto picture = Filled(3, 1, clFuchsia);
    picture->GetCanvas()->SetPixel(0, 0, RGB(0, 100, 200));
    picture->GetCanvas()->SetPixel(1, 0, clBlack);
    ASSERT_EQ(list.AddMasked(picture.get(), clFuchsia), 0);
    list.BkColor = clGray;

    auto normal = Filled(3, 1, clWhite);
    list.Draw(normal->GetCanvas(), 0, 0, 0, dsNormal);
    EXPECT_EQ(normal->GetCanvas()->GetPixel(2, 0), clGray);  // the background where it is transparent
    auto transparent = Filled(3, 1, clWhite);
    list.Draw(transparent->GetCanvas(), 0, 0, 0, dsTransparent);
    EXPECT_EQ(transparent->GetCanvas()->GetPixel(2, 0), clWhite);

    // The blend: each channel the mean, rounded down; the transparent pixel stays.
    auto blended = Filled(3, 1, clWhite);
    list.DrawEx(blended->GetCanvas(), 0, 0, 0, ILD_BLEND50, RGB(200, 100, 0));
    // The image's RGB(0, 100, 200) and the blend colour RGB(200, 100, 0) both sum to 200 in each
    // channel, hence 100. The canvas colour takes no part.
    EXPECT_EQ(blended->GetCanvas()->GetPixel(0, 0), RGB(100, 100, 100));
    EXPECT_EQ(blended->GetCanvas()->GetPixel(1, 0), RGB(100, 50, 0));
    EXPECT_EQ(blended->GetCanvas()->GetPixel(2, 0), clWhite);
    list.BlendColor = RGB(1, 3, 255);
    list.Draw(blended->GetCanvas(), 0, 0, 0, dsSelected);
    // The odd sums show the rounding: (0 + 1) / 2 = 0, (100 + 3) / 2 = 51 and (200 + 255) / 2 =
    // 227. dsSelected takes its colour from BlendColor.
    EXPECT_EQ(blended->GetCanvas()->GetPixel(0, 0), RGB(0, 51, 227));

    // Disabled in any style: the layer's embossed form.
    auto disabled = Filled(4, 2, clRed);
    auto reference = Filled(4, 2, clRed);
    list.Draw(disabled->GetCanvas(), 0, 0, 0, dsSelected, false);
    list.Draw(reference->GetCanvas(), 0, 0, 0, false);
    EXPECT_EQ(PixelMap(*disabled, 4, 2, KLegend), PixelMap(*reference, 4, 2, KLegend));
    // The canvas is one pixel larger than the image each way, as the embossed form needs: the two
    // opaque pixels appear in shadow colour at their place and in highlight one pixel right and
    // down.
    EXPECT_EQ(PixelMap(*disabled, 4, 2, KLegend), (Rows{"ssrr", "r..r"}));
}

TEST(StretchModeTest, HalftoneAveragesWhatEachPixelCoversAndColorOnColorTakesTheNearest) {
    auto checker = Filled(4, 4, clWhite);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            if ((x + y) % 2) checker->GetCanvas()->SetPixel(x, y, clBlack);
    auto halftone = Filled(2, 2, clRed);
    EXPECT_EQ(GetStretchBltMode(halftone->GetCanvas()), COLORONCOLOR);
    // The setter returns the mode it replaces, so this also shows that a new canvas starts in
    // COLORONCOLOR.
    EXPECT_EQ(SetStretchBltMode(halftone->GetCanvas(), HALFTONE), COLORONCOLOR);
    // Each target pixel covers a 2 by 2 block with two white and two black pixels: 510 / 4 =
    // 127.5, cut to 127.
    halftone->GetCanvas()->StretchDraw({0, 0, 2, 2}, checker.get());
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) EXPECT_EQ(halftone->GetCanvas()->GetPixel(x, y), RGB(127, 127, 127)) << x << y;

    auto nearest = Filled(2, 2, clRed);
    nearest->GetCanvas()->StretchDraw({0, 0, 2, 2}, checker.get());
    EXPECT_EQ(PixelMap(*nearest, 2, 2, KLegend), (Rows{"..", ".."}));  // every other pixel: the white ones
    auto blt = Filled(2, 2, clRed);
    ASSERT_TRUE(StretchBlt(blt->GetCanvas(), 0, 0, 2, 2, checker->GetCanvas(), 1, 0, 2, 2, SRCCOPY));
    // The source starts at x = 1 and keeps its size, so the first row reads pixels 1 and 2 of the
    // checker, black then white.
    EXPECT_EQ(PixelMap(*blt, 2, 2, KLegend), (Rows{"k.", ".k"}));
    SetStretchBltMode(blt->GetCanvas(), HALFTONE);
    ASSERT_TRUE(StretchBlt(blt->GetCanvas(), 0, 0, 1, 1, checker->GetCanvas(), 0, 0, 4, 4, SRCCOPY));
    EXPECT_EQ(blt->GetCanvas()->GetPixel(0, 0), RGB(127, 127, 127));
    EXPECT_FALSE(StretchBlt(blt->GetCanvas(), 0, 0, 1, 1, checker->GetCanvas(), 0, 0, 4, 4, SRCAND));
    // An unknown mode is refused with 0, which is not a previous mode.
    EXPECT_EQ(SetStretchBltMode(blt->GetCanvas(), 99), 0);

    // Uneven shrinking: 3 pixels onto 2, each target covering the source pixels it overlaps.
    auto row = Filled(3, 1, clBlack);
    row->GetCanvas()->SetPixel(2, 0, RGB(90, 90, 90));
    auto two = Filled(2, 1, clRed);
    SetStretchBltMode(two->GetCanvas(), HALFTONE);
    two->GetCanvas()->StretchDraw({0, 0, 2, 1}, row.get());
    EXPECT_EQ(two->GetCanvas()->GetPixel(0, 0), RGB(0, 0, 0));
    // The second target spans source positions 1.5 to 3 and so touches pixels 1 and 2. Both count
    // in full whatever the overlap: (0 + 90) / 2 = 45, where weighting by area would give 60.
    EXPECT_EQ(two->GetCanvas()->GetPixel(1, 0), RGB(45, 45, 45));
}

}  // namespace
