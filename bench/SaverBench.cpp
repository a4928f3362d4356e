// The files saver writing a file tree into a folder, beside "cp -r" copying
// the same files onto the same file system in the same run: 1 GiB in 100
// files, and 20,000 files of 4 KiB. The saver's content streams read the
// source files. Counter ratio_to_cp (aim: at most 1.25 for the large files,
// 2 for the small ones).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/QnFilesProcessingRoot.h"
#include "engine/files/FileNodesFixture.h"
#include "engine/files/QnFilesStreams.h"
#include "platform/CodePages.h"
#include "session/QnClientToSaveList.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// A content stream over a file of this system.
class TFileContentStream : public TQnFileStream {
public:
    explicit TFileContentStream(const std::string& Path)
        : TQnFileStream(u"", 0, 0, 0), FFd(open(Path.c_str(), O_RDONLY)), FSize(lseek(FFd, 0, SEEK_END)) {}
    ~TFileContentStream() override { close(FFd); }
    // Reads at the stream's own position with pread, so the descriptor's offset, left at the end
    // by the constructor's lseek, plays no part. An error is reported as 0 bytes, the same as the
    // end of the file.
    int64_t Read64(void* buffer, int64_t count) override {
        ssize_t n = pread(FFd, buffer, static_cast<size_t>(count), FPos);
        if (n > 0) FPos += n;
        return n < 0 ? 0 : n;
    }
    // An origin other than the beginning or the current position counts from the end: offset -96
    // in a file of 4096 bytes gives 4000.
    int64_t Seek64(int64_t offset, uint16_t origin) override {
        FPos = (origin == soFromBeginning ? 0 : origin == soFromCurrent ? FPos : FSize) + offset;
        return FPos;
    }

private:
    // Has to stay declared before FSize: members are initialised in declaration order, and the
    // size is taken through this descriptor.
    int FFd;
    int64_t FSize;
    int64_t FPos = 0;
};

// A file node whose content comes from Path on this system. Each request ignores its arguments and
// opens a new stream, with its own descriptor and position, owned by the caller.
class TSourceFile : public TTestFile {
public:
    std::unique_ptr<TQnFileStream> GetDataStream(int32_t, TStream64*, bool, uint32_t, uint32_t, uint32_t) override {
        return std::make_unique<TFileContentStream>(Path);
    }
    std::string Path;
};

std::string Scratch() {
    const char* t = getenv("TMPDIR");
    return std::string(t ? t : "/tmp") + "/qn-saver-bench";
}

// Count files of Size bytes under Scratch()/name/src, made once.
std::string MakeSources(const std::string& name, int count, size_t size) {
    const std::string dir = Scratch() + "/" + name + "/src";
    // An existing folder is taken as it is, so a changed count or size takes effect only once the
    // old folder has been removed.
    if (fs::exists(dir)) return dir;
    fs::create_directories(dir);
    std::mt19937_64 rng(count);
    // 131,072 words of 8 bytes make a 1 MiB block. A large file of 10,737,418 bytes takes ten
    // whole blocks and a last piece of 251,658 bytes.
    std::vector<uint64_t> block(1 << 17);
    for (int i = 0; i < count; ++i) {
        int fd = open((dir + "/f" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        for (size_t done = 0; done < size;) {
            for (auto& w : block) w = rng();
            size_t n = std::min(size - done, block.size() * 8);
            if (write(fd, block.data(), n) != static_cast<ssize_t>(n)) break;
            done += n;
        }
        close(fd);
    }
    return dir;
}

// Builds a tree of nodes named and sized like the source files, all selected, and saves it to out.
// Returns the seconds taken by the saver alone, or -1 when it reports an error.
double SaveOnce(const std::string& src, int count, size_t size, const std::string& out) {
    RegisterTestNodeClasses();
    auto files = NewStatic<TFiles>();
    auto* volume = NewStaticChild<TTestVolume>(*files);
    auto* root = AddFolder(*volume, u"src");
    for (int i = 0; i < count; ++i) {
        auto* f = NewStaticChild<TSourceFile>(*root);
        f->Name = Utf8ToUtf16("f" + std::to_string(i));
        f->Path = src + "/f" + std::to_string(i);
        f->Size = static_cast<int64_t>(size);
        f->Selected = true;
        f->Streams.resize(1);
    }
    CountBottomUp(*root);
    bool canceled = false;
    // The clock starts once the tree is complete, so building nodes is not charged to the saver.
    const auto t = Clock::now();
    TFilesSaver saver;
    saver.SetpCanceled(&canceled);
    // No disk stream is passed, because the nodes open their source files themselves.
    if (saver.StartSaving(nullptr, 512, sdDisk, "", false, out, files.get(), nullptr, nullptr) != 0) return -1;
    TSaveCommandRule rule;
    // The rule picks each command from the saver's present state. The loop tests the command after
    // performing it, so the completing command is carried out too.
    for (uint8_t c = 0; c != SAVE_COMMAND_COMPLETE;) {
        c = rule.Next(saver);
        if (saver.PerformCommand(c) != 0) return -1;
    }
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// Returns the seconds for cp, including the start of the shell, or -1 on failure. The target
// folder is made before the clock starts, so cp puts src inside it.
double CopyOnce(const std::string& src, const std::string& out) {
    fs::create_directories(out);
    const auto t = Clock::now();
    if (std::system(("cp -r '" + src + "' '" + out + "/'").c_str()) != 0) return -1;
    return std::chrono::duration<double>(Clock::now() - t).count();
}

void Run(benchmark::State& state, const std::string& name, int count, size_t size) {
    const std::string src = MakeSources(name, count, size);
    double saver = 0, cp = 0;
    int round = 0;
    for (auto _ : state) {
        const std::string out = Scratch() + "/" + name + "/out" + std::to_string(round++);
        fs::remove_all(out + "s");
        fs::remove_all(out + "c");
        // Flushes pending writes before each timed part, so that neither side is slowed by data
        // left over from earlier work.
        sync();
        const double s = SaveOnce(src, count, size, out + "s");
        sync();
        const double c = CopyOnce(src, out + "c");
        if (s < 0 || c < 0) state.SkipWithError("a copy failed");
        saver += s;
        cp += c;
        fs::remove_all(out + "s");
        fs::remove_all(out + "c");
    }
    state.counters["saver_s"] = saver / round;
    state.counters["cp_s"] = cp / round;
    // Dividing the totals gives the same ratio as dividing the averages.
    state.counters["ratio_to_cp"] = saver / cp;
}

// The division rounds down, so the 100 files together are 24 bytes short of 1 GiB.
void BM_SaveLargeFiles(benchmark::State& state) { Run(state, "large", 100, (size_t(1) << 30) / 100); }
void BM_SaveSmallFiles(benchmark::State& state) { Run(state, "small", 20000, 4096); }

// The time the benchmark library prints covers the whole round, with both copies, the syncs and
// the removals; the counters hold the separate times.
BENCHMARK(BM_SaveLargeFiles)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveSmallFiles)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
