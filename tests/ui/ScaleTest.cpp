/*
 * Checks how controls take their place, size and colour from the parent they sit in, and what
 * becomes of them when it goes. A test typically builds a parent with children, changes the
 * parent, then compares the children with values worked out by hand or through MulDiv. MulDiv is
 * tested on its own as well, since the scaling test relies on it for its expected numbers. One
 * form is also drawn and grabbed to check its pixels. Children made with an owner are freed by it,
 * so the tests delete none themselves.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "UITestSupport.h"
#include "support/TestSupport.h"
#include "ui/ExtCtrls.h"
#include "ui/Grab.h"

namespace {

class ScaleTest : public ::testing::Test {
protected:
    void SetUp() override { qntest::Settle(); }
};

TEST(MulDivTest, RoundsHalfAwayFromZero) {
    // The product may pass 32 bits as long as the result fits: 0x40000000 * 2 is 2^31, yet a
    // quarter of that, 0x20000000, comes back. With * 4 / 2 the result itself is 2^31, one above
    // the largest int32_t, and the answer is -1, as for a zero divisor.
    struct { int32_t N, M, D, Want; } cases[] = {
        {10, 120, 96, 13},   // 12.5 -> 13
        {-10, 120, 96, -13},
        {3, 120, 96, 4},     // 3.75
        {2, 120, 96, 3},     // 2.5
        {1, 120, 96, 1},     // 1.25
        {-11, 120, 96, -14}, // -13.75
        {7, 1, 0, -1},
        {0x40000000, 4, 2, -1},  // does not fit
        {0x40000000, 2, 4, 0x20000000},
    };
    for (const auto& c : cases) EXPECT_EQ(MulDiv(c.N, c.M, c.D), c.Want) << c.N << "*" << c.M << "/" << c.D;
}

TEST_F(ScaleTest, ScaleByScalesEdgesAndFontHeightsOfEveryControl) {
    struct { int32_t Left, Top, Width, Height, FontHeight; } cases[] = {
        {0, 0, 75, 23, -11}, {8, 8, 10, 10, -13}, {13, 21, 97, 3, -8}, {2, 2, 1, 1, -1}, {150, 77, 33, 17, -16},
    };
    TWinControl parent(nullptr);
    parent.SetBounds(0, 0, 600, 400);
    std::vector<TControl*> children;
    for (const auto& c : cases) {
        auto* child = new TGraphicControl(&parent);
        child->SetParent(&parent);
        child->SetBounds(c.Left, c.Top, c.Width, c.Height);
        TFont font;
        font.Height = c.FontHeight;
        child->SetFont(font);
        children.push_back(child);
    }
    parent.ScaleBy(120, 96);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const TControl* child = children[i];
        const int32_t left = MulDiv(c.Left, 120, 96), top = MulDiv(c.Top, 120, 96);
        EXPECT_EQ(child->GetLeft(), left) << i;
        EXPECT_EQ(child->GetTop(), top) << i;
        // The width is the difference of the scaled edges, not the scaled width, so controls that
        // share an edge still touch. In the third case left is 16.25 -> 16 and right 110 * 1.25 =
        // 137.5 -> 138, giving 122, where 97 scaled alone would give 121.
        EXPECT_EQ(child->GetWidth(), MulDiv(c.Left + c.Width, 120, 96) - left) << i;
        EXPECT_EQ(child->GetHeight(), MulDiv(c.Top + c.Height, 120, 96) - top) << i;
        EXPECT_EQ(child->GetFont().Height, MulDiv(c.FontHeight, 120, 96)) << i;
    }
    EXPECT_EQ(parent.GetWidth(), 750);
    EXPECT_EQ(parent.GetHeight(), 500);
}

TEST_F(ScaleTest, AnchorsKeepTheirEdgesWhenTheParentResizes) {
    // The parent grows by 100 and 50, and an anchored edge keeps its distance. Right alone moves
    // the child to 250..290; left and right together stretch it to 150..290.
    struct { TAnchors Anchors; TRect Want; } cases[] = {
        {akLeft | akTop, {150, 60, 190, 90}},
        {akRight | akTop, {250, 60, 290, 90}},
        {akLeft | akRight | akTop, {150, 60, 290, 90}},
        {akLeft | akBottom, {150, 110, 190, 140}},
        {akLeft | akTop | akBottom, {150, 60, 190, 140}},
    };
    for (const auto& c : cases) {
        TWinControl parent(nullptr);
        parent.SetBounds(0, 0, 200, 100);
        auto* child = new TGraphicControl(&parent);
        child->SetParent(&parent);
        child->SetBounds(150, 60, 40, 30);  // 10 from the right, 10 from the bottom
        child->Anchors = c.Anchors;
        parent.SetBounds(0, 0, 300, 150);
        EXPECT_EQ(child->GetBoundsRect(), c.Want) << int(c.Anchors);
    }
}

TEST_F(ScaleTest, AlignedChildrenShareTheClientArea) {
    TWinControl parent(nullptr);
    parent.SetBounds(0, 0, 300, 200);
    auto make = [&](TAlign align, int32_t size) {
        auto* c = new TGraphicControl(&parent);
        c->SetParent(&parent);
        c->SetBounds(0, 0, size, size);
        c->SetAlign(align);
        return c;
    };
    TControl* top = make(alTop, 20);
    TControl* left = make(alLeft, 50);
    TControl* client = make(alClient, 1);
    // Made last, yet it spans the full width: top and bottom are placed before left, and the
    // client takes what remains, 200 - 20 - 30 = 150 high.
    TControl* bottom = make(alBottom, 30);
    EXPECT_EQ(top->GetBoundsRect(), (TRect{0, 0, 300, 20}));
    EXPECT_EQ(bottom->GetBoundsRect(), (TRect{0, 170, 300, 200}));
    EXPECT_EQ(left->GetBoundsRect(), (TRect{0, 20, 50, 170}));
    EXPECT_EQ(client->GetBoundsRect(), (TRect{50, 20, 300, 170}));
    parent.SetBounds(0, 0, 400, 200);
    EXPECT_EQ(client->GetBoundsRect(), (TRect{50, 20, 400, 170}));
}

TEST_F(ScaleTest, ColourFilledFormGrabsToExactlyItsSizeAndColour) {
    TForm form(nullptr);
    form.SetBorderStyle(bsNone);
    form.SetClientWidth(300);
    form.SetClientHeight(200);
    form.SetColor(0x0080FF);  // BGR: orange
    form.Show();
    Application()->ProcessMessages();
    const TGrabbedImage picture = GrabControl(&form);
    ASSERT_EQ(picture.Width, 300);
    ASSERT_EQ(picture.Height, 200);
    size_t other = 0;
    // Pixels hold alpha, red, green and blue from the top byte down, so red FF, green 80, blue 00
    // become FFFF8000. Counting gives one failure instead of up to 60,000.
    for (uint32_t p : picture.Pixels)
        if (p != 0xFFFF8000u) ++other;
    EXPECT_EQ(other, 0u);

    qntest::TempDir dir;
    const std::string png = dir.File("form.png");
    ASSERT_TRUE(GrabControlToPNG(&form, png));
    const auto bytes = qntest::ReadFileBytes(png);
    ASSERT_GT(bytes.size(), 8u);
    EXPECT_EQ(bytes[1], 'P');
    EXPECT_EQ(bytes[2], 'N');
    EXPECT_EQ(bytes[3], 'G');
}

// A parent that has no size yet when its children are placed: gaps of the
// anchors are taken against the size it was designed for, so bottom- and
// right-anchored children sit at their distance once it is laid out, and
// follow later sizes.
TEST_F(ScaleTest, AnchorsPlacedBeforeTheParentHasASizeMeasureFromItsDesignSize) {
    TWinControl host(nullptr);
    host.SetBounds(0, 0, 0, 0);
    auto* panel = new TWinControl(&host);
    panel->SetParent(&host);
    panel->SetAlign(alLeft);
    panel->SetWidth(146);
    // Supplies the size to measure gaps from while the real height is still 0; against 0 the first
    // child's bottom would lie 592 past the edge.
    panel->DesignSize = {146, 600};
    ASSERT_EQ(panel->GetHeight(), 0);
    struct { TAnchors Anchors; TRect Placed; } cases[] = {
        {akLeft | akBottom, {8, 570, 138, 592}},   // 30 above the designed bottom
        {akLeft | akBottom, {8, 492, 138, 514}},   // 108 above it
        {akRight | akTop, {0, 16, 146, 52}},       // the tabs: flush right
        {akLeft | akTop | akBottom, {4, 100, 20, 580}},
    };
    std::vector<TControl*> children;
    for (const auto& c : cases) {
        auto* child = new TGraphicControl(&host);
        child->SetParent(panel);
        child->Anchors = c.Anchors;
        child->SetBounds(c.Placed.Left, c.Placed.Top, c.Placed.Right - c.Placed.Left, c.Placed.Bottom - c.Placed.Top);
        children.push_back(child);
    }
    // Below, above and again below the designed 600, so that gaps which drift from one resize to
    // the next would show. The first child's top goes to 531 at 561 (-39) and to 402 at 432
    // (-168).
    for (const int32_t height : {561, 700, 432}) {
        host.SetBounds(0, 0, 950, height);
        ASSERT_EQ(panel->GetHeight(), height);
        for (size_t i = 0; i < std::size(cases); ++i) {
            const TRect want = cases[i].Placed;
            const int32_t shift = height - 600;
            TRect r = want;
            // akBottom moves the lower edge; the upper goes with it unless akTop holds it, and
            // then the child stretches. The panel's width stays 146, so the right-anchored child
            // does not move.
            if (cases[i].Anchors & akBottom) {
                r.Bottom += shift;
                if (!(cases[i].Anchors & akTop)) r.Top += shift;
            }
            EXPECT_EQ(children[i]->GetBoundsRect(), r) << "height " << height << ", child " << i;
        }
    }
    // Once laid out, a child placed anew measures from the size it has now.
    children[0]->SetTop(400);
    // The panel is 432 high when the top is set to 400, so growing by 100 gives 500. Measured from
    // the designed 600 it would be 332.
    host.SetBounds(0, 0, 950, 532);
    EXPECT_EQ(children[0]->GetTop(), 500);
}

// Controls start with ParentColor set and follow their parent's colour
// until given one of their own; a panel keeps its own face colour.
TEST_F(ScaleTest, ControlsTakeTheirParentsColourUntilGivenTheirOwn) {
    TWinControl parent(nullptr);
    parent.SetColor(static_cast<TColor>(0xF6EEE9));
    auto* frame = new TWinControl(&parent);
    auto* label = new TGraphicControl(&parent);
    auto* own = new TGraphicControl(&parent);
    own->SetColor(clRed);
    auto* panel = new TPanel(&parent);
    // own has its colour before it has a parent, so joining one must not overwrite it.
    for (TControl* c : std::initializer_list<TControl*>{frame, label, own, panel}) c->SetParent(&parent);
    EXPECT_TRUE(frame->GetParentColor());
    EXPECT_EQ(frame->GetColor(), static_cast<TColor>(0xF6EEE9));
    EXPECT_EQ(label->GetColor(), static_cast<TColor>(0xF6EEE9));
    EXPECT_FALSE(own->GetParentColor());
    EXPECT_EQ(own->GetColor(), clRed);
    EXPECT_FALSE(panel->GetParentColor());
    EXPECT_EQ(panel->GetColor(), clBtnFace);
    parent.SetColor(clWhite);
    EXPECT_EQ(frame->GetColor(), clWhite);
    EXPECT_EQ(own->GetColor(), clRed);
}

// A windowed control frees the children it parents that no owner holds, as
// the VCL does (the leak check sees one that stays); a child another
// component owns is only let go, and its owner frees it.
TEST_F(ScaleTest, AWindowedControlFreesItsUnownedChildren) {
    TComponent keeper(nullptr);
    bool ownedGone = false;
    TControl* kept = nullptr;
    {
        auto panel = std::make_unique<TPanel>(nullptr);
        auto* loose = new TPanel(nullptr);  // windowed, with a child of its own
        loose->SetParent(panel.get());
        auto* inner = new TGraphicControl(nullptr);
        inner->SetParent(loose);
        auto* graphic = new TGraphicControl(nullptr);
        graphic->SetParent(panel.get());
        kept = new TGraphicControl(&keeper);
        kept->SetParent(panel.get());
        kept->OnResize = [&](TComponent*) { ownedGone = true; };
        // Only direct children count: loose, graphic and kept. inner belongs to loose and goes
        // with it when the block's end deletes the panel.
        EXPECT_EQ(panel->GetControlCount(), 3);
    }
    EXPECT_FALSE(ownedGone);
    // kept can still be read here because keeper owns it and outlives the panel; only the link to
    // the parent is cleared.
    EXPECT_EQ(kept->GetParent(), nullptr);
    EXPECT_EQ(keeper.GetComponentCount(), 1);
}

}  // namespace
