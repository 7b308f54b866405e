// Where queue callbacks run: at DISPATCH_LEVEL outside the requestor's process unless the
// queue is constrained to passive execution.
#include "MachineFixture.h"
#include "ksim/Verifier.h"

namespace {

using ksim::SimCheck;

// Turns the framework's raised presentation switch on for the length of each test. The switch is
// set through the class, not through an object of the fixture, so it would outlast the test if
// TearDown didn't turn it off.
class RaisedPresentation : public MachineTest {
protected:
    // The switch goes on before the base set-up, so whatever that starts already runs with it.
    void SetUp() override {
        ksim::SimFramework::SetRaisedPresentation(true);
        MachineTest::SetUp();
    }
    // Undone in reverse order, so the base tear-down still runs under the setting its set-up had.
    void TearDown() override {
        MachineTest::TearDown();
        ksim::SimFramework::SetRaisedPresentation(false);
    }
    // The IRQL and process the default queue's handler ran at.
    std::pair<KIRQL, ULONG> Observe() {
        // 0xFF is no real IRQL, so a handler that never ran fails the level check. The process
        // check alone would not notice, as 0 also differs from the host's id.
        std::pair<KIRQL, ULONG> seen{0xFF, 0};
        testdriver::TestOptions().onDeviceControl = [&](WDFQUEUE, WDFREQUEST r, ULONG) {
            seen = {KeGetCurrentIrql(), HandleToULong(PsGetCurrentProcessId())};
            WdfRequestComplete(r, STATUS_SUCCESS);
            // True tells the driver that the hook has dealt with the request, so it must not
            // complete it again.
            return true;
        };
        auto handle = Open(host);
        handle->DeviceIoControl(0x80002000, {}, 0);
        return seen;
    }
};

TEST_F(RaisedPresentation, ARequestIsPresentedAtDispatchLevelOutsideTheRequestorsProcess) {
    auto [irql, process] = Observe();
    EXPECT_EQ(irql, DISPATCH_LEVEL);
    EXPECT_NE(process, host.Id());
}

TEST_F(MachineTest, WithoutRaisedPresentationARequestIsPresentedInTheCallersContext) {
    KIRQL irql = 0xFF;
    testdriver::TestOptions().onDeviceControl = [&](WDFQUEUE, WDFREQUEST r, ULONG) {
        irql = KeGetCurrentIrql();
        WdfRequestComplete(r, STATUS_SUCCESS);
        return true;
    };
    Open(host)->DeviceIoControl(0x80002000, {}, 0);
    EXPECT_EQ(irql, PASSIVE_LEVEL);
}

TEST_F(RaisedPresentation, APassiveOnlyCallInTheHandlerIsReported) {
    // Must exist before the request is sent, because the report is raised while the handler runs.
    ksim::SimVerifierCapture capture;
    testdriver::TestOptions().onDeviceControl = [&](WDFQUEUE q, WDFREQUEST r, ULONG) {
        WDFKEY key = nullptr;
        // Opening the parameters key is allowed at PASSIVE_LEVEL only. The test needs just the
        // attempt, so either result will do, and the key is closed only if it was opened.
        if (NT_SUCCESS(WdfDriverOpenParametersRegistryKey(
                WdfDeviceGetDriver(WdfIoQueueGetDevice(q)), KEY_READ, WDF_NO_OBJECT_ATTRIBUTES,
                &key)))
            WdfRegistryClose(key);
        WdfRequestComplete(r, STATUS_SUCCESS);
        return true;
    };
    Open(host)->DeviceIoControl(0x80002000, {}, 0);
    EXPECT_TRUE(capture.Fired(SimCheck::PassiveOnlyAtDispatch));
}

TEST_F(RaisedPresentation, AQueueConstrainedToPassiveExecutionIsPresentedAtPassiveLevel) {
    // The queue callback is a plain function pointer, so its lambda can't capture and reports
    // through a static. The value is reset on each run so that an earlier result can't pass.
    static KIRQL seen;
    seen = 0xFF;
    WDF_IO_QUEUE_CONFIG config;
    WDF_IO_QUEUE_CONFIG_INIT(&config, WdfIoQueueDispatchParallel);
    config.EvtIoDeviceControl = [](WDFQUEUE, WDFREQUEST r, size_t, size_t, ULONG) {
        seen = KeGetCurrentIrql();
        WdfRequestComplete(r, STATUS_SUCCESS);
    };
    WDF_OBJECT_ATTRIBUTES attributes;
    WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
    // This attribute is the only thing that sets the queue apart from one whose handler may run at
    // DISPATCH_LEVEL.
    attributes.ExecutionLevel = WdfExecutionLevelPassive;
    WDFQUEUE passive = nullptr;
    ASSERT_EQ(WdfIoQueueCreate(device->Node().Handle(), &config, &attributes, &passive),
              STATUS_SUCCESS);
    testdriver::TestOptions().onDeviceControl = [&](WDFQUEUE, WDFREQUEST r, ULONG) {
        // Forwarded from DISPATCH_LEVEL: the framework defers it to a passive-level thread.
        if (!NT_SUCCESS(WdfRequestForwardToIoQueue(r, passive)))
            WdfRequestComplete(r, STATUS_UNSUCCESSFUL);
        return true;
    };
    // A failed forward is completed with STATUS_UNSUCCESSFUL, so this check tells it apart from a
    // handler that ran at the wrong level.
    EXPECT_EQ(Open(host)->DeviceIoControl(0x80002000, {}, 0).status, STATUS_SUCCESS);
    EXPECT_EQ(seen, PASSIVE_LEVEL);
}

} // namespace
