// The MIDI render pin: every KSMUSICFORMAT event of a frame goes to the device driver's
// MIDI output as render stream-pointer requests of at most 2040 bytes, in order; each
// request holds (a clone of) its frame until it completes.
#include <kx/KxIoctl.h>

#include "descriptors/Handlers.h"
#include "midi/MidiFilter.h"
#include "midi/MidiPinResources.h"
#include "primitives/KernelPool.h"
#include "requests/InternalRequests.h"
#include "trace/TraceNames.h"

namespace {

constexpr ULONG kSendBuffers = 16;
constexpr ULONG kSendBufferBytes = 2048;
constexpr ULONG kMaxEventChunk = kSendBufferBytes - sizeof(MidiPortRequest); // 2040

// One per pin, in its object bag and Context. State steps at PASSIVE_LEVEL under the
// control mutex; Process (PASSIVE_LEVEL, one at a time) owns eventRemaining, eventPad and
// the send buffers; frameLock serialises the release of held frames.
struct MidiRenderPinContext {
    PKSPIN pin;
    volatile LONG state;
    KEVENT requestEvent;
    KSPIN_LOCK frameLock;
    KxAvstreamAudioDevice* device;
    MidiFilterContext* filter;
    ULONG pinId;
    MidiPinResources resources;
    LONG active;
    KxAsyncSender sends;
    volatile LONG sendsOut; // sends not yet done, interlocked; dropped before processing is asked for
    ULONG eventRemaining; // bytes of the current event not yet sent
    ULONG eventPad;       // padding after the current event
    ULONG nextSend;
    UCHAR sendBuffers[kSendBuffers][kSendBufferBytes];
};

KSSTATE StateOf(const MidiRenderPinContext* c) { return static_cast<KSSTATE>(ReadAcquire(&c->state)); }

MidiRenderPinContext* ContextOf(PKSPIN pin) {
    return pin ? static_cast<MidiRenderPinContext*>(pin->Context) : nullptr;
}

void ReleaseOldest(MidiRenderPinContext* c) {
    KIRQL irql;
    KeAcquireSpinLock(&c->frameLock, &irql);
    if (PKSSTREAM_POINTER clone = KsPinGetFirstCloneStreamPointer(c->pin))
        KsStreamPointerDelete(clone);
    KeReleaseSpinLock(&c->frameLock, irql);
}

void SendDone(PVOID context, NTSTATUS status, ULONG_PTR, PVOID) {
    auto* c = static_cast<MidiRenderPinContext*>(context);
    ReleaseOldest(c);
    // Dropped before processing is asked for, so a Process run before the sender's own count
    // falls still sends the next event.
    InterlockedDecrement(&c->sendsOut);
    if (NT_SUCCESS(status) && StateOf(c) == KSSTATE_RUN)
        KsPinAttemptProcessing(c->pin, TRUE);
}

void ReleaseAllHeld(MidiRenderPinContext* c) {
    KIRQL irql;
    KeAcquireSpinLock(&c->frameLock, &irql);
    while (PKSSTREAM_POINTER clone = KsPinGetFirstCloneStreamPointer(c->pin))
        KsStreamPointerDelete(clone);
    KeReleaseSpinLock(&c->frameLock, irql);
}

NTSTATUS Step(MidiRenderPinContext* c, KSSTATE to) {
    PAGED_CODE();
    KxAvstreamAudioDevice* device = c->device;
    if (device == nullptr || ReadAcquire(&device->present) == 0)
        return STATUS_SUCCESS;
    const KSSTATE from = StateOf(c);
    if (to == from)
        return STATUS_SUCCESS;
    if (from == KSSTATE_RUN && to == KSSTATE_PAUSE) {
        WriteRelease(&c->state, KSSTATE_PAUSE);
        if (c->active) {
            NTSTATUS status = KxSendMidiPortRequest(device, &c->requestEvent, KX_INTERNAL_IOCTL_MIDI_DEACTIVATE,
                                                    kMidiDirectionRender, c->resources.port);
            if (!NT_SUCCESS(status)) {
                WriteRelease(&c->state, from);
                return status;
            }
            c->active = 0;
        }
        KxAsyncSenderDrain(&c->sends, kMidiPinTeardownPolls);
    } else if (from == KSSTATE_PAUSE && to == KSSTATE_RUN && !c->active) {
        NTSTATUS status = KxSendMidiPortRequest(device, &c->requestEvent, KX_INTERNAL_IOCTL_MIDI_ACTIVATE,
                                                kMidiDirectionRender, c->resources.port);
        if (!NT_SUCCESS(status))
            return status;
        c->active = 1;
    }
    WriteRelease(&c->state, to);
    return STATUS_SUCCESS;
}

void Teardown(MidiRenderPinContext* c) {
    PAGED_CODE();
    if (StateOf(c) == KSSTATE_RUN)
        Step(c, KSSTATE_PAUSE);
    if (StateOf(c) == KSSTATE_PAUSE)
        Step(c, KSSTATE_ACQUIRE);
    if (StateOf(c) == KSSTATE_ACQUIRE)
        Step(c, KSSTATE_STOP);
    KxAsyncSenderDrain(&c->sends, 0);
    ReleaseAllHeld(c);
    KxReleaseMidiPinTimer(&c->resources);
}

void FreeMidiRenderPin(PVOID item) {
    auto* c = static_cast<MidiRenderPinContext*>(item);
    c->pin->Context = nullptr;
    Teardown(c);
    PoolFree(c);
}

// Moves the leading edge on by n bytes; true while it stays on the same frame.
bool Consume(PKSSTREAM_POINTER sp, ULONG n, NTSTATUS* status) {
    PKSSTREAM_HEADER frame = sp->StreamHeader;
    if (n >= sp->OffsetIn.Remaining) {
        *status = KsStreamPointerAdvanceOffsets(sp, sp->OffsetIn.Remaining, 0, TRUE);
        return false;
    }
    *status = KsStreamPointerAdvanceOffsets(sp, n, 0, FALSE);
    return NT_SUCCESS(*status) && sp->StreamHeader == frame;
}

// One frame, or what is left of it: STATUS_SUCCESS when it was used up and another
// follows, STATUS_DEVICE_NOT_READY when the frames are used up or the sends are (the frame
// then stays queued where it got to), STATUS_END_OF_FILE without a frame.
NTSTATUS FrameStep(MidiRenderPinContext* c) {
    PKSSTREAM_POINTER sp = KsPinGetLeadingEdgeStreamPointer(c->pin, KSSTREAM_POINTER_STATE_LOCKED);
    if (sp == nullptr)
        return STATUS_END_OF_FILE;
    // DataUsed is the client's word: never read past the frame it came in.
    ULONG used = sp->StreamHeader->DataUsed;
    if (used > sp->StreamHeader->FrameExtent)
        used = sp->StreamHeader->FrameExtent;
    NTSTATUS status = STATUS_SUCCESS;
    for (;;) {
        const ULONG consumed = sp->OffsetIn.Count - sp->OffsetIn.Remaining;
        const ULONG left = used > consumed ? used - consumed : 0;
        if (c->eventRemaining == 0) {
            if (left < sizeof(KSMUSICFORMAT)) {
                Consume(sp, sp->OffsetIn.Remaining, &status);
                break;
            }
            KSMUSICFORMAT head;
            RtlCopyMemory(&head, sp->OffsetIn.Data, sizeof(head));
            const ULONG room = left - sizeof(KSMUSICFORMAT);
            const ULONG bytes = head.ByteCount < room ? head.ByteCount : room;
            if (head.ByteCount > room)
                KPLAT_TRACE_WARNING("MIDI render: event of %u bytes cut to the frame's %u", head.ByteCount, room);
            c->eventRemaining = bytes;
            c->eventPad = ((bytes + 3) & ~3u) - bytes;
            if (!Consume(sp, sizeof(KSMUSICFORMAT), &status)) {
                c->eventRemaining = 0;
                break;
            }
            if (bytes == 0)
                continue;
        }
        const ULONG chunk = c->eventRemaining < kMaxEventChunk ? c->eventRemaining : kMaxEventChunk;
        PKSSTREAM_POINTER clone = nullptr;
        if (ReadAcquire(&c->sendsOut) >= LONG(kSendBuffers) ||
            !NT_SUCCESS(KsStreamPointerClone(sp, nullptr, 0, &clone))) {
            KsStreamPointerUnlock(sp, FALSE);
            return STATUS_DEVICE_NOT_READY;
        }
        UCHAR* buffer = c->sendBuffers[c->nextSend];
        RtlZeroMemory(buffer, kSendBufferBytes);
        const MidiPortRequest request = {kMidiDirectionRender, c->resources.port};
        RtlCopyMemory(buffer, &request, sizeof(request));
        RtlCopyMemory(buffer + sizeof(request), sp->OffsetIn.Data, chunk);
        BOOLEAN sent = FALSE;
        InterlockedIncrement(&c->sendsOut);
        SendAsyncRequest(&c->sends, c->device->ksDevice, KX_INTERNAL_IOCTL_MIDI_RENDER_STREAMPOINTER, buffer,
                         sizeof(request) + chunk, nullptr, 0, &sent);
        if (!sent) {
            InterlockedDecrement(&c->sendsOut);
            KIRQL irql;
            KeAcquireSpinLock(&c->frameLock, &irql);
            KsStreamPointerDelete(clone);
            KeReleaseSpinLock(&c->frameLock, irql);
            KsStreamPointerUnlock(sp, FALSE);
            return STATUS_DEVICE_NOT_READY;
        }
        c->nextSend = (c->nextSend + 1) % kSendBuffers;
        c->eventRemaining -= chunk;
        const ULONG skip = chunk + (c->eventRemaining == 0 ? c->eventPad : 0);
        if (!Consume(sp, skip, &status)) {
            c->eventRemaining = 0;
            break;
        }
    }
    KsStreamPointerUnlock(sp, FALSE);
    return status;
}

} // namespace

NTSTATUS MidiRenderPinCreate(PKSPIN pin, PIRP) {
    PAGED_CODE();
    auto* c = static_cast<MidiRenderPinContext*>(PoolAllocate(sizeof(MidiRenderPinContext)));
    if (c == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    if (!KxTakeMidiPinPort(&c->resources, kMidiDirectionRender)) {
        PoolFree(c);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    c->pin = pin;
    c->state = KSSTATE_STOP;
    KeInitializeEvent(&c->requestEvent, NotificationEvent, FALSE);
    KeInitializeSpinLock(&c->frameLock);
    c->device = KxMidiPinDevice(pin);
    c->filter = static_cast<MidiFilterContext*>(pin->Context);
    c->pinId = pin->Id;
    KxAsyncSenderInit(&c->sends, SendDone, c);
    return KxFinishMidiPinCreate(pin, &c->resources, c, FreeMidiRenderPin);
}

NTSTATUS MidiRenderPinClose(PKSPIN pin, PIRP) {
    PAGED_CODE();
    MidiRenderPinContext* c = ContextOf(pin);
    if (c != nullptr)
        KxReleaseMidiPinPort(&c->resources);
    return STATUS_SUCCESS;
}

NTSTATUS MidiRenderPinSetDataFormat(PKSPIN pin, PKSDATAFORMAT, PKSMULTIPLE_ITEM, const KSDATARANGE* range,
                                    const KSATTRIBUTE_LIST*) {
    return KxMidiPinSetDataFormat(pin, range);
}

NTSTATUS MidiRenderPinSetDeviceState(PKSPIN pin, KSSTATE to, KSSTATE) {
    PAGED_CODE();
    MidiRenderPinContext* c = ContextOf(pin);
    return c ? Step(c, to) : STATUS_SUCCESS;
}

NTSTATUS MidiRenderPinProcess(PKSPIN pin) {
    PAGED_CODE();
    MidiRenderPinContext* c = ContextOf(pin);
    if (c == nullptr || c->device == nullptr || ReadAcquire(&c->device->present) == 0 ||
        StateOf(c) != KSSTATE_RUN)
        return STATUS_INVALID_DEVICE_REQUEST;
    NTSTATUS status;
    do
        status = FrameStep(c);
    while (status == STATUS_SUCCESS);
    return STATUS_PENDING;
}
