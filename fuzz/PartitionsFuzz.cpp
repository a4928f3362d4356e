// Loads the input as a stored tree. A scan result is handed to every FAT
// and NTFS stage, whose answers must be in candidate order, on the disk and within
// their caps, and then to the whole partition search, whose ranking must
// leave every candidate locked with distinct layout bits; a partitions tree
// has its candidates and layers recomputed, selected and its options
// changed. What the search built must store and read back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "FuzzCheck.h"
#include "StoredTreeCheck.h"
#include "engine/partitions/QnPartitions.h"
#include "engine/partitions/QnPartitionsCombinations.h"
#include "engine/partitions/QnPartitionsFAT.h"
#include "engine/partitions/QnPartitionsNTFS.h"
#include "engine/scan/QnScanResult.h"

namespace {

// A stage's answer holds no null, starts each candidate on the disk and gives it a non-zero
// cluster size. The order test only refuses a candidate that sorts before its predecessor, so
// equal neighbours pass. A Cap of SIZE_MAX sets no limit.
void CheckList(const TFATPossiblePartitions& L, uint32_t DiskSectors, size_t Cap) {
    FUZZ_CHECK(L.size() <= Cap);
    for (size_t i = 0; i < L.size(); ++i) {
        FUZZ_CHECK(L[i] != nullptr);
        FUZZ_CHECK(L[i]->SC < DiskSectors);
        FUZZ_CHECK(L[i]->SPC != 0);
        if (i > 0) FUZZ_CHECK(!FATCandidateLess(L[i], L[i - 1]));
    }
}

// Holds NTFS candidates to the same rules, with ZC as the sector that must lie on the disk.
void CheckNTFSList(const TNTFSPossiblePartitions& L, uint32_t DiskSectors, size_t Cap) {
    FUZZ_CHECK(L.size() <= Cap);
    for (size_t i = 0; i < L.size(); ++i) {
        FUZZ_CHECK(L[i] != nullptr);
        FUZZ_CHECK(L[i]->ZC < DiskSectors);
        FUZZ_CHECK(L[i]->SPC != 0);
        if (i > 0) FUZZ_CHECK(!NTFSCandidateLess(L[i], L[i - 1]));
    }
}

// Runs the stages in the order the merges need: each source fills its own list, which is checked
// before it goes into the merge, so a bad candidate is caught at the stage that made it.
void CheckStages(TScanResult& Scan) {
    TPartitionsStageContext c;
    bool cancel = false;
    c.Cancel = &cancel;
    c.DiskSectors = Scan.DiskSectors();
    // A loaded scan can carry a sector size of 0; the stages then get 512.
    c.BytesPerSector = Scan.BytesPerSector() != 0 ? Scan.BytesPerSector() : 512;
    c.MediaByte = Scan.MediaByte();
    TFATPossiblePartitions folders, boot, files, merged;
    GetFromFATFolders(Scan.FATFolders(), c, folders);
    CheckList(folders, c.DiskSectors, 16);
    // A power of two shares no bit with the number below it: 64 & 63 is 0, but 96 & 95 is 64. Zero
    // would pass too, but CheckList has already refused it.
    for (const auto& p : folders) FUZZ_CHECK(p->SPC <= 128 && (p->SPC & (p->SPC - 1)) == 0);
    GetFromFATBootRecords(Scan.FAT12BootRecords(), Scan.FAT16BootRecords(), Scan.FAT32BootRecords(), c, boot);
    CheckList(boot, c.DiskSectors, SIZE_MAX);
    FATGetFromFiles(Scan.RawFiles(), false, c, files);
    CheckList(files, c.DiskSectors, 12);
    // Counted before the merge, which may join or drop candidates but not add to them.
    const size_t inputs = folders.size() + boot.size() + files.size();
    MergeFATPartitions(folders, boot, files, Scan.RawFiles(), Scan.PartitionTables(), Scan.FATTables(), c, merged);
    CheckList(merged, c.DiskSectors, inputs);
    // Only neighbours are compared, so this finds two candidates with the same start and cluster
    // size where they stand side by side.
    for (size_t i = 1; i < merged.size(); ++i)
        FUZZ_CHECK(merged[i]->SC != merged[i - 1]->SC || merged[i]->SPC != merged[i - 1]->SPC);
    for (const auto& p : merged) {
        // The flag and the sector must agree both ways: FAT1 is non-zero exactly when the flag is
        // set.
        if ((p->Flags & FAT_PRT_FOUND_FAT1) != 0) FUZZ_CHECK(p->FAT1 != 0);
        if ((p->Flags & FAT_PRT_FOUND_FAT1) == 0) FUZZ_CHECK(p->FAT1 == 0);
    }
    PredefinedCases(merged, c.DiskSectors, true, true);

    TNTFSPossiblePartitions nboot, mft, indexes, logFile, nfiles, nmerged;
    GetFromNTFSBootRecords(Scan.NTFSBootRecords(), c, nboot);
    CheckNTFSList(nboot, c.DiskSectors, SIZE_MAX);
    // The boot record is either the volume's first sector or the copy right after its counted
    // sectors: with ZC 63 and 1000 total sectors, the copy is at 1063. The sum is taken in 64 bits
    // so that it cannot wrap into a match.
    for (const auto& p : nboot)
        FUZZ_CHECK(p->ZC == p->Boot.Sector || int64_t(p->ZC) + p->Boot.TotalSectors == int64_t(p->Boot.Sector));
    GetFromMFT(Scan.NTFSSysFiles(), c, mft);
    CheckNTFSList(mft, c.DiskSectors, SIZE_MAX);
    // The $MFT record must lie strictly after cluster 0.
    for (const auto& p : mft) FUZZ_CHECK(p->MFT != nullptr && p->ZC < p->MFT->Sector);
    GetFromFoldersIndexes(Scan.NTFSFolders(), Scan.INDXRecords(), c, indexes);
    CheckNTFSList(indexes, c.DiskSectors, 12);
    GetFromLogFile(Scan.NTFSSysFiles(), Scan.RCRDRecords(), Scan.RSTRRecords(), c, logFile);
    CheckNTFSList(logFile, c.DiskSectors, SIZE_MAX);
    NTFSGetFromFiles(Scan.RawFiles(), c, nfiles);
    CheckNTFSList(nfiles, c.DiskSectors, 12);
    TNTFSMergeInputs in;
    in.RSTRRecords = Scan.RSTRRecords();
    in.RCRDRecords = Scan.RCRDRecords();
    in.RawFiles = Scan.RawFiles();
    in.UpCaseTables = Scan.UpCaseTables();
    in.AttrDefParts = Scan.AttrDefParts();
    in.SysFiles = Scan.NTFSSysFiles();
    in.PartitionTables = Scan.PartitionTables();
    const size_t ninputs = nboot.size() + mft.size() + indexes.size() + logFile.size() + nfiles.size();
    MergeNTFSPartitions(nboot, mft, indexes, logFile, nfiles, in, c, nmerged);
    CheckNTFSList(nmerged, c.DiskSectors, ninputs);
    for (size_t i = 1; i < nmerged.size(); ++i)
        FUZZ_CHECK(nmerged[i]->ZC != nmerged[i - 1]->ZC || nmerged[i]->SPC != nmerged[i - 1]->SPC);
    // A volume may end exactly at the disk's end: on 1000 sectors, one starting at 200 may hold up
    // to 800.
    for (const auto& p : nmerged)
        FUZZ_CHECK(int64_t(p->ZC) + p->VolumeSizeFromFiles <= int64_t(c.DiskSectors));
}

// What the ranking leaves: every candidate locked, none selected but a lone
// RAW candidate, each bit of the layouts' bitmaps standing for at most one
// candidate, no more layouts than the 14 heaviest candidates make.
void CheckRanking(TPartitions& P) {
    TSR_PartitionsList* list = P.PartitionsList();
    if (list == nullptr) return;
    uint32_t bits = 0;
    for (int32_t i = 0; i < list->GetChildrensCount(); ++i) {
        TSR_Partition* c = list->GetPartitions(i);
        // A skipped child still uses up its place, since numbers are checked against the position
        // in the list.
        if (c == nullptr) continue;
        FUZZ_CHECK(c->GetParamsLocked());
        FUZZ_CHECK(!c->GetSelected() || list->GetChildrensCount() == 1);
        FUZZ_CHECK(c->PartitionNumber() == i + 1);
        const int32_t k = c->CriterionsBitmapIndex();
        FUZZ_CHECK(k >= -1 && k < MAX_INDEXED_PARTITIONS);
        // An index of -1 means the candidate has no bit in the layouts, and it must not reach the
        // shifts below.
        if (k < 0) continue;
        FUZZ_CHECK((bits & (1u << k)) == 0);
        bits |= 1u << k;
    }
    if (TSL_LayerCriterions* c = P.Criterions()) {
        // n candidates have 2^n - 1 non-empty sets, so 3 of them make at most 7 layouts.
        FUZZ_CHECK(c->CriterionsCount() < (1 << MAX_INDEXED_PARTITIONS));
        // Needs the finished bits from the loop above: a layout may not name a bit that no
        // candidate owns.
        for (int32_t i = 0; i < c->CriterionsCount(); ++i) FUZZ_CHECK((c->Criterions(i).Bitmap & ~bits) == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    std::unique_ptr<TStaticTree> tree = ReadStableTree(std::vector<uint8_t>(Data, Data + Size));
    if (tree == nullptr) return 0;
    if (auto* scan = dynamic_cast<TScanResult*>(tree.get())) {
        CheckStages(*scan);
        // Both passes search the same loaded scan, each into a new tree.
        for (bool force : {false, true}) {
            auto p = NewStatic<TPartitions>();
            // The input's length picks the first option, so no byte of the stored tree is spent on
            // it.
            p->SearchPartitions(scan, Size % 2 == 0, true, false, true, true, force, true, true, true, true, true,
                                true, nullptr, nullptr, {});
            FUZZ_CHECK(p->GetReady());
            // A quick scan without forced RAW recovery is not held to the ranking rules.
            if (!p->DoneQuickScan() || p->ForceRAWRecovery()) CheckRanking(*p);
            ReadStableTree(WriteTree(*p));
        }
    } else if (auto* p = dynamic_cast<TPartitions*>(tree.get())) {
        p->CalcPrtParams();
        p->RecalcLayersParams();
        // After the recalculation no candidate may be selected, not even a lone one, unlike in
        // CheckRanking.
        if (TSR_PartitionsList* list = p->PartitionsList())
            for (int32_t i = 0; i < list->GetChildrensCount(); ++i)
                if (TSR_Partition* c = list->GetPartitions(i)) FUZZ_CHECK(c->GetParamsLocked() && !c->GetSelected());
        // Each option is flipped from its loaded value, so every setter gets a real change
        // whatever the input stored.
        p->SetUseBootRecords(!p->GetUseBootRecords());
        p->SetUsePartTabsForVolumeSizeDetection(!p->GetUsePartTabsForVolumeSizeDetection());
        p->SetDefaultUseFAT1(!p->GetDefaultUseFAT1());
        p->SetDefaultUseMFT(!p->GetDefaultUseMFT());
        if (TSR_PartitionsList* list = p->PartitionsList())
            for (int32_t i = 0; i < list->GetChildrensCount(); ++i)
                if (TSR_Partition* c = list->GetPartitions(i)) {
                    c->SetSelected(!c->GetSelected());
                    // Gives each position its own cluster count: 3, 1003, 2003 and so on.
                    if (auto* n = dynamic_cast<TSR_NTFSPartition*>(c)) n->SetTotalClusters(i * 1000 + 3);
                    if (auto* f = dynamic_cast<TSR_FATPartition*>(c)) f->SetTotalClusters(i * 1000 + 3);
                }
        ReadStableTree(WriteTree(*p));
    }
    return 0;
}
