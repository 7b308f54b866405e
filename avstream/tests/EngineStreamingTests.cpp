// The AVStream pins over the real device driver on the virtual device of a model, the engine
// carrying the audio: the device's counter through the capture pin, a sine both ways through
// the converter, the render mixed into the ASIO host's at the node's level and mute.
#include <kx/KxAudioClientKind.h>

#include <algorithm>
#include <string>

#include "device/ClientQuantum.h"
#include "session/AsioHostSession.h"
#include "session/CounterPattern.h"
#include "signal/SineFit.h"
#include "support/EngineStack.h"

namespace {

using avtest::FrameStream;
using ksim::SimAudioClient;

constexpr ULONG kMuteNode = 1;
constexpr ULONG kVolumeNode = 2;

struct ModelFormat {
    const char* name;
    uint16_t productId;
    uint32_t channels;
    uint32_t rate;
    uint32_t bits;
};

std::string FormatName(const ::testing::TestParamInfo<ModelFormat>& info) {
    return std::string(info.param.name) + "_" + std::to_string(info.param.rate) + "_" +
           std::to_string(info.param.bits);
}

// 10 ms frames of the format.
ULONG FrameBytes(const ModelFormat& f) { return f.rate / 100 * f.channels * f.bits / 8; }

kxsignal::SineFitResult FitTail(const std::vector<int32_t>& samples, size_t window, double frequency,
                                double rate) {
    if (samples.size() < window)
        return {};
    std::vector<double> x(samples.end() - static_cast<long>(window), samples.end());
    return kxsignal::FitSine(x, frequency / rate);
}

NTSTATUS SetNode(ksim::SimWdmFile& filter, ULONG node, ULONG id, LONG channel, LONG value) {
    std::vector<uint8_t> data(4);
    memcpy(data.data(), &value, 4);
    return SimAudioClient::Node(filter, node, id, KSPROPERTY_TYPE_SET, channel, data).status;
}

class EngineCapture : public EngineStackTest, public ::testing::WithParamInterface<ModelFormat> {};

TEST_P(EngineCapture, CounterArrivesBitExactThroughThePinsFramesAcrossARestart) {
    const ModelFormat& c = GetParam();
    simm::AvStreamStack* s = Plug(c.productId);
    ASSERT_NE(s, nullptr);
    auto filter = os->OpenFilter(u"GLOBAL");
    ASSERT_NE(filter, nullptr);
    auto pin = os->OpenPin(*filter, 0, avtest::WaveFormat({c.channels, c.rate, c.bits}));
    ASSERT_NE(pin, nullptr);
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(SimAudioClient::SetState(*pin, KSSTATE_RUN), STATUS_SUCCESS);
        FrameStream frames(*pin, FrameBytes(c), 4);
        frames.Pump();
        EngineStackTest::Run(1500, {&frames});
        ASSERT_EQ(SimAudioClient::SetState(*pin, KSSTATE_STOP), STATUS_SUCCESS);
        frames.Drain();
        EXPECT_EQ(frames.Failed(), 0u) << round;
        const session::CounterCheck check =
            session::CheckCounter(avtest::Channels(frames.Captured(), c.channels, c.bits), c.channels, c.bits);
        EXPECT_EQ(check.breaks, 0u) << round;
        EXPECT_GT(check.frames, 1300u * 48) << round;
    }
    EXPECT_EQ(pin->Close(), STATUS_SUCCESS);
    EXPECT_EQ(filter->Close(), STATUS_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(DeviceFormats, EngineCapture,
                         ::testing::Values(ModelFormat{"A361", 0xA361, 2, 48000, 24},
                                           ModelFormat{"G964E", 0x964E, 4, 48000, 24},
                                           ModelFormat{"A368", 0xA368, 2, 48000, 16}),
                         FormatName);

// Frames of the device's counter pattern from frame `first` on.
std::vector<uint8_t> CounterFrames(uint64_t first, uint32_t frames, uint32_t channels, uint32_t bits) {
    const uint32_t b = bits / 8;
    std::vector<uint8_t> bytes(size_t(frames) * channels * b);
    for (uint32_t f = 0; f < frames; ++f)
        for (uint32_t c = 0; c < channels; ++c) {
            const uint64_t value = (first + f) * channels + c;
            for (uint32_t i = 0; i < b; ++i)
                bytes[(size_t(f) * channels + c) * b + i] = static_cast<uint8_t>(value >> (8 * i));
        }
    return bytes;
}

// Samples [from, end) of every channel, the silence after the last sound left off.
std::vector<std::vector<int32_t>> Segment(const std::vector<std::vector<int32_t>>& channels, size_t from) {
    size_t end = channels[0].size();
    for (const auto& c : channels)
        end = std::min(end, c.size());
    auto silent = [&](size_t i) {
        for (const auto& c : channels)
            if (c[i] != 0)
                return false;
        return true;
    };
    while (end > from && silent(end - 1))
        --end;
    std::vector<std::vector<int32_t>> out;
    for (const auto& c : channels)
        out.emplace_back(c.begin() + long(from), c.begin() + long(std::max(from, end)));
    return out;
}

class EngineRender : public EngineStackTest, public ::testing::WithParamInterface<ModelFormat> {};

TEST_P(EngineRender, CounterReachesTheDeviceBitExactAndContiguousAcrossARestart) {
    const ModelFormat& c = GetParam();
    simm::AvStreamStack* s = Plug(c.productId);
    ASSERT_NE(s, nullptr);
    auto filter = os->OpenFilter(u"AudioRender");
    ASSERT_NE(filter, nullptr);
    ASSERT_EQ(SetNode(*filter, kVolumeNode, KSPROPERTY_AUDIO_VOLUMELEVEL, -1, 0), STATUS_SUCCESS);
    auto pin = os->OpenPin(*filter, 0, avtest::WaveFormat({c.channels, c.rate, c.bits}));
    ASSERT_NE(pin, nullptr);
    const uint32_t perFrame = c.rate / 100;
    for (int round = 0; round < 2; ++round) {
        const size_t before = usb->Rendered()[0].size();
        ASSERT_EQ(SimAudioClient::SetState(*pin, KSSTATE_RUN), STATUS_SUCCESS);
        FrameStream out(*pin, FrameBytes(c), 4, [&](uint64_t index) {
            return CounterFrames(1 + index * perFrame, perFrame, c.channels, c.bits);
        });
        out.Pump();
        EngineStackTest::Run(1500, {&out});
        ASSERT_EQ(SimAudioClient::SetState(*pin, KSSTATE_STOP), STATUS_SUCCESS);
        out.Drain();
        EngineStackTest::Run(50, {});
        EXPECT_EQ(out.Failed(), 0u) << round;
        const session::CounterCheck check =
            session::CheckCounter(Segment(usb->Rendered(), before), c.channels, c.bits);
        EXPECT_EQ(check.breaks, 0u) << round;
        EXPECT_EQ(check.firstFrame, 1u) << round;
        EXPECT_GT(check.frames, 1300u * 48) << round;
    }
    EXPECT_EQ(pin->Close(), STATUS_SUCCESS);
    EXPECT_EQ(filter->Close(), STATUS_SUCCESS);
}

// The render pin steps down at sleep and back up at wake (the capture pin has no power
// callbacks); the device driver's stream starts again for it.
TEST_F(EngineStackTest, RenderResumesAfterSleepDuringRun) {
    const ModelFormat c{"A361", 0xA361, 2, 48000, 24};
    simm::AvStreamStack* s = Plug(c.productId);
    ASSERT_NE(s, nullptr);
    auto filter = os->OpenFilter(u"AudioRender");
    ASSERT_NE(filter, nullptr);
    ASSERT_EQ(SetNode(*filter, kVolumeNode, KSPROPERTY_AUDIO_VOLUMELEVEL, -1, 0), STATUS_SUCCESS);
    auto pin = os->OpenPin(*filter, 0, avtest::WaveFormat({c.channels, c.rate, c.bits}));
    ASSERT_NE(pin, nullptr);
    ASSERT_EQ(SimAudioClient::SetState(*pin, KSSTATE_RUN), STATUS_SUCCESS);
    const uint32_t perFrame = c.rate / 100;
    FrameStream out(*pin, FrameBytes(c), 4, [&](uint64_t index) {
        return CounterFrames(1 + index * perFrame, perFrame, c.channels, c.bits);
    });
    out.Pump();
    EngineStackTest::Run(500, {&out});
    ASSERT_EQ(s->Sleep(), STATUS_SUCCESS);
    EngineStackTest::Run(200, {&out});
    ASSERT_EQ(s->Wake(), STATUS_SUCCESS);
    EngineStackTest::Run(100, {&out});
    const size_t mark = usb->Rendered()[0].size();
    const uint64_t completed = out.Completed();
    EngineStackTest::Run(1000, {&out});
    EXPECT_GT(out.Completed(), completed + 90);
    ASSERT_EQ(SimAudioClient::SetState(*pin, KSSTATE_STOP), STATUS_SUCCESS);
    out.Drain();
    EngineStackTest::Run(50, {});
    EXPECT_EQ(out.Failed(), 0u);
    const session::CounterCheck check = session::CheckCounter(Segment(usb->Rendered(), mark), c.channels, c.bits);
    EXPECT_EQ(check.breaks, 0u);
    EXPECT_GT(check.frames, 900u * 48);
    EXPECT_EQ(pin->Close(), STATUS_SUCCESS);
    EXPECT_EQ(filter->Close(), STATUS_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(DeviceFormats, EngineRender,
                         ::testing::Values(ModelFormat{"A361", 0xA361, 2, 48000, 24},
                                           ModelFormat{"G964E", 0x964E, 4, 48000, 24},
                                           ModelFormat{"A368", 0xA368, 2, 48000, 16}),
                         FormatName);

// A sine each way at the pin's format; the device driver converts it to and from the device's.
class EngineConverter : public EngineStackTest, public ::testing::WithParamInterface<ModelFormat> {};

TEST_P(EngineConverter, SineKeepsItsSnrBothWaysWithoutAGapAfterStartUp) {
    const ModelFormat& c = GetParam();
    simm::AvStreamStack* s = Plug(c.productId);
    ASSERT_NE(s, nullptr);
    usb->SetCaptureSource(simm::CaptureSource::Sine, 1000.0, 0.5);
    auto captureFilter = os->OpenFilter(u"GLOBAL");
    auto renderFilter = os->OpenFilter(u"AudioRender");
    ASSERT_NE(captureFilter, nullptr);
    ASSERT_NE(renderFilter, nullptr);
    // Unity level on every channel, so that the render reaches the device as it was sent.
    ASSERT_EQ(SetNode(*renderFilter, kVolumeNode, KSPROPERTY_AUDIO_VOLUMELEVEL, -1, 0), STATUS_SUCCESS);
    const auto format = avtest::WaveFormat({c.channels, c.rate, c.bits});
    auto capture = os->OpenPin(*captureFilter, 0, format);
    auto render = os->OpenPin(*renderFilter, 0, format);
    ASSERT_NE(capture, nullptr);
    ASSERT_NE(render, nullptr);
    ASSERT_EQ(SimAudioClient::SetState(*capture, KSSTATE_RUN), STATUS_SUCCESS);
    ASSERT_EQ(SimAudioClient::SetState(*render, KSSTATE_RUN), STATUS_SUCCESS);
    const uint32_t perFrame = c.rate / 100;
    FrameStream in(*capture, FrameBytes(c), 4);
    FrameStream out(*render, FrameBytes(c), 4, [&](uint64_t index) {
        return avtest::SineFrames(index * perFrame, perFrame, c.channels, c.bits, 1000.0, c.rate, 0.5);
    });
    in.Pump();
    out.Pump();
    EngineStackTest::Run(300, {&in, &out});
    AudioDeviceBase* model = Model(s);
    const ULONG64 padded = model->Quantum()->PaddedRenderFrames(AUDIO_CLIENT_AVSTREAM);
    EngineStackTest::Run(9700, {&in, &out});
    EXPECT_EQ(model->Quantum()->PaddedRenderFrames(AUDIO_CLIENT_AVSTREAM), padded);
    EXPECT_EQ(model->Quantum()->DroppedCaptureFrames(AUDIO_CLIENT_AVSTREAM), 0u);
    ASSERT_EQ(SimAudioClient::SetState(*render, KSSTATE_STOP), STATUS_SUCCESS);
    ASSERT_EQ(SimAudioClient::SetState(*capture, KSSTATE_STOP), STATUS_SUCCESS);
    in.Drain();
    out.Drain();
    EXPECT_EQ(in.Failed() + out.Failed(), 0u);
    EXPECT_GT(out.Completed(), 990u);
    // As the converter's own tests: 48000 <-> 44100 at 16 bits 84 dB; 16 -> 24 bits 88 dB.
    const auto captured = avtest::Channels(in.Captured(), c.channels, c.bits);
    ASSERT_GT(captured[0].size(), 9u * c.rate);
    const kxsignal::SineFitResult inFit = FitTail(captured[0], 16384, 1000.0, c.rate);
    ASSERT_TRUE(inFit.valid);
    EXPECT_GE(inFit.snrDb, c.bits == 16 ? 84 : 88);
    // A 16-bit device's quantisation bounds what the render keeps.
    const auto rendered = usb->Rendered();
    ASSERT_GT(rendered[0].size(), 9u * 48000);
    const kxsignal::SineFitResult outFit = FitTail(rendered[0], 16384, 1000.0, 48000);
    ASSERT_TRUE(outFit.valid);
    EXPECT_GE(outFit.snrDb, 84);
    EXPECT_EQ(usb->Sink().gaps, 0u);
    EXPECT_EQ(capture->Close(), STATUS_SUCCESS);
    EXPECT_EQ(render->Close(), STATUS_SUCCESS);
    EXPECT_EQ(captureFilter->Close(), STATUS_SUCCESS);
    EXPECT_EQ(renderFilter->Close(), STATUS_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Clients, EngineConverter,
                         ::testing::Values(ModelFormat{"A361", 0xA361, 2, 44100, 16},
                                           ModelFormat{"A368", 0xA368, 2, 44100, 16},
                                           ModelFormat{"A368", 0xA368, 2, 48000, 24}),
                         FormatName);

TEST_F(EngineStackTest, RenderIsMixedIntoTheAsioRenderAtTheNodesLevelAndMute) {
    const ModelFormat c{"G964E", 0x964E, 4, 48000, 24};
    simm::AvStreamStack* s = Plug(c.productId);
    ASSERT_NE(s, nullptr);
    auto filter = os->OpenFilter(u"AudioRender");
    ASSERT_NE(filter, nullptr);
    ASSERT_EQ(SetNode(*filter, kVolumeNode, KSPROPERTY_AUDIO_VOLUMELEVEL, -1, 0), STATUS_SUCCESS);
    ASSERT_EQ(SetNode(*filter, kVolumeNode, KSPROPERTY_AUDIO_VOLUMELEVEL, 1, -6 * 65536), STATUS_SUCCESS);
    ASSERT_EQ(SetNode(*filter, kMuteNode, KSPROPERTY_AUDIO_MUTE, 2, 1), STATUS_SUCCESS);
    session::AsioSessionOptions options;
    options.inputs = {0, 1, 2, 3};
    options.outputs = {0, 1, 2, 3};
    options.output = session::HostOutput::Sine;
    options.sineAmplitude = 0.25;
    session::AsioHostSession host(s->Bridge()->Framework(), options);
    ASSERT_EQ(host.Open(), STATUS_SUCCESS);
    auto pin = os->OpenPin(*filter, 0, avtest::WaveFormat({c.channels, c.rate, c.bits}));
    ASSERT_NE(pin, nullptr);
    ASSERT_EQ(host.Start(), STATUS_SUCCESS);
    ASSERT_EQ(SimAudioClient::SetState(*pin, KSSTATE_RUN), STATUS_SUCCESS);
    const uint32_t perFrame = c.rate / 100;
    FrameStream out(*pin, FrameBytes(c), 4, [&](uint64_t index) {
        return avtest::SineFrames(index * perFrame, perFrame, c.channels, c.bits, 3000.0, c.rate, 0.25);
    });
    out.Pump();
    for (int ms = 0; ms < 700; ++ms) {
        host.RunMs(1);
        out.Pump();
    }
    // While both run.
    const auto rendered = usb->Rendered();
    ASSERT_EQ(SimAudioClient::SetState(*pin, KSSTATE_STOP), STATUS_SUCCESS);
    out.Drain();
    ASSERT_EQ(host.Stop(), STATUS_SUCCESS);
    EXPECT_EQ(out.Failed(), 0u);
    const double quarter = 0.25 * avtest::FullScale(24);
    const double expected[4] = {quarter, quarter * std::pow(10.0, -6.0 / 20), 0.0, quarter};
    for (uint32_t k = 0; k < 4; ++k) {
        // The ASIO render whatever the node says; the AVStream render at its level.
        const kxsignal::SineFitResult asio = FitTail(rendered[k], 8192, 1000.0, 48000);
        ASSERT_TRUE(asio.valid) << k;
        EXPECT_LT(std::fabs(20 * std::log10(asio.amplitude / quarter)), 0.01) << k;
        const kxsignal::SineFitResult mixed = FitTail(rendered[k], 8192, 3000.0, 48000);
        ASSERT_TRUE(mixed.valid) << k;
        if (expected[k] == 0.0)
            EXPECT_LT(mixed.amplitude, 2.0) << k;
        else
            EXPECT_LT(std::fabs(20 * std::log10(mixed.amplitude / expected[k])), 0.01) << k;
    }
    EXPECT_EQ(pin->Close(), STATUS_SUCCESS);
    EXPECT_EQ(filter->Close(), STATUS_SUCCESS);
}

} // namespace
