// The launcher's pictures, compiled into the program from src/launcher/art
// (drawn by tools/make_launcher_art.sh) and the shipped style faces.
#pragma once

#include <cstddef>
#include <string>

#include "ui/Graphics.h"

struct TArtworkFile {
    const char* Name;
    const unsigned char* Data;
    size_t Size;
};

// The compiled-in file of that name, or null.
const TArtworkFile* FindArtwork(const std::string& Name);
// Loads the compiled-in picture; EInvalidGraphic when there is none.
void LoadArtwork(TBitmap& Bitmap, const std::string& Name);
