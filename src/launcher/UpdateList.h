// The update list "autoupdate.txt" as the launcher reads it at start: the
// newest launcher, the module versions (merged later) and the recovery
// server's host, which is written into the launcher's settings.
#pragma once

#include <cstdint>
#include <string>

#include "platform/IniFiles.h"

namespace kestrune {

// What the check leaves for the rest of the launcher's run.
extern std::string LauncherSetupUrl;  // the newest launcher's set-up program
extern std::string LauncherSetupSHA256;  // its hex SHA-256 as listed; empty: none given
extern std::string VersionText;       // "v " + major.minor.build of our own version
extern bool UpToDate;
extern bool CheckFinished;            // the list was received and processed

enum TCheckState : uint8_t { csChecking = 0, csUpToDate = 1, csFailed = 2, csNewVersion = 3 };

// A host name as a recovery server may be named: letters, digits, "-" and
// ".", labels of 1 to 63 characters that neither begin nor end with "-", at
// most 253 characters in all.
bool IsValidHostName(const std::string& Host);

// The state of one check of the update list.
class TUpdateCheck {
public:
    // The list as received; never written to a file.
    TMemIniFile UpdateList{std::string()};
    bool ListLoaded = false;
    bool NewVersion = false;
    std::string NewVersionText;
    // The launcher's ini file, where the list's server host is written; none
    // is written while it is empty.
    std::string IniFileName;

    // Reads the received list and answers the new check state.
    uint8_t ParseUpdateList(const std::string& Text);
};

}  // namespace kestrune
