// The question shown when a sector of a disk cannot be read: abort the
// work, read it again, or go on without it, optionally for the rest of the
// recovery.
#pragma once

#include <cstdint>
#include <string>

#include "controls/TwButton.h"
#include "engine/drives/QnDrivesInterface.h"
#include "modulecommon/template/UfmBaseDlg.h"
#include "ui/ExtCtrls.h"
#include "ui/StdCtrls.h"

namespace diskmere {

class TfmReadErrorDlg : public TfmBaseDlg {
public:
    explicit TfmReadErrorDlg(TComponent* AOwner);

    TImage* Image1;
    TLabel* TitleLabel;
    TLabel* ErrorMsg;
    TCheckBox* cbDontShowAnymore;
    TTwButton* AbortButton;
    TTwButton* RetryButton;
    TTwButton* IgnoreButton;
};

// The dialog's title for a read error at Sector of the disk named DiskName.
std::string ReadErrorTitle(uint32_t Sector, const std::string& DiskName);

// Asks about a read error at Sector of the item DiskIndex of Drives (a
// negative DiskIndex names no item). Action: Abort rseaAbort, Retry
// rseaRetry, Ignore or closing the window rseaIgnore; IgnoreAll takes the
// state of the "don't show again" box. Abort is offered only with CanAbort.
void ShowReadErrorDialog(const TDrives& Drives, int32_t DiskIndex, uint32_t Sector, bool& IgnoreAll,
                         TOnReadSectorErrorAction& Action, bool CanAbort, const std::string& ErrorMsg);

}  // namespace diskmere
