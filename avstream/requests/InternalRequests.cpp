#include "requests/InternalRequests.h"

#include <kx/KxProtocolNames.h>

#include "primitives/KernelPool.h"

namespace {

// The request stays ours once it completed: the sender reads its status, then lets the
// I/O manager finish it (status block, event, free) with a second completion.
NTSTATUS KeepUntilRead(PDEVICE_OBJECT, PIRP, PVOID context) {
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

void FreeRequest(KxAsyncSlot* slot, PIRP irp) {
    if (slot->systemBuffer)
        ExFreePoolWithTag(slot->systemBuffer, kKxPoolTag);
    slot->systemBuffer = nullptr;
    IoFreeIrp(irp);
}

// The request is ours: the reply is copied, the buffer and the IRP freed here (or by a
// canceller still holding it).
NTSTATUS AsyncCompletion(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    auto* slot = static_cast<KxAsyncSlot*>(context);
    KxAsyncSender* sender = slot->sender;
    const NTSTATUS status = irp->IoStatus.Status;
    ULONG_PTR information = irp->IoStatus.Information;
    PVOID output = slot->output;
    if (irp->MdlAddress) {
        IoFreeMdl(irp->MdlAddress);
        irp->MdlAddress = nullptr;
        if (information > slot->outputLength)
            information = slot->outputLength;
    } else if (NT_SUCCESS(status) && slot->output && slot->systemBuffer) {
        if (information > slot->outputLength)
            information = slot->outputLength;
        RtlCopyMemory(slot->output, slot->systemBuffer, information);
    } else if (!NT_SUCCESS(status)) {
        information = 0;
    }
    KIRQL irql;
    KeAcquireSpinLock(&sender->lock, &irql);
    const bool held = slot->cancelRefs > 0;
    PVOID buffer = slot->systemBuffer;
    if (held) {
        slot->heldForCancel = TRUE;
    } else {
        slot->irp = nullptr;
        slot->systemBuffer = nullptr;
    }
    KeReleaseSpinLock(&sender->lock, irql);
    if (!held) {
        if (buffer)
            ExFreePoolWithTag(buffer, kKxPoolTag);
        IoFreeIrp(irp);
    }
    if (sender->done)
        sender->done(sender->context, status, NT_SUCCESS(status) ? information : 0, output);
    InterlockedDecrement(&sender->outstanding);
    return STATUS_MORE_PROCESSING_REQUIRED;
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
    sender->done = done;
    sender->context = context;
    for (KxAsyncSlot& slot : sender->slots)
        slot.sender = sender;
}

NTSTATUS SendAsyncRequest(KxAsyncSender* sender, PKSDEVICE device, ULONG code, PVOID input,
                          ULONG inputLength, PVOID output, ULONG outputLength, BOOLEAN* sent) {
    if (sent)
        *sent = FALSE;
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
    // Buffered: one pool buffer both ways; direct: the input buffered, the output by MDL.
    const ULONG method = code & 3;
    const bool direct = (method == 1 || method == 2) && output != nullptr && outputLength != 0;
    const ULONG bytes = direct || inputLength > outputLength ? inputLength : outputLength;
    PVOID buffer = bytes ? ExAllocatePool2(POOL_FLAG_NON_PAGED, bytes, kKxPoolTag) : nullptr;
    PMDL mdl = direct ? IoAllocateMdl(output, outputLength, FALSE, FALSE, nullptr) : nullptr;
    PIRP irp = (bytes == 0 || buffer != nullptr) && (!direct || mdl != nullptr)
                   ? IoAllocateIrp(target->StackSize, FALSE)
                   : nullptr;
    if (irp == nullptr) {
        if (buffer)
            ExFreePoolWithTag(buffer, kKxPoolTag);
        if (mdl)
            IoFreeMdl(mdl);
        KeAcquireSpinLock(&sender->lock, &irql);
        slot->reserved = FALSE;
        KeReleaseSpinLock(&sender->lock, irql);
        KPLAT_TRACE_ERROR("no request for %s", ControlCodeName(code));
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    if (input && inputLength)
        RtlCopyMemory(buffer, input, inputLength);
    irp->AssociatedIrp.SystemBuffer = buffer;
    irp->RequestorMode = KernelMode;
    if (mdl) {
        MmBuildMdlForNonPagedPool(mdl);
        irp->MdlAddress = mdl;
    }
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = code;
    next->Parameters.DeviceIoControl.InputBufferLength = inputLength;
    next->Parameters.DeviceIoControl.OutputBufferLength = outputLength;
    IoSetCompletionRoutine(irp, AsyncCompletion, slot, TRUE, TRUE, TRUE);
    KeAcquireSpinLock(&sender->lock, &irql);
    slot->irp = irp;
    slot->systemBuffer = buffer;
    slot->output = output;
    slot->outputLength = outputLength;
    slot->reserved = FALSE;
    slot->heldForCancel = FALSE;
    KeReleaseSpinLock(&sender->lock, irql);
    InterlockedIncrement(&sender->outstanding);
    if (sent)
        *sent = TRUE;
    return IoCallDriver(target, irp);
}

void KxAsyncSenderCancelAll(KxAsyncSender* sender) {
    for (KxAsyncSlot& slot : sender->slots) {
        KIRQL irql;
        KeAcquireSpinLock(&sender->lock, &irql);
        PIRP irp = slot.heldForCancel ? nullptr : slot.irp;
        if (irp)
            slot.cancelRefs++;
        KeReleaseSpinLock(&sender->lock, irql);
        if (!irp)
            continue;
        IoCancelIrp(irp);
        KeAcquireSpinLock(&sender->lock, &irql);
        const bool finish = --slot.cancelRefs == 0 && slot.heldForCancel;
        KeReleaseSpinLock(&sender->lock, irql);
        if (finish) {
            FreeRequest(&slot, irp);
            KeAcquireSpinLock(&sender->lock, &irql);
            slot.heldForCancel = FALSE;
            slot.irp = nullptr;
            KeReleaseSpinLock(&sender->lock, irql);
        }
    }
}

LONG KxAsyncSenderOutstanding(KxAsyncSender* sender) { return ReadAcquire(&sender->outstanding); }

void KxAsyncSenderDrain(KxAsyncSender* sender, ULONG polls) {
    PAGED_CODE();
    LARGE_INTEGER interval;
    interval.QuadPart = -10 * 10000LL;
    for (ULONG i = 0; i < polls && KxAsyncSenderOutstanding(sender) > 0; ++i)
        KeDelayExecutionThread(KernelMode, FALSE, &interval);
    if (KxAsyncSenderOutstanding(sender) == 0)
        return;
    KPLAT_TRACE_WARNING("%d requests still outstanding: cancelling", KxAsyncSenderOutstanding(sender));
    ULONG waited = 0;
    while (KxAsyncSenderOutstanding(sender) > 0) {
        KxAsyncSenderCancelAll(sender);
        KeDelayExecutionThread(KernelMode, FALSE, &interval);
        if (++waited % 500 == 0)
            KPLAT_TRACE_WARNING("%d requests still outstanding after cancel",
                                KxAsyncSenderOutstanding(sender));
    }
}
