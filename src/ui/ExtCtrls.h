// The timer component.
#pragma once

#include <cstdint>

#include "ui/Components.h"

class TTimer : public TComponent {
public:
    explicit TTimer(TComponent* AOwner);
    ~TTimer() override;

    uint32_t GetInterval() const { return FInterval; }
    // Starts counting the new interval from now.
    void SetInterval(uint32_t Value);
    bool GetEnabled() const { return FEnabled; }
    void SetEnabled(bool Value);
    TNotifyEvent GetOnTimer() const { return FOnTimer; }
    void SetOnTimer(TNotifyEvent Value);

    // Called by the clock when the timer is due.
    void Timer();

private:
    void UpdateTimer();
    uint32_t FInterval = 1000;
    bool FEnabled = true;
    TNotifyEvent FOnTimer;
};
