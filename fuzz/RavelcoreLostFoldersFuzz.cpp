// Items as a damaged file system reports them (any order, missing parents,
// cycles, repeated ids, reserved ids) handed to the item store and completed:
// the store stays a tree, completing loses no item of a file system whose
// folders were added, and a second completion makes nothing more.
#include <cstddef>
#include <cstdint>
#include <map>

#include "FuzzCheck.h"
#include "ravelcore/FileObject.h"
#include "ravelcore/RWLocks.h"
#include "ravelcore/UniversalFileSystem.h"

using namespace ravelcore;

namespace {

// One store for every input. With the shutdown flag standing the filter
// thread idles, so emptying the store between inputs costs no waits.
struct CFuzzStore {
    CItemStoreLocks locks;
    std::atomic<uint8_t> stop{0};
    std::atomic<uint8_t> shutdown{1};
    CUniversalFileSystem store{locks, stop, shutdown};
};

constexpr tag_fsitemid kReserved[] = {0, POS_NO_PARENT, POS_RAW_FILES, POS_LOST_OBJECTS, POS_ROOT, POS_VOLUME,
                                      POS_DRIVE, POS_INVALID_ITEM};

tag_fsitemid Id(uint8_t b) { return b >= 248 ? kReserved[b - 248] : 100 + b % 40; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4 * 4096 + 1) return 0;
    static CFuzzStore* fuzz = new CFuzzStore;
    CUniversalFileSystem& s = fuzz->store;
    s.AddVolume(u"Drive");
    const int32_t fsIds[] = {10, 11};
    const bool withFolders[] = {(data[0] & 1) != 0, (data[0] & 2) != 0};
    for (int i = 0; i < 2; ++i)
        if (withFolders[i]) s.AddFileSystemFolders(fsIds[i]);
    // Items each file system must show after completion: all but the files
    // that name no parent.
    std::map<int32_t, int64_t> kept;
    for (size_t at = 1; at + 4 <= size; at += 4) {
        const uint8_t flags = data[at];
        CFileObject o;
        const int32_t fs = fsIds[flags & 1];
        o.SetFileSystemId(fs);
        o.SetObjectId(Id(data[at + 1]));
        o.SetParentId(Id(data[at + 2]));
        o.SetIsFolder((flags & 2) != 0);
        o.SetIsDeleted((flags & 4) != 0);
        o.SetLength(data[at + 3]);
        o.SetName(u"n");
        FUZZ_CHECK(s.AddFileObject(o));
        if (o.m_oFileInfo.oFileInfo.bIsFolder || o.m_oFileInfo.oFileInfo.iParentId != POS_NO_PARENT) ++kept[fs];
    }
    for (int i = 0; i < 2; ++i) {
        int64_t count = 0, length = 0;
        s.CompleteFileSystem(fsIds[i], count, length);
        const size_t items = s.GetItemCount();
        s.CompleteFileSystem(fsIds[i], count, length);
        FUZZ_CHECK(s.GetItemCount() == items);
    }
    std::map<int32_t, int64_t> shown;
    for (tag_fsitemid i = 0;; ++i) {
        CFileObject o;
        if (!s.GetItem(i, &o)) break;
        FUZZ_CHECK(o.m_iStoreItemId == i);
        FUZZ_CHECK(o.m_iStoreParentId >= POS_FIRST_RESERVED || o.m_iStoreParentId < i);
        const auto& info = o.m_oFileInfo.oFileInfo;
        if (info.oName == u"n") ++shown[info.iFileSystemId];
    }
    for (int i = 0; i < 2; ++i)
        if (withFolders[i]) FUZZ_CHECK(shown[fsIds[i]] == kept[fsIds[i]]);
    return 0;
}
