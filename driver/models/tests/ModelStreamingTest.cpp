// Every model streams through the driver on the virtual device of its group, with the
// ASIO host session of the simulated machine, on the simulated clock.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include <kx/KxAudioClientKind.h>
#include <kx/KxDeviceInterface.h>
#include <kx/KxIoctl.h>
#include <kx/KxInternalRequests.h>
#include <kx/KxMessageIds.h>

#include "ModelClasses.h"
#include "ksim/UsbHost.h"
#include "signal/SineFit.h"
#include "simmachine/peers/AvStreamPeer.h"
#include "simmachine/peers/PeerMessages.h"
#include "session/AsioHostSession.h"
#include "session/AudioRig.h"
#include "session/CounterPattern.h"

namespace {

struct ModelCase {
    const char* name;
    uint16_t productId;
    uint32_t channels;
    uint32_t bits;
    uint32_t packetsPerMs; // isochronous packets each way in a 1-ms frame
};

const ModelCase kModels[] = {
    {"A361", 0xA361, 2, 24, 8},  {"G964E", 0x964E, 4, 24, 1}, {"G9656", 0x9656, 4, 24, 1},
    {"G9646", 0x9646, 8, 24, 8}, {"G9647", 0x9647, 4, 24, 8}, {"A368", 0xA368, 2, 16, 1},
    {"C581", 0xC581, 2, 16, 1},
};

const std::u16string kKey = ksim::SimRegistry::ParametersKey(u"Kelmor2_5");

// Windowed fit of a tone in the last `window` samples.
kxsignal::SineFitResult FitTail(const std::vector<int32_t>& samples, size_t window,
                                double frequency, double rate) {
    if (samples.size() < window)
        return {};
    std::vector<double> x(samples.end() - static_cast<long>(window), samples.end());
    return kxsignal::FitSine(x, frequency / rate);
}

double FullScale(uint32_t bits) {
    return std::ldexp(1.0, static_cast<int>(bits) - 1) - 1.0;
}

// Interleaved little-endian samples of one channel.
std::vector<int32_t> Deinterleave(const std::vector<uint8_t>& bytes, uint32_t channels,
                                  uint32_t channel, uint32_t bits) {
    const uint32_t b = bits / 8;
    std::vector<int32_t> samples;
    for (size_t at = channel * b; at + b <= bytes.size(); at += channels * b) {
        uint32_t v = 0;
        for (uint32_t i = 0; i < b; ++i)
            v |= uint32_t(bytes[at + i]) << (8 * i);
        samples.push_back(static_cast<int32_t>(v << (32 - bits)) >> (32 - bits));
    }
    return samples;
}

// Interleaved samples of a sine on every channel.
std::vector<uint8_t> InterleavedSine(uint32_t frames, uint32_t channels, uint32_t bits,
                                     double frequency, double rate, double amplitude) {
    const uint32_t b = bits / 8;
    std::vector<uint8_t> bytes(size_t(frames) * channels * b);
    for (uint32_t f = 0; f < frames; ++f) {
        const double v = amplitude * FullScale(bits) * std::sin(2 * M_PI * frequency * f / rate);
        const int32_t s = static_cast<int32_t>(std::lround(v));
        for (uint32_t c = 0; c < channels; ++c)
            for (uint32_t i = 0; i < b; ++i)
                bytes[(size_t(f) * channels + c) * b + i] = static_cast<uint8_t>(uint32_t(s) >> (8 * i));
    }
    return bytes;
}

class ModelStreaming : public ::testing::Test {
  protected:
    bool Plug(const ModelCase& model, double driftPpm = 0) {
        auto layout = simm::LayoutForProduct(model.productId);
        if (!layout)
            return false;
        auto usb = std::make_shared<simm::VirtualAudioDevice>(*layout);
        usb->SetDriftPpm(driftPpm);
        return rig.Plug(usb) && Model()->Stream().requestsAllocated;
    }
    // The audio device base of any model class (the MIDI models' too).
    AudioDeviceBase* Model() { return static_cast<AudioDeviceBase*>(rig.DeviceObject()); }
    // Every channel each way, at the device's own format.
    static session::AsioSessionOptions AllChannels(const ModelCase& model) {
        session::AsioSessionOptions options;
        options.inputs.clear();
        options.outputs.clear();
        for (uint32_t c = 0; c < model.channels; ++c) {
            options.inputs.push_back(c);
            options.outputs.push_back(c);
        }
        options.bits = model.bits;
        return options;
    }

    session::AudioRig rig;
};

struct DriftCase {
    ModelCase model;
    double ppm;
};

std::string DriftName(const ::testing::TestParamInfo<DriftCase>& info) {
    const double ppm = info.param.ppm;
    return std::string(info.param.model.name) + (ppm < 0 ? "_minus" : ppm > 0 ? "_plus" : "_") +
           std::to_string(static_cast<int>(ppm < 0 ? -ppm : ppm)) + "ppm";
}

class CaptureAtDrift : public ModelStreaming, public ::testing::WithParamInterface<DriftCase> {};

TEST_P(CaptureAtDrift, CounterReachesTheHostBitExactForTenSeconds) {
    const ModelCase& model = GetParam().model;
    ASSERT_TRUE(Plug(model, GetParam().ppm));
    session::AsioHostSession host(*rig.Device(), AllChannels(model));
    ASSERT_EQ(host.Open(), STATUS_SUCCESS);
    ASSERT_EQ(host.Start(), STATUS_SUCCESS);
    host.RunMs(10000);
    ASSERT_EQ(host.Stop(), STATUS_SUCCESS);
    const session::CounterCheck check =
        session::CheckCounter(host.Recorded(), model.channels, model.bits);
    EXPECT_EQ(check.breaks, 0u);
    EXPECT_GT(check.frames, 10000u * 48 - 500);
    // The input rings hold one second: they wrapped at every lap.
    EXPECT_GE(host.Peer().View().Header().wrapCount, 9u);
}

std::vector<DriftCase> DriftCases() {
    std::vector<DriftCase> cases;
    for (const ModelCase& model : kModels)
        for (double ppm : {-100.0, 0.0, 100.0})
            if (model.productId != 0xA361 || ppm <= 0)
                cases.push_back({model, ppm});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryModel, CaptureAtDrift, ::testing::ValuesIn(DriftCases()), DriftName);

std::string ModelName(const ::testing::TestParamInfo<ModelCase>& info) {
    return info.param.name;
}

class EveryModel : public ModelStreaming, public ::testing::WithParamInterface<ModelCase> {};

TEST_P(EveryModel, LoopbackIsBitExactWithOutPacketsMirroringInPackets) {
    const ModelCase& model = GetParam();
    ASSERT_TRUE(Plug(model));
    session::AsioSessionOptions options = AllChannels(model);
    options.output = session::HostOutput::Loopback;
    session::AsioHostSession host(*rig.Device(), options);
    ASSERT_EQ(host.Open(), STATUS_SUCCESS);
    ASSERT_EQ(host.Start(), STATUS_SUCCESS);
    host.RunMs(2000);
    ASSERT_EQ(host.Stop(), STATUS_SUCCESS);
    const session::CounterCheck recorded =
        session::CheckCounter(host.Recorded(), model.channels, model.bits);
    const session::CounterCheck rendered =
        session::CheckCounter(rig.Usb().Rendered(), model.channels, model.bits);
    EXPECT_EQ(recorded.breaks, 0u);
    EXPECT_EQ(rendered.breaks, 0u);
    EXPECT_GT(rendered.frames, 1900u * 48);
    // Nothing the host sent back was lost at the start: a constant delay.
    EXPECT_EQ(rendered.firstFrame, recorded.firstFrame);
    const simm::SinkStats sink = rig.Usb().Sink();
    EXPECT_EQ(sink.misaligned, 0u);
    EXPECT_EQ(sink.oversized, 0u);
    // One OUT packet for every interval of the endpoint: none skipped, none twice.
    EXPECT_EQ(sink.gaps, 0u);
    EXPECT_EQ(sink.repeats, 0u);
    // As many packets a frame as the device's endpoints have intervals in it (one at high
    // speed with an interval of 4).
    const double perMs = static_cast<double>(sink.packets) / 2000.0;
    EXPECT_GT(perMs, 0.95 * model.packetsPerMs);
    EXPECT_LT(perMs, 1.1 * model.packetsPerMs);
    // The OUT stream carries what the IN stream brought, less what was in flight.
    const uint64_t played = sink.bytes / (model.channels * (model.bits == 16 ? 2 : 4));
    const uint64_t captured = host.Recorded()[0].size();
    EXPECT_LT(played > captured ? played - captured : captured - played, 6u * 6 * 49);
}

TEST_P(EveryModel, NoClientMeansSilenceOnTheBus) {
    const ModelCase& model = GetParam();
    ASSERT_TRUE(Plug(model));
    ksim::SimProcess process("debug");
    auto handle = rig.Device()->Open(process, KxGuidAs<GUID>(DeviceInterfaceGuid),
                                     ConduixDeviceReferenceString);
    ASSERT_NE(handle, nullptr);
    // IM_GENERIC_DEBUG starts the stream with no client, and stops it again.
    const auto toggle = simm::MessageBytes(IM_GENERIC_DEBUG, simm::Words({0}));
    ASSERT_EQ(handle->DeviceIoControl(KX_IOCTL_MESSAGE, toggle, 0).status, STATUS_SUCCESS);
    rig.RunMs(300);
    ASSERT_EQ(handle->DeviceIoControl(KX_IOCTL_MESSAGE, toggle, 0).status, STATUS_SUCCESS);
    rig.RunMs(50);
    EXPECT_GT(rig.Usb().Sink().packets, 250u);
    for (const auto& channel : rig.Usb().Rendered())
        for (int32_t sample : channel)
            ASSERT_EQ(sample, 0);
    handle->Close();
}

TEST_P(EveryModel, StopMidStreamThenRestart) {
    const ModelCase& model = GetParam();
    ASSERT_TRUE(Plug(model));
    session::AsioHostSession host(*rig.Device(), AllChannels(model));
    ASSERT_EQ(host.Open(), STATUS_SUCCESS);
    ASSERT_EQ(host.Start(), STATUS_SUCCESS);
    host.RunMs(300);
    ASSERT_EQ(host.Stop(), STATUS_SUCCESS);
    EXPECT_EQ(Model()->StreamState(), static_cast<LONG>(StreamIdle));
    EXPECT_EQ(Model()->TransfersInFlight(), 0);
    // Both streaming interfaces are back at alternate setting 0.
    const simm::DeviceLayout& layout = rig.Usb().Layout();
    for (simm::InterfaceRole role :
         {simm::InterfaceRole::AudioStreamingIn, simm::InterfaceRole::AudioStreamingOut})
        EXPECT_EQ(rig.Usb().AlternateSetting(layout.Find(role)->number), 0);
    const size_t before = host.Recorded()[0].size();
    ASSERT_EQ(host.Start(), STATUS_SUCCESS);
    host.RunMs(300);
    ASSERT_EQ(host.Stop(), STATUS_SUCCESS);
    const auto recorded = host.Recorded();
    ASSERT_GT(recorded[0].size(), before + 250u * 48);
    std::vector<std::vector<int32_t>> second;
    for (const auto& c : recorded)
        second.emplace_back(c.begin() + static_cast<long>(before), c.end());
    EXPECT_EQ(session::CheckCounter(second, model.channels, model.bits).breaks, 0u);
}

// A quantum that comes back late mid-stream: counted, the capture still whole, and the counts
// are in the registry once the stream has stopped.
TEST_F(ModelStreaming, LateCompletionsShowInTheRegistryAfterTheStop) {
    const ModelCase& model = kModels[5]; // one packet a frame, one frame a quantum
    ASSERT_TRUE(Plug(model));
    session::AsioHostSession host(*rig.Device(), AllChannels(model));
    ASSERT_EQ(host.Open(), STATUS_SUCCESS);
    rig.Usb().Host().DelayCompletions(400, 1, 4 * ksim::kSimTicksPerMs);
    ASSERT_EQ(host.Start(), STATUS_SUCCESS);
    host.RunMs(500);
    ASSERT_EQ(host.Stop(), STATUS_SUCCESS);
    EXPECT_EQ(session::CheckCounter(host.Recorded(), model.channels, model.bits).breaks, 0u);
    ksim::SimRegistry& registry = rig.Machine().Registry();
    EXPECT_GE(registry.GetDword(kKey, u"LateInterrupts").value_or(0), 1u);
    EXPECT_GE(registry.GetDword(kKey, u"VeryLateInterrupts").value_or(0), 1u);
    EXPECT_GE(registry.GetDword(kKey, u"MeasuredMaxIsocInterruptTime").value_or(0), 4u);
}

INSTANTIATE_TEST_SUITE_P(Models, EveryModel, ::testing::ValuesIn(kModels), ModelName);

// The 16-bit models through the converters, each way.
struct RateCase {
    ModelCase model;
    uint32_t rate;
    double minCaptureSnr; // 48000 -> rate, 16 bits
    double minRenderSnr;  // rate -> 48000, 16 bits
};

std::string RateName(const ::testing::TestParamInfo<RateCase>& info) {
    return std::string(info.param.model.name) + "_" + std::to_string(info.param.rate);
}

class AsioThroughConverters : public ModelStreaming, public ::testing::WithParamInterface<RateCase> {};

TEST_P(AsioThroughConverters, SineKeepsItsSnrAndNothingIsPaddedAfterTheFirstQuanta) {
    const RateCase& c = GetParam();
    ASSERT_TRUE(Plug(c.model));
    rig.Usb().SetCaptureSource(simm::CaptureSource::Sine, 1000.0, 0.5);
    session::AsioSessionOptions options = AllChannels(c.model);
    options.sampleRate = c.rate;
    options.output = session::HostOutput::Sine;
    session::AsioHostSession host(*rig.Device(), options);
    ASSERT_EQ(host.Open(), STATUS_SUCCESS);
    ASSERT_EQ(host.Start(), STATUS_SUCCESS);
    EXPECT_EQ(Model()->Asio()->ActiveSampleRate(), c.rate);
    host.RunMs(300);
    const ULONG64 padded = Model()->Quantum()->PaddedRenderFrames(AUDIO_CLIENT_ASIO);
    host.RunMs(1000);
    EXPECT_EQ(Model()->Quantum()->PaddedRenderFrames(AUDIO_CLIENT_ASIO), padded);
    EXPECT_EQ(Model()->Quantum()->DroppedCaptureFrames(AUDIO_CLIENT_ASIO), 0u);
    ASSERT_EQ(host.Stop(), STATUS_SUCCESS);
    const auto recorded = host.Recorded();
    ASSERT_GT(recorded[0].size(), c.rate);
    const kxsignal::SineFitResult in = FitTail(recorded[0], 16384, 1000.0, c.rate);
    ASSERT_TRUE(in.valid);
    EXPECT_GE(in.snrDb, c.minCaptureSnr);
    const kxsignal::SineFitResult out = FitTail(rig.Usb().Rendered()[0], 16384, 1000.0, 48000);
    ASSERT_TRUE(out.valid);
    EXPECT_GE(out.snrDb, c.minRenderSnr);
}

INSTANTIATE_TEST_SUITE_P(
    SixteenBitModels, AsioThroughConverters,
    ::testing::Values(RateCase{kModels[5], 44100, 84, 84}, RateCase{kModels[5], 88200, 83, 83},
                      RateCase{kModels[5], 96000, 83, 86}, RateCase{kModels[6], 44100, 84, 84},
                      RateCase{kModels[6], 88200, 83, 83}, RateCase{kModels[6], 96000, 83, 86}),
    RateName);

struct PinCase {
    ModelCase model;
    uint32_t rate;
    uint32_t bits;
};

std::string PinName(const ::testing::TestParamInfo<PinCase>& info) {
    return std::string(info.param.model.name) + "_" + std::to_string(info.param.rate) + "_" +
           std::to_string(info.param.bits);
}

class AvStreamThroughConverters : public ModelStreaming,
                                  public ::testing::WithParamInterface<PinCase> {};

TEST_P(AvStreamThroughConverters, CaptureAndRenderKeepTheirSnr) {
    const PinCase& c = GetParam();
    // Unity levels, so that the render reaches the device as it was sent.
    for (int k = 0; k < 2; ++k)
        rig.Machine().Registry().SetDword(kKey, k == 0 ? u"outChannelLevels00" : u"outChannelLevels01", 0);
    ASSERT_TRUE(Plug(c.model));
    rig.Usb().SetCaptureSource(simm::CaptureSource::Sine, 1000.0, 0.5);
    simm::AvStreamPeer pins(*rig.Device());
    ASSERT_EQ(pins.StartDevice(2, 2), STATUS_SUCCESS);
    ASSERT_EQ(pins.Acquire(AVSM_AUDIO_CAPTURE_PIN, c.rate, c.bits, 2), STATUS_SUCCESS);
    ASSERT_EQ(pins.Acquire(AVSM_AUDIO_RENDER_PIN, c.rate, c.bits, 2), STATUS_SUCCESS);
    pins.Render(InterleavedSine(c.rate * 9 / 10, 2, c.bits, 1000.0, c.rate, 0.5));
    ASSERT_EQ(pins.Run(AVSM_AUDIO_CAPTURE_PIN), STATUS_SUCCESS);
    ASSERT_EQ(pins.Run(AVSM_AUDIO_RENDER_PIN), STATUS_SUCCESS);
    rig.RunMs(300);
    const ULONG64 padded = Model()->Quantum()->PaddedRenderFrames(AUDIO_CLIENT_AVSTREAM);
    rig.RunMs(400);
    EXPECT_EQ(Model()->Quantum()->PaddedRenderFrames(AUDIO_CLIENT_AVSTREAM), padded);
    const std::vector<uint8_t> captured =
        pins.ReadCapture(pins.Half(AVSM_AUDIO_CAPTURE_PIN).CaptureFilled());
    ASSERT_EQ(pins.Stop(AVSM_AUDIO_RENDER_PIN), STATUS_SUCCESS);
    ASSERT_EQ(pins.Stop(AVSM_AUDIO_CAPTURE_PIN), STATUS_SUCCESS);
    // As the converter's own tests: 48000 -> 44100 at 16 bits; 16 -> 24 bits at 48000.
    const double minSnr = c.bits == 16 ? 84 : 88;
    const kxsignal::SineFitResult in =
        FitTail(Deinterleave(captured, 2, 0, c.bits), 16384, 1000.0, c.rate);
    ASSERT_TRUE(in.valid);
    EXPECT_GE(in.snrDb, minSnr);
    // The device is 16 bits: its quantisation bounds what the render can keep.
    const kxsignal::SineFitResult out = FitTail(rig.Usb().Rendered()[0], 16384, 1000.0, 48000);
    ASSERT_TRUE(out.valid);
    EXPECT_GE(out.snrDb, 84);
}

INSTANTIATE_TEST_SUITE_P(SixteenBitModels, AvStreamThroughConverters,
                         ::testing::Values(PinCase{kModels[5], 44100, 16},
                                           PinCase{kModels[5], 48000, 24},
                                           PinCase{kModels[6], 44100, 16},
                                           PinCase{kModels[6], 48000, 24}),
                         PinName);

class LongestQuanta : public ModelStreaming, public ::testing::WithParamInterface<ModelCase> {};

// Six packets per quantum with the ASIO client at 96000 Hz and 32 bits: the most frames a
// quantum carries each way fit every channel buffer; nothing is dropped.
TEST_P(LongestQuanta, FitTheChannelBuffersAtTheHighestRate) {
    const ModelCase& model = GetParam();
    ASSERT_TRUE(Plug(model));
    session::AsioSessionOptions options = AllChannels(model);
    options.sampleRate = 96000;
    options.bits = 32;
    options.bufferFrames = 2048;
    options.output = session::HostOutput::Sine;
    session::AsioHostSession host(*rig.Device(), options);
    ASSERT_EQ(host.Open(), STATUS_SUCCESS);
    ASSERT_EQ(host.Start(), STATUS_SUCCESS);
    EXPECT_EQ(Model()->GetActivePacketsPerQuantum(), 6);
    host.RunMs(1000);
    ASSERT_EQ(host.Stop(), STATUS_SUCCESS);
    EXPECT_EQ(Model()->Quantum()->DroppedCaptureFrames(AUDIO_CLIENT_ASIO), 0u);
    const size_t recorded = host.Recorded()[0].size();
    EXPECT_GT(recorded, 90000u);
    EXPECT_LT(recorded, 102000u);
}

INSTANTIATE_TEST_SUITE_P(Models, LongestQuanta, ::testing::Values(kModels[6], kModels[3], kModels[0]),
                         ModelName);

// A host asks for the latencies once its buffers exist, before it starts: the answer is
// the one its stream will run with, whatever buffer size the previous session had.
TEST_F(ModelStreaming, TheLatencyReportBeforeTheStartIsForTheHostsBuffer) {
    const ModelCase& model = kModels[6];
    ASSERT_TRUE(Plug(model));
    struct Latencies {
        uint32_t input = 0, output = 0;
        bool operator==(const Latencies&) const = default;
    };
    auto report = [](session::AsioHostSession& host) {
        const simm::IoResult reply = host.Peer().Message(IM_ASIO_GET_LATENCIES, {}, 20);
        Latencies l;
        if (reply.status == STATUS_SUCCESS && reply.output.size() >= 20) {
            std::memcpy(&l.input, reply.output.data() + 12, 4);
            std::memcpy(&l.output, reply.output.data() + 16, 4);
        }
        return l;
    };
    for (uint32_t frames : {256u, 128u, 512u, 64u}) {
        session::AsioSessionOptions options = AllChannels(model);
        options.bufferFrames = frames;
        session::AsioHostSession host(*rig.Device(), options);
        ASSERT_EQ(host.Open(), STATUS_SUCCESS) << frames;
        const Latencies before = report(host);
        ASSERT_EQ(host.Start(), STATUS_SUCCESS) << frames;
        host.RunMs(50);
        const Latencies running = report(host);
        EXPECT_EQ(before, running) << frames << " frames: " << before.input << "/"
                                   << before.output << " before the start, " << running.input
                                   << "/" << running.output << " running";
        // No rate term at the device's rate: the device's frames and the host's buffer.
        EXPECT_EQ(running.input, 149 + frames) << frames;
        ASSERT_EQ(host.Stop(), STATUS_SUCCESS);
    }
}

TEST_F(ModelStreaming, AvStreamRenderIsMixedIntoTheAsioRenderAtItsLevelsAndMutes) {
    const ModelCase& model = kModels[1]; // four channels
    rig.Machine().Registry().SetDword(kKey, u"outChannelLevels01", static_cast<uint32_t>(-6 * 65536));
    rig.Machine().Registry().SetDword(kKey, u"outChannelMutes02", 1);
    ASSERT_TRUE(Plug(model));
    session::AsioSessionOptions options = AllChannels(model);
    options.output = session::HostOutput::Sine;
    options.sineHz = 1000.0;
    options.sineAmplitude = 0.25;
    session::AsioHostSession host(*rig.Device(), options);
    ASSERT_EQ(host.Open(), STATUS_SUCCESS);
    simm::AvStreamPeer pins(*rig.Device());
    ASSERT_EQ(pins.StartDevice(4, 4), STATUS_SUCCESS);
    ASSERT_EQ(pins.Acquire(AVSM_AUDIO_RENDER_PIN, 48000, 24, 4), STATUS_SUCCESS);
    pins.Render(InterleavedSine(43200, 4, 24, 3000.0, 48000, 0.25));
    ASSERT_EQ(host.Start(), STATUS_SUCCESS);
    ASSERT_EQ(pins.Run(AVSM_AUDIO_RENDER_PIN), STATUS_SUCCESS);
    host.RunMs(700);
    // While both run (a stop pauses with the host's ticks stopped).
    const auto rendered = rig.Usb().Rendered();
    ASSERT_EQ(pins.Stop(AVSM_AUDIO_RENDER_PIN), STATUS_SUCCESS);
    ASSERT_EQ(host.Stop(), STATUS_SUCCESS);
    const double quarter = 0.25 * FullScale(24);
    const double expected[4] = {quarter, quarter * std::pow(10.0, -6.0 / 20), 0.0, quarter};
    for (uint32_t k = 0; k < 4; ++k) {
        // The ASIO render whatever the level; the AVStream render at it.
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
}

} // namespace
