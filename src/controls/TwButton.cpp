/*
 * Draws two kinds of button with style faces and keeps their hover state right. A mouse-enter is
 * handled by the button itself and then broadcast as a mouse-leave to the controls of its form,
 * with the entering button as LParam so that it can ignore its own broadcast. UpdateTracking
 * compares the state with the real cursor position and sends the matching message; the push button
 * calls it after clicks, moves and enabling, and the reset timer calls it for both kinds. Styles
 * and menus are held as plain pointers, which Notification clears when their objects go.
 */
#include "controls/TwButton.h"

#include "ui/Forms.h"
#include "ui/Input.h"

// Goes depth first, each control before its children; a null Parent is an empty tree. The control
// is used again after Visit, so Visit must not destroy it.
void ForEachControl(TWinControl* Parent, const std::function<void(TControl*)>& Visit) {
    if (!Parent) return;
    for (int32_t i = 0; i < Parent->GetControlCount(); ++i) {
        TControl* control = Parent->GetControl(i);
        Visit(control);
        if (auto* windowed = dynamic_cast<TWinControl*>(control)) ForEachControl(windowed, Visit);
    }
}

// A control without a parent has nobody to tell. The top-most parent itself gets no message, while
// Control does.
void BroadcastMouseLeave(TControl* Control, TControl* Entering) {
    TWinControl* top = Control->GetParent();
    if (!top) return;
    while (top->GetParent()) top = top->GetParent();
    ForEachControl(top, [Entering](TControl* c) { c->Perform(CM_MOUSELEAVE, 0, reinterpret_cast<LPARAM>(Entering)); });
}

namespace {

// Whether the control under the cursor, disabled ones included, is Control.
bool CursorOver(const TControl* Control) { return FindDragTarget(Mouse()->GetCursorPos(), true) == Control; }

// Points a control's drop-down menu at Value, with the free notification.
void LinkMenu(TComponent* Control, TPopupMenu*& Field, TPopupMenu* Value) {
    if (Value == Field) return;
    if (Field) Field->RemoveFreeNotification(Control);
    Field = Value;
    if (Field) Field->FreeNotification(Control);
}

}  // namespace

// ---- TTwButton --------------------------------------------------------------

TTwButton::TTwButton(TComponent* AOwner) : TBitBtn(AOwner), FLink(std::make_unique<TTwButtonStyleChangeLink>()) {
    FLink->OnChange = [this](TComponent*) {
        if (!IsLoading()) Repaint();
    };
    TabStop = FHoldFocus;
}

TTwButton::~TTwButton() {
    // Marks the button as going before the style is unlinked, so that SetTwStyle does not repaint
    // it. The link is freed last, when no style refers to it any more.
    Destroying();
    SetTwStyle(nullptr);
    SetDropDownMenu(nullptr);
    FLink.reset();
}

void TTwButton::SetTwStyle(TTwButtonStyle* Value) {
    // LinkStyle stands first in the condition so that the style is also linked while loading; only
    // the repaint is skipped then.
    if (LinkStyle(this, FTwStyle, FLink.get(), Value) && !IsLoading() && !IsDestroying()) Repaint();
}

void TTwButton::SetImageIndex(int32_t Value) {
    FImageIndex = Value;
    if (!IsLoading()) Invalidate();
}

void TTwButton::SetHoldFocus(bool Value) {
    if (Value == FHoldFocus) return;
    FHoldFocus = Value;
    TabStop = Value;
}

void TTwButton::SetDropDownMenu(TPopupMenu* Value) { LinkMenu(this, FDropDownMenu, Value); }

void TTwButton::SetDrawFocusRectangle(bool Value) {
    FDrawFocusRectangle = Value;
    if (!IsLoading()) Invalidate();
}

void TTwButton::Notification(TComponent* AComponent, TOperation Operation) {
    TBitBtn::Notification(AComponent, Operation);
    if (Operation != opRemove) return;
    if (AComponent == FTwStyle) {
        // With the pointer cleared, the next CN_DRAWITEM takes the base drawing instead of using a
        // dead style.
        FTwStyle = nullptr;
        if (!IsDestroying()) Invalidate();
    }
    if (AComponent == FDropDownMenu) FDropDownMenu = nullptr;
}

// The first match wins: disabled, pressed or menu open, focused, hot, default. A focused button
// under the mouse is bfFocusedHot, but just bfHot when HoldFocus is off.
TButtonFace TTwButton::FaceOf(uint32_t ItemState) const {
    if (ItemState & ODS_DISABLED) return bfDisabled;
    if ((ItemState & ODS_SELECTED) || FDropDownOpen) return bfPressed;
    if ((ItemState & ODS_FOCUS) && FHoldFocus) return FMouseInControl ? bfFocusedHot : bfFocused;
    if (FMouseInControl) return bfHot;
    if (GetDefault()) return bfDefault;
    return bfNormal;
}

// Needs a style; Dispatch checks for it before calling.
void TTwButton::DrawItem(const TDrawItemStruct& Item) {
    const TButtonFace face = FaceOf(Item.itemState);
    FTwStyle->DrawButton(Item.Canvas, this, Item.rcItem, face, GetCaption(), 0, Layout, FImageIndex, Margin, Spacing);
    if (FDrawFocusRectangle && (face == bfFocused || face == bfFocusedHot)) {
        // Around the style's content area, stretched with the button.
        TClientRectangle* content = FTwStyle->GetClientRect();
        // Left and top are taken as they are, right and bottom keep their distance from the edge:
        // a content right of 35 in a state 40 wide becomes 95 on a button 100 wide.
        Item.Canvas->DrawFocusRect({content->GetLeft(), content->GetTop(),
                                    GetClientWidth() + content->GetRight() - FTwStyle->GetStateWidth(),
                                    GetClientHeight() + content->GetBottom() - FTwStyle->GetStateHeight()});
    }
}

void TTwButton::Dispatch(TMessage& Message) {
    switch (Message.Msg) {
        case CN_DRAWITEM:
            if (!FTwStyle) break;
            if (const auto* item = reinterpret_cast<const TDrawItemStruct*>(Message.LParam); item->Canvas)
                DrawItem(*item);
            Message.Result = 1;
            return;
        case CM_MOUSEENTER:
            TBitBtn::Dispatch(Message);
            // The flag is set before the broadcast, so the button's own copy is turned away by the
            // LParam test alone; other buttons without hover drop theirs by their flag and do not
            // repaint.
            FMouseInControl = true;
            Repaint();
            BroadcastMouseLeave(this, this);
            return;
        case CM_MOUSELEAVE:
            // The broadcast of this button's own enter is no leave.
            if (!FMouseInControl || reinterpret_cast<TControl*>(Message.LParam) == this) return;
            TBitBtn::Dispatch(Message);
            FMouseInControl = false;
            Repaint();
            return;
        case CM_DENYSUBCLASSING:
            Message.Result = -1;
            return;
        default: break;
    }
    TBitBtn::Dispatch(Message);
}

void TTwButton::UpdateTracking() {
    if (!GetEnabled()) return;
    const bool inside = CursorOver(this);
    // The opposite first, so that the message always changes the state.
    FMouseInControl = !inside;
    // LParam 0 names no entering control, so the leave passes the test in Dispatch. The button
    // repaints on every call, even when the hover state stays the same.
    Perform(inside ? CM_MOUSEENTER : CM_MOUSELEAVE, 0, 0);
}

void TTwButton::Click() {
    if (FDropDownMenu) {
        // FaceOf shows the pressed face while this flag is set, hence the repaints on both sides
        // of Popup. The menu opens at the button's lower left corner.
        FDropDownOpen = true;
        Repaint();
        const TPoint at = ClientToScreen({0, GetHeight()});
        FDropDownMenu->Popup(at.X, at.Y);
        FDropDownOpen = false;
        Repaint();
    } else {
        TBitBtn::Click();
    }
    // The button is still used here, so a click handler must not free it.
    UpdateTracking();
}

void TTwButton::EnabledChanged() {
    TBitBtn::EnabledChanged();
    if (!HandleAllocated()) return;
    // Does nothing for a button just disabled; the Repaint below then brings the disabled face.
    UpdateTracking();
    Repaint();
}

void TTwButton::MouseMove(uint32_t Shift, int32_t X, int32_t Y) {
    TBitBtn::MouseMove(Shift, X, Y);
    // Brings back a hover state that another control's broadcast has cleared. Testing the flag
    // first avoids a repaint on each move.
    if (!FMouseInControl) UpdateTracking();
}

void TTwButton::ActionChange(TBasicAction* Sender) {
    TBitBtn::ActionChange(Sender);
    auto* action = dynamic_cast<TCustomAction*>(Sender);
    if (!action) return;
    // An action linked while it loads fills in only an image index left at -1.
    const bool checkDefaults = Sender->IsLoading();
    // An index of 5 set on the button survives a loading action, while -1 is replaced; at other
    // times the action's index wins.
    if (!checkDefaults || FImageIndex == -1) SetImageIndex(action->GetImageIndex());
}

// ---- TTwSpeedButton ---------------------------------------------------------

TTwSpeedButton::TTwSpeedButton(TComponent* AOwner)
    : TSpeedButton(AOwner), FLink(std::make_unique<TTwButtonStyleChangeLink>()) {
    Flat = true;
    Transparent = true;
    FLink->OnChange = [this](TComponent*) {
        if (!IsLoading()) Invalidate();
    };
}

TTwSpeedButton::~TTwSpeedButton() {
    Destroying();
    SetStyle(nullptr);
    SetDropDownMenu(nullptr);
    FLink.reset();
}

void TTwSpeedButton::Loaded() {
    TSpeedButton::Loaded();
    // Set again because loading may have stored other values over those of the constructor.
    Flat = true;
    Transparent = true;
}

void TTwSpeedButton::SetStyle(TTwButtonStyle* Value) {
    if (LinkStyle(this, FStyle, FLink.get(), Value) && !IsLoading() && !IsDestroying()) Invalidate();
}

void TTwSpeedButton::SetImageIndex(int32_t Value) {
    FImageIndex = Value;
    Invalidate();
}

void TTwSpeedButton::SetDropDownMenu(TPopupMenu* Value) { LinkMenu(this, FDropDownMenu, Value); }

void TTwSpeedButton::Notification(TComponent* AComponent, TOperation Operation) {
    TSpeedButton::Notification(AComponent, Operation);
    if (Operation != opRemove) return;
    if (AComponent == FStyle) {
        FStyle = nullptr;
        if (!IsDestroying()) Invalidate();
    }
    if (AComponent == FDropDownMenu) FDropDownMenu = nullptr;
}

void TTwSpeedButton::Paint() {
    if (!FStyle) {
        TSpeedButton::Paint();
        return;
    }
    // Brings the state in line with Enabled before a face is chosen. A button enabled again
    // returns to bsExclusive if it is the pressed one of a group, else to bsUp.
    if (!GetEnabled()) SetState(bsDisabled);
    else if (GetState() == bsDisabled) SetState(GetDown() && GroupIndex != 0 ? bsExclusive : bsUp);
    TButtonFace face = bfNormal;
    switch (GetState()) {
        case bsUp: face = MouseInControl() ? bfHot : bfNormal; break;
        case bsDisabled: face = bfDisabled; break;
        case bsDown: face = bfPressed; break;
        case bsExclusive: face = MouseInControl() ? bfPressedHot : bfPressed; break;
    }
    FStyle->DrawButton(GetCanvas(), this, {0, 0, GetWidth(), GetHeight()}, face, GetCaption(), 0, Layout,
                       FImageIndex, Margin, Spacing);
}

void TTwSpeedButton::Dispatch(TMessage& Message) {
    switch (Message.Msg) {
        case CM_MOUSEENTER:
            TSpeedButton::Dispatch(Message);
            BroadcastMouseLeave(this, this);
            return;
        case CM_MOUSELEAVE:
            // Drops just the echo of its own enter; hover itself is tracked by the base class.
            if (reinterpret_cast<TControl*>(Message.LParam) == this) return;
            break;
        case CM_DENYSUBCLASSING:
            Message.Result = -1;
            return;
        default: break;
    }
    TSpeedButton::Dispatch(Message);
}

void TTwSpeedButton::UpdateTracking() {
    if (!Flat || !GetEnabled()) return;
    Perform(CursorOver(this) ? CM_MOUSEENTER : CM_MOUSELEAVE, 0, 0);
}

void TTwSpeedButton::Click() {
    if (!FDropDownMenu) {
        TSpeedButton::Click();
        return;
    }
    // Holds the button down around Popup; with a menu the base click does not run.
    SetState(bsDown);
    const TPoint at = ClientToScreen({0, GetHeight()});
    FDropDownMenu->Popup(at.X, at.Y);
    SetState(bsUp);
}

void TTwSpeedButton::ActionChange(TBasicAction* Sender) {
    TSpeedButton::ActionChange(Sender);
    // Takes the action's index in every case, also while the action loads, unlike TTwButton.
    if (auto* action = dynamic_cast<TCustomAction*>(Sender)) SetImageIndex(action->GetImageIndex());
}

// ---- TTWButtonsReset --------------------------------------------------------

TTWButtonsReset::TTWButtonsReset(TComponent* AOwner) : TComponent(AOwner), FTimer(new TTimer(this)) {
    // Stays off until SetActive; the timer is owned by this component and goes with it.
    FTimer->SetEnabled(false);
    FTimer->SetInterval(3000);
    FTimer->SetOnTimer([this](TComponent*) { Tick(); });
}

void TTWButtonsReset::Tick() {
    // Climbs past owners that are not forms and stops at the nearest form; without one the tick
    // does nothing.
    for (TComponent* owner = GetOwner(); owner; owner = owner->GetOwner()) {
        auto* form = dynamic_cast<TForm*>(owner);
        if (!form) continue;
        ForEachControl(form, [](TControl* c) {
            if (auto* button = dynamic_cast<TTwButton*>(c)) button->UpdateTracking();
            else if (auto* speed = dynamic_cast<TTwSpeedButton*>(c)) speed->UpdateTracking();
        });
        return;
    }
}
