// The property inspector: rows filled inside one update (a run list of a
// fragmented file, one row a run) at 1,000 and 10,000 rows, against the same
// names and getters put in a plain vector; then the paint of an inspector of
// 10,000 rows scrolled to its end, against one of 20 rows. Items are rows
// (filled) and paints.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "ui/Forms.h"
#include "ui/Grab.h"
#include "ui/PropertyGrid.h"

namespace {

std::string RunText(int64_t Index) { return "( " + std::to_string(1000 + 3 * Index) + "; 4 )"; }

void BM_InspectorFill(benchmark::State& state) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    Application()->Initialize();
    TForm form(nullptr);
    form.SetBounds(0, 0, 400, 300);
    auto* inspector = new TJvInspector(&form);
    inspector->SetParent(&form);
    inspector->SetBounds(0, 0, 380, 280);
    form.Show();
    for (auto _ : state) {
        inspector->BeginUpdate();
        inspector->Clear();
        auto* layout = new TJvInspectorCustomCategoryItem(inspector->Root(), "Catalog file layout (Cluster; Count)");
        for (int64_t i = 0; i < state.range(0); ++i)
            new TJvInspectorStringItem(layout, std::to_string(i), [i] { return RunText(i); });
        layout->SetExpanded(true);
        inspector->EndUpdate();
        benchmark::DoNotOptimize(inspector->GetVisibleCount());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_PlainFill(benchmark::State& state) {
    struct TRow {
        std::string Name;
        std::function<std::string()> Getter;
    };
    for (auto _ : state) {
        std::vector<std::unique_ptr<TRow>> rows;
        for (int64_t i = 0; i < state.range(0); ++i)
            rows.push_back(std::make_unique<TRow>(TRow{std::to_string(i), [i] { return RunText(i); }}));
        benchmark::DoNotOptimize(rows.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Paints of the whole window with Rows rows, scrolled to the end.
void BM_InspectorPaintAtEnd(benchmark::State& state) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    Application()->Initialize();
    TForm form(nullptr);
    form.SetBounds(0, 0, 400, 340);
    auto* inspector = new TJvInspector(&form);
    inspector->SetParent(&form);
    inspector->SetBounds(0, 0, 380, 320);
    inspector->BeginUpdate();
    auto* layout = new TJvInspectorCustomCategoryItem(inspector->Root(), "Catalog file layout (Cluster; Count)");
    for (int64_t i = 0; i < state.range(0); ++i)
        new TJvInspectorStringItem(layout, std::to_string(i), [i] { return RunText(i); });
    layout->SetExpanded(true);
    inspector->EndUpdate();
    form.Show();
    Application()->ProcessMessages();
    inspector->SetTopIndex(inspector->GetVisibleCount());
    for (auto _ : state) benchmark::DoNotOptimize(GrabControl(inspector));
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_PlainFill)->Arg(1000)->Arg(10000);
BENCHMARK(BM_InspectorFill)->Arg(1000)->Arg(10000);
BENCHMARK(BM_InspectorPaintAtEnd)->Arg(20)->Arg(10000);

BENCHMARK_MAIN();
