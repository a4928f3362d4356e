// The root of all recovered-file trees of a session and the driver of the
// file-tree step: it opens one buffered read-only stream on the scanned drive
// item and lets the FAT processor, the NTFS processor and every registered
// files-processing adapter add their volumes below it, then shortens names
// whose paths would be too long to save. It also answers the totals and the
// show filters over all its volumes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/base/QnBaseClasses.h"
#include "engine/base/QnEngineAdapters.h"
#include "engine/base/QnEngineProgress.h"
#include "engine/base/QnStreams64.h"
#include "engine/drives/QnDrivesInterface.h"
#include "engine/scan/QnScanResultReport.h"

class TDrives;
class TScanResult;
class TPartitions;
class TFiles;
class TSR_Volume;

// The largest relative path (in UTF-16 units) a recovered file may keep; the
// saver joins these paths to a destination folder.
constexpr int32_t FILES_MAX_RELATIVE_PATH = 252;

// A file system's own file-tree builder, made for one build with the files
// root as owner; it adds its volumes as children of that owner.
class TCustomFilesProcessingAdapter {
public:
    explicit TCustomFilesProcessingAdapter(TFiles* AOwner) : FOwner(AOwner) {}
    virtual ~TCustomFilesProcessingAdapter() = default;
    TCustomFilesProcessingAdapter(const TCustomFilesProcessingAdapter&) = delete;
    TCustomFilesProcessingAdapter& operator=(const TCustomFilesProcessingAdapter&) = delete;

    virtual uint32_t AdapterId() const = 0;
    virtual void ExtractFiles(TStream64& Stream, TScanResult* ScanResult, TPartitions* Partitions,
                              const TEngineProgress& OnProgress, bool& Cancel) = 0;

    TFiles* Owner() const { return FOwner; }

protected:
    TFiles* FOwner;
};

// How a build reaches the two built-in processors: each adds one volume per
// selected candidate of its kind as a child of Files, reading the drive only
// through Stream, its options from Files, and honouring Cancel. The program's
// start-up installs the real processors; until then neither builds anything.
struct TFilesProcessors {
    using TProcess = std::function<void(TFiles& Files, TStream64& Stream, TScanResult& ScanResult,
                                        TPartitions& Partitions, const TEngineProgress& OnProgress, bool& Cancel)>;
    TProcess ProcessFAT;
    TProcess ProcessNTFS;
};
void SetFilesProcessors(TFilesProcessors Processors);
const TFilesProcessors& GetFilesProcessors();

class TFiles : public TStaticRoot {
    QN_STATIC_CLASS(TFiles, TStaticRoot, CLSCD_Files, 2, "Files")
    TFiles() = default;

    void Create(TStaticTree* AOwner) override;
    // Frees all volumes and sets the defaults (the XP option and the cancel
    // flag stay as they are).
    void Clear() override;
    void SaveToStream(TStream& Stream) override;
    void LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) override;
    void WriteReport(TStaticReport& Report) override;

    // Rebuilds the trees of the selected candidates from the drive item the
    // candidates came from. False, with nothing built, when that item is not
    // there or not readable; Cancelled then stays as it was.
    bool ExtractFiles(TDrives* Drives, TScanResult* ScanResult, TPartitions* Partitions, bool CheckDate,
                      bool CheckTime, bool FATReadWholeCluster, bool FATSpecialXPDelFilesCase,
                      int64_t MaxRAWFileSize, const TEngineProgress& OnProgress, bool& Cancelled);
    // The build over an open stream. A cancelled build, or one an exception
    // leaves, ends with no volume.
    void ExtractFiles_Streamed(const TItemID& DiskId, TStream64& Stream, TScanResult* ScanResult,
                               TPartitions* Partitions, bool CheckDate, bool CheckTime, bool FATReadWholeCluster,
                               bool FATSpecialXPDelFilesCase, int64_t MaxRAWFileSize,
                               const TEngineProgress& OnProgress);
    void ProcessFATPartitions(TStream64& Stream, TScanResult& ScanResult, TPartitions& Partitions,
                              const TEngineProgress& OnProgress, bool& Cancel);
    void ProcessNTFSPartitions(TStream64& Stream, TScanResult& ScanResult, TPartitions& Partitions,
                               const TEngineProgress& OnProgress, bool& Cancel);
    // Shortens names so that no file's path inside its volume reaches
    // FILES_MAX_RELATIVE_PATH characters. Only the tree changes.
    void TruncateNames(bool& Cancel, const TEngineProgress& OnProgress);

    // ---- totals and filters over the volume children ----
    int32_t GetVolumesCount() const;
    TSR_Volume* GetVolume(int32_t Index) const;
    uint32_t GetCFilesCount() const;
    int64_t GetCFilesSize() const;
    uint32_t GetFilteredFilesCount() const;
    int64_t GetFilteredFilesSize() const;
    int32_t GetMaxPathSelected() const;
    int64_t GetMaxFileSizeSelected() const;
    bool GetEncryptedFilesSelected() const;
    bool GetFilterShowDeleted() const;
    bool GetFilterShowNormal() const;
    bool GetFilterShowRaw() const;
    bool GetFilterShowUnknown() const;
    void SetFilterShowDeleted(bool Value);
    void SetFilterShowNormal(bool Value);
    void SetFilterShowRaw(bool Value);
    void SetFilterShowUnknown(bool Value);

    // ---- what the processors read, and the build's identity ----
    bool GetNeedToCheckDateOfFileDescriptors() const { return FNeedToCheckDateOfFileDescriptors; }
    bool GetNeedToCheckTimeOfFileDescriptors() const { return FNeedToCheckTimeOfFileDescriptors; }
    bool GetFATReadWholeCluster() const { return FFATReadWholeCluster; }
    bool GetFATSpecialXPDelFilesCase() const { return FFATSpecialXPDelFilesCase; }
    int64_t GetMaxRAWFileSize() const { return FMaxRAWFileSize; }
    const TItemID& GetDiskId() const { return FDiskId; }
    bool GetDoneQuickScan() const { return FDoneQuickScan; }
    const TQSFileSystemInfo& GetQuickScanInfo() const { return FQuickScanInfo; }
    const std::string& GetDiskFriendlyName() const { return FDiskFriendlyName; }
    const TGUID& GetScanResultId() const { return FScanResultId; }
    const TGUID& GetPartitionsId() const { return FPartitionsId; }
    const TGUID& GetFilesId() const { return FFilesId; }
    bool GetCancel() const { return FCancel; }
    void SetFATSpecialXPDelFilesCase(bool Value) { FFATSpecialXPDelFilesCase = Value; }

private:
    void Build(TStream64& Stream, TScanResult& ScanResult, TPartitions& Partitions,
               const TEngineProgress& OnProgress);

    bool FNeedToCheckDateOfFileDescriptors = true;
    bool FNeedToCheckTimeOfFileDescriptors = true;
    bool FFATReadWholeCluster = true;
    int64_t FMaxRAWFileSize = 1000000;
    TItemID FDiskId;
    bool FDoneQuickScan = false;
    TQSFileSystemInfo FQuickScanInfo;
    std::string FDiskFriendlyName;
    TGUID FScanResultId;
    TGUID FPartitionsId;
    TGUID FFilesId;
    bool FFATSpecialXPDelFilesCase = false;
    bool FCancel = false;
};
