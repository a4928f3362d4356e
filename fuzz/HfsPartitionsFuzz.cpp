// Loads the input as a stored tree. A scan result is handed to the HFS
// partitions adapter: every candidate must lie on the disk with a usable
// block size, the raw-file source stays within its cap, the criteria of each
// candidate are taken at several limits and each candidate becomes a node
// that is resized and stored. A stored HFS partition node is resized and
// recomputed under a partition search of its own.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "FuzzCheck.h"
#include "StoredTreeCheck.h"
#include "engine/hfsadapter/QnHFSPartitions.h"
#include "engine/partitions/QnPartitions.h"
#include "engine/scan/QnScanResult.h"
#include "engine/startup/QnEngineStartup.h"

namespace {

void CheckNode(TSR_HFSPartition& N, uint32_t Seed) {
    int64_t limit = int64_t(N.FZeroLCN) + (Seed % 5000) * 8 + 1;
    N.CalcParameters(N.GetPartitions(), limit, true);
    const uint32_t total = N.TotalClusters();
    N.SetTotalClusters(Seed % 3 == 0 ? 2 : Seed);
    if (N.FFSType == ptHFS && N.TotalClusters() != total) FUZZ_CHECK(N.TotalClusters() <= HFS_MAX_CLUSTERS);
    N.SetFilesFromBTreeOnly(!N.GetFilesFromBTreeOnly());
    N.GetValidItems();
}

void CheckScan(TScanResult& Scan, size_t Size) {
    auto p = NewStatic<TPartitions>();
    p->SearchPartitions(&Scan, Size % 2 == 0, Size % 3 != 0, false, true, Size % 5 != 0, false, true, true, false,
                        false, false, false, nullptr, nullptr, {});
    THFSPartitionsAdapter a(p.get());
    bool cancel = false;
    int64_t calls = 0;
    a.SearchPartitions(Scan, cancel, [&](int32_t Step, int64_t Max, int64_t Pos, const std::string&, bool&) {
        FUZZ_CHECK(Step >= EP_PRT_HFS_FROM_MDB && Step <= EP_PRT_HFS_FIND_PRT_RECORDS);
        FUZZ_CHECK(Pos >= 0 && Pos <= Max);
        ++calls;
    });
    const uint32_t disk = Scan.DiskSectors();
    int raw = 0;
    for (const auto& c : a.Partitions()) {
        FUZZ_CHECK(c->SPC != 0);
        FUZZ_CHECK(c->zeroLCN < disk);
        FUZZ_CHECK(c->startSector <= c->zeroLCN);
        FUZZ_CHECK(c->DWeight >= 1.0);
        FUZZ_CHECK(c->minVolumeSize <= disk);
        raw += (c->flags & HFS_PRT_FROM_RAW_FILES) != 0;
    }
    FUZZ_CHECK(raw <= 12);
    auto* list = NewStaticChild<TSR_PartitionsList>(*p);
    for (int32_t i = 0; i < a.GetPartitionsCount() && i < 16; ++i) {
        for (int64_t limit : {int64_t(0), int64_t(501), int64_t(disk) / 2, int64_t(disk), int64_t(disk) + 5000}) {
            TCriterionsRecord cr;
            const int64_t r = a.CalcCriterion(cr, i, limit, 1);
            FUZZ_CHECK(r == -1 || (r >= 0 && r < limit + 1024));
        }
        a.CreatePartitionNode(*list, i, i + 1);
        if (auto* n = dynamic_cast<TSR_HFSPartition*>(list->GetPartitions(list->GetChildrensCount() - 1)))
            CheckNode(*n, uint32_t(Size) + uint32_t(i));
    }
    a.InitializePrtFromQuickScan(*list, Scan);
    ReadStableTree(WriteTree(*p));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    static const bool ready = (InitializeEngineClasses(), true);
    (void)ready;
    std::unique_ptr<TStaticTree> tree = ReadStableTree(std::vector<uint8_t>(Data, Data + Size));
    if (tree == nullptr) return 0;
    if (auto* scan = dynamic_cast<TScanResult*>(tree.get())) {
        CheckScan(*scan, Size);
    } else if (auto* p = dynamic_cast<TPartitions*>(tree.get())) {
        if (TSR_PartitionsList* list = p->PartitionsList())
            for (int32_t i = 0; i < list->GetChildrensCount(); ++i)
                if (auto* n = dynamic_cast<TSR_HFSPartition*>(list->GetPartitions(i))) CheckNode(*n, uint32_t(Size + i));
        p->CalcPrtParams();
        ReadStableTree(WriteTree(*p));
    }
    return 0;
}
