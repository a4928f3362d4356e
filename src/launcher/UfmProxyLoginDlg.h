// The login a proxy server asks for while a module connects.
#pragma once

#include <string>

#include "ui/StdCtrls.h"

namespace kestrune {

class TfmProxyLoginDlg : public TForm {
public:
    explicit TfmProxyLoginDlg(TComponent* AOwner);
    // What the proxy calls its realm.
    TLabel* lblRealm;
    TLabel* lblUserName;
    TEdit* edUserName;
    TLabel* lblPassword;
    TEdit* edPassword;
    TCheckBox* cbRemember;
    TButton* btnOk;
    TButton* btnCancel;
};

// Fields at most this many characters long.
constexpr int32_t ProxyLoginMaxLength = 100;

// True when confirmed; only then UserName and Password take the fields.
// Remember takes the check box whatever the answer.
bool ShowProxyLoginDlg(const std::string& Host, const std::string& Realm, std::string& UserName,
                       std::string& Password, bool& Remember);

}  // namespace kestrune
