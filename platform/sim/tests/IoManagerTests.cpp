// The simulated I/O manager: stacks, completion unwinding, built requests, cancel and the
// verifier's IRP rules.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kplat/Wdm.h"
#include "ksim/Clock.h"
#include "ksim/IoHost.h"
#include "ksim/Verifier.h"

namespace {

// What LowerDispatch does with the next IRP. PendUnmarked and CompleteTwice break the IRP rules on
// purpose, for the verifier tests.
enum class Lower { Complete, Pend, PendUnmarked, CompleteTwice, Cancelable };

Lower g_lowerMode = Lower::Complete;
// The IRP that LowerDispatch kept when it returned STATUS_PENDING; the test or OnCancel completes
// it later.
PIRP g_held = nullptr;
// One entry for each run of the filter's completion routine, holding the context it was given.
std::vector<int> g_order;

// Entered with the cancel spin lock held. The lock is released first, at the IRQL saved in the
// IRP, because completing the request runs other drivers' completion routines.
void OnCancel(PDEVICE_OBJECT, PIRP irp) {
    IoReleaseCancelSpinLock(irp->CancelIrql);
    g_held = nullptr;
    irp->IoStatus.Status = STATUS_CANCELLED;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
}

// The bottom of the stack: it either keeps the IRP, in one of three ways, or completes it on the
// spot.
NTSTATUS LowerDispatch(PDEVICE_OBJECT, PIRP irp) {
    PIO_STACK_LOCATION l = IoGetCurrentIrpStackLocation(irp);
    switch (g_lowerMode) {
    case Lower::Pend:
        // Goes with returning STATUS_PENDING: the mark is what shows up as PendingReturned in the
        // completion routine above.
        IoMarkIrpPending(irp);
        g_held = irp;
        return STATUS_PENDING;
    case Lower::PendUnmarked:
        g_held = irp;
        return STATUS_PENDING;
    case Lower::Cancelable:
        IoMarkIrpPending(irp);
        g_held = irp;
        // Set last, once the IRP is marked and held, since it may be cancelled from here on.
        IoSetCancelRoutine(irp, OnCancel);
        return STATUS_PENDING;
    default:
        break;
    }
    // IRPs made with IoAllocateIrp in these tests carry no system buffer, so the fill is skipped
    // for them.
    if (l->MajorFunction == IRP_MJ_DEVICE_CONTROL && irp->AssociatedIrp.SystemBuffer) {
        memset(irp->AssociatedIrp.SystemBuffer, 0xA5, l->Parameters.DeviceIoControl.OutputBufferLength);
        // Information says how many bytes go back to the caller's buffer; left at zero, the output
        // would stay empty.
        irp->IoStatus.Information = l->Parameters.DeviceIoControl.OutputBufferLength;
    }
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    if (g_lowerMode == Lower::CompleteTwice)
        IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

// Returns STATUS_SUCCESS, which lets completion carry on to the next location up.
NTSTATUS Upper(PDEVICE_OBJECT, PIRP, PVOID context) {
    g_order.push_back(static_cast<int>(reinterpret_cast<intptr_t>(context)));
    return STATUS_SUCCESS;
}

// A filter that copies its location down with a completion routine and propagates pending.
NTSTATUS UpperCompletion(PDEVICE_OBJECT device, PIRP irp, PVOID context) {
    // A completion routine that lets completion continue must pass the pending mark on to its own
    // location, as FilterDispatch returns the lower driver's STATUS_PENDING unchanged.
    if (irp->PendingReturned)
        IoMarkIrpPending(irp);
    return Upper(device, irp, context);
}

NTSTATUS FilterDispatch(PDEVICE_OBJECT device, PIRP irp) {
    // Copying, rather than skipping, gives the lower driver its own location, which leaves room
    // for the completion routine. Copy first: IoCopyCurrentIrpStackLocationToNext clears the
    // completion fields of the next location.
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, UpperCompletion, device->DeviceExtension, TRUE, TRUE, TRUE);
    // The extension holds just one pointer, the device below, stored there by SetUp.
    PDEVICE_OBJECT lower = *static_cast<PDEVICE_OBJECT*>(device->DeviceExtension);
    return IoCallDriver(lower, irp);
}

DRIVER_OBJECT g_lowerDriver{};
DRIVER_OBJECT g_filterDriver{};

// Builds a two-device stack, the filter attached above the lower device, and resets the globals
// that steer the dispatch routines.
struct IoManagerTest : ::testing::Test {
    ksim::SimClockScope clock;
    PDEVICE_OBJECT lower = nullptr;
    PDEVICE_OBJECT filter = nullptr;

    void SetUp() override {
        for (auto& f : g_lowerDriver.MajorFunction)
            f = LowerDispatch;
        for (auto& f : g_filterDriver.MajorFunction)
            f = FilterDispatch;
        g_lowerMode = Lower::Complete;
        g_held = nullptr;
        g_order.clear();
        ASSERT_EQ(IoCreateDevice(&g_lowerDriver, 0, nullptr, 0x22, 0, FALSE, &lower), STATUS_SUCCESS);
        ASSERT_EQ(IoCreateDevice(&g_filterDriver, sizeof(PDEVICE_OBJECT), nullptr, 0x22, 0, FALSE,
                                 &filter),
                  STATUS_SUCCESS);
        *static_cast<PDEVICE_OBJECT*>(filter->DeviceExtension) =
            IoAttachDeviceToDeviceStack(filter, lower);
    }
    void TearDown() override {
        // Detaching takes the device below, the one the filter was attached to, and must happen
        // before either is deleted.
        IoDetachDevice(lower);
        IoDeleteDevice(filter);
        IoDeleteDevice(lower);
        // Every test must have completed or freed its IRPs by now.
        EXPECT_EQ(ksim::SimIoManager::LiveIrps(), 0u);
    }
    // Builds a device control request for the filter. The buffer, event and status block belong to
    // the caller and have to outlive the IRP, because completion writes to them, possibly long
    // after this returns.
    PIRP Build(ULONG outLength, std::vector<uint8_t>& out, KEVENT& event, IO_STATUS_BLOCK& iosb) {
        out.assign(outLength, 0);
        KeInitializeEvent(&event, NotificationEvent, FALSE);
        uint8_t input[4] = {1, 2, 3, 4};
        return IoBuildDeviceIoControlRequest(0x80002000, filter, input, sizeof(input), out.data(),
                                             outLength, FALSE, &event, &iosb);
    }
};

TEST_F(IoManagerTest, AttachingStacksAndSizesLocations) {
    EXPECT_EQ(lower->AttachedDevice, filter);
    // One location for the lower device and one for the filter.
    EXPECT_EQ(filter->StackSize, 2);
}

TEST_F(IoManagerTest, BuiltRequestCompletesIntoCallersStatusBlockAndBuffer) {
    std::vector<uint8_t> out;
    KEVENT event;
    IO_STATUS_BLOCK iosb{};
    PIRP irp = Build(8, out, event, iosb);
    ASSERT_NE(irp, nullptr);
    // The request sits in the next location until IoCallDriver makes that one current.
    EXPECT_EQ(IoGetNextIrpStackLocation(irp)->MajorFunction, IRP_MJ_DEVICE_CONTROL);
    EXPECT_EQ(IoCallDriver(filter, irp), STATUS_SUCCESS);
    EXPECT_EQ(iosb.Status, STATUS_SUCCESS);
    EXPECT_EQ(iosb.Information, 8u);
    EXPECT_EQ(out, std::vector<uint8_t>(8, 0xA5));
    EXPECT_NE(KeReadStateEvent(&event), 0);
    // The filter's completion routine ran exactly once, with its device extension as the context.
    EXPECT_EQ(g_order, std::vector<int>{static_cast<int>(reinterpret_cast<intptr_t>(filter->DeviceExtension))});
}

TEST_F(IoManagerTest, PendingRequestCompletesLaterAndCompletionRoutinesUnwindUpward) {
    g_lowerMode = Lower::Pend;
    std::vector<uint8_t> out;
    KEVENT event;
    IO_STATUS_BLOCK iosb{};
    PIRP irp = Build(4, out, event, iosb);
    EXPECT_EQ(IoCallDriver(filter, irp), STATUS_PENDING);
    EXPECT_EQ(KeReadStateEvent(&event), 0);
    ASSERT_EQ(g_held, irp);
    // From here the test plays the lower driver and finishes the IRP it held. The status set here
    // must reach iosb through the filter's completion routine.
    irp->IoStatus.Status = STATUS_DEVICE_NOT_READY;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    EXPECT_NE(KeReadStateEvent(&event), 0);
    EXPECT_EQ(iosb.Status, STATUS_DEVICE_NOT_READY);
    EXPECT_EQ(g_order.size(), 1u);
}

TEST_F(IoManagerTest, CancelCallsTheCancelRoutineAndInvokesOnCancel) {
    g_lowerMode = Lower::Cancelable;
    std::vector<uint8_t> out;
    KEVENT event;
    IO_STATUS_BLOCK iosb{};
    PIRP irp = Build(4, out, event, iosb);
    EXPECT_EQ(IoCallDriver(filter, irp), STATUS_PENDING);
    // TRUE means a cancel routine was set and was called. OnCancel completes the IRP inside this
    // call, so iosb can be checked right after it.
    EXPECT_TRUE(IoCancelIrp(irp));
    EXPECT_EQ(iosb.Status, STATUS_CANCELLED);
    EXPECT_EQ(g_order.size(), 1u);
}

TEST_F(IoManagerTest, VerifierReportsPendingWithoutMark) {
    g_lowerMode = Lower::PendUnmarked;
    std::vector<uint8_t> out;
    KEVENT event;
    IO_STATUS_BLOCK iosb{};
    ksim::SimVerifierCapture capture({ksim::SimCheck::IrpNotMarkedPending});
    PIRP irp = Build(4, out, event, iosb);
    // Sent straight to the lower device, so the filter's completion routine plays no part in the
    // pending mark.
    IoCallDriver(lower, irp);
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    EXPECT_TRUE(capture.Fired(ksim::SimCheck::IrpNotMarkedPending));
}

TEST_F(IoManagerTest, VerifierReportsCompletedTwice) {
    g_lowerMode = Lower::CompleteTwice;
    ksim::SimVerifierCapture capture({ksim::SimCheck::RequestCompletedTwice});
    PIRP irp = IoAllocateIrp(1, FALSE);
    IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_DEVICE_CONTROL;
    // STATUS_MORE_PROCESSING_REQUIRED stops completion here and leaves the IRP with the test,
    // which can then free it itself.
    IoSetCompletionRoutine(
        irp, [](PDEVICE_OBJECT, PIRP, PVOID) -> NTSTATUS { return STATUS_MORE_PROCESSING_REQUIRED; },
        nullptr, TRUE, TRUE, TRUE);
    IoCallDriver(lower, irp);
    EXPECT_TRUE(capture.Fired(ksim::SimCheck::RequestCompletedTwice));
    IoFreeIrp(irp);
}

TEST_F(IoManagerTest, VerifierReportsNoStackLocationLeft) {
    ksim::SimVerifierCapture capture({ksim::SimCheck::IrpNoStackLocation});
    // The filter's dispatch uses up the single location, so passing the IRP on finds none left.
    PIRP irp = IoAllocateIrp(1, FALSE);
    // The filter needs two locations; one is given.
    IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_DEVICE_CONTROL;
    IoSetCompletionRoutine(
        irp, [](PDEVICE_OBJECT, PIRP, PVOID) -> NTSTATUS { return STATUS_MORE_PROCESSING_REQUIRED; },
        nullptr, TRUE, TRUE, TRUE);
    IoCallDriver(filter, irp);
    EXPECT_TRUE(capture.Fired(ksim::SimCheck::IrpNoStackLocation));
    IoFreeIrp(irp);
}

TEST_F(IoManagerTest, FreeingABuiltRequestIsRefused) {
    std::vector<uint8_t> out;
    KEVENT event;
    IO_STATUS_BLOCK iosb{};
    PIRP irp = Build(4, out, event, iosb);
    {
        // The capture covers only the refused free; a report from the normal send below would not
        // be swallowed.
        ksim::SimVerifierCapture capture({ksim::SimCheck::IrpMisuse});
        IoFreeIrp(irp);
        EXPECT_TRUE(capture.Fired(ksim::SimCheck::IrpMisuse));
    }
    // A built request is released by its own completion. Sending it is how the test gets rid of
    // it, and TearDown checks that it is gone.
    IoCallDriver(filter, irp);
}

PIRP g_leaked = nullptr;

// Allocates an IRP during load and keeps it, so that it is still alive when the driver unloads.
NTSTATUS LeakingEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    g_leaked = IoAllocateIrp(1, FALSE);
    return STATUS_SUCCESS;
}

TEST(IoManagerUnload, IrpsAliveAtUnloadAreReported) {
    ksim::SimClockScope clock;
    ksim::SimWdmDriver driver;
    ASSERT_EQ(driver.Load(LeakingEntry, u"Leaky", 0), STATUS_SUCCESS);
    ksim::SimVerifierCapture capture({ksim::SimCheck::RequestLeak});
    driver.Unload();
    EXPECT_TRUE(capture.Fired(ksim::SimCheck::RequestLeak));
    // Freed after the report; the other tests expect a count of zero live IRPs when they end.
    IoFreeIrp(g_leaked);
}

} // namespace
