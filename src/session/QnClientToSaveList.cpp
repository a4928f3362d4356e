/*
 * Walks a tree of files and writes the checked ones to a local folder, an FTP server, a remote
 * storage or a DMG image. StartSaving opens the destination and puts a cursor on the first item;
 * then TSaveCommandRule::Next picks a command from the cursor, and PerformCommand carries it out
 * and moves the cursor, until the rule gives the complete command. The cursor and the
 * destination's current folder move in step, so entering or leaving a folder changes both.
 * Failures go to callbacks whose answers retry, skip or abort. The running totals sit behind a
 * mutex, so other threads can read them.
 */
#include "session/QnClientToSaveList.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <sys/stat.h>
#include <cstring>
#include <filesystem>

#include "engine/QnFilesProcessingRoot.h"
#include "engine/base/QnUtils.h"
#include "engine/files/QnFilesNodes.h"
#include "engine/files/QnFilesStreams.h"
#include "platform/CodePages.h"
#include "platform/Volumes.h"
#include "engine/hfs/QnHFS.h"
#include "engine/hfsadapter/QnHFSFiles.h"
#include "rdr/QnFileTransfereClientConnection.h"
#include "session/AdvapiEnc.h"
#include "session/QnDMGWriter.h"
#include "session/WinFTP.h"

// ---- TSavingInfo ----

int64_t TSavingInfo::GetTotalSizeToSave() {
    // Each total is locked on its own. Two getters called in a row can therefore see the states
    // before and after a stream was counted.
    std::lock_guard<std::mutex> g(FLock);
    return FTotalSizeToSave;
}
int64_t TSavingInfo::GetTotalSavedSize() {
    std::lock_guard<std::mutex> g(FLock);
    return FTotalSavedSize;
}
uint32_t TSavingInfo::GetTotalFilesToSave() {
    std::lock_guard<std::mutex> g(FLock);
    return FTotalFilesToSave;
}
uint32_t TSavingInfo::GetTotalFilesSaved() {
    std::lock_guard<std::mutex> g(FLock);
    return FTotalFilesSaved;
}
int64_t TSavingInfo::IncTotalSizeToSave(int64_t Value) {
    std::lock_guard<std::mutex> g(FLock);
    // The new total is answered from under the same lock, so it is the value this very addition
    // produced.
    return FTotalSizeToSave += Value;
}
int64_t TSavingInfo::IncTotalSavedSize(int64_t Value) {
    std::lock_guard<std::mutex> g(FLock);
    return FTotalSavedSize += Value;
}
uint32_t TSavingInfo::IncTotalFilesToSave(uint32_t Value) {
    std::lock_guard<std::mutex> g(FLock);
    return FTotalFilesToSave += Value;
}
uint32_t TSavingInfo::IncTotalFilesSaved(uint32_t Value) {
    std::lock_guard<std::mutex> g(FLock);
    return FTotalFilesSaved += Value;
}
void TSavingInfo::Clear() {
    std::lock_guard<std::mutex> g(FLock);
    FTotalSizeToSave = FTotalSavedSize = 0;
    FTotalFilesToSave = FTotalFilesSaved = 0;
}

// ---- names ----

namespace {

// The entries have to stay in capitals: SameAscii raises the letters of the name under test, but
// not those of the table.
constexpr const char16_t* DeviceNames[] = {u"CON",  u"PRN",  u"AUX",  u"CLOCK$", u"NUL",  u"COM1", u"COM2", u"COM3",
                                           u"COM4", u"COM5", u"COM6", u"COM7",   u"COM8", u"COM9", u"LPT1", u"LPT2",
                                           u"LPT3", u"LPT4", u"LPT5", u"LPT6",   u"LPT7", u"LPT8", u"LPT9"};

// These are the characters that Windows refuses in a file name. U+0000 is not among them;
// FolderEntryName and StoredName replace it later.
bool IsReservedChar(char16_t c) {
    switch (c) {
        case u'"':
        case u'*':
        case u'/':
        case u':':
        case u'<':
        case u'>':
        case u'?':
        case u'\\':
        case u'|':
            return true;
        default:
            return false;
    }
}

bool SameAscii(const WideString& a, const char16_t* b) {
    size_t n = std::char_traits<char16_t>::length(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        char16_t c = a[i];
        // Just a to z are raised, so the comparison does not depend on a locale. The second
        // argument must already be in capitals.
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
        if (c != b[i]) return false;
    }
    return true;
}

std::string Utf8(const WideString& s) { return Utf16ToUtf8(s); }

// The destination volume takes names with ':' and files of 4 GiB and more:
// false on FAT and exFAT, true on every other kind (and where the volume
// service knows none).
bool TargetTakesLargeFiles(const std::string& path) {
    TPathVolume v;
    if (!GetVolumeOfPath(path, v)) return true;
    std::string fs = AnsiLowerCase(v.FsType);
    // The last test is a prefix test and catches names such as fat32. Since vfat and exfat do not
    // begin with fat, they are listed one by one.
    return !(fs == "vfat" || fs == "msdos" || fs == "exfat" || fs.rfind("fat", 0) == 0);
}

}  // namespace

void MakeValidFileName(WideString& Name) {
    for (auto& c : Name)
        if (IsReservedChar(c)) c = u'_';
    // Windows drops a space or dot at the end of a name, so the last character is replaced. Just
    // one is changed: "a.." becomes "a._", and the folder name ".." becomes "._", which no longer
    // leads upwards.
    if (!Name.empty() && (Name.back() == u' ' || Name.back() == u'.')) Name.back() = u'_';
    const size_t dot = Name.rfind(u'.');
    // A device name stays reserved in front of an extension, so the part before the last dot is
    // compared. For "con.txt" the base is "con", and the underscore goes in at 3 to give
    // "con_.txt"; "NUL" becomes "NUL_".
    const WideString base = dot == WideString::npos ? Name : Name.substr(0, dot);
    for (const char16_t* device : DeviceNames)
        if (SameAscii(base, device)) {
            Name.insert(base.size(), u"_");
            break;
        }
}

std::string FolderEntryName(const WideString& Name) {
    // Makes the name that is really stored in a folder. It differs from the name shown to the user
    // when a character is replaced or the name is cut, so later lookups have to go through this
    // function too.
    WideString w = Name;
    for (auto& c : w)
        if (c == 0 || c == u'/') c = u'_';
    std::string s = Utf8(w);
    constexpr size_t MaxBytes = 255;
    if (s.size() <= MaxBytes) return s;
    // Keep the extension and cut the name before it at a character.
    size_t dot = s.rfind('.');
    // An ending of more than 127 bytes, dot included, is not kept as an extension; the whole name
    // is then cut as one piece.
    std::string ext = dot == std::string::npos || s.size() - dot > MaxBytes / 2 ? std::string() : s.substr(dot);
    std::string base = ext.empty() ? s : s.substr(0, dot);
    // A 300-byte name ending in ".txt" keeps 251 bytes of its base and comes to 255. base[keep] is
    // within the string, since the whole was longer than 255. While it is a UTF-8 continuation
    // byte the cut moves back, so no character is split.
    size_t keep = MaxBytes - ext.size();
    while (keep > 0 && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80)
        --keep;
    return base.substr(0, keep) + ext;
}

// ---- TFilesSaver ----

TFilesSaver::TFilesSaver() : Buffer(BufferSize) {}

TFilesSaver::~TFilesSaver() {
    std::unique_ptr<TQnAbstractFileTransfereClientConnection> storage;
    {
        std::lock_guard<std::mutex> guard(FFtpObjLock);
        // Cleared under the lock, so a ForceClose that comes later finds null and does not touch a
        // client about to be freed.
        FFTC = nullptr;
        storage = std::move(FFTCObj);
    }
    // Freed outside the lock: its threads may still reach the user interface,
    // which may be waiting in ForceClose.
    storage.reset();
    if (FDMG) {
        try {
            // Covers a run that ended with the image still open. An exception must not leave a
            // destructor, so it stops here.
            FDMG->Finalize();
        } catch (const std::exception&) {
            // The run has ended; its answer was given before.
        }
        FDMG.reset();
    }
    std::lock_guard<std::mutex> guard(FFtpObjLock);
    if (FFtpObj) FFtpObj->Close();
    FFtpObj.reset();
}

void TFilesSaver::ForceClose() {
    // Called while the worker may be blocked in a transfer. It closes or cancels but frees
    // nothing: the objects stay the worker's, whose blocked call then fails and finds the cancel.
    std::lock_guard<std::mutex> guard(FFtpObjLock);
    if (FFtpObj) FFtpObj->Close();
    // A remote-storage wait ends at once, as after a lost connection.
    if (FFTC) FFTC->Cancel();
}

bool TFilesSaver::Progress(int32_t Step, int64_t Max, int64_t Position, const std::string& Comment) {
    // True means that the user asked to stop. Without a handler it stays false. The canceled flag
    // is not set here; the callers do that.
    bool cancel = false;
    if (FOnProgress) FOnProgress(Step, Max, Position, Comment, cancel);
    return cancel;
}

TOnErrorAction TFilesSaver::AskCreateError(const std::string& Path, WideString& FileName, TCreateError Error,
                                           int64_t FileSize, int64_t DestinationSize) {
    // Abort is the preset, so the retry loops end when no handler is set. The handler may also
    // change FileName, which is why callers check the name again afterwards.
    TOnErrorAction action = eaAbort;
    if (FOnCreateError) FOnCreateError(Path, FileName, Error, FileSize, DestinationSize, action);
    return action;
}

TOnErrorAction TFilesSaver::AskSaveError(const WideString& FileName) {
    TOnErrorAction action = eaAbort;
    if (FOnSaveError) FOnSaveError(CurrentPathText(), FileName, action);
    return action;
}

std::string TFilesSaver::CurrentPathText() const { return Utf8(FCurrentPath); }

std::string TFilesSaver::FolderPathText() const {
    // Built from the stored folder names and not from FParsedPath. A name that was cut to 255
    // bytes would otherwise give a path that does not exist.
    std::string path = Utf8(FBasePath);
    for (const std::string& entry : FFolderNames) path += entry + "/";
    return path;
}

void TFilesSaver::Log(const std::string& Line) {
    if (FOnLog) FOnLog(Line);
}

void TFilesSaver::RebuildCurrentPath() {
    // Paths here use "/"; the remote storage and DMG images take a backslash.
    const char16_t separator = FDirection == sdFTC || FDirection == sdDMG ? u'\\' : u'/';
    // Rebuilt from the base each time, so going up needs no cutting of text. Base "/out/" with
    // folders a and b gives "/out/a/b/"; on the remote storage the same folders give "a\b\".
    FCurrentPath = FBasePath;
    for (const auto& name : FParsedPath) {
        FCurrentPath += name;
        FCurrentPath += separator;
    }
}

void TFilesSaver::CheckFileName(WideString& Name) const {
    // Also run after each question, because the user may have typed a new name.
    if (FDirection != sdDMG) {
        MakeValidFileName(Name);
        return;
    }
    // The image takes every name as it is, but "." and ".." would stay or
    // go up instead of naming a folder: they get the folder rule ("_", "._").
    if (Name == u"." || Name == u"..") Name.back() = u'_';
}

int32_t TFilesSaver::StartSaving(TStream64* DiskStream, uint32_t BytesPerSector, TSavingDirection Direction,
                                 const std::string& FTPURL, bool FTPPassive, const std::string& PathToSave,
                                 TFiles* Files, TQnAbstractFileTransfereClientConnection* FTC, TSavingInfo* SavingInfo) {
    FDiskStream = DiskStream;
    FDiskBytesPerSector = BytesPerSector;
    FDirection = Direction;
    {
        // The client is the saver's from here on, whatever the answer.
        std::lock_guard<std::mutex> guard(FFtpObjLock);
        FFTCObj.reset(FTC);
        // A client of another class leaves FFTC null. The sdFTC case below then answers
        // ERROR_FTC_NOT_CONNECTED, while FFTCObj still owns and frees the object.
        FFTC = dynamic_cast<TQnFileTransfereClientConnection*>(FTC);
    }
    // The "for all" answers hold for one run: one for existing items, one for failed creations and
    // one for failed saves, besides the overwrite answer.
    FExSkipAll = FExOverwriteAll = FCrSkipAll = FSvSkipAll = false;
    FSavingInfo = SavingInfo;
    if (FSavingInfo) FSavingInfo->Clear();
    FCurTotalProgress = 0;
    *FpCanceled = false;
    FFolders.clear();
    FFolderNames.clear();

    switch (Direction) {
        case sdDisk: {
            std::string path = PathToSave;
            for (;;) {
                // Each round makes the path, opens it and, on failure, asks with the path as the
                // name. A retry takes the edited path; another answer ends the run. An empty path
                // is not tried but goes straight to the question.
                if (!path.empty() && path.back() != '/') path += '/';
                if (!path.empty()) {
                    std::error_code ec;
                    std::filesystem::create_directories(path, ec);
                    // The error code of create_directories is not looked at: being able to open
                    // the folder is what counts. The handle becomes the bottom of FFolders.
                    if (auto root = TFolderHandle::Open(path)) {
                        FFolders.push_back(std::move(root));
                        break;
                    }
                }
                WideString asked = Utf8ToUtf16(path);
                if (AskCreateError(std::string(), asked, cePathFailed, 0, 0) != eaRetry)
                    return ERROR_CREATE_SAVE_PATH_FAILED;
                path = Utf16ToUtf8(asked);
            }
            // The volume of the folder the retries ended at, which the
            // answer to the question may have changed.
            FTargetIsNTFS = TargetTakesLargeFiles(path);
            FCurrentPath = Utf8ToUtf16(path);
            break;
        }
        case sdFTP: {
            FTargetIsNTFS = false;
            Progress(EP_QN_FTP_CONNECTING, 10, 0, std::string());
            TFtpConnection* ftp = nullptr;
            try {
                {
                    // The object is published under the lock before it opens, so ForceClose can
                    // reach it during a long connect.
                    std::lock_guard<std::mutex> guard(FFtpObjLock);
                    FFtpObj = std::make_unique<TFtpConnection>(FTPURL, "", "");
                    ftp = FFtpObj.get();
                }
                // Outside the lock: a cancel closes the connection while it opens.
                ftp->Open(FTPPassive);
            } catch (const std::exception&) {
                return ERROR_FTP_CANT_CONNECT;
            }
            std::string path = ftp->Host() + ftp->Path();
            if (!path.empty() && path.back() != '/') path += '/';
            FCurrentPath = Utf8ToUtf16(path);
            Progress(EP_QN_FTP_CONNECT, 10, 10, std::string());
            break;
        }
        case sdFTC:
            FTargetIsNTFS = false;
            if (!FFTC) return ERROR_FTC_NOT_CONNECTED;
            FCurrentPath.clear();
            break;
        case sdDMG: {
            // The name as given is kept, since each later part derives its own name from it.
            FDMGFileName = PathToSave;
            FDMGPartNumber = 0;
            // The volume that will hold the image (and its parts).
            const std::string folder = std::filesystem::path(PathToSave).parent_path().string();
            FTargetIsNTFS = TargetTakesLargeFiles(folder.empty() ? std::string(".") : folder);
            try {
                FDMG = std::make_unique<TDMGWriter>(PathToSave, "Recovered Files");
            } catch (const std::exception&) {
                return ERROR_CANNOT_CREATE_DMG_FILE;
            }
            FCurrentPath.clear();
            break;
        }
    }

    // The base is fixed before the first folder is entered; RebuildCurrentPath puts all later
    // paths together from it.
    FBasePath = FCurrentPath;
    FParsedPath.clear();
    FCurParentItem = Files;
    FCurItem = nullptr;
    FCurItemIndex = 0;
    FIndexStack.clear();
    // With nothing to save the cursor stays on the root, and the rule's first command is already
    // the complete one.
    FindFirstItem();
    return 0;
}

// ---- cursor ----

void TFilesSaver::MoveDeep() {
    // MoveDeep and MoveUp undo each other: the index pushed here is the place MoveUp returns to.
    // An empty folder leaves FCurItem null, which the command rule reads as "leave the folder".
    FIndexStack.push_back(FCurItemIndex);
    FCurParentItem = FCurItem;
    FCurItemIndex = 0;
    FCurItem = FCurParentItem->GetChildrensCount() > 0 ? FCurParentItem->GetChildren(0) : nullptr;
}

void TFilesSaver::MoveUp() {
    FCurItem = FCurParentItem;
    FCurParentItem = FCurParentItem->GetOwner();
    FCurItemIndex = FIndexStack.empty() ? 0 : FIndexStack.back();
    if (!FIndexStack.empty()) FIndexStack.pop_back();
}

void TFilesSaver::FindFirstItem() {
    // The root's children are tried one by one. The search stops in the first that is a volume and
    // has children; each other one is entered and left again, which keeps the index stack
    // balanced.
    if (!dynamic_cast<TFiles*>(FCurParentItem)) return;
    const int32_t count = FCurParentItem->GetChildrensCount();
    for (int32_t i = 0; i < count; ++i) {
        FCurItemIndex = i;
        FCurItem = FCurParentItem->GetChildren(i);
        MoveDeep();
        if (dynamic_cast<TSR_Volume*>(FCurParentItem) && FCurItem) return;
        MoveUp();
    }
    FCurItem = nullptr;
    FCurItemIndex = 0;
}

void TFilesSaver::FindNextItem() {
    if (!FCurParentItem) return;
    // Within a folder this is a step to the next sibling. After the last one FCurItem turns null
    // and the folder stays the parent, so that it can be left by a command of its own.
    if (FCurItemIndex + 1 < FCurParentItem->GetChildrensCount()) {
        ++FCurItemIndex;
        FCurItem = FCurParentItem->GetChildren(FCurItemIndex);
        return;
    }
    FCurItem = nullptr;
    if (!dynamic_cast<TSR_Volume*>(FCurParentItem)) return;
    // The volume is walked: on to the next volume with children.
    MoveUp();
    // After the move up the parent is the files root and FCurItemIndex is the place of the
    // finished volume. With three volumes, the second empty, the first is followed by the third.
    TStaticLeaf* files = FCurParentItem;
    const int32_t count = files->GetChildrensCount();
    for (int32_t i = FCurItemIndex + 1; i < count; ++i) {
        FCurItemIndex = i;
        FCurItem = files->GetChildren(i);
        MoveDeep();
        if (dynamic_cast<TSR_Volume*>(FCurParentItem) && FCurItem) return;
        MoveUp();
    }
    // None follows: the cursor ends at the files root, the last volume current.
}

// ---- folders ----

std::string TFilesSaver::Utf8Name(const WideString& Name) const {
    // The image keeps every name; a folder here and an FTP server take
    // neither U+0000 nor names over 255 bytes.
    return FDirection == sdDMG ? Utf8(Name) : FolderEntryName(Name);
}

WideString TFilesSaver::StoredName(const WideString& Name) const {
    switch (FDirection) {
        case sdDisk:
        case sdFTP:
            // Goes through the stored form and back to UTF-16, so cuts and replaced characters
            // show in the result. SaveFileStream numbers duplicates on this form.
            return Utf8ToUtf16(FolderEntryName(Name));
        case sdFTC: {
            WideString w = Name;
            for (auto& c : w)
                if (c == 0) c = u'_';
            return w;
        }
        case sdDMG:
            break;
    }
    return Name;
}

bool TFilesSaver::ConnectionUsable() {
    // Tells a lost connection from a refused request. A folder or an image has no connection to
    // lose, so for those each failure goes to the user.
    if (FDirection == sdFTP) return FFtpObj && FFtpObj->Active();
    if (FDirection == sdFTC) return FFTC && FFTC->GetActive();
    return true;
}

// A finalised image counts as none. Callers thus need one null check to keep from writing into an
// image that is complete.
TDMGWriter* TFilesSaver::OpenImage() const { return FDMG && !FDMG->GetFinalized() ? FDMG.get() : nullptr; }

bool TFilesSaver::FinalizeImage() {
    // Having no image counts as success, so callers need not ask first.
    if (!FDMG) return true;
    try {
        FDMG->Finalize();
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

namespace {

// The dates and Finder flags of an HFS item, as the image keeps them.
template <class TItem>
THFSCommonInfo HFSInfoOf(TItem& Item) {
    THFSCommonInfo info;
    // The item's times are local and are turned into UTC before the conversion to an HFS date.
    info.CrDate = static_cast<uint32_t>(DateTimeToHFSDate(UTCTimeFromLocalTime(Item.GetCTime())));
    info.ModDate = static_cast<uint32_t>(DateTimeToHFSDate(UTCTimeFromLocalTime(Item.GetMTime())));
    info.FinderFlags = Item.GetfinderFlags();
    info.FinderExtFlags = Item.GetfinderExFlags();
    return info;
}

}  // namespace

bool TFilesSaver::EnsureFolder(TST_Folder& Folder, const WideString& Name) {
    // A folder that exists counts as made, so saving into a used destination merges the trees.
    // Exceptions become false, and the caller finds the cause through ConnectionUsable. Disk
    // folders are not made here but in CreateFolder.
    try {
        switch (FDirection) {
            case sdDisk:
                break;
            case sdFTP: {
                const std::string n = Utf8Name(Name);
                if (FFtpObj->FolderExists(n)) return true;
                FFtpObj->CreateFolder(n);
                return true;
            }
            case sdFTC: {
                const WideString n = StoredName(Name);
                // A refused creation is a failure like any other.
                return FFTC->DirExists(n) || FFTC->CreateDir(n);
            }
            case sdDMG: {
                TDMGWriter* image = OpenImage();
                if (!image) return false;
                const std::string n = Utf8Name(Name);
                if (image->FolderExists(n)) return true;
                // HFS folders pass on their dates and Finder flags. Other folders have none to
                // give, so null goes to the image.
                if (auto* hfs = dynamic_cast<TST_HFSFolder*>(&Folder)) {
                    const THFSCommonInfo info = HFSInfoOf(*hfs);
                    return image->CreateFolder(n, &info);
                }
                return image->CreateFolder(n, nullptr);
            }
        }
    } catch (const std::exception&) {
        return false;
    }
    return false;
}

bool TFilesSaver::EnterFolder(const WideString& Name) {
    try {
        switch (FDirection) {
            case sdDisk:
                return false;
            case sdFTP:
                // An error shows here as an exception, which the handler below turns into false;
                // the remote storage and the image answer with a bool.
                FFtpObj->SetCurrentFolder(Utf8Name(Name));
                return true;
            case sdFTC:
                return FFTC->ChangeDir(StoredName(Name));
            case sdDMG: {
                TDMGWriter* image = OpenImage();
                return image && image->SetCurrentFolder(Utf8Name(Name));
            }
        }
    } catch (const std::exception&) {
        return false;
    }
    return false;
}

TCreateFolderResult TFilesSaver::CreateFolder(TST_Folder& Folder) {
    // Makes or finds the folder, enters it and adds it to the path. Once a cancel is set, a
    // failure to reach the folder is answered with crOk: the cancel ends the run, and no error is
    // shown for a connection that it closed.
    WideString name;
    Folder.GetName(name);
    CheckFileName(name);
    if (Progress(EP_QN_CREATE_FOLDER, 1, 0, Utf8(name))) return crAborted;
    const TCreateFolderResult lost = FDirection == sdFTP ? crFTPConnectionLost : crFTCConnectionLost;
    if (FDirection != sdDisk) {
        // The question comes up just while the connection works, since a retry over a lost one
        // could not succeed. The name may come back changed and goes through the rules again
        // before the next try.
        while (!EnsureFolder(Folder, name)) {
            if (!ConnectionUsable()) return Canceled() ? crOk : lost;
            if (AskCreateError(CurrentPathText(), name, ceFolderFailed, 0, 0) != eaRetry) return crAborted;
            CheckFileName(name);
        }
        if (!EnterFolder(name)) {
            if (Canceled()) return crOk;
            return ConnectionUsable() ? crFailed : lost;
        }
        // Added after the folder was entered, so the path matches the destination's own current
        // folder. StartNextImagePart builds the folders again from this list.
        FParsedPath.push_back(name);
        RebuildCurrentPath();
        return crOk;
    }
    TFolderHandle* here = CurrentFolder();
    if (!here) return crFailed;
    std::string entry;
    for (;;) {
        entry = FolderEntryName(name);
        TFolderHandle::TKind kind = here->Kind(entry);
        // A link (or anything but a folder or a file) under the name is
        // replaced, never entered.
        if (kind == TFolderHandle::TKind::Other) here->RemoveItem(entry), kind = TFolderHandle::TKind::None;
        // An existing folder is used as it is, and a free name gets a new one. A file under the
        // name goes to the question.
        if (kind == TFolderHandle::TKind::Folder || (kind == TFolderHandle::TKind::None && here->CreateFolder(entry)))
            break;
        if (AskCreateError(CurrentPathText(), name, ceFolderFailed, 0, 0) != eaRetry) return crAborted;
        CheckFileName(name);
    }
    auto sub = here->OpenFolder(entry);
    if (!sub) return Canceled() ? crOk : crFailed;
    // FFolders has one handle more than FFolderNames has names, because the root at the bottom is
    // unnamed. The two have to grow and shrink together.
    FFolders.push_back(std::move(sub));
    FFolderNames.push_back(entry);
    FParsedPath.push_back(name);
    RebuildCurrentPath();
    return crOk;
}

int32_t TFilesSaver::MoveUpFromCurFolder() {
    // Leaves the destination's folder; the cursor is moved by the caller. At the base there is
    // nothing to leave.
    if (FParsedPath.empty()) return 0;
    switch (FDirection) {
        case sdDisk:
            // The root handle has to stay, since files are created through the handle on top.
            if (FFolders.size() < 2) return 0;
            FFolders.pop_back();
            // The folder just left goes again when nothing was written into it.
            FFolders.back()->RemoveEmptyFolder(FFolderNames.back());
            FFolderNames.pop_back();
            break;
        case sdFTP:
            try {
                // Once the connection is gone this is an error, unless a cancel closed it.
                FFtpObj->SetCurrentFolder("..");
            } catch (const std::exception&) {
                if (!FFtpObj->Active() && !Canceled()) return ERROR_FTP_CONNECTION_LOST;
            }
            break;
        case sdFTC:
            try {
                FFTC->ChangeDir(u"..");
            } catch (const std::exception&) {
                if (!FFTC->GetActive() && !Canceled()) return ERROR_FTC_NOT_CONNECTED;
            }
            break;
        case sdDMG: {
            TDMGWriter* image = OpenImage();
            if (!image || !image->SetCurrentFolder("..")) return 0;
            // The name is copied before it leaves the path, because the removal needs it and has
            // to run from the parent.
            const WideString left = FParsedPath.back();
            FParsedPath.pop_back();
            RebuildCurrentPath();
            // Gone again when nothing went into it.
            image->RemoveFolder(Utf8Name(left));
            return 0;
        }
    }
    FParsedPath.pop_back();
    RebuildCurrentPath();
    return 0;
}

int32_t TFilesSaver::StartNextImagePart() {
    // The full part is completed before the next is opened, so each part is an image of its own.
    // If the new part cannot be created FDMG stays null, and later commands find no image.
    if (!FinalizeImage()) return ERROR_DMG_WRITE_FAILED;
    FDMG.reset();
    ++FDMGPartNumber;
    // saved.dmg goes on in saved.part1.dmg, saved.part2.dmg ...
    const std::filesystem::path first(FDMGFileName);
    // The number is set into the first image's name each time, so part 2 does not become
    // "saved.part1.part2.dmg". It also goes into the volume name, as in "Recovered Files #2".
    const std::string number = std::to_string(FDMGPartNumber);
    const std::filesystem::path part =
        first.parent_path() / (first.stem().string() + ".part" + number + first.extension().string());
    try {
        FDMG = std::make_unique<TDMGWriter>(part.string(), "Recovered Files #" + number);
    } catch (const std::exception&) {
        return ERROR_CANNOT_CREATE_DMG_FILE;
    }
    // The next file belongs in the same folder as before, so the path to it is made again and
    // entered step by step. These copies carry no dates or flags.
    for (const WideString& entry : FParsedPath) {
        const std::string n = Utf8Name(entry);
        FDMG->CreateFolder(n, nullptr);
        FDMG->SetCurrentFolder(n);
    }
    return 0;
}

int32_t TFilesSaver::GoingToSaveFile(TSL_File& File) {
    // Only an image on a volume whose files stay below 4 GiB is split.
    if (FDirection != sdDMG || FTargetIsNTFS || !OpenImage()) return 0;
    // Judged once for each file, before its first stream, so a file is not spread over two images.
    // An estimate equal to the limit still fits. A single file above the limit also starts a new
    // part and is written there whole.
    const int64_t size = File.GetFileSize();
    const int64_t estimate = FDMGEstimate ? FDMGEstimate(*FDMG, size) : FDMG->EstimateSize(size);
    if (estimate <= DMGPartLimit) return 0;
    return StartNextImagePart();
}

// ---- one stream ----

bool TFilesSaver::IsFileExistsEx(const WideString& Name, int64_t& Size) {
    // Folders count as taken names too, but with size 0; the size is shown when the user is asked
    // about overwriting.
    Size = 0;
    switch (FDirection) {
        case sdDisk: {
            TFolderHandle* here = CurrentFolder();
            if (!here) return false;
            // A link or anything else under the name counts as an item that is there.
            return here->Kind(FolderEntryName(Name), &Size) != TFolderHandle::TKind::None;
        }
        case sdFTP: {
            const std::string n = Utf8Name(Name);
            if (FFtpObj->FileExistsEx(n, Size)) return true;
            // The file lookup may have left a value behind, and a folder has to answer 0.
            Size = 0;
            return FFtpObj->FolderExists(n);
        }
        case sdFTC:
            try {
                const WideString n = StoredName(Name);
                if (FFTC->FileExistsEx(n, Size)) return true;
                Size = 0;
                return FFTC->DirExists(n);
            } catch (const std::exception&) {
                // Not found: the open that follows tells a lost connection.
                Size = 0;
                return false;
            }
        case sdDMG: {
            TDMGWriter* image = OpenImage();
            if (!image) return false;
            const std::string n = Utf8Name(Name);
            if (image->FileExistsEx(n, Size)) return true;
            Size = 0;
            return image->FolderExists(n);
        }
    }
    return false;
}

uint32_t TFilesSaver::ImportCallback(uint8_t* Data, void* CallbackContext, uint32_t* Length) {
    // WriteEncryptedFileRaw calls this until it answers success with a length of 0. Length comes
    // in as the room in Data and goes out as the bytes supplied: with 100 bytes left and room for
    // 64, the calls give 64, 36 and then 0.
    auto* ctx = static_cast<TEncryptedFileCallbackContext*>(CallbackContext);
    const int64_t length = std::min<int64_t>(*Length, ctx->RemainsToWrite);
    *Length = static_cast<uint32_t>(std::max<int64_t>(length, 0));
    if (length <= 0) return 0;
    int64_t got = 0;
    while (got < length) {
        int64_t n = ctx->Source->Read64(Data + got, length - got);
        if (n <= 0) break;
        got += n;
    }
    // An end before the announced size is a failed import, never data
    // made up to fill the piece.
    if (got < length) return 1;
    *ctx->pSavedSize += length;
    ctx->RemainsToWrite -= length;
    if (ctx->OnProgress) {
        // The cancel goes to the caller's flag, and the nonzero answer stops the import.
        // SaveFileStream reads the flag to tell a cancel from a failure.
        ctx->OnProgress(EP_QN_SAVING_FILE_STREAM, ctx->StreamSize, ctx->StreamSize - ctx->RemainsToWrite,
                        Utf8(ctx->StreamName), *ctx->pCanceled);
        if (*ctx->pCanceled) return 1;
    }
    return 0;
}

namespace {

// The extension as the file-name routines take it: from the last dot on.
size_t ExtensionStart(const WideString& Name) {
    size_t dot = Name.rfind(u'.');
    // Without a dot the end of the name is answered, so substr gives an empty extension. For
    // ".profile" it is 0: the whole name is the extension, and numbering gives ".1.profile".
    return dot == WideString::npos ? Name.size() : dot;
}

// Reads until Count bytes are in Buffer or the source ends; answers how many.
int64_t ReadFull(TStream64& Source, uint8_t* Buffer, int64_t Count) {
    int64_t got = 0;
    while (got < Count) {
        int64_t n = Source.Read64(Buffer + got, Count - got);
        if (n <= 0) break;
        got += n;
    }
    return got;
}

bool WriteAll(THandle Out, const uint8_t* Data, int64_t Count) {
    // A short write counts as a failure; the rest is not tried again.
    return write(Out, Data, static_cast<size_t>(Count)) == static_cast<ssize_t>(Count);
}

// A local time of the stream as the file's time; 0 leaves the time the
// system set.
timespec FileTimeOf(TDateTime Local) {
    timespec t{};
    if (Local == 0) {
        // UTIME_OMIT tells futimens to leave that one time alone while the other may still be set.
        t.tv_nsec = UTIME_OMIT;
        return t;
    }
    const TDateTime utc = UTCTimeFromLocalTime(Local);
    // To the millisecond, the precision of a TDateTime: a whole second must
    // not come out as the one before.
    const int64_t ms = std::llround((utc - 25569.0) * 86400000.0);
    // 25569 is the number of days from 30 December 1899, where a TDateTime starts, to 1 January
    // 1970. Times before 1970 have to round down, as the nanoseconds may not be negative: -1 ms
    // gives second -1 and 999000000 ns, and -1000 ms gives second -1 and 0 ns.
    t.tv_sec = static_cast<time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    t.tv_nsec = static_cast<long>((ms - static_cast<int64_t>(t.tv_sec) * 1000) * 1000000);
    return t;
}

}  // namespace

namespace {

// The destination of one attempt, whichever kind it is.
struct TDestinationFile {
    // One member is in use at a time, by direction. The stream objects free themselves, but Out
    // and ImportContext are plain handles and have to be closed by hand after the copy.
    THandle Out = INVALID_HANDLE_VALUE;
    void* ImportContext = nullptr;
    std::unique_ptr<TFtpStream> Ftp;
    std::unique_ptr<TQnFTCStream> Remote;
    std::unique_ptr<TDMGFileStream> Image;
};

}  // namespace

// Saves one stream in rounds of the outer loop: settle the name, open the destination, copy,
// close, then judge the result. A failed round can be tried again from the start. On return
// StreamSize is the size the source announced and SavedSize counts the bytes of the last round,
// also when that one failed.
TSaveFileResult TFilesSaver::SaveFileStream(TSL_File& File, int32_t StreamIndex, int64_t& StreamSize,
                                            int64_t& SavedSize) {
    WideString name;
    File.GetName(name);
    CheckFileName(name);
    StreamSize = 0;
    SavedSize = 0;
    TFolderHandle* here = CurrentFolder();
    if (FDirection == sdDisk && !here) return srSkiped;
    if (FDirection == sdFTP && !FFtpObj) return srFTPConnectionLost;
    if (FDirection == sdFTC && !FFTC) return srFTCConnectionLost;
    if (FDirection == sdDMG && !OpenImage()) return srDMGWriteFailed;

    if (StreamIndex > 0) {
        WideString streamName;
        File.GetRealDataStreamName(StreamIndex, streamName);
        if (FDirection == sdDMG) {
            // One resource fork holds one stream: the first named stream.
            if (StreamIndex > 1) {
                Log("Named stream \"" + Utf8(streamName) + "\" of \"" + Utf8(name) +
                    "\" skipped: the image keeps one stream beside the data");
                return srSkiped;
            }
        } else if (FDirection != sdDisk || !FTargetIsNTFS) {
            Log("Named stream \"" + Utf8(streamName) + "\" of \"" + Utf8(name) +
                "\" skipped: the destination does not take it");
            return srSkiped;
        } else {
            // Written beside the file, as "name:stream", which is how an NTFS
            // destination shows it; the stream's name comes from the disk.
            MakeValidFileName(streamName);
            // The stream's name was checked before the colon is added, since the check would turn
            // the colon into "_". File "report.txt" with stream "notes" becomes
            // "report.txt:notes".
            name += u':';
            name += streamName;
        }
    }

    // Kept so that numbering starts from the file's own name in each round and does not add a
    // second number to one already there.
    const WideString sanitised = name;
    std::unique_ptr<TQnFileStream> source =
        File.GetDataStream(StreamIndex, FDiskStream, false, 0, 1, FDiskBytesPerSector);
    // A missing source gives size 0. The destination is still opened and closed, and the round
    // then counts as failed, so the user is asked.
    StreamSize = source ? std::max<int64_t>(0, source->GetSize()) : 0;
    if (Progress(EP_QN_SAVING_FILE_STREAM, 10, 0, Utf8(name))) {
        SetCanceled();
        return srCanceled;
    }
    // An encrypted file is imported in its raw form just when all of this holds; otherwise its
    // bytes are copied like those of other files.
    const bool rawImport = FDirection == sdDisk && source && dynamic_cast<TQnEncryptedFileStream*>(source.get()) &&
                           FTargetIsNTFS && EncryptionAvailable();

    for (;;) {  // one attempt
        // A new round starts from zero: the count is reset and the source rewound, or a retry
        // would go on in the middle.
        SavedSize = 0;
        if (source) source->Seek64(0, soFromBeginning);

        // What to do about an item of the name (the main stream only).
        TDestinationFile dest;
        for (;;) {
            int64_t existingSize = 0;
            while (StreamIndex == 0 && IsFileExistsEx(name, existingSize)) {
                if (FResolveDupNames) {
                    // Numbered from the file's own name: report.txt gives
                    // report.1.txt, report.2.txt.
                    // The number goes into the name as it is stored, so
                    // that cutting an over-long name never drops it.
                    const WideString original = StoredName(sanitised);
                    // The extension is found in the stored name, not the original one, so the
                    // length test below measures what will really be written.
                    const size_t ext = ExtensionStart(original);
                    for (uint32_t n = 1;; ++n) {
                        const WideString number = u'.' + Utf8ToUtf16(std::to_string(n));
                        WideString base = original.substr(0, ext);
                        // Shortens the base until base, number and extension fit into 255 bytes of
                        // UTF-8. It drops UTF-16 units: once the low half of a surrogate pair is
                        // gone, the high half at the end goes too, as it would not be a valid
                        // character alone.
                        while (!base.empty() &&
                               Utf8(base + number + original.substr(ext)).size() > 255) {
                            base.pop_back();
                            if (!base.empty() && base.back() >= 0xD800 && base.back() < 0xDC00) base.pop_back();
                        }
                        name = base + number + original.substr(ext);
                        // The first free number wins. This break ends the counting and the next
                        // one the existing-name check, with the new name in place.
                        if (!IsFileExistsEx(name, existingSize)) break;
                    }
                    break;
                }
                if (FExOverwriteAll) break;
                if (FExSkipAll) return srSkiped;
                // A changed name is looked up again by the loop condition, so a retry with another
                // taken name asks once more.
                TOnErrorAction action = AskCreateError(CurrentPathText(), name, ceFileExists, StreamSize, existingSize);
                CheckFileName(name);
                if (action == eaSkip) return srSkiped;
                if (action == eaSkipAll) {
                    FExSkipAll = true;
                    return srSkiped;
                }
                if (action == eaAbort) return srCanceled;
                if (action == eaOverwriteAll) FExOverwriteAll = true;
                if (action == eaOverwrite || action == eaOverwriteAll) break;
                // eaRetry: look again.
            }

            // Open the destination.
            bool opened = false;
            switch (FDirection) {
                case sdDisk:
                    if (rawImport) {
                        // The raw import takes a full path, not a folder handle, so the path is
                        // put together from the stored names.
                        const WideString full = Utf8ToUtf16(FolderPathText() + FolderEntryName(name));
                        if (OpenEncryptedFileRaw(full.c_str(), CREATE_FOR_IMPORT, &dest.ImportContext) != 0)
                            dest.ImportContext = nullptr;
                        opened = dest.ImportContext != nullptr;
                    } else {
                        // Created through the open folder handle, so no path is looked up again
                        // from the top.
                        dest.Out = here->CreateFile(FolderEntryName(name));
                        opened = dest.Out != INVALID_HANDLE_VALUE;
                    }
                    break;
                case sdFTP:
                    try {
                        dest.Ftp = FFtpObj->CreateFileStream(Utf8Name(name), FTP_GENERIC_WRITE, StreamSize);
                        opened = true;
                    } catch (const std::exception&) {
                        // A refused file on a live connection goes on to the question below; a
                        // lost connection ends the stream here, because a retry could not succeed.
                        if (!FFtpObj->Active()) return srFTPConnectionLost;
                    }
                    break;
                case sdFTC:
                    try {
                        dest.Remote = FFTC->OpenFile_Write(StoredName(name), true, nullptr, 0);
                        opened = dest.Remote != nullptr;
                    } catch (const std::exception&) {
                        if (!FFTC->GetActive()) return srFTCConnectionLost;
                    }
                    break;
                case sdDMG:
                    try {
                        // Stream 0 becomes the data fork and the first named stream the resource
                        // fork. HFS files also bring their type and creator codes.
                        const TForkType fork = StreamIndex == 0 ? fkData : fkResource;
                        if (auto* hfs = dynamic_cast<TSL_HFSFile*>(&File)) {
                            const THFSCommonInfo info = HFSInfoOf(*hfs);
                            dest.Image = FDMG->CreateFileStream(Utf8Name(name), fork, &info, hfs->GetfileType(),
                                                                hfs->GetfileCreator());
                        } else {
                            dest.Image = FDMG->CreateFileStream(Utf8Name(name), fork, nullptr, 0, 0);
                        }
                        opened = dest.Image != nullptr;
                    } catch (const std::exception&) {
                    }
                    break;
            }
            if (opened) break;
            if (FCrSkipAll) return srSkiped;
            TOnErrorAction action = AskCreateError(CurrentPathText(), name, ceFileFailed, StreamSize, 0);
            CheckFileName(name);
            if (action == eaSkip) return srSkiped;
            if (action == eaSkipAll) {
                FCrSkipAll = true;
                return srSkiped;
            }
            if (action == eaAbort) return srCanceled;
            // eaOverwrite, eaOverwriteAll, eaRetry: from the existing-name check on.
        }

        // Writes one piece; false when the destination took less.
        auto write = [&](const uint8_t* Data, int64_t Count) -> bool {
            switch (FDirection) {
                case sdDisk:
                    return WriteAll(dest.Out, Data, Count);
                case sdFTP:
                    try {
                        // The cast loses nothing, because pieces are cut to BufferSize before they
                        // get here.
                        return dest.Ftp->Write(Data, static_cast<int32_t>(Count)) == Count;
                    } catch (const std::exception&) {
                        return false;
                    }
                case sdFTC:
                    return dest.Remote->Write64(Data, Count) == Count;
                case sdDMG:
                    return dest.Image->Write64(Data, Count) == Count;
            }
            return false;
        };
        // What a failed piece of Count bytes means: a lost connection, a
        // full remote storage or image, or (srOk) a failed attempt.
        auto writeFailure = [&](int64_t Count) -> TSaveFileResult {
            // For a folder on disk the answer stays srOk, which leaves the decision to the user
            // through AskSaveError. A failed image write ends the run without a question.
            switch (FDirection) {
                case sdDisk:
                    break;
                case sdFTP:
                    if (!FFtpObj->Active()) return srFTPConnectionLost;
                    break;
                case sdFTC:
                    if (!FFTC->GetActive()) return srFTCConnectionLost;
                    try {
                        if (FFTC->GetFreeSpaceOnServer() < Count) return srFTCNotEnoughFreeSpace;
                    } catch (const std::exception&) {
                        return srFTCConnectionLost;
                    }
                    break;
                case sdDMG:
                    return srDMGWriteFailed;
            }
            return srOk;
        };

        bool failed = !source;
        bool canceled = false;
        TSaveFileResult ending = srOk;  // a failure that ends the stream at once
        if (rawImport) {
            // The callback writes to this local flag and to SavedSize through the context, so both
            // have to outlive the import call.
            bool localCancel = false;
            TEncryptedFileCallbackContext ctx{source.get(), &localCancel, &SavedSize, StreamSize,
                                              StreamSize,   FOnProgress,  name};
            if (WriteEncryptedFileRaw(&TFilesSaver::ImportCallback, &ctx, dest.ImportContext) != 0) failed = true;
            if (localCancel) canceled = true;
            CloseEncryptedFileRaw(dest.ImportContext);
            dest.ImportContext = nullptr;
        } else {
            int64_t remaining = StreamSize;
            while (!failed && remaining > 0) {
                const int64_t piece = std::min<int64_t>(remaining, BufferSize);
                const int64_t got = ReadFull(*source, Buffer.data(), piece);
                // Only what the source delivered is written; an end before
                // its announced size is a failed attempt.
                if (got > 0 && !write(Buffer.data(), got)) {
                    failed = true;
                    // The cause is looked up at once, before closing the stream can change the
                    // state of the connection.
                    ending = writeFailure(piece);
                    break;
                }
                SavedSize += got;
                if (got < piece) {
                    failed = true;
                    break;
                }
                remaining -= piece;
                // Positions are reported between full buffers; the end is reported once, after the
                // loop. A stream of two and a half buffers reports after the first, after the
                // second and at its full size, while one shorter than a buffer reports just the
                // end.
                if (piece == BufferSize && remaining > 0 &&
                    Progress(EP_QN_SAVING_FILE_STREAM, StreamSize, SavedSize, Utf8(name))) {
                    canceled = true;
                    break;
                }
            }
            // A cancel on this last report still counts as canceled, although all the data has
            // been written.
            if (!failed && !canceled && Progress(EP_QN_SAVING_FILE_STREAM, StreamSize, StreamSize, Utf8(name)))
                canceled = true;

            // Close, also after a cancel or a failure.
            const bool copied = !failed && !canceled;
            switch (FDirection) {
                case sdDisk:
                    // The file's times, also after a cancel or a failure.
                    if (source) {
                        // Set just before the close, since writing would change the modification
                        // time again.
                        const timespec times[2] = {FileTimeOf(source->GetStreamATime()),
                                                   FileTimeOf(source->GetStreamMTime())};
                        futimens(dest.Out, times);
                    }
                    // A write error can show up as late as the close, so a copy that went well may
                    // still turn into a failed one here.
                    if (close(dest.Out) != 0) failed = true;
                    break;
                case sdFTP:
                    // The end of the transfer carries the server's verdict.
                    try {
                        dest.Ftp->Finish();
                    } catch (const std::exception&) {
                        // After a failure or a cancel, an error from Finish tells nothing new, so
                        // the earlier result is kept.
                        if (copied) {
                            failed = true;
                            if (!FFtpObj->Active()) ending = srFTPConnectionLost;
                        }
                    }
                    dest.Ftp.reset();
                    break;
                case sdFTC:
                    if (!dest.Remote->CloseGracefully() && copied) {
                        failed = true;
                        try {
                            // The server does not say why the close failed, so free space below
                            // one buffer is taken as a full storage.
                            if (FFTC->GetFreeSpaceOnServer() < BufferSize) ending = srFTCNotEnoughFreeSpace;
                        } catch (const std::exception&) {
                            ending = srFTCConnectionLost;
                        }
                    }
                    dest.Remote.reset();
                    break;
                case sdDMG:
                    dest.Image.reset();
                    break;
            }
        }
        // The order matters: a cancel outranks a failure, and a failure that ends the run outranks
        // the question to the user.
        if (canceled) {
            SetCanceled();
            return srCanceled;
        }
        if (ending != srOk) return ending;
        if (!failed) return srOk;

        // An earlier "skip all" answers in the user's place.
        TOnErrorAction action = FSvSkipAll ? eaSkipAll : AskSaveError(name);
        if (action == eaSkip || action == eaSkipAll) {
            FSvSkipAll = FSvSkipAll || action == eaSkipAll;
            // A skipped stream leaves nothing half-written behind.
            if (FDirection == sdDisk && !rawImport) here->RemoveItem(FolderEntryName(name));
            return srSkiped;
        }
        if (action == eaAbort) return srCanceled;
        // eaRetry, eaOverwrite, eaOverwriteAll: a new attempt.
    }
}

// ---- commands ----

int32_t TFilesSaver::PerformCommand(uint8_t Command) {
    // The image is completed on a cancel or an error, so that what was saved so far can be opened.
    // The two image errors are left out because there the image is missing or has itself failed.
    int32_t answer = DoCommand(Command);
    // A run that stops leaves a complete image behind: finalised at once.
    if (FDirection == sdDMG && OpenImage() &&
        (Canceled() || (answer != 0 && answer != ERROR_CANNOT_CREATE_DMG_FILE && answer != ERROR_DMG_WRITE_FAILED)) &&
        !FinalizeImage())
        answer = ERROR_DMG_WRITE_FAILED;
    return answer;
}

int32_t TFilesSaver::DoCommand(uint8_t Command) {
    if (Command < 1 || Command > 9) return 1;
    // With no current item both casts give null, so the commands that need a folder or a file
    // answer ERROR_WRONG_ITEM_FOR_SAVING.
    auto* folder = dynamic_cast<TST_Folder*>(FCurItem);
    auto* file = dynamic_cast<TSL_File*>(FCurItem);
    switch (Command) {
        case SAVE_COMMAND_SKIP_FOLDER:
            if (!folder) return ERROR_WRONG_ITEM_FOR_SAVING;
            FindNextItem();
            return 0;
        case SAVE_COMMAND_SKIP_FILE:
            if (!file) return ERROR_WRONG_ITEM_FOR_SAVING;
            FindNextItem();
            return 0;
        case SAVE_COMMAND_SAVE_FOLDER: {
            if (!folder) return ERROR_WRONG_ITEM_FOR_SAVING;
            switch (CreateFolder(*folder)) {
                case crOk:
                    // The cursor goes down after the destination has, so the two stay in the same
                    // folder.
                    MoveDeep();
                    return 0;
                case crAborted:
                    // The user has already answered a question, so the run is marked as canceled
                    // and the caller shows no further error for the code returned here.
                    SetCanceled();
                    return ERROR_CREATE_FOLDER_FAILED;
                case crFailed:
                    return ERROR_CREATE_FOLDER_FAILED;
                case crFTPConnectionLost:
                    return ERROR_FTP_CONNECTION_LOST;
                case crFTCConnectionLost:
                    return ERROR_FTC_CONNECTION_LOST;
            }
            return 0;
        }
        case SAVE_COMMAND_SAVE_FILE:
            if (!file) return ERROR_WRONG_ITEM_FOR_SAVING;
            // Starts a file's sequence. The stream commands that follow count FCurStream up from
            // 0, and the end command reads the two flags reset here.
            FCurStream = 0;
            FFileStreamSaveAttempt = false;
            FMainStreamSaved = false;
            if (FSavingInfo && FOnProgress &&
                Progress(EP_QN_TOTAL_SAVING_PROGREESS, FSavingInfo->GetTotalSizeToSave(), FCurTotalProgress,
                         std::string()))
                SetCanceled();
            return GoingToSaveFile(*file);
        case SAVE_COMMAND_SAVE_FILE_END:
            if (!file) return ERROR_WRONG_ITEM_FOR_SAVING;
            FindNextItem();
            // A file counts as saved when its main data was written whole.
            if (FFileStreamSaveAttempt && FMainStreamSaved && FSavingInfo) FSavingInfo->IncTotalFilesSaved(1);
            FFileStreamSaveAttempt = false;
            FMainStreamSaved = false;
            return 0;
        case SAVE_COMMAND_LEAVE_FOLDER:
            // Allowed once the folder's items are used up, which is when FCurItem is null.
            if (FCurItem || !dynamic_cast<TST_Folder*>(FCurParentItem)) return ERROR_WRONG_ITEM_FOR_SAVING;
            {
                // The destination goes up first, while FParsedPath still names the folder. The
                // cursor moves on whatever the answer, so an error does not leave it in the old
                // folder.
                int32_t r = MoveUpFromCurFolder();
                MoveUp();
                FindNextItem();
                return r;
            }
        case SAVE_COMMAND_SKIP_SAVED_STREAM:
            ++FCurStream;
            return file ? 0 : ERROR_WRONG_ITEM_FOR_SAVING;
        case SAVE_COMMAND_SAVE_STREAM: {
            if (!file) return ERROR_WRONG_ITEM_FOR_SAVING;
            int64_t streamSize = 0, savedSize = 0;
            int32_t answer = 0;
            const TSaveFileResult result = SaveFileStream(*file, FCurStream, streamSize, savedSize);
            switch (result) {
                case srOk:
                case srSkiped:
                    break;
                case srCanceled:
                    SetCanceled();
                    break;
                case srFTPConnectionLost:
                    // A cancel closes the connection itself, so the loss that follows is its
                    // result and is not answered as an error.
                    answer = Canceled() ? 0 : ERROR_FTP_CONNECTION_LOST;
                    break;
                case srFTCConnectionLost:
                    answer = Canceled() ? 0 : ERROR_FTC_CONNECTION_LOST;
                    break;
                case srFTCNotEnoughFreeSpace:
                    answer = ERROR_FTC_OUT_OF_DISK_SPACE;
                    break;
                case srDMGWriteFailed:
                    answer = ERROR_DMG_WRITE_FAILED;
                    break;
            }
            FFileStreamSaveAttempt = true;
            // Named streams do not matter here: a file whose main stream was skipped is not
            // counted, even if another stream was saved.
            if (FCurStream == 0 && result == srOk) FMainStreamSaved = true;
            ++FCurStream;
            if (FSavingInfo) {
                // The two totals differ on purpose of use: this one takes the bytes written, the
                // progress below the full stream size. A stream of 1000 bytes skipped after 300
                // adds 300 here and 1000 there, so the bar can still reach its end.
                FSavingInfo->IncTotalSavedSize(savedSize);
                if (FOnProgress) {
                    FCurTotalProgress += streamSize;
                    if (Progress(EP_QN_TOTAL_SAVING_PROGREESS, FSavingInfo->GetTotalSizeToSave(), FCurTotalProgress,
                                 std::string()))
                        SetCanceled();
                }
            }
            return answer;
        }
        case SAVE_COMMAND_COMPLETE:
            if (FDirection == sdDMG && OpenImage() && !FinalizeImage()) return ERROR_DMG_WRITE_FAILED;
            return 0;
    }
    return 1;
}

// ---- the next command ----

uint8_t TSaveCommandRule::Next(const TFilesSaver& Saver) {
    // While a file is open the cursor is not asked. A file with two streams gives save file, save
    // stream twice, then file end; one without streams gives the first and the last.
    if (FFile) {
        if (FStreamsGiven < FFile->GetStreamsCount()) {
            ++FStreamsGiven;
            return SAVE_COMMAND_SAVE_STREAM;
        }
        // Cleared now because the end command moves the cursor on, so the next call has to look at
        // the new item.
        FFile = nullptr;
        return SAVE_COMMAND_SAVE_FILE_END;
    }
    // The cursor has the files root as its parent just when no volume is left to walk. This test
    // comes before the null test, since the item may be null there too.
    if (dynamic_cast<TFiles*>(Saver.GetCurParentItem())) return SAVE_COMMAND_COMPLETE;
    TStaticLeaf* item = Saver.GetCurItem();
    if (!item) return SAVE_COMMAND_LEAVE_FOLDER;
    // A folder with no checked files under it is stepped over whole and is not created at the
    // destination.
    if (auto* folder = dynamic_cast<TST_Folder*>(item))
        return folder->GetCFilesCount() > 0 ? SAVE_COMMAND_SAVE_FOLDER : SAVE_COMMAND_SKIP_FOLDER;
    auto* file = dynamic_cast<TSL_File*>(item);
    // Items that are not files also end up here, together with files that are not checked.
    if (!file || !file->GetSelected()) return SAVE_COMMAND_SKIP_FILE;
    FFile = file;
    FStreamsGiven = 0;
    return SAVE_COMMAND_SAVE_FILE;
}
