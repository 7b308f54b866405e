// Stream references, a start while the old stream drains, sends that fail inline and
// surprise removal in the middle of a stream.
#include "ksim/Threads.h"
#include "streaming/tests/support/StreamingFixture.h"

namespace {

using simm::DeviceGroup;
using StreamLifecycle = StreamingTest;

TEST_F(StreamLifecycle, TwoStartsNeedTwoStops) {
    ASSERT_TRUE(Start(DeviceGroup::A361));
    StreamTestModel* model = Model();
    ASSERT_EQ(model->BeginStreaming(), STATUS_SUCCESS);
    ASSERT_EQ(model->StartStream(), STATUS_SUCCESS);
    RunMs(10);
    EXPECT_EQ(model->StopStream(false), 0);
    EXPECT_EQ(model->StreamState(), kStreamStreaming);
    const ULONG quanta = model->Snapshot().quanta;
    RunMs(10);
    EXPECT_GT(model->Snapshot().quanta, quanta);
    EXPECT_EQ(model->EndStreaming(), STATUS_SUCCESS);
    EXPECT_EQ(model->StreamState(), kStreamIdle);
    EXPECT_EQ(model->TransfersInFlight(), 0);
}

TEST_F(StreamLifecycle, StopAtDispatchLevelDoesNotWaitAndANewStartWaitsForTheDrain) {
    ASSERT_TRUE(Start(DeviceGroup::A368));
    StreamTestModel* model = Model();
    ASSERT_EQ(model->BeginStreaming(), STATUS_SUCCESS);
    RunMs(10);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    EXPECT_EQ(model->StopStream(false), 0); // no wait at DISPATCH_LEVEL (the verifier checks)
    KeLowerIrql(old);
    EXPECT_EQ(model->StreamState(), kStreamIdle);
    EXPECT_GT(model->TransfersInFlight(), 0);
    EXPECT_EQ(model->StartStream(), STATUS_INVALID_DEVICE_REQUEST);
    RunMs(20);
    EXPECT_EQ(model->TransfersInFlight(), 0);
    const ULONG quanta = model->Snapshot().quanta;
    ASSERT_EQ(model->StartStream(), STATUS_SUCCESS);
    RunMs(20);
    EXPECT_GT(model->Snapshot().quanta, quanta);
    EXPECT_EQ(model->EndStreaming(), STATUS_SUCCESS);
}

TEST_F(StreamLifecycle, SendsThatFailInlineAreQuantaWithAnError) {
    ASSERT_TRUE(Start(DeviceGroup::G9647));
    StreamTestModel* model = Model();
    model->SetPacketsPerQuantum(2);
    // The 20th and 21st isochronous sends complete inside WdfRequestSend with an error.
    Host().FailSendsInline(20, 2, STATUS_INSUFFICIENT_RESOURCES);
    ASSERT_EQ(model->BeginStreaming(), STATUS_SUCCESS);
    const ULONG pairs = model->GetTransfersInFlight();
    RunMs(200);
    StreamTestModel::Record r = model->Snapshot();
    // The completion inside the send was processed with its error and resubmitted: every
    // pair is back in flight, in order, and none was counted twice.
    EXPECT_EQ(r.errorQuanta, 1u);
    EXPECT_EQ(static_cast<ULONG>(model->TransfersInFlight()), 2 * pairs);
    EXPECT_EQ(Host().InFlight(), 2 * pairs);
    for (size_t i = 1; i < r.startFrames.size(); ++i)
        ASSERT_EQ(r.startFrames[i], r.startFrames[i - 1] + 2);
    EXPECT_EQ(model->EndStreaming(), STATUS_SUCCESS);
    EXPECT_EQ(model->TransfersInFlight(), 0);
}

TEST_F(StreamLifecycle, SurpriseRemovalMidStreamLeavesNothingInFlight) {
    ASSERT_TRUE(Start(DeviceGroup::G964E));
    StreamTestModel* model = Model();
    ASSERT_EQ(model->BeginStreaming(), STATUS_SUCCESS);
    RunMs(30);
    Usb().UnplugAtFrame(ksim::SimHostController::CurrentFrame() + 5);
    RunMs(30);
    EXPECT_EQ(model->TransfersInFlight(), 0);
    EXPECT_EQ(Host().InFlight(), 0u);
    const ULONG quanta = model->Snapshot().quanta;
    RunMs(30);
    EXPECT_EQ(model->Snapshot().quanta, quanta);
    Remove(true);
    machine->UnloadDriver(); // leak checks: pool, requests, objects
}

TEST_F(StreamLifecycle, RemovalWhileStreamingStopsAndFreesEverything) {
    ASSERT_TRUE(Start(DeviceGroup::G9646));
    ASSERT_EQ(Model()->BeginStreaming(), STATUS_SUCCESS);
    RunMs(30);
    Remove(false);
    EXPECT_EQ(Host().InFlight(), 0u);
    machine->UnloadDriver();
}

} // namespace
