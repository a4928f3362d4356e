// The property inspector: a two-column grid of named values grouped in
// collapsible categories nested to any depth, under one invisible root
// category. Items keep the order they were added in. Values are read each
// time a row is painted, from the item's own text or through a getter, and
// written by an in-place edit (or a check box for Booleans) through the
// item's validator and setter.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "ui/Controls.h"
#include "ui/Graphics.h"

class TEdit;
class TJvCustomInspectorItem;
class TJvInspector;
class TJvInspectorCustomCategoryItem;

// Item flags; read-only wins over the fixed edit.
constexpr uint32_t iifReadonly = 0x0001;  // no edit, no check-box toggle
constexpr uint32_t iifHidden = 0x0002;    // neither the row nor the rows below it show
constexpr uint32_t iifEditFixed = 0x1000;  // the edit opens, its text can be selected but not changed
using TInspectorItemFlags = uint32_t;

// Runs before a new value is written; Allow false keeps the old value.
// NewValue may be changed on the way.
using TInspectorValidateValueEvent =
    std::function<void(TJvCustomInspectorItem* Item, std::string& NewValue, bool& Allow)>;
using TInspectorItemEvent = std::function<void(TComponent* Sender, TJvCustomInspectorItem* Item)>;

class TJvCustomInspectorItem {
public:
    // Added as the last child of AParent, which owns it.
    TJvCustomInspectorItem(TJvCustomInspectorItem* AParent, const std::string& AName);
    virtual ~TJvCustomInspectorItem();
    TJvCustomInspectorItem(const TJvCustomInspectorItem&) = delete;
    TJvCustomInspectorItem& operator=(const TJvCustomInspectorItem&) = delete;

    TJvInspector* GetInspector() const { return FInspector; }
    // Null for the root.
    TJvCustomInspectorItem* GetParent() const { return FParent; }
    // The children in the order they were added.
    int32_t GetCount() const { return static_cast<int32_t>(FItems.size()); }
    TJvCustomInspectorItem* GetItems(int32_t Index) const { return FItems.at(static_cast<size_t>(Index)).get(); }
    // The place among the parent's children, -1 for the root.
    int32_t GetIndex() const;
    // Frees child Index and everything below it.
    void Delete(int32_t Index);
    void Clear();

    // 0 for an item right below the root, one more a level below that; -1 for the root.
    int32_t GetLevel() const;
    const std::string& GetName() const { return FName; }
    // The name shown; the item's name until one is set.
    std::string GetDisplayName() const { return FDisplayName.empty() ? FName : FDisplayName; }
    void SetDisplayName(const std::string& Value);
    // The value as text; empty for a category.
    virtual std::string GetDisplayValue() const { return {}; }
    // Writes Value the way an edit does: OnValidateValue, the conversion to
    // the item's type, the setter, then the inspector's OnItemValueChanged.
    // Answers whether it was written.
    bool SetDisplayValue(const std::string& Value);

    bool GetExpanded() const { return FExpanded; }
    void SetExpanded(bool Value);
    TInspectorItemFlags GetFlags() const { return FFlags; }
    void SetFlags(TInspectorItemFlags Value);
    // Read-only by its flag, by the inspector's, or for want of a setter.
    bool GetReadOnly() const;
    void SetReadOnly(bool Value);
    bool GetHidden() const { return (FFlags & iifHidden) != 0; }
    void SetHidden(bool Value);
    // A Boolean shown as a check box in the value column.
    bool GetShowAsCheckbox() const { return FShowAsCheckbox; }
    void SetShowAsCheckbox(bool Value);

    virtual bool IsCategory() const { return false; }
    virtual bool IsBoolean() const { return false; }
    // A Boolean's state; false for other items.
    virtual bool GetAsBoolean() const { return false; }

    TInspectorValidateValueEvent OnValidateValue;

protected:
    friend class TJvInspector;
    // The root of an inspector.
    explicit TJvCustomInspectorItem(TJvInspector* AInspector);
    // Whether a value can be written at all.
    virtual bool HasWriter() const { return false; }
    // Converts Text to the item's type and writes it; false when it does not convert.
    virtual bool WriteText(const std::string&) { return false; }
    void Changed();

private:
    TJvInspector* FInspector = nullptr;
    TJvCustomInspectorItem* FParent = nullptr;
    std::vector<std::unique_ptr<TJvCustomInspectorItem>> FItems;
    std::string FName;
    std::string FDisplayName;
    TInspectorItemFlags FFlags = 0;
    bool FExpanded = false;
    bool FShowAsCheckbox = false;
};

// A category: a band across the grid with an expand glyph and no value.
class TJvInspectorCustomCategoryItem : public TJvCustomInspectorItem {
public:
    TJvInspectorCustomCategoryItem(TJvCustomInspectorItem* AParent, const std::string& AName)
        : TJvCustomInspectorItem(AParent, AName) {}
    bool IsCategory() const override { return true; }

protected:
    friend class TJvInspector;
    explicit TJvInspectorCustomCategoryItem(TJvInspector* AInspector) : TJvCustomInspectorItem(AInspector) {}
};

// An item over a value of type T (uint32_t, int32_t, int64_t, std::string,
// bool): bound to data through a getter, read each time it is shown, and a
// setter (without one the item is read-only), or holding a value of its own.
// Whole numbers show and are typed in decimal; a typed number that does not
// fit the type is refused.
template <class T>
class TJvInspectorValueItem : public TJvCustomInspectorItem {
public:
    using TGetter = std::function<T()>;
    using TSetter = std::function<void(const T&)>;
    TJvInspectorValueItem(TJvCustomInspectorItem* AParent, const std::string& AName, TGetter AGetter,
                          TSetter ASetter = nullptr);
    // Anything that converts to T and cannot be called (a function converts to bool).
    template <class V, std::enable_if_t<std::is_convertible_v<V, T> && !std::is_invocable_v<V>, int> = 0>
    TJvInspectorValueItem(TJvCustomInspectorItem* AParent, const std::string& AName, V&& AValue)
        : TJvInspectorValueItem(AParent, AName, TOwnValue{}, T(std::forward<V>(AValue))) {}
    T GetValue() const { return FGetter ? FGetter() : FValue; }
    // Straight to the setter (or the own value), without the validator.
    void SetValue(const T& Value);
    std::string GetDisplayValue() const override;

protected:
    bool HasWriter() const override { return !FGetter || static_cast<bool>(FSetter); }
    bool WriteText(const std::string& Text) override;
    // Text to value; false when the text names no value of the type.
    virtual bool Parse(const std::string& Text, T& Value) const;
    virtual std::string Format(const T& Value) const;

private:
    struct TOwnValue {};
    TJvInspectorValueItem(TJvCustomInspectorItem* AParent, const std::string& AName, TOwnValue, T AValue);
    TGetter FGetter;
    TSetter FSetter;
    T FValue{};
};

extern template class TJvInspectorValueItem<uint32_t>;
extern template class TJvInspectorValueItem<int32_t>;
extern template class TJvInspectorValueItem<int64_t>;
extern template class TJvInspectorValueItem<std::string>;
extern template class TJvInspectorValueItem<bool>;

using TJvInspectorCardinalItem = TJvInspectorValueItem<uint32_t>;
using TJvInspectorIntegerItem = TJvInspectorValueItem<int32_t>;
using TJvInspectorInt64Item = TJvInspectorValueItem<int64_t>;
using TJvInspectorStringItem = TJvInspectorValueItem<std::string>;

// A Boolean: shown as TrueName or FalseName, typed as either (any case),
// and toggled in its check box when ShowAsCheckbox is set.
class TJvInspectorBooleanItem : public TJvInspectorValueItem<bool> {
public:
    using TJvInspectorValueItem<bool>::TJvInspectorValueItem;
    std::string TrueName = "True";
    std::string FalseName = "False";
    bool IsBoolean() const override { return true; }
    bool GetAsBoolean() const override { return GetValue(); }

protected:
    bool Parse(const std::string& Text, bool& Value) const override;
    std::string Format(const bool& Value) const override { return Value ? TrueName : FalseName; }
};

// How the grid is painted. Colours are BGR values.
struct TJvInspectorPainter {
    TColor BackgroundColor = clWhite;
    TColor CategoryColor = 15325904;
    TColor DividerColor = 15325904;
    TColor SelectedColor = clSilver;
    TColor NameColor = clWindowText;
    TColor ValueColor = clGreen;  // values that can be edited
    TColor ReadOnlyValueColor = clWindowText;
};

// The grid. Rows are ItemHeight pixels high, one per shown item; the names
// sit left of the divider, indented by level, the values right of it.
class TJvInspector : public TCustomControl {
public:
    explicit TJvInspector(TComponent* AOwner);
    ~TJvInspector() override;

    // The invisible top category; always expanded.
    TJvInspectorCustomCategoryItem* Root() const { return FRoot.get(); }
    // Counted: rows, bars and painting wait until the count is back at 0,
    // then the grid lays out and repaints once. Outside an update every
    // added row lays the grid out again: large fills go inside one.
    void BeginUpdate();
    void EndUpdate();
    bool IsUpdating() const { return FUpdateCount > 0; }
    // Every item below the root.
    void Clear();

    TJvCustomInspectorItem* GetSelected() const { return FSelected; }
    // An item that is not shown (hidden or in a collapsed category) is not selected.
    void SetSelected(TJvCustomInspectorItem* Value);
    // The selected row among the shown rows, -1 for none.
    int32_t GetSelectedIndex() const;
    void SetSelectedIndex(int32_t Value);
    // Read-only as a whole.
    bool GetReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool Value);

    TJvInspectorPainter Painter;
    int32_t GetDividerPos() const { return FDividerPos; }
    void SetDividerPos(int32_t Value);
    int32_t GetItemHeight() const { return FItemHeight; }
    void SetItemHeight(int32_t Value);

    // The shown rows, top to bottom, whatever is scrolled.
    int32_t GetVisibleCount() const;
    TJvCustomInspectorItem* GetVisibleItem(int32_t Index) const;
    // The first row in view, and how many whole rows the client holds.
    int32_t GetTopIndex() const { return FTopIndex; }
    void SetTopIndex(int32_t Value);
    int32_t RowsInView() const;
    void ScrollIntoView(TJvCustomInspectorItem* Item);

    // Geometry in client coordinates: the row of an item (empty when not
    // shown; outside the client when scrolled away), and within an item row
    // its value area, its check box and a category's glyph box.
    TRect ItemRect(const TJvCustomInspectorItem* Item) const;
    TRect ValueRect(const TJvCustomInspectorItem* Item) const;
    TRect CheckBoxRect(const TJvCustomInspectorItem* Item) const;
    TRect GlyphRect(const TJvCustomInspectorItem* Item) const;
    TJvCustomInspectorItem* ItemAt(int32_t X, int32_t Y) const;

    // Opens the in-place edit on the selected item when it can be edited
    // (read-only for a fixed-edit item); answers whether it opened.
    bool BeginEdit();
    // Writes the edit's text (through the item's validator and setter) and
    // closes it; CancelEdit closes it and writes nothing.
    void ApplyEdit();
    void CancelEdit();
    // The open edit, null when none.
    TEdit* GetEditCtrl() const;

    // One line a shown row: two blanks a level, "[+] Name" or "[-] Name" for
    // a category, "Name = Value" for an item, then " (ro)" when its value
    // cannot be changed from the grid and " [x]" or " [ ]" for a check box.
    std::string DumpText() const;

    // Every change of the selected item.
    TNotifyEvent OnItemSelected;
    // After a value was written from the grid.
    TInspectorItemEvent OnItemValueChanged;

    void Dispatch(TMessage& Message) override;
    bool DoMouseWheel(uint32_t Shift, int32_t WheelDelta, TPoint MousePos) override;
    void KeyDown(uint16_t& Key, uint32_t Shift) override;
    void KeyPress(char16_t& Key) override;

protected:
    void Paint() override;
    void Resize() override;
    void CreateWnd() override;
    void MouseDown(TMouseButton Button, uint32_t Shift, int32_t X, int32_t Y) override;
    void MouseMove(uint32_t Shift, int32_t X, int32_t Y) override;
    void MouseUp(TMouseButton Button, uint32_t Shift, int32_t X, int32_t Y) override;

private:
    friend class TJvCustomInspectorItem;
    class TInplaceEdit;
    // From the items.
    void StructureChanged();
    void ValueChanged();
    void ItemGoing(TJvCustomInspectorItem* Item);
    bool Write(TJvCustomInspectorItem* Item, const std::string& Value);
    void Rows() const;
    int32_t RowOf(const TJvCustomInspectorItem* Item) const;
    void UpdateScrollBars();
    void PlaceEdit();
    void Toggle(TJvCustomInspectorItem* Item);
    bool CanEdit(const TJvCustomInspectorItem* Item) const;
    void PaintRow(TCanvas& Canvas, const TJvCustomInspectorItem* Item, const TRect& Row);
    void MoveSelection(int32_t Row);

    std::unique_ptr<TJvInspectorCustomCategoryItem> FRoot;
    TJvCustomInspectorItem* FSelected = nullptr;
    mutable std::vector<TJvCustomInspectorItem*> FRows;
    mutable bool FRowsValid = false;
    int32_t FUpdateCount = 0;
    bool FChangedInUpdate = false;
    bool FReadOnly = false;
    int32_t FDividerPos = 160;
    int32_t FItemHeight = 16;
    int32_t FTopIndex = 0;
    bool FDraggingDivider = false;
    bool FDestroying = false;
    TInplaceEdit* FEdit = nullptr;            // made on first use, hidden when not editing
    TJvCustomInspectorItem* FEditing = nullptr;  // the item the edit is open on
    uint32_t FEditRound = 0;                  // tells a late focus-loss apart from a later edit
};
