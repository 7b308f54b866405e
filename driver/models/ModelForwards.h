// The message entries every model serves, each forwarded with its arguments unchanged to
// the audio device base's implementation operation (or to the model's own, where the
// operation is virtual and a model replaces it: latencies, ASIO and AVStream start and
// stop). PASSIVE_LEVEL, as the handlers run.
#pragma once

#define KX_MODEL_MESSAGE_FORWARDS(X)                                                               \
    X(OnUsbControlPacket, SendUsbControlPacket)                                                    \
    X(OnAudioGetFormat, GetAudioFormat)                                                            \
    X(OnAudioGetPpq, GetAudioPpq)                                                                  \
    X(OnAudioSetPpq, SetAudioPpq)                                                                  \
    X(OnAsioGetFormat, GetAsioFormat)                                                              \
    X(OnAsioSetFormat, SetAsioFormat)                                                              \
    X(OnAsioGetBufferBounds, GetAsioBufferBounds)                                                  \
    X(OnAsioSetPreferredBufferSize, SetAsioPreferredBufferSize)                                    \
    X(OnAsioGetLatencies, GetAsioLatencies)                                                        \
    X(OnAsioGetSharedBuffer, GetAsioSharedBuffer)                                                  \
    X(OnAsioSharedBufferReady, AttachAsioSharedBuffer)                                             \
    X(OnAsioStart, StartAsio)                                                                      \
    X(OnAsioStop, StopAsio)                                                                        \
    X(OnDebugLoopback, DebugLoopback)                                                              \
    X(OnGenericDebug, GenericDebug)                                                                \
    X(OnGetDriverDashboard, GetDriverDashboard)                                                    \
    X(OnBlockAudio, BlockAudio)

#define KX_MODEL_AVSM_FORWARDS(X)                                                                  \
    X(OnAvsmSetFormat, SetAvStreamFormat)                                                          \
    X(OnAvsmGetSharedBuffer, GetAvStreamSharedBuffer)                                              \
    X(OnAvsmSharedBufferReady, AttachAvStreamSharedBuffer)                                         \
    X(OnAvsmStart, StartAvStreamPin)                                                               \
    X(OnAvsmStop, StopAvStreamPin)                                                                 \
    X(OnAvsmGetPid, GetProductId)

#define KX_MODEL_FORWARD(slot, implementation)                                                     \
    NTSTATUS slot(KX_MESSAGE_OPERATION_ARGS) override {                                            \
        return this->implementation(deviceContext, fileContext, request, outputLength,            \
                                    inputLength, bytes);                                           \
    }
#define KX_MODEL_AVSM_FORWARD(slot, implementation)                                                \
    NTSTATUS slot(KX_AVSM_OPERATION_ARGS) override {                                               \
        return this->implementation(deviceContext, request, outputLength, inputLength, bytes);     \
    }
