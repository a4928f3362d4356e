// The page control's classic drawing in a shown window: the whole control
// against pixel maps worked out from the drawing rules by the script beside
// them (golden/make_page_control_maps.py), the captions through the text
// recorder, the tab band as the only part a state change repaints, the
// scroll-button arrow and the close buttons.
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "../ui/PixelMap.h"
#include "../ui/UITestSupport.h"
#include "PageControlForm.h"
#include "controls/PvPageControl.h"
#include "ui/Grab.h"
#include "ui/Input.h"

namespace {

using Rows = std::vector<std::string>;
constexpr TColor kHotTab = RGB(255, 255, 0);

// Records what the control marks for painting: bands, and the whole
// control (the layer repaints a band by repainting the window, which is not
// counted here).
class TRecordingPageControl : public TPvPageControl {
public:
    using TPvPageControl::TPvPageControl;
    void Invalidate() override {
        if (!FInBand) ++WholeInvalidations;
        TPvPageControl::Invalidate();
    }
    std::vector<TRect> Bands;
    int WholeInvalidations = 0;

protected:
    void InvalidateBand(const TRect& Band) override {
        Bands.push_back(Band);
        FInBand = true;
        TPvPageControl::InvalidateBand(Band);
        FInBand = false;
    }

private:
    bool FInBand = false;
};

class PvPageControlPaintTest : public qntest::TPageControlForm<TRecordingPageControl> {
protected:
    void SetUp() override {
        TPageControlForm::SetUp();
        Control->SetTabInactiveHighlightColor(kHotTab);
    }
    void HoverFirstTab() {
        const TRect r = Page(0)->GetTabRect();
        Mouse()->MoveTo(Control, r.Left + 3, (r.Top + r.Bottom) / 2);
        qntest::Settle();
    }
};

const qntest::TLegend kClassic = {
    {clBtnHighlight, 'w'}, {clBtnShadow, 's'}, {clBtnFace, 'f'}, {kHotTab, 'y'}};

TEST_F(PvPageControlPaintTest, ClassicDrawingMatchesTheWorkedOutMaps) {
    struct TText {
        std::string Caption;
        int32_t X, Y;
        bool Bold, Underlined;
    };
    struct TCase {
        const char* Name;
        TPvPageControlStyle Style;
        TPvTabPosition Position;
        std::vector<TText> Texts;  // in the order drawn: inactive tabs last to first, then the active one
    };
    // Caption x = tab left + TabBorderWidth + TabBorderSpace + TabTextImageSpace
    // (+ TabActiveSpace on the active tab); y centres 13 rows in the tab.
    const std::vector<TCase> cases = {
        {"normal top", pvpcNormal, ttpTop, {{"Three", 69, 4, false, false}, {"One", 9, 4, false, true}, {"Two", 39, 3, false, false}}},
        {"normal bottom", pvpcNormal, ttpBottom,
         {{"Three", 69, 3, false, false}, {"One", 9, 3, false, true}, {"Two", 39, 4, false, false}}},
        {"angled top", pvpcAngled, ttpTop, {{"Three", 83, 4, false, false}, {"One", 9, 4, false, true}, {"Two", 46, 3, true, false}}},
    };
    Control->SetUnderlinedTracking(true);
    Control->SetActivePageBold(true);
    Control->SetActivePage(Page(1));
    const auto golden = qntest::ReadGolden(std::string(QN_TEST_DIR) + "/golden/PageControl.txt");
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Control->SetStyle(c.Style);
        Control->SetTabPosition(c.Position);
        HoverFirstTab();
        ASSERT_EQ(Page(0)->GetTabState(), pvsHot);
        Recorder->Calls.clear();
        const TGrabbedImage picture = GrabControl(Control);
        const Rows map = qntest::PixelMap(picture, 0, 0, 240, 80, kClassic);
        EXPECT_EQ(map, golden.count(c.Name) ? golden.at(c.Name) : Rows{});
        if (HasFailure()) {
            std::cout << "[" << c.Name << "]\n";
            for (const auto& row : map) std::cout << row << "\n";
        }
        ASSERT_EQ(Recorder->Calls.size(), c.Texts.size());
        for (size_t i = 0; i < c.Texts.size(); ++i) {
            const TTextCall& call = Recorder->Calls[i];
            EXPECT_EQ(call.Text, c.Texts[i].Caption);
            EXPECT_EQ(call.Rect.Left, c.Texts[i].X) << call.Text;
            EXPECT_EQ(call.Rect.Top, c.Texts[i].Y) << call.Text;
            EXPECT_EQ((call.Font.Style & fsBold) != 0, c.Texts[i].Bold) << call.Text;
            EXPECT_EQ((call.Font.Style & fsUnderline) != 0, c.Texts[i].Underlined) << call.Text;
        }
    }
    SetTextRecorder(nullptr);
    ASSERT_TRUE(GrabControlToPNG(Form.get(), ::testing::TempDir() + "pvpagecontrol-angled.png"));
}

TEST_F(PvPageControlPaintTest, AStateChangeRepaintsOnlyTheTabBand) {
    for (TPvTabPosition position : {ttpTop, ttpBottom}) {
        Control->SetTabPosition(position);
        qntest::Settle();
        Control->Bands.clear();
        Control->WholeInvalidations = 0;
        HoverFirstTab();
        Mouse()->MoveTo(Control, 200, position == ttpTop ? 10 : 70);  // in the row, right of the tabs
        qntest::Settle();
        const TRect band = position == ttpTop ? TRect{0, 0, 240, 21} : TRect{0, 59, 240, 80};
        ASSERT_EQ(Control->Bands.size(), 2u) << "hot, then normal again";
        for (const TRect& r : Control->Bands) EXPECT_EQ(r, band);
        EXPECT_EQ(Control->WholeInvalidations, 0);
    }
}

TEST_F(PvPageControlPaintTest, WithoutATabVisiblePageAFramedFill) {
    Control->SetColor(RGB(40, 80, 120));
    for (int32_t i = 0; i < 3; ++i) Page(i)->SetTabVisible(false);
    qntest::Settle();
    const TGrabbedImage picture = GrabControl(Control);
    const qntest::TLegend legend = {{clBtnHighlight, 'w'}, {clBtnShadow, 's'}, {RGB(40, 80, 120), 'c'}};
    const Rows map = qntest::PixelMap(picture, 0, 0, 240, 80, legend);
    EXPECT_EQ(map[0], std::string(239, 'w') + "s");
    EXPECT_EQ(map[40], "w" + std::string(238, 'c') + "s");
    EXPECT_EQ(map[79], std::string(240, 's'));
}

TEST_F(PvPageControlPaintTest, ScrollButtonsAtTheRowsEnd) {
    Control->SetScrollColor(RGB(10, 10, 10));
    Control->SetScrollBorderColor(RGB(20, 20, 20));
    Control->SetScrollBorderColorHighlight(RGB(30, 30, 30));
    Control->SetScrollArrowColor(RGB(40, 40, 40));
    Control->SetScrollArrowDisabled(RGB(50, 50, 50));
    Control->SetWidth(100);
    qntest::Settle();
    ASSERT_TRUE(Control->GetScrollButtonsShown());
    ASSERT_EQ(Control->GetLeftButtonState(), pvsDisabled);
    ASSERT_TRUE(GrabControlToPNG(Form.get(), ::testing::TempDir() + "pvpagecontrol-scroll.png"));
    const TGrabbedImage picture = GrabControl(Control);
    // Row 10: the left button over x 58 .. 77, a gap at 78, the right one
    // over 79 .. 98, the row's colour at 99; rows 5 .. 15 make the arrows
    // five columns deep, from 79 + (20 - 5) div 2 = 86 and 78 - 7 = 71. The
    // buttons cover rows 0 .. 19; beside them row 19 is the line under the row.
    const qntest::TLegend legend = {{RGB(10, 10, 10), '.'}, {RGB(20, 20, 20), 'd'}, {RGB(30, 30, 30), 'l'},
                                    {RGB(40, 40, 40), 'a'}, {RGB(50, 50, 50), 'g'}, {clBtnFace, 'f'},         {clBtnShadow, 's'}};
    EXPECT_EQ(qntest::PixelMap(picture, 56, 10, 44, 1, legend)[0],
              "ffl........ggggg.....dfl......aaaaa.......df");
    EXPECT_EQ(qntest::PixelMap(picture, 79, 0, 21, 1, legend)[0], "llllllllllllllllllldf");
    EXPECT_EQ(qntest::PixelMap(picture, 79, 19, 21, 1, legend)[0], "dddddddddddddddddddds");
}

// Columns of an arrow: x, first and last row drawn.
struct TColumn {
    int32_t X, From, To;
    bool operator==(const TColumn&) const = default;
};

std::vector<TColumn> Columns(TBitmap& Bitmap) {
    std::vector<TColumn> columns;
    const Rows map = qntest::PixelMap(Bitmap, Bitmap.GetWidth(), Bitmap.GetHeight(), {{clBlack, 'k'}, {clWhite, '.'}});
    for (int32_t x = 0; x < Bitmap.GetWidth(); ++x) {
        int32_t from = -1, to = -1;
        for (int32_t y = 0; y < Bitmap.GetHeight(); ++y)
            if (map[y][x] == 'k') {
                if (from < 0) from = y;
                EXPECT_TRUE(to < 0 || to == y - 1) << "a gap in column " << x;
                to = y;
            }
        if (from >= 0) columns.push_back({x, from, to});
    }
    return columns;
}

TEST_F(PvPageControlPaintTest, ArrowColumns) {
    // R (2, 1, 13, 12): rows 1 + 11 div 4 = 3 up to 12 - 2 + 1 = 11 (left
    // out), depth 8 div 2 = 4; right arrow from 2 + (11 - 4) div 2 = 5,
    // left arrow from 13 - 3 = 10.
    struct TCase {
        TRect R;
        int32_t Direction;
        std::vector<TColumn> Want;
    };
    const std::vector<TCase> cases = {
        {{2, 1, 13, 12}, +1, {{5, 3, 10}, {6, 4, 9}, {7, 5, 8}, {8, 6, 7}}},
        {{2, 1, 13, 12}, -1, {{7, 6, 7}, {8, 5, 8}, {9, 4, 9}, {10, 3, 10}}},
        {{2, 1, 13, 4}, +1, {}},
        {{2, 1, 13, 4}, -1, {}},
    };
    for (const TCase& c : cases) {
        auto bitmap = qntest::Filled(16, 14, clWhite);
        bitmap->GetCanvas()->Pen.Color = clBlack;
        Control->DrawArrow(bitmap->GetCanvas(), c.R, c.Direction);
        EXPECT_EQ(Columns(*bitmap), c.Want) << c.R.Bottom << " " << c.Direction;
    }
}

TEST_F(PvPageControlPaintTest, CloseButtons) {
    TPvTabSheet* sheet = Page(0);
    sheet->SetShowCloseButton(true);
    sheet->OnCloseQuery = [](TComponent*, bool& CanClose) { CanClose = false; };
    sheet->SetParentButtonColors(false);
    sheet->ButtonColor = RGB(10, 20, 30);
    sheet->ButtonBorderHighlight = clGreen;
    sheet->ButtonBorderShadow = clGray;
    sheet->ButtonBorderHighlighted = clRed;
    sheet->ButtonXColor = clBlack;
    sheet->ButtonXHighlight = clBlue;
    TRect r;
    Control->GetCloseButtonRect(sheet, r);
    const int32_t cx = (r.Left + r.Right) / 2, cy = (r.Top + r.Bottom) / 2;
    auto draw = [&](int32_t W, int32_t H, const qntest::TLegend& Legend) {
        auto bitmap = qntest::Filled(W, H, clWhite);
        Control->DrawCloseButton(bitmap->GetCanvas(), {0, 0, W, H}, sheet);
        return qntest::PixelMap(*bitmap, W, H, Legend);
    };

    // Drawn in the sheet's colours, hot: inside the 14 x 14 frame v = 3,
    // s = 2, t = 2 and L = 7, three pairs of diagonals.
    Control->SetStandardUI(false);
    Mouse()->MoveTo(Control, cx, cy);
    qntest::Settle();
    ASSERT_EQ(sheet->GetCloseState(), pvsHot);
    const qntest::TLegend colours = {{RGB(10, 20, 30), 'b'}, {clRed, 'h'}, {clBlue, 'x'}, {clWhite, '.'}};
    EXPECT_EQ(draw(16, 16, colours), (Rows{
                                         "hhhhhhhhhhhhhhhh",
                                         "hbbbbbbbbbbbbbbh",
                                         "hbbbbbbbbbbbbbbh",
                                         "hbbbbbbbbbbbbbbh",
                                         "hbbxxxbbbbxxxbbh",
                                         "hbbbxxxbbxxxbbbh",
                                         "hbbbbxxxxxxbbbbh",
                                         "hbbbbbxxxxbbbbbh",
                                         "hbbbbbxxxxbbbbbh",
                                         "hbbbbxxxxxxbbbbh",
                                         "hbbbxxxbbxxxbbbh",
                                         "hbbxxxbbbbxxxbbh",
                                         "hbbbbbbbbbbbbbbh",
                                         "hbbbbbbbbbbbbbbh",
                                         "hbbbbbbbbbbbbbbh",
                                         "hhhhhhhhhhhhhhhh",
                                     }));
    EXPECT_EQ(draw(16, 3, colours), (Rows(3, std::string(16, 'b'))));  // too low: the fill only
    // Normal: light frame left and top, the cross in ButtonXColor.
    const qntest::TLegend normal = {{RGB(10, 20, 30), 'b'}, {clGreen, 'L'}, {clGray, 'D'}, {clBlack, 'k'}};
    Mouse()->MoveTo(Control, 120, 50);
    qntest::Settle();
    const Rows plain = draw(16, 16, normal);
    EXPECT_EQ(plain[0], std::string(15, 'L') + "D");
    EXPECT_EQ(plain[4], "LbbkkkbbbbkkkbbD");
    EXPECT_EQ(plain[15], std::string(16, 'D'));

    // With StandardUI: the layer's caption close button in each state.
    Control->SetStandardUI(true);
    const auto golden = qntest::ReadGolden(std::string(QN_SOURCE_DIR) + "/tests/ui/golden/FrameControls.txt");
    const qntest::TLegend system = {{clBtnHighlight, 'w'}, {clBtnFace, 'f'}, {clBtnShadow, 's'},
                                    {cl3DDkShadow, 'd'},   {clBtnText, 'k'}, {clHighlight, 'h'}};
    EXPECT_EQ(draw(16, 14, system), golden.at("close"));
    Mouse()->MoveTo(Control, cx, cy);
    qntest::Settle();
    EXPECT_EQ(draw(16, 14, system), golden.at("close hot"));
    Mouse()->Down();
    qntest::Settle();
    ASSERT_EQ(sheet->GetCloseState(), pvsPressed);
    EXPECT_EQ(draw(16, 14, system), golden.at("close pushed"));
    Mouse()->Up();
    qntest::Settle();
    sheet->SetEnabled(false);
    EXPECT_EQ(draw(16, 14, system), golden.at("close inactive"));
}

TEST_F(PvPageControlPaintTest, TabIcons) {
    // Two pictures of 8 x 20: red and green. The 20 rows are clipped to the
    // tab's rows top + 1 .. bottom - 1 and the caption moves right by 8 + 2.
    TImageList images(nullptr);
    images.SetSize(8, 20);
    for (TColor colour : {clRed, clGreen}) {
        TBitmap picture(8, 20);
        picture.GetCanvas()->Brush.Color = colour;
        picture.GetCanvas()->FillRect({0, 0, 8, 20});
        images.Add(&picture, nullptr);
    }
    Control->SetImages(&images);
    Control->SetActivePage(Page(1));
    Page(0)->SetImageIndex(0);
    Page(0)->SetHighlightImageIndex(1);
    Page(2)->SetImageIndex(-1);  // no picture, no room for one
    Page(1)->SetImageIndex(-1);
    struct TCase {
        bool Hot;
        TColor Want;
    };
    for (const TCase& c : {TCase{false, clRed}, TCase{true, clGreen}}) {
        if (c.Hot) HoverFirstTab();
        Recorder->Calls.clear();
        const TGrabbedImage picture = GrabControl(Control);
        const TRect tab = Page(0)->GetTabRect();  // (4, 2, 42, 20)
        const int32_t x = tab.Left + 5;
        const qntest::TLegend legend = {{c.Want, 'p'}, {clWhite, '.'}};
        const Rows column = qntest::PixelMap(picture, x, 0, 1, 21, legend);
        std::string rows;
        for (const auto& r : column) rows += r;
        EXPECT_EQ(rows, "??." + std::string(16, 'p') + "?.") << c.Hot;
        ASSERT_FALSE(Recorder->Calls.empty());
        bool found = false;
        for (const TTextCall& call : Recorder->Calls)
            if (call.Text == "One") {
                found = true;
                EXPECT_EQ(call.Rect.Left, x + 8 + 2);
            }
        EXPECT_TRUE(found);
    }
    // Without tracking the normal picture shows in every state.
    Control->SetTracking(false);
    const TGrabbedImage picture = GrabControl(Control);
    const qntest::TLegend red = {{clRed, 'p'}, {clWhite, '.'}};
    EXPECT_EQ(qntest::PixelMap(picture, Page(0)->GetTabRect().Left + 5, 10, 1, 1, red)[0], "p");
}

}  // namespace
