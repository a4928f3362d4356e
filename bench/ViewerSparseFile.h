// The file of the viewer's benchmarks: 2 GiB, sparse, with 64 KiB of random
// bytes every 64 MiB and holes between; made once a run under $TMPDIR.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

inline const std::string& ViewerSparseFile() {
    static std::string path = [] {
        std::string p = (getenv("TMPDIR") ? std::string(getenv("TMPDIR")) : std::string("/tmp")) + "/viewerbench.bin";
        int fd = open(p.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        if (fd >= 0) {
            std::mt19937_64 rng(5);
            std::vector<uint8_t> chunk(65536);
            for (int64_t at = 0; at < (int64_t(2) << 30); at += int64_t(64) << 20) {
                for (auto& b : chunk) b = static_cast<uint8_t>(rng());
                if (pwrite(fd, chunk.data(), chunk.size(), at) < 0) break;
            }
            if (ftruncate(fd, int64_t(2) << 30) != 0) perror("ftruncate");
            close(fd);
        }
        return p;
    }();
    return path;
}
