// The item store's life and the adding of items.
#include "ravelcore/UniversalFileSystem.h"

#include <algorithm>

#include "platform/Time.h"

#include "ravelcore/ExceptionBoundary.h"
#include "ravelcore/ItemStoreHolds.h"

namespace ravelcore {

// Runs the store's FilterThread. It holds only a reference, so the store must outlive it; the
// store's destructor waits for its end.
class CUniversalFileSystem::CFilterThread : public TThread {
public:
    explicit CFilterThread(CUniversalFileSystem& store) : m_store(store) {}

protected:
    void Execute() override {
        m_store.FilterThread();
        SetReturnValue(0);
    }

private:
    CUniversalFileSystem& m_store;
};

// The thread starts in the body, when all members it may touch exist. Inside the first ResetStore,
// Clear returns at once because m_bFilterStarted is still false; the store has nothing to empty
// then.
CUniversalFileSystem::CUniversalFileSystem(CItemStoreLocks& locks, std::atomic<uint8_t>& stopFlag,
                                           std::atomic<uint8_t>& shutdownFlag, TCommandStatus status)
    : m_locks(locks), m_stopFlag(stopFlag), m_shutdownFlag(shutdownFlag), m_status(std::move(status)), m_clock(Now) {
    ResetStore();
    m_hFilterThread = std::make_unique<CFilterThread>(*this);
    m_hFilterThread->Start();
    m_bFilterStarted = true;
    ResumeFilter();
}

// Ends the restart thread first, then the filter thread, and empties the store only when neither
// can touch it. The shutdown flag belongs to the engine and is left raised.
CUniversalFileSystem::~CUniversalFileSystem() {
    {
        // A restart that waits for the running command gives up at the
        // shutdown flag; one that destroys finishes first.
        std::lock_guard<std::mutex> guard(m_restartLock);
        if (m_hRestartThread) {
            m_shutdownFlag.store(1);
            m_hRestartThread->WaitFor();
            m_hRestartThread.reset();
        }
    }
    if (m_hFilterThread) {
        m_shutdownFlag.store(1);
        m_bEnding = true;
        // The thread ends within one cycle; wake it from its waits.
        m_hRunEvent.ResetEvent();
        m_hWake.SetEvent();
        m_hFilterThread->WaitFor();
        m_hFilterThread.reset();
    }
    Clear();
}

void CUniversalFileSystem::ResetStore() {
    PauseFilter();
    m_oFilter.bIsGlobalActive = false;
    m_oFilter.bIsTemplateActive = false;
    m_oFilter.bIsMinimalSizeActive = false;
    m_oFilter.bIsMaximalSizeActive = false;
    m_oFilter.bIsRegularRequired = true;
    m_oFilter.bIsDeletedRequired = true;
    Clear();
    m_bFilterChanged = false;
    ResumeFilter();
}

// Takes its locks one after another, not nested, so it adds nothing to the lock order of the
// adding methods. The tables that refer to items by position are emptied before the items.
void CUniversalFileSystem::Clear() {
    if (!m_bFilterStarted) return;
    {
        CWriteHold hold(m_locks.g_oFilteredIdx);
        m_oFilteredIdx.clear();
    }
    {
        CWriteHold hold(m_locks.g_oFoldersList);
        m_oFoldersList.clear();
    }
    {
        CWriteHold hold(m_locks.g_oWantedObjectsSet);
        m_oWantedObjectsSet.clear();
    }
    TEntries items;
    {
        CWriteHold hold(m_locks.g_oFileSystem);
        // The swap keeps the hold short. m_iClears rises under the same hold, so a reader with the
        // lock sees the new count together with the emptied table.
        items.swap(m_oItems);
        ++m_iClears;
    }
    std::unordered_map<uint64_t, TEntries> orphans;
    {
        CWriteHold hold(m_locks.g_oOrphansList);
        orphans.swap(m_oOrphansList);
    }
    // The entries are destroyed outside the locks.
}

size_t CUniversalFileSystem::GetItemCount() {
    CReadHold hold(m_locks.g_oFileSystem);
    return m_oItems.size();
}

namespace {

// An entry the store makes itself: a folder of kind 1 and length 0.
std::unique_ptr<tag_filtered_fileinfo> FolderEntry(int32_t fsId, tag_fsitemid objectId, tag_fsitemid parentId,
                                                   const WideString& name) {
    auto entry = std::make_unique<tag_filtered_fileinfo>();
    auto& info = entry->item.m_oFileInfo.oFileInfo;
    info.iFileSystemId = fsId;
    info.iObjectId = objectId;
    info.iParentId = parentId;
    info.bIsFolder = true;
    info.bIsDeleted = false;
    info.oFileType = 1;
    info.iLength = 0;
    info.oName = name;
    return entry;
}

}  // namespace

// Begins a new tree, so a store that holds items is reset first. The drive item is put in
// directly, because PlaceEntry would park an entry that has no parent.
void CUniversalFileSystem::AddVolume(const char16_t* name) {
    RC_GUARDED_VOID("CUniversalFileSystem::AddVolume", [&](CCheckpoint&) {
        if (GetItemCount() != 0) ResetStore();
        auto entry = FolderEntry(0, POS_DRIVE, POS_NO_PARENT, name ? WideString(name) : WideString(u"HardDrive"));
        // g_oFileSystem is locked before g_oFoldersList here, in PlaceEntry and in FindFolderItem;
        // a different order in one of them could deadlock.
        CWriteHold items(m_locks.g_oFileSystem);
        CWriteHold folders(m_locks.g_oFoldersList);
        const auto index = static_cast<tag_fsitemid>(m_oItems.size());
        entry->item.m_iStoreItemId = index;
        entry->item.m_iStoreParentId = POS_NO_PARENT;
        m_oItems.push_back(std::move(entry));
        m_oFoldersList[POS_DRIVE].push_back(index);
    });
}

// The volume folder goes first because it is the parent of the other three. It needs the drive
// item from AddVolume, without which the folders would be parked. The chain stops at the first
// false.
bool CUniversalFileSystem::AddFileSystemFolders(int32_t iFileSystemId) {
    return AddSpecialFolder(iFileSystemId, POS_VOLUME, POS_DRIVE, nullptr) &&
           AddSpecialFolder(iFileSystemId, POS_ROOT, POS_VOLUME, nullptr) &&
           AddSpecialFolder(iFileSystemId, POS_LOST_OBJECTS, POS_VOLUME, nullptr) &&
           AddSpecialFolder(iFileSystemId, POS_RAW_FILES, POS_VOLUME, nullptr);
}

// A null name is replaced by the fixed one of the four store folders; another id without a name is
// refused. A folder that gets parked counts as added.
bool CUniversalFileSystem::AddSpecialFolder(int32_t iFileSystemId, tag_fsitemid iObjectId,
                                            tag_fsitemid iParentObjectId, const char16_t* name) {
    return RC_GUARDED("CUniversalFileSystem::AddSpecialFolder", false, [&](CCheckpoint&) {
        WideString text;
        if (name)
            text = name;
        else if (iObjectId == POS_VOLUME)
            text = u"Volume";
        else if (iObjectId == POS_ROOT)
            text = u"Root";
        else if (iObjectId == POS_LOST_OBJECTS)
            text = u"Lost Objects";
        else if (iObjectId == POS_RAW_FILES)
            text = u"Raw Files";
        else
            return false;
        AddItem(iFileSystemId, FolderEntry(iFileSystemId, iObjectId, iParentObjectId, text), nullptr, nullptr);
        return true;
    });
}

// Refuses items while a restart runs, and file system 0, which is the drive item's own.
bool CUniversalFileSystem::AddFileObject(const CFileObject& object) {
    return RC_GUARDED("CUniversalFileSystem::AddFileObject", false, [&](CCheckpoint&) {
        const int32_t fsId = object.m_oFileInfo.oFileInfo.iFileSystemId;
        if (m_bRestarting || fsId == 0) return false;
        auto entry = std::make_unique<tag_filtered_fileinfo>();
        entry->item = object;  // the item part
        entry->item.m_oFileInfo.iReserved3 = 0;
        entry->item.m_oFileInfo.iReserved4 = 0;
        bool folder = false;
        AddItem(fsId, std::move(entry), nullptr, &folder);
        // A folder that was itself parked adopts nothing yet: what waits for it is placed when
        // AdoptOrphans reaches it through its parent.
        if (folder) AdoptOrphans(fsId, object.m_oFileInfo.oFileInfo.iObjectId);
        return true;
    });
}

bool CUniversalFileSystem::AddItem(int32_t iFileSystemId, std::unique_ptr<tag_filtered_fileinfo> entry,
                                   tag_fsitemid* index, bool* placedAsFolder) {
    return RC_GUARDED("CUniversalFileSystem::AddItem", false,
                      [&](CCheckpoint&) { return PlaceEntry(iFileSystemId, std::move(entry), index, placedAsFolder); });
}

// Takes ownership of the entry. It is placed when its parent folder is in the store or the parent
// id is 0; otherwise it waits under the parent's key. Both give true, but a parked entry leaves
// index unwritten and placedAsFolder false.
bool CUniversalFileSystem::PlaceEntry(int32_t iFileSystemId, std::unique_ptr<tag_filtered_fileinfo> entry,
                                      tag_fsitemid* index, bool* placedAsFolder) {
    if (placedAsFolder) *placedAsFolder = false;
    if (!entry) return false;
    entry->iFilteredId = POS_INVALID_ITEM;
    entry->iFilteredParentId = POS_NO_PARENT;
    entry->item.m_iStoreItemId = POS_INVALID_ITEM;
    entry->item.m_iStoreParentId = POS_NO_PARENT;
    const auto& info = entry->item.m_oFileInfo.oFileInfo;
    tag_fsitemid parent = POS_NO_PARENT;
    if (info.iParentId != POS_NO_PARENT) FindFolderItem(iFileSystemId, info.iParentId, parent);
    if (parent == POS_NO_PARENT) {
        const uint64_t key = MakeWaitKey(iFileSystemId, info.iParentId);
        CWriteHold wanted(m_locks.g_oWantedObjectsSet);
        CWriteHold orphans(m_locks.g_oOrphansList);
        m_oWantedObjectsSet.insert(key);
        m_oOrphansList[key].push_back(std::move(entry));
        return true;
    }
    CWriteHold items(m_locks.g_oFileSystem);
    CWriteHold folders(m_locks.g_oFoldersList);
    // The new position is the size before the push, so both must stay under one hold.
    const auto at = static_cast<tag_fsitemid>(m_oItems.size());
    entry->item.m_iStoreItemId = at;
    entry->item.m_iStoreParentId = parent;
    const bool folder = info.bIsFolder;
    const tag_fsitemid objectId = info.iObjectId;
    m_oItems.push_back(std::move(entry));
    if (folder) {
        m_oFoldersList[objectId].push_back(at);
        if (placedAsFolder) *placedAsFolder = true;
    }
    if (index) *index = at;
    return true;
}

// Object ids repeat between file systems, so the positions under one id are searched for the right
// system. With the drive item and then the folders of systems 1 and 2, POS_ROOT lists positions 2
// and 6, and a search for system 2 passes over 2 and returns 6.
bool CUniversalFileSystem::FindFolderItem(int32_t iFileSystemId, tag_fsitemid iObjectId, tag_fsitemid& index) {
    index = POS_NO_PARENT;
    // Id 0 gives the constant POS_DRIVE, not a position, so the result must not be used to index
    // m_oItems.
    if (iObjectId == 0) {
        index = POS_DRIVE;
        return true;
    }
    if (iObjectId == POS_DRIVE) iFileSystemId = 0;  // the drive item belongs to no file system
    CReadHold items(m_locks.g_oFileSystem);
    CReadHold folders(m_locks.g_oFoldersList);
    auto it = m_oFoldersList.find(iObjectId);
    if (it == m_oFoldersList.end()) return false;
    // Clear empties folders and items in separate steps, so each position is checked against the
    // table before use.
    for (tag_fsitemid at : it->second)
        if (at < m_oItems.size() && m_oItems[at]->item.m_oFileInfo.oFileInfo.iFileSystemId == iFileSystemId) {
            index = at;
            return true;
        }
    return false;
}

std::vector<tag_fsitemid> CUniversalFileSystem::AdoptOneFolder(int32_t iFileSystemId, tag_fsitemid iObjectId) {
    const uint64_t key = MakeWaitKey(iFileSystemId, iObjectId);
    {
        CReadHold wanted(m_locks.g_oWantedObjectsSet);
        if (!m_oWantedObjectsSet.count(key)) return {};
    }
    TEntries waiting;
    {
        CWriteHold orphans(m_locks.g_oOrphansList);
        auto it = m_oOrphansList.find(key);
        if (it != m_oOrphansList.end()) {
            // Taken out, and the lock released, before placing, because PlaceEntry locks the same
            // table when it has to park an entry again.
            waiting = std::move(it->second);
            m_oOrphansList.erase(it);
        }
    }
    std::vector<tag_fsitemid> placedFolders;
    for (auto& entry : waiting) {
        tag_fsitemid at = POS_INVALID_ITEM;
        bool folder = false;
        if (PlaceEntry(iFileSystemId, std::move(entry), &at, &folder) && folder) placedFolders.push_back(at);
    }
    std::vector<tag_fsitemid> objectIds;
    {
        CReadHold items(m_locks.g_oFileSystem);
        for (tag_fsitemid at : placedFolders)
            if (at < m_oItems.size()) objectIds.push_back(m_oItems[at]->item.m_oFileInfo.oFileInfo.iObjectId);
    }
    {
        CWriteHold wanted(m_locks.g_oWantedObjectsSet);
        m_oWantedObjectsSet.erase(key);
    }
    return objectIds;
}

void CUniversalFileSystem::AdoptOrphans(int32_t iFileSystemId, tag_fsitemid iObjectId) {
    RC_GUARDED_VOID("CUniversalFileSystem::AdoptOrphans", [&](CCheckpoint&) {
        // Depth first, every folder before its content, on a stack of our own:
        // a parked chain as deep as the disk makes it costs no call stack.
        std::vector<tag_fsitemid> pending{iObjectId};
        while (!pending.empty()) {
            const tag_fsitemid folder = pending.back();
            pending.pop_back();
            // The stack gives back the last entry first, so the children go on reversed: 7 and 9
            // are pushed as 9, 7, and 7 is handled first.
            std::vector<tag_fsitemid> children = AdoptOneFolder(iFileSystemId, folder);
            pending.insert(pending.end(), children.rbegin(), children.rend());
        }
    });
}

// The file system id goes into the top 16 bits and the object id into the low 32: system 2 and
// object 5 give 0x0002000000000005. Keys stay distinct for system ids from 0 to 65535.
uint64_t CUniversalFileSystem::MakeWaitKey(int32_t iFileSystemId, tag_fsitemid iObjectId) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(iFileSystemId)) << 48) + iObjectId;
}

}  // namespace ravelcore
