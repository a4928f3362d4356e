/*
 * Gathers found items into a shared list and saves them on a background thread. The list exports
 * fill, clear and read AdapterState().toSaveList, and CmdSaveStart hands a copy of it to a
 * CSaveThread. For each entry that thread first has CreateDstFile make the destination at its full
 * size, then has CopyUniFsFile fill it by path, so the order of the two matters. Results reach the
 * caller through the callback, since the thread's own return value is 0 either way. The thread
 * slot in AdapterState is guarded by saveLock, and an ended thread is joined there before another
 * takes its place.
 */
#include "ravelcore/Saving.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/CodePages.h"
#include "platform/Files.h"
#include "platform/Threads.h"
#include "ravelcore/AdapterState.h"
#include "ravelcore/CommandInterface.h"
#include "ravelcore/ExceptionBoundary.h"
#include "ravelcore/Logger.h"
#include "ravelcore/UniversalFileSystem.h"
#include "ravelcore/VolumeManager.h"

namespace ravelcore {

namespace {

// What CmdSaveStart hands to the save thread, owned by it for its run.
struct TSaveParameters {
    TRcSavingCallback callback = nullptr;
    std::string folder;
    // Passed back unchanged as the first argument of each callback; nothing here interprets it.
    uint32_t value = 0;
    // The list as it stood when the save started: the caller may clear or
    // fill the shared list meanwhile.
    std::vector<tag_tosavelist_item> entries;
};

// Copies at most FS_INFO_TEXT_CHARS units of text into a zeroed field.
void CopyText(const WideString& text, uint16_t* field, size_t units) {
    std::memset(field, 0, units * sizeof(uint16_t));
    // The bound is FS_INFO_TEXT_CHARS, not units, so the field must hold at least 510 units, and
    // one more if a zero is to follow the longest text. A text of 600 units is cut to 510.
    const size_t n = std::min(text.size(), FS_INFO_TEXT_CHARS);
    for (size_t i = 0; i < n; ++i) field[i] = static_cast<uint16_t>(text[i]);
}

// Declared ahead because CSaveThread::Execute calls it.
int32_t SaveThread(TSaveParameters& p);

class CSaveThread : public TThread {
public:
    explicit CSaveThread(std::unique_ptr<TSaveParameters> parameters) : m_parameters(std::move(parameters)) {}

protected:
    void Execute() override {
        SetReturnValue(SaveThread(*m_parameters));
        // Frees the copied list as soon as the run ends, not when the thread is joined, which may
        // be much later.
        m_parameters.reset();
    }

private:
    std::unique_ptr<TSaveParameters> m_parameters;
};

int32_t SaveThread(TSaveParameters& p) {
    // Without a callback nothing is saved, and the thread ends at once.
    if (!p.callback) return 0;
    static std::atomic<int32_t> calls{0};
    int32_t depth = 0;
    CLogger l_oLogger("SaveThread", depth, true);
    const TRcSavingCallback callback = p.callback;
    const uint32_t value = p.value;
    // False: the caller declined the start, and no end step follows.
    const bool ended = GuardedCall("SaveThread", calls, __LINE__, [&](CCheckpoint& cp) {
        const size_t n = p.entries.size();
        // Only the answer 1 lets the save go on; any other value ends it before the first entry.
        if (callback(value, 0, 0, SAVE_OP_START, 0) != 1) return false;
        for (size_t i = 0; i < n; ++i) {
            RC_CHECKPOINT(cp);
            // The file-start step gets the entry's index, the file-done step this id: for the
            // third entry with id 40 the caller sees 2, then 40.
            const uint32_t id = static_cast<uint32_t>(p.entries[i].itemId);
            // The refused entry's id, so that the caller marks that item as skipped.
            if (callback(value, static_cast<uint32_t>(i), 0, SAVE_OP_FILE_START, 0) != 1) {
                callback(value, id, 0, SAVE_OP_FILE_DONE, SAVE_DECLINED);
                // A refusal stops the whole save, not just this item: later entries get no
                // callback. The body still returns true, so the end step follows.
                break;
            }
            WideString target;
            NormalizeTargetFolder(p.folder.c_str(), target);
            WideString path;
            int32_t code = 0;
            RC_CHECKPOINT(cp);
            if (!CreateDstFile(value, callback, target, id, path, code)) {
                // Each entry that was started gets a file-done step, even when no destination
                // could be made. The size is then 0, and the loop goes on with the next entry.
                callback(value, id, 0, SAVE_OP_FILE_DONE, static_cast<uint32_t>(code));
                continue;
            }
            int64_t size = 0;
            RC_CHECKPOINT(cp);
            const bool saved = CopyUniFsFile(id, path, size, code);
            // The code left by CopyUniFsFile counts only on failure; a success is reported as
            // SAVE_DONE whatever the code holds.
            callback(value, id, size, SAVE_OP_FILE_DONE, static_cast<uint32_t>(saved ? SAVE_DONE : code));
        }
        return true;
    }, true);
    // The boundary's fallback is true, so the end step also follows a body that raised. Only a
    // declined start leaves it out.
    if (ended) callback(value, 0, 0, SAVE_OP_END, 0);
    return 0;
}

}  // namespace

void CopyFileObjectToUserBuffer(const CFileObject& item, TFsInfo* info) {
    if (!info) return;
    const auto& fi = item.m_oFileInfo.oFileInfo;
    // These are not the ids kept in the to-save list, which come from m_iStoreItemId and
    // m_iStoreParentId.
    info->iFileId = item.m_iItemId;
    info->iParentId = item.m_iParentItemId;
    info->iRealId = fi.iObjectId;
    info->bIsFolder = fi.bIsFolder ? 1 : 0;
    info->bIsDeleted = fi.bIsDeleted ? 1 : 0;
    // The division turns the array's bytes into 16-bit units, the measure CopyText expects.
    CopyText(fi.oName, info->oFileName, sizeof info->oFileName / sizeof info->oFileName[0]);
    CopyText(fi.oDateTime, info->oFileDate, sizeof info->oFileDate / sizeof info->oFileDate[0]);
    info->iFileSize = fi.iLength;
    info->iDate = 0;
    info->iHandle = item.iHandle;
    info->bIsUnrolled = item.bIsUnrolled;
    info->iSelection = item.iSelection;
}

// The file is closed again on success, so whoever writes the data opens it by path. When sizing
// fails, the created file stays on disk.
bool CreateSizedFile(const WideString& path, bool overwrite, int64_t size, int32_t& code) {
    const std::string name = Utf16ToUtf8(path);
    const THandle file = overwrite ? FileCreate(name) : FileCreateNew(name);
    if (file == INVALID_HANDLE_VALUE) {
        code = overwrite ? SAVE_FAILED : SAVE_NOT_CREATABLE;
        return false;
    }
    // A negative size is refused before the seek. FileTruncate takes no length and works from the
    // position the seek has set, so the order counts: for 4096 bytes the seek must return 4096
    // before the end is set there.
    if (size < 0 || FileSeek(file, size, 0) != size || !FileTruncate(file)) {
        code = SAVE_FAILED;
        FileClose(file);
        return false;
    }
    FileClose(file);
    return true;
}

// Looks the item up for its size, builds the path, then tries to create the file without replacing
// anything. The caller is asked only if that fails. path is written only once the recovery path is
// known.
bool CreateDstFile(uint32_t value, TRcSavingCallback callback, const WideString& folder, uint32_t id,
                   WideString& path, int32_t& code) {
    static std::atomic<int32_t> calls{0};
    code = SAVE_FAILED;  // stays when the body raises
    return GuardedCall("CreateDstFile", calls, __LINE__, [&](CCheckpoint& cp) {
        CUniversalFileSystem& store = UniversalFileSystem();
        CFileObject item;
        const bool found = store.GetItem(id, &item);
        const int64_t size = found ? item.m_oFileInfo.oFileInfo.iLength : 0;
        if (!found) {
            // The alert carries SAVE_NO_ITEM while the code becomes SAVE_FAILED, so the caller
            // sees 6 here and 3 in the file-done step. The answer to this alert is ignored.
            callback(value, id, 0, SAVE_OP_FILE_ALERT, SAVE_NO_ITEM);
            code = SAVE_FAILED;
            return false;
        }
        RC_CHECKPOINT(cp);
        WideString built;
        int32_t status = 0;
        if (!store.GetRecoveryPath(folder, id, &built, &status)) {
            callback(value, id, size, SAVE_OP_FILE_ALERT, static_cast<uint32_t>(status));
            // The same status goes out twice: in the alert above and, through code, in the
            // file-done step.
            code = status;
            return false;
        }
        path = built;
        // A folder is made by its path; there is no file to create.
        if (item.m_oFileInfo.oFileInfo.bIsFolder) {
            code = SAVE_DONE;
            return true;
        }
        RC_CHECKPOINT(cp);
        int32_t sized = 0;
        // The first try never replaces a file, so existing data is not lost before the caller has
        // agreed.
        if (CreateSizedFile(path, false, size, sized)) {
            code = SAVE_DONE;
            return true;
        }
        // Asked after either failure of the first try, with 2 when the file could not be created
        // new and 3 when it could not be sized. Only the answer 1 allows replacing.
        if (callback(value, id, size, SAVE_OP_FILE_ALERT, static_cast<uint32_t>(sized)) != 1) {
            code = SAVE_DECLINED;
            return false;
        }
        if (CreateSizedFile(path, true, size, sized)) {
            code = SAVE_DONE;
            return true;
        }
        // With overwrite set, both failures of CreateSizedFile give SAVE_FAILED, so this is 3.
        code = sized;
        return false;
    }, false);
}

bool CopyUniFsFile(uint32_t id, const WideString& path, int64_t& size, int32_t& code) {
    static std::atomic<int32_t> calls{0};
    code = SAVE_FAILED;  // stays when the body raises
    return GuardedCall("CopyUniFsFile", calls, __LINE__, [&](CCheckpoint&) {
        CFileObject item;
        if (!UniversalFileSystem().GetItem(id, &item)) {
            code = SAVE_NO_ITEM;
            return false;
        }
        const auto& info = item.m_oFileInfo.oFileInfo;
        // Set before the data are written, so a failed save still reports the item's size. It
        // stays as the caller had it when the item is not found.
        size = info.iLength;
        if (info.bIsFolder) {
            code = SAVE_DONE;
            return true;
        }
        // Read out first: info refers into item, and arguments are evaluated in no fixed order, so
        // the id could otherwise be read after the move.
        const int32_t fsId = info.iFileSystemId;
        return VolumeManager().SaveFile(fsId, std::move(item), path, &code);
    }, false);
}

// Leaves a running save alone and does nothing when there is no thread. It takes the same lock as
// CmdSaveStart, so the two cannot join or destroy one thread at the same time.
void JoinFinishedSaveThread() {
    CAdapterState& state = AdapterState();
    std::lock_guard<std::mutex> guard(state.saveLock);
    if (state.saveThread && state.saveThread->GetFinished()) {
        state.saveThread->WaitFor();
        state.saveThread.reset();
    }
}

namespace exports {

// An export's body inside its scope and its boundary, counted on its own.
#define RC_SAVE_EXPORT(name, fallback, ...)                                       \
    static std::atomic<int32_t> s_calls{0};                                       \
    int32_t depth = 0;                                                            \
    CLogger l_oLogger(name, depth, true);                                         \
    return GuardedCall(name, s_calls, __LINE__, [&](CCheckpoint&) -> int32_t __VA_ARGS__, \
                       static_cast<int32_t>(fallback))

// index counts in the filtered listing, but the entry keeps the store's ids, by which GetItem
// finds the item later. Adding an item twice makes two entries. The result is 0 even when no item
// has that index.
int32_t CmdAddToSaveList(uint32_t index) {
    RC_SAVE_EXPORT("CmdAddToSaveList", 0, {
        CFileObject item;
        if (!UniversalFileSystem().GetFilteredItem(index, &item)) return 0;
        const auto& info = item.m_oFileInfo.oFileInfo;
        tag_tosavelist_item entry;
        entry.itemId = item.m_iStoreItemId;
        entry.parentId = item.m_iStoreParentId;
        entry.size = info.iLength;
        entry.name = info.oName;
        AdapterState().toSaveList.push_back(std::move(entry));
        return 0;
    });
}

int32_t CmdClearToSaveList() {
    // The macro declares depth, which the body uses for its log line.
    RC_SAVE_EXPORT("CmdClearToSaveList", 0, {
        AdapterState().toSaveList.clear();
        OutLogMsg(depth, "ToSaveList is cleared\r\n");
        return 0;
    });
}

// Returns 0 with a calloc block that passes to the caller, or 8 with no block. An empty list still
// gives a block holding just the header. The number of entries is not stored in it and follows
// from the length. Names are only logged, and total may be null.
int32_t CmdReadToSaveList(uint8_t** buffer, uint32_t* length, int64_t* total) {
    RC_SAVE_EXPORT("CmdReadToSaveList", 8, {
        // Without both places there is nowhere to hand the block to.
        if (!buffer || !length) return 8;
        *buffer = nullptr;
        *length = 0;
        const std::vector<tag_tosavelist_item>& list = AdapterState().toSaveList;
        const size_t n = list.size();
        if (n > (std::numeric_limits<uint32_t>::max() - RC_TOSAVE_HEADER_SIZE) / RC_TOSAVE_ENTRY_SIZE) return 8;
        const size_t bytes = RC_TOSAVE_HEADER_SIZE + RC_TOSAVE_ENTRY_SIZE * n;
        auto* block = static_cast<uint8_t*>(std::calloc(bytes, 1));
        OutLogMsg(depth, "Load ToSaveList: Length: %d\r\n", static_cast<int>(n));
        if (!block) return 8;
        const auto put = [](uint8_t* at, uint64_t v, int width) {
            // Lowest byte first, whatever the machine's order: 0x1234 with width 4 is stored as 34
            // 12 00 00.
            for (int k = 0; k < width; ++k) at[k] = static_cast<uint8_t>(v >> (8 * k));
        };
        put(block + RC_TOSAVE_FORMAT_OFFSET, RC_TOSAVE_FORMAT, 4);
        int64_t sum = 0;
        for (size_t i = 0; i < n; ++i) {
            const tag_tosavelist_item& entry = list[i];
            uint8_t* at = block + RC_TOSAVE_HEADER_SIZE + RC_TOSAVE_ENTRY_SIZE * i;
            put(at + RC_TOSAVE_ENTRY_ID_OFFSET, static_cast<uint32_t>(entry.itemId), 4);
            put(at + RC_TOSAVE_ENTRY_SIZE_OFFSET, static_cast<uint64_t>(entry.size), 8);
            // A negative size is written to its entry but left out of the total: 100, -1 and 50
            // add up to 150.
            if (entry.size > 0) sum += entry.size;
            OutLogMsg(depth, "%4d: %lld, %s \r\n", static_cast<int>(static_cast<uint32_t>(entry.itemId)),
                      static_cast<long long>(entry.size), Utf16ToUtf8(entry.name).c_str());
        }
        *buffer = block;
        *length = static_cast<uint32_t>(bytes);
        if (total) *total = sum;
        return 0;
    });
}

// Reads the item afresh from the store by the listed id instead of using the size and name kept in
// the entry. Returns 1 when info was filled; on 0 it is untouched.
int32_t CmdGetToSaveObjectInfo(uint32_t position, TFsInfo* info) {
    RC_SAVE_EXPORT("CmdGetToSaveObjectInfo", 0, {
        const std::vector<tag_tosavelist_item>& list = AdapterState().toSaveList;
        if (!info || position >= list.size()) return 0;
        CFileObject item;
        if (!UniversalFileSystem().GetItem(static_cast<tag_fsitemid>(list[position].itemId), &item)) return 0;
        CopyFileObjectToUserBuffer(item, info);
        return 1;
    });
}

// Returns 1, starting nothing, while an earlier save still runs. The lock is held until the new
// thread has started, so two callers cannot both find the slot free. A null folder becomes an
// empty string.
int32_t CmdSaveStart(uint32_t value, const char* folder, TRcSavingCallback callback) {
    RC_SAVE_EXPORT("CmdSaveStart", 0, {
        CAdapterState& state = AdapterState();
        std::lock_guard<std::mutex> guard(state.saveLock);
        if (state.saveThread) {
            // One save at a time; one that has ended is joined here.
            if (!state.saveThread->GetFinished()) return 1;
            // Join first, then destroy: the slot must be empty before the new thread is stored.
            state.saveThread->WaitFor();
            state.saveThread.reset();
        }
        auto parameters = std::make_unique<TSaveParameters>();
        parameters->callback = callback;
        parameters->folder = folder ? folder : "";
        parameters->value = value;
        parameters->entries = state.toSaveList;
        state.saveThread = std::make_unique<CSaveThread>(std::move(parameters));
        state.saveThread->Start();
        return 0;
    });
}

#undef RC_SAVE_EXPORT

}  // namespace exports

}  // namespace ravelcore
