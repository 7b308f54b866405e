// Through the twelve exports, the statically linked backend and the driver
// core on the simulated machine.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "BackendMachineFixture.h"
#include "ConduixFixture.h"

namespace {

class ConduixMachineTest : public BackendMachineTest {
  protected:
    void SetUp() override {
        BackendMachineTest::SetUp();
        ports.Reset();
        ports.loader.Add("ConduixBackend64.dll", ConduixBackendStaticApi());
        ports.configuration.SetText(ConfigWithBackend("ConduixBackend"));
        ports.devices.devices = {FixtureDevice(kTestModelProductId, kSimInterfacePath)};
    }
    void TearDown() override {
        while (conduix.Cleanup() == 0) {
        }
        EXPECT_TRUE(ports.loader.WaitUntilUnloaded());
        ports.Reset();
        BackendMachineTest::TearDown();
    }

    const ConduixApi& conduix = ConduixStaticApi();
    TestPorts& ports = GetTestPorts();
};

TEST_F(ConduixMachineTest, ADeviceFromListingToCleanup) {
    ASSERT_EQ(conduix.Init(), 0);
    uint32_t count = 0, size = 0;
    ASSERT_EQ(conduix.GetDescriptorCount(&count, &size), 0);
    ASSERT_EQ(count, 1u);
    ConduixDeviceInfo info{};
    ASSERT_EQ(conduix.GetDescriptors(&info, sizeof info), 0);
    EXPECT_EQ(info.id, 0u);

    void* pipe = nullptr;
    ASSERT_EQ(conduix.OpenPipe(0, &pipe), 0);
    void* again = nullptr;
    ASSERT_EQ(conduix.OpenPipe(0, &again), 2);
    EXPECT_EQ(again, pipe);

    uint32_t capsSize = 0;
    ASSERT_EQ(conduix.GetDevCapsSize(pipe, &capsSize), 0);
    EXPECT_EQ(capsSize, 156u);
    CapabilitiesRecord caps{};
    ASSERT_EQ(conduix.GetDevCaps(pipe, &caps, sizeof caps), 0);
    EXPECT_EQ(std::memcmp(&caps, &Model()->capabilities, sizeof caps), 0);
    uint32_t id = 0;
    ASSERT_EQ(conduix.GetApplicationId(pipe, &id), 0);
    EXPECT_GE(id, 32u);
    appId = id; // for the fixture's parking check

    uint8_t buffer[16] = {};
    const MessageHeader request{12, IM_AUDIO_GET_PPQ, 0};
    std::memcpy(buffer, &request, sizeof request);
    uint32_t returned = 0;
    ASSERT_EQ(conduix.Message(pipe, buffer, buffer, sizeof buffer, &returned), 0);
    EXPECT_EQ(returned, 16u);

    CallbackSink sink;
    ASSERT_EQ(conduix.RegisterCallback(pipe, &CallbackSink::Receive, &sink, IM_ASIO_CALLBACK, 0), 0);
    ASSERT_TRUE(WaitUntilParked());
    RemoveDevice(/*surprise=*/true);
    ASSERT_TRUE(sink.WaitFor(1));
    AsioCallbackMessage reset;
    std::memcpy(&reset, sink.Messages()[0].data(), sizeof reset);
    EXPECT_EQ(reset.code, 1u) << "a reset request when the device goes away";

    EXPECT_EQ(conduix.ClosePipe(pipe), 0);
    EXPECT_EQ(ports.loader.Loaded(), 1) << "one open left";
    EXPECT_EQ(conduix.ClosePipe(pipe), 0);
    EXPECT_EQ(ports.loader.Loaded(), 0);
    EXPECT_EQ(conduix.Cleanup(), 0);
    EXPECT_EQ(io->OpenHandles(), 0u);
}

// A host whose callback sends a message on the pipe being closed. (One the
// driver answers at once: the test's thread waits outside simulated time.)
struct MessagingHost {
    const ConduixApi* api;
    void* pipe;
    std::atomic<int> calls{0};
    static void KX_CONDUIX_CALL OnCallback(void* context, const void*) {
        auto* self = static_cast<MessagingHost*>(context);
        uint8_t buffer[16] = {};
        const MessageHeader request{12, IM_AUDIO_GET_PPQ, 0};
        std::memcpy(buffer, &request, sizeof request);
        self->api->Message(self->pipe, buffer, buffer, sizeof buffer, nullptr);
        ++self->calls;
    }
};

class ConduixMachineCallbackTest : public ConduixMachineTest {
  protected:
    // Opens the device and has a callback delivered whose host sends a message.
    void OpenAndDeliver() {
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
    MessagingHost host{&conduix, nullptr};
};

TEST_F(ConduixMachineCallbackTest, ACallbackSendingAMessageDuringCloseDoesNotDeadlock) {
    ASSERT_NO_FATAL_FAILURE(OpenAndDeliver());
    EXPECT_EQ(conduix.ClosePipe(host.pipe), 0);
    // A message in flight holds the pipe: the backend is cleaned up and
    // released when it returns.
    EXPECT_TRUE(ports.loader.WaitUntilUnloaded());
    EXPECT_TRUE(io->WaitUntilNoHandles(20000));
}

TEST_F(ConduixMachineCallbackTest, ACallbackSendingAMessageDuringTheLastCleanupDoesNotDeadlock) {
    ASSERT_NO_FATAL_FAILURE(OpenAndDeliver());
    EXPECT_EQ(conduix.Cleanup(), 0);
    EXPECT_TRUE(ports.loader.WaitUntilUnloaded());
}

} // namespace
