// Audio blocking, packets per quantum, the device format, the dashboard and the debug
// messages.
#include <kx/KxBufferLayout.h>
#include <kx/KxMessages.h>

#include "appcontext/AppContext.h"
#include "device/AudioDeviceBase.h"
#include "device/AudioHandlerSupport.h"

// Blocks the ASIO client first and the AVStream client second, and takes effect as a pair: if the
// second refuses, the first is unblocked again and the caller gets the second one's result. Both
// clients and the caller's application context must exist before either client is touched.
NTSTATUS AudioDeviceBase::BlockAudio(KX_MESSAGE_OPERATION_ARGS) {
    AppContext* context = fileContext->appContext;
    if (context == nullptr || Asio() == nullptr || AvStream() == nullptr)
        return STATUS_INVALID_DEVICE_REQUEST;
    LONG result = Asio()->Block();
    if (result != 0)
        return ClientResultStatus(result);
    result = AvStream()->Block();
    if (result != 0) {
        // Undoes the first block, so that a failed request does not leave ASIO blocked while
        // AVStream still runs.
        Asio()->Unblock();
        return ClientResultStatus(result);
    }
    // Starts stay refused for the device object's life.
    InterlockedExchange(&audioBlocked, 1);
    // Records on the context that this application did the blocking. It comes last, so a context
    // is not marked for a block that was refused or rolled back.
    context->SetAudioBlocker(true);
    return STATUS_SUCCESS;
}

NTSTATUS AudioDeviceBase::GetDriverDashboard(KX_MESSAGE_OPERATION_ARGS) {
    // A handle without a mapping has no dashboard to name.
    if (fileContext->userDashboard == nullptr)
        return STATUS_INVALID_DEVICE_REQUEST;
    // The reply carries the address stored for this very handle, so the answer depends on the file
    // context and not on the device alone.
    const SharedBufferReply reply{
        MakeReplyHeader(sizeof(SharedBufferReply), IM_GET_DRIVER_DASHBOARD), kDriverDashboardSize,
        reinterpret_cast<ULONG_PTR>(fileContext->userDashboard)};
    return ReplyWith(request, outputLength, reply, bytes);
}

// Echoes the request, header included, back to the sender. The output must hold the whole input:
// 64 bytes in with room for 32 out is refused with STATUS_INVALID_PARAMETER before a buffer is
// fetched.
NTSTATUS AudioDeviceBase::DebugLoopback(KX_MESSAGE_OPERATION_ARGS) {
    if (outputLength < inputLength)
        return STATUS_INVALID_PARAMETER;
    const UCHAR* message = nullptr;
    size_t length = 0;
    NTSTATUS status = RetrieveMessage(request, inputLength, &message, &length);
    if (!NT_SUCCESS(status))
        return status;
    UCHAR* reply = nullptr;
    status = RetrieveReply(request, outputLength, inputLength, &reply);
    if (!NT_SUCCESS(status))
        return status;
    // A move rather than a copy, because with buffered I/O the input and output of a request share
    // one system buffer and the two ranges may overlap.
    RtlMoveMemory(reply, message, inputLength);
    *bytes = inputLength;
    return STATUS_SUCCESS;
}

// Works as a switch: one message starts the stream, the next one stops it. _debugStreamReference
// remembers whether the running reference is this method's own. With the flag at 0 and a stream
// state other than 0, the stream is not touched.
NTSTATUS AudioDeviceBase::GenericDebug(KX_MESSAGE_OPERATION_ARGS) {
    // Toggles a stream reference of its own; one that a client holds is left alone.
    if (InterlockedCompareExchange(&_debugStreamReference, 0, 1) == 1) {
        // The exchange has already cleared the flag in the same step that tested it, so two
        // requests at once cannot both give up the single reference. The argument says that the
        // caller does not hold the stream lock.
        StopStream(false);
    } else if (ReadAcquire(&streamState) == 0) {
        const NTSTATUS started = StartStream();
        if (NT_SUCCESS(started) || started == STATUS_PENDING)
            InterlockedExchange(&_debugStreamReference, 1);
    }
    return inputLength < sizeof(GenericDebugRequest) ? STATUS_INVALID_DEVICE_REQUEST
                                                     : STATUS_SUCCESS;
}

// Reports what GetPacketsPerQuantum returns, which in UsbDeviceRoot is the configured setting and
// not the active value. After a change during streaming the two can differ until the next start.
NTSTATUS AudioDeviceBase::GetAudioPpq(KX_MESSAGE_OPERATION_ARGS) {
    const PacketsPerQuantumReply reply{
        MakeReplyHeader(sizeof(PacketsPerQuantumReply), IM_AUDIO_GET_PPQ),
        static_cast<uint32_t>(GetPacketsPerQuantum())};
    return ReplyWith(request, outputLength, reply, bytes);
}

NTSTATUS AudioDeviceBase::SetAudioPpq(KX_MESSAGE_OPERATION_ARGS) {
    SetPacketsPerQuantumRequest packets;
    NTSTATUS status = PayloadOf(request, inputLength, &packets);
    if (!NT_SUCCESS(status))
        return status;
    // The running stream keeps its value until its next start.
    StoreConfiguredPacketsPerQuantum(packets.packetsPerQuantum);
    // Saves through the common path, which writes all settings, statistics and channel levels and
    // not just this value. The reason code serves the trace.
    SaveParameters(kSaveReasonSetPpq);
    return STATUS_SUCCESS;
}

// Answers from deviceFormat, whose rate is a float; the cast drops any fraction. The initial
// format of 48000.0f and 24 bits is reported as 24 and 48000.
NTSTATUS AudioDeviceBase::GetAudioFormat(KX_MESSAGE_OPERATION_ARGS) {
    const FormatReply reply{MakeReplyHeader(sizeof(FormatReply), IM_AUDIO_GET_FORMAT),
                            deviceFormat.bitDepth, static_cast<uint32_t>(deviceFormat.sampleRate)};
    return ReplyWith(request, outputLength, reply, bytes);
}
