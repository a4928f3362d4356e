// The viewer's rich-text view: it gives none of its text away, takes no key
// and no mouse button (a left press focuses its parent), and shows what the
// rich edit read from a stream.
#include "diskmere/viewer/JvxRichView.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "engine/base/QnStreams64.h"
#include "platform/CodePages.h"
#include "support/TestSupport.h"
#include "ui/Forms.h"
#include "ui/Input.h"
#include "ui/Messages.h"
#include "ui/UITestSupport.h"
#include "ui/WindowApi.h"

namespace {

// A view filling a scroll box that fills a form. The form owns both controls, so the raw pointers
// are valid only until TearDown resets it.
struct RichView : ::testing::Test {
    void SetUp() override {
        qntest::Settle();
        Form = std::make_unique<TForm>(nullptr);
        Form->SetBounds(100, 100, 400, 300);
        Box = new TSpecialScrollBox(Form.get());
        Box->SetParent(Form.get());
        Box->SetAlign(alClient);
        // The box must be able to take the focus, since the view passes a left press on to it.
        Box->TabStop = true;
        View = new TJvxRichView(Form.get());
        View->SetParent(Box);
        View->SetAlign(alClient);
        Form->Show();
        qntest::Settle();
    }
    void TearDown() override {
        Form.reset();
        qntest::Settle();
    }
    void Load(const std::string& Text) {
        TMemoryStream64 stream(std::vector<uint8_t>(Text.begin(), Text.end()));
        // Loading replaces the earlier text, so a test may call this repeatedly. Whether the bytes
        // are rich or plain text is told from their content.
        View->Lines.LoadFromStream(stream);
        qntest::Settle();
    }
    std::unique_ptr<TForm> Form;
    TSpecialScrollBox* Box = nullptr;
    TJvxRichView* View = nullptr;
};

}  // namespace

TEST_F(RichView, GivesNoTextAwayAndTakesNoInput) {
    std::string rtf = "{\\rtf1\\ansi ";
    // A hundred paragraphs are far more than a form 300 pixels high can show, which leaves room
    // for the scrolling checks.
    for (int i = 0; i < 100; ++i) rtf += "Line " + std::to_string(i) + "\\par ";
    Load(rtf + "}");
    EXPECT_EQ(Utf16ToUtf8(View->GetDocument().Paragraphs[3].Text()), "Line 3");
    EXPECT_FALSE(View->CanFocus());
    EXPECT_FALSE(View->TabStop);
    EXPECT_TRUE(View->GetReadOnly());
    EXPECT_TRUE(View->GetWordWrap());
    char buffer[64] = "untouched";
    // The selection queries and WM_COPY answer -1, the rest 0. Each message gets the same buffer
    // and its size, so the one comparison after the loop shows that none of them wrote to it.
    const struct {
        uint32_t Msg;
        LRESULT Answer;
    } rows[] = {{EM_GETSEL, -1},      {EM_EXGETSEL, -1},     {WM_COPY, -1},      {EM_GETSELTEXT, 0},
                {EM_GETTEXTEX, 0},    {EM_GETTEXTRANGE, 0},  {EM_LINELENGTH, 0}, {EM_GETLINE, 0},
                {EM_STREAMOUT, 0},    {WM_CUT, 0},           {WM_GETTEXT, 0},    {WM_GETTEXTLENGTH, 0}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.Msg);
        EXPECT_EQ(View->Perform(r.Msg, WPARAM(sizeof buffer), LPARAM(buffer)), r.Answer);
    }
    EXPECT_STREQ(buffer, "untouched");
    // The plain rich edit does answer with its text.
    TJvRichEdit plain(Form.get());
    plain.SetParent(Form.get());
    TMemoryStream64 stream(std::vector<uint8_t>{'a', 'b', '\n', 'c'});
    plain.Lines.LoadFromStream(stream);
    EXPECT_EQ(plain.Perform(WM_GETTEXTLENGTH, 0, 0), 4);
    // The count leaves out the terminating zero: a, b, the line end and c make 4.
    EXPECT_EQ(plain.Perform(WM_GETTEXT, WPARAM(sizeof buffer), LPARAM(buffer)), 4);
    EXPECT_STREQ(buffer, "ab\nc");
    // Taken off the form so that it plays no part in the key and focus checks.
    plain.SetParent(nullptr);

    // Keys change nothing; the view scrolls only when told to.
    const int32_t top = View->GetFirstVisibleLine();
    EXPECT_EQ(top, 0);
    // These keys would normally scroll a rich edit. The CN_ messages answer 1, meaning handled;
    // WM_KEYDOWN is also sent directly, past that step, and the first visible line must still not
    // move.
    for (uint16_t key : {VK_NEXT, VK_DOWN, VK_END}) {
        EXPECT_EQ(View->Perform(CN_KEYDOWN, key, 0), 1);
        EXPECT_EQ(View->Perform(CN_KEYUP, key, 0), 1);
        View->Perform(WM_KEYDOWN, key, 0);
    }
    EXPECT_EQ(View->Perform(CN_CHAR, 'x', 0), 1);
    qntest::Settle();
    EXPECT_EQ(View->GetFirstVisibleLine(), top);
    // Scrolls by 5 lines, from 0 to 5; the EM_SCROLL below then goes one back to 4 and reports the
    // lines moved in its low word, where -1 reads as 65535.
    EXPECT_EQ(View->Perform(EM_LINESCROLL, 0, 5), 1);
    EXPECT_EQ(View->Perform(EM_GETFIRSTVISIBLELINE, 0, 0), 5);
    EXPECT_EQ(LOWORD(uintptr_t(View->Perform(EM_SCROLL, SB_LINEUP, 0))), uint16_t(-1));
    EXPECT_EQ(View->GetFirstVisibleLine(), 4);

    // A left press hands the focus to the parent box; a right one does nothing.
    Form->SetActiveControl(nullptr);
    Mouse()->MoveTo(View, 20, 20);
    Mouse()->Click(mbRight);
    qntest::Settle();
    EXPECT_FALSE(Box->Focused());
    Mouse()->Click(mbLeft);
    qntest::Settle();
    EXPECT_TRUE(Box->Focused());
    EXPECT_FALSE(View->Focused());
    // The box asks for the arrow keys, so while it has the focus they reach it instead of moving
    // between controls.
    EXPECT_EQ(Box->Perform(WM_GETDLGCODE, 0, 0), DLGC_WANTARROWS);
}

TEST_F(RichView, PlainTextAndRichTextFromStreams) {
    Load("no rich text here\nsecond");
    ASSERT_EQ(View->GetDocument().Paragraphs.size(), 2u);
    EXPECT_EQ(Utf16ToUtf8(View->GetDocument().PlainText()), "no rich text here\nsecond");
    Load("{\\rtf1 {\\b bold} plain\\par}");
    // The group keeps the bold to its own word; the space after the closing brace is text, and the
    // final \par adds no second line to the dump.
    EXPECT_EQ(View->GetDocument().Dump(), "left: [b]bold [] plain\n");
    // A stream far larger than the cap is read only up to it (line ends,
    // which hold no text).
    class TCounting : public TStream64 {
    public:
        // An endless stream: each read is filled completely and never reports an end, so only the
        // reader's own limit stops it. The first read begins with the 7 bytes that mark rich text
        // and so must ask for at least that many.
        int64_t Read64(void* Buffer, int64_t Count) override {
            if (Served == 0) {
                std::memcpy(Buffer, "{\\rtf1 ", 7);
                std::memset(static_cast<uint8_t*>(Buffer) + 7, '\n', size_t(Count - 7));
            } else {
                std::memset(Buffer, '\n', size_t(Count));
            }
            Served += Count;
            return Count;
        }
        int64_t Write64(const void*, int64_t) override { return 0; }
        // Moves nothing and gives the number of bytes served so far, whatever position is asked
        // for.
        int64_t Seek64(int64_t, uint16_t) override { return Served; }
        int64_t Served = 0;
    } huge;
    View->Lines.LoadFromStream(huge);
    // Equality shows both that reading went up to the cap and that not one byte beyond it was
    // requested.
    EXPECT_EQ(huge.Served, int64_t(RtfMaxBytes));
}
