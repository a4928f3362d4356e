// Time of the RAID member sampling (ScanDrives: the scan of each member's
// first sectors, the probes, and the 8 MiB windows of the run scan where a
// probe meets a FILE record) on four sparse members of a RAID 5 (backward,
// 64-sector stripes) that hold a striped NTFS volume whose MFT has
// thousands of records (the RAID tests' image: mkntfs, grown through an
// ntfs-3g mount), against a plain pread loop over exactly the reads
// ScanDrives made, measured in the same run.
//
// RAIDScanBench [member size in GiB, default 8]
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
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

// The reads of the member files while Recording: file, offset, length.
struct TRead {
    std::string File;
    off_t Offset;
    size_t Count;
};
bool gRecording = false;
std::vector<TRead> gReads;

using TPread = ssize_t (*)(int, void*, size_t, off_t);
TPread RealPread() {
    static const TPread real = reinterpret_cast<TPread>(dlsym(RTLD_NEXT, "pread"));
    return real;
}

std::string Run(const std::string& Command) {
    std::string out;
    if (FILE* p = ::popen(Command.c_str(), "r")) {
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
        if (::pclose(p) != 0) out = "failed: " + out;
    }
    return out;
}

// The recorded reads again, plain, each file opened once.
int64_t Replay(const std::vector<TRead>& Reads, uint64_t& Sum) {
    std::map<std::string, int> fds;
    for (const TRead& r : Reads)
        if (fds.count(r.File) == 0) fds[r.File] = ::open(r.File.c_str(), O_RDONLY);
    std::vector<uint8_t> buffer;
    int64_t done = 0;
    for (const TRead& r : Reads) {
        buffer.resize(std::max(buffer.size(), r.Count));
        const ssize_t n = RealPread()(fds[r.File], buffer.data(), r.Count, r.Offset);
        if (n > 0) {
            done += n;
            Sum += buffer[0];
        }
    }
    for (const auto& [fd, own] : fds)
        if (own >= 0) ::close(own);
    return done;
}

}  // namespace

// Every pread of the process passes here; the platform layer reads the
// member files with it.
extern "C" ssize_t pread(int Fd, void* Buffer, size_t Count, off_t Offset) {
    if (gRecording) {
        char path[64], target[4096];
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", Fd);
        const ssize_t n = ::readlink(path, target, sizeof target - 1);
        gReads.push_back({n > 0 ? std::string(target, size_t(n)) : std::string(), Offset, Count});
    }
    return RealPread()(Fd, Buffer, Count, Offset);
}
extern "C" ssize_t pread64(int Fd, void* Buffer, size_t Count, off_t Offset) {
    return pread(Fd, Buffer, Count, Offset);
}

int main(int argc, char** argv) {
    InitializeEngineClasses();
    const int64_t gib = argc > 1 ? std::max(1, std::atoi(argv[1])) : 8;
    const int64_t sectors = (gib << 30) / kSector;
    const char* tmp = std::getenv("TMPDIR");
    const std::string dir =
        std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/RAIDScanBench." + std::to_string(getpid());
    const std::string fixtures = std::string(QN_SOURCE_DIR) + "/tests/fixtures/raid/";
    const auto removeAll = [&] { std::system(("rm -rf '" + dir + "'").c_str()); };
    std::system(("mkdir -p '" + dir + "/members'").c_str());

    // The volume, and the array: the MFT lands on every member a little
    // before the first probe, so that the run scan reads its windows.
    if (Run("python3 '" + fixtures + "make_raid_ntfs_image.py' '" + dir + "/ntfs.img' 3900").find("full") ==
        std::string::npos) {
        std::fprintf(stderr, "needs mkntfs and an ntfs-3g mount\n");
        removeAll();
        return 1;
    }
    const int64_t pad = int64_t(kMembers - 1) * 15800 - 32;
    const std::string placed = Run("python3 '" + fixtures + "raid_striper.py' '" + dir + "/ntfs.img' '" + dir +
                                   "/members' bk 4 64 1 " + std::to_string(pad) + " " + std::to_string(sectors) +
                                   " 0,0,0,0 0,1,2,3");
    if (placed.rfind("failed", 0) == 0) {
        std::fprintf(stderr, "the striper failed\n");
        removeAll();
        return 1;
    }
    const std::string map = dir + "/devices.map";
    std::vector<std::string> members;
    if (FILE* f = std::fopen(map.c_str(), "w")) {
        for (int m = 0; m < kMembers; ++m) {
            members.push_back(dir + "/members/m" + std::to_string(m));
            std::fprintf(f, "drive %d \"%s\" sector=512\n", m, members.back().c_str());
        }
        std::fclose(f);
    }
    setenv("QN_DEVICE_MAP", map.c_str(), 1);
    auto drives = NewStatic<TDrives>();
    drives->EnumDrives();
    auto* raid = dynamic_cast<TRAIDReconstruction*>(drives->GetRAIDReconstruction());
    std::vector<int32_t> indexes;
    for (int32_t i = 0; i < drives->GetCount(); ++i)
        if (drives->GetItemType(i) == INDEX_PHYSICAL) indexes.push_back(i);
    bool complete = raid != nullptr && indexes.size() == size_t(kMembers);

    // A first pass records the reads (and fills the page cache); each round
    // then reads them plain and samples the members again.
    gReads.clear();
    gRecording = true;
    complete = complete && raid->ScanDrives(*drives, indexes, kMembers, nullptr);
    gRecording = false;
    const std::vector<TRead> reads = gReads;
    size_t records = 0;
    for (const TMFTFileRecords& r : raid->FMFTFileRecords) records += size_t(std::distance(r.begin(), r.end()));
    // What the first pass and the probes read of a member; the rest of a
    // pass is the run scan's windows.
    const int64_t firstPass = std::min<int64_t>(sectors * PERCENT_TO_SCAN_AT_START / 100, TO_SCAN_AT_START);
    int64_t probes = 0;
    for (int64_t p = SYS_STRUCTS_PROBE_STEP;
         p + SYS_STRUCTS_PROBE_SECTORS < std::min<int64_t>(sectors, SYS_STRUCTS_PROBE_LIMIT); p += SYS_STRUCTS_PROBE_STEP)
        ++probes;
    const int64_t sampled = kMembers * (firstPass + probes * SYS_STRUCTS_PROBE_SECTORS) * kSector;
    uint64_t sum = 0;
    int64_t plainBytes = 0;
    double plainBest = 1e30, scanBest = 1e30;
    for (int round = 0; round < 3 && complete; ++round) {
        auto t = std::chrono::steady_clock::now();
        plainBytes = Replay(reads, sum);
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
    std::printf("%d members of %lld GiB holding a RAID 5 NTFS volume; %zu reads, %lld MiB a pass, %lld MiB of "
                "them run-scan windows; %zu FILE records found; best of 3 (checksum %llu)\n",
                kMembers, (long long)gib, reads.size(), (long long)(plainBytes >> 20),
                (long long)((plainBytes - sampled) >> 20), records, (unsigned long long)(sum & 0xFF));
    std::printf("plain pread of the same reads:   %8.3f s\n", plainBest);
    std::printf("ScanDrives:                      %8.3f s\n", scanBest);
    std::printf("ratio (ScanDrives / plain read): %.2f\n", scanBest / plainBest);
    return 0;
}
