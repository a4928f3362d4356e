// The network settings dialog: the recovery server's address and the proxy
// the connection goes through, edited in a connection-settings record.
#pragma once

#include <string>

#include "controls/TwButton.h"
#include "modulecommon/QnModulesCommon.h"
#include "ui/ExtCtrls.h"
#include "ui/StdCtrls.h"

namespace kestrune {

// A port as typed: a decimal number from 0 to 65535 and nothing else.
bool ParsePortText(const std::string& Text, int32_t& Port);

// Longest proxy host, user name and password taken from the dialog.
constexpr size_t ProxyFieldMaxLength = 255;

class TfmNetworkOptionsDialog : public TForm {
public:
    explicit TfmNetworkOptionsDialog(TComponent* AOwner);

    TGroupBox* gbConnection;
    TLabel* lblHost;
    TEdit* edHost;
    TLabel* lblPort;
    TEdit* edPort;
    TCheckBox* cbAutoDetect;
    TCheckBox* cbUseProxy;
    TPanel* pnProxy;
    TRadioGroup* rgProtocol;  // "SOCKS 4", "SOCKS 5", "HTTP"
    TCheckBox* cbResolveHost;
    TLabel* lblProxyHost;
    TEdit* edProxyHost;
    TLabel* lblProxyPort;
    TEdit* edProxyPort;
    TLabel* lblProxyUserName;
    TEdit* edProxyUserName;
    TLabel* lblProxyPassword;
    TEdit* edProxyPassword;
    TTwButton* btnDefault;
    TTwButton* btnOk;
    TTwButton* btnCancel;

    // Shows the server fields (ShowServer), or hides them and closes up
    // the room they took.
    void ArrangeServerFields(bool ShowServer);
    void Load(const TConnectionProperties& Properties);
    // The controls into Properties; the fields this dialog does not show stay.
    void Store(TConnectionProperties& Properties) const;
    // The enabling rule of the proxy controls.
    void UpdateEnabling();
    void SetDefaults();

private:
    // Both ports valid, or a message shown and the dialog kept open.
    bool PortsValid();
};

// Opens the dialog (the server fields only with Shift held) on Properties;
// true when confirmed, and only then Properties takes the controls.
bool EditNetworkSettings(TConnectionProperties& Properties);

}  // namespace kestrune
