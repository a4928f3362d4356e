// The scan-type question asked before a scan starts: Legacy (slower, more
// precise) or Standard. Closing it otherwise chooses nothing.
#pragma once

#include <cstdint>

#include "controls/TwButton.h"
#include "modulecommon/template/UfmBaseDlg.h"
#include "ui/ExtCtrls.h"
#include "ui/Forms.h"
#include "ui/StdCtrls.h"

namespace diskmere {

enum TRecoveryModeChoice : int32_t { rmcNone = 0, rmcStandard = 1, rmcLegacy = 2 };

class TfmRecoveryModeSelector : public TfmBaseDlg {
public:
    explicit TfmRecoveryModeSelector(TComponent* AOwner);

    TImage* Picture;
    TLabel* Label1;
    TTwButton* TwButton2;
    TLabel* Label2;
    TTwButton* TwButton1;
    TLabel* Label3;

    // rmcNone until a button was pressed.
    int32_t GetChoice() const { return FChoice; }
    void TwButton1Click(TComponent* Sender);
    void TwButton2Click(TComponent* Sender);

private:
    int32_t FChoice = rmcNone;
};

}  // namespace diskmere
