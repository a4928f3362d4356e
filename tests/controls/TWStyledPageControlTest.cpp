// The styled page control on a shown form, painted with styles whose faces
// are solid marker colours: which face shows where, the touching tabs, the
// frame in the row bitmap, the close-button strip, the scroll buttons, the
// repaints a style causes, a destroyed style and the border's colour.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../ui/PixelMap.h"
#include "../ui/UITestSupport.h"
#include "PageControlForm.h"
#include "controls/TWStyledPageControl.h"
#include "ui/Grab.h"
#include "ui/Input.h"

namespace {

// A style of one solid 10 x 10 cell per colour.
std::unique_ptr<TTwButtonStyle> MarkerStyle(const std::vector<TColor>& Faces) {
    const int32_t n = static_cast<int32_t>(Faces.size());
    TBitmap strip(n * 10, 10);
    for (int32_t i = 0; i < n; ++i) {
        strip.GetCanvas()->Brush.Color = Faces[i];
        strip.GetCanvas()->FillRect({i * 10, 0, i * 10 + 10, 10});
    }
    auto style = std::make_unique<TTwButtonStyle>(nullptr);
    style->BeginLoading();
    style->SetFacesCount(n);
    style->SetGraphics(&strip);
    style->GetCenter()->SetX(5);
    style->GetCenter()->SetY(5);
    style->GetClientRect()->SetLeft(2);
    style->GetClientRect()->SetTop(2);
    style->GetClientRect()->SetRight(8);
    style->GetClientRect()->SetBottom(8);
    style->EndLoading();
    return style;
}

constexpr TColor kTabNormal = RGB(200, 0, 0), kTabHot = RGB(0, 200, 0), kTabPressed = RGB(0, 0, 200);
constexpr TColor kActive = RGB(200, 200, 0), kBorder = RGB(0, 200, 200), kBack = RGB(10, 20, 30);
constexpr TColor kScrollNormal = RGB(50, 0, 0), kScrollHot = RGB(0, 50, 0), kScrollPressed = RGB(0, 0, 50);

class TPaintCountingControl : public TTWStyledPageControl {
public:
    using TTWStyledPageControl::TTWStyledPageControl;
    int Paints = 0;

protected:
    void Paint() override {
        ++Paints;
        TTWStyledPageControl::Paint();
    }
};

class TWStyledPageControlTest : public qntest::TPageControlForm<TPaintCountingControl> {
protected:
    void SetUp() override {
        TPageControlForm::SetUp();
        Control->SetTabsBkColor(kBack);
        Control->SetActivePage(Control->GetPage(1));
        qntest::Settle();
    }
    void UseStyles() {
        Control->SetTabStyle(Tab.get());
        Control->SetActiveTabStyle(Active.get());
        Control->SetBorderStyle(Border.get());
        Control->SetScrollBtnStyle(Scroll.get());
        Control->SetTabBorderWidth(4);
        qntest::Settle();
    }
    TRect Tab_(int32_t Index) const { return Control->GetPage(Index)->GetTabRect(); }
    uint32_t At(const TGrabbedImage& Picture, int32_t X, int32_t Y) const {
        const uint32_t argb = Picture.Pixel(X, Y);
        return ((argb & 0xFF) << 16) | (argb & 0xFF00) | ((argb >> 16) & 0xFF);
    }

    std::unique_ptr<TTwButtonStyle> Tab = MarkerStyle({kTabNormal, kTabHot, kTabPressed});
    std::unique_ptr<TTwButtonStyle> Active = MarkerStyle({kActive});
    std::unique_ptr<TTwButtonStyle> Border = MarkerStyle({kBorder});
    std::unique_ptr<TTwButtonStyle> Scroll = MarkerStyle({kScrollNormal, kScrollHot, kScrollPressed});
};

TEST(TWStyledPageControlUnitTest, StatesAndFaces) {
    EXPECT_EQ(PageStateFace(pvsNormal), bfNormal);
    EXPECT_EQ(PageStateFace(pvsPressed), bfPressed);
    EXPECT_EQ(PageStateFace(pvsHot), bfHot);
    EXPECT_EQ(PageStateFace(pvsDisabled), bfDisabled);
    // In a strip of three faces hot is cell 1 and pressed cell 2.
    auto style = MarkerStyle({kTabNormal, kTabHot, kTabPressed});
    EXPECT_EQ(style->SelectFace(PageStateFace(pvsHot)).Cell, 1);
    EXPECT_EQ(style->SelectFace(PageStateFace(pvsPressed)).Cell, 2);
    TTWStyledPageControl fresh(nullptr);
    EXPECT_EQ(fresh.GetTabsBkColor(), clBtnFace);
    EXPECT_FALSE(fresh.HasTabGap());
    EXPECT_TRUE(fresh.GetCloseButton()->Empty());
}

TEST_F(TWStyledPageControlTest, WithoutStylesTheBaseDrawingOnTheRowColour) {
    // Tabs touch: advance w + 2 x (1 + 2), no gap.
    EXPECT_EQ(Tab_(0), (TRect{4, 2, 32, 20}));
    EXPECT_EQ(Tab_(1), (TRect{28, 0, 64, 20}));
    EXPECT_EQ(Tab_(2), (TRect{60, 2, 100, 20}));
    const TGrabbedImage picture = GrabControl(Control);
    EXPECT_EQ(At(picture, 150, 5), ColorToRGB(kBack));
    EXPECT_EQ(At(picture, 150, 19), ColorToRGB(kBack));  // no line under the row
    EXPECT_EQ(At(picture, 150, 20), ColorToRGB(clBtnHighlight));  // the frame's top
    EXPECT_EQ(At(picture, 4, 10), ColorToRGB(clBtnHighlight));   // a classic tab edge
    EXPECT_EQ(At(picture, 10, 10), ColorToRGB(clBtnFace));
    EXPECT_EQ(At(picture, 10, 19), ColorToRGB(clBtnFace));  // the tab reaches the frame
}

TEST_F(TWStyledPageControlTest, FacesOfTabsAndFrame) {
    UseStyles();
    const TRect first = Tab_(0);
    Mouse()->MoveTo(Control, first.Left + 3, 10);
    qntest::Settle();
    ASSERT_EQ(Control->GetPage(0)->GetTabState(), pvsHot);
    const TGrabbedImage picture = GrabControl(Control);
    ASSERT_TRUE(GrabControlToPNG(Form.get(), ::testing::TempDir() + "styledpagecontrol.png"));
    const TRect active = Tab_(1), last = Tab_(2);
    // Row 20 (TabHeight) is the first of the frame's four rows in the row
    // bitmap: every tab is drawn one row lower and covers it.
    EXPECT_EQ(At(picture, first.Left + 2, 5), ColorToRGB(kTabHot));
    EXPECT_EQ(At(picture, last.Right - 3, 20), ColorToRGB(kTabNormal));
    EXPECT_EQ(At(picture, last.Right - 3, 21), ColorToRGB(kBorder));
    EXPECT_EQ(At(picture, last.Right - 3, 1), ColorToRGB(kBack));  // above the lower tab
    EXPECT_EQ(At(picture, active.Left + 6, 0), ColorToRGB(kActive));
    EXPECT_EQ(At(picture, active.Left + 6, 20), ColorToRGB(kActive));
    EXPECT_EQ(At(picture, active.Left + 6, 21), ColorToRGB(kBorder));
    for (int32_t y = 20; y < 24; ++y) EXPECT_EQ(At(picture, 200, y), ColorToRGB(kBorder)) << y;
    EXPECT_EQ(At(picture, 200, 19), ColorToRGB(kBack));
    // Under the pages: the frame's sides and bottom round the sheet.
    EXPECT_EQ(At(picture, 1, 50), ColorToRGB(kBorder));
    EXPECT_EQ(At(picture, 238, 50), ColorToRGB(kBorder));
    EXPECT_EQ(At(picture, 120, 78), ColorToRGB(kBorder));
    EXPECT_EQ(At(picture, 120, 50), ColorToRGB(clBtnFace));  // the sheet
}

TEST_F(TWStyledPageControlTest, BottomRowFrameAndScrollButtons) {
    UseStyles();
    Control->SetTabPosition(ttpBottom);
    Control->SetWidth(100);  // the tabs no longer fit
    qntest::Settle();
    ASSERT_TRUE(Control->GetScrollButtonsShown());
    // Row bitmap at y 80 - 24; the frame's bottom edge in its first four rows.
    TGrabbedImage picture = GrabControl(Control);
    EXPECT_EQ(At(picture, 1, 30), ColorToRGB(kBorder));
    EXPECT_EQ(At(picture, 50, 1), ColorToRGB(kBorder));
    EXPECT_EQ(At(picture, 50, 57), ColorToRGB(kBorder));  // under the tabs: row 1 of the bitmap
    // The right button spans x 79 .. 99 and rows 4 .. 23 of the bitmap
    // (56 + 4 .. 79); pressed it shows cell 2 and the arrow in
    // ScrollArrowColorHighlight (from x 79 + (20 - 5) div 2, rows 9 .. 19 of the bitmap).
    Control->SetScrollArrowColorHighlight(clWhite);
    Mouse()->MoveTo(Control, 92, 70);
    Mouse()->Down();
    qntest::Settle();
    ASSERT_EQ(Control->GetRightButtonState(), pvsPressed);
    picture = GrabControl(Control);
    EXPECT_EQ(At(picture, 82, 70), ColorToRGB(kScrollPressed));
    EXPECT_EQ(At(picture, 86, 70), ColorToRGB(clWhite));
    EXPECT_EQ(At(picture, 99, 79), ColorToRGB(kScrollPressed));  // right + 1, bottom + 1
    Mouse()->Up();
    qntest::Settle();
    // The left one is disabled with nothing to its left: cell 0 of three
    // (a face past the strip's end is the first), arrow in ScrollArrowDisabled.
    Control->ScrollTabs(-1);
    Control->ScrollTabs(-1);
    qntest::Settle();
    picture = GrabControl(Control);
    EXPECT_EQ(Control->GetLeftButtonState(), pvsDisabled);
    EXPECT_EQ(At(picture, 60, 62), ColorToRGB(kScrollNormal));
}

TEST_F(TWStyledPageControlTest, CloseButtonStrip) {
    // Cells of 16 x 16: a solid colour each, the left column in a colour of
    // its own (the one the bottom-left pixel gives: transparent).
    const TColor fill[4] = {RGB(1, 1, 1), RGB(2, 200, 2), RGB(3, 3, 200), RGB(4, 4, 4)};
    TBitmap strip(64, 16);
    for (int32_t k = 0; k < 4; ++k) {
        strip.GetCanvas()->Brush.Color = fill[k];
        strip.GetCanvas()->FillRect({k * 16, 0, k * 16 + 16, 16});
        strip.GetCanvas()->Brush.Color = RGB(100 + k, 0, 100);
        strip.GetCanvas()->FillRect({k * 16, 0, k * 16 + 1, 16});
    }
    UseStyles();
    Control->SetCloseButton(&strip);
    TPvTabSheet* sheet = Control->GetPage(0);
    sheet->SetShowCloseButton(true);
    EXPECT_EQ(Control->GetCloseButtonSize(), 16);
    EXPECT_EQ(sheet->GetTabWidth(), 3 * 6 + 2 * 2 + 16 + 2);

    for (TPvTabPosition position : {ttpTop, ttpBottom}) {
        SCOPED_TRACE(position == ttpTop ? "top" : "bottom");
        Control->SetTabPosition(position);
        qntest::Settle();
        TRect r;
        Control->GetCloseButtonRect(sheet, r);
        ASSERT_EQ(r.Width(), 16);
        ASSERT_EQ(r.Height(), 16);
        EXPECT_GE(r.Top, position == ttpTop ? 0 : 80 - Control->RowHeight());
        EXPECT_LE(r.Bottom, position == ttpTop ? Control->RowHeight() : 80);
        Mouse()->MoveTo(Control, r.Left + 8, r.Top + 8);
        qntest::Settle();
        ASSERT_EQ(sheet->GetCloseState(), pvsHot);
        const TGrabbedImage picture = GrabControl(Control);
        EXPECT_EQ(At(picture, r.Left + 8, r.Top + 8), ColorToRGB(fill[1]));
        EXPECT_EQ(At(picture, r.Right - 1, r.Bottom - 1), ColorToRGB(fill[1]));
        // The left column is transparent: the tab's face shows through.
        EXPECT_EQ(At(picture, r.Left, r.Top + 8), ColorToRGB(kTabNormal));
        Mouse()->MoveTo(Form.get(), 390, 190);
        qntest::Settle();
    }
    // Without a tab style the base drawing, with its own close button.
    Control->SetTabStyle(nullptr);
    Control->SetStandardUI(false);
    qntest::Settle();
    TRect r;
    Control->GetCloseButtonRect(sheet, r);
    const TGrabbedImage picture = GrabControl(Control);
    EXPECT_EQ(At(picture, r.Left + 2, r.Top + 2), ColorToRGB(sheet->ButtonColor));
}

TEST_F(TWStyledPageControlTest, StyleChangesAndADestroyedStyle) {
    UseStyles();
    auto back = MarkerStyle({kBack});
    Control->SetTabsBkStyle(back.get());
    qntest::Settle();
    // A change of the tab style repaints at once.
    int paints = Control->Paints;
    Tab->SetFontShadowOffset(3);
    qntest::Settle();
    EXPECT_GT(Control->Paints, paints);
    // A change of the row background's style waits for the next paint.
    paints = Control->Paints;
    TBitmap other(10, 10);
    other.GetCanvas()->Brush.Color = clNavy;
    other.GetCanvas()->FillRect({0, 0, 10, 10});
    back->SetGraphics(&other);
    qntest::Settle();
    EXPECT_EQ(Control->Paints, paints);
    TGrabbedImage picture = GrabControl(Control);
    EXPECT_EQ(At(picture, 200, 5), ColorToRGB(clNavy));

    // A destroyed style is forgotten: the base drawing takes over.
    Tab.reset();
    back.reset();
    EXPECT_EQ(Control->GetTabStyle(), nullptr);
    EXPECT_EQ(Control->GetTabsBkStyle(), nullptr);
    qntest::Settle();
    picture = GrabControl(Control);
    EXPECT_EQ(At(picture, Tab_(2).Right - 5, 10), ColorToRGB(clBtnFace));
    EXPECT_EQ(At(picture, Tab_(2).Right - 1, 10), ColorToRGB(clBtnShadow));
    EXPECT_EQ(At(picture, 200, 5), ColorToRGB(kBack));  // TabsBkColor again
    EXPECT_EQ(At(picture, Tab_(1).Left + 6, 5), ColorToRGB(kActive));  // the others stay
}

TEST_F(TWStyledPageControlTest, TheBorderIsPaintedInTheRowColour) {
    Control->BorderWidth = 3;
    Control->SetBounds(0, 0, 240, 81);  // a new size computes the frame again
    qntest::Settle();
    const TGrabbedImage picture = GrabControl(Control);
    EXPECT_EQ(At(picture, 1, 40), ColorToRGB(kBack));
    EXPECT_EQ(At(picture, 120, 79), ColorToRGB(kBack));
    EXPECT_EQ(Control->GetClientWidth(), 234);
}

}  // namespace

namespace {

std::unique_ptr<TImageList> SolidList(TColor Colour) {
    auto list = std::make_unique<TImageList>(nullptr);
    list->SetSize(6, 6);
    TBitmap picture(6, 6);
    picture.GetCanvas()->Brush.Color = Colour;
    picture.GetCanvas()->FillRect({0, 0, 6, 6});
    list->Add(&picture, nullptr);
    return list;
}

TEST_F(TWStyledPageControlTest, StyledTabsTakeGlyphsFromTheStylesList) {
    auto styleGlyphs = SolidList(clBlue);
    auto controlGlyphs = SolidList(clRed);
    Tab->SetImages(styleGlyphs.get());
    UseStyles();
    Control->SetImages(controlGlyphs.get());
    Control->GetPage(0)->SetImageIndex(0);
    qntest::Settle();
    const TGrabbedImage picture = GrabControl(Control);
    const TRect tab = Tab_(0);
    int blue = 0, red = 0;
    for (int32_t y = tab.Top; y < tab.Bottom; ++y)
        for (int32_t x = tab.Left; x < tab.Right; ++x) {
            blue += At(picture, x, y) == ColorToRGB(clBlue);
            red += At(picture, x, y) == ColorToRGB(clRed);
        }
    EXPECT_EQ(blue, 36);  // the whole 6 x 6 glyph, inside the tab
    EXPECT_EQ(red, 0);    // the control's own list is not used
    Tab->SetImages(nullptr);
}

}  // namespace
