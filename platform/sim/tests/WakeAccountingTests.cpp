// A thread made runnable by an event, a timer or the clock counts as running from the
// moment it is woken, so simulated time cannot move on before it has run.
#include <gtest/gtest.h>

#include <atomic>

#include "kplat/Wdm.h"
#include "ksim/Clock.h"
#include "ksim/Threads.h"

namespace {

using ksim::kSimTicksPerMs;
using ksim::SimClock;

constexpr int64_t kTimerMs = 1000;
constexpr int64_t kExpiryMs = 5000;
constexpr int kRounds = 40; // the unsound version loses the race in most rounds

enum class WakeSource { EventSetByTest, SynchronizationEventSetByTest, TimerExpiry };

struct WakeCase {
    const char* name;
    WakeSource source;
};

class WakeAccounting : public ::testing::TestWithParam<WakeCase> {};

LARGE_INTEGER RelativeMs(int64_t ms) {
    LARGE_INTEGER t;
    t.QuadPart = -ms * kSimTicksPerMs;
    return t;
}

// The worker waits for the wake-up, then arms a 5 s expiry; the test lets 4.9 s and then
// 0.1 s pass right after waking it. The expiry must come 5 s after the wake-up.
TEST_P(WakeAccounting, WokenThreadArmsItsNextWaitBeforeTimeMovesOn) {
    ksim::SimClockScope clock;
    for (int round = 0; round < kRounds; ++round) {
        KEVENT wake, never;
        KTIMER timer;
        KeInitializeEvent(&wake,
                          GetParam().source == WakeSource::SynchronizationEventSetByTest
                              ? SynchronizationEvent
                              : NotificationEvent,
                          FALSE);
        KeInitializeEvent(&never, NotificationEvent, FALSE);
        KeInitializeTimer(&timer);
        int64_t start = SimClock::Now();
        if (GetParam().source == WakeSource::TimerExpiry)
            KeSetTimer(&timer, RelativeMs(kTimerMs), nullptr);
        std::atomic<int64_t> wokeAt{-1}, expiredAt{-1};
        ksim::SimWorker worker([&] {
            PVOID first = GetParam().source == WakeSource::TimerExpiry ? static_cast<PVOID>(&timer)
                                                                       : &wake;
            KeWaitForSingleObject(first, Executive, KernelMode, FALSE, nullptr);
            wokeAt = SimClock::Now();
            LARGE_INTEGER timeout = RelativeMs(kExpiryMs);
            if (KeWaitForSingleObject(&never, Executive, KernelMode, FALSE, &timeout) ==
                STATUS_TIMEOUT)
                expiredAt = SimClock::Now();
        });
        SimClock::WaitForIdle();
        int64_t wakeMs = 0;
        if (GetParam().source == WakeSource::TimerExpiry) {
            SimClock::AdvanceMs(kTimerMs);
            wakeMs = kTimerMs;
        } else {
            KeSetEvent(&wake, 0, FALSE);
        }
        SimClock::AdvanceMs(kExpiryMs - 100);
        EXPECT_EQ(expiredAt.load(), -1) << "round " << round;
        SimClock::AdvanceMs(100);
        worker.Join();
        ASSERT_EQ(wokeAt.load(), start + wakeMs * kSimTicksPerMs) << "round " << round;
        ASSERT_EQ(expiredAt.load(), wokeAt.load() + kExpiryMs * kSimTicksPerMs)
            << "round " << round;
    }
}

// After a wake-up, idle means the woken thread has run on to its next wait.
TEST_P(WakeAccounting, WaitForIdleWaitsForTheWokenThread) {
    ksim::SimClockScope clock;
    for (int round = 0; round < kRounds; ++round) {
        KEVENT wake, stop;
        KTIMER timer;
        KeInitializeEvent(&wake,
                          GetParam().source == WakeSource::SynchronizationEventSetByTest
                              ? SynchronizationEvent
                              : NotificationEvent,
                          FALSE);
        KeInitializeEvent(&stop, NotificationEvent, FALSE);
        KeInitializeTimer(&timer);
        if (GetParam().source == WakeSource::TimerExpiry)
            KeSetTimer(&timer, RelativeMs(kTimerMs), nullptr);
        std::atomic<bool> ranOn{false};
        ksim::SimWorker worker([&] {
            PVOID first = GetParam().source == WakeSource::TimerExpiry ? static_cast<PVOID>(&timer)
                                                                       : &wake;
            KeWaitForSingleObject(first, Executive, KernelMode, FALSE, nullptr);
            ranOn = true;
            KeWaitForSingleObject(&stop, Executive, KernelMode, FALSE, nullptr);
        });
        SimClock::WaitForIdle();
        if (GetParam().source == WakeSource::TimerExpiry)
            SimClock::AdvanceMs(kTimerMs);
        else
            KeSetEvent(&wake, 0, FALSE);
        SimClock::WaitForIdle();
        EXPECT_TRUE(ranOn.load()) << "round " << round;
        KeSetEvent(&stop, 0, FALSE);
        worker.Join();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, WakeAccounting,
    ::testing::Values(WakeCase{"NotificationEvent", WakeSource::EventSetByTest},
                      WakeCase{"SynchronizationEvent", WakeSource::SynchronizationEventSetByTest},
                      WakeCase{"TimerExpiry", WakeSource::TimerExpiry}),
    [](const ::testing::TestParamInfo<WakeCase>& info) { return info.param.name; });

} // namespace
