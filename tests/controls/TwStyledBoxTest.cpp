// The styled box on a form: what the form shows is DrawButton of its face,
// a dashed outline without a style, and the style's life and changes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../ui/PixelMap.h"
#include "../ui/UITestSupport.h"
#include "MaskedStyle.h"
#include "controls/TwStyledBox.h"
#include "ui/Grab.h"
#include "ui/Input.h"

namespace {

using qntest::Filled;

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
    auto style = qntest::MaskedStyle(3);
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
    auto style = qntest::MaskedStyle(3);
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
    auto kept = qntest::MaskedStyle(3);
    auto* box = new TTwStyledBox(nullptr);
    box->SetTwStyle(kept.get());
    delete box;
    kept->SetFontShadowOffset(5);  // no link left to call
}

TEST(TwStyledBoxTest, MouseEventsAndEnterLeave) {
    TFormWithBox f;
    std::vector<std::string> log;
    f.Box->OnMouseEnter = [&](TComponent*) { log.push_back("enter"); };
    f.Box->OnMouseLeave = [&](TComponent*) { log.push_back("leave"); };
    f.Box->OnMouseDown = [&](TComponent*, TMouseButton, uint32_t, int32_t X, int32_t Y) {
        log.push_back("down " + std::to_string(X) + "," + std::to_string(Y));
    };
    f.Box->OnMouseUp = [&](TComponent*, TMouseButton, uint32_t, int32_t, int32_t) { log.push_back("up"); };
    f.Box->OnClick = [&](TComponent*) { log.push_back("click"); };
    f.Box->OnDblClick = [&](TComponent*) { log.push_back("double"); };
    // A leave the box never entered (as when a styled button is entered) is not reported.
    f.Box->Perform(CM_MOUSELEAVE, 0, 0);
    Mouse()->MoveTo(f.Box, 4, 6);
    Mouse()->Click();
    Mouse()->DoubleClick();
    Mouse()->MoveTo(f.Form.get(), 100, 70);
    EXPECT_EQ(log, (std::vector<std::string>{"enter", "down 4,6", "up", "click", "down 4,6", "up", "click",
                                             "double", "down 4,6", "up", "leave"}));
    Mouse()->MoveTo({-500, -500});
}

}  // namespace
