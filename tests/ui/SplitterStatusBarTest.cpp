// The splitter, the status bar, radio menu items, the screen size and the
// hint shown at once.
#include <gtest/gtest.h>

#include "UITestSupport.h"
#include "ui/ExtCtrls.h"
#include "ui/Grab.h"
#include "ui/Input.h"
#include "ui/Menus.h"
#include "ui/Splitter.h"
#include "ui/StatusBar.h"

namespace {

// The form is laid out as a left panel of 120 pixels, the splitter of 3 and a client panel that
// takes the rest. The form owns all three controls.
struct SplitterTest : ::testing::Test {
    void SetUp() override {
        form = std::make_unique<TForm>(nullptr);
        form->SetBounds(20, 20, 400, 200);
        form->Show();
        left = new TPanel(form.get());
        left->SetParent(form.get());
        left->SetWidth(120);
        left->SetAlign(alLeft);
        splitter = new TSplitter(form.get());
        splitter->SetParent(form.get());
        // Left-aligned controls are ordered by their left edge, so any place right of the panel's
        // edge will do. Alignment then pulls the splitter to 120.
        splitter->SetLeft(130);  // aligned after the panel
        splitter->MinSize = 50;
        client = new TPanel(form.get());
        client->SetParent(form.get());
        client->SetAlign(alClient);
    }
    // ToX is counted from the splitter's left edge as it stands when the drag starts. The press is
    // at x = 1, so the panel changes by ToX - 1 pixels.
    void Drag(int32_t ToX) {
        Mouse()->MoveTo(splitter, 1, 10);
        Mouse()->Down();
        Mouse()->MoveTo(splitter, ToX, 10);
        Mouse()->Up();
        // Parked outside the form, so that the next drag starts with the mouse away from the
        // splitter.
        Mouse()->MoveTo({0, 0});
    }
    std::unique_ptr<TForm> form;
    TPanel* left = nullptr;
    TSplitter* splitter = nullptr;
    TPanel* client = nullptr;
};

TEST_F(SplitterTest, DraggingResizesTheControlBeforeItWithinMinSize) {
    ASSERT_EQ(splitter->GetLeft(), 120);
    ASSERT_EQ(splitter->FindResizedControl(), left);
    int moved = 0;
    splitter->OnMoved = [&](TComponent*) { ++moved; };
    // The panel grows from 120 to 160, the splitter follows to 160, and the client panel starts
    // after its 3 pixels at 163.
    Drag(41);  // 40 pixels to the right
    EXPECT_EQ(left->GetWidth(), 160);
    EXPECT_EQ(splitter->GetLeft(), 160);
    EXPECT_EQ(client->GetLeft(), 163);
    EXPECT_EQ(moved, 1);
    // The move asks for 160 - 501 = -341, which MinSize turns into 50. The shortened move still
    // counts as one.
    Drag(-500);  // far past the minimum: it stops there
    EXPECT_EQ(left->GetWidth(), 50);
    EXPECT_EQ(moved, 2);
    Drag(1000);  // and leaves MinSize to the rest
    // The form's 400 pixels less the splitter's 3 and the 50 kept for the client panel leave 347.
    EXPECT_EQ(left->GetWidth(), 400 - 3 - 50);
    // A click without a move changes nothing and tells nobody.
    Drag(1);
    EXPECT_EQ(moved, 3);
}

TEST_F(SplitterTest, OnCanResizeRefusesOrChangesTheSize) {
    // Both arguments are references: the handler can refuse the proposed size through Accept or
    // write another one into NewSize.
    splitter->OnCanResize = [](TComponent*, int32_t& NewSize, bool& Accept) {
        // The integer division drops the last digit, so 177 / 10 * 10 gives 170. Sizes over 200
        // are refused before any rounding.
        if (NewSize > 200) Accept = false;
        else NewSize = NewSize / 10 * 10;
    };
    // 120 + 57 = 177.
    Drag(58);  // to 177: made 170
    EXPECT_EQ(left->GetWidth(), 170);
    // 170 + 99 = 269. The start is the rounded width of the last drag, not the 177 it asked for.
    Drag(100);  // to 269: refused
    EXPECT_EQ(left->GetWidth(), 170);
}

TEST(StatusBarTest, EachPanelShowsItsTextInItsOwnPartAndTheLastTakesTheRest) {
    // Fixed metrics keep the measured text the same on every machine, and the recorder notes what
    // is drawn and where.
    SetFontMetricsService(std::make_shared<TFixedFontMetrics>(6, 13));
    auto recorder = std::make_shared<TTextRecorder>();
    SetTextRecorder(recorder);
    auto form = std::make_unique<TForm>(nullptr);
    form->SetBounds(20, 20, 600, 200);
    auto* bar = new TStatusBar(form.get());
    bar->SetParent(form.get());
    // The widths add up to 450 on a form of 600. The last panel's 50 is not used as its width,
    // since that panel runs to the right edge.
    for (const auto& [width, text] : {std::pair{300, "Files: 12"}, std::pair{100, "Marked: 3"}, std::pair{50, "Ready"}}) {
        TStatusPanel* panel = bar->Panels.Add();
        panel->SetWidth(width);
        panel->SetText(text);
    }
    form->Show();
    EXPECT_EQ(bar->GetBoundsRect(), (TRect{0, 200 - 19, 600, 200}));
    // The parts begin 2 pixels below the bar's top and lie 2 pixels apart: 300 is followed by 302,
    // and 302 + 100 = 402 by 404.
    EXPECT_EQ(bar->GetPanelRect(0), (TRect{0, 2, 300, 19}));
    EXPECT_EQ(bar->GetPanelRect(1), (TRect{302, 2, 402, 19}));
    EXPECT_EQ(bar->GetPanelRect(2), (TRect{404, 2, 600, 19}));
    // An index past the last panel gives an empty rectangle instead of failing.
    EXPECT_EQ(bar->GetPanelRect(3), TRect{});

    // Showing the form may have drawn the bar already, so the list is emptied to hold just the
    // calls of this grab.
    recorder->Calls.clear();
    GrabControl(bar);
    // An assertion that ends the test, because the loop below indexes the first three calls.
    ASSERT_EQ(recorder->Calls.size(), 3u);
    for (int32_t i = 0; i < 3; ++i) {
        const TRect part = bar->GetPanelRect(i);
        const TRect& r = recorder->Calls[i].Rect;
        EXPECT_EQ(recorder->Calls[i].Text, bar->Panels.GetItem(i)->GetText());
        // The text may be set in from the part's edges but must not run out of it into a
        // neighbour.
        EXPECT_GE(r.Left, part.Left) << i;
        EXPECT_LE(r.Right, part.Right) << i;
        EXPECT_TRUE(recorder->Calls[i].Flags & DT_SINGLELINE);
    }
    // Both services are global and are taken back here, before they can reach another test.
    SetTextRecorder(nullptr);
    SetFontMetricsService(nullptr);

    // Each part is a sunken box: shadow above, highlight below.
    const TGrabbedImage picture = GrabControl(bar);
    // Grabbed pixels hold red in the high byte, a TColor holds blue there. Swapping the two turns
    // 0x112233 into 0x332211, which can be compared with ColorToRGB.
    auto at = [&](int x, int y) {
        const uint32_t argb = picture.Pixel(x, y) & 0xFFFFFF;
        return static_cast<TColor>(((argb & 0xFF) << 16) | (argb & 0xFF00) | (argb >> 16));
    };
    EXPECT_EQ(static_cast<uint32_t>(at(150, 2)), ColorToRGB(clBtnShadow));
    // The bottom of a rectangle is exclusive, so the last row of a part that ends at 19 is 18. In
    // the same way 599 below is the last column of the part that ends at 600.
    EXPECT_EQ(static_cast<uint32_t>(at(150, 18)), ColorToRGB(clBtnHighlight));
    EXPECT_EQ(static_cast<uint32_t>(at(301, 10)), ColorToRGB(clBtnFace));  // the gap
    EXPECT_EQ(static_cast<uint32_t>(at(599, 10)), ColorToRGB(clBtnHighlight));
}

TEST(MenuItemTest, RadioItemsOfAGroupKeepExactlyOneChecked) {
    TPopupMenu menu(nullptr);
    std::vector<TMenuItem*> items;
    for (int i = 0; i < 4; ++i) {
        auto* item = new TMenuItem(nullptr);
        // Three radio items and a plain one share a group, to show that the plain one neither
        // clears the others nor is cleared by them.
        item->RadioItem = i < 3;
        item->GroupIndex = 1;
        // With AutoCheck a click changes the mark by itself, so the items need no OnClick handler.
        item->AutoCheck = true;
        item->Tag = 10 + i;
        menu.GetItems()->Add(item);
        items.push_back(item);
    }
    // One character per item, in menu order, so a single comparison covers all four marks.
    auto checked = [&] {
        std::string s;
        for (TMenuItem* item : items) s += item->Checked ? 'x' : '.';
        return s;
    };
    items[0]->SetChecked(true);
    EXPECT_EQ(checked(), "x...");
    items[2]->Click();
    EXPECT_EQ(checked(), "..x.");
    items[2]->Click();  // a radio item stays checked
    EXPECT_EQ(checked(), "..x.");
    items[3]->Click();  // not a radio item: flips on its own
    EXPECT_EQ(checked(), "..xx");
    items[3]->Click();
    EXPECT_EQ(checked(), "..x.");
    // Another group is left alone.
    items[1]->GroupIndex = 2;
    items[1]->SetChecked(true);
    EXPECT_EQ(checked(), ".xx.");
    EXPECT_EQ(items[1]->Tag, 11);
}

TEST(ScreenTest, SizeIsSettableAndGoesBack) {
    // The starting size depends on where the test runs, so it is read first and compared after
    // SetSize(0, 0), which ends the override.
    const int32_t width = Screen()->GetWidth(), height = Screen()->GetHeight();
    Screen()->SetSize(1280, 1024);
    EXPECT_EQ(Screen()->GetWidth(), 1280);
    EXPECT_EQ(Screen()->GetHeight(), 1024);
    Screen()->SetSize(0, 0);
    EXPECT_EQ(Screen()->GetWidth(), width);
    EXPECT_EQ(Screen()->GetHeight(), height);
}

TEST(ActivateHintTest, ShowsTheHintAtOnceAndGoesOnCancelOrWhenTheMouseLeaves) {
    auto form = std::make_unique<TForm>(nullptr);
    form->SetBounds(20, 20, 300, 200);
    auto* area = new TPanel(form.get());
    area->SetParent(form.get());
    area->SetBounds(10, 10, 100, 100);
    area->ShowHint = true;
    auto* other = new TPanel(form.get());
    other->SetParent(form.get());
    other->SetBounds(150, 10, 100, 100);
    form->Show();
    Mouse()->MoveTo(area, 5, 5);
    // Set after the mouse has arrived, so the hint must be read when ActivateHint is called, from
    // the control under the given point.
    area->Hint = "Partition 1,\r\n100 MB";
    Application()->ActivateHint(Mouse()->GetCursorPos());
    EXPECT_EQ(ShownToolTip(), "Partition 1,\r\n100 MB");
    Application()->CancelHint();
    EXPECT_EQ(ShownToolTip(), "");
    Application()->ActivateHint(Mouse()->GetCursorPos());
    EXPECT_EQ(ShownToolTip(), "Partition 1,\r\n100 MB");
    // This panel has no hint of its own, so moving onto it takes the old one away and puts nothing
    // in its place.
    Mouse()->MoveTo(other, 5, 5);
    EXPECT_EQ(ShownToolTip(), "");
    Mouse()->MoveTo({0, 0});
}

}  // namespace
