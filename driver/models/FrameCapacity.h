// Bounds of the frame counts of one quantum, so that no count written to a channel buffer
// exceeds its capacity. Pure arithmetic; any IRQL.
#pragma once

#include "kplat/KernelTypes.h"

// Frames of sampleBytes each that fit capacityBytes.
ULONG FramesFitting(ULONG capacityBytes, ULONG sampleBytes);

// frames, or as many as fit capacityBytes.
ULONG BoundFrames(ULONG frames, ULONG capacityBytes, ULONG sampleBytes);

// The most device frames a quantum of packets capture packets can carry: whole frames of
// frameBytes in packets of at most inMaxPacket bytes.
ULONG MaxDeviceFramesPerQuantum(ULONG packets, ULONG inMaxPacket, ULONG frameBytes);

// The most client frames a converter produces from deviceFrames: the exact count at the
// client rate, rounded up, and one more for the phase it carries over.
ULONG MaxClientFrames(ULONG deviceFrames, ULONG clientRate, ULONG deviceRate);
