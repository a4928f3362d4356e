/*
 * Paints the parts of a page control with button styles. The overrides for tabs, scroll buttons
 * and the frame hand over to the base when their style is null, while the row background falls
 * back to a plain colour. Four styles are tied through LinkStyle and a change link that ends in
 * StyleChanged; the row background style has only a free notification. Notification clears the
 * pointers to a style that goes away, so the drawing code needs no more than a null test.
 */
#include "controls/TWStyledPageControl.h"

#include "ui/WindowApi.h"

TButtonFace PageStateFace(int32_t State) {
    switch (State) {
        case pvsPressed: return bfPressed;
        case pvsHot: return bfHot;
        case pvsDisabled: return bfDisabled;
        default: return bfNormal;
    }
}

TTWStyledPageControl::TTWStyledPageControl(TComponent* AOwner)
    : TPvPageControl(AOwner),
      FActiveTabLink(std::make_unique<TTwButtonStyleChangeLink>()),
      FTabLink(std::make_unique<TTwButtonStyleChangeLink>()),
      FScrollBtnLink(std::make_unique<TTwButtonStyleChangeLink>()),
      FBorderLink(std::make_unique<TTwButtonStyleChangeLink>()) {
    // One handler serves all four links, as a change of any style repaints the whole control. It
    // captures this, so the destructor unlinks the styles.
    for (TTwButtonStyleChangeLink* link : {FActiveTabLink.get(), FTabLink.get(), FScrollBtnLink.get(), FBorderLink.get()})
        link->OnChange = [this](TComponent*) { StyleChanged(); };
}

TTWStyledPageControl::~TTWStyledPageControl() {
    // Comes first because SetTabsBkStyle below ends in StyleChanged, which must not invalidate a
    // control that is being destroyed.
    Destroying();
    LinkStyle(this, FActiveTabStyle, FActiveTabLink.get(), nullptr);
    LinkStyle(this, FTabStyle, FTabLink.get(), nullptr);
    LinkStyle(this, FScrollBtnStyle, FScrollBtnLink.get(), nullptr);
    LinkStyle(this, FBorderStyle, FBorderLink.get(), nullptr);
    SetTabsBkStyle(nullptr);
}

void TTWStyledPageControl::StyleChanged() {
    if (!IsLoading() && !IsDestroying()) Invalidate();
}

void TTWStyledPageControl::SetStyleField(TTwButtonStyle*& Field, TTwButtonStyleChangeLink* Link,
                                         TTwButtonStyle* Value) {
    if (LinkStyle(this, Field, Link, Value)) StyleChanged();
}

void TTWStyledPageControl::SetTabsBkStyle(TTwButtonStyle* Value) {
    if (Value == FTabsBkStyle) return;
    if (FTabsBkStyle) FTabsBkStyle->RemoveFreeNotification(this);
    FTabsBkStyle = Value;
    if (FTabsBkStyle) FTabsBkStyle->FreeNotification(this);
    StyleChanged();
}

void TTWStyledPageControl::SetTabsBkColor(TColor Value) {
    if (Value == FTabsBkColor) return;
    FTabsBkColor = Value;
    StyleChanged();
}

void TTWStyledPageControl::SetCloseButton(const TBitmap* Value) {
    // Kept as a bitmap of our own with the same pixels, in the screen's
    // format; its cells are drawn with their own transparent corner.
    if (!Value || Value->Empty()) {
        // A 0 by 0 bitmap means no strip: GetCloseButtonSize and DrawTab test Empty() and use the
        // base button.
        FCloseButton.SetSize(0, 0);
    } else {
        FCloseButton.Assign(*Value);
        FCloseButton.SetTransparent(false);
        FCloseButton.SetPixelFormat(pf24bit);
    }
    // The close buttons take the cells' size: the tabs are measured again.
    for (int32_t i = 0; i < GetPageCount(); ++i) MeasureTab(GetPage(i));
    StyleChanged();
}

void TTWStyledPageControl::Notification(TComponent* AComponent, TOperation Operation) {
    TPvPageControl::Notification(AComponent, Operation);
    if (Operation != opRemove) return;
    bool forgot = false;
    // The loop does not stop at a match: one style may serve several of these fields, and each
    // pointer to it must go.
    for (TTwButtonStyle** field : {&FActiveTabStyle, &FTabStyle, &FScrollBtnStyle, &FBorderStyle, &FTabsBkStyle})
        if (*field == AComponent) *field = nullptr, forgot = true;
    if (forgot) StyleChanged();
}

// ---- the replaced drawing -------------------------------------------------------

bool TTWStyledPageControl::HasTabGap() { return false; }

int32_t TTWStyledPageControl::GetCloseButtonSize() {
    if (FCloseButton.Empty()) return TPvPageControl::GetCloseButtonSize();
    return FCloseButton.GetWidth() / 4;
}

void TTWStyledPageControl::DrawTab(TCanvas* Canvas, const TRect& Rect, TPvTabSheet* Sheet) {
    const bool active = Sheet == GetActivePage();
    TTwButtonStyle* style = active ? FActiveTabStyle : FTabStyle;
    if (!style) {
        TPvPageControl::DrawTab(Canvas, Rect, Sheet);
        return;
    }
    // The content starts behind border and spacings: 1, 2 and 4 give a margin of 7, and an active
    // space of 2 makes it 9.
    const int32_t margin = GetTabBorderWidth() + GetTabBorderSpace() + GetTabTextImageSpace() +
                           (active ? GetTabActiveSpace() : 0);
    style->DrawButton(Canvas, this, {Rect.Left, Rect.Top, Rect.Right, Rect.Bottom + 1},
                      PageStateFace(Sheet->GetTabState()), Sheet->GetCaption(), 0, blGlyphLeft,
                      Sheet->GetImageIndex(), margin, GetTabTextImageSpace());
    if (!Sheet->GetShowCloseButton()) return;
    TRect r;
    GetCloseButtonRect(Sheet, r);
    r = CloseButtonInRow(r);
    if (FCloseButton.Empty()) {
        DrawCloseButton(Canvas, r, Sheet);
        return;
    }
    if (r.Width() <= 0 || r.Height() <= 0) return;
    // Cells: normal, hot, pressed, disabled.
    int32_t cell = 0;
    switch (Sheet->GetCloseState()) {
        case pvsHot: cell = 1; break;
        case pvsPressed: cell = 2; break;
        case pvsDisabled: cell = 3; break;
        default: break;
    }
    // In a strip 64 pixels wide the side is 16, so the pressed cell, number 2, is copied from x =
    // 32.
    const int32_t side = FCloseButton.GetWidth() / 4;
    // The cell gets a bitmap of its own because tmAuto takes the transparent colour from the
    // bitmap drawn; from the strip it would be one colour for all cells.
    TBitmap picture(side, side);
    BitBlt(picture.GetCanvas(), 0, 0, side, side, FCloseButton.GetCanvas(), cell * side, 0, SRCCOPY);
    picture.SetTransparentMode(tmAuto);
    picture.SetTransparent(true);
    Canvas->Draw(r.Left, r.Top, &picture);
}

void TTWStyledPageControl::DrawScrollButton(TCanvas* Canvas, const TRect& Rect, int32_t Direction, int32_t State) {
    if (!FScrollBtnStyle) {
        TPvPageControl::DrawScrollButton(Canvas, Rect, Direction, State);
        return;
    }
    if (Rect.Width() <= 0 || Rect.Height() <= 0) return;
    // The empty caption and image index -1 leave just the face; the arrow must follow, or the face
    // would cover it.
    FScrollBtnStyle->DrawButton(Canvas, this, {Rect.Left, Rect.Top, Rect.Right + 1, Rect.Bottom + 1},
                                PageStateFace(State), "", 0, blGlyphLeft, -1, -1, 0);
    Canvas->Pen.Color = State == pvsNormal     ? GetScrollArrowColor()
                        : State == pvsDisabled ? GetScrollArrowDisabled()
                                               : GetScrollArrowColorHighlight();
    DrawArrow(Canvas, Rect, Direction);
}

void TTWStyledPageControl::DrawTabsBackground(TCanvas* Canvas, const TRect& Rect) {
    if (FTabsBkStyle) {
        FTabsBkStyle->DrawButton(Canvas, this, Rect, bfNormal, "", 0, blGlyphLeft, -1, -1, 0);
        return;
    }
    // Without a style the whole clip area is filled, whatever Rect is.
    Canvas->Brush.Style = bsSolid;
    Canvas->Brush.Color = FTabsBkColor;
    Canvas->FillRect(Canvas->GetClipRect());
}

void TTWStyledPageControl::DrawBorder(TCanvas* Canvas, TCanvas* RowCanvas, int32_t RowHeight) {
    if (!FBorderStyle) {
        TPvPageControl::DrawBorder(Canvas, RowCanvas, RowHeight);
        return;
    }
    const int32_t cw = GetClientWidth(), ch = GetClientHeight();
    const int32_t bw = GetTabBorderWidth(), sh = FBorderStyle->GetStateHeight();
    const bool top = GetTabPosition() == ttpTop;
    // The face of the frame over the pages' area; its edge on the row's side
    // is drawn again into the row bitmap, so that it continues under the tabs.
    const int32_t saved = Canvas->SaveDC();
    // The face spans the whole client area, but the clip hides its edge on the row's side: with a
    // row of 24 on top and a height of 300, only 24 to 300 is painted.
    if (top) Canvas->IntersectClipRect(0, RowHeight, cw, ch);
    else Canvas->IntersectClipRect(0, 0, cw, ch - RowHeight);
    FBorderStyle->DrawButton(Canvas, this, {0, 0, cw, ch}, bfNormal, "", 0, blGlyphLeft, -1, -1, 0);
    Canvas->RestoreDC(saved);
    // Shifts the face so that just its edge lies in the row. On top, with a row of 24, bw 2 and sh
    // 20, it runs from 22 to 44 and its first 2 pixel rows fill the row's last 2; at the bottom it
    // runs from -20 to 2. Adding sh keeps it from being squeezed below the style's own height.
    const TRect inRow = top ? TRect{0, RowHeight - bw, cw, RowHeight + sh} : TRect{0, -sh, cw, bw};
    FBorderStyle->DrawButton(RowCanvas, this, inRow, bfNormal, "", 0, blGlyphLeft, -1, -1, 0);
}

// Left empty whether or not a border style is set, so no line crosses the edge that DrawBorder
// puts into the row.
void TTWStyledPageControl::DrawTabRowLine(TCanvas*, int32_t) {}

// ---- the border -----------------------------------------------------------------

void TTWStyledPageControl::Dispatch(TMessage& Message) {
    // The base paints first, so the ring lies over its result. WParam carries the canvas; when it
    // is 0 there is nothing to paint on.
    TPvPageControl::Dispatch(Message);
    if (Message.Msg == WM_NCPAINT && Message.WParam) PaintBorder(*reinterpret_cast<TCanvas*>(Message.WParam));
}

void TTWStyledPageControl::PaintBorder(TCanvas& Canvas) {
    if (BorderWidth <= 0) return;
    // The ring of BorderWidth around the client area.
    const TRect inner = GetClientInWindow();
    const TRect outer{inner.Left - BorderWidth, inner.Top - BorderWidth, inner.Right + BorderWidth,
                inner.Bottom + BorderWidth};
    const int32_t saved = Canvas.SaveDC();
    Canvas.IntersectClipRect(outer.Left, outer.Top, outer.Right, outer.Bottom);
    // With the client area cut out of the clip, filling outer paints just the ring and leaves the
    // pages alone.
    Canvas.ExcludeClipRect(inner.Left, inner.Top, inner.Right, inner.Bottom);
    Canvas.Brush.Style = bsSolid;
    Canvas.Brush.Color = FTabsBkColor;
    Canvas.FillRect(outer);
    Canvas.RestoreDC(saved);
}
