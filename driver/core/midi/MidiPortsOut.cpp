// MIDI ports: parked render requests packed into event packets and written.
#include <kx/KxInternalRequests.h>

#include "kplat/Trace.h"
#include "midi/MidiPorts.h"

// Just wakes the worker, because the next write needs PASSIVE_LEVEL and completions may arrive at
// DISPATCH_LEVEL.
void MidiPorts::OnWriteComplete() {
    _midiOutEvent.Set();
}

NTSTATUS MidiPorts::SendMidiOut() {
    NTSTATUS status = STATUS_NO_MORE_ENTRIES;
    for (ULONG tried = 0; tried < kPortCount; ++tried) {
        status = SendMidiOutForPort(_nextRenderPort);
        if (status == STATUS_PENDING) {
            return status; // the next pass begins at this port again
        }
        _nextRenderPort = (_nextRenderPort + 1) % kPortCount;
    }
    return status;
}

// Keeps taking requests until one of them starts a write. Requests that are empty or fail are
// completed on the way and do not end the loop.
NTSTATUS MidiPorts::SendMidiOutForPort(ULONG port) {
    if (_link == nullptr || _render[port].queue == nullptr) {
        return STATUS_NO_MORE_ENTRIES;
    }
    while (!_link->WriteInFlight()) {
        WDFREQUEST request = nullptr;
        NTSTATUS status = WdfIoQueueRetrieveNextRequest(_render[port].queue, &request);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        PVOID buffer = nullptr;
        size_t length = 0;
        status = WdfRequestRetrieveInputBuffer(request, sizeof(MidiPortRequest), &buffer, &length);
        bool writeSent = false;
        if (NT_SUCCESS(status)) {
            // The MIDI bytes follow the header in the same buffer. The subtraction below can't
            // wrap, because the retrieve has checked that the header is there.
            const uint8_t* midi = static_cast<const uint8_t*>(buffer) + sizeof(MidiPortRequest);
            status = SendRenderBytes(midi, static_cast<uint32_t>(length - sizeof(MidiPortRequest)),
                                     &writeSent);
        }
        // The request completes as soon as its bytes are packed, without waiting for the USB
        // write. Its buffer must not be touched after this.
        WdfRequestCompleteWithInformation(request, status, 0);
        if (writeSent) {
            return STATUS_PENDING;
        }
    }
    // Reached when a write is in flight, so OnWriteComplete will bring the worker back.
    return STATUS_PENDING;
}

NTSTATUS MidiPorts::SendRenderBytes(const uint8_t* bytes, uint32_t count, bool* writeSent) {
    *writeSent = false;
    if (count == 0) {
        return STATUS_SUCCESS;
    }
    // The room is requested before packing, so it is sized by a bound and the real length is given
    // to EndWrite.
    const uint32_t capacity = _out.PacketBound(count);
    uint8_t* room = _link->BeginWrite(capacity);
    if (room == nullptr) {
        KPLAT_TRACE_ERROR("no room for a MIDI-out write of %u bytes", capacity);
        return STATUS_UNSUCCESSFUL;
    }
    const MidiOutPackResult packed = _out.Pack(bytes, count, room, capacity);
    if (packed.blockAudio) {
        _link->OnAudioBlockingSysex(); // before the message is written
    }
    // Also called for 0 bytes, which gives the room back; writeSent then stays false and the
    // caller goes on with the next request.
    const NTSTATUS sent = _link->EndWrite(packed.packetBytes);
    if (!NT_SUCCESS(sent)) {
        KPLAT_TRACE_ERROR("MIDI-out write of %u bytes failed: 0x%08x", packed.packetBytes,
                          static_cast<unsigned>(sent));
        return sent;
    }
    *writeSent = packed.packetBytes != 0;
    return packed.status;
}
