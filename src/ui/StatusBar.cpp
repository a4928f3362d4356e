/*
 * Keeps a row of text panels and paints them along the bar. Changes to the panels invalidate the
 * owning bar, and Paint then asks GetPanelRect for each panel's place, so positions follow from
 * the current widths and are never stored.
 */
#include "ui/StatusBar.h"

#include <algorithm>

#include "ui/Graphics.h"

void TStatusPanel::SetWidth(int32_t Value) {
    FWidth = std::max(Value, 0);
    FOwner->Invalidate();
}

void TStatusPanel::SetText(const std::string& Value) {
    if (Value == FText) return;
    FText = Value;
    FOwner->Invalidate();
}

TStatusPanel* TStatusPanels::Add() {
    FItems.push_back(std::make_unique<TStatusPanel>(FOwner));
    FOwner->Invalidate();
    // The pointer stays valid as more panels are added, since the vector holds unique_ptrs; Clear
    // destroys the panel.
    return FItems.back().get();
}

void TStatusPanels::Clear() {
    FItems.clear();
    FOwner->Invalidate();
}

namespace {

constexpr int32_t KPanelGap = 2;
constexpr int32_t KTopGap = 2;
constexpr int32_t KTextMargin = 2;

}  // namespace

TStatusBar::TStatusBar(TComponent* AOwner) : TCustomControl(AOwner) {
    SetBounds(0, 0, 200, 19);
    SetAlign(alBottom);
    SetColor(clBtnFace);
}

TStatusBar::~TStatusBar() = default;

// With widths of 50 in a bar 200 wide, three panels span 0 to 50, 52 to 102 and 104 to 200. A
// panel starting past the edge gets zero width, and capping left first keeps clamp's lower bound
// from exceeding its upper one.
TRect TStatusBar::GetPanelRect(int32_t Index) const {
    if (Index < 0 || Index >= Panels.GetCount()) return {};
    int32_t left = 0;
    for (int32_t i = 0; i < Index; ++i) left += Panels.GetItem(i)->GetWidth() + KPanelGap;
    const int32_t width = GetClientWidth();
    const bool last = Index == Panels.GetCount() - 1;
    const int32_t right = last ? width : left + Panels.GetItem(Index)->GetWidth();
    return {std::min(left, width), KTopGap, std::clamp(right, std::min(left, width), width), GetClientHeight()};
}

void TStatusBar::Paint() {
    TCanvas* canvas = GetCanvas();
    canvas->Brush.Color = GetColor();
    canvas->Brush.Style = bsSolid;
    canvas->FillRect({0, 0, GetClientWidth(), GetClientHeight()});
    canvas->Font = GetFont();
    for (int32_t i = 0; i < Panels.GetCount(); ++i) {
        TRect part = GetPanelRect(i);
        if (part.Width() <= 0) continue;
        // BF_ADJUST shrinks part to the inside of the edge, so the text rectangle must be taken
        // after this call.
        DrawEdge(canvas, part, BDR_SUNKENOUTER, BF_RECT | BF_ADJUST);
        TRect text{part.Left + KTextMargin, part.Top, part.Right - KTextMargin, part.Bottom};
        if (text.Width() <= 0) continue;
        canvas->Brush.Style = bsClear;
        canvas->DrawText(Panels.GetItem(i)->GetText(), text, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_LEFT);
        canvas->Brush.Style = bsSolid;
    }
}
