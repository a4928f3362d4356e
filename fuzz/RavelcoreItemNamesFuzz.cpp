// Names a reader takes from a disk, made into names for saving: never empty,
// never "." or "..", no separator or NUL, at most 255 UTF-8 bytes; and the
// filter block read from random bytes keeps its template terminated.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "ravelcore/UniversalFileSystem.h"

using namespace ravelcore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;
    std::u16string name;
    for (size_t i = 0; i + 1 < size; i += 2) name += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    const std::u16string valid = MakeValidItemName(name);
    FUZZ_CHECK(!valid.empty() && valid != u"." && valid != u"..");
    size_t bytes = 0;
    for (char16_t c : valid) {
        FUZZ_CHECK(c != u'/' && c != u'\\' && c != 0);
        bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
    }
    FUZZ_CHECK(bytes <= 255);
    if (size >= FS_FILTER_SIZE) {
        tag_fsfilter filter;
        ReadFsFilter(data, filter);
        FUZZ_CHECK(filter.oTemplate[FS_FILTER_TEMPLATE_CHARS - 1] == 0);
    }
    return 0;
}
