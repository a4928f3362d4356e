// The recovery session: the worker thread that runs one recovery as a state
// machine over numbered job positions, and the session client through which
// the user interface starts, steers and ends it.
//
// The worker owns the engine root. Between steps it stops at pages (5, 12,
// 15, 18, 20, 22), where the user interface may read the engine until it
// answers with one of the client's page answers. Every event of the client
// runs on the user-interface thread (through TThread::Synchronize); none runs
// on the worker.
//
// The worker reaches the engine only through a TQnSessionEngine: the real one
// calls the engine root, tests put a scripted one in its place.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/QnEngine.h"
#include "engine/base/QnEngineProgress.h"
#include "platform/Classes.h"
#include "platform/Threads.h"
#include "rdr/QnCommonClientConnection.h"
#include "rdr/QnConnection.h"
#include "session/QnClientJobFile.h"
#include "session/QnClientToSaveList.h"
#include "session/QnClientTypes.h"

class TQnClient;
class TQnClientThread;

// The client/server protocol version a session registers with.
constexpr int32_t QN_CLIENT_CS_VERSION = 4;
// Reports of one step closer together than this (ms) are dropped, except the
// first and the last of the step.
constexpr uint32_t ON_PROGRESS_DURATION = 300;
// Drive-map cells are handed to the user interface at most once this often (ms).
constexpr uint32_t QUICK_SCAN_RUN_LIST_DURATION = 1000;

// Reports the worker uploads to the server: a 3-byte header (version, report
// type, compression), the Int32 lengths of the compressed and the plain body,
// then the zlib stream of the body.
constexpr uint8_t REPORT_VERSION = 0;
constexpr uint8_t REPORT_TYPE_STATIC_TREE = 1;
constexpr uint8_t REPORT_TYPE_XML = 2;
constexpr uint8_t REPORT_COMPRESSION_ZLIB = 1;
constexpr int32_t REPORT_HEADER_SIZE = 11;
constexpr int32_t REPORT_COMPRESSION_LEVEL = 9;
constexpr int32_t REPORT_KIND_DRIVES_LIST = 1;
constexpr int32_t REPORT_KIND_SCAN_RESULT = 2;
constexpr int32_t REPORT_KIND_PARTITIONS = 3;
constexpr int32_t REPORT_KIND_FILES = 4;
// A report goes out in blocks of this many bytes, each flushed as one packet.
constexpr int32_t OUTGOING_BLOCK_SIZE = 8178;
constexpr int32_t REPORT_STREAM_BUFFER_SIZE = 65535;
// Posted every 20 s by the saving page so that the server keeps the session.
constexpr uint16_t ID_ACTIVITY_NOTICE = 137;

// The information block of a report's out-stream (8 bytes, little-endian).
struct TReportStreamInfo {
    int32_t ReportType = 0;
    int32_t ReportKind = 0;
};

// The built-in weight sets of the partition analysis.
constexpr char LOGICAL_NET_RESOURCE[] = "logical.nnf";
constexpr char PHYSICAL_NET_RESOURCE[] = "physical.nnf";

enum TQnClientScanCase : int32_t { scWholeScan = 0, scQuickScan = 1, scLostVolumesScan = 2 };

// One drive-map cell of the quick scan.
struct TQRunListItem {
    uint8_t Category = 0;
    int32_t Value = 0;
    TRunList RunList;
};

// Holds a client's connection lock for its scope.
class TQnConnectionLock {
public:
    explicit TQnConnectionLock(TCustomQnClient& Client) : FClient(Client) { FClient.LockConnection(); }
    ~TQnConnectionLock() { FClient.UnlockConnection(); }
    TQnConnectionLock(const TQnConnectionLock&) = delete;
    TQnConnectionLock& operator=(const TQnConnectionLock&) = delete;

private:
    TCustomQnClient& FClient;
};

// The totals of the running or last saving run, for the saving page.
struct TSavingTotals {
    int64_t TotalSizeToSave = 0;
    int64_t TotalSavedSize = 0;
    uint32_t TotalFilesToSave = 0;
    uint32_t TotalFilesSaved = 0;
};

// Milliseconds, monotonic; GetTickCount unless a test steps its own clock.
using TTickSource = std::function<uint32_t()>;

// What the worker asks of the engine: the steps, the drive-tree queries, the
// clearing of the engine's parts, the built-in weight sets and the saving run.
// Every call runs on the worker's thread with the worker's engine.
class TQnSessionEngine {
public:
    virtual ~TQnSessionEngine() = default;

    // ---- the steps ----
    virtual void EnumerateDrives(TEngine& Engine, const TOnOpenDiskImageError& OnOpenDiskImageError);
    virtual bool LostVolumesSearch(TEngine& Engine, const TItemID& ItemID, const TEngineProgress& OnProgress);
    virtual TQuickScanDriveResult QuickScanDrive(TEngine& Engine, const TItemID& ItemID, bool& Cancelled,
                                                 const TEngineProgress& OnProgress,
                                                 const TOnGotRunListEvent& OnGotRunList,
                                                 const TRawFilesCheckersArray* RawFilesCheckers,
                                                 const TFSAdaptersList& Adapters);
    virtual bool ScanDrive(TEngine& Engine, const TItemID& ItemID, bool& Cancelled, const TEngineProgress& OnProgress,
                           const TRawFilesCheckersArray* RawFilesCheckers, const TFSAdaptersList& Adapters);
    virtual void SearchPartitions(TEngine& Engine, TStream* PhysicalNet, TStream* LogicalNet,
                                  const TEngineProgress& OnProgress);
    virtual bool ProcessPartitions(TEngine& Engine, bool& Cancelled, const TEngineProgress& OnProgress);
    virtual std::unique_ptr<TFiles> RecreateFiles(TEngine& Engine);

    // ---- the drive tree ----
    virtual bool IsDeviceAvailableForRead(TEngine& Engine, const TItemID& ItemID);
    virtual int32_t GetItemIndexById(TEngine& Engine, const TItemID& ItemID);
    virtual int32_t GetItemParent(TEngine& Engine, int32_t Index);
    virtual int32_t GetLostVolumesCount(TEngine& Engine);
    virtual bool CanScanForLostVolumes(TEngine& Engine, int32_t Index);
    virtual void ClearLostVolumes(TEngine& Engine);

    // ---- the engine's parts ----
    virtual void ClearScanResult(TEngine& Engine);
    virtual void ClearPartitions(TEngine& Engine);
    // Frees a files tree the engine no longer holds, on a background
    // clearing thread (ClearMemThread).
    virtual void FreeFilesTree(std::unique_ptr<TFiles> Tree);

    // A read-only stream over the module's built-in data Name (matched
    // without regard to case); nullptr when the module has none of that name.
    virtual std::unique_ptr<TStream> OpenResource(const std::string& Name);

    // The saving run of the destination page's choice: true when every
    // checked file was saved. It reports its own errors through the worker.
    // The real one is the worker's own SavingFiles.
    virtual bool SavingRun(TQnClientThread& Worker);
};

// Frees a large tree on a thread of lower priority, so that the caller goes
// on at once. The thread stays listed in ClearMemThreadList until the tree is
// freed.
class TStaticTreeClearMemThread : public TThread {
public:
    explicit TStaticTreeClearMemThread(std::unique_ptr<TStaticTree> Tree);
    ~TStaticTreeClearMemThread() override;

protected:
    void Execute() override;

private:
    std::unique_ptr<TStaticTree> FTree;
};

// Detaches Tree (which no owner holds) from its root and hands it to a new
// clearing thread.
void ClearMemThread(std::unique_ptr<TStaticTree> Tree);
// The clearing threads still freeing their trees.
int32_t ClearMemThreadCount();
// The module's end: waits, 1,000 ms per look at the first listed thread,
// until every clearing thread has freed its tree; a free is never cut short.
// It also runs by itself when the program ends.
void WaitClearMemThreads();

class TQnClientThread : public TThread {
public:
    // SessionFile names the session file, or a folder in which the file is
    // named after the session id. The thread is created suspended at tpLower:
    // the client starts it.
    TQnClientThread(TQnClient* Owner, const std::string& SessionFile, int32_t SessionId, bool NewSessionFile,
                    std::shared_ptr<TQnSessionEngine> EngineSeam, TTickSource Tick);
    ~TQnClientThread() override;

    // ---- called by the client, under its thread lock ----
    int32_t GetJobPosition();
    int32_t GetSessionId();
    TQnClientScanCase GetLastScanType();
    int32_t GetSelectedDriveIndex();
    int32_t GetScanCounter(uint8_t Index);
    int32_t GetAdapterScanCounter(int32_t AdapterId, int32_t Index);
    TEngine* GetEngine();
    std::string GetSessionFile() const { return FJob.SessionFile; }
    void MoveForward();
    void MoveBackward();
    void CancelOperation();
    void SkipOperation();
    void SetSessionId(int32_t Value);
    void ConnectionWereLost();
    bool IsConnected();
    // A weight set from the server (the connection's reader thread, under
    // the client's thread lock); the worker at 9 wakes once both are here.
    void SetLogicalNeuralNet(std::unique_ptr<TStream> Stream);
    void SetPhysicalNeuralNet(std::unique_ptr<TStream> Stream);

    // ---- reports ----
    // Build the report stream of Tree (its object tree) or of Node (its XML
    // report) into Stream: 0, or ERROR_WRITE_REPORT_FAILED.
    static int32_t WriteStaticTreeReport(TStaticTree& Tree, TMemoryStream& Stream);
    static int32_t WriteXMLReport(TStaticLeaf& Node, TMemoryStream& Stream);
    // Upload a report on a new out-stream of the client's connection: 0,
    // ERROR_WRITE_REPORT_FAILED, ERROR_NOT_CONNECTED or ERROR_CONNECTION_LOST.
    // Canceled tells whether a failed transfer was the user's cancel.
    int32_t SendStaticTreeReport(TStaticTree& Tree, int32_t ReportKind, int32_t Step, bool& Canceled);
    int32_t SendXMLReport(TStaticLeaf& Node, int32_t ReportKind, int32_t Step, bool& Canceled);
    // Sends Report on Out in blocks, with progress under Step, and frees both;
    // false when a block did not go out whole, on a cancel or when the worker
    // is ending.
    bool SendReport(std::unique_ptr<TOutStream> Out, std::unique_ptr<TMemoryStream> Report, int32_t Step);
    // Wakes a page wait and a connection wait (the client's CloseSession).
    void WakeWaits();

    // ---- callbacks handed to the engine steps, on the worker's thread ----
    void OnEngineProgress(int32_t Step, int64_t Max, int64_t Position, const std::string& Comment, bool& Cancel);
    void OnQuickScanRunList(uint8_t Category, int32_t Value, const TRunList& RunList);
    // The engine's read-error handler; may run on any reading thread.
    void OnDiskReadError(TDrives& Drives, int32_t DiskIndex, TStaticLeaf* Disk, uint32_t Sector,
                         const std::string& ErrorMsg, bool CanAbort, TOnReadSectorErrorAction& Action);

    // For the saving run: reports Code through the client's OnError.
    void DoError(int32_t Code);
    // The saving run of position 19 with the real saver: true when every
    // command went through and nothing was canceled.
    bool SavingFiles();
    TSavingTotals GetSavingTotals();
    TEngine& Engine() { return *FJob.Engine; }
    bool Canceled();

protected:
    void Execute() override;

private:
    friend class TQnClient;

    // One position of the main loop; false ends the loop.
    bool RunPosition(int32_t Position);
    bool StepSaveState();
    bool StepLoadState();
    bool StepDrivesEnum();
    bool StepDrivesPage();
    bool StepScan();
    bool StepWeightSets();
    bool StepSearchPartitions();
    bool StepPartitionsPage();
    bool StepProcessPartitions();
    bool StepFilesPage();
    bool StepPathPage();
    bool StepLostVolumesSearch();
    bool StepLostVolumesPage();
    // The uploads of positions 4, 8, 11 and 14.
    bool StepUpload(int32_t Position);
    // Opens the out-stream and sends Build's report; see SendStaticTreeReport.
    int32_t SendBuiltReport(int32_t ReportType, int32_t ReportKind, int32_t Step,
                            const std::function<int32_t(TMemoryStream&)>& Build, bool& Canceled);
    // The built-in weight sets into the net fields; false when one is missing.
    bool UseBuiltInWeightSets();
    // Both sets are weight files the partition search can load.
    static bool WeightSetsLoad(TStream& Physical, TStream& Logical);
    bool SetJobPosition(int32_t Value);
    // The page handshake; false when the thread was told to end meanwhile.
    bool Page();
    // Save then N: the session file is written with Position, then N.
    void SaveThen(int32_t Position, int32_t N);
    void SetLastScanType(TQnClientScanCase Value);
    void ClearPartitionsAndScanResult();
    // Back from the file trees (a canceled build, or Back on the files page).
    void BackFromFileTrees();
    bool FileTreesDiskAvailable();
    int32_t LostOrDrives();
    bool RawOnly();
    void DiscardFileTrees();
    void ResetCancel();
    // Canceled and not skipped.
    bool CanceledNotSkipped();
    void LockProgress();
    void UnlockProgress();
    void DoEngineAvailable();
    void DoEngineIsNotAvailable();
    void Internal_OnDiskImageOpenError(TDrives& Drives, TST_DiskImage& DiskImage, const std::string& ErrorMsg,
                                       bool& Retry);
    void Internal_OnSavingCreateError(const std::string& Path, WideString& FileName, TCreateError Error,
                                      int64_t FileSize, int64_t DestinationSize, TOnErrorAction& Action);
    void Internal_OnSavingSaveError(const std::string& Path, const WideString& FileName, TOnErrorAction& Action);
    // Opens the remote storage of the client's connection for a saving run.
    int32_t OpenRemoteStorage(TQnAbstractFileTransfereClientConnection*& Storage);
    void DeliverRunList();
    void ReportException(const std::exception_ptr& E);

    void Sync_OnSessionStarted();
    void Sync_OnSessionClosed();
    void Sync_JobPositionChanged();
    void Sync_OnEngineAvalable();
    void Sync_OnEngineIsNotAvalable();
    void Sync_OnProgress();
    void Sync_OnError();
    void Sync_OnSaveStateFailed();
    void Sync_OnNeedConnection();
    void Sync_OnOpenDiskImageError();
    void Sync_OnQuickScanRunList(std::vector<TQRunListItem>& Batch);

    std::shared_ptr<TQnSessionEngine> FSeam;
    TTickSource FTick;

    // Session: the new-session flag, and the session file's part of the
    // state (file name, session id, job position, client kind, drive name
    // and the engine), guarded by FSessionInfoLock.
    bool FNewSessionFile;
    TCriticalSection FSessionInfoLock;
    TJobFileSession FJob;
    TQnClient* FOwner;
    bool FEngineAvalable = false;

    // Control flags, under the client's progress lock.
    bool FCanceled = false;
    bool FSkipped = false;

    // Scan choice, written by the client's MoveForward_Scan.
    TItemID FSelectedDiskId;
    TRawFilesCheckersArray FRawCheckers;
    TFSAdaptersList FFSAdaptersList;
    bool FDoQuickScan = false;

    // Partition-analysis data.
    TCriticalSection FNetworksLock;
    std::unique_ptr<TStream> FPhysicalNet;
    std::unique_ptr<TStream> FLogicalNet;

    // Both automatic-reset, created non-signalled.
    TEvent FWaitEvent{false, false};
    TEvent FWaitConnection{false, false};

    // Progress relay.
    int32_t FLastProgressStep = 0;
    uint32_t FLastProgressTick = 0;
    int32_t FProgress_Step = 0;
    int64_t FProgress_Max = 0;
    int64_t FProgress_Position = 0;
    std::string FProgress_Comment;

    // The main loop: the position after a session save, the position that
    // save writes, and whether the loop waits for the server's connection.
    int32_t FNext = 0;
    int32_t FStored = 0;
    bool FWaitConnectionFlag = false;

    // Navigation.
    std::atomic<bool> FMoveDirectionForward{true};
    bool FDoLostVolumesSearch = false;

    // Saving choice, written by the client's MoveForward_SaveFiles.
    TCriticalSection FSaveCommandsLock;
    std::unique_ptr<TSavingInfo> FSavingInfo;
    bool FResolveDupNames = false;
    TSavingDirection FSavingDirection = sdDisk;
    std::string FFTPURL;
    bool FFTPPassiveMode = false;
    std::string FPathToSave;
    std::unique_ptr<TFilesSaver> FFilesSaver;

    // Hand-over slots of the synchronised calls.
    int32_t FSync_ErrorCode = 0;
    TDrives* FOnOpenDiskImageError_Drives = nullptr;
    TST_DiskImage* FOnOpenDiskImageError_DiskImage = nullptr;
    std::string FOnOpenDiskImageError_ErrorMsg;
    bool FOnOpenDiskImageError_Retry = false;
    bool FSaveStateAbort = false;

    TQnClientScanCase FLastScanType = scWholeScan;

    // Drive-map batching.
    uint32_t FQLastTick = 0;
    std::vector<TQRunListItem> FQRunList;
};

// The session client of partition recovery; the other modes derive from it
// and differ in ClientType.
class TQnClient : public TCustomQnClient {
public:
    using TNotifyEvent = std::function<void(TQnClient* Sender)>;
    using TOnNewJobPosition = std::function<void(TQnClient* Sender, int32_t JobPosition)>;
    using TOnSyncProgress =
        std::function<void(TQnClient* Sender, int32_t Step, int64_t Max, int64_t Position, const std::string& Comment)>;
    using TOnEngineAvailable = std::function<void(TQnClient* Sender, int32_t JobPosition, TEngine* Engine)>;
    using TOnError = std::function<void(TQnClient* Sender, int32_t ErrorCode)>;
    using TOnSaveStateFailed = std::function<void(TQnClient* Sender, bool& Abort)>;
    using TOnOpenDiskImageErrorEvent =
        std::function<void(TDrives& Drives, TST_DiskImage& DiskImage, const std::string& ErrorMsg, bool& Retry)>;
    using TOnQuickScanRunList = std::function<void(uint8_t Category, int32_t Value, const TRunList& RunList)>;

    TQnClient();
    ~TQnClient() override;

    virtual int32_t ClientType() const { return CLIENT_TYPE_QN_CLIENT; }

    // The engine seam and the clock of the workers started from now on.
    void SetEngineSeam(std::shared_ptr<TQnSessionEngine> Seam);
    void SetTickSource(TTickSource Tick);

    // ---- session ----
    bool StartNewSession(const std::string& SessionFile);
    bool StartExistingSession(int32_t SessionId, const std::string& SessionFile);
    // Ends the worker and returns when its thread has ended; call it on the
    // user-interface thread.
    void CloseSession();
    void Connect();
    // Tells the server the job position while the client is registered in
    // a server session; nothing otherwise.
    void SendJobPosition(int32_t Position);
    // Asks the server for the two weight sets; false when not registered.
    bool RequestNeuralNetworks();
    // Tells the server the user is still there: true when registered (the
    // notice was posted), false otherwise.
    bool SendActivityNotice();
    // Called by the ending worker on its own thread.
    void SessionClosed(TQnClientThread* Worker);

    // ---- page answers ----
    void MoveForward_Scan(int32_t DriveIndex, TQnClientScanCase ScanCase, const TRawFilesCheckersArray& RawCheckers,
                          const TFSAdaptersList& FSAdapters);
    void MoveForward_ProcessPartitions();
    void MoveForward_SelectPath();
    void MoveForward_SaveFiles(bool ResolveDupNames, bool FTPPassiveMode, TSavingDirection Direction,
                               const std::string& Target);
    void MoveForward_FromDone();
    void MoveBackward();

    // ---- control and queries ----
    void LockProgress() { FProgressLock.Enter(); }
    void UnlockProgress() { FProgressLock.Leave(); }
    void CancelOperation();
    void SkipOperation();
    bool GetActive();
    TEngine* GetEngine();
    int32_t GetJobPosition();
    int32_t GetSessionId();
    TQnClientScanCase GetLastScanType();
    int32_t GetSelectedDriveIndex();
    int32_t GetScanCounter(uint8_t Index);
    int32_t GetAdapterScanCounter(int32_t AdapterId, int32_t Index);

    std::string GetLastSaveTarget();
    TSavingDirection GetLastSaveDirection();
    bool GetLastFTPPassiveMode();
    std::string GetLastSelectedDriveName();
    // Zeros without a worker.
    TSavingTotals GetSavingTotals();
    // What escaped from the last worker that ended with an exception.
    std::exception_ptr GetLastWorkerException();

    // ---- connection callbacks ----
    int32_t Connection_ClientConnected(const void* Data, int32_t Size) override;
    void Connection_ClientDisconnected() override;
    int32_t Connection_InStreamStart(int32_t StreamId, int32_t StreamType, const void* StreamInfo,
                                     int32_t StreamInfoSize) override;
    int32_t Connection_InStreamRead(int32_t StreamId, const void* Data, int32_t Size) override;
    int32_t Connection_InStreamClosed(int32_t StreamId) override;
    int32_t Connection_ProcessPacket(TObjPacket& Packet) override;
    void Connection_Error(int32_t ErrorCode) override;
    void Connection_Exception(const std::exception& E) override;

    // ---- events, on the user-interface thread ----
    TNotifyEvent OnSessionStarted;
    TNotifyEvent OnSessionClosed;
    TOnNewJobPosition OnNewJobPosition;
    TOnSyncProgress OnProgress;
    TOnEngineAvailable OnEngineAvalable;
    TOnEngineAvailable OnEngineIsNotAvalable;
    TOnError OnError;
    TOnSaveStateFailed OnSaveStateFailed;
    TNotifyEvent OnNeedConnection;
    TOnCreateError OnSavingCreateError;
    TOnSaveError OnSavingSaveError;
    TOnOpenDiskImageErrorEvent OnOpenDiskImageError;
    TOnReadSectorError OnDiskReadError;
    TOnQuickScanRunList OnQuickScanRunList;

private:
    friend class TQnClientThread;

    bool StartSession(bool NewFile, int32_t SessionId, const std::string& SessionFile);
    // Creates and starts the worker; under FThreadLock.
    void CreateWorker(const std::string& SessionFile, int32_t SessionId, bool NewFile);
    // Joins and frees a worker that has ended; under FThreadLock, on the
    // user-interface thread.
    void ReapEndedWorker();
    bool AtPosition(std::initializer_list<int32_t> Positions);
    void MoveForwardAt(int32_t Position);
    // Query's answer on the running worker, under FThreadLock; WithoutWorker
    // when none runs.
    template <class R, class F>
    R Ask(R WithoutWorker, F Query) {
        std::lock_guard<TCriticalSection> lock(FThreadLock);
        return FThread != nullptr ? Query(*FThread) : WithoutWorker;
    }

    TCriticalSection FProgressLock;
    TCriticalSection FThreadLock;
    TQnClientThread* FThread = nullptr;                // the running worker
    std::unique_ptr<TQnClientThread> FWorkerObject;    // the running or ended worker
    int32_t FClosing = 0;                              // CloseSession is waiting for FWorkerObject
    bool FRegistering = false;                         // StartSession is sending its registration
    bool FTempNewFile = false;
    std::string FTempSessionFile;
    std::string FLastSaveTarget;
    TSavingDirection FLastSaveDirection = sdDisk;
    bool FLastFTPPassiveMode = false;
    std::string FLastSelectedDriveName;
    std::exception_ptr FLastWorkerException;
    std::shared_ptr<TQnSessionEngine> FSeam;
    TTickSource FTick;
    // Posted calls of ended workers run only while the client lives.
    std::shared_ptr<int> FAlive = std::make_shared<int>(0);
};

class TQnGUndelete : public TQnClient {
public:
    int32_t ClientType() const override { return CLIENT_TYPE_QN_UNDELETE; }
};
class TQnPhotoRecovery : public TQnClient {
public:
    int32_t ClientType() const override { return CLIENT_TYPE_QN_PHOTO; }
};
class TQnMacRecovery : public TQnClient {
public:
    int32_t ClientType() const override { return CLIENT_TYPE_QN_MAC; }
};
