// Window handles, messages, rectangles and key messages; free of Qt, so that
// the plug-in boundary's header can use them. A handle is opaque and
// pointer-sized, is never handed out twice in a run, and resolves to its
// window through one registry for the whole process, so a handle can cross
// a library boundary. A message to a handle whose window is gone is dropped
// and answers 0.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct HWND__;
using HWND = HWND__*;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

struct TMessage {
    uint32_t Msg = 0;
    WPARAM WParam = 0;
    LPARAM LParam = 0;
    LRESULT Result = 0;
};

// A queued message as the application's OnMessage sees it.
struct TMsg {
    HWND Wnd = nullptr;
    uint32_t Message = 0;
    WPARAM WParam = 0;
    LPARAM LParam = 0;
};

constexpr uint32_t WM_NULL = 0x0000;
constexpr uint32_t WM_SETFOCUS = 0x0007;
constexpr uint32_t WM_KILLFOCUS = 0x0008;
constexpr uint32_t WM_SETREDRAW = 0x000B;
constexpr uint32_t WM_GETTEXT = 0x000D;
constexpr uint32_t WM_GETTEXTLENGTH = 0x000E;
constexpr uint32_t WM_CLOSE = 0x0010;
constexpr uint32_t WM_SYSCOLORCHANGE = 0x0015;
constexpr uint32_t WM_NEXTDLGCTL = 0x0028;
constexpr uint32_t WM_DRAWITEM = 0x002B;
constexpr uint32_t WM_MEASUREITEM = 0x002C;
constexpr uint32_t WM_GETDLGCODE = 0x0087;
constexpr uint32_t WM_KEYFIRST = 0x0100;
constexpr uint32_t WM_KEYDOWN = 0x0100;
constexpr uint32_t WM_KEYUP = 0x0101;
constexpr uint32_t WM_CHAR = 0x0102;
constexpr uint32_t WM_SYSKEYDOWN = 0x0104;
constexpr uint32_t WM_SYSKEYUP = 0x0105;
constexpr uint32_t WM_SYSCHAR = 0x0106;
constexpr uint32_t WM_KEYLAST = 0x0109;
constexpr uint32_t WM_TIMER = 0x0113;
constexpr uint32_t WM_CUT = 0x0300;
constexpr uint32_t WM_COPY = 0x0301;
constexpr uint32_t WM_USER = 0x0400;

struct TRect {
    int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
    int32_t Width() const { return Right - Left; }
    int32_t Height() const { return Bottom - Top; }
    bool operator==(const TRect&) const = default;
};

// Key messages as OnShortCut and KeyDown see them.
struct TWMKey {
    uint32_t Msg = WM_KEYDOWN;
    uint16_t CharCode = 0;
    uint32_t KeyData = 0;  // modifiers: ssShift, ssAlt, ssCtrl
    LRESULT Result = 0;
};

// What WM_GETDLGCODE answers: the keys a control keeps from the form's
// dialog handling.
constexpr uint32_t DLGC_WANTARROWS = 0x0001;
constexpr uint32_t DLGC_WANTTAB = 0x0002;
constexpr uint32_t DLGC_WANTALLKEYS = 0x0004;
constexpr uint32_t DLGC_WANTCHARS = 0x0080;

// The layer's own notifications between controls.
constexpr uint32_t CM_BASE = 0xB000;
constexpr uint32_t CM_ACTIVATE = CM_BASE + 0;
constexpr uint32_t CM_DEACTIVATE = CM_BASE + 1;
constexpr uint32_t CM_DIALOGKEY = CM_BASE + 5;  // WParam key, LParam shift state; answer 1 to take it
constexpr uint32_t CM_FOCUSCHANGED = CM_BASE + 7;  // LParam: the control that got the focus
constexpr uint32_t CM_MOUSEENTER = CM_BASE + 19;  // LParam: the entering control
constexpr uint32_t CM_MOUSELEAVE = CM_BASE + 20;  // LParam: the entering control, or 0
constexpr uint32_t CM_APPSYSCOMMAND = CM_BASE + 23;
constexpr uint32_t CM_RELEASE = CM_BASE + 33;
// WParam key, LParam shift state: sent to the focused control and each of its
// parents before a key press is handled; answer 1 to take the key.
constexpr uint32_t CM_CHILDKEY = CM_BASE + 46;
// Notifications a parent reflects back to the child they concern.
constexpr uint32_t CN_BASE = 0xBC00;
constexpr uint32_t CN_DRAWITEM = CN_BASE + WM_DRAWITEM;
constexpr uint32_t CN_MEASUREITEM = CN_BASE + WM_MEASUREITEM;
constexpr uint32_t CN_KEYDOWN = CN_BASE + WM_KEYDOWN;
constexpr uint32_t CN_KEYUP = CN_BASE + WM_KEYUP;
constexpr uint32_t CN_CHAR = CN_BASE + WM_CHAR;
constexpr uint32_t CN_SYSKEYDOWN = CN_BASE + WM_SYSKEYDOWN;
constexpr uint32_t CN_SYSKEYUP = CN_BASE + WM_SYSKEYUP;
constexpr uint32_t CN_SYSCHAR = CN_BASE + WM_SYSCHAR;

// Queues a message for the window and returns at once; callable from any
// thread. Answers false when no window has the handle now.
bool PostMessage(HWND Wnd, uint32_t Msg, WPARAM WParam, LPARAM LParam);
// Delivers a message and answers its Result. On the user-interface thread the
// window handles it at once; from another thread the call waits until the
// user-interface thread has answered. 0 when the window is gone.
LRESULT SendMessage(HWND Wnd, uint32_t Msg, WPARAM WParam, LPARAM LParam);
// Whether the running handler was called by SendMessage from another thread.
bool InSendMessage();
bool IsWindow(HWND Wnd);

// The process's table of named atoms, names matched without regard to case.
// Add answers the atom of a known name (counting the use) or a new one, 0 for
// an empty name; Find answers 0 for an unknown name; Delete drops one use.
uint16_t GlobalAddAtom(const std::string& Name);
uint16_t GlobalFindAtom(const std::string& Name);
void GlobalDeleteAtom(uint16_t Atom);

// Named values on a window, the name an atom; they go with the window.
// SetProp answers false when no window has the handle; GetProp 0 when unset.
bool SetProp(HWND Wnd, uint16_t Atom, intptr_t Data);
intptr_t GetProp(HWND Wnd, uint16_t Atom);

// The name of the atom under which the layer marks the windows of a library's
// facade: "ControlOfs" with the load address of the library that holds
// AddressInLibrary and the calling thread, each as at least eight upper-case
// hexadecimal digits.
std::string ControlsAtomName(const void* AddressInLibrary);

// A message-only window that hands its messages to Method.
HWND AllocateHWnd(std::function<void(TMessage&)> Method);
void DeallocateHWnd(HWND Wnd);
