// Power-managed queues across D0 exits: EvtIoStop, acknowledgement, sleep and resume, and
// the order of a removal.
#include "MachineFixture.h"
#include "kx/KxIoctl.h"
#include "ksim/Threads.h"
#include "ksim/Verifier.h"

namespace {

using ksim::SimCheck;
using testdriver::Events;

bool Contains(const std::vector<std::string>& events, const std::string& event) {
    return std::find(events.begin(), events.end(), event) != events.end();
}

// A missing event gives events.size(), which is larger than any real position.
size_t IndexOf(const std::vector<std::string>& events, const std::string& event) {
    return static_cast<size_t>(std::find(events.begin(), events.end(), event) - events.begin());
}

class PowerManagedQueue : public MachineTest {
protected:
    // A request the driver keeps from the default queue, neither cancelable nor completed.
    std::shared_ptr<ksim::PendingIo> Hold(simm::Handle& handle) {
        // Other codes return false and go to the test driver's own handling, so a test can send
        // further requests beside the held one.
        testdriver::TestOptions().onDeviceControl = [this](WDFQUEUE, WDFREQUEST r, ULONG code) {
            if (code != testdriver::kIoctlHold)
                return false;
            // Counts deliveries, not requests: one that is requeued and presented again counts
            // twice, and held is set afresh each time.
            ++presentations;
            held = r;
            return true;
        };
        return handle.DeviceIoControlAsync(testdriver::kIoctlHold, {}, 0);
    }
    // A stop hook may refer to local variables of the test body, which are gone by now, and the
    // removal in the base could still call it.
    void TearDown() override {
        testdriver::TestOptions().onIoStop = nullptr;
        MachineTest::TearDown();
    }

    WDFREQUEST held = nullptr;
    int presentations = 0;
};

TEST_F(PowerManagedQueue, SleepAsksTheDriverToStopWhatItHoldsBeforeD0Exit) {
    auto handle = Open(host);
    auto pending = Hold(*handle);
    ULONG flags = 0;
    testdriver::TestOptions().onIoStop = [&](WDFQUEUE, WDFREQUEST r, ULONG f) {
        flags = f;
        // FALSE leaves the request with the driver instead of requeuing it. The acknowledgement
        // alone is enough for the sleep to go on.
        WdfRequestStopAcknowledge(r, FALSE);
    };
    testdriver::ClearEvents();
    ASSERT_EQ(device->Sleep(), STATUS_SUCCESS);
    EXPECT_EQ(Events(), (std::vector<std::string>{"stop for suspend", "d0exit"}));
    EXPECT_EQ(flags, static_cast<ULONG>(WdfRequestStopActionSuspend));
    EXPECT_FALSE(pending->Done()) << "an acknowledged request stays with the driver";
    ASSERT_EQ(device->Resume(), STATUS_SUCCESS);
    // The log was not cleared in between, so it shows both halves: the driver enters D0 first and
    // is then told to resume the request it kept.
    EXPECT_EQ(Events(), (std::vector<std::string>{"stop for suspend", "d0exit", "d0entry",
                                                  "resume"}));
    WdfRequestComplete(held, STATUS_SUCCESS);
    EXPECT_EQ(pending->Result().status, STATUS_SUCCESS);
}

TEST_F(PowerManagedQueue, TheSleepWaitsUntilTheRequestIsCompleted) {
    auto handle = Open(host);
    auto pending = Hold(*handle);
    // No stop hook is set, so nothing acknowledges the request and the sleep blocks. It runs on a
    // worker so that this thread can complete the request.
    ksim::SimWorker sleeper([&] { device->Sleep(); });
    // Two simulated seconds show that the sleep is waiting and has not reached D0 exit.
    ksim::SimClock::AdvanceMs(2000);
    EXPECT_FALSE(sleeper.Finished());
    EXPECT_FALSE(Contains(Events(), "d0exit"));
    WdfRequestComplete(held, STATUS_SUCCESS);
    sleeper.Join();
    EXPECT_TRUE(Contains(Events(), "d0exit"));
    device->Resume();
}

TEST_F(PowerManagedQueue, ARequestNeitherCompletedNorAcknowledgedStallsTheSleepAndIsReported) {
    auto handle = Open(host);
    auto pending = Hold(*handle);
    {
        ksim::SimVerifierCapture capture;
        // The sleep runs on this thread and returns although the request is completed only further
        // down, so the wait must be limited and end with the report.
        device->Sleep();
        EXPECT_TRUE(capture.Fired(SimCheck::PowerDownStalled));
    }
    WdfRequestComplete(held, STATUS_SUCCESS);
    device->Resume();
}

TEST_F(PowerManagedQueue, ARequestRequeuedAtTheStopIsPresentedAgainAfterResume) {
    auto handle = Open(host);
    auto pending = Hold(*handle);
    testdriver::TestOptions().onIoStop = [](WDFQUEUE, WDFREQUEST r, ULONG) {
        // TRUE puts the request back in its queue. It is presented once before the sleep and again
        // after the resume, so presentations goes from 1 to 2.
        WdfRequestStopAcknowledge(r, TRUE);
    };
    ASSERT_EQ(device->Sleep(), STATUS_SUCCESS);
    EXPECT_EQ(presentations, 1);
    ASSERT_EQ(device->Resume(), STATUS_SUCCESS);
    EXPECT_EQ(presentations, 2);
    WdfRequestComplete(held, STATUS_SUCCESS);
    EXPECT_TRUE(pending->Done());
}

TEST_F(PowerManagedQueue, RequestsSentWhileAsleepWaitForD0) {
    auto handle = Open(host);
    ASSERT_EQ(device->Sleep(), STATUS_SUCCESS);
    auto caps = handle->DeviceIoControlAsync(KX_IOCTL_DEV_CAPS, {}, 156);
    // Time alone must not deliver the request; the resume does, and the request is done by the
    // time Resume returns.
    ksim::SimClock::AdvanceMs(1000);
    EXPECT_FALSE(caps->Done());
    ASSERT_EQ(device->Resume(), STATUS_SUCCESS);
    ASSERT_TRUE(caps->Done());
    EXPECT_EQ(caps->Result().status, STATUS_SUCCESS);
}

TEST_F(PowerManagedQueue, RemovalStopsWhatTheDriverHoldsBeforeD0Exit) {
    auto handle = Open(host);
    auto pending = Hold(*handle);
    auto cancelable = handle->DeviceIoControlAsync(testdriver::kIoctlParkCancelable, {}, 0);
    testdriver::TestOptions().onIoStop = [](WDFQUEUE, WDFREQUEST r, ULONG flags) {
        // Tests a bit instead of comparing, since the flags can carry more than the action.
        // Completing the request here takes the place of an acknowledgement, and its status
        // reaches the caller.
        if (flags & WdfRequestStopActionPurge)
            WdfRequestComplete(r, STATUS_DELETE_PENDING);
    };
    testdriver::ClearEvents();
    device->Remove();
    device.reset();
    auto events = Events();
    ASSERT_TRUE(Contains(events, "stop for purge"));
    ASSERT_TRUE(Contains(events, "cancel"));
    // Both kinds of request must be settled while the device still has power: the held one through
    // the stop callback, the cancelable one through its cancel routine.
    EXPECT_LT(IndexOf(events, "stop for purge"), IndexOf(events, "d0exit"));
    EXPECT_LT(IndexOf(events, "cancel"), IndexOf(events, "d0exit"));
    EXPECT_EQ(pending->Result().status, STATUS_DELETE_PENDING);
    EXPECT_EQ(cancelable->Result().status, STATUS_CANCELLED);
}

TEST_F(PowerManagedQueue, RemovalCancelsRequestsTheQueueStillHolds) {
    auto handle = Open(host);
    ASSERT_EQ(device->Sleep(), STATUS_SUCCESS);
    // Sent while the device sleeps, the request stays in the queue and the driver never sees it,
    // so the removal itself has to cancel it.
    auto waiting = handle->DeviceIoControlAsync(KX_IOCTL_DEV_CAPS, {}, 156);
    device->Remove();
    device.reset();
    ASSERT_TRUE(waiting->Done());
    EXPECT_EQ(waiting->Result().status, STATUS_CANCELLED);
}

// One place for the surprise callback relative to the power-down, with the first two events it
// must give.
struct SurpriseCase {
    const char* name;
    ksim::SurpriseRemovalOrder order;
    std::vector<std::string> events;
};

class SurpriseOrder : public MachineTest, public testing::WithParamInterface<SurpriseCase> {};

TEST_P(SurpriseOrder, TheSurpriseCallbackMayComeOnEitherSideOfD0Exit) {
    testdriver::ClearEvents();
    device->SurpriseRemove(GetParam().order);
    device.reset();
    auto events = Events();
    // Only the first two events matter here; the rest of the removal is cut off. If fewer had been
    // logged, resize would add empty strings and the comparison would fail.
    events.resize(2);
    EXPECT_EQ(events, GetParam().events);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, SurpriseOrder,
    testing::Values(SurpriseCase{"Before", ksim::SurpriseRemovalOrder::BeforePowerDown,
                                 {"surprise", "d0exit"}},
                    SurpriseCase{"After", ksim::SurpriseRemovalOrder::AfterD0Exit,
                                 {"d0exit", "surprise"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MachineTest, FileCloseRunsOutsideTheOpenersProcess) {
    auto handle = Open(host);
    handle->Close();
    // The last close is not tied to the caller's process, so a driver must not count on being in
    // the opener's context there.
    EXPECT_NE(testdriver::LastCloseProcessId(), host.Id());
}

} // namespace

namespace {

TEST_F(MachineTest, APowerManagedManualQueueHandsOutNothingOutOfD0) {
    WDF_IO_QUEUE_CONFIG config;
    // The initialiser leaves power management at its default, which makes the queue of this device
    // power-managed.
    WDF_IO_QUEUE_CONFIG_INIT(&config, WdfIoQueueDispatchManual);
    WDFQUEUE manual = nullptr;
    ASSERT_EQ(WdfIoQueueCreate(device->Node().Handle(), &config, WDF_NO_OBJECT_ATTRIBUTES, &manual),
              STATUS_SUCCESS);
    WDFREQUEST request = nullptr;
    EXPECT_EQ(WdfIoQueueRetrieveNextRequest(manual, &request), STATUS_NO_MORE_ENTRIES);
    ASSERT_EQ(device->Sleep(), STATUS_SUCCESS);
    // The queue is empty throughout, so the different status comes from the power state alone:
    // paused while asleep, no more entries in D0 before and after.
    EXPECT_EQ(WdfIoQueueRetrieveNextRequest(manual, &request), STATUS_WDF_PAUSED);
    ASSERT_EQ(device->Resume(), STATUS_SUCCESS);
    EXPECT_EQ(WdfIoQueueRetrieveNextRequest(manual, &request), STATUS_NO_MORE_ENTRIES);
}

} // namespace
