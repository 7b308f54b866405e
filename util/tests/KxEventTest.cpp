#include "kxutil/KxEvent.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(KxEvent, StartsUnsetAndStaysSetUntilReset) {
    KxEvent event;
    ASSERT_TRUE(event.IsValid());
    EXPECT_FALSE(event.IsSet());
    event.Set();
    EXPECT_TRUE(event.Wait());
    EXPECT_TRUE(event.Wait());
    event.Reset();
    EXPECT_FALSE(event.IsSet());
}

TEST(KxEvent, WaitReturnsWhenAnotherThreadSets) {
    KxEvent event;
    KxEvent started;
    bool waited = false;
    std::thread waiter([&] {
        started.Set();
        waited = event.Wait();
    });
    started.Wait();
    event.Set();
    waiter.join();
    EXPECT_TRUE(waited);
}

TEST(KxEvent, WaiterMayDestroyEventRightAfterSet) {
    for (int i = 0; i < 50; ++i) {
        auto* event = new KxEvent;
        std::thread setter([event] { event->Set(); });
        event->Wait();
        delete event;
        setter.join();
    }
}

} // namespace
