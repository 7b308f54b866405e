// A model for the audio device base's tests: serves every audio message through the
// base's implementation operations, streams on the root's engine with the device's
// streaming interfaces selected from the start (2 x 2 channels, 24 bits in 4 bytes), runs
// the clients in every quantum, and lets a test also run quanta through the two clients
// directly.
#pragma once

#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

#include "device/AudioDeviceBase.h"

// The test factory's product id for this model.
inline constexpr USHORT kAudioTestModelProductId = 0xA362;

class AudioTestModel : public AudioDeviceBase {
  public:
    explicit AudioTestModel(WDFDEVICE device);

    NTSTATUS RegisterSupportedMessages() override;
    // The manual queues first, as the models do; then the streaming settings and the
    // transfers.
    NTSTATUS StartDevice() override;
    void SetClientFormat(ULONG kind, const ClientFormat& format) override;
    // The engine's quantum: capture unpacked, the clients, render packed.
    NTSTATUS ProcessTransfer(TransferPair* pair, bool error) override;
    // The OUT packets mirror the IN packets of the quantum before, in whole frames.
    ULONG NextOutPacketLength() override;
    // A new stream starts with the default OUT lengths.
    void StartIsochStream() override;
    NTSTATUS OnModelRequest(ULONG code, WDFREQUEST request, size_t outputLength, size_t inputLength,
                            ULONG_PTR* bytes) override;

#define KX_AUDIO_TEST_FORWARDS(X)                                                                  \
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
    X(OnSimulateCallback, SimulateCallback)                                                        \
    X(OnGenericDebug, GenericDebug)                                                                \
    X(OnGetDriverDashboard, GetDriverDashboard)                                                    \
    X(OnBlockAudio, BlockAudio)                                                                    \
    X(OnAudioGetPpq, GetAudioPpq)                                                                  \
    X(OnAudioSetPpq, SetAudioPpq)                                                                  \
    X(OnAudioGetFormat, GetAudioFormat)
#define KX_AUDIO_TEST_AVSM_FORWARDS(X)                                                             \
    X(OnAvsmSetFormat, SetAvStreamFormat)                                                          \
    X(OnAvsmGetSharedBuffer, GetAvStreamSharedBuffer)                                              \
    X(OnAvsmSharedBufferReady, AttachAvStreamSharedBuffer)                                         \
    X(OnAvsmStart, StartAvStreamPin)                                                               \
    X(OnAvsmStop, StopAvStreamPin)                                                                 \
    X(OnAvsmGetPid, GetProductId)
#define KX_DECLARE_FORWARD(slot, implementation) NTSTATUS slot(KX_MESSAGE_OPERATION_ARGS) override;
#define KX_DECLARE_AVSM_FORWARD(slot, implementation) NTSTATUS slot(KX_AVSM_OPERATION_ARGS) override;
    KX_AUDIO_TEST_FORWARDS(KX_DECLARE_FORWARD)
    KX_AUDIO_TEST_AVSM_FORWARDS(KX_DECLARE_AVSM_FORWARD)
#undef KX_DECLARE_FORWARD
#undef KX_DECLARE_AVSM_FORWARD

    // One quantum through the active clients, as a model's processing does it.
    bool RunQuantum(ChannelBufferSet* asio, ChannelBufferSet* avStream);
    // Sets the channel counts directly, without going through a format message.
    void SetChannels(LONG capture, LONG render) {
        captureChannels = capture;
        renderChannels = render;
    }

    // Stream references held (StartStream calls not matched by StopStream).
    int StreamReferences();
    std::atomic<int> quanta{0}; // processed by the engine
    struct Design {
        ULONG kind;
        ClientFormat format;
    };
    std::vector<Design> designs; // PASSIVE_LEVEL callers only
    using UsbDeviceRoot::inputLatencyTable;
    using UsbDeviceRoot::outputLatencyTable;

  private:
    NTSTATUS SelectStreamingInterfaces();

    std::mutex _lengthsLock;
    std::deque<ULONG> _outLengths; // the processing owner and the submission (one at a time)
};
