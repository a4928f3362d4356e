// The two gradient routines row by row (the partitions page's header colours,
// ties rounded to even, the last line exactly the end colour, nothing for a
// single line) and the gradient box on a form with its OnPaint on top.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../ui/PixelMap.h"
#include "../ui/UITestSupport.h"
#include "controls/TwGradientBox.h"
#include "controls/TwXPToolBar.h"
#include "ui/Grab.h"

namespace {

using qntest::Filled;

constexpr TColor kHeaderTop = RGB(159, 175, 201);
constexpr TColor kHeaderBottom = RGB(231, 236, 245);
constexpr TColor kBack = RGB(1, 2, 3);

TColor PixelOf(TBitmap& Bitmap, int32_t X, int32_t Y) {
    TCanvas c;
    c.DrawOn(&Bitmap);
    return c.GetPixel(X, Y);
}

// The grabbed pixel as a BGR colour.
TColor GrabbedColour(const TGrabbedImage& Image, int32_t X, int32_t Y) {
    const uint32_t rgb = Image.Pixel(X, Y) & 0xFFFFFF;
    return static_cast<TColor>(((rgb & 0xFF) << 16) | (rgb & 0xFF00) | (rgb >> 16));
}

struct TStep {
    int32_t At;
    TColor Colour;
};
// Steps of the header gradient worked out by hand (t = i / 20).
const TStep kHeaderSteps[] = {
    {0, kHeaderTop},
    {1, RGB(163, 178, 203)},   // 162.6, 178.05, 203.2
    {5, RGB(177, 190, 212)},   // 177, 190.25, 212
    {10, RGB(195, 206, 223)},  // 195, 205.5 -> 206 (even), 223
    {15, RGB(213, 221, 234)},  // 213, 220.75, 234
    {19, RGB(227, 233, 243)},  // 227.4, 232.95, 242.8
    {20, kHeaderBottom},
};

TEST(GradientTest, VerticalRowByRowEndsOnTheBottomEdgeWithTheEndColour) {
    // Rows 0..20 of the rectangle (1, 0, 5, 20), drawn into a 21-row bitmap.
    auto bitmap = Filled(6, 22, kBack);
    DrawVGradient(bitmap->GetCanvas(), {1, 0, 5, 20}, kHeaderTop, kHeaderBottom);
    for (const TStep& step : kHeaderSteps) {
        SCOPED_TRACE(step.At);
        for (int32_t x = 1; x < 5; ++x) EXPECT_EQ(PixelOf(*bitmap, x, step.At), ColorToRGB(step.Colour)) << x;
        // The line ends before R.Right and starts on R.Left.
        EXPECT_EQ(PixelOf(*bitmap, 0, step.At), ColorToRGB(kBack));
        EXPECT_EQ(PixelOf(*bitmap, 5, step.At), ColorToRGB(kBack));
    }
    EXPECT_EQ(PixelOf(*bitmap, 2, 21), ColorToRGB(kBack));
    // Every channel moves one way only.
    for (int32_t y = 1; y <= 20; ++y) {
        const uint32_t a = PixelOf(*bitmap, 2, y - 1), b = PixelOf(*bitmap, 2, y);
        EXPECT_LE(GetRValue(a), GetRValue(b));
        EXPECT_LE(GetGValue(a), GetGValue(b));
        EXPECT_LE(GetBValue(a), GetBValue(b));
    }
}

TEST(GradientTest, HorizontalColumnByColumn) {
    auto bitmap = Filled(22, 5, kBack);
    DrawHGradient(bitmap->GetCanvas(), {0, 1, 20, 4}, kHeaderTop, kHeaderBottom);
    for (const TStep& step : kHeaderSteps) {
        SCOPED_TRACE(step.At);
        for (int32_t y = 1; y < 4; ++y) EXPECT_EQ(PixelOf(*bitmap, step.At, y), ColorToRGB(step.Colour)) << y;
        EXPECT_EQ(PixelOf(*bitmap, step.At, 0), ColorToRGB(kBack));
        EXPECT_EQ(PixelOf(*bitmap, step.At, 4), ColorToRGB(kBack));
    }
    EXPECT_EQ(PixelOf(*bitmap, 21, 2), ColorToRGB(kBack));
}

TEST(GradientTest, TiesRoundToEvenSystemColoursAndSingleLines) {
    // Three rows from 0 to 1 (red) and 0 to 3 (green): the middle is 0.5 and 1.5.
    auto bitmap = Filled(2, 3, kBack);
    DrawVGradient(bitmap->GetCanvas(), {0, 0, 2, 2}, RGB(0, 0, 0), RGB(1, 3, 0));
    EXPECT_EQ(PixelOf(*bitmap, 0, 0), ColorToRGB(RGB(0, 0, 0)));
    EXPECT_EQ(PixelOf(*bitmap, 0, 1), ColorToRGB(RGB(0, 2, 0)));
    EXPECT_EQ(PixelOf(*bitmap, 0, 2), ColorToRGB(RGB(1, 3, 0)));
    // Columns the same way.
    DrawHGradient(bitmap->GetCanvas(), {0, 0, 2, 3}, RGB(0, 0, 0), RGB(0, 1, 3));
    EXPECT_EQ(PixelOf(*bitmap, 1, 1), ColorToRGB(RGB(0, 0, 2)));

    // System colours are taken as their RGB values.
    auto system = Filled(2, 2, kBack);
    DrawVGradient(system->GetCanvas(), {0, 0, 2, 1}, clBtnFace, clBtnShadow);
    EXPECT_EQ(PixelOf(*system, 0, 0), ColorToRGB(clBtnFace));
    EXPECT_EQ(PixelOf(*system, 0, 1), ColorToRGB(clBtnShadow));

    // One line (or a reversed rectangle) draws nothing.
    const qntest::TLegend legend{{kBack, '.'}};
    const std::vector<std::string> blank{"...", "...", "..."};
    for (const TRect r : {TRect{0, 1, 2, 1}, TRect{0, 2, 2, 0}}) {
        auto untouched = Filled(3, 3, kBack);
        DrawVGradient(untouched->GetCanvas(), r, clBlack, clWhite);
        EXPECT_EQ(qntest::PixelMap(*untouched, 3, 3, legend), blank);
    }
    for (const TRect r : {TRect{1, 0, 1, 2}, TRect{2, 0, 0, 2}}) {
        auto untouched = Filled(3, 3, kBack);
        DrawHGradient(untouched->GetCanvas(), r, clBlack, clWhite);
        EXPECT_EQ(qntest::PixelMap(*untouched, 3, 3, legend), blank);
    }
    DrawVGradient(nullptr, {0, 0, 2, 2}, clBlack, clWhite);  // no canvas: nothing
}

TEST(GradientBoxTest, HeaderBoxOnAFormWithItsPaintHandlerOnTop) {
    TForm form(nullptr);
    form.SetBounds(0, 0, 120, 60);
    form.SetColor(kBack);
    auto* box = new TTwGradientBox(&form);
    EXPECT_EQ(box->GetStartColor(), clBlue);
    EXPECT_EQ(box->GetEndColor(), clRed);
    EXPECT_EQ(box->GetGradient(), goTopToBottom);
    box->SetParent(&form);
    box->SetHeight(20);
    box->SetAlign(alTop);
    box->SetStartColor(kHeaderTop);
    box->SetEndColor(kHeaderBottom);
    std::vector<TColor> seenUnder;
    box->OnPaint = [&](TComponent* Sender) {
        ASSERT_EQ(Sender, box);
        // The gradient is there already; the handler draws over it.
        seenUnder.push_back(box->GetCanvas()->GetPixel(3, 19));
        box->GetCanvas()->SetPixel(3, 5, clRed);
    };
    form.Show();
    qntest::Settle();

    TGrabbedImage picture = GrabControl(&form);
    ASSERT_EQ(box->GetWidth(), form.GetClientWidth());
    for (const TStep& step : kHeaderSteps) {
        if (step.At == 20) continue;  // the bottom edge lies outside the box
        SCOPED_TRACE(step.At);
        EXPECT_EQ(GrabbedColour(picture, 0, step.At), static_cast<TColor>(ColorToRGB(step.Colour)));
        EXPECT_EQ(GrabbedColour(picture, box->GetWidth() - 1, step.At),
                  static_cast<TColor>(ColorToRGB(step.Colour)));
    }
    EXPECT_EQ(GrabbedColour(picture, 0, 20), kBack);
    EXPECT_EQ(GrabbedColour(picture, 3, 5), clRed);
    ASSERT_FALSE(seenUnder.empty());
    EXPECT_EQ(static_cast<uint32_t>(seenUnder.back()), ColorToRGB(RGB(227, 233, 243)));

    // Left to right: the columns carry the steps.
    box->OnPaint = nullptr;
    box->SetGradient(goLeftToRight);
    box->SetAlign(alNone);
    box->SetBounds(0, 0, 20, 10);
    qntest::Settle();
    picture = GrabControl(&form);
    for (const TStep& step : kHeaderSteps) {
        if (step.At == 20) continue;
        EXPECT_EQ(GrabbedColour(picture, step.At, 7), static_cast<TColor>(ColorToRGB(step.Colour))) << step.At;
    }
    EXPECT_EQ(GrabbedColour(picture, 20, 7), kBack);
}

}  // namespace
