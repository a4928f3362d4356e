/*
 * Asks whether to go on saving after the server connection is lost, and takes Retry by itself when
 * a countdown runs out. ShowConnectionLostDialog sets the seconds, writes the first caption and
 * starts the timer before the modal loop; the constructor leaves the timer off. Ticks and the
 * check box then share that timer and SecondsLeft until a modal result ends the loop.
 */
#include "diskmere/UfmConnectionLostDlg.h"

#include <memory>

#include "diskmere/UdmCommon.h"

namespace diskmere {

namespace {

constexpr int32_t ClientWidth = 360, ClientHeight = 136;
constexpr int32_t Margin = 12, ButtonWidth = 80, ButtonHeight = 25, ButtonGap = 8;
constexpr int32_t CountdownSeconds = 60;

}  // namespace

TfmConnectionLostDlg::TfmConnectionLostDlg(TComponent* AOwner) : TfmBaseDlg(AOwner) {
    SetCaption("Error");
    SetClientSize(ClientWidth, ClientHeight);
    TdmCommon* common = dmCommon();

    MessageLabel = new TLabel(this);
    MessageLabel->SetAutoSize(false);
    MessageLabel->SetWordWrap(true);
    MessageLabel->SetTransparent(true);
    MessageLabel->ShowAccelChar = false;
    MessageLabel->SetBounds(Margin, Margin, ClientWidth - 2 * Margin, 56);
    MessageLabel->SetCaption(
        "Connection with Quillonade server is lost.\r\n\r\n"
        "Click \"Cancel\" to abort or \"Retry\" to continue saving files.");
    MessageLabel->SetParent(this);

    CounterCheckBox = new TCheckBox(this);
    CounterCheckBox->SetBounds(Margin, 76, ClientWidth - 2 * Margin, 17);
    CounterCheckBox->TabStop = true;
    CounterCheckBox->SetChecked(true);
    CounterCheckBox->SetParent(this);

    RetryButton = new TTwButton(this);
    CancelButton = new TTwButton(this);
    // With the sizes above, top is 136 - 12 - 25 = 99 and cancelLeft is 360 - 12 - 80 = 268, which
    // puts Retry at 268 - 8 - 80 = 180.
    const int32_t top = ClientHeight - Margin - ButtonHeight;
    const int32_t cancelLeft = ClientWidth - Margin - ButtonWidth;
    RetryButton->SetBounds(cancelLeft - ButtonGap - ButtonWidth, top, ButtonWidth, ButtonHeight);
    RetryButton->SetCaption("Retry");
    RetryButton->ModalResult = mrRetry;
    CancelButton->SetBounds(cancelLeft, top, ButtonWidth, ButtonHeight);
    CancelButton->SetCaption("Cancel");
    CancelButton->ModalResult = mrCancel;
    CancelButton->Cancel = true;
    for (TTwButton* button : {RetryButton, CancelButton}) {
        // Without the common data module the buttons keep their default style.
        if (common) button->SetTwStyle(common->ButtonStyle);
        button->SetParent(this);
    }

    CounterTimer = new TTimer(this);
    CounterTimer->SetEnabled(false);
    CounterTimer->SetInterval(1000);
    CounterTimer->SetOnTimer([this](TComponent* Sender) { CounterTimerTimer(Sender); });
    // Set after the box is checked: only the user's changes start and stop
    // the countdown.
    CounterCheckBox->OnClick = [this](TComponent* Sender) { CounterCheckBoxClick(Sender); };
    ScaleToScreen();
}

void TfmConnectionLostDlg::UpdateCounterCaption() {
    CounterCheckBox->SetCaption("Retry in " + std::to_string(SecondsLeft) + " seconds.");
}

void TfmConnectionLostDlg::CounterTimerTimer(TComponent*) {
    // Starting from 60, the first tick shows 59 and the sixtieth reaches 0, which stops the timer
    // and answers Retry. The test keeps the count from going negative.
    if (SecondsLeft > 0) --SecondsLeft;
    UpdateCounterCaption();
    if (SecondsLeft == 0) {
        CounterTimer->SetEnabled(false);
        ModalResult = mrRetry;
    }
}

void TfmConnectionLostDlg::CounterCheckBoxClick(TComponent*) {
    // Clearing the box only pauses: SecondsLeft stays, so checking it again at 42 goes on from 42.
    CounterTimer->SetEnabled(CounterCheckBox->GetChecked());
}

bool ShowConnectionLostDialog() {
    auto dialog = std::make_unique<TfmConnectionLostDlg>(nullptr);
    dialog->SecondsLeft = CountdownSeconds;
    dialog->UpdateCounterCaption();
    dialog->CounterTimer->SetEnabled(dialog->CounterCheckBox->GetChecked());
    // True for the Retry button and for the expired countdown alike; any other result gives false.
    return dialog->ShowModal() == mrRetry;
}

}  // namespace diskmere
