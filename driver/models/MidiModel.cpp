// The MIDI models' bring-up, request switch and audio blocking.
#include "MidiModel.h"

uint32_t MidiRingSizeFor(ModelClass modelClass) {
    return modelClass == ModelClass::DeviceA368 || modelClass == ModelClass::DeviceC581
               ? kMidiRingSmall
               : kMidiRingLarge;
}

bool ObeysAudioBlockingSysex(USHORT productId) {
    return (productId >= 0xA368 && productId <= 0xA36C) || productId == 0xA36F;
}

NTSTATUS MidiModel::StartDevice() {
    const NTSTATUS status = ModelDevice::StartDevice();
    if (!NT_SUCCESS(status))
        return status;
    SetMidiPipes(Pipe(kPipeBulkIn), Pipe(kPipeBulkOut));
    return StartMidiInReader();
}

ULONG MidiModel::AddWorkerWaitObjects(PVOID* objects, ULONG count) {
    objects[count++] = Midi().MidiInEvent().Get();
    objects[count++] = Midi().MidiOutEvent().Get();
    return count;
}

void MidiModel::ServeWorkerObject(ULONG index) {
    if (index == kWorkerBaseObjects) {
        Midi().MidiInEvent().Clear();
        DeliverMidiIn();
    } else if (index == kWorkerBaseObjects + 1) {
        Midi().MidiOutEvent().Clear();
        SendMidiOut();
    }
}

NTSTATUS MidiModel::OnModelRequest(ULONG code, WDFREQUEST request, size_t outputLength,
                                   size_t inputLength, ULONG_PTR* bytes) {
    NTSTATUS status = STATUS_INVALID_DEVICE_REQUEST;
    if (DispatchMidiRequest(code, request, inputLength, &status)) {
        *bytes = 0;
        return status;
    }
    return ModelDevice::OnModelRequest(code, request, outputLength, inputLength, bytes);
}

void MidiModel::OnAudioBlockingSysex() {
    if (ObeysAudioBlockingSysex(Record().productId))
        BlockAudioStarts();
}
