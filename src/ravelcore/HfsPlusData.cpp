// HFS+ file data: ranges of a data fork for previews, and saving.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "platform/Files.h"
#include "ravelcore/HfsPlus.h"
#include "platform/CodePages.h"
#include "ravelcore/UniversalFileSystem.h"

namespace ravelcore {

namespace {

const WideString& DataStreamName() {
    static const WideString name = u"Data";
    return name;
}

// A short write is not an error: the loop goes on behind the bytes already taken. A result of zero
// or less ends it, so a full disk cannot make it spin. With a count of 0 nothing is written and
// the answer is true, which SaveStream relies on when no byte of a chunk was mapped.
bool WriteAll(THandle handle, const uint8_t* data, uint64_t count) {
    while (count > 0) {
        const int64_t written = FileWrite(handle, data, int64_t(count));
        if (written <= 0) return false;
        data += written;
        count -= uint64_t(written);
    }
    return true;
}

}  // namespace

// The return value is 0 on every path, so a caller learns nothing from it. The buffer is cleared
// first and keeps zeros when the item is not in the store or part of its data cannot be read.
int32_t CHfsPlusFileSystem::ReadFileData(uint64_t itemIndex, uint32_t, uint64_t offset, uint64_t count, void* buffer) {
    if (buffer == nullptr) return 0;
    const uint32_t bytes = uint32_t(count);
    std::memset(buffer, 0, bytes);
    CFileObject item;
    if (!UniversalFileSystem().GetItem(tag_fsitemid(uint32_t(itemIndex)), &item)) return 0;
    int32_t status = 0;
    ReadItemData(item, offset, bytes, static_cast<uint8_t*>(buffer), &status);
    return 0;
}

// True means that something failed, not that the read succeeded. On success the status is left as
// it was. An allocation failure and a block without a place on the volume share one status, which
// SaveStream takes as the sign to stop; a block that merely did not read gives HFS_SAVE_INCOMPLETE
// and the loop goes on.
bool CHfsPlusFileSystem::ReadItemData(const CFileObject& item, uint64_t offset, uint64_t count, uint8_t* buffer,
                                      int32_t* status, uint64_t* mapped) {
    int32_t scratchStatus = 0;
    if (status == nullptr) status = &scratchStatus;
    if (mapped) *mapped = 0;
    if (count == 0) return false;
    const uint64_t block = m_iBlockSize;
    const uint64_t first = offset / block;
    const uint64_t skip = offset % block;
    // Every block the range touches, an unaligned start included.
    const uint64_t blocks = (skip + count + block - 1) / block;
    // The trailing parentheses zero the memory, so blocks the loop never reaches come out as
    // zeros.
    std::unique_ptr<uint8_t[]> scratch(new (std::nothrow) uint8_t[blocks * block]());
    if (!scratch) {
        std::memset(buffer, 0, count);
        *status = HFS_SAVE_NO_MEMORY;
        return true;
    }
    bool failed = false;
    uint64_t read = blocks;
    // Each block is mapped and read alone, so fragments need no special handling and an unreadable
    // block costs only itself.
    for (uint64_t i = 0; i < blocks; ++i) {
        uint64_t physical = 0, run = 0;
        // ReadBlocks takes a 32-bit block number, so a larger one must stop here before the cast
        // cuts it. A total of 0 blocks means the size is not known, and the upper bound is then
        // not applied.
        if (!item.MapStreamPosition(DataStreamName(), first + i, 1, physical, run) || physical > UINT32_MAX ||
            (m_iTotalBlocks != 0 && physical >= m_iTotalBlocks)) {
            *status = HFS_SAVE_NO_MEMORY;
            failed = true;
            read = i;
            break;
        }
        uint8_t* at = scratch.get() + i * block;
        if (!ReadBlocks(uint32_t(physical), 1, at)) {
            // Whatever a failed read left in the block is wiped, so the caller gets zeros and not
            // half a block.
            std::memset(at, 0, block);
            *status = HFS_SAVE_INCOMPLETE;
            failed = true;
        }
    }
    std::memcpy(buffer, scratch.get() + skip, count);
    // Counts the caller's bytes that lie before the first unmapped block. With skip 904 and one
    // 4096-byte block mapped that is 3192; with none mapped it is 0. Blocks that were mapped but
    // did not read are included.
    if (mapped) *mapped = std::min<uint64_t>(count, read * block > skip ? read * block - skip : 0);
    return failed;
}

// Stops at the first stream that fails and leaves that stream's status in place. Streams other
// than the data fork count as saved, so they do not end the loop.
int32_t CHfsPlusFileSystem::SaveFile(CFileObject item, WideString target, int32_t* status) {
    int32_t scratch = 0;
    if (status == nullptr) status = &scratch;
    for (const CPhysicalRunList& stream : item.m_oFileInfo.oRunLists)
        if (!SaveStream(item, stream, target, status)) return 0;
    *status = HFS_SAVE_WRITTEN;
    return 1;
}

// True only when every byte was read and written. A false result with HFS_SAVE_INCOMPLETE still
// leaves a usable file behind, with zeros or a missing tail.
bool CHfsPlusFileSystem::SaveStream(const CFileObject& item, const CPhysicalRunList& stream, const WideString& target,
                                    int32_t* status) {
    // Only the data fork is saved.
    if (stream.GetName() != DataStreamName()) {
        *status = HFS_SAVE_WRITTEN;
        return true;
    }
    // The buffer comes before the file is created, so running out of memory leaves an earlier file
    // at the target untouched.
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[HFS_SAVE_CHUNK]);
    if (!buffer) {
        *status = HFS_SAVE_NO_MEMORY;
        return false;
    }
    // Created anew: a longer file saved there before leaves no tail.
    const THandle handle = FileCreate(Utf16ToUtf8(target));
    if (handle == INVALID_HANDLE_VALUE) {
        *status = HFS_SAVE_NOT_CREATED;
        return false;
    }
    // A negative size counts as 0, which gives an empty file.
    const uint64_t size = uint64_t(std::max<int64_t>(stream.GetDataSize(), 0));
    bool whole = true;
    for (uint64_t p = 0; p < size;) {
        const uint64_t n = std::min(HFS_SAVE_CHUNK, size - p);
        int32_t readStatus = 0;
        uint64_t mapped = 0;
        if (ReadItemData(item, p, n, buffer.get(), &readStatus, &mapped)) {
            whole = false;
            // Past the last block with a place nothing is known: the file
            // keeps what was mapped. Blocks that did not read are zeros.
            if (readStatus == HFS_SAVE_NO_MEMORY) {
                // If ReadItemData could not get its own memory, mapped is 0: nothing is added, and
                // the file ends with the chunks written before.
                const bool written = WriteAll(handle, buffer.get(), mapped);
                FileClose(handle);
                *status = written ? HFS_SAVE_INCOMPLETE : HFS_SAVE_NOT_CREATED;
                return false;
            }
        }
        if (!WriteAll(handle, buffer.get(), n)) {
            FileClose(handle);
            *status = HFS_SAVE_NOT_CREATED;
            return false;
        }
        p += n;
    }
    FileClose(handle);
    *status = whole ? HFS_SAVE_WRITTEN : HFS_SAVE_INCOMPLETE;
    return whole;
}

// Runs after the walk in LoadFileSystem. It gives the store those pending files that have a name,
// a parent, a length and a data fork; the others are dropped with the local map.
void CHfsPlusFileSystem::HandOverPendingFiles() {
    auto pending = std::move(m_oPendingItems);
    // A moved-from container is valid but its content is not specified, so it is emptied
    // explicitly.
    m_oPendingItems.clear();
    constexpr uint32_t needed = FOV_NAME | FOV_PARENT_ID | FOV_LENGTH;
    for (auto& [id, item] : pending) {
        if (!item || item->m_oFileInfo.oFileInfo.bIsFolder) continue;
        // All three bits must be set; a test for a nonzero result would let an item through with
        // only one of them.
        if ((item->GetValidMask() & needed) != needed || item->m_oFileInfo.oFileInfo.oName.empty()) continue;
        bool data = false;
        for (const CPhysicalRunList& stream : item->m_oFileInfo.oRunLists)
            data = data || stream.GetName() == DataStreamName();
        // The insert stands last in the condition, so an id is recorded only for a file that is
        // really handed over, and an id already added is skipped without being counted twice.
        if (!data || !m_oAddedIds.insert(id).second) continue;
        ++m_iFileCount;
        AddToProgress(item->m_oFileInfo.oFileInfo.iLength);
        UniversalFileSystem().AddFileObject(*item);
    }
}

}  // namespace ravelcore
