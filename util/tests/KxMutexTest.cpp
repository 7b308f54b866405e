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

TYPED_TEST(KxLocks, OwnerMayLockAgain) {
    TypeParam lock;
    std::lock_guard<TypeParam> outer(lock);
    std::lock_guard<TypeParam> inner(lock);
    SUCCEED();
}

} // namespace
