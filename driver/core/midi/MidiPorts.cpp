// MIDI ports: creation, lifecycle, activation and the parking of requests.
#include "midi/MidiPorts.h"

#include <kx/KxInternalRequests.h>
#include <kx/KxIoctl.h>

#include "kplat/Trace.h"
#include "primitives/KernelPool.h"

namespace {

// Empties a manual queue by completing its requests with the given status. A null queue means
// nothing can be parked there, which counts as success, so the callers need no check of their own
// before CreateQueues or after Shutdown.
NTSTATUS FlushQueue(WDFQUEUE queue, NTSTATUS status) {
    if (queue == nullptr) {
        return STATUS_SUCCESS;
    }
    WDFREQUEST request = nullptr;
    // The retrieve fails once the queue is empty, and that ends the loop. A retrieved request
    // belongs to the driver, so it has to be completed before the next one is fetched.
    while (NT_SUCCESS(WdfIoQueueRetrieveNextRequest(queue, &request))) {
        WdfRequestCompleteWithInformation(request, status, 0);
    }
    return STATUS_SUCCESS;
}

} // namespace

MidiPorts::~MidiPorts() {
    PoolFree(_sysexInBuffer);
    _sysexInBuffer = nullptr;
}

// Apart from the events, a step is skipped when its object already exists, so a second call after
// a failure goes on where the first one stopped. What was built before a failure stays in place
// for that.
NTSTATUS MidiPorts::Create(uint32_t ringSize, MidiUsbLink* link) {
    _link = link;
    if (!_midiInEvent.Initialize() || !_midiOutEvent.Initialize()) {
        KPLAT_TRACE_ERROR("MIDI events could not be initialised");
        return STATUS_UNSUCCESSFUL;
    }
    if (!_sysexLock.IsCreated() && !_sysexLock.Create()) {
        return STATUS_UNSUCCESSFUL;
    }
    if (!_midiRing.IsCreated() && !_midiRing.Create(ringSize)) {
        KPLAT_TRACE_ERROR("MIDI ring of %u bytes could not be created", ringSize);
        return STATUS_UNSUCCESSFUL;
    }
    // The ring is twice the message limit (32768 against 16384), so the longest message allowed
    // can be collected while another of that size still waits to be taken.
    if (!_sysexIn.IsCreated() && !_sysexIn.Create(kSysexRingSize, kMaxSysex)) {
        return STATUS_UNSUCCESSFUL;
    }
    // Sized to the limit given to the assembler, so a message that was completed there fits when
    // DeliverSysex takes it out.
    if (_sysexInBuffer == nullptr) {
        _sysexInBuffer = static_cast<uint8_t*>(PoolAllocate(kMaxSysex));
        if (_sysexInBuffer == nullptr) {
            return STATUS_UNSUCCESSFUL;
        }
    }
    if (!_out.Sysex().IsCreated() && !_out.Create()) {
        return STATUS_UNSUCCESSFUL;
    }
    return STATUS_SUCCESS;
}

NTSTATUS MidiPorts::CreateQueues(WDFDEVICE device) {
    Port* const sets[] = {_render, _capture};
    for (Port* ports : sets) {
        for (ULONG port = 0; port < kPortCount; ++port) {
            WDF_IO_QUEUE_CONFIG config;
            // With manual dispatch the framework starts nothing by itself: a request stays in the
            // queue until the worker retrieves it or a flush completes it.
            WDF_IO_QUEUE_CONFIG_INIT(&config, WdfIoQueueDispatchManual);
            config.PowerManaged = WdfFalse; // flushed at D0 exit, after power-managed queues stop
            const NTSTATUS status =
                WdfIoQueueCreate(device, &config, WDF_NO_OBJECT_ATTRIBUTES, &ports[port].queue);
            if (!NT_SUCCESS(status)) {
                // A null handle makes Park refuse requests for this port and makes the flushes
                // skip it. Queues created before the failure are kept.
                ports[port].queue = nullptr;
                KPLAT_TRACE_ERROR("WdfIoQueueCreate for MIDI port %u failed: 0x%08x", static_cast<unsigned>(port),
                                  static_cast<unsigned>(status));
                return status;
            }
        }
    }
    return STATUS_SUCCESS;
}

// The flag is cleared last, so Park refuses new requests until the leftovers of the previous
// session are gone.
void MidiPorts::Start() {
    EmptyMidiIn();
    _out.Reset();
    InterlockedExchange(&_stopped, 0);
}

// The flag has to be set before the queues are flushed. Park reads it again after forwarding, so a
// request that arrives too late for the flush here is completed by Park instead. The active flags
// of the ports are left as they are.
void MidiPorts::Stop(NTSTATUS status) {
    InterlockedExchange(&_stopped, 1);
    for (ULONG port = 0; port < kPortCount; ++port) {
        FlushRenderRequests(port, status);
        FlushCaptureRequests(port, status);
    }
}

// The flush comes first because it needs the handles. Once they are null, Park answers
// STATUS_DEVICE_NOT_CONNECTED and another Stop finds nothing to do.
void MidiPorts::Shutdown() {
    Stop(STATUS_DEVICE_NOT_CONNECTED);
    for (ULONG port = 0; port < kPortCount; ++port) {
        _render[port].queue = nullptr;
        _capture[port].queue = nullptr;
    }
}

void MidiPorts::EmptyMidiIn() {
    _midiRing.Reset(false);
    _sysexLock.Acquire();
    _sysexIn.Reset();
    _sysexLock.Release();
}

// Writes *status for the four MIDI codes and leaves it untouched for others. After STATUS_PENDING
// the request is no longer the caller's to complete, since it is parked or a flush has already
// completed it.
bool MidiPorts::Dispatch(ULONG code, WDFREQUEST request, size_t inputLength, NTSTATUS* status) {
    switch (code) {
    case KX_INTERNAL_IOCTL_MIDI_ACTIVATE:
        *status = OnActivate(request, inputLength);
        return true;
    case KX_INTERNAL_IOCTL_MIDI_DEACTIVATE:
        *status = OnDeactivate(request, inputLength);
        return true;
    case KX_INTERNAL_IOCTL_MIDI_RENDER_STREAMPOINTER:
        *status = OnRenderStreamPointer(request, inputLength);
        return true;
    case KX_INTERNAL_IOCTL_MIDI_RETRIEVE:
        *status = OnRetrieve(request, inputLength);
        return true;
    default:
        return false;
    }
}

// The framework rejects an input buffer shorter than MidiPortRequest, so the header can be read
// without another length check. The outputs are set on success alone, and the port number is not
// range-checked here: the users of it do that.
NTSTATUS MidiPorts::ReadPortRequest(WDFREQUEST request, ULONG* direction, ULONG* port) {
    PVOID buffer = nullptr;
    size_t length = 0;
    const NTSTATUS status =
        WdfRequestRetrieveInputBuffer(request, sizeof(MidiPortRequest), &buffer, &length);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    const MidiPortRequest* header = static_cast<const MidiPortRequest*>(buffer);
    *direction = header->direction;
    *port = header->port;
    return STATUS_SUCCESS;
}

NTSTATUS MidiPorts::OnActivate(WDFREQUEST request, size_t inputLength) {
    ULONG direction = 0;
    ULONG port = 0;
    const NTSTATUS status = ReadPortRequest(request, &direction, &port);
    // A direction other than kMidiDirectionCapture selects the render port.
    return NT_SUCCESS(status) ? ActivatePort(direction == kMidiDirectionCapture, port) : status;
}

NTSTATUS MidiPorts::OnDeactivate(WDFREQUEST request, size_t inputLength) {
    ULONG direction = 0;
    ULONG port = 0;
    const NTSTATUS status = ReadPortRequest(request, &direction, &port);
    return NT_SUCCESS(status) ? DeactivatePort(direction == kMidiDirectionCapture, port) : status;
}

NTSTATUS MidiPorts::ActivatePort(bool isCapture, ULONG port) {
    if (port >= kPortCount) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // Has to be worked out before the flag is set, because afterwards this port would itself count
    // as active. With capture port 0 active, activating port 2 gives false and keeps what port 0
    // is still waiting for.
    const bool firstCapture = isCapture && !AnyCapturePortActive();
    Port& p = isCapture ? _capture[port] : _render[port];
    // The atomic change from 0 to 1 lets one of two simultaneous activations win; the other is
    // refused.
    if (InterlockedCompareExchange(&p.active, 1, 0) != 0) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    if (firstCapture) {
        EmptyMidiIn(); // nothing received since the last session may reach this one
    }
    return STATUS_SUCCESS;
}

NTSTATUS MidiPorts::DeactivatePort(bool isCapture, ULONG port) {
    if (port >= kPortCount) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    Port& p = isCapture ? _capture[port] : _render[port];
    // The flag is cleared before the flush. An active capture port without a retrieve holds up
    // delivery to the others, so a port must stop counting as active before its requests go.
    // Deactivating an inactive port succeeds and flushes nothing.
    if (InterlockedExchange(&p.active, 0) == 0) {
        return STATUS_SUCCESS;
    }
    if (isCapture) {
        return FlushCaptureRequests(port, STATUS_UNSUCCESSFUL);
    }
    return FlushRenderRequests(port, STATUS_UNSUCCESSFUL);
}

bool MidiPorts::IsPortActive(bool isCapture, ULONG port) const {
    if (port >= kPortCount) {
        return false;
    }
    return ReadAcquire(isCapture ? &_capture[port].active : &_render[port].active) != 0;
}

bool MidiPorts::AnyCapturePortActive() const {
    for (ULONG port = 0; port < kPortCount; ++port) {
        if (ReadAcquire(&_capture[port].active) != 0) {
            return true;
        }
    }
    return false;
}

NTSTATUS MidiPorts::OnRetrieve(WDFREQUEST request, size_t inputLength) {
    return Park(_capture, request, _midiInEvent);
}

NTSTATUS MidiPorts::OnRenderStreamPointer(WDFREQUEST request, size_t inputLength) {
    return Park(_render, request, _midiOutEvent);
}

// The control code has already chosen the port set, so the direction in the request is read but
// not used.
NTSTATUS MidiPorts::Park(Port* ports, WDFREQUEST request, KernelEvent& wake) {
    ULONG direction = 0;
    ULONG index = 0;
    NTSTATUS status = ReadPortRequest(request, &direction, &index);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (index >= kPortCount) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    Port& port = ports[index];
    if (port.queue == nullptr || ReadAcquire(&_stopped) != 0) {
        return STATUS_DEVICE_NOT_CONNECTED;
    }
    status = WdfRequestForwardToIoQueue(request, port.queue);
    if (!NT_SUCCESS(status)) {
        KPLAT_TRACE_ERROR("WdfRequestForwardToIoQueue failed: 0x%08x", static_cast<unsigned>(status));
        return status;
    }
    // The check before forwarding is not enough: Stop can set the flag and flush between that
    // check and the forward, and the request would then wait in a queue nobody serves.
    if (ReadAcquire(&_stopped) != 0) {
        // Stop ran while the request was on its way: it must not stay parked.
        FlushQueue(port.queue, STATUS_DEVICE_NOT_CONNECTED);
        // Still pending, although the request may be complete by now: the forward gave it away,
        // and another status would invite the caller to complete it twice.
        return STATUS_PENDING;
    }
    // Set after the forward, so the woken worker finds the request in the queue.
    wake.Set();
    return STATUS_PENDING;
}

NTSTATUS MidiPorts::FlushCaptureRequests(ULONG port, NTSTATUS status) {
    return port < kPortCount ? FlushQueue(_capture[port].queue, status) : STATUS_INVALID_DEVICE_REQUEST;
}

NTSTATUS MidiPorts::FlushRenderRequests(ULONG port, NTSTATUS status) {
    return port < kPortCount ? FlushQueue(_render[port].queue, status) : STATUS_INVALID_DEVICE_REQUEST;
}

// Copied under the lock, so the four counts belong to the same moment.
SysexCounters MidiPorts::SysexInCounters() {
    _sysexLock.Acquire();
    const SysexCounters counters = _sysexIn.Counters();
    _sysexLock.Release();
    return counters;
}
