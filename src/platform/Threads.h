// Threads and synchronisation objects: a thread base class with cooperative
// stopping, events with manual and automatic reset, re-entrant critical
// sections and counting semaphores.
//
// No thread is ever killed from outside: Terminate only raises a flag that
// Execute polls, and an owner that has to stop a thread calls Terminate,
// wakes whatever the thread waits on, and then WaitFor.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <span>
#include <thread>

#include "platform/Types.h"

// A wait without a time-out.
constexpr uint32_t INFINITE = 0xFFFFFFFF;

enum TWaitResult { wrSignaled, wrTimeout, wrAbandoned, wrError };

// Puts the calling thread to sleep for Milliseconds.
void Sleep(uint32_t Milliseconds);

// An event object. A manual-reset event stays signalled until ResetEvent and
// releases every waiter; an automatic-reset event releases one waiter and is
// reset by that release.
class TEvent {
public:
    TEvent(bool ManualReset, bool InitialState);
    ~TEvent();
    TEvent(const TEvent&) = delete;
    TEvent& operator=(const TEvent&) = delete;

    void SetEvent();
    void ResetEvent();
    // Releases the threads that wait at this moment (all of them for a
    // manual-reset event, one for an automatic one) and leaves the event reset.
    // Waiters in WaitForMultipleEvents are not released by a pulse.
    void PulseEvent();
    // Answers wrSignaled (an automatic-reset event is then reset) or wrTimeout.
    TWaitResult WaitFor(uint32_t Timeout = INFINITE);
    bool GetManualReset() const { return FManualReset; }

    // A descriptor that polls readable while the event is signalled, so that
    // the event can be waited on together with sockets and other descriptors.
    // After poll reports it readable, take the event with WaitFor(0): another
    // waiter may have taken an automatic-reset event first. Answers
    // INVALID_HANDLE_VALUE (with the last error set) when none can be made.
    THandle Handle();

private:
    void MirrorSet();
    void MirrorReset();

    const bool FManualReset;
    std::mutex FLock;
    std::condition_variable FCond;
    bool FSignaled;
    int32_t FWaiters = 0;
    uint64_t FPulseGeneration = 0;  // manual reset: a pulse releases the waiters of earlier generations
    int32_t FPulseTokens = 0;       // automatic reset: waiters a pulse still has to release
    THandle FPollHandle = INVALID_HANDLE_VALUE;
    bool FPollSignaled = false;
};

// Waits until any of Events is signalled and takes that event (the one of
// lowest index when several are). Index receives its position. Answers
// wrSignaled, wrTimeout, or wrError for an empty list, a null entry or a
// failed wait.
TWaitResult WaitForMultipleEvents(std::span<TEvent* const> Events, uint32_t Timeout, int32_t* Index = nullptr);

// A re-entrant lock: the owning thread may enter again and leaves as often as
// it entered. Leave by a thread that does not own it is ignored. Usable with
// std::lock_guard and std::unique_lock.
class TCriticalSection {
public:
    TCriticalSection() = default;
    TCriticalSection(const TCriticalSection&) = delete;
    TCriticalSection& operator=(const TCriticalSection&) = delete;

    void Enter();
    void Leave();
    bool TryEnter();

    void lock() { Enter(); }
    void unlock() { Leave(); }
    bool try_lock() { return TryEnter(); }

private:
    std::mutex FMutex;
    std::atomic<std::thread::id> FOwner{};
    uint32_t FRecursion = 0;  // touched only by the owner
};

// A counting semaphore with a maximum count.
class TSemaphore {
public:
    // Raises EOSError when the counts are negative, the maximum is not
    // positive or the initial count exceeds the maximum.
    TSemaphore(int32_t InitialCount, int32_t MaximumCount);
    TSemaphore(const TSemaphore&) = delete;
    TSemaphore& operator=(const TSemaphore&) = delete;

    // Adds Count. Answers false, and changes nothing, when Count is not
    // positive or the count would pass the maximum. PreviousCount receives the
    // count before the call.
    bool Release(int32_t Count = 1, int32_t* PreviousCount = nullptr);
    // Takes one count.
    TWaitResult WaitFor(uint32_t Timeout = INFINITE);

private:
    std::mutex FLock;
    std::condition_variable FCond;
    int32_t FCount;
    const int32_t FMaximum;
};

enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// A thread base. Nothing runs until Start (or Resume): a derived object is
// complete before its Execute can begin. The owner keeps the object and
// frees it after the thread has ended; a derived class whose Execute uses
// the derived object's members stops the thread (Terminate, wake, WaitFor)
// in its own destructor, because the base destructor runs too late for that.
class TThread {
public:
    TThread();
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Starts the thread once; later calls do nothing. When Terminate came
    // first, Execute is skipped.
    void Start();
    void Resume() { Start(); }
    // Asks Execute to stop at its next check of Terminated().
    void Terminate() { FTerminated = true; }
    bool Terminated() const { return FTerminated; }
    // Waits for the thread to end and answers its ReturnValue. On the
    // user-interface thread the dispatcher's pending calls run meanwhile, so
    // a thread that is sending to it can finish. A thread never started
    // answers at once; a thread waiting for itself raises Exception.
    int32_t WaitFor();
    bool GetFinished() const { return FFinished; }

    // Accepted and kept; the scheduler's priorities are not changed.
    void SetPriority(TThreadPriority Value) { FPriority = Value; }
    TThreadPriority GetPriority() const { return FPriority; }

    int32_t GetReturnValue() const { return FReturnValue; }
    // What escaped from Execute, or null.
    std::exception_ptr GetFatalException() const { return FFatalException; }

    // Runs on the user-interface thread (through the dispatcher) after
    // Execute has returned, before WaitFor returns.
    std::function<void(TThread* Sender)> OnTerminate;

    // Runs Call on the user-interface thread and waits for it; calls it
    // directly on that thread or when no dispatcher is set. An exception of
    // Call is raised again here.
    static void Synchronize(const std::function<void()>& Call);

protected:
    virtual void Execute() = 0;
    virtual void DoTerminate();
    void SetReturnValue(int32_t Value) { FReturnValue = Value; }

private:
    void ThreadProc();

    std::thread FThread;
    std::mutex FJoinLock;
    TEvent FDone{true, false};
    std::atomic<bool> FStarted{false};
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FFinished{false};
    std::atomic<TThreadPriority> FPriority{tpNormal};
    std::atomic<int32_t> FReturnValue{0};
    std::exception_ptr FFatalException;
};
