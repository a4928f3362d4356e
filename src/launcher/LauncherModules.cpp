/*
 * Keeps the table of module records that the launcher's tabs work from. ReadInstalledModules fills
 * in what is on disk, and MergeUpdateList then adds what the update list offers. That order
 * matters, because the merge falls back on the installed versions. The table is one shared global,
 * changed in place.
 */
#include "launcher/LauncherModules.h"

#include "engine/base/QnUtils.h"
#include "platform/Environment.h"
#include "platform/Files.h"

// Row order is the tab index and must match ModuleTabCaptions. The three MODULE_HDD rows share one
// ini entry and differ in Mode: 0, 2 and 3.
std::array<TModuleInfo, ModulesCount> ModulesTable = {{
    {"MODULE_HDD", "PC Partition Recovery", 0, "", false, "", {}, {}, 0, ""},
    {"MODULE_UNDELETE", "File Undelete Recovery", 1, "", false, "", {}, {}, 1, ""},
    {"MODULE_CD", "CD/DVD Recovery", 2, "", false, "", {}, {}, 0, ""},
    {"MODULE_EMAIL", "Email Recovery", 3, "", false, "", {}, {}, 0, ""},
    {"MODULE_HDD", "Photo Recovery", 4, "", false, "", {}, {}, 2, ""},
    {"MODULE_HDD", "Mac Partition Recovery", 5, "", false, "", {}, {}, 3, ""},
    {"MODULE_RAID", "RAID Recovery", 7, "", false, "", {}, {}, 3, ""},
}};

const std::array<const char*, ModulesCount> ModuleTabCaptions = {
    "PC Partition", "File Undelete", "CD/DVD ROM", "Deleted Email", "Photos", "Mac Partition", "Raid",
};

bool LauncherVersionCurrent = false;

bool ParseVersion(const std::string& Text, TModuleVersion& Version) {
    TModuleVersion v;
    if (!StrToVersion(Text, v.Major, v.Minor, v.Build, v.Release)) return false;
    Version = v;
    return true;
}

namespace {

std::string FolderOf(const std::string& Path) {
    const size_t slash = Path.rfind('/');
    return slash == std::string::npos ? std::string() : Path.substr(0, slash + 1);
}

}  // namespace

std::string LauncherFileName() { return GetProgramFileName(); }

std::string LauncherIniFileName(const std::string& LauncherFile) {
    const size_t slash = LauncherFile.rfind('/');
    const size_t dot = LauncherFile.rfind('.');
    // A dot counts only after the last slash: "/opt/app.d/run" becomes "/opt/app.d/run.ini", while
    // "/opt/run.bin" becomes "/opt/run.ini".
    const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (hasExt ? LauncherFile.substr(0, dot) : LauncherFile) + ".ini";
}

void ReadInstalledModules(bool CopyToAvailable, const std::string& LauncherFile) {
    const TMemIniFile ini(LauncherIniFileName(LauncherFile));
    const std::string folder = FolderOf(LauncherFile);
    for (TModuleInfo& m : ModulesTable) {
        m.Installed = ini.ReadBool(m.Section, "INSTALLED", false);
        if (!m.Installed) continue;
        m.FileName = folder + ini.ReadString(m.Section, "FILENAME", "");
        TModuleVersion version;
        // The ini flag alone is not enough: a library that is gone or has no readable version
        // counts as not installed.
        if (!FileExists(m.FileName) || !ParseVersion(GetAppVersion(m.FileName), version)) {
            m.Installed = false;
            continue;
        }
        m.InstalledVersion = version;
        if (CopyToAvailable) m.AvailableVersion = version;
    }
}

void MergeUpdateList(const TMemIniFile& UpdateList) {
    for (TModuleInfo& m : ModulesTable) {
        m.DownloadURL = UpdateList.ReadString(m.Section, "URL", "");
        m.SetupSHA256 = UpdateList.ReadString(m.Section, "SHA256", "");
        // Without a listed version the installed one stands in, so the two compare equal.
        if (!ParseVersion(UpdateList.ReadString(m.Section, "VERSION", ""), m.AvailableVersion))
            m.AvailableVersion = m.InstalledVersion;
    }
    TModuleVersion listed, own;
    if (ParseVersion(UpdateList.ReadString("V5_MAIN", "VERSION", ""), listed) && ParseVersion(GetAppVersion(), own))
        LauncherVersionCurrent = listed.Major == own.Major && listed.Minor == own.Minor && listed.Build == own.Build;
}
