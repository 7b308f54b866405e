// Configured pipes of the root: recording, start, stop and reset; alternate settings; the
// isochronous IN interval. PASSIVE_LEVEL.
#include "device/UsbDeviceRoot.h"

namespace {

constexpr LONG kResetDone = 0;
constexpr LONG kResetTimedOut = 155;
constexpr LONG kResetFailed = 255;
constexpr LONG kNoPipe = -4;
constexpr LONGLONG kResetTimeout = WDF_REL_TIMEOUT_IN_MS(10);

bool SupportedInInterval(UCHAR interval) {
    return interval == 1 || interval == 4;
}

} // namespace

void UsbDeviceRoot::SetPipe(UsbPipeSlot slot, WDFUSBPIPE pipe, WDFUSBINTERFACE owner) {
    UsbPipeRecord& record = pipes[slot];
    record.pipe = pipe;
    record.owner = owner;
    WDF_USB_PIPE_INFORMATION_INIT(&record.info);
    if (pipe != nullptr)
        WdfUsbTargetPipeGetInformation(pipe, &record.info);
}

void UsbDeviceRoot::ForgetPipes(WDFUSBINTERFACE owner) {
    for (UsbPipeRecord& record : pipes) {
        if (owner == nullptr || record.owner == owner) {
            record.pipe = nullptr;
            record.owner = nullptr;
        }
    }
}

NTSTATUS UsbDeviceRoot::StartPipes() {
    for (const UsbPipeRecord& record : pipes) {
        if (record.pipe == nullptr)
            continue;
        NTSTATUS status = WdfIoTargetStart(WdfUsbTargetPipeGetIoTarget(record.pipe));
        if (!NT_SUCCESS(status))
            KPLAT_TRACE_ERROR("WdfIoTargetStart of pipe 0x%02x: 0x%08x", record.info.EndpointAddress,
                              static_cast<unsigned>(status));
    }
    return STATUS_SUCCESS;
}

NTSTATUS UsbDeviceRoot::StopPipes() {
    for (const UsbPipeRecord& record : pipes) {
        if (record.pipe != nullptr)
            WdfIoTargetStop(WdfUsbTargetPipeGetIoTarget(record.pipe), WdfIoTargetCancelSentIo);
    }
    return STATUS_SUCCESS;
}

LONG UsbDeviceRoot::ResetPipe(WDFUSBPIPE pipe) {
    if (pipe == nullptr)
        return kNoPipe;
    WDFIOTARGET target = WdfUsbTargetPipeGetIoTarget(pipe);
    WdfIoTargetStop(target, WdfIoTargetCancelSentIo);
    WDF_REQUEST_SEND_OPTIONS options;
    WDF_REQUEST_SEND_OPTIONS_INIT(&options, WDF_REQUEST_SEND_OPTION_IGNORE_TARGET_STATE);
    WDF_REQUEST_SEND_OPTIONS_SET_TIMEOUT(&options, kResetTimeout);
    NTSTATUS status = WdfUsbTargetPipeResetSynchronously(pipe, WDF_NO_HANDLE, &options);
    NTSTATUS started = WdfIoTargetStart(target);
    if (!NT_SUCCESS(started))
        KPLAT_TRACE_ERROR("WdfIoTargetStart after a pipe reset: 0x%08x",
                          static_cast<unsigned>(started));
    if (NT_SUCCESS(status))
        return kResetDone;
    KPLAT_TRACE_ERROR("WdfUsbTargetPipeResetSynchronously: 0x%08x", static_cast<unsigned>(status));
    return status == STATUS_IO_TIMEOUT ? kResetTimedOut : kResetFailed;
}

NTSTATUS UsbDeviceRoot::SelectAlternateSetting(UCHAR interfaceNumber, UCHAR settingIndex) {
    if (usbDevice == nullptr)
        return STATUS_INVALID_DEVICE_STATE;
    const UCHAR count = WdfUsbTargetDeviceGetNumInterfaces(usbDevice);
    for (UCHAR index = 0; index < count; ++index) {
        WDFUSBINTERFACE usbInterface = WdfUsbTargetDeviceGetInterface(usbDevice, index);
        if (usbInterface == nullptr || WdfUsbInterfaceGetInterfaceNumber(usbInterface) != interfaceNumber)
            continue;
        // The interface's old pipes go with its old setting.
        ForgetPipes(usbInterface);
        WDF_USB_INTERFACE_SELECT_SETTING_PARAMS params;
        WDF_USB_INTERFACE_SELECT_SETTING_PARAMS_INIT_SETTING(&params, settingIndex);
        NTSTATUS status = WdfUsbInterfaceSelectSetting(usbInterface, WDF_NO_OBJECT_ATTRIBUTES, &params);
        if (!NT_SUCCESS(status))
            KPLAT_TRACE_ERROR("WdfUsbInterfaceSelectSetting(%u, %u): 0x%08x", interfaceNumber,
                              settingIndex, static_cast<unsigned>(status));
        return status;
    }
    return STATUS_INVALID_PARAMETER;
}

bool UsbDeviceRoot::IsInIntervalSupported() {
    if (!atHighSpeed)
        return true;
    return endpoints.isochIn != nullptr && SupportedInInterval(endpoints.isochIn->bInterval);
}

UCHAR UsbDeviceRoot::GetInInterval() {
    if (endpoints.isochIn == nullptr || !IsInIntervalSupported())
        return 1;
    return endpoints.isochIn->bInterval;
}
