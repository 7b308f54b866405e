// The framework's USB target device over the simulated hardware.
#include "FxUsbTypes.h"
#include "ksim/Faults.h"

using namespace ksim;
using namespace ksim::detail;

namespace {

// Gives the driver a USB target object built on the simulated device attached to its framework
// device. Creation takes a snapshot of the descriptors and traits, registers the object, then adds
// its I/O target and interfaces. The query calls look the object up by handle and answer from that
// snapshot without going back to the hardware.
std::shared_ptr<FxUsbDevice> GetUsb(WDFUSBDEVICE handle, const char* function) {
    return FxGet<FxUsbDevice>(handle, FxType::UsbDevice, function);
}

} // namespace

KPLAT_API NTSTATUS WdfUsbTargetDeviceCreateWithParameters(WDFDEVICE deviceHandle,
                                                          PWDF_USB_DEVICE_CREATE_CONFIG config,
                                                          PWDF_OBJECT_ATTRIBUTES attributes,
                                                          WDFUSBDEVICE* out) {
    *out = nullptr;
    if (!CheckIrqlAtMost(PASSIVE_LEVEL, "WdfUsbTargetDeviceCreate"))
        return STATUS_INVALID_DEVICE_STATE;
    auto device = FxGet<FxDevice>(deviceHandle, FxType::Device, "WdfUsbTargetDeviceCreate");
    if (!device)
        return STATUS_INVALID_HANDLE;
    // The configuration is optional, as WdfUsbTargetDeviceCreate passes null; if given, its Size
    // must match exactly.
    if (config && config->Size != sizeof(WDF_USB_DEVICE_CREATE_CONFIG))
        return STATUS_INFO_LENGTH_MISMATCH;
    if (!device->usb)
        return STATUS_INVALID_DEVICE_STATE;
    // Placed after the argument checks, so an injected failure hits only a call that was otherwise
    // valid.
    if (SimFaults::ShouldFail("WdfUsbTargetDeviceCreate"))
        return STATUS_INSUFFICIENT_RESOURCES;
    auto usb = std::make_shared<FxUsbDevice>();
    usb->usb = device->usb;
    usb->deviceDescriptor = device->usb->DeviceDescriptor();
    usb->configuration = device->usb->ConfigurationDescriptor();
    usb->traits = device->usb->Traits();
    // Registration comes before the target and interfaces are made, so a failure here has only the
    // bare object to drop. The caller's handle stays null until every step is done.
    NTSTATUS status = FxRegister(usb, attributes, device.get(), "WdfUsbTargetDeviceCreate");
    if (!NT_SUCCESS(status))
        return status;
    usb->target = NewUsbTarget(usb->usb, usb.get(), "WdfUsbTargetDeviceCreate");
    CreateUsbInterfaces(usb);
    *out = static_cast<WDFUSBDEVICE>(usb->Handle());
    return STATUS_SUCCESS;
}

KPLAT_API NTSTATUS WdfUsbTargetDeviceCreate(WDFDEVICE device, PWDF_OBJECT_ATTRIBUTES attributes,
                                            WDFUSBDEVICE* out) {
    return WdfUsbTargetDeviceCreateWithParameters(device, nullptr, attributes, out);
}

KPLAT_API VOID WdfUsbTargetDeviceGetDeviceDescriptor(WDFUSBDEVICE handle,
                                                     PUSB_DEVICE_DESCRIPTOR descriptor) {
    auto usb = GetUsb(handle, "WdfUsbTargetDeviceGetDeviceDescriptor");
    // With a bad handle the caller's descriptor is left untouched, and no status tells of it.
    if (usb && descriptor)
        *descriptor = usb->deviceDescriptor;
}

// Meant to be called twice. For a 32-byte configuration, a call with a null buffer sets the length
// to 32 and returns STATUS_BUFFER_TOO_SMALL; a second call with 32 bytes of room gets the copy.
KPLAT_API NTSTATUS WdfUsbTargetDeviceRetrieveConfigDescriptor(WDFUSBDEVICE handle, PVOID buffer,
                                                              PUSHORT length) {
    auto usb = GetUsb(handle, "WdfUsbTargetDeviceRetrieveConfigDescriptor");
    if (!usb)
        return STATUS_INVALID_HANDLE;
    if (!length)
        return STATUS_INVALID_PARAMETER;
    auto needed = static_cast<USHORT>(usb->configuration.size());
    // No configuration is a different failure from a short buffer: retrying with more room would
    // not help.
    if (needed == 0) {
        *length = 0;
        return STATUS_INVALID_DEVICE_STATE;
    }
    if (!buffer || *length < needed) {
        *length = needed;
        return STATUS_BUFFER_TOO_SMALL;
    }
    memcpy(buffer, usb->configuration.data(), needed);
    *length = needed;
    return STATUS_SUCCESS;
}

KPLAT_API NTSTATUS WdfUsbTargetDeviceRetrieveInformation(WDFUSBDEVICE handle,
                                                         PWDF_USB_DEVICE_INFORMATION information) {
    auto usb = GetUsb(handle, "WdfUsbTargetDeviceRetrieveInformation");
    if (!usb)
        return STATUS_INVALID_HANDLE;
    // The caller must set Size beforehand; a mismatch leaves the structure unwritten.
    if (!information || information->Size != sizeof(WDF_USB_DEVICE_INFORMATION))
        return STATUS_INFO_LENGTH_MISMATCH;
    // Only the traits come from the device; the version values are the same for each one.
    information->Traits = usb->traits;
    information->UsbdVersionInformation.USBDI_Version = 0x600;
    information->UsbdVersionInformation.Supported_USB_Version = 0x200;
    return STATUS_SUCCESS;
}

KPLAT_API WDFIOTARGET WdfUsbTargetDeviceGetIoTarget(WDFUSBDEVICE handle) {
    auto usb = GetUsb(handle, "WdfUsbTargetDeviceGetIoTarget");
    // Null stands both for a bad handle and for an object without a target.
    return usb && usb->target ? static_cast<WDFIOTARGET>(usb->target->Handle()) : nullptr;
}
