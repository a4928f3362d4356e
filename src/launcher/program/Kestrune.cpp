// Kestrune, the launcher program.
#include "launcher/LauncherStart.h"

int main() {
    int code = 0;
    {
        kestrune::TLauncherStart start;
        code = start.Run();
        start.Finish();
    }
    if (TApplication::Initialized()) TApplication::Shutdown();
    return code;
}
