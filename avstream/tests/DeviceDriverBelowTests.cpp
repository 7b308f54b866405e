// The AVStream driver above the real device driver (with the core's test model).
#include <kx/KxProtocol.h>

#include <atomic>
#include <cstring>
#include <string>

#include "device/tests/support/AudioTestModel.h"
#include "device/tests/support/TestModelDevice.h"
#include "entry/EntryCallbacks.h"
#include "entry/FrameworkContexts.h"
#include "requests/InternalRequests.h"
#include "simmachine/peers/AvStreamHalf.h"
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
    ASSERT_EQ(s->Start(), STATUS_SUCCESS);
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

void CountThreshold(PVOID context, NTSTATUS status, ULONG_PTR) {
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

} // namespace
