// The viewer's line formats against plain work on the same bytes.
//
// BM_HexPage paints one page of "Hex": 60 lines at a random place of a
// 2 GiB sparse file, the page's block read and formatted, beside reading
// the same 960 bytes and formatting them with snprintf. BM_FormattedTextLoad
// loads a 1.9 MB text as "Formatted Text" beside splitting the same bytes at
// "\n". Counter ratio_to_plain (aim: at most 4).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "ViewerSparseFile.h"
#include "diskmere/viewer/ViewerFormats.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

void BM_HexPage(benchmark::State& state) {
    TFileStream64 file(ViewerSparseFile(), 0);
    int fd = open(ViewerSparseFile().c_str(), O_RDONLY);
    std::mt19937_64 rng(9);
    const int64_t lines = (int64_t(2) << 30) / 16;
    double formats = 0, plain = 0;
    size_t sink = 0;
    for (auto _ : state) {
        const int64_t first = static_cast<int64_t>(rng() % static_cast<uint64_t>(lines - 60));
        // A fresh format, as a viewer opened at that place has: its block
        // starts elsewhere.
        THexFormat hex(&file, nullptr, 1252);
        auto t = Clock::now();
        for (int64_t i = 0; i < 60; ++i) sink += hex.GetLine(first + i).size();
        formats += Seconds(t);

        t = Clock::now();
        uint8_t bytes[960];
        if (pread(fd, bytes, sizeof bytes, first * 16) != static_cast<ssize_t>(sizeof bytes)) state.SkipWithError("read");
        char line[128];
        for (int i = 0; i < 60; ++i) {
            const uint8_t* b = bytes + 16 * i;
            int n = snprintf(line, sizeof line, "%08llX  ", static_cast<unsigned long long>((first + i) * 16));
            for (int k = 0; k < 16; ++k) n += snprintf(line + n, sizeof line - n, "%02X ", b[k]);
            line[n++] = ' ';
            for (int k = 0; k < 16; ++k) line[n++] = b[k] >= 32 && b[k] < 127 ? static_cast<char>(b[k]) : '.';
            sink += static_cast<size_t>(n);
        }
        plain += Seconds(t);
    }
    close(fd);
    benchmark::DoNotOptimize(sink);
    state.counters["ratio_to_plain"] = formats / plain;
}
BENCHMARK(BM_HexPage)->Iterations(2000);

void BM_FormattedTextLoad(benchmark::State& state) {
    std::string text;
    std::mt19937 rng(3);
    while (text.size() < 1900000) {
        size_t len = rng() % 120;
        for (size_t i = 0; i < len; ++i) text += static_cast<char>('a' + rng() % 26);
        text += rng() % 4 ? "\n" : "\r\n";
    }
    double formats = 0, plain = 0;
    size_t sink = 0;
    for (auto _ : state) {
        TMemoryStream64 s(std::vector<uint8_t>(text.begin(), text.end()));
        auto t = Clock::now();
        TFormatedTextFormat f(&s, nullptr, 1252);
        sink += static_cast<size_t>(f.GetLinesCount());
        formats += Seconds(t);

        t = Clock::now();
        std::vector<std::string> lines;
        size_t start = 0;
        for (size_t i = 0; i < text.size(); ++i)
            if (text[i] == '\n') {
                lines.emplace_back(text, start, i - start);
                start = i + 1;
            }
        sink += lines.size();
        plain += Seconds(t);
    }
    benchmark::DoNotOptimize(sink);
    state.counters["ratio_to_plain"] = formats / plain;
}
BENCHMARK(BM_FormattedTextLoad)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
