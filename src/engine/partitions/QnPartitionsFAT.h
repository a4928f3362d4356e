// The FAT stages of the partition search. Each turns one kind of evidence of
// the scan-result tree into possible FAT partitions, each pinned down by SC
// (the sector of cluster 2) and SPC (sectors per cluster), and answers them
// in candidate order; the merge joins them, finds their FAT copies and their
// partition-table entries and counts the files that start where their first
// cluster says.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/base/QnEngineProgress.h"
#include "engine/partitions/QnPartitionsTypes.h"

class TSR_Nodes;
class TSR_RawFiles;
class TSR_RawFileType;

// What every stage is given besides its evidence.
struct TPartitionsStageContext {
    const TEngineProgress* OnProgress = nullptr;  // may be nullptr or empty
    bool* Cancel = nullptr;                       // may be nullptr
    uint32_t DiskSectors = 0;
    uint32_t BytesPerSector = 512;                // never 0
    uint8_t MediaByte = 0xF8;

    // Reports (Max, Position) under StepCode; answers whether the search was
    // cancelled.
    bool Report(int32_t StepCode, int64_t Max, int64_t Position) const;
    bool Cancelled() const { return Cancel != nullptr && *Cancel; }
};

// ---- the stages ----

// Geometries implied by pairs of consecutive FAT folders, the 16 with the
// most votes.
void GetFromFATFolders(TSR_Nodes* FATFolders, const TPartitionsStageContext& Context,
                       TFATPossiblePartitions& Result);
// One or two candidates for every FAT boot record that fits on the disk.
void GetFromFATBootRecords(TSR_Nodes* FAT12, TSR_Nodes* FAT16, TSR_Nodes* FAT32,
                           const TPartitionsStageContext& Context, TFATPossiblePartitions& Result);
// Geometries under which the spacing of file signatures matches the
// spacing of the first clusters in FAT entries of the same file type.
// Without Unlimited only the 8192 largest differences of each list count.
void FATGetFromFiles(TSR_RawFiles* RawFiles, bool Unlimited, const TPartitionsStageContext& Context,
                     TFATPossiblePartitions& Result);
// Joins the three lists and places FAT copies and partition-table entries.
void MergeFATPartitions(TFATPossiblePartitions& FromFolders, TFATPossiblePartitions& FromBoot,
                        TFATPossiblePartitions& FromFiles, TSR_RawFiles* RawFiles, TSR_Nodes* PartitionTables,
                        TSR_Nodes* FATTables, const TPartitionsStageContext& Context,
                        TFATPossiblePartitions& Result);
// Adds to each candidate's FilesWeight the files whose first cluster holds
// their signature under its geometry.
void DoProcessFATClustersAndFiles(TFATPossiblePartitions& List, TSR_RawFiles* RawFiles,
                                  const TPartitionsStageContext& Context);
// Whether the partition-table entry Start..End holds Candidate under one of
// the standard FAT layouts; on a fit the candidate takes the table and the
// FAT copies found for it.
bool ProcessOnePartitionWithPTRecord(TSR_Nodes* FATTables, uint32_t Start, uint8_t MediaByte,
                                     TFATPossiblePartition& Candidate, const TPartitionTable& PartTab, uint32_t End,
                                     uint32_t BytesPerSector);
// Whether Sectors and SPC lie in one of the standard FAT16 (FAT32) size
// ranges of the partition-table check.
bool InStandardFATRange(bool FAT32, int64_t Sectors, uint32_t SPC);
// The FAT copies in front of the data area at SC: from the boot record when
// one is given, else from the FAT sizes DataSectors implies. 0: not found.
void DoSearchForFATs(TSR_Nodes* FATTables, uint32_t SC, uint32_t SPC, uint32_t DataSectors,
                     const TFATBootRecord* Boot, uint32_t BytesPerSector, uint32_t& FAT1, uint32_t& FAT2);
// A standard floppy layout for an item of a floppy's size, when FATMerged is empty.
void PredefinedCases(TFATPossiblePartitions& FATMerged, uint32_t DiskSectors, bool DefaultUseFAT1,
                     bool DefaultUseFAT2);

// ---- the vote poll of the file stages (FAT and NTFS) ----

struct TTempPartition {
    uint8_t SectPerClust = 0;  // first the power of two, after the vote the sectors per cluster
    uint32_t ZeroLCN = 0;      // sector of cluster 0
    int32_t Weight = 0;
    bool operator==(const TTempPartition&) const = default;
};
using TTempPartitions = std::vector<TTempPartition>;
using TPartitionsPoll = std::vector<TTempPartitions>;

// Lists the poll holds before they are merged, and the length the threshold
// keeps merged lists near.
constexpr size_t PARTITIONS_POLL_LISTS = 6;
constexpr size_t PARTITIONS_POLL_TARGET = 64;

// Merges the lists of Poll (each ascending by ZeroLCN, then SectPerClust)
// into one: equal votes add up; a vote that follows one weighing less than
// Threshold takes its place. The poll then holds only the merged list.
void MergePartitionsPoll(TPartitionsPoll& Poll, int32_t Threshold);
// Up to MaxWinners votes by weight, each suppressing the votes of its cluster
// size that lie on its cluster grid within 1000 clusters. Weights of Votes
// are consumed.
TTempPartitions SelectPollWinners(TTempPartitions& Votes, size_t MaxWinners);

// ---- helpers the stages share ----

// The file types the file stages look at: with signatures, marked for
// analysis, with first clusters from FAT entries.
struct TFATEvidenceType {
    std::vector<uint32_t> Signatures;  // first sectors, in walk order
    std::vector<uint32_t> Clusters;    // first clusters, in walk order
};
std::vector<TFATEvidenceType> CollectFATEvidenceTypes(TSR_RawFiles* RawFiles);
