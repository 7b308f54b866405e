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

#include "ServedDeviceFixture.h"
#include "simmachine/peers/AsioAreaLayout.h"

using namespace kxbridge;

namespace {

class ServedAsioStreamTest : public ServedDeviceTest {
  protected:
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
};

TEST_F(ServedAsioStreamTest, PositionsMoveAfterTheStart) {
    SharedBufferReply reply{};
    ASSERT_TRUE(Message(IM_ASIO_GET_SHARED_BUFFER, {}, &reply, sizeof reply));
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
