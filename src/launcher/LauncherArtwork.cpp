/*
 * Finds pictures built into the program by exact, case-sensitive name in a linear search; a miss
 * gives null from FindArtwork, which LoadArtwork turns into an exception before it touches the
 * bitmap.
 */
#include "launcher/LauncherArtwork.h"

#include <cstring>

// Written at configure time from the artwork files (LauncherArtworkData.cpp).
const TArtworkFile* LauncherArtworkFiles(size_t& Count);

const TArtworkFile* FindArtwork(const std::string& Name) {
    size_t count = 0;
    const TArtworkFile* files = LauncherArtworkFiles(count);
    for (size_t i = 0; i < count; ++i)
        if (Name == files[i].Name) return &files[i];
    return nullptr;
}

void LoadArtwork(TBitmap& Bitmap, const std::string& Name) {
    const TArtworkFile* file = FindArtwork(Name);
    if (!file) throw EInvalidGraphic("Resource " + Name + " not found");
    Bitmap.LoadFromMemory(file->Data, file->Size);
}
