/*
 * Collects the catalog and extents records that a scan found inside the selected HFS and HFS+
 * partitions and turns them into lists of folder and file records per partition. ProcessRecords
 * runs the steps in a fixed order: extents records come first, because they may complete the run
 * list of the catalog file, which is needed to judge the catalog nodes. Later steps remove
 * duplicates, join extents to files and make files and folders from leftover threads. The steps
 * share FPartitions, the storages and a running progress position, and their searches rely on the
 * sort order an earlier step left.
 */
#include "engine/hfsadapter/QnHFSFilesProcessing.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <optional>
#include <unordered_set>

#include "engine/drives/QnDrivesInterface.h"
#include "engine/base/QnByteOrder.h"
#include "engine/base/QnUtils.h"
#include "engine/partitions/QnPartitionCandidates.h"
#include "engine/partitions/QnPartitions.h"
#include "engine/scan/QnScanResult.h"
#include "engine/scan/QnScanResultFind.h"
#include "platform/CodePages.h"

namespace {

// Blocks of the record storages (about 4 MiB of thread and file records,
// 2 MiB of folder records) and of the name storages.
constexpr int32_t THD_RECORDS_PER_BLOCK = 233016;
constexpr int32_t DIR_RECORDS_PER_BLOCK = 33287;
constexpr int32_t FILE_RECORDS_PER_BLOCK = 44150;
constexpr uint32_t NAMES_BLOCK_SIZE = 4194288;

// The largest item of a node list (its sector count is a byte) and the one
// more sector the loose catalog records are read with.
constexpr uint32_t MAX_ITEM_SECTORS = 255 + 1;

// Bounds on the lookups that pair records of one catalog node ID: a
// damaged or forged volume can hold any number of records with one ID, and
// pairing all of them with all others would cost their square.
constexpr int32_t MAX_COPIES_OFFERED = 256;
// Counts records of the same file that are still in the list; emptied slots are stepped over
// without counting.
constexpr int32_t MAX_MERGE_LOOKBACK = 64;

// Compares instead of subtracting, because the difference of two 64-bit values does not fit the
// int32_t result and a cut one could have the wrong sign.
int32_t Cmp(uint64_t A, uint64_t B) { return A < B ? -1 : A > B ? 1 : 0; }
// Callers pass masked flags such as fFlags & HFS_FILE_DELETED; the conversion to bool makes a
// nonzero bit count as true whatever its position.
int32_t CmpBool(bool FirstIfTrueA, bool FirstIfTrueB) {
    // A record with the property sorts before one without.
    return FirstIfTrueA == FirstIfTrueB ? 0 : FirstIfTrueA ? -1 : 1;
}
int32_t Sign(int32_t V) { return V < 0 ? -1 : V > 0 ? 1 : 0; }

// The sum is kept in 64 bits so that 32-bit run sizes cannot wrap it. Gap runs with BAD_LCN count
// as well, so the result is the fork block at which the next extent has to begin.
uint64_t RunsSize(const TRunList& RL) {
    uint64_t s = 0;
    for (const TRunListRecord& r : RL) s += r.Size;
    return s;
}

// Whether a run ends beyond the volume (LCN + Size > TotalClusters).
bool RunsBeyond(const TRunList& RL, uint32_t TotalClusters) {
    // A run may end exactly at the volume's end: with 1000 blocks, LCN 990 and size 10 pass, size
    // 11 does not. The sum is 64-bit, as LCN 0xFFFFFFFF plus 2 would wrap to 1 in 32 bits and look
    // valid.
    for (const TRunListRecord& r : RL)
        if (uint64_t(r.LCN) + r.Size > TotalClusters) return true;
    return false;
}

// ceil(Size / Unit) for a fork size taken as unsigned (a negative size is
// as large as it gets).
uint64_t CeilDiv(int64_t Size, uint64_t Unit) {
    // Dividing first and adding one for a remainder avoids the overflow that Size + Unit - 1 could
    // have near the top of the range. 4097 bytes in units of 4096 give 1 + 1 = 2, and 8192 bytes
    // give 2. Unit must not be zero.
    const uint64_t s = uint64_t(Size);
    return s / Unit + (s % Unit != 0 ? 1 : 0);
}

// A fork the volume cannot hold: it needs as many blocks as the volume has
// or more, or has a run past the volume's end.
bool ForkBeyondVolume(const TForkStream& F, uint32_t TotalClusters, uint64_t BlockBytes) {
    // With 1000 blocks of 4096 bytes, a size of 4091904 needs 999 blocks and passes, one byte more
    // needs 1000 and is refused. Size -1 counts as 2^64 - 1 bytes, which is 2^52 blocks, more than
    // a 32-bit block count can reach.
    return CeilDiv(F.Size, BlockBytes) >= TotalClusters || RunsBeyond(F.RunList, TotalClusters);
}

// A fork whose block count or extents claim more blocks than the volume has
// keeps the extents, in order, that cover its logical size, and its count
// becomes what they and the size need. Answers whether the fork was cut
// (its counts disagree); a fork the volume cannot hold is left as it is.
bool FitForkToVolume(TForkStream& F, uint32_t TotalClusters, uint64_t BlockBytes) {
    // A zero block size gives a need of 0 here instead of a division by zero.
    const uint64_t need = BlockBytes != 0 ? CeilDiv(F.Size, BlockBytes) : 0;
    // The test on need is the same one ForkBeyondVolume makes, so a fork left alone for that
    // reason is still recognised there as impossible.
    if ((F.ClustersCnt <= TotalClusters && RunsSize(F.RunList) <= TotalClusters) || need >= TotalClusters)
        return false;
    uint64_t covered = 0;
    // Runs are taken from the front until the need is met. On a volume of 25 blocks, runs of 10
    // and 20 blocks with a need of 15 are both kept, covered becomes 30, and the last run shrinks
    // by 15 to 5 blocks.
    size_t kept = 0;
    while (kept < F.RunList.size() && covered < need) covered += F.RunList[kept++].Size;
    F.RunList.resize(kept);
    if (covered > need) {
        // Covered can exceed need only after a run was added, so back() exists. The loop added
        // that run while covered was still below need, so at least one block of it remains.
        F.RunList.back().Size -= uint32_t(covered - need);
        covered = need;
    }
    // If the runs fall short of the size, the count stays at need and CustomizeRunLists later
    // fills the difference with a gap. Need is below TotalClusters here, so the cast loses
    // nothing.
    F.ClustersCnt = uint32_t(std::max(need, covered));
    return true;
}

// Extent slots after the last used one hold no blocks.
void DropEmptyRuns(TRunList& RL) {
    // The remaining runs keep their order, which is the order of the fork's blocks and must not
    // change.
    RL.erase(std::remove_if(RL.begin(), RL.end(), [](const TRunListRecord& r) { return r.Size == 0; }), RL.end());
}

// Saturates where a plain cast would wrap: 0x100000000 becomes 0xFFFFFFFF and not 0.
uint32_t ClampToCardinal(uint64_t V) { return V > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(V); }

}  // namespace

uint32_t HFSFilesReadBufferSize(uint32_t BytesPerSector) {
    // With 512-byte sectors the largest item takes 256 * 512 = 131072 bytes, equal to the floor;
    // with 4096-byte sectors it takes 1048576. The HFS_BTREE_NODE_BUFFER_SIZE tail is extra room
    // that ReadItem zeroes behind the data and leaves out when it works out how many sectors fit.
    const uint64_t items = std::max<uint64_t>(131072, uint64_t(MAX_ITEM_SECTORS) * BytesPerSector);
    return uint32_t(items + HFS_BTREE_NODE_BUFFER_SIZE);
}

// ---- storages ----

THFSThdRecord* THFSThdRecordsStorage::NewThd() { return new (Alloc()) THFSThdRecord(); }
// The record was built in place in a storage slot, so its destructor is run by hand before the
// slot is given back. The name it points to lives in another storage and has to be freed first,
// while the pointer can still be read; DisposeThdRecord does both in that order.
void THFSThdRecordsStorage::DisposeThd(THFSThdRecord* R) {
    if (R == nullptr) return;
    R->~THFSThdRecord();
    Delete(R);
}
THFSDirRecord* THFSDirRecordsStorage::NewDir() { return new (Alloc()) THFSDirRecord(); }
void THFSDirRecordsStorage::DisposeDir(THFSDirRecord* R) {
    if (R == nullptr) return;
    R->~THFSDirRecord();
    Delete(R);
}
THFSFileRecord* THFSFileRecordsStorage::NewFile() { return new (Alloc()) THFSFileRecord(); }
void THFSFileRecordsStorage::DisposeFile(THFSFileRecord* R) {
    if (R == nullptr) return;
    R->~THFSFileRecord();  // frees the run lists of both forks
    Delete(R);
}

// ---- orderings ----

int32_t HFSCompareNames(const WideChar* A, const WideChar* B) {
    // A null name is compared as an empty one, so a record without a name equals a record whose
    // name is empty.
    static const WideChar empty[1] = {0};
    if (A == nullptr) A = empty;
    if (B == nullptr) B = empty;
    // Surrogates (0xD800..0xDFFF) move up by 0x2000, 0xE000..0xFFFF down by
    // 0x800, which is code-point order for UTF-16.
    auto fix = [](uint16_t c) -> uint16_t {
        // The two shifts swap the ranges without making two units equal. U+10000 begins with
        // 0xD800, which becomes 0xF800, while 0xFFFD becomes 0xF7FD and so sorts before it; a
        // plain comparison of units would put them the other way round.
        if (c >= 0xD800 && c <= 0xDFFF) return uint16_t(c + 0x2000);
        if (c >= 0xE000) return uint16_t(c - 0x800);
        return c;
    };
    // No length is needed: the terminator maps to 0, which is lower than the mapped value of other
    // units, so a name sorts before a longer one it is the beginning of.
    for (;; ++A, ++B) {
        const uint16_t a = fix(uint16_t(*A)), b = fix(uint16_t(*B));
        if (a != b) return a < b ? -1 : 1;
        if (a == 0) return 0;
    }
}

// The position among copies decides which one survives, because SortAndRemoveDuplicates disposes
// the earlier of two matching neighbours. The last place goes to a live copy before a removed one,
// then to the older date, then to the copy from the catalog. File ID and name must stay the first
// keys, since BinarySearch_CompareFiles and BinarySearch_FileRecordsIdOnly search lists in this
// order.
int32_t CompareFileRecords(void* Item1, void* Item2) {
    const auto* a = static_cast<const THFSFileRecord*>(Item1);
    const auto* b = static_cast<const THFSFileRecord*>(Item2);
    if (int32_t c = Cmp(a->fFileID, b->fFileID)) return c;
    if (int32_t c = HFSCompareNames(a->fKeyName, b->fKeyName)) return c;
    if (int32_t c = Sign(FullCompareRunLists(a->fDataFork.RunList, b->fDataFork.RunList))) return c;
    if (int32_t c = Sign(FullCompareRunLists(a->fResFork.RunList, b->fResFork.RunList))) return c;
    // A removed copy first: the last copy is the one kept.
    if (int32_t c = CmpBool(a->fFlags & HFS_FILE_DELETED, b->fFlags & HFS_FILE_DELETED)) return c;
    if (int32_t c = Cmp(b->fContentModDate, a->fContentModDate)) return c;  // newer first
    return CmpBool(a->fUnknown, b->fUnknown);
}

// BinarySearch_CompareDirs looks at ID and name but not at the thread flag between them, so it
// fits this order only while the list holds no folders made from threads. That is true in
// SortAndRemoveDuplicates, which runs before such folders are made.
int32_t CompareDirRecords(void* Item1, void* Item2) {
    const auto* a = static_cast<const THFSDirRecord*>(Item1);
    const auto* b = static_cast<const THFSDirRecord*>(Item2);
    if (int32_t c = Cmp(a->dDirID, b->dDirID)) return c;
    if (int32_t c = CmpBool(a->dFlags & HFS_DIR_FROM_THREAD, b->dFlags & HFS_DIR_FROM_THREAD)) return c;
    if (int32_t c = HFSCompareNames(a->dKeyName, b->dKeyName)) return c;
    if (int32_t c = CmpBool(a->dFlags & HFS_DIR_DELETED, b->dFlags & HFS_DIR_DELETED)) return c;
    return CmpBool(a->dUnknown, b->dUnknown);
}

// Puts the preferred record of a folder ID last: a catalog record after one made from a thread, a
// known one after an unknown one, then the later creation date. Names take no part, so a list in
// this order can be searched by ID but not by ID and name.
int32_t CompareDirRecordsForTreeBuilding(void* Item1, void* Item2) {
    const auto* a = static_cast<const THFSDirRecord*>(Item1);
    const auto* b = static_cast<const THFSDirRecord*>(Item2);
    if (int32_t c = Cmp(a->dDirID, b->dDirID)) return c;
    if (int32_t c = CmpBool(a->dFlags & HFS_DIR_FROM_THREAD, b->dFlags & HFS_DIR_FROM_THREAD)) return c;
    if (int32_t c = CmpBool(a->dUnknown, b->dUnknown)) return c;
    if (int32_t c = Cmp(a->dCreateDate, b->dCreateDate)) return c;
    // Of equal dates the live record last, which the folder choice prefers.
    return CmpBool(a->dFlags & HFS_DIR_DELETED, b->dFlags & HFS_DIR_DELETED);
}

// The three keys that make two threads duplicates come first, so duplicates are neighbours.
// Removed and unknown ones sort to the front of such a group, which leaves the live, known one
// last and therefore kept.
int32_t CompareThdRecords(void* Item1, void* Item2) {
    const auto* a = static_cast<const THFSThdRecord*>(Item1);
    const auto* b = static_cast<const THFSThdRecord*>(Item2);
    if (int32_t c = Cmp(a->tItemId, b->tItemId)) return c;
    if (int32_t c = HFSCompareNames(a->tItemName, b->tItemName)) return c;
    if (int32_t c = CmpBool(a->tIsFolder, b->tIsFolder)) return c;
    if (int32_t c = CmpBool(a->tRemoved, b->tRemoved)) return c;
    return CmpBool(a->tUnknown, b->tUnknown);
}

// The ascending start cluster within a fork lets the extents be joined one after another as the
// list is walked. The file ID has to be the first key, as BuildCatAndExtRunLists stops at the
// first higher ID.
int32_t CompareExtRecords(void* Item1, void* Item2) {
    const auto* a = static_cast<const THFSExtRecord*>(Item1);
    const auto* b = static_cast<const THFSExtRecord*>(Item2);
    if (int32_t c = Cmp(a->extFileId, b->extFileId)) return c;
    if (int32_t c = Cmp(a->extForkType, b->extForkType)) return c;
    if (int32_t c = Cmp(a->extStartCluster, b->extStartCluster)) return c;
    return Sign(FullCompareRunLists(a->extRunList, b->extRunList));
}

int32_t BinarySearch_CompareDirs(void* Item1, void* Item2) {
    const auto* a = static_cast<const THFSDirRecord*>(Item1);
    const auto* b = static_cast<const THFSDirRecord*>(Item2);
    if (int32_t c = Cmp(a->dDirID, b->dDirID)) return c;
    return HFSCompareNames(a->dKeyName, b->dKeyName);
}

int32_t BinarySearch_CompareFiles(void* Item1, void* Item2) {
    const auto* a = static_cast<const THFSFileRecord*>(Item1);
    const auto* b = static_cast<const THFSFileRecord*>(Item2);
    if (int32_t c = Cmp(a->fFileID, b->fFileID)) return c;
    return HFSCompareNames(a->fKeyName, b->fKeyName);
}

// Fits a list sorted by an order that begins with the file ID. Copies of one ID compare equal
// here, so callers start at the first match and step on while the ID stays the same.
int32_t BinarySearch_FileRecordsIdOnly(void* Item1, void* Item2) {
    return Cmp(static_cast<const THFSFileRecord*>(Item1)->fFileID, static_cast<const THFSFileRecord*>(Item2)->fFileID);
}
int32_t BinarySearch_DirRecordsIdOnly(void* Item1, void* Item2) {
    return Cmp(static_cast<const THFSDirRecord*>(Item1)->dDirID, static_cast<const THFSDirRecord*>(Item2)->dDirID);
}
int32_t BinarySearch_ThdRecordsIdOnly(void* Item1, void* Item2) {
    return Cmp(static_cast<const THFSThdRecord*>(Item1)->tItemId, static_cast<const THFSThdRecord*>(Item2)->tItemId);
}
int32_t CompareFileRecords_ParentIdOnly(void* Item1, void* Item2) {
    return Cmp(static_cast<const THFSFileRecord*>(Item1)->fParentID,
               static_cast<const THFSFileRecord*>(Item2)->fParentID);
}
int32_t CompareDirRecords_ParentIdOnly(void* Item1, void* Item2) {
    return Cmp(static_cast<const THFSDirRecord*>(Item1)->dParentID, static_cast<const THFSDirRecord*>(Item2)->dParentID);
}
int32_t CompareFileRecordsByStartCluster(void* Item1, void* Item2) {
    // A file without data runs counts as starting at cluster 0 and so sorts to the front, together
    // with files that really start there. The resource fork is not looked at.
    auto first = [](const THFSFileRecord* f) -> uint32_t {
        return f->fDataFork.RunList.empty() ? 0 : f->fDataFork.RunList.front().LCN;
    };
    return Cmp(first(static_cast<const THFSFileRecord*>(Item1)), first(static_cast<const THFSFileRecord*>(Item2)));
}
int32_t CompareRLRecordsByLCN(void* Item1, void* Item2) {
    return Cmp(static_cast<const TRunListRecord*>(Item1)->LCN, static_cast<const TRunListRecord*>(Item2)->LCN);
}

// ---- joining extents ----

bool TryAttachExtRecord(THFSFileRecord& FR, const THFSExtRecord& ER, uint32_t BytesPerSector, uint32_t SPC) {
    // Joins the record to its fork if it begins at or after the end of the known runs and inside
    // the fork. For a fork of 20 blocks with 8 known, a record starting at 8 is appended, one at
    // 12 is appended after a gap of 4, and those at 5 or 20 are refused. On false the fork is
    // unchanged.
    TForkStream& fork = ER.extForkType == fkResource ? FR.fResFork : FR.fDataFork;
    const uint64_t have = RunsSize(fork.RunList);
    const uint64_t blockBytes = uint64_t(SPC) * BytesPerSector;
    uint64_t need = fork.ClustersCnt;
    // BuildCatAndExtRunLists passes a block count of 0, so there the need is worked out from the
    // size in bytes.
    if (need == 0 && blockBytes != 0) need = CeilDiv(fork.Size, blockBytes);
    // Nothing missing, the record overlaps what is known, or it starts past
    // the end of the fork (a record that cannot be this fork's).
    if (have >= need || ER.extStartCluster < have || ER.extStartCluster >= need) return false;
    if (ER.extStartCluster > have) {
        // The gap keeps the later runs at their true place in the fork; without it, block 12 of
        // the example would be read as block 8.
        fork.RunList.push_back({BAD_LCN, uint32_t(ER.extStartCluster - have)});
        FR.fFlags |= HFS_FILE_CORRUPTED;
    }
    AddRunList(fork.RunList, ER.extRunList);
    return true;
}

bool TryMergeExtRecords(THFSExtRecord& Dst, const THFSExtRecord& ER) {
    // Dst grows at its end and keeps its start cluster. If it starts at 8 and holds 10 blocks it
    // ends at 18: a record from 18 is appended, one from 20 follows a gap of 2, and one from 17
    // overlaps and is refused. ER is not changed; disposing it after a true result is the caller's
    // job.
    if (Dst.extFileId != ER.extFileId || Dst.extForkType != ER.extForkType) return false;
    const uint64_t end = uint64_t(Dst.extStartCluster) + RunsSize(Dst.extRunList);
    if (ER.extStartCluster < end) return false;
    if (ER.extStartCluster > end) Dst.extRunList.push_back({BAD_LCN, uint32_t(ER.extStartCluster - end)});
    AddRunList(Dst.extRunList, ER.extRunList);
    return true;
}

// ---- the adapter ----

THFSFilesFSAdapter::THFSFilesFSAdapter(TFiles* AOwner)
    : TCustomFilesProcessingAdapter(AOwner),
      FThdStorage(std::make_unique<THFSThdRecordsStorage>(THD_RECORDS_PER_BLOCK)),
      FDirStorage(std::make_unique<THFSDirRecordsStorage>(DIR_RECORDS_PER_BLOCK)),
      FFileStorage(std::make_unique<THFSFileRecordsStorage>(FILE_RECORDS_PER_BLOCK)),
      FNamesStorage(std::make_unique<TWideStringStorage>(NAMES_BLOCK_SIZE)),
      FThdNamesStorage(std::make_unique<TWideStringStorage>(NAMES_BLOCK_SIZE)) {}

// The destructor body runs before the members are destroyed, so the storages still exist when the
// records and names go back to them.
THFSFilesFSAdapter::~THFSFilesFSAdapter() { Clear(); }

std::unique_ptr<TCustomFilesProcessingAdapter> THFSFilesFSAdapter::Make(TFiles* AOwner) {
    return std::make_unique<THFSFilesFSAdapter>(AOwner);
}

// Takes the slot by reference and leaves null in it, which is the mark Compact looks for. Passing
// a copy of the pointer would leave a dangling one in the list. The name is freed first because
// only the record knows where it is.
void THFSFilesFSAdapter::DisposeFileRecord(THFSFileRecord*& FR) {
    if (FR == nullptr) return;
    FNamesStorage->FreeWideString(FR->fKeyName);
    FFileStorage->DisposeFile(FR);
    FR = nullptr;
}

void THFSFilesFSAdapter::DisposeDirRecord(THFSDirRecord*& DR) {
    if (DR == nullptr) return;
    FNamesStorage->FreeWideString(DR->dKeyName);
    FDirStorage->DisposeDir(DR);
    DR = nullptr;
}

// Thread names have a storage of their own, so a file or folder made from a thread needs its own
// copy of the name and cannot take over the pointer.
void THFSFilesFSAdapter::DisposeThdRecord(THFSThdRecord*& TR) {
    if (TR == nullptr) return;
    FThdNamesStorage->FreeWideString(TR->tItemName);
    FThdStorage->DisposeThd(TR);
    TR = nullptr;
}

// Extents records come from plain new and not from a block storage, so plain delete ends them;
// deleting null does nothing.
void THFSFilesFSAdapter::DisposeExtRecord(THFSExtRecord*& ER) {
    delete ER;
    ER = nullptr;
}

// The lists hold raw pointers, so the records have to be disposed before the partitions are
// dropped. The lists may contain nulls when a step was cancelled halfway, which the Dispose
// methods accept.
void THFSFilesFSAdapter::Clear() {
    for (THFSFilesPartition& p : FPartitions) {
        for (auto*& r : p.DirRecords) DisposeDirRecord(r);
        for (auto*& r : p.FileRecords) DisposeFileRecord(r);
        for (auto*& r : p.ExtRecords) DisposeExtRecord(r);
        for (auto*& r : p.ThdRecords) DisposeThdRecord(r);
        for (auto*& r : p.ExtraDirs) DisposeDirRecord(r);
        for (auto*& r : p.RawFiles) DisposeFileRecord(r);
        p.DirRecords.clear();
        p.FileRecords.clear();
        p.ExtRecords.clear();
        p.ThdRecords.clear();
        p.ExtraDirs.clear();
        p.RawFiles.clear();
        p.RootDir = nullptr;
    }
    FPartitions.clear();
    FFileClusters.clear();
}

// Answers whether to stop, so a step can report and check in one call. The callback receives the
// cancel flag by reference and may set it. It takes Max before Position, the reverse of this
// method's parameters. Without a callback the answer still follows the cancel flag.
bool THFSFilesFSAdapter::Report(int32_t Code, int64_t Position, int64_t Max) {
    if (FOnProgress && FCancel != nullptr) FOnProgress(Code, Max, Position, std::string(), *FCancel);
    return Cancelled();
}

namespace {

// Keeps the order of what remains, so a sorted list stays sorted and can be searched without
// another sort. It has to run before a sort or search, because the orderings dereference the items
// without a null check.
template <class T>
void Compact(std::vector<T*>& V) {
    V.erase(std::remove(V.begin(), V.end(), nullptr), V.end());
}

// A step ends by adding its whole share to CurPos, so the next one starts at the same position
// however many items there were, even with none.
int64_t Share(int64_t Max, double Part) { return int64_t(std::llround(double(Max) * Part)); }

}  // namespace

// ---- the node walk ----

// The items of one node list that lie in a partition, in sector order: from
// the first at or after the partition's block 0 while below its end; an item
// is used when its block-size estimate is unknown or the partition's.
struct THFSFilesFSAdapter::TNodeWalk {
    // Holds the search state that Next continues from, so each walk needs its own.
    TScanResultFindItem W;
    TSR_Nodes* Root;
    uint64_t End;
    uint32_t SPC;
    const THFSBTreeNodeRecord* Item = nullptr;

    // The walk starts at block 0 of the volume, but its end is measured from VolumeStart, which is
    // a different base. The end is a 64-bit sum so that it cannot wrap. A null root gives a walk
    // that is not valid from the start, and so a count of 0.
    TNodeWalk(TSR_Nodes* ARoot, const THFSFilesPartition& P)
        : Root(ARoot), End(uint64_t(P.VolumeStart) + P.VolumeSize), SPC(P.SPC) {
        if (Root != nullptr) Take(ScanResultFindFirstItemFromSector(Root, P.ZeroLCN, W));
    }
    void Take(void* Found) {
        Item = static_cast<const THFSBTreeNodeRecord*>(Found);
        // One item past the end finishes the walk, which is right only because items come in
        // sector order.
        if (Item != nullptr && Item->Sector >= End) Item = nullptr;
    }
    bool Valid() const { return Item != nullptr; }
    void Next() { Take(ScanResultFindNextItem(W)); }
    // Dereferences Item, so it may be called only while Valid() is true.
    bool Used() const { return Item->SPC == 0 || Item->SPC == SPC; }
    static int64_t Count(TSR_Nodes* Root, const THFSFilesPartition& P) {
        // Counts the items that Used() rejects too. The reading loops also advance their progress
        // for those, so both sides agree on the total.
        int64_t n = 0;
        for (TNodeWalk w(Root, P); w.Valid(); w.Next()) ++n;
        return n;
    }
};

namespace {

// Reads Count sectors at Sector into Buffer, never past the buffer's room
// for items nor past the disk's end; the bytes after those read, as far as
// a node recogniser may look, are zeroed so that nothing of an earlier item
// is taken for this one. Answers the bytes read.
uint32_t ReadItem(TStream64& Disk, std::vector<uint8_t>& Buffer, uint32_t Sector, uint32_t Count,
                  uint32_t BytesPerSector, uint32_t DiskSectors, bool* Cancel) {
    // The buffer must be at least HFS_BTREE_NODE_BUFFER_SIZE long, or the subtraction wraps.
    // Leaving that tail out of the room guarantees space for the zeroing below even after the
    // longest read.
    const uint32_t room = uint32_t((Buffer.size() - HFS_BTREE_NODE_BUFFER_SIZE) / BytesPerSector);
    uint32_t n = std::min(Count, room);
    if (Sector >= DiskSectors) n = 0;
    // On a disk of 1000 sectors, an item of 8 sectors at 995 is cut to 5. The inner min keeps the
    // subtraction from wrapping when the item starts past the end of the disk.
    n = std::min<uint64_t>(n, uint64_t(DiskSectors) - std::min(Sector, DiskSectors));
    const uint32_t bytes = n * BytesPerSector;
    if (n > 0) ReadSectors(Disk, Sector, int32_t(BytesPerSector), int32_t(n), Buffer.data(), 1, Cancel);
    // If nothing was read, bytes is 0 and the beginning of the buffer is zeroed, so the node of
    // the previous item is not parsed a second time.
    std::memset(Buffer.data() + bytes, 0, HFS_BTREE_NODE_BUFFER_SIZE);
    return bytes;
}

// Also keeps zero out of the divisions by the sector size. 4096 passes, while 520 fails the
// remainder test.
bool UsableSectorSize(uint32_t BytesPerSector) {
    return BytesPerSector >= 512 && BytesPerSector <= 65536 && BytesPerSector % 512 == 0;
}

// The catalog's leaf nodes that are part of its tree, as the drive-item
// sectors they start at (sorted): the header node's map marks them in use
// and the leaf chain from the header's first leaf reaches them. nullopt
// when the tree cannot tell (no catalog extents, a header or map that does
// not parse, a leaf chain that does not end at the header's last leaf):
// then no node is taken for a free one.
class TCatalogLeaves {
public:
    TCatalogLeaves(TStream64& Disk, const THFSFilesPartition& P, uint32_t BytesPerSector, uint32_t DiskSectors,
                   bool* Cancel)
        : FDisk(Disk), FP(P), FBps(BytesPerSector), FDiskSectors(DiskSectors), FCancel(Cancel),
          FSector(BytesPerSector) {}

    // Works once per object: it appends to FRunStarts and adds to FCatBytes, which a second call
    // would extend again.
    std::optional<std::vector<uint32_t>> Live() {
        const uint64_t blockBytes = uint64_t(FP.SPC) * FBps;
        for (const TRunListRecord& r : FP.CatFileRunList) {
            // Gap runs get their place too, so the offsets after them stay right. Runs of 4 and 6
            // blocks of 4096 bytes start at bytes 0 and 16384 and give 40960 bytes in total.
            FRunStarts.push_back(FCatBytes);
            FCatBytes += uint64_t(r.Size) * blockBytes;
        }
        // The header node's first sector gives the node size.
        if (!ReadFirstSector(0, 512) || int8_t(FSector[8]) != 1) return std::nullopt;
        // The offsets used here count from the start of the node and so include its 14-byte
        // descriptor. Node 0 lies at offset 0 for every node size, so the 512 passed above has no
        // influence on where it is read.
        const uint32_t nodeSize = BE16(&FSector[32]);
        // N & (N - 1) is 0 for powers of two: 4096 & 4095 is 0, but 6144 & 6143 is 4096. A node
        // smaller than a sector fails the last test, because the reads below expect a node to
        // start at a sector boundary.
        if (nodeSize < 512 || nodeSize > 32768 || (nodeSize & (nodeSize - 1)) != 0 || nodeSize % FBps != 0)
            return std::nullopt;
        FNodeSize = nodeSize;
        const uint32_t firstLeaf = BE32(&FSector[24]), lastLeaf = BE32(&FSector[28]);
        // The count from the header is capped by what the known extents can hold, so a damaged
        // header cannot stretch the loops below or lead them past the catalog.
        const uint64_t nodes = std::min<uint64_t>(BE32(&FSector[36]), FCatBytes / nodeSize);
        if (nodes == 0) return std::nullopt;
        // The map: record 2 of the header node, continued in map nodes.
        std::vector<uint8_t> node(nodeSize), map;
        uint32_t at = 0;
        // Ends once the map has a bit for each node. The limit on steps stops a chain of map nodes
        // that leads back into itself.
        for (uint64_t step = 0; step <= nodes && map.size() * 8 < nodes; ++step) {
            if (!ReadNode(at, node)) return std::nullopt;
            const int8_t kind = int8_t(node[8]);
            // The first node has to be the header node, kind 1, and those after it map nodes, kind
            // 2.
            if ((step == 0) != (kind == 1) || (step != 0 && kind != 2)) return std::nullopt;
            const uint32_t record = step == 0 ? 2 : 0;
            if (BE16(&node[10]) < record + 1) return std::nullopt;
            // Record offsets are stored backwards from the end of the node, and the offset of the
            // next record marks where this one ends. For record 2 of a 4096-byte node they are
            // read at 4090 and 4088. The check below refuses a record that reaches into the
            // descriptor or into the offset table itself.
            const uint32_t from = BE16(&node[nodeSize - 2 * (record + 1)]);
            const uint32_t to = BE16(&node[nodeSize - 2 * (record + 2)]);
            if (from < 14 || to < from || to > nodeSize - 2 * (record + 2)) return std::nullopt;
            map.insert(map.end(), node.begin() + from, node.begin() + to);
            at = BE32(&node[0]);
            // A link that leaves the catalog ends the map but does not reject the tree; the nodes
            // the map does not reach then count as used.
            if (at == 0 || at >= nodes) break;
        }
        // The highest bit comes first: node 10 is in byte 1 under mask 0x80 >> 2 = 0x20.
        auto used = [&](uint64_t N) { return N / 8 >= map.size() || (map[N / 8] & (0x80 >> (N % 8))) != 0; };
        // The leaf chain; what it costs follows the nodes it reads.
        std::unordered_set<uint32_t> seen;
        std::vector<uint32_t> live;
        uint32_t n = firstLeaf, last = 0;
        while (n != 0) {
            // A node number met before means the chain runs in a circle, which would otherwise
            // never end. The order of the tests matters: ReadFirstSector has to fill FSector
            // before its byte 8 is compared with -1, the kind of a leaf.
            if (n >= nodes || !seen.insert(n).second || !ReadFirstSector(n, nodeSize) || int8_t(FSector[8]) != -1)
                return std::nullopt;
            last = n;
            // A leaf on the chain that the map marks as free is left out, so its records will
            // count as removed. NodeSector was just asked for the same offset by ReadFirstSector
            // and succeeded, so the optional holds a value.
            if (used(n)) live.push_back(*NodeSector(uint64_t(n) * nodeSize));
            n = BE32(&FSector[0]);
        }
        // The chain has to end at the leaf the header names as last. An empty tree, with both
        // leaves 0, passes and yields an empty list, which differs from nullopt: leaf nodes found
        // in the catalog then all count as removed.
        if (last != lastLeaf || (firstLeaf == 0) != (lastLeaf == 0)) return std::nullopt;
        // The chain follows key order and not disk order, while the caller uses a binary search on
        // the sectors.
        std::sort(live.begin(), live.end());
        return live;
    }

private:
    // The drive-item sector holding byte Offset of the catalog file.
    std::optional<uint32_t> NodeSector(uint64_t Offset) const {
        if (Offset >= FCatBytes) return std::nullopt;
        // Upper_bound finds the first run that starts after Offset, so the one before it holds the
        // byte; the first run starts at 0, so there is one. With runs starting at 0 and 16384,
        // offset 20480 falls 4096 bytes into the second, which is 8 sectors of 512 bytes.
        const size_t i = size_t(std::upper_bound(FRunStarts.begin(), FRunStarts.end(), Offset) - FRunStarts.begin()) - 1;
        const TRunListRecord& r = FP.CatFileRunList[i];
        if (r.LCN == BAD_LCN) return std::nullopt;
        const uint64_t s = uint64_t(FP.ZeroLCN) + uint64_t(r.LCN) * FP.SPC + (Offset - FRunStarts[i]) / FBps;
        if (s >= FDiskSectors) return std::nullopt;
        return uint32_t(s);
    }
    bool Cancelled() const { return FCancel != nullptr && *FCancel; }
    bool ReadFirstSector(uint64_t Node, uint32_t NodeSize) {
        const std::optional<uint32_t> s = NodeSector(Node * NodeSize);
        if (!s) return false;
        // An unreadable sector reads as zeros: no answer rather than a wrong one.
        return ReadSectors(FDisk, *s, int32_t(FBps), 1, FSector.data(), 1, FCancel) == 0 && !Cancelled();
    }
    bool ReadNode(uint64_t Node, std::vector<uint8_t>& Out) {
        // Reads sector by sector, looking up the place anew for each, because a node may continue
        // in another run. Out must hold FNodeSize bytes, and Live has made sure that this is a
        // multiple of the sector size.
        for (uint32_t o = 0; o < FNodeSize; o += FBps) {
            const std::optional<uint32_t> s = NodeSector(Node * FNodeSize + o);
            if (!s) return false;
            if (ReadSectors(FDisk, *s, int32_t(FBps), 1, Out.data() + o, 1, FCancel) != 0 || Cancelled()) return false;
        }
        return true;
    }

    TStream64& FDisk;
    const THFSFilesPartition& FP;
    uint32_t FBps;
    uint32_t FDiskSectors;
    bool* FCancel;
    // Overwritten by each ReadFirstSector call, so the header fields are copied out before the
    // leaf chain is read.
    std::vector<uint8_t> FSector;
    std::vector<uint64_t> FRunStarts;  // the catalog byte each run starts at
    // The bytes the known runs cover, in whole blocks, and not the file size recorded on the
    // volume.
    uint64_t FCatBytes = 0;
    uint32_t FNodeSize = 0;
};

}  // namespace

// ---- step 0: the partitions ----

void THFSFilesFSAdapter::GetSelectedPartitions(TPartitions& Partitions) {
    const TSR_PartitionsList* list = Partitions.PartitionsList();
    if (list == nullptr) return;
    for (int32_t i = 0; i < list->PartitionsCount(); ++i) {
        // Gives null for partitions of other types, which are skipped like those not selected.
        auto* c = dynamic_cast<TSR_HFSPartition*>(list->GetPartitions(i));
        if (c == nullptr || !c->GetSelected()) continue;
        // Without a block size or any block there is no volume to read.
        if (c->FSPC == 0 || c->FTotalClusters == 0) continue;
        THFSFilesPartition p;
        p.SrcPrt = c;
        p.fsType = c->FSType();
        p.fsName = Utf8ToUtf16(c->GetFSTypeStr());
        p.PrtNo = c->PartitionNumber();
        p.ZeroLCN = c->FZeroLCN;
        p.SPC = c->FSPC;
        p.TotalClusters = c->FTotalClusters;
        p.VolumeStart = c->VolumeStart();
        p.VolumeSize = c->VolumeSize();
        p.FilesFromCatOnly = c->GetFilesFromBTreeOnly();
        const THFSPrtValidItems valid = c->GetValidItems();
        // Valid is a set of bits, with the enum value as the bit number.
        auto has = [valid](THFSPrtValidItem v) { return (valid & (1u << v)) != 0; };
        if (has(viFirstMDB))
            p.VolumeLabel = Utf8ToUtf16(c->FFirstMDB.VolumeLabel);
        else if (has(viLastMDB))
            p.VolumeLabel = Utf8ToUtf16(c->FLastMDB.VolumeLabel);
        else if (has(viWrapperMDB))
            p.VolumeLabel = Utf8ToUtf16(c->FWrapperMDB.VolumeLabel);
        TForkStream cat, ext;
        // A volume header is preferred to an MDB and the first copy to the last. If neither a
        // volume header nor the first MDB is valid, both run lists stay empty, and
        // ReadCatBTreeItems then treats the whole volume as catalog.
        if (has(viFirstVH) || has(viLastVH)) {
            const THFSPlusVHRecord& vh = has(viFirstVH) ? c->FFirstVH : c->FLastVH;
            ConvertHFSPlusFork(vh.CatalogFile, cat);
            ConvertHFSPlusFork(vh.ExtentsFile, ext);
        } else if (has(viFirstMDB)) {
            ConvertHFSFork(c->FFirstMDB.CatalogFileSize, c->FFirstMDB.CatalogRunList, cat);
            ConvertHFSFork(c->FFirstMDB.ExtentsFileSize, c->FFirstMDB.ExtentsRunList, ext);
        }
        // A list of unused slots has to become truly empty here, because later steps take an empty
        // list to mean that the extents are unknown.
        DropEmptyRuns(cat.RunList);
        DropEmptyRuns(ext.RunList);
        p.CatFileSize = cat.Size;
        p.CatFileRunList = std::move(cat.RunList);
        p.ExtFileSize = ext.Size;
        p.ExtFileRunList = std::move(ext.RunList);
        FPartitions.push_back(std::move(p));
    }
}

// ---- step 1: extents records ----

void THFSFilesFSAdapter::ReadExtBTreeItems(TStream64& DiskStream, TScanResult& ScanResult, int64_t& CurPos,
                                           int64_t Max) {
    if (Report(EP_FILES_HFS_READING_EXT_RECORDS, CurPos, Max)) return;
    auto rootOf = [&ScanResult](const THFSFilesPartition& P) -> TSR_Nodes* {
        if (P.fsType == ptHFSPlus) return ScanResult.FindDirectChild<TSR_HFSPlusBTExtentsNodes>();
        return ScanResult.FindDirectChild<TSR_HFSBTExtentsNodes>();
    };
    int64_t count = 0;
    for (const THFSFilesPartition& p : FPartitions) count += TNodeWalk::Count(rootOf(p), p);
    // Progress units per node, so that n * k grows to this step's share of Max; 0 when there are
    // no nodes avoids a division by zero.
    const double k = count > 0 ? double(Max) * PART_READ_EXT / double(count) : 0;
    const uint32_t B = FBytesPerSector;
    std::vector<uint8_t> buffer(HFSFilesReadBufferSize(B));
    int64_t n = 0;
    for (THFSFilesPartition& p : FPartitions) {
        TSR_Nodes* root = rootOf(p);
        if (root == nullptr) continue;
        for (TNodeWalk w(root, p); w.Valid(); w.Next()) {
            if (w.Used() && w.Item->SectorsCount > 0) {
                const uint32_t bytes =
                    ReadItem(DiskStream, buffer, w.Item->Sector, w.Item->SectorsCount, B, FDiskSectors, FCancel);
                if (Cancelled()) return;
                // With sectors larger than a node, every node that starts in
                // the item's first sector.
                for (uint32_t o = 0; o < B && o < bytes;) {
                    bool whole = false;
                    std::unique_ptr<THFSBTreeNode> node = HFSScanBTreeNode(buffer.data() + o, B, whole, FDiskSectors);
                    // The first thing in the sector that is not an extents leaf ends the search of
                    // this item.
                    auto* leaf = dynamic_cast<THFSBTCommonExtLeafNode*>(node.get());
                    if (leaf == nullptr) break;
                    for (int32_t i = 0; i < leaf->GetCount(); ++i) {
                        // The new record belongs to no list yet, so it must end either in
                        // ExtRecords or in DisposeExtRecord.
                        auto* e = new THFSExtRecord;
                        e->extSector = w.Item->Sector;
                        e->extFileId = leaf->GetFileId(i);
                        e->extForkType = leaf->GetForkType(i);
                        e->extStartCluster = leaf->GetStartCluster(i);
                        leaf->GetRunList(i, e->extRunList);
                        // No file has node ID 0; a run past the volume is not this volume's.
                        if (e->extFileId == 0 || RunsBeyond(e->extRunList, p.TotalClusters))
                            DisposeExtRecord(e);
                        else
                            p.ExtRecords.push_back(e);
                    }
                    // The step is at least 512, so the loop ends even if a node reports size 0,
                    // and the inner max avoids a logarithm of 0. With 512-byte sectors there is
                    // one pass; with 4096-byte sectors and 512-byte nodes there can be eight.
                    o += std::max<uint32_t>(512, 1u << Log2Int(std::max<uint32_t>(node->GetNodeSize(), 1)));
                }
            }
            ++n;
            if (Report(EP_FILES_HFS_READING_EXT_RECORDS, CurPos + int64_t(std::llround(double(n) * k)), Max)) return;
        }
        p.ExtRecords.shrink_to_fit();
    }
    CurPos += Share(Max, PART_READ_EXT);
}

// ---- step 2 ----

void THFSFilesFSAdapter::SortAndRemoveDuplicatesExtRecords(int64_t& CurPos, int64_t Max) {
    if (Report(EP_FILES_HFS_CLEANUP_EXT_RECORDS, CurPos, Max)) return;
    const int64_t parts = int64_t(FPartitions.size());
    for (size_t pi = 0; pi < FPartitions.size(); ++pi) {
        THFSExtRecords& ext = FPartitions[pi].ExtRecords;
        // The ordering dereferences its items, so nulls must be gone before the sort.
        Compact(ext);
        SortHFSRecords(ext, CompareExtRecords);
        // Of equal records the last one stays.
        for (size_t i = 0; i + 1 < ext.size(); ++i)
            if (CompareExtRecords(ext[i], ext[i + 1]) == 0) DisposeExtRecord(ext[i]);
        // The loop above empties slot i and then moves on, so neither side of a comparison is
        // null. Of three equal records the first two go and the third stays.
        Compact(ext);
        const int64_t pos = CurPos + int64_t(std::llround(double(Max) * double(pi) * PART_SORT_EXT / double(parts)));
        if (Report(EP_FILES_HFS_CLEANUP_EXT_RECORDS, pos, Max)) return;
    }
    CurPos += Share(Max, PART_SORT_EXT);
}

// ---- step 3 ----

void THFSFilesFSAdapter::BuildCatAndExtRunLists(uint32_t BytesPerSector) {
    for (THFSFilesPartition& p : FPartitions) {
        bool taken = false;
        auto complete = [&](uint32_t FileId, int64_t Size, TRunList& RunList) {
            // An empty list means unknown extents and is left so. A record that starts past block
            // 0 would otherwise give a list beginning with a gap, and the catalog would no longer
            // be taken as the whole volume.
            if (RunList.empty()) return;
            THFSExtRecords mine;
            // The records are sorted by file ID; those of the B-tree files come first.
            for (auto*& e : p.ExtRecords) {
                if (e == nullptr) continue;
                if (e->extFileId > FileId) break;
                if (e->extFileId != FileId) continue;
                mine.push_back(e);
                // Emptying the slot moves the ownership to mine, so that Clear does not free the
                // record a second time.
                e = nullptr;
            }
            if (mine.empty()) return;
            taken = true;
            // A scratch file record lets TryAttachExtRecord do the joining. With the count at 0
            // the need follows from the size. A resource-fork record would go to the other fork of
            // the scratch record and vanish with it.
            THFSFileRecord file;
            file.fDataFork.Size = Size;
            file.fDataFork.ClustersCnt = 0;
            file.fDataFork.RunList = RunList;
            for (THFSExtRecord* e : mine) TryAttachExtRecord(file, *e, BytesPerSector, p.SPC);
            RunList = std::move(file.fDataFork.RunList);
            // Disposed whether they fitted or not, so that no later step tries to make an ordinary
            // file of them.
            for (THFSExtRecord*& e : mine) DisposeExtRecord(e);
        };
        complete(HFS_CATALOG_FILE_ID, p.CatFileSize, p.CatFileRunList);
        complete(HFS_EXTENTS_FILE_ID, p.ExtFileSize, p.ExtFileRunList);
        // AttachExtents dereferences the slots without a null check, so the emptied ones must be
        // removed now.
        if (taken) Compact(p.ExtRecords);
    }
}

// ---- step 4: catalog records ----

void THFSFilesFSAdapter::GetCatItems(THFSFilesPartition& P, const THFSBTCatCmmnLeafNode& Node, bool IsUnknown,
                                     bool IsRemoved, uint32_t Sector) {
    // Copies the items of one leaf into new records of the partition. IsUnknown marks records
    // found outside the known catalog or loose, and IsRemoved those from nodes no longer in the
    // tree; the orderings later rank copies by both.
    const uint64_t blockBytes = uint64_t(P.SPC) * FBytesPerSector;
    for (int32_t i = 0; i < Node.GetCount(); ++i) {
        const TCatLeafItemType type = Node.GetItemType(i);
        if (type == itDir) {
            const uint32_t id = Node.GetitemID(i), parent = Node.GetkeyParentID(i);
            // A folder that is its own parent would hang the tree.
            if (id == 0 || id == parent) continue;
            THFSDirRecord* d = FDirStorage->NewDir();
            d->dSector = Sector;
            d->dKeyName = FNamesStorage->NewWideString(Node.GetkeyName(i));
            d->dParentID = parent;
            d->dDirID = id;
            d->dCreateDate = Node.GetcreateDate(i);
            d->dContentModDate = Node.GetcontentModDate(i);
            d->dAccessDate = Node.GetaccessDate(i);
            d->dBackupDate = Node.GetbackupDate(i);
            d->dUnknown = IsUnknown;
            if (IsRemoved) d->dFlags |= HFS_DIR_DELETED;
            d->dfinderFlags = Node.GetfolderInfo(i).frFlags;
            d->dfinderExFlags = Node.GetfolderExInfo(i).frFlags;
            const THFSPlusBSDInfo bsd = Node.GetBSDInfo(i);
            d->dBSDFileMode = bsd.fileMode;
            d->dBSDExtraUnion = bsd.Extra;
            P.DirRecords.push_back(d);
        } else if (type == itFile) {
            THFSFileRecord* f = FFileStorage->NewFile();
            f->fSector = Sector;
            f->fParentID = Node.GetkeyParentID(i);
            f->fFileID = Node.GetitemID(i);
            // A file whose key name is unusable keeps its data under a
            // made-up name, its catalog ID making copies of it one file.
            WideString name = Node.GetkeyName(i);
            if (name.empty()) name = u"Unnamed_" + AnsiToWide(IntToStr(int64_t(f->fFileID)));
            f->fKeyName = FNamesStorage->NewWideString(name);
            f->fCreateDate = Node.GetcreateDate(i);
            f->fContentModDate = Node.GetcontentModDate(i);
            f->fAccessDate = Node.GetaccessDate(i);
            f->fBackupDate = Node.GetbackupDate(i);
            Node.GetfileDataFork(i, f->fDataFork);
            Node.GetfileResFork(i, f->fResFork);
            DropEmptyRuns(f->fDataFork.RunList);
            DropEmptyRuns(f->fResFork.RunList);
            // Must follow the removal of empty slots and precede the ForkBeyondVolume test. On a
            // volume of 1000 blocks, a fork needing 10 with runs of 10 blocks at LCN 50 and 5000
            // at LCN 0 is cut to the first run, and the file is kept and marked corrupted instead
            // of being dropped.
            if (FitForkToVolume(f->fDataFork, P.TotalClusters, blockBytes)) f->fFlags |= HFS_FILE_CORRUPTED;
            if (FitForkToVolume(f->fResFork, P.TotalClusters, blockBytes)) f->fFlags |= HFS_FILE_CORRUPTED;
            f->fUnknown = IsUnknown;
            if (IsRemoved) f->fFlags |= HFS_FILE_DELETED;
            const THFSFInfo info = Node.GetFileInfo(i);
            f->ffileType = info.fdType;
            f->ffileCreator = info.fdCreator;
            f->ffinderFlags = info.fdFlags;
            f->ffinderExFlags = Node.GetfileExInfo(i).fdFinderFlags;
            const THFSPlusBSDInfo bsd = Node.GetBSDInfo(i);
            f->fBSDFileMode = bsd.fileMode;
            f->fBSDExtraUnion = bsd.Extra;
            // One impossible fork drops the whole file. The record already owns its name at this
            // point, so it has to go through DisposeFileRecord.
            if (f->fFileID == 0 || ForkBeyondVolume(f->fDataFork, P.TotalClusters, blockBytes) ||
                ForkBeyondVolume(f->fResFork, P.TotalClusters, blockBytes))
                DisposeFileRecord(f);
            else
                P.FileRecords.push_back(f);
        } else {
            // In a thread the ID in the key is the item's own, and the parent is in the record's
            // data, unlike folder and file records, whose key holds the parent.
            const uint32_t item = Node.GetkeyParentID(i), parent = Node.GetthdParentID(i);
            // A thread naming its own item as parent says nothing true.
            if (item == 0 || item == parent) continue;
            THFSThdRecord* t = FThdStorage->NewThd();
            t->tSector = Sector;
            t->tIsFolder = type == itDirThd;
            t->tItemId = item;
            t->tParentId = parent;
            t->tItemName = FThdNamesStorage->NewWideString(Node.GetthdNodeName(i));
            t->tUnknown = IsUnknown;
            t->tRemoved = IsRemoved;
            P.ThdRecords.push_back(t);
        }
    }
}

void THFSFilesFSAdapter::ReadCatBTreeItems(TStream64& DiskStream, TScanResult& ScanResult, int64_t& CurPos,
                                           int64_t Max) {
    if (Report(EP_FILES_HFS_READING_CAT_RECORDS, CurPos, Max)) return;
    TSR_Nodes* plusNodes = ScanResult.FindDirectChild<TSR_HFSPlusBTCatalogNodes>();
    TSR_Nodes* plusRecords = ScanResult.FindDirectChild<TSR_HFSPlusBTCatalogRecords>();
    TSR_Nodes* hfsNodes = ScanResult.FindDirectChild<TSR_HFSBTCatalogNodes>();
    int64_t count = 0;
    for (const THFSFilesPartition& p : FPartitions)
        count += p.fsType == ptHFSPlus ? TNodeWalk::Count(plusNodes, p) + TNodeWalk::Count(plusRecords, p)
                                       : TNodeWalk::Count(hfsNodes, p);
    const double k = count > 0 ? double(Max) * PART_READ_CAT / double(count) : 0;
    const uint32_t B = FBytesPerSector;
    std::vector<uint8_t> buffer(HFSFilesReadBufferSize(B));
    int64_t n = 0;
    for (THFSFilesPartition& p : FPartitions) {
        // The catalog file's extents in drive-item sectors; unknown extents
        // make the whole volume the catalog.
        TRunList catRuns = p.CatFileRunList;
        // A copy is sorted, because CatFileRunList has to keep the order of the file:
        // TCatalogLeaves maps catalog offsets to sectors by it.
        SortRunList(catRuns);
        TRunList sectors;
        for (const TRunListRecord& r : catRuns) {
            if (r.LCN == BAD_LCN) continue;
            const uint64_t start = uint64_t(r.LCN) * p.SPC + p.ZeroLCN, size = uint64_t(r.Size) * p.SPC;
            if (start > 0xFFFFFFFFu || size == 0) continue;
            // The size is clipped so that start plus size still fits 32 bits.
            sectors.push_back({uint32_t(start), ClampToCardinal(std::min(size, 0xFFFFFFFFu - start))});
        }
        if (sectors.empty())
            sectors.push_back({p.ZeroLCN, ClampToCardinal(std::min(uint64_t(p.TotalClusters) * p.SPC,
                                                                   0xFFFFFFFFu - uint64_t(p.ZeroLCN)))});
        auto inCatalog = [&sectors](uint32_t Sector) {
            int32_t index = 0;
            return FindBlockInSortedRunList(sectors, Sector, index);
        };
        // Records of catalog nodes that are no longer part of the tree
        // belong to removed items.
        const std::optional<std::vector<uint32_t>> live =
            p.CatFileRunList.empty() || !UsableSectorSize(B)
                ? std::nullopt
                : TCatalogLeaves(DiskStream, p, B, FDiskSectors, FCancel).Live();
        // A cancelled read also makes Live answer nullopt, so the flag is tested before that
        // answer is used.
        if (Cancelled()) return;
        auto removed = [&](uint32_t Sector) {
            // Without a list of live leaves nothing counts as removed, and nodes outside the
            // catalog never do.
            return live.has_value() && inCatalog(Sector) && !std::binary_search(live->begin(), live->end(), Sector);
        };
        // Answers false when cancelled, so that the caller can leave the whole step.
        auto walk = [&](TSR_Nodes* Root, bool LooseRecords) -> bool {
            for (TNodeWalk w(Root, p); w.Valid(); w.Next()) {
                const uint32_t sector = w.Item->Sector;
                const bool unknown = LooseRecords || !inCatalog(sector);
                const bool used = w.Used() && w.Item->SectorsCount > 0 && !(p.FilesFromCatOnly && !inCatalog(sector));
                if (used) {
                    // SectorsCount is at most 255, so at most 256 sectors are wanted, which is
                    // what the buffer is sized for.
                    const uint32_t want = w.Item->SectorsCount + (LooseRecords ? 1u : 0u);
                    const uint32_t bytes = ReadItem(DiskStream, buffer, sector, want, B, FDiskSectors, FCancel);
                    if (Cancelled()) return false;
                    if (p.fsType == ptHFSPlus) {
                        THFSPlusBTCatLeafNode node;
                        // A loose record starts at the first byte of its item, whereas a whole
                        // node has a descriptor to step over. Loose records are not marked
                        // removed, because the live list holds sectors where nodes start, and a
                        // loose record need not lie at one.
                        if (bytes > 0 &&
                            node.PopulateFromScan(buffer.data(), bytes, LooseRecords ? 0 : HFS_NODE_DESCRIPTOR_SIZE,
                                                  FDiskSectors))
                            GetCatItems(p, node, unknown, !LooseRecords && removed(sector), sector);
                    } else {
                        // Tries a node at each 512 bytes of the item's first sector: once with
                        // 512-byte sectors, up to eight times with 4096-byte ones.
                        for (uint32_t o = 0; o < B && o < bytes; o += 512) {
                            THFSBTCatLeafNode node;
                            if (node.InitFromBuffer(buffer.data() + o, B, FDiskSectors))
                                GetCatItems(p, node, unknown, removed(sector), sector);
                        }
                    }
                }
                ++n;
                if (Report(EP_FILES_HFS_READING_CAT_RECORDS, CurPos + int64_t(std::llround(double(n) * k)), Max))
                    return false;
            }
            return true;
        };
        if (p.fsType == ptHFSPlus) {
            if (!walk(plusNodes, false) || !walk(plusRecords, true)) return;
        } else if (!walk(hfsNodes, false)) {
            return;
        }
        p.DirRecords.shrink_to_fit();
        p.FileRecords.shrink_to_fit();
        p.ThdRecords.shrink_to_fit();
    }
    CurPos += Share(Max, PART_READ_CAT);
}

// ---- step 5 ----

void THFSFilesFSAdapter::SortAndRemoveDuplicates(int64_t& CurPos, int64_t Max) {
    const int64_t parts = int64_t(FPartitions.size());
    for (size_t pi = 0; pi < FPartitions.size(); ++pi) {
        THFSFilesPartition& p = FPartitions[pi];
        auto point = [&](int32_t k) {
            // Each partition has eight checkpoints. With two partitions, checkpoint 3 of the
            // second lies at (8 + 3) / 16 of this step's share.
            const double at = double(Max) * PART_SORT_CAT * double(8 * int64_t(pi) + k) / double(8 * parts);
            return Report(EP_FILES_HFS_CLEANUP_CAT_RECORDS, CurPos + int64_t(std::llround(at)), Max);
        };
        Compact(p.FileRecords);
        SortHFSRecords(p.FileRecords, CompareFileRecords);
        if (point(0)) return;
        // Copies of one file sort newest first, so the oldest (and of equal
        // dates the one from the catalog file) is the last and stays.
        for (size_t i = 0; i + 1 < p.FileRecords.size(); ++i) {
            THFSFileRecord* a = p.FileRecords[i];
            THFSFileRecord* b = p.FileRecords[i + 1];
            // Copies with the same ID and name but different runs both stay, since they lead to
            // different data. Dates and flags are not compared here; the sort has already used
            // them to choose which copy comes last.
            if (a->fFileID == b->fFileID && HFSCompareNames(a->fKeyName, b->fKeyName) == 0 &&
                CompareRunLists(a->fDataFork.RunList, b->fDataFork.RunList) &&
                CompareRunLists(a->fResFork.RunList, b->fResFork.RunList))
                DisposeFileRecord(p.FileRecords[i]);
        }
        Compact(p.FileRecords);
        if (point(1)) return;

        Compact(p.DirRecords);
        SortHFSRecords(p.DirRecords, CompareDirRecords);
        if (point(2)) return;
        // For folders ID and name are enough, as they have no runs that could differ. The last of
        // a group stays, which is a live one if there is one.
        for (size_t i = 0; i + 1 < p.DirRecords.size(); ++i)
            if (BinarySearch_CompareDirs(p.DirRecords[i], p.DirRecords[i + 1]) == 0) DisposeDirRecord(p.DirRecords[i]);
        Compact(p.DirRecords);
        if (point(3)) return;

        Compact(p.ThdRecords);
        SortHFSRecords(p.ThdRecords, CompareThdRecords);
        if (point(4)) return;
        for (size_t i = 0; i + 1 < p.ThdRecords.size(); ++i) {
            const THFSThdRecord* a = p.ThdRecords[i];
            const THFSThdRecord* b = p.ThdRecords[i + 1];
            if (a->tItemId == b->tItemId && a->tIsFolder == b->tIsFolder &&
                HFSCompareNames(a->tItemName, b->tItemName) == 0)
                DisposeThdRecord(p.ThdRecords[i]);
        }
        if (point(5)) return;
        // A thread whose item exists under the same name adds nothing.
        for (THFSThdRecord*& t : p.ThdRecords) {
            // The pass above left nulls behind, and the list is not compacted until after this
            // loop.
            if (t == nullptr) continue;
            bool exists;
            if (t->tIsFolder) {
                THFSDirRecord probe;
                probe.dDirID = t->tItemId;
                // The probe borrows the thread's name for the search and is set back to null
                // afterwards, so it does not end its life pointing to a name it does not own. The
                // search relies on DirRecords having been sorted and compacted above.
                probe.dKeyName = t->tItemName;
                exists = FindFirstHFSRecord(p.DirRecords, &probe, BinarySearch_CompareDirs) >= 0;
                probe.dKeyName = nullptr;
            } else {
                THFSFileRecord probe;
                probe.fFileID = t->tItemId;
                probe.fKeyName = t->tItemName;
                exists = FindFirstHFSRecord(p.FileRecords, &probe, BinarySearch_CompareFiles) >= 0;
                probe.fKeyName = nullptr;
            }
            if (exists) DisposeThdRecord(t);
        }
        if (point(6)) return;
        Compact(p.ThdRecords);
        if (point(7)) return;
    }
    CurPos += Share(Max, PART_SORT_CAT);
}

// ---- step 6 ----

void THFSFilesFSAdapter::AttachExtents(uint32_t BytesPerSector, int64_t& CurPos, int64_t Max) {
    if (Report(EP_FILES_HFS_ATTACHING_EXT_RECORDS, CurPos, Max)) return;
    int64_t count = 0;
    for (const THFSFilesPartition& p : FPartitions) count += int64_t(p.ExtRecords.size());
    const double k = count > 0 ? double(Max) * PART_ATTACH_EXT / double(count) : 0;
    int64_t n = 0;
    for (THFSFilesPartition& p : FPartitions) {
        THFSExtRecords& ext = p.ExtRecords;
        // The records come by rising start cluster, so one can continue what the previous one
        // added. A fork of 20 blocks with 8 known takes a record of 6 blocks at 8, has 14, and
        // then takes the one at 14 to reach 20.
        for (size_t i = 0; i < ext.size(); ++i) {
            THFSExtRecord* e = ext[i];
            bool attached = false;
            THFSFileRecord probe;
            probe.fFileID = e->extFileId;
            // Every copy of the file that lacks exactly that range takes it.
            const int32_t first = FindFirstHFSRecord(p.FileRecords, &probe, BinarySearch_FileRecordsIdOnly);
            if (first >= 0)
                for (size_t j = size_t(first), offered = 0;
                     j < p.FileRecords.size() && p.FileRecords[j]->fFileID == e->extFileId &&
                     offered < size_t(MAX_COPIES_OFFERED);
                     ++j, ++offered)
                    if (TryAttachExtRecord(*p.FileRecords[j], *e, BytesPerSector, p.SPC)) attached = true;
            // Records of a file without a catalog record chain into one per
            // fork: E joins the nearest earlier record of its file it continues.
            int32_t looked = 0;
            // Runs from the record before this one down to the first and not at all for i = 0. The
            // break on another file ID relies on the sort order.
            for (size_t j = i; j-- > 0 && looked < MAX_MERGE_LOOKBACK;) {
                if (ext[j] == nullptr) continue;
                if (ext[j]->extFileId != e->extFileId) break;
                ++looked;
                // A chain longer than the volume is not one file's.
                if (e->extStartCluster >= p.TotalClusters) break;
                // Ext[j] grows at its end and keeps its start cluster, so the list stays sorted.
                if (TryMergeExtRecords(*ext[j], *e)) {
                    attached = true;
                    break;
                }
            }
            // A record that neither a file nor an earlier record took stays in the list, as the
            // head of a possible chain for FilesAndDirsFromExtentsAndThdRecords.
            if (attached) DisposeExtRecord(ext[i]);
            ++n;
            if (Report(EP_FILES_HFS_ATTACHING_EXT_RECORDS, CurPos + int64_t(std::llround(double(n) * k)), Max))
                return;
        }
        Compact(ext);
    }
    CurPos += Share(Max, PART_ATTACH_EXT);
}

// ---- step 7 ----

void THFSFilesFSAdapter::FilesAndDirsFromExtentsAndThdRecords(uint32_t BytesPerSector, int64_t& CurPos,
                                                              int64_t Max) {
    if (Report(EP_FILES_HFS_PROCESSING_THREAD_RECORDS, CurPos, Max)) return;
    int64_t count = 0;
    for (const THFSFilesPartition& p : FPartitions) count += int64_t(p.ExtRecords.size() + p.ThdRecords.size());
    const double k = count > 0 ? double(Max) * PART_EXT_THD / double(count) : 0;
    int64_t n = 0;
    auto report = [&]() {
        ++n;
        return Report(EP_FILES_HFS_PROCESSING_THREAD_RECORDS, CurPos + int64_t(std::llround(double(n) * k)), Max);
    };
    for (THFSFilesPartition& p : FPartitions) {
        const uint64_t blockBytes = uint64_t(p.SPC) * BytesPerSector;
        for (THFSExtRecord*& e : p.ExtRecords) {
            if (e == nullptr) continue;
            // The file's length in blocks up to its last known one, including what is missing
            // before the first extent.
            const uint64_t clusters = uint64_t(e->extStartCluster) + RunsSize(e->extRunList);
            THFSThdRecord probe;
            probe.tItemId = e->extFileId;
            // Files are made from data-fork extents alone, and only if their end lies within the
            // volume's block count, which also keeps the cast of clusters below within 32 bits.
            // The search relies on the thread list having been sorted and compacted by
            // SortAndRemoveDuplicates.
            const int32_t first = e->extForkType == fkData && clusters <= p.TotalClusters
                                      ? FindFirstHFSRecord(p.ThdRecords, &probe, BinarySearch_ThdRecordsIdOnly)
                                      : -1;
            if (first >= 0)
                for (size_t j = size_t(first), offered = 0; j < p.ThdRecords.size() &&
                                                            p.ThdRecords[j]->tItemId == e->extFileId &&
                                                            offered < size_t(MAX_COPIES_OFFERED);
                     ++j, ++offered) {
                    const THFSThdRecord* t = p.ThdRecords[j];
                    if (t->tIsFolder) continue;
                    // Several file threads with this ID give one file each, all with the same
                    // runs.
                    THFSFileRecord* f = FFileStorage->NewFile();
                    f->fSector = t->tSector;
                    f->fParentID = t->tParentId;
                    f->fFileID = t->tItemId;
                    f->fUnknown = true;
                    if (t->tRemoved) f->fFlags |= HFS_FILE_DELETED;
                    if (t->tItemName != nullptr) f->fKeyName = FNamesStorage->NewWideString(t->tItemName);
                    TForkStream& fork = f->fDataFork;
                    // The missing beginning becomes a gap, so that the known blocks keep their
                    // place. Extents of 12 blocks starting at block 8 give a gap of 8 and a length
                    // of 20 blocks, or 81920 bytes with blocks of 4096.
                    if (e->extStartCluster != 0) {
                        fork.RunList.push_back({BAD_LCN, e->extStartCluster});
                        f->fFlags |= HFS_FILE_CORRUPTED;
                    }
                    AddRunList(fork.RunList, e->extRunList);
                    // Gaps inside the runs come from TryMergeExtRecords, which joins records that
                    // do not quite meet.
                    for (const TRunListRecord& r : e->extRunList)
                        if (r.LCN == BAD_LCN) f->fFlags |= HFS_FILE_CORRUPTED;
                    // The real length is not known: the file ends at its last block.
                    fork.ClustersCnt = uint32_t(clusters);
                    fork.Size = int64_t(clusters * blockBytes);
                    // Appended without sorting again, so the file list need not be in ID order
                    // after this step; CustomizeRunLists walks it from end to end and does not
                    // depend on one.
                    p.FileRecords.push_back(f);
                }
            // Extents that matched no file thread end here too, as nothing gives them a name or a
            // parent.
            DisposeExtRecord(e);
            if (report()) return;
        }
        p.ExtRecords.clear();
        bool added = false;
        for (THFSThdRecord*& t : p.ThdRecords) {
            if (t == nullptr) continue;
            // A file thread makes no record at this point: without extents it has a name but no
            // data.
            if (t->tIsFolder) {
                THFSDirRecord* d = FDirStorage->NewDir();
                d->dSector = t->tSector;
                // The thread flag makes such a folder sort before catalog records of the same ID,
                // so those remain the preferred ones.
                d->dFlags = HFS_DIR_FROM_THREAD | (t->tRemoved ? HFS_DIR_DELETED : 0);
                d->dParentID = t->tParentId;
                d->dDirID = t->tItemId;
                d->dUnknown = true;
                if (t->tItemName != nullptr) d->dKeyName = FNamesStorage->NewWideString(t->tItemName);
                p.DirRecords.push_back(d);
                added = true;
            }
            DisposeThdRecord(t);
            if (report()) return;
        }
        // The new folders were appended at the end, and searches by ID need the order back.
        if (added) SortHFSRecords(p.DirRecords, CompareDirRecords);
        p.ThdRecords.clear();
    }
    CurPos += Share(Max, PART_EXT_THD);
}

// ---- step 8 ----

void THFSFilesFSAdapter::CustomizeRunLists(uint32_t BytesPerSector, int64_t& CurPos, int64_t Max) {
    if (Report(EP_FILES_HFS_CHECKING_RUNLISTS, CurPos, Max)) return;
    int64_t count = 0;
    for (const THFSFilesPartition& p : FPartitions) count += int64_t(p.FileRecords.size());
    const double k = count > 0 ? double(Max) * PART_RUNLISTS / double(count) : 0;
    int64_t n = 0;
    for (THFSFilesPartition& p : FPartitions) {
        for (THFSFileRecord* f : p.FileRecords) {
            if (f == nullptr) continue;
            for (TForkStream* fork : {&f->fDataFork, &f->fResFork}) {
                // Rounds up to sectors first and then to blocks: 5000 bytes are 10 sectors of 512,
                // and with 8 sectors per block that makes 2 blocks. The count is raised to this
                // need but never lowered.
                const uint64_t need = CeilDiv(int64_t(CeilDiv(fork->Size, BytesPerSector)), p.SPC);
                if (fork->ClustersCnt < need) fork->ClustersCnt = ClampToCardinal(need);
                const uint64_t have = RunsSize(fork->RunList);
                // Pads the fork with a gap up to its block count, so that its runs cover the whole
                // count. An empty fork with count 0 and no runs is left alone and does not mark
                // the file.
                if (have < fork->ClustersCnt) {
                    fork->RunList.push_back({BAD_LCN, uint32_t(fork->ClustersCnt - have)});
                    f->fFlags |= HFS_FILE_CORRUPTED;
                }
            }
            ++n;
            if (Report(EP_FILES_HFS_CHECKING_RUNLISTS, CurPos + int64_t(std::llround(double(n) * k)), Max)) return;
        }
    }
    CurPos += Share(Max, PART_RUNLISTS);
}

// ---- the driver ----

bool THFSFilesFSAdapter::ProcessRecords(TStream64& Stream, TScanResult& ScanResult, int64_t& CurPos, int64_t Max) {
    const uint32_t B = FBytesPerSector;
    ReadExtBTreeItems(Stream, ScanResult, CurPos, Max);
    // The steps return nothing and simply leave early when cancelled, so the flag is tested after
    // each of them that reports progress.
    if (Cancelled()) return false;
    SortAndRemoveDuplicatesExtRecords(CurPos, Max);
    if (Cancelled()) return false;
    // Needs the extents sorted by file ID and has to come before the catalog is read, because the
    // completed run list decides which sectors count as catalog.
    BuildCatAndExtRunLists(B);
    ReadCatBTreeItems(Stream, ScanResult, CurPos, Max);
    if (Cancelled()) return false;
    SortAndRemoveDuplicates(CurPos, Max);
    if (Cancelled()) return false;
    // Searches the files by ID, so it needs the list that SortAndRemoveDuplicates has just sorted.
    AttachExtents(B, CurPos, Max);
    if (Cancelled()) return false;
    FilesAndDirsFromExtentsAndThdRecords(B, CurPos, Max);
    if (Cancelled()) return false;
    // Has to come last: once the missing blocks are padded with gaps a fork looks complete, and
    // TryAttachExtRecord would refuse the extents that belong there.
    CustomizeRunLists(B, CurPos, Max);
    return !Cancelled();
}

bool THFSFilesFSAdapter::CollectRecords(TStream64& Stream, TScanResult* ScanResult, TPartitions* Partitions,
                                        const TEngineProgress& OnProgress, bool& Cancel) {
    // Drops the result of an earlier run first, so the adapter can be used again; this happens
    // even if the call then fails.
    Clear();
    if (ScanResult == nullptr || Partitions == nullptr) return false;
    FBytesPerSector = ScanResult->BytesPerSector();
    FDiskSectors = ScanResult->DiskSectors();
    // A sector size no drive has gives no volume rather than reads sized by it.
    if (!UsableSectorSize(FBytesPerSector)) return false;
    GetSelectedPartitions(*Partitions);
    if (FPartitions.empty()) return false;
    // Keeps a pointer to the caller's Cancel, which is still set on return so that BuildVolumes
    // can go on with it; ExtractFiles takes it away at the end.
    SetProgress(OnProgress, &Cancel);
    FCurPos = 0;
    const bool done = ProcessRecords(Stream, *ScanResult, FCurPos, HFS_FILES_PROGRESS_MAX);
    // A cancelled run leaves lists in the middle of a step, possibly with nulls or unsorted, so
    // they are cleared instead of being handed on.
    if (!done) Clear();
    return done;
}

void THFSFilesFSAdapter::ExtractFiles(TStream64& Stream, TScanResult* ScanResult, TPartitions* Partitions,
                                      const TEngineProgress& OnProgress, bool& Cancel) {
    // Resets the callback and the cancel pointer on every way out, exceptions included, because
    // both refer to things that belong to the caller.
    struct TProgressScope {
        THFSFilesFSAdapter& A;
        ~TProgressScope() { A.SetProgress(nullptr, nullptr); }
    } scope{*this};
    if (!CollectRecords(Stream, ScanResult, Partitions, OnProgress, Cancel)) return;
    // Continues from the position CollectRecords left in FCurPos, so the progress does not jump
    // back.
    BuildVolumes(Stream, *ScanResult, FCurPos, HFS_FILES_PROGRESS_MAX);
    if (Cancel) Clear();
}
