// The area selector: the progress bar's pixel positions (seen in a grab),
// the clamping setters, hit tests with overlapping sliders and empty
// pictures, values at pixels over ranges up to 2^63, dragging under capture,
// ReadOnly, batched updates and the slider pictures.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "../ui/PixelMap.h"
#include "../ui/UITestSupport.h"
#include "controls/TWAreaSelector.h"
#include "ui/Grab.h"
#include "ui/Input.h"

namespace {

using qntest::Filled;

// The three colours differ from one another, so a grabbed pixel tells which layer drew it. Their
// red, green and blue parts differ too, so swapped channels would show up as '?'.
constexpr TColor kBkFace = RGB(30, 60, 90);
constexpr TColor kAreaFace = RGB(200, 150, 40);
constexpr TColor kFormColour = RGB(1, 2, 3);

// Two solid faces: bfNormal for the background, bfHot for the area.
std::unique_ptr<TTwButtonStyle> TwoFaceStyle() {
    // Two cells of 8 by 8 next to each other: x 0 to 7 is the first face, x 8 to 15 the second.
    TBitmap strip(2 * 8, 8);
    strip.GetCanvas()->Brush.Color = kBkFace;
    strip.GetCanvas()->FillRect({0, 0, 8, 8});
    strip.GetCanvas()->Brush.Color = kAreaFace;
    strip.GetCanvas()->FillRect({8, 0, 16, 8});
    auto style = std::make_unique<TTwButtonStyle>(nullptr);
    style->BeginLoading();
    style->SetFacesCount(2);
    style->SetGraphics(&strip);
    // The centre lies inside the cell and the client rectangle covers all of it. As each face has
    // a single colour, stretching it to any size gives that same colour everywhere.
    style->GetCenter()->SetX(4);
    style->GetCenter()->SetY(4);
    style->GetClientRect()->SetRight(8);
    style->GetClientRect()->SetBottom(8);
    style->EndLoading();
    return style;
}

// Converts a grabbed pixel, with red in the high byte, to a TColor, with red in the low byte, and
// drops the top byte. For example 0x1E3C5A becomes 0x5A3C1E, which is RGB(30, 60, 90).
TColor GrabbedColour(const TGrabbedImage& Image, int32_t X, int32_t Y) {
    const uint32_t rgb = Image.Pixel(X, Y) & 0xFFFFFF;
    return static_cast<TColor>(((rgb & 0xFF) << 16) | (rgb & 0xFF00) | (rgb >> 16));
}

// One grabbed row as characters: 'b' background face, 'a' area face,
// 'f' form, '?' anything else.
std::string RowOf(const TGrabbedImage& Image, int32_t X0, int32_t X1, int32_t Y) {
    std::string row;
    // X1 is exclusive, so the string has X1 - X0 characters and its index is the offset from X0.
    for (int32_t x = X0; x < X1; ++x) {
        const TColor c = GrabbedColour(Image, x, Y);
        row += c == kBkFace ? 'b' : c == kAreaFace ? 'a' : c == kFormColour ? 'f' : '?';
    }
    return row;
}

// Returns both edges as a pair so that a test can compare them in one expectation. The left edge
// is the area's first pixel, the right edge the one after its last.
std::pair<int32_t, int32_t> Area(const TTwAreaSelector& Selector) {
    int32_t left = 0, right = 0;
    Selector.GetAreaPixelPositions(left, right);
    return {left, right};
}

// A bar counting its paints that draw.
class TCountingSelector : public TTwAreaSelector {
public:
    using TTwAreaSelector::TTwAreaSelector;
    // Paint can still be called during a batch, when the bar draws nothing. Such calls are left
    // out by looking at the update count before the inherited Paint runs.
    void Paint() override {
        if (GetUpdateCount() == 0) ++Paints;
        TTwAreaSelector::Paint();
    }
    int Paints = 0;
};

// A visible form with one bar at (10, 10). A pixel of the bar is therefore found in a grab of the
// form at its own position plus 10 in both directions. The 40 extra pixels leave a margin of form
// colour around the bar.
struct TFormWithBar {
    explicit TFormWithBar(int32_t Width = 393, int32_t Height = 20) {
        Form = std::make_unique<TForm>(nullptr);
        Form->SetBounds(30, 30, Width + 40, Height + 40);
        Form->SetColor(kFormColour);
        // The form owns the bar, so the plain pointer is valid until Form is reset and must not be
        // deleted here.
        Bar = new TCountingSelector(Form.get());
        Bar->SetParent(Form.get());
        Bar->SetBounds(10, 10, Width, Height);
        // The handler captures this, so the struct has to stay where it was built. It also counts
        // changes made while a test sets up its values; tests that check the count set it to zero
        // first.
        Bar->OnChanged = [this](TComponent* Sender) {
            EXPECT_EQ(Sender, Bar);
            ++Changes;
        };
        Form->Show();
        qntest::Settle();
    }
    ~TFormWithBar() {
        // Takes the cursor off the bar before the form goes. The next form opens at the same
        // place, and a cursor left there could change its cursor shape or slider pictures.
        Mouse()->MoveTo({-500, -500});
        Form.reset();
        qntest::Settle();
    }
    std::unique_ptr<TForm> Form;
    TCountingSelector* Bar = nullptr;
    int Changes = 0;
};

TEST(TWAreaSelectorTest, NewBarAndTheProgressCaseInAGrab) {
    TTwAreaSelector fresh(nullptr);
    EXPECT_EQ(fresh.GetWidth(), 200);
    EXPECT_EQ(fresh.GetHeight(), 40);
    EXPECT_EQ(fresh.GetMin(), 0);
    EXPECT_EQ(fresh.GetMax(), 100);
    EXPECT_EQ(fresh.GetAreaMin(), 0);
    EXPECT_EQ(fresh.GetAreaMax(), 75);
    EXPECT_EQ(fresh.GetBkStyleFace(), bfNormal);
    EXPECT_EQ(fresh.GetAreaStyleFace(), bfHot);

    // Declared before the form, so it is destroyed after it and outlives the bar that uses it.
    auto style = TwoFaceStyle();
    TFormWithBar f;
    f.Bar->SetTwStyle(style.get());
    f.Bar->SetAreaSpacingWidth(3);
    f.Bar->SetMinAreaWidthInPixels(3);
    f.Bar->SetMax(1000);
    f.Bar->SetAreaMax(0);
    // The area is empty but is still drawn with its minimum width: it starts after the spacing of
    // 3 and ends at 3 + 3 = 6.
    EXPECT_EQ(Area(*f.Bar), std::make_pair(3, 6));
    qntest::Settle();
    TGrabbedImage picture = GrabControl(f.Form.get());
    EXPECT_EQ(RowOf(picture, 10, 10 + 10, 20), "bbbaaabbbb");
    // Bar pixels 388 to 392 are the last five background pixels; the two after them already belong
    // to the form.
    EXPECT_EQ(RowOf(picture, 10 + 388, 10 + 393 + 2, 20), "bbbbbff");

    f.Bar->SetAreaMax(1000);
    // A full area stops at the spacing on the right: 393 - 3 = 390.
    EXPECT_EQ(Area(*f.Bar), std::make_pair(3, 390));
    qntest::Settle();
    picture = GrabControl(f.Form.get());
    EXPECT_EQ(RowOf(picture, 10, 10 + 6, 20), "bbbaaa");
    EXPECT_EQ(RowOf(picture, 10 + 387, 10 + 393, 20), "aaabbb");

    // Without a style: rectangles in the button and highlight colours.
    f.Bar->SetTwStyle(nullptr);
    f.Bar->SetAreaMax(0);
    qntest::Settle();
    picture = GrabControl(f.Form.get());
    // The lambda holds picture by reference, so it reads the latest grab.
    auto at = [&](int32_t X, int32_t Y) { return static_cast<uint32_t>(GrabbedColour(picture, 10 + X, 10 + Y)); };
    EXPECT_EQ(at(0, 10), ColorToRGB(clBtnText));        // the bar's outline
    EXPECT_EQ(at(1, 10), ColorToRGB(clBtnFace));
    EXPECT_EQ(at(3, 10), ColorToRGB(clHighlightText));  // the area's outline
    EXPECT_EQ(at(4, 10), ColorToRGB(clHighlight));
    EXPECT_EQ(at(5, 10), ColorToRGB(clHighlightText));
    // The area covers pixels 3 to 5. With an outline at both ends only pixel 4 has the fill
    // colour, and pixel 6 is the bar again.
    EXPECT_EQ(at(6, 10), ColorToRGB(clBtnFace));
    EXPECT_EQ(at(392, 10), ColorToRGB(clBtnText));
}

// While Max is 0 (a download that has not begun, or that failed) the bar
// shows no area at all, styled or not; a range brings it back.
TEST(TWAreaSelectorTest, WhileMaxIsZeroNoAreaIsDrawn) {
    auto style = TwoFaceStyle();
    TFormWithBar f;
    for (const bool styled : {true, false}) {
        SCOPED_TRACE(styled);
        f.Bar->SetTwStyle(styled ? style.get() : nullptr);
        f.Bar->SetMin(0);
        // Lowering Max to 0 also pulls AreaMax down to 0. This matters in the second round, which
        // starts with the 1000 and 500 left by the first.
        f.Bar->SetMax(0);
        qntest::Settle();
        TGrabbedImage picture = GrabControl(f.Form.get());
        const std::string row = RowOf(picture, 10, 10 + 393, 10);
        if (styled) EXPECT_EQ(row, std::string(393, 'b'));
        // Runs for the unstyled bar alone, and skips x 0 and 392, where the outline is drawn.
        for (int32_t x = 1; x < 392 && !styled; ++x)
            ASSERT_EQ(static_cast<uint32_t>(GrabbedColour(picture, 10 + x, 10 + 10)), ColorToRGB(clBtnFace)) << x;
        // Max has to go up before AreaMax: the setter would cut 500 down to the old Max of 0.
        f.Bar->SetMax(1000);
        f.Bar->SetAreaMax(500);
        qntest::Settle();
        picture = GrabControl(f.Form.get());
        if (styled) EXPECT_NE(RowOf(picture, 10, 10 + 393, 10).find('a'), std::string::npos);
        else EXPECT_EQ(static_cast<uint32_t>(GrabbedColour(picture, 10 + 100, 10 + 10)), ColorToRGB(clHighlight));
    }
}

TEST(TWAreaSelectorTest, SettersKeepTheOrderAndFireOnlyOnChange) {
    // A case calls one setter and gives all four values expected afterwards, with the number of
    // OnChanged calls.
    struct TCase {
        const char* Name;
        char Which;  // n Min, x Max, a AreaMin, b AreaMax
        int64_t Value;
        int64_t Min, Max, AreaMin, AreaMax;
        int Changes;
    };
    // Every case starts from Min 0, Max 100, AreaMin 40, AreaMax 75.
    const TCase cases[] = {
        {"Max below AreaMin pulls both down", 'x', 30, 0, 30, 30, 30, 1},
        {"Max below AreaMax only", 'x', 60, 0, 60, 40, 60, 1},
        {"Max below Min makes all four equal", 'x', -5, -5, -5, -5, -5, 1},
        {"Min above Max makes all four equal", 'n', 150, 150, 150, 150, 150, 1},
        {"Min above AreaMax pulls both up", 'n', 80, 80, 100, 80, 80, 1},
        {"Min above AreaMin only", 'n', 50, 50, 100, 50, 75, 1},
        {"Min below keeps the area", 'n', -10, -10, 100, 40, 75, 1},
        {"AreaMin below Min", 'a', -3, 0, 100, 0, 75, 1},
        {"AreaMin above AreaMax", 'a', 90, 0, 100, 75, 75, 1},
        {"AreaMax above Max", 'b', 300, 0, 100, 40, 100, 1},
        {"AreaMax below AreaMin", 'b', 10, 0, 100, 40, 40, 1},
        {"equal Min", 'n', 0, 0, 100, 40, 75, 0},
        {"equal Max", 'x', 100, 0, 100, 40, 75, 0},
        {"equal AreaMin", 'a', 40, 0, 100, 40, 75, 0},
        {"equal AreaMax", 'b', 75, 0, 100, 40, 75, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TTwAreaSelector bar(nullptr);
        // A new bar already has Min 0, Max 100 and AreaMax 75, so this one call gives the common
        // start. The handler is attached afterwards and does not count it.
        bar.SetAreaMin(40);
        int changes = 0;
        bar.OnChanged = [&](TComponent*) { ++changes; };
        switch (c.Which) {
            case 'n': bar.SetMin(c.Value); break;
            case 'x': bar.SetMax(c.Value); break;
            case 'a': bar.SetAreaMin(c.Value); break;
            default: bar.SetAreaMax(c.Value); break;
        }
        EXPECT_EQ(bar.GetMin(), c.Min);
        EXPECT_EQ(bar.GetMax(), c.Max);
        EXPECT_EQ(bar.GetAreaMin(), c.AreaMin);
        EXPECT_EQ(bar.GetAreaMax(), c.AreaMax);
        // A setter that moves several values, such as Max = -5, which changes all four, still
        // reports once. Setting the value already held reports nothing.
        EXPECT_EQ(changes, c.Changes);
    }

    // While loading the values are stored as given and stay so afterwards.
    TTwAreaSelector loaded(nullptr);
    int changes = 0;
    loaded.OnChanged = [&](TComponent*) { ++changes; };
    // Loading turns the clamping off, so the order in which stored properties arrive does not
    // alter them. Here Min 700 ends up above Max 100 and AreaMin -1 below Min.
    loaded.BeginLoading();
    loaded.SetAreaMax(500);
    loaded.SetMin(700);
    loaded.SetAreaMin(-1);
    loaded.EndLoading();
    EXPECT_EQ(loaded.GetMin(), 700);
    EXPECT_EQ(loaded.GetMax(), 100);
    EXPECT_EQ(loaded.GetAreaMin(), -1);
    EXPECT_EQ(loaded.GetAreaMax(), 500);
    // The three setters each report their change even while loading; EndLoading adds no further
    // call.
    EXPECT_EQ(changes, 3);
    // Max <= Min: the area covers the whole bar.
    EXPECT_EQ(Area(loaded), std::make_pair(0, 200));
}

// The cases follow from a usable width of Width - 2 * Spacing - MinArea, here 393 - 6 - 3 = 384.
// The left edge is Spacing plus the scaled AreaMin; the right edge is Spacing + MinArea plus the
// scaled AreaMax. A third of the range thus ends at 6 + 128 = 134.
TEST(TWAreaSelectorTest, PixelPositionsTruncateTowardZeroAndDoNotOverflow) {
    struct TCase {
        const char* Name;
        int32_t Width, Spacing, MinArea;
        int64_t Min, Max, AreaMin, AreaMax;
        int32_t Left, Right;
    };
    constexpr int64_t kLow = std::numeric_limits<int64_t>::min(), kHigh = std::numeric_limits<int64_t>::max();
    const TCase cases[] = {
        {"progress, empty", 393, 3, 3, 0, 1000, 0, 0, 3, 6},
        {"progress, full", 393, 3, 3, 0, 1000, 0, 1000, 3, 390},
        {"progress, a third", 393, 3, 3, 0, 999, 0, 333, 3, 134},  // 384 / 3 = 128
        // Usable width -6: -6 * 499 / 1000 = -2.994 gives -2, not -3.
        {"narrow bar", 10, 3, 10, 0, 1000, 0, 499, 3, 11},
        {"narrow bar, left", 10, 3, 10, 0, 1000, 499, 1000, 1, 7},
        // 384 * 2^61 overflows 64 bits.
        {"2^62 sectors, half", 393, 3, 3, 0, int64_t{1} << 62, 0, int64_t{1} << 61, 3, 198},
        {"2^62 sectors, all", 393, 3, 3, 0, int64_t{1} << 62, int64_t{1} << 61, int64_t{1} << 62, 195, 390},
        // The whole 64-bit range: Max - Min alone overflows.
        {"whole range", 393, 3, 3, kLow, kHigh, kLow, 0, 3, 198},
        {"whole range, end", 393, 3, 3, kLow, kHigh, -1, kHigh, 194, 390},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TTwAreaSelector bar(nullptr);
        bar.SetWidth(c.Width);
        bar.SetAreaSpacingWidth(c.Spacing);
        bar.SetMinAreaWidthInPixels(c.MinArea);
        // The order of the setters matters because they clamp. AreaMin 499 set before AreaMax
        // would be cut to the default AreaMax of 75, and AreaMax 1000 set before Max would be cut
        // to 100.
        bar.SetMax(c.Max);
        bar.SetMin(c.Min);
        bar.SetAreaMax(c.AreaMax);
        bar.SetAreaMin(c.AreaMin);
        EXPECT_EQ(Area(bar), std::make_pair(c.Left, c.Right));
    }
}

// A slider's zone reaches half its picture's width to both sides of its position, both ends
// included; an empty picture counts as two pixels each side. Where the zones overlap, the midpoint
// between the left zone's start and the right zone's end decides: x below it goes to the left
// slider, x on or above it to the right one.
TEST(TWAreaSelectorTest, HitTestWithOverlappingSlidersAndEmptyPictures) {
    auto picture = [](int32_t W) {
        auto p = std::make_unique<TPicture>();
        p->GetBitmap()->SetSize(W, 9);
        return p;
    };
    struct TCase {
        const char* Name;
        int32_t LeftW, RightW;  // 0: empty picture
        int64_t AreaMin, AreaMax;
        int32_t LeftMargin, RightMargin;
        std::vector<std::pair<int32_t, THitTestResult>> Hits;
    };
    const TCase cases[] = {
        // Zones 95..105 and 99..109; the boundary is (95 + 109) div 2 = 102.
        {"equal sliders close together", 10, 10, 100, 104, 0, 0,
         {{94, htrBk}, {95, htrLeftSlider}, {99, htrLeftSlider}, {101, htrLeftSlider}, {102, htrRightSlider},
          {109, htrRightSlider}, {110, htrBk}}},
        // Zones 90..110 and 102..106; the boundary (90 + 106) div 2 = 98 lies
        // left of the overlap: the right slider takes all of it.
        {"a wide left slider", 20, 4, 100, 104, 0, 0,
         {{90, htrLeftSlider}, {101, htrLeftSlider}, {102, htrRightSlider}, {106, htrRightSlider},
          {107, htrLeftSlider}, {110, htrLeftSlider}, {111, htrBk}}},
        {"empty pictures: two pixels each side", 0, 0, 50, 150, 0, 0,
         {{47, htrBk}, {48, htrLeftSlider}, {52, htrLeftSlider}, {53, htrArea}, {147, htrArea},
          {148, htrRightSlider}, {152, htrRightSlider}, {153, htrBk}}},
        {"margins move the zones, not the area", 0, 0, 50, 150, -10, 10,
         {{37, htrBk}, {40, htrLeftSlider}, {43, htrBk}, {50, htrArea}, {150, htrArea}, {151, htrBk},
          {158, htrRightSlider}, {163, htrBk}}},
        {"both empty on one spot", 0, 0, 100, 100, 0, 0,
         {{97, htrBk}, {98, htrLeftSlider}, {99, htrLeftSlider}, {100, htrRightSlider}, {102, htrRightSlider}}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TTwAreaSelector bar(nullptr);
        bar.SetMax(200);  // 200 pixels, no spacing: value = pixel
        // AreaMax goes first, since AreaMin 100 would otherwise be cut to the default AreaMax of
        // 75.
        bar.SetAreaMax(c.AreaMax);
        bar.SetAreaMin(c.AreaMin);
        bar.SetLeftSliderMargin(c.LeftMargin);
        bar.SetRightSliderMargin(c.RightMargin);
        // A width of 0 leaves the bar's own empty picture in place. The temporary picture may die
        // after the call because the setter copies it.
        if (c.LeftW) bar.SetSliderImageLeft(*picture(c.LeftW));
        if (c.RightW) bar.SetSliderImageRight(*picture(c.RightW));
        // The hot pictures do not count.
        bar.SetSliderImageLeftHot(*picture(60));
        bar.SetSliderImageRightHot(*picture(60));
        for (const auto& [x, expected] : c.Hits) EXPECT_EQ(bar.HitTest(x), expected) << "x = " << x;
    }
}

// The product of pixels and range must not overflow, and the division truncates before Min is
// added. For -2^62 to 2^62 at x = 100, 2^63 * 94 / 384 gives 2257804613188408661, and adding -2^62
// gives -2353881405238979243; rounding after the addition would end in 242.
TEST(TWAreaSelectorTest, ValueAtAPixelOverHugeRanges) {
    struct TCase {
        int64_t Min, Max;
        int32_t Width, X;
        int64_t Expected;
    };
    constexpr int64_t k40 = int64_t{1} << 40, k62 = int64_t{1} << 62;
    // Spacing 3, minimum area 3, AreaMin = Min (so the area starts at 3):
    // below 3 Min, from Width - 3 on Max; x 4 and 5 count 1 and 2, from 6 on
    // x - 6 pixels of the usable width (Width - 9).
    const TCase cases[] = {
        {0, k40, 393, 2, 0},
        {0, k40, 393, 4, 2863311530},  // 2^40 / 384
        {0, k40, 393, 6, 0},
        {0, k40, 393, 100, 269151283882},
        {0, k40, 393, 389, 1096648316245},
        {0, k40, 393, 390, k40},
        {0, k40, 4000, 4, 275497776},
        {0, k40, 4000, 2000, 549342567222},
        {0, k40, 4000, 3996, 1099236129999},
        {0, k40, 4000, 3997, k40},
        {0, k62, 393, 4, 12009599006321322},
        {0, k62, 393, 100, 1128902306594204330},  // 2^62 * 94 overflows 64 bits
        {0, k62, 393, 389, 4599676419421066581},
        {0, k62, 4000, 100, 108619014215027427},
        {0, k62, 4000, 2000, 2304109727071964790},
        {0, k62, 4000, 3996, 4610530496999568463},
        {0, k62, 4000, 3997, k62},
        {-k62, k62, 393, 3, -k62},
        {-k62, k62, 393, 100, -2353881405238979243},
        {-k62, k62, 393, 389, 4587666820414745258},
        {-k62, k62, 4000, 100, -4394447989997333050},
        {-k62, k62, 4000, 3996, 4609374975571749022},
    };
    for (const TCase& c : cases) {
        TTwAreaSelector bar(nullptr);
        bar.SetWidth(c.Width);
        bar.SetAreaSpacingWidth(3);
        bar.SetMinAreaWidthInPixels(3);
        bar.SetMax(c.Max);
        bar.SetMin(c.Min);
        // Lowering Min leaves AreaMin where it was, at 0. Without this call the area would begin
        // in the middle of the bar for the ranges that start at -2^62, and the pixel counts given
        // above would not hold.
        bar.SetAreaMin(c.Min);
        EXPECT_EQ(bar.PosFromX(c.X), c.Expected) << c.Min << ".." << c.Max << " width " << c.Width << " x " << c.X;
    }
    // No usable width: every pixel is Min.
    TTwAreaSelector narrow(nullptr);
    // The usable width is 8 - 6 - 3 = -1. Even x = 100, far beyond the bar, then gives Min and not
    // Max.
    narrow.SetWidth(8);
    narrow.SetAreaSpacingWidth(3);
    narrow.SetMinAreaWidthInPixels(3);
    narrow.SetMin(-7);
    for (const int32_t x : {0, 4, 7, 100}) EXPECT_EQ(narrow.PosFromX(x), -7);
}

TEST(TWAreaSelectorTest, DraggingUnderCaptureClampsAndSetsTheCursor) {
    TFormWithBar f(200, 30);
    // With 200 pixels for 200 values and no spacing, an x in the bar is also the value there.
    // AreaMax is set before AreaMin so that neither is clamped.
    f.Bar->SetMax(200);
    f.Bar->SetAreaMax(150);
    f.Bar->SetAreaMin(50);
    // The setters above have already fired OnChanged.
    f.Changes = 0;

    // Over the left slider without a button: the resize cursor.
    Mouse()->MoveTo(f.Bar, 50, 3);
    EXPECT_EQ(f.Bar->Cursor, crSizeWE);
    EXPECT_EQ(CurrentCursor(), crSizeWE);
    Mouse()->Down();
    EXPECT_EQ(f.Bar->GetDraggedSlider(), htrLeftSlider);
    // The different y shows that only the horizontal movement counts.
    Mouse()->MoveTo(f.Bar, 80, 25);
    EXPECT_EQ(f.Bar->GetAreaMin(), 80);
    // Past the right slider: stops at AreaMax.
    Mouse()->MoveTo(f.Bar, 170, 3);
    EXPECT_EQ(f.Bar->GetAreaMin(), 150);
    EXPECT_EQ(f.Bar->GetAreaMax(), 150);
    // AreaMin is already at its limit, so this move changes nothing and must not report. That
    // leaves two changes for the drag: to 80 and to 150.
    Mouse()->MoveTo(f.Bar, 190, 3);
    EXPECT_EQ(f.Bar->GetAreaMin(), 150);
    Mouse()->Up();
    EXPECT_EQ(f.Changes, 2);
    Mouse()->MoveTo(f.Bar, 30, 3);
    EXPECT_EQ(f.Bar->Cursor, crDefault);

    // The right slider, dragged off the bar's end: Max.
    f.Bar->SetAreaMin(50);
    Mouse()->MoveTo(f.Bar, 151, 3);
    EXPECT_EQ(f.Bar->Cursor, crSizeWE);
    Mouse()->Down();
    EXPECT_EQ(f.Bar->GetDraggedSlider(), htrRightSlider);
    // x = 260 is outside the 200 pixel bar. The move reaches it because the pressed button holds
    // the mouse capture.
    Mouse()->MoveTo(f.Bar, 260, 3);
    EXPECT_EQ(f.Bar->GetAreaMax(), 200);
    // The same drag now goes past the left slider and stops at AreaMin, 50.
    Mouse()->MoveTo(f.Bar, 20, 3);
    EXPECT_EQ(f.Bar->GetAreaMax(), 50);
    Mouse()->Up();

    // A press on the background drags nothing.
    Mouse()->MoveTo(f.Bar, 45, 3);
    Mouse()->Down();
    EXPECT_EQ(f.Bar->GetDraggedSlider(), htrBk);
    Mouse()->MoveTo(f.Bar, 100, 3);
    Mouse()->Up();
    EXPECT_EQ(std::make_pair(f.Bar->GetAreaMin(), f.Bar->GetAreaMax()), std::make_pair(int64_t{50}, int64_t{50}));
}

TEST(TWAreaSelectorTest, ReadOnlyRecordsThePressButMovesNothing) {
    TFormWithBar f(200, 30);
    f.Bar->SetMax(200);
    f.Bar->SetAreaMax(150);
    f.Bar->SetAreaMin(50);
    f.Bar->SetReadOnly(true);
    f.Changes = 0;
    Mouse()->MoveTo(f.Bar, 50, 3);
    EXPECT_EQ(f.Bar->Cursor, crDefault);
    Mouse()->Down();
    // The press is recorded as usual; ReadOnly takes effect in the moves that follow, which leave
    // the values and the cursor alone.
    EXPECT_EQ(f.Bar->GetDraggedSlider(), htrLeftSlider);
    Mouse()->MoveTo(f.Bar, 90, 3);
    Mouse()->Up();
    EXPECT_EQ(f.Bar->GetAreaMin(), 50);
    EXPECT_EQ(f.Bar->Cursor, crDefault);
    EXPECT_EQ(f.Changes, 0);
}

TEST(TWAreaSelectorTest, ABatchPaintsOnceAndReportsEveryChange) {
    TFormWithBar f;
    // Clears what showing the form and its first paint have counted.
    f.Bar->Paints = f.Changes = 0;
    f.Bar->BeginUpdate();
    // Batches nest: the bar stays quiet until as many EndUpdate calls have come as BeginUpdate
    // calls.
    f.Bar->BeginUpdate();
    f.Bar->SetMax(1000);
    qntest::Settle();
    f.Bar->SetAreaMax(500);
    f.Bar->SetAreaMin(100);
    qntest::Settle();
    f.Form->Repaint();  // a paint of the form meanwhile: the bar draws nothing
    f.Bar->EndUpdate();
    qntest::Settle();
    EXPECT_EQ(f.Bar->Paints, 0);
    // OnChanged is not held back by the batch: Max, AreaMax and AreaMin have each reported.
    EXPECT_EQ(f.Changes, 3);
    f.Bar->EndUpdate();  // at once, without waiting for the loop
    // Checked before Settle, so the last EndUpdate must paint by itself. The update count has to
    // be 0 by then, or this paint would not be counted.
    EXPECT_EQ(f.Bar->Paints, 1);
    qntest::Settle();
    // No invalidation from the batch is left over to cause a second paint.
    EXPECT_EQ(f.Bar->Paints, 1);
    f.Bar->EndUpdate();  // an extra close changes nothing
    // The count stops at 0. If it went to -1, the next BeginUpdate would only bring it back to 0
    // and would not open a batch.
    EXPECT_EQ(f.Bar->GetUpdateCount(), 0);
    // Outside a batch each change invalidates.
    f.Bar->SetAreaMax(600);
    qntest::Settle();
    EXPECT_EQ(f.Bar->Paints, 2);
}

TEST(TWAreaSelectorTest, SliderPicturesPlainHotAndTransparent) {
    auto style = TwoFaceStyle();
    // The odd height of 21 leaves 12 rows around a picture 9 high, 6 above and 6 below.
    TFormWithBar f(200, 21);
    f.Bar->SetTwStyle(style.get());
    f.Bar->SetMax(200);
    f.Bar->SetAreaMax(150);
    f.Bar->SetAreaMin(50);
    // 5 x 9 pictures whose bottom-left pixel is white, the rest one colour.
    TPicture left, leftHot, right;
    // One colour per picture, so a grabbed pixel shows which of the three was drawn.
    for (auto [p, colour] : {std::pair{&left, clRed}, std::pair{&leftHot, clBlue}, std::pair{&right, clNavy}}) {
        TBitmap* b = p->GetBitmap();
        b->SetSize(5, 9);
        b->GetCanvas()->Brush.Color = colour;
        b->GetCanvas()->FillRect({0, 0, 5, 9});
        b->GetCanvas()->SetPixel(0, 8, clWhite);
    }
    f.Bar->SetSliderImageLeft(left);
    f.Bar->SetSliderImageLeftHot(leftHot);
    f.Bar->SetSliderImageRight(right);
    // The setter copied: a later change of the source is not seen.
    left.GetBitmap()->SetSize(50, 50);
    EXPECT_EQ(f.Bar->GetSliderImageLeft()->GetWidth(), 5);
    qntest::Settle();

    // Left slider at 50 - 5 div 2 = 48 .. 52, rows (21 - 9) div 2 = 6 .. 14.
    auto shot = [&] { return GrabControl(f.Form.get()); };
    auto colourAt = [](const TGrabbedImage& Image, int32_t X, int32_t Y) {
        return static_cast<uint32_t>(GrabbedColour(Image, 10 + X, 10 + Y));
    };
    TGrabbedImage picture = shot();
    EXPECT_EQ(colourAt(picture, 48, 6), ColorToRGB(clRed));
    EXPECT_EQ(colourAt(picture, 52, 14), ColorToRGB(clRed));
    EXPECT_EQ(colourAt(picture, 47, 10), ColorToRGB(kBkFace));
    // The picture ends at x = 52. The area starts at 50, so to the right of the picture its face
    // is visible, while x = 47 to the left is still background.
    EXPECT_EQ(colourAt(picture, 53, 10), ColorToRGB(kAreaFace));
    EXPECT_EQ(colourAt(picture, 50, 5), ColorToRGB(kAreaFace));
    EXPECT_EQ(colourAt(picture, 48, 14), ColorToRGB(clWhite));  // not transparent yet
    EXPECT_EQ(colourAt(picture, 150, 10), ColorToRGB(clNavy));

    // Transparent: the bottom-left colour lets the bar show through.
    f.Bar->SetTransparentSliders(true);
    EXPECT_TRUE(f.Bar->GetSliderImageRight()->GetGraphic()->GetTransparent());
    qntest::Settle();
    picture = shot();
    // The same pixel was white before. The left picture starts two pixels before the area, so the
    // background shows through its corner; the right one starts at 148, inside the area, and lets
    // the area face through.
    EXPECT_EQ(colourAt(picture, 48, 14), ColorToRGB(kBkFace));
    EXPECT_EQ(colourAt(picture, 148, 14), ColorToRGB(kAreaFace));

    // The cursor's x on the left slider, whatever its y: the hot picture.
    Mouse()->MoveTo(f.Form.get(), 10 + 51, 2);
    // The cursor is over the form and not the bar, so the test asks for the repaint that picks the
    // hot picture.
    f.Bar->Invalidate();
    qntest::Settle();
    picture = shot();
    EXPECT_EQ(colourAt(picture, 50, 10), ColorToRGB(clBlue));
    EXPECT_EQ(colourAt(picture, 150, 10), ColorToRGB(clNavy));  // no hot picture for the right one
}

}  // namespace
