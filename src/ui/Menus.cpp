/*
 * Shows a popup menu by building a temporary QMenu from the root's items at each Popup and
 * stepping the application's loop until FClosed is set. A choice, by mouse or through Click, is
 * only recorded in FChosen; Popup runs it after the loop has ended and the menu is hidden.
 */
#include "ui/Menus.h"

#include <QAction>
#include <QMenu>

#include <algorithm>

#include "ui/Forms.h"
#include "ui/UIInternal.h"

TMenuItem::TMenuItem(TComponent* AOwner) : TComponent(AOwner) {}

TMenuItem::~TMenuItem() {
    Destroying();
    // Works on a copy, because each item's destructor calls Remove on this item and changes
    // FItems.
    for (TMenuItem* item : std::vector<TMenuItem*>(FItems)) delete item;
    if (FParentItem) FParentItem->Remove(this);
}

void TMenuItem::Add(TMenuItem* Item) {
    // The item leaves its former parent and its owner first, so that only the new parent deletes
    // it.
    if (Item->FParentItem) Item->FParentItem->Remove(Item);
    if (Item->GetOwner()) Item->GetOwner()->RemoveComponent(Item);
    Item->FParentItem = this;
    Item->FMenu = FMenu;
    FItems.push_back(Item);
}

void TMenuItem::Remove(TMenuItem* Item) {
    // The item is not deleted; it is left without a parent that would do so.
    FItems.erase(std::remove(FItems.begin(), FItems.end(), Item), FItems.end());
    Item->FParentItem = nullptr;
    Item->FMenu = nullptr;
}

void TMenuItem::Click() {
    if (FMenu && FMenu->FOpen) {
        FMenu->FChosen = this;
        FMenu->CloseMenu();
        return;
    }
    Chosen();
}

void TMenuItem::Chosen() {
    // A radio item stays checked when chosen again, while others flip.
    if (AutoCheck) SetChecked(RadioItem ? true : !Checked);
    if (OnClick) OnClick(this);
}

void TMenuItem::SetChecked(bool Value) {
    Checked = Value;
    if (!Value || !RadioItem || !FParentItem) return;
    for (TMenuItem* sibling : FParentItem->FItems)
        if (sibling != this && sibling->RadioItem && sibling->GroupIndex == GroupIndex) sibling->Checked = false;
}

TPopupMenu::TPopupMenu(TComponent* AOwner) : TComponent(AOwner), FItems(new TMenuItem(nullptr)) {
    FItems->FMenu = this;
}

TPopupMenu::~TPopupMenu() {
    Destroying();
    delete FItems;
}

void TPopupMenu::CloseMenu() {
    FClosed = true;
    // The loop may be asleep waiting for events; the wake-up lets it see FClosed.
    qnui::WakeLoop();
}

void TPopupMenu::Popup(int32_t X, int32_t Y) {
    if (FOpen) return;
    FPopupPoint = {X, Y};
    // Runs before the items are read, so the handler can still fill or change the menu.
    if (OnPopup) OnPopup(this);
    QMenu menu;
    // Items added to the root after it was made belong to this menu too.
    for (int32_t i = 0; i < FItems->GetCount(); ++i) {
        TMenuItem* item = FItems->GetItem(i);
        item->FMenu = this;
        if (!item->Visible) continue;
        if (item->IsLine()) {
            menu.addSeparator();
            continue;
        }
        QAction* action = menu.addAction(QString::fromStdString(item->Caption));
        action->setEnabled(item->Enabled);
        action->setCheckable(item->Checked || item->RadioItem || item->AutoCheck);
        action->setChecked(item->Checked);
        if (item->Default) {
            QFont font = action->font();
            font.setBold(true);
            action->setFont(font);
            menu.setDefaultAction(action);
        }
        QObject::connect(action, &QAction::triggered, [this, item] { FChosen = item; });
    }
    QObject::connect(&menu, &QMenu::aboutToHide, [this] { CloseMenu(); });
    FOpen = true;
    FClosed = false;
    // Reset before the menu shows: a leftover FClosed would end the loop at once.
    FChosen = nullptr;
    menu.popup(QPoint(X, Y));
    // The loop runs on while the menu is open, so posted calls and timers go on.
    TApplication* facade = GetApplication();
    while (!FClosed && facade && !facade->GetTerminated()) facade->HandleMessage();
    FOpen = false;
    menu.hide();
    // Held in a local, with the menu's state already reset, so that the handler may open this menu
    // again.
    TMenuItem* chosen = FChosen;
    FChosen = nullptr;
    if (chosen && chosen->Enabled) chosen->Chosen();
}
