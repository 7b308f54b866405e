#include "requests/InternalRequests.h"

#include <kx/KxProtocolNames.h>

namespace {

// The request stays ours once it completed: the sender reads its status, then lets the
// I/O manager finish it (status block, event, free) with a second completion.
NTSTATUS KeepUntilRead(PDEVICE_OBJECT, PIRP, PVOID context) {
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS AsyncCompletion(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    auto* slot = static_cast<KxAsyncSlot*>(context);
    KxAsyncSender* sender = slot->sender;
    const NTSTATUS status = irp->IoStatus.Status;
    const ULONG_PTR information = irp->IoStatus.Information;
    KIRQL irql;
    KeAcquireSpinLock(&sender->lock, &irql);
    const bool held = slot->cancelRefs > 0;
    if (held)
        slot->heldForCancel = TRUE;
    else
        slot->irp = nullptr;
    KeReleaseSpinLock(&sender->lock, irql);
    if (sender->done)
        sender->done(sender->context, status, information);
    InterlockedDecrement(&sender->outstanding);
    return held ? STATUS_MORE_PROCESSING_REQUIRED : STATUS_SUCCESS;
}

PDEVICE_OBJECT TargetOf(PKSDEVICE device) {
    return device != nullptr ? device->NextDeviceObject : nullptr;
}

} // namespace

NTSTATUS SendInternalRequest(PKSDEVICE device, PKEVENT event, ULONG code, PVOID input,
                             ULONG inputLength, PVOID output, ULONG outputLength,
                             ULONG_PTR* information) {
    PAGED_CODE();
    if (information)
        *information = 0;
    PDEVICE_OBJECT target = TargetOf(device);
    if (target == nullptr || event == nullptr)
        return STATUS_INVALID_DEVICE_REQUEST;
    KeResetEvent(event);
    IO_STATUS_BLOCK statusBlock = {};
    PIRP irp = IoBuildDeviceIoControlRequest(code, target, input, inputLength, output,
                                             outputLength, TRUE, event, &statusBlock);
    if (irp == nullptr) {
        KPLAT_TRACE_ERROR("IoBuildDeviceIoControlRequest(%s) failed", ControlCodeName(code));
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    IoSetCompletionRoutine(irp, KeepUntilRead, event, TRUE, TRUE, TRUE);
    NTSTATUS status = IoCallDriver(target, irp);
    bool timedOut = false;
    if (status == STATUS_PENDING) {
        LARGE_INTEGER timeout;
        timeout.QuadPart = kInternalRequestTimeout;
        NTSTATUS wait = KeWaitForSingleObject(event, Executive, KernelMode, FALSE, &timeout);
        if (wait == STATUS_TIMEOUT) {
            timedOut = true;
            KPLAT_TRACE_ERROR("%s still pending after 5 s: cancelling", ControlCodeName(code));
            IoCancelIrp(irp);
            // The lower driver owns the request until it completes it; wait for that.
            while (KeWaitForSingleObject(event, Executive, KernelMode, FALSE, &timeout) ==
                   STATUS_TIMEOUT)
                KPLAT_TRACE_ERROR("%s: cancelled request still not completed",
                                  ControlCodeName(code));
        }
        status = irp->IoStatus.Status;
    }
    const ULONG_PTR returned = irp->IoStatus.Information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    if (timedOut)
        return STATUS_IO_TIMEOUT;
    if (NT_SUCCESS(status) && information)
        *information = returned;
    return status;
}

void KxAsyncSenderInit(KxAsyncSender* sender, PFN_KX_ASYNC_DONE done, PVOID context) {
    RtlZeroMemory(sender, sizeof(*sender));
    KeInitializeSpinLock(&sender->lock);
    KeInitializeEvent(&sender->event, NotificationEvent, FALSE);
    sender->done = done;
    sender->context = context;
    for (KxAsyncSlot& slot : sender->slots)
        slot.sender = sender;
}

NTSTATUS SendAsyncRequest(KxAsyncSender* sender, PKSDEVICE device, ULONG code, PVOID input,
                          ULONG inputLength, PVOID output, ULONG outputLength) {
    PDEVICE_OBJECT target = TargetOf(device);
    if (sender == nullptr || target == nullptr)
        return STATUS_INVALID_DEVICE_REQUEST;
    KxAsyncSlot* slot = nullptr;
    KIRQL irql;
    KeAcquireSpinLock(&sender->lock, &irql);
    for (KxAsyncSlot& candidate : sender->slots)
        if (candidate.irp == nullptr && !candidate.reserved) {
            slot = &candidate;
            slot->reserved = TRUE;
            break;
        }
    KeReleaseSpinLock(&sender->lock, irql);
    if (slot == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    PIRP irp = IoBuildDeviceIoControlRequest(code, target, input, inputLength, output,
                                             outputLength, TRUE, &sender->event,
                                             &slot->statusBlock);
    if (irp == nullptr) {
        KeAcquireSpinLock(&sender->lock, &irql);
        slot->reserved = FALSE;
        KeReleaseSpinLock(&sender->lock, irql);
        KPLAT_TRACE_ERROR("IoBuildDeviceIoControlRequest(%s) failed", ControlCodeName(code));
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    IoSetCompletionRoutine(irp, AsyncCompletion, slot, TRUE, TRUE, TRUE);
    KeAcquireSpinLock(&sender->lock, &irql);
    slot->irp = irp;
    slot->reserved = FALSE;
    slot->heldForCancel = FALSE;
    KeReleaseSpinLock(&sender->lock, irql);
    InterlockedIncrement(&sender->outstanding);
    return IoCallDriver(target, irp);
}

void KxAsyncSenderCancelAll(KxAsyncSender* sender) {
    for (KxAsyncSlot& slot : sender->slots) {
        KIRQL irql;
        KeAcquireSpinLock(&sender->lock, &irql);
        PIRP irp = slot.irp;
        if (irp)
            slot.cancelRefs++;
        KeReleaseSpinLock(&sender->lock, irql);
        if (!irp)
            continue;
        IoCancelIrp(irp);
        KeAcquireSpinLock(&sender->lock, &irql);
        const bool finish = --slot.cancelRefs == 0 && slot.heldForCancel;
        if (finish) {
            slot.heldForCancel = FALSE;
            slot.irp = nullptr;
        }
        KeReleaseSpinLock(&sender->lock, irql);
        if (finish)
            IoCompleteRequest(irp, IO_NO_INCREMENT);
    }
}

LONG KxAsyncSenderOutstanding(KxAsyncSender* sender) { return ReadAcquire(&sender->outstanding); }
