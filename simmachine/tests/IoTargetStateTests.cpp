// The states of an I/O target: what a stop, start, purge and close do with the requests a
// driver sends.
#include <mutex>

#include "MachineFixture.h"
#include "ksim/Threads.h"
#include "ksim/Verifier.h"

namespace {

using ksim::SimCheck;

constexpr ULONG kCode = 0x80002000;

// Puts the test in the place of the lower driver. Send passes a request to the target; if it gets
// through, it lands in below_ and stays pending until the test calls Complete on it. The
// completion routine then records the status in completed_, where Outcome looks it up. A request
// missing from Below() was therefore held back, refused or ended by the target itself.
class IoTargetState : public MachineTest {
protected:
    void SetUp() override {
        // The base must run first, since it creates the device whose lower driver is replaced
        // here.
        MachineTest::SetUp();
        device->Node().SetLowerDriver([this](std::shared_ptr<ksim::SimSentIo> io) {
            std::lock_guard<std::mutex> lock(mutex_);
            below_.push_back(std::move(io));
        });
        target = WdfDeviceGetIoTarget(device->Node().Handle());
    }
    // Requests still below are completed before their objects are deleted, and both happen while
    // the device and its target still exist.
    void TearDown() override {
        for (auto& io : Below())
            io->Complete(STATUS_SUCCESS);
        for (WDFREQUEST r : requests_)
            WdfObjectDelete(r);
        MachineTest::TearDown();
    }

    // A request of the driver's, sent asynchronously; its completion is recorded.
    WDFREQUEST Send(ULONG flags = 0) {
        WDFREQUEST request = Create();
        WDF_REQUEST_SEND_OPTIONS options;
        WDF_REQUEST_SEND_OPTIONS_INIT(&options, flags);
        // When the send returns FALSE the completion routine does not run, so the refusal is
        // recorded here and Outcome can report it like any other result.
        if (!WdfRequestSend(request, target, &options))
            completed_.push_back({request, WdfRequestGetStatus(request)});
        return request;
    }
    // Creates and formats a request without sending it, for tests that choose their own send
    // options. The request is kept in requests_ for deletion in TearDown.
    WDFREQUEST Create() {
        WDFREQUEST request;
        EXPECT_EQ(WdfRequestCreate(WDF_NO_OBJECT_ATTRIBUTES, target, &request), STATUS_SUCCESS);
        EXPECT_EQ(WdfIoTargetFormatRequestForIoctl(target, request, kCode, nullptr, nullptr,
                                                   nullptr, nullptr),
                  STATUS_SUCCESS);
        WdfRequestSetCompletionRoutine(request, &IoTargetState::OnComplete, this);
        requests_.push_back(request);
        return request;
    }
    // Returns a copy, so the caller completes requests without holding the mutex; the completion
    // routine takes that same mutex and would otherwise deadlock. Entries are never removed, so
    // the size counts every request that has reached the lower driver.
    std::vector<std::shared_ptr<ksim::SimSentIo>> Below() {
        std::lock_guard<std::mutex> lock(mutex_);
        return below_;
    }
    // STATUS_PENDING while the request is not completed.
    NTSTATUS Outcome(WDFREQUEST request) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& [r, status] : completed_)
            if (r == request)
                return status;
        return STATUS_PENDING;
    }
    static void OnComplete(WDFREQUEST request, WDFIOTARGET, PWDF_REQUEST_COMPLETION_PARAMS params,
                           WDFCONTEXT context) {
        auto* self = static_cast<IoTargetState*>(context);
        // The hook runs before the lock is taken and before the status is recorded, so it may call
        // into the target, and Outcome still gives STATUS_PENDING meanwhile.
        if (self->onComplete)
            self->onComplete(request);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->completed_.push_back({request, params->IoStatus.Status});
    }

    WDFIOTARGET target = nullptr;
    std::function<void(WDFREQUEST)> onComplete;

private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<ksim::SimSentIo>> below_;
    std::vector<std::pair<WDFREQUEST, NTSTATUS>> completed_;
    std::vector<WDFREQUEST> requests_;
};

TEST_F(IoTargetState, ARequestSentToAStoppedTargetWaitsForTheStart) {
    WdfIoTargetStop(target, WdfIoTargetLeaveSentIoPending);
    EXPECT_EQ(WdfIoTargetGetState(target), WdfIoTargetStopped);
    WDFREQUEST request = Send();
    EXPECT_TRUE(Below().empty());
    EXPECT_EQ(Outcome(request), STATUS_PENDING);
    // The start must pass the waiting request down without a second send.
    ASSERT_EQ(WdfIoTargetStart(target), STATUS_SUCCESS);
    ASSERT_EQ(Below().size(), 1u);
    Below()[0]->Complete(STATUS_SUCCESS, 4);
    EXPECT_EQ(Outcome(request), STATUS_SUCCESS);
}

TEST_F(IoTargetState, IgnoringTheTargetStateSendsAtOnce) {
    WdfIoTargetStop(target, WdfIoTargetLeaveSentIoPending);
    Send(WDF_REQUEST_SEND_OPTION_IGNORE_TARGET_STATE);
    EXPECT_EQ(Below().size(), 1u);
}

// One request is already below and the other still waits in the stopped target. The second stop
// has to end both before it returns, so the outcomes are read with no waiting in between.
TEST_F(IoTargetState, StopWithCancelEndsWhatWasSentAndWhatWaitsBeforeItReturns) {
    WDFREQUEST sent = Send();
    WdfIoTargetStop(target, WdfIoTargetLeaveSentIoPending);
    WDFREQUEST waiting = Send();
    WdfIoTargetStop(target, WdfIoTargetCancelSentIo);
    EXPECT_EQ(Outcome(sent), STATUS_CANCELLED);
    EXPECT_EQ(Outcome(waiting), STATUS_CANCELLED);
    EXPECT_EQ(Below().size(), 1u) << "the waiting request never reached the lower driver";
}

TEST_F(IoTargetState, StopWithWaitReturnsOnlyOnceSentRequestsComplete) {
    WDFREQUEST sent = Send();
    // The stop blocks until the request below completes, so it needs a thread of its own; the test
    // thread has to do the completing.
    ksim::SimWorker stopper([&] { WdfIoTargetStop(target, WdfIoTargetWaitForSentIoToComplete); });
    // Five simulated seconds pass without the stop returning or giving up.
    ksim::SimClock::AdvanceMs(5000);
    EXPECT_FALSE(stopper.Finished());
    EXPECT_EQ(Outcome(sent), STATUS_PENDING) << "a wait does not cancel";
    Below()[0]->Complete(STATUS_SUCCESS);
    stopper.Join();
    EXPECT_EQ(Outcome(sent), STATUS_SUCCESS);
}

TEST_F(IoTargetState, StopLeavingSentIoPendingReturnsAtOnce) {
    WDFREQUEST sent = Send();
    WdfIoTargetStop(target, WdfIoTargetLeaveSentIoPending);
    EXPECT_EQ(Outcome(sent), STATUS_PENDING);
    Below()[0]->Complete(STATUS_SUCCESS);
    EXPECT_EQ(Outcome(sent), STATUS_SUCCESS);
}

TEST_F(IoTargetState, AStopNeitherCancelsNorWaitsForRequestsThatIgnoreTheState) {
    WDFREQUEST reset = Send(WDF_REQUEST_SEND_OPTION_IGNORE_TARGET_STATE);
    WdfIoTargetStop(target, WdfIoTargetCancelSentIo);
    // The request is still pending after a stop that cancels, and TearDown completes it.
    EXPECT_EQ(Outcome(reset), STATUS_PENDING);
}

TEST_F(IoTargetState, AStopThatWaitsAtDispatchLevelIsReported) {
    ksim::SimVerifierCapture capture;
    KIRQL old = KeRaiseIrqlToDpcLevel();
    // This action neither cancels nor waits, so it is allowed at dispatch level. The next stop has
    // to wait, which is not.
    WdfIoTargetStop(target, WdfIoTargetLeaveSentIoPending);
    EXPECT_FALSE(capture.Fired(SimCheck::IoTargetStopMisuse)) << "leaving I/O pending may be";
    WdfIoTargetStop(target, WdfIoTargetWaitForSentIoToComplete);
    KeLowerIrql(old);
    EXPECT_TRUE(capture.Fired(SimCheck::IoTargetStopMisuse));
}

TEST_F(IoTargetState, AStopThatWaitsInsideTheTargetsCompletionRoutineIsReported) {
    ksim::SimVerifierCapture capture;
    // The stop would wait for sent requests, including the one whose completion routine is making
    // the call.
    onComplete = [&](WDFREQUEST) { WdfIoTargetStop(target, WdfIoTargetCancelSentIo); };
    Send();
    Below()[0]->Complete(STATUS_SUCCESS);
    // Cleared so that the completions made in TearDown do not stop the target again.
    onComplete = nullptr;
    EXPECT_TRUE(capture.Fired(SimCheck::IoTargetStopMisuse));
}

TEST_F(IoTargetState, APurgedTargetCancelsEverythingAndRefusesNewRequestsUntilStarted) {
    WDFREQUEST sent = Send();
    WdfIoTargetStop(target, WdfIoTargetLeaveSentIoPending);
    WDFREQUEST waiting = Send();
    WdfIoTargetPurge(target, WdfIoTargetPurgeIoAndWait);
    EXPECT_EQ(WdfIoTargetGetState(target), WdfIoTargetPurged);
    EXPECT_EQ(Outcome(sent), STATUS_CANCELLED);
    EXPECT_EQ(Outcome(waiting), STATUS_CANCELLED);
    // A stopped target keeps a new request waiting, but a purged one refuses it at once.
    EXPECT_EQ(Outcome(Send()), STATUS_INVALID_DEVICE_STATE);
    ASSERT_EQ(WdfIoTargetStart(target), STATUS_SUCCESS);
    WDFREQUEST later = Send();
    EXPECT_EQ(Outcome(later), STATUS_PENDING);
    // The two are the first request and the one sent after the restart; the waiting and the
    // refused one never came this far.
    EXPECT_EQ(Below().size(), 2u);
}

TEST_F(IoTargetState, AClosedTargetRefusesEveryLaterRequest) {
    WDFREQUEST sent = Send();
    WdfIoTargetClose(target);
    EXPECT_EQ(Outcome(sent), STATUS_CANCELLED);
    EXPECT_EQ(WdfIoTargetStart(target), STATUS_INVALID_DEVICE_STATE);
    EXPECT_EQ(Outcome(Send()), STATUS_INVALID_DEVICE_STATE);
    // The option gets a request past a stopped target, but not past a closed one.
    EXPECT_EQ(Outcome(Send(WDF_REQUEST_SEND_OPTION_IGNORE_TARGET_STATE)),
              STATUS_INVALID_DEVICE_STATE);
}

TEST_F(IoTargetState, ASynchronousSendToAStoppedTargetTimesOutWithoutReachingIt) {
    WdfIoTargetStop(target, WdfIoTargetLeaveSentIoPending);
    WDFREQUEST request = Create();
    WDF_REQUEST_SEND_OPTIONS options;
    WDF_REQUEST_SEND_OPTIONS_INIT(&options, WDF_REQUEST_SEND_OPTION_SYNCHRONOUS);
    WDF_REQUEST_SEND_OPTIONS_SET_TIMEOUT(&options, WDF_REL_TIMEOUT_IN_MS(100));
    // The send counts as successful although the request times out after 100 ms; the timeout shows
    // only in the request's status.
    ASSERT_TRUE(WdfRequestSend(request, target, &options));
    EXPECT_EQ(WdfRequestGetStatus(request), STATUS_IO_TIMEOUT);
    // Starting the target afterwards proves that the timed-out request is no longer waiting in it.
    WdfIoTargetStart(target);
    EXPECT_TRUE(Below().empty());
}

} // namespace
