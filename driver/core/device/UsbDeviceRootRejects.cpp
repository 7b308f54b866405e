// The root's request operations: every one rejects (the audio device base and the
// models override those they serve).
#include "device/UsbDeviceRoot.h"

// Gives the root's request operations bodies that refuse with STATUS_INVALID_DEVICE_REQUEST. The
// macros turn the entries of the two slot lists into UsbDeviceRoot methods, and the operations
// below them are written out by hand. None of the bodies completes the request or sets a byte
// count: the dispatcher does the completing, with the 0 bytes it started from.
#define KX_DEFINE_REJECTING_MESSAGE_OPERATION(name, id)                                            \
    NTSTATUS UsbDeviceRoot::name(KX_MESSAGE_OPERATION_ARGS) {                                      \
        return STATUS_INVALID_DEVICE_REQUEST;                                                      \
    }
// Differs from the message macro only in its argument list. The id goes unused in both, but the
// lists pass two arguments for an entry.
#define KX_DEFINE_REJECTING_AVSM_OPERATION(name, id)                                               \
    NTSTATUS UsbDeviceRoot::name(KX_AVSM_OPERATION_ARGS) {                                         \
        return STATUS_INVALID_DEVICE_REQUEST;                                                      \
    }

// A new list entry gets its rejecting body here without further edits, provided that the class
// declares the method.
KX_MESSAGE_SLOT_LIST(KX_DEFINE_REJECTING_MESSAGE_OPERATION)
KX_AVSM_SLOT_LIST(KX_DEFINE_REJECTING_AVSM_OPERATION)

NTSTATUS UsbDeviceRoot::ValidateMessageHeader(WDFREQUEST request) {
    // With this body, PreprocessRequest traces a message as refused.
    return STATUS_INVALID_DEVICE_REQUEST;
}
NTSTATUS UsbDeviceRoot::OnAvsmMessage(KX_AVSM_OPERATION_ARGS) {
    return STATUS_INVALID_DEVICE_REQUEST;
}
NTSTATUS UsbDeviceRoot::OnMessage(KX_MESSAGE_OPERATION_ARGS) {
    return STATUS_INVALID_DEVICE_REQUEST;
}
NTSTATUS UsbDeviceRoot::OnReservedRequest(KX_MESSAGE_OPERATION_ARGS) {
    return STATUS_INVALID_DEVICE_REQUEST;
}
NTSTATUS UsbDeviceRoot::OnGetDevCaps(WDFQUEUE queue, WDFREQUEST request, size_t outputLength,
                                     size_t inputLength, ULONG_PTR* bytes) {
    return STATUS_INVALID_DEVICE_REQUEST;
}
NTSTATUS UsbDeviceRoot::OnCallbackRequest(DEVICE_CONTEXT* deviceContext, FILE_CONTEXT* fileContext,
                                          WDFREQUEST request) {
    // Does not return STATUS_PENDING, so DispatchCallbackRequest completes the request at once.
    return STATUS_INVALID_DEVICE_REQUEST;
}
NTSTATUS UsbDeviceRoot::OnGetAppContext(KX_MESSAGE_OPERATION_ARGS) {
    return STATUS_INVALID_DEVICE_REQUEST;
}
NTSTATUS UsbDeviceRoot::OnModelRequest(ULONG code, WDFREQUEST request, size_t outputLength,
                                       size_t inputLength, ULONG_PTR* bytes) {
    return STATUS_INVALID_DEVICE_REQUEST;
}
