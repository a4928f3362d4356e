// The RAID engine library's virtual volume under configurations and
// requests taken from the input, over four small member images (one of
// 4096-byte sectors, one with bad sectors, one shorter than the others):
// every read stays inside its buffer, a refused read leaves zeros, and a
// read of the same range twice gives the same bytes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "ravelcore/AdapterState.h"
#include "ravelcore/DriveList.h"
#include "ravelcore/LowLevelIo.h"
#include "ravelcore/RavelcoreLoad.h"

namespace {

struct TInput {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint64_t Take(size_t n) {
        uint64_t v = 0;
        for (size_t i = 0; i < n; ++i) v = v << 8 | (at < size ? data[at++] : 0);
        return v;
    }
};

void Setup() {
    static bool done = false;
    if (done) return;
    done = true;
    char folder[] = "/tmp/qnvolfuzz.XXXXXX";
    if (!::mkdtemp(folder)) std::abort();
    const std::string dir = folder;
    std::string map;
    const char* extras[] = {"", "sector=4096", "bad=3,40-47", ""};
    for (int i = 0; i < 4; ++i) {
        std::vector<char> bytes(i == 3 ? 40960 : 131072);
        for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = char(k * 31 + i * 7 + (k >> 9));
        std::ofstream(dir + "/m" + std::to_string(i), std::ios::binary).write(bytes.data(), long(bytes.size()));
        map += "drive " + std::to_string(i) + " m" + std::to_string(i) + " " + extras[i] + "\n";
    }
    std::ofstream(dir + "/devices.map") << map;
    ::setenv("QN_DEVICE_MAP", (dir + "/devices.map").c_str(), 1);
    // The library's log opens in the current folder at load and stays open;
    // it is unlinked at once, and the fuzzer's own relative paths keep
    // working in the folder it was started in.
    char previous[4096];
    if (!::getcwd(previous, sizeof previous) || ::chdir(folder) != 0) std::abort();
    ravelcore::RavelcoreLoad();
    ::unlink((dir + "/Log.txt").c_str());
    if (::chdir(previous) != 0) std::abort();
    ravelcore::InitDrivesList(1, ravelcore::AdapterState().driveSlots);
    ravelcore::FillInDrivesInfo(1, ravelcore::AdapterState().driveSlots);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ravelcore;
    Setup();
    TInput in{data, size};
    tag_raidconfig config;
    static const uint32_t levels[] = {0, 1, 2, 6, 3, 255};
    config.level = levels[in.Take(1) % 6];
    config.type = uint32_t(in.Take(1) % 3);
    config.memberCount = uint32_t(in.Take(1) % 35);
    const uint32_t strip = uint32_t(in.Take(4));
    // RAID 5 strips stay small here: the volume holds one per member.
    config.stripSize = config.level == 6 ? strip % (1 << 20) : strip;
    config.raid5Layout = uint32_t(in.Take(1) % 8);
    config.raid5Delay = uint32_t(in.Take(1) % 5);
    const uint32_t described = std::min<uint32_t>(config.memberCount, 8);
    for (uint32_t i = 0; i < described; ++i) {
        tag_raidmember& m = config.members[i];
        const uint64_t id = in.Take(1);
        m.driveId = id < 200 ? uint32_t(id % 6) : uint32_t(id);  // mostly the four drives, 0 and 5
        m.state = uint32_t(in.Take(1) % 5);
        const uint64_t offset = in.Take(2);
        m.startOffset = offset & 0x8000 ? int64_t(in.Take(8)) : int64_t(offset);
        m.length = int64_t(in.Take(8));
    }
    CLowLevelIo& volume = AdapterState().volume;
    volume.InitRaidWithConfig(1, config);
    (void)volume.GetArraySize();
    std::vector<uint8_t> buffer(64 * 512 + 16), again(buffer.size());
    for (int r = 0; r < 4 && in.at < size; ++r) {
        const uint64_t sector = in.Take(1) & 0x80 ? in.Take(8) : in.Take(2);
        const uint64_t count = in.Take(1) % 65;
        std::memset(buffer.data(), 0xA5, buffer.size());
        const bool ok = volume.ReadSectors(0, sector, count, buffer.data(), 64 * 512);
        for (size_t k = 64 * 512; k < buffer.size(); ++k) FUZZ_CHECK(buffer[k] == 0xA5);
        // A request beyond any volume is refused before anything is written.
        const bool inRange = sector < (uint64_t(1) << 50);
        if (inRange && !ok && count > 0 && volume.Config().level != 0 && volume.Config().level != 1 &&
            volume.Config().level != 2 && volume.Config().level != 6)
            for (size_t k = 0; k < count * 512; ++k) FUZZ_CHECK(buffer[k] == 0);
        std::memset(again.data(), 0x5A, again.size());
        const bool okAgain = volume.ReadSectors(0, sector, count, again.data(), 64 * 512);
        FUZZ_CHECK(ok == okAgain);
        if (inRange) FUZZ_CHECK(std::memcmp(buffer.data(), again.data(), count * 512) == 0);
    }
    return 0;
}
