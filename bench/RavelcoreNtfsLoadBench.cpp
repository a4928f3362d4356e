// The NTFS reader loading a volume of many files (made once with mkntfs and
// an ntfs-3g mount by the tests' fixture script) over a device-map drive as
// a one-member RAID 0, beside sleuthkit's "fls -r" listing the same image.
// Prints both times (best of three, page-cached image) and their ratio
// (load / fls; aim: at most 2).
//
// RavelcoreNtfsLoadBench [files] [volume MiB]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "ravelcore/AdapterState.h"
#include "ravelcore/DriveList.h"
#include "ravelcore/NtfsFileSystem.h"
#include "ravelcore/RavelcoreLoad.h"
#include "ravelcore/UniversalFileSystem.h"

namespace {

double Seconds(const std::chrono::steady_clock::time_point& start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Times Pass three times and answers the shortest. Pass returns false on failure, which ends the
// whole program, so a broken run never yields a time.
template <class Pass>
double Best(Pass pass) {
    // Larger than a real round, so the first one replaces it.
    double best = 1e30;
    for (int round = 0; round < 3; ++round) {
        const auto start = std::chrono::steady_clock::now();
        if (!pass()) {
            std::fprintf(stderr, "a pass failed\n");
            std::exit(1);
        }
        best = std::min(best, Seconds(start));
    }
    return best;
}

// True only when the shell answers status 0.
bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

}  // namespace

int main(int argc, char** argv) {
    using namespace ravelcore;
    // Both arguments have a floor, which also catches text that atoi turns into 0: "abc" gives
    // 1000 files.
    const int files = argc > 1 ? std::max(1000, std::atoi(argv[1])) : 100000;
    const int mib = argc > 2 ? std::max(64, std::atoi(argv[2])) : 512;
    char folder[] = "/tmp/qnntfsbench.XXXXXX";
    if (!::mkdtemp(folder)) return 1;
    const std::string dir = folder;
    const std::string image = dir + "/volume.img";
    const std::string script = std::string(QN_SOURCE_DIR) + "/tests/fixtures/ntfs/make_ntfs_tree_image.py";
    std::printf("making a volume of %d files (%d MiB) ...\n", files, mib);
    // The script can run long, and a redirected stdout is buffered, so the message is pushed out
    // first.
    std::fflush(stdout);
    if (!Run("python3 '" + script + "' '" + image + "' " + std::to_string(files) + " " + std::to_string(mib) +
             " > '" + dir + "/made.txt'")) {
        std::fprintf(stderr, "the volume could not be made\n");
        return 1;
    }
    std::ifstream made(dir + "/made.txt");
    std::string kind;
    made >> kind;
    // A status of 0 is not enough: the script's first word tells whether the files went in. Empty
    // output leaves kind empty and stops here too.
    if (kind != "full") {
        std::fprintf(stderr, "no ntfs-3g mount: the volume holds no files\n");
        return 1;
    }

    // The peer first, which also brings the image into the page cache.
    const double fls = Best([&] { return Run("fls -r '" + image + "' > /dev/null"); });

    std::ofstream(dir + "/devices.map") << "drive 0 " << image << "\n";
    ::setenv("QN_DEVICE_MAP", (dir + "/devices.map").c_str(), 1);
    // Relative paths now resolve inside the work folder, where the cleanup at the end looks for
    // Log.txt.
    if (::chdir(dir.c_str()) != 0) return 1;
    RavelcoreLoad();
    CAdapterState& state = AdapterState();
    InitDrivesList(1, state.driveSlots);
    FillInDrivesInfo(1, state.driveSlots);
    tag_raidconfig config;
    config.level = 0;
    config.type = 2;
    config.memberCount = 1;
    config.members[0].driveId = 1;
    config.members[0].state = 1;
    // The first 2048 bytes of the image, four sectors of 512, are read once outside the timing,
    // and each pass gets them from memory.
    std::vector<uint8_t> boot(2048);
    std::ifstream(image, std::ios::binary).read(reinterpret_cast<char*>(boot.data()), 2048);
    size_t items = 0;
    // Each pass sets up the array again and loads through a fresh reader with position back at 0,
    // so the time covers set-up, load and the reader's destruction, not the load alone.
    const double load = Best([&] {
        if (!state.volume.InitRaidWithConfig(1, config)) return false;
        UniversalFileSystem().AddVolume(u"Drive");
        CNtfsFileSystem fs;
        fs.SetId(10);
        uint64_t position = 0;
        const bool loaded = fs.LoadFileSystem(&position, boot.data(), 2048, 512);
        // Overwritten by each pass, so the report shows the count after the last one.
        items = UniversalFileSystem().GetItemCount();
        return loaded;
    });

    std::printf("volume of %d files, %zu items in the store\n", files, items);
    std::printf("fls -r:          %8.3f s\n", fls);
    // The fls time includes starting a shell and the tool. A load of 0.9 s against 0.6 s prints
    // 1.500, within the aim.
    std::printf("LoadFileSystem:  %8.3f s  ratio %.3f (aim at most 2)\n", load, load / fls);

    // rmdir removes only an empty folder, so the files are unlinked one by one before it; a new
    // file written there needs its own unlink or the folder stays.
    RavelcoreUnload();
    ::unlink(image.c_str());
    ::unlink((dir + "/made.txt").c_str());
    ::unlink((dir + "/devices.map").c_str());
    ::unlink((dir + "/Log.txt").c_str());
    ::rmdir(dir.c_str());
    return 0;
}
