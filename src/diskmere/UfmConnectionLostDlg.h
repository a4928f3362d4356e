// Shown when the connection to the server is lost while files are being
// saved: a countdown retries by itself unless the user stops it.
#pragma once

#include <cstdint>

#include "controls/TwButton.h"
#include "modulecommon/template/UfmBaseDlg.h"
#include "ui/ExtCtrls.h"
#include "ui/StdCtrls.h"

namespace diskmere {

class TfmConnectionLostDlg : public TfmBaseDlg {
public:
    explicit TfmConnectionLostDlg(TComponent* AOwner);

    TLabel* MessageLabel;
    TCheckBox* CounterCheckBox;
    TTwButton* RetryButton;
    TTwButton* CancelButton;
    TTimer* CounterTimer;

    // Seconds until the dialog retries by itself.
    int32_t SecondsLeft = 0;
    // Shows SecondsLeft in the check box.
    void UpdateCounterCaption();
    void CounterTimerTimer(TComponent* Sender);
    void CounterCheckBoxClick(TComponent* Sender);
};

// True for Retry (also when the countdown ran out), False for Cancel.
bool ShowConnectionLostDialog();

}  // namespace diskmere
