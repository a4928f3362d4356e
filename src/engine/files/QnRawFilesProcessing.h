// Raw file placement: the raw items that lie inside a recognised volume and
// do not start a file the volume still shows become raw files of that
// volume, each with a run list of free clusters, a size, a sub-type and
// perhaps a name, grouped into folders by type. Also the cluster-ordered
// index of raw items that the NTFS processor builds.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/QnEngineProgress.h"
#include "engine/base/QnStreams64.h"
#include "engine/files/QnFilesProcessing.h"
#include "engine/ntfs/QnNTfsRunList.h"
#include "platform/Types.h"

class TStaticTree;
class TRawFileChecker;

// The sub-type and name that a raw file's checker reads from the file's
// content: a run-list stream over Runs (clusters of SectorsPerCluster
// sectors from ZeroCluster) of Size bytes, buffered by BufferSize bytes. A
// checker with sub-types is asked DetermineSubType (-1 for an answer out of
// its range), one without ExtractFileName when it can. A content the stream
// cannot present gives -1 and no name.
int32_t ReadRawFileIdentity(TRawFileChecker& Checker, TStream64& Disk, uint32_t ZeroCluster,
                            uint32_t SectorsPerCluster, const TRunList& Runs, bool Sparse, int64_t Size,
                            uint32_t BytesPerSector, int32_t BufferSize, WideString& Name);

constexpr int32_t MAX_FILES_COUNT_FOR_FOLDER = 400;

// Answers true when Cluster is the first cluster of a file already in the
// volume's tree, with that file's extension (leading dot included) in Ext.
using TIsStartClusterOfFile = std::function<bool(uint32_t Cluster, std::string& Ext)>;

struct TRawFile {
    TSR_RawFileType* FileType = nullptr;
    TRunList RunList;  // clusters; with Sparse, LCN 0 marks a sparse run
    int64_t Size = 0;
    bool Sparse = false;
    int32_t SubType = -1;
    int32_t Index = 0;   // number inside its type group, from 1
    int32_t Folder = 0;  // the folder that holds it
    WideString FileName;  // a name the checker found in the file, or empty
};

struct TRawFolder {
    WideString Name;
    int32_t ParentIndex = -1;  // -1 for a top folder
};

// The clusters taken by files, as disjoint runs ordered by cluster. Adding a
// run joins it with the runs it overlaps or touches, so each placed file
// costs the logarithm of the runs, not a pass over all of them.
class TBusyClusters {
public:
    TBusyClusters() = default;
    explicit TBusyClusters(const TRunList& Runs);
    void Add(uint32_t LCN, uint64_t Count);
    // Every run, in order.
    TRunList Runs() const;

    // Run starts and their ends (one past the last cluster).
    using TMap = std::map<uint32_t, uint64_t>;
    const TMap& Map() const { return FRuns; }

private:
    TMap FRuns;
};

class TRawFilesProcessor {
public:
    TRawFilesProcessor() = default;
    TRawFilesProcessor(const TRawFilesProcessor&) = delete;
    TRawFilesProcessor& operator=(const TRawFilesProcessor&) = delete;

    // Places the raw items of the volume whose cluster 0 lies at sector
    // ZeroLCN and which has ClustersCount clusters. BusySpace: the clusters
    // the volume's files use (any order). RawFiles: the scan's raw-files
    // root. DiskStream reads the scanned item (sub-types and names; not
    // owned, may be nullptr). MaxRAWFileSize bounds files whose end is not
    // known. OnIsStartClusterOfFile and OnProgress may be empty; a set Cancel
    // ends at once and keeps the files placed so far.
    void Process(uint32_t ZeroLCN, uint32_t SectorsPerCluster, uint32_t BytesPerSector, uint32_t ClustersCount,
                 const TRunList& BusySpace, TStaticTree* RawFiles, TStream64* DiskStream, int64_t MaxRAWFileSize,
                 const TIsStartClusterOfFile& OnIsStartClusterOfFile, const TEngineProgress& OnProgress,
                 bool& Cancel);

    int32_t GetFilesCount() const { return int32_t(FFiles.size()); }
    // A copy of file Index; false for one out of range or already freed.
    bool GetFiles(int32_t Index, TRawFile& F) const;
    // Frees one file once the caller has taken it.
    void FreeFile(int32_t Index);
    int32_t GetFoldersCount() const { return int32_t(FFolders.size()); }
    bool GetFolder(int32_t Index, TRawFolder& F) const;

    // The placement steps, shared with the file-system processors.

    // The clusters in [FromCluster, UpToCluster) that no busy run covers, as
    // ordered runs; answers their number.
    static uint32_t GetFreeSpaceRunList(uint32_t FromCluster, uint32_t UpToCluster, TRunList& FreeSpace,
                                        const TBusyClusters& BusySpace);
    // Lays a file of FileSizeInClusters clusters out from its first cluster
    // upwards through free clusters. NextRawFileCluster is the limit (0:
    // none; one not above the first cluster means ClustersCount). With a
    // limit the file ends there; without, what the volume cannot give
    // becomes one sparse run at the end and Sparse is set.
    static void BuildRAWFileRunList(uint32_t FileFirstCluster, uint32_t FileSizeInClusters, bool& Sparse,
                                    TRunList& FileRunList, uint32_t ClustersCount, uint32_t NextRawFileCluster,
                                    const TBusyClusters& BusySpace);
    // Lays a file out from its mapped runs: the holes between runs of known
    // offset are filled with free clusters between them, then the file is
    // continued after its last run up to Need clusters. Answers the clusters
    // placed.
    static uint32_t BuildRunList(const TRunList& RunList, const TRunOffsets& Offsets, bool& Sparse,
                                 TRunList& ResultRunList, uint32_t NextRAWFileCluster, uint32_t ClustersCount,
                                 uint32_t Need, const TBusyClusters& BusySpace);

private:
    struct TGeometry {
        uint32_t ZeroLCN, SectorsPerCluster, BytesPerSector, ClustersCount;
        uint64_t VolumeEnd;
    };

    TRawFileListItem* FindLastRAWsector(TStaticTree* RawFiles, uint64_t VolumeEnd, TSR_RawFileType*& FileType);
    TRawFileListItem* FindPriorRAWsector(TSR_RawFileType*& FileType);
    // Places one item in the given pass; Limit is the first cluster of the
    // next raw item above it.
    void PlaceItem(int32_t Pass, const TRawFileListItem& Item, const TSL_RawFilesListArray& List,
                   TSR_RawFileType* FileType, uint32_t Cluster, uint32_t Limit, TStream64* DiskStream);
    // The item's runs mapped onto the volume's clusters; false when they
    // cannot be, or leave the volume.
    bool MapInsideVolume(const TRawFileListItem& Item, const TSL_RawFilesListArray& List, TSR_RawFileType* FileType,
                         TRunOffsets& Offsets, TRunList& Mapped, uint32_t& MappedCount) const;
    void AddRawFile(const TRunList& RunList, bool Sparse, TStream64* DiskStream, TSR_RawFileType* FileType,
                    int64_t Size);
    void GroupFiles(TStaticTree* RawFiles);
    uint32_t ClustersOf(int64_t Bytes) const;

    uint32_t FBytesPerCluster = 0;
    TGeometry FGeometry{};
    int64_t FMaxRAWFileSize = 0;
    TBusyClusters FBusy;
    TRAWSearchIndexArray FRAWSearch;  // highest item first
    std::vector<std::unique_ptr<TRawFile>> FFiles;
    std::vector<TRawFolder> FFolders;
};

// ---- the cluster-ordered index of raw items ----

struct TRawFilesIndexRecord {
    uint32_t Cluster = 0;
    TRawFileListItem* Item = nullptr;
    // An entry that starts an item names its checker; an entry of a later
    // run of an item names the entry that starts it instead.
    TRawFileChecker* Checker = nullptr;
    int32_t MainItem = -1;
};

// Raw items added in increasing cluster order; entries of later runs of an
// item wait until the index reaches their cluster. Records grow in pages and
// never move, so their addresses stay valid while the index grows.
class TRawFilesIndex {
public:
    static constexpr int32_t PageSize = 1024;

    // First takes in every waiting entry whose cluster is below Cluster.
    void AddItem(uint32_t Cluster, TRawFileChecker* Checker, TRawFileListItem* Item);
    // An entry of a later run of the item that starts at entry MainItemIndex.
    void AddPendingItem(int32_t MainItemIndex, TRawFileListItem* Item, uint32_t Cluster);
    // Takes in every entry still waiting.
    void IndexDone();
    // Record Index; nullptr out of range.
    TRawFilesIndexRecord* GetItem(int32_t Index);
    int32_t Count() const { return FCount; }
    int32_t PendingCount() const { return int32_t(FPending.size()); }

private:
    struct TPending {
        int32_t MainItemIndex;
        TRawFileListItem* Item;
    };
    void Append(const TRawFilesIndexRecord& Record);
    void TakePendingBelow(uint64_t Cluster);

    int32_t FCount = 0;
    std::vector<std::unique_ptr<TRawFilesIndexRecord[]>> FIndex;
    // Ordered by cluster; entries of one cluster in the order they came.
    std::multimap<uint32_t, TPending> FPending;
};
