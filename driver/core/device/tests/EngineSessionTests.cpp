// The audio clients on the device's own engine: ASIO host sessions on a virtual device of
// the 24-bit group, on the simulated clock.
#include <gtest/gtest.h>

#include "device/tests/support/AudioTestModel.h"
#include "session/AsioHostSession.h"
#include "session/AudioRig.h"
#include "session/CounterPattern.h"

namespace {

// Runs whole ASIO host sessions against a virtual USB audio device and checks the recorded or
// rendered samples for gaps with a counter pattern. A test plugs the device first, then opens,
// starts, runs and stops a host on the rig's simulated clock, and reads the results after the
// stop. The frame limits assume 48 frames per millisecond and leave some room for the start.
constexpr uint32_t kChannels = 2;
constexpr uint32_t kBits = 24;

class EngineSession : public ::testing::Test {
  protected:
    bool Plug(double driftPpm = 0) {
        auto layout = simm::LayoutForProduct(kAudioTestModelProductId);
        auto usb = std::make_shared<simm::VirtualAudioDevice>(*layout);
        usb->SetDriftPpm(driftPpm);
        // The drift is set before plugging in, so it applies from the device's first packet.
        return rig.Plug(usb);
    }
    // An unchecked cast, valid because Plug uses the test model's product id. Call it only after
    // Plug has succeeded.
    AudioTestModel* Model() { return static_cast<AudioTestModel*>(rig.DeviceObject()); }

    session::AudioRig rig;
};

class CaptureAtDrift : public EngineSession, public ::testing::WithParamInterface<double> {};

// A device clock that drifts from the host's must not lose or repeat samples. Over 10 seconds, 100
// ppm amounts to 48 of 480000 frames, well within the 200 allowed for.
TEST_P(CaptureAtDrift, CounterReachesTheHostContiguously) {
    ASSERT_TRUE(Plug(GetParam()));
    session::AsioHostSession host(*rig.Device(), {});
    ASSERT_EQ(host.Open(), STATUS_SUCCESS);
    ASSERT_EQ(host.Start(), STATUS_SUCCESS);
    host.RunMs(10000);
    ASSERT_EQ(host.Stop(), STATUS_SUCCESS);
    const session::CounterCheck check = session::CheckCounter(host.Recorded(), kChannels, kBits);
    EXPECT_EQ(check.breaks, 0u);
    // One second of input ring: ten laps.
    EXPECT_GT(check.frames, 10000u * 48 - 200);
    // Ten seconds fill the one-second ring about ten times; the last lap may be unfinished, so
    // nine wraps are enough.
    EXPECT_GE(host.Peer().View().Header().wrapCount, 9u);
}

INSTANTIATE_TEST_SUITE_P(Drift, CaptureAtDrift, ::testing::Values(-100.0, 0.0, 100.0));

TEST_F(EngineSession, LoopbackReachesTheRenderSinkWithAConstantDelay) {
    ASSERT_TRUE(Plug());
    session::AsioSessionOptions options;
    options.output = session::HostOutput::Loopback;
    session::AsioHostSession host(*rig.Device(), options);
    ASSERT_EQ(host.Open(), STATUS_SUCCESS);
    ASSERT_EQ(host.Start(), STATUS_SUCCESS);
    host.RunMs(2000);
    ASSERT_EQ(host.Stop(), STATUS_SUCCESS);
    const session::CounterCheck check =
        session::CheckCounter(rig.Usb().Rendered(), kChannels, kBits);
    // An unbroken counter at the sink means that the delay never changed: a change would skip or
    // repeat frames.
    EXPECT_EQ(check.breaks, 0u);
    EXPECT_GT(check.frames, 1900u * 48);
    // Nothing the host sent back was lost at the start.
    const session::CounterCheck recorded = session::CheckCounter(host.Recorded(), kChannels, kBits);
    EXPECT_EQ(check.firstFrame, recorded.firstFrame);
    const simm::SinkStats sink = rig.Usb().Sink();
    EXPECT_EQ(sink.misaligned, 0u);
    EXPECT_EQ(sink.oversized, 0u);
}

// The clock runs with a device plugged in but no client, so neither packets nor quanta may appear.
TEST_F(EngineSession, NoClientRunningSendsNothing) {
    ASSERT_TRUE(Plug());
    rig.RunMs(100);
    EXPECT_EQ(rig.Usb().Sink().packets, 0u);
    EXPECT_EQ(Model()->quanta.load(), 0);
}

TEST_F(EngineSession, StoppedHostLeavesTheDeviceSilentAndARestartStreamsAgain) {
    ASSERT_TRUE(Plug());
    session::AsioSessionOptions options;
    options.output = session::HostOutput::Sine;
    session::AsioHostSession host(*rig.Device(), options);
    ASSERT_EQ(host.Open(), STATUS_SUCCESS);
    ASSERT_EQ(host.Start(), STATUS_SUCCESS);
    host.RunMs(200);
    ASSERT_EQ(host.Stop(), STATUS_SUCCESS);
    // Stop must have finished its work on return: no reference, no active stream and no transfer
    // still in flight before the restart.
    EXPECT_EQ(Model()->StreamReferences(), 0);
    EXPECT_EQ(Model()->StreamState(), kStreamIdle);
    EXPECT_EQ(Model()->TransfersInFlight(), 0);
    const size_t before = host.Recorded()[0].size();
    ASSERT_EQ(host.Start(), STATUS_SUCCESS);
    host.RunMs(200);
    ASSERT_EQ(host.Stop(), STATUS_SUCCESS);
    const auto recorded = host.Recorded();
    EXPECT_GT(recorded[0].size(), before + 150u * 48);
    std::vector<std::vector<int32_t>> second;
    for (const auto& c : recorded)
        second.emplace_back(c.begin() + static_cast<long>(before), c.end());
    EXPECT_EQ(session::CheckCounter(second, kChannels, kBits).breaks, 0u);
}

} // namespace
