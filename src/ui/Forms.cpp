/*
 * Builds one QApplication for the process, steps the message loop over it and runs the life of the
 * forms. A loop step draws on three sources: the layer's own queue, the timers of the UI clock and
 * Qt's events; Run and ShowModal both advance by calling HandleMessage and check their end
 * condition between steps. GFacades and GForms list the live objects: constructors add to them and
 * destructors take out, so ShowModal can tell whether a form it remembers still exists. Initialize
 * has to come before a form gets its window, because a QWidget needs a QApplication.
 */
#include "ui/Forms.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QtGlobal>

#include <cxxabi.h>
#include <execinfo.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/Exceptions.h"
#include "ui/ActnList.h"
#include "ui/Dialogs.h"
#include "ui/UIClock.h"
#include "ui/UIInternal.h"

namespace {

// Set once by Initialize and kept after Shutdown; while it is null the screen queries answer 0 or
// null instead of asking Qt.
QApplication* GQtApp = nullptr;
std::vector<TApplication*> GFacades;  // in the order they were made
// In creation order and not owning.
std::vector<TForm*> GForms;

// The demangler returns a malloc'd buffer, hence std::free as the deleter. "St13runtime_error"
// becomes "std::runtime_error"; a name it cannot read gives a non-zero status and comes back as it
// was.
std::string Demangle(const char* Name) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(Name, nullptr, nullptr, &status), std::free);
    return status == 0 && out ? out.get() : Name;
}

// Where the layer caught the exception: the throw site's stack is gone.
std::string CaughtAtStack() {
    // The innermost frames come first, so a stack deeper than 48 loses its outermost callers.
    void* frames[48];
    const int count = backtrace(frames, 48);
    std::unique_ptr<char*, void (*)(void*)> names(backtrace_symbols(frames, count), std::free);
    std::string out;
    // Starts at 1 to leave out this function's own frame. When the symbol table could not be
    // allocated, names is null and the text stays empty.
    for (int i = 1; names && i < count; ++i) out += std::string("  ") + names.get()[i] + "\n";
    return out;
}

std::string KernelVersion() {
    utsname u{};
    if (uname(&u) != 0) return "unknown";
    return std::string(u.sysname) + " " + u.release;
}

// An exception_ptr can only be looked into by throwing it again. What does not derive from
// std::exception has no message: for a thrown int the class name is "int" and Message is empty.
void DescribeException(const std::exception_ptr& E, std::string& ClassName, std::string& Message) {
    try {
        std::rethrow_exception(E);
    } catch (const std::exception& e) {
        ClassName = Demangle(typeid(e).name());
        Message = e.what();
    } catch (...) {
        const std::type_info* type = abi::__cxa_current_exception_type();
        ClassName = type ? Demangle(type->name()) : "unknown";
        Message = {};
    }
}

}  // namespace

// ---- TApplication -----------------------------------------------------------

TApplication::TApplication(TComponent* AOwner)
    : TComponent(AOwner), FControlsAtom(GlobalAddAtom(ControlsAtomName(this))) {
    GFacades.push_back(this);
}

// The facade's entry in GFacades goes with it, so if it was the main facade, the next oldest one
// takes that place.
TApplication::~TApplication() {
    Destroying();
    GlobalDeleteAtom(FControlsAtom);
    qnui::TInput::FacadeGone(this);
    GFacades.erase(std::remove(GFacades.begin(), GFacades.end(), this), GFacades.end());
}

TApplication* TApplication::MainFacade() { return GFacades.empty() ? nullptr : GFacades.front(); }

TApplication* TApplication::Current() {
    TApplication* current = qnui::CurrentFacade();
    return current ? current : MainFacade();
}

// Both parts are needed: after Shutdown the QApplication is still there but the loop is stopped.
// This then answers false, and another Initialize restarts the loop without making a second
// QApplication.
bool TApplication::Initialized() { return GQtApp != nullptr && qnui::LoopRunning(); }

void TApplication::Initialize() {
    if (Initialized()) return;
    if (!GQtApp) {
        // One layer pixel is one device pixel: the layer scales by its own
        // pixels-per-inch rule and nothing else.
        qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
        qputenv("QT_SCALE_FACTOR", "1");
        qunsetenv("QT_SCREEN_SCALE_FACTORS");
        // Qt accepts this policy only before the application object exists, and the environment
        // settings above must be in place by then as well.
        QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::Round);
        // QApplication keeps a reference to argc and uses argv for as long as it lives, so they
        // are static and not locals of this call.
        static int argc = 1;
        static char name[] = "quillonade";
        static char* argv[] = {name, nullptr};
        GQtApp = new QApplication(argc, argv);
        // Hiding the last window must not make Qt quit; the end of the loop is decided by
        // Terminate.
        GQtApp->setQuitOnLastWindowClosed(false);
        qnui::TInput::Start();
        // Rounds to the nearest whole DPI, so 95.8 gives 96. Without a primary screen the default
        // of PixelsPerInch stays.
        if (QScreen* screen = QGuiApplication::primaryScreen())
            Screen()->PixelsPerInch = static_cast<int32_t>(std::lround(screen->logicalDotsPerInch()));
    }
    qnui::StartLoop();
    // Timers made before the start are armed now.
    UIClock().FireDue();
}

// Each facade's components are deleted from the last to the first, and the count is read again
// every time because one deletion may take others with it.
void TApplication::Shutdown() {
    // What the facades own goes while Qt is still there for its windows.
    for (TApplication* facade : std::vector<TApplication*>(GFacades))
        while (facade->GetComponentCount() > 0) delete facade->GetComponent(facade->GetComponentCount() - 1);
    qnui::StopLoop();
    // Qt's application stays: windows that outlive the loop still need it.
}

// After each message or batch of timers the round starts again at the queue, so Qt's events get
// their turn only when neither has work. It returns once nothing waits after a Qt pass; a handler
// that posts a new message every time it runs keeps it from returning.
void TApplication::ProcessMessages() {
    qnui::TLayerStep step;
    for (;;) {
        if (qnui::RunOneQueued(this)) continue;
        if (UIClock().FireDue() > 0) continue;
        qnui::ProcessQtEvents(false);
        if (!MessageWaiting()) break;
    }
}

void TApplication::ProcessMessagesWithoutInput() {
    qnui::TLayerStep step;
    // The limit makes this return even when handlers keep posting. If all 1000 rounds find a
    // message or a timer, it returns without a Qt pass.
    for (int32_t i = 0; i < 1000; ++i) {
        if (qnui::RunOneQueued(this)) continue;
        if (UIClock().FireDue() > 0) continue;
        qnui::ProcessQtEventsWithoutInput();
        break;
    }
}

// Qt's events are taken first, without waiting, and then at most one queued message runs. That
// lets Run and ShowModal see a changed flag before the next message.
void TApplication::HandleMessage() {
    qnui::TLayerStep step;
    qnui::ProcessQtEvents(false);
    if (qnui::RunOneQueued(this)) return;
    if (UIClock().FireDue() > 0) return;
    Idle();
}

void TApplication::Idle() {
    bool done = true;
    if (OnIdle) qnui::Guarded(this, [&] { OnIdle(this, done); });
    // Waits only if there is still nothing to do after OnIdle: the handler may have posted a
    // message, made a timer due or called Terminate, and waiting then would hold that up.
    if (done && !MessageWaiting() && !FTerminated) qnui::ProcessQtEvents(true);
}

void TApplication::Run() {
    while (!FTerminated) HandleMessage();
}

// The loop may be blocked in its idle wait, so it is woken to see the flag. Nothing clears the
// flag again: a later Run returns at once.
void TApplication::Terminate() {
    FTerminated = true;
    qnui::WakeLoop();
}

bool TApplication::GetTerminated() const { return FTerminated; }

bool TApplication::MessageWaiting() { return qnui::AnyQueued() || UIClock().AnyDue(); }

void TApplication::Minimize() {
    if (FMinimized) return;
    // Set before the window and the handler are touched, so a nested call from OnMinimize returns
    // at once.
    FMinimized = true;
    if (FMainForm && FMainForm->Widget()) FMainForm->Widget()->showMinimized();
    if (OnMinimize) qnui::Guarded(this, [&] { OnMinimize(this); });
}

void TApplication::Restore() {
    if (!FMinimized) return;
    FMinimized = false;
    // A main form that is hidden in the layer stays hidden; only the state changes and OnRestore
    // runs.
    if (FMainForm && FMainForm->Widget() && FMainForm->GetVisible()) FMainForm->Widget()->showNormal();
    if (OnRestore) qnui::Guarded(this, [&] { OnRestore(this); });
}

bool TApplication::IsShortCut(TWMKey& Msg) {
    bool handled = false;
    if (OnShortCut) OnShortCut(Msg, handled);
    if (handled) return true;
    // The top-level form of this facade that holds the control with the key
    // (or the focus), up through the windows the forms sit in.
    TForm* top = nullptr;
    // GetParentForm gives the top of a parent chain, and FindControl then hops from that form's
    // foreign parent window to the control behind it. The last match wins: if form B of this
    // facade sits in form A of another, top stays B; if A belongs to this facade too, top becomes
    // A.
    for (TControl* c = qnui::TInput::KeyTarget(); c;) {
        TForm* form = GetParentForm(c);
        if (!form) break;
        if (form->GetApplication() == this) top = form;
        c = form->GetParentWindow() ? FindControl(form->GetParentWindow()) : nullptr;
    }
    if (!top) {
        TForm* active = Screen()->ActiveForm();
        if (active && active->GetApplication() == this) top = active;
    }
    // A disabled form takes no shortcuts, which covers the forms ShowModal has disabled.
    return top && top->GetEnabled() && top->IsShortCut(Msg);
}

void TApplication::CancelHint() { qnui::TInput::CancelHint(); }

void TApplication::SetHint(const std::string& Value) {
    if (Value == FHint) return;
    // Stored before the action runs, so a handler that calls GetHint reads the new text. The
    // action lives on the stack: a handler must not keep a pointer to it.
    FHint = Value;
    qnui::TCurrentFacade current(this);
    THintAction action(nullptr);
    action.SetHint(Value);
    qnui::Guarded(this, [&] { action.Execute(); });
}

bool TApplication::ExecuteAction(TBasicAction* Action) {
    bool handled = false;
    if (OnActionExecute) OnActionExecute(Action, handled);
    return handled;
}

// Call it from inside a catch block; elsewhere there is no current exception and it does nothing.
void TApplication::HandleException(TComponent* Sender) {
    const std::exception_ptr e = std::current_exception();
    if (!e) return;
    try {
        std::rethrow_exception(e);
    } catch (const EAbort&) {
        return;  // the silent exception
    } catch (...) {
    }
    const std::string stack = CaughtAtStack();
    // If the handler throws, its own exception is reported in place of the first one. A null
    // Sender is replaced by the facade.
    if (OnException) {
        try {
            OnException(Sender ? Sender : this, e);
            return;
        } catch (...) {
            ShowException(std::current_exception(), CaughtAtStack());
            return;
        }
    }
    ShowException(e, stack);
}

void TApplication::ShowException(const std::exception_ptr& E, const std::string& CaughtAt) {
    std::string className, message;
    DescribeException(E, className, message);
    TBoxRequest box;
    box.Caption = Title;
    box.Flags = MB_OK | MB_ICONERROR;
    if (FInReport) {
        // The report is open already: a plain box, never a second report.
        box.Text = message;
        MessageBoxService().Show(box);
        return;
    }
    FInReport = true;
    box.Kind = bkExceptionReport;
    box.Text = "Exception class: " + className + "\nMessage: " + message + "\n\nCaught at:\n" + CaughtAt +
               "\nKernel: " + KernelVersion() + "\nQt: " + qVersion() + "\n";
    // The flag must come down on a throw too, or every later exception would get only the plain
    // box.
    try {
        MessageBoxService().Show(box);
    } catch (...) {
        FInReport = false;
        throw;
    }
    FInReport = false;
}

int32_t TApplication::MessageBox(const std::string& Text, const std::string& Caption, uint32_t Flags) {
    TBoxRequest box;
    box.Caption = Caption.empty() ? Title : Caption;
    box.Text = Text;
    box.Flags = Flags;
    return MessageBoxService().Show(box);
}

// ---- TScreen ----------------------------------------------------------------

TScreen* Screen() {
    static TScreen screen;
    return &screen;
}

int32_t TScreen::GetWidth() const {
    // The set size counts only when both numbers are positive: after SetSize(800, 0) the width
    // still comes from the primary screen.
    if (FWidth > 0 && FHeight > 0) return FWidth;
    QScreen* s = GQtApp ? QGuiApplication::primaryScreen() : nullptr;
    return s ? s->geometry().width() : 0;
}

int32_t TScreen::GetHeight() const {
    if (FWidth > 0 && FHeight > 0) return FHeight;
    QScreen* s = GQtApp ? QGuiApplication::primaryScreen() : nullptr;
    return s ? s->geometry().height() : 0;
}

int32_t TScreen::GetFormCount() const { return static_cast<int32_t>(GForms.size()); }
// An index out of range throws std::out_of_range; a negative one does too, as it turns into a huge
// unsigned number.
TForm* TScreen::GetForm(int32_t Index) const { return GForms.at(Index); }

// Compares with Qt's active top-level window, so a form embedded in another window is not found
// here.
TForm* TScreen::ActiveForm() const {
    QWidget* active = GQtApp ? QApplication::activeWindow() : nullptr;
    for (TForm* f : GForms)
        if (f->Widget() && f->Widget() == active) return f;
    return nullptr;
}

TWinControl* TScreen::ActiveControl() const { return qnui::TInput::Focused(); }

// ---- TForm ------------------------------------------------------------------

TForm* GetParentForm(const TControl* Control) {
    if (!Control) return nullptr;
    // A form inside a foreign window has no parent control: it is the top.
    const TControl* top = Control;
    while (top->GetParent()) top = top->GetParent();
    // Only the topmost control counts: for a button on form A that is itself parented in form B,
    // the answer is B. A chain that ends in something other than a form gives null.
    return dynamic_cast<TForm*>(const_cast<TControl*>(top));
}

TForm::TForm(TComponent* AOwner) : TWinControl(AOwner) {
    // Forms start hidden. The base version is called directly to skip the positioning and focus
    // steps of TForm::SetVisible.
    TControl::SetVisible(false);
    GForms.push_back(this);
}

TForm::~TForm() {
    Destroying();
    // OnDestroy runs while the form is still listed and its members are intact. Only then is it
    // taken out of GForms and out of each facade that has it as main form, so no facade is left
    // with a dangling pointer.
    if (OnDestroy) qnui::Guarded(this, [&] { OnDestroy(this); });
    GForms.erase(std::remove(GForms.begin(), GForms.end(), this), GForms.end());
    for (TApplication* facade : GFacades)
        if (facade->FMainForm == this) facade->FMainForm = nullptr;
}

void TForm::AfterConstruction() {
    if (OnCreate) qnui::Guarded(this, [&] { OnCreate(this); });
}

bool TForm::IsTopLevelWindow() const { return true; }

void TForm::CreateWnd() {
    TWinControl::CreateWnd();
    QWidget* w = Widget();
    // An embedded form is a child widget, and the frame, the owner and the screen position below
    // apply to windows only.
    if (!w->isWindow()) return;
    Qt::WindowFlags flags = Qt::Window;
    switch (FBorderStyle) {
        case bsNone: flags |= Qt::FramelessWindowHint; break;
        // Assigned, not added: a dialog has a title and a close button whatever BorderIcons says.
        case bsDialog: flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint; break;
        case bsSingle: flags |= Qt::MSWindowsFixedSizeDialogHint; break;
        default: break;
    }
    if (FBorderStyle != bsDialog && FBorderStyle != bsNone) {
        // CustomizeWindowHint turns off Qt's default title-bar buttons, so only those asked for
        // appear. BorderIcons of 3 (1 + 2) gives the system menu, close and minimise, but no
        // maximise.
        flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
        if (BorderIcons & biSystemMenu) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
        if (BorderIcons & biMinimize) flags |= Qt::WindowMinimizeButtonHint;
        if (BorderIcons & biMaximize) flags |= Qt::WindowMaximizeButtonHint;
    }
    // Changing a widget's parent or window flags hides it in Qt, so its visibility is noted here
    // and brought back at the end.
    const bool visible = w->isVisible();
    // The facade's owner window (a foreign one too) owns its top-level forms.
    const TApplication* facade = GetApplication();
    TWinControl* owner = !AppWindow && facade && facade->OwnerWindow ? FindControl(facade->OwnerWindow) : nullptr;
    FOwnerWnd = nullptr;
    if (owner && owner != this && owner->Widget()) {
        // The flags contain Qt::Window (Qt::Dialog includes it), so the form stays a window of its
        // own above its owner and does not become a child inside it.
        w->setParent(owner->Widget(), flags);
        FOwnerWnd = owner->GetHandle();
    } else if (AppWindow) {
        w->setParent(nullptr, flags);
    } else {
        w->setWindowFlags(flags);
    }
    // setParent moves the widget to 0,0, so the form's own bounds are applied again.
    w->setGeometry(FLeft, FTop, FWidth, FHeight);
    if (visible) w->show();
}

void TForm::SetBorderStyle(TFormBorderStyle Value) {
    if (Value == FBorderStyle) return;
    FBorderStyle = Value;
    // The style reaches Qt only in CreateWnd, so an existing window is made anew; without one the
    // stored value waits for the first creation.
    if (HandleAllocated()) RecreateWnd();
}

void TForm::SetCaption(const std::string& Value) {
    TControl::SetCaption(Value);
    if (Widget()) Widget()->setWindowTitle(QString::fromStdString(Value));
}

void TForm::SetActiveControl(TWinControl* Value) {
    // Remembered even when it cannot take the focus yet; SetVisible gives it the focus once the
    // form is shown.
    FActiveControl = Value;
    if (Value && GetVisible() && Value->CanFocus()) Value->SetFocus();
}

void TForm::SetVisible(bool Value) {
    if (Value == GetVisible()) return;
    // Placed before it is shown, so the window does not appear at its old position and then jump.
    if (Value) ApplyPosition();
    TWinControl::SetVisible(Value);
    // A form shown takes the focus to the active control it was given.
    if (Value && FActiveControl && FActiveControl->CanFocus()) FActiveControl->SetFocus();
}

void TForm::VisibleChanged() {
    if (GetVisible()) {
        if (OnShow) qnui::Guarded(this, [&] { OnShow(this); });
    } else if (OnHide) {
        qnui::Guarded(this, [&] { OnHide(this); });
    }
}

void TForm::Resize() {
    if (OnResize) qnui::Guarded(this, [&] { OnResize(this); });
}

void TForm::Show() {
    SetVisible(true);
    if (Widget() && Widget()->isWindow()) Widget()->raise();
}

void TForm::BringToFront() {
    QWidget* w = Widget();
    if (!w || !w->isWindow()) return;
    if (w->isMinimized()) w->showNormal();
    w->raise();
    w->activateWindow();
}

bool TForm::IsWindowMinimized() const { return Widget() && Widget()->isWindow() && Widget()->isMinimized(); }

TPoint TForm::PositionCentre() const {
    const TPoint screen{Screen()->GetWidth() / 2, Screen()->GetHeight() / 2};
    // Both positions use the facade's main form: with its left edge at 100 and a width of 800, the
    // centre is at 500. For the main form itself, or without one, the centre of the screen is
    // used.
    if (Position == poMainFormCenter || Position == poOwnerFormCenter) {
        const TApplication* facade = GetApplication();
        const TForm* main = facade ? facade->GetMainForm() : nullptr;
        if (main && main != this) {
            const TRect r = main->GetBoundsRect();
            return {r.Left + r.Width() / 2, r.Top + r.Height() / 2};
        }
    }
    return screen;
}

void TForm::ApplyPosition() {
    if (Position != poDesktopCenter && Position != poScreenCenter && Position != poMainFormCenter &&
        Position != poOwnerFormCenter)
        return;
    if (GetParent() || GetParentWindow()) return;
    const TPoint centre = PositionCentre();
    // A 400 x 300 form around the centre 960,540 goes to 760,390. A form larger than the screen
    // gets a negative position, since nothing is clamped.
    SetBounds(centre.X - FWidth / 2, centre.Y - FHeight / 2, FWidth, FHeight);
}

bool TForm::CloseQuery() {
    bool canClose = true;
    if (OnCloseQuery) OnCloseQuery(this, canClose);
    return canClose;
}

void TForm::Close() {
    // A modal form only gets its result here; the loop in ShowModal then asks CloseQuery and
    // OnClose, so they are not asked twice.
    if (Modal()) {
        ModalResult = mrCancel;
        return;
    }
    if (!CloseQuery()) return;
    TCloseAction action = caHide;
    if (OnClose) OnClose(this, action);
    TApplication* facade = GetApplication();
    // For the main form any action but caNone ends the loop, and the form is neither hidden nor
    // freed here.
    if (action != caNone && facade && facade->GetMainForm() == this) {
        facade->Terminate();
        return;
    }
    switch (action) {
        case caHide: Hide(); break;
        case caMinimize: if (Widget()) Widget()->showMinimized(); break;
        // Freed through a posted message, because the handler that called Close may still be
        // running on this form.
        case caFree: Release(); break;
        default: break;
    }
}

TModalResult TForm::ShowModal() {
    if (GetVisible() || !GetEnabled() || Modal())
        throw Exception("Cannot make a visible window modal");
    TApplication* facade = GetApplication();
    // Every other window takes no input until the modal one closes.
    std::vector<TForm*> disabled;
    // Only forms that are enabled now are recorded. A nested ShowModal therefore does not turn on
    // again, when it ends, what the outer one had disabled.
    for (TForm* f : GForms)
        if (f != this && f->GetEnabled() && f->GetVisible()) {
            f->SetEnabled(false);
            disabled.push_back(f);
        }
    // A recorded form may have been destroyed during the loop, so each pointer is looked up in
    // GForms before it is used.
    const auto restore = [&] {
        for (TForm* f : disabled)
            if (std::find(GForms.begin(), GForms.end(), f) != GForms.end()) f->SetEnabled(true);
    };
    // Raised, and the result cleared, before Show: a Close called from OnShow then counts as
    // modal. A result set that early ends the call without asking CloseQuery.
    ++FModalLevel;
    ModalResult = mrNone;
    try {
        Show();
        while (ModalResult == mrNone) {
            if (facade) facade->HandleMessage();
            if (facade && facade->GetTerminated()) ModalResult = mrCancel;
            if (ModalResult != mrNone) {
                // The form may still refuse to close.
                TCloseAction action = caHide;
                if (!CloseQuery()) action = caNone;
                else if (OnClose) OnClose(this, action);
                // With caNone the result is cleared and the loop goes on. Any other action, caFree
                // included, just hides the form, so the caller still owns it.
                if (action == caNone) ModalResult = mrNone;
            }
        }
    } catch (...) {
        --FModalLevel;
        restore();
        Hide();
        throw;
    }
    --FModalLevel;
    // The other forms are enabled before this one hides, so that one of them can become active in
    // its place.
    restore();
    Hide();
    return ModalResult;
}

void TForm::Release() { PostMessage(GetHandle(), CM_RELEASE, 0, 0); }

void TForm::SetFocusedControl(TWinControl* Control) {
    // Focus on the form itself does not replace the remembered control, so Tab still continues
    // from there. CM_ACTIVATE goes out only on the change to active, before the focus message.
    if (Control != this) FActiveControl = Control;
    if (!FActive) Perform(CM_ACTIVATE, 0, 0);
    Perform(CM_FOCUSCHANGED, 0, reinterpret_cast<LPARAM>(Control));
}

bool TForm::IsShortCut(TWMKey& Message) {
    bool handled = false;
    if (OnShortCut) OnShortCut(Message, handled);
    if (handled) return true;
    // Looks only at action lists the form owns directly, in component order; the first that takes
    // the key ends the search.
    for (int32_t i = 0; i < GetComponentCount(); ++i)
        if (auto* list = dynamic_cast<TActionList*>(GetComponent(i)); list && list->IsShortCut(Message)) return true;
    return false;
}

void TForm::Dispatch(TMessage& Message) {
    switch (Message.Msg) {
        case CM_RELEASE:
            // The object is gone after this, so the method returns without touching a member.
            delete this;
            return;
        case WM_CLOSE:
            Close();
            return;
        case CM_ACTIVATE:
            FActive = true;
            return;
        case CM_DEACTIVATE:
            FActive = false;
            return;
        case WM_NEXTDLGCTL:
            // A WParam of 0 moves forwards, anything else backwards.
            SelectNext(FActiveControl, Message.WParam == 0, true);
            return;
        case CM_DIALOGKEY:
            if (Message.WParam == VK_TAB) {
                // Ctrl+Tab is left alone with Result unchanged, so it does not count as handled.
                // Shift+Tab arrives with the ssShift bit set, moves backwards and sets Result to
                // 1.
                if (Message.LParam & ssCtrl) return;
                SelectNext(FActiveControl, (Message.LParam & ssShift) == 0, true);
                Message.Result = 1;
                return;
            }
            TWinControl::Dispatch(Message);
            return;
        default:
            TWinControl::Dispatch(Message);
    }
}

// ---- TFrame -----------------------------------------------------------------

TFrame::TFrame(TComponent* AOwner) : TScrollingWinControl(AOwner) {}

void TFrame::Release() { PostMessage(GetHandle(), CM_RELEASE, 0, 0); }

void TFrame::Dispatch(TMessage& Message) {
    if (Message.Msg == CM_RELEASE) {
        // As with a form, nothing of the frame may be used after this.
        delete this;
        return;
    }
    TScrollingWinControl::Dispatch(Message);
}
