/*
 * Builds events, critical sections, semaphores and threads with Windows behaviour on standard
 * mutexes, condition variables and eventfd. WaitForMultipleEvents sleeps in poll on the events'
 * descriptors and then claims an event through its own WaitFor. TThread runs Execute, then
 * DoTerminate, and sets FDone last; its WaitFor waits for that event and joins. Since Synchronize
 * sends calls to the user-interface thread, a wait on that thread goes through the dispatcher
 * instead of simply blocking.
 */
#include "platform/Threads.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <system_error>
#include <vector>

#include "platform/Dispatcher.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"

void Sleep(uint32_t Milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(Milliseconds)); }

// ---------------------------------------------------------------------------
// TEvent. The state lives under the mutex; the poll descriptor, made only
// when someone asks for it, mirrors that state so that poll sees it.

TEvent::TEvent(bool ManualReset, bool InitialState) : FManualReset(ManualReset), FSignaled(InitialState) {}

TEvent::~TEvent() {
    if (FPollHandle >= 0) ::close(FPollHandle);
}

void TEvent::MirrorSet() {
    // The caller holds FLock. FPollSignaled lets one write through per signal, so the counter
    // stays at 0 or 1 and a single read clears it.
    if (FPollHandle < 0 || FPollSignaled) return;
    const uint64_t one = 1;
    if (::write(FPollHandle, &one, sizeof(one)) == sizeof(one)) FPollSignaled = true;
}

void TEvent::MirrorReset() {
    if (FPollHandle < 0 || !FPollSignaled) return;
    uint64_t value;
    // The descriptor is non-blocking, so this cannot hang with the lock held; EAGAIN means that
    // the counter was zero already.
    if (::read(FPollHandle, &value, sizeof(value)) == sizeof(value) || errno == EAGAIN) FPollSignaled = false;
}

void TEvent::SetEvent() {
    std::lock_guard<std::mutex> lock(FLock);
    FSignaled = true;
    MirrorSet();
    if (FManualReset)
        FCond.notify_all();
    else
        FCond.notify_one();
}

void TEvent::ResetEvent() {
    std::lock_guard<std::mutex> lock(FLock);
    FSignaled = false;
    MirrorReset();
}

void TEvent::PulseEvent() {
    std::lock_guard<std::mutex> lock(FLock);
    // A pulse frees waiters without leaving the event set. With manual reset a new generation
    // number frees everyone waiting; otherwise each pulse adds one token, so of three waiters one
    // goes on and two sleep again. Threads in WaitForMultipleEvents are not counted in FWaiters,
    // and a pulse does not release them.
    if (FWaiters > 0) {
        if (FManualReset)
            ++FPulseGeneration;
        else if (FPulseTokens < FWaiters)
            ++FPulseTokens;
        FCond.notify_all();
    }
    FSignaled = false;
    MirrorReset();
}

TWaitResult TEvent::WaitFor(uint32_t Timeout) {
    std::unique_lock<std::mutex> lock(FLock);
    if (!FSignaled && Timeout != 0) {
        // Remembered before sleeping, so that only a pulse that comes after this point counts.
        const uint64_t generation = FPulseGeneration;
        auto released = [&] {
            return FSignaled || (FManualReset ? FPulseGeneration != generation : FPulseTokens > 0);
        };
        ++FWaiters;
        if (Timeout == INFINITE)
            FCond.wait(lock, released);
        else
            FCond.wait_for(lock, std::chrono::milliseconds(Timeout), released);
        --FWaiters;
        // Here only a pulse or a time-out is left to tell apart; an event that is set is consumed
        // further down, as for a caller that never slept.
        if (!FSignaled) {
            TWaitResult result = wrTimeout;
            if (FManualReset && FPulseGeneration != generation) {
                result = wrSignaled;
            } else if (!FManualReset && FPulseTokens > 0) {
                --FPulseTokens;
                result = wrSignaled;
            }
            // A pulse releases only threads that were waiting when it came.
            if (FPulseTokens > FWaiters) FPulseTokens = FWaiters;
            return result;
        }
    }
    if (!FSignaled) return wrTimeout;
    if (!FManualReset) {
        FSignaled = false;
        MirrorReset();
    }
    return wrSignaled;
}

// Makes the descriptor on first request and gives it the current state. The event owns it and
// closes it: callers may poll it, but reading from it would put FPollSignaled out of step.
THandle TEvent::Handle() {
    std::lock_guard<std::mutex> lock(FLock);
    if (FPollHandle < 0) {
        FPollHandle = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (FPollHandle < 0) {
            SetLastError(errno);
            return INVALID_HANDLE_VALUE;
        }
        FPollSignaled = false;
        if (FSignaled) MirrorSet();
    }
    return FPollHandle;
}

TWaitResult WaitForMultipleEvents(std::span<TEvent* const> Events, uint32_t Timeout, int32_t* Index) {
    if (Events.empty() || Events.size() > INT32_MAX) return wrError;
    std::vector<pollfd> fds;
    fds.reserve(Events.size());
    for (TEvent* event : Events) {
        if (!event) return wrError;
        const THandle handle = event->Handle();
        if (handle < 0) return wrError;
        fds.push_back({handle, POLLIN, 0});
    }
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(Timeout == INFINITE ? 0 : Timeout);
    for (;;) {
        // poll only hints that an event is set; WaitFor(0) takes it and resets it if it is
        // automatic. Another thread may get there first, and then the loop sleeps again. When
        // several are set, the lowest index wins.
        for (size_t i = 0; i < Events.size(); ++i) {
            if (Events[i]->WaitFor(0) == wrSignaled) {
                if (Index) *Index = static_cast<int32_t>(i);
                return wrSignaled;
            }
        }
        int waitMs = -1;
        if (Timeout != INFINITE) {
            const auto now = Clock::now();
            if (now >= deadline) return wrTimeout;
            // Round up so that a wait never ends just short of the deadline and spins.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
            // poll takes an int, so a longer wait is split: of 3000000000 ms the first round
            // sleeps at most 2147483647, and the loop goes on with the rest.
            waitMs = left > INT_MAX ? INT_MAX : static_cast<int>(left);
        }
        if (::poll(fds.data(), fds.size(), waitMs) < 0 && errno != EINTR) {
            SetLastError(errno);
            return wrError;
        }
    }
}

// ---------------------------------------------------------------------------

void TCriticalSection::Enter() {
    const auto self = std::this_thread::get_id();
    // Only this thread ever stores its own id, so reading it here is reliable.
    if (FOwner.load() == self) {
        ++FRecursion;
        return;
    }
    // FRecursion needs no protection of its own, as only the owner touches it.
    FMutex.lock();
    FOwner.store(self);
    FRecursion = 1;
}

bool TCriticalSection::TryEnter() {
    const auto self = std::this_thread::get_id();
    if (FOwner.load() == self) {
        ++FRecursion;
        return true;
    }
    if (!FMutex.try_lock()) return false;
    FOwner.store(self);
    FRecursion = 1;
    return true;
}

void TCriticalSection::Leave() {
    // A call from a thread that is not the owner does nothing.
    if (FOwner.load() != std::this_thread::get_id()) return;
    if (--FRecursion == 0) {
        // The owner is cleared before the unlock; afterwards another thread may already have
        // stored its id, and clearing would wipe it out.
        FOwner.store(std::thread::id());
        FMutex.unlock();
    }
}

// ---------------------------------------------------------------------------

TSemaphore::TSemaphore(int32_t InitialCount, int32_t MaximumCount) : FCount(InitialCount), FMaximum(MaximumCount) {
    if (InitialCount < 0 || MaximumCount <= 0 || InitialCount > MaximumCount) RaiseLastOSError(EINVAL);
}

bool TSemaphore::Release(int32_t Count, int32_t* PreviousCount) {
    std::lock_guard<std::mutex> lock(FLock);
    if (PreviousCount) *PreviousCount = FCount;
    // All or nothing: with a count of 3 and a maximum of 5, releasing 3 is refused and the count
    // stays 3. The sum is taken in 64 bits so that it cannot overflow.
    if (Count <= 0 || static_cast<int64_t>(FCount) + Count > FMaximum) return false;
    FCount += Count;
    if (Count == 1)
        FCond.notify_one();
    else
        FCond.notify_all();
    return true;
}

TWaitResult TSemaphore::WaitFor(uint32_t Timeout) {
    std::unique_lock<std::mutex> lock(FLock);
    auto available = [&] { return FCount > 0; };
    if (Timeout == INFINITE)
        FCond.wait(lock, available);
    else if (!FCond.wait_for(lock, std::chrono::milliseconds(Timeout), available))
        return wrTimeout;
    --FCount;
    return wrSignaled;
}

// ---------------------------------------------------------------------------

TThread::TThread() = default;

TThread::~TThread() {
    if (!FStarted) return;
    Terminate();
    {
        // This lock ends with the block, because WaitFor takes FJoinLock itself and a second lock
        // by the same thread would hang.
        std::lock_guard<std::mutex> lock(FJoinLock);
        // Freed by its own thread: nobody can join it, and it must not be joined.
        if (FThread.get_id() == std::this_thread::get_id()) {
            FThread.detach();
            return;
        }
    }
    try {
        WaitFor();
    } catch (...) {
        // A posted call that failed while we waited; the thread is joined below.
    }
    // If WaitFor threw, it never reached its own join, and destroying a joinable std::thread ends
    // the process.
    std::lock_guard<std::mutex> lock(FJoinLock);
    if (FThread.joinable()) FThread.join();
}

void TThread::Start() {
    bool expected = false;
    // Only the first call starts the thread; later ones return at once.
    if (!FStarted.compare_exchange_strong(expected, true)) return;
    // Held while FThread is assigned, so that a new thread that compares its id under this lock
    // sees the finished value.
    std::lock_guard<std::mutex> lock(FJoinLock);
    try {
        FThread = std::thread([this] { ThreadProc(); });
    } catch (const std::system_error& e) {
        // Taken back so that Start can be tried again and the destructor does not wait for a
        // thread that never ran.
        FStarted = false;
        RaiseLastOSError(e.code().value());
    }
}

void TThread::ThreadProc() {
    try {
        // Terminate before the thread gets going skips Execute, but DoTerminate still runs.
        if (!FTerminated) Execute();
    } catch (...) {
        // An exception that left the thread function would end the process, so it is kept; one
        // from DoTerminate is kept only if there was none before.
        FFatalException = std::current_exception();
    }
    try {
        DoTerminate();
    } catch (...) {
        if (!FFatalException) FFatalException = std::current_exception();
    }
    FFinished = true;
    FDone.SetEvent();
}

void TThread::DoTerminate() {
    if (OnTerminate) Synchronize([this] { OnTerminate(this); });
}

int32_t TThread::WaitFor() {
    if (!FStarted) return FReturnValue;
    {
        std::lock_guard<std::mutex> lock(FJoinLock);
        if (FThread.get_id() == std::this_thread::get_id()) throw Exception("A thread cannot wait for itself.");
    }
    const auto dispatcher = GetDispatcher();
    // A plain wait here could deadlock: the thread may be in Synchronize, waiting for this very
    // thread to run its call.
    if (dispatcher && dispatcher->IsUIThread())
        dispatcher->WaitWhileProcessing(FDone);
    else
        FDone.WaitFor(INFINITE);
    std::lock_guard<std::mutex> lock(FJoinLock);
    // With several waiters the first one joins, and the others find nothing left to join.
    if (FThread.joinable()) FThread.join();
    return FReturnValue;
}

void TThread::Synchronize(const std::function<void()>& Call) {
    const auto dispatcher = GetDispatcher();
    // Without a dispatcher the call runs directly on the calling thread, whichever that is.
    if (!dispatcher || dispatcher->IsUIThread())
        Call();
    else
        dispatcher->Send(Call);
}
