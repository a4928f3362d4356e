/*
 * Builds the NTFS and raw volumes by copying each collected candidate into the processor's own
 * record type and running the processor on pointers to those records. Records and pointers are
 * locals of the call, so they last exactly as long as the processing does.
 */
#include "engine/QnFilesProcessors.h"
#include "engine/QnFilesProcessorsCandidates.h"
#include "engine/files/QnNTFSProcessor.h"

void ProcessNTFSCandidates(TFiles& Files, TStream64& Stream, TScanResult& ScanResult, TPartitions& Partitions,
                           const TEngineProgress& OnProgress, bool& Cancel) {
    const std::vector<TNTFSCandidateFields> fields = CollectNTFSCandidates(Partitions);
    if (fields.empty()) return;
    // Sized in full before the loop because pointers keeps the address of each element; growing
    // the vector later would move the records and leave those addresses dangling.
    std::vector<TNTFSPartitionInfo> records(fields.size());
    TNTFSPartitionInfos pointers;
    for (size_t i = 0; i < fields.size(); ++i) {
        const TNTFSCandidateFields& f = fields[i];
        TNTFSPartitionInfo& r = records[i];
        r.FPartitionNumber = f.PartitionNumber;
        // The selection travels inside the flags; no candidate is dropped here.
        r.FFlags = f.Flags;
        r.FPartTab = f.PartTab;
        r.FVolumeStart = f.VolumeStart;
        r.FVolumeSize = f.VolumeSize;
        r.FRank = f.Rank;
        r.FZeroLCN = f.ZeroLCN;
        r.FSectPerClust = f.SectPerClust;
        r.FSectPerClust_Log2 = f.SectPerClust_Log2;
        r.FTotalClusters = f.TotalClusters;
        r.FMFT = f.MFT;
        r.FBoot = f.Boot;
        r.FLogWeight = f.LogWeight;
        r.FAttrDefWeight = f.AttrDefWeight;
        r.FUpCaseWeight = f.UpCaseWeight;
        r.FFoldersWeight = f.FoldersWeight;
        r.FFilesWeight = f.FilesWeight;
        r.Raw = f.Raw;
        pointers.push_back(&r);
    }
    TNTFSProcessor processor;
    processor.ProcessNTFSPartitions(&Files, Stream, Cancel, OnProgress, Files.GetMaxRAWFileSize(), pointers,
                                    CandidatesUseBootRecords(Partitions), &ScanResult);
}
