// The virtual audio device's render sink: what its OUT packets carried, a clear that
// starts it over, and intervals skipped within a stream but not between two.
#include <gtest/gtest.h>

#include <vector>

#include "simmachine/usb/VirtualAudioDevice.h"

namespace {

using simm::DeviceGroup;
using simm::InterfaceRole;

class RenderSink : public ::testing::Test {
  protected:
    void SetUp() override {
        device = simm::VirtualAudioDevice::ForGroup(DeviceGroup::C581);
        device->SetInterface(device->Layout().Find(InterfaceRole::AudioStreamingOut)->number, 1);
    }
    // One OUT packet at the interval: frames whose channel c sample is base + c.
    void Play(uint64_t interval, size_t frames, int32_t base) {
        const auto& f = device->Layout().outFormat;
        std::vector<uint8_t> data(frames * f.FrameBytes());
        for (size_t i = 0; i < frames; ++i)
            for (unsigned c = 0; c < f.channels; ++c)
                simm::PutSample(data.data() + i * f.FrameBytes() + c * f.subslotBytes,
                                base + int32_t(c), f);
        device->IsochOut(device->Layout().out.address, interval, data.data(), data.size());
    }
    std::shared_ptr<simm::VirtualAudioDevice> device;
};

TEST_F(RenderSink, ClearKeepsOnlyWhatIsRenderedAfterItAndCountsNoGapBeforeIt) {
    Play(1, 48, 100);
    Play(3, 48, 100); // one interval skipped
    ASSERT_EQ(device->Sink().gaps, 1u);
    device->ClearRendered();
    EXPECT_EQ(device->Sink().packets, 0u);
    EXPECT_EQ(device->Sink().gaps, 0u);
    for (const auto& channel : device->Rendered())
        EXPECT_TRUE(channel.empty());
    // Long after the last packet: the first after the clear, no gap before it.
    Play(50, 48, 7);
    Play(51, 48, 7);
    const simm::SinkStats sink = device->Sink();
    EXPECT_EQ(sink.packets, 2u);
    EXPECT_EQ(sink.gaps, 0u);
    EXPECT_EQ(sink.repeats, 0u);
    const auto rendered = device->Rendered();
    ASSERT_EQ(rendered.size(), 2u);
    for (unsigned c = 0; c < 2; ++c) {
        ASSERT_EQ(rendered[c].size(), 96u);
        EXPECT_EQ(rendered[c].front(), 7 + int32_t(c));
    }
}

// A stream ends with the AS-OUT interface at setting 0; the next one starts later on the
// bus without a gap, and its own skipped intervals count.
TEST_F(RenderSink, IntervalsBetweenTwoStreamsAreNoGap) {
    const UCHAR out = device->Layout().Find(InterfaceRole::AudioStreamingOut)->number;
    Play(1, 48, 100);
    Play(2, 48, 100);
    device->SetInterface(out, 0);
    device->SetInterface(out, 1);
    Play(40, 48, 100);
    EXPECT_EQ(device->Sink().gaps, 0u);
    Play(42, 48, 100);
    EXPECT_EQ(device->Sink().gaps, 1u);
    EXPECT_EQ(device->Sink().packets, 4u);
}

} // namespace
