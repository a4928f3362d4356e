// The item filter and the filtered index its thread builds.
#include <thread>

#include "platform/ByteOrder.h"
#include "platform/CodePages.h"
#include "ravelcore/ExceptionBoundary.h"
#include "ravelcore/ItemStoreHolds.h"
#include "ravelcore/StringTools.h"
#include "ravelcore/UniversalFileSystem.h"

namespace ravelcore {

namespace {

// Offsets in the filter block.
constexpr size_t AT_GLOBAL = 0, AT_TEMPLATE = 1, AT_TEMPLATE_ACTIVE = 513, AT_MINIMAL = 514,
                 AT_MINIMAL_ACTIVE = 522, AT_MAXIMAL = 523, AT_MAXIMAL_ACTIVE = 531, AT_REGULAR = 532,
                 AT_DELETED = 533;
static_assert(AT_DELETED + 1 == FS_FILTER_SIZE);

void Put64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

constexpr uint32_t RUN_WAIT_MS = 100;
constexpr uint32_t NOTHING_NEW_MS = 50;

}  // namespace

void WriteFsFilter(const tag_fsfilter& f, uint8_t* b) {
    b[AT_GLOBAL] = f.bIsGlobalActive;
    for (size_t i = 0; i < FS_FILTER_TEMPLATE_CHARS; ++i) {
        b[AT_TEMPLATE + 2 * i] = static_cast<uint8_t>(f.oTemplate[i]);
        b[AT_TEMPLATE + 2 * i + 1] = static_cast<uint8_t>(f.oTemplate[i] >> 8);
    }
    b[AT_TEMPLATE_ACTIVE] = f.bIsTemplateActive;
    Put64(b + AT_MINIMAL, f.iMinimalSize);
    b[AT_MINIMAL_ACTIVE] = f.bIsMinimalSizeActive;
    Put64(b + AT_MAXIMAL, f.iMaximalSize);
    b[AT_MAXIMAL_ACTIVE] = f.bIsMaximalSizeActive;
    b[AT_REGULAR] = f.bIsRegularRequired;
    b[AT_DELETED] = f.bIsDeletedRequired;
}

void ReadFsFilter(const uint8_t* b, tag_fsfilter& f) {
    f.bIsGlobalActive = b[AT_GLOBAL] != 0;
    for (size_t i = 0; i < FS_FILTER_TEMPLATE_CHARS; ++i) f.oTemplate[i] = static_cast<char16_t>(LE16(b + AT_TEMPLATE + 2 * i));
    f.oTemplate[FS_FILTER_TEMPLATE_CHARS - 1] = 0;  // the template always ends
    f.bIsTemplateActive = b[AT_TEMPLATE_ACTIVE] != 0;
    f.iMinimalSize = LE64(b + AT_MINIMAL);
    f.bIsMinimalSizeActive = b[AT_MINIMAL_ACTIVE] != 0;
    f.iMaximalSize = LE64(b + AT_MAXIMAL);
    f.bIsMaximalSizeActive = b[AT_MAXIMAL_ACTIVE] != 0;
    f.bIsRegularRequired = b[AT_REGULAR] != 0;
    f.bIsDeletedRequired = b[AT_DELETED] != 0;
}

void CUniversalFileSystem::SetFilter(const uint8_t* block) {
    if (!block) return;
    RC_GUARDED_VOID("CUniversalFileSystem::SetFilter", [&](CCheckpoint&) {
        PauseFilter();
        ReadFsFilter(block, m_oFilter);
        m_bFilterChanged = true;
        ResumeFilter();
    });
}

// Both waits give up once the thread has ended: nobody would set the event.
void CUniversalFileSystem::PauseFilter() {
    if (!m_hFilterThread) return;
    m_hRunEvent.ResetEvent();
    while (!m_bFilterEnded && m_hIdleEvent.WaitFor(RUN_WAIT_MS) != wrSignaled) {
    }
}

// While the engine's shutdown flag stands the thread does not work; a resume
// does not wait for it then.
void CUniversalFileSystem::ResumeFilter() {
    if (!m_hFilterThread) return;
    m_hRunEvent.SetEvent();
    while (!m_bFilterEnded && m_shutdownFlag.load() == 0 && m_hWorkingEvent.WaitFor(RUN_WAIT_MS) != wrSignaled) {
    }
}

bool CUniversalFileSystem::FilterEnding() const { return m_bEnding || m_shutdownFlag.load() != 0; }

void CUniversalFileSystem::FilterThread() {
    size_t position = 0;
    uint64_t clears = m_iClears;
    // Only the store's end ends the thread. The engine raises its shutdown
    // flag also while it replaces its work thread, and clears it again: the
    // thread idles meanwhile, so that the items of the next scan are listed.
    while (!m_bEnding) {
        if (m_shutdownFlag.load() != 0) {
            m_hWorkingEvent.ResetEvent();
            m_hIdleEvent.SetEvent();
            m_hWake.WaitFor(RUN_WAIT_MS);
            continue;
        }
        if (m_hRunEvent.WaitFor(RUN_WAIT_MS) == wrTimeout) {
            m_hWorkingEvent.ResetEvent();
            m_hIdleEvent.SetEvent();
            continue;
        }
        m_hWorkingEvent.SetEvent();
        m_hIdleEvent.ResetEvent();
        // A pause that came before the idle event was reset waits no longer:
        // look at the run event again before touching anything.
        if (m_hRunEvent.WaitFor(0) != wrSignaled) continue;
        if (m_bFilterChanged.exchange(false)) {
            ResetFilteredIndex();
            position = 0;
        }
        size_t size = 0;
        {
            CReadHold hold(m_locks.g_oFileSystem);
            size = m_oItems.size();
            // Emptied and filled again since the last look: items below the
            // old position are new.
            if (m_iClears != clears) {
                clears = m_iClears;
                position = 0;
            }
        }
        if (position > size) {  // the store was emptied
            position = size;
            std::this_thread::yield();
            continue;
        }
        if (position == size) {
            {
                std::lock_guard<std::mutex> guard(m_caughtUpLock);
                ++m_iCaughtUp;
            }
            m_caughtUpChanged.notify_all();
            m_hWake.WaitFor(NOTHING_NEW_MS);
            continue;
        }
        for (; position < size && !FilterEnding() && m_hRunEvent.WaitFor(0) == wrSignaled; ++position) {
            bool passes = false;
            {
                CReadHold hold(m_locks.g_oFileSystem);
                if (position >= m_oItems.size()) break;
                passes = MatchesFilter(*m_oItems[position]);
            }
            if (passes) AddToFilteredIndex(static_cast<tag_fsitemid>(position));
        }
    }
    m_hWorkingEvent.ResetEvent();
    m_hIdleEvent.SetEvent();
    m_bFilterEnded = true;
    m_caughtUpChanged.notify_all();
}

bool CUniversalFileSystem::WaitForFilter(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> guard(m_caughtUpLock);
    // Two cycles that found nothing new: the second began after this call.
    const uint64_t target = m_iCaughtUp + 2;
    return m_caughtUpChanged.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                      [&] { return m_iCaughtUp >= target || m_bFilterEnded; }) &&
           !m_bFilterEnded;
}

bool CUniversalFileSystem::MatchesFilter(const tag_filtered_fileinfo& entry) const {
    const tag_fsfilter& f = m_oFilter;
    const auto& info = entry.item.m_oFileInfo.oFileInfo;
    if (!f.bIsGlobalActive) return true;
    if (info.iObjectId == POS_DRIVE || info.iObjectId == POS_VOLUME) return true;
    if (info.bIsFolder) return false;
    if (info.bIsDeleted ? !f.bIsDeletedRequired : !f.bIsRegularRequired) return false;
    const uint64_t length = static_cast<uint64_t>(info.iLength);
    if (f.bIsMinimalSizeActive && !(length > f.iMinimalSize)) return false;
    if (f.bIsMaximalSizeActive && !(length < f.iMaximalSize)) return false;
    if (f.bIsTemplateActive) {
        const WideString lowered = WideLowerCase(info.oName);
        if (!MatchWildcard(lowered.c_str(), f.oTemplate)) return false;
    }
    return true;
}

void CUniversalFileSystem::AddToFilteredIndex(tag_fsitemid index) {
    // Climb to the nearest listed ancestor, noting the entries on the way.
    // Only the store's end or a restart cuts the listing short (not the stop
    // or shutdown flag): an item that passed is never left out for good.
    std::vector<tag_fsitemid> chain;
    tag_fsitemid anchor = POS_NO_PARENT;
    {
        CReadHold hold(m_locks.g_oFileSystem);
        const size_t size = m_oItems.size();
        tag_fsitemid at = index;
        while (!m_bEnding && !m_bRestarting && at < size) {
            const tag_filtered_fileinfo& entry = *m_oItems[at];
            if (entry.iFilteredId < POS_FIRST_RESERVED) {
                anchor = entry.iFilteredId;
                break;
            }
            chain.push_back(entry.item.m_iStoreItemId);
            const tag_fsitemid parent = entry.item.m_iStoreParentId;
            if (parent >= POS_FIRST_RESERVED || parent >= size || parent >= at) break;
            at = parent;
        }
    }
    for (auto it = chain.rbegin(); it != chain.rend() && !m_bEnding && !m_bRestarting; ++it) {
        CWriteHold filtered(m_locks.g_oFilteredIdx);
        CWriteHold items(m_locks.g_oFileSystem);
        if (*it >= m_oItems.size()) return;
        tag_filtered_fileinfo& entry = *m_oItems[*it];
        if (entry.iFilteredId < POS_FIRST_RESERVED) {  // listed meanwhile
            anchor = entry.iFilteredId;
            continue;
        }
        const auto position = static_cast<tag_fsitemid>(m_oFilteredIdx.size());
        m_oFilteredIdx.push_back(*it);
        entry.iFilteredId = position;
        entry.iFilteredParentId = anchor;
        anchor = position;
    }
}

void CUniversalFileSystem::ResetFilteredIndex() {
    CWriteHold filtered(m_locks.g_oFilteredIdx);
    CWriteHold items(m_locks.g_oFileSystem);
    m_bFilterChanged = false;
    for (auto& entry : m_oItems) {
        entry->iFilteredId = POS_INVALID_ITEM;
        entry->iFilteredParentId = POS_NO_PARENT;
    }
    m_oFilteredIdx.clear();
}

}  // namespace ravelcore
