// The advanced recovery settings: the engine's options for FAT, NTFS, all
// file systems and RAW recovery, on four tabs.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "controls/TWStyledPageControl.h"
#include "controls/TwButton.h"
#include "modulecommon/template/UfmBaseDlg.h"
#include "ui/ExtCtrls.h"
#include "ui/StdCtrls.h"

class TEngine;

namespace diskmere {

// The size text as a signed 64-bit decimal number: an optional sign and
// digits only; nothing for any other text or a number out of range.
std::optional<int64_t> ParseMaxSizeText(const std::string& Text);

class TfmOptionsDlg : public TfmBaseDlg {
public:
    explicit TfmOptionsDlg(TComponent* AOwner);

    TTWStyledPageControl* PageControl;
    TPvTabSheet* FATSheet;
    TPvTabSheet* NTFSSheet;
    TPvTabSheet* CommonSheet;
    TPvTabSheet* RAWSheet;

    TCheckBox* CheckD_cb;
    TCheckBox* CheckT_cb;
    TCheckBox* ReadWhole_cb;
    TCheckBox* UseFAT1_cb;
    TCheckBox* UseFAT2_cb;
    TCheckBox* UseNTFiles_cb;
    TCheckBox* UseMFT_cb;
    TCheckBox* MFTFilesOnly_cb;
    TCheckBox* UseBoot_cb;
    TCheckBox* UsePT_cb;
    TCheckBox* ExtSearch_cb;
    TCheckBox* RecoverRAWFiles_cb;
    TLabel* MaxSizeLabel;
    TEdit* MaxSizeEdit;
    TLabel* BytesLabel;
    TCheckBox* ForceRAW_cb;

    // The explanation after each group, in order, each with its picture.
    std::array<TLabel*, 9> Explanations{};
    std::array<TImage*, 9> Pictures{};

    TTwButton* DefaultButton;
    TTwButton* OkButton;
    TTwButton* CancelButton;

    // Kept while RAW recovery is off, given back when it is on again.
    std::string FRememberedSize;
    bool FRememberedForceRAW = false;

    // Shows the engine's options; ForceRAW_cb and ExtSearch_cb only take
    // changes without LockScanOptions.
    void FillFromEngine(const TEngine& Engine, bool LockScanOptions);
    // Writes every option the dialog shows back; the edit's number is
    // known to be valid.
    void WriteToEngine(TEngine& Engine) const;

    void RecoverRAWFiles_cbClick(TComponent* Sender);
    void OkButtonClick(TComponent* Sender);
    void DefaultButtonClick(TComponent* Sender);

private:
    // Check boxes set by the dialog itself run no handler.
    bool FUpdating = false;
};

// True when closed with Ok; the options are then written to Engine.
bool ShowOptionsDialog(TEngine& Engine, bool LockScanOptions);

}  // namespace diskmere
