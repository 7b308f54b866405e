#include <thread>

#include <gtest/gtest.h>

#include "kxutil/KxMutex.h"

namespace {

// A thread that ends while holding the mutex does not block every other
// thread for ever: the next one to wait gets it.
TEST(KxMutexWin32, AbandonedMutexGoesToTheNextWaiter)
{
    KxMutex mutex;
    std::thread owner([&] { ASSERT_TRUE(mutex.Lock()); });
    owner.join();
    EXPECT_TRUE(mutex.Lock());
    EXPECT_TRUE(mutex.Unlock());
    EXPECT_FALSE(mutex.Unlock());
}

} // namespace
