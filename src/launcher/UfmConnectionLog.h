// The log of the last connection attempt that the modules leave in the
// launcher's ini file, shown so that the user can send it to support.
#pragma once

#include <string>

#include "controls/TwButton.h"
#include "ui/StdCtrls.h"

namespace kestrune {

// A mailto: address to Address with the subject "connection log" and Log as
// body, both URL-encoded.
std::string ConnectionLogMailTo(const std::string& Address, const std::string& Log);

class TfmConnectionLog : public TForm {
public:
    // The editor holds the log of IniFileName's section "CLOG".
    TfmConnectionLog(TComponent* AOwner, const std::string& IniFileName);
    TMemo* Memo;  // read-only, no wrap, both scroll bars
    TTwButton* btnEmail;
    TTwButton* btnClose;
    // Hands the e-mail with the log to the user's mail program.
    void EmailLog();
};

// The log window of the launcher's ini file, modally.
void ShowConnectionLog();

}  // namespace kestrune
