/*
 * Builds the launcher's server and page addresses from defaults overridden by an ini file, and
 * holds one shared copy for the process.
 */
#include "modulecommon/QnLauncherLinks.h"

#include "platform/IniFiles.h"

std::string TLauncherLinks::UpdateListURL() const {
    std::string base = UpdateServer;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + "/downloads/autoupdate.txt";
}

TLauncherLinks ReadLauncherLinksFrom(const std::string& IniPath) {
    TLauncherLinks links;
    const TMemIniFile ini(IniPath);
    const struct {
        const char* Key;
        std::string TLauncherLinks::*Field;
    } keys[] = {
        {"UpdateServer", &TLauncherLinks::UpdateServer}, {"ServerHost", &TLauncherLinks::ServerHost},
        {"AccountURL", &TLauncherLinks::AccountURL},     {"SupportURL", &TLauncherLinks::SupportURL},
        {"LiveChatURL", &TLauncherLinks::LiveChatURL},   {"SupportMail", &TLauncherLinks::SupportMail},
        {"RemoteStorageURL", &TLauncherLinks::RemoteStorageURL},
    };
    // A new address needs its field and a row in this table.
    for (const auto& k : keys) {
        const std::string value = ini.ReadString("SETTINGS", k.Key, "");
        if (!value.empty()) links.*k.Field = value;
    }
    return links;
}

TLauncherLinks& LauncherLinks() {
    static TLauncherLinks links;
    return links;
}

// Assigns into the existing object, so references from LauncherLinks() stay valid and see the new
// values.
void ReadLauncherLinks(const std::string& IniPath) { LauncherLinks() = ReadLauncherLinksFrom(IniPath); }
