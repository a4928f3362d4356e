// A stamped program the tests start as a second process.
//   version [file]              prints this program's version, then that of file
//   hold NAME                   takes the single-instance lock NAME and serves
//                               activation requests until its input closes
//                               (at most a minute); prints "ready", then one
//                               line per request
//   start NAME CLASS PREFIX     a later start: exits 0 when the lock was free,
//                               3 when the running instance found its window,
//                               4 when it did not answer so
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "engine/base/QnUtils.h"
#include "platform/Dispatcher.h"
#include "platform/SingleInstance.h"

namespace {

int Hold(const std::string& name) {
    TSingleInstance instance(name);
    if (instance.AlreadyExists()) return 5;
    auto dispatcher = std::make_shared<TQueueDispatcher>();
    SetDispatcher(dispatcher);
    const bool listening = instance.Listen([&](const std::string& className, const std::string& prefix) {
        std::printf("activate %s|%s|ui=%d\n", className.c_str(), prefix.c_str(), dispatcher->IsUIThread() ? 1 : 0);
        std::fflush(stdout);
        return true;
    });
    if (!listening) return 6;
    std::printf("ready\n");
    std::fflush(stdout);
    for (int tick = 0; tick < 6000; ++tick) {
        dispatcher->ProcessPending();
        pollfd in{0, POLLIN, 0};
        if (::poll(&in, 1, 10) > 0) {
            char c;
            if (::read(0, &c, 1) <= 0) break;
        }
    }
    dispatcher->Close();
    SetDispatcher(nullptr);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "version") {
        std::printf("%s\n", GetAppVersion("").c_str());
        if (argc > 2) std::printf("%s\n", GetAppVersion(argv[2]).c_str());
        return 0;
    }
    if (mode == "hold" && argc == 3) return Hold(argv[2]);
    if (mode == "start" && argc == 5) {
        TSingleInstance instance(argv[2]);
        if (!instance.AlreadyExists()) return 0;
        return instance.RequestActivation(argv[3], argv[4]) ? 3 : 4;
    }
    std::fprintf(stderr, "unknown mode\n");
    return 2;
}
