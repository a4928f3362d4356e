// The styled box on a form: what the form shows is DrawButton of its face,
// a dashed outline without a style, and the style's life and changes.
#include <gtest/gtest.h>

#include "../ui/PixelMap.h"
#include "../ui/UITestSupport.h"
#include "controls/TwStyledBox.h"
#include "ui/Grab.h"

namespace {

using qntest::Filled;

std::unique_ptr<TTwButtonStyle> MaskedStyle() {
    TBitmap strip(3 * 20, 20);
    for (int32_t y = 0; y < 20; ++y)
        for (int32_t x = 0; x < 60; ++x)
            strip.GetCanvas()->SetPixel(x, y, (x % 20 + y) % 5 == 0 ? clFuchsia : RGB(x * 4, y * 12, 200 - x));
    auto style = std::make_unique<TTwButtonStyle>(nullptr);
    style->BeginLoading();
    style->SetFacesCount(3);
    style->SetTransparentColor(clFuchsia);
    style->SetGraphics(&strip);
    style->GetCenter()->SetX(10);
    style->GetCenter()->SetY(9);
    style->GetClientRect()->SetRight(20);
    style->GetClientRect()->SetBottom(20);
    style->EndLoading();
    return style;
}

struct TFormWithBox {
    TFormWithBox() {
        Form = std::make_unique<TForm>(nullptr);
        Form->SetBounds(0, 0, 120, 80);
        Form->SetColor(clRed);
        Box = new TTwStyledBox(Form.get());
        Box->SetParent(Form.get());
        Box->SetBounds(7, 5, 50, 30);
        Box->OnAfterPaint = [this](TComponent* Sender) {
            EXPECT_EQ(Sender, Box);
            ++Painted;
        };
        Form->Show();
        qntest::Settle();
    }
    std::unique_ptr<TForm> Form;
    TTwStyledBox* Box = nullptr;
    int Painted = 0;
};

TEST(TwStyledBoxTest, TheFormShowsExactlyTheDrawnFace) {
    auto style = MaskedStyle();
    TFormWithBox f;
    f.Box->SetTwStyle(style.get());
    f.Box->SetFace(bfPressed);
    const TGrabbedImage picture = GrabControl(f.Form.get());

    auto expected = Filled(50, 30, clRed);
    style->DrawButton(expected->GetCanvas(), nullptr, {0, 0, 50, 30}, bfPressed, "", 0, blGlyphLeft, -1, 0, 0);
    TCanvas c;
    c.DrawOn(expected.get());
    int bad = 0, seeThrough = 0;
    for (int32_t y = 0; y < 30; ++y)
        for (int32_t x = 0; x < 50; ++x) {
            const uint32_t want = ColorToRGB(c.GetPixel(x, y));
            const uint32_t got = picture.Pixel(7 + x, 5 + y) & 0xFFFFFF;  // 0xRRGGBB
            const uint32_t gotBgr = ((got & 0xFF) << 16) | (got & 0xFF00) | (got >> 16);
            bad += gotBgr != want;
            seeThrough += want == ColorToRGB(clRed);
        }
    EXPECT_EQ(bad, 0);
    EXPECT_GT(seeThrough, 0);  // the form's colour shows under the transparent pixels
    EXPECT_GT(f.Painted, 0);
}

TEST(TwStyledBoxTest, WithoutAStyleADashedOutlineAndStillTheAfterPaint) {
    TFormWithBox f;
    f.Painted = 0;
    const TGrabbedImage picture = GrabControl(f.Form.get());
    EXPECT_GT(f.Painted, 0);
    auto at = [&](int x, int y) { return picture.Pixel(7 + x, 5 + y) & 0xFFFFFF; };
    EXPECT_EQ(at(0, 0), 0u);
    EXPECT_EQ(at(17, 0), 0u);
    EXPECT_EQ(at(19, 0), 0xFF0000u);  // a gap: the clear brush leaves the form's red
    int dark = 0;
    for (int y = 0; y < 30; ++y) dark += at(0, y) == 0u;
    EXPECT_GT(dark, 0);  // the left edge is dashed too
    EXPECT_LT(dark, 30);
    EXPECT_EQ(at(25, 15), 0xFF0000u);  // the inside is not filled
}

TEST(TwStyledBoxTest, SettersAndTheStylesLife) {
    auto style = MaskedStyle();
    TFormWithBox f;
    f.Box->SetTwStyle(style.get());
    EXPECT_EQ(f.Box->GetFace(), bfNormal);
    EXPECT_EQ(f.Box->GetImageIndex(), -1);
    EXPECT_EQ(f.Box->GetLayout(), blGlyphLeft);
    f.Box->SetMargin(-1);
    f.Box->SetMargin(-2);
    EXPECT_EQ(f.Box->GetMargin(), -1);

    // A change of the style repaints the box.
    qntest::Settle();
    f.Painted = 0;
    style->SetFontShadowOffset(3);
    qntest::Settle();
    EXPECT_GT(f.Painted, 0);

    style.reset();
    EXPECT_EQ(f.Box->GetTwStyle(), nullptr);
    // A box that goes first leaves the style without its link.
    auto kept = MaskedStyle();
    auto* box = new TTwStyledBox(nullptr);
    box->SetTwStyle(kept.get());
    delete box;
    kept->SetFontShadowOffset(5);  // no link left to call
}

}  // namespace
