// The NTFS processor's tree steps (folder tree, cross-links, output nodes)
// over 10,000 and 100,000 files in one folder and 100,000 files in 100
// folders. BM_NTFSTreeGrowth prints the time of 100,000 files in one folder
// as a ratio to 10,000: a tree built in n log n time stays within 15.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/QnByteOrder.h"
#include "engine/files/QnNTFSProcessor.h"
#include "engine/startup/QnEngineStartup.h"

namespace {

// A FILE record in use with one $FILE_NAME (Parent, Name) and nothing else.
std::vector<uint8_t> Record(uint32_t Parent, const std::u16string& Name) {
    std::vector<uint8_t> r(1024, 0);
    std::copy_n("FILE", 4, r.begin());
    PutLE16(&r[4], 48);
    PutLE16(&r[6], 3);
    PutLE16(&r[16], 1);
    PutLE16(&r[20], 56);
    PutLE16(&r[22], 1);
    PutLE32(&r[28], 1024);
    const uint32_t valueLen = 66 + 2 * uint32_t(Name.size());
    const uint32_t attrLen = (24 + valueLen + 7) & ~7u;
    uint8_t* a = &r[56];
    PutLE32(a, 0x30);
    PutLE32(a + 4, attrLen);
    PutLE32(a + 16, valueLen);
    PutLE16(a + 20, 24);
    uint8_t* v = a + 24;
    PutLE32(v, Parent);
    PutLE16(v + 6, 1);
    v[64] = uint8_t(Name.size());
    v[65] = 1;
    for (size_t i = 0; i < Name.size(); ++i) PutLE16(v + 66 + 2 * i, Name[i]);
    PutLE32(a + attrLen, 0xFFFFFFFF);
    PutLE32(&r[24], 56 + attrLen + 8);
    return r;
}

TNTFSFileReader* Reader(uint32_t Parent, const std::u16string& Name) {
    const std::vector<uint8_t> rec = Record(Parent, Name);
    auto* r = new TNTFSFileReader();
    r->InitFromValidNTFSFileRecord(0, 512, rec.data(), uint32_t(rec.size()), nullptr, false, false);
    return r;
}

std::u16string Name(const char* Prefix, int64_t I) {
    const std::string s = Prefix + std::to_string(I);
    return std::u16string(s.begin(), s.end());
}

// Seconds for the tree steps over Files files spread over Folders folders.
double BuildOnce(int64_t Files, int64_t Folders) {
    TNTFSPartitionInfo p;
    p.FFlags = PRT_SELECTED;
    p.FSectPerClust = 8;
    p.FTotalClusters = 1 << 20;
    TNTFSProcessor proc;
    proc.SelectNTFSandRAWPartitions({&p});
    TNTFSPrtData& d = proc.Partitions()[0];
    for (int64_t f = 0; f < Folders; ++f) {
        TNTFSFileReader* r = Reader(5, Name("folder", f));
        r->SetFolder(true);
        r->SetSelfNo(uint32_t(100 + f));
        d.Folders.push_back(r);
    }
    for (int64_t i = 0; i < Files; ++i)
        d.Files.push_back(Reader(Folders == 0 ? 5 : uint32_t(100 + i % Folders), Name("file_", i)));
    auto files = NewStatic<TStaticRoot>();
    bool cancel = false;
    const auto start = std::chrono::steady_clock::now();
    proc.BuildTree(cancel, {});
    proc.SearchCrosslinks(cancel, {});
    proc.CreateStaticTree(*files, cancel, {});
    const auto end = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(files->GetTotalItemsCount());
    return std::chrono::duration<double>(end - start).count();
}

void BM_NTFSTree(benchmark::State& state) {
    InitializeEngineClasses();
    for (auto _ : state) state.SetIterationTime(BuildOnce(state.range(0), state.range(1)));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_NTFSTreeGrowth(benchmark::State& state) {
    InitializeEngineClasses();
    double small = 0, large = 0;
    for (auto _ : state) {
        small = BuildOnce(10000, 0);
        large = BuildOnce(100000, 0);
        state.SetIterationTime(large);
    }
    state.counters["ratio_100k_to_10k"] = large / small;
}

}  // namespace

BENCHMARK(BM_NTFSTree)->Args({10000, 0})->Args({100000, 0})->Args({100000, 100})->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NTFSTreeGrowth)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
