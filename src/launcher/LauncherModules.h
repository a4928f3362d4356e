// The launcher's seven module tabs: which library serves each, whether it is
// installed, its versions and its download, filled from the launcher's ini
// file and merged with the update list.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/IniFiles.h"

struct TModuleVersion {
    int32_t Major = 0;
    int32_t Minor = 0;
    int32_t Build = 0;
    int32_t Release = 0;
    bool operator==(const TModuleVersion&) const = default;
};

// Parses "Major.Minor.Build[.Release]"; false, with Version left alone, when
// the text is no version.
bool ParseVersion(const std::string& Text, TModuleVersion& Version);

struct TModuleInfo {
    std::string Section;
    std::string Title;
    int32_t LogoIndex = 0;
    std::string DownloadURL;  // empty: not offered
    bool Installed = false;
    std::string FileName;     // full path of the module library
    TModuleVersion InstalledVersion;
    TModuleVersion AvailableVersion;
    int32_t Mode = 0;         // first argument of the library's PluginInitialize
    std::string SetupSHA256;  // hex SHA-256 of the set-up at DownloadURL; empty: not given
};

constexpr int ModulesCount = 7;

// The index is the tab's module index everywhere in the launcher. Records
// with equal Section are one library started in different modes.
extern std::array<TModuleInfo, ModulesCount> ModulesTable;
// The caption of each tab, in table order.
extern const std::array<const char*, ModulesCount> ModuleTabCaptions;

// The update list's launcher version equals our own in major, minor and build.
extern bool LauncherVersionCurrent;

// The launcher program's file and its ini file (the program's path with ".ini").
std::string LauncherFileName();
std::string LauncherIniFileName(const std::string& LauncherFile = LauncherFileName());

// Installed, FileName and InstalledVersion of every record from the ini file
// next to LauncherFile; library paths are relative to that file's folder.
void ReadInstalledModules(bool CopyToAvailable, const std::string& LauncherFile = LauncherFileName());

// Download addresses and available versions from the update list, and
// LauncherVersionCurrent from its "V5_MAIN" entry.
void MergeUpdateList(const TMemIniFile& UpdateList);
