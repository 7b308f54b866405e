// Shared steps of the audio device base's message handlers (PASSIVE_LEVEL).
#pragma once

#include "device/RequestBuffers.h"
#include "kplat/Kmdf.h"

// Copies a whole reply record into the request's output, by the reply rules.
template <class T> NTSTATUS ReplyWith(WDFREQUEST request, size_t outputLength, const T& reply,
                                      ULONG_PTR* bytes) {
    UCHAR* buffer = nullptr;
    NTSTATUS status = RetrieveReply(request, outputLength, sizeof(T), &buffer);
    if (!NT_SUCCESS(status))
        return status;
    RtlCopyMemory(buffer, &reply, sizeof(reply));
    *bytes = sizeof(reply);
    return STATUS_SUCCESS;
}

// Copies a request record of at least sizeof(T) input bytes.
template <class T> NTSTATUS PayloadOf(WDFREQUEST request, size_t inputLength, T* payload) {
    const UCHAR* message = nullptr;
    size_t length = 0;
    NTSTATUS status = RetrievePayload(request, inputLength, sizeof(T), &message, &length);
    if (NT_SUCCESS(status))
        RtlCopyMemory(payload, message, sizeof(T));
    return status;
}

// A client routine's result as a request status: success and STATUS_PENDING stay, an
// error status stays, a plain refusal (-1, -100) is STATUS_INVALID_DEVICE_REQUEST.
NTSTATUS ClientResultStatus(LONG result);
// The pause after a client's stop (10 x 50 ms).
void PauseAfterClientStop();
// The acknowledgement of a shared-buffer header: the magic's four bytes reversed.
constexpr ULONG AcknowledgementOf(ULONG magic) {
    return (magic >> 24) | ((magic >> 8) & 0xFF00u) | ((magic << 8) & 0xFF0000u) | (magic << 24);
}
// Writes the acknowledgement into the header at offset 8 from its magic at offset 4.
void WriteAcknowledgement(UCHAR* header);
static_assert(AcknowledgementOf(0xAA123455u) == 0x553412AAu, "the magic reversed");
