// DrawButton of a 7-face 28 x 28 style into 120 x 32 in each copy mode
// (plain, masked, alpha), against a plain 120 x 32 BitBlt for scale.
// Items are faces: items per second = faces per second.
#include <benchmark/benchmark.h>

#include "controls/TwButtonStyle.h"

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

}  // namespace

BENCHMARK(BM_BitBlt120x32);
BENCHMARK(BM_DrawButtonSimpleCopy);
BENCHMARK(BM_DrawButtonMasked);
BENCHMARK(BM_DrawButtonAlpha);

BENCHMARK_MAIN();
