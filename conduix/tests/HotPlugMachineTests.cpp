// Device removals through the twelve exports, the statically linked backend
// and the driver core on the simulated machine, while the backend's callback
// thread is inside a callback that sends a message on the removed pipe.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include <kx/KxCallbackMessages.h>

#include "BackendMachineFixture.h"
#include "ConduixFixture.h"

namespace {

// A host whose callback sends a message on its pipe.
struct MessagingHost {
    const ConduixApi* api;
    void* pipe = nullptr;
    // Atomic because the backend's callback thread counts while the test thread may read.
    std::atomic<int> calls{0};
    std::atomic<int> unexpected{0};
    static void KX_CONDUIX_CALL OnCallback(void* context, const void*) {
        auto* self = static_cast<MessagingHost*>(context);
        // Request and answer share this buffer: the 12-byte header goes in at the front, and up to
        // 16 bytes may come back over it.
        uint8_t buffer[16] = {};
        const MessageHeader request{12, IM_AUDIO_GET_PPQ, 0};
        std::memcpy(buffer, &request, sizeof request);
        const ConduixStatus status =
            self->api->Message(self->pipe, buffer, buffer, sizeof buffer, nullptr);
        // The removal can fall before, during or after the call, so success, a pipe already gone
        // (-103) and a plain failure (-1) are all accepted. The test is about the call returning
        // at all.
        if (status != 0 && status != -103 && status != -1) {
            ++self->unexpected;
        }
        ++self->calls;
    }
};

class ConduixMachineHotPlugTest : public BackendMachineTest {
  protected:
    void SetUp() override {
        BackendMachineTest::SetUp();
        ports.Reset();
        ports.loader.Add("ConduixBackend64.dll", ConduixBackendStaticApi());
        ports.configuration.SetText(ConfigWithBackend("ConduixBackend"));
        device = FixtureDevice(kTestModelProductId, kSimInterfacePath);
        std::lock_guard<std::mutex> guard(ports.devices.mutex);
        ports.devices.devices = {device};
    }
    void TearDown() override {
        // Cleanup answers 0 as long as an Init is left to match, so this also unwinds a test that
        // stopped half-way. The libraries must be unloaded before Reset drops the loader's
        // entries.
        while (conduix.Cleanup() == 0) {
        }
        EXPECT_TRUE(ports.loader.WaitUntilUnloaded());
        ports.Reset();
        BackendMachineTest::TearDown();
    }
    // Opens the device and has a callback delivered whose host sends a message.
    void OpenAndDeliver() {
        // A failed ASSERT leaves only this helper, which is why the tests wrap the call in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ(conduix.Init(), 0);
        ASSERT_EQ(conduix.OpenPipe(0, &host.pipe), 0);
        ASSERT_EQ(conduix.GetApplicationId(host.pipe, &appId), 0);
        ASSERT_EQ(conduix.RegisterCallback(host.pipe, &MessagingHost::OnCallback, &host,
                                           IM_ASIO_CALLBACK, 0),
                  0);
        ASSERT_TRUE(WaitUntilParked());
        const AsioCallbackMessage notice =
            MakeAsioCallbackMessage(AsioCallbackCode::LatenciesChanged);
        ASSERT_EQ(Simulate(&notice, sizeof notice), 0);
    }
    void Unplug() {
        std::lock_guard<std::mutex> guard(ports.devices.mutex);
        ports.devices.devices.clear();
    }
    void ExpectGone() {
        // A bare header in little-endian bytes: size 12, id 2, flags 0.
        uint8_t request[12] = {12, 0, 0, 0, 2, 0, 0, 0};
        EXPECT_EQ(conduix.Message(host.pipe, request, nullptr, 0, nullptr), -103);
        // The pipe is refused as soon as the removal report returns, but unloading and closing
        // handles may still be under way, so these two are waited for.
        EXPECT_TRUE(ports.loader.WaitUntilUnloaded());
        EXPECT_TRUE(io->WaitUntilNoHandles(20000));
        EXPECT_EQ(host.unexpected.load(), 0);
        // Starts at 9 so that a call which leaves the count untouched fails the check below.
        uint32_t count = 9, size = 0;
        EXPECT_EQ(conduix.GetDescriptorCount(&count, &size), 0);
        EXPECT_EQ(count, 0u);
    }

    const ConduixApi& conduix = ConduixStaticApi();
    TestPorts& ports = GetTestPorts();
    PresentDevice device;
    // A fixture member rather than a local of the test, so the callback's context stays valid
    // until TearDown has finished.
    MessagingHost host{&conduix};
};

TEST_F(ConduixMachineHotPlugTest, ANotificationWhileACallbackSendsAMessageDoesNotDeadlock) {
    ASSERT_NO_FATAL_FAILURE(OpenAndDeliver());
    Unplug();
    EXPECT_EQ(ports.monitor.Remove(device.usbInterfacePath), 0);
    ExpectGone();
}

TEST_F(ConduixMachineHotPlugTest, ASurpriseRemovalThenItsNotificationWhileACallbackRuns) {
    ASSERT_NO_FATAL_FAILURE(OpenAndDeliver());
    // Here the simulated machine loses the device before the monitor reports it; in the test above
    // the report alone drives the removal.
    RemoveDevice(/*surprise=*/true);
    Unplug();
    EXPECT_EQ(ports.monitor.Remove(device.usbInterfacePath), 0);
    ExpectGone();
}

} // namespace
