/*
 * Shows a tree of named values as a two-column grid and lets the user fold, select, toggle and
 * edit them. The tree is flattened on demand into FRows, a cached list of the rows not hidden or
 * folded away; painting, hit testing, scrolling and selection all work on indexes into it. Changes
 * to the tree come back through StructureChanged, which drops the cache and repairs selection,
 * edit and scroll position, while a changed value asks just for a repaint. A single text edit is
 * shared by the rows: BeginEdit places it over the selected value, and ApplyEdit closes it and
 * sends its text through Write, which validates, stores and notifies. A raw item pointer held by
 * the grid must be dropped when the item dies, which ItemGoing does.
 */
#include "ui/PropertyGrid.h"

#include <QLineEdit>
#include <QWidget>

#include <algorithm>
#include <charconv>

#include "platform/CodePages.h"
#include "ui/Forms.h"
#include "ui/StdCtrls.h"
#include "ui/WindowApi.h"

namespace {

// Each level below the root moves names one glyph slot to the right.
constexpr int32_t KIndent = 16;
// Centred in a slot of 16 this leaves (16 - 9) / 2 = 3 pixels to the left; being odd, it gives the
// plus sign a true middle pixel.
constexpr int32_t KGlyphSize = 9;
// The seven-pixel mark plus 3 pixels on either side; the offset of 3 in DrawFlatCheckBox depends
// on it.
constexpr int32_t KCheckSize = 13;
// Pixels to either side of the divider that still grab it, so the handle is 5 pixels wide.
constexpr int32_t KDividerGrip = 2;
constexpr int32_t KTextMargin = 2;
// The in-place edit lost the focus to another control: write what it holds
// (WParam: the edit round it was opened in).
constexpr uint32_t KApplyEditMessage = CM_BASE + 0x1A0;

// Decimal whole numbers of the type's range, the whole text and nothing else.
template <class T>
bool ParseNumber(const std::string& Text, T& Value) {
    // Value is written only on success, so a caller's variable survives a text that is refused.
    const std::string text = Trim(Text);
    if (text.empty()) return false;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    // std::from_chars takes no leading plus, so one is skipped here. "+5" gives 5; "+-5" is
    // refused, since the rest alone would pass as -5; a lone "+" leaves first == last and fails
    // below.
    if (*first == '+' && ++first < last && *first == '-') return false;
    T value{};
    const auto [end, error] = std::from_chars(first, last, value, 10);
    // "12a" stops before last, and 4294967296 is out of range for uint32_t; both are refused
    // rather than cut short.
    if (first == last || error != std::errc() || end != last) return false;
    Value = value;
    return true;
}

// Right and bottom edges lie outside, so an empty rectangle contains no point. The geometry
// methods rely on this: they answer {} for a part an item does not have.
bool Inside(const TRect& R, int32_t X, int32_t Y) { return X >= R.Left && X < R.Right && Y >= R.Top && Y < R.Bottom; }

// The flat check box: a one-pixel frame in the shadow colour, the face in
// the window colour (button face when it cannot be changed) and the classic
// seven-pixel check mark.
void DrawFlatCheckBox(TCanvas& Canvas, const TRect& Box, bool Checked, bool Enabled) {
    Canvas.Brush.Style = bsSolid;
    Canvas.Brush.Color = clBtnShadow;
    // The frame is what remains of this fill after the face is laid over it one pixel further in.
    Canvas.FillRect(Box);
    Canvas.Brush.Color = Enabled ? clWindow : clBtnFace;
    Canvas.FillRect({Box.Left + 1, Box.Top + 1, Box.Right - 1, Box.Bottom - 1});
    if (!Checked) return;
    static const char* const KMark[7] = {"......#", ".....##", "#...###", "##.###.", "#####..", ".###...", "..#...."};
    const TColor mark = Enabled ? clWindowText : clBtnShadow;
    for (int32_t y = 0; y < 7; ++y)
        for (int32_t x = 0; x < 7; ++x)
            if (KMark[y][x] == '#') Canvas.SetPixel(Box.Left + 3 + x, Box.Top + 3 + y, mark);
}

// A boxed plus or minus, as tree buttons are drawn.
void DrawGlyph(TCanvas& Canvas, const TRect& Box, bool Expanded) {
    Canvas.Brush.Style = bsSolid;
    Canvas.Brush.Color = clWindow;
    Canvas.FillRect(Box);
    Canvas.Brush.Color = clBtnShadow;
    Canvas.FrameRect(Box);
    const int32_t cx = Box.Left + Box.Width() / 2, cy = Box.Top + Box.Height() / 2;
    Canvas.Brush.Color = clWindowText;
    // For a box of 9 the centre is at offset 4 and the bar covers offsets 2 to 6, so both strokes
    // are five pixels long and cross in the middle.
    Canvas.FillRect({Box.Left + 2, cy, Box.Right - 2, cy + 1});
    if (!Expanded) Canvas.FillRect({cx, Box.Top + 2, cx + 1, Box.Bottom - 2});
}

}  // namespace

// ---- items ----------------------------------------------------------------------------

TJvCustomInspectorItem::TJvCustomInspectorItem(TJvInspector* AInspector) : FInspector(AInspector), FExpanded(true) {}

// The parent's list takes ownership of the new item, so it must come from new and not be deleted
// by a second owner. Without a parent the item belongs to no grid and its creator keeps it.
// StructureChanged runs here before the derived part is constructed, so a virtual call on the new
// item would still reach the base class.
TJvCustomInspectorItem::TJvCustomInspectorItem(TJvCustomInspectorItem* AParent, const std::string& AName)
    : FInspector(AParent ? AParent->FInspector : nullptr), FParent(AParent), FName(AName) {
    if (!FParent) return;
    FParent->FItems.emplace_back(this);
    if (FInspector) FInspector->StructureChanged();
}

TJvCustomInspectorItem::~TJvCustomInspectorItem() {
    // Children first, out of the list, so that none of them finds a list half gone.
    auto children = std::move(FItems);
    // Each child's destructor searches this list for itself; finding it empty, it neither releases
    // nor erases anything while children is being destroyed.
    FItems.clear();
    children.clear();
    // Only the item's address may be used from here on, as its derived part is already destroyed.
    if (FInspector) FInspector->ItemGoing(this);
    // Still listed by the parent (deleted directly, or its constructor failed).
    if (FParent) {
        auto& list = FParent->FItems;
        for (auto it = list.begin(); it != list.end(); ++it)
            if (it->get() == this) {
                // The list's pointer must let go first, or erasing the entry would delete this
                // item a second time. After Delete or Clear the item is no longer listed and the
                // loop finds nothing.
                it->release();
                list.erase(it);
                if (FInspector) FInspector->StructureChanged();
                break;
            }
    }
}

// Position among the siblings, hidden ones included, so it is not a row number. -1 for an item
// without a parent or one already taken off the list.
int32_t TJvCustomInspectorItem::GetIndex() const {
    if (!FParent) return -1;
    for (size_t i = 0; i < FParent->FItems.size(); ++i)
        if (FParent->FItems[i].get() == this) return static_cast<int32_t>(i);
    return -1;
}

// The item leaves the list before it is destroyed, so the rows are recomputed once, from a
// complete tree. If it or a descendant was selected, ItemGoing has cleared the selection silently,
// and the event follows here when the tree is consistent again. An edit open on it is dropped
// unwritten.
void TJvCustomInspectorItem::Delete(int32_t Index) {
    if (Index < 0 || Index >= GetCount()) return;
    // Kept for comparison only: the item it points to may be gone by the time it is looked at.
    TJvCustomInspectorItem* selected = FInspector ? FInspector->FSelected : nullptr;
    std::unique_ptr<TJvCustomInspectorItem> gone = std::move(FItems[static_cast<size_t>(Index)]);
    FItems.erase(FItems.begin() + Index);
    gone.reset();
    if (!FInspector) return;
    FInspector->StructureChanged();
    if (FInspector->FSelected != selected && FInspector->OnItemSelected) FInspector->OnItemSelected(FInspector);
}

// Works as Delete does, for the whole list at once: one rebuild and at most one selection event
// from here, however many children go.
void TJvCustomInspectorItem::Clear() {
    if (FItems.empty()) return;
    TJvCustomInspectorItem* selected = FInspector ? FInspector->FSelected : nullptr;
    auto children = std::move(FItems);
    FItems.clear();
    children.clear();
    if (!FInspector) return;
    FInspector->StructureChanged();
    if (FInspector->FSelected != selected && FInspector->OnItemSelected) FInspector->OnItemSelected(FInspector);
}

// The root is at -1, its children at 0, their children at 1. Callers that turn the level into
// pixels clamp it to 0 first.
int32_t TJvCustomInspectorItem::GetLevel() const {
    int32_t level = -1;
    for (const TJvCustomInspectorItem* p = FParent; p; p = p->FParent) ++level;
    return level;
}

void TJvCustomInspectorItem::SetDisplayName(const std::string& Value) {
    FDisplayName = Value;
    Changed();
}

// Needs a writer but does not ask GetReadOnly, so program code can set a value the user may not
// edit. Inside a grid Write does the work and also notifies; a free item goes through the same
// validation here, without the grid's event.
bool TJvCustomInspectorItem::SetDisplayValue(const std::string& Value) {
    if (!HasWriter()) return false;
    if (FInspector) return FInspector->Write(this, Value);
    std::string value = Value;
    bool allow = true;
    if (OnValidateValue) OnValidateValue(this, value, allow);
    return allow && WriteText(value);
}

void TJvCustomInspectorItem::SetExpanded(bool Value) {
    // The root has no parent and always stays expanded; folding it would empty the grid.
    if (!FParent || FExpanded == Value) return;
    FExpanded = Value;
    if (FInspector) FInspector->StructureChanged();
}

void TJvCustomInspectorItem::SetFlags(TInspectorItemFlags Value) {
    if (FFlags == Value) return;
    // Only the hidden flag alters which rows exist; a change of the others needs no more than a
    // repaint.
    const bool hiding = (FFlags & iifHidden) != (Value & iifHidden);
    FFlags = Value;
    if (hiding && FInspector) FInspector->StructureChanged();
    else Changed();
}

bool TJvCustomInspectorItem::GetReadOnly() const {
    // Any one of these is enough: the item's own flag, nothing to write with, or the grid as a
    // whole being read-only.
    return (FFlags & iifReadonly) || !HasWriter() || (FInspector && FInspector->GetReadOnly());
}

void TJvCustomInspectorItem::SetReadOnly(bool Value) { SetFlags(Value ? FFlags | iifReadonly : FFlags & ~iifReadonly); }

void TJvCustomInspectorItem::SetHidden(bool Value) { SetFlags(Value ? FFlags | iifHidden : FFlags & ~iifHidden); }

void TJvCustomInspectorItem::SetShowAsCheckbox(bool Value) {
    FShowAsCheckbox = Value;
    Changed();
}

void TJvCustomInspectorItem::Changed() {
    if (FInspector) FInspector->ValueChanged();
}

// ---- value items ------------------------------------------------------------------------

template <class T>
TJvInspectorValueItem<T>::TJvInspectorValueItem(TJvCustomInspectorItem* AParent, const std::string& AName,
                                                TGetter AGetter, TSetter ASetter)
    : TJvCustomInspectorItem(AParent, AName), FGetter(std::move(AGetter)), FSetter(std::move(ASetter)) {}

// The TOwnValue tag selects this form, in which the item stores the value itself instead of going
// through a getter and setter.
template <class T>
TJvInspectorValueItem<T>::TJvInspectorValueItem(TJvCustomInspectorItem* AParent, const std::string& AName, TOwnValue,
                                                T AValue)
    : TJvCustomInspectorItem(AParent, AName), FValue(std::move(AValue)) {}

template <class T>
void TJvInspectorValueItem<T>::SetValue(const T& Value) {
    // The getter decides where the value lives. With one, FValue is left alone and the setter
    // receives the value; with a getter alone nothing is stored.
    if (FGetter) {
        if (FSetter) FSetter(Value);
    } else {
        FValue = Value;
    }
    Changed();
}

template <class T>
std::string TJvInspectorValueItem<T>::GetDisplayValue() const {
    return Format(GetValue());
}

template <class T>
bool TJvInspectorValueItem<T>::WriteText(const std::string& Text) {
    // Parsed into a local first, so text that does not parse leaves the item as it was.
    T value{};
    if (!Parse(Text, value)) return false;
    SetValue(value);
    return true;
}

// Strings are taken as typed, surrounding blanks included, while booleans and numbers are trimmed.
// Parse must accept whatever Format produces, because an edit left unchanged is written back as
// the same text.
template <class T>
bool TJvInspectorValueItem<T>::Parse(const std::string& Text, T& Value) const {
    if constexpr (std::is_same_v<T, std::string>) {
        Value = Text;
        return true;
    } else if constexpr (std::is_same_v<T, bool>) {
        if (SameText(Trim(Text), "True")) Value = true;
        else if (SameText(Trim(Text), "False")) Value = false;
        else return false;
        return true;
    } else {
        return ParseNumber(Text, Value);
    }
}

template <class T>
std::string TJvInspectorValueItem<T>::Format(const T& Value) const {
    // int64_t holds the full range of each integer type instantiated below, so a uint32_t of
    // 4294967295 does not turn negative.
    if constexpr (std::is_same_v<T, std::string>) return Value;
    else if constexpr (std::is_same_v<T, bool>) return Value ? "True" : "False";
    else return IntToStr(static_cast<int64_t>(Value));
}

// The member bodies are in this source file, so other files can link only against the types listed
// here; a further value type needs its own line.
template class TJvInspectorValueItem<uint32_t>;
template class TJvInspectorValueItem<int32_t>;
template class TJvInspectorValueItem<int64_t>;
template class TJvInspectorValueItem<std::string>;
template class TJvInspectorValueItem<bool>;

// Replaces "True" and "False" by the item's own names. Both sides are trimmed, so a name with
// blanks around it still matches when Toggle passes it in. Should the two names be equal, the text
// reads as true.
bool TJvInspectorBooleanItem::Parse(const std::string& Text, bool& Value) const {
    const std::string text = Trim(Text);
    if (SameText(text, Trim(TrueName))) Value = true;
    else if (SameText(text, Trim(FalseName))) Value = false;
    else return false;
    return true;
}

// ---- the in-place edit ------------------------------------------------------------------

class TJvInspector::TInplaceEdit : public TEdit {
public:
    explicit TInplaceEdit(TJvInspector* AInspector) : TEdit(AInspector), FInspector(AInspector) {
        SetBorderStyle(bsNone);
        SetVisible(false);
    }

    // The inspector goes first (its owned controls go after it).
    void Detach() { FInspector = nullptr; }

    // The base class goes first and may use up the key by zeroing it. Return and Escape are zeroed
    // here as well, which marks them as handled.
    void KeyDown(uint16_t& Key, uint32_t Shift) override {
        TEdit::KeyDown(Key, Shift);
        if (!FInspector) return;
        if (Key == VK_RETURN) {
            Key = 0;
            FInspector->ApplyEdit();
        } else if (Key == VK_ESCAPE) {
            Key = 0;
            FInspector->CancelEdit();
        }
    }

    // WParam of WM_KILLFOCUS is the window that gains the focus. If that is the inspector itself
    // nothing is posted, as its own mouse and edit code deals with the edit. FEditRound travels
    // along so that a message arriving after this edit was closed, or another was opened, is
    // recognised as stale.
    void Dispatch(TMessage& Message) override {
        // Focus gone elsewhere: the text is written once the focus change is over.
        if (Message.Msg == WM_KILLFOCUS && FInspector && FInspector->FEditing && FInspector->HandleAllocated() &&
            reinterpret_cast<HWND>(Message.WParam) != FInspector->GetHandle())
            PostMessage(FInspector->GetHandle(), KApplyEditMessage, FInspector->FEditRound, 0);
        TEdit::Dispatch(Message);
    }

private:
    TJvInspector* FInspector;
};

// ---- the inspector ----------------------------------------------------------------------

TJvInspector::TJvInspector(TComponent* AOwner)
    : TCustomControl(AOwner), FRoot(new TJvInspectorCustomCategoryItem(this)) {
    SetBounds(0, 0, 300, 200);
    SetColor(clWindow);
    TabStop = true;
}

TJvInspector::~TJvInspector() {
    // Must be set before the tree goes: the item destructors call ItemGoing and StructureChanged,
    // which then return at once instead of working on a half-destroyed grid.
    FDestroying = true;
    // The edit is an owned component and outlives this body, so its pointer back has to be cut
    // here.
    if (FEdit) FEdit->Detach();
    FRoot.reset();
}

void TJvInspector::BeginUpdate() { ++FUpdateCount; }

void TJvInspector::EndUpdate() {
    // Calls nest, and only the outermost one acts. A call without a matching BeginUpdate is
    // ignored, so the count cannot drop below zero.
    if (FUpdateCount == 0 || --FUpdateCount > 0) return;
    if (!FChangedInUpdate) return;
    FChangedInUpdate = false;
    // Value changes set the same flag, so they too end in this full refresh.
    StructureChanged();
}

void TJvInspector::Clear() {
    // Holds back the refresh until FTopIndex is reset, so that scroll bar and edit are worked out
    // once, from the final state.
    BeginUpdate();
    FRoot->Clear();
    FTopIndex = 0;
    EndUpdate();
}

// Called after a change to which rows exist or how high they are. The order matters: the cache is
// dropped first because every later step asks for rows, then edit and selection are repaired, and
// only then are scroll range and edit position computed.
void TJvInspector::StructureChanged() {
    if (FDestroying) return;
    // Dropped even during an update, so that a query made before EndUpdate already sees the new
    // tree.
    FRowsValid = false;
    if (FUpdateCount > 0) {
        FChangedInUpdate = true;
        return;
    }
    // What is no longer shown is neither selected nor edited.
    if (FEditing && RowOf(FEditing) < 0) CancelEdit();
    // The selection climbs to the nearest ancestor that still has a row: folding a category with
    // the selection inside it selects the category. If the climb ends at the root, which has no
    // row, the selection becomes empty.
    if (FSelected && RowOf(FSelected) < 0) {
        TJvCustomInspectorItem* shown = FSelected->GetParent();
        while (shown && shown != FRoot.get() && RowOf(shown) < 0) shown = shown->GetParent();
        SetSelected(shown == FRoot.get() ? nullptr : shown);
    }
    UpdateScrollBars();
    PlaceEdit();
    Invalidate();
}

void TJvInspector::ValueChanged() {
    if (FDestroying) return;
    if (FUpdateCount > 0) FChangedInUpdate = true;
    else Invalidate();
}

// Called from an item's destructor, so Item is only compared, never dereferenced. No event is
// fired here, since the tree is in the middle of a change; Delete and Clear do that afterwards.
void TJvInspector::ItemGoing(TJvCustomInspectorItem* Item) {
    if (FDestroying) return;
    FRowsValid = false;
    if (Item == FEditing) {
        // Cleared before the edit is hidden, so that a loss of focus caused by Hide posts no apply
        // message; the new round makes one already queued stale.
        FEditing = nullptr;
        ++FEditRound;
        if (FEdit) FEdit->Hide();
    }
    if (Item == FSelected) FSelected = nullptr;
}

// Rebuilds the cache if it is stale. For A with children B and C, followed by D, the rows are A,
// B, C, D; with A folded they are A, D. The root itself is not listed.
void TJvInspector::Rows() const {
    if (FRowsValid) return;
    FRows.clear();
    // Depth first in insertion order; a stack of the children still to visit.
    std::vector<std::pair<const TJvCustomInspectorItem*, size_t>> stack{{FRoot.get(), 0}};
    while (!stack.empty()) {
        auto& [parent, next] = stack.back();
        if (next >= parent->FItems.size()) {
            stack.pop_back();
            continue;
        }
        // The index advances before the push below, which may move the stack's storage and leave
        // parent and next dangling.
        TJvCustomInspectorItem* item = parent->FItems[next++].get();
        // Skipping the item skips its whole subtree too, even if the children are not hidden
        // themselves.
        if (item->GetHidden()) continue;
        FRows.push_back(item);
        if (item->FExpanded && !item->FItems.empty()) stack.push_back({item, 0});
    }
    FRowsValid = true;
}

// -1 for null, for hidden items and for those under a folded parent. It is a linear search through
// the rows, so its cost grows with the tree.
int32_t TJvInspector::RowOf(const TJvCustomInspectorItem* Item) const {
    if (!Item) return -1;
    Rows();
    auto it = std::find(FRows.begin(), FRows.end(), Item);
    return it == FRows.end() ? -1 : static_cast<int32_t>(it - FRows.begin());
}

int32_t TJvInspector::GetVisibleCount() const {
    Rows();
    return static_cast<int32_t>(FRows.size());
}

TJvCustomInspectorItem* TJvInspector::GetVisibleItem(int32_t Index) const {
    Rows();
    return Index >= 0 && Index < static_cast<int32_t>(FRows.size()) ? FRows[static_cast<size_t>(Index)] : nullptr;
}

// Counts whole rows only: a client 200 pixels high with rows of 16 gives 12. At least 1, so that
// paging and scrolling work in a tiny window.
int32_t TJvInspector::RowsInView() const { return std::max(GetClientHeight() / std::max(FItemHeight, 1), 1); }

void TJvInspector::SetTopIndex(int32_t Value) {
    // The last row can come no higher than the bottom of the view: 100 rows with 12 in view allow
    // a top index of at most 88.
    const int32_t limit = std::max(GetVisibleCount() - RowsInView(), 0);
    Value = std::clamp(Value, 0, limit);
    if (Value == FTopIndex) return;
    FTopIndex = Value;
    if (HandleAllocated()) {
        SCROLLINFO info;
        info.fMask = SIF_POS;
        info.nPos = FTopIndex;
        SetScrollInfo(GetHandle(), SB_VERT, info, true);
    }
    PlaceEdit();
    Invalidate();
}

// Scrolls no further than needed. A row above the view becomes the first one, a row below it the
// last: row 20 with 12 in view gives top index 9, showing 9 to 20.
void TJvInspector::ScrollIntoView(TJvCustomInspectorItem* Item) {
    const int32_t row = RowOf(Item);
    if (row < 0) return;
    if (row < FTopIndex) SetTopIndex(row);
    else if (row >= FTopIndex + RowsInView()) SetTopIndex(row - RowsInView() + 1);
}

void TJvInspector::UpdateScrollBars() {
    if (!HandleAllocated() || FDestroying) return;
    // Twice: a bar that comes or goes changes the client and so the page.
    for (int pass = 0; pass < 2; ++pass) {
        SCROLLINFO info;
        info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
        info.nMin = 0;
        // By the Win32 convention the maximum is the last row's index, not the count.
        info.nMax = std::max(GetVisibleCount() - 1, 0);
        info.nPage = static_cast<uint32_t>(RowsInView());
        info.nPos = FTopIndex;
        SetScrollInfo(GetHandle(), SB_VERT, info, true);
    }
    // Not a no-op: it clamps again, for when rows have gone or the view has grown.
    SetTopIndex(FTopIndex);
}

// Null clears the selection; an item without a row is refused. An open edit is written first, so
// its handlers still see the old item selected.
void TJvInspector::SetSelected(TJvCustomInspectorItem* Value) {
    if (Value == FSelected || (Value && RowOf(Value) < 0)) return;
    if (FEditing) ApplyEdit();
    FSelected = Value;
    if (Value) ScrollIntoView(Value);
    Invalidate();
    if (OnItemSelected) OnItemSelected(this);
}

int32_t TJvInspector::GetSelectedIndex() const { return RowOf(FSelected); }

// An index out of range, such as -1, yields a null item and so clears the selection.
void TJvInspector::SetSelectedIndex(int32_t Value) { SetSelected(GetVisibleItem(Value)); }

void TJvInspector::SetReadOnly(bool Value) {
    FReadOnly = Value;
    // The open edit is discarded, not written.
    if (Value) CancelEdit();
    Invalidate();
}

void TJvInspector::SetDividerPos(int32_t Value) {
    Value = std::max(Value, 0);
    if (Value == FDividerPos) return;
    FDividerPos = Value;
    PlaceEdit();
    Invalidate();
}

void TJvInspector::SetItemHeight(int32_t Value) {
    // ItemAt divides by the height, so it must not reach 0.
    Value = std::max(Value, 1);
    if (Value == FItemHeight) return;
    FItemHeight = Value;
    StructureChanged();
}

// ---- geometry -------------------------------------------------------------------------------

TRect TJvInspector::ItemRect(const TJvCustomInspectorItem* Item) const {
    // Not clipped to the client: a row scrolled off the top has a negative Top. With top index 3
    // and height 16, row 5 spans 32 to 48. The empty rectangle for an item without a row is
    // recognised by its zero height.
    const int32_t row = RowOf(Item);
    if (row < 0) return {};
    const int32_t top = (row - FTopIndex) * FItemHeight;
    return {0, top, GetClientWidth(), top + FItemHeight};
}

TRect TJvInspector::ValueRect(const TJvCustomInspectorItem* Item) const {
    const TRect row = ItemRect(Item);
    if (row.Height() == 0 || !Item || Item->IsCategory()) return {};
    // Starts right of the divider's pixel and stops above the grid line. With the divider beyond
    // the client's edge the width is 0, not negative.
    return {FDividerPos + 1, row.Top, std::max(row.Right, FDividerPos + 1), row.Bottom - 1};
}

TRect TJvInspector::CheckBoxRect(const TJvCustomInspectorItem* Item) const {
    if (!Item || !Item->IsBoolean() || !Item->GetShowAsCheckbox()) return {};
    const TRect value = ValueRect(Item);
    if (value.Height() == 0) return {};
    const int32_t left = value.Left + KTextMargin, top = value.Top + (FItemHeight - KCheckSize) / 2;
    return {left, top, left + KCheckSize, top + KCheckSize};
}

TRect TJvInspector::GlyphRect(const TJvCustomInspectorItem* Item) const {
    if (!Item || (!Item->IsCategory() && Item->GetCount() == 0)) return {};
    const TRect row = ItemRect(Item);
    if (row.Height() == 0) return {};
    // At level 1 the slot starts at 16 and the box spans 19 to 28. PaintRow computes a category's
    // box by the same formula; the two must agree, or clicks miss the drawn box.
    const int32_t slot = std::max(Item->GetLevel(), 0) * KIndent;
    const int32_t left = slot + (KIndent - KGlyphSize) / 2, top = row.Top + (FItemHeight - KGlyphSize) / 2;
    return {left, top, left + KGlyphSize, top + KGlyphSize};
}

// Null outside the client and below the last row; a row only partly visible at the bottom still
// counts.
TJvCustomInspectorItem* TJvInspector::ItemAt(int32_t X, int32_t Y) const {
    if (X < 0 || Y < 0 || X >= GetClientWidth() || Y >= GetClientHeight()) return nullptr;
    return GetVisibleItem(FTopIndex + Y / FItemHeight);
}

// ---- editing ----------------------------------------------------------------------------------

bool TJvInspector::CanEdit(const TJvCustomInspectorItem* Item) const {
    // Booleans shown as a check box are changed by Toggle instead. Items flagged iifEditFixed
    // pass, and BeginEdit then opens the edit read-only.
    return Item && !Item->IsCategory() && !Item->GetReadOnly() && !(Item->IsBoolean() && Item->GetShowAsCheckbox());
}

// The path for typed text, toggles and SetDisplayValue alike. The validator gets a local copy and
// can veto through allow; WriteText can still refuse what does not parse. In either case the old
// value stays, false is returned and OnItemValueChanged does not fire.
bool TJvInspector::Write(TJvCustomInspectorItem* Item, const std::string& Value) {
    std::string value = Value;
    bool allow = true;
    if (Item->OnValidateValue) Item->OnValidateValue(Item, value, allow);
    if (!allow || !Item->WriteText(value)) return false;
    Invalidate();
    if (OnItemValueChanged) OnItemValueChanged(this, Item);
    return true;
}

void TJvInspector::Toggle(TJvCustomInspectorItem* Item) {
    auto* boolean = dynamic_cast<TJvInspectorBooleanItem*>(Item);
    if (!boolean || boolean->GetReadOnly() || (boolean->GetFlags() & iifEditFixed)) return;
    // Goes through the names rather than setting the value, so a toggle passes the same validation
    // and notification as typed text; Parse maps the name back.
    Write(boolean, boolean->GetValue() ? boolean->FalseName : boolean->TrueName);
}

// Opens the edit on the selected item. True also when it is already open there, in which case the
// text typed so far is kept.
bool TJvInspector::BeginEdit() {
    TJvCustomInspectorItem* item = FSelected;
    if (!CanEdit(item)) return false;
    if (FEditing == item) return true;
    if (FEditing) ApplyEdit();
    if (FSelected != item) return false;  // a handler moved on
    ScrollIntoView(item);
    // Created at the first use and then reused, hidden between edits.
    if (!FEdit) {
        FEdit = new TInplaceEdit(this);
        FEdit->SetParent(this);
    }
    // Set before PlaceEdit, which does nothing without an edited item. The new round keeps a
    // message posted by an earlier edit from closing this one.
    FEditing = item;
    ++FEditRound;
    // For iifEditFixed the text can be looked at and selected, and ApplyEdit sees the read-only
    // state and writes nothing.
    FEdit->SetReadOnly((item->GetFlags() & iifEditFixed) != 0);
    FEdit->SetText(item->GetDisplayValue());
    PlaceEdit();
    FEdit->Show();
    FEdit->SetFocus();
    if (auto* line = qobject_cast<QLineEdit*>(FEdit->Face())) line->selectAll();
    return true;
}

// FEdit itself stays non-null after its first use, so FEditing tells whether an edit is open.
TEdit* TJvInspector::GetEditCtrl() const { return FEditing ? FEdit : nullptr; }

void TJvInspector::PlaceEdit() {
    if (!FEditing || !FEdit) return;
    const TRect value = ValueRect(FEditing);
    // The same margin as in PaintRow, so that the edit lies where the painted value was.
    FEdit->SetBounds(value.Left + KTextMargin, value.Top, std::max(value.Width() - KTextMargin, 0), value.Height());
}

// Item, text and read-only state are taken before CancelEdit, which clears FEditing. If Write
// refuses the text, the edit stays closed and the old value is shown again.
void TJvInspector::ApplyEdit() {
    if (!FEditing) return;
    TJvCustomInspectorItem* item = FEditing;
    const std::string text = FEdit->GetText();
    const bool fixed = FEdit->GetReadOnly();
    CancelEdit();  // closed before the handlers run: they may open boxes and move the focus
    if (!fixed) Write(item, text);
}

void TJvInspector::CancelEdit() {
    if (!FEditing) return;
    // Cleared before the focus moves: otherwise the edit's WM_KILLFOCUS handling could still see
    // an open edit.
    FEditing = nullptr;
    ++FEditRound;
    // Focus goes back to the grid only if the edit had it, so closing an edit after the user went
    // elsewhere does not pull the focus back.
    if (FEdit->Focused() && CanFocus()) SetFocus();
    FEdit->Hide();
    Invalidate();
}

// ---- painting -----------------------------------------------------------------------------------

void TJvInspector::PaintRow(TCanvas& Canvas, const TJvCustomInspectorItem* Item, const TRect& Row) {
    const int32_t level = std::max(Item->GetLevel(), 0);
    const bool selected = Item == FSelected;
    const uint32_t textFlags = DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX;
    Canvas.Brush.Style = bsSolid;
    // Reset for each row, so the bold face of a category does not carry over to the next one.
    Canvas.Font = GetFont();
    Canvas.Font.Color = Painter.NameColor;
    if (Item->IsCategory()) {
        // One slot further in than the glyph: at level 0 the text area starts at 16 and the name
        // at 18.
        const int32_t textLeft = (level + 1) * KIndent;
        Canvas.Brush.Color = Painter.CategoryColor;
        Canvas.FillRect(Row);
        if (selected) {
            Canvas.Brush.Color = Painter.SelectedColor;
            Canvas.FillRect({textLeft, Row.Top, Row.Right, Row.Bottom});
        }
        const int32_t slot = level * KIndent;
        const int32_t top = Row.Top + (Row.Height() - KGlyphSize) / 2;
        const int32_t left = slot + (KIndent - KGlyphSize) / 2;
        DrawGlyph(Canvas, {left, top, left + KGlyphSize, top + KGlyphSize}, Item->GetExpanded());
        Canvas.Font.Style |= fsBold;
        TRect text{textLeft + KTextMargin, Row.Top, Row.Right - KTextMargin, Row.Bottom};
        Canvas.Brush.Style = bsClear;
        if (text.Width() > 0) Canvas.DrawText(Item->GetDisplayName(), text, textFlags);
        return;
    }
    // The strip left of the name takes the category colour, so that children look enclosed by
    // their category.
    const int32_t gutter = level * KIndent;
    const int32_t bottom = Row.Bottom - 1;  // the grid line's row
    Canvas.Brush.Color = Painter.CategoryColor;
    Canvas.FillRect({Row.Left, Row.Top, gutter, Row.Bottom});
    Canvas.Brush.Color = selected ? Painter.SelectedColor : Painter.BackgroundColor;
    Canvas.FillRect({gutter, Row.Top, FDividerPos, bottom});
    Canvas.Brush.Color = Painter.DividerColor;
    Canvas.FillRect({gutter, bottom, Row.Right, Row.Bottom});
    Canvas.FillRect({FDividerPos, Row.Top, FDividerPos + 1, Row.Bottom});
    Canvas.Brush.Style = bsClear;
    TRect name{gutter + KTextMargin, Row.Top, FDividerPos - KTextMargin, bottom};
    if (name.Width() > 0) Canvas.DrawText(Item->GetDisplayName(), name, textFlags);
    if (Item == FEditing) return;  // the edit shows the value
    const TRect value = ValueRect(Item);
    int32_t valueLeft = value.Left + KTextMargin;
    // Fixed items are drawn like read-only ones, though their edit can be opened.
    const bool editable = !Item->GetReadOnly() && !(Item->GetFlags() & iifEditFixed);
    const TRect box = CheckBoxRect(Item);
    if (box.Width() > 0) {
        DrawFlatCheckBox(Canvas, box, Item->GetAsBoolean(), editable);
        // With the divider at 100 the box spans 103 to 116 and the text starts at 120.
        valueLeft = box.Right + 2 * KTextMargin;
        // DrawFlatCheckBox leaves a solid brush behind; the text needs the clear one again.
        Canvas.Brush.Style = bsClear;
    }
    TRect text{valueLeft, value.Top, value.Right - KTextMargin, value.Bottom};
    Canvas.Font.Color = editable ? Painter.ValueColor : Painter.ReadOnlyValueColor;
    if (text.Width() > 0) Canvas.DrawText(Item->GetDisplayValue(), text, textFlags);
}

void TJvInspector::Paint() {
    TCanvas& canvas = *GetCanvas();
    const int32_t width = GetClientWidth(), height = GetClientHeight();
    canvas.Brush.Style = bsSolid;
    canvas.Brush.Color = Painter.BackgroundColor;
    canvas.FillRect({0, 0, width, height});
    // FRows is read directly below, so the cache has to be brought up to date first.
    Rows();
    // Only the rows in view: a few dozen of however many thousands.
    int32_t y = 0;
    for (size_t r = static_cast<size_t>(FTopIndex); r < FRows.size() && y < height; ++r, y += FItemHeight)
        PaintRow(canvas, FRows[r], {0, y, width, y + FItemHeight});
}

std::string TJvInspector::DumpText() const {
    Rows();
    std::string out;
    // Walks a copy, because reading a display value may run a getter whose side effects rebuild
    // FRows. A read-only number at level 1 comes out as two blanks and "Name = 5 (ro)".
    for (const TJvCustomInspectorItem* item : std::vector<TJvCustomInspectorItem*>(FRows)) {
        out += std::string(2 * static_cast<size_t>(std::max(item->GetLevel(), 0)), ' ');
        if (item->IsCategory()) {
            out += item->GetExpanded() ? "[-] " : "[+] ";
            out += item->GetDisplayName();
        } else {
            if (item->GetCount() > 0) out += item->GetExpanded() ? "[-] " : "[+] ";
            out += item->GetDisplayName() + " = " + item->GetDisplayValue();
            if (item->GetReadOnly() || (item->GetFlags() & iifEditFixed)) out += " (ro)";
            if (item->IsBoolean() && item->GetShowAsCheckbox()) out += item->GetAsBoolean() ? " [x]" : " [ ]";
        }
        out += '\n';
    }
    return out;
}

// ---- messages, mouse and keys ---------------------------------------------------------------------

void TJvInspector::CreateWnd() {
    // The base class creates the handle, without which UpdateScrollBars does nothing; this makes
    // up for changes from before the window existed.
    TCustomControl::CreateWnd();
    UpdateScrollBars();
}

void TJvInspector::Resize() {
    // A new height changes the page and perhaps the top row, a new width the edit's width.
    UpdateScrollBars();
    PlaceEdit();
    TCustomControl::Resize();
}

void TJvInspector::Dispatch(TMessage& Message) {
    switch (Message.Msg) {
        // Claims the arrow keys alone, so they arrive in KeyDown instead of moving the focus
        // within the form.
        case WM_GETDLGCODE: Message.Result = DLGC_WANTARROWS; return;
        case KApplyEditMessage:
            // The round differs if the edit that posted this has been closed since, even if
            // another is open now.
            if (FEditing && Message.WParam == FEditRound) ApplyEdit();
            return;
        case WM_VSCROLL: {
            // Requests not listed below leave this unchanged, and targets out of range, such as
            // the row count for SB_BOTTOM, are clamped by SetTopIndex.
            int32_t to = FTopIndex;
            SCROLLINFO info;
            info.fMask = SIF_TRACKPOS;
            switch (LOWORD(Message.WParam)) {
                case SB_LINEUP: to -= 1; break;
                case SB_LINEDOWN: to += 1; break;
                case SB_PAGEUP: to -= RowsInView(); break;
                case SB_PAGEDOWN: to += RowsInView(); break;
                case SB_THUMBTRACK:
                case SB_THUMBPOSITION:
                    // The message carries only 16 bits of the position, so lists of more than
                    // 65536 rows need the tracked position from the scroll info.
                    to = GetScrollInfo(GetHandle(), SB_VERT, info) ? info.nTrackPos : HIWORD(Message.WParam);
                    break;
                case SB_TOP: to = 0; break;
                case SB_BOTTOM: to = GetVisibleCount(); break;
                default: break;
            }
            SetTopIndex(to);
            return;
        }
        default: TCustomControl::Dispatch(Message);
    }
}

bool TJvInspector::DoMouseWheel(uint32_t Shift, int32_t WheelDelta, TPoint MousePos) {
    if (TCustomControl::DoMouseWheel(Shift, WheelDelta, MousePos)) return true;
    // Three rows per notch, multiplied first so that a third of a notch still moves one row.
    // Smaller steps round to 0 and are reported as not handled; a full notch counts as handled
    // even at the end of the list.
    const int32_t rows = 3 * WheelDelta / WHEEL_DELTA;
    const int32_t before = FTopIndex;
    SetTopIndex(FTopIndex - rows);
    return FTopIndex != before || rows != 0;
}

void TJvInspector::MoveSelection(int32_t Row) {
    const int32_t count = GetVisibleCount();
    // std::clamp needs a lower bound no greater than the upper one, which an empty grid would
    // break.
    if (count == 0) return;
    SetSelectedIndex(std::clamp(Row, 0, count - 1));
}

void TJvInspector::MouseDown(TMouseButton Button, uint32_t Shift, int32_t X, int32_t Y) {
    if (CanFocus()) SetFocus();
    // Written before the hit test, because the handlers may change the tree and an item looked up
    // earlier might no longer be there.
    if (FEditing) ApplyEdit();
    TJvCustomInspectorItem* item = Button == mbLeft ? ItemAt(X, Y) : nullptr;
    const bool twice = (Shift & ssDouble) != 0;
    // Category rows have no divider, and a double click here falls through to selecting and
    // editing.
    if (item && !item->IsCategory() && !twice && std::abs(X - FDividerPos) <= KDividerGrip) {
        FDraggingDivider = true;
    } else if (item) {
        SetSelected(item);
        // A handler run by SetSelected may have moved the selection; the click then does nothing
        // more. The test only compares the pointer.
        if (FSelected == item) {
            if (item->IsCategory() || item->GetCount() > 0) {
                // Folding comes before toggling and editing, so a double click on an item with
                // children folds it and does not open the edit.
                if (twice || Inside(GlyphRect(item), X, Y)) item->SetExpanded(!item->GetExpanded());
            } else if (item->IsBoolean() && item->GetShowAsCheckbox()) {
                if (Inside(CheckBoxRect(item), X, Y)) Toggle(item);
            } else if (twice) {
                BeginEdit();
            }
        }
    }
    TCustomControl::MouseDown(Button, Shift, X, Y);
}

void TJvInspector::MouseMove(uint32_t Shift, int32_t X, int32_t Y) {
    if (FDraggingDivider) {
        const int32_t width = GetClientWidth();
        // Keeps at least 16 pixels for either column. In a client narrower than 32 both bounds
        // become 16, so the clamp stays valid.
        SetDividerPos(std::clamp(X, KIndent, std::max(width - KIndent, KIndent)));
    } else {
        // Over the divider the cursor says it can be dragged, at once (the
        // layer applies a control's cursor when the mouse enters it).
        const TJvCustomInspectorItem* item = ItemAt(X, Y);
        const TCursor wanted = item && !item->IsCategory() && std::abs(X - FDividerPos) <= KDividerGrip ? crSizeWE : crDefault;
        if (wanted != Cursor) {
            Cursor = wanted;
            if (QWidget* widget = Widget()) widget->setCursor(wanted == crSizeWE ? Qt::SizeHorCursor : Qt::ArrowCursor);
        }
    }
    TCustomControl::MouseMove(Shift, X, Y);
}

void TJvInspector::MouseUp(TMouseButton Button, uint32_t Shift, int32_t X, int32_t Y) {
    // Releasing any button ends the drag.
    FDraggingDivider = false;
    TCustomControl::MouseUp(Button, Shift, X, Y);
}

void TJvInspector::KeyDown(uint16_t& Key, uint32_t Shift) {
    TCustomControl::KeyDown(Key, Shift);
    // Zero means the base class has already used up the key.
    if (Key == 0) return;
    // -1 when nothing is selected: Down then goes to row 0, and Up is sent there explicitly.
    const int32_t row = GetSelectedIndex();
    TJvCustomInspectorItem* item = FSelected;
    const bool folds = item && (item->IsCategory() || item->GetCount() > 0);
    switch (Key) {
        case VK_UP: MoveSelection(row < 0 ? 0 : row - 1); break;
        case VK_DOWN: MoveSelection(row + 1); break;
        case VK_HOME: MoveSelection(0); break;
        case VK_END: MoveSelection(GetVisibleCount() - 1); break;
        // A page is one row less than the view, so one row stays in sight: with 12 in view, Page
        // Down from row 0 goes to row 11.
        case VK_PRIOR: MoveSelection(row - (RowsInView() - 1)); break;
        case VK_NEXT: MoveSelection(std::max(row, 0) + RowsInView() - 1); break;
        case VK_LEFT:
        case VK_SUBTRACT:
            if (folds) item->SetExpanded(false);
            break;
        case VK_RIGHT:
        case VK_ADD:
            if (folds) item->SetExpanded(true);
            break;
        case VK_RETURN:
            if (!BeginEdit()) return;  // the form's default button may want it
            break;
        case VK_SPACE:
            // Returning without clearing Key leaves Space to others. On a read-only check box it
            // is used up, although Toggle changes nothing.
            if (!item || !item->IsBoolean() || !item->GetShowAsCheckbox()) return;
            Toggle(item);
            break;
        default: return;
    }
    Key = 0;
}

// Handles plus and minus as characters, whichever key produced them. A keypad key that KeyDown has
// already acted on does no harm here, since SetExpanded ignores a state that is already set.
void TJvInspector::KeyPress(char16_t& Key) {
    TCustomControl::KeyPress(Key);
    TJvCustomInspectorItem* item = FSelected;
    if ((Key != u'+' && Key != u'-') || !item || (!item->IsCategory() && item->GetCount() == 0)) return;
    item->SetExpanded(Key == u'+');
    Key = 0;
}
