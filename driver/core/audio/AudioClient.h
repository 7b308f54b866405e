// The device driver's end of one consumer of the audio stream: its sample format,
// its stream reference and its blocking. Kinds: AUDIO_CLIENT_ASIO, AUDIO_CLIENT_AVSTREAM.
//
// Support routines answer 0 for success, -1 for failure and -100 for a refusal for the
// moment (kAudioClientRefused).
#pragma once

#include <kx/KxAudioClientKind.h>

#include "audio/AudioClientDevice.h"
#include "audio/ChannelBufferSet.h"
#include "device/ClientFormat.h"
#include "primitives/KernelPool.h"
#include "primitives/SpinLock.h"

inline constexpr LONG kAudioClientFailed = -1;
inline constexpr LONG kAudioClientRefused = -100;

// [offset, offset + length) inside a buffer of size bytes, without overflow.
inline bool RangeFits(ULONGLONG offset, ULONGLONG length, ULONG size) {
    return offset <= size && length <= size - offset;
}

// Formats the converters and buffers handle.
bool IsSupportedBitDepth(ULONG bits);
bool IsSupportedSampleRate(ULONG rate);

class AudioClient {
  public:
    KX_POOL_OBJECT

    // PASSIVE_LEVEL. False from IsConstructed when the lock can't be had.
    AudioClient(AudioClientDevice& device, ULONG kind, const ClientFormat& initial);
    virtual ~AudioClient();
    AudioClient(const AudioClient&) = delete;
    AudioClient& operator=(const AudioClient&) = delete;
    bool IsConstructed() const { return _lock.IsCreated(); }

    // PASSIVE_LEVEL: settings, then the converters designed for the format in use.
    virtual LONG SaveSettings();
    virtual LONG LoadSettings();
    void Initialize();

    bool IsActive();
    // Once per quantum while active, in the isochronous completion path (DISPATCH_LEVEL,
    // no lock).
    virtual bool ProcessQuantum(ChannelBufferSet* buffers) = 0;
    NTSTATUS Deactivate();
    NTSTATUS Activate();
    virtual void RequestReset();
    // PASSIVE_LEVEL. 0, or a refusal (kAudioClientFailed or an error status).
    virtual LONG SetBitDepth(ULONG bits);
    virtual LONG SetSampleRate(ULONG rate);
    virtual void ClearSharedBufferAck();

    // Before a start, PASSIVE_LEVEL: the pending format becomes the format in use and
    // the converters are designed again when it changed. False while active.
    bool ApplyPendingFormat();
    LONG Block();
    LONG Unblock();
    LONG CheckNotBlocked();
    // While active the values in use, else the pending value when set, else in use.
    ULONG GetBitDepth();
    ULONG GetSampleRate();
    ULONG Kind() const { return _kind; }
    ULONG InputChannels() const { return _inputChannels; }
    ULONG OutputChannels() const { return _outputChannels; }
    // Clamped to the device's channels.
    void SetInputChannels(ULONG count);
    void SetOutputChannels(ULONG count);
    // The format in use as the quantum path reads it (any IRQL).
    ULONG ActiveBitDepth() const { return static_cast<ULONG>(ReadAcquire(&_quantumBits)); }
    ULONG ActiveSampleRate() const { return static_cast<ULONG>(ReadAcquire(&_quantumRate)); }

  protected:
    // Under _lock: the format in use becomes format.
    void UseFormatLocked(const ClientFormat& format);

    AudioClientDevice& _device;
    SpinLock _lock; // guards _active, _pendingFormat, _blocked and format changes
    UCHAR _active = 0;
    ULONG _kind;
    ULONG _quantumCount = 0;        // quantum path only (traces)
    ClientFormat _format;           // in use; written under _lock while inactive
    ClientFormat _pendingFormat;    // under _lock; rate or depth 0: nothing pending
    ULONG _inputChannels = 0;
    ULONG _outputChannels = 0;
    ULONG _blocked = 0;             // under _lock
    LONG _quantumBits = 0;          // copies of _format for the quantum path (interlocked)
    LONG _quantumRate = 0;
};
