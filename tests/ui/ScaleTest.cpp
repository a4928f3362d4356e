#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "UITestSupport.h"
#include "support/TestSupport.h"
#include "ui/Grab.h"

namespace {

class ScaleTest : public ::testing::Test {
protected:
    void SetUp() override { qntest::Settle(); }
};

TEST(MulDivTest, RoundsHalfAwayFromZero) {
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
        EXPECT_EQ(child->GetWidth(), MulDiv(c.Left + c.Width, 120, 96) - left) << i;
        EXPECT_EQ(child->GetHeight(), MulDiv(c.Top + c.Height, 120, 96) - top) << i;
        EXPECT_EQ(child->GetFont().Height, MulDiv(c.FontHeight, 120, 96)) << i;
    }
    EXPECT_EQ(parent.GetWidth(), 750);
    EXPECT_EQ(parent.GetHeight(), 500);
}

TEST_F(ScaleTest, AnchorsKeepTheirEdgesWhenTheParentResizes) {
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

}  // namespace
