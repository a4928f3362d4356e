// Standard controls: labels and group boxes painted by the layer, and over
// Qt widgets edits, memos, check boxes, radio buttons and groups, and push
// buttons (also drawn by their owner).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/Forms.h"
#include "ui/Graphics.h"

// Of a control: bsNone or bsSingle.
using TBorderStyle = TFormBorderStyle;
enum TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };
enum TAlignment { taLeftJustify, taRightJustify, taCenter };
enum TTextLayout { tlTop, tlCenter, tlBottom };

// Text drawn on its parent. AutoSize fits the bounds to the text (the
// height only, with WordWrap); "&" marks the next character unless
// ShowAccelChar is off.
class TLabel : public TGraphicControl {
public:
    explicit TLabel(TComponent* AOwner);

    bool GetAutoSize() const { return FAutoSize; }
    void SetAutoSize(bool Value);
    bool GetWordWrap() const { return FWordWrap; }
    void SetWordWrap(bool Value);
    TAlignment GetAlignment() const { return FAlignment; }
    void SetAlignment(TAlignment Value);
    TTextLayout GetLayout() const { return FLayout; }
    void SetLayout(TTextLayout Value);
    // Without a fill of its own the parent shows through.
    bool GetTransparent() const { return FTransparent; }
    void SetTransparent(bool Value);
    bool ShowAccelChar = true;

    void SetCaption(const std::string& Value) override;
    void Paint() override;

protected:
    void AppearanceChanged() override;
    // Draws (or with DT_CALCRECT measures) the caption in Rect while Paint runs.
    virtual void DoDrawText(TRect& Rect, uint32_t Flags);

private:
    uint32_t TextFlags() const;
    void AdjustBounds();
    bool FAutoSize = true;
    bool FWordWrap = false;
    TAlignment FAlignment = taLeftJustify;
    TTextLayout FLayout = tlTop;
    bool FTransparent = false;
};

// A captioned, etched frame around its child controls.
class TGroupBox : public TCustomControl {
public:
    explicit TGroupBox(TComponent* AOwner);
    void SetCaption(const std::string& Value) override;

protected:
    void Paint() override;
};

class TEdit : public TWinControl {
public:
    explicit TEdit(TComponent* AOwner);

    std::string GetText() const { return FText; }
    void SetText(const std::string& Value);
    // 0: no limit of the layer's own (Qt's 32767 characters).
    int32_t GetMaxLength() const { return FMaxLength; }
    void SetMaxLength(int32_t Value);
    // Shown for every character when not 0.
    char GetPasswordChar() const { return FPasswordChar; }
    void SetPasswordChar(char Value);
    bool GetReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool Value);
    TBorderStyle GetBorderStyle() const { return FBorderStyle; }
    void SetBorderStyle(TBorderStyle Value);
    // The text as the edit shows it.
    std::string DisplayText() const;
    TNotifyEvent OnChange;

    void Dispatch(TMessage& Message) override;

protected:
    QWidget* CreateFace(QWidget* Parent) override;
    void AppearanceChanged() override;
    void TextChanged(const std::string& Value);

private:
    std::string FText;
    int32_t FMaxLength = 0;
    char FPasswordChar = 0;
    bool FReadOnly = false;
    TBorderStyle FBorderStyle = bsSingle;
};

class TMemo : public TWinControl {
public:
    explicit TMemo(TComponent* AOwner);

    std::string GetText() const { return FText; }
    void SetText(const std::string& Value);
    // The text's lines (split at line breaks).
    std::vector<std::string> GetLines() const;
    void SetLines(const std::vector<std::string>& Value);
    bool GetReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool Value);
    bool GetWordWrap() const { return FWordWrap; }
    void SetWordWrap(bool Value);
    TScrollStyle GetScrollBars() const { return FScrollBars; }
    void SetScrollBars(TScrollStyle Value);
    // Tab types a tab instead of moving the focus.
    bool WantTabs = false;
    TNotifyEvent OnChange;

    void Dispatch(TMessage& Message) override;

protected:
    QWidget* CreateFace(QWidget* Parent) override;

private:
    // Read-only, wrapping and scroll bars onto the memo's face (null: none yet).
    void ApplyLook(QWidget* MemoFace);
    std::string FText;
    bool FReadOnly = false;
    bool FWordWrap = true;
    TScrollStyle FScrollBars = ssNone;
};

// A check box or radio button; OnClick runs whenever Checked changes.
class TButtonControl : public TWinControl {
public:
    explicit TButtonControl(TComponent* AOwner);
    bool GetChecked() const { return FChecked; }
    virtual void SetChecked(bool Value);
    void SetCaption(const std::string& Value) override;

protected:
    void ApplyChecked();
    bool FChecked = false;
};

class TCheckBox : public TButtonControl {
public:
    explicit TCheckBox(TComponent* AOwner);

protected:
    QWidget* CreateFace(QWidget* Parent) override;
};

// Checking one clears the other radio buttons of the same parent.
class TRadioButton : public TButtonControl {
public:
    explicit TRadioButton(TComponent* AOwner);
    void SetChecked(bool Value) override;

protected:
    QWidget* CreateFace(QWidget* Parent) override;
};

// A captioned frame of radio buttons, one per item, in Columns columns
// filled top to bottom.
class TRadioGroup : public TWinControl {
public:
    explicit TRadioGroup(TComponent* AOwner);

    const std::vector<std::string>& GetItems() const { return FItems; }
    void SetItems(const std::vector<std::string>& Value);
    int32_t GetColumns() const { return FColumns; }
    void SetColumns(int32_t Value);
    // The checked item, -1 for none; a change runs OnClick.
    int32_t GetItemIndex() const { return FItemIndex; }
    void SetItemIndex(int32_t Value);
    // The radio button of item Index.
    TRadioButton* GetButton(int32_t Index) const { return FButtons.at(Index); }
    void SetCaption(const std::string& Value) override;

protected:
    QWidget* CreateFace(QWidget* Parent) override;
    void Resize() override;

private:
    void ArrangeButtons();
    std::vector<std::string> FItems;
    std::vector<TRadioButton*> FButtons;
    int32_t FColumns = 1;
    int32_t FItemIndex = -1;
    bool FUpdating = false;
};

// What the draw-item and measure-item notifications carry (LParam points to them).
constexpr uint32_t ODT_BUTTON = 4;
constexpr uint32_t ODA_DRAWENTIRE = 1;
constexpr uint32_t ODS_SELECTED = 0x0001, ODS_GRAYED = 0x0002, ODS_DISABLED = 0x0004, ODS_CHECKED = 0x0008,
                   ODS_FOCUS = 0x0010, ODS_DEFAULT = 0x0020;
struct TDrawItemStruct {
    uint32_t CtlType = ODT_BUTTON;
    uint32_t CtlID = 0;
    uint32_t itemID = 0;
    uint32_t itemAction = ODA_DRAWENTIRE;
    uint32_t itemState = 0;
    HWND hwndItem = nullptr;
    TCanvas* Canvas = nullptr;  // the surface to draw on, rcItem in size
    TRect rcItem;
    uintptr_t itemData = 0;
};
struct TMeasureItemStruct {
    uint32_t CtlType = ODT_BUTTON;
    uint32_t CtlID = 0;
    uint32_t itemID = 0;
    uint32_t itemWidth = 0;
    uint32_t itemHeight = 0;
    uintptr_t itemData = 0;
};

class TButton : public TWinControl {
public:
    explicit TButton(TComponent* AOwner);

    // Enter in the form presses the default button, Esc the cancel button.
    bool GetDefault() const { return FDefault; }
    void SetDefault(bool Value);
    bool Cancel = false;
    // Given to the form when the button is clicked.
    TModalResult ModalResult = mrNone;
    // Painted by CN_DRAWITEM (a TDrawItemStruct) instead of by Qt. Its window,
    // when made, asks CN_MEASUREITEM (a TMeasureItemStruct) for its size.
    bool GetOwnerDraw() const { return FOwnerDraw; }
    void SetOwnerDraw(bool Value);

    void Click() override;
    void SetCaption(const std::string& Value) override;
    void Dispatch(TMessage& Message) override;

protected:
    QWidget* CreateFace(QWidget* Parent) override;
    void CreateWnd() override;

private:
    void MeasureItem();
    bool FDefault = false;
    bool FOwnerDraw = false;
};
