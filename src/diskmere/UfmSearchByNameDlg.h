// "Find file by name": collects the name or mask and its two options; the
// files page does the walk when "Find Next" is clicked, also while the
// dialog runs modally.
#pragma once

#include <cstdint>

#include "controls/TwButton.h"
#include "modulecommon/template/UfmBaseDlg.h"
#include "platform/Types.h"
#include "ui/StdCtrls.h"

namespace diskmere {

class TfmSearchByNameDlg : public TfmBaseDlg {
public:
    explicit TfmSearchByNameDlg(TComponent* AOwner);

    TLabel* FileNameLabel = nullptr;
    TEdit* FileNameEdit = nullptr;
    TCheckBox* MatchCaseCB = nullptr;
    TCheckBox* WholeWordCB = nullptr;
    TTwButton* FindButton = nullptr;
    TTwButton* CloseButton = nullptr;

    // The masks to match whole names with: the text as typed with "Whole
    // Word", else the text wrapped in asterisks (before it is split at ":").
    WideString GetMask() const;
    bool GetMatchCase() const { return MatchCaseCB->GetChecked(); }

    void FormActivate(TComponent* Sender);
    void FormKeyDown(TComponent* Sender, uint16_t& Key, uint32_t Shift);
    void CloseButtonClick(TComponent* Sender);

    void Dispatch(TMessage& Message) override;
};

// The dialog owned by Owner, its top-left at Left, Top where they are not
// negative, "Find Next" calling OnFindNext. Not shown.
TfmSearchByNameDlg* CreateSearchByNameDlg(TComponent* Owner, int32_t Left, int32_t Top, TNotifyEvent OnFindNext,
                                          TComponent* Sender);

}  // namespace diskmere
