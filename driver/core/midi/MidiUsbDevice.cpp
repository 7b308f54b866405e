// USB-MIDI device base: start, queues, power hooks, shutdown and the MIDI requests.
#include "midi/MidiUsbDevice.h"

#include <kx/KxInternalRequests.h>
#include <kx/KxIoctl.h>

#include "kplat/Trace.h"

// Joins the MIDI request side to the audio base's life cycle. Start and queue creation run the
// base's step first and stop at its failure; D0 exit and shutdown silence MIDI first and call the
// base last. Control codes pass from DispatchMidiRequest through virtual hooks to midiPorts, which
// reaches the OUT pipe through midiLink.
MidiUsbDevice::MidiUsbDevice(WDFDEVICE device) : AudioDeviceBase(device) {}

MidiUsbDevice::~MidiUsbDevice() = default;

NTSTATUS MidiUsbDevice::StartDevice() {
    const NTSTATUS status = AudioDeviceBase::StartDevice();
    if (!NT_SUCCESS(status))
        return status;
    // MidiRingSize is virtual, so a model may replace the default of 2048 bytes, but only with
    // another power of two.
    return midiPorts.Create(MidiRingSize(), &midiLink);
}

NTSTATUS MidiUsbDevice::CreateQueues() {
    const NTSTATUS status = AudioDeviceBase::CreateQueues();
    return NT_SUCCESS(status) ? midiPorts.CreateQueues(wdfDevice) : status;
}

NTSTATUS MidiUsbDevice::OnD0Entry() {
    AudioDeviceBase::OnD0Entry();
    // The ports are emptied before the pipe's target starts; in the other order this could throw
    // away a transfer just received.
    midiPorts.Start();
    if (midiInPipe == nullptr)
        return STATUS_UNSUCCESSFUL;
    const NTSTATUS status = WdfIoTargetStart(WdfUsbTargetPipeGetIoTarget(midiInPipe));
    if (!NT_SUCCESS(status))
        KPLAT_TRACE_ERROR("WdfIoTargetStart of the MIDI-in pipe: 0x%08x",
                          static_cast<unsigned>(status));
    return status;
}

void MidiUsbDevice::StopMidiIn() {
    // Cancelling the reader's pending read also waits for it, so no transfer reaches midiPorts
    // once this returns.
    if (midiInPipe != nullptr)
        WdfIoTargetStop(WdfUsbTargetPipeGetIoTarget(midiInPipe), WdfIoTargetCancelSentIo);
}

NTSTATUS MidiUsbDevice::OnD0Exit() {
    StopMidiIn();
    midiPorts.Stop(STATUS_DEVICE_NOT_CONNECTED);
    // The write in flight ends by its 5-s time-out at the latest.
    for (int poll = 0; poll < kWriteDrainPolls && MidiWriteInFlight(); ++poll) {
        // Each poll sleeps 50 ms, so 100 polls give up after about 5 s and the base's exit follows
        // in either case.
        LARGE_INTEGER interval;
        interval.QuadPart = kWriteDrainPoll;
        KeDelayExecutionThread(KernelMode, FALSE, &interval);
    }
    return AudioDeviceBase::OnD0Exit();
}

void MidiUsbDevice::Shutdown() {
    StopMidiIn();
    midiPorts.Shutdown();
    AudioDeviceBase::Shutdown(); // stops the pipes: a write in flight is cancelled
}

bool MidiUsbDevice::DispatchMidiRequest(ULONG code, WDFREQUEST request, size_t inputLength,
                                        NTSTATUS* status) {
    // The cases call the virtual hooks, so that a model's override sees the request first; for a
    // foreign code *status stays untouched.
    switch (code) {
    case KX_INTERNAL_IOCTL_MIDI_ACTIVATE:
        *status = OnMidiActivate(request, inputLength);
        return true;
    case KX_INTERNAL_IOCTL_MIDI_DEACTIVATE:
        *status = OnMidiDeactivate(request, inputLength);
        return true;
    case KX_INTERNAL_IOCTL_MIDI_RENDER_STREAMPOINTER:
        *status = OnMidiRenderStreamPointer(request, inputLength);
        return true;
    case KX_INTERNAL_IOCTL_MIDI_RETRIEVE:
        *status = OnMidiRetrieve(request, inputLength);
        return true;
    default:
        return false;
    }
}

NTSTATUS MidiUsbDevice::ActivateMidiPort(bool isCapture, ULONG port) {
    return midiPorts.ActivatePort(isCapture, port);
}

NTSTATUS MidiUsbDevice::DeactivateMidiPort(bool isCapture, ULONG port) {
    return midiPorts.DeactivatePort(isCapture, port);
}

NTSTATUS MidiUsbDevice::OnMidiActivate(WDFREQUEST request, size_t inputLength) {
    return midiPorts.OnActivate(request, inputLength);
}

NTSTATUS MidiUsbDevice::OnMidiDeactivate(WDFREQUEST request, size_t inputLength) {
    return midiPorts.OnDeactivate(request, inputLength);
}

NTSTATUS MidiUsbDevice::OnMidiRenderStreamPointer(WDFREQUEST request, size_t inputLength) {
    return midiPorts.OnRenderStreamPointer(request, inputLength);
}

NTSTATUS MidiUsbDevice::OnMidiRetrieve(WDFREQUEST request, size_t inputLength) {
    return midiPorts.OnRetrieve(request, inputLength);
}
