/*
 * Exercises Windows-style events, semaphores, critical sections, threads and a UI call queue with
 * real threads and short real waits. Where a signal must arrive, the tests mostly wait with
 * INFINITE, so a lost wake-up shows as a hang; where none may arrive, they wait 0 to 50 ms and
 * expect a timeout. In the dispatcher tests the test thread plays the UI thread: workers hand it
 * calls and block until it pumps the queue, waits for the thread or closes the dispatcher.
 */
#include "platform/Threads.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/Dispatcher.h"
#include "platform/Exceptions.h"

namespace {

// Whether a descriptor polls readable right now.
bool Readable(THandle h) {
    // The zero timeout makes poll answer at once. The revents test is needed because poll also
    // returns 1 for an error or hang-up, which is not the same as readable.
    pollfd p{h, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

TEST(Event, ManualAndAutomaticResetWithTimeouts) {
    // The two results are those of two waits in a row on a fresh event. An automatic event that
    // starts signalled answers the first wait and is reset by it, so the second runs into its
    // timeout.
    struct Case {
        bool manual, initial;
        TWaitResult first, second;
    } cases[] = {
        {true, true, wrSignaled, wrSignaled},
        {false, true, wrSignaled, wrTimeout},
        {true, false, wrTimeout, wrTimeout},
        {false, false, wrTimeout, wrTimeout},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "manual " << c.manual << " initial " << c.initial);
        TEvent e(c.manual, c.initial);
        EXPECT_EQ(e.WaitFor(0), c.first);
        EXPECT_EQ(e.WaitFor(20), c.second);
        e.SetEvent();
        e.SetEvent();  // signalling a signalled event changes nothing
        EXPECT_EQ(e.WaitFor(20), wrSignaled);
        // Signals do not add up: after two SetEvent calls the wait above took the only one, so an
        // automatic event times out here while a manual one is still set.
        EXPECT_EQ(e.WaitFor(0), c.manual ? wrSignaled : wrTimeout);
        e.SetEvent();
        e.ResetEvent();
        EXPECT_EQ(e.WaitFor(0), wrTimeout);
        e.SetEvent();
        e.PulseEvent();  // no one waits: only the reset remains
        EXPECT_EQ(e.WaitFor(0), wrTimeout);
    }
}

TEST(Event, ManualReleasesEveryWaiterAutomaticOnePerSignal) {
    for (bool manual : {true, false}) {
        SCOPED_TRACE(manual ? "manual" : "automatic");
        TEvent e(manual, false);
        // Counts the waiters that got through. The maximum of 100 is far above the three threads,
        // so no Release is refused.
        TSemaphore released(0, 100);
        std::vector<std::thread> waiters;
        for (int i = 0; i < 3; ++i)
            waiters.emplace_back([&] {
                if (e.WaitFor(INFINITE) == wrSignaled) released.Release();
            });
        // The waiters may not have reached WaitFor yet. That does no harm, because the event stays
        // set until a wait takes it or a reset clears it.
        e.SetEvent();
        const int expected = manual ? 3 : 1;
        for (int i = 0; i < expected; ++i) ASSERT_EQ(released.WaitFor(INFINITE), wrSignaled);
        // One more release within 50 ms would mean that a single signal let too many waiters pass.
        EXPECT_EQ(released.WaitFor(50), wrTimeout);
        if (!manual) {
            // Three waiters need three signals on an automatic event. Each further one is sent
            // only after the previous release has been seen, since two sets with no wait between
            // them would merge into one and leave a thread blocked in the join.
            e.SetEvent();
            ASSERT_EQ(released.WaitFor(INFINITE), wrSignaled);
            EXPECT_EQ(released.WaitFor(50), wrTimeout);
            e.SetEvent();
        }
        for (auto& t : waiters) t.join();
    }
}

TEST(Event, PulseReleasesAWaiterAndLeavesTheEventReset) {
    for (bool manual : {true, false}) {
        SCOPED_TRACE(manual ? "manual" : "automatic");
        TEvent e(manual, false);
        std::atomic<bool> done{false};
        std::thread waiter([&] { done = e.WaitFor(INFINITE) == wrSignaled; });
        // The waiter may not be waiting yet; pulse until it has been released.
        for (int i = 0; i < 10000 && !done; ++i) {
            e.PulseEvent();
            Sleep(1);
        }
        waiter.join();
        EXPECT_TRUE(done);
        // The last pulse may come after the waiter has already gone, but a pulse always ends in a
        // reset, so no signal may be left over.
        EXPECT_EQ(e.WaitFor(0), wrTimeout);
    }
}

TEST(Event, HandlePollsReadableWhileSignalled) {
    TEvent e(false, true);
    // The descriptor is fetched once and polled through all the changes below, so it has to follow
    // the event's state for as long as the event lives.
    const THandle h = e.Handle();
    ASSERT_GE(h, 0);
    EXPECT_TRUE(Readable(h));
    EXPECT_EQ(e.WaitFor(0), wrSignaled);  // an automatic reset clears the descriptor too
    EXPECT_FALSE(Readable(h));
    e.SetEvent();
    EXPECT_TRUE(Readable(h));
    e.ResetEvent();
    EXPECT_FALSE(Readable(h));
}

TEST(Event, WaitForMultipleAnswersTheSignalledOne) {
    TEvent a(false, false), b(true, false), c(false, false);
    TEvent* events[] = {&a, &b, &c};
    int32_t index = -1;
    EXPECT_EQ(WaitForMultipleEvents(events, 20, &index), wrTimeout);

    b.SetEvent();
    c.SetEvent();
    EXPECT_EQ(WaitForMultipleEvents(events, 0, &index), wrSignaled);
    EXPECT_EQ(index, 1);  // the lowest index wins, and a manual event stays set
    EXPECT_EQ(WaitForMultipleEvents(events, 0, &index), wrSignaled);
    EXPECT_EQ(index, 1);
    b.ResetEvent();
    // c was signalled all along: the two waits that answered b did not consume it. Only the event
    // that is answered may be reset, otherwise this wait would time out.
    EXPECT_EQ(WaitForMultipleEvents(events, 0, &index), wrSignaled);
    EXPECT_EQ(index, 2);
    EXPECT_EQ(c.WaitFor(0), wrTimeout);  // taken by the wait

    std::thread setter([&] {
        Sleep(10);
        a.SetEvent();
    });
    // All three events are reset by now, so this wait really blocks until the setter signals a,
    // and index must change from 2 to 0.
    EXPECT_EQ(WaitForMultipleEvents(events, INFINITE, &index), wrSignaled);
    EXPECT_EQ(index, 0);
    setter.join();

    TEvent* withNull[] = {&a, nullptr};
    // An empty list and a null entry are errors in their own right and must not be reported as a
    // timeout.
    EXPECT_EQ(WaitForMultipleEvents({}, 0, &index), wrError);
    EXPECT_EQ(WaitForMultipleEvents(withNull, 0, &index), wrError);
}

TEST(CriticalSection, ReentersOnItsOwnThreadAndExcludesOthers) {
    TCriticalSection cs;
    // The attempt has to come from another thread, because the owner's own TryEnter would succeed
    // by re-entering. The probe leaves again at once so that it does not change the state under
    // test.
    auto otherCanEnter = [&] {
        bool entered = false;
        std::thread t([&] {
            entered = cs.TryEnter();
            if (entered) cs.Leave();
        });
        t.join();
        return entered;
    };
    cs.Enter();
    // This is the second level of ownership, so the section becomes free only after two calls of
    // Leave by this thread. After the first one the other thread is still refused.
    EXPECT_TRUE(cs.TryEnter());
    EXPECT_FALSE(otherCanEnter());
    std::thread([&] { cs.Leave(); }).join();  // not the owner: ignored
    EXPECT_FALSE(otherCanEnter());
    cs.Leave();
    EXPECT_FALSE(otherCanEnter());
    cs.Leave();
    EXPECT_TRUE(otherCanEnter());
    cs.Leave();  // not held at all: ignored
    EXPECT_TRUE(otherCanEnter());

    // A plain integer on purpose: only the critical section keeps the increments apart. 4 threads
    // with 5000 rounds each give 20000, and a smaller total means that two threads were inside
    // together. The nested guard makes each round re-enter.
    int64_t counter = 0;
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w)
        workers.emplace_back([&] {
            for (int i = 0; i < 5000; ++i) {
                std::lock_guard<TCriticalSection> outer(cs);
                std::lock_guard<TCriticalSection> inner(cs);
                ++counter;
            }
        });
    for (auto& t : workers) t.join();
    EXPECT_EQ(counter, 20000);
}

TEST(Semaphore, CountsUpToTheMaximum) {
    TSemaphore s(1, 3);
    int32_t previous = -1;
    EXPECT_TRUE(s.Release(2, &previous));
    EXPECT_EQ(previous, 1);
    EXPECT_FALSE(s.Release(1, &previous));  // would pass the maximum
    // A refused release still reports the current count and adds nothing, which the three
    // successful waits and the timeout below confirm.
    EXPECT_EQ(previous, 3);
    EXPECT_FALSE(s.Release(0));
    EXPECT_FALSE(s.Release(-1));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(s.WaitFor(0), wrSignaled) << i;
    EXPECT_EQ(s.WaitFor(20), wrTimeout);

    // At the largest 32-bit count, one more must be refused; a check that adds first and compares
    // afterwards would overflow.
    TSemaphore big(0, 2147483647);
    EXPECT_TRUE(big.Release(2147483647));
    EXPECT_FALSE(big.Release(1));

    std::thread releaser([&] { s.Release(1); });
    EXPECT_EQ(s.WaitFor(INFINITE), wrSignaled);
    releaser.join();

    struct Bad {
        int32_t initial, maximum;
    } bad[] = {{-1, 1}, {0, 0}, {2, 1}, {0, -5}};
    for (const auto& b : bad) EXPECT_THROW(TSemaphore(b.initial, b.maximum), EOSError) << b.initial << " " << b.maximum;
}

// Runs until told to stop, counting its rounds.
class TCountingThread : public TThread {
public:
    // The stop and the wait belong in this destructor: Execute uses Runs and Running, which are
    // destroyed before the base class destructor gets its turn.
    ~TCountingThread() override {
        Terminate();
        WaitFor();
    }
    std::atomic<int> Runs{0};
    std::atomic<bool> Running{false};
    // Not atomic, so it must be set before Start.
    bool Raise = false;

protected:
    void Execute() override {
        ++Runs;
        if (Raise) throw std::runtime_error("failed");
        while (!Terminated()) {
            Running = true;
            Sleep(1);
        }
        SetReturnValue(42);
    }
};

TEST(Thread, StopsCooperativelyAndAnswersItsReturnValue) {
    TCountingThread t;
    EXPECT_EQ(t.WaitFor(), 0);  // never started
    t.SetPriority(tpLower);
    EXPECT_EQ(t.GetPriority(), tpLower);
    t.Start();
    t.Resume();  // a second start does nothing
    while (!t.Running) Sleep(1);
    EXPECT_FALSE(t.GetFinished());
    // Running has been seen true, so Execute is known to be in its loop. A Terminate that came
    // before the thread got going would skip Execute altogether, as the next test shows.
    t.Terminate();
    EXPECT_EQ(t.WaitFor(), 42);
    EXPECT_TRUE(t.GetFinished());
    EXPECT_EQ(t.Runs, 1);
    EXPECT_EQ(t.GetFatalException(), nullptr);
}

TEST(Thread, TerminatedBeforeStartSkipsExecuteAndEscapingExceptionsAreKept) {
    TCountingThread skipped;
    skipped.Terminate();
    skipped.Start();
    skipped.WaitFor();
    EXPECT_EQ(skipped.Runs, 0);

    TCountingThread failing;
    failing.Raise = true;
    failing.Start();
    failing.WaitFor();
    // An ASSERT, because rethrowing a null exception pointer is undefined.
    ASSERT_NE(failing.GetFatalException(), nullptr);
    EXPECT_THROW(std::rethrow_exception(failing.GetFatalException()), std::runtime_error);
}

// Installs a fresh queue as the global dispatcher for each test, with the test thread as the UI
// thread.
class DispatcherTest : public testing::Test {
protected:
    void SetUp() override { SetDispatcher(FUI); }
    void TearDown() override {
        // Closing comes first so that a sender still waiting is released before the global
        // dispatcher is taken away.
        FUI->Close();
        SetDispatcher(nullptr);
    }
    // Runs the UI queue until at least one call ran.
    void ProcessOne() {
        while (FUI->ProcessPending() == 0) Sleep(1);
    }
    std::shared_ptr<TQueueDispatcher> FUI = std::make_shared<TQueueDispatcher>();
};

TEST_F(DispatcherTest, SendFromAWorkerWaitsForTheUIThread) {
    const auto ui = std::this_thread::get_id();
    std::atomic<bool> senderWentOn{false};
    std::thread::id ranOn;
    bool senderWaited = false;
    std::thread worker([&] {
        TThread::Synchronize([&] {
            ranOn = std::this_thread::get_id();
            // While the call runs, the worker must still be inside Synchronize, so its flag has to
            // be false here. A send that returned early could set it too soon.
            senderWaited = !senderWentOn;
        });
        senderWentOn = true;
    });
    ProcessOne();
    worker.join();
    EXPECT_EQ(ranOn, ui);
    EXPECT_TRUE(senderWaited);
    EXPECT_TRUE(senderWentOn);

    // On the UI thread itself a send runs at once.
    bool ran = false;
    // Nothing pumps the queue at this point, so a send that queued itself and waited would block
    // forever.
    EXPECT_TRUE(FUI->Send([&] { ran = true; }));
    EXPECT_TRUE(ran);
}

TEST_F(DispatcherTest, PostedCallsRunInOrderAndSentExceptionsReachTheSender) {
    std::vector<int> order;
    FUI->Post([&] { order.push_back(1); });
    FUI->Post([&] { order.push_back(2); });
    EXPECT_EQ(FUI->ProcessPending(), 2);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(FUI->ProcessPending(), 0);

    bool caught = false;
    std::thread worker([&] {
        try {
            // The exception is thrown on the UI thread but must surface from Send on the worker.
            // ProcessOne on the UI thread must return normally.
            FUI->Send([] { throw EAbort("stop"); });
        } catch (const EAbort&) {
            caught = true;
        }
    });
    ProcessOne();
    worker.join();
    EXPECT_TRUE(caught);
}

TEST_F(DispatcherTest, CloseReleasesAWaitingSender) {
    std::atomic<bool> answered{false};
    bool ran = false;
    // Starts as the opposite of the expected answer, so the check below proves that Send really
    // returned false.
    bool result = true;
    std::thread worker([&] {
        result = FUI->Send([&] { ran = true; });
        answered = true;
    });
    // Close at whatever moment: before the send is queued it is refused,
    // after it the waiting sender is released. Either way it never runs.
    Sleep(5);
    FUI->Close();
    worker.join();
    EXPECT_TRUE(answered);
    EXPECT_FALSE(result);
    EXPECT_FALSE(ran);
    // The abandoned call must be gone from the queue as well: it refers to the sender's variables,
    // and the sender no longer waits.
    EXPECT_EQ(FUI->ProcessPending(), 0);
}

// Sends to the UI thread from Execute; its owner waits on the UI thread.
class TSendingThread : public TThread {
public:
    ~TSendingThread() override { WaitFor(); }
    // A plain int is enough, since the UI thread changes it only while the worker is blocked in
    // Synchronize.
    int Seen = 0;

protected:
    void Execute() override {
        for (int i = 0; i < 3; ++i) Synchronize([this] { ++Seen; });
        SetReturnValue(Seen);
    }
};

TEST_F(DispatcherTest, WaitForOnTheUIThreadRunsSendsAndOnTerminate) {
    TSendingThread t;
    std::thread::id terminatedOn;
    t.OnTerminate = [&](TThread* sender) {
        EXPECT_EQ(sender, &t);
        terminatedOn = std::this_thread::get_id();
    };
    t.Start();
    // The worker needs the UI thread for three sends while the UI thread waits for the worker. A
    // plain join would deadlock, so WaitFor has to run queued calls while it waits, and
    // OnTerminate must also have run here before it returns.
    EXPECT_EQ(t.WaitFor(), 3);
    EXPECT_EQ(terminatedOn, std::this_thread::get_id());
}

}  // namespace
