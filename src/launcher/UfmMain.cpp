/*
 * Builds the main window from two frames that fill the same client area, the home screen and the
 * module frame, and hooks the application-wide events to it. ShowModule swaps the frames and
 * selects a tab. Idle time and shortcut keys reach the current module only while both the main
 * frame and the module's own frame are visible. A recreated window handle is passed on to the
 * modules, shown and kept.
 */
#include "launcher/UfmMain.h"

#include "engine/base/QnUtils.h"
#include "launcher/QnModuleContainer.h"
#include "modulecommon/QnModulesCommon.h"
#include "ui/ActnList.h"
#include "ui/Dialogs.h"

namespace kestrune {

namespace {
constexpr int32_t DesignWidth = 800, DesignHeight = 532, MinWidth = 700, MinHeight = 500, ModuleHeight = 628;
}

TfmMain::TfmMain(TComponent* AOwner) : TForm(AOwner) {
    const int32_t ppi = Screen()->PixelsPerInch;
    Position = poDesktopCenter;
    TFont font = GetFont();
    font.Name = "Tahoma";
    SetFont(font);
    // The sizes are meant for 96 pixels per inch and scaled to the screen: at 144, 800 x 532
    // becomes 1200 x 798 and the minimum 700 x 500 becomes 1050 x 750.
    SetConstraints({MulDiv(MinWidth, ppi, 96), MulDiv(MinHeight, ppi, 96), 0, 0});
    SetBounds(0, 0, MulDiv(DesignWidth, ppi, 96), MulDiv(DesignHeight, ppi, 96));
    SetCaption("Quillonade\u2122 v" + GetAppVersion());

    frHome = new TfrHome(this);
    frHome->SetParent(this);
    frHome->SetAlign(alClient);
    frHome->OnShowModule = [this](int32_t Index) { ShowModule(Index); };
    frMain = new TfrMain(this);
    frMain->SetParent(this);
    frMain->SetAlign(alClient);
    frMain->SetVisible(false);

    OnCloseQuery = [](TComponent*, bool& CanClose) {
        CanClose = Application()->MessageBox("Exit now?", Application()->Title, MB_YESNO | MB_ICONQUESTION) == IDYES;
    };
    OnShortCut = [this](TWMKey& Msg, bool& Handled) {
        TfrModuleContainer* module = frMain->GetVisible() ? frMain->CurrentModuleFrame() : nullptr;
        if (module && module->GetVisible()) Handled = module->IsShortCut(Msg);
    };
    TApplication* app = Application();
    app->OnIdle = [this](TComponent*, bool& Done) { ApplicationIdle(Done); };
    app->OnMessage = QnModuleContainer::RoutePluginKeyMessage;
    app->OnActionExecute = [this](TBasicAction* Action, bool& Handled) {
        // Only hint actions are taken here. For others Handled stays as it was, so they go on to
        // their normal handling.
        if (auto* hint = dynamic_cast<THintAction*>(Action)) {
            frMain->SetHintText(hint->GetHint());
            Handled = true;
        }
    };
    app->OnException = [this](TComponent*, const std::exception_ptr& E) { ApplicationException(E); };
}

TfmMain::~TfmMain() {
    TApplication* app = Application();
    // Several of these handlers capture this, so they must be gone before the form is.
    app->OnIdle = nullptr;
    app->OnMessage = nullptr;
    app->OnActionExecute = nullptr;
    app->OnException = nullptr;
    Destroying();
}

void TfmMain::ShowModule(int32_t Index) {
    Screen()->SetCursor(crHourGlass);
    // A local object resets the cursor on each way out, an exception included.
    struct TRestore {
        ~TRestore() { Screen()->SetCursor(crDefault); }
    } restore;
    if (GetHeight() < ModuleHeight) {
        // The window grows around its centre: from a height of 532 to 628 the top edge moves up by
        // 48.
        const TPoint centre = PositionCentre();
        SetBounds(centre.X - GetWidth() / 2, centre.Y - ModuleHeight / 2, GetWidth(), ModuleHeight);
    }
    // Painting is off while the frames change places, so no half-changed state shows. Turning it
    // on again repaints nothing by itself, hence the Invalidate.
    SendMessage(GetHandle(), WM_SETREDRAW, 0, 0);
    frHome->SetVisible(false);
    frMain->SetVisible(true);
    SendMessage(GetHandle(), WM_SETREDRAW, 1, 0);
    Invalidate();
    frMain->SelectModule(Index);
}

void TfmMain::ChangeModulesMainWindow(HWND Wnd) {
    if (TfrModuleContainer* module = frMain->CurrentModuleFrame()) module->ChangeMainWindow(Wnd);
    for (TfrBaseFrame* kept : frMain->ModuleFrames)
        if (auto* module = dynamic_cast<TfrModuleContainer*>(kept)) module->ChangeMainWindow(Wnd);
}

void TfmMain::CreateWnd() {
    TForm::CreateWnd();
    // The first creation is left out: there is no earlier handle to replace, and the frames may
    // not exist yet.
    if (FHadWindow) ChangeModulesMainWindow(GetHandle());
    FHadWindow = true;
}

void TfmMain::DestroyWnd() {
    // The modules let go of the handle while it is still valid. If the window is made again,
    // CreateWnd gives them the new one.
    if (!IsDestroying()) ChangeModulesMainWindow(nullptr);
    TForm::DestroyWnd();
}

void TfmMain::ApplicationIdle(bool& Done) {
    TfrModuleContainer* module = frMain->GetVisible() ? frMain->CurrentModuleFrame() : nullptr;
    if (module && module->GetVisible()) module->ApplicationIdle();
    // Done tells the application to wait for the next message instead of calling idle again at
    // once.
    Done = true;
}

void TfmMain::ApplicationException(const std::exception_ptr& E) {
    // The report itself shows a plain box when one is open already.
    try {
        // Rethrowing is how the type behind the pointer is found: EFormatNonHardException gets a
        // plain message box, anything else the application's own report.
        std::rethrow_exception(E);
    } catch (const EFormatNonHardException& e) {
        Application()->MessageBox(e.Message(), Application()->Title, MB_ICONERROR);
    } catch (...) {
        Application()->ShowException(E);
    }
}

}  // namespace kestrune
