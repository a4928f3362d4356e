// The partition search: the options, the copy of the scanned item's
// identity, the pipeline that turns a scan result into candidate partitions,
// and the recomputation of the selected candidates' parameters.
#pragma once

#include <cstdint>
#include <string>

#include "engine/base/QnBaseClasses.h"
#include "engine/base/QnEngineAdapters.h"
#include "engine/base/QnEngineProgress.h"
#include "engine/drives/QnDrivesInterface.h"
#include "engine/partitions/QnPartitionCandidates.h"
#include "engine/partitions/QnPartitionsSizing.h"
#include "engine/partitions/QnPartitionsTypes.h"
#include "engine/scan/QnScanResultReport.h"

class TScanResult;
class TSR_FATTables;

// Registers the persistent classes of the partition search. Idempotent.
void RegisterPartitionsClasses();

class TPartitions : public TStaticRoot {
    QN_STATIC_CLASS(TPartitions, TStaticRoot, CLSCD_Partitions, 2, "Partitions")
    void Create(TStaticTree* AOwner) override;
    void Clear() override;
    void SaveToStream(TStream& Stream) override;
    void LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) override;
    void OnAfterLoad() override;
    void UpdatePointers();

    // Replaces the whole content with the candidates found in ScanResult
    // (nullptr: only the options are stored). The nets are weight-file
    // streams handed on to the ranking; either may be nullptr.
    void SearchPartitions(TScanResult* ScanResult, bool ExtensiveSearch, bool UseBootRecords,
                          bool CalcEstimatedFATPlaces, bool UseNTFilesForVolumeSizeDetection,
                          bool UsePartTabsForVolumeSizeDetection, bool ForceRAWRecovery,
                          bool NeedToCheckDateOfFileDescriptors, bool NeedToCheckTimeOfFileDescriptors,
                          bool DefaultUseFAT1, bool DefaultUseFAT2, bool DefaultUseMFT,
                          bool DefaultUseMFTAsFilesFilter, TStream* LogicalNet, TStream* PhysicalNet,
                          const TEngineProgress& OnProgress);
    // Recomputes the parameters of the selected candidates, highest data
    // start first, each below the ones done before it.
    void CalcPrtParams();
    // Recomputes and locks the parameters of every candidate, FAT copies
    // shared by the candidates of layer 1 and of layer 2 taken into account;
    // leaves no candidate selected.
    void RecalcLayersParams();

    // ---- volume sizes under the current options ----
    TVolumeSizingOptions SizingOptions() const;
    int64_t InitVolumeSizeNTFS(TNTFSPossiblePartition& Candidate, TSR_Nodes* SystemFiles, int64_t Limit) const {
        return ::InitVolumeSizeNTFS(Candidate, SystemFiles, Limit, SizingOptions());
    }
    int64_t InitVolumeSizeFATandFATTables(TFATPossiblePartition& Candidate, uint32_t DiskSectors,
                                          TSR_Nodes* FATTables, bool RecalcFATs, int64_t Limit) const {
        return ::InitVolumeSizeFATandFATTables(Candidate, DiskSectors, FATTables, RecalcFATs, Limit, SizingOptions());
    }

    // ---- options ----
    bool GetUseBootRecords() const { return FUseBootRecords; }
    bool GetCalcEstimatedFATPlaces() const { return FCalcEstimatedFATPlaces; }
    bool GetUseNTFilesForVolumeSizeDetection() const { return FUseNTFilesForVolumeSizeDetection; }
    bool GetUsePartTabsForVolumeSizeDetection() const { return FUsePartTabsForVolumeSizeDetection; }
    bool GetNeedToCheckDateOfFileDescriptors() const { return FNeedToCheckDateOfFileDescriptors; }
    bool GetNeedToCheckTimeOfFileDescriptors() const { return FNeedToCheckTimeOfFileDescriptors; }
    bool GetDefaultUseFAT1() const { return FDefaultUseFAT1; }
    bool GetDefaultUseFAT2() const { return FDefaultUseFAT2; }
    bool GetDefaultUseMFT() const { return FDefaultUseMFT; }
    bool GetDefaultUseMFTAsFilesFilter() const { return FDefaultUseMFTAsFilesFilter; }
    // The four sizing options recompute the selected candidates when they change.
    void SetUseBootRecords(bool Value);
    void SetCalcEstimatedFATPlaces(bool Value);
    void SetUseNTFilesForVolumeSizeDetection(bool Value);
    void SetUsePartTabsForVolumeSizeDetection(bool Value);
    void SetNeedToCheckDateOfFileDescriptors(bool Value) { FNeedToCheckDateOfFileDescriptors = Value; }
    void SetNeedToCheckTimeOfFileDescriptors(bool Value) { FNeedToCheckTimeOfFileDescriptors = Value; }
    // The four default-use options are handed to every candidate of their kind.
    void SetDefaultUseFAT1(bool Value);
    void SetDefaultUseFAT2(bool Value);
    void SetDefaultUseMFT(bool Value);
    void SetDefaultUseMFTAsFilesFilter(bool Value);

    // ---- what the search copied and built ----
    bool ExtensiveSearch() const { return FExtensiveSearch; }
    bool ForceRAWRecovery() const { return FForceRAWRecovery; }
    bool VolumeScan() const { return FVolumeScan; }
    bool DoneQuickScan() const { return FDoneQuickScan; }
    uint32_t DiskSectors() const { return FDiskSectors; }
    uint32_t BytesPerSector() const { return FBytesPerSector; }
    uint32_t LastSector() const { return FLastSector; }
    uint8_t MediaByte() const { return FMediaByte; }
    const TItemID& DiskId() const { return FDiskId; }
    const std::string& DiskFriendlyName() const { return FDiskFriendlyName; }
    const TGUID& ScanResultId() const { return FScanResultId; }
    const TGUID& PartitionsId() const { return FPartitionsId; }
    const TQSFileSystemInfo& QuickScanInfo() const { return FQuickScanInfo; }
    TSL_LayerCriterions* Criterions() const { return FCriterions; }
    TSR_FATTables* FATTables() const { return FFATTables; }
    TSR_PartitionsList* PartitionsList() const { return FPartitionsList; }
    bool& CancelFlag() { return FCancel; }

protected:
    // ---- stages of the search, in their order ----
    // The partitions-adapter classes of the registered file-system adapters.
    virtual void GetAdapterClasses(TPartitionsAdapterClasses& Classes);

    virtual void GetFromFATFolders(TScanResult& ScanResult, TFATPossiblePartitions& Result);
    virtual void GetFromFATBootRecords(TScanResult& ScanResult, TFATPossiblePartitions& Result);
    virtual void FATGetFromFiles(TScanResult& ScanResult, TFATPossiblePartitions& Result);
    virtual void MergeFATPartitions(TFATPossiblePartitions& FromFolders, TFATPossiblePartitions& FromBoot,
                                    TFATPossiblePartitions& FromFiles, TScanResult& ScanResult,
                                    TFATPossiblePartitions& Result);

    virtual void GetFromNTFSBootRecords(TScanResult& ScanResult, TNTFSPossiblePartitions& Result);
    virtual void GetFromMFT(TScanResult& ScanResult, TNTFSPossiblePartitions& Result);
    virtual void GetFromFoldersIndexes(TScanResult& ScanResult, TNTFSPossiblePartitions& Result);
    virtual void GetFromLogFile(TScanResult& ScanResult, TNTFSPossiblePartitions& Result);
    virtual void GetFromFiles(TScanResult& ScanResult, TNTFSPossiblePartitions& Result);
    virtual void MergeNTFSPartitions(TNTFSPossiblePartitions& FromBoot, TNTFSPossiblePartitions& FromMFT,
                                     TNTFSPossiblePartitions& FromIndexes, TNTFSPossiblePartitions& FromLogFile,
                                     TNTFSPossiblePartitions& FromFiles, bool SlowStagesRan,
                                     TScanResult& ScanResult, TNTFSPossiblePartitions& Result);

    virtual void PredefinedCases(TFATPossiblePartitions& FATMerged, TScanResult& ScanResult);
    virtual void SearchGoodCombinationsAndInitializeSubitems(TNTFSPossiblePartitions& NTFSList,
                                                             TFATPossiblePartitions& FATList,
                                                             const TEngineProgress& OnProgress,
                                                             TStream* LogicalNet, TStream* PhysicalNet,
                                                             TScanResult* ScanResult,
                                                             TPartitionsAdapters& Adapters);
    // The one candidate a quick scan of a live volume implies.
    virtual void InitializePartitionsFromQuickScan(TScanResult& ScanResult, TPartitionsAdapters& Adapters);

    // The progress callback of the running search.
    TEngineProgress FOnProgress;

private:
    void SetSizingOption(bool& Field, bool Value);
    void CopyScanIdentity(TScanResult& ScanResult);
    void RunReconstruction(TScanResult& ScanResult, TPartitionsAdapters& Adapters, TFATPossiblePartitions& FATMerged,
                           TNTFSPossiblePartitions& NTFSMerged);
    void MakeRAWCandidate(TScanResult& ScanResult, TNTFSPossiblePartitions& NTFSMerged);

    bool FExtensiveSearch = false;
    bool FUseBootRecords = true;
    bool FCalcEstimatedFATPlaces = false;
    bool FUseNTFilesForVolumeSizeDetection = true;
    bool FUsePartTabsForVolumeSizeDetection = true;
    bool FNeedToCheckDateOfFileDescriptors = true;
    bool FNeedToCheckTimeOfFileDescriptors = true;
    bool FForceRAWRecovery = false;
    bool FDefaultUseFAT1 = false, FDefaultUseFAT2 = false;
    bool FDefaultUseMFT = false, FDefaultUseMFTAsFilesFilter = false;
    bool FCancel = false;
    bool FVolumeScan = false;
    bool FDoneQuickScan = false;
    uint32_t FDiskSectors = 0;
    uint32_t FBytesPerSector = 0;
    uint32_t FLastSector = 0;
    uint8_t FMediaByte = 0;
    TItemID FDiskId;
    std::string FDiskFriendlyName;
    TGUID FScanResultId;
    TGUID FPartitionsId;
    TQSFileSystemInfo FQuickScanInfo;
    TSL_LayerCriterions* FCriterions = nullptr;
    TSR_FATTables* FFATTables = nullptr;
    TSR_PartitionsList* FPartitionsList = nullptr;
    bool FCalculatingPartParams = false;
};
