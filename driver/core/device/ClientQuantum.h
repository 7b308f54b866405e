// The clients' side of a device quantum: per device channel the sample buffers of each
// processing stage, the capture and render converters of the two client kinds, and the
// conversion, exchange and mix around the clients' ProcessQuantum.
//
// Device-side buffers hold packed little-endian samples of the device's bit depth (3 bytes
// for 24 bits, 2 for 16); client-side buffers hold the client's format. No frame count
// written to a buffer exceeds its capacity.
#pragma once

#include "audio/AudioClient.h"
#include "audio/ChannelBufferSet.h"
#include "audio/QuantumExclusion.h"
#include "converter/BlockedSampleRateConverter.h"
#include "converter/SampleRateConverter.h"
#include "device/ClientFormat.h"
#include "parameters/DeviceParameters.h"
#include "primitives/KernelPool.h"

inline constexpr ULONG kClientQuantumKinds = 2; // AUDIO_CLIENT_ASIO, AUDIO_CLIENT_AVSTREAM
inline constexpr ULONG kClientQuantumMaxPairs = kBufferSetChannels / 2;
// The longest quantum (6 ms) of a device clock a little fast at 48000 Hz, and what it
// becomes at the highest client rate and sample size with the converter's carry: no
// channel buffer is smaller.
inline constexpr ULONG kMostDeviceFramesPerQuantum = 6 * 50;
inline constexpr ULONG kLeastChannelBufferBytes = (kMostDeviceFramesPerQuantum * 96000 / 48000 + 2) * 4;

class ClientQuantum {
  public:
    KX_POOL_OBJECT

    // Stages of a channel, in buffer order.
    enum Stage : ULONG {
        DeviceCapture,
        AsioCapture,
        AvStreamCapture,
        AsioRender,
        AvStreamRender,
        MixSource, // the AVStream render at the device rate
        DeviceRender,
        StageCount,
    };

    // PASSIVE_LEVEL. Buffers for the device's capture and render channels (at most 20
    // each) of capacityBytes each and the converters of their stereo pairs; false from
    // IsCreated when memory is short.
    ClientQuantum(ULONG captureChannels, ULONG renderChannels, ULONG capacityBytes,
                  const ClientFormat& deviceFormat);
    ~ClientQuantum();
    ClientQuantum(const ClientQuantum&) = delete;
    ClientQuantum& operator=(const ClientQuantum&) = delete;
    bool IsCreated() const { return _created; }

    // PASSIVE_LEVEL: the kind's capture converters from the device format to client, its
    // render converters from client to the device format. Waits for a quantum using them.
    void Design(ULONG kind, const ClientFormat& client);

    // DISPATCH_LEVEL, the engine's processing owner only.
    // Clears the device render buffers and points the device set at the device stages.
    ChannelBufferSet* BeginQuantum();
    // The device set (inputs: device capture, outputs: device render).
    ChannelBufferSet* DeviceSet() { return &_set; }
    // Device frames of one channel buffer.
    ULONG DeviceFrameCapacity() const;
    // Runs the active clients over frames device frames already in the device capture
    // buffers: ASIO first, its render into the device render; then AVStream, its render
    // mixed in at each channel's level and mute (samples of mixBits). Leaves the set
    // pointing at the device stages with frameCount = frames.
    void RunClients(AudioClient* asio, AudioClient* avStream, ULONG frames, ULONG mixBits,
                    const ChannelLevels& levels);

    UCHAR* Buffer(ULONG channel, Stage stage) const;
    ULONG CaptureChannels() const { return _captureChannels; }
    ULONG RenderChannels() const { return _renderChannels; }
    ULONG CapacityBytes() const { return _capacity; }
    // Frames a converter of the kind dropped or padded since its design (tests, traces).
    ULONG64 DroppedCaptureFrames(ULONG kind) const;
    ULONG64 PaddedRenderFrames(ULONG kind) const;

  private:
    // One client's quantum; false when it delivered no render.
    bool RunClient(ULONG kind, AudioClient* client, ULONG frames, Stage capture, Stage render,
                   Stage renderTarget);
    void PointSet(Stage inputs, Stage outputs, ULONG frames, ULONG sampleBytes);
    ULONG Pairs() const { return (_channels + 1) / 2; }

    // Fixed at construction.
    ULONG _captureChannels = 0;
    ULONG _renderChannels = 0;
    ULONG _channels = 0;        // buffers per stage: the larger count, rounded up to even
    ULONG _capacity = 0;        // bytes per channel buffer
    ULONG _deviceSampleBytes;   // 3 or 2
    SrcFormat _device;
    UCHAR* _buffers = nullptr;  // _channels x StageCount x _capacity bytes
    bool _created = false;
    // Designed by Design, run by the quantum: per kind, kept apart by its _designGuard.
    SampleRateConverter* _capture[kClientQuantumKinds][kClientQuantumMaxPairs] = {};
    BlockedSampleRateConverter* _render[kClientQuantumKinds][kClientQuantumMaxPairs] = {};
    ULONG _clientSampleBytes[kClientQuantumKinds] = {}; // of the design in use
    QuantumExclusion _designGuard[kClientQuantumKinds];
    ChannelBufferSet _set; // the engine's processing owner only
};
