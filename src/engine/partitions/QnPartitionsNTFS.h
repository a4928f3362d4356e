// The NTFS stages of the partition search. Each turns one kind of evidence
// of the scan-result tree into possible NTFS partitions, each pinned down by
// ZC (the sector of logical cluster 0, the volume start) and SPC (sectors per
// cluster), and answers them in candidate order; the merge joins them and
// adds partition-table entries, $AttrDef / $UpCase evidence and the volume
// size $Bitmap and $BadClus imply.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/partitions/QnPartitionsFAT.h"
#include "engine/partitions/QnPartitionsTypes.h"

class TSR_Nodes;
class TSR_RawFiles;

// ---- the stages ----

// A primary boot sector with its backup at the volume end, or a lone record
// read both as a primary and as a backup.
void GetFromNTFSBootRecords(TSR_Nodes* BootRecords, const TPartitionsStageContext& Context,
                            TNTFSPossiblePartitions& Result);
// Volume starts from $MFT records (their first cluster) and the mirror
// record behind them.
void GetFromMFT(TSR_Nodes* SysFiles, const TPartitionsStageContext& Context, TNTFSPossiblePartitions& Result);
// Index blocks placed through the index run lists of their folders: the
// 12 geometries with the most votes.
void GetFromFoldersIndexes(TSR_Nodes* Folders, TSR_Nodes* INDXRecords, const TPartitionsStageContext& Context,
                           TNTFSPossiblePartitions& Result);
// Restart pages placed through the run lists of $LogFile records, scored by
// the log-record sectors the placed log file covers.
void GetFromLogFile(TSR_Nodes* SysFiles, TSR_Nodes* RCRDRecords, TSR_Nodes* RSTRRecords,
                    const TPartitionsStageContext& Context, TNTFSPossiblePartitions& Result);
// File signatures against the first clusters of the NTFS file records of
// their type: the 12 geometries with the most votes.
void NTFSGetFromFiles(TSR_RawFiles* RawFiles, const TPartitionsStageContext& Context,
                      TNTFSPossiblePartitions& Result);

// What the merge reads besides the five lists.
struct TNTFSMergeInputs {
    bool SlowStagesRan = false;
    bool ExtensiveSearch = false;
    TSR_Nodes* RSTRRecords = nullptr;
    TSR_Nodes* RCRDRecords = nullptr;
    TSR_RawFiles* RawFiles = nullptr;
    TSR_Nodes* UpCaseTables = nullptr;
    TSR_Nodes* AttrDefParts = nullptr;
    TSR_Nodes* SysFiles = nullptr;
    TSR_Nodes* PartitionTables = nullptr;
};

// Joins the five lists (their records are consumed) into Result.
void MergeNTFSPartitions(TNTFSPossiblePartitions& FromBoot, TNTFSPossiblePartitions& FromMFT,
                         TNTFSPossiblePartitions& FromIndexes, TNTFSPossiblePartitions& FromLogFile,
                         TNTFSPossiblePartitions& FromFiles, const TNTFSMergeInputs& Inputs,
                         const TPartitionsStageContext& Context, TNTFSPossiblePartitions& Result);
// Adds to each candidate's FilesWeight the files whose first cluster holds
// their signature under its geometry.
void DoProcessNTFSFiles(TNTFSPossiblePartitions& List, TSR_RawFiles* RawFiles, const TPartitionsStageContext& Context);
// Gives each candidate the log file that its geometry places best over the
// log-record sectors, and the restart-page bits that placement confirms.
void DoProcessLogFiles(TNTFSPossiblePartitions& List, TSR_Nodes* SysFiles, TSR_Nodes* RSTRRecords,
                       TSR_Nodes* RCRDRecords, const TPartitionsStageContext& Context);

// ---- helpers ----

// The size in bytes of the stream Name ("" for the unnamed one) of File; 0
// when it has none.
int64_t GetStreamSize(const TNTFSSysFile& File, const std::string& Name);
// The volume size in sectors that $Bitmap or $BadClus among the metadata
// records behind MFT (in the sorted SysFiles) imply for a volume at ZC with
// SPC; the smallest that fits the disk, 0 when none does.
uint32_t NTFSVolumeSizeFromFiles(const TNTFSSysFile& MFT, uint32_t ZC, uint32_t SPC, TSR_Nodes* SysFiles,
                                 const TPartitionsStageContext& Context);

// Runs of sectors (start, count) the log-record sectors cover, in order.
struct TSectorRun {
    int64_t Start = 0, Count = 0;
    bool operator==(const TSectorRun&) const = default;
};
std::vector<TSectorRun> GetLogRecSectorsRunList(TSR_Nodes* RCRDRecords);

// One distinct $LogFile stream.
struct TTempLogRecord {
    TRunList RunList;   // the runs sorted by LCN
    TRunList RealRuns;  // the runs in file order
    uint32_t SPC = 0;
    const TNTFSSysFile* LogFileRec = nullptr;
    int64_t AllocatedSize = 0;  // sectors
};
using TTempLogRecords = std::vector<TTempLogRecord>;
TTempLogRecords GetLogFilesArray(TSR_Nodes* SysFiles);
