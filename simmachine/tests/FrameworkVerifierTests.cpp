/*
 * Makes the driver break one framework or kernel rule at a time and checks that the verifier
 * reports the matching check. Each misuse runs inside the device control hook, on a request sent
 * by the test, while a capture collects the reports. A case that leaves its request unfinished
 * relies on the test body to cancel it. Two further tests cover an unmark that must be an ordinary
 * error and a request that is still held when the device is removed.
 */
#include "MachineFixture.h"
#include "ksim/Verifier.h"

namespace {

using ksim::SimCheck;

// One broken rule: misuse receives the queue and the request it was presented from, and check is
// the report it must cause.
struct MisuseCase {
    const char* name;
    SimCheck check;
    std::function<void(WDFQUEUE, WDFREQUEST)> misuse;
};

class FrameworkMisuse : public MachineTest, public testing::WithParamInterface<MisuseCase> {};

TEST_P(FrameworkMisuse, IsReported) {
    ksim::SimVerifierCapture capture;
    testdriver::TestOptions().onDeviceControl = [&](WDFQUEUE queue, WDFREQUEST request, ULONG) {
        GetParam().misuse(queue, request);
        return true;
    };
    auto handle = Open(host);
    auto pending = handle->DeviceIoControlAsync(0x80002000, {}, 0);
    // Some cases leave the request in a queue or marked cancelable. The cancel gives those a
    // chance to end before the device is removed.
    if (!pending->Done())
        pending->Cancel();
    // Keeps the misuse from running again on anything presented later.
    testdriver::TestOptions().onDeviceControl = nullptr;
    EXPECT_TRUE(capture.Fired(GetParam().check)) << GetParam().name;
}

// Each call creates a new manual queue on the same device and overwrites the static pointer, so no
// case finds a request left by another.
WDFQUEUE ParkQueueOf(WDFQUEUE queue) {
    // The test driver's manual queue: a second queue on the device.
    static WDFQUEUE manual = nullptr;
    WDF_IO_QUEUE_CONFIG config;
    WDF_IO_QUEUE_CONFIG_INIT(&config, WdfIoQueueDispatchManual);
    WdfIoQueueCreate(WdfIoQueueGetDevice(queue), &config, WDF_NO_OBJECT_ATTRIBUTES, &manual);
    return manual;
}

INSTANTIATE_TEST_SUITE_P(
    Checks, FrameworkMisuse,
    testing::Values(
        MisuseCase{"CompletedTwice", SimCheck::RequestCompletedTwice,
                   [](WDFQUEUE, WDFREQUEST r) {
                       // The first completion ends the driver's ownership, so the second acts on a
                       // request that is already finished.
                       WdfRequestComplete(r, STATUS_SUCCESS);
                       WdfRequestComplete(r, STATUS_SUCCESS);
                   }},
        MisuseCase{"CompletedAfterForwarding", SimCheck::RequestNotOwned,
                   [](WDFQUEUE q, WDFREQUEST r) {
                       // Forwarding hands the request to the other queue, and the driver may not
                       // complete it until it has retrieved it again.
                       WdfRequestForwardToIoQueue(r, ParkQueueOf(q));
                       WdfRequestComplete(r, STATUS_SUCCESS);
                   }},
        MisuseCase{"CompletedWhileCancelable", SimCheck::RequestNotOwned,
                   [](WDFQUEUE, WDFREQUEST r) {
                       // While a request is cancelable its cancel routine may take it at any
                       // moment, so a driver must unmark it before completing it.
                       WdfRequestMarkCancelableEx(r, [](WDFREQUEST) {});
                       WdfRequestComplete(r, STATUS_SUCCESS);
                   }},
        MisuseCase{"MarkedCancelableTwice", SimCheck::CancelMisuse,
                   [](WDFQUEUE, WDFREQUEST r) {
                       // This routine completes the request, so the cancel in the test body can
                       // still end it after the misuse.
                       auto cancel = [](WDFREQUEST c) { WdfRequestComplete(c, STATUS_CANCELLED); };
                       WdfRequestMarkCancelableEx(r, cancel);
                       WdfRequestMarkCancelableEx(r, cancel);
                   }},
        MisuseCase{"AskedIfCancelledWhileCancelable", SimCheck::CancelMisuse,
                   [](WDFQUEUE, WDFREQUEST r) {
                       // WdfRequestIsCanceled is meant for a request that is not marked
                       // cancelable; here the mark is still set when it is called.
                       WdfRequestMarkCancelableEx(r, [](WDFREQUEST) {});
                       WdfRequestIsCanceled(r);
                       // The unmark decides who completes: STATUS_CANCELLED means the request
                       // belongs to the cancel routine, so the driver completes it on other
                       // results only.
                       if (WdfRequestUnmarkCancelable(r) != STATUS_CANCELLED)
                           WdfRequestComplete(r, STATUS_SUCCESS);
                   }},
        MisuseCase{"DeletedHandle", SimCheck::DeletedHandle,
                   [](WDFQUEUE, WDFREQUEST r) {
                       WDFMEMORY memory;
                       WdfMemoryCreate(WDF_NO_OBJECT_ATTRIBUTES, NonPagedPoolNx, 0, 8, &memory,
                                       nullptr);
                       // The handle value stays in the variable after the delete, and the next
                       // call uses it.
                       WdfObjectDelete(memory);
                       WdfMemoryGetBuffer(memory, nullptr);
                       WdfRequestComplete(r, STATUS_SUCCESS);
                   }},
        MisuseCase{"TooMuchInformation", SimCheck::BadInformation,
                   [](WDFQUEUE, WDFREQUEST r) {
                       // The request was sent with an output length of 0, so claiming 64 bytes
                       // exceeds what the caller can receive.
                       WdfRequestCompleteWithInformation(r, STATUS_SUCCESS, 64);
                   }},
        MisuseCase{"WaitAtDispatch", SimCheck::WaitAtDispatchLevel,
                   [](WDFQUEUE, WDFREQUEST r) {
                       KIRQL old = KeRaiseIrqlToDpcLevel();
                       LARGE_INTEGER delay;
                       // Negative means relative, in units of 100 ns, so this is 1 ms. A timeout
                       // other than zero is forbidden at dispatch level even though the event is
                       // already signalled and the wait would not block.
                       delay.QuadPart = -10000;
                       KEVENT e;
                       KeInitializeEvent(&e, NotificationEvent, TRUE);
                       KeWaitForSingleObject(&e, Executive, KernelMode, FALSE, &delay);
                       KeLowerIrql(old);
                       WdfRequestComplete(r, STATUS_SUCCESS);
                   }},
        MisuseCase{"PassiveOnlyAtDispatch", SimCheck::PassiveOnlyAtDispatch,
                   [](WDFQUEUE q, WDFREQUEST r) {
                       // Registering an interface requires passive level. The old level is
                       // restored before the completion, so that the interface call is the only
                       // one made at the raised level.
                       KIRQL old = KeRaiseIrqlToDpcLevel();
                       GUID g{};
                       WdfDeviceCreateDeviceInterface(WdfIoQueueGetDevice(q), &g, nullptr);
                       KeLowerIrql(old);
                       WdfRequestComplete(r, STATUS_SUCCESS);
                   }},
        MisuseCase{"ZwCloseAtDispatch", SimCheck::PassiveOnlyAtDispatch,
                   [](WDFQUEUE, WDFREQUEST r) {
                       KIRQL old = KeRaiseIrqlToDpcLevel();
                       // This case never opened the handle value; the expected report is about the
                       // level of the call, not about the handle.
                       ZwClose(ULongToHandle(0x1234));
                       KeLowerIrql(old);
                       WdfRequestComplete(r, STATUS_SUCCESS);
                   }},
        MisuseCase{"ObReferenceObjectByHandleAtDispatch", SimCheck::PassiveOnlyAtDispatch,
                   [](WDFQUEUE, WDFREQUEST r) {
                       KIRQL old = KeRaiseIrqlToDpcLevel();
                       PVOID object;
                       ObReferenceObjectByHandle(ULongToHandle(0x1234), THREAD_ALL_ACCESS,
                                                 *PsThreadType, KernelMode, &object, nullptr);
                       KeLowerIrql(old);
                       WdfRequestComplete(r, STATUS_SUCCESS);
                   }},
        MisuseCase{"SetEventAndWaitAtDispatch", SimCheck::PassiveOnlyAtDispatch,
                   [](WDFQUEUE, WDFREQUEST r) {
                       KEVENT e;
                       KeInitializeEvent(&e, NotificationEvent, FALSE);
                       KIRQL old = KeRaiseIrqlToDpcLevel();
                       // The last argument announces that a wait follows at once, which is not
                       // allowed at dispatch level. With FALSE the same call would be permitted
                       // there.
                       KeSetEvent(&e, IO_NO_INCREMENT, TRUE);
                       KeLowerIrql(old);
                       WdfRequestComplete(r, STATUS_SUCCESS);
                   }},
        MisuseCase{"SystemThreadWithAUserHandle", SimCheck::UserHandleInKernel,
                   [](WDFQUEUE, WDFREQUEST r) {
                       // Presented in the requestor's process: a handle without
                       // OBJ_KERNEL_HANDLE would belong to the application.
                       HANDLE thread = nullptr;
                       // The null object attributes are the misuse: without them OBJ_KERNEL_HANDLE
                       // cannot be set. The rest of the case uses the thread correctly, so that it
                       // ends before its handle is closed.
                       if (NT_SUCCESS(PsCreateSystemThread(&thread, THREAD_ALL_ACCESS, nullptr,
                                                           nullptr, nullptr,
                                                           [](PVOID) {}, nullptr))) {
                           PVOID object = nullptr;
                           if (NT_SUCCESS(ObReferenceObjectByHandle(thread, SYNCHRONIZE,
                                                                    *PsThreadType, KernelMode,
                                                                    &object, nullptr))) {
                               KeWaitForSingleObject(object, Executive, KernelMode, FALSE,
                                                     nullptr);
                               // The reference taken through the handle is separate from the
                               // handle itself, so both have to be given up.
                               ObDereferenceObject(object);
                           }
                           ZwClose(thread);
                       }
                       WdfRequestComplete(r, STATUS_SUCCESS);
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

// The failed unmark leaves the request with the driver, which must still complete it. No capture
// is open here, because no report is expected.
TEST_F(MachineTest, UnmarkingARequestThatIsNotCancelableIsAnErrorNotAFault) {
    NTSTATUS unmark = STATUS_PENDING;
    testdriver::TestOptions().onDeviceControl = [&](WDFQUEUE, WDFREQUEST r, ULONG) {
        unmark = WdfRequestUnmarkCancelable(r);
        WdfRequestComplete(r, STATUS_SUCCESS);
        return true;
    };
    auto handle = Open(host);
    EXPECT_EQ(handle->DeviceIoControl(0x80002000, {}, 0).status, STATUS_SUCCESS);
    EXPECT_EQ(unmark, STATUS_INVALID_PARAMETER);
}

TEST_F(MachineTest, RequestNeverCompletedIsReportedAtRemoval) {
    WDFREQUEST kept = nullptr;
    testdriver::TestOptions().onDeviceControl = [&](WDFQUEUE, WDFREQUEST r, ULONG) {
        kept = r; // owned, not cancelable, never completed
        return true;
    };
    auto handle = Open(host);
    auto pending = handle->DeviceIoControlAsync(0x80002000, {}, 0);
    {
        ksim::SimVerifierCapture capture;
        // The time is that of the simulated clock. The removal has to wait at least 60 simulated
        // seconds for the request before it gives up on it.
        int64_t start = ksim::SimClock::Now();
        device->Remove();
        EXPECT_TRUE(capture.Fired(SimCheck::RequestLeak));
        EXPECT_GE(ksim::SimClock::Now() - start, 60 * ksim::kSimTicksPerSecond);
        // Device and driver go while the capture is still open, so it also takes what these steps
        // report, and TearDown then finds neither.
        device.reset();
        machine.UnloadDriver();
    }
    ASSERT_NE(kept, nullptr);
}

} // namespace
