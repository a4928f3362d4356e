/*
 * Shows the lines of a browsed stream in a fixed character cell and scrolls over them. Browse has
 * a registered format build the adapter, and the line count, longest line and text are then read
 * through it. Scroll messages, keys and the wheel end in SetTopLineIndex and SetLeftCharIndex,
 * which clamp the position, move the bar and invalidate; Paint then fetches the lines under the
 * clip rectangle. The cell from MeasureFont feeds page sizes, bars and painting, so it is measured
 * before the bars are updated.
 */
#include "diskmere/viewer/UnicodeTextViewer.h"

#include <algorithm>
#include <cmath>

#include "platform/CodePageConversions.h"
#include "ui/Forms.h"
#include "ui/Graphics.h"
#include "ui/WideText.h"
#include "ui/WindowApi.h"

namespace {

// The integer nearest to Value, halves away from zero, held inside int64.
int64_t RoundToLine(double Value) {
    // The negated test also catches NaN, which fails the comparison and comes out as INT64_MIN;
    // llround has no dependable result for it or for a value past int64.
    if (!(Value > -9.0e18)) return Value > 0 ? INT64_MAX : INT64_MIN;
    if (Value > 9.0e18) return INT64_MAX;
    return std::llround(Value);
}

// Rounds up for either sign of A, with B above zero: 40 over 16 gives 55 / 16 = 3, and -5 over 3
// gives -(5 / 3) = -1.
int64_t CeilDiv(int64_t A, int64_t B) { return A >= 0 ? (A + B - 1) / B : -((-A) / B); }

}  // namespace

TCustomUnicodeTextViewer::TCustomUnicodeTextViewer(TComponent* AOwner) : TCustomControl(AOwner) {
    // Its own font: the cell stays 8 x 1 until the font is first measured.
    FCreating = true;
    SetBounds(0, 0, 200, 150);
    TabStop = true;
    DoubleBuffered = true;
    Cursor = crArrow;
    SetColor(clWindow);
    TFont font = GetFont();
    font.Name = "Courier New";
    font.SetSize(10);
    SetFont(font);
    FCreating = false;
    SetBorderStyle(bsSingle);
}

TCustomUnicodeTextViewer::~TCustomUnicodeTextViewer() { *FAlive = false; }

// ---- what is shown -----------------------------------------------------------------

void TCustomUnicodeTextViewer::Browse(TStream* Stream, int32_t FormatIndex, TFormatProgressEvent OnProgress,
                                      int32_t CodePage) {
    // The old adapter goes first, so each early return below leaves a blank view.
    BrowseBlank();
    bool cancel = false;
    auto finalProgress = [&] {
        if (OnProgress) OnProgress(this, cancel, 100, 100);
    };
    try {
        const std::vector<TTextFormatEntry>& formats = TextFormats();
        if (formats.empty()) return finalProgress();
        // An index out of range falls back to the first registered format, while an unknown code
        // page ends with the blank view.
        if (FormatIndex < 0 || FormatIndex >= static_cast<int32_t>(formats.size())) FormatIndex = 0;
        if (CodePage < 0) CodePage = -1;
        else if (!IsValidCodePage(static_cast<uint32_t>(CodePage))) return finalProgress();
        auto* stream64 = dynamic_cast<TStream64*>(Stream);
        const int64_t size = !Stream ? 0 : stream64 ? stream64->GetSize() : Stream->GetSize();
        // A null or empty stream gets -1 here, so it leaves by the same exit as a stream that
        // fails to seek to 0.
        const int64_t start = size < 1 ? -1 : stream64 ? stream64->Seek64(0, soFromBeginning) : Stream->Seek(0, soFromBeginning);
        if (start != 0) return finalProgress();
        FCodePage = CodePage;
        // The format's constructor may read the whole stream and may throw. The adapter is
        // assigned only once it returns, so a failure leaves the pointer empty. OnProgress is
        // passed as a copy because finalProgress still needs it.
        FFormatAdapter = formats[static_cast<size_t>(FormatIndex)].FormatClass(Stream, OnProgress, CodePage);
        finalProgress();
        // The bars take their page from the cell size, so the font has to be measured first.
        MeasureFont();
        UpdateScrollBars();
    } catch (...) {
        BrowseBlank();
        finalProgress();
        throw;
    }
}

void TCustomUnicodeTextViewer::BrowseBlank() {
    FFormatAdapter.reset();
    FTopLineIndex = 0;
    FLeftCharIndex = 0;
    UpdateScrollBars();
    FireVScroll(0);
}

int64_t TCustomUnicodeTextViewer::GetLinesCount() const {
    return FFormatAdapter ? std::max<int64_t>(0, FFormatAdapter->GetLinesCount()) : 0;
}

int32_t TCustomUnicodeTextViewer::GetMaxLineLength() const {
    return FFormatAdapter ? std::max(0, FFormatAdapter->GetMaxLineLength()) : 0;
}

WideString TCustomUnicodeTextViewer::GetLine(int64_t Index) const {
    return FFormatAdapter ? FFormatAdapter->GetLine(Index) : WideString();
}

// ---- the cell and the bars ---------------------------------------------------------

void TCustomUnicodeTextViewer::MeasureFont() {
    TCanvas* canvas = GetCanvas();
    canvas->Font = GetFont();
    TEXTMETRIC tm;
    // Without metrics the previous cell stays in use.
    if (!GetTextMetrics(canvas, tm)) return;
    // Two parts average width and one part widest: 6 and 15 give 27 / 3 = 9. The floor of 1 on
    // both sizes keeps VisibleLines, VisibleColumns and CellsOf from dividing by zero.
    FCharWidth = std::max(1, (2 * tm.tmAveCharWidth + tm.tmMaxCharWidth) / 3);
    FCharHeight = std::max(1, tm.tmHeight + tm.tmExternalLeading);
    // Paint only refills this array when it is too short, so entries already there must take the
    // new width here.
    std::fill(FCharWidths.begin(), FCharWidths.end(), FCharWidth);
}

int32_t TCustomUnicodeTextViewer::VisibleLines() const { return std::max(0, GetClientHeight()) / FCharHeight; }

int32_t TCustomUnicodeTextViewer::VisibleColumns() const { return std::max(0, GetClientWidth()) / FCharWidth; }

namespace {

// A bar over Count lines (or columns), Client pixels of Cell pixels each
// shown, the first one First: its units and how many lines one unit is.
SCROLLINFO BarInfo(int64_t Count, int32_t Client, int32_t Cell, int64_t First, double& Factor) {
    SCROLLINFO info;
    info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL;
    info.nMin = 0;
    if (Count + 1 > TCustomUnicodeTextViewer::MaxScrollUnits) {
        Factor = static_cast<double>(Count + 1) / static_cast<double>(TCustomUnicodeTextViewer::MaxScrollUnits);
        info.nMax = static_cast<int32_t>(TCustomUnicodeTextViewer::MaxScrollUnits);
    } else {
        Factor = 1.0;
        info.nMax = static_cast<int32_t>(Count);
    }
    // The page is in bar units too: 600 pixels of 16-pixel cells at factor 2 make 18.75, rounded
    // to 19.
    const int64_t page = RoundToLine(std::max(0, Client) / (static_cast<double>(Cell) * Factor));
    info.nPage = static_cast<uint32_t>(std::clamp<int64_t>(page, 1, INT32_MAX));
    info.nPos = static_cast<int32_t>(std::clamp<int64_t>(RoundToLine(First / Factor), 0, info.nMax));
    return info;
}

bool HasBar(TScrollStyle Style, int32_t Bar) {
    return Style == ssBoth || (Bar == SB_VERT ? Style == ssVertical : Style == ssHorizontal);
}

}  // namespace

void TCustomUnicodeTextViewer::UpdateScrollBars() {
    // Showing or hiding a bar changes the client area, which can lead through Resize back into
    // this method. The flag turns that inner call away, and done clears it even when something
    // below throws.
    if (!HandleAllocated() || FUpdatingBars) return;
    FUpdatingBars = true;
    struct TDone {
        bool& F;
        ~TDone() { F = false; }
    } done{FUpdatingBars};
    const HWND wnd = GetHandle();
    // The bars first, so that each one's page is taken from the client area
    // that both leave.
    ShowScrollBar(wnd, SB_VERT, HasBar(FScrollBars, SB_VERT));
    ShowScrollBar(wnd, SB_HORZ, HasBar(FScrollBars, SB_HORZ));
    // Both are computed even for a hidden bar, because they also store the scroll factors used by
    // Scroll and UpdateScrollPositions.
    const SCROLLINFO vert = BarInfo(GetLinesCount(), GetClientHeight(), FCharHeight, FTopLineIndex, FScrollFactorY);
    const SCROLLINFO horz = BarInfo(GetMaxLineLength(), GetClientWidth(), FCharWidth, FLeftCharIndex, FScrollFactorX);
    if (HasBar(FScrollBars, SB_VERT)) SetScrollInfo(wnd, SB_VERT, vert, true);
    if (HasBar(FScrollBars, SB_HORZ)) SetScrollInfo(wnd, SB_HORZ, horz, true);
    Invalidate();
}

// Moves the thumbs alone, using the factors the last UpdateScrollBars left; a changed line count
// or cell needs that method instead.
void TCustomUnicodeTextViewer::UpdateScrollPositions() {
    if (!HandleAllocated()) return;
    SCROLLINFO info;
    info.fMask = SIF_POS;
    if (HasBar(FScrollBars, SB_VERT)) {
        info.nPos = static_cast<int32_t>(std::clamp<int64_t>(RoundToLine(FTopLineIndex / FScrollFactorY), 0, INT32_MAX));
        SetScrollInfo(GetHandle(), SB_VERT, info, true);
    }
    if (HasBar(FScrollBars, SB_HORZ)) {
        info.nPos = static_cast<int32_t>(std::clamp<int64_t>(RoundToLine(FLeftCharIndex / FScrollFactorX), 0, INT32_MAX));
        SetScrollInfo(GetHandle(), SB_HORZ, info, true);
    }
}

void TCustomUnicodeTextViewer::SetScrollBars(TScrollStyle Value) {
    if (Value == FScrollBars) return;
    FScrollBars = Value;
    UpdateScrollBars();
}

void TCustomUnicodeTextViewer::SetBorderStyle(TBorderStyle Value) {
    // There is no early return for an unchanged style: the constructor passes bsSingle, which the
    // field already holds, and still needs the bevel applied.
    FBorderStyle = Value == bsNone ? bsNone : bsSingle;
    // A single border is the sunken client edge.
    BevelKind = FBorderStyle == bsNone ? bkNone : bkTile;
    BevelInner = bvLowered;
    BevelOuter = bvLowered;
    if (HandleAllocated())
        SetWindowPos(GetHandle(), nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
}

// ---- moving ------------------------------------------------------------------------

void TCustomUnicodeTextViewer::SetTopLineIndex(int64_t Value) {
    const int64_t last = GetLinesCount() - VisibleLines();
    // The lower bound must come second: 10 lines in a view of 25 give a last of -15, which the
    // next test lifts to 0.
    if (Value > last) Value = last;
    if (Value < 0) Value = 0;
    if (Value == FTopLineIndex) return;
    FTopLineIndex = Value;
    UpdateScrollPositions();
    Invalidate();
    FireVScroll(Value);
}

void TCustomUnicodeTextViewer::SetLeftCharIndex(int32_t Value) {
    const int64_t last = static_cast<int64_t>(GetMaxLineLength()) - VisibleColumns();
    int64_t value = std::min<int64_t>(Value, last);
    if (value < 0) value = 0;
    if (value == FLeftCharIndex) return;
    FLeftCharIndex = static_cast<int32_t>(value);
    UpdateScrollPositions();
    Invalidate();
}

void TCustomUnicodeTextViewer::FireVScroll(int64_t Line) {
    // Last in every caller: the handler may free the view.
    if (OnVScroll) OnVScroll(this, Line);
}

void TCustomUnicodeTextViewer::Scroll(int32_t Bar, uint16_t Code, int32_t Pos) {
    if (Bar == SB_VERT) {
        const int64_t top = FTopLineIndex, page = VisibleLines();
        switch (Code) {
            case SB_LINEUP: SetTopLineIndex(top - 1); break;
            case SB_LINEDOWN: SetTopLineIndex(top + 1); break;
            case SB_PAGEUP: SetTopLineIndex(top - page); break;
            case SB_PAGEDOWN: SetTopLineIndex(top + page); break;
            case SB_TOP: SetTopLineIndex(0); break;
            // The line count is past the last valid top line; the setter's clamp brings it back by
            // a page.
            case SB_BOTTOM: SetTopLineIndex(GetLinesCount()); break;
            case SB_THUMBTRACK: SetTopLineIndex(RoundToLine(Pos * FScrollFactorY)); break;
            default: break;
        }
        return;
    }
    const int64_t left = FLeftCharIndex, page = VisibleColumns();
    auto to = [&](int64_t Column) {
        // Held inside int32 before the cast, so a far step cannot wrap round to the opposite end.
        SetLeftCharIndex(static_cast<int32_t>(std::clamp<int64_t>(Column, INT32_MIN, INT32_MAX)));
    };
    switch (Code) {
        case SB_LINELEFT: to(left - 1); break;
        case SB_LINERIGHT: to(left + 1); break;
        case SB_PAGELEFT: to(left - page); break;
        case SB_PAGERIGHT: to(left + page); break;
        case SB_LEFT: to(0); break;
        case SB_RIGHT: to(GetMaxLineLength()); break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION: to(RoundToLine(Pos * FScrollFactorX)); break;
        default: break;
    }
}

void TCustomUnicodeTextViewer::Dispatch(TMessage& Message) {
    switch (Message.Msg) {
        // Without this answer a dialog would use the arrow keys to move the focus.
        case WM_GETDLGCODE: Message.Result = DLGC_WANTARROWS | DLGC_WANTCHARS; return;
        case WM_VSCROLL:
        case WM_HSCROLL:
            Message.Result = 0;
            Scroll(Message.Msg == WM_VSCROLL ? SB_VERT : SB_HORZ, LOWORD(Message.WParam), HIWORD(Message.WParam));
            return;
        default: TCustomControl::Dispatch(Message);
    }
}

void TCustomUnicodeTextViewer::KeyDown(uint16_t& Key, uint32_t Shift) {
    TCustomControl::KeyDown(Key, Shift);
    // The switch sees Key as the inherited handler left it, since that handler takes it by
    // reference.
    const int64_t top = FTopLineIndex, page = VisibleLines();
    switch (Key) {
        case VK_PRIOR: SetTopLineIndex(top - page); break;
        case VK_NEXT: SetTopLineIndex(top + page); break;
        case VK_HOME: SetTopLineIndex(0); break;
        case VK_END: SetTopLineIndex(GetLinesCount()); break;
        case VK_UP: SetTopLineIndex(top - 1); break;
        case VK_DOWN: SetTopLineIndex(top + 1); break;
        case VK_LEFT: SetLeftCharIndex(FLeftCharIndex - 1); break;
        case VK_RIGHT: SetLeftCharIndex(FLeftCharIndex + 1); break;
        default: break;
    }
}

bool TCustomUnicodeTextViewer::DoMouseWheel(uint32_t Shift, int32_t WheelDelta, TPoint MousePos) {
    if (TCustomControl::DoMouseWheel(Shift, WheelDelta, MousePos)) return true;
    int64_t lines = WheelDelta / WHEEL_DELTA;
    if (Shift & ssCtrl) {
        lines *= VisibleLines();
    } else {
        uint32_t wheelLines = 3;
        SystemParametersInfo(SPI_GETWHEELSCROLLLINES, 0, &wheelLines, 0);
        lines *= wheelLines;
    }
    // This copy keeps the flag readable after the view is gone, as the scroll handler run by the
    // next line may free it; Repaint must not be reached then.
    const std::shared_ptr<bool> alive = FAlive;
    SetTopLineIndex(FTopLineIndex - lines);
    if (*alive) Repaint();
    return true;
}

void TCustomUnicodeTextViewer::MouseDown(TMouseButton Button, uint32_t Shift, int32_t X, int32_t Y) {
    if (TabStop && CanFocus()) SetFocus();
    TCustomControl::MouseDown(Button, Shift, X, Y);
}

void TCustomUnicodeTextViewer::Resize() {
    SetTopLineIndex(FTopLineIndex);
    SetLeftCharIndex(FLeftCharIndex);
    UpdateScrollBars();
    TCustomControl::Resize();
}

void TCustomUnicodeTextViewer::CreateWnd() {
    TCustomControl::CreateWnd();
    // UpdateScrollBars does nothing without a window, so whatever was set earlier reaches the bars
    // here.
    UpdateScrollBars();
}

void TCustomUnicodeTextViewer::AppearanceChanged() {
    TCustomControl::AppearanceChanged();
    // Changes made while the constructor runs neither measure the font nor touch the bars; Paint
    // measures again anyway.
    if (FCreating) return;
    MeasureFont();
    UpdateScrollBars();
}

// ---- painting ----------------------------------------------------------------------

TTextViewerCells TCustomUnicodeTextViewer::CellsOf(const TRect& Clip) const {
    TTextViewerCells cells;
    const int32_t top = std::max(0, Clip.Top), left = std::max(0, Clip.Left);
    // The start rounds down and the end rounds up, so partly covered cells are included. LastLine
    // is inclusive; without lines it is -1 and the loop in Paint does not run.
    cells.FirstLine = FTopLineIndex + top / FCharHeight;
    cells.LastLine = std::min(FTopLineIndex + CeilDiv(Clip.Bottom, FCharHeight), GetLinesCount() - 1);
    cells.FirstColumn = FLeftCharIndex + left / FCharWidth;
    // Counted from the client's left edge and not from FirstColumn, so it is never too few for the
    // clip.
    cells.Columns = static_cast<int32_t>(std::max<int64_t>(0, CeilDiv(Clip.Right, FCharWidth)));
    return cells;
}

void TCustomUnicodeTextViewer::Paint() {
    MeasureFont();
    TCanvas* canvas = GetCanvas();
    canvas->Font = GetFont();
    canvas->Brush.Color = GetColor();
    canvas->Brush.Style = bsSolid;
    const TRect clip = canvas->GetClipRect();
    const TTextViewerCells cells = CellsOf(clip);
    // ExtTextOutW reads one advance for each character, and shown holds at most Columns of them.
    if (FCharWidths.size() < static_cast<size_t>(cells.Columns))
        FCharWidths.assign(static_cast<size_t>(cells.Columns), FCharWidth);
    // Back to the left edge of the first cell: a clip starting at 20 with cells of 9 gives column
    // 2 and x 18.
    const int32_t x = (cells.FirstColumn - FLeftCharIndex) * FCharWidth;
    WideString shown;
    for (int64_t line = cells.FirstLine; line <= cells.LastLine; ++line) {
        const int32_t y = static_cast<int32_t>(line - FTopLineIndex) * FCharHeight;
        const TRect row{clip.Left, y, clip.Right, y + FCharHeight};
        const WideString text = GetLine(line);
        // A line that ends left of the view has no text to draw but must still be erased; assign
        // would throw for a start past its end.
        if (text.size() <= static_cast<size_t>(cells.FirstColumn)) {
            canvas->FillRect(row);
            continue;
        }
        shown.assign(text, static_cast<size_t>(cells.FirstColumn), static_cast<size_t>(cells.Columns));
        for (char16_t& c : shown)
            if (c < 32) c = u' ';
        // ETO_OPAQUE fills the row behind the text, so no separate erase is needed.
        ExtTextOutW(canvas, x, y, ETO_OPAQUE, &row, shown.data(), static_cast<int32_t>(shown.size()), FCharWidths.data());
    }
    // What lies under the last line is erased here: 5 lines of 16 pixels from the top leave the
    // area from 80 down. With no lines the maximum makes this 0 and the whole clip is filled.
    const int64_t below = std::max<int64_t>(cells.LastLine + 1, FTopLineIndex) - FTopLineIndex;
    const int32_t belowTop = static_cast<int32_t>(std::min<int64_t>(below * FCharHeight, INT32_MAX));
    if (belowTop < clip.Bottom) canvas->FillRect({clip.Left, std::max(belowTop, clip.Top), clip.Right, clip.Bottom});
}
