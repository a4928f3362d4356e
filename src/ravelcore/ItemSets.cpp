/*
 * Keeps the flat item list of a recovered NTFS volume and the lookups that turn it into a tree. An
 * item filled by BuildFsInfo either goes straight into the list through AddFsItemRegular or waits
 * in the postponed set until UpdateRealFsFromTempFs is called for its folder. Ids carry the file
 * system number in their upper half, so every lookup must tag its id first. The sets live in the
 * shared adapter state, and the list and its maps are used under the command lock. The root item
 * must exist before an item below the root is built or postponed. The remaining functions step
 * through search positions, test a boot sector, copy items out and pause or restart the filter
 * thread.
 */
#include "ravelcore/ItemSets.h"

#include <cstdio>
#include <cstring>

#include "platform/ByteOrder.h"
#include "platform/Threads.h"
#include "ravelcore/AdapterState.h"
#include "ravelcore/DebugAssert.h"
#include "ravelcore/ExceptionBoundary.h"
#include "ravelcore/Logger.h"
#include "ravelcore/NtfsFile.h"

namespace ravelcore {

namespace {

tag_itemsets& Sets() { return AdapterState().itemSets; }

// Holds the command lock for a scope.
class CCommandLock {
public:
    explicit CCommandLock(const char* caller) : m_caller(caller) {
        AdapterState().commandLock.Enter(m_caller, __LINE__);
    }
    ~CCommandLock() { AdapterState().commandLock.Leave(m_caller, __LINE__); }
    CCommandLock(const CCommandLock&) = delete;
    CCommandLock& operator=(const CCommandLock&) = delete;

private:
    const char* m_caller;
};

// NTFS keeps the root directory in record 5 of its master file table.
constexpr uint64_t kRootFolderRecord = 5;
// Ten steps of 50 ms bound a wait at about half a second.
constexpr int32_t kFilterWaitSteps = 10;
constexpr uint32_t kFilterWaitMs = 50;
constexpr size_t kTextBound = 512;

WideString Widen(const char* text) {
    WideString wide;
    // The cast to unsigned char keeps bytes above 0x7F from being sign-extended: 0xE9 becomes
    // 0x00E9, not 0xFFE9.
    for (const char* p = text; *p; ++p) wide += char16_t(static_cast<unsigned char>(*p));
    return wide;
}

// Waits in steps until done() holds or the library shuts down.
template <class F>
void WaitForFilter(F done) {
    // Running out of steps is not reported, so a caller cannot tell a timeout from success.
    for (int32_t i = 0; i < kFilterWaitSteps; ++i) {
        if (done() || AdapterState().shutdown.load()) return;
        Sleep(kFilterWaitMs);
    }
}

// The target must have room for 512 units: at most 511 are copied, and the terminating zero is
// always written.
void CopyBounded(const WideString& text, uint16_t* target) {
    const size_t n = std::min(text.size(), kTextBound - 1);
    for (size_t i = 0; i < n; ++i) target[i] = uint16_t(text[i]);
    target[n] = 0;
}

}  // namespace

// The month names are fixed and do not follow the locale: 2009, 3, 7, 14, 5, 9 gives "7 Mar 09
// 14:05:09". The range test also protects the index into the month table. Day 31 is accepted in
// every month.
WideString ItemDateText(uint32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute, uint32_t second) {
    static const char* const months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (month == 0 || month > 12 || day == 0 || day > 31 || hour > 23 || minute > 59 || second > 59)
        return u" ??? ";
    char text[kTextBound];
    std::snprintf(text, sizeof text, "%u %s %.2u %.2u:%.2u:%.2u", day, months[month - 1], year % 100, hour, minute,
                  second);
    return Widen(text);
}

void InitTheSearchList(int32_t depth) {
    CLogger l_oLogger("InitTheSearchList", depth, true);
    RC_GUARDED_VOID("InitTheSearchList", [&](CCheckpoint&) {
        std::vector<tag_search_pos>& list = Sets().searchList;
        // A list already in use is left alone, so a second call does not restart the search.
        if (!list.empty()) return;
        list = {{0, 1605}, {63, 1605}, {126, 1605}, {6, 1605}, {69, 1605}, {132, 1605}, {2048, 2048}};
    });
}

// Merges several evenly stepped sequences into one rising order: 0, 6, 63, 69, 126, 132, 1605,
// 1611 and so on. At the limit it returns false and leaves the position as it was.
bool GetNextSearchLocation(int32_t depth, uint64_t& position, uint64_t limit) {
    CLogger l_oLogger("GetNextSearchLocation", depth, true);
    return RC_GUARDED("GetNextSearchLocation", false, [&](CCheckpoint&) {
        std::vector<tag_search_pos>& list = Sets().searchList;
        if (list.empty()) InitTheSearchList(depth);
        uint64_t lowest = UINT64_MAX;
        for (const tag_search_pos& p : list) lowest = std::min(lowest, p.nextPosition);
        // Every sequence that stands on the lowest value moves on, so a position where two of them
        // meet is handed out once.
        for (tag_search_pos& p : list)
            if (p.nextPosition == lowest) p.nextPosition += p.step;
        if (lowest >= limit) return false;
        position = lowest;
        return true;
    });
}

// Demands exact values, not just plausible ones: the jump bytes, the NTFS name, 512-byte sectors
// and a geometry of 63 sectors and 255 heads. A boot sector with another sector size or geometry
// is not recognized.
bool IsBootFound(int32_t depth) {
    CLogger l_oLogger("IsBootFound", depth, true);
    return RC_GUARDED("IsBootFound", false, [&](CCheckpoint&) {
        const uint8_t* b = Sets().bootSector;
        return b[0] == 0xEB && b[1] == 0x52 && b[2] == 0x90 && std::memcmp(b + 3, "NTFS", 4) == 0 &&
               LE16(b + 11) == 512 && b[16] == 0 && b[17] == 0 && b[18] == 0 && LE16(b + 19) == 0 &&
               LE16(b + 22) == 0 && LE16(b + 24) == 63 && LE16(b + 26) == 255 && LE32(b + 32) == 0 &&
               LE32(b + 36) == 0x800080;
    });
}

// File system 2 and id 7 give 0x0000000200000007. Since the number is only ORed in, tagging twice
// with the same number changes nothing; postponed items depend on that, as they are tagged again
// when they enter the list.
void ModifyFsId(int32_t depth, int64_t& id) {
    CLogger l_oLogger("ModifyFsId", depth, true);
    id = int64_t(uint64_t(id) | (uint64_t(Sets().fileSystem) << 32));
}

// Placeholders hold the number in the low bits and a marker above bit 47, unlike tagged record
// ids: the root of file system 2 is 0x0002000000000002. An unknown kind yields 0.
int64_t GenerateId(int32_t depth, int32_t kind) {
    CLogger l_oLogger("GenerateId", depth, true);
    const uint64_t number = Sets().fileSystem;
    switch (kind) {
        case ITEM_SET_VOLUME: return int64_t(number | (uint64_t(1) << 48));
        case ITEM_SET_ROOT: return int64_t(number | (uint64_t(1) << 49));
        case ITEM_SET_LOST: return int64_t(number | (uint64_t(1) << 50));
        default: RC_ASSERT(false && "a placeholder kind of 1, 2 or 3"); return 0;
    }
}

void GenerateDummyItem(int32_t depth, CFileInfoEx& item, int32_t kind, const char* nameFormat) {
    CLogger l_oLogger("GenerateDummyItem", depth, true);
    RC_GUARDED_VOID("GenerateDummyItem", [&](CCheckpoint&) {
        // The format is one of the library's own; only a "%d" is filled in.
        std::string name(nameFormat ? nameFormat : "");
        const size_t at = name.find("%d");
        if (at != std::string::npos) name.replace(at, 2, std::to_string(Sets().fileSystem));
        // Leaves room for the terminating zero in the 512 units that CopyBounded fills.
        if (name.size() > kTextBound - 1) name.resize(kTextBound - 1);
        item.m_oName = Widen(name.c_str());
        item.m_bIsFolder = 1;
        item.m_bIsDeleted = 0;
        item.m_iId = GenerateId(depth, kind);
        item.m_iParentId = item.m_iParentIndex = item.m_iIndex = item.m_iSize = 0;
        item.m_iViewId = item.m_iViewParentId = 0;
        item.m_iHandle = ITEM_SET_NO_HANDLE;
        item.m_iSelection = 0;
    });
}

// The parent is the root item for a root child, else the folder with the parent's id, else the
// lost item if attachToLost is set. Adding a folder does not fetch its postponed children; that
// takes a call of UpdateRealFsFromTempFs.
bool AddFsItemRegular(int32_t depth, const std::shared_ptr<CFileInfoEx>& item, bool attachToLost) {
    CLogger l_oLogger("AddFsItemRegular", depth, true);
    return RC_GUARDED("AddFsItemRegular", false, [&](CCheckpoint&) {
        RC_ASSERT(item != nullptr);
        if (!item) return false;
        tag_itemsets& sets = Sets();
        ModifyFsId(depth, item->m_iId);
        ModifyFsId(depth, item->m_iParentId);
        CCommandLock lock("AddFsItemRegular");
        const CFileInfoEx* parent = nullptr;
        if (item->m_bIsRootChild) {
            parent = sets.rootItem.get();
        } else {
            const auto found = sets.folders.find(item->m_iParentId);
            if (found != sets.folders.end()) {
                // The map stores positions in the item list, so the index is checked before it is
                // used.
                if (found->second < 0 || uint64_t(found->second) >= sets.items.size()) {
                    RC_ASSERT(false && "a folder's index inside the item list");
                    return false;
                }
                parent = sets.items[size_t(found->second)].get();
            } else if (attachToLost) {
                parent = sets.lostItem.get();
            } else {
                // With no parent to be had, -1 marks the item as unattached; it still enters the
                // list.
                item->m_iParentId = -1;
                item->m_iParentIndex = -1;
            }
        }
        if (parent) {
            // The parent's own id replaces the one from the record, which matters for items moved
            // below the lost item.
            item->m_iParentId = parent->m_iId;
            item->m_iParentIndex = parent->m_iIndex;
        }
        if (!item->m_bIsFolder) {
            // Only files add to the running total, which is held at the limit once it is passed.
            sets.total += uint64_t(item->m_iSize);
            if (sets.total > sets.limit) {
                RC_ASSERT(false && "the running total within its limit");
                sets.total = sets.limit;
            }
        }
        // The index is the place the item is about to take, so it must be read before push_back.
        // Items must not be removed or reordered later, or the folder map would point at the wrong
        // ones.
        item->m_iIndex = int64_t(sets.items.size());
        sets.items.push_back(item);
        if (item->m_bIsFolder) sets.folders[item->m_iId] = item->m_iIndex;
        return true;
    });
}

// Parks an item under its tagged parent id, the key UpdateRealFsFromTempFs searches for. The index
// set here is provisional; AddFsItemRegular replaces it.
void AddFsItemPostpone(int32_t depth, const std::shared_ptr<CFileInfoEx>& item) {
    CLogger l_oLogger("AddFsItemPostpone", depth, true);
    RC_GUARDED_VOID("AddFsItemPostpone", [&](CCheckpoint&) {
        if (!item) return;
        tag_itemsets& sets = Sets();
        ModifyFsId(depth, item->m_iId);
        ModifyFsId(depth, item->m_iParentId);
        CCommandLock lock("AddFsItemPostpone");
        if (item->m_bIsRootChild) {
            item->m_iParentId = sets.rootItem->m_iId;
            item->m_iParentIndex = sets.rootItem->m_iIndex;
        }
        item->m_iIndex = int64_t(sets.postponed.size());
        sets.postponed.emplace(item->m_iParentId, item);
    });
}

bool IsFolderIdInMainFs(int32_t depth, int64_t id) {
    CLogger l_oLogger("IsFolderIdInMainFs", depth, true);
    return RC_GUARDED("IsFolderIdInMainFs", false, [&](CCheckpoint&) {
        // Tested before tagging, because an id of 0 would no longer be 0 afterwards.
        if (id == 0) return false;
        ModifyFsId(depth, id);
        tag_itemsets& sets = Sets();
        CCommandLock lock("IsFolderIdInMainFs");
        const auto found = sets.folders.find(id);
        if (found == sets.folders.end()) return false;
        if (found->second < 0 || uint64_t(found->second) >= sets.items.size()) {
            RC_ASSERT(false && "a folder's index inside the item list");
            return false;
        }
        if (!sets.items[size_t(found->second)]->m_bIsFolder) {
            RC_ASSERT(false && "the folder map names folders");
            return false;
        }
        return true;
    });
}

// Moves the direct children of one folder into the list. A folder among them needs its own call
// for its children, and if the given folder is not in the list the children go below the lost
// item.
void UpdateRealFsFromTempFs(int32_t depth, int64_t folderId) {
    CLogger l_oLogger("UpdateRealFsFromTempFs", depth, true);
    RC_GUARDED_VOID("UpdateRealFsFromTempFs", [&](CCheckpoint&) {
        ModifyFsId(depth, folderId);
        tag_itemsets& sets = Sets();
        // AddFsItemRegular takes this lock again while it is held here, so the lock has to admit
        // its holder a second time.
        CCommandLock lock("UpdateRealFsFromTempFs");
        // The search starts afresh after each erase, so no iterator outlives a change to the set.
        for (auto found = sets.postponed.find(folderId); found != sets.postponed.end();
             found = sets.postponed.find(folderId)) {
            // This copy keeps the item alive once the erase drops the set's own pointer.
            const std::shared_ptr<CFileInfoEx> item = found->second;
            sets.postponed.erase(found);
            AddFsItemRegular(depth, item, true);
        }
    });
}

void ClearPostponeFs(int32_t depth) {
    CLogger l_oLogger("ClearPostponeFs", depth, true);
    RC_GUARDED_VOID("ClearPostponeFs", [&](CCheckpoint&) {
        CCommandLock lock("ClearPostponeFs");
        Sets().postponed.clear();
    });
}

// Ids are left untagged here; the two add functions tag them. parentValue works both ways: it
// comes in as the parent index and goes out as the root item's id when the parent is the root
// record.
bool BuildFsInfo(int32_t depth, const CNtfsFile& file, int64_t& parentValue, CFileInfoEx& item) {
    CLogger l_oLogger("BuildFsInfo", depth, true);
    return RC_GUARDED("BuildFsInfo", false, [&](CCheckpoint&) {
        tag_fsobjectinfo info;
        if (!file.GetFileInfo(info)) return false;
        item.m_oName = info.oFileInfo.oName;
        // Names that start with a dollar sign, as those of the NTFS metadata files do, are left
        // out. The item's name has already been overwritten by then, so a false result leaves the
        // item partly filled.
        if (!item.m_oName.empty() && item.m_oName[0] == u'$') return false;
        item.m_bIsFolder = file.IsFolder() ? 1 : 0;
        item.m_iIndex = 0;
        item.m_iParentIndex = parentValue;
        item.m_iId = int64_t(file.GetMftIndex());
        item.m_iParentId = int64_t(file.GetParentMftIndex());
        item.m_bSpare = 0;
        item.m_iSize = info.oFileInfo.iLength;
        item.m_bIsDeleted = info.oFileInfo.bIsDeleted ? 1 : 0;
        item.m_bIsRootChild = 0;
        if (uint64_t(item.m_iParentId) == kRootFolderRecord) {
            const tag_itemsets& sets = Sets();
            item.m_bIsRootChild = 1;
            item.m_iParentId = sets.rootItem->m_iId;
            item.m_iParentIndex = sets.rootItem->m_iIndex;
            parentValue = sets.rootItem->m_iId;
        }
        const SYSTEMTIME& t = info.oModificationTime;
        item.m_oDateText = ItemDateText(t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
        return true;
    });
}

// The ids are cut to 32 bits, which strips the file system number from the real id:
// 0x0000000200000007 arrives as 7. With either pointer null nothing is copied.
void CopyFsInfoToUserBuffer(int32_t depth, const CFileInfoEx* item, TFsInfo* info) {
    CLogger l_oLogger("CopyFsInfoToUserBuffer", depth, true);
    if (!item || !info) return;
    info->iFileId = uint32_t(item->m_iViewId);
    info->iParentId = uint32_t(item->m_iViewParentId);
    info->iRealId = uint32_t(item->m_iId);
    info->bIsFolder = item->m_bIsFolder;
    info->bIsDeleted = item->m_bIsDeleted;
    CopyBounded(item->m_oName, info->oFileName);
    CopyBounded(item->m_oDateText, info->oFileDate);
    info->iFileSize = item->m_iSize;
    info->iHandle = item->m_iHandle;
    info->iSelection = item->m_iSelection;
}

// Raises the pause flag and waits for the thread to report itself inactive. True comes back even
// when the wait ran out, so it does not prove that the thread has stopped. The flag stays up until
// FilterThreadRestart lowers it.
bool FilterThreadPause(int32_t depth) {
    CLogger l_oLogger("FilterThreadPause", depth, true);
    tag_itemsets& sets = Sets();
    if (sets.filterActive.load()) {
        sets.filterPause.store(1);
        WaitForFilter([&] { return sets.filterActive.load() == 0; });
    }
    return true;
}

bool FilterThreadRestart(int32_t depth) {
    CLogger l_oLogger("FilterThreadRestart", depth, true);
    tag_itemsets& sets = Sets();
    // When the filter is still active the pause flag is not touched, so a pause request already
    // raised stays in force.
    if (!sets.filterActive.load()) {
        sets.filterPause.store(0);
        WaitForFilter([&] { return sets.filterActive.load() != 0; });
    }
    return true;
}

}  // namespace ravelcore
