// Four readers and one writer on the item store's named reader-writer lock,
// beside the same load on std::shared_mutex in the same run. Prints both
// rates (lock operations per second) and the ratio of their times.
//
// RavelcoreLockBench [operations per thread]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "ravelcore/RWLocks.h"

namespace {

constexpr int kReaders = 4;

// The time of kReaders readers and one writer, each doing count holds of a
// few reads or writes of shared data.
template <class Read, class Write>
double Run(int count, Read read, Write write) {
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int r = 0; r < kReaders; ++r)
        threads.emplace_back([&] {
            while (!go) std::this_thread::yield();
            for (int i = 0; i < count; ++i) read();
        });
    threads.emplace_back([&] {
        while (!go) std::this_thread::yield();
        for (int i = 0; i < count; ++i) write();
    });
    const auto start = std::chrono::steady_clock::now();
    go = true;
    for (auto& thread : threads) thread.join();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

volatile uint64_t g_data[8];

uint64_t ReadData() {
    uint64_t sum = 0;
    for (auto& v : g_data) sum += v;
    return sum;
}

void WriteData() {
    for (auto& v : g_data) v = v + 1;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200000;
    double oursBest = 1e30, stdBest = 1e30;
    for (int round = 0; round < 3; ++round) {
        ravelcore::CReaderWriterLock lock("g_oFilteredIdx");
        oursBest = std::min(oursBest, Run(
            count,
            [&] {
                lock.EnterRead();
                ReadData();
                lock.Leave();
            },
            [&] {
                lock.EnterWrite();
                WriteData();
                lock.Leave();
            }));
        std::shared_mutex mutex;
        stdBest = std::min(stdBest, Run(
            count,
            [&] {
                std::shared_lock<std::shared_mutex> hold(mutex);
                ReadData();
            },
            [&] {
                std::unique_lock<std::shared_mutex> hold(mutex);
                WriteData();
            }));
    }
    const double operations = double(count) * (kReaders + 1);
    std::printf("%d readers and 1 writer, %d holds each, best of 3\n", kReaders, count);
    std::printf("CReaderWriterLock: %12.0f holds/s (%.3f s)\n", operations / oursBest, oursBest);
    std::printf("std::shared_mutex: %12.0f holds/s (%.3f s)\n", operations / stdBest, stdBest);
    std::printf("ratio (CReaderWriterLock / std::shared_mutex time): %.3f\n", oursBest / stdBest);
    return 0;
}
