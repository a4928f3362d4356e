/*
 * Edits a connection-settings record in a modal dialog. EditNetworkSettings arranges the form,
 * loads the record into the controls and stores them back only after Ok, so Cancel leaves the
 * record as it was. The check box for the proxy and the protocol choice drive UpdateEnabling,
 * which decides which proxy controls can be used. Ok passes through PortsValid, so Store meets
 * only ports that parse.
 */
#include "launcher/UfmNetworkOptionsDialog.h"

#include <initializer_list>
#include <memory>
#include <utility>

#include "launcher/HostDialogs.h"
#include "ui/Dialogs.h"
#include "ui/Input.h"

namespace kestrune {

namespace {

// These are the positions of the items given to rgProtocol, so both must keep the same order.
enum TProtocolItem { piSocks4 = 0, piSocks5 = 1, piHttp = 2 };

void SetHint(TControl* Control, const char* Hint) {
    Control->Hint = Hint;
    Control->ShowHint = true;
}

TCheckBox* MakeCheckBox(TWinControl* Parent, const std::string& Caption, int32_t Left, int32_t Top, int32_t Width) {
    auto* box = new TCheckBox(Parent);
    box->SetParent(Parent);
    box->SetBounds(Left, Top, Width, 17);
    box->SetCaption(Caption);
    box->TabStop = true;
    return box;
}

void MoveUp(TControl* Control, int32_t By) { Control->SetTop(Control->GetTop() - By); }

}  // namespace

// The range is checked after each digit, so value is at most 655359 before it is rejected and
// can't overflow. "00080" gives 80, while "65536", "+80" and an empty text fail. Port is written
// only on success.
bool ParsePortText(const std::string& Text, int32_t& Port) {
    if (Text.empty()) return false;
    int32_t value = 0;
    for (char c : Text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
        if (value > 65535) return false;
    }
    Port = value;
    return true;
}

TfmNetworkOptionsDialog::TfmNetworkOptionsDialog(TComponent* AOwner) : TForm(AOwner) {
    SetBorderStyle(bsDialog);
    BorderIcons = biSystemMenu;
    Position = poDesktopCenter;
    KeyPreview = true;
    SetCaption("Network Settings");
    SetClientSize(360, 335);

    gbConnection = new TGroupBox(this);
    gbConnection->SetParent(this);
    gbConnection->SetBounds(8, 8, 344, 286);
    gbConnection->SetCaption("Connection options");

    lblHost = MakeDialogLabel(gbConnection, "Quillonade Server Host", 12, 20);
    edHost = MakeDialogEdit(gbConnection, 12, 36, 200);
    SetHint(edHost, "Address of the Quillonade server");
    lblPort = MakeDialogLabel(gbConnection, "Quillonade Server Port", 220, 20);
    edPort = MakeDialogEdit(gbConnection, 220, 36, 112);
    SetHint(edPort, "Port number of the Quillonade server");
    cbAutoDetect = MakeCheckBox(gbConnection, "Automatically detect Proxy Server settings.", 12, 68, 320);
    cbUseProxy = MakeCheckBox(gbConnection, "Use Proxy Server:", 12, 92, 320);
    cbUseProxy->OnClick = [this](TComponent*) { UpdateEnabling(); };

    pnProxy = new TPanel(gbConnection);
    pnProxy->SetParent(gbConnection);
    pnProxy->SetBounds(12, 114, 320, 164);
    pnProxy->BevelOuter = bvNone;
    rgProtocol = new TRadioGroup(pnProxy);
    rgProtocol->SetParent(pnProxy);
    rgProtocol->SetBounds(0, 0, 320, 40);
    rgProtocol->SetCaption("Protocol");
    rgProtocol->SetItems({"SOCKS 4", "SOCKS 5", "HTTP"});
    rgProtocol->SetColumns(3);
    // The protocol decides whether the password applies, so a new choice must refresh the
    // enabling.
    rgProtocol->OnClick = [this](TComponent*) { UpdateEnabling(); };
    cbResolveHost = MakeCheckBox(pnProxy, "Use proxy server to resolve host", 0, 48, 320);
    SetHint(cbResolveHost, "Force host resolving by proxy server");
    lblProxyHost = MakeDialogLabel(pnProxy, "Proxy Server Host", 0, 72);
    edProxyHost = MakeDialogEdit(pnProxy, 0, 88, 200, ProxyFieldMaxLength);
    lblProxyPort = MakeDialogLabel(pnProxy, "Proxy Server Port", 208, 72);
    edProxyPort = MakeDialogEdit(pnProxy, 208, 88, 112);
    lblProxyUserName = MakeDialogLabel(pnProxy, "Proxy Server User Name", 0, 118);
    // The record and the ini file keep 255 characters: so do the fields.
    edProxyUserName = MakeDialogEdit(pnProxy, 0, 134, 156, ProxyFieldMaxLength);
    SetHint(edProxyUserName, "User name for SOCKS 5 or UserId for SOCKS 4 ( if required )");
    lblProxyPassword = MakeDialogLabel(pnProxy, "Password", 164, 118);
    edProxyPassword = MakeDialogEdit(pnProxy, 164, 134, 156, ProxyFieldMaxLength);
    edProxyPassword->SetPasswordChar('*');
    SetHint(edProxyPassword, "User password (SOCKS5 only)");

    btnDefault = MakeDialogButton(this, "Default", 8, 302);
    btnDefault->OnClick = [this](TComponent*) { SetDefaults(); };
    btnOk = MakeDialogButton(this, "Ok", 196, 302);
    btnOk->SetDefault(true);
    // This button gets no ModalResult here; the handler sets one only when both ports are valid,
    // which keeps the dialog open otherwise.
    btnOk->OnClick = [this](TComponent*) {
        if (PortsValid()) ModalResult = mrOk;
    };
    btnCancel = MakeDialogButton(this, "Cancel", 277, 302);
    btnCancel->Cancel = true;
    btnCancel->ModalResult = mrCancel;
    UpdateEnabling();
}

void TfmNetworkOptionsDialog::ArrangeServerFields(bool ShowServer) {
    for (TControl* c : std::initializer_list<TControl*>{lblHost, edHost, lblPort, edPort}) c->SetVisible(ShowServer);
    if (ShowServer) return;
    // The gap is the distance from the host field up to the first check box: 68 - 36 = 32.
    // Everything below moves up by it, the group box shrinks from 286 to 254 and the client height
    // from 335 to 303. It has to be taken before anything moves. Hiding a second time finds a gap
    // of 0 and changes nothing.
    const int32_t by = cbAutoDetect->GetTop() - edHost->GetTop();
    // pnProxy carries the proxy controls with it, so they are not listed. The three buttons sit on
    // the form itself and have to be moved too.
    for (TControl* c : std::initializer_list<TControl*>{cbAutoDetect, cbUseProxy, pnProxy, btnDefault, btnOk, btnCancel})
        MoveUp(c, by);
    gbConnection->SetHeight(gbConnection->GetHeight() - by);
    SetClientHeight(GetClientHeight() - by);
}

void TfmNetworkOptionsDialog::Load(const TConnectionProperties& P) {
    edHost->SetText(P.Host);
    edPort->SetText(std::to_string(P.Port));
    cbUseProxy->SetChecked(P.UseProxy);
    cbResolveHost->SetChecked(P.UseProxyToResolveHost);
    edProxyHost->SetText(P.ProxyHost);
    edProxyPort->SetText(std::to_string(P.ProxyPort));
    edProxyUserName->SetText(P.ProxyUserName);
    edProxyPassword->SetText(P.ProxyUserPassword);
    // SOCKS_4 and SOCKS_4A both show as "SOCKS 4". Store tells them apart again by the check box
    // for resolving the host.
    rgProtocol->SetItemIndex(P.PROXYVersion == SOCKS_5 ? piSocks5 : P.PROXYVersion == HTTP_PROXY ? piHttp : piSocks4);
    cbAutoDetect->SetChecked(P.AutoProxy);
    UpdateEnabling();
}

void TfmNetworkOptionsDialog::Store(TConnectionProperties& P) const {
    P.UseProxy = cbUseProxy->GetChecked();
    P.UseProxyToResolveHost = cbResolveHost->GetChecked();
    P.Host = edHost->GetText();
    P.ProxyHost = CutText(edProxyHost->GetText(), ProxyFieldMaxLength);
    P.ProxyUserName = CutText(edProxyUserName->GetText(), ProxyFieldMaxLength);
    P.ProxyUserPassword = CutText(edProxyPassword->GetText(), ProxyFieldMaxLength);
    // A text that doesn't parse would leave the old port in P, which is why the result can be
    // ignored.
    ParsePortText(edPort->GetText(), P.Port);
    ParsePortText(edProxyPort->GetText(), P.ProxyPort);
    P.AutoProxy = cbAutoDetect->GetChecked();
    switch (rgProtocol->GetItemIndex()) {
        case piSocks5: P.PROXYVersion = SOCKS_5; break;
        case piHttp: P.PROXYVersion = HTTP_PROXY; break;
        // This covers "SOCKS 4" and also no selection. SOCKS 4A is the variant in which the proxy
        // resolves the host name, so the choice reads P.UseProxyToResolveHost, which must have
        // been stored above.
        default: P.PROXYVersion = P.UseProxyToResolveHost ? SOCKS_4A : SOCKS_4; break;
    }
}

// Without a proxy all of these are disabled; with one, the password stays disabled for SOCKS 4,
// which has none. Disabling keeps the texts, and Store still writes them to the record.
void TfmNetworkOptionsDialog::UpdateEnabling() {
    const bool proxy = cbUseProxy->GetChecked();
    for (TControl* c : std::initializer_list<TControl*>{rgProtocol, cbResolveHost, lblProxyHost, edProxyHost,
                                                        lblProxyPort, edProxyPort, lblProxyUserName, edProxyUserName})
        c->SetEnabled(proxy);
    const bool password = proxy && rgProtocol->GetItemIndex() != piSocks4;
    lblProxyPassword->SetEnabled(password);
    edProxyPassword->SetEnabled(password);
}

// Changes the controls only; the record follows when the user confirms. The server host and port
// are reset even while their fields are hidden.
void TfmNetworkOptionsDialog::SetDefaults() {
    edHost->SetText(HostDialogsSettings().DefaultServerHost);
    edPort->SetText("443");
    rgProtocol->SetItemIndex(piHttp);
    cbResolveHost->SetChecked(false);
    edProxyHost->SetText("");
    edProxyPort->SetText("80");
    edProxyUserName->SetText("");
    edProxyPassword->SetText("");
    cbUseProxy->SetChecked(false);
    UpdateEnabling();
    cbAutoDetect->SetChecked(true);
}

// Checks the server port first and stops at the first bad one, so one message shows at a time. The
// proxy port is checked even with the proxy switched off, because Store writes it regardless.
bool TfmNetworkOptionsDialog::PortsValid() {
    int32_t port = 0;
    for (auto [edit, message] : {std::pair{edPort, "Invalid server port value."},
                                 std::pair{edProxyPort, "Invalid proxy server port value."}}) {
        if (ParsePortText(edit->GetText(), port)) continue;
        GetApplication()->MessageBox(message, {}, MB_OK | MB_ICONERROR);
        // The field may be hidden or disabled, for example the proxy port without a proxy, and
        // can't take the focus then.
        if (edit->CanFocus()) edit->SetFocus();
        return false;
    }
    return true;
}

bool EditNetworkSettings(TConnectionProperties& Properties) {
    auto dialog = std::make_unique<TfmNetworkOptionsDialog>(nullptr);
    // GetKeyState returns a negative value while the key is down. Hidden server fields are still
    // loaded and stored, so their values pass through the dialog.
    dialog->ArrangeServerFields(GetKeyState(VK_SHIFT) < 0);
    dialog->Load(Properties);
    if (dialog->ShowModal() != mrOk) return false;
    dialog->Store(Properties);
    return true;
}

}  // namespace kestrune
