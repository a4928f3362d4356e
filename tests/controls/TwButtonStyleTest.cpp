// The button style: face selection, the nine-part stretch in its three copy
// modes, the alpha blends, glyph and caption layout, loading and change links.
#include <gtest/gtest.h>

#include "../ui/PixelMap.h"
#include "../ui/UITestSupport.h"
#include "controls/TwButtonStyle.h"

namespace {

using qntest::Filled;

// Strip pixel of cell k at (x, y): every pixel of every cell its own colour.
TColor Cell(int32_t K, int32_t X, int32_t Y) { return RGB(X * 9, Y * 4, 20 + K * 25); }

// Faces cells of Cw x Ch side by side. Alpha gives the alpha byte of a pf32bit strip.
std::unique_ptr<TBitmap> Strip(int32_t Faces, int32_t Cw, int32_t Ch, TPixelFormat Format = pf24bit) {
    // Blue is 20 + K * 25, so it tells the cells apart and is never 0: no face pixel is black. Red
    // is X * 9, which stays within a byte for the 28-pixel cells whose colours are compared (27 *
    // 9 = 243).
    auto b = std::make_unique<TBitmap>(Faces * Cw, Ch, Format);
    for (int32_t k = 0; k < Faces; ++k)
        for (int32_t y = 0; y < Ch; ++y)
            for (int32_t x = 0; x < Cw; ++x) b->GetCanvas()->SetPixel(k * Cw + x, y, Cell(k, x, y));
    return b;
}

// For pf32bit bitmaps, whose pixels take four bytes with alpha last. On a 24-bit strip the same
// offset would land in the colour of some other pixel.
void SetAlpha(TBitmap& B, int32_t X, int32_t Y, uint8_t A) { B.ScanLine(Y)[X * 4 + 3] = A; }

TColor PixelOf(TBitmap& B, int32_t X, int32_t Y) {
    // A temporary canvas on the bitmap reads any pixel format the same way, so one helper serves
    // the 24-bit and the 32-bit tests.
    TCanvas c;
    c.DrawOn(&B);
    return c.GetPixel(X, Y);
}

// A 7-face 28 x 28 style, centre 14,16; Loaded re-arranges the strip into a column.
std::unique_ptr<TTwButtonStyle> Style(bool Loaded, TPixelFormat Format = pf24bit, TColor Transparent = clNone,
                                      std::unique_ptr<TBitmap> Graphics = nullptr) {
    // Returns a style ready to draw, as a horizontal strip or, when Loaded, as the column that
    // EndLoading makes of it. The setters must run between BeginLoading and EndLoading for that.
    auto s = std::make_unique<TTwButtonStyle>(nullptr);
    if (Loaded) s->BeginLoading();
    if (!Graphics) Graphics = Strip(7, 28, 28, Format);
    // The count goes in before the strip because the cell width follows from both: 196 / 7 = 28.
    // The default count of 8 does not divide 196.
    s->SetFacesCount(7);
    s->SetTransparentColor(Transparent);
    s->SetGraphics(Graphics.get());
    // Centre and client area come after the graphics: outside loading, a strip with a new cell
    // size resets them, so values set earlier would be lost.
    s->GetCenter()->SetX(14);
    s->GetCenter()->SetY(16);
    s->GetClientRect()->SetRight(28);
    s->GetClientRect()->SetBottom(28);
    if (Loaded) s->EndLoading();
    return s;
}

// Fixture for tests that measure or draw captions. The font service and the text recorder are
// global, so each test installs its own and takes them away again.
class StyleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each character is 6 x 13 whatever fonts the machine has, which is what makes the caption
        // positions below exact: "ab" is 12 x 13, "abcd" 24 x 13.
        SetFontMetricsService(std::make_shared<TFixedFontMetrics>(6, 13));
        Recorder = std::make_shared<TTextRecorder>();
        SetTextRecorder(Recorder);
    }
    void TearDown() override {
        SetTextRecorder(nullptr);
        SetFontMetricsService(nullptr);
        // LoadingScalesFontsAndStacksTheStrip raises this to 120 and leaves it there; restoring it
        // here keeps the following tests at 96 even when an assertion ends that test early.
        Screen()->PixelsPerInch = 96;
    }
    std::shared_ptr<TTextRecorder> Recorder;
};

// ---- the nine-part stretch --------------------------------------------------

struct TStretchCase {
    // Face size, then the expected width and height of the top-left corner part.
    int32_t W, H, L, T;
};

// Every pixel of the W x H face: corners of L x T and their mirrors, the
// bands repeat column L and row T, the middle is the centre pixel.
TEST_F(StyleTest, FacesStretchByTheNinePartRuleInBothOrientations) {
    // A face at least as large as the cell keeps the centre 14,16 as its corner. The 20 x 20 face
    // is smaller, and its corner shrinks in proportion: 14 * 20 / 28 = 10 and 16 * 20 / 28 = 11,
    // fraction dropped.
    const TStretchCase cases[] = {{28, 28, 14, 16}, {20, 20, 10, 11}, {60, 40, 14, 16}, {28, 60, 14, 16}};
    for (bool loaded : {false, true}) {
        auto style = Style(loaded);
        ASSERT_EQ(style->GetFacesOrientation(), loaded ? foVertical : foHorizontal);
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.W << "x" << c.H << (loaded ? " loaded" : ""));
            const TStateDimensions d = style->ChooseStateDimensions(c.W, c.H);
            EXPECT_EQ(d.L, c.L);
            EXPECT_EQ(d.T, c.T);
            // Ten spare pixels each way and the origin 5,3 leave a white margin, so a face drawn
            // at the wrong place or too wide shows up in the two checks after the loop.
            auto dc = Filled(c.W + 10, c.H + 10, clWhite);
            // The pressed face is cell 2, so a wrong cell offset in either orientation gives a
            // wrong blue. Image index -1 and an empty caption leave the bare face.
            style->DrawButton(dc->GetCanvas(), nullptr, {5, 3, 5 + c.W, 3 + c.H}, bfPressed, "", 0, blGlyphLeft,
                              -1, 0, 0);
            // Width of the right part and height of the bottom part: what the corner leaves of the
            // cell, or of the face if that is smaller. For 60 x 40 that is 14 and 12, for 20 x 20
            // it is 10 and 9.
            const int32_t rm = std::min(28, c.W) - c.L, b = std::min(28, c.H) - c.T;
            int bad = 0;
            for (int32_t y = 0; y < c.H; ++y)
                for (int32_t x = 0; x < c.W; ++x) {
                    // Source column for x: the left part maps one to one, the right part counts
                    // back from the cell's right edge, and all between takes column L. With W =
                    // 60, x = 5 gives 5, x = 30 gives 14 and x = 50 gives 28 - 10 = 18. Rows work
                    // the same way with T.
                    const int32_t sx = x < c.L ? x : x >= c.W - rm ? 28 - (c.W - x) : c.L;
                    const int32_t sy = y < c.T ? y : y >= c.H - b ? 28 - (c.H - y) : c.T;
                    // Only the first three wrong pixels are reported one by one, as a broken
                    // stretch would otherwise print thousands of lines; bad still counts them all
                    // for the check below.
                    if (PixelOf(*dc, 5 + x, 3 + y) != Cell(2, sx, sy) && bad++ < 3)
                        ADD_FAILURE() << "pixel " << x << "," << y;
                }
            EXPECT_EQ(bad, 0);
            EXPECT_EQ(PixelOf(*dc, 4, 3), clWhite);
            EXPECT_EQ(PixelOf(*dc, 5 + c.W, 3 + c.H - 1), clWhite);
        }
        // The buffer grew to the largest face and did not shrink.
        EXPECT_EQ(style->GetBuffer()->GetWidth(), 60);
        // Width and height grow separately: 60 wide comes from the 60 x 40 face and 60 high from
        // the 28 x 60 one, though no face is 60 x 60.
        EXPECT_EQ(style->GetBuffer()->GetHeight(), 60);
    }
}

// Three ways to have nothing visible: a rectangle of zero width, one beyond the 30 x 30 bitmap,
// and one outside the clip region. The caption "x" is passed each time so that the empty recorder
// proves the text is skipped too.
TEST_F(StyleTest, NothingIsDrawnIntoAnEmptyOrHiddenRectangle) {
    auto style = Style(true);
    auto dc = Filled(30, 30, clWhite);
    style->DrawButton(dc->GetCanvas(), nullptr, {5, 5, 5, 20}, bfNormal, "x", 0, blGlyphLeft, -1, 0, 0);
    style->DrawButton(dc->GetCanvas(), nullptr, {40, 0, 60, 20}, bfNormal, "x", 0, blGlyphLeft, -1, 0, 0);
    // Set after the first two calls, so those are rejected without help from a clip region.
    dc->GetCanvas()->IntersectClipRect(0, 0, 10, 10);
    style->DrawButton(dc->GetCanvas(), nullptr, {12, 12, 28, 28}, bfNormal, "x", 0, blGlyphLeft, -1, 0, 0);
    EXPECT_EQ(qntest::PixelMap(*dc, 30, 30, {{clWhite, '.'}}), std::vector<std::string>(30, std::string(30, '.')));
    EXPECT_TRUE(Recorder->Calls.empty());
    // The stretch buffer still has no size, so the draw returned before preparing a face.
    EXPECT_EQ(style->GetBuffer()->GetWidth(), 0);
}

// ---- masked copy ------------------------------------------------------------

class TParentPainted : public TCustomControl {
public:
    using TCustomControl::TCustomControl;
};

TEST_F(StyleTest, MaskedFacesKeepTheBackgroundUnderTheTransparentColour) {
    auto strip = Strip(7, 28, 28);
    TCanvas* s = strip->GetCanvas();
    s->SetPixel(0, 0, clFuchsia);   // a corner pixel of cell 0
    // Column 14 is the one repeated across the top band. On a 60-wide face this single pixel
    // therefore decides row 1 from x = 14 up to x = 45.
    s->SetPixel(14, 1, clFuchsia);  // the top band's source column
    // The strip moves into Style and is destroyed with that parameter, so s must not be used from
    // here on.
    auto style = Style(true, pf24bit, clFuchsia, std::move(strip));
    ASSERT_NE(style->GetGraphicsMask(), nullptr);

    // A windowless caller: the destination's own pixels show through.
    const TColor green = RGB(0, 0xFF, 0);
    auto dc = Filled(60, 40, green);
    style->DrawButton(dc->GetCanvas(), nullptr, {0, 0, 60, 40}, bfNormal, "", 0, blGlyphLeft, -1, 0, 0);
    EXPECT_EQ(PixelOf(*dc, 0, 0), green);
    EXPECT_EQ(PixelOf(*dc, 1, 0), Cell(0, 1, 0));
    for (int32_t x : {14, 30, 45}) EXPECT_EQ(PixelOf(*dc, x, 1), green) << x;
    // One row below the transparent pixel the band is opaque again, which shows that the mask is
    // stretched by the same rule as the colours.
    EXPECT_EQ(PixelOf(*dc, 30, 2), Cell(0, 14, 2));
    EXPECT_EQ(PixelOf(*dc, 30, 20), Cell(0, 14, 16));

    // A windowed caller: its parent's painting shows, not the destination.
    auto form = std::make_unique<TForm>(nullptr);
    form->SetBounds(0, 0, 120, 80);
    // Three distinct backgrounds tell the sources apart: red is the parent's, blue the
    // destination's, and green belongs to the windowless case above.
    form->SetColor(clRed);
    auto* button = new TParentPainted(form.get());
    button->SetParent(form.get());
    button->SetBounds(10, 10, 60, 40);
    form->Show();
    auto other = Filled(60, 40, clBlue);
    style->DrawButton(other->GetCanvas(), button, {0, 0, 60, 40}, bfNormal, "", 0, blGlyphLeft, -1, 0, 0);
    EXPECT_EQ(PixelOf(*other, 0, 0), clRed);
    EXPECT_EQ(PixelOf(*other, 30, 1), clRed);
    EXPECT_EQ(PixelOf(*other, 1, 0), Cell(0, 1, 0));

    // A transparent centre pixel leaves the middle alone.
    auto centred = Strip(7, 28, 28);
    // The middle of a stretched face is filled from this one pixel, so making it transparent must
    // clear the whole middle while the bands stay.
    centred->GetCanvas()->SetPixel(14, 16, clFuchsia);
    style->SetGraphics(centred.get());
    auto dc2 = Filled(60, 40, green);
    style->DrawButton(dc2->GetCanvas(), nullptr, {0, 0, 60, 40}, bfNormal, "", 0, blGlyphLeft, -1, 0, 0);
    EXPECT_EQ(PixelOf(*dc2, 30, 20), green);
    EXPECT_EQ(PixelOf(*dc2, 30, 2), Cell(0, 14, 2));
}

// ---- alpha ------------------------------------------------------------------

TEST(AlphaBlendTest, BlendsByTheShiftFormulaAndRefusesWhatDoesNotFit) {
    struct TCase {
        uint8_t Dst, Src, A, Want;
    };
    // The formula is dst + ((a * (src - dst)) >> 8), and the shift rounds down for negative values
    // too. 255 towards 0 at alpha 1: -255 >> 8 = -1, giving 254. 0 towards 255 at 128: 32640 >> 8
    // = 127; at 255: 65025 >> 8 = 254, one short of the source. Alpha 0 leaves 200 alone.
    const TCase cases[] = {{255, 0, 1, 254}, {0, 255, 128, 127}, {0, 255, 255, 254}, {200, 100, 0, 200}};
    for (const auto& c : cases) {
        TBitmap dst(1, 1, pf32bit), src(1, 1, pf32bit);
        uint8_t* d = dst.ScanLine(0);
        uint8_t* s = src.ScanLine(0);
        d[0] = d[1] = d[2] = c.Dst;
        // An arbitrary marker that neither source nor result would produce, so that a blend
        // writing the fourth byte is noticed.
        d[3] = 77;
        s[0] = s[1] = s[2] = c.Src;
        s[3] = c.A;
        EXPECT_TRUE(SafeAlphaBlend(&dst, 0, 0, 1, 1, &src, 0, 0));
        EXPECT_EQ(d[0], c.Want);
        EXPECT_EQ(d[2], c.Want);
        EXPECT_EQ(d[3], 77);  // the destination's alpha stays

        // The first blend changed these bytes, so they are set again before the constant-colour
        // variant, which must give the same result from one alpha for the whole rectangle.
        d[0] = d[1] = d[2] = c.Dst;
        EXPECT_TRUE(SafeAlphaBlend_Color(&dst, {0, 0, 1, 1}, RGB(c.Src, c.Src, c.Src), c.A));
        EXPECT_EQ(d[1], c.Want);
    }
    TBitmap dst(4, 4, pf32bit), src(4, 4, pf32bit), rgb(4, 4, pf24bit);
    // The comma joins two statements for each pixel: green goes to 0, leaving magenta on the white
    // a new bitmap starts with, and alpha goes to 255.
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x) src.ScanLine(y)[x * 4 + 1] = 0, SetAlpha(src, x, y, 255);
    // Refusals, in order: a destination without alpha, a source without alpha, a source start at x
    // = 4 in a bitmap 4 wide, a negative destination, and a constant colour onto 24 bits. The
    // white pixels afterwards show that a refused call writes nothing.
    EXPECT_FALSE(SafeAlphaBlend(&rgb, 0, 0, 4, 4, &src, 0, 0));
    EXPECT_FALSE(SafeAlphaBlend(&dst, 0, 0, 4, 4, &rgb, 0, 0));
    EXPECT_FALSE(SafeAlphaBlend(&dst, 0, 0, 2, 2, &src, 4, 0));
    EXPECT_FALSE(SafeAlphaBlend(&dst, -1, 0, 2, 2, &src, 0, 0));
    EXPECT_FALSE(SafeAlphaBlend_Color(&rgb, {0, 0, 2, 2}, clBlack, 255));
    EXPECT_EQ(PixelOf(rgb, 0, 0), clWhite);
    EXPECT_EQ(PixelOf(dst, 0, 0), clWhite);
    // A size past either bitmap is clipped to both.
    EXPECT_TRUE(SafeAlphaBlend(&dst, 2, 2, 10, 10, &src, 1, 1));
    // From 2,2 the destination has 2 x 2 pixels left and from 1,1 the source has 3 x 3, so 2 x 2
    // are blended. Green is 255 + (-65025 >> 8) = 255 - 255 = 0, exact here because the shift
    // rounds down.
    EXPECT_EQ(PixelOf(dst, 3, 3), RGB(255, 0, 255));
    EXPECT_EQ(PixelOf(dst, 1, 3), clWhite);
}

TEST_F(StyleTest, AlphaFacesBlendOntoTheBackground) {
    auto strip = Strip(7, 28, 28, pf32bit);
    SetAlpha(*strip, 0, 0, 0);     // corner pixel fully transparent
    SetAlpha(*strip, 1, 0, 128);   // half
    // At 254 the centre counts as solid and is filled without blending. A blend onto black would
    // turn its red of 126 into 125, so the exact comparison below tells the two paths apart.
    SetAlpha(*strip, 14, 16, 254);  // the centre: solid
    auto style = Style(true, pf32bit, clNone, std::move(strip));
    auto dc = Filled(60, 40, clBlack, pf32bit);
    style->DrawButton(dc->GetCanvas(), nullptr, {0, 0, 60, 40}, bfNormal, "", 0, blGlyphLeft, -1, 0, 0);
    // Onto black: a * src shr 8 (so even alpha 255 loses a little).
    auto onBlack = [](TColor C, int A) {
        // The shift formula with a destination of 0. Cell(0, 1, 0) is RGB(9, 0, 20), which at
        // alpha 128 becomes RGB(4, 0, 10).
        const uint32_t c = ColorToRGB(C);
        return RGB((GetRValue(c) * A) >> 8, (GetGValue(c) * A) >> 8, (GetBValue(c) * A) >> 8);
    };
    EXPECT_EQ(PixelOf(*dc, 0, 0), clBlack);
    EXPECT_EQ(PixelOf(*dc, 1, 0), onBlack(Cell(0, 1, 0), 128));
    EXPECT_EQ(PixelOf(*dc, 2, 2), onBlack(Cell(0, 2, 2), 255));
    EXPECT_EQ(PixelOf(*dc, 45, 2), onBlack(Cell(0, 14, 2), 255));  // a band
    EXPECT_EQ(PixelOf(*dc, 30, 20), Cell(0, 14, 16));                // the solid centre, exact

    // A centre of alpha 128 blends onto the background.
    auto soft = Strip(7, 28, 28, pf32bit);
    SetAlpha(*soft, 14, 16, 128);
    style->SetGraphics(soft.get());
    style->GetCenter()->SetY(16);  // the new strip reset the centre
    auto white = Filled(60, 40, clWhite, pf32bit);
    style->DrawButton(white->GetCanvas(), nullptr, {0, 0, 60, 40}, bfNormal, "", 0, blGlyphLeft, -1, 0, 0);
    const uint32_t c = ColorToRGB(Cell(0, 14, 16));
    // The same formula onto 255. S is cast to int because S - 255 is negative and would wrap as
    // unsigned: for S = 126, 128 * -129 = -16512, shifted down to -65, giving 190.
    auto mix = [](uint32_t S) { return static_cast<uint8_t>(255 + ((128 * (static_cast<int>(S) - 255)) >> 8)); };
    EXPECT_EQ(PixelOf(*white, 30, 20), RGB(mix(GetRValue(c)), mix(GetGValue(c)), mix(GetBValue(c))));
}

// ---- face selection -----------------------------------------------------------

TEST_F(StyleTest, SelectFaceFallsBackWhenTheStripOrTheListIsShort) {
    // The lists and the font are declared after the style and so are destroyed before it; the
    // style has to let go of a list that dies first, which LinksAndImageListsComeAndGoSafely
    // checks.
    TTwButtonStyle style(nullptr);
    TImageList normal(nullptr), hot(nullptr), pressed(nullptr), disabled(nullptr);
    TFont bold;
    bold.Style = fsBold;
    style.SetFontPressedHot(bold);
    struct TCase {
        int32_t Faces;
        TButtonFace Face;
        int32_t Cell;
    };
    // A missing cell falls back by face: pressed-hot is cell 3, or pressed (2) in a strip of
    // three; default is cell 7, or normal (0) with fewer than eight. Hot, pressed and focused-hot
    // go to 0 when their cell is missing; focused-hot does so even though six cells include
    // focused.
    const TCase cells[] = {{3, bfPressedHot, 2}, {7, bfDefault, 0}, {8, bfDefault, 7}, {4, bfPressedHot, 3},
                           {1, bfHot, 0},        {2, bfPressed, 0}, {6, bfFocused, 5}, {6, bfFocusedHot, 0},
                           {5, bfDisabled, 4}};
    for (const auto& c : cells) {
        style.SetFacesCount(c.Faces);
        EXPECT_EQ(style.SelectFace(c.Face).Cell, c.Cell) << c.Faces << " " << c.Face;
    }
    // The strip has five faces by now: the font follows the face asked for, not the cell it ends
    // up with. A focused face takes the normal font.
    EXPECT_EQ(style.SelectFace(bfPressedHot).Font, bold);
    EXPECT_EQ(style.SelectFace(bfFocused).Font, style.GetFontNormal());

    // Lists fall back step by step. Pressed-hot looks for the pressed list, then the hot one, then
    // the normal one; plain pressed skips the hot list; focused-hot uses the hot one; disabled has
    // its own or the normal one.
    EXPECT_EQ(style.SelectFace(bfHot).Images, nullptr);
    style.SetImages(&normal);
    EXPECT_EQ(style.SelectFace(bfPressedHot).Images, &normal);
    EXPECT_EQ(style.SelectFace(bfDisabled).Images, &normal);
    style.SetHotImages(&hot);
    EXPECT_EQ(style.SelectFace(bfPressedHot).Images, &hot);
    EXPECT_EQ(style.SelectFace(bfPressed).Images, &normal);
    EXPECT_EQ(style.SelectFace(bfFocusedHot).Images, &hot);
    style.SetPressedImages(&pressed);
    style.SetDisabledImages(&disabled);
    EXPECT_EQ(style.SelectFace(bfPressedHot).Images, &pressed);
    EXPECT_EQ(style.SelectFace(bfDisabled).Images, &disabled);

    EXPECT_EQ(style.SelectFace(bfPressed).Shift, (TPoint{1, 1}));
    EXPECT_EQ(style.SelectFace(bfPressedHot).Shift, (TPoint{1, 1}));
    EXPECT_EQ(style.SelectFace(bfHot).Shift, (TPoint{0, 0}));
    style.SetShiftWhenDown(false);
    EXPECT_EQ(style.SelectFace(bfPressed).Shift, (TPoint{0, 0}));
    // One past each end: the table above covers counts up to 8 and down to 1.
    EXPECT_THROW(style.SetFacesCount(0), ERangeError);
    EXPECT_THROW(style.SetFacesCount(9), ERangeError);
}

// ---- layout -------------------------------------------------------------------

TEST_F(StyleTest, CalcButtonLayoutPlacesGlyphAndCaption) {
    // Client 60 x 30 at (3, 2), offset (1, 1); glyph 10 x 8; "abcd" is 24 x 13.
    struct TCase {
        const char* Caption;
        TButtonLayout Layout;
        int32_t Margin, Spacing;
        uint32_t BiDi;
        TSize Glyph;
        TPoint GlyphAt, TextAt;  // relative to the client, before the offset
    };
    // -1 means "work it out". Row 1 has 60 - 10 - 24 = 26 pixels free, a third is 8, so the glyph
    // is at 8 and the text at 8 + 10 + 8 = 26. Row 2 fixes the spacing at 4 and centres the block
    // of 38: (60 - 38) / 2 = 11. Row 3 fixes the margin at 2 and centres the text in the 48 left:
    // 12 + 12 = 24. The caption's height rounds up: (30 - 13 + 1) / 2 = 9.
    const TCase cases[] = {
        {"abcd", blGlyphLeft, -1, -1, 0, {10, 8}, {8, 11}, {26, 9}},
        {"abcd", blGlyphLeft, -1, 4, 0, {10, 8}, {11, 11}, {25, 9}},
        {"abcd", blGlyphLeft, 2, -1, 0, {10, 8}, {2, 11}, {24, 9}},
        {"abcd", blGlyphLeft, 2, 4, 0, {10, 8}, {2, 11}, {16, 9}},
        {"abcd", blGlyphRight, 2, 4, 0, {10, 8}, {48, 11}, {20, 9}},
        {"abcd", blGlyphTop, -1, -1, 0, {10, 8}, {25, 3}, {18, 14}},
        {"abcd", blGlyphBottom, 2, 4, 0, {10, 8}, {25, 20}, {18, 3}},
        {"", blGlyphLeft, -1, -1, 0, {10, 8}, {25, 11}, {35, 15}},       // the glyph centred
        {"", blGlyphLeft, 2, 7, 0, {10, 8}, {2, 11}, {12, 15}},          // no spacing without a caption
        {"abcd", blGlyphLeft, -1, -1, 0, {0, 0}, {18, 15}, {18, 9}},     // the caption centred
        {"abcd", blGlyphLeft, 2, 4, DT_RIGHT, {10, 8}, {48, 11}, {20, 9}},  // right to left swaps
        {"abcd", blGlyphRight, 2, 4, DT_RIGHT, {10, 8}, {2, 11}, {16, 9}},
    };
    // Only lends a canvas to measure the caption with; no pixel of it is looked at, so it may be
    // smaller than the client area.
    TBitmap b(10, 10);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.Caption << "\" " << c.Layout << " " << c.Margin << " "
                                        << c.Spacing << " " << c.BiDi);
        const TButtonLayoutPos p = TTwButtonStyle::CalcButtonLayout(b.GetCanvas(), {3, 2, 63, 32}, {1, 1}, c.Caption,
                                                                    c.Layout, c.Margin, c.Spacing, c.BiDi, c.Glyph);
        // The table is relative to the client, so the client's origin 3,2 and the offset 1,1 are
        // added: 4 across and 3 down.
        EXPECT_EQ(p.GlyphPos, (TPoint{c.GlyphAt.X + 4, c.GlyphAt.Y + 3}));
        EXPECT_EQ(p.TextBounds.Left, c.TextAt.X + 4);
        EXPECT_EQ(p.TextBounds.Top, c.TextAt.Y + 3);
        EXPECT_EQ(p.TextBounds.Width(), *c.Caption ? 24 : 0);
    }
}

// A 4 x 4 black glyph.
std::unique_ptr<TImageList> Glyphs() {
    auto list = std::make_unique<TImageList>(nullptr);
    list->SetSize(4, 4);
    auto black = Filled(4, 4, clBlack);
    list->Add(black.get(), nullptr);
    return list;
}

TEST_F(StyleTest, PressedFacesShiftGlyphAndCaptionUnlessTurnedOff) {
    auto style = Style(true);
    auto glyphs = Glyphs();
    style->SetImages(glyphs.get());
    for (bool shift : {true, false}) {
        style->SetShiftWhenDown(shift);
        for (TButtonFace face : {bfNormal, bfPressed}) {
            Recorder->Calls.clear();
            auto dc = Filled(60, 40, clWhite);
            // Image index 0, margin 2, spacing 3: the glyph starts at 2 and the text at 2 + 4 + 3
            // = 9. Vertically (40 - 4) / 2 = 18 and (40 - 13 + 1) / 2 = 14.
            style->DrawButton(dc->GetCanvas(), nullptr, {0, 0, 60, 40}, face, "ab", 0, blGlyphLeft, 0, 2, 3);
            const int32_t d = shift && face == bfPressed ? 1 : 0;
            // Content 60 x 40; glyph at (2, 18), text (12 x 13) at (9, 14).
            EXPECT_EQ(PixelOf(*dc, 2 + d, 18 + d), clBlack);
            EXPECT_EQ(PixelOf(*dc, 5 + d, 21 + d), clBlack);
            EXPECT_NE(PixelOf(*dc, 6 + d, 18 + d), clBlack);
            ASSERT_EQ(Recorder->Calls.size(), 1u);
            EXPECT_EQ(Recorder->Calls[0].Rect.Left, 9 + d);
            EXPECT_EQ(Recorder->Calls[0].Rect.Top, 14 + d);
        }
    }
}

TEST_F(StyleTest, DisabledCaptionsAreEmbossedAndShadowsComeFirst) {
    auto style = Style(true);
    TFont grey;
    grey.Color = clGray;
    style->SetFontDisabled(grey);
    auto dc = Filled(60, 40, clWhite);
    style->DrawButton(dc->GetCanvas(), nullptr, {0, 0, 60, 40}, bfDisabled, "ab", 0, blGlyphLeft, -1, -1, -1);
    ASSERT_EQ(Recorder->Calls.size(), 2u);
    // Kept as a copy, since the recorder is cleared before the second half compares with it.
    const TRect at = Recorder->Calls[1].Rect;
    // White is the default FontDisabledBk. It is drawn first, one pixel down and right, so that
    // the grey text lies on top of it.
    EXPECT_EQ(Recorder->Calls[0].Color, clWhite);
    EXPECT_EQ(Recorder->Calls[0].Rect.Left, at.Left + 1);
    EXPECT_EQ(Recorder->Calls[0].Rect.Top, at.Top + 1);
    EXPECT_EQ(Recorder->Calls[1].Color, clGray);
    EXPECT_EQ(at, (TRect{24, 14, 36, 27}));

    Recorder->Calls.clear();
    // A shadow needs a colour other than clNone, the default. The offset moves the shadow alone;
    // the caption keeps the place it had without one.
    style->SetFontShadowColor(clNavy);
    style->SetFontShadowOffset(2);
    TFont hot;
    hot.Color = clRed;
    style->SetFontHot(hot);
    style->DrawButton(dc->GetCanvas(), nullptr, {0, 0, 60, 40}, bfHot, "ab", 0, blGlyphLeft, -1, -1, -1);
    ASSERT_EQ(Recorder->Calls.size(), 2u);
    EXPECT_EQ(Recorder->Calls[0].Color, clNavy);
    EXPECT_EQ(Recorder->Calls[0].Rect.Left, at.Left + 2);
    EXPECT_EQ(Recorder->Calls[1].Color, clRed);
    EXPECT_EQ(Recorder->Calls[1].Rect, at);
}

TEST_F(StyleTest, ACentreOutsideTheCellDrawsTheButtonFrameAndTheCaption) {
    auto style = Style(true);
    // The cell is 28 wide, so a centre at 29 leaves no right part to stretch, and the style draws
    // a standard push button instead.
    style->GetCenter()->SetX(29);
    auto dc = Filled(40, 30, clWhite);
    style->DrawButton(dc->GetCanvas(), nullptr, {0, 0, 40, 30}, bfNormal, "ab", 0, blGlyphLeft, -1, -1, -1);
    auto frame = Filled(40, 30, clWhite);
    DrawFrameControl(frame->GetCanvas(), {0, 0, 40, 30}, DFC_BUTTON, DFCS_BUTTONPUSH);
    EXPECT_EQ(qntest::PixelMap(*dc, 40, 30, {{clWhite, '.'}}), qntest::PixelMap(*frame, 40, 30, {{clWhite, '.'}}));
    // The maps compare where white is; these four points compare the exact colours of edge and
    // inside.
    for (auto [x, y] : {std::pair{0, 0}, {39, 29}, {20, 15}, {1, 28}})
        EXPECT_EQ(PixelOf(*dc, x, y), PixelOf(*frame, x, y)) << x << "," << y;
    EXPECT_EQ(Recorder->Calls.size(), 1u);
}

// ---- loading and changes --------------------------------------------------------

TEST_F(StyleTest, LoadingScalesFontsAndStacksTheStrip) {
    // The style is designed at 96 and loaded at 120, so heights grow by 120 / 96: -11 becomes
    // -13.75, and the fraction is dropped.
    Screen()->PixelsPerInch = 120;
    TTwButtonStyle style(nullptr);
    style.BeginLoading();
    style.SetPixelsPerInch(96);
    TFont f;
    style.SetFontHot(f);
    auto strip = Strip(7, 28, 28);
    style.SetFacesCount(7);
    style.SetTransparentColor(clFuchsia);
    style.SetGraphics(strip.get());
    style.EndLoading();
    EXPECT_EQ(style.GetFontNormal().Height, -13);
    EXPECT_EQ(style.GetFontHot().Height, -13);
    EXPECT_EQ(style.GetFontDisabled().Height, -13);
    // PixelOf needs a bitmap it can put a canvas on; the cast is for reading and nothing is
    // written.
    TBitmap* g = const_cast<TBitmap*>(style.GetGraphics());
    ASSERT_EQ(g->GetWidth(), 28);
    ASSERT_EQ(g->GetHeight(), 196);
    // Cell k moved from column 28 * k to row 28 * k. Two corners and an inner point of each of the
    // seven show that none was shifted, swapped or mirrored.
    for (int32_t k = 0; k < 7; ++k)
        for (auto [x, y] : {std::pair{0, 0}, {27, 27}, {13, 5}}) EXPECT_EQ(PixelOf(*g, x, 28 * k + y), Cell(k, x, y));
    EXPECT_EQ(style.GetStateWidth(), 28);
    EXPECT_EQ(style.GetStateHeight(), 28);
    ASSERT_NE(style.GetGraphicsMask(), nullptr);
    EXPECT_EQ(style.GetGraphicsMask()->GetHeight(), 196);
    // Loading again keeps the column and its cell.
    style.BeginLoading();
    style.EndLoading();
    EXPECT_EQ(style.GetStateWidth(), 28);
    EXPECT_EQ(style.GetStateHeight(), 28);
    EXPECT_EQ(style.GetGraphics()->GetHeight(), 196);

    // Without ScaleFonts nothing is scaled.
    TTwButtonStyle plain(nullptr);
    // The screen is still at 120 here, so the unchanged -11 is due to ScaleFonts being off.
    plain.BeginLoading();
    plain.SetPixelsPerInch(96);
    plain.SetScaleFonts(false);
    plain.EndLoading();
    EXPECT_EQ(plain.GetFontNormal().Height, -11);
}

TEST_F(StyleTest, ANewCellSizeResetsCentreAndClientOutsideLoading) {
    auto style = Style(false);
    TTwButtonStyleChangeLink link;
    int changes = 0;
    // The lambda holds style and changes by reference. The link is declared after the style and is
    // destroyed first, so it unregisters from a style that still exists.
    link.OnChange = [&](TComponent* Sender) {
        EXPECT_EQ(Sender, style.get());
        ++changes;
    };
    style->RegisterChanges(&link);
    style->GetClientRect()->SetLeft(3);
    auto wider = Strip(7, 30, 28);
    changes = 0;
    style->SetGraphics(wider.get());
    // How many notifications one new strip causes is left open; that there is at least one
    // matters.
    EXPECT_GT(changes, 0);
    EXPECT_EQ(style->GetStateWidth(), 30);
    // Only the dimension that changed is reset: X becomes half of 30, while Y keeps 16 instead of
    // falling to 14. The client area goes back to the full cell, so the left edge of 3 is lost.
    EXPECT_EQ(style->GetCenter()->GetX(), 15);
    EXPECT_EQ(style->GetCenter()->GetY(), 16);  // the height stayed
    EXPECT_EQ(style->GetClientRect()->GetLeft(), 0);
    EXPECT_EQ(style->GetClientRect()->GetRight(), 30);

    style->BeginLoading();
    changes = 0;
    auto narrow = Strip(7, 20, 28);
    style->SetGraphics(narrow.get());
    // While loading, a new strip neither notifies nor resets: values being read must not be
    // overwritten by the order in which they arrive. Centre and client still belong to the 30-wide
    // cell.
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(style->GetCenter()->GetX(), 15);
    EXPECT_EQ(style->GetClientRect()->GetRight(), 30);
    style->EndLoading();
    EXPECT_EQ(changes, 1);  // once, at the end of loading
    EXPECT_EQ(style->GetStateWidth(), 20);

    // Unchanged values of these do not notify.
    changes = 0;
    style->SetFacesCount(7);
    style->SetShiftWhenDown(true);
    style->SetFontShadowOffset(1);
    style->SetFontShadowColor(clNone);
    EXPECT_EQ(changes, 0);
    style->SetFontShadowOffset(2);
    EXPECT_EQ(changes, 1);
}

TEST_F(StyleTest, LinksAndImageListsComeAndGoSafely) {
    auto style = std::make_unique<TTwButtonStyle>(nullptr);
    TTwButtonStyleChangeLink kept;
    int changes = 0;
    kept.OnChange = [&](TComponent*) { ++changes; };
    style->RegisterChanges(&kept);
    EXPECT_EQ(kept.Sender, style.get());
    {
        TTwButtonStyleChangeLink brief;
        // If the link did not unregister at the end of this block, the notifications below would
        // call a destroyed object.
        style->RegisterChanges(&brief);
    }  // unregisters itself
    auto list = std::make_unique<TImageList>(nullptr);
    style->SetImages(list.get());
    style->SetHotImages(list.get());
    changes = 0;
    list->Change();
    // The same list serves two properties, each with its own link to it, so one change of the list
    // reaches the style twice and is passed on twice.
    EXPECT_EQ(changes, 2);  // one link a property
    list.reset();
    EXPECT_EQ(style->GetImages(), nullptr);
    EXPECT_EQ(style->GetHotImages(), nullptr);
    style->UnRegisterChanges(&kept);
    EXPECT_EQ(kept.Sender, nullptr);
    style->UnRegisterChanges(&kept);  // not registered: nothing
    style->RegisterChanges(&kept);
    style.reset();
    // The style clears Sender in the links still registered, so kept, which outlives it, does not
    // unregister from a destroyed style.
    EXPECT_EQ(kept.Sender, nullptr);
}

TEST(StyleDefaultsTest, ANewStyleHasTheDocumentedValues) {
    TTwButtonStyle style(nullptr);
    // Other tests lean on these defaults: the embossed caption expects white, and the check that
    // unchanged values do not notify sets offset 1 and clNone again.
    EXPECT_EQ(style.GetFacesCount(), 8);
    EXPECT_EQ(style.GetTransparentColor(), clNone);
    EXPECT_EQ(style.GetFontDisabledBk(), clWhite);
    EXPECT_EQ(style.GetFontShadowColor(), clNone);
    EXPECT_EQ(style.GetFontShadowOffset(), 1);
    EXPECT_TRUE(style.GetScaleFonts());
    EXPECT_TRUE(style.GetShiftWhenDown());
    EXPECT_EQ(style.GetPixelsPerInch(), Screen()->PixelsPerInch);
    EXPECT_EQ(style.GetFontNormal(), TFont{});
    EXPECT_EQ(style.GetCenter()->GetX(), 0);
    EXPECT_EQ(style.GetStateWidth(), 0);
    // Without a strip the graphics object exists but is empty, so callers need no null check; the
    // cell size is 0 until one is set.
    EXPECT_TRUE(style.GetGraphics()->Empty());
}

}  // namespace
