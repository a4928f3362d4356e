// The generic nodes of a recovered-files tree: a file, a folder and one
// recovered volume. Folders cache per-kind totals of the files below them,
// so that views read counts and sizes without walking the tree; a check-mark
// change costs one counter update per folder level. The file-system variants
// implement the abstract operations and store their own data.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/base/QnBaseClasses.h"
#include "engine/base/QnStreams64.h"
#include "engine/files/QnFilesStreams.h"
#include "engine/ntfs/QnNTfsRunList.h"
#include "engine/scan/QnScanResultNodes.h"
#include "platform/Exceptions.h"
#include "platform/Types.h"

QN_DECLARE_EXCEPTION(EInvalidCast, Exception);

class TST_Folder;
class TSR_Volume;

// Registers the file-tree classes, generic and per file system; a class
// already registered is left as it is, so the call may be repeated.
void RegisterFileTreeClasses();

// ---- streams of a file ----

// The unnamed data stream.
constexpr int32_t DEFAULT_STREAM = -1;

enum TStreamFlag : uint8_t { sfResident = 0, sfSparse = 1, sfCompressed = 2, sfEncrypted = 3 };
// A set of TStreamFlag, one bit per flag.
using TStreamFlags = uint8_t;
constexpr TStreamFlags StreamFlagBit(TStreamFlag Flag) { return static_cast<TStreamFlags>(1u << Flag); }
constexpr bool HasStreamFlag(TStreamFlags Flags, TStreamFlag Flag) { return (Flags & StreamFlagBit(Flag)) != 0; }

// A stream as stored on disk. The resident fields are set for a resident
// stream, CompressBase and RealSize for a non-resident one.
struct TStreamInfo {
    WideString Name;  // empty for the default stream
    TStreamFlags Flags = 0;
    TRunList RunList;  // absolute clusters, LCN 0 marking a sparse run
    uint32_t ResOffs = 0;
    uint32_t Sector = 0;
    uint16_t ResSize = 0;
    uint16_t CompressBase = 0;  // compression-unit exponent, 0 when not compressed
    int64_t RealSize = 0;
};

// ---- file kinds and folder counters ----

// Bits of a folder's flags word saying which kinds have a counters record.
constexpr uint32_t FOLDER_HAVE_COUNTERS_NORMAL = 0x800000;
constexpr uint32_t FOLDER_HAVE_COUNTERS_DELETED = 0x400000;
constexpr uint32_t FOLDER_HAVE_COUNTERS_UNKNOWN = 0x200000;
constexpr uint32_t FOLDER_HAVE_COUNTERS_RAW = 0x100000;
constexpr uint32_t FOLDER_HAVE_COUNTERS_MASK = 0xF00000;
// The kinds in the order of the counters everywhere.
inline constexpr uint32_t FolderCountersKinds[4] = {FOLDER_HAVE_COUNTERS_NORMAL, FOLDER_HAVE_COUNTERS_DELETED,
                                                    FOLDER_HAVE_COUNTERS_UNKNOWN, FOLDER_HAVE_COUNTERS_RAW};

struct TCountersRecord {
    int64_t Size = 0;        // bytes of the kind's files below the folder, at any depth
    uint32_t FilesCnt = 0;   // their number
    int64_t CSize = 0;       // bytes of the checked ones
    uint32_t CFilesCnt = 0;  // number of checked ones
    bool operator==(const TCountersRecord&) const = default;
};
using TCountersArray = std::vector<TCountersRecord>;

enum TFolderSelectionState { ssSelected = 0, ssPartiallySelected = 1, ssNotSelected = 2 };

enum TSortItem { siName = 0, siSize = 1, siFilesCount = 2, siMTime = 3, siCTime = 4, siATime = 5 };
enum TSortOrder { soAscending = 0, soDescending = 1 };

class TSL_File;
using TFoundRunListIntersectionEvent = std::function<void(TSL_File* File, void* Param)>;

// ---- TSL_File ----

class TSL_File : public TStaticLeaf {
    QN_STATIC_CLASS(TSL_File, TStaticLeaf, CLSCD_File, 0, "File")
    TSL_File() = default;

    virtual TDateTime GetATime() = 0;
    virtual TDateTime GetCTime() = 0;
    virtual TDateTime GetMTime() = 0;
    virtual void GetName(WideString& Name) = 0;
    virtual int64_t GetFileSize() = 0;
    virtual bool GetRaw() = 0;
    virtual bool GetDeleted() = 0;
    virtual bool GetUnknown() = 0;
    virtual bool GetSelected() = 0;
    virtual bool GetCompressed() = 0;
    virtual bool GetCrosslinkWithDeletedFile() = 0;
    virtual bool GetCrosslinkWithNormalFile() = 0;
    virtual bool GetCrosslinkWithUnknownFile() = 0;
    virtual bool GetEncrypted() = 0;
    virtual bool GetCorrupted() = 0;
    virtual int32_t GetStreamsCount() = 0;
    virtual int32_t GetStreamsRealCount() = 0;
    // Sets the check mark only; the folders above are not recounted.
    virtual void InternalSetSelected(bool Value) = 0;
    virtual void SetName(const WideString& Name) = 0;
    virtual void GetDataStreamName(int32_t StreamIndex, WideString& Name) = 0;
    // A new content stream reading through DiskStream, which it frees when
    // OwnDiskStream is set. The geometry arguments serve only when the
    // file's volume has none of its own.
    virtual std::unique_ptr<TQnFileStream> GetDataStream(int32_t StreamIndex, TStream64* DiskStream,
                                                         bool OwnDiskStream, uint32_t ZeroLCN,
                                                         uint32_t SectorsPerCluster, uint32_t BytesPerSector) = 0;
    virtual int64_t GetDataStreamSize(int32_t StreamIndex) = 0;
    virtual void GetRealDataStreamName(int32_t StreamIndex, WideString& Name) = 0;
    virtual std::unique_ptr<TQnFileStream> GetRealDataStream(int32_t StreamIndex, TStream64* DiskStream,
                                                             bool OwnDiskStream, uint32_t ZeroLCN,
                                                             uint32_t SectorsPerCluster,
                                                             uint32_t BytesPerSector) = 0;
    virtual int64_t GetRealDataStreamSize(int32_t StreamIndex) = 0;
    // An index out of range answers an all-zero record.
    virtual void GetRealDataStreamInfo(int32_t StreamIndex, TStreamInfo& Info) = 0;
    // Marks the file damaged (GetCorrupted); nothing for a kind of file
    // without such a mark.
    virtual void SetCorrupted() {}

    void WriteReport(TStaticReport& Report) override;

    // The kind whose counters and show filter the file follows: raw, else
    // deleted, else unknown, else normal (one FOLDER_HAVE_COUNTERS_ bit).
    uint32_t GetKindFlag();
    // Whether the file passes its volume's show filters. Raises EInvalidCast
    // when the file is not in a folder of a volume.
    bool GetFilteredVisible();
    // Checks or unchecks the file and updates every folder above it.
    void SetSelected(bool Value);
    // The path inside the volume: R\Docs\a.txt, or R\Docs\ without the name.
    void GetPath(bool IncludeName, WideString& Path);
    // The volume above the file; nullptr when there is none.
    TSR_Volume* FindVolume();
    // All clusters of the non-resident streams, sparse runs left out, sorted.
    void GetAllDataStreamsClusters(TRunList& RunList);
    // Whether a cluster of the file lies in RunList, which must be sorted.
    bool HasIntersection(const TRunList& RunList);

protected:
    // Stream, which marks the file corrupted as soon as it meets a sector
    // of the disk that cannot be read (the file's bytes there are zeros,
    // not its own). A stream must not outlive the file it was opened on.
    std::unique_ptr<TQnFileStream> WatchReads(std::unique_ptr<TQnFileStream> Stream);
};

// ---- TST_Folder ----

class TST_Folder : public TStaticTree {
    QN_STATIC_CLASS(TST_Folder, TStaticTree, CLSCD_Folder, 0, "Folder")
    TST_Folder() = default;

    virtual uint32_t GetFlags() = 0;
    virtual uint32_t GetSector() = 0;
    virtual uint32_t GetCluster() = 0;
    virtual TDateTime GetATime() = 0;
    virtual TDateTime GetCTime() = 0;
    virtual TDateTime GetMTime() = 0;
    virtual void GetName(WideString& Name) = 0;
    virtual bool GetRaw() = 0;
    virtual bool GetDeleted() = 0;
    virtual bool GetUnknown() = 0;
    virtual void SetName(const WideString& Name) = 0;
    virtual void SetFlags(uint32_t Value) = 0;
    // True while all four show filters are on (so empty folders show), else
    // when a shown kind has files. Raises EInvalidCast outside a volume.
    virtual bool GetFilteredVisible();

    void WriteReport(TStaticReport& Report) override;

    uint32_t GetNormalFilesCount() { return Counter(FOLDER_HAVE_COUNTERS_NORMAL).FilesCnt; }
    uint32_t GetDeletedFilesCount() { return Counter(FOLDER_HAVE_COUNTERS_DELETED).FilesCnt; }
    uint32_t GetUnknownFilesCount() { return Counter(FOLDER_HAVE_COUNTERS_UNKNOWN).FilesCnt; }
    uint32_t GetRawFilesCount() { return Counter(FOLDER_HAVE_COUNTERS_RAW).FilesCnt; }
    int64_t GetNormalFilesSize() { return Counter(FOLDER_HAVE_COUNTERS_NORMAL).Size; }
    int64_t GetDeletedFilesSize() { return Counter(FOLDER_HAVE_COUNTERS_DELETED).Size; }
    int64_t GetUnknownFilesSize() { return Counter(FOLDER_HAVE_COUNTERS_UNKNOWN).Size; }
    int64_t GetRawFilesSize() { return Counter(FOLDER_HAVE_COUNTERS_RAW).Size; }
    uint32_t GetCNormalFilesCount() { return Counter(FOLDER_HAVE_COUNTERS_NORMAL).CFilesCnt; }
    uint32_t GetCDeletedFilesCount() { return Counter(FOLDER_HAVE_COUNTERS_DELETED).CFilesCnt; }
    uint32_t GetCUnknownFilesCount() { return Counter(FOLDER_HAVE_COUNTERS_UNKNOWN).CFilesCnt; }
    uint32_t GetCRawFilesCount() { return Counter(FOLDER_HAVE_COUNTERS_RAW).CFilesCnt; }
    int64_t GetCNormalFilesSize() { return Counter(FOLDER_HAVE_COUNTERS_NORMAL).CSize; }
    int64_t GetCDeletedFilesSize() { return Counter(FOLDER_HAVE_COUNTERS_DELETED).CSize; }
    int64_t GetCUnknownFilesSize() { return Counter(FOLDER_HAVE_COUNTERS_UNKNOWN).CSize; }
    int64_t GetCRawFilesSize() { return Counter(FOLDER_HAVE_COUNTERS_RAW).CSize; }
    uint32_t GetFilesCount();
    int64_t GetFilesSize();
    uint32_t GetCFilesCount();
    int64_t GetCFilesSize();
    // The same sums over the kinds whose show filter is on in the volume.
    uint32_t GetFilteredFilesCount();
    int64_t GetFilteredFilesSize();
    uint32_t GetFilteredCFilesCount();
    int64_t GetFilteredCFilesSize();
    // Whether a direct sub-folder is GetFilteredVisible.
    bool GetHaveSubFolders();
    TFolderSelectionState GetSelectedState();
    // Checks or unchecks every file below; with OnlyVisible only what passes
    // the show filters.
    void ChangeSelection(bool Value, bool OnlyVisible);
    // R\Docs\ with the name, R\ without.
    void GetPath(bool IncludeName, WideString& Path);
    // The index of a kind's record; -1 when the kind is absent.
    int32_t GetCounterIndexByFlag(uint32_t Flag);
    // Recounts the folder from its direct children.
    void UpdateSizeCounters();
    // Keeps the records (in kind order) whose FilesCnt is not 0 and sets the
    // presence bits to match.
    void AssignCounters(const TCountersRecord (&Counters)[4]);
    // Adds a change of the checked totals to this folder and every folder
    // above: Delta holds one record per kind in Flags, in kind order.
    void UpdateCounters(uint32_t Flags, const TCountersArray& Delta);
    void SortChildrensByName();
    void SaveCounters(TStream& Stream);
    // Raises "Read Error" for a block that runs past the stream; the counters
    // are then left as they were.
    void LoadCounters(TStream& Stream);

    const TCountersArray& GetCounters() const { return FCounters; }

protected:
    TCountersArray FCounters;

private:
    // The kind's record; a zero record when the kind is absent (or when a
    // stored flags word names more kinds than the stored block holds).
    TCountersRecord Counter(uint32_t Flag);
    TCountersRecord* CounterPtr(uint32_t Flag);
    // The records of the present kinds added up; with OnlyShown only those
    // whose show filter is on.
    TCountersRecord SumCounters(bool OnlyShown);
    void InternalChangeSelection(bool Value, bool OnlyVisible);
};

// The partition table a volume came from (TPartitionTable) is the scan
// result's record of a found table.

constexpr uint32_t PRT_HAVE_PART_TAB = 0x01000000;

// ---- TSR_Volume ----

class TSR_Volume : public TStaticRoot {
    QN_STATIC_CLASS(TSR_Volume, TStaticRoot, CLSCD_Volume, 0, "Volume")
    TSR_Volume() = default;

    virtual bool GetEncryptedFilesSelected() = 0;

    void Create(TStaticTree* AOwner) override;
    int32_t InsertChild(TStaticLeaf* AChild) override;
    void RemoveChild(TStaticLeaf* AChild) override;
    void OnAfterLoad() override;
    void SaveToStream(TStream& Stream) override;
    void LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) override;
    void WriteReport(TStaticReport& Report) override;

    // Finds the root folder and the raw-files root among the children again.
    void UpdatePointers();
    // From a volume candidate: any class with FPartitionNumber, FFlags,
    // FPartTab, FVolumeStart, FVolumeSize and GetRank().
    template <class TPartition>
    void InitializeFromPartition(TPartition& Prt) {
        FPartitionNumber = Prt.FPartitionNumber;
        FFlags = Prt.FFlags;
        FPartTab = Prt.FPartTab;
        FVolumeStart = Prt.FVolumeStart;
        FVolumeSize = Prt.FVolumeSize;
        FRank = Prt.GetRank();
    }
    bool GetHavePartitionTable() const { return (FFlags & PRT_HAVE_PART_TAB) != 0; }
    uint32_t GetCFilesCount();
    int64_t GetCFilesSize();
    uint32_t GetFilteredFilesCount();
    int64_t GetFilteredFilesSize();
    // The longest path (in UTF-16 units) among the folders that hold checked
    // files, over the root folder and the raw-files root.
    int32_t GetMaxPathSelected();
    int64_t GetMaxFileSizeSelected();
    // Calls OnFound for every file below the volume with a cluster in RunList.
    void FindItemsThatIntersectWithRunList(const TRunList& RunList, void* Param,
                                           const TFoundRunListIntersectionEvent& OnFound);

    TST_Folder* GetRootFolder() const { return FRootFolder; }
    TST_Folder* GetRawRoot() const { return FRawRoot; }

    int32_t FPartitionNumber = 0;
    uint32_t FFlags = 0;
    TPartitionTable FPartTab;
    uint32_t FVolumeStart = 0;
    uint32_t FVolumeSize = 0;
    double FRank = 0;
    bool FFilterShowDeleted = true;
    bool FFilterShowUnknown = true;
    bool FFilterShowNormal = true;
    bool FFilterShowRaw = true;

protected:
    // The sum of Get over the folder children, wrapping as the counters do.
    template <class TValue>
    TValue SumOverFolders(TValue (TST_Folder::*Get)());

    TST_Folder* FRootFolder = nullptr;
    TST_Folder* FRawRoot = nullptr;
};

// Whether a file below F is both encrypted and checked.
bool EncryptedSelected(TST_Folder& F);

// Walks the folders and files below Root depth first in child order, with a
// stack of its own, so that a tree of any depth is walked: Enter(folder)
// answers whether to go into a sub-folder, File(file) whether to go on,
// Leave(folder) follows a folder's last child (Root's too). Answers false
// when File stopped the walk.
template <class TEnter, class TFile, class TLeave>
bool WalkFolderTree(TST_Folder& Root, TEnter&& Enter, TFile&& File, TLeave&& Leave) {
    struct TFrame {
        TST_Folder* Folder;
        int32_t Next;
    };
    std::vector<TFrame> stack{{&Root, 0}};
    while (!stack.empty()) {
        TFrame& top = stack.back();
        if (top.Next >= top.Folder->GetChildrensCount()) {
            TST_Folder* done = top.Folder;
            stack.pop_back();
            Leave(*done);
            continue;
        }
        TStaticLeaf* child = top.Folder->GetChildren(top.Next++);
        if (auto* folder = dynamic_cast<TST_Folder*>(child)) {
            if (Enter(*folder)) stack.push_back({folder, 0});
        } else if (auto* file = dynamic_cast<TSL_File*>(child)) {
            if (!File(*file)) return false;
        }
    }
    return true;
}

// ---- sort comparers ----
// Each answers -1, 0 or 1. Items are TSL_File and TST_Folder nodes.

// Folders before files; names in the collation order.
int32_t CompareFileFolder_Name(void* Item1, void* Item2);
// Puts Items in the order a quicksort of them by CompareFileFolder_Name
// gives, with each name read and folded once rather than per comparison.
void SortByFileFolderName(std::vector<TStaticLeaf*>& Items);
// Full paths with names, any two nodes, no folder-first rule.
int32_t CompareFileFolder_Path(void* Item1, void* Item2);
// Direction is +1 ascending, -1 descending: a file against a folder answers
// Direction, so folders stay first once the caller reverses the order.
int32_t CompareFileFolder_Size(TStaticLeaf* A, TStaticLeaf* B, int32_t Direction);
int32_t CompareFileFolder_FilesCount(TStaticLeaf* A, TStaticLeaf* B, int32_t Direction);
int32_t CompareFileFolder_MTime(TStaticLeaf* A, TStaticLeaf* B, int32_t Direction);
int32_t CompareFileFolder_CTime(TStaticLeaf* A, TStaticLeaf* B, int32_t Direction);
int32_t CompareFileFolder_ATime(TStaticLeaf* A, TStaticLeaf* B, int32_t Direction);

// The "###########0.#######" form of a rank: up to seven decimals, trailing
// zeros dropped.
std::string FormatRank(double Value);
