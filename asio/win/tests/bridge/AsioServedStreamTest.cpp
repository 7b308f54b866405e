// Ten-second sessions of the test host on the served device with the driver's ASIO format
// at the device's own 16 bits, so that samples pass the driver unconverted: the recording
// holds the device's counter pattern frame for frame, the device receives the host's sine,
// no switch is missed after the first second, and the latencies the host is given are the
// driver's for that buffer size. A stop and restart brings no stale input.
//
// The served machine runs on the real clock: when the bus had transfers that started late
// or intervals it did not serve (the server's process was not scheduled in time) the frames
// of those intervals are lost, as on a real bus. The recording must then still be the counter, never input that comes
// again or a channel off its frame, but skipped frames and the sine are only asserted for
// sessions the bus served on time. The sine's SNR is had for each second, and one short
// dropout of the host under Wine is let pass (see AtMostOneDropout).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <kx/KxMessageIds.h>
#include <kx/KxMessages.h>

#include "AsioBridgeFixture.h"
#include "RenderedSineAnswer.h"
#include "session/CounterPattern.h"

namespace {

constexpr uint32_t kDeviceBits = 16;
constexpr uint32_t kChannels = 2;
constexpr double kSineHz = 1000;
constexpr double kMinSnrDb = 84;

// The two channels of a 16-bit recording from frame first on, count frames (all: 0).
std::vector<std::vector<int32_t>> RecordedChannels(const std::vector<uint8_t>& wav, size_t first = 0,
                                                   size_t count = 0) {
    std::vector<std::vector<int32_t>> channels(kChannels);
    if (wav.size() < 44)
        return channels;
    const size_t frames = (wav.size() - 44) / (2 * kChannels);
    const size_t end = count == 0 ? frames : std::min(frames, first + count);
    for (size_t f = first; f < end; ++f) {
        for (uint32_t c = 0; c < kChannels; ++c) {
            int16_t sample;
            std::memcpy(&sample, wav.data() + 44 + (f * kChannels + c) * 2, 2);
            channels[c].push_back(sample);
        }
    }
    return channels;
}

class AsioServedStream : public AsioBridgeSession {
  protected:
    void SetUp() override {
        AsioBridgeSession::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(DriverFormat(&_bits, &_rate));
        ASSERT_TRUE(SetDriverFormat(kDeviceBits, 48000));
    }
    void TearDown() override {
        if (_bits != 0) {
            EXPECT_TRUE(SetDriverFormat(_bits, _rate));
        }
        AsioBridgeSession::TearDown();
    }

  private:
    uint32_t _bits = 0, _rate = 0;
};

TEST_F(AsioServedStream, TenSecondsAtTwoBufferSizesCarryTheCounterAndTheSine) {
    for (int frames : {256, 128}) {
        SCOPED_TRACE(frames);
        Command("rendered " + number + " clear");
        HostRun run{10, frames, TempFile(L"kx-asio-served.wav")};
        const unsigned long starts = Sent(IM_ASIO_START);
        std::vector<uint8_t> latencies;
        // The driver's own answer while the host streams.
        std::thread asker([&] {
            if (AwaitSent(IM_ASIO_START, starts + 1))
                latencies = DriverMessage(IM_ASIO_GET_LATENCIES, {}, sizeof(AsioLatenciesReply));
        });
        std::string report;
        const int exitCode = RunHost(run, &report);
        asker.join();
        std::printf("%s", report.c_str());
        EXPECT_EQ(exitCode, 0) << report;
        EXPECT_NE(report.find("sample type: 16 "), std::string::npos) << report;
        EXPECT_EQ(ReportNumber(report, "missed after the first second: "), 0) << report;
        EXPECT_EQ(ReportNumber(report, "reset requests: "), 0) << report;

        ASSERT_EQ(latencies.size(), sizeof(AsioLatenciesReply));
        AsioLatenciesReply driver;
        std::memcpy(&driver, latencies.data(), sizeof driver);
        EXPECT_EQ(ReportNumber(report, "latencies: input "), long(driver.inputLatency)) << report;
        EXPECT_EQ(ReportNumber(report, ", output "), long(driver.outputLatency)) << report;

        const std::string rendered = Command("rendered " + number + " sine 1000");
        std::printf("%s\n", rendered.c_str());
        ASSERT_GE(SinkNumber(rendered, "late"), 0) << rendered;
        const bool onTime = BusOnTime(rendered);

        const std::vector<uint8_t> wav = ReadWholeFile(run.wav);
        DeleteFileW(run.wav.c_str());
        const long switches = ReportNumber(report, "switches: ");
        ASSERT_EQ(wav.size(), 44 + size_t(switches - 1) * frames * kChannels * 2) << report;
        const session::CounterCheck counter =
            session::CheckCounter(RecordedChannels(wav), kChannels, kDeviceBits);
        EXPECT_EQ(counter.frames, size_t(switches - 1) * frames);
        EXPECT_EQ(counter.leading, 0u);
        EXPECT_EQ(counter.mismatched, 0u);
        EXPECT_EQ(counter.backward, 0u);

        EXPECT_EQ(SinkNumber(rendered, "misaligned"), 0) << rendered;
        EXPECT_EQ(SinkNumber(rendered, "oversized"), 0) << rendered;
        EXPECT_EQ(SinkNumber(rendered, "repeats"), 0) << rendered;
        if (!onTime) {
            std::printf("the bus was late: %llu input frames lost, contiguity and the sine not "
                        "asserted\n",
                        static_cast<unsigned long long>(counter.skippedFrames));
            continue;
        }
        EXPECT_EQ(counter.breaks, 0u) << counter.skippedFrames << " frames skipped";
        // Ten seconds less the trims: a second from every half second.
        ExpectSineReceived(rendered, kSineHz, 0.5, kMinSnrDb, 17);
    }
    ExpectNothingLeft();
}

// The input after a restart is the device's of that time, frame for frame from the
// first recorded switch: nothing recorded before the stop comes again.
TEST_F(AsioServedStream, AStopAndRestartBringsNoStaleInput) {
    Command("rendered " + number + " clear");
    HostRun run{4, 256, TempFile(L"kx-asio-restart.wav"), L" --restart"};
    std::string report;
    EXPECT_EQ(RunHost(run, &report), 0) << report;
    std::printf("%s", report.c_str());
    const std::string rendered = Command("rendered " + number + " sine 1000");
    ASSERT_GE(SinkNumber(rendered, "late"), 0) << rendered;
    const bool onTime = BusOnTime(rendered);
    const std::vector<uint8_t> wav = ReadWholeFile(run.wav);
    DeleteFileW(run.wav.c_str());
    const long before = ReportNumber(report, "restart: ");
    ASSERT_GT(before, 0) << report;
    const session::CounterCheck first =
        session::CheckCounter(RecordedChannels(wav, 0, size_t(before)), kChannels, kDeviceBits);
    const session::CounterCheck second =
        session::CheckCounter(RecordedChannels(wav, size_t(before)), kChannels, kDeviceBits);
    EXPECT_EQ(first.frames, size_t(before));
    EXPECT_GT(second.frames, 0u) << report;
    EXPECT_EQ(second.leading, 0u);
    for (const session::CounterCheck* part : {&first, &second}) {
        EXPECT_EQ(part->mismatched, 0u);
        EXPECT_EQ(part->backward, 0u);
        if (onTime) {
            EXPECT_EQ(part->breaks, 0u) << part->skippedFrames << " frames skipped";
        }
    }
    // 16-bit counters repeat every 2^16 / 2 frames; the stop took far less than that.
    constexpr uint64_t kPeriod = (1u << kDeviceBits) / kChannels;
    const uint64_t continued = (first.firstFrame + first.frames) % kPeriod;
    EXPECT_NE(second.firstFrame, continued) << "the input went on as if never stopped";
    ExpectNothingLeft();
}

} // namespace
