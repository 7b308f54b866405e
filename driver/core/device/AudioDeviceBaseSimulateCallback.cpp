/*
 * Delivers a message supplied by the client as if the driver had raised it: the embedded message
 * is copied into the output of a callback request parked earlier on the same application context,
 * and that request is completed. The incoming message is checked in full before a parked request
 * is taken, so a malformed one does not use up a callback.
 */
#include "device/AudioDeviceBase.h"

#include <kx/KxCallbackMessages.h>

#include "appcontext/AppContext.h"
#include "device/RequestBuffers.h"

NTSTATUS AudioDeviceBase::SimulateCallback(KX_MESSAGE_OPERATION_ARGS) {
    AppContext* context = fileContext->appContext;
    if (context == nullptr)
        return STATUS_INVALID_DEVICE_REQUEST;
    const UCHAR* message = nullptr;
    size_t length = 0;
    NTSTATUS status =
        RetrievePayload(request, inputLength, kSimulateCallbackMinimumSize, &message, &length);
    if (!NT_SUCCESS(status))
        return status;
    // The embedded message: a header of its own, and no longer than the request holds.
    MessageHeader embedded;
    RtlCopyMemory(&embedded, message + kSimulateCallbackEmbeddedOffset, sizeof(embedded));
    // Uses the smaller of the two lengths as the limit. Both have passed the minimum in
    // RetrievePayload, and the subtraction below relies on that minimum covering the embedded
    // offset; otherwise the unsigned result would wrap.
    const size_t held = length < inputLength ? length : inputLength;
    const size_t available = held - kSimulateCallbackEmbeddedOffset;
    // With 40 bytes available, an embedded size of 40 passes and 41 is refused. A size smaller
    // than a header is refused as well.
    if (embedded.size < sizeof(MessageHeader) || embedded.size > available)
        return STATUS_INVALID_DEVICE_REQUEST;

    // Take removes the request from the context, so from here on each path must complete it. With
    // nothing parked the message is dropped and the sender still gets success.
    WDFREQUEST parked = context->Take();
    if (parked == nullptr)
        return STATUS_SUCCESS;
    PVOID target = nullptr;
    size_t targetLength = 0;
    status = WdfRequestRetrieveOutputBuffer(parked, embedded.size, &target, &targetLength);
    if (!NT_SUCCESS(status) || target == nullptr || targetLength < embedded.size) {
        // Taken out, so it is completed here: without data.
        context->CompleteTaken(parked, STATUS_INVALID_DEVICE_REQUEST, 0);
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    RtlCopyMemory(target, message + kSimulateCallbackEmbeddedOffset, embedded.size);
    // The byte count is the embedded message's own size, which tells the waiting application how
    // much of its buffer was filled.
    context->CompleteTaken(parked, STATUS_SUCCESS, embedded.size);
    return STATUS_SUCCESS;
}
