// The base of the file-system processors: a walk over the raw (signature
// found) items of every file type in sector order, and the run-list steps
// that placing raw files in a volume's free space needs.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/ntfs/QnNTfsRunList.h"
#include "engine/scan/QnScanResultFind.h"
#include "engine/scan/QnScanResultRaw.h"

class TStaticTree;

// One file type taking part in a walk: its current item and where the walk
// over the type's items stands.
struct TRAWFilesSearchIndex {
    TSR_RawFileType* FileType = nullptr;
    TRawFileListItem* pItem = nullptr;
    TScanResultFindItem fi;
};
// Ordered by the first sector of each record's current item.
using TRAWSearchIndexArray = std::vector<std::unique_ptr<TRAWFilesSearchIndex>>;

// File offsets of mapped runs, in clusters; 0 for a run whose offset is not
// known (and for the first run).
using TRunOffsets = std::vector<uint32_t>;

// The first sector of a walk record's current item.
uint32_t RawSearchItemSector(const TRAWFilesSearchIndex& Record);
// The items array of a walk record's current item when it is a raw-files
// list (only those hold TRawFileListItem records); nullptr otherwise.
const TSL_RawFilesListArray* RawSearchItemList(const TRAWFilesSearchIndex& Record);
// Steps Walk past items of arrays that hold no raw-file records (a stored
// tree may put any array under a type's list), forwards or backwards from
// Item; answers the first raw-file item reached or nullptr.
void* SkipForeignRawItems(void* Item, TScanResultFindItem& Walk, bool Forward);

class TBASEProcessor {
public:
    TBASEProcessor() = default;
    // Calls Clear. A derived processor's own Clear cannot be reached from
    // here, so each derived destructor calls it itself.
    virtual ~TBASEProcessor();
    TBASEProcessor(const TBASEProcessor&) = delete;
    TBASEProcessor& operator=(const TBASEProcessor&) = delete;

    // Frees what the processor built; nothing in the base.
    virtual void Clear() {}

    // Starts a walk over the items of every file type below RawFiles that
    // has items, from the first item at or after FromSector. Answers the
    // lowest item and sets FileType to its type; nullptr (FileType kept)
    // when there is none. Types are not filtered: callers check the type's
    // checker and whether it is for recovery.
    static TRawFileListItem* FindFirstRAWItem(TRAWSearchIndexArray& Index, TStaticTree* RawFiles,
                                              TSR_RawFileType*& FileType, uint32_t FromSector);
    // The next item of the walk in ascending sector order, each item once;
    // nullptr when every type is exhausted.
    static TRawFileListItem* FindNextRAWItem(TRAWSearchIndexArray& Index, TSR_RawFileType*& FileType);

    // Maps the sector runs of a raw item onto the clusters they touch.
    // ItemRunList gives OffsetInFile in sectors (see
    // ItemRunListOffsetsToSectors). Offsets receives each mapped run's file
    // offset in clusters. Answers the clusters mapped, 0 when the runs cannot
    // be made into whole clusters, a known offset lies before clusters
    // already mapped, runs out of order do not continue each other exactly,
    // or a run lies below ZeroLCN or beyond 32-bit cluster numbers.
    static uint32_t MapItemRunListToVolumeStructure(uint32_t ZeroLCN, uint32_t SectorsPerCluster,
                                                    TRunOffsets& Offsets, TRunList& RunList,
                                                    const std::vector<TRawItemRunListRecord>& ItemRunList);
    // The same for a power-of-two cluster; 0 when SectorsPerCluster is not
    // 2^SectorsPerClusterLog2.
    static uint32_t MapItemRunListToVolumeStructure(uint32_t ZeroLCN, uint32_t SectorsPerCluster,
                                                    TRunOffsets& Offsets, TRunList& RunList,
                                                    const std::vector<TRawItemRunListRecord>& ItemRunList,
                                                    uint32_t SectorsPerClusterLog2);
    // Recognisers give OffsetInFile in bytes (the MP3 recogniser in
    // sectors); this turns byte offsets into sectors. False when an offset
    // is not a whole number of sectors.
    static bool ItemRunListOffsetsToSectors(std::vector<TRawItemRunListRecord>& Runs, uint32_t BytesPerSector);

    // Adds Count clusters by growing the runs backwards from UpperLCN: each
    // run, from the last to the first, into the gap before the next run (the
    // last one into the gap before UpperLCN); what is still missing goes in
    // front of the first run, which never moves below FirstLCN. An empty
    // list becomes one run ending just below UpperLCN. Answers the clusters
    // added (fewer than Count only at FirstLCN).
    static uint32_t ExtendRunList(TRunList& RunList, uint32_t UpperLCN, uint32_t Count, uint32_t FirstLCN);
    // Removes Count clusters from the middle of the list outwards:
    // alternately from the start of the runs after the middle one and from
    // the end of the middle run and those before it. Runs left empty are
    // dropped; a Count above the list's clusters empties it.
    static void ShrinkRunList(TRunList& RunList, uint32_t Count);
    static void AddRunListRecord_Sorted(TRunList& RunList, const TRunListRecord& Run);
    // A run starting below the last run's LCN is appended as a new run;
    // otherwise as AddRunListRecord_Sorted.
    static void AddRunListRecord_NonSorted(TRunList& RunList, const TRunListRecord& Run);
};
