// The quick scan: when the item still carries a live NTFS, FAT or adapter
// file system, its metadata is walked (the $MFT, or the FAT folder tree),
// every structure met goes through the sector classification, and then only
// the sectors no live file holds are classified, where deleted data lies.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "engine/base/QnByteOrder.h"
#include "engine/fat/QnFATfsChecks.h"
#include "engine/fat/QnVirtualFAT.h"
#include "engine/ntfs/QnNTfsChecks.h"
#include "engine/ntfs/QnNTfsFileReader.h"
#include "engine/scan/QnScanResult.h"
#include "engine/scan/QnScanSpace.h"

namespace {

// The extra look-ahead serves the free-space pass, which keeps that many sectors at the front of
// the buffer and reads the next block behind them. The metadata walks fill at most
// BLOCK_READ_LENGTH sectors.
constexpr uint32_t QS_BUFFER_SECTORS = BLOCK_READ_LENGTH + SCAN_LOOK_AHEAD;
// Every check reads at least 512 bytes of a sector.
constexpr size_t QS_BUFFER_SLACK = 512;
// The largest folder the FAT walk follows.
constexpr uint32_t MAX_FAT_FOLDER_SIZE = 0x200000;
// Data-stream flags whose runs are not the unnamed $DATA of the $MFT:
// compressed, resident, encrypted, EFS key, index allocation.
constexpr uint8_t MFT_STREAM_EXCLUDED = 0x57;

// Rounds up to the next power of two: 8 gives 3, and so does 6; 0 and 1 give 0. The stop at 31
// keeps the shift within 32 bits.
uint32_t Log2(uint32_t V) {
    uint32_t l = 0;
    while ((1u << l) < V && l < 31) ++l;
    return l;
}

// Reads sectors of a run list (in sectors) by their position in it: the
// k-th sector of the list is the k-th sector of its content.
class TRunSectors {
public:
    // FStart holds, for each run, how many content sectors lie before it: runs of 10, 5 and 20
    // sectors give 0, 10 and 15, with a total of 35.
    explicit TRunSectors(const TRunList& Runs) : FRuns(Runs) {
        FStart.reserve(Runs.size());
        for (const TRunListRecord& r : Runs) {
            FStart.push_back(FTotal);
            FTotal += r.Size;
        }
    }
    uint64_t Total() const { return FTotal; }
    const TRunList& Runs() const { return FRuns; }

    // Copies content sectors from Pos on, crossing from run to run. A Pos at or past the total
    // reads nothing, and a Count that reaches past the last run leaves the rest of To as it was.
    void Read(TStream64& Stream, uint32_t BytesPerSector, uint64_t Pos, uint32_t Count, uint8_t* To) const {
        if (Count == 0 || Pos >= FTotal) return;
        // upper_bound finds the first run that starts after Pos, so the run before it holds Pos.
        // With starts 0, 10 and 15, Pos 12 gives run 1 and offset 2. FStart begins with 0, hence
        // the step back cannot leave the array.
        size_t i = size_t(std::upper_bound(FStart.begin(), FStart.end(), Pos) - FStart.begin()) - 1;
        uint64_t off = Pos - FStart[i];
        while (Count > 0 && i < FRuns.size()) {
            // One read stays inside one run, because the next run may lie anywhere on the disk.
            // After the first piece the offset is 0.
            const uint32_t n = uint32_t(std::min<uint64_t>(Count, FRuns[i].Size - off));
            ReadSectors(Stream, uint32_t(FRuns[i].LCN + off), int32_t(BytesPerSector), int32_t(n), To,
                        BAD_SECTOR_READ_REPEAT, nullptr);
            To += size_t(n) * BytesPerSector;
            Count -= n;
            off = 0;
            ++i;
        }
    }

private:
    // An own copy, so the reader does not depend on the caller's list, unlike TRunCursor.
    TRunList FRuns;
    std::vector<uint64_t> FStart;
    uint64_t FTotal = 0;
};

// A cursor over a run list that answers the disk sector of each content
// sector in turn.
class TRunCursor {
public:
    // Skip runs here too, so that empty runs at the head of the list are passed before the first
    // Sector call.
    explicit TRunCursor(const TRunList& Runs) : FRuns(Runs) { Skip(); }
    // Past the end the answer is 0, the same value that disk sector 0 gives, so a caller that must
    // tell the two apart has to count its steps.
    uint32_t Sector() const { return FIndex < FRuns.size() ? FRuns[FIndex].LCN + FOffset : 0; }
    void Next() {
        ++FOffset;
        Skip();
    }

private:
    // Afterwards either FOffset lies inside the current run or the list is exhausted. A loop
    // rather than a single test, because several empty runs may follow one another.
    void Skip() {
        while (FIndex < FRuns.size() && FOffset >= FRuns[FIndex].Size) {
            ++FIndex;
            FOffset = 0;
        }
    }
    // A reference: the list must outlive the cursor and stay unchanged while it is in use.
    const TRunList& FRuns;
    size_t FIndex = 0;
    uint32_t FOffset = 0;
};

// Runs of clusters as runs of sectors, dropping sparse runs and cutting
// every run at Limit sectors; answers false when a run reached past Limit.
bool ClustersToSectors(const TRunList& Clusters, uint64_t ZeroSector, uint32_t SPCLog2, uint64_t Limit,
                       TRunList& Sectors) {
    // With SPCLog2 3 and ZeroSector 0, a run of 4 clusters at cluster 100 becomes sectors 800 to
    // 831. Under a Limit of 820 it is stored as 20 sectors at 800 and the answer is false.
    bool inside = true;
    Sectors.clear();
    for (const TRunListRecord& r : Clusters) {
        // LCN 0 stands for a run that has no place on the disk.
        if (r.LCN == 0 || r.Size == 0) continue;
        const uint64_t start = (uint64_t(r.LCN) << SPCLog2) + ZeroSector;
        const uint64_t end = start + (uint64_t(r.Size) << SPCLog2);
        // The conversion goes on after a run that is too long, so Sectors still gets what lies
        // inside; whether to use it is the caller's choice.
        if (end > Limit) inside = false;
        if (start >= Limit) continue;
        Sectors.push_back({uint32_t(start), uint32_t(std::min(end, Limit) - start)});
    }
    return inside;
}

}  // namespace

// What the walks of one quick scan share.
struct TScanResult::TQuickScanState {
    // The state lives on the stack of QuickScan and is reached through FQuickScanState as well, so
    // it must not be used after QuickScan returns. The walks run one after another and each
    // overwrites Buffer.
    TStream64& DiskStream;
    const TEngineProgress& Progress;
    std::vector<uint8_t> Buffer;
    // Counted in clusters, not sectors. QuickScan_OnNTFSFile fills it while the $MFT is walked,
    // and QuickScanNTFS turns it into sectors at the end.
    TRunSet UsedClusters;  // of the NTFS walk
    uint32_t NTFSSPC = 1;
};

// Finds the item, opens a stream over it and hands its geometry to QuickScan, whose false becomes
// qsdrNeedFullScan. A cancel is told through Cancelled alone: a walk that was broken off may still
// answer qsdrOk. Cancelled is left untouched when the item is not found.
TQuickScanDriveResult TScanResult::QuickScanDrive(TDrives& Drives, const TItemID& ItemID, bool NeedToCheckDate,
                                                  bool NeedToCheckTime, const TEngineProgress& Progress,
                                                  const TOnGotRunListEvent& OnRunList, bool& Cancelled,
                                                  const TRawFilesCheckersArray* RawFileTypes,
                                                  const TScanAdapterClasses& ScanAdapterClasses,
                                                  int32_t RecoveryModeSelection) {
    const int32_t index = Drives.GetItemIndexById(ItemID);
    if (index < 0) return qsdrDriveNotFound;
    FCancel = false;
    TDiskStream stream(&Drives, index);
    // The stream gets the address of the same flag that the walks test after their reads.
    stream.pCancel = &FCancel;
    CheckScannableItem(Drives.GetSectorsCount(index), Drives.GetSectorSize(index));
    // A negative count would become a huge unsigned one in the casts below. With 0, QuickScan
    // reads nothing and answers false.
    const int64_t sectors = std::max<int64_t>(Drives.GetSectorsCount(index), 0);
    const bool ok = QuickScan(uint32_t(sectors), uint32_t(std::max(Drives.GetSectorSize(index), 0)),
                              Drives.GetItemIdByIndex(index), Drives.GetFriendlyName(index),
                              Drives.GetMediaDescriptor(index), stream, NeedToCheckDate, NeedToCheckTime, Progress,
                              OnRunList, RawFileTypes, ScanAdapterClasses, RecoveryModeSelection);
    Cancelled = FCancel;
    return ok ? qsdrOk : qsdrNeedFullScan;
}

// Reads sector 0 and tries NTFS, FAT12/16, FAT32, the FAT32 backup sector and last the adapters.
// The first that fits walks its metadata and fills the list of used runs; the gaps between those
// runs go to QuickScanFreeSpace. The answer is false when nothing fitted or the walk could not be
// done, and then no free space is scanned.
bool TScanResult::QuickScan(uint32_t DiskSectors, uint32_t BytesPerSector, const TItemID& DiskId,
                            const std::string& DiskFriendlyName, uint8_t MediaByte, TStream64& DiskStream,
                            bool NeedToCheckDate, bool NeedToCheckTime, const TEngineProgress& Progress,
                            const TOnGotRunListEvent& OnRunList, const TRawFilesCheckersArray* RawFileTypes,
                            const TScanAdapterClasses& ScanAdapterClasses, int32_t RecoveryModeSelection) {
    CheckScannableItem(DiskSectors, BytesPerSector);
    TStaticRootChanging changing(*this);
    Clear();
    TurnToNonVirtual();
    FCancel = false;
    // The metadata walk trusts the live file system's own entries.
    FNeedToCheckDateOfFileDescriptors = false;
    FNeedToCheckTimeOfFileDescriptors = false;
    CreateRoots(RawFileTypes);
    FMediaByte = MediaByte;
    FDiskSectors = DiskSectors;
    FBytesPerSector = BytesPerSector;
    FDiskId = DiskId;
    FDiskFriendlyName = DiskFriendlyName;
    FVolumeScan = true;
    FWholeDiskScanned = false;
    FScanId = NewScanId();
    // Reset first, so that an item without a known file system does not keep the parameters of the
    // scan before.
    FQuickScanInfo = TQSFileSystemInfo{};
    FQuickScanOnRunList = OnRunList;

    TQuickScanState state{DiskStream, Progress, {}, {}, 1};
    struct TQuickScanEnd {
        TScanResult& R;
        // Runs on every way out, exceptions included. It is declared after the state and thus
        // destroyed before it, so FQuickScanState is cleared while the state still exists.
        ~TQuickScanEnd() {
            R.FQuickScanOnRunList = nullptr;
            R.FQuickScanState = nullptr;
            R.FreeFSAdapters();
        }
    } end{*this};
    FQuickScanState = &state;
    InitFSAdapters(ScanAdapterClasses);

    bool answer = false;
    TRunList used;
    if (BytesPerSector > 0 && DiskSectors > 0) {
        // The slack lets a check of the last sector in the buffer read its 512 bytes even where
        // sectors are smaller.
        state.Buffer.assign(size_t(QS_BUFFER_SECTORS) * BytesPerSector + QS_BUFFER_SLACK, 0);
        uint8_t* b = state.Buffer.data();
        ReadSectors(DiskStream, 0, int32_t(BytesPerSector), 1, b, BAD_SECTOR_READ_REPEAT, nullptr);
        const int64_t d = FDiskSectors;
        TQSFileSystemInfo& info = FQuickScanInfo;

        // The FAT32 parameters of a boot sector; positions are counted from
        // the item's sector 0.
        auto fat32 = [&](const uint8_t* boot) {
            // Set before the cluster size is tested: a boot sector with a cluster size of 0 still
            // counts as a quick scan done, though the answer is false.
            FDoneQuickScan = true;
            info.FileSystem = qsfsFAT32;
            const uint32_t spc = boot[13];
            if (spc == 0) return false;
            const uint32_t fatSize = LE32(boot + 36);
            const uint32_t fats = boot[16];
            const uint32_t firstFAT = LE16(boot + 14);
            info.fatSPC() = spc;
            info.fatFATSize() = fatSize;
            info.fatFirstFAT() = firstFAT;
            // 0 says that there is no second FAT; QuickScanFAT tests for it.
            info.fatSecondFAT() = fats > 1 ? firstFAT + fatSize : 0;
            info.fat32RootCluster() = LE32(boot + 44);
            // Cluster 2 begins after the reserved sectors and the FAT copies: 32 reserved sectors
            // and two FATs of 1000 give sector 2032. The product is taken in 64 bits so that large
            // values from the boot sector cannot wrap.
            const uint64_t second = uint64_t(fats) * fatSize + firstFAT;
            info.fatSecondCluster() = uint32_t(second);
            const uint64_t total = LE32(boot + 32);
            // The comparison keeps the unsigned difference from wrapping when the volume claims to
            // end before its data starts. With 100000 sectors, data at 2032 and 8 sectors a
            // cluster, there are 12246 clusters.
            info.fatTotalClusters() = total > second ? uint32_t((total - second) / spc) : 0;
            return QuickScanFAT(state, fkFAT32, info.fatSecondCluster(), info.fat32RootCluster(), fatSize,
                                info.fatSecondFAT(), firstFAT, info.fatTotalClusters() * spc, Log2(spc), used);
        };

        // The cluster size is tested here because the counts below divide by it.
        if (IsNTFSBootRecordValid(b, int32_t(BytesPerSector), d) && b[13] != 0) {
            FDoneQuickScan = true;
            info.FileSystem = qsfsNTFS;
            const uint32_t spc = b[13];
            const uint64_t total = LE64(b + 40);
            info.ntfsZeroLCN() = 0;
            info.ntfsSPC() = spc;
            info.ntfsTotalClusters() = uint32_t(total / spc);
            info.ntfsMFTSector() = uint32_t(LE64(b + 48) * spc);
            state.NTFSSPC = spc;
            // The volume starts at the item's sector 0, so cluster 0 does too.
            FQuickScanNTFS_ZC = 0;
            FQuickScanNTFS_SPCLog2 = Log2(spc);
            // Bytes 48 and 56 hold the first clusters of the $MFT and of its mirror, the latter
            // being the second try when the first record is unusable.
            answer = QuickScanNTFS(state, LE64(b + 48), LE64(b + 56), total, used);
        } else if (IsFAT12BootRecordValid(b, BytesPerSector, d) || IsFAT16BootRecordValid(b, BytesPerSector, d)) {
            FDoneQuickScan = true;
            const bool fat12 = IsFAT12BootRecordValid(b, BytesPerSector, d);
            info.FileSystem = fat12 ? qsfsFAT12 : qsfsFAT16;
            // At least 1, for the cluster count divides by it.
            const uint32_t spc = std::max<uint32_t>(b[13], 1);
            const uint32_t fatSize = LE16(b + 22);
            const uint32_t fats = b[16];
            const uint32_t firstFAT = LE16(b + 14);
            info.fatSPC() = spc;
            info.fatFATSize() = fatSize;
            info.fatFirstFAT() = firstFAT;
            info.fatSecondFAT() = fats > 1 ? firstFAT + fatSize : 0;
            const uint32_t rootOffset = fats * fatSize + firstFAT;
            info.fatRootOffset() = rootOffset;
            // On FAT12 and FAT16 the root folder has a fixed size and lies between the FATs and
            // cluster 2. Its 32-byte entries are rounded up to whole sectors: 512 entries with
            // 512-byte sectors take 32 sectors.
            const uint32_t second = rootOffset + (uint32_t(LE16(b + 17)) * 32 + BytesPerSector - 1) / BytesPerSector;
            info.fatSecondCluster() = second;
            // The 16-bit sector count is used when it is set; larger volumes leave it 0 and use
            // the 32-bit one.
            const uint32_t total = LE16(b + 19) != 0 ? LE16(b + 19) : LE32(b + 32);
            info.fatTotalClusters() = total > second ? (total - second) / spc : 0;
            // Here the root is passed as a sector, while the FAT32 call passes a cluster;
            // QuickScanFAT tells them apart by the kind.
            answer = QuickScanFAT(state, fat12 ? fkFAT12 : fkFAT16, second, rootOffset, fatSize, info.fatSecondFAT(),
                                  firstFAT, info.fatTotalClusters() * spc, Log2(spc), used);
        } else if (IsFAT32BootRecordValid(b, BytesPerSector, d)) {
            answer = fat32(b);
        } else {
            // A FAT32 volume whose boot sector is damaged still has its backup
            // boot sector six sectors further on. It is probed at sector 6 of
            // the item, and its positions are counted from sector 0, where the
            // damaged boot sector is: the first FAT lies at the reserved-sector
            // count (the count minus 6, seen from the backup sector itself).
            std::vector<uint8_t> backup(size_t(BytesPerSector) + QS_BUFFER_SLACK, 0);
            if (DiskSectors > 6)
                ReadSectors(DiskStream, 6, int32_t(BytesPerSector), 1, backup.data(), BAD_SECTOR_READ_REPEAT,
                            nullptr);
            if (DiskSectors > 6 && IsFAT32BootRecordValid(backup.data(), BytesPerSector, d)) {
                answer = fat32(backup.data());
            } else {
                for (auto& a : FFSAdapters) {
                    // The first adapter that claims the item ends the search, even if its scan
                    // then fails.
                    std::string text1, text2;
                    if (!a->IsYourPartition(DiskStream, BytesPerSector, FDiskSectors, 0, text1, text2)) continue;
                    FDoneQuickScan = true;
                    info = TQSFileSystemInfo{};
                    info.FileSystem = qsfsAdapter;
                    // Drops the adapter info items the result may already have. The index stands
                    // still after a removal, since the next child moves into the freed place.
                    for (int32_t i = 0; i < GetChildrensCount();) {
                        TStaticLeaf* c = GetChildren(i);
                        if (c->InheritsFrom(TSL_AdapterQuickScanInfo::StaticClass())) {
                            DetachStaticLeaf(*c).reset();
                            continue;
                        }
                        ++i;
                    }
                    // The size given is one block, without the look-ahead part of the buffer.
                    answer = a->FileSystemScan(DiskStream, BytesPerSector, FDiskSectors, state.Buffer.data(),
                                               BLOCK_READ_LENGTH * BytesPerSector, Progress, FQuickScanOnRunList,
                                               &FCancel, used);
                    // The adapter's runs are taken as they come: sorted and
                    // merged here, so that the free space is right whatever it did.
                    SortAndMergeRunList(used);
                    break;
                }
            }
        }
    }

    // The wanted checks take effect only from here, for the free-space pass; the metadata walk
    // above ran with both off.
    FNeedToCheckDateOfFileDescriptors = NeedToCheckDate;
    FNeedToCheckTimeOfFileDescriptors = NeedToCheckTime;

    // An incomplete list of used runs would make live sectors look free, so without a finished
    // walk there is no free-space pass.
    if (!answer || FCancel) {
        FWholeDiskScanned = false;
    } else {
        // Turns the used runs into the gaps between them. On 40 sectors, used runs of 10 at 0 and
        // 5 at 20 leave 10 free at 10 and 15 free at 25. The runs must be in ascending order.
        TRunList free;
        uint64_t cursor = 0;
        for (const TRunListRecord& r : used) {
            if (r.LCN > cursor) free.push_back({uint32_t(cursor), uint32_t(r.LCN - cursor)});
            // The maximum keeps the cursor from moving back when a run lies within an earlier one.
            cursor = std::max<uint64_t>(cursor, uint64_t(r.LCN) + r.Size);
        }
        if (cursor < FDiskSectors) free.push_back({uint32_t(cursor), uint32_t(FDiskSectors - cursor)});
        // With no gap left the walk has covered the whole item.
        if (free.empty() || FCancel)
            FWholeDiskScanned = !FCancel;
        else
            QuickScanFreeSpace(state, free, RecoveryModeSelection);
    }

    // The adapters are needed until here, because the free-space pass asks them about sectors. The
    // event, the buffer and the adapters go before the sorting starts.
    FQuickScanOnRunList = nullptr;
    state.Buffer = {};
    FreeFSAdapters();
    FRawFiles->Finalize(BytesPerSector, FCounters[scFileSignatures]);

    // The walks add items out of sector order.
    for (int32_t i = 0; i < GetChildrensCount(); ++i) {
        TStaticLeaf* c = GetChildren(i);
        if (c->InheritsFrom(TSR_Nodes::StaticClass())) static_cast<TSR_Nodes*>(c)->SortBySector();
    }
    // Raw files lie one level deeper, in node lists below each file type, so the loop above does
    // not reach them.
    for (int32_t i = 0; i < FRawFiles->GetChildrensCount(); ++i) {
        TStaticLeaf* type = FRawFiles->GetChildren(i);
        if (!type->InheritsFrom(TSR_RawFileType::StaticClass())) continue;
        for (int32_t j = 0; j < type->GetChildrensCount(); ++j)
            if (type->GetChildren(j)->InheritsFrom(TSR_Nodes::StaticClass()))
                static_cast<TSR_Nodes*>(type->GetChildren(j))->SortBySector();
    }
    CleanupNodesAfterScan();
    return answer;
}

// ---- NTFS ----

bool TScanResult::QuickScanNTFS(TQuickScanState& S, uint64_t MFTCluster, uint64_t MFTMirrCluster,
                                uint64_t TotalSectors, TRunList& UsedRuns) {
    // Locates the $MFT, classifies its sectors block by block and collects the clusters of live
    // files through the callback. UsedRuns is filled only at the very end, so a cancelled walk can
    // answer true with an empty list; the caller must look at FCancel before using it.
    UsedRuns.clear();
    const uint32_t bps = FBytesPerSector;
    const uint32_t log2 = FQuickScanNTFS_SPCLog2;
    const uint64_t zero = FQuickScanNTFS_ZC;
    const uint32_t spc = S.NTFSSPC;
    const uint32_t totalClusters = uint32_t(std::min<uint64_t>(TotalSectors / spc, 0xFFFFFFFF));
    // Runs may not reach past the item nor past the volume.
    const uint64_t limit = std::min<uint64_t>(FDiskSectors, TotalSectors + 1);
    const int64_t streamSectors = std::max<int64_t>(S.DiskStream.Seek64(0, soFromEnd), 0) / bps;

    // Reads the FILE record of RecordSize bytes at byte Offset of the $MFT
    // whose known pieces are Pieces; false when a part of it has no place.
    auto readRecordAt = [&](const std::vector<TNTFSReaderDataStream>& Pieces, uint64_t Offset, uint32_t RecordSize,
                            std::vector<uint8_t>& Rec) {
        // Goes sector by sector, because the record may cross from one cluster, run or piece to
        // the next. Example with 512-byte sectors, 8 to a cluster: offset 30720 is VCN 7, sector 4
        // within it. A run of 16 clusters at LCN 100 that starts at VCN 0 gives sector (107 << 3)
        // + 4 = 860.
        const uint64_t clusterBytes = uint64_t(spc) * bps;
        Rec.assign(RecordSize, 0);
        std::vector<uint8_t> sectorData(size_t(bps) + QS_BUFFER_SLACK);
        for (uint32_t done = 0; done < RecordSize;) {
            const uint64_t at = Offset + done;
            const uint64_t vcn = at / clusterBytes;
            uint64_t sector = 0;
            for (const TNTFSReaderDataStream& p : Pieces) {
                // v is the VCN at which the current run starts. Sparse runs advance it too, or
                // later runs would be placed too early.
                uint64_t v = p.StartVCN;
                for (const TRunListRecord& r : p.RunList) {
                    if (vcn >= v && vcn < v + r.Size) {
                        if (r.LCN != 0)
                            sector = ((uint64_t(r.LCN) + (vcn - v)) << log2) + zero + (at % clusterBytes) / bps;
                        break;
                    }
                    v += r.Size;
                }
                if (sector != 0) break;
            }
            // 0 means that no piece covers the VCN or that it falls in a sparse run.
            if (sector == 0 || sector >= limit) return false;
            ReadSectors(S.DiskStream, uint32_t(sector), int32_t(bps), 1, sectorData.data(), BAD_SECTOR_READ_REPEAT,
                        nullptr);
            if (FCancel) return false;
            // A sector can be larger than a record: with 4096-byte sectors, the 1024-byte record
            // at offset 5120 starts 1024 bytes into its sector.
            const uint32_t inSector = uint32_t(at % bps);
            const uint32_t n = std::min(bps - inSector, RecordSize - done);
            std::memcpy(Rec.data() + done, sectorData.data() + inSector, n);
            done += n;
        }
        return true;
    };

    // The $MFT's own record at Cluster, extension records merged; false when
    // it is unusable. Runs: the unnamed $DATA in sectors.
    auto openMFT = [&](uint64_t Cluster, TRunList& Runs) {
        // The shift may lose high bits of an oversized cluster number, which is why the next line
        // refuses numbers above 32 bits before it trusts the sector.
        const uint64_t sector = (Cluster << log2) + zero;
        if (Cluster > 0xFFFFFFFFull || sector >= limit) return false;
        // Tests that the stream can reach the position before anything is read there.
        if (S.DiskStream.Seek64(int64_t(sector * bps), soFromBeginning) != int64_t(sector * bps)) return false;
        // Near the end of the volume less than the largest record is read; the rest of rec stays
        // zero.
        const uint32_t readSize = uint32_t(std::min<uint64_t>(NTFS_MAX_FILE_RECORD_SIZE, (limit - sector) * bps));
        if (readSize < 512 || readSize < bps) return false;
        std::vector<uint8_t> rec(std::max<size_t>(readSize, NTFS_MAX_FILE_RECORD_SIZE), 0);
        ReadSectors(S.DiskStream, uint32_t(sector), int32_t(bps), int32_t(readSize / bps), rec.data(),
                    BAD_SECTOR_READ_REPEAT, nullptr);
        if (FCancel) return false;
        const uint32_t recordSize = LE32(rec.data() + 28);
        if (!IsNTFILERecordValid(rec.data(), streamSectors, readSize)) return false;
        // Extension records are read at multiples of the record size.
        if (recordSize < 512 || recordSize > NTFS_MAX_FILE_RECORD_SIZE) return false;
        TNTFSFileReader reader;
        TNTFSAttrList attrs;
        if (!reader.InitFromValidNTFSFileRecord(uint32_t(sector), bps, rec.data(), readSize, &attrs, false, false))
            return false;
        // A fragmented $MFT keeps part of its run list in extension records, which are themselves
        // inside the $MFT. They are found through the runs that the base record already gives.
        if (!attrs.empty()) {
            std::vector<uint32_t> numbers;
            for (const TNTFSFileAttr& a : attrs)
                if (a.FileRef != 0) numbers.push_back(a.FileRef);
            // One extension record can appear for several attributes; without the removal of
            // duplicates it would be merged more than once.
            std::sort(numbers.begin(), numbers.end());
            numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
            // The $MFT's own pieces, as far as the base record knows them.
            std::vector<TNTFSReaderDataStream> known;
            for (int32_t i = 0; i < reader.GetDataStreamsCount(); ++i) {
                TNTFSReaderDataStream p = reader.GetDataStreams(i);
                if (p.Name.empty() && (p.Flags & MFT_STREAM_EXCLUDED) == 0) known.push_back(std::move(p));
            }
            std::vector<uint8_t> ext;
            for (uint32_t n : numbers) {
                // An extension record that cannot be located is passed over, and the $MFT is then
                // known only as far as the other records tell. Only a cancel ends the attempt.
                if (!readRecordAt(known, uint64_t(n) * recordSize, recordSize, ext)) {
                    if (FCancel) return false;
                    continue;
                }
                if (!IsNTFILERecordValid(ext.data(), streamSectors, recordSize)) continue;
                // An extension record names its base record at byte 32. Here that must be record
                // 0, the $MFT itself, with the base's sequence number; anything else belongs to
                // another file or is stale.
                if (LE48(ext.data() + 32) != 0 || LE16(ext.data() + 38) != reader.GetSeqNumber()) continue;
                TNTFSFileReader extReader;
                extReader.InitFromValidNTFSFileRecord(0, bps, ext.data(), recordSize, nullptr, false, false);
                reader.AddExtendedRecord(extReader);
            }
        }
        // All pieces must be merged by now, since the loop below answers with the first unnamed
        // stream that fits and looks no further.
        if (!reader.CustomizeDataStreams(totalClusters, spc, bps)) return false;
        for (int32_t i = 0; i < reader.GetDataStreamsCount(); ++i) {
            const TNTFSReaderDataStream p = reader.GetDataStreams(i);
            if (!p.Name.empty() || (p.Flags & MFT_STREAM_EXCLUDED) != 0) continue;
            // Runs past the volume's end make this copy of the record unusable, so that the mirror
            // gets its turn.
            if (!ClustersToSectors(p.RunList, zero, log2, limit, Runs)) return false;
            // From here on the runs are in disk order, so a position in them no longer tells the
            // number of a FILE record.
            SortAndMergeRunList(Runs);
            return !Runs.empty();
        }
        return false;
    };

    TRunList mft;
    // The mirror begins with a copy of the $MFT's own record, so the same routine can open it.
    if (!openMFT(MFTCluster, mft)) {
        if (FCancel) return false;
        if (!openMFT(MFTMirrCluster, mft)) return false;
    }

    // The reader and the cursor below go over the same list in step: the reader fills the buffer,
    // the cursor tells the disk sector of each sector in it.
    const TRunSectors stream(mft);
    const uint64_t total = stream.Total();
    TRecognitionContextData context;
    context.DiskStream = &S.DiskStream;
    context.DiskStreamSectorsCnt = FDiskSectors;
    context.FATBeginning = 0xFFFFF8;
    context.IgnoreRAWRecovery = true;
    context.Context = this;
    // Without captures the lambda fits a plain function pointer; the result object comes back
    // through Context.
    context.OnNTFSFileRecord = [](void* Self, TNTFSFileReader& Reader) {
        static_cast<TScanResult*>(Self)->QuickScan_OnNTFSFile(Reader);
    };
    S.UsedClusters.Clear();
    if (S.Progress) S.Progress(EP_QUICK_SCAN_NTFS_FILES, int64_t(total), 0, {}, FCancel);
    TRunCursor cursor(mft);
    uint64_t done = 0;
    while (done < total && !FCancel) {
        const uint32_t n = uint32_t(std::min<uint64_t>(BLOCK_READ_LENGTH, total - done));
        stream.Read(S.DiskStream, FBytesPerSector, done, n, S.Buffer.data());
        if (FCancel) break;
        context.pData = S.Buffer.data();
        context.DataSizeInSectors = int32_t(n);
        // The cursor, the data pointer and the number of sectors left move together, so the
        // classification sees the right sector number and how much valid data follows it in the
        // buffer.
        for (uint32_t i = 0; i < n && !FCancel; ++i) {
            const uint32_t sector = cursor.Sector();
            if (sector != 0) RecognizeSector(sector, context);
            cursor.Next();
            context.pData += FBytesPerSector;
            --context.DataSizeInSectors;
        }
        if (FCancel) break;
        done += n;
        if (S.Progress) S.Progress(EP_QUICK_SCAN_NTFS_FILES, int64_t(total), int64_t(done), {}, FCancel);
    }
    if (FCancel) return true;

    TRunList clusters;
    S.UsedClusters.GetRuns(clusters);
    // The break relies on the runs coming in ascending order. A run that crosses the item's end is
    // cut there.
    for (const TRunListRecord& r : clusters) {
        const uint64_t start = (uint64_t(r.LCN) << log2) + zero;
        if (start >= FDiskSectors) break;
        const uint64_t end = std::min<uint64_t>(start + (uint64_t(r.Size) << log2), FDiskSectors);
        UsedRuns.push_back({uint32_t(start), uint32_t(end - start)});
    }
    // The $MFT just walked is used space even when its own record was
    // damaged and the mirror's copy told where it lies: its records must not
    // be classified a second time by the free-space pass.
    UsedRuns.insert(UsedRuns.end(), mft.begin(), mft.end());
    // Merging matters here: a sound $MFT record has already brought the same runs in through
    // UsedClusters.
    SortAndMergeRunList(UsedRuns);
    return true;
}

// Called back for FILE records met during the $MFT walk. It first marks the clusters of live files
// as used and then reports the runs in sectors to the event, if there is one. Outside a quick scan
// there is no state and nothing happens.
void TScanResult::QuickScan_OnNTFSFile(TNTFSFileReader& Reader) {
    if (FQuickScanState == nullptr) return;
    TQuickScanState& S = *FQuickScanState;
    // The clusters of a deleted file stay unmarked, so the free-space pass still examines them,
    // unless a live file holds them now.
    if (!Reader.GetDeleted())
        for (int32_t i = 0; i < Reader.GetDataStreamsCount(); ++i) {
            const TNTFSReaderDataStream p = Reader.GetDataStreams(i);
            // A resident stream lies inside the FILE record and has no clusters of its own.
            if (p.Flags & NTFS_DATA_STREAM_RESIDENT) continue;
            for (const TRunListRecord& r : p.RunList)
                if (r.LCN != 0) S.UsedClusters.Add(r.LCN, r.Size);
        }
    if (!FQuickScanOnRunList) return;
    const WideString name = Reader.GetName();
    // These two system files are kept from the event only; their clusters have been marked above.
    // The name is compared without regard to ASCII case.
    if (!name.empty() && name[0] == u'$') {
        WideString upper = name;
        for (char16_t& c : upper)
            if (c >= u'a' && c <= u'z') c = char16_t(c - u'a' + u'A');
        if (upper == u"$BITMAP" || upper == u"$BADCLUS") return;
    }
    const TFileRunListType kind = Reader.GetDeleted() ? frltNTFSDeletedFile : frltNTFSFile;
    for (int32_t i = 0; i < Reader.GetDataStreamsCount(); ++i) {
        const TNTFSReaderDataStream p = Reader.GetDataStreams(i);
        if (p.Flags & NTFS_DATA_STREAM_RESIDENT) continue;
        TRunList sectors;
        sectors.reserve(p.RunList.size());
        // A sparse run keeps its place with sector 0, so that the runs after it keep their
        // position in the file. Two clusters at LCN 50 with 8 sectors each become 16 sectors at
        // 400.
        for (const TRunListRecord& r : p.RunList)
            sectors.push_back({r.LCN == 0 ? 0u : uint32_t(uint64_t(r.LCN) * S.NTFSSPC + FQuickScanNTFS_ZC),
                               uint32_t(uint64_t(r.Size) * S.NTFSSPC)});
        FQuickScanOnRunList(kind, 0, sectors);
    }
}

namespace {
// One value for the whole process, atomic so that one thread may set it while another reads it.
// QuickScanFreeSpace does not look at it but goes by its own parameter.
std::atomic<int32_t> GRecoveryModeSelection{0};
}  // namespace

void SetRecoveryModeSelection(int32_t Value) { GRecoveryModeSelection.store(Value); }
int32_t GetRecoveryModeSelection() { return GRecoveryModeSelection.load(); }

// ---- free space ----

void TScanResult::QuickScanFreeSpace(TQuickScanState& S, const TRunList& FreeRuns, int32_t RecoveryModeSelection) {
    // Slides a window over the free sectors so that the classification can look beyond the current
    // sector. If the look-ahead were 10, the block 100 and the total 250, then 10 sectors are read
    // first; two rounds read 100 more, classify 100 and carry 10 over, and the last reads 40 and
    // classifies the remaining 50.
    const uint32_t bps = FBytesPerSector;
    const TRunSectors stream(FreeRuns);
    const uint64_t total = stream.Total();
    TRecognitionContextData context;
    context.DiskStream = &S.DiskStream;
    context.DiskStreamSectorsCnt = FDiskSectors;
    // The media byte with the bits above it set is how a FAT begins: media byte F8 gives 0xFFFFF8.
    context.FATBeginning = 0x00FFFF00u | FMediaByte;
    context.IgnoreRAWRecovery = false;

    uint8_t* const buffer = S.Buffer.data();
    uint64_t pos = 0;
    if (S.Progress) S.Progress(EP_QUICK_SCAN_FREE_SPACE, int64_t(total), 0, {}, FCancel);
    if (FCancel) {
        FWholeDiskScanned = false;
        return;
    }
    const uint32_t first = uint32_t(std::min<uint64_t>(SCAN_LOOK_AHEAD, total));
    stream.Read(S.DiskStream, bps, 0, first, buffer);
    // Mode 1 leaves the free space out; setting pos to the total makes the scan count as complete.
    if (RecoveryModeSelection == 1) {
        pos = total;
    } else {
        TRunCursor cursor(FreeRuns);
        int32_t N = int32_t(first);
        uint32_t lastSector = 0;
        while (pos < total && !FCancel) {
            uint32_t n;
            // The sectors still to do are already in the buffer, so this round classifies what is
            // left without a read.
            if (pos + SCAN_LOOK_AHEAD >= total) {
                n = uint32_t(N);
            } else {
                const uint64_t at = pos + SCAN_LOOK_AHEAD;
                n = total - pos < QS_BUFFER_SECTORS ? uint32_t(total - at) : BLOCK_READ_LENGTH;
                stream.Read(S.DiskStream, bps, at, n, buffer + size_t(SCAN_LOOK_AHEAD) * bps);
                if (FCancel) break;
                N = int32_t(SCAN_LOOK_AHEAD + n);
                // A short read is the last one: no later round will take the look-ahead part, so
                // it is classified now too.
                if (n < BLOCK_READ_LENGTH) n = uint32_t(N);
            }
            context.pData = buffer;
            context.DataSizeInSectors = N;
            for (uint32_t i = 0; i < n; ++i) {
                const uint32_t sector = cursor.Sector();
                // The adapters are asked only about sectors the general classification did not
                // recognise, and the first that knows the sector ends the search.
                if (!RecognizeSector(sector, context)) {
                    context.DiskStreamSector = sector;
                    for (auto& a : FFSAdapters) {
                        if (FCancel) break;
                        if (a->RecognizeSector(sector, bps, context)) break;
                    }
                }
                // Leaves before pos is advanced, so the sector at which the scan was cancelled
                // does not count as done.
                if (FCancel) break;
                lastSector = sector;
                cursor.Next();
                ++pos;
                context.pData += bps;
                --context.DataSizeInSectors;
            }
            N = context.DataSizeInSectors;
            if (S.Progress) {
                // The progress comment carries the last sector as four raw little-endian bytes,
                // not as text.
                std::string comment(4, '\0');
                PutLE32(reinterpret_cast<uint8_t*>(comment.data()), lastSector);
                S.Progress(EP_QUICK_SCAN_FREE_SPACE, int64_t(total), int64_t(pos), comment, FCancel);
            }
            // Sectors are left over only after a full block, so they start right behind it. They
            // become the head of the next window.
            if (N > 0) std::memmove(buffer, buffer + size_t(BLOCK_READ_LENGTH) * bps, size_t(N) * bps);
        }
    }
    FWholeDiskScanned = pos == total;
}

// ---- FAT ----

namespace {

// The state of the FAT folder walk.
struct TScanFATFoldersTreeData {
    // Signed, because it can be negative: with cluster 2 at sector 100 and 64 sectors a cluster it
    // is -28, and cluster 2 comes out at 128 - 28 = 100.
    int64_t ZeroCluster = 0;  // sector where cluster 0 would start
    uint32_t SectorsPerClusterLog2 = 0;
    // Valid cluster numbers run from 2 to one below this value.
    uint32_t TotalClusters = 0;  // clusters + 2
    uint32_t SecondCluster = 0;  // sector of cluster 2
    uint32_t FATBeginning = 0;
    // Points to a local of QuickScanFAT and is not owned.
    TVirtualFAT* VFAT = nullptr;
    // Serves twice: file chains stop at sectors already in it, and at the end it becomes the list
    // of used runs.
    TRunSet SectorsTree;  // used sectors
    TRunSet ScannedTree;  // sectors of folders already walked
    // The same folder may be queued more than once; it is checked against ScannedTree again when
    // its turn comes.
    std::vector<uint32_t> Queue;  // first sectors of folders still to walk
};

}  // namespace

// Clusters of a chain as sectors, cut at the item's end.
static void ChainToSectors(const TRunList& Clusters, uint32_t SecondCluster, uint32_t Log2, uint64_t Limit,
                           TRunList& Sectors) {
    // With cluster 2 at sector 100 and 8 sectors a cluster, 3 clusters from cluster 5 on give 24
    // sectors at 124.
    Sectors.clear();
    for (const TRunListRecord& r : Clusters) {
        // Data clusters are numbered from 2; a smaller number would wrap in the subtraction below.
        if (r.LCN < 2) continue;
        const uint64_t start = (uint64_t(r.LCN - 2) << Log2) + SecondCluster;
        if (start >= Limit) continue;
        const uint64_t end = std::min<uint64_t>(start + (uint64_t(r.Size) << Log2), Limit);
        Sectors.push_back({uint32_t(start), uint32_t(end - start)});
    }
}

// The clusters of a folder's chain for at most MAX_FAT_FOLDER_SIZE bytes,
// followed as the virtual FAT follows a file's, but ending before a cluster
// that a folder walked before holds or that the chain itself has reached:
// however folder chains cross or loop, no folder sector is read twice.
static void FolderClusters(const TScanFATFoldersTreeData& W, uint32_t First, uint32_t ClusterBytes,
                           TRunList& Clusters) {
    // First itself is not looked up in ScannedTree here; QuickScanFAT does so before it follows a
    // queued folder. A First outside the valid range gives an empty list.
    Clusters.clear();
    if (First < 2 || First >= W.TotalClusters) return;
    const auto walked = [&](uint32_t Cluster) {
        // Testing the first sector of a cluster is enough, since folders in the data area are
        // walked in whole clusters.
        const int64_t at = (int64_t(Cluster) << W.SectorsPerClusterLog2) + W.ZeroCluster;
        return at >= 0 && at <= int64_t(UINT32_MAX) && W.ScannedTree.Contains(uint32_t(at));
    };
    TRunSet own;
    own.Add(First, 1);
    Clusters.push_back({First, 1});
    uint32_t c = First, next = 0, links = 0;
    // With 4096-byte clusters the limit allows 512 clusters, First and 511 more. The count of
    // links is a second bound on the chain.
    for (uint32_t remaining = MAX_FAT_FOLDER_SIZE; remaining > ClusterBytes; remaining -= ClusterBytes) {
        if (!W.VFAT->GetNextDiskFATCluster(c, next) || ++links > W.TotalClusters) return;
        if (own.Contains(next) || walked(next)) return;
        c = next;
        own.Add(c, 1);
        // Neighbouring clusters are joined: the chain 5, 6, 7, 10 becomes a run of 3 at 5 and a
        // run of 1 at 10.
        TRunListRecord& last = Clusters.back();
        if (uint64_t(last.LCN) + last.Size == c)
            ++last.Size;
        else
            Clusters.push_back({c, 1});
    }
}

bool TScanResult::QuickScanFAT(TQuickScanState& S, uint8_t FATKind, uint32_t SecondClusterSector,
                               uint32_t RootOffsOrCluster, uint32_t FATSize, uint32_t SecondFAT, uint32_t FirstFAT,
                               uint32_t ClusterSectors, uint32_t SPCLog2, TRunList& UsedRuns) {
    // Loads the FATs, walks the root folder and then the queued subfolders, and answers with the
    // sectors that live files, folders and FATs hold. As in the NTFS walk, a cancel can come back
    // as true, so FCancel has to be looked at.
    UsedRuns.clear();
    // Sector 0 marks a FAT that does not exist, and a size of 0 rules out both.
    const bool haveFirst = FirstFAT != 0 && FATSize != 0, haveSecond = SecondFAT != 0 && FATSize != 0;
    if (!haveFirst && !haveSecond) return false;
    const uint32_t bps = FBytesPerSector;
    const uint32_t spc = 1u << SPCLog2;
    const uint64_t limit = FDiskSectors;

    TScanFATFoldersTreeData w;
    w.ZeroCluster = int64_t(SecondClusterSector) - 2 * int64_t(spc);
    w.SectorsPerClusterLog2 = SPCLog2;
    // The boot sector's cluster count is only a claim: the FAT tables below
    // are sized by it, so it is held to the entries the FATs have room for
    // and to the clusters the disk holds after the data start.
    const uint64_t entryBits = FATKind == fkFAT12 ? 12 : FATKind == fkFAT16 ? 16 : 32;
    // A FAT16 table of 200 sectors of 512 bytes has room for 51200 entries.
    const uint64_t inFAT = uint64_t(FATSize) * bps * 8 / entryBits;
    // Both bounds below count from cluster number 0, hence the 2 added for the numbers that have
    // no data. If the data start lies at or past the disk's end, 2 remains and no cluster number
    // is valid.
    const uint64_t onDisk = limit > SecondClusterSector ? ((limit - SecondClusterSector) >> SPCLog2) + 2 : 2;
    w.TotalClusters = uint32_t(std::min<uint64_t>(
        {(uint64_t(ClusterSectors) >> SPCLog2) + 2, std::max<uint64_t>(inFAT, 2), onDisk, 0xFFFFFFFF}));
    w.SecondCluster = SecondClusterSector;
    w.FATBeginning = 0x00FFFF00u | FMediaByte;

    TVirtualFAT vfat(TFATKind(FATKind), true, haveSecond, haveFirst, bps, spc, w.TotalClusters, SecondFAT, FirstFAT);
    w.VFAT = &vfat;
    {
        // The buffered stream is needed just for this loading; the folder and file chains are
        // followed later through vfat without a stream.
        TBufferedReadStream64 buffered(&S.DiskStream, int32_t(BLOCK_READ_LENGTH * bps));
        uint32_t max = vfat.GetCacheProgressCnt(), cur = 0;
        vfat.CacheDiskFATs(&buffered, max, FCancel, cur, S.Progress);
    }
    if (FCancel) return true;

    // The first sector of each FAT stays outside, so that the free-space pass
    // records it as the start of a FAT table.
    if (FATSize > 1) {
        // A FAT of 1000 sectors at sector 32 adds sectors 33 to 1031.
        if (haveFirst) w.SectorsTree.Add(FirstFAT + 1, FATSize - 1);
        if (haveSecond) w.SectorsTree.Add(SecondFAT + 1, FATSize - 1);
    }

    TRunList root;
    if (FATKind == fkFAT32) {
        TRunList clusters;
        // On FAT32 the root is an ordinary cluster chain; on FAT12 and FAT16 it is the stretch of
        // sectors before cluster 2.
        FolderClusters(w, RootOffsOrCluster, bps << SPCLog2, clusters);
        ChainToSectors(clusters, SecondClusterSector, SPCLog2, limit, root);
    } else if (SecondClusterSector > RootOffsOrCluster && RootOffsOrCluster < limit) {
        root.push_back({RootOffsOrCluster,
                        uint32_t(std::min<uint64_t>(SecondClusterSector, limit) - RootOffsOrCluster)});
    }
    if (FQuickScanOnRunList && !root.empty()) FQuickScanOnRunList(frltFATFolder, 0, root);

    // max grows with every folder queued, so the end moves while the walk runs. pos counts queue
    // entries without the root, which is why the closing call reports max for both.
    int64_t max = 1, pos = 0;
    if (S.Progress) S.Progress(EP_QUICK_SCAN_FAT_FOLDERS, max, pos, {}, FCancel);
    if (!FCancel) {
        max += ScanFATFolder(S, &w, root);
        // ScanFATFolder appends to the queue inside this loop, so it is read by index; iterators
        // would not survive the growth.
        size_t head = 0;
        while (head < w.Queue.size() && !FCancel) {
            const uint32_t first = w.Queue[head++];
            if (!w.ScannedTree.Contains(first)) {
                // The inverse of the sector computation by which the folder was queued.
                const int64_t cluster = (int64_t(first) - w.ZeroCluster) >> SPCLog2;
                TRunList clusters, sectors;
                FolderClusters(w, uint32_t(cluster), bps << SPCLog2, clusters);
                ChainToSectors(clusters, SecondClusterSector, SPCLog2, limit, sectors);
                if (FQuickScanOnRunList && !sectors.empty()) FQuickScanOnRunList(frltFATFolder, 0, sectors);
                max += ScanFATFolder(S, &w, sectors);
                if (FCancel) break;
            }
            ++pos;
            if (S.Progress) S.Progress(EP_QUICK_SCAN_FAT_FOLDERS, max, pos, {}, FCancel);
        }
        // The queue is done with; what it held is not needed any more.
        std::vector<uint32_t>().swap(w.Queue);
        if (!FCancel && S.Progress) S.Progress(EP_QUICK_SCAN_FAT_FOLDERS, max, max, {}, FCancel);
    }
    // The boot sector and the other reserved sectors were not added as such, so they are left to
    // the free-space pass.
    w.SectorsTree.GetRuns(UsedRuns);
    return true;
}

// Classifies the sectors of one folder, marks the chains of its files as used, queues its
// subfolders and answers how many it queued. The state comes as void* because its type is local to
// this source file. Runs is a copy, since it is sorted here.
int64_t TScanResult::ScanFATFolder(TQuickScanState& S, void* WalkState, TRunList Runs) {
    auto& w = *static_cast<TScanFATFoldersTreeData*>(WalkState);
    const uint32_t bps = FBytesPerSector;
    const int64_t d = FDiskSectors;
    const size_t queuedBefore = w.Queue.size();
    SortAndMergeRunList(Runs);
    // Added before any entry is read, so that a file chain running into this very folder stops
    // there.
    w.SectorsTree.Add(Runs);

    TRecognitionContextData context;
    context.DiskStream = &S.DiskStream;
    context.DiskStreamSectorsCnt = FDiskSectors;
    context.FATBeginning = w.FATBeginning;
    context.IgnoreRAWRecovery = true;
    const TRunSectors stream(Runs);
    TRunCursor cursor(Runs);
    const uint64_t total = stream.Total();
    const uint32_t clusterBytes = bps << w.SectorsPerClusterLog2;
    TRunList chain, sectors;
    std::vector<uint8_t> entries(bps);
    for (uint64_t done = 0; done < total && !FCancel;) {
        const uint32_t n = uint32_t(std::min<uint64_t>(BLOCK_READ_LENGTH, total - done));
        stream.Read(S.DiskStream, bps, done, n, S.Buffer.data());
        if (FCancel) break;
        context.pData = S.Buffer.data();
        context.DataSizeInSectors = int32_t(n);
        for (uint32_t i = 0; i < n && !FCancel; ++i) {
            const uint32_t sector = cursor.Sector();
            uint8_t* const b = context.pData;
            bool folder = false;
            if (!w.ScannedTree.Contains(sector)) {
                // Every sector of a live folder's chain is read as entries,
                // whatever its classification says: an odd entry costs only
                // itself. They are kept before the classification may change
                // the buffer.
                folder = true;
                std::memcpy(entries.data(), b, bps);
                // Done for the folder's sectors that were not walked before; for the others the
                // cursor and the buffer still move on below, to keep them in step.
                RecognizeSector(sector, context);
            }
            cursor.Next();
            context.pData += bps;
            --context.DataSizeInSectors;
            if (FCancel || !folder) continue;
            for (uint32_t at = 0; at + 32 <= bps; at += 32) {
                const uint8_t* e = entries.data() + at;
                if (CheckFATFileDescriptor(e, false, false, bps, d) != FAT_ENTRY_VALID) continue;
                // Entries that start with these bytes claim no clusters here, so what they point
                // to stays for the free-space pass.
                if (e[0] == 0x05 || e[0] == 0xE5) continue;
                // The cluster number is split: the high half is at byte 20, the low half at byte
                // 26.
                const uint32_t cluster = (uint32_t(LE16(e + 20)) << 16) | LE16(e + 26);
                if (cluster < 2 || cluster >= w.TotalClusters) continue;
                if (e[11] & 0x10) {
                    const int64_t first = (int64_t(cluster) << w.SectorsPerClusterLog2) + w.ZeroCluster;
                    if (first < 0 || first >= d) continue;
                    // An entry that points to the folder being read passes this test, as
                    // ScannedTree gets the folder only at the end. QuickScanFAT drops it when it
                    // comes up in the queue.
                    if (!w.ScannedTree.Contains(uint32_t(first))) w.Queue.push_back(uint32_t(first));
                    continue;
                }
                const uint32_t size = LE32(e + 28);
                if (size == 0) continue;
                // The Windows 9x swap file holds nothing worth keeping: its
                // clusters are left to the free-space pass.
                if (std::memcmp(e, "WIN386  SWP", 11) == 0) continue;
                // A chain that runs into clusters some file or folder already
                // holds goes no further: on a sound volume no two chains share
                // a cluster, and on a damaged one every cluster is followed
                // once, whatever the sizes and loops claim.
                chain.clear();
                // Follows the chain until the file's size is covered: 10000 bytes in 4096-byte
                // clusters take three, with 10000, 5904 and 1808 bytes left in turn.
                uint32_t c = cluster, left = size;
                for (uint32_t links = 0; links < w.TotalClusters; ++links) {
                    const int64_t at = (int64_t(c) << w.SectorsPerClusterLog2) + w.ZeroCluster;
                    if (at < 0 || at >= d || w.SectorsTree.Contains(uint32_t(at))) break;
                    if (!chain.empty() && uint64_t(chain.back().LCN) + chain.back().Size == c)
                        ++chain.back().Size;
                    else
                        chain.push_back({c, 1});
                    // Marked at once, so that a chain looping back on itself meets its own cluster
                    // in the test above and ends.
                    w.SectorsTree.Add(uint32_t(at), 1u << w.SectorsPerClusterLog2);
                    if (left <= clusterBytes) break;
                    left -= clusterBytes;
                    uint32_t next = 0;
                    if (!w.VFAT->GetNextDiskFATCluster(c, next) || next < 2 || next >= w.TotalClusters) break;
                    c = next;
                }
                // Empty when the very first cluster is already held or lies off the disk; there is
                // nothing to report then.
                if (chain.empty()) continue;
                ChainToSectors(chain, w.SecondCluster, w.SectorsPerClusterLog2, uint64_t(d), sectors);
                if (FQuickScanOnRunList) FQuickScanOnRunList(frltFATFile, 0, sectors);
            }
        }
        done += n;
    }
    // Marked only after the last block: were it done earlier, the test for walked sectors above
    // would skip this folder's own sectors.
    w.ScannedTree.Add(Runs);
    return int64_t(w.Queue.size() - queuedBefore);
}
