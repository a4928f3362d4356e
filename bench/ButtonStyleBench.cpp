// DrawButton of a 7-face 28 x 28 style into 120 x 32 in each copy mode
// (plain, masked, alpha), against a plain 120 x 32 BitBlt for scale.
// Then the paint of a form holding 40 styled push buttons (masked style),
// offscreen. Items are faces: items per second = faces per second.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "controls/TwButton.h"
#include "ui/Forms.h"
#include "ui/Grab.h"

namespace {

std::unique_ptr<TTwButtonStyle> MakeStyle(TPixelFormat Format, TColor Transparent) {
    TBitmap strip(7 * 28, 28, Format);
    for (int32_t y = 0; y < 28; ++y)
        for (int32_t x = 0; x < 7 * 28; ++x)
            strip.GetCanvas()->SetPixel(x, y, (x + y) % 9 == 0 ? clFuchsia : RGB(x, y * 8, 90));
    if (Format == pf32bit)
        for (int32_t y = 0; y < 28; ++y)
            for (int32_t x = 0; x < 7 * 28; ++x) strip.ScanLine(y)[x * 4 + 3] = static_cast<uint8_t>(x * 7 + y);
    auto style = std::make_unique<TTwButtonStyle>(nullptr);
    style->BeginLoading();
    style->SetFacesCount(7);
    style->SetTransparentColor(Transparent);
    style->SetGraphics(&strip);
    style->GetCenter()->SetX(14);
    style->GetCenter()->SetY(16);
    style->GetClientRect()->SetRight(28);
    style->GetClientRect()->SetBottom(28);
    style->EndLoading();
    return style;
}

void Faces(benchmark::State& state, TPixelFormat Format, TColor Transparent) {
    auto style = MakeStyle(Format, Transparent);
    TBitmap dc(120, 32, Format == pf32bit ? pf32bit : pf24bit);
    int face = 0;
    for (auto _ : state) {
        style->DrawButton(dc.GetCanvas(), nullptr, {0, 0, 120, 32}, static_cast<TButtonFace>(face), "", 0,
                          blGlyphLeft, -1, 0, 0);
        face = (face + 1) % 7;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_DrawButtonSimpleCopy(benchmark::State& state) { Faces(state, pf24bit, clNone); }
void BM_DrawButtonMasked(benchmark::State& state) { Faces(state, pf24bit, clFuchsia); }
void BM_DrawButtonAlpha(benchmark::State& state) { Faces(state, pf32bit, clNone); }

void BM_BitBlt120x32(benchmark::State& state) {
    TBitmap source(120, 32), dc(120, 32);
    for (auto _ : state) BitBlt(dc.GetCanvas(), 0, 0, 120, 32, source.GetCanvas(), 0, 0, SRCCOPY);
    state.SetItemsProcessed(state.iterations());
}

// A form of 40 buttons (8 x 5, 90 x 28 each) painted whole, as its window is.
void BM_FormOf40Buttons(benchmark::State& state) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    Application()->Initialize();
    auto style = MakeStyle(pf24bit, clFuchsia);
    TForm form(nullptr);
    form.SetBounds(0, 0, 8 * 96, 5 * 34);
    for (int32_t i = 0; i < 40; ++i) {
        auto* button = new TTwButton(&form);
        button->SetParent(&form);
        button->SetBounds(6 + (i % 8) * 96, 6 + (i / 8) * 34, 90, 28);
        button->SetCaption("Button");
        button->SetTwStyle(style.get());
    }
    form.Show();
    Application()->ProcessMessages();
    for (auto _ : state) benchmark::DoNotOptimize(GrabControl(&form));
    state.SetItemsProcessed(state.iterations() * 40);
}

}  // namespace

BENCHMARK(BM_BitBlt120x32);
BENCHMARK(BM_DrawButtonSimpleCopy);
BENCHMARK(BM_DrawButtonMasked);
BENCHMARK(BM_DrawButtonAlpha);
BENCHMARK(BM_FormOf40Buttons);

BENCHMARK_MAIN();
