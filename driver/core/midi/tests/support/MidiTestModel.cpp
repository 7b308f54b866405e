#include "MidiTestModel.h"

uint8_t* RecordingMidiLink::BeginWrite(uint32_t capacity) {
    if (failNextRoom) {
        failNextRoom = false;
        return nullptr;
    }
    _room.assign(capacity, 0xEE);
    return _room.data();
}

NTSTATUS RecordingMidiLink::EndWrite(uint32_t length) {
    if (length == 0) {
        return STATUS_SUCCESS;
    }
    const NTSTATUS status = nextSendStatus;
    nextSendStatus = STATUS_SUCCESS;
    if (!NT_SUCCESS(status)) {
        return status;
    }
    writes.emplace_back(_room.begin(), _room.begin() + length);
    _inFlight = true;
    return STATUS_SUCCESS;
}

void RecordingMidiLink::CompleteWrite(MidiPorts& ports) {
    _inFlight = false;
    ports.OnWriteComplete();
}

NTSTATUS MidiTestModel::StartDevice() {
    NTSTATUS status = CreateQueues();
    if (!NT_SUCCESS(status)) {
        return status;
    }
    status = AudioDeviceBase::StartDevice();
    if (!NT_SUCCESS(status)) {
        return status;
    }
    return midi.Create(2048, &link);
}

NTSTATUS MidiTestModel::CreateQueues() {
    const NTSTATUS status = AudioDeviceBase::CreateQueues();
    return NT_SUCCESS(status) ? midi.CreateQueues(wdfDevice) : status;
}

NTSTATUS MidiTestModel::OnD0Entry() {
    AudioDeviceBase::OnD0Entry();
    midi.Start();
    return STATUS_SUCCESS;
}

NTSTATUS MidiTestModel::OnD0Exit() {
    midi.Stop(STATUS_DEVICE_NOT_CONNECTED);
    return AudioDeviceBase::OnD0Exit();
}

void MidiTestModel::Shutdown() {
    midi.Shutdown();
    AudioDeviceBase::Shutdown();
}

NTSTATUS MidiTestModel::OnModelRequest(ULONG code, WDFREQUEST request, size_t outputLength,
                                       size_t inputLength, ULONG_PTR* bytes) {
    NTSTATUS status = STATUS_INVALID_DEVICE_REQUEST;
    if (midi.Dispatch(code, request, inputLength, &status)) {
        return status;
    }
    return AudioDeviceBase::OnModelRequest(code, request, outputLength, inputLength, bytes);
}

UsbDeviceRoot* ConstructMidiTestModel(WDFDEVICE device, USHORT productId) {
    return new MidiTestModel(device);
}
