// Controls the layer paints: labels, the HTML label, panels, bevels, images,
// paint boxes, group boxes and the glyph buttons, measured with a fixed font
// (6 x 13 pixels a character) and their text calls recorded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UITestSupport.h"
#include "ui/Buttons.h"
#include "ui/ExtCtrls.h"
#include "ui/Grab.h"
#include "ui/HTMLLabel.h"
#include "ui/Input.h"

namespace {

// Shared ground for the tests: a shown white form, text measured by fixed metrics and each text
// call recorded, so that expected places can be worked out by hand.
class PaintedControlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        qntest::Settle();
        // Set before any control exists, so that every size is measured with it: "Hello" is 5 x 6
        // = 30 wide and 13 high.
        SetFontMetricsService(std::make_shared<TFixedFontMetrics>(6, 13));
        recorder = std::make_shared<TTextRecorder>();
        SetTextRecorder(recorder);
        form = std::make_unique<TForm>(nullptr);
        form->SetBounds(10, 10, 400, 300);
        form->SetColor(clWhite);
        form->Show();
    }
    void TearDown() override {
        // The form goes first, so no control is left to measure or paint when the services are
        // taken away.
        form.reset();
        SetTextRecorder(nullptr);
        SetFontMetricsService(nullptr);
        qntest::Settle();
    }

    // The form owns the control whatever its Parent is, so the tests never delete it. Without a
    // Parent it is placed on the form itself.
    template <class T>
    T* Add(int32_t Left, int32_t Top, int32_t Width, int32_t Height, TWinControl* Parent = nullptr) {
        if (!Parent) Parent = form.get();
        auto* control = new T(form.get());
        control->SetParent(Parent);
        control->SetBounds(Left, Top, Width, Height);
        return control;
    }

    // Paints Control's window and answers its pixels as 0xRRGGBB and the text it drew.
    TGrabbedImage Paint(TWinControl* Control) {
        // Cleared just before the grab, so Calls holds the text of this painting alone.
        recorder->Calls.clear();
        TGrabbedImage picture = GrabControl(Control);
        for (uint32_t& p : picture.Pixels) p &= 0xFFFFFF;
        return picture;
    }

    std::shared_ptr<TTextRecorder> recorder;
    std::unique_ptr<TForm> form;
};

// 0xRRGGBB of a colour.
uint32_t Rgb(TColor Color) {
    // ColorToRGB turns a system colour into a plain one with red in the low byte; swapping the
    // outer bytes gives the order of the grabbed pixels. clRed, 0x0000FF, becomes 0xFF0000.
    const uint32_t bgr = ColorToRGB(Color);
    return ((bgr & 0xFF) << 16) | (bgr & 0xFF00) | (bgr >> 16);
}

TEST_F(PaintedControlsTest, HTMLLabelLaysOutStyledRunsOnLines) {
    auto* label = Add<THTMLLabel>(10, 10, 200, 40);
    // Changes a copy and hands it back whole through SetFont.
    TFont font = label->GetFont();
    font.Color = clRed;
    label->SetFont(font);
    label->SetCaption("<b>A</b> <u>never</u><br>B");
    Paint(form.get());
    struct TExpected {
        std::string Text;
        TFontStyles Style;
        int32_t Left, Top;
    };
    // At 6 pixels a character "A" ends at 6 and the blank at 12, where "never" starts. The blank
    // is a run of its own because it is neither bold nor underlined. The break sends "B" back to
    // 0, one line of 13 down.
    const std::vector<TExpected> expected = {
        {"A", fsBold, 0, 0}, {" ", 0, 6, 0}, {"never", fsUnderline, 12, 0}, {"B", 0, 0, 13}};
    ASSERT_EQ(recorder->Calls.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const TTextCall& call = recorder->Calls[i];
        EXPECT_EQ(call.Text, expected[i].Text);
        EXPECT_EQ(call.Font.Style, expected[i].Style) << call.Text;
        EXPECT_EQ(call.Rect.Left, expected[i].Left) << call.Text;
        EXPECT_EQ(call.Rect.Top, expected[i].Top) << call.Text;
        EXPECT_EQ(call.Font.Color, clRed);
    }

    // Wrapped at blanks to the label's width; a line starts with a word.
    label->SetWidth(60);
    label->SetCaption("one two <b>three</b> four");
    std::vector<std::pair<std::string, int32_t>> lines;
    for (const auto& run : label->LayOut()) lines.emplace_back(run.Text, run.Y);
    // The width of 60 holds ten characters. "one two three" needs 13, so the line breaks before
    // "three" and the blank there is dropped; "three four" is exactly ten and fits.
    EXPECT_EQ(lines, (std::vector<std::pair<std::string, int32_t>>{{"one two", 0}, {"three", 13}, {" four", 13}}));
}

TEST_F(PaintedControlsTest, LabelSizesAlignsAndFillsUnlessTransparent) {
    auto* label = Add<TLabel>(10, 10, 10, 10);
    label->SetCaption("Hello");
    EXPECT_EQ(label->GetWidth(), 30);
    EXPECT_EQ(label->GetHeight(), 13);
    label->SetColor(clRed);
    TGrabbedImage picture = Paint(form.get());
    // The label covers columns 10 to 39 and rows 10 to 22, so this is its own pixel (28, 11), near
    // the bottom right corner.
    EXPECT_EQ(picture.Pixel(38, 21), 0xFF0000u);
    label->SetTransparent(true);
    picture = Paint(form.get());
    // Now the white of the form shows through at the same pixel.
    EXPECT_EQ(picture.Pixel(38, 21), 0xFFFFFFu);

    // Wrapped to its width: the height grows by lines.
    label->SetWordWrap(true);
    // Room for eight characters: "aaa bbb" takes seven, "ccc" goes to a second line, and 2 x 13
    // gives the height of 26.
    label->SetWidth(48);
    label->SetCaption("aaa bbb ccc");
    EXPECT_EQ(label->GetHeight(), 26);

    // Turned off first, or the label would fit itself to "Hi" and leave no spare room to align in.
    label->SetAutoSize(false);
    label->SetWordWrap(false);
    label->SetCaption("Hi");
    label->SetBounds(10, 10, 100, 40);
    label->SetAlignment(taRightJustify);
    label->SetLayout(tlBottom);
    Paint(form.get());
    // "Hi" is 12 x 13, so at the bottom right of 100 x 40 it starts at 100 - 12 = 88 and 40 - 13 =
    // 27.
    ASSERT_EQ(recorder->Calls.size(), 1u);
    // Text boxes are in the label's own coordinates.
    EXPECT_EQ(recorder->Calls[0].Rect, (TRect{88, 27, 100, 40}));
    label->SetAlignment(taCenter);
    label->SetLayout(tlCenter);
    Paint(form.get());
    // Centred: 88 / 2 = 44 across, and 27 / 2 rounds down to 13.
    EXPECT_EQ(recorder->Calls[0].Rect, (TRect{44, 13, 56, 26}));
}

TEST_F(PaintedControlsTest, PanelBevelsBorderAndCaption) {
    auto* panel = Add<TPanel>(10, 10, 60, 40);
    panel->SetColor(clRed);
    // From the edge inwards: one pixel of raised bevel, two of border, one of lowered bevel, then
    // the face from pixel 4. On the far side the inner bevel is at 59 - 3 = 56 and 39 - 3 = 36.
    // The two bevels swap highlight and shadow.
    panel->BevelOuter = bvRaised;
    panel->BorderWidth = 2;
    panel->BevelInner = bvLowered;
    panel->SetCaption("Ok");
    const TGrabbedImage picture = Paint(panel);
    EXPECT_EQ(picture.Pixel(0, 0), Rgb(clBtnHighlight));
    EXPECT_EQ(picture.Pixel(59, 39), Rgb(clBtnShadow));
    EXPECT_EQ(picture.Pixel(1, 1), 0xFF0000u);  // the border in Color
    EXPECT_EQ(picture.Pixel(3, 3), Rgb(clBtnShadow));
    EXPECT_EQ(picture.Pixel(56, 36), Rgb(clBtnHighlight));
    EXPECT_EQ(picture.Pixel(4, 4), 0xFF0000u);
    ASSERT_EQ(recorder->Calls.size(), 1u);
    EXPECT_EQ(recorder->Calls[0].Text, "Ok");
    // The caption is centred in the whole panel: (60 - 12) / 2 = 24 and (40 - 13) / 2 = 13,
    // rounded down.
    EXPECT_EQ(recorder->Calls[0].Rect, (TRect{24, 13, 36, 26}));
}

TEST_F(PaintedControlsTest, BevelImagePaintBoxAndGroupBoxDrawOnTheirPlace) {
    auto* bevel = Add<TBevel>(10, 10, 50, 20);
    bevel->Shape = bsTopLine;
    auto* image = Add<TImage>(100, 10, 20, 20);
    TBitmap* bitmap = image->GetPicture()->GetBitmap();
    // A 4 x 4 picture centred in 20 x 20 leaves 8 pixels on each side, so its blue starts at (108,
    // 18) and column 107 stays white.
    bitmap->SetSize(4, 4);
    bitmap->GetCanvas()->Brush.Color = clBlue;
    bitmap->GetCanvas()->FillRect({0, 0, 4, 4});
    image->Center = true;
    auto* box = Add<TPaintBox>(150, 10, 20, 20);
    int paints = 0;
    // The handler draws in the box's own coordinates; columns 0 to 4 appear at 150 to 154 in the
    // form.
    box->OnPaint = [&](TComponent*) {
        ++paints;
        box->GetCanvas()->Brush.Color = clRed;
        box->GetCanvas()->FillRect({0, 0, 5, 5});
    };
    auto* group = Add<TGroupBox>(10, 50, 100, 60);
    group->SetCaption("Disk");

    TGrabbedImage picture = Paint(form.get());
    // The top line is a pair: shadow on row 10, highlight on row 11, and the form again from row
    // 12.
    EXPECT_EQ(picture.Pixel(20, 10), Rgb(clBtnShadow));
    EXPECT_EQ(picture.Pixel(20, 11), Rgb(clBtnHighlight));
    EXPECT_EQ(picture.Pixel(20, 12), 0xFFFFFFu);
    EXPECT_EQ(picture.Pixel(108, 18), 0x0000FFu);
    EXPECT_EQ(picture.Pixel(107, 18), 0xFFFFFFu);
    EXPECT_EQ(picture.Pixel(150, 10), 0xFF0000u);
    EXPECT_EQ(picture.Pixel(155, 10), 0xFFFFFFu);
    // How often a grab paints the box is left open; only that it does matters here.
    EXPECT_GE(paints, 1);
    // The group box is the only control here that draws text.
    ASSERT_EQ(recorder->Calls.size(), 1u);
    EXPECT_EQ(recorder->Calls[0].Text, "Disk");
    EXPECT_EQ(recorder->Calls[0].Rect.Left, 8);
    // Stretched over the whole image.
    image->Stretch = true;
    picture = Paint(form.get());
    // Center is still set, so Stretch wins over it; both opposite corners of the image are blue.
    EXPECT_EQ(picture.Pixel(100, 10), 0x0000FFu);
    EXPECT_EQ(picture.Pixel(119, 29), 0x0000FFu);
}

TEST_F(PaintedControlsTest, GlyphAndCaptionPlaces) {
    const TRect client{0, 0, 100, 40};
    const TSize glyph{16, 16}, text{30, 13};
    struct TCase {
        TButtonLayout Layout;
        // -1 means not fixed: as Margin it centres the content or evens out the gaps, as Spacing
        // it lets the caption find its own place in the room left.
        int32_t Margin, Spacing;
        TPoint Glyph;
        TRect Text;
    };
    // First case: 16 + 4 + 30 = 50 wide, so (100 - 50) / 2 = 25 for the glyph and 25 + 16 + 4 = 45
    // for the text. Third: 79 pixels remain right of the glyph, and 21 + (79 - 30) / 2 rounds down
    // to 45. Fourth: the spare 54 pixels make three gaps of 18. With blGlyphRight the margin
    // counts from the right edge: 100 - 5 - 16 = 79.
    const TCase cases[] = {
        {blGlyphLeft, -1, 4, {25, 12}, {45, 13, 75, 26}},   // centred together
        {blGlyphLeft, 5, 4, {5, 12}, {25, 13, 55, 26}},     // from the left edge
        {blGlyphLeft, 5, -1, {5, 12}, {45, 13, 75, 26}},    // caption centred in the rest
        {blGlyphLeft, -1, -1, {18, 12}, {52, 13, 82, 26}},  // equal gaps
        {blGlyphRight, 5, 4, {79, 12}, {45, 13, 75, 26}},
        {blGlyphTop, 2, 3, {42, 2}, {35, 21, 65, 34}},
        {blGlyphBottom, 2, 3, {42, 22}, {35, 6, 65, 19}},
    };
    for (const TCase& c : cases) {
        const TButtonLayoutResult at = CalcButtonLayout(client, glyph, text, c.Layout, c.Margin, c.Spacing);
        EXPECT_EQ(at.GlyphPos, c.Glyph) << c.Layout << " " << c.Margin << " " << c.Spacing;
        EXPECT_EQ(at.TextBounds, c.Text) << c.Layout << " " << c.Margin << " " << c.Spacing;
    }

    // A bit button draws its caption where the layout puts it.
    auto* button = Add<TBitBtn>(10, 10, 100, 40);
    button->SetCaption("Save");
    button->Margin = 5;
    Paint(button);
    ASSERT_EQ(recorder->Calls.size(), 1u);
    EXPECT_EQ(recorder->Calls[0].Text, "Save");
    EXPECT_EQ(recorder->Calls[0].Rect.Left, 7);  // no glyph: at the margin inside the frame
}

TEST_F(PaintedControlsTest, SpeedButtonsOfAGroupReleaseEachOther) {
    auto* first = Add<TSpeedButton>(10, 10, 23, 22);
    auto* second = Add<TSpeedButton>(40, 10, 23, 22);
    auto* single = Add<TSpeedButton>(70, 10, 23, 22);
    // Sharing a nonzero GroupIndex ties the first two together; the third keeps its default and
    // acts as a plain push button.
    first->GroupIndex = second->GroupIndex = 1;
    int clicks = 0;
    single->OnClick = [&](TComponent*) { ++clicks; };

    Mouse()->MoveTo(first, 5, 5);
    Mouse()->Click();
    EXPECT_TRUE(first->GetDown());
    // A grouped button stays down after the mouse is released, and its state then is bsExclusive,
    // not the bsDown of a held button.
    EXPECT_EQ(first->GetState(), bsExclusive);
    Mouse()->MoveTo(second, 5, 5);
    Mouse()->Click();
    EXPECT_TRUE(second->GetDown());
    EXPECT_FALSE(first->GetDown());
    EXPECT_EQ(first->GetState(), bsUp);
    // Clicking the one that is down keeps it down unless the group allows all up.
    Mouse()->Click();
    EXPECT_TRUE(second->GetDown());
    // Set on the button about to be clicked; the same click that kept it down a moment ago now
    // lets it up.
    second->AllowAllUp = true;
    Mouse()->Click();
    EXPECT_FALSE(second->GetDown());
    first->SetDown(true);
    EXPECT_FALSE(second->GetDown());

    // Outside a group: down while held, up and clicked on release.
    Mouse()->MoveTo(single, 5, 5);
    // Press and release are split here so that the held state can be seen between them.
    Mouse()->Down();
    EXPECT_EQ(single->GetState(), bsDown);
    Mouse()->Up();
    EXPECT_EQ(single->GetState(), bsUp);
    EXPECT_FALSE(single->GetDown());
    // OnClick ran once for the whole press and release.
    EXPECT_EQ(clicks, 1);
    single->SetEnabled(false);
    EXPECT_EQ(single->GetState(), bsDisabled);

    // Flat buttons know whether the mouse is over them.
    single->SetEnabled(true);
    single->Flat = true;
    // The mouse has not moved since the release, so it is still over this button.
    EXPECT_TRUE(single->MouseInControl());
    Mouse()->MoveTo(form.get(), 300, 200);
    EXPECT_FALSE(single->MouseInControl());
}

}  // namespace
