// A device callback that runs while the host disposes its buffers or
// releases the driver: the host's callbacks are not used after disposeBuffers
// returns, and the driver is not destroyed under a running callback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <kx/KxCallbackMessages.h>

#include "AsioDriverFixture.h"

namespace {

// Gives a driver that does not wait for the callback the time to go on: a
// correct one never lets the condition come true while the callback runs, so
// the result does not depend on the time given.
bool BecomesTrueSoon(const std::function<bool()>& condition) {
    for (auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
         std::chrono::steady_clock::now() < end;) {
        if (condition()) {
            return true;
        }
        std::this_thread::yield();
    }
    return condition();
}

TEST(AsioCallbackRace, DisposeBuffersWaitsForARunningCallback) {
    AsioDriverFixture f;
    f.MakeHost();
    ASSERT_TRUE(f.Ready(AsioDriverFixture::TwoByTwo(), 256));
    std::atomic<bool> disposed{false};
    std::atomic<bool> sawDisposed{true};
    f.host->onMessage = [&](int32_t selector) {
        if (selector == kAsioResetRequest) {
            // disposeBuffers has begun (it stops first) and must wait for us.
            f.device.AwaitSent(IM_ASIO_STOP);
            sawDisposed.store(BecomesTrueSoon([&] { return disposed.load(); }));
        }
    };
    std::thread callbackThread([&] {
        AsioCallbackMessage message = MakeAsioCallbackMessage(AsioCallbackCode::ResetRequest);
        f.device.FireCallback(&message);
    });
    while (f.host->CountMessages(kAsioResetRequest) == 0) {
        std::this_thread::yield();
    }
    EXPECT_EQ(f.host->Dispose(), ASE_OK);
    disposed.store(true);
    callbackThread.join();
    EXPECT_FALSE(sawDisposed.load());
}

TEST(AsioCallbackRace, ReleaseWaitsForARunningCallback) {
    AsioDriverFixture f;
    f.MakeHost();
    ASSERT_TRUE(f.Ready(AsioDriverFixture::TwoByTwo(), 256));
    std::atomic<int32_t> objectsSeen{-1};
    const int32_t before = AsioServerObjectCount();
    f.host->onMessage = [&](int32_t selector) {
        if (selector == kAsioLatenciesChanged) {
            f.device.AwaitUnregistration();
            BecomesTrueSoon([&] { return AsioServerObjectCount() != before; });
            objectsSeen.store(AsioServerObjectCount());
        }
    };
    std::thread callbackThread([&] {
        AsioCallbackMessage message = MakeAsioCallbackMessage(AsioCallbackCode::LatenciesChanged);
        f.device.FireCallback(&message);
    });
    while (f.host->CountMessages(kAsioLatenciesChanged) == 0) {
        std::this_thread::yield();
    }
    f.host->Release();
    callbackThread.join();
    EXPECT_EQ(objectsSeen.load(), before); // still alive while the callback ran
    EXPECT_EQ(AsioServerObjectCount(), before - 1);
}

} // namespace
