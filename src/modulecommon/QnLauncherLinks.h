// The addresses of the maker's servers and pages, as the launcher's ini file
// sets them for the launcher and for every module it loads.
#pragma once

#include <string>

#include "rdr/QnCommonClientConnection.h"

// Compiled-in defaults; section "SETTINGS" of the launcher's ini overrides
// each under the key named beside it.
struct TLauncherLinks {
    std::string UpdateServer = "https://www.quillonade.example";  // "UpdateServer": the update list's server
    std::string ServerHost = DefaultServerHost;                    // "ServerHost": the recovery server
    std::string AccountURL = "https://www.quillonade.example/account/";              // "AccountURL"
    std::string SupportURL = "https://www.quillonade.example/support/";              // "SupportURL"
    std::string LiveChatURL = "https://www.quillonade.example/livechat/";            // "LiveChatURL"
    std::string SupportMail = "support@quillonade.example";                          // "SupportMail"
    std::string RemoteStorageURL = "https://www.quillonade.example/remotestorage/";  // "RemoteStorageURL"
    // The update list: UpdateServer + "/downloads/autoupdate.txt".
    std::string UpdateListURL() const;
};

// The defaults with every value that section "SETTINGS" of IniPath sets (an
// empty value keeps the default).
TLauncherLinks ReadLauncherLinksFrom(const std::string& IniPath);

// The launcher's own copy, read once at its start.
TLauncherLinks& LauncherLinks();
// LauncherLinks() := ReadLauncherLinksFrom(IniPath).
void ReadLauncherLinks(const std::string& IniPath);
