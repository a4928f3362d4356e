// The drive map fed 10^6 findings at random sectors of a 4 TiB disk (2^33
// sectors) in batches of 10,000 inside BeginUpdate/EndUpdate, on a 1280 x
// 1024 screen with 3 x 3 cells, against a plain loop that only increments
// the same counter array at the same map cells, measured in the same run:
// the counter ratio_to_counting is map time / counting time (aim: at most 10).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <vector>

#include "diskmere/QnDriveMap.h"
#include "ui/Forms.h"

namespace {

void BM_DriveMapMarkSector(benchmark::State& state) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    Application()->Initialize();
    Screen()->SetSize(1280, 1024);
    constexpr int64_t kSectors = int64_t{1} << 33;
    constexpr int kMarks = 1000000, kBatch = 10000;
    std::mt19937_64 random(33);
    std::vector<int64_t> sectors(kMarks);
    for (int64_t& s : sectors) s = static_cast<int64_t>(random() % kSectors);

    TQnDriveMap map(nullptr);
    map.SetCellWidth(qndrivemap::ScanCellWidth);
    map.SetCellHeight(qndrivemap::ScanCellHeight);
    map.SetBounds(0, 0, 600, 300);  // the scan page's map
    for (const auto& c : qndrivemap::ScanCategories) map.AddCategory(c.Code, c.Color);
    map.Start(kSectors);
    std::vector<uint32_t> counters(static_cast<size_t>(map.GetCellsCount()) + 1);
    const int64_t spc = map.GetSectorsPerCell();

    using clock = std::chrono::steady_clock;
    clock::duration marking{}, counting{};
    for (auto _ : state) {
        const auto t0 = clock::now();
        for (int b = 0; b < kMarks; b += kBatch) {
            map.BeginUpdate();
            for (int i = b; i < b + kBatch; ++i) map.MarkSector(static_cast<uint8_t>(1 + i % 5), sectors[i]);
            map.EndUpdate();
        }
        const auto t1 = clock::now();
        for (int i = 0; i < kMarks; ++i) ++counters[static_cast<size_t>(sectors[i] / spc)];
        const auto t2 = clock::now();
        benchmark::DoNotOptimize(counters.data());
        marking += t1 - t0;
        counting += t2 - t1;
    }
    state.counters["ratio_to_counting"] =
        counting.count() ? double(marking.count()) / double(counting.count()) : 0.0;
    state.SetItemsProcessed(state.iterations() * kMarks);
}

}  // namespace

BENCHMARK(BM_DriveMapMarkSector)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
