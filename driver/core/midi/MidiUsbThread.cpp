// USB-MIDI device base: the system thread that serves the MIDI events at PASSIVE_LEVEL,
// so that MIDI request completions and writes of a device never run in parallel.
#include "kplat/Trace.h"
#include "midi/MidiUsbDevice.h"

namespace {

// Runs one system thread that sleeps until an event is set, then makes one DeliverMidiIn or
// SendMidiOut call, and ends on the stop event. StartMidiThread also takes a reference to the
// thread object, on which StopMidiThread waits before it closes the handle. The MIDI events come
// from midiPorts.Create, so StartDevice must have succeeded first.
constexpr LONGLONG kMidiThreadWait = -5LL * 10000000; // 5 s, relative

} // namespace

NTSTATUS MidiUsbDevice::StartMidiThread() {
    if (midiThread != nullptr)
        return STATUS_SUCCESS;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, nullptr, OBJ_KERNEL_HANDLE, nullptr, nullptr);
    NTSTATUS status = PsCreateSystemThread(&midiThread, THREAD_ALL_ACCESS, &attributes, nullptr,
                                           nullptr, &MidiUsbDevice::MidiThreadStart, this);
    if (!NT_SUCCESS(status)) {
        midiThread = nullptr;
        KPLAT_TRACE_ERROR("MIDI thread: 0x%08x", static_cast<unsigned>(status));
        return status;
    }
    status = ObReferenceObjectByHandle(midiThread, THREAD_ALL_ACCESS, *PsThreadType, KernelMode,
                                       &midiThreadObject, nullptr);
    if (!NT_SUCCESS(status)) {
        // Without a way to wait for it the thread could outlive the device: it ends now.
        midiThreadObject = nullptr;
        midiThreadStop.Set();
        return status;
    }
    return STATUS_SUCCESS;
}

void MidiUsbDevice::MidiThreadStart(PVOID context) {
    static_cast<MidiUsbDevice*>(context)->MidiThreadMain();
    PsTerminateSystemThread(STATUS_SUCCESS);
}

void MidiUsbDevice::MidiThreadMain() {
    // The order is a priority: with several events set, the wait reports the lowest index, so a
    // stop goes before pending MIDI work.
    PVOID objects[] = {midiThreadStop.Get(), midiPorts.MidiInEvent().Get(),
                       midiPorts.MidiOutEvent().Get()};
    for (;;) {
        LARGE_INTEGER timeout;
        timeout.QuadPart = kMidiThreadWait;
        const NTSTATUS status = KeWaitForMultipleObjects(3, objects, WaitAny, Executive, KernelMode,
                                                         FALSE, &timeout, nullptr);
        if (status == STATUS_WAIT_0)
            return;
        if (status == STATUS_WAIT_0 + 1) {
            // Cleared before the work, so that an event set meanwhile causes another pass;
            // clearing afterwards would lose it.
            midiPorts.MidiInEvent().Clear();
            midiPorts.DeliverMidiIn();
        } else if (status == STATUS_WAIT_0 + 2) {
            midiPorts.MidiOutEvent().Clear();
            midiPorts.SendMidiOut();
        } else if (status != STATUS_TIMEOUT) {
            KPLAT_TRACE_ERROR("MIDI thread wait: 0x%08x", static_cast<unsigned>(status));
            return;
        }
    }
}

void MidiUsbDevice::StopMidiThread() {
    if (midiThread == nullptr)
        return;
    midiThreadStop.Set();
    if (midiThreadObject != nullptr) {
        // Waits without a limit until the thread has finished its current step, so this must not
        // be called on the MIDI thread itself.
        KeWaitForSingleObject(midiThreadObject, Executive, KernelMode, FALSE, nullptr);
        ObDereferenceObject(midiThreadObject);
        midiThreadObject = nullptr;
    }
    ZwClose(midiThread);
    midiThread = nullptr;
}
