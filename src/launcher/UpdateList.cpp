/*
 * Turns the text of a received update list into the launcher's update state. ParseUpdateList
 * compares the listed version with the program's own, publishes the outcome in the globals below
 * and stores the listed server host in the ini file. It answers csFailed without touching anything
 * once ListLoaded is set.
 */
#include "launcher/UpdateList.h"

#include "engine/base/QnUtils.h"
#include "launcher/LauncherModules.h"
#include "launcher/LauncherSettings.h"
#include "launcher/UrlModifier.h"
#include "modulecommon/QnModulesCommon.h"

namespace kestrune {

std::string LauncherSetupUrl;
std::string LauncherSetupSHA256;
std::string VersionText;
bool UpToDate = false;
bool CheckFinished = false;

namespace {

// Explicit ASCII ranges, so the locale has no say and no line break or "=" can reach the ini file
// within a host name.
bool HostChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// Major, then minor, then build; the release number does not count.
bool Newer(const TModuleVersion& A, const TModuleVersion& B) {
    // 1.10.0 is newer than 1.9.50: the majors tie and 10 > 9 decides before the builds are looked
    // at. Equal versions answer false.
    if (A.Major != B.Major) return A.Major > B.Major;
    if (A.Minor != B.Minor) return A.Minor > B.Minor;
    return A.Build > B.Build;
}

}  // namespace

bool IsValidHostName(const std::string& Host) {
    if (Host.empty() || Host.size() > 253) return false;
    size_t begin = 0;
    for (;;) {
        const size_t dot = Host.find('.', begin);
        const std::string label = Host.substr(begin, dot == std::string::npos ? std::string::npos : dot - begin);
        // An empty label covers a leading, doubled or trailing dot: for "a." the second round
        // starts at the end of the text and substr gives "".
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        for (char c : label)
            if (!HostChar(c)) return false;
        if (dot == std::string::npos) return true;
        begin = dot + 1;
    }
}

uint8_t TUpdateCheck::ParseUpdateList(const std::string& Text) {
    if (ListLoaded) return csFailed;
    uint8_t answer = csFailed;
    try {
        const std::vector<std::string> lines = UrlModifier::SplitLines(Text);
        std::string joined;
        for (const std::string& line : lines) joined += line + "\n";
        UpdateList.SetText(joined);

        TModuleVersion own, listed;
        const bool ownParsed = ParseVersion(GetAppVersion(), own);
        std::string listedText, url;
        bool listParsed = false;
        if (UrlModifier::ReadListValue(lines, "CLIENT_VESK", "VERSION", listedText) &&
            UrlModifier::ReadListValue(lines, "CLIENT_VESK", "URL", url)) {
            LauncherSetupUrl = url;
            // ReadListValue leaves its output alone when the key is absent, so without this an
            // earlier digest would be paired with the new URL.
            LauncherSetupSHA256.clear();
            UrlModifier::ReadListValue(lines, "CLIENT_VESK", "SHA256", LauncherSetupSHA256);
            listParsed = ParseVersion(listedText, listed);
        }
        // ListLoaded needs both versions parsed; otherwise a later call may still process a list.
        if (ownParsed && listParsed) {
            ListLoaded = true;
            NewVersionText = listedText;
            NewVersion = Newer(listed, own);
        }
        VersionText = ownParsed ? "v " + std::to_string(own.Major) + "." + std::to_string(own.Minor) + "." +
                                      std::to_string(own.Build)
                                : std::string();
        UpToDate = !NewVersion;
        // Set before the host is stored, so an exception from the ini file does not change the
        // answer; one thrown earlier returns csFailed.
        answer = NewVersion ? csNewVersion : csUpToDate;
        CheckFinished = true;

        // The server host every module logs in to: only a plain host name is
        // taken from the network; anything else leaves the settings as they were.
        const std::string host = UpdateList.ReadString("SERVERS", "Host1", LauncherLinks().ServerHost);
        if (IsValidHostName(host) && !IniFileName.empty()) {
            TSettingsIniFile ini(IniFileName);
            ini.WriteString("USER", "4", host);
        }
    } catch (...) {
    }
    return answer;
}

}  // namespace kestrune
