// The internal device control codes that the root's dispatch leaves to the model: the
// AVStream driver's audio codes. PASSIVE_LEVEL.
#include <kx/KxIoctl.h>

#include "ModelInstances.h"

template <class Base>
NTSTATUS ModelDevice<Base>::OnModelRequest(ULONG code, WDFREQUEST request, size_t outputLength,
                                           size_t inputLength, ULONG_PTR* bytes) {
    *bytes = 0;
    switch (code) {
    case KX_IOCTL_MESSAGE:
        return STATUS_SUCCESS;
    case KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_THRESHOLD:
        return this->SetCaptureThreshold(request, inputLength);
    case KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_STREAMPOINTER:
        return this->QueueRenderStreamPointer(request, inputLength);
    case KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_GET_CHANNEL_PARAMETERS:
        return this->GetChannelParameters(true, request, outputLength, inputLength, bytes);
    case KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_SET_CHANNEL_PARAMETERS:
        return this->SetChannelParameters(true, request, inputLength);
    case KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_GET_CHANNEL_PARAMETERS:
        return this->GetChannelParameters(false, request, outputLength, inputLength, bytes);
    case KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_SET_CHANNEL_PARAMETERS:
        return this->SetChannelParameters(false, request, inputLength);
    default:
        return STATUS_INVALID_DEVICE_REQUEST;
    }
}

#define KX_INSTANTIATE(B)                                                                          \
    template NTSTATUS ModelDevice<B>::OnModelRequest(ULONG, WDFREQUEST, size_t, size_t, ULONG_PTR*);
KX_MODEL_BASES(KX_INSTANTIATE)
