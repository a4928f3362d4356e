// The scan result: everything one scan of a drive item found, in 19 result
// roots, with the scan's counters and the item it scanned. The whole-disk pass
// reads the item in blocks behind a look-ahead and classifies every sector.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/QnBaseClasses.h"
#include "engine/base/QnEngineAdapters.h"
#include "engine/base/QnEngineProgress.h"
#include "engine/drives/QnDrivesInterface.h"
#include "engine/scan/QnScanResultRaw.h"
#include "engine/scan/QnScanResultReport.h"

class TScanResult;
class TNTFSFileReader;

// Blocks of the whole-disk pass: read BLOCK_READ_LENGTH sectors behind
// SCAN_LOOK_AHEAD sectors that are already in memory.
constexpr uint32_t BLOCK_READ_LENGTH = 256;
constexpr uint32_t SCAN_LOOK_AHEAD = 128;
constexpr int32_t BAD_SECTOR_READ_REPEAT = 1;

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
};

// A file system's part in the scan. The whole-disk pass asks the adapters,
// in order, for every sector the classification left to them.
class TCustomScanAdapter {
public:
    explicit TCustomScanAdapter(TScanResult& Owner) : FOwner(Owner) {}
    virtual ~TCustomScanAdapter() = default;
    virtual std::string GetCounterName(int32_t /*Index*/) const { return {}; }
    virtual int32_t GetCountersCount() const { return 0; }
    virtual int32_t GetCounterValue(int32_t /*Index*/) const { return 0; }
    virtual std::string GetCounterXMLTag(int32_t /*Index*/) const { return {}; }
    // Adds the adapter's own result roots to the owner, after the 19 roots.
    virtual void CreateScanResultSubnodes() {}
    // True when the adapter took the sector.
    virtual bool RecognizeSector(uint32_t Sector, uint32_t BytesPerSector, TRecognitionContextData& Context) = 0;

protected:
    TScanResult& FOwner;
};

// An adapter for a scan is made through its TScanAdapterClass
// (engine/base/QnEngineAdapters.h), the class reference the file-system
// adapter registry hands out.

// How an adapter describes the volume it quick-scanned.
class TSL_AdapterQuickScanInfo : public TStaticLeaf {
    QN_STATIC_CLASS(TSL_AdapterQuickScanInfo, TStaticLeaf, CLSCD_AdapterQuickScanInfo, 0,
                    "Adapter quick scan info")
    virtual uint32_t GetZeroLCN() const { return 0; }
    virtual uint32_t GetSectorsPerCluster() const { return 1; }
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
    // Classifies one sector; true when a file-system structure took it and
    // the adapters need not see it.
    bool RecognizeSector(uint32_t Sector, TRecognitionContextData& Context);

    void InitFSAdapters(const TScanAdapterClasses& ScanAdapterClasses);
    void FreeFSAdapters();
    void UpdatePointers();
    // Frees the roots that found nothing and the raw-file types without
    // findings, then finds the roots again.
    void CleanupNodesAfterScan();

    // On by default: the next block is read on a second thread while the
    // current one is classified. The order, look-ahead and results do not change.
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
    void ReadBlock(TStream64& Stream, uint32_t Sector, uint32_t Count, uint8_t* To);

    bool FCancel = false;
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
};

// The standard registry form in braces: {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.
std::string ScanIdToString(const TGUID& Id);
