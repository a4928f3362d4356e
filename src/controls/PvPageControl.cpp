/*
 * Shows one of several child sheets at a time and draws a scrollable row of tabs for choosing
 * between them. A sheet joins or leaves through SetPageControl, which keeps its parent, its
 * FPageControl and the control's FPages in step. Measuring gives a sheet its FTabWidth, and
 * LayoutFrom turns the widths into FTabRect, in client coordinates counted from FFirstVisible; hit
 * testing and painting both read those rectangles, so a change that affects widths has to measure,
 * then place, then invalidate. Mouse input runs through UpdateHotState, which compares each hit
 * with FLastHit and FLastSheet to set hover states and to recognise a click. Paint composes the
 * row in a bitmap and copies it to the window in one step.
 */
#include "controls/PvPageControl.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "ui/ExtCtrls.h"
#include "ui/Forms.h"
#include "ui/Input.h"
#include "ui/WindowApi.h"

// Rectangles that lie apart give all zeros: 0..10 against 20..30 yields Left 20 and Right 10, a
// negative width. Rectangles that just touch keep their position with a width or height of zero.
void IntersectRectangles(const TRect& A, const TRect& B, TRect& R) {
    R = {std::max(A.Left, B.Left), std::max(A.Top, B.Top), std::min(A.Right, B.Right), std::min(A.Bottom, B.Bottom)};
    if (R.Width() < 0 || R.Height() < 0) R = {0, 0, 0, 0};
}

// ---- TPvTabSheet ------------------------------------------------------------

TPvTabSheet::TPvTabSheet(TComponent* AOwner) : TWinControl(AOwner) {
    // Tab key navigation passes over the sheet itself and goes to the controls on it.
    TabStop = false;
    // The qualified call goes round the override below, so no OnShow or OnHide logic runs here. A
    // sheet starts hidden and is shown by SetActivePage.
    TWinControl::SetVisible(false);
}

// Destroying() comes first because SetVisible tests IsDestroying(), which keeps OnHide from being
// raised on a sheet being taken apart. Leaving the page control then removes the pointer it holds
// in FPages.
TPvTabSheet::~TPvTabSheet() {
    Destroying();
    SetPageControl(nullptr);
}

// Leaves the old control completely before joining the new one, so the sheet is in one page list
// at most. Null just takes it out and leaves it without a parent.
void TPvTabSheet::SetPageControl(TPvPageControl* Value) {
    if (Value == FPageControl) return;
    if (FPageControl) {
        TPvPageControl* old = FPageControl;
        // Cleared before RemovePage, so that sheet methods run while the page is hidden or
        // replaced no longer reach back into the old control.
        FPageControl = nullptr;
        old->RemovePage(this);
        TWinControl::SetParent(nullptr);
    }
    if (Value) {
        TWinControl::SetParent(Value);
        // Must be set before InsertPage: SetActivePage refuses a sheet whose FPageControl is
        // another control, and the colour copying reads its source through this field.
        FPageControl = Value;
        Value->InsertPage(this);
    }
}

// Giving a sheet a page control as parent does not by itself make it a page; SetPageControl does
// that, or Loaded for a sheet that was read in.
void TPvTabSheet::SetParent(TWinControl* AParent) {
    // Put anywhere else, the sheet is no page of its control any more.
    if (FPageControl && AParent != FPageControl) {
        TPvPageControl* old = FPageControl;
        FPageControl = nullptr;
        old->RemovePage(this);
    }
    TWinControl::SetParent(AParent);
}

void TPvTabSheet::Loaded() {
    TWinControl::Loaded();
    // A sheet read with a page control as its parent is one of its pages.
    if (!FPageControl)
        if (auto* control = dynamic_cast<TPvPageControl*>(GetParent())) SetPageControl(control);
}

// Yields -1 for a sheet that belongs to no page control.
int32_t TPvTabSheet::GetPageIndex() const { return FPageControl ? FPageControl->IndexOfPage(this) : -1; }

void TPvTabSheet::SetPageIndex(int32_t Value) {
    if (!FPageControl) return;
    auto& pages = FPageControl->FPages;
    const int32_t last = static_cast<int32_t>(pages.size()) - 1;
    // The range is checked before the list is touched, so a refused index leaves the order as it
    // was.
    if (Value < 0 || Value > last) {
        char text[128];
        std::snprintf(text, sizeof text, "%d is an invalid PageIndex value.  PageIndex must be between 0 and %d", Value,
                      last);
        throw EListError(text);
    }
    const int32_t current = GetPageIndex();
    if (current == Value) return;
    // Value is the index the sheet has afterwards, counted with the sheet already taken out. With
    // pages A, B, C, moving A to 2 leaves B, C after the erase, and inserting at 2 gives B, C, A.
    // The active page is held by pointer, so it stays the same sheet.
    pages.erase(pages.begin() + current);
    pages.insert(pages.begin() + Value, this);
    FPageControl->UpdateTabPositions();
    FPageControl->InvalidateTabRow();
}

void TPvTabSheet::RepaintTabRow() {
    if (FPageControl) FPageControl->InvalidateTabRow();
}

void TPvTabSheet::SetImageIndex(int32_t Value) {
    if (Value == FImageIndex) return;
    FImageIndex = Value;
    if (FPageControl) {
        // An index of zero or more adds the image's width to the tab, so crossing between -1 and a
        // real index changes the layout.
        FPageControl->MeasureTab(this);
        RepaintTabRow();
    }
}

void TPvTabSheet::SetHighlightImageIndex(int32_t Value) {
    // No new measurement is needed: MeasureTab looks at FImageIndex alone, whichever image is
    // drawn for the current state.
    FHighlightImageIndex = Value;
    RepaintTabRow();
}

void TPvTabSheet::SetDisabledImageIndex(int32_t Value) {
    FDisabledImageIndex = Value;
    RepaintTabRow();
}

void TPvTabSheet::SetShowCloseButton(bool Value) {
    if (Value == FShowCloseButton) return;
    FShowCloseButton = Value;
    if (FPageControl) {
        FPageControl->MeasureTab(this);
        RepaintTabRow();
    }
}

void TPvTabSheet::SetCaption(const std::string& Value) {
    if (Value == GetCaption()) return;
    TWinControl::SetCaption(Value);
    // A tab that is not visible is not measured here; SetTabVisible measures all tabs when its
    // flag changes.
    if (FPageControl && FTabVisible) {
        FPageControl->MeasureTab(this);
        RepaintTabRow();
    }
}

void TPvTabSheet::SetTabVisible(bool Value) {
    if (Value == FTabVisible) return;
    // SelectNextPage looks for another page with a visible tab, and when there is none it returns
    // and this sheet stays the active page.
    if (FPageControl && FPageControl->FActivePage == this) FPageControl->SelectNextPage(true);
    FTabVisible = Value;
    if (FPageControl) {
        FPageControl->MeasureAllTabs();
        FPageControl->UpdateTabPositions();
        RepaintTabRow();
    }
}

void TPvTabSheet::SetEnabled(bool Value) {
    // Read before the base call changes it. Without a real change the hover states are left as
    // they are.
    const bool changed = Value != GetEnabled();
    TWinControl::SetEnabled(Value);
    if (!changed) return;
    // SetSheetTabState and SetSheetCloseState ignore a disabled sheet, so mouse movement cannot
    // overwrite pvsDisabled, and enabling has to put both states back to normal here.
    FTabState = FCloseState = Value ? pvsNormal : pvsDisabled;
    RepaintTabRow();
}

// The events follow Showing() rather than Value: a sheet made visible inside a hidden control is
// not showing yet, so OnShow waits for TPvPageControl::SetVisible to raise it.
void TPvTabSheet::SetVisible(bool Value) {
    const bool wasShowing = Showing();
    TWinControl::SetVisible(Value);
    const bool showing = Showing();
    if (showing == wasShowing || IsDestroying()) return;
    const TNotifyEvent& handler = showing ? OnShow : OnHide;
    if (handler) GuardEvent([&] { handler(this); });
}

// When something moves the active page, the control is asked to fit it again. The request is
// posted rather than made directly, since FitPage itself calls SetBounds. The exchange ends
// because FitPage leaves bounds alone that already match.
void TPvTabSheet::SetBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight) {
    const TRect before = GetBoundsRect();
    TWinControl::SetBounds(ALeft, ATop, AWidth, AHeight);
    if (GetBoundsRect() == before || !FPageControl || FPageControl->FActivePage != this) return;
    if (FPageControl->HandleAllocated() && !FPageControl->IsDestroying())
        PostMessage(FPageControl->GetHandle(), WM_PV_FITPAGE, 0, 0);
}

// Switching this on copies the control's colours at once; switching it off keeps whatever colours
// the sheet has now.
void TPvTabSheet::SetParentButtonColors(bool Value) {
    FParentButtonColors = Value;
    if (Value) TakeButtonColors();
}

void TPvTabSheet::SetUsePageControlColors(bool Value) {
    FUsePageControlColors = Value;
    if (Value) TakeTabColors();
}

void TPvTabSheet::SetInactiveColor(TColor Value) {
    FInactiveColor = Value;
    RepaintTabRow();
}

void TPvTabSheet::SetHighlightColor(TColor Value) {
    FHighlightColor = Value;
    RepaintTabRow();
}

void TPvTabSheet::SetInactiveHighlightColor(TColor Value) {
    FInactiveHighlightColor = Value;
    RepaintTabRow();
}

// The close button borrows the colours of the control's scroll buttons. They are copied as they
// are at this moment, and nothing happens without a page control or with the flag off.
void TPvTabSheet::TakeButtonColors() {
    const TPvPageControl* p = FPageControl;
    if (!p || !FParentButtonColors) return;
    ButtonColor = p->FScrollColor;
    ButtonColorHighlight = p->FScrollColorHighlight;
    ButtonBorderShadow = p->FScrollBorderColor;
    ButtonBorderHighlight = p->FScrollBorderColorHighlight;
    ButtonBorderHighlighted = p->FScrollBorderColorHighlighted;
    ButtonXColor = p->FScrollArrowColor;
    ButtonXHighlight = p->FScrollArrowColorHighlight;
    ButtonXDisabled = p->FScrollArrowDisabled;
}

void TPvTabSheet::TakeTabColors() {
    const TPvPageControl* p = FPageControl;
    if (!p || !FUsePageControlColors) return;
    SetColor(p->GetColor());
    // The fields are written directly instead of through their setters, so one repaint request at
    // the end covers them.
    FHighlightColor = p->FTabHighlightColor;
    FInactiveHighlightColor = p->FTabInactiveHighlightColor;
    FInactiveColor = p->FTabInactiveColor;
    RepaintTabRow();
}

// A disabled sheet does not close, and without an OnCloseQuery handler the answer is yes. The
// sheet deletes itself, so a caller must not use its pointer afterwards without first checking
// that the sheet is still a page.
void TPvTabSheet::CloseSheet() {
    if (!GetEnabled()) return;
    bool canClose = true;
    if (OnCloseQuery) OnCloseQuery(this, canClose);
    if (canClose) delete this;
}

// ---- TPvPageControl: pages --------------------------------------------------

TPvPageControl::TPvPageControl(TComponent* AOwner)
    : TCustomControl(AOwner), FImageLink(std::make_unique<TChangeLink>()) {
    SetBounds(0, 0, 200, 200);
    TabStop = true;
    FImageLink->OnChange = [this](TComponent*) { ImagesChanged(); };
    // The starting values AppearanceChanged compares with, so that a notice about something else
    // does not cause a new measurement.
    FKnownFont = GetFont();
    FKnownColor = GetColor();
}

TPvPageControl::~TPvPageControl() {
    // With the destroying flag set, RemovePage takes its short path: it drops pointers without
    // choosing another page, laying out tabs or raising events.
    Destroying();
    // Takes FImageLink off the image list while the link still exists; the list may well outlive
    // this control. The loop below ends because each sheet's destructor erases its own entry from
    // FPages.
    SetImages(nullptr);
    while (!FPages.empty()) delete FPages.back();  // each leaves the list
    FActivePage = nullptr;
    FLastSheet = nullptr;
}

// Compares addresses and does not look into the sheet, so UpdateHotState can ask about a sheet
// that may already be deleted.
int32_t TPvPageControl::IndexOfPage(const TPvTabSheet* Sheet) const {
    const auto it = std::find(FPages.begin(), FPages.end(), Sheet);
    return it == FPages.end() ? -1 : static_cast<int32_t>(it - FPages.begin());
}

void TPvPageControl::InsertPage(TPvTabSheet* Sheet) {
    // Taken before the new sheet is added, since its own visible tab would otherwise count. The
    // first sheet with a visible tab becomes the active page; later ones stay hidden until chosen.
    const bool hadTabVisible =
        std::any_of(FPages.begin(), FPages.end(), [](const TPvTabSheet* s) { return s->FTabVisible; });
    FPages.push_back(Sheet);
    Sheet->Hide();
    if (!hadTabVisible && Sheet->FTabVisible) SetActivePage(Sheet);
    MeasureTab(Sheet);
    InvalidateTabRow();
    Sheet->TakeButtonColors();
    Sheet->TakeTabColors();
}

void TPvPageControl::RemovePage(TPvTabSheet* Sheet) {
    if (IsDestroying()) {
        if (FActivePage == Sheet) FActivePage = nullptr;
        if (FLastSheet == Sheet) FLastSheet = nullptr;
        std::erase(FPages, Sheet);
        return;
    }
    // The sheet must still be in FPages here, because SelectNextPage starts its search from the
    // active page's index. If no other page has a visible tab the sheet is still active
    // afterwards, and the control is left with no active page.
    if (FActivePage == Sheet) {
        SelectNextPage(false);
        if (FActivePage == Sheet) SetActivePage(nullptr);
    }
    // Cleared after the page switch: laying out the tabs ends in UpdateHotState, which can store
    // this very sheet again if the pointer is over its tab.
    if (FLastSheet == Sheet) FLastSheet = nullptr;
    std::erase(FPages, Sheet);
    UpdateTabPositions();
    InvalidateTabRow();
}

// Gives the page the client area less the tab row and the border. In a client of 200 by 200 with a
// tab height of 20 and a border of 1, the page is 198 by 178 at left 1, with its top at 21 below a
// top row or at 1 above a bottom row.
void TPvPageControl::FitPage(TPvTabSheet* Page) {
    if (!Page) return;
    // The page is placed by hand, so an alignment of its own must not compete with these bounds.
    Page->SetAlign(alNone);
    const int32_t left = FTabBorderWidth;
    const int32_t top = FTabBorderWidth + (FTabPosition == ttpTop ? FTabHeight : 0);
    const int32_t width = GetClientWidth() - 2 * FTabBorderWidth;
    const int32_t height = GetClientHeight() - FTabHeight - 2 * FTabBorderWidth;
    const TRect bounds = Page->GetBoundsRect();
    // Setting only bounds that differ is what stops the round trip through TPvTabSheet::SetBounds
    // and WM_PV_FITPAGE.
    if (bounds.Left != left || bounds.Top != top || bounds.Width() != width || bounds.Height() != height)
        Page->SetBounds(left, top, width, height);
}

void TPvPageControl::SetActivePage(TPvTabSheet* Value) {
    if (Value == FActivePage) return;
    // A sheet of another control is ignored without an error; null is allowed and leaves no page
    // active.
    if (Value && Value->FPageControl != this) return;
    TPvTabSheet* old = FActivePage;
    if (Value) {
        // The new page is fitted and shown before the old one is hidden, so the empty control does
        // not show in between. FActivePage changes after both, so OnShow and OnHide handlers still
        // see the old page there.
        FitPage(Value);
        Value->Show();
    }
    if (old) old->Hide();
    FActivePage = Value;
    // With FActivePageBold the old tab gets narrower and the new one wider, so both need new
    // widths before the row is placed.
    MeasureAllTabs();
    UpdateTabPositions();
    if (Value) {
        // A left edge at or below 0 means the tab is scrolled off to the left, or is already the
        // first one shown: a widened active tab starts at FTabActiveSpace - FTabActiveSpace = 0,
        // and making it first again changes nothing.
        if (Value->FTabRect.Left <= 0) {
            FFirstVisible = IndexOfPage(Value);
            UpdateTabPositions();
        } else {
            // Scrolls one tab at a time until the new tab ends before the two scroll buttons, each
            // FTabHeight wide. A tab too wide for the row stops the loop when it becomes the first
            // one shown.
            while (FScrollButtons && Value->FTabRect.Right > GetClientWidth() - 2 * FTabHeight &&
                   IndexOfPage(Value) != FFirstVisible) {
                const int32_t before = FFirstVisible;
                ScrollTabs(+1);
                // ScrollTabs can decline to move, for instance when the last tab already fits;
                // without this test the loop would not end.
                if (FFirstVisible == before) break;
            }
        }
    }
    // The focus follows into the new page when it was on this control.
    TForm* form = GetParentForm(this);
    TWinControl* focused = Screen()->ActiveControl();
    // Focus is moved only if it was on this control or inside it, so a page change made by code
    // does not take the focus from elsewhere in the form.
    if (!IsLoading() && HandleAllocated() && form && form->GetVisible() && form->GetEnabled() && GetVisible() &&
        GetEnabled() && focused && (focused == this || ContainsControl(focused))) {
        // The control takes the focus first, since the control that had it may sit on the page
        // just hidden. It keeps the focus when the new page has nothing that can receive it.
        SetFocus();
        if (Value)
            if (TWinControl* first = Value->FindNextControl(nullptr, true, true, false)) first->SetFocus();
    }
    InvalidateTabRow();
    if (!IsLoading() && OnActivePageChanged) OnActivePageChanged(this);
}

void TPvPageControl::SelectNextPage(bool GoForward) {
    const int32_t count = GetPageCount();
    if (count == 0) return;
    if (FActivePage) {
        const int32_t start = IndexOfPage(FActivePage);
        int32_t i = start;
        for (;;) {
            // Wraps round at both ends. Adding count keeps the backward step from going negative:
            // with 3 pages, going back from 0 gives (0 - 1 + 3) % 3 = 2.
            i = GoForward ? (i + 1) % count : (i - 1 + count) % count;
            // Back at the start, so no other page has a visible tab and the active page stays.
            if (i == start) return;
            if (FPages[i]->FTabVisible) break;
        }
        SetActivePage(FPages[i]);
    } else {
        // With no active page the direction does not matter: the first page with a visible tab is
        // taken.
        for (TPvTabSheet* s : FPages)
            if (s->FTabVisible) {
                SetActivePage(s);
                break;
            }
    }
    UpdateTabPositions();
}

// ---- measuring and layout ---------------------------------------------------

bool TPvPageControl::HasTabGap() { return !Themed(); }

int32_t TPvPageControl::GetCloseButtonSize() {
    // The system size, but at most about two thirds of the tab's height: a height of 20 allows 20
    // - 6 = 14.
    return std::min(GetSystemMetrics(SM_CYSMSIZE), FTabHeight - FTabHeight / 3);
}

void TPvPageControl::MeasureTab(TPvTabSheet* Sheet) {
    // Text cannot be measured before the window exists, so until then FTabWidth keeps its old
    // value.
    if (!HandleAllocated() || !Sheet) return;
    TFont font = GetFont();
    if (FActivePageBold && Sheet == FActivePage) font.Style |= fsBold;
    // Width of the contents alone; borders and slant are added by TabAdvance and PlaceTab. With
    // text of 40 and a text space of 4 this is 48; an image of 16 makes it 68, and a close button
    // of 14 with a gap of 3 makes it 85.
    int32_t w = FontMetrics().TextWidth(font, Sheet->GetCaption()) + 2 * FTabTextImageSpace;
    if (FImages && Sheet->FImageIndex >= 0) w += FImages->GetWidth() + FTabTextImageSpace;
    if (Sheet->FShowCloseButton) w += GetCloseButtonSize() + FTabTextCloseBtnSpace;
    Sheet->FTabWidth = w;
    UpdateTabPositions();
}

void TPvPageControl::MeasureAllTabs() {
    if (!HandleAllocated()) return;
    // Goes over a copy, so a change to FPages during the loop cannot upset the iteration. Each
    // call also lays out the row again.
    for (TPvTabSheet* s : std::vector<TPvTabSheet*>(FPages)) MeasureTab(s);
}

// The distance from one tab's left edge to the next one's. Angled tabs overlap: PlaceTab makes
// them a full FTabHeight wider for the slant but only half of it is advanced, so at a height of 20
// the next tab starts 10 pixels before this one ends.
int32_t TPvPageControl::TabAdvance(const TPvTabSheet* Sheet) const {
    const int32_t w = Sheet->FTabWidth;
    if (FStyle == pvpcNormal)
        return w + 2 * (FTabBorderWidth + FTabBorderSpace) + (const_cast<TPvPageControl*>(this)->HasTabGap() ? 2 : 0);
    return w + FTabBorderWidth + FTabHeight / 2 + 2 * FTabBorderSpace;
}

void TPvPageControl::PlaceTab(TPvTabSheet* Sheet, int32_t X, bool Widen) {
    const int32_t w = Sheet->FTabWidth;
    TRect r;
    r.Left = X;
    r.Right = FStyle == pvpcNormal ? X + w + 2 * (FTabBorderWidth + FTabBorderSpace)
                                   : X + w + FTabBorderWidth + FTabHeight + 2 * FTabBorderSpace;
    const bool active = Sheet == FActivePage;
    // The active tab grows by FTabActiveSpace on both sides without changing TabAdvance, so it
    // covers parts of its neighbours instead of pushing them along.
    if (active && Widen) {
        r.Left -= FTabActiveSpace;
        r.Right += FTabActiveSpace;
    }
    const int32_t ch = GetClientHeight();
    if (FTabPosition == ttpTop) {
        // The active tab takes the full height of the row; the others stay FTabActiveRaise short
        // of the outer edge.
        r.Top = active ? 0 : FTabActiveRaise;
        r.Bottom = FTabHeight;
    } else {
        r.Top = ch - FTabHeight;
        r.Bottom = active ? ch - 1 : ch - FTabActiveRaise - 1;
    }
    Sheet->FTabRect = r;
}

void TPvPageControl::LayoutFrom(int32_t Index) {
    // Tabs before the first shown go leftwards, off the row.
    int32_t x = FStyle == pvpcNormal ? -1 : -(FTabHeight / 2);
    for (int32_t i = Index - 1; i >= 0; --i) {
        TPvTabSheet* s = FPages[i];
        if (!s->FTabVisible) {
            // A tab that is not visible gets an empty rectangle off the client area and uses up no
            // room in the row.
            s->FTabRect = {-1, -1, -1, -1};
            continue;
        }
        x -= TabAdvance(s);
        PlaceTab(s, x, false);
    }
    // Leaves the room an active first tab needs to widen to the left, so its edge lands exactly on
    // 0.
    x = FTabActiveSpace;
    for (size_t i = static_cast<size_t>(Index); i < FPages.size(); ++i) {
        TPvTabSheet* s = FPages[i];
        if (!s->FTabVisible) {
            s->FTabRect = {-1, -1, -1, -1};
            continue;
        }
        PlaceTab(s, x, true);
        x += TabAdvance(s);
    }
}

// Goes by the FTabVisible flag and not by what fits on screen, so the tab found may lie beyond the
// right edge. Gives -1 when there is none.
int32_t TPvPageControl::LastTabVisible() const {
    for (int32_t i = GetPageCount() - 1; i >= 0; --i)
        if (FPages[i]->FTabVisible) return i;
    return -1;
}

void TPvPageControl::UpdateTabPositions() {
    const int32_t count = GetPageCount();
    // Pages may have been removed since the last call. With no pages the upper bound becomes
    // max(-1, 0) = 0, which keeps the clamp's range valid.
    FFirstVisible = std::clamp(FFirstVisible, 0, std::max(count - 1, 0));
    LayoutFrom(FFirstVisible);
    const int32_t cw = GetClientWidth();
    if (count == 0) {
        if (FScrollButtons) FRightState = FLeftState = pvsNormal;
        FScrollButtons = false;
        return;
    }
    // Room left at the right is filled by scrolling back.
    const int32_t q = LastTabVisible();
    // Goes back one visible tab at a time while the row still ends before the scroll buttons. In a
    // client 200 wide with a tab height of 20 the limit is 160: if the last tab ends at 100 and
    // the previous one is 50 wide, 150 fits and it is brought back.
    while (FFirstVisible > 0) {
        int32_t p = FFirstVisible - 1;
        while (p >= 0 && !FPages[p]->FTabVisible) --p;
        if (p < 0 || q < 0 || q < FFirstVisible) break;
        const TRect pr = FPages[p]->FTabRect;
        if (pr.Width() + FPages[q]->FTabRect.Right >= cw - 2 * FTabHeight) break;
        FFirstVisible = p;
        // The rectangles have to be current again before the next turn reads the last tab's right
        // edge.
        LayoutFrom(FFirstVisible);
    }
    bool hiddenLeft = false;
    for (int32_t i = 0; i < FFirstVisible; ++i) hiddenLeft = hiddenLeft || FPages[i]->FTabVisible;
    // Buttons appear when the last tab runs past the whole client width, not just past the part
    // left free by the buttons, or when a visible tab is scrolled off to the left.
    const bool shown = (q >= 0 && FPages[q]->FTabRect.Right > cw) || hiddenLeft;
    // Buttons that appear or go away start afresh, so an old hot or pressed state does not come
    // back with them.
    if (shown != FScrollButtons) FRightState = FLeftState = pvsNormal;
    FScrollButtons = shown;
    if (shown) {
        int32_t f = 0;
        while (f < count && !FPages[f]->FTabVisible) ++f;
        // No visible tab lies before the first one shown, so there is nothing to scroll back to.
        // Moving FFirstVisible over hidden tabs does not shift the row, as they take no width.
        if (f >= FFirstVisible) {
            if (f < count) FFirstVisible = f;
            FLeftState = pvsDisabled;
        } else {
            FLeftState = pvsNormal;
        }
        FRightState = q >= 0 && FPages[q]->FTabRect.Right < cw - 2 * FTabHeight ? pvsDisabled : pvsNormal;
    }
    if (HandleAllocated() && !IsDestroying()) {
        // The tabs may have moved under a pointer that stands still, so the hover state is worked
        // out again. The move action neither activates, closes nor scrolls, which keeps this call
        // from leading back into the layout.
        const TPoint at = ScreenToClient(Mouse()->GetCursorPos());
        UpdateHotState(at.X, at.Y, true, pvmaMove);
    }
}

// Moves the first tab shown by one visible tab, skipping hidden ones. A step to the right happens
// only while the last tab still reaches under or past the scroll buttons.
void TPvPageControl::ScrollTabs(int32_t Direction) {
    const int32_t count = GetPageCount();
    if (Direction < 0) {
        if (FFirstVisible > 0) {
            --FFirstVisible;
            while (FFirstVisible > 0 && !FPages[FFirstVisible]->FTabVisible) --FFirstVisible;
            UpdateTabPositions();
        }
    } else {
        if (FFirstVisible + 1 >= count) return;
        // Brings the rectangles and FScrollButtons up to date before they decide whether there is
        // anything to scroll to.
        UpdateTabPositions();
        const int32_t q = LastTabVisible();
        if (FScrollButtons && q > 0 && FPages[q]->FTabRect.Right > GetClientWidth() - 2 * FTabHeight) {
            int32_t next = FFirstVisible + 1;
            while (next < count - 1 && !FPages[next]->FTabVisible) ++next;
            FFirstVisible = std::min(next, count - 1);
            UpdateTabPositions();
        }
    }
    InvalidateTabRow();
}

void TPvPageControl::Resized() {
    FitPage(FActivePage);
    UpdateTabPositions();
    Invalidate();
}

void TPvPageControl::BoundsChanged() {
    TCustomControl::BoundsChanged();
    if (!IsDestroying()) Resized();
}

void TPvPageControl::InvalidateTabRow() {
    if (!HandleAllocated() || IsDestroying()) return;
    InvalidateBand(TabRowBand());
}

// ---- hit testing and the mouse ----------------------------------------------

TPvTabSheet* TPvPageControl::TabAt(int32_t X, int32_t Y) const {
    const int32_t cw = GetClientWidth();
    // With scroll buttons shown, the last 2 * FTabHeight pixels belong to them: in a client 200
    // wide with a tab height of 20, nothing beyond 160 counts as a tab.
    const int32_t limit = FScrollButtons ? cw - 2 * FTabHeight : cw;
    if (X < 0 || X > limit || Y < 0 || Y > GetClientHeight()) return nullptr;
    auto inside = [&](const TPvTabSheet* s) {
        if (!s->FTabVisible) return false;
        const TRect& r = s->FTabRect;
        if (X < r.Left || X > r.Right || Y < r.Top || Y > r.Bottom) return false;
        // The slant runs at 45 degrees over the last FTabHeight pixels. On a top row with the
        // tab's right edge at 100, its top at 0 and a height of 20, the point X = 90 is 10 into
        // the slant and hits only where Y is greater than 10.
        if (FStyle == pvpcAngled && X > r.Right - FTabHeight) {
            // Only below the slant of the right edge.
            if (FTabPosition == ttpTop) return Y - r.Top > X - (r.Right - FTabHeight);
            return Y < r.Top + r.Right - X;
        }
        return true;
    };
    // The active tab is asked first because it is painted last and its widened rectangle lies over
    // its neighbours.
    if (FActivePage && inside(FActivePage)) return FActivePage;
    // Where tabs overlap the earlier page wins, which matches Paint, where the others are drawn
    // from last to first.
    for (TPvTabSheet* s : FPages)
        if (s != FActivePage && inside(s)) return s;
    return nullptr;
}

int32_t TPvPageControl::HitTest(int32_t X, int32_t Y) const {
    if (TPvTabSheet* sheet = TabAt(X, Y)) {
        if (sheet->FShowCloseButton) {
            TRect r;
            const_cast<TPvPageControl*>(this)->GetCloseButtonRect(sheet, r);
            // A close button that has no room comes back as an empty rectangle, and no point
            // passes this test.
            if (X >= r.Left && X < r.Right && Y >= r.Top && Y < r.Bottom) return pvhtCloseButton;
        }
        return pvhtTab;
    }
    const int32_t cw = GetClientWidth(), ch = GetClientHeight();
    const bool inBand = FTabPosition == ttpTop ? Y <= FTabHeight : Y >= ch - FTabHeight;
    if (FScrollButtons && X >= 0 && X < cw && Y >= 0 && Y < ch && inBand) {
        if (X >= cw - FTabHeight) return pvhtScrollRight;
        if (X >= cw - 2 * FTabHeight) return pvhtScrollLeft;
    }
    return pvhtNothing;
}

// Works in client coordinates, like FTabRect. The result is empty when the sheet has no button or
// its tab is less than 10 high.
void TPvPageControl::GetCloseButtonRect(TPvTabSheet* Sheet, TRect& Rect) {
    Rect = {0, 0, 0, 0};
    if (!Sheet || !Sheet->FShowCloseButton) return;
    const TRect tab = Sheet->FTabRect;
    const int32_t activeSpace = Sheet == FActivePage ? FTabActiveSpace : 0;
    // Measured from the right edge, less the widening of an active tab, so the button stays put
    // when the tab becomes active. With the edge at 100, a border space of 2, a text space of 4
    // and an active space of 2, the button ends at 92.
    const int32_t right = FStyle == pvpcNormal
                              ? tab.Right - (FTabBorderSpace + FTabTextImageSpace + activeSpace)
                              : tab.Right - (FTabHeight + FTabTextImageSpace + FTabBorderSpace + activeSpace);
    if (tab.Height() < 10) return;
    const int32_t size = GetCloseButtonSize();
    const int32_t top = (tab.Top + tab.Bottom + FTabBorderWidth - size) / 2;
    Rect = {right - size, top, right, top + size};
}

void TPvPageControl::SetSheetTabState(TPvTabSheet* Sheet, int32_t State) {
    // A null or disabled sheet is skipped, and an unchanged state asks for no repaint, so moving
    // the mouse within one tab does not redraw the row.
    if (!Sheet || !Sheet->GetEnabled() || Sheet->FTabState == State) return;
    Sheet->FTabState = State;
    InvalidateTabRow();
}

void TPvPageControl::SetSheetCloseState(TPvTabSheet* Sheet, int32_t State) {
    if (!Sheet || !Sheet->GetEnabled() || Sheet->FCloseState == State) return;
    Sheet->FCloseState = State;
    InvalidateTabRow();
}

// Field is FRightState or FLeftState, passed by reference so both buttons share this code.
void TPvPageControl::SetButtonState(int32_t& Field, int32_t State) {
    if (Field == State) return;
    Field = State;
    InvalidateTabRow();
}

// Takes the old target out of its hover state, puts the new one into its own, and acts when the
// button is released over the target that was recorded before. The hit and sheet are then
// remembered for the next call.
void TPvPageControl::UpdateHotState(int32_t X, int32_t Y, bool Force, TPvMouseAction Action) {
    const int32_t hit = HitTest(X, Y);
    TPvTabSheet* sheet = TabAt(X, Y);
    // A plain move within the same target changes nothing. Layout passes Force, since the row may
    // have changed even when the target has not.
    if (hit == FLastHit && sheet == FLastSheet && Action == pvmaMove && !Force) return;
    const int32_t lastHit = FLastHit;
    TPvTabSheet* lastSheet = FLastSheet;
    // While the control holds the mouse capture, the target pressed keeps its look and is not
    // reset here.
    if (GetCaptureControl() != this) {
        switch (lastHit) {
            case pvhtTab:
                // Moving from a tab to its own close button leaves the tab hot. The comparison
                // relies on the numeric order of the pvht values.
                if (hit > pvhtCloseButton || sheet != lastSheet) {
                    SetSheetCloseState(lastSheet, pvsNormal);
                    SetSheetTabState(lastSheet, pvsNormal);
                }
                break;
            case pvhtCloseButton:
                // Leaving the close button always resets the button, but the tab only when the
                // pointer is on another sheet or on none.
                if (hit != pvhtCloseButton || sheet != lastSheet) {
                    SetSheetCloseState(lastSheet, pvsNormal);
                    if (sheet != lastSheet) SetSheetTabState(lastSheet, pvsNormal);
                }
                break;
            case pvhtScrollRight:
                if (hit != lastHit && FRightState != pvsDisabled) SetButtonState(FRightState, pvsNormal);
                break;
            case pvhtScrollLeft:
                if (hit != lastHit && FLeftState != pvsDisabled) SetButtonState(FLeftState, pvsNormal);
                break;
            default: break;
        }
    }
    bool closed = false;
    switch (hit) {
        case pvhtTab:
            SetSheetTabState(sheet, pvsHot);
            // A click counts only when the last recorded hit was the same tab, so pressing on one
            // tab and releasing over another changes no page.
            if (Action == pvmaUp && lastHit == pvhtTab && lastSheet == sheet) SetActivePage(sheet);
            break;
        case pvhtCloseButton:
            SetSheetCloseState(sheet, Action == pvmaDown ? pvsPressed : pvsHot);
            if (Action == pvmaUp && lastHit == pvhtCloseButton && lastSheet == sheet) {
                // The sheet may be deleted by this call, or kept if OnCloseQuery refuses; its
                // index afterwards tells which.
                sheet->CloseSheet();
                closed = IndexOfPage(sheet) < 0;  // the sheet is gone: compare only
            }
            break;
        case pvhtScrollRight:
        case pvhtScrollLeft: {
            int32_t& state = hit == pvhtScrollRight ? FRightState : FLeftState;
            if (state == pvsDisabled) break;
            SetButtonState(state, Action == pvmaDown ? pvsPressed : pvsHot);
            if (Action == pvmaUp && lastHit == hit) ScrollTabs(hit == pvhtScrollRight ? +1 : -1);
            break;
        }
        default: break;
    }
    FLastHit = hit;
    // A closed sheet must not be remembered, or the next mouse event would write its states
    // through a dangling pointer.
    FLastSheet = closed ? nullptr : sheet;
}

void TPvPageControl::MouseDown(TMouseButton Button, uint32_t Shift, int32_t X, int32_t Y) {
    TCustomControl::MouseDown(Button, Shift, X, Y);
    if (Button == mbLeft) UpdateHotState(X, Y, false, pvmaDown);
}

void TPvPageControl::MouseMove(uint32_t Shift, int32_t X, int32_t Y) {
    TCustomControl::MouseMove(Shift, X, Y);
    // Not tracked during capture, so FLastHit and FLastSheet still describe the press when MouseUp
    // compares against them.
    if (GetCaptureControl() != this) UpdateHotState(X, Y, false, pvmaMove);
}

void TPvPageControl::MouseUp(TMouseButton Button, uint32_t Shift, int32_t X, int32_t Y) {
    TCustomControl::MouseUp(Button, Shift, X, Y);
    if (Button == mbLeft) UpdateHotState(X, Y, false, pvmaUp);
}

// ---- messages and keys ------------------------------------------------------

void TPvPageControl::Dispatch(TMessage& Message) {
    switch (Message.Msg) {
        case WM_PV_FITPAGE:
            // Fits whichever page is active when the message arrives, which need not be the one
            // that caused it.
            FitPage(FActivePage);
            return;
        case WM_GETDLGCODE:
            // Asks for the arrow keys, which dialog navigation would otherwise use up before
            // KeyDown sees them.
            Message.Result = DLGC_WANTARROWS;
            return;
        case CM_MOUSELEAVE:
            // The point (-1, -1) hits neither a tab nor a button, so whatever was hot goes back to
            // normal.
            if (GetCaptureControl() != this) UpdateHotState(-1, -1, false, pvmaMove);
            TCustomControl::Dispatch(Message);
            return;
        case CM_CHILDKEY:
            // Ctrl+Tab anywhere inside turns the page; the key goes on as usual.
            if (Message.WParam == VK_TAB && (Message.LParam & ssCtrl)) SelectNextPage((Message.LParam & ssShift) == 0);
            return;
        default:
            TCustomControl::Dispatch(Message);
    }
}

void TPvPageControl::KeyDown(uint16_t& Key, uint32_t Shift) {
    TCustomControl::KeyDown(Key, Shift);
    // Key is a reference and is tested after the base call, so a key changed there is not acted
    // on.
    if (Key == VK_RIGHT) SelectNextPage(true);
    else if (Key == VK_LEFT) SelectNextPage(false);
}

// ---- properties -------------------------------------------------------------

void TPvPageControl::SetTabHeight(int32_t Value) {
    if (Value == FTabHeight) return;
    FTabHeight = Value;
    FitPage(FActivePage);
    // The close button's size depends on the tab height, so the widths have to be measured again
    // too.
    MeasureAllTabs();
    UpdateTabPositions();
    InvalidateTabRow();
}

void TPvPageControl::SetStyle(TPvPageControlStyle Value) {
    if (Value == FStyle) return;
    FStyle = Value;
    FitPage(FActivePage);
    MeasureAllTabs();
    UpdateTabPositions();
    InvalidateTabRow();
}

void TPvPageControl::SetTabPosition(TPvTabPosition Value) {
    if (Value == FTabPosition) return;
    FTabPosition = Value;
    FitPage(FActivePage);
    MeasureAllTabs();
    UpdateTabPositions();
    Invalidate();  // the row moves: both bands change
}

// Shared by the spacing setters, each of which passes its own field. A negative or unchanged value
// is ignored.
void TPvPageControl::SetSpacing(int32_t& Field, int32_t Value) {
    if (Value == Field || Value < 0) return;
    Field = Value;
    MeasureAllTabs();
    UpdateTabPositions();
    InvalidateTabRow();
}

void TPvPageControl::SetTabTextImageSpace(int32_t Value) { SetSpacing(FTabTextImageSpace, Value); }
void TPvPageControl::SetTabTextCloseBtnSpace(int32_t Value) { SetSpacing(FTabTextCloseBtnSpace, Value); }
void TPvPageControl::SetTabActiveSpace(int32_t Value) { SetSpacing(FTabActiveSpace, Value); }
void TPvPageControl::SetTabBorderSpace(int32_t Value) { SetSpacing(FTabBorderSpace, Value); }
void TPvPageControl::SetTabActiveRaise(int32_t Value) { SetSpacing(FTabActiveRaise, Value); }

void TPvPageControl::SetTabBorderWidth(TTabBorderWidth Value) {
    // Out-of-range widths are brought to the nearest limit rather than refused: -3 becomes 0 and
    // 25 becomes 10.
    FTabBorderWidth = std::clamp(Value, 0, 10);
    if (HandleAllocated()) Resized();
}

void TPvPageControl::SetImages(TCustomImageList* Value) {
    if (Value == FImages) return;
    if (FImages) {
        // The old list is left first, so that it neither reports changes nor announces its
        // destruction to this control after being replaced.
        FImages->UnRegisterChanges(FImageLink.get());
        FImages->RemoveFreeNotification(this);
    }
    FImages = Value;
    if (FImages) {
        FImages->RegisterChanges(FImageLink.get());
        // Asks to be told when the list is destroyed; Notification then drops the pointer.
        FImages->FreeNotification(this);
    }
    if (HandleAllocated() && !IsDestroying()) {
        MeasureAllTabs();
        UpdateTabPositions();
        InvalidateTabRow();
    }
}

void TPvPageControl::ImagesChanged() {
    if (IsDestroying()) return;
    UpdateTabPositions();
    InvalidateTabRow();
}

void TPvPageControl::Notification(TComponent* AComponent, TOperation Operation) {
    TCustomControl::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent == FImages) {
        // The list is on its way out, so only the pointer is dropped. Clearing it before measuring
        // takes the image width out of the tabs.
        FImages = nullptr;
        if (HandleAllocated() && !IsDestroying()) {
            MeasureAllTabs();
            InvalidateTabRow();
        }
    }
}

void TPvPageControl::SetUnderlinedTracking(bool Value) {
    if (Value == FUnderlinedTracking) return;
    FUnderlinedTracking = Value;
    InvalidateTabRow();
}

void TPvPageControl::SetTracking(bool Value) {
    FTracking = Value;
    InvalidateTabRow();
}

void TPvPageControl::SetActivePageBold(bool Value) {
    FActivePageBold = Value;
    InvalidateTabRow();
}

void TPvPageControl::SetStandardUI(bool Value) {
    FStandardUI = Value;
    InvalidateTabRow();
}

void TPvPageControl::SetRowColor(TColor& Field, TColor Value) {
    Field = Value;
    InvalidateTabRow();
}

void TPvPageControl::SetTabColor(TColor& Field, TColor Value) {
    Field = Value;
    // Sheets that do not use the control's colours leave themselves out in TakeTabColors.
    for (TPvTabSheet* s : FPages) s->TakeTabColors();
    InvalidateTabRow();
}

void TPvPageControl::AppearanceChanged() {
    TCustomControl::AppearanceChanged();
    if (IsDestroying()) return;
    // The notice does not say what changed, so font and colour are compared with the last known
    // values. A new font changes the tab widths; a new colour is handed on to the sheets that
    // follow it.
    if (!(GetFont() == FKnownFont)) {
        FKnownFont = GetFont();
        MeasureAllTabs();
        Invalidate();
    }
    if (GetColor() != FKnownColor) {
        FKnownColor = GetColor();
        for (TPvTabSheet* s : FPages) s->TakeTabColors();
        Invalidate();
    }
}

void TPvPageControl::ChangeScale(int32_t M, int32_t D) {
    // Whole-number scaling that rounds down: a height of 20 at 120 / 96 becomes 25. It is set
    // before the base call, so any fitting of the page that the scaling brings about uses the new
    // height.
    if (M != D && D != 0) FTabHeight = M * FTabHeight / D;
    TCustomControl::ChangeScale(M, D);
}

void TPvPageControl::SetVisible(bool Value) {
    // The active page's showing follows the control's.
    TPvTabSheet* page = FActivePage;
    // The page's own SetVisible is not what runs when the whole control is shown or hidden, so its
    // OnShow or OnHide is raised here, again only if its showing really changed.
    const bool wasShowing = page && page->Showing();
    TCustomControl::SetVisible(Value);
    if (!page || page->Showing() == wasShowing) return;
    const TNotifyEvent& handler = page->Showing() ? page->OnShow : page->OnHide;
    if (handler) page->GuardEvent([&] { handler(page); });
}

// ---- drawing ----------------------------------------------------------------

namespace {

// A one-pixel 3-D frame: Light along the left and top, Dark along the right
// and bottom (Dark takes the two corners they share).
void Frame(TCanvas* Canvas, TRect Rect, TColor Light, TColor Dark) { Frame3D(Canvas, Rect, Light, Dark, 1); }

// By the GDI rule the end point itself is not drawn, which is why callers pass ends such as cw or
// B + 1.
void Line(TCanvas* Canvas, int32_t X0, int32_t Y0, int32_t X1, int32_t Y1) {
    Canvas->MoveTo(X0, Y0);
    Canvas->LineTo(X1, Y1);
}

// Num / Den rounded to the nearest whole number, halves to the even one.
int32_t RoundHalfEven(int32_t Num, int32_t Den) {
    // Meant for a Num of zero or more and a positive Den. 15 / 6 is exactly 2.5 and stays at the
    // even 2; 21 / 6 is 3.5 and goes up to 4.
    const int32_t q = Num / Den, r = Num % Den;
    if (2 * r > Den || (2 * r == Den && q % 2 != 0)) return q + 1;
    return q;
}

}  // namespace

int32_t TPvPageControl::RowHeight() const { return FTabBorderWidth + FTabHeight; }

// The client y at which the row bitmap begins. Subtracting it turns client coordinates into bitmap
// coordinates: 0 for a top row, and 200 - 20 - 1 = 179 for a bottom row in a client 200 high with
// a tab height of 20 and a border of 1.
int32_t TPvPageControl::RowOffset() const {
    return FTabPosition == ttpTop ? 0 : GetClientHeight() - FTabHeight - FTabBorderWidth;
}

TRect TPvPageControl::TabRowBand() const {
    const int32_t ch = GetClientHeight();
    return FTabPosition == ttpTop ? TRect{0, 0, GetClientWidth(), FTabHeight + 1}
                                  : TRect{0, ch - FTabHeight - 1, GetClientWidth(), ch};
}

void TPvPageControl::InvalidateBand(const TRect& Band) {
    ::RedrawWindow(GetHandle(), &Band, nullptr, RDW_INVALIDATE);
}

void TPvPageControl::Paint() {
    TCanvas* canvas = GetCanvas();
    const int32_t cw = GetClientWidth(), ch = GetClientHeight();
    if (cw <= 0 || ch <= 0) return;
    const bool anyTab = std::any_of(FPages.begin(), FPages.end(), [](const TPvTabSheet* s) { return s->FTabVisible; });
    // Without a visible tab there is no row to draw: the whole client area is filled and framed.
    if (!anyTab) {
        canvas->Brush.Style = bsSolid;
        canvas->Brush.Color = GetColor();
        canvas->FillRect({0, 0, cw, ch});
        Frame(canvas, {0, 0, cw, ch}, FBorderHighlight, FBorderShadow);
        return;
    }
    const int32_t rowHeight = RowHeight();
    TBitmap row(cw, rowHeight);
    TCanvas* rc = row.GetCanvas();
    rc->Font = GetFont();
    DrawTabsBackground(rc, {0, 0, cw, rowHeight});
    DrawBorder(canvas, rc, rowHeight);
    const int32_t shift = RowOffset();
    auto inRow = [shift](TRect r) { return TRect{r.Left, r.Top - shift, r.Right, r.Bottom - shift}; };
    // Drawn from last to first, so an earlier tab covers the start of the one after it where
    // angled tabs overlap.
    for (auto it = FPages.rbegin(); it != FPages.rend(); ++it)
        if ((*it)->FTabVisible && *it != FActivePage) DrawTab(rc, inRow((*it)->FTabRect), *it);
    // Comes between the other tabs and the active one: the line crosses the former, and the active
    // tab is painted over it so that it appears joined to its page.
    DrawTabRowLine(rc, rowHeight);
    if (FActivePage && FActivePage->FTabVisible) DrawTab(rc, inRow(FActivePage->FTabRect), FActivePage);
    if (FScrollButtons) {
        const int32_t top = FTabPosition == ttpTop ? 0 : FTabBorderWidth;
        const int32_t bottom = FTabPosition == ttpTop ? rowHeight - FTabBorderWidth : rowHeight - 1;
        // The buttons are drawn over any tabs that reach under them. In a client 200 wide with a
        // tab height of 20, the right one covers 179 to 199 and the left one 158 to 178.
        DrawScrollButton(rc, {cw - FTabHeight - 1, top, cw - 1, bottom}, +1, FRightState);
        DrawScrollButton(rc, {cw - 2 * FTabHeight - 2, top, cw - FTabHeight - 2, bottom}, -1, FLeftState);
    }
    BitBlt(canvas, 0, FTabPosition == ttpTop ? 0 : ch - rowHeight, cw, rowHeight, rc, 0, 0, SRCCOPY);
}

void TPvPageControl::DrawTabsBackground(TCanvas* Canvas, const TRect&) {
    Canvas->Brush.Style = bsSolid;
    Canvas->Brush.Color = GetColor();
    Canvas->FillRect(Canvas->GetClipRect());
}

// Draws three sides of the page frame on the window and the side next to the tabs into the row
// bitmap, because the bitmap is copied over that strip at the end of Paint.
void TPvPageControl::DrawBorder(TCanvas* Canvas, TCanvas* RowCanvas, int32_t RowHeight) {
    if (FTabBorderWidth <= 0) return;
    const int32_t cw = GetClientWidth();
    TRect r{0, 0, cw - 1, GetClientHeight() - 1};
    if (FTabPosition == ttpTop) r.Top = FTabBorderWidth + FTabHeight;
    else r.Bottom = r.Bottom - FTabHeight - FTabBorderWidth;
    // A border of 1 is fully covered by the lines below; a wider one leaves a strip around the
    // page that has to be filled.
    if (FTabBorderWidth > 1) {
        Canvas->Brush.Style = bsSolid;
        Canvas->Brush.Color = GetColor();
        Canvas->FillRect(r);
    }
    if (FTabPosition == ttpTop) {
        Canvas->Pen.Color = FBorderShadow;
        Canvas->MoveTo(r.Right, r.Top);
        Canvas->LineTo(r.Right, r.Bottom);
        Canvas->LineTo(r.Left - 1, r.Bottom);
        Canvas->Pen.Color = FBorderHighlight;
        Line(Canvas, r.Left, r.Bottom - 1, r.Left, r.Top - 1);
        RowCanvas->Pen.Color = FBorderHighlight;
        Line(RowCanvas, 0, RowHeight - 1, cw, RowHeight - 1);
    } else {
        Canvas->Pen.Color = FBorderHighlight;
        Canvas->MoveTo(r.Left, r.Bottom);
        Canvas->LineTo(r.Left, r.Top);
        Canvas->LineTo(r.Right, r.Top);
        Canvas->Pen.Color = FBorderShadow;
        Line(Canvas, r.Right, r.Top, r.Right, r.Bottom + 1);
        RowCanvas->Pen.Color = FBorderShadow;
        Line(RowCanvas, 0, 0, cw, 0);
    }
}

void TPvPageControl::DrawTabRowLine(TCanvas* Canvas, int32_t RowHeight) {
    if (FTabPosition != ttpTop || Themed()) return;
    Canvas->Pen.Color = FBorderShadow;
    Line(Canvas, 0, RowHeight - 2, GetClientWidth(), RowHeight - 2);
}

// Without tracking a tab keeps its sheet's own colour in every state. With it, a disabled active
// tab takes the inactive colour, and other tabs differ only between hot and not hot.
TColor TPvPageControl::TabFillColor(const TPvTabSheet* Sheet) const {
    const int32_t s = Sheet->FTabState;
    if (!FTracking) return Sheet->GetColor();
    if (Sheet == FActivePage) {
        if (s == pvsHot) return Sheet->FHighlightColor;
        if (s == pvsDisabled) return Sheet->FInactiveColor;
        return Sheet->GetColor();
    }
    return s == pvsHot ? Sheet->FInactiveHighlightColor : Sheet->FInactiveColor;
}

void TPvPageControl::DrawTab(TCanvas* Canvas, const TRect& Rect, TPvTabSheet* Sheet) {
    const bool active = Sheet == FActivePage;
    const bool top = FTabPosition == ttpTop;
    const int32_t s = Sheet->FTabState;
    const TColor fill = TabFillColor(Sheet);
    const int32_t L = Rect.Left, T = Rect.Top, R = Rect.Right, B = Rect.Bottom;
    // Offset of the contents from the tab's left edge. The active tab adds back the amount it was
    // widened by, so its image and caption do not move when it is selected.
    int32_t x0 = FTabBorderWidth + FTabBorderSpace + FTabTextImageSpace + (active ? FTabActiveSpace : 0);

    Canvas->Brush.Style = bsSolid;
    Canvas->Brush.Color = fill;
    Canvas->Pen.Style = psSolid;
    Canvas->Pen.Width = 1;
    // The edges start alike in both shapes: the active tab opens its side
    // towards the pages in the fill colour; the left edge is light and (on a
    // bottom row) the pen then stands at the bottom-left corner in shadow.
    auto leftEdge = [&] {
        Canvas->Pen.Color = fill;
        if (top) {
            if (active) Line(Canvas, L, B, R, B);
            Canvas->Pen.Color = FBorderHighlight;
            Canvas->MoveTo(L, active ? B : B - 1);
            Canvas->LineTo(L, T);
        } else {
            if (active) Line(Canvas, L, T - 1, R, T - 1);
            Canvas->Pen.Color = FBorderHighlight;
            Line(Canvas, L, active ? T - 1 : T, L, B);
            Canvas->Pen.Color = FBorderShadow;
            Canvas->MoveTo(L, B);
        }
    };
    if (FStyle == pvpcNormal) {
        Canvas->FillRect(Rect);
        // The edge leaves the pen at the outer left corner, top-left on a top row and bottom-left
        // on a bottom row, and the LineTo calls that follow carry on from there.
        leftEdge();
        if (top) {
            Canvas->LineTo(R - 1, T);
            Canvas->Pen.Color = FBorderShadow;
            Line(Canvas, R - 1, T, R - 1, active ? B + 1 : B);
        } else {
            Canvas->LineTo(R - 1, B);
            Canvas->LineTo(R - 1, active ? T - 2 : T - 1);
        }
    } else {
        const int32_t h = Rect.Height();
        Canvas->FillRect({L, T, R - h, B});
        Canvas->Pen.Color = fill;
        // Fills the slanted end column by column, each one pixel shorter than the last. On a top
        // row 20 high, column 0 runs the full height and column 19 is a single pixel, the same
        // slope that TabAt tests.
        for (int32_t i = 0; i < h; ++i) {
            if (top) Line(Canvas, R - h + i, T + i, R - h + i, B);
            else Line(Canvas, R - h + i, T, R - h + i, B - i + 1);
        }
        leftEdge();
        if (top) {
            Canvas->LineTo(R - h, T);
            Canvas->LineTo(R, B);
            Canvas->Pen.Color = FBorderShadow;
            Line(Canvas, R - h + 1, T, R + 1, B);
        } else {
            Canvas->LineTo(R - h, B);
            Canvas->LineTo(R + 1, T - 1);
        }
    }

    if (FImages && Sheet->FImageIndex >= 0) {
        int32_t index = Sheet->FImageIndex;
        if (FTracking && s == pvsHot) index = Sheet->FHighlightImageIndex;
        else if (FTracking && s == pvsDisabled) index = Sheet->FDisabledImageIndex;
        // A state may have no image of its own. Nothing is drawn then, but the space is still
        // skipped below, because MeasureTab reserved it on account of FImageIndex.
        if (index >= 0) {
            const int32_t saved = Canvas->SaveDC();
            // Keeps a tall image inside the tab's edges. The saved state is restored right after,
            // or everything drawn later in the row would be clipped to this tab.
            Canvas->IntersectClipRect(L, T + 1, R, B - 1);
            FImages->Draw(Canvas, L + x0, (T + B - FImages->GetHeight()) / 2, index, true);
            Canvas->RestoreDC(saved);
        }
        x0 += FImages->GetWidth() + FTabTextImageSpace;
    }

    Canvas->Font = GetFont();
    if (s == pvsHot && FUnderlinedTracking) Canvas->Font.Style |= fsUnderline;
    if (active && FActivePageBold && FStyle == pvpcAngled) Canvas->Font.Style |= fsBold;
    const std::string& caption = Sheet->GetCaption();
    const int32_t offset = (Rect.Height() - Canvas->TextHeight(caption)) / 2;
    const int32_t y = T + offset;
    if (FStyle == pvpcNormal) {
        // A negative offset means the text is taller than the tab; this style then leaves the
        // caption out, while the angled style clips it.
        if (offset >= 0) {
            Canvas->Brush.Style = bsClear;
            Canvas->TextOut(L + x0, y, caption);
        }
    } else {
        const int32_t saved = Canvas->SaveDC();
        Canvas->IntersectClipRect(L + x0, T + 1, L + x0 + Canvas->TextWidth(caption), B - 1);
        Canvas->Brush.Style = bsSolid;
        Canvas->Brush.Color = fill;
        Canvas->TextOut(L + x0, y, caption);
        Canvas->RestoreDC(saved);
    }
    Canvas->Brush.Style = bsSolid;

    if (Sheet->FShowCloseButton) {
        TRect r;
        GetCloseButtonRect(Sheet, r);
        // The button rectangle is in client coordinates, but this canvas is the row bitmap's.
        DrawCloseButton(Canvas, CloseButtonInRow(r), Sheet);
    }
}

TRect TPvPageControl::CloseButtonInRow(const TRect& Rect) const {
    const int32_t shift = RowOffset();
    return {Rect.Left, Rect.Top - shift, Rect.Right, Rect.Bottom - shift};
}

void TPvPageControl::DrawCloseButton(TCanvas* Canvas, const TRect& Rect, TPvTabSheet* Sheet) {
    // The empty rectangle from GetCloseButtonRect ends here, so a tab too low for a button gets
    // none.
    if (Rect.Width() <= 0 || Rect.Height() <= 0) return;
    const int32_t c = Sheet->FCloseState;
    if (FStandardUI) {
        // No visual style here: the system's caption close button.
        const uint32_t state = c == pvsPressed ? DFCS_PUSHED : c == pvsHot ? DFCS_HOT
                             : c == pvsDisabled ? DFCS_INACTIVE : 0;
        DrawFrameControl(Canvas, Rect, DFC_CAPTION, DFCS_CAPTIONCLOSE | state);
        return;
    }
    Canvas->Brush.Style = bsSolid;
    Canvas->Brush.Color = Sheet->ButtonColor;
    Canvas->FillRect(Rect);
    const TRect in{Rect.Left + 1, Rect.Top + 1, Rect.Right - 1, Rect.Bottom - 1};
    // The cross is built from w / 6 and w / 2. A button of 14 has an inside of 12, giving v = 3, s
    // = 2, t = 2 and L = 6: three strokes side by side in each direction, each 7 pixels long and
    // starting 2 to 4 pixels from the inner left edge.
    const int32_t w = in.Width(), v = in.Height() / 4, s = w / 6;
    const int32_t t = RoundHalfEven(w, 6), L = RoundHalfEven(w, 2);
    // Too small to hold a cross: the button stays a plain filled square without a frame.
    if (in.Height() < 4 || s < 1) return;
    TColor light = Sheet->ButtonBorderHighlight, dark = Sheet->ButtonBorderShadow, cross = Sheet->ButtonXColor;
    // Swapping the light and dark edges makes the button look pushed in.
    if (c == pvsPressed) std::swap(light, dark);
    else if (c == pvsHot) light = dark = Sheet->ButtonBorderHighlighted, cross = Sheet->ButtonXHighlight;
    else if (c == pvsDisabled) cross = Sheet->ButtonXDisabled;
    Frame(Canvas, Rect, light, dark);
    Canvas->Pen.Style = psSolid;
    Canvas->Pen.Width = 1;
    Canvas->Pen.Color = cross;
    for (int32_t k = 0; k <= t; ++k) {
        const int32_t x = in.Left + s + k;
        Line(Canvas, x, in.Top + v, x + L + 1, in.Top + v + L + 1);
        Line(Canvas, x, in.Top + v + L, x + L + 1, in.Top + v - 1);
    }
}

void TPvPageControl::DrawScrollButton(TCanvas* Canvas, const TRect& Rect, int32_t Direction, int32_t State) {
    if (Rect.Width() <= 0 || Rect.Height() <= 0) return;
    Canvas->Brush.Style = bsSolid;
    // Only the hot state changes the fill; a pressed button keeps the normal colour and shows by
    // its swapped frame.
    Canvas->Brush.Color = State == pvsHot ? FScrollColorHighlight : FScrollColor;
    Canvas->FillRect(Rect);
    TColor light = FScrollBorderColorHighlight, dark = FScrollBorderColor, arrow = FScrollArrowColor;
    if (State == pvsPressed) std::swap(light, dark);
    else if (State == pvsHot) light = dark = FScrollBorderColorHighlighted, arrow = FScrollArrowColorHighlight;
    else if (State == pvsDisabled) arrow = FScrollArrowDisabled;
    Frame(Canvas, Rect, light, dark);
    Canvas->Pen.Color = arrow;
    DrawArrow(Canvas, Rect, Direction);
}

void TPvPageControl::DrawArrow(TCanvas* Canvas, const TRect& Rect, int32_t Direction) {
    const int32_t h = Rect.Height(), w = Rect.Width();
    if (h <= 3) return;
    // The arrow is a filled triangle of vertical lines, each two pixels shorter than the one
    // before. In a square of 20, y0 is 5 and y1 is 16 from the top, so depth is 5 and the columns
    // are 11, 9, 7, 5 and 3 high.
    const int32_t y0 = Rect.Top + h / 4, y1 = Rect.Bottom - h / 4 + 1;
    const int32_t depth = (y1 - y0) / 2;
    // Centres the arrow in the button. The tallest column is the base, and the columns advance
    // from it in the direction of scrolling.
    const int32_t x = Direction > 0 ? Rect.Left + (w - depth) / 2 : Rect.Right - (w - depth) / 2;
    Canvas->Pen.Style = psSolid;
    Canvas->Pen.Width = 1;
    for (int32_t i = 0; i < depth && y0 + i < y1 - i; ++i) {
        const int32_t col = x + (Direction > 0 ? i : -i);
        Line(Canvas, col, y0 + i, col, y1 - i);
    }
}

// ---- state dump -------------------------------------------------------------

std::string TPvPageControl::DumpState() const {
    // Writes one line per page in page order, then one for the scroll state. Rectangles are in
    // client coordinates and states are plain numbers; a hidden tab that has been laid out shows
    // as -1,-1,-1,-1.
    std::ostringstream out;
    for (size_t i = 0; i < FPages.size(); ++i) {
        const TPvTabSheet* s = FPages[i];
        const TRect& r = s->FTabRect;
        out << i << ": " << r.Left << ',' << r.Top << ',' << r.Right << ',' << r.Bottom << " tab=" << s->FTabState
            << " close=" << s->FCloseState << '\n';
    }
    out << "first=" << FFirstVisible << " buttons=" << (FScrollButtons ? 1 : 0) << " right=" << FRightState
        << " left=" << FLeftState << '\n';
    return out.str();
}
