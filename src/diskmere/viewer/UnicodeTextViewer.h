// The text view of the file viewer: the lines of a line format drawn in a
// fixed character cell, one character a cell, whatever the font. Line
// counts go far past what a scroll bar holds: past 65,000 units a bar
// stands for several lines (or columns) a unit.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "diskmere/viewer/ViewerFormats.h"
#include "ui/Controls.h"
#include "ui/StdCtrls.h"

// The first visible line changed to Line.
using TVScrollEvent = std::function<void(TComponent* Sender, int64_t Line)>;

// The rows and columns a paint of a clip rectangle draws.
struct TTextViewerCells {
    int64_t FirstLine = 0;
    int64_t LastLine = -1;  // below FirstLine when no line is in the clip
    int32_t FirstColumn = 0;
    int32_t Columns = 0;
};

class TCustomUnicodeTextViewer : public TCustomControl {
public:
    // A bar holds at most this many units; more lines share a unit.
    static constexpr int64_t MaxScrollUnits = 65000;

    explicit TCustomUnicodeTextViewer(TComponent* AOwner);
    ~TCustomUnicodeTextViewer() override;

    // Shows Stream (not owned; it must outlive the view or the next
    // Browse) through the registered format FormatIndex, decoded with
    // CodePage (negative: UTF-16). Shows nothing for an unknown code page
    // or an empty or unseekable stream; what the format raises is passed
    // on with the view blank. Progress ends with 100 of 100.
    void Browse(TStream* Stream, int32_t FormatIndex, TFormatProgressEvent OnProgress, int32_t CodePage);
    void BrowseBlank();

    int64_t GetTopLineIndex() const { return FTopLineIndex; }
    // Clamped so that the last page is shown at most; never below 0.
    void SetTopLineIndex(int64_t Value);
    int32_t GetLeftCharIndex() const { return FLeftCharIndex; }
    void SetLeftCharIndex(int32_t Value);

    int64_t GetLinesCount() const;
    int32_t GetMaxLineLength() const;
    // The text of line Index, or empty without a format.
    WideString GetLine(int64_t Index) const;
    TFormat* GetFormat() const { return FFormatAdapter.get(); }
    int32_t GetCodePage() const { return FCodePage; }

    int32_t GetCharWidth() const { return FCharWidth; }
    int32_t GetCharHeight() const { return FCharHeight; }
    double GetScrollFactorX() const { return FScrollFactorX; }
    double GetScrollFactorY() const { return FScrollFactorY; }
    // Whole lines and columns the client area holds.
    int32_t VisibleLines() const;
    int32_t VisibleColumns() const;
    // What a paint of Clip (client coordinates) draws.
    TTextViewerCells CellsOf(const TRect& Clip) const;

    bool DoMouseWheel(uint32_t Shift, int32_t WheelDelta, TPoint MousePos) override;
    void KeyDown(uint16_t& Key, uint32_t Shift) override;
    void Dispatch(TMessage& Message) override;

protected:
    TVScrollEvent OnVScroll;
    TScrollStyle GetScrollBars() const { return FScrollBars; }
    void SetScrollBars(TScrollStyle Value);
    TBorderStyle GetBorderStyle() const { return FBorderStyle; }
    void SetBorderStyle(TBorderStyle Value);

    void Paint() override;
    void Resize() override;
    void CreateWnd() override;
    void AppearanceChanged() override;
    void MouseDown(TMouseButton Button, uint32_t Shift, int32_t X, int32_t Y) override;

private:
    void MeasureFont();
    void UpdateScrollBars();
    void UpdateScrollPositions();
    void Scroll(int32_t Bar, uint16_t Code, int32_t Pos);
    void FireVScroll(int64_t Line);

    int64_t FTopLineIndex = 0;
    int32_t FLeftCharIndex = 0;
    std::unique_ptr<TFormat> FFormatAdapter;
    int32_t FCodePage = 0;
    int32_t FCharWidth = 8;
    int32_t FCharHeight = 1;
    std::vector<int32_t> FCharWidths;
    TScrollStyle FScrollBars = ssBoth;
    TBorderStyle FBorderStyle = bsSingle;
    double FScrollFactorX = 1.0;
    double FScrollFactorY = 1.0;
    bool FCreating = false;
    bool FUpdatingBars = false;
    // Cleared when the view goes: a handler of OnVScroll may free it.
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

class TUnicodeTextViewer : public TCustomUnicodeTextViewer {
public:
    using TCustomUnicodeTextViewer::TCustomUnicodeTextViewer;
    using TCustomUnicodeTextViewer::OnVScroll;
    using TCustomUnicodeTextViewer::GetScrollBars;
    using TCustomUnicodeTextViewer::SetScrollBars;
    using TCustomUnicodeTextViewer::GetBorderStyle;
    using TCustomUnicodeTextViewer::SetBorderStyle;
};
