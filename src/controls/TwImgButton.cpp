/*
 * Draws a button as one picture of an image list, chosen from its disabled, down, pressed, hot,
 * focused and default flags. Mouse, focus and property code only changes those flags and asks for
 * a redraw; the draw message then goes through PictureFor, which picks the ideal picture and lets
 * it fall back to one the list holds. Hot is kept right by enter and leave messages together with
 * a timer that compares the pointer's place with the button. In toggle mode the release gives the
 * click itself, and FReleaseClicked swallows the one that follows.
 */
#include "controls/TwImgButton.h"

#include "ui/Forms.h"
#include "ui/Input.h"

TTwImgButton::TTwImgButton(TComponent* AOwner)
    : TButton(AOwner), FImageChangeLink(std::make_unique<TChangeLink>()), FTimer(new TTimer(this)) {
    SetOwnerDraw(true);
    FImageChangeLink->OnChange = [this](TComponent*) {
        // The list's picture size may have changed as well as its pictures, so the button takes it
        // again before redrawing.
        TakeListSize();
        Invalidate();
    };
    FTimer->SetInterval(HoverPollInterval);
    FTimer->SetOnTimer([this](TComponent*) { CheckHover(); });
}

TTwImgButton::~TTwImgButton() {
    // Comes first so that SetImages below sees the button being destroyed and asks for no redraw.
    // The link must still exist during that call, as it is unregistered from the list there; only
    // then is it released.
    Destroying();
    SetImages(nullptr);
    delete FTimer;
    FTimer = nullptr;
    FImageChangeLink.reset();
}

void TTwImgButton::SetImages(TCustomImageList* Value) {
    if (Value == FImages) return;
    if (FImages) {
        FImages->UnRegisterChanges(FImageChangeLink.get());
        FImages->RemoveFreeNotification(this);
    }
    FImages = Value;
    if (FImages) {
        TakeListSize();
        FImages->RegisterChanges(FImageChangeLink.get());
        // Asks to be told when the list is freed, so that Notification can drop the pointer before
        // it is used again.
        FImages->FreeNotification(this);
    }
    if (!IsDestroying()) Invalidate();
}

void TTwImgButton::TakeListSize() {
    if (FImages) SetBounds(FLeft, FTop, FImages->GetWidth(), FImages->GetHeight());
}

void TTwImgButton::Notification(TComponent* AComponent, TOperation Operation) {
    TButton::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent == FImages) {
        FImages = nullptr;
        if (!IsDestroying()) Invalidate();
    }
}

void TTwImgButton::SetDown(bool Value) {
    if (Value == FDown) return;
    FDown = Value;
    Invalidate();
}

void TTwImgButton::SetIsDefault(bool Value) {
    if (Value == FIsDefault) return;
    FIsDefault = Value;
    Invalidate();
}

void TTwImgButton::SetDefault(bool Value) {
    TButton::SetDefault(Value);
    const TForm* form = GetParentForm(this);
    const TWinControl* focused = form ? form->GetActiveControl() : nullptr;
    // While a button has the focus, that button is the default one, so a changed Default property
    // shows only when the focus is elsewhere. Without a form there is no focused control, and
    // Value is taken directly.
    if (!dynamic_cast<const TButton*>(focused)) SetIsDefault(Value);
}

void TTwImgButton::CreateWnd() {
    TButton::CreateWnd();
    const TForm* form = GetParentForm(this);
    const TWinControl* focused = form ? form->GetActiveControl() : nullptr;
    // Works out the default state again by the same rule as CM_FOCUSCHANGED, since no focus change
    // need follow the creation of the window.
    SetIsDefault(dynamic_cast<const TButton*>(focused) ? focused == this : GetDefault());
}

int32_t TTwImgButton::StatePicture(bool Disabled, bool Down, bool Pressed, bool Hot, bool FocusedTabStop,
                                   bool IsDefault) {
    if (Disabled) return piDisabled;
    // A press shows the down picture only while the pointer stays on the
    // button; pressing a button that is down shows it up.
    const bool shown = (Down != Pressed) != (Pressed && !Hot);
    int32_t index;
    if (shown) index = FocusedTabStop ? piDownFocused : piDown;
    else index = FocusedTabStop ? piFocused : IsDefault ? piDefault : piNormal;
    // Relies on each hot picture standing directly after its plain one, as piDown 2 and piDownHot
    // 3 do; the enum's order must keep this.
    return Hot ? index + 1 : index;
}

int32_t TTwImgButton::FallbackPicture(int32_t Index, int32_t Count) {
    if (Count <= 0) return -1;
    // Gives up one detail at a time until the index fits. With 3 pictures, piDownFocusedHot 8
    // becomes piDownHot 3, then piDown 2, which exists. Each chain ends at piNormal 0, so the loop
    // stops for any positive Count.
    while (Index >= Count) {
        switch (Index) {
            case piDownHot: case piDownFocused: Index = piDown; break;
            case piFocusedHot: case piDefaultHot: Index = piNormalHot; break;
            case piDownFocusedHot: Index = piDownHot; break;
            default: Index = piNormal; break;
        }
    }
    return Index;
}

int32_t TTwImgButton::PictureFor(uint32_t ItemState) const {
    const int32_t index = StatePicture((ItemState & ODS_DISABLED) != 0, FDown, FPressed, FHot,
                                       (ItemState & ODS_FOCUS) != 0 && TabStop, FIsDefault);
    // Without a list the count is 0 and the result -1, which is why DrawItem may use FImages
    // unchecked once the picture is not negative.
    return FallbackPicture(index, FImages ? FImages->GetCount() : 0);
}

void TTwImgButton::DrawItem(const TDrawItemStruct& Item) {
    const int32_t picture = PictureFor(Item.itemState);
    if (picture < 0) {
        // Nothing to show: the outline of the client rectangle.
        Item.Canvas->Pen = TPen{};
        Item.Canvas->Brush.Style = bsClear;
        Item.Canvas->Rectangle(Item.rcItem);
        return;
    }
    FImages->Draw(Item.Canvas, Item.rcItem.Left, Item.rcItem.Top, picture, true);
}

void TTwImgButton::Dispatch(TMessage& Message) {
    switch (Message.Msg) {
        case CN_DRAWITEM:
            if (const auto* item = reinterpret_cast<const TDrawItemStruct*>(Message.LParam); item && item->Canvas)
                DrawItem(*item);
            Message.Result = 1;
            return;
        case CN_MEASUREITEM:
            if (auto* item = reinterpret_cast<TMeasureItemStruct*>(Message.LParam)) {
                item->itemWidth = static_cast<uint32_t>(GetWidth());
                item->itemHeight = static_cast<uint32_t>(GetHeight());
            }
            Message.Result = 1;
            return;
        case CM_MOUSEENTER:
            TButton::Dispatch(Message);
            // A disabled button never turns hot.
            if (!GetEnabled()) return;
            FHot = true;
            Repaint();
            // Polling notices a pointer that leaves without a further mouse move reaching the
            // button; the leave case stops it.
            FTimer->SetEnabled(true);
            return;
        case CM_MOUSELEAVE:
            // The leave that names this button as the one entering is no leave.
            if (reinterpret_cast<TControl*>(Message.LParam) == this) return;
            TButton::Dispatch(Message);
            if (!FHot) return;
            FHot = false;
            FTimer->SetEnabled(false);
            Repaint();
            return;
        case CM_FOCUSCHANGED: {
            // The focused button is the default one; with the focus on
            // anything else the button whose Default is set.
            const auto* focused = reinterpret_cast<const TControl*>(Message.LParam);
            SetIsDefault(dynamic_cast<const TButton*>(focused) ? focused == this : GetDefault());
            break;
        }
        case CM_DIALOGKEY:
        case CN_KEYDOWN:
            // A key may be about to click the button, and that click must not be mistaken for the
            // repeat of an earlier toggling release.
            FReleaseClicked = false;
            break;
        default: break;
    }
    TButton::Dispatch(Message);
}

void TTwImgButton::CheckHover() {
    if (!GetEnabled()) return;
    const TPoint at = ScreenToClient(Mouse()->GetCursorPos());
    const bool inside = at.X >= 0 && at.Y >= 0 && at.X < GetWidth() && at.Y < GetHeight();
    // Passes 0 as LParam, so the leave case never takes this message for one naming the button
    // itself. Nothing is sent while the state is unchanged, so repeated polls cause no redraws.
    if (inside != FHot) Perform(inside ? CM_MOUSEENTER : CM_MOUSELEAVE, 0, 0);
}

void TTwImgButton::EnabledChanged() {
    TButton::EnabledChanged();
    // Hot is not followed by CheckHover while disabled, so a pointer already resting on the button
    // is picked up here on enabling.
    CheckHover();
    Invalidate();
}

void TTwImgButton::MouseDown(TMouseButton Button, uint32_t Shift, int32_t X, int32_t Y) {
    // Drops a mark left over from an earlier release, so the click of this new press is not
    // swallowed.
    FReleaseClicked = false;
    TButton::MouseDown(Button, Shift, X, Y);
    if (Button != mbLeft || !GetEnabled()) return;
    FPressed = true;
    Repaint();
}

void TTwImgButton::MouseMove(uint32_t Shift, int32_t X, int32_t Y) {
    TButton::MouseMove(Shift, X, Y);
    CheckHover();
}

void TTwImgButton::MouseUp(TMouseButton Button, uint32_t Shift, int32_t X, int32_t Y) {
    TButton::MouseUp(Button, Shift, X, Y);
    if (Button != mbLeft) return;
    const bool inside = X >= 0 && Y >= 0 && X < GetWidth() && Y < GetHeight();
    FPressed = false;
    if (FAllowDown) {
        if (inside) {
            // Toggled before the click, so a click handler reads the new Down value. A release
            // outside leaves Down as it was.
            FDown = !FDown;
            TButton::Click();
            // The platform button clicks for this release too, right after.
            FReleaseClicked = true;
        }
    } else {
        FDown = false;
    }
    Repaint();
}

void TTwImgButton::Click() {
    // Swallows exactly one click, then clears the mark. MouseUp calls TButton::Click directly and
    // so does not pass through here.
    if (FReleaseClicked) {
        FReleaseClicked = false;
        return;
    }
    TButton::Click();
}
