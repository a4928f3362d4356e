/*
 * Lays out, scrolls and paints a grid of equal cells, each an image box with a caption, and turns
 * mouse and key input into focus, selection and check events. Items are plain pointers; captions,
 * pictures and check states are asked from the owner through events whenever they are needed.
 * ItemRects derives all item geometry from the index, the scroll positions and FTextInfo, which
 * caches the wrapped caption of one item at a time. Hit testing, scrolling, invalidation and
 * painting all build on it, so a change of font, spacing or options must reset that cache before
 * the next layout. Painting runs front to back: finished areas leave the clip region and the
 * background is filled last.
 */
#include "controls/TwThumbnailList.h"

#include <algorithm>
#include <string_view>

#include "platform/Exceptions.h"
#include "ui/CheckBoxDraw.h"
#include "ui/Forms.h"
#include "ui/WideText.h"
#include "ui/WindowApi.h"

namespace {

constexpr int32_t KWheelStep = 32;  // pixels per notch

// The right and bottom edges lie outside, so a point on the border of two adjoining rectangles
// belongs to one of them.
bool Inside(const TRect& R, int32_t X, int32_t Y) { return X >= R.Left && X < R.Right && Y >= R.Top && Y < R.Bottom; }

// Rectangles that merely share an edge do not meet, and an empty A meets nothing.
bool Meets(const TRect& A, const TRect& B) {
    return A.Left < B.Right && B.Left < A.Right && A.Top < B.Bottom && B.Top < A.Bottom && A.Left < A.Right &&
           A.Top < A.Bottom;
}

// The bounding box of both; the corners of an empty rectangle count too, so callers pass
// rectangles that are already placed.
TRect Union(const TRect& A, const TRect& B) {
    return {std::min(A.Left, B.Left), std::min(A.Top, B.Top), std::max(A.Right, B.Right),
            std::max(A.Bottom, B.Bottom)};
}

TRect Grown(const TRect& R, int32_t DX, int32_t DY) { return {R.Left - DX, R.Top - DY, R.Right + DX, R.Bottom + DY}; }

void Exclude(TCanvas* Canvas, const TRect& R) {
    // Empty bands are skipped here, so ExcludeAllBut can pass all four without testing them.
    if (R.Left < R.Right && R.Top < R.Bottom) Canvas->ExcludeClipRect(R.Left, R.Top, R.Right, R.Bottom);
}

// Outer minus Inner as up to four bands.
void ExcludeAllBut(TCanvas* Canvas, const TRect& Outer, const TRect& Inner) {
    // Inner is first cut to Outer, and each far edge is clamped from its near edge, so the bounds
    // given to std::clamp stay in order even when Inner lies outside. With Outer 0..100 both ways
    // and Inner 10..90 across, 60..120 down, the bands are rows 0..60, an empty one at 100, and
    // columns 0..10 and 90..100 of rows 60..100.
    const int32_t top = std::clamp(Inner.Top, Outer.Top, Outer.Bottom);
    const int32_t bottom = std::clamp(Inner.Bottom, top, Outer.Bottom);
    const int32_t left = std::clamp(Inner.Left, Outer.Left, Outer.Right);
    const int32_t right = std::clamp(Inner.Right, left, Outer.Right);
    Exclude(Canvas, {Outer.Left, Outer.Top, Outer.Right, top});
    Exclude(Canvas, {Outer.Left, bottom, Outer.Right, Outer.Bottom});
    Exclude(Canvas, {Outer.Left, top, left, bottom});
    Exclude(Canvas, {right, top, Outer.Right, bottom});
}

// Characters end where a UTF-16 unit is not the high half of a pair.
bool CharEndsAt(std::u16string_view S, size_t Count) {
    // For the units 0041 D83D DE00 the counts 0, 1 and 3 are character ends, while 2 would cut the
    // pair. A lone high half at the very end still counts as an end.
    return Count == 0 || Count >= S.size() || !(S[Count - 1] >= 0xD800 && S[Count - 1] < 0xDC00);
}

// Takes CR, LF and CR LF as one break each and gives at least one line, so Prepare may use
// Lines[0] unchecked. "a\r\nb\n" gives "a", "b" and an empty last line.
std::vector<std::u16string> SplitLines(const std::u16string& Text) {
    std::vector<std::u16string> lines;
    std::u16string line;
    for (size_t i = 0; i < Text.size(); ++i) {
        const char16_t c = Text[i];
        if (c == u'\r' || c == u'\n') {
            lines.push_back(line);
            line.clear();
            if (c == u'\r' && i + 1 < Text.size() && Text[i + 1] == u'\n') ++i;
        } else {
            line += c;
        }
    }
    lines.push_back(line);
    return lines;
}

int32_t TruncDiv(int32_t A, int32_t B) { return A / B; }  // toward zero, as the grid's formulas take it

// Division truncates toward zero, which already rounds a negative quotient up; a positive one
// needs B - 1 added first. 10 by 4 gives 13 / 4 = 3, and -10 by 4 gives -2. B must be positive.
int32_t CeilDiv(int32_t A, int32_t B) { return A <= 0 ? -((-A) / B) : (A + B - 1) / B; }

}  // namespace

// ---- thumbnail size -----------------------------------------------------------

void TThumbnailSize::Set(TThumbnailSz& Field, TThumbnailSz Value) {
    // The check comes before any change, so a refused value leaves the old size and sends no
    // notification.
    if (Value < 16) throw ERangeError("The thumbnail side must be 16 or more");
    if (Value == Field) return;
    Field = Value;
    if (OnChange) OnChange(nullptr);
}

void TThumbnailSize::SetMaxWidth(TThumbnailSz Value) { Set(FMaxWidth, Value); }
void TThumbnailSize::SetMaxHeight(TThumbnailSz Value) { Set(FMaxHeight, Value); }

// ---- colours ------------------------------------------------------------------

TTwThumbsListViewColors::TTwThumbsListViewColors()
    : FColors{6846584, 12246493, 6846584,  clHighlight, 6846584,         clHighlight, 14479086,
              6846584, 12246493, 6846584,  clHighlight, 6846584,         clHighlight, 14479086,
              clHighlight,       clHighlightText,       clBtnFace,       clBtnText,   8421504} {}

void TTwThumbsListViewColors::SetColor(int32_t Index, TColor Value) {
    if (Index < 0 || Index >= Count) throw ERangeError("No such colour");
    if (FColors[Index] == Value) return;
    FColors[Index] = Value;
    if (OnChange) OnChange(nullptr);
}

// Copies the colours but not the OnChange handler, and notifies once for the whole table instead
// of once per colour.
void TTwThumbsListViewColors::Assign(const TTwThumbsListViewColors& Source) {
    if (&Source == this) return;
    std::copy(std::begin(Source.FColors), std::end(Source.FColors), std::begin(FColors));
    if (OnChange) OnChange(nullptr);
}

// ---- caption layout -----------------------------------------------------------

void TTextPaintInfo::Reset() {
    // No item has the index -1, so the next Prepare for an item lays its caption out anew. This is
    // how changes that Prepare does not compare, such as the font or the width, take effect.
    ItemIndex = -1;
    Focused = false;
    Text.clear();
    Lines.clear();
    LineSizes.clear();
    MaxWidth = 0;
    TotalHeight = 0;
}

// Splits the caption into lines, cuts them to the cell's text width and sums their sizes. A
// focused caption opens to as many lines as it needs, any other wrapped one keeps at most two, and
// without Wrap the lines stay as the text breaks them.
void TTextPaintInfo::Prepare(int32_t Index, bool AFocused, bool Wrap) {
    std::u16string text = FOwner->CaptionOf(Index);
    // The owner is asked for the text on every call, so a changed caption is noticed by itself.
    // Wrap, the font and the width are not compared; whoever changes them must call Reset.
    if (Index == ItemIndex && AFocused == Focused && text == Text) return;
    ItemIndex = Index;
    Focused = AFocused;
    Text = std::move(text);
    Lines = SplitLines(Text);
    // ItemWidth adds the same two text spacings, so this equals the maximum thumbnail width.
    const int32_t width = FOwner->ItemWidth() - 2 * FOwner->FSpacingText;
    // How many units of Line fit the width, cut between characters; at least
    // one character, so that every cut makes progress. The search widens
    // from the start, so a cut costs what fits, not the length of the line.
    auto fits = [&](std::u16string_view Line, size_t Count) {
        return FOwner->MeasureText(std::u16string(Line.substr(0, Count))).cx <= width;
    };
    auto fitting = [&](std::u16string_view Line) -> size_t {
        size_t lo = 0, hi = 1;  // lo fits, hi does not
        // Doubles the trial length until it no longer fits. If 11 units of a 40-unit line fit, 1,
        // 2, 4 and 8 pass and 16 fails, leaving lo = 8 and hi = 16 for the halving below.
        while (hi < Line.size() && fits(Line, hi)) {
            lo = hi;
            hi *= 2;
        }
        // The doubling ran past the end, so the whole line is tried. An empty line leaves here
        // with 0, its full size; a line that is too wide makes its own length the hi that does not
        // fit.
        if (hi >= Line.size()) {
            if (fits(Line, Line.size())) return Line.size();
            hi = Line.size();
        }
        // Halves the gap, taking it that a longer piece is never narrower: from 8 and 16 it tries
        // 12, 10 and 11 and ends with lo = 11.
        while (hi - lo > 1) {
            const size_t mid = lo + (hi - lo) / 2;
            if (fits(Line, mid)) lo = mid;
            else hi = mid;
        }
        while (lo > 0 && !CharEndsAt(Line, lo)) --lo;
        // Not even one character fits. Taking it anyway, with both units of a surrogate pair,
        // keeps the cutting loop in Prepare from running forever.
        if (lo == 0) {
            lo = 1;
            if (!CharEndsAt(Line, lo)) lo = std::min<size_t>(2, Line.size());
        }
        return lo;
    };
    if (Wrap && Focused) {
        std::vector<std::u16string> cut;
        for (const std::u16string& line : Lines) {
            std::u16string_view rest = line;
            // Each round removes at least one character, so the loop ends; the rest that fits, or
            // an empty line, is added after it.
            for (;;) {
                const size_t n = fitting(rest);
                if (n >= rest.size()) break;
                cut.emplace_back(rest.substr(0, n));
                rest.remove_prefix(n);
            }
            cut.emplace_back(rest);
        }
        Lines = std::move(cut);
    } else if (Wrap) {
        // An unfocused caption has two lines, so everything from the third on is joined to the
        // second, where drawing ends it with an ellipsis. "a", "b", "c" become "a" and "b\r\nc".
        if (Lines.size() > 2) {
            std::u16string second = Lines[1];
            for (size_t i = 2; i < Lines.size(); ++i) second += u"\r\n" + Lines[i];
            Lines.resize(1);
            Lines.push_back(second);
        }
        // What the first line cannot hold moves to the front of the second. If four units fit,
        // "abcdef" and "gh" become "abcd" and "ef\r\ngh". The second line is not cut, so MaxWidth
        // can exceed the cell; ItemRects limits the caption's width.
        const size_t n = fitting(Lines[0]);
        if (n < Lines[0].size()) {
            std::u16string rest = Lines[0].substr(n);
            Lines[0].resize(n);
            if (Lines.size() > 1) Lines[1] = rest + u"\r\n" + Lines[1];
            else Lines.push_back(rest);
        }
    }
    LineSizes.clear();
    MaxWidth = 0;
    TotalHeight = 0;
    for (const std::u16string& line : Lines) {
        TSize size = FOwner->MeasureText(line);
        // An empty line takes a full line height, so a blank row in the caption keeps its place.
        if (line.empty()) size = {0, FOwner->GetLineHeight()};
        LineSizes.push_back(size);
        MaxWidth = std::max(MaxWidth, size.cx);
        TotalHeight += size.cy;
    }
}

// ---- the control --------------------------------------------------------------

TTwCustomThumbsListView::TTwCustomThumbsListView(TComponent* AOwner)
    : TScrollingWinControl(AOwner), FStyleLink(std::make_unique<TTwButtonStyleChangeLink>()) {
    SetAutoScroll(false);
    TabStop = true;
    SetColor(clWindow);
    BevelInner = bvLowered;
    BevelOuter = bvLowered;
    BevelKind = bkTile;
    SetBounds(0, 0, 200, 150);
    for (TListSlot& slot : FLists) {
        slot.Link = std::make_unique<TChangeLink>();
        slot.Link->OnChange = [this](TComponent*) { Invalidate(); };
    }
    FStyleLink->OnChange = [this](TComponent*) { Invalidate(); };
    FColors.OnChange = [this](TComponent*) { Invalidate(); };
    // A new thumbnail size changes both the width captions wrap to and the cell step, so the
    // cached layout goes before the ranges are computed.
    FThumbnailSize.OnChange = [this](TComponent*) {
        ResetLayout();
        UpdateScrollRanges();
    };
    // Remembers the font the layout belongs to, for AppearanceChanged to compare with.
    FMeasuredFont = GetFont();
}

TTwCustomThumbsListView::~TTwCustomThumbsListView() {
    // Comes first because SetList and SetTwStyle skip layout and repainting while the control is
    // being destroyed. They still unlink it, so that lists and a style that outlive the control do
    // not call back into it.
    Destroying();
    for (int32_t i = 0; i < 4; ++i) SetList(i, nullptr);
    SetTwStyle(nullptr);
}

// ---- items ----

int32_t TTwCustomThumbsListView::AddItem(void* Item) {
    FItems.push_back(Item);
    ItemsChanged();
    return GetItemsCount() - 1;
}

void TTwCustomThumbsListView::ItemsChanged() {
    // The indexes are corrected even inside BeginUpdate and EndUpdate, so neither stays beyond the
    // end of the list while the rest waits. ChangeIndex then tells the handler a null item, as the
    // item is gone.
    if (FFocusedIndex >= GetItemsCount()) SetFocusedIndex(-1);
    if (FSelectedIndex >= GetItemsCount()) SetSelectedIndex(-1);
    if (FUpdateCount > 0) return;
    FTextInfo.Reset();
    UpdateScrollRanges();
    Invalidate();
}

void TTwCustomThumbsListView::Clear() {
    // Selection and focus are dropped while the items still exist, so the handlers get valid
    // pointers. Then OnFreeItem sees each item, and the list is emptied last.
    SetSelectedIndex(-1);
    SetFocusedIndex(-1);
    if (OnFreeItem)
        for (int32_t i = 0; i < GetItemsCount(); ++i) OnFreeItem(this, i, FItems[static_cast<size_t>(i)]);
    FItems.clear();
    ItemsChanged();
    if (HandleAllocated()) {
        HorzScrollBar.SetPosition(0);
        VertScrollBar.SetPosition(0);
    }
}

void TTwCustomThumbsListView::BeginUpdate() { ++FUpdateCount; }

void TTwCustomThumbsListView::EndUpdate() {
    // An EndUpdate without its BeginUpdate is ignored. Of nested calls the outermost does the work
    // that ItemsChanged put off; without a window handle CreateWnd sets the ranges later.
    if (FUpdateCount == 0) return;
    if (--FUpdateCount == 0 && HandleAllocated()) {
        ItemsChanged();
        Invalidate();
    }
}

// ---- focus and selection ----

void TTwCustomThumbsListView::ChangeIndex(int32_t& Field, int32_t Value, const TOnItemEvent& Before,
                                          const TOnItemEvent& After) {
    // -1 stands for no item. A value out of range is ignored without an error; KeyDown relies on
    // this when Right is pressed on the last item.
    if (Value == Field || Value < -1 || Value >= GetItemsCount()) return;
    if (Field >= 0) {
        // An index left beyond the list (its items gone) has no item to tell.
        void* old = Field < GetItemsCount() ? FItems[static_cast<size_t>(Field)] : nullptr;
        if (Before) Before(this, Field, old);
        // Must run before Field changes: InvalidateItem compares with FFocusedIndex to find out
        // whether an open caption reaching below the cell needs repainting as well.
        InvalidateItem(Field);
    }
    Field = Value;
    if (Value >= 0) {
        // Runs after the assignment, so a newly focused item is measured with its caption open,
        // both here and in ScrollIntoView. A change to -1 calls no After handler.
        InvalidateItem(Value);
        ScrollIntoView(Value);
        if (After) After(this, Value, FItems[static_cast<size_t>(Value)]);
    }
}

void TTwCustomThumbsListView::SetFocusedIndex(int32_t Value) {
    ChangeIndex(FFocusedIndex, Value, OnBeforeDefocused, OnAfterFocused);
}

void TTwCustomThumbsListView::SetSelectedIndex(int32_t Value) {
    ChangeIndex(FSelectedIndex, Value, OnBeforeDeselected, OnAfterSelected);
}

void TTwCustomThumbsListView::ScrollIntoView(int32_t Index) {
    if (Index < 0 || Index >= GetItemsCount()) return;
    const TRect r = Grown(GetItemRect(Index, KThumbPartCell), FSpacingBorder, FSpacingBorder);
    const int32_t cw = GetClientWidth(), ch = GetClientHeight();
    if (r.Left < 0) HorzScrollBar.SetPosition(HorzScrollBar.GetPosition() + r.Left);
    else if (const int32_t right = std::min(r.Right, r.Left + cw); right > cw)
        HorzScrollBar.SetPosition(HorzScrollBar.GetPosition() + right - cw);
    // A cell taller than the client scrolls no further than its top edge. With a client height of
    // 200, a cell at 150..230 scrolls by 30, but one at 50..300 counts as ending at 250 and
    // scrolls by 50, which puts its top at 0.
    if (r.Top < 0) VertScrollBar.SetPosition(VertScrollBar.GetPosition() + r.Top);
    else if (const int32_t bottom = std::min(r.Bottom, r.Top + ch); bottom > ch)
        VertScrollBar.SetPosition(VertScrollBar.GetPosition() + bottom - ch);
}

// ---- geometry ----

TSize TTwCustomThumbsListView::MeasureText(const std::u16string& Text) {
    FTextCanvas.Font = GetFont();
    TSize size;
    if (GetTextExtentPoint32W(&FTextCanvas, Text.data(), static_cast<int32_t>(Text.size()), size)) return size;
    size = FTextCanvas.TextExtent(FromUTF16(Text));
    // A font nothing can measure: no width, and a line of the line height so
    // that the caption keeps its place.
    if (size.cy <= 0) size.cy = GetLineHeight();
    return {std::max(size.cx, 0), size.cy};
}

int32_t TTwCustomThumbsListView::GetLineHeight() {
    // A negative value means not measured yet; AppearanceChanged sets it when the font changes. If
    // the probe text cannot be measured, the font's height serves, so a Height of -13 gives 15.
    if (FLineHeight < 0) {
        FTextCanvas.Font = GetFont();
        TSize size;
        const std::u16string probe = u"Wgy";
        FLineHeight = GetTextExtentPoint32W(&FTextCanvas, probe.data(), 3, size) ? size.cy
                                                                                  : std::abs(GetFont().Height) + 2;
    }
    return FLineHeight;
}

int32_t TTwCustomThumbsListView::ItemWidth() const { return FThumbnailSize.GetMaxWidth() + 2 * FSpacingText; }

// Counts FTextLinesCount lines whatever the caption really needs, which keeps all rows equally
// high. An open caption can therefore be taller than its cell's share and reach into the row
// below.
int32_t TTwCustomThumbsListView::ItemHeight() {
    return FThumbnailSize.GetMaxHeight() + FSpacingIconText + 2 * FSpacingText + GetLineHeight() * FTextLinesCount;
}

int32_t TTwCustomThumbsListView::ColumnsCount() const {
    // N columns take N widths, N - 1 gaps and two borders, hence one gap is added before dividing.
    // With a client width of 330, items of 100, gaps of 5 and borders of 5 this is 325 / 105 = 3.
    // The minimum of 1 lets callers divide by the result.
    return std::max(1, TruncDiv(GetClientWidth() + FSpacingHorz - 2 * FSpacingBorder, ItemWidth() + FSpacingHorz));
}

bool TTwCustomThumbsListView::ControlFocused() const { return Focused(); }

// Without a handler, or for an index out of range, the caption is empty.
std::u16string TTwCustomThumbsListView::CaptionOf(int32_t Index) {
    std::u16string text;
    if (OnGetItemCaption && Index >= 0 && Index < GetItemsCount())
        OnGetItemCaption(this, Index, FItems[static_cast<size_t>(Index)], text);
    return text;
}

TCustomImageList* TTwCustomThumbsListView::CheckImageList() {
    if (FCheckImageKind == ckCustom) return GetCheckImages();
    // The built-in pictures are made on first use and again after the kind has changed. The
    // control owns this list and replaces it then, so callers should not keep the pointer.
    if (!FBuiltInChecks || FBuiltInKind != FCheckImageKind) {
        FBuiltInChecks = std::make_unique<TImageList>(nullptr);
        MakeCheckImages(FBuiltInChecks.get(), FCheckImageKind == ckXP ? cblXP : cblFlat);
        FBuiltInKind = FCheckImageKind;
    }
    return FBuiltInChecks.get();
}

// Works in client coordinates, with the scroll positions already subtracted. It leaves FTextInfo
// prepared for this item, so laying out another item replaces the cached caption.
TTwCustomThumbsListView::TItemRects TTwCustomThumbsListView::ItemRects(int32_t Index) {
    TItemRects r;
    const int32_t w = FThumbnailSize.GetMaxWidth(), h = FThumbnailSize.GetMaxHeight();
    const int32_t st = FSpacingText, lh = GetLineHeight();
    const int32_t iw = ItemWidth(), ih = ItemHeight(), cols = ColumnsCount();
    // Index 7 in three columns is column 1 of row 2; with items 100 wide and gaps and borders of
    // 5, its unscrolled left edge is 105 + 5 = 110.
    const int32_t left = (iw + FSpacingHorz) * (Index % cols) + FSpacingBorder - HorzScrollBar.GetPosition();
    const int32_t top = (Index / cols) * (ih + FSpacingVert) + FSpacingBorder - VertScrollBar.GetPosition();
    const bool onBk = HasThumbnailOption(tlvoTextOnItemBackground);

    TRect& box = r.Part[KThumbPartImage];
    // The item is wider than the thumbnail by just two text spacings, so the box spans the full
    // cell width. With the text on the item background it is also as high as the cell.
    box.Left = left + (iw - w) / 2 - st;
    box.Right = box.Left + w + 2 * st;
    box.Top = top;
    box.Bottom = top + (onBk ? h + FSpacingIconText + 2 * st + FTextLinesCount * lh : h);

    TRect& check = r.Part[KThumbPartCheckBox];
    // Without a list the rectangle stays empty, so it neither narrows the caption nor can be hit.
    // It is computed even when check boxes are off; users of it test the option.
    if (TCustomImageList* list = CheckImageList()) {
        const int32_t cw = list->GetWidth(), ch = list->GetHeight();
        check.Left = HasThumbnailOption(tlvoCheckboxAtRight) ? box.Right - cw - st : box.Left + st;
        check.Top = HasThumbnailOption(tlvoCheckboxAtTop) ? box.Top + st : box.Bottom - ch - st;
        check.Right = check.Left + cw;
        check.Bottom = check.Top + ch;
    }

    TRect& caption = r.Part[KThumbPartCaption];
    caption.Top = top + h + st + FSpacingIconText;
    // Must precede the use of TotalHeight and MaxWidth. The caption opens when the item has the
    // focus and the control has it too.
    FTextInfo.Prepare(Index, Index == FFocusedIndex && ControlFocused(), !onBk);
    caption.Bottom = caption.Top + FTextInfo.TotalHeight + st;
    if (onBk) {
        caption.Left = left + (iw - w) / 2;
        caption.Right = caption.Left + w;
        // A check box at the bottom shares the row with the caption, so the caption gives up that
        // side.
        if (HasThumbnailOption(tlvoCheckboxes) && !HasThumbnailOption(tlvoCheckboxAtTop) && check.Right > check.Left) {
            if (HasThumbnailOption(tlvoCheckboxAtRight)) caption.Right = check.Left;
            else caption.Left = check.Right + st;
        }
    } else if (FTextInfo.MaxWidth + 2 * st < iw) {
        // A short caption shrinks to its text and is centred: a text width of 50 with spacings of
        // 4 takes 58 of a 100 wide cell, from 21 to 79.
        const int32_t width = FTextInfo.MaxWidth + 2 * st;
        caption.Left = left + (iw - width) / 2;
        caption.Right = caption.Left + width;
    } else {
        caption.Left = left;
        caption.Right = left + iw;
    }
    // Follows the real caption height, so an open caption makes the cell higher than the row step.
    r.Part[KThumbPartCell] = Union(box, caption);
    return r;
}

TRect TTwCustomThumbsListView::GetItemRect(int32_t Index, int32_t Part) {
    if (Index < 0 || Index >= GetItemsCount() || Part < KThumbPartImage || Part > KThumbPartCell) return {};
    return ItemRects(Index).Part[Part];
}

TThumbsHitInfo TTwCustomThumbsListView::GetHitInfo(int32_t X, int32_t Y) {
    TThumbsHitInfo info;
    const int32_t cols = ColumnsCount();
    const int32_t row = TruncDiv(Y + VertScrollBar.GetPosition() - FSpacingBorder, ItemHeight() + FSpacingVert);
    if (row * cols < 0) return info;
    // Computed in 64 bits, since a point far below the items could overflow the product.
    const int64_t index = int64_t{row} * cols +
                          std::max(0, TruncDiv(X + HorzScrollBar.GetPosition() - FSpacingBorder,
                                               ItemWidth() + FSpacingHorz));
    if (index >= GetItemsCount()) return info;
    const TItemRects r = ItemRects(static_cast<int32_t>(index));
    // The index is an estimate that this test confirms. A point right of the third of three
    // columns in row 0 gives index 3, which is the first cell of row 1 and does not contain the
    // point. Points in the gaps and the border drop out here too.
    if (!Inside(r.Part[KThumbPartCell], X, Y)) return info;
    info.Index = static_cast<int32_t>(index);
    // The check box lies within the image box, so it has to be tested first.
    if (HasThumbnailOption(tlvoCheckboxes) && Inside(r.Part[KThumbPartCheckBox], X, Y))
        info.Part = KThumbPartCheckBox;
    else if (Inside(r.Part[KThumbPartImage], X, Y)) info.Part = KThumbPartImage;
    else if (Inside(r.Part[KThumbPartCaption], X, Y)) info.Part = KThumbPartCaption;
    else info.Part = KThumbPartCell;
    return info;
}

int32_t TTwCustomThumbsListView::FirstVisibleIndex() {
    const int32_t step = ItemHeight() + FSpacingVert;
    // May begin with a row that is just out of view. At position 400 with a height of 120, a gap
    // of 5 and a border of 5 this is 275 / 125 = row 2, which ends at 375; PaintItems leaves such
    // cells out.
    return std::max(0, TruncDiv(VertScrollBar.GetPosition() - FSpacingBorder - ItemHeight(), step) * ColumnsCount());
}

int32_t TTwCustomThumbsListView::LastVisibleIndex() {
    const int32_t step = ItemHeight() + FSpacingVert;
    // The rows that begin above the client's bottom edge: the last cell of
    // the last of them.
    const int64_t rows = CeilDiv(GetClientHeight() + VertScrollBar.GetPosition() - FSpacingBorder, step);
    // An empty list gives -1, so a loop up to this index does not run.
    return static_cast<int32_t>(std::min<int64_t>(rows * ColumnsCount() - 1, GetItemsCount() - 1));
}

void TTwCustomThumbsListView::UpdateScrollRanges() {
    if (!HandleAllocated()) return;
    const int32_t cols = ColumnsCount();
    const int64_t rows = (int64_t{GetItemsCount()} + cols - 1) / cols;
    // The last row has no gap below it. Seven items in three columns make three rows, and with a
    // step of 125, borders of 5 and a gap of 5 the range is 375 + 10 - 5 = 380. With no rows the
    // sum can turn negative, hence the clamp.
    const int64_t vert = rows * (ItemHeight() + FSpacingVert) + 2 * FSpacingBorder - FSpacingVert;
    VertScrollBar.SetRange(static_cast<int32_t>(std::clamp<int64_t>(vert, 0, INT32_MAX)));
    // One column is enough here, because ColumnsCount fits any further columns into the client
    // width.
    HorzScrollBar.SetRange(ItemWidth() + 2 * FSpacingHorz);
    Invalidate();
}

void TTwCustomThumbsListView::InvalidateRect(const TRect& R) {
    // Marks the area for the next paint without painting at once.
    if (HandleAllocated()) ::RedrawWindow(GetHandle(), &R, nullptr, RDW_INVALIDATE);
}

void TTwCustomThumbsListView::InvalidateCell(int32_t Index) {
    InvalidateRect(Grown(GetItemRect(Index, KThumbPartCell), FSpacingHorz, FSpacingVert));
}

void TTwCustomThumbsListView::InvalidateItem(int32_t Index) {
    if (Index < 0 || Index >= GetItemsCount() || !HandleAllocated()) return;
    const TRect cell = Grown(GetItemRect(Index, KThumbPartCell), FSpacingHorz, FSpacingVert);
    InvalidateRect(cell);
    const int32_t cols = ColumnsCount();
    if (Index == FFocusedIndex) {
        // The focused caption may reach below its cell.
        if (Index + cols < GetItemsCount()) InvalidateCell(Index + cols);
        else InvalidateRect({cell.Left, cell.Top, cell.Right, std::max(cell.Bottom, GetClientHeight())});
    }
    // If the item above has the focus, its open caption may overlap this cell and must be painted
    // with it. The test for 0 matters: for index 2 in three columns the difference is -1, which
    // would equal an empty focus.
    if (Index - cols >= 0 && Index - cols == FFocusedIndex) InvalidateCell(Index - cols);
}

// ---- properties ----

void TTwCustomThumbsListView::ResetLayout() {
    FTextInfo.Reset();
    Invalidate();
}

void TTwCustomThumbsListView::SetList(int32_t Index, TCustomImageList* Value) {
    TListSlot& slot = FLists[Index];
    if (slot.List == Value) return;
    if (slot.List) {
        // The old list is unlinked before the new one is stored, so changes in a list no longer
        // shown cause no repaint.
        slot.List->UnRegisterChanges(slot.Link.get());
        slot.List->RemoveFreeNotification(this);
    }
    slot.List = Value;
    if (Value) {
        Value->RegisterChanges(slot.Link.get());
        Value->FreeNotification(this);
    }
    if (!IsDestroying()) {
        if (Index == 3) ResetLayout();
        Invalidate();
    }
}

void TTwCustomThumbsListView::SetTwStyle(TTwButtonStyle* Value) {
    if (LinkStyle(this, FTwStyle, FStyleLink.get(), Value) && !IsDestroying()) Invalidate();
}

void TTwCustomThumbsListView::Notification(TComponent* AComponent, TOperation Operation) {
    TScrollingWinControl::Notification(AComponent, Operation);
    if (Operation != opRemove) return;
    if (AComponent == FTwStyle) {
        FTwStyle = nullptr;
        Invalidate();
    }
    // The list is going away, so its slot is simply emptied. The loop runs on after a match
    // because one list may fill several slots.
    for (TListSlot& slot : FLists)
        if (AComponent == slot.List) {
            slot.List = nullptr;
            Invalidate();
        }
}

// Faces 0 to 3 are for items with a thumbnail: normal, selected, focused, and selected while the
// control lacks the focus. Faces 4 to 7 are the same states without one; PaintItem picks among
// them.
void TTwCustomThumbsListView::SetFace(int32_t Index, TButtonFace Value) {
    if (FFaces[Index] == Value) return;
    FFaces[Index] = Value;
    Invalidate();
}

void TTwCustomThumbsListView::SetCheckImageKind(TCheckImageKind Value) {
    if (Value == FCheckImageKind) return;
    // The pictures are not rebuilt here; CheckImageList sees the different kind on its next call.
    FCheckImageKind = Value;
    Invalidate();
}

void TTwCustomThumbsListView::SetOptions(TTwThumbsListViewOptions Value) {
    if (Value == FOptions) return;
    FOptions = Value;
    FTextInfo.Reset();  // the wrapping and the caption's place follow the options
    Invalidate();
}

void TTwCustomThumbsListView::SetBorderStyle(TFormBorderStyle Value) {
    if (Value == FBorderStyle) return;
    FBorderStyle = Value;
    BevelKind = Value == bsNone ? bkNone : bkTile;
    if (HandleAllocated()) {
        // Moves and resizes nothing; the frame-changed flag makes Windows compute the border area
        // anew.
        SetWindowPos(GetHandle(), nullptr, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
        Invalidate();
    }
}

void TTwCustomThumbsListView::SetTextLinesCount(TTextLinesCount Value) {
    if (Value < 1 || Value > 16) throw ERangeError("The caption lines must be 1 to 16");
    if (Value == FTextLinesCount) return;
    // Changes the row height but not how captions wrap, so FTextInfo stays valid.
    FTextLinesCount = Value;
    UpdateScrollRanges();
    Invalidate();
}

void TTwCustomThumbsListView::SetSpacing(TSpacingSize& Field, TSpacingSize Value) {
    if (Value < 0 || Value > 127) throw ERangeError("A spacing must be 0 to 127");
    if (Value == Field) return;
    Field = Value;
    FTextInfo.Reset();
    UpdateScrollRanges();
    Invalidate();
}

// ---- reactions ----

void TTwCustomThumbsListView::CreateWnd() {
    TScrollingWinControl::CreateWnd();
    // Needs the window handle, so it follows the inherited call; ranges skipped before the window
    // existed are set here.
    UpdateScrollRanges();
}

void TTwCustomThumbsListView::Resize() {
    TScrollingWinControl::Resize();
    // A new width can change the number of columns and so move the focused item to another row,
    // which is why it is scrolled into view afterwards.
    UpdateScrollRanges();
    ScrollIntoView(FFocusedIndex);
    Invalidate();
}

void TTwCustomThumbsListView::AppearanceChanged() {
    if (!(GetFont() == FMeasuredFont)) {
        FMeasuredFont = GetFont();
        FTextInfo.Reset();
        // Must be cleared before UpdateScrollRanges, which measures the row height with the new
        // font.
        FLineHeight = -1;
        UpdateScrollRanges();
    }
    TScrollingWinControl::AppearanceChanged();
}

void TTwCustomThumbsListView::Dispatch(TMessage& Message) {
    switch (Message.Msg) {
        case WM_GETDLGCODE:
            // Asks for the arrow keys, which a dialog would otherwise use to move between
            // controls.
            Message.Result = DLGC_WANTARROWS | DLGC_WANTCHARS;
            return;
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
            TScrollingWinControl::Dispatch(Message);
            InvalidateItem(FFocusedIndex);  // its caption opens or closes
            return;
        default: TScrollingWinControl::Dispatch(Message);
    }
}

void TTwCustomThumbsListView::MouseDown(TMouseButton Button, uint32_t Shift, int32_t X, int32_t Y) {
    if (CanFocus() && !Focused()) SetFocus();
    const TThumbsHitInfo hit = GetHitInfo(X, Y);
    // Relies on the order of the part constants. Other parts clear the selection but leave the
    // focus where it is.
    if (hit.Part <= KThumbPartCheckBox) {
        SetSelectedIndex(hit.Index);
        SetFocusedIndex(hit.Index);
        // A double click arrives as a second press: it toggles again.
        if (Button == mbLeft && hit.Part == KThumbPartCheckBox) {
            // The control stores no check state; the repaint that follows asks OnGetItemCheckState
            // again.
            if (OnItemChecked) OnItemChecked(this, hit.Index, FItems[static_cast<size_t>(hit.Index)]);
            InvalidateItem(hit.Index);
        }
    } else {
        SetSelectedIndex(-1);
    }
    TScrollingWinControl::MouseDown(Button, Shift, X, Y);
}

bool TTwCustomThumbsListView::DoMouseWheel(uint32_t Shift, int32_t WheelDelta, TPoint MousePos) {
    const int32_t before = VertScrollBar.GetPosition();
    // One notch up, a delta of 120, scrolls back 32 pixels, and a finer wheel's 30 gives 8. If the
    // position does not move, as at either end, the inherited handler gets the message.
    VertScrollBar.SetPosition(before - WheelDelta * KWheelStep / WHEEL_DELTA);
    if (VertScrollBar.GetPosition() != before) return true;
    return TScrollingWinControl::DoMouseWheel(Shift, WheelDelta, MousePos);
}

void TTwCustomThumbsListView::KeyDown(uint16_t& Key, uint32_t Shift) {
    TScrollingWinControl::KeyDown(Key, Shift);
    const int32_t f = FFocusedIndex, c = ColumnsCount(), n = GetItemsCount();
    const int32_t page = GetClientHeight() / (ItemHeight() + FSpacingVert);
    int32_t to = f;
    switch (Key) {
        case VK_SPACE:
            if (f >= 0 && f < n) {
                if (OnItemChecked) OnItemChecked(this, f, FItems[static_cast<size_t>(f)]);
                InvalidateItem(f);
            }
            return;
        case VK_PRIOR:
            to = f - std::max(1, c * page);
            // Paging past the top lands in the first row in the same column: from item 7 in three
            // columns with a page of three rows, -2 becomes 1.
            if (to < 0) to = f % c;
            break;
        case VK_NEXT:
            to = f + c * std::max(1, page);
            if (to >= n) {
                to = n - 1;
                // Keeps the column when the last row reaches that far. With nine items in three
                // columns, from item 4 the last item 8 is in column 2, so the target steps back to
                // 7. If the last row is shorter, its last item is taken.
                if (f >= 0 && f % c < to % c) to -= to % c - f % c;
            }
            break;
        case VK_END: to = n - 1; break;
        case VK_HOME: to = 0; break;
        case VK_LEFT:
            if (f > 0) to = f - 1;
            break;
        case VK_UP:
            if (f >= c) to = f - c;
            break;
        case VK_RIGHT: to = f + 1; break;
        case VK_DOWN:
            // With no item directly below, but a shorter last row, Down goes to the last item: of
            // eight items in three columns, from 5 to 7. In the last row itself nothing moves.
            if (f < 0) to = 0;
            else if (f + c < n) to = f + c;
            else if (f / c < (n - 1) / c) to = n - 1;
            break;
        default: return;
    }
    SetFocusedIndex(to);
    // The selection follows only when the focus really moved, so a key pressed at the edge of the
    // list leaves it alone.
    if (FFocusedIndex != f) SetSelectedIndex(FFocusedIndex);
}

// ---- painting -----------------------------------------------------------------

void TTwCustomThumbsListView::Paint() { PaintItems(GetCanvas()); }

void TTwCustomThumbsListView::PaintItems(TCanvas* Canvas) {
    if (FUpdateCount > 0 || !Canvas) return;
    // PaintItem keeps taking finished areas out of the clip region; restoring at the end gives the
    // caller its own region back.
    const int32_t saved = Canvas->SaveDC();
    const int32_t n = GetItemsCount();
    if (n > 0) {
        int32_t first = FirstVisibleIndex();
        const int32_t last = LastVisibleIndex();
        if (FFocusedIndex >= 0 && FFocusedIndex < first &&
            GetItemRect(FFocusedIndex, KThumbPartCell).Bottom >= 0)
            first = FFocusedIndex;  // its open caption may reach into view
        // Ascending order matters: the focused item comes before the rows below it, and its open
        // caption is then excluded, so the cells underneath cannot paint over it.
        for (int32_t i = first; i <= last; ++i) {
            const TItemRects r = ItemRects(i);
            if (Meets(r.Part[KThumbPartCell], Canvas->GetClipRect())) PaintItem(Canvas, i, r);
        }
    }
    Canvas->Brush.Style = bsSolid;
    Canvas->Brush.Color = GetColor();
    // Fills what no item has claimed. Filling first would make the items flicker.
    Canvas->FillRect(Canvas->GetClipRect());
    Canvas->RestoreDC(saved);
}

// Composes the image box in FBackBitmap, in coordinates relative to the box, and copies it in one
// step; the caption is then drawn directly on the canvas. All items share the one bitmap.
void TTwCustomThumbsListView::PaintItem(TCanvas* Canvas, int32_t Index, const TItemRects& Rects) {
    void* item = FItems[static_cast<size_t>(Index)];
    const bool f = Index == FFocusedIndex, s = Index == FSelectedIndex, c = ControlFocused();
    const TRect& box = Rects.Part[KThumbPartImage];
    const int32_t bw = box.Width(), bh = box.Height();
    const int32_t h = FThumbnailSize.GetMaxHeight(), st = FSpacingText;

    TBitmap* thumb = nullptr;
    if (OnGetItemThumbnail) OnGetItemThumbnail(this, Index, item, thumb);
    // An empty bitmap counts as none, so the large icon is drawn instead.
    if (thumb && thumb->Empty()) thumb = nullptr;
    const bool t = thumb != nullptr;

    // The state's colours: 0..6 with a thumbnail, 7..13 without.
    const int32_t base = t ? 0 : 7;
    TColor bk, frame;
    int32_t face;
    // The focus outranks the selection. While the control lacks the focus, a focused item that is
    // not selected looks like any other.
    if (c && f) {
        bk = FColors.GetColor(base + 5), frame = FColors.GetColor(base + 4), face = 2;
    } else if (c && s) {
        bk = FColors.GetColor(base + 3), frame = FColors.GetColor(base + 2), face = 1;
    } else if (s) {
        bk = FColors.GetColor(base + 6), frame = FColors.GetColor(base + 6), face = 3;
    } else {
        bk = FColors.GetColor(base + 1), frame = FColors.GetColor(base + 0), face = 0;
    }
    if (!t) face += 4;
    const bool plain = HasThumbnailOption(tlvoBkForThumbnailsOnly) && !t;
    if (plain) {
        bk = frame = GetColor();
        face = 0;
    }

    FBackBitmap.SetSize(std::max(bw, 0), std::max(bh, 0));
    TCanvas* b = FBackBitmap.GetCanvas();
    b->Brush.Style = bsSolid;
    b->Brush.Color = bk;
    b->FillRect({0, 0, bw, bh});
    if (FTwStyle) FTwStyle->DrawButton(b, nullptr, {0, 0, bw, bh}, FFaces[face], "", 0, blGlyphLeft, -1, 0, 0);

    auto drawIcon = [&](TCustomImageList* List, int32_t X, int32_t Y, int32_t Image, int32_t Overlay, bool Ghost) {
        uint32_t style = ILD_TRANSPARENT;
        if (Ghost && (f || s)) style |= ILD_BLEND50;
        // Overlay masks count from 1, so the overlays 0 to 3 become 1 to 4; other values add none.
        if (Overlay >= 0 && Overlay < 4) style |= INDEXTOOVERLAYMASK(static_cast<uint32_t>(Overlay) + 1);
        List->DrawEx(b, X, Y, Image, style, bk, true);
    };
    auto askImage = [&](const TOnGetLVItemImage& Event, int32_t& Image, int32_t& Overlay) {
        // Cleared before the event, so a missing handler, or one that sets nothing, draws no
        // picture.
        Image = Overlay = -1;
        if (Event) Event(this, Index, item, Image, Overlay);
    };

    if (t) {
        const int32_t x = (bw - thumb->GetWidth()) / 2, y = (h - thumb->GetHeight()) / 2 + st;
        b->Draw(x, y, thumb);
        if (HasThumbnailOption(tlvoFramedThumbImage)) {
            b->Brush.Color = FColors.GetThumbImageFrame();
            b->FrameRect({x - 1, y - 1, x + thumb->GetWidth() + 1, y + thumb->GetHeight() + 1});
        }
    } else if (TCustomImageList* large = GetLargeImages()) {
        int32_t image, overlay;
        askImage(OnGetItemLargeImage, image, overlay);
        if (image >= 0)
            drawIcon(large, (bw - large->GetWidth()) / 2, (h - large->GetHeight()) / 2 + st, image, overlay,
                     HasThumbnailOption(tlvoGhostedLargeIcons));
    }
    if (TCustomImageList* small = GetSmallImages(); small && (t || HasThumbnailOption(tlvoShowSmallIconWithLarge))) {
        int32_t image, overlay;
        askImage(OnGetItemSmallImage, image, overlay);
        if (image >= 0)
            drawIcon(small, bw - small->GetWidth() - 3, 2, image, overlay, HasThumbnailOption(tlvoGhostedSmallIcons));
    }
    if (TCustomImageList* state = GetStateImages()) {
        int32_t image, overlay;
        askImage(OnGetItemStateImage, image, overlay);
        if (image >= 0)
            drawIcon(state, 2, HasThumbnailOption(tlvoCheckboxAtTop) ? bh - state->GetHeight() - 2 : 2, image,
                     overlay, false);
    }
    if (HasThumbnailOption(tlvoCheckboxes)) {
        if (TCustomImageList* checks = CheckImageList()) {
            TCheckType type = ctCheckBox;
            TCheckState state = csUncheckedNormal;
            if (OnGetItemCheckType) OnGetItemCheckType(this, Index, item, type);
            if (OnGetItemCheckState) OnGetItemCheckState(this, Index, item, state);
            if (type != ctNone) {
                // Relies on the check states being ordered unchecked, checked, mixed.
                const int32_t mark = state >= csMixedNormal ? 2 : state >= csCheckedNormal ? 1 : 0;
                const bool pressed = state == csUncheckedPressed || state == csCheckedPressed ||
                                     state == csMixedPressed;
                // Each mark has its own run of pictures, with the normal one at offset 0, pressed
                // at 2 and disabled at 3. Disabled wins over pressed.
                const int32_t picture =
                    mark * KCheckImagesPerMark + (!GetEnabled() ? 3 : pressed ? 2 : 0);
                const TRect& at = Rects.Part[KThumbPartCheckBox];
                checks->DrawEx(b, at.Left - box.Left, at.Top - box.Top, picture, ILD_TRANSPARENT, bk, true);
            }
        }
    }
    if (!HasThumbnailOption(tlvoBkForThumbnailsOnly) && !FTwStyle) {
        b->Brush.Color = frame;
        b->FrameRect({0, 0, bw, bh});
    }
    if (HasThumbnailOption(tlvoShowIconFocus) && f && c) b->DrawFocusRect({0, 0, bw, bh});

    Canvas->Draw(box.Left, box.Top, &FBackBitmap);
    const TRect& caption = Rects.Part[KThumbPartCaption];
    const bool onBk = HasThumbnailOption(tlvoTextOnItemBackground);
    // With the text on the item background the caption lies inside the box just copied, so its
    // area must stay open for drawing while the rest of the box is closed.
    if (onBk) ExcludeAllBut(Canvas, box, caption);
    else Exclude(Canvas, box);

    // The caption.
    if (!(caption.Width() > 2 * st && caption.Height() > 2 * st)) {
        Exclude(Canvas, caption);
        return;
    }
    TColor textBk = GetColor(), text = GetFont().Color;
    // The text is highlighted when the item is both focused and selected; the control's own focus
    // chooses between the active and inactive colours.
    if (f && s) {
        textBk = c ? FColors.GetTextFocusedBk() : FColors.GetTextInactiveBk();
        text = c ? FColors.GetTextFocused() : FColors.GetTextInactive();
    }
    Canvas->Font = GetFont();
    Canvas->Font.Color = text;
    Canvas->Brush.Color = textBk;
    Canvas->Brush.Style = onBk ? bsClear : bsSolid;
    // The events above may have laid out another item, so the caption is prepared again with the
    // same arguments as in ItemRects. If nothing came between, this finds the cached layout.
    FTextInfo.Prepare(Index, f && c, !onBk);
    bool defaultDraw = true;
    // The handler gets the canvas with font and colours set and the lines ready, and can clear
    // defaultDraw to draw the text itself.
    if (OnBeforePaintItemText) OnBeforePaintItemText(this, Canvas, caption, Index, item, FTextInfo, defaultDraw);
    if (defaultDraw) {
        if (!onBk) Canvas->FillRect(caption);
        // The lines are already cut, so each is drawn as a single line. The ellipsis shows where a
        // joined second line goes on, and an ampersand is drawn as it is.
        const uint32_t flags =
            DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX | (HasThumbnailOption(tlvoTextHCenter) ? DT_CENTER : DT_LEFT);
        int32_t y = caption.Top;
        for (size_t i = 0; i < FTextInfo.Lines.size(); ++i) {
            const std::u16string& line = FTextInfo.Lines[i];
            const int32_t lh = FTextInfo.LineSizes[i].cy;
            TRect r{caption.Left + st, y, caption.Right - st, y + lh};
            DrawTextW(Canvas, line.data(), static_cast<int32_t>(line.size()), r, flags);
            y += lh;
        }
    }
    if (HasThumbnailOption(tlvoDrawFocusRect) && f && c) Canvas->DrawFocusRect(caption);
    // Closes the caption area to the cells painted later and to the final background fill.
    Exclude(Canvas, caption);
}
