// A store of its own with its own locks and engine flags, and the items a
// scripted reader hands it.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "ravelcore/FileObject.h"
#include "ravelcore/RWLocks.h"
#include "ravelcore/UniversalFileSystem.h"

namespace ravelcoretest {

struct CStoreFixture {
    ravelcore::CItemStoreLocks locks;
    std::atomic<uint8_t> stop{0};
    std::atomic<uint8_t> shutdown{0};
    std::atomic<uint32_t> statusWord{0};  // the command layer's, as a restart sees it
    std::unique_ptr<ravelcore::CUniversalFileSystem> store = std::make_unique<ravelcore::CUniversalFileSystem>(
        locks, stop, shutdown,
        ravelcore::TCommandStatus{[this] { return statusWord.load(); }, [this] { statusWord = 0; }});
};

// An item as a reader describes it.
inline ravelcore::CFileObject Item(int32_t fs, uint32_t id, uint32_t parent, const std::u16string& name, bool folder,
                                   int64_t length = 0, bool deleted = false) {
    ravelcore::CFileObject o;
    o.SetFileSystemId(fs);
    o.SetObjectId(id);
    o.SetParentId(parent);
    o.SetName(name);
    o.SetIsFolder(folder);
    o.SetIsDeleted(deleted);
    o.SetLength(length);
    o.SetFileType(folder ? 1 : 2);
    return o;
}

inline std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

}  // namespace ravelcoretest
