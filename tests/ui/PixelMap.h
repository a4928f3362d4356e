// Pixel tables for the drawing tests: a canvas area written as one string a
// row, one character a pixel, through a legend of colours ('?' for others).
#pragma once

#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ui/Grab.h"
#include "ui/Graphics.h"

namespace qntest {

using TLegend = std::vector<std::pair<TColor, char>>;

// Read through a canvas of its own: the bitmap's clip and origin do not matter.
inline std::vector<std::string> PixelMap(TBitmap& Bitmap, int32_t Width, int32_t Height, const TLegend& Legend) {
    TCanvas Canvas;
    Canvas.DrawOn(&Bitmap);
    std::vector<std::string> rows;
    for (int32_t y = 0; y < Height; ++y) {
        std::string row;
        for (int32_t x = 0; x < Width; ++x) {
            const TColor pixel = Canvas.GetPixel(x, y);
            char c = '?';
            for (const auto& [colour, ch] : Legend)
                if (static_cast<uint32_t>(pixel) == ColorToRGB(colour)) c = ch;
            row += c;
        }
        rows.push_back(row);
    }
    return rows;
}

// The same for the area (X, Y, Width, Height) of a grab.
inline std::vector<std::string> PixelMap(const TGrabbedImage& Image, int32_t X, int32_t Y, int32_t Width,
                                         int32_t Height, const TLegend& Legend) {
    std::vector<std::string> rows;
    for (int32_t y = Y; y < Y + Height; ++y) {
        std::string row;
        for (int32_t x = X; x < X + Width; ++x) {
            const uint32_t argb = Image.Pixel(x, y);
            const uint32_t bgr = ((argb & 0xFF) << 16) | (argb & 0xFF00) | ((argb >> 16) & 0xFF);
            char c = '?';
            for (const auto& [colour, ch] : Legend)
                if (bgr == ColorToRGB(colour)) c = ch;
            row += c;
        }
        rows.push_back(row);
    }
    return rows;
}

// A pf24bit bitmap of the size, filled with Color.
inline std::unique_ptr<TBitmap> Filled(int32_t Width, int32_t Height, TColor Color, TPixelFormat Format = pf24bit) {
    auto bitmap = std::make_unique<TBitmap>(Width, Height, Format);
    bitmap->GetCanvas()->Brush.Color = Color;
    bitmap->GetCanvas()->FillRect({0, 0, Width, Height});
    return bitmap;
}

// Golden maps: "[name]" then one row a line; "#" starts a comment line.
inline std::map<std::string, std::vector<std::string>> ReadGolden(const std::string& Path) {
    std::map<std::string, std::vector<std::string>> maps;
    std::ifstream in(Path);
    std::string line, name;
    while (std::getline(in, line)) {
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') name = line.substr(1, line.size() - 2);
        else maps[name].push_back(line);
    }
    return maps;
}

}  // namespace qntest
