// The AVStream driver's audio client: the two halves of the AvStreamBuffer, the render
// gate, and per quantum the interleaved copies between the device's channels and the
// halves' rings. Attach validates each half and keeps a private copy of its ring; the
// quantum path never takes its own position back from the buffer and bounds the index
// the other side moves before it uses it.
#pragma once

#include <kx/KxAvStreamBuffer.h>

#include "audio/AudioClient.h"
#include "audio/QuantumExclusion.h"

inline constexpr ULONG kAvStreamCapturePin = 1;
inline constexpr ULONG kAvStreamRenderPin = 2;
inline constexpr ULONG kDefaultCaptureThreshold = 1000;
inline constexpr ULONG kDefaultOutputGateCount = 1;

// Trace name of a pin type.
const char* PinTypeName(ULONG pinType);

class AvStreamClient : public AudioClient {
  public:
    explicit AvStreamClient(AudioClientDevice& device);
    ~AvStreamClient() override; // flushes the parked requests

    LONG LoadSettings() override;
    bool ProcessQuantum(ChannelBufferSet* buffers) override;
    // 0 when inactive or unchanged, STATUS_INVALID_DEVICE_REQUEST for a change while
    // active, kAudioClientFailed for a format the converters can't serve.
    LONG SetBitDepth(ULONG bits) override;
    LONG SetSampleRate(ULONG rate) override;
    void ClearSharedBufferAck() override;

    // PASSIVE_LEVEL. half: the half's header, halfSize bytes long. 0, or -1 for another
    // pin type, a header of another version or a ring outside the half.
    LONG AttachSharedBuffer(ULONG pinType, UCHAR* half, ULONG halfSize);
    // Under the device's client lock. 0, -100 while blocked, or the stream's status.
    LONG StartPin(ULONG pinType);
    LONG StopPin(ULONG pinType);
    void SetCaptureThreshold(ULONG bytes) { WriteRelease(&_captureThreshold, static_cast<LONG>(bytes)); }
    void SetSpare(ULONG value) { _spare = value; }
    ULONG ActivePins() const { return static_cast<ULONG>(ReadAcquire(&_activePins)); }
    ULONG GateRemaining() const { return _gateRemaining; }

  private:
    // The kernel's copy of one attached half.
    struct Half {
        UCHAR* header = nullptr; // null until attached
        ULONG size = 0;
        ULONG ringOffset = 0;   // from the header, ring inside the half
        ULONG ringBytes = 0;    // 0: the half has no ring
        ULONG recordOffset = 0; // its kernel record
        ULONG position = 0;     // the kernel's ring position, < ringBytes
    };

    // The other side's index of a half, or the kernel position when out of range.
    ULONG OtherIndex(const Half& half, ULONG offset) const;
    void PublishPosition(Half& half, ULONG indexOffset);
    bool Render(ChannelBufferSet* buffers, ULONG sampleBytes);
    void Capture(ChannelBufferSet* buffers, ULONG sampleBytes);
    void CheckCaptureThreshold();
    void ZeroOutputs(ChannelBufferSet* buffers, ULONG channels, ULONG firstFrame,
                     ULONG sampleBytes);

    Half _capture; // changed by attach only, under the exclusion
    Half _render;
    QuantumExclusion _exclusion;
    LONG _activePins = 0; // bit 1 capture, bit 2 render; under the client lock
    ULONG _gateRemaining = 0;
    ULONG _outputGateCount = kDefaultOutputGateCount;
    ULONG _defeat2ChannelReposition = 0;
    LONG _captureThreshold = kDefaultCaptureThreshold;
    ULONG _spare = 0;
    ULONG _startRate = 0;
};
