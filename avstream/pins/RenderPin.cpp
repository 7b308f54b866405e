// The audio render pin: frames copied into the render ring of the shared buffer, each held
// (as a clone) until the device driver's stream-pointer completion says its bytes were
// taken; the state published in the header; position and latency; sleep and wake.
#include <kx/KxAvStreamMessages.h>
#include <kx/KxIoctl.h>

#include "descriptors/Handlers.h"
#include "formats/AudioFormat.h"
#include "pins/AudioPinDataFormat.h"
#include "pins/AudioPinSupport.h"
#include "primitives/KernelPool.h"
#include "requests/InternalRequests.h"
#include "trace/TraceNames.h"

namespace {

// One per pin instance, in the pin's object bag and Context. State, format, header and
// ringBase change under the pin's control mutex at PASSIVE_LEVEL; Process (DISPATCH_LEVEL,
// one call at a time) reads them. frameLock guards the ring's writeIndex, bytesWritten and
// the release of held frames.
struct AudioRenderPinContext {
    PKSPIN pin;
    volatile LONG state; // KSSTATE, interlocked
    KSSTATE sleepState;
    KEVENT requestEvent;
    KSPIN_LOCK frameLock;
    KxAvstreamAudioDevice* device;
    AudioFilterContext* filter;
    ULONG pinId;
    ULONG64 bytesWritten; // frameLock
    KxPinFormat format;
    ULONG frameMilliseconds;
    AvStreamBufferHeader* header;
    AvStreamBufferHeader* ringBase; // null when the pin is not prepared
    ULONG bytesPerChannelSecond;
    ULONG ringBytes;
    KxAsyncSender pointers; // outstanding stream-pointer requests, one per held frame
    BOOLEAN counted;
    BOOLEAN timerResolution;
};

KSSTATE StateOf(const AudioRenderPinContext* c) { return static_cast<KSSTATE>(ReadAcquire(&c->state)); }

AudioRenderPinContext* ContextOf(PKSPIN pin) {
    return pin ? static_cast<AudioRenderPinContext*>(pin->Context) : nullptr;
}

// The oldest held frame goes (frame lock held).
void ReleaseOldestLocked(AudioRenderPinContext* c) {
    PKSSTREAM_POINTER clone = KsPinGetFirstCloneStreamPointer(c->pin);
    if (clone != nullptr)
        KsStreamPointerDelete(clone);
}

void PointerDone(PVOID context, NTSTATUS status, ULONG_PTR, PVOID) {
    auto* c = static_cast<AudioRenderPinContext*>(context);
    KIRQL irql;
    KeAcquireSpinLock(&c->frameLock, &irql);
    ReleaseOldestLocked(c);
    KeReleaseSpinLock(&c->frameLock, irql);
    if (NT_SUCCESS(status))
        KsPinAttemptProcessing(c->pin, TRUE);
}

void ReleaseAllHeld(AudioRenderPinContext* c) {
    KIRQL irql;
    KeAcquireSpinLock(&c->frameLock, &irql);
    while (PKSSTREAM_POINTER clone = KsPinGetFirstCloneStreamPointer(c->pin)) {
        clone->StreamHeader->DataUsed = 0;
        KsStreamPointerDelete(clone);
    }
    KeReleaseSpinLock(&c->frameLock, irql);
}

NTSTATUS Step(AudioRenderPinContext* c, KSSTATE to) {
    PAGED_CODE();
    KxAvstreamAudioDevice* device = c->device;
    if (device == nullptr || ReadAcquire(&device->present) == 0)
        return STATUS_SUCCESS;
    const KSSTATE from = StateOf(c);
    if (to == from)
        return STATUS_SUCCESS;
    NTSTATUS status = STATUS_SUCCESS;
    if (from == KSSTATE_STOP && to == KSSTATE_ACQUIRE) {
        KIRQL irql;
        KeAcquireSpinLock(&c->frameLock, &irql);
        c->bytesWritten = 0;
        KeReleaseSpinLock(&c->frameLock, irql);
        status = KxSendSetFormat(device, &c->requestEvent, c->format, AVSM_AUDIO_RENDER_PIN);
        if (NT_SUCCESS(status)) {
            c->header = device->renderHeader;
            if (c->header != nullptr) {
                KxPrepareRing(c->header, c->format, true, &c->bytesPerChannelSecond, &c->ringBytes);
                c->ringBase = c->ringBytes != 0 ? c->header : nullptr;
                status = KxSendPinMessage(device, &c->requestEvent, AVSM_SHARED_BUFFER_READY,
                                          AVSM_AUDIO_RENDER_PIN);
            }
        }
    } else if (from == KSSTATE_PAUSE && to == KSSTATE_ACQUIRE) {
        KxSendPinMessage(device, &c->requestEvent, AVSM_STOP, AVSM_AUDIO_RENDER_PIN);
        // The stop completes the parked requests; each releases its frame before the rest go.
        KxAsyncSenderDrain(&c->pointers, kPinTeardownPolls);
        ReleaseAllHeld(c);
        c->ringBase = nullptr;
    } else if (from == KSSTATE_PAUSE && to == KSSTATE_RUN) {
        status = KxSendPinMessage(device, &c->requestEvent, AVSM_START, AVSM_AUDIO_RENDER_PIN);
    } else if (from == KSSTATE_ACQUIRE && to == KSSTATE_STOP) {
        c->ringBase = nullptr;
    }
    if (!NT_SUCCESS(status)) {
        KPLAT_TRACE_ERROR("render pin %s -> %s failed: %s", KsStateName(from), KsStateName(to),
                          KsStatusName(status));
        return status;
    }
    KPLAT_TRACE_INFO("render pin %s -> %s", KsStateName(from), KsStateName(to));
    WriteRelease(&c->state, to);
    if (c->header != nullptr)
        KxWriteHeaderWord(c->header, kRenderStateOffset, to);
    return STATUS_SUCCESS;
}

void StepDown(AudioRenderPinContext* c) {
    PAGED_CODE();
    if (StateOf(c) == KSSTATE_RUN)
        Step(c, KSSTATE_PAUSE);
    KxAsyncSenderDrain(&c->pointers, kPinTeardownPolls);
    if (StateOf(c) == KSSTATE_PAUSE)
        Step(c, KSSTATE_ACQUIRE);
    if (StateOf(c) == KSSTATE_ACQUIRE)
        Step(c, KSSTATE_STOP);
}

void Teardown(AudioRenderPinContext* c) {
    PAGED_CODE();
    StepDown(c);
    // Whatever the state steps could not reach (a removed device) still ends here.
    KxAsyncSenderDrain(&c->pointers, 0);
    ReleaseAllHeld(c);
    if (c->counted)
        InterlockedDecrement(&g_renderInstances[c->pinId]);
    c->counted = FALSE;
    if (c->timerResolution)
        ExSetTimerResolution(10000, FALSE);
    c->timerResolution = FALSE;
}

void FreeRenderPin(PVOID item) {
    auto* c = static_cast<AudioRenderPinContext*>(item);
    c->pin->Context = nullptr;
    Teardown(c);
    PoolFree(c);
}

void RenderSleep(PKSPIN pin, DEVICE_POWER_STATE) {
    PAGED_CODE();
    AudioRenderPinContext* c = ContextOf(pin);
    if (c == nullptr)
        return;
    c->sleepState = StateOf(c);
    if (c->sleepState != KSSTATE_STOP)
        StepDown(c);
}

void RenderWake(PKSPIN pin, DEVICE_POWER_STATE) {
    PAGED_CODE();
    AudioRenderPinContext* c = ContextOf(pin);
    if (c == nullptr)
        return;
    const KSSTATE wanted = c->sleepState;
    if (wanted != KSSTATE_STOP && NT_SUCCESS(Step(c, KSSTATE_ACQUIRE))) {
        if (wanted >= KSSTATE_PAUSE && NT_SUCCESS(Step(c, KSSTATE_PAUSE)) && wanted == KSSTATE_RUN &&
            NT_SUCCESS(Step(c, KSSTATE_RUN)))
            KsPinAttemptProcessing(pin, TRUE);
    }
    c->sleepState = KSSTATE_STOP;
}

NTSTATUS ApplyFormat(AudioRenderPinContext* c, const KSDATARANGE* range) {
    PAGED_CODE();
    if (range != nullptr) {
        NTSTATUS status = ValidateAudioFormat(true, c->pin->Id, c->pin->Descriptor, c->pin->ConnectionFormat, range);
        if (!NT_SUCCESS(status))
            return status;
    }
    if (c->filter == nullptr || StateOf(c) != KSSTATE_STOP)
        return STATUS_INVALID_DEVICE_REQUEST;
    return KxApplyPinFormat(c->pin, 4, &c->format);
}

// A change of format on the created pin.
NTSTATUS ApplyNewFormat(PKSPIN pin, const KSDATARANGE* range) { return ApplyFormat(ContextOf(pin), range); }

// Copies n bytes to the ring at writeIndex, split at its end (frame lock held).
void CopyToRingLocked(AudioRenderPinContext* c, const UCHAR* bytes, ULONG n) {
    UCHAR* ring = reinterpret_cast<UCHAR*>(c->ringBase) + c->ringBase->ringOffset;
    const ULONG write = KxReadHeaderWord(c->ringBase, kWriteIndexOffset);
    const ULONG first = n < c->ringBytes - write ? n : c->ringBytes - write;
    RtlCopyMemory(ring + write, bytes, first);
    if (n > first)
        RtlCopyMemory(ring, bytes + first, n - first);
    const ULONG next = write + n;
    KxWriteHeaderWord(c->ringBase, kWriteIndexOffset, next >= c->ringBytes ? next - c->ringBytes : next);
}

// One frame: STATUS_SUCCESS when it was taken and another follows, STATUS_DEVICE_NOT_READY
// when the frames are used up or the ring has no room for this one (it stays queued),
// STATUS_END_OF_FILE without a frame.
NTSTATUS FrameStep(AudioRenderPinContext* c) {
    PKSSTREAM_POINTER sp = KsPinGetLeadingEdgeStreamPointer(c->pin, KSSTREAM_POINTER_STATE_LOCKED);
    if (sp == nullptr)
        return STATUS_END_OF_FILE;
    // DataUsed is the client's word: never more than the frame holds.
    ULONG n = sp->StreamHeader->DataUsed;
    if (n > sp->StreamHeader->FrameExtent)
        n = sp->StreamHeader->FrameExtent;
    if (n > sp->OffsetIn.Remaining)
        n = sp->OffsetIn.Remaining;
    const ULONG sampleBytes = c->format.bits / 8;
    const bool copy = n / sampleBytes > 0;
    if (copy && n >= c->ringBytes) {
        KPLAT_TRACE_ERROR("render frame of %u bytes exceeds the %u-byte ring: dropped", n, c->ringBytes);
    } else if (copy) {
        const ULONG write = KxReadHeaderWord(c->ringBase, kWriteIndexOffset);
        const ULONG read = KxReadHeaderWord(c->ringBase, kReadIndexOffset);
        const ULONG room = c->ringBytes - 1 - KxRingFill(write, read, c->ringBytes);
        PKSSTREAM_POINTER clone = nullptr;
        if (n > room || KxAsyncSenderOutstanding(&c->pointers) >= LONG(kMaxOutstandingRequests) ||
            !NT_SUCCESS(KsStreamPointerClone(sp, nullptr, 0, &clone))) {
            // Stays queued; the next completion resumes processing.
            KsStreamPointerUnlock(sp, FALSE);
            return STATUS_DEVICE_NOT_READY;
        }
        KIRQL irql;
        KeAcquireSpinLock(&c->frameLock, &irql);
        CopyToRingLocked(c, sp->OffsetIn.Data, n);
        c->bytesWritten += n;
        KeReleaseSpinLock(&c->frameLock, irql);
        BOOLEAN sent = FALSE;
        SendAsyncRequest(&c->pointers, c->device->ksDevice, KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_STREAMPOINTER,
                         &n, sizeof(n), nullptr, 0, &sent);
        if (!sent) {
            // No completion will come for it: the frame is not held.
            KeAcquireSpinLock(&c->frameLock, &irql);
            KsStreamPointerDelete(clone);
            KeReleaseSpinLock(&c->frameLock, irql);
        }
        const NTSTATUS status = KsStreamPointerAdvanceOffsets(sp, sp->OffsetIn.Remaining, 0, TRUE);
        KsStreamPointerUnlock(sp, FALSE);
        return status;
    }
    // Taken (counted in the position) but not copied: shorter than a sample, or too large.
    KIRQL irql;
    KeAcquireSpinLock(&c->frameLock, &irql);
    c->bytesWritten += n;
    KeReleaseSpinLock(&c->frameLock, irql);
    const NTSTATUS status = KsStreamPointerAdvanceOffsets(sp, sp->OffsetIn.Remaining, 0, TRUE);
    KsStreamPointerUnlock(sp, FALSE);
    return status;
}

} // namespace

NTSTATUS RenderPinCreate(PKSPIN pin, PIRP) {
    PAGED_CODE();
    if (pin->Id >= 2)
        return STATUS_INVALID_DEVICE_REQUEST;
    auto* c = static_cast<AudioRenderPinContext*>(PoolAllocate(sizeof(AudioRenderPinContext)));
    if (c == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    c->pin = pin;
    c->state = KSSTATE_STOP;
    c->sleepState = KSSTATE_STOP;
    KeInitializeEvent(&c->requestEvent, NotificationEvent, FALSE);
    c->device = KxPinDevice(pin);
    c->filter = static_cast<AudioFilterContext*>(pin->Context);
    c->pinId = pin->Id;
    c->format = {1, 48000, 24};
    c->frameMilliseconds = kPinFrameMilliseconds;
    KeInitializeSpinLock(&c->frameLock);
    KxAsyncSenderInit(&c->pointers, PointerDone, c);
    KsPinRegisterPowerCallbacks(pin, RenderSleep, RenderWake);
    c->counted = TRUE;
    NTSTATUS status = STATUS_SUCCESS;
    if (InterlockedIncrement(&g_renderInstances[c->pinId]) > 1 &&
        !KxWaitForSingleInstance(&g_renderInstances[c->pinId], kPinCreatePolls)) {
        KPLAT_TRACE_ERROR("render pin: another instance is still there");
        status = STATUS_INVALID_DEVICE_REQUEST;
    }
    if (NT_SUCCESS(status)) {
        ExSetTimerResolution(10000, TRUE);
        c->timerResolution = TRUE;
        status = ApplyFormat(c, nullptr);
    }
    if (NT_SUCCESS(status))
        status = KsAddItemToObjectBag(pin->Bag, c, FreeRenderPin);
    if (!NT_SUCCESS(status)) {
        KsPinRegisterPowerCallbacks(pin, nullptr, nullptr);
        Teardown(c);
        PoolFree(c);
        return status;
    }
    pin->Context = c;
    return STATUS_SUCCESS;
}

NTSTATUS RenderPinSetDataFormat(PKSPIN pin, PKSDATAFORMAT oldFormat, PKSMULTIPLE_ITEM,
                                const KSDATARANGE* range, const KSATTRIBUTE_LIST*) {
    PAGED_CODE();
    return KxAudioPinSetDataFormat(pin, oldFormat, range, true, ApplyNewFormat);
}

NTSTATUS RenderPinSetDeviceState(PKSPIN pin, KSSTATE to, KSSTATE) {
    PAGED_CODE();
    AudioRenderPinContext* c = ContextOf(pin);
    if (c == nullptr)
        return STATUS_SUCCESS;
    return Step(c, to);
}

// IRQL: up to DISPATCH_LEVEL.
NTSTATUS RenderPinProcess(PKSPIN pin) {
    AudioRenderPinContext* c = ContextOf(pin);
    if (c == nullptr || c->device == nullptr || ReadAcquire(&c->device->present) == 0 ||
        c->ringBase == nullptr || c->format.bits == 0 || StateOf(c) != KSSTATE_RUN)
        return STATUS_INVALID_DEVICE_REQUEST;
    NTSTATUS status;
    do
        status = FrameStep(c);
    while (status == STATUS_SUCCESS);
    return status == STATUS_DEVICE_NOT_READY ? STATUS_PENDING : STATUS_SUCCESS;
}

void RenderPinReset(PKSPIN) { KPLAT_TRACE_VERBOSE("render pin reset"); }
void RenderPinDisconnect(PKSPIN) { KPLAT_TRACE_VERBOSE("render pin disconnect"); }

NTSTATUS AudioPositionHandler(PIRP irp, PKSIDENTIFIER, PVOID data) {
    PAGED_CODE();
    PKSPIN pin = KsGetPinFromIrp(irp);
    AudioRenderPinContext* c = ContextOf(pin);
    if (c == nullptr || c->device == nullptr || ReadAcquire(&c->device->present) == 0)
        return STATUS_INVALID_PARAMETER;
    if (IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength <
        sizeof(KSAUDIO_POSITION)) {
        irp->IoStatus.Information = sizeof(KSAUDIO_POSITION);
        return STATUS_BUFFER_TOO_SMALL;
    }
    KIRQL irql;
    KeAcquireSpinLock(&c->frameLock, &irql);
    const LONGLONG written = LONGLONG(c->bytesWritten);
    KeReleaseSpinLock(&c->frameLock, irql);
    auto* position = static_cast<PKSAUDIO_POSITION>(data);
    position->PlayOffset = 0;
    position->WriteOffset = 0;
    const KSSTATE state = StateOf(c);
    if (c->header != nullptr) {
        if (state == KSSTATE_PAUSE || state == KSSTATE_RUN) {
            ULONG64 played = 0;
            RtlCopyMemory(&played, reinterpret_cast<const UCHAR*>(c->header) + offsetof(AvStreamBufferHeader, bytesPlayed),
                          sizeof(played));
            position->PlayOffset = LONGLONG(played);
            position->WriteOffset = written;
        } else if (state == KSSTATE_STOP) {
            position->PlayOffset = written;
            position->WriteOffset = written;
        }
    }
    irp->IoStatus.Information = sizeof(KSAUDIO_POSITION);
    return STATUS_SUCCESS;
}
