// The paint model (a control's buffer, windowless children on their
// parent's surface, the parent painted under a control) and the classic
// system elements against golden pixel maps.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "PixelMap.h"
#include "UITestSupport.h"
#include "ui/Grab.h"
#include "ui/Graphics.h"

namespace {

using qntest::Filled;
using qntest::PixelMap;
using Rows = std::vector<std::string>;

// A window that fills itself red and draws a blue line along row 8.
class TRedBlue : public TCustomControl {
public:
    using TCustomControl::TCustomControl;
    // Draws only the line; the ground comes from the Color each test sets.
    void Paint() override {
        TCanvas* c = GetCanvas();
        c->Pen.Color = clBlue;
        c->MoveTo(0, 8);
        // The end point of LineTo is left out, so a line to GetWidth() covers the last column: at
        // width 30 it ends on column 29.
        c->LineTo(GetWidth(), 8);
    }
};

// A windowless control that paints a colour over more than its bounds.
class TBlot : public TGraphicControl {
public:
    TBlot(TComponent* AOwner, TColor AColour) : TGraphicControl(AOwner), Colour(AColour) {}
    void Paint() override {
        GetCanvas()->Brush.Color = Colour;
        // Reaches past the control on three sides on purpose. Only clipping to the control's
        // bounds keeps it from painting over the parent.
        GetCanvas()->FillRect({-5, -5, 100, 2});
    }
    TColor Colour;
};

// A colour used only by the windowed sibling, so a stray 'g' in a map gives away that it was
// painted.
constexpr TColor KGreen = RGB(0, 0xFF, 0);

const qntest::TLegend KLegend = {{clRed, 'r'}, {clBlue, 'b'}, {clBlack, 'k'}, {KGreen, 'g'},
                                 {clBtnShadow, 's'}, {cl3DDkShadow, 'd'}, {clBtnHighlight, 'w'}};

TEST(PaintTest, ControlsPaintTheirBufferAndWindowlessChildrenTheirPlace) {
    auto form = std::make_unique<TForm>(nullptr);
    form->SetBounds(10, 10, 80, 60);
    auto* parent = new TRedBlue(form.get());
    parent->SetParent(form.get());
    parent->SetBounds(0, 0, 30, 12);
    parent->SetColor(clRed);
    auto* blot = new TBlot(form.get(), clBlack);
    blot->SetParent(parent);
    // Covers columns 4 to 6 and rows 2 to 5 of the parent. The fill ends at the blot's own row 2,
    // so black belongs on parent rows 2 and 3 and row 4 stays red.
    blot->SetBounds(4, 2, 3, 4);
    form->Show();

    const TGrabbedImage picture = GrabControl(parent);
    ASSERT_EQ(picture.Width, 30);
    auto at = [&](int x, int y) { return picture.Pixel(x, y) & 0xFFFFFF; };
    EXPECT_EQ(at(0, 0), 0xFF0000u);   // red (as 0xRRGGBB)
    EXPECT_EQ(at(29, 8), 0x0000FFu);  // the line to the right edge
    // The blot paints only its own rows 0 and 1, at its place.
    EXPECT_EQ(at(4, 2), 0u);
    EXPECT_EQ(at(6, 3), 0u);
    EXPECT_EQ(at(7, 2), 0xFF0000u);
    EXPECT_EQ(at(4, 1), 0xFF0000u);
    EXPECT_EQ(at(4, 4), 0xFF0000u);
    // The grabbed picture is opaque; the other checks mask the alpha byte away.
    EXPECT_EQ(picture.Pixel(0, 0) >> 24, 0xFFu);
}

TEST(PaintTest, PaintParentToGivesTheParentsPaintingShifted) {
    auto form = std::make_unique<TForm>(nullptr);
    form->SetBounds(10, 10, 80, 60);
    auto* parent = new TRedBlue(form.get());
    parent->SetParent(form.get());
    parent->SetBounds(0, 0, 40, 20);
    parent->SetColor(clRed);
    auto* control = new TBlot(form.get(), clBlack);
    control->SetParent(parent);
    // The parent's blue line on row 8 falls on this control's row 3, since 8 - 5 = 3. That is the
    // fourth row of the map below.
    control->SetBounds(10, 5, 6, 5);
    auto* sibling = new TBlot(form.get(), clBlack);  // a windowless sibling over it
    sibling->SetParent(parent);
    sibling->SetBounds(10, 5, 6, 5);
    auto* window = new TRedBlue(form.get());  // a windowed sibling over it
    window->SetParent(parent);
    window->SetBounds(10, 5, 6, 5);
    window->SetColor(KGreen);
    form->Show();

    auto buffer = Filled(6, 5, clWhite);
    // The negative offset puts the parent's pixel (10, 5) on the buffer's (0, 0). Neither the
    // control itself nor its two siblings may appear, only the parent's own painting.
    PaintParentTo(control, buffer->GetCanvas(), {-control->GetLeft(), -control->GetTop()});
    EXPECT_EQ(PixelMap(*buffer, 6, 5, KLegend), (Rows{"rrrrrr", "rrrrrr", "rrrrrr", "bbbbbb", "rrrrrr"}));
    // The canvas is as it was afterwards.
    EXPECT_EQ(buffer->GetCanvas()->GetWindowOrg(), (TPoint{0, 0}));
    EXPECT_EQ(buffer->GetCanvas()->GetClipRect(), (TRect{0, 0, 6, 5}));

    // A client edge comes first and the painting moves inside it.
    parent->WindowFrame = wfClientEdge;
    // With offset (0, 0) the map shows the parent's top left corner. The edge is two pixels,
    // shadow then dark shadow, which moves the blue line from row 8 to row 10.
    auto whole = Filled(8, 12, clWhite);
    PaintParentTo(control, whole->GetCanvas(), {0, 0});
    const Rows map = PixelMap(*whole, 8, 12, KLegend);
    EXPECT_EQ(map[0], "ssssssss");
    EXPECT_EQ(map[1], "sddddddd");
    EXPECT_EQ(map[2], "sdrrrrrr");
    EXPECT_EQ(map[10], "sdbbbbbb");
    // A flat border is one pixel of shadow.
    parent->WindowFrame = wfBorder;
    // The same bitmap is painted over without clearing, as the parent is larger than its 8 x 12
    // pixels. One pixel of border puts the line on row 9.
    PaintParentTo(control, whole->GetCanvas(), {0, 0});
    EXPECT_EQ(PixelMap(*whole, 8, 12, KLegend)[1], "srrrrrrr");
    EXPECT_EQ(PixelMap(*whole, 8, 12, KLegend)[9], "sbbbbbbb");

    // Without a parent nothing is drawn.
    TBlot orphan(nullptr, clBlack);
    auto untouched = Filled(2, 2, clWhite);
    PaintParentTo(&orphan, untouched->GetCanvas(), {0, 0});
    EXPECT_EQ(PixelMap(*untouched, 2, 2, {{clWhite, '.'}}), (Rows{"..", ".."}));
}

TEST(PaintTest, FrameControlsMatchTheirGoldenMaps) {
    const qntest::TLegend legend = {{clBtnHighlight, 'w'}, {clBtnFace, 'f'}, {clBtnShadow, 's'},
                                    {cl3DDkShadow, 'd'},   {clBtnText, 'k'}, {clHighlight, 'h'}};
    struct Case {
        const char* Name;
        uint32_t Type, State;
        int32_t Width, Height;
    };
    const std::vector<Case> cases = {
        {"button", DFC_BUTTON, DFCS_BUTTONPUSH, 10, 8},
        {"button pushed", DFC_BUTTON, DFCS_BUTTONPUSH | DFCS_PUSHED, 10, 8},
        {"close", DFC_CAPTION, DFCS_CAPTIONCLOSE, 16, 14},
        {"close pushed", DFC_CAPTION, DFCS_CAPTIONCLOSE | DFCS_PUSHED, 16, 14},
        {"close hot", DFC_CAPTION, DFCS_CAPTIONCLOSE | DFCS_HOT, 16, 14},
        {"close inactive", DFC_CAPTION, DFCS_CAPTIONCLOSE | DFCS_INACTIVE, 16, 14},
    };
    const auto golden = qntest::ReadGolden(std::string(QN_TEST_DIR) + "/golden/FrameControls.txt");
    std::ostringstream actual;
    for (const Case& c : cases) {
        // One pixel more on each side leaves a white margin around the element, where stray
        // drawing would show.
        auto bitmap = Filled(c.Width + 2, c.Height + 2, clWhite);
        // Drawn with a moved origin to show it is honoured.
        bitmap->GetCanvas()->SetWindowOrg(-1, -1);
        ASSERT_TRUE(DrawFrameControl(bitmap->GetCanvas(), {0, 0, c.Width, c.Height}, c.Type, c.State));
        // The origin goes back to (0, 0) before the pixels are read. While it was (-1, -1), the
        // element's corner landed on pixel (1, 1).
        bitmap->GetCanvas()->SetWindowOrg(0, 0);
        Rows map = PixelMap(*bitmap, c.Width + 2, c.Height + 2, legend);
        // Nothing outside the rectangle.
        EXPECT_EQ(map.front(), std::string(c.Width + 2, 'w')) << c.Name;
        Rows inner;
        // Cuts the margin off again: rows 1 to Height, and Width characters from column 1.
        for (int y = 1; y <= c.Height; ++y) inner.push_back(map[y].substr(1, c.Width));
        actual << "[" << c.Name << "]\n";
        for (const auto& row : inner) actual << row << "\n";
        // A name absent from the golden file compares against an empty map and fails as a normal
        // check, where at() alone would throw.
        EXPECT_EQ(inner, golden.count(c.Name) ? golden.at(c.Name) : Rows{}) << c.Name;
    }
    // Printed in the same layout of bracketed names and rows, so the drawn pixels can be held
    // against the golden file.
    if (HasFailure()) std::cout << actual.str();
    // A null canvas and a type it does not draw are refused with false.
    EXPECT_FALSE(DrawFrameControl(nullptr, {0, 0, 1, 1}, DFC_BUTTON, DFCS_BUTTONPUSH));
    TBitmap any(2, 2);
    EXPECT_FALSE(DrawFrameControl(any.GetCanvas(), {0, 0, 2, 2}, 3, 0));
}

TEST(PaintTest, DrawEdgeSunkenAndFlatWithAdjust) {
    const qntest::TLegend legend = {{clWhite, '.'}, {clBtnShadow, 's'}, {cl3DDkShadow, 'd'},
                                    {clBtnFace, 'f'}, {clBlack, 'k'}};
    // Adjusted is the rectangle after the call. BF_ADJUST shrinks it by the edge's width: two
    // pixels a side for EDGE_SUNKEN turn {0, 0, 5, 5} into {2, 2, 3, 3}, one for BDR_OUTER gives
    // {1, 1, 4, 4}. Without the flag it stays as passed.
    struct Case {
        uint32_t Edge, Flags;
        Rows Expected;
        TRect Adjusted;
    };
    // clBtnHighlight and clWindow are white as well.
    const std::vector<Case> cases = {
        {EDGE_SUNKEN, BF_RECT | BF_ADJUST, {"ssss.", "sddf.", "sd.f.", "sfff.", "....."}, {2, 2, 3, 3}},
        {BDR_OUTER, BF_RECT | BF_FLAT | BF_ADJUST, {"sssss", "s...s", "s...s", "s...s", "sssss"}, {1, 1, 4, 4}},
        {EDGE_SUNKEN, BF_RECT | BF_FLAT, {"sssss", "sfffs", "sf.fs", "sfffs", "sssss"}, {0, 0, 5, 5}},
        {BDR_OUTER, BF_RECT | BF_MONO, {"kkkkk", "k...k", "k...k", "k...k", "kkkkk"}, {0, 0, 5, 5}},
        {EDGE_SUNKEN, BF_TOP | BF_LEFT, {"sssss", "sdddd", "sd...", "sd...", "sd..."}, {0, 0, 5, 5}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        auto bitmap = Filled(5, 5, clWhite);
        // Made anew for each case because DrawEdge may change it.
        TRect r{0, 0, 5, 5};
        EXPECT_TRUE(DrawEdge(bitmap->GetCanvas(), r, cases[i].Edge, cases[i].Flags));
        // A '.' can be untouched ground or a highlight line, both being white. In the first case
        // the last row and column are the highlight, and the single '.' in the middle is the
        // inside.
        EXPECT_EQ(PixelMap(*bitmap, 5, 5, legend), cases[i].Expected) << i;
        EXPECT_EQ(r, cases[i].Adjusted) << i;
    }
}

}  // namespace
