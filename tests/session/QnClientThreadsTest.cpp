// What reaches the session from other threads: read errors raised by the
// worker inside a step, by a viewer thread while the worker waits at the
// files page and by two threads at once, each answered on the user-interface
// thread; and the background freeing of a discarded file tree, which the
// module's end waits for.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "ClientTestSupport.h"
#include "engine/EngineTestSupport.h"
#include "engine/files/QnFilesFSNodes.h"
#include "support/TestSupport.h"

using namespace clienttest;

namespace {

// Runs the user-interface thread's calls until Done; past the watchdog's
// limit the dispatcher is closed, which frees every thread waiting on it,
// and the test fails.
void PumpUntil(THarness& H, const std::function<bool()>& Done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!Done()) {
        if (H.FDispatcher->ProcessPending() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "deadlock: the user-interface thread waited 60 s";
            H.FDispatcher->Close();
            return;
        }
    }
}

// The first physical drive of the engine's drive tree.
int32_t PhysicalDrive(TEngine& E) {
    TDrives& d = *E.GetDrives();
    for (int32_t i = 0; i < d.GetCount(); ++i)
        if (d.GetItemType(i) == INDEX_PHYSICAL) return i;
    return -1;
}

// Reads one sector of the first physical drive; the read's answer.
bool ReadOne(TEngine& E, uint32_t Sector) {
    std::vector<uint8_t> buffer(512, 0xEE);
    bool cancel = false;
    return E.GetDrives()->ReadSectors(PhysicalDrive(E), Sector, 1, buffer.data(), &cancel);
}

// A node whose freeing waits until the test opens the gate.
class TGateNode : public TStaticLeaf {
public:
    TGateNode(TEvent& Gate, std::atomic<int32_t>& Freed) : FGate(Gate), FFreed(Freed) {}
    ~TGateNode() override {
        FGate.WaitFor(INFINITE);
        ++FFreed;
    }

private:
    TEvent& FGate;
    std::atomic<int32_t>& FFreed;
};

}  // namespace

// Every question is answered on the user-interface thread with the answer
// given for its sector; the reading threads go on with their own answer.
TEST(SessionReadErrors, AskedOnTheUserInterfaceThreadFromAnyThread) {
    qntest::TempDir dir;
    qntest::WriteFileBytes(dir.File("disk.img"), std::vector<uint8_t>(64 * 512, 0x11));
    enginetest::TDeviceMapScope map(dir, {"drive 0 " + dir.File("disk.img") + " bad=7,9"});
    THarness h;
    h.Script->RealDrives = true;
    std::mutex lock;
    std::map<uint32_t, int32_t> asked;  // sector -> questions
    std::atomic<int32_t> entered{0};
    h.C->OnDiskReadError = [&](TDrives&, int32_t, TStaticLeaf*, uint32_t Sector, const std::string&, bool,
                               TOnReadSectorErrorAction& Action) {
        h.OnUI();
        int32_t n;
        {
            std::lock_guard<std::mutex> g(lock);
            n = ++asked[Sector];
        }
        // Sector 7: Retry once, then Ignore (zeros); 9: Abort; 11 and 12
        // answer with their own value, and the first of them waits until
        // the second is asked too.
        if (Sector == 7) Action = n == 1 ? rseaRetry : rseaIgnore;
        if (Sector == 9) Action = rseaAbort;
        if (Sector == 11 || Sector == 12) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (entered < 2 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            Action = Sector == 11 ? rseaRetry : rseaIgnore;
        }
    };
    std::atomic<int> workerRead{-1};
    h.Script->OnScan = [&](const TEngineProgress&, const TOnGotRunListEvent&) {
        workerRead = ReadOne(*h.C->GetEngine(), 9) ? 1 : 0;
    };
    std::atomic<bool> viewersDone{false};
    std::atomic<int> viewerRead{-1};
    TOnReadSectorErrorAction both[2] = {rseaAbort, rseaAbort};
    std::thread viewer;
    h.OnPage = [&](int32_t P) {
        if (P != JP_Files) return;
        // Reads on other threads while the worker waits at the page.
        TEngine* e = h.C->GetEngine();
        viewer = std::thread([&, e] {
            viewerRead = ReadOne(*e, 7) ? 1 : 0;
            TOnReadSectorError ask = e->GetOnDiskSectorReadError();
            std::thread second([&] {
                ++entered;
                ask(*e->GetDrives(), 0, nullptr, 12, "second", true, both[1]);
            });
            ++entered;
            ask(*e->GetDrives(), 0, nullptr, 11, "first", true, both[0]);
            second.join();
            viewersDone = true;
        });
    };
    h.Answers = {Scan(scWholeScan), Partitions()};
    ASSERT_TRUE(h.C->StartNewSession(dir.File("temp.qnb")));
    PumpUntil(h, [&] { return viewersDone.load(); });
    if (viewer.joinable()) viewer.join();
    EXPECT_EQ(h.C->GetJobPosition(), JP_Files);
    h.C->CloseSession();
    h.FDispatcher->ProcessPending();
    EXPECT_EQ(workerRead, 0);  // aborted
    EXPECT_EQ(viewerRead, 1);  // retried, then ignored
    EXPECT_EQ(both[0], rseaRetry);
    EXPECT_EQ(both[1], rseaIgnore);
    std::lock_guard<std::mutex> g(lock);
    EXPECT_GE(asked[7], 2);  // asked again after the Retry
    asked.erase(7);
    EXPECT_EQ(asked, (std::map<uint32_t, int32_t>{{9, 1}, {11, 1}, {12, 1}}));
    EXPECT_EQ(h.Positions, Cat(ToTwelve, {1, 13, 1, 15}));
}

// Without a handler, or once the user interface no longer answers, the
// Action passed in comes back.
TEST(SessionReadErrors, WithoutAnAnswerTheActionPassedInStays) {
    qntest::TempDir dir;
    THarness h;
    TOnReadSectorError ask;
    h.OnPage = [&](int32_t) { ask = h.C->GetEngine()->GetOnDiskSectorReadError(); };
    ASSERT_TRUE(h.C->StartNewSession(dir.File("temp.qnb")));
    PumpUntil(h, [&] { return bool(ask); });
    TEngine* e = h.C->GetEngine();
    auto askFromAnotherThread = [&](TOnReadSectorErrorAction In) {
        TOnReadSectorErrorAction action = In;
        std::atomic<bool> done{false};
        std::thread t([&] {
            ask(*e->GetDrives(), 0, nullptr, 5, "bad", true, action);
            done = true;
        });
        PumpUntil(h, [&] { return done.load(); });
        t.join();
        return action;
    };
    // No handler: nothing is asked.
    EXPECT_EQ(askFromAnotherThread(rseaRetry), rseaRetry);
    bool called = false;
    h.C->OnDiskReadError = [&](TDrives&, int32_t, TStaticLeaf*, uint32_t, const std::string&, bool,
                               TOnReadSectorErrorAction& Action) {
        called = true;
        Action = rseaIgnore;
    };
    h.FDispatcher->Close();
    EXPECT_EQ(askFromAnotherThread(rseaAbort), rseaAbort);
    EXPECT_FALSE(called);
    h.C->CloseSession();
}

// Back on the files page frees the tree in the background: the worker is at
// the partitions page while the clearing thread still runs; the module's end
// waits until it has freed the whole tree.
TEST(SessionTreeFreeing, BackFromTheFilesPageFreesInTheBackground) {
    WaitClearMemThreads();
    THarness h;
    h.Script->RealFreeing = true;
    TEvent gate(true, false);
    std::atomic<int32_t> freed{0};
    h.OnPage = [&](int32_t P) {
        if (P != JP_Files) return;
        // A million file nodes in a thousand folders, and a node whose
        // freeing waits for the gate.
        TFiles& files = *h.C->GetEngine()->GetFiles();
        auto* volume = NewStaticChild<TSR_FATVolume>(files);
        auto* root = NewStaticChild<TST_FATFolder>(*volume);
        volume->UpdatePointers();
        for (int f = 0; f < 1000; ++f) {
            auto* folder = NewStaticChild<TST_FATFolder>(*root);
            for (int i = 0; i < 1000; ++i) NewStaticChild<TSL_FATFile>(*folder);
        }
        NewStaticChild<TGateNode>(*root, gate, freed);
    };
    int32_t clearingAtTwelve = -1;
    h.OnPosition = [&](int32_t P) {
        if (P == JP_SelectingPartitions && h.Positions.size() > ToTwelve.size()) clearingAtTwelve = ClearMemThreadCount();
    };
    h.Answers = {Scan(scWholeScan), Partitions(), Back(JP_Files)};
    qntest::TempDir dir;
    ASSERT_TRUE(h.C->StartNewSession(dir.File("temp.qnb")));
    h.Run();
    EXPECT_EQ(h.Positions, Cat(ToTwelve, {1, 13, 1, 15, 12}));
    EXPECT_EQ(h.Script->FreedTrees, 1);
    EXPECT_EQ(clearingAtTwelve, 1);
    EXPECT_EQ(ClearMemThreadCount(), 1);
    EXPECT_EQ(freed, 0);
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        gate.SetEvent();
    });
    WaitClearMemThreads();
    EXPECT_EQ(freed, 1);
    EXPECT_EQ(ClearMemThreadCount(), 0);
    opener.join();
}
