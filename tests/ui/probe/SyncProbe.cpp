// A library of its own that synchronises with the user-interface thread from
// a thread it starts, as a module's worker thread does.
#include <cstdint>
#include <functional>
#include <thread>

#include "platform/Threads.h"
#include "ui/Forms.h"

namespace {

class TProbeThread : public TThread {
public:
    std::thread::id RanOn;

protected:
    void Execute() override {
        Synchronize([this] { RanOn = std::this_thread::get_id(); });
    }
};

}  // namespace

// Answers a hash of the id of the thread the synchronised call ran on.
extern "C" __attribute__((visibility("default"))) uint64_t QnSyncProbeRun() {
    TProbeThread thread;
    thread.Start();
    thread.WaitFor();
    return std::hash<std::thread::id>{}(thread.RanOn);
}

// This library's own application facade.
extern "C" __attribute__((visibility("default"))) TApplication* QnSyncProbeApplication() { return Application(); }
