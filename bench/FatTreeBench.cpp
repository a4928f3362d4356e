// The FAT processor building the file tree of FAT32 volumes beside
// sleuthkit's "fls -r -p" listing the same images, in the same run: one
// volume with 60,000 files in one folder (near the format's limit of 65,536
// entries), one with 100,000 files in 100 folders; every tenth file deleted.
// The images are made by mkfs.fat and filled by fill_fat32.py; each is
// scanned once (not timed), then the tree is built and fls run three times
// each, the best times kept. Prints both times and their ratio; the aim is
// at most half of fls's time.
//
// FatTreeBench
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "BenchFatVolume.h"
#include "engine/files/QnFATProcessor.h"
#include "engine/scan/QnScanResult.h"
#include "engine/startup/QnEngineStartup.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point Since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - Since).count();
}

int Shell(const std::string& Command) { return std::system(Command.c_str()); }

}  // namespace

int main() {
    InitializeEngineClasses();
    const char* tmp = std::getenv("TMPDIR");
    const std::string dir = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/FatTreeBench." +
                            std::to_string(getpid());
    const std::string fill = std::string(QN_SOURCE_DIR) + "/tests/fixtures/files/fill_fat32.py";
    Shell("mkdir -p '" + dir + "'");
    struct TImage {
        const char* Name;
        int Folders, PerFolder, MiB;
    } images[] = {{"60000 files in one folder", 0, 60000, 100}, {"100000 files in 100 folders", 100, 1000, 128}};
    for (const TImage& im : images) {
        const std::string path = dir + "/vol.img";
        if (Shell("rm -f '" + path + "' && mkfs.fat -C -F 32 -S 512 -s 1 '" + path + "' " +
                  std::to_string(im.MiB * 1024) + " >/dev/null && python3 '" + fill + "' '" + path + "' " +
                  std::to_string(im.Folders) + " " + std::to_string(im.PerFolder)) != 0) {
            std::fprintf(stderr, "needs mkfs.fat and python3\n");
            return 1;
        }
        std::ifstream in(path, std::ios::binary);
        std::vector<uint8_t> disk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto scan = NewStatic<TScanResult>();
        TMemoryStream64 stream(disk);
        scan->Scan(uint32_t(disk.size() / 512), 512, {1}, "bench", 0xF8, false, stream, true, true, {}, nullptr, {},
                   0, 0xFFFFFFFF);
        const std::vector<TFATPartitionInfo> candidates{benchfat::Candidate(disk)};

        double ours = 1e30, peer = 1e30;
        int32_t nodes = 0;
        for (int round = 0; round < 3; ++round) {
            auto files = NewStatic<TStaticRoot>();
            bool cancel = false;
            TFATProcessor processor;
            auto t = std::chrono::steady_clock::now();
            processor.ProcessFATPartitions(files.get(), &stream, scan.get(), candidates, {}, {}, cancel);
            ours = std::min(ours, Seconds(t));
            if (files->GetChildrensCount() == 1)
                if (auto* v = dynamic_cast<TSR_FATVolume*>(files->GetChildren(0)); v && v->GetRootFolder())
                    nodes = int32_t(v->GetRootFolder()->GetFilesCount());
            t = std::chrono::steady_clock::now();
            if (Shell("fls -r -p '" + path + "' > /dev/null") != 0) {
                std::fprintf(stderr, "needs sleuthkit's fls\n");
                return 1;
            }
            peer = std::min(peer, Seconds(t));
        }
        std::printf("%s: tree %.3f s (%d files), fls -r %.3f s, ratio %.2f\n", im.Name, ours, nodes, peer,
                    ours / peer);
    }
    Shell("rm -rf '" + dir + "'");
    return 0;
}
