// Time of the RAID member sampling (ScanDrives: the scan of each member's
// first sectors, then the probes) on four sparse members, against a plain
// pread loop over the same sectors it reads, measured in the same run.
//
// RAIDScanBench [member size in GiB, default 8]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/raid/QnRAIDReconstruction.h"
#include "engine/startup/QnEngineStartup.h"

namespace {

constexpr int64_t kSector = 512;
constexpr int kMembers = 4;

double Seconds(std::chrono::steady_clock::time_point Since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - Since).count();
}

// The sectors ScanDrives reads of one member of Sectors sectors, read with
// pread: the first pass in blocks of 256 sectors, then 64 sectors at every
// probe. Answers the bytes read.
int64_t PlainLoop(const std::string& File, int64_t Sectors, uint64_t& Sum) {
    const int fd = ::open(File.c_str(), O_RDONLY);
    if (fd < 0) return 0;
    std::vector<uint8_t> buffer(256 * kSector);
    int64_t done = 0;
    const int64_t first = std::min<int64_t>(Sectors * PERCENT_TO_SCAN_AT_START / 100, TO_SCAN_AT_START);
    for (int64_t s = 0; s < first; s += 256) {
        const int64_t n = std::min<int64_t>(256, first - s);
        done += ::pread(fd, buffer.data(), size_t(n * kSector), s * kSector);
        Sum += buffer[0];
    }
    const int64_t limit = std::min<int64_t>(Sectors, SYS_STRUCTS_PROBE_LIMIT);
    for (int64_t p = SYS_STRUCTS_PROBE_STEP; p + SYS_STRUCTS_PROBE_SECTORS < limit; p += SYS_STRUCTS_PROBE_STEP) {
        done += ::pread(fd, buffer.data(), SYS_STRUCTS_PROBE_SECTORS * kSector, p * kSector);
        Sum += buffer[0];
    }
    ::close(fd);
    return done;
}

}  // namespace

int main(int argc, char** argv) {
    InitializeEngineClasses();
    const int64_t gib = argc > 1 ? std::max(1, std::atoi(argv[1])) : 8;
    const int64_t sectors = (gib << 30) / kSector;
    const char* tmp = std::getenv("TMPDIR");
    const std::string dir = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp");
    const std::string base = dir + "/RAIDScanBench." + std::to_string(getpid());
    const std::string map = base + ".map";
    std::vector<std::string> members;
    FILE* f = std::fopen(map.c_str(), "w");
    bool made = f != nullptr;
    for (int m = 0; m < kMembers && made; ++m) {
        members.push_back(base + ".m" + std::to_string(m));
        const int fd = ::open(members.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        made = fd >= 0 && ::ftruncate(fd, sectors * kSector) == 0;
        if (fd >= 0) ::close(fd);
        std::fprintf(f, "drive %d \"%s\" sector=512\n", m, members.back().c_str());
    }
    if (f != nullptr) std::fclose(f);
    auto removeAll = [&] {
        std::remove(map.c_str());
        for (const std::string& m : members) std::remove(m.c_str());
    };
    if (!made) {
        std::perror("member");
        removeAll();
        return 1;
    }
    setenv("QN_DEVICE_MAP", map.c_str(), 1);
    auto drives = NewStatic<TDrives>();
    drives->EnumDrives();
    auto* raid = dynamic_cast<TRAIDReconstruction*>(drives->GetRAIDReconstruction());
    std::vector<int32_t> indexes;
    for (int32_t i = 0; i < drives->GetCount(); ++i)
        if (drives->GetItemType(i) == INDEX_PHYSICAL) indexes.push_back(i);

    uint64_t sum = 0;
    int64_t plainBytes = 0;
    double plainBest = 1e30, scanBest = 1e30;
    bool complete = raid != nullptr && indexes.size() == size_t(kMembers);
    for (int round = 0; round < 3 && complete; ++round) {
        auto t = std::chrono::steady_clock::now();
        plainBytes = 0;
        for (const std::string& m : members) plainBytes += PlainLoop(m, sectors, sum);
        plainBest = std::min(plainBest, Seconds(t));
        t = std::chrono::steady_clock::now();
        complete = raid->ScanDrives(*drives, indexes, kMembers, nullptr);
        scanBest = std::min(scanBest, Seconds(t));
    }
    removeAll();
    if (!complete) {
        std::fprintf(stderr, "the members were not scanned: %s\n", drives->LastReadError.c_str());
        return 1;
    }
    std::printf("%d sparse members of %lld GiB, %lld MiB read per pass, best of 3 (checksum %llu)\n", kMembers,
                (long long)gib, (long long)(plainBytes >> 20), (unsigned long long)(sum & 0xFF));
    std::printf("plain pread of the same sectors: %8.3f s\n", plainBest);
    std::printf("ScanDrives:                      %8.3f s\n", scanBest);
    std::printf("ratio (ScanDrives / plain read): %.2f\n", scanBest / plainBest);
    return 0;
}
