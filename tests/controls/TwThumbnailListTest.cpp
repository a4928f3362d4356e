// The thumbnail list's layout and behaviour on a form: the cell geometry for
// each option that moves a part, the hit test, the caption layout, the keys,
// the mouse, owner data and scrolling an item into view.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "../ui/UITestSupport.h"
#include "controls/TwThumbnailList.h"
#include "platform/Exceptions.h"
#include "ui/Grab.h"
#include "ui/Input.h"
#include "ui/WideText.h"

namespace {

// Item pointers: addresses in a table, never dereferenced by the control.
std::vector<int> GItems(100000);
void* ItemAt(int I) { return &GItems[static_cast<size_t>(I)]; }

class ThumbsList : public ::testing::Test {
protected:
    void SetUp() override {
        SetFontMetricsService(std::make_shared<TFixedFontMetrics>(6, 13));
        Form = std::make_unique<TForm>(nullptr);
        Form->SetBounds(0, 0, 900, 1600);
    }
    void TearDown() override {
        Form.reset();
        SetFontMetricsService(nullptr);
    }
    // A list of Count items with the captions of Captions (the last one
    // repeated), Width x Height, without a frame.
    TTwThumbsListView* MakeList(int32_t Width, int32_t Height, int32_t Count, uint32_t Options,
                                std::vector<std::u16string> Captions = {u"abc"}) {
        auto* lv = new TTwThumbsListView(Form.get());
        lv->SetParent(Form.get());
        lv->SetBorderStyle(bsNone);
        lv->SetBounds(0, 0, Width, Height);
        lv->SetOptions(Options);
        FCaptions = std::move(Captions);
        lv->OnGetItemCaption = [this](TComponent*, int32_t Index, void*, std::u16string& Text) {
            Text = FCaptions[std::min<size_t>(static_cast<size_t>(Index), FCaptions.size() - 1)];
        };
        lv->BeginUpdate();
        for (int i = 0; i < Count; ++i) lv->AddItem(ItemAt(i));
        lv->EndUpdate();
        Form->Show();
        qntest::Settle();
        return lv;
    }
    std::unique_ptr<TForm> Form;
    std::vector<std::u16string> FCaptions;
};

std::string Str(const TRect& R) {
    return "{" + std::to_string(R.Left) + "," + std::to_string(R.Top) + "," + std::to_string(R.Right) + "," +
           std::to_string(R.Bottom) + "}";
}

constexpr uint32_t KDefault = tlvoCheckboxes | tlvoTextHCenter;
const std::u16string KAlphabet = u"abcdefghijklmnopqrstuvwxyz";

// Worked by hand with W = H = 128, SpacingText 2, SpacingIconText 2,
// SpacingBorder 2, SpacingHorz 10, SpacingVert 8, L = 13 (the fixed font's
// line height) and check boxes of 13 x 13:
//   ItemWidth = 128 + 4 = 132; ItemHeight = 128 + 2 + 4 + 13 * lines
//   (160 for 2 lines, 147 for 1, 342 for 16); columns = (500 + 10 - 4) div
//   142 = 3; item 1 is row 0 column 1 (left 144), item 7 row 2 column 1.
//   Box (part 0): left .. left + 132, top .. top + 128 (+ 2 + 4 + 13 * lines with
//   the caption on the background). Caption (part 1): top + 132 .. + TotalHeight + 2;
//   "abc" is 18 wide: width 22 centred in 132, left + 55; item 7's alphabet
//   (156 > 128) cuts after 21 characters (126) into two lines, 130 wide
//   centred at left + 1, 26 high. Check box (part 2): left + 2 (right: left + 132 - 15),
//   bottom of the box - 15 (top: top + 2). On the background the caption is
//   one line in left + 2 .. left + 130, from the box's right + 2 = left + 17.
TEST_F(ThumbsList, GeometryOfEachLayout) {
    ASSERT_EQ(FontMetrics().LineHeight(TFont{}), 13);
    struct TRow {
        const char* Name;
        uint32_t Options;
        int32_t Lines, Height, VertPos;
        int32_t ItemHeight;
        // Parts 0, 1, 2, 3 of items 0, 1, 7.
        TRect Parts[3][4];
    } const rows[] = {
        {"default", KDefault, 2, 700, 0, 160,
         {{{2, 2, 134, 130}, {57, 134, 79, 149}, {4, 115, 17, 128}, {2, 2, 134, 149}},
          {{144, 2, 276, 130}, {199, 134, 221, 149}, {146, 115, 159, 128}, {144, 2, 276, 149}},
          {{144, 338, 276, 466}, {145, 470, 275, 498}, {146, 451, 159, 464}, {144, 338, 276, 498}}}},
        {"check box at the top", KDefault | tlvoCheckboxAtTop, 2, 700, 0, 160,
         {{{2, 2, 134, 130}, {57, 134, 79, 149}, {4, 4, 17, 17}, {2, 2, 134, 149}},
          {{144, 2, 276, 130}, {199, 134, 221, 149}, {146, 4, 159, 17}, {144, 2, 276, 149}},
          {{144, 338, 276, 466}, {145, 470, 275, 498}, {146, 340, 159, 353}, {144, 338, 276, 498}}}},
        {"check box at the right", KDefault | tlvoCheckboxAtRight, 2, 700, 0, 160,
         {{{2, 2, 134, 130}, {57, 134, 79, 149}, {119, 115, 132, 128}, {2, 2, 134, 149}},
          {{144, 2, 276, 130}, {199, 134, 221, 149}, {261, 115, 274, 128}, {144, 2, 276, 149}},
          {{144, 338, 276, 466}, {145, 470, 275, 498}, {261, 451, 274, 464}, {144, 338, 276, 498}}}},
        {"caption on the background", KDefault | tlvoTextOnItemBackground, 2, 700, 0, 160,
         {{{2, 2, 134, 162}, {19, 134, 132, 149}, {4, 147, 17, 160}, {2, 2, 134, 162}},
          {{144, 2, 276, 162}, {161, 134, 274, 149}, {146, 147, 159, 160}, {144, 2, 276, 162}},
          {{144, 338, 276, 498}, {161, 470, 274, 485}, {146, 483, 159, 496}, {144, 338, 276, 498}}}},
        // Rows 155 apart: item 7's top is 2 * 155 + 2.
        {"one caption line", KDefault, 1, 700, 0, 147,
         {{{2, 2, 134, 130}, {57, 134, 79, 149}, {4, 115, 17, 128}, {2, 2, 134, 149}},
          {{144, 2, 276, 130}, {199, 134, 221, 149}, {146, 115, 159, 128}, {144, 2, 276, 149}},
          {{144, 312, 276, 440}, {145, 444, 275, 472}, {146, 425, 159, 438}, {144, 312, 276, 472}}}},
        // Rows 350 apart: item 7's top is 702.
        {"sixteen caption lines", KDefault, 16, 1500, 0, 342,
         {{{2, 2, 134, 130}, {57, 134, 79, 149}, {4, 115, 17, 128}, {2, 2, 134, 149}},
          {{144, 2, 276, 130}, {199, 134, 221, 149}, {146, 115, 159, 128}, {144, 2, 276, 149}},
          {{144, 702, 276, 830}, {145, 834, 275, 862}, {146, 815, 159, 828}, {144, 702, 276, 862}}}},
        // Scrolled down by 100: every top 100 higher (the bar leaves 3 columns).
        {"scrolled by 100", KDefault, 2, 300, 100, 160,
         {{{2, -98, 134, 30}, {57, 34, 79, 49}, {4, 15, 17, 28}, {2, -98, 134, 49}},
          {{144, -98, 276, 30}, {199, 34, 221, 49}, {146, 15, 159, 28}, {144, -98, 276, 49}},
          {{144, 238, 276, 366}, {145, 370, 275, 398}, {146, 351, 159, 364}, {144, 238, 276, 398}}}},
    };
    std::vector<std::u16string> captions(10, u"abc");
    captions[7] = KAlphabet;
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        TTwThumbsListView* lv = MakeList(500, row.Height, 10, row.Options, captions);
        lv->SetTextLinesCount(row.Lines);
        lv->VertScrollBar.SetPosition(row.VertPos);
        ASSERT_EQ(lv->VertScrollBar.GetPosition(), row.VertPos);
        EXPECT_EQ(lv->ItemWidth(), 132);
        EXPECT_EQ(lv->ItemHeight(), row.ItemHeight);
        EXPECT_EQ(lv->ColumnsCount(), 3);
        const int items[] = {0, 1, 7};
        for (int i = 0; i < 3; ++i)
            for (int part = 0; part < 4; ++part)
                EXPECT_EQ(Str(lv->GetItemRect(items[i], part)), Str(row.Parts[i][part]))
                    << "item " << items[i] << " part " << part;
        EXPECT_EQ(Str(lv->GetItemRect(10, 0)), Str({}));
        delete lv;
    }
}

TEST_F(ThumbsList, HitTestOverTheLayouts) {
    struct TRow {
        const char* Name;
        uint32_t Options;
        int32_t VertPos;
        int32_t X, Y;
        int32_t Index, Part;
    } const rows[] = {
        {"image box", KDefault, 0, 60, 50, 0, 0},
        {"caption", KDefault, 0, 60, 140, 0, 1},
        {"check box", KDefault, 0, 10, 120, 0, 2},
        {"check box off", tlvoTextHCenter, 0, 10, 120, 0, 0},
        {"left and top edges are inside", KDefault, 0, 2, 2, 0, 0},
        {"left edge of item 1", KDefault, 0, 144, 2, 1, 0},
        {"check box's top-left corner", KDefault, 0, 4, 115, 0, 2},
        {"check box's right edge is outside it", KDefault, 0, 17, 120, 0, 0},
        {"right edge is outside", KDefault, 0, 134, 50, -1, 4},
        {"bottom edge is outside", KDefault, 0, 60, 149, -1, 4},
        {"between box and caption", KDefault, 0, 60, 131, 0, 3},
        {"beside the narrow caption", KDefault, 0, 20, 140, 0, 3},
        {"gap between two cells", KDefault, 0, 138, 50, -1, 4},
        {"gap between two rows", KDefault, 0, 60, 165, -1, 4},
        {"below the last item", KDefault, 0, 60, 690, -1, 4},
        {"last row past its last item", KDefault, 0, 300, 520, -1, 4},
        {"check box at the right", KDefault | tlvoCheckboxAtRight, 0, 125, 120, 0, 2},
        {"box over the caption", KDefault | tlvoTextOnItemBackground, 0, 60, 140, 0, 0},
        {"scrolled: box", KDefault, 100, 60, 0, 0, 0},
        {"scrolled: caption", KDefault, 100, 60, 40, 0, 1},
        {"scrolled: item 7", KDefault, 100, 200, 300, 7, 0},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        TTwThumbsListView* lv = MakeList(500, row.VertPos ? 300 : 700, 10, row.Options);
        lv->VertScrollBar.SetPosition(row.VertPos);
        const TThumbsHitInfo hit = lv->GetHitInfo(row.X, row.Y);
        EXPECT_EQ(hit.Index, row.Index);
        EXPECT_EQ(hit.Part, row.Part);
        delete lv;
    }
}

TEST_F(ThumbsList, CaptionLayout) {
    // 64 characters with blanks: three cells of 128 pixels; 21 fit the text
    // width of 128.
    std::u16string longCaption;
    while (longCaption.size() < 64) longCaption += u"word ";
    longCaption.resize(64);
    TTwThumbsListView* lv = MakeList(500, 700, 3, KDefault, {longCaption, u"one\r\ntwo\nthree\rfour"});
    TTextPaintInfo info(lv);

    info.Prepare(0, false, true);
    ASSERT_EQ(info.Lines.size(), 2u);
    EXPECT_EQ(info.Lines[0], longCaption.substr(0, 21));
    EXPECT_EQ(info.Lines[1], longCaption.substr(21));
    EXPECT_EQ(info.TotalHeight, 26);
    EXPECT_EQ(info.MaxWidth, 6 * 43);  // the rest is one long line

    info.Prepare(0, true, true);
    ASSERT_GE(info.Lines.size(), 3u);
    std::u16string joined;
    for (size_t i = 0; i < info.Lines.size(); ++i) {
        if (i + 1 < info.Lines.size()) EXPECT_EQ(info.Lines[i].size(), 21u) << i;  // cut between characters
        joined += info.Lines[i];
    }
    EXPECT_EQ(joined, longCaption);
    EXPECT_EQ(info.TotalHeight, 13 * static_cast<int32_t>(info.Lines.size()));

    info.Prepare(1, false, true);
    EXPECT_EQ(info.Lines, (std::vector<std::u16string>{u"one", u"two\r\nthree\r\nfour"}));
    info.Reset();  // the layout is cached by index, focus and text only
    info.Prepare(1, false, false);  // not wrapped: every line as it is
    EXPECT_EQ(info.Lines, (std::vector<std::u16string>{u"one", u"two", u"three", u"four"}));

    // A caption of any length: every character kept, in lines that fit.
    FCaptions = {std::u16string(100000, u'm')};
    info.Prepare(2, true, true);
    EXPECT_EQ(info.Lines.size(), (100000u + 20) / 21);
    size_t kept = 0;
    for (const std::u16string& line : info.Lines) kept += line.size();
    EXPECT_EQ(kept, 100000u);

    // An empty caption is one empty line of the line height.
    FCaptions = {u""};
    info.Prepare(2, false, true);
    EXPECT_EQ(info.Lines.size(), 1u);
    EXPECT_EQ(info.TotalHeight, 13);
    info.Reset();
    EXPECT_EQ(info.ItemIndex, -1);
}

// Measures nothing: the wide call fails and the narrow one answers nothing.
class TFailingMetrics : public TFontMetricsService {
public:
    int32_t TextWidth(const TFont&, const std::string&) override { return -1; }
    int32_t LineHeight(const TFont&) override { return -1; }
    int32_t Ascent(const TFont&) override { return -1; }
};

TEST_F(ThumbsList, UnmeasurableFontsStillLayOut) {
    TTwThumbsListView* lv = MakeList(500, 700, 2, KDefault, {u"a long caption that would need cutting"});
    SetFontMetricsService(std::make_shared<TFailingMetrics>());
    TFont font = lv->GetFont();
    font.Height = -20;
    lv->SetFont(font);
    EXPECT_EQ(lv->GetLineHeight(), 22);  // |font height| + 2
    EXPECT_EQ(lv->ItemHeight(), 128 + 2 + 4 + 2 * 22);
    TTextPaintInfo info(lv);
    info.Prepare(0, true, true);
    ASSERT_EQ(info.Lines.size(), 1u);  // every width measures 0 and fits
    EXPECT_EQ(info.TotalHeight, 22);   // a line still takes the line height
    SetFontMetricsService(std::make_shared<TFixedFontMetrics>(6, 13));
    lv->SetFont(TFont{});
    EXPECT_EQ(lv->GetLineHeight(), 13);
}

TEST_F(ThumbsList, SettersKeepTheirRangesAndLayOutAgain) {
    TTwThumbsListView* lv = MakeList(500, 700, 10, KDefault);
    EXPECT_THROW(lv->SetTextLinesCount(0), ERangeError);
    EXPECT_THROW(lv->SetTextLinesCount(17), ERangeError);
    EXPECT_THROW(lv->SetSpacingHorz(128), ERangeError);
    EXPECT_THROW(lv->SetSpacingText(-1), ERangeError);
    EXPECT_THROW(lv->GetThumbnailSize()->SetMaxWidth(15), ERangeError);
    EXPECT_EQ(lv->GetTextLinesCount(), 2);
    EXPECT_EQ(lv->GetSpacingHorz(), 10);
    EXPECT_EQ(lv->GetThumbnailSize()->GetMaxWidth(), 128);

    // A new size lays out again: 16 x 16 pictures, cells of 20 x 48.
    lv->GetThumbnailSize()->SetMaxWidth(16);
    lv->GetThumbnailSize()->SetMaxHeight(16);
    EXPECT_EQ(lv->ItemWidth(), 20);
    EXPECT_EQ(lv->ItemHeight(), 16 + 2 + 4 + 26);
    EXPECT_EQ(lv->ColumnsCount(), (500 + 10 - 4) / 30);
    EXPECT_EQ(Str(lv->GetItemRect(1, 0)), Str({32, 2, 52, 18}));
    lv->SetSpacingVert(0);
    EXPECT_EQ(lv->VertScrollBar.GetRange(), 48 + 4);  // one row of ten

    // The frame: a sunken edge of two pixels a side, or none.
    EXPECT_EQ(lv->GetClientWidth(), 500);
    lv->SetBorderStyle(bsSingle);
    EXPECT_EQ(lv->GetClientWidth(), 496);
    EXPECT_EQ(lv->GetClientHeight(), 696);
}

TEST_F(ThumbsList, KeysMoveFocusAndSelection) {
    // 600 wide: 4 columns, rows of 4, 4 and 2; 400 high: a page of 2 rows.
    struct TRow {
        int32_t From;
        uint16_t Key;
        int32_t To;
    } const rows[] = {
        {5, VK_DOWN, 9},   {6, VK_DOWN, 9},  {8, VK_DOWN, 8},  {9, VK_DOWN, 9},    {-1, VK_DOWN, 0},
        {1, VK_NEXT, 9},   {4, VK_NEXT, 8},  {5, VK_NEXT, 9},  {6, VK_NEXT, 9},    {2, VK_PRIOR, 2},
        {9, VK_PRIOR, 1},  {7, VK_HOME, 0},  {2, VK_END, 9},   {0, VK_LEFT, 0},    {5, VK_LEFT, 4},
        {2, VK_UP, 2},     {6, VK_UP, 2},    {9, VK_RIGHT, 9}, {3, VK_RIGHT, 4},
    };
    TTwThumbsListView* lv = MakeList(600, 400, 10, KDefault);
    ASSERT_EQ(lv->ColumnsCount(), 4);
    ASSERT_EQ(lv->GetClientHeight() / (lv->ItemHeight() + 8), 2);
    lv->SetFocus();
    for (const TRow& row : rows) {
        SCOPED_TRACE(std::to_string(row.From) + " key " + std::to_string(row.Key));
        lv->SetFocusedIndex(row.From);
        lv->SetSelectedIndex(row.From);
        ASSERT_EQ(lv->GetFocusedIndex(), row.From);
        PressKey(lv, row.Key);
        EXPECT_EQ(lv->GetFocusedIndex(), row.To);
        EXPECT_EQ(lv->GetSelectedIndex(), row.To);
    }
    // Space checks the focused item; the control keeps arrows and characters.
    std::vector<int32_t> checked;
    lv->OnItemChecked = [&](TComponent*, int32_t Index, void* Item) {
        EXPECT_EQ(Item, ItemAt(Index));
        checked.push_back(Index);
    };
    lv->SetFocusedIndex(3);
    PressKey(lv, VK_SPACE);
    EXPECT_EQ(checked, (std::vector<int32_t>{3}));
    EXPECT_EQ(lv->Perform(WM_GETDLGCODE, 0, 0), static_cast<LRESULT>(DLGC_WANTARROWS | DLGC_WANTCHARS));
}

TEST_F(ThumbsList, FocusAndSelectionEvents) {
    TTwThumbsListView* lv = MakeList(500, 700, 4, KDefault);
    std::vector<std::string> log;
    auto record = [&](const char* What) {
        return [&log, What](TComponent*, int32_t Index, void* Item) {
            EXPECT_EQ(Item, ItemAt(Index));
            log.push_back(std::string(What) + std::to_string(Index));
        };
    };
    lv->OnBeforeDefocused = record("-f");
    lv->OnAfterFocused = record("+f");
    lv->OnBeforeDeselected = record("-s");
    lv->OnAfterSelected = record("+s");
    lv->OnFreeItem = record("free");
    lv->SetFocusedIndex(1);
    lv->SetFocusedIndex(1);   // the same: nothing
    lv->SetFocusedIndex(4);   // the count: ignored
    lv->SetFocusedIndex(-2);  // below -1: ignored
    lv->SetSelectedIndex(2);
    lv->SetFocusedIndex(3);
    lv->Clear();
    EXPECT_EQ(log, (std::vector<std::string>{"+f1", "+s2", "-f1", "+f3", "-s2", "-f3", "free0", "free1", "free2",
                                             "free3"}));
    EXPECT_EQ(lv->GetItemsCount(), 0);
    EXPECT_EQ(lv->GetFocusedIndex(), -1);
    EXPECT_EQ(lv->GetSelectedIndex(), -1);
}

TEST_F(ThumbsList, MouseClicksDoubleClicksAndTheWheel) {
    TTwThumbsListView* lv = MakeList(500, 700, 10, KDefault);
    int checks = 0;
    lv->OnItemChecked = [&](TComponent*, int32_t Index, void*) {
        EXPECT_EQ(Index, 1);
        ++checks;
    };
    // A click on item 4's box selects, focuses and takes the keyboard focus.
    ClickControl(lv, 160 + 0, 170 + 40);
    EXPECT_TRUE(lv->Focused());
    EXPECT_EQ(lv->GetSelectedIndex(), 4);
    EXPECT_EQ(lv->GetFocusedIndex(), 4);
    // Between box and caption: the selection goes, the focus stays.
    ClickControl(lv, 200, 170 + 129);
    EXPECT_EQ(lv->GetSelectedIndex(), -1);
    EXPECT_EQ(lv->GetFocusedIndex(), 4);
    // Item 1's check box: once for a click, twice for a double click.
    ClickControl(lv, 150, 120);
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(lv->GetFocusedIndex(), 1);
    EXPECT_EQ(lv->GetSelectedIndex(), 1);
    checks = 0;
    Mouse()->MoveTo(lv, 150, 120);
    Mouse()->DoubleClick();
    EXPECT_EQ(checks, 2);

    // The wheel: 32 pixels a notch; at the top it passes on.
    delete lv;
    lv = MakeList(500, 300, 10, KDefault);
    int passedOn = 0;
    lv->OnMouseWheel = [&](TComponent*, uint32_t, int32_t, TPoint, bool&) { ++passedOn; };
    WheelControl(lv, 100, 100, -WHEEL_DELTA);
    EXPECT_EQ(lv->VertScrollBar.GetPosition(), 32);
    EXPECT_EQ(passedOn, 0);
    WheelControl(lv, 100, 100, WHEEL_DELTA);
    EXPECT_EQ(lv->VertScrollBar.GetPosition(), 0);
    EXPECT_EQ(passedOn, 0);
    WheelControl(lv, 100, 100, WHEEL_DELTA);
    EXPECT_EQ(lv->VertScrollBar.GetPosition(), 0);
    EXPECT_EQ(passedOn, 1);
}

TEST_F(ThumbsList, OwnerDataAsksOnlyForTheVisibleCells) {
    TTwThumbsListView* lv = MakeList(500, 400, 100000, KDefault);
    std::set<int32_t> asked;
    lv->OnGetItemCaption = [&](TComponent*, int32_t Index, void* Item, std::u16string& Text) {
        EXPECT_EQ(Item, ItemAt(Index));
        asked.insert(Index);
        Text = u"x";
    };
    lv->VertScrollBar.SetPosition(168 * 1000 + 50);
    ASSERT_EQ(lv->VertScrollBar.GetPosition(), 168 * 1000 + 50);
    qntest::Settle();
    asked.clear();
    const TGrabbedImage picture = GrabControl(lv);
    ASSERT_GT(picture.Width, 0);
    const int32_t first = lv->FirstVisibleIndex(), last = lv->LastVisibleIndex();
    EXPECT_LT(last - first, 20);
    ASSERT_FALSE(asked.empty());
    EXPECT_GE(*asked.begin(), first);
    EXPECT_LE(*asked.rbegin(), last);
    EXPECT_LE(*asked.begin(), 3000);  // row 1000 shows
    EXPECT_GE(*asked.rbegin(), 3002);

    std::vector<int> freed(100000, 0);
    lv->OnFreeItem = [&](TComponent*, int32_t Index, void*) { ++freed[static_cast<size_t>(Index)]; };
    lv->Clear();
    EXPECT_TRUE(std::all_of(freed.begin(), freed.end(), [](int n) { return n == 1; }));
    EXPECT_EQ(lv->VertScrollBar.GetPosition(), 0);
}

// The last visible index is the last cell that meets the client area, at
// the top, between rows and with a partly shown row at the bottom.
TEST_F(ThumbsList, LastVisibleIndexIsTheLastCellInView) {
    TTwThumbsListView* lv = MakeList(500, 300, 100, KDefault);
    const int32_t height = lv->GetClientHeight();
    for (int32_t position : {0, 50, 168, 1000}) {
        SCOPED_TRACE(position);
        lv->VertScrollBar.SetPosition(position);
        ASSERT_EQ(lv->VertScrollBar.GetPosition(), position);
        const int32_t last = lv->LastVisibleIndex();
        ASSERT_GE(last, 0);
        ASSERT_LT(last + 1, lv->GetItemsCount());
        EXPECT_LT(lv->GetItemRect(last, KThumbPartCell).Top, height);
        EXPECT_GE(lv->GetItemRect(last + 1, KThumbPartCell).Top, height);
    }
    delete lv;
    // A list shorter than the client: its last item.
    lv = MakeList(500, 700, 4, KDefault);
    EXPECT_EQ(lv->LastVisibleIndex(), 3);
}

TEST_F(ThumbsList, ScrollIntoViewMovesByTheOverhangAndTheMargin) {
    TTwThumbsListView* lv = MakeList(500, 300, 10, KDefault);
    ASSERT_EQ(lv->GetClientHeight(), 300);
    // Item 7's cell ends at 338 + 147 = 485: 185 below the client, 2 more margin.
    ASSERT_EQ(lv->GetItemRect(7, 3).Bottom, 485);
    lv->ScrollIntoView(7);
    EXPECT_EQ(lv->VertScrollBar.GetPosition(), 187);
    lv->ScrollIntoView(0);  // above: its top and the margin
    EXPECT_EQ(lv->VertScrollBar.GetPosition(), 0);

    // A smaller window keeps the focused item in view.
    lv->SetFocusedIndex(4);
    lv->SetHeight(200);
    EXPECT_EQ(lv->VertScrollBar.GetPosition(), 170 + 147 + 2 - 200);
    delete lv;

    // A cell wider than the client: its left edge shows, wherever it starts.
    lv = MakeList(100, 300, 2, KDefault);
    ASSERT_LT(lv->GetClientWidth(), lv->ItemWidth());
    lv->ScrollIntoView(0);
    EXPECT_EQ(lv->HorzScrollBar.GetPosition(), 0);
    lv->HorzScrollBar.SetPosition(30);
    ASSERT_EQ(lv->HorzScrollBar.GetPosition(), 30);
    lv->ScrollIntoView(1);
    EXPECT_EQ(lv->HorzScrollBar.GetPosition(), 0);
}

}  // namespace
