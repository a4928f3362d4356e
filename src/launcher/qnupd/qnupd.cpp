// qnupd, the launcher's updater: qnupd "<lock name>" "<set-up command line>".
// Waits until the process holding the single-instance lock of that name has
// ended, then runs the set-up and ends with its exit code. A set-up that the
// launcher left in its private download folder is deleted afterwards.
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/Processes.h"
#include "platform/SingleInstance.h"

namespace {

constexpr unsigned kPollMicroseconds = 100000;

void WaitForLockFree(const std::string& Name) {
    for (;;) {
        auto lock = std::make_unique<TSingleInstance>(Name);
        if (!lock->AlreadyExists()) return;  // released again as it goes
        lock.reset();
        ::usleep(kPollMicroseconds);
    }
}

void RemoveDownloadedSetup(const std::string& CommandLine) {
    const std::vector<std::string> arguments = SplitCommandLine(CommandLine);
    if (arguments.empty()) return;
    const std::string& program = arguments[0];
    const size_t slash = program.rfind('/');
    if (slash == std::string::npos) return;
    const std::string folder = program.substr(0, slash);
    if (folder.find("/kestrune-setup-") == std::string::npos) return;
    ::unlink(program.c_str());
    ::rmdir(folder.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    WaitForLockFree(argv[1]);
    const int32_t code = RunAndWait(argv[2], 1);
    RemoveDownloadedSetup(argv[2]);
    return code < 0 ? 1 : code;
}
