// The session worker's saving run (position 19): the checked files of the
// file trees go to the destination chosen on the destination page, one saver
// command at a time, and the saver's questions go to the user interface.
#include <mutex>

#include "engine/QnFilesProcessingRoot.h"
#include "session/QnClient.h"

namespace {

using TLock = std::lock_guard<TCriticalSection>;

}  // namespace

void TQnClientThread::Internal_OnSavingCreateError(const std::string& Path, WideString& FileName, TCreateError Error,
                                                   int64_t FileSize, int64_t DestinationSize,
                                                   TOnErrorAction& Action) {
    // Without a handler, or when the user interface no longer answers, the
    // saver's preset Action stays.
    TThread::Synchronize([&] {
        // FileName and Action are captured by reference, so a name edited by the user and the
        // chosen action reach the saver, which tries again with them.
        if (FOwner->OnSavingCreateError)
            FOwner->OnSavingCreateError(Path, FileName, Error, FileSize, DestinationSize, Action);
    });
}

void TQnClientThread::Internal_OnSavingSaveError(const std::string& Path, const WideString& FileName,
                                                 TOnErrorAction& Action) {
    TThread::Synchronize([&] {
        if (FOwner->OnSavingSaveError) FOwner->OnSavingSaveError(Path, FileName, Action);
    });
}

int32_t TQnClientThread::OpenRemoteStorage(TQnAbstractFileTransfereClientConnection*& Storage) {
    // On return, 0 goes with an opened Storage and an error with a null one, so the caller can
    // pass the pointer on without a check of its own.
    Storage = nullptr;
    int32_t r;
    {
        TQnConnectionLock lock(*FOwner);
        TQnClientConnection* connection = FOwner->GetConnection();
        r = connection != nullptr ? connection->OpenFTConnection(Storage) : ERROR_NOT_CONNECTED;
    }
    // A success without a client object is turned into an error here, which keeps the Open below
    // from being called on null. Open runs after the connection lock has been released.
    if (r == 0 && Storage == nullptr) r = ERROR_NOT_CONNECTED;
    if (r == 0) r = Storage->Open(false);
    if (r != 0) {
        // Only a client that opened goes to the saver, which owns it then.
        delete Storage;
        Storage = nullptr;
    }
    return r;
}

TSavingTotals TQnClientThread::GetSavingTotals() {
    // Each getter locks for itself, so the four numbers may belong to slightly different moments
    // while a run is under way.
    TSavingTotals t;
    t.TotalSizeToSave = FSavingInfo->GetTotalSizeToSave();
    t.TotalSavedSize = FSavingInfo->GetTotalSavedSize();
    t.TotalFilesToSave = FSavingInfo->GetTotalFilesToSave();
    t.TotalFilesSaved = FSavingInfo->GetTotalFilesSaved();
    return t;
}

TSavingTotals TQnClient::GetSavingTotals() {
    return Ask(TSavingTotals(), [](TQnClientThread& W) { return W.GetSavingTotals(); });
}

bool TQnClientThread::SavingFiles() {
    FSavingInfo->Clear();
    TEngine& e = Engine();
    TFiles* files = e.GetFiles();
    const int32_t index = files != nullptr ? FSeam->GetItemIndexById(e, files->GetDiskId()) : -1;
    // Without file trees the index is -1, and the short-circuit then keeps files->GetDiskId() from
    // being called on null.
    if (index < 0 || !FSeam->IsDeviceAvailableForRead(e, files->GetDiskId())) {
        DoError(ERROR_DRIVE_NOT_FOUND);
        return false;
    }
    auto disk = std::make_unique<TDiskStream>(e.GetDrives(), index);
    // The disk stream and the saver watch the same FCanceled, so one cancel stops the reading as
    // well as the writing.
    disk->pCancel = &FCanceled;
    {
        TLock lock(FOwner->FProgressLock);
        FCanceled = false;
    }
    TFilesSaver* saver;
    {
        TLock lock(FSaveCommandsLock);
        FFilesSaver = std::make_unique<TFilesSaver>();
        // The worker uses this plain pointer without FSaveCommandsLock. That holds because the
        // saver is freed by this very thread, in TRunEnd.
        saver = FFilesSaver.get();
        saver->SetpCanceled(&FCanceled);
        saver->SetResolveDupNames(FResolveDupNames);
        saver->SetOnCreateError([this](const std::string& Path, WideString& FileName, TCreateError Error,
                                       int64_t FileSize, int64_t DestinationSize, TOnErrorAction& Action) {
            Internal_OnSavingCreateError(Path, FileName, Error, FileSize, DestinationSize, Action);
        });
        saver->SetOnSaveError([this](const std::string& Path, const WideString& FileName, TOnErrorAction& Action) {
            Internal_OnSavingSaveError(Path, FileName, Action);
        });
        saver->SetOnProgress(FJob.OnEngineProgress);
    }
    // Freed on every way out: the saver under its lock (CancelOperation
    // reaches it from the user-interface thread), then the disk stream.
    struct TRunEnd {
        TQnClientThread& W;
        std::unique_ptr<TDiskStream>& Disk;
        ~TRunEnd() {
            {
                TLock lock(W.FSaveCommandsLock);
                W.FFilesSaver.reset();
            }
            Disk.reset();
        }
    } runEnd{*this, disk};

    int32_t r = 0;
    TQnAbstractFileTransfereClientConnection* storage = nullptr;
    if (FSavingDirection == sdFTC) r = OpenRemoteStorage(storage);
    if (r == 0)
        r = saver->StartSaving(disk.get(), disk->GetBytesPerSector(), FSavingDirection, FFTPURL, FFTPPassiveMode,
                               FPathToSave, files, storage, FSavingInfo.get());
    if (r != 0) {
        // StartSaving can also fail because a cancel closed the connection while it opened; that
        // is no error to show.
        if (!Canceled()) DoError(r);
        return false;
    }
    // The totals are added after StartSaving because StartSaving clears FSavingInfo. Added
    // earlier, they would be lost and progress would run against zero.
    FSavingInfo->IncTotalFilesToSave(files->GetCFilesCount());
    FSavingInfo->IncTotalSizeToSave(files->GetCFilesSize());

    TSaveCommandRule rule;
    for (;;) {
        // The rule reads the saver's cursor and the command moves it, so the two calls have to
        // alternate: asking twice without performing would skip a stream or a file.
        const uint8_t command = rule.Next(*saver);
        r = saver->PerformCommand(command);
        if (r != 0) {
            if (!Canceled()) DoError(r);
            break;
        }
        if (command == SAVE_COMMAND_COMPLETE || Canceled() || Terminated()) break;
    }
    // A cancel can end the loop with r still 0, so it is checked again for the answer.
    return r == 0 && !Canceled();
}
