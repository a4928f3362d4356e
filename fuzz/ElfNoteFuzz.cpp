// Reads the version note of an ELF file given as the input and checks what
// the reader promises: it asks only for bytes inside the file, and a version
// it answers came from the file.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/VersionNotes.h"
#include "FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    bool asked = false;
    const TReadAt readAt = [&](uint64_t Offset, void* Buffer, size_t Count) {
        FUZZ_CHECK(Offset <= Size && Count <= Size - Offset);
        std::memcpy(Buffer, Data + Offset, Count);
        asked = true;
        return true;
    };
    TFileVersion version;
    const bool found = ReadVersionNote(readAt, Size, version);
    FUZZ_CHECK(!found || (asked && Size >= 64 + 40));
    return 0;
}
