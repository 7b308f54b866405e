// The MIDI requests of a USB-MIDI device: four ports each way, activated by
// the upper driver, whose retrieve and render requests wait in one manual
// queue per port and direction until the worker serves them. Received
// transfers are sorted into the MIDI ring and the SysEx assembler and stay
// there (bounded) until every active capture port has a retrieve waiting;
// render requests are packed into event packets and written through the USB
// side's MidiUsbLink, one write at a time.
#pragma once

#include <cstdint>

#include "kplat/Kmdf.h"
#include "midi/MidiOutPacker.h"
#include "midi/MidiUsbLink.h"
#include "midi/SysexAssembler.h"
#include "primitives/KernelEvent.h"
#include "primitives/SpinLock.h"
#include "rings/MidiRingBuffer.h"

class MidiPorts {
  public:
    static constexpr ULONG kPortCount = 4;
    static constexpr uint32_t kSysexRingSize = 32768;
    static constexpr uint32_t kMaxSysex = 16384;

    MidiPorts() = default;
    ~MidiPorts();
    MidiPorts(const MidiPorts&) = delete;
    MidiPorts& operator=(const MidiPorts&) = delete;

    // The MIDI ring of ringSize bytes (a power of two), the assemblers, the
    // lock and the two events; STATUS_UNSUCCESSFUL when any can't be had.
    // link stays the caller's. PASSIVE_LEVEL.
    NTSTATUS Create(uint32_t ringSize, MidiUsbLink* link);
    // The eight manual queues (not power managed); the first failure is
    // returned. PASSIVE_LEVEL.
    NTSTATUS CreateQueues(WDFDEVICE device);

    // D0 entry: empties the MIDI-in side and the collected SysEx out, and
    // accepts requests again. PASSIVE_LEVEL.
    void Start();
    // D0 exit and removal: every parked request completes with status, and
    // retrieve and render requests are refused with STATUS_DEVICE_NOT_CONNECTED
    // until Start. PASSIVE_LEVEL.
    void Stop(NTSTATUS status);
    // Removal, before the framework deletes the device's children: Stop with
    // STATUS_DEVICE_NOT_CONNECTED, then the queues are let go; later calls do
    // nothing. PASSIVE_LEVEL.
    void Shutdown();

    // The four MIDI control codes of the internal request path; false for any
    // other code. Parked requests answer STATUS_PENDING. IRQL <= DISPATCH_LEVEL.
    bool Dispatch(ULONG code, WDFREQUEST request, size_t inputLength, NTSTATUS* status);
    NTSTATUS OnActivate(WDFREQUEST request, size_t inputLength);
    NTSTATUS OnDeactivate(WDFREQUEST request, size_t inputLength);
    NTSTATUS OnRetrieve(WDFREQUEST request, size_t inputLength);
    NTSTATUS OnRenderStreamPointer(WDFREQUEST request, size_t inputLength);

    // Port above 3 or already active: STATUS_INVALID_DEVICE_REQUEST. The first
    // capture port to be activated empties what an earlier session left.
    NTSTATUS ActivatePort(bool isCapture, ULONG port);
    // Completes the port's parked requests with STATUS_UNSUCCESSFUL.
    NTSTATUS DeactivatePort(bool isCapture, ULONG port);

    // USB side: one transfer from the bulk IN pipe (dropped while no capture
    // port is active). IRQL <= DISPATCH_LEVEL.
    void ReceiveTransfer(const uint8_t* bytes, uint32_t count);
    // USB side: the write in flight has completed. IRQL <= DISPATCH_LEVEL.
    void OnWriteComplete();

    // Worker steps, on MidiInEvent and MidiOutEvent. PASSIVE_LEVEL.
    // Gives each received message, SysEx first, to the next retrieve of every
    // active capture port, for as long as each of them has one waiting.
    void DeliverMidiIn();
    // Serves the render ports round robin until a write is in flight
    // (STATUS_PENDING) or no request is left (STATUS_NO_MORE_ENTRIES).
    NTSTATUS SendMidiOut();

    NTSTATUS FlushCaptureRequests(ULONG port, NTSTATUS status);
    NTSTATUS FlushRenderRequests(ULONG port, NTSTATUS status);

    KernelEvent& MidiInEvent() { return _midiInEvent; }
    KernelEvent& MidiOutEvent() { return _midiOutEvent; }
    bool IsPortActive(bool isCapture, ULONG port) const;
    // Older received packets dropped from the full MIDI ring.
    uint32_t DroppedShortMessages() { return _midiRing.DroppedPackets(); }
    // What the SysEx-in assembler could not keep; read under the lock.
    SysexCounters SysexInCounters();

  private:
    struct Port {
        LONG active = 0;        // 0 or 1, changed atomically
        WDFQUEUE queue = nullptr;
    };

    // The MidiPortRequest at the head of the input buffer.
    static NTSTATUS ReadPortRequest(WDFREQUEST request, ULONG* direction, ULONG* port);
    // Moves the request to the queue of the port its MidiPortRequest names.
    NTSTATUS Park(Port* ports, WDFREQUEST request, KernelEvent& wake);
    bool AnyCapturePortActive() const;
    // The next retrieve of every active capture port, or none at all (those
    // taken go back to the head of their queues). Returns the count taken.
    ULONG TakeRetrievesOfActivePorts(WDFREQUEST* requests);
    void GiveBack(WDFREQUEST* requests);
    bool DeliverSysex();
    bool DeliverShortMessage();
    NTSTATUS SendMidiOutForPort(ULONG port);
    // One render request's MIDI bytes as one write; the request's status.
    NTSTATUS SendRenderBytes(const uint8_t* bytes, uint32_t count, bool* writeSent);
    void EmptyMidiIn();

    MidiUsbLink* _link = nullptr;
    Port _render[kPortCount];
    Port _capture[kPortCount];
    ULONG _nextRenderPort = 0; // worker thread only
    LONG _stopped = 0;         // changed atomically
    KernelEvent _midiInEvent;
    KernelEvent _midiOutEvent;
    MidiRingBuffer _midiRing;  // locks itself
    SpinLock _sysexLock;       // guards _sysexIn
    SysexAssembler _sysexIn;
    uint8_t* _sysexInBuffer = nullptr; // kMaxSysex bytes; worker thread only
    MidiOutPacker _out;        // worker thread only
};
