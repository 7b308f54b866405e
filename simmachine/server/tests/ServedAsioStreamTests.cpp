// An ASIO host over the device server: the area the driver maps into this process is laid
// out as the ASIO driver does, and after the start the driver's positions move on the
// server's machine, on its own clock.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <thread>

#include <kx/KxDeviceInterface.h>
#include <kx/KxIoctl.h>
#include <kx/KxMessageIds.h>
#include <kx/KxMessages.h>

#include "ServerProcess.h"
#include "kxbridge/BridgeDeviceIo.h"
#include "simmachine/peers/AsioAreaLayout.h"

using namespace kxbridge;

namespace {

class ServedAsioStreamTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server.Running()) << server.Log();
        ASSERT_TRUE(server.Connect(client));
        std::vector<DeviceEntry> devices;
        ASSERT_TRUE(client.List(&devices));
        ASSERT_EQ(devices.size(), 1u);
        uint32_t error = 99;
        device = io.Open(devices[0].functionPath.c_str(), &error);
        ASSERT_EQ(error, 0u);
    }
    void TearDown() override {
        io.Close(device);
        client.Disconnect();
        EXPECT_EQ(server.Stop(), 0) << server.Log();
    }
    bool Message(uint32_t id, void* reply = nullptr, uint32_t replySize = 0) {
        const MessageHeader request{12, id, 0};
        MessageHeader header{};
        uint32_t returned = 0, error = 0;
        return io.Control(device, KX_IOCTL_MESSAGE, &request, sizeof request,
                          reply != nullptr ? reply : &header,
                          reply != nullptr ? replySize : 0, &returned, &error);
    }
    // Polls the host's timer tick until `bytes` of input per channel were taken or the
    // bounded wait ends; the bytes taken.
    size_t TakeInputUntil(simm::AsioArea& view, std::vector<std::vector<uint8_t>>& received,
                          size_t bytes) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (received[0].size() < bytes && std::chrono::steady_clock::now() < deadline) {
            if (!view.TakeInput(received))
                std::this_thread::sleep_for(std::chrono::milliseconds(1)); // the host's timer period
        }
        return received[0].size();
    }

    ServerProcess server{{"C581"}};
    BridgeClient client;
    BridgeDeviceIo io{client};
    DeviceIoHandle device = kInvalidDeviceIoHandle;
};

TEST_F(ServedAsioStreamTest, PositionsMoveAfterTheStart) {
    SharedBufferReply reply{};
    ASSERT_TRUE(Message(IM_ASIO_GET_SHARED_BUFFER, &reply, sizeof reply));
    auto* area = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(reply.address));
    ASSERT_NE(area, nullptr);
    ASSERT_TRUE(simm::LayOutAsioArea(area, reply.size, {{0, 1}, {0, 1}, 64, 24, 48000}));
    ASSERT_TRUE(Message(IM_ASIO_SHARED_BUFFER_READY));
    simm::AsioArea view(area);
    ASSERT_NE(view.Header().ack, 0u);
    ASSERT_TRUE(Message(IM_ASIO_START));
    std::vector<std::vector<uint8_t>> received(view.Header().inputCount);
    // A quarter of a second of input on each channel.
    const size_t quarter = 48000 / 4 * 3;
    EXPECT_GE(TakeInputUntil(view, received, quarter), quarter) << server.Log();
    EXPECT_EQ(received[1].size(), received[0].size());
    ASSERT_TRUE(Message(IM_ASIO_STOP));
}

} // namespace
