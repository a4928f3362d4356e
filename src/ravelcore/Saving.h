// The to-save list and saving: the caller picks found items into the list,
// reads it back, and starts a save into a target folder. The save runs on a
// thread of its own over a copy of the list taken when it starts and talks
// to the caller through the saving callback once per step; the file data
// are written by the reader that found each item, through the volume
// manager.
#pragma once

#include <cstdint>

#include "platform/Types.h"
#include "ravelcore/FileObject.h"
#include "ravelcore/RavelcoreApi.h"

namespace ravelcore {

// Result codes of one item (the option of the file-done step).
inline constexpr int32_t SAVE_NOT_CREATABLE = 2;  // creating the file new failed (it exists)
inline constexpr int32_t SAVE_FAILED = 3;         // not created or sized, the item not found, an exception
inline constexpr int32_t SAVE_DECLINED = 4;       // the caller refused the overwrite or the item
inline constexpr int32_t SAVE_DONE = 5;
inline constexpr int32_t SAVE_NO_ITEM = 6;        // the item or its file system not found

// Operations of the saving callback.
inline constexpr uint32_t SAVE_OP_START = 1;
inline constexpr uint32_t SAVE_OP_FILE_START = 2;
inline constexpr uint32_t SAVE_OP_FILE_ALERT = 3;
inline constexpr uint32_t SAVE_OP_FILE_DONE = 4;
inline constexpr uint32_t SAVE_OP_END = 5;

// The characters of a name or date text handed out in a TFsInfo.
inline constexpr size_t FS_INFO_TEXT_CHARS = 510;

// Fills the record from an item: its filtered ids, object number, flags,
// size, date 0, the caller's stored values, and the name and date texts cut
// to 510 characters with the rest of each field zero.
void CopyFileObjectToUserBuffer(const CFileObject& item, TFsInfo* info);

// Creates the file at path (new, or replacing any file when overwrite is
// set) and gives it size bytes. False with code 2 when creating it new
// failed, 3 when replacing or sizing it failed.
bool CreateSizedFile(const WideString& path, bool overwrite, int64_t size, int32_t& code);

// The destination of item id under folder (a folder ending in a separator):
// its folders made, and for a file the file created with the item's size,
// asking the caller through the callback whether to replace one that
// exists. True with code 5 when the destination is ready; else the code.
bool CreateDstFile(uint32_t value, TRcSavingCallback callback, const WideString& folder, uint32_t id,
                   WideString& path, int32_t& code);

// Writes item id to path through the reader that found it; size is the
// item's size. True with code 5 when saved (a folder is saved by its path).
bool CopyUniFsFile(uint32_t id, const WideString& path, int64_t& size, int32_t& code);

// Joins a save thread that has ended. Called by start-up and shutdown.
void JoinFinishedSaveThread();

}  // namespace ravelcore
