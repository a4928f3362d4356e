// The harness of the session worker and client tests: a scripted engine in
// the worker's seam, and a user-interface thread that records the session's
// events and answers its pages from a list.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SessionTestSupport.h"
#include "platform/Dispatcher.h"
#include "session/QnClient.h"

namespace clienttest {

using Trace = std::vector<int32_t>;

// An engine whose steps and drive tree answer what the test sets. Every
// step may run a hook first (on the worker's thread).
struct TScript : TQnSessionEngine {
    std::deque<TQuickScanDriveResult> QuickResults;  // then qsdrOk
    bool ScanOk = true;
    bool Available = true;
    int32_t ItemParent = -1;
    bool CanScanLost = false;
    int32_t LostFound = 0;  // lost volumes a search finds
    bool LostSearchOk = true;
    bool ProcessOk = true;
    bool NetsMissing = false;
    bool SavingOk = true;
    bool ForceRaw = false;
    std::function<void(const TEngineProgress&, const TOnGotRunListEvent&)> OnScan;
    std::function<void(const TEngineProgress&)> OnLostSearch;
    std::function<void(const TEngineProgress&)> OnProcess;
    std::function<void()> OnEnumerate;
    bool ReadError = false;  // the whole scan meets a read error
    bool MarkEngine = false;  // the whole scan leaves a mark in the engine
    TOnReadSectorErrorAction ReadErrorAction = rseaIgnore;
    // The real engine's drive enumeration, background freeing and saving run
    // in place of the scripted ones.
    bool RealDrives = false;
    bool RealFreeing = false;
    bool RealSaving = false;
    // Builds the file trees (on the worker's thread).
    std::function<void(TEngine&)> OnBuild;

    std::atomic<int32_t> Enumerations{0};
    std::atomic<int32_t> LostVolumes{0};
    std::atomic<int32_t> LostSearches{0};
    std::atomic<int32_t> FreedTrees{0};
    std::atomic<int32_t> ScanResultClears{0};

    void EnumerateDrives(TEngine& E, const TOnOpenDiskImageError&) override {
        ++Enumerations;
        if (RealDrives) TQnSessionEngine::EnumerateDrives(E, {});
        E.SetForceRAWRecovery(ForceRaw);
        if (OnEnumerate) OnEnumerate();
    }
    bool LostVolumesSearch(TEngine&, const TItemID&, const TEngineProgress& P) override {
        ++LostSearches;
        if (OnLostSearch) OnLostSearch(P);
        LostVolumes = LostFound;
        return LostSearchOk;
    }
    TQuickScanDriveResult QuickScanDrive(TEngine&, const TItemID&, bool&, const TEngineProgress& P,
                                         const TOnGotRunListEvent& R, const TRawFilesCheckersArray*,
                                         const TFSAdaptersList&) override {
        if (OnScan) OnScan(P, R);
        if (QuickResults.empty()) return qsdrOk;
        const TQuickScanDriveResult r = QuickResults.front();
        QuickResults.pop_front();
        return r;
    }
    bool ScanDrive(TEngine& E, const TItemID&, bool&, const TEngineProgress& P, const TRawFilesCheckersArray*,
                   const TFSAdaptersList&) override {
        if (ReadError) {
            ReadErrorAction = rseaIgnore;
            E.GetOnDiskSectorReadError()(*E.GetDrives(), 0, nullptr, 77, "bad sector", true, ReadErrorAction);
        }
        if (MarkEngine) {
            E.SetMaxRAWFileSize(12345);
            sessiontest::AddFilesVolume(E, 20, 50);  // a tree whose save reports progress
        }
        if (OnScan) OnScan(P, nullptr);
        return ScanOk;
    }
    void SearchPartitions(TEngine&, TStream* Physical, TStream* Logical, const TEngineProgress&) override {
        EXPECT_NE(Physical, nullptr);
        EXPECT_NE(Logical, nullptr);
        auto bytes = [](TStream* S) {
            std::vector<uint8_t> b(S != nullptr ? size_t(S->GetSize()) : 0);
            if (!b.empty()) S->ReadBuffer(b.data(), int32_t(b.size()));
            return b;
        };
        std::lock_guard<std::mutex> g(NetsLock);
        PhysicalNetBytes = bytes(Physical);
        LogicalNetBytes = bytes(Logical);
    }
    // The weight sets the last partition search was given, from their start.
    std::mutex NetsLock;
    std::vector<uint8_t> PhysicalNetBytes, LogicalNetBytes;
    bool ProcessPartitions(TEngine& E, bool&, const TEngineProgress& P) override {
        if (OnBuild) OnBuild(E);
        if (OnProcess) OnProcess(P);
        return ProcessOk;
    }
    bool IsDeviceAvailableForRead(TEngine&, const TItemID&) override { return Available; }
    int32_t GetItemIndexById(TEngine&, const TItemID&) override { return 0; }
    int32_t GetItemParent(TEngine&, int32_t) override { return ItemParent; }
    int32_t GetLostVolumesCount(TEngine&) override { return LostVolumes; }
    bool CanScanForLostVolumes(TEngine&, int32_t) override { return CanScanLost; }
    void ClearLostVolumes(TEngine&) override { LostVolumes = 0; }
    void ClearScanResult(TEngine& E) override {
        ++ScanResultClears;
        TQnSessionEngine::ClearScanResult(E);
    }
    void FreeFilesTree(std::unique_ptr<TFiles> Tree) override {
        EXPECT_NE(Tree, nullptr);
        ++FreedTrees;
        if (RealFreeing) TQnSessionEngine::FreeFilesTree(std::move(Tree));
    }
    std::unique_ptr<TStream> OpenResource(const std::string& Name) override {
        if (NetsMissing) return nullptr;
        return TQnSessionEngine::OpenResource(Name);
    }
    bool SavingRun(TQnClientThread& W) override { return RealSaving ? TQnSessionEngine::SavingRun(W) : SavingOk; }
};

// One answer of the user interface: at page Position, run Act (a page answer).
struct TAnswer {
    int32_t Position;
    std::function<void(TQnClient&)> Act;
};

inline TAnswer Back(int32_t P) {
    return {P, [](TQnClient& C) { C.MoveBackward(); }};
}
inline TAnswer Scan(TQnClientScanCase Case, int32_t P = JP_SelectingDrive) {
    return {P, [Case](TQnClient& C) { C.MoveForward_Scan(0, Case, {}, {}); }};
}
inline TAnswer Partitions() {
    return {JP_SelectingPartitions, [](TQnClient& C) { C.MoveForward_ProcessPartitions(); }};
}
inline TAnswer SelectPath() {
    return {JP_Files, [](TQnClient& C) { C.MoveForward_SelectPath(); }};
}
inline TAnswer SaveFiles() {
    return {JP_SelectingPath, [](TQnClient& C) { C.MoveForward_SaveFiles(false, false, sdDisk, "/tmp/out"); }};
}

// The user-interface thread of a test: the thread that made the harness runs
// the dispatcher's calls. The session's events are recorded; pages are
// answered from a list, and the session is closed at the first page without
// an answer.
class THarness {
public:
    explicit THarness(std::unique_ptr<TQnClient> Client = std::make_unique<TQnClient>())
        : FDispatcher(std::make_shared<TQueueDispatcher>()), C(std::move(Client)) {
        SetDispatcher(FDispatcher);
        Script = std::make_shared<TScript>();
        C->SetEngineSeam(Script);
        C->SetTickSource([this] { return Clock.load(); });
        C->OnNewJobPosition = [this](TQnClient*, int32_t P) {
            OnUI();
            Positions.push_back(P);
            if (OnPosition) OnPosition(P);
        };
        C->OnError = [this](TQnClient*, int32_t Code) {
            OnUI();
            Errors.push_back(Code);
        };
        C->OnSessionStarted = [this](TQnClient*) { OnUI(); };
        C->OnSessionClosed = [this](TQnClient*) {
            OnUI();
            ++Closed;
        };
        C->OnEngineAvalable = [this](TQnClient* Sender, int32_t P, TEngine* E) {
            OnUI();
            EXPECT_EQ(Sender, C.get());
            EXPECT_NE(E, nullptr);
            if (OnPage) OnPage(P);
            if (Answers.empty()) {
                StoppedAt = P;
                return;
            }
            TAnswer a = Answers.front();
            Answers.pop_front();
            EXPECT_EQ(a.Position, P) << "answer for " << a.Position << " given at " << P;
            a.Act(*C);
        };
        C->OnEngineIsNotAvalable = [this](TQnClient*, int32_t, TEngine*) {
            OnUI();
            ++PagesLeft;
        };
        C->OnSaveStateFailed = [this](TQnClient*, bool& Abort) {
            OnUI();
            ++SaveFailures;
            Abort = SaveFailures >= AbortAfter;
        };
        C->OnProgress = [this](TQnClient*, int32_t Step, int64_t Max, int64_t Position, const std::string&) {
            OnUI();
            std::lock_guard<std::mutex> g(Lock);
            if (Step != EP_SAVING_STATE && Step != EP_LOADING_STATE) Log.push_back("p" + std::to_string(Step) + ":" + std::to_string(Position) + "/" + std::to_string(Max));
            if (OnProgressAct) OnProgressAct(Step);
        };
        C->OnQuickScanRunList = [this](uint8_t Category, int32_t, const TRunList&) {
            OnUI();
            std::lock_guard<std::mutex> g(Lock);
            Log.push_back("cell" + std::to_string(Category));
        };
    }
    ~THarness() {
        C.reset();
        FDispatcher->Close();
        SetDispatcher(nullptr);
    }

    void OnUI() { EXPECT_TRUE(FDispatcher->IsUIThread()) << "an event ran off the user-interface thread"; }

    // Runs the dispatcher until the session stops at a page without an answer
    // (then closes it) or ends by itself; a hang fails the test.
    void Run() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (StoppedAt < 0 && Closed == 0) {
            if (FDispatcher->ProcessPending() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the session hung";
                break;
            }
        }
        C->CloseSession();
        FDispatcher->ProcessPending();
        EXPECT_EQ(Closed, 1);
        EXPECT_FALSE(C->GetActive());
    }

    // The session file's header.
    int32_t StoredPosition(const std::string& File) {
        int32_t id = 0, position = -1;
        std::string description;
        EXPECT_TRUE(ReadJobFileInfo(File, id, position, description));
        return position;
    }

    std::shared_ptr<TQueueDispatcher> FDispatcher;
    std::unique_ptr<TQnClient> C;
    std::shared_ptr<TScript> Script;
    std::atomic<uint32_t> Clock{100000};
    std::deque<TAnswer> Answers;
    std::function<void(int32_t)> OnPage;
    std::function<void(int32_t)> OnPosition;
    std::string SessionFile;  // the file the scenario's session writes
    std::function<void(int32_t)> OnProgressAct;
    Trace Positions;
    std::vector<int32_t> Errors;
    int32_t Closed = 0;
    int32_t StoppedAt = -1;
    int32_t PagesLeft = 0;
    int32_t SaveFailures = 0;
    int32_t AbortAfter = 1000;
    std::mutex Lock;
    std::vector<std::string> Log;
};

const Trace ToTwelve = {3, 1, 5, 6, 7, 1, 9, 10, 1, 12};

inline Trace Cat(Trace A, const Trace& B) {
    A.insert(A.end(), B.begin(), B.end());
    return A;
}

}  // namespace clienttest
