/*
 * Looks up pictures compiled into the program by name: FindArtwork returns the entry, LoadArtwork
 * turns a miss into an exception and decodes the bytes, and GlyphList cuts the result into an
 * image list.
 */
#include "diskmere/DiskmereArtwork.h"

namespace diskmere {

const TArtworkFile* FindArtwork(const std::string& Name) {
    size_t count = 0;
    const TArtworkFile* files = DiskmereArtworkFiles(count);
    // Names must match exactly, case included; of duplicates the first wins.
    for (size_t i = 0; i < count; ++i)
        if (Name == files[i].Name) return &files[i];
    return nullptr;
}

void LoadArtwork(TBitmap& Bitmap, const std::string& Name) {
    const TArtworkFile* file = FindArtwork(Name);
    if (!file) throw EInvalidGraphic("Resource " + Name + " not found");
    Bitmap.LoadFromMemory(file->Data, file->Size);
}

TImageList* GlyphList(TComponent* Owner, int32_t W, int32_t H, const std::string& Name) {
    auto* list = new TImageList(Owner);
    list->SetSize(W, H);
    TBitmap glyphs;
    LoadArtwork(glyphs, Name);
    list->AddMasked(&glyphs, clFuchsia);
    return list;
}

}  // namespace diskmere
