// The combo box: a field showing the chosen item, a button that drops a
// list of the items down (a pop-up window of the layer, drawn by the
// combo), and with csDropDown an edit part for typing. Owner-drawn styles
// draw every item through OnDrawItem.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/Controls.h"
#include "ui/Graphics.h"
#include "ui/StdCtrls.h"

enum TComboBoxStyle { csDropDown, csSimple, csDropDownList, csOwnerDrawFixed, csOwnerDrawVariable };

enum TOwnerDrawStateItem : uint16_t {
    odSelected = 0x0001, odGrayed = 0x0002, odDisabled = 0x0004, odChecked = 0x0008, odFocused = 0x0010,
    odDefault = 0x0020, odComboBoxEdit = 0x1000,
};
using TOwnerDrawState = uint16_t;
using TDrawItemEvent = std::function<void(TWinControl* Control, int32_t Index, TRect Rect, TOwnerDrawState State)>;

class TComboBox;

// The items: a text and an object pointer each.
class TComboItems {
public:
    int32_t Count() const { return static_cast<int32_t>(FTexts.size()); }
    const std::string& operator[](int32_t Index) const { return FTexts.at(Index); }
    void* GetObject(int32_t Index) const { return FObjects.at(Index); }
    int32_t Add(const std::string& Text, void* Object = nullptr);
    void Insert(int32_t Index, const std::string& Text, void* Object = nullptr);
    void Delete(int32_t Index);
    void Clear();
    // The first item of this text (case-insensitive), -1 for none.
    int32_t IndexOf(const std::string& Text) const;
    void Assign(const std::vector<std::string>& Texts);

private:
    friend class TComboBox;
    explicit TComboItems(TComboBox* Owner) : FOwner(Owner) {}
    void Changed();
    TComboBox* FOwner;
    std::vector<std::string> FTexts;
    std::vector<void*> FObjects;
};

class TComboBox : public TCustomControl {
public:
    explicit TComboBox(TComponent* AOwner);
    ~TComboBox() override;

    TComboItems Items{this};
    TComboBoxStyle GetStyle() const { return FStyle; }
    void SetStyle(TComboBoxStyle Value);
    // The height of a list item of the owner-drawn styles (the others use
    // the font's).
    int32_t GetItemHeight() const;
    void SetItemHeight(int32_t Value);
    int32_t DropDownCount = 8;
    // -1 for none. Setting it fires nothing: OnChange is for the user's changes.
    int32_t GetItemIndex() const { return FItemIndex; }
    void SetItemIndex(int32_t Value);
    // The chosen item's text (with csDropDown, the edit's text).
    std::string GetText() const;
    void SetText(const std::string& Value);
    bool GetDroppedDown() const { return FList != nullptr; }
    void SetDroppedDown(bool Value);
    // The dropped-down list's window (null when it is up).
    TWinControl* GetListWindow() const;
    // The first item the dropped-down list shows.
    int32_t GetTopIndex() const { return FTopIndex; }

    TNotifyEvent OnChange;
    TNotifyEvent OnDropDown;
    TDrawItemEvent OnDrawItem;
    // While OnDrawItem runs, the surface of the item being drawn.
    TCanvas* GetCanvas();

    void Dispatch(TMessage& Message) override;
    void KeyDown(uint16_t& Key, uint32_t Shift) override;
    void KeyPress(char16_t& Key) override;

protected:
    void Paint() override;
    void MouseDown(TMouseButton Button, uint32_t Shift, int32_t X, int32_t Y) override;
    void Resize() override;

private:
    friend class TComboItems;
    friend class TComboList;
    friend class TComboEdit;
    bool OwnerDraw() const { return FStyle == csOwnerDrawFixed || FStyle == csOwnerDrawVariable; }
    TRect FieldRect() const;
    TRect ButtonRect() const;
    // The user chose Index: selected, shown and told to OnChange.
    void UserSelect(int32_t Index);
    void DrawItem(TCanvas* Canvas, int32_t Index, const TRect& Rect, TOwnerDrawState State);
    void ItemsChanged();
    void UpdateEdit();
    void KeepInList();
    TComboBoxStyle FStyle = csDropDown;
    int32_t FItemHeight = 16;
    int32_t FItemIndex = -1;
    int32_t FTopIndex = 0;
    std::string FText;  // the edit part's text
    class TComboList* FList = nullptr;
    class TComboEdit* FEdit = nullptr;
    TCanvas* FDrawCanvas = nullptr;
    bool FSettingEdit = false;
};
