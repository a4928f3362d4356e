// The viewer's scroll box on a form: a focused child is brought into view
// only when AllowAutoScroll is set, the scroll events follow the handled
// scroll messages, and the Theme Manager's question gets its answer.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../ui/UITestSupport.h"
#include "controls/TwScrollBox.h"
#include "ui/ExtCtrls.h"
#include "ui/Grab.h"
#include "ui/Input.h"
#include "ui/StdCtrls.h"

namespace {

TColor GrabbedColour(const TGrabbedImage& Image, int32_t X, int32_t Y) {
    const uint32_t rgb = Image.Pixel(X, Y) & 0xFFFFFF;
    return static_cast<TColor>(((rgb & 0xFF) << 16) | (rgb & 0xFF00) | (rgb >> 16));
}

struct TwScrollBoxTest : ::testing::Test {
    void SetUp() override {
        form = std::make_unique<TForm>(nullptr);
        form->SetBounds(10, 10, 300, 260);
        box = new TTwScrollBox(form.get());
        box->SetParent(form.get());
        box->SetBorderStyle(bsNone);
        box->SetBounds(0, 0, 200, 150);
        box->SetColor(clWhite);
        top = new TEdit(form.get());
        top->SetParent(box);
        top->SetBounds(10, 10, 80, 21);
        // A red panel far below the visible area, holding an edit.
        panel = new TPanel(form.get());
        panel->SetParent(box);
        panel->SetBounds(10, 400, 100, 40);
        panel->SetColor(clRed);
        panel->BevelOuter = bvNone;
        below = new TEdit(form.get());
        below->SetParent(panel);
        below->SetBounds(60, 10, 30, 21);
        form->Show();
        qntest::Settle();
    }
    std::unique_ptr<TForm> form;
    TTwScrollBox* box = nullptr;
    TEdit* top = nullptr;
    TPanel* panel = nullptr;
    TEdit* below = nullptr;
};

TEST_F(TwScrollBoxTest, AFocusedChildIsScrolledIntoViewOnlyWhenAllowed) {
    EXPECT_FALSE(box->AllowAutoScroll);
    ASSERT_TRUE(box->GetAutoScroll());
    ASSERT_TRUE(box->VertScrollBar.IsScrollBarVisible());
    ASSERT_EQ(box->VertScrollBar.GetRange(), 440);

    below->SetFocus();
    ASSERT_TRUE(below->Focused());
    EXPECT_EQ(box->VertScrollBar.GetPosition(), 0);
    EXPECT_EQ(panel->GetTop(), 400);

    top->SetFocus();
    box->AllowAutoScroll = true;
    below->SetFocus();
    // The edit's bottom (400 + 10 + 21) meets the client's bottom edge.
    EXPECT_EQ(box->VertScrollBar.GetPosition(), 431 - box->GetClientHeight());
    qntest::Settle();
    const std::string png = ::testing::TempDir() + "twscrollbox.png";
    EXPECT_TRUE(GrabControlToPNG(form.get(), png));
    const TGrabbedImage picture = GrabControl(form.get());
    const int32_t panelTop = panel->GetTop();
    EXPECT_EQ(panelTop, 400 - box->VertScrollBar.GetPosition());
    EXPECT_EQ(GrabbedColour(picture, 15, panelTop + 2), clRed);
    EXPECT_EQ(GrabbedColour(picture, 15, panelTop - 2), clWhite);
}

TEST_F(TwScrollBoxTest, ScrollEventsFollowTheHandledMessagesAndTheThemeQueryIsAnswered) {
    std::vector<std::string> log;
    box->OnVScroll = [&](TComponent* Sender) {
        EXPECT_EQ(Sender, box);
        log.push_back("v " + std::to_string(box->VertScrollBar.GetPosition()));
    };
    box->OnHScroll = [&](TComponent*) { log.push_back("h " + std::to_string(box->HorzScrollBar.GetPosition())); };
    box->Perform(WM_VSCROLL, SB_LINEDOWN, 0);
    EXPECT_EQ(log, (std::vector<std::string>{"v 8"}));
    box->Perform(WM_HSCROLL, SB_LINERIGHT, 0);  // nothing to scroll across: the event still follows
    box->Perform(WM_VSCROLL, SB_BOTTOM, 0);
    EXPECT_EQ(log, (std::vector<std::string>{"v 8", "h 0", "v " + std::to_string(440 - box->GetClientHeight())}));

    // A click on the bar's arrow reaches the handler once, after the move.
    log.clear();
    box->Perform(WM_VSCROLL, SB_TOP, 0);
    log.clear();
    const TRect arrow = ScrollBarPartRect(box, SB_VERT, sbpLineDown);
    const TRect client = box->GetClientInWindow();
    Mouse()->MoveTo(box, (arrow.Left + arrow.Right) / 2 - client.Left, (arrow.Top + arrow.Bottom) / 2 - client.Top);
    Mouse()->Click();
    Mouse()->MoveTo({0, 0});
    EXPECT_EQ(log, (std::vector<std::string>{"v 8", "v 8"}));  // the line, then the end of scrolling

    EXPECT_EQ(box->Perform(CM_DENYSUBCLASSING, 0, 0), 0);
    box->DenyThemeMgrSubclassing = true;
    EXPECT_EQ(box->Perform(CM_DENYSUBCLASSING, 0, 0), 1);
}

}  // namespace
