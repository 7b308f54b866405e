// The virtual devices' clock, capture sources and IN-packet faults, through the engine.
#include "streaming/tests/support/StreamingFixture.h"

namespace {

using simm::DeviceGroup;
using DeviceBehaviour = StreamingTest;

TEST_F(DeviceBehaviour, AFastClockSendsLongerPacketsAndRenderFollowsThem) {
    auto usb = simm::VirtualAudioDevice::ForGroup(DeviceGroup::A368);
    usb->SetDriftPpm(800); // a 49-frame packet now and then
    ASSERT_TRUE(Start(usb));
    ASSERT_EQ(Model()->BeginStreaming(), STATUS_SUCCESS);
    RunMs(2000);
    EXPECT_EQ(Model()->EndStreaming(), STATUS_SUCCESS);
    StreamTestModel::Record r = Model()->Snapshot();
    size_t captured = 0;
    EXPECT_EQ(CounterBreaks(r.captured, 16, &captured), 0u);
    // 800 ppm: about 77 frames more in 2000 quanta than at the nominal rate.
    EXPECT_GE(captured, size_t(r.quanta) * 48 + size_t(r.quanta) * 48 * 7 / 10000);
    EXPECT_LE(captured, size_t(r.quanta) * 49);
    // Every captured frame went back out (the render side mirrors the capture lengths).
    const auto rendered = Usb().Rendered();
    size_t sent = 0;
    EXPECT_EQ(CounterBreaks(rendered, 16, &sent), 0u);
    EXPECT_GE(sent + 48 * 8, captured);
    EXPECT_EQ(Usb().Sink().misaligned, 0u);
}

TEST_F(DeviceBehaviour, AnImpulseArrivesOnceInEveryChannel) {
    ASSERT_TRUE(Start(DeviceGroup::G9647));
    // 100 ms from now on the device's clock (48 frames a millisecond).
    const uint64_t impulse = static_cast<uint64_t>(ksim::SimClock::NowMs() + 100) * 48;
    Usb().SetCaptureSource(simm::CaptureSource::Impulse, 0, 0.5, impulse);
    ASSERT_EQ(Model()->BeginStreaming(), STATUS_SUCCESS);
    RunMs(300);
    EXPECT_EQ(Model()->EndStreaming(), STATUS_SUCCESS);
    StreamTestModel::Record r = Model()->Snapshot();
    for (const auto& channel : r.captured) {
        size_t nonzero = 0;
        for (int32_t s : channel)
            nonzero += s != 0;
        EXPECT_EQ(nonzero, 1u);
    }
}

TEST_F(DeviceBehaviour, FaultyInPacketsAreCountedAndTheStreamGoesOn) {
    ASSERT_TRUE(Start(DeviceGroup::A361));
    // Packets are counted in microframes of the bus; these lie 100, 200 and 300 ms ahead.
    const uint64_t now = static_cast<uint64_t>(ksim::SimClock::NowMs()) * 8;
    Usb().FailInPackets(now + 800, 4, USBD_STATUS_CRC);
    Usb().ZeroLengthInPackets(now + 1600, 8);
    Usb().OddLengthInPackets(now + 2400, 2);
    ASSERT_EQ(Model()->BeginStreaming(), STATUS_SUCCESS);
    RunMs(600);
    StreamTestModel::Record r = Model()->Snapshot();
    EXPECT_EQ(r.badPackets, 4u);
    EXPECT_EQ(r.misalignedPackets, 2u);
    EXPECT_GE(Usb().Sink().empty, 8u); // render mirrors the empty packets
    EXPECT_GE(r.quanta, 550u);
    EXPECT_EQ(Model()->EndStreaming(), STATUS_SUCCESS);
    EXPECT_EQ(Usb().Sink().misaligned, 0u);
}

TEST_F(DeviceBehaviour, AStartFrameTooFarAheadIsRefusedByTheHostController) {
    ASSERT_TRUE(Start(DeviceGroup::G9646));
    ASSERT_EQ(Model()->BeginStreaming(), STATUS_SUCCESS);
    Model()->SendInTransferAt(ksim::SimHostController::CurrentFrame() + 2000);
    RunMs(5);
    EXPECT_EQ(Host().BadStartFrames(), 1u);
    EXPECT_EQ(Model()->EndStreaming(), STATUS_SUCCESS);
}

} // namespace
