#include "launcher/InnoUpdater.h"

#include <sys/stat.h>

#include <cstdlib>
#include <memory>

#include "launcher/LauncherModules.h"
#include "launcher/SetupFiles.h"
#include "launcher/UfmDownloadProgres.h"
#include "platform/Processes.h"
#include "ui/Dialogs.h"

namespace kestrune {

namespace {

void EndProcess(int Code) { std::_Exit(Code); }

}  // namespace

std::string UpdaterCommandLine(const std::string& LauncherFolder, const std::string& MutexName,
                               const std::string& SetupFile) {
    return "\"" + LauncherFolder + "qnupd\" \"" + MutexName + "\" \"" + SetupFile + " /SP- /SILENT /NOCANCEL\"";
}

namespace InnoUpdater {

void (*ExitProcess)(int Code) = EndProcess;

bool RunSelfUpdate(const std::string& Url, const std::string& HexDigest, const std::string& Title,
                   const std::string& MutexName) {
    return RunSelfUpdate(Url, HexDigest, Title, MutexName, LauncherFileName());
}

bool RunSelfUpdate(const std::string& Url, const std::string& HexDigest, const std::string& Title,
                   const std::string& MutexName, const std::string& LauncherFile) {
    // The set-up keeps its name inside a private folder of its own, so no
    // other user can swap it between its download and its start.
    std::string error;
    std::string setupFile = CreateSetupFile("qnupdstp", error);
    if (setupFile.empty()) {
        Application()->MessageBox(error, "Error", MB_ICONERROR);
        return false;
    }
    {
        auto dialog = std::make_unique<TfmDownloadProgres>(nullptr);
        if (!dialog->Execute(Url, setupFile, Title)) {
            RemoveSetupFile(setupFile);
            return false;
        }
    }
    // Nothing runs from a partly written or failed download: only a whole
    // file reaches this point, and only one the list vouches for runs.
    if (!SetupDigestMatches(setupFile, HexDigest)) {
        RemoveSetupFile(setupFile);
        Application()->MessageBox(SetupDigestMismatchText, "Error", MB_ICONERROR);
        return false;
    }
    ::chmod(setupFile.c_str(), 0700);
    if (StartProcess(UpdaterCommandLine(FolderWithSlash(LauncherFile), MutexName, setupFile))) {
        ExitProcess(0);
        return true;  // only when a test's ExitProcess returns
    }
    RemoveSetupFile(setupFile);
    Application()->MessageBox("Cannot execute downloaded setup file.", "Error", MB_ICONERROR);
    return false;
}

}  // namespace InnoUpdater
}  // namespace kestrune
