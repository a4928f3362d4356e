/*
 * Checks when timers fire, mostly against a virtual clock that moves just when a test moves it.
 * Advance fires the ticks that fall due on its way, while Sleep moves the time alone and leaves
 * the overdue ticks to the message loop. The fixture settles before and after each test, because
 * clock and queue are shared. One test puts the real clock in and has to bring the test services
 * back before it ends.
 */
#include <gtest/gtest.h>

#include <vector>

#include "UITestSupport.h"
#include "ui/ExtCtrls.h"

namespace {

class TimerTest : public ::testing::Test {
protected:
    void SetUp() override { qntest::Settle(); }
    void TearDown() override { qntest::Settle(); }
    TVirtualClock& Clock() { return qntest::Clock(); }
};

TEST_F(TimerTest, FiresWhenItsIntervalHasPassedAndNotBefore) {
    int fired = 0;
    TTimer timer(nullptr);
    timer.SetInterval(4000);
    timer.SetOnTimer([&](TComponent*) { ++fired; });
    Clock().Advance(3999);
    EXPECT_EQ(fired, 0);
    Clock().Advance(1);
    EXPECT_EQ(fired, 1);
    // Ticks fall at 8000 and 12000 ms, so one long advance gives two more and the count is 3.
    Clock().Advance(8000);
    EXPECT_EQ(fired, 3);
}

TEST_F(TimerTest, IntervalChangedInOnTimerAppliesFromTheNextTick) {
    std::vector<uint64_t> at;
    TTimer timer(nullptr);
    timer.SetInterval(1000);
    timer.SetOnTimer([&](TComponent* sender) {
        at.push_back(Clock().Now());
        // The first tick comes at 1000 and the new interval counts from there: 1300, 1600, and
        // 1900 is past the 1700 advanced.
        static_cast<TTimer*>(sender)->SetInterval(300);
    });
    // The clock is shared and need not start at 0, so the expected times are relative.
    const uint64_t start = Clock().Now();
    Clock().Advance(1700);
    EXPECT_EQ(at, (std::vector<uint64_t>{start + 1000, start + 1300, start + 1600}));
}

TEST_F(TimerTest, TimerFreedInItsOwnOnTimerIsSafe) {
    int fired = 0;
    auto* timer = new TTimer(nullptr);
    timer->SetInterval(10);
    timer->SetOnTimer([&](TComponent* sender) {
        ++fired;
        // Counted before the delete, as the handler may go with its timer. The 100 ms would hold
        // ten ticks, but the first must be the last.
        delete sender;
    });
    Clock().Advance(100);
    EXPECT_EQ(fired, 1);
}

TEST_F(TimerTest, DisabledTimerNeverFires) {
    int fired = 0;
    TTimer timer(nullptr);
    timer.SetInterval(10);
    timer.SetEnabled(false);
    timer.SetOnTimer([&](TComponent*) { ++fired; });
    Clock().Advance(1000);
    Application()->ProcessMessages();
    EXPECT_EQ(fired, 0);
    // The interval starts anew here; ticks from the disabled second are not made up.
    timer.SetEnabled(true);
    Clock().Advance(10);
    EXPECT_EQ(fired, 1);
}

TEST_F(TimerTest, TimersFireInTimeOrder) {
    std::vector<int> order;
    TTimer slow(nullptr), fast(nullptr);
    slow.SetInterval(300);
    slow.SetOnTimer([&](TComponent*) { order.push_back(300); });
    fast.SetInterval(200);
    fast.SetOnTimer([&](TComponent*) { order.push_back(200); });
    // The ticks are due at 200, 300, 400 and 600 ms. Both timers share 600, and there the slow one
    // comes first.
    Clock().Advance(600);
    EXPECT_EQ(order, (std::vector<int>{200, 300, 200, 300, 200}));
}

TEST_F(TimerTest, SleepMovesTheClockAndTheLoopFiresWhatBecameDue) {
    int fired = 0;
    TTimer timer(nullptr);
    timer.SetInterval(500);
    timer.SetOnTimer([&](TComponent*) { ++fired; });
    const uint32_t before = UIGetTickCount();
    UISleep(500);
    EXPECT_EQ(UIGetTickCount() - before, 500u);
    // Sleeping runs no handlers, so the tick is due but still waits for the loop.
    EXPECT_EQ(fired, 0);
    Application()->HandleMessage();
    EXPECT_EQ(fired, 1);
}

// The real clock wakes the loop through Qt's timers.
TEST(RealClockTest, TimerFiresFromTheWaitingLoop) {
    SetUIClock(nullptr);
    bool fired = false;
    {
        // The inner block destroys the timer while the real clock is still in use, before the test
        // services return.
        TTimer timer(nullptr);
        timer.SetInterval(1);
        timer.SetOnTimer([&](TComponent* sender) {
            fired = true;
            static_cast<TTimer*>(sender)->SetEnabled(false);
        });
        while (!fired) Application()->HandleMessage();
    }
    qntest::RestoreTestServices();
    EXPECT_TRUE(fired);
}

// Ticks a late loop missed are one tick, as the window system coalesces
// them; the next one is due an interval after its old schedule passed now.
TEST_F(TimerTest, ATimerFourIntervalsLateFiresOnce) {
    int fired = 0;
    TTimer timer(nullptr);
    timer.SetInterval(100);
    timer.SetOnTimer([&](TComponent*) { ++fired; });
    Clock().Sleep(450);  // the loop was busy for four and a half intervals
    // Several passes, so that missed ticks handed out one per pass would be noticed.
    for (int step = 0; step < 5; ++step) Application()->ProcessMessages();
    EXPECT_EQ(fired, 1);
    Clock().Advance(49);
    EXPECT_EQ(fired, 1);
    Clock().Advance(1);  // at 500, the schedule's next tick
    EXPECT_EQ(fired, 2);
    // Ticks at 600, 700 and 800 bring the count from 2 to 5.
    Clock().Advance(300);  // on time: every tick
    EXPECT_EQ(fired, 5);
}

}  // namespace
