// Device start: messages, parameters, USB descriptors and traits; the manual queues.
#include "device/UsbDeviceRoot.h"

#include "primitives/KernelPool.h"

// Makes the USB device known to the driver and creates two request queues. StartDevice registers
// messages, loads parameters, creates the USB target and then reads descriptors and traits through
// that target, stopping at the first step whose failure matters. CreateQueues makes manual queues,
// whose requests wait until code fetches them, and leaves them out of power management.
NTSTATUS UsbDeviceRoot::StartDevice() {
    NTSTATUS status = RegisterSupportedMessages();
    if (!NT_SUCCESS(status))
        return status;
    status = LoadParameters();
    if (!NT_SUCCESS(status))
        return status;

    // A repeated start reuses the target. The pointer is nulled on failure so that a later start
    // tries again.
    if (usbDevice == nullptr) {
        status = WdfUsbTargetDeviceCreate(wdfDevice, WDF_NO_OBJECT_ATTRIBUTES, &usbDevice);
        if (!NT_SUCCESS(status)) {
            usbDevice = nullptr;
            return status;
        }
    }
    WdfUsbTargetDeviceGetDeviceDescriptor(usbDevice, &deviceDescriptor);
    if (deviceDescriptor.bNumConfigurations == 0)
        return STATUS_UNSUCCESSFUL;

    // Without a buffer the call should fail with STATUS_BUFFER_TOO_SMALL and report the needed
    // size in length. An unexpected success is turned into STATUS_UNSUCCESSFUL, or the caller
    // would take the device for started.
    USHORT length = 0;
    status = WdfUsbTargetDeviceRetrieveConfigDescriptor(usbDevice, nullptr, &length);
    if (status != STATUS_BUFFER_TOO_SMALL)
        return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
    if (length == 0)
        return STATUS_BUFFER_TOO_SMALL;

    WDF_OBJECT_ATTRIBUTES attributes;
    WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
    // Ties the memory to the USB target, so it is deleted with it. The two descriptor pointers set
    // below point into this memory and are valid no longer than that.
    attributes.ParentObject = usbDevice;
    PVOID buffer = nullptr;
    status =
        WdfMemoryCreate(&attributes, NonPagedPoolNx, kKxPoolTag, length, &configMemory, &buffer);
    if (!NT_SUCCESS(status)) {
        configMemory = nullptr;
        return status;
    }
    status = WdfUsbTargetDeviceRetrieveConfigDescriptor(usbDevice, buffer, &length);
    if (!NT_SUCCESS(status))
        return status;
    startConfigDescriptor = static_cast<PUSB_CONFIGURATION_DESCRIPTOR>(buffer);
    configDescriptor = startConfigDescriptor;

    WDF_USB_DEVICE_INFORMATION information;
    WDF_USB_DEVICE_INFORMATION_INIT(&information);
    // A failure here does not stop the start; both flags keep their earlier values.
    if (NT_SUCCESS(WdfUsbTargetDeviceRetrieveInformation(usbDevice, &information))) {
        atHighSpeed = (information.Traits & WDF_USB_DEVICE_TRAIT_AT_HIGH_SPEED) != 0;
        remoteWakeCapable = (information.Traits & WDF_USB_DEVICE_TRAIT_REMOTE_WAKE_CAPABLE) != 0;
    }
    if (remoteWakeCapable)
        return ConfigureIdleWake();
    return STATUS_SUCCESS;
}

NTSTATUS UsbDeviceRoot::CreateQueues() {
    WDF_IO_QUEUE_CONFIG config;
    WDF_IO_QUEUE_CONFIG_INIT(&config, WdfIoQueueDispatchManual);
    config.PowerManaged = WdfFalse;
    NTSTATUS status =
        WdfIoQueueCreate(wdfDevice, &config, WDF_NO_OBJECT_ATTRIBUTES, &captureThresholdQueue);
    if (!NT_SUCCESS(status)) {
        captureThresholdQueue = nullptr;
        return status;
    }
    // The init macro resets the whole structure, so PowerManaged has to be set again.
    WDF_IO_QUEUE_CONFIG_INIT(&config, WdfIoQueueDispatchManual);
    config.PowerManaged = WdfFalse;
    status =
        WdfIoQueueCreate(wdfDevice, &config, WDF_NO_OBJECT_ATTRIBUTES, &renderStreamPointerQueue);
    if (!NT_SUCCESS(status))
        renderStreamPointerQueue = nullptr;
    return status;
}
