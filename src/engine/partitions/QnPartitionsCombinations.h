// Layouts of partition candidates: sets of the best candidates that can lie
// on the disk together without overlapping. Each layout gets a criteria
// vector (unused sectors, folder and file evidence, weights, rank classes,
// how many volumes have a standard layout); the vectors are normalised and
// the best one is chosen by comparing pairs of them with the network.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/base/QnEngineProgress.h"
#include "engine/partitions/QnPartitionsTypes.h"

class TOperationNet;
class TPartitions;

// At most this many candidates take part in the layouts (one bitmap bit
// each), and a layout holds at most this many partitions.
constexpr int32_t MAX_INDEXED_PARTITIONS = 14;
constexpr int32_t MAX_PARTITIONS_IN_LAYOUT = 10;
// A volume may reach this many sectors into the one above it.
constexpr int64_t LAYOUT_OVERLAP_TOLERANCE = 63;

enum TPrtRecordType : uint8_t { rtNTFS = 0, rtFAT = 1, rtAdapter = 2 };

struct TPrtIndexEntry {
    TPrtRecordType Kind = rtNTFS;
    int32_t Index = 0;  // in the NTFS or FAT list, or the adapter's candidate number
    int32_t RankClass = 0;
    TCustomPartitionsAdapter* Adapter = nullptr;  // kind rtAdapter only
};
using TPrtIndex = std::vector<TPrtIndexEntry>;
using TCriterions = std::vector<TCriterionsRecord>;

// The cluster size Windows gives an NTFS volume of that many sectors (or 1).
bool StandardNTFSClusterSize(uint32_t SPC, int64_t VolumeSectors);
// Whether a FAT volume starting at Start with Candidate's SC, SPC, boot bits
// and VolumeSize has the layout formatting tools give it; DiskSectors tells
// a floppy.
bool StandardFATLayout(const TFATPossiblePartition& Candidate, int64_t Start, uint32_t DiskSectors);

struct TEvaluation {
    int64_t NewLimit = 0;
    bool Overlaps = false;
    bool Excluded = false;
    bool Fits() const { return !Overlaps && !Excluded; }
};

// Builds the criteria vectors of the layouts over an index. The lists and
// the index belong to the caller and must outlive it. Sizing reads the
// options, FDiskSectors and FATTables of Partitions.
class TLayoutEnumerator {
public:
    TLayoutEnumerator(const TPartitions& Partitions, TNTFSPossiblePartitions& NTFS, TFATPossiblePartitions& FAT,
                      const TPrtIndex& Index, bool& Cancel);

    // Adds entry Position to a layout whose lowest volume so far starts at
    // Limit (the disk's end for an empty layout).
    TEvaluation Evaluate(TCriterionsRecord& Record, int64_t Limit, int32_t Position);
    // Every layout of up to MAX_PARTITIONS_IN_LAYOUT non-overlapping entries
    // from Position on, appended to Criterions.
    void Enumerate(const TCriterionsRecord& Record, int64_t Limit, int32_t Count, int32_t Position);
    // Every single entry that fits below Limit, as a layout of its own.
    void EnumerateSingles(int64_t Limit);
    // Completes a layout's vector (the space below its lowest volume, the
    // share of non-standard volumes) and appends it.
    void Finish(TCriterionsRecord Record, int64_t Limit);

    TCriterions Criterions;
    // Each finished layout advances Position by one and reports it against
    // Total under EP_PRT_SEARCHING_COMBINATION, when OnProgress is set.
    TEngineProgress OnProgress;
    int64_t ProgressPosition = 0;
    int64_t ProgressTotal = 0;

private:
    const TPartitions& FPartitions;
    TNTFSPossiblePartitions& FNTFS;
    TFATPossiblePartitions& FFAT;
    const TPrtIndex& FIndex;
    bool& FCancel;
};

// Scales every column to its largest value so that smaller is better in each.
void Normalise(TCriterions& Criterions);
// The bitmap of the vector the network prefers over every other one: each
// vector is compared with the best so far both ways round. 0 without vectors.
uint32_t ChooseBest(const TCriterions& Criterions, TOperationNet& Net);
// Or-s Flags into the candidates of the entries set in Bitmap.
void ApplyBitmap(const TPrtIndex& Index, TNTFSPossiblePartitions& NTFS, TFATPossiblePartitions& FAT, uint32_t Bitmap,
                 uint32_t Flags);
