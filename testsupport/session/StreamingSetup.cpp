#include "session/StreamingSetup.h"

#include "device/AudioDeviceBase.h"

namespace session {

long PrepareStreaming(AudioDeviceBase& device, const simm::DeviceLayout& layout) {
    if (device.Stream().requestsAllocated)
        return STATUS_SUCCESS;
    const simm::InterfaceLayout* out = layout.Find(simm::InterfaceRole::AudioStreamingOut);
    const simm::InterfaceLayout* in = layout.Find(simm::InterfaceRole::AudioStreamingIn);
    if (out == nullptr || in == nullptr)
        return STATUS_INVALID_DEVICE_REQUEST;
    WDFUSBDEVICE usb = device.UsbDevice();
    WDF_USB_DEVICE_SELECT_CONFIG_PARAMS params;
    WDF_USB_DEVICE_SELECT_CONFIG_PARAMS_INIT_MULTIPLE_INTERFACES(&params, 0, nullptr);
    NTSTATUS status = WdfUsbTargetDeviceSelectConfig(usb, WDF_NO_OBJECT_ATTRIBUTES, &params);
    // OUT first: a feedback endpoint beside it is replaced by the IN interface's endpoint.
    for (uint8_t number : {out->number, in->number}) {
        if (NT_SUCCESS(status))
            status = device.FindInterfaceEndpoints(number, 1);
        if (NT_SUCCESS(status))
            status = device.SelectAlternateSetting(number, 1);
    }
    if (!NT_SUCCESS(status))
        return status;
    const UCHAR count = WdfUsbTargetDeviceGetNumInterfaces(usb);
    for (UCHAR index = 0; index < count; ++index) {
        WDFUSBINTERFACE usbInterface = WdfUsbTargetDeviceGetInterface(usb, index);
        const UCHAR number = WdfUsbInterfaceGetInterfaceNumber(usbInterface);
        if (number != out->number && number != in->number)
            continue;
        const BYTE pipes = WdfUsbInterfaceGetNumConfiguredPipes(usbInterface);
        for (UCHAR p = 0; p < pipes; ++p) {
            WDF_USB_PIPE_INFORMATION info;
            WDF_USB_PIPE_INFORMATION_INIT(&info);
            WDFUSBPIPE pipe = WdfUsbInterfaceGetConfiguredPipe(usbInterface, p, &info);
            if (pipe == nullptr || info.PipeType != WdfUsbPipeTypeIsochronous)
                continue;
            WdfUsbTargetPipeSetNoMaximumPacketSizeCheck(pipe);
            if (!WdfUsbTargetPipeIsInEndpoint(pipe))
                device.SetPipe(kPipeIsochOut, pipe, usbInterface);
            else if (info.MaximumPacketSize > 4)
                device.SetPipe(kPipeIsochIn, pipe, usbInterface);
        }
    }
    return device.AllocateTransferRequests();
}

} // namespace session
