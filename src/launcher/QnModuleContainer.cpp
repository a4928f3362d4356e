/*
 * Hosts one module library inside a window control of the launcher. LoadModule opens the library
 * named by a ModulesTable record and shares a table of function pointers with it: FillHostSide
 * puts in the host's callbacks, and later calls such as Resize and CloseQuery go through the
 * module's own entries. FLibraryHandle marks a loaded module, and the calls into the table are
 * made only while it is set. Key messages take a separate path, in which RoutePluginKeyMessage
 * finds the target window by the atoms the loaded modules registered.
 */
#include "launcher/QnModuleContainer.h"

#include <algorithm>

#include "launcher/LauncherModules.h"
#include "modulecommon/QnModulesCommon.h"
#include "ui/ActnList.h"
#include "ui/Forms.h"
#include "ui/Graphics.h"
#include "ui/Input.h"

namespace {

constexpr uint32_t WM_PLUGIN_ACTIVATE = WM_USER + 100;

// Context must be the container pointer that FillHostSide stored beside the callback; the cast
// cannot check it.
TQnModuleContainer* Self(void* Context) { return static_cast<TQnModuleContainer*>(Context); }

// Strings from a module may be null, which reads as empty here because std::string cannot be built
// from a null pointer.
std::string Text(const char* Value) { return Value ? Value : ""; }

// This callback carries no context pointer, so the container is reached through its window: the
// message arrives in TQnModuleContainer::Dispatch.
void HostActivate(HWND ParentHandle, bool Activate) {
    SendMessage(ParentHandle, WM_PLUGIN_ACTIVATE, Activate & 0x7F, 0);
}

void HostHint(HWND, const char* Hint) {
    THintAction action(nullptr);
    action.SetHint(Text(Hint));
    Application()->ExecuteAction(&action);
}

}  // namespace

// One list shared by the containers, with an entry for each loaded module. LoadModule adds to it
// and UnloadModule takes out.
std::vector<uint16_t>& QnModuleContainer::PluginAtoms() {
    static std::vector<uint16_t> atoms;
    return atoms;
}

namespace {
// The window above Wnd: its parent control's, or the foreign window it sits in.
HWND ParentOf(HWND Wnd) {
    // A window without a control of ours ends the upward walk, since nothing is known of its
    // parent here.
    TWinControl* control = FindControl(Wnd);
    if (!control) return nullptr;
    if (control->GetParent()) return control->GetParent()->GetHandle();
    return control->GetParentWindow();
}
}  // namespace

// Offers a key message to the window that should see it first. On the early returns Handled is
// left as it was, so the message goes its usual way: when it is no key message, when a control has
// the mouse captured, or when it is meant for the main form's client window.
void QnModuleContainer::RoutePluginKeyMessage(TMsg& Msg, bool& Handled) {
    if (Msg.Message < WM_KEYFIRST || Msg.Message > WM_KEYLAST || GetCaptureControl()) return;
    if (TForm* main = Application()->GetMainForm(); main && Msg.Wnd == main->GetClientHandle()) return;
    HWND target = nullptr;
    // Each atom gets a full walk from the message's window upwards before the next is tried, so
    // the module loaded earlier wins even if a window of a later one is nearer. A zero atom marks
    // nothing and is skipped.
    for (uint16_t atom : PluginAtoms()) {
        for (HWND w = Msg.Wnd; w && !target; w = ParentOf(w))
            if (atom && GetProp(w, atom)) target = w;
        if (target) break;
    }
    if (!target) {
        // No window carries a module's atom, so the key belongs to the launcher itself: take the
        // nearest control of this application, or failing that the message's own window.
        for (HWND w = Msg.Wnd; w && !target; w = ParentOf(w))
            if (TWinControl* c = FindControl(w); c && c->GetApplication() == Application()) target = w;
        if (!target) target = Msg.Wnd;
    }
    // Adding CN_BASE turns the key message into its control notification, which lets the control
    // act on the key before normal dispatch. A nonzero answer means it was used up.
    Handled = SendMessage(target, Msg.Message + CN_BASE, Msg.WParam, Msg.LParam) != 0;
}

TQnModuleContainer::TQnModuleContainer(TComponent* AOwner) : TCustomControl(AOwner) { TabStop = true; }

// The module is unloaded while this object still exists, because the callbacks it may make during
// its finalisation hold a pointer to the container.
TQnModuleContainer::~TQnModuleContainer() {
    Destroying();
    UnloadModule();
}

// Fills the host's half of the table before the module starts. Most callbacks are a plain function
// paired with this container as context. Those that report a state store it first and then call
// the handler if Live() holds and one is set, so the fields stay right even with no handler.
void TQnModuleContainer::FillHostSide() {
    FEntries = {};
    FEntries.EntriesVersion = ENTRIES_VERSION;
    // The table holds a bare pointer into the title, which is valid only while that string is not
    // changed.
    FEntries.ApplicationTitle = Application()->Title.c_str();
    FEntries.OnPluginActivate = &HostActivate;
    FEntries.OnPluginHint = &HostHint;
    FEntries.OnPluginRunningStart = {[](void* C) {
                                         Self(C)->Running = true;
                                         if (Self(C)->Live() && Self(C)->OnPluginRunningStart) Self(C)->OnPluginRunningStart();
                                     },
                                     this};
    FEntries.OnPluginRunningEnd = {[](void* C) {
                                       Self(C)->Running = false;
                                       if (Self(C)->Live() && Self(C)->OnPluginRunningEnd) Self(C)->OnPluginRunningEnd();
                                   },
                                   this};
    FEntries.OnPluginConnection = {[](void* C, TqnConnectEvent Event) {
                                       // Only qnceAuthenticated counts as connected; other events
                                       // are passed on without changing the field.
                                       if (Event == qnceAuthenticated) Self(C)->Connected = true;
                                       if (Self(C)->Live() && Self(C)->OnPluginConnection) Self(C)->OnPluginConnection(Event);
                                   },
                                   this};
    FEntries.OnPluginDisconnected = {[](void* C) {
                                         Self(C)->Connected = false;
                                         if (Self(C)->Live() && Self(C)->OnPluginDisconnected) Self(C)->OnPluginDisconnected();
                                     },
                                     this};
    FEntries.OnPluginCanConnect = {[](void* C, bool Value) {
                                       // The old value has to be saved before it is overwritten.
                                       // After true and then a report of false, PreviousCanConnect
                                       // is true and CanConnect false; a second false makes both
                                       // false.
                                       Self(C)->PreviousCanConnect = Self(C)->CanConnect;
                                       Self(C)->CanConnect = Value;
                                       if (Self(C)->Live() && Self(C)->OnPluginCanConnect) Self(C)->OnPluginCanConnect(Value);
                                   },
                                   this};
    FEntries.OnPluginShowConnectionProgress = {[](void* C) -> int32_t {
                                                   auto* s = Self(C);
                                                   return s->Live() && s->OnPluginShowConnectionProgress
                                                              ? s->OnPluginShowConnectionProgress()
                                                              : 2;
                                               },
                                               this};
    FEntries.OnPluginShowConnectionMsg = {[](void* C, const char* Msg) {
                                              if (Self(C)->Live() && Self(C)->OnPluginShowConnectionMsg)
                                                  Self(C)->OnPluginShowConnectionMsg(Text(Msg));
                                          },
                                          this};
    FEntries.OnPluginCloseConnectionProgress = {[](void* C, bool Value) {
                                                    if (Self(C)->Live() && Self(C)->OnPluginCloseConnectionProgress)
                                                        Self(C)->OnPluginCloseConnectionProgress(Value);
                                                },
                                                this};
    FEntries.OnPluginConnectionError = {[](void* C, int32_t Code, const char* Msg) {
                                            auto* s = Self(C);
                                            return s->Live() && s->OnPluginConnectionError &&
                                                   s->OnPluginConnectionError(Code, Text(Msg));
                                        },
                                        this};
    FEntries.OnPluginSuccessfullyConnected = {[](void* C, TConnectionProperties* P) {
                                                  auto* s = Self(C);
                                                  if (!P || !s->Live() || !s->OnPluginSuccessfullyConnected) return false;
                                                  // The handler works on a copy, so its changes do not
                                                  // reach the module's own record.
                                                  TConnectionProperties copy = *P;
                                                  return s->OnPluginSuccessfullyConnected(copy);
                                              },
                                              this};
    FEntries.OnPluginGetLastConnectionProperties = {[](void* C, TConnectionProperties* P) {
                                                        auto* s = Self(C);
                                                        if (!P || !s->Live() || !s->OnPluginGetLastConnectionProperties)
                                                            return false;
                                                        // Here the copy is written back, and that happens
                                                        // whatever the handler answers; the result is
                                                        // returned separately.
                                                        TConnectionProperties copy = *P;
                                                        bool result = s->OnPluginGetLastConnectionProperties(copy);
                                                        *P = copy;
                                                        return result;
                                                    },
                                                    this};
    FEntries.OnPluginEncryptedConnectionState = {[](void* C, bool Value) {
                                                     Self(C)->EncryptedConnection = Value;
                                                     if (Self(C)->Live() && Self(C)->OnPluginEncryptedConnectionState)
                                                         Self(C)->OnPluginEncryptedConnectionState(Value);
                                                 },
                                                 this};
    FEntries.OnPluginSaveError = {[](void* C, const char* Caption, const char* Text1, const char* Text2,
                                     char16_t* FileName, size_t Capacity, bool ReadOnly, bool ShowSizes,
                                     int64_t SourceSize, int64_t DestSize, TOnErrorActions Actions) {
                                      auto* s = Self(C);
                                      // With nobody to ask, the answer is to abort, so the module
                                      // is not left waiting for a decision.
                                      if (!s->Live() || !s->OnPluginSaveError) return eaAbort;
                                      std::u16string name = FileName ? FileName : u"";
                                      TOnErrorAction result = s->OnPluginSaveError(
                                          Text(Caption), Text(Text1), Text(Text2), name, ReadOnly, ShowSizes,
                                          SourceSize, DestSize, Actions);
                                      // The handler may have changed the name, so it goes back
                                      // into the module's buffer, with Capacity passed along as
                                      // the limit.
                                      CopyToPluginBuffer<char16_t>(name, FileName, Capacity);
                                      return result;
                                  },
                                  this};
    FEntries.OnPluginProxyLoginDlg = {[](void* C, const char* Host, const char* Realm, char* UserName,
                                         size_t UserCapacity, char* Password, size_t PasswordCapacity,
                                         bool* Remember, bool* Cancel) {
                                          auto* s = Self(C);
                                          // Both flags are needed for an answer. If either pointer
                                          // is null the call returns without changing anything.
                                          if (!Cancel || !Remember) return;
                                          // No dialog can be shown, which is reported as a
                                          // cancelled login rather than as empty credentials.
                                          if (!s->Live() || !s->OnPluginProxyLoginDlg) {
                                              *Cancel = true;
                                              return;
                                          }
                                          std::string user = Text(UserName), password = Text(Password);
                                          s->OnPluginProxyLoginDlg(Text(Host), Text(Realm), user, password,
                                                                   *Remember, *Cancel);
                                          CopyToPluginBuffer<char>(user, UserName, UserCapacity);
                                          CopyToPluginBuffer<char>(password, Password, PasswordCapacity);
                                          std::fill(password.begin(), password.end(), '\0');
                                      },
                                      this};
    FEntries.OnPluginSwitchModule = {[](void* C, int32_t Index) {
                                         if (Self(C)->Live() && Self(C)->OnPluginSwitchModule)
                                             Self(C)->OnPluginSwitchModule(Index);
                                     },
                                     this};
}

// Starts the module of the given table index. It fails if one is already loaded, the index is out
// of range, the path is not absolute, the library does not load or lacks either export, or the
// module refuses to start. After a failure past LoadLibrary the library is freed and the fields
// are reset, so another attempt can follow.
bool TQnModuleContainer::LoadModule(int32_t Index) {
    if (FLibraryHandle || Index < 0 || Index >= int32_t(ModulesTable.size())) return false;
    const TModuleInfo& module = ModulesTable[Index];
    // Only a full path: a bare name would be searched for along the loader's path.
    if (module.FileName.empty() || module.FileName[0] != '/') return false;
    HMODULE library = LoadLibrary(module.FileName);
    if (!library) return false;
    FLibraryHandle = library;
    FillHostSide();
    auto initialize = reinterpret_cast<TPluginInitializeExport>(GetProcAddress(library, PluginInitializeName));
    FPluginFinalize = reinterpret_cast<TPluginFinalizeExport>(GetProcAddress(library, PluginFinalizeName));
    FContainerHandle = GetHandle();
    bool result = false;
    // Both exports are required before the module is started, so UnloadModule can call
    // FPluginFinalize without a check.
    if (initialize && FPluginFinalize) {
        TForm* mainForm = Application()->GetMainForm();
        TRect rect = ClientRect();
        // The module receives the address of FEntries, a member that stays in place while the
        // module is loaded. The rectangle is a local, valid only during this call.
        result = initialize(module.Mode, mainForm ? mainForm->GetHandle() : nullptr, FContainerHandle, &rect,
                            &FEntries);
        // A module that reports failure is still finalised, so that whatever it set up before
        // failing is released before its code is unloaded.
        if (!result) FPluginFinalize(FContainerHandle);
    }
    if (result) {
        // The atom is read only now because the module sets it during its start.
        QnModuleContainer::PluginAtoms().push_back(FEntries.PluginControlsAtom);
        return true;
    }
    FreeLibrary(library);
    FLibraryHandle = nullptr;
    FPluginFinalize = nullptr;
    FEntries = {};
    return false;
}

// Undoes LoadModule; without a loaded module it does nothing, so a second call is harmless.
void TQnModuleContainer::UnloadModule() {
    if (!FLibraryHandle) return;
    auto& atoms = QnModuleContainer::PluginAtoms();
    auto it = std::find(atoms.begin(), atoms.end(), FEntries.PluginControlsAtom);
    // Only one entry is erased. If two containers registered the same atom value, the other one
    // keeps its own.
    if (it != atoms.end()) atoms.erase(it);
    // Finalise must come before FreeLibrary, because the function lies in the library. The table
    // is cleared last, since its entries point there too.
    FPluginFinalize(FContainerHandle);
    FreeLibrary(FLibraryHandle);
    FLibraryHandle = nullptr;
    FPluginFinalize = nullptr;
    FEntries = {};
}

// The result is the module's own answer, and its decision on closing comes back in CanClose. With
// no module the result is false and CanClose keeps the caller's value.
bool TQnModuleContainer::CloseQuery(bool& CanClose) {
    return FLibraryHandle && FEntries.PluginOnCloseQuery(FContainerHandle, &CanClose);
}

bool TQnModuleContainer::IsShortCut(TWMKey& Msg) {
    return FLibraryHandle && FEntries.PluginIsShortCut(FContainerHandle, &Msg);
}

void TQnModuleContainer::ApplicationIdle() {
    // Idle work is put off while the application is minimised, while messages are waiting, or
    // while a message sent from another thread is being handled.
    if (!FLibraryHandle || Application()->IsMinimized() || TApplication::MessageWaiting() || InSendMessage()) return;
    FEntries.PluginApplicationIdle(FContainerHandle);
}

// The properties are handed on as a bare pointer, so they must stay valid at least for the length
// of the call.
void TQnModuleContainer::NotifyConnected(const TConnectionProperties* Properties) {
    if (FLibraryHandle) FEntries.PluginConnected(FContainerHandle, Properties);
}

void TQnModuleContainer::ConnectNow() {
    if (FLibraryHandle) FEntries.PluginConnectNow(FContainerHandle);
}

void TQnModuleContainer::ChangeMainWindow(HWND Wnd) {
    if (FLibraryHandle) FEntries.PluginChangeMainWindow(FContainerHandle, Wnd);
}

// Runs whenever the window is made, including when it is made anew under another handle with a
// module inside. With no module loaded, only the new handle is recorded.
void TQnModuleContainer::CreateWnd() {
    TCustomControl::CreateWnd();
    HWND old = FContainerHandle;
    HWND now = GetHandle();
    if (FLibraryHandle && old && old != now) {
        // The module knows its form by the handle it was started with.
        FEntries.PluginChangeParentWindow(old, nullptr);
        // Both calls name the module by the old handle: the first takes its form out of the old
        // parent, the second puts it into the new one. FContainerHandle may change only
        // afterwards, and later calls use the new handle.
        FEntries.PluginChangeParentWindow(old, now);
    }
    FContainerHandle = now;
}

void TQnModuleContainer::Resize() {
    TCustomControl::Resize();
    if (!FLibraryHandle) return;
    // The module's form fills the client area. The rectangle is taken after the base class has
    // handled the resize, and its address is valid only during the call.
    TRect rect = ClientRect();
    FEntries.PluginSetBounds(FContainerHandle, &rect);
}

void TQnModuleContainer::Paint() {
    GetCanvas()->Brush.Color = clRed;
    GetCanvas()->FillRect(ClientRect());
}

void TQnModuleContainer::Dispatch(TMessage& Message) {
    switch (Message.Msg) {
        case WM_GETDLGCODE:
            // Claims arrows, Tab and the other keys, so that dialog navigation in the host does
            // not take them away from the module.
            Message.Result = DLGC_WANTARROWS | DLGC_WANTTAB | DLGC_WANTALLKEYS;
            return;
        case WM_PLUGIN_ACTIVATE:
            // The focus stays in the module: the host form only records the
            // container as its active control.
            if (Screen()->ActiveControl() != this)
                if (TForm* form = GetParentForm(this); form && form->GetActiveControl() != this)
                    form->SetFocusedControl(this);
            return;
        case WM_NEXTDLGCTL:
            // Moves on to the host form's next or previous control. LParam is passed as 0, which
            // in the Win32 meaning of this message makes WParam a direction and not a window
            // handle.
            if (TForm* form = GetParentForm(this)) form->Perform(WM_NEXTDLGCTL, Message.WParam, 0);
            return;
        case WM_SETFOCUS:
            // The base class goes first, so the host's own focus state is settled before the
            // module is activated and may move the focus into its form.
            TCustomControl::Dispatch(Message);
            if (FLibraryHandle) FEntries.PluginActivateWnd(FContainerHandle);
            return;
        case CM_FOCUSCHANGED:
            TCustomControl::Dispatch(Message);
            // LParam carries the control that now has the focus. The module is deactivated only
            // when that is some other control, not when the container itself received it.
            if (FLibraryHandle && reinterpret_cast<TControl*>(Message.LParam) != this)
                FEntries.PluginDeactivateWnd(FContainerHandle);
            return;
        default:
            TCustomControl::Dispatch(Message);
    }
}
