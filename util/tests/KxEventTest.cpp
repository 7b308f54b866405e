/*
 * Checks an event that stays set from Set until Reset, with threads that block in Wait and a main
 * thread that mostly does the signalling. Results written by a waiting thread are read only after
 * its join. Where the portable form is built, an inspector reads the waiter count under the
 * event's own mutex, so a test can hold back Set until its threads are counted as waiting.
 */
#include "kxutil/KxEvent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#ifndef _WIN32
#include "KxEventState.h"

// Threads inside Wait, as the portable form counts them.
struct KxEventInspector {
    static uint32_t Waiters(KxEvent& event) {
        std::lock_guard<std::mutex> guard(event._state->mutex);
        return event._state->waiters;
    }
};
#endif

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
    // Shows only that the thread has begun. Set may come before or after its Wait, and both orders
    // must give true because the event stays set.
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
        // Deleted before the join, so Set may still be finishing in the other thread when the
        // event goes.
        delete event;
        setter.join();
    }
}

#ifndef _WIN32
// Every thread waiting when Set is called is released, though the event is
// reset before it gets to run.
TEST(KxEvent, SetReleasesEveryWaiterEvenWhenResetFollows) {
    constexpr uint32_t kWaiters = 8;
    for (int round = 0; round < 50; ++round) {
        KxEvent event;
        std::atomic<uint32_t> released{0};
        std::vector<std::thread> waiters;
        for (uint32_t i = 0; i < kWaiters; ++i) {
            waiters.emplace_back([&] {
                if (event.Wait()) {
                    ++released;
                }
            });
        }
        // A thread that reached Wait only after the Reset would block for good, and its join with
        // it.
        while (KxEventInspector::Waiters(event) < kWaiters) {
            std::this_thread::yield();
        }
        event.Set();
        event.Reset();
        for (auto& waiter : waiters) {
            waiter.join();
        }
        EXPECT_EQ(released.load(), kWaiters);
        EXPECT_FALSE(event.IsSet());
    }
}
#endif

TEST(KxEvent, SetReleasesSeveralWaitersAndStaysSet) {
    KxEvent event;
    std::atomic<uint32_t> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i) {
        waiters.emplace_back([&] {
            if (event.Wait()) {
                ++released;
            }
        });
    }
    event.Set();
    for (auto& waiter : waiters) {
        waiter.join();
    }
    EXPECT_EQ(released.load(), 4u);
    EXPECT_TRUE(event.IsSet());
    EXPECT_TRUE(event.Wait());
}

} // namespace
