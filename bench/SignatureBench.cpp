// Signature identification with every registered recogniser, sector by
// sector as the whole-disk scan drives it (each sector sees the rest of its
// 64 KiB read-ahead block), over 256 MiB of random data and over a buffer of
// real files laid end to end on sector boundaries. The recognisers that read
// past their sector read the same data through a file stream, as they read a
// disk through the scan's disk stream. Single-threaded: the "MB/s per core"
// counter is the throughput of one core; the plain-read benchmarks give the
// speed of reading the same file in 64 KiB blocks for comparison.
//   QN_BENCH_FILES_DIR  folder whose files make the second buffer (default /usr/share)
//   QN_BENCH_FILES_MB   how many MiB of them to take (default 64)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "engine/base/QnStreams64.h"
#include "engine/recognizers/QnRawRecovery.h"
#include "engine/recognizers/QnRawRecoveryIdentifier.h"
#include "engine/startup/QnEngineStartup.h"
#include "platform/Files.h"

namespace {

constexpr uint32_t kSector = 512;
constexpr size_t kBlock = 64 * 1024;

using Bytes = std::vector<uint8_t>;

const Bytes& RandomImage() {
    static const Bytes image = [] {
        Bytes b(256u << 20);
        std::mt19937_64 gen(20240613);
        for (size_t i = 0; i + 8 <= b.size(); i += 8) {
            const uint64_t v = gen();
            for (int k = 0; k < 8; ++k) b[i + k] = static_cast<uint8_t>(v >> (8 * k));
        }
        return b;
    }();
    return image;
}

// Regular files of the folder in name order, each padded to a whole sector,
// until the limit is reached.
const Bytes& FilesImage() {
    static const Bytes image = [] {
        namespace fs = std::filesystem;
        const char* dir = std::getenv("QN_BENCH_FILES_DIR");
        const char* mb = std::getenv("QN_BENCH_FILES_MB");
        const size_t limit = static_cast<size_t>(mb != nullptr ? std::max(1, std::atoi(mb)) : 64) << 20;
        std::vector<fs::path> paths;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(dir != nullptr ? dir : "/usr/share",
                                                 fs::directory_options::skip_permission_denied, ec),
             end;
             it != end; it.increment(ec)) {
            if (ec) break;
            if (it->is_regular_file(ec) && !it->is_symlink(ec)) paths.push_back(it->path());
        }
        std::sort(paths.begin(), paths.end());
        Bytes b;
        b.reserve(limit);
        for (const fs::path& p : paths) {
            if (b.size() >= limit) break;
            std::ifstream in(p, std::ios::binary);
            Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (file.empty()) continue;
            file.resize(std::min(file.size(), limit - b.size()));
            b.insert(b.end(), file.begin(), file.end());
            b.resize((b.size() + kSector - 1) / kSector * kSector);
        }
        return b;
    }();
    return image;
}

// The image as a file, removed at exit; the stream reads it as a disk.
class TImageFile {
public:
    explicit TImageFile(const Bytes& Image) {
        char name[] = "/tmp/qn-signature-bench-XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd < 0) return;
        FName = name;
        const bool written = ::write(fd, Image.data(), Image.size()) == static_cast<ssize_t>(Image.size());
        ::close(fd);
        if (written) FStream = std::make_unique<TFileStream64>(FName, fmOpenRead);
    }
    ~TImageFile() {
        FStream.reset();
        if (!FName.empty()) ::unlink(FName.c_str());
    }
    TFileStream64* Stream() const { return FStream.get(); }

private:
    std::string FName;
    std::unique_ptr<TFileStream64> FStream;
};

void Identify(benchmark::State& state, const Bytes& image) {
    InitializeEngineClasses();
    const size_t sectors = image.size() / kSector;
    TImageFile file(image);
    if (sectors == 0 || file.Stream() == nullptr) {
        state.SkipWithError("no data to scan");
        return;
    }
    TStream64& disk = *file.Stream();
    int64_t found = 0;
    for (auto _ : state) {
        TRawFileIdentifier identifier;
        for (TRawFileChecker* c : RawFileCheckers()) identifier.AddChecker(c, c);
        identifier.Prepare();
        TIdentifiedFileType ft;
        for (size_t s = 0; s < sectors; ++s) {
            const size_t offset = s * kSector;
            const size_t blockEnd = std::min(image.size(), (offset / kBlock + 1) * kBlock);
            if (identifier.IdentifyFileType(static_cast<uint32_t>(s), image.data() + offset,
                                            static_cast<int32_t>(blockEnd - offset), static_cast<uint32_t>(sectors),
                                            kSector, &disk, ft))
                ++found;
        }
        while (identifier.Finalize(ft)) ++found;
    }
    const double bytes = static_cast<double>(sectors) * kSector * static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["MB/s per core"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsRate);
    state.counters["found per pass"] =
        benchmark::Counter(static_cast<double>(found) / static_cast<double>(std::max<int64_t>(state.iterations(), 1)));
    state.counters["MiB"] = benchmark::Counter(static_cast<double>(image.size()) / (1 << 20));
}

void PlainRead(benchmark::State& state, const Bytes& image) {
    TImageFile file(image);
    if (file.Stream() == nullptr) {
        state.SkipWithError("no data to read");
        return;
    }
    Bytes block(kBlock);
    for (auto _ : state) {
        file.Stream()->Seek64(0, soFromBeginning);
        while (file.Stream()->Read64(block.data(), kBlock) > 0) benchmark::DoNotOptimize(block.data());
    }
    const double bytes = static_cast<double>(image.size()) * static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["MB/s per core"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsRate);
}

void BM_IdentifyRandomData(benchmark::State& state) { Identify(state, RandomImage()); }
void BM_IdentifyRealFiles(benchmark::State& state) { Identify(state, FilesImage()); }
void BM_PlainReadRandomData(benchmark::State& state) { PlainRead(state, RandomImage()); }
void BM_PlainReadRealFiles(benchmark::State& state) { PlainRead(state, FilesImage()); }

}  // namespace

BENCHMARK(BM_IdentifyRandomData)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_IdentifyRealFiles)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PlainReadRandomData)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_PlainReadRealFiles)->Unit(benchmark::kMillisecond)->MinTime(1.0);

BENCHMARK_MAIN();
