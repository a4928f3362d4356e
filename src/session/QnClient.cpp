/*
 * Runs a recovery session as a state machine on a worker thread and gives the user interface a
 * locked front to steer it. The worker loops over RunPosition, where a step does its work and
 * names the next job position; page positions block until the client sends a move. Engine work
 * goes through a replaceable seam, and events reach the client's handlers through Synchronize.
 * Saving is a position of its own: a step notes what to store and where to go afterwards. The
 * connection may create the worker, give it a session id or wake it, so FThreadLock guards the
 * worker pointer throughout the client.
 */
#include "session/QnClient.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "engine/partitions/QnOperationNet.h"
#include "platform/ByteOrder.h"
#include "platform/Dispatcher.h"
#include "platform/Exceptions.h"
#include "platform/Time.h"
#include "rdr/QnErrors.h"

namespace {

using TLock = std::lock_guard<TCriticalSection>;

// These are the positions whose step waits in Page. MoveBackward checks them so that a request
// made while the engine is working does not change the direction under a running step.
bool IsPagePosition(int32_t Position) {
    switch (Position) {
        case JP_SelectingDrive:
        case JP_SelectingPartitions:
        case JP_Files:
        case JP_SelectingPath:
        case JP_Done:
        case JP_SelectingLostVolume:
            return true;
        default:
            return false;
    }
}

}  // namespace

// ---- the real engine ----

void TQnSessionEngine::EnumerateDrives(TEngine& Engine, const TOnOpenDiskImageError& OnOpenDiskImageError) {
    Engine.EnumerateDrives(OnOpenDiskImageError);
}

bool TQnSessionEngine::LostVolumesSearch(TEngine& Engine, const TItemID& ItemID, const TEngineProgress& OnProgress) {
    return Engine.LostVolumesSearch(ItemID, OnProgress);
}

TQuickScanDriveResult TQnSessionEngine::QuickScanDrive(TEngine& Engine, const TItemID& ItemID, bool& Cancelled,
                                                       const TEngineProgress& OnProgress,
                                                       const TOnGotRunListEvent& OnGotRunList,
                                                       const TRawFilesCheckersArray* RawFilesCheckers,
                                                       const TFSAdaptersList& Adapters) {
    return Engine.QuickScanDrive(ItemID, Cancelled, OnProgress, OnGotRunList, RawFilesCheckers, Adapters);
}

bool TQnSessionEngine::ScanDrive(TEngine& Engine, const TItemID& ItemID, bool& Cancelled,
                                 const TEngineProgress& OnProgress, const TRawFilesCheckersArray* RawFilesCheckers,
                                 const TFSAdaptersList& Adapters) {
    return Engine.ScanDrive(ItemID, Cancelled, OnProgress, RawFilesCheckers, Adapters);
}

void TQnSessionEngine::SearchPartitions(TEngine& Engine, TStream* PhysicalNet, TStream* LogicalNet,
                                        const TEngineProgress& OnProgress) {
    Engine.SearchPartitions(PhysicalNet, LogicalNet, OnProgress);
}

bool TQnSessionEngine::ProcessPartitions(TEngine& Engine, bool& Cancelled, const TEngineProgress& OnProgress) {
    return Engine.ProcessPartitions(Cancelled, OnProgress);
}

std::unique_ptr<TFiles> TQnSessionEngine::RecreateFiles(TEngine& Engine) { return Engine.RecreateFiles(); }

// With no drive list the answer is no, and the page steps then report a drive that was not found
// instead of reaching for the list.
bool TQnSessionEngine::IsDeviceAvailableForRead(TEngine& Engine, const TItemID& ItemID) {
    return Engine.GetDrives() != nullptr && Engine.GetDrives()->IsDeviceAvailableForRead(ItemID);
}

int32_t TQnSessionEngine::GetItemIndexById(TEngine& Engine, const TItemID& ItemID) {
    return Engine.GetDrives() != nullptr ? Engine.GetDrives()->GetItemIndexById(ItemID) : -1;
}

// StepScan reads a negative parent as a whole disk; the -1 for a missing drive list passes the
// same test.
int32_t TQnSessionEngine::GetItemParent(TEngine& Engine, int32_t Index) {
    return Engine.GetDrives() != nullptr ? Engine.GetDrives()->GetItemParent(Index) : -1;
}

// Zero, also given when there is no drive list, makes LostOrDrives choose the drive page.
int32_t TQnSessionEngine::GetLostVolumesCount(TEngine& Engine) {
    return Engine.GetDrives() != nullptr ? Engine.GetDrives()->GetLostVolumesCount() : 0;
}

bool TQnSessionEngine::CanScanForLostVolumes(TEngine& Engine, int32_t Index) {
    return Engine.GetDrives() != nullptr && Engine.GetDrives()->CanScanForLostVolumes(Index);
}

void TQnSessionEngine::ClearLostVolumes(TEngine& Engine) {
    if (Engine.GetDrives() != nullptr) Engine.GetDrives()->ClearLostVolumes();
}

void TQnSessionEngine::ClearScanResult(TEngine& Engine) {
    if (Engine.GetScanResult() != nullptr) Engine.GetScanResult()->Clear();
}

void TQnSessionEngine::ClearPartitions(TEngine& Engine) {
    if (Engine.GetPartitions() != nullptr) Engine.GetPartitions()->Clear();
}

// The tree comes by value, so ownership moves on to ClearMemThread and the caller keeps nothing to
// free.
void TQnSessionEngine::FreeFilesTree(std::unique_ptr<TFiles> Tree) { ClearMemThread(std::move(Tree)); }

// The stream is made over the built-in bytes of that name. Empty bytes give nullptr, so the caller
// has to test the result before reading.
std::unique_ptr<TStream> TQnSessionEngine::OpenResource(const std::string& Name) {
    const std::vector<uint8_t>& bytes = BuiltInNetFile(Name.c_str());
    if (bytes.empty()) return nullptr;
    return std::make_unique<TMemoryStream>(bytes);
}

// Hands control back to the worker, so that a different seam can replace the whole saving run and
// only its yes or no counts for the next position.
bool TQnSessionEngine::SavingRun(TQnClientThread& Worker) { return Worker.SavingFiles(); }

// ---- the worker ----

TQnClientThread::TQnClientThread(TQnClient* Owner, const std::string& SessionFile, int32_t SessionId,
                                 bool NewSessionFile, std::shared_ptr<TQnSessionEngine> EngineSeam, TTickSource Tick)
    : FSeam(std::move(EngineSeam)), FTick(std::move(Tick)), FNewSessionFile(NewSessionFile), FOwner(Owner) {
    // A client that was never given a seam or a tick source passes empty ones; the real engine and
    // the system tick then take their place.
    if (!FSeam) FSeam = std::make_shared<TQnSessionEngine>();
    if (!FTick) FTick = [] { return GetTickCount(); };
    FJob.SessionId = SessionId;
    FJob.SessionFile = JobFileName(SessionFile, SessionId);
    FJob.JobPosition = JP_Start;
    FJob.ClientType = Owner->ClientType();
    // The job points at this worker's lock and its callbacks capture the worker, so the job must
    // not be used after the worker is gone.
    FJob.SessionInfoLock = &FSessionInfoLock;
    FJob.OnDiskSectorReadError = [this](TDrives& Drives, int32_t DiskIndex, TStaticLeaf* Disk, uint32_t Sector,
                                        const std::string& ErrorMsg, bool CanAbort, TOnReadSectorErrorAction& Action) {
        OnDiskReadError(Drives, DiskIndex, Disk, Sector, ErrorMsg, CanAbort, Action);
    };
    FJob.OnEngineProgress = [this](int32_t Step, int64_t Max, int64_t Position, const std::string& Comment,
                                   bool& Cancel) { OnEngineProgress(Step, Max, Position, Comment, Cancel); };
    FJob.FreeFilesTree = [this](std::unique_ptr<TFiles> Tree) { FSeam->FreeFilesTree(std::move(Tree)); };
    FJob.Engine = NewStatic<TEngine>();
    FJob.Engine->SetOnDiskSectorReadError(FJob.OnDiskSectorReadError);
    FSavingInfo = std::make_unique<TSavingInfo>();
    // The id is already in the job; going through SetSessionId adds the update of the job file,
    // made here only when the client is connected.
    if (IsConnected()) SetSessionId(SessionId);
    SetPriority(tpLower);
}

// Terminate comes before the wake, so that a wait which ends finds the flag set and leaves.
// WaitFor then keeps the members alive until the thread has stopped using them.
TQnClientThread::~TQnClientThread() {
    Terminate();
    WakeWaits();
    WaitFor();
}

// The user interface asks while the worker changes the position, hence the lock. Code that already
// holds a lock the worker needs must not wait on the worker here.
int32_t TQnClientThread::GetJobPosition() {
    TLock lock(FSessionInfoLock);
    return FJob.JobPosition;
}

int32_t TQnClientThread::GetSessionId() {
    TLock lock(FSessionInfoLock);
    return FJob.SessionId;
}

TQnClientScanCase TQnClientThread::GetLastScanType() {
    TLock lock(FSessionInfoLock);
    return FLastScanType;
}

// The selection is kept as an id and looked up anew on each call, so the index fits the present
// drive list. No selection, no engine and no list all give -1.
int32_t TQnClientThread::GetSelectedDriveIndex() {
    if (FSelectedDiskId.empty()) return -1;
    TEngine* e = GetEngine();
    return e != nullptr && e->GetDrives() != nullptr ? e->GetDrives()->GetItemIndexById(FSelectedDiskId) : -1;
}

// The range test guards the cast to the counter type; an index outside it reads as 0, the same as
// having no scan result.
int32_t TQnClientThread::GetScanCounter(uint8_t Index) {
    TEngine* e = GetEngine();
    if (Index >= SCAN_COUNTERS || e == nullptr || e->GetScanResult() == nullptr) return 0;
    return e->GetScanResult()->Counter(static_cast<TScanCounter>(Index));
}

int32_t TQnClientThread::GetAdapterScanCounter(int32_t AdapterId, int32_t Index) {
    TEngine* e = GetEngine();
    if (e == nullptr || e->GetScanResult() == nullptr) return 0;
    return e->GetScanResult()->GetCounterAdapter(static_cast<uint32_t>(AdapterId), Index);
}

// The lock covers only the reading of the pointer. What the caller then does with the engine is
// not protected by it, which is why pages announce when the engine is available.
TEngine* TQnClientThread::GetEngine() {
    TLock lock(FSessionInfoLock);
    return FJob.Engine.get();
}

void TQnClientThread::MoveForward() {
    // The direction is written before the event is set, because the page step reads it as soon as
    // it wakes.
    FMoveDirectionForward = true;
    FWaitEvent.SetEvent();
}

void TQnClientThread::MoveBackward() {
    FMoveDirectionForward = false;
    FWaitEvent.SetEvent();
}

void TQnClientThread::CancelOperation() {
    {
        // Clearing FSkipped turns an earlier skip into a real cancel, so the step drops its result
        // instead of keeping it. The connection event wakes a worker that waits to be registered.
        TLock lock(FOwner->FProgressLock);
        FCanceled = true;
        FSkipped = false;
        FWaitConnection.SetEvent();
    }
    {
        // A wait for the server's weight sets ends with the cancel too.
        TLock lock(FSessionInfoLock);
        // Pages wait on this same event. Signalling it at any other position could end a page wait
        // and act on whatever direction was used last.
        if (FJob.JobPosition == JP_WaitingNeuralData) FWaitEvent.SetEvent();
    }
    TLock lock(FSaveCommandsLock);
    // A running save is closed by force as well; the lock keeps the saver from changing between
    // the test and the call.
    if (FFilesSaver) FFilesSaver->ForceClose();
}

// Sets both flags: the engine sees a cancel and stops, while CanceledNotSkipped answers false, so
// a scan keeps what it has found and goes on to the next step.
void TQnClientThread::SkipOperation() {
    TLock lock(FOwner->FProgressLock);
    FCanceled = true;
    FSkipped = true;
}

// The field and the job file are changed under one lock, so two callers cannot leave different ids
// in them.
void TQnClientThread::SetSessionId(int32_t Value) {
    TLock lock(FSessionInfoLock);
    FJob.SessionId = Value;
    UpdateJobFileSessionId(FJob);
}

void TQnClientThread::ConnectionWereLost() {
    {
        TLock lock(FSessionInfoLock);
        // The wait for weight sets uses the page event, so it is signalled only at that position;
        // an open page must stay open when the connection goes.
        if (FJob.JobPosition == JP_WaitingNeuralData) FWaitEvent.SetEvent();
    }
    FWaitConnection.SetEvent();
}

bool TQnClientThread::IsConnected() {
    // The connection lock is held while the pointer is used. The answer describes that moment only
    // and may be outdated once the lock is released.
    TQnConnectionLock lock(*FOwner);
    TQnClientConnection* connection = FOwner->GetConnection();
    return connection != nullptr && connection->GetClientConnected();
}

// Sets no direction and gives no reason, so whoever wakes has to check Terminated first, as Page
// does through its result.
void TQnClientThread::WakeWaits() {
    FWaitEvent.SetEvent();
    FWaitConnection.SetEvent();
}

// A skip answers true here too; steps that treat the two differently ask CanceledNotSkipped.
bool TQnClientThread::Canceled() {
    TLock lock(FOwner->FProgressLock);
    return FCanceled;
}

void TQnClientThread::LockProgress() { FOwner->FProgressLock.Enter(); }
void TQnClientThread::UnlockProgress() { FOwner->FProgressLock.Leave(); }

void TQnClientThread::ResetCancel() {
    TLock lock(FOwner->FProgressLock);
    FCanceled = false;
    FSkipped = false;
}

// Cancel gives true and skip gives false, although both set FCanceled. Scans use this to tell a
// result to throw away from one to keep.
bool TQnClientThread::CanceledNotSkipped() {
    TLock lock(FOwner->FProgressLock);
    return FCanceled && !FSkipped;
}

// ---- progress relay and drive-map batching ----

void TQnClientThread::OnEngineProgress(int32_t Step, int64_t Max, int64_t Position, const std::string& Comment,
                                       bool& Cancel) {
    {
        // A cancel from either side sticks: the incoming value is merged into FCanceled, and the
        // merged flag goes back at the end, so the user's cancel reaches the engine with its next
        // report.
        TLock lock(FOwner->FProgressLock);
        FCanceled = FCanceled || Cancel;
    }
    if (!Cancel) {
        const uint32_t now = FTick();
        // The first and last report of a step and every change of step get through; others only
        // when more than ON_PROGRESS_DURATION ticks have passed. The unsigned difference stays
        // right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 it gives 32.
        const bool drop = Position != 0 && Position != Max && Step == FLastProgressStep &&
                          now - FLastProgressTick <= ON_PROGRESS_DURATION;
        if (!drop) {
            FLastProgressStep = Step;
            // Run lists still held back by the batching timer go out before the free space step is
            // announced, since no later run list might come to push them out.
            if (Step == EP_QUICK_SCAN_FREE_SPACE && !FQRunList.empty()) {
                std::vector<TQRunListItem> batch;
                batch.swap(FQRunList);
                Sync_OnQuickScanRunList(batch);
            }
            FProgress_Step = Step;
            FProgress_Max = Max;
            FProgress_Position = Position;
            FProgress_Comment = Comment;
            Sync_OnProgress();
            // The tick is read again after the handler has returned, so a slow handler does not
            // use up the pause before the next report.
            FLastProgressTick = FTick();
        }
    }
    // Read once more, because the user may have cancelled while the handler ran.
    TLock lock(FOwner->FProgressLock);
    Cancel = FCanceled;
}

// Collects run lists so that the user interface is not called for each one. The new item is queued
// before the time test, so the call that finds the interval over sends it with the rest. What
// remains is sent by OnEngineProgress or cleared when the next scan starts.
void TQnClientThread::OnQuickScanRunList(uint8_t Category, int32_t Value, const TRunList& RunList) {
    FQRunList.push_back({Category, Value, RunList});
    const uint32_t now = FTick();
    if (now - FQLastTick > QUICK_SCAN_RUN_LIST_DURATION) {
        std::vector<TQRunListItem> batch;
        // The swap empties the queue before the handlers run and leaves the batch as a local that
        // nothing else changes.
        batch.swap(FQRunList);
        Sync_OnQuickScanRunList(batch);
        FQLastTick = FTick();
    }
}

// ---- synchronised calls ----

void TQnClientThread::Sync_OnSessionStarted() {
    // The handler is looked up inside the synchronised call, so it is read on the user-interface
    // thread, where it is also called, and the worker waits meanwhile. The other Sync methods work
    // the same way.
    TThread::Synchronize([this] {
        if (FOwner->OnSessionStarted) FOwner->OnSessionStarted(FOwner);
    });
}

void TQnClientThread::Sync_OnSessionClosed() {
    TThread::Synchronize([this] {
        if (FOwner->OnSessionClosed) FOwner->OnSessionClosed(FOwner);
        // The disconnect does not depend on a handler being set, and it follows the handler, which
        // can thus still see the connection as it was.
        FOwner->DoClientDisconnect();
    });
}

void TQnClientThread::Sync_JobPositionChanged() {
    TThread::Synchronize([this] {
        if (FOwner->OnNewJobPosition) FOwner->OnNewJobPosition(FOwner, GetJobPosition());
    });
}

void TQnClientThread::Sync_OnEngineAvalable() {
    TThread::Synchronize([this] {
        if (FOwner->OnEngineAvalable) FOwner->OnEngineAvalable(FOwner, GetJobPosition(), GetEngine());
    });
}

void TQnClientThread::Sync_OnEngineIsNotAvalable() {
    TThread::Synchronize([this] {
        if (FOwner->OnEngineIsNotAvalable) FOwner->OnEngineIsNotAvalable(FOwner, GetJobPosition(), GetEngine());
    });
}

void TQnClientThread::Sync_OnProgress() {
    TThread::Synchronize([this] {
        if (FOwner->OnProgress)
            FOwner->OnProgress(FOwner, FProgress_Step, FProgress_Max, FProgress_Position, FProgress_Comment);
    });
}

void TQnClientThread::Sync_OnError() {
    TThread::Synchronize([this] {
        if (FOwner->OnError) FOwner->OnError(FOwner, FSync_ErrorCode);
    });
}

void TQnClientThread::Sync_OnSaveStateFailed() {
    TThread::Synchronize([this] {
        // The handler's answer comes back in FSaveStateAbort. StepSaveState clears it before each
        // attempt, so a handler that leaves it alone asks for another try.
        if (FOwner->OnSaveStateFailed) FOwner->OnSaveStateFailed(FOwner, FSaveStateAbort);
    });
}

void TQnClientThread::Sync_OnNeedConnection() {
    TThread::Synchronize([this] {
        if (FOwner->OnNeedConnection) FOwner->OnNeedConnection(FOwner);
    });
}

void TQnClientThread::Sync_OnOpenDiskImageError() {
    TThread::Synchronize([this] {
        if (FOwner->OnOpenDiskImageError)
            FOwner->OnOpenDiskImageError(*FOnOpenDiskImageError_Drives, *FOnOpenDiskImageError_DiskImage,
                                         FOnOpenDiskImageError_ErrorMsg, FOnOpenDiskImageError_Retry);
    });
}

void TQnClientThread::Sync_OnQuickScanRunList(std::vector<TQRunListItem>& Batch) {
    // Capturing the batch by reference relies on the worker waiting here until the call is over.
    // With no handler the batch is simply dropped.
    TThread::Synchronize([this, &Batch] {
        if (!FOwner->OnQuickScanRunList) return;
        for (const TQRunListItem& cell : Batch) FOwner->OnQuickScanRunList(cell.Category, cell.Value, cell.RunList);
    });
}

void TQnClientThread::OnDiskReadError(TDrives& Drives, int32_t DiskIndex, TStaticLeaf* Disk, uint32_t Sector,
                                      const std::string& ErrorMsg, bool CanAbort, TOnReadSectorErrorAction& Action) {
    // Asked on the user-interface thread (directly when already there) while
    // the reading thread waits. The question and its answer travel with this
    // call, so threads that fail at once each get their own answer. Without a
    // handler, or when the user interface no longer delivers, the Action
    // passed in stays.
    TThread::Synchronize([&] {
        if (FOwner->OnDiskReadError) FOwner->OnDiskReadError(Drives, DiskIndex, Disk, Sector, ErrorMsg, CanAbort, Action);
    });
}

void TQnClientThread::Internal_OnDiskImageOpenError(TDrives& Drives, TST_DiskImage& DiskImage,
                                                    const std::string& ErrorMsg, bool& Retry) {
    // The question travels in members that the synchronised call reads. Retry is preset to false,
    // so without a handler the image is not tried again.
    FOnOpenDiskImageError_Drives = &Drives;
    FOnOpenDiskImageError_DiskImage = &DiskImage;
    FOnOpenDiskImageError_ErrorMsg = ErrorMsg;
    FOnOpenDiskImageError_Retry = false;
    Sync_OnOpenDiskImageError();
    Retry = FOnOpenDiskImageError_Retry;
}

// ---- helpers of the main loop ----

void TQnClientThread::DoEngineAvailable() {
    {
        // The lock is released before the event. The synchronised call asks GetJobPosition and
        // GetEngine on the user-interface thread, and both take this lock, so holding it here
        // would leave the two threads waiting for each other.
        TLock lock(FSessionInfoLock);
        FEngineAvalable = true;
    }
    Sync_OnEngineAvalable();
}

void TQnClientThread::DoEngineIsNotAvailable() {
    {
        // The flag falls before the handler is told and before the step touches the engine again.
        TLock lock(FSessionInfoLock);
        FEngineAvalable = false;
    }
    Sync_OnEngineIsNotAvalable();
}

void TQnClientThread::DoError(int32_t Code) {
    FSync_ErrorCode = Code;
    Sync_OnError();
}

bool TQnClientThread::SetJobPosition(int32_t Value) {
    // Taking and leaving the lock at once waits for whoever is inside it, for example a cancel
    // being entered, before the position moves on.
    LockProgress();
    UnlockProgress();
    {
        TLock lock(FSessionInfoLock);
        // Only the assignment is locked; the handler called below reads the position back through
        // the same lock from another thread.
        FJob.JobPosition = Value;
    }
    // Positions up to and including JP_SendingDrivesReport leave the job file untouched; the later
    // ones are recorded as soon as they are entered.
    if (Value > JP_SendingDrivesReport) UpdateJobFile(FJob);
    Sync_JobPositionChanged();
    // The server is told last, after the user interface; without a registered connection
    // SendJobPosition sends nothing.
    FOwner->SendJobPosition(Value);
    return false;
}

// Waits at a page for the user and answers false when the session is to end. The reset comes
// before the engine is announced, so a move made inside that handler is kept. A move made earlier,
// such as from OnNewJobPosition, is wiped by the reset.
bool TQnClientThread::Page() {
    FWaitEvent.ResetEvent();
    DoEngineAvailable();
    // There is no time limit: a move in either direction or WakeWaits has to end it, and the
    // caller then reads FMoveDirectionForward.
    FWaitEvent.WaitFor(INFINITE);
    DoEngineIsNotAvailable();
    return !Terminated();
}

// Position is what the file will record and N is where the worker goes after the save. A scan
// finished offline, for example, stores JP_Scan and continues at JP_WaitingNeuralData.
void TQnClientThread::SaveThen(int32_t Position, int32_t N) {
    FNext = N;
    FStored = Position;
    SetJobPosition(JP_SavingState);
}

void TQnClientThread::SetLastScanType(TQnClientScanCase Value) {
    TLock lock(FSessionInfoLock);
    FLastScanType = Value;
}

void TQnClientThread::ClearPartitionsAndScanResult() {
    FSeam->ClearPartitions(Engine());
    FSeam->ClearScanResult(Engine());
}

// Raw-only sessions have no partition page to return to, so they drop the partitions and the scan
// result and go back as far as the disk choice. Others keep both and return to the partition page.
void TQnClientThread::BackFromFileTrees() {
    DiscardFileTrees();
    if (RawOnly()) {
        ClearPartitionsAndScanResult();
        SetJobPosition(LostOrDrives());
    } else {
        SetJobPosition(JP_SelectingPartitions);
    }
}

// Missing file trees count as a missing disk. The id comes from the trees, not from the present
// selection, so the disk they were built from is the one tested.
bool TQnClientThread::FileTreesDiskAvailable() {
    TEngine& e = Engine();
    return e.GetFiles() != nullptr && FSeam->IsDeviceAvailableForRead(e, e.GetFiles()->GetDiskId());
}

// The target of a step back: the lost volumes page if a search left any volumes, otherwise the
// drive page.
int32_t TQnClientThread::LostOrDrives() {
    return FSeam->GetLostVolumesCount(Engine()) > 0 ? JP_SelectingLostVolume : JP_SelectingDrive;
}

// True when raw recovery is forced or the partitions come from a quick scan. Offline, such a
// session goes from the search straight to processing, past the partition page.
bool TQnClientThread::RawOnly() {
    TEngine& e = Engine();
    return e.GetForceRAWRecovery() || (e.GetPartitions() != nullptr && e.GetPartitions()->DoneQuickScan());
}

// RecreateFiles hands over a tree with its ownership, and it passes directly into the seam for
// freeing.
void TQnClientThread::DiscardFileTrees() { FSeam->FreeFilesTree(FSeam->RecreateFiles(Engine())); }

void TQnClientThread::ReportException(const std::exception_ptr& E) {
    std::string what = "unknown exception";
    // Throwing it again is the way to learn its type; anything not derived from std::exception
    // keeps the text set above.
    try {
        std::rethrow_exception(E);
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
    }
    std::fprintf(stderr, "Session worker ended by an exception: %s\n", what.c_str());
}

// ---- the main loop ----

void TQnClientThread::Execute() {
    // A fatal exception is held here until the closing calls are done and is thrown again at the
    // very end. Thrown earlier, it would skip them and the client would go on counting the worker
    // as active.
    std::exception_ptr fatal;
    try {
        Sync_OnSessionStarted();
        FStored = 0;
        FWaitConnectionFlag = false;
        // A new session enumerates the drives and then shows the drive page. An existing one loads
        // first, and StepLoadState puts the position from the file into FNext.
        if (FNewSessionFile) {
            FNext = JP_SelectingDrive;
            SetJobPosition(JP_DrivesEnum);
        } else {
            FNext = 0;
            SetJobPosition(JP_LoadingState);
        }
        while (!Terminated()) {
            if (FWaitConnectionFlag) {
                while (!Terminated()) {
                    // Reset before the look, so that a registration that
                    // comes between the two is not missed.
                    FWaitConnection.ResetEvent();
                    if (IsConnected()) {
                        FWaitConnectionFlag = false;
                        break;
                    }
                    {
                        TLock lock(FOwner->FProgressLock);
                        // A cancel wakes this wait but does not leave it: the loop comes round,
                        // clears the flag and asks for a connection again. The ways out are a
                        // registration and Terminate.
                        FCanceled = false;
                    }
                    Sync_OnNeedConnection();
                    FWaitConnection.WaitFor(INFINITE);
                }
                if (Terminated()) break;
            }
            // The position is read afresh each round, so whatever the step set last decides what
            // runs next. A false result ends the session.
            if (!RunPosition(GetJobPosition())) break;
        }
    } catch (const EOutOfMemory&) {
        // Running out of memory is reported as an ordinary error code and not kept as fatal. The
        // inner try stops a throwing handler from skipping the closing calls below; the
        // std::bad_alloc branch does the same.
        try {
            DoError(ERROR_OUT_OF_MEMORY);
        } catch (...) {
        }
    } catch (const std::bad_alloc&) {
        try {
            DoError(ERROR_OUT_OF_MEMORY);
        } catch (...) {
        }
    } catch (...) {
        fatal = std::current_exception();
        ReportException(fatal);
    }
    try {
        // The client still holds FThread during this event, so it counts as active there;
        // SessionClosed clears the pointer afterwards. Each call has its own try so that a failure
        // in the first does not prevent the second.
        Sync_OnSessionClosed();
    } catch (...) {
    }
    try {
        FOwner->SessionClosed(this);
    } catch (...) {
    }
    // Kept by the thread base for whoever frees the worker.
    if (fatal) std::rethrow_exception(fatal);
}

// Maps a position to its step. True means that the next position has been set and the loop goes
// on; false ends the session.
bool TQnClientThread::RunPosition(int32_t Position) {
    switch (Position) {
        case JP_SavingState: return StepSaveState();
        case JP_LoadingState: return StepLoadState();
        case JP_DrivesEnum: return StepDrivesEnum();
        case JP_SendingDrivesReport:
        case JP_SendingScanReport:
        case JP_SendingPartitionsReport:
        case JP_SendingFilesReport: return StepUpload(Position);
        case JP_SelectingDrive: return StepDrivesPage();
        case JP_MediaTest:
            // Nothing is done at this position itself: it has been announced like any other, and
            // the scan follows at once.
            SetJobPosition(JP_Scan);
            return true;
        case JP_Scan: return StepScan();
        case JP_WaitingNeuralData: return StepWeightSets();
        case JP_SearchingPartitions: return StepSearchPartitions();
        case JP_SelectingPartitions: return StepPartitionsPage();
        case JP_ProcessingPartitions: return StepProcessPartitions();
        case JP_Files: return StepFilesPage();
        case JP_SelectingPath: return StepPathPage();
        case JP_SavingFiles: {
            // A run that did not succeed returns to the path page, where the user can choose
            // again. A terminated worker leaves before its result is looked at.
            const bool saved = FSeam->SavingRun(*this);
            if (Terminated()) return false;
            SetJobPosition(saved ? JP_Done : JP_SelectingPath);
            return true;
        }
        case JP_Done:
            if (!Page()) return false;
            // Forward goes to the files page for another choice and backward to the path page; the
            // file trees are kept in both cases.
            SetJobPosition(FMoveDirectionForward ? JP_Files : JP_SelectingPath);
            return true;
        case JP_LostVolumesScan: return StepLostVolumesSearch();
        case JP_SelectingLostVolume: return StepLostVolumesPage();
        default:
            // No position leads here; start again from the drive list.
            FNext = JP_SelectingDrive;
            // FNext is set as well, because enumeration moves on to it once the drives are known.
            SetJobPosition(JP_DrivesEnum);
            return true;
    }
}

// Tries until the file is written, the user gives up or the worker is terminated. Giving up does
// not end the session: it continues at FNext without this state on file.
bool TQnClientThread::StepSaveState() {
    bool saved = false;
    do {
        FSaveStateAbort = false;
        // A cancel or skip of the step before is not the save's.
        ResetCancel();
        saved = SaveJobFile(FJob, FStored);
        if (!saved && !Terminated()) Sync_OnSaveStateFailed();
    } while (!saved && !FSaveStateAbort && !Terminated());
    if (Terminated()) return false;
    SetJobPosition(FNext);
    return true;
}

bool TQnClientThread::StepLoadState() {
    // A cancelled load ends the session without an error event; other failures are reported before
    // it ends.
    const int32_t r = LoadJobFile(FJob);
    if (r == ERROR_SESSION_FILE_LOAD_CANCELED) return false;
    if (r != 0) {
        DoError(r);
        return false;
    }
    {
        // The drive name belongs to the client, which reads it under this lock, so the client can
        // show it before a drive is chosen again.
        TLock lock(FOwner->FThreadLock);
        FOwner->FLastSelectedDriveName = FJob.LastSelectedDriveName;
    }
    // The loaded position is put aside while the drives are enumerated, since the engine needs the
    // present drives first. With JP_Files in the file, the worker enumerates and later arrives at
    // JP_Files.
    FNext = GetJobPosition();
    SetJobPosition(JP_DrivesEnum);
    return true;
}

bool TQnClientThread::StepDrivesEnum() {
    // For an image that does not open, the engine calls back and the worker waits for the user's
    // answer about trying again.
    FSeam->EnumerateDrives(Engine(), [this](TDrives& Drives, TST_DiskImage& Image, const std::string& Msg,
                                            bool& Retry) { Internal_OnDiskImageOpenError(Drives, Image, Msg, Retry); });
    if (Terminated()) return false;
    // Online, the drive report comes first and FNext stays as it is for later; offline, the worker
    // goes straight to the save.
    if (IsConnected()) {
        SetJobPosition(JP_SendingDrivesReport);
    } else {
        // The file records the position that comes next, not this one.
        FStored = FNext;
        SetJobPosition(JP_SavingState);
    }
    return true;
}

bool TQnClientThread::StepDrivesPage() {
    if (!Page()) return false;
    TEngine& e = Engine();
    // Going back from the drive list reads the drives again and returns to the same page, which
    // works as a refresh.
    if (!FMoveDirectionForward) {
        FNext = JP_SelectingDrive;
        SetJobPosition(JP_DrivesEnum);
    } else if (!FSeam->IsDeviceAvailableForRead(e, FSelectedDiskId)) {
        // The drive may have gone while the page was open. Setting the same position again
        // announces the page anew after the error.
        DoError(ERROR_DRIVE_NOT_FOUND);
        SetJobPosition(JP_SelectingDrive);
    } else if (FDoLostVolumesSearch && FSeam->CanScanForLostVolumes(e, FSeam->GetItemIndexById(e, FSelectedDiskId))) {
        // Recorded here because the search may hand over to a whole scan, which then changes the
        // type itself.
        SetLastScanType(scLostVolumesScan);
        SetJobPosition(JP_LostVolumesScan);
    } else {
        // A search for lost volumes on an item that cannot be searched arrives here too.
        // MoveForward_Scan left FDoQuickScan off for it, so a whole scan follows.
        SetJobPosition(JP_MediaTest);
    }
    return true;
}

bool TQnClientThread::StepScan() {
    TEngine& e = Engine();
    // A cancel left over from an earlier step would otherwise stop this scan at its first report.
    ResetCancel();
    // Run lists left from a previous scan must not be shown as part of this one.
    FQRunList.clear();
    // An empty choice of recognisers is every registered one.
    const TRawFilesCheckersArray* checkers = FRawCheckers.empty() ? nullptr : &FRawCheckers;
    TQuickScanDriveResult r;
    if (FDoQuickScan) {
        // FCanceled is passed by reference, so a cancel can be seen by the engine without waiting
        // for the next progress report.
        r = FSeam->QuickScanDrive(
            e, FSelectedDiskId, FCanceled, FJob.OnEngineProgress,
            [this](TFileRunListType Kind, uint32_t Reserved, const TRunList& RunList) {
                OnQuickScanRunList(static_cast<uint8_t>(Kind), static_cast<int32_t>(Reserved), RunList);
            },
            checkers, FFSAdaptersList);
    } else {
        // A whole scan gives only these two results and can never ask for a full scan, so the
        // restart below happens once at most.
        r = FSeam->ScanDrive(e, FSelectedDiskId, FCanceled, FJob.OnEngineProgress, checkers, FFSAdaptersList)
                ? qsdrOk
                : qsdrDriveNotFound;
    }
    if (Terminated()) return false;
    if (r == qsdrDriveNotFound) {
        // The drive is gone, so everything derived from it is dropped and the list is read again
        // before the user chooses.
        FSeam->ClearLostVolumes(e);
        FSeam->ClearScanResult(e);
        DoError(ERROR_DRIVE_NOT_FOUND);
        FNext = JP_SelectingDrive;
        SetJobPosition(JP_DrivesEnum);
    } else if (r == qsdrNeedFullScan) {
        FSeam->ClearScanResult(e);
        // A whole disk, or any item with raw recovery forced, is scanned
        // whole at once; a simple volume needs the user's consent.
        if (FSeam->GetItemParent(e, FSeam->GetItemIndexById(e, FSelectedDiskId)) < 0 || e.GetForceRAWRecovery()) {
            // With the quick scan switched off, setting JP_Scan brings the worker back into this
            // method, this time through ScanDrive.
            FDoQuickScan = false;
            SetLastScanType(scWholeScan);
            SetJobPosition(JP_Scan);
        } else {
            // The choice is left to the user: the error explains why, and the drive page opens
            // again for a whole scan to be picked.
            DoError(ERROR_DRIVE_NEED_FULL_SCAN);
            SetJobPosition(JP_SelectingDrive);
        }
    } else if (CanceledNotSkipped()) {
        // Only a real cancel comes here. It throws away the partial result and returns to the page
        // the scan was started from.
        FSeam->ClearScanResult(e);
        SetJobPosition(LostOrDrives());
    } else {
        // Finished and skipped scans both end here, so a skipped one goes on with what it has
        // found. Online, the report is sent first; offline, the worker waits for weight sets
        // directly.
        SaveThen(JP_Scan, IsConnected() ? JP_SendingScanReport : JP_WaitingNeuralData);
    }
    return true;
}

bool TQnClientThread::StepSearchPartitions() {
    TEngine& e = Engine();
    std::unique_ptr<TStream> physical;
    std::unique_ptr<TStream> logical;
    {
        TLock lock(FNetworksLock);
        // The sets are moved out under the lock and then belong to this step. They serve one
        // search; the next one finds the members empty until new sets are put there.
        physical = std::move(FPhysicalNet);
        logical = std::move(FLogicalNet);
    }
    // A set the partition search could not load is not applied either.
    if (physical == nullptr || logical == nullptr || !WeightSetsLoad(*physical, *logical)) {
        // Both sets are needed, and both must load. Without them the scan result cannot be used
        // further, so it is cleared and the user starts from the disk choice.
        DoError(ERROR_EMPTY_NEURAL_NETWORK);
        FSeam->ClearScanResult(e);
        SetJobPosition(LostOrDrives());
        return true;
    }
    {
        TLock lock(FOwner->FProgressLock);
        FCanceled = false;
    }
    // The search borrows the streams through plain pointers; this step still owns them and frees
    // them right after, before any waiting or saving.
    FSeam->SearchPartitions(e, physical.get(), logical.get(), FJob.OnEngineProgress);
    physical.reset();
    logical.reset();
    if (Terminated()) return false;
    // A skip counts as a cancel here, so unlike after a scan nothing is kept.
    if (Canceled()) {
        ClearPartitionsAndScanResult();
        SetJobPosition(LostOrDrives());
    } else {
        // Three ways on: online, the partition report; offline with raw recovery only, straight to
        // processing; offline otherwise, the partition page.
        SaveThen(JP_SearchingPartitions,
                 IsConnected() ? JP_SendingPartitionsReport
                               : (RawOnly() ? JP_ProcessingPartitions : JP_SelectingPartitions));
    }
    return true;
}

bool TQnClientThread::StepPartitionsPage() {
    if (!Page()) return false;
    TEngine& e = Engine();
    if (!FMoveDirectionForward) {
        // Partitions are built from the scan result, so going back to choose a disk drops both,
        // and a new scan starts empty.
        ClearPartitionsAndScanResult();
        SetJobPosition(LostOrDrives());
    } else if (e.GetPartitions() == nullptr || !FSeam->IsDeviceAvailableForRead(e, e.GetPartitions()->DiskId())) {
        // Having no partitions at all is treated like a missing disk, which also keeps the null
        // pointer from being used in the test.
        DoError(ERROR_DRIVE_NOT_FOUND);
        SetJobPosition(JP_SelectingPartitions);
    } else {
        // The choice made on the page is saved before processing starts.
        SaveThen(JP_SelectingPartitions, JP_ProcessingPartitions);
    }
    return true;
}

bool TQnClientThread::StepProcessPartitions() {
    ResetCancel();
    const bool ok = FSeam->ProcessPartitions(Engine(), FCanceled, FJob.OnEngineProgress);
    if (Terminated()) return false;
    // Skip counts as cancel here; a step that ended for a cancel is not
    // reported as failed.
    const bool canceled = Canceled();
    if (!ok && !canceled) {
        DoError(ERROR_DRIVE_NOT_FOUND);
        SetJobPosition(JP_SelectingPartitions);
    } else if (canceled) {
        // Trees that are only partly built are discarded, and the worker returns to the page
        // before them.
        BackFromFileTrees();
    } else {
        // Online, the files report goes out before the page is shown; offline, the page follows
        // the save directly.
        SaveThen(JP_ProcessingPartitions, IsConnected() ? JP_SendingFilesReport : JP_Files);
    }
    return true;
}

bool TQnClientThread::StepFilesPage() {
    if (!Page()) return false;
    if (!FMoveDirectionForward) {
        // Leaving the page backwards discards the file trees; processing builds them again if the
        // user comes forward once more.
        BackFromFileTrees();
    } else if (!FileTreesDiskAvailable()) {
        DoError(ERROR_DRIVE_NOT_FOUND);
        SetJobPosition(JP_Files);
    } else {
        // The choice of files is saved before the user picks a target.
        SaveThen(JP_Files, JP_SelectingPath);
    }
    return true;
}

bool TQnClientThread::StepPathPage() {
    if (!Page()) return false;
    if (!FMoveDirectionForward) {
        // The trees stay, unlike on the files page, so the choice of files is still there after
        // going back.
        SetJobPosition(JP_Files);
    } else if (!FileTreesDiskAvailable()) {
        // Saving reads the file data from the source disk, so it must be reachable before the run
        // starts.
        DoError(ERROR_DRIVE_NOT_FOUND);
        SetJobPosition(JP_SelectingPath);
    } else {
        SetJobPosition(JP_SavingFiles);
    }
    return true;
}

bool TQnClientThread::StepLostVolumesSearch() {
    // This client type has no lost volume search here and goes on with the scan settings already
    // chosen; for this case MoveForward_Scan has set a whole scan.
    if (FJob.ClientType == CLIENT_TYPE_QN_MAC) {
        SetJobPosition(JP_Scan);
        return true;
    }
    TEngine& e = Engine();
    ResetCancel();
    // The search is not started on a device that cannot be read; either failure is reported as the
    // same error.
    const bool ok = FSeam->IsDeviceAvailableForRead(e, FSelectedDiskId) &&
                    FSeam->LostVolumesSearch(e, FSelectedDiskId, FJob.OnEngineProgress);
    if (Terminated()) return false;
    if (!ok) {
        DoError(ERROR_DRIVE_NOT_FOUND);
        SetJobPosition(JP_SelectingDrive);
    } else if (CanceledNotSkipped()) {
        // Volumes found before a cancel are dropped and the drives are read again. A skip passes
        // this branch and keeps what was found so far.
        FSeam->ClearLostVolumes(e);
        FNext = JP_SelectingDrive;
        SetJobPosition(JP_DrivesEnum);
    } else if (FSeam->GetLostVolumesCount(e) > 0) {
        // With volumes found, the state is saved under the search position and the page that lists
        // them comes next.
        FNext = JP_SelectingLostVolume;
        FStored = JP_LostVolumesScan;
        SetJobPosition(JP_SavingState);
    } else {
        // Nothing was found, so the same item is scanned whole without asking, and the recorded
        // type changes to match what really runs.
        FDoQuickScan = false;
        SetLastScanType(scWholeScan);
        SetJobPosition(JP_Scan);
    }
    return true;
}

bool TQnClientThread::StepLostVolumesPage() {
    if (!Page()) return false;
    if (!FMoveDirectionForward) {
        // Cleared before the enumeration; as long as the count is above zero, LostOrDrives would
        // lead later steps back to this page.
        FSeam->ClearLostVolumes(Engine());
        FNext = JP_SelectingDrive;
        SetJobPosition(JP_DrivesEnum);
    } else if (!FSeam->IsDeviceAvailableForRead(Engine(), FSelectedDiskId)) {
        DoError(ERROR_DRIVE_NOT_FOUND);
        SetJobPosition(JP_SelectingLostVolume);
    } else {
        // Goes to the scan directly, past JP_MediaTest; quick or whole was settled by
        // MoveForward_Scan.
        SetJobPosition(JP_Scan);
    }
    return true;
}

// ---- the client ----

TQnClient::TQnClient() = default;

// The worker uses the connection, so it is closed and joined before the connection is let go. The
// second reap takes a worker that ended by itself and whose posted call has not run yet.
TQnClient::~TQnClient() {
    CloseSession();
    {
        TLock lock(FThreadLock);
        ReapEndedWorker();
    }
    SetConnection(nullptr);
}

// Takes effect with the next worker; a running one shares ownership of the seam it was created
// with.
void TQnClient::SetEngineSeam(std::shared_ptr<TQnSessionEngine> Seam) {
    TLock lock(FThreadLock);
    FSeam = std::move(Seam);
}

void TQnClient::SetTickSource(TTickSource Tick) {
    TLock lock(FThreadLock);
    FTick = std::move(Tick);
}

// The caller holds FThreadLock. FWorkerObject owns the worker, while FThread only marks it as
// active and goes null when it ends. The old worker is reaped first, so that its fatal exception
// is recorded before the object is replaced.
void TQnClient::CreateWorker(const std::string& SessionFile, int32_t SessionId, bool NewFile) {
    ReapEndedWorker();
    FWorkerObject = std::make_unique<TQnClientThread>(this, SessionFile, SessionId, NewFile, FSeam, FTick);
    FThread = FWorkerObject.get();
    FThread->Start();
}

// The caller holds FThreadLock. Nothing is freed while the worker is active or while a
// CloseSession is waiting on it, since that call still uses the object.
void TQnClient::ReapEndedWorker() {
    if (FWorkerObject == nullptr || FThread != nullptr || FClosing > 0) return;
    // Taken first: the wait runs the dispatcher's calls, one of which may be
    // this worker's own call to reap it.
    std::unique_ptr<TQnClientThread> ended = std::move(FWorkerObject);
    ended->WaitFor();
    // Only a worker that really failed replaces the stored exception; one that ended normally
    // leaves an earlier one in place.
    if (auto e = ended->GetFatalException()) FLastWorkerException = e;
}

// Online, this only registers, and the worker is created when the server answers with an id; the
// result then tells whether the request was sent. Offline, the worker is created at once with the
// id given.
bool TQnClient::StartSession(bool NewFile, int32_t SessionId, const std::string& SessionFile) {
    {
        TLock lock(FThreadLock);
        // FRegistering covers the time without the lock, when FThread is still null, so a second
        // start cannot slip in.
        if (FThread != nullptr || FRegistering) return false;
        FLastSelectedDriveName.clear();
        // Connection_ClientConnected needs these two to create the worker once the id has come.
        FTempNewFile = NewFile;
        FTempSessionFile = SessionFile;
        FRegistering = true;
    }
    // The registration goes out without the worker lock: the connection
    // thread holds its own locks when it calls back into this client (the
    // answer takes the worker lock), so holding ours while we take theirs
    // could leave both waiting for each other.
    bool online = false, sent = false;
    {
        TQnConnectionLock connectionLock(*this);
        TQnClientConnection* connection = GetConnection();
        online = connection != nullptr && connection->GetAuthenticated();
        if (online) {
            const int32_t info = SessionId;
            sent = DoClientConnect(ClientType(), QN_CLIENT_CS_VERSION, sizeof info, &info);
        }
    }
    TLock lock(FThreadLock);
    FRegistering = false;
    if (online) return sent;
    // The lock was free in between, so another path may have created a worker meanwhile; there
    // must not be two.
    if (FThread != nullptr) return false;
    CreateWorker(SessionFile, SessionId, NewFile);
    return true;
}

bool TQnClient::StartNewSession(const std::string& SessionFile) { return StartSession(true, 0, SessionFile); }

bool TQnClient::StartExistingSession(int32_t SessionId, const std::string& SessionFile) {
    return StartSession(false, SessionId, SessionFile);
}

void TQnClient::CloseSession() {
    TQnClientThread* worker;
    {
        TLock lock(FThreadLock);
        worker = FWorkerObject.get();
        if (worker == nullptr) return;
        // While this count is above zero ReapEndedWorker refuses to act, so the object stays valid
        // for the WaitFor below, which runs without the lock.
        ++FClosing;
    }
    // Terminate and wake the worker again every 100 ms: a signal may come
    // before the worker resets its event at the start of a wait.
    auto signal = [this] {
        // The lock is taken for each signal and FThread tested again, as it becomes null once the
        // worker has reported its end.
        TLock lock(FThreadLock);
        if (FThread != nullptr) {
            FThread->Terminate();
            FThread->CancelOperation();
            FThread->WakeWaits();
        }
    };
    signal();
    TEvent stop(true, false);
    // The repeating needs a thread of its own, because this one is blocked in WaitFor until the
    // worker is done.
    std::thread repeater([&] {
        while (stop.WaitFor(100) == wrTimeout) signal();
    });
    // FThreadLock must be free here: the ending worker takes it in SessionClosed, and waiting with
    // it held would never finish.
    worker->WaitFor();
    stop.SetEvent();
    // The repeater uses the event and the lambda of this call, so it has to end before they go out
    // of scope.
    repeater.join();
    TLock lock(FThreadLock);
    --FClosing;
    // With two closers at once, the first to return lowers the count from 2 to 1 and its reap does
    // nothing; the second reaches 0 and frees the worker. The comparison passes over a worker that
    // has already been replaced.
    if (FWorkerObject.get() == worker) {
        FThread = nullptr;
        ReapEndedWorker();
    }
}

void TQnClient::Connect() {
    int32_t info;
    {
        // Registers a running session again under its own id; with no worker there is nothing to
        // register. The id is copied so that the lock can be dropped before sending.
        TLock lock(FThreadLock);
        if (FThread == nullptr) return;
        info = FThread->GetSessionId();
    }
    // Sent without the worker lock, as in StartSession.
    DoClientConnect(ClientType(), QN_CLIENT_CS_VERSION, sizeof info, &info);
}

void TQnClient::SessionClosed(TQnClientThread* Worker) {
    {
        TLock lock(FThreadLock);
        // The comparison keeps a worker that ends late from clearing the pointer to its successor.
        if (FThread == Worker) FThread = nullptr;
    }
    // The ended worker is joined and freed on the user-interface thread.
    if (auto dispatcher = GetDispatcher()) {
        // The posted call may run after the client has been destroyed; the weak pointer lets it
        // notice this before touching a member.
        std::weak_ptr<int> alive = FAlive;
        // This runs on the worker's own thread, which cannot join itself. Without a dispatcher the
        // ended worker stays until the next CreateWorker, CloseSession or the destructor.
        dispatcher->Post([this, alive] {
            if (alive.expired()) return;
            TLock lock(FThreadLock);
            ReapEndedWorker();
        });
    }
}

// The caller holds FThreadLock, so the worker cannot be freed during the check. Without a worker
// no position matches.
bool TQnClient::AtPosition(std::initializer_list<int32_t> Positions) {
    if (FThread == nullptr) return false;
    const int32_t p = FThread->GetJobPosition();
    for (int32_t q : Positions)
        if (p == q) return true;
    return false;
}

void TQnClient::MoveForward_Scan(int32_t DriveIndex, TQnClientScanCase ScanCase,
                                 const TRawFilesCheckersArray& RawCheckers, const TFSAdaptersList& FSAdapters) {
    TLock lock(FThreadLock);
    // At these two positions the worker is waiting for a move, so its settings can be written
    // without a lock of their own. A call at another position changes nothing.
    if (!AtPosition({JP_SelectingDrive, JP_SelectingLostVolume})) return;
    TQnClientThread& w = *FThread;
    TDrives* drives = w.GetEngine() != nullptr ? w.GetEngine()->GetDrives() : nullptr;
    // The list index is turned into an id at once; without a drive list the id is empty, and the
    // drive page then has to report the drive as not found.
    w.FSelectedDiskId = drives != nullptr ? drives->GetItemIdByIndex(DriveIndex) : TItemID();
    w.FRawCheckers = RawCheckers;
    w.FFSAdaptersList = FSAdapters;
    FLastSelectedDriveName = drives != nullptr ? drives->GetFriendlyName(DriveIndex) : std::string();
    // The case becomes two switches for the worker: whole is off and off, quick turns on only the
    // first, and lost volumes only the second. An unknown case leaves the switches as they were.
    switch (ScanCase) {
        case scWholeScan:
            w.FDoQuickScan = false;
            w.FDoLostVolumesSearch = false;
            break;
        case scQuickScan:
            w.FDoQuickScan = true;
            w.FDoLostVolumesSearch = false;
            break;
        case scLostVolumesScan:
            w.FDoQuickScan = false;
            w.FDoLostVolumesSearch = true;
            break;
        default:
            break;
    }
    {
        // These two fields are also read and written by the worker, so they need its lock, taken
        // inside FThreadLock.
        TLock info(w.FSessionInfoLock);
        w.FLastScanType = ScanCase;
        w.FJob.LastSelectedDriveName = FLastSelectedDriveName;
    }
    // Comes last, since the worker reads all these settings as soon as it wakes.
    w.MoveForward();
}

// The move counts only at the position it was meant for, so a second click that arrives after the
// worker has gone on does nothing.
void TQnClient::MoveForwardAt(int32_t Position) {
    TLock lock(FThreadLock);
    if (AtPosition({Position})) FThread->MoveForward();
}

void TQnClient::MoveForward_ProcessPartitions() { MoveForwardAt(JP_SelectingPartitions); }

void TQnClient::MoveForward_SelectPath() { MoveForwardAt(JP_Files); }

void TQnClient::MoveForward_SaveFiles(bool ResolveDupNames, bool FTPPassiveMode, TSavingDirection Direction,
                                      const std::string& Target) {
    TLock lock(FThreadLock);
    // The last settings are remembered even when there is no worker or it is elsewhere, so they
    // can be offered again later.
    FLastSaveTarget = Target;
    FLastSaveDirection = Direction;
    FLastFTPPassiveMode = FTPPassiveMode;
    if (!AtPosition({JP_SelectingPath})) return;
    TQnClientThread& w = *FThread;
    w.FResolveDupNames = ResolveDupNames;
    w.FSavingDirection = Direction;
    w.FFTPPassiveMode = FTPPassiveMode;
    // Only the field for the chosen direction is written; the other keeps its value from an
    // earlier run.
    if (Direction == sdFTP)
        w.FFTPURL = Target;
    else
        w.FPathToSave = Target;
    w.MoveForward();
}

void TQnClient::MoveForward_FromDone() { MoveForwardAt(JP_Done); }

void TQnClient::MoveBackward() {
    TLock lock(FThreadLock);
    // Outside the page positions the call is ignored, so the direction cannot change while a step
    // is at work.
    if (FThread != nullptr && IsPagePosition(FThread->GetJobPosition())) FThread->MoveBackward();
}

void TQnClient::CancelOperation() {
    TLock lock(FThreadLock);
    if (FThread != nullptr) FThread->CancelOperation();
}

void TQnClient::SkipOperation() {
    TLock lock(FThreadLock);
    if (FThread != nullptr) FThread->SkipOperation();
}

bool TQnClient::GetActive() {
    TLock lock(FThreadLock);
    return FThread != nullptr;
}

TEngine* TQnClient::GetEngine() {
    return Ask(static_cast<TEngine*>(nullptr), [&](TQnClientThread& W) { return W.GetEngine(); });
}

int32_t TQnClient::GetJobPosition() {
    return Ask(int32_t(-1), [&](TQnClientThread& W) { return W.GetJobPosition(); });
}

int32_t TQnClient::GetSessionId() {
    return Ask(int32_t(0), [&](TQnClientThread& W) { return W.GetSessionId(); });
}

TQnClientScanCase TQnClient::GetLastScanType() {
    return Ask(TQnClientScanCase(scWholeScan), [&](TQnClientThread& W) { return W.GetLastScanType(); });
}

int32_t TQnClient::GetSelectedDriveIndex() {
    return Ask(int32_t(-1), [&](TQnClientThread& W) { return W.GetSelectedDriveIndex(); });
}

int32_t TQnClient::GetScanCounter(uint8_t Index) {
    return Ask(int32_t(0), [&](TQnClientThread& W) { return W.GetScanCounter(Index); });
}

int32_t TQnClient::GetAdapterScanCounter(int32_t AdapterId, int32_t Index) {
    return Ask(int32_t(0), [&](TQnClientThread& W) { return W.GetAdapterScanCounter(AdapterId, Index); });
}

// Kept in the client and not in the worker, so the answer remains after the session has ended.
std::string TQnClient::GetLastSaveTarget() {
    TLock lock(FThreadLock);
    return FLastSaveTarget;
}

TSavingDirection TQnClient::GetLastSaveDirection() {
    TLock lock(FThreadLock);
    return FLastSaveDirection;
}

bool TQnClient::GetLastFTPPassiveMode() {
    TLock lock(FThreadLock);
    return FLastFTPPassiveMode;
}

std::string TQnClient::GetLastSelectedDriveName() {
    TLock lock(FThreadLock);
    return FLastSelectedDriveName;
}

// Filled when an ended worker is reaped, which can be some time after the session closed event.
std::exception_ptr TQnClient::GetLastWorkerException() {
    TLock lock(FThreadLock);
    return FLastWorkerException;
}

// ---- connection callbacks ----

int32_t TQnClient::Connection_ClientConnected(const void* Data, int32_t Size) {
    // The answer must be exactly the four bytes of a session id; anything else is refused before
    // the worker is touched.
    if (Size != 4 || Data == nullptr) return ERROR_BAD_PACKET;
    int32_t id;
    std::memcpy(&id, Data, sizeof id);
    TLock lock(FThreadLock);
    if (FThread != nullptr) {
        // A worker that is already running, as after Connect, takes the new id and is woken if it
        // was waiting to be registered.
        FThread->SetSessionId(id);
        FThread->FWaitConnection.SetEvent();
    } else {
        // Completes a StartSession made online: the file and mode come from that call, and the id
        // from the server replaces the one that was sent, which is 0 for a new session.
        CreateWorker(FTempSessionFile, id, FTempNewFile);
    }
    // A worker past its start tells the server where it stands. The
    // connection's thread calls here holding the component's own lock, which
    // the worker takes inside the client's connection lock (IsConnected,
    // SendJobPosition): the packet goes out from the user-interface thread,
    // with the worker's position as it stands then.
    if (FThread->GetJobPosition() <= 0) return 0;
    auto sendPosition = [this] {
        // Asked again when the call runs, because the worker may have moved on. If it has ended by
        // then the position is -1 and nothing is sent.
        const int32_t position = GetJobPosition();
        if (position > 0) SendJobPosition(position);
    };
    if (auto dispatcher = GetDispatcher(); dispatcher != nullptr && !dispatcher->IsUIThread()) {
        std::weak_ptr<int> alive = FAlive;
        dispatcher->Post([alive, sendPosition] {
            if (!alive.expired()) sendPosition();
        });
    } else {
        // Already on the user-interface thread, or with no dispatcher to post to, the position is
        // sent directly.
        sendPosition();
    }
    return 0;
}

void TQnClient::SendJobPosition(int32_t Position) {
    TQnConnectionLock lock(*this);
    TQnClientConnection* connection = GetConnection();
    // Without a registered client the position is dropped and not queued;
    // Connection_ClientConnected sends the current one after the next registration.
    if (connection == nullptr || !connection->GetClientConnected()) return;
    uint8_t data[4];
    // The packet has a fixed byte order, lowest byte first: a value of 258 becomes 02 01 00 00.
    PutLE32(data, static_cast<uint32_t>(Position));
    std::unique_ptr<TObjPacket> packet = CreatePacket(ID_JOB_POSITION, data, sizeof data);
    connection->PostPacket(packet);
}

void TQnClient::Connection_ClientDisconnected() {
    TLock lock(FThreadLock);
    // The session itself goes on; only waits that depend on the connection are woken, so the
    // worker can look at it again.
    if (FThread != nullptr) FThread->ConnectionWereLost();
}

// Incoming streams are accepted and ignored by this class: all three callbacks answer 0 and keep
// no data.
int32_t TQnClient::Connection_InStreamStart(int32_t, int32_t, const void*, int32_t) { return 0; }
int32_t TQnClient::Connection_InStreamRead(int32_t, const void*, int32_t) { return 0; }
int32_t TQnClient::Connection_InStreamClosed(int32_t) { return 0; }

void TQnClient::Connection_Error(int32_t /*ErrorCode*/) {}

// An exception in the connection is handled like a lost connection, so a waiting worker is woken.
void TQnClient::Connection_Exception(const std::exception& /*E*/) { Connection_ClientDisconnected(); }
