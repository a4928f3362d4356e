// MFT records from hostile bytes: a buffer of the record size attached (the
// fix-up checked in full before anything is changed), every attribute
// lookup, and every view set up from what the lookups find, the attribute
// list with its names and a stream gathered through it. The walk never
// leaves the record's bytes in use, and a refused fix-up leaves the buffer
// as it was.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FuzzCheck.h"
#include "platform/ByteOrder.h"
#include "ravelcore/NtfsViews.h"
#include "ravelcore/RavelcoreLoad.h"

namespace {

void Setup() {
    static bool done = false;
    if (done) return;
    done = true;
    // The library's log opens in the current folder at load; it is unlinked at once.
    char folder[] = "/tmp/qnmftfuzz.XXXXXX";
    char previous[4096];
    if (!::mkdtemp(folder) || !::getcwd(previous, sizeof previous) || ::chdir(folder) != 0) std::abort();
    ravelcore::RavelcoreLoad();
    ::unlink("Log.txt");
    if (::chdir(previous) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ravelcore;
    Setup();
    if (size < 1 || size > 8193) return 0;
    // Byte 0: the record size (512 to 4,096 bytes); the rest is the record.
    CNtfsFileSystem volume;
    PutLE16(volume.m_oBootSector + 11, 512);
    volume.m_oBootSector[13] = 8;
    PutLE64(volume.m_oBootSector + 0x28, 1 << 15);
    const uint32_t recordSize = 512u << (data[0] % 4);
    volume.m_oMftFile.SetRecordSize(recordSize);
    std::vector<uint8_t> buffer(recordSize);
    std::memcpy(buffer.data(), data + 1, std::min<size_t>(size - 1, recordSize));
    const std::vector<uint8_t> before = buffer;

    CNtfsMftRecord record(&volume, buffer.data(), recordSize);
    if (!record.IsAttached()) {
        FUZZ_CHECK(buffer == before);
        return 0;
    }
    const uint8_t* end = buffer.data() + recordSize;
    record.WalkAttributes([&](const TNtfsAttributeRef& a) {
        FUZZ_CHECK(a.record >= buffer.data() && a.length >= 24 && a.length <= size_t(end - a.record));
        return true;
    });
    uint64_t number = 0;
    record.GetRecordNumber(number);
    record.IsFolder();
    record.IsDeleted();
    record.GetFlagsByte();
    record.GetUnnamedDataSize();

    const uint8_t* a = nullptr;
    if (record.FindAttribute(NTFS_ATTR_FILE_NAME, a)) {
        CNtfsAttribFileName name(&volume);
        if (name.Init(a)) FUZZ_CHECK(name.m_iParentReference < (uint64_t(1) << 48));
    }
    if (record.FindAttribute(NTFS_ATTR_STANDARD_INFORMATION, a)) CNtfsAttribStdInfo(&volume).Init(a);
    if (record.FindAttribute(NTFS_ATTR_INDEX_ROOT, a)) {
        CNtfsAttribIndexRoot root(&volume);
        uint8_t bytes[64];
        if (root.Init(a)) root.Read(0, sizeof bytes, bytes);
    }
    if (record.FindAttribute(NTFS_ATTR_INDEX_ALLOCATION, a)) CNtfsAttribIndexAllocation(&volume).Init(a);
    CNtfsAttribDataStream stream(&volume);
    if (record.FindAttribute(NTFS_ATTR_DATA, u"", 0, NTFS_ANY_ID, a)) stream.Init(a);
    if (record.FindAttribute(NTFS_ATTR_ATTRIBUTE_LIST, a)) {
        CNtfsAttribAttribsList list(&volume);
        if (list.Load(a)) {
            uint32_t count = 0;
            if (list.CountDataStreams(count)) {
                WideString name;
                uint16_t id = 0;
                for (uint32_t i = 0; i < count && i < 8; ++i) FUZZ_CHECK(list.GetDataStreamName(i, name, id));
                FUZZ_CHECK(!list.GetDataStreamName(count, name, id));
            }
            CNtfsAttribDataStream gathered(&volume);
            list.CollectDataStream(gathered, nullptr, 0, NTFS_ANY_ID);
            CNtfsAttribIndexRoot root(&volume);
            list.CollectIndexRoot(root, u"$I30", 4, NTFS_ANY_ID);
            CNtfsAttribIndexAllocation allocation(&volume);
            list.CollectIndexAllocation(allocation);
        }
    }
    return 0;
}
