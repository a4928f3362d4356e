// The geometry of the button styles the data modules ship: cell, number of
// faces, centre, content area, transparent colour, caption fonts and which
// image list serves which state. The face artwork itself comes separately
// (a strip of Faces cells side by side).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "controls/TwButtonStyle.h"

struct TShippedFont {
    TColor Color = clWindowText;
    TFontStyles Style = 0;
};

struct TShippedStyle {
    std::string Name;
    std::string Where;  // the data module or frame that holds it
    int32_t CellWidth = 0, CellHeight = 0, Faces = 1;
    int32_t CenterX = 0, CenterY = 0;
    int32_t ClientRight = 0, ClientBottom = 0;
    TColor Transparent = clNone;
    bool HasFonts = true;  // false: the style keeps the default font
    // FontNormal, FontHot, FontPressed, FontPressedHot, FontDisabled.
    TShippedFont Fonts[5];
    // Names of the Images, HotImages, PressedImages and DisabledImages lists ("" = none).
    std::string Images[4];
};

const std::vector<TShippedStyle>& ShippedStyles();
// Null when no shipped style has the name.
const TShippedStyle* FindShippedStyle(const std::string& Name);

// Gives Style the shipped geometry, fonts ("MS Shell Dlg 2", -11, designed at
// 96 pixels per inch) and Strip, as a form load would (the strip ends up as
// one column). Lists resolves an image-list name (null = leave it unset).
// EInvalidGraphic when Strip is not Faces cells of the shipped size.
void ApplyShippedStyle(TTwButtonStyle& Style, const TShippedStyle& Shipped, const TBitmap* Strip,
                       const std::function<TCustomImageList*(const std::string&)>& Lists = nullptr);
