/*
 * Creates, stores, reloads and runs the object tree of one recovery session. The four parts are
 * children owned by the tree; FDrives, FScanResult, FPartitions and FFiles only point at them, so
 * code that frees children must null these fields too. The steps build on each other: the drive
 * tree finds the device, a scan fills the scan result, the partition search reads that, and the
 * files root turns them into recovered files. Options are handed over as arguments at each call,
 * so a change counts from the next step on. After a load the fields stay null until OnAfterLoad
 * binds them.
 */
#include "engine/QnEngine.h"

#include <mutex>
#include <string>

#include "platform/Exceptions.h"

// The flag lives as long as the program and is shared by all calls, so a repeated call registers
// nothing twice.
void RegisterEngineRootClasses() {
    static std::once_flag once;
    RegisterStaticClassesOnce(once, {&TEngine::StaticClass(), &TFiles::StaticClass()});
}

// ---- tree slots ----

void TEngine::Create(TStaticTree* AOwner) {
    TStaticRoot::Create(AOwner);
    Clear();
}

void TEngine::Clear() {
    TStaticRootChanging changing(*this);
    TStaticRoot::Clear();
    // The children are gone at this point. With the fields nulled first, an exception while a new
    // part is made leaves null pointers behind, not pointers to freed objects.
    ForgetParts();
    FDrives = NewStaticChild<TDrives>(*this);
    // A new drive tree knows nothing of the engine's handler, which outlives a Clear and has to be
    // handed over again.
    FDrives->OnReadSectorError = FOnDiskSectorReadError;
    FScanResult = NewStaticChild<TScanResult>(*this);
    FPartitions = NewStaticChild<TPartitions>(*this);
    FFiles = NewStaticChild<TFiles>(*this);
    SetDefaultOptions();
}

// Uses the same constants as the member initialisers in the class. A new option needs its default
// in both places, and a line in SaveToStream and LoadFromStream if it is to be stored.
void TEngine::SetDefaultOptions() {
    FCheckDateOfFileDescriptors = DEFAULT_CHECK_FD_DATE;
    FCheckTimeOfFileDescriptors = DEFAULT_CHECK_FD_TIME;
    FExtensiveSearch = DEFAULT_EXTENSIVE_SEARCH;
    FUseBootRecords = DEFAULT_USE_BOOT_RECORDS;
    FCalcEstimatedFATPlaces = DEFAULT_CALC_ESTIM_FATS;
    FUseNTFilesForVolumeSizeDetection = DEFAULT_USE_NTFILES;
    FUsePartTabsForVolumeSizeDetection = DEFAULT_USE_PART_TABS;
    FForceRAWRecovery = DEFAULT_FORCE_RAW;
    FFATReadWholeCluster = DEFAULT_FAT_READ_WHOLE_CLUSTER;
    FFATSpecialXPDelFilesCase = DEFAULT_FAT_SPECIAL_XP_DEL_FILES_CASE;
    FMaxRAWFileSize = DEFAULT_MAX_RAW_FILE_SIZE;
    FDefaultUseFAT1 = DEFAULT_DEFAULT_USE_FAT1;
    FDefaultUseFAT2 = DEFAULT_DEFAULT_USE_FAT2;
    FDefaultUseMFT = DEFAULT_DEFAULT_USE_MFT;
    FDefaultUseMFTAsFilesFilter = DEFAULT_DEFAULT_USE_MFT_AS_FILTER;
}

void TEngine::ForgetParts() {
    FDrives = nullptr;
    FScanResult = nullptr;
    FPartitions = nullptr;
    FFiles = nullptr;
}

void TEngine::SaveToStream(TStream& Stream) {
    TStaticRoot::SaveToStream(Stream);
    // The order is the stored format: nine booleans, the 64-bit size, four booleans and one more.
    // LoadFromStream must read them in exactly this order.
    for (bool b : {FCheckDateOfFileDescriptors, FCheckTimeOfFileDescriptors, FExtensiveSearch, FUseBootRecords,
                   FCalcEstimatedFATPlaces, FUseNTFilesForVolumeSizeDetection, FUsePartTabsForVolumeSizeDetection,
                   FForceRAWRecovery, FFATReadWholeCluster})
        StreamWriteBoolean(Stream, b);
    StreamWriteInt64(Stream, FMaxRAWFileSize);
    for (bool b : {FDefaultUseFAT1, FDefaultUseFAT2, FDefaultUseMFT, FDefaultUseMFTAsFilesFilter})
        StreamWriteBoolean(Stream, b);
    // Stands last because only streams of version 1 or later hold it.
    StreamWriteBoolean(Stream, FFATSpecialXPDelFilesCase);
}

void TEngine::LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) {
    TStaticRootChanging changing(*this);
    // The root's load clears the tree, which for the engine makes four new
    // empty parts; those go too: the stored parts follow as children.
    TStaticRoot::LoadFromStream(Stream, OnGetVersion);
    // The base method is named on purpose: TEngine::Clear would make four empty parts again. The
    // stored children would then follow them, and OnAfterLoad, which takes the first of each code,
    // would bind the empty ones.
    TStaticRoot::Clear();
    ForgetParts();
    const uint16_t version = OnGetVersion(StaticClass());
    for (bool* b : {&FCheckDateOfFileDescriptors, &FCheckTimeOfFileDescriptors, &FExtensiveSearch, &FUseBootRecords,
                    &FCalcEstimatedFATPlaces, &FUseNTFilesForVolumeSizeDetection,
                    &FUsePartTabsForVolumeSizeDetection, &FForceRAWRecovery, &FFATReadWholeCluster})
        *b = StreamReadBoolean(Stream);
    FMaxRAWFileSize = StreamReadInt64(Stream);
    for (bool* b : {&FDefaultUseFAT1, &FDefaultUseFAT2, &FDefaultUseMFT, &FDefaultUseMFTAsFilesFilter})
        *b = StreamReadBoolean(Stream);
    // A version 0 stream has no byte here; reading one would eat into whatever follows. The option
    // is then off, as it is by default.
    FFATSpecialXPDelFilesCase = version >= 1 ? StreamReadBoolean(Stream) : false;
}

void TEngine::OnAfterLoad() {
    TStaticRoot::OnAfterLoad();
    ForgetParts();
    // The first child of each code is the part; a stream that lacks a part
    // leaves its field empty.
    for (int32_t i = 0; i < GetChildrensCount(); ++i) {
        TStaticLeaf* c = GetChildren(i);
        if (c == nullptr) continue;
        switch (ObjectClassCode(*c)) {
            case CLSCD_Drives:
                // The null test keeps the first match when a code occurs twice. A child whose code
                // fits but whose type does not leaves the field null, so a later child can still
                // fill it.
                if (FDrives == nullptr) FDrives = dynamic_cast<TDrives*>(c);
                break;
            case CLSCD_ScanResult:
                if (FScanResult == nullptr) FScanResult = dynamic_cast<TScanResult*>(c);
                break;
            case CLSCD_Partitions:
                if (FPartitions == nullptr) FPartitions = dynamic_cast<TPartitions*>(c);
                break;
            case CLSCD_Files:
                if (FFiles == nullptr) FFiles = dynamic_cast<TFiles*>(c);
                break;
            default:
                break;
        }
    }
    // The handler is not part of the stream, so the loaded drive tree gets the one the engine
    // holds.
    if (FDrives != nullptr) FDrives->OnReadSectorError = FOnDiskSectorReadError;
}

void TEngine::WriteReport(TStaticReport& Report) {
    for (int32_t i = 0; i < GetChildrensCount(); ++i)
        if (TStaticLeaf* c = GetChildren(i)) c->WriteReport(Report);
}

void TEngine::SetOnDiskSectorReadError(TOnReadSectorError Value) {
    // Value is empty or unspecified after the move, so the drive tree is given a copy of the
    // field. Without a drive tree the handler waits here for Clear or OnAfterLoad.
    FOnDiskSectorReadError = std::move(Value);
    if (FDrives != nullptr) FDrives->OnReadSectorError = FOnDiskSectorReadError;
}

// ---- steps ----

int32_t TEngine::AvailableItemIndex(const TItemID& ItemID) const {
    // An answer of 0 or more also proves that FDrives is set, which is why the callers use it
    // without a test of their own.
    if (FDrives == nullptr || !FDrives->IsDeviceAvailableForRead(ItemID)) return -1;
    return FDrives->GetItemIndexById(ItemID);
}

TScanAdapterClasses TEngine::ScanAdapterClasses(const TFSAdaptersList& Adapters) {
    TScanAdapterClasses classes;
    classes.reserve(Adapters.size());
    // Null adapters are left out, so positions in the result need not match those in Adapters.
    for (TCustomFSAdapterClass adapter : Adapters)
        if (adapter != nullptr) classes.push_back(adapter->ScanAdapterClass());
    return classes;
}

void TEngine::EnumerateDrives(const TOnOpenDiskImageError& OnOpenDiskImageError) {
    if (FDrives != nullptr) FDrives->EnumDrives(OnOpenDiskImageError);
}

bool TEngine::LostVolumesSearch(const TItemID& ItemID, const TEngineProgress& OnProgress) {
    const int32_t index = AvailableItemIndex(ItemID);
    if (index < 0) return false;
    const int64_t sectors = FDrives->GetSectorsCount(index);
    // The search numbers sectors in 32 bits: an empty item has no last
    // sector, and a larger one would be searched only in part.
    if (sectors <= 0) return false;
    // 4,294,967,295 sectors still pass, with 4,294,967,294 as the last sector number; one sector
    // more raises.
    if (sectors > int64_t{0xFFFFFFFF})
        throw Exception("The lost-volume search cannot read items of 2^32 sectors or more (" +
                        std::to_string(sectors) + " sectors).");
    // Both ends are inclusive: an item of 1,000 sectors is searched from 0 to 999.
    return FDrives->ScanForLostVolumes(index, 0, static_cast<uint32_t>(sectors - 1), OnProgress);
}

TQuickScanDriveResult TEngine::QuickScanDrive(const TItemID& ItemID, bool& Cancelled,
                                              const TEngineProgress& OnProgress,
                                              const TOnGotRunListEvent& OnGotRunList,
                                              const TRawFilesCheckersArray* RawFilesCheckers,
                                              const TFSAdaptersList& Adapters) {
    // On this early return Cancelled keeps the caller's value, so the caller has to set it
    // beforehand.
    if (AvailableItemIndex(ItemID) < 0 || FScanResult == nullptr) return qsdrDriveNotFound;
    return FScanResult->QuickScanDrive(*FDrives, ItemID, FCheckDateOfFileDescriptors, FCheckTimeOfFileDescriptors,
                                       OnProgress, OnGotRunList, Cancelled, RawFilesCheckers,
                                       ScanAdapterClasses(Adapters), GetRecoveryModeSelection());
}

bool TEngine::ScanDrive(const TItemID& ItemID, bool& Cancelled, const TEngineProgress& OnProgress,
                        const TRawFilesCheckersArray* RawFilesCheckers, const TFSAdaptersList& Adapters) {
    if (AvailableItemIndex(ItemID) < 0 || FScanResult == nullptr) return false;
    return FScanResult->ScanDrive(*FDrives, ItemID, FCheckDateOfFileDescriptors, FCheckTimeOfFileDescriptors,
                                  OnProgress, Cancelled, RawFilesCheckers, ScanAdapterClasses(Adapters));
}

void TEngine::SearchPartitions(TStream* PhysicalNet, TStream* LogicalNet, const TEngineProgress& OnProgress) {
    if (FPartitions == nullptr) return;
    // The partition search declares the logical net first; each net goes to
    // the parameter of its own level.
    FPartitions->SearchPartitions(FScanResult, FExtensiveSearch, FUseBootRecords, FCalcEstimatedFATPlaces,
                                  FUseNTFilesForVolumeSizeDetection, FUsePartTabsForVolumeSizeDetection,
                                  FForceRAWRecovery, FCheckDateOfFileDescriptors, FCheckTimeOfFileDescriptors,
                                  FDefaultUseFAT1, FDefaultUseFAT2, FDefaultUseMFT, FDefaultUseMFTAsFilesFilter,
                                  /*LogicalNet=*/LogicalNet, /*PhysicalNet=*/PhysicalNet, OnProgress);
}

bool TEngine::ProcessPartitions(bool& Cancelled, const TEngineProgress& OnProgress) {
    // Only the files root is needed here; ExtractFiles tests the other parts for null itself.
    if (FFiles == nullptr) return false;
    return FFiles->ExtractFiles(FDrives, FScanResult, FPartitions, FCheckDateOfFileDescriptors,
                                FCheckTimeOfFileDescriptors, FFATReadWholeCluster, FFATSpecialXPDelFilesCase,
                                FMaxRAWFileSize, OnProgress, Cancelled);
}

std::unique_ptr<TFiles> TEngine::RecreateFiles() {
    std::unique_ptr<TFiles> old;
    // Detaching passes ownership to the caller, so the old tree outlives later changes of the
    // engine. Without a files root the answer is null, yet a new root is still made.
    if (FFiles != nullptr) old = DetachStatic(*FFiles);
    FFiles = NewStaticChild<TFiles>(*this);
    return old;
}
