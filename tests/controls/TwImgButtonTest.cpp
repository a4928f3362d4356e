// The image button: which picture each state shows (as a table, and read
// back from the window while the mouse and the focus drive it), toggling,
// hover through enter, leave and the poll on the virtual clock, default-
// button tracking and the size taken from its image list.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../ui/UITestSupport.h"
#include "controls/TwImgButton.h"
#include "platform/Dispatcher.h"
#include "ui/Grab.h"
#include "ui/Input.h"

namespace {

constexpr int32_t kW = 24, kH = 20;

TColor PictureColour(int32_t Index) { return RGB(10 + 20 * Index, 240 - 19 * Index, (70 * Index) % 256); }

// Count solid pictures of kW x kH, picture i in PictureColour(i).
std::unique_ptr<TImageList> SolidList(int32_t Count, int32_t W = kW, int32_t H = kH) {
    auto list = std::make_unique<TImageList>(nullptr);
    list->SetSize(W, H);
    TBitmap strip(Count * W, H);
    for (int32_t i = 0; i < Count; ++i) {
        strip.GetCanvas()->Brush.Color = PictureColour(i);
        strip.GetCanvas()->FillRect({i * W, 0, (i + 1) * W, H});
    }
    list->Add(&strip, nullptr);
    return list;
}

uint32_t Bgr(const TGrabbedImage& Image, int32_t X, int32_t Y) {
    const uint32_t rgb = Image.Pixel(X, Y) & 0xFFFFFF;
    return ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | (rgb >> 16);
}

// The picture the window shows, by its colour, or -1.
int PictureShown(TTwImgButton* Button) {
    const uint32_t bgr = Bgr(GrabControl(Button), kW / 2, kH / 2);
    for (int i = 0; i < TTwImgButton::PictureCount; ++i)
        if (ColorToRGB(PictureColour(i)) == bgr) return i;
    return -1;
}

void MouseAway() { Mouse()->MoveTo({-500, -500}); }

class TwImgButtonTest : public ::testing::Test {
protected:
    void SetUp() override {
        qntest::Settle();
        MouseAway();
        List = SolidList(TTwImgButton::PictureCount);
        Form = std::make_unique<TForm>(nullptr);
        Form->SetBounds(40, 40, 200, 120);
        Other = new TButton(Form.get());
        Other->SetParent(Form.get());
        Other->SetBounds(100, 10, 75, 25);
        Button = new TTwImgButton(Form.get());
        Button->SetParent(Form.get());
        Button->SetLeft(10);
        Button->SetTop(10);
        Button->SetImages(List.get());
        Button->OnClick = [this](TComponent* Sender) {
            EXPECT_EQ(Sender, Button);
            ++Clicks;
        };
        Form->Show();
        qntest::Settle();
    }
    void TearDown() override {
        MouseAway();
        Form.reset();
        qntest::Settle();
    }
    std::unique_ptr<TImageList> List;
    std::unique_ptr<TForm> Form;
    TButton* Other = nullptr;
    TTwImgButton* Button = nullptr;
    int Clicks = 0;
};

TEST(TwImgButtonStates, PictureByStateAndListSize) {
    struct TCase {
        const char* Name;
        bool Disabled, Down, Pressed, Hot, Focused, Default;
        int32_t With11, With4, With1;
    };
    const TCase cases[] = {
        {"normal", false, false, false, false, false, false, 0, 0, 0},
        {"hot", false, false, false, true, false, false, 1, 1, 0},
        {"down", false, true, false, false, false, false, 2, 2, 0},
        {"down hot", false, true, false, true, false, false, 3, 3, 0},
        {"disabled wins over everything", true, true, true, true, true, true, 4, 0, 0},
        {"focused", false, false, false, false, true, false, 5, 0, 0},
        {"focused hot", false, false, false, true, true, false, 6, 1, 0},
        {"down focused", false, true, false, false, true, false, 7, 2, 0},
        {"down focused hot", false, true, false, true, true, false, 8, 3, 0},
        {"default", false, false, false, false, false, true, 9, 0, 0},
        {"default hot", false, false, false, true, false, true, 10, 1, 0},
        {"focus wins over default", false, false, false, false, true, true, 5, 0, 0},
        {"down wins over default", false, true, false, true, false, true, 3, 3, 0},
        {"pressed on the button shows down", false, false, true, true, false, false, 3, 3, 0},
        {"pressed, pointer gone: up", false, false, true, false, false, false, 0, 0, 0},
        {"pressed while down shows up", false, true, true, true, false, false, 1, 1, 0},
        {"pressed while down, pointer gone: down", false, true, true, false, true, false, 7, 2, 0},
        {"pressed focused hot", false, false, true, true, true, false, 8, 3, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const int32_t state = TTwImgButton::StatePicture(c.Disabled, c.Down, c.Pressed, c.Hot, c.Focused, c.Default);
        EXPECT_EQ(TTwImgButton::FallbackPicture(state, 11), c.With11);
        EXPECT_EQ(TTwImgButton::FallbackPicture(state, 4), c.With4);
        EXPECT_EQ(TTwImgButton::FallbackPicture(state, 1), c.With1);
    }
    // The chains one by one: 3 and 7 to 2, 6 and 10 to 1, 8 to 3, others to 0.
    const int32_t withThree[] = {0, 1, 2, 2, 0, 0, 1, 2, 2, 0, 1};
    for (int32_t i = 0; i < 11; ++i) EXPECT_EQ(TTwImgButton::FallbackPicture(i, 3), withThree[i]) << i;
    EXPECT_EQ(TTwImgButton::FallbackPicture(8, 8), 3);
    EXPECT_EQ(TTwImgButton::FallbackPicture(0, 0), -1);
}

TEST_F(TwImgButtonTest, TheWindowFollowsMouseFocusAndDefault) {
    auto* edit = new TEdit(Form.get());
    edit->SetParent(Form.get());
    edit->SetBounds(10, 60, 80, 22);
    edit->SetFocus();
    EXPECT_EQ(PictureShown(Button), 0);
    // With the focus on no button, the one whose Default is set is the default.
    Button->SetDefault(true);
    EXPECT_TRUE(Button->GetIsDefault());
    EXPECT_EQ(PictureShown(Button), 9);
    Mouse()->MoveTo(Button, 5, 5);
    EXPECT_TRUE(Button->GetHot());
    EXPECT_EQ(PictureShown(Button), 10);
    // A focused button is the default one.
    Other->SetFocus();
    EXPECT_FALSE(Button->GetIsDefault());
    EXPECT_EQ(PictureShown(Button), 1);
    Button->SetFocus();
    EXPECT_TRUE(Button->GetIsDefault());
    EXPECT_EQ(PictureShown(Button), 6);

    // Pressed, hot and focused shows 8.
    Mouse()->Down();
    EXPECT_TRUE(Button->GetPressed());
    EXPECT_EQ(PictureShown(Button), 8);
    // Held and moved off: up again, the hot picture gone.
    Mouse()->MoveTo(Button, 40, 5);
    EXPECT_FALSE(Button->GetHot());
    EXPECT_EQ(PictureShown(Button), 5);
    Mouse()->Up();
    EXPECT_FALSE(Button->GetPressed());
    EXPECT_EQ(Clicks, 0);
    EXPECT_EQ(PictureShown(Button), 5);

    edit->SetFocus();
    EXPECT_TRUE(Button->GetIsDefault());
    EXPECT_EQ(PictureShown(Button), 9);
    Button->TabStop = false;
    Button->SetFocus();
    EXPECT_EQ(PictureShown(Button), 9);  // focused, but no tab stop

    Button->SetEnabled(false);
    EXPECT_EQ(PictureShown(Button), 4);
}

TEST_F(TwImgButtonTest, AllowDownTogglesOnAReleaseInsideAndClicksOnce) {
    Button->SetFocus();
    // Without AllowDown a click is a click and nothing stays down.
    Mouse()->MoveTo(Button, 5, 5);
    Mouse()->Click();
    EXPECT_EQ(Clicks, 1);
    EXPECT_FALSE(Button->GetDown());

    Button->SetAllowDown(true);
    Mouse()->Click();
    EXPECT_EQ(Clicks, 2);
    EXPECT_TRUE(Button->GetDown());
    EXPECT_EQ(PictureShown(Button), 8);  // down, focused, hot
    // A press of a button that is down shows it up while held.
    Mouse()->Down();
    EXPECT_EQ(PictureShown(Button), 6);
    Mouse()->Up();
    EXPECT_EQ(Clicks, 3);
    EXPECT_FALSE(Button->GetDown());

    // A double click is two presses: two toggles, two clicks.
    Mouse()->DoubleClick();
    EXPECT_EQ(Clicks, 5);
    EXPECT_FALSE(Button->GetDown());

    // Released outside: no toggle, no click.
    Mouse()->Down();
    Mouse()->MoveTo(Button, kW + 3, 5);
    Mouse()->Up();
    EXPECT_EQ(Clicks, 5);
    EXPECT_FALSE(Button->GetDown());
    EXPECT_FALSE(Button->GetPressed());

    // The keyboard clicks without toggling.
    Button->SetFocus();
    PressKey(Button, VK_SPACE);
    EXPECT_EQ(Clicks, 6);
    EXPECT_FALSE(Button->GetDown());

    // Without AllowDown a release clears Down.
    Button->SetDown(true);
    Button->SetAllowDown(false);
    Mouse()->MoveTo(Button, 5, 5);
    Mouse()->Click();
    EXPECT_FALSE(Button->GetDown());
    EXPECT_EQ(Clicks, 7);
}

TEST_F(TwImgButtonTest, HoverEndsByThePollWhenNoLeaveComes) {
    Mouse()->MoveTo(Button, 5, 5);
    ASSERT_TRUE(Button->GetHot());

    // While a modal window runs the form takes no input: the cursor leaves unheard.
    TForm dialog(nullptr);
    dialog.SetBounds(500, 400, 100, 60);
    GetDispatcher()->Post([&] {
        Mouse()->MoveTo(Form.get(), 150, 90);
        dialog.ModalResult = mrOk;
    });
    dialog.ShowModal();
    qntest::Settle();
    ASSERT_TRUE(Button->GetHot());
    EXPECT_EQ(PictureShown(Button), 1);

    qntest::Clock().Advance(TTwImgButton::HoverPollInterval);
    EXPECT_FALSE(Button->GetHot());
    EXPECT_EQ(PictureShown(Button), 0);

    // A late enter with the pointer elsewhere is taken back by the next poll.
    Button->Perform(CM_MOUSEENTER, 0, 0);
    EXPECT_TRUE(Button->GetHot());
    qntest::Clock().Advance(TTwImgButton::HoverPollInterval - 1);
    EXPECT_TRUE(Button->GetHot());
    qntest::Clock().Advance(1);
    EXPECT_FALSE(Button->GetHot());
}

TEST_F(TwImgButtonTest, ADisabledButtonNeverTurnsHot) {
    Button->SetEnabled(false);
    Mouse()->MoveTo(Button, 5, 5);
    EXPECT_FALSE(Button->GetHot());
    Button->Perform(CM_MOUSEENTER, 0, 0);
    EXPECT_FALSE(Button->GetHot());
    qntest::Clock().Advance(5 * TTwImgButton::HoverPollInterval);
    EXPECT_FALSE(Button->GetHot());
    EXPECT_EQ(PictureShown(Button), 4);
    // Enabled again under the pointer: hot at once.
    Button->SetEnabled(true);
    EXPECT_TRUE(Button->GetHot());
    EXPECT_EQ(PictureShown(Button), 1);
}

TEST_F(TwImgButtonTest, SizeComesFromTheListAndNoListDrawsTheOutline) {
    EXPECT_EQ(Button->GetWidth(), kW);
    EXPECT_EQ(Button->GetHeight(), kH);
    TMeasureItemStruct measure;
    Button->Perform(CN_MEASUREITEM, 0, reinterpret_cast<LPARAM>(&measure));
    EXPECT_EQ(measure.itemWidth, static_cast<uint32_t>(kW));
    EXPECT_EQ(measure.itemHeight, static_cast<uint32_t>(kH));

    // Four pictures: the focused hot state shows picture 1.
    auto four = SolidList(4, 30, 16);
    Button->SetImages(four.get());
    EXPECT_EQ(Button->GetWidth(), 30);
    EXPECT_EQ(Button->GetHeight(), 16);
    Button->SetFocus();
    Mouse()->MoveTo(Button, 5, 5);
    EXPECT_EQ(PictureShown(Button), 1);
    // A new picture size in the list comes through its change link.
    four->SetSize(kW, kH);
    EXPECT_EQ(Button->GetWidth(), kW);

    // The list emptied, then gone: the outline of the client rectangle only.
    Button->SetColor(clWhite);
    four.reset();
    EXPECT_EQ(Button->GetImages(), nullptr);
    const TGrabbedImage picture = GrabControl(Button);
    EXPECT_EQ(Bgr(picture, 0, 0), 0u);
    EXPECT_EQ(Bgr(picture, kW - 1, kH / 2), 0u);
    EXPECT_EQ(Bgr(picture, kW / 2, kH - 1), 0u);
    EXPECT_EQ(Bgr(picture, kW / 2, kH / 2), 0xFFFFFFu);
}

}  // namespace
