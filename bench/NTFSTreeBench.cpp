// The NTFS processor's tree steps (folder tree, cross-links, output nodes)
// over 10,000 and 100,000 files in one folder and 100,000 files in 100
// folders. BM_NTFSTreeGrowth prints the time of 100,000 files in one folder
// as a ratio to 10,000: a tree built in n log n time stays within 15.
//
// BM_NTFSTreeFromScan builds the whole tree of real volumes (mkntfs, filled
// through ntfs-3g by tools/make_ntfs_many_files.py, every tenth file
// removed) from their scan result, as the file-tree step does, beside
// sleuthkit's "fls -r -p" listing the same image in the same run (best of
// three): 10,000 and 100,000 files in one folder, 100,000 in 100 folders.
// Counters: ratio_to_fls (aim at most 0.5) and, for 100,000 in one folder,
// ratio_to_10k: ten times the files in one folder take about 10-13 times
// the time (the folder's entries are sorted, n log n), as BM_NTFSTreeGrowth
// bounds at 15; fls's own time grows faster there, so that folder's
// ratio_to_fls says more about fls than about the tree.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/QnByteOrder.h"
#include "engine/files/QnNTFSProcessor.h"
#include "engine/scan/QnScanResult.h"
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

// ---- real volumes ----

struct TVolumeImage {
    std::string Path;
    std::vector<uint8_t> Disk;
    std::unique_ptr<TScanResult> Scan;
    double Fls = 0;  // best of three, seconds
};

std::string WorkFolder() {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/NTFSTreeBench." + std::to_string(getpid());
}

// The image of Folders x PerFolder files, made, scanned and listed by fls
// once; nullptr when a tool is missing.
TVolumeImage* Image(int64_t Folders, int64_t PerFolder) {
    static std::map<std::pair<int64_t, int64_t>, std::unique_ptr<TVolumeImage>> made;
    auto& slot = made[{Folders, PerFolder}];
    if (slot) return slot->Disk.empty() ? nullptr : slot.get();
    slot = std::make_unique<TVolumeImage>();
    TVolumeImage& v = *slot;
    const std::string dir = WorkFolder();
    v.Path = dir + "/many_" + std::to_string(Folders) + "_" + std::to_string(PerFolder) + ".img";
    // ntfs-3g needs about 4 KiB a file here (records, index buffers, $MFT growth).
    const int64_t mib = 64 + std::max<int64_t>(Folders, 1) * PerFolder * 5 / 1024;
    const std::string make = "mkdir -p '" + dir + "' && python3 '" + std::string(QN_SOURCE_DIR) +
                             "/tools/make_ntfs_many_files.py' '" + v.Path + "' " + std::to_string(mib) + " " +
                             std::to_string(Folders) + " " + std::to_string(PerFolder);
    if (std::system(make.c_str()) != 0) return nullptr;
    std::ifstream in(v.Path, std::ios::binary);
    v.Disk.assign(std::istreambuf_iterator<char>(in), {});
    v.Scan = NewStatic<TScanResult>();
    TMemoryStream64 stream(v.Disk);
    v.Scan->Scan(uint32_t(v.Disk.size() / 512), 512, {1}, "bench", 0xF8, false, stream, true, true, {}, nullptr, {},
                 0, 0xFFFFFFFF);
    v.Fls = 1e30;
    for (int round = 0; round < 3; ++round) {
        const auto t = std::chrono::steady_clock::now();
        if (std::system(("fls -r -p '" + v.Path + "' > /dev/null").c_str()) != 0) return nullptr;
        v.Fls = std::min(v.Fls, std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count());
    }
    return &v;
}

// The candidate of the volume as the partition search fills it from the
// boot sector.
TNTFSPartitionInfo BootCandidate(const std::vector<uint8_t>& Disk) {
    TNTFSPartitionInfo p;
    const uint32_t spc = Disk[13];
    p.FPartitionNumber = 1;
    p.FFlags = PRT_SELECTED | 1 | NTFS_PRT_USE_MFT | NTFS_PRT_USE_MFT_FILTER;
    p.FSectPerClust = spc;
    p.FVolumeSize = uint32_t(LE64(&Disk[0x28]));
    p.FTotalClusters = p.FVolumeSize / spc;
    p.FMFT = uint32_t(LE64(&Disk[0x30]) * spc);
    p.FBoot.ClustPerFileRec = LE32(&Disk[0x40]);
    return p;
}

double BuildFromScan(TVolumeImage& V, int32_t& Files) {
    TNTFSPartitionInfo p = BootCandidate(V.Disk);
    TMemoryStream64 stream(V.Disk);
    auto files = NewStatic<TStaticRoot>();
    bool cancel = false;
    TNTFSProcessor processor;
    const auto t = std::chrono::steady_clock::now();
    processor.ProcessNTFSPartitions(files.get(), stream, cancel, {}, 50000000, {&p}, true, V.Scan.get());
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    Files = files->GetTotalItemsCount();
    return s;
}

void BM_NTFSTreeFromScan(benchmark::State& state) {
    InitializeEngineClasses();
    TVolumeImage* v = Image(state.range(0), state.range(1));
    if (v == nullptr) {
        state.SkipWithError("needs mkntfs, ntfs-3g with /dev/fuse, python3 and fls");
        return;
    }
    double best = 1e30;
    int32_t nodes = 0;
    for (auto _ : state) {
        const double s = BuildFromScan(*v, nodes);
        best = std::min(best, s);
        state.SetIterationTime(s);
    }
    state.counters["fls_ms"] = v->Fls * 1000;
    state.counters["ratio_to_fls"] = best / v->Fls;
    state.counters["nodes"] = nodes;
    if (state.range(0) == 0 && state.range(1) == 100000)
        if (TVolumeImage* small = Image(0, 10000)) {
            int32_t n = 0;
            double smallBest = 1e30;
            for (int round = 0; round < 3; ++round) smallBest = std::min(smallBest, BuildFromScan(*small, n));
            state.counters["ratio_to_10k"] = best / smallBest;
        }
}

}  // namespace

BENCHMARK(BM_NTFSTreeFromScan)->Args({0, 10000})->Args({0, 100000})->Args({100, 1000})->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NTFSTree)->Args({10000, 0})->Args({100000, 0})->Args({100000, 100})->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NTFSTreeGrowth)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::system(("rm -rf '" + WorkFolder() + "'").c_str());
    return 0;
}
