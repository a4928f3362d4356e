// The launcher's self-update: downloads the launcher's set-up, hands it to
// the updater program "qnupd" and ends, so the set-up can replace the
// launcher once it is gone.
#pragma once

#include <string>

namespace kestrune {

// The updater's command line: the launcher folder's "qnupd", the lock name and
// the set-up command line, each of the two in double quotes.
std::string UpdaterCommandLine(const std::string& LauncherFolder, const std::string& MutexName,
                               const std::string& SetupFile);

namespace InnoUpdater {

// Returns only when the update could not start (the file is then deleted);
// once the updater runs, the process ends with exit code 0. A downloaded
// set-up whose SHA-256 differs from HexDigest (when one is given) is
// refused and never handed to the updater.
bool RunSelfUpdate(const std::string& Url, const std::string& HexDigest, const std::string& Title,
                   const std::string& MutexName);
// The same for the launcher program LauncherFile, whose folder holds qnupd.
bool RunSelfUpdate(const std::string& Url, const std::string& HexDigest, const std::string& Title,
                   const std::string& MutexName, const std::string& LauncherFile);

// What ends the process once the updater started; tests replace it.
extern void (*ExitProcess)(int Code);

}  // namespace InnoUpdater
}  // namespace kestrune
