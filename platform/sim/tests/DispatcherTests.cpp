/*
 * Exercises kernel-style waits, delays, timers and time queries against a simulated clock. Tests
 * that measure time open a SimClockScope first, note the current tick count, run a wait or an
 * advance, and compare the difference in ticks. Where worker threads sleep, the test thread first
 * waits for them to go idle, then advances the clock and joins them before reading results. One
 * test raises the IRQL and counts the violation in a capture instead of letting it fail the test.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "kplat/Wdm.h"
#include "ksim/Clock.h"
#include "ksim/Threads.h"
#include "ksim/Verifier.h"

namespace {

using ksim::kSimTicksPerMs;
using ksim::SimClock;

// Negative due times are relative to now and positive ones are absolute, hence the minus sign:
// 5000 ms becomes -5000 * kSimTicksPerMs.
LARGE_INTEGER RelativeMs(int64_t ms) {
    LARGE_INTEGER t;
    t.QuadPart = -ms * kSimTicksPerMs;
    return t;
}

// Nothing signals the event, so the timeout is the only way out of the wait, and the clock must
// have moved by exactly that much.
TEST(Dispatcher, WaitTimesOutAtTheSimulatedDeadline) {
    ksim::SimClockScope clock;
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    int64_t start = SimClock::Now();
    LARGE_INTEGER timeout = RelativeMs(5000);
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout),
              STATUS_TIMEOUT);
    EXPECT_EQ(SimClock::Now() - start, 5000 * kSimTicksPerMs);
}

// The event starts signalled. The first successful wait consumes the signal, so the second finds
// it clear; a zero timeout makes both waits polls that return at once.
TEST(Dispatcher, SynchronizationEventWakesOneWaitAndResets) {
    KEVENT event;
    KeInitializeEvent(&event, SynchronizationEvent, TRUE);
    LARGE_INTEGER zero{};
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
}

TEST(Dispatcher, WaitAnyReturnsTheIndexOfTheSignalledObject) {
    KEVENT a, b;
    KeInitializeEvent(&a, NotificationEvent, FALSE);
    KeInitializeEvent(&b, NotificationEvent, TRUE);
    PVOID objects[2] = {&a, &b};
    LARGE_INTEGER zero{};
    EXPECT_EQ(KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, FALSE, &zero,
                                       nullptr),
              STATUS_WAIT_1);
    // The event b is a notification event, so the wait above left it signalled. WaitAll still
    // times out because a is clear, and succeeds once a is set.
    EXPECT_EQ(KeWaitForMultipleObjects(2, objects, WaitAll, Executive, KernelMode, FALSE, &zero,
                                       nullptr),
              STATUS_TIMEOUT);
    KeSetEvent(&a, 0, FALSE);
    EXPECT_EQ(KeWaitForMultipleObjects(2, objects, WaitAll, Executive, KernelMode, FALSE, &zero,
                                       nullptr),
              STATUS_WAIT_0);
}

// The event is already signalled, yet the first wait is reported: a nonzero timeout at
// DISPATCH_LEVEL is enough, whether or not the wait would block. The expected count of 1 also
// shows that the zero-timeout poll adds nothing.
TEST(Dispatcher, WaitWithTimeoutAtDispatchIsReported) {
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, TRUE);
    // Has to exist before the wait, or the report would go to the handler and fail the test.
    ksim::SimVerifierCapture capture;
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    LARGE_INTEGER timeout = RelativeMs(10);
    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout);
    LARGE_INTEGER zero{};
    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &zero); // a poll is allowed
    KeLowerIrql(old);
    EXPECT_EQ(capture.Count(ksim::SimCheck::WaitAtDispatchLevel), 1u);
}

TEST(Dispatcher, DelayOfFiftyPollsCostsNoWallClock) {
    ksim::SimClockScope clock;
    int64_t start = SimClock::Now();
    for (int i = 0; i < 50; ++i) {
        LARGE_INTEGER interval = RelativeMs(50);
        KeDelayExecutionThread(KernelMode, FALSE, &interval);
    }
    EXPECT_EQ(SimClock::Now() - start, 2500 * kSimTicksPerMs);
}

TEST(Dispatcher, TimeStandsStillWhileAParticipantRuns) {
    ksim::SimClockScope clock;
    KEVENT go;
    KeInitializeEvent(&go, NotificationEvent, FALSE);
    // Written by the sleeper and read by the test thread, hence atomic; -1 means it has not woken
    // yet.
    std::atomic<int64_t> wokeAt{-1};
    ksim::SimWorker sleeper([&] {
        LARGE_INTEGER interval = RelativeMs(100);
        KeDelayExecutionThread(KernelMode, FALSE, &interval);
        wokeAt = SimClock::Now();
    });
    int64_t start = SimClock::Now();
    // Lets the sleeper reach its delay before time moves. If the clock advanced first, the 100 ms
    // would be counted from the later time and the single advance below would not reach the
    // deadline.
    SimClock::WaitForIdle();
    // The test thread is running, so the sleeper's deadline does not arrive by itself.
    EXPECT_EQ(SimClock::Now(), start);
    EXPECT_EQ(wokeAt.load(), -1);
    SimClock::AdvanceMs(100);
    sleeper.Join();
    EXPECT_EQ(wokeAt.load(), start + 100 * kSimTicksPerMs);
}

TEST(Dispatcher, AdvanceWakesSleepersInDeadlineOrder) {
    ksim::SimClockScope clock;
    std::vector<int> order;
    std::mutex m;
    // Builds a thread body for one delay. The inner lambda copies ms because that parameter is
    // gone once the factory returns, while order and m outlive the joined workers.
    auto sleeper = [&](int ms) {
        return [&, ms] {
            LARGE_INTEGER interval = RelativeMs(ms);
            KeDelayExecutionThread(KernelMode, FALSE, &interval);
            std::lock_guard<std::mutex> lock(m);
            order.push_back(ms);
        };
    };
    // Started as 30, 10, 20, so the expected 10, 20, 30 cannot come from start order.
    ksim::SimWorker late(sleeper(30));
    ksim::SimWorker early(sleeper(10));
    ksim::SimWorker middle(sleeper(20));
    SimClock::WaitForIdle();
    // One advance crosses all three deadlines, so the order of waking is up to the clock and not
    // to separate steps.
    SimClock::AdvanceMs(30);
    late.Join();
    early.Join();
    middle.Join();
    EXPECT_EQ(order, (std::vector<int>{10, 20, 30}));
}

TEST(Dispatcher, ScaledClockRunsFasterThanTheWallClock) {
    ksim::SimClockScope clock(ksim::SimClockMode::Scaled, 1000.0);
    int64_t start = SimClock::Now();
    LARGE_INTEGER interval = RelativeMs(2000); // 2 ms of wall clock
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
    // At least, not exactly: a scaled clock keeps running with the wall clock, so any oversleep
    // adds simulated time.
    EXPECT_GE(SimClock::Now() - start, 2000 * kSimTicksPerMs);
}

// One way of waiting until an absolute time. The plain function pointer accepts only lambdas
// without captures, and name becomes the test's suffix, so it must be unique and a valid test
// name.
struct AbsoluteCase {
    const char* name;
    void (*waitUntil)(LARGE_INTEGER systemTime);
};

class AbsoluteTime : public testing::TestWithParam<AbsoluteCase> {};

// Absolute due times are system times: 50 ms after KeQuerySystemTime is 50 ms from now.
TEST_P(AbsoluteTime, IsASystemTime) {
    ksim::SimClockScope clock;
    // Moves now away from the clock's starting point; a wait that counted from that point would
    // end after 43 ms instead of 50.
    SimClock::AdvanceMs(7);
    int64_t start = SimClock::Now();
    LARGE_INTEGER due;
    KeQuerySystemTime(&due);
    due.QuadPart += 50 * kSimTicksPerMs;
    GetParam().waitUntil(due);
    EXPECT_EQ(SimClock::Now() - start, 50 * kSimTicksPerMs);
}

INSTANTIATE_TEST_SUITE_P(
    Waits, AbsoluteTime,
    testing::Values(AbsoluteCase{"WaitTimeout",
                                 [](LARGE_INTEGER due) {
                                     // Stays unsignalled, so only the due time can end the wait.
                                     KEVENT never;
                                     KeInitializeEvent(&never, NotificationEvent, FALSE);
                                     EXPECT_EQ(KeWaitForSingleObject(&never, Executive, KernelMode,
                                                                     FALSE, &due),
                                               STATUS_TIMEOUT);
                                 }},
                    AbsoluteCase{"Delay",
                                 [](LARGE_INTEGER due) {
                                     EXPECT_EQ(KeDelayExecutionThread(KernelMode, FALSE, &due),
                                               STATUS_SUCCESS);
                                 }},
                    AbsoluteCase{"TimerDueTime",
                                 [](LARGE_INTEGER due) {
                                     KTIMER timer;
                                     KeInitializeTimer(&timer);
                                     KeSetTimer(&timer, due, nullptr);
                                     // The null timeout waits without limit, which leaves the
                                     // timer's expiry as the only thing that ends it.
                                     EXPECT_EQ(KeWaitForSingleObject(&timer, Executive, KernelMode,
                                                                     FALSE, nullptr),
                                               STATUS_SUCCESS);
                                 }}),
    [](const testing::TestParamInfo<AbsoluteCase>& info) { return info.param.name; });

TEST(Dispatcher, AbsoluteTimeInThePastDoesNotWait) {
    ksim::SimClockScope clock;
    int64_t start = SimClock::Now();
    LARGE_INTEGER past;
    // Positive, so it is read as an absolute time, and one long gone: the wait times out without
    // moving the clock.
    past.QuadPart = 1; // 1601
    KEVENT never;
    KeInitializeEvent(&never, NotificationEvent, FALSE);
    EXPECT_EQ(KeWaitForSingleObject(&never, Executive, KernelMode, FALSE, &past), STATUS_TIMEOUT);
    EXPECT_EQ(SimClock::Now(), start);
}

TEST(Dispatcher, PerformanceCounterFollowsTheSimulatedClock) {
    ksim::SimClockScope clock;
    LARGE_INTEGER frequency;
    LARGE_INTEGER before = KeQueryPerformanceCounter(&frequency);
    EXPECT_EQ(frequency.QuadPart, 10000000);
    SimClock::AdvanceMs(3);
    // At 10,000,000 counts per second, 3 ms is 30,000 counts. The frequency pointer is optional,
    // so null is passed here.
    EXPECT_EQ(KeQueryPerformanceCounter(nullptr).QuadPart - before.QuadPart, 30000);
}

} // namespace
