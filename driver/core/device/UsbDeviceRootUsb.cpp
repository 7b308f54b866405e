// USB requests of the root: descriptors and status through the default pipe.
#include "device/UsbDeviceRoot.h"

#include <kx/KxIoctl.h>

namespace {

// Answers the two USB library codes and builds standard control requests. OnUsbLibRequest chooses
// between the device descriptor, which is copied into the request's output buffer, and the device
// status, which goes through SendControlTransfer. GetUsbDescriptor uses that same transfer, whose
// body here rejects whatever it is given.
constexpr UCHAR kGetStatus = 0;
constexpr UCHAR kGetDescriptor = 6;
constexpr USHORT kLanguageEnglishUs = 0x0409;

} // namespace

NTSTATUS UsbDeviceRoot::SendControlTransfer(UsbSetupPacket* setup, PVOID data) {
    return STATUS_INVALID_DEVICE_REQUEST;
}

NTSTATUS UsbDeviceRoot::GetUsbDescriptor(UCHAR type, UCHAR index, PVOID buffer, USHORT length) {
    // The value field holds the type in its high byte and the index in its low byte: type 3 with
    // index 2 gives 0x0302. The language matters for string descriptors.
    UsbSetupPacket setup{static_cast<uint8_t>(kUsbSetupDeviceToHost), kGetDescriptor,
                         static_cast<uint16_t>(type << 8 | index), kLanguageEnglishUs, length};
    return SendControlTransfer(&setup, buffer);
}

NTSTATUS UsbDeviceRoot::GetDeviceDescriptor(WDFREQUEST request, size_t outputLength,
                                            ULONG_PTR* bytes) {
    if (outputLength < sizeof(USB_DEVICE_DESCRIPTOR))
        return STATUS_INVALID_DEVICE_REQUEST;
    PVOID buffer = nullptr;
    size_t length = 0;
    NTSTATUS status =
        WdfRequestRetrieveOutputBuffer(request, sizeof(USB_DEVICE_DESCRIPTOR), &buffer, &length);
    if (!NT_SUCCESS(status) || buffer == nullptr)
        return STATUS_INVALID_DEVICE_REQUEST;
    // Starts from the copy stored by StartDevice, so there is an answer even without a USB target;
    // with one, the framework fills it in again.
    USB_DEVICE_DESCRIPTOR descriptor = deviceDescriptor;
    if (usbDevice != nullptr)
        WdfUsbTargetDeviceGetDeviceDescriptor(usbDevice, &descriptor);
    // Fits because the buffer was retrieved with this size as its minimum.
    RtlCopyMemory(buffer, &descriptor, sizeof(descriptor));
    *bytes = sizeof(descriptor);
    return STATUS_SUCCESS;
}

NTSTATUS UsbDeviceRoot::GetDeviceStatus(WDFREQUEST request, size_t outputLength, ULONG_PTR* bytes) {
    if (outputLength < 1)
        return STATUS_INVALID_DEVICE_REQUEST;
    // Lives on the stack, so a transfer must have finished with it before SendControlTransfer
    // returns.
    USHORT word = 0;
    UsbSetupPacket setup{static_cast<uint8_t>(kUsbSetupDeviceToHost), kGetStatus, 0, 0,
                         sizeof(word)};
    *bytes = 0;
    return SendControlTransfer(&setup, &word);
}

NTSTATUS UsbDeviceRoot::OnUsbLibRequest(ULONG code, WDFREQUEST request, size_t outputLength,
                                        size_t inputLength, ULONG_PTR* bytes) {
    switch (code) {
    case KX_USBLIB_IOCTL_GET_DEVICE_DESCRIPTOR:
        return GetDeviceDescriptor(request, outputLength, bytes);
    case KX_USBLIB_IOCTL_GET_DEVICE_STATUS:
        return GetDeviceStatus(request, outputLength, bytes);
    default:
        return STATUS_INVALID_DEVICE_REQUEST;
    }
}
