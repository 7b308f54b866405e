// The audio capture pin: frames filled from the capture ring of the shared buffer, a
// threshold request parked in the device driver when a frame cannot be filled yet, and the
// pin's states mirrored to the device driver.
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

// One per pin instance, in the pin's object bag and Context. State changes, format and
// header are written under the pin's control mutex at PASSIVE_LEVEL; Process reads them
// (one Process call at a time) and alone moves the ring's readIndex.
struct AudioCapturePinContext {
    PKSPIN pin;
    volatile LONG state; // KSSTATE, interlocked
    KEVENT requestEvent;
    KxAvstreamAudioDevice* device;
    AudioFilterContext* filter;
    ULONG pinId;
    KxPinFormat format;
    ULONG frameMilliseconds;
    AvStreamBufferHeader* header; // the capture header, taken at acquire
    ULONG bytesPerChannelSecond;
    ULONG ringBytes;
    KxAsyncSender thresholds; // outstanding threshold requests
    volatile LONG thresholdParked; // 1 while a threshold request is out (interlocked)
    BOOLEAN counted;          // holds one of the global instance count
    BOOLEAN timerResolution;  // holds a 1 ms timer-resolution request
};

KSSTATE StateOf(const AudioCapturePinContext* c) {
    return static_cast<KSSTATE>(ReadAcquire(&c->state));
}

AudioCapturePinContext* ContextOf(PKSPIN pin) {
    return pin ? static_cast<AudioCapturePinContext*>(pin->Context) : nullptr;
}

// At up to DISPATCH_LEVEL, in the device driver's context; the teardown waits for it.
void ThresholdDone(PVOID context, NTSTATUS status, ULONG_PTR, PVOID) {
    auto* c = static_cast<AudioCapturePinContext*>(context);
    // Cleared before processing is asked for, so the next Process may park another.
    InterlockedExchange(&c->thresholdParked, 0);
    if (NT_SUCCESS(status))
        KsPinAttemptProcessing(c->pin, TRUE);
}

// One step of the state machine (adjacent states).
NTSTATUS Step(AudioCapturePinContext* c, KSSTATE to) {
    PAGED_CODE();
    KxAvstreamAudioDevice* device = c->device;
    if (device == nullptr || ReadAcquire(&device->present) == 0)
        return STATUS_SUCCESS;
    const KSSTATE from = StateOf(c);
    if (to == from)
        return STATUS_SUCCESS;
    NTSTATUS status = STATUS_SUCCESS;
    if (from == KSSTATE_STOP && to == KSSTATE_ACQUIRE) {
        status = KxSendSetFormat(device, &c->requestEvent, c->format, AVSM_AUDIO_CAPTURE_PIN);
        if (NT_SUCCESS(status)) {
            c->header = device->captureHeader;
            if (c->header != nullptr) {
                KxPrepareRing(c->header, c->format, false, &c->bytesPerChannelSecond, &c->ringBytes);
                status = KxSendPinMessage(device, &c->requestEvent, AVSM_SHARED_BUFFER_READY,
                                          AVSM_AUDIO_CAPTURE_PIN);
            }
        }
    } else if (from == KSSTATE_RUN && to == KSSTATE_PAUSE) {
        status = KxSendPinMessage(device, &c->requestEvent, AVSM_STOP, AVSM_AUDIO_CAPTURE_PIN);
    } else if (from == KSSTATE_PAUSE && to == KSSTATE_RUN) {
        status = KxSendPinMessage(device, &c->requestEvent, AVSM_START, AVSM_AUDIO_CAPTURE_PIN);
    }
    if (!NT_SUCCESS(status)) {
        KPLAT_TRACE_ERROR("capture pin %s -> %s failed: %s", KsStateName(from), KsStateName(to),
                          KsStatusName(status));
        return status;
    }
    KPLAT_TRACE_INFO("capture pin %s -> %s", KsStateName(from), KsStateName(to));
    WriteRelease(&c->state, to);
    return STATUS_SUCCESS;
}

void Teardown(AudioCapturePinContext* c) {
    PAGED_CODE();
    if (StateOf(c) == KSSTATE_RUN)
        Step(c, KSSTATE_PAUSE);
    KxAsyncSenderDrain(&c->thresholds, kPinTeardownPolls);
    if (StateOf(c) == KSSTATE_PAUSE)
        Step(c, KSSTATE_ACQUIRE);
    if (StateOf(c) == KSSTATE_ACQUIRE)
        Step(c, KSSTATE_STOP);
    if (c->counted)
        InterlockedDecrement(&g_captureInstances[c->pinId]);
    c->counted = FALSE;
    if (c->timerResolution)
        ExSetTimerResolution(10000, FALSE);
    c->timerResolution = FALSE;
}

void FreeCapturePin(PVOID item) {
    auto* c = static_cast<AudioCapturePinContext*>(item);
    c->pin->Context = nullptr;
    Teardown(c);
    PoolFree(c);
}

NTSTATUS ApplyFormat(AudioCapturePinContext* c, const KSDATARANGE* range) {
    PAGED_CODE();
    if (range != nullptr) {
        NTSTATUS status = ValidateAudioFormat(false, c->pin->Id, c->pin->Descriptor, c->pin->ConnectionFormat, range);
        if (!NT_SUCCESS(status))
            return status;
    }
    if (c->filter == nullptr || StateOf(c) == KSSTATE_RUN)
        return STATUS_INVALID_DEVICE_REQUEST;
    return KxApplyPinFormat(c->pin, 16, &c->format);
}

// A change of format on the created pin.
NTSTATUS ApplyNewFormat(PKSPIN pin, const KSDATARANGE* range) { return ApplyFormat(ContextOf(pin), range); }

// Copies n ring bytes from readIndex into the frame, split at the ring's end.
ULONG CopyFromRing(const AudioCapturePinContext* c, ULONG read, PUCHAR out, ULONG n) {
    const UCHAR* ring = reinterpret_cast<const UCHAR*>(c->header) + c->header->ringOffset;
    const ULONG first = n < c->ringBytes - read ? n : c->ringBytes - read;
    RtlCopyMemory(out, ring + read, first);
    if (n > first)
        RtlCopyMemory(out + first, ring, n - first);
    const ULONG next = read + n;
    return next >= c->ringBytes ? next - c->ringBytes : next;
}

} // namespace

NTSTATUS CapturePinCreate(PKSPIN pin, PIRP) {
    PAGED_CODE();
    if (pin->Id >= 2)
        return STATUS_INVALID_DEVICE_REQUEST;
    auto* c = static_cast<AudioCapturePinContext*>(PoolAllocate(sizeof(AudioCapturePinContext)));
    if (c == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    c->pin = pin;
    c->state = KSSTATE_STOP;
    KeInitializeEvent(&c->requestEvent, NotificationEvent, FALSE);
    c->device = KxPinDevice(pin);
    c->filter = static_cast<AudioFilterContext*>(pin->Context);
    c->pinId = pin->Id;
    c->format = {1, 48000, 24};
    c->frameMilliseconds = kPinFrameMilliseconds;
    KxAsyncSenderInit(&c->thresholds, ThresholdDone, c);
    c->counted = TRUE;
    NTSTATUS status = STATUS_SUCCESS;
    if (InterlockedIncrement(&g_captureInstances[c->pinId]) > 1 &&
        !KxWaitForSingleInstance(&g_captureInstances[c->pinId], kPinCreatePolls)) {
        KPLAT_TRACE_ERROR("capture pin: another instance is still there");
        status = STATUS_INVALID_DEVICE_REQUEST;
    }
    if (NT_SUCCESS(status)) {
        ExSetTimerResolution(10000, TRUE);
        c->timerResolution = TRUE;
        status = ApplyFormat(c, nullptr);
    }
    if (NT_SUCCESS(status))
        status = KsAddItemToObjectBag(pin->Bag, c, FreeCapturePin);
    if (!NT_SUCCESS(status)) {
        Teardown(c);
        PoolFree(c);
        return status;
    }
    pin->Context = c;
    return STATUS_SUCCESS;
}

NTSTATUS CapturePinSetDataFormat(PKSPIN pin, PKSDATAFORMAT oldFormat, PKSMULTIPLE_ITEM,
                                 const KSDATARANGE* range, const KSATTRIBUTE_LIST*) {
    PAGED_CODE();
    return KxAudioPinSetDataFormat(pin, oldFormat, range, false, ApplyNewFormat);
}

NTSTATUS CapturePinSetDeviceState(PKSPIN pin, KSSTATE to, KSSTATE) {
    PAGED_CODE();
    AudioCapturePinContext* c = ContextOf(pin);
    if (c == nullptr)
        return STATUS_SUCCESS;
    return Step(c, to);
}

NTSTATUS CapturePinProcess(PKSPIN pin) {
    PAGED_CODE();
    AudioCapturePinContext* c = ContextOf(pin);
    if (c == nullptr || c->device == nullptr || ReadAcquire(&c->device->present) == 0 ||
        c->header == nullptr || c->ringBytes == 0 || c->format.bits == 0 ||
        StateOf(c) != KSSTATE_RUN)
        return STATUS_INVALID_DEVICE_REQUEST;
    ULONG read = KxReadHeaderWord(c->header, kReadIndexOffset);
    ULONG available = KxRingFill(KxReadHeaderWord(c->header, kWriteIndexOffset), read, c->ringBytes);
    NTSTATUS result = STATUS_SUCCESS;
    // An empty ring parks a threshold for the first frame too, else nothing would wake us.
    for (;;) {
        PKSSTREAM_POINTER sp = KsPinGetLeadingEdgeStreamPointer(pin, KSSTREAM_POINTER_STATE_LOCKED);
        if (sp == nullptr)
            break;
        ULONG n = sp->OffsetOut.Remaining;
        if (n == 0) {
            // A frame without room: give it back rather than copy nothing forever.
            KsStreamPointerAdvanceOffsetsAndUnlock(sp, 0, 0, TRUE);
            continue;
        }
        // A frame larger than half the ring is filled in pieces, so it never waits for more
        // than the ring can hold.
        if (n > c->ringBytes / 2)
            n = c->ringBytes / 2;
        if (n >= available) {
            // Filled only when strictly more is there; one parked threshold at a time.
            if (InterlockedCompareExchange(&c->thresholdParked, 1, 0) == 0) {
                BOOLEAN sent = FALSE;
                NTSTATUS status = SendAsyncRequest(&c->thresholds, c->device->ksDevice,
                                                   KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_THRESHOLD,
                                                   &n, sizeof(n), nullptr, 0, &sent);
                if (!sent)
                    InterlockedExchange(&c->thresholdParked, 0);
                result = status == STATUS_PENDING ? STATUS_PENDING : STATUS_SUCCESS;
            } else {
                result = STATUS_PENDING;
            }
            KsStreamPointerUnlock(sp, FALSE);
            break;
        }
        read = CopyFromRing(c, read, sp->OffsetOut.Data, n);
        KxWriteHeaderWord(c->header, kReadIndexOffset, read);
        KsStreamPointerAdvanceOffsetsAndUnlock(sp, 0, n, FALSE);
        available -= n;
    }
    return result;
}

NTSTATUS AudioLatencyHandler(PIRP irp, PKSIDENTIFIER, PVOID data) {
    PAGED_CODE();
    PKSPIN pin = KsGetPinFromIrp(irp);
    KxAvstreamAudioDevice* device = pin ? KxPinDevice(pin) : nullptr;
    if (pin == nullptr || pin->Context == nullptr || device == nullptr ||
        ReadAcquire(&device->present) == 0)
        return STATUS_INVALID_PARAMETER;
    if (IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength < sizeof(KSTIME)) {
        irp->IoStatus.Information = sizeof(KSTIME);
        return STATUS_BUFFER_TOO_SMALL;
    }
    auto* time = static_cast<PKSTIME>(data);
    time->Time = 0;
    time->Numerator = 1;
    time->Denominator = 1;
    irp->IoStatus.Information = sizeof(KSTIME);
    return STATUS_SUCCESS;
}
