// Text calls on UTF-16 strings and the font's metrics, on a canvas (the
// layer's device context). A surrogate pair is one character.
#pragma once

#include <cstdint>
#include <string>

#include "ui/Graphics.h"

struct TEXTMETRIC {
    int32_t tmHeight = 0;
    int32_t tmAscent = 0;
    int32_t tmDescent = 0;
    int32_t tmInternalLeading = 0;
    int32_t tmExternalLeading = 0;
    int32_t tmAveCharWidth = 0;
    int32_t tmMaxCharWidth = 0;
};

// The canvas font's metrics through the font-metrics service; false when
// the service cannot measure the font.
bool GetTextMetrics(TCanvas* Canvas, TEXTMETRIC& Metrics);

// UTF-16 to the layer's UTF-8; a lone surrogate becomes U+FFFD.
std::string FromUTF16(const char16_t* Text, int32_t Count);
std::string FromUTF16(const std::u16string& Text);

bool TextOutW(TCanvas* Canvas, int32_t X, int32_t Y, const char16_t* Text, int32_t Count);
// DrawText of the UTF-16 text (the same DT_ flags).
int32_t DrawTextW(TCanvas* Canvas, const char16_t* Text, int32_t Count, TRect& Rect, uint32_t Flags);
// Width and height of the text; false when the service cannot measure it.
bool GetTextExtentPoint32W(TCanvas* Canvas, const char16_t* Text, int32_t Count, TSize& Size);

constexpr uint32_t ETO_OPAQUE = 0x0002;
constexpr uint32_t ETO_CLIPPED = 0x0004;
// Text at (X, Y). ETO_OPAQUE fills Rect with the brush colour first,
// ETO_CLIPPED draws nothing outside Rect. Dx, when given, holds one advance
// per UTF-16 unit: each character starts at X plus the advances before it,
// whatever the font's own advance, and is drawn (and recorded) by itself.
bool ExtTextOutW(TCanvas* Canvas, int32_t X, int32_t Y, uint32_t Options, const TRect* Rect, const char16_t* Text,
                 int32_t Count, const int32_t* Dx);

constexpr int32_t ERROR_REGION = 0;
constexpr int32_t SIMPLEREGION = 2;
// Only the reset: a null Region drops the clip (SIMPLEREGION); a region
// is not supported here (ERROR_REGION).
int32_t SelectClipRgn(TCanvas* Canvas, void* Region);
