// Actions: commands with a caption, hint, image and shortcut that controls
// link to, the action list that answers shortcuts, and the hint action the
// layer runs when the hint under the mouse changes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/Components.h"

class TControl;
struct TWMKey;

// A key with its modifiers: the virtual key in the low byte, scShift,
// scCtrl and scAlt above it; 0 is no shortcut.
using TShortCut = uint16_t;
constexpr TShortCut scShift = 0x2000, scCtrl = 0x4000, scAlt = 0x8000;
// The shortcut of Key with Shift (ssShift, ssAlt, ssCtrl).
TShortCut ShortCut(uint16_t Key, uint32_t Shift);

class TActionList;

class TBasicAction : public TComponent {
public:
    explicit TBasicAction(TComponent* AOwner);
    ~TBasicAction() override;

    // The facade's OnActionExecute first; unhandled, OnExecute. Answers
    // whether one of them took it.
    virtual bool Execute();
    TNotifyEvent OnExecute;

    // Controls that show the action and run it when clicked.
    void RegisterClient(TControl* Client);
    void UnregisterClient(TControl* Client);

protected:
    // Tells every client that the action changed.
    void Change();

private:
    std::vector<TControl*> FClients;
};

class TCustomAction : public TBasicAction {
public:
    explicit TCustomAction(TComponent* AOwner);
    ~TCustomAction() override;

    const std::string& GetCaption() const { return FCaption; }
    void SetCaption(const std::string& Value);
    const std::string& GetHint() const { return FHint; }
    void SetHint(const std::string& Value);
    bool GetEnabled() const { return FEnabled; }
    void SetEnabled(bool Value);
    int32_t GetImageIndex() const { return FImageIndex; }
    void SetImageIndex(int32_t Value);
    TShortCut ShortCut = 0;

    TActionList* GetActionList() const { return FActionList; }
    void SetActionList(TActionList* Value);

    // A disabled action does nothing.
    bool Execute() override;

private:
    friend class TActionList;
    std::string FCaption, FHint;
    bool FEnabled = true;
    int32_t FImageIndex = -1;
    TActionList* FActionList = nullptr;
};

using TAction = TCustomAction;

// The action the layer runs, through the facade's OnActionExecute, when the
// facade's hint changes; it carries the new hint.
class THintAction : public TCustomAction {
public:
    explicit THintAction(TComponent* AOwner) : TCustomAction(AOwner) {}
};

class TActionList : public TComponent {
public:
    explicit TActionList(TComponent* AOwner);
    ~TActionList() override;

    int32_t GetActionCount() const { return static_cast<int32_t>(FActions.size()); }
    TCustomAction* GetAction(int32_t Index) const { return FActions.at(Index); }
    // Runs the enabled action whose shortcut the key is; answers whether one ran.
    bool IsShortCut(const TWMKey& Message);

private:
    friend class TCustomAction;
    std::vector<TCustomAction*> FActions;
};
