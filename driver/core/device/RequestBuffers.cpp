/*
 * Fetches the input and output buffers of framework requests and turns failures into the statuses
 * that the message handlers return. Each public function first compares the length its caller was
 * given, then asks the framework for the buffer and checks what came back. Output arguments are
 * written on success alone, so callers must look at the status before using them.
 */
#include "device/RequestBuffers.h"

#include <kx/KxMessageHeader.h>

namespace {

// Shared by both input functions, which differ in the status for a short buffer. The caller passes
// that status as shortStatus.
NTSTATUS RetrieveInput(WDFREQUEST request, size_t minimum, const UCHAR** message, size_t* length,
                       NTSTATUS shortStatus) {
    PVOID buffer = nullptr;
    size_t available = 0;
    NTSTATUS status = WdfRequestRetrieveInputBuffer(request, minimum, &buffer, &available);
    // The framework reports a short buffer as STATUS_BUFFER_TOO_SMALL, which is swapped for the
    // caller's choice; other errors pass through unchanged.
    if (!NT_SUCCESS(status))
        return status == STATUS_BUFFER_TOO_SMALL ? shortStatus : status;
    if (buffer == nullptr || available < minimum)
        return shortStatus;
    *message = static_cast<const UCHAR*>(buffer);
    *length = available;
    return STATUS_SUCCESS;
}

} // namespace

NTSTATUS RetrieveMessage(WDFREQUEST request, size_t inputLength, const UCHAR** message,
                         size_t* length) {
    if (inputLength < kMessageHeaderSize)
        return STATUS_BUFFER_TOO_SMALL;
    return RetrieveInput(request, kMessageHeaderSize, message, length, STATUS_BUFFER_TOO_SMALL);
}

// The minimum counts from the first input byte, so for a message it includes the header. A caller
// may also ask for less than a header, as OnCallbackRequest does with its 4 bytes.
NTSTATUS RetrievePayload(WDFREQUEST request, size_t inputLength, size_t minimum,
                         const UCHAR** message, size_t* length) {
    if (inputLength < minimum)
        return STATUS_INVALID_DEVICE_REQUEST;
    return RetrieveInput(request, minimum, message, length, STATUS_INVALID_DEVICE_REQUEST);
}

// Unlike the input side, this gives one status for each kind of failure, so the framework's own
// error code does not reach the client.
NTSTATUS RetrieveReply(WDFREQUEST request, size_t outputLength, size_t replySize, UCHAR** reply) {
    if (outputLength < replySize)
        return STATUS_INVALID_DEVICE_REQUEST;
    PVOID buffer = nullptr;
    size_t available = 0;
    NTSTATUS status = WdfRequestRetrieveOutputBuffer(request, replySize, &buffer, &available);
    if (!NT_SUCCESS(status) || buffer == nullptr || available < replySize)
        return STATUS_INVALID_DEVICE_REQUEST;
    *reply = static_cast<UCHAR*>(buffer);
    return STATUS_SUCCESS;
}
