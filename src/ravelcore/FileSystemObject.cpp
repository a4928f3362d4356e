/*
 * Supplies the default operations of a reader, the table of known kinds and the list that owns
 * created readers. CreateFileSystem looks a type up in the table, has its factory make the reader,
 * then gives it type and id before listing it. The list's methods hold its lock, but the table has
 * none.
 */
#include "ravelcore/FileSystemObject.h"

#include <algorithm>
#include <mutex>

#include "ravelcore/DebugAssert.h"

namespace ravelcore {

CFileSystemObject::~CFileSystemObject() = default;

// Reaching this base version is reported as an internal error: a reader must override each such
// operation that is called on it.
bool CFileSystemObject::GetExtent(uint64_t&, uint64_t&) {
    RC_ASSERT(false);
    return false;
}

bool CFileSystemObject::LoadFileSystem(uint64_t*, const uint8_t*, uint32_t, uint32_t) {
    RC_ASSERT(false);
    return false;
}

int32_t CFileSystemObject::ReadFileData(uint64_t, uint32_t, uint64_t, uint64_t, void*) {
    RC_ASSERT(false);
    return 0;
}

int32_t CFileSystemObject::SaveFile(CFileObject, WideString, int32_t*) {
    RC_ASSERT(false);
    return 0;
}

bool CFileSystemObject::Test(int32_t, uint64_t, const uint8_t*, char*, int32_t*, char*, int32_t*) {
    RC_ASSERT(false);
    return false;
}

int32_t CFileSystemObject::CheckStructures(int32_t, uint64_t, const uint8_t*) { return 0; }

void CFileSystemObject::ChangeType(int32_t type) {
    // Cleared first, so an override of SetType sees 0 here and not the old code.
    m_iFsType = 0;
    SetType(type);
}

void CFileSystemKinds::Register(tag_fskind kind) {
    auto it = std::find_if(m_kinds.begin(), m_kinds.end(),
                           [&](const tag_fskind& k) { return k.iFsType == kind.iFsType; });
    // Replacing in place keeps the kind's turn in the probe order.
    if (it != m_kinds.end())
        *it = std::move(kind);
    else
        m_kinds.push_back(std::move(kind));
}

// The pointer leads into the vector, so a later Register may invalidate it. A kind without a
// factory counts as not found.
const tag_fskind* CFileSystemKinds::Find(int32_t type) const {
    auto it = std::find_if(m_kinds.begin(), m_kinds.end(), [&](const tag_fskind& k) { return k.iFsType == type; });
    return it != m_kinds.end() && it->factory ? &*it : nullptr;
}

CFileSystemList::~CFileSystemList() {
    std::lock_guard<TCriticalSection> guard(m_lock);
    m_list.clear();
}

bool CFileSystemList::CreateFileSystem(int32_t type, int32_t& id, CFileSystemObject*& object) {
    object = nullptr;
    std::lock_guard<TCriticalSection> guard(m_lock);
    const tag_fskind* kind = m_kinds.Find(type);
    if (!kind) return false;
    // The factory receives the caller's id before it is overwritten below, and runs with the
    // list's lock held.
    std::unique_ptr<CFileSystemObject> created = kind->factory(id);
    if (!created) return false;
    // Failures above use up no id: the first two readers created get 10 and 11.
    const int32_t newId = m_iNextId;
    object = created.get();
    id = newId;
    created->SetType(type);
    created->SetId(newId);
    m_list.push_back(std::move(created));
    ++m_iNextId;
    return true;
}

// The lock covers only the search. The list keeps ownership, so the pointer is valid until that
// reader is removed or the list destroyed.
bool CFileSystemList::FindFileSystem(int32_t id, CFileSystemObject*& object) {
    object = nullptr;
    std::lock_guard<TCriticalSection> guard(m_lock);
    for (const auto& fs : m_list)
        if (fs && fs->GetId() == id) {
            object = fs.get();
            break;
        }
    return object != nullptr;
}

void CFileSystemList::RemoveFileSystem(int32_t type) {
    std::lock_guard<TCriticalSection> guard(m_lock);
    // Matches the type, not the id; a second reader of the same type stays.
    auto it = std::find_if(m_list.begin(), m_list.end(), [&](const auto& fs) { return fs && fs->GetType() == type; });
    if (it != m_list.end()) m_list.erase(it);
}

size_t CFileSystemList::GetCount() {
    std::lock_guard<TCriticalSection> guard(m_lock);
    return m_list.size();
}

}  // namespace ravelcore
