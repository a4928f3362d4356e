// The quick scan of a live NTFS volume beside the whole-disk scan of the same
// image, in the same run: a 1 GiB volume made by mkntfs and filled to 90 %
// through an ntfs-3g mount with files of random data (a few deleted again, so
// that the free space holds data), then scanned both ways through the drive
// tree. Prints both times and their ratio; the quick scan reads the $MFT and
// the free tenth of the volume, so it should take at most a fifth of the time.
//
// QuickScanBench [volume size in MiB]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engine/drives/QnDrivesInterface.h"
#include "engine/scan/QnScanResult.h"
#include "engine/startup/QnEngineStartup.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point Since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - Since).count();
}

int Shell(const std::string& Command) { return std::system(Command.c_str()); }

}  // namespace

int main(int argc, char** argv) {
    InitializeEngineClasses();
    const int64_t mib = argc > 1 ? std::max(64, std::atoi(argv[1])) : 1024;
    const char* tmp = std::getenv("TMPDIR");
    const std::string dir = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/QuickScanBench." +
                            std::to_string(getpid());
    const std::string image = dir + "/ntfs.img", mnt = dir + "/mnt", map = dir + "/disk.map";
    if (Shell("mkdir -p '" + mnt + "'") != 0) return 1;
    if (Shell("truncate -s " + std::to_string(mib) + "M '" + image + "' && mkntfs -F -Q -q -s 512 -c 4096 '" + image +
              "' >/dev/null 2>&1 && ntfs-3g '" + image + "' '" + mnt + "'") != 0) {
        std::fprintf(stderr, "needs mkntfs and an ntfs-3g (FUSE) mount\n");
        return 1;
    }

    // Files of 1 to 8 MiB in a few folders until 92 % of the volume is
    // taken; every 50th file is deleted afterwards, which leaves the volume
    // about 90 % full.
    std::mt19937_64 random(23);
    std::vector<char> data(9 << 20);
    for (size_t i = 0; i < data.size(); i += 8) {
        const uint64_t v = random();
        std::copy(reinterpret_cast<const char*>(&v), reinterpret_cast<const char*>(&v) + 8, data.begin() + long(i));
    }
    const int64_t target = mib * (1 << 20) * 92 / 100;
    int64_t written = 0;
    int files = 0;
    std::vector<std::string> names;
    for (int folder = 0; folder < 8; ++folder) Shell("mkdir -p '" + mnt + "/d" + std::to_string(folder) + "'");
    while (written < target) {
        const int64_t size = std::min<int64_t>(int64_t(1 + random() % 8) << 20, target - written);
        const std::string name = mnt + "/d" + std::to_string(files % 8) + "/f" + std::to_string(files) + ".bin";
        std::ofstream out(name, std::ios::binary);
        out.write(data.data() + long(random() % 2048) * 512, long(size));
        if (!out) break;
        names.push_back(name);
        written += size;
        ++files;
    }
    int deleted = 0;
    for (size_t i = 0; i < names.size(); i += 50, ++deleted) std::remove(names[i].c_str());
    Shell("sync; fusermount -u '" + mnt + "'");

    if (FILE* f = std::fopen(map.c_str(), "w")) {
        std::fprintf(f, "drive 0 \"%s\" sector=512\n", image.c_str());
        std::fclose(f);
    }
    setenv("QN_DEVICE_MAP", map.c_str(), 1);
    auto drives = NewStatic<TDrives>();
    auto* d = NewStaticChild<TST_PhysicalDrive>(*NewStaticChild<TST_PhysicalDrives>(*drives));
    d->NTInterface = "\\\\.\\PhysicalDrive0";
    d->SectCnt = mib << 11;
    d->SectorSize = d->DeviceSectorSize = 512;
    drives->CreateIndex(false);
    const TItemID item = drives->GetItemIdByIndex(0);

    // Each scan twice, the best time kept; the first whole-disk scan also
    // fills the page cache.
    bool cancelled = false;
    double whole = 1e30, quick = 1e30;
    int64_t freeSectors = 0;
    int32_t wholeSignatures = 0, quickSignatures = 0;
    for (int round = 0; round < 2; ++round) {
        auto scan = NewStatic<TScanResult>();
        auto t = std::chrono::steady_clock::now();
        scan->ScanDrive(*drives, item, true, true, {}, cancelled, nullptr, {});
        whole = std::min(whole, Seconds(t));
        wholeSignatures = scan->CounterFileSignatures();

        auto q = NewStatic<TScanResult>();
        TEngineProgress progress = [&](int32_t Step, int64_t Max, int64_t, const std::string&, bool&) {
            if (Step == EP_QUICK_SCAN_FREE_SPACE) freeSectors = Max;
        };
        t = std::chrono::steady_clock::now();
        const TQuickScanDriveResult r =
            q->QuickScanDrive(*drives, item, true, true, progress, {}, cancelled, nullptr, {});
        quick = std::min(quick, Seconds(t));
        quickSignatures = q->CounterFileSignatures();
        if (r != qsdrOk) {
            std::fprintf(stderr, "quick scan answered %d\n", int(r));
            return 1;
        }
    }
    Shell("rm -rf '" + dir + "'");

    std::printf("volume %lld MiB, %d files written (%lld MiB), %d deleted; free space %.1f %% of the volume\n",
                (long long)mib, files, (long long)(written >> 20), deleted,
                100.0 * double(freeSectors) / double(mib << 11));
    std::printf("whole-disk scan: %8.2f s, %d signatures\n", whole, wholeSignatures);
    std::printf("quick scan:      %8.2f s, %d signatures\n", quick, quickSignatures);
    std::printf("ratio quick / whole-disk: %.3f (aim: at most 0.200)\n", quick / whole);
    return 0;
}
