// The connection window a module opens through the launcher while it
// connects to the recovery server: a progress view with the current step,
// replaced by an error view when the connection fails. At most one is open.
#pragma once

#include <cstdint>
#include <string>

#include "controls/TwButton.h"
#include "ui/ExtCtrls.h"
#include "ui/StdCtrls.h"

namespace kestrune {

// Posted to the window to wake its modal loop after its modal result was set.
constexpr uint32_t WM_CONNECTION_CLOSE = WM_USER + 1;
constexpr TColor ConnectionWindowColor = 0xF6EEE9;

// The text of a connection step (its low 7 bits), null for one without.
const char* ConnectionStepText(int32_t Event);

class TfrConnectionProgress : public TFrame {
public:
    explicit TfrConnectionProgress(TComponent* AOwner);
    TImage* Picture;
    TLabel* lblTitle;
    TLabel* lblStatus;
    TTwButton* btnCancel;
};

class TfrConnectionError : public TFrame {
public:
    explicit TfrConnectionError(TComponent* AOwner);
    TImage* Picture;
    TLabel* lblTitle;
    TLabel* lblStatus;
    TTwButton* btnShowLog;
    TTwButton* btnRetry;
    TTwButton* btnCancel;
};

class TfmConnection : public TForm {
public:
    explicit TfmConnection(TComponent* AOwner);
    // The view shown; the other is null.
    TfrConnectionProgress* Progress() const { return FProgress; }
    TfrConnectionError* Error() const { return FError; }
    // Replaces the progress view by the error view; false when the error
    // view is shown already (it stays as it is).
    bool ShowError(int32_t ErrorCode, const std::string& ErrorMsg);
    void Dispatch(TMessage& Message) override;

private:
    void Place(TFrame* View);
    TfrConnectionProgress* FProgress = nullptr;
    TfrConnectionError* FError = nullptr;
};

// The open connection window, or null.
TfmConnection* ConnectionWindow();

// Opens the window with the progress view modally and answers its modal
// result; 2 (Cancel) at once when one is open already.
TModalResult ShowConnectionWindow();
// Ends the open window's modal loop with ModalResult.
void CloseConnectionWindow(TModalResult ModalResult);
// The progress view's status shows the step's text; steps without one
// leave it as it is.
void SetConnectionStep(int32_t Event);
void SetConnectionText(const std::string& Text);
// Switches the open window to the error view with "ErrorMsg (ErrorCode)";
// false when no window is open.
bool ShowConnectionError(int32_t ErrorCode, const std::string& ErrorMsg);

}  // namespace kestrune
