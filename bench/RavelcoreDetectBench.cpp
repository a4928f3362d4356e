// RAID parameter detection of a 4-member RAID 5 (3,024 candidates) over
// member files holding a striped NTFS volume, beside plain preads of exactly
// the member ranges that detection read, in the same run. Prints the
// detection time, the candidates per second and the ratio (detection /
// plain reads; aim at most 2).
//
// RavelcoreDetectBench [MiB per member]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "ravelcore/AdapterState.h"
#include "ravelcore/Detection.h"
#include "ravelcore/DriveList.h"
#include "ravelcore/RavelcoreLoad.h"

namespace {

double Seconds(const std::chrono::steady_clock::time_point& start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Answers the raw status of std::system, so 0 means success.
int Run(const std::string& command) { return std::system(command.c_str()); }

// One read as the volume reports it. driveId counts from 1, and position and count are bytes,
// which is how the replay hands them to pread.
struct TRead {
    uint32_t driveId;
    int64_t position, count;
};

}  // namespace

int main(int argc, char** argv) {
    using namespace ravelcore;
    // Text that is no number gives 0 from atoi and so runs with the floor of 40 MiB. The striper
    // gets the size in 512-byte sectors, 2048 to the MiB: 256 MiB is 524,288.
    const int64_t memberMiB = argc > 1 ? std::max(40, std::atoi(argv[1])) : 256;
    // mkdtemp writes the folder's name over the X's, so the template has to be a writable array.
    char folder[] = "/tmp/qndetectbench.XXXXXX";
    if (!::mkdtemp(folder)) return 1;
    const std::string dir = folder;
    const std::string fixtures = std::string(QN_SOURCE_DIR) + "/tests/fixtures/raid/";
    // Member file i holds position (i + 1) % 4, layout 2, 64 KiB strips.
    if (Run("python3 " + fixtures + "make_raid_ntfs_image.py " + dir + "/ntfs.img 400 > /dev/null") != 0 ||
        Run("python3 " + fixtures + "raid_striper.py " + dir + "/ntfs.img " + dir + " bkdyn 4 128 1 0 " +
            std::to_string(memberMiB * 2048) + " 0,0,0,0 1,2,3,0 > /dev/null") != 0) {
        std::fprintf(stderr, "the array could not be made (python3, mkntfs, ntfs-3g)\n");
        return 1;
    }
    std::string map;
    for (int i = 0; i < 4; ++i) map += "drive " + std::to_string(i) + " " + dir + "/m" + std::to_string(i) + "\n";
    // The temporary stream closes at the end of the statement, so the map is written out before
    // the drives are set up from it.
    std::ofstream(dir + "/devices.map") << map;
    ::setenv("QN_DEVICE_MAP", (dir + "/devices.map").c_str(), 1);
    if (::chdir(dir.c_str()) != 0) return 1;

    RavelcoreLoad();
    CAdapterState& state = AdapterState();
    InitDrivesList(1, state.driveSlots);
    FillInDrivesInfo(1, state.driveSlots);
    tag_raidconfig description;
    description.level = 6;
    description.type = 2;
    description.memberCount = 4;
    for (uint32_t i = 0; i < 4; ++i) {
        description.members[i].driveId = i;
        description.members[i].state = 1;
    }
    // AutoDetect takes no description: its input goes through detectionConfig, and its answer is
    // read from currentConfig.
    state.detectionConfig = description;
    std::vector<TRead> reads;
    // The observer appends to a local vector by reference, so it is taken off again once detection
    // ends. Its push_back runs inside the timed span and counts as detection time.
    state.volume.SetReadObserver([&](uint32_t driveId, int64_t position, int64_t count, int64_t) {
        reads.push_back({driveId, position, count});
    });
    const auto started = std::chrono::steady_clock::now();
    const bool found = AutoDetect(0);
    const double detection = Seconds(started);
    state.volume.SetReadObserver(nullptr);
    // A copy, so that the report needs nothing of the state after RavelcoreUnload.
    const tag_raidconfig found_config = state.currentConfig;
    RavelcoreUnload();

    int fds[4];
    // Opened before the clock starts, so the plain time holds no opens. fds[i] belongs to driveId
    // i + 1.
    for (int i = 0; i < 4; ++i) fds[i] = ::open((dir + "/m" + std::to_string(i)).c_str(), O_RDONLY);
    std::vector<uint8_t> buffer;
    const auto plainStart = std::chrono::steady_clock::now();
    int64_t bytes = 0;
    for (const TRead& r : reads) {
        // Keeps the index into fds within 0 to 3. A read skipped here still counts in the number
        // of reads printed.
        if (r.driveId < 1 || r.driveId > 4 || r.count <= 0) continue;
        // The buffer only grows, so allocation stops once the largest read has been met.
        if (buffer.size() < size_t(r.count)) buffer.resize(size_t(r.count));
        const ssize_t n = ::pread(fds[r.driveId - 1], buffer.data(), size_t(r.count), r.position);
        // Counts what pread delivered: a short read adds its real length, a failed one nothing.
        if (n > 0) bytes += n;
    }
    const double plain = Seconds(plainStart);
    for (int fd : fds) ::close(fd);

    std::printf("RAID 5 of 4 members of %lld MiB, 3024 candidates: %s (layout %u, strip %u)\n",
                static_cast<long long>(memberMiB), found ? "detected" : "not detected", found_config.raid5Layout,
                found_config.stripSize);
    // The rate is the fixed 3024 over the time, not a count of candidates tried: 1.5 s prints
    // 2016.0.
    std::printf("detection:          %10.3f s  %10.1f candidates/s\n", detection, 3024.0 / detection);
    std::printf("plain preads:       %10.3f s  (%zu reads, %.1f MiB)\n", plain, reads.size(),
                double(bytes) / (1 << 20));
    // The floor of 1e-9 keeps the division finite when there was nothing to replay.
    std::printf("ratio detection / plain reads: %.2f (aim at most 2)\n", detection / std::max(plain, 1e-9));

    Run("rm -rf " + dir);
    return 0;
}
