// The MIDI capture pin: up to four retrieve requests parked in the device driver, their
// bytes gathered in a FIFO, frames of KSMUSICFORMAT events cut after the first
// end-of-exclusive byte.
#include <kx/KxIoctl.h>

#include "descriptors/Handlers.h"
#include "midi/ByteFifo.h"
#include "midi/MidiFilter.h"
#include "midi/MidiPinResources.h"
#include "primitives/KernelPool.h"
#include "requests/InternalRequests.h"
#include "trace/TraceNames.h"

namespace {

constexpr ULONG kReadBuffers = 8;
constexpr ULONG kMaxRetrieves = 4;
constexpr ULONG kFifoBytes = 4096;

// One per pin, in its object bag and Context. State steps run at PASSIVE_LEVEL under the
// control mutex; Process (PASSIVE_LEVEL, one at a time) and the completions (up to
// DISPATCH_LEVEL) share the FIFO under fifoLock; busy flags are interlocked.
struct MidiCapturePinContext {
    PKSPIN pin;
    volatile LONG state;
    KEVENT requestEvent;
    KxAvstreamAudioDevice* device;
    MidiFilterContext* filter;
    ULONG pinId;
    MidiPinResources resources;
    LONG active;
    KxAsyncSender retrieves;
    KSPIN_LOCK fifoLock;
    ULONG nextRead; // Process only
    volatile LONG busy[kReadBuffers];
    UCHAR readBuffers[kReadBuffers][kMidiRequestBytes];
    UCHAR peekBuffer[kMidiRequestBytes];
    UCHAR fifoBytes[kFifoBytes];
    ByteFifo fifo; // fifoLock
};

KSSTATE StateOf(const MidiCapturePinContext* c) { return static_cast<KSSTATE>(ReadAcquire(&c->state)); }

MidiCapturePinContext* ContextOf(PKSPIN pin) {
    return pin ? static_cast<MidiCapturePinContext*>(pin->Context) : nullptr;
}

void RetrieveDone(PVOID context, NTSTATUS status, ULONG_PTR information, PVOID output) {
    auto* c = static_cast<MidiCapturePinContext*>(context);
    const ULONG index = ULONG((static_cast<UCHAR*>(output) - &c->readBuffers[0][0]) / kMidiRequestBytes);
    if (NT_SUCCESS(status) && information > 0 && index < kReadBuffers) {
        const ULONG n = information > kMidiRequestBytes ? kMidiRequestBytes : ULONG(information);
        KIRQL irql;
        KeAcquireSpinLock(&c->fifoLock, &irql);
        if (ByteFifoRoom(&c->fifo) >= n)
            ByteFifoWrite(&c->fifo, c->readBuffers[index], n);
        else
            KPLAT_TRACE_WARNING("MIDI capture: %u bytes dropped, the FIFO is full", n);
        KeReleaseSpinLock(&c->fifoLock, irql);
    }
    if (index < kReadBuffers)
        InterlockedExchange(&c->busy[index], 0);
    if (StateOf(c) == KSSTATE_RUN) {
        if (status == STATUS_DEVICE_NOT_CONNECTED)
            WriteRelease(&c->state, KSSTATE_STOP);
        else
            KsPinAttemptProcessing(c->pin, TRUE);
    }
}

NTSTATUS Step(MidiCapturePinContext* c, KSSTATE to) {
    PAGED_CODE();
    KxAvstreamAudioDevice* device = c->device;
    if (device == nullptr || ReadAcquire(&device->present) == 0)
        return STATUS_SUCCESS;
    const KSSTATE from = StateOf(c);
    if (to == from)
        return STATUS_SUCCESS;
    if (from == KSSTATE_ACQUIRE && to == KSSTATE_PAUSE) {
        c->nextRead = 0;
        KIRQL irql;
        KeAcquireSpinLock(&c->fifoLock, &irql);
        ByteFifoReset(&c->fifo);
        KeReleaseSpinLock(&c->fifoLock, irql);
    } else if (from == KSSTATE_RUN && to == KSSTATE_PAUSE) {
        WriteRelease(&c->state, KSSTATE_PAUSE); // Process sends no more reads
        if (c->active) {
            NTSTATUS status = KxSendMidiPortRequest(device, &c->requestEvent, KX_INTERNAL_IOCTL_MIDI_DEACTIVATE,
                                                    kMidiDirectionCapture, c->resources.port);
            if (!NT_SUCCESS(status)) {
                WriteRelease(&c->state, from);
                return status;
            }
            c->active = 0;
        }
        KxAsyncSenderDrain(&c->retrieves, kMidiPinTeardownPolls);
    } else if (from == KSSTATE_PAUSE && to == KSSTATE_RUN && !c->active) {
        NTSTATUS status = KxSendMidiPortRequest(device, &c->requestEvent, KX_INTERNAL_IOCTL_MIDI_ACTIVATE,
                                                kMidiDirectionCapture, c->resources.port);
        if (!NT_SUCCESS(status))
            return status;
        c->active = 1;
    }
    WriteRelease(&c->state, to);
    return STATUS_SUCCESS;
}

void Teardown(MidiCapturePinContext* c) {
    PAGED_CODE();
    if (StateOf(c) == KSSTATE_RUN)
        Step(c, KSSTATE_PAUSE);
    if (StateOf(c) == KSSTATE_PAUSE)
        Step(c, KSSTATE_ACQUIRE);
    if (StateOf(c) == KSSTATE_ACQUIRE)
        Step(c, KSSTATE_STOP);
    KxAsyncSenderDrain(&c->retrieves, 0);
    KxReleaseMidiPinTimer(&c->resources);
}

void FreeMidiCapturePin(PVOID item) {
    auto* c = static_cast<MidiCapturePinContext*>(item);
    c->pin->Context = nullptr;
    Teardown(c);
    PoolFree(c);
}

// The next read buffer not in flight, taken; -1 when all are.
LONG TakeReadBuffer(MidiCapturePinContext* c) {
    for (ULONG i = 0; i < kReadBuffers; ++i) {
        const ULONG index = (c->nextRead + i) % kReadBuffers;
        if (InterlockedCompareExchange(&c->busy[index], 1, 0) == 0) {
            c->nextRead = (index + 1) % kReadBuffers;
            return LONG(index);
        }
    }
    return -1;
}

// Bytes of the next frame: the FIFO's fill, cut after the first end-of-exclusive byte.
ULONG NextEventBytes(MidiCapturePinContext* c) {
    KIRQL irql;
    KeAcquireSpinLock(&c->fifoLock, &irql);
    ULONG count = ByteFifoFill(&c->fifo);
    const ULONG peeked = ByteFifoPeek(&c->fifo, c->peekBuffer, kMidiRequestBytes);
    KeReleaseSpinLock(&c->fifoLock, irql);
    if (peeked == count)
        for (ULONG i = 0; i + 1 < peeked; ++i)
            if (c->peekBuffer[i] == 0xF7) {
                count = i + 1;
                break;
            }
    return count;
}

} // namespace

NTSTATUS MidiCapturePinCreate(PKSPIN pin, PIRP) {
    PAGED_CODE();
    auto* c = static_cast<MidiCapturePinContext*>(PoolAllocate(sizeof(MidiCapturePinContext)));
    if (c == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    if (!KxTakeMidiPinPort(&c->resources, kMidiDirectionCapture)) {
        PoolFree(c);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    c->pin = pin;
    c->state = KSSTATE_STOP;
    KeInitializeEvent(&c->requestEvent, NotificationEvent, FALSE);
    c->device = KxMidiPinDevice(pin);
    c->filter = static_cast<MidiFilterContext*>(pin->Context);
    c->pinId = pin->Id;
    KeInitializeSpinLock(&c->fifoLock);
    ByteFifoInit(&c->fifo, c->fifoBytes, kFifoBytes);
    KxAsyncSenderInit(&c->retrieves, RetrieveDone, c);
    return KxFinishMidiPinCreate(pin, &c->resources, c, FreeMidiCapturePin);
}

NTSTATUS MidiCapturePinClose(PKSPIN pin, PIRP) {
    PAGED_CODE();
    MidiCapturePinContext* c = ContextOf(pin);
    if (c != nullptr)
        KxReleaseMidiPinPort(&c->resources);
    return STATUS_SUCCESS;
}

NTSTATUS MidiCapturePinSetDataFormat(PKSPIN pin, PKSDATAFORMAT, PKSMULTIPLE_ITEM, const KSDATARANGE* range,
                                     const KSATTRIBUTE_LIST*) {
    return KxMidiPinSetDataFormat(pin, range);
}

NTSTATUS MidiCapturePinSetDeviceState(PKSPIN pin, KSSTATE to, KSSTATE) {
    PAGED_CODE();
    MidiCapturePinContext* c = ContextOf(pin);
    return c ? Step(c, to) : STATUS_SUCCESS;
}

NTSTATUS MidiCapturePinProcess(PKSPIN pin) {
    PAGED_CODE();
    MidiCapturePinContext* c = ContextOf(pin);
    if (c == nullptr || StateOf(c) != KSSTATE_RUN)
        return STATUS_SUCCESS;
    NTSTATUS result = STATUS_PENDING;
    const ULONG count = NextEventBytes(c);
    if (count != 0) {
        PKSSTREAM_POINTER sp = KsPinGetLeadingEdgeStreamPointer(pin, KSSTREAM_POINTER_STATE_LOCKED);
        result = STATUS_SUCCESS;
        if (sp != nullptr) {
            const ULONG remaining = sp->OffsetOut.Remaining;
            RtlZeroMemory(sp->OffsetOut.Data, remaining);
            ULONG advance = 0;
            if (remaining > sizeof(KSMUSICFORMAT)) {
                ULONG bytes = count < remaining - sizeof(KSMUSICFORMAT) ? count : remaining - sizeof(KSMUSICFORMAT);
                advance = sizeof(KSMUSICFORMAT) + ((bytes + 3) & ~3u);
                if (advance > remaining) {
                    // The padding must fit the frame too: fewer bytes now, the rest next frame.
                    bytes = (remaining - sizeof(KSMUSICFORMAT)) & ~3u;
                    advance = sizeof(KSMUSICFORMAT) + bytes;
                }
                KIRQL irql;
                KeAcquireSpinLock(&c->fifoLock, &irql);
                bytes = ByteFifoRead(&c->fifo, sp->OffsetOut.Data + sizeof(KSMUSICFORMAT), bytes);
                KeReleaseSpinLock(&c->fifoLock, irql);
                const KSMUSICFORMAT head = {0, bytes};
                RtlCopyMemory(sp->OffsetOut.Data, &head, sizeof(head));
            }
            result = KsStreamPointerAdvanceOffsets(sp, 0, advance, TRUE);
            KsStreamPointerUnlock(sp, FALSE);
        }
    }
    if (StateOf(c) == KSSTATE_RUN && KxAsyncSenderOutstanding(&c->retrieves) < LONG(kMaxRetrieves)) {
        const LONG index = TakeReadBuffer(c);
        if (index >= 0) {
            RtlZeroMemory(c->readBuffers[index], kMidiRequestBytes);
            MidiPortRequest request = {kMidiDirectionCapture, c->resources.port};
            BOOLEAN sent = FALSE;
            SendAsyncRequest(&c->retrieves, c->device->ksDevice, KX_INTERNAL_IOCTL_MIDI_RETRIEVE, &request,
                             sizeof(request), c->readBuffers[index], kMidiRequestBytes, &sent);
            if (!sent)
                InterlockedExchange(&c->busy[index], 0);
        }
    }
    return result;
}
