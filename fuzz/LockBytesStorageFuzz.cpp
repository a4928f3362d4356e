// Compound storages over hostile bytes: opened through the byte-array
// adapter and libgsf as the viewer opens a Word document for a converter,
// then every stream read to its end. The open either fails or yields a
// storage whose streams read without leaving the bytes; nothing hangs.
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzCheck.h"
#include "diskmere/viewer/MSConverters.h"

// libgsf loses a few directory entries of some damaged directories
// (a few hundred bytes, once per open); that is the library's, not a
// finding here. Its stack often ends in glib's allocator (glib is built
// without frame pointers), so glib's blocks are left out too, as the tests'
// suppressions do.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:gsf_infile_msole_new\nleak:libgsf-1.so\nleak:libglib-2.0.so\n";
}

namespace {

// Reads every stream below Storage; Budget bounds the bytes and entries.
void ReadAll(GsfInfile* Storage, int32_t Depth, int64_t& Budget) {
    FUZZ_CHECK(Depth <= 64);
    const int count = gsf_infile_num_children(Storage);
    for (int i = 0; i < count && Budget > 0; ++i) {
        --Budget;
        GsfInput* child = gsf_infile_child_by_index(Storage, i);
        FUZZ_CHECK(child != nullptr);
        if (GSF_IS_INFILE(child) && gsf_infile_num_children(GSF_INFILE(child)) >= 0) {
            ReadAll(GSF_INFILE(child), Depth + 1, Budget);
        } else {
            uint8_t buffer[4096];
            while (Budget > 0 && gsf_input_remaining(child) > 0) {
                const size_t n = static_cast<size_t>(std::min<gsf_off_t>(gsf_input_remaining(child), sizeof buffer));
                if (!gsf_input_read(child, n, buffer)) break;
                Budget -= static_cast<int64_t>(n);
            }
        }
        g_object_unref(child);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto* stream = new TMemoryStream64(std::vector<uint8_t>(data, data + size));
    auto* bytes = new TILockBytesAdapter(stream, soOwned);
    GsfInfile* storage = StgOpenStorageOnILockBytes(bytes);
    bytes->Release();
    if (!storage) return 0;
    int64_t budget = static_cast<int64_t>(size) * 16 + (1 << 20);
    ReadAll(storage, 0, budget);
    g_object_unref(storage);
    return 0;
}
