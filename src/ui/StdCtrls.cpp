/*
 * Implements standard controls, some painted on a canvas and others shown by Qt widgets. A
 * Qt-backed control keeps its state in its own fields: CreateFace builds the widget from them, and
 * later changes reach the widget if it exists. User input returns through Qt signals, which update
 * the fields and run the event handlers inside GuardEvent. A comparison with the stored value
 * stops repeats. In CreateFace the signals are connected after the stored text or checked state is
 * applied, so loading it doesn't look like user input.
 */
#include "ui/StdCtrls.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>

#include <algorithm>
#include <map>

#include "ui/UIInternal.h"

namespace {

QString ToQ(const std::string& Text) { return QString::fromStdString(Text); }

// An edit's background is the palette's base colour: the control's colour.
void ShowBaseColour(QWidget* Face, TColor Color) {
    QPalette palette = Face->palette();
    const uint32_t bgr = ColorToRGB(Color);
    palette.setColor(QPalette::Base, QColor(GetRValue(bgr), GetGValue(bgr), GetBValue(bgr)));
    Face->setPalette(palette);
}

// The style that draws a password edit's characters with the control's
// password character; one per character, for the whole run.
class TPasswordStyle : public QProxyStyle {
public:
    explicit TPasswordStyle(char16_t Char) : FChar(Char) {}
    int styleHint(StyleHint Hint, const QStyleOption* Option, const QWidget* Widget,
                  QStyleHintReturn* Return) const override {
        if (Hint == SH_LineEdit_PasswordCharacter) return FChar;
        return QProxyStyle::styleHint(Hint, Option, Widget, Return);
    }

private:
    char16_t FChar;
};

// QWidget::setStyle doesn't take ownership, so the styles are kept for the life of the program and
// shared by edits with the same character. A first lookup inserts a null pointer, which is then
// filled in through the reference.
QStyle* PasswordStyle(char Char) {
    static std::map<char, QStyle*> styles;
    QStyle*& style = styles[Char];
    // The cast avoids sign extension: where char is signed, byte 0xB7 would otherwise become
    // 0xFFB7 instead of 0x00B7.
    if (!style) style = new TPasswordStyle(static_cast<unsigned char>(Char));
    return style;
}

}  // namespace

// ---- TLabel -----------------------------------------------------------------

TLabel::TLabel(TComponent* AOwner) : TGraphicControl(AOwner) {
    SetBounds(0, 0, 65, 17);
    SetParentColor(true);
}

uint32_t TLabel::TextFlags() const {
    uint32_t flags = FWordWrap ? DT_WORDBREAK : 0;
    if (FAlignment == taCenter) flags |= DT_CENTER;
    else if (FAlignment == taRightJustify) flags |= DT_RIGHT;
    if (!ShowAccelChar) flags |= DT_NOPREFIX;
    return flags;
}

// Measures the caption on a temporary canvas, so it can run outside Paint. With word wrap the
// width is an input and just the height is computed; otherwise both come from the text. Nothing
// happens while loading or with AutoSize off.
void TLabel::AdjustBounds() {
    if (!FAutoSize || IsLoading()) return;
    TCanvas canvas;
    canvas.Font = GetFont();
    TRect r{0, 0, FWordWrap ? FWidth : 0, 0};
    // An empty label keeps the height of a line.
    canvas.DrawText(GetCaption().empty() ? " " : GetCaption(), r, TextFlags() | DT_CALCRECT);
    const int32_t width = FWordWrap ? FWidth : r.Width();
    // Right-aligned text keeps its right edge.
    const int32_t left = FAlignment == taRightJustify && !FWordWrap ? FLeft + FWidth - width : FLeft;
    // A right-aligned label at 100, 50 wide, whose text now needs 30 moves to 120, so its right
    // edge stays at 150.
    SetBounds(left, FTop, width, r.Height());
}

void TLabel::SetAutoSize(bool Value) {
    FAutoSize = Value;
    AdjustBounds();
}

void TLabel::SetWordWrap(bool Value) {
    FWordWrap = Value;
    AdjustBounds();
    Invalidate();
}

void TLabel::SetAlignment(TAlignment Value) {
    FAlignment = Value;
    Invalidate();
}

void TLabel::SetLayout(TTextLayout Value) {
    FLayout = Value;
    Invalidate();
}

void TLabel::SetTransparent(bool Value) {
    FTransparent = Value;
    Invalidate();
}

void TLabel::SetCaption(const std::string& Value) {
    TGraphicControl::SetCaption(Value);
    AdjustBounds();
}

void TLabel::AppearanceChanged() {
    AdjustBounds();
    Invalidate();
}

void TLabel::Paint() {
    TCanvas* canvas = GetCanvas();
    TRect r{0, 0, FWidth, FHeight};
    if (!FTransparent) {
        canvas->Brush.Style = bsSolid;
        canvas->Brush.Color = GetColor();
        canvas->FillRect(r);
    }
    canvas->Brush.Style = bsClear;
    canvas->Font = GetFont();
    if (!GetEnabled()) canvas->Font.Color = clBtnShadow;
    const uint32_t flags = TextFlags();
    if (FLayout != tlTop) {
        TRect text = r;
        // Measured through DoDrawText, so an override affects placement as well as drawing. In a
        // label 40 high, text 16 high leaves 24: tlBottom starts at 24, tlCenter at 12.
        DoDrawText(text, flags | DT_CALCRECT);
        const int32_t room = FHeight - text.Height();
        r.Top += FLayout == tlBottom ? room : room / 2;
    }
    DoDrawText(r, flags);
}

void TLabel::DoDrawText(TRect& Rect, uint32_t Flags) { GetCanvas()->DrawText(GetCaption(), Rect, Flags); }

// ---- TGroupBox ---------------------------------------------------------------

TGroupBox::TGroupBox(TComponent* AOwner) : TCustomControl(AOwner) { SetBounds(0, 0, 185, 105); }

void TGroupBox::SetCaption(const std::string& Value) {
    TCustomControl::SetCaption(Value);
    Invalidate();
}

void TGroupBox::Paint() {
    TCanvas* canvas = GetCanvas();
    canvas->Font = GetFont();
    const int32_t textHeight = canvas->TextHeight("0");
    // An etched frame from the middle of the caption's line down.
    TRect frame{0, textHeight / 2 - 1, FWidth, FHeight};
    DrawEdge(canvas, frame, BDR_SUNKENOUTER | BDR_RAISEDINNER, BF_RECT);
    if (GetCaption().empty()) return;
    TRect text{8, 0, 0, 0};
    canvas->DrawText(GetCaption(), text, DT_SINGLELINE | DT_CALCRECT);
    // The solid brush fills the caption's background in the group's colour, which breaks the frame
    // line behind the text.
    canvas->Brush.Style = bsSolid;
    canvas->Brush.Color = GetColor();
    canvas->DrawText(GetCaption(), text, DT_SINGLELINE);
}

// ---- TEdit ------------------------------------------------------------------

TEdit::TEdit(TComponent* AOwner) : TWinControl(AOwner) {
    TabStop = true;
    SetBounds(0, 0, 121, 21);
    SetColor(clWindow);
}

QWidget* TEdit::CreateFace(QWidget* Parent) {
    auto* edit = new QLineEdit(Parent);
    edit->setText(ToQ(FText));
    edit->setMaxLength(FMaxLength > 0 ? FMaxLength : 32767);
    edit->setReadOnly(FReadOnly);
    edit->setFrame(FBorderStyle != bsNone);
    ShowBaseColour(edit, GetColor());
    if (FPasswordChar != 0) {
        edit->setStyle(PasswordStyle(FPasswordChar));
        edit->setEchoMode(QLineEdit::Password);
    }
    QObject::connect(edit, &QLineEdit::textChanged, [this](const QString& text) { TextChanged(text.toStdString()); });
    return edit;
}

void TEdit::AppearanceChanged() {
    TWinControl::AppearanceChanged();
    if (QWidget* edit = Face()) ShowBaseColour(edit, GetColor());
}

void TEdit::TextChanged(const std::string& Value) {
    if (Value == FText) return;
    FText = Value;
    if (OnChange) GuardEvent([&] { OnChange(this); });
}

// With a face the text goes through Qt, which cuts it to the maximum length, and comes back
// through textChanged into TextChanged, so FText holds what the edit accepted. Without one
// TextChanged is called directly. Either way an equal text runs no OnChange.
void TEdit::SetText(const std::string& Value) {
    if (auto* edit = static_cast<QLineEdit*>(Face())) edit->setText(ToQ(Value));
    else TextChanged(Value);
}

void TEdit::SetMaxLength(int32_t Value) {
    FMaxLength = std::max(Value, 0);
    if (auto* edit = static_cast<QLineEdit*>(Face())) edit->setMaxLength(FMaxLength > 0 ? FMaxLength : 32767);
}

void TEdit::SetPasswordChar(char Value) {
    if (Value == FPasswordChar) return;
    FPasswordChar = Value;
    // The style and echo mode are set in CreateFace, so the widget has to be built anew.
    RecreateWnd();
}

void TEdit::SetReadOnly(bool Value) {
    FReadOnly = Value;
    if (auto* edit = static_cast<QLineEdit*>(Face())) edit->setReadOnly(Value);
}

void TEdit::SetBorderStyle(TBorderStyle Value) {
    FBorderStyle = Value;
    if (auto* edit = static_cast<QLineEdit*>(Face())) edit->setFrame(Value != bsNone);
}

std::string TEdit::DisplayText() const {
    if (auto* edit = static_cast<QLineEdit*>(Face())) return edit->displayText().toStdString();
    if (FPasswordChar == 0) return FText;
    // The length is counted in QString's UTF-16 units, not UTF-8 bytes, so "é" gives one password
    // character instead of two.
    return std::string(QString::fromStdString(FText).size(), FPasswordChar);
}

void TEdit::Dispatch(TMessage& Message) {
    if (Message.Msg == WM_GETDLGCODE) {
        Message.Result = DLGC_WANTARROWS | DLGC_WANTCHARS;
        return;
    }
    TWinControl::Dispatch(Message);
}

// ---- TMemo ------------------------------------------------------------------

TMemo::TMemo(TComponent* AOwner) : TWinControl(AOwner) {
    TabStop = true;
    SetBounds(0, 0, 185, 89);
    SetColor(clWindow);
}

QWidget* TMemo::CreateFace(QWidget* Parent) {
    auto* memo = new QPlainTextEdit(Parent);
    memo->setPlainText(ToQ(FText));
    // QPlainTextEdit's textChanged carries no text and can also fire for formatting, so the text
    // is fetched and compared before OnChange runs.
    QObject::connect(memo, &QPlainTextEdit::textChanged, [this, memo] {
        const std::string text = memo->toPlainText().toStdString();
        if (text == FText) return;
        FText = text;
        if (OnChange) GuardEvent([&] { OnChange(this); });
    });
    // What was set before the window was made.
    ApplyLook(memo);
    return memo;
}

// The setters store a field and call this with Face(). A null face is ignored, because CreateFace
// applies the stored fields later.
void TMemo::ApplyLook(QWidget* MemoFace) {
    auto* memo = static_cast<QPlainTextEdit*>(MemoFace);
    if (!memo) return;
    memo->setReadOnly(FReadOnly);
    memo->setLineWrapMode(FWordWrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    const bool h = FScrollBars == ssHorizontal || FScrollBars == ssBoth;
    const bool v = FScrollBars == ssVertical || FScrollBars == ssBoth;
    memo->setHorizontalScrollBarPolicy(h ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    memo->setVerticalScrollBarPolicy(v ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

// With a face, FText and OnChange are left to the textChanged handler in CreateFace; updating
// FText here first would make that handler see no change and skip OnChange.
void TMemo::SetText(const std::string& Value) {
    if (auto* memo = static_cast<QPlainTextEdit*>(Face())) {
        memo->setPlainText(ToQ(Value));
        return;
    }
    if (Value == FText) return;
    FText = Value;
    if (OnChange) GuardEvent([&] { OnChange(this); });
}

// Keeps empty lines: "a\nb\n" gives a, b and an empty line. An empty text gives no lines at all.
std::vector<std::string> TMemo::GetLines() const {
    std::vector<std::string> lines;
    if (FText.empty()) return lines;
    size_t start = 0;
    for (;;) {
        const size_t end = FText.find('\n', start);
        lines.push_back(FText.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

// Breaks go between lines and not after the last, so a and b become "a\nb". A single empty line
// becomes the empty text, which GetLines reads back as no lines.
void TMemo::SetLines(const std::vector<std::string>& Value) {
    std::string text;
    for (size_t i = 0; i < Value.size(); ++i) text += (i ? "\n" : "") + Value[i];
    SetText(text);
}

void TMemo::SetReadOnly(bool Value) {
    FReadOnly = Value;
    ApplyLook(Face());
}

void TMemo::SetWordWrap(bool Value) {
    FWordWrap = Value;
    ApplyLook(Face());
}

void TMemo::SetScrollBars(TScrollStyle Value) {
    FScrollBars = Value;
    ApplyLook(Face());
}

void TMemo::Dispatch(TMessage& Message) {
    if (Message.Msg == WM_GETDLGCODE) {
        Message.Result = DLGC_WANTARROWS | DLGC_WANTCHARS | DLGC_WANTALLKEYS | (WantTabs ? DLGC_WANTTAB : 0);
        return;
    }
    TWinControl::Dispatch(Message);
}

// ---- check boxes and radio buttons ------------------------------------------

TButtonControl::TButtonControl(TComponent* AOwner) : TWinControl(AOwner) {
    TabStop = true;
    SetBounds(0, 0, 97, 17);
}

// Clicks and calls from code both end here. After a click the face already matches and
// ApplyChecked does nothing; from code it updates the face. FChecked changes before Click runs, so
// handlers read the new state.
void TButtonControl::SetChecked(bool Value) {
    if (Value == FChecked) return;
    FChecked = Value;
    ApplyChecked();
    Click();
}

void TButtonControl::ApplyChecked() {
    if (auto* button = static_cast<QAbstractButton*>(Face()); button && button->isChecked() != FChecked) {
        // Blocked signals keep toggled from calling back into the control for a change that
        // FChecked already holds.
        const QSignalBlocker quiet(button);
        button->setChecked(FChecked);
    }
}

void TButtonControl::SetCaption(const std::string& Value) {
    TWinControl::SetCaption(Value);
    if (auto* button = static_cast<QAbstractButton*>(Face())) button->setText(ToQ(Value));
}

TCheckBox::TCheckBox(TComponent* AOwner) : TButtonControl(AOwner) {}

QWidget* TCheckBox::CreateFace(QWidget* Parent) {
    auto* box = new QCheckBox(ToQ(GetCaption()), Parent);
    box->setChecked(FChecked);
    QObject::connect(box, &QCheckBox::toggled, [this](bool on) { GuardEvent([&] { SetChecked(on); }); });
    return box;
}

TRadioButton::TRadioButton(TComponent* AOwner) : TButtonControl(AOwner) {}

QWidget* TRadioButton::CreateFace(QWidget* Parent) {
    auto* radio = new QRadioButton(ToQ(GetCaption()), Parent);
    radio->setAutoExclusive(false);  // its siblings are in other Qt windows: the layer clears them
    radio->setChecked(FChecked);
    QObject::connect(radio, &QRadioButton::toggled, [this](bool on) {
        // A click never unchecks a radio button.
        GuardEvent([&] {
            // With auto-exclusive off, a click on a checked radio button unchecks it in Qt.
            // FChecked is still true then, so ApplyChecked checks the face again.
            if (on) SetChecked(true);
            else ApplyChecked();
        });
    });
    return radio;
}

void TRadioButton::SetChecked(bool Value) {
    if (Value == FChecked) return;
    // The others are cleared first, so their OnClick runs before this button counts as checked.
    // Clearing skips this loop, which ends the recursion.
    if (Value && FParent)
        for (int32_t i = 0; i < FParent->GetControlCount(); ++i)
            if (auto* other = dynamic_cast<TRadioButton*>(FParent->GetControl(i)); other && other != this)
                other->SetChecked(false);
    TButtonControl::SetChecked(Value);
}

// ---- TRadioGroup ------------------------------------------------------------

TRadioGroup::TRadioGroup(TComponent* AOwner) : TWinControl(AOwner) {
    TabStop = true;
    SetBounds(0, 0, 185, 105);
}

QWidget* TRadioGroup::CreateFace(QWidget* Parent) { return new QGroupBox(ToQ(GetCaption()), Parent); }

void TRadioGroup::SetCaption(const std::string& Value) {
    TWinControl::SetCaption(Value);
    if (auto* box = static_cast<QGroupBox*>(Face())) box->setTitle(ToQ(Value));
}

// Rebuilds the buttons and keeps the selection by index, not by text: index 2 survives a new list
// of three items and becomes -1 with two. The group's own OnClick doesn't run for this.
void TRadioGroup::SetItems(const std::vector<std::string>& Value) {
    FItems = Value;
    for (TRadioButton* button : FButtons) delete button;
    FButtons.clear();
    for (size_t i = 0; i < FItems.size(); ++i) {
        auto* button = new TRadioButton(this);
        button->SetCaption(FItems[i]);
        button->TabStop = false;
        // When the user picks another button this runs for both. The old one is cleared first and
        // ignored, as it is no longer checked; the new one passes its index on.
        button->OnClick = [this, i](TComponent*) {
            if (!FUpdating && FButtons.at(i)->GetChecked()) SetItemIndex(static_cast<int32_t>(i));
        };
        button->SetParent(this);
        FButtons.push_back(button);
    }
    if (FItemIndex >= static_cast<int32_t>(FItems.size())) FItemIndex = -1;
    if (FItemIndex >= 0) {
        FUpdating = true;
        FButtons[FItemIndex]->SetChecked(true);
        FUpdating = false;
    }
    ArrangeButtons();
}

void TRadioGroup::SetColumns(int32_t Value) {
    FColumns = std::clamp(Value, 1, 16);
    ArrangeButtons();
}

// An out-of-range value means none. FUpdating keeps the buttons' OnClick from calling back here,
// and the group's Click runs once, after the buttons match FItemIndex.
void TRadioGroup::SetItemIndex(int32_t Value) {
    if (Value < -1 || Value >= static_cast<int32_t>(FItems.size())) Value = -1;
    if (Value == FItemIndex) return;
    FItemIndex = Value;
    FUpdating = true;
    if (Value >= 0) FButtons[Value]->SetChecked(true);
    else
        for (TRadioButton* button : FButtons) button->SetChecked(false);
    FUpdating = false;
    Click();
}

void TRadioGroup::Resize() {
    TWinControl::Resize();
    ArrangeButtons();
}

// Five buttons in two columns give (5 + 2 - 1) / 2 = 3 per column, so button 3 starts the second
// column. In a group 185 wide each column is (185 - 16) / 2 = 84 pixels, which puts that button at
// 8 + 84 = 92.
void TRadioGroup::ArrangeButtons() {
    const int32_t count = static_cast<int32_t>(FButtons.size());
    // Also avoids a division by zero, since perColumn would be 0.
    if (count == 0) return;
    // Below the caption, inside the frame; columns of equal width filled top down.
    const int32_t perColumn = (count + FColumns - 1) / FColumns;
    // Font heights may be negative, the Windows way of giving the character height, so the
    // absolute value is taken.
    const int32_t top = std::abs(GetFont().Height) + 4;
    const int32_t columnWidth = std::max((GetWidth() - 16) / FColumns, 0);
    const int32_t rowHeight = std::max((GetHeight() - top - 4) / perColumn, 0);
    for (int32_t i = 0; i < count; ++i)
        FButtons[i]->SetBounds(8 + (i / perColumn) * columnWidth, top + (i % perColumn) * rowHeight, columnWidth,
                               rowHeight);
}

// ---- TButton ----------------------------------------------------------------

namespace {

// The Qt button of a TButton: drawn by the owner when it asks.
class TButtonFace : public QPushButton {
public:
    TButtonFace(TButton* Owner, QWidget* Parent) : QPushButton(Parent), FOwner(Owner) {}

protected:
    void paintEvent(QPaintEvent* Event) override {
        if (!FOwner->GetOwnerDraw()) {
            QPushButton::paintEvent(Event);
            return;
        }
        TDrawItemStruct item;
        // The bits combine: a pressed, focused default button gets 0x01 + 0x10 + 0x20 = 0x31.
        if (!isEnabled()) item.itemState |= ODS_DISABLED;
        if (isDown()) item.itemState |= ODS_SELECTED;
        if (FOwner->Focused()) item.itemState |= ODS_FOCUS;
        if (FOwner->GetDefault()) item.itemState |= ODS_DEFAULT;
        item.hwndItem = FOwner->GetHandle();
        item.rcItem = {0, 0, width(), height()};
        // The owner draws a 32-bit picture of the button, shown 1:1.
        TBitmap picture(width(), height(), pf32bit);
        picture.GetCanvas()->Brush.Color = FOwner->GetColor();
        picture.GetCanvas()->FillRect(item.rcItem);
        item.Canvas = picture.GetCanvas();
        TButton* owner = FOwner;
        // The message carries a pointer to item, and item.Canvas belongs to picture. Both are
        // local to this paint, so a handler must not keep either pointer.
        qnui::Guarded(owner, [&] { owner->Perform(CN_DRAWITEM, 0, reinterpret_cast<LPARAM>(&item)); });
        QPainter painter(this);
        painter.drawImage(0, 0, picture.Image());
    }

private:
    TButton* FOwner;
};

}  // namespace

TButton::TButton(TComponent* AOwner) : TWinControl(AOwner) {
    TabStop = true;
    SetBounds(0, 0, 75, 25);
}

QWidget* TButton::CreateFace(QWidget* Parent) {
    auto* button = new TButtonFace(this, Parent);
    button->setText(ToQ(GetCaption()));
    // Qt could otherwise let a focused button in a dialog act as the default one on Enter; here
    // Enter is handled in Dispatch as CM_DIALOGKEY.
    button->setAutoDefault(false);
    button->setDefault(FDefault);
    QObject::connect(button, &QPushButton::clicked, [this] { GuardEvent([&] { Click(); }); });
    return button;
}

void TButton::SetDefault(bool Value) {
    FDefault = Value;
    if (auto* button = static_cast<QPushButton*>(Face())) button->setDefault(Value);
}

void TButton::SetOwnerDraw(bool Value) {
    FOwnerDraw = Value;
    if (Value && HandleAllocated()) MeasureItem();
    if (Face()) Face()->update();
}

void TButton::CreateWnd() {
    TWinControl::CreateWnd();
    if (FOwnerDraw) MeasureItem();
}

// The handler writes its answer into the local item. The sizes start at 0, and unless both are set
// the bounds stay: 80 by 0 changes nothing.
void TButton::MeasureItem() {
    TMeasureItemStruct item;
    Perform(CN_MEASUREITEM, 0, reinterpret_cast<LPARAM>(&item));
    if (item.itemWidth > 0 && item.itemHeight > 0)
        SetBounds(FLeft, FTop, static_cast<int32_t>(item.itemWidth), static_cast<int32_t>(item.itemHeight));
}

void TButton::SetCaption(const std::string& Value) {
    TWinControl::SetCaption(Value);
    if (auto* button = static_cast<QPushButton*>(Face())) button->setText(ToQ(Value));
}

void TButton::Click() {
    // Set before the inherited Click, so an OnClick handler can still replace the form's result.
    // mrNone leaves the form's value alone.
    if (TForm* form = GetParentForm(this); form && ModalResult != mrNone) form->ModalResult = ModalResult;
    TWinControl::Click();
}

void TButton::Dispatch(TMessage& Message) {
    if (Message.Msg == CM_DIALOGKEY) {
        const bool mine = (Message.WParam == VK_RETURN && FDefault) || (Message.WParam == VK_ESCAPE && Cancel);
        // The button answers without having the focus, but must be able to take it. Result becomes
        // 1 just for a key it used and otherwise stays unchanged; CM_DIALOGKEY isn't passed to the
        // inherited Dispatch.
        if (mine && CanFocus()) {
            Click();
            Message.Result = 1;
        }
        return;
    }
    TWinControl::Dispatch(Message);
}
