// The launcher's home screen painted whole (the top fill, the gradient and
// the home picture blended by its alpha) at 800 x 628 and 1600 x 1200,
// against a plain copy of a bitmap of the same size measured in the same
// loop: the counter ratio_to_copy is paint time / copy time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

#include "launcher/UfrHome.h"
#include "ui/Forms.h"

namespace {

void BM_HomePaint(benchmark::State& state) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    Application()->Initialize();
    const int32_t width = static_cast<int32_t>(state.range(0)), height = static_cast<int32_t>(state.range(1));
    TForm host(nullptr);
    host.SetBounds(0, 0, width, height);
    auto* home = new kestrune::TfrHome(&host);
    home->SetParent(&host);
    home->SetAlign(alClient);
    TBitmap surface, source(width, height, pf32bit), copy(width, height, pf32bit);
    using clock = std::chrono::steady_clock;
    clock::duration paint{}, plain{};
    for (auto _ : state) {
        const auto t0 = clock::now();
        home->PaintHome(surface);
        const auto t1 = clock::now();
        BitBlt(copy.GetCanvas(), 0, 0, width, height, source.GetCanvas(), 0, 0, SRCCOPY);
        const auto t2 = clock::now();
        paint += t1 - t0;
        plain += t2 - t1;
        benchmark::DoNotOptimize(surface.ScanLine(0));
    }
    state.counters["ratio_to_copy"] = plain.count() ? double(paint.count()) / double(plain.count()) : 0.0;
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_HomePaint)->Args({800, 628})->Args({1600, 1200})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
