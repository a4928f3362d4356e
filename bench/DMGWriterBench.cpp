// Saving into a disk image against saving the same bytes as plain files:
// 1 GiB in 10,000 files each way, into the same file system. Counter
// ratio_to_files (aim: at most 1.2).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "session/QnDMGWriter.h"

namespace {

using Clock = std::chrono::steady_clock;

// Writes the same set of files once through TDMGWriter and once with plain system calls, and
// reports the two times and their ratio as counters. Each way keeps its own clock and ends with a
// sync, so the time includes getting the data out of the page cache. The image goes first, and its
// sync comes before the plain files are started.
constexpr int Files = 10000;
// The division rounds down to 107,374 bytes, so each file takes two writes, 65,536 and 41,838
// bytes, and the total is 1,824 bytes short of 1 GiB.
constexpr size_t FileSize = (size_t{1} << 30) / Files;
constexpr size_t Chunk = 64 * 1024;

std::string MakeFolder() {
    // mkdtemp fills in the X characters in place, so the string must be writable; an empty answer
    // means failure.
    std::string t = (std::filesystem::temp_directory_path() / "qn-dmgbench.XXXXXX").string();
    return mkdtemp(t.data()) ? t : std::string();
}

double WriteImage(const std::string& Folder, const std::vector<uint8_t>& Data) {
    const auto t = Clock::now();
    {
        // The inner scope destroys the writer before the sync, so whatever its destructor does is
        // timed too.
        TDMGWriter w(Folder + "/bench.dmg", "Recovered Files");
        for (int i = 0; i < Files; ++i) {
            auto s = w.CreateFileStream("file" + std::to_string(i) + ".bin", fkData, nullptr, 0, 0);
            // The offset moves in whole chunks and Data holds four of them, so a write never runs
            // past its end.
            for (size_t done = 0; done < FileSize; done += Chunk)
                s->Write64(Data.data() + done % Data.size(), static_cast<int64_t>(std::min(Chunk, FileSize - done)));
        }
        w.Finalize();
    }
    ::sync();
    return std::chrono::duration<double>(Clock::now() - t).count();
}

double WriteFiles(const std::string& Folder, const std::vector<uint8_t>& Data) {
    const auto t = Clock::now();
    std::filesystem::create_directory(Folder + "/files");
    for (int i = 0; i < Files; ++i) {
        const std::string name = Folder + "/files/file" + std::to_string(i) + ".bin";
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) return -1;
        for (size_t done = 0; done < FileSize; done += Chunk)
            if (::write(fd, Data.data() + done % Data.size(), std::min(Chunk, FileSize - done)) < 0) break;
        ::close(fd);
    }
    ::sync();
    return std::chrono::duration<double>(Clock::now() - t).count();
}

void BM_DMGWriterAgainstPlainFiles(benchmark::State& state) {
    std::vector<uint8_t> data(4 * Chunk);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131 + 7);
    double image = 0, files = 0;
    for (auto _ : state) {
        const std::string folder = MakeFolder();
        if (folder.empty()) {
            state.SkipWithError("no temporary folder");
            return;
        }
        image += WriteImage(folder, data);
        files += WriteFiles(folder, data);
        // Inside the benchmark's own loop, but outside the clocks behind the counters.
        std::filesystem::remove_all(folder);
    }
    const double rounds = static_cast<double>(state.iterations());
    state.counters["image_s"] = image / rounds;
    state.counters["files_s"] = files / rounds;
    state.counters["ratio_to_files"] = image / files;
}

}  // namespace

// One iteration already writes about 2 GiB, so the library is kept from choosing a count.
BENCHMARK(BM_DMGWriterAgainstPlainFiles)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
