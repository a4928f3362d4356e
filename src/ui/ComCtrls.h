// The tool bar and its buttons: buttons with a picture of the bar's image
// list and a caption, drop-down buttons whose arrow opens a menu under the
// button, and separators, laid out left to right in rows.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "ui/Controls.h"
#include "ui/Graphics.h"
#include "ui/ImgList.h"
#include "ui/Menus.h"

class TToolBar;

enum TToolButtonStyle { tbsButton, tbsDropDown, tbsSeparator };

// A button of a tool bar. The bar places it and gives it its size: the
// picture (ImageIndex in the bar's Images) and the caption side by side,
// at least the bar's ButtonWidth wide and its ButtonHeight high; a
// drop-down button has its arrow part on the right.
class TToolButton : public TGraphicControl {
public:
    explicit TToolButton(TComponent* AOwner);
    ~TToolButton() override;

    void SetParent(TWinControl* AParent) override;
    void SetCaption(const std::string& Value) override;
    int32_t GetImageIndex() const { return FImageIndex; }
    void SetImageIndex(int32_t Value);
    TToolButtonStyle GetStyle() const { return FStyle; }
    void SetStyle(TToolButtonStyle Value);
    // The menu the arrow of a drop-down button opens; forgotten when it goes.
    TPopupMenu* GetDropdownMenu() const { return FDropdownMenu; }
    void SetDropdownMenu(TPopupMenu* Value);

    // The size the bar gives the button.
    TSize ButtonSize() const;
    // The arrow part of a drop-down button in its own coordinates; empty
    // for the other styles.
    TRect ArrowRect() const;
    // Opens the drop-down menu under the button (its bottom-left corner).
    void CheckMenuDropdown();
    // Whether the mouse is over the button (it is drawn raised on a flat bar).
    bool MouseInControl() const { return FMouseInControl; }
    bool GetPressed() const { return FPressed; }

    void Paint() override;
    void Dispatch(TMessage& Message) override;
    // OnClick, unless the press was on the drop-down arrow.
    void Click() override;

protected:
    void MouseDown(TMouseButton Button, uint32_t Shift, int32_t X, int32_t Y) override;
    void MouseUp(TMouseButton Button, uint32_t Shift, int32_t X, int32_t Y) override;
    void Notification(TComponent* AComponent, TOperation Operation) override;
    void EnabledChanged() override;

private:
    TToolBar* Bar() const;
    void SizeChanged();
    int32_t FImageIndex = -1;
    TToolButtonStyle FStyle = tbsButton;
    TPopupMenu* FDropdownMenu = nullptr;
    bool FMouseInControl = false;
    bool FPressed = false;       // the left button went down on the button part
    bool FArrowPressed = false;  // the last press was on the arrow
};

enum TEdgeBorder : uint8_t { ebLeft = 1, ebTop = 2, ebRight = 4, ebBottom = 8 };
using TEdgeBorders = uint8_t;

using TTBCustomDrawEvent = std::function<void(TToolBar* Sender, const TRect& ARect, bool& DefaultDraw)>;

class TToolBar : public TCustomControl {
public:
    explicit TToolBar(TComponent* AOwner);
    ~TToolBar() override;

    // Buttons that no longer fit in the client width go on to a new row.
    bool GetWrapable() const { return FWrapable; }
    void SetWrapable(bool Value);
    // Flat: a button shows its frame only while the mouse is over it or it is pressed.
    bool GetFlat() const { return FFlat; }
    void SetFlat(bool Value);
    // Transparent: the parent shows through the bar's background.
    bool GetTransparent() const { return FTransparent; }
    void SetTransparent(bool Value);
    // AutoSize: the bar's height follows its rows of buttons.
    bool GetAutoSize() const { return FAutoSize; }
    void SetAutoSize(bool Value);
    // The etched edges of the frame, two pixels on each edge named.
    TEdgeBorders GetEdgeBorders() const { return FEdgeBorders; }
    void SetEdgeBorders(TEdgeBorders Value);
    // The buttons' pictures; forgotten when the list goes.
    TCustomImageList* GetImages() const { return FImages; }
    void SetImages(TCustomImageList* Value);
    int32_t GetButtonWidth() const { return FButtonWidth; }
    int32_t GetButtonHeight() const { return FButtonHeight; }

    int32_t GetButtonCount() const;
    TToolButton* GetButton(int32_t Index) const;

    // Runs before the buttons are drawn, on the client canvas over the
    // client rectangle; DefaultDraw false leaves the buttons undrawn.
    TTBCustomDrawEvent OnCustomDraw;

    // Places the buttons from the client's top-left corner, row by row.
    void ArrangeButtons();
    // Whether the buttons are being drawn in this paint.
    bool DrawingButtons() const { return FDrawButtons; }

protected:
    void Paint() override;
    void ControlsChanged() override;
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    void ImagesChanged();
    bool FWrapable = true;
    bool FFlat = false;
    bool FTransparent = false;
    bool FAutoSize = false;
    TEdgeBorders FEdgeBorders = ebTop;
    TCustomImageList* FImages = nullptr;
    TChangeLink FImageChangeLink;
    int32_t FButtonWidth = 23;
    int32_t FButtonHeight = 22;
    bool FArranging = false;
    bool FDrawButtons = true;
};
