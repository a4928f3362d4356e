/*
 * Implements two reader/writer locks. The first hands a freed lock straight to waiting threads
 * through semaphores; the second counts holds per thread, so that a thread can nest them and go
 * from reading to writing and back. In both, entering and leaving change the counters under
 * m_guard, but a thread sleeps with the guard released, or the one leaving could not get in to
 * wake it. A waiting writer holds back readers that are new to the lock. The second lock finds
 * holds by thread id, so a hold must be released by the thread that took it.
 */
#include "ravelcore/RWLocks.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

namespace ravelcore {

namespace {

// Hold checks of the named lock: per thread, the locks it holds (read count,
// or -1 for the write hold). Builds for testing keep them.
#ifdef QN_RAVELCORE_HOLD_CHECKS
constexpr bool kHoldChecks = true;
#else
constexpr bool kHoldChecks = false;
#endif

// A thread's list goes before the library's own end when that thread is the
// process's main thread: the locks it takes after that are not checked.
thread_local bool t_holdsGone = false;
// The flag is a plain bool without a destructor, so it can still be read once the list is
// destroyed; the functions below test it before they touch the list.
struct THolds : std::vector<std::pair<const CReaderWriterLock*, int32_t>> {
    ~THolds() { t_holdsGone = true; }
};
thread_local THolds t_holds;

int32_t* HoldOf(const CReaderWriterLock* lock) {
    if (t_holdsGone) return nullptr;
    for (auto& hold : t_holds)
        if (hold.first == lock) return &hold.second;
    return nullptr;
}

[[noreturn]] void WaitsOnItself(const CReaderWriterLock& lock, const char* what) {
    std::fprintf(stderr, "CReaderWriterLock %s: %s\n", lock.GetName().c_str(), what);
    std::abort();
}

// Runs before the counters change, while the request can still be refused. A nested read passes; a
// write request by any holder, and a read request by the writer, abort the process.
void CheckEnter(const CReaderWriterLock& lock, bool write) {
    if (!kHoldChecks) return;
    if (const int32_t* hold = HoldOf(&lock)) {
        if (write) WaitsOnItself(lock, "a thread that holds the lock asks for the write lock and would wait forever");
        if (*hold < 0) WaitsOnItself(lock, "the writer asks for a read lock and would wait forever");
    }
}

void NoteEnter(const CReaderWriterLock& lock, bool write) {
    if (!kHoldChecks || t_holdsGone) return;
    if (int32_t* hold = HoldOf(&lock))
        ++*hold;
    else
        t_holds.emplace_back(&lock, write ? -1 : 1);
}

void NoteLeave(const CReaderWriterLock& lock) {
    if (!kHoldChecks || t_holdsGone) return;
    for (size_t i = 0; i < t_holds.size(); ++i) {
        if (t_holds[i].first != &lock) continue;
        if (t_holds[i].second > 1) {
            // Only nested reads get here, as 3 to 2; a single read (1) and the write hold (-1) are
            // erased instead.
            --t_holds[i].second;
        } else {
            t_holds.erase(t_holds.begin() + static_cast<ptrdiff_t>(i));
        }
        return;
    }
}

}  // namespace

CReaderWriterLock::CReaderWriterLock(const char* name) : m_name(name ? name : "") {
    if (m_name.size() > MAX_NAME) m_name.resize(MAX_NAME);
}

CReaderWriterLock::~CReaderWriterLock() {
    m_waitingReaders = m_waitingWriters = m_active = 0;
}

bool CReaderWriterLock::ChecksHolds() { return kHoldChecks; }

void CReaderWriterLock::EnterRead() {
    CheckEnter(*this, false);
    bool wait = false;
    {
        std::lock_guard<TCriticalSection> guard(m_guard);
        // m_active is the number of readers inside, or -1 for a writer. Testing m_waitingWriters
        // too keeps a stream of new readers from shutting a writer out.
        if (m_active < 0 || m_waitingWriters > 0) {
            ++m_waitingReaders;
            wait = true;
        } else {
            ++m_active;
        }
    }
    // No second look at the counters is needed after the wait: Leave has already counted this
    // thread in m_active and taken it off the waiting count.
    if (wait) m_readers.WaitFor();
    NoteEnter(*this, false);
}

void CReaderWriterLock::EnterWrite() {
    CheckEnter(*this, true);
    bool wait = false;
    {
        std::lock_guard<TCriticalSection> guard(m_guard);
        if (m_active != 0) {
            ++m_waitingWriters;
            wait = true;
        } else {
            m_active = -1;
        }
    }
    if (wait) m_writers.WaitFor();
    NoteEnter(*this, true);
}

// The caller must hold the lock; the counters are not checked for it. The last one out passes the
// lock on while still under the guard, so no newcomer can slip in before the woken threads run.
// Waiting writers go first, one at a time; waiting readers enter together when no writer waits.
void CReaderWriterLock::Leave() {
    NoteLeave(*this);
    TSemaphore* release = nullptr;
    int32_t count = 0;
    {
        std::lock_guard<TCriticalSection> guard(m_guard);
        if (m_active > 0)
            --m_active;
        else
            ++m_active;
        if (m_active == 0) {
            if (m_waitingWriters > 0) {
                m_active = -1;
                --m_waitingWriters;
                release = &m_writers;
                count = 1;
            } else if (m_waitingReaders > 0) {
                // With three readers waiting as a writer leaves, m_active goes from -1 through 0
                // to 3 and the semaphore is released three times.
                m_active = m_waitingReaders;
                m_waitingReaders = 0;
                release = &m_readers;
                count = m_active;
            }
        }
    }
    if (release) release->Release(count);
}

int32_t CReaderWriterLock::GetActive() {
    std::lock_guard<TCriticalSection> guard(m_guard);
    return m_active;
}

int32_t CReaderWriterLock::GetWaitingReaders() {
    std::lock_guard<TCriticalSection> guard(m_guard);
    return m_waitingReaders;
}

int32_t CReaderWriterLock::GetWaitingWriters() {
    std::lock_guard<TCriticalSection> guard(m_guard);
    return m_waitingWriters;
}

// ---- the re-entrant lock ----

void CReentrantReaderWriterLock::ReadWait() {
    // m_writers counts writing threads and those waiting to write, so either kind stops a new
    // reader. The caller holds m_guard, which is given up during the wait and taken back
    // afterwards.
    if (m_writers > 0) {
        ++m_waitingReaders;
        if (!m_readerEvent) m_readerEvent = std::make_unique<TEvent>(true, false);
        do {
            TEvent* event = m_readerEvent.get();
            m_guard.Leave();
            event->WaitFor();
            m_guard.Enter();
        } while (m_writers > 0);
        ++m_readers;
        if (--m_waitingReaders == 0) m_readerEvent.reset();
    } else {
        ++m_readers;
    }
}

void CReentrantReaderWriterLock::ReadRelease() {
    // The event exists only if some writer has had to wait.
    if (--m_readers == 0 && m_writerEvent) m_writerEvent->SetEvent();
}

void CReentrantReaderWriterLock::WriteWait(bool mustWait) {
    // The first writer closes the event that the last WriteRelease may have left open, so that
    // readers block on it again.
    if (++m_writers == 1 && m_readerEvent) m_readerEvent->ResetEvent();
    if (mustWait) {
        if (!m_writerEvent) m_writerEvent = std::make_unique<TEvent>(false, false);
        TEvent* event = m_writerEvent.get();
        m_guard.Leave();
        // Unlike ReadWait, the writer does not test the counters again after waking, so each
        // signal must let just one writer through.
        event->WaitFor();
        m_guard.Enter();
    }
}

void CReentrantReaderWriterLock::WriteRelease(bool downgrade) {
    if (downgrade) ++m_readers;
    if (--m_writers == 0) {
        if (m_readerEvent) m_readerEvent->SetEvent();
        m_writerEvent.reset();
    } else if (!downgrade) {
        // On a downgrade with writers waiting nothing is signalled here, because this thread still
        // reads; its later ReadRelease wakes the writer.
        if (m_writerEvent) m_writerEvent->SetEvent();
    }
}

void CReentrantReaderWriterLock::AcquireRead() {
    std::lock_guard<TCriticalSection> guard(m_guard);
    const uint32_t h = ++m_holds[std::this_thread::get_id()];
    // Only a thread's first hold goes through ReadWait. Nested reads, and reads under its own
    // write hold, return at once even while writers wait, since waiting there would block the
    // thread on itself.
    if (h == 1) ReadWait();
}

void CReentrantReaderWriterLock::ReleaseRead() {
    std::lock_guard<TCriticalSection> guard(m_guard);
    const auto it = m_holds.find(std::this_thread::get_id());
    // The mask test keeps a thread with write holds only from borrowing a read out of its write
    // count.
    if (it == m_holds.end() || (it->second & READ_MASK) == 0) return;
    if (--it->second == 0) {
        m_holds.erase(it);
        ReadRelease();
    }
}

void CReentrantReaderWriterLock::AcquireWrite() {
    std::lock_guard<TCriticalSection> guard(m_guard);
    // One number holds both counts: reads in the low bits, writes in steps of ONE_WRITE. Exactly
    // ONE_WRITE means the first hold of any kind, less than two steps a first write on top of
    // reads, and more a nested write.
    uint32_t& h = m_holds[std::this_thread::get_id()];
    h += ONE_WRITE;
    if (h == ONE_WRITE) {
        WriteWait(m_writers + m_readers > 0);
    } else if (h < 2 * ONE_WRITE) {
        // The thread held reads only: it stops counting as a reader.
        --m_readers;
        // Other upgrading threads may write before this one wakes, so what was read before the
        // call may have changed.
        WriteWait(m_readers > 0);
    }
}

void CReentrantReaderWriterLock::ReleaseWrite() {
    std::lock_guard<TCriticalSection> guard(m_guard);
    const auto it = m_holds.find(std::this_thread::get_id());
    if (it == m_holds.end() || it->second < ONE_WRITE) return;
    it->second -= ONE_WRITE;
    if (it->second == 0) {
        m_holds.erase(it);
        WriteRelease(false);
    } else if (it->second < ONE_WRITE) {
        // Reads remain, so the thread becomes a reader again in the same step that ends its write,
        // with no gap for another writer.
        WriteRelease(true);
    }
}

bool CReentrantReaderWriterLock::TryAcquireRead() {
    std::lock_guard<TCriticalSection> guard(m_guard);
    const auto it = m_holds.find(std::this_thread::get_id());
    if (it != m_holds.end()) {
        ++it->second;
        return true;
    }
    if (m_writers != 0) return false;
    m_holds.emplace(std::this_thread::get_id(), 1);
    ++m_readers;
    return true;
}

bool CReentrantReaderWriterLock::TryAcquireWrite() {
    std::lock_guard<TCriticalSection> guard(m_guard);
    const auto it = m_holds.find(std::this_thread::get_id());
    if (it != m_holds.end()) {
        if (it->second >= ONE_WRITE) {
            it->second += ONE_WRITE;
            return true;
        }
        // The one reader is this thread itself, so the upgrade needs no wait, and it goes ahead of
        // writers already waiting.
        if (m_readers == 1) {
            m_readers = 0;
            WriteWait(false);
            it->second += ONE_WRITE;
            return true;
        }
        return false;
    }
    if (m_readers != 0 || m_writers != 0) return false;
    m_holds.emplace(std::this_thread::get_id(), ONE_WRITE);
    ++m_writers;
    return true;
}

void CReentrantReaderWriterLock::ReleaseAll() {
    std::lock_guard<TCriticalSection> guard(m_guard);
    const auto it = m_holds.find(std::this_thread::get_id());
    if (it == m_holds.end()) return;
    // A thread with a write hold is not in m_readers, whatever reads it also has, so only one of
    // the two releases applies.
    const bool wrote = it->second >= ONE_WRITE;
    m_holds.erase(it);
    if (wrote)
        WriteRelease(false);
    else
        ReadRelease();
}

void CReentrantReaderWriterLock::GetThreadHolds(int32_t* reads, int32_t* writes) {
    std::lock_guard<TCriticalSection> guard(m_guard);
    const auto it = m_holds.find(std::this_thread::get_id());
    const uint32_t h = it == m_holds.end() ? 0 : it->second;
    if (reads) *reads = static_cast<int32_t>(h & READ_MASK);
    // The write count sits above the low 16 bits: 0x20003 gives 2 writes.
    if (writes) *writes = static_cast<int32_t>(h >> 16);
}

int32_t CReentrantReaderWriterLock::GetWriters() {
    std::lock_guard<TCriticalSection> guard(m_guard);
    return m_writers;
}

int32_t CReentrantReaderWriterLock::GetReaders() {
    std::lock_guard<TCriticalSection> guard(m_guard);
    return m_readers;
}

int32_t CReentrantReaderWriterLock::GetWaitingReaders() {
    std::lock_guard<TCriticalSection> guard(m_guard);
    return m_waitingReaders;
}

}  // namespace ravelcore
