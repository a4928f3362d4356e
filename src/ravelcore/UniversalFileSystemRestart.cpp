// Emptying the item store on a thread of its own while the running command
// is asked to stop.
#include <mutex>

#include "platform/Threads.h"
#include "ravelcore/ExceptionBoundary.h"
#include "ravelcore/ItemStoreHolds.h"
#include "ravelcore/UniversalFileSystem.h"
#include "ravelcore/WorkThread.h"

namespace ravelcore {

namespace {

constexpr uint32_t RUNNING_POLL_MS = 100;

class CRestartThread : public TThread {
public:
    explicit CRestartThread(CUniversalFileSystem& store) : m_store(store) {}
    // Execute uses the store: the thread ends before this object goes.
    ~CRestartThread() override { WaitFor(); }

protected:
    void Execute() override { SetReturnValue(CUniversalFileSystem::RestartThread(&m_store)); }

private:
    CUniversalFileSystem& m_store;
};

}  // namespace

void CUniversalFileSystem::StartRestart() {
    RC_GUARDED_VOID("CUniversalFileSystem::StartRestart", [&](CCheckpoint&) {
        std::lock_guard<std::mutex> guard(m_restartLock);
        if (m_bRestarting) return;
        // The previous restart may still be in its last step: it ends before
        // the counters start again.
        if (m_hRestartThread) {
            m_hRestartThread->WaitFor();
            m_hRestartThread.reset();
        }
        m_iRestartCurrent = 0;
        m_iRestartMax = 1;
        m_bRestarting = true;
        try {
            auto thread = std::make_unique<CRestartThread>(*this);
            thread->Start();
            m_hRestartThread = std::move(thread);
        } catch (...) {
            m_bRestarting = false;  // no thread would ever clear it
            throw;
        }
    });
}

void CUniversalFileSystem::GetRestartState(int32_t* current, int32_t* maximum) {
    int64_t now = 1, most = 1;
    if (m_bRestarting) {
        now = m_iRestartCurrent;
        most = m_iRestartMax;
    }
    if (current) *current = static_cast<int32_t>(static_cast<uint32_t>(now));
    if (maximum) *maximum = static_cast<int32_t>(static_cast<uint32_t>(most));
}

void CUniversalFileSystem::WaitForRunningCommand() {
    m_stopFlag.store(1);
    // The shutdown flag ends the wait too: a command that no longer looks
    // at the stop flag must not hold the library's end.
    while (m_shutdownFlag.load() == 0 && m_status.read && (m_status.read() & CMD_STATE_RUNNING) != 0)
        Sleep(RUNNING_POLL_MS);
    m_stopFlag.store(0);
}

// Called with all five locks held.
void CUniversalFileSystem::DestroyEverything() {
    int64_t folderPairs = 0, parked = 0;
    for (const auto& [objectId, indices] : m_oFoldersList) folderPairs += static_cast<int64_t>(indices.size());
    for (const auto& [key, entries] : m_oOrphansList) parked += static_cast<int64_t>(entries.size());
    const auto wanted = static_cast<int64_t>(m_oWantedObjectsSet.size());
    // The last unit is the end of the restart, after the locks are released.
    m_iRestartMax = static_cast<int64_t>(m_oItems.size()) + folderPairs + wanted + parked + 1;
    m_iRestartCurrent = 0;
    for (auto& entry : m_oItems) {
        entry.reset();
        ++m_iRestartCurrent;
    }
    m_oItems.clear();
    ++m_iClears;
    m_oFilteredIdx.clear();
    m_oFoldersList.clear();
    m_iRestartCurrent += folderPairs;
    m_oWantedObjectsSet.clear();
    m_iRestartCurrent += wanted;
    for (auto& [key, entries] : m_oOrphansList)
        for (auto& entry : entries) {
            entry.reset();
            ++m_iRestartCurrent;
        }
    m_oOrphansList.clear();
}

int32_t CUniversalFileSystem::RestartThread(CUniversalFileSystem* store) {
    if (!store) return 0;
    CUniversalFileSystem& s = *store;
    RC_GUARDED_VOID("CUniversalFileSystem::RestartThread", [&](CCheckpoint& cp) {
        s.m_bRestarting = true;
        s.PauseFilter();
        s.WaitForRunningCommand();
        RC_CHECKPOINT(cp);
        CWriteHold filtered(s.m_locks.g_oFilteredIdx);
        CWriteHold items(s.m_locks.g_oFileSystem);
        CWriteHold folders(s.m_locks.g_oFoldersList);
        CWriteHold wanted(s.m_locks.g_oWantedObjectsSet);
        CWriteHold orphans(s.m_locks.g_oOrphansList);
        try {
            s.DestroyEverything();
        } catch (...) {
            // No reader may meet a destroyed entry.
            s.m_oItems.clear();
            ++s.m_iClears;
            s.m_oFilteredIdx.clear();
            s.m_oFoldersList.clear();
            s.m_oWantedObjectsSet.clear();
            s.m_oOrphansList.clear();
            throw;
        }
    });
    // Whatever happened above: the filter runs on the emptied table, the
    // status word is 0, and only then does the progress show the end, so a
    // caller that sees the end can queue its next command at once.
    s.m_bFilterChanged = true;
    s.ResumeFilter();
    RC_GUARDED_VOID("CUniversalFileSystem::RestartThread", [&](CCheckpoint&) {
        if (s.m_status.clear) s.m_status.clear();
    });
    s.m_iRestartCurrent = s.m_iRestartMax.load();
    s.m_bRestarting = false;
    return 0;
}

}  // namespace ravelcore
