// The base form of every module library: a captionless child window of the
// launcher's module container. It keeps the launcher's callbacks, answers
// the module entries of the plug-in table and passes the keyboard focus
// back and forth across the library boundary.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "modulecommon/QnModulesCommonPlugin.h"
#include "ui/ActnList.h"
#include "ui/Forms.h"

class TfmBaseForm;

// The class of the module forms the exports make; its class methods are the
// virtual members here. A library sets BaseFormClass to the class of its
// own form.
class TfmBaseFormClass {
public:
    virtual ~TfmBaseFormClass() = default;
    virtual TfmBaseForm* CreateForm(TComponent* AOwner) const;
    virtual bool PluginInitialize(int32_t UserData, HWND MainFormHandle, HWND ContainerHandle, const TRect* Rect,
                                  TPluginEntriesTable* Entries) const;
    virtual void PluginFinalize(HWND ContainerHandle) const;
};

template <class TFormType>
class TFormClassOf : public TfmBaseFormClass {
public:
    TfmBaseForm* CreateForm(TComponent* AOwner) const override { return new TFormType(AOwner); }
};

// One per library; starts as TfmBaseForm's class.
__attribute__((visibility("hidden"))) extern const TfmBaseFormClass* BaseFormClass;
__attribute__((visibility("hidden"))) extern const TFormClassOf<TfmBaseForm> TfmBaseFormClassRef;

class TfmBaseForm : public TForm {
public:
    explicit TfmBaseForm(TComponent* AOwner);
    ~TfmBaseForm() override;

    virtual void OnPluginConnected(const TConnectionProperties* Properties);
    virtual void OnUserWantToConnect();

    // The launcher's callbacks, each doing nothing or answering its default
    // when the launcher gave none.
    void DoOnRunningStart();
    void DoOnRunningEnd();
    void DoOnConnection(TqnConnectEvent Event);
    void DoOnDisconnected();
    void DoOnCanConnect(bool CanConnect);
    int32_t DoShowConnectionProgressDialog();  // 2 (cancel) without a callback
    void DoOutConnectionMsg(const std::string& Msg);
    void DoCloseConnectionProgressDialog(bool Cancel);
    bool DoShowConnectionError(int32_t ErrorCode, const std::string& ErrorMsg);
    bool DoNotifySuccessfullyConnected(TConnectionProperties* Properties);
    bool DoGetLastConnectionProperties(TConnectionProperties* Properties);
    void DoUpdateEncryptedConnectionState(bool Value);
    // FileName goes out and comes back in UTF-16, cut to the buffer's
    // capacity; eaAbort without a callback.
    TOnErrorAction DoShowSaveErrorDlg(const std::string& Caption, const std::string& Text1, const std::string& Text2,
                                      std::u16string& FileName, bool FileNameReadOnly, bool ShowSizes,
                                      int64_t SourceSize, int64_t DestSize, TOnErrorActions Actions);
    // Cancel := true without a callback.
    void DoShowProxyLoginDlg(const std::string& Host, const std::string& Realm, std::string& UserName,
                             std::string& Password, bool& Remember, bool& Cancel);
    void DoSwitchModule(int32_t Index);

    // Tab navigation across the boundary: at the end of the module's Tab
    // order the form takes the focus and the container moves it on.
    void DoSelectNext(TForm* Form, TWinControl* CurControl, bool GoForward, bool CheckTabStop);

    void KeyDown(uint16_t& Key, uint32_t Shift) override;
    void Dispatch(TMessage& Message) override;

    void InitEntriesTable(TPluginEntriesTable* Entries);

    TOnPluginActivateCallback FOnPluginActivate = nullptr;
    TOnPluginHint FOnPluginHint = nullptr;
    TPluginObjectProc FOnPluginRunningStart;
    TPluginObjectProc FOnPluginRunningEnd;
    TPluginConnectionProc FOnPluginConnection;
    TPluginObjectProc FOnPluginDisconnected;
    TPluginBoolProc FOnPluginCanConnect;
    TPluginShowModalProc FOnPluginShowConnectionProgress;
    TPluginTextProc FOnPluginShowConnectionMsg;
    TPluginBoolProc FOnPluginCloseConnectionProgress;
    TPluginErrorProc FOnPluginConnectionError;
    TPluginLoginDlgProc FOnPluginSuccessfullyConnected;
    TPluginLoginDlgProc FOnPluginGetLastConnectionProperties;
    TPluginBoolProc FOnPluginEncryptedConnectionState;
    TPluginSaveErrorDlg FOnPluginSaveError;
    TPluginProxyLoginDlg FOnPluginProxyLoginDlg;
    TPluginSwitchModule FOnPluginSwitchModule;

protected:
    void ApplicationEventsActionExecute(TBasicAction* Action, bool& Handled);
    void ApplicationEventsException(TComponent* Sender, const std::exception_ptr& E);
    void CMAppSysCommand(TMessage& Message);
};

// Answers CM_APPSYSCOMMAND for a module form or dialog: the system command
// its LParam points at goes to the application's owner window; Result 1 when
// that window took it.
__attribute__((visibility("hidden"))) void ForwardAppSysCommand(TMessage& Message);

// The forms this library's exports made, in order of creation.
__attribute__((visibility("hidden"))) std::vector<TfmBaseForm*>& ModuleForms();
// The listed form whose ParentWindow or Tag is ContainerHandle, or null.
__attribute__((visibility("hidden"))) TfmBaseForm* FindFormInstance(HWND ContainerHandle);
// The library's own table of the ten module entries.
__attribute__((visibility("hidden"))) const TPluginEntriesTable& ModuleEntriesTable();
