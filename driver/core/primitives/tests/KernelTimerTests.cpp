/*
 * Runs KernelTimer on a simulated clock, so that due times can be checked exactly and no test
 * waits in real time. Each test that sets a timer opens its clock scope before it creates the
 * timer.
 */
#include <gtest/gtest.h>

#include "ksim/Clock.h"
#include "primitives/KernelTimer.h"

namespace {

TEST(KernelTimer, DueTimeIsRelativeInHundredNanoseconds) {
    EXPECT_EQ(KernelTimer::RelativeDueTime(250), -250LL * 10000);
    ksim::SimClockScope clock;
    KernelTimer timer;
    timer.Initialize();
    int64_t start = ksim::SimClock::Now();
    EXPECT_FALSE(timer.SetMilliseconds(250));
    // The argument was -2,500,000 units; the simulated timer stores the absolute time, 2,500,000
    // units after start.
    EXPECT_EQ(timer.Get()->DueTime, start + 250 * 10000);
}

TEST(KernelTimer, SignalsWhenDueAndReportsEarlierSetting) {
    ksim::SimClockScope clock;
    KernelTimer timer;
    timer.Initialize();
    EXPECT_FALSE(timer.IsSignaled());
    EXPECT_FALSE(timer.SetMilliseconds(100));
    EXPECT_TRUE(timer.SetMilliseconds(100)); // already set
    ksim::SimClock::AdvanceMs(99);
    EXPECT_FALSE(timer.IsSignaled());
    // 99 + 1 ms reaches the due time exactly, so the timer is signalled at that moment and not one
    // step later.
    ksim::SimClock::AdvanceMs(1);
    EXPECT_TRUE(timer.IsSignaled());
    EXPECT_FALSE(timer.Cancel()); // expired: no longer set
}

TEST(KernelTimer, CancelStopsAPendingTimer) {
    ksim::SimClockScope clock;
    KernelTimer timer;
    timer.Initialize();
    timer.SetMilliseconds(10);
    EXPECT_TRUE(timer.Cancel());
    // Goes past the 10 ms due time, when an uncancelled timer would have been signalled.
    ksim::SimClock::AdvanceMs(20);
    EXPECT_FALSE(timer.IsSignaled());
}

TEST(KernelTimer, WaitOnTimerEndsAtDueTime) {
    ksim::SimClockScope clock;
    KernelTimer timer;
    timer.Initialize();
    int64_t start = ksim::SimClock::Now();
    timer.SetMilliseconds(5000);
    EXPECT_EQ(KeWaitForSingleObject(timer.Get(), Executive, KernelMode, FALSE, nullptr),
              STATUS_SUCCESS);
    EXPECT_EQ(ksim::SimClock::Now() - start, 5000 * ksim::kSimTicksPerMs);
}

} // namespace
