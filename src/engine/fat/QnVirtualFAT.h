// TVirtualFAT: the in-memory allocation model of one found FAT volume. It
// keeps the volume's allocation tables as the disk holds them (FAT1, FAT2 or
// both), the sorted lists of clusters some chain of each copy points at, and
// for every cluster the folder or file the FAT processor gave it to. The
// processor asks it which cluster follows another, which chain a live file
// has, which clusters a deleted file most likely used, and who may take a
// cluster that two files claim.
//
// Clusters are numbered as in the FAT: 0 and 1 are reserved, data clusters
// run from 2 to TotalClusters - 1.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "engine/base/QnEngineProgress.h"
#include "engine/base/QnStreams64.h"
#include "engine/base/QnUtils.h"
#include "engine/fat/QnFATfsFolderReader.h"
#include "engine/fat/QnFATfsStructs.h"
#include "engine/ntfs/QnNTfsRunList.h"

enum TFATKind : uint8_t { fkFAT12 = 0, fkFAT16 = 1, fkFAT32 = 2 };

// FAT32 entries carry 28 bits of cluster number; the top four bits are
// reserved and must not be read as part of a link.
constexpr uint32_t FAT32_ENTRY_MASK = 0x0FFFFFFF;

// Who holds a cluster: a folder, a file, or nobody (both null). The virtual
// FAT does not own either.
struct TVirtualFATOwner {
    TFATFolderReader* Folder = nullptr;
    TFATFileDescriptor* File = nullptr;

    static TVirtualFATOwner None() { return {}; }
    static TVirtualFATOwner Of(TFATFolderReader* F) { return {F, nullptr}; }
    static TVirtualFATOwner Of(TFATFileDescriptor* D) { return {nullptr, D}; }
    bool IsEmpty() const { return Folder == nullptr && File == nullptr; }
    bool operator==(const TVirtualFATOwner&) const = default;
};

// The records keep the owner as a tagged 32-bit index into the model's
// owner table (0: nobody; the top bit set: a folder), so that a record costs
// 8 bytes per FAT32 cluster and 6 per FAT12/16 cluster even with 64-bit
// pointers.
struct TVirtualFAT32Record {
    uint32_t Owner;
    uint32_t NextCluster;
};
static_assert(sizeof(TVirtualFAT32Record) == 8);

#pragma pack(push, 2)
struct TVirtualFAT16Record {
    uint32_t Owner;
    uint16_t NextCluster;
};
#pragma pack(pop)
static_assert(sizeof(TVirtualFAT16Record) == 6);

// The bytes all virtual-FAT arrays hold now, as they asked for them (the
// allocator's own overhead is not the model's).
inline std::atomic<size_t>& VirtualFATArrayBytes() {
    static std::atomic<size_t> bytes{0};
    return bytes;
}

// A fixed-length array taken zeroed from the system allocator: a table of
// millions of clusters costs no memory until its pages are written.
template <typename T>
class TVirtualFATArray {
public:
    TVirtualFATArray() = default;
    ~TVirtualFATArray() { Release(); }
    TVirtualFATArray(const TVirtualFATArray&) = delete;
    TVirtualFATArray& operator=(const TVirtualFATArray&) = delete;

    void Allocate(size_t Count) {
        Release();
        if (Count == 0) return;
        FData = static_cast<T*>(std::calloc(Count, sizeof(T)));
        if (FData == nullptr) throw std::bad_alloc();
        FSize = Count;
        VirtualFATArrayBytes() += FSize * sizeof(T);
    }
    void Zero() {
        if (FData != nullptr) std::memset(static_cast<void*>(FData), 0, FSize * sizeof(T));
    }
    size_t size() const { return FSize; }
    bool empty() const { return FSize == 0; }
    T* data() { return FData; }
    T& operator[](size_t I) { return FData[I]; }
    const T& operator[](size_t I) const { return FData[I]; }

private:
    void Release() {
        std::free(FData);
        VirtualFATArrayBytes() -= FSize * sizeof(T);
        FData = nullptr;
        FSize = 0;
    }

    T* FData = nullptr;
    size_t FSize = 0;
};

class TVirtualFAT {
public:
    // UseFAT1 / UseFAT2 choose the copies to cache; without NoVirtualFAT
    // every cluster gets an empty record. BytesPerSector below 4 or
    // SectorsPerCluster 0 raise Exception "Invalid FAT volume geometry".
    TVirtualFAT(TFATKind Kind, bool NoVirtualFAT, bool UseFAT2, bool UseFAT1, uint32_t BytesPerSector,
                uint32_t SectorsPerCluster, uint32_t TotalClusters, uint32_t FAT2Sector, uint32_t FAT1Sector);
    TVirtualFAT(const TVirtualFAT&) = delete;
    TVirtualFAT& operator=(const TVirtualFAT&) = delete;

    TFATKind GetKind() const { return FFATKind; }
    uint32_t GetFirstDiskFATErrors() const { return FFirstDiskFATErrors; }
    uint32_t GetSecondDiskFATErrors() const { return FSecondDiskFATErrors; }
    uint32_t GetTotalClusters() const { return FTotalClusters; }
    uint32_t GetBytesPerCluster() const { return FBytesPerCluster; }

    // The sectors CacheDiskFATs reads.
    uint32_t GetCacheProgressCnt() const;
    // Reads FAT1, then FAT2, one sector at a time; an unreadable sector reads
    // as zeros (free entries). Reports EP_FILES_FAT_READING_DISK_FAT with Cur
    // and Max when OnProgress is set; a set Cancel ends the reading early.
    void CacheDiskFATs(TFATSectorReader& DiskStream, uint32_t& Max, bool& Cancel, uint32_t& Cur,
                       const TEngineProgress& OnProgress);
    void CacheDiskFATs(TStream64* DiskStream, uint32_t& Max, bool& Cancel, uint32_t& Cur,
                       const TEngineProgress& OnProgress);

    // The sort steps CreateFATLinksLists reports.
    uint32_t GetCreateFATLinksListsCnt() const;
    // Builds the sorted, distinct link lists of the cached copies and their
    // duplicate counts, reporting EP_FILES_FAT_CHECKING_DISK_FATS.
    void CreateFATLinksLists(uint32_t& Max, uint32_t& Cur, bool& Cancel, const TEngineProgress& OnProgress);

    // No range check: callers keep Cluster below TotalClusters.
    void WriteItemToVirtualFAT(uint32_t Cluster, uint32_t Next, TVirtualFATOwner Owner);
    void ReadItemFromVirtualFAT(uint32_t Cluster, uint32_t& Next, TVirtualFATOwner& Owner) const;
    void ClearVFAT();

    // The next cluster of Cluster after reconciling the cached copies.
    bool GetNextDiskFATCluster(uint32_t Cluster, uint32_t& Next) const;
    // Whether the chains of the cached copies point at Cluster.
    bool IsSomeChainPointsOnCluster(uint32_t Cluster) const;
    bool GetNextClusterForFile(TFATFileDescriptor* File, TVirtualFATOwner FirstOwner, uint32_t Cluster,
                               uint32_t& Next, bool& TrustDiskChain);
    void BuildTailRunList(uint32_t FirstCluster, uint32_t ClusterCount, TFATFileDescriptor* File, TRunList& RunList,
                          bool& Corrupted);
    void BuildFileRunList(TFATFileDescriptor* File);
    // Marks File and every other live file holding a cluster of RunList
    // cross-linked, when File is live.
    void MarkLiveChainsSharingClusters(TFATFileDescriptor* File, const TRunList& RunList);
    // The disk chain of a file of Size bytes; true when it ends exactly where
    // the size says it should.
    bool GetFileDiskRunlist(uint32_t FirstCluster, uint32_t Size, TRunList& RunList) const;
    void WriteFolderClustersAndFileClusters(TFATFolderReader* Folder, TFATFileDescriptorsArray& Files,
                                            TFATFileDescriptorsArray& Deferred);
    void WriteFileRunListToVirtualFAT(TFATFileDescriptor* File, const TRunList& RunList);
    uint32_t CreateRAWFileWithLength(uint32_t FirstCluster, uint32_t ClusterCount, TFATFileDescriptor* File,
                                     TRunList& RunList) const;
    uint32_t ClustersCountUpToEndOfNextFreeBlock(uint32_t Cluster, uint32_t Count) const;
    bool HasNonEmptyClustersInDiskFat(uint32_t Cluster, uint32_t Count) const;
    void GetFreeSpaceRunlist(uint32_t StartCluster, uint32_t EndCluster, TRunList& FreeOrDeadRL,
                             TRunList& FreeOrLiveRL, uint32_t& FreeOrDeadCount, uint32_t& FreeOrLiveCount) const;

private:
    class TScanMemo;

    uint32_t DiskEntry(const TVirtualFATArray<uint32_t>& FAT32, const TVirtualFATArray<uint16_t>& FAT16,
                       uint32_t Cluster) const;
    uint32_t UsableLink(const TVirtualFATArray<uint32_t>& FAT32, const TVirtualFATArray<uint16_t>& FAT16,
                        uint32_t Cluster) const;
    bool HaveFirstDiskFAT() const { return !FFirstDiskFAT32.empty() || !FFirstDiskFAT16.empty(); }
    bool HaveSecondDiskFAT() const { return !FSecondDiskFAT32.empty() || !FSecondDiskFAT16.empty(); }
    void ReadDiskFAT(TFATSectorReader& DiskStream, uint32_t FirstSector, TVirtualFATArray<uint32_t>& FAT32,
                     TVirtualFATArray<uint16_t>& FAT16, bool& Cancel);
    bool ReportReadSector();
    void CreateLinksList(const TVirtualFATArray<uint32_t>& FAT32, const TVirtualFATArray<uint16_t>& FAT16,
                         TCardinalArray& Links, uint32_t& Errors);

    uint32_t EncodeOwner(TVirtualFATOwner Owner);
    TVirtualFATOwner DecodeOwner(uint32_t Tag) const;
    uint32_t OwnerTag(uint32_t Cluster) const;
    TVirtualFATOwner OwnerOf(uint32_t Cluster) const { return DecodeOwner(OwnerTag(Cluster)); }
    void GiveCluster(uint32_t Cluster, TVirtualFATOwner Owner);
    bool ScanFindsForFile(const TFATFileDescriptor* File, TVirtualFATOwner FirstOwner, uint32_t Cluster,
                          uint32_t& Next, TScanMemo* Memo) const;
    bool FindNextClusterForFile(const TFATFileDescriptor* File, TVirtualFATOwner FirstOwner, uint32_t Cluster,
                                uint32_t& Next, bool TrustDiskChain, TScanMemo* Memo) const;
    bool AcceptableForFile(const TFATFileDescriptor* File, TVirtualFATOwner FirstOwner, uint32_t Cluster) const;

    TFATKind FFATKind;
    TVirtualFATArray<uint32_t> FFirstDiskFAT32, FSecondDiskFAT32;
    TVirtualFATArray<TVirtualFAT32Record> FVirtualFAT32;
    TVirtualFATArray<uint16_t> FFirstDiskFAT16, FSecondDiskFAT16;
    TVirtualFATArray<TVirtualFAT16Record> FVirtualFAT16;
    TCardinalArray FFirstDiskFATLinks, FSecondDiskFATLinks;
    uint32_t FFirstFAT, FSecondFAT;
    uint32_t FTotalClusters;
    uint32_t FFirstDiskFATErrors = 0, FSecondDiskFATErrors = 0;
    bool FHaveDiskFAT;
    // The caller's progress, set for the duration of one long step.
    uint32_t* FpCur = nullptr;
    uint32_t* FpMax = nullptr;
    bool* FpCancel = nullptr;
    const TEngineProgress* FOnProgress = nullptr;
    uint32_t FBytesPerCluster, FBytesPerSector;

    // The owners the records name: index + 1 of a tag is the slot here.
    std::vector<void*> FOwners;
    std::unordered_map<const void*, uint32_t> FOwnerTags;
};
