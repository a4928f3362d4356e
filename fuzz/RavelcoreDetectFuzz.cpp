// RAID parameter detection over two member drives whose bytes come from the
// input (the first byte picks RAID 0 or RAID 1, the rest is split in two
// halves): every candidate is assembled and tested, detection ends with a
// clear answer and leaves no test list behind.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "FuzzCheck.h"
#include "ravelcore/AdapterState.h"
#include "ravelcore/Detection.h"
#include "ravelcore/DriveList.h"
#include "ravelcore/RavelcoreLoad.h"

namespace {

std::string g_dir;

void Setup() {
    if (!g_dir.empty()) return;
    char folder[] = "/tmp/qndetectfuzz.XXXXXX";
    if (!::mkdtemp(folder)) std::abort();
    g_dir = folder;
    for (int i = 0; i < 2; ++i) std::ofstream(g_dir + "/m" + std::to_string(i)).close();
    std::ofstream(g_dir + "/devices.map") << "drive 0 " << g_dir << "/m0\ndrive 1 " << g_dir << "/m1\n";
    ::setenv("QN_DEVICE_MAP", (g_dir + "/devices.map").c_str(), 1);
    // The log opens in the current folder at load; unlinked at once. The
    // forcing file is looked for in the folder libFuzzer runs in, which
    // holds none.
    char previous[4096];
    if (!::getcwd(previous, sizeof previous) || ::chdir(folder) != 0) std::abort();
    ravelcore::RavelcoreLoad();
    ::unlink((g_dir + "/Log.txt").c_str());
    // Back where libFuzzer was started: its corpus and artifacts are named
    // relative to that folder.
    if (::chdir(previous) != 0) std::abort();
    ravelcore::InitDrivesList(1, ravelcore::AdapterState().driveSlots);
    ravelcore::FillInDrivesInfo(1, ravelcore::AdapterState().driveSlots);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ravelcore;
    Setup();
    if (size < 1) return 0;
    const size_t half = (size - 1) / 2;
    // Rewritten in place: the drive slots keep their handles on the files.
    for (int i = 0; i < 2; ++i)
        std::ofstream(g_dir + "/m" + std::to_string(i), std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(data + 1 + i * half), long(half));
    CAdapterState& state = AdapterState();
    state.volume.InitRaidWithConfig(1, tag_raidconfig());  // no block of the last input stays cached
    tag_raidconfig description;
    description.level = (data[0] & 1) ? 2 : 1;
    description.type = 2;
    description.memberCount = 2;
    for (uint32_t i = 0; i < 2; ++i) {
        description.members[i].driveId = i;
        description.members[i].state = 1;
    }
    state.detectionConfig = description;
    const bool found = AutoDetect(0);
    FUZZ_CHECK(state.testList.empty());
    if (found) FUZZ_CHECK(state.currentConfig.level == description.level && state.currentConfig.memberCount == 2);
    return 0;
}
