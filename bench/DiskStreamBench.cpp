// Throughput of the disk stream against a plain pread loop over the same
// 1 GiB image, both in blocks of 256 sectors, from the page cache.
//
// DiskStreamBench [image size in MiB]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/drives/QnDrivesInterface.h"

namespace {

constexpr int64_t kSector = 512;
constexpr int64_t kBlock = 256 * kSector;

double Seconds(std::chrono::steady_clock::time_point Since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - Since).count();
}

// Answers the bytes read; the checksum keeps the reads from being optimised out.
int64_t PlainLoop(const std::string& File, int64_t Size, uint64_t& Sum) {
    const int fd = ::open(File.c_str(), O_RDONLY);
    if (fd < 0) return 0;
    std::vector<uint8_t> buffer(kBlock);
    int64_t done = 0;
    while (done < Size) {
        const ssize_t n = ::pread(fd, buffer.data(), size_t(kBlock), done);
        if (n <= 0) break;
        Sum += buffer[0];
        done += n;
    }
    ::close(fd);
    return done;
}

int64_t StreamLoop(TDrives& Drives, uint64_t& Sum) {
    TDiskStream stream(&Drives, 0);
    std::vector<uint8_t> buffer(kBlock);
    int64_t done = 0;
    for (;;) {
        const int64_t n = stream.Read64(buffer.data(), kBlock);
        if (n <= 0) break;
        Sum += buffer[0];
        done += n;
    }
    return done;
}

}  // namespace

int main(int argc, char** argv) {
    const int64_t mib = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1024;
    const int64_t size = mib << 20;
    const char* tmp = std::getenv("TMPDIR");
    const std::string dir = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp");
    const std::string image = dir + "/DiskStreamBench." + std::to_string(getpid()) + ".img";
    const std::string map = image + ".map";

    // Real data, so that every page is in the cache rather than a hole.
    {
        const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) {
            std::perror(image.c_str());
            return 1;
        }
        std::vector<uint8_t> chunk(1 << 20);
        for (int64_t at = 0; at < size; at += int64_t(chunk.size())) {
            for (size_t i = 0; i < chunk.size(); i += 4096) chunk[i] = uint8_t(at >> 20) ^ uint8_t(i >> 12);
            if (::write(fd, chunk.data(), chunk.size()) != ssize_t(chunk.size())) {
                std::perror("write");
                ::close(fd);
                std::remove(image.c_str());
                return 1;
            }
        }
        ::close(fd);
    }
    if (FILE* f = std::fopen(map.c_str(), "w")) {
        std::fprintf(f, "drive 0 \"%s\" sector=512\n", image.c_str());
        std::fclose(f);
    }
    setenv("QN_DEVICE_MAP", map.c_str(), 1);

    auto drives = NewStatic<TDrives>();
    auto* physical = NewStaticChild<TST_PhysicalDrives>(*drives);
    auto* d = NewStaticChild<TST_PhysicalDrive>(*physical);
    d->NTInterface = "\\\\.\\PhysicalDrive0";
    d->SectCnt = size / kSector;
    drives->CreateIndex(false);

    uint64_t sum = 0;
    PlainLoop(image, size, sum);  // fills the page cache
    double plainBest = 1e30;
    double streamBest = 1e30;
    bool complete = true;
    for (int round = 0; round < 5; ++round) {
        auto t = std::chrono::steady_clock::now();
        complete = complete && PlainLoop(image, size, sum) == size;
        plainBest = std::min(plainBest, Seconds(t));
        t = std::chrono::steady_clock::now();
        complete = complete && StreamLoop(*drives, sum) == size;
        streamBest = std::min(streamBest, Seconds(t));
    }
    std::remove(image.c_str());
    std::remove(map.c_str());
    if (!complete) {
        std::fprintf(stderr, "a read came back short: %s\n", drives->LastReadError.c_str());
        return 1;
    }
    const double plain = double(size) / plainBest / (1 << 20);
    const double stream = double(size) / streamBest / (1 << 20);
    std::printf("image %lld MiB, blocks of 256 sectors, best of 5 (checksum %llu)\n", (long long)mib,
                (unsigned long long)(sum & 0xFF));
    std::printf("plain pread loop: %10.1f MiB/s\n", plain);
    std::printf("TDiskStream:      %10.1f MiB/s\n", stream);
    std::printf("ratio (stream / plain): %.3f\n", stream / plain);
    return 0;
}
