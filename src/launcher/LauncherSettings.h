// The connection settings the launcher keeps for the modules (section "USER"
// of its ini file, the branch id under "USERBRANCH") and the connection log
// the modules leave there ("CLOG").
#pragma once

#include <string>

#include "modulecommon/QnModulesCommon.h"

// The addresses of the maker's servers and pages that the launcher uses.
// Compiled-in defaults; section "SETTINGS" of the launcher's ini overrides
// each under the key named beside it.
struct TLauncherLinks {
    std::string UpdateServer = "https://www.quillonade.example";  // "UpdateServer": the update list's server
    std::string ServerHost = DefaultServerHost;                    // "ServerHost": the recovery server
    std::string AccountURL = "https://www.quillonade.example/account/";    // "AccountURL"
    std::string SupportURL = "https://www.quillonade.example/support/";    // "SupportURL"
    std::string LiveChatURL = "https://www.quillonade.example/livechat/";  // "LiveChatURL"
    std::string SupportMail = "support@quillonade.example";                // "SupportMail"
    // The update list: UpdateServer + "/downloads/autoupdate.txt".
    std::string UpdateListURL() const;
};
TLauncherLinks& LauncherLinks();
// Puts the defaults back, then takes every value that section "SETTINGS" of
// IniPath sets (an empty value keeps the default).
void ReadLauncherLinks(const std::string& IniPath);

void WriteConnectionPropertiesIni(const std::string& Section, const TConnectionProperties& Properties,
                                  const std::string& IniPath);
// False, with Properties untouched, unless the section holds the marker.
bool ReadConnectionPropertiesIni(const std::string& Section, TConnectionProperties& Properties,
                                 const std::string& IniPath);

// The value cut into keys "1", "2", ... up to the first empty one, joined and
// unscrambled; empty when there is none or it does not unscramble.
std::string ReadSplitIniValue(const std::string& IniPath, const std::string& Section);
