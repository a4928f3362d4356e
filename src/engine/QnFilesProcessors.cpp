/*
 * Turns the candidates of a partition search into flat records and hands the FAT ones, with the
 * options held by the files root, to the FAT processor. A build reaches this code through the
 * callbacks that InstallFilesProcessors registers, so that call has to come before the build.
 * Selection is not checked here: unselected candidates are copied too, and their mark travels with
 * them. The NTFS side uses this code to collect its candidates' fields and the boot-record choice.
 */
#include "engine/QnFilesProcessors.h"

#include "engine/QnFilesProcessorsCandidates.h"
#include "engine/files/QnFATProcessor.h"
#include "engine/partitions/QnPartitionCandidates.h"
#include "engine/partitions/QnPartitions.h"
#include "engine/scan/QnScanResult.h"

namespace {

// Visits in list order. A missing list counts as empty and null entries are skipped, so Visit can
// take a reference.
template <class F>
void ForEachCandidate(const TPartitions& Partitions, F&& Visit) {
    const TSR_PartitionsList* list = Partitions.PartitionsList();
    if (list == nullptr) return;
    for (int32_t i = 0; i < list->PartitionsCount(); ++i)
        if (TSR_Partition* p = list->GetPartitions(i)) Visit(*p);
}

// The record is a copy, so the quick-scan patch in ProcessFATCandidates changes the record and
// leaves the candidate as it was.
TFATPartitionInfo FATRecord(const TSR_FATPartition& C) {
    TFATPartitionInfo r;
    r.Selected = C.GetSelected();
    r.FPartitionNumber = C.PartitionNumber();
    r.FFlags = C.Flags();
    r.FPartTab = C.PartTab();
    r.FVolumeStart = C.VolumeStart();
    r.FVolumeSize = C.VolumeSize();
    r.FRank = C.GetRank();
    r.FFirstFat = C.FFirstFat;
    r.FSecondFat = C.FSecondFat;
    r.FFatSize = C.FFatSize;
    r.FSectPerClust = C.FSectPerClust;
    r.FSectPerClust_Log2 = C.FSectPerClust_Log2;
    r.FSecondClust = C.FSecondClust;
    r.FTotalClusters = C.FTotalClusters;
    r.FBoot = C.FBoot;
    r.FFoldersWeight = C.FFoldersWeight;
    r.FFilesWeight = C.FFilesWeight;
    return r;
}

}  // namespace

std::vector<TNTFSCandidateFields> CollectNTFSCandidates(const TPartitions& Partitions) {
    std::vector<TNTFSCandidateFields> out;
    ForEachCandidate(Partitions, [&](TSR_Partition& p) {
        auto* c = dynamic_cast<TSR_NTFSPartition*>(&p);
        // Candidates of other classes are left out, so an index in the result is not an index in
        // the partition list.
        if (c == nullptr) return;
        TNTFSCandidateFields r;
        r.PartitionNumber = c->PartitionNumber();
        r.Flags = c->Flags();
        r.PartTab = c->PartTab();
        r.VolumeStart = c->VolumeStart();
        r.VolumeSize = c->VolumeSize();
        r.Rank = c->GetRank();
        r.ZeroLCN = c->FZeroLCN;
        r.SectPerClust = c->FSectPerClust;
        r.SectPerClust_Log2 = c->FSectPerClust_Log2;
        r.TotalClusters = c->FTotalClusters;
        r.MFT = c->FMFT;
        r.Boot = c->FBoot;
        r.LogWeight = c->FLogWeight;
        r.AttrDefWeight = c->FAttrDefWeight;
        r.UpCaseWeight = c->FUpCaseWeight;
        r.FoldersWeight = c->FFoldersWeight;
        r.FilesWeight = c->FFilesWeight;
        // A raw candidate gets here because it passes the NTFS cast as well; this mark is what
        // tells the two apart afterwards.
        r.Raw = dynamic_cast<TSR_RAWPartition*>(c) != nullptr;
        out.push_back(r);
    });
    return out;
}

bool CandidatesUseBootRecords(const TPartitions& Partitions) { return Partitions.GetUseBootRecords(); }

void ProcessFATCandidates(TFiles& Files, TStream64& Stream, TScanResult& ScanResult, TPartitions& Partitions,
                          const TEngineProgress& OnProgress, bool& Cancel) {
    std::vector<TFATPartitionInfo> records;
    ForEachCandidate(Partitions, [&](TSR_Partition& p) {
        if (auto* c = dynamic_cast<TSR_FATPartition*>(&p)) records.push_back(FATRecord(*c));
    });
    // A quick scan read the live FAT32 volume's boot sector at the item's
    // first sector; its candidate keeps no boot record, but the processor
    // needs the boot sector's root cluster to follow the root folder's chain
    // (else every root cluster after the first becomes a lost folder).
    const TQSFileSystemInfo& quick = ScanResult.QuickScanInfo();
    if (ScanResult.DoneQuickScan() && quick.FileSystem == qsfsFAT32) {
        // The accessor runs on a copy, so the scan result keeps its own data untouched.
        const uint32_t root = TQSFileSystemInfo(quick).fat32RootCluster();
        // Only a FAT32 record at sector 0 without a boot record or root is patched. FAT numbers
        // its data clusters from 2, so a root of 0 or 1 is ignored. With a scanned root of 2, a
        // record whose Root is 0 gets Root 2 and the flag, while one that already holds 5 keeps
        // it.
        for (TFATPartitionInfo& r : records)
            if (r.IsFAT32() && r.FVolumeStart == 0 && !r.GetHaveBootRecord() && root >= 2 && r.FBoot.Root == 0) {
                r.FBoot.Root = root;
                r.FFlags |= FAT_PRT_FROM_BOOT32;
            }
    }
    if (records.empty()) return;
    TFATProcessorOptions options;
    options.MaxRAWFileSize = Files.GetMaxRAWFileSize();
    options.CheckDate = Files.GetNeedToCheckDateOfFileDescriptors();
    options.CheckTime = Files.GetNeedToCheckTimeOfFileDescriptors();
    options.ReadWholeCluster = Files.GetFATReadWholeCluster();
    options.XPCase = Files.GetFATSpecialXPDelFilesCase();
    options.UseBootRecords = Partitions.GetUseBootRecords();
    TFATProcessor processor;
    processor.ProcessFATPartitions(&Files, &Stream, &ScanResult, records, options, OnProgress, Cancel);
}

TFilesProcessors EngineFilesProcessors() {
    TFilesProcessors p;
    p.ProcessFAT = &ProcessFATCandidates;
    p.ProcessNTFS = &ProcessNTFSCandidates;
    return p;
}

void InstallFilesProcessors() { SetFilesProcessors(EngineFilesProcessors()); }
