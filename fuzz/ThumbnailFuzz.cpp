// A recovered picture made into a thumbnail: the first byte picks the file
// name's extension, the second the box; the rest is the file. Whatever the
// file holds, the thumbnail keeps to the box and the picture's aspect.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

#include "FuzzCheck.h"
#include "diskmere/UThumbsExtractor.h"
#include "engine/base/QnStreams64.h"
#include "ui/GraphicFormats.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool registered = (RegisterPictureFormats(), true);
    (void)registered;
    if (size < 2) return 0;
    static const char16_t* const names[] = {u"a.jpg", u"a.png", u"a.tif", u"a.gif", u"a.bmp", u"a.ico", u"a.xyz"};
    const char16_t* name = names[data[0] % (sizeof names / sizeof names[0])];
    const int32_t box = 16 + data[1] % 200;
    TMemoryStream64 stream(std::vector<uint8_t>(data + 2, data + size));
    TBitmap bitmap;
    bool found = false;
    int32_t width = -1, height = -1;
    try {
        const bool made =
            MakeThumbnail(name, stream, &bitmap, found, height, width, (data[1] & 1) != 0, false, clNone, false, box, box);
        if (made) {
            FUZZ_CHECK(found);
            FUZZ_CHECK(bitmap.GetWidth() >= 2 && bitmap.GetHeight() >= 2);
            FUZZ_CHECK(bitmap.GetWidth() <= std::max(box, 2) && bitmap.GetHeight() <= std::max(box, 2));
            FUZZ_CHECK(width >= 1 && height >= 1);
        }
    } catch (const std::exception&) {
    }
    return 0;
}
