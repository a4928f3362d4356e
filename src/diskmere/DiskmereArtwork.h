// The module's pictures, compiled in from src/diskmere/art (drawn by
// tools/make_diskmere_art.sh) and the style faces of src/controls/faces.
#pragma once

#include <cstddef>
#include <string>

#include "ui/Graphics.h"
#include "ui/ImgList.h"

namespace diskmere {

struct TArtworkFile {
    const char* Name;
    const unsigned char* Data;
    size_t Size;
};

// The compiled-in files, written at build time.
const TArtworkFile* DiskmereArtworkFiles(size_t& Count);
// The compiled-in file of that name, or null.
const TArtworkFile* FindArtwork(const std::string& Name);
// Loads the compiled-in picture; EInvalidGraphic when there is none.
void LoadArtwork(TBitmap& Bitmap, const std::string& Name);
// A list of W x H pictures owned by Owner, cut from the compiled-in strip
// Name; the strip's fuchsia is their transparent part.
TImageList* GlyphList(TComponent* Owner, int32_t W, int32_t H, const std::string& Name);

}  // namespace diskmere
