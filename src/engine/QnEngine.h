// The engine root: the top of the persistent tree of one recovery session.
// It owns the drive tree, the scan result, the partition candidates and the
// recovered-file trees, holds the options that steer scanning, partition
// search and file extraction, and offers the steps the session worker runs
// one after another on its thread.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/QnFilesProcessingRoot.h"
#include "engine/base/QnBaseClasses.h"
#include "engine/base/QnEngineAdapters.h"
#include "engine/base/QnEngineProgress.h"
#include "engine/drives/QnDrivesInterface.h"
#include "engine/partitions/QnPartitions.h"
#include "engine/scan/QnScanResult.h"

constexpr bool DEFAULT_CHECK_FD_DATE = true;
constexpr bool DEFAULT_CHECK_FD_TIME = true;
constexpr bool DEFAULT_EXTENSIVE_SEARCH = false;
constexpr bool DEFAULT_USE_BOOT_RECORDS = true;
constexpr bool DEFAULT_CALC_ESTIM_FATS = false;
constexpr bool DEFAULT_USE_NTFILES = true;
constexpr bool DEFAULT_USE_PART_TABS = false;
constexpr bool DEFAULT_FORCE_RAW = false;
constexpr bool DEFAULT_FAT_READ_WHOLE_CLUSTER = true;
constexpr bool DEFAULT_FAT_SPECIAL_XP_DEL_FILES_CASE = false;
constexpr int64_t DEFAULT_MAX_RAW_FILE_SIZE = 50000000;
constexpr bool DEFAULT_DEFAULT_USE_FAT1 = true;
constexpr bool DEFAULT_DEFAULT_USE_FAT2 = true;
constexpr bool DEFAULT_DEFAULT_USE_MFT = true;
constexpr bool DEFAULT_DEFAULT_USE_MFT_AS_FILTER = true;

// Registers the engine root and the files root. Idempotent.
void RegisterEngineRootClasses();

class TEngine : public TStaticRoot {
    QN_STATIC_CLASS(TEngine, TStaticRoot, CLSCD_Engine, 1, "Engine")
    TEngine() = default;

    void Create(TStaticTree* AOwner) override;
    // Frees all children, then creates an empty drive tree, scan result,
    // partition list and files root, in that order, and sets every option to
    // its default.
    void Clear() override;
    void SaveToStream(TStream& Stream) override;
    // The four parts are freed; the reader attaches the stored ones after
    // this, and OnAfterLoad binds them.
    void LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) override;
    void OnAfterLoad() override;
    void WriteReport(TStaticReport& Report) override;

    // ---- the steps ----
    void EnumerateDrives(const TOnOpenDiskImageError& OnOpenDiskImageError);
    // Searches the whole item for lost volumes; false when the item is not
    // there or empty. Raises for an item of 2^32 sectors or more, whose
    // sectors the search cannot number.
    bool LostVolumesSearch(const TItemID& ItemID, const TEngineProgress& OnProgress);
    // RawFilesCheckers nullptr: every registered recogniser.
    TQuickScanDriveResult QuickScanDrive(const TItemID& ItemID, bool& Cancelled, const TEngineProgress& OnProgress,
                                         const TOnGotRunListEvent& OnGotRunList,
                                         const TRawFilesCheckersArray* RawFilesCheckers,
                                         const TFSAdaptersList& Adapters);
    bool ScanDrive(const TItemID& ItemID, bool& Cancelled, const TEngineProgress& OnProgress,
                   const TRawFilesCheckersArray* RawFilesCheckers, const TFSAdaptersList& Adapters);
    // The nets are the weight-file streams of the physical and the logical
    // level (either may be nullptr); the caller keeps them.
    void SearchPartitions(TStream* PhysicalNet, TStream* LogicalNet, const TEngineProgress& OnProgress);
    bool ProcessPartitions(bool& Cancelled, const TEngineProgress& OnProgress);
    // Takes the current files root out of the tree, puts a new empty one in
    // its place and answers the old one, which the caller now owns.
    std::unique_ptr<TFiles> RecreateFiles();

    // ---- the parts (nullptr when a loaded stream lacked one) ----
    TDrives* GetDrives() const { return FDrives; }
    TScanResult* GetScanResult() const { return FScanResult; }
    TPartitions* GetPartitions() const { return FPartitions; }
    TFiles* GetFiles() const { return FFiles; }

    const TOnReadSectorError& GetOnDiskSectorReadError() const { return FOnDiskSectorReadError; }
    // Also hands the handler to the drive tree, when there is one.
    void SetOnDiskSectorReadError(TOnReadSectorError Value);

    // ---- options ----
#define QN_ENGINE_OPTION(Type_, Name_)                     \
    Type_ Get##Name_() const { return F##Name_; }          \
    void Set##Name_(Type_ Value) { F##Name_ = Value; }
    QN_ENGINE_OPTION(bool, CheckDateOfFileDescriptors)
    QN_ENGINE_OPTION(bool, CheckTimeOfFileDescriptors)
    QN_ENGINE_OPTION(bool, ExtensiveSearch)
    QN_ENGINE_OPTION(bool, UseBootRecords)
    QN_ENGINE_OPTION(bool, CalcEstimatedFATPlaces)
    QN_ENGINE_OPTION(bool, UseNTFilesForVolumeSizeDetection)
    QN_ENGINE_OPTION(bool, UsePartTabsForVolumeSizeDetection)
    QN_ENGINE_OPTION(bool, ForceRAWRecovery)
    QN_ENGINE_OPTION(bool, FATReadWholeCluster)
    QN_ENGINE_OPTION(bool, FATSpecialXPDelFilesCase)
    QN_ENGINE_OPTION(int64_t, MaxRAWFileSize)
    QN_ENGINE_OPTION(bool, DefaultUseFAT1)
    QN_ENGINE_OPTION(bool, DefaultUseFAT2)
    QN_ENGINE_OPTION(bool, DefaultUseMFT)
    QN_ENGINE_OPTION(bool, DefaultUseMFTAsFilesFilter)
#undef QN_ENGINE_OPTION

private:
    void SetDefaultOptions();
    void ForgetParts();
    // The item's device-index position when it is there and readable, else -1.
    int32_t AvailableItemIndex(const TItemID& ItemID) const;
    static TScanAdapterClasses ScanAdapterClasses(const TFSAdaptersList& Adapters);

    TDrives* FDrives = nullptr;
    TScanResult* FScanResult = nullptr;
    TPartitions* FPartitions = nullptr;
    TFiles* FFiles = nullptr;
    bool FCheckDateOfFileDescriptors = DEFAULT_CHECK_FD_DATE;
    bool FCheckTimeOfFileDescriptors = DEFAULT_CHECK_FD_TIME;
    bool FExtensiveSearch = DEFAULT_EXTENSIVE_SEARCH;
    bool FUseBootRecords = DEFAULT_USE_BOOT_RECORDS;
    bool FCalcEstimatedFATPlaces = DEFAULT_CALC_ESTIM_FATS;
    bool FUseNTFilesForVolumeSizeDetection = DEFAULT_USE_NTFILES;
    bool FUsePartTabsForVolumeSizeDetection = DEFAULT_USE_PART_TABS;
    bool FForceRAWRecovery = DEFAULT_FORCE_RAW;
    bool FFATReadWholeCluster = DEFAULT_FAT_READ_WHOLE_CLUSTER;
    bool FFATSpecialXPDelFilesCase = DEFAULT_FAT_SPECIAL_XP_DEL_FILES_CASE;
    int64_t FMaxRAWFileSize = DEFAULT_MAX_RAW_FILE_SIZE;
    bool FDefaultUseFAT1 = DEFAULT_DEFAULT_USE_FAT1;
    bool FDefaultUseFAT2 = DEFAULT_DEFAULT_USE_FAT2;
    bool FDefaultUseMFT = DEFAULT_DEFAULT_USE_MFT;
    bool FDefaultUseMFTAsFilesFilter = DEFAULT_DEFAULT_USE_MFT_AS_FILTER;
    TOnReadSectorError FOnDiskSectorReadError;
};
