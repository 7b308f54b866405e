// The AVStream driver above the real device driver (with the core's test model).
#include <kx/KxProtocol.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "device/tests/support/AudioTestModel.h"
#include "device/tests/support/TestModelDevice.h"
#include "entry/EntryCallbacks.h"
#include "entry/FrameworkContexts.h"
#include "filters/AudioFilter.h"
#include "ksim/KsHost.h"
#include "requests/InternalRequests.h"
#include "simmachine/peers/AvStreamHalf.h"
#include "support/AudioFormats.h"
#include "support/AvStreamFixture.h"

namespace {

class DeviceDriverBelow : public AvStreamTest {
protected:
    void SetUp() override {
        machine = std::make_unique<simm::Machine>();
        ASSERT_EQ(machine->LoadDriver(DriverEntry), STATUS_SUCCESS);
        AvStreamTest::SetUp();
    }
    void TearDown() override {
        AvStreamTest::TearDown();
        machine->UnloadDriver();
        machine.reset();
    }
    simm::AvStreamStack* Plug(uint16_t productId) {
        NTSTATUS status = STATUS_SUCCESS;
        auto s = simm::AvStreamStack::OnDeviceDriver(
            *machine, avstream, simm::VirtualUsbDevice::ForProduct(productId), &status);
        EXPECT_EQ(status, STATUS_SUCCESS);
        stacks.push_back(std::move(s));
        return stacks.back().get();
    }
    std::unique_ptr<simm::Machine> machine;
    ksim::SimProcess app{"app"};
};

TEST_F(DeviceDriverBelow, StartLearnsTheProductIdFromTheDeviceDriver) {
    simm::AvStreamStack* s = Plug(kTestModelProductId);
    ASSERT_EQ(s->Start(), STATUS_SUCCESS);
    KxAvstreamAudioDevice* record = Record(*s);
    EXPECT_EQ(record->productId, kTestModelProductId);
    EXPECT_EQ(FactoryNames(*s), (std::vector<std::u16string>{u"GLOBAL", u"AudioRender"}));
    // The device driver refuses the shared buffer for now: no header is written.
    EXPECT_EQ(record->sharedBuffer, 0u);
    EXPECT_EQ(record->captureHeader, nullptr);
}

TEST_F(DeviceDriverBelow, DeviceDriverRefusalsPassThroughUnchanged) {
    simm::AvStreamStack* s = Plug(kTestModelProductId);
    ASSERT_EQ(s->Start(), STATUS_SUCCESS);
    KxAvstreamAudioDevice* record = Record(*s);
    AvsmSetFormatRequest format{};
    format.header = MessageHeader{sizeof(format), AVSM_SET_FORMAT, 0};
    format.bitDepth = 24;
    format.sampleRate = 48000;
    format.pinType = AVSM_AUDIO_CAPTURE_PIN;
    format.channelCount = 2;
    ULONG_PTR returned = 0;
    EXPECT_EQ(SendInternalRequest(record->ksDevice, &record->requestEvent, KX_IOCTL_MESSAGE, &format,
                                  sizeof(format), nullptr, 0, &returned),
              STATUS_INVALID_DEVICE_REQUEST);
    SharedBufferReply buffer{};
    buffer.header = MessageHeader{sizeof(MessageHeader), AVSM_GET_SHARED_BUFFER, 0};
    EXPECT_EQ(SendInternalRequest(record->ksDevice, &record->requestEvent, KX_IOCTL_MESSAGE, &buffer,
                                  sizeof(MessageHeader), &buffer, sizeof(buffer), &returned),
              STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(returned, 0u);
}

TEST_F(DeviceDriverBelow, ApplicationHandlesReachTheDeviceDriverWhateverTheCase) {
    simm::AvStreamStack* s = Plug(kTestModelProductId);
    ASSERT_EQ(s->Start(), STATUS_SUCCESS);
    for (const char16_t* name : {u"\\ConduixDevice", u"\\CONDUIXDEVICE"}) {
        NTSTATUS status;
        auto handle = s->Open(&app, name, &status);
        ASSERT_EQ(status, STATUS_SUCCESS);
        ksim::IoResult caps = handle->DeviceIoControl(KX_IOCTL_DEV_CAPS, {}, sizeof(CapabilitiesRecord));
        EXPECT_EQ(caps.status, STATUS_SUCCESS);
        EXPECT_EQ(caps.information, sizeof(CapabilitiesRecord));
        EXPECT_EQ(handle->Close(), STATUS_SUCCESS);
    }
}

TEST_F(DeviceDriverBelow, ParkedCallbackThroughTheStackIsCancelled) {
    simm::AvStreamStack* s = Plug(kTestModelProductId);
    ASSERT_EQ(s->Start(), STATUS_SUCCESS);
    auto application = s->Open(&app, u"\\ConduixDevice");
    auto callback = s->Open(&app, u"\\ConduixDevice\\ConduixCallbackDevice");
    ASSERT_NE(application, nullptr);
    ASSERT_NE(callback, nullptr);
    ksim::IoResult id = application->DeviceIoControl(KX_IOCTL_GET_APP_CONTEXT, {}, sizeof(uint32_t));
    ASSERT_EQ(id.status, STATUS_SUCCESS);
    ASSERT_EQ(id.output.size(), sizeof(uint32_t));
    // The first callback request is the start signal, refused; the next one is parked.
    EXPECT_EQ(callback->DeviceIoControl(KX_IOCTL_CALLBACK, id.output, 48).status,
              STATUS_INVALID_DEVICE_REQUEST);
    auto parked = callback->DeviceIoControlAsync(KX_IOCTL_CALLBACK, id.output, 48);
    ksim::SimClock::WaitForIdle();
    EXPECT_FALSE(parked->Done());
    EXPECT_TRUE(parked->Cancel());
    ASSERT_TRUE(parked->Wait());
    EXPECT_EQ(parked->Result().status, STATUS_CANCELLED);
    EXPECT_EQ(callback->Close(), STATUS_SUCCESS);
    EXPECT_EQ(application->Close(), STATUS_SUCCESS);
}

TEST_F(DeviceDriverBelow, SurpriseRemovalRefusesRequestsAndStillClosesHandles) {
    simm::AvStreamStack* s = Plug(kTestModelProductId);
    ASSERT_EQ(s->Start(), STATUS_SUCCESS);
    auto handle = s->Open(&app, u"\\ConduixDevice");
    ASSERT_NE(handle, nullptr);
    auto callback = s->Open(&app, u"\\ConduixDevice\\ConduixCallbackDevice");
    ASSERT_NE(callback, nullptr);
    s->SurpriseRemove();
    EXPECT_EQ(handle->DeviceIoControl(KX_IOCTL_DEV_CAPS, {}, sizeof(CapabilitiesRecord)).status,
              STATUS_INVALID_DEVICE_REQUEST);
    UsbDeviceRoot* root = GetDeviceContext(s->Bridge()->Framework().Node().Handle())->device;
    EXPECT_EQ(root->AppContexts().Count(false), 1u);
    EXPECT_EQ(handle->Close(), STATUS_SUCCESS);
    EXPECT_EQ(callback->Close(), STATUS_SUCCESS);
    // The device driver saw the closes: nothing is left for its D0 exit to wait for.
    EXPECT_EQ(root->AppContexts().Count(false), 0u);
    s->Remove();
}

TEST_F(DeviceDriverBelow, StopRestartSleepWakeAndRemoveLeaveNothing) {
    simm::AvStreamStack* s = Plug(kTestModelProductId);
    ASSERT_EQ(s->Start(), STATUS_SUCCESS);
    ASSERT_EQ(s->Stop(), STATUS_SUCCESS);
    EXPECT_TRUE(s->Bridge()->Framework().Node().IsStopped()); // the device driver saw it
    EXPECT_FALSE(s->Bridge()->Framework().Node().IsInD0());
    ASSERT_EQ(s->Start(), STATUS_SUCCESS);
    EXPECT_TRUE(s->Bridge()->Framework().Node().IsInD0());
    EXPECT_EQ(s->Factories().size(), 2u);
    EXPECT_EQ(s->Sleep(), STATUS_SUCCESS);
    EXPECT_FALSE(s->Bridge()->Framework().Node().IsInD0());
    EXPECT_EQ(s->Wake(), STATUS_SUCCESS);
    EXPECT_TRUE(s->Bridge()->Framework().Node().IsInD0());
    auto handle = s->Open(&app, u"\\ConduixDevice");
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->Close(), STATUS_SUCCESS);
    s->Remove();
}

TEST_F(DeviceDriverBelow, AudioDeviceBaseSharesItsBufferAndAcceptsTheAnnouncedHalves) {
    simm::AvStreamStack* s = Plug(kAudioTestModelProductId);
    ASSERT_EQ(s->Start(), STATUS_SUCCESS);
    KxAvstreamAudioDevice* record = Record(*s);
    ASSERT_NE(record->sharedBuffer, 0u);
    EXPECT_EQ(record->sharedBufferSize, kAvStreamBufferSize);
    auto* buffer = reinterpret_cast<uint8_t*>(record->sharedBuffer);
    ASSERT_EQ(reinterpret_cast<uint8_t*>(record->captureHeader), buffer);
    ASSERT_EQ(reinterpret_cast<uint8_t*>(record->renderHeader), buffer + kAvStreamBufferSize / 2);
    EXPECT_EQ(record->renderHeader->version, kAvStreamHeaderVersion);
    EXPECT_EQ(record->renderHeader->channels, 2u);
    // A pin's stop -> acquire: its format, its ring, the announcement.
    simm::AvStreamHalf(reinterpret_cast<uint8_t*>(record->renderHeader)).PrepareRing(48000, 24, true);
    AvsmSetFormatRequest format{};
    format.header = MessageHeader{sizeof(format), AVSM_SET_FORMAT, 0};
    format.bitDepth = 24;
    format.sampleRate = 48000;
    format.pinType = AVSM_AUDIO_RENDER_PIN;
    format.channelCount = 2;
    ULONG_PTR returned = 0;
    EXPECT_EQ(SendInternalRequest(record->ksDevice, &record->requestEvent, KX_IOCTL_MESSAGE, &format,
                                  sizeof(format), nullptr, 0, &returned),
              STATUS_SUCCESS);
    AvsmPinRequest ready{MessageHeader{sizeof(AvsmPinRequest), AVSM_SHARED_BUFFER_READY, 0},
                         AVSM_AUDIO_RENDER_PIN};
    EXPECT_EQ(SendInternalRequest(record->ksDevice, &record->requestEvent, KX_IOCTL_MESSAGE, &ready,
                                  sizeof(ready), nullptr, 0, &returned),
              STATUS_SUCCESS);
    EXPECT_EQ(record->renderHeader->acknowledgement, kAvStreamAcknowledgement);
    EXPECT_EQ(record->captureHeader->acknowledgement, 0u);
    s->Remove();
}


// The messages a pin sends at stop -> acquire, straight to the device driver.
NTSTATUS SendFormat(KxAvstreamAudioDevice* record, ULONG pinType, ULONG channels) {
    AvsmSetFormatRequest format{};
    format.header = MessageHeader{sizeof(format), AVSM_SET_FORMAT, 0};
    format.bitDepth = 24;
    format.sampleRate = 48000;
    format.pinType = pinType;
    format.channelCount = channels;
    ULONG_PTR returned = 0;
    return SendInternalRequest(record->ksDevice, &record->requestEvent, KX_IOCTL_MESSAGE, &format,
                               sizeof(format), nullptr, 0, &returned);
}

NTSTATUS SendPinMessage(KxAvstreamAudioDevice* record, ULONG id, ULONG pinType) {
    AvsmPinRequest message{MessageHeader{sizeof(AvsmPinRequest), id, 0}, pinType};
    ULONG_PTR returned = 0;
    return SendInternalRequest(record->ksDevice, &record->requestEvent, KX_IOCTL_MESSAGE, &message,
                               sizeof(message), nullptr, 0, &returned);
}

struct ReadyCase {
    const char* name;
    ULONG pinType;
    bool render;
};

class ReadyAcknowledgesOneHalf : public DeviceDriverBelow,
                                 public ::testing::WithParamInterface<ReadyCase> {};

TEST_P(ReadyAcknowledgesOneHalf, AfterItsRingRecord) {
    const ReadyCase& c = GetParam();
    simm::AvStreamStack* s = Plug(kAudioTestModelProductId);
    ASSERT_EQ(s->Start(), STATUS_SUCCESS);
    KxAvstreamAudioDevice* record = Record(*s);
    ASSERT_NE(record->captureHeader, nullptr);
    AvStreamBufferHeader* own = c.render ? record->renderHeader : record->captureHeader;
    AvStreamBufferHeader* other = c.render ? record->captureHeader : record->renderHeader;
    simm::AvStreamHalf half(reinterpret_cast<uint8_t*>(own));
    half.PrepareRing(48000, 24, c.render);
    const AvStreamBufferHeader otherBefore = *other;
    ASSERT_EQ(SendFormat(record, c.pinType, own->channels), STATUS_SUCCESS);
    ASSERT_EQ(SendPinMessage(record, AVSM_SHARED_BUFFER_READY, c.pinType), STATUS_SUCCESS);
    EXPECT_EQ(own->acknowledgement, kAvStreamAcknowledgement);
    EXPECT_EQ(other->acknowledgement, 0u);
    EXPECT_EQ(std::memcmp(&otherBefore, other, sizeof(otherBefore)), 0);
    // The device driver's kernel record: the ring record's two words and its position 0.
    const AvStreamRingRecord ring = half.Ring();
    const AvStreamKernelRecord kernel = half.KernelRecord();
    EXPECT_EQ(ring.ringBytes, 48000u * 3 * own->channels);
    EXPECT_EQ(kernel.samplesPerSecond, ring.samplesPerSecond);
    EXPECT_EQ(kernel.ringBytes, ring.ringBytes);
    EXPECT_EQ(kernel.position, 0u);
    s->Remove();
}

INSTANTIATE_TEST_SUITE_P(Halves, ReadyAcknowledgesOneHalf,
                         ::testing::Values(ReadyCase{"Capture", AVSM_AUDIO_CAPTURE_PIN, false},
                                           ReadyCase{"Render", AVSM_AUDIO_RENDER_PIN, true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ThresholdCounts {
    std::atomic<int> completions{0};
    std::atomic<NTSTATUS> status{STATUS_SUCCESS};
};

void CountThreshold(PVOID context, NTSTATUS status, ULONG_PTR, PVOID) {
    auto* counts = static_cast<ThresholdCounts*>(context);
    counts->status = status;
    counts->completions++;
}

TEST_F(DeviceDriverBelow, ParkedCaptureThresholdEndsAtStopAndTheCounterComesBack) {
    simm::AvStreamStack* s = Plug(kAudioTestModelProductId);
    ASSERT_EQ(s->Start(), STATUS_SUCCESS);
    KxAvstreamAudioDevice* record = Record(*s);
    ThresholdCounts counts;
    KxAsyncSender sender;
    KxAsyncSenderInit(&sender, CountThreshold, &counts);
    ULONG threshold = 960;
    EXPECT_EQ(SendAsyncRequest(&sender, record->ksDevice,
                               KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_THRESHOLD, &threshold,
                               sizeof(threshold), nullptr, 0),
              STATUS_PENDING);
    ksim::SimClock::WaitForIdle();
    EXPECT_EQ(KxAsyncSenderOutstanding(&sender), 1);
    EXPECT_EQ(counts.completions.load(), 0);
    ASSERT_EQ(SendPinMessage(record, AVSM_STOP, AVSM_AUDIO_CAPTURE_PIN), STATUS_SUCCESS);
    ksim::SimClock::WaitForIdle();
    EXPECT_EQ(counts.completions.load(), 1);
    EXPECT_FALSE(NT_SUCCESS(counts.status.load()));
    EXPECT_EQ(KxAsyncSenderOutstanding(&sender), 0);
    EXPECT_EQ(ksim::SimIoManager::LiveIrps(), 0u);
    s->Remove();
}


TEST_F(DeviceDriverBelow, AudioPinsWalkTheirStatesOnTheDeviceDriver) {
    simm::AvStreamStack* s = Plug(kAudioTestModelProductId);
    ASSERT_EQ(s->Start(), STATUS_SUCCESS);
    KxAvstreamAudioDevice* record = Record(*s);
    ksim::SimAudioClient os(s->Stack());
    auto captureFilter = os.OpenFilter(u"GLOBAL");
    auto renderFilter = os.OpenFilter(u"AudioRender");
    ASSERT_NE(captureFilter, nullptr);
    ASSERT_NE(renderFilter, nullptr);
    const auto format = avtest::WaveFormat({2, 48000, 24});
    auto capture = os.OpenPin(*captureFilter, 0, format);
    auto render = os.OpenPin(*renderFilter, 0, format);
    ASSERT_NE(capture, nullptr);
    ASSERT_NE(render, nullptr);
    ASSERT_EQ(ksim::SimAudioClient::SetState(*capture, KSSTATE_ACQUIRE), STATUS_SUCCESS);
    ASSERT_EQ(ksim::SimAudioClient::SetState(*render, KSSTATE_ACQUIRE), STATUS_SUCCESS);
    EXPECT_EQ(record->captureHeader->acknowledgement, kAvStreamAcknowledgement);
    EXPECT_EQ(record->renderHeader->acknowledgement, kAvStreamAcknowledgement);
    simm::AvStreamHalf renderHalf(reinterpret_cast<uint8_t*>(record->renderHeader));
    EXPECT_EQ(renderHalf.KernelRecord().ringBytes, 288000u);
    for (KSSTATE state : {KSSTATE_RUN, KSSTATE_PAUSE, KSSTATE_RUN, KSSTATE_STOP}) {
        EXPECT_EQ(ksim::SimAudioClient::SetState(*capture, state), STATUS_SUCCESS) << state;
        EXPECT_EQ(ksim::SimAudioClient::SetState(*render, state), STATUS_SUCCESS) << state;
        EXPECT_EQ(record->renderHeader->renderState, ULONG(state));
    }
    EXPECT_EQ(capture->Close(), STATUS_SUCCESS);
    EXPECT_EQ(render->Close(), STATUS_SUCCESS);
    EXPECT_EQ(ksim::SimTimerResolutionRequests(), 0);
    EXPECT_EQ(captureFilter->Close(), STATUS_SUCCESS);
    EXPECT_EQ(renderFilter->Close(), STATUS_SUCCESS);
    s->Remove();
}

TEST_F(DeviceDriverBelow, NodeSetsReachTheDeviceDriversChannelParameters) {
    simm::AvStreamStack* s = Plug(kAudioTestModelProductId);
    ASSERT_EQ(s->Start(), STATUS_SUCCESS);
    ksim::SimAudioClient os(s->Stack());
    auto filter = os.OpenFilter(u"AudioRender");
    ASSERT_NE(filter, nullptr);
    std::vector<uint8_t> value(4);
    const LONG level = -655360;
    memcpy(value.data(), &level, 4);
    ASSERT_EQ(ksim::SimAudioClient::Node(*filter, 2, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_SET, 1, value).status,
              STATUS_SUCCESS);
    // A second filter reads it back from the device driver.
    auto again = os.OpenFilter(u"AudioRender");
    ASSERT_NE(again, nullptr);
    std::vector<uint8_t> back(4);
    ksim::IoResult r = ksim::SimAudioClient::Node(*again, 2, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_GET, 1, back);
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(avtest::As<LONG>(r.output), level);
    EXPECT_EQ(filter->Close(), STATUS_SUCCESS);
    EXPECT_EQ(again->Close(), STATUS_SUCCESS);
    s->Remove();
}


// The device driver's processing of one quantum (the model's part, without the engine):
// pattern bytes into the capture inputs, the render outputs collected interleaved.
struct QuantumRunner {
    AudioTestModel* model;
    uint32_t sampleBytes;
    uint32_t frames;
    uint64_t captured = 0;
    std::vector<uint8_t> played;
    static uint8_t Pattern(uint64_t n) { return static_cast<uint8_t>(1 + n % 253); }
    void Run() {
        std::vector<uint8_t> in[2], out[2];
        ChannelBufferSet set;
        set.frameCount = frames;
        for (int c = 0; c < 2; ++c) {
            in[c].resize(frames * sampleBytes);
            out[c].assign(frames * sampleBytes, 0xFF);
            set.inputs[c] = in[c].data();
            set.outputs[c] = out[c].data();
        }
        for (uint32_t f = 0; f < frames; ++f)
            for (int c = 0; c < 2; ++c)
                for (uint32_t b = 0; b < sampleBytes; ++b)
                    in[c][f * sampleBytes + b] = Pattern(captured++);
        model->RunQuantum(nullptr, &set);
        for (uint32_t f = 0; f < frames; ++f)
            for (int c = 0; c < 2; ++c)
                played.insert(played.end(), out[c].begin() + f * sampleBytes,
                              out[c].begin() + (f + 1) * sampleBytes);
        ksim::SimClock::WaitForIdle();
    }
};

struct StreamFormat {
    uint32_t rate;
    uint32_t bits;
};

class PinStreaming : public DeviceDriverBelow, public ::testing::WithParamInterface<StreamFormat> {
protected:
    AudioTestModel* Model(simm::AvStreamStack* s) {
        return static_cast<AudioTestModel*>(GetDeviceContext(s->Bridge()->Framework().Node().Handle())->device);
    }
};

TEST_P(PinStreaming, CapturedPatternArrivesBitExactInTheFrames) {
    const StreamFormat format = GetParam();
    simm::AvStreamStack* s = Plug(kAudioTestModelProductId);
    ASSERT_EQ(s->Start(), STATUS_SUCCESS);
    ksim::SimAudioClient os(s->Stack());
    auto filter = os.OpenFilter(u"GLOBAL");
    ASSERT_NE(filter, nullptr);
    auto pin = os.OpenPin(*filter, 0, avtest::WaveFormat({2, format.rate, format.bits}));
    ASSERT_NE(pin, nullptr);
    ASSERT_EQ(ksim::SimAudioClient::SetState(*pin, KSSTATE_RUN), STATUS_SUCCESS);
    const uint32_t sampleBytes = format.bits / 8;
    const ULONG frameBytes = format.rate / 100 * 2 * sampleBytes;
    std::vector<std::shared_ptr<ksim::SimIrp>> frames;
    for (int i = 0; i < 4; ++i)
        frames.push_back(ksim::SimAudioClient::Read(*pin, frameBytes));
    QuantumRunner runner{Model(s), sampleBytes, format.rate / 1000, 0, {}};
    for (int q = 0; q < 45; ++q)
        runner.Run();
    std::vector<uint8_t> got;
    for (auto& frame : frames) {
        ASSERT_TRUE(frame->Done());
        ASSERT_EQ(frame->Result().status, STATUS_SUCCESS);
        EXPECT_EQ(ksim::SimAudioClient::HeaderOf(frame->Result()).DataUsed, frameBytes);
        auto data = ksim::SimAudioClient::DataOf(frame->Result());
        got.insert(got.end(), data.begin(), data.end());
    }
    ASSERT_EQ(got.size(), 4u * frameBytes);
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i], QuantumRunner::Pattern(i)) << i;
    ASSERT_EQ(ksim::SimAudioClient::SetState(*pin, KSSTATE_STOP), STATUS_SUCCESS);
    EXPECT_EQ(pin->Close(), STATUS_SUCCESS);
    EXPECT_EQ(filter->Close(), STATUS_SUCCESS);
    s->Remove();
}

TEST_P(PinStreaming, RenderedFramesReachTheOutputsInOrderAndComplete) {
    const StreamFormat format = GetParam();
    simm::AvStreamStack* s = Plug(kAudioTestModelProductId);
    ASSERT_EQ(s->Start(), STATUS_SUCCESS);
    ksim::SimAudioClient os(s->Stack());
    auto filter = os.OpenFilter(u"AudioRender");
    ASSERT_NE(filter, nullptr);
    auto pin = os.OpenPin(*filter, 0, avtest::WaveFormat({2, format.rate, format.bits}));
    ASSERT_NE(pin, nullptr);
    ASSERT_EQ(ksim::SimAudioClient::SetState(*pin, KSSTATE_RUN), STATUS_SUCCESS);
    const uint32_t sampleBytes = format.bits / 8;
    const ULONG frameBytes = format.rate / 100 * 2 * sampleBytes;
    std::vector<uint8_t> written(4 * frameBytes);
    for (size_t i = 0; i < written.size(); ++i)
        written[i] = QuantumRunner::Pattern(i);
    std::vector<std::shared_ptr<ksim::SimIrp>> frames;
    for (int i = 0; i < 4; ++i)
        frames.push_back(ksim::SimAudioClient::Write(
            *pin, std::vector<uint8_t>(written.begin() + i * frameBytes, written.begin() + (i + 1) * frameBytes),
            frameBytes));
    ksim::SimClock::WaitForIdle();
    QuantumRunner runner{Model(s), sampleBytes, format.rate / 1000, 0, {}};
    for (int q = 0; q < 50; ++q)
        runner.Run();
    for (auto& frame : frames) {
        ASSERT_TRUE(frame->Done());
        EXPECT_EQ(frame->Result().status, STATUS_SUCCESS);
    }
    // Silence while gated, then the frames in order, then silence again.
    auto first = std::find_if(runner.played.begin(), runner.played.end(), [](uint8_t b) { return b != 0; });
    ASSERT_NE(first, runner.played.end());
    ASSERT_GE(size_t(runner.played.end() - first), written.size());
    EXPECT_EQ(std::vector<uint8_t>(first, first + written.size()), written);
    KSAUDIO_POSITION position = avtest::As<KSAUDIO_POSITION>(
        ksim::SimAudioClient::Get(*pin, KSPROPSETID_Audio, KSPROPERTY_AUDIO_POSITION, 16).output);
    EXPECT_EQ(position.PlayOffset, LONGLONG(written.size()));
    EXPECT_EQ(position.WriteOffset, LONGLONG(written.size()));
    ASSERT_EQ(ksim::SimAudioClient::SetState(*pin, KSSTATE_STOP), STATUS_SUCCESS);
    EXPECT_EQ(pin->Close(), STATUS_SUCCESS);
    EXPECT_EQ(filter->Close(), STATUS_SUCCESS);
    s->Remove();
}

TEST_P(PinStreaming, SurpriseRemovalMidStreamLeavesNothingBehind) {
    const StreamFormat format = GetParam();
    const uint32_t sampleBytes = format.bits / 8;
    const ULONG frameBytes = format.rate / 100 * 2 * sampleBytes;
    for (int round = 0; round < 100; ++round) {
        simm::AvStreamStack* s = Plug(kAudioTestModelProductId);
        ASSERT_EQ(s->Start(), STATUS_SUCCESS);
        ksim::SimAudioClient os(s->Stack());
        auto captureFilter = os.OpenFilter(u"GLOBAL");
        auto renderFilter = os.OpenFilter(u"AudioRender");
        ASSERT_NE(captureFilter, nullptr);
        ASSERT_NE(renderFilter, nullptr);
        const auto wave = avtest::WaveFormat({2, format.rate, format.bits});
        auto capture = os.OpenPin(*captureFilter, 0, wave);
        auto render = os.OpenPin(*renderFilter, 0, wave);
        ASSERT_NE(capture, nullptr);
        ASSERT_NE(render, nullptr);
        ASSERT_EQ(ksim::SimAudioClient::SetState(*capture, KSSTATE_RUN), STATUS_SUCCESS);
        ASSERT_EQ(ksim::SimAudioClient::SetState(*render, KSSTATE_RUN), STATUS_SUCCESS);
        std::vector<std::shared_ptr<ksim::SimIrp>> frames;
        for (int i = 0; i < 3; ++i) {
            frames.push_back(ksim::SimAudioClient::Read(*capture, frameBytes));
            frames.push_back(ksim::SimAudioClient::Write(*render, std::vector<uint8_t>(frameBytes, 1), frameBytes));
        }
        QuantumRunner runner{Model(s), sampleBytes, format.rate / 1000, 0, {}};
        for (int q = 0; q < round % 25; ++q)
            runner.Run();
        s->SurpriseRemove();
        capture.reset();
        render.reset();
        captureFilter.reset();
        renderFilter.reset();
        for (auto& frame : frames)
            ASSERT_TRUE(frame->Wait());
        s->Remove();
        stacks.clear();
        ASSERT_EQ(ksim::SimIoManager::LiveIrps(), 0u) << round;
        ASSERT_EQ(ksim::SimTimerResolutionRequests(), 0) << round;
        ASSERT_EQ(g_captureInstances[0] + g_renderInstances[0], 0) << round;
    }
}


TEST_P(PinStreaming, RenderResumesAfterSleepDuringRun) {
    const StreamFormat format = GetParam();
    simm::AvStreamStack* s = Plug(kAudioTestModelProductId);
    ASSERT_EQ(s->Start(), STATUS_SUCCESS);
    ksim::SimAudioClient os(s->Stack());
    auto filter = os.OpenFilter(u"AudioRender");
    ASSERT_NE(filter, nullptr);
    auto pin = os.OpenPin(*filter, 0, avtest::WaveFormat({2, format.rate, format.bits}));
    ASSERT_NE(pin, nullptr);
    ASSERT_EQ(ksim::SimAudioClient::SetState(*pin, KSSTATE_RUN), STATUS_SUCCESS);
    KxAvstreamAudioDevice* record = Record(*s);
    const uint32_t sampleBytes = format.bits / 8;
    const ULONG frameBytes = format.rate / 100 * 2 * sampleBytes;
    ASSERT_EQ(s->Sleep(), STATUS_SUCCESS);
    EXPECT_EQ(record->renderHeader->renderState, 0u);
    ASSERT_EQ(s->Wake(), STATUS_SUCCESS);
    EXPECT_EQ(record->renderHeader->renderState, 3u);
    std::vector<uint8_t> written(2 * frameBytes);
    for (size_t i = 0; i < written.size(); ++i)
        written[i] = QuantumRunner::Pattern(i);
    std::vector<std::shared_ptr<ksim::SimIrp>> frames;
    for (int i = 0; i < 2; ++i)
        frames.push_back(ksim::SimAudioClient::Write(
            *pin, std::vector<uint8_t>(written.begin() + i * frameBytes, written.begin() + (i + 1) * frameBytes),
            frameBytes));
    ksim::SimClock::WaitForIdle();
    QuantumRunner runner{Model(s), sampleBytes, format.rate / 1000, 0, {}};
    for (int q = 0; q < 30; ++q)
        runner.Run();
    for (auto& frame : frames) {
        ASSERT_TRUE(frame->Done());
        EXPECT_EQ(frame->Result().status, STATUS_SUCCESS);
    }
    auto first = std::find_if(runner.played.begin(), runner.played.end(), [](uint8_t b) { return b != 0; });
    ASSERT_GE(size_t(runner.played.end() - first), written.size());
    EXPECT_EQ(std::vector<uint8_t>(first, first + written.size()), written);
    EXPECT_EQ(pin->Close(), STATUS_SUCCESS);
    EXPECT_EQ(filter->Close(), STATUS_SUCCESS);
    s->Remove();
}

INSTANTIATE_TEST_SUITE_P(Formats, PinStreaming,
                         ::testing::Values(StreamFormat{44100, 16}, StreamFormat{48000, 24}),
                         [](const auto& info) {
                             return std::to_string(info.param.rate) + "Hz" + std::to_string(info.param.bits) +
                                    "Bits";
                         });


} // namespace
