// The tool bar on a form: its etched edges, buttons with pictures, a
// separator, a disabled button, the transparent background and the
// custom draw that can leave the buttons undrawn.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "PixelMap.h"
#include "UITestSupport.h"
#include "ui/ComCtrls.h"
#include "ui/Grab.h"
#include "ui/Input.h"

namespace {

constexpr TColor kFormColour = RGB(40, 60, 80);
constexpr TColor kBarColour = RGB(200, 210, 220);

TColor GrabbedColour(const TGrabbedImage& Image, int32_t X, int32_t Y) {
    const uint32_t rgb = Image.Pixel(X, Y) & 0xFFFFFF;
    return static_cast<TColor>(((rgb & 0xFF) << 16) | (rgb & 0xFF00) | (rgb >> 16));
}

TColor Rgb(TColor Colour) { return static_cast<TColor>(ColorToRGB(Colour)); }

TEST(ToolBarTest, EdgesPicturesSeparatorDisabledButtonTransparencyAndCustomDraw) {
    TForm form(nullptr);
    form.SetBounds(10, 10, 300, 100);
    form.SetColor(kFormColour);
    auto* bar = new TToolBar(&form);
    bar->SetParent(&form);
    bar->SetColor(kBarColour);
    bar->SetFlat(true);
    TImageList images(nullptr);
    auto green = qntest::Filled(16, 16, clGreen);
    images.Add(green.get(), nullptr);
    bar->SetImages(&images);
    std::vector<TToolButton*> buttons;
    int32_t clicks = 0;
    for (TToolButtonStyle style : {tbsButton, tbsSeparator, tbsButton}) {
        auto* b = new TToolButton(&form);
        b->SetParent(bar);
        b->SetStyle(style);
        if (style == tbsButton) b->SetImageIndex(0);
        b->OnClick = [&clicks](TComponent*) { ++clicks; };
        buttons.push_back(b);
    }
    buttons[2]->SetEnabled(false);
    form.Show();
    qntest::Settle();

    // A new bar sits at the top with an etched edge there; buttons start at the client's corner.
    const int32_t w = bar->GetWidth();
    EXPECT_EQ(bar->GetAlign(), alTop);
    EXPECT_EQ(bar->GetClientInWindow(), (TRect{0, 2, w, bar->GetHeight()}));
    bar->SetEdgeBorders(ebLeft | ebTop | ebRight | ebBottom);
    const int32_t h = bar->GetHeight();
    EXPECT_EQ(bar->GetClientInWindow(), (TRect{2, 2, w - 2, h - 2}));
    const int32_t glyphAt = (24 - 16) / 2;  // a picture-only button is 16 + 8 wide
    EXPECT_EQ(buttons[0]->GetBoundsRect(), (TRect{0, 0, 24, 22}));
    EXPECT_EQ(buttons[1]->GetBoundsRect(), (TRect{24, 0, 32, 22}));
    EXPECT_EQ(buttons[2]->GetBoundsRect(), (TRect{32, 0, 56, 22}));

    TGrabbedImage picture = GrabControl(bar);
    ASSERT_TRUE(GrabControlToPNG(&form, ::testing::TempDir() + "toolbar.png"));
    const qntest::TLegend legend{{kBarColour, '.'}, {clBtnHighlight, 'h'}, {clBtnShadow, 's'}, {clGreen, 'g'}};
    // Across row 12: the etched left edge, the first picture, the separator's etched line.
    const std::vector<std::string> across{"sh...." + std::string(16, 'g') + ".......sh..."};
    EXPECT_EQ(qntest::PixelMap(picture, 0, 12, 2 + 24 + 8, 1, legend), across);
    EXPECT_EQ(qntest::PixelMap(picture, w - 2, 12, 2, 1, legend), (std::vector<std::string>{"sh"}));
    EXPECT_EQ(GrabbedColour(picture, 10, 0), Rgb(clBtnShadow));
    EXPECT_EQ(GrabbedColour(picture, 10, 1), Rgb(clBtnHighlight));
    // The disabled button's picture is embossed, not green; clicking it does nothing.
    EXPECT_NE(GrabbedColour(picture, 2 + 32 + glyphAt + 8, 2 + 11), Rgb(clGreen));
    Mouse()->MoveTo(buttons[2], 12, 11);
    Mouse()->Click();
    EXPECT_EQ(clicks, 0);
    Mouse()->MoveTo(buttons[0], 12, 11);
    Mouse()->Click();
    EXPECT_EQ(clicks, 1);
    Mouse()->MoveTo({0, 0});

    // Custom draw runs on the client before the buttons, which it can leave undrawn.
    std::vector<TRect> drawn;
    bar->OnCustomDraw = [&](TToolBar* Sender, const TRect& ARect, bool& DefaultDraw) {
        EXPECT_EQ(Sender, bar);
        drawn.push_back(ARect);
        DefaultDraw = false;
    };
    bar->SetTransparent(true);
    qntest::Settle();
    picture = GrabControl(bar);
    ASSERT_FALSE(drawn.empty());
    EXPECT_EQ(drawn.back(), bar->GetClientRect());
    // Transparent: the form shows through the client; no picture is drawn.
    EXPECT_EQ(GrabbedColour(picture, 2 + glyphAt + 8, 2 + 11), kFormColour);
    EXPECT_EQ(GrabbedColour(picture, 2 + 60, 2 + 11), kFormColour);
}

}  // namespace
