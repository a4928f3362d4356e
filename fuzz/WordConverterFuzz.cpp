// The Word converter over hostile compound files: the fuzzer's bytes are
// either a compound file as they stand (the seeds are Word documents), or,
// when they do not begin as one, split into a "WordDocument" stream and a
// table stream that libgsf packs into a compound file, so that the FIB, the
// piece table and the character runs meet arbitrary values. The storage is
// opened as the viewer opens it; the conversion answers a converter result,
// stays inside the streams and delivers no more than its cap.
#include <gsf/gsf-infile.h>
#include <gsf/gsf-output-memory.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzCheck.h"
#include "diskmere/viewer/MSConverters.h"
#include "standins/wordconv/WordDocument.h"

// libgsf loses a few directory entries of some damaged directories (a few
// hundred bytes, once per open); that is the library's, not a finding here.
// Its stack often ends in glib's allocator (built without frame pointers), so
// glib's blocks are left out too, as the tests' suppressions do.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:gsf_infile_msole_new\nleak:libgsf-1.so\nleak:libglib-2.0.so\n";
}

namespace {

uint64_t GDelivered = 0;
QnGlobalHandle GBlock = nullptr;

int32_t Deliver(int32_t Count, int32_t Percent) {
    FUZZ_CHECK(Count > 0 && static_cast<uint64_t>(Count) <= QnGlobalSize(GBlock));
    FUZZ_CHECK(Percent >= 0 && Percent <= 100);
    GDelivered += static_cast<uint64_t>(Count);
    return 0;
}

// The two streams packed into a compound file by libgsf.
std::vector<uint8_t> Pack(const uint8_t* Word, size_t WordSize, const uint8_t* Table, size_t TableSize,
                          bool TableOne) {
    GsfOutput* memory = gsf_output_memory_new();
    GsfOutfile* ole = gsf_outfile_msole_new(memory);
    std::vector<uint8_t> bytes;
    if (ole) {
        GsfOutput* word = gsf_outfile_new_child(ole, "WordDocument", FALSE);
        gsf_output_write(word, WordSize, Word);
        gsf_output_close(word);
        g_object_unref(word);
        GsfOutput* table = gsf_outfile_new_child(ole, TableOne ? "1Table" : "0Table", FALSE);
        gsf_output_write(table, TableSize, Table);
        gsf_output_close(table);
        g_object_unref(table);
        gsf_output_close(GSF_OUTPUT(ole));
        g_object_unref(ole);
        const guint8* data = gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(memory));
        bytes.assign(data, data + gsf_output_size(memory));
    }
    g_object_unref(memory);
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const uint8_t Signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::vector<uint8_t> file;
    if (size >= 8 && std::memcmp(data, Signature, 8) == 0) {
        file.assign(data, data + size);
    } else {
        // Two bytes: the WordDocument stream's share of the rest, in 1/65536.
        if (size < 2) return 0;
        const size_t rest = size - 2;
        const size_t word = rest * (data[0] | data[1] << 8) / 65536;
        const bool tableOne = word >= 12 && (data[2 + 11] & 0x02) != 0;
        file = Pack(data + 2, word, data + 2 + word, rest - word, tableOne);
    }
    auto* bytes = new TILockBytesAdapter(new TMemoryStream64(std::move(file)), soOwned);
    GsfInfile* storage = StgOpenStorageOnILockBytes(bytes);
    bytes->Release();
    if (!storage) return 0;
    GBlock = QnGlobalAlloc(QN_GMEM_MOVEABLE | QN_GMEM_ZEROINIT, wordconv::OutputBlockBytes);
    GDelivered = 0;
    const FCE result = wordconv::ConvertWordToRtf(storage, GBlock, Deliver);
    FUZZ_CHECK(result <= 0);
    FUZZ_CHECK(GDelivered <= wordconv::MaxRtfBytes);
    QnGlobalFree(GBlock);
    g_object_unref(storage);
    return 0;
}
