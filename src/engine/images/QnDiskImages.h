// Writing and reading disk images: the image writer that copies a run of
// sectors of a drive-tree item into slices, the slice writers, the standard
// reader of main files and slices, and the registry of reader classes that
// virtual main-file names ("virtual.disk.images.<id>\<path>") select.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/QnEngineProgress.h"
#include "engine/base/QnStreams64.h"
#include "engine/drives/QnDrivesInterface.h"
#include "engine/images/QnDiskImagesFormat.h"
#include "platform/Exceptions.h"

QN_DECLARE_EXCEPTION(EInvalidInsert, Exception);

// ---- limits ----

constexpr int64_t FAT_MAX_FILE_SIZE = 0xFFFF0000;  // largest slice on a FAT volume
constexpr int64_t MIN_FREE_SPACE = 0x100000;       // a slice is closed below this much free space
constexpr uint32_t COPY_SECTORS_AT_ONCE = 256;
constexpr size_t MAX_OPEN_SLICES = 8;  // slices a reader keeps open at once

// ---- writer ----

enum TCopyDiskResult : int32_t { cdrOk = 0, sdrDiskNotFound = 1, cdrCanceled = 2, cdrFailed = 3 };
enum TDiskCopyErrorAction : int32_t { dceaRetry = 0, dceaAbort = 1 };

// A file could not be created; the handler may change FileName. Action comes in as dceaAbort.
using TOnFileCreateError = std::function<void(std::string& FileName, TDiskCopyErrorAction& Action)>;
// The next slice is needed; FileName comes in as its default name. Action comes in as dceaRetry.
using TOnNotEnoughFreeSpace = std::function<void(std::string& FileName, TDiskCopyErrorAction& Action)>;

// What the writer needs of the item it copies.
struct TDiskImageSource {
    std::string FriendlyName;
    int64_t DiskSectorsCount = 0;
    uint32_t DiskHeads = 0;
    uint32_t DiskSectorsPerTrack = 0;
    uint32_t BytesPerSector = 512;
    // Reads Count sectors; unreadable ones come back zero-filled. False only
    // when the cancel flag stopped the read.
    std::function<bool(uint32_t Sector, uint32_t Count, void* Buffer, bool* Cancel)> ReadSectors;
    // Whether writing a file at Path would write onto the source.
    std::function<bool(const std::string& Path)> IsSourcePath;
};

// Writes one slice.
class TDiskImageWriterHelper {
public:
    // Creates the file (an existing one is replaced) and writes the new header.
    TDiskImageWriterHelper(const std::string& FileName, const TDiskImageSource& Source, uint32_t StartSector,
                           int32_t VolumeNumber, const uint8_t (&GUID)[16]);
    virtual ~TDiskImageWriterHelper() = default;

    // True: the fastest level; false leaves the level as it is.
    virtual void SetCompression(bool Value) = 0;
    // 0 none, 1 fastest, 2 normal, 3 maximum; a slice written plainly ignores it.
    virtual void SetCompressionLevel(int32_t Level) = 0;
    virtual void Write(const void* Buffer, uint32_t SectorsCount) = 0;
    // Marks the slice finished.
    virtual void Finalize();

    void FlushFileHeader();
    int64_t FileSize();
    // Another slice follows: the image becomes multi-volume. A closed slice
    // keeps the change until its header is next written.
    void NewVolumeAdded();
    // The slice is full: its file closes, and opens again only to write its
    // header, so that an image of thousands of slices needs few open files.
    void CloseFile();
    // Writes a header change a closed slice still holds; false when that fails.
    bool FlushPendingHeader();
    const std::string& FileName() const { return FFileName; }
    const TFileHeader& FileHeader() const { return FFileHeader; }

protected:
    void WriteAll(const void* Buffer, int64_t Count);

    std::string FFileName;
    std::unique_ptr<TFileStream64> FFileStream;
    TFileHeader FFileHeader;
    bool FHeaderPending = false;  // a closed slice's header differs from its file's
};

class TDiskImageWriterHelperSimple : public TDiskImageWriterHelper {
public:
    using TDiskImageWriterHelper::TDiskImageWriterHelper;
    void SetCompression(bool) override {}
    void SetCompressionLevel(int32_t) override {}
    void Write(const void* Buffer, uint32_t SectorsCount) override;
};

class TDiskImageWriterHelperCompressed : public TDiskImageWriterHelper {
public:
    TDiskImageWriterHelperCompressed(const std::string& FileName, const TDiskImageSource& Source,
                                     uint32_t StartSector, int32_t VolumeNumber, const uint8_t (&GUID)[16]);
    ~TDiskImageWriterHelperCompressed() override;
    void SetCompression(bool Value) override;
    void SetCompressionLevel(int32_t Level) override;
    void Write(const void* Buffer, uint32_t SectorsCount) override;

private:
    void FlushChunkIndex();

    // One compressor state and output buffer for all the slice's blocks.
    struct TDeflater;
    std::unique_ptr<TDeflater> FDeflater;

    int32_t FCompressionLevel = 1;  // 1 fastest, 2 normal, 3 maximum
    TChunksIndex FCurrentChunkIndex;
    int32_t FCurrentChunkIndexItem = 0;
    int64_t FCurrentChunkIndexPos = FILE_HEADER_SIZE;
    uint32_t FCurrentChunkIndexValue = 0;
};

using TDiskImageWriterHelperClass = std::unique_ptr<TDiskImageWriterHelper> (*)(
    const std::string& FileName, const TDiskImageSource& Source, uint32_t StartSector, int32_t VolumeNumber,
    const uint8_t (&GUID)[16]);

class TDiskImageWriter {
public:
    // Copies StartSector .. StartSector + SectorsCount - 1 of the item ItemID
    // into a new image whose main file is FileName (which OnFileCreateError
    // may change). MaxFileSize <= 0: no size limit of the image's own.
    TCopyDiskResult CopyDisk(std::string& FileName, bool Compressed, TDrives& Drives, const TItemID& ItemID,
                             uint32_t StartSector, uint32_t SectorsCount, int64_t MaxFileSize);
    // The same from any source.
    TCopyDiskResult CopySectors(std::string& FileName, bool Compressed, const TDiskImageSource& Source,
                                uint32_t StartSector, uint32_t SectorsCount, int64_t MaxFileSize);

    // How hard a compressed copy packs: 0 none (the slices are written
    // plainly), 1 fastest, 2 normal, 3 maximum; other values are clamped.
    // A copy that is not Compressed is always written plainly.
    int32_t GetCompressionLevel() const { return FCompressionLevel; }
    void SetCompressionLevel(int32_t Level) { FCompressionLevel = Level < 0 ? 0 : Level > 3 ? 3 : Level; }

    TOnNotEnoughFreeSpace OnNotEnoughFreeSpace;
    TEngineProgress OnProgress;
    TOnFileCreateError OnFileCreateError;
    // The slice files of the last successful copy, in slice order.
    const std::vector<std::string>& LastImageFiles() const { return FLastImageFiles; }

private:
    std::vector<std::string> FLastImageFiles;
    int32_t FCompressionLevel = 1;
};

// ---- readers and their registry ----

// The class operations of a reader.
struct TDiskImageReaderClass {
    std::string ClassName;
    std::string (*ReaderClassId)();
    // The files of the image named by MainFile; false when there is no usable list.
    bool (*ReadFilesList)(const std::string& MainFile, std::vector<std::string>& List);
    // Opens the image; raises on an unusable one.
    std::unique_ptr<TAbstractDiskImageReader> (*Create)(const std::vector<std::string>& Files,
                                                        bool IgnoreIntegrityErrors);
};

// Raises EInvalidInsert when a registered class has the same reader id.
void RegisterDiskImageReaderClass(const TDiskImageReaderClass& ReaderClass);
void UnregisterDiskImageReaderClass(const TDiskImageReaderClass& ReaderClass);
// The registered class whose virtual prefix MainFile carries before its
// first "\", else the standard reader.
const TDiskImageReaderClass& FindDiskImageReaderClass(const std::string& MainFile);

struct TDiskImageVolumeInfo {
    int32_t VolumeNumber = 0;
    int32_t VolumesCount = 0;
    std::string DiskFriendlyName;
    int64_t DiskSectorsCount = 0;
    int64_t StartSector = 0;
    int64_t SectorsCount = 0;
    uint8_t DiskImageGUID[16] = {};
    uint32_t DiskBytesPerSector = 512;
};

// Reads one slice; every field of its header has been checked against the file.
class TDiskImageReaderHelper {
public:
    explicit TDiskImageReaderHelper(const std::string& FileName);

    bool ReadSectors(void* Buffer, uint32_t Sector, uint32_t Count);

    uint32_t StartSector() const { return static_cast<uint32_t>(FFileHeader.StartSector); }
    uint32_t SectorsCount() const { return static_cast<uint32_t>(FFileHeader.SectorsCount); }
    int32_t VolumeNumber() const { return FFileHeader.VolumeNumber; }
    int32_t VolumesCount() const { return FFileHeader.VolumesCount; }
    std::string DiskFriendlyName() const { return GetFriendlyName(FFileHeader); }
    int64_t DiskSectorsCount() const { return FFileHeader.DiskSectorsCount; }
    uint32_t DiskHeads() const { return FFileHeader.DiskHeads; }
    uint32_t DiskSectorsPerTrack() const { return FFileHeader.DiskSectorsPerTrack; }
    const uint8_t* DiskImageGUID() const { return FFileHeader.DiskImageGUID; }
    uint32_t DiskBytesPerSector() const { return FFileHeader.BytesPerSector; }
    // Set while the slice was being written: the copy never finished it.
    bool Dirty() const { return FFileHeader.Dirty != 0; }
    const std::string& FileName() const { return FFileName; }
    // An image may have more slices than the process may have open files:
    // a closed slice opens again on its next read.
    void CloseFile() { FFileStream.reset(); }
    bool FileOpen() const { return FFileStream != nullptr; }

private:
    bool ReadCompressedBlockBySector(uint32_t Sector);
    bool ReadAt(int64_t Offset, void* Buffer, int64_t Count);

    std::unique_ptr<TFileStream64> FFileStream;
    TFileHeader FFileHeader;
    std::string FFileName;
    std::vector<TChunksGroup> FIndex;
    int32_t FCurrentIndexIndex = -1;
    TChunksIndex FCurrentIndex;
    uint32_t FUncompressedBlockSector = 0xFFFFFFFF;
    uint32_t FUncompressedBlockSectorsCount = 0;
    std::vector<uint8_t> FUncompressedBlock;
};

// The standard reader: a main file and its slices.
class TDiskImageReader : public TAbstractDiskImageReader {
public:
    TDiskImageReader(const std::vector<std::string>& Files, bool IgnoreIntegrityErrors);
    bool ReadSectors(void* Buffer, uint32_t Sector, uint32_t Count) override;

    static const TDiskImageReaderClass& ClassRef();
    static std::string ReaderClassId() { return "Standard Disk Image Reader"; }
    static bool ReadFilesList(const std::string& MainFile, std::vector<std::string>& List);
    // Rewrites the main file's list of slices.
    static bool ReplaceFilesList(const std::string& MainFile, const std::vector<std::string>& List);
    static bool GetVolumeInfo(const std::string& FileName, TDiskImageVolumeInfo& Info);

    int32_t VolumesCount() const { return static_cast<int32_t>(FVolumes.size()); }

private:
    // Opens slice I for a read, closing the least recently read slice when
    // too many are open.
    TDiskImageReaderHelper& UseSlice(size_t I);

    std::vector<std::unique_ptr<TDiskImageReaderHelper>> FVolumes;  // sorted by start sector
    std::vector<TDiskImageReaderHelper*> FOpenSlices;                // least recently read first
};
