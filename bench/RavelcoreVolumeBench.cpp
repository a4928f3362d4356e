// Sequential 1 MiB reads of the RAID engine library's virtual volume (RAID 0,
// RAID 5 whole and with one member rebuilt) over page-cached member files, beside plain reads of one member in the same
// run. Prints the rates (MiB/s of data delivered) and their ratio
// (assembled / one member).
//
// RavelcoreVolumeBench [MiB per member]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/Devices.h"
#include "ravelcore/AdapterState.h"
#include "ravelcore/DriveList.h"
#include "ravelcore/LowLevelIo.h"
#include "ravelcore/RavelcoreLoad.h"

namespace {

constexpr int64_t kMiB = 1 << 20;

double Seconds(const std::chrono::steady_clock::time_point& start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Best rate of three passes over bytes, in MiB/s.
template <class Pass>
double Rate(int64_t bytes, Pass pass) {
    // Starts far above any real duration, so the first pass replaces it. The shortest of the three
    // times gives the rate: 64 MiB in 0.02 s is 3200 MiB/s.
    double best = 1e30;
    for (int round = 0; round < 3; ++round) {
        const auto start = std::chrono::steady_clock::now();
        // A failed pass ends the process, so no rate is worked out from a partly read range.
        if (!pass()) {
            std::fprintf(stderr, "a read failed\n");
            std::exit(1);
        }
        best = std::min(best, Seconds(start));
    }
    return double(bytes) / kMiB / best;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace ravelcore;
    // Text that is not a number becomes 0 in atoi and is raised to 4, so each member holds at
    // least 4 MiB.
    const int64_t memberMiB = argc > 1 ? std::max(4, std::atoi(argv[1])) : 64;
    const int64_t memberBytes = memberMiB * kMiB;
    // mkdtemp overwrites the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char folder[] = "/tmp/qnvolbench.XXXXXX";
    if (!::mkdtemp(folder)) return 1;
    const std::string dir = folder;
    // The fixed seed gives the members the same bytes in every run.
    std::mt19937_64 random(42);
    std::vector<uint64_t> chunk(kMiB / 8);
    std::string map;
    for (int i = 0; i < 4; ++i) {
        const std::string file = dir + "/m" + std::to_string(i);
        std::ofstream out(file, std::ios::binary);
        for (int64_t done = 0; done < memberBytes; done += kMiB) {
            for (auto& v : chunk) v = random();
            out.write(reinterpret_cast<const char*>(chunk.data()), kMiB);
        }
        map += "drive " + std::to_string(i) + " " + file + "\n";
    }
    // The temporary stream closes at the end of this statement, so the map is completely written
    // before the library is loaded.
    std::ofstream(dir + "/devices.map") << map;
    ::setenv("QN_DEVICE_MAP", (dir + "/devices.map").c_str(), 1);
    const std::string logFolder = dir;
    if (::chdir(logFolder.c_str()) != 0) return 1;

    RavelcoreLoad();
    CAdapterState& state = AdapterState();
    InitDrivesList(1, state.driveSlots);
    FillInDrivesInfo(1, state.driveSlots);
    std::vector<uint8_t> buffer(kMiB);

    const THandle one = DeviceOpen("\\\\.\\PhysicalDrive0");
    const double plain = Rate(memberBytes, [&] {
        for (int64_t at = 0; at < memberBytes; at += kMiB)
            if (DeviceReadAt(one, buffer.data(), kMiB, at) != kMiB) return false;
        return true;
    });
    DeviceClose(one);

    // Sets up the volume outside the timed passes, then reads arrayBytes of assembled data.
    // Offsets become 512-byte sectors: each request is 2048 sectors long, and the one at 3 MiB
    // starts at sector 6144.
    const auto volumeRate = [&](const tag_raidconfig& config, int64_t arrayBytes) {
        state.volume.InitRaidWithConfig(1, config);
        return Rate(arrayBytes, [&] {
            for (int64_t at = 0; at < arrayBytes; at += kMiB)
                if (!state.volume.ReadSectors(0, uint64_t(at / 512), kMiB / 512, buffer.data(), buffer.size()))
                    return false;
            return true;
        });
    };
    tag_raidconfig raid0;
    raid0.level = 1;
    raid0.type = 2;
    raid0.memberCount = 4;
    // With 64 KiB strips a 1 MiB request spans 16 strips, four from each of the four RAID 0
    // members.
    raid0.stripSize = 65536;
    for (uint32_t i = 0; i < 4; ++i) {
        // Member drive ids count from 1, while the device map counts its drives from 0.
        raid0.members[i].driveId = i + 1;
        raid0.members[i].state = 1;
    }
    const double striped = volumeRate(raid0, 4 * memberBytes);
    // Keeps the members and strip size of the RAID 0 set. The member files hold random bytes with
    // no matching parity, which is enough here because only speed is measured and the data read is
    // never compared.
    tag_raidconfig raid5 = raid0;
    raid5.level = 6;
    raid5.raid5Layout = 2;
    raid5.raid5Delay = 1;
    // One strip in each row is parity, so four members of 64 MiB deliver 192 MiB, against 256 MiB
    // for RAID 0.
    const double parity = volumeRate(raid5, 3 * memberBytes);
    // Changes the second member only. Its strips then have to be worked out from the other three,
    // which is the extra cost this last rate shows.
    raid5.members[1].state = 4;
    const double rebuilt = volumeRate(raid5, 3 * memberBytes);

    std::printf("4 members of %lld MiB (page cache), 1 MiB sequential reads, best of 3\n",
                static_cast<long long>(memberMiB));
    std::printf("one member, DeviceReadAt:     %10.1f MiB/s\n", plain);
    std::printf("RAID 0, 64 KiB strips:        %10.1f MiB/s  ratio %.3f (aim 0.5)\n", striped, striped / plain);
    std::printf("RAID 5, layout 2, 64 KiB:     %10.1f MiB/s  ratio %.3f (aim 0.4)\n", parity, parity / plain);
    std::printf("RAID 5, one member rebuilt:   %10.1f MiB/s  ratio %.3f (aim 0.25)\n", rebuilt, rebuilt / plain);

    RavelcoreUnload();
    // rmdir removes only an empty folder, so the member files, the map and the log go first.
    for (int i = 0; i < 4; ++i) ::unlink((dir + "/m" + std::to_string(i)).c_str());
    ::unlink((dir + "/devices.map").c_str());
    ::unlink((dir + "/Log.txt").c_str());
    ::rmdir(dir.c_str());
    return 0;
}
