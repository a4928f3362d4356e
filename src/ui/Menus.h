// Popup menus: items with captions, a default item and separators, shown
// at a screen point until an item is chosen or the menu is closed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/ActnList.h"
#include "ui/Components.h"
#include "ui/Controls.h"

class TPopupMenu;

class TMenuItem : public TComponent {
public:
    explicit TMenuItem(TComponent* AOwner);
    ~TMenuItem() override;

    // "-" makes a separator.
    std::string Caption;
    bool Enabled = true;
    bool Visible = true;
    bool Checked = false;
    // Checks (or unchecks) the item; a radio item checked unchecks the other
    // radio items of its GroupIndex under the same parent.
    void SetChecked(bool Value);
    bool RadioItem = false;
    uint8_t GroupIndex = 0;
    // Choosing the item checks it first (a radio item) or flips its check.
    bool AutoCheck = false;
    // Shown in bold; the item a double click would choose.
    bool Default = false;
    TShortCut ShortCut = 0;
    TNotifyEvent OnClick;
    bool IsLine() const { return Caption == "-"; }

    // Sub-items; the item takes them over.
    void Add(TMenuItem* Item);
    void Remove(TMenuItem* Item);
    int32_t GetCount() const { return static_cast<int32_t>(FItems.size()); }
    TMenuItem* GetItem(int32_t Index) const { return FItems.at(Index); }

    // Chooses the item: in an open menu, the menu closes and runs it;
    // otherwise OnClick runs now.
    void Click();

private:
    friend class TPopupMenu;
    // AutoCheck, then OnClick.
    void Chosen();
    TMenuItem* FParentItem = nullptr;
    TPopupMenu* FMenu = nullptr;
    std::vector<TMenuItem*> FItems;
};

class TPopupMenu : public TComponent {
public:
    explicit TPopupMenu(TComponent* AOwner);
    ~TPopupMenu() override;

    TMenuItem* GetItems() const { return FItems; }
    // Runs OnPopup, shows the menu with its top-left corner at the screen
    // point and steps the loop until an item is chosen or the menu closes;
    // the chosen item's OnClick runs before Popup returns.
    void Popup(int32_t X, int32_t Y);
    // The screen point of the last Popup.
    TPoint GetPopupPoint() const { return FPopupPoint; }
    // Closes the open menu without a choice.
    void CloseMenu();
    bool IsOpen() const { return FOpen; }
    TNotifyEvent OnPopup;

private:
    friend class TMenuItem;
    TMenuItem* FItems;
    TPoint FPopupPoint;
    bool FOpen = false;
    bool FClosed = false;
    TMenuItem* FChosen = nullptr;
};
