// What a model accepts of its device's USB layout: interface counts and numbering, the
// explicit-feedback endpoint, malformed descriptors, the clock range, the MIDI-only
// devices that start with audio blocked, and the rate request without its buffer.
#include <kx/KxInternalRequests.h>
#include <kx/KxIoctl.h>
#include <kx/KxMessageIds.h>

#include <cstring>

#include "ModelDeviceFixture.h"

namespace {

// Drops each interface of the role and keeps the rest in order with their numbers unchanged, so a
// removal from the middle leaves a gap in the numbering. The layout is taken and returned by
// value, so calls can be nested, as the C581 case does to drop two roles.
simm::DeviceLayout Without(simm::DeviceLayout layout, simm::InterfaceRole role) {
    std::vector<simm::InterfaceLayout> kept;
    for (const auto& i : layout.interfaces)
        if (i.role != role)
            kept.push_back(i);
    layout.interfaces = kept;
    return layout;
}

// Selects by number instead of role. Taking out 2 leaves 3 and later as they were; nothing is
// renumbered.
simm::DeviceLayout WithoutInterface(simm::DeviceLayout layout, uint8_t number) {
    std::vector<simm::InterfaceLayout> kept;
    for (const auto& i : layout.interfaces)
        if (i.number != number)
            kept.push_back(i);
    layout.interfaces = kept;
    return layout;
}

// Offset of the first isochronous endpoint descriptor of the configuration.
size_t FirstIsochEndpoint(const std::vector<uint8_t>& c) {
    // Walks the descriptors by their length byte, starting behind the configuration header. The
    // bound on o + 3 keeps the type and attribute bytes inside the buffer, and a zero length ends
    // the walk, which would otherwise stay at one offset for ever. The low two attribute bits are
    // 1 for an isochronous endpoint; its direction is not looked at.
    for (size_t o = sizeof(USB_CONFIGURATION_DESCRIPTOR); o + 3 < c.size() && c[o] != 0; o += c[o])
        if (c[o + 1] == USB_ENDPOINT_DESCRIPTOR_TYPE && (c[o + 3] & 3) == 1)
            return o;
    // Zero cannot be mistaken for a match, since the configuration header lies there.
    return 0;
}

struct RefusedCase {
    const char* name;
    simm::DeviceLayout layout;
    // The damage done to the descriptor bytes once they are built. With AsBuilt there is none, so
    // the layout itself is what gets refused.
    enum { AsBuilt, ZeroLength, PastTotal } malform;
};

class RefusedLayout : public ModelDeviceTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedLayout, FailsTheStartCleanly) {
    const RefusedCase& c = GetParam();
    // The malforming works on this set alone; the virtual device is still given the layout as the
    // case states it.
    simm::UsbDescriptorSet set = simm::BuildDescriptors(c.layout);
    if (c.malform == RefusedCase::ZeroLength)
        simm::MalformZeroLength(set, FirstIsochEndpoint(set.configuration));
    else if (c.malform == RefusedCase::PastTotal)
        simm::MalformPastTotalLength(set);
    // Starts as success, so the last check fails if PlugIn returns null without reporting a
    // status.
    NTSTATUS status = STATUS_SUCCESS;
    EXPECT_EQ(PlugIn(std::make_shared<simm::VirtualAudioDevice>(c.layout, set), &status), nullptr);
    EXPECT_EQ(status, STATUS_INVALID_DEVICE_REQUEST);
}

using simm::DeviceGroup;
using simm::InterfaceRole;
using simm::LayoutForGroup;

// The first six cases take something out of the layout, the last four keep it whole and damage the
// descriptors. The names end up in the test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    Layouts, RefusedLayout,
    ::testing::Values(
        RefusedCase{"A361FourInterfaces", WithoutInterface(LayoutForGroup(DeviceGroup::A361), 2),
                    RefusedCase::AsBuilt},
        RefusedCase{"G964ENoCaptureInterface",
                    Without(LayoutForGroup(DeviceGroup::G964E), InterfaceRole::AudioStreamingIn),
                    RefusedCase::AsBuilt},
        RefusedCase{"G964ENoFeedback", simm::WithoutFeedback(LayoutForGroup(DeviceGroup::G964E)),
                    RefusedCase::AsBuilt},
        RefusedCase{"G9646NoMidi", Without(LayoutForGroup(DeviceGroup::G9646), InterfaceRole::Midi),
                    RefusedCase::AsBuilt},
        RefusedCase{"A368FourInterfaces",
                    Without(LayoutForGroup(DeviceGroup::A368), InterfaceRole::Hid),
                    RefusedCase::AsBuilt},
        RefusedCase{"C581ThreeInterfaces",
                    Without(Without(LayoutForGroup(DeviceGroup::C581), InterfaceRole::Hid),
                            InterfaceRole::AudioStreamingIn),
                    RefusedCase::AsBuilt},
        RefusedCase{"A361ZeroLengthEndpoint", LayoutForGroup(DeviceGroup::A361),
                    RefusedCase::ZeroLength},
        RefusedCase{"G9656ZeroLengthEndpoint", LayoutForGroup(DeviceGroup::G9656),
                    RefusedCase::ZeroLength},
        RefusedCase{"G964EPastTotalLength", LayoutForGroup(DeviceGroup::G964E),
                    RefusedCase::PastTotal},
        RefusedCase{"A368PastTotalLength", LayoutForGroup(DeviceGroup::A368),
                    RefusedCase::PastTotal}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

TEST_F(ModelDeviceTest, A9656WithoutFeedbackEndpointStarts) {
    ModelView model = PlugIn(simm::WithoutFeedback(LayoutForGroup(DeviceGroup::G9656)));
    ASSERT_NE(model, nullptr);
    // The removal that keeps a G964E from starting (G964ENoFeedback above) just leaves this
    // pointer null here.
    EXPECT_EQ(model->FeedbackEndpoint(), nullptr);
    ASSERT_EQ(AttachAsio().Start(), STATUS_SUCCESS);
    EXPECT_EQ(StreamingSettings(), (std::vector<int>{1, 1}));
}

TEST_F(ModelDeviceTest, The964EKeepsItsFeedbackEndpointApartFromTheCaptureEndpoint) {
    ModelView model = PlugIn(LayoutForGroup(DeviceGroup::G964E));
    ASSERT_NE(model, nullptr);
    ASSERT_NE(model->FeedbackEndpoint(), nullptr);
    // Bit 7 of an endpoint address means IN: 0x81 and 0x83 are IN endpoints 1 and 3, 0x02 is OUT
    // endpoint 2. Feedback and capture share a direction, so direction alone cannot tell them
    // apart.
    EXPECT_EQ(model->FeedbackEndpoint()->bEndpointAddress, 0x81);
    ASSERT_NE(model->Endpoints().isochIn, nullptr);
    EXPECT_EQ(model->Endpoints().isochIn->bEndpointAddress, 0x83);
    EXPECT_EQ(model->Endpoints().isochOut->bEndpointAddress, 0x02);
}

// Fewer interfaces than the model's table, but the endpoints are there: the device
// starts, and a stream start is refused instead of selecting interfaces it does not have.
TEST_F(ModelDeviceTest, FewerInterfacesThanTheTableRefuseTheStream) {
    simm::DeviceLayout layout =
        Without(LayoutForGroup(DeviceGroup::G964E), InterfaceRole::AudioControl);
    layout.rateControl = simm::RateControl::None;
    ModelView model = PlugIn(layout);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(AttachAsio().Start(), STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_FALSE(model->Asio()->IsActive());
    // Gives anything the refused start may have left pending a chance to run before the state and
    // the references are checked for zero.
    Run(100);
    EXPECT_EQ(model->StreamState(), 0);
    EXPECT_EQ(model->Stream().references, 0);
}

TEST_F(ModelDeviceTest, InterfacesNumberedFromOneStreamOnFourAndFive) {
    ModelView model = PlugIn(simm::NumberedFromOne(LayoutForGroup(DeviceGroup::A368)));
    ASSERT_NE(model, nullptr);
    // The argument is a table entry, the result the device's own number: entry 0 is interface 1
    // and entry 4 is interface 5. The alternate settings below are looked up by the device's
    // numbers.
    EXPECT_EQ(model->InterfaceNumber(0), 1u);
    EXPECT_EQ(model->InterfaceNumber(4), 5u);
    ASSERT_NE(model->Endpoints().isochIn, nullptr);
    ASSERT_EQ(AttachAsio().Start(), STATUS_SUCCESS);
    EXPECT_EQ(usb->AlternateSetting(4), 1);
    EXPECT_EQ(usb->AlternateSetting(5), 1);
    ASSERT_EQ(asio->Stop(), STATUS_SUCCESS);
    EXPECT_EQ(usb->AlternateSetting(4), 0);
    EXPECT_EQ(usb->AlternateSetting(5), 0);
}

TEST_F(ModelDeviceTest, InterfacesNumberedFromTwoAreRefused) {
    // Each call moves the numbers up by one, so two calls make them start at 2. A single step is
    // accepted, as the A368 shows in the test before.
    simm::DeviceLayout layout =
        simm::NumberedFromOne(simm::NumberedFromOne(LayoutForGroup(DeviceGroup::C581)));
    NTSTATUS status = STATUS_SUCCESS;
    EXPECT_EQ(PlugIn(layout, &status), nullptr);
    EXPECT_EQ(status, STATUS_INVALID_DEVICE_REQUEST);
}

class MidiOnly : public ModelDeviceTest, public ::testing::WithParamInterface<DeviceGroup> {};

TEST_P(MidiOnly, StartsWithAudioBlockedAndRefusesTheAudioStarts) {
    ModelView model = PlugIn(simm::MidiOnly(LayoutForGroup(GetParam())));
    ASSERT_NE(model, nullptr);
    EXPECT_TRUE(model->AudioBlocked());
    EXPECT_FALSE(model->Stream().requestsAllocated);
    EXPECT_EQ(model->Endpoints().isochIn, nullptr);
    // The clients are there to refuse.
    ASSERT_NE(model->Asio(), nullptr);
    ASSERT_NE(model->AvStream(), nullptr);
    EXPECT_EQ(AttachAsio().Start(), STATUS_INVALID_DEVICE_REQUEST);
    simm::AvStreamPeer& pins = AttachAvStream();
    pins.Acquire(kAvStreamCapturePin, 48000, 16, 2);
    EXPECT_EQ(pins.Run(kAvStreamCapturePin), STATUS_INVALID_DEVICE_REQUEST);
    // Goes past both clients, so the refusal must also hold for a start asked of the device
    // directly.
    EXPECT_EQ(model->StartStream(), STATUS_INVALID_DEVICE_REQUEST);
    Run(100);
    EXPECT_EQ(model->StreamState(), 0);
    // Its two interfaces are configured.
    EXPECT_EQ(usb->AlternateSetting(0), 0);
    EXPECT_EQ(usb->AlternateSetting(1), 0);
}

INSTANTIATE_TEST_SUITE_P(Groups, MidiOnly, ::testing::Values(DeviceGroup::A368, DeviceGroup::C581));

struct RangeCase {
    const char* name;
    size_t subranges;
    size_t rangeRequests; // at bring-up
};

class ClockRange : public ModelDeviceTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(ClockRange, ReadsWhatFitsOneRequest) {
    simm::DeviceLayout layout = LayoutForGroup(DeviceGroup::G964E);
    // Equal rates are enough, since the cases differ in the number of subranges and not in their
    // values.
    layout.clockRates.assign(GetParam().subranges, 48000);
    ASSERT_NE(PlugIn(layout), nullptr);
    size_t ranges = 0;
    // 0xA1 is a class request to an interface that returns data, and request 2 is RANGE in USB
    // Audio 2.0. Other class requests in the log are not counted.
    for (const auto& s : ClassRequests())
        if (s.Packet.bm == 0xA1 && s.Packet.bRequest == 2)
            ++ranges;
    EXPECT_EQ(ranges, GetParam().rangeRequests);
}

// A RANGE answer for the clock rate has a 2-byte count and 12 bytes for each subrange, and the
// length field of a control request has 16 bits. 5461 subranges take 2 + 5461 x 12 = 65534 bytes
// and fit; 5462 take 65546 and do not, so one request is expected in place of two. The device must
// start in either case.
INSTANTIATE_TEST_SUITE_P(Ranges, ClockRange,
                         ::testing::Values(RangeCase{"None", 0, 1}, RangeCase{"One", 1, 2},
                                           RangeCase{"Largest", 5461, 2},
                                           RangeCase{"PastTheLength", 5462, 1}),
                         [](const ::testing::TestParamInfo<RangeCase>& info) {
                             return info.param.name;
                         });

TEST_F(ModelDeviceTest, TheEndpointRateFailsWithoutItsBuffer) {
    ModelView model = PlugIn(LayoutForGroup(DeviceGroup::A368));
    ASSERT_NE(model, nullptr);
    const size_t logged = usb->ControlLog().size();
    // The fault stays on until Reset, so only the 48000 call runs under it.
    ksim::SimFaults::FailMatching("ExAllocatePool2");
    EXPECT_EQ(model->SetEndpointSampleRate(48000), STATUS_INSUFFICIENT_RESOURCES);
    ksim::SimFaults::Reset();
    // An unchanged log shows that the call failed before any control request went out.
    EXPECT_EQ(usb->ControlLog().size(), logged);
    // A rate other than the failed one, so that 44100 at the device can only come from this call.
    EXPECT_EQ(model->SetEndpointSampleRate(44100), STATUS_SUCCESS);
    EXPECT_EQ(usb->ClockRate(), 44100u);
}

} // namespace

namespace {

TEST_F(ModelDeviceTest, InternalRequestsReachTheAudioOperationsOnly) {
    ModelView model = PlugIn(LayoutForGroup(DeviceGroup::G964E));
    ASSERT_NE(model, nullptr);
    // By the Windows convention a negative timeout is relative and counts 100 ns units: 5 seconds.
    constexpr int64_t kTimeout = -50000000;
    ChannelParameters set{};
    set.channel = 1;
    set.valid = kChannelLevelValid;
    set.level = -65536;
    std::vector<uint8_t> payload(sizeof set);
    std::memcpy(payload.data(), &set, sizeof set);
    EXPECT_EQ(
        device
            ->InternalDeviceControl(KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_SET_CHANNEL_PARAMETERS,
                                    payload, 0, kTimeout)
            .status,
        STATUS_SUCCESS);
    EXPECT_EQ(model->Levels().renderLevel[1], -65536);
    // The SET payload serves again as input and still names channel 1. The output length leaves
    // room for the whole structure.
    simm::IoResult got = device->InternalDeviceControl(
        KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_GET_CHANNEL_PARAMETERS, payload, sizeof set,
        kTimeout);
    EXPECT_EQ(got.status, STATUS_SUCCESS);
    // The MIDI codes belong to the MIDI models.
    EXPECT_EQ(
        device->InternalDeviceControl(KX_INTERNAL_IOCTL_MIDI_ACTIVATE, {0, 0, 0, 0}, 0, kTimeout)
            .status,
        STATUS_INVALID_DEVICE_REQUEST);
    // Starts at 1, so the zero below proves that the call wrote it.
    ULONG_PTR bytes = 1;
    EXPECT_EQ(model->OnModelRequest(KX_IOCTL_MESSAGE, nullptr, 0, 0, &bytes), STATUS_SUCCESS);
    EXPECT_EQ(bytes, 0u);
}

} // namespace
