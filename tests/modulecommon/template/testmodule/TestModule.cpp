// A module library for the boundary tests: a base form with two edits, a memo
// that wants Tab, a button with a two-line hint, a lime panel and an action
// on Ctrl+R. Extra exports script it and report on it; its entry calls are
// logged to the file named by QN_TESTMODULE_LOG.
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "modulecommon/QnModulesCommon.h"
#include "modulecommon/template/UfmBaseForm.h"
#include "platform/Threads.h"
#include "ui/ExtCtrls.h"
#include "ui/StdCtrls.h"

namespace {

bool GRefuseInit = false;
bool GRefuseClose = false;
bool GFailBuild = false;
int GActionRuns = 0;
int GIdleCalls = 0;
constexpr uint32_t TestPostedMessage = WM_USER + 7;

void Log(const char* Line) {
    const char* name = std::getenv("QN_TESTMODULE_LOG");
    if (!name || !*name) return;
    if (FILE* f = std::fopen(name, "a")) {
        std::fprintf(f, "%s\n", Line);
        std::fclose(f);
    }
}

class TfmTestModule : public TfmBaseForm {
public:
    explicit TfmTestModule(TComponent* AOwner) : TfmBaseForm(AOwner) {
        Edit1 = MakeControl<TEdit>(8, 8);
        // What reaches the first edit from the queue is logged, so that the
        // host can tell a delivered message from a dropped one after the
        // library has gone.
        auto inner = Edit1->WindowProc;
        Edit1->WindowProc = [inner](TMessage& M) {
            if (M.Msg == TestPostedMessage) Log("posted");
            inner(M);
        };
        Edit1->OnKeyDown = [](TComponent*, uint16_t&, uint32_t) { Log("key"); };
        Edit2 = MakeControl<TEdit>(8, 40);
        Memo = MakeControl<TMemo>(8, 72);
        Memo->WantTabs = true;
        Button = MakeControl<TButton>(8, 160);
        Button->Hint = "a\r\nb";
        Panel = new TPanel(this);
        Panel->SetParent(this);
        Panel->SetBounds(200, 8, 100, 100);
        Panel->SetColor(0x00FF00);  // clLime
        Actions = new TActionList(this);
        Action = new TAction(this);
        Action->ShortCut = ShortCut('R', ssCtrl);
        Action->SetActionList(Actions);
        Action->OnExecute = [](TComponent*) { ++GActionRuns; };
        OnCloseQuery = [](TComponent*, bool& CanClose) { CanClose = !GRefuseClose; };
        Application()->OnIdle = [](TComponent*, bool&) { ++GIdleCalls; };
        if (GFailBuild) throw std::runtime_error("form cannot be built");
    }
    void OnPluginConnected(const TConnectionProperties* Properties) override {
        Log(("connected " + (Properties ? Properties->UserName : std::string())).c_str());
    }
    TEdit* Edit1;
    TEdit* Edit2;
    TMemo* Memo;
    TButton* Button;
    TPanel* Panel;
    TActionList* Actions;
    TAction* Action;

private:
    template <class T>
    T* MakeControl(int32_t Left, int32_t Top) {
        T* c = new T(this);
        c->SetParent(this);
        c->SetBounds(Left, Top, 120, 24);
        c->TabStop = true;
        return c;
    }
};

class TTestModuleClass : public TFormClassOf<TfmTestModule> {
public:
    bool PluginInitialize(int32_t UserData, HWND MainFormHandle, HWND ContainerHandle, const TRect* Rect,
                          TPluginEntriesTable* Entries) const override {
        Log("initialize");
        if (GRefuseInit) return false;
        return TfmBaseFormClass::PluginInitialize(UserData, MainFormHandle, ContainerHandle, Rect, Entries);
    }
    void PluginFinalize(HWND ContainerHandle) const override {
        Log("finalize");
        TfmBaseFormClass::PluginFinalize(ContainerHandle);
    }
};

const TTestModuleClass GTestModuleClass;

__attribute__((constructor)) void LibraryStart() { BaseFormClass = &GTestModuleClass; }
__attribute__((destructor)) void LibraryEnd() { Log("unload"); }

TfmTestModule* Form(HWND ContainerHandle) { return dynamic_cast<TfmTestModule*>(FindFormInstance(ContainerHandle)); }

}  // namespace

#define TEST_EXPORT extern "C" __attribute__((visibility("default")))

TEST_EXPORT void TestRefuseInit(bool Value) { GRefuseInit = Value; }
TEST_EXPORT void TestRefuseClose(bool Value) { GRefuseClose = Value; }
TEST_EXPORT void TestFailBuild(bool Value) { GFailBuild = Value; }
TEST_EXPORT int TestFormCount() { return int(ModuleForms().size()); }
TEST_EXPORT int TestActionRuns() { return GActionRuns; }
TEST_EXPORT int TestIdleCalls() { return GIdleCalls; }
// Whether a worker thread of the module synchronises onto the calling thread.
TEST_EXPORT bool TestSynchronizeRunsHere() {
    struct TWorker : TThread {
        std::thread::id RanOn;
        void Execute() override { Synchronize([this] { RanOn = std::this_thread::get_id(); }); }
    } worker;
    worker.Start();
    worker.WaitFor();
    return worker.RanOn == std::this_thread::get_id();
}
// The mouse resting on the button: its hint becomes the module's.
TEST_EXPORT void TestRestOnButton(HWND ContainerHandle) {
    if (TfmTestModule* f = Form(ContainerHandle)) Application()->SetHint(GetLongHint(f->Button->Hint));
}
TEST_EXPORT const char* TestApplicationTitle() { return Application()->Title.c_str(); }
TEST_EXPORT HWND TestOwnerWindow() { return Application()->OwnerWindow; }
// The form of a container (null when none), for the host to inspect.
TEST_EXPORT TForm* TestForm(HWND ContainerHandle) { return Form(ContainerHandle); }
// One of the form's controls: 0, 1 edits, 2 memo, 3 button, 4 panel.
TEST_EXPORT TWinControl* TestControl(HWND ContainerHandle, int Index) {
    TfmTestModule* f = Form(ContainerHandle);
    if (!f) return nullptr;
    TWinControl* controls[] = {f->Edit1, f->Edit2, f->Memo, f->Button, f->Panel};
    return Index >= 0 && Index < 5 ? controls[Index] : nullptr;
}

// The host dialogs as the module's saver and connection call them, one
// wrapper each.
TEST_EXPORT int32_t TestSaveError(HWND ContainerHandle, char16_t* FileName, size_t Capacity, TOnErrorActions Actions) {
    TfmTestModule* f = Form(ContainerHandle);
    if (!f) return -1;
    std::u16string name = FileName;
    const TOnErrorAction answer = f->DoShowSaveErrorDlg("Save Error", "Cannot create the file.", "/media/backup", name,
                                                        false, true, 1234567, 999, Actions);
    CopyToPluginBuffer<char16_t>(name, FileName, Capacity);
    return answer;
}
TEST_EXPORT bool TestProxyLogin(HWND ContainerHandle, char* UserName, size_t UserCapacity, bool* Remember) {
    TfmTestModule* f = Form(ContainerHandle);
    std::string user = UserName, password = "module-password";
    bool cancel = false;
    if (f) f->DoShowProxyLoginDlg("proxy.local", "Office proxy", user, password, *Remember, cancel);
    CopyToPluginBuffer<char>(user, UserName, UserCapacity);
    return cancel;
}
TEST_EXPORT int32_t TestShowConnectionProgress(HWND ContainerHandle) {
    TfmTestModule* f = Form(ContainerHandle);
    return f ? f->DoShowConnectionProgressDialog() : -1;
}
TEST_EXPORT void TestConnectionStep(HWND ContainerHandle, uint8_t Event) {
    if (TfmTestModule* f = Form(ContainerHandle)) f->DoOnConnection(static_cast<TqnConnectEvent>(Event));
}
TEST_EXPORT void TestConnectionMsg(HWND ContainerHandle, const char* Text) {
    if (TfmTestModule* f = Form(ContainerHandle)) f->DoOutConnectionMsg(Text);
}
TEST_EXPORT bool TestConnectionError(HWND ContainerHandle, int32_t ErrorCode, const char* ErrorMsg) {
    TfmTestModule* f = Form(ContainerHandle);
    return f && f->DoShowConnectionError(ErrorCode, ErrorMsg);
}
TEST_EXPORT void TestCloseConnectionProgress(HWND ContainerHandle, bool Cancel) {
    if (TfmTestModule* f = Form(ContainerHandle)) f->DoCloseConnectionProgressDialog(Cancel);
}

// Each launcher callback through the form's wrappers, with fixed arguments;
// the answers go to Results: progress, error, last properties, save error,
// proxy cancel. FileName goes through the save-error dialog and comes back.
TEST_EXPORT void TestCallLauncher(HWND ContainerHandle, int32_t* Results, char16_t* FileName, size_t Capacity,
                                  TConnectionProperties* Properties) {
    TfmTestModule* f = Form(ContainerHandle);
    if (!f) return;
    f->DoOnRunningStart();
    f->DoOnRunningEnd();
    f->DoOnConnection(qnceAuthenticated);
    f->DoOnDisconnected();
    f->DoOnCanConnect(true);
    Results[0] = f->DoShowConnectionProgressDialog();
    f->DoOutConnectionMsg("status");
    f->DoCloseConnectionProgressDialog(true);
    Results[1] = f->DoShowConnectionError(-3, "refused");
    Results[2] = f->DoGetLastConnectionProperties(Properties);
    f->DoNotifySuccessfullyConnected(Properties);
    f->DoUpdateEncryptedConnectionState(true);
    std::u16string name = FileName;
    Results[3] = f->DoShowSaveErrorDlg("caption", "text1", "text2", name, false, true, 10, 20,
                                       ErrorActionBit(eaSkip) | ErrorActionBit(eaAbort));
    CopyToPluginBuffer<char16_t>(name, FileName, Capacity);
    std::string user = "u", password = "p";
    bool remember = false, cancel = false;
    f->DoShowProxyLoginDlg("host", "realm", user, password, remember, cancel);
    Results[4] = cancel;
    f->DoSwitchModule(4);
}

// A long step begins or ends.
TEST_EXPORT void TestRunning(HWND ContainerHandle, bool Value) {
    if (TfmTestModule* f = Form(ContainerHandle)) Value ? f->DoOnRunningStart() : f->DoOnRunningEnd();
}
TEST_EXPORT void TestSwitchModule(HWND ContainerHandle, int32_t ClientKind) {
    if (TfmTestModule* f = Form(ContainerHandle)) f->DoSwitchModule(ClientKind);
}
TEST_EXPORT bool TestNotifyConnected(HWND ContainerHandle, TConnectionProperties* Properties) {
    TfmTestModule* f = Form(ContainerHandle);
    return f && f->DoNotifySuccessfullyConnected(Properties);
}
