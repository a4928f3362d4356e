// The 64-bit spin edit (an edit of whole numbers with up and down buttons
// at its right) and the up-down buttons that step a number shown in an
// associated edit. Held buttons repeat through the layer's timers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ui/Controls.h"
#include "ui/ExtCtrls.h"
#include "ui/StdCtrls.h"

class TSpinEdit64 : public TCustomControl {
public:
    explicit TSpinEdit64(TComponent* AOwner);
    ~TSpinEdit64() override;

    // With both 0 there is no limit.
    int64_t GetMinValue() const { return FMinValue; }
    void SetMinValue(int64_t Value);
    int64_t GetMaxValue() const { return FMaxValue; }
    void SetMaxValue(int64_t Value);
    // Clamped to MinValue .. MaxValue; a change fires OnChange.
    int64_t GetValue() const { return FValue; }
    void SetValue(int64_t Value);
    int64_t Increment = 1;
    TNotifyEvent OnChange;
    // The text as the edit shows it now.
    std::string GetText() const;
    // The edit part, which takes the focus and the keys.
    TEdit* GetEdit() const;
    // Where the buttons are, in client coordinates.
    TRect UpButtonRect() const;
    TRect DownButtonRect() const;

protected:
    void Paint() override;
    void Resize() override;
    void MouseDown(TMouseButton Button, uint32_t Shift, int32_t X, int32_t Y) override;
    void MouseUp(TMouseButton Button, uint32_t Shift, int32_t X, int32_t Y) override;
    void Dispatch(TMessage& Message) override;

private:
    friend class TSpinInnerEdit;
    int64_t Clamp(int64_t Value) const;
    // The typed text as the value: a number out of range clamped, other text
    // going back to the last value.
    void CommitText();
    void Step(int64_t Delta);
    void ShowValue();
    int64_t FMinValue = 0, FMaxValue = 0, FValue = 0;
    class TSpinInnerEdit* FEdit = nullptr;
    std::unique_ptr<class TButtonRepeat> FRepeat;
};

class TUpDown : public TCustomControl {
public:
    explicit TUpDown(TComponent* AOwner);
    ~TUpDown() override;

    // The edit that shows the position; the up-down sits at its right (the
    // edit gives up its own width for it) and its Up and Down keys step.
    TEdit* GetAssociate() const { return FAssociate; }
    void SetAssociate(TEdit* Value);
    int32_t GetMin() const { return FMin; }
    void SetMin(int32_t Value);
    int32_t GetMax() const { return FMax; }
    void SetMax(int32_t Value);
    int32_t Increment = 1;
    // Clamped to Min .. Max; written into the associated edit.
    int32_t GetPosition() const { return FPosition; }
    void SetPosition(int32_t Value);
    // Stepping past one end goes on from the other.
    bool Wrap = false;
    // Thousands separators in the edit's text (off: the text reads back as a number).
    bool GetThousands() const { return FThousands; }
    void SetThousands(bool Value);
    // A step as a click on the upper (Up) or lower button does it.
    void Step(bool Up);

protected:
    void Paint() override;
    void MouseDown(TMouseButton Button, uint32_t Shift, int32_t X, int32_t Y) override;
    void MouseUp(TMouseButton Button, uint32_t Shift, int32_t X, int32_t Y) override;
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    void ShowPosition();
    // The associated edit's text, when it holds a number, becomes the position.
    void ReadAssociate();
    TEdit* FAssociate = nullptr;
    int32_t FMin = 0, FMax = 100, FPosition = 0;
    bool FThousands = false;
    std::unique_ptr<class TButtonRepeat> FRepeat;
};
