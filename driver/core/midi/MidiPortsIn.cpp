// MIDI ports: received transfers and their delivery to parked retrieve requests.
#include "midi/MidiInParse.h"
#include "midi/MidiPackets.h"
#include "midi/MidiPorts.h"

// The lock is held for the whole transfer, so the worker sees the assembler between transfers and
// not halfway through one. The event is set after the release, when the worker can take the lock
// at once.
void MidiPorts::ReceiveTransfer(const uint8_t* bytes, uint32_t count) {
    if (bytes == nullptr || count == 0 || !AnyCapturePortActive()) {
        return;
    }
    _sysexLock.Acquire();
    MidiInParse(bytes, count, _midiRing, _sysexIn);
    _sysexLock.Release();
    _midiInEvent.Set();
}

// Both steps run in each round, since a plain || on the calls would skip the short message after a
// SysEx. A delivery uses up one retrieve per active port: with a single one waiting, the SysEx
// gets it and the short message stays in the ring.
void MidiPorts::DeliverMidiIn() {
    for (bool delivered = true; delivered;) {
        const bool sysex = DeliverSysex();
        const bool shortMessage = DeliverShortMessage();
        delivered = sysex || shortMessage;
    }
}

// All or nothing, so that the active ports receive the same messages. If ports 0 and 2 are active
// and only port 0 has a retrieve waiting, that one goes back and the result is 0. Slots of
// inactive ports stay null.
ULONG MidiPorts::TakeRetrievesOfActivePorts(WDFREQUEST* requests) {
    for (ULONG port = 0; port < kPortCount; ++port) {
        requests[port] = nullptr;
    }
    ULONG taken = 0;
    for (ULONG port = 0; port < kPortCount; ++port) {
        if (ReadAcquire(&_capture[port].active) == 0 || _capture[port].queue == nullptr) {
            continue;
        }
        if (!NT_SUCCESS(WdfIoQueueRetrieveNextRequest(_capture[port].queue, &requests[port]))) {
            requests[port] = nullptr;
            GiveBack(requests);
            return 0;
        }
        ++taken;
    }
    return taken;
}

void MidiPorts::GiveBack(WDFREQUEST* requests) {
    for (ULONG port = 0; port < kPortCount; ++port) {
        if (requests[port] == nullptr) {
            continue;
        }
        // Back to the head of its queue, so the order of the port's requests holds.
        const NTSTATUS status = WdfRequestRequeue(requests[port]);
        // A request that can't be requeued is still the driver's, so it must be completed here or
        // it would hang.
        if (!NT_SUCCESS(status)) {
            WdfRequestCompleteWithInformation(requests[port], status, 0);
        }
        requests[port] = nullptr;
    }
}

namespace {

// Copies the message into the request's output buffer, which must hold all of it.
void CompleteWithMessage(WDFREQUEST request, const uint8_t* message, uint32_t length,
                         size_t minimum) {
    PVOID buffer = nullptr;
    size_t size = 0;
    const NTSTATUS status = WdfRequestRetrieveOutputBuffer(request, minimum, &buffer, &size);
    if (!NT_SUCCESS(status)) {
        WdfRequestCompleteWithInformation(request, status, 0);
        return;
    }
    if (size < length) {
        WdfRequestCompleteWithInformation(request, STATUS_UNSUCCESSFUL, 0);
        return;
    }
    RtlCopyMemory(buffer, message, length);
    WdfRequestCompleteWithInformation(request, STATUS_SUCCESS, length);
}

} // namespace

// Looks for a message before taking retrieves, so they are not pulled out and requeued for
// nothing. The lock is dropped in between and while requests complete, which is why TakeMessage
// can still come back empty.
bool MidiPorts::DeliverSysex() {
    _sysexLock.Acquire();
    const bool held = _sysexIn.CompleteBytes() != 0;
    _sysexLock.Release();
    if (!held || _sysexInBuffer == nullptr) {
        return false;
    }
    WDFREQUEST requests[kPortCount];
    if (TakeRetrievesOfActivePorts(requests) == 0) {
        return false;
    }
    _sysexLock.Acquire();
    // One copy out of the ring serves the retrieves of several ports, as TakeMessage removes the
    // message.
    const uint32_t length = _sysexIn.TakeMessage(_sysexInBuffer, kMaxSysex);
    _sysexLock.Release();
    if (length == 0) { // dropped for room meanwhile, and nothing newer complete
        GiveBack(requests);
        return false;
    }
    for (WDFREQUEST request : requests) {
        if (request != nullptr) {
            CompleteWithMessage(request, _sysexInBuffer, length, length);
        }
    }
    return true;
}

bool MidiPorts::DeliverShortMessage() {
    if (_midiRing.BytesAvailable() < MidiRingBuffer::kPacketSize) {
        return false;
    }
    WDFREQUEST requests[kPortCount];
    if (TakeRetrievesOfActivePorts(requests) == 0) {
        return false;
    }
    uint8_t packet[MidiRingBuffer::kPacketSize];
    // The ring can be emptied after the check above, for instance by EmptyMidiIn, so the retrieves
    // go back.
    if (!_midiRing.ReadPacket(packet)) {
        GiveBack(requests);
        return false;
    }
    // The CIN gives the length without the zero fill: 09 90 3C 64 delivers the three bytes 90 3C
    // 64, while 0C C0 05 00 delivers the two bytes C0 05.
    const uint32_t length = CinDataLength(packet[0] & 0x0F);
    for (WDFREQUEST request : requests) {
        if (request != nullptr) {
            CompleteWithMessage(request, packet + 1, length, 3); // room for any short message
        }
    }
    return true;
}
