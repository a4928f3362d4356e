/*
 * Keeps commands, the controls linked to them and their action lists in step. A setter that really
 * changes a value calls Change, which notifies each linked control. Execution passes the enabled
 * check, then the application facade, and reaches OnExecute only if the facade declines. Actions
 * and lists point at each other, and each destructor here clears the pointers to its object held
 * elsewhere.
 */
#include "ui/ActnList.h"

#include <algorithm>

#include "ui/Controls.h"
#include "ui/Forms.h"

TShortCut ShortCut(uint16_t Key, uint32_t Shift) {
    // Only the low byte of the key is kept, leaving the high bits to the modifiers: key 0x53 with
    // ssCtrl gives 0x4053.
    TShortCut result = Key & 0xFF;
    if (Shift & ssShift) result |= scShift;
    if (Shift & ssCtrl) result |= scCtrl;
    if (Shift & ssAlt) result |= scAlt;
    return result;
}

// ---- TBasicAction -----------------------------------------------------------

TBasicAction::TBasicAction(TComponent* AOwner) : TComponent(AOwner) {}

TBasicAction::~TBasicAction() {
    Destroying();
    for (TControl* client : FClients) client->FAction = nullptr;
    FClients.clear();
}

bool TBasicAction::Execute() {
    TApplication* facade = GetApplication();
    if (facade && facade->ExecuteAction(this)) return true;
    if (!OnExecute) return false;
    OnExecute(this);
    return true;
}

void TBasicAction::RegisterClient(TControl* Client) {
    // Registering twice keeps one entry, so a client is notified once per change.
    if (std::find(FClients.begin(), FClients.end(), Client) == FClients.end()) FClients.push_back(Client);
    Client->FAction = this;
}

void TBasicAction::UnregisterClient(TControl* Client) {
    FClients.erase(std::remove(FClients.begin(), FClients.end(), Client), FClients.end());
    // A client that has since been linked to another action keeps that link.
    if (Client->FAction == this) Client->FAction = nullptr;
}

void TBasicAction::Change() {
    // Walks a copy, because a client may register or unregister while it is being notified.
    for (TControl* client : std::vector<TControl*>(FClients)) client->ActionChange(this);
}

// ---- TCustomAction ----------------------------------------------------------

TCustomAction::TCustomAction(TComponent* AOwner) : TBasicAction(AOwner) {
    // An action made on an action list belongs to it.
    if (auto* list = dynamic_cast<TActionList*>(AOwner)) SetActionList(list);
}

TCustomAction::~TCustomAction() {
    Destroying();
    SetActionList(nullptr);
}

void TCustomAction::SetCaption(const std::string& Value) {
    if (Value == FCaption) return;
    FCaption = Value;
    Change();
}

void TCustomAction::SetHint(const std::string& Value) {
    if (Value == FHint) return;
    FHint = Value;
    Change();
}

void TCustomAction::SetEnabled(bool Value) {
    if (Value == FEnabled) return;
    FEnabled = Value;
    Change();
}

void TCustomAction::SetImageIndex(int32_t Value) {
    if (Value == FImageIndex) return;
    FImageIndex = Value;
    Change();
}

void TCustomAction::SetActionList(TActionList* Value) {
    if (Value == FActionList) return;
    // Leaves the old list before joining the new one, so an action is in one list at most.
    if (FActionList) {
        auto& list = FActionList->FActions;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
    FActionList = Value;
    if (Value) Value->FActions.push_back(this);
}

bool TCustomAction::Execute() { return FEnabled && TBasicAction::Execute(); }

// ---- TActionList ------------------------------------------------------------

TActionList::TActionList(TComponent* AOwner) : TComponent(AOwner) {}

TActionList::~TActionList() {
    Destroying();
    for (TCustomAction* action : FActions) action->FActionList = nullptr;
    FActions.clear();
}

bool TActionList::IsShortCut(const TWMKey& Message) {
    const TShortCut wanted = ShortCut(Message.CharCode, Message.KeyData);
    // A copy again, since the action that runs may change the list. The first match in list order
    // wins.
    for (TCustomAction* action : std::vector<TCustomAction*>(FActions))
        if (action->ShortCut != 0 && action->ShortCut == wanted && action->GetEnabled()) {
            action->Execute();
            return true;
        }
    return false;
}
