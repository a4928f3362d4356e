// Reading the item store: counts, items, their sources, the user
// interface's view state, and where an item is saved.
#include <cerrno>

#include "engine/base/QnUtils.h"
#include "ravelcore/ExceptionBoundary.h"
#include "ravelcore/FileSystemObject.h"
#include "ravelcore/ItemStoreHolds.h"
#include "ravelcore/UniversalFileSystem.h"

namespace ravelcore {

// The count is a snapshot: the filter thread appends to the index while it runs and empties it
// when the filter changes, so an id below this count can still be refused by GetFilteredItem.
bool CUniversalFileSystem::GetFilteredCount(int32_t* count) {
    if (!count) return false;
    CReadHold hold(m_locks.g_oFilteredIdx);
    *count = static_cast<int32_t>(m_oFilteredIdx.size());
    return true;
}

// Takes a position in the store, not a filtered id, and copies the entry out under the read hold.
// The ids handed back in m_iItemId and m_iParentItemId are filtered ones; after a filter reset
// they read POS_INVALID_ITEM and POS_NO_PARENT until the entry is listed again.
bool CUniversalFileSystem::GetItem(tag_fsitemid index, CFileObject* object) {
    return RC_GUARDED("CUniversalFileSystem::GetItem", false, [&](CCheckpoint&) {
        if (!object) return false;
        CReadHold hold(m_locks.g_oFileSystem);
        if (index >= m_oItems.size()) return false;
        const tag_filtered_fileinfo& entry = *m_oItems[index];
        // The assignment below overwrites the whole item part, so the caller's two reserved bytes
        // and its run lists are set aside first.
        const uint8_t reserved3 = object->m_oFileInfo.iReserved3, reserved4 = object->m_oFileInfo.iReserved4;
        std::vector<CPhysicalRunList> streams = std::move(object->m_oFileInfo.oRunLists);
        static_cast<tag_fileobject_item&>(*object) = entry.item;
        object->m_oFileInfo.iReserved3 = reserved3;
        object->m_oFileInfo.iReserved4 = reserved4;
        // The caller's run lists stay in front and the item's follow: an object that comes in with
        // two and reads an item with three leaves with five. Reusing one object for several reads
        // therefore accumulates them.
        streams.insert(streams.end(), object->m_oFileInfo.oRunLists.begin(), object->m_oFileInfo.oRunLists.end());
        object->m_oFileInfo.oRunLists = std::move(streams);
        object->m_iItemId = entry.iFilteredId;
        object->m_iParentItemId = entry.iFilteredParentId;
        return true;
    });
}

// The index hold ends before GetItem takes the item hold. A restart may empty the store in
// between; GetItem's own range check then answers false.
bool CUniversalFileSystem::GetFilteredItem(tag_fsitemid filteredId, CFileObject* object) {
    tag_fsitemid index = POS_INVALID_ITEM;
    {
        CReadHold hold(m_locks.g_oFilteredIdx);
        if (filteredId >= m_oFilteredIdx.size()) return false;
        index = m_oFilteredIdx[filteredId];
    }
    return GetItem(index, object);
}

// Each output pointer may be null, and none is written when the call returns false. The value
// given through index is the store position, the one GetItem and GetRecoveryPath take.
bool CUniversalFileSystem::GetItemSource(tag_fsitemid filteredId, int32_t* iFileSystemId, int32_t* index,
                                         int32_t* iObjectId) {
    tag_fsitemid at = POS_INVALID_ITEM;
    {
        CReadHold hold(m_locks.g_oFilteredIdx);
        if (filteredId >= m_oFilteredIdx.size()) return false;
        at = m_oFilteredIdx[filteredId];
    }
    CReadHold hold(m_locks.g_oFileSystem);
    if (at >= m_oItems.size() || !m_oItems[at]) return false;
    const auto& info = m_oItems[at]->item.m_oFileInfo.oFileInfo;
    if (iFileSystemId) *iFileSystemId = info.iFileSystemId;
    if (index) *index = static_cast<int32_t>(at);
    if (iObjectId) *iObjectId = static_cast<int32_t>(info.iObjectId);
    return true;
}

// Needs the write hold on the items because it changes the stored entry. Only these three view
// fields are taken from info; GetItem returns them with the item from then on.
bool CUniversalFileSystem::UpdateItemInfo(tag_fsitemid filteredId, const TFsInfo* info) {
    if (!info) return false;
    tag_fsitemid at = POS_INVALID_ITEM;
    {
        CReadHold hold(m_locks.g_oFilteredIdx);
        if (filteredId >= m_oFilteredIdx.size()) return false;
        at = m_oFilteredIdx[filteredId];
    }
    CWriteHold hold(m_locks.g_oFileSystem);
    if (at >= m_oItems.size()) return false;
    tag_fileobject_item& item = m_oItems[at]->item;
    item.bIsUnrolled = info->bIsUnrolled;
    item.iSelection = info->iSelection;
    item.iHandle = info->iHandle;
    return true;
}

namespace {

// Counted in UTF-8 bytes, not in char16_t units: 100 units of three bytes each make 300 and are
// already too long.
constexpr size_t MAX_NAME_BYTES = 255;

// UTF-8 bytes of a code unit; a surrogate counts 3, so a pair counts no less than its 4.
size_t Utf8Bytes(char16_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : 3; }

size_t Utf8Length(const WideString& s, size_t from = 0) {
    size_t n = 0;
    for (size_t i = from; i < s.size(); ++i) n += Utf8Bytes(s[i]);
    return n;
}

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }

// The first units of s that fit in budget bytes, never half a surrogate pair.
size_t FittingUnits(const WideString& s, size_t budget) {
    size_t n = 0, used = 0;
    while (n < s.size() && used + Utf8Bytes(s[n]) <= budget) used += Utf8Bytes(s[n++]);
    // With a budget of 5, "a" and a surrogate pair count 1 + 3 + 3: the loop stops after the high
    // half at 4, and this step drops that half, leaving "a". A string that fits whole is left
    // alone.
    if (n > 0 && n < s.size() && IsHighSurrogate(s[n - 1])) --n;
    return n;
}

}  // namespace

WideString MakeValidItemName(const WideString& name) {
    WideString valid = name;
    ValidateFileNameW(valid);
    // An empty name would leave no path component, and "." or ".." would name the directory itself
    // or its parent, so they become "_" and "__".
    if (valid.empty() || valid == u".") valid = u"_";
    if (valid == u"..") valid = u"__";
    if (Utf8Length(valid) <= MAX_NAME_BYTES) return valid;
    // Cut the stem, keep an extension of a sensible length.
    const size_t dot = valid.rfind(u'.');
    WideString extension;
    // The 32 bytes include the dot, and a dot in first place starts no extension. For 300 ASCII
    // letters plus ".jpeg", 5 bytes are kept for the extension and the stem is cut to 250.
    if (dot != WideString::npos && dot > 0 && Utf8Length(valid, dot) <= 32) extension = valid.substr(dot);
    WideString stem = valid.substr(0, valid.size() - extension.size());
    stem.resize(FittingUnits(stem, MAX_NAME_BYTES - Utf8Length(extension)));
    return stem + extension;
}

// Appends to path in place and creates each directory as it goes; after a failure, those already
// made remain. No separator is put before the first folder, so path must come in ending with its
// own.
bool CUniversalFileSystem::BuildFolderPath(WideString& path, tag_fsitemid index, int32_t* status) {
    // The folders from the top item down to the entry, copied under the lock.
    // A parent always has a lower index than its child, so the climb ends.
    struct TStep {
        WideString name;
        bool folder;
    };
    std::vector<TStep> chain;
    {
        CReadHold hold(m_locks.g_oFileSystem);
        tag_fsitemid at = index;
        while (true) {
            if (at >= m_oItems.size()) {
                *status = RECOVERY_NO_ITEM;
                return false;
            }
            const tag_fileobject_item& item = m_oItems[at]->item;
            chain.push_back({item.m_oFileInfo.oFileInfo.oName, item.m_oFileInfo.oFileInfo.bIsFolder});
            // The drive item and the items beside it at the top have no folder above.
            if (item.m_iStoreParentId >= POS_FIRST_RESERVED) break;
            // A parent that is not below its child could make the climb circle forever while
            // holding the lock; it is refused before any directory is created.
            if (item.m_iStoreParentId >= at) {
                *status = RECOVERY_NO_ITEM;
                return false;
            }
            at = item.m_iStoreParentId;
        }
    }
    // The chain was gathered from the item upwards; walking it backwards creates each parent
    // before its child. A file at the end adds no directory.
    for (auto step = chain.rbegin(); step != chain.rend(); ++step) {
        if (!step->folder) continue;
        path += MakeValidItemName(step->name);
        path += u'/';
        // Items of one folder share its directory, so an existing one is accepted. EEXIST alone is
        // not enough, since a plain file may hold the name. errno is tested first, before another
        // call can change it.
        if (!CreateDirW(path) && !(errno == EEXIST && DirectoryExistsW(path))) {
            *status = RECOVERY_PATH_FAILED;
            return false;
        }
    }
    *status = RECOVERY_PATH_BUILT;
    return true;
}

// Creates the folders on disk, but not the file itself. path is written only on success, whereas
// status is set on every outcome.
bool CUniversalFileSystem::GetRecoveryPath(WideString target, int64_t index, WideString* path, int32_t* status) {
    int32_t scratch = 0;
    if (!status) status = &scratch;
    // 1 built, 0 refused with its status, -1 for an exception.
    const int32_t result = RC_GUARDED("CUniversalFileSystem::GetRecoveryPath", -1, [&](CCheckpoint&) -> int32_t {
        // The range is checked on the 64-bit value, before the cast could turn a negative or
        // oversized index into a valid-looking id.
        if (index < 0 || index >= static_cast<int64_t>(POS_FIRST_RESERVED)) {
            *status = RECOVERY_NO_ITEM;
            return 0;
        }
        const auto at = static_cast<tag_fsitemid>(index);
        WideString name;
        bool folder = false;
        {
            // Released before BuildFolderPath, which takes the same lock itself and looks the item
            // up again; if the store was emptied meanwhile, it reports RECOVERY_NO_ITEM.
            CReadHold hold(m_locks.g_oFileSystem);
            if (at >= m_oItems.size()) {
                *status = RECOVERY_NO_ITEM;
                return 0;
            }
            name = m_oItems[at]->item.m_oFileInfo.oFileInfo.oName;
            folder = m_oItems[at]->item.m_oFileInfo.oFileInfo.bIsFolder;
        }
        WideString built = std::move(target);
        if (!BuildFolderPath(built, at, status)) {
            if (*status != RECOVERY_NO_ITEM) *status = RECOVERY_PATH_FAILED;
            return 0;
        }
        // A folder's own name already ends the path.
        if (!folder) built += MakeValidItemName(name);
        if (path) *path = std::move(built);
        return 1;
    });
    // An exception may have left status unset or at an earlier step's value, so it is overwritten
    // here.
    if (result < 0) *status = RECOVERY_NO_ITEM;
    return result == 1;
}

// The handle is a store position, so filtered-out items count as existing too. The scratch object
// is needed because GetItem answers false without one.
bool CFileSystemList::ItemExists(int64_t handle) {
    try {
        CFileObject scratch;
        return UniversalFileSystem().GetItem(static_cast<tag_fsitemid>(static_cast<uint64_t>(handle)), &scratch);
    } catch (...) {
        return false;  // the library is not loaded
    }
}

}  // namespace ravelcore
