// Framework USB target device.
#pragma once

#include "kplat/Usb.h"
#include "kplat/WdfIoTarget.h"

// Creates the framework's object for a USB device and reads its descriptors and traits through it.
// The WDFUSBDEVICE from either create call is the key to the other calls here, so creation comes
// first. Structures that carry a Size are prepared by their initialiser before they are passed on.
#define USBD_CLIENT_CONTRACT_VERSION_602 0x602u

typedef struct _WDF_USB_DEVICE_CREATE_CONFIG {
    ULONG Size;
    ULONG USBDClientContractVersion;
} WDF_USB_DEVICE_CREATE_CONFIG, *PWDF_USB_DEVICE_CREATE_CONFIG;

// The contract version is the caller's promise about which USB client rules it follows, so do not
// raise it without checking the driver against them.
inline void WDF_USB_DEVICE_CREATE_CONFIG_INIT(PWDF_USB_DEVICE_CREATE_CONFIG config,
                                              ULONG contractVersion) {
    RtlZeroMemory(config, sizeof(WDF_USB_DEVICE_CREATE_CONFIG));
    config->Size = sizeof(WDF_USB_DEVICE_CREATE_CONFIG);
    config->USBDClientContractVersion = contractVersion;
}

// Bits of WDF_USB_DEVICE_INFORMATION.Traits, to be tested with &, not ==: a self-powered device
// running at high speed reads 0x5.
#define WDF_USB_DEVICE_TRAIT_SELF_POWERED 0x00000001u
#define WDF_USB_DEVICE_TRAIT_REMOTE_WAKE_CAPABLE 0x00000002u
#define WDF_USB_DEVICE_TRAIT_AT_HIGH_SPEED 0x00000004u

typedef struct _USBD_VERSION_INFORMATION {
    ULONG USBDI_Version;
    ULONG Supported_USB_Version;
} USBD_VERSION_INFORMATION;

typedef struct _WDF_USB_DEVICE_INFORMATION {
    ULONG Size;
    USBD_VERSION_INFORMATION UsbdVersionInformation;
    ULONG HcdPortCapabilities;
    ULONG Traits;
} WDF_USB_DEVICE_INFORMATION, *PWDF_USB_DEVICE_INFORMATION;

// Run this before WdfUsbTargetDeviceRetrieveInformation, which takes the structure with its Size
// already filled in.
inline void WDF_USB_DEVICE_INFORMATION_INIT(PWDF_USB_DEVICE_INFORMATION info) {
    RtlZeroMemory(info, sizeof(WDF_USB_DEVICE_INFORMATION));
    info->Size = sizeof(WDF_USB_DEVICE_INFORMATION);
}

KPLAT_API NTSTATUS WdfUsbTargetDeviceCreate(WDFDEVICE Device, PWDF_OBJECT_ATTRIBUTES Attributes,
                                            WDFUSBDEVICE* UsbDevice);
KPLAT_API NTSTATUS WdfUsbTargetDeviceCreateWithParameters(WDFDEVICE Device,
                                                          PWDF_USB_DEVICE_CREATE_CONFIG Config,
                                                          PWDF_OBJECT_ATTRIBUTES Attributes,
                                                          WDFUSBDEVICE* UsbDevice);
KPLAT_API VOID WdfUsbTargetDeviceGetDeviceDescriptor(WDFUSBDEVICE UsbDevice,
                                                     PUSB_DEVICE_DESCRIPTOR UsbDeviceDescriptor);
// With a null or too small buffer: STATUS_BUFFER_TOO_SMALL and the needed length.
KPLAT_API NTSTATUS WdfUsbTargetDeviceRetrieveConfigDescriptor(WDFUSBDEVICE UsbDevice,
                                                              PVOID ConfigDescriptor,
                                                              PUSHORT ConfigDescriptorLength);
KPLAT_API NTSTATUS WdfUsbTargetDeviceRetrieveInformation(WDFUSBDEVICE UsbDevice,
                                                         PWDF_USB_DEVICE_INFORMATION Information);
// Gives the target to use where a call wants a WDFIOTARGET, such as WdfRequestSend. It belongs to
// the USB device object, so the driver does not delete it.
KPLAT_API WDFIOTARGET WdfUsbTargetDeviceGetIoTarget(WDFUSBDEVICE UsbDevice);
