// Background freeing of large trees: Back on the files page returns at once
// while a thread of lower priority gives the nodes back to their pools.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "session/QnClient.h"

namespace {

constexpr uint32_t CLEAR_MEM_THREAD_WAIT = 1000;  // ms per look at the first listed thread

// The clearing threads of the module. A thread leaves the list once its tree
// is freed; the object itself is joined and freed by the next ClearMemThread
// or by the wait at the module's end.
class TClearMemThreadList {
public:
    ~TClearMemThreadList() { WaitAll(); }

    void Add(std::unique_ptr<TStaticTreeClearMemThread> Thread) {
        ReapEnded();
        std::lock_guard<std::mutex> lock(FLock);
        FRunning.push_back(Thread.get());
        FThreads.push_back(std::move(Thread));
    }

    void Remove(TStaticTreeClearMemThread* Thread) {
        std::lock_guard<std::mutex> lock(FLock);
        for (auto it = FRunning.begin(); it != FRunning.end(); ++it)
            if (*it == Thread) {
                FRunning.erase(it);
                break;
            }
        FChanged.notify_all();
    }

    int32_t Count() {
        std::lock_guard<std::mutex> lock(FLock);
        return static_cast<int32_t>(FRunning.size());
    }

    void WaitAll() {
        std::unique_lock<std::mutex> lock(FLock);
        while (!FRunning.empty()) {
            TStaticTreeClearMemThread* first = FRunning.front();
            FChanged.wait_for(lock, std::chrono::milliseconds(CLEAR_MEM_THREAD_WAIT), [&] {
                return FRunning.empty() || FRunning.front() != first;
            });
        }
        lock.unlock();
        ReapEnded();
    }

private:
    // Joins and frees the threads whose trees are freed.
    void ReapEnded() {
        std::deque<std::unique_ptr<TStaticTreeClearMemThread>> ended;
        {
            std::lock_guard<std::mutex> lock(FLock);
            for (auto it = FThreads.begin(); it != FThreads.end();) {
                bool running = false;
                for (TStaticTreeClearMemThread* r : FRunning) running = running || r == it->get();
                if (running) {
                    ++it;
                } else {
                    ended.push_back(std::move(*it));
                    it = FThreads.erase(it);
                }
            }
        }
        // Each has only its last steps left after leaving the list.
        for (auto& t : ended) t->WaitFor();
    }

    std::mutex FLock;
    std::condition_variable FChanged;
    std::deque<TStaticTreeClearMemThread*> FRunning;
    std::deque<std::unique_ptr<TStaticTreeClearMemThread>> FThreads;
};

// Made with the first clearing thread, after the pools its trees use, and so
// destroyed (waiting for every free) before them when the program ends.
TClearMemThreadList& ClearMemThreadList() {
    static TClearMemThreadList list;
    return list;
}

}  // namespace

TStaticTreeClearMemThread::TStaticTreeClearMemThread(std::unique_ptr<TStaticTree> Tree) : FTree(std::move(Tree)) {
    SetPriority(tpLower);
}

TStaticTreeClearMemThread::~TStaticTreeClearMemThread() { WaitFor(); }

void TStaticTreeClearMemThread::Execute() {
    try {
        FTree.reset();
    } catch (...) {
        // A node that raises while it is freed loses the rest of its nodes;
        // the thread still leaves the list.
    }
    ClearMemThreadList().Remove(this);
}

void ClearMemThread(std::unique_ptr<TStaticTree> Tree) {
    if (Tree == nullptr) return;
    if (Tree->GetRoot() != nullptr) Tree->SetRoot(nullptr);
    auto thread = std::make_unique<TStaticTreeClearMemThread>(std::move(Tree));
    TStaticTreeClearMemThread* t = thread.get();
    TClearMemThreadList& list = ClearMemThreadList();
    list.Add(std::move(thread));
    try {
        t->Start();
    } catch (...) {
        // No thread: the tree is freed with the object, here.
        list.Remove(t);
        throw;
    }
}

int32_t ClearMemThreadCount() { return ClearMemThreadList().Count(); }

void WaitClearMemThreads() { ClearMemThreadList().WaitAll(); }
