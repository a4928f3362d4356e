// The one clock of user-interface code: timers, the tick count and Sleep.
// The real clock runs on Qt's timers; the virtual one stands still until a
// test advances it, so waits, countdowns and estimates are deterministic.
#pragma once

#include <cstdint>
#include <memory>

class TTimer;

class TUIClock {
public:
    virtual ~TUIClock() = default;
    virtual uint64_t Now() const = 0;  // milliseconds
    virtual void Sleep(uint32_t Milliseconds) = 0;
    bool IsVirtual() const { return FVirtual; }

    // Timer bookkeeping: a timer is due at Now() + its interval when it
    // starts, and again one interval after each firing; a tick fired late
    // by several intervals is one tick, the next one due after now.
    void Schedule(TTimer* Timer, uint64_t Due);
    void Unschedule(TTimer* Timer);
    // Fires the timers due by Now(), earliest first; answers how many fired.
    int32_t FireDue();
    bool AnyDue() const;

protected:
    explicit TUIClock(bool Virtual) : FVirtual(Virtual) {}
    // Earliest due time, or UINT64_MAX with no timer scheduled.
    uint64_t NextDue() const;
    // Fires the earliest timer if it is due by Limit; answers whether one fired.
    bool FireNext(uint64_t Limit);
    virtual void ScheduleChanged() {}

public:
    struct TEntry;

private:
    std::shared_ptr<void> FEntries;  // the schedule, kept in the .cpp
    const bool FVirtual;
};

// A clock that moves only by Advance (and by Sleep, which moves it without
// firing: the timers then fire at the next loop step).
class TVirtualClock : public TUIClock {
public:
    TVirtualClock() : TUIClock(true) {}
    uint64_t Now() const override { return FNow; }
    void Sleep(uint32_t Milliseconds) override { FNow += Milliseconds; }
    // Moves the clock forward, firing each timer as its due time is reached,
    // in time order.
    void Advance(uint32_t Milliseconds);

private:
    uint64_t FNow = 0;
};

// The clock in use; the real one unless a virtual one was set.
TUIClock& UIClock();
// Sets the clock before timers exist (tests); null restores the real one.
void SetUIClock(std::shared_ptr<TUIClock> Clock);
// The virtual clock in use, or null.
TVirtualClock* VirtualUIClock();

// Tick count and Sleep of user-interface code.
uint32_t UIGetTickCount();
void UISleep(uint32_t Milliseconds);
