/*
 * Runs the connection window and lets other code drive it while it is open. ShowConnectionWindow
 * stays in the modal loop and publishes the form through one global pointer; the step, text, error
 * and close functions reach the form through that pointer and do nothing when it is null. The
 * window starts with the progress view and can change once to the error view, after which step and
 * text updates have no effect. Closing stores the modal result and then posts a message to wake
 * the loop.
 */
#include "launcher/UfmConnection.h"

#include <iterator>
#include <memory>

#include "launcher/HostDialogs.h"
#include "launcher/UfmConnectionLog.h"

namespace kestrune {

namespace {

TfmConnection* GConnectionWindow = nullptr;

// The position is the step number, so inserting or reordering a line changes the text of the later
// steps.
constexpr const char* StepTexts[] = {
    "Connecting ...",
    "Host lookup ...",
    "Connecting to proxy server ...",
    "Connected to proxy server ...",
    "Authentication on proxy server ...",
    "Authenticated on proxy server ...",
    "Connecting to Quillonade server ...",
    "Connected to Quillonade server ...",
    "Establishing secure connection ...",
    "Authentication ...",
    "Authenticated ...",
};

TImage* MakePicture(TWinControl* Parent) {
    auto* picture = new TImage(Parent);
    picture->SetParent(Parent);
    picture->SetBounds(12, 12, 48, 48);
    picture->Center = true;
    return picture;
}

TLabel* MakeTitle(TWinControl* Parent, const std::string& Caption) {
    TLabel* title = MakeDialogLabel(Parent, Caption, 72, 14);
    // The font is changed on a copy and set back, so the label receives it as a whole.
    TFont font = title->GetFont();
    font.Style = fsBold;
    title->SetFont(font);
    return title;
}

TLabel* MakeStatus(TWinControl* Parent) {
    TLabel* status = MakeDialogLabel(Parent, "", 72, 40);
    // With automatic sizing off, the label keeps the fixed box, and long messages wrap inside it.
    status->SetAutoSize(false);
    status->SetBounds(72, 40, 290, 48);
    status->SetWordWrap(true);
    return status;
}

}  // namespace

const char* ConnectionStepText(int32_t Event) {
    // The mask drops the higher bits: 0x89 becomes 9, "Authentication ...". It also keeps the
    // index from being negative; steps from 11 on have no text.
    const int32_t step = Event & 0x7F;
    return step < int32_t(std::size(StepTexts)) ? StepTexts[step] : nullptr;
}

TfrConnectionProgress::TfrConnectionProgress(TComponent* AOwner) : TFrame(AOwner) {
    SetBounds(0, 0, 376, 143);
    SetParentColor(true);
    Picture = MakePicture(this);
    lblTitle = MakeTitle(this, "Connecting to Quillonade Server ...");
    lblStatus = MakeStatus(this);
    btnCancel = MakeDialogButton(this, "Cancel", 289, 106);
    btnCancel->Cancel = true;
    btnCancel->ModalResult = mrCancel;
    // A second click while the module winds its connection down does nothing.
    btnCancel->OnClick = [this](TComponent*) { btnCancel->SetEnabled(false); };
}

TfrConnectionError::TfrConnectionError(TComponent* AOwner) : TFrame(AOwner) {
    SetBounds(0, 0, 376, 143);
    SetParentColor(true);
    Picture = MakePicture(this);
    lblTitle = MakeTitle(this, "Connection Error:");
    lblStatus = MakeStatus(this);
    btnShowLog = MakeDialogButton(this, "Show Log", 127, 106);
    btnShowLog->OnClick = [](TComponent*) { ShowConnectionLog(); };
    btnRetry = MakeDialogButton(this, "Retry", 208, 106);
    btnRetry->SetDefault(true);
    btnRetry->ModalResult = mrRetry;
    btnCancel = MakeDialogButton(this, "Cancel", 289, 106);
    btnCancel->ModalResult = mrCancel;
}

TfmConnection::TfmConnection(TComponent* AOwner) : TForm(AOwner) {
    SetBorderStyle(bsDialog);
    BorderIcons = biSystemMenu;
    Position = poMainFormCenter;
    SetCaption("Connection");
    SetBounds(0, 0, 376, 143);
    SetColor(ConnectionWindowColor);
    FProgress = new TfrConnectionProgress(this);
    Place(FProgress);
    SetActiveControl(FProgress->btnCancel);
}

void TfmConnection::Place(TFrame* View) {
    // Views are laid out for 96 dots per inch; at 120 a width of 376 becomes 470. Alignment then
    // fits the view to the form's client area.
    View->ScaleBy(Screen()->PixelsPerInch, 96);
    View->SetParent(this);
    View->SetAlign(alClient);
}

bool TfmConnection::ShowError(int32_t ErrorCode, const std::string& ErrorMsg) {
    // No progress view means the error view is already in place.
    if (!FProgress) return false;
    FError = new TfrConnectionError(this);
    // "Timed out" with code 5 reads "Timed out (5)".
    FError->lblStatus->SetCaption(ErrorMsg + " (" + std::to_string(ErrorCode) + ")");
    Place(FError);
    // The progress view may be the one whose handler runs now: it goes from
    // a posted message.
    FProgress->SetVisible(false);
    FProgress->Release();
    // Cleared at once, although the view itself goes later, so that Progress() answers null and no
    // update reaches a view about to be freed.
    FProgress = nullptr;
    // The focus may still be on the hidden view's Cancel button.
    SetActiveControl(FError->btnRetry);
    return true;
}

void TfmConnection::Dispatch(TMessage& Message) {
    // WM_CONNECTION_CLOSE only wakes the modal loop; the modal result is set.
    if (Message.Msg == WM_CONNECTION_CLOSE) return;
    TForm::Dispatch(Message);
}

TfmConnection* ConnectionWindow() { return GConnectionWindow; }

TModalResult ShowConnectionWindow() {
    if (GConnectionWindow) return mrCancel;
    auto window = std::make_unique<TfmConnection>(nullptr);
    GConnectionWindow = window.get();
    // Declared after window and therefore destroyed before it: the global pointer is null before
    // the form goes, also when ShowModal throws.
    struct TClear {
        ~TClear() { GConnectionWindow = nullptr; }
    } clear;
    return window->ShowModal();
}

void CloseConnectionWindow(TModalResult ModalResult) {
    if (!GConnectionWindow) return;
    // The result is set before the message is posted, so the loop finds it on waking. Posting does
    // not wait, so the caller returns while the window may still be open.
    GConnectionWindow->ModalResult = ModalResult;
    PostMessage(GConnectionWindow->GetHandle(), WM_CONNECTION_CLOSE, 0, 0);
}

void SetConnectionStep(int32_t Event) {
    // Progress() is null once the error view is shown, so a late step cannot touch it.
    if (!GConnectionWindow || !GConnectionWindow->Progress()) return;
    if (const char* text = ConnectionStepText(Event)) GConnectionWindow->Progress()->lblStatus->SetCaption(text);
}

void SetConnectionText(const std::string& Text) {
    if (GConnectionWindow && GConnectionWindow->Progress())
        GConnectionWindow->Progress()->lblStatus->SetCaption(Text);
}

bool ShowConnectionError(int32_t ErrorCode, const std::string& ErrorMsg) {
    if (!GConnectionWindow) return false;
    // The answer tells only that a window is open: a second error leaves the first one's text in
    // place and still gives true.
    GConnectionWindow->ShowError(ErrorCode, ErrorMsg);
    return true;
}

}  // namespace kestrune
