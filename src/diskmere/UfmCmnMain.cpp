/*
 * Drives the main form: job positions reported by the session client choose the page shown, and
 * engine and progress events are passed on to that page. Connection events open, report and close
 * the server connection, with the launcher's dialogs called through the Do... methods. Work that
 * replaces the running session from inside an event is posted to a hidden window and done from the
 * message loop. A few flags link the events: FSaveRetry resumes a lost saving, FResumePending
 * watches a session being resumed, and FConnectInProgress and FClosingConnection keep connection
 * attempts from overlapping or being reported as lost. At load the module registers a form class
 * that later gives way to the one of the chosen mode.
 */
#include "diskmere/UfmCmnMain.h"

#include <filesystem>
#include <system_error>

#include "diskmere/UdmCommon.h"
#include "diskmere/UdmResources.h"
#include "diskmere/UfmConnectionLostDlg.h"
#include "diskmere/UfmErrorWithLinkDlg.h"
#include "diskmere/UfmImgWizard.h"
#include "diskmere/UfmFRMain.h"
#include "diskmere/UfmHddMain.h"
#include "diskmere/UfmMacMain.h"
#include "diskmere/UfmPhotoMain.h"
#include "diskmere/UfmReadErrorDlg.h"
#include "diskmere/UfrDone.h"
#include "diskmere/UfrFiles.h"
#include "diskmere/UfrHddDrives.h"
#include "diskmere/UfrLostVolumes.h"
#include "diskmere/UfrPartitions.h"
#include "diskmere/UfrPath.h"
#include "diskmere/UfrProgress.h"
#include "diskmere/UfrSaving.h"
#include "diskmere/UfrScan.h"
#include "diskmere/viewer/MSConverters.h"
#include "engine/base/QnUtils.h"
#include "engine/startup/QnEngineStartup.h"
#include "modulecommon/QnLauncherLinks.h"
#include "modulecommon/QnModulesCommon.h"
#include "modulecommon/connection/QnModulesConnection.h"
#include "platform/Environment.h"
#include "platform/IniFiles.h"
#include "platform/Shell.h"
#include "rdr/QnErrors.h"
#include "session/QnClient.h"
#include "ui/Dialogs.h"
#include "ui/WindowApi.h"

namespace diskmere {

namespace {

// Keeps the trailing slash, so a file name can be appended directly: "/opt/a/m.so" gives
// "/opt/a/". A path without a slash gives an empty string, and names appended to it are relative.
std::string FolderOf(const std::string& Path) {
    const size_t slash = Path.rfind('/');
    return slash == std::string::npos ? std::string() : Path.substr(0, slash + 1);
}

// The connection as every mode form is designed with it.
void DesignConnection(TQnClientConnection& C) {
    C.SetTimeOut(60000);
    C.SetPort(443);
    C.SetUseProxy(false);
    C.SetProxyPort(80);
    C.SetUseProxyToResolveHost(false);
    C.SetAutoProxy(true);
    C.SetAutoProxyRemember(true);
    C.SetUseCompression(true);
    C.SetPROXYVersion(HTTP_PROXY);
    C.SetBranchId(1);
}

}  // namespace

// A dot counts as the start of an extension only after the last slash: "/opt/run.bin" gives
// "/opt/run.ini", while "/opt/app.d/run" gives "/opt/app.d/run.ini".
std::string LauncherIniFile() {
    const std::string program = GetProgramFileName();
    const size_t slash = program.rfind('/');
    const size_t dot = program.rfind('.');
    const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (hasExt ? program.substr(0, dot) : program) + ".ini";
}

// ---- construction and start ----

TfmCmnMain::TfmCmnMain(TComponent* AOwner) : TfmBaseForm(AOwner) {
    // The procedure captures this, so the window must not outlive the form; the destructor
    // deallocates it.
    FHiddenWindow = AllocateHWnd([this](TMessage& Message) { HiddenWindowProc(Message); });
    // This value stands until QnClientConnectionGotFTCAccountInfo replaces the whole record; each
    // authentication sets it again.
    FAccountInfo.GetInfoResult = 1;
    OnCreate = [this](TComponent* Sender) { FormCreate(Sender); };
}

TfmCmnMain::~TfmCmnMain() {
    FDestroying = true;
    if (FHiddenWindow) DeallocateHWnd(FHiddenWindow);
}

// Sets the design defaults first and the launcher's stored settings last, so that stored values
// win. The handlers capture this and are thin forwards to the methods below.
void TfmCmnMain::WireComponents() {
    TQnClient* client = GetClient();
    TQnClientConnection* connection = GetConnection();
    DesignConnection(*connection);
    client->SetConnection(connection);
    client->OnNewJobPosition = [this](TQnClient* Sender, int32_t P) { QnClientNewJobPosition(Sender, P); };
    client->OnEngineAvalable = [this](TQnClient* Sender, int32_t P, TEngine* E) {
        QnClientEngineAvalable(Sender, P, E);
    };
    // The position and the engine are dropped: the page is only told that the engine is gone.
    client->OnEngineIsNotAvalable = [this](TQnClient* Sender, int32_t, TEngine*) {
        QnClientEngineIsNotAvalable(Sender);
    };
    client->OnProgress = [this](TQnClient* Sender, int32_t Step, int64_t Max, int64_t Position,
                                const std::string& Comment) { QnClientProgress(Sender, Step, Max, Position, Comment); };
    client->OnSessionStarted = [this](TQnClient* Sender) { QnClientSessionStarted(Sender); };
    client->OnSessionClosed = [this](TQnClient* Sender) { QnClientSessionClosed(Sender); };
    client->OnError = [this](TQnClient* Sender, int32_t Code) { QnClientError(Sender, Code); };
    client->OnSaveStateFailed = [this](TQnClient* Sender, bool& Abort) { QnClientSaveStateFailed(Sender, Abort); };
    client->OnSavingCreateError = [this](const std::string& Path, WideString& Name, TCreateError Error,
                                         int64_t FileSize, int64_t DestinationSize, TOnErrorAction& Action) {
        QnClientSavingCreateError(Path, Name, Error, FileSize, DestinationSize, Action);
    };
    client->OnSavingSaveError = [this](const std::string& Path, const WideString& Name, TOnErrorAction& Action) {
        QnClientSavingSaveError(Path, Name, Action);
    };
    client->OnDiskReadError = [this](TDrives& Drives, int32_t DiskIndex, TStaticLeaf* Disk, uint32_t Sector,
                                     const std::string& ErrorMsg, bool CanAbort, TOnReadSectorErrorAction& Action) {
        QnClientDiskReadError(Drives, DiskIndex, Disk, Sector, ErrorMsg, CanAbort, Action);
    };
    client->OnNeedConnection = [this](TQnClient* Sender) { QnClientNeedConnection(Sender); };
    connection->OnConnection = [this](TQnClientConnection* Sender, TqnConnectEvent Event) {
        QnClientConnectionConnection(Sender, Event);
    };
    connection->OnDisconnected = [this](TQnClientConnection* Sender) { QnClientConnectionDisconnected(Sender); };
    connection->OnError = [this](TQnClientConnection* Sender, int32_t Code) { QnClientConnectionError(Sender, Code); };
    connection->OnClientConnected = [this](TQnClientConnection* Sender) {
        QnClientConnectionClientConnected(Sender);
    };
    connection->OnGotFTCAccountInfo = [this](TQnClientConnection* Sender, const TFTCAccountInfo& Info) {
        QnClientConnectionGotFTCAccountInfo(Sender, Info);
    };
    connection->OnUserInfoUpdated = [this](TQnClientConnection* Sender) { QnClientConnectionUserInfoUpdated(Sender); };
    connection->OnQnConnectProxyLogin = [this](TQnClientConnection* Sender, const std::string& Host,
                                               const std::string& Realm, std::string& User, std::string& Pwd,
                                               bool& Remember, bool& Cancel) {
        QnClientConnectionOnProxyLogin(Sender, Host, Realm, User, Pwd, Remember, Cancel);
    };
    connection->OnClientDisconnected = [this](TQnClientConnection* Sender) {
        QnClientConnectionClientDisconnected(Sender);
    };
    connection->OnClientsInfoReceived = [this](TQnClientConnection* Sender) {
        QnClientConnectionClientsInfoReceived(Sender);
    };
    connection->OnGotSessionsList = [this](TQnClientConnection* Sender, const TSessionsList& List) {
        QnClientConnectionGotSessionsList(Sender, List);
    };
    client->OnOpenDiskImageError = [this](TDrives& Drives, TST_DiskImage& DiskImage, const std::string& ErrorMsg,
                                          bool& Retry) { QnClientOpenDiskImageError(Drives, DiskImage, ErrorMsg, Retry); };
    // The launcher's last connection settings, when it has them.
    TConnectionProperties properties;
    if (DoGetLastConnectionProperties(&properties)) {
        RetrieveConnectionProperties(*connection, properties);
        // Kept beside the connection, because the launcher has to be told the user's choice again
        // after each successful login.
        FSavePassword = properties.SavePassword;
    }
}

std::string TfmCmnMain::ModuleFolder() const { return FolderOf(GetThisModuleFileName()); }

std::string TfmCmnMain::LauncherIni() const { return LauncherIniFile(); }

// Sets the server's host and port, puts aside a session worth continuing, then starts a new one in
// the temporary file. The old file must be moved before StartNewSession, which is given the same
// path.
void TfmCmnMain::FormCreate(TComponent*) {
    TQnClientConnection* connection = GetConnection();
    connection->SetPort(443);
    connection->SetHost(TMemIniFile(LauncherIni()).ReadString("USER", "4", DefaultServerHost));

    const std::string folder = ModuleFolder();
    std::string tempName, lastName;
    GetTempSessionFileName(tempName);
    GetLastSessionFileName(lastName);
    const std::string temp = folder + tempName;
    int32_t sessionId = 0, position = 0;
    std::string description;
    // The calls taking ec report a failure through it and do not throw, so a missing file or a
    // failed rename does not stop the new session from starting.
    std::error_code ec;
    // A session that got past the scan is kept for continuing. It replaces
    // the last one in one step: when that fails, the last one stays.
    if (std::filesystem::is_regular_file(temp, ec) && ReadJobFileInfo(temp, sessionId, position, description) &&
        position > JP_Scan && position != JP_LostVolumesScan)
        std::filesystem::rename(temp, folder + lastName, ec);
    GetClient()->StartNewSession(temp);
}

// Each part has its own try block, so an exception from closing the session still lets the
// connection be closed. The flag is set first, so that it already holds for events raised while
// closing.
void TfmCmnMain::CloseSessionAndConnection() {
    FDestroying = true;
    try {
        GetClient()->CloseSession();
    } catch (...) {
        Application()->HandleException(this);
    }
    try {
        GetConnection()->Close();
    } catch (...) {
        Application()->HandleException(this);
    }
}

// ---- closing ----

void TfmCmnMain::AskClose(const std::string& Question, bool& CanClose) {
    // Anything but Yes, a dismissed box included, keeps the form open.
    CanClose = Application()->MessageBox(Question, Application()->Title, MB_YESNO | MB_ICONQUESTION) == IDYES;
}

void TfmCmnMain::FormCloseQuery(TComponent*, bool& CanClose) {
    // The end of running is reported only when the close was agreed to; a refused close leaves the
    // state as it was.
    if (CanClose && Live()) DoOnRunningEnd();
}

void TfmCmnMain::ErrorBox(const std::string& Text) {
    Application()->MessageBox(Text, Application()->Title, MB_OK | MB_ICONERROR);
}

// ---- pages ----

template <class F>
void TfmCmnMain::Guarded(F&& Call) {
    // Nothing thrown by Call reaches the client or the connection that raised the event. The rest
    // of Call is skipped after an exception, so its steps must be ordered with that in mind.
    try {
        Call();
    } catch (...) {
        Application()->HandleException(this);
    }
}

// Replaces the current page by one of Class, or keeps the page when it already is one. The Show...
// methods attach the client afterwards in both cases, so attaching must work on a page already in
// use.
void TfmCmnMain::ShowPage(const TFrameClass& Class) {
    if (FCurrentPage && Class.IsInstance(FCurrentPage)) return;
    // Painting is off while the pages change, so the half-built page is not seen. Both ways out
    // must turn it on again, or the form would stay frozen.
    Perform(WM_SETREDRAW, 0, 0);
    try {
        if (TfrBaseFrame* old = FCurrentPage) {
            // Cleared before the release: should creating the new page throw, the event handlers
            // find null and not a released page.
            FCurrentPage = nullptr;
            old->Release();
        }
        FCurrentPage = Class.Create(this);
        FCurrentPage->SetName("");
        // Pages are laid out for 96 pixels per inch: at 144 they are scaled by 144 / 96, one and a
        // half times.
        FCurrentPage->ScaleBy(Screen()->PixelsPerInch, 96);
        FCurrentPage->SetVisible(true);
        FCurrentPage->SetParent(this);
        // The page is sized by hand and not by alignment; Dispatch repeats this whenever the
        // form's position or size has changed.
        FCurrentPage->SetBounds(0, 0, GetClientWidth(), GetClientHeight());
        FCurrentPage->SetAlign(alNone);
    } catch (...) {
        Perform(WM_SETREDRAW, 1, 0);
        throw;
    }
    Perform(WM_SETREDRAW, 1, 0);
    ::RedrawWindow(GetHandle(), nullptr, nullptr,
                   RDW_ERASE | RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
}

void TfmCmnMain::ShowProgressPage(int32_t JobPosition) {
    ShowPage(FrameClass<TfrProgress>());
    // The cast holds because ShowPage either throws or leaves a page of this very class. The other
    // Show... methods rely on the same.
    static_cast<TfrProgress*>(FCurrentPage)->AttachClient(GetClient(), JobPosition);
}

void TfmCmnMain::ShowDrivesPage() {
    ShowPage(FrameClass<TfrHddDrives>());
    auto* page = static_cast<TfrHddDrives*>(FCurrentPage);
    // Posted and not called directly: continuing closes the session and changes pages, which must
    // not happen inside an event of the page itself.
    page->OnContinuePrevious = [this] { PostContinuePrevious(); };
    std::string last;
    GetLastSessionFileName(last);
    page->AttachClient(GetClient(), last);
    // Without a login nothing is running on this page, whereas the scan page reports a start.
    if (!GetConnection()->GetAuthenticated()) DoOnRunningEnd();
    DoOnCanConnect(true);
}

void TfmCmnMain::ShowScanPage() {
    ShowPage(FrameClass<TfrScan>());
    static_cast<TfrScan*>(FCurrentPage)->AttachClient(GetClient());
    DoOnRunningStart();
}

void TfmCmnMain::ShowPartitionsPage() {
    ShowPage(FrameClass<TfrPartitions>());
    static_cast<TfrPartitions*>(FCurrentPage)->AttachClient(GetClient());
}

void TfmCmnMain::ShowFilesPage() {
    ShowPage(FrameClass<TfrFiles>());
    auto* page = static_cast<TfrFiles*>(FCurrentPage);
    // Set before AttachClient, so that the handler is in place by the time the page has its
    // client.
    page->OnProcess = [this](TComponent* Sender) { FilesPageRecover(Sender); };
    page->AttachClient(GetClient());
}

void TfmCmnMain::ShowPathPage() {
    // With a retry pending the page on show stays, and QnClientEngineAvalable resumes the saving
    // once the engine is there.
    if (FSaveRetry) return;
    ShowPage(FrameClass<TfrPath>());
    std::string section;
    GetFTPSection(section);
    // The account information known so far is handed over; what arrives later goes to the page
    // through UpdateAccountInfo.
    static_cast<TfrPath*>(FCurrentPage)->AttachClient(GetClient(), FAccountInfo, section);
}

void TfmCmnMain::ShowSavingPage() {
    ShowPage(FrameClass<TfrSaving>());
    static_cast<TfrSaving*>(FCurrentPage)->AttachClient(GetClient());
}

void TfmCmnMain::ShowDonePage() {
    ShowPage(FrameClass<TfrDone>());
    static_cast<TfrDone*>(FCurrentPage)->AttachClient(GetClient());
}

void TfmCmnMain::ShowLostVolumesPage() {
    ShowPage(FrameClass<TfrLostVolumes>());
    static_cast<TfrLostVolumes*>(FCurrentPage)->AttachClient(GetClient());
}

// Chooses the page for a job position. ShowPage keeps a page of the same class, so moving between
// two progress positions only attaches the client again with the new position.
void TfmCmnMain::QnClientNewJobPosition(TQnClient*, int32_t JobPosition) {
    if (!Live()) return;
    // The retry answers a saving that was lost and comes back to the
    // destination; a saving that ended otherwise leaves nothing to resume,
    // and a later visit to the destination page must show it.
    if (JobPosition != JP_SelectingPath && JobPosition != JP_SavingFiles) FSaveRetry = false;
    Guarded([&] {
        switch (JobPosition) {
            case 0: case 1: case 2: case 3: case 4: case 8: case 9: case 10: case 11: case 13: case 14:
                ShowProgressPage(JobPosition);
                break;
            case JP_SelectingDrive: ShowDrivesPage(); break;
            case JP_Scan: ShowScanPage(); break;
            case JP_SelectingPartitions: ShowPartitionsPage(); break;
            case JP_Files: ShowFilesPage(); break;
            case JP_SelectingPath: ShowPathPage(); break;
            case JP_SavingFiles: ShowSavingPage(); break;
            case JP_Done: ShowDonePage(); break;
            case JP_LostVolumesScan:
                ShowProgressPage(JobPosition);
                // Searching for lost volumes counts as running like the scan does, but has no page
                // of its own.
                DoOnRunningStart();
                break;
            case JP_SelectingLostVolume: ShowLostVolumesPage(); break;
            default: break;  // 6 and positions without a page: the page stays
        }
    });
}

// Passes the engine to the page, except when a lost saving has come back to the destination step;
// then saving restarts with the direction and target used last. The retry flag is cleared before
// that call, so one answer by the user starts one retry.
void TfmCmnMain::QnClientEngineAvalable(TQnClient*, int32_t JobPosition, TEngine* Engine) {
    if (!Live() || !FCurrentPage) return;
    Guarded([&] {
        if (JobPosition == JP_SelectingPath && FSaveRetry) {
            // Saving goes on at once where it was lost, without the
            // destination page. Files saved before meet "already exists",
            // where one Skip All passes over them all.
            FSaveRetry = false;
            TQnClient* client = GetClient();
            client->MoveForward_SaveFiles(false, client->GetLastFTPPassiveMode(), client->GetLastSaveDirection(),
                                          client->GetLastSaveTarget());
            return;
        }
        FCurrentPage->EngineAvailable(JobPosition, Engine);
    });
}

void TfmCmnMain::QnClientEngineIsNotAvalable(TQnClient*) {
    if (!Live() || !FCurrentPage) return;
    Guarded([&] { FCurrentPage->EngineNotAvailable(); });
}

void TfmCmnMain::QnClientProgress(TQnClient*, int32_t Step, int64_t Max, int64_t Position,
                                  const std::string& Comment) {
    if (!Live() || !FCurrentPage) return;
    Guarded([&] {
        // Three kinds of page show progress; while any other page is on show the report is
        // dropped.
        if (auto* progress = dynamic_cast<TfrProgress*>(FCurrentPage))
            progress->UpdateProgress(Step, Comment, Max, Position);
        else if (auto* scan = dynamic_cast<TfrScan*>(FCurrentPage))
            scan->UpdateProgress(Step, Comment, Max, Position);
        else if (auto* saving = dynamic_cast<TfrSaving*>(FCurrentPage))
            saving->UpdateProgress(Step, Comment, Max, Position);
    });
}

// The resumed session has arrived, so a later disconnect must no longer start a fresh one in its
// place.
void TfmCmnMain::QnClientSessionStarted(TQnClient*) { FResumePending = false; }

void TfmCmnMain::QnClientSessionClosed(TQnClient*) {}

// ---- client errors and questions ----

void TfmCmnMain::GetErrorText(int32_t ErrorCode, std::string& Text) { Text = GetErrorString(ErrorCode); }

// Shows an error of the session, or of the connection when the launcher did not show it. A
// connection lost while saving gets its own dialog, whose answer decides whether saving is
// resumed; after it no general message follows. Saving with direction sdDMG is left out of the
// retry and gets the general message.
void TfmCmnMain::QnClientError(TQnClient*, int32_t ErrorCode) {
    if (!Live()) return;
    TQnClient* client = GetClient();
    // Codes below 40000 are the socket's: the connection went away too.
    if (client->GetJobPosition() == JP_SavingFiles &&
        (ErrorCode == ERROR_CONNECTION_LOST || ErrorCode < 40000) && client->GetLastSaveDirection() != sdDMG) {
        FSaveRetry = ShowConnectionLostDialog();
        return;
    }
    std::string text;
    GetErrorText(ErrorCode, text);
    const std::string message = text + " (" + std::to_string(ErrorCode) + ")" +
                                "<br><br>Please contact <link>support</link> if you need further assistance.";
    // The dialog answers true when the support link is to be opened; the address is read from the
    // launcher's settings only then.
    if (ErrorWithLinkDlgExecute(0, message, "")) ShellOpen(ReadLauncherLinksFrom(LauncherIni()).SupportURL);
}

void TfmCmnMain::QnClientSaveStateFailed(TQnClient*, bool& Abort) {
    // With no live form there is nobody to ask, so the answer is to abort.
    if (!Live()) {
        Abort = true;
        return;
    }
    // Only Cancel aborts; Retry leaves Abort false.
    Abort = Application()->MessageBox("Cannot save recovery session state to disk.", "Quillonade\u2122, Error",
                                      MB_RETRYCANCEL | MB_ICONERROR) == IDCANCEL;
}

namespace {

// What the launcher's save dialog shows for each kind of save conflict.
struct TCreateErrorDialog {
    // Text1 is the message, ShowSizes tells whether the two file sizes are passed on, and Actions
    // is the bit set of answers offered.
    const char* Text1;
    bool ShowSizes;
    TOnErrorActions Actions;
};

constexpr TOnErrorActions AllActions = ErrorActionBit(eaSkip) | ErrorActionBit(eaSkipAll) |
                                       ErrorActionBit(eaOverwrite) | ErrorActionBit(eaOverwriteAll) |
                                       ErrorActionBit(eaRetry) | ErrorActionBit(eaAbort);
// Leaves out the two overwrite answers, which make sense only when a file already exists.
constexpr TOnErrorActions SkipRetryAbort =
    ErrorActionBit(eaSkip) | ErrorActionBit(eaSkipAll) | ErrorActionBit(eaRetry) | ErrorActionBit(eaAbort);

// A folder offers only retry and abort, with no skipping. The default branch is the existing file;
// cePathFailed never gets here, because the caller answers it first.
TCreateErrorDialog CreateErrorDialog(TCreateError Error) {
    switch (Error) {
        case ceFileFailed: return {"Create file failed. Check file name please.", false, SkipRetryAbort};
        case ceFolderFailed:
            return {"Create folder failed. Check folder name please.", false,
                    TOnErrorActions(ErrorActionBit(eaRetry) | ErrorActionBit(eaAbort))};
        default: return {"File already exist.", true, AllActions};
    }
}

}  // namespace

// Asks what to do about a file or folder that could not be created. Name goes to the dialog by
// reference, so a name changed there reaches the saver. A target path that fails as a whole leaves
// no choice: it is reported and the saving aborted.
void TfmCmnMain::QnClientSavingCreateError(const std::string& Path, WideString& Name, TCreateError Error,
                                           int64_t FileSize, int64_t DestinationSize, TOnErrorAction& ErrorAction) {
    if (!Live()) return;
    if (Error == cePathFailed) {
        ErrorBox("Error: Cannot save files to target path.");
        ErrorAction = eaAbort;
        return;
    }
    const TCreateErrorDialog dialog = CreateErrorDialog(Error);
    // Sizes that are not shown are passed as 0.
    ErrorAction = DoShowSaveErrorDlg("ERROR", dialog.Text1, Path, Name, false, dialog.ShowSizes,
                                     dialog.ShowSizes ? FileSize : 0, dialog.ShowSizes ? DestinationSize : 0,
                                     dialog.Actions);
}

void TfmCmnMain::QnClientSavingSaveError(const std::string& Path, const WideString& Name,
                                         TOnErrorAction& ErrorAction) {
    // The action stays as the caller preset it when the form is no longer live.
    if (!Live()) return;
    // The name is shown, not asked: the saver keeps its own.
    WideString shown = Name;
    ErrorAction = DoShowSaveErrorDlg("ERROR", "Cannot save file.", Path, shown, true, false, 0, 0, SkipRetryAbort);
}

void TfmCmnMain::QnClientDiskReadError(TDrives& Drives, int32_t DiskIndex, TStaticLeaf*, uint32_t Sector,
                                       const std::string& ErrorMsg, bool CanAbort, TOnReadSectorErrorAction& Action) {
    if (!Live()) return;
    // Disk images are asked like drives: an unreadable sector is zeros in
    // the recovered files only when the user chose so.
    if (FIgnoreReadErrors) {
        Action = rseaIgnore;
        return;
    }
    ShowReadErrorDialog(Drives, DiskIndex, Sector, FIgnoreReadErrors, Action, CanAbort, ErrorMsg);
}

// ---- the server connection ----

void TfmCmnMain::QnClientNeedConnection(TQnClient*) {
    if (!Live()) return;
    // Tells ConnectToServer that the client is waiting for the connection, so giving up must also
    // cancel the client's operation. A connection the user asked for leaves the flag alone.
    FConnectionNeeded = true;
    Guarded([&] { ConnectToServer(); });
}

// Opens the connection and waits in the launcher's progress dialog, again for as long as the user
// chooses to retry. While it waits, the connection's events arrive: authentication makes the
// client connect, and the connected client closes the dialog. Returns whether the client is
// connected in the end.
bool TfmCmnMain::ConnectToServer() {
    TQnClientConnection* connection = GetConnection();
    if (connection->GetAuthenticated()) return true;
    // The launcher's window is modal and runs inside a session event: a
    // second request meanwhile must not open another one.
    if (FConnectInProgress) return false;
    FConnectInProgress = true;
    // Clears the flag on every way out, exceptions included; left set, it would refuse all later
    // attempts.
    struct TClear {
        bool& Flag;
        ~TClear() { Flag = false; }
    } clear{FConnectInProgress};

    // The settings as they were before the attempt, put back below if no login comes of it.
    TConnectionProperties saved;
    StoreConnectionProperties(*connection, saved);
    TConnectionProperties props;
    if (!DoGetLastConnectionProperties(&props)) {
        // Without the launcher's settings the connection's own serve, with
        // the password kept or not as it was: the launcher stores it on
        // the success only when the user asked for it.
        StoreConnectionProperties(*connection, props);
        props.SavePassword = FSavePassword;
    }
    int32_t answer;
    do {
        // Applied on each pass, so a retry starts from the same settings as the first attempt.
        RetrieveConnectionProperties(*connection, props);
        FSavePassword = props.SavePassword;
        connection->Open();
        answer = DoShowConnectionProgressDialog();
        if (answer != mrOk) {
            // The end of an attempt the user stopped is no lost connection.
            FClosingConnection = true;
            // Ends with this block, so the flag covers both the closing and the cancelling, and is
            // clear again before the next attempt opens the connection.
            struct TClearClosing {
                bool& Flag;
                ~TClearClosing() { Flag = false; }
            } closing{FClosingConnection};
            connection->Close();
            // mrRetry falls through to the loop's condition and opens again; any other answer but
            // mrOk gives up.
            if (answer != mrRetry) {
                if (FConnectionNeeded) GetClient()->CancelOperation();
                break;
            }
        }
    } while (answer != mrOk);
    // A failed attempt must not leave its settings behind in the connection.
    if (!connection->GetAuthenticated()) RetrieveConnectionProperties(*connection, saved);
    FConnectionNeeded = false;
    return connection->GetClientConnected();
}

// Reports the event to the launcher first, then acts on two of them. After authentication the
// settings are handed over for storing, the account information is requested and the client joins
// its session. An end without authentication counts as a lost connection, unless ConnectToServer
// is closing it itself.
void TfmCmnMain::QnClientConnectionConnection(TQnClientConnection*, TqnConnectEvent Event) {
    if (!Live()) return;
    Guarded([&] {
        DoOnConnection(Event);
        TQnClientConnection* connection = GetConnection();
        if (Event == qnceAuthenticated) {
            FAccountInfo.GetInfoResult = 1;
            TConnectionProperties props;
            StoreConnectionProperties(*connection, props);
            // Filled in after the copy, so the user's choice stands whatever the copy put there.
            props.SavePassword = FSavePassword;
            DoNotifySuccessfullyConnected(&props);
            DoOutConnectionMsg("Connecting to session ...");
            DoOnRunningStart();
            connection->RequestFTCInfo();
            GetClient()->Connect();
        } else if (Event == qnceEnd && !connection->GetAuthenticated() && !FClosingConnection) {
            QnClientConnectionError(connection, ERROR_CONNECTION_LOST);
        }
    });
}

void TfmCmnMain::QnClientConnectionClientConnected(TQnClientConnection*) {
    if (!Live()) return;
    // Ends the modal wait inside ConnectToServer: the attempt is complete only when the client is
    // connected, not at authentication.
    Guarded([&] { DoCloseConnectionProgressDialog(false); });
}

void TfmCmnMain::QnClientConnectionDisconnected(TQnClientConnection*) {
    if (!Live()) return;
    Guarded([&] {
        DoOnDisconnected();
        DoOnCanConnect(true);
        if (FResumePending) {
            // The session asked for never came: a fresh one starts.
            FResumePending = false;
            PostMessage(FHiddenWindow, WM_START_NEW_SESSION, 0, 0);
        }
    });
}

// Stores the connection log before any dialog opens, then offers the error to the launcher. Only
// when that answers false does QnClientError show it, or ask about a retry if saving was under
// way.
void TfmCmnMain::QnClientConnectionError(TQnClientConnection*, int32_t ErrorCode) {
    if (!Live()) return;
    Guarded([&] {
        StoreConnectionLog(LauncherIni(), "CLOG", GetConnection()->GetConnectionLog());
        std::string text;
        GetErrorText(ErrorCode, text);
        if (!DoShowConnectionError(ErrorCode, text)) QnClientError(GetClient(), ErrorCode);
    });
}

void TfmCmnMain::QnClientConnectionGotFTCAccountInfo(TQnClientConnection*, const TFTCAccountInfo& Info) {
    if (!Live()) return;
    FAccountInfo = Info;
    // With another page on show the copy in FAccountInfo is enough, as ShowPathPage passes it on
    // later.
    if (auto* path = dynamic_cast<TfrPath*>(FCurrentPage)) path->UpdateAccountInfo(FAccountInfo);
}

void TfmCmnMain::QnClientConnectionUserInfoUpdated(TQnClientConnection*) {
    if (!Live()) return;
    Guarded([&] {
        TConnectionProperties props;
        // The launcher's settings are loaded first and the connection's written over them, so
        // whatever the connection does not fill in keeps its stored value.
        DoGetLastConnectionProperties(&props);
        StoreConnectionProperties(*GetConnection(), props);
        DoNotifySuccessfullyConnected(&props);
    });
}

void TfmCmnMain::QnClientConnectionOnProxyLogin(TQnClientConnection*, const std::string& ProxyHost,
                                                const std::string& ProxyRealm, std::string& UserName,
                                                std::string& UserPwd, bool& Remember, bool& Cancel) {
    if (!Live()) {
        // Without a live form the login is cancelled, so the connection does not go on with
        // credentials nobody entered.
        Cancel = true;
        return;
    }
    DoShowProxyLoginDlg(ProxyHost, ProxyRealm, UserName, UserPwd, Remember, Cancel);
}

void TfmCmnMain::OnPluginConnected(const TConnectionProperties* Properties) {
    if (!Live() || !Properties) return;
    TQnClientConnection* connection = GetConnection();
    // Settings from outside are taken only while the connection has neither a login nor an account
    // name; one already entered is not replaced.
    if (!connection->GetAuthenticated() && connection->GetUserEmail().empty())
        RetrieveConnectionProperties(*connection, *Properties);
}

void TfmCmnMain::OnUserWantToConnect() {
    if (!Live()) return;
    Guarded([&] {
        // Tests for a connected client, while ConnectToServer returns early on a mere login.
        // FConnectionNeeded stays unset here, so stopping the attempt cancels no operation.
        if (!GetConnection()->GetClientConnected()) ConnectToServer();
    });
}

void TfmCmnMain::QnClientOpenDiskImageError(TDrives& Drives, TST_DiskImage& DiskImage, const std::string&,
                                            bool& Retry) {
    // Set first, so that a form no longer live answers with no retry.
    Retry = false;
    if (!Live()) return;
    // A pointer of its own, because the wizard reports a removed image by leaving null in it. It
    // is tested after the wizard has returned.
    TST_DiskImage* image = &DiskImage;
    bool openAfter = false;
    std::string fileName;
    // A removed image is freed: the engine must not open it again.
    Retry = ImageWizardExecute(iwmCorrectImage, &Drives, {}, openAfter, fileName, image) && image != nullptr;
}

// ---- session start and resume ----

void TfmCmnMain::PostContinuePrevious() { PostMessage(FHiddenWindow, WM_CONTINUE_PREVIOUS, 0, 0); }

void TfmCmnMain::FilesPageRecover(TComponent*) { GetClient()->MoveForward_SelectPath(); }

// Replaces the running session by the last one kept. The last file is checked before anything is
// closed, so an unreadable one leaves the running session untouched. It is copied and not moved,
// so it can be continued again if this attempt comes to nothing.
void TfmCmnMain::ContinuePreviousSession() {
    const std::string folder = ModuleFolder();
    std::string lastName, tempName;
    GetLastSessionFileName(lastName);
    GetTempSessionFileName(tempName);
    const std::string last = folder + lastName;
    int32_t sessionId = 0, position = 0;
    std::string description;
    if (!ReadJobFileInfo(last, sessionId, position, description)) {
        ErrorBox("Cannot open last session, invalid file format.");
        return;
    }
    // Closed before the copy, which overwrites the temporary file that sessions of this form are
    // started on.
    GetClient()->CloseSession();
    const std::string temp = folder + tempName;
    std::error_code ec;
    std::filesystem::copy_file(last, temp, std::filesystem::copy_options::overwrite_existing, ec);
    if (!ec) {
        DoOnRunningStart();
        // Set before the start, so a disconnect during it is already recognised;
        // QnClientSessionStarted clears it.
        FResumePending = true;
        GetClient()->StartExistingSession(sessionId, temp);
    } else {
        // The old session is closed by now, so a failed copy must still end in some session: a new
        // one.
        GetClient()->StartNewSession(temp);
    }
}

// An exception must not leave a window procedure: it would unwind through
// the event loop. Every one goes to the application's exception handling.
void TfmCmnMain::HiddenWindowProc(TMessage& Message) {
    Guarded([&] {
        switch (Message.Msg) {
            case WM_CONTINUE_PREVIOUS: ContinuePreviousSession(); break;
            case WM_START_NEW_SESSION: {
                // Used when a resumed session never came: the new one starts on the temporary file
                // and replaces the copy made there.
                std::string tempName;
                GetTempSessionFileName(tempName);
                GetClient()->StartNewSession(ModuleFolder() + tempName);
                break;
            }
            default: Message.Result = 0; break;
        }
    });
}

// The two position messages end here and do not reach the base class; the page is fitted to the
// client area after the change. Everything else takes the usual way.
void TfmCmnMain::Dispatch(TMessage& Message) {
    switch (Message.Msg) {
        case WM_WINDOWPOSCHANGED:
            if (FCurrentPage) FCurrentPage->SetBounds(0, 0, GetClientWidth(), GetClientHeight());
            return;
        case WM_WINDOWPOSCHANGING: return;
        default: TfmBaseForm::Dispatch(Message);
    }
}

// ---- the library's form class ----

bool TfmCmnMainClass::PluginInitialize(int32_t UserData, HWND MainFormHandle, HWND ContainerHandle,
                                       const TRect* Rect, TPluginEntriesTable* Entries) const {
    // The engine classes are registered before any form or session exists that could need them.
    InitializeEngineClasses();
    // The viewer converts Word documents with the converter shipped beside the module.
    RegisterOwnTextConverter(FolderOf(GetThisModuleFileName()) + OwnTextConverterLibrary);
    // Made once for the module and owned by the application, so a second initialisation finds
    // them. The pointers need not be kept, as the constructors publish them. They must exist
    // before the base class goes on to the form and its pages.
    if (!dmResources()) new TdmResources(Application());
    if (!dmCommon()) new TdmCommon(Application());
    // Replaces the class set at load by the one of the chosen mode, before the base initialisation
    // runs. The pointer outlives this call, so ModeClass must answer with objects that live as
    // long as the module.
    BaseFormClass = &ModeClass(UserData);
    return TfmBaseFormClass::PluginInitialize(UserData, MainFormHandle, ContainerHandle, Rect, Entries);
}

// Any value besides 0, 1 and 2, negative ones included, selects the last form.
const TfmBaseFormClass& TfmCmnMainClass::ModeClass(int32_t UserData) const {
    switch (UserData) {
        case 0: return TfmHddMainClass();
        case 1: return TfmFRMainClass();
        case 2: return TfmPhotoMainClass();
        default: return TfmMacMainClass();
    }
}

namespace {

// Only its address is taken when the library loads, so the order in which the start function and
// other static objects are run does not matter for it.
const TfmCmnMainClass GCmnMainClass;

// The library's start: its exports make the main form.
__attribute__((constructor)) void MainFormUnitStart() { BaseFormClass = &GCmnMainClass; }

}  // namespace

}  // namespace diskmere
