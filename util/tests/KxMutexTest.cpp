/*
 * Runs the same tests on KxMutex and KxLock, which must both be recursive and tied to the thread
 * that holds them. A helper thread probes whether a lock is free, because the owner's own TryLock
 * would succeed anyway.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "kxutil/KxLock.h"
#include "kxutil/KxMutex.h"

namespace {

template <class Lock> class KxLocks : public ::testing::Test {};

using LockTypes = ::testing::Types<KxMutex, KxLock>;
TYPED_TEST_SUITE(KxLocks, LockTypes);

TYPED_TEST(KxLocks, SerialiseCounterUpdates) {
    TypeParam lock;
    // A plain int on purpose: without mutual exclusion, updates could be lost and the total fall
    // short of 4 times 1000.
    int counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                lock.Lock();
                ++counter;
                lock.Unlock();
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(counter, 4000);
}

// True when another thread could take the lock without waiting; it gives it
// back at once.
template <class Lock> bool FreeForOthers(Lock& lock) {
    bool taken = false;
    std::thread other([&] {
        taken = lock.TryLock();
        if (taken) {
            EXPECT_TRUE(lock.Unlock());
        }
    });
    other.join();
    return taken;
}

TYPED_TEST(KxLocks, OwnerMayLockAgainAndHoldsItUntilTheLastUnlock) {
    TypeParam lock;
    lock.Lock();
    // The lock is now held twice, so the first Unlock below must not yet free it.
    EXPECT_TRUE(lock.TryLock());
    EXPECT_FALSE(FreeForOthers(lock));
    EXPECT_TRUE(lock.Unlock());
    EXPECT_FALSE(FreeForOthers(lock));
    EXPECT_TRUE(lock.Unlock());
    EXPECT_TRUE(FreeForOthers(lock));
}

TYPED_TEST(KxLocks, UnlockByAThreadThatDoesNotHoldItIsRefused) {
    TypeParam lock;
    lock.Lock();
    // Starts as true, so that only a refused Unlock can make it false.
    bool unlocked = true;
    std::thread other([&] { unlocked = lock.Unlock(); });
    other.join();
    EXPECT_FALSE(unlocked);
    EXPECT_FALSE(FreeForOthers(lock));
    EXPECT_TRUE(lock.Unlock());
    EXPECT_FALSE(lock.Unlock()); // no longer held by anyone
    EXPECT_TRUE(FreeForOthers(lock));
}

} // namespace
