// The scan result: everything one scan of a drive item found, in 19 result
// roots, with the scan's counters and the item it scanned. The whole-disk pass
// reads the item in blocks behind a look-ahead and classifies every sector.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/base/QnBaseClasses.h"
#include "engine/base/QnEngineAdapters.h"
#include "engine/base/QnEngineProgress.h"
#include "engine/drives/QnDrivesInterface.h"
#include "engine/ntfs/QnNTfsRunList.h"
#include "engine/scan/QnScanResultRaw.h"
#include "engine/scan/QnScanResultReport.h"

class TScanResult;
class TNTFSFileReader;

// Blocks of the whole-disk pass: read BLOCK_READ_LENGTH sectors behind
// SCAN_LOOK_AHEAD sectors that are already in memory.
constexpr uint32_t BLOCK_READ_LENGTH = 256;
constexpr uint32_t SCAN_LOOK_AHEAD = 128;
constexpr int32_t BAD_SECTOR_READ_REPEAT = 1;
// The largest sector the scans read: their buffers are a few hundred
// sectors, 40 MiB at this size.
constexpr uint32_t MAX_SCAN_SECTOR_SIZE = 65536;

// Raises Exception with a clear message for an item the scans cannot read
// as it is: sectors of more than MAX_SCAN_SECTOR_SIZE bytes, or 2^32
// sectors or more, whose numbers the scan result keeps in 32 bits.
void CheckScannableItem(int64_t Sectors, int64_t BytesPerSector);

enum TScanCounter : uint8_t {
    scPartitionTables = 0,
    scFATBootRecords,
    scFATFolders,
    scFATFolderParts,
    scFATFiles,
    scFATDeletedFiles,
    scNTFSFileRecords,
    scNTFSBootRecords,
    scNTFSFiles,
    scNTFSDeletedFiles,
    scFileSignatures
};
constexpr int32_t SCAN_COUNTERS = 11;

using TOnNTFSFileRecord = void (*)(void* Context, TNTFSFileReader& Reader);

// Whether the sector being classified is all zeros, as far as known.
enum TSectorZeros : uint8_t { szUnknown = 0, szZero, szNonZero };

// What the classification of one sector is given.
struct TRecognitionContextData {
    uint8_t* pData = nullptr;        // the sector inside the read buffer
    int32_t DataSizeInSectors = 0;   // sectors in memory from pData on, this one included
    TStream64* DiskStream = nullptr;
    int64_t DiskStreamSectorsCnt = 0;
    uint32_t DiskStreamSector = 0;   // set before the adapters are asked
    uint32_t FATBeginning = 0;       // media byte, FF, FF as a little-endian value
    bool IgnoreRAWRecovery = false;
    void* Context = nullptr;
    TOnNTFSFileRecord OnNTFSFileRecord = nullptr;
    // Set by the whole-disk pass for each 512-byte sector just before it is
    // classified, so that the checks that ask (most sectors of a disk are
    // zeros) do not test its bytes again; szUnknown: test them. Fix-ups
    // applied in place reach a sector before it is told, or when it starts
    // the record (and so is no sector of zeros).
    TSectorZeros Zeros = szUnknown;
};

// What a quick scan tells the caller.
enum TQuickScanDriveResult : uint8_t { qsdrOk = 0, qsdrDriveNotFound = 1, qsdrNeedFullScan = 2 };

// The kind of a run list a quick scan reports.
enum TFileRunListType : uint8_t {
    frltNTFSFile = 0,
    frltNTFSDeletedFile = 1,
    frltFATFile = 2,
    frltFATFolder = 3,
    frltAdapterFile = 4,
    frltAdapterDelFile = 5,
    frltAdapterFolder = 6
};

// Called by a quick scan for each file or folder of a live file system it
// meets: (Kind, a value the scan always passes as 0, RunList in sectors).
using TOnGotRunListEvent = std::function<void(TFileRunListType Kind, uint32_t Reserved, const TRunList& RunList)>;

// A file system's part in the scan. Both passes ask the adapters, in order,
// for every sector the built-in classification left to them; the quick scan
// also asks them whether the item holds a live file system of theirs and
// lets the first that says so walk it.
class TCustomScanAdapter {
public:
    explicit TCustomScanAdapter(TScanResult& Owner) : FOwner(Owner) {}
    virtual ~TCustomScanAdapter() = default;
    TCustomScanAdapter(const TCustomScanAdapter&) = delete;
    TCustomScanAdapter& operator=(const TCustomScanAdapter&) = delete;

    // Counters of the report: caption, number, value and element name.
    virtual std::string GetCounterName(int32_t /*Index*/) const { return {}; }
    virtual int32_t GetCountersCount() const { return 0; }
    virtual int32_t GetCounterValue(int32_t /*Index*/) const { return 0; }
    virtual std::string GetCounterXMLTag(int32_t /*Index*/) const { return {}; }
    // The identity of the file system: the id of its file-system adapter.
    virtual uint32_t AdapterId() const = 0;
    // Adds the adapter's own result roots to the owner, after the 19 roots.
    virtual void CreateScanResultSubnodes() {}
    // True when the adapter took the sector (the remaining adapters are not asked).
    virtual bool RecognizeSector(uint32_t Sector, uint32_t BytesPerSector, TRecognitionContextData& Context) = 0;
    // True when the item (Sectors long) holds a live file system of this
    // adapter. Reserved is passed as 0; the scan ignores the two texts.
    virtual bool IsYourPartition(TStream64& /*DiskStream*/, uint32_t /*BytesPerSector*/, int64_t /*Sectors*/,
                                 uint32_t /*Reserved*/, std::string& /*Text1*/, std::string& /*Text2*/) {
        return false;
    }
    // The quick scan of the adapter's live file system: Buffer holds
    // BufferSize bytes (256 sectors) the adapter may use, Cancel is the
    // scan's cancel flag. Fills UsedRuns with the sectors live files and
    // metadata occupy, sorted and merged (TSpaceCollector does that), and
    // answers whether the walk succeeded.
    virtual bool FileSystemScan(TStream64& /*DiskStream*/, uint32_t /*BytesPerSector*/, int64_t /*Sectors*/,
                                uint8_t* /*Buffer*/, uint32_t /*BufferSize*/, const TEngineProgress& /*Progress*/,
                                const TOnGotRunListEvent& /*OnRunList*/, bool* /*Cancel*/, TRunList& UsedRuns) {
        UsedRuns.clear();
        return false;
    }

    // The owner's raw-file types registered for the extension of FileName
    // (without its dot); false when there is none.
    bool FindRawFileTypes(const WideString& FileName, TFileTypeCheckers& Types) const;

    int32_t CountersCount() const { return GetCountersCount(); }
    int32_t CounterValue(int32_t Index) const { return GetCounterValue(Index); }
    std::string CounterXMLTag(int32_t Index) const { return GetCounterXMLTag(Index); }
    std::string CounterName(int32_t Index) const { return GetCounterName(Index); }

protected:
    TScanResult& FOwner;
};

// How an adapter describes the volume it quick-scanned.
class TSL_AdapterQuickScanInfo : public TStaticLeaf {
    QN_STATIC_CLASS(TSL_AdapterQuickScanInfo, TStaticLeaf, CLSCD_AdapterQuickScanInfo, 0,
                    "Adapter quick scan info")
    virtual uint32_t GetZeroLCN() const { return 0; }
    virtual uint32_t GetSectorsPerCluster() const { return 1; }
    uint32_t ZeroLCN() const { return GetZeroLCN(); }
    uint32_t SectorsPerCluster() const { return GetSectorsPerCluster(); }
};

class TScanResult : public TStaticRoot {
    QN_STATIC_CLASS(TScanResult, TStaticRoot, CLSCD_ScanResult, 3, "Scan Result")
    TScanResult();
    ~TScanResult() override;

    void Create(TStaticTree* AOwner) override;
    void Clear() override;
    void SaveToStream(TStream& Stream) override;
    void LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) override;
    void OnAfterLoad() override;
    void WriteReport(TStaticReport& Report) override;

    // Scans the whole item ItemID of Drives; false when the item is not there
    // (nothing changes then).
    bool ScanDrive(TDrives& Drives, const TItemID& ItemID, bool NeedToCheckDate, bool NeedToCheckTime,
                   const TEngineProgress& Progress, bool& Cancelled, const TRawFilesCheckersArray* RawFileTypes,
                   const TScanAdapterClasses& ScanAdapterClasses);
    // The pass over sectors FirstSector up to LastSector (at most the item's
    // end). RawFileTypes nullptr: every registered checker.
    void Scan(uint32_t DiskSectors, uint32_t BytesPerSector, const TItemID& DiskId,
              const std::string& DiskFriendlyName, uint8_t MediaByte, bool VolumeScan, TStream64& DiskStream,
              bool NeedToCheckDate, bool NeedToCheckTime, const TEngineProgress& Progress,
              const TRawFilesCheckersArray* RawFileTypes, const TScanAdapterClasses& ScanAdapterClasses,
              uint32_t FirstSector, uint32_t LastSector);
    // The quick scan of item ItemID: qsdrDriveNotFound when the item is not
    // there (nothing changes then), qsdrNeedFullScan when no live file
    // system was recognised or its walk failed, else qsdrOk (also when it
    // was cancelled after the walk began). RecoveryModeSelection is the
    // recovery mode the user chose: 1 (Standard) leaves the free space
    // unclassified.
    TQuickScanDriveResult QuickScanDrive(TDrives& Drives, const TItemID& ItemID, bool NeedToCheckDate,
                                         bool NeedToCheckTime, const TEngineProgress& Progress,
                                         const TOnGotRunListEvent& OnRunList, bool& Cancelled,
                                         const TRawFilesCheckersArray* RawFileTypes,
                                         const TScanAdapterClasses& ScanAdapterClasses,
                                         int32_t RecoveryModeSelection = 0);
    // Recognises the live file system in the item's first sector, walks its
    // metadata, then classifies the sectors no live file holds. False when no
    // file system was recognised or its walk failed.
    bool QuickScan(uint32_t DiskSectors, uint32_t BytesPerSector, const TItemID& DiskId,
                   const std::string& DiskFriendlyName, uint8_t MediaByte, TStream64& DiskStream,
                   bool NeedToCheckDate, bool NeedToCheckTime, const TEngineProgress& Progress,
                   const TOnGotRunListEvent& OnRunList, const TRawFilesCheckersArray* RawFileTypes,
                   const TScanAdapterClasses& ScanAdapterClasses, int32_t RecoveryModeSelection = 0);
    // Classifies one sector; true when a file-system structure took it and
    // the adapters need not see it.
    bool RecognizeSector(uint32_t Sector, TRecognitionContextData& Context);

    void InitFSAdapters(const TScanAdapterClasses& ScanAdapterClasses);
    // Counter Index of the first adapter of the running scan whose id is Id;
    // 0 when there is none (also outside a scan).
    int32_t GetCounterAdapter(uint32_t Id, int32_t Index) const;
    int32_t CounterAdapter(uint32_t Id, int32_t Index) const { return GetCounterAdapter(Id, Index); }
    void FreeFSAdapters();
    void UpdatePointers();
    // Frees the roots that found nothing and the raw-file types without
    // findings, then finds the roots again.
    void CleanupNodesAfterScan();

    // On by default: the blocks after the current one are read on a second
    // thread while it is classified (not for sectors under 512 bytes). The
    // order, look-ahead and results do not change.
    bool ReadAhead = true;

    // ---- roots, in their order ----
    TSR_PartitionTables* PartitionTables() const { return FPartitionTables; }
    TSR_FAT12BootRecords* FAT12BootRecords() const { return FFAT12BootRecords; }
    TSR_FAT16BootRecords* FAT16BootRecords() const { return FFAT16BootRecords; }
    TSR_FAT32BootRecords* FAT32BootRecords() const { return FFAT32BootRecords; }
    TSR_FSInfo* FSInfo() const { return FFSInfo; }
    TSR_FATTables* FATTables() const { return FFATTables; }
    TSR_FATFolders* FATFolders() const { return FFATFolders; }
    TSR_FATFoldersMeat* FATFoldersMeat() const { return FFATFoldersMeat; }
    TSR_NTFSBootRecords* NTFSBootRecords() const { return FNTFSBootRecords; }
    TSR_NTFSFiles* NTFSFiles() const { return FNTFSFiles; }
    TSR_NTFSFolders* NTFSFolders() const { return FNTFSFolders; }
    TSR_NTFSSysFiles* NTFSSysFiles() const { return FNTFSSysFiles; }
    TSR_NTFSExtendedRecords* NTFSExtendedRecords() const { return FNTFSExtendedRecords; }
    TSR_AttrDefParts* AttrDefParts() const { return FAttrDefParts; }
    TSR_UpCaseTables* UpCaseTables() const { return FUpCaseTables; }
    TSR_RCRDRecords* RCRDRecords() const { return FRCRDRecords; }
    TSR_RSTRRecords* RSTRRecords() const { return FRSTRRecords; }
    TSR_INDXRecords* INDXRecords() const { return FINDXRecords; }
    TSR_RawFiles* RawFiles() const { return FRawFiles; }

    uint32_t DiskSectors() const { return FDiskSectors; }
    uint32_t BytesPerSector() const { return FBytesPerSector; }
    uint32_t LastSector() const { return FLastSector; }
    uint8_t MediaByte() const { return FMediaByte; }
    bool VolumeScan() const { return FVolumeScan; }
    const TItemID& DiskId() const { return FDiskId; }
    const std::string& DiskFriendlyName() const { return FDiskFriendlyName; }
    const TGUID& ScanId() const { return FScanId; }
    bool NeedToCheckDateOfFileDescriptors() const { return FNeedToCheckDateOfFileDescriptors; }
    bool NeedToCheckTimeOfFileDescriptors() const { return FNeedToCheckTimeOfFileDescriptors; }
    bool WholeDiskScanned() const { return FWholeDiskScanned; }
    bool DoneQuickScan() const { return FDoneQuickScan; }
    const TQSFileSystemInfo& QuickScanInfo() const { return FQuickScanInfo; }

    int32_t Counter(TScanCounter C) const { return FCounters[C]; }
    int32_t CounterPartitionTables() const { return FCounters[scPartitionTables]; }
    int32_t CounterFATBootRecords() const { return FCounters[scFATBootRecords]; }
    int32_t CounterFATFolders() const { return FCounters[scFATFolders]; }
    int32_t CounterFATFolderParts() const { return FCounters[scFATFolderParts]; }
    int32_t CounterFATFiles() const { return FCounters[scFATFiles]; }
    int32_t CounterFATDelFiles() const { return FCounters[scFATDeletedFiles]; }
    int32_t CounterNTFSFileRecords() const { return FCounters[scNTFSFileRecords]; }
    int32_t CounterNTFSBootRecords() const { return FCounters[scNTFSBootRecords]; }
    int32_t CounterNTFSFiles() const { return FCounters[scNTFSFiles]; }
    int32_t CounterNTFSDelFiles() const { return FCounters[scNTFSDeletedFiles]; }
    int32_t CounterFileSignatures() const { return FCounters[scFileSignatures]; }

    // For tests and the quick scan: the fields a pass sets up before it
    // classifies (sector count and size, date/time checks).
    void SetClassificationFields(uint32_t DiskSectors, uint32_t BytesPerSector, bool NeedToCheckDate,
                                 bool NeedToCheckTime);
    bool& CancelFlag() { return FCancel; }
    // Creates the 19 roots in their order; RawFileTypes as in Scan.
    void CreateRoots(const TRawFilesCheckersArray* RawFileTypes);

private:
    struct TQuickScanState;
    void ReadBlock(TStream64& Stream, uint32_t Sector, uint32_t Count, uint8_t* To);
    bool QuickScanNTFS(TQuickScanState& S, uint64_t MFTCluster, uint64_t MFTMirrCluster, uint64_t TotalSectors,
                       TRunList& UsedRuns);
    bool QuickScanFAT(TQuickScanState& S, uint8_t FATKind, uint32_t SecondClusterSector, uint32_t RootOffsOrCluster,
                      uint32_t FATSize, uint32_t SecondFAT, uint32_t FirstFAT, uint32_t ClusterSectors,
                      uint32_t SPCLog2, TRunList& UsedRuns);
    // Walks one folder (runs in sectors) of the FAT walk whose state is
    // WalkState; answers how many folders it queued.
    int64_t ScanFATFolder(TQuickScanState& S, void* WalkState, TRunList Runs);
    void QuickScanFreeSpace(TQuickScanState& S, const TRunList& FreeRuns, int32_t RecoveryModeSelection);
    void QuickScan_OnNTFSFile(TNTFSFileReader& Reader);

    bool FCancel = false;
    // Sectors of the extension records of metadata files read in this pass.
    TNTFSExtensionsRead FExtensionsRead;
    TSR_PartitionTables* FPartitionTables = nullptr;
    TSR_FAT12BootRecords* FFAT12BootRecords = nullptr;
    TSR_FAT16BootRecords* FFAT16BootRecords = nullptr;
    TSR_FAT32BootRecords* FFAT32BootRecords = nullptr;
    TSR_FSInfo* FFSInfo = nullptr;
    TSR_FATTables* FFATTables = nullptr;
    TSR_FATFolders* FFATFolders = nullptr;
    TSR_FATFoldersMeat* FFATFoldersMeat = nullptr;
    TSR_NTFSBootRecords* FNTFSBootRecords = nullptr;
    TSR_NTFSFiles* FNTFSFiles = nullptr;
    TSR_NTFSFolders* FNTFSFolders = nullptr;
    TSR_NTFSSysFiles* FNTFSSysFiles = nullptr;
    TSR_NTFSExtendedRecords* FNTFSExtendedRecords = nullptr;
    TSR_AttrDefParts* FAttrDefParts = nullptr;
    TSR_UpCaseTables* FUpCaseTables = nullptr;
    TSR_RCRDRecords* FRCRDRecords = nullptr;
    TSR_RSTRRecords* FRSTRRecords = nullptr;
    TSR_INDXRecords* FINDXRecords = nullptr;
    TSR_RawFiles* FRawFiles = nullptr;

    uint32_t FDiskSectors = 0;
    uint32_t FBytesPerSector = 0;
    uint32_t FLastSector = 0;
    TItemID FDiskId;
    uint8_t FMediaByte = 0;
    TGUID FScanId;
    std::string FDiskFriendlyName;
    std::array<int32_t, SCAN_COUNTERS> FCounters{};
    bool FNeedToCheckDateOfFileDescriptors = true;
    bool FNeedToCheckTimeOfFileDescriptors = true;
    bool FVolumeScan = false;
    bool FWholeDiskScanned = false;
    bool FDoneQuickScan = false;
    TQSFileSystemInfo FQuickScanInfo;
    uint32_t FQuickScanNTFS_ZC = 0;
    uint32_t FQuickScanNTFS_SPCLog2 = 0;
    std::vector<std::unique_ptr<TCustomScanAdapter>> FFSAdapters;
    // Set only while a quick scan runs.
    TOnGotRunListEvent FQuickScanOnRunList;
    TQuickScanState* FQuickScanState = nullptr;
};

// A new random (version 4) scan id.
TGUID NewScanId();

// The standard registry form in braces: {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.
std::string ScanIdToString(const TGUID& Id);
