// Serialised synchronous control transfers on the default pipe, with the retries of a data
// stage. PASSIVE_LEVEL.
#include "device/AudioDeviceBase.h"

namespace {

constexpr LONGLONG kTransferTimeout = WDF_REL_TIMEOUT_IN_MS(500);
constexpr LONGLONG kRetryPause = WDF_REL_TIMEOUT_IN_MS(1);
constexpr LONGLONG kAbortPoll = WDF_REL_TIMEOUT_IN_MS(10);
constexpr int kMaximumTimeouts = 10;
constexpr ULONG kMaximumEmptyAnswers = 60000;

void Pause(LONGLONG interval) {
    LARGE_INTEGER delay;
    delay.QuadPart = interval;
    KeDelayExecutionThread(KernelMode, FALSE, &delay);
}

} // namespace

AudioDeviceBase::AudioDeviceBase(WDFDEVICE device) : UsbDeviceRoot(device) {
    KeInitializeEvent(&controlIdle, NotificationEvent, TRUE);
    KeInitializeEvent(&_clientGate, SynchronizationEvent, TRUE);
}

NTSTATUS AudioDeviceBase::SendControlTransfer(UsbSetupPacket* setup, PVOID data) {
    if (setup == nullptr || (setup->wLength > 0 && data == nullptr))
        return STATUS_INVALID_PARAMETER;
    if (InterlockedIncrement(&controlBusy) != 1) {
        InterlockedDecrement(&controlBusy);
        return STATUS_UNSUCCESSFUL;
    }
    KeClearEvent(&controlIdle);
    NTSTATUS status = STATUS_SUCCESS;
    ULONG moved = 0;
    if (ReadAcquire(&controlAborted) != 0 || usbDevice == nullptr) {
        status = STATUS_DEVICE_NOT_CONNECTED;
    } else if (controlRequest == nullptr) {
        WDF_OBJECT_ATTRIBUTES attributes;
        WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
        attributes.ParentObject = usbDevice;
        WDFREQUEST created = nullptr;
        status = WdfRequestCreate(&attributes, WdfUsbTargetDeviceGetIoTarget(usbDevice), &created);
        if (NT_SUCCESS(status))
            InterlockedExchangePointer(reinterpret_cast<PVOID*>(&controlRequest), created);
    }
    WDF_USB_CONTROL_SETUP_PACKET packet;
    RtlCopyMemory(&packet, setup, sizeof(packet));
    WDF_MEMORY_DESCRIPTOR memory;
    WDF_MEMORY_DESCRIPTOR_INIT_BUFFER(&memory, data, setup->wLength);
    int timeouts = 0;
    ULONG empty = 0;
    while (NT_SUCCESS(status)) {
        WDF_REQUEST_REUSE_PARAMS reuse;
        WDF_REQUEST_REUSE_PARAMS_INIT(&reuse, WDF_REQUEST_REUSE_NO_FLAGS, STATUS_SUCCESS);
        WdfRequestReuse(controlRequest, &reuse);
        WDF_REQUEST_SEND_OPTIONS options;
        WDF_REQUEST_SEND_OPTIONS_INIT(&options, 0);
        WDF_REQUEST_SEND_OPTIONS_SET_TIMEOUT(&options, kTransferTimeout);
        moved = 0;
        status = WdfUsbTargetDeviceSendControlTransferSynchronously(
            usbDevice, controlRequest, &options, &packet, setup->wLength ? &memory : nullptr,
            &moved);
        if (setup->wLength == 0)
            break;
        if (status == STATUS_IO_TIMEOUT) {
            if (++timeouts == kMaximumTimeouts)
                break;
            status = STATUS_SUCCESS;
        } else if (!NT_SUCCESS(status) || moved > 0) {
            break;
        } else if (++empty == kMaximumEmptyAnswers) {
            status = STATUS_IO_TIMEOUT;
            break;
        }
        if (ReadAcquire(&controlAborted) != 0) {
            status = STATUS_CANCELLED;
            break;
        }
        Pause(kRetryPause);
    }
    if (!NT_SUCCESS(status))
        KPLAT_TRACE_VERBOSE("control transfer %02x %02x %04x %04x: 0x%08x", setup->bmRequestType,
                            setup->bRequest, setup->wValue, setup->wIndex,
                            static_cast<unsigned>(status));
    else
        setup->wLength = static_cast<USHORT>(moved);
    InterlockedDecrement(&controlBusy);
    KeSetEvent(&controlIdle, IO_NO_INCREMENT, FALSE);
    return status;
}

void AudioDeviceBase::AbortControlTransfers() {
    InterlockedExchange(&controlAborted, 1);
    // A transfer's retries may go on for seconds: cancel what is sent until it gives up.
    for (;;) {
        LARGE_INTEGER timeout;
        timeout.QuadPart = kAbortPoll;
        if (KeWaitForSingleObject(&controlIdle, Executive, KernelMode, FALSE, &timeout) ==
                STATUS_SUCCESS &&
            ReadAcquire(&controlBusy) == 0)
            return;
        auto request = static_cast<WDFREQUEST>(InterlockedCompareExchangePointer(
            reinterpret_cast<PVOID*>(&controlRequest), nullptr, nullptr));
        if (request != nullptr)
            WdfRequestCancelSentRequest(request);
    }
}

