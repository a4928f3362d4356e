/*
 * Runs a combo box: its item store, the pop-up list, the optional edit field and the control that
 * ties them together. Changes to the items adjust FItemIndex and then call ItemsChanged; the
 * pop-up keeps only its hot row and reads everything else from the combo, which also draws the
 * rows through DrawItem. FList is set while the list is open. Choices by mouse or key go through
 * UserSelect, which fires OnChange, whereas SetItemIndex and SetText called by a program do not.
 */
#include "ui/ComboBox.h"

#include <QWidget>

#include <algorithm>
#include <cctype>

#include "ui/Forms.h"
#include "ui/UIInternal.h"
#include "ui/WindowApi.h"

namespace {

std::string Lower(std::string Text) {
    // Works byte by byte; the cast is needed because tolower is undefined for negative values
    // other than EOF.
    for (char& c : Text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return Text;
}

}  // namespace

namespace qnui {

void DrawArrowGlyph(TCanvas* Canvas, const TRect& Rect, bool Down, bool Enabled) {
    // A triangle of rows 7, 5, 3 and 1 pixels wide, centred.
    const int32_t cx = (Rect.Left + Rect.Right) / 2, cy = (Rect.Top + Rect.Bottom) / 2;
    Canvas->Pen.Color = Enabled ? clBlack : clBtnShadow;
    for (int32_t row = 0; row < 4; ++row) {
        // Each row is one pixel shorter at both ends than the one before. Pointing down, the
        // widest row is at cy - 2 and the tip at cy + 1; pointing up, the order is turned round.
        const int32_t y = Down ? cy - 2 + row : cy + 1 - row;
        Canvas->MoveTo(cx - 3 + row, y);
        Canvas->LineTo(cx + 4 - row, y);
    }
}

// Only hides the window and leaves the deletion to a posted message, because the caller may be one
// of the window's own methods, such as the list's MouseUp, which still has to return.
void TDropDownWindow::Dismiss() {
    Hide();
    PostMessage(GetHandle(), CM_RELEASE, 0, 0);
}

void TDropDownWindow::Dispatch(TMessage& Message) {
    if (Message.Msg == CM_RELEASE) {
        // Nothing of the object may be touched after this, hence the return without the inherited
        // Dispatch.
        delete this;
        return;
    }
    TCustomControl::Dispatch(Message);
}

void TDropDownWindow::CreateWnd() {
    TCustomControl::CreateWnd();
    if (QWidget* w = Widget()) {
        // The window must not take the focus: the keys go on to the combo or its edit, and losing
        // the focus would close the list at once. The geometry is set after the flags, in screen
        // coordinates, as this is now a window of its own.
        w->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
        w->setAttribute(Qt::WA_ShowWithoutActivating);
        w->setGeometry(FLeft, FTop, FWidth, FHeight);
    }
}

}  // namespace qnui

// ---- TComboItems --------------------------------------------------------------

int32_t TComboItems::Add(const std::string& Text, void* Object) {
    Insert(Count(), Text, Object);
    return Count() - 1;
}

void TComboItems::Insert(int32_t Index, const std::string& Text, void* Object) {
    // An index out of range is moved to the nearest end. Texts and objects are inserted at the
    // same place, as the two vectors run in parallel.
    Index = std::clamp(Index, 0, Count());
    FTexts.insert(FTexts.begin() + Index, Text);
    FObjects.insert(FObjects.begin() + Index, Object);
    // Keeps the same item chosen: with item 2 chosen, an insertion at 1 makes it 3. An index of -1
    // is below any position and stays.
    if (FOwner->FItemIndex >= Index) ++FOwner->FItemIndex;
    Changed();
}

void TComboItems::Delete(int32_t Index) {
    if (Index < 0 || Index >= Count()) return;
    FTexts.erase(FTexts.begin() + Index);
    FObjects.erase(FObjects.begin() + Index);
    // Deleting the chosen item leaves none chosen; deleting one before it moves the index down
    // with its item.
    if (FOwner->FItemIndex == Index) FOwner->FItemIndex = -1;
    else if (FOwner->FItemIndex > Index) --FOwner->FItemIndex;
    Changed();
}

void TComboItems::Clear() {
    FTexts.clear();
    FObjects.clear();
    FOwner->FItemIndex = -1;
    Changed();
}

// Compares without regard to case and gives the first match, or -1.
int32_t TComboItems::IndexOf(const std::string& Text) const {
    const std::string wanted = Lower(Text);
    for (int32_t i = 0; i < Count(); ++i)
        if (Lower(FTexts[i]) == wanted) return i;
    return -1;
}

void TComboItems::Assign(const std::vector<std::string>& Texts) {
    FTexts = Texts;
    // One null object for each text, so that the two vectors stay the same length.
    FObjects.assign(Texts.size(), nullptr);
    FOwner->FItemIndex = -1;
    Changed();
}

void TComboItems::Changed() { FOwner->ItemsChanged(); }

// ---- the drop-down list --------------------------------------------------------

class TComboList : public qnui::TDropDownWindow {
public:
    TComboList(TComboBox* Combo) : FCombo(Combo) {}
    int32_t HotIndex = -1;

    // The item at a height in the window, or -1. Row 0 is the frame and needs the Y >= 1 test, as
    // (0 - 1) / height rounds to 0 and would hit the top item. With items 15 high and item 4 on
    // top, Y = 31 gives 4 + 30 / 15 = 6.
    int32_t ItemAt(int32_t Y) const {
        const int32_t i = FCombo->FTopIndex + (Y - 1) / FCombo->GetItemHeight();
        return Y >= 1 && i < FCombo->Items.Count() ? i : -1;
    }
    void Dispatch(TMessage& Message) override {
        if (Message.Msg == WM_VSCROLL) {
            const int32_t page = std::min(FCombo->DropDownCount, FCombo->Items.Count());
            int32_t top = FCombo->FTopIndex;
            switch (LOWORD(Message.WParam)) {
                case SB_LINEUP: --top; break;
                case SB_LINEDOWN: ++top; break;
                case SB_PAGEUP: top -= page; break;
                case SB_PAGEDOWN: top += page; break;
                case SB_THUMBTRACK: case SB_THUMBPOSITION: top = HIWORD(Message.WParam); break;
                default: break;
            }
            // The steps above may run past either end; SetTop brings the value back into range.
            SetTop(top);
            return;
        }
        TDropDownWindow::Dispatch(Message);
    }
    void SetTop(int32_t Top) {
        const int32_t page = std::min(FCombo->DropDownCount, FCombo->Items.Count());
        // The last page stays full: with 20 items and a page of 8 the top runs from 0 to 12. A
        // list that fits on one page stays at 0.
        FCombo->FTopIndex = std::clamp(Top, 0, std::max(0, FCombo->Items.Count() - page));
        if (FCombo->Items.Count() > page) {
            SCROLLINFO info;
            info.fMask = SIF_ALL;
            info.nMin = 0;
            // The range includes its last value, so it ends at Count() - 1; together with nPage
            // this lets the bar reach Count() - page at most.
            info.nMax = FCombo->Items.Count() - 1;
            info.nPage = static_cast<uint32_t>(page);
            info.nPos = FCombo->FTopIndex;
            SetScrollInfo(GetHandle(), SB_VERT, info, true);
        }
        Invalidate();
    }

protected:
    void Paint() override {
        TCanvas* canvas = GetCanvas();
        const int32_t width = GetClientWidth(), height = GetClientHeight();
        canvas->Brush.Style = bsSolid;
        canvas->Brush.Color = clWindow;
        canvas->FillRect({0, 0, width, height});
        const int32_t ih = FCombo->GetItemHeight();
        for (int32_t i = FCombo->FTopIndex; i < FCombo->Items.Count(); ++i) {
            const int32_t y = 1 + (i - FCombo->FTopIndex) * ih;
            if (y >= height - 1) break;  // the last row is the frame
            // Until the mouse has been over a row, the chosen item is the one highlighted.
            const int32_t hot = HotIndex >= 0 ? HotIndex : FCombo->FItemIndex;
            TOwnerDrawState state = i == hot ? static_cast<TOwnerDrawState>(odSelected | odFocused) : 0;
            FCombo->DrawItem(canvas, i, {1, y, width - 1, y + ih}, state);
        }
        // The frame: one dark pixel around (the bar, when shown, sits outside the client).
        canvas->Brush.Style = bsSolid;
        canvas->Brush.Color = clBlack;
        canvas->FrameRect({0, 0, width, height});
    }
    void MouseMove(uint32_t Shift, int32_t X, int32_t Y) override {
        const int32_t i = ItemAt(Y);
        // Outside the rows the last hot item stays highlighted.
        if (i >= 0 && i != HotIndex) {
            HotIndex = i;
            Invalidate();
        }
        TCustomControl::MouseMove(Shift, X, Y);
    }
    void MouseUp(TMouseButton Button, uint32_t Shift, int32_t X, int32_t Y) override {
        TCustomControl::MouseUp(Button, Shift, X, Y);
        const int32_t i = ItemAt(Y);
        if (Button != mbLeft || i < 0 || X < 0 || X >= GetClientWidth()) return;
        // The list is closed before the choice is made, so OnChange runs with the combo already
        // shut. The local copy means that no member of this dismissed window is read after that.
        TComboBox* combo = FCombo;
        combo->SetDroppedDown(false);
        combo->UserSelect(i);
    }

private:
    TComboBox* FCombo;
};

// The edit part of csDropDown: the combo's keys first.
class TComboEdit : public TEdit {
public:
    // Has no owner, so the combo deletes it itself, in SetStyle or its destructor.
    TComboEdit(TComboBox* Combo) : TEdit(nullptr), FCombo(Combo) {}
    void KeyDown(uint16_t& Key, uint32_t Shift) override {
        FCombo->KeyDown(Key, Shift);
        // The combo sets Key to 0 for a key it has used; such a key must not move the caret as
        // well.
        if (Key != 0) TEdit::KeyDown(Key, Shift);
    }
    void Dispatch(TMessage& Message) override {
        if (Message.Msg == WM_KILLFOCUS) FCombo->SetDroppedDown(false);
        // While the list is open the edit asks for every key, so that Enter and Escape come to
        // KeyDown and close the list instead of being taken by the form.
        if (Message.Msg == WM_GETDLGCODE && FCombo->GetDroppedDown()) {
            Message.Result = DLGC_WANTALLKEYS | DLGC_WANTARROWS | DLGC_WANTCHARS;
            return;
        }
        TEdit::Dispatch(Message);
    }

private:
    TComboBox* FCombo;
};

// ---- TComboBox ----------------------------------------------------------------

TComboBox::TComboBox(TComponent* AOwner) : TCustomControl(AOwner) {
    TabStop = true;
    SetBounds(0, 0, 145, 21);
    SetColor(clWindow);
    SetStyle(csDropDown);
}

TComboBox::~TComboBox() {
    // Deleted at once rather than dismissed: a list waiting for its posted message would outlive
    // the combo it points to. Clearing FList before the edit goes means a focus message from the
    // edit finds no list.
    delete FList;
    FList = nullptr;
    delete FEdit;
    FEdit = nullptr;
}

TWinControl* TComboBox::GetListWindow() const { return FList; }

// While OnDrawItem runs, the combo's canvas is the one being drawn on, so a handler that paints
// through it also reaches the rows of the pop-up.
TCanvas* TComboBox::GetCanvas() { return FDrawCanvas ? FDrawCanvas : TCustomControl::GetCanvas(); }

int32_t TComboBox::GetItemHeight() const {
    if (OwnerDraw()) return FItemHeight;
    // Measured on a canvas of its own, so it needs neither a window nor a change to the font of
    // the combo's canvas.
    TCanvas canvas;
    canvas.Font = GetFont();
    return canvas.TextHeight("Wg") + 2;
}

void TComboBox::SetItemHeight(int32_t Value) {
    // At least 1, since ItemAt divides by the height.
    FItemHeight = std::max(Value, 1);
    Invalidate();
}

void TComboBox::SetStyle(TComboBoxStyle Value) {
    FStyle = Value;
    const bool edit = Value == csDropDown || Value == csSimple;
    if (edit && !FEdit) {
        FEdit = new TComboEdit(this);
        FEdit->SetBorderStyle(bsNone);
        FEdit->SetParent(this);
        FEdit->OnChange = [this](TComponent*) {
            // Text put in by UpdateEdit is no typing: without this test each program change would
            // fire OnChange and look the item up again.
            if (FSettingEdit) return;
            FText = FEdit->GetText();
            // Typed text that matches no item leaves -1 chosen but stays as the text.
            FItemIndex = Items.IndexOf(FText);
            if (OnChange) GuardEvent([&] { OnChange(this); });
        };
        Resize();
        UpdateEdit();
    } else if (!edit && FEdit) {
        delete FEdit;
        FEdit = nullptr;
    }
    Invalidate();
}

TRect TComboBox::ButtonRect() const {
    const int32_t w = GetSystemMetrics(SM_CXVSCROLL);
    // Inside the two-pixel sunken edge. With a width of 145 and a scroll bar of 17 the button runs
    // from 126 to 143.
    return {FWidth - 2 - w, 2, FWidth - 2, FHeight - 2};
}

TRect TComboBox::FieldRect() const { return {2, 2, ButtonRect().Left, FHeight - 2}; }

void TComboBox::Resize() {
    if (FEdit) {
        const TRect r = FieldRect();
        FEdit->SetBounds(r.Left + 1, r.Top + 1, r.Width() - 1, r.Height() - 2);
    }
    TCustomControl::Resize();
}

std::string TComboBox::GetText() const {
    if (FEdit) return FText;
    return FItemIndex >= 0 ? Items[FItemIndex] : std::string();
}

void TComboBox::SetText(const std::string& Value) {
    if (FEdit) {
        FText = Value;
        FItemIndex = Items.IndexOf(Value);
        UpdateEdit();
    } else {
        // Without an edit only the text of an item can be shown, so any other text clears the
        // choice.
        SetItemIndex(Items.IndexOf(Value));
    }
}

void TComboBox::UpdateEdit() {
    if (!FEdit) return;
    FSettingEdit = true;
    FEdit->SetText(FText);
    FSettingEdit = false;
}

void TComboBox::SetItemIndex(int32_t Value) {
    // Anything outside the items counts as no choice.
    if (Value < -1 || Value >= Items.Count()) Value = -1;
    FItemIndex = Value;
    if (FEdit) {
        FText = Value >= 0 ? Items[Value] : std::string();
        UpdateEdit();
    }
    KeepInList();
    Invalidate();
}

void TComboBox::ItemsChanged() {
    if (FItemIndex >= Items.Count()) FItemIndex = -1;
    if (FList) {
        // Rows may have moved, so the hot index could name another item or none; SetTop then fits
        // the top index and the scroll bar to the new count.
        FList->HotIndex = -1;
        FList->SetTop(FTopIndex);
    }
    Invalidate();
}

void TComboBox::UserSelect(int32_t Index) {
    // Choosing the item already chosen does nothing, so OnChange fires only for a real change.
    if (Index < 0 || Index >= Items.Count() || Index == FItemIndex) return;
    SetItemIndex(Index);
    if (OnChange) GuardEvent([&] { OnChange(this); });
}

void TComboBox::KeepInList() {
    if (!FList) return;
    const int32_t page = std::min(DropDownCount, Items.Count());
    int32_t top = FTopIndex;
    // Scrolls only as far as needed: an item above the page becomes its first row, one below it
    // the last. With top 0, a page of 8 and item 10 chosen, top becomes 10 - 8 + 1 = 3.
    if (FItemIndex >= 0 && FItemIndex < top) top = FItemIndex;
    if (FItemIndex >= top + page) top = FItemIndex - page + 1;
    FList->HotIndex = -1;
    FList->SetTop(top);
}

void TComboBox::SetDroppedDown(bool Value) {
    if (Value == GetDroppedDown()) return;
    if (!Value) {
        TComboList* list = FList;
        // Cleared before the list is dismissed, so that a call coming back meanwhile sees the
        // combo as closed.
        FList = nullptr;
        list->Dismiss();
        Invalidate();
        return;
    }
    // Runs before anything is measured, so a handler can still fill the items. It may also open
    // the list or hide the combo, which is why both are tested after it.
    if (OnDropDown) GuardEvent([&] { OnDropDown(this); });
    if (FList || !Showing()) return;
    // An empty list still gets one blank row; the 2 added to the height below is the frame.
    const int32_t count = std::max(1, std::min(std::max(DropDownCount, 1), Items.Count()));
    const TPoint at = ClientToScreen({0, FHeight});
    FList = new TComboList(this);
    FList->SetBounds(at.X, at.Y, FWidth, count * GetItemHeight() + 2);
    FTopIndex = std::clamp(FTopIndex, 0, std::max(0, Items.Count() - count));
    // The window must exist before KeepInList sets its scroll bar, and the top row is settled
    // before it is shown.
    FList->HandleNeeded();
    KeepInList();
    FList->Show();
    Invalidate();
}

void TComboBox::DrawItem(TCanvas* Canvas, int32_t Index, const TRect& Rect, TOwnerDrawState State) {
    if (OwnerDraw() && OnDrawItem) {
        // Put back afterwards rather than set to null, so a draw nested in another one returns to
        // the outer canvas.
        TCanvas* previous = FDrawCanvas;
        FDrawCanvas = Canvas;
        GuardEvent([&] { OnDrawItem(this, Index, Rect, State); });
        FDrawCanvas = previous;
        return;
    }
    const bool selected = State & odSelected;
    Canvas->Brush.Style = bsSolid;
    Canvas->Brush.Color = selected ? clHighlight : GetColor();
    Canvas->FillRect(Rect);
    // With nothing chosen the field is just its background.
    if (Index < 0 || Index >= Items.Count()) return;
    Canvas->Font = GetFont();
    Canvas->Font.Color = selected ? clHighlightText : GetEnabled() ? GetFont().Color : clBtnShadow;
    Canvas->Brush.Style = bsClear;
    TRect text{Rect.Left + 2, Rect.Top, Rect.Right, Rect.Bottom};
    Canvas->DrawText(Items[Index], text, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
}

void TComboBox::Paint() {
    TCanvas* canvas = TCustomControl::GetCanvas();
    TRect whole{0, 0, FWidth, FHeight};
    canvas->Brush.Style = bsSolid;
    canvas->Brush.Color = GetEnabled() ? GetColor() : clBtnFace;
    canvas->FillRect(whole);
    DrawEdge(canvas, whole, EDGE_SUNKEN, BF_RECT);
    const TRect button = ButtonRect();
    DrawFrameControl(canvas, button, DFC_BUTTON, DFCS_BUTTONPUSH | (FList ? DFCS_PUSHED : 0));
    qnui::DrawArrowGlyph(canvas, button, true, GetEnabled());
    // The edit covers the field and draws the text itself.
    if (FEdit) return;
    TRect field = FieldRect();
    field = {field.Left + 1, field.Top + 1, field.Right - 1, field.Bottom - 1};
    // While the list is open the highlight is shown there and not in the field.
    const bool focused = Focused() && !FList;
    TOwnerDrawState state = odComboBoxEdit;
    if (focused) state |= odSelected | odFocused;
    DrawItem(canvas, FItemIndex, field, state);
    // A handler that draws the item also has the focus mark left to it.
    if (focused && !(OwnerDraw() && OnDrawItem)) canvas->DrawFocusRect(field);
}

void TComboBox::MouseDown(TMouseButton Button, uint32_t Shift, int32_t X, int32_t Y) {
    if (Button == mbLeft) {
        if (FEdit) FEdit->SetFocus();
        else SetFocus();
        const TRect b = ButtonRect();
        // Without an edit a click anywhere opens or closes the list; with one, only a click in the
        // button's columns does.
        if (!FEdit || (X >= b.Left && X < b.Right)) SetDroppedDown(!GetDroppedDown());
    }
    TCustomControl::MouseDown(Button, Shift, X, Y);
}

void TComboBox::KeyDown(uint16_t& Key, uint32_t Shift) {
    // Comes first, so a key that the inherited call sets to 0 falls through the switch unused.
    TCustomControl::KeyDown(Key, Shift);
    const int32_t count = Items.Count();
    const int32_t page = std::max(1, std::min(DropDownCount, count));
    switch (Key) {
        case VK_F1 + 3:  // F4
            SetDroppedDown(!GetDroppedDown());
            Key = 0;
            return;
        case VK_DOWN:
            if (Shift & ssAlt) {
                SetDroppedDown(!GetDroppedDown());
            } else if (count > 0) {
                // From -1 this gives item 0; at the last item the index stays the same and
                // UserSelect ignores it.
                UserSelect(std::min(FItemIndex + 1, count - 1));
            }
            Key = 0;
            return;
        case VK_UP:
            if (Shift & ssAlt) SetDroppedDown(!GetDroppedDown());
            else if (count > 0) UserSelect(std::max(FItemIndex - 1, 0));
            Key = 0;
            return;
        // With item 2 chosen, a page of 8 and 20 items this goes to 10, and from 15 it stops at
        // 19.
        case VK_NEXT: if (count > 0) UserSelect(std::min(std::max(FItemIndex, 0) + page, count - 1)); Key = 0; return;
        case VK_PRIOR: if (count > 0) UserSelect(std::max(FItemIndex - page, 0)); Key = 0; return;
        // With an edit, Home and End keep their Key and so are left to move the caret.
        case VK_HOME: if (!FEdit && count > 0) { UserSelect(0); Key = 0; } return;
        case VK_END: if (!FEdit && count > 0) { UserSelect(count - 1); Key = 0; } return;
        case VK_RETURN: case VK_ESCAPE:
            // Taken only while the list is open; otherwise the keys keep their meaning for the
            // form.
            if (GetDroppedDown()) {
                SetDroppedDown(false);
                Key = 0;
            }
            return;
        default: return;
    }
}

void TComboBox::KeyPress(char16_t& Key) {
    TCustomControl::KeyPress(Key);
    if (FEdit || Key < 0x20 || Key > 0x7E || Items.Count() == 0) return;
    // The next item after the chosen one that starts with the letter, round to the start.
    const char wanted = static_cast<char>(std::tolower(static_cast<unsigned char>(Key)));
    const int32_t count = Items.Count();
    for (int32_t step = 1; step <= count; ++step) {
        // Goes round once and tries the chosen item last: with 5 items and 3 chosen the order is
        // 4, 0, 1, 2, 3. With none chosen, step 1 gives (-1 + 1 + 5) % 5 = 0.
        const int32_t i = ((FItemIndex < 0 ? -1 : FItemIndex) + step + count) % count;
        const std::string& text = Items[i];
        if (!text.empty() && std::tolower(static_cast<unsigned char>(text[0])) == wanted) {
            UserSelect(i);
            break;
        }
    }
    Key = 0;
}

void TComboBox::Dispatch(TMessage& Message) {
    switch (Message.Msg) {
        case WM_GETDLGCODE:
            Message.Result = DLGC_WANTARROWS | DLGC_WANTCHARS | (GetDroppedDown() ? DLGC_WANTALLKEYS : 0);
            return;
        case WM_SETFOCUS:
            if (FEdit) {
                // The combo hands the focus straight on to its edit and skips its own handling.
                FEdit->SetFocus();
                return;
            }
            Invalidate();
            break;
        case WM_KILLFOCUS:
            SetDroppedDown(false);
            Invalidate();
            break;
        default: break;
    }
    TCustomControl::Dispatch(Message);
}
