// The MIDI models' bring-up, request switch and audio blocking.
#include "MidiModel.h"

#include "kplat/Trace.h"

namespace {

constexpr UCHAR kAudioClass = 0x01;
constexpr UCHAR kMidiStreamingSubclass = 0x03;

bool IsMidiStreaming(WDFUSBINTERFACE usbInterface) {
    USB_INTERFACE_DESCRIPTOR descriptor = {};
    WdfUsbInterfaceGetDescriptor(usbInterface, WdfUsbInterfaceGetConfiguredSettingIndex(usbInterface),
                                 &descriptor);
    return descriptor.bInterfaceClass == kAudioClass &&
           descriptor.bInterfaceSubClass == kMidiStreamingSubclass;
}

} // namespace

uint32_t MidiRingSizeFor(ModelClass modelClass) {
    return modelClass == ModelClass::DeviceA368 || modelClass == ModelClass::DeviceC581
               ? kMidiRingSmall
               : kMidiRingLarge;
}

bool ObeysAudioBlockingSysex(USHORT productId) {
    return (productId >= 0xA368 && productId <= 0xA36C) || productId == 0xA36F;
}

NTSTATUS MidiModel::StartDevice() {
    NTSTATUS status = CreateQueues();
    if (!NT_SUCCESS(status))
        return status;
    status = MidiUsbDevice::StartDevice();
    if (!NT_SUCCESS(status))
        return status;
    status = CreateMidiRing(MidiRingSizeFor(Record().modelClass));
    if (!NT_SUCCESS(status))
        return status;
    status = SelectMidiConfiguration();
    if (!NT_SUCCESS(status))
        return status;
    status = StartMidiThread();
    if (!NT_SUCCESS(status))
        return status;
    return StartMidiInReader();
}

NTSTATUS MidiModel::SelectMidiConfiguration() {
    if (usbDevice == nullptr)
        return STATUS_INVALID_DEVICE_STATE;
    if (Pipe(kPipeBulkIn) == nullptr) {
        WDF_USB_DEVICE_SELECT_CONFIG_PARAMS params;
        WDF_USB_DEVICE_SELECT_CONFIG_PARAMS_INIT_MULTIPLE_INTERFACES(&params, 0, nullptr);
        const NTSTATUS status =
            WdfUsbTargetDeviceSelectConfig(usbDevice, WDF_NO_OBJECT_ATTRIBUTES, &params);
        if (!NT_SUCCESS(status)) {
            KPLAT_TRACE_ERROR("configuration of the MIDI device: 0x%08x",
                              static_cast<unsigned>(status));
            return status;
        }
    }
    const UCHAR count = WdfUsbTargetDeviceGetNumInterfaces(usbDevice);
    const ModelClass modelClass = Record().modelClass;
    if (count == 2 && (modelClass == ModelClass::DeviceA368 || modelClass == ModelClass::DeviceC581))
        BlockAudioStarts(); // a MIDI-only device
    for (UCHAR index = 0; index < count; ++index) {
        WDFUSBINTERFACE usbInterface = WdfUsbTargetDeviceGetInterface(usbDevice, index);
        if (usbInterface == nullptr || !IsMidiStreaming(usbInterface))
            continue;
        WDFUSBPIPE in = nullptr;
        WDFUSBPIPE out = nullptr;
        const BYTE pipes = WdfUsbInterfaceGetNumConfiguredPipes(usbInterface);
        for (UCHAR p = 0; p < pipes; ++p) {
            WDF_USB_PIPE_INFORMATION information;
            WDF_USB_PIPE_INFORMATION_INIT(&information);
            WDFUSBPIPE pipe = WdfUsbInterfaceGetConfiguredPipe(usbInterface, p, &information);
            if (pipe == nullptr || information.PipeType != WdfUsbPipeTypeBulk)
                continue;
            if (WdfUsbTargetPipeIsInEndpoint(pipe)) {
                in = pipe;
                SetPipe(kPipeBulkIn, pipe, usbInterface);
            } else {
                out = pipe;
                SetPipe(kPipeBulkOut, pipe, usbInterface);
            }
        }
        SetMidiPipes(in, out);
        return STATUS_SUCCESS;
    }
    KPLAT_TRACE_ERROR("no MIDI streaming interface");
    return STATUS_INVALID_DEVICE_REQUEST;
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
