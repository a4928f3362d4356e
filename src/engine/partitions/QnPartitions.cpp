/*
 * Builds partition candidates out of a scan result and stores them, with the search options, as a
 * node of a persistent tree. SearchPartitions resets the node, copies the scan's identity and
 * takes one of two routes: reconstruction from found FAT and NTFS structures followed by ranking,
 * or a single candidate built directly from quick scan data. A raw candidate stands in when raw
 * recovery is forced or reconstruction finds nothing. The stages share FCancel, FOnProgress and
 * the copied disk geometry, so the identity must be copied before any of them runs.
 * FPartitionsList, FCriterions and FFATTables are shortcuts to child nodes and have to be
 * refreshed by UpdatePointers whenever the children change.
 */
#include "engine/partitions/QnPartitions.h"

#include <algorithm>
#include <mutex>
#include <random>

#include "engine/partitions/QnPartitionsFAT.h"
#include "engine/partitions/QnPartitionsNTFS.h"
#include "engine/scan/QnScanResult.h"
#include "engine/scan/QnScanResultFind.h"

namespace {

// A random (version 4) GUID naming one search.
TGUID NewPartitionsId() {
    // One generator per thread, seeded on that thread's first call, so concurrent calls need no
    // lock.
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    uint8_t bytes[16];
    for (int i = 0; i < 16; i += 8) {
        const uint64_t v = generator();
        // Each 64-bit draw fills eight bytes, lowest byte first, so two draws cover the whole
        // GUID.
        for (int k = 0; k < 8; ++k) bytes[i + k] = uint8_t(v >> (8 * k));
    }
    // In the byte layout of a GUID the third field is little-endian, so its high byte, which
    // carries the version, is byte 7 and not byte 6. A random 0xAB becomes 0x0B | 0x40 = 0x4B.
    bytes[7] = uint8_t((bytes[7] & 0x0F) | 0x40);
    // The top two bits of byte 8 hold the variant and must be binary 10: a random 0xFF becomes
    // 0x3F | 0x80 = 0xBF.
    bytes[8] = uint8_t((bytes[8] & 0x3F) | 0x80);
    return GUIDFromBytes(bytes);
}

}  // namespace

void RegisterPartitionsClasses() {
    // The flag is a function-local static, so all calls hand over the same one and repeated
    // registration can be recognised.
    static std::once_flag once;
    RegisterStaticClassesOnce(once, {&TPartitions::StaticClass(), &TSR_FATPartition::StaticClass(),
                                     &TSR_NTFSPartition::StaticClass(), &TSR_Partition::StaticClass(),
                                     &TSL_LayerCriterions::StaticClass(), &TSR_PartitionsList::StaticClass(),
                                     &TSR_RAWPartition::StaticClass()});
}

// ---- tree slots ----

void TPartitions::Create(TStaticTree* AOwner) {
    TStaticRoot::Create(AOwner);
    Clear();
}

// Returns the node to its default state. The four default-use options are not touched here and
// keep their values across a Clear; SearchPartitions assigns them itself.
void TPartitions::Clear() {
    TStaticRootChanging changing(*this);
    TStaticRoot::Clear();
    // Must follow the base Clear: the shortcuts are looked up again among the children that
    // remain, so none is left pointing at a node that is gone.
    UpdatePointers();
    FExtensiveSearch = false;
    FUseBootRecords = true;
    FCalcEstimatedFATPlaces = false;
    FUseNTFilesForVolumeSizeDetection = true;
    FUsePartTabsForVolumeSizeDetection = true;
    FNeedToCheckDateOfFileDescriptors = true;
    FNeedToCheckTimeOfFileDescriptors = true;
    FForceRAWRecovery = false;
    FCancel = false;
    FVolumeScan = false;
    FDiskSectors = FBytesPerSector = FLastSector = 0;
    FMediaByte = 0;
    FDiskId.clear();
    FScanResultId = FPartitionsId = TGUID{};
    FCalculatingPartParams = false;
    FDoneQuickScan = false;
    FDiskFriendlyName.clear();
    FQuickScanInfo = TQSFileSystemInfo{};
}

// Finds the shortcut children again by class code. All three start at null, so a child that no
// longer exists yields a null shortcut. If two children have the same class code, the later one
// wins.
void TPartitions::UpdatePointers() {
    FCriterions = nullptr;
    FFATTables = nullptr;
    FPartitionsList = nullptr;
    for (int32_t i = 0; i < GetChildrensCount(); ++i) {
        TStaticLeaf* c = GetChildren(i);
        if (c == nullptr) continue;
        switch (ObjectClassCode(*c)) {
            case CLSCD_FATTables:
                FFATTables = dynamic_cast<TSR_FATTables*>(c);
                break;
            case CLSCD_LayerCriterions:
                FCriterions = dynamic_cast<TSL_LayerCriterions*>(c);
                break;
            case CLSCD_PartitionsList:
                FPartitionsList = dynamic_cast<TSR_PartitionsList*>(c);
                break;
            default:
                break;
        }
    }
}

// The shortcuts are not part of the stream, so they are rebuilt here, after the base class has
// finished its own load step.
void TPartitions::OnAfterLoad() {
    TStaticRoot::OnAfterLoad();
    UpdatePointers();
}

// The order of the writes is the file format and must match LoadFromStream field by field. The
// fields from the friendly name onwards are read back only for newer class versions, which is why
// they stand at the end and FBytesPerSector comes last. Run state such as FCancel and
// FCalculatingPartParams is not written.
void TPartitions::SaveToStream(TStream& Stream) {
    TStaticRoot::SaveToStream(Stream);
    for (bool b : {FExtensiveSearch, FUseBootRecords, FCalcEstimatedFATPlaces, FUseNTFilesForVolumeSizeDetection,
                   FUsePartTabsForVolumeSizeDetection, FNeedToCheckDateOfFileDescriptors,
                   FNeedToCheckTimeOfFileDescriptors, FForceRAWRecovery, FVolumeScan})
        StreamWriteBoolean(Stream, b);
    StreamWriteInteger(Stream, FDiskSectors);
    StreamWriteInteger(Stream, FLastSector);
    StreamWriteByte(Stream, FMediaByte);
    StreamWriteItemId(Stream, FDiskId);
    StreamWriteGUID(Stream, FScanResultId);
    StreamWriteGUID(Stream, FPartitionsId);
    for (bool b : {FDefaultUseFAT1, FDefaultUseFAT2, FDefaultUseMFT, FDefaultUseMFTAsFilesFilter})
        StreamWriteBoolean(Stream, b);
    StreamWriteString(Stream, FDiskFriendlyName);
    StreamWriteBoolean(Stream, FDoneQuickScan);
    StreamWrite_QSInfo(Stream, FQuickScanInfo);
    StreamWriteInteger(Stream, FBytesPerSector);
}

void TPartitions::LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) {
    TStaticRootChanging changing(*this);
    TStaticRoot::LoadFromStream(Stream, OnGetVersion);
    const uint16_t version = OnGetVersion(StaticClass());
    // Pointers to the members let one loop fill them in exactly the order in which SaveToStream
    // wrote them; reordering this list alone would assign the flags to the wrong options without
    // any read error.
    for (bool* b : {&FExtensiveSearch, &FUseBootRecords, &FCalcEstimatedFATPlaces, &FUseNTFilesForVolumeSizeDetection,
                    &FUsePartTabsForVolumeSizeDetection, &FNeedToCheckDateOfFileDescriptors,
                    &FNeedToCheckTimeOfFileDescriptors, &FForceRAWRecovery, &FVolumeScan})
        *b = StreamReadBoolean(Stream);
    FDiskSectors = StreamReadCardinal(Stream);
    FLastSector = StreamReadCardinal(Stream);
    FMediaByte = StreamReadByte(Stream);
    FDiskId = StreamReadItemId(Stream);
    FScanResultId = StreamReadGUID(Stream);
    FPartitionsId = StreamReadGUID(Stream);
    for (bool* b : {&FDefaultUseFAT1, &FDefaultUseFAT2, &FDefaultUseMFT, &FDefaultUseMFTAsFilesFilter})
        *b = StreamReadBoolean(Stream);
    // Defaults for streams that lack the later fields. Version 0 keeps all four, version 1
    // replaces the name, the quick scan flag and its info but keeps 512 bytes per sector, and
    // version 2 replaces everything.
    FBytesPerSector = 512;
    FDiskFriendlyName.clear();
    FDoneQuickScan = false;
    FQuickScanInfo = TQSFileSystemInfo{};
    if (version >= 1) {
        FDiskFriendlyName = StreamReadString(Stream);
        FDoneQuickScan = StreamReadBoolean(Stream);
        StreamRead_QSInfo(Stream, FQuickScanInfo);
    }
    // Has to stay after the version 1 block, because the value follows those fields in the stream.
    if (version > 1) FBytesPerSector = StreamReadCardinal(Stream);
}

// ---- options ----

void TPartitions::SetSizingOption(bool& Field, bool Value) {
    if (Field == Value) return;
    Field = Value;
    CalcPrtParams();
}

void TPartitions::SetUseBootRecords(bool Value) { SetSizingOption(FUseBootRecords, Value); }
void TPartitions::SetCalcEstimatedFATPlaces(bool Value) { SetSizingOption(FCalcEstimatedFATPlaces, Value); }
void TPartitions::SetUseNTFilesForVolumeSizeDetection(bool Value) {
    SetSizingOption(FUseNTFilesForVolumeSizeDetection, Value);
}
void TPartitions::SetUsePartTabsForVolumeSizeDetection(bool Value) {
    SetSizingOption(FUsePartTabsForVolumeSizeDetection, Value);
}

namespace {

// Calls Set on each child of List that is a TNode or derived from it. Other candidate kinds and
// null children fail the cast and are skipped, and a null List means there is nothing to update
// yet.
template <class TNode, class TSet>
void ForEachCandidate(TSR_PartitionsList* List, TSet&& Set) {
    if (List == nullptr) return;
    for (int32_t i = 0; i < List->GetChildrensCount(); ++i)
        if (auto* p = dynamic_cast<TNode*>(List->GetChildren(i))) Set(*p);
}

}  // namespace

// The option is pushed only when it really changes. Setting the current value again therefore
// leaves a candidate alone even if its own setting has been made different in the meantime. The
// other three default-use setters work the same way.
void TPartitions::SetDefaultUseFAT1(bool Value) {
    if (FDefaultUseFAT1 == Value) return;
    FDefaultUseFAT1 = Value;
    ForEachCandidate<TSR_FATPartition>(FPartitionsList, [&](TSR_FATPartition& P) { P.SetUseFirstFAT(Value); });
}
void TPartitions::SetDefaultUseFAT2(bool Value) {
    if (FDefaultUseFAT2 == Value) return;
    FDefaultUseFAT2 = Value;
    ForEachCandidate<TSR_FATPartition>(FPartitionsList, [&](TSR_FATPartition& P) { P.SetUseSecondFAT(Value); });
}
void TPartitions::SetDefaultUseMFT(bool Value) {
    if (FDefaultUseMFT == Value) return;
    FDefaultUseMFT = Value;
    ForEachCandidate<TSR_NTFSPartition>(FPartitionsList, [&](TSR_NTFSPartition& P) { P.SetUseMFT(Value); });
}
void TPartitions::SetDefaultUseMFTAsFilesFilter(bool Value) {
    if (FDefaultUseMFTAsFilesFilter == Value) return;
    FDefaultUseMFTAsFilesFilter = Value;
    ForEachCandidate<TSR_NTFSPartition>(FPartitionsList,
                                        [&](TSR_NTFSPartition& P) { P.SetUseMFTasFilesFilter(Value); });
}

// Bundles the current options and disk geometry for the sizing functions. A sector size of 0 means
// that none is known, and 512 is passed on in its place, so the result never carries a zero.
TVolumeSizingOptions TPartitions::SizingOptions() const {
    TVolumeSizingOptions o;
    o.UseBootRecords = FUseBootRecords;
    o.UsePartTabsForVolumeSizeDetection = FUsePartTabsForVolumeSizeDetection;
    o.UseNTFilesForVolumeSizeDetection = FUseNTFilesForVolumeSizeDetection;
    o.BytesPerSector = FBytesPerSector != 0 ? FBytesPerSector : 512;
    o.DiskSectors = FDiskSectors;
    return o;
}

// ---- parameters of the selected candidates ----

void TPartitions::CalcPrtParams() {
    // A call that arrives while a calculation is already running returns at once, so the running
    // loop is never entered a second time on the same candidates.
    if (FPartitionsList == nullptr || FCalculatingPartParams) return;
    FCalculatingPartParams = true;
    // The destructor lowers the flag on every exit, including the early return and an exception;
    // otherwise all later recalculations would be ignored.
    struct TGuard {
        bool& Flag;
        ~TGuard() { Flag = false; }
    } guard{FCalculatingPartParams};

    std::vector<TSR_Partition*> remaining;
    for (int32_t i = 0; i < FPartitionsList->GetChildrensCount(); ++i)
        if (TSR_Partition* p = FPartitionsList->GetPartitions(i); p != nullptr && p->GetSelected())
            remaining.push_back(p);
    // Highest data start first: each volume must end before the one above it.
    std::stable_sort(remaining.begin(), remaining.end(), [](const TSR_Partition* A, const TSR_Partition* B) {
        return A->DataAreaStartSector() > B->DataAreaStartSector();
    });
    while (!remaining.empty()) {
        int64_t limit = FDiskSectors;
        std::vector<TSR_Partition*> left;
        for (TSR_Partition* p : remaining) {
            if (p->CalcParameters(this, limit, false)) continue;
            limit = std::max<int64_t>(limit - 128, 0);
            left.push_back(p);
        }
        // Nothing left the list in this pass, so another one would have the same candidates to
        // try; the selection is dropped instead of looping forever.
        if (left.size() == remaining.size()) {
            // No candidate of the pass could be placed: none of them stays selected.
            for (TSR_Partition* p : left) p->SetSelected(false);
            return;
        }
        remaining = std::move(left);
    }
}

// ---- the search ----

void TPartitions::GetAdapterClasses(TPartitionsAdapterClasses& Classes) { GetPartitionsAdapterClasses(Classes); }

// Copies the values instead of keeping a reference, so they can be saved with this node and used
// when the scan result is no longer at hand. Runs after Clear, which zeroes these fields, and
// before the stages, which take sector count, sector size and media byte from here.
void TPartitions::CopyScanIdentity(TScanResult& ScanResult) {
    FDoneQuickScan = ScanResult.DoneQuickScan();
    FDiskFriendlyName = ScanResult.DiskFriendlyName();
    FQuickScanInfo = ScanResult.QuickScanInfo();
    FVolumeScan = ScanResult.VolumeScan();
    FDiskSectors = ScanResult.DiskSectors();
    FBytesPerSector = ScanResult.BytesPerSector();
    FLastSector = ScanResult.LastSector();
    FDiskId = ScanResult.DiskId();
    FMediaByte = ScanResult.MediaByte();
    FScanResultId = ScanResult.ScanId();
}

// With raw recovery forced, reconstruction is skipped and only the raw candidate goes on to the
// ranking. Without it, a finished quick scan leads straight to its single candidate, and any other
// scan is reconstructed and ranked. Reconstruction can switch raw recovery on by itself, so
// MakeRAWCandidate has to come after it.
void TPartitions::SearchPartitions(TScanResult* ScanResult, bool ExtensiveSearch, bool UseBootRecords,
                                   bool CalcEstimatedFATPlaces, bool UseNTFilesForVolumeSizeDetection,
                                   bool UsePartTabsForVolumeSizeDetection, bool ForceRAWRecovery,
                                   bool NeedToCheckDateOfFileDescriptors, bool NeedToCheckTimeOfFileDescriptors,
                                   bool DefaultUseFAT1, bool DefaultUseFAT2, bool DefaultUseMFT,
                                   bool DefaultUseMFTAsFilesFilter, TStream* LogicalNet, TStream* PhysicalNet,
                                   const TEngineProgress& OnProgress) {
    TPartitionsAdapterClasses classes;
    // Asked for before Clear, so an exception thrown here leaves the previous content in place.
    GetAdapterClasses(classes);
    TStaticRootChanging changing(*this);
    Clear();
    // Owned here: freed on every way out, an exception included.
    TFATPossiblePartitions fatMerged;
    TNTFSPossiblePartitions ntfsMerged;
    TPartitionsAdapters adapters;
    // The stages read the callback from this member. The guard below empties it on every way out,
    // so nothing captured by the callback is held after the search.
    FOnProgress = OnProgress;
    struct TProgressReset {
        TEngineProgress& P;
        ~TProgressReset() { P = nullptr; }
    } progressReset{FOnProgress};

    FCancel = false;
    FExtensiveSearch = ExtensiveSearch;
    FUseBootRecords = UseBootRecords;
    FCalcEstimatedFATPlaces = CalcEstimatedFATPlaces;
    FUseNTFilesForVolumeSizeDetection = UseNTFilesForVolumeSizeDetection;
    FUsePartTabsForVolumeSizeDetection = UsePartTabsForVolumeSizeDetection;
    FForceRAWRecovery = ForceRAWRecovery;
    FDefaultUseFAT1 = DefaultUseFAT1;
    FDefaultUseFAT2 = DefaultUseFAT2;
    FDefaultUseMFT = DefaultUseMFT;
    FDefaultUseMFTAsFilesFilter = DefaultUseMFTAsFilesFilter;
    // Every search gets a new id, even one without a scan result.
    FPartitionsId = NewPartitionsId();
    if (ScanResult != nullptr) {
        CopyScanIdentity(*ScanResult);
        FNeedToCheckDateOfFileDescriptors = NeedToCheckDateOfFileDescriptors;
        FNeedToCheckTimeOfFileDescriptors = NeedToCheckTimeOfFileDescriptors;

        // An empty factory or one that returns null is passed over, so the later loops can use
        // each adapter without a check.
        for (TPartitionsAdapterClass make : classes)
            if (make != nullptr)
                if (auto a = make(this)) adapters.push_back(std::move(a));

        if (!FForceRAWRecovery && !FDoneQuickScan) RunReconstruction(*ScanResult, adapters, fatMerged, ntfsMerged);
        MakeRAWCandidate(*ScanResult, ntfsMerged);
        if (!FCancel) {
            if (!FDoneQuickScan || FForceRAWRecovery)
                SearchGoodCombinationsAndInitializeSubitems(ntfsMerged, fatMerged, OnProgress, LogicalNet,
                                                            PhysicalNet, ScanResult, adapters);
            else
                InitializePartitionsFromQuickScan(*ScanResult, adapters);
        }
        // The merged lists have served their purpose once the candidate nodes are built, so their
        // memory is released before the sizing starts.
        fatMerged.clear();
        ntfsMerged.clear();
        // CalcPrtParams works through FPartitionsList and does nothing while that is null, so the
        // shortcuts must be refreshed first. Both calls also run after a cancelled search.
        UpdatePointers();
        CalcPrtParams();
        // A lone raw candidate is selected whatever its sizing gave. This has to come after
        // CalcPrtParams, which deselects candidates it cannot place and could undo the choice.
        if (FPartitionsList != nullptr && FPartitionsList->GetChildrensCount() == 1)
            if (auto* raw = dynamic_cast<TSR_RAWPartition*>(FPartitionsList->GetChildren(0))) raw->SetSelected(true);
    }
}

// Runs the FAT stages, the NTFS stages and then the adapters, testing FCancel before each step.
// The inner blocks limit the lifetime of the per-source lists, so the FAT lists are gone before
// the NTFS ones are filled.
void TPartitions::RunReconstruction(TScanResult& ScanResult, TPartitionsAdapters& Adapters,
                                    TFATPossiblePartitions& FATMerged, TNTFSPossiblePartitions& NTFSMerged) {
    {
        TFATPossiblePartitions folders, boot, files;
        if (!FCancel) GetFromFATFolders(ScanResult, folders);
        if (!FCancel) GetFromFATBootRecords(ScanResult, boot);
        if (!FCancel) FATGetFromFiles(ScanResult, files);
        if (!FCancel) MergeFATPartitions(folders, boot, files, ScanResult, FATMerged);
    }
    {
        TNTFSPossiblePartitions boot, mft, indexes, logFile, files;
        if (!FCancel) GetFromNTFSBootRecords(ScanResult, boot);
        if (!FCancel) GetFromMFT(ScanResult, mft);
        if (!FCancel) GetFromFoldersIndexes(ScanResult, indexes);
        bool slowRan = false;
        // The log file and file stages run only in an extensive search or when the boot records,
        // the MFT and the indexes all gave nothing. With 0, 0 and 2 candidates in a normal search
        // they are skipped and slowRan stays false, which the merge is told.
        if (!FCancel && (FExtensiveSearch || (boot.empty() && mft.empty() && indexes.empty()))) {
            GetFromLogFile(ScanResult, logFile);
            if (!FCancel) GetFromFiles(ScanResult, files);
            slowRan = true;
        }
        if (!FCancel)
            MergeNTFSPartitions(boot, mft, indexes, logFile, files, slowRan, ScanResult, NTFSMerged);
    }
    if (!FCancel) PredefinedCases(FATMerged, ScanResult);
    int64_t adapterCandidates = 0;
    for (auto& a : Adapters) {
        if (FCancel) break;
        // FCancel is handed over itself, so a cancel raised during the adapter's search can be
        // seen there and also stops this loop.
        a->SearchPartitions(ScanResult, FCancel, FOnProgress);
        adapterCandidates += a->GetPartitionsCount();
    }
    // Turns raw recovery on when no source produced a candidate. A cancelled search is excluded,
    // since its empty lists prove nothing about the disk. A flag that is already set is never
    // cleared here.
    if (!FCancel)
        FForceRAWRecovery = FForceRAWRecovery || (NTFSMerged.empty() && FATMerged.empty() && adapterCandidates == 0);
}

// Puts one raw candidate in the NTFS list. It needs at least one raw file; without any, the lists
// stay as they are. The start values 0 and 1 hold unless a quick scan recorded the volume's
// placement, in which case that is used.
void TPartitions::MakeRAWCandidate(TScanResult& ScanResult, TNTFSPossiblePartitions& NTFSMerged) {
    if (!FForceRAWRecovery || FCancel) return;
    TSR_RawFiles* raw = ScanResult.RawFiles();
    if (raw == nullptr || raw->GetChildrensCount() == 0) return;
    auto p = std::make_unique<TNTFSPossiblePartition>();
    p->Flags = PRT_RAW_PARTITION;
    p->ZC = 0;
    p->SPC = 1;
    if (FDoneQuickScan) {
        TQSFileSystemInfo info = FQuickScanInfo;
        switch (info.FileSystem) {
            case qsfsNTFS:
                p->ZC = info.ntfsZeroLCN(), p->SPC = info.ntfsSPC();
                break;
            // The subtraction is done in signed 64 bits because the unsigned result would wrap. A
            // second cluster value of 8200 with an SPC of 8 gives 8200 - 16 = 8184, while 10 with
            // 8 gives -6 and is clamped to 0.
            case qsfsFAT32:
            case qsfsFAT16:
            case qsfsFAT12:
                // A stored record whose data start lies below two clusters reads as a volume at 0.
                p->ZC = uint32_t(std::max<int64_t>(int64_t(info.fatSecondCluster()) - 2 * int64_t(info.fatSPC()), 0));
                p->SPC = info.fatSPC();
                break;
            case qsfsAdapter:
                if (auto* a = ScanResult.FindDirectChild<TSL_AdapterQuickScanInfo>())
                    p->ZC = a->ZeroLCN(), p->SPC = a->SectorsPerCluster();
                break;
            default:
                break;
        }
    }
    // Makes the raw candidate the only entry. The FAT list is empty here as well: either
    // reconstruction was skipped, or it turned raw recovery on precisely because both lists were
    // empty.
    NTFSMerged.clear();
    NTFSMerged.push_back(std::move(p));
}

// ---- stages ----

namespace {

// Packs what a stage function needs. The context stores addresses, so OnProgress and Cancel must
// outlive the stage call; the callers pass the members FOnProgress and FCancel, and a temporary
// would leave a dangling pointer.
TPartitionsStageContext StageContext(const TPartitions& P, const TEngineProgress& OnProgress, bool& Cancel) {
    TPartitionsStageContext c;
    c.OnProgress = &OnProgress;
    c.Cancel = &Cancel;
    c.DiskSectors = P.DiskSectors();
    c.BytesPerSector = P.BytesPerSector() != 0 ? P.BytesPerSector() : 512;
    c.MediaByte = P.MediaByte();
    return c;
}

}  // namespace

// This and the following stage methods are virtual shells around free functions, so a subclass can
// replace a single stage. The leading :: is required: inside the class the plain name would find
// the member and hide the free function.
void TPartitions::GetFromFATFolders(TScanResult& ScanResult, TFATPossiblePartitions& Result) {
    ::GetFromFATFolders(ScanResult.FATFolders(), StageContext(*this, FOnProgress, FCancel), Result);
}

void TPartitions::GetFromFATBootRecords(TScanResult& ScanResult, TFATPossiblePartitions& Result) {
    ::GetFromFATBootRecords(ScanResult.FAT12BootRecords(), ScanResult.FAT16BootRecords(),
                            ScanResult.FAT32BootRecords(), StageContext(*this, FOnProgress, FCancel), Result);
}

void TPartitions::FATGetFromFiles(TScanResult& ScanResult, TFATPossiblePartitions& Result) {
    ::FATGetFromFiles(ScanResult.RawFiles(), false, StageContext(*this, FOnProgress, FCancel), Result);
}

void TPartitions::MergeFATPartitions(TFATPossiblePartitions& FromFolders, TFATPossiblePartitions& FromBoot,
                                     TFATPossiblePartitions& FromFiles, TScanResult& ScanResult,
                                     TFATPossiblePartitions& Result) {
    ::MergeFATPartitions(FromFolders, FromBoot, FromFiles, ScanResult.RawFiles(), ScanResult.PartitionTables(),
                         ScanResult.FATTables(), StageContext(*this, FOnProgress, FCancel), Result);
    // The inputs are used up by the merge and emptied here, so the caller must not expect
    // candidates in them afterwards.
    FromFolders.clear();
    FromBoot.clear();
    FromFiles.clear();
}

void TPartitions::GetFromNTFSBootRecords(TScanResult& ScanResult, TNTFSPossiblePartitions& Result) {
    ::GetFromNTFSBootRecords(ScanResult.NTFSBootRecords(), StageContext(*this, FOnProgress, FCancel), Result);
}

void TPartitions::GetFromMFT(TScanResult& ScanResult, TNTFSPossiblePartitions& Result) {
    ::GetFromMFT(ScanResult.NTFSSysFiles(), StageContext(*this, FOnProgress, FCancel), Result);
}

void TPartitions::GetFromFoldersIndexes(TScanResult& ScanResult, TNTFSPossiblePartitions& Result) {
    ::GetFromFoldersIndexes(ScanResult.NTFSFolders(), ScanResult.INDXRecords(),
                            StageContext(*this, FOnProgress, FCancel), Result);
}

void TPartitions::GetFromLogFile(TScanResult& ScanResult, TNTFSPossiblePartitions& Result) {
    ::GetFromLogFile(ScanResult.NTFSSysFiles(), ScanResult.RCRDRecords(), ScanResult.RSTRRecords(),
                     StageContext(*this, FOnProgress, FCancel), Result);
}

void TPartitions::GetFromFiles(TScanResult& ScanResult, TNTFSPossiblePartitions& Result) {
    ::NTFSGetFromFiles(ScanResult.RawFiles(), StageContext(*this, FOnProgress, FCancel), Result);
}

void TPartitions::MergeNTFSPartitions(TNTFSPossiblePartitions& FromBoot, TNTFSPossiblePartitions& FromMFT,
                                      TNTFSPossiblePartitions& FromIndexes, TNTFSPossiblePartitions& FromLogFile,
                                      TNTFSPossiblePartitions& FromFiles, bool SlowStagesRan, TScanResult& ScanResult,
                                      TNTFSPossiblePartitions& Result) {
    // Collects the scan's supporting records next to the five candidate lists. Unlike the FAT
    // merge, this method does not empty its input lists; they end with the block in
    // RunReconstruction that owns them.
    TNTFSMergeInputs in;
    in.SlowStagesRan = SlowStagesRan;
    in.ExtensiveSearch = FExtensiveSearch;
    in.RSTRRecords = ScanResult.RSTRRecords();
    in.RCRDRecords = ScanResult.RCRDRecords();
    in.RawFiles = ScanResult.RawFiles();
    in.UpCaseTables = ScanResult.UpCaseTables();
    in.AttrDefParts = ScanResult.AttrDefParts();
    in.SysFiles = ScanResult.NTFSSysFiles();
    in.PartitionTables = ScanResult.PartitionTables();
    ::MergeNTFSPartitions(FromBoot, FromMFT, FromIndexes, FromLogFile, FromFiles, in,
                          StageContext(*this, FOnProgress, FCancel), Result);
}

// Works on the merged list in place and needs the disk size copied by CopyScanIdentity. The scan
// result is not used here.
void TPartitions::PredefinedCases(TFATPossiblePartitions& FATMerged, TScanResult&) {
    ::PredefinedCases(FATMerged, FDiskSectors, FDefaultUseFAT1, FDefaultUseFAT2);
}

// Builds the candidate without search or ranking, so flags and weights are set by hand: it is
// selected, belongs to layer 1 and has its parameters locked. An unknown file system creates no
// list, and FPartitionsList is then null.
void TPartitions::InitializePartitionsFromQuickScan(TScanResult& ScanResult, TPartitionsAdapters& Adapters) {
    TQSFileSystemInfo info = FQuickScanInfo;
    constexpr uint32_t kFlags = PRT_LAYER1 | PRT_SELECTED | PRT_PARAMS_LOCKED;
    switch (info.FileSystem) {
        case qsfsAdapter: {
            auto* list = NewStaticChild<TSR_PartitionsList>(*this);
            // The first adapter that accepts the quick scan ends the loop.
            for (auto& a : Adapters)
                if (a->InitializePrtFromQuickScan(*list, ScanResult)) break;
            // Avoids leaving an empty partitions list in the tree when no adapter produced a
            // candidate.
            if (list->GetChildrensCount() == 0) DetachStatic(*list);
            break;
        }
        case qsfsNTFS: {
            TNTFSPossiblePartition p;
            p.Flags = kFlags;
            p.ZC = info.ntfsZeroLCN();
            p.SPC = info.ntfsSPC();
            if (TSR_NTFSSysFiles* files = ScanResult.NTFSSysFiles()) {
                TScanResultFindItem w;
                auto* f = static_cast<TNTFSSysFile*>(ScanResultFindFirstItemFromSector(files, info.ntfsMFTSector(), w));
                // The order of the tests matters: the item must exist and must come from an array
                // of NTFS system files before its Sector is read through the cast pointer. The
                // exact comparison rejects an item found at another sector, and p.MFT then keeps
                // its default.
                if (f != nullptr && dynamic_cast<TSL_NTFSSysFilesArray*>(w.ItemsArray) != nullptr &&
                    f->Sector == info.ntfsMFTSector())
                    p.MFT = f;
            }
            p.IndexWeight = 1;
            p.FilesWeight = 1;
            p.DWeight = 1.0;
            p.VisibleWeight = MAX_VISIBLE_WEIGHT;
            auto* list = NewStaticChild<TSR_PartitionsList>(*this);
            auto* node = NewStaticChild<TSR_NTFSPartition>(*list);
            node->InitializeFromPossiblePartition(p, 1);
            // Set at once because UpdatePointers runs only at the end; code reached from
            // SetTotalClusters that asks for the partitions list already finds the new one.
            FPartitionsList = list;
            node->SetTotalClusters(info.ntfsTotalClusters());
            break;
        }
        case qsfsFAT32:
        case qsfsFAT16:
        case qsfsFAT12: {
            TFATPossiblePartition p;
            p.Flags = kFlags;
            p.SC = info.fatSecondCluster();
            p.SPC = info.fatSPC();
            p.FAT1 = info.fatFirstFAT();
            p.FAT2 = info.fatSecondFAT();
            p.FilesWeight = 1;
            p.FoldersWeight = 1;
            p.DWeight = 1.0;
            p.VisibleWeight = MAX_VISIBLE_WEIGHT;
            auto* list = NewStaticChild<TSR_PartitionsList>(*this);
            auto* node = NewStaticChild<TSR_FATPartition>(*list);
            node->InitializeFromPossiblePartition(p, 1);
            FPartitionsList = list;
            // FAT numbers its data clusters from 2, so the total includes the two reserved table
            // entries: 1000 clusters are passed as 1002.
            node->SetTotalClusters(info.fatTotalClusters() + 2);
            node->FFirstFat = info.fatFirstFAT();
            // A FAT position of 0 means that this copy is not there. A copy that is there is
            // always marked as found, but marked for use only if the matching default option is
            // on; the second copy is treated alike.
            if (node->FFirstFat != 0) node->AddFlags(FAT_PRT_FOUND_FAT1 | (FDefaultUseFAT1 ? FAT_PRT_USE_FAT1 : 0));
            node->FSecondFat = info.fatSecondFAT();
            if (node->FSecondFat != 0) node->AddFlags(FAT_PRT_FOUND_FAT2 | (FDefaultUseFAT2 ? FAT_PRT_USE_FAT2 : 0));
            node->FFatSize = info.fatFATSize();
            // The quick scan read this live volume's boot sector at the
            // item's first sector, so the volume starts there. The sizing
            // places a start from the data area alone (it has no boot record
            // here) and puts it later on volumes with more reserved sectors
            // than it assumes; the end it finds is kept.
            if (node->VolumeStart() != 0) {
                // Added in 64 bits so the sum cannot wrap. A start of 63 and a size of 1000 give
                // an end of 1063, and the volume becomes start 0 with size 1063. If the end does
                // not fit in 32 bits, the values from the sizing stay.
                const uint64_t end = uint64_t(node->VolumeStart()) + node->VolumeSize();
                if (end <= UINT32_MAX)
                    node->InitValues(node->PartitionNumber(), node->Flags(), node->PartTab(), 0, uint32_t(end),
                                     node->VisibleWeight(), node->CriterionsBitmapIndex());
            }
            break;
        }
        default:
            break;
    }
    // The adapter case has not set FPartitionsList itself, so this call makes its list visible; it
    // also gives null if the list was detached.
    UpdatePointers();
}
