// DPCs run at DISPATCH_LEVEL on the DPC thread; timers with a DPC queue it when they expire,
// periodic ones again every period, on the simulated clock.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "kplat/Wdm.h"
#include "ksim/Clock.h"
#include "ksim/Verifier.h"

namespace {

using ksim::kSimTicksPerMs;
using ksim::SimClock;

// Shared between a test and the DPC thread. The tests read it after KeFlushQueuedDpcs, when no run
// is still writing the plain fields. irql starts at -1, which no IRQL equals, so a DPC that never
// ran can't pass for one that ran at PASSIVE_LEVEL.
struct Seen {
    std::atomic<int> runs{0};
    std::atomic<int> irql{-1};
    std::vector<int64_t> times; // the DPC thread only
    PVOID argument = nullptr;
};

// Takes its Seen from the context given to KeInitializeDpc and keeps the first of the two
// arguments given to KeInsertQueueDpc. The run is counted last, after the other fields are filled
// in.
VOID Record(PKDPC, PVOID context, PVOID argument, PVOID) {
    auto* seen = static_cast<Seen*>(context);
    seen->irql = KeGetCurrentIrql();
    seen->times.push_back(SimClock::NowMs());
    seen->argument = argument;
    ++seen->runs;
}

TEST(Dpc, AQueuedDpcRunsOnceAtDispatchLevel) {
    ksim::SimClockScope clock;
    Seen seen;
    KDPC dpc;
    KeInitializeDpc(&dpc, Record, &seen);
    int marker = 0;
    EXPECT_TRUE(KeInsertQueueDpc(&dpc, &marker, nullptr));
    KeFlushQueuedDpcs();
    EXPECT_EQ(seen.runs, 1);
    EXPECT_EQ(seen.irql, DISPATCH_LEVEL);
    EXPECT_EQ(seen.argument, &marker);
}

// Handshake between Busy and the test: the DPC sets the first flag, the test sets the second.
std::atomic<bool> g_busyStarted{false};
std::atomic<bool> g_busyRelease{false};

// Holds the DPC thread until released. It spins because a DPC may not block.
VOID Busy(PKDPC, PVOID, PVOID, PVOID) {
    g_busyStarted = true;
    while (!g_busyRelease) {
    }
}

TEST(Dpc, ARemovedDpcDoesNotRun) {
    ksim::SimClockScope clock;
    Seen seen;
    KDPC busy, dpc;
    KeInitializeDpc(&busy, Busy, nullptr);
    KeInitializeDpc(&dpc, Record, &seen);
    // The flags are globals, so they are cleared before Busy is queued; a stale release would let
    // it return at once.
    g_busyStarted = false;
    g_busyRelease = false;
    KeInsertQueueDpc(&busy, nullptr, nullptr);
    // Until Busy is really running, the DPC thread could still take the second DPC straight away.
    while (!g_busyStarted) {
    }
    // The DPC thread is busy: the second DPC stays queued until we take it out.
    EXPECT_TRUE(KeInsertQueueDpc(&dpc, nullptr, nullptr));
    // A DPC is in the queue at most once: inserting it again returns FALSE and changes nothing.
    EXPECT_FALSE(KeInsertQueueDpc(&dpc, nullptr, nullptr));
    EXPECT_TRUE(KeRemoveQueueDpc(&dpc));
    EXPECT_FALSE(KeRemoveQueueDpc(&dpc));
    // Release comes before the flush, which would otherwise wait for a DPC that never returns.
    g_busyRelease = true;
    KeFlushQueuedDpcs();
    EXPECT_EQ(seen.runs, 0);
}

TEST(Dpc, ATimerQueuesItsDpcAtItsDueTime) {
    ksim::SimClockScope clock;
    Seen seen;
    KDPC dpc;
    KTIMER timer;
    KeInitializeDpc(&dpc, Record, &seen);
    KeInitializeTimer(&timer);
    const int64_t start = SimClock::NowMs();
    LARGE_INTEGER due;
    // A negative due time is relative to now; a positive one would be absolute.
    due.QuadPart = -25 * kSimTicksPerMs;
    KeSetTimer(&timer, due, &dpc);
    SimClock::AdvanceMs(24);
    KeFlushQueuedDpcs();
    EXPECT_EQ(seen.runs, 0);
    // 24 + 2 = 26 ms passes the due time by one, yet the DPC must record 25: the clock stops at
    // each expiry instead of jumping to the end of the advance.
    SimClock::AdvanceMs(2);
    KeFlushQueuedDpcs();
    ASSERT_EQ(seen.runs, 1);
    EXPECT_EQ(seen.times[0] - start, 25);
    EXPECT_EQ(seen.irql, DISPATCH_LEVEL);
}

TEST(Dpc, APeriodicTimerRunsEveryPeriodUntilCancelled) {
    ksim::SimClockScope clock;
    Seen seen;
    KDPC dpc;
    KTIMER timer;
    KeInitializeDpc(&dpc, Record, &seen);
    KeInitializeTimer(&timer);
    const int64_t start = SimClock::NowMs();
    LARGE_INTEGER due;
    due.QuadPart = -10 * kSimTicksPerMs;
    KeSetTimerEx(&timer, due, 5, &dpc);
    // Expiries at 10, 15, 20, 25 and 30 ms fit into 31 ms, which gives five runs. The next would
    // come at 35 and is cancelled first.
    SimClock::AdvanceMs(31);
    KeFlushQueuedDpcs();
    // TRUE because a periodic timer stays set after it expires.
    EXPECT_TRUE(KeCancelTimer(&timer));
    SimClock::AdvanceMs(20);
    KeFlushQueuedDpcs();
    ASSERT_EQ(seen.runs, 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(seen.times[i] - start, 10 + 5 * i);
}

VOID WaitsInside(PKDPC, PVOID, PVOID, PVOID) {
    LARGE_INTEGER timeout;
    // The timeout must not be zero: polling an object at DISPATCH_LEVEL is allowed, waiting for it
    // is not.
    timeout.QuadPart = -kSimTicksPerMs;
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout);
}

TEST(Dpc, AWaitInsideADpcIsReported) {
    ksim::SimClockScope clock;
    ksim::SimVerifierCapture capture({ksim::SimCheck::WaitAtDispatchLevel});
    KDPC dpc;
    KeInitializeDpc(&dpc, WaitsInside, nullptr);
    KeInsertQueueDpc(&dpc, nullptr, nullptr);
    KeFlushQueuedDpcs();
    EXPECT_EQ(capture.Count(ksim::SimCheck::WaitAtDispatchLevel), 1u);
}

} // namespace
