// The end of loading a file system: folders for the parents that parked
// items wait for in vain, the folders a cycle leaves parked, and the count
// of the file system's items.
#include <algorithm>
#include <cstdio>
#include <set>

#include "platform/Time.h"
#include "ravelcore/ExceptionBoundary.h"
#include "ravelcore/ItemStoreHolds.h"
#include "ravelcore/UniversalFileSystem.h"

namespace ravelcore {

namespace {

WideString Widened(const char* text) {
    WideString wide;
    for (; *text; ++text) wide += static_cast<char16_t>(static_cast<unsigned char>(*text));
    return wide;
}

}  // namespace

WideString LostFolderName(int32_t number) {
    char text[32];
    std::snprintf(text, sizeof text, "Lost Folder %.4d", number);
    return Widened(text);
}

WideString LostFolderDateText(TDateTime local) {
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
    DecodeDateTime(local, year, month, day, hour, minute, second, msec);
    if (month < 1 || month > 12) return {};
    char text[64];
    std::snprintf(text, sizeof text, "%02d %s %04d %02d:%02d:%02d", day, months[month - 1], year, hour, minute,
                  second);
    return Widened(text);
}

void CUniversalFileSystem::MakeLostFolders(int32_t iFileSystemId) {
    RC_GUARDED_VOID("CUniversalFileSystem::MakeLostFolders", [&](CCheckpoint& cp) {
        std::set<tag_fsitemid> parents, parkedFolders;
        {
            CReadHold orphans(m_locks.g_oOrphansList);
            for (const auto& [key, entries] : m_oOrphansList)
                for (const auto& entry : entries) {
                    const auto& info = entry->item.m_oFileInfo.oFileInfo;
                    if (info.iFileSystemId != iFileSystemId) continue;
                    parents.insert(info.iParentId);
                    if (info.bIsFolder) parkedFolders.insert(info.iObjectId);
                }
        }
        // A parked folder is placed with its own parent, its content with it.
        // "No parent" names no folder: what carries it stays parked for good
        // (a folder made for it would adopt nothing).
        std::vector<tag_fsitemid> missing;
        for (tag_fsitemid parent : parents) {
            tag_fsitemid found = POS_NO_PARENT;
            if (parent != POS_NO_PARENT && !parkedFolders.count(parent) && !FindFolderItem(iFileSystemId, parent, found))
                missing.push_back(parent);
        }
        if (missing.empty()) return;
        RC_CHECKPOINT(cp);
        const WideString date = LostFolderDateText(m_clock ? m_clock() : Now());
        int32_t number = 0;
        for (tag_fsitemid parent : missing) {  // ascending: the set is ordered
            CFileObject folder;
            folder.SetFileSystemId(iFileSystemId);
            folder.SetObjectId(parent);
            folder.SetParentId(POS_LOST_OBJECTS);
            folder.SetName(LostFolderName(++number));
            folder.SetDateTime(date);
            folder.SetIsFolder(true);
            folder.SetIsDeleted(true);
            folder.SetFileType(1);
            AddFileObject(folder);  // refused during a restart: nothing happens
        }
    });
}

void CUniversalFileSystem::PlaceParkedFolders(int32_t iFileSystemId) {
    if (m_bRestarting) return;
    // Every parked folder of the file system is taken out at once; its
    // files stay parked and follow it when it is placed.
    std::vector<std::unique_ptr<tag_filtered_fileinfo>> folders;
    {
        CWriteHold wanted(m_locks.g_oWantedObjectsSet);
        CWriteHold orphans(m_locks.g_oOrphansList);
        for (auto it = m_oOrphansList.begin(); it != m_oOrphansList.end();) {
            TEntries& entries = it->second;
            auto keep = std::stable_partition(entries.begin(), entries.end(), [&](const auto& entry) {
                const auto& info = entry->item.m_oFileInfo.oFileInfo;
                return !(info.iFileSystemId == iFileSystemId && info.bIsFolder);
            });
            for (auto taken = keep; taken != entries.end(); ++taken) folders.push_back(std::move(*taken));
            entries.erase(keep, entries.end());
            if (entries.empty()) {
                m_oWantedObjectsSet.erase(it->first);
                it = m_oOrphansList.erase(it);
            } else {
                ++it;
            }
        }
    }
    std::stable_sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) {
        return a->item.m_oFileInfo.oFileInfo.iObjectId < b->item.m_oFileInfo.oFileInfo.iObjectId;
    });
    // Lowest id first, each one as if it alone had been taken out: one whose
    // parent an earlier one has brought in goes below that parent, as its
    // adoption would have placed it; any other goes under "Lost Objects".
    for (auto& entry : folders) {
        if (m_bRestarting) return;  // the store is being emptied
        auto& info = entry->item.m_oFileInfo.oFileInfo;
        tag_fsitemid found = POS_NO_PARENT;
        if (info.iParentId == POS_NO_PARENT || !FindFolderItem(iFileSystemId, info.iParentId, found))
            info.iParentId = POS_LOST_OBJECTS;
        const tag_fsitemid objectId = info.iObjectId;
        bool folder = false;
        PlaceEntry(iFileSystemId, std::move(entry), nullptr, &folder);
        if (folder) AdoptOrphans(iFileSystemId, objectId);
    }
}

void CUniversalFileSystem::CompleteFileSystem(int32_t iFileSystemId, int64_t& count, int64_t& length) {
    RC_GUARDED_VOID("CUniversalFileSystem::CompleteFileSystem", [&](CCheckpoint& cp) {
        MakeLostFolders(iFileSystemId);
        RC_CHECKPOINT(cp);
        PlaceParkedFolders(iFileSystemId);
        RC_CHECKPOINT(cp);
        CountFileSystemItems(iFileSystemId, count, length);
    });
}

bool CUniversalFileSystem::CountFileSystemItems(int32_t iFileSystemId, int64_t& count, int64_t& length) {
    CReadHold items(m_locks.g_oFileSystem);
    count = 0;
    length = 0;
    for (const auto& entry : m_oItems) {
        const auto& info = entry->item.m_oFileInfo.oFileInfo;
        if (info.iFileSystemId != iFileSystemId && info.iFileSystemId != 0) continue;
        ++count;
        // Lengths come from the volume: their sum stops at the end of the
        // range instead of overflowing.
        if (!info.bIsFolder && __builtin_add_overflow(length, info.iLength, &length))
            length = info.iLength > 0 ? INT64_MAX : INT64_MIN;
    }
    return true;
}

}  // namespace ravelcore
