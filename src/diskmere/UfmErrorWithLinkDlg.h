// The message box of the module's errors: a text with markup whose link
// either opens an address or answers the box.
#pragma once

#include <cstdint>
#include <string>

#include "controls/TwButton.h"
#include "modulecommon/template/UfmBaseDlg.h"
#include "ui/ExtCtrls.h"
#include "ui/LinkLabel.h"

namespace diskmere {

class TfmErrorWithLinkDlg : public TfmBaseDlg {
public:
    explicit TfmErrorWithLinkDlg(TComponent* AOwner);

    TImage* Image1;
    TLinkLabel* jvll1;
    TTwButton* btnYesOk;
    TTwButton* btnCancel;
    // Opened by a click on the link; empty: the click answers the box.
    std::string Url;

    // Sets the text and fits the box's height to it.
    void SetText(const std::string& Text);
    // DlgType 1: "Yes" and "No"; 2: "Ok" and "Cancel"; any other: one "Ok"
    // in the middle that closes the box with cancel.
    void SetButtons(int32_t DlgType);
    void jvll1LinkClick(TComponent* Sender, int32_t LinkNumber, const std::string& LinkText);

private:
    void PlaceButtons();
};

// Shows Text (its <link> and <br> markup rendered); True when the box
// closed with OK: the first button of types 1 and 2, or a click on the link
// when Url is empty.
bool ErrorWithLinkDlgExecute(int32_t DlgType, const std::string& Text, const std::string& Url);

}  // namespace diskmere
