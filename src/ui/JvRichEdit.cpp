/*
 * Reads rich or plain text from a stream into a TRtfDocument and shows it in a QTextEdit.
 * SetDocument keeps the document in FDocument and Rebuild writes it into the widget paragraph by
 * paragraph, so FDocument is the source and the widget a view of it. Messages about the text are
 * answered from FDocument, those about scrolling from the widget's layout, where a line is a
 * laid-out line and wrapping changes the count. The scrolling methods do nothing, or answer 0,
 * while there is no widget.
 */
#include "ui/JvRichEdit.h"

#include <QAbstractTextDocumentLayout>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/base/QnStreams64.h"
#include "platform/CodePages.h"
#include "ui/UIInternal.h"
#include "ui/WindowApi.h"

namespace {

// A twip is 1/1440 inch, so a pixel is 1440 / 96 = 15 twips; an indent of 720 twips becomes 48
// pixels.
constexpr double TwipsPerPixel = 15.0;  // at 96 pixels per inch

// Red sits in the highest of the three bytes: 0xFF8000 gives red 255, green 128, blue 0.
QColor ColorOf(uint32_t Rgb) { return QColor(int((Rgb >> 16) & 0xFF), int((Rgb >> 8) & 0xFF), int(Rgb & 0xFF)); }

// The length is passed along, so a zero character inside the text does not end it.
QString ToQString(const WideString& Text) {
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(Text.data()), qsizetype(Text.size()));
}

Qt::Alignment AlignmentOf(TRtfAlignment A) {
    switch (A) {
        case raCenter: return Qt::AlignHCenter;
        case raRight: return Qt::AlignRight;
        case raJustify: return Qt::AlignJustify;
        default: return Qt::AlignLeft;
    }
}

// The top of every laid-out line of the edit's document, in document pixels.
std::vector<double> LineTops(QTextEdit* Edit) {
    std::vector<double> tops;
    QTextDocument* doc = Edit->document();
    QAbstractTextDocumentLayout* layout = doc->documentLayout();
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        const QRectF rect = layout->blockBoundingRect(block);
        const QTextLayout* lines = block.layout();
        const int count = lines ? lines->lineCount() : 0;
        // A block with no laid-out lines still counts as one line, so an empty paragraph keeps its
        // place in the numbering.
        if (count == 0) tops.push_back(rect.top());
        // A line's y is relative to its block: a block at 40 with a line at 18 gives 58. The tops
        // come out in ascending order, which the binary search in GetFirstVisibleLine needs.
        for (int i = 0; i < count; ++i) tops.push_back(rect.top() + lines->lineAt(i).y());
    }
    return tops;
}

}  // namespace

void TJvRichEditLines::LoadFromStream(TStream64& Stream) {
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    while (bytes.size() < RtfMaxBytes) {
        // The last read is cut to what the limit still allows: with 10 bytes left, only 10 are
        // asked for, so the total cannot pass RtfMaxBytes.
        const int64_t want = int64_t(std::min(sizeof chunk, RtfMaxBytes - bytes.size()));
        const int64_t got = Stream.Read64(chunk, want);
        // The end of the stream or a failed read ends the loop; what was read so far is still
        // shown.
        if (got <= 0) break;
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    TRtfDocument document;
    if (IsRtf(bytes.data(), bytes.size())) {
        ReadRtf(bytes.data(), bytes.size(), document);
    } else {
        const WideString text = Utf8ToUtf16(std::string(bytes.begin(), bytes.end()));
        // Plain text: a line feed closes a paragraph and carriage returns are dropped, so "a\r\nb"
        // gives two paragraphs.
        TRtfParagraph paragraph;
        for (WideChar c : text) {
            if (c == u'\r') continue;
            if (c == u'\n') {
                document.Paragraphs.push_back(std::move(paragraph));
                paragraph = TRtfParagraph();
                continue;
            }
            // The run is made at the first character, so an empty line becomes a paragraph without
            // runs.
            if (paragraph.Runs.empty()) paragraph.Runs.push_back({});
            paragraph.Runs.back().Text += c;
        }
        // Text after the last line feed still makes a paragraph, but a final line feed adds no
        // empty one.
        if (!paragraph.Runs.empty()) document.Paragraphs.push_back(std::move(paragraph));
    }
    FOwner->SetDocument(document);
}

TJvRichEdit::TJvRichEdit(TComponent* AOwner) : TWinControl(AOwner) {
    TabStop = true;
    SetBounds(0, 0, 185, 89);
    SetColor(clWindow);
}

TJvRichEdit::~TJvRichEdit() = default;

QWidget* TJvRichEdit::CreateFace(QWidget* Parent) {
    auto* edit = new QTextEdit(Parent);
    edit->setFrameShape(QFrame::NoFrame);
    // Without an undo history, the text Rebuild inserts is not recorded as steps to undo.
    edit->setUndoRedoEnabled(false);
    edit->setAcceptRichText(false);
    return edit;
}

void TJvRichEdit::ApplyLook() {
    auto* edit = static_cast<QTextEdit*>(Face());
    if (!edit) return;
    // This must come before the interaction flags: Qt's setReadOnly sets flags of its own and
    // would overwrite those chosen below.
    edit->setReadOnly(FReadOnly);
    edit->setLineWrapMode(FWordWrap ? QTextEdit::WidgetWidth : QTextEdit::NoWrap);
    if (TextInteraction()) {
        edit->setTextInteractionFlags(FReadOnly ? Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard
                                                : Qt::TextEditorInteraction);
        edit->setContextMenuPolicy(Qt::DefaultContextMenu);
    } else {
        edit->setTextInteractionFlags(Qt::NoTextInteraction);
        edit->setContextMenuPolicy(Qt::NoContextMenu);
        edit->setFocusPolicy(Qt::NoFocus);
        edit->viewport()->setCursor(Qt::ArrowCursor);
    }
}

void TJvRichEdit::SetReadOnly(bool Value) {
    // The value is kept even when there is no widget yet; Rebuild calls ApplyLook and brings it in
    // later.
    FReadOnly = Value;
    ApplyLook();
}

void TJvRichEdit::SetWordWrap(bool Value) {
    FWordWrap = Value;
    ApplyLook();
}

void TJvRichEdit::SetDocument(const TRtfDocument& Document) {
    FDocument = Document;
    Rebuild();
}

void TJvRichEdit::Rebuild() {
    // Creates the widget if need be, so that a document can be loaded before the control is first
    // shown. If there is still none, only FDocument has changed.
    HandleNeeded();
    auto* edit = static_cast<QTextEdit*>(Face());
    if (!edit) return;
    ApplyLook();
    QTextDocument* doc = edit->document();
    doc->clear();
    QTextCursor cursor(doc);
    bool first = true;
    for (const TRtfParagraph& p : FDocument.Paragraphs) {
        QTextBlockFormat block;
        block.setAlignment(AlignmentOf(p.Alignment));
        block.setLeftMargin(std::max(0, p.LeftIndent) / TwipsPerPixel);
        block.setRightMargin(std::max(0, p.RightIndent) / TwipsPerPixel);
        block.setTextIndent(p.FirstIndent / TwipsPerPixel);
        block.setTopMargin(std::max(0, p.SpaceBefore) / TwipsPerPixel);
        block.setBottomMargin(std::max(0, p.SpaceAfter) / TwipsPerPixel);
        if (p.PageBreakBefore) block.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
        // A cleared document still holds one empty block. The first paragraph takes it over;
        // inserting a block there as well would leave a blank line on top.
        if (first) cursor.setBlockFormat(block);
        else cursor.insertBlock(block);
        first = false;
        for (const TRtfRun& r : p.Runs) {
            QTextCharFormat format;
            format.setFontWeight(r.Format.Bold ? QFont::Bold : QFont::Normal);
            format.setFontItalic(r.Format.Italic);
            format.setFontUnderline(r.Format.Underline);
            format.setFontStrikeOut(r.Format.Strike);
            // Half points to points: 24 becomes 12. The clamp keeps the size between 1 and 1638
            // points, since Qt needs a size above zero.
            format.setFontPointSize(std::clamp(r.Format.HalfPoints, 2, 3276) / 2.0);
            // The run names its font by number. A number that is not in the table, or has no name
            // there, leaves the edit's own font.
            for (const TRtfFont& f : FDocument.Fonts)
                if (f.Number == r.Format.Font && !f.Name.empty()) format.setFontFamilies({QString::fromStdString(f.Name)});
            // The default colour sets nothing, so such text follows the widget's own colours.
            if (r.Format.Color != RtfDefaultColor) format.setForeground(ColorOf(r.Format.Color));
            if (r.Format.Highlight != RtfDefaultColor) format.setBackground(ColorOf(r.Format.Highlight));
            WideString text = r.Text;
            // Qt starts a new block at a line feed, so a line separator breaks the line here. Only
            // the copy is changed; FDocument keeps the separator.
            std::replace(text.begin(), text.end(), u'\u2028', u'\n');
            cursor.insertText(ToQString(text), format);
        }
    }
    // The edit's own cursor at the start, so that nothing scrolls to the end.
    edit->setTextCursor(QTextCursor(doc));
    // The scroll bar may still stand where the former text was scrolled to.
    edit->verticalScrollBar()->setValue(0);
}

void TJvRichEdit::BoundsChanged() { TWinControl::BoundsChanged(); }

int32_t TJvRichEdit::GetLineCount() const {
    auto* edit = static_cast<QTextEdit*>(Face());
    return edit ? int32_t(LineTops(edit).size()) : 0;
}

int32_t TJvRichEdit::GetFirstVisibleLine() const {
    auto* edit = static_cast<QTextEdit*>(Face());
    if (!edit) return 0;
    const std::vector<double> tops = LineTops(edit);
    const double at = edit->verticalScrollBar()->value() + 0.5;
    const auto after = std::upper_bound(tops.begin(), tops.end(), at);
    return after == tops.begin() ? 0 : int32_t(after - tops.begin() - 1);
}

int32_t TJvRichEdit::ScrollLines(int32_t Lines) {
    auto* edit = static_cast<QTextEdit*>(Face());
    if (!edit) return 0;
    const std::vector<double> tops = LineTops(edit);
    if (tops.empty()) return 0;
    const int32_t before = GetFirstVisibleLine();
    // The sum is made in 64 bits, so a huge Lines cannot overflow before it is clamped to the
    // existing lines.
    const int64_t target = std::clamp<int64_t>(int64_t(before) + Lines, 0, int64_t(tops.size()) - 1);
    edit->verticalScrollBar()->setValue(int(tops[size_t(target)] + 0.5));
    // The bar stops at its maximum, often before the target line reaches the top, so the movement
    // is measured and not taken from Lines.
    return GetFirstVisibleLine() - before;
}

void TJvRichEdit::ScrollPage(bool Down) {
    auto* edit = static_cast<QTextEdit*>(Face());
    if (!edit) return;
    QScrollBar* bar = edit->verticalScrollBar();
    // A page is counted in pixels, not in lines; the bar itself keeps the value within its range.
    bar->setValue(bar->value() + (Down ? bar->pageStep() : -bar->pageStep()));
}

void TJvRichEdit::ScrollToTop() {
    if (auto* edit = static_cast<QTextEdit*>(Face())) edit->verticalScrollBar()->setValue(0);
}

void TJvRichEdit::ScrollToBottom() {
    if (auto* edit = static_cast<QTextEdit*>(Face())) edit->verticalScrollBar()->setValue(edit->verticalScrollBar()->maximum());
}

void TJvRichEdit::Dispatch(TMessage& Message) {
    switch (Message.Msg) {
        case EM_GETFIRSTVISIBLELINE: Message.Result = GetFirstVisibleLine(); return;
        // Nonzero when the view moved, or when no movement was asked for; 0 when it already stood
        // at that end.
        case EM_LINESCROLL: Message.Result = ScrollLines(int32_t(Message.LParam)) != 0 || Message.LParam == 0; return;
        case EM_SCROLL: {
            const int32_t before = GetFirstVisibleLine();
            switch (LOWORD(Message.WParam)) {
                case SB_LINEUP: ScrollLines(-1); break;
                case SB_LINEDOWN: ScrollLines(1); break;
                case SB_PAGEUP: ScrollPage(false); break;
                case SB_PAGEDOWN: ScrollPage(true); break;
                // Other scroll codes move nothing and answer 0, without the handled mark set
                // below.
                default: Message.Result = 0; return;
            }
            // The low word holds the lines moved as a signed 16-bit number, the high word 1 for a
            // handled request: one line up gives 0x1FFFF. The cast to uint16_t keeps a negative
            // count from spilling into the high word.
            Message.Result = LRESULT(uint16_t(int16_t(GetFirstVisibleLine() - before))) | (LRESULT(1) << 16);
            return;
        }
        case WM_VSCROLL:
            switch (LOWORD(Message.WParam)) {
                case SB_TOP: ScrollToTop(); break;
                case SB_BOTTOM: ScrollToBottom(); break;
                case SB_LINEUP: ScrollLines(-1); break;
                case SB_LINEDOWN: ScrollLines(1); break;
                case SB_PAGEUP: ScrollPage(false); break;
                case SB_PAGEDOWN: ScrollPage(true); break;
                default: break;
            }
            Message.Result = 0;
            return;
        case EM_GETSEL:
        case EM_EXGETSEL: Message.Result = 0; return;
        case WM_GETTEXTLENGTH: Message.Result = LRESULT(FDocument.PlainText().size()); return;
        case WM_GETTEXT: {
            // WParam: the buffer's size in bytes, LParam: the buffer; UTF-8, ended by a zero.
            auto* buffer = reinterpret_cast<char*>(Message.LParam);
            const size_t size = size_t(Message.WParam);
            if (!buffer || size == 0) {
                Message.Result = 0;
                return;
            }
            const std::string text = Utf16ToUtf8(FDocument.PlainText());
            // One byte is kept for the closing zero: "Hello" in a buffer of 5 bytes gives "Hell"
            // and a Result of 4.
            const size_t n = std::min(text.size(), size - 1);
            std::memcpy(buffer, text.data(), n);
            buffer[n] = 0;
            Message.Result = LRESULT(n);
            return;
        }
        default: break;
    }
    TWinControl::Dispatch(Message);
}
