// The AVStream driver's messages and internal requests: format, the two halves of the
// AvStreamBuffer, pin start and stop, the product id, the parked capture-threshold and
// render stream-pointer requests, and the channel parameters.
#include <kx/KxAvStreamMessages.h>
#include <kx/KxBufferLayout.h>
#include <kx/KxInternalRequests.h>
#include <kx/KxIoctl.h>
#include <kx/KxMessages.h>

#include "device/AudioDeviceBase.h"
#include "device/AudioHandlerSupport.h"

namespace {

// The half of the buffer for a pin type, or null.
UCHAR* HalfOf(DEVICE_CONTEXT* context, ULONG pinType) {
    // A buffer shorter than the full size is refused as a whole, because the render half's offset
    // is computed from the constant and not from the real size.
    if (context->avStreamBuffer == nullptr || context->avStreamBufferSize < kAvStreamBufferSize)
        return nullptr;
    auto* buffer = static_cast<UCHAR*>(context->avStreamBuffer);
    // Capture takes the first half and render the second: with a size of 8192, render would begin
    // at byte 4096.
    if (pinType == kAvStreamCapturePin)
        return buffer;
    if (pinType == kAvStreamRenderPin)
        return buffer + kAvStreamBufferSize / 2;
    // An unknown pin type gives null, which AttachAvStreamSharedBuffer turns into a refusal.
    return nullptr;
}

} // namespace

NTSTATUS AudioDeviceBase::SetAvStreamFormat(KX_AVSM_OPERATION_ARGS) {
    AvStreamClient* client = AvStream();
    if (client == nullptr)
        return STATUS_INVALID_DEVICE_REQUEST;
    AvsmSetFormatRequest format;
    NTSTATUS status = PayloadOf(request, inputLength, &format);
    if (!NT_SUCCESS(status))
        return status;
    // Both values are checked before the client sees either one, as in SetAsioFormat.
    if (!IsSupportedBitDepth(format.bitDepth) || !IsSupportedSampleRate(format.sampleRate))
        return STATUS_INVALID_DEVICE_REQUEST;
    if (client->SetBitDepth(format.bitDepth) != 0 || client->SetSampleRate(format.sampleRate) != 0)
        return STATUS_INVALID_DEVICE_REQUEST;
    // Bit depth and sample rate belong to the client as a whole, but the channel count belongs to
    // one direction. It is stored only after the client has accepted the other two.
    if (format.pinType == kAvStreamCapturePin)
        client->SetInputChannels(format.channelCount);
    else
        client->SetOutputChannels(format.channelCount);
    return STATUS_SUCCESS;
}

NTSTATUS AudioDeviceBase::GetAvStreamSharedBuffer(KX_AVSM_OPERATION_ARGS) {
    if (deviceContext->avStreamBuffer == nullptr)
        return STATUS_INVALID_DEVICE_REQUEST;
    // Describes the whole buffer, both halves, by the same pointer this driver uses itself. The
    // ASIO reply differs: it hands out a separate user address.
    const SharedBufferReply reply{
        MakeReplyHeader(sizeof(SharedBufferReply), AVSM_GET_SHARED_BUFFER), kAvStreamBufferSize,
        reinterpret_cast<ULONG_PTR>(deviceContext->avStreamBuffer)};
    return ReplyWith(request, outputLength, reply, bytes);
}

NTSTATUS AudioDeviceBase::AttachAvStreamSharedBuffer(KX_AVSM_OPERATION_ARGS) {
    AvsmPinRequest pin;
    NTSTATUS status = PayloadOf(request, inputLength, &pin);
    if (!NT_SUCCESS(status))
        return status;
    // One null test covers a missing buffer, one that is too small and an unknown pin type.
    UCHAR* half = HalfOf(deviceContext, pin.pinType);
    if (AvStream() == nullptr || half == nullptr)
        return STATUS_INVALID_DEVICE_REQUEST;
    if (AvStream()->AttachSharedBuffer(pin.pinType, half, kAvStreamBufferSize / 2) != 0)
        return STATUS_INVALID_DEVICE_REQUEST;
    // Each half has its own header, so the two pins are acknowledged independently, and only after
    // the client has taken the half.
    WriteAcknowledgement(half);
    return STATUS_SUCCESS;
}

NTSTATUS AudioDeviceBase::StartAvStreamPin(KX_AVSM_OPERATION_ARGS) {
    if (AudioBlocked() || AvStream() == nullptr)
        return STATUS_INVALID_DEVICE_REQUEST;
    AvsmPinRequest pin;
    NTSTATUS status = PayloadOf(request, inputLength, &pin);
    if (!NT_SUCCESS(status))
        return status;
    // The payload is read before the gate is taken, so a malformed message leaves without having
    // to unlock.
    LockClients();
    const LONG result = AvStream()->StartPin(pin.pinType);
    UnlockClients();
    return ClientResultStatus(result);
}

NTSTATUS AudioDeviceBase::StopAvStreamPin(KX_AVSM_OPERATION_ARGS) {
    // No test of the blocker here, so a pin can be stopped while audio is blocked.
    if (AvStream() == nullptr)
        return STATUS_INVALID_DEVICE_REQUEST;
    AvsmPinRequest pin;
    NTSTATUS status = PayloadOf(request, inputLength, &pin);
    if (!NT_SUCCESS(status))
        return status;
    LockClients();
    const LONG result = AvStream()->StopPin(pin.pinType);
    UnlockClients();
    // Outside the gate, so that the other pin and the ASIO client can start or stop during the
    // half second.
    PauseAfterClientStop();
    return ClientResultStatus(result);
}

NTSTATUS AudioDeviceBase::GetProductId(KX_AVSM_OPERATION_ARGS) {
    // The id is taken from the USB device descriptor, so it names the attached hardware.
    const AvsmProductIdReply reply{MakeReplyHeader(sizeof(AvsmProductIdReply), AVSM_GET_PID),
                               DeviceDescriptor().idProduct};
    return ReplyWith(request, outputLength, reply, bytes);
}

// Routes internal requests by code; the leading bool of the channel handlers is true for render
// and false for capture. Only the two getters return data and so receive the output length and
// byte count. STATUS_PENDING from the first two handlers means that the request now sits in a
// queue and must not be completed by the caller.
NTSTATUS AudioDeviceBase::OnAudioInternalRequest(ULONG code, WDFREQUEST request,
                                                 size_t outputLength, size_t inputLength,
                                                 ULONG_PTR* bytes) {
    switch (code) {
    case KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_THRESHOLD:
        return SetCaptureThreshold(request, inputLength);
    case KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_STREAMPOINTER:
        return QueueRenderStreamPointer(request, inputLength);
    case KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_GET_CHANNEL_PARAMETERS:
        return GetChannelParameters(true, request, outputLength, inputLength, bytes);
    case KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_GET_CHANNEL_PARAMETERS:
        return GetChannelParameters(false, request, outputLength, inputLength, bytes);
    case KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_SET_CHANNEL_PARAMETERS:
        return SetChannelParameters(true, request, inputLength);
    case KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_SET_CHANNEL_PARAMETERS:
        return SetChannelParameters(false, request, inputLength);
    default:
        return STATUS_INVALID_DEVICE_REQUEST;
    }
}

NTSTATUS AudioDeviceBase::SetCaptureThreshold(WDFREQUEST request, size_t inputLength) {
    ULONG threshold = 0;
    NTSTATUS status = PayloadOf(request, inputLength, &threshold);
    if (!NT_SUCCESS(status) || AvStream() == nullptr || captureThresholdQueue == nullptr)
        return STATUS_INVALID_DEVICE_REQUEST;
    // Set before the request is parked, so the client already has the new threshold when the
    // request can first be taken from the queue.
    AvStream()->SetCaptureThreshold(threshold);
    // Once forwarded, the request belongs to the queue and must not be touched here.
    // CompleteCaptureThresholdRequest or a flush finishes it later. If forwarding fails, ownership
    // stays with this call path and the error is returned so that the request can be completed.
    status = WdfRequestForwardToIoQueue(request, captureThresholdQueue);
    if (!NT_SUCCESS(status)) {
        KPLAT_TRACE_ERROR("capture threshold not parked: 0x%08x", static_cast<unsigned>(status));
        return status;
    }
    return STATUS_PENDING;
}

NTSTATUS AudioDeviceBase::QueueRenderStreamPointer(WDFREQUEST request, size_t inputLength) {
    // Read only to prove that the request holds a full count. The value itself stays in the
    // request's input buffer, where CompleteRenderStreamPointers reads it and counts it down.
    ULONG count = 0;
    NTSTATUS status = PayloadOf(request, inputLength, &count);
    if (!NT_SUCCESS(status) || renderStreamPointerQueue == nullptr)
        return STATUS_INVALID_DEVICE_REQUEST;
    status = WdfRequestForwardToIoQueue(request, renderStreamPointerQueue);
    if (!NT_SUCCESS(status)) {
        KPLAT_TRACE_ERROR("render stream pointer not parked: 0x%08x",
                          static_cast<unsigned>(status));
        return status;
    }
    return STATUS_PENDING;
}

NTSTATUS AudioDeviceBase::GetChannelParameters(bool render, WDFREQUEST request,
                                               size_t outputLength, size_t inputLength,
                                               ULONG_PTR* bytes) {
    // One structure serves both ways: the caller fills in the channel, and the same structure goes
    // back with mute and level replaced.
    ChannelParameters parameters;
    NTSTATUS status = PayloadOf(request, inputLength, &parameters);
    if (!NT_SUCCESS(status))
        return status;
    // The port's count is already limited to 0 through kBufferSetChannels, so it also bounds the
    // level arrays. With a count of 2, channels 0 and 1 pass while -1 and 2 are refused; with a
    // count of 0, every channel is.
    const LONG count = render ? static_cast<LONG>(_clientPort.RenderChannelCount())
                              : static_cast<LONG>(_clientPort.CaptureChannelCount());
    if (parameters.channel < 0 || parameters.channel >= count)
        return STATUS_INVALID_DEVICE_REQUEST;
    // A single copy, so that mute and level come from the same reading.
    const ChannelLevels current = Levels();
    parameters.mute = render ? current.renderMute[parameters.channel]
                             : current.captureMute[parameters.channel];
    parameters.level = render ? current.renderLevel[parameters.channel]
                              : current.captureLevel[parameters.channel];
    return ReplyWith(request, outputLength, parameters, bytes);
}

NTSTATUS AudioDeviceBase::SetChannelParameters(bool render, WDFREQUEST request,
                                               size_t inputLength) {
    ChannelParameters parameters;
    NTSTATUS status = PayloadOf(request, inputLength, &parameters);
    if (!NT_SUCCESS(status))
        return status;
    const LONG count = render ? static_cast<LONG>(_clientPort.RenderChannelCount())
                              : static_cast<LONG>(_clientPort.CaptureChannelCount());
    LONG first = parameters.channel;
    LONG last = parameters.channel;
    if (parameters.channel == kAllChannels) {
        first = 0;
        last = count - 1;
    } else if (parameters.channel < 0 || parameters.channel >= count) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    parametersLock.Acquire();
    for (LONG channel = first; channel <= last; ++channel) {
        UCHAR& mute = render ? levels.renderMute[channel] : levels.captureMute[channel];
        LONG& level = render ? levels.renderLevel[channel] : levels.captureLevel[channel];
        if ((parameters.valid & kChannelMuteValid) != 0)
            mute = parameters.mute;
        if ((parameters.valid & kChannelLevelValid) != 0)
            level = parameters.level;
        if (render)
            ForgetStoredLevel(static_cast<ULONG>(channel));
    }
    parametersLock.Release();
    if (render)
        SaveChannelLevels();
    return STATUS_SUCCESS;
}
