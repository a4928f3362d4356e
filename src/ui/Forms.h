// The application, forms, frames and the screen.
//
// One application object exists per process over Qt's; each library (the
// launcher, every module) has its own facade of it, TApplication, with its
// own title, owner window for modal windows and event handlers. Every
// control belongs to the facade of the library that made it, and an
// exception escaping one of its event handlers goes to that facade.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>

#include "ui/Controls.h"
#include "ui/ScrollBars.h"

class TForm;
class TBasicAction;
class TUIClock;

using TModalResult = int32_t;
constexpr TModalResult mrNone = 0;
constexpr TModalResult mrOk = 1;
constexpr TModalResult mrCancel = 2;
constexpr TModalResult mrAbort = 3;
constexpr TModalResult mrRetry = 4;
constexpr TModalResult mrIgnore = 5;
constexpr TModalResult mrYes = 6;
constexpr TModalResult mrNo = 7;

constexpr uint32_t ssShift = 1, ssAlt = 2, ssCtrl = 4, ssLeft = 8, ssRight = 16, ssMiddle = 32, ssDouble = 64;
constexpr uint16_t VK_LBUTTON = 0x01, VK_RBUTTON = 0x02, VK_CANCEL = 0x03, VK_MBUTTON = 0x04, VK_BACK = 0x08,
                   VK_TAB = 0x09, VK_RETURN = 0x0D, VK_SHIFT = 0x10, VK_CONTROL = 0x11, VK_MENU = 0x12,
                   VK_ESCAPE = 0x1B, VK_SPACE = 0x20, VK_PRIOR = 0x21, VK_NEXT = 0x22, VK_END = 0x23,
                   VK_HOME = 0x24, VK_LEFT = 0x25, VK_UP = 0x26, VK_RIGHT = 0x27, VK_DOWN = 0x28,
                   VK_EXECUTE = 0x2B, VK_INSERT = 0x2D, VK_DELETE = 0x2E, VK_F1 = 0x70;
// The numeric pad's operators.
constexpr uint16_t VK_MULTIPLY = 0x6A, VK_ADD = 0x6B, VK_SUBTRACT = 0x6D;

class TApplication : public TComponent {
public:
    // A facade of the process's application. The first one made starts the
    // application (Qt's, the dispatcher, the clock) when Initialize is called.
    explicit TApplication(TComponent* AOwner = nullptr);
    ~TApplication() override;

    // Makes the process's application once: Qt's high-DPI scaling off, the
    // layer's dispatcher set as the platform's. Later calls do nothing.
    void Initialize();
    // Ends the process's application: what the facades own is freed and the
    // dispatcher stops delivering.
    static void Shutdown();
    static bool Initialized();

    std::string Title;
    TForm* GetMainForm() const { return FMainForm; }
    void SetMainForm(TForm* Value) { FMainForm = Value; }
    // The window that owns this facade's modal windows (a foreign one allowed).
    HWND OwnerWindow = nullptr;

    // Runs everything waiting, then returns.
    void ProcessMessages();
    // The same, while user input waits: painting, timers and posted calls
    // run, mouse and keys stay queued for a later step.
    void ProcessMessagesWithoutInput();
    // One step: one queued message or call, the due timers, or, with nothing
    // waiting, the idle handling and a wait for the next event.
    void HandleMessage();
    // Steps the process's loop until this facade's Terminate.
    void Run();
    void Terminate();
    bool GetTerminated() const;
    // Anything waiting: a queued message or call, a send from another thread,
    // a due timer.
    static bool MessageWaiting();

    void Minimize();
    void Restore();
    bool IsMinimized() const { return FMinimized; }

    // Every queued message, before its window; Handled swallows it.
    std::function<void(TMsg& Msg, bool& Handled)> OnMessage;
    // When the queue is empty and the loop is about to wait. Done false asks
    // for another call before waiting.
    std::function<void(TComponent* Sender, bool& Done)> OnIdle;
    std::function<void(TWMKey& Msg, bool& Handled)> OnShortCut;
    std::function<void(TBasicAction* Action, bool& Handled)> OnActionExecute;
    std::function<void(TComponent* Sender, const std::exception_ptr& E)> OnException;
    TNotifyEvent OnMinimize;
    TNotifyEvent OnRestore;

    // OnShortCut, then the shortcuts of the active top-level form of this
    // facade; answers whether one took the key.
    bool IsShortCut(TWMKey& Msg);
    // The long hint of the control the mouse rests on. A change runs a
    // THintAction carrying it through OnActionExecute.
    const std::string& GetHint() const { return FHint; }
    void SetHint(const std::string& Value);
    // How long the mouse rests before the hint changes and the tool tip
    // shows (milliseconds of the UI clock).
    uint32_t HintPause = 500;
    // Whether tool tips show at all.
    bool ShowHint = true;
    // Shows at once, at the screen point, the hint of the control there (its
    // short hint; CR LF breaks lines), as a rest of the mouse would. It goes
    // on CancelHint and when the mouse leaves the control.
    void ActivateHint(TPoint CursorPos);
    // Puts away the tool tip shown and the wait for one (the layer does it
    // when the control under the mouse is clicked, hidden or destroyed).
    void CancelHint();
    bool ExecuteAction(TBasicAction* Action);
    // The exception in flight goes to OnException or, without one, to the
    // exception report.
    void HandleException(TComponent* Sender);
    void ShowException(const std::exception_ptr& E, const std::string& CaughtAt = {});

    // Message boxes through the process's message-box service; the caption
    // defaults to Title.
    int32_t MessageBox(const std::string& Text, const std::string& Caption = {}, uint32_t Flags = 0);

    TApplication* GetApplication() const override { return const_cast<TApplication*>(this); }
    // The atom whose property marks the windows of this facade's controls.
    uint16_t GetControlsAtom() const { return FControlsAtom; }
    // The first facade made: the one of controls that belong to no other.
    static TApplication* MainFacade();
    // The facade whose code runs now (the owner of the handler being called).
    static TApplication* Current();

private:
    friend class TForm;
    void Idle();
    TForm* FMainForm = nullptr;
    bool FMinimized = false;
    bool FInReport = false;
    bool FTerminated = false;
    std::string FHint;
    uint16_t FControlsAtom = 0;
};

// The facade of the library that includes this header: each shared library
// and program gets its own, and a library's goes when it is unloaded.
__attribute__((visibility("hidden"))) inline TApplication* Application() {
    static TApplication facade(nullptr);
    return &facade;
}

class TScreen {
public:
    // The primary screen's logical DPI; settable (96 in tests).
    int32_t PixelsPerInch = 96;
    int32_t GetWidth() const;
    int32_t GetHeight() const;
    // A size in place of the primary screen's (tests); 0 x 0 goes back to it.
    void SetSize(int32_t AWidth, int32_t AHeight) {
        FWidth = AWidth;
        FHeight = AHeight;
    }
    TForm* ActiveForm() const;
    // The control that has the keyboard focus.
    TWinControl* ActiveControl() const;
    // A cursor for every window of the process; crDefault leaves each
    // control its own.
    TCursor GetCursor() const { return FCursor; }
    void SetCursor(TCursor Value);
    int32_t GetFormCount() const;
    TForm* GetForm(int32_t Index) const;

private:
    TCursor FCursor = crDefault;
    int32_t FWidth = 0, FHeight = 0;
};
TScreen* Screen();

enum TBorderIcon : uint8_t { biSystemMenu = 1, biMinimize = 2, biMaximize = 4, biHelp = 8 };
using TBorderIcons = uint8_t;
enum TPosition { poDesigned, poDefault, poDesktopCenter, poMainFormCenter, poScreenCenter, poOwnerFormCenter };
enum TCloseAction { caNone, caHide, caFree, caMinimize };

// A window of its own, or one that sits inside a foreign window given as its
// ParentWindow while keeping its own active control.
class TForm : public TWinControl {
public:
    explicit TForm(TComponent* AOwner);
    ~TForm() override;

    TFormBorderStyle GetBorderStyle() const { return FBorderStyle; }
    void SetBorderStyle(TFormBorderStyle Value);
    TBorderIcons BorderIcons = biSystemMenu | biMinimize | biMaximize;
    TPosition Position = poDesigned;
    bool KeyPreview = false;
    // A window of its own, with its own task-bar button: the facade's owner
    // window does not own it (the desktop is its parent).
    bool AppWindow = false;
    // The window that owns this top-level form's window, or null.
    HWND GetOwnerWindow() const { return FOwnerWnd; }
    TWinControl* GetActiveControl() const { return FActiveControl; }
    void SetActiveControl(TWinControl* Value);

    void SetCaption(const std::string& Value) override;
    void SetVisible(bool Value) override;

    void Show();
    void Hide() { SetVisible(false); }
    // A top-level form's window: restored when it is minimised, then raised
    // and activated.
    void BringToFront();
    bool IsWindowMinimized() const;
    // Asks OnCloseQuery, then OnClose decides: hide (default), free, minimise
    // or nothing. Closing the main form ends the application.
    void Close();
    bool CloseQuery();
    // Shows the form modally and steps the loop until ModalResult is set;
    // the facade's other windows take no input meanwhile.
    TModalResult ShowModal();
    TModalResult ModalResult = mrNone;
    bool Modal() const { return FModalLevel > 0; }
    // Frees the form from a posted CM_RELEASE, after the running handler.
    void Release();

    TNotifyEvent OnCreate;
    TNotifyEvent OnDestroy;
    TNotifyEvent OnShow;
    TNotifyEvent OnHide;
    std::function<void(TComponent* Sender, bool& CanClose)> OnCloseQuery;
    std::function<void(TComponent* Sender, TCloseAction& Action)> OnClose;
    std::function<void(TWMKey& Msg, bool& Handled)> OnShortCut;

    // Runs OnCreate; call once the form's controls are in place.
    void AfterConstruction();
    // The centre the Position asks for.
    TPoint PositionCentre() const;

    void Dispatch(TMessage& Message) override;
    // OnShortCut, then the shortcuts of the form's action lists.
    virtual bool IsShortCut(TWMKey& Message);
    // Whether the focus is in this form.
    bool GetActive() const { return FActive; }
    // The layer tells the form which of its controls got the focus.
    void SetFocusedControl(TWinControl* Control);
    // The window of the form's MDI client area. The layer has no MDI forms:
    // a form's client area is its own window, so this is no window.
    HWND GetClientHandle() const { return nullptr; }

protected:
    bool IsTopLevelWindow() const override;
    void CreateWnd() override;
    void VisibleChanged() override;
    void Resize() override;
    void ApplyPosition();

private:
    TFormBorderStyle FBorderStyle = bsSizeable;
    TWinControl* FActiveControl = nullptr;
    HWND FOwnerWnd = nullptr;
    int32_t FModalLevel = 0;
    bool FActive = false;
};

// A reusable group of controls; made at run time with an empty name. Its
// content scrolls (AutoScroll on).
class TFrame : public TScrollingWinControl {
public:
    explicit TFrame(TComponent* AOwner);
    // Frees the frame from a posted CM_RELEASE, after the running handler.
    void Release();
    void Dispatch(TMessage& Message) override;
};

// The control's form (up its parent chain), or null.
TForm* GetParentForm(const TControl* Control);
