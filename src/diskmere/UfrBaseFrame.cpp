/*
 * Gives the pages a common look, takes a page off the screen while its own handlers may still be
 * running, and paints list headers. Release closes open menus, detaches the page and posts
 * CM_RELEASE to its window. That post asks for a handle after the parent is gone, which is why
 * CreateWnd turns to the owner's window. The header handlers are static and use no page state.
 */
#include "diskmere/UfrBaseFrame.h"

#include <functional>

#include "controls/TwXPToolBar.h"
#include "ui/Menus.h"

namespace diskmere {

namespace {

// Every popup menu the page owns, at any depth, and those its controls show.
void CloseOpenMenus(TComponent* Owner) {
    // A menu is reached either as an owned component or through a control's PopupMenu, which may
    // belong to another owner, so both are tested before going a level deeper.
    for (int32_t i = 0; i < Owner->GetComponentCount(); ++i) {
        TComponent* c = Owner->GetComponent(i);
        if (auto* menu = dynamic_cast<TPopupMenu*>(c); menu && menu->IsOpen()) menu->CloseMenu();
        if (auto* control = dynamic_cast<TControl*>(c); control && control->PopupMenu && control->PopupMenu->IsOpen())
            control->PopupMenu->CloseMenu();
        CloseOpenMenus(c);
    }
}

}  // namespace

TfrBaseFrame::TfrBaseFrame(TComponent* AOwner) : TFrame(AOwner) {
    SetColor(PageColor);
    TFont font = GetFont();
    font.Name = "MS Shell Dlg 2";
    font.SetSize(8);
    SetFont(font);
    for (TControlScrollBar* bar : {&HorzScrollBar, &VertScrollBar}) {
        bar->Smooth = true;
        bar->Tracking = true;
    }
}

void TfrBaseFrame::Release() {
    if (FReleased || IsDestroying()) return;
    CloseOpenMenus(this);
    if (PopupMenu && PopupMenu->IsOpen()) PopupMenu->CloseMenu();
    // Set before the detach, so that a second call made while the page is being hidden or
    // unparented returns at once.
    FReleased = true;
    // A parentless control never shows; here its window would sit visibly
    // in the owner's until the posted release frees it.
    SetVisible(false);
    SetParent(nullptr);
    PostMessage(GetHandle(), CM_RELEASE, 0, 0);
}

void TfrBaseFrame::EngineAvailable(int32_t, TEngine*) {}

void TfrBaseFrame::EngineNotAvailable() {}

void TfrBaseFrame::CreateWnd() {
    // A parent already set is left alone, and an owner being destroyed is not asked for its
    // handle.
    if (!GetParent() && !GetParentWindow())
        if (auto* owner = dynamic_cast<TWinControl*>(GetOwner()); owner && !owner->IsDestroying())
            SetParentWindow(owner->GetHandle());
    TFrame::CreateWnd();
}

void TfrBaseFrame::VirtualTreeHeaderDrawQueryElements(TVTHeader*, THeaderPaintInfo&, uint32_t& Elements) {
    Elements = hpeBackground;
}

void TfrBaseFrame::VirtualTreeAdvancedHeaderDraw(TVTHeader*, THeaderPaintInfo& PaintInfo, uint32_t Elements) {
    if (Elements & hpeBackground)
        DrawListHeaderBackground(PaintInfo, HeaderTopColor, HeaderBottomColor, {HeaderLineColor, HeaderEdgeColor});
}

void DrawListHeaderBackground(THeaderPaintInfo& PaintInfo, TColor Top, TColor Bottom,
                              std::initializer_list<TColor> Lines) {
    if (!PaintInfo.TargetCanvas) return;
    TCanvas* canvas = PaintInfo.TargetCanvas;
    const TRect r = PaintInfo.PaintRectangle;
    GradientFillRect(canvas, r, Top, Bottom, fdTopToBottom, 100);
    auto line = [canvas](TColor Colour, int32_t X0, int32_t Y0, int32_t X1, int32_t Y1) {
        canvas->Pen.Color = Colour;
        canvas->Pen.Style = psSolid;
        canvas->Pen.Width = 1;
        canvas->MoveTo(X0, Y0);
        canvas->LineTo(X1, Y1);
    };
    // Starts as many rows above the bottom as there are lines: with two lines and Bottom 20 they
    // fall on rows 18 and 19.
    int32_t y = r.Bottom - int32_t(Lines.size());
    for (TColor colour : Lines) {
        line(colour, r.Left, y, r.Right, y);
        ++y;
    }
    if (PaintInfo.ShowRightBorder) {
        line(HeaderEdgeColor, r.Right - 2, r.Top, r.Right - 2, r.Bottom);
        line(clWhite, r.Right - 1, r.Top, r.Right - 1, r.Bottom);
    }
}

}  // namespace diskmere
