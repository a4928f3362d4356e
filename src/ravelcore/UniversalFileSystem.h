// The universal item store: everything found on the assembled volume, as a
// tree of the drive item, one "Volume" folder per file system with its
// "Root", "Lost Objects" and "Raw Files", and every item the readers report.
// Items may arrive before their folders: they are parked and placed when the
// folder arrives. A filter thread lists the items that pass the user's
// filter, with every folder above them, in a filtered index whose positions
// are the ids the user interface sees.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <vector>

#include "platform/Threads.h"
#include "platform/Types.h"
#include "ravelcore/FileObject.h"
#include "ravelcore/RWLocks.h"
#include "ravelcore/RavelcoreApi.h"

namespace ravelcore {

using tag_fsitemid = uint32_t;

// Ids from here up are never an item index or a filtered id.
inline constexpr tag_fsitemid POS_FIRST_RESERVED = 0x7FFFFFF5;
// Object ids of the folders the store makes.
inline constexpr tag_fsitemid POS_RAW_FILES = 0x7FFFFFFA;
inline constexpr tag_fsitemid POS_LOST_OBJECTS = 0x7FFFFFFB;
inline constexpr tag_fsitemid POS_ROOT = 0x7FFFFFFC;
inline constexpr tag_fsitemid POS_VOLUME = 0x7FFFFFFD;
// The drive item; the parent of every "Volume"; the parent index of an item
// whose parent object id is 0.
inline constexpr tag_fsitemid POS_DRIVE = 0x7FFFFFFE;

// Status codes of GetRecoveryPath.
inline constexpr int32_t RECOVERY_PATH_FAILED = 3;
inline constexpr int32_t RECOVERY_PATH_BUILT = 5;
inline constexpr int32_t RECOVERY_NO_ITEM = 6;

// One item of the store.
struct tag_filtered_fileinfo {
    tag_fsitemid iFilteredParentId = POS_NO_PARENT;
    tag_fsitemid iFilteredId = POS_INVALID_ITEM;
    tag_fileobject_item item;
};

// The filter block: 534 bytes, read and written field by field.
inline constexpr size_t FS_FILTER_SIZE = 534;
inline constexpr size_t FS_FILTER_TEMPLATE_CHARS = 256;
struct tag_fsfilter {
    bool bIsGlobalActive = false;
    char16_t oTemplate[FS_FILTER_TEMPLATE_CHARS] = {};  // lower case, zero-terminated
    bool bIsTemplateActive = false;
    uint64_t iMinimalSize = 0;
    bool bIsMinimalSizeActive = false;
    uint64_t iMaximalSize = 0;
    bool bIsMaximalSizeActive = false;
    bool bIsRegularRequired = true;
    bool bIsDeletedRequired = true;
};
void WriteFsFilter(const tag_fsfilter& filter, uint8_t* block);
void ReadFsFilter(const uint8_t* block, tag_fsfilter& filter);

// What a restart needs of the command layer: the status word, and setting
// it to 0 under the command lock. Without them the word reads 0.
struct TCommandStatus {
    std::function<uint32_t()> read;
    std::function<void()> clear;
};

// "Lost Folder %.4d" of a lost folder's number.
WideString LostFolderName(int32_t number);
// "%d %b %Y %H:%M:%S" of a local time with English month names; empty for a
// time outside years 1 to 9999.
WideString LostFolderDateText(TDateTime local);

// A name from a disk made usable as one file or folder name below a target:
// the characters a name cannot hold become "_", "" and "." become "_", ".."
// "__", and it is cut to 255 UTF-8 bytes keeping its extension.
WideString MakeValidItemName(const WideString& name);

class CUniversalFileSystem {
public:
    // Starts the filter thread. The stop and shutdown flags are the engine's
    // (the adapter state's); the store reads them, a restart raises and
    // lowers the stop flag, and the store's end raises the shutdown flag.
    CUniversalFileSystem(CItemStoreLocks& locks, std::atomic<uint8_t>& stopFlag, std::atomic<uint8_t>& shutdownFlag,
                         TCommandStatus status = {});
    // Raises the shutdown flag and ends the restart and filter threads.
    ~CUniversalFileSystem();
    CUniversalFileSystem(const CUniversalFileSystem&) = delete;
    CUniversalFileSystem& operator=(const CUniversalFileSystem&) = delete;

    // The filter back to its defaults and the store emptied, the filter paused meanwhile.
    void ResetStore();
    void Clear();

    // Adding.
    void AddVolume(const char16_t* name);
    bool AddFileSystemFolders(int32_t iFileSystemId);
    bool AddSpecialFolder(int32_t iFileSystemId, tag_fsitemid iObjectId, tag_fsitemid iParentObjectId,
                          const char16_t* name);
    bool AddFileObject(const CFileObject& object);
    bool AddItem(int32_t iFileSystemId, std::unique_ptr<tag_filtered_fileinfo> entry, tag_fsitemid* index,
                 bool* placedAsFolder);
    bool FindFolderItem(int32_t iFileSystemId, tag_fsitemid iObjectId, tag_fsitemid& index);
    void AdoptOrphans(int32_t iFileSystemId, tag_fsitemid iObjectId);
    static uint64_t MakeWaitKey(int32_t iFileSystemId, tag_fsitemid iObjectId);
    bool IsObjectPresent(const CFileObject&) const { return false; }

    // Reading.
    bool GetFilteredCount(int32_t* count);
    bool GetItem(tag_fsitemid index, CFileObject* object);
    bool GetFilteredItem(tag_fsitemid filteredId, CFileObject* object);
    bool GetItemSource(tag_fsitemid filteredId, int32_t* iFileSystemId, int32_t* index, int32_t* iObjectId);
    bool UpdateItemInfo(tag_fsitemid filteredId, const TFsInfo* info);
    // target + every folder from the top item down, each created, + the
    // item's name. Status 6: no such item; 3: a folder could not be made.
    bool GetRecoveryPath(WideString target, int64_t index, WideString* path, int32_t* status);

    // The filter.
    void SetFilter(const uint8_t* block);
    void PauseFilter();
    void ResumeFilter();

    // Restart: the store emptied on a thread of its own while the running
    // command is asked to stop. Progress is 1 of 1 while none runs.
    void StartRestart();
    void GetRestartState(int32_t* current, int32_t* maximum);
    static int32_t RestartThread(CUniversalFileSystem* store);

    // The end of loading a file system: a "Lost Folder" under "Lost Objects"
    // for every parent that parked items wait for in vain; completing also
    // places what a cycle of folders leaves parked and counts the items.
    void MakeLostFolders(int32_t iFileSystemId);
    void CompleteFileSystem(int32_t iFileSystemId, int64_t& count, int64_t& length);
    bool CountFileSystemItems(int32_t iFileSystemId, int64_t& count, int64_t& length);
    // The local time that dates the lost folders (Now unless a test sets one).
    void SetClock(std::function<TDateTime()> clock) { m_clock = std::move(clock); }

    // For tests: waits until the filter thread has gone through every item
    // present at the call under the filter then set; false after the time-out.
    bool WaitForFilter(uint32_t timeoutMs = 20000);
    size_t GetItemCount();
    void SetRestarting(bool restarting) { m_bRestarting = restarting; }
    bool IsRestarting() const { return m_bRestarting; }
    // The restart's counters as they stand, also after it has ended.
    void GetRestartCounts(int64_t& current, int64_t& maximum) const {
        current = m_iRestartCurrent;
        maximum = m_iRestartMax;
    }

private:
    class CFilterThread;
    using TEntries = std::vector<std::unique_ptr<tag_filtered_fileinfo>>;

    void FilterThread();
    bool MatchesFilter(const tag_filtered_fileinfo& entry) const;
    void AddToFilteredIndex(tag_fsitemid index);
    void ResetFilteredIndex();
    bool FilterEnding() const;
    bool BuildFolderPath(WideString& path, tag_fsitemid index, int32_t* status);
    bool PlaceEntry(int32_t iFileSystemId, std::unique_ptr<tag_filtered_fileinfo> entry, tag_fsitemid* index,
                    bool* placedAsFolder);
    // The waiting entries under one key taken out, placed, and the object ids
    // of those placed as folders in order.
    std::vector<tag_fsitemid> AdoptOneFolder(int32_t iFileSystemId, tag_fsitemid iObjectId);
    // The restart's steps.
    void WaitForRunningCommand();
    void DestroyEverything();
    // Parked folders of a file system that remain after the lost folders
    // (a cycle in the tree): placed under "Lost Objects", lowest id first.
    void PlaceParkedFolders(int32_t iFileSystemId);

    CItemStoreLocks& m_locks;
    std::atomic<uint8_t>& m_stopFlag;
    std::atomic<uint8_t>& m_shutdownFlag;

    std::atomic<bool> m_bRestarting{false};
    std::atomic<bool> m_bFilterStarted{false};
    std::atomic<bool> m_bFilterChanged{false};
    TEvent m_hRunEvent{true, true};
    TEvent m_hWorkingEvent{true, true};
    TEvent m_hIdleEvent{true, true};
    std::unique_ptr<CFilterThread> m_hFilterThread;
    std::atomic<bool> m_bFilterEnded{false};
    // Counts the emptyings of the store: the filter thread starts again from
    // the first item after one, whatever the table's size when it looks.
    std::atomic<uint64_t> m_iClears{0};
    std::atomic<bool> m_bEnding{false};
    TEvent m_hWake{false, false};  // cuts the thread's idle waits short at the end
    TCommandStatus m_status;
    std::atomic<int64_t> m_iRestartCurrent{0};
    std::atomic<int64_t> m_iRestartMax{0};
    std::mutex m_restartLock;  // StartRestart and the thread handle
    std::unique_ptr<TThread> m_hRestartThread;  // none until the first restart
    std::function<TDateTime()> m_clock;

    std::vector<tag_fsitemid> m_oFilteredIdx;                                   // g_oFilteredIdx
    TEntries m_oItems;                                                          // g_oFileSystem
    std::unordered_map<tag_fsitemid, std::vector<tag_fsitemid>> m_oFoldersList;  // g_oFoldersList
    std::set<uint64_t> m_oWantedObjectsSet;                                     // g_oWantedObjectsSet
    std::unordered_map<uint64_t, TEntries> m_oOrphansList;                      // g_oOrphansList, in parking order
    tag_fsfilter m_oFilter;  // written only while the filter thread is paused
    // Unused; kept beside the named locks.
    CReentrantReaderWriterLock m_oReentrantLock;

    // Cycles of the filter thread that found nothing new (WaitForFilter).
    std::mutex m_caughtUpLock;
    std::condition_variable m_caughtUpChanged;
    uint64_t m_iCaughtUp = 0;
};

// Valid while the library is loaded.
CUniversalFileSystem& UniversalFileSystem();

}  // namespace ravelcore
