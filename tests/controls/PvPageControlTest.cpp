// The page control on a shown form: tab layout computed by hand from the
// fixed-advance test font, scrolling, the mouse through the layer's input,
// keys, page changes and the colour hand-over.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "../ui/UITestSupport.h"
#include "controls/PvPageControl.h"
#include "ui/Grab.h"
#include "ui/Input.h"
#include "ui/StdCtrls.h"

namespace {

constexpr TRect kNone{-1, -1, -1, -1};

class PvPageControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        qntest::Settle();
        SetFontMetricsService(std::make_shared<TFixedFontMetrics>(6, 13));  // 6 pixels a character
        Form = std::make_unique<TForm>(nullptr);
        Form->SetBounds(10, 10, 700, 300);
        Form->SetColor(clWhite);
        Control = new TPvPageControl(Form.get());
        Control->SetParent(Form.get());
        Control->SetBounds(0, 0, 200, 100);
        Control->OnActivePageChanged = [this](TComponent*) { ++Changes; };
        Form->Show();
        qntest::Settle();
    }
    void TearDown() override {
        Form.reset();
        Application()->OnException = nullptr;
        SetFontMetricsService(nullptr);
        qntest::Settle();
    }
    TPvTabSheet* AddPage(const std::string& Caption) {
        auto* sheet = new TPvTabSheet(Form.get());
        sheet->SetPageControl(Control);
        sheet->SetCaption(Caption);
        return sheet;
    }
    std::vector<TPvTabSheet*> AddPages(std::vector<std::string> Captions) {
        std::vector<TPvTabSheet*> sheets;
        for (const auto& c : Captions) sheets.push_back(AddPage(c));
        return sheets;
    }
    TRect Tab(int32_t Index) const { return Control->GetPage(Index)->GetTabRect(); }
    void Click(int32_t X, int32_t Y) { PressAt(X, Y, X, Y); }
    void PressAt(int32_t X, int32_t Y, int32_t ReleaseX, int32_t ReleaseY) {
        Mouse()->MoveTo(Control, X, Y);
        Mouse()->Down();
        Mouse()->MoveTo(Control, ReleaseX, ReleaseY);
        Mouse()->Up();
        qntest::Settle();
    }

    std::unique_ptr<TForm> Form;
    TPvPageControl* Control = nullptr;
    int Changes = 0;
};

TEST(PvPageControlUnitTest, IntersectRectangles) {
    struct {
        TRect A, B, Want;
    } cases[] = {
        {{0, 0, 10, 10}, {5, 2, 20, 8}, {5, 2, 10, 8}},
        {{0, 0, 10, 10}, {10, 0, 20, 10}, {10, 0, 10, 10}},  // touching: empty but not negative
        {{0, 0, 10, 10}, {11, 0, 20, 10}, {0, 0, 0, 0}},     // negative width
        {{0, 0, 10, 10}, {0, 12, 10, 20}, {0, 0, 0, 0}},     // negative height
    };
    for (const auto& c : cases) {
        TRect r{7, 7, 7, 7};
        IntersectRectangles(c.A, c.B, r);
        EXPECT_EQ(r, c.Want);
    }
}

TEST_F(PvPageControlTest, NewControlAndSheetValues) {
    TPvPageControl fresh(nullptr);
    EXPECT_EQ(fresh.GetWidth(), 200);
    EXPECT_EQ(fresh.GetHeight(), 200);
    EXPECT_TRUE(fresh.TabStop);
    EXPECT_EQ(fresh.GetTabHeight(), 20);
    EXPECT_EQ(fresh.GetTabBorderWidth(), 1);
    EXPECT_TRUE(fresh.GetStandardUI());
    EXPECT_TRUE(fresh.HasTabGap());
    EXPECT_EQ(fresh.GetCloseButtonSize(), 14);  // min(18, 20 - 20 div 3)
    fresh.SetTabHeight(40);
    EXPECT_EQ(fresh.GetCloseButtonSize(), 18);  // the small caption button height
    TPvTabSheet* sheet = AddPage("A");
    EXPECT_FALSE(sheet->TabStop);
    EXPECT_TRUE(sheet->GetTabVisible());
    EXPECT_EQ(sheet->GetImageIndex(), 0);
    EXPECT_EQ(sheet->ButtonColor, Control->GetScrollColor());  // handed over
    EXPECT_EQ(sheet->ButtonXDisabled, clGray);
    EXPECT_EQ(Control->GetActivePage(), sheet);  // the first tab-visible page becomes active
    auto* loose = new TPvTabSheet(Form.get());
    EXPECT_EQ(loose->GetTabRect(), kNone);
    EXPECT_EQ(loose->ButtonColor, clBlack);
    EXPECT_EQ(loose->GetPageIndex(), -1);
}

TEST_F(PvPageControlTest, LayoutTable) {
    AddPages({"A", "BB", "CCC"});  // widths 10, 16, 22 with 2 x 2 around the caption
    const int32_t h = Control->GetClientHeight();
    struct TCase {
        const char* Name;
        std::function<void()> Setup;
        std::vector<TRect> Want;
    };
    const std::vector<TCase> cases = {
        // Advance w + 2 x (1 + 2) + 2; the active tab 4 wider on both sides and 2 higher.
        {"normal top", [] {}, {{0, 0, 24, 20}, {22, 2, 44, 20}, {46, 2, 74, 20}}},
        // Advance w + 1 + 10 + 4; right = x + w + 1 + 20 + 4.
        {"angled top", [&] { Control->SetStyle(pvpcAngled); }, {{0, 0, 43, 20}, {29, 2, 70, 20}, {60, 2, 107, 20}}},
        {"normal bottom", [&] { Control->SetTabPosition(ttpBottom); },
         {{0, h - 20, 24, h - 1}, {22, h - 20, 44, h - 3}, {46, h - 20, 74, h - 3}}},
        {"hidden tab", [&] { Control->GetPage(1)->SetTabVisible(false); }, {{0, 0, 24, 20}, kNone, {22, 2, 50, 20}}},
        {"close button", [&] { Control->GetPage(0)->SetShowCloseButton(true); },
         {{0, 0, 40, 20}, {38, 2, 60, 20}, {62, 2, 90, 20}}},  // 14 + 2 wider
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        c.Setup();
        for (size_t i = 0; i < c.Want.size(); ++i) EXPECT_EQ(Tab(static_cast<int32_t>(i)), c.Want[i]) << i;
        Control->SetStyle(pvpcNormal);
        Control->SetTabPosition(ttpTop);
        Control->GetPage(1)->SetTabVisible(true);
        Control->GetPage(0)->SetShowCloseButton(false);
    }
    EXPECT_EQ(Control->GetActivePage(), Control->GetPage(0));

    TImageList images(nullptr);
    images.SetSize(16, 16);
    Control->SetImages(&images);
    EXPECT_EQ(Tab(0), (TRect{0, 0, 42, 20}));  // 16 + 2 wider
    Control->GetPage(0)->SetImageIndex(-1);
    EXPECT_EQ(Tab(0), (TRect{0, 0, 24, 20}));
    Control->SetImages(nullptr);
    // An image list freed while in use is let go, and the tabs lose its width.
    auto* owned = new TImageList(nullptr);
    owned->SetSize(16, 16);
    Control->SetImages(owned);
    EXPECT_EQ(Tab(1).Right - Tab(1).Left, 22 + 18);
    delete owned;
    EXPECT_EQ(Control->GetImages(), nullptr);
    EXPECT_EQ(Tab(1).Right - Tab(1).Left, 22);

    // Negative spacings are ignored; a new one re-lays out.
    Control->SetTabActiveSpace(-3);
    EXPECT_EQ(Control->GetTabActiveSpace(), 4);
    Control->SetTabActiveRaise(5);
    EXPECT_EQ(Tab(1).Top, 5);
}

TEST_F(PvPageControlTest, CloseButtonRectangleAndLowTabs) {
    TPvTabSheet* a = AddPage("A");
    a->SetShowCloseButton(true);
    TRect r;
    Control->GetCloseButtonRect(a, r);
    // Tab (0, 0, 40, 20): right 40 - (2 + 2 + 4), size 14, top (0 + 20 + 1 - 14) div 2.
    EXPECT_EQ(r, (TRect{18, 3, 32, 17}));
    EXPECT_EQ(Control->HitTest(20, 5), pvhtCloseButton);
    EXPECT_EQ(Control->HitTest(5, 5), pvhtTab);
    EXPECT_EQ(Control->HitTest(5, 50), pvhtNothing);
    Control->SetTabHeight(9);
    Control->GetCloseButtonRect(a, r);
    EXPECT_EQ(r, (TRect{0, 0, 0, 0}));
    for (int32_t x = 0; x < 40; ++x) EXPECT_NE(Control->HitTest(x, 4), pvhtCloseButton) << x;
}

TEST_F(PvPageControlTest, Scrolling) {
    AddPages({"Page1", "Page2", "Page3", "Page4", "Page5"});  // the last ends at 212
    EXPECT_EQ(Control->DumpState(),
              "0: 0,0,48,20 tab=0 close=0\n1: 46,2,86,20 tab=0 close=0\n2: 88,2,128,20 tab=0 close=0\n"
              "3: 130,2,170,20 tab=0 close=0\n4: 172,2,212,20 tab=0 close=0\n"
              "first=0 buttons=1 right=0 left=3\n");
    Control->ScrollTabs(+1);
    EXPECT_EQ(Control->GetFirstVisible(), 1);
    EXPECT_EQ(Control->GetLeftButtonState(), pvsNormal);
    EXPECT_EQ(Tab(1), (TRect{4, 2, 44, 20}));
    EXPECT_EQ(Tab(4), (TRect{130, 2, 170, 20}));
    EXPECT_EQ(Tab(0).Right, -3);  // laid out leftwards, off the row
    Control->ScrollTabs(-1);
    EXPECT_EQ(Control->GetFirstVisible(), 0);
    EXPECT_EQ(Control->GetLeftButtonState(), pvsDisabled);

    Control->ScrollTabs(+1);
    Control->SetWidth(600);  // the room at the right is filled
    EXPECT_EQ(Control->GetFirstVisible(), 0);
    EXPECT_FALSE(Control->GetScrollButtonsShown());
    Control->SetWidth(200);
    EXPECT_TRUE(Control->GetScrollButtonsShown());

    // The right button sits at 180..199 of the row; a press and a release
    // on it scroll once, a release elsewhere does not.
    EXPECT_EQ(Control->HitTest(190, 10), pvhtScrollRight);
    EXPECT_EQ(Control->HitTest(170, 10), pvhtScrollLeft);
    EXPECT_EQ(Control->TabAt(170, 10), nullptr);  // the buttons cover the tabs
    PressAt(190, 10, 100, 60);
    EXPECT_EQ(Control->GetFirstVisible(), 0);
    Click(190, 10);
    EXPECT_EQ(Control->GetFirstVisible(), 1);
    EXPECT_EQ(Control->GetRightButtonState(), pvsHot);
    Click(170, 10);
    EXPECT_EQ(Control->GetFirstVisible(), 0);
    Click(170, 10);  // disabled: nothing
    EXPECT_EQ(Control->GetFirstVisible(), 0);
    EXPECT_EQ(Control->GetLeftButtonState(), pvsDisabled);

    // Making a page active that lies beyond the row scrolls it into view.
    Control->SetActivePage(Control->GetPage(4));
    EXPECT_GT(Control->GetFirstVisible(), 0);
    EXPECT_LE(Tab(4).Right, 200);
}

TEST_F(PvPageControlTest, MouseTable) {
    auto pages = AddPages({"A", "BB", "CCC"});
    Changes = 0;
    // A press on an inactive tab makes it hot and activates nothing yet.
    Mouse()->MoveTo(Control, 30, 10);
    Mouse()->Down();
    qntest::Settle();
    EXPECT_EQ(pages[1]->GetTabState(), pvsHot);
    EXPECT_EQ(Control->GetActivePage(), pages[0]);
    Mouse()->Up();
    qntest::Settle();
    EXPECT_EQ(Control->GetActivePage(), pages[1]);
    EXPECT_EQ(Changes, 1);

    // Released over another tab: nothing.
    PressAt(Tab(2).Left + 5, 10, Tab(0).Left + 5, 10);
    EXPECT_EQ(Control->GetActivePage(), pages[1]);
    EXPECT_EQ(Changes, 1);

    // Leaving the control puts the hot tab back to normal.
    Mouse()->MoveTo(Control, Tab(2).Left + 5, 10);
    qntest::Settle();
    EXPECT_EQ(pages[2]->GetTabState(), pvsHot);
    Mouse()->MoveTo(Control, 100, 60);
    qntest::Settle();
    EXPECT_EQ(pages[2]->GetTabState(), pvsNormal);

    // A disabled sheet stays at 3.
    pages[2]->SetEnabled(false);
    EXPECT_EQ(pages[2]->GetTabState(), pvsDisabled);
    Mouse()->MoveTo(Control, Tab(2).Left + 5, 10);
    qntest::Settle();
    EXPECT_EQ(pages[2]->GetTabState(), pvsDisabled);
    pages[2]->SetEnabled(true);
    EXPECT_EQ(pages[2]->GetTabState(), pvsNormal);
}

TEST_F(PvPageControlTest, CloseButton) {
    auto pages = AddPages({"A", "BB", "CCC"});
    for (TPvTabSheet* p : pages) p->SetShowCloseButton(true);
    pages[1]->SetName("middle");
    Control->SetActivePage(pages[1]);
    TRect r;
    auto centre = [&](TPvTabSheet* s) {
        Control->GetCloseButtonRect(s, r);
        return TPoint{(r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2};
    };

    // Released elsewhere: kept.
    TPoint at = centre(pages[1]);
    PressAt(at.X, at.Y, 100, 60);
    EXPECT_EQ(Control->GetPageCount(), 3);

    // OnCloseQuery answering False: kept.
    int asked = 0;
    pages[1]->OnCloseQuery = [&](TComponent*, bool& CanClose) {
        ++asked;
        CanClose = false;
    };
    Mouse()->MoveTo(Control, at.X, at.Y);
    Mouse()->Down();
    qntest::Settle();
    EXPECT_EQ(pages[1]->GetCloseState(), pvsPressed);
    Mouse()->Up();
    qntest::Settle();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(Control->GetPageCount(), 3);
    EXPECT_EQ(pages[1]->GetCloseState(), pvsHot);

    // Closed: the sheet is freed and the previous page becomes active; the
    // mouse moving on touches nothing of it.
    pages[1]->OnCloseQuery = nullptr;
    Click(at.X, at.Y);
    EXPECT_EQ(Control->GetPageCount(), 2);
    EXPECT_EQ(Form->FindComponent("middle"), nullptr);
    EXPECT_EQ(Control->GetActivePage(), pages[0]);
    Mouse()->MoveTo(Control, at.X + 1, at.Y);
    Mouse()->MoveTo(Control, 100, 60);
    qntest::Settle();

    // A disabled sheet is not closed.
    pages[2]->SetEnabled(false);
    pages[2]->CloseSheet();
    EXPECT_EQ(Control->GetPageCount(), 2);
}

TEST_F(PvPageControlTest, AngledCornerGoesToTheTabUnderneath) {
    auto pages = AddPages({"A", "BB", "CCC"});
    Control->SetStyle(pvpcAngled);
    // The active tab is (0, 0, 43, 20); its slant starts at x 23. The next
    // tab (29, 2, 70, 20) lies under the corner above the slant.
    EXPECT_EQ(Control->TabAt(20, 5), pages[0]);
    EXPECT_EQ(Control->TabAt(40, 19), pages[0]);  // below the slant
    EXPECT_EQ(Control->TabAt(40, 5), pages[1]);   // above it
    EXPECT_EQ(Control->TabAt(25, 1), nullptr);    // above it with nothing underneath
    Click(40, 5);
    EXPECT_EQ(Control->GetActivePage(), pages[1]);
}

TEST_F(PvPageControlTest, Keys) {
    auto pages = AddPages({"A", "BB", "CCC", "D"});
    auto* edit = new TEdit(Form.get());
    edit->SetParent(pages[3]);
    auto* first = new TEdit(Form.get());
    first->SetParent(pages[0]);
    pages[1]->SetTabVisible(false);

    Control->SetFocus();
    PressKey(Control, VK_RIGHT);
    EXPECT_EQ(Control->GetActivePage(), pages[2]);  // the hidden tab is skipped
    PressKey(Control, VK_LEFT);
    EXPECT_EQ(Control->GetActivePage(), pages[0]);

    Control->SetActivePage(pages[3]);
    edit->SetFocus();
    PressKey(edit, VK_TAB, ssCtrl);
    EXPECT_EQ(Control->GetActivePage(), pages[0]);  // wrapped
    EXPECT_EQ(Screen()->ActiveControl(), first);    // the focus followed into the page
    PressKey(first, VK_TAB, ssCtrl | ssShift);
    EXPECT_EQ(Control->GetActivePage(), pages[3]);
    PressKey(edit, VK_TAB, ssCtrl | ssShift);
    EXPECT_EQ(Control->GetActivePage(), pages[2]);
}

TEST_F(PvPageControlTest, Pages) {
    auto pages = AddPages({"A", "BB", "CCC"});
    // Hiding the active tab activates the next tab-visible page.
    pages[0]->SetTabVisible(false);
    EXPECT_EQ(Control->GetActivePage(), pages[1]);
    EXPECT_TRUE(pages[1]->GetVisible());
    EXPECT_FALSE(pages[0]->GetVisible());
    pages[0]->SetTabVisible(true);

    // A page index past the end: the list error, the order kept.
    try {
        pages[0]->SetPageIndex(5);
        ADD_FAILURE() << "no error";
    } catch (const EListError& e) {
        EXPECT_STREQ(e.what(), "5 is an invalid PageIndex value.  PageIndex must be between 0 and 2");
    }
    EXPECT_EQ(pages[0]->GetPageIndex(), 0);
    pages[0]->SetPageIndex(2);
    EXPECT_EQ(Control->GetPage(2), pages[0]);
    EXPECT_EQ(Control->GetPage(0), pages[1]);
    pages[0]->SetPageIndex(0);

    // A page of another control is not taken.
    TPvPageControl other(nullptr);
    auto* stranger = new TPvTabSheet(Form.get());
    stranger->SetPageControl(&other);
    Control->SetActivePage(stranger);
    EXPECT_EQ(Control->GetActivePage(), pages[1]);
    delete stranger;

    // The active page put elsewhere goes back once the loop runs.
    pages[1]->SetBounds(30, 40, 50, 20);
    EXPECT_EQ(pages[1]->GetBoundsRect(), (TRect{30, 40, 80, 60}));
    qntest::Settle();
    EXPECT_EQ(pages[1]->GetBoundsRect(), (TRect{1, 21, 199, 99}));

    // Removing the active page selects the previous one.
    Control->SetActivePage(pages[2]);
    delete pages[2];
    EXPECT_EQ(Control->GetActivePage(), pages[1]);
    pages[1]->SetPageControl(nullptr);
    EXPECT_EQ(Control->GetActivePage(), pages[0]);
    EXPECT_EQ(Control->GetPageCount(), 1);
    pages[1]->SetPageControl(Control);
    EXPECT_EQ(Control->GetPageCount(), 2);
    EXPECT_EQ(Control->GetActivePage(), pages[0]);
}

TEST_F(PvPageControlTest, ASheetReadWithThePageControlAsParentJoinsIt) {
    Form->BeginLoading();
    auto* sheet = new TPvTabSheet(Form.get());
    sheet->SetParent(Control);
    EXPECT_EQ(Control->GetPageCount(), 0);
    Form->EndLoading();
    ASSERT_EQ(Control->GetPageCount(), 1);
    EXPECT_EQ(Control->GetActivePage(), sheet);
    // Put on another parent it leaves.
    sheet->SetParent(Form.get());
    EXPECT_EQ(Control->GetPageCount(), 0);
    EXPECT_EQ(Control->GetActivePage(), nullptr);
}

TEST_F(PvPageControlTest, ShowAndHideEventsAndAFailingHandler) {
    auto pages = AddPages({"A", "BB"});
    std::vector<std::string> log;
    int reported = 0;
    Application()->OnException = [&](TComponent*, const std::exception_ptr&) { ++reported; };
    pages[0]->OnHide = [&](TComponent*) { log.push_back("hide A"); };
    pages[1]->OnShow = [&](TComponent*) {
        log.push_back("show B");
        throw std::runtime_error("broken handler");
    };
    Control->SetActivePage(pages[1]);
    EXPECT_EQ(log, (std::vector<std::string>{"show B", "hide A"}));
    EXPECT_EQ(reported, 1);
    EXPECT_EQ(Control->GetActivePage(), pages[1]);
    EXPECT_TRUE(pages[1]->Showing());
    EXPECT_FALSE(pages[0]->Showing());
}

TEST_F(PvPageControlTest, ColourHandOver) {
    auto pages = AddPages({"A", "BB"});
    pages[1]->SetUsePageControlColors(false);
    pages[1]->SetHighlightColor(clRed);
    Control->SetTabHighlightColor(0x00FF00);
    EXPECT_EQ(pages[0]->GetHighlightColor(), 0x00FF00);
    EXPECT_EQ(pages[1]->GetHighlightColor(), clRed);
    Control->SetColor(0x123456);
    EXPECT_EQ(pages[0]->GetColor(), 0x123456);
    EXPECT_NE(pages[1]->GetColor(), 0x123456);
    pages[1]->SetUsePageControlColors(true);
    EXPECT_EQ(pages[1]->GetHighlightColor(), 0x00FF00);
    EXPECT_EQ(pages[1]->GetColor(), 0x123456);
}

TEST_F(PvPageControlTest, FontScalingAndFrameWidth) {
    auto pages = AddPages({"A", "BB"});
    SetFontMetricsService(std::make_shared<TFixedFontMetrics>(8, 13));
    TFont font = Control->GetFont();
    font.Height = -12;
    Control->SetFont(font);
    EXPECT_EQ(pages[0]->GetTabWidth(), 12);  // re-measured in the new font
    Control->SetTabBorderWidth(3);
    EXPECT_EQ(pages[0]->GetBoundsRect(), (TRect{3, 23, 197, 97}));
    Control->ScaleBy(3, 2);
    EXPECT_EQ(Control->GetTabHeight(), 30);
}

TEST_F(PvPageControlTest, TheActivePageShowsInAWindow) {
    auto pages = AddPages({"A", "BB"});
    for (TPvTabSheet* p : pages) p->SetUsePageControlColors(false);
    pages[0]->SetColor(clRed);
    pages[1]->SetColor(0x00FF00);  // green
    Control->SetLeft(20);
    qntest::Settle();
    const std::string png = ::testing::TempDir() + "pvpagecontrol.png";
    ASSERT_TRUE(GrabControlToPNG(Form.get(), png));
    TGrabbedImage picture = GrabControl(Control);
    auto rgb = [&](int x, int y) { return picture.Pixel(x, y) & 0xFFFFFF; };
    // The page fills the control below the 20-pixel row inside a 1-pixel frame.
    EXPECT_EQ(rgb(1, 21), 0xFF0000u);
    EXPECT_EQ(rgb(198, 98), 0xFF0000u);
    EXPECT_NE(rgb(0, 50), 0xFF0000u);
    EXPECT_NE(rgb(100, 10), 0xFF0000u);  // the tab row is not the page
    Click(Tab(1).Left + 5, 10);
    picture = GrabControl(Control);
    EXPECT_EQ(rgb(100, 60), 0x00FF00u);
    EXPECT_EQ(rgb(1, 21), 0x00FF00u);
}

TEST_F(PvPageControlTest, DestroyingTheControlFreesItsPages) {
    auto pages = AddPages({"A", "BB"});
    pages[0]->SetName("first");
    auto* child = new TEdit(nullptr);  // no owner: the page frees it
    child->SetParent(pages[1]);
    delete Control;
    Control = nullptr;
    EXPECT_EQ(Form->FindComponent("first"), nullptr);
    EXPECT_EQ(Form->GetControlCount(), 0);
}

}  // namespace
