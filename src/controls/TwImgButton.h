// A push button drawn entirely from the pictures of an image list, one
// picture a visual state, with fallbacks for lists that hold fewer; it can
// act as a toggle (AllowDown). The launcher's main frame uses it for its
// small guide button.
#pragma once

#include <cstdint>
#include <memory>

#include "ui/ExtCtrls.h"
#include "ui/ImgList.h"
#include "ui/StdCtrls.h"

class TTwImgButton : public TButton {
public:
    // Pictures of the states, by their place in the list.
    enum : int32_t {
        piNormal = 0,
        piNormalHot = 1,
        piDown = 2,
        piDownHot = 3,
        piDisabled = 4,
        piFocused = 5,
        piFocusedHot = 6,
        piDownFocused = 7,
        piDownFocusedHot = 8,
        piDefault = 9,
        piDefaultHot = 10,
        PictureCount = 11
    };
    // How often the pointer's place is looked at while the button may be hot.
    static constexpr uint32_t HoverPollInterval = 50;

    explicit TTwImgButton(TComponent* AOwner);
    ~TTwImgButton() override;

    TCustomImageList* GetImages() const { return FImages; }
    // Takes the list's picture size as the button's size.
    void SetImages(TCustomImageList* Value);
    bool GetAllowDown() const { return FAllowDown; }
    void SetAllowDown(bool Value) { FAllowDown = Value; }
    bool GetDown() const { return FDown; }
    void SetDown(bool Value);
    bool GetPressed() const { return FPressed; }
    bool GetHot() const { return FHot; }
    // Whether the button is the form's default button now: the focused
    // button, or with the focus elsewhere the one whose Default is set.
    bool GetIsDefault() const { return FIsDefault; }
    // Also updates IsDefault when the focus is on no other button.
    void SetDefault(bool Value);

    // The picture a state shows, before the fallback.
    static int32_t StatePicture(bool Disabled, bool Down, bool Pressed, bool Hot, bool FocusedTabStop,
                                bool IsDefault);
    // Index, or the picture it falls back to in a list of Count pictures;
    // -1 for an empty list.
    static int32_t FallbackPicture(int32_t Index, int32_t Count);
    // The picture drawn now for the owner-draw state ItemState (ODS_ flags).
    int32_t PictureFor(uint32_t ItemState) const;

    void Click() override;
    void Dispatch(TMessage& Message) override;

protected:
    void CreateWnd() override;
    void EnabledChanged() override;
    void MouseDown(TMouseButton Button, uint32_t Shift, int32_t X, int32_t Y) override;
    void MouseMove(uint32_t Shift, int32_t X, int32_t Y) override;
    void MouseUp(TMouseButton Button, uint32_t Shift, int32_t X, int32_t Y) override;
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    // Sends the mouse-enter or mouse-leave notification when whether the
    // pointer lies inside differs from Hot.
    void CheckHover();
    void DrawItem(const TDrawItemStruct& Item);
    void TakeListSize();
    void SetIsDefault(bool Value);
    TCustomImageList* FImages = nullptr;
    std::unique_ptr<TChangeLink> FImageChangeLink;
    TTimer* FTimer = nullptr;
    bool FAllowDown = false;
    bool FDown = false;
    bool FPressed = false;
    bool FHot = false;
    bool FIsDefault = false;
    // The click of a toggling release was given already; the platform
    // button's own click for the same release is not given twice.
    bool FReleaseClicked = false;
};
