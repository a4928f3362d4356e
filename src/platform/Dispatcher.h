// The one way by which engine and worker threads reach the user-interface
// thread. The user-interface layer implements it over its event loop; tests
// use TQueueDispatcher and run its calls on the thread that plays the UI.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/Threads.h"

class TDispatcher {
public:
    virtual ~TDispatcher() = default;
    // Queues Call for the user-interface thread and returns at once.
    virtual void Post(std::function<void()> Call) = 0;
    // Runs Call on the user-interface thread and waits until it has run; on
    // that thread it runs at once. An exception of Call is raised again in
    // the caller. Answers false, without running Call, when the dispatcher
    // no longer delivers.
    virtual bool Send(std::function<void()> Call) = 0;
    virtual bool IsUIThread() const = 0;
    // On the user-interface thread: waits until Done is signalled while the
    // calls that arrive meanwhile run.
    virtual void WaitWhileProcessing(TEvent& Done) = 0;
};

// The dispatcher in use (none until set).
void SetDispatcher(std::shared_ptr<TDispatcher> Dispatcher);
std::shared_ptr<TDispatcher> GetDispatcher();

// A plain queue. The thread that creates it is the user-interface thread and
// runs the queued calls with ProcessPending.
class TQueueDispatcher : public TDispatcher {
public:
    TQueueDispatcher();
    ~TQueueDispatcher() override;

    void Post(std::function<void()> Call) override;
    bool Send(std::function<void()> Call) override;
    bool IsUIThread() const override { return std::this_thread::get_id() == FUIThread; }
    void WaitWhileProcessing(TEvent& Done) override;

    // Runs the calls queued so far, in order, and answers how many ran. An
    // exception of a posted call leaves here, the calls after it stay queued.
    int32_t ProcessPending();
    // Stops delivering: queued calls are dropped, waiting senders are
    // released (their Send answers false), later calls are refused.
    void Close();

private:
    struct TSentCall;
    struct TQueued {
        std::function<void()> Call;
        std::shared_ptr<TSentCall> Sent;  // null for a posted call
    };

    const std::thread::id FUIThread;
    std::mutex FLock;
    std::deque<TQueued> FQueue;
    bool FClosed = false;
    TEvent FPending{false, false};  // wakes WaitWhileProcessing
};
