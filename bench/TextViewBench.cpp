// The text view's page paints against plain text calls.
//
// BM_HexViewPaint: 1,000 paints of a page of "Hex" (60 rows) at random
// places of a 2 GiB sparse file: the view moved there and painted, each row
// made by the format from the file's block. Beside it, a plain control
// paints the same 60 lines, formatted beforehand, with one ExtTextOutW a row
// in the same cells. Both windows are painted the same way (a grab of the
// window). Counter ratio_to_plain (aim: at most 3).
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "ViewerSparseFile.h"
#include "diskmere/viewer/UnicodeTextViewer.h"
#include "ui/Forms.h"
#include "ui/Grab.h"
#include "ui/Graphics.h"
#include "ui/WideText.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t PageRows = 60;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Draws the lines it is given, one ExtTextOutW a row, a cell a character.
class TPlainPage : public TCustomControl {
public:
    using TCustomControl::TCustomControl;
    std::vector<WideString> Lines;
    int32_t CellWidth = 8, CellHeight = 16;

protected:
    void Paint() override {
        TCanvas* canvas = GetCanvas();
        canvas->Font = GetFont();
        canvas->Brush.Color = GetColor();
        const TRect clip = canvas->GetClipRect();
        if (FAdvances.size() < 128) FAdvances.assign(128, CellWidth);
        for (size_t i = 0; i < Lines.size(); ++i) {
            const int32_t y = static_cast<int32_t>(i) * CellHeight;
            const TRect row{clip.Left, y, clip.Right, y + CellHeight};
            ExtTextOutW(canvas, 0, y, ETO_OPAQUE, &row, Lines[i].data(), static_cast<int32_t>(Lines[i].size()),
                        FAdvances.data());
        }
    }

private:
    std::vector<int32_t> FAdvances;
};

void BM_HexViewPaint(benchmark::State& state) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    Application()->Initialize();
    RegisterViewerFormats();
    TFileStream64 file(ViewerSparseFile(), 0);
    TFileStream64 same(ViewerSparseFile(), 0);
    THexFormat hex(&same, nullptr, 1252);

    TForm form(nullptr);
    form.SetBounds(0, 0, 1600, 1200);
    auto* view = new TUnicodeTextViewer(&form);
    view->SetParent(&form);
    view->SetScrollBars(ssNone);
    view->SetBorderStyle(bsNone);
    view->Browse(&file, 0, nullptr, 1252);
    view->SetBounds(0, 0, 80 * view->GetCharWidth(), PageRows * view->GetCharHeight());
    auto* plain = new TPlainPage(&form);
    plain->SetParent(&form);
    plain->SetColor(view->GetColor());
    plain->SetFont(view->GetFont());
    plain->CellWidth = view->GetCharWidth();
    plain->CellHeight = view->GetCharHeight();
    plain->SetBounds(0, 0, view->GetWidth(), view->GetHeight());
    form.Show();
    Application()->ProcessMessages();
    if (view->VisibleLines() != PageRows) state.SkipWithError("the page is not 60 rows");

    std::mt19937_64 rng(9);
    const int64_t lines = view->GetLinesCount();
    double viewed = 0, drawn = 0;
    for (auto _ : state) {
        const int64_t first = static_cast<int64_t>(rng() % static_cast<uint64_t>(lines - PageRows));
        plain->Lines.clear();
        for (int64_t i = 0; i < PageRows; ++i) {
            WideString line = hex.GetLine(first + i);
            for (char16_t& c : line)
                if (c < 32) c = u' ';
            plain->Lines.push_back(std::move(line));
        }

        auto t = Clock::now();
        view->SetTopLineIndex(first);
        benchmark::DoNotOptimize(GrabControl(view));
        viewed += Seconds(t);

        t = Clock::now();
        benchmark::DoNotOptimize(GrabControl(plain));
        drawn += Seconds(t);
    }
    state.counters["ratio_to_plain"] = viewed / drawn;
}
BENCHMARK(BM_HexViewPaint)->Iterations(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
