// The ASIO messages: format, buffer sizes, latencies, the one owner, the shared buffer,
// start and stop.
#include <kx/KxBufferLayout.h>
#include <kx/KxMessages.h>

#include "appcontext/AppContext.h"
#include "device/AudioDeviceBase.h"
#include "device/AudioHandlerSupport.h"

namespace {

// Ten pauses of 50 ms hold the thread for at least half a second in all.
constexpr int kStopPauses = 10;
constexpr LONGLONG kStopPause = -50LL * 10000; // 50 ms, relative

} // namespace

// Turns a client's LONG into a status the request can carry. Zero and STATUS_PENDING pass as they
// are, and so does a real error status: 0xC000009A stays 0xC000009A. The client's own two failure
// codes, and values without error severity such as 1, become STATUS_INVALID_DEVICE_REQUEST.
NTSTATUS ClientResultStatus(LONG result) {
    if (result == 0 || result == STATUS_PENDING)
        return result;
    return NT_ERROR(result) && result != kAudioClientFailed && result != kAudioClientRefused
               ? static_cast<NTSTATUS>(result)
               : STATUS_INVALID_DEVICE_REQUEST;
}

// Blocks the calling thread, so it must run below DISPATCH_LEVEL. The stop handlers call it after
// UnlockClients; inside the gate it would hold up each other start or stop for the same half
// second.
void PauseAfterClientStop() {
    for (int pause = 0; pause < kStopPauses; ++pause) {
        LARGE_INTEGER interval;
        interval.QuadPart = kStopPause;
        KeDelayExecutionThread(KernelMode, FALSE, &interval);
    }
}

// Reads the magic at byte 4 and stores the value derived from it at byte 8, so the header must
// span at least 12 bytes. The store has release semantics: a reader that acquires the
// acknowledgement also sees what was written before it. Call it only once the attach has
// succeeded.
void WriteAcknowledgement(UCHAR* header) {
    ULONG magic = 0;
    RtlCopyMemory(&magic, header + 4, sizeof(magic));
    WriteRelease(reinterpret_cast<LONG*>(header + 8), static_cast<LONG>(AcknowledgementOf(magic)));
}

NTSTATUS AudioDeviceBase::GetAsioFormat(KX_MESSAGE_OPERATION_ARGS) {
    if (Asio() == nullptr)
        return STATUS_INVALID_DEVICE_REQUEST;
    const FormatReply reply{MakeReplyHeader(sizeof(FormatReply), IM_ASIO_GET_FORMAT),
                            Asio()->GetBitDepth(), Asio()->GetSampleRate()};
    return ReplyWith(request, outputLength, reply, bytes);
}

NTSTATUS AudioDeviceBase::SetAsioFormat(KX_MESSAGE_OPERATION_ARGS) {
    if (Asio() == nullptr)
        return STATUS_INVALID_DEVICE_REQUEST;
    AsioSetFormatRequest format;
    NTSTATUS status = PayloadOf(request, inputLength, &format);
    if (!NT_SUCCESS(status))
        return status;
    // Both are checked before either is taken.
    if (!IsSupportedBitDepth(format.bitDepth) || !IsSupportedSampleRate(format.sampleRate))
        return STATUS_INVALID_DEVICE_REQUEST;
    // The client can still refuse a value that passed the checks above. A nonzero result from
    // either setter fails the message, and a refused bit depth means the sample rate is not tried.
    if (Asio()->SetBitDepth(format.bitDepth) != 0 ||
        Asio()->SetSampleRate(format.sampleRate) != 0)
        return STATUS_INVALID_DEVICE_REQUEST;
    return STATUS_SUCCESS;
}

NTSTATUS AudioDeviceBase::GetAsioBufferBounds(KX_MESSAGE_OPERATION_ARGS) {
    AsioClient* asio = Asio();
    if (asio == nullptr)
        return STATUS_INVALID_DEVICE_REQUEST;
    // An attached client reports the size it is running with; before that, only the default can be
    // offered.
    const ULONG preferred = asio->IsAttached() ? asio->BufferFrames() : asio->DefaultBufferFrames();
    AsioBufferBoundsReply reply{MakeReplyHeader(sizeof(AsioBufferBoundsReply),
                                                IM_ASIO_GET_BUFFER_BOUNDS),
                                asio->MinBufferFrames(), asio->MaxBufferFrames(), preferred, 0};
    // Output too small for the full reply does not fail at once. The header's size is rewritten to
    // the short length, so the caller can tell which form it got, and only that many leading bytes
    // are copied. This relies on the reserved word staying last in the structure.
    if (outputLength < sizeof(reply)) {
        // The short form: no reserved word.
        reply.header.size = kAsioBufferBoundsShortReplySize;
        UCHAR* buffer = nullptr;
        NTSTATUS status =
            RetrieveReply(request, outputLength, kAsioBufferBoundsShortReplySize, &buffer);
        if (!NT_SUCCESS(status))
            return status;
        RtlCopyMemory(buffer, &reply, kAsioBufferBoundsShortReplySize);
        *bytes = kAsioBufferBoundsShortReplySize;
        return STATUS_SUCCESS;
    }
    return ReplyWith(request, outputLength, reply, bytes);
}

NTSTATUS AudioDeviceBase::SetAsioPreferredBufferSize(KX_MESSAGE_OPERATION_ARGS) {
    if (Asio() == nullptr)
        return STATUS_INVALID_DEVICE_REQUEST;
    AsioSetPreferredBufferSizeRequest size;
    NTSTATUS status = PayloadOf(request, inputLength, &size);
    if (!NT_SUCCESS(status))
        return status;
    // The requested size is not checked here; the client judges it and its answer is translated.
    return ClientResultStatus(Asio()->SetPreferredBufferSize(size.bufferFrames));
}

NTSTATUS AudioDeviceBase::GetAsioLatencies(KX_MESSAGE_OPERATION_ARGS) {
    if (Asio() == nullptr)
        return STATUS_INVALID_DEVICE_REQUEST;
    // Read once, so that both latencies are worked out for the same number of packets.
    const LONG packets = GetPacketsPerQuantum();
    const AsioLatenciesReply reply{
        MakeReplyHeader(sizeof(AsioLatenciesReply), IM_ASIO_GET_LATENCIES),
        Asio()->GetInputLatency(packets, inputLatencyTable),
        Asio()->GetOutputLatency(packets, outputLatencyTable)};
    return ReplyWith(request, outputLength, reply, bytes);
}

NTSTATUS AudioDeviceBase::GetAsioSharedBuffer(KX_MESSAGE_OPERATION_ARGS) {
    AppContext* context = fileContext->appContext;
    if (Asio() == nullptr || context == nullptr)
        return STATUS_INVALID_DEVICE_REQUEST;
    // Remembers whether ownership began in this call. An owner that asks again skips TryClaim and
    // keeps its claim even if this reply fails.
    bool claimedHere = false;
    if (!context->IsAsioOwner()) {
        if (Asio()->TryClaim() != 0)
            return STATUS_INVALID_DEVICE_REQUEST;
        claimedHere = true;
        context->SetAsioOwner(true);
    }
    NTSTATUS status = STATUS_INVALID_DEVICE_REQUEST;
    // The message has no payload, so a complete header is enough input. The reply carries the
    // address from the file context, the user side's view of the area, while
    // AttachAsioSharedBuffer works on the device context's pointer.
    if (inputLength >= kMessageHeaderSize && fileContext->userAsioArea != nullptr) {
        const SharedBufferReply reply{
            MakeReplyHeader(sizeof(SharedBufferReply), IM_ASIO_GET_SHARED_BUFFER), kAsioAreaSize,
            reinterpret_cast<ULONG_PTR>(fileContext->userAsioArea)};
        status = ReplyWith(request, outputLength, reply, bytes);
    }
    // Only the claim this call took goes with its failure.
    if (!NT_SUCCESS(status) && claimedHere) {
        Asio()->Release();
        context->SetAsioOwner(false);
    }
    return status;
}

NTSTATUS AudioDeviceBase::AttachAsioSharedBuffer(KX_MESSAGE_OPERATION_ARGS) {
    AppContext* context = fileContext->appContext;
    // Only the handle that claimed the client through GetAsioSharedBuffer may attach.
    if (Asio() == nullptr || context == nullptr || !context->IsAsioOwner() ||
        deviceContext->asioArea == nullptr)
        return STATUS_INVALID_DEVICE_REQUEST;
    if (Asio()->AttachSharedBuffer(deviceContext->asioArea, kAsioAreaSize) != 0) {
        // A failed attach drops the pointer, so records from an earlier attach are not used any
        // more.
        deviceContext->asioKernelChannelRecords = nullptr;
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // Set before the acknowledgement goes out, so whoever sees the acknowledgement finds the
    // attach complete.
    deviceContext->asioKernelChannelRecords =
        deviceContext->asioArea + Asio()->KernelRecordOffset();
    // Accepted: the acknowledgement is the magic's bytes reversed.
    WriteAcknowledgement(deviceContext->asioArea);
    return STATUS_SUCCESS;
}

NTSTATUS AudioDeviceBase::StartAsio(KX_MESSAGE_OPERATION_ARGS) {
    AppContext* context = fileContext->appContext;
    // The blocker is tested for a start only; StopAsio leaves it out, so a running stream can be
    // stopped while audio is blocked.
    if (AudioBlocked() || Asio() == nullptr || context == nullptr || !context->IsAsioOwner())
        return STATUS_INVALID_DEVICE_REQUEST;
    // The same gate guards the AVStream pins and StopActiveClients, so starts and stops of the two
    // clients do not overlap.
    LockClients();
    const LONG result = Asio()->Start();
    UnlockClients();
    return ClientResultStatus(result);
}

NTSTATUS AudioDeviceBase::StopAsio(KX_MESSAGE_OPERATION_ARGS) {
    AppContext* context = fileContext->appContext;
    if (Asio() == nullptr || context == nullptr || !context->IsAsioOwner())
        return STATUS_INVALID_DEVICE_REQUEST;
    LockClients();
    const LONG result = Asio()->Stop();
    UnlockClients();
    // The result is already held, so the pause only delays the reply to the caller.
    PauseAfterClientStop();
    return ClientResultStatus(result);
}
