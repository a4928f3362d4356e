// Kestrune, the launcher program.
#include <cstdio>
#include <cstdlib>

#include "launcher/LauncherStart.h"

int main() {
    int code = 0;
    {
        kestrune::TLauncherStart start;
        code = start.Run();
        start.Finish();
    }
    if (TApplication::Initialized()) TApplication::Shutdown();
    // An update-list download still running (a server that never answers)
    // must not meet the process's static objects being destroyed.
    if (kestrune::TDownloadDocThread::Running() > 0) {
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}
