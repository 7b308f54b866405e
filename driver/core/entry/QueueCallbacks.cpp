/*
 * Bridges the framework's queue events to UsbDeviceRoot, which does the actual work. A request
 * first passes EvtIoInCallerContext, where the device may prepare it before it is enqueued; the
 * queue later hands it to one of the three control callbacks. Those find the device through the
 * queue's parent and complete the request themselves when there is none.
 */
#include "device/UsbDeviceRoot.h"
#include "entry/EntryCallbacks.h"
#include "entry/FrameworkContexts.h"

namespace {

// Null when the framework device has no context or its context holds no device object; the callers
// must check before dispatching.
UsbDeviceRoot* DeviceObjectOf(WDFQUEUE queue) {
    DEVICE_CONTEXT* context = GetDeviceContext(WdfIoQueueGetDevice(queue));
    return context != nullptr ? context->device : nullptr;
}

} // namespace

void EvtIoInCallerContext(WDFDEVICE Device, WDFREQUEST Request) {
    DEVICE_CONTEXT* context = GetDeviceContext(Device);
    if (context != nullptr && context->device != nullptr)
        context->device->PreprocessRequest(Device, Request);
    // Enqueuing comes last because the request may be handled elsewhere as soon as it succeeds.
    // Only on failure is it still ours, and then it must be completed here or the caller would
    // wait forever.
    NTSTATUS status = WdfDeviceEnqueueRequest(Device, Request);
    if (!NT_SUCCESS(status))
        WdfRequestComplete(Request, status);
}

void EvtIoDeviceControl(WDFQUEUE Queue, WDFREQUEST Request, size_t OutputBufferLength,
                        size_t InputBufferLength, ULONG IoControlCode) {
    UsbDeviceRoot* device = DeviceObjectOf(Queue);
    if (device == nullptr) {
        WdfRequestComplete(Request, STATUS_INVALID_DEVICE_REQUEST);
        return;
    }
    device->DispatchDeviceControl(Queue, Request, OutputBufferLength, InputBufferLength,
                                  IoControlCode);
}

void EvtIoInternalDeviceControl(WDFQUEUE Queue, WDFREQUEST Request, size_t OutputBufferLength,
                                size_t InputBufferLength, ULONG IoControlCode) {
    UsbDeviceRoot* device = DeviceObjectOf(Queue);
    if (device == nullptr) {
        WdfRequestComplete(Request, STATUS_INVALID_DEVICE_REQUEST);
        return;
    }
    device->DispatchInternalDeviceControl(Queue, Request, OutputBufferLength, InputBufferLength,
                                          IoControlCode);
}

void EvtIoCallbackDeviceControl(WDFQUEUE Queue, WDFREQUEST Request, size_t OutputBufferLength,
                                size_t InputBufferLength, ULONG IoControlCode) {
    UsbDeviceRoot* device = DeviceObjectOf(Queue);
    if (device == nullptr) {
        WdfRequestComplete(Request, STATUS_INVALID_DEVICE_REQUEST);
        return;
    }
    device->DispatchCallbackRequest(Queue, Request);
}
