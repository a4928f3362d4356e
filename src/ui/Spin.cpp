/*
 * Steps whole numbers with two stacked buttons, in a 64-bit control that owns its edit field and
 * in a 32-bit one that attaches to a separate edit. MouseDown hands a press to TButtonRepeat,
 * which calls Step at once and then from a timer until MouseUp releases it; the arrow keys reach
 * Step directly. Step first takes over the text the user typed, then adds the increment and stores
 * the result through SetValue or SetPosition, which apply the limits and rewrite the text. Typed
 * text is therefore provisional until a step or, in the 64-bit control, Return or loss of focus
 * commits it.
 */
#include "ui/Spin.h"

#include <QLineEdit>

#include <algorithm>
#include <charconv>
#include <functional>

#include "ui/Forms.h"
#include "ui/Graphics.h"
#include "ui/UIInternal.h"
#include "ui/WindowApi.h"

namespace {

// A button held for one second steps about eight times: at 0 ms, at 400 ms, then every 100 ms.
constexpr uint32_t RepeatDelayMs = 400, RepeatIntervalMs = 100;
constexpr int32_t ButtonWidth = 15;

// A whole number, the digits with at most a leading "-"; out of int64's
// range it is the nearest end. False for anything else.
bool ParseWhole(const std::string& Text, int64_t& Value) {
    if (Text.empty() || Text == "-") return false;
    const char* first = Text.data();
    const char* last = first + Text.size();
    // The loop starts behind a leading minus, so "1-2" and "+5" are both refused.
    for (const char* p = first + (Text[0] == '-'); p < last; ++p)
        if (*p < '0' || *p > '9') return false;
    const auto [end, error] = std::from_chars(first, last, Value);
    // std::from_chars leaves Value untouched on overflow, so the nearest end is put in here and
    // the callers' clamping does the rest.
    if (error == std::errc::result_out_of_range) {
        Value = Text[0] == '-' ? INT64_MIN : INT64_MAX;
        return true;
    }
    return error == std::errc() && end == last;
}

std::string WithThousands(int64_t Value, bool Thousands) {
    std::string digits = std::to_string(Value);
    if (!Thousands) return digits;
    const size_t start = digits[0] == '-' ? 1 : 0;
    // Works from the right so that earlier positions stay valid: 1234567 becomes 1234,567 and then
    // 1,234,567. Counting from start keeps a comma from following the minus: -123 stays as it is.
    for (size_t i = digits.size(); i > start + 3; i -= 3) digits.insert(i - 3, ",");
    return digits;
}

// Two buttons one above the other in Rect, the pressed one sunken.
void PaintButtons(TCanvas* Canvas, const TRect& Rect, int32_t Pressed, bool Enabled) {
    const int32_t middle = Rect.Top + Rect.Height() / 2;
    const TRect up{Rect.Left, Rect.Top, Rect.Right, middle};
    const TRect down{Rect.Left, middle, Rect.Right, Rect.Bottom};
    DrawFrameControl(Canvas, up, DFC_BUTTON, DFCS_BUTTONPUSH | (Pressed > 0 ? DFCS_PUSHED : 0));
    DrawFrameControl(Canvas, down, DFC_BUTTON, DFCS_BUTTONPUSH | (Pressed < 0 ? DFCS_PUSHED : 0));
    qnui::DrawArrowGlyph(Canvas, up, false, Enabled);
    qnui::DrawArrowGlyph(Canvas, down, true, Enabled);
}

}  // namespace

// Two stacked buttons: the pressed one steps at once, then again after a
// delay and every interval while it is held.
class TButtonRepeat {
public:
    explicit TButtonRepeat(std::function<void(bool Up)> AStep) : FStep(std::move(AStep)) {
        FTimer.SetEnabled(false);
        FTimer.SetOnTimer([this](TComponent*) {
            // A tick that arrives with no button held only stops the timer.
            if (Pressed == 0) return FTimer.SetEnabled(false);
            FTimer.SetInterval(RepeatIntervalMs);
            FStep(Pressed > 0);
        });
    }
    // +1 the upper button, -1 the lower, 0 none.
    int32_t Pressed = 0;
    void Press(bool Up) {
        Pressed = Up ? 1 : -1;
        FStep(Up);
        // The previous hold left the short interval in the timer, so each press sets the long
        // delay again.
        FTimer.SetInterval(RepeatDelayMs);
        FTimer.SetEnabled(true);
    }
    void Release() {
        Pressed = 0;
        FTimer.SetEnabled(false);
    }

private:
    // Declared before FTimer and so destroyed after it: the timer never outlives the function its
    // handler calls.
    std::function<void(bool Up)> FStep;
    TTimer FTimer{nullptr};
};

// ---- TSpinEdit64 ---------------------------------------------------------------

class TSpinInnerEdit : public TEdit {
public:
    explicit TSpinInnerEdit(TSpinEdit64* Spin) : TEdit(nullptr), FSpin(Spin) {}
    void KeyDown(uint16_t& Key, uint32_t Shift) override {
        // The inherited handling goes first; a Key it sets to 0 reaches the default case and does
        // not step.
        TEdit::KeyDown(Key, Shift);
        int64_t steps = 0;
        switch (Key) {
            case VK_UP: steps = 1; break;
            case VK_DOWN: steps = -1; break;
            case VK_PRIOR: steps = 10; break;
            case VK_NEXT: steps = -10; break;
            case VK_RETURN: FSpin->CommitText(); return;
            default: return;
        }
        // The page keys make one step of ten increments, 50 for an Increment of 5, so the limits
        // apply once to the whole move.
        FSpin->Step(steps * FSpin->Increment);
        Key = 0;
    }
    void KeyPress(char16_t& Key) override {
        TEdit::KeyPress(Key);
        if (Key == 0 || Key < 0x20) return;  // editing keys
        if (Key >= '0' && Key <= '9') return;
        // A minus only in front, where negative values are allowed.
        auto* face = static_cast<QLineEdit*>(Face());
        // A selection that starts at 0 will be replaced by the typed character, so it counts as
        // the start, and a minus inside it does not count as present. Without a face the minus is
        // refused.
        const bool atStart = face && (face->cursorPosition() == 0 || (face->hasSelectedText() && face->selectionStart() == 0));
        const bool hasMinus = face && face->text().startsWith('-') && !(face->hasSelectedText() && face->selectionStart() == 0);
        // Both limits at 0 mean no limit, so a minus is allowed then; with 0 to 10 it is not.
        const bool negativeAllowed = FSpin->FMinValue < 0 || (FSpin->FMinValue == 0 && FSpin->FMaxValue == 0);
        if (Key == '-' && atStart && !hasMinus && negativeAllowed) return;
        Key = 0;
    }
    void Dispatch(TMessage& Message) override {
        TEdit::Dispatch(Message);
        if (Message.Msg == WM_KILLFOCUS) FSpin->CommitText();
    }

private:
    TSpinEdit64* FSpin;
};

TSpinEdit64::TSpinEdit64(TComponent* AOwner) : TCustomControl(AOwner) {
    SetColor(clWindow);
    FEdit = new TSpinInnerEdit(this);
    FEdit->SetBorderStyle(bsNone);
    FEdit->SetParent(this);
    FRepeat = std::make_unique<TButtonRepeat>([this](bool Up) { Step(Up ? Increment : -Increment); });
    SetBounds(0, 0, 121, 21);
    ShowValue();
}

TSpinEdit64::~TSpinEdit64() {
    // The timer goes first, because its steps read and write the edit. The edit was created
    // without an owner, so it is deleted here.
    FRepeat.reset();
    delete FEdit;
    FEdit = nullptr;
}

TEdit* TSpinEdit64::GetEdit() const { return FEdit; }

std::string TSpinEdit64::GetText() const { return FEdit->GetText(); }

int64_t TSpinEdit64::Clamp(int64_t Value) const {
    if (FMinValue == 0 && FMaxValue == 0) return Value;
    // std::clamp needs its low end not above its high end. With a minimum of 10 and a maximum
    // still 0, every value becomes 10, so raising the maximum first keeps the current value.
    return std::clamp(Value, FMinValue, std::max(FMinValue, FMaxValue));
}

void TSpinEdit64::SetMinValue(int64_t Value) {
    FMinValue = Value;
    SetValue(FValue);
}

void TSpinEdit64::SetMaxValue(int64_t Value) {
    FMaxValue = Value;
    SetValue(FValue);
}

void TSpinEdit64::SetValue(int64_t Value) {
    Value = Clamp(Value);
    const bool changed = Value != FValue;
    FValue = Value;
    // Shown even when the value is unchanged, so a typed "007" turns into "7". Value and text are
    // both up to date before OnChange runs.
    ShowValue();
    if (changed && OnChange) GuardEvent([&] { OnChange(this); });
}

void TSpinEdit64::ShowValue() {
    const std::string text = std::to_string(FValue);
    if (FEdit->GetText() != text) FEdit->SetText(text);
}

void TSpinEdit64::CommitText() {
    int64_t typed = 0;
    if (ParseWhole(FEdit->GetText(), typed)) SetValue(typed);
    else ShowValue();
}

void TSpinEdit64::Step(int64_t Delta) {
    // With 3 stored and "50" typed, a step of 1 gives 51, and OnChange fires for 50 and again for
    // 51.
    CommitText();
    // Saturating: the ends of int64 are never passed.
    int64_t next = 0;
    if (__builtin_add_overflow(FValue, Delta, &next)) next = Delta > 0 ? INT64_MAX : INT64_MIN;
    SetValue(next);
}

TRect TSpinEdit64::UpButtonRect() const {
    // The 2 pixels leave room for the sunken edge. At height 21 the upper button covers 2 to 10
    // and the lower 10 to 19, the same split PaintButtons computes.
    return {FWidth - 2 - ButtonWidth, 2, FWidth - 2, 2 + (FHeight - 4) / 2};
}

TRect TSpinEdit64::DownButtonRect() const {
    return {FWidth - 2 - ButtonWidth, 2 + (FHeight - 4) / 2, FWidth - 2, FHeight - 2};
}

void TSpinEdit64::Resize() {
    if (FEdit) FEdit->SetBounds(3, 3, std::max(0, FWidth - 6 - ButtonWidth), std::max(0, FHeight - 6));
    TCustomControl::Resize();
}

void TSpinEdit64::Paint() {
    TCanvas* canvas = GetCanvas();
    TRect whole{0, 0, FWidth, FHeight};
    canvas->Brush.Style = bsSolid;
    canvas->Brush.Color = GetColor();
    canvas->FillRect(whole);
    DrawEdge(canvas, whole, EDGE_SUNKEN, BF_RECT);
    PaintButtons(canvas, {FWidth - 2 - ButtonWidth, 2, FWidth - 2, FHeight - 2}, FRepeat->Pressed, GetEnabled());
}

void TSpinEdit64::MouseDown(TMouseButton Button, uint32_t Shift, int32_t X, int32_t Y) {
    TCustomControl::MouseDown(Button, Shift, X, Y);
    if (Button != mbLeft || X < FWidth - 2 - ButtonWidth) return;
    FEdit->SetFocus();
    FRepeat->Press(Y < UpButtonRect().Bottom);
    Invalidate();
}

void TSpinEdit64::MouseUp(TMouseButton Button, uint32_t Shift, int32_t X, int32_t Y) {
    FRepeat->Release();
    Invalidate();
    TCustomControl::MouseUp(Button, Shift, X, Y);
}

void TSpinEdit64::Dispatch(TMessage& Message) {
    if (Message.Msg == WM_SETFOCUS && FEdit) {
        FEdit->SetFocus();
        return;
    }
    TCustomControl::Dispatch(Message);
}

// ---- TUpDown -------------------------------------------------------------------

TUpDown::TUpDown(TComponent* AOwner) : TCustomControl(AOwner) {
    FRepeat = std::make_unique<TButtonRepeat>([this](bool Up) { Step(Up); });
    SetBounds(0, 0, 17, 21);
}

TUpDown::~TUpDown() {
    // Takes the key handler, which captures this object, off the edit before the object goes.
    SetAssociate(nullptr);
}

void TUpDown::SetAssociate(TEdit* Value) {
    // Returning early for the same edit keeps its width from being reduced twice.
    if (Value == FAssociate) return;
    if (FAssociate) {
        FAssociate->OnKeyDown = nullptr;
        FAssociate->RemoveFreeNotification(this);
    }
    FAssociate = Value;
    if (!FAssociate) return;
    FAssociate->FreeNotification(this);
    // At the edit's right, in its place.
    if (FAssociate->GetParent() && GetParent() != FAssociate->GetParent()) SetParent(FAssociate->GetParent());
    // An edit 100 wide beside a 17 wide up-down shrinks to 83, so the pair fills the old space.
    FAssociate->SetWidth(std::max(0, FAssociate->GetWidth() - FWidth));
    SetBounds(FAssociate->GetLeft() + FAssociate->GetWidth(), FAssociate->GetTop(), FWidth, FAssociate->GetHeight());
    FAssociate->OnKeyDown = [this](TComponent*, uint16_t& Key, uint32_t) {
        if (Key != VK_UP && Key != VK_DOWN) return;
        Step(Key == VK_UP);
        Key = 0;
    };
    ShowPosition();
}

void TUpDown::Notification(TComponent* AComponent, TOperation Operation) {
    TCustomControl::Notification(AComponent, Operation);
    // The edit is being destroyed, so the pointer is only dropped; SetAssociate would still call
    // into it.
    if (Operation == opRemove && AComponent == FAssociate) FAssociate = nullptr;
}

void TUpDown::SetMin(int32_t Value) {
    FMin = Value;
    SetPosition(FPosition);
}

void TUpDown::SetMax(int32_t Value) {
    FMax = Value;
    SetPosition(FPosition);
}

void TUpDown::SetThousands(bool Value) {
    FThousands = Value;
    ShowPosition();
}

void TUpDown::SetPosition(int32_t Value) {
    // The limits may stand in either order: Min 100 with Max 0 works as 0 to 100.
    FPosition = std::clamp(Value, std::min(FMin, FMax), std::max(FMin, FMax));
    ShowPosition();
}

void TUpDown::ShowPosition() {
    if (FAssociate) FAssociate->SetText(WithThousands(FPosition, FThousands));
}

void TUpDown::ReadAssociate() {
    if (!FAssociate) return;
    std::string text = FAssociate->GetText();
    std::erase(text, ',');
    int64_t typed = 0;
    if (ParseWhole(text, typed))
        FPosition = static_cast<int32_t>(std::clamp<int64_t>(typed, std::min(FMin, FMax), std::max(FMin, FMax)));
}

void TUpDown::Step(bool Up) {
    ReadAssociate();
    const int32_t low = std::min(FMin, FMax), high = std::max(FMin, FMax);
    // Added in 64 bits, so the sum cannot overflow near the ends of int32.
    const int64_t next = int64_t(FPosition) + (Up ? Increment : -int64_t(Increment));
    // Wrapping lands on the other end and drops the excess: in 0 to 100, 98 plus 5 gives 0, or 100
    // without Wrap.
    if (next > high) SetPosition(Wrap ? low : high);
    else if (next < low) SetPosition(Wrap ? high : low);
    else SetPosition(static_cast<int32_t>(next));
}

void TUpDown::Paint() { PaintButtons(GetCanvas(), {0, 0, FWidth, FHeight}, FRepeat->Pressed, GetEnabled()); }

void TUpDown::MouseDown(TMouseButton Button, uint32_t Shift, int32_t X, int32_t Y) {
    TCustomControl::MouseDown(Button, Shift, X, Y);
    if (Button != mbLeft) return;
    if (FAssociate) FAssociate->SetFocus();
    // The same halving as in PaintButtons, so the button that sinks is the one under the mouse.
    FRepeat->Press(Y < FHeight / 2);
    Invalidate();
}

void TUpDown::MouseUp(TMouseButton Button, uint32_t Shift, int32_t X, int32_t Y) {
    FRepeat->Release();
    Invalidate();
    TCustomControl::MouseUp(Button, Shift, X, Y);
}
