// The files saver: writes the files checked in the file trees to one
// destination, one command at a time, over a cursor that walks the trees in
// their stored order. The session worker picks each command from the cursor
// (TSaveCommandRule) and hands it to PerformCommand.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/base/QnEngineProgress.h"
#include "engine/base/QnStreams64.h"
#include "platform/FolderHandles.h"
#include "platform/Types.h"
#include "rdr/QnErrors.h"
#include "session/QnOnErrorAction.h"

class TStaticLeaf;
class TFiles;
class TSL_File;
class TST_Folder;
class TQnAbstractFileTransfereClientConnection;
class TQnFileTransfereClientConnection;
class TFtpConnection;
class TDMGWriter;
struct THFSCommonInfo;

enum TSavingDirection : uint8_t { sdDisk = 0, sdFTP = 1, sdFTC = 2, sdDMG = 3 };

constexpr uint8_t SAVE_COMMAND_SKIP_FOLDER = 1;
constexpr uint8_t SAVE_COMMAND_SKIP_FILE = 2;
constexpr uint8_t SAVE_COMMAND_SAVE_FOLDER = 3;
constexpr uint8_t SAVE_COMMAND_SAVE_FILE = 4;
constexpr uint8_t SAVE_COMMAND_SAVE_FILE_END = 5;
constexpr uint8_t SAVE_COMMAND_LEAVE_FOLDER = 6;
constexpr uint8_t SAVE_COMMAND_SKIP_SAVED_STREAM = 7;
constexpr uint8_t SAVE_COMMAND_SAVE_STREAM = 8;
constexpr uint8_t SAVE_COMMAND_COMPLETE = 9;


enum TCreateFolderResult { crOk = 0, crAborted = 1, crFailed = 2, crFTPConnectionLost = 3, crFTCConnectionLost = 4 };

enum TSaveFileResult {
    srOk = 0,
    srCanceled = 1,
    srSkiped = 2,
    srFTPConnectionLost = 3,
    srFTCConnectionLost = 4,
    srFTCNotEnoughFreeSpace = 5,
    srDMGWriteFailed = 6
};

enum TCreateError { ceFileFailed = 0, ceFolderFailed = 1, ceFileExists = 2, cePathFailed = 3 };

// The saver sets Action to eaAbort before it asks; the handler may change
// FileName before it answers.
using TOnCreateError = std::function<void(const std::string& Path, WideString& FileName, TCreateError Error,
                                          int64_t FileSize, int64_t DestinationSize, TOnErrorAction& Action)>;
using TOnSaveError = std::function<void(const std::string& Path, const WideString& FileName, TOnErrorAction& Action)>;

// The totals of a saving run; any thread may read them.
// What the raw import of one encrypted file reads from.
struct TEncryptedFileCallbackContext {
    TStream64* Source;
    bool* pCanceled;
    int64_t* pSavedSize;
    int64_t StreamSize;
    int64_t RemainsToWrite;
    TEngineProgress OnProgress;
    WideString StreamName;
};

class TSavingInfo {
public:
    TSavingInfo() { Clear(); }
    int64_t GetTotalSizeToSave();
    int64_t GetTotalSavedSize();
    uint32_t GetTotalFilesToSave();
    uint32_t GetTotalFilesSaved();
    int64_t IncTotalSizeToSave(int64_t Value);
    int64_t IncTotalSavedSize(int64_t Value);
    uint32_t IncTotalFilesToSave(uint32_t Value);
    uint32_t IncTotalFilesSaved(uint32_t Value);
    void Clear();

private:
    std::mutex FLock;
    int64_t FTotalSizeToSave = 0;
    int64_t FTotalSavedSize = 0;
    uint32_t FTotalFilesToSave = 0;
    uint32_t FTotalFilesSaved = 0;
};

// Makes a name one that Windows can create: the nine reserved characters
// and a last blank or dot become "_", and "_" goes before the extension of a
// device name (CON.txt becomes CON_.txt).
void MakeValidFileName(WideString& Name);

// The UTF-8 name under which a checked name is made in a folder here: a
// U+0000 becomes "_", an unpaired surrogate U+FFFD, and a name longer than
// 255 bytes is cut at a character before its extension.
std::string FolderEntryName(const WideString& Name);

class TFilesSaver {
public:
    static constexpr int32_t BufferSize = 65536;

    TFilesSaver();
    ~TFilesSaver();
    TFilesSaver(const TFilesSaver&) = delete;
    TFilesSaver& operator=(const TFilesSaver&) = delete;

    // Prepares a run; 0 or an error code.
    int32_t StartSaving(TStream64* DiskStream, uint32_t BytesPerSector, TSavingDirection Direction,
                        const std::string& FTPURL, bool FTPPassive, const std::string& PathToSave, TFiles* Files,
                        TQnAbstractFileTransfereClientConnection* FTC, TSavingInfo* SavingInfo);
    // Executes one command on the current item; 0 or an error code.
    int32_t PerformCommand(uint8_t Command);
    // From another thread: closes the FTP connection of a run and ends
    // every wait of the remote storage client, so that a blocked transfer
    // fails at once.
    void ForceClose();

    void SetpCanceled(bool* Value) { FpCanceled = Value ? Value : &FOwnCanceled; }
    bool* GetpCanceled() const { return FpCanceled; }
    void SetResolveDupNames(bool Value) { FResolveDupNames = Value; }
    bool GetResolveDupNames() const { return FResolveDupNames; }
    void SetOnCreateError(TOnCreateError Value) { FOnCreateError = std::move(Value); }
    void SetOnSaveError(TOnSaveError Value) { FOnSaveError = std::move(Value); }
    void SetOnProgress(TEngineProgress Value) { FOnProgress = std::move(Value); }

    // The cursor: the node whose children are walked (TFiles, a volume or
    // a folder) and its current child (nullptr at the end of a folder).
    TStaticLeaf* GetCurParentItem() const { return FCurParentItem; }
    TStaticLeaf* GetCurItem() const { return FCurItem; }
    int32_t GetCurItemIndex() const { return FCurItemIndex; }
    int32_t GetCurStream() const { return FCurStream; }
    // The destination folder being written, as the user sees it, with a
    // trailing separator.
    const WideString& GetCurrentPath() const { return FCurrentPath; }
    bool GetTargetIsNTFS() const { return FTargetIsNTFS; }

    // Sanitises a folder or file name for the destination (DMG images take
    // every name as it is).
    void CheckFileName(WideString& Name) const;

    // Writes stream StreamIndex of File into the current destination folder.
    TSaveFileResult SaveFileStream(TSL_File& File, int32_t StreamIndex, int64_t& StreamSize, int64_t& SavedSize);
    // An item of that name is in the current destination folder: a file
    // (Size its size) or anything else (Size 0).
    bool IsFileExistsEx(const WideString& Name, int64_t& Size);
    // The raw import's reader: hands the next piece of the raw form over.
    static uint32_t ImportCallback(uint8_t* Data, void* CallbackContext, uint32_t* Length);
    // Lines of what the saver passed over (named streams the destination
    // does not take).
    void SetOnLog(std::function<void(const std::string&)> Value) { FOnLog = std::move(Value); }

    // The image size a DMG part would reach with DataSize more bytes; the
    // writer's estimate unless replaced (tests make parts fill early).
    using TDMGEstimate = std::function<int64_t(const TDMGWriter& Image, int64_t DataSize)>;
    void SetDMGEstimate(TDMGEstimate Value) { FDMGEstimate = std::move(Value); }
    // A DMG image is closed before its estimate passes this many bytes
    // (decimal: below 4 GiB, what a FAT volume holds in one file).
    static constexpr int64_t DMGPartLimit = 4000000000LL;
    int32_t GetDMGPartNumber() const { return FDMGPartNumber; }

private:
    // Cursor moves.
    void FindFirstItem();
    void FindNextItem();
    void MoveDeep();
    void MoveUp();
    TCreateFolderResult CreateFolder(TST_Folder& Folder);
    int32_t MoveUpFromCurFolder();
    int32_t GoingToSaveFile(TSL_File& File);
    int32_t DoCommand(uint8_t Command);
    // The destination's own form of a checked name: UTF-8 as a folder or an
    // FTP server takes it, or as the remote storage and the image keep it.
    std::string Utf8Name(const WideString& Name) const;
    WideString StoredName(const WideString& Name) const;
    // The folder commands of each destination: make sure a folder of Name
    // is there (true), enter it (true).
    bool EnsureFolder(TST_Folder& Folder, const WideString& Name);
    bool EnterFolder(const WideString& Name);
    // The FTP or remote storage connection is still usable.
    bool ConnectionUsable();
    // The image being written, nullptr once it is finalised or gone.
    TDMGWriter* OpenImage() const;
    // Finalises the image now; false when that raised.
    bool FinalizeImage();
    // The DMG part after the current one, with the chain of entered folders.
    int32_t StartNextImagePart();

    bool Canceled() const { return *FpCanceled; }
    void SetCanceled() { *FpCanceled = true; }
    bool Progress(int32_t Step, int64_t Max, int64_t Position, const std::string& Comment);
    TOnErrorAction AskCreateError(const std::string& Path, WideString& FileName, TCreateError Error, int64_t FileSize,
                                  int64_t DestinationSize);
    TOnErrorAction AskSaveError(const WideString& FileName);
    void RebuildCurrentPath();
    std::string CurrentPathText() const;
    // The current destination folder as a path of this system.
    std::string FolderPathText() const;
    void Log(const std::string& Line);
    TFolderHandle* CurrentFolder() const { return FFolders.empty() ? nullptr : FFolders.back().get(); }

    TSavingDirection FDirection = sdDisk;
    TStream64* FDiskStream = nullptr;
    uint32_t FDiskBytesPerSector = 512;
    std::mutex FFtpObjLock;
    std::unique_ptr<TFtpConnection> FFtpObj;
    // The remote storage client as handed in (owned), and as the client it is.
    std::unique_ptr<TQnAbstractFileTransfereClientConnection> FFTCObj;
    TQnFileTransfereClientConnection* FFTC = nullptr;
    std::unique_ptr<TDMGWriter> FDMG;
    TDMGEstimate FDMGEstimate;
    int32_t FDMGPartNumber = 0;
    std::string FDMGFileName;
    bool FExSkipAll = false;
    bool FExOverwriteAll = false;
    bool FCrSkipAll = false;
    bool FSvSkipAll = false;
    bool FResolveDupNames = false;
    bool FOwnCanceled = false;
    bool* FpCanceled = &FOwnCanceled;
    WideString FCurrentPath;
    bool FTargetIsNTFS = false;
    TSavingInfo* FSavingInfo = nullptr;
    int64_t FCurTotalProgress = 0;
    TOnCreateError FOnCreateError;
    TOnSaveError FOnSaveError;
    TEngineProgress FOnProgress;
    TStaticLeaf* FCurParentItem = nullptr;
    TStaticLeaf* FCurItem = nullptr;
    int32_t FCurItemIndex = 0;
    // The index of each node the cursor went into among its owner's children.
    std::vector<int32_t> FIndexStack;
    int32_t FCurStream = 0;
    bool FFileStreamSaveAttempt = false;
    bool FMainStreamSaved = false;
    std::function<void(const std::string&)> FOnLog;
    std::vector<WideString> FParsedPath;
    WideString FBasePath;
    // The destination root and each folder entered below it, open.
    std::vector<std::unique_ptr<TFolderHandle>> FFolders;
    std::vector<std::string> FFolderNames;
    std::vector<uint8_t> Buffer;
};

// Which command the saving run gives next, from the saver's cursor: COMPLETE
// once every volume is walked, LEAVE_FOLDER at the end of a folder,
// SAVE_FOLDER for a folder holding a checked file at any depth (else
// SKIP_FOLDER), SKIP_FILE for an unchecked file, and for a checked one
// SAVE_FILE, a SAVE_STREAM for each of its streams, then SAVE_FILE_END.
class TSaveCommandRule {
public:
    uint8_t Next(const TFilesSaver& Saver);

private:
    TSL_File* FFile = nullptr;
    int32_t FStreamsGiven = 0;
};
