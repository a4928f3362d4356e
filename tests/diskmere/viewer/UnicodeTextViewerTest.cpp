// The text view: rows drawn from a line format in fixed cells, the bars and
// their factors past 65,000 lines, moving by keys, wheel and bars, Browse's
// refusals, the font's cell, and the picture of a real window.
#include "diskmere/viewer/UnicodeTextViewer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>

#include "modulecommon/QnModulesCommon.h"
#include "platform/CodePages.h"
#include "SparseFile.h"
#include "support/TestSupport.h"
#include "ui/Forms.h"
#include "ui/Grab.h"
#include "ui/Graphics.h"
#include "ui/Input.h"
#include "ui/UITestSupport.h"
#include "ui/WindowApi.h"

namespace {

// Two fixed fonts: the view's own ("Courier New", 8 x 13) and a second one
// whose cell is (2 x 6 + 9) div 3 = 7 wide and 15 + 2 = 17 high.
class TTwoFixedFonts : public TFontMetricsService {
public:
    bool Second(const TFont& Font) const { return Font.Name == "Second"; }
    int32_t TextWidth(const TFont& Font, const std::string& Text) override {
        return static_cast<int32_t>(Utf8ToUtf16(Text).size()) * (Second(Font) ? 7 : 8);
    }
    int32_t LineHeight(const TFont& Font) override { return Second(Font) ? 15 : 13; }
    int32_t Ascent(const TFont& Font) override { return Second(Font) ? 12 : 10; }
    int32_t AveCharWidth(const TFont& Font) override { return Second(Font) ? 6 : 8; }
    int32_t MaxCharWidth(const TFont& Font) override { return Second(Font) ? 9 : 8; }
    int32_t ExternalLeading(const TFont& Font) override { return Second(Font) ? 2 : 0; }
};

// Forwards to a stream and counts the reads that reach it.
class TReadCounter : public TStream64 {
public:
    explicit TReadCounter(TStream64& Inner) : FInner(Inner) {}
    int64_t Read64(void* Buffer, int64_t Count) override {
        const int64_t got = FInner.Read64(Buffer, Count);
        ++Reads;
        Bytes += std::max<int64_t>(got, 0);
        return got;
    }
    int64_t Write64(const void*, int64_t) override { return 0; }
    int64_t Seek64(int64_t Offset, uint16_t Origin) override { return FInner.Seek64(Offset, Origin); }
    void Reset() { Reads = Bytes = 0; }
    int64_t Reads = 0, Bytes = 0;

private:
    TStream64& FInner;
};

struct TProgress {
    int64_t Position, Max;
    bool operator==(const TProgress&) const = default;
};

// The text drawn in each row (by its top), the characters put together,
// with the check that each one sits in its own cell.
std::map<int32_t, std::string> Rows(const TTextRecorder& Recorder, int32_t CellWidth) {
    std::map<int32_t, std::string> rows;
    for (const TTextCall& call : Recorder.Calls) {
        std::string& row = rows[call.Rect.Top];
        EXPECT_EQ(call.Rect.Left, static_cast<int32_t>(Utf8ToUtf16(row).size()) * CellWidth) << row;
        row += call.Text;
    }
    return rows;
}

std::string Shown(const WideString& Line, size_t From, size_t Count) {
    WideString part = Line.substr(std::min(From, Line.size()), Count);
    for (char16_t& c : part)
        if (c < 32) c = u' ';
    return Utf16ToUtf8(part);
}

struct UnicodeTextViewerTest : ::testing::Test {
    void SetUp() override {
        SetFontMetricsService(std::make_shared<TTwoFixedFonts>());
        RegisterViewerFormats();
        form = std::make_unique<TForm>(nullptr);
        form->SetBounds(10, 10, 320, 260);
        view = new TUnicodeTextViewer(form.get());
        view->SetParent(form.get());
        view->OnVScroll = [this](TComponent*, int64_t Line) { fired.push_back(Line); };
        form->Show();
        qntest::Settle();
    }
    void TearDown() override {
        SetTextRecorder(nullptr);
        form.reset();
        SetFontMetricsService(nullptr);
    }
    void Show(TStream* Stream, int32_t Format = 0, int32_t CodePage = 1252) {
        view->Browse(Stream, Format, [this](void*, bool&, int64_t Pos, int64_t Max) { progress.push_back({Pos, Max}); },
                     CodePage);
        fired.clear();
        progress.clear();
    }
    // The text of every row that a paint of the whole view draws.
    std::map<int32_t, std::string> PaintedRows() {
        auto recorder = std::make_shared<TTextRecorder>();
        SetTextRecorder(recorder);
        GrabControl(view);
        SetTextRecorder(nullptr);
        return Rows(*recorder, view->GetCharWidth());
    }
    SCROLLINFO Bar(int32_t Which) {
        SCROLLINFO info;
        info.fMask = SIF_ALL;
        EXPECT_TRUE(GetScrollInfo(view->GetHandle(), Which, info));
        return info;
    }
    void VScroll(uint16_t Code, uint16_t Pos = 0) { view->Perform(WM_VSCROLL, MAKEWPARAM(Code, Pos), 0); }

    std::unique_ptr<TForm> form;
    TUnicodeTextViewer* view = nullptr;
    std::vector<int64_t> fired;
    std::vector<TProgress> progress;
};

// 200 x 150 with a two-pixel sunken edge and both bars (17 pixels): a
// client area of 179 x 129, 22 columns and 9 whole lines of 8 x 13.
TEST_F(UnicodeTextViewerTest, DefaultsAndTheClientAreaOfTheFixedFont) {
    EXPECT_EQ(view->GetWidth(), 200);
    EXPECT_EQ(view->GetHeight(), 150);
    EXPECT_TRUE(view->TabStop);
    EXPECT_EQ(view->Cursor, crArrow);
    EXPECT_EQ(view->GetColor(), clWindow);
    EXPECT_EQ(view->GetFont().Name, "Courier New");
    EXPECT_EQ(view->GetFont().GetSize(), 10);
    EXPECT_FALSE(view->GetParentFont());
    EXPECT_EQ(view->GetScrollBars(), ssBoth);
    EXPECT_EQ(view->GetBorderStyle(), bsSingle);
    EXPECT_EQ(view->GetClientWidth(), 179);
    EXPECT_EQ(view->GetClientHeight(), 129);
    EXPECT_EQ(view->GetCharWidth(), 8);
    EXPECT_EQ(view->GetCharHeight(), 13);
    EXPECT_EQ(view->VisibleLines(), 9);
    EXPECT_EQ(view->VisibleColumns(), 22);
    EXPECT_EQ(view->Perform(WM_GETDLGCODE, 0, 0), LRESULT(DLGC_WANTARROWS | DLGC_WANTCHARS));
    // Without a border or bars the client is the whole control.
    view->SetBorderStyle(bsNone);
    view->SetScrollBars(ssNone);
    EXPECT_EQ(view->GetClientWidth(), 200);
    EXPECT_EQ(view->GetClientHeight(), 150);
    view->SetScrollBars(ssVertical);
    EXPECT_EQ(view->GetClientWidth(), 200 - 17);
    EXPECT_EQ(view->GetClientHeight(), 150);
}

TEST_F(UnicodeTextViewerTest, RowsAreTheFormatsLinesOneCharacterACellControlsAsBlanks) {
    std::vector<uint8_t> data(4096);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    TMemoryStream64 stream(data);
    Show(&stream);
    TMemoryStream64 same(data);
    THexFormat hex(&same, nullptr, 1252);
    ASSERT_EQ(view->GetLinesCount(), 256);

    auto rows = PaintedRows();
    // Rows 0 .. 9 show lines 0 .. 9 (the tenth in part); characters below
    // 32 (bytes 0x00 .. 0x1F decode to them) come out as blanks.
    ASSERT_GE(rows.size(), 10u);
    for (int32_t r = 0; r < 10; ++r) {
        ASSERT_TRUE(rows.count(r * 13)) << r;
        EXPECT_EQ(rows[r * 13], Shown(hex.GetLine(r), 0, rows[r * 13].size())) << r;
        EXPECT_GE(rows[r * 13].size(), 23u) << r;  // ceiling(179 / 8) columns
    }
    EXPECT_NE(Utf16ToUtf8(hex.GetLine(0)).find('\x07'), std::string::npos);  // the case of a blank is there

    // Ten columns to the right by the arrow key: each row starts at column 10.
    for (int i = 0; i < 10; ++i) PressKey(view, VK_RIGHT);
    EXPECT_EQ(view->GetLeftCharIndex(), 10);
    EXPECT_TRUE(fired.empty());  // only the first line reports
    rows = PaintedRows();
    for (int32_t r = 0; r < 10; ++r) EXPECT_EQ(rows[r * 13], Shown(hex.GetLine(r), 10, rows[r * 13].size())) << r;
    SCROLLINFO h = Bar(SB_HORZ);
    EXPECT_EQ(h.nMax, 4 + 67);
    EXPECT_EQ(h.nPos, 10);
    // The right end: the last columns fill the client, no further.
    view->Perform(WM_HSCROLL, MAKEWPARAM(SB_RIGHT, 0), 0);
    EXPECT_EQ(view->GetLeftCharIndex(), 4 + 67 - 22);
}

TEST_F(UnicodeTextViewerTest, ThePaintOfAClipDrawsItsRowsAndColumnsOnly) {
    std::vector<uint8_t> data(100 * 16, 'a');
    TMemoryStream64 stream(data);
    Show(&stream);
    view->SetTopLineIndex(5);
    view->SetLeftCharIndex(3);
    struct TCase {
        TRect Clip;
        int64_t First, Last;
        int32_t Column, Columns;
    } cases[] = {
        {{0, 0, 179, 129}, 5, 15, 3, 23},
        {{8, 13, 30, 40}, 6, 9, 4, 4},     // ceiling(40 / 13) = 4 rows down, ceiling(30 / 8) columns
        {{17, 26, 24, 39}, 7, 8, 5, 3},
    };
    for (const TCase& c : cases) {
        const TTextViewerCells cells = view->CellsOf(c.Clip);
        EXPECT_EQ(cells.FirstLine, c.First) << c.Clip.Top;
        EXPECT_EQ(cells.LastLine, c.Last) << c.Clip.Top;
        EXPECT_EQ(cells.FirstColumn, c.Column) << c.Clip.Left;
        EXPECT_EQ(cells.Columns, c.Columns) << c.Clip.Left;
    }
    // At the end the rows stop at the last line.
    view->SetTopLineIndex(1000);
    EXPECT_EQ(view->GetTopLineIndex(), 91);
    EXPECT_EQ(view->CellsOf({0, 0, 179, 129}).LastLine, 99);
}

TEST_F(UnicodeTextViewerTest, BarsUseTheRealCountBelow65000LinesAndAFactorFrom65000On) {
    struct TCase {
        int64_t Lines;
        int32_t Max;
        double Factor;
        uint32_t Page;
    } cases[] = {
        {3, 3, 1.0, 4},                                         // never more than the range
        {64999, 64999, 1.0, 10},
        {65000, 65000, 65001.0 / 65000.0, 10},
        {200000, 65000, 200001.0 / 65000.0, 3},                 // round(129 / (13 x 3.08)) = 3
    };
    for (const TCase& c : cases) {
        TMemoryStream64 stream(std::vector<uint8_t>(static_cast<size_t>(c.Lines) * 16, 0x41));
        Show(&stream);
        ASSERT_EQ(view->GetLinesCount(), c.Lines);
        const SCROLLINFO v = Bar(SB_VERT);
        EXPECT_EQ(v.nMin, 0) << c.Lines;
        EXPECT_EQ(v.nMax, c.Max) << c.Lines;
        EXPECT_DOUBLE_EQ(view->GetScrollFactorY(), c.Factor) << c.Lines;
        EXPECT_EQ(v.nPage, c.Page) << c.Lines;
        EXPECT_EQ(v.nPos, 0) << c.Lines;
        // The bar follows the first line by the factor.
        PressKey(view, VK_END);
        EXPECT_EQ(view->GetTopLineIndex(), std::max<int64_t>(0, c.Lines - 9)) << c.Lines;
        const int64_t pos = std::llround(view->GetTopLineIndex() / c.Factor);
        EXPECT_EQ(Bar(SB_VERT).nPos, std::clamp<int64_t>(pos, 0, std::max<int64_t>(0, c.Max - c.Page + 1))) << c.Lines;
    }
    // Everything visible: both bars stay, with nothing to scroll (disabled),
    // and keep their room.
    TMemoryStream64 small(std::vector<uint8_t>{'a', 'b', 'c'});
    Show(&small, 2);
    const SCROLLINFO v = Bar(SB_VERT), h = Bar(SB_HORZ);
    EXPECT_LE(v.nMax - v.nMin + 1, static_cast<int32_t>(v.nPage));
    EXPECT_LE(h.nMax - h.nMin + 1, static_cast<int32_t>(h.nPage)) << h.nMax << " " << h.nPage;
    EXPECT_EQ(view->GetClientWidth(), 179);
    EXPECT_EQ(view->GetClientHeight(), 129);
    EXPECT_GT(ScrollBarPartRect(view, SB_VERT, sbpLineDown).Width(), 0);
    EXPECT_GT(ScrollBarPartRect(view, SB_HORZ, sbpLineDown).Width(), 0);
}

TEST_F(UnicodeTextViewerTest, KeysWheelAndBarMoveTheFirstLineAndReportEachChange) {
    TMemoryStream64 stream(std::vector<uint8_t>(100 * 16, 0x41));
    Show(&stream);
    view->SetFocus();
    struct TStep {
        const char* What;
        std::function<void()> Act;
        int64_t Top;
    };
    const TPoint middle{50, 50};
    const std::vector<TStep> steps = {
        {"End", [&] { PressKey(view, VK_END); }, 91},  // line 99 in the ninth row
        {"End again", [&] { PressKey(view, VK_END); }, 91},
        {"Home", [&] { PressKey(view, VK_HOME); }, 0},
        {"Home again", [&] { PressKey(view, VK_HOME); }, 0},
        {"Page Down", [&] { PressKey(view, VK_NEXT); }, 9},
        {"Down", [&] { PressKey(view, VK_DOWN); }, 10},
        {"Up", [&] { PressKey(view, VK_UP); }, 9},
        {"Page Up", [&] { PressKey(view, VK_PRIOR); }, 0},
        {"Up at the top", [&] { PressKey(view, VK_UP); }, 0},
        {"wheel down", [&] { WheelControl(view, middle.X, middle.Y, -120); }, 3},
        {"wheel down with Ctrl", [&] { WheelControl(view, middle.X, middle.Y, -120, ssCtrl); }, 12},
        {"two notches up", [&] { WheelControl(view, middle.X, middle.Y, 240); }, 6},
        {"bar line down", [&] { VScroll(SB_LINEDOWN); }, 7},
        {"bar page down", [&] { VScroll(SB_PAGEDOWN); }, 16},
        {"bar bottom", [&] { VScroll(SB_BOTTOM); }, 91},
        {"bar top", [&] { VScroll(SB_TOP); }, 0},
        {"thumb track", [&] { VScroll(SB_THUMBTRACK, 40); }, 40},
        {"thumb let go", [&] { VScroll(SB_THUMBPOSITION, 60); }, 40},  // the track moved it already
    };
    int64_t before = view->GetTopLineIndex();
    for (const TStep& step : steps) {
        fired.clear();
        step.Act();
        EXPECT_EQ(view->GetTopLineIndex(), step.Top) << step.What;
        const std::vector<int64_t> expected = step.Top == before ? std::vector<int64_t>{} : std::vector<int64_t>{step.Top};
        EXPECT_EQ(fired, expected) << step.What;
        before = view->GetTopLineIndex();
    }

    // A click on the real bar's arrow: one line down.
    fired.clear();
    const TRect arrow = ScrollBarPartRect(view, SB_VERT, sbpLineDown);
    const TRect client = view->GetClientInWindow();
    Mouse()->MoveTo(view, (arrow.Left + arrow.Right) / 2 - client.Left, (arrow.Top + arrow.Bottom) / 2 - client.Top);
    Mouse()->Click();
    EXPECT_EQ(fired, std::vector<int64_t>{41});
    Mouse()->MoveTo({0, 0});

    // A click in the text focuses the view.
    form->SetActiveControl(nullptr);
    ClickControl(view, 40, 40);
    EXPECT_TRUE(view->Focused());

    // A larger view shows more lines: at the end the first line comes back
    // so that the last page stays full.
    PressKey(view, VK_END);
    view->SetHeight(150 + 5 * 13);
    EXPECT_EQ(view->VisibleLines(), 14);
    EXPECT_EQ(view->GetTopLineIndex(), 86);
    EXPECT_EQ(fired.back(), 86);
    EXPECT_EQ(Bar(SB_VERT).nPage, 15u);  // round(194 / 13)
}

TEST_F(UnicodeTextViewerTest, TwoGiBSparseFileEndsAtItsLastLineAndEveryPaintReadsOneBlockAtMost) {
    qntest::TempDir dir;
    const int64_t size = qntest::SparseFileSize;
    const std::string path = dir.File("sparse.bin");
    ASSERT_TRUE(qntest::WriteSparseFile(path));
    TFileStream64 file(path, 0);
    TReadCounter counted(file);
    Show(&counted);
    const int64_t lines = size / 16;
    ASSERT_EQ(view->GetLinesCount(), lines);
    const double factor = static_cast<double>(lines + 1) / 65000.0;
    EXPECT_DOUBLE_EQ(view->GetScrollFactorY(), factor);
    EXPECT_EQ(Bar(SB_VERT).nMax, 65000);
    EXPECT_EQ(Bar(SB_VERT).nPage, 1u);

    int64_t bytes = 0;
    // The paint that the move asked for, then the grab's.
    auto paint = [&] {
        counted.Reset();
        qntest::Settle();
        auto rows = PaintedRows();
        EXPECT_LE(counted.Reads, 1);
        EXPECT_LE(counted.Bytes, 65536);
        bytes += counted.Bytes;
        return rows;
    };
    auto rows = paint();
    EXPECT_EQ(rows[0].substr(0, 23), "00000000  53 54 41 52 5");

    PressKey(view, VK_END);
    EXPECT_EQ(view->GetTopLineIndex(), lines - 9);
    rows = paint();
    EXPECT_EQ(rows[8 * 13].substr(0, 22), "7FFFFFF0  30 31 32 33 ");
    EXPECT_EQ(rows.count(9 * 13), 0u);  // nothing below the last line

    VScroll(SB_THUMBTRACK, 32500);
    EXPECT_NEAR(static_cast<double>(view->GetTopLineIndex()), 32500 * factor, 0.5);
    rows = paint();
    char offset[16];
    snprintf(offset, sizeof offset, "%08llX", static_cast<unsigned long long>(view->GetTopLineIndex() * 16));
    EXPECT_EQ(rows[0].substr(0, 8), offset);

    VScroll(SB_THUMBTRACK, 65000);
    EXPECT_EQ(view->GetTopLineIndex(), lines - 9);
    paint();
    VScroll(SB_THUMBTRACK, 0);
    EXPECT_EQ(view->GetTopLineIndex(), 0);
    rows = paint();
    EXPECT_EQ(rows[0].substr(0, 8), "00000000");
    EXPECT_GT(bytes, 0);  // the pages far apart were read
}

TEST_F(UnicodeTextViewerTest, BrowseRefusalsShowNothingAndEndWithTheFinalProgressOnce) {
    TMemoryStream64 shown(std::vector<uint8_t>(320, 0x41));
    TMemoryStream64 empty;
    TMemoryStream64 big(std::vector<uint8_t>(2000001, 'a'));
    struct TCase {
        const char* What;
        TStream* Stream;
        int32_t Format, CodePage;
        bool Raises;
    } cases[] = {
        {"unknown code page", &shown, 0, 99999, false},
        {"empty stream", &empty, 0, 1252, false},
        {"no stream", nullptr, 0, 1252, false},
        {"Formatted Text over 2,000,000 bytes", &big, 2, 1252, true},
    };
    for (const TCase& c : cases) {
        Show(&shown);
        view->SetTopLineIndex(5);
        ASSERT_EQ(view->GetTopLineIndex(), 5) << c.What;
        fired.clear();
        auto browse = [&] {
            view->Browse(c.Stream, c.Format, [&](void*, bool&, int64_t Pos, int64_t Max) { progress.push_back({Pos, Max}); },
                         c.CodePage);
        };
        if (c.Raises) {
            try {
                browse();
                ADD_FAILURE() << c.What;
            } catch (const EFormatNonHardException& e) {
                EXPECT_STREQ(e.what(), "Can't view files bigger than 2 Mb.");
            }
        } else {
            EXPECT_NO_THROW(browse()) << c.What;
        }
        EXPECT_EQ(progress, std::vector<TProgress>{(TProgress{100, 100})}) << c.What;
        EXPECT_EQ(view->GetFormat(), nullptr) << c.What;
        EXPECT_EQ(view->GetLinesCount(), 0) << c.What;
        EXPECT_EQ(view->GetTopLineIndex(), 0) << c.What;
        EXPECT_EQ(fired.back(), 0) << c.What;
        EXPECT_EQ(Bar(SB_VERT).nMax, 0) << c.What;
        EXPECT_TRUE(PaintedRows().empty()) << c.What;
    }

    // An index outside the list is "Hex"; a negative code page is UTF-16.
    Show(&shown, 7, -5);
    EXPECT_NE(dynamic_cast<THexFormat*>(view->GetFormat()), nullptr);
    EXPECT_EQ(view->GetCodePage(), -1);
    EXPECT_EQ(view->GetFormat()->GetCodePage(), -1);
    EXPECT_EQ(view->GetLine(0).substr(54), WideString(8, u'\u4141'));
    // "Formatted Text" of a stream that fits reports its own progress, then 100 of 100.
    view->Browse(&shown, 2, [&](void*, bool&, int64_t Pos, int64_t Max) { progress.push_back({Pos, Max}); }, 1252);
    EXPECT_EQ(progress, (std::vector<TProgress>{{0, 320}, {320, 320}, {320, 320}, {100, 100}}));
    EXPECT_EQ(view->GetLinesCount(), 1);

    // No format registered: the final progress and nothing else.
    UnregisterTextFormats();
    progress.clear();
    view->Browse(&shown, 0, [&](void*, bool&, int64_t Pos, int64_t Max) { progress.push_back({Pos, Max}); }, 1252);
    RegisterViewerFormats();
    EXPECT_EQ(progress, std::vector<TProgress>{(TProgress{100, 100})});
    EXPECT_EQ(view->GetFormat(), nullptr);
}

TEST_F(UnicodeTextViewerTest, AFontChangeMeasuresTheCellAgainAndKeepsTheFirstLine) {
    TMemoryStream64 stream(std::vector<uint8_t>(100 * 16, 0x41));
    Show(&stream);
    view->SetTopLineIndex(20);
    fired.clear();
    TFont font = view->GetFont();
    font.Name = "Second";
    view->SetFont(font);
    EXPECT_EQ(view->GetCharWidth(), 7);
    EXPECT_EQ(view->GetCharHeight(), 17);
    EXPECT_EQ(view->GetTopLineIndex(), 20);
    EXPECT_TRUE(fired.empty());
    EXPECT_EQ(Bar(SB_VERT).nPage, 8u);   // round(129 / 17)
    EXPECT_EQ(Bar(SB_HORZ).nPage, 26u);  // round(179 / 7)
    const auto rows = PaintedRows();     // each character in a 7-pixel cell
    ASSERT_TRUE(rows.count(17));
    EXPECT_EQ(rows.at(17).substr(0, 7), "150  41");
    EXPECT_EQ(rows.rbegin()->first, 8 * 17);  // down to the first line + ceiling(129 / 17)
}

// A view's handler may free it while the bar's click is being handled.
TEST_F(UnicodeTextViewerTest, AHandlerMayFreeTheViewFromItsOwnBar) {
    TMemoryStream64 stream(std::vector<uint8_t>(100 * 16, 0x41));
    Show(&stream);
    const TRect arrow = ScrollBarPartRect(view, SB_VERT, sbpLineDown);
    const TRect client = view->GetClientInWindow();
    Mouse()->MoveTo(view, (arrow.Left + arrow.Right) / 2 - client.Left, (arrow.Top + arrow.Bottom) / 2 - client.Top);
    bool freed = false;
    view->OnVScroll = [&freed](TComponent* Sender, int64_t) {
        bool& done = freed;  // the handler goes with the view
        delete Sender;
        done = true;
    };
    Mouse()->Click();
    qntest::Settle();
    EXPECT_TRUE(freed);
    EXPECT_EQ(form->GetControlCount(), 0);
    Mouse()->MoveTo({0, 0});
}

}  // namespace

// The real window with the installed fonts: text in the cells of the first
// row, the window colour after the line and below the last line, the sunken
// edge and the bars.
TEST(UnicodeTextViewerWindow, PictureOfAHexViewOffscreen) {
    RegisterViewerFormats();
    TForm form(nullptr);
    form.SetBounds(10, 10, 640, 260);
    auto* view = new TUnicodeTextViewer(&form);
    view->SetParent(&form);
    view->SetBounds(0, 0, 620, 240);
    std::string text = "The quick brown fox jumps over the lazy dog.\r\n\x01\x02\x03 control bytes";
    TMemoryStream64 stream(std::vector<uint8_t>(text.begin(), text.end()));
    view->Browse(&stream, 0, nullptr, 1252);
    form.Show();
    qntest::Settle();
    ASSERT_EQ(view->GetLinesCount(), 4);
    const int32_t cw = view->GetCharWidth(), ch = view->GetCharHeight();
    EXPECT_GT(cw, 4);
    EXPECT_GT(ch, 8);
    if (const char* dir = std::getenv("QN_UI_GRABS")) GrabControlToPNG(view, std::string(dir) + "/textviewer.png");
    const TGrabbedImage image = GrabControl(view);
    const TRect client = view->GetClientInWindow();
    auto at = [&](int32_t Column, int32_t Row, int32_t DX, int32_t DY) {
        return image.Pixel(client.Left + Column * cw + DX, client.Top + Row * ch + DY) & 0xFFFFFF;
    };
    // Some pixel of the first row's "0" (column 0) is dark; the cells after
    // the longest line and the rows below the last one are white.
    bool dark = false;
    for (int32_t y = 0; y < ch; ++y)
        for (int32_t x = 0; x < cw; ++x) dark |= (at(0, 0, x, y) & 0xFF) < 0x80;
    EXPECT_TRUE(dark);
    const int32_t lineLength = 2 + 67;
    EXPECT_EQ(at(lineLength + 1, 0, cw / 2, ch / 2), 0xFFFFFFu);
    EXPECT_EQ(at(3, 5, cw / 2, ch / 2), 0xFFFFFFu);
    // The edge: the window's corner is the sunken edge's grey, not white.
    EXPECT_NE(image.Pixel(0, 0) & 0xFFFFFF, 0xFFFFFFu);
    // The vertical bar sits at the client's right.
    EXPECT_GT(ScrollBarPartRect(view, SB_VERT, sbpThumb).Width() + ScrollBarPartRect(view, SB_VERT, sbpLineUp).Width(), 0);
    EXPECT_NE(image.Pixel(client.Right + 8, client.Top + 30) & 0xFFFFFF, 0xFFFFFFu);

    // A long file at its end: the last line fills the last whole row and
    // the thumb sits at the bottom of its track.
    TMemoryStream64 many(std::vector<uint8_t>(1000 * 16, 'x'));
    view->Browse(&many, 0, nullptr, 1252);
    view->SetFocus();
    PressKey(view, VK_END);
    qntest::Settle();
    EXPECT_EQ(view->GetTopLineIndex() + view->VisibleLines(), 1000);
    if (const char* dir = std::getenv("QN_UI_GRABS")) GrabControlToPNG(view, std::string(dir) + "/textviewer-end.png");
    const TGrabbedImage end = GrabControl(view);
    const TRect thumb = ScrollBarPartRect(view, SB_VERT, sbpThumb);
    EXPECT_EQ(thumb.Bottom, ScrollBarPartRect(view, SB_VERT, sbpLineDown).Top);
    EXPECT_GT(thumb.Height(), 0);
    // The last whole row holds text; what is left below it is white.
    const int32_t lastRow = view->VisibleLines() - 1;
    bool inked = false;
    for (int32_t y = 0; y < ch; ++y)
        for (int32_t x = 0; x < cw; ++x)
            inked |= (end.Pixel(client.Left + x, client.Top + lastRow * ch + y) & 0xFF) < 0x80;
    EXPECT_TRUE(inked);
    const int32_t rest = client.Top + view->VisibleLines() * ch;
    if (rest < client.Bottom) EXPECT_EQ(end.Pixel(client.Left + cw * 3, client.Bottom - 1) & 0xFFFFFF, 0xFFFFFFu);
}
