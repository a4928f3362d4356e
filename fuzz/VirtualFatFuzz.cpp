// Feeds random FAT sectors through the allocation model: the copies are
// cached from a disk image, their link lists built, a random folder cluster
// placed with WriteFolderClustersAndFileClusters and every file's run list
// built. Checks that every answer stays inside the volume, that run lists
// hold exactly the clusters a file's length asks for, and that the free
// space counts add up.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/base/QnByteOrder.h"
#include "engine/fat/QnFATfsFolderReader.h"
#include "engine/fat/QnVirtualFAT.h"
#include "FuzzCheck.h"

namespace {

constexpr uint32_t BytesPerSector = 512;
constexpr size_t HeaderSize = 5;

uint64_t Clusters(const TRunList& rl) {
    uint64_t n = 0;
    for (const auto& r : rl) n += r.Size;
    return n;
}

// Real runs lie inside the volume; a sparse run may only end the list.
void CheckRunList(const TRunList& rl, uint32_t total, bool sparseAllowed) {
    for (size_t i = 0; i < rl.size(); ++i) {
        FUZZ_CHECK(rl[i].Size > 0 || (rl[i].LCN == 0 && sparseAllowed));
        if (rl[i].LCN == 0) {
            FUZZ_CHECK(sparseAllowed && i + 1 == rl.size());
            continue;
        }
        FUZZ_CHECK(rl[i].LCN >= 2 && uint64_t(rl[i].LCN) + rl[i].Size <= total);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < HeaderSize) return 0;
    // Five bytes of settings, one folder cluster, then the FAT copies.
    const TFATKind kind = TFATKind(data[0] % 3);
    bool useFAT1 = data[1] & 1, useFAT2 = data[1] & 2;
    if (!useFAT1 && !useFAT2) useFAT1 = true;
    const bool noVirtualFAT = data[1] & 4;
    const uint32_t total = 2 + LE16(data + 2) % 4094;
    const uint32_t sectorsPerCluster = 1u << (data[4] % 4);
    data += HeaderSize;
    size -= HeaderSize;

    std::vector<uint8_t> folderCluster(BytesPerSector, 0);
    const size_t folderBytes = size < BytesPerSector ? size : BytesPerSector;
    std::memcpy(folderCluster.data(), data, folderBytes);
    data += folderBytes;
    size -= folderBytes;

    // FAT1 from sector 1 and FAT2 from sector 33: room for the largest table
    // these settings make (4095 FAT32 entries). The input fills both in turn.
    constexpr uint32_t FAT1Sector = 1, FAT2Sector = 33, ImageSectors = 65;
    std::vector<uint8_t> image(size_t(ImageSectors) * BytesPerSector, 0);
    const size_t room = image.size() - BytesPerSector;
    std::memcpy(image.data() + BytesPerSector, data, size < room ? size : room);
    TVirtualFAT model(kind, noVirtualFAT, useFAT2, useFAT1, BytesPerSector, sectorsPerCluster, total, FAT2Sector,
                      FAT1Sector);
    TMemoryStream64 stream(image);
    uint32_t max = model.GetCacheProgressCnt(), cur = 0;
    bool cancel = false;
    model.CacheDiskFATs(&stream, max, cancel, cur, nullptr);
    FUZZ_CHECK(cur == max);
    max = model.GetCreateFATLinksListsCnt();
    cur = 0;
    model.CreateFATLinksLists(max, cur, cancel, nullptr);
    FUZZ_CHECK(model.GetFirstDiskFATErrors() < total && model.GetSecondDiskFATErrors() < total);

    for (uint32_t c = 0; c < total + 2; ++c) {
        uint32_t next = 0;
        if (model.GetNextDiskFATCluster(c, next)) FUZZ_CHECK(next >= 2 && next < total && next != c);
        model.IsSomeChainPointsOnCluster(c);
    }
    const uint32_t bpc = model.GetBytesPerCluster();
    TRunList rl;
    for (uint32_t c = 0; c < total; c += 7) {
        const uint32_t length = uint32_t(uint64_t(c) * 977 % (uint64_t(total) * bpc + 1));
        if (model.GetFileDiskRunlist(c, length, rl)) {
            FUZZ_CHECK(Clusters(rl) == (length == 0 ? 1 : (uint64_t(length) + bpc - 1) / bpc));
        }
        CheckRunList(rl, total, false);
        FUZZ_CHECK(Clusters(rl) <= uint64_t(total) + 1 + (uint64_t(length) + bpc - 1) / bpc);
    }
    if (noVirtualFAT) return 0;

    TFATFolderReader folder;
    folder.InitializeFromBuffer(folderCluster.data(), BytesPerSector, 100, 2, 1, total, BytesPerSector, false, false,
                                true);
    TFATFileDescriptorsArray files, deferred;
    model.WriteFolderClustersAndFileClusters(&folder, files, deferred);
    FUZZ_CHECK(files.size() + deferred.size() <= size_t(folder.GetFileDescriptorsCount()));
    for (TFATFileDescriptor* d : files) CheckRunList(d->RunList, total, false);
    for (auto* list : {&files, &deferred}) {
        for (TFATFileDescriptor* d : *list) {
            model.BuildFileRunList(d);
            FUZZ_CHECK(Clusters(d->RunList) == (uint64_t(d->Length) + bpc - 1) / bpc);
            CheckRunList(d->RunList, total, true);
            const bool sparse = !d->RunList.empty() && d->RunList.back().LCN == 0;
            FUZZ_CHECK(!sparse || (d->Attr & FAT_FILE_CORRUPTED));
        }
    }

    TRunList dead, live;
    uint32_t deadCount = 0, liveCount = 0;
    model.GetFreeSpaceRunlist(0, total + 5, dead, live, deadCount, liveCount);
    FUZZ_CHECK(Clusters(dead) == deadCount && Clusters(live) == liveCount);
    FUZZ_CHECK(deadCount <= total && liveCount <= total);
    for (uint32_t c = 2; c < total; c += 13) {
        FUZZ_CHECK(model.CreateRAWFileWithLength(c, 50, nullptr, rl) <= 51);
        CheckRunList(rl, total, false);
        FUZZ_CHECK(model.ClustersCountUpToEndOfNextFreeBlock(c, 40) <= 40);
        model.HasNonEmptyClustersInDiskFat(c, 30);
    }
    model.ClearVFAT();
    model.GetFreeSpaceRunlist(2, total, dead, live, deadCount, liveCount);
    FUZZ_CHECK(deadCount == total - 2 && liveCount == total - 2);
    return 0;
}
