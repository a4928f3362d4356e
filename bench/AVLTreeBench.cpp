// Insertion and lookup in the AVL tree, against std::map for scale.
#include <benchmark/benchmark.h>

#include <map>
#include <random>
#include <vector>

#include "engine/base/AVLTree.h"

namespace {

// Times filling a TAVLTree and looking keys up in it, with std::map lookups of the same keys as
// the yardstick. The fixed seed gives each benchmark the same sequence for a given count, so their
// figures can be compared. Both lookup benchmarks fill their container before the timed loop and
// search only for keys they put in, so no miss is measured.
std::vector<uint32_t> RandomKeys(size_t count) {
    std::mt19937 rng(12345);
    std::vector<uint32_t> keys(count);
    for (auto& k : keys) k = rng();
    return keys;
}

void BM_AVLTreeInsert(benchmark::State& state) {
    const auto keys = RandomKeys(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        // The tree lives for one iteration, so node allocation and the tree's destruction are
        // timed along with the insertions.
        TAVLTree tree;
        for (uint32_t k : keys) {
            auto* node = new TCardinalAVLNode(k);
            // Random keys can repeat; a node that Insert does not hand back was not taken and
            // still belongs to this loop.
            if (tree.Insert(node) != node) delete node;
        }
        benchmark::DoNotOptimize(tree.GetCount());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_AVLTreeFind(benchmark::State& state) {
    const auto keys = RandomKeys(static_cast<size_t>(state.range(0)));
    TAVLTree tree;
    for (uint32_t k : keys) {
        auto* node = new TCardinalAVLNode(k);
        if (tree.Insert(node) != node) delete node;
    }
    // One probe on the stack serves each lookup, which keeps allocation out of the timing.
    TCardinalAVLNode key;
    for (auto _ : state) {
        for (uint32_t k : keys) {
            key.Value = k;
            benchmark::DoNotOptimize(tree.Find(&key));
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_StdMapFind(benchmark::State& state) {
    const auto keys = RandomKeys(static_cast<size_t>(state.range(0)));
    std::map<uint32_t, int> map;
    for (uint32_t k : keys) map.emplace(k, 0);
    for (auto _ : state) {
        for (uint32_t k : keys) benchmark::DoNotOptimize(map.find(k));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_AVLTreeInsert)->Arg(1 << 10)->Arg(1 << 16);
BENCHMARK(BM_AVLTreeFind)->Arg(1 << 10)->Arg(1 << 16);
BENCHMARK(BM_StdMapFind)->Arg(1 << 10)->Arg(1 << 16);

BENCHMARK_MAIN();
