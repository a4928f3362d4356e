// Scans a small disk with the HFS scan adapter and reads the catalog and
// extents records of one HFS or HFS+ volume on it, as the HFS files
// processing does before it builds the tree. The input is a 32-byte header,
// then the disk's bytes (cut to whole sectors):
//   byte 0     sector size: 512 << (value & 3)
//   byte 1     bit 0 HFS+, bit 1 records from the catalog file only,
//              bit 2 oversized items (255 sectors) added to every node list
//   4..7       sectors per allocation block (1..64)
//   8..11      allocation blocks of the volume
//   12..15     sector of allocation block 0
//   16..19     catalog file: first block; 20..23 its block count (0: not known)
//   24..31     catalog file's size in bytes
// Every record kept must lie in the volume, every fork must be covered by its
// runs, no folder may be its own parent, and nothing may be read outside the
// buffers (the sanitizers watch that).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzCheck.h"
#include "engine/base/QnByteOrder.h"
#include "engine/base/QnStreams64.h"
#include "engine/hfsadapter/QnHFSFilesProcessing.h"
#include "engine/hfsadapter/QnHFSPartitions.h"
#include "engine/partitions/QnPartitions.h"
#include "engine/scan/QnScanResult.h"

namespace {

constexpr size_t kHeader = 32;

void AddOversized(TSR_Nodes* Root, uint32_t Sector) {
    if (Root == nullptr) return;
    THFSBTreeNode huge;
    std::vector<uint8_t> zero(32768, 0);
    huge.InitHeader(zero.data(), 32768);
    if (Root->GetChildrensCount() == 0) {
        Root->Add(Sector, 128, &huge);
        return;
    }
    if (TSL_Array* last = TSR_Nodes::ChildArray(Root->GetChildren(Root->GetChildrensCount() - 1)))
        last->Add(Sector, 128, &huge);
}

uint64_t RunsSize(const TRunList& RL) {
    uint64_t s = 0;
    for (const TRunListRecord& r : RL) s += r.Size;
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size < kHeader + 512) return 0;
    const uint32_t bps = 512u << (Data[0] & 3);
    const bool plus = (Data[1] & 1) != 0;
    const size_t sectors = std::min<size_t>((Size - kHeader) / bps, 4096);
    if (sectors == 0) return 0;
    std::vector<uint8_t> image(Data + kHeader, Data + kHeader + sectors * bps);
    TMemoryStream64 disk(std::move(image));
    auto scan = NewStatic<TScanResult>();
    scan->Scan(uint32_t(sectors), bps, {1}, "fuzz", 0xF8, false, disk, true, true, {}, nullptr,
               {&THFSScanFSAdapter::Make}, 0, 0xFFFFFFFF);
    if ((Data[1] & 4) != 0) {
        const uint32_t at = uint32_t(sectors) - 1;
        AddOversized(scan->FindDirectChild<TSR_HFSPlusBTCatalogNodes>(), at);
        AddOversized(scan->FindDirectChild<TSR_HFSPlusBTCatalogRecords>(), at);
        AddOversized(scan->FindDirectChild<TSR_HFSPlusBTExtentsNodes>(), at);
        AddOversized(scan->FindDirectChild<TSR_HFSBTCatalogNodes>(), at);
        AddOversized(scan->FindDirectChild<TSR_HFSBTExtentsNodes>(), at);
    }

    THFSPlusVHRecord vh;
    THFSMDBRecord mdb;
    THFSTempPartition t;
    t.fsType = plus ? ptHFSPlus : ptHFS;
    t.SPC = std::clamp<uint32_t>(LE32(Data + 4) & 0xFF, 1, 64);
    t.totalClusters = std::max<uint32_t>(LE32(Data + 8), 1);
    t.zeroLCN = LE32(Data + 12) % uint32_t(sectors);
    t.startSector = t.zeroLCN;
    if (LE32(Data + 20) != 0) {
        if (plus) {
            vh.CatalogFile.logicalSize = LE64(Data + 24);
            vh.CatalogFile.totalBlocks = LE32(Data + 20);
            vh.CatalogFile.extents[0] = {LE32(Data + 16), LE32(Data + 20)};
            t.flags |= HFS_PRT_FROM_FIRST_VH;
            t.firstHdr = &vh;
        } else {
            mdb.CatalogFileSize = LE32(Data + 24);
            mdb.CatalogRunList[0] = {uint16_t(LE32(Data + 16)), uint16_t(LE32(Data + 20))};
            t.flags |= HFS_PRT_FROM_MDB;
            t.firstHdr = &mdb;
        }
    }
    auto partitions = NewStatic<TPartitions>();
    auto* list = NewStaticChild<TSR_PartitionsList>(*partitions);
    auto* node = NewStaticChild<TSR_HFSPartition>(*list);
    node->InitializeFromTempPrt(t, 1);
    node->SetSelected(true);
    node->SetFilesFromBTreeOnly((Data[1] & 2) != 0);
    partitions->UpdatePointers();

    THFSFilesFSAdapter a(nullptr);
    bool cancel = false;
    int64_t last = 0;
    const bool done = a.CollectRecords(
        disk, scan.get(), partitions.get(),
        [&](int32_t Code, int64_t Max, int64_t Position, const std::string&, bool&) {
            FUZZ_CHECK(Code >= EP_FILES_HFS_READING_EXT_RECORDS && Code <= EP_FILES_HFS_CHECKING_RUNLISTS);
            FUZZ_CHECK(Max == HFS_FILES_PROGRESS_MAX && Position >= last && Position <= Max);
            last = Position;
        },
        cancel);
    FUZZ_CHECK(done);
    FUZZ_CHECK(a.Partitions().size() == 1);
    const THFSFilesPartition& p = a.Partitions()[0];
    const uint32_t total = p.TotalClusters;
    FUZZ_CHECK(p.ExtRecords.empty() && p.ThdRecords.empty());
    for (const THFSFileRecord* f : p.FileRecords) {
        FUZZ_CHECK(f != nullptr && f->fFileID != 0);
        for (const TForkStream* fork : {&f->fDataFork, &f->fResFork}) {
            FUZZ_CHECK(RunsSize(fork->RunList) >= fork->ClustersCnt);
            for (const TRunListRecord& r : fork->RunList)
                FUZZ_CHECK(r.LCN == BAD_LCN || uint64_t(r.LCN) + r.Size <= total);
        }
    }
    for (const THFSDirRecord* d : p.DirRecords) FUZZ_CHECK(d != nullptr && d->dDirID != d->dParentID);
    for (size_t i = 1; i < p.DirRecords.size(); ++i)
        FUZZ_CHECK(CompareDirRecords(p.DirRecords[i - 1], p.DirRecords[i]) <= 0);
    return 0;
}
