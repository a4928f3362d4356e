// Time of a compressed image of a drive (CopyDisk, 16 MiB slices) against
// gzip -1 of the same image file, in the same run, from the page cache: a
// third random bytes, a third repeated text, a third zeros.
//
// CompressedCopyBench [image size in MiB]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/drives/QnDrivesInterface.h"
#include "engine/images/QnDiskImages.h"
#include "engine/startup/QnEngineStartup.h"

namespace {

// Writes a source image, presents it to the engine as drive 0 through a device map, and times gzip
// and CopyDisk on it in turn for three rounds, keeping the best time of each. All files live in
// one folder named after the process id, so runs side by side do not collide. A single flag
// carries success through the rounds: after a failure no further work starts, and no figures are
// printed.
double Seconds(std::chrono::steady_clock::time_point Since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - Since).count();
}

bool WriteSource(const std::string& File, int64_t Size) {
    const int fd = ::open(File.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    std::mt19937 random(7);
    const std::string text = "the quick brown fox jumps over the lazy dog 0123456789 ";
    std::vector<uint8_t> chunk(1 << 20);
    bool ok = true;
    for (int64_t at = 0; at < Size && ok; at += int64_t(chunk.size())) {
        // The kind of data is chosen per 1 MiB chunk. With 64 MiB, chunks 0 to 21 are random (21 *
        // 3 / 64 = 0), 22 to 42 text and 43 to 63 zeros; a 1 MiB image is random throughout.
        const int64_t third = at * 3 / Size;
        for (size_t i = 0; i < chunk.size(); ++i) {
            chunk[i] = third == 0 ? uint8_t(random()) : third == 1 ? uint8_t(text[(size_t(at) + i) % text.size()]) : 0;
        }
        ok = ::write(fd, chunk.data(), chunk.size()) == ssize_t(chunk.size());
    }
    ::close(fd);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    InitializeEngineClasses();
    // An argument that is not a number reads as 0 and is raised to 1, so the image is a whole
    // number of the 1 MiB chunks WriteSource writes.
    const int64_t mib = argc > 1 ? std::max(1, std::atoi(argv[1])) : 64;
    const int64_t size = mib << 20;
    const char* tmp = std::getenv("TMPDIR");
    const std::string dir = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/CompressedCopyBench." +
                            std::to_string(getpid());
    const std::string image = dir + "/source.img";
    if (std::system(("mkdir -p '" + dir + "'").c_str()) != 0 || !WriteSource(image, size)) {
        std::fprintf(stderr, "cannot write %s\n", image.c_str());
        return 1;
    }
    const std::string map = dir + "/devices.map";
    if (FILE* f = std::fopen(map.c_str(), "w")) {
        std::fprintf(f, "drive 0 \"%s\" sector=512\n", image.c_str());
        std::fclose(f);
    }
    setenv("QN_DEVICE_MAP", map.c_str(), 1);
    auto drives = NewStatic<TDrives>();
    auto* physical = NewStaticChild<TST_PhysicalDrives>(*drives);
    auto* d = NewStaticChild<TST_PhysicalDrive>(*physical);
    d->NTInterface = "\\\\.\\PhysicalDrive0";
    d->SectCnt = size / 512;
    drives->CreateIndex(false);
    const TItemID id = drives->GetItemIdByIndex(0);

    const std::string gzip = "gzip -1 -c '" + image + "' > '" + dir + "/source.gz'";
    double gzipBest = 1e30;
    double copyBest = 1e30;
    // Without this the first reader would pay for the disk. A failure here also skips the rounds.
    bool ok = std::system(("cat '" + image + "' > /dev/null").c_str()) == 0;  // into the page cache
    for (int round = 0; round < 3 && ok; ++round) {
        auto t = std::chrono::steady_clock::now();
        ok = std::system(gzip.c_str()) == 0;
        gzipBest = std::min(gzipBest, Seconds(t));
        TDiskImageWriter writer;
        std::string main = dir + "/copy.qni";
        t = std::chrono::steady_clock::now();
        // CopyDisk is skipped when gzip failed; the meaningless short time that then reaches
        // copyBest is never printed.
        ok = ok && writer.CopyDisk(main, true, *drives, id, 0, uint32_t(size / 512), 16 << 20) == cdrOk;
        copyBest = std::min(copyBest, Seconds(t));
    }
    // Removed before the outcome is looked at, so failed rounds leave no files either.
    std::system(("rm -rf '" + dir + "'").c_str());
    if (!ok) {
        std::fprintf(stderr, "a run failed\n");
        return 1;
    }
    std::printf("source %lld MiB, best of 3\n", (long long)mib);
    std::printf("gzip -1:             %8.3f s\n", gzipBest);
    std::printf("CopyDisk compressed: %8.3f s\n", copyBest);
    std::printf("ratio (CopyDisk compressed / gzip -1): %.3f\n", copyBest / gzipBest);
    return 0;
}
