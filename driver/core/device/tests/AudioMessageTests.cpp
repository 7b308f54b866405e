// Every served audio message: its main path and its refusals, as a table of cases, and
// the ownership, blocking and pending-request rules around them.
#include <kx/KxCallbackMessages.h>
#include <kx/KxInternalRequests.h>
#include <kx/KxIoctl.h>

#include "device/tests/support/AudioDeviceFixture.h"
#include "ksim/Faults.h"

namespace {

constexpr NTSTATUS kRefused = STATUS_INVALID_DEVICE_REQUEST;
constexpr int64_t kTimeout = -50000000;

enum class Setup { None, Owner, OtherOwns, Attached, Blocked, Started };
enum class Path { User, Internal };

struct MessageCase {
    const char* name;
    Path path;
    uint32_t id; // message id, or the internal control code for Path::Internal
    std::vector<uint8_t> payload;
    size_t outputLength;
    Setup setup;
    NTSTATUS status;
    int64_t bytes; // -1: not checked
};

class AudioMessageTable : public AudioDeviceTest, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(AudioMessageTable, Answers) {
    const MessageCase& c = GetParam();
    std::unique_ptr<simm::AsioHostPeer> owner;
    std::unique_ptr<simm::Handle> plain = OpenApplication(host);
    simm::Handle* sender = plain.get();
    ASSERT_EQ(avStream->StartDevice(2, 2), STATUS_SUCCESS);
    switch (c.setup) {
    case Setup::None:
        break;
    case Setup::Owner:
        owner = std::make_unique<simm::AsioHostPeer>(*device, host);
        ASSERT_TRUE(owner->Open());
        ASSERT_EQ(owner->GetSharedBuffer(), STATUS_SUCCESS);
        ASSERT_TRUE(owner->LayOut({{0}, {0}, 256, 24, 48000}));
        sender = owner->Application();
        break;
    case Setup::OtherOwns:
        owner = std::make_unique<simm::AsioHostPeer>(*device, other);
        ASSERT_TRUE(owner->Open());
        ASSERT_EQ(owner->GetSharedBuffer(), STATUS_SUCCESS);
        break;
    case Setup::Attached:
    case Setup::Started:
        owner = AttachedHost({{0}, {0}, 256, 24, 48000});
        sender = owner->Application();
        if (c.setup == Setup::Started) {
            ASSERT_EQ(owner->Start(), STATUS_SUCCESS);
        }
        break;
    case Setup::Blocked:
        ASSERT_EQ(Send(*plain, IM_BLOCK_AUDIO, {}, 0).status, STATUS_SUCCESS);
        owner = std::make_unique<simm::AsioHostPeer>(*device, other);
        ASSERT_TRUE(owner->Open());
        ASSERT_EQ(owner->GetSharedBuffer(), STATUS_SUCCESS);
        ASSERT_TRUE(owner->LayOut({{0}, {0}, 256, 24, 48000}));
        ASSERT_EQ(owner->Ready(), STATUS_SUCCESS);
        sender = owner->Application();
        break;
    }
    simm::IoResult result;
    if (c.path == Path::User) {
        result = Send(*sender, c.id, c.payload, c.outputLength);
    } else if (c.id >= AVSM_SET_FORMAT && c.id <= AVSM_GET_PID) {
        result = avStream->Message(c.id, c.payload, c.outputLength);
    } else {
        result = device->InternalDeviceControl(c.id, c.payload, c.outputLength, kTimeout);
    }
    EXPECT_EQ(result.status, c.status);
    if (c.bytes >= 0) {
        EXPECT_EQ(static_cast<int64_t>(result.information), c.bytes);
    }
    if (owner && c.setup == Setup::Started)
        owner->Stop();
}

std::vector<uint8_t> Bytes(size_t n) {
    return std::vector<uint8_t>(n, 0);
}

const std::vector<MessageCase> kCases = {
    {"AsioGetFormat", Path::User, IM_ASIO_GET_FORMAT, {}, 20, Setup::None, STATUS_SUCCESS, 20},
    {"AsioGetFormatShortReply", Path::User, IM_ASIO_GET_FORMAT, {}, 19, Setup::None, kRefused, 0},
    {"AsioSetFormat", Path::User, IM_ASIO_SET_FORMAT, Words({16, 44100}), 0, Setup::None, STATUS_SUCCESS, 0},
    {"AsioSetFormat32", Path::User, IM_ASIO_SET_FORMAT, Words({32, 96000}), 0, Setup::None, STATUS_SUCCESS, 0},
    {"AsioSetFormatOddDepth", Path::User, IM_ASIO_SET_FORMAT, Words({20, 48000}), 0, Setup::None, kRefused, 0},
    {"AsioSetFormatZeroDepth", Path::User, IM_ASIO_SET_FORMAT, Words({0, 48000}), 0, Setup::None, kRefused, 0},
    {"AsioSetFormatOddRate", Path::User, IM_ASIO_SET_FORMAT, Words({24, 22050}), 0, Setup::None, kRefused, 0},
    {"AsioSetFormatShort", Path::User, IM_ASIO_SET_FORMAT, Words({24}), 0, Setup::None, kRefused, 0},
    {"BufferBounds", Path::User, IM_ASIO_GET_BUFFER_BOUNDS, {}, 28, Setup::None, STATUS_SUCCESS, 28},
    {"BufferBoundsShortForm", Path::User, IM_ASIO_GET_BUFFER_BOUNDS, {}, 24, Setup::None, STATUS_SUCCESS, 24},
    {"BufferBoundsTooShort", Path::User, IM_ASIO_GET_BUFFER_BOUNDS, {}, 23, Setup::None, kRefused, 0},
    {"PreferredSize", Path::User, IM_ASIO_SET_PREFERRED_BUFFER_SIZE, Words({0, 0, 256}), 0, Setup::None, STATUS_SUCCESS, 0},
    {"PreferredSizeOutOfBounds", Path::User, IM_ASIO_SET_PREFERRED_BUFFER_SIZE, Words({0, 0, 4096}), 0, Setup::None, kRefused, 0},
    {"PreferredSizeShort", Path::User, IM_ASIO_SET_PREFERRED_BUFFER_SIZE, Words({0, 0}), 0, Setup::None, kRefused, 0},
    {"Latencies", Path::User, IM_ASIO_GET_LATENCIES, {}, 20, Setup::None, STATUS_SUCCESS, 20},
    {"LatenciesShortReply", Path::User, IM_ASIO_GET_LATENCIES, {}, 16, Setup::None, kRefused, 0},
    {"SharedBuffer", Path::User, IM_ASIO_GET_SHARED_BUFFER, {}, 24, Setup::None, STATUS_SUCCESS, 24},
    {"SharedBufferShortReply", Path::User, IM_ASIO_GET_SHARED_BUFFER, {}, 23, Setup::None, kRefused, 0},
    {"SharedBufferOwnedElsewhere", Path::User, IM_ASIO_GET_SHARED_BUFFER, {}, 24, Setup::OtherOwns, kRefused, 0},
    {"SharedBufferOwnerAgain", Path::User, IM_ASIO_GET_SHARED_BUFFER, {}, 24, Setup::Owner, STATUS_SUCCESS, 24},
    {"ReadyFromOwner", Path::User, IM_ASIO_SHARED_BUFFER_READY, {}, 0, Setup::Owner, STATUS_SUCCESS, 0},
    {"ReadyFromNonOwner", Path::User, IM_ASIO_SHARED_BUFFER_READY, {}, 0, Setup::None, kRefused, 0},
    {"ReadyFromNonOwnerWhileOwned", Path::User, IM_ASIO_SHARED_BUFFER_READY, {}, 0, Setup::OtherOwns, kRefused, 0},
    {"StartFromOwner", Path::User, IM_ASIO_START, {}, 0, Setup::Attached, STATUS_SUCCESS, 0},
    {"StartFromNonOwner", Path::User, IM_ASIO_START, {}, 0, Setup::OtherOwns, kRefused, 0},
    {"StartWhileBlocked", Path::User, IM_ASIO_START, {}, 0, Setup::Blocked, kRefused, 0},
    {"StopFromOwner", Path::User, IM_ASIO_STOP, {}, 0, Setup::Started, STATUS_SUCCESS, 0},
    {"StopFromNonOwner", Path::User, IM_ASIO_STOP, {}, 0, Setup::OtherOwns, kRefused, 0},
    {"Loopback", Path::User, IM_DEBUG_LOOPBACK, Bytes(8), 20, Setup::None, STATUS_SUCCESS, 20},
    {"LoopbackShortOutput", Path::User, IM_DEBUG_LOOPBACK, Bytes(8), 19, Setup::None, STATUS_INVALID_PARAMETER, 0},
    {"GenericDebug", Path::User, IM_GENERIC_DEBUG, Words({1}), 0, Setup::None, STATUS_SUCCESS, 0},
    {"GenericDebugShort", Path::User, IM_GENERIC_DEBUG, {}, 0, Setup::None, kRefused, 0},
    {"Dashboard", Path::User, IM_GET_DRIVER_DASHBOARD, {}, 24, Setup::None, STATUS_SUCCESS, 24},
    {"DashboardShortReply", Path::User, IM_GET_DRIVER_DASHBOARD, {}, 20, Setup::None, kRefused, 0},
    {"BlockAudio", Path::User, IM_BLOCK_AUDIO, {}, 0, Setup::None, STATUS_SUCCESS, 0},
    {"BlockAudioTwice", Path::User, IM_BLOCK_AUDIO, {}, 0, Setup::Blocked, kRefused, 0},
    {"BlockAudioWhileRunning", Path::User, IM_BLOCK_AUDIO, {}, 0, Setup::Started, kRefused, 0},
    {"GetPpq", Path::User, IM_AUDIO_GET_PPQ, {}, 16, Setup::None, STATUS_SUCCESS, 16},
    {"GetPpqShortReply", Path::User, IM_AUDIO_GET_PPQ, {}, 15, Setup::None, kRefused, 0},
    {"SetPpq", Path::User, IM_AUDIO_SET_PPQ, Words({9}), 0, Setup::None, STATUS_SUCCESS, 0},
    {"SetPpqShort", Path::User, IM_AUDIO_SET_PPQ, {}, 0, Setup::None, kRefused, 0},
    {"AudioFormat", Path::User, IM_AUDIO_GET_FORMAT, {}, 20, Setup::None, STATUS_SUCCESS, 20},
    {"AudioFormatShortReply", Path::User, IM_AUDIO_GET_FORMAT, {}, 12, Setup::None, kRefused, 0},
    {"AvsmSetFormat", Path::Internal, AVSM_SET_FORMAT, Words({24, 48000, 2, 2}), 0, Setup::None, STATUS_SUCCESS, 0},
    {"AvsmSetFormatOddDepth", Path::Internal, AVSM_SET_FORMAT, Words({8, 48000, 2, 2}), 0, Setup::None, kRefused, 0},
    {"AvsmSetFormatOddRate", Path::Internal, AVSM_SET_FORMAT, Words({16, 8000, 1, 2}), 0, Setup::None, kRefused, 0},
    {"AvsmSetFormatShort", Path::Internal, AVSM_SET_FORMAT, Words({24, 48000, 2}), 0, Setup::None, kRefused, 0},
    {"AvsmSharedBuffer", Path::Internal, AVSM_GET_SHARED_BUFFER, {}, 24, Setup::None, STATUS_SUCCESS, 24},
    {"AvsmSharedBufferShortReply", Path::Internal, AVSM_GET_SHARED_BUFFER, {}, 20, Setup::None, kRefused, 0},
    {"AvsmReadyCapture", Path::Internal, AVSM_SHARED_BUFFER_READY, Words({1}), 0, Setup::None, STATUS_SUCCESS, 0},
    {"AvsmReadyRender", Path::Internal, AVSM_SHARED_BUFFER_READY, Words({2}), 0, Setup::None, STATUS_SUCCESS, 0},
    {"AvsmReadyMidiPin", Path::Internal, AVSM_SHARED_BUFFER_READY, Words({4}), 0, Setup::None, kRefused, 0},
    {"AvsmReadyShort", Path::Internal, AVSM_SHARED_BUFFER_READY, {}, 0, Setup::None, kRefused, 0},
    {"AvsmStartShort", Path::Internal, AVSM_START, {}, 0, Setup::None, kRefused, 0},
    {"AvsmStartWhileBlocked", Path::Internal, AVSM_START, Words({2}), 0, Setup::Blocked, kRefused, 0},
    {"AvsmStopShort", Path::Internal, AVSM_STOP, {}, 0, Setup::None, kRefused, 0},
    {"AvsmStopIdle", Path::Internal, AVSM_STOP, Words({1}), 0, Setup::None, STATUS_SUCCESS, 0},
    {"AvsmPid", Path::Internal, AVSM_GET_PID, {}, 16, Setup::None, STATUS_SUCCESS, 16},
    {"AvsmPidShortReply", Path::Internal, AVSM_GET_PID, {}, 15, Setup::None, kRefused, 0},
    {"RenderLevel", Path::Internal, KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_GET_CHANNEL_PARAMETERS, Words({1, 0, 0, 0}), 16, Setup::None, STATUS_SUCCESS, 16},
    {"RenderLevelEveryChannel", Path::Internal, KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_GET_CHANNEL_PARAMETERS, Words({0xFFFFFFFF, 0, 0, 0}), 16, Setup::None, kRefused, 0},
    {"RenderLevelBeyondTheDevice", Path::Internal, KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_GET_CHANNEL_PARAMETERS, Words({2, 0, 0, 0}), 16, Setup::None, kRefused, 0},
    {"RenderLevelShort", Path::Internal, KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_GET_CHANNEL_PARAMETERS, Words({0, 0}), 16, Setup::None, kRefused, 0},
    {"CaptureLevel", Path::Internal, KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_GET_CHANNEL_PARAMETERS, Words({0, 0, 0, 0}), 16, Setup::None, STATUS_SUCCESS, 16},
    {"SetRenderLevel", Path::Internal, KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_SET_CHANNEL_PARAMETERS, Words({0, 2, 0, 0}), 0, Setup::None, STATUS_SUCCESS, 0},
    {"SetRenderLevelBeyondTheDevice", Path::Internal, KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_SET_CHANNEL_PARAMETERS, Words({5, 2, 0, 0}), 0, Setup::None, kRefused, 0},
    {"SetCaptureLevel", Path::Internal, KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_SET_CHANNEL_PARAMETERS, Words({0xFFFFFFFF, 3, 1, 0}), 0, Setup::None, STATUS_SUCCESS, 0},
    {"CaptureThresholdShort", Path::Internal, KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_THRESHOLD, {}, 0, Setup::None, kRefused, 0},
    {"StreamPointerShort", Path::Internal, KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_STREAMPOINTER, Bytes(2), 0, Setup::None, kRefused, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, AudioMessageTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

TEST_F(AudioDeviceTest, OwnershipPassesWhenTheOwnerCloses) {
    simm::AsioHostPeer first(*device, host);
    simm::AsioHostPeer second(*device, other);
    ASSERT_TRUE(first.Open());
    ASSERT_TRUE(second.Open());
    ASSERT_EQ(first.GetSharedBuffer(), STATUS_SUCCESS);
    EXPECT_EQ(second.GetSharedBuffer(), kRefused);
    // A failed request of the owner keeps its claim.
    EXPECT_EQ(first.Message(IM_ASIO_GET_SHARED_BUFFER, {}, 8).status, kRefused);
    EXPECT_EQ(second.GetSharedBuffer(), kRefused);
    first.Close();
    EXPECT_EQ(second.GetSharedBuffer(), STATUS_SUCCESS);
}

TEST_F(AudioDeviceTest, AcknowledgementOnlyForAnAcceptedLayout) {
    simm::AsioHostPeer peer(*device, host);
    ASSERT_TRUE(peer.Open());
    ASSERT_EQ(peer.GetSharedBuffer(), STATUS_SUCCESS);
    ASSERT_TRUE(peer.LayOut({{0}, {0}, 256, 24, 48000}));
    AsioBufferHeader header = peer.View().Header();
    header.version = 2;
    peer.View().SetHeader(header);
    EXPECT_EQ(peer.Ready(), kRefused);
    EXPECT_EQ(peer.View().Header().ack, 0u);
    EXPECT_EQ(peer.Start(), STATUS_UNSUCCESSFUL); // the host sees no acknowledgement
    header.version = 3;
    peer.View().SetHeader(header);
    EXPECT_EQ(peer.Ready(), STATUS_SUCCESS);
    EXPECT_EQ(peer.View().Header().ack, kAsioBufferAck);
}

TEST_F(AudioDeviceTest, SleepClearsTheAcknowledgements) {
    auto peer = AttachedHost({{0}, {0}, 256, 24, 48000});
    ASSERT_EQ(avStream->StartDevice(2, 2), STATUS_SUCCESS);
    ASSERT_EQ(avStream->Acquire(AVSM_AUDIO_RENDER_PIN, 48000, 24, 2), STATUS_SUCCESS);
    EXPECT_EQ(avStream->Half(AVSM_AUDIO_RENDER_PIN).Header().acknowledgement,
              kAvStreamAcknowledgement);
    EXPECT_EQ(avStream->Half(AVSM_AUDIO_CAPTURE_PIN).Header().acknowledgement, 0u);
    ASSERT_EQ(device->Sleep(), STATUS_SUCCESS);
    EXPECT_EQ(peer->View().Header().ack, 0u);
    EXPECT_EQ(avStream->Half(AVSM_AUDIO_RENDER_PIN).Header().acknowledgement, 0u);
    ASSERT_EQ(device->Resume(), STATUS_SUCCESS);
}

TEST_F(AudioDeviceTest, BlockLastsAfterTheBlockerCloses) {
    auto blocker = OpenApplication(other);
    ASSERT_EQ(Send(*blocker, IM_BLOCK_AUDIO, {}, 0).status, STATUS_SUCCESS);
    blocker->Close();
    auto peer = AttachedHost({{0}, {0}, 256, 24, 48000});
    EXPECT_EQ(peer->Start(), kRefused);
    ASSERT_EQ(avStream->StartDevice(2, 2), STATUS_SUCCESS);
    ASSERT_EQ(avStream->Acquire(AVSM_AUDIO_RENDER_PIN, 48000, 24, 2), STATUS_SUCCESS);
    EXPECT_EQ(avStream->Run(AVSM_AUDIO_RENDER_PIN), kRefused);
    EXPECT_EQ(Audio()->StreamReferences(), 0);
}

TEST_F(AudioDeviceTest, GenericDebugTogglesOnlyItsOwnStreamReference) {
    auto debug = OpenApplication(other);
    ASSERT_EQ(Send(*debug, IM_GENERIC_DEBUG, Words({0}), 0).status, STATUS_SUCCESS);
    EXPECT_EQ(Audio()->StreamReferences(), 1);
    ASSERT_EQ(Send(*debug, IM_GENERIC_DEBUG, Words({0}), 0).status, STATUS_SUCCESS);
    EXPECT_EQ(Audio()->StreamReferences(), 0);
    auto peer = AttachedHost({{0}, {0}, 256, 24, 48000});
    ASSERT_EQ(peer->Start(), STATUS_SUCCESS);
    // The ASIO client's reference stays.
    EXPECT_EQ(Send(*debug, IM_GENERIC_DEBUG, {}, 0).status, kRefused);
    EXPECT_EQ(Audio()->StreamReferences(), 1);
    EXPECT_TRUE(Audio()->Asio()->IsActive());
    ASSERT_EQ(peer->Stop(), STATUS_SUCCESS);
    EXPECT_EQ(Audio()->StreamReferences(), 0);
}

TEST_F(AudioDeviceTest, SetPpqClampsAndKeepsTheRunningValue) {
    auto handle = OpenApplication(host);
    ASSERT_EQ(Send(*handle, IM_AUDIO_SET_PPQ, Words({9}), 0).status, STATUS_SUCCESS);
    simm::IoResult reply = Send(*handle, IM_AUDIO_GET_PPQ, {}, 16);
    EXPECT_EQ(ReadU32(reply.output, 12), 6u);
    ASSERT_EQ(Send(*handle, IM_AUDIO_SET_PPQ, Words({0xFFFFFFFF}), 0).status, STATUS_SUCCESS);
    reply = Send(*handle, IM_AUDIO_GET_PPQ, {}, 16);
    EXPECT_EQ(ReadU32(reply.output, 12), 1u);
    EXPECT_EQ(machine->Registry()
                  .GetDword(ksim::SimRegistry::ParametersKey(u"Kelmor2_5"), u"PacketsPerQuantum")
                  .value_or(0),
              1u);
}

TEST_F(AudioDeviceTest, SharedBufferRepliesTheCallersAddress) {
    simm::AsioHostPeer peer(*device, host);
    ASSERT_TRUE(peer.Open());
    ASSERT_EQ(peer.GetSharedBuffer(), STATUS_SUCCESS);
    EXPECT_EQ(peer.AreaSize(), kAsioAreaSize);
    simm::IoResult dashboard = peer.Message(IM_GET_DRIVER_DASHBOARD, {}, 24);
    ASSERT_EQ(dashboard.status, STATUS_SUCCESS);
    uint64_t address = 0;
    std::memcpy(&address, dashboard.output.data() + 16, 8);
    EXPECT_EQ(ReadU32(dashboard.output, 12), kDriverDashboardSize);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(address) + kAsioAreaOffset, peer.Area());
}

TEST_F(AudioDeviceTest, HandleWithoutAMappingHasNoBufferAndNoDashboard) {
    ksim::SimFaults::FailMatching("MmMapLockedPagesSpecifyCache");
    auto handle = OpenApplication(host);
    ksim::SimFaults::Reset();
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(Send(*handle, IM_GET_DRIVER_DASHBOARD, {}, 24).status, kRefused);
    EXPECT_EQ(Send(*handle, IM_ASIO_GET_SHARED_BUFFER, {}, 24).status, kRefused);
    // The refused request took no claim.
    simm::AsioHostPeer peer(*device, other);
    ASSERT_TRUE(peer.Open());
    EXPECT_EQ(peer.GetSharedBuffer(), STATUS_SUCCESS);
}

TEST_F(AudioDeviceTest, EveryRenderLevelSetLeavesTheMutes) {
    ChannelParameters mute{1, kChannelMuteValid, 1, {}, 0};
    std::vector<uint8_t> input(sizeof(mute));
    std::memcpy(input.data(), &mute, sizeof(mute));
    ASSERT_EQ(avStream->Internal(KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_SET_CHANNEL_PARAMETERS, input, 16).status,
              STATUS_SUCCESS);
    ChannelParameters all{kAllChannels, kChannelLevelValid, 0, {}, -6 * 65536};
    std::memcpy(input.data(), &all, sizeof(all));
    ASSERT_EQ(avStream->Internal(KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_SET_CHANNEL_PARAMETERS, input, 16).status,
              STATUS_SUCCESS);
    const ChannelLevels levels = Audio()->Levels();
    EXPECT_EQ(levels.renderLevel[0], -6 * 65536);
    EXPECT_EQ(levels.renderLevel[1], -6 * 65536);
    EXPECT_EQ(levels.renderMute[0], 0);
    EXPECT_EQ(levels.renderMute[1], 1);
    ChannelParameters query{1, 0, 0, {}, 0};
    std::memcpy(input.data(), &query, sizeof(query));
    simm::IoResult reply =
        avStream->Internal(KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_GET_CHANNEL_PARAMETERS, input, 16);
    ASSERT_EQ(reply.status, STATUS_SUCCESS);
    EXPECT_EQ(reply.output[8], 1);
    EXPECT_EQ(static_cast<int32_t>(ReadU32(reply.output, 12)), -6 * 65536);
}

TEST_F(AudioDeviceTest, StreamPointersCompleteByTheBytesConsumed) {
    auto first = device->InternalDeviceControlAsync(
        KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_STREAMPOINTER, Words({600}), 0);
    auto second = device->InternalDeviceControlAsync(
        KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_STREAMPOINTER, Words({600}), 0);
    Settle();
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    Audio()->CompleteRenderStreamPointers(1000);
    KeLowerIrql(old);
    Settle();
    EXPECT_TRUE(first->Done());
    EXPECT_FALSE(second->Done());
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    Audio()->CompleteRenderStreamPointers(199);
    KeLowerIrql(old);
    Settle();
    EXPECT_FALSE(second->Done());
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    Audio()->CompleteRenderStreamPointers(1);
    KeLowerIrql(old);
    ASSERT_TRUE(second->Wait(kTimeout));
    EXPECT_EQ(first->Result().status, STATUS_SUCCESS);
    EXPECT_EQ(second->Result().status, STATUS_SUCCESS);
}

TEST_F(AudioDeviceTest, ParkedRequestsFlushAtPinStop) {
    ASSERT_EQ(avStream->StartDevice(2, 2), STATUS_SUCCESS);
    ASSERT_EQ(avStream->Acquire(AVSM_AUDIO_CAPTURE_PIN, 48000, 24, 2), STATUS_SUCCESS);
    ASSERT_EQ(avStream->Run(AVSM_AUDIO_CAPTURE_PIN), STATUS_SUCCESS);
    auto waiting = avStream->WaitForCapture(1u << 30);
    Settle();
    EXPECT_FALSE(waiting->Done());
    ASSERT_EQ(avStream->Stop(AVSM_AUDIO_CAPTURE_PIN), STATUS_SUCCESS);
    ASSERT_TRUE(waiting->Wait(kTimeout));
    EXPECT_EQ(waiting->Result().status, STATUS_UNSUCCESSFUL);
}

TEST_F(AudioDeviceTest, DashboardIndexIsTheKernelsOwn) {
    DriverDashboard* dashboard = DeviceContext()->dashboard;
    ChannelBufferSet set;
    set.frameCount = 48;
    for (int q = 0; q < 1030; ++q) {
        dashboard->index = 0xFFFFFF00u + q; // a hostile process rewrites it
        Audio()->RunQuantum(&set, nullptr);
    }
    EXPECT_EQ(dashboard->index, 1030u % 1024);
    EXPECT_EQ(dashboard->count, 1030u);
    EXPECT_EQ(dashboard->entries[5].frames, 48u);
    EXPECT_EQ(dashboard->entries[1030 % 1024].frames, 0u);
}

} // namespace
