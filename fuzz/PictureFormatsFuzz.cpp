// Every registered picture class loads the input, decodes it and draws it;
// the class found by content keeps the stream's position. A decoded picture
// keeps to the limits, and a GIF's first frames decode on demand.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzCheck.h"
#include "engine/base/QnStreams64.h"
#include "ui/GraphicFormats.h"

namespace {

void Exercise(const TGraphicClass* Class, const std::vector<uint8_t>& Bytes, TJPEGScale Scale) {
    TMemoryStream64 stream(Bytes);
    std::unique_ptr<TGraphic> g = Class->Create();
    if (auto* jpeg = dynamic_cast<TJPEGImage*>(g.get())) jpeg->SetScale(Scale);
    try {
        g->LoadFromStream(stream);
    } catch (const EInvalidGraphic&) {
        return;
    }
    try {
        g->GetBitmap();
    } catch (const EInvalidGraphic&) {
    }
    // A JPEG knows its size from the header; what is decoded keeps to the
    // limits.
    FUZZ_CHECK(g->GetWidth() >= 0 && g->GetHeight() >= 0);
    const TBitmap& b = g->GetBitmap();
    FUZZ_CHECK(b.GetWidth() <= MaxPictureSide && b.GetHeight() <= MaxPictureSide);
    FUZZ_CHECK(b.Empty() || (b.GetWidth() == g->GetWidth() && b.GetHeight() == g->GetHeight()));
    TBitmap target(16, 16, pf24bit);
    g->Draw(*target.GetCanvas(), TRect{0, 0, 16, 16});
    if (auto* gif = dynamic_cast<TGIFImage*>(g.get())) {
        const int32_t count = gif->GetFrameCount();
        FUZZ_CHECK(count >= 0);
        for (int32_t i = 0; i < count && i < 4; ++i) try {
                FUZZ_CHECK(gif->GetFrameDelay(i) >= 0);
                gif->GetFrame(i);
            } catch (const EInvalidGraphic&) {
            }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool registered = (RegisterPictureFormats(), true);
    (void)registered;
    const std::vector<uint8_t> bytes(data, data + size);
    const TJPEGScale scale = static_cast<TJPEGScale>(size % 4);
    std::vector<const TGraphicClass*> classes;
    for (const TFileFormat& f : RegisteredFileFormats())
        if (std::find(classes.begin(), classes.end(), f.Class) == classes.end()) classes.push_back(f.Class);
    for (const TGraphicClass* c : classes) Exercise(c, bytes, scale);
    TMemoryStream64 stream(bytes);
    stream.SetPosition(0);
    const TGraphicClass* found = GraphicClassFromContent(stream);
    FUZZ_CHECK(stream.GetPosition() == 0);
    (void)found;
    return 0;
}
