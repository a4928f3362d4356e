// Auto-scrolling frames and scroll boxes: the ranges follow the children,
// the position moves them, and a focused child is brought into view.
#include <gtest/gtest.h>

#include <memory>

#include "UITestSupport.h"
#include "ui/Grab.h"
#include "ui/ScrollBars.h"
#include "ui/ExtCtrls.h"
#include "ui/StdCtrls.h"
#include "ui/WindowApi.h"

namespace {

// A frame whose focused children stay where they are.
class TFixedFrame : public TFrame {
public:
    using TFrame::TFrame;
    void AutoScrollInView(TControl*) override {}
};

struct AutoScrollTest : ::testing::Test {
    template <class F>
    F* MakeFrame() {
        form = std::make_unique<TForm>(nullptr);
        form->SetBounds(10, 10, 360, 340);
        auto* frame = new F(form.get());
        frame->SetParent(form.get());
        frame->SetBounds(0, 0, 200, 300);
        frame->SetColor(clWhite);
        child = new TEdit(form.get());
        child->SetParent(frame);
        child->SetBounds(10, 250, 100, 100);
        below = new TEdit(form.get());
        below->SetParent(frame);
        below->SetBounds(10, 500, 100, 21);
        form->Show();
        return frame;
    }
    std::unique_ptr<TForm> form;
    TEdit* child = nullptr;
    TEdit* below = nullptr;
};

TEST_F(AutoScrollTest, RangeFollowsTheChildrenAndThePositionMovesThem) {
    TFrame* frame = MakeFrame<TFrame>();
    below->Hide();  // hidden children do not count
    EXPECT_TRUE(frame->GetAutoScroll());
    EXPECT_EQ(frame->VertScrollBar.GetRange(), 350);
    EXPECT_TRUE(frame->VertScrollBar.IsScrollBarVisible());
    EXPECT_EQ(frame->GetClientWidth(), 200 - GetSystemMetrics(SM_CXVSCROLL));
    EXPECT_FALSE(frame->HorzScrollBar.IsScrollBarVisible());  // 110 fits the width
    SCROLLINFO info;
    info.fMask = SIF_ALL;
    ASSERT_TRUE(GetScrollInfo(frame->GetHandle(), SB_VERT, info));
    EXPECT_EQ(info.nMax, 349);
    EXPECT_EQ(info.nPage, 300u);

    frame->VertScrollBar.SetPosition(50);
    EXPECT_EQ(frame->VertScrollBar.GetPosition(), 50);
    EXPECT_EQ(child->GetTop(), 200);
    // The range is measured in content coordinates: scrolling keeps it.
    EXPECT_EQ(frame->VertScrollBar.GetRange(), 350);
    // On screen the edit's window moved with it.
    EXPECT_EQ(frame->ScreenToClient(child->ClientToScreen({0, 0})).Y, 200);
    GrabControlToPNG(form.get(), "/tmp/ui77/autoscroll.png");

    // A child that grows the content, and one that goes, change the range.
    below->Show();
    EXPECT_EQ(frame->VertScrollBar.GetRange(), 521);
    below->Hide();
    child->SetHeight(20);  // 250 + 20 fits in 300: the bar goes and the position with it
    EXPECT_FALSE(frame->VertScrollBar.IsScrollBarVisible());
    EXPECT_EQ(frame->VertScrollBar.GetPosition(), 0);
    EXPECT_EQ(child->GetTop(), 250);
    EXPECT_EQ(frame->GetClientWidth(), 200);

    // Setting a range by hand ends AutoScroll.
    frame->VertScrollBar.SetRange(1000);
    EXPECT_FALSE(frame->GetAutoScroll());
    child->SetHeight(100);
    EXPECT_EQ(frame->VertScrollBar.GetRange(), 1000);
    frame->VertScrollBar.Smooth = true;  // kept as frames set it
    EXPECT_TRUE(frame->VertScrollBar.Smooth);
}

TEST_F(AutoScrollTest, AFocusedChildBelowTheVisiblePartIsScrolledIntoView) {
    TFrame* frame = MakeFrame<TFrame>();
    EXPECT_EQ(frame->VertScrollBar.GetRange(), 521);
    below->SetFocus();
    EXPECT_EQ(frame->VertScrollBar.GetPosition(), 221);  // its bottom at the client's bottom
    EXPECT_EQ(below->GetTop(), 279);
    child->SetFocus();  // in view already: nothing moves
    EXPECT_EQ(frame->VertScrollBar.GetPosition(), 221);
    frame->VertScrollBar.SetPosition(0);
    child->SetHeight(400);  // larger than the client: its top comes to the client's top
    below->SetFocus();
    child->SetFocus();
    EXPECT_EQ(frame->VertScrollBar.GetPosition(), 250);
    EXPECT_EQ(child->GetTop(), 0);
}

TEST_F(AutoScrollTest, AnOverriddenAutoScrollInViewKeepsThePosition) {
    TFrame* frame = MakeFrame<TFixedFrame>();
    below->SetFocus();
    EXPECT_EQ(frame->VertScrollBar.GetPosition(), 0);
    EXPECT_EQ(below->GetTop(), 500);
}

TEST(ScrollBoxTest, SingleBorderIsASunkenEdgeAndNoneHasNoFrame) {
    auto form = std::make_unique<TForm>(nullptr);
    form->SetBounds(10, 10, 300, 200);
    form->SetColor(clWhite);
    auto* box = new TScrollBox(form.get());
    box->SetParent(form.get());
    box->SetBounds(10, 10, 120, 80);
    auto* inner = new TPanel(form.get());
    inner->SetParent(box);
    inner->SetBounds(0, 0, 60, 200);
    form->Show();
    EXPECT_EQ(box->GetBorderStyle(), bsSingle);
    EXPECT_EQ(box->GetClientHeight(), 76);
    EXPECT_EQ(box->VertScrollBar.GetRange(), 200);
    EXPECT_TRUE(box->VertScrollBar.IsScrollBarVisible());
    GrabControlToPNG(form.get(), "/tmp/ui77/scrollbox.png");
    const TGrabbedImage framed = GrabControl(box);
    // The outer ring's top-left is the shadow colour, its bottom the light one.
    EXPECT_EQ(framed.Pixel(0, 0) & 0xFFFFFF, 0x808080u);
    EXPECT_EQ(framed.Pixel(50, 79) & 0xFFFFFF, 0xD4D0C8u);
    box->SetBorderStyle(bsNone);
    EXPECT_EQ(box->GetClientHeight(), 80);
    EXPECT_EQ(inner->ClientToScreen({0, 0}), box->ClientToScreen({0, 0}));
}

}  // namespace
