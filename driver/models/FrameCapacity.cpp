/*
 * Turns byte capacities, packet sizes and rates into frame limits in integer arithmetic, answering
 * 0 where a divisor is 0.
 */
#include "FrameCapacity.h"

ULONG FramesFitting(ULONG capacityBytes, ULONG sampleBytes) {
    return sampleBytes == 0 ? 0 : capacityBytes / sampleBytes;
}

ULONG BoundFrames(ULONG frames, ULONG capacityBytes, ULONG sampleBytes) {
    const ULONG fitting = FramesFitting(capacityBytes, sampleBytes);
    return frames < fitting ? frames : fitting;
}

ULONG MaxDeviceFramesPerQuantum(ULONG packets, ULONG inMaxPacket, ULONG frameBytes) {
    if (frameBytes == 0)
        return 0;
    return packets * (inMaxPacket / frameBytes);
}

ULONG MaxClientFrames(ULONG deviceFrames, ULONG clientRate, ULONG deviceRate) {
    if (deviceRate == 0)
        return 0;
    // The product can pass 32 bits, hence ULONG64. 48 frames from 48000 to 44100 Hz give 44.1,
    // rounded up to 45, plus 1.
    const ULONG64 scaled = static_cast<ULONG64>(deviceFrames) * clientRate;
    return static_cast<ULONG>((scaled + deviceRate - 1) / deviceRate) + 1;
}
