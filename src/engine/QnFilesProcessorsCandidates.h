// The NTFS and raw candidates' fields as the NTFS processor needs them. The
// candidate classes and the NTFS processor's record each define the
// selection bit, so no file includes both; this record carries the fields
// from the one side to the other.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/scan/QnScanResultNodes.h"

class TPartitions;

struct TNTFSCandidateFields {
    int32_t PartitionNumber = 0;
    uint32_t Flags = 0;
    TPartitionTable PartTab;
    uint32_t VolumeStart = 0, VolumeSize = 0;
    double Rank = 0;  // the candidate's rank, 0 .. 100
    uint32_t ZeroLCN = 0, SectPerClust = 0, SectPerClust_Log2 = 0, TotalClusters = 0, MFT = 0;
    TNTFSBootRecord_ Boot;
    uint32_t LogWeight = 0, AttrDefWeight = 0, UpCaseWeight = 0, FoldersWeight = 0, FilesWeight = 0;
    bool Raw = false;
};

// Every NTFS and raw candidate of the list, in list order (selected or not:
// the processor chooses by the flags).
std::vector<TNTFSCandidateFields> CollectNTFSCandidates(const TPartitions& Partitions);
// The candidate list's choice of trusting boot records.
bool CandidatesUseBootRecords(const TPartitions& Partitions);
