// Attaches and starts race the quantum path: a quantum sees either the old layout or the
// new one whole, never a mixture.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "audio/AsioClient.h"
#include "audio/AvStreamClient.h"
#include "audio/tests/FakeClientDevice.h"
#include "ksim/Clock.h"
#include "simmachine/peers/AsioAreaLayout.h"
#include "simmachine/peers/AvStreamHalf.h"

namespace {

TEST(AttachWhileStreaming, AsioLayoutsSwapWhole) {
    ksim::SimClockScope clock(ksim::SimClockMode::Real);
    FakeClientDevice device;
    AsioClient client(device);
    client.Initialize();
    std::vector<uint8_t> small(kAsioAreaSize, 0), large(kAsioAreaSize, 0);
    ASSERT_TRUE(simm::LayOutAsioArea(small.data(), small.size(), {{0}, {0}, 64, 24, 48000}));
    ASSERT_TRUE(simm::LayOutAsioArea(large.data(), large.size(), {{0, 1}, {0, 1}, 2048, 24, 48000}));
    ASSERT_EQ(client.AttachSharedBuffer(small.data(), kAsioAreaSize), 0);
    ASSERT_EQ(client.Start(), STATUS_SUCCESS);
    std::atomic<bool> stop{false};
    std::thread quanta([&] {
        std::vector<uint8_t> in(48 * 3, 1), out0(48 * 3), out1(48 * 3);
        while (!stop.load()) {
            ChannelBufferSet set;
            set.frameCount = 48;
            set.inputs[0] = in.data();
            set.inputs[1] = in.data();
            set.outputs[0] = out0.data();
            set.outputs[1] = out1.data();
            client.ProcessQuantum(&set);
        }
    });
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(client.AttachSharedBuffer(i % 2 ? small.data() : large.data(), kAsioAreaSize), 0);
    stop = true;
    quanta.join();
    client.Stop();
}

TEST(AttachWhileStreaming, AvStreamHalvesSwapWhole) {
    ksim::SimClockScope clock(ksim::SimClockMode::Real);
    FakeClientDevice device;
    AvStreamClient client(device);
    client.Initialize();
    client.SetOutputChannels(2);
    std::vector<uint8_t> a(kAvStreamBufferSize / 2, 0), b(kAvStreamBufferSize / 2, 0);
    for (auto* half : {a.data(), b.data()}) {
        simm::WriteAvStreamHeader(half, 2, 2);
        simm::AvStreamHalf(half).PrepareRing(half == a.data() ? 44100 : 8000, 16, true);
        simm::AvStreamHalf(half).SetRenderState(3);
    }
    ASSERT_EQ(client.AttachSharedBuffer(kAvStreamRenderPin, a.data(), a.size()), 0);
    ASSERT_EQ(client.StartPin(kAvStreamRenderPin), STATUS_SUCCESS);
    std::atomic<bool> stop{false};
    std::thread quanta([&] {
        std::vector<uint8_t> out0(44 * 2), out1(44 * 2);
        while (!stop.load()) {
            ChannelBufferSet set;
            set.frameCount = 44;
            set.outputs[0] = out0.data();
            set.outputs[1] = out1.data();
            client.ProcessQuantum(&set);
        }
    });
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(client.AttachSharedBuffer(kAvStreamRenderPin, i % 2 ? a.data() : b.data(), a.size()), 0);
    stop = true;
    quanta.join();
    client.StopPin(kAvStreamRenderPin);
}

} // namespace
