/*
 * Checks what SpinLock does to the IRQL, how it behaves without a lock, and that it keeps threads
 * apart. The simulated kernel supplies the IRQL, the allocation failures and the report of a
 * repeated acquire.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "ksim/Faults.h"
#include "ksim/Verifier.h"
#include "primitives/SpinLock.h"

namespace {

TEST(SpinLock, AcquireRaisesToDispatchAndReleaseRestores) {
    SpinLock lock;
    ASSERT_TRUE(lock.Create());
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    lock.Acquire();
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    lock.Release();
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

TEST(SpinLock, UncreatedLockDoesNothing) {
    SpinLock lock;
    EXPECT_FALSE(lock.IsCreated());
    lock.Acquire();
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    lock.Release();
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

TEST(SpinLock, CreateFailsWhenOutOfMemory) {
    ksim::SimFaults::Reset();
    ksim::SimFaults::FailMatching("ExAllocatePool2");
    SpinLock lock;
    EXPECT_FALSE(lock.Create());
    // Ending the fault does not create the lock: Acquire still finds none and leaves the IRQL
    // unchanged.
    ksim::SimFaults::Reset();
    lock.Acquire();
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

TEST(SpinLock, ReacquireOnSamePathIsReported) {
    SpinLock lock;
    ASSERT_TRUE(lock.Create());
    ksim::SimVerifierCapture capture;
    lock.Acquire();
    lock.Acquire();
    EXPECT_TRUE(capture.Fired(ksim::SimCheck::SpinLockReacquired));
    lock.Release();
    // The second Acquire replaced the saved PASSIVE_LEVEL with DISPATCH_LEVEL, so Release left the
    // thread raised and the test lowers it by hand.
    KeLowerIrql(PASSIVE_LEVEL);
}

TEST(SpinLock, ExcludesConcurrentWriters) {
    SpinLock lock;
    ASSERT_TRUE(lock.Create());
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                lock.Acquire();
                // A plain increment can lose updates when threads overlap; under the lock 4
                // threads of 2000 rounds give exactly 8000.
                ++counter;
                lock.Release();
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(counter, 8000);
}

} // namespace
