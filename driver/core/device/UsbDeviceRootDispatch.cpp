// The two request paths: device I/O control from applications and internal device I/O
// control from the AVStream driver above.
#include "device/UsbDeviceRoot.h"

#include <kx/KxIoctl.h>

namespace {

// Routes requests by control code to a handler and completes them in one place.
// DispatchDeviceControl serves applications, DispatchCallbackRequest takes requests from a queue
// without looking at their code, and DispatchInternalDeviceControl serves the driver above. The
// three start from a rejecting status, let a handler replace it and set the byte count, and end in
// CompleteUnlessPending. A handler that returns STATUS_PENDING has kept the request, which must
// then be completed elsewhere.
void CompleteUnlessPending(WDFREQUEST request, NTSTATUS status, ULONG_PTR bytes) {
    // A kept request may already have been completed by its new holder, so it must not be touched
    // here. For the rest, NT_ERROR matches error severity alone: a warning such as
    // STATUS_BUFFER_OVERFLOW still reports its byte count.
    if (status == STATUS_PENDING)
        return;
    // A failed request carries no data.
    WdfRequestCompleteWithInformation(request, status, NT_ERROR(status) ? 0 : bytes);
}

// Decides which internal codes reach OnModelRequest. A code missing from this list is rejected
// before a model sees it, so a new model code has to be added here as well as handled there.
bool IsModelInternalCode(ULONG code) {
    switch (code) {
    case KX_INTERNAL_IOCTL_MIDI_ACTIVATE:
    case KX_INTERNAL_IOCTL_MIDI_DEACTIVATE:
    case KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_THRESHOLD:
    case KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_STREAMPOINTER:
    case KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_GET_CHANNEL_PARAMETERS:
    case KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_SET_CHANNEL_PARAMETERS:
    case KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_GET_CHANNEL_PARAMETERS:
    case KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_SET_CHANNEL_PARAMETERS:
    case KX_INTERNAL_IOCTL_MIDI_RENDER_STREAMPOINTER:
    case KX_INTERNAL_IOCTL_MIDI_RETRIEVE:
        return true;
    default:
        return false;
    }
}

} // namespace

void UsbDeviceRoot::DispatchDeviceControl(WDFQUEUE queue, WDFREQUEST request, size_t outputLength,
                                          size_t inputLength, ULONG code) {
    DEVICE_CONTEXT* deviceContext = GetDeviceContext(WdfIoQueueGetDevice(queue));
    WDFFILEOBJECT fileObject = WdfRequestGetFileObject(request);
    // A request can arrive without a file object, so the context is looked up only when there is
    // one; the null then leads to the rejection below.
    FILE_CONTEXT* fileContext = fileObject != nullptr ? GetFileContext(fileObject) : nullptr;
    ULONG_PTR bytes = 0;
    NTSTATUS status = STATUS_INVALID_DEVICE_REQUEST;

    // Outside D0 even KX_IOCTL_CALLBACK is refused, so this path parks callback requests only
    // while the device is powered.
    if (PowerState() != WdfPowerDeviceD0 || deviceContext == nullptr || fileContext == nullptr) {
        CompleteUnlessPending(request, STATUS_INVALID_DEVICE_REQUEST, 0);
        return;
    }
    switch (code) {
    case KX_IOCTL_MESSAGE:
        status = OnMessage(deviceContext, fileContext, request, outputLength, inputLength, &bytes);
        break;
    case KX_IOCTL_DEV_CAPS:
        status = OnGetDevCaps(queue, request, outputLength, inputLength, &bytes);
        break;
    case KX_IOCTL_CALLBACK:
        // Parked from the callback queue, which power transitions leave alone.
        status = WdfRequestForwardToIoQueue(request, deviceContext->callbackQueue);
        // Once forwarded, the request belongs to the callback queue and completing it here would
        // complete it twice. After a failed forward it is still owned here and is completed below
        // with the failure status.
        if (NT_SUCCESS(status))
            return;
        KPLAT_TRACE_ERROR("callback request not forwarded: 0x%08x", static_cast<unsigned>(status));
        break;
    case KX_IOCTL_GET_APP_CONTEXT:
        status =
            OnGetAppContext(deviceContext, fileContext, request, outputLength, inputLength, &bytes);
        break;
    case KX_USBLIB_IOCTL_GET_DEVICE_DESCRIPTOR:
    case KX_USBLIB_IOCTL_GET_DEVICE_STATUS:
        status = OnUsbLibRequest(code, request, outputLength, inputLength, &bytes);
        break;
    default:
        // Internal codes are served on the internal path only.
        status = STATUS_INVALID_DEVICE_REQUEST;
        break;
    }
    CompleteUnlessPending(request, status, bytes);
}

// Has no D0 check, unlike DispatchDeviceControl, so a request presented during a power transition
// still reaches OnCallbackRequest. Completion from here reports 0 bytes.
void UsbDeviceRoot::DispatchCallbackRequest(WDFQUEUE queue, WDFREQUEST request) {
    DEVICE_CONTEXT* deviceContext = GetDeviceContext(WdfIoQueueGetDevice(queue));
    WDFFILEOBJECT fileObject = WdfRequestGetFileObject(request);
    FILE_CONTEXT* fileContext = fileObject != nullptr ? GetFileContext(fileObject) : nullptr;
    NTSTATUS status = STATUS_INVALID_DEVICE_REQUEST;
    if (deviceContext != nullptr && fileContext != nullptr)
        status = OnCallbackRequest(deviceContext, fileContext, request);
    CompleteUnlessPending(request, status, 0);
}

// Checks neither the power state nor the file object, and its handlers are given no file context.
// KX_IOCTL_MESSAGE goes to OnAvsmMessage here, not to OnMessage as on the application path. A code
// that matches no branch keeps the rejecting status.
void UsbDeviceRoot::DispatchInternalDeviceControl(WDFQUEUE queue, WDFREQUEST request,
                                                  size_t outputLength, size_t inputLength,
                                                  ULONG code) {
    DEVICE_CONTEXT* deviceContext = GetDeviceContext(WdfIoQueueGetDevice(queue));
    ULONG_PTR bytes = 0;
    NTSTATUS status = STATUS_INVALID_DEVICE_REQUEST;
    if (deviceContext == nullptr) {
        status = STATUS_INVALID_DEVICE_REQUEST;
    } else if (code == KX_IOCTL_MESSAGE) {
        status = OnAvsmMessage(deviceContext, request, outputLength, inputLength, &bytes);
    } else if (code == KX_INTERNAL_IOCTL_NO_OPERATION) {
        status = STATUS_SUCCESS;
    } else if (IsModelInternalCode(code)) {
        status = OnModelRequest(code, request, outputLength, inputLength, &bytes);
    }
    CompleteUnlessPending(request, status, bytes);
}

void UsbDeviceRoot::PreprocessRequest(WDFDEVICE device, WDFREQUEST request) {
    WDF_REQUEST_PARAMETERS parameters;
    WDF_REQUEST_PARAMETERS_INIT(&parameters);
    WdfRequestGetParameters(request, &parameters);
    // The type is tested first because Parameters is a union: DeviceIoControl holds meaningful
    // values only for control requests, not for a read or write.
    if (parameters.Type == WdfRequestTypeDeviceControl &&
        parameters.Parameters.DeviceIoControl.IoControlCode == KX_IOCTL_MESSAGE) {
        // Traced only; the request is queued whatever the header says.
        NTSTATUS status = ValidateMessageHeader(request);
        if (!NT_SUCCESS(status))
            KPLAT_TRACE_VERBOSE("message header refused: 0x%08x", static_cast<unsigned>(status));
    }
}
