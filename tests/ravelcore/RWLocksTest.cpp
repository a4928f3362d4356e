/*
 * Tests for a named reader-writer lock and a re-entrant one, run with real threads. The scripted
 * tests put each thread in a known place by waiting on the lock's own counters or on atomic flags,
 * never by sleeping, and then check holds and counts while nothing can move. Each helper thread is
 * joined by its destructor, so a test must set the flag its threads wait for before they go out of
 * scope. The stress tests let threads take random holds and use counters kept apart from the lock
 * to notice a writer that is not alone.
 */
#include "ravelcore/RWLocks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "ravelcore/RavelcoreLoad.h"
#include "ravelcore/RavelcoreTestSupport.h"

using namespace ravelcore;

namespace {

// Waits for a state the other threads reach; the test's time limit ends a hang.
template <class Pred>
void WaitUntil(Pred pred) {
    while (!pred()) std::this_thread::yield();
}

// A thread that runs one step of a script when told and reports when done.
class CScriptedThread {
public:
    // The lambda captures this, so an object must stay where it was built; together with the
    // atomic member that makes it unmovable, which is why the vectors below hold unique_ptr.
    template <class Step>
    explicit CScriptedThread(Step step) : m_thread([this, step] {
        step();
        // Set as the last act, so whoever sees Done() return true also sees everything the step
        // did, its release of the lock included.
        m_done = true;
    }) {}
    // Blocks until the step has returned. It runs before the members are destroyed, so the
    // thread's last write to m_done still finds it alive.
    ~CScriptedThread() { m_thread.join(); }
    bool Done() const { return m_done; }

private:
    // Must be declared before m_thread: members are initialised in this order, and the thread may
    // write m_done as soon as it starts.
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

// GetActive() gives the number of readers inside, -1 for a writer and 0 for a free lock. Reader C
// could share the lock with A, yet has to queue behind B, so a stream of readers cannot keep a
// writer out.
TEST(RWLocksTest, WaitingWriterGoesBeforeALaterReader) {
    CReaderWriterLock lock("g_oFoldersList");
    lock.EnterRead();  // reader A
    // Flags are declared before the thread that uses them, so that the thread is joined before the
    // flag is destroyed.
    std::atomic<bool> bMayLeave{false};
    CScriptedThread writerB([&] {
        lock.EnterWrite();
        WaitUntil([&] { return bMayLeave.load(); });
        lock.Leave();
    });
    // B must be seen in the queue before C is started; otherwise C could arrive first and simply
    // share the lock with A.
    WaitUntil([&] { return lock.GetWaitingWriters() == 1; });
    std::atomic<bool> cHolds{false};
    CScriptedThread readerC([&] {
        lock.EnterRead();
        cHolds = true;
        lock.Leave();
    });
    WaitUntil([&] { return lock.GetWaitingReaders() == 1; });
    EXPECT_EQ(lock.GetActive(), 1);

    // No wait follows, so the hand-over has to be complete when Leave returns: the leaving
    // thread's call already moves the counts to B, whether or not B has woken.
    lock.Leave();  // A leaves: B holds, C still waits
    EXPECT_EQ(lock.GetActive(), -1);
    EXPECT_EQ(lock.GetWaitingWriters(), 0);
    EXPECT_EQ(lock.GetWaitingReaders(), 1);
    // Cannot change under the check, because B keeps the write lock until bMayLeave is set.
    EXPECT_FALSE(cHolds);

    bMayLeave = true;  // B leaves: C holds
    WaitUntil([&] { return writerB.Done() && readerC.Done(); });
    EXPECT_TRUE(cHolds);
    EXPECT_EQ(lock.GetActive(), 0);
}

// The three readers stay inside until mayLeave is set, so the count of 3 right after the writer's
// Leave is stable and shows that they were let in together, not one after another.
TEST(RWLocksTest, WritersLeaveReleasesEveryWaitingReaderAtOnce) {
    CReaderWriterLock lock("g_oFilteredIdx");
    lock.EnterWrite();
    std::atomic<int> holding{0};
    std::atomic<bool> mayLeave{false};
    std::vector<std::unique_ptr<CScriptedThread>> readers;
    for (int i = 0; i < 3; ++i) {
        readers.push_back(std::make_unique<CScriptedThread>([&] {
            lock.EnterRead();
            ++holding;
            WaitUntil([&] { return mayLeave.load(); });
            lock.Leave();
        }));
    }
    WaitUntil([&] { return lock.GetWaitingReaders() == 3; });
    lock.Leave();
    EXPECT_EQ(lock.GetActive(), 3);
    EXPECT_EQ(lock.GetWaitingReaders(), 0);
    // The lock counts the readers as inside before they have woken, so holding may reach 3 later
    // than GetActive() does.
    WaitUntil([&] { return holding == 3; });
    mayLeave = true;
    // Destroying the elements joins the threads, so each Leave has returned before the count is
    // checked. With mayLeave still false this would hang.
    readers.clear();
    EXPECT_EQ(lock.GetActive(), 0);
}

TEST(RWLocksTest, NameIsCutAt255Characters) {
    const std::string name(300, 'n');
    EXPECT_EQ(CReaderWriterLock(name.c_str()).GetName(), name.substr(0, 255));
}

// Each forbidden request runs in a child process, whose end and error text are matched, so the
// test process itself goes on.
TEST(RWLocksDeathTest, ThreadAskingForTheWriteLockItHoldsStops) {
    if (!CReaderWriterLock::ChecksHolds()) GTEST_SKIP() << "a build without hold checks";
    // The threadsafe style starts the test program anew for the child instead of only forking, so
    // it does not depend on threads of the parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            CReaderWriterLock lock("g_oOrphansList");
            lock.EnterRead();
            lock.EnterWrite();
        },
        "g_oOrphansList: a thread that holds the lock asks for the write lock");
    EXPECT_DEATH(
        {
            CReaderWriterLock lock("g_oFileSystem");
            lock.EnterWrite();
            lock.EnterRead();
        },
        "g_oFileSystem: the writer asks for a read lock");
    // Holds that were given up do not count.
    CReaderWriterLock lock("g_oFileSystem");
    // Two holds and two Leaves bring this thread's record back to none. If either hold were still
    // recorded, the EnterWrite below would end the test process.
    lock.EnterRead();
    lock.EnterRead();
    lock.Leave();
    lock.Leave();
    lock.EnterWrite();
    lock.Leave();
    EXPECT_EQ(lock.GetActive(), 0);
}

class ItemStoreLocksTest : public ravelcoretest::RavelcoreFolderTest {};

// ItemStoreLocks() throws before RavelcoreLoad and again after RavelcoreUnload, so the reference
// taken between them is used only up to the unload. The two arrays pair a member with its expected
// name by index.
TEST_F(ItemStoreLocksTest, FiveNamedLocksLiveWhileTheLibraryIsLoaded) {
    EXPECT_THROW(ItemStoreLocks(), std::logic_error);
    RavelcoreLoad();
    CItemStoreLocks& locks = ItemStoreLocks();
    const CReaderWriterLock* inOrder[] = {&locks.g_oFilteredIdx, &locks.g_oFileSystem, &locks.g_oFoldersList,
                                          &locks.g_oWantedObjectsSet, &locks.g_oOrphansList};
    const char* names[] = {"g_oFilteredIdx", "g_oFileSystem", "g_oFoldersList", "g_oWantedObjectsSet",
                           "g_oOrphansList"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(inOrder[i]->GetName(), names[i]);
    RavelcoreUnload();
    EXPECT_THROW(ItemStoreLocks(), std::logic_error);
}

// ---- the re-entrant lock ----

std::pair<int32_t, int32_t> Holds(CReentrantReaderWriterLock& lock) {
    // Start at -1, which is no valid count, so a value that GetThreadHolds did not write cannot
    // pass for 0.
    int32_t reads = -1, writes = -1;
    lock.GetThreadHolds(&reads, &writes);
    return {reads, writes};
}

// Holds are counted per thread, while GetReaders() and GetWriters() count threads: two AcquireRead
// calls make one reader. During the upgrade the thread counts as a writer only, but its two read
// holds are remembered, and they make it a reader again after the last ReleaseWrite.
TEST(ReentrantLockTest, UpgradeAndDowngradeOnOneThread) {
    CReentrantReaderWriterLock lock;
    EXPECT_EQ(Holds(lock), std::make_pair(0, 0));
    // Both results are optional; a caller may pass null for them.
    lock.GetThreadHolds(nullptr, nullptr);
    lock.AcquireRead();
    lock.AcquireRead();
    EXPECT_EQ(lock.GetReaders(), 1);
    lock.AcquireWrite();
    EXPECT_EQ(Holds(lock), std::make_pair(2, 1));
    EXPECT_EQ(lock.GetReaders(), 0);
    EXPECT_EQ(lock.GetWriters(), 1);
    lock.AcquireWrite();  // again: nothing more
    EXPECT_EQ(Holds(lock), std::make_pair(2, 2));
    lock.ReleaseWrite();
    lock.ReleaseWrite();  // downgrade
    EXPECT_EQ(Holds(lock), std::make_pair(2, 0));
    EXPECT_EQ(lock.GetReaders(), 1);
    EXPECT_EQ(lock.GetWriters(), 0);
    lock.ReleaseRead();
    lock.ReleaseRead();
    lock.ReleaseRead();  // without a hold: nothing
    EXPECT_EQ(Holds(lock), std::make_pair(0, 0));
    EXPECT_EQ(lock.GetReaders(), 0);
}

// A failed upgrade must cost nothing: the read hold taken before TryAcquireWrite is still there,
// and the further TryAcquireRead makes it two.
TEST(ReentrantLockTest, TryAcquireWriteByOneOfTwoReadersFails) {
    CReentrantReaderWriterLock lock;
    lock.AcquireRead();
    std::atomic<bool> otherMayLeave{false};
    CScriptedThread other([&] {
        lock.AcquireRead();
        WaitUntil([&] { return otherMayLeave.load(); });
        lock.ReleaseRead();
    });
    WaitUntil([&] { return lock.GetReaders() == 2; });
    EXPECT_FALSE(lock.TryAcquireWrite());
    EXPECT_TRUE(lock.TryAcquireRead());
    EXPECT_EQ(Holds(lock), std::make_pair(2, 0));
    otherMayLeave = true;
    // Done() implies that the other thread's ReleaseRead has returned, so this thread is the only
    // reader left.
    WaitUntil([&] { return other.Done(); });
    EXPECT_TRUE(lock.TryAcquireWrite());  // now the only reader: upgraded
    EXPECT_EQ(Holds(lock), std::make_pair(2, 1));
    EXPECT_EQ(lock.GetReaders(), 0);
    lock.ReleaseAll();
    EXPECT_EQ(Holds(lock), std::make_pair(0, 0));
    EXPECT_TRUE(lock.TryAcquireWrite());
    EXPECT_TRUE(lock.TryAcquireWrite());
    EXPECT_EQ(Holds(lock), std::make_pair(0, 2));
    lock.ReleaseAll();
    EXPECT_EQ(lock.GetWriters(), 0);
}

// The main thread takes two read and two write holds in turn, and one ReleaseAll must drop all
// four, or the waiting writer never gets in.
TEST(ReentrantLockTest, ReleaseAllLetsAWaitingWriterIn) {
    CReentrantReaderWriterLock lock;
    lock.AcquireRead();
    lock.AcquireWrite();
    lock.AcquireRead();
    lock.AcquireWrite();
    std::atomic<bool> writerHolds{false};
    CScriptedThread writer([&] {
        lock.AcquireWrite();
        writerHolds = true;
        lock.ReleaseWrite();
    });
    // GetWriters() counts waiting writers too: 2 is this thread holding and the other one queued.
    WaitUntil([&] { return lock.GetWriters() == 2; });
    EXPECT_FALSE(writerHolds);
    lock.ReleaseAll();
    EXPECT_EQ(Holds(lock), std::make_pair(0, 0));
    WaitUntil([&] { return writer.Done(); });
    EXPECT_TRUE(writerHolds);
    EXPECT_EQ(lock.GetWriters(), 0);
    EXPECT_EQ(lock.GetReaders(), 0);
}

TEST(ReentrantLockTest, ReadersWaitBehindAWriterAndGoOnTogether) {
    CReentrantReaderWriterLock lock;
    lock.AcquireWrite();
    std::atomic<int> reading{0};
    std::atomic<bool> mayLeave{false};
    std::vector<std::unique_ptr<CScriptedThread>> readers;
    for (int i = 0; i < 3; ++i) {
        readers.push_back(std::make_unique<CScriptedThread>([&] {
            lock.AcquireRead();
            ++reading;
            WaitUntil([&] { return mayLeave.load(); });
            lock.ReleaseRead();
        }));
    }
    WaitUntil([&] { return lock.GetWaitingReaders() == 3; });
    // The three waiting readers do not stand in the way of the thread that already has the write
    // hold.
    EXPECT_TRUE(lock.TryAcquireRead());  // the writer itself may read
    EXPECT_EQ(Holds(lock), std::make_pair(1, 1));
    EXPECT_EQ(reading, 0);
    lock.ReleaseAll();
    // Wait until each reader is through AcquireRead before counting; they then stay until mayLeave
    // is set.
    WaitUntil([&] { return reading == 3; });
    EXPECT_EQ(lock.GetReaders(), 3);
    EXPECT_EQ(lock.GetWaitingReaders(), 0);
    mayLeave = true;
    readers.clear();
    EXPECT_EQ(lock.GetReaders(), 0);
}

// Eight threads take random holds; a checker sees a writer only alone and
// readers only without a writer, and every count ends at 0.
struct CInside {
    // Kept apart from the lock's own counts, so a wrong grant shows even if the lock's books agree
    // with it. Faults are only tallied in the threads and checked after the join.
    std::atomic<int> readers{0}, writers{0}, faults{0};
    // Both sides add themselves first and look for the other second. With sequentially consistent
    // atomics at least one of two overlapping threads then sees the other; looking first could let
    // both miss.
    void Read() {
        ++readers;
        if (writers.load() != 0) ++faults;
    }
    void EndRead() { --readers; }
    void Write() {
        if (++writers != 1 || readers.load() != 0) ++faults;
    }
    // The End calls belong before the release of the lock; after it, the next holder could already
    // be inside and a fault would be counted wrongly.
    void EndWrite() { --writers; }
};

constexpr int kStressThreads = 8, kStressSteps = 4000;

TEST(RWLocksStressTest, NamedLockKeepsWritersAlone) {
    CReaderWriterLock lock("g_oWantedObjectsSet");
    CInside inside;
    std::vector<std::thread> threads;
    for (int t = 0; t < kStressThreads; ++t) {
        threads.emplace_back([&, t] {
            // A fixed seed of its own gives each thread the same steps in every run; only the
            // interleaving differs. About one step in four is a write.
            std::mt19937 random(static_cast<uint32_t>(t + 1));
            for (int i = 0; i < kStressSteps; ++i) {
                if (random() % 4 == 0) {
                    lock.EnterWrite();
                    inside.Write();
                    // Gives up the processor while holding, so that other threads get a chance to
                    // run into the lock.
                    std::this_thread::yield();
                    inside.EndWrite();
                } else {
                    lock.EnterRead();
                    inside.Read();
                    std::this_thread::yield();
                    inside.EndRead();
                }
                lock.Leave();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(inside.faults, 0);
    EXPECT_EQ(lock.GetActive(), 0);
    EXPECT_EQ(lock.GetWaitingReaders(), 0);
    EXPECT_EQ(lock.GetWaitingWriters(), 0);
}

TEST(RWLocksStressTest, ReentrantLockKeepsWritersAlone) {
    CReentrantReaderWriterLock lock;
    CInside inside;
    std::vector<std::thread> threads;
    for (int t = 0; t < kStressThreads; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(static_cast<uint32_t>(t + 100));
            for (int i = 0; i < kStressSteps; ++i) {
                switch (random() % 6) {
                    case 0:  // nested reads
                        lock.AcquireRead();
                        inside.Read();
                        lock.AcquireRead();
                        lock.ReleaseRead();
                        inside.EndRead();
                        lock.ReleaseRead();
                        break;
                    case 1:  // a write
                        lock.AcquireWrite();
                        inside.Write();
                        std::this_thread::yield();
                        inside.EndWrite();
                        lock.ReleaseWrite();
                        break;
                    case 2:  // upgrade and downgrade
                        lock.AcquireRead();
                        inside.Read();
                        // The read ends for the checker before the upgrade. When two readers
                        // upgrade at once, one of them has to write before the other, so a read
                        // still counted here would look like a fault.
                        inside.EndRead();
                        lock.AcquireWrite();
                        inside.Write();
                        inside.EndWrite();
                        lock.ReleaseWrite();
                        // The read hold from before the upgrade is still in force after
                        // ReleaseWrite, so no writer may be inside now.
                        inside.Read();
                        inside.EndRead();
                        lock.ReleaseRead();
                        break;
                    case 3:  // tries
                        // A try that fails must leave no hold behind, since nothing is released
                        // for it; the check at the end of the step would find one.
                        if (lock.TryAcquireWrite()) {
                            inside.Write();
                            inside.EndWrite();
                            lock.ReleaseWrite();
                        }
                        if (lock.TryAcquireRead()) {
                            inside.Read();
                            inside.EndRead();
                            lock.ReleaseRead();
                        }
                        break;
                    case 4:  // mixed holds given up at once
                        lock.AcquireRead();
                        lock.AcquireWrite();
                        inside.Write();
                        // The checker is not told of this read: the thread itself is still counted
                        // as a writer, and Read() would take that for a fault.
                        lock.AcquireRead();
                        inside.EndWrite();
                        lock.ReleaseAll();
                        break;
                    default: {  // write, then reads inside it
                        lock.AcquireWrite();
                        inside.Write();
                        lock.AcquireRead();
                        inside.EndWrite();
                        lock.ReleaseWrite();  // keeps the read: downgrade
                        inside.Read();
                        inside.EndRead();
                        lock.ReleaseRead();
                        break;
                    }
                }
                // Each path must end without holds. A leftover one is found at the step that
                // caused it, not only when it blocks another thread.
                int32_t reads = -1, writes = -1;
                lock.GetThreadHolds(&reads, &writes);
                if (reads != 0 || writes != 0) ++inside.faults;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(inside.faults, 0);
    EXPECT_EQ(lock.GetWriters(), 0);
    EXPECT_EQ(lock.GetReaders(), 0);
    EXPECT_EQ(lock.GetWaitingReaders(), 0);
}

}  // namespace
