// Callback delivery into parked requests.
#include "appcontext/AppContext.h"

#include <kx/KxCallbackMessages.h>

// Take removes the request from the ring and makes it non-cancelable, so each path from there on
// must end in CompleteTaken, which also drops the reference the parked request held.
LONG AppContext::Deliver(const void* message, ULONG size, NTSTATUS shortBufferStatus) {
    WDFREQUEST request = Take();
    if (request == nullptr)
        return kAppFailed;
    PVOID buffer = nullptr;
    size_t length = 0;
    NTSTATUS status = WdfRequestRetrieveOutputBuffer(request, size, &buffer, &length);
    if (!NT_SUCCESS(status) || buffer == nullptr || length < size) {
        // For a failed retrieval, SendAsioCallback's STATUS_INVALID_DEVICE_REQUEST replaces the
        // error, while SendTerminate's STATUS_SUCCESS lets it through.
        CompleteTaken(request,
                      NT_SUCCESS(status)
                          ? STATUS_BUFFER_TOO_SMALL
                          : (shortBufferStatus != STATUS_SUCCESS ? shortBufferStatus : status),
                      0);
        return kAppFailed;
    }
    RtlCopyMemory(buffer, message, size);
    // The information value tells the application how many bytes were written.
    CompleteTaken(request, STATUS_SUCCESS, size);
    return kAppDelivered;
}

LONG AppContext::SendAsioCallback(ULONG code) {
    // Read without the lock: a request can still be cancelled before Take, and the result is then
    // kAppFailed instead of kAppNothingParked.
    if (ParkedCount() == 0)
        return kAppNothingParked;
    const AsioCallbackMessage message =
        MakeAsioCallbackMessage(static_cast<AsioCallbackCode>(code));
    return Deliver(&message, sizeof(message), STATUS_INVALID_DEVICE_REQUEST);
}

LONG AppContext::SendTerminate() {
    if (!GoingAway())
        return kAppFailed;
    if (ParkedCount() == 0)
        return kAppNothingParked;
    const TerminateMessage message = MakeTerminateMessage(kTerminateFlagDeviceGoingAway);
    // A buffer too small for it completes with the retrieval's own status.
    return Deliver(&message, sizeof(message), STATUS_SUCCESS);
}

LONG AppContext::ExpireParkedCallback() {
    // A departing device takes precedence: the parked request carries the terminate message
    // instead of expiring empty.
    if (GoingAway())
        return SendTerminate();
    if (ParkedCount() == 0)
        return kAppNothingParked;
    WDFREQUEST request = Take();
    if (request == nullptr)
        return kAppFailed;
    // Completed with no data; one call recycles at most one request.
    CompleteTaken(request, STATUS_INVALID_DEVICE_REQUEST, 0);
    return kAppDelivered;
}

LONG AppContext::NotifyAsio(bool notify) {
    return notify ? SendAsioCallback(static_cast<ULONG>(AsioCallbackCode::ResetRequest))
                  : kAppDelivered;
}

LONG AppContext::SendReset() {
    return SendAsioCallback(static_cast<ULONG>(AsioCallbackCode::DriverResetRequest));
}
