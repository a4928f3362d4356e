// The launcher's main window: the home screen first, then the main frame
// with the module tabs. It forwards idle time, shortcut keys, key routing,
// hints and main-window changes to the module shown.
#pragma once

#include <cstdint>

#include "launcher/UfrHome.h"
#include "launcher/UfrMain.h"
#include "ui/Forms.h"

namespace kestrune {

class TfmMain : public TForm {
public:
    explicit TfmMain(TComponent* AOwner);
    ~TfmMain() override;

    TfrHome* frHome;
    TfrMain* frMain;

    // From the home screen to the main frame with tab Index selected.
    void ShowModule(int32_t Index);

protected:
    // The frames cover the whole client area: no background is erased.
    void PaintWindow() override {}
    void CreateWnd() override;
    void DestroyWnd() override;

private:
    // The module frames shown and kept, for main-window changes.
    void ChangeModulesMainWindow(HWND Wnd);
    void ApplicationIdle(bool& Done);
    void ApplicationException(const std::exception_ptr& E);
    bool FHadWindow = false;
};

}  // namespace kestrune
