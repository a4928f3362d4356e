/*
 * Hands calls from other threads to the thread that created the queue. Post and Send append to
 * FQueue under FLock and set FPending; ProcessPending takes calls off the front and runs them with
 * the lock released. A Send also shares a TSentCall with its queue entry and blocks on it until
 * ProcessPending or Close finishes it.
 */
#include "platform/Dispatcher.h"

#include <utility>

namespace {

std::mutex GDispatcherLock;
std::shared_ptr<TDispatcher> GDispatcher;

}  // namespace

void SetDispatcher(std::shared_ptr<TDispatcher> Dispatcher) {
    std::lock_guard<std::mutex> lock(GDispatcherLock);
    GDispatcher = std::move(Dispatcher);
}

std::shared_ptr<TDispatcher> GetDispatcher() {
    std::lock_guard<std::mutex> lock(GDispatcherLock);
    // The copy is made under the lock, so the caller's dispatcher stays alive even if
    // SetDispatcher replaces it meanwhile.
    return GDispatcher;
}

// The sender waits on this; the user-interface thread fills it in.
struct TQueueDispatcher::TSentCall {
    std::mutex Lock;
    std::condition_variable Cond;
    bool Done = false;
    bool Ran = false;
    std::exception_ptr Error;

    void Finish(bool ran, std::exception_ptr error) {
        std::lock_guard<std::mutex> lock(Lock);
        Done = true;
        Ran = ran;
        Error = std::move(error);
        Cond.notify_all();
    }
};

TQueueDispatcher::TQueueDispatcher() : FUIThread(std::this_thread::get_id()) {}

TQueueDispatcher::~TQueueDispatcher() { Close(); }

void TQueueDispatcher::Post(std::function<void()> Call) {
    {
        std::lock_guard<std::mutex> lock(FLock);
        if (FClosed) return;
        FQueue.push_back({std::move(Call), nullptr});
    }
    FPending.SetEvent();
}

bool TQueueDispatcher::Send(std::function<void()> Call) {
    // Queued from this thread, the call would never run: the only thread that empties the queue
    // would be waiting for it.
    if (IsUIThread()) {
        Call();
        return true;
    }
    auto sent = std::make_shared<TSentCall>();
    {
        std::lock_guard<std::mutex> lock(FLock);
        // Tested under the lock Close takes, so a call is either refused here or already in the
        // queue Close empties; no sender slips between.
        if (FClosed) return false;
        FQueue.push_back({std::move(Call), sent});
    }
    FPending.SetEvent();
    std::unique_lock<std::mutex> lock(sent->Lock);
    // The predicate covers a Finish that came before the wait as well as spurious wake-ups.
    sent->Cond.wait(lock, [&] { return sent->Done; });
    if (sent->Error) std::rethrow_exception(sent->Error);
    return sent->Ran;
}

int32_t TQueueDispatcher::ProcessPending() {
    size_t left;
    {
        std::lock_guard<std::mutex> lock(FLock);
        left = FQueue.size();
    }
    // Only what was queued on entry: a call that queues another does not keep us here.
    int32_t ran = 0;
    for (; left > 0; --left) {
        TQueued next;
        {
            std::lock_guard<std::mutex> lock(FLock);
            // A call may itself run ProcessPending. With three queued, if the first runs the other
            // two that way, the outer loop finds nothing left and answers 1.
            if (FQueue.empty()) break;
            next = std::move(FQueue.front());
            FQueue.pop_front();
        }
        ++ran;
        if (!next.Sent) {
            next.Call();
            continue;
        }
        // A sent call's exception belongs to its sender, so it is carried there and the loop goes
        // on.
        std::exception_ptr error;
        try {
            next.Call();
        } catch (...) {
            error = std::current_exception();
        }
        next.Sent->Finish(true, std::move(error));
    }
    return ran;
}

void TQueueDispatcher::WaitWhileProcessing(TEvent& Done) {
    TEvent* events[] = {&Done, &FPending};
    for (;;) {
        ProcessPending();
        int32_t index = -1;
        const TWaitResult result = WaitForMultipleEvents(events, INFINITE, &index);
        // Index 0 is Done; index 1 means calls were queued, so the loop goes round to run them.
        if (result == wrSignaled && index == 0) return;
        if (result != wrSignaled) {
            // No descriptors to poll: fall back to looking now and then.
            while (Done.WaitFor(10) != wrSignaled) ProcessPending();
            return;
        }
    }
}

void TQueueDispatcher::Close() {
    std::deque<TQueued> dropped;
    {
        std::lock_guard<std::mutex> lock(FLock);
        FClosed = true;
        // Swapped out so that senders are released, and the dropped calls destroyed, without FLock
        // held.
        dropped.swap(FQueue);
    }
    for (auto& call : dropped)
        if (call.Sent) call.Sent->Finish(false, nullptr);
}
