// What the audio capture and render pins share: their format (applied to a private copy of
// the descriptor and framing), the ring preparation at acquire, the AVStream messages, and
// the ring arithmetic. IRQL: PASSIVE_LEVEL unless said otherwise.
#pragma once

#include <kx/KxAvStreamBuffer.h>

#include "filters/AudioFilter.h"

inline constexpr ULONG kPinFrameMilliseconds = 10;
inline constexpr ULONG kPinTeardownPolls = 100;
inline constexpr ULONG kPinCreatePolls = 20;
inline constexpr ULONG kAudioPinPoolTag = KPLAT_POOL_TAG('K', 'x', 'P', 'n');

struct KxPinFormat {
    ULONG channels;
    ULONG rate;
    ULONG bits;
};

// Makes the pin's descriptor and framing its own and sizes the framing to 10 ms frames of
// the connection format (`frames` of them); takes channels, rate and bits. A format that is
// not a WAVEFORMATEX: STATUS_INVALID_PARAMETER.
NTSTATUS KxApplyPinFormat(PKSPIN pin, ULONG frames, KxPinFormat* format);

// The filter context at creation (the pin's Context before its own is set).
AudioFilterContext* KxPinFilterContext(PKSPIN pin);
KxAvstreamAudioDevice* KxPinDevice(PKSPIN pin);

// Waits for the global instance count of this pin id to fall back to 1, polling every
// 10 ms; false when it did not within the polls.
bool KxWaitForSingleInstance(volatile LONG* count, ULONG polls);

NTSTATUS KxSendSetFormat(KxAvstreamAudioDevice* device, PKEVENT event, const KxPinFormat& format,
                         ULONG pinKind);
NTSTATUS KxSendPinMessage(KxAvstreamAudioDevice* device, PKEVENT event, ULONG id, ULONG pinKind);

// Indexes and bytesPlayed 0 (renderState too for render), the first ring record for the
// format, the ring zeroed for render; *ringBytes as announced (0 when no record fits).
void KxPrepareRing(AvStreamBufferHeader* header, const KxPinFormat& format, bool render,
                   ULONG* bytesPerChannelSecond, ULONG* ringBytes);

// Header words shared with the device driver, by their offsets (any IRQL): whole 32-bit
// loads and stores.
ULONG KxReadHeaderWord(const AvStreamBufferHeader* header, ULONG offset);
void KxWriteHeaderWord(AvStreamBufferHeader* header, ULONG offset, ULONG value);
inline constexpr ULONG kWriteIndexOffset = offsetof(AvStreamBufferHeader, writeIndex);
inline constexpr ULONG kReadIndexOffset = offsetof(AvStreamBufferHeader, readIndex);
inline constexpr ULONG kRenderStateOffset = offsetof(AvStreamBufferHeader, renderState);
// Bytes in the ring; indexes at or beyond the ring (not ours to trust) read as empty.
ULONG KxRingFill(ULONG write, ULONG read, ULONG ringBytes);
