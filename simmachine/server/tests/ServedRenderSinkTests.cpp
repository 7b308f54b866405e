// The served device's render sink through the control lines: an ASIO host in this process
// plays a sine through the driver on the server's machine, and the server fits it to what
// the virtual device received.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <sstream>
#include <thread>

#include <kx/KxDeviceInterface.h>
#include <kx/KxIoctl.h>
#include <kx/KxMessageIds.h>
#include <kx/KxMessages.h>

#include "ServedDeviceFixture.h"
#include "simmachine/peers/AsioAreaLayout.h"

using namespace kxbridge;

namespace {

constexpr uint32_t kRate = 48000;
constexpr uint32_t kBufferFrames = 512;
constexpr uint32_t kSampleBytes = 3;
constexpr double kAmplitude = 0.5; // of full scale

class ServedRenderSinkTest : public ServedDeviceTest {
  protected:
    // One half-buffer of the sine from host frame `frame` on, 24-bit samples.
    static std::vector<uint8_t> SineHalf(uint64_t frame) {
        std::vector<uint8_t> half(kBufferFrames * kSampleBytes);
        const double full = (1 << 23) - 1;
        for (uint32_t i = 0; i < kBufferFrames; ++i) {
            const double t = double(frame + i) / kRate;
            const auto v = static_cast<int32_t>(
                std::lround(kAmplitude * full * std::sin(2 * M_PI * 1000.0 * t)));
            for (uint32_t b = 0; b < kSampleBytes; ++b)
                half[i * kSampleBytes + b] =
                    static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * b));
        }
        return half;
    }
    // The host's timer ticks and buffer switches, polled until `sineHalves` halves of the
    // sine and then `silentHalves` of silence went into every output ring, or the bounded
    // wait ends; the halves written.
    uint32_t Play(simm::AsioArea& view, uint32_t sineHalves, uint32_t silentHalves) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::vector<std::vector<uint8_t>> received;
        const std::vector<uint8_t> silence(kBufferFrames * kSampleBytes, 0);
        size_t taken = 0;
        uint32_t halves = 0;
        while (halves < sineHalves + silentHalves && std::chrono::steady_clock::now() < deadline) {
            if (!view.TakeInput(received)) {
                // The host's timer period.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            for (; received[0].size() - taken >= silence.size(); taken += silence.size()) {
                const std::vector<uint8_t> half =
                    halves < sineHalves ? SineHalf(uint64_t(halves) * kBufferFrames) : silence;
                for (uint32_t o = 0; o < view.Header().outputCount; ++o)
                    view.PutOutput(o, half.data());
                ++halves;
            }
        }
        return halves;
    }
};

TEST_F(ServedRenderSinkTest, TheSineTheHostPlaysReachesTheDevice) {
    SharedBufferReply reply{};
    ASSERT_TRUE(Message(IM_ASIO_GET_SHARED_BUFFER, {}, &reply, sizeof reply));
    auto* area = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(reply.address));
    ASSERT_NE(area, nullptr);
    ASSERT_TRUE(simm::LayOutAsioArea(area, reply.size, {{0, 1}, {0, 1}, kBufferFrames, 24, kRate}));
    ASSERT_TRUE(Message(IM_ASIO_SET_FORMAT, {24, kRate}));
    ASSERT_TRUE(Message(IM_ASIO_SHARED_BUFFER_READY));
    simm::AsioArea view(area);
    ASSERT_NE(view.Header().ack, 0u);
    std::string text;
    ASSERT_EQ(client.Control("rendered 1 clear", &text), kStatusSuccess) << text;
    EXPECT_EQ(text, "cleared");
    ASSERT_TRUE(Message(IM_ASIO_START));
    // About 2 s of the sine, then two laps of the output ring of silence, so that what
    // the device plays until the stop is silence.
    const uint32_t sineHalves = 2 * kRate / kBufferFrames;
    const uint32_t silentHalves = 2 * kAsioOutputRingHalves;
    EXPECT_EQ(Play(view, sineHalves, silentHalves), sineHalves + silentHalves) << server.Log();
    ASSERT_TRUE(Message(IM_ASIO_STOP));

    ASSERT_EQ(client.Control("rendered 1 sine 1000", &text), kStatusSuccess) << text;
    // The server runs on the real clock and this host polls: under load (or a sanitizer) the
    // bus can skip intervals or the host fall behind the driver's reads. Then the device
    // still gets the tone, but only a bus on time shows a clean second of it.
    const bool onTime = text.find(" gaps 0 ") != std::string::npos &&
                        text.find(" late 0") != std::string::npos;
    std::istringstream lines(text);
    std::string line;
    for (unsigned c = 0; c < 2; ++c) {
        ASSERT_TRUE(std::getline(lines, line)) << text;
        unsigned channel = 99;
        unsigned long long frames = 0;
        double frequency = 0, amplitude = 0, snr = 0;
        ASSERT_EQ(std::sscanf(line.c_str(),
                              "channel %u frames %llu frequency %lf amplitude %lf snr %lf",
                              &channel, &frames, &frequency, &amplitude, &snr),
                  5)
            << line;
        EXPECT_EQ(channel, c);
        EXPECT_GE(frames, kRate) << line; // over a second after the trims
        EXPECT_NEAR(frequency, 1000.0, 1.0) << line;
        EXPECT_NEAR(amplitude, kAmplitude, 0.01) << line;
        const size_t windows = line.find(" windows ");
        ASSERT_NE(windows, std::string::npos) << line;
        double best = 0;
        std::istringstream list(line.substr(windows + 9));
        for (std::string value; std::getline(list, value, ',');)
            best = std::max(best, std::strtod(value.c_str(), nullptr));
        if (onTime)
            EXPECT_GE(best, 84.0) << text;
        else
            std::printf("the bus was late; snr %.1f, best second %.1f\n", snr, best);
    }
    ASSERT_TRUE(std::getline(lines, line)) << text;
    EXPECT_EQ(line.rfind("sink packets ", 0), 0u) << line;
    // Gaps follow the server's scheduling on the real clock; the packets themselves are whole.
    EXPECT_NE(line.find(" repeats 0 misaligned 0 oversized 0 "), std::string::npos) << line;
    EXPECT_FALSE(std::getline(lines, line)) << text;
}

TEST_F(ServedRenderSinkTest, SilenceIsNoFitAndBadLinesAreRefused) {
    std::string text;
    ASSERT_EQ(client.Control("rendered 1 clear", &text), kStatusSuccess) << text;
    EXPECT_EQ(client.Control("rendered 1 sine 1000", &text), kStatusInvalidParameter);
    EXPECT_EQ(text.rfind("channel 0 frames 0 no fit\nchannel 1 frames 0 no fit\nsink packets ", 0),
              0u)
        << text;
    const std::string usage =
        "usage: rendered <device number> clear | rendered <device number> sine <Hz>";
    const struct {
        const char* line;
        std::string answer;
    } cases[] = {
        {"rendered", usage},
        {"rendered x clear", usage},
        {"rendered 1", usage},
        {"rendered 1 wipe", usage},
        {"rendered 1 clear now", usage},
        {"rendered 1 sine", usage},
        {"rendered 1 sine 1000 2000", usage},
        {"rendered 1 sine 1k", "bad frequency: 1k"},
        {"rendered 1 sine nan", "bad frequency: nan"},
        {"rendered 1 sine 0", "bad frequency: above 0 and below half the device's rate (48000 Hz)"},
        {"rendered 1 sine -5",
         "bad frequency: above 0 and below half the device's rate (48000 Hz)"},
        {"rendered 1 sine 24000",
         "bad frequency: above 0 and below half the device's rate (48000 Hz)"},
        {"rendered 2 clear", "no such device"},
        {"rendered 2 sine 1000", "no such device"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(client.Control(c.line, &text), kStatusInvalidParameter) << c.line;
        EXPECT_EQ(text, c.answer) << c.line;
    }
}

} // namespace
