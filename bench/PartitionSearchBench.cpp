// Time of finding lost partitions: a disk image (sfdisk) with a FAT32 volume
// (mkfs.fat, filled by mtools) and an NTFS volume (mkntfs, filled by ntfscp)
// whose partition table and first boot sectors were zeroed is scanned sector
// by sector and searched (reconstruction and ranking), beside a plain
// TDiskStream read of the image and testdisk's analyse and quick search of
// the same image, in the same run. The search alone works in memory on the
// scan's result and has no peer doing the same work: its time is printed
// without a ratio. Prints the best layer's volumes and the ones testdisk
// lists.
//
// PartitionSearchBench [image size in MiB, 4096] [rounds, 2]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "BenchImageDrive.h"
#include "engine/drives/QnDrivesInterface.h"
#include "engine/partitions/QnPartitions.h"
#include "engine/scan/QnScanResult.h"
#include "engine/startup/QnEngineStartup.h"

namespace {

constexpr int64_t kSector = 512;

std::string ReadText(const std::string& File) {
    std::ifstream in(File, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

int main(int argc, char** argv) {
    InitializeEngineClasses();
    const int64_t mib = argc > 1 ? std::max(256, std::atoi(argv[1])) : 4096;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2;
    const int64_t size = mib << 20;
    const char* tmp = std::getenv("TMPDIR");
    const std::string dir = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/PartitionSearchBench." +
                            std::to_string(getpid());
    const std::string image = dir + "/disk.img", map = dir + "/disk.map";

    // FAT32 over a quarter of the disk from sector 2048, NTFS over half of it
    // from the next MiB; both lose their table entry and first boot sector.
    const int64_t fatStart = 2048, fatSectors = (size / 4) / kSector;
    const int64_t ntfsStart = fatStart + fatSectors + 2048, ntfsSectors = (size / 2) / kSector;
    const std::string S = std::to_string(fatStart), FS = std::to_string(fatSectors);
    const std::string N = std::to_string(ntfsStart), NS = std::to_string(ntfsSectors);
    const std::string make =
        "set -e; export MTOOLS_SKIP_CHECK=1; mkdir -p '" + dir + "' && cd '" + dir + "' && "
        "truncate -s " + std::to_string(mib) + "M disk.img && "
        "printf 'label: dos\\nstart=" + S + ", size=" + FS + ", type=c\\nstart=" + N + ", size=" + NS +
        ", type=7\\n' | sfdisk -q disk.img && "
        "mkfs.fat -F 32 -h " + S + " -C fat.img " + std::to_string(fatSectors / 2) + " >/dev/null && "
        "for i in 1 2 3 4 5 6 7 8 9 10 11 12; do "
        "  convert -size $((300 + 37 * i))x$((200 + 23 * i)) plasma:fractal -seed $i -quality 85 p$i.jpg; "
        "  mmd -i fat.img ::/DIR$i; mcopy -i fat.img p$i.jpg ::/DIR$i/PIC$i.JPG; done && "
        "dd if=fat.img of=disk.img bs=1M seek=1 conv=notrunc,sparse status=none && rm fat.img && "
        "truncate -s " + std::to_string(ntfsSectors * kSector) + " ntfs.img && "
        "mkntfs -F -Q -q -s 512 -c 512 -p " + N + " -H 255 -S 63 ntfs.img >/dev/null 2>&1 && "
        "for i in 1 2 3 4 5 6 7 8 9 10 11 12; do ntfscp -f -q ntfs.img p$i.jpg p$i.jpg; done && "
        "dd if=ntfs.img of=disk.img bs=512 seek=" + N + " conv=notrunc,sparse status=none && rm ntfs.img p*.jpg && "
        "for s in 0 " + S + " " + N + "; do dd if=/dev/zero of=disk.img bs=512 seek=$s count=1 conv=notrunc "
        "status=none; done";
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "needs sfdisk, mkfs.fat, mtools, convert, mkntfs and ntfscp\n");
        std::system(("rm -rf '" + dir + "'").c_str());
        return 1;
    }
    auto drives = bench::ImageDrives(image, map, size);
    // A plain read of the item (also fills the page cache).
    uint64_t sum = 0;
    const double readBest = bench::PlainReadSeconds(*drives, size, 2, sum);
    if (readBest < 0) {
        std::system(("rm -rf '" + dir + "'").c_str());
        return 1;
    }

    // Scan and search, best of the rounds.
    std::unique_ptr<TScanResult> scan;
    std::unique_ptr<TPartitions> partitions;
    double scanBest = 1e30, searchBest = 1e30;
    for (int round = 0; round < rounds; ++round) {
        scan = NewStatic<TScanResult>();
        bool cancelled = false;
        auto t = std::chrono::steady_clock::now();
        scan->ScanDrive(*drives, drives->GetItemIdByIndex(0), true, true, {}, cancelled, nullptr, {});
        scanBest = std::min(scanBest, bench::Seconds(t));
        partitions = NewStatic<TPartitions>();
        t = std::chrono::steady_clock::now();
        partitions->SearchPartitions(scan.get(), false, true, false, true, true, false, true, true, false, false,
                                     false, false, nullptr, nullptr, {});
        searchBest = std::min(searchBest, bench::Seconds(t));
    }

    double testdiskBest = 1e30;
    int testdiskRc = 0;
    for (int round = 0; round < rounds; ++round) {
        std::system(("rm -f '" + dir + "/testdisk.log'").c_str());
        const auto t = std::chrono::steady_clock::now();
        testdiskRc = std::system(("cd '" + dir + "' && TERM=dumb testdisk /log /cmd disk.img "
                                  "partition_i386,analyze,search >/dev/null 2>&1").c_str());
        testdiskBest = std::min(testdiskBest, bench::Seconds(t));
    }
    const std::string log = ReadText(dir + "/testdisk.log");
    std::system(("rm -rf '" + dir + "'").c_str());

    const double mb = double(size) / 1e6;
    std::printf("image %lld MiB: FAT32 at %lld (%lld sectors), NTFS at %lld (%lld sectors), checksum %llu\n",
                (long long)mib, (long long)fatStart, (long long)fatSectors, (long long)ntfsStart,
                (long long)ntfsSectors, (unsigned long long)(sum & 0xFF));
    std::printf("TDiskStream read:        %8.2f s (%7.1f MB/s)\n", readBest, mb / readBest);
    std::printf("scan:                    %8.2f s (%7.1f MB/s)\n", scanBest, mb / scanBest);
    std::printf("partition search:        %8.3f ms\n", searchBest * 1000);
    std::printf("testdisk analyse+search: %8.3f s%s\n", testdiskBest, testdiskRc != 0 ? " (failed)" : "");
    std::printf("ratio (scan + search) / read:     %.3f\n", (scanBest + searchBest) / readBest);
    std::printf("ratio (scan + search) / testdisk: %.3f\n", (scanBest + searchBest) / testdiskBest);

    std::printf("\nbest layer:\n");
    if (TSR_PartitionsList* list = partitions->PartitionsList())
        for (int32_t i = 0; i < list->PartitionsCount(); ++i)
            if (TSR_Partition* p = list->GetPartitions(i); p != nullptr && (p->Flags() & PRT_LAYER1) != 0)
                std::printf("  %-18s start %10u sectors %10u rank %.1f\n", p->ClassName(), p->VolumeStart(),
                            p->VolumeSize(), p->GetRank());
    std::printf("testdisk:\n");
    const size_t last = log.rfind("interface_write()");
    if (last != std::string::npos) {
        size_t at = log.find('\n', last);
        while (at != std::string::npos && at + 1 < log.size() && log[at + 1] != '\n') {
            const size_t end = log.find('\n', at + 1);
            std::printf("  %s\n", log.substr(at + 1, end - at - 1).c_str());
            at = end;
        }
    }
    return 0;
}
