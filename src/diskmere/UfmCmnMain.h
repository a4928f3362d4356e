// The module's one window: it owns the recovery session client and its
// server connection, shows one page at a time after the session's job
// position, keeps the session files of the module folder and continues the
// previous recovery on request. Each recovery mode is a form of its own that
// derives from it.
#pragma once

#include <cstdint>
#include <string>

#include "diskmere/UfrBaseFrame.h"
#include "engine/drives/QnDrivesInterface.h"
#include "modulecommon/template/UfmBaseForm.h"
#include "rdr/QnCommonClientConnection.h"
#include "session/QnClientToSaveList.h"

class TQnClient;
class TEngine;

namespace diskmere {

// Hidden-window messages: continue the previous recovery; start a new one.
constexpr uint32_t WM_CONTINUE_PREVIOUS = 1025;
constexpr uint32_t WM_START_NEW_SESSION = 1026;

// A page class for ShowPage: what it makes and whether a page is one of it
// (or of a class derived from it).
class TFrameClass {
public:
    virtual ~TFrameClass() = default;
    virtual TfrBaseFrame* Create(TComponent* AOwner) const = 0;
    virtual bool IsInstance(const TfrBaseFrame* Frame) const = 0;
};

template <class TPage>
class TFrameClassOf : public TFrameClass {
public:
    TfrBaseFrame* Create(TComponent* AOwner) const override { return new TPage(AOwner); }
    bool IsInstance(const TfrBaseFrame* Frame) const override { return dynamic_cast<const TPage*>(Frame); }
};

template <class TPage>
const TFrameClass& FrameClass() {
    static const TFrameClassOf<TPage> frameClass;
    return frameClass;
}

class TfmCmnMain : public TfmBaseForm {
public:
    explicit TfmCmnMain(TComponent* AOwner);
    ~TfmCmnMain() override;

    // ---- the mode's parts ----
    virtual TQnClient* GetClient() = 0;
    virtual TQnClientConnection* GetConnection() = 0;
    virtual void GetFTPSection(std::string& Name) = 0;
    virtual void GetTempSessionFileName(std::string& Name) = 0;
    virtual void GetLastSessionFileName(std::string& Name) = 0;

    // The folder of the module library, with a trailing "/": the session
    // files live there.
    virtual std::string ModuleFolder() const;
    // The launcher's ini file (LauncherIniFile): the server host and the
    // maker's addresses are read from it.
    virtual std::string LauncherIni() const;

    void FormCreate(TComponent* Sender);
    void FormCloseQuery(TComponent* Sender, bool& CanClose);

    // ---- pages ----
    void ShowPage(const TFrameClass& Class);
    void ShowProgressPage(int32_t JobPosition);
    void ShowDrivesPage();
    void ShowScanPage();
    void ShowPartitionsPage();
    void ShowFilesPage();
    void ShowPathPage();
    void ShowSavingPage();
    void ShowDonePage();
    void ShowLostVolumesPage();
    TfrBaseFrame* GetCurrentPage() const { return FCurrentPage; }

    // ---- client events ----
    void QnClientNewJobPosition(TQnClient* Sender, int32_t JobPosition);
    void QnClientEngineAvalable(TQnClient* Sender, int32_t JobPosition, TEngine* Engine);
    void QnClientEngineIsNotAvalable(TQnClient* Sender);
    void QnClientProgress(TQnClient* Sender, int32_t Step, int64_t Max, int64_t Position, const std::string& Comment);
    void QnClientSessionStarted(TQnClient* Sender);
    void QnClientSessionClosed(TQnClient* Sender);

    // ---- client errors and questions ----
    void GetErrorText(int32_t ErrorCode, std::string& Text);
    // A connection lost while saving asks whether to save again once the
    // session is back at the destination; every other error is shown with
    // its code and the way to the maker's support page.
    void QnClientError(TQnClient* Sender, int32_t ErrorCode);
    void QnClientSaveStateFailed(TQnClient* Sender, bool& Abort);
    // Save conflicts go to the launcher's save dialog; the name it changed
    // goes back to the saver.
    void QnClientSavingCreateError(const std::string& Path, WideString& Name, TCreateError Error, int64_t FileSize,
                                   int64_t DestinationSize, TOnErrorAction& ErrorAction);
    void QnClientSavingSaveError(const std::string& Path, const WideString& Name, TOnErrorAction& ErrorAction);
    void QnClientDiskReadError(TDrives& Drives, int32_t DiskIndex, TStaticLeaf* Disk, uint32_t Sector,
                               const std::string& ErrorMsg, bool CanAbort, TOnReadSectorErrorAction& Action);
    // The disk-image wizard corrects the image; Retry: open it again (never
    // for an image the user removed).
    void QnClientOpenDiskImageError(TDrives& Drives, TST_DiskImage& DiskImage, const std::string& ErrorMsg,
                                    bool& Retry);

    // ---- the server connection ----
    // The session needs the server: connect through the launcher's windows.
    void QnClientNeedConnection(TQnClient* Sender);
    // Brings the connection up through the launcher's connection window;
    // true when the client is registered in a server session then. A request
    // while one runs answers false at once.
    bool ConnectToServer();
    void QnClientConnectionConnection(TQnClientConnection* Sender, TqnConnectEvent Event);
    void QnClientConnectionDisconnected(TQnClientConnection* Sender);
    // The connection's log goes to the launcher's ini file; the error to
    // the launcher's window, or to the module's error box when the launcher
    // does not show it.
    void QnClientConnectionError(TQnClientConnection* Sender, int32_t ErrorCode);
    void QnClientConnectionClientConnected(TQnClientConnection* Sender);
    void QnClientConnectionGotFTCAccountInfo(TQnClientConnection* Sender, const TFTCAccountInfo& Info);
    void QnClientConnectionUserInfoUpdated(TQnClientConnection* Sender);
    void QnClientConnectionOnProxyLogin(TQnClientConnection* Sender, const std::string& ProxyHost,
                                        const std::string& ProxyRealm, std::string& UserName, std::string& UserPwd,
                                        bool& Remember, bool& Cancel);
    void QnClientConnectionClientDisconnected(TQnClientConnection*) {}
    void QnClientConnectionClientsInfoReceived(TQnClientConnection*) {}
    void QnClientConnectionGotSessionsList(TQnClientConnection*, const TSessionsList&) {}
    // The launcher's own connection came up: its settings serve this one
    // while it has none of its own.
    void OnPluginConnected(const TConnectionProperties* Properties) override;
    // The launcher's connect command.
    void OnUserWantToConnect() override;

    bool GetConnectInProgress() const { return FConnectInProgress; }
    bool GetConnectionNeeded() const { return FConnectionNeeded; }

    // ---- session control ----
    void PostContinuePrevious();
    void ContinuePreviousSession();
    void FilesPageRecover(TComponent* Sender);
    HWND GetHiddenWindow() const { return FHiddenWindow; }

    bool GetSaveRetry() const { return FSaveRetry; }
    bool GetResumePending() const { return FResumePending; }
    bool GetIgnoreReadErrors() const { return FIgnoreReadErrors; }
    const TFTCAccountInfo& GetAccountInfo() const { return FAccountInfo; }

    void Dispatch(TMessage& Message) override;

protected:
    // Wires the events of the client and the connection to the handlers;
    // each mode form calls it once its components exist.
    void WireComponents();
    // The mode's close question, asked before the common close query:
    // CanClose := the answer Yes.
    void AskClose(const std::string& Question, bool& CanClose);
    // Ends the session and the server connection (each error shown and
    // passed over); the mode form calls it first thing when it is freed,
    // while its components still exist.
    void CloseSessionAndConnection();
    // False while the form is being destroyed: the handlers then do nothing.
    bool Live() const { return !IsDestroying() && !FDestroying; }
    // A message box with the application title and the error icon.
    void ErrorBox(const std::string& Text);

private:
    void HiddenWindowProc(TMessage& Message);
    // Runs Call; an exception goes to the application's exception handling.
    template <class F>
    void Guarded(F&& Call);

    TfrBaseFrame* FCurrentPage = nullptr;
    bool FConnectInProgress = false;
    bool FConnectionNeeded = false;
    HWND FHiddenWindow = nullptr;
    bool FSaveRetry = false;
    bool FResumePending = false;
    TFTCAccountInfo FAccountInfo;
    bool FIgnoreReadErrors = false;
    bool FSavePassword = false;
    bool FDestroying = false;
    // ConnectToServer is closing the connection on the user's answer.
    bool FClosingConnection = false;
};

// The form class the library's exports make: the mode forms' class method
// makes the shared data modules and picks the mode's form by start mode.
class TfmCmnMainClass : public TfmBaseFormClass {
public:
    bool PluginInitialize(int32_t UserData, HWND MainFormHandle, HWND ContainerHandle, const TRect* Rect,
                          TPluginEntriesTable* Entries) const override;

protected:
    // The form class of a start mode: 0 partition recovery, 1 file
    // undelete, 2 photo recovery, any other Mac partition recovery.
    virtual const TfmBaseFormClass& ModeClass(int32_t UserData) const;
};

template <class TFormType>
class TCmnMainClassOf : public TfmCmnMainClass {
public:
    TfmBaseForm* CreateForm(TComponent* AOwner) const override {
        auto* form = new TFormType(AOwner);
        form->AfterConstruction();
        return form;
    }
};

// The launcher's ini file: the host program's path with ".ini".
std::string LauncherIniFile();

}  // namespace diskmere
