// Reader-writer locks of the item store: the named, writer-preferring lock
// over two semaphores, and the re-entrant lock that lets a thread take it
// again, upgrade a read hold to the write hold and downgrade back.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "platform/Threads.h"

namespace ravelcore {

// Many readers or one writer. Once a writer waits, new readers queue behind
// it; the leaver hands the lock over to one waiting writer, else to every
// waiting reader at once, and a woken thread re-checks nothing. Not
// re-entrant: a thread that holds the lock and asks for the write lock (or
// holds the write lock and asks to read) waits forever; builds with hold
// checks stop the program there instead.
class CReaderWriterLock {
public:
    static constexpr size_t MAX_NAME = 255;

    explicit CReaderWriterLock(const char* name);
    ~CReaderWriterLock();
    CReaderWriterLock(const CReaderWriterLock&) = delete;
    CReaderWriterLock& operator=(const CReaderWriterLock&) = delete;

    void EnterRead();
    void EnterWrite();
    // Gives up the caller's hold, read or write. Must not be called without one.
    void Leave();

    const std::string& GetName() const { return m_name; }
    // 0 free, n > 0 readers hold it, -1 a writer holds it.
    int32_t GetActive();
    int32_t GetWaitingReaders();
    int32_t GetWaitingWriters();
    // Whether this build stops a thread that would wait on itself.
    static bool ChecksHolds();

private:
    TCriticalSection m_guard;
    TSemaphore m_readers{0, 2147483647};
    TSemaphore m_writers{0, 2147483647};
    int32_t m_waitingReaders = 0;
    int32_t m_waitingWriters = 0;
    int32_t m_active = 0;
    std::string m_name;
};

// The named locks of the item store's collections, built in this order when
// the library is loaded and destroyed in the reverse order.
struct CItemStoreLocks {
    CReaderWriterLock g_oFilteredIdx{"g_oFilteredIdx"};
    CReaderWriterLock g_oFileSystem{"g_oFileSystem"};
    CReaderWriterLock g_oFoldersList{"g_oFoldersList"};
    CReaderWriterLock g_oWantedObjectsSet{"g_oWantedObjectsSet"};
    CReaderWriterLock g_oOrphansList{"g_oOrphansList"};
};
// Valid while the library is loaded.
CItemStoreLocks& ItemStoreLocks();

// A reader-writer lock a thread may take again while it holds it. Per
// thread it keeps a hold count: the low 16 bits count read holds, the high
// 16 bits write holds. A thread counts as one reader however many read holds
// it has, and keeps them while it also holds the write lock. No time-outs.
class CReentrantReaderWriterLock {
public:
    CReentrantReaderWriterLock() = default;
    ~CReentrantReaderWriterLock() = default;
    CReentrantReaderWriterLock(const CReentrantReaderWriterLock&) = delete;
    CReentrantReaderWriterLock& operator=(const CReentrantReaderWriterLock&) = delete;

    void AcquireRead();
    // Needs a read hold of the calling thread; without one nothing happens.
    void ReleaseRead();
    // Upgrades a thread that holds only reads.
    void AcquireWrite();
    // Needs a write hold; a thread that keeps read holds is downgraded.
    void ReleaseWrite();
    bool TryAcquireRead();
    bool TryAcquireWrite();
    // Drops every hold of the calling thread.
    void ReleaseAll();
    // Read and write holds of the calling thread; either pointer may be null.
    void GetThreadHolds(int32_t* reads, int32_t* writes);

    // Threads that hold or wait for the write lock; threads holding reads;
    // threads waiting to read.
    int32_t GetWriters();
    int32_t GetReaders();
    int32_t GetWaitingReaders();

private:
    static constexpr uint32_t READ_MASK = 0xFFFF;
    static constexpr uint32_t ONE_WRITE = 0x10000;

    // Each is called inside the guard and may leave it while waiting.
    void ReadWait();
    void ReadRelease();
    void WriteWait(bool mustWait);
    void WriteRelease(bool downgrade);

    TCriticalSection m_guard;
    std::unique_ptr<TEvent> m_writerEvent;  // automatic reset: wakes one writer
    std::unique_ptr<TEvent> m_readerEvent;  // manual reset: wakes every reader
    int32_t m_writers = 0;
    int32_t m_readers = 0;
    int32_t m_waitingReaders = 0;
    std::map<std::thread::id, uint32_t> m_holds;
};

}  // namespace ravelcore
