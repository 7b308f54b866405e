// The exchange end to end on the fake device: switch order, input bit for bit
// across ring wraps, output one switch late in order, positions and times,
// restarts, the clock-source flag, and a host stopping inside its switch.
#include <gtest/gtest.h>

#include <cstring>

#include "AsioDriverFixture.h"
#include "AsioSharedWords.h"

namespace {

// 48000 frames of ring divided by 512 gives 93.75, so some halves straddle the end of the ring.
constexpr int32_t kFrames = 512;

// Builds the bytes the host should see: samples packed without padding, lowest byte first. At 24
// bits a sample 0x123456 becomes 56 34 12.
std::vector<uint8_t> ExpectedInput(uint32_t input, uint64_t firstFrame, uint32_t frames,
                                   uint32_t bits) {
    std::vector<uint8_t> bytes;
    for (uint32_t f = 0; f < frames; ++f) {
        uint32_t v = FakeAsioDevice::InputSample(input, firstFrame + f, bits);
        for (uint32_t b = 0; b < bits / 8; ++b) {
            bytes.push_back(static_cast<uint8_t>(v >> (8 * b)));
        }
    }
    return bytes;
}

uint64_t Nanoseconds(const ASIOTimeStamp& t) {
    // Widened before the shift, since shifting a 32-bit value by 32 is undefined. hi 1 and lo 5
    // give 4294967301.
    return (uint64_t{t.hi} << 32) | t.lo;
}
uint64_t Frames(const ASIOSamples& s) {
    return (uint64_t{s.hi} << 32) | s.lo;
}

// Runs steps device quanta of stepFrames, with a tick after every
// stepsPerTick of them.
void Stream(AsioDriverFixture& f, uint32_t steps, uint32_t stepFrames, uint32_t stepsPerTick) {
    // Steps left over after the last full group get no tick: 1200 steps with 7 per tick make 171
    // ticks, and the last 3 quanta stay unread.
    for (uint32_t i = 0; i < steps; ++i) {
        f.device.Step(stepFrames);
        if ((i + 1) % stepsPerTick == 0) {
            f.timer.Fire();
        }
    }
}

// Every switch after the first hands over the next frames of each input.
void ExpectInputInOrder(const std::vector<TestAsioHost::Switch>& switches, uint64_t startFrame,
                        uint32_t bits) {
    // Switch 0 runs inside start, before any input has come, so it is left out. Switch k hands
    // over the half that starts at startFrame + (k - 1) * 512; for k = 3 that is startFrame +
    // 1024.
    for (size_t k = 1; k < switches.size(); ++k) {
        // A failed ASSERT leaves this helper and not the calling test, which goes on with its own
        // checks.
        ASSERT_EQ(switches[k].inputs.size(), 2u);
        for (uint32_t i = 0; i < 2; ++i) {
            ASSERT_EQ(switches[k].inputs[i],
                      ExpectedInput(i, startFrame + (k - 1) * kFrames, kFrames, bits))
                << "switch " << k << " input " << i;
        }
    }
}

struct StreamCase {
    uint32_t bits;
    uint32_t stepFrames;
    uint32_t stepsPerTick;
};

class AsioStreaming : public ::testing::TestWithParam<StreamCase> {};

// Runs one long stream, stops it, then compares what the host and the fake device recorded.
// Checking after the stop means that neither record changes while it is read.
TEST_P(AsioStreaming, SwitchesInputOutputPositionsAndTimes) {
    const StreamCase c = GetParam();
    AsioDriverFixture f;
    f.device.bitDepth = c.bits;
    // The millisecond clock wraps during the run.
    f.clock.milliseconds = 0xFFFFFFFFu - 300;
    // In steps of 1 the clock reaches 0 on the 301st step, so times built from the bare
    // millisecond value would jump back.
    f.clock.millisecondStep = 1;
    f.MakeHost();
    ASSERT_TRUE(f.Ready(AsioDriverFixture::TwoByTwo(), kFrames));
    ASSERT_EQ(f.host->Start(), ASE_OK);
    const uint32_t bytes = kFrames * c.bits / 8;
    const uint32_t ringBytes = 48000 * c.bits / 8;
    // Guards the test's own premise: if the ring were a whole number of halves, no half would
    // cross its end and the wrap copy would go untested. At 16 bits, 96000 % 1024 leaves 768.
    ASSERT_NE(ringBytes % bytes, 0u);
    // Two and a half laps of the input rings.
    const uint32_t steps = 5 * 48000 / 2 / c.stepFrames;
    // With 112 frames a step this is 1071 steps, or 119952 frames, just under two and a half laps
    // and enough for two wraps.
    Stream(f, steps, c.stepFrames, c.stepsPerTick);
    ASSERT_EQ(f.host->Stop(), ASE_OK);
    EXPECT_GE(reinterpret_cast<AsioBufferHeader*>(f.device.Area())->wrapCount, 2u);

    const auto switches = f.host->Switches();
    const uint64_t framesRead = f.device.InputFramesWritten();
    // One switch may be missing for frames that came after the last tick. 119952 frames hold 234
    // whole halves, so at least 233 switches are required.
    ASSERT_GE(switches.size(), framesRead / kFrames - 1);
    for (size_t k = 0; k < switches.size(); ++k) {
        EXPECT_EQ(switches[k].half, static_cast<int32_t>(k % 2)) << k;
        EXPECT_EQ(Frames(switches[k].position), k * kFrames) << k;
        if (k > 0) {
            // Equal times are allowed, because several switches can run in one tick.
            EXPECT_GE(Nanoseconds(switches[k].time), Nanoseconds(switches[k - 1].time)) << k;
        }
    }
    ExpectInputInOrder(switches, 0, c.bits);

    // Output reaches the device in the host's order, one switch late: three
    // halves of the cleared ring come first.
    const auto written = f.host->OutputsWritten();
    ASSERT_EQ(written.size(), 2u);
    for (size_t o = 0; o < 2; ++o) {
        const std::vector<uint8_t> stream = f.device.OutputStream(o);
        ASSERT_GE(stream.size(), 3u * bytes);
        EXPECT_EQ(std::vector<uint8_t>(stream.begin(), stream.begin() + 3 * bytes),
                  std::vector<uint8_t>(3 * bytes, 0));
        size_t halves = 0;
        // Compares whole halves and leaves a partial one at the end. At 16 bits a half is 1024
        // bytes, so the host's first half is looked for at byte 3072.
        for (size_t k = 0; 3 * bytes + (k + 1) * bytes <= stream.size(); ++k, ++halves) {
            ASSERT_LT(k, written[o].size());
            auto from = stream.begin() + 3 * bytes + k * bytes;
            ASSERT_EQ(std::vector<uint8_t>(from, from + bytes), written[o][k])
                << "output " << o << " half " << k;
        }
        // Keeps the loop from passing after too few comparisons: the difference may be the three
        // silent halves and one more not yet fully played.
        EXPECT_GE(halves + 4, switches.size());
    }
}

// 7 steps of 100 frames put 700 frames into one tick, more than a half, so some ticks owe two
// switches. 8 steps of 48 put in 384, so some ticks owe none.
INSTANTIATE_TEST_SUITE_P(Widths, AsioStreaming,
                         ::testing::Values(StreamCase{16, 112, 1}, StreamCase{24, 112, 1},
                                           StreamCase{32, 112, 1}, StreamCase{24, 100, 7},
                                           StreamCase{16, 48, 8}));

TEST(AsioStreamingRestart, StaleInputIsNeverHandedOver) {
    AsioDriverFixture f;
    f.MakeHost();
    ASSERT_TRUE(f.Ready(AsioDriverFixture::TwoByTwo(), kFrames));
    ASSERT_EQ(f.host->Start(), ASE_OK);
    // 3000 frames are five halves and 440 frames over; that remainder must not turn up after the
    // restart.
    Stream(f, 30, 100, 1); // 3000 frames: stops in the middle of a half
    ASSERT_EQ(f.host->Stop(), ASE_OK);
    uint8_t* area = f.device.Area();
    // What a device that streamed on would leave: a quantum pending and a
    // write position ahead.
    AddPendingQuantum(area);
    StoreSharedWord(area, offsetof(AsioBufferHeader, inputWritePos), 6000);

    f.device.ClearSent();
    size_t before = f.host->SwitchCount();
    ASSERT_EQ(f.host->Start(), ASE_OK);
    // A restart asks for the packets per quantum again and starts, with no other message in
    // between.
    EXPECT_EQ(f.device.SentIds(), (std::vector<uint32_t>{IM_AUDIO_GET_PPQ, IM_ASIO_START}));
    f.timer.Fire(); // nothing new yet
    // The one new switch is the one inside start. A second would mean that the planted quantum or
    // write position had been taken for fresh input.
    EXPECT_EQ(f.host->SwitchCount(), before + 1);
    const uint64_t restart = f.device.FramesAtStart();
    // 4000 new frames hold seven whole halves.
    Stream(f, 40, 100, 1);
    ASSERT_EQ(f.host->Stop(), ASE_OK);
    auto switches = f.host->Switches();
    // Drops the first run's switches, so that halves and positions are counted from 0 again, as
    // the driver must do.
    switches.erase(switches.begin(), switches.begin() + static_cast<long>(before));
    ASSERT_GE(switches.size(), 7u);
    for (size_t k = 0; k < switches.size(); ++k) {
        EXPECT_EQ(switches[k].half, static_cast<int32_t>(k % 2));
        EXPECT_EQ(Frames(switches[k].position), k * kFrames);
    }
    // Input is expected from the device's frame at the second start, which proves that none of the
    // older frames slipped in.
    ExpectInputInOrder(switches, restart, 24);
}

TEST(AsioStreamingTimeInfo, ClockSourceChangeIsFlaggedInOneSwitch) {
    AsioDriverFixture f;
    f.MakeHost();
    f.host->supportsTimeInfo = true;
    ASSERT_TRUE(f.Ready(AsioDriverFixture::TwoByTwo(), 64));
    ASSERT_EQ(f.host->Start(), ASE_OK);
    f.device.Step(64);
    f.timer.Fire();
    // Start made switch 0 and the tick switch 1, so the change has to show in switch 2 and be gone
    // again in switch 3.
    ASSERT_EQ(f.host->Driver()->setClockSource(0), ASE_OK);
    Stream(f, 3, 64, 1);
    auto switches = f.host->Switches();
    ASSERT_EQ(switches.size(), 5u);
    const uint32_t valid = kSystemTimeValid | kSamplePositionValid | kSampleRateValid;
    const uint32_t expected[] = {valid, valid, valid | kClockSourceChanged, valid, valid};
    for (size_t k = 0; k < switches.size(); ++k) {
        EXPECT_EQ(switches[k].flags, expected[k]) << k;
        EXPECT_EQ(Frames(switches[k].position), k * 64u);
    }
}

TEST(AsioStreamingInsideSwitch, StopInsideTheSwitchTouchesNothingAfter) {
    enum class Ending { Stop, Dispose, Release };
    for (Ending ending : {Ending::Stop, Ending::Dispose, Ending::Release}) {
        // A fresh fixture for each ending, because Release takes the driver away.
        AsioDriverFixture f;
        f.MakeHost();
        ASSERT_TRUE(f.Ready(AsioDriverFixture::TwoByTwo(), kFrames));
        auto* header = reinterpret_cast<AsioBufferHeader*>(f.device.Area());
        // These pointers lead into the fake device's area, so they can still be read after the
        // driver has been released.
        const auto* out0 = reinterpret_cast<const AsioOutputChannelDescriptor*>(
            f.device.Area() + header->outputDescOffset);
        uint32_t writePosAtStop = 0, startupAtStop = 0;
        f.host->onSwitch = [&](int32_t) {
            // The count includes the switch now running. Start made the first, so this is the
            // second switch of the tick below, with two more halves still waiting.
            if (f.host->SwitchCount() == 3) {
                writePosAtStop = out0->writePos;
                startupAtStop = header->startupCount;
                if (ending == Ending::Release) {
                    EXPECT_EQ(f.host->Release(), 0u); // the tick ends before the driver goes
                } else {
                    EXPECT_EQ(ending == Ending::Dispose ? f.host->Driver()->disposeBuffers()
                                                        : f.host->Driver()->stop(),
                              ASE_OK);
                }
            }
        };
        ASSERT_EQ(f.host->Start(), ASE_OK);
        f.device.Step(4 * kFrames); // four halves in one tick
        f.timer.Fire();
        EXPECT_EQ(f.host->SwitchCount(), 3u);
        // The words were noted before the ending call, so neither that call nor the rest of the
        // tick may advance them.
        EXPECT_EQ(out0->writePos, writePosAtStop);
        EXPECT_EQ(header->startupCount, startupAtStop);
        EXPECT_EQ(f.timer.LiveTimers(), 0u);
        EXPECT_EQ(f.timer.BegunPeriods(), 0);
        f.device.Step(kFrames);
        // No timer is left to fire, even with new input waiting.
        EXPECT_FALSE(f.timer.Fire());
        EXPECT_EQ(f.host->SwitchCount(), 3u);
    }
}

TEST(AsioStreamingAck, EveryTickWithoutAckAsksForAReset) {
    AsioDriverFixture f;
    f.MakeHost();
    ASSERT_TRUE(f.Ready(AsioDriverFixture::TwoByTwo(), kFrames));
    ASSERT_EQ(f.host->Start(), ASE_OK);
    StoreSharedWord(f.device.Area(), offsetof(AsioBufferHeader, ack), 0);
    for (int i = 0; i < 3; ++i) {
        f.device.Step(kFrames);
        f.timer.Fire();
    }
    // One request per tick, not one per loss of the ack; the sole switch is the one made by start.
    EXPECT_EQ(f.host->CountMessages(kAsioResetRequest), 3u);
    EXPECT_EQ(f.host->SwitchCount(), 1u);
}

TEST(AsioStreamingAck, NoAsioMessageMeansNoResetCall) {
    AsioDriverFixture f;
    f.MakeHost();
    // Set before Ready, because the host hands over its callbacks when the buffers are created.
    f.host->giveAsioMessage = false;
    ASSERT_TRUE(f.Ready(AsioDriverFixture::TwoByTwo(), kFrames));
    ASSERT_EQ(f.host->Start(), ASE_OK);
    StoreSharedWord(f.device.Area(), offsetof(AsioBufferHeader, ack), 0);
    // The tick has to notice that there is no callback to ask; calling it regardless would crash
    // here.
    f.timer.Fire();
    EXPECT_EQ(f.host->CountMessages(kAsioResetRequest), 0u);
}

TEST(AsioStreamingTick, NothingPendingCopiesNothingEvenWhenThePositionMoved) {
    AsioDriverFixture f;
    f.MakeHost();
    ASSERT_TRUE(f.Ready(AsioDriverFixture::TwoByTwo(), 64));
    ASSERT_EQ(f.host->Start(), ASE_OK);
    // 576 bytes, three halves of 64 frames at 3 bytes a sample. The position alone must not set
    // off a copy without a pending quantum.
    StoreSharedWord(f.device.Area(), offsetof(AsioBufferHeader, inputWritePos), 3 * 64 * 3);
    f.timer.Fire();
    EXPECT_EQ(f.host->SwitchCount(), 1u);
}

TEST(AsioStreamingTick, AThrowingClockDoesNotLeaveTheTimerCallback) {
    struct ThrowingClock : ManualAsioClock {
        uint32_t Milliseconds() override { throw std::bad_alloc(); }
    } clock;
    // Declared after the clock and before the host, so the host is destroyed first and never holds
    // a dead clock.
    AsioDriverFixture f;
    AsioDriverPorts ports = f.Ports();
    ports.clock = &clock;
    TestAsioHost host(AsioOnConduixDrv::Create(ports));
    ASSERT_EQ(host.Init(), ASIOTrue);
    ASSERT_EQ(host.CreateBuffers(AsioDriverFixture::TwoByTwo(), 64), ASE_OK);
    EXPECT_EQ(host.Start(), ASE_NoMemory); // the first switch reads the clock
    EXPECT_EQ(f.timer.BegunPeriods(), 0);
    // Called by hand, since the start failed; an exception that got out of the callback would fail
    // the test.
    AsioOnConduixDrv::TimerCallback(static_cast<AsioOnConduixDrv*>(host.Driver()));
}

} // namespace
