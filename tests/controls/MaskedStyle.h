// A masked style of Faces patterned 20 x 20 cells with clFuchsia holes, the
// content area 3, 2 to 17, 18 of a cell: what a styled control on a form
// must show exactly as DrawButton draws it.
#pragma once

#include <memory>

#include "controls/TwButtonStyle.h"

namespace qntest {

inline std::unique_ptr<TTwButtonStyle> MaskedStyle(int32_t Faces) {
    TBitmap strip(Faces * 20, 20);
    for (int32_t y = 0; y < 20; ++y)
        for (int32_t x = 0; x < Faces * 20; ++x)
            strip.GetCanvas()->SetPixel(x, y, (x % 20 + y) % 5 == 0 ? clFuchsia : RGB(x, y * 12, 200 - x % 160));
    auto style = std::make_unique<TTwButtonStyle>(nullptr);
    style->BeginLoading();
    style->SetFacesCount(Faces);
    style->SetTransparentColor(clFuchsia);
    style->SetGraphics(&strip);
    style->GetCenter()->SetX(10);
    style->GetCenter()->SetY(9);
    style->GetClientRect()->SetLeft(3);
    style->GetClientRect()->SetTop(2);
    style->GetClientRect()->SetRight(17);
    style->GetClientRect()->SetBottom(18);
    style->EndLoading();
    return style;
}

}  // namespace qntest
