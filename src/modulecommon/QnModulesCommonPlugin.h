// The contract between the launcher and every module library: the entries
// table through which both sides exchange their entry points, the types of
// those entry points and the two exports of a module library.
//
// The table keeps the field order and version of the 32-bit design with
// native pointers and natural alignment: 360 bytes here. Every call uses the
// platform's C calling convention. Texts passed in are zero-terminated UTF-8
// (the save-error file name UTF-16), owned by the caller for the call; texts
// handed back go into buffers the caller owns, of the capacity passed with
// them, cut and zero-terminated by the callee. Nothing is allocated on one
// side and freed on the other. TConnectionProperties passes by pointer and
// each side copies it: all our libraries are built by one compiler against
// one C++ run-time. Free of Qt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "rdr/QnCommonClientConnection.h"
#include "session/QnOnErrorAction.h"
#include "ui/Messages.h"

struct TConnectionProperties;

constexpr int32_t ENTRIES_VERSION = 106;

// Capacities of the buffers of var texts.
constexpr size_t PluginFileNameCapacity = 1024;  // UTF-16 units, the terminator included
constexpr size_t PluginProxyTextCapacity = 256;  // bytes, the terminator included

// A set of TOnErrorAction: bit n is value n.
using TOnErrorActions = uint8_t;
constexpr TOnErrorActions ErrorActionBit(TOnErrorAction Action) { return TOnErrorActions(1u << Action); }

// Puts Value into a buffer of Capacity units that the other side owns, cut
// and zero-terminated; nothing with a null buffer or no capacity.
template <typename TChar>
void CopyToPluginBuffer(std::basic_string_view<TChar> Value, TChar* Buffer, size_t Capacity) {
    if (!Buffer || Capacity == 0) return;
    const size_t n = Value.size() < Capacity - 1 ? Value.size() : Capacity - 1;
    Value.copy(Buffer, n);
    Buffer[n] = 0;
}

// A method pointer of the table: the code first, then the object it is bound
// to, which the code gets as its first argument.
template <typename R, typename... Args>
struct TPluginMethod {
    using TCode = R (*)(void* Context, Args...);
    TCode Code = nullptr;
    void* Context = nullptr;
    bool Assigned() const { return Code != nullptr; }
    R operator()(Args... A) const { return Code(Context, A...); }
};

// Entries of the module; the first argument is always the container's handle.
using TPluginProc = void (*)(HWND ContainerHandle);
using TPluginSetBounds = void (*)(HWND ContainerHandle, const TRect* Rect);
using TPluginOnCloseQuery = bool (*)(HWND ContainerHandle, bool* CanClose);
using TPluginIsShortCut = bool (*)(HWND ContainerHandle, TWMKey* Message);
using TPluginChangeParentWindow = void (*)(HWND ContainerHandle, HWND NewParentHandle);
using TPluginChangeMainWindow = void (*)(HWND ContainerHandle, HWND NewMainWindowHandle);
using TPluginConnectProc = void (*)(HWND ContainerHandle, const TConnectionProperties* Properties);

// Callbacks of the launcher.
using TOnPluginActivateCallback = void (*)(HWND ParentHandle, bool Activate);
using TOnPluginHint = void (*)(HWND ParentHandle, const char* Hint);
using TPluginObjectProc = TPluginMethod<void>;
using TPluginConnectionProc = TPluginMethod<void, TqnConnectEvent>;
using TPluginBoolProc = TPluginMethod<void, bool>;
using TPluginShowModalProc = TPluginMethod<int32_t>;
using TPluginTextProc = TPluginMethod<void, const char*>;
using TPluginErrorProc = TPluginMethod<bool, int32_t /*ErrorCode*/, const char* /*ErrorMsg*/>;
using TPluginLoginDlgProc = TPluginMethod<bool, TConnectionProperties*>;
// Caption, Text1, Text2, FileName (UTF-16, in and out) with its capacity in
// units, FileNameReadOnly, ShowSizes, SourceSize, DestSize, Actions.
using TPluginSaveErrorDlg = TPluginMethod<TOnErrorAction, const char*, const char*, const char*, char16_t*, size_t,
                                          bool, bool, int64_t, int64_t, TOnErrorActions>;
// Host, Realm, UserName and Password (in and out) each with its capacity in
// bytes, Remember, Cancel.
using TPluginProxyLoginDlg =
    TPluginMethod<void, const char*, const char*, char*, size_t, char*, size_t, bool*, bool*>;
using TPluginSwitchModule = TPluginMethod<void, int32_t>;

struct TPluginEntriesTable {
    int32_t EntriesVersion = 0;               // launcher
    const char* ApplicationTitle = nullptr;   // launcher; null is empty
    uint16_t PluginControlsAtom = 0;          // module
    TPluginProc PluginApplicationIdle = nullptr;
    TPluginSetBounds PluginSetBounds = nullptr;
    TPluginOnCloseQuery PluginOnCloseQuery = nullptr;
    TPluginIsShortCut PluginIsShortCut = nullptr;
    TPluginChangeParentWindow PluginChangeParentWindow = nullptr;
    TPluginChangeMainWindow PluginChangeMainWindow = nullptr;
    TPluginProc PluginDeactivateWnd = nullptr;
    TPluginProc PluginActivateWnd = nullptr;
    TPluginConnectProc PluginConnected = nullptr;
    TPluginProc PluginConnectNow = nullptr;
    TOnPluginActivateCallback OnPluginActivate = nullptr;  // launcher from here on
    TOnPluginHint OnPluginHint = nullptr;
    TPluginObjectProc OnPluginRunningStart;
    TPluginObjectProc OnPluginRunningEnd;
    TPluginConnectionProc OnPluginConnection;
    TPluginObjectProc OnPluginDisconnected;
    TPluginBoolProc OnPluginCanConnect;
    TPluginShowModalProc OnPluginShowConnectionProgress;
    TPluginTextProc OnPluginShowConnectionMsg;
    TPluginBoolProc OnPluginCloseConnectionProgress;
    TPluginErrorProc OnPluginConnectionError;
    TPluginLoginDlgProc OnPluginSuccessfullyConnected;
    TPluginLoginDlgProc OnPluginGetLastConnectionProperties;
    TPluginBoolProc OnPluginEncryptedConnectionState;
    TPluginSaveErrorDlg OnPluginSaveError;
    TPluginProxyLoginDlg OnPluginProxyLoginDlg;
    TPluginSwitchModule OnPluginSwitchModule;
};

static_assert(sizeof(bool) == 1 && sizeof(TqnConnectEvent) == 1 && sizeof(TOnErrorAction) == 1);
static_assert(sizeof(void*) == 8, "the layout below is that of a 64-bit build");
static_assert(sizeof(TRect) == 16 && sizeof(TPluginObjectProc) == 16);
static_assert(offsetof(TPluginEntriesTable, EntriesVersion) == 0);
static_assert(offsetof(TPluginEntriesTable, ApplicationTitle) == 8);
static_assert(offsetof(TPluginEntriesTable, PluginControlsAtom) == 16);
static_assert(offsetof(TPluginEntriesTable, PluginApplicationIdle) == 24);
static_assert(offsetof(TPluginEntriesTable, PluginSetBounds) == 32);
static_assert(offsetof(TPluginEntriesTable, PluginOnCloseQuery) == 40);
static_assert(offsetof(TPluginEntriesTable, PluginIsShortCut) == 48);
static_assert(offsetof(TPluginEntriesTable, PluginChangeParentWindow) == 56);
static_assert(offsetof(TPluginEntriesTable, PluginChangeMainWindow) == 64);
static_assert(offsetof(TPluginEntriesTable, PluginDeactivateWnd) == 72);
static_assert(offsetof(TPluginEntriesTable, PluginActivateWnd) == 80);
static_assert(offsetof(TPluginEntriesTable, PluginConnected) == 88);
static_assert(offsetof(TPluginEntriesTable, PluginConnectNow) == 96);
static_assert(offsetof(TPluginEntriesTable, OnPluginActivate) == 104);
static_assert(offsetof(TPluginEntriesTable, OnPluginHint) == 112);
static_assert(offsetof(TPluginEntriesTable, OnPluginRunningStart) == 120);
static_assert(offsetof(TPluginEntriesTable, OnPluginRunningEnd) == 136);
static_assert(offsetof(TPluginEntriesTable, OnPluginConnection) == 152);
static_assert(offsetof(TPluginEntriesTable, OnPluginDisconnected) == 168);
static_assert(offsetof(TPluginEntriesTable, OnPluginCanConnect) == 184);
static_assert(offsetof(TPluginEntriesTable, OnPluginShowConnectionProgress) == 200);
static_assert(offsetof(TPluginEntriesTable, OnPluginShowConnectionMsg) == 216);
static_assert(offsetof(TPluginEntriesTable, OnPluginCloseConnectionProgress) == 232);
static_assert(offsetof(TPluginEntriesTable, OnPluginConnectionError) == 248);
static_assert(offsetof(TPluginEntriesTable, OnPluginSuccessfullyConnected) == 264);
static_assert(offsetof(TPluginEntriesTable, OnPluginGetLastConnectionProperties) == 280);
static_assert(offsetof(TPluginEntriesTable, OnPluginEncryptedConnectionState) == 296);
static_assert(offsetof(TPluginEntriesTable, OnPluginSaveError) == 312);
static_assert(offsetof(TPluginEntriesTable, OnPluginProxyLoginDlg) == 328);
static_assert(offsetof(TPluginEntriesTable, OnPluginSwitchModule) == 344);
static_assert(sizeof(TPluginEntriesTable) == 360);
static_assert(offsetof(TPluginObjectProc, Code) == 0 && offsetof(TPluginObjectProc, Context) == 8);

// The two exports of a module library, looked up by these names.
using TPluginInitializeExport = bool (*)(int32_t UserData, HWND MainFormHandle, HWND ContainerHandle,
                                         const TRect* Rect, TPluginEntriesTable* Entries);
using TPluginFinalizeExport = void (*)(HWND ContainerHandle);
constexpr const char* PluginInitializeName = "PluginInitialize";
constexpr const char* PluginFinalizeName = "PluginFinalize";

extern "C" {
bool PluginInitialize(int32_t UserData, HWND MainFormHandle, HWND ContainerHandle, const TRect* Rect,
                      TPluginEntriesTable* Entries);
void PluginFinalize(HWND ContainerHandle);
}
