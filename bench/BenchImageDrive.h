// What the benchmarks over one disk image share: a drive tree whose single
// physical drive is the image (through a device map), and the time of a
// plain read of it, the figure the other times are set against.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/drives/QnDrivesInterface.h"

namespace bench {

inline double Seconds(std::chrono::steady_clock::time_point Since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - Since).count();
}

// Drive 0 of the tree is Image, Bytes long in 512-byte sectors; Map is
// written as the device map that names it.
inline std::unique_ptr<TDrives> ImageDrives(const std::string& Image, const std::string& Map, int64_t Bytes) {
    if (FILE* f = std::fopen(Map.c_str(), "w")) {
        std::fprintf(f, "drive 0 \"%s\" sector=512\n", Image.c_str());
        std::fclose(f);
    }
    setenv("QN_DEVICE_MAP", Map.c_str(), 1);
    auto drives = NewStatic<TDrives>();
    auto* physical = NewStaticChild<TST_PhysicalDrives>(*drives);
    auto* d = NewStaticChild<TST_PhysicalDrive>(*physical);
    d->NTInterface = "\\\\.\\PhysicalDrive0";
    d->SectCnt = Bytes / 512;
    drives->CreateIndex(false);
    return drives;
}

// The best of Rounds reads of item 0 in blocks of 256 sectors (the first
// also fills the page cache); Sum gathers a byte of each block so that the
// reads are not optimised away. -1 after a short read, its message printed.
inline double PlainReadSeconds(TDrives& Drives, int64_t Bytes, int Rounds, uint64_t& Sum) {
    double best = 1e30;
    for (int round = 0; round < Rounds; ++round) {
        TDiskStream stream(&Drives, 0);
        std::vector<uint8_t> buffer(256 * 512);
        const auto t = std::chrono::steady_clock::now();
        int64_t done = 0;
        for (int64_t n; (n = stream.Read64(buffer.data(), int64_t(buffer.size()))) > 0;) done += n, Sum += buffer[0];
        best = std::min(best, Seconds(t));
        if (done != Bytes) {
            std::fprintf(stderr, "short read: %s\n", Drives.LastReadError.c_str());
            return -1;
        }
    }
    return best;
}

}  // namespace bench
