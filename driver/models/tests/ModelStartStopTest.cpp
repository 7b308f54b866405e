// Stream start and stop on the virtual device of every group: the worker switches the
// streaming interfaces to setting 1 and back to 0, sends the rate requests its group
// answers, and the references of two clients keep the stream while either runs.
#include "ksim/Threads.h"

#include "ModelDeviceFixture.h"

namespace {

struct Request {
    UCHAR bm;
    UCHAR bRequest;
    USHORT wIndex;
    USHORT wLength;
};

struct GroupCase {
    const char* name;
    simm::DeviceGroup group;
    std::vector<Request> atBringUp; // class requests of the start, in order
    std::vector<Request> atStreamStart;
};

bool operator==(const Request& r, const WDF_USB_CONTROL_SETUP_PACKET& s) {
    return r.bm == s.Packet.bm && r.bRequest == s.Packet.bRequest && r.wIndex == s.Packet.wIndex &&
           r.wLength == s.Packet.wLength && s.Packet.wValue == 0x0100;
}

void ExpectRequests(const std::vector<Request>& expected,
                    const std::vector<WDF_USB_CONTROL_SETUP_PACKET>& seen) {
    ASSERT_EQ(seen.size(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k)
        EXPECT_TRUE(expected[k] == seen[k])
            << k << ": bm 0x" << std::hex << int(seen[k].Packet.bm) << " request "
            << int(seen[k].Packet.bRequest) << " index 0x" << seen[k].Packet.wIndex << " length "
            << std::dec << seen[k].Packet.wLength;
}

// Clock CUR, RANGE count, RANGE of four subranges (964E and 9656 layouts) or of one.
const Request kCur0{0xA1, 1, 0x1000, 4};
const Request kRangeCount0{0xA1, 2, 0x1000, 2};
const Request kRangeFour0{0xA1, 2, 0x1000, 50};
const Request kRangeOne0{0xA1, 2, 0x1000, 14};
const Request kSet0{0x21, 1, 0x1000, 4};
const Request kCur1{0xA1, 1, 0x1001, 4};
const Request kRange1{0xA1, 2, 0x1001, 14};
const Request kEndpointOut{0x22, 1, 0x0001, 2};
const Request kEndpointIn{0x22, 1, 0x0082, 2};

class EveryGroup : public ModelDeviceTest, public ::testing::WithParamInterface<GroupCase> {};

TEST_P(EveryGroup, StreamsOnSettingOneAndStopsOnSettingZero) {
    const GroupCase& c = GetParam();
    simm::DeviceLayout layout = simm::LayoutForGroup(c.group);
    if (c.group == simm::DeviceGroup::G9656)
        layout.clockRates = {48000};
    ModelView model = PlugIn(layout);
    ASSERT_NE(model, nullptr);
    Run(1);
    EXPECT_EQ(model->WorkerState(), kWorkerRunning);
    ExpectRequests(c.atBringUp, ClassRequests());
    EXPECT_EQ(StreamingSettings(), (std::vector<int>{0, 0}));

    simm::AsioHostPeer& host = AttachAsio();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const size_t logged = usb->ControlLog().size();
        ASSERT_EQ(host.Start(), STATUS_SUCCESS);
        EXPECT_GT(model->StreamState(), 0);
        EXPECT_EQ(model->Stream().references, 1);
        EXPECT_EQ(StreamingSettings(), (std::vector<int>{1, 1}));
        EXPECT_NE(model->Pipe(kPipeIsochIn), nullptr);
        EXPECT_NE(model->Pipe(kPipeIsochOut), nullptr);
        ExpectRequests(c.atStreamStart, ClassRequests(logged));
        if (c.group == simm::DeviceGroup::A368 || c.group == simm::DeviceGroup::C581 ||
            c.group == simm::DeviceGroup::G964E) {
            EXPECT_EQ(usb->ClockRate(), 48000u);
        }
        Run(50);
        ASSERT_EQ(host.Stop(), STATUS_SUCCESS);
        EXPECT_EQ(model->StreamState(), 0);
        EXPECT_EQ(model->Stream().references, 0);
        EXPECT_EQ(model->TransfersInFlight(), 0);
        EXPECT_EQ(StreamingSettings(), (std::vector<int>{0, 0}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Groups, EveryGroup,
    ::testing::Values(GroupCase{"A361", simm::DeviceGroup::A361, {}, {}},
                      GroupCase{"G964E",
                                simm::DeviceGroup::G964E,
                                {kCur0, kRangeCount0, kRangeFour0, kSet0, kCur0},
                                {kSet0, kSet0}},
                      GroupCase{
                          "G9656", simm::DeviceGroup::G9656, {kCur0, kRangeCount0, kRangeOne0}, {}},
                      GroupCase{"G9646", simm::DeviceGroup::G9646, {kCur1, kRange1}, {}},
                      GroupCase{"G9647", simm::DeviceGroup::G9647, {kCur1, kRange1}, {}},
                      GroupCase{"A368", simm::DeviceGroup::A368, {}, {kEndpointOut, kEndpointIn}},
                      GroupCase{"C581", simm::DeviceGroup::C581, {}, {kEndpointOut, kEndpointIn}}),
    [](const ::testing::TestParamInfo<GroupCase>& info) { return info.param.name; });

TEST_F(ModelDeviceTest, ASecondClientAddsAReferenceAndEitherKeepsTheStream) {
    ModelView model = PlugIn(simm::LayoutForGroup(simm::DeviceGroup::G9646));
    ASSERT_NE(model, nullptr);
    simm::AsioHostPeer& host = AttachAsio();
    simm::AvStreamPeer& pins = AttachAvStream();
    ASSERT_EQ(pins.Acquire(kAvStreamCapturePin, 48000, 24, 2), STATUS_SUCCESS);
    ASSERT_EQ(host.Start(), STATUS_SUCCESS);
    ASSERT_EQ(pins.Run(kAvStreamCapturePin), STATUS_SUCCESS);
    EXPECT_EQ(model->Stream().references, 2);
    ASSERT_EQ(host.Stop(), STATUS_SUCCESS);
    EXPECT_GT(model->StreamState(), 0);
    EXPECT_EQ(StreamingSettings(), (std::vector<int>{1, 1}));
    ASSERT_EQ(pins.Stop(kAvStreamCapturePin), STATUS_SUCCESS);
    EXPECT_EQ(model->StreamState(), 0);
    EXPECT_EQ(StreamingSettings(), (std::vector<int>{0, 0}));
}

TEST_F(ModelDeviceTest, TwoClientsStartingAtOnceBothHoldAReference) {
    ModelView model = PlugIn(simm::LayoutForGroup(simm::DeviceGroup::G964E));
    ASSERT_NE(model, nullptr);
    simm::AsioHostPeer& host = AttachAsio();
    simm::AvStreamPeer& pins = AttachAvStream();
    ASSERT_EQ(pins.Acquire(kAvStreamRenderPin, 48000, 24, 2), STATUS_SUCCESS);
    NTSTATUS asioStarted = STATUS_UNSUCCESSFUL;
    ksim::SimWorker other([&] { asioStarted = host.Start(); });
    const NTSTATUS pinStarted = pins.Run(kAvStreamRenderPin);
    other.Join();
    EXPECT_EQ(asioStarted, STATUS_SUCCESS);
    EXPECT_EQ(pinStarted, STATUS_SUCCESS);
    EXPECT_EQ(model->Stream().references, 2);
    ASSERT_EQ(pins.Stop(kAvStreamRenderPin), STATUS_SUCCESS);
    EXPECT_GT(model->StreamState(), 0);
    ASSERT_EQ(host.Stop(), STATUS_SUCCESS);
    EXPECT_EQ(model->StreamState(), 0);
    EXPECT_EQ(model->Stream().references, 0);
    EXPECT_EQ(StreamingSettings(), (std::vector<int>{0, 0}));
}

struct SaveCase {
    const char* name;
    simm::DeviceGroup group;
    bool saves;
};

class SaveAfterStop : public ModelDeviceTest, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(SaveAfterStop, WritesTheSettingsBackWhenItsGroupDoes) {
    const std::u16string key = ksim::SimRegistry::ParametersKey(u"Kelmor2_5");
    ModelView model = PlugIn(simm::LayoutForGroup(GetParam().group));
    ASSERT_NE(model, nullptr);
    simm::AsioHostPeer& host = AttachAsio();
    ASSERT_EQ(host.Start(), STATUS_SUCCESS);
    machine->Registry().SetDword(key, u"PacketsPerQuantum", 5);
    ASSERT_EQ(host.Stop(), STATUS_SUCCESS);
    Run(100);
    const uint32_t configured = static_cast<uint32_t>(model->GetPacketsPerQuantum());
    EXPECT_EQ(machine->Registry().GetDword(key, u"PacketsPerQuantum"),
              GetParam().saves ? configured : 5u);
}

INSTANTIATE_TEST_SUITE_P(Groups, SaveAfterStop,
                         ::testing::Values(SaveCase{"A361", simm::DeviceGroup::A361, false},
                                           SaveCase{"G964E", simm::DeviceGroup::G964E, true},
                                           SaveCase{"A368", simm::DeviceGroup::A368, true}),
                         [](const ::testing::TestParamInfo<SaveCase>& info) {
                             return info.param.name;
                         });

// Two clients starting and stopping over each other: every start that answered success
// holds exactly one reference, and the last stop leaves the idle settings.
TEST_F(ModelDeviceTest, ClientsStartingAndStoppingOverEachOtherKeepTheCount) {
    ModelView model = PlugIn(simm::LayoutForGroup(simm::DeviceGroup::C581));
    ASSERT_NE(model, nullptr);
    simm::AsioHostPeer& host = AttachAsio();
    simm::AvStreamPeer& pins = AttachAvStream();
    ASSERT_EQ(pins.Acquire(kAvStreamCapturePin, 48000, 16, 2), STATUS_SUCCESS);
    constexpr int kRounds = 12;
    int asioFailures = 0;
    // Joined by a simulated wait, so time still passes for its stops.
    ksim::SimWorker other([&] {
        for (int k = 0; k < kRounds; ++k) {
            asioFailures += host.Start() != STATUS_SUCCESS;
            asioFailures += host.Stop() != STATUS_SUCCESS;
        }
    });
    int pinFailures = 0;
    for (int k = 0; k < kRounds; ++k) {
        pinFailures += pins.Run(kAvStreamCapturePin) != STATUS_SUCCESS;
        Run(3);
        pinFailures += pins.Stop(kAvStreamCapturePin) != STATUS_SUCCESS;
    }
    other.Join();
    Run(100);
    EXPECT_EQ(asioFailures, 0);
    EXPECT_EQ(pinFailures, 0);
    EXPECT_EQ(model->StreamState(), 0);
    EXPECT_EQ(model->Stream().references, 0);
    EXPECT_EQ(model->TransfersInFlight(), 0);
    EXPECT_EQ(StreamingSettings(), (std::vector<int>{0, 0}));
}

// Starts that find the stream idle before the worker ran are served by one worker round,
// which takes a reference for each.
TEST_F(ModelDeviceTest, StartsQueuedBeforeTheWorkerRanEachGetAReference) {
    ModelView model = PlugIn(simm::LayoutForGroup(simm::DeviceGroup::A361));
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->StartStream(), STATUS_PENDING);
    EXPECT_EQ(model->StartStream(), STATUS_PENDING);
    Run(100);
    EXPECT_GT(model->StreamState(), 0);
    EXPECT_EQ(model->Stream().references, 2);
    EXPECT_EQ(model->StopStream(false), STATUS_SUCCESS);
    Run(100);
    EXPECT_EQ(StreamingSettings(), (std::vector<int>{1, 1}));
    EXPECT_EQ(model->StopStream(false), STATUS_PENDING);
    Run(100);
    EXPECT_EQ(model->StreamState(), 0);
    EXPECT_EQ(StreamingSettings(), (std::vector<int>{0, 0}));
}

TEST_F(ModelDeviceTest, StoppingAnIdleStreamSelectsTheIdleSettingsAgain) {
    ModelView model = PlugIn(simm::LayoutForGroup(simm::DeviceGroup::G9647));
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->StopStream(false), STATUS_PENDING);
    Run(100);
    EXPECT_EQ(model->StreamState(), 0);
    EXPECT_EQ(StreamingSettings(), (std::vector<int>{0, 0}));
    EXPECT_EQ(model->WorkerState(), kWorkerRunning);
}

} // namespace

namespace {

// A sleep stops the clients; the worker takes the interfaces back to setting 0, and after
// the wake a start streams again.
TEST_F(ModelDeviceTest, SleepStopsTheStreamAndAWakeLetsItStartAgain) {
    ModelView model = PlugIn(simm::LayoutForGroup(simm::DeviceGroup::G9656));
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(AttachAsio().Start(), STATUS_SUCCESS);
    Run(20);
    ASSERT_EQ(device->Sleep(), STATUS_SUCCESS);
    Run(100);
    EXPECT_EQ(model->StreamState(), 0);
    EXPECT_EQ(model->Stream().references, 0);
    EXPECT_EQ(StreamingSettings(), (std::vector<int>{0, 0}));
    ASSERT_EQ(device->Resume(), STATUS_SUCCESS);
    asio.reset();
    ASSERT_EQ(AttachAsio().Start(), STATUS_SUCCESS);
    EXPECT_EQ(StreamingSettings(), (std::vector<int>{1, 1}));
    ASSERT_EQ(asio->Stop(), STATUS_SUCCESS);
    EXPECT_EQ(StreamingSettings(), (std::vector<int>{0, 0}));
}

} // namespace
