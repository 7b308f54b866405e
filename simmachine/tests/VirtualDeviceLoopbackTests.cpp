// The virtual audio device in loopback: what it plays comes back on its capture after the
// configured delay, one played frame per device frame from the first OUT packet's frame.
#include <gtest/gtest.h>

#include <vector>

#include "simmachine/usb/VirtualAudioDevice.h"

namespace {

using simm::DeviceGroup;
using simm::InterfaceRole;

struct LoopCase {
    DeviceGroup group;
    uint64_t delay;
};

class Loopback : public ::testing::TestWithParam<LoopCase> {
  protected:
    void SetUp() override {
        device = simm::VirtualAudioDevice::ForGroup(GetParam().group);
        const auto& l = device->Layout();
        device->SetInterface(l.Find(InterfaceRole::AudioStreamingOut)->number, 1);
        device->SetInterface(l.Find(InterfaceRole::AudioStreamingIn)->number, 1);
    }
    // Intervals per IN packet on the bus.
    uint64_t Step() const {
        const auto& l = device->Layout();
        return l.highSpeed ? uint64_t(1) << (l.in.interval - 1) : 1;
    }
    // One OUT packet of frames whose channel c sample is base + frame x 16 + c.
    void Play(uint64_t interval, size_t frames, int32_t base) {
        const auto& f = device->Layout().outFormat;
        std::vector<uint8_t> data(frames * f.FrameBytes());
        for (size_t i = 0; i < frames; ++i)
            for (unsigned c = 0; c < f.channels; ++c)
                simm::PutSample(data.data() + i * f.FrameBytes() + c * f.subslotBytes,
                                base + int32_t(i * 16 + c), f);
        device->IsochOut(device->Layout().out.address, interval, data.data(), data.size());
    }
    // The capture frames of IN packets [first, first + count) of channel c.
    std::vector<int32_t> Capture(uint64_t firstPacket, uint64_t count, unsigned c) {
        const auto& l = device->Layout();
        std::vector<int32_t> samples;
        std::vector<uint8_t> buffer(4096);
        for (uint64_t k = firstPacket; k < firstPacket + count; ++k) {
            auto answer = device->IsochIn(l.in.address, k * Step(), buffer.data(), buffer.size());
            for (size_t at = 0; at < answer.bytes; at += l.inFormat.FrameBytes())
                samples.push_back(
                    simm::GetSample(buffer.data() + at + c * l.inFormat.subslotBytes, l.inFormat));
        }
        return samples;
    }
    std::shared_ptr<simm::VirtualAudioDevice> device;
};

TEST_P(Loopback, PlayedFramesReturnAfterTheDelayOnTheirChannels) {
    const uint64_t delay = GetParam().delay;
    device->SetLoopback(true, delay);
    const uint64_t startPacket = 10;
    const uint64_t start = device->FramesBeforePacket(startPacket);
    // Two OUT packets back to back: 60 frames played from frame `start` on.
    Play(startPacket * Step(), 40, 1000);
    Play((startPacket + 1) * Step(), 20, 5000);
    const uint64_t packets = (delay + 200) / 5 + startPacket;
    const unsigned channels = device->Layout().inFormat.channels;
    for (unsigned c = 0; c < channels; ++c) {
        const std::vector<int32_t> captured = Capture(0, packets, c);
        ASSERT_GE(captured.size(), start + delay + 60);
        for (uint64_t f = 0; f < captured.size(); ++f) {
            int32_t expected = 0;
            if (f >= start + delay && f < start + delay + 60) {
                const uint64_t j = f - start - delay;
                expected = j < 40 ? 1000 + int32_t(j * 16 + c) : 5000 + int32_t((j - 40) * 16 + c);
            }
            if (c >= device->Layout().outFormat.channels)
                expected = 0;
            ASSERT_EQ(captured[f], expected) << "channel " << c << " frame " << f;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Groups, Loopback,
                         ::testing::Values(LoopCase{DeviceGroup::A361, 252},
                                           LoopCase{DeviceGroup::G964E, 776},
                                           LoopCase{DeviceGroup::G9646, 0},
                                           LoopCase{DeviceGroup::A368, 298}));

TEST(LoopbackRestart, ASettingZeroOnTheOutInterfaceStartsThePlayoutAgain) {
    auto device = simm::VirtualAudioDevice::ForGroup(DeviceGroup::A368);
    const auto& l = device->Layout();
    const uint8_t out = l.Find(InterfaceRole::AudioStreamingOut)->number;
    device->SetInterface(out, 1);
    device->SetInterface(l.Find(InterfaceRole::AudioStreamingIn)->number, 1);
    device->SetLoopback(true, 0);
    std::vector<uint8_t> frame(l.outFormat.FrameBytes());
    simm::PutSample(frame.data(), 77, l.outFormat);
    device->IsochOut(l.out.address, 5, frame.data(), frame.size());
    device->SetInterface(out, 0);
    device->SetInterface(out, 1);
    device->IsochOut(l.out.address, 9, frame.data(), frame.size());
    std::vector<uint8_t> buffer(1024);
    for (uint64_t k : {5, 9}) {
        auto answer = device->IsochIn(l.in.address, k, buffer.data(), buffer.size());
        ASSERT_GT(answer.bytes, 0u);
        EXPECT_EQ(simm::GetSample(buffer.data(), l.inFormat), k == 9 ? 77 : 0) << k;
    }
}

TEST(LoopbackOff, TheCaptureSourceReturns) {
    auto device = simm::VirtualAudioDevice::ForGroup(DeviceGroup::A361);
    const auto& l = device->Layout();
    device->SetInterface(l.Find(InterfaceRole::AudioStreamingIn)->number, 1);
    device->SetLoopback(true, 10);
    device->SetLoopback(false);
    std::vector<uint8_t> buffer(1024);
    auto answer = device->IsochIn(l.in.address, 8, buffer.data(), buffer.size());
    ASSERT_GT(answer.bytes, l.inFormat.FrameBytes());
    EXPECT_EQ(simm::GetSample(buffer.data() + l.inFormat.FrameBytes(), l.inFormat),
              simm::CounterSample(device->FramesBeforePacket(8) + 1, 0, l.inFormat));
}

} // namespace
