// Throughput of the whole-disk scan with every registered recogniser, the
// next block read on its own thread, over an image of random noise holding
// real files (JPEG, PNG, TIFF, ZIP, MP3, MP4 made by convert, zip and
// ffmpeg) at sector offsets; beside a plain TDiskStream read of the same
// image and beside photorec's search over it, in the same run.
//
// ScanBench [image size in MiB]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engine/drives/QnDrivesInterface.h"
#include "engine/scan/QnScanResult.h"
#include "engine/startup/QnEngineStartup.h"

namespace {

constexpr int64_t kSector = 512;

double Seconds(std::chrono::steady_clock::time_point Since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - Since).count();
}

std::vector<uint8_t> ReadAll(const std::string& File) {
    std::ifstream in(File, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

int main(int argc, char** argv) {
    InitializeEngineClasses();
    const int64_t mib = argc > 1 ? std::max(16, std::atoi(argv[1])) : 1024;
    const int64_t size = mib << 20;
    const char* tmp = std::getenv("TMPDIR");
    const std::string dir = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/ScanBench." +
                            std::to_string(getpid());
    const std::string image = dir + "/disk.img", map = dir + "/disk.map";
    if (std::system(("mkdir -p '" + dir + "/out'").c_str()) != 0) return 1;

    // The files, made by the tools the recogniser tests use.
    const std::string make =
        "cd '" + dir + "' && convert -size 640x480 plasma:fractal -seed 4 -quality 90 a.jpg && "
        "convert -size 320x240 plasma:fractal -seed 5 a.png && "
        "convert -size 200x160 gradient:red-blue -compress lzw a.tif && "
        "cp a.png p.png && zip -q a.zip a.tif p.png && "
        "ffmpeg -v quiet -f lavfi -i sine=frequency=440:duration=4 -codec:a libmp3lame a.mp3 && "
        "ffmpeg -v quiet -f lavfi -i testsrc=duration=2:size=320x240:rate=15 -pix_fmt yuv420p a.mp4";
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "needs convert, zip and ffmpeg\n");
        return 1;
    }
    std::vector<std::vector<uint8_t>> files;
    for (const char* f : {"a.jpg", "a.png", "a.tif", "a.zip", "a.mp3", "a.mp4"}) files.push_back(ReadAll(dir + "/" + f));

    // Noise, one file every 4 MiB at a random sector.
    std::mt19937_64 random(22);
    std::vector<uint8_t> chunk(4 << 20);
    int placed = 0;
    {
        std::ofstream out(image, std::ios::binary);
        for (int64_t at = 0; at < size; at += int64_t(chunk.size())) {
            for (size_t i = 0; i < chunk.size(); i += 8) {
                const uint64_t v = random();
                std::memcpy(&chunk[i], &v, 8);
            }
            const auto& f = files[size_t(placed) % files.size()];
            const size_t room = chunk.size() / kSector - (f.size() + kSector - 1) / kSector;
            std::copy(f.begin(), f.end(), chunk.begin() + long(random() % room * kSector));
            ++placed;
            out.write(reinterpret_cast<const char*>(chunk.data()), long(chunk.size()));
        }
    }
    if (FILE* f = std::fopen(map.c_str(), "w")) {
        std::fprintf(f, "drive 0 \"%s\" sector=512\n", image.c_str());
        std::fclose(f);
    }
    setenv("QN_DEVICE_MAP", map.c_str(), 1);
    auto drives = NewStatic<TDrives>();
    auto* physical = NewStaticChild<TST_PhysicalDrives>(*drives);
    auto* d = NewStaticChild<TST_PhysicalDrive>(*physical);
    d->NTInterface = "\\\\.\\PhysicalDrive0";
    d->SectCnt = size / kSector;
    drives->CreateIndex(false);

    // A plain read of the item, blocks of 256 sectors (also fills the page cache).
    uint64_t sum = 0;
    double readBest = 1e30;
    for (int round = 0; round < 3; ++round) {
        TDiskStream stream(drives.get(), 0);
        std::vector<uint8_t> buffer(256 * kSector);
        const auto t = std::chrono::steady_clock::now();
        int64_t done = 0;
        for (int64_t n; (n = stream.Read64(buffer.data(), int64_t(buffer.size()))) > 0;) done += n, sum += buffer[0];
        readBest = std::min(readBest, Seconds(t));
        if (done != size) {
            std::fprintf(stderr, "short read: %s\n", drives->LastReadError.c_str());
            return 1;
        }
    }

    auto scan = NewStatic<TScanResult>();
    bool cancelled = false;
    auto t = std::chrono::steady_clock::now();
    scan->ScanDrive(*drives, drives->GetItemIdByIndex(0), true, true, {}, cancelled, nullptr, {});
    const double scanTime = Seconds(t);

    t = std::chrono::steady_clock::now();
    const std::string photorec = "cd '" + dir + "' && photorec /log /d '" + dir + "/out/f' /cmd '" + image +
                                 "' partition_none,fileopt,everything,enable,wholespace,search >/dev/null 2>&1";
    const int photorecRc = std::system(photorec.c_str());
    const double photorecTime = Seconds(t);
    std::system(("rm -rf '" + dir + "'").c_str());

    const double mb = double(size) / 1e6;
    std::printf("image %lld MiB, %d files placed, %d signatures found (checksum %llu)\n", (long long)mib, placed,
                scan->CounterFileSignatures(), (unsigned long long)(sum & 0xFF));
    std::printf("TDiskStream read:  %10.1f MB/s\n", mb / readBest);
    std::printf("scan (read-ahead): %10.1f MB/s\n", mb / scanTime);
    std::printf("photorec:          %10.1f MB/s%s\n", mb / photorecTime, photorecRc != 0 ? " (failed)" : "");
    std::printf("ratio scan / read:     %.3f\n", readBest / scanTime);
    std::printf("ratio scan / photorec: %.3f\n", photorecTime / scanTime);
    return 0;
}
