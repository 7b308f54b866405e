// Close returns whatever the callback thread is doing.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include <kx/KxIoctl.h>

#include "support/BackendMachineFixture.h"

namespace {

// The loop never parks here, so no wake message can reach it. Cleanup has to end it through the
// stop request, which the pause between attempts also watches.
TEST_F(BackendMachineTest, CloseReturnsWhenTheDriverRefusesEveryCallbackRequest) {
    io->RefuseCode(KX_IOCTL_CALLBACK, 1); // ERROR_INVALID_FUNCTION, never parked
    ASSERT_EQ(Open(), 0) << "the first refusal is the start signal";
    // This extra reference keeps the object alive after Cleanup unlinks it, so its thread state
    // can still be read.
    ConduixDevice* object = BackendObject();
    EXPECT_TRUE(object->CallbackThreadRunning()) << "backing off, not ended";
    EXPECT_EQ(api.Cleanup(&descriptor), 0);
    EXPECT_FALSE(object->CallbackThreadRunning());
    object->Release();
}

// WakeCallback sends its message with the refused code, so Close must fall back on ForceWaitEnd.
TEST_F(BackendMachineTest, CloseReturnsWhenEveryWakeIsLost) {
    ASSERT_EQ(Open(), 0);
    ASSERT_TRUE(WaitUntilParked());
    // The wake messages fail: only closing the device handle ends the wait.
    io->RefuseCode(KX_IOCTL_MESSAGE, 31);
    ConduixDevice* object = BackendObject();
    EXPECT_EQ(api.Cleanup(&descriptor), 0);
    EXPECT_FALSE(object->CallbackThreadRunning());
    object->Release();
}

TEST_F(BackendMachineTest, ANormalCloseCallsNoCallback) {
    ASSERT_EQ(Open(), 0);
    CallbackSink sink;
    ASSERT_EQ(api.RegisterCallback(&descriptor, &CallbackSink::Receive, &sink, IM_ASIO_CALLBACK, 0),
              0);
    ASSERT_TRUE(WaitUntilParked());
    EXPECT_EQ(api.Cleanup(&descriptor), 0);
    // A wake-up ends the loop with a terminate message too; it must not reach the host as a reset
    // request.
    EXPECT_TRUE(sink.Messages().empty());
}

// A host that releases the device when asked for a reset: Cleanup on the
// callback thread, inside the callback.
struct ClosingHost {
    const ConduixBackendApi* api;
    const ConduixDeviceDescriptor* descriptor;
    // Starts at 1, so a 0 shows that the callback ran and its Cleanup succeeded.
    std::atomic<int> result{1};
    static void KX_CONDUIX_CALL OnCallback(void* context, const void*) {
        auto* self = static_cast<ClosingHost*>(context);
        self->result = self->api->Cleanup(self->descriptor);
    }
};

TEST_F(BackendMachineTest, ACloseInsideACallbackReturnsAndTheThreadFinishesIt) {
    ASSERT_EQ(Open(), 0);
    ClosingHost host{&api, &descriptor};
    ASSERT_EQ(api.RegisterCallback(&descriptor, &ClosingHost::OnCallback, &host, IM_ASIO_CALLBACK, 0),
              0);
    ConduixDevice* object = BackendObject();
    ASSERT_TRUE(WaitUntilParked());
    const AsioCallbackMessage reset = MakeAsioCallbackMessage(AsioCallbackCode::DriverResetRequest);
    ASSERT_EQ(Simulate(&reset, sizeof reset), 0);
    // Cleanup returned inside the callback with the handles still open, so they can be counted
    // only after the thread has ended.
    ASSERT_TRUE(object->WaitCallbackThreadEnd(20000));
    EXPECT_EQ(host.result.load(), 0);
    EXPECT_EQ(object->CallbackCount(), 0u);
    object->Release();
    EXPECT_EQ(io->OpenHandles(), 0u);
    EXPECT_EQ(api.GetAppId(&descriptor, &appId), -1) << "unlinked by the callback's cleanup";
}

} // namespace
