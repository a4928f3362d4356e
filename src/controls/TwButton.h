// Styled buttons: the push button of the dialogs and pages and the flat
// speed button, both painted with a face of their button style; the timer
// component that clears hover faces left behind; and the broadcast that
// keeps one hover face per form.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "controls/TwButtonStyle.h"
#include "ui/ActnList.h"
#include "ui/Buttons.h"
#include "ui/ExtCtrls.h"
#include "ui/Menus.h"

// The theming layer's question whether it may subclass a control; an
// answer of -1 keeps it away.
constexpr uint32_t CM_DENYSUBCLASSING = CM_BASE + 2000;

// Visits every control inside Parent, descending into windowed ones.
void ForEachControl(TWinControl* Parent, const std::function<void(TControl*)>& Visit);
// Tells every control of Control's form (its top-most parent) that the
// mouse left it for Entering: CM_MOUSELEAVE with Entering as LParam.
void BroadcastMouseLeave(TControl* Control, TControl* Entering);

// A push button drawn by its owner with the faces of TwStyle; without a
// style it looks like a bitmap button.
class TTwButton : public TBitBtn {
public:
    explicit TTwButton(TComponent* AOwner);
    ~TTwButton() override;

    TTwButtonStyle* GetTwStyle() const { return FTwStyle; }
    void SetTwStyle(TTwButtonStyle* Value);
    int32_t GetImageIndex() const { return FImageIndex; }
    void SetImageIndex(int32_t Value);
    // Takes the focus and shows the focused faces; also the tab stop.
    bool GetHoldFocus() const { return FHoldFocus; }
    void SetHoldFocus(bool Value);
    // Shown below the button instead of a click.
    TPopupMenu* GetDropDownMenu() const { return FDropDownMenu; }
    void SetDropDownMenu(TPopupMenu* Value);
    // The focus rectangle around the style's content area of a focused face.
    bool GetDrawFocusRectangle() const { return FDrawFocusRectangle; }
    void SetDrawFocusRectangle(bool Value);
    bool MouseInControl() const { return FMouseInControl; }

    // Sets the hover state from where the cursor is now.
    void UpdateTracking();
    // The drop-down menu, or the button's click; then UpdateTracking.
    void Click() override;
    void Dispatch(TMessage& Message) override;
    void ActionChange(TBasicAction* Sender) override;

protected:
    void EnabledChanged() override;
    void MouseMove(uint32_t Shift, int32_t X, int32_t Y) override;
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    TButtonFace FaceOf(uint32_t ItemState) const;
    void DrawItem(const TDrawItemStruct& Item);
    TTwButtonStyle* FTwStyle = nullptr;
    std::unique_ptr<TTwButtonStyleChangeLink> FLink;
    TPopupMenu* FDropDownMenu = nullptr;
    int32_t FImageIndex = -1;
    bool FHoldFocus = true;
    bool FDrawFocusRectangle = false;
    bool FMouseInControl = false;
    bool FDropDownOpen = false;
};

// A flat speed button painted with the faces of its Style; Flat and
// Transparent are always on once loaded.
class TTwSpeedButton : public TSpeedButton {
public:
    explicit TTwSpeedButton(TComponent* AOwner);
    ~TTwSpeedButton() override;

    TTwButtonStyle* GetStyle() const { return FStyle; }
    void SetStyle(TTwButtonStyle* Value);
    int32_t GetImageIndex() const { return FImageIndex; }
    void SetImageIndex(int32_t Value);
    TPopupMenu* GetDropDownMenu() const { return FDropDownMenu; }
    void SetDropDownMenu(TPopupMenu* Value);

    void UpdateTracking();
    void Click() override;
    void Paint() override;
    void Dispatch(TMessage& Message) override;
    void ActionChange(TBasicAction* Sender) override;

protected:
    void Loaded() override;
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    TTwButtonStyle* FStyle = nullptr;
    std::unique_ptr<TTwButtonStyleChangeLink> FLink;
    TPopupMenu* FDropDownMenu = nullptr;
    int32_t FImageIndex = -1;
};

// Every Timeout milliseconds while Active, the styled buttons of its form
// (up its owner chain) look again where the cursor is: a hover face whose
// mouse-leave never came (modal windows, menus, fast moves) goes.
class TTWButtonsReset : public TComponent {
public:
    explicit TTWButtonsReset(TComponent* AOwner);
    bool GetActive() const { return FTimer->GetEnabled(); }
    void SetActive(bool Value) { FTimer->SetEnabled(Value); }
    uint32_t GetTimeout() const { return FTimer->GetInterval(); }
    void SetTimeout(uint32_t Value) { FTimer->SetInterval(Value); }

private:
    void Tick();
    TTimer* FTimer;
};
