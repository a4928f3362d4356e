// The disk layout: arranging (rows, fractions, the rectangles painted at a
// known size), proportions from a partition table made by sfdisk, the faces
// and texts a grabbed form shows, horizontal scrolling, hover hints, wheel
// and keys, scaling, the frame, the styles' life and hostile items.
#include <gtest/gtest.h>

#include <limits>
#include <regex>

#include "../controls/MaskedStyle.h"
#include "../ui/UITestSupport.h"
#include "controls/TwButton.h"
#include "diskmere/QnDiskLayout.h"
#include "support/TestSupport.h"
#include "ui/Grab.h"
#include "ui/Input.h"

namespace {

constexpr TColor kBackground = RGB(250, 240, 230);

// The colour a masked style's strip has at (X, Y) of face Face; the middle
// of a stretched face takes the colour at the centre point (10, 9).
TColor StripColour(int32_t Face, int32_t X, int32_t Y) {
    const int32_t x = Face * 20 + X;
    return RGB(x, Y * 12, 200 - x % 160);
}
TColor Marker(int32_t Face) { return StripColour(Face, 10, 9); }

TColor PixelOf(const TGrabbedImage& Picture, int32_t X, int32_t Y) {
    const uint32_t p = Picture.Pixel(X, Y);
    return static_cast<TColor>(((p & 0xFF) << 16) | (p & 0xFF00) | ((p >> 16) & 0xFF));
}

struct TNewItem {
    uint8_t Kind;
    std::string Caption;
    int64_t Start, Size;
};

class DiskLayoutTest : public ::testing::Test {
protected:
    void SetUp() override {
        qntest::Settle();
        Form = std::make_unique<TForm>(nullptr);
        Form->SetBounds(0, 0, 640, 300);
        Form->SetColor(clWhite);
        Layout = new TQnDiskLayout(Form.get());
        Layout->SetParent(Form.get());
        Layout->SetBorderStyle(bsNone);
        Layout->SetColor(kBackground);
        Layout->SetGutterWidth(100);
        Layout->SetBounds(0, 0, 600, 240);
        Form->Show();
        qntest::Settle();
    }
    void TearDown() override {
        SetTextRecorder(nullptr);
        SetFontMetricsService(nullptr);
        Form.reset();
        Mouse()->MoveTo({-500, -500});
        qntest::Settle();
    }
    void Styled() {
        Style = qntest::MaskedStyle(3);
        Headers = qntest::MaskedStyle(4);
        Layout->SetStyle(Style.get());
        Layout->SetItemHeaderStyle(Headers.get());
    }
    void Fill(int64_t DiskSize, const std::vector<TNewItem>& Items) {
        Layout->Clear(DiskSize);
        for (const TNewItem& i : Items) Layout->AddItem(i.Kind, i.Caption, i.Caption + " hint", i.Start, i.Size, -1);
        Layout->Arrange();
    }
    TGrabbedImage Grab() {
        Form->Repaint();
        return GrabControl(Form.get());
    }
    // The picture of one paint, and the texts it drew.
    TGrabbedImage GrabOnce(TTextRecorder& Recorder) {
        qntest::Settle();
        Recorder.Calls.clear();
        return GrabControl(Form.get());
    }
    std::unique_ptr<TForm> Form;
    TQnDiskLayout* Layout = nullptr;
    std::unique_ptr<TTwButtonStyle> Style, Headers;
};

TEST_F(DiskLayoutTest, ArrangeStacksAndPlacesTheItems) {
    // The band runs from 100 to 600: 500 pixels for 1000 sectors; rows are
    // 15 + 60 pixels apart below a 2-pixel edge.
    struct TPlaced {
        std::string Caption;
        int32_t Row, Left, Right;
    };
    struct TCase {
        const char* Name;
        std::vector<TNewItem> Items;  // in the order added
        std::vector<TPlaced> Sorted;
        int32_t ContentHeight;
    };
    const std::vector<TCase> cases{
        {"one start: the larger first",
         {{1, "small", 100, 100}, {2, "large", 100, 300}},
         {{"large", 0, 150, 300}, {"small", 1, 150, 200}},
         2 * 75 + 4},
        {"a start at the previous end shares its row",
         {{1, "second", 400, 200}, {1, "first", 0, 400}},
         {{"first", 0, 100, 300}, {"second", 0, 300, 400}},
         75 + 4},
        {"three overlaps, three rows",
         {{1, "a", 0, 600}, {2, "b", 200, 600}, {3, "c", 500, 100}},
         {{"a", 0, 100, 400}, {"b", 1, 200, 500}, {"c", 2, 350, 400}},
         3 * (15 + 60) + 4},
        {"zero size: four pixels wide",
         {{0, "empty", 500, 0}},
         {{"empty", 0, 350, 354}},
         75 + 4},
        {"a gap reopens the first row",
         {{1, "a", 0, 200}, {1, "b", 100, 200}, {1, "c", 250, 100}},
         {{"a", 0, 100, 200}, {"b", 1, 150, 250}, {"c", 0, 225, 275}},
         2 * 75 + 4},
    };
    Styled();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Fill(1000, c.Items);
        Grab();
        EXPECT_EQ(Layout->GetContentHeight(), c.ContentHeight);
        EXPECT_EQ(Layout->VertScrollBar.GetRange(), c.ContentHeight);
        ASSERT_EQ(Layout->GetItems().size(), c.Sorted.size());
        for (size_t i = 0; i < c.Sorted.size(); ++i) {
            const TQnDiskLayoutItem& item = Layout->GetItems()[i];
            const TPlaced& want = c.Sorted[i];
            EXPECT_EQ(item.Caption, want.Caption);
            EXPECT_EQ(item.Row, want.Row) << want.Caption;
            EXPECT_DOUBLE_EQ(item.LeftFraction, item.Start / 1000.0);
            EXPECT_DOUBLE_EQ(item.RightFraction, (item.Start + item.Size) / 1000.0);
            const TRect expected{want.Left, 2 + 75 * want.Row, want.Right, 77 + 75 * want.Row};
            EXPECT_EQ(item.ItemRect, expected) << want.Caption;
        }
    }
}

TEST_F(DiskLayoutTest, RefillsStartWithClear) {
    EXPECT_EQ(Layout->GetDiskSize(), 1000);
    Layout->Clear(0);
    EXPECT_EQ(Layout->GetDiskSize(), 1000);
    Layout->Clear(-5);
    EXPECT_EQ(Layout->GetDiskSize(), 1000);
    Fill(2000, {{1, "a", 0, 1000}});
    EXPECT_EQ(Layout->GetDiskSize(), 2000);
    EXPECT_TRUE(Layout->GetArranged());
    Layout->AddItem(1, "late", "", 0, 500, -1);  // arranged: ignored
    ASSERT_EQ(Layout->GetItems().size(), 1u);
    EXPECT_DOUBLE_EQ(Layout->GetItems()[0].RightFraction, 0.5);
    Layout->Clear(0);
    EXPECT_FALSE(Layout->GetArranged());
    EXPECT_TRUE(Layout->GetItems().empty());
    EXPECT_EQ(Layout->GetDiskSize(), 2000);
    Layout->AddItem(1, "again", "", 0, 500, -1);
    EXPECT_EQ(Layout->GetItems().size(), 1u);
}

TEST_F(DiskLayoutTest, ProportionsOfAPartitionTableMadeBySfdisk) {
    QN_REQUIRE_TOOL("sfdisk");
    qntest::TempDir dir;
    const std::string image = dir.File("disk.img");
    qntest::RunOrFail("truncate -s 64M " + qntest::ShellQuote(image));
    qntest::RunOrFail("printf 'label: dos\\n65536,40960,L\\n2048,32768,7\\n40960,16384,L\\n' | sfdisk -q " +
                      qntest::ShellQuote(image) + " 2>&1");
    const std::string json = qntest::RunOrFail("sfdisk --json " + qntest::ShellQuote(image));
    std::vector<std::pair<int64_t, int64_t>> parts;  // start, size, in table order
    const std::regex entry(R"("start":\s*(\d+),\s*"size":\s*(\d+))");
    for (auto it = std::sregex_iterator(json.begin(), json.end(), entry); it != std::sregex_iterator(); ++it)
        parts.emplace_back(std::stoll((*it)[1]), std::stoll((*it)[2]));
    ASSERT_EQ(parts.size(), 3u) << json;
    const int64_t disk = 131072;

    Styled();
    Layout->Clear(disk);
    for (size_t i = 0; i < parts.size(); ++i)
        Layout->AddItem(1, "Partition " + std::to_string(i + 1), "", parts[i].first, parts[i].second, -1);
    Layout->Arrange();
    Grab();
    // Rounded to the nearest pixel of the 500 the band has (no halves here).
    auto pixel = [&](int64_t Sector) { return 100 + static_cast<int32_t>((1000 * Sector + disk) / (2 * disk)); };
    std::sort(parts.begin(), parts.end());
    ASSERT_EQ(Layout->GetItems().size(), 3u);
    for (size_t i = 0; i < parts.size(); ++i) {
        const TQnDiskLayoutItem& item = Layout->GetItems()[i];
        EXPECT_EQ(item.Start, parts[i].first);
        EXPECT_EQ(item.Row, 0);
        EXPECT_EQ(item.ItemRect.Left, pixel(parts[i].first)) << item.Caption;
        EXPECT_EQ(item.ItemRect.Right, pixel(parts[i].first + parts[i].second)) << item.Caption;
    }
    EXPECT_EQ(Layout->GetItems()[0].ItemRect.Left, 108);  // 500 x 2048 / 131072 = 7.8
}

TEST_F(DiskLayoutTest, TheFormShowsTheFacesAndTexts) {
    SetFontMetricsService(std::make_shared<TFixedFontMetrics>(6, 13));
    auto recorder = std::make_shared<TTextRecorder>();
    SetTextRecorder(recorder);
    Styled();
    TImageList images(nullptr);
    images.SetSize(16, 16);
    auto picture = std::make_unique<TBitmap>(16, 16);
    picture->GetCanvas()->Brush.Color = clNavy;
    picture->GetCanvas()->FillRect({0, 0, 16, 16});
    images.Add(picture.get(), nullptr);
    Layout->SetImages(&images);
    Layout->SetCaption("Disk 0");
    Layout->Clear(1000);
    Layout->AddItem(1, "Partition 1", "100 MB\r\nNTFS", 0, 400, 0);
    Layout->AddItem(2, "Partition 2", "50 MB", 0, 200, -1);
    Layout->Arrange();
    EXPECT_TRUE(GrabControlToPNG(Form.get(), ::testing::TempDir() + "disklayout.png"));
    const TGrabbedImage shown = GrabOnce(*recorder);

    // Two rows: the content is 154 pixels high, and below it the background.
    EXPECT_EQ(PixelOf(shown, 20, 130), Marker(0));   // the gutter
    EXPECT_EQ(PixelOf(shown, 500, 100), Marker(1));  // the disk area
    EXPECT_EQ(PixelOf(shown, 200, 4), StripColour(1, 10, 2));    // Partition 1's header, kind 1
    EXPECT_EQ(PixelOf(shown, 150, 79), StripColour(2, 10, 2));   // Partition 2's header, kind 2
    EXPECT_EQ(PixelOf(shown, 250, 60), Marker(2));   // Partition 1's body
    EXPECT_EQ(PixelOf(shown, 150, 130), Marker(2));  // Partition 2's body
    EXPECT_EQ(PixelOf(shown, 500, 170), kBackground);
    EXPECT_EQ(PixelOf(shown, 30, 170), kBackground);
    EXPECT_EQ(PixelOf(shown, 610, 100), clWhite);  // the form
    // Partition 1's image, at the text area's left (106) and top (17) plus the margin.
    EXPECT_EQ(PixelOf(shown, 108, 19), clNavy);
    EXPECT_EQ(PixelOf(shown, 123, 34), clNavy);
    EXPECT_NE(PixelOf(shown, 124, 35), clNavy);

    // The texts: the gutter's caption, then for each item the bold caption
    // and its hint, a line a call.
    struct TSeen {
        std::string Text;
        TRect Rect;
        bool Bold;
    };
    std::vector<TSeen> seen;
    for (const TTextCall& c : recorder->Calls) seen.push_back({c.Text, c.Rect, (c.Font.Style & fsBold) != 0});
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_EQ(seen[0].Text, "Disk 0");
    // The caption follows the 16-pixel image; its line is 16 high, the text 13 centred in it.
    EXPECT_EQ(seen[1].Text, "Partition 1");
    EXPECT_TRUE(seen[1].Bold);
    EXPECT_EQ(seen[1].Rect, (TRect{126, 20, 126 + 66, 33}));
    EXPECT_EQ(seen[2].Text, "100 MB");
    EXPECT_FALSE(seen[2].Bold);
    EXPECT_EQ(seen[2].Rect, (TRect{108, 35, 108 + 36, 48}));
    EXPECT_EQ(seen[3].Text, "NTFS");
    EXPECT_EQ(seen[3].Rect, (TRect{108, 48, 108 + 24, 61}));
    // Without an image the caption starts at the margin: row 1's body begins at 92.
    EXPECT_EQ(seen[4].Text, "Partition 2");
    EXPECT_TRUE(seen[4].Bold);
    EXPECT_EQ(seen[4].Rect, (TRect{108, 94, 108 + 66, 107}));
    EXPECT_EQ(seen[5].Text, "50 MB");
    EXPECT_EQ(seen[5].Rect, (TRect{108, 107, 108 + 30, 120}));
    for (const TTextCall& c : recorder->Calls)
        if (c.Text != "Disk 0") EXPECT_TRUE(c.Flags & DT_NOPREFIX) << c.Text;
    EXPECT_EQ(recorder->Calls[1].Flags, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
    EXPECT_EQ(recorder->Calls[2].Flags & (DT_SINGLELINE | DT_WORDBREAK), 0u);

    // A caption too long for its box ends in an ellipsis.
    Layout->Clear(0);
    Layout->AddItem(1, "A caption far too long for a box", "", 0, 100, -1);
    Layout->Arrange();
    GrabOnce(*recorder);
    ASSERT_EQ(recorder->Calls.size(), 2u);
    EXPECT_LE(recorder->Calls[1].Rect.Right, 100 + 50 - 6);
    EXPECT_NE(recorder->Calls[1].Text.find("..."), std::string::npos) << recorder->Calls[1].Text;

    // Without the header style only the background, the gutter and the area.
    Layout->SetItemHeaderStyle(nullptr);
    const TGrabbedImage bare = GrabOnce(*recorder);
    EXPECT_EQ(PixelOf(bare, 20, 40), Marker(0));
    EXPECT_EQ(PixelOf(bare, 250, 50), Marker(1));
    EXPECT_EQ(PixelOf(bare, 500, 100), kBackground);  // one row: 79 pixels of content
    ASSERT_EQ(recorder->Calls.size(), 1u);
    EXPECT_EQ(recorder->Calls[0].Text, "Disk 0");
    Layout->SetImages(nullptr);
}

TEST_F(DiskLayoutTest, ANarrowClientScrollsAndTheAreaKeepsItsWidth) {
    Styled();
    Fill(1000, {{1, "a", 0, 500}});
    Layout->SetBounds(0, 0, 150, 120);
    qntest::Settle();
    // The gutter and one item's square: 100 + 15 + 60.
    EXPECT_EQ(Layout->HorzScrollBar.GetRange(), 175);
    EXPECT_TRUE(Layout->HorzScrollBar.IsScrollBarVisible());
    EXPECT_TRUE(Layout->GetHorzBarVisible());
    EXPECT_FALSE(Layout->GetVertBarVisible());
    EXPECT_EQ(Layout->GetClientHeight(), 120 - GetSystemMetrics(SM_CYHSCROLL));
    EXPECT_EQ(Layout->DiskAreaRect(), (TRect{100, 0, 175, 79}));
    Grab();
    EXPECT_EQ(Layout->GetItems()[0].ItemRect, (TRect{100, 2, 138, 77}));  // half of 75, rounded to even

    Layout->SetFocus();
    for (int i = 0; i < 5; ++i) PressKey(Layout, VK_RIGHT);  // by 8, up to the last 25
    EXPECT_EQ(Layout->HorzScrollBar.GetPosition(), 25);
    EXPECT_EQ(Layout->DiskAreaRect(), (TRect{75, 0, 150, 79}));
    const TGrabbedImage shown = Grab();
    EXPECT_EQ(Layout->GetItems()[0].ItemRect, (TRect{75, 2, 113, 77}));
    EXPECT_EQ(PixelOf(shown, 130, 40), Marker(1));
    EXPECT_EQ(PixelOf(shown, 90, 40), Marker(2));
    PressKey(Layout, VK_LEFT);
    EXPECT_EQ(Layout->HorzScrollBar.GetPosition(), 17);
}

TEST_F(DiskLayoutTest, HoverShowsTheItemsHintAtTheCursor) {
    Styled();
    Layout->Clear(1000);
    Layout->AddItem(2, "Partition 2", "200 MB", 400, 300, -1);
    Layout->AddItem(1, "Partition 1", "100 MB", 0, 400, -1);
    Layout->AddItem(3, "Partition 3", "50 MB", 0, 100, -1);
    Layout->SetCaption("Disk 0");
    Layout->Arrange();
    Grab();
    EXPECT_TRUE(GrabControlToPNG(Form.get(), ::testing::TempDir() + "disklayout-text.png"));
    // Sorted: Partition 1 (100..300, row 0), Partition 3 (100..150, row 1),
    // Partition 2 (300..450, row 0).
    struct TCase {
        const char* Where;
        int32_t X, Y;
        std::string Tip;
    };
    const std::vector<TCase> cases{
        {"an item", 400, 40, "Partition 2,\r\n200 MB"},
        {"the gutter", 50, 40, ""},
        {"the shared edge of two items: the first sorted", 300, 40, "Partition 1,\r\n100 MB"},
        {"a row's shared edge", 120, 77, "Partition 1,\r\n100 MB"},
        {"the lower row", 120, 100, "Partition 3,\r\n50 MB"},
        {"the bare area", 500, 40, ""},
        {"the item again", 420, 60, "Partition 2,\r\n200 MB"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Where);
        Mouse()->MoveTo(Layout, c.X, c.Y);
        EXPECT_EQ(ShownToolTip(), c.Tip);
        EXPECT_EQ(Layout->Hint, c.Tip);
    }
    // Before Arrange nothing is hovered.
    Layout->Clear(0);
    Layout->AddItem(1, "Partition 1", "100 MB", 0, 400, -1);
    Mouse()->MoveTo(Layout, 150, 40);
    EXPECT_EQ(ShownToolTip(), "");
}

TEST_F(DiskLayoutTest, WheelAndKeysScrollTheRows) {
    Styled();
    std::vector<TNewItem> items;
    for (int i = 0; i < 10; ++i) items.push_back({1, "p" + std::to_string(i), 0, 100 + i});
    Fill(1000, items);
    qntest::Settle();
    EXPECT_EQ(Layout->GetContentHeight(), 10 * 75 + 4);
    ASSERT_TRUE(Layout->VertScrollBar.IsScrollBarVisible());
    int formWheels = 0;
    Form->OnMouseWheel = [&](TComponent*, uint32_t, int32_t, TPoint, bool& Handled) {
        ++formWheels;
        Handled = true;
    };
    WheelControl(Layout, 300, 50, 120);  // at the top: not taken
    EXPECT_EQ(formWheels, 1);
    WheelControl(Layout, 300, 50, -120);
    EXPECT_EQ(Layout->VertScrollBar.GetPosition(), 10);
    WheelControl(Layout, 300, 50, -240, ssCtrl);  // 2 steps of 3 lines
    EXPECT_EQ(Layout->VertScrollBar.GetPosition(), 70);
    WheelControl(Layout, 300, 50, 120);
    EXPECT_EQ(Layout->VertScrollBar.GetPosition(), 60);
    EXPECT_EQ(formWheels, 1);
    Grab();
    EXPECT_EQ(Layout->GetItems()[1].ItemRect.Top, 75 + 2 - 60);

    ClickControl(Layout, 300, 50);  // a click takes the focus
    EXPECT_TRUE(Layout->Focused());
    PressKey(Layout, VK_DOWN);
    EXPECT_EQ(Layout->VertScrollBar.GetPosition(), 68);
    Layout->VertScrollBar.SetPosition(5);
    PressKey(Layout, VK_UP);  // less than one step from the top
    EXPECT_EQ(Layout->VertScrollBar.GetPosition(), 0);
    WheelControl(Layout, 300, 50, 120);
    EXPECT_EQ(formWheels, 2);

    // Without a vertical bar the wheel is the parent's.
    Fill(1000, {{1, "one", 0, 100}});
    EXPECT_FALSE(Layout->VertScrollBar.IsScrollBarVisible());
    WheelControl(Layout, 300, 50, -120);
    EXPECT_EQ(formWheels, 3);
}

TEST_F(DiskLayoutTest, ScalingTouchesTheGutterAndTheBodiesOnly) {
    Fill(1000, {{1, "a", 0, 500}, {1, "b", 0, 100}});
    Layout->ScaleBy(120, 96);
    EXPECT_EQ(Layout->GetGutterWidth(), 125);
    EXPECT_EQ(Layout->GetItemHeight(), 75);
    EXPECT_EQ(Layout->GetItemHeaderHeight(), 15);
    EXPECT_EQ(Layout->GetItemBorderWidth(), 6);
    EXPECT_EQ(Layout->GetMargin(), 2);
    EXPECT_EQ(Layout->GetContentHeight(), 2 * (15 + 75) + 4);
    EXPECT_EQ(Layout->GetWidth(), 750);
    EXPECT_EQ(Layout->HorzScrollBar.GetRange(), 125 + 15 + 75);

    // The heights alone wait for the next Arrange, resize or scaling.
    Layout->SetItemHeight(100);
    EXPECT_EQ(Layout->GetContentHeight(), 2 * (15 + 75) + 4);
    Layout->Arrange();
    EXPECT_EQ(Layout->GetContentHeight(), 2 * (15 + 100) + 4);
    // The types' ranges.
    Layout->SetItemHeight(3);
    EXPECT_EQ(Layout->GetItemHeight(), 10);
    Layout->SetGutterWidth(-1);
    EXPECT_EQ(Layout->GetGutterWidth(), 0);
}

TEST(DiskLayoutDefaultsTest, DefaultsFrameAndMessages) {
    qntest::Settle();
    auto form = std::make_unique<TForm>(nullptr);
    form->SetBounds(0, 0, 300, 160);
    auto* layout = new TQnDiskLayout(form.get());
    layout->SetParent(form.get());
    EXPECT_EQ(layout->GetWidth(), 200);
    EXPECT_EQ(layout->GetHeight(), 80);
    EXPECT_EQ(layout->GetBorderStyle(), bsSingle);
    EXPECT_EQ(layout->GetItemHeight(), 60);
    EXPECT_EQ(layout->GetItemBorderWidth(), 6);
    EXPECT_EQ(layout->GetItemHeaderHeight(), 15);
    EXPECT_EQ(layout->GetGutterWidth(), 120);
    EXPECT_EQ(layout->GetImageIndex(), 0);
    EXPECT_EQ(layout->GetMargin(), 2);
    EXPECT_TRUE(layout->VertScrollBar.Tracking);
    EXPECT_TRUE(layout->HorzScrollBar.Tracking);
    EXPECT_EQ(layout->Perform(WM_GETDLGCODE, 0, 0), static_cast<LRESULT>(DLGC_WANTARROWS));
    EXPECT_EQ(layout->Perform(CM_DENYSUBCLASSING, 0, 0), -1);

    // The sunken edge goes round the client area and the bar beside it.
    layout->SetColor(clWhite);
    layout->Clear(1000);
    for (int i = 0; i < 3; ++i) layout->AddItem(1, "p", "", 0, 100 + i, -1);
    layout->Arrange();
    form->Show();
    qntest::Settle();
    ASSERT_TRUE(layout->VertScrollBar.IsScrollBarVisible());
    // The bar narrows the client below the gutter and one item's square
    // (120 + 15 + 60): the horizontal bar shows too.
    EXPECT_TRUE(layout->HorzScrollBar.IsScrollBarVisible());
    EXPECT_EQ(layout->GetClientWidth(), 200 - 4 - GetSystemMetrics(SM_CXVSCROLL));
    EXPECT_EQ(layout->GetClientHeight(), 80 - 4 - GetSystemMetrics(SM_CYHSCROLL));
    form->Repaint();
    const TGrabbedImage shown = GrabControl(form.get());
    EXPECT_TRUE(GrabControlToPNG(form.get(), ::testing::TempDir() + "disklayout-frame.png"));
    EXPECT_EQ(PixelOf(shown, 0, 40), static_cast<TColor>(ColorToRGB(clBtnShadow)));
    EXPECT_EQ(PixelOf(shown, 100, 0), static_cast<TColor>(ColorToRGB(clBtnShadow)));
    EXPECT_EQ(PixelOf(shown, 1, 40), static_cast<TColor>(ColorToRGB(cl3DDkShadow)));
    EXPECT_EQ(PixelOf(shown, 199, 40), static_cast<TColor>(ColorToRGB(clBtnHighlight)));
    EXPECT_EQ(PixelOf(shown, 100, 79), static_cast<TColor>(ColorToRGB(clBtnHighlight)));
    EXPECT_EQ(PixelOf(shown, 198, 40), static_cast<TColor>(ColorToRGB(cl3DLight)));
    EXPECT_EQ(PixelOf(shown, 100, 40), clWhite);  // no style: the background only

    EXPECT_EQ(layout->GetClientInWindow().Left, 2);
    layout->SetBorderStyle(bsNone);
    EXPECT_EQ(layout->GetClientInWindow().Left, 0);
    EXPECT_EQ(layout->GetClientInWindow().Top, 0);
}

TEST_F(DiskLayoutTest, StylesAndImagesAreDroppedWhenTheyGo) {
    Style = qntest::MaskedStyle(3);
    // One style in both roles, then one role changes: the other still hears of its end.
    Layout->SetStyle(Style.get());
    Layout->SetItemHeaderStyle(Style.get());
    auto other = qntest::MaskedStyle(3);
    Layout->SetStyle(other.get());
    Style.reset();
    EXPECT_EQ(Layout->GetItemHeaderStyle(), nullptr);
    EXPECT_EQ(Layout->GetStyle(), other.get());
    Fill(1000, {{1, "a", 0, 500}});
    // A change of the style repaints: the new face shows.
    const TGrabbedImage before = Grab();
    EXPECT_EQ(PixelOf(before, 250, 50), Marker(1));
    auto images = std::make_unique<TImageList>(nullptr);
    Layout->SetImages(images.get());
    images.reset();
    EXPECT_EQ(Layout->GetImages(), nullptr);
    other.reset();
    EXPECT_EQ(Layout->GetStyle(), nullptr);
    EXPECT_EQ(PixelOf(Grab(), 250, 50), kBackground);

    // A layout that goes first leaves its styles without a link.
    auto kept = qntest::MaskedStyle(3);
    auto* layout = new TQnDiskLayout(nullptr);
    layout->SetStyle(kept.get());
    layout->SetItemHeaderStyle(kept.get());
    delete layout;
    kept->SetFontShadowOffset(4);  // no link left to call
}

TEST_F(DiskLayoutTest, HostileItemsStayOnTheBand) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max(), kMin = std::numeric_limits<int64_t>::min();
    Styled();
    Layout->Clear(1);
    Layout->AddItem(1, "top", "", kMax - 5, kMax, -1);  // the end saturates
    Layout->AddItem(2, "huge", "", kMax / 2, kMax / 2 + 10, -1);
    Layout->AddItem(1, "negative size", "", 10, -100, -1);
    Layout->AddItem(3, "below zero", "", kMin, -1, 3);
    Layout->AddItem(1, "far", "", 1000000, 1, -1);
    Layout->AddItem(1, "plain", "", 0, 1, -1);
    Layout->AddItem(200, "no such face", "", 2, 0, -1);
    Layout->Arrange();
    const TGrabbedImage shown = Grab();
    const TRect area = Layout->DiskAreaRect();
    for (const TQnDiskLayoutItem& item : Layout->GetItems()) {
        SCOPED_TRACE(item.Caption);
        EXPECT_GE(item.ItemRect.Left, area.Left);
        EXPECT_LE(item.ItemRect.Left, area.Right);
        EXPECT_GE(item.ItemRect.Right, item.ItemRect.Left + 4);
        EXPECT_LE(item.ItemRect.Right, area.Right + 4);
    }
    const auto& items = Layout->GetItems();
    ASSERT_EQ(items.size(), 7u);
    EXPECT_EQ(items[0].Caption, "below zero");
    EXPECT_EQ(items[0].ItemRect.Left, 100);
    EXPECT_EQ(items[6].Caption, "top");
    EXPECT_EQ(items[6].ItemRect.Left, 600);
    EXPECT_DOUBLE_EQ(items[6].RightFraction, static_cast<double>(kMax));
    // "plain" lies on the disk and fills the band.
    EXPECT_EQ(items[1].Caption, "plain");
    EXPECT_EQ(items[1].ItemRect.Left, 100);
    EXPECT_EQ(items[1].ItemRect.Right, 600);
    EXPECT_EQ(PixelOf(shown, 350, 50), Marker(2));
}

}  // namespace
