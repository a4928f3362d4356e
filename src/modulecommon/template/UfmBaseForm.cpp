/*
 * Hosts a module's forms inside the launcher's container windows and carries calls both ways. The
 * exported PluginInitialize goes through BaseFormClass to make a form, attach it to its container,
 * exchange function pointers in InitEntriesTable and list it in FormList. After that the
 * launcher's entries find the form by container handle, while the form reaches the launcher
 * through its stored callbacks. PluginFinalize takes the form off the list before deleting it. The
 * forms of one library share FormList and one Application object, so its owner window, title and
 * event handlers are common to them.
 */
#include "modulecommon/template/UfmBaseForm.h"

#include <algorithm>
#include <cstring>

#include "engine/base/QnUtils.h"
#include "modulecommon/QnModulesCommon.h"

namespace {

// Made when the library starts and freed when it is unloaded.
std::vector<TfmBaseForm*> GFormList;
std::vector<TfmBaseForm*>* const FormList = &GFormList;

// Runs the idle handler only when no message is waiting, so idle work does not delay input. The
// handler's answer in done is not read here.
void EntryApplicationIdle(HWND) {
    if (TApplication::MessageWaiting()) return;
    bool done = true;
    if (Application()->OnIdle) Application()->OnIdle(Application(), done);
}

void EntrySetBounds(HWND ContainerHandle, const TRect* Rect) {
    TfmBaseForm* form = FindFormInstance(ContainerHandle);
    if (!form || !Rect) return;
    // The rectangle's right and bottom edges are inclusive, hence the + 1: Left 0 and Right 799
    // give a width of 800.
    form->SetBounds(Rect->Left, Rect->Top, Rect->Right - Rect->Left + 1, Rect->Bottom - Rect->Top + 1);
}

// The result tells whether a handler was asked, not whether the form may close; that answer is in
// CanClose, which stays as the launcher set it when the result is false.
bool EntryOnCloseQuery(HWND ContainerHandle, bool* CanClose) {
    TfmBaseForm* form = FindFormInstance(ContainerHandle);
    if (!form || !CanClose || !form->OnCloseQuery) return false;
    form->OnCloseQuery(form, *CanClose);
    return true;
}

bool EntryIsShortCut(HWND ContainerHandle, TWMKey* Message) {
    TfmBaseForm* form = FindFormInstance(ContainerHandle);
    return form && Message && form->IsShortCut(*Message);
}

void EntryChangeParentWindow(HWND ContainerHandle, HWND NewParentHandle) {
    TfmBaseForm* form = FindFormInstance(ContainerHandle);
    if (!form) return;
    // A null parent detaches the form without destroying it. Tag is left alone here, so
    // FindFormInstance still finds the hidden form by its last container and a later call can
    // attach it again.
    if (!NewParentHandle) {
        form->Hide();
        form->SetParentWindow(nullptr);
    } else {
        form->SetParentWindow(NewParentHandle);
        form->Show();
        // Tag has to follow the new container, or the form would go on answering to the old handle
        // as well.
        form->Tag = reinterpret_cast<intptr_t>(NewParentHandle);
    }
}

// The owner window belongs to the Application object and not to one form, so the container handle
// is not needed.
void EntryChangeMainWindow(HWND, HWND NewMainWindowHandle) { Application()->OwnerWindow = NewMainWindowHandle; }

void EntryDeactivateWnd(HWND) {}

void EntryActivateWnd(HWND ContainerHandle) {
    TfmBaseForm* form = FindFormInstance(ContainerHandle);
    if (form && form->GetActiveControl()) form->GetActiveControl()->SetFocus();
}

void EntryConnected(HWND ContainerHandle, const TConnectionProperties* Properties) {
    if (TfmBaseForm* form = FindFormInstance(ContainerHandle)) form->OnPluginConnected(Properties);
}

void EntryConnectNow(HWND ContainerHandle) {
    if (TfmBaseForm* form = FindFormInstance(ContainerHandle)) form->OnUserWantToConnect();
}

// Fills just the entries the module provides; InitEntriesTable copies these one by one and takes
// nothing else from this table.
TPluginEntriesTable MakeEntriesTable() {
    TPluginEntriesTable t;
    t.PluginApplicationIdle = &EntryApplicationIdle;
    t.PluginSetBounds = &EntrySetBounds;
    t.PluginOnCloseQuery = &EntryOnCloseQuery;
    t.PluginIsShortCut = &EntryIsShortCut;
    t.PluginChangeParentWindow = &EntryChangeParentWindow;
    t.PluginChangeMainWindow = &EntryChangeMainWindow;
    t.PluginDeactivateWnd = &EntryDeactivateWnd;
    t.PluginActivateWnd = &EntryActivateWnd;
    t.PluginConnected = &EntryConnected;
    t.PluginConnectNow = &EntryConnectNow;
    return t;
}

}  // namespace

const TFormClassOf<TfmBaseForm> TfmBaseFormClassRef;
// PluginInitialize reads this pointer when it is called, so a library has to set its own class
// before the launcher's first call.
const TfmBaseFormClass* BaseFormClass = &TfmBaseFormClassRef;

std::vector<TfmBaseForm*>& ModuleForms() { return *FormList; }

TfmBaseForm* FindFormInstance(HWND ContainerHandle) {
    // A detached form has a null parent window, so without this check a null handle would match
    // it.
    if (!ContainerHandle) return nullptr;
    for (TfmBaseForm* form : *FormList)
        if (form->GetParentWindow() == ContainerHandle || form->Tag == reinterpret_cast<intptr_t>(ContainerHandle))
            return form;
    return nullptr;
}

const TPluginEntriesTable& ModuleEntriesTable() {
    static const TPluginEntriesTable table = MakeEntriesTable();
    return table;
}

// ---- the form's class ----

TfmBaseForm* TfmBaseFormClass::CreateForm(TComponent* AOwner) const { return new TfmBaseForm(AOwner); }

bool TfmBaseFormClass::PluginInitialize(int32_t, HWND MainFormHandle, HWND ContainerHandle, const TRect* Rect,
                                        TPluginEntriesTable* Entries) const {
    // The version is compared before any other field of the table is used, since the rest can be
    // relied on only if both sides agree on the layout. A refusal here leaves the application and
    // the table untouched.
    if (!Entries || !Rect || Entries->EntriesVersion != ENTRIES_VERSION) return false;
    Application()->OwnerWindow = MainFormHandle;
    TfmBaseForm* form = nullptr;
    try {
        // Starts as null so that the handler below can delete it even when CreateForm itself
        // throws.
        form = BaseFormClass->CreateForm(nullptr);
        form->SetParentWindow(ContainerHandle);
        // A second key for FindFormInstance, which keeps working when the parent window is later
        // taken away.
        form->Tag = reinterpret_cast<intptr_t>(ContainerHandle);
        form->SetBounds(Rect->Left, Rect->Top, Rect->Right - Rect->Left + 1, Rect->Bottom - Rect->Top + 1);
        form->Show();
        form->InitEntriesTable(Entries);
        // Listed last, so the launcher's entries never find a half-prepared form. If an earlier
        // step throws, the form is deleted without having been on the list, and its destructor
        // hands the exception handler back to the first listed form or clears it.
        FormList->push_back(form);
        return true;
    } catch (...) {
        delete form;
        return false;
    }
}

void TfmBaseFormClass::PluginFinalize(HWND ContainerHandle) const {
    TfmBaseForm* form = FindFormInstance(ContainerHandle);
    if (!form) return;
    // Must come before the delete: the destructor looks at the list to decide which form, if any,
    // takes over the application's handlers.
    FormList->erase(std::find(FormList->begin(), FormList->end(), form));
    HWND owner = Application()->OwnerWindow;
    // With no owner window, ForwardAppSysCommand sends nothing to the launcher while the form is
    // being destroyed. The saved handle is put back afterwards because other forms of the library
    // may still need it.
    Application()->OwnerWindow = nullptr;
    try {
        delete form;
    } catch (...) {
        Application()->OwnerWindow = owner;
        throw;
    }
    Application()->OwnerWindow = owner;
}

// ---- the form ----

TfmBaseForm::TfmBaseForm(TComponent* AOwner) : TForm(AOwner) {
    SetBorderStyle(bsNone);
    BorderIcons = 0;
    SetColor(0xF6EEE9);  // RGB(233, 238, 246) as BGR
    TFont font;
    font.Name = "MS Shell Dlg 2";
    // 8 points at 96 pixels per inch are 8 * 96 / 72 = 10.67 pixels, rounded to 11; the minus sign
    // asks for character height rather than cell height.
    font.Height = -11;
    SetFont(font);
    FixFonts9x(this);
    // Lets the form's KeyDown see keys before the focused control does, which the navigation there
    // depends on.
    KeyPreview = true;
    // Captures no form and searches the list on each call, so it stays valid as forms come and go.
    // The active form gets the action, a sole form gets it whether active or not, and otherwise
    // the first one does.
    Application()->OnActionExecute = [](TBasicAction* Action, bool& Handled) {
        TForm* active = Screen()->ActiveForm();
        for (TfmBaseForm* form : *FormList)
            if (form == active || FormList->size() == 1) return form->ApplicationEventsActionExecute(Action, Handled);
        if (!FormList->empty()) FormList->front()->ApplicationEventsActionExecute(Action, Handled);
    };
    // Bound to this form, so the form made last receives the exceptions; the destructor has to
    // rebind the handler before the pointer dies.
    Application()->OnException = [this](TComponent* Sender, const std::exception_ptr& E) {
        ApplicationEventsException(Sender, E);
    };
}

// Leaves the application's handlers without a pointer to a finalized form. With forms A and B,
// finalizing B leaves A at the front, and OnException moves to A; finalizing the last form clears
// both handlers. OnActionExecute needs no rebinding because it searches the list.
TfmBaseForm::~TfmBaseForm() {
    if (FormList->empty() || (FormList->size() == 1 && FormList->front() == this)) {
        Application()->OnActionExecute = nullptr;
        Application()->OnException = nullptr;
    } else if (FormList->front() != this) {
        TfmBaseForm* other = FormList->front();
        Application()->OnException = [other](TComponent* Sender, const std::exception_ptr& E) {
            other->ApplicationEventsException(Sender, E);
        };
    }
}

void TfmBaseForm::OnPluginConnected(const TConnectionProperties*) {}
void TfmBaseForm::OnUserWantToConnect() {}

void TfmBaseForm::DoOnRunningStart() {
    if (FOnPluginRunningStart.Assigned()) FOnPluginRunningStart();
}
void TfmBaseForm::DoOnRunningEnd() {
    if (FOnPluginRunningEnd.Assigned()) FOnPluginRunningEnd();
}
void TfmBaseForm::DoOnConnection(TqnConnectEvent Event) {
    if (FOnPluginConnection.Assigned()) FOnPluginConnection(Event);
}
void TfmBaseForm::DoOnDisconnected() {
    if (FOnPluginDisconnected.Assigned()) FOnPluginDisconnected();
}
void TfmBaseForm::DoOnCanConnect(bool CanConnect) {
    if (FOnPluginCanConnect.Assigned()) FOnPluginCanConnect(CanConnect);
}
int32_t TfmBaseForm::DoShowConnectionProgressDialog() {
    return FOnPluginShowConnectionProgress.Assigned() ? FOnPluginShowConnectionProgress() : mrCancel;
}
void TfmBaseForm::DoOutConnectionMsg(const std::string& Msg) {
    if (FOnPluginShowConnectionMsg.Assigned()) FOnPluginShowConnectionMsg(Msg.c_str());
}
void TfmBaseForm::DoCloseConnectionProgressDialog(bool Cancel) {
    if (FOnPluginCloseConnectionProgress.Assigned()) FOnPluginCloseConnectionProgress(Cancel);
}
bool TfmBaseForm::DoShowConnectionError(int32_t ErrorCode, const std::string& ErrorMsg) {
    // False means either that there is no callback or that the callback answered false; the caller
    // cannot tell the two apart.
    return FOnPluginConnectionError.Assigned() && FOnPluginConnectionError(ErrorCode, ErrorMsg.c_str());
}
bool TfmBaseForm::DoNotifySuccessfullyConnected(TConnectionProperties* Properties) {
    return FOnPluginSuccessfullyConnected.Assigned() && FOnPluginSuccessfullyConnected(Properties);
}
bool TfmBaseForm::DoGetLastConnectionProperties(TConnectionProperties* Properties) {
    return FOnPluginGetLastConnectionProperties.Assigned() && FOnPluginGetLastConnectionProperties(Properties);
}
void TfmBaseForm::DoUpdateEncryptedConnectionState(bool Value) {
    if (FOnPluginEncryptedConnectionState.Assigned()) FOnPluginEncryptedConnectionState(Value);
}

TOnErrorAction TfmBaseForm::DoShowSaveErrorDlg(const std::string& Caption, const std::string& Text1,
                                               const std::string& Text2, std::u16string& FileName,
                                               bool FileNameReadOnly, bool ShowSizes, int64_t SourceSize,
                                               int64_t DestSize, TOnErrorActions Actions) {
    if (!FOnPluginSaveError.Assigned()) return eaAbort;
    // The callback edits the name in a plain buffer of fixed size, so no string object crosses the
    // library boundary. Without a callback the return above leaves FileName as it was.
    std::vector<char16_t> buffer(PluginFileNameCapacity);
    CopyToPluginBuffer<char16_t>(FileName, buffer.data(), buffer.size());
    TOnErrorAction result = FOnPluginSaveError(Caption.c_str(), Text1.c_str(), Text2.c_str(), buffer.data(),
                                               buffer.size(), FileNameReadOnly, ShowSizes, SourceSize, DestSize,
                                               Actions);
    // Forces an end mark, so the assignment below stops inside the buffer even if the callback
    // filled it completely. At most capacity - 1 units come back.
    buffer.back() = 0;
    FileName = buffer.data();
    return result;
}

void TfmBaseForm::DoShowProxyLoginDlg(const std::string& Host, const std::string& Realm, std::string& UserName,
                                      std::string& Password, bool& Remember, bool& Cancel) {
    if (!FOnPluginProxyLoginDlg.Assigned()) {
        Cancel = true;
        return;
    }
    // These are char arrays, so sizeof is also the capacity in characters. Remember and Cancel
    // need no buffer: the callback writes straight to the caller's variables.
    char user[PluginProxyTextCapacity], password[PluginProxyTextCapacity];
    CopyToPluginBuffer<char>(UserName, user, sizeof user);
    CopyToPluginBuffer<char>(Password, password, sizeof password);
    FOnPluginProxyLoginDlg(Host.c_str(), Realm.c_str(), user, sizeof user, password, sizeof password, &Remember,
                           &Cancel);
    user[sizeof user - 1] = password[sizeof password - 1] = 0;
    UserName = user;
    Password = password;
    std::memset(password, 0, sizeof password);
}

void TfmBaseForm::DoSwitchModule(int32_t Index) {
    if (FOnPluginSwitchModule.Assigned()) FOnPluginSwitchModule(Index);
}

// Works in both directions: it keeps the launcher's callbacks in the form, then writes the
// module's entries into the same table. It checks neither the pointer nor the version, so
// PluginInitialize does that first.
void TfmBaseForm::InitEntriesTable(TPluginEntriesTable* Entries) {
    Application()->Title = Entries->ApplicationTitle ? Entries->ApplicationTitle : "";
    FOnPluginActivate = Entries->OnPluginActivate;
    FOnPluginHint = Entries->OnPluginHint;
    FOnPluginRunningStart = Entries->OnPluginRunningStart;
    FOnPluginRunningEnd = Entries->OnPluginRunningEnd;
    FOnPluginConnection = Entries->OnPluginConnection;
    FOnPluginDisconnected = Entries->OnPluginDisconnected;
    FOnPluginCanConnect = Entries->OnPluginCanConnect;
    FOnPluginShowConnectionProgress = Entries->OnPluginShowConnectionProgress;
    FOnPluginShowConnectionMsg = Entries->OnPluginShowConnectionMsg;
    FOnPluginCloseConnectionProgress = Entries->OnPluginCloseConnectionProgress;
    FOnPluginConnectionError = Entries->OnPluginConnectionError;
    FOnPluginSuccessfullyConnected = Entries->OnPluginSuccessfullyConnected;
    FOnPluginGetLastConnectionProperties = Entries->OnPluginGetLastConnectionProperties;
    FOnPluginEncryptedConnectionState = Entries->OnPluginEncryptedConnectionState;
    FOnPluginSaveError = Entries->OnPluginSaveError;
    FOnPluginProxyLoginDlg = Entries->OnPluginProxyLoginDlg;
    FOnPluginSwitchModule = Entries->OnPluginSwitchModule;
    // Copied entry by entry because assigning the whole table would overwrite the launcher's own
    // callbacks in it.
    const TPluginEntriesTable& own = ModuleEntriesTable();
    Entries->PluginApplicationIdle = own.PluginApplicationIdle;
    Entries->PluginSetBounds = own.PluginSetBounds;
    Entries->PluginOnCloseQuery = own.PluginOnCloseQuery;
    Entries->PluginIsShortCut = own.PluginIsShortCut;
    Entries->PluginChangeParentWindow = own.PluginChangeParentWindow;
    Entries->PluginChangeMainWindow = own.PluginChangeMainWindow;
    Entries->PluginDeactivateWnd = own.PluginDeactivateWnd;
    Entries->PluginActivateWnd = own.PluginActivateWnd;
    Entries->PluginConnected = own.PluginConnected;
    Entries->PluginConnectNow = own.PluginConnectNow;
    Entries->PluginControlsAtom = GlobalFindAtom(ControlsAtomName(Application()));
}

// Moves the focus for Tab and the arrow keys. Setting Key to 0 marks the key as used; returning
// with Key unchanged leaves it to the focused control.
void TfmBaseForm::KeyDown(uint16_t& Key, uint32_t Shift) {
    TWinControl* active = Screen()->ActiveControl();
    if (active && active != this) {
        uint32_t mask = 0;
        switch (Key) {
            case VK_TAB: mask = DLGC_WANTTAB; break;
            case VK_LEFT: case VK_UP: case VK_RIGHT: case VK_DOWN: mask = DLGC_WANTARROWS; break;
            case VK_RETURN: case VK_EXECUTE: case VK_ESCAPE: case VK_CANCEL: mask = DLGC_WANTALLKEYS; break;
            default: break;
        }
        // The focused control is asked first whether it wants this kind of key, so an edit field
        // that claims the arrows keeps them for its caret.
        if (mask && (active->Perform(WM_GETDLGCODE, 0, 0) & mask)) return;
    }
    if (Shift & ssAlt) return;
    if (Key == VK_TAB) {
        if (Shift & ssCtrl) return;
        DoSelectNext(this, GetActiveControl(), !(Shift & ssShift), true);
        Key = 0;
    } else if (Key == VK_LEFT || Key == VK_UP || Key == VK_RIGHT || Key == VK_DOWN) {
        TWinControl* current = GetActiveControl();
        // Arrows move among the controls of the same parent and ignore tab stops; Right and Down
        // go forward, Left and Up back. The key is used up even if there is nowhere to go.
        if (current && current->GetParent())
            current->GetParent()->SelectNext(current, Key == VK_RIGHT || Key == VK_DOWN, false);
        Key = 0;
    }
}

// Looks for a candidate in the wanted direction without wrapping round. If there is one,
// SelectNext makes the move; if not, the focus leaves the module.
void TfmBaseForm::DoSelectNext(TForm* Form, TWinControl* CurControl, bool GoForward, bool CheckTabStop) {
    std::vector<TWinControl*> list;
    Form->GetTabOrderList(list);
    auto qualifies = [&](TWinControl* C) {
        // With CheckTabStop a control at any depth counts if it is a tab stop; without it only
        // direct children of the form count, tab stop or not.
        return C->CanFocus() && (CheckTabStop ? C->TabStop : C->GetParent() == Form);
    };
    auto found = std::find(list.begin(), list.end(), CurControl);
    const ptrdiff_t at = found - list.begin(), count = ptrdiff_t(list.size());
    auto FindMyNextControl = [&]() -> TWinControl* {
        // In a list of three with the current control at 1, forward tries only 2 and backward only
        // 0. A control not in the list starts the search at the first or the last entry.
        for (ptrdiff_t i = found == list.end() ? 0 : at + 1; i < count; ++i)
            if (qualifies(list[i])) return list[i];
        return nullptr;
    };
    auto FindMyPreviousControl = [&]() -> TWinControl* {
        for (ptrdiff_t i = (found == list.end() ? count : at) - 1; i >= 0; --i)
            if (qualifies(list[i])) return list[i];
        return nullptr;
    };
    if (GoForward ? FindMyNextControl() : FindMyPreviousControl()) {
        Form->SelectNext(CurControl, GoForward, CheckTabStop);
        return;
    }
    Form->SetFocus();
    // A WParam of 0 asks for the next control and 1 for the previous one; the LParam of 0 says
    // that WParam is a direction and not a window handle.
    SendMessage(Form->GetParentWindow(), WM_NEXTDLGCTL, GoForward ? 0 : 1, 0);
}

void TfmBaseForm::Dispatch(TMessage& Message) {
    if (Message.Msg == CM_FOCUSCHANGED) {
        // The form is activated before the focus change is handled, so the base class and the
        // launcher's callback see it after its activation message.
        if (!GetActive()) Perform(CM_ACTIVATE, 0, 0);
        TForm::Dispatch(Message);
        // Focus on the form itself is not reported: DoSelectNext puts it there just before passing
        // it to the container, and reporting that would announce an activation while the user is
        // leaving.
        if (reinterpret_cast<TControl*>(Message.LParam) != this && FOnPluginActivate)
            FOnPluginActivate(GetParentWindow(), true);
        return;
    }
    if (Message.Msg == CM_APPSYSCOMMAND) return CMAppSysCommand(Message);
    TForm::Dispatch(Message);
}

void TfmBaseForm::ApplicationEventsActionExecute(TBasicAction* Action, bool& Handled) {
    auto* hint = dynamic_cast<THintAction*>(Action);
    if (!hint) return;
    // Without a callback the hint stays unhandled, and actions other than hints return above with
    // Handled unchanged.
    Handled = FOnPluginHint != nullptr;
    if (!Handled) return;
    std::string text = hint->GetHint();
    // The launcher gets the hint as one line: "a\r\nb" becomes "a b". The search resumes after the
    // inserted space.
    for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 1))
        text.replace(at, 2, " ");
    FOnPluginHint(GetParentWindow(), text.c_str());
}

void TfmBaseForm::ApplicationEventsException(TComponent*, const std::exception_ptr& E) {
    Application()->ShowException(E);
}

void TfmBaseForm::CMAppSysCommand(TMessage& Message) { ForwardAppSysCommand(Message); }

// The module's windows have no menu of their own: a system command goes on
// to the window that owns them, the launcher's main window.
void ForwardAppSysCommand(TMessage& Message) {
    // Stays 0 when there is no command, no owner window, or the owner answers 0.
    Message.Result = 0;
    auto* command = reinterpret_cast<TMessage*>(Message.LParam);
    if (!command || !Application()->OwnerWindow) return;
    if (SendMessage(Application()->OwnerWindow, command->Msg, command->WParam, command->LParam) != 0)
        Message.Result = 1;
}

// ---- the library's exports ----

extern "C" __attribute__((visibility("default"))) bool PluginInitialize(int32_t UserData, HWND MainFormHandle,
                                                                        HWND ContainerHandle, const TRect* Rect,
                                                                        TPluginEntriesTable* Entries) {
    // A C++ exception must not cross the exported C interface, so the launcher sees a failure as
    // false.
    try {
        return BaseFormClass->PluginInitialize(UserData, MainFormHandle, ContainerHandle, Rect, Entries);
    } catch (...) {
        return false;
    }
}

extern "C" __attribute__((visibility("default"))) void PluginFinalize(HWND ContainerHandle) {
    // There is no result to report through, so an exception ends here instead of reaching the
    // launcher.
    try {
        BaseFormClass->PluginFinalize(ContainerHandle);
    } catch (...) {
    }
}
