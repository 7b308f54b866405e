/*
 * Checks KernelEvent through the simulated kernel, first by polling its state on one thread and
 * then by waking a second thread that waits on it.
 */
#include <gtest/gtest.h>

#include "ksim/Clock.h"
#include "ksim/Threads.h"
#include "primitives/KernelEvent.h"

namespace {

TEST(KernelEvent, InitializeGivesAnUnsignalledNotificationEvent) {
    KernelEvent event;
    EXPECT_TRUE(event.Initialize());
    EXPECT_EQ(KeReadStateEvent(event.Get()), 0);
    event.Set();
    EXPECT_EQ(KeReadStateEvent(event.Get()), 1);
    // A notification event stays signalled for every waiter.
    LARGE_INTEGER zero{};
    EXPECT_EQ(KeWaitForSingleObject(event.Get(), Executive, KernelMode, FALSE, &zero),
              STATUS_SUCCESS);
    EXPECT_EQ(KeWaitForSingleObject(event.Get(), Executive, KernelMode, FALSE, &zero),
              STATUS_SUCCESS);
    event.Clear();
    // A zero timeout only polls: an unsignalled event gives STATUS_TIMEOUT at once.
    EXPECT_EQ(KeWaitForSingleObject(event.Get(), Executive, KernelMode, FALSE, &zero),
              STATUS_TIMEOUT);
}

TEST(KernelEvent, SetWakesAWaitingThread) {
    ksim::SimClockScope clock;
    KernelEvent event;
    event.Initialize();
    NTSTATUS seen = STATUS_PENDING;
    ksim::SimWorker waiter([&] {
        seen = KeWaitForSingleObject(event.Get(), Executive, KernelMode, FALSE, nullptr);
    });
    // Without this step Set could come before the worker's wait, which would then succeed without
    // having blocked.
    ksim::SimClock::WaitForIdle();
    event.Set();
    waiter.Join();
    EXPECT_EQ(seen, STATUS_SUCCESS);
}

} // namespace
