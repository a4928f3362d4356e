// The launcher program as tests run it: the same start-up, with set-ups also
// fetched over plain HTTP from 127.0.0.1 (the test server has no TLS).
//   --boxes FILE  every message box is appended to FILE as "Caption|Text"
//                 and answered Yes (OK when it has no Yes);
//   --no-loop     the start ends after showing the main form and prints
//                 "shown=1" when the form is visible, then "state=<n>" (the
//                 splash's check state when it closed) and "status=<text>";
//   --ca FILE     transfers trust the certificate authorities of FILE
//                 instead of the system's (the tests' own HTTPS server).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "launcher/LauncherStart.h"
#include "launcher/SetupFiles.h"
#include "platform/Internet.h"
#include "ui/Dialogs.h"

namespace {

class TRecordedBoxes : public TMessageBoxService {
public:
    explicit TRecordedBoxes(std::string File) : File(std::move(File)) {}
    int32_t Show(const TBoxRequest& Box) override {
        std::ofstream(File, std::ios::app) << Box.Caption << '|' << Box.Text << '\n';
        const uint32_t buttons = Box.Flags & 0xF;
        return buttons == MB_YESNO || buttons == MB_YESNOCANCEL ? IDYES : IDOK;
    }
    std::string File;
};

}  // namespace

int main(int argc, char** argv) {
    kestrune::AllowLoopbackHttpSetups = true;
    bool loop = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--boxes") == 0 && i + 1 < argc)
            SetMessageBoxService(std::make_shared<TRecordedBoxes>(argv[++i]));
        else if (std::strcmp(argv[i], "--no-loop") == 0)
            loop = false;
        else if (std::strcmp(argv[i], "--ca") == 0 && i + 1 < argc)
            InternetSettings().CAFile = argv[++i];
    }
    int code = 0;
    {
        kestrune::TLauncherStart start;
        start.RunLoop = loop;
        code = start.Run();
        if (!loop) {
            std::printf("shown=%d\n", start.MainForm && start.MainForm->GetVisible() ? 1 : 0);
            std::printf("state=%d\nstatus=%s\n", int(start.CheckState), start.StatusText.c_str());
        }
        start.Finish();
    }
    SetMessageBoxService(nullptr);
    if (TApplication::Initialized()) TApplication::Shutdown();
    std::fflush(nullptr);
    // A download thread may still run; it must not meet static destructors.
    if (kestrune::TDownloadDocThread::Running() > 0) std::_Exit(code);
    return code;
}
