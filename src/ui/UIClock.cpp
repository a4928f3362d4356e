#include "ui/UIClock.h"

#include <algorithm>
#include <vector>

#include "platform/Threads.h"
#include "platform/Time.h"
#include "ui/ExtCtrls.h"
#include "ui/UIInternal.h"

struct TUIClock::TEntry {
    TTimer* Timer;
    uint64_t Due;
    uint64_t Order;  // timers due together fire in the order they were set
};

namespace {

using TSchedule = std::vector<TUIClock::TEntry>;
uint64_t GOrder = 0;

class TRealClock : public TUIClock {
public:
    TRealClock() : TUIClock(false) {}
    uint64_t Now() const override { return GetTickCount64(); }
    void Sleep(uint32_t Milliseconds) override { ::Sleep(Milliseconds); }

protected:
    void ScheduleChanged() override {
        const uint64_t due = NextDue();
        if (due == UINT64_MAX) return;
        const uint64_t now = Now();
        qnui::ArmClockTimer(due > now ? due - now : 0);
    }
};

std::shared_ptr<TUIClock> GClock;

// The schedule sits behind a void pointer so that the header needs no entry type.
TSchedule& Sched(const std::shared_ptr<void>& Entries) { return *static_cast<TSchedule*>(Entries.get()); }

}  // namespace


void TUIClock::Schedule(TTimer* Timer, uint64_t Due) {
    if (!FEntries) FEntries = std::make_shared<TSchedule>();
    Unschedule(Timer);
    Sched(FEntries).push_back({Timer, Due, ++GOrder});
    ScheduleChanged();
}

void TUIClock::Unschedule(TTimer* Timer) {
    if (!FEntries) return;
    auto& s = Sched(FEntries);
    s.erase(std::remove_if(s.begin(), s.end(), [&](const TEntry& e) { return e.Timer == Timer; }), s.end());
}

uint64_t TUIClock::NextDue() const {
    if (!FEntries) return UINT64_MAX;
    uint64_t due = UINT64_MAX;
    for (const TEntry& e : Sched(FEntries)) due = std::min(due, e.Due);
    return due;
}

bool TUIClock::AnyDue() const { return NextDue() <= Now(); }

bool TUIClock::FireNext(uint64_t Limit) {
    if (!FEntries) return false;
    auto& s = Sched(FEntries);
    auto next = s.end();
    for (auto it = s.begin(); it != s.end(); ++it)
        if (it->Due <= Limit && (next == s.end() || it->Due < next->Due || (it->Due == next->Due && it->Order < next->Order)))
            next = it;
    if (next == s.end()) return false;
    TTimer* timer = next->Timer;
    // The next tick counts from this one; OnTimer may change or end it.
    // Ticks missed by a late loop are one tick, as the window system's
    // timers coalesce them.
    const uint64_t interval = std::max<uint32_t>(timer->GetInterval(), 1);
    next->Due += interval;
    if (next->Due <= Limit) next->Due += ((Limit - next->Due) / interval + 1) * interval;
    next->Order = ++GOrder;
    timer->Timer();
    return true;
}

int32_t TUIClock::FireDue() {
    // Only what is due now: a timer that is due again at once waits for the next step.
    const uint64_t now = Now();
    std::vector<TTimer*> due;
    if (FEntries)
        for (const TEntry& e : Sched(FEntries))
            if (e.Due <= now) due.push_back(e.Timer);
    int32_t fired = 0;
    while (!due.empty() && FireNext(now)) {
        ++fired;
        if (fired >= static_cast<int32_t>(due.size())) break;
    }
    ScheduleChanged();
    return fired;
}

void TVirtualClock::Advance(uint32_t Milliseconds) {
    const uint64_t target = FNow + Milliseconds;
    for (;;) {
        const uint64_t due = NextDue();
        if (due > target) break;
        FNow = std::max(FNow, due);
        FireNext(FNow);
    }
    FNow = target;
}

TUIClock& UIClock() {
    if (!GClock) GClock = std::make_shared<TRealClock>();
    return *GClock;
}

void SetUIClock(std::shared_ptr<TUIClock> Clock) { GClock = std::move(Clock); }

TVirtualClock* VirtualUIClock() { return dynamic_cast<TVirtualClock*>(&UIClock()); }

uint32_t UIGetTickCount() { return static_cast<uint32_t>(UIClock().Now()); }

void UISleep(uint32_t Milliseconds) { UIClock().Sleep(Milliseconds); }

// ---- TTimer -----------------------------------------------------------------

TTimer::TTimer(TComponent* AOwner) : TComponent(AOwner) {}

TTimer::~TTimer() { UIClock().Unschedule(this); }

void TTimer::SetInterval(uint32_t Value) {
    if (Value == FInterval) return;
    FInterval = Value;
    UpdateTimer();
}

void TTimer::SetEnabled(bool Value) {
    if (Value == FEnabled) return;
    FEnabled = Value;
    UpdateTimer();
}

void TTimer::SetOnTimer(TNotifyEvent Value) {
    FOnTimer = std::move(Value);
    UpdateTimer();
}

void TTimer::UpdateTimer() {
    TUIClock& clock = UIClock();
    clock.Unschedule(this);
    if (FEnabled && FInterval > 0 && FOnTimer) clock.Schedule(this, clock.Now() + FInterval);
}

void TTimer::Timer() {
    if (!FOnTimer) return;
    // A copy: the handler may replace the event or free the timer.
    const TNotifyEvent handler = FOnTimer;
    qnui::Guarded(this, [&] { handler(this); });
}
