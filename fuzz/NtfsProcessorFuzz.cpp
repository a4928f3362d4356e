// Builds the recovered volume of one NTFS candidate from a disk given by its
// non-empty sectors. The input: the disk's size in sectors (16 bits), the
// candidate's option bits (boot record, use the $MFT, the $MFT as the files
// filter, a raw candidate, use boot records), sectors per cluster, the
// $MFT's sector (32 bits), the boot record's ClustPerFileRec (32 bits),
// cluster 0's sector (16 bits), then any number of (32-bit sector number,
// 512 bytes) records; every other sector reads as zeros. The real scan finds
// the records; the processor must end with at most one volume whose files
// keep their runs inside the volume, with no more nodes than the records
// could make, and free every reader (the leak check sees the rest).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzCheck.h"
#include "engine/base/QnByteOrder.h"
#include "engine/base/QnStreams64.h"
#include "engine/files/QnNTFSProcessor.h"
#include "engine/scan/QnScanResult.h"

namespace {

constexpr size_t HeaderSize = 14;

// Counts the nodes below Node and checks the runs of its files.
void CheckTree(TStaticTree& Node, uint32_t TotalClusters, int64_t& Nodes) {
    std::vector<TStaticTree*> stack{&Node};
    while (!stack.empty()) {
        TStaticTree* t = stack.back();
        stack.pop_back();
        for (int32_t i = 0; i < t->GetChildrensCount(); ++i) {
            TStaticLeaf* c = t->GetChildren(i);
            ++Nodes;
            if (auto* sub = dynamic_cast<TStaticTree*>(c)) stack.push_back(sub);
            if (auto* f = dynamic_cast<TSL_NTFSFile*>(c)) {
                for (int32_t s = 0; s < f->GetStreamsRealCount(); ++s) {
                    TStreamInfo info;
                    f->GetRealDataStreamInfo(s, info);
                    for (const TRunListRecord& r : info.RunList)
                        FUZZ_CHECK(r.LCN == 0 || uint64_t(r.LCN) + r.Size <= TotalClusters);
                }
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size < HeaderSize) return 0;
    const uint32_t sectors = std::clamp<uint32_t>(LE16(Data), 16, 8192);
    const uint8_t options = Data[2];
    std::vector<uint8_t> image(size_t(sectors) * 512);
    int64_t records = 0;
    for (size_t at = HeaderSize; at + 4 + 512 <= Size; at += 4 + 512) {
        const uint32_t s = LE32(Data + at);
        if (s < sectors) std::memcpy(&image[size_t(s) * 512], Data + at + 4, 512);
        ++records;
    }
    TMemoryStream64 disk(std::move(image));
    auto scan = NewStatic<TScanResult>();
    TRawFilesCheckersArray none;
    scan->Scan(sectors, 512, {1}, "fuzz", 0xF8, false, disk, false, false, {}, &none, {}, 0, 0xFFFFFFFF);

    TNTFSPartitionInfo p;
    p.FPartitionNumber = 1;
    p.FFlags = PRT_SELECTED | (options & 1 ? 1 : 0) | (options & 2 ? NTFS_PRT_USE_MFT : 0) |
               (options & 4 ? NTFS_PRT_USE_MFT_FILTER : 0);
    p.Raw = (options & 8) != 0;
    p.FSectPerClust = Data[3];
    p.FMFT = LE32(Data + 4);
    p.FBoot.ClustPerFileRec = LE32(Data + 8);
    p.FZeroLCN = LE16(Data + 12);
    p.FVolumeSize = sectors;
    p.FTotalClusters = p.FSectPerClust == 0 ? 0 : sectors / p.FSectPerClust;

    auto files = NewStatic<TStaticRoot>();
    TNTFSProcessor proc;
    bool cancel = false;
    int64_t lastCode = -1;
    TEngineProgress progress = [&](int32_t Code, int64_t Max, int64_t Pos, const std::string&, bool&) {
        FUZZ_CHECK(Pos >= 0 && Pos <= Max);
        lastCode = Code;
    };
    proc.ProcessNTFSPartitions(files.get(), disk, cancel, progress, 0, {&p}, (options & 16) != 0, scan.get());
    FUZZ_CHECK(proc.Partitions().empty());
    FUZZ_CHECK(files->GetChildrensCount() == 1);
    int64_t nodes = 0;
    CheckTree(*files, p.FTotalClusters, nodes);
    // Every record gives at most one node; the root, the lost-items folders
    // and their buckets are the rest.
    FUZZ_CHECK(nodes <= 1 + 2 * records + 2 + records / 300 + 1);
    return 0;
}
