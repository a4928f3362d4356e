// Feeds a small disk image and a FAT volume candidate through the whole FAT
// processor: the image is scanned, its folders read and linked, its files
// laid out and its raw items placed. Checks that every file's runs lie in
// the volume's data clusters (or are holes), that no file claims more
// clusters than the volume has, and that the tree is made of the volume's
// own folders.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/base/QnByteOrder.h"
#include "engine/files/QnFATProcessor.h"
#include "engine/scan/QnScanResult.h"
#include "FuzzCheck.h"

namespace {

constexpr size_t HeaderSize = 16;
// Images are cut to this many bytes, so that a run stays short.
constexpr size_t MaxImage = 512 * 1024;

// Header: flags, the cluster exponent, then the candidate's geometry as
// 16-bit sector and cluster numbers.
//   [0] bit 0 XPCase, 1 ReadWholeCluster, 2 UseBootRecords, 3 raw files,
//       4 FAT16, 5 FAT32, 6 use FAT1, 7 use FAT2
//   [1] sectors per cluster exponent (mod 8)
//   [2] sector of cluster 2, [4] clusters, [6] FAT1, [8] FAT2, [10] FAT
//   size, [12] FAT32 root cluster, [14] the boot record flag and spare.
void CheckFolder(TST_Folder* F, const TFATPartitionInfo& P, uint64_t& Nodes) {
    std::vector<TST_Folder*> pending{F};
    while (!pending.empty()) {
        TST_Folder* f = pending.back();
        pending.pop_back();
        for (int32_t i = 0; i < f->GetChildrensCount(); ++i) {
            ++Nodes;
            TStaticLeaf* c = f->GetChildren(i);
            if (auto* sub = dynamic_cast<TST_Folder*>(c)) {
                pending.push_back(sub);
                continue;
            }
            auto* file = dynamic_cast<TSL_FATFile*>(c);
            FUZZ_CHECK(file != nullptr);
            TStreamInfo info;
            file->GetRealDataStreamInfo(0, info);
            uint64_t clusters = 0;
            for (const TRunListRecord& r : info.RunList) {
                if (r.LCN != 0) FUZZ_CHECK(r.LCN >= 2 && uint64_t(r.LCN) + r.Size <= P.FTotalClusters);
                clusters += r.Size;
            }
            FUZZ_CHECK(clusters <= P.FTotalClusters);
            FUZZ_CHECK(file->GetFileSize() >= 0 && file->GetFileSize() <= 0xFFFFFFFFll);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < HeaderSize + 512) return 0;
    const uint8_t flags = data[0];
    TFATPartitionInfo p;
    p.FSectPerClust_Log2 = data[1] % 8;
    p.FSectPerClust = 1u << p.FSectPerClust_Log2;
    p.FSecondClust = LE16(data + 2);
    p.FTotalClusters = LE16(data + 4);
    p.FFirstFat = LE16(data + 6);
    p.FSecondFat = LE16(data + 8);
    p.FFatSize = LE16(data + 10);
    p.FBoot.Root = LE16(data + 12);
    p.FFlags = (flags & 0x10 ? FAT_PRT_FAT16 : 0) | (flags & 0x20 ? FAT_PRT_FAT32 : 0) |
               (flags & 0x40 ? FAT_PRT_USE_FAT1 : 0) | (flags & 0x80 ? FAT_PRT_USE_FAT2 : 0) |
               (data[14] & 1 ? 0x02 : 0);
    p.FPartitionNumber = data[15];

    // The image reads as zeros after its end, up to the candidate's data
    // area (seeds keep only their sectors that are not zero).
    std::vector<uint8_t> image(data + HeaderSize, data + std::min(size, HeaderSize + MaxImage));
    const uint64_t dataEnd = uint64_t(p.FSecondClust) + (uint64_t(p.FTotalClusters) << p.FSectPerClust_Log2);
    image.resize(std::min<uint64_t>(std::max<uint64_t>(image.size(), dataEnd * 512), MaxImage));
    image.resize((image.size() + 511) / 512 * 512, 0);
    p.FVolumeSize = uint32_t(image.size() / 512);

    TFATProcessorOptions o;
    o.XPCase = flags & 1;
    o.ReadWholeCluster = flags & 2;
    o.UseBootRecords = flags & 4;
    o.MaxRAWFileSize = flags & 8 ? 64 * 1024 : 0;

    auto scan = NewStatic<TScanResult>();
    scan->ReadAhead = false;
    TMemoryStream64 disk(image);
    scan->Scan(p.FVolumeSize, 512, {1}, "fuzz", 0xF8, false, disk, true, true, {}, nullptr, {}, 0, 0xFFFFFFFF);

    auto files = NewStatic<TStaticRoot>();
    bool cancel = false;
    TFATProcessor processor;
    processor.ProcessFATPartitions(files.get(), &disk, scan.get(), {p}, o, {}, cancel);
    FUZZ_CHECK(files->GetChildrensCount() <= 1);
    if (files->GetChildrensCount() == 0) return 0;
    auto* volume = dynamic_cast<TSR_FATVolume*>(files->GetChildren(0));
    FUZZ_CHECK(volume != nullptr && volume->GetRootFolder() != nullptr);
    uint64_t nodes = 0;
    CheckFolder(volume->GetRootFolder(), p, nodes);
    // Every node comes from an entry or a folder cluster of the image (plus
    // the few folders the processor names itself).
    FUZZ_CHECK(nodes <= image.size() / 32 * 2 + 64);
    return 0;
}
