// Stream starts that fail or time out: the client gets the failure and is no longer active,
// the references it held go back, and the stream never runs on the idle settings. The
// worker's own resources live in the device object.
#include "ModelDeviceFixture.h"

namespace {

enum class Client { Asio, AvStream };

struct FailedStartCase {
    const char* name;
    simm::DeviceGroup group;
    Client client;
    int stalls;      // control requests the device stalls once the start begins
    int timeouts;    // control requests it does not answer
    NTSTATUS status; // of the start message; 0: any failure
};

class FailedStart : public ModelDeviceTest, public ::testing::WithParamInterface<FailedStartCase> {
  protected:
    NTSTATUS Start(Client client) {
        return client == Client::Asio ? asio->Start() : avStream->Run(kAvStreamCapturePin);
    }
    NTSTATUS Stop(Client client) {
        return client == Client::Asio ? asio->Stop() : avStream->Stop(kAvStreamCapturePin);
    }
    bool Active(ModelView model, Client client) {
        return client == Client::Asio ? model->Asio()->IsActive() : model->AvStream()->IsActive();
    }
};

TEST_P(FailedStart, IsReportedAndUndone) {
    const FailedStartCase& c = GetParam();
    ModelView model = PlugIn(simm::LayoutForGroup(c.group));
    ASSERT_NE(model, nullptr);
    AttachAsio();
    ASSERT_EQ(AttachAvStream().Acquire(kAvStreamCapturePin, 48000, 24, 2), STATUS_SUCCESS);

    usb->StallNextControls(c.stalls);
    usb->TimeOutNextControls(c.timeouts);
    const NTSTATUS started = Start(c.client);
    if (c.status != 0) {
        EXPECT_EQ(started, c.status);
    }
    EXPECT_FALSE(NT_SUCCESS(started));
    EXPECT_FALSE(Active(model, c.client));
    // Whatever the worker still does for the start that gave up, the stream ends idle.
    Run(10000);
    EXPECT_EQ(model->StreamState(), 0);
    EXPECT_EQ(model->Stream().references, 0);
    EXPECT_EQ(model->TransfersInFlight(), 0);
    EXPECT_EQ(StreamingSettings(), (std::vector<int>{0, 0}));

    // The next start works and its stop leaves nothing behind.
    ASSERT_EQ(Start(c.client), STATUS_SUCCESS);
    EXPECT_EQ(model->Stream().references, 1);
    EXPECT_EQ(StreamingSettings(), (std::vector<int>{1, 1}));
    ASSERT_EQ(Stop(c.client), STATUS_SUCCESS);
    EXPECT_EQ(model->StreamState(), 0);
    EXPECT_EQ(model->Stream().references, 0);
    EXPECT_EQ(StreamingSettings(), (std::vector<int>{0, 0}));
}

INSTANTIATE_TEST_SUITE_P(
    Starts, FailedStart,
    ::testing::Values(
        // The rate request is refused: the worker's failure is the start's answer.
        FailedStartCase{"RateRefusedAsio", simm::DeviceGroup::A368, Client::Asio, 1, 0, 0},
        FailedStartCase{"RateRefusedAvStream", simm::DeviceGroup::C581, Client::AvStream, 1, 0, 0},
        // The rate request keeps timing out past the wait: the worker's start fails later.
        FailedStartCase{"RateTimesOut", simm::DeviceGroup::A368, Client::Asio, 0, 10,
                        STATUS_IO_TIMEOUT},
        // The clock request before the switch times out (its result is not used), so the
        // stream starts after the starter gave up: it must stop again.
        FailedStartCase{"LateStartAsio", simm::DeviceGroup::G964E, Client::Asio, 0, 10,
                        STATUS_IO_TIMEOUT},
        FailedStartCase{"LateStartAvStream", simm::DeviceGroup::G964E, Client::AvStream, 0, 10,
                        STATUS_IO_TIMEOUT}),
    [](const ::testing::TestParamInfo<FailedStartCase>& info) { return info.param.name; });

// A client that starts while a given-up start is still with the worker gets its own
// reference; the late start does not leave one behind.
TEST_F(ModelDeviceTest, AStartAfterAGivenUpStartHoldsExactlyItsReference) {
    ModelView model = PlugIn(simm::LayoutForGroup(simm::DeviceGroup::G964E));
    ASSERT_NE(model, nullptr);
    simm::AsioHostPeer& host = AttachAsio();
    simm::AvStreamPeer& pins = AttachAvStream();
    ASSERT_EQ(pins.Acquire(kAvStreamCapturePin, 48000, 24, 2), STATUS_SUCCESS);
    usb->TimeOutNextControls(10);
    ASSERT_EQ(host.Start(), STATUS_IO_TIMEOUT);
    ASSERT_EQ(pins.Run(kAvStreamCapturePin), STATUS_SUCCESS);
    Run(3000);
    EXPECT_GT(model->StreamState(), 0);
    EXPECT_EQ(model->Stream().references, 1);
    EXPECT_EQ(StreamingSettings(), (std::vector<int>{1, 1}));
    ASSERT_EQ(pins.Stop(kAvStreamCapturePin), STATUS_SUCCESS);
    EXPECT_EQ(model->StreamState(), 0);
    EXPECT_EQ(model->Stream().references, 0);
    EXPECT_EQ(StreamingSettings(), (std::vector<int>{0, 0}));
}

// The worker allocates nothing: with the pool exhausted it still waits, times out and
// serves a start that switches interfaces.
TEST_F(ModelDeviceTest, TheWorkerNeedsNoPool) {
    ModelView model = PlugIn(simm::LayoutForGroup(simm::DeviceGroup::G9656));
    ASSERT_NE(model, nullptr);
    ksim::SimFaults::FailMatching("ExAllocatePool2");
    Run(12000); // two of its 5-s time-outs
    EXPECT_EQ(model->WorkerState(), kWorkerRunning);
    EXPECT_EQ(model->StartStream(), STATUS_PENDING);
    Run(100);
    EXPECT_GT(model->StreamState(), 0);
    EXPECT_EQ(StreamingSettings(), (std::vector<int>{1, 1}));
    EXPECT_EQ(model->StopStream(false), STATUS_PENDING);
    Run(100);
    ksim::SimFaults::Reset();
    EXPECT_EQ(model->StreamState(), 0);
    EXPECT_EQ(StreamingSettings(), (std::vector<int>{0, 0}));
}

TEST_F(ModelDeviceTest, AWorkerThatCannotBeCreatedFailsTheStart) {
    ksim::SimFaults::FailMatching("PsCreateSystemThread");
    NTSTATUS status = STATUS_SUCCESS;
    EXPECT_EQ(PlugIn(simm::LayoutForGroup(simm::DeviceGroup::G9656), &status), nullptr);
    EXPECT_FALSE(NT_SUCCESS(status));
}

TEST_F(ModelDeviceTest, AWorkerWithoutAThreadReferenceStillEndsBeforeTheDevice) {
    ksim::SimFaults::FailMatching("ObReferenceObjectByHandle");
    ModelView model = PlugIn(simm::LayoutForGroup(simm::DeviceGroup::G9646));
    ASSERT_NE(model, nullptr);
    ksim::SimFaults::Reset();
    Run(1);
    EXPECT_EQ(model->WorkerState(), kWorkerRunning);
    device->Remove();
    device.reset();
}

} // namespace

namespace {

// Removal while both clients stream: the worker ends with the device, nothing stays in
// flight, and the driver unloads without leaks (checked at unload).
TEST_F(ModelDeviceTest, SurpriseRemovalMidStreamEndsTheWorker) {
    constexpr int kRounds = 20;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        ModelView model = PlugIn(simm::LayoutForGroup(
            round % 2 == 0 ? simm::DeviceGroup::G964E : simm::DeviceGroup::C581));
        ASSERT_NE(model, nullptr);
        simm::AsioHostPeer& host = AttachAsio();
        simm::AvStreamPeer& pins = AttachAvStream();
        ASSERT_EQ(pins.Acquire(kAvStreamRenderPin, 48000, 16, 2), STATUS_SUCCESS);
        ASSERT_EQ(host.Start(), STATUS_SUCCESS);
        ASSERT_EQ(pins.Run(kAvStreamRenderPin), STATUS_SUCCESS);
        Run(5 + round);
        device->SurpriseRemove(round % 4 < 2 ? ksim::SurpriseRemovalOrder::BeforePowerDown
                                             : ksim::SurpriseRemovalOrder::AfterD0Exit);
        asio.reset();
        avStream.reset();
        device.reset();
    }
}

} // namespace
