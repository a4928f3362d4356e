/*
 * Asks for a user name and a password in a modal dialog and hands them back through the caller's
 * variables. ShowProxyLoginDlg fills the fields from those variables, runs the dialog and reads
 * the controls while the dialog object still exists. The form itself holds no logic beyond its
 * layout and the two modal results.
 */
#include "launcher/UfmProxyLoginDlg.h"

#include <algorithm>
#include <memory>
#include <tuple>

#include "launcher/HostDialogs.h"

namespace kestrune {

TfmProxyLoginDlg::TfmProxyLoginDlg(TComponent* AOwner) : TForm(AOwner) {
    SetBorderStyle(bsDialog);
    BorderIcons = biSystemMenu;
    Position = poMainFormCenter;
    SetCaption("Proxy Server Login");
    SetClientSize(320, 156);

    lblRealm = MakeDialogLabel(this, "", 8, 8);
    lblUserName = MakeDialogLabel(this, "&User name:", 8, 36);
    edUserName = MakeDialogEdit(this, 96, 32, 216, ProxyLoginMaxLength);
    lblPassword = MakeDialogLabel(this, "&Password:", 8, 64);
    edPassword = MakeDialogEdit(this, 96, 60, 216, ProxyLoginMaxLength);
    edPassword->SetPasswordChar('*');
    cbRemember = new TCheckBox(this);
    cbRemember->SetParent(this);
    cbRemember->SetBounds(96, 90, 216, 17);
    cbRemember->SetCaption("&Remember login and password.");
    cbRemember->TabStop = true;

    btnOk = new TButton(this);
    btnCancel = new TButton(this);
    // Both buttons share a row and a size. The left edges 156 and 237 leave a gap of 6 between
    // them, and the second ends at 312, 8 short of the client width.
    for (auto [button, caption, left] : {std::tuple{btnOk, "Ok", 156}, std::tuple{btnCancel, "Cancel", 237}}) {
        button->SetParent(this);
        button->SetBounds(left, 122, 75, 25);
        button->SetCaption(caption);
        button->TabStop = true;
    }
    btnOk->SetDefault(true);
    btnOk->ModalResult = mrOk;
    btnCancel->Cancel = true;
    btnCancel->ModalResult = mrCancel;
}

bool ShowProxyLoginDlg(const std::string& Host, const std::string& Realm, std::string& UserName,
                       std::string& Password, bool& Remember) {
    auto dialog = std::make_unique<TfmProxyLoginDlg>(nullptr);
    dialog->SetCaption("Connect to " + Host);
    dialog->lblRealm->SetCaption(Realm);
    dialog->edUserName->SetText(UserName);
    dialog->edPassword->SetText(Password);
    dialog->cbRemember->SetChecked(Remember);
    dialog->SetActiveControl(dialog->edUserName);
    const bool confirmed = dialog->ShowModal() == mrOk;
    // Read before the answer is looked at, so the box counts after Cancel too.
    Remember = dialog->cbRemember->GetChecked();
    // After a cancel the caller's strings keep the values they came with.
    if (confirmed) {
        UserName = dialog->edUserName->GetText();
        Password = dialog->edPassword->GetText();
    }
    // The password leaves no copy in the field behind.
    dialog->edPassword->SetText(std::string());
    return confirmed;
}

}  // namespace kestrune
