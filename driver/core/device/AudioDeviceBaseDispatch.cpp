/*
 * Takes requests that carry a message, finds the operation for the message id and calls it on this
 * device object. Ordinary messages must pass the capability record before the slot lookup, while
 * AVStream messages go straight to a table of their own. The remaining handlers serve requests
 * without a message header: they return the capability record, hand an application its context id,
 * and park callback requests on the context with that id. A client therefore needs its id from
 * OnGetAppContext before it can use OnCallbackRequest.
 */
#include "device/AudioDeviceBase.h"

#include <kx/KxCapabilities.h>
#include <kx/KxMessageHeader.h>

#include "appcontext/AppContext.h"
#include "device/MessageSlots.h"
#include "device/RequestBuffers.h"

namespace {

// Copies the header into a local, so the raw buffer needs no particular alignment. The caller must
// already know that a whole header is readable, which a successful RetrieveMessage establishes.
MessageHeader ReadHeader(const UCHAR* message) {
    MessageHeader header;
    RtlCopyMemory(&header, message, sizeof(header));
    return header;
}

} // namespace

// Checks just the length and the presence of the header; the pointer and length that come back are
// dropped. The input length is read from the request itself, since this method is not given one.
NTSTATUS AudioDeviceBase::ValidateMessageHeader(WDFREQUEST request) {
    WDF_REQUEST_PARAMETERS parameters;
    // The init call fills in the structure's size, which the framework expects to be set before
    // WdfRequestGetParameters.
    WDF_REQUEST_PARAMETERS_INIT(&parameters);
    WdfRequestGetParameters(request, &parameters);
    const UCHAR* message = nullptr;
    size_t length = 0;
    return RetrieveMessage(request, parameters.Parameters.DeviceIoControl.InputBufferLength,
                           &message, &length);
}

NTSTATUS AudioDeviceBase::OnMessage(KX_MESSAGE_OPERATION_ARGS) {
    const UCHAR* message = nullptr;
    size_t length = 0;
    NTSTATUS status = RetrieveMessage(request, inputLength, &message, &length);
    if (!NT_SUCCESS(status))
        return status;
    const ULONG id = ReadHeader(message).id;
    // An id can have a table entry and still be refused here, because its capability bit is not
    // set. A new message therefore needs both the entry and the bit.
    if (IsMessageSupported(id) < 0)
        return STATUS_INVALID_DEVICE_REQUEST;
    MessageOperation operation = FindMessageOperation(id);
    if (operation == nullptr)
        return STATUS_INVALID_DEVICE_REQUEST;
    // The pointer names a virtual method of UsbDeviceRoot, so the call lands in the most derived
    // override and not necessarily in the root's version.
    return (this->*operation)(deviceContext, fileContext, request, outputLength, inputLength,
                              bytes);
}

// Runs like OnMessage but without the capability check and without a file context, so AVStream
// operations cannot rely on per-handle state.
NTSTATUS AudioDeviceBase::OnAvsmMessage(KX_AVSM_OPERATION_ARGS) {
    const UCHAR* message = nullptr;
    size_t length = 0;
    NTSTATUS status = RetrieveMessage(request, inputLength, &message, &length);
    if (!NT_SUCCESS(status))
        return status;
    AvsmOperation operation = FindAvsmOperation(ReadHeader(message).id);
    if (operation == nullptr)
        return STATUS_INVALID_DEVICE_REQUEST;
    return (this->*operation)(deviceContext, request, outputLength, inputLength, bytes);
}

NTSTATUS AudioDeviceBase::OnGetDevCaps(WDFQUEUE queue, WDFREQUEST request, size_t outputLength,
                                       size_t inputLength, ULONG_PTR* bytes) {
    if (outputLength < sizeof(CapabilitiesRecord))
        return STATUS_INVALID_PARAMETER;
    PVOID buffer = nullptr;
    size_t length = 0;
    NTSTATUS status =
        WdfRequestRetrieveOutputBuffer(request, sizeof(CapabilitiesRecord), &buffer, &length);
    if (!NT_SUCCESS(status) || buffer == nullptr)
        return STATUS_INVALID_PARAMETER;
    // Works on a copy: the size field is set for the reply while the device's own record stays as
    // it is.
    CapabilitiesRecord record = capabilities;
    record.size = sizeof(CapabilitiesRecord);
    RtlCopyMemory(buffer, &record, sizeof(record));
    *bytes = sizeof(record);
    return STATUS_SUCCESS;
}

// The input starts with a bare 4-byte context id, with no message header. On success the request
// is not completed here but left to the context it was parked on. Problems with the input, the id
// or the owner are all answered with the same STATUS_INVALID_DEVICE_REQUEST.
NTSTATUS AudioDeviceBase::OnCallbackRequest(DEVICE_CONTEXT* deviceContext,
                                            FILE_CONTEXT* fileContext, WDFREQUEST request) {
    const UCHAR* input = nullptr;
    size_t length = 0;
    WDF_REQUEST_PARAMETERS parameters;
    WDF_REQUEST_PARAMETERS_INIT(&parameters);
    WdfRequestGetParameters(request, &parameters);
    NTSTATUS status =
        RetrievePayload(request, parameters.Parameters.DeviceIoControl.InputBufferLength,
                        sizeof(ULONG), &input, &length);
    if (!NT_SUCCESS(status))
        return STATUS_INVALID_DEVICE_REQUEST;
    ULONG id = 0;
    RtlCopyMemory(&id, input, sizeof(id));
    // Zero is outside the range of ids handed out, 32 to 255, so it is refused before the list is
    // searched.
    if (id == 0)
        return STATUS_INVALID_DEVICE_REQUEST;
    // The id, not the handle, chooses the context; the reference keeps it alive while used.
    AppContext* context = appContexts.ReferenceById(id);
    if (context == nullptr)
        return STATUS_INVALID_DEVICE_REQUEST;
    // Only the application that owns the id may park its callbacks.
    if (IoGetRequestorProcessId(WdfRequestWdmGetIrp(request)) != context->OwnerProcessId()) {
        // ReferenceById took a reference, so each way out after a successful lookup has to release
        // it exactly once.
        context->Release();
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // From this call on the request belongs to the context's parking logic and is not touched here
    // again; only the status is passed up.
    status = context->Park(request);
    context->Release();
    return status;
}

// Returns the context id as a bare ULONG, the value that OnCallbackRequest expects as its input. A
// handle without a context gets STATUS_INVALID_PARAMETER.
NTSTATUS AudioDeviceBase::OnGetAppContext(KX_MESSAGE_OPERATION_ARGS) {
    AppContext* context = fileContext->appContext;
    if (context == nullptr || outputLength < sizeof(ULONG))
        return STATUS_INVALID_PARAMETER;
    PVOID buffer = nullptr;
    size_t length = 0;
    NTSTATUS status = WdfRequestRetrieveOutputBuffer(request, sizeof(ULONG), &buffer, &length);
    if (!NT_SUCCESS(status) || buffer == nullptr)
        return STATUS_INVALID_PARAMETER;
    const ULONG id = context->Id();
    RtlCopyMemory(buffer, &id, sizeof(id));
    *bytes = sizeof(id);
    return STATUS_SUCCESS;
}
