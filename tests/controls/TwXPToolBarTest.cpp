// The viewer's tool bar on a form: the frame that leaves room for the
// gripper and the logo, the gripper and the logo as pixels, the GIF logo's
// animation on the stepped clock, the logo's cursor and click, and the
// viewer's row of buttons with their drop-down menus.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../ui/PixelMap.h"
#include "../ui/UITestSupport.h"
#include "controls/TwXPToolBar.h"
#include "engine/base/QnStreams64.h"
#include "platform/Files.h"
#include "platform/Dispatcher.h"
#include "ui/Grab.h"
#include "ui/Input.h"

namespace {

namespace fs = std::filesystem;

constexpr TColor kFormColour = RGB(40, 60, 80);
constexpr TColor kBarColour = RGB(200, 210, 220);

// The grabbed pixel as a BGR colour.
TColor GrabbedColour(const TGrabbedImage& Image, int32_t X, int32_t Y) {
    const uint32_t rgb = Image.Pixel(X, Y) & 0xFFFFFF;
    return static_cast<TColor>(((rgb & 0xFF) << 16) | (rgb & 0xFF00) | (rgb >> 16));
}

TColor PixelOf(TBitmap& Bitmap, int32_t X, int32_t Y) {
    TCanvas c;
    c.DrawOn(&Bitmap);
    return c.GetPixel(X, Y);
}

TColor Rgb(TColor Colour) { return static_cast<TColor>(ColorToRGB(Colour)); }

struct XPToolBarTest : ::testing::Test {
    void SetUp() override {
        form = std::make_unique<TForm>(nullptr);
        form->SetBounds(10, 10, 300, 120);
        form->SetColor(kFormColour);
        bar = new TTwXPToolBar(form.get());
        bar->SetParent(form.get());
        bar->SetColor(kBarColour);
        form->Show();
        qntest::Settle();
    }
    void TearDown() override { Mouse()->MoveTo({0, 0}); }
    // A list of Width x Height pictures holding one solid red picture Red
    // pixels wide (the rest of it transparent).
    std::unique_ptr<TImageList> RedList(int32_t Width, int32_t Height, int32_t Red) {
        auto list = std::make_unique<TImageList>(nullptr);
        list->SetSize(Width, Height);
        auto picture = qntest::Filled(Red, Height, clRed);
        list->Add(picture.get(), nullptr);
        return list;
    }
    std::string Png(const std::string& Name) {
        const std::string png = ::testing::TempDir() + Name;
        EXPECT_TRUE(GrabControlToPNG(form.get(), png));
        return png;
    }
    std::unique_ptr<TForm> form;
    TTwXPToolBar* bar = nullptr;
};

TEST_F(XPToolBarTest, FrameLeavesTheGripperAndTheLogoRoomAndTheGripperIsDrawnInIt) {
    EXPECT_TRUE(bar->GetWrapable() && bar->GetFlat() && bar->GetTransparent() && bar->GetAutoSize());
    EXPECT_EQ(bar->GetEdgeBorders(), 0);
    const int32_t w = bar->GetWidth();
    ASSERT_EQ(w, form->GetClientWidth());
    EXPECT_EQ(bar->GetHeight(), 22);  // one empty row of buttons
    EXPECT_FALSE(bar->HasLogo());
    EXPECT_EQ(bar->GetClientInWindow(), (TRect{6, 0, w, 22}));

    // The gripper's two lines over the height less the border width, and
    // none in the client area, where the user's drawing follows the bar's.
    std::vector<TRect> drawn;
    bar->OnCustomDraw = [&](TToolBar* Sender, const TRect& ARect, bool& DefaultDraw) {
        EXPECT_EQ(Sender, bar);
        EXPECT_TRUE(DefaultDraw);
        EXPECT_EQ(bar->GetCanvas()->GetPixel(ARect.Left, ARect.Top), static_cast<TColor>(ColorToRGB(kBarColour)));
        drawn.push_back(ARect);
    };
    bar->BorderWidth = 2;
    bar->InvalidateLogo();
    qntest::Settle();
    const int32_t h = bar->GetHeight();
    EXPECT_EQ(h, 26);
    EXPECT_EQ(bar->GetClientInWindow(), (TRect{8, 2, w - 2, h - 2}));
    Png("xptoolbar-gripper.png");
    const TGrabbedImage picture = GrabControl(bar);
    std::vector<std::string> gripper;
    for (int32_t y = 0; y < h; ++y) gripper.push_back(y < 2 || y >= h - 2 ? "..............." : "...hs..........");
    EXPECT_EQ(qntest::PixelMap(picture, 0, 0, 15, h,
                               {{kBarColour, '.'}, {clBtnHighlight, 'h'}, {clBtnShadow, 's'}}),
              gripper);
    ASSERT_FALSE(drawn.empty());
    EXPECT_EQ(drawn.back(), bar->GetClientRect());
    bar->OnCustomDraw = nullptr;
    bar->BorderWidth = 0;

    // A logo list takes its width + 1 from the right; its changes and its end count too.
    auto list = RedList(33, 16, 33);
    bar->SetLogoImageList(list.get());
    EXPECT_TRUE(bar->HasLogo());
    EXPECT_EQ(bar->GetClientInWindow(), (TRect{6, 0, w - 34, 22}));
    list->SetWidth(20);
    EXPECT_EQ(bar->GetClientInWindow().Right, w - 21);
    list->SetWidth(w);  // wider than the bar: the client keeps no width, never less
    EXPECT_EQ(bar->GetClientInWindow().Right, 6);
    list->SetWidth(33);
    bar->SetLogoImageIndex(-1);
    EXPECT_EQ(bar->GetClientInWindow().Right, w);
    bar->SetLogoImageIndex(0);
    EXPECT_EQ(bar->GetClientInWindow().Right, w - 34);
    list.reset();
    EXPECT_EQ(bar->GetLogoImageList(), nullptr);
    EXPECT_EQ(bar->GetClientInWindow(), (TRect{6, 0, w, 22}));
}

TEST_F(XPToolBarTest, LogoSeparatorBackgroundAndPicture) {
    // A 12 x 8 list whose picture is red on its left 6 columns: in the 12
    // pixels of the logo area it lies at (2, 7) .. (8, 15).
    auto list = RedList(12, 8, 6);
    bar->SetLogoImageList(list.get());
    const int32_t w = bar->GetWidth(), h = bar->GetHeight();
    ASSERT_EQ(bar->LogoRectInWindow(), (TRect{w - 12, 0, w, h}));
    auto horizontal = qntest::Filled(12, h, clFuchsia);
    DrawHGradient(horizontal->GetCanvas(), {2, 0, 12, h}, clBtnFace, clBlack);
    auto vertical = qntest::Filled(12, h, clFuchsia);
    DrawVGradient(vertical->GetCanvas(), {2, 0, 12, h}, clNavy, clWhite);
    struct TCase {
        const char* Name;
        TColor Colour1, Colour2;
        TtbGradientDirection Direction;
        bool Transparent;
        std::function<TColor(int32_t X, int32_t Y)> Background;
    };
    const TCase cases[] = {
        {"solid", clNavy, clNavy, gdLeftToRight, false, [](int32_t, int32_t) { return Rgb(clNavy); }},
        {"left to right", clBtnFace, clBlack, gdLeftToRight, false,
         [&](int32_t x, int32_t y) { return PixelOf(*horizontal, x, y); }},
        {"top to bottom", clNavy, clWhite, gdTopToBottom, false,
         [&](int32_t x, int32_t y) { return PixelOf(*vertical, x, y); }},
        {"transparent", clNavy, clWhite, gdTopToBottom, true, [](int32_t, int32_t) { return Rgb(kBarColour); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        bar->SetLogoBkColor1(c.Colour1);
        bar->SetLogoBkColor2(c.Colour2);
        bar->SetLogoGradient(c.Direction);
        bar->SetLogoTransparent(c.Transparent);
        qntest::Settle();
        const TGrabbedImage picture = GrabControl(bar);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < 12; ++x) {
                TColor expected = c.Background(x, y);
                if (x == 0) expected = Rgb(clBtnHighlight);
                else if (x == 1) expected = Rgb(clBtnShadow);
                else if (x < 8 && y >= 7 && y < 15) expected = Rgb(clRed);
                ASSERT_EQ(GrabbedColour(picture, w - 12 + x, y), expected) << x << ", " << y;
            }
        // Left of the logo the bar's own background.
        EXPECT_EQ(GrabbedColour(picture, w - 13, 3), Rgb(kBarColour));
        if (c.Name == std::string("left to right")) Png("xptoolbar-logo.png");
    }
}

// GIF logos made by ImageMagick in a folder of the test's own.
struct XPToolBarGifTest : XPToolBarTest {
    void SetUp() override {
        XPToolBarTest::SetUp();
        dir = fs::temp_directory_path() / ("qnxptoolbar." + std::to_string(getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override {
        XPToolBarTest::TearDown();
        fs::remove_all(dir);
    }
    std::string Path(const std::string& Name) const { return (dir / Name).string(); }
    void Run(const std::string& Command) { ASSERT_EQ(std::system(Command.c_str()), 0) << Command; }
    // The colour in the middle of the logo's picture.
    TColor LogoColour() {
        qntest::Settle();
        const TRect logo = bar->LogoRectInWindow();
        return GrabbedColour(GrabControl(bar), logo.Left + 4, bar->GetHeight() / 2);
    }
    fs::path dir;
};

TEST_F(XPToolBarGifTest, AnimationStepsThroughTheFramesOnTheirDisplayTimes) {
    for (const char* colour : {"red", "lime", "blue"})
        Run(std::string("convert -size 8x8 xc:") + colour + " PNG24:" + Path(std::string(colour) + ".png"));
    Run("convert -delay 20 " + Path("red.png") + " -delay 10 " + Path("lime.png") + " -delay 30 " +
        Path("blue.png") + " " + Path("anim.gif"));
    {
        // The bar keeps a copy: the picture it was given may go.
        TFileStream64 file(Path("anim.gif"), fmOpenRead);
        TGIFImage gif;
        gif.LoadFromStream(file);
        bar->SetGIFImage(&gif);
    }
    ASSERT_EQ(bar->GetGIFImage()->GetFrameCount(), 3);
    bar->SetGIFLogo(true);
    EXPECT_EQ(bar->GetClientInWindow().Right, bar->GetWidth() - 9);
    const TColor red = RGB(255, 0, 0), green = RGB(0, 255, 0), blue = RGB(0, 0, 255);
    EXPECT_EQ(LogoColour(), red);
    // The picture sits at (2, (H - 8) div 2) of the logo area, its own background around it.
    const TGrabbedImage still = GrabControl(bar);
    const int32_t left = bar->LogoRectInWindow().Left, top = (bar->GetHeight() - 8) / 2;
    EXPECT_EQ(GrabbedColour(still, left + 2, top), red);
    EXPECT_EQ(GrabbedColour(still, left + 2, top + 7), red);
    EXPECT_EQ(GrabbedColour(still, left + 2, top - 1), Rgb(clBtnFace));
    EXPECT_EQ(GrabbedColour(still, left + 2, top + 8), Rgb(clBtnFace));

    bar->SetAnimated(true);
    ASSERT_TRUE(bar->GetAnimated());
    EXPECT_EQ(bar->GetAnimationTimer()->GetInterval(), 100u);
    EXPECT_EQ(LogoColour(), red);  // frame 0 until the first tick
    struct TStep {
        uint32_t Advance;
        TColor Shown;
        int32_t Frame;
        uint32_t NextInterval;
    };
    // Frame 0 shows only as the base of frame 1: after the last frame the animation goes on at 1.
    for (const TStep& step : {TStep{99, red, 0, 100}, TStep{1, green, 1, 100}, TStep{100, blue, 2, 300},
                              TStep{299, blue, 2, 300}, TStep{1, green, 1, 100}, TStep{100, blue, 2, 300}}) {
        SCOPED_TRACE(step.Frame);
        qntest::Clock().Advance(step.Advance);
        EXPECT_EQ(bar->GetCurrentFrame(), step.Frame);
        EXPECT_EQ(bar->GetAnimationTimer()->GetInterval(), step.NextInterval);
        EXPECT_EQ(LogoColour(), step.Shown);
    }
    Png("xptoolbar-gif.png");

    // Stopped: no timer, no frame bitmap, the whole picture (frame 0) again.
    bar->SetAnimated(false);
    EXPECT_FALSE(bar->GetAnimated());
    EXPECT_EQ(bar->GetFrameBitmap(), nullptr);
    qntest::Clock().Advance(1000);
    EXPECT_EQ(bar->GetCurrentFrame(), 2);
    EXPECT_EQ(LogoColour(), red);

    // One frame only: the animation stays on it.
    Run("convert " + Path("blue.png") + " " + Path("one.gif"));
    TFileStream64 file(Path("one.gif"), fmOpenRead);
    TGIFImage one;
    one.LoadFromStream(file);
    bar->SetGIFImage(&one);
    bar->SetAnimated(true);
    qntest::Clock().Advance(300);
    EXPECT_EQ(bar->GetCurrentFrame(), 0);
    EXPECT_EQ(LogoColour(), blue);
    bar->SetAnimated(false);
}

TEST_F(XPToolBarTest, LogoCursorAndClick) {
    auto list = RedList(20, 16, 20);
    bar->SetLogoImageList(list.get());
    bar->Cursor = crSizeWE;
    int32_t clicks = 0;
    bar->OnLogoClick = [&](TComponent* Sender) {
        EXPECT_EQ(Sender, bar);
        ++clicks;
    };
    const TRect logo = bar->LogoRectInClient();
    ASSERT_EQ(logo, (TRect{bar->GetClientWidth() + 1, 0, bar->GetClientWidth() + 21, 22}));
    const TPoint inside{logo.Left + 5, 10}, client{30, 10};

    // Entering straight onto the logo, moving on it, out to the buttons' room, back, and away.
    Mouse()->MoveTo(form.get(), 50, 60);
    Mouse()->MoveTo(bar, inside.X, inside.Y);
    EXPECT_EQ(CurrentCursor(), crHandPoint);
    Mouse()->MoveTo(bar, inside.X + 2, inside.Y + 2);
    EXPECT_EQ(CurrentCursor(), crHandPoint);
    Mouse()->MoveTo(bar, client.X, client.Y);
    EXPECT_EQ(CurrentCursor(), crSizeWE);
    Mouse()->MoveTo(bar, inside.X, inside.Y);
    EXPECT_EQ(bar->Cursor, crHandPoint);
    Mouse()->MoveTo(form.get(), 50, 60);
    EXPECT_EQ(bar->Cursor, crSizeWE);

    // A click on the logo fires once; a press and release elsewhere, or a
    // press on the logo let go elsewhere, fire nothing.
    Mouse()->MoveTo(bar, inside.X, inside.Y);
    Mouse()->Click();
    EXPECT_EQ(clicks, 1);
    Mouse()->MoveTo(bar, client.X, client.Y);
    Mouse()->Click();
    Mouse()->MoveTo(bar, inside.X, inside.Y);
    Mouse()->Down();
    Mouse()->MoveTo(bar, client.X, client.Y);
    Mouse()->Up();
    EXPECT_EQ(clicks, 1);
    // The column at the client's right edge is not the logo's.
    Mouse()->MoveTo(bar, logo.Left - 1, 10);
    Mouse()->Click();
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(bar->Cursor, crSizeWE);
}

TEST_F(XPToolBarTest, TheViewersButtonsLieInOneRowAndTheirArrowsOpenTheirMenusUnderThem) {
    form->SetClientWidth(589);
    std::vector<std::string> log;
    auto menuOf = [&](const std::string& Name) {
        auto* menu = new TPopupMenu(form.get());
        auto* item = new TMenuItem(nullptr);
        item->Caption = Name + " item";
        item->OnClick = [&log, Name](TComponent*) { log.push_back(Name + " item"); };
        menu->GetItems()->Add(item);
        return menu;
    };
    struct TButtonPlan {
        const char* Caption;
        TToolButtonStyle Style;
    };
    std::vector<TToolButton*> buttons;
    for (const TButtonPlan& s : {TButtonPlan{"Select Font", tbsButton}, TButtonPlan{"Formats", tbsDropDown},
                           TButtonPlan{"Code Pages", tbsDropDown}, TButtonPlan{"Cancel", tbsButton}}) {
        auto* button = new TToolButton(form.get());
        button->SetParent(bar);
        button->SetCaption(s.Caption);
        button->SetStyle(s.Style);
        if (s.Style == tbsDropDown) button->SetDropdownMenu(menuOf(s.Caption));
        button->OnClick = [&log, caption = std::string(s.Caption)](TComponent*) { log.push_back(caption); };
        buttons.push_back(button);
    }
    qntest::Settle();
    Png("xptoolbar-viewer.png");
    EXPECT_EQ(bar->GetHeight(), 22);
    int32_t x = 0;
    for (TToolButton* b : buttons) {
        SCOPED_TRACE(b->GetCaption());
        EXPECT_EQ(b->GetBoundsRect(), (TRect{x, 0, x + b->ButtonSize().cx, 22}));
        EXPECT_GE(b->GetWidth(), 23);
        x = b->GetLeft() + b->GetWidth();
    }
    EXPECT_LE(x, bar->GetClientWidth());
    // The captions are drawn on the flat bar's background.
    const TGrabbedImage picture = GrabControl(bar);
    const TRect client = bar->GetClientInWindow();
    for (TToolButton* b : buttons) {
        bool ink = false;
        for (int32_t px = b->GetLeft() + 4; px < b->GetLeft() + b->GetWidth() - 4; ++px)
            ink |= GrabbedColour(picture, client.Left + px, client.Top + 11) != Rgb(kBarColour);
        EXPECT_TRUE(ink) << b->GetCaption();
    }

    // Each arrow opens its own menu at its button's bottom-left corner; its
    // item runs, and the button's own click does not.
    for (TToolButton* b : {buttons[1], buttons[2]}) {
        SCOPED_TRACE(b->GetCaption());
        log.clear();
        TPopupMenu* menu = b->GetDropdownMenu();
        GetDispatcher()->Post([&log, menu] {
            log.push_back(menu->IsOpen() ? "open" : "closed");
            menu->GetItems()->GetItem(0)->Click();
        });
        const TRect arrow = b->ArrowRect();
        Mouse()->MoveTo(b, (arrow.Left + arrow.Right) / 2, 10);
        Mouse()->Click();
        EXPECT_EQ(log, (std::vector<std::string>{"open", b->GetCaption() + " item"}));
        EXPECT_EQ(menu->GetPopupPoint(), b->ClientToScreen({0, 22}));
        // The button's own part clicks it.
        log.clear();
        Mouse()->MoveTo(b, 5, 10);
        Mouse()->Click();
        EXPECT_EQ(log, (std::vector<std::string>{b->GetCaption()}));
    }
    log.clear();
    Mouse()->MoveTo(buttons[3], 5, 10);
    Mouse()->Click();
    EXPECT_EQ(log, (std::vector<std::string>{"Cancel"}));

    // A narrow bar wraps its buttons into rows and grows with them.
    form->SetClientWidth(buttons[0]->GetWidth() + buttons[1]->GetWidth() + 10);
    qntest::Settle();
    EXPECT_EQ(buttons[1]->GetTop(), 0);
    EXPECT_EQ(buttons[2]->GetBoundsRect().Left, 0);
    EXPECT_EQ(buttons[2]->GetTop(), 22);
    EXPECT_EQ(bar->GetHeight(), buttons[3]->GetTop() + 22);
    Png("xptoolbar-wrapped.png");
}

}  // namespace
