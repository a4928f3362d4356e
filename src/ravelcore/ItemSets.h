// The adapter's older store of recovered items: the item list, the map of
// its folders, and the postponed set of items whose folder has not been read
// yet; the sector positions where a scan looks for boot records and the test
// of an NTFS boot sector; the ids that keep several file systems apart; the
// placeholder folders of a volume; an item's text for the caller; and the
// pause and restart of the filter thread. The older engine library builds
// its file trees with it; this library's own commands keep their items in
// the universal file system.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/Types.h"
#include "ravelcore/RavelcoreApi.h"

namespace ravelcore {

class CNtfsFile;

// One recovered item.
class CFileInfoEx {
public:
    WideString m_oName;
    WideString m_oDateText;  // the modification time as display text
    uint8_t m_bIsFolder = 0;
    uint8_t m_bIsRootChild = 0;  // its parent is the root folder of its volume
    uint8_t m_bIsDeleted = 0;
    uint8_t m_bSpare = 0;  // always 0
    int64_t m_iSize = 0;
    int64_t m_iViewParentId = 0;  // set only for placeholders (0)
    int64_t m_iViewId = 0;
    int64_t m_iIndex = 0;  // in the item list, or the postponed set's size when it was postponed
    int64_t m_iParentIndex = 0;
    int64_t m_iId = 0;
    int64_t m_iParentId = 0;
    int64_t m_iHandle = 0;
    int64_t m_iSelection = 0;
};

// Where the search for boot records goes next, in sectors.
struct tag_search_pos {
    uint64_t nextPosition = 0;
    uint64_t step = 0;
};

// Placeholder kinds.
inline constexpr int32_t ITEM_SET_VOLUME = 1;
inline constexpr int32_t ITEM_SET_ROOT = 2;
inline constexpr int32_t ITEM_SET_LOST = 3;
// The handle a placeholder folder starts with: eight bytes of 0xCD.
inline constexpr int64_t ITEM_SET_NO_HANDLE = int64_t(0xCDCDCDCDCDCDCDCDull);
// Bytes of the boot-sector buffer.
inline constexpr uint32_t ITEM_SET_BOOT_SECTOR = 512;

// The item sets in the adapter state; the list, the map and the postponed
// set change only under the command lock.
struct tag_itemsets {
    std::vector<std::shared_ptr<CFileInfoEx>> items;
    std::unordered_map<int64_t, int64_t> folders;  // folder id -> index in items
    std::unordered_multimap<int64_t, std::shared_ptr<CFileInfoEx>> postponed;  // by parent id
    uint32_t fileSystem = 0;
    uint64_t total = 0;
    uint64_t limit = 0;
    std::shared_ptr<CFileInfoEx> volumeItem = std::make_shared<CFileInfoEx>();
    std::shared_ptr<CFileInfoEx> rootItem = std::make_shared<CFileInfoEx>();
    std::shared_ptr<CFileInfoEx> lostItem = std::make_shared<CFileInfoEx>();
    std::vector<tag_search_pos> searchList;
    uint8_t bootSector[ITEM_SET_BOOT_SECTOR] = {};
    std::atomic<uint8_t> filterActive{0};
    std::atomic<uint8_t> filterPause{0};
};

void InitTheSearchList(int32_t depth);
bool GetNextSearchLocation(int32_t depth, uint64_t& position, uint64_t limit);
bool IsBootFound(int32_t depth);
void ModifyFsId(int32_t depth, int64_t& id);
int64_t GenerateId(int32_t depth, int32_t kind);
// nameFormat holds at most one "%d", the current file-system number.
void GenerateDummyItem(int32_t depth, CFileInfoEx& item, int32_t kind, const char* nameFormat);
bool AddFsItemRegular(int32_t depth, const std::shared_ptr<CFileInfoEx>& item, bool attachToLost);
void AddFsItemPostpone(int32_t depth, const std::shared_ptr<CFileInfoEx>& item);
bool IsFolderIdInMainFs(int32_t depth, int64_t id);
void UpdateRealFsFromTempFs(int32_t depth, int64_t folderId);
void ClearPostponeFs(int32_t depth);
bool BuildFsInfo(int32_t depth, const CNtfsFile& file, int64_t& parentValue, CFileInfoEx& item);
void CopyFsInfoToUserBuffer(int32_t depth, const CFileInfoEx* item, TFsInfo* info);
bool FilterThreadPause(int32_t depth);
bool FilterThreadRestart(int32_t depth);
// The date text of an item: "5 Jul 11 14:03:09", or " ??? " for a time out of range.
WideString ItemDateText(uint32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute, uint32_t second);

}  // namespace ravelcore
