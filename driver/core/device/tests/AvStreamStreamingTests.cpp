// The AVStream peer captures and renders through the device at the formats its pins
// offer, with the converters designed for each; its render is mixed into the ASIO render
// at the channel levels.
#include <cmath>

#include <kx/KxInternalRequests.h>
#include <kx/KxIoctl.h>

#include "audio/Mixing.h"
#include "device/tests/support/AudioDeviceFixture.h"

namespace {

constexpr int64_t kTimeout = -50000000;

struct PinFormat {
    uint32_t rate;
    uint32_t bits;
};

class AvStreamStreaming : public AudioDeviceTest, public ::testing::WithParamInterface<PinFormat> {
  protected:
    uint32_t SampleBytes() const { return GetParam().bits / 8; }
    static uint8_t Pattern(uint64_t n) { return static_cast<uint8_t>(1 + n % 253); }
};

TEST_P(AvStreamStreaming, CaptureReachesThePinInterleaved) {
    const PinFormat format = GetParam();
    ASSERT_EQ(avStream->StartDevice(2, 2), STATUS_SUCCESS);
    ASSERT_EQ(avStream->Acquire(AVSM_AUDIO_CAPTURE_PIN, format.rate, format.bits, 2), STATUS_SUCCESS);
    ASSERT_EQ(avStream->Run(AVSM_AUDIO_CAPTURE_PIN), STATUS_SUCCESS);
    EXPECT_EQ(Audio()->AvStream()->ActiveSampleRate(), format.rate);
    EXPECT_EQ(Audio()->AvStream()->ActiveBitDepth(), format.bits);
    EXPECT_EQ(Audio()->designs.back().kind, AUDIO_CLIENT_AVSTREAM);
    EXPECT_EQ(Audio()->designs.back().format.sampleRate, static_cast<float>(format.rate));
    EXPECT_EQ(Audio()->designs.back().format.bitDepth, format.bits);

    const uint32_t frames = format.rate / 1000;
    const uint32_t quantumBytes = frames * 2 * SampleBytes();
    auto waiting = avStream->WaitForCapture(3 * quantumBytes);
    std::vector<uint8_t> in[2];
    uint64_t n = 0;
    for (int q = 0; q < 3; ++q) {
        ChannelBufferSet set;
        set.frameCount = frames;
        for (int c = 0; c < 2; ++c) {
            in[c].resize(frames * SampleBytes());
            set.inputs[c] = in[c].data();
        }
        for (uint32_t f = 0; f < frames; ++f)
            for (int c = 0; c < 2; ++c)
                for (uint32_t b = 0; b < SampleBytes(); ++b)
                    in[c][f * SampleBytes() + b] = Pattern(n++);
        Settle();
        EXPECT_FALSE(waiting->Done()) << q;
        Audio()->RunQuantum(nullptr, &set);
    }
    ASSERT_TRUE(waiting->Wait(kTimeout));
    EXPECT_EQ(waiting->Result().status, STATUS_SUCCESS);
    const std::vector<uint8_t> captured = avStream->ReadCapture(3 * quantumBytes);
    for (size_t i = 0; i < captured.size(); ++i)
        ASSERT_EQ(captured[i], Pattern(i)) << i;
    ASSERT_EQ(avStream->Stop(AVSM_AUDIO_CAPTURE_PIN), STATUS_SUCCESS);
    EXPECT_EQ(Audio()->StreamReferences(), 0);
}

TEST_P(AvStreamStreaming, RenderReachesTheDeviceAndCompletesItsStreamPointers) {
    const PinFormat format = GetParam();
    ASSERT_EQ(avStream->StartDevice(2, 2), STATUS_SUCCESS);
    ASSERT_EQ(avStream->Acquire(AVSM_AUDIO_RENDER_PIN, format.rate, format.bits, 2), STATUS_SUCCESS);
    ASSERT_EQ(avStream->Run(AVSM_AUDIO_RENDER_PIN), STATUS_SUCCESS);
    const uint32_t frames = format.rate / 1000;
    const uint32_t quantumBytes = frames * 2 * SampleBytes();
    std::vector<uint8_t> written(4 * quantumBytes);
    for (size_t i = 0; i < written.size(); ++i)
        written[i] = Pattern(i);
    auto pointer = avStream->Render(written);
    std::vector<uint8_t> out[2], played;
    // One gated quantum, then four that play.
    for (int q = 0; q < 5; ++q) {
        ChannelBufferSet set;
        set.frameCount = frames;
        for (int c = 0; c < 2; ++c) {
            out[c].assign(frames * SampleBytes(), 0xFF);
            set.outputs[c] = out[c].data();
        }
        Audio()->RunQuantum(nullptr, &set);
        for (int c = 0; c < 2; ++c)
            for (uint8_t byte : out[c])
                ASSERT_NE(byte, 0xFF) << q;
        if (q == 0) {
            EXPECT_EQ(out[0], std::vector<uint8_t>(out[0].size(), 0));
            continue;
        }
        for (uint32_t f = 0; f < frames; ++f)
            for (int c = 0; c < 2; ++c)
                played.insert(played.end(), out[c].begin() + f * SampleBytes(),
                              out[c].begin() + (f + 1) * SampleBytes());
        Settle();
        EXPECT_EQ(pointer->Done(), q == 4) << q;
    }
    EXPECT_EQ(played, written);
    ASSERT_TRUE(pointer->Wait(kTimeout));
    EXPECT_EQ(pointer->Result().status, STATUS_SUCCESS);
    EXPECT_EQ(avStream->Half(AVSM_AUDIO_RENDER_PIN).Header().bytesPlayed, written.size());
    ASSERT_EQ(avStream->Stop(AVSM_AUDIO_RENDER_PIN), STATUS_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Formats, AvStreamStreaming,
                         ::testing::Values(PinFormat{44100, 16}, PinFormat{48000, 24}),
                         [](const auto& info) {
                             return std::to_string(info.param.rate) + "Hz" +
                                    std::to_string(info.param.bits) + "Bits";
                         });

TEST_F(AudioDeviceTest, AvStreamRenderMixedIntoTheAsioRenderAtItsLevels) {
    ChannelParameters level{0, kChannelLevelValid, 0, {}, -6 * 65536};
    ChannelParameters mute{1, kChannelMuteValid, 1, {}, 0};
    for (const ChannelParameters& p : {level, mute}) {
        std::vector<uint8_t> input(sizeof(p));
        std::memcpy(input.data(), &p, sizeof(p));
        ASSERT_EQ(avStream->Internal(KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_SET_CHANNEL_PARAMETERS,
                                     input, 16)
                      .status,
                  STATUS_SUCCESS);
    }
    constexpr uint32_t kFrames = 32;
    std::vector<int16_t> asio[2], mix[2];
    ChannelBufferSet device, source;
    for (int c = 0; c < 2; ++c) {
        asio[c].assign(kFrames, 1000);
        mix[c].assign(kFrames, 20000);
        device.outputs[c] = reinterpret_cast<UCHAR*>(asio[c].data());
        source.outputs[c] = reinterpret_cast<UCHAR*>(mix[c].data());
    }
    asio[0][1] = 30000; // an overload saturates
    Audio()->MixAvStreamRender(&device, &source, 16, kFrames);
    const double db = 20.0 * std::log10((asio[0][0] - 1000) / 20000.0);
    EXPECT_LT(std::fabs(db + 6.0), 0.01);
    EXPECT_EQ(asio[0][1], 32767);
    EXPECT_EQ(asio[1][0], 1000); // muted
}

} // namespace
